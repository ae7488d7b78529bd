#include "keelson/platform/virtual_display.hpp"

#include "keelson/platform/environment.hpp"
#include "keelson/platform/environment_edit.hpp"

#include <cctype>

namespace keelson::platform {

std::unique_ptr<VirtualDisplay> VirtualDisplay::start(const std::string& screen)
{
    auto server = ChildProcess::start({"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp",
                                       "-noreset"},
                                      true);
    if (!server)
        return nullptr;
    std::string line;
    if (!server->readLine(line) || line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) {
        server->terminate();
        server->wait();
        return nullptr;
    }
    std::string name = ":" + line;
    std::optional<std::string> previous = getEnv("DISPLAY");
    setEnv("DISPLAY", name);
    return std::unique_ptr<VirtualDisplay>(new VirtualDisplay(std::move(server), name, std::move(previous)));
}

VirtualDisplay::VirtualDisplay(std::unique_ptr<ChildProcess> server, std::string name,
                               std::optional<std::string> previous)
    : _server(std::move(server)), _name(std::move(name)), _previous(std::move(previous))
{
}

VirtualDisplay::~VirtualDisplay()
{
    if (_previous)
        setEnv("DISPLAY", *_previous);
    else
        unsetEnv("DISPLAY");
    _server->terminate();
    _server->wait();
}

} // namespace keelson::platform
