#pragma once
// Touch surfaces: pick animations whose actions learn where on the textured object the
// press landed. Each "action" answers the touch ids (button numbers) of its "touch"
// children and passes the hit's texture coordinates to its bindings as "x" and "y":
//
//   <animation> <type>touch</type> <object-name>screen</object-name>
//     <action> <touch>0</touch>
//       <binding><command>property-assign</command><property>/test/u</property>..</binding>
//       <mod-up><binding>..</binding></mod-up> </action>
//     <hovered><binding>..</binding></hovered> </animation>
//
// Hovering passes texture coordinates as well (a pick animation's hover passes window
// pixels). Repeats of a held touch carry no coordinates. A press or hover on a surface
// without texture coordinates is not taken.
//
// Threads: installed on the loading thread; the callbacks run on the main thread.

#include "keelson/scene/model/pick_animation.hpp"

#include <osgUtil/LineSegmentIntersector>

/// The texture coordinates (unit 0) of a hit, interpolated between the corners of the
/// triangle or quad it met. When they cannot be had (not a geometry with 3-component
/// vertices, no corners, no 2-component texture coordinates) a warning is logged and the
/// result is kNoTextureCoords.
osg::Vec2d ksHitTextureCoords(const osgUtil::LineSegmentIntersector::Intersection& hit);
inline const osg::Vec2d kNoTextureCoords(-9999, -9999);

class KSTouchAnimation : public KSPickAnimation
{
public:
    explicit KSTouchAnimation(KSModelLoadContext& context);

    osg::Group* createMainGroup(osg::Group* parent) override;
    void setupCallbacks(KSSceneUserData* data, osg::Group* mainGroup) override;
};

class TouchPickCallback : public KSPickCallback
{
public:
    TouchPickCallback(const KSPropertyNode* action, KSPropertyNode* modelRoot);

    void addHoverBindings(const KSPropertyNode* hover, KSPropertyNode* modelRoot);

    bool buttonPressed(int touchId, const osgGA::GUIEventAdapter& event, const Info& info) override;
    void update(double dt, int keyModState) override;
    void buttonReleased(int keyModState, const osgGA::GUIEventAdapter& event, const Info* info) override;
    bool hover(const osg::Vec2d& windowPos, const Info& info) override;
    std::string getCursor() const override { return _cursorName; }
    bool needsUV() const override { return true; }

private:
    KSBindingList _touchActions;
    KSBindingList _releaseActions;
    KSBindingList _hover;
    std::set<int> _touchIds;
    bool _repeatable;
    double _repeatInterval;
    double _repeatTime = 0;
    std::string _cursorName;
};
