#pragma once
// What option processing needs of parts of the simulator that come later, each kept to the
// members the options call: the build's identification, message boxes (logged: there is no
// GUI yet, so every box is what a headless run shows), the launcher's
// data-root dialog, the hooks of the environment's weather presets, the replay tape loader, AI scenario
// files read for the options and the navigation cache's file lists (the texture filtering
// level is the scene features' own). The real classes replace these when their parts arrive.
//
// Threads: main thread only, except the preset accessors (created once, thread-safe).

#include "src/Main/config.hpp"
#include "src/Main/message_box.hpp"

#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"
#include "keelson/scene/util/scene_features.hpp"
#include "keelson/structure/subsystem.hpp"

#include <functional>
#include <string>
#include <vector>

// ---- Build identification ------------------------------------------------------------------
const char* avReleaseVersion();   // the release version text
const char* avBuildRevision();    // the source revision of the build
int avBuildNumber();
const char* avBuildType();        // "Release"
const char* avSceneGraphVersion();  // the scene-graph library's version text
bool avSceneGraphThreadSafeRefCounting();
int avPlibVersion();

// ---- Message boxes (message_box.hpp) and the data version (config.hpp) -------------------------

// ---- Launcher: the data folder's set-up ---------------------------------------------------------
/// The launcher's data-folder dialog, entered by the launcher library when it is linked.
struct AVDataRootDialog {
    /// 0 the remembered folder is in `path`, 1 the user cancelled (the program ends), 2 the
    /// folder chosen in the dialog is in `path`, 3 use the built-in folder.
    std::function<int(KSPath& path)> restoreUserSelectedRoot;
    /// Asks for a folder after the one settled on failed the release check (the flag: it was
    /// the built-in folder); true once a suitable folder is the data folder.
    std::function<bool(bool usingDefaultRoot)> runDialog;
};
AVDataRootDialog& avDataRootDialog();
/// The entries, or without a launcher: 3, and the logged box of avReportDataRootMismatch.
int avRestoreUserSelectedRoot(KSPath& path);
bool avRunDataRootDialog(bool usingDefaultRoot);
/// Tells, in a (logged) message box, why the data folder of the global state is not this
/// release's; false.
bool avReportDataRootMismatch(bool usingDefaultRoot);

/// Makes the window toolkit's application object once per process (where the GUI installed
/// one); does nothing otherwise.
void initApp(int argc, const char* const* argv, bool flag);
void avSetAppInitialiser(void (*initialiser)(int argc, const char* const* argv, bool flag));

// ---- Environment presets ------------------------------------------------------------------------
/// The weather presets the options apply (Environment::Presets of src/Environment, which
/// fills these in when it is linked): a ceiling (base and thickness in feet), turbulence
/// (normalised), visibility (metres) and a wind (the two headings it varies between, knots).
/// A preset that is not there is logged and the option has no effect.
struct AVWeatherPresets {
    void (*ceiling)(double elevationFt, double thicknessFt) = nullptr;
    void (*turbulence)(double magnitudeNorm) = nullptr;
    void (*visibility)(double metres) = nullptr;
    void (*wind)(double minHeadingDeg, double maxHeadingDeg, double speedKt) = nullptr;
};
AVWeatherPresets& avWeatherPresets();

// ---- Replay, AI, navigation data, scene features ------------------------------------
/// Loads a replay tape (argument node with "tape" and "same-aircraft"); the replay subsystem
/// installs it. Null until then, and a tape asked for is not loaded.
using AVTapeLoader = bool (*)(KSPropertyNode* arguments);
AVTapeLoader& avTapeLoader();

/// Registers an AI scenario file named on the command line under "/sim/ai/scenarios" of
/// the global tree: the last record written, or null (logged) when the file does not read.
/// The AI code installs it; null until then.
using AVScenarioFileRegistrar = KSPropertyNode_ptr (*)(const KSPath& path);
AVScenarioFileRegistrar& avScenarioFileRegistrar();

// The texture filter level lives with the scene features.
using keelson::getTextureFilterLevel;
using keelson::setTextureFilterLevel;
