#pragma once
// The window-system shell of the simulator: the one scene-graph viewer of the process, its
// windows (through the camera group), the per-frame drawing, and the small services the
// rest of the simulator uses to act on the windows: cursor shape, pointer warp, keyboard
// modifiers, full screen, and the hooks through which the input devices install their key
// and mouse handlers. The scene-graph library's messages go to the log under class OSG.
//
// Call order (main initialisation): avOSOpenWindow, then the idle handler is registered,
// avOSCreateViewer, avOSInit; each frame of the frame loop calls avOSFrame with the idle
// handler; after the loop avOSCloseWindow. A full reset rebuilds the camera group and calls
// avOSInit again.
//
// Threads: main thread only; the viewer may cull and draw in threads of its own.

#include "src/Viewer/av_event_handler.hpp"

#include "keelson/timing/timestamp.hpp"

#include <osgViewer/Viewer>

#include <string>

class AVViewer;

void avOSOpenWindow(int argc, char** argv);
void avOSCreateViewer(bool stencil);
void avOSInit();
/// One frame: the idle handler (timed for the frame statistics), the per-frame update and
/// the viewer's frame (events, update, cull, draw). Single-threaded and with
/// /sim/rendering/deferred-swap set, the drawing ends with a flush and the frame is swapped
/// into its window before the next frame is drawn, after the next idle handler (a wait for
/// the frame rate's pace swaps it before waiting); otherwise it is swapped at once.
void avOSFrame(void (*idle)());
/// A frame drawn without running the simulation or reading the window's events (a tiled
/// screenshot's tiles): the renderer's per-frame update and the viewer's update and drawing,
/// the cameras where they are. False when there is no viewer or it is done.
bool avOSDrawFrame();
/// Ends the frame loop after the frame under way with the status.
void avOSExit(int status);
void avOSCloseWindow();
void avOSFullScreen();

void avSetMouseCursor(int code);
int avGetMouseCursor();
int avGetKeyModifiers();
void avWarpMouse(int x, int y);
void avRegisterKeyHandler(aerovane::AVKeyHandler handler);
void avRegisterMouseClickHandler(aerovane::AVMouseClickHandler handler);
void avRegisterMouseMotionHandler(aerovane::AVMouseMotionHandler handler);

/// The viewer (null before avOSCreateViewer and after avOSCloseWindow).
/// The clock the frame statistics time the idle handler with (null: the system's).
void avOSSetClock(KSTimeStamp (*clock)());
osgViewer::Viewer* avOSViewer();
/// The GUI event handler (made by avOSOpenWindow; kept across resets).
aerovane::AVEventHandler* avOSEventHandler();

// Tables of the window system, exposed for their tests.
/// The library cursor of a simulator cursor code.
int avCursorForCode(int code);
/// The threading model named by /sim/rendering/multithreading-mode (exact text).
osgViewer::ViewerBase::ThreadingModel avThreadingModelFromText(const std::string& text);
/// The library notify level of a /sim/rendering/osg-notify-level text (any case).
int avNotifyLevelFromText(const std::string& text);
/// The stereo-mode text of the display settings ("OFF" when stereo is off) and its setter.
std::string avGetStereoMode();
void avSetStereoMode(const std::string& mode);

/// Routes the library's messages to the log (class OSG); a message about a final reference
/// count ends the program, as such a count means a scene object was deleted while in use.
class NotifyLogger : public osg::NotifyHandler
{
public:
    void notify(osg::NotifySeverity severity, const char* message) override;
};
