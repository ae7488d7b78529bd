#pragma once
// A canvas shown on an object of a 3D model. The texture replacement puts a group above the
// object's geode that overrides one texture unit with the canvas texture and hands that
// group to an ObjectPlacement, which owns it from then on: the placement can make the object
// glow ("emission", 0 to 1) and send mouse actions on it into the canvas
// ("capture-events"), and its destructor puts the geode back where it was.
//
// Mouse actions arrive from the mouse picking through an ObjectPickCallback in the group's
// scene user data; the hit's texture coordinates become canvas pixels (v grows upward on
// the texture, y downward on the canvas). The callback never keeps the canvas alive.
//
// Threads: main thread (property notifications and the mouse picking).

#include "keelson/canvas/canvas.hpp"
#include "keelson/canvas/mouse_event.hpp"
#include "keelson/canvas/placement.hpp"
#include "keelson/scene/model/pick_callback.hpp"
#include "keelson/scene/model/scene_user_data.hpp"

#include <osg/Group>
#include <osg/Material>
#include <osg/ref_ptr>

namespace keelson::canvas {

class ObjectPickCallback : public KSPickCallback
{
public:
    explicit ObjectPickCallback(const CanvasWeakPtr& canvas);

    /// A press ("mousedown"), or a wheel step up or down ("wheel"); other scroll motions are
    /// not taken. The canvas's answer; false when it is gone.
    bool buttonPressed(int button, const osgGA::GUIEventAdapter& event, const Info& info) override;
    /// "mouseup" for a release, at (-1, -1) in texture coordinates without a hit.
    void buttonReleased(int keyModState, const osgGA::GUIEventAdapter& event, const Info* info) override;
    /// "drag" for motion with a button held.
    void mouseMoved(const osgGA::GUIEventAdapter& event, const Info* info) override;
    void mouseLeave(const osg::Vec2d& windowPos) override;
    bool hover(const osg::Vec2d& windowPos, const Info& info) override;
    bool needsUV() const override { return true; }

    /// The event's client position and delta from the hit's texture coordinates.
    void updatePosition(MouseEvent& event, const osg::Vec2d& uv);

private:
    void updatePosition(const Canvas& canvas, MouseEvent& event, const osg::Vec2d& uv);

    CanvasWeakPtr _canvas;
    osg::Vec2f _last_pos{0, 0};
    osg::Vec2f _last_delta{0, 0};
};

class ObjectPlacement : public Placement
{
public:
    ObjectPlacement(KSPropertyNode* node, osg::Group* group, const CanvasWeakPtr& canvas);
    ~ObjectPlacement() override;

    /// "emission" and "capture-events" directly below the placement node apply at once.
    bool childChanged(KSPropertyNode* child) override;

    void setEmission(float emission);
    void setCaptureEvents(bool enable);

    osg::Group* getGroup() const { return _group.get(); }
    osg::Material* getMaterial() const { return _material.get(); }
    ObjectPickCallback* getPickCallback() const { return _pick_cb.get(); }

private:
    osg::ref_ptr<osg::Group> _group;
    osg::ref_ptr<osg::Material> _material;
    CanvasWeakPtr _canvas;
    KSSharedPtr<ObjectPickCallback> _pick_cb;
    osg::ref_ptr<KSSceneUserData> _scene_user_data;
};

} // namespace keelson::canvas
