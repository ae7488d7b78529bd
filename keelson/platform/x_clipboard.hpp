#pragma once
// Text on the X server's selections (CLIPBOARD, PRIMARY) over a connection of its own with
// one unmapped window. Setting a text takes ownership of the selection; the text is then
// handed to the clients that ask for it (as UTF8_STRING, STRING or TEXT, and the TARGETS
// list) whenever serve() runs, until another client takes the selection over. Reading asks
// the owner to convert the selection and waits for its answer up to a deadline, serving
// requests meanwhile; our own selection is answered without the round trip.
//
// A connection the server closed is not fatal to the process: the calls fail from then on
// with "X connection lost".
//
// Threads: one thread uses an object at a time.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace keelson::platform {

class XClipboard
{
public:
    /// Null when the display (DISPLAY when null) does not open.
    static std::unique_ptr<XClipboard> open(const char* display = nullptr);
    ~XClipboard();
    XClipboard(const XClipboard&) = delete;
    XClipboard& operator=(const XClipboard&) = delete;

    /// Owns `selection` ("CLIPBOARD", "PRIMARY") with `text`; false with `error` set when
    /// the server refused or the connection is gone.
    bool own(const std::string& selection, const std::string& text, std::string& error);
    /// The selection's text: "" when nobody owns it or the owner has no text; nullopt with
    /// `error` set when the owner did not answer in time or the connection is gone.
    std::optional<std::string> read(const std::string& selection, std::string& error,
                                    std::chrono::milliseconds deadline = std::chrono::milliseconds(2000));
    /// Answers the requests that have arrived, without waiting; false when the connection is gone.
    bool serve(std::string& error);
    /// True while this connection owns `selection`.
    bool owns(const std::string& selection) const;

private:
    struct State;
    explicit XClipboard(std::unique_ptr<State> state);
    std::unique_ptr<State> _s;
};

} // namespace keelson::platform
