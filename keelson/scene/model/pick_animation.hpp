#pragma once
// Pick animations: named objects of a model that react to the mouse. Clicking, holding,
// releasing and hovering fire property-tree bindings:
//
//   <animation> <type>pick</type> <object-name>door</object-name>
//     <action> <button>0</button> <repeatable>false</repeatable>
//       <binding><command>property-toggle</command><property>/sim/model/door-open</property></binding>
//       <mod-up><binding>...</binding></mod-up> </action>
//     <hovered><binding>...</binding></hovered>       (gets "x" and "y": window pixels)
//     <vncaction> <top-left><x>..</x>..</top-left> <top-right>..</top-right> <bottom-left>..</bottom-left> </vncaction>
//   </animation>
//
// Each named object goes under a new main group carrying its name (so later animations
// that name the object find the group), which holds a "pick render group" drawing the
// object (unless "visible" is false) and a "pick highlight group" (node mask 64, a yellow
// wire frame) holding the same object. The main group's scene user data carries the pick
// callbacks; "proxy-name" objects get callbacks and a highlight, never a render group.
// Knobs, sliders and touch surfaces (knob_animation.hpp, touch_animation.hpp) share all of
// this and replace the main group and the callbacks.
//
// A model loaded with the loader option "Keelson::PREVIEW" = "ON" gets none of these.
//
// Threads: installed on the loading thread; the callbacks run on the main thread, called
// by the mouse input.

#include "keelson/scene/model/animation.hpp"
#include "keelson/scene/model/pick_callback.hpp"
#include "keelson/scene/model/scene_user_data.hpp"
#include "keelson/structure/binding.hpp"

#include <osg/StateSet>
#include <osg/observer_ptr>

#include <set>
#include <string>
#include <vector>

/// The state set of every pick highlight group: a yellow wire frame in front of the solid.
osg::StateSet* sharedHighlightStateSet();

/// Replaces `list` with the bindings of `node`'s child `name` when that child exists.
void readOptionalBindingList(const KSPropertyNode* node, KSPropertyNode* modelRoot, const std::string& name,
                             KSBindingList& list);

/// The bindings of every "binding" child of `node`.
KSBindingList readBindingChildren(const KSPropertyNode* node, KSPropertyNode* modelRoot);

/// A repeat interval as read from "interval-sec": not a number is logged and gives 0.1.
double readRepeatInterval(const KSPropertyNode* node);

/// How many repeats of a held button are due after `dt` more seconds: one per update for
/// an interval of 0 or less, otherwise one for each whole interval beyond the time held so
/// far (`repeatTime`, which starts at minus one interval at the press), at most 100.
int ksTakeRepeats(double& repeatTime, double interval, double dt);

/// A property node with the doubles "x" and "y", the parameters of hover and touch bindings.
KSSharedPtr<KSPropertyNode> ksPointerParams(double x, double y);

class KSPickAnimation : public KSAnimation
{
public:
    explicit KSPickAnimation(KSModelLoadContext& context);

    using KSAnimation::apply;
    void apply(osg::Group& group) override;
    /// Picks walk the model themselves, renaming the objects they take.
    bool reshapesModel() const override { return true; }

    /// The group that takes an object's place, already added to `parent`.
    virtual osg::Group* createMainGroup(osg::Group* parent);
    /// Attaches the pick callbacks of the animation to the main group's user data.
    virtual void setupCallbacks(KSSceneUserData* data, osg::Group* mainGroup);

    class PickCallback;
    class VncCallback;

protected:
    KSSharedPtr<KSCondition> _condition;
    std::vector<std::string> _proxyNames;
};

/// One "action" of a pick animation.
class KSPickAnimation::PickCallback : public KSPickCallback
{
public:
    PickCallback(const KSPropertyNode* action, KSPropertyNode* modelRoot, KSCondition* condition);

    void addHoverBindings(const KSPropertyNode* hover, KSPropertyNode* modelRoot);

    bool buttonPressed(int button, const osgGA::GUIEventAdapter& event, const Info& info) override;
    void update(double dt, int keyModState) override;
    void buttonReleased(int keyModState, const osgGA::GUIEventAdapter& event, const Info* info) override;
    bool hover(const osg::Vec2d& windowPos, const Info& info) override;
    std::string getCursor() const override { return _cursorName; }

private:
    bool holds() const { return !_condition || _condition->test(); }

    KSSharedPtr<KSCondition> _condition;
    KSBindingList _bindingsDown;
    KSBindingList _bindingsUp;
    KSBindingList _hover;
    std::set<int> _buttons;
    bool _repeatable;
    double _repeatInterval;
    double _repeatTime = 0;
    std::string _cursorName;
};

/// Forwards presses and releases on a rectangle of the object to the interactive images
/// (remote desktops, browsers) used as its textures, through osg::Image::sendPointerEvent.
/// The rectangle is given by three corners in the object's frame; one whose corners
/// coincide has no area and forwards nothing.
class KSPickAnimation::VncCallback : public KSPickCallback
{
public:
    VncCallback(const KSPropertyNode* config, KSPropertyNode* modelRoot, osg::Group* group, KSCondition* condition);

    bool buttonPressed(int button, const osgGA::GUIEventAdapter& event, const Info& info) override;
    void buttonReleased(int keyModState, const osgGA::GUIEventAdapter& event, const Info* info) override;

    /// Where the last accepted press fell, each within 0 to 1.
    double getU() const { return _u; }
    double getV() const { return _v; }

private:
    bool hasArea() const { return _squaredXLength > 0 && _squaredYLength > 0; }

    KSSharedPtr<KSCondition> _condition;
    // The main group holds this callback in its user data: a weak link back.
    osg::observer_ptr<osg::Group> _group;
    KSVec3<double> _topLeft;
    KSVec3<double> _xEdge;
    KSVec3<double> _yEdge;
    double _squaredXLength;
    double _squaredYLength;
    double _u = 0;
    double _v = 0;
};

/// Offers a pointer event at normalised image coordinates to the images of the textures
/// (unit 0) below a node, until one takes it.
class VncVisitor : public osg::NodeVisitor
{
public:
    VncVisitor(double u, double v, int buttonMask);
    using osg::NodeVisitor::apply;
    void apply(osg::Node& node) override;
    /// Drawables are looked at by their geode, last to first.
    void apply(osg::Drawable&) override {}
    void checkStateSet(osg::StateSet* stateSet);
    bool wasHandled() const { return _handled; }

private:
    double _u;
    double _v;
    int _buttonMask;
    bool _handled = false;
};
