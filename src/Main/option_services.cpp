/*
 * Gives the option code its version details and a set of replaceable hooks for work done
 * elsewhere. Each hook lives in a static that starts out unset or default-constructed; other code
 * fills it through the returned reference or a setter, and has to do so before the hook is used.
 * The data root and application start functions have a fallback when nothing is installed.
 */
#include "src/Main/option_services.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/config.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/props/props_io.hpp"

#include <osg/Version>
#include <plib/ul.h>

#include <cmath>
#include <memory>

const char* avReleaseVersion() { return VANESIM_VERSION; }
const char* avBuildRevision() { return "none"; }
int avBuildNumber() { return 0; }
const char* avBuildType() { return "Release"; }
// Asks the linked OpenSceneGraph library at run time, whereas PLIB_VERSION below is fixed by the
// headers used for the build.
const char* avSceneGraphVersion() { return osgGetVersion(); }
bool avSceneGraphThreadSafeRefCounting() { return true; }
int avPlibVersion() { return PLIB_VERSION; }

AVDataRootDialog& avDataRootDialog()
{
    // Created on the first call and shared by all callers, so an assignment through the reference
    // is seen by later calls.
    static AVDataRootDialog dialog;
    return dialog;
}

int avRestoreUserSelectedRoot(KSPath& path)
{
    const auto& restore = avDataRootDialog().restoreUserSelectedRoot;
    return restore ? restore(path) : 3;
}

bool avRunDataRootDialog(bool usingDefaultRoot)
{
    // Without an installed dialog the mismatch is only reported, and the result is then false.
    const auto& run = avDataRootDialog().runDialog;
    return run ? run(usingDefaultRoot) : avReportDataRootMismatch(usingDefaultRoot);
}

bool avReportDataRootMismatch(bool usingDefaultRoot)
{
    // May run before the global state exists; the folder is then an empty path.
    const KSPath folder = theGlobalState ? theGlobalState->getDataRoot() : KSPath();
    const std::string root = folder.utf8Str();
    const KSPath versionFile = folder / "version";
    std::string message;
    // A missing version file gets its own message, since the folder is then probably not a data
    // folder at all, rather than one of another version.
    if (!versionFile.exists()) {
        message = "The data folder '" + root + "' has no version file: '" + versionFile.utf8Str()
                  + "' is missing, so it is not the data folder of Vanesim " + avReleaseVersion() + ".";
    } else {
        const std::string found = readDataVersion(folder);
        message = "The data files at '" + root + "' are of version " + (found.empty() ? "(unreadable)" : found)
                  + " and do not match version " + avReleaseVersion() + ".";
    }
    modalMessageBox("Aerovane", message,
                    usingDefaultRoot ? "Use --av-root or AV_ROOT to name matching data files."
                                     : "Install data files of this version there.");
    return false;
}

namespace {
// Null until avSetAppInitialiser is called; initApp does nothing while it is null. A later call
// replaces the earlier function.
void (*appInitialiser)(int, const char* const*, bool) = nullptr;
} // namespace

void avSetAppInitialiser(void (*initialiser)(int, const char* const*, bool)) { appInitialiser = initialiser; }

void initApp(int argc, const char* const* argv, bool flag)
{
    if (appInitialiser)
        appInitialiser(argc, argv, flag);
}

AVWeatherPresets& avWeatherPresets()
{
    static AVWeatherPresets presets;
    return presets;
}

AVTapeLoader& avTapeLoader()
{
    // Starts null, so callers must test it before calling through it.
    static AVTapeLoader loader = nullptr;
    return loader;
}

AVScenarioFileRegistrar& avScenarioFileRegistrar()
{
    static AVScenarioFileRegistrar registrar = nullptr;
    return registrar;
}
