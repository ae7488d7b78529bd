#pragma once
// The services of other parts that the start-up state machine, the reset and the start
// position call: the GUI's readiness and message boxes, the splash screen, the frame loop's
// idle slot, crash reporting, the built-in command tables, the renderer and viewer, the
// configuration, option and aircraft steps of the main initialisation, the add-on manager
// (registration, menus, resource names) and the ATC dialog. The main initialisation fills in what exists when it starts; every
// entry left empty does nothing (graphics count as ready), so the machine also runs
// headless and in tests.
//
// Threads: main thread only.

#include <osg/Node>
#include <osg/ref_ptr>

#include <functional>
#include <memory>
#include <string>

class KSPath;
namespace keelson {
class ResourceProvider;
}

struct AVStartupServices {
    // ---- GUI and splash ---------------------------------------------------------------------
    /// Queues the GUI's initialisation on the graphics thread on the first call; true once
    /// it has run.
    std::function<bool()> guiFinishInit;
    std::function<void(const std::string& key, int percent)> splashProgress;
    std::function<void(const std::string& caption, const std::string& message, const std::string& more)>
        modalMessageBox;

    // ---- Frame loop -----------------------------------------------------------------------------
    /// Makes the function the frame loop's idle handler.
    std::function<void(void (*)())> registerIdleHandler;
    /// Hands the idle slot to the per-frame main loop.
    std::function<void()> switchToMainLoop;
    /// Lets go of the nodes the main loop cached (before a reset replaces the tree).
    std::function<void()> releaseMainLoopNodes;
    /// The main loop's own entry (log buffering ended, idle slot switched, collector
    /// configuration and started notification sent, breadcrumb); when given it replaces
    /// the state machine's own sequence of those steps.
    std::function<void()> enterMainLoop;

    // ---- Crash reporting --------------------------------------------------------------------------
    std::function<void()> configureCrashReporting;
    std::function<void(const std::string& key, const std::string& value)> setCrashReportTag;
    std::function<void(const std::string& message, const std::string& level)> addBreadcrumb;

    // ---- Commands ----------------------------------------------------------------------------------
    /// Registers the basic and the scene built-in command tables (empty: the tables of
    /// builtin_commands.hpp and scene_commands.hpp).
    std::function<void()> registerBuiltinCommands;

    // ---- Renderer and viewer --------------------------------------------------------------------
    /// Builds the renderer's scene, resizes it and queues the vector-graphics set-up.
    std::function<void(int width, int height)> initRenderer;
    std::function<void()> stopViewerThreads;
    /// The reset's display steps after the new tree exists: a new renderer with the kept
    /// event handler and viewer, pager threads, camera group, threads started again.
    std::function<void()> rebuildRenderer;
    /// The window system, in the order the main initialisation calls them: prepare the
    /// window system, create the viewer and its windows (stencil buffer flag), bind its
    /// properties; each frame one frame with the idle handler (idle work, per-frame update,
    /// the viewer's events, update, cull and draw); after the loop close the windows. Empty
    /// (no window system linked, or --disable-gui): the frame loop runs headless.
    std::function<void(int argc, char** argv)> openWindow;
    std::function<void(bool stencil)> createViewer;
    std::function<void()> initWindow;
    std::function<void(void (*idle)())> runFrame;
    std::function<void()> closeWindow;
    /// The stand-alone model viewer (`--avviewer`): runs over the whole command line and
    /// gives the exit status. Empty when the window system is not linked.
    std::function<int(int argc, char** argv)> modelViewerMain;
    /// The main 2D panel the renderer lays over the scene (the panel library's switch).
    /// Empty when that library is not linked.
    std::function<osg::ref_ptr<osg::Node>()> createMainPanel;

    // ---- Configuration (reset) ---------------------------------------------------------------
    /// The configuration step in its reset form: defaults and autosave read again.
    std::function<void()> reloadConfiguration;
    /// Applies the options parsed at the first start to the new tree.
    std::function<void()> processOptions;
    /// The aircraft-path step and the aircraft resolution in their reset form.
    std::function<void()> resolveAircraft;

    // ---- Add-ons (filled by the add-on library) ----------------------------------------------
    /// The add-on manager is made after the launcher, before the options are processed, and
    /// made anew by the reset.
    std::function<void()> resetAddonManager;
    std::function<void()> createAddonManager;
    /// Registers the add-on in a folder (--addon); throws ks_exception when it is refused.
    std::function<void(const KSPath& folder)> registerAddon;
    /// Every registered add-on's menus onto the menu bar (once per start).
    std::function<void()> addAddonMenusToMenubar;
    /// The provider of "[addon=<id>]" resource names, one for each new global state.
    std::function<std::unique_ptr<keelson::ResourceProvider>()> makeAddonResourceProvider;

    std::function<void()> destroyAtcDialog;

    // ---- Launcher (filled by the launcher library) ----------------------------------------
    /// Asks what to do while another copy holds the user folder: 0 run read-only, 1 reset
    /// the lock and run normally, 2 quit.
    std::function<int()> showLockFileDialog;
    /// Runs the launcher before the flight (after the configuration was read); true to fly.
    std::function<bool()> runLauncher;
    /// Opens the launcher inside a running simulator; true when the user chose to fly.
    std::function<bool()> runInAppLauncher;
    /// Takes the launcher's Qt application down at exit.
    std::function<void()> shutdownLauncherApp;
};

/// The process-wide table.
AVStartupServices& avStartupServices();

// Callers use these: each does nothing while its entry is empty.
bool avGuiFinishInit();
void avSplashProgress(const std::string& key, int percent = 0);
void avModalMessageBox(const std::string& caption, const std::string& message, const std::string& more);
void avSetCrashReportTag(const std::string& key, const std::string& value);
void avAddCrashBreadcrumb(const std::string& message, const std::string& level = "info");
/// The last value given for a crash-report tag (kept here as well, for the reset and tests).
std::string avCrashReportTag(const std::string& key);
