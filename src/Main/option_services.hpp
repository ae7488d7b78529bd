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

// ---- Launcher ---------------------------------------------------------------------------------
class SetupRootDialog
{
public:
    /// 0 remembered root valid, 1 cancelled, 2 chosen in the dialog, 3 use the default. No
    /// launcher yet: always 3.
    static int restoreUserSelectedRoot(KSPath& path);
    /// Would show the data-root dialog for a root whose version does not match; without a
    /// launcher the box is logged and no root is chosen (false).
    static bool runDialog(bool usingDefaultRoot);
};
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
