/*
 * Turns the fixed state of a model's geodes into effects, and helps copies of a loaded model to
 * differ from their source. instantiateEffects indexes the entries by object name and sends a
 * visitor down the model, which merges a geode's state set with the nearest entry above it and
 * builds the effect; instantiateMaterialEffects first derives a default entry from the material
 * library. copyModel leaves geometry and state shared, and the visitors after it replace textures
 * or scene data where a copy needs its own. At the end both effect steps are handed to the
 * registry as plain functions.
 */
#include "keelson/scene/model/model_effects.hpp"

#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/make_effect.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/scene/material/copy_op.hpp"
#include "keelson/scene/material/mat.hpp"
#include "keelson/scene/material/matlib.hpp"
#include "keelson/scene/model/model_registry.hpp"
#include "keelson/scene/model/scene_user_data.hpp"
#include "keelson/scene/util/scene_features.hpp"
#include "keelson/scene/util/splicing_visitor.hpp"

#include <osg/Geode>
#include <osg/Geometry>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <map>
#include <string>

namespace keelson {

// Made on the first call and kept for the rest of the program, so the raw pointer stays valid for
// a visitor that holds it.
const KSPropertyNode* defaultModelEffect()
{
    static const KSSharedPtr<KSPropertyNode> node = [] {
        KSSharedPtr<KSPropertyNode> made = new KSPropertyNode;
        made->setStringValue("inherits-from", "Effects/model-default");
        return made;
    }();
    return node.get();
}

namespace {

void copyUserData(const osg::Node& from, osg::Node& to)
{
    if (const KSSceneUserData* data = KSSceneUserData::getSceneUserData(&from))
        to.setUserData(new KSSceneUserData(*data, osg::CopyOp::SHALLOW_COPY));
}

class MakeEffectVisitor : public SplicingVisitor
{
public:
    using EffectMap = std::map<std::string, KSSharedPtr<KSPropertyNode>>;

    MakeEffectVisitor(EffectMap map, const KSPropertyNode* parent, const KSReaderWriterOptions* options)
        : _effectMap(std::move(map)), _parent(parent), _options(options)
    {
    }

    using SplicingVisitor::apply;

    void apply(osg::Group& group) override
    {
        const KSPropertyNode* saved = _parent;
        if (!group.getName().empty()) {
            // An entry for an inner group takes the place of the outer one and is not combined
            // with it. Restoring the saved pointer at the end limits it to this subtree.
            auto found = _effectMap.find(group.getName());
            if (found != _effectMap.end())
                _parent = found->second.get();
        }
        SplicingVisitor::apply(group);
        if (osg::Node* made = replacementOf(group); made && made != &group)
            copyUserData(group, *made);
        _parent = saved;
    }

    void apply(osg::Geode& geode) override
    {
        // A geode reached through a second parent gets the result of the first visit, so it stays
        // shared and its effect is built once. The entry inherited on that first path is the one
        // that counts.
        if (osg::Node* done = replacementOf(geode)) {
            pushNode(done);
            return;
        }
        const osg::StateSet* state = geode.getStateSet();
        // Without a state set there are no parameters to take over, so the geode goes through as
        // it is, whatever entry is in force.
        if (!state) {
            pushNode(&geode);
            return;
        }
        KSSharedPtr<KSPropertyNode> own = new KSPropertyNode;
        stateSetToEffectParameters(own.get(), state);
        KSSharedPtr<KSPropertyNode> merged = new KSPropertyNode;
        mergeEffectProperties(merged.get(), own.get(), _parent);
        osg::ref_ptr<Effect> effect = makeEffect(merged.get(), true, _options.get());
        if (!effect) {
            // The builder has logged why; the geode keeps its fixed state.
            pushNode(&geode);
            return;
        }
        if (auto* effectGeode = dynamic_cast<EffectGeode*>(&geode)) {
            effectGeode->setEffect(effect.get());
            pushResult(&geode, &geode);
            return;
        }
        osg::ref_ptr<EffectGeode> made = new EffectGeode;
        made->setEffect(effect.get());
        copyUserData(geode, *made);
        // The drawables are shared with the old geode, not copied. Its state set is not carried
        // over, because its values went into the effect's properties above.
        for (unsigned i = 0; i < geode.getNumDrawables(); ++i) {
            osg::Drawable* drawable = geode.getDrawable(i);
            made->addDrawable(drawable);
            if (osg::Geometry* geometry = drawable->asGeometry())
                made->runGenerators(geometry);
        }
        pushResult(&geode, made.get());
    }

private:
    EffectMap _effectMap;
    // Not owned: it points to an entry held by the map or by the caller's list, or to the static
    // default, and these outlast the visit.
    const KSPropertyNode* _parent;
    osg::ref_ptr<const KSReaderWriterOptions> _options;
};

} // namespace

osg::ref_ptr<osg::Node> instantiateEffects(osg::Node* model, const std::vector<KSSharedPtr<KSPropertyNode>>& effects,
                                           const KSReaderWriterOptions* options)
{
    if (!model)
        return nullptr;
    MakeEffectVisitor::EffectMap map;
    const KSPropertyNode* defaultEntry = nullptr;
    for (const KSSharedPtr<KSPropertyNode>& entry : effects) {
        if (!entry)
            continue;
        const std::vector<KSSharedPtr<KSPropertyNode>> names = entry->getChildren("object-name");
        // An entry may be both the default and named. Of several defaults the last wins; of
        // several entries for one name the first does, because emplace leaves an existing key
        // alone.
        if (const KSPropertyNode* flag = entry->getChild("default"); flag && flag->getBoolValue())
            defaultEntry = entry.get();
        for (const auto& name : names)
            map.emplace(name->getStringValue(), entry);
        // These children say where the entry applies and are not properties of the effect. They
        // are taken out of the caller's own nodes, so the same list passed a second time would
        // match no names.
        entry->removeChild("default", 0);
        entry->removeChildren("object-name");
    }
    MakeEffectVisitor visitor(std::move(map), defaultEntry ? defaultEntry : defaultModelEffect(), options);
    model->accept(visitor);
    return visitor.getResult();
}

osg::ref_ptr<osg::Node> instantiateMaterialEffects(osg::Node* model, const KSReaderWriterOptions* options)
{
    std::vector<KSSharedPtr<KSPropertyNode>> effects;
    KSSharedPtr<KSMaterialLib> lib = options ? options->getMaterialLib() : nullptr;
    if (lib) {
        osg::ref_ptr<KSMaterialCache> cache = lib->generateMatCache(options->getLocation());
        const std::string name = options->getMaterialName();
        // A missing cache or material is logged and the list stays empty, so the model falls back
        // to the entry of defaultModelEffect.
        if (KSMaterial* material = cache ? cache->find(name) : nullptr) {
            KSSharedPtr<KSPropertyNode> entry = new KSPropertyNode;
            entry->setStringValue("inherits-from", material->get_effect_name());
            entry->setBoolValue("default", true);
            effects.push_back(entry);
        } else {
            KS_LOG(KS_TERRAIN, KS_ALERT, "Unable to get effect for " << name);
        }
    }
    return instantiateEffects(model, effects, options);
}

osg::ref_ptr<osg::Node> copyModel(const osg::Node* node)
{
    if (!node)
        return nullptr;
    // Everything but drawables, state sets, state attributes, textures, images, arrays,
    // primitives and shapes is copied.
    const CopyOp op(osg::CopyOp::CopyFlags(0x7ffffc03));
    // The low ten bits of the flags are 0x003: bits 0 and 1 copy objects and nodes, while bits 2
    // to 9 are off, so those kinds stay shared with the source.
    return static_cast<osg::Node*>(node->clone(op));
}

// ---- Texture folders ------------------------------------------------------------------------

TextureUpdateVisitor::TextureUpdateVisitor(const osgDB::FilePathList& paths)
    : NodeAndDrawableVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN), _paths(paths)
{
}

void TextureUpdateVisitor::apply(osg::Node& node)
{
    // Null means that nothing was replaced, and the node keeps the state set it may share with
    // other copies.
    if (osg::ref_ptr<osg::StateSet> state = cloneStateSet(node.getStateSet()))
        node.setStateSet(state.get());
    traverse(node);
}

void TextureUpdateVisitor::apply(osg::Drawable& drawable)
{
    if (osg::ref_ptr<osg::StateSet> state = cloneStateSet(drawable.getStateSet()))
        drawable.setStateSet(state.get());
}

osg::ref_ptr<osg::Texture2D> TextureUpdateVisitor::textureReplace(int, const osg::StateAttribute* attribute) const
{
    const auto* texture = dynamic_cast<const osg::Texture2D*>(attribute);
    if (!texture)
        return nullptr;
    const osg::Image* image = texture->getImage();
    const std::string fullName = image ? image->getFileName() : texture->getName();
    // Only the bare file name is searched, so "a/panel.png" is matched by "b/panel.png" when b is
    // among the folders.
    const std::string simpleName = osgDB::getSimpleFileName(fullName);
    if (simpleName.empty())
        return nullptr;
    const std::string found = osgDB::findFileInPath(simpleName, _paths, osgDB::CASE_SENSITIVE);
    // The search may lead back to the file in use, perhaps by another spelling or through a link.
    // Comparing real paths then keeps the texture shared and saves a load.
    if (found.empty() || found == fullName || osgDB::getRealPath(found) == osgDB::getRealPath(fullName))
        return nullptr;
    osg::ref_ptr<osg::Image> replacement = osgDB::readRefImageFile(found, osgDB::Registry::instance()->getOptions());
    if (!replacement)
        return nullptr;
    // Everything but the image is copied, so the texture in the cached model stays.
    const CopyOp op(osg::CopyOp::CopyFlags(0x7fffffbf));
    osg::ref_ptr<osg::Texture2D> copy = static_cast<osg::Texture2D*>(texture->clone(op));
    copy->setImage(replacement.get());
    copy->setMaxAnisotropy(float(KSSceneFeatures::instance()->getTextureFilter()));
    return copy;
}

osg::ref_ptr<osg::StateSet> TextureUpdateVisitor::cloneStateSet(const osg::StateSet* state) const
{
    if (!state)
        return nullptr;
    // Gathered first and applied afterwards, so a state set is cloned only when at least one of
    // its textures changes.
    std::vector<std::pair<unsigned, osg::ref_ptr<osg::Texture2D>>> replaced;
    const osg::StateSet::TextureAttributeList& units = state->getTextureAttributeList();
    for (unsigned unit = 0; unit < units.size(); ++unit)
        for (const auto& [type, entry] : units[unit])
            if (type.first == osg::StateAttribute::TEXTURE)
                if (osg::ref_ptr<osg::Texture2D> texture = textureReplace(int(unit), entry.first.get()))
                    replaced.emplace_back(unit, texture);
    if (replaced.empty())
        return nullptr;
    osg::ref_ptr<osg::StateSet> copy = static_cast<osg::StateSet*>(state->clone(CopyOp()));
    for (const auto& [unit, texture] : replaced)
        copy->setTextureAttribute(unit, texture.get());
    return copy;
}

// ---- Scene user data of copies ----------------------------------------------------------------

UserDataCopyVisitor::UserDataCopyVisitor() : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN) {}

void UserDataCopyVisitor::apply(osg::Node& node)
{
    if (const KSSceneUserData* data = KSSceneUserData::getSceneUserData(&node)) {
        // The shallow copy starts with the source's velocity pointer; clearing it here leaves the
        // source's own as it is.
        osg::ref_ptr<KSSceneUserData> copy = new KSSceneUserData(*data, osg::CopyOp::SHALLOW_COPY);
        copy->setVelocity(nullptr);
        node.setUserData(copy.get());
    }
    traverse(node);
}

// ---- The registry's effect steps --------------------------------------------------------------

namespace {

osg::Node* effectsStep(osg::Node* node, const KSReaderWriterOptions& options)
{
    osg::ref_ptr<osg::Node> made = instantiateEffects(node, {}, &options);
    // This local pointer may hold the only reference. release gives it up without deleting the
    // node, so the caller has to take it over.
    return made.release();
}

osg::Node* materialEffectsStep(osg::Node* node, const KSReaderWriterOptions& options)
{
    osg::ref_ptr<osg::Node> made = instantiateMaterialEffects(node, &options);
    return made.release();
}

} // namespace

bool installModelEffectInstantiators()
{
    setEffectInstantiators(effectsStep, materialEffectsStep);
    return true;
}

} // namespace keelson
