#pragma once
// The few X window-system requests the simulator makes itself, beside the scene-graph
// library's own windows: asking the server whether a window still exists, holding the
// server while a window is checked and bound for drawing, and (for tests) another client
// that destroys a window the way a foreign program may.
//
// Any other client may destroy one of our windows at any moment. The answers here are the
// server's, read with a round trip, or for a watched window the destroy event the server
// sends of its own accord (a frame's look without a round trip), and an error the server sends about the window asked
// after is kept out of the process's X error handler (which logs every other error as
// before). While an XServerGrab is held no other client's request is carried out, so a
// window found present stays present until the grab ends.
//
// Threads: a connection is used by one thread at a time; the error handling is shared by all
// threads and connections of the process.

#include <atomic>
#include <memory>
#include <string>

struct _XDisplay;

namespace keelson::platform {

/// An Xlib connection (Display*).
using XConnection = _XDisplay*;
/// An X window or drawable id.
using XWindowId = unsigned long;

/// True when the X server named by DISPLAY accepts a connection (opened and closed again);
/// false when DISPLAY is unset or empty or the server does not answer.
bool xDisplayReachable();

/// True when an Alt or a Shift key is held down on the keyboard of the X server named by
/// DISPLAY at this moment; false without a server.
bool xAltOrShiftHeld();

/// True when `window` exists on the server of `connection` (one round trip); false for a
/// window another client destroyed, or a null connection or window.
bool xWindowExists(XConnection connection, XWindowId window);

/// Starts a watch on `window` for its destruction: its structure events are selected on
/// `connection` (beside whatever that connection selected already), and then the server is
/// asked whether the window is there (the round trips of a watch's start, once). False when
/// the window is gone already (or a null connection or window); after a true, the server
/// tells this connection of the window's destruction unasked.
bool xWatchWindow(XConnection connection, XWindowId window);

/// True when the destroy event of a window watched on `connection` is among the events this
/// call reads (the event is taken, so a later call is false: the caller keeps the answer).
/// Reads only what the server has sent already, without a request or a wait, and takes the
/// window's other structure events out of the connection's queue as it goes (so that moves
/// and resizes do not pile up there). True for a null connection or window.
bool xWatchedWindowDestroyed(XConnection connection, XWindowId window);

/// Holds the server for `connection` alone while alive (every other client waits).
class XServerGrab
{
public:
    explicit XServerGrab(XConnection connection);
    ~XServerGrab();
    XServerGrab(const XServerGrab&) = delete;
    XServerGrab& operator=(const XServerGrab&) = delete;

private:
    XConnection _connection;
};

/// A client of its own that destroys the first top-level window to be named `name` on the
/// display of DISPLAY, as soon as it has that name (before it is ever mapped or drawn).
class XWindowDestroyer
{
public:
    /// Null when the display cannot be opened. The watch is in place when this returns: a
    /// window created afterwards is seen.
    static std::unique_ptr<XWindowDestroyer> start(const std::string& name);
    ~XWindowDestroyer();
    XWindowDestroyer(const XWindowDestroyer&) = delete;
    XWindowDestroyer& operator=(const XWindowDestroyer&) = delete;

    /// The window destroyed, 0 while none.
    XWindowId destroyed() const { return _destroyed.load(); }

    struct Watch;

private:
    explicit XWindowDestroyer(std::unique_ptr<Watch> watch);
    // Declared first: the watch's thread writes it until the watch has ended.
    std::atomic<XWindowId> _destroyed{0};
    std::unique_ptr<Watch> _watch;
};

} // namespace keelson::platform
