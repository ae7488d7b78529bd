/*
 * Changes the state sets, colours and node masks of animated objects, and strips modes and
 * attributes from subtrees. The alpha test does its work once, at install, drawing on a
 * process-wide cache. Blend and shadow instead hang an update callback on the group they create,
 * which re-evaluates an expression or a condition in each update traversal. A static registration
 * object makes the three types known by name before any model can ask for them.
 */
#include "keelson/scene/model/state_animation.hpp"

#include "keelson/scene/model/animation_support.hpp"
#include "keelson/scene/model/animation_value.hpp"

#include <osg/Geometry>
#include <osg/Material>
#include <osg/Switch>

#include <cmath>
#include <mutex>

namespace {

struct AlphaCache {
    // Recursive because getAlphaFuncStateSet calls getAlphaFunc while already holding it; a plain
    // mutex would deadlock there.
    std::recursive_mutex mutex;
    osg::ref_ptr<osg::AlphaFunc> func;
    osg::ref_ptr<osg::StateSet> stateSet;
};

AlphaCache& alphaCache()
{
    // Made once, on the first call, even when threads race for it. As it is never deleted, its OSG
    // references are not released during static destruction.
    static AlphaCache* cache = new AlphaCache; // lives as long as the process
    return *cache;
}

// A tolerance, since the reference comes from parsed text: 0.0100005 counts as shared, 0.011 does
// not.
bool isShared(float reference) { return std::fabs(0.01f - reference) <= 1e-6f; }

// OVERRIDE makes the setting win over state sets further down the graph, unless those are marked
// PROTECTED.
constexpr auto kOnOverride = osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE;

} // namespace

osg::AlphaFunc* KSAlphaTestAnimation::getAlphaFunc(float reference)
{
    AlphaCache& cache = alphaCache();
    std::lock_guard<std::recursive_mutex> lock(cache.mutex);
    const bool shared = isShared(reference);
    if (shared && cache.func)
        return cache.func.get();
    // A shared function gets exactly 0.01, not the caller's nearly equal number, so the cached
    // object does not depend on who asked first.
    osg::ref_ptr<osg::AlphaFunc> func = new osg::AlphaFunc(osg::AlphaFunc::GREATER, shared ? 0.01f : reference);
    func->setDataVariance(osg::Object::STATIC);
    if (shared)
        cache.func = func;
    // release() gives up the local reference without deleting. An unshared function leaves with a
    // count of zero, so the caller must store it in a ref_ptr or a state set; a shared one is also
    // held by the cache.
    return func.release();
}

osg::StateSet* KSAlphaTestAnimation::getAlphaFuncStateSet(float reference)
{
    AlphaCache& cache = alphaCache();
    std::lock_guard<std::recursive_mutex> lock(cache.mutex);
    const bool shared = isShared(reference);
    if (shared && cache.stateSet)
        return cache.stateSet.get();
    osg::ref_ptr<osg::StateSet> stateSet = new osg::StateSet;
    stateSet->setAttributeAndModes(getAlphaFunc(reference), kOnOverride);
    stateSet->setDataVariance(osg::Object::STATIC);
    // From here on many nodes may hold this same state set, so a later edit through one of them
    // shows on all.
    if (shared)
        cache.stateSet = stateSet;
    return stateSet.release();
}

// ---- Alpha test -----------------------------------------------------------------------------

void KSAlphaTestAnimation::install(osg::Node& node)
{
    KSAnimation::install(node);
    const float reference = ksReadFiniteFloat(*configNode(), "alpha-factor", 0, _context.path);
    // An existing state set is extended in place, which keeps its other state; only a node without
    // one receives the ready-made set.
    if (osg::StateSet* stateSet = node.getStateSet())
        stateSet->setAttributeAndModes(getAlphaFunc(reference), kOnOverride);
    else
        node.setStateSet(getAlphaFuncStateSet(reference));
}

// ---- Blend ----------------------------------------------------------------------------------

KSBlendAnimation::UpdateCallback::UpdateCallback(KSExpression<double>* value) : _value(value)
{
    setName("KSBlendAnimation::UpdateCallback");
}

void KSBlendAnimation::UpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    const double v = _value->getValue();
    // _prev starts at -1, so a first value of 0 is still applied. The finite check comes first
    // because NaN differs from everything, itself included, and would trigger a walk on every
    // update.
    if (std::isfinite(v) && v != _prev) {
        _prev = v;
        // The value is a transparency and the visitor takes an alpha: 0.3 becomes 0.7.
        BlendVisitor blend(static_cast<float>(1 - v));
        node->accept(blend);
    }
    // Continues the update traversal; without it callbacks deeper in the subtree would not run.
    traverse(node, nv);
}

KSBlendAnimation::BlendVisitor::BlendVisitor(float blend)
    : osg::NodeVisitor(NODE_VISITOR, TRAVERSE_ALL_CHILDREN), _blend(blend)
{
}

void KSBlendAnimation::BlendVisitor::apply(osg::Node& node)
{
    updateStateSet(node.getStateSet());
    traverse(node);
}

// Writes the alpha in place, so the geometry must belong to this animation alone; install sees to
// that. Colour arrays of other types, such as byte colours, keep their alpha.
void KSBlendAnimation::BlendVisitor::apply(osg::Drawable& drawable)
{
    if (osg::Geometry* geometry = drawable.asGeometry()) {
        if (auto* colors = dynamic_cast<osg::Vec4Array*>(geometry->getColorArray())) {
            for (osg::Vec4& c : *colors)
                c.a() = _blend;
            // Marks the array as modified so that buffer objects holding it are uploaded again.
            colors->dirty();
        }
    }
    updateStateSet(drawable.getStateSet());
}

void KSBlendAnimation::BlendVisitor::updateStateSet(osg::StateSet* stateSet) const
{
    if (!stateSet)
        return;
    auto* material = dynamic_cast<osg::Material*>(stateSet->getAttribute(osg::StateAttribute::MATERIAL));
    // Without a material the state set is left entirely alone, its render bin and blend mode
    // included.
    if (!material)
        return;
    material->setAlpha(osg::Material::FRONT_AND_BACK, _blend);
    // The transparent bin is drawn after the opaque one and sorted by depth, as blending needs. A
    // value of 0.25 gives alpha 0.75 and goes there; a value of 0 gives 1 and returns to the
    // default bin.
    if (_blend < 1) {
        stateSet->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
        stateSet->setMode(GL_BLEND, osg::StateAttribute::ON);
    } else {
        stateSet->setRenderingHint(osg::StateSet::DEFAULT_BIN);
    }
}

KSBlendAnimation::KSBlendAnimation(KSModelLoadContext& context) : KSAnimation(context)
{
    // _value stays null when no value could be read, and createAnimationGroup then makes no switch
    // and no callback.
    KSSharedPtr<KSExpression<double>> value = ksReadAnimationValue(configNode(), modelRoot(), "", 0, 1);
    if (value)
        _value = value->simplify();
}

void KSBlendAnimation::install(osg::Node& node)
{
    KSAnimation::install(node);
    // The order matters: the drawables are copied first, so that display lists are switched off on
    // the copies only. A compiled list would go on showing the old colours after the callback
    // changes them.
    cloneDrawables(node);
    DoDrawArraysVisitor noLists;
    node.accept(noLists);
}

osg::Group* KSBlendAnimation::createAnimationGroup(osg::Group& parent)
{
    if (!_value)
        return nullptr;
    osg::ref_ptr<osg::Switch> sw = new osg::Switch;
    sw->setName("blend animation node");
    // The callback holds its own reference to the expression and does not need this animation
    // object to stay alive.
    sw->setUpdateCallback(new UpdateCallback(_value.get()));
    parent.addChild(sw.get());
    // The parent holds a reference since addChild, so the switch survives the end of the local
    // ref_ptr.
    return sw.get();
}

// ---- Shadow ---------------------------------------------------------------------------------

KSShadowAnimation::UpdateCallback::UpdateCallback(KSCondition* condition) : _condition(condition)
{
    setName("KSShadowAnimation::UpdateCallback");
}

void KSShadowAnimation::UpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    // Only the one bit changes: a mask of 0xff becomes 0xfb while the condition fails and 0xff
    // again when it holds.
    if (_condition->test())
        node->setNodeMask(node->getNodeMask() | KS_CAST_SHADOW_MASK);
    else
        node->setNodeMask(node->getNodeMask() & ~KS_CAST_SHADOW_MASK);
    traverse(node, nv);
}

osg::Group* KSShadowAnimation::createAnimationGroup(osg::Group& parent)
{
    KSSharedPtr<KSCondition> condition = conditionFromConfig();
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setName("shadow animation");
    // With a condition the callback sets the bit anew on each update; without one it is cleared
    // once, here, and no callback is needed.
    if (condition)
        group->setUpdateCallback(new UpdateCallback(condition.get()));
    else
        group->setNodeMask(group->getNodeMask() & ~KS_CAST_SHADOW_MASK);
    parent.addChild(group.get());
    return group.get();
}

namespace {

struct Registration {
    Registration()
    {
        KSAnimation::registerType("alpha-test", [](KSModelLoadContext& c) { return new KSAlphaTestAnimation(c); });
        KSAnimation::registerType("blend", [](KSModelLoadContext& c) { return new KSBlendAnimation(c); });
        KSAnimation::registerType("noshadow", [](KSModelLoadContext& c) { return new KSShadowAnimation(c); });
    }
} theRegistration;

} // namespace

// Named by the library's link options, so that the registrations above are linked in.
extern "C" void ks_link_state_animation() {}

// ---- Taking state off a subtree ------------------------------------------------------------

void KSAnimation::RemoveModeVisitor::apply(osg::StateSet* stateSet)
{
    // Removing a mode does not switch it off: the state set then inherits whatever applies above
    // it.
    if (stateSet)
        stateSet->removeMode(_mode);
}

void KSAnimation::RemoveAttributeVisitor::apply(osg::StateSet* stateSet)
{
    if (!stateSet)
        return;
    // Removing an attribute also returns the modes tied to it to inherited. The loop ends once the
    // lookup finds none.
    while (stateSet->getAttribute(_type))
        stateSet->removeAttribute(_type);
}

void KSAnimation::RemoveTextureModeVisitor::apply(osg::StateSet* stateSet)
{
    if (stateSet)
        stateSet->removeTextureMode(_unit, _mode);
}

void KSAnimation::RemoveTextureAttributeVisitor::apply(osg::StateSet* stateSet)
{
    if (!stateSet)
        return;
    // Only the given texture unit is touched; the same attribute type on other units stays.
    while (stateSet->getTextureAttribute(_unit, _type))
        stateSet->removeTextureAttribute(_unit, _type);
}

void KSAnimation::BinToInheritVisitor::apply(osg::StateSet* stateSet)
{
    // Drops the state set's own bin, so that a bin chosen higher up the graph takes effect.
    if (stateSet)
        stateSet->setRenderBinToInherit();
}

// This helper and those after it edit state sets in place, so one that is also used outside the
// subtree changes there too.
void KSAnimation::removeMode(osg::Node& node, osg::StateAttribute::GLMode mode)
{
    RemoveModeVisitor visitor(mode);
    node.accept(visitor);
}

void KSAnimation::removeAttribute(osg::Node& node, osg::StateAttribute::Type type)
{
    RemoveAttributeVisitor visitor(type);
    node.accept(visitor);
}

void KSAnimation::removeTextureMode(osg::Node& node, unsigned int unit, osg::StateAttribute::GLMode mode)
{
    RemoveTextureModeVisitor visitor(unit, mode);
    node.accept(visitor);
}

void KSAnimation::removeTextureAttribute(osg::Node& node, unsigned int unit, osg::StateAttribute::Type type)
{
    RemoveTextureAttributeVisitor visitor(unit, type);
    node.accept(visitor);
}

void KSAnimation::setRenderBinToInherit(osg::Node& node)
{
    BinToInheritVisitor visitor;
    node.accept(visitor);
}
