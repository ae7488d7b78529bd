// The process entry of vanesim: sets the process's heap policy, pre-scans the options that
// must act before anything else exists, prepares the locale and the process-wide clean-up,
// runs the main initialisation and turns every exception that escapes it into a fatal-error
// report and exit status 1.

#include "src/Aircraft/aircraft_state.hpp"
#include "src/Main/aircraft.hpp"
#include "src/Main/av_home.hpp"
#include "src/Main/crash_report.hpp"
#include "src/Main/general_init.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/main_init.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/startup_options.hpp"
#include "src/Main/startup_services.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/platform/heap_policy.hpp"

#include <clocale>
#include <cstdlib>
#include <exception>
#include <iostream>

namespace {

[[noreturn]] void avTerminateHandler()
{
    std::cerr << "Running Aerovane's terminate handler. The program is going to exit due to a fatal error "
                 "condition, sorry."
              << std::endl;
    std::abort();
}

void avAtExitCleanup()
{
    // A process that ends through exit() (a fatal error, an uncaught exception) can still have
    // a navigation-cache rebuild running: it ends before the global state and the log go.
    avStopNavDataRebuild();
    avDestroyGlobalState();
    // Before the log stream goes: the crash-report log callback is ours to delete.
    shutdownCrashReporting();
    ksShutdownLogging();
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything is allocated in earnest: tiles are built and dropped all through a run,
    // and their memory is kept for the next rather than handed back and faulted in again.
    keelson::platform::applyHeapPolicy();

    setHeadlessMode(hasCommandLineOption(argc, argv, "disable-gui"));

    avEnableFloatingPointTrapsWhenAsked(argc, argv);

    // The user's locale for messages and character classes; numbers are always read and
    // written with a point, and texts compare bytewise.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    std::setlocale(LC_COLLATE, "C");

    if (hasCommandLineOption(argc, argv, "uninstall"))
        return avUninstall();

    const int status = avRunReportingFatalErrors([&] {
        ksLogStream();
        std::set_terminate(avTerminateHandler);
        std::atexit(avAtExitCleanup);
        if (hasCommandLineOption(argc, argv, "avviewer")) {
            if (const auto& viewerMain = avStartupServices().modelViewerMain)
                return viewerMain(argc, argv);
            std::cerr << "The stand-alone model viewer is not part of this build." << std::endl;
            return 1;
        }
        avSetInitialStateHook(applyInitialState);
        return avMainInit(argc, argv);
    });
    // A fatal error left the run's state standing. Left to the exit handlers, it went after
    // function statics made during the start (the scenery pager's holder among them) and
    // released them a second time.
    avShutdownAfterFatalError();
    if (const auto& shutdownLauncherApp = avStartupServices().shutdownLauncherApp)
        shutdownLauncherApp();
    return status;
}
