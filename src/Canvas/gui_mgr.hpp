#pragma once
// The subsystem "CanvasGUI": canvases on the screen as windows. Its desktop is a canvas
// group on "/sim/gui/canvas" whose scene node hangs under the GUI camera, so that what is
// below it is drawn over the 3D view in window pixels (origin top left, y down). Every
// "window" child of that node is a canvas window; a canvas picks the window that shows it
// with a placement of type "window" naming the window's "id".
//
// Input: the event handler sits first among the viewer's handlers and hands every event to
// the desktop, which routes it to the window under the pointer (or the one that grabbed the
// pointer, or the one with the keyboard focus), drags and resizes windows by their borders
// with the matching cursor, and returns false for what no window wants, so that the rest of
// the simulator sees it. It reacts only while the mouse mode is one that passes clicks
// through, and only while it has a window.
//
// Without a GUI camera (headless) the desktop takes its size from /sim/startup/xsize and
// ysize and works without drawing.
//
// Threads: main thread (subsystem calls, property listeners, the viewer's event traversal).

#include "keelson/canvas/elements/group.hpp"
#include "keelson/canvas/mouse_event.hpp"
#include "keelson/canvas/placement.hpp"
#include "keelson/canvas/window.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/structure/subsystem.hpp"

#include <osgGA/GUIEventHandler>

#include <cstdint>
#include <memory>

class DesktopGroup;
using DesktopPtr = KSSharedPtr<DesktopGroup>;
using DesktopWeakPtr = KSWeakPtr<DesktopGroup>;
using keelson::canvas::WindowPtr;
using keelson::canvas::WindowWeakPtr;

class GUIEventHandler : public osgGA::GUIEventHandler
{
public:
    explicit GUIEventHandler(const DesktopWeakPtr& desktop) : _desktop(desktop) {}

    using osgGA::GUIEventHandler::handle;
    /// False for an event already handled or once the desktop is gone; else the desktop's answer.
    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa, osg::Object* object,
                osg::NodeVisitor* visitor) override;

private:
    DesktopWeakPtr _desktop;
};

class DesktopGroup : public keelson::canvas::Group
{
public:
    DesktopGroup();
    ~DesktopGroup() override;

    /// "window" makes a canvas window; other names the ordinary element types.
    keelson::canvas::ChildFactory getChildFactory(const std::string& type) const override;

    using keelson::canvas::Group::handleEvent;
    /// One event of the viewer: true when the desktop took it.
    bool handleEvent(const osgGA::GUIEventAdapter& ea);
    /// The main window's new size (x and y are not used).
    void handleResize(int x, int y, int width, int height);
    void handleMouseMode(KSPropertyNode* node);

    /// False while another window is being resized or any window holds the grab.
    bool grabPointer(const WindowPtr& window);
    void ungrabPointer(const WindowPtr& window);
    /// The window holding the pointer grab; a hidden one loses it here.
    WindowPtr pointerGrabHolder();
    /// An empty handle clears the focus.
    void setFocusWindow(const WindowPtr& window) { _focus_window = window; }

    /// The pointer in desktop pixels (origin top left).
    osg::Vec2f getMousePosition(const osgGA::GUIEventAdapter& ea) const;
    /// The top-most visible window taking events whose region (grown by 12 for a resizable
    /// one) holds the point; null when none.
    WindowPtr getWindowAt(const osg::Vec2f& pos) const;
    bool canHandleInput() const;

    int width() const;
    int height() const;

protected:
    bool handleMouse(const osgGA::GUIEventAdapter& ea);
    bool handleKeyboard(const osgGA::GUIEventAdapter& ea);
    bool handleDrag(const keelson::canvas::MouseEventPtr& event);
    void endDrag(const WindowPtr& window, const keelson::canvas::EventPtr& event);
    bool propagateEvent(const keelson::canvas::EventPtr& event, const WindowPtr& window);
    bool propagateRootEvent(const keelson::canvas::EventPtr& event);

private:
    std::unique_ptr<KSPropertyChangeCallback<DesktopGroup>> _cb_mouse_mode;
    bool _handle_events = true;
    KSPropertyNode_ptr _width, _height;
    WindowWeakPtr _last_push, _drag_window, _mouse_over_window, _resize_window, _focus_window, _pointer_grab_window;
    uint8_t _resize = keelson::canvas::Window::RESIZE_NONE;
    int _last_cursor = 0;
    bool _drag_finished = false;
    osg::Vec2f _resize_start{0, 0};
    osg::Vec2f _last_mouse_pos{0, 0};
    double _last_scroll_time = 0;
    int _last_key_down = -1;
    // Holds the scene node where there is no GUI camera to hang it under.
    osg::ref_ptr<osg::Group> _detached;
};

/// Shows a canvas in a desktop window; gives the window up again when it goes, unless the
/// window shows another canvas by then.
class WindowPlacement : public keelson::canvas::Placement
{
public:
    WindowPlacement(KSPropertyNode* node, const WindowPtr& window, const keelson::canvas::CanvasPtr& canvas);
    ~WindowPlacement() override;

private:
    WindowWeakPtr _window;
    keelson::canvas::CanvasWeakPtr _canvas;
};

class GUIMgr : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "CanvasGUI"; }

    GUIMgr();
    ~GUIMgr() override;

    void init() override;
    void shutdown() override;
    void update(double dt) override;

    DesktopPtr getDesktop() const { return _desktop; }
    /// A new window at the desktop's first free index; with an empty id its "id" becomes
    /// its index. Null when none could be made (before init).
    WindowPtr createWindow(const std::string& id = "");
    bool grabPointer(const WindowPtr& window);
    void ungrabPointer(const WindowPtr& window);
    void setInputFocus(const WindowPtr& window);

    /// The "window" placement factory: the desktop window whose "id" the node's "id" names.
    keelson::canvas::Placements addWindowPlacement(KSPropertyNode* placement, const keelson::canvas::CanvasPtr& canvas);

    GUIEventHandler* eventHandler() const { return _event_handler.get(); }

private:
    DesktopPtr _desktop;
    osg::ref_ptr<GUIEventHandler> _event_handler;
};
