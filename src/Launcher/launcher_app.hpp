#pragma once
// The door between the simulator's start-up and the Qt launcher: the one Qt application of
// the process (made by initApp; shutdownQtApp ends its message routing), Qt's messages routed into the
// simulator log under the class gui, the user-interface translations, the launcher settings
// (an INI file "Aerovane/Aerovane.ini" in the user folder), the box shown when another copy
// holds the user folder, the graphics-driver probe, and the launcher runs before and inside
// a flight.
//
// runLauncherDialog: driver probe, scenery folders, navigation cache (behind progress
// dialogs), download folder, package root, language, the "http" subsystem, then the window;
// the event loop's result says 1 fly, 0 quit, -1 restart (a fresh process with --launcher).
//
// Threads: main thread (Qt's GUI thread) only.

#include <functional>
#include <string>
#include <vector>

class QString;

namespace aerovane::launcher {

enum class LockFileChoice { Continue = 0, ResetLock = 1, Quit = 2 };

/// Registers the compiled-in QML documents, icons and translations (initApp does it too).
void initResources();
/// Makes the Qt application once (later calls only prepare the settings when asked).
void initApp(int argc, const char* const* argv, bool prepareSettings);
/// Settings default to INI files under the user folder.
void prepareLauncherSettings();
/// Removes the message handler; the application itself stays to the end of the process.
void shutdownQtApp();

/// The probe's result for a renderer string and the context's major version: 0 usable, 2
/// the generic software renderer of Windows, 3 an Intel driver below 2.x.
int classifyRenderer(const std::string& renderer, int majorVersion);
/// 0 when a compatibility 2.1 context can be made current and its renderer is usable;
/// 1 when no context could be made.
int probeOpenGLDriver();

LockFileChoice showLockFileDialog();
bool runLauncherDialog();
bool runInAppLauncherDialog();
/// Starts the program anew with "--launcher" and ends the event loop with -1.
void restartWithLauncher();
/// How restartWithLauncher starts the new process (tests replace it).
void setRestartStarter(std::function<bool(const std::vector<std::string>& argv)> starter);

void applyLauncherSceneryPaths();
/// Waits for another process's rebuild of the navigation cache, or rebuilds it, behind a
/// progress dialog.
void initNavCache();
/// The label of a navigation-cache rebuild phase (the title for a phase without one).
QString navCachePhaseLabel(int phase);

/// Whether the command line or AV_LAUNCHER asks for the launcher.
bool launcherRequested(int argc, const char* const* argv);

} // namespace aerovane::launcher
