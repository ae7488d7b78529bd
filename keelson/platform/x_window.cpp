#include "keelson/platform/x_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace keelson::platform {

namespace {

// The error handler is the process's: it keeps out the errors about the window a query
// asks after and every error of the destroyers' own connections, and hands the rest on to
// the handler that was there before (the scene-graph library's, which logs them). It runs
// inside Xlib calls of any thread, so it reads atomics only.
std::atomic<Display*> trapConnection{nullptr};
std::atomic<XID> trapWindow{0};
std::atomic<unsigned long> trapFirstSerial{0};
std::array<std::atomic<Display*>, 8> quietConnections{};
XErrorHandler previousHandler = nullptr;
std::once_flag handlerInstalled;
// One query at a time has its errors kept out.
std::mutex trapMutex;

int onXError(Display* display, XErrorEvent* error)
{
    if (display == trapConnection.load() && error->resourceid == trapWindow.load()
        && error->serial >= trapFirstSerial.load())
        return 0;
    for (const auto& quiet : quietConnections)
        if (display == quiet.load())
            return 0;
    return previousHandler ? previousHandler(display, error) : 0;
}

void installHandler()
{
    std::call_once(handlerInstalled, [] { previousHandler = XSetErrorHandler(onXError); });
}

void setQuiet(Display* display, bool quiet)
{
    for (auto& slot : quietConnections) {
        Display* expected = quiet ? nullptr : display;
        if (slot.compare_exchange_strong(expected, quiet ? display : nullptr))
            return;
    }
}

// One query about a window on a connection, with the errors it causes about that window
// kept out (the window may be gone): one such query at a time, for as long as this lives.
class TrappedQuery {
public:
    TrappedQuery(Display* connection, Window window) : _lock(handlerInstalledMutex())
    {
        trapWindow = window;
        trapFirstSerial = NextRequest(connection);
        trapConnection = connection;
    }
    ~TrappedQuery() { trapConnection = nullptr; }
    TrappedQuery(const TrappedQuery&) = delete;
    TrappedQuery& operator=(const TrappedQuery&) = delete;

private:
    static std::mutex& handlerInstalledMutex()
    {
        installHandler();
        return trapMutex;
    }
    std::lock_guard<std::mutex> _lock;
};

// Whether the server answers a question about the window: it does while the window is there.
bool windowAnswers(Display* connection, Window window)
{
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    return XGetGeometry(connection, window, &root, &x, &y, &width, &height, &border, &depth) != 0;
}

bool hasName(Display* display, Window window, const std::string& name)
{
    char* text = nullptr;
    const bool same = XFetchName(display, window, &text) != 0 && text && name == text;
    if (text)
        XFree(text);
    return same;
}

} // namespace

bool xDisplayReachable()
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return false;
    Display* display = XOpenDisplay(name);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
}

bool xAltOrShiftHeld()
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return false;
    Display* display = XOpenDisplay(name);
    if (!display)
        return false;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    bool held = false;
    for (const KeySym symbol : {XK_Shift_L, XK_Shift_R, XK_Alt_L, XK_Alt_R}) {
        const KeyCode code = XKeysymToKeycode(display, symbol);
        if (code != 0 && (keys[code / 8] & (1 << (code % 8))))
            held = true;
    }
    XCloseDisplay(display);
    return held;
}

bool xWindowExists(XConnection connection, XWindowId window)
{
    if (!connection || !window)
        return false;
    const TrappedQuery trap(connection, window);
    return windowAnswers(connection, window);
}

bool xWatchWindow(XConnection connection, XWindowId window)
{
    if (!connection || !window)
        return false;
    const TrappedQuery trap(connection, window);
    // The selection adds to this connection's own mask for the window (the window may have
    // been made on it with one). The look comes after the selection: a window found there by
    // it was there when the selection took effect, so its destruction is sent to us.
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(connection, window, &attributes) == 0)
        return false;
    XSelectInput(connection, window, attributes.your_event_mask | StructureNotifyMask);
    return windowAnswers(connection, window);
}

bool xWatchedWindowDestroyed(XConnection connection, XWindowId window)
{
    if (!connection || !window)
        return true;
    // The queue and what has arrived on the connection, read without blocking; the check
    // sends no request.
    bool destroyed = false;
    XEvent event;
    while (XCheckWindowEvent(connection, window, StructureNotifyMask, &event))
        destroyed = destroyed || event.type == DestroyNotify;
    return destroyed;
}

XServerGrab::XServerGrab(XConnection connection) : _connection(connection)
{
    if (_connection)
        XGrabServer(_connection);
}

XServerGrab::~XServerGrab()
{
    if (_connection) {
        XUngrabServer(_connection);
        XFlush(_connection);
    }
}

struct XWindowDestroyer::Watch {
    Display* display = nullptr;
    int wake[2] = {-1, -1};
    std::string name;
    std::thread thread;

    ~Watch()
    {
        if (thread.joinable()) {
            const char stop = 1;
            (void)!::write(wake[1], &stop, 1);
            thread.join();
        }
        for (const int fd : wake)
            if (fd >= 0)
                ::close(fd);
        if (display) {
            XCloseDisplay(display);
            setQuiet(display, false);
        }
    }

    /// The window this event shows to have taken the name, 0 for any other event.
    Window named(XEvent& event)
    {
        if (event.type == CreateNotify && event.xcreatewindow.parent == DefaultRootWindow(display)) {
            // The name may come before the selection is in place: look once now as well.
            XSelectInput(display, event.xcreatewindow.window, PropertyChangeMask);
            return hasName(display, event.xcreatewindow.window, name) ? event.xcreatewindow.window : 0;
        }
        if (event.type == PropertyNotify && event.xproperty.atom == XA_WM_NAME
            && hasName(display, event.xproperty.window, name))
            return event.xproperty.window;
        return 0;
    }

    void run(std::atomic<XWindowId>& destroyed)
    {
        for (;;) {
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (const Window window = named(event)) {
                    XDestroyWindow(display, window);
                    XSync(display, False);
                    destroyed = window;
                    return;
                }
            }
            pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || fds[1].revents || (fds[0].revents & (POLLERR | POLLHUP)))
                return;
        }
    }
};

XWindowDestroyer::XWindowDestroyer(std::unique_ptr<Watch> watch) : _watch(std::move(watch)) {}

XWindowDestroyer::~XWindowDestroyer() = default;

std::unique_ptr<XWindowDestroyer> XWindowDestroyer::start(const std::string& name)
{
    installHandler();
    auto watch = std::make_unique<Watch>();
    watch->name = name;
    watch->display = XOpenDisplay(nullptr);
    if (!watch->display || ::pipe(watch->wake) != 0)
        return nullptr;
    // Its requests meet windows that are gone (that is its purpose): nothing to report.
    setQuiet(watch->display, true);
    XSelectInput(watch->display, DefaultRootWindow(watch->display), SubstructureNotifyMask);
    XSync(watch->display, False);
    std::unique_ptr<XWindowDestroyer> destroyer(new XWindowDestroyer(std::move(watch)));
    Watch* w = destroyer->_watch.get();
    w->thread = std::thread([w, &destroyed = destroyer->_destroyed] { w->run(destroyed); });
    return destroyer;
}

} // namespace keelson::platform
