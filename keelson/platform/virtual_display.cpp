#include "keelson/platform/virtual_display.hpp"

#include "keelson/platform/environment.hpp"
#include "keelson/platform/environment_edit.hpp"

#include <cctype>

#if defined(__SANITIZE_ADDRESS__)
#define KS_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KS_LEAK_CHECKER 1
#endif
#endif
#ifdef KS_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace keelson::platform {

namespace {

// The leak checker's pass at exit stops every thread and walks its thread-local storage; the
// GL driver that a display brings into the process leaves storage that walk cannot read, and
// the pass then crashes after every check of the program has passed. A process that starts a
// display therefore has its leaks checked here, before any driver is loaded, and not at exit.
void checkLeaksBeforeTheDriverLoads()
{
#ifdef KS_LEAK_CHECKER
    __lsan_do_leak_check();
#endif
}

} // namespace

std::unique_ptr<VirtualDisplay> VirtualDisplay::start(const std::string& screen)
{
    checkLeaksBeforeTheDriverLoads();
    // The server reports its display on its own pipe. Its errors go nowhere: were they ours, a
    // server left by a process that was killed would hold the pipe a test runner reads our
    // errors from, and the runner would wait for it. And it ends with the thread that started
    // it, so that no process killed before it could end the server leaves it running.
    ChildOptions options;
    options.captureOutput = true;
    options.discardErrors = true;
    options.endWithStarter = true;
    auto server = ChildProcess::start({"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp",
                                       "-noreset"},
                                      options);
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
