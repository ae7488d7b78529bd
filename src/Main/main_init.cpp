#include "src/Main/main_init.hpp"
#include "src/Main/option_services.hpp"

#include "src/Main/aircraft.hpp"
#include "src/Main/av_home.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/builtin_commands.hpp"
#include "src/Main/config.hpp"
#include "src/Main/crash_report.hpp"
#include "src/Main/frame_times.hpp"
#include "src/Main/general_init.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/locale.hpp"
#include "src/Main/main_loop.hpp"
#include "src/Main/message_box.hpp"
#include "src/Main/options.hpp"
#include "src/Main/scene_commands.hpp"
#include "src/Main/scene_services.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/startup_options.hpp"
#include "src/Main/startup_services.hpp"
#include "src/Main/startup_state.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/random.hpp"
#include "keelson/misc/embedded_resources.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/platform/signals.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <utility>

namespace {

constexpr int kOldLogCount = 11;  // vanesim_0.log .. vanesim_10.log

KSPath oldLogPath(int n) { return theGlobalState->getHomeDir() / ("vanesim_" + std::to_string(n) + ".log"); }

int64_t frameLimitFromArguments(int argc, char** argv)
{
    const std::string text = findArgValue(argc, argv, "--max-frames");
    if (text.empty())
        return 0;
    char* end = nullptr;
    errno = 0;
    const long long frames = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || frames <= 0) {
        KS_LOG(KS_GENERAL, KS_ALERT, "--max-frames needs a positive number of frames, not '" << text << "'");
        return -1;
    }
    // Beyond the range strtoll saturates, which would read as a limit never reached.
    if (errno == ERANGE) {
        KS_LOG(KS_GENERAL, KS_ALERT,
               "--max-frames=" << text << " is out of range: at most " << std::numeric_limits<int64_t>::max()
                               << " frames");
        return -1;
    }
    return frames;
}

// --frame-times=FILE: the frame loop's stopwatch, or nothing; false for an empty file name.
bool frameTimesFromArguments(int argc, char** argv)
{
    bool given = false;
    for (int i = 1; i < argc; ++i)
        given = given || (argv[i] && std::string(argv[i]).rfind("--frame-times", 0) == 0);
    if (!given)
        return true;
    const std::string file = findArgValue(argc, argv, "--frame-times");
    if (file.empty()) {
        KS_LOG(KS_GENERAL, KS_ALERT, "--frame-times needs the name of the file to write");
        return false;
    }
    avSetFrameTimes(std::make_unique<AVFrameTimes>(file));
    return true;
}

// Tears down what the main initialisation built. The user settings are written while this
// process still holds the instance lock, so the next instance never sees a half-written
// autosave; a read-only home is never written.
void shutdownMain()
{
    avReleaseMainLoopNodes();
    avSendMainLoopStopped();
    // A rebuild of the navigation cache still running reads the global state: it ends first.
    avStopNavDataRebuild();
    avDestroyGlobalState();
    avCloseInstanceLock();
    avDestroyNavDataCache();
    // The log file stays open to the end of the process (the log stream closes it last): this
    // line tells a reader that what the shutdown reported is all there.
    KS_LOG(KS_GENERAL, KS_INFO, "Aerovane: shut down, every subsystem has ended");
}

} // namespace

namespace {

// What the built-in commands reach of this part: the "exit" command ends the frame loop.
class AVMainSceneServices : public AVSceneServices
{
public:
    bool exitMainLoop(int status) override
    {
        avRequestExit(status);
        return true;
    }
};

} // namespace

void avInstallStartupServices()
{
    avSetSceneServices(std::make_unique<AVMainSceneServices>());
    AVStartupServices& services = avStartupServices();
    services.registerBuiltinCommands = [] {
        avRegisterBasicCommands();
        avRegisterSceneCommands();
    };
    services.modalMessageBox = [](const std::string& caption, const std::string& message, const std::string& more) {
        modalMessageBox(caption, message, more);
    };
    services.registerIdleHandler = avRegisterIdleHandler;
    services.switchToMainLoop = avSwitchToMainLoop;
    services.releaseMainLoopNodes = avReleaseMainLoopNodes;
    services.enterMainLoop = avEnterMainLoop;
    services.configureCrashReporting = avConfigureCrashReporting;
    services.setCrashReportTag = [](const std::string& key, const std::string& value) {
        setCrashReportTag(key, value);
    };
    services.addBreadcrumb = addCrashReportBreadcrumb;
    services.reloadConfiguration = [] { avInitConfig(0, nullptr, true); };
    services.processOptions = [] {
        if (avStartupOptions().processOptions() == 2)
            KS_LOG(KS_GENERAL, KS_ALERT, "the options could not be applied again after the reset");
    };
    services.resolveAircraft = [] {
        avInitAircraftPaths(true);
        if (avInitAircraft(true) != AVAircraftOk) {
            // The tree holds no (or half an) aircraft: flying on would be undefined.
            KS_LOG(KS_GENERAL, KS_ALERT, "the aircraft could not be loaded again after the reset: exiting");
            avRequestExit(1);
        }
    };
}

void avShutdownAfterFatalError()
{
    if (theGlobalState)
        shutdownMain();
}

void avDestroyGlobalState()
{
    if (!theGlobalState)
        return;
    if (avGetBool("/sim/avhome-readonly", false))
        avSetBool("/sim/startup/save-on-exit", false);
    delete theGlobalState;
    theGlobalState = nullptr;
}

void AVMakeUpperCase::valueChanged(KSPropertyNode* node)
{
    if (node->getType() != KSPropertyNode::STRING)
        return;
    std::string text = node->getStringValue();
    bool changed = false;
    for (char& c : text) {
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        changed = changed || upper != c;
        c = upper;
    }
    // The upper-case write notifies again; that round finds nothing to change and ends.
    if (changed)
        node->setStringValue(text);
}

void avUpperCaseProperty(const char* path)
{
    KSPropertyNode* node = avGetNode(path, false);
    if (!node) {
        node = avGetNode(path, true);
        node->setStringValue("");
    } else if (node->getType() == KSPropertyNode::NONE || node->getType() == KSPropertyNode::UNSPECIFIED) {
        node->setStringValue("");
    }
    auto* listener = new AVMakeUpperCase;
    theGlobalState->addListenerToCleanup(listener);
    node->addChangeListener(listener, false);
}

void avUpperCaseStartProperties()
{
    for (const char* path :
         {"/sim/presets/airport-id", "/sim/presets/runway", "/sim/tower/airport-id", "/autopilot/route-manager/input"})
        avUpperCaseProperty(path);
}

void avEnableFloatingPointTrapsWhenAsked(int argc, const char* const* argv)
{
    if (hasCommandLineOption(argc, argv, "enable-fpe") && !keelson::platform::enableFloatingPointTraps())
        std::cerr << "--enable-fpe: this processor offers no floating-point traps" << std::endl;
}

int avRunReportingFatalErrors(const std::function<int()>& body)
{
    try {
        return body();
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
    return 1;
}

void avRotateLogFiles()
{
    for (int n = kOldLogCount - 1; n >= 1; --n) {
        KSPath older = oldLogPath(n - 1);
        if (older.exists())
            older.rename(oldLogPath(n));
    }
    KSPath current = theGlobalState->getHomeDir() / "vanesim.log";
    if (current.exists())
        current.rename(oldLogPath(0));
}

void avLogToHome(const std::string& level)
{
    int32_t priority = KS_INFO;
    if (!level.empty()) {
        try {
            priority = std::min<int32_t>(logstream::priorityFromString(level), KS_INFO);
        } catch (const std::exception&) {
            KS_LOG(KS_GENERAL, KS_WARN, "unknown log level '" << level << "': the log file takes info");
        }
    }
    const KSPath file = theGlobalState->getHomeDir() / "vanesim.log";
    if (file.exists())
        avRotateLogFiles();
    ksLogStream().logToFile(file.utf8Str(), KS_ALL, priority);
}

void avApplySecureFlag()
{
    bool secure = true;
    if (avStartupOptions().isOptionSet("allow-ember-from-sockets")) {
        KS_LOG(KS_GENERAL, KS_MANDATORY_INFO,
               "\n!! Network connections allowed to use Ember !!\n"
               "Network connections will be allowed full access to the simulator \n"
               "including running arbitrary scripts. Ensure you have adequate security\n"
               "(such as a firewall which blocks external connections).\n");
        secure = false;
    }
    KSPropertyNode* node = avGetNode("/sim/secure-flag", true);
    node->setAttribute(KSPropertyNode::WRITE, true);
    node->setBoolValue(secure);
    node->setAttributes(KSPropertyNode::READ | KSPropertyNode::PRESERVE | KSPropertyNode::PROTECTED);
    // Whether the servers run commands for clients that are not on this machine; read-only,
    // so that no client can grant itself the permission.
    KSPropertyNode* remote = avGetNode("/sim/allow-remote-commands", true);
    remote->setAttribute(KSPropertyNode::WRITE, true);
    remote->setBoolValue(avStartupOptions().isOptionSet("allow-remote-commands"));
    remote->setAttributes(KSPropertyNode::READ | KSPropertyNode::PRESERVE | KSPropertyNode::PROTECTED);
}

int avMainInit(int argc, char** argv)
{
    ksLogStream().setLogLevels(KS_ALL, KS_WARN);
    ksLogStream().setStartupLoggingEnabled(true);

    theGlobalState = new AVGlobals;

    const int homeState = avInitHome();
    if (homeState == AVHomeFailed)
        fatalMessageBoxThenThrow("Unable to create lock file", "Aerovane was unable to create the lock file in AV_HOME", "");

    const bool launcher = hasCommandLineOption(argc, argv, "launcher") || keelson::platform::getEnv("AV_LAUNCHER");
    if (launcher) {
        // The launcher's application object lives from here to the end of the process.
        initApp(argc, argv, true);
        const auto& askAboutLock = avStartupServices().showLockFileDialog;
        if (homeState == AVHomeInUse && askAboutLock) {
            switch (askAboutLock()) {
            case 1:
                KS_LOG(KS_GENERAL, KS_INFO, "Deleting lock file at user request");
                avDeleteLockFile();
                avSetBool("/sim/avhome-readonly", false);
                break;
            case 2: shutdownMain(); return 0;
            default: break;
            }
        }
    }

    if (!avGetBool("/sim/avhome-readonly", false))
        avLogToHome(findArgValue(argc, argv, "--log-level"));
    else
        setCrashReportTag("avhome-readonly", "true");

    KS_LOG(KS_GENERAL, KS_INFO, "Aerovane:  Version " << VANESIM_VERSION);
    KS_LOG(KS_GENERAL, KS_INFO, "Aerovane:  Build Type Release");
    KS_LOG(KS_GENERAL, KS_INFO, "Built with " << __VERSION__);
    KS_LOG(KS_GENERAL, KS_INFO, "Build number 0, build id vanesim-" << VANESIM_VERSION);

    ksSeedRandomFromTime();
    theGlobalState->createChannelRequests();
    avUpperCaseStartProperties();

    const int64_t frameLimit = frameLimitFromArguments(argc, argv);
    if (frameLimit < 0 || !frameTimesFromArguments(argc, argv)) {
        shutdownMain();
        return 1;
    }

    int result = 0;
    // The launcher collects the options itself: the user's option files are not read.
    if (launcher)
        avStartupOptions().setReadUserOptionFiles(false);
    switch (avInitConfig(argc, argv, false)) {
    case 0: break;
    case 3: shutdownMain(); return 0;
    default: shutdownMain(); return 1;
    }

    if (launcher) {
        if (const auto& runLauncher = avStartupServices().runLauncher) {
            if (!runLauncher()) {
                shutdownMain();
                return 0;
            }
        } else {
            KS_LOG(KS_GENERAL, KS_WARN, "this build has no launcher: starting the simulator directly");
        }
    }
    // After the launcher, before the options register the add-ons.
    if (const auto& createAddonManager = avStartupServices().createAddonManager)
        createAddonManager();

    avApplySecureFlag();

    avInitAircraftPaths(false);
    result = avInitAircraft(false);
    if (result == AVAircraftFailed) {
        shutdownMain();
        return 1;
    }
    if (result != AVAircraftOk) {
        shutdownMain();
        return 0;
    }

    result = avStartupOptions().processOptions();
    if (result != 0) {
        shutdownMain();
        return result == 3 ? 0 : 1;
    }
    // Once per start: a reset registers the add-ons anew but keeps the menu bar.
    if (const auto& addAddonMenus = avStartupServices().addAddonMenusToMenubar)
        addAddonMenus();

    avInitAllowedPaths();

    keelson::EmbeddedResourceManager* resources = keelson::EmbeddedResourceManager::createInstance();
    const std::string language = theGlobalState->getLocale()->getCurrentLanguage();
    resources->selectLocale(language);
    KS_LOG(KS_GENERAL, KS_INFO, "EmbeddedResourceManager: selected locale '" << language << "'");

    if (avGetBool("/sim/autosave-migration/did-migrate", false)) {
        AVLocale* locale = theGlobalState->getLocale();
        modalMessageBox(
            locale->getLocalizedString("settings-migration-title", "sys", "Settings migrated"),
            locale->getLocalizedString(
                "settings-migration-text", "sys",
                "Saved settings were migrated from a previous version of Aerovane. If you encounter any problems "
                "when using the system, try restoring the default settings, before reporting a problem. Saved "
                "settings can affect the appearance, performance and features of the simulator."),
            "");
    }

    avInstallStartupServices();
    AVStartupServices& services = avStartupServices();
    // Headless (--disable-gui) the frame loop runs without a window.
    const bool window = !hasCommandLineOption(argc, argv, "disable-gui") && services.openWindow;
    if (!window) {
        if (!hasCommandLineOption(argc, argv, "disable-gui"))
            KS_LOG(KS_GENERAL, KS_INFO, "this build has no window system: running without a window");
        services.runFrame = nullptr;
        services.closeWindow = nullptr;
    }
    // The window goes before the rest of the run's state, also when a fatal error ends the
    // start (no display, for one): a viewer left to the process's exit outlives what it uses.
    struct WindowCloser {
        std::function<void()> close;
        void run()
        {
            if (const std::function<void()> c = std::exchange(close, nullptr))
                c();
        }
        ~WindowCloser() { run(); }
    } closer{window ? services.closeWindow : nullptr};
    if (window)
        services.openWindow(argc, argv);
    avRegisterIdleHandler(avStartupStep);
    if (window) {
        if (services.createViewer)
            services.createViewer(true);
        if (services.initWindow)
            services.initWindow();
    }
    avLogConfigurationState();
    avSetFrameLimit(frameLimit);
    const int status = avOSMainLoop();
    closer.run();

    shutdownMain();
    return status;
}
