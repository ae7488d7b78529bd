#include "src/Main/config.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/startup_options.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/scene/model/model_xml.hpp"

#include <memory>

namespace {

void makeExportFolders(const KSPath& home)
{
    const KSPath exportDir = home / "Export";
    if (!exportDir.exists())
        keelson::Dir(exportDir).create(0755);
    // Add-ons keep their data here; other users have no business writing into it.
    const KSPath addons = exportDir / "Addons";
    if (!addons.exists())
        keelson::Dir(addons).create(0755);
    else if (!addons.isDir())
        throw ks_error("Unable to create add-on storage base directory, because the entry already exists but "
                       "is not a directory: '"
                       + addons.utf8Str() + "'");
}

void publishHome(const KSPath& home)
{
    KSPropertyNode* sim = avGetNode("/sim", true);
    sim->removeChild("av-home", 0);
    KSPropertyNode* node = sim->getChild("av-home", 0, true);
    node->setStringValue(home.utf8Str());
    node->setAttribute(KSPropertyNode::WRITE, false);
}

void applyDeveloperMode()
{
    AVStartupOptions& options = avStartupOptions();
    bool developer = false;
    if (options.isOptionSet("developer")) {
        const std::string value = options.valueForOption("developer", "");
        developer = keelson::strutils::toBool(value.empty() ? "yes" : value);
    }
    KSPropertyNode* node = avGetNode("/sim/developer-mode", true);
    node->setAttribute(KSPropertyNode::PRESERVE, true);
    node->setBoolValue(developer);
    ksLogStream().setDeveloperMode(developer);
}

// A model file's debug-outfile is written only when the user's own settings (the defaults
// and the saved settings, read before any aircraft file) turn model debugging on, and then
// only into the export folder, where the write list allows it.
void applyModelDebugOutput(const KSPath& home)
{
    if (!avGetBool("/sim/model-debug-output")) {
        keelson::setModelDebugOutput({});
        return;
    }
    keelson::setModelDebugOutput(
        {home / "Export", [](const KSPath& file) { return !avValidatePath(file, true).isNull(); }});
}

} // namespace

void SimLogFileLine::valueChanged(KSPropertyNode* node) { ksLogStream().setFileLineOutput(node->getBoolValue()); }

std::string readDataVersion(const KSPath& dataRoot)
{
    const KSPath file = dataRoot / "version";
    if (!file.isFile())  // missing, or a FIFO or folder that would block or read as nothing
        return {};
    ks_gzifstream in(file);
    std::string word;
    if (in.is_open())
        in >> word;
    return word;
}

int avInitConfig(int argc, const char* const* argv, bool reset)
{
    const KSPath home = theGlobalState->getHomeDir();
    makeExportFolders(home);
    publishHome(home);
    AVStartupOptions& options = avStartupOptions();
    options.setDefaults();

    if (!reset)
        if (const int result = options.init(argc, argv, home); result != 0)
            return result;

    applyDeveloperMode();

    // The listener belongs to the process (it outlives every property tree); it is
    // registered again on the new tree of a reset.
    static SimLogFileLine logFileLine;
    avAddChangeListener(&logFileLine, "/sim/log-file-line");

    KS_LOG(KS_GENERAL, KS_DEBUG, "Reading global defaults");
    const KSPath defaults = theGlobalState->getDataRoot() / "defaults.xml";
    if (!defaults.exists())
        fatalMessageBoxThenThrow("Missing file", "Couldn't load an essential simulator data file.",
                                 defaults.utf8Str());
    // A FIFO or device would block the start, a folder reads as nothing.
    if (!defaults.isFile())
        fatalMessageBoxThenThrow("Missing file", "Couldn't load an essential simulator data file.",
                                 defaults.utf8Str() + " is not a regular file");
    if (!avReadPropertyFile("defaults.xml", theGlobalState->getPropRoot(), true))
        fatalMessageBoxThenThrow("Corrupted file", "Couldn't load an essential simulator data file as it is corrupted.",
                                 defaults.utf8Str());
    KS_LOG(KS_GENERAL, KS_DEBUG, "Finished Reading global defaults");

    if (options.isOptionSet("restore-defaults") || options.isOptionSet("ignore-autosave")) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Ignoring user settings. Restoring defaults.");
    } else {
        theGlobalState->loadUserSettings(home);
    }
    applyModelDebugOutput(home);
    return 0;
}
