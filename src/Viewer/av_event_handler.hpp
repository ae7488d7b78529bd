#pragma once
// The GUI event handler: the one place where window-system events reach the simulator. The
// viewer calls it for every event of every window and once per frame. It turns key events
// into the simulator's key codes and modifier bits, pointer events into GUI coordinates
// (ints, origin at the top left of the GUI camera's viewport, -1, -1 outside it) and button
// numbers, hands them to the handlers the start-up and the input devices registered, reacts
// to resizes and to the user closing the window, and steps the frame-statistics display from
// /sim/rendering/on-screen-statistics and /sim/rendering/print-statistics.
//
// Key codes: characters arrive as their codes; special keys take the codes below 128 or the
// numbering 256 and up (F1..F12 257..268, arrows and navigation 356..364); keypad keys
// follow Num Lock. A key released after its modifier was let go still reports the code of
// its press (shift+a pressed gives 65, its release 65 with bit 1, not 97).
//
// Modifier bits: 1 released, 2 shift, 4 control, 8 alt, 16 meta, 32 super, 64 hyper.
//
// Threads: main thread, inside the viewer's event traversal.

#include "keelson/props/props.hpp"

#include <osgGA/GUIEventHandler>
#include <osgViewer/ViewerEventHandlers>

#include <functional>

namespace aerovane {

using AVIdleHandler = void (*)();
using AVKeyHandler = void (*)(int key, int modifiers, int x, int y);
using AVMouseClickHandler = void (*)(int button, int released, int x, int y, bool inside,
                                     const osgGA::GUIEventAdapter* event);
using AVMouseMotionHandler = void (*)(int x, int y, const osgGA::GUIEventAdapter* event);

/// The library's statistics display with the simulator's font.
class AVStatsHandler : public osgViewer::StatsHandler
{
public:
    AVStatsHandler();
};

class AVEventHandler : public osgGA::GUIEventHandler
{
public:
    enum Modifiers {
        KEYMOD_NONE = 0,
        KEYMOD_RELEASED = 1,
        KEYMOD_SHIFT = 2,
        KEYMOD_CTRL = 4,
        KEYMOD_ALT = 8,
        KEYMOD_META = 16,
        KEYMOD_SUPER = 32,
        KEYMOD_HYPER = 64,
    };
    /// The number of states of the statistics display, 0 being off.
    static constexpr int kStatsStates = 5;

    AVEventHandler();
    const char* className() const override { return "AVEventHandler"; }

    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override;
    using osgGA::GUIEventHandler::handle;

    /// The key code and modifier bits of a key event (bit 1 on release).
    void handleKey(const osgGA::GUIEventAdapter& ea, int& key, int& modifiers);
    static int translateKey(const osgGA::GUIEventAdapter& ea);
    static int modifierBits(int osgModKeyMask);

    AVIdleHandler getIdleHandler() const { return _idleHandler; }
    void setIdleHandler(AVIdleHandler h) { _idleHandler = h; }
    AVKeyHandler getKeyHandler() const { return _keyHandler; }
    void setKeyHandler(AVKeyHandler h) { _keyHandler = h; }
    void setMouseClickHandler(AVMouseClickHandler h) { _mouseClickHandler = h; }
    void setMouseMotionHandler(AVMouseMotionHandler h) { _mouseMotionHandler = h; }

    int getCurrentModifiers() const { return _currentModifiers; }
    void setResizable(bool on) { _resizable = on; }
    bool getResizable() const { return _resizable; }
    void setMouseWarped() { _mouseWarped = true; }
    void setChangeStatsCameraRenderOrder(bool on) { _changeStatsCameraRenderOrder = on; }
    int getStatsType() const { return _statsType; }
    AVStatsHandler* getStatsHandler() { return _statsHandler.get(); }

    /// What a resize does to the renderer (width, height) when resizable.
    void setRendererResize(std::function<void(int, int)> resize) { _rendererResize = std::move(resize); }

    /// Fetches the statistics nodes again and resets the statistics display.
    void reset();
    /// Drops the statistics nodes (before the property tree is replaced).
    void clear();

    /// One step of the statistics display towards the requested state, and a printout
    /// when asked for.
    void handleStats(osgGA::GUIActionAdapter& aa);

private:
    AVIdleHandler _idleHandler = nullptr;
    AVKeyHandler _keyHandler = nullptr;
    AVMouseClickHandler _mouseClickHandler = nullptr;
    AVMouseMotionHandler _mouseMotionHandler = nullptr;
    osg::ref_ptr<AVStatsHandler> _statsHandler;
    osg::ref_ptr<osgGA::GUIEventAdapter> _statsEvent;
    int _statsType = 0;
    int _currentModifiers = 0;
    bool _resizable = true;
    bool _mouseWarped = false;
    int _release[128];
    bool _changeStatsCameraRenderOrder = false;
    KSPropertyNode_ptr _display;
    KSPropertyNode_ptr _print;
    std::function<void(int, int)> _rendererResize;
};

/// The pointer in GUI coordinates; false (and -1, -1) when the event has no window or there
/// is no GUI camera, or the pointer is outside the GUI viewport.
bool eventToViewport(const osgGA::GUIEventAdapter& ea, int& x, int& y);
/// The pointer in window pixels, origin at the bottom left; false when the event has no
/// window.
bool eventToWindowCoords(const osgGA::GUIEventAdapter& ea, double& x, double& y);

} // namespace aerovane
