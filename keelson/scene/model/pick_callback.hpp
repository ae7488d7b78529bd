#pragma once
// What a clickable part of the scene does with the pointer: the scene user data of a node
// holds its pick callbacks, and the mouse input offers presses, drags, releases and hovers
// to the callbacks of the nodes under the pointer.
//
// Threads: main thread only.

#include "keelson/math/vec3.hpp"
#include "keelson/threads/referenced.hpp"

#include <osg/Vec2d>

#include <string>

namespace osgGA {
class GUIEventAdapter;
}

class KSPickCallback : public KSReferenced
{
public:
    /// One hit of the pick.
    struct Info {
        KSVec3<double> wgs84;  // hit point, earth-centred, metres
        KSVec3<double> local;  // hit point in the picked node's frame, metres
        osg::Vec2d uv;     // texture coordinates, only for callbacks that need them
    };

    explicit KSPickCallback(int priority = 0) : _priority(priority) {}
    virtual ~KSPickCallback() = default;

    /// Whether this callback takes the press (and the button's later events).
    virtual bool buttonPressed(int button, const osgGA::GUIEventAdapter& event, const Info& info) { return false; }
    virtual void update(double dt, int keyModState) {}
    virtual void buttonReleased(int keyModState, const osgGA::GUIEventAdapter& event, const Info* info) {}
    virtual void mouseMoved(const osgGA::GUIEventAdapter& event, const Info* info) {}
    virtual void mouseLeave(const osg::Vec2d& windowPos) {}
    virtual bool hover(const osg::Vec2d& windowPos, const Info& info) { return false; }
    virtual int getPriority() const { return _priority; }
    virtual std::string getCursor() const { return {}; }
    virtual bool needsUV() const { return false; }

private:
    int _priority;
};
