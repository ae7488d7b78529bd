/*
 * Shows a group of objects by distance through an LOD with one child. The constructor turns the
 * configuration into a condition, two optional limit expressions and two fixed limits;
 * createAnimationGroup builds the nodes from them and, if something can change, attaches a
 * callback that rewrites the range in each update traversal.
 */
#include "keelson/scene/model/range_animation.hpp"

#include "keelson/scene/model/animation_support.hpp"
#include "keelson/scene/model/animation_value.hpp"

#include <osg/LOD>

#include <cfloat>
#include <cmath>

namespace {

// The largest single-precision value, as a double.
constexpr double kFloatMax = 3.4028234663852886e38;

// Builds the moving limit for "min" or "max" from that prefix's property, factor and offset: a
// property at 100 with factor 2 and offset 10 gives 210. Null means the caller uses the fixed
// limit. The property node is created if absent, so the expression can be bound before a value is
// set.
KSSharedPtr<KSExpression<double>> limitExpression(const KSAnimation& animation, const char* which)
{
    const KSPropertyNode& config = *animation.configNode();
    const std::string w = which;
    const std::string property = config.getStringValue(w + "-property", "");
    if (property.empty() || !animation.modelRoot())
        return nullptr;
    KSSharedPtr<KSExpression<double>> e = ksApplyFactorOffset(
        &config, new KSPropertyExpression<double>(animation.modelRoot()->getNode(property, true)),
        (w + "-factor").c_str(), w + "-offset");
    return e->simplify();
}

} // namespace

KSRangeAnimation::UpdateCallback::UpdateCallback(KSCondition* condition, KSExpression<double>* minExpr,
                                                 KSExpression<double>* maxExpr, double initialMin, double initialMax)
    : _condition(condition), _minExpr(minExpr), _maxExpr(maxExpr), _initialMin(initialMin), _initialMax(initialMax)
{
    setName("KSRangeAnimation::UpdateCallback");
}

void KSRangeAnimation::UpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    auto* lod = static_cast<osg::LOD*>(node);
    if (!ksConditionHolds(_condition.get())) {
        lod->setRange(0, 0, FLT_MAX);
    } else {
        // Each limit falls back on its own, so one may move while the other stays fixed.
        const double lo = _minExpr ? _minExpr->getValue() : _initialMin;
        const double hi = _maxExpr ? _maxExpr->getValue() : _initialMax;
        // One bad limit holds back both. The range kept may be the unlimited one, if the condition
        // failed in the update before.
        if (std::isfinite(lo) && std::isfinite(hi))
            lod->setRange(0, static_cast<float>(lo), static_cast<float>(hi));
    }
    // With a callback set, the children are updated only if it traverses them.
    traverse(node, nv);
}

KSRangeAnimation::KSRangeAnimation(KSModelLoadContext& context) : KSAnimation(context)
{
    const KSPropertyNode& config = *configNode();
    _condition = conditionFromConfig();
    _minExpr = limitExpression(*this, "min");
    _maxExpr = limitExpression(*this, "max");
    // The factor scales the fixed limit too, but the offset does not: min-m 100 with min-factor 2
    // gives 200.
    _initialMin = ksReadFiniteDouble(config, "min-m", 0, context.path) *
                  ksReadFiniteDouble(config, "min-factor", 1, context.path);
    _initialMax = ksReadFiniteDouble(config, "max-m", kFloatMax, context.path) *
                  ksReadFiniteDouble(config, "max-factor", 1, context.path);
}

osg::Group* KSRangeAnimation::createAnimationGroup(osg::Group& parent)
{
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setName("range animation group");
    osg::ref_ptr<osg::LOD> lod = new osg::LOD;
    lod->setName("range animation node");
    parent.addChild(lod.get());
    lod->addChild(group.get(), static_cast<float>(_initialMin), static_cast<float>(_initialMax));
    lod->setCenterMode(osg::LOD::USE_BOUNDING_SPHERE_CENTER);
    lod->setRangeMode(osg::LOD::DISTANCE_FROM_EYE_POINT);
    // A wholly fixed range needs no callback; the one given to addChild stays.
    if (_condition || _minExpr || _maxExpr)
        lod->setUpdateCallback(
            new UpdateCallback(_condition.get(), _minExpr.get(), _maxExpr.get(), _initialMin, _initialMax));
    // The raw pointer stays valid because the LOD holds the group and the parent holds the LOD.
    return group.get();
}

namespace {

struct Registration {
    Registration()
    {
        KSAnimation::registerType("range", [](KSModelLoadContext& c) { return new KSRangeAnimation(c); });
    }
} theRegistration;

} // namespace

// Named by the library's link options, so that the registration above is linked in.
extern "C" void ks_link_range_animation() {}
