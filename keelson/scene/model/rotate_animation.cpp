#include "keelson/scene/model/rotate_animation.hpp"

#include "keelson/scene/material/effect_cull_visitor.hpp"
#include "keelson/scene/model/animation_value.hpp"
#include "keelson/scene/util/deletion_manager.hpp"

#include <cmath>
#include <limits>

namespace {

constexpr double kLowest = -std::numeric_limits<double>::max();
constexpr double kHighest = std::numeric_limits<double>::max();
constexpr double kPi = 3.14159265358979323846;

// Runs a node's own update work, then its children's.
template <typename F>
class UpdateWith : public osg::NodeCallback
{
public:
    explicit UpdateWith(F f) : _f(f) {}
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        _f(node);
        traverse(node, nv);
    }

private:
    F _f;
};

bool holds(const KSCondition* condition) { return !condition || condition->test(); }

KSSharedPtr<KSExpression<double>> readValue(const KSAnimation& animation, const char* unit)
{
    KSSharedPtr<KSExpression<double>> value =
        ksReadAnimationValue(animation.configNode(), animation.modelRoot(), unit, kLowest, kHighest);
    if (value)
        value = value->simplify();
    return value;
}

void registerTypes()
{
    KSAnimation::registerType("rotate", [](KSModelLoadContext& c) { return new KSRotateAnimation(c); });
    KSAnimation::registerType("spin", [](KSModelLoadContext& c) { return new KSRotateAnimation(c); });
    KSAnimation::registerType("translate", [](KSModelLoadContext& c) { return new KSTranslateAnimation(c); });
}

struct Registration {
    Registration() { registerTypes(); }
} theRegistration;

} // namespace

// ---- Rotate node ----------------------------------------------------------------------------

KSRotAnimTransform::KSRotAnimTransform() = default;

KSRotAnimTransform::KSRotAnimTransform(const KSRotAnimTransform& other, const osg::CopyOp& op)
    : KSRotateTransform(other, op), _condition(other._condition), _value(other._value),
      _lastAngleDeg(other._lastAngleDeg)
{
}

void KSRotAnimTransform::setLastAngleDeg(double angle)
{
    _lastAngleDeg = angle;
    setAngleDeg(angle);
}

void KSRotAnimTransform::update()
{
    if (!_value || !holds(_condition.get()))
        return;
    const double angle = _value->getValue();
    if (std::isfinite(angle))
        setLastAngleDeg(angle);
}

// ---- Spin -----------------------------------------------------------------------------------

SpinAnimCallback::SpinAnimCallback(KSCondition* condition, KSExpression<double>* value, double initialValue)
    : _condition(condition), _value(value), _initialValue(initialValue), _rpm(initialValue),
      _enabled(holds(condition))
{
}

SpinAnimCallback::~SpinAnimCallback()
{
    if (ReferenceValues* last = _reference.exchange(nullptr))
        last->unref();
}

void SpinAnimCallback::update()
{
    const bool enabled = holds(_condition.get());
    _enabled = enabled;
    if (enabled && _value) {
        const double rpm = _value->getValue();
        if (std::isfinite(rpm))
            _rpm = rpm;
    }
}

void SpinAnimCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    if (!dynamic_cast<keelson::EffectCullVisitor*>(nv))
        return;
    auto* transform = static_cast<KSRotateTransform*>(node);
    if (!_enabled) {
        traverse(node, nv);
        return;
    }
    const double t = nv->getFrameStamp() ? nv->getFrameStamp()->getSimulationTime() : 0.0;
    const double rate = _rpm / 60.0;

    ReferenceValues* current = _reference.load();
    osg::ref_ptr<ReferenceValues> mine;
    const ReferenceValues* use = current;
    if (!current || current->rate != rate) {
        mine = current ? new ReferenceValues(t, current->rotation + (t - current->time) * current->rate, rate)
                       : new ReferenceValues(t, 0, rate);
        mine->ref(); // the pointer's reference
        if (_reference.compare_exchange_strong(current, mine.get())) {
            if (current) {
                keelson::DeletionManager::instance()->addStaleObject(current);
                current->unref(); // the pointer's reference, now the manager's to drop
            }
        } else {
            mine->unref_nodelete(); // not stored: used for this call only
        }
        use = mine.get();
    }
    const double rotation = (t - use->time) * use->rate + use->rotation;
    double whole = 0;
    transform->setAngleRad(std::modf(rotation, &whole) * 2 * kPi);
    traverse(node, nv);
}

// ---- Rotate and spin animations ---------------------------------------------------------------

KSRotateAnimation::KSRotateAnimation(KSModelLoadContext& context)
    : KSAnimation(context), _isSpin(typeName() == "spin")
{
    _condition = conditionFromConfig();
    _value = readValue(*this, "-deg");
    _initialValue = _value ? _value->getValue() : 0.0;
    if (!std::isfinite(_initialValue))
        _initialValue = 0;
    readCenterAndAxis(*context.modelNode, _center, _axis);
}

osg::Group* KSRotateAnimation::createAnimationGroup(osg::Group& parent)
{
    if (_isSpin) {
        osg::ref_ptr<KSRotateTransform> transform = new KSRotateTransform;
        transform->setName("spin rotate animation");
        osg::ref_ptr<SpinAnimCallback> spin = new SpinAnimCallback(_condition.get(), _value.get(), _initialValue);
        transform->setCullCallback(spin.get());
        osg::ref_ptr<SpinAnimCallback> held = spin;
        transform->setUpdateCallback(new UpdateWith([held](osg::Node*) { held->update(); }));
        transform->setCenter(_center);
        transform->setAxis(_axis);
        transform->setAngleDeg(_initialValue);
        parent.addChild(transform.get());
        return transform.get();
    }
    osg::ref_ptr<KSRotAnimTransform> transform = new KSRotAnimTransform;
    transform->setName("rotate animation");
    transform->setCondition(_condition.get());
    transform->setValue(_value.get());
    transform->setCenter(_center);
    transform->setAxis(_axis);
    transform->setLastAngleDeg(_initialValue);
    if (_value && !_value->isConst())
        transform->setUpdateCallback(
            new UpdateWith([](osg::Node* node) { static_cast<KSRotAnimTransform*>(node)->update(); }));
    parent.addChild(transform.get());
    return transform.get();
}

// ---- Translate --------------------------------------------------------------------------------

KSTranslateAnimation::UpdateCallback::UpdateCallback(KSCondition* condition, KSExpression<double>* value)
    : _condition(condition), _value(value)
{
    setName("KSTranslateAnimation::UpdateCallback");
}

void KSTranslateAnimation::UpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    if (holds(_condition.get())) {
        const double value = _value->getValue();
        if (std::isfinite(value))
            static_cast<KSTranslateTransform*>(node)->setValue(value);
    }
    traverse(node, nv);
}

KSTranslateAnimation::KSTranslateAnimation(KSModelLoadContext& context) : KSAnimation(context)
{
    _condition = conditionFromConfig();
    _value = readValue(*this, "-m");
    _initialValue = _value ? _value->getValue() : 0.0;
    if (!std::isfinite(_initialValue))
        _initialValue = 0;
    KSVec3<double> center;
    if (!context.modelNode || !axisFromObject(*context.modelNode, center, _axis))
        _axis = readDirectionAxis();
}

osg::Group* KSTranslateAnimation::createAnimationGroup(osg::Group& parent)
{
    osg::ref_ptr<KSTranslateTransform> transform = new KSTranslateTransform;
    transform->setName("translate animation");
    if (_value && !_value->isConst())
        transform->setUpdateCallback(new UpdateCallback(_condition.get(), _value.get()));
    transform->setAxis(_axis);
    transform->setValue(_initialValue);
    parent.addChild(transform.get());
    return transform.get();
}

// Named by the library's link options, so that the registrations above are linked in.
extern "C" void ks_link_rotate_animation() {}
