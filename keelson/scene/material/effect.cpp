/*
 * Builds the techniques and passes of an effect from its property tree. buildTechniques completes
 * a deferred merge, adds fallback techniques when the compositor property is on, and gives each
 * technique node to readTechnique; that calls readPass, which takes a pass from the cache or fills
 * a new one through the attribute builders. Builder errors travel up as exceptions to
 * realizeEffect. The property root, the scheme list and the derived caches are shared, each behind
 * its own lock. stateSetToEffectParameters goes the other way, from a state set to parameters.
 */
#include "keelson/scene/material/effect.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/effect_parameters.hpp"
#include "keelson/scene/material/make_effect.hpp"
#include "keelson/scene/material/pass_cache.hpp"
#include "keelson/scene/material/technique_predicates.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/material/pass_attribute_builder.hpp"
#include "keelson/scene/material/texture_unit.hpp"
#include "keelson/structure/expression_parser.hpp"

#include <osg/BlendFunc>
#include <osg/CullFace>
#include <osg/Material>
#include <osg/ShadeModel>
#include <osgDB/DotOsgWrapper>
#include <osgDB/Output>

#include <algorithm>
#include <mutex>

namespace keelson {

namespace {

// The holder and its lock are made on first use, after the program registered its exit
// handlers, and are never destroyed: a static destroyed before those handlers would drop the
// tree's reference once at its own end and again when the global state, ending in a handler,
// clears it.
std::mutex& propertyRootLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

KSSharedPtr<KSPropertyNode>& propertyRootHolder()
{
    static auto* root = new KSSharedPtr<KSPropertyNode>;
    return *root;
}

/// The children of `node` named `name`, in ascending index order.
PropertyList childrenByIndex(const KSPropertyNode* node, const char* name)
{
    PropertyList list = node->getChildren(name);
    // File order need not be index order: a technique with n="1" may stand before n="0". The
    // stable sort keeps equal indices in the order they came.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a->getIndex() < b->getIndex(); });
    return list;
}

} // namespace

KSPropertyNode* getPropertyRoot()
{
    // The lock covers only the reading of the holder. The returned pointer carries no reference,
    // so the root must stay set while a caller uses it.
    std::lock_guard<std::mutex> guard(propertyRootLock());
    return propertyRootHolder().get();
}

void setPropertyRoot(KSPropertyNode* root)
{
    std::lock_guard<std::mutex> guard(propertyRootLock());
    propertyRootHolder() = root;
}

// _derivedFrom is not copied, so the destructor of a copy does not touch the parent's cache.
Effect::Effect(const Effect& rhs, const osg::CopyOp& copyop)
    : osg::Object(rhs, copyop),
      _generators(rhs._generators),
      _realized(rhs._realized)
{
    // A copy shares its source's trees, or the merge that will make them.
    if (rhs.mergePending()) {
        _pending = rhs._pending;
        // Relaxed order is enough, as no other thread can know an object still under construction.
        _merged.store(false, std::memory_order_relaxed);
    } else {
        _root = rhs._root;
        _parameters = rhs._parameters;
    }
    // The cast to osg::Object selects the overload that CopyOp overrides, which decides whether a
    // technique is shared or cloned.
    for (const auto& technique : rhs.techniques)
        techniques.push_back(static_cast<Technique*>(copyop(static_cast<const osg::Object*>(technique.get()))));
    setName(rhs.getName() + " clone");
}

Effect::~Effect()
{
    // Only an effect derived into a parent's cache has an entry to remove; others are destroyed
    // without taking the lock. The mutex is recursive, so a thread that already holds it may drop
    // the last reference.
    if (_derivedFrom) {
        std::lock_guard<std::recursive_mutex> guard(effectCacheMutex());
        static_cast<DerivedEffectCache*>(_derivedFrom.get())->forget(this);
    }
}

void Effect::deferMerge(KSSharedPtr<KSPropertyNode> child, KSSharedPtr<KSPropertyNode> parentRoot)
{
    _pending = std::make_shared<PendingMerge>();
    _pending->child = std::move(child);
    _pending->parentRoot = std::move(parentRoot);
    _root = nullptr;
    _parameters = nullptr;
    // Cleared last, after the pending merge is in place: a reader that sees false goes straight to
    // _pending.
    _merged.store(false, std::memory_order_release);
}

void Effect::setRoot(KSSharedPtr<KSPropertyNode> tree)
{
    _pending = nullptr;
    // Must come before the move below, which empties tree.
    _parameters = tree ? tree->getChild("parameters") : nullptr;
    _root = std::move(tree);
    _merged.store(true, std::memory_order_release);
}

// Two states are checked here: _merged belongs to this effect, pending.merged to all copies
// sharing the merge. If an effect and its copy are both read, the first makes the tree and the
// second finds pending.merged set and only adopts it.
void Effect::mergeNow() const
{
    PendingMerge& pending = *_pending;
    std::lock_guard<std::mutex> guard(pending.lock);
    // Another thread may have finished the merge while this one waited for the lock.
    if (_merged.load(std::memory_order_relaxed))
        return;
    if (!pending.merged) {
        pending.merged = new KSPropertyNode;
        mergeEffectProperties(pending.merged.get(), pending.child.get(), pending.parentRoot.get());
        // The source trees are no longer needed once merged, so the references to them are
        // dropped. _pending itself stays, since other threads may be waiting on its lock.
        pending.child = nullptr;
        pending.parentRoot = nullptr;
    }
    _root = pending.merged;
    _parameters = _root->getChild("parameters");
    // Stored after _root and _parameters: the acquiring load in completeMerge then guarantees that
    // a thread seeing true also sees both.
    _merged.store(true, std::memory_order_release);
}

DerivedEffectCache* Effect::getDerivedCache()
{
    // Two threads asking at once must get the same cache, so both the test and the creation happen
    // under the lock.
    std::lock_guard<std::recursive_mutex> guard(effectCacheMutex());
    if (!_derivedCache)
        _derivedCache = new DerivedEffectCache;
    return static_cast<DerivedEffectCache*>(_derivedCache.get());
}

namespace {

std::mutex& schemeListLock()
{
    static std::mutex lock;
    return lock;
}

KSSharedPtr<KSPropertyNode>& schemeListHolder()
{
    static KSSharedPtr<KSPropertyNode> list;
    return list;
}

/// The scheme list, read by the first caller; a missing or broken file is reported once and
/// leaves the list as far as it was read.
KSSharedPtr<KSPropertyNode> schemeList()
{
    // Held during the file read too, so that later callers wait for the full list instead of
    // getting a half-filled one.
    std::lock_guard<std::mutex> guard(schemeListLock());
    KSSharedPtr<KSPropertyNode>& list = schemeListHolder();
    if (list)
        return list;
    // Set before the file is looked for: after a failure the list is no longer null, so the next
    // call returns it without trying or reporting again until forgetSchemeList clears it.
    list = new KSPropertyNode;
    const char* const fileName = "Effects/schemes.xml";
    const KSPath path = ResourceManager::instance()->findPath(fileName);
    if (path.isNull()) {
        KS_LOG(KS_INPUT, KS_ALERT, "Could not find '" << fileName << "'");
        return list;
    }
    try {
        readProperties(path, list.get(), 0, true);
    } catch (const ks_exception& e) {
        KS_LOG(KS_INPUT, KS_ALERT, "Error reading '" << fileName << "': " << e.getFormattedMessage());
    }
    return list;
}

} // namespace

void forgetSchemeList()
{
    std::lock_guard<std::mutex> guard(schemeListLock());
    // Callers that got the list earlier keep it alive through their own reference; the next
    // schemeList call reads the file anew.
    schemeListHolder() = nullptr;
}

void Effect::addSchemeFallbacks(const osgDB::Options* options)
{
    completeMerge();
    if (!_root)
        return;
    const KSSharedPtr<KSPropertyNode> list = schemeList();
    for (const auto& scheme : childrenByIndex(list.get(), "scheme")) {
        const std::string name = scheme->getStringValue("name", "");
        const std::string fallback = scheme->getStringValue("fallback", "");
        if (name.empty() || fallback.empty())
            continue;
        bool covered = false;
        // Looks at the current _root, which an earlier round may have replaced, so a scheme
        // covered by techniques merged in for another scheme is not merged again.
        for (const KSPropertyNode* technique : _root->childrenNamed("technique"))
            covered = covered || name == technique->getStringValue("scheme", "");
        if (covered)
            continue;
        osg::ref_ptr<Effect> fallbackEffect = makeEffect(fallback, false, options);
        if (!fallbackEffect || !fallbackEffect->getRoot())
            continue;
        // Merges into a new node because the present tree may be shared with copies of this
        // effect. The effect's own tree is the child of the merge and the fallback the parent.
        KSSharedPtr<KSPropertyNode> merged = new KSPropertyNode;
        mergeEffectProperties(merged.get(), _root.get(), fallbackEffect->getRoot().get());
        setRoot(merged);
    }
}

bool Effect::buildTechniques(const osgDB::Options* options)
{
    completeMerge();
    const KSPropertyNode* propertyRoot = getPropertyRoot();
    // Comes before the techniques are read, so that those merged in from fallbacks are built with
    // the rest.
    if (propertyRoot && propertyRoot->getBoolValue("/sim/version/compositor-support", false))
        addSchemeFallbacks(options);
    if (_realized)
        return true;
    if (_root)
        for (const auto& technique : childrenByIndex(_root.get(), "technique"))
            readTechnique(this, technique.get(), options);
    // Reached only if no builder threw. An effect without a tree also counts as realized, with no
    // techniques.
    _realized = true;
    return true;
}

Technique* Effect::selectTechnique(osg::RenderInfo& info, const std::string& scheme)
{
    // Any answer other than Valid passes the technique over for this call. An empty scheme name
    // matches techniques that were given none.
    for (const auto& technique : techniques)
        if (technique->queryValidity(info) == Technique::Valid && technique->getScheme() == scheme)
            return technique.get();
    return nullptr;
}

osg::StateSet* Effect::getDefaultStateSet()
{
    if (techniques.empty() || techniques.back()->passes.empty())
        return nullptr;
    // A pass is itself a state set; the pointer is lent and stays owned by the technique.
    return techniques.back()->passes.front().get();
}

int Effect::generatorLocation(int kind) const
{
    auto found = _generators.find(kind);
    return found == _generators.end() ? -1 : found->second;
}

void Effect::queuePropertyListener(DeferredPropertyListener* listener)
{
    UniformCache::instance()->queueListener(listener);
}

void Effect::resizeGLObjectBuffers(unsigned int maxSize)
{
    for (const auto& technique : techniques)
        technique->resizeGLObjectBuffers(maxSize);
}

void Effect::releaseGLObjects(osg::State* state) const
{
    for (const auto& technique : techniques)
        technique->releaseGLObjects(state);
}

void Effect::InitializeCallback::doUpdate(osg::Node* node, osg::NodeVisitor*)
{
    // A node that is no effect geode, or one that has lost its effect, leaves the queue as it is
    // for another geode's update.
    auto* geode = dynamic_cast<EffectGeode*>(node);
    if (geode && geode->getEffect())
        UniformCache::instance()->attachQueuedListeners(getPropertyRoot());
}

void readTechnique(Effect* effect, const KSPropertyNode* techniqueNode, const osgDB::Options* options)
{
    osg::ref_ptr<Technique> technique = new Technique(false);
    // Named for reports: its "name" child, else its position in the effect.
    const std::string name = techniqueNode->getStringValue("name", "");
    // The size is taken before the technique is appended, so an unnamed first technique is called
    // "0" and an unnamed third one "2".
    technique->setName(name.empty() ? std::to_string(effect->techniques.size()) : name);
    effect->techniques.push_back(technique);
    technique->setScheme(techniqueNode->getStringValue("scheme", ""));
    const KSPropertyNode* predicate = techniqueNode->getChild("predicate");
    if (predicate) {
        // A predicate that is empty, malformed or not boolean is logged and does not stop the
        // build: the technique keeps its place and gets its passes, but neither a predicate nor
        // the always-valid setting.
        try {
            if (predicate->nChildren() == 0)
                throw expression::ParseError("empty predicate");
            TechniquePredParser parser(technique.get());
            // Every layout of a technique has the context id first, at slot 0.
            parser.getBindingLayout().addVariable("__contextId", expression::INT);
            KSSharedPtr<Expression> parsed = parser.read(predicate->getChild(0));
            auto* test = dynamic_cast<::KSExpression<bool>*>(parsed.get());
            if (!test)
                throw expression::ParseError("technique predicate is not a boolean expression");
            technique->setValidityPredicate(test, parser.getBindingLayout());
        } catch (const ks_exception& e) {
            KS_LOG(KS_INPUT, KS_ALERT, "parsing technique predicate " << e.getMessage());
        }
    } else {
        technique->setAlwaysValid(true);
    }
    for (const auto& pass : childrenByIndex(techniqueNode, "pass"))
        readPass(effect, technique.get(), pass.get(), options);
}

void readPass(Effect* effect, Technique* technique, const KSPropertyNode* passNode, const osgDB::Options* options)
{
    PassCache::Key key;
    // Without a key the pass is built for this technique alone, neither looked up nor stored.
    const bool shareable = PassCache::keyOf(effect, passNode, key);
    if (shareable) {
        if (osg::ref_ptr<Pass> shared = PassCache::instance().find(key)) {
            // The same Pass object then serves several techniques, so changing it through one of
            // them changes them all.
            technique->passes.push_back(shared);
            return;
        }
    }
    osg::ref_ptr<Pass> pass = new Pass;
    technique->passes.push_back(pass);
    const auto& builders = PassAttributeBuilder::passAttrMap();
    for (const auto& child : passNode->getChildrenList()) {
        auto found = builders.find(child->getNameString());
        // An unknown element costs only itself; the remaining children are still applied.
        if (found == builders.end()) {
            KS_LOG(KS_INPUT, KS_ALERT, "skipping unknown pass attribute " << child->getNameString());
            continue;
        }
        try {
            found->second->applyElement(effect, pass.get(), child.get(), options);
        } catch (effect::BuilderException& e) {
            // An origin set closer to the error is kept, and the child's path fills in only when
            // there is none. Catching by reference and rethrowing with a bare throw carries the
            // origin along.
            if (!*e.getOrigin())
                e.setOrigin(child->getPath().c_str());
            throw;
        }
    }
    // Stored only after every child has been applied, so a pass whose builder threw never reaches
    // the cache.
    if (shareable)
        PassCache::instance().insert(key, pass.get());
}

bool realizeEffect(Effect* effect, const osgDB::Options* options)
{
    try {
        return effect->buildTechniques(options);
    } catch (const effect::BuilderException& e) {
        // Only builder errors are turned into false; other exceptions pass through to the caller.
        if (*e.getOrigin())
            KS_LOG(KS_INPUT, KS_ALERT, "Error building technique: " << e.getMessage() << " (at " << e.getOrigin() << ")");
        else
            KS_LOG(KS_INPUT, KS_ALERT, "Error building technique: " << e.getMessage());
        return false;
    }
}

namespace {

KSVec4<double> toVec4d(const osg::Vec4& v)
{
    return KSVec4<double>(v.r(), v.g(), v.b(), v.a());
}

} // namespace

bool stateSetToEffectParameters(KSPropertyNode* root, const osg::StateSet* ss)
{
    KSPropertyNode* p = root->getChild("parameters", 0, true);
    if (const auto* material = dynamic_cast<const osg::Material*>(ss->getAttribute(osg::StateAttribute::MATERIAL))) {
        p->setBoolValue("material/active", true);
        // Only the front face is read; different back-face values are not carried over.
        const osg::Material::Face front = osg::Material::FRONT;
        p->getNode("material/ambient", true)->setValue(toVec4d(material->getAmbient(front)));
        p->getNode("material/diffuse", true)->setValue(toVec4d(material->getDiffuse(front)));
        p->getNode("material/specular", true)->setValue(toVec4d(material->getSpecular(front)));
        p->getNode("material/emissive", true)->setValue(toVec4d(material->getEmission(front)));
        p->setFloatValue("material/shininess", material->getShininess(front));
        p->setStringValue("material/color-mode", "diffuse");
    } else {
        // The absence of a material is written out too, so the parameter has a definite value
        // either way.
        p->setBoolValue("material/active", false);
    }

    const auto* shade = dynamic_cast<const osg::ShadeModel*>(ss->getAttribute(osg::StateAttribute::SHADEMODEL));
    // No shade model counts as smooth, as does every mode but FLAT.
    p->setStringValue("shade-model", shade && shade->getMode() == osg::ShadeModel::FLAT ? "flat" : "smooth");

    std::string cullFace = "off";
    if (const auto* cull = dynamic_cast<const osg::CullFace*>(ss->getAttribute(osg::StateAttribute::CULLFACE))) {
        switch (cull->getMode()) {
        case osg::CullFace::FRONT: cullFace = "front"; break;
        case osg::CullFace::BACK: cullFace = "back"; break;
        // What remains is culling both faces.
        default: cullFace = "front-back"; break;
        }
    }
    p->setStringValue("cull-face", cullFace);
    // Back faces can be seen only when nothing is culled, so two-sided lighting is asked for in
    // that case alone.
    p->setBoolValue("vertex-program-two-side", cullFace == "off");

    if (const auto* blend = dynamic_cast<const osg::BlendFunc*>(ss->getAttribute(osg::StateAttribute::BLENDFUNC))) {
        p->setBoolValue("blend/active", true);
        p->setStringValue("blend/source", findAttrName(blendFactorTable(), int(blend->getSource())));
        p->setStringValue("blend/destination", findAttrName(blendFactorTable(), int(blend->getDestination())));
        p->setBoolValue("blend/mode", true);
    } else {
        p->setBoolValue("blend/active", false);
    }
    p->setStringValue("rendering-hint", findAttrName(renderingHintTable(), ss->getRenderingHint()));
    writeTextureParameters(p, ss);
    return true;
}

namespace {

bool writeEffect(const osg::Object& object, osgDB::Output& fw)
{
    // The wrapper below is registered for Effect, which is what makes the unchecked cast valid.
    const auto& effect = static_cast<const Effect&>(object);
    fw.indent() << "techniques " << effect.techniques.size() << "\n";
    for (const auto& technique : effect.techniques)
        fw.writeObject(*technique);
    return true;
}

// Registers the writer during static initialisation. The null argument is the reader: effects can
// be written to the text format but not read back from it.
osgDB::RegisterDotOsgWrapperProxy effectProxy(new Effect, "keelson::Effect", "Object keelson::Effect", nullptr,
                                              &writeEffect);

} // namespace

} // namespace keelson

// Named by the library's link options, so that the registration above is linked in.
extern "C" void ks_link_effect_wrapper() {}
