/*
 * Exchanges text with other X clients through one State per object, which holds the connection,
 * its window and the texts now owned. open() registers the connection with the process-wide I/O
 * error handling and gives Xlib a pointer to State::lost, which the later calls test after talking
 * to the server. No thread runs here, so other clients get their answers only while serve(), own()
 * or read() drains the event queue through State::handle(). own() and read() begin with serve(),
 * so queued notices of lost selections are taken in before the record of owned texts is used.
 */
#include "keelson/platform/x_clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <map>
#include <mutex>
#include <set>

namespace keelson::platform {

namespace {

constexpr const char* kLost = "X connection lost";

// Xlib ends the process when a connection breaks: its I/O error handler exits, then the
// connection's exit handler does. For our connections the process-wide handler returns
// (other connections keep the handler that was there) and the exit handler marks the
// connection as lost, so the call fails instead.
std::mutex ourDisplaysMutex;
// Guarded by ourDisplaysMutex, since ioError can run on whichever thread is using a connection.
std::set<Display*> ourDisplays;
XIOErrorHandler previousIOHandler = nullptr;

int ioError(Display* display)
{
    {
        // The lock covers the lookup only: the previous handler may end the process or take its
        // time, and must not do so with the mutex held.
        std::lock_guard<std::mutex> lock(ourDisplaysMutex);
        if (ourDisplays.count(display))
            return 0;
    }
    return previousIOHandler ? previousIOHandler(display) : 0;
}

void markLost(Display*, void* lost) { *static_cast<bool*>(lost) = true; }

// `lost` must stay valid until the connection is closed. It points into the heap-allocated State,
// whose address does not change when the unique_ptr holding it is moved.
void adopt(Display* display, bool* lost)
{
    static std::once_flag installed;
    std::call_once(installed, [] { previousIOHandler = XSetIOErrorHandler(ioError); });
    std::lock_guard<std::mutex> lock(ourDisplaysMutex);
    ourDisplays.insert(display);
    XSetIOErrorExitHandler(display, markLost, lost);
}

void release(Display* display)
{
    std::lock_guard<std::mutex> lock(ourDisplaysMutex);
    ourDisplays.erase(display);
}

} // namespace

// A key in `owned` is a selection atom and its value the text served for it; an entry goes when a
// SelectionClear arrives or read() finds another owner.
struct XClipboard::State {
    Display* display = nullptr;
    Window window = 0;
    Atom clipboard = 0, primary = 0, utf8 = 0, targets = 0, text = 0, incr = 0, property = 0;
    std::map<Atom, std::string> owned;
    bool lost = false;

    Atom selectionAtom(const std::string& name) const
    {
        if (name == "CLIPBOARD")
            return clipboard;
        if (name == "PRIMARY")
            return primary;
        // Zero is no valid atom: own() and read() report it as an unknown selection, and owns()
        // finds no entry under it.
        return 0;
    }

    // Each request gets a SelectionNotify, refused or not, so the requestor is not left waiting.
    // The property stays None, which means refusal, unless one of the branches below has written
    // the data.
    void answer(const XSelectionRequestEvent& request)
    {
        XSelectionEvent notify{};
        notify.type = SelectionNotify;
        notify.display = request.display;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.time = request.time;
        notify.property = None;
        // Clients of old conventions name no property: the target then serves as one.
        const Atom property = request.property != None ? request.property : request.target;
        const auto it = owned.find(request.selection);
        // Texts beyond one request would need the incremental protocol; they are refused.
        const size_t maxBytes = size_t(XMaxRequestSize(display)) * 4 - 256;
        // The request size counts units of four bytes: a maximum of 65535 allows texts up to 65535
        // * 4 - 256 = 261884 bytes, the 256 leaving room for the request's own fields.
        if (it != owned.end()) {
            if (request.target == targets) {
                const Atom list[] = {targets, utf8, XA_STRING, text};
                // Xlib takes format 32 data as an array of long, which is how Atom is stored, so
                // the list is passed as it is; the 4 counts atoms, not bytes.
                XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(list), 4);
                notify.property = property;
            } else if ((request.target == utf8 || request.target == XA_STRING || request.target == text) &&
                       it->second.size() <= maxBytes) {
                // TEXT lets the owner choose the encoding, so the property's type then names
                // UTF8_STRING instead of repeating the target.
                XChangeProperty(display, request.requestor, property, request.target == text ? utf8 : request.target,
                                8, PropModeReplace, reinterpret_cast<const unsigned char*>(it->second.data()),
                                int(it->second.size()));
                notify.property = property;
            }
        }
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
    }

    // One event taken from the queue: requests are answered, lost selections forgotten.
    void handle(const XEvent& event)
    {
        if (event.type == SelectionRequest)
            answer(event.xselectionrequest);
        else if (event.type == SelectionClear)
            owned.erase(event.xselectionclear.selection);
    }
};

XClipboard::XClipboard(std::unique_ptr<State> state) : _s(std::move(state)) {}

XClipboard::~XClipboard()
{
    if (!_s->display)
        return;
    if (!_s->lost)
        XDestroyWindow(_s->display, _s->window);
    // Closing still talks to the server and can meet an I/O error, so the connection is released
    // from ourDisplays only afterwards.
    XCloseDisplay(_s->display);  // on a lost connection this only frees its memory
    release(_s->display);
}

std::unique_ptr<XClipboard> XClipboard::open(const char* name)
{
    Display* display = XOpenDisplay(name);
    if (!display)
        return nullptr;
    auto s = std::make_unique<State>();
    s->display = display;
    // Comes before the first request, so that a break during the setup below marks the State as
    // lost instead of ending the process. open() then still returns an object, whose calls fail.
    adopt(display, &s->lost);
    s->window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    s->clipboard = XInternAtom(display, "CLIPBOARD", False);
    s->primary = XA_PRIMARY;
    s->utf8 = XInternAtom(display, "UTF8_STRING", False);
    s->targets = XInternAtom(display, "TARGETS", False);
    s->text = XInternAtom(display, "TEXT", False);
    s->incr = XInternAtom(display, "INCR", False);
    s->property = XInternAtom(display, "KEELSON_SELECTION", False);
    XFlush(display);
    return std::unique_ptr<XClipboard>(new XClipboard(std::move(s)));
}

bool XClipboard::owns(const std::string& selection) const { return _s->owned.count(_s->selectionAtom(selection)) != 0; }

bool XClipboard::serve(std::string& error)
{
    if (_s->lost) {
        error = kLost;
        return false;
    }
    // XPending also sends buffered output and reads what has arrived, without blocking. `lost` is
    // tested each time round because handling an event can itself discover the break.
    while (!_s->lost && XPending(_s->display)) {
        XEvent event;
        XNextEvent(_s->display, &event);
        _s->handle(event);
    }
    // Answers to the last events may still sit in the output buffer. The flush can be what finds
    // the connection broken, hence the second test of `lost`.
    if (!_s->lost)
        XFlush(_s->display);
    if (_s->lost) {
        error = kLost;
        return false;
    }
    return true;
}

bool XClipboard::own(const std::string& selection, const std::string& text, std::string& error)
{
    const Atom atom = _s->selectionAtom(selection);
    if (!atom) {
        error = "unknown selection " + selection;
        return false;
    }
    // A SelectionClear left from an earlier ownership is used up here; handled after the new text
    // is stored, it would erase that text.
    if (!serve(error))
        return false;
    XSetSelectionOwner(_s->display, atom, _s->window, CurrentTime);
    // Setting the owner brings no reply, so asking for the owner is what confirms it, and the
    // round trip also shows a broken connection.
    const Window owner = XGetSelectionOwner(_s->display, atom);
    if (_s->lost) {
        error = kLost;
        return false;
    }
    if (owner != _s->window) {
        error = "the server did not give the selection";
        return false;
    }
    _s->owned[atom] = text;
    return true;
}

std::optional<std::string> XClipboard::read(const std::string& selection, std::string& error,
                                            std::chrono::milliseconds deadline)
{
    const Atom atom = _s->selectionAtom(selection);
    if (!atom) {
        error = "unknown selection " + selection;
        return std::nullopt;
    }
    if (!serve(error))
        return std::nullopt;
    // The server's answer, not our record: another client may have taken the selection
    // with its notice to us still on the way.
    const Window owner = XGetSelectionOwner(_s->display, atom);
    if (_s->lost) {
        error = kLost;
        return std::nullopt;
    }
    const auto mine = _s->owned.find(atom);
    if (owner == _s->window && mine != _s->owned.end())
        return mine->second;
    // Another client owns the selection now, or nobody does: dropping the text keeps owns() from
    // reporting it until the SelectionClear is handled.
    if (mine != _s->owned.end())
        _s->owned.erase(mine);
    if (owner == None)
        return std::string();

    // Clears what an earlier conversion may have left in the property, so old data is not taken
    // for this answer.
    XDeleteProperty(_s->display, _s->window, _s->property);
    XConvertSelection(_s->display, atom, _s->utf8, _s->property, _s->window, CurrentTime);
    XFlush(_s->display);
    // A fixed end time, so requests served while waiting do not extend the wait.
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        while (!_s->lost && XPending(_s->display)) {
            XEvent event;
            XNextEvent(_s->display, &event);
            if (event.type != SelectionNotify || event.xselection.selection != atom) {
                _s->handle(event);
                continue;
            }
            if (event.xselection.property == None)
                return std::string();  // the owner has no text
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            // The length is in units of four bytes, so 0x1fffffff asks for up to 2147483644 bytes,
            // the whole value in one read. True deletes the property once it has been read to its
            // end.
            if (XGetWindowProperty(_s->display, _s->window, _s->property, 0, 0x1fffffff, True, AnyPropertyType,
                                   &type, &format, &count, &after, &data) != Success) {
                error = "the owner's answer could not be read";
                return std::nullopt;
            }
            std::string out;
            // With format 8 the count is in bytes; data of another format gives an empty text.
            if (data && format == 8)
                out.assign(reinterpret_cast<const char*>(data), count);
            // Freed before the type is looked at, so the INCR return below does not leak it.
            if (data)
                XFree(data);
            if (type == _s->incr) {
                error = "the owner sends the text in parts, which is not supported";
                return std::nullopt;
            }
            return out;
        }
        if (_s->lost) {
            error = kLost;
            return std::nullopt;
        }
        // The cast drops fractions: with 0.4 ms left the count is 0 and the wait is over. With a
        // deadline of 2000 ms and 300 ms gone, poll waits at most 1700 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error = "the owner did not answer";
            return std::nullopt;
        }
        pollfd fd{ConnectionNumber(_s->display), POLLIN, 0};
        // Sleeps only after XPending has found the queue empty and sent the buffered answers. The
        // result is not needed: after data, a timeout or a signal, the loop looks at the queue,
        // `lost` and the time again.
        poll(&fd, 1, int(left.count()));
    }
}

} // namespace keelson::platform
