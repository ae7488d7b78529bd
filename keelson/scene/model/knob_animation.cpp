/*
 * Turns a configured value into a rotation or translation of an object, and mouse input on that
 * object into bindings. The update callbacks read the value and set the transform; the pick
 * callback does not move the object itself but fires bindings, so the object moves when these
 * change what the value is read from. A press chooses the direction, after which repeats, drag
 * steps and the click at release all go through fire(). The wheel and drag settings are shared
 * statics read as events arrive, so a change also acts on knobs already loaded.
 */
#include "keelson/scene/model/knob_animation.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/model/animation_value.hpp"
#include "keelson/scene/model/transforms.hpp"

#include <osg/GraphicsContext>
#include <osgGA/GUIEventAdapter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Minus max(), because numeric_limits<double>::min() is the smallest positive normal number, not
// the lowest one.
constexpr double kLowest = -std::numeric_limits<double>::max();
constexpr double kHighest = std::numeric_limits<double>::max();
constexpr double kPi = 3.14159265358979323846;
constexpr double kDefaultDragScale = 10;
constexpr int kDefaultShiftRepeat = 10;
constexpr int kMaxShiftRepeat = 1000;
// Pointer travel (squared pixels) that starts a drag.
constexpr double kDragStartSquared = 5;
constexpr unsigned kAltMask = osgGA::GUIEventAdapter::MODKEY_LEFT_ALT | osgGA::GUIEventAdapter::MODKEY_RIGHT_ALT;
constexpr unsigned kShiftMask = osgGA::GUIEventAdapter::MODKEY_LEFT_SHIFT | osgGA::GUIEventAdapter::MODKEY_RIGHT_SHIFT;

// Shared by every knob and slider; written by the mouse input on the main thread.
bool s_alternateMouseWheelDirection = false;
bool s_alternateDragAxis = false;
double s_dragSensitivity = 1;

struct Registration {
    Registration()
    {
        KSAnimation::registerType("knob", [](KSModelLoadContext& c) { return new KSKnobAnimation(c); });
        KSAnimation::registerType("slider", [](KSModelLoadContext& c) { return new KSSliderAnimation(c); });
    }
} theRegistration;

// May return null, which the update callbacks take as a value of 0. The unit is "-deg" for a knob
// and "-m" for a slider.
KSSharedPtr<KSExpression<double>> readValue(const KSAnimation& animation, const char* unit)
{
    KSSharedPtr<KSExpression<double>> value =
        ksReadAnimationValue(animation.configNode(), animation.modelRoot(), unit, kLowest, kHighest);
    if (value)
        value = value->simplify();
    return value;
}

// Copies the whole list n times in order: bindings a, b with n = 3 become a b a b a b. With n = 0
// the result is empty, so a shifted step fires nothing from it.
KSBindingList repeated(const KSBindingList& list, int n)
{
    KSBindingList out;
    out.reserve(list.size() * size_t(n));
    for (int i = 0; i < n; ++i)
        out.insert(out.end(), list.begin(), list.end());
    return out;
}

} // namespace

// Named by the library's link options, so that the registration above is linked in.
extern "C" void ks_link_knob_animation() {}

osg::Vec2d eventToWindowCoords(const osgGA::GUIEventAdapter& event)
{
    double x = event.getX(), y = event.getY();
    const osg::GraphicsContext* context = event.getGraphicsContext();
    const osg::GraphicsContext::Traits* traits = context ? context->getTraits() : nullptr;
    const double xRange = event.getXmax() - event.getXmin(), yRange = event.getYmax() - event.getYmin();
    // Scales from the event's own range to pixels: x = 0.5 in a range of -1 to 1 on an 800 pixel
    // wide window gives 1.5 * 800 / 2 = 600. Without traits, or with an empty range that would
    // divide by zero, the raw coordinates are returned.
    if (traits && xRange > 0 && yRange > 0) {
        x = (x - event.getXmin()) * traits->width / xRange;
        y = (y - event.getYmin()) * traits->height / yRange;
        if (event.getMouseYOrientation() == osgGA::GUIEventAdapter::Y_INCREASING_DOWNWARDS)
            y = traits->height - y;
    }
    return {x, y};
}

// ---- Update callbacks ------------------------------------------------------------------------

class KSKnobAnimation::UpdateCallback : public osg::NodeCallback
{
public:
    UpdateCallback(KSExpression<double>* value, KSCondition* condition) : _value(value), _condition(condition)
    {
        setName("KSKnobAnimation::UpdateCallback");
    }
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        if (_condition && !_condition->test())
            return;
        const double angle = _value ? _value->getValue() : 0;
        // A NaN or infinite value leaves the last good angle in place. The cast is unchecked, so
        // this callback may be attached only to a KSRotateTransform, as createMainGroup() does. A
        // value of 90 is set as about 1.571 radians.
        if (std::isfinite(angle))
            static_cast<KSRotateTransform*>(node)->setAngleRad(angle * kPi / 180);
        traverse(node, nv);
    }

private:
    KSSharedPtr<KSExpression<double>> _value;
    KSSharedPtr<KSCondition> _condition;
};

class KSSliderAnimation::UpdateCallback : public osg::NodeCallback
{
public:
    explicit UpdateCallback(KSExpression<double>* value) : _value(value) { setName("KSSliderAnimation::UpdateCallback"); }
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        const double offset = _value ? _value->getValue() : 0;
        // A non-finite offset leaves the object where it was. The unchecked cast needs the
        // KSTranslateTransform that createMainGroup() attaches this callback to.
        if (std::isfinite(offset))
            static_cast<KSTranslateTransform*>(node)->setValue(offset);
        traverse(node, nv);
    }

private:
    KSSharedPtr<KSExpression<double>> _value;
};

// ---- Animations ------------------------------------------------------------------------------

KSKnobAnimation::KSKnobAnimation(KSModelLoadContext& context)
    : KSPickAnimation(context), _knobCondition(conditionFromConfig()), _value(readValue(*this, "-deg"))
{
    readCenterAndAxis(*context.modelNode, _center, _axis);
}

osg::Group* KSKnobAnimation::createMainGroup(osg::Group* parent)
{
    osg::ref_ptr<KSRotateTransform> transform = new KSRotateTransform;
    transform->setUpdateCallback(new UpdateCallback(_value.get(), _knobCondition.get()));
    transform->setCenter(_center);
    transform->setAxis(_axis);
    // The parent takes a reference here, which keeps the transform alive once the local ref_ptr is
    // gone and only the raw pointer is returned.
    parent->addChild(transform.get());
    return transform.get();
}

void KSKnobAnimation::setupCallbacks(KSSceneUserData* data, osg::Group*)
{
    data->setPickCallback(new KnobSliderPickCallback(configNode(), modelRoot(), _knobCondition.get()));
}

void KSKnobAnimation::setAlternateMouseWheelDirection(bool alternate) { s_alternateMouseWheelDirection = alternate; }
void KSKnobAnimation::setAlternateDragAxis(bool alternate) { s_alternateDragAxis = alternate; }

void KSKnobAnimation::setDragSensitivity(double sensitivity)
{
    // A NaN would make every drag distance NaN, which never reaches a step, so a non-finite
    // sensitivity is ignored and the earlier one stays. Zero is accepted and gives drags without
    // steps; a negative one reverses them.
    if (std::isfinite(sensitivity))
        s_dragSensitivity = sensitivity;
}

KSSliderAnimation::KSSliderAnimation(KSModelLoadContext& context)
    : KSPickAnimation(context), _value(readValue(*this, "-m")), _axis(readDirectionAxis())
{
}

osg::Group* KSSliderAnimation::createMainGroup(osg::Group* parent)
{
    osg::ref_ptr<KSTranslateTransform> transform = new KSTranslateTransform;
    transform->setUpdateCallback(new UpdateCallback(_value.get()));
    transform->setAxis(_axis);
    parent->addChild(transform.get());
    return transform.get();
}

void KSSliderAnimation::setupCallbacks(KSSceneUserData* data, osg::Group*)
{
    data->setPickCallback(new KnobSliderPickCallback(configNode(), modelRoot(), _condition.get()));
}

// ---- Pick callback ---------------------------------------------------------------------------

KnobSliderPickCallback::KnobSliderPickCallback(const KSPropertyNode* config, KSPropertyNode* modelRoot,
                                               KSCondition* condition)
    : KSPickCallback(1), _repeatInterval(readRepeatInterval(config)), _condition(condition)
{
    readOptionalBindingList(config, modelRoot, "action", _action);
    readOptionalBindingList(config, modelRoot, "increase", _bindingsIncrease);
    readOptionalBindingList(config, modelRoot, "decrease", _bindingsDecrease);
    readOptionalBindingList(config, modelRoot, "release", _releaseAction);
    readOptionalBindingList(config, modelRoot, "hovered", _hover);

    // One shift list in the configuration is enough to turn the copying off for all three: with
    // only shift-increase given, the plain action is not copied for Shift and shift-repeat is not
    // read.
    if (config->getChild("shift-action") || config->getChild("shift-increase") || config->getChild("shift-decrease")) {
        readOptionalBindingList(config, modelRoot, "shift-action", _shiftedAction);
        readOptionalBindingList(config, modelRoot, "shift-increase", _shiftedIncrease);
        readOptionalBindingList(config, modelRoot, "shift-decrease", _shiftedDecrease);
    } else {
        int n = config->getIntValue("shift-repeat", kDefaultShiftRepeat);
        // Must be clamped before repeated() runs: a negative count converted to size_t would ask
        // reserve() for a huge size. The upper limit bounds how many bindings one shifted step can
        // fire.
        if (n < 0 || n > kMaxShiftRepeat) {
            KS_LOG(KS_IO, KS_DEV_WARN, "Knob: shift-repeat " << n << " kept to 0 .. " << kMaxShiftRepeat);
            n = std::clamp(n, 0, kMaxShiftRepeat);
        }
        _shiftedAction = repeated(_action, n);
        _shiftedIncrease = repeated(_bindingsIncrease, n);
        _shiftedDecrease = repeated(_bindingsDecrease, n);
    }

    _dragScale = config->getDoubleValue("drag-scale-px", kDefaultDragScale);
    // mouseMoved() divides by this scale, so zero would give infinite or NaN steps and a negative
    // scale would reverse the drag.
    if (!std::isfinite(_dragScale) || _dragScale <= 0) {
        KS_LOG(KS_IO, KS_DEV_WARN, "Knob: drag-scale-px " << _dragScale << " is not a positive number; using "
                                                          << kDefaultDragScale);
        _dragScale = kDefaultDragScale;
    }
    const std::string drag = config->getStringValue("drag-direction", "");
    if (drag == "vertical")
        _dragDirection = DRAG_VERTICAL;
    else if (drag == "horizontal")
        _dragDirection = DRAG_HORIZONTAL;

    // Has to follow the reading of drag-direction, since the default cursor shows the axis in
    // effect.
    if (config->hasValue("cursor"))
        _cursorName = config->getStringValue("cursor");
    else
        _cursorName = effectiveDragDirection() == DRAG_VERTICAL ? "drag-vertical" : "drag-horizontal";
}

KnobSliderPickCallback::DragDirection KnobSliderPickCallback::effectiveDragDirection() const
{
    if (_dragDirection != DRAG_DEFAULT)
        return _dragDirection;
    return s_alternateDragAxis ? DRAG_VERTICAL : DRAG_HORIZONTAL;
}

bool KnobSliderPickCallback::buttonPressed(int button, const osgGA::GUIEventAdapter& event, const Info&)
{
    if (!holds())
        return false;
    // Remapped before the direction is chosen, so that Alt+left takes the same path as the middle
    // button. Alt has no effect on the other buttons.
    if (button == 0 && (event.getModKeyMask() & kAltMask))
        button = 1;
    const bool wheelSwapped = s_alternateMouseWheelDirection;
    // The swap exchanges only buttons 3 and 4; buttons 0 and 1 keep their directions whatever the
    // wheel setting.
    if (button == 0 || button == (wheelSwapped ? 4 : 3))
        _direction = DIRECTION_INCREASE;
    else if (button == 1 || button == (wheelSwapped ? 3 : 4))
        _direction = DIRECTION_DECREASE;
    else {
        _direction = DIRECTION_NONE;
        return false;
    }
    _lastFirePosition = eventToWindowCoords(event);
    // The negative start is what makes the first repeat come later than the following ones: with
    // an interval of 0.1 the count begins at -0.1 instead of 0.
    _repeatTime = -_repeatInterval;
    _hasDragged = false;
    return true;
}

void KnobSliderPickCallback::mouseMoved(const osgGA::GUIEventAdapter& event, const Info*)
{
    if (!holds())
        return;
    _currentPosition = eventToWindowCoords(event);
    const osg::Vec2d d = _currentPosition - _lastFirePosition;
    if (!_hasDragged) {
        // Small jitter during a click must not turn it into a drag, which would suppress the step
        // at release. Moving 2 pixels right and 1 up gives 4 + 1 = 5 and starts a drag; 2 pixels
        // along one axis give 4 and do not.
        if (d.length2() < kDragStartSquared)
            return;
        _hasDragged = true;
    }
    const double travel = effectiveDragDirection() == DRAG_VERTICAL ? d.y() : d.x();
    // With scale 10 and sensitivity 1, a move of 6 pixels gives 0.6 and fires nothing; 5 more give
    // 1.1 and fire a step. The start point moves only when a step fires, so slow movements add up.
    const double delta = travel * s_dragSensitivity / _dragScale;
    if (std::fabs(delta) >= 1) {
        fire((event.getModKeyMask() & kShiftMask) != 0, delta > 0 ? DIRECTION_INCREASE : DIRECTION_DECREASE);
        _lastFirePosition = _currentPosition;
    }
}

void KnobSliderPickCallback::update(double dt, int keyModState)
{
    if (_hasDragged)
        return;
    const bool shifted = (keyModState & 3) != 0;
    // More than one repeat may fall due in a single frame, and each is fired as a separate step.
    for (int n = ksTakeRepeats(_repeatTime, _repeatInterval, dt); n > 0; --n)
        fire(shifted, _direction);
}

void KnobSliderPickCallback::buttonReleased(int keyModState, const osgGA::GUIEventAdapter&, const Info*)
{
    if (!holds())
        return;
    // Uses the direction stored at the press. The step comes before the release list, so the
    // release bindings run on what the click has already changed.
    if (!_hasDragged)
        fire((keyModState & kShiftMask) != 0, _direction);
    fireBindingList(_releaseAction);
}

bool KnobSliderPickCallback::hover(const osg::Vec2d& windowPos, const Info&)
{
    if (!holds() || _hover.empty())
        return false;
    fireBindingList(_hover, ksPointerParams(windowPos.x(), windowPos.y()).get());
    return true;
}

void KnobSliderPickCallback::fire(bool shifted, Direction direction)
{
    // Tested anew for each step, because bindings fired by the step before may have made the
    // condition false, and update() does not test it itself.
    if (!holds())
        return;
    switch (direction) {
    case DIRECTION_INCREASE:
        // The shifted action gets the same offset of 1, not a larger one; a bigger step comes from
        // the copies in the list or from the bindings configured for it.
        fireBindingList(shifted ? _shiftedAction : _action, 1, 1);
        fireBindingList(shifted ? _shiftedIncrease : _bindingsIncrease);
        break;
    case DIRECTION_DECREASE:
        fireBindingList(shifted ? _shiftedAction : _action, -1, 1);
        fireBindingList(shifted ? _shiftedDecrease : _bindingsDecrease);
        break;
    case DIRECTION_NONE:
        break;
    }
}
