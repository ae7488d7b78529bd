// The process entry of vanesim: pre-scans the options that must act before anything else
// exists, prepares the locale and the process-wide clean-up, runs the main initialisation and
// turns every exception that escapes it into a fatal-error report and exit status 1.

#include "src/Aircraft/aircraft_state.hpp"
#include "src/Main/aircraft.hpp"
#include "src/Main/av_home.hpp"
#include "src/Main/crash_report.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/main_init.hpp"
#include "src/Main/message_box.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/startup_options.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/platform/signals.hpp"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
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
    avDestroyGlobalState();
    // Before the log stream goes: the crash-report log callback is ours to delete.
    shutdownCrashReporting();
    ksShutdownLogging();
}

} // namespace

int main(int argc, char** argv)
{
    setHeadlessMode(hasCommandLineOption(argc, argv, "disable-gui"));

    if (hasCommandLineOption(argc, argv, "enable-fpe") && !keelson::platform::enableFloatingPointTraps())
        std::cerr << "--enable-fpe: this processor offers no floating-point traps" << std::endl;

    // The user's locale for messages and character classes; numbers are always read and
    // written with a point, and texts compare bytewise.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    std::setlocale(LC_COLLATE, "C");

    if (hasCommandLineOption(argc, argv, "uninstall"))
        return avUninstall();

    int result = 1;
    try {
        ksLogStream();
        std::set_terminate(avTerminateHandler);
        std::atexit(avAtExitCleanup);
        if (hasCommandLineOption(argc, argv, "avviewer")) {
            std::cerr << "The stand-alone model viewer is not part of this build." << std::endl;
            result = 1;
        } else {
            avSetInitialStateHook(applyInitialState);
            result = avMainInit(argc, argv);
        }
    } catch (const AVFatalError&) {
        // Its message box was shown where it was thrown.
    } catch (const ks_throwable& e) {
        const std::string origin = e.getOrigin();
        fatalMessageBox("Fatal exception", e.getFormattedMessage(), origin.empty() ? "" : "received from " + origin);
    } catch (const std::exception& e) {
        fatalMessageBox("Fatal exception", e.what(), "");
    } catch (const std::string& text) {
        fatalMessageBox("Fatal exception", text, "");
    } catch (const char* text) {
        std::cerr << "Fatal error (const char*): " << text << std::endl;
    } catch (...) {
        const int error = errno;
        reportExceptionToCrashReports("Unknown main loop exception", "");
        std::cerr << "Unknown exception in the main loop. Aborting..." << std::endl;
        if (error != 0)
            std::cerr << "Possible cause: " << std::strerror(error) << std::endl;
    }
    return result;
}
