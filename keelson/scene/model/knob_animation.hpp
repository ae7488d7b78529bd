#pragma once
// Knobs and sliders: pick animations that move their object by a value (a knob turns it
// about an axis, a slider moves it along one) and turn mouse input into steps:
//
//   <animation> <type>knob</type> <object-name>master-switch</object-name>
//     <property>/controls/electric/master-switch</property> <factor>90</factor>
//     <center><x-m>..</x-m>..</center> <axis><x>1</x></axis>
//     <action><binding><command>property-adjust</command><property>..</property>
//       <min>0</min><max>1</max></binding></action>     (gets "offset" +1 or -1)
//     <increase>..</increase> <decrease>..</decrease> <release>..</release>
//     <shift-action>..</shift-action> or <shift-repeat>10</shift-repeat>
//     <interval-sec>0.1</interval-sec> <drag-scale-px>10</drag-scale-px>
//     <drag-direction>vertical</drag-direction> <cursor>..</cursor> </animation>
//
// Steps: a click does one step at its release (left or wheel up increases, middle,
// Alt+left or wheel down decreases); holding a button repeats, first after two intervals;
// dragging steps once for every drag scale of pointer travel along the drag axis (right or
// up increases) and then neither repeats nor steps at the release. With Shift a step runs
// the shifted lists, by default ten copies of the plain ones.
//
// Threads: installed on the loading thread; the callbacks run on the main thread. The
// process-wide settings are written by the mouse input on the main thread.

#include "keelson/scene/model/pick_animation.hpp"

#include <osg/NodeCallback>
#include <osg/Vec2d>

/// The window position of an event in pixels, measured from the bottom left corner.
osg::Vec2d eventToWindowCoords(const osgGA::GUIEventAdapter& event);

class KSKnobAnimation : public KSPickAnimation
{
public:
    explicit KSKnobAnimation(KSModelLoadContext& context);

    osg::Group* createMainGroup(osg::Group* parent) override;
    void setupCallbacks(KSSceneUserData* data, osg::Group* mainGroup) override;

    /// Swaps the meaning of wheel up and down for every knob and slider.
    static void setAlternateMouseWheelDirection(bool alternate);
    /// Makes the default drag axis vertical instead of horizontal.
    static void setAlternateDragAxis(bool alternate);
    /// Multiplies drag distances before they are divided by the drag scale.
    static void setDragSensitivity(double sensitivity);

    class UpdateCallback;

private:
    KSSharedPtr<KSCondition> _knobCondition;
    KSSharedPtr<KSExpression<double>> _value;
    KSVec3<double> _center;
    KSVec3<double> _axis;
};

class KSSliderAnimation : public KSPickAnimation
{
public:
    explicit KSSliderAnimation(KSModelLoadContext& context);

    osg::Group* createMainGroup(osg::Group* parent) override;
    void setupCallbacks(KSSceneUserData* data, osg::Group* mainGroup) override;

    class UpdateCallback;

private:
    KSSharedPtr<KSExpression<double>> _value;
    KSVec3<double> _axis;
};

/// The one pick callback of a knob or slider.
class KnobSliderPickCallback : public KSPickCallback
{
public:
    enum Direction { DIRECTION_NONE = 0, DIRECTION_INCREASE = 1, DIRECTION_DECREASE = 2 };
    enum DragDirection { DRAG_DEFAULT = 0, DRAG_VERTICAL = 1, DRAG_HORIZONTAL = 2 };

    KnobSliderPickCallback(const KSPropertyNode* config, KSPropertyNode* modelRoot, KSCondition* condition);

    bool buttonPressed(int button, const osgGA::GUIEventAdapter& event, const Info& info) override;
    void update(double dt, int keyModState) override;
    void buttonReleased(int keyModState, const osgGA::GUIEventAdapter& event, const Info* info) override;
    void mouseMoved(const osgGA::GUIEventAdapter& event, const Info* info) override;
    bool hover(const osg::Vec2d& windowPos, const Info& info) override;
    std::string getCursor() const override { return _cursorName; }

    /// One step: the action list with "offset" +1 or -1, then the increase or decrease list.
    void fire(bool shifted, Direction direction);

private:
    bool holds() const { return !_condition || _condition->test(); }
    DragDirection effectiveDragDirection() const;

    KSBindingList _action;
    KSBindingList _shiftedAction;
    KSBindingList _releaseAction;
    KSBindingList _bindingsIncrease;
    KSBindingList _shiftedIncrease;
    KSBindingList _bindingsDecrease;
    KSBindingList _shiftedDecrease;
    KSBindingList _hover;
    double _repeatInterval;
    double _repeatTime = 0;
    Direction _direction = DIRECTION_NONE;
    DragDirection _dragDirection = DRAG_DEFAULT;
    KSSharedPtr<KSCondition> _condition;
    bool _hasDragged = false;
    osg::Vec2d _currentPosition;
    osg::Vec2d _lastFirePosition;
    double _dragScale;
    std::string _cursorName;
};
