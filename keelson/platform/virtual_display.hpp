#pragma once
// A private X display for programs and tests that draw offscreen where no display is set up
// (CI): starts Xvfb on a free display number (Xvfb picks it and reports it through
// -displayfd), points DISPLAY at it and ends the server when destroyed. The server also ends
// when the thread that started it ends (a process killed or aborted before it could destroy
// the display leaves no server behind), and it writes nothing to our standard error.
//
// Threads: create and destroy on one thread, which lives as long as the display is used,
// before other threads read DISPLAY.

#include "keelson/platform/child_process.hpp"

#include <memory>
#include <optional>
#include <string>

namespace keelson::platform {

class VirtualDisplay
{
public:
    /// Null when Xvfb could not be started or reported no display.
    static std::unique_ptr<VirtualDisplay> start(const std::string& screen = "1280x1024x24");
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    /// The display name, such as ":5".
    const std::string& name() const { return _name; }

private:
    VirtualDisplay(std::unique_ptr<ChildProcess> server, std::string name, std::optional<std::string> previous);
    std::unique_ptr<ChildProcess> _server;
    std::string _name;
    std::optional<std::string> _previous;
};

} // namespace keelson::platform
