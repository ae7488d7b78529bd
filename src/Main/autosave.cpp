#include "src/Main/autosave.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/props/props_io.hpp"

#include <cerrno>
#include <cstdio>

namespace {

bool matchesAny(const std::string& path, const std::vector<std::string>& patterns)
{
    for (const std::string& pattern : patterns)
        if (keelson::strutils::matchPathToTemplate(path, pattern))
            return true;
    return false;
}

// (major, minor) of a dotted release text; false with fewer than two parts.
bool releaseNumbers(const std::string& version, int& major, int& minor)
{
    const std::vector<std::string> parts = keelson::strutils::split(version, ".");
    if (parts.size() < 2)
        return false;
    major = keelson::strutils::toInt(parts[0]);
    minor = keelson::strutils::toInt(parts[1]);
    return true;
}

// "line L, column C" of a reader failure, or empty when the reader did not say.
std::string placeInFile(const ks_exception& e)
{
    const auto* io = dynamic_cast<const ks_io_exception*>(&e);
    if (!io || io->getLocation().getLine() < 0)
        return {};
    std::string place = "line " + std::to_string(io->getLocation().getLine());
    if (io->getLocation().getColumn() >= 0)
        place += ", column " + std::to_string(io->getLocation().getColumn());
    return place;
}

// An autosave file that does not read is moved aside (replacing the one kept last time)
// before the settings are saved again, so that what it held is not lost by the next save and
// the user can mend it.
void keepUnreadableSettings(const KSPath& file, const ks_exception& e)
{
    const std::string place = placeInFile(e);
    const std::string where = file.utf8Str() + (place.empty() ? "" : ", " + place);
    // A read-only home belongs to another instance; a folder or other special entry is not
    // the user's settings and stays where it is.
    if (avGetBool("/sim/avhome-readonly", false) || !KSPath(file.utf8Str()).isFile()) {
        KS_LOG(KS_INPUT, KS_ALERT, "The saved settings in " << where << " cannot be read: " << e.getMessage());
        return;
    }
    const KSPath kept(file.utf8Str() + ".bad");
    if (!KSPath(file).rename(kept)) {
        KS_LOG(KS_INPUT, KS_ALERT,
               "The saved settings in " << where << " cannot be read (" << e.getMessage()
                                        << ") and could not be moved aside; they are not saved over");
        // Without a copy aside the file must not be overwritten at exit.
        avSetBool("/sim/startup/save-on-exit", false);
        return;
    }
    KS_LOG(KS_INPUT, KS_ALERT,
           "The saved settings in " << where << " cannot be read (" << e.getMessage() << "); it was kept as "
                                    << kept.utf8Str() << " and will be saved anew");
}

} // namespace

void removeBlacklistedNodes(KSPropertyNode* node, const std::vector<std::string>& patterns)
{
    if (matchesAny(node->getPath(), patterns)) {
        if (KSPropertyNode* parent = node->getParent())
            parent->removeChild(node);
        return;
    }
    // Walk a copy of the child list: removing one must not skip the sibling after it.
    const PropertyList children = node->getChildrenList();
    for (const KSPropertyNode_ptr& child : children)
        removeBlacklistedNodes(child.get(), patterns);
}

std::string AVGlobals::autosaveFileName() const
{
    const std::vector<std::string> parts = keelson::strutils::split(releaseVersion, ".");
    if (parts.size() < 2)
        return "autosave.xml";
    return "autosave_" + parts[0] + "_" + parts[1] + ".xml";
}

KSPath AVGlobals::autosaveFilePath(const KSPath& folder) const
{
    return (folder.isNull() ? homeDir : folder) / autosaveFileName();
}

void AVGlobals::loadUserSettings(const KSPath& givenFolder)
{
    const KSPath folder = givenFolder.isNull() ? homeDir : givenFolder;
    userSettingsLoaded = true;

    const KSPath file = autosaveFilePath(folder);
    KSPropertyNode_ptr settings = new KSPropertyNode();
    if (file.exists()) {
        KS_LOG(KS_INPUT, KS_INFO, "Reading user settings from " << file);
        try {
            readProperties(file, settings.get(), KSPropertyNode::USERARCHIVE);
        } catch (const ks_exception& e) {
            KS_LOG(KS_INPUT, KS_WARN,
                   "failed to read user settings:" << e.getMessage() << "(from " << e.getOrigin() << ")");
            keepUnreadableSettings(file, e);
        }
    } else {
        migrateUserSettings(folder, settings.get());
    }

    if (KSPropertyNode* ai = settings->getChild("ai"))
        ai->removeChildren("models");
    copyProperties(settings.get(), propRoot.get());
}

void AVGlobals::saveUserSettings(const KSPath& givenFolder)
{
    const KSPath folder = givenFolder.isNull() ? homeDir : givenFolder;
    if (!userSettingsLoaded || !propRoot || !propRoot->getBoolValue("/sim/startup/save-on-exit", false))
        return;
    userSettingsLoaded = false;

    KSPath file = autosaveFilePath(folder);
    file.createDir(0700);
    KS_LOG(KS_IO, KS_INFO, "Saving user settings to " << file);
    errno = 0;
    try {
        writeProperties(file, propRoot.get(), false, KSPropertyNode::USERARCHIVE);
    } catch (const ks_exception& e) {
        // The cause the system gave for the failed open, write or rename, with the file.
        const int error = errno;
        guiErrorMessage("Error writing autosave " + file.utf8Str()
                            + (error != 0 ? ": " + keelson::strutils::errorString(error) : std::string()),
                        e);
    }
    KS_LOG(KS_INPUT, KS_DEBUG, "Finished Saving user settings");
}

void AVGlobals::migrateUserSettings(const KSPath& folder, KSPropertyNode* target)
{
    int major = 0;
    int minor = 0;
    if (!releaseNumbers(releaseVersion, major, minor))
        return;

    int bestMajor = 0;
    int bestMinor = 0;
    KSPath best;
    for (const KSPath& file : keelson::Dir(folder).children(keelson::Dir::FilterFiles, ".xml")) {
        int fileMajor = 0;
        int fileMinor = 0;
        const std::string base = file.fileBase();
        if (std::sscanf(base.c_str(), "autosave_%d_%d", &fileMajor, &fileMinor) != 2)
            continue;
        if (fileMajor > major || (fileMajor == major && fileMinor > minor) || fileMajor < 2000)
            continue;
        if (fileMajor > bestMajor || (fileMajor == bestMajor && fileMinor > bestMinor)) {
            bestMajor = fileMajor;
            bestMinor = fileMinor;
            best = file;
        }
    }
    if (best.isNull() || !best.exists())
        return;

    KS_LOG(KS_GENERAL, KS_INFO, "Migrating old autosave:" << best);
    KSPropertyNode_ptr old = new KSPropertyNode();
    try {
        readProperties(best, old.get(), KSPropertyNode::USERARCHIVE);
    } catch (const ks_exception& e) {
        KS_LOG(KS_GENERAL, KS_WARN,
               "failed to read previous user settings:" << e.getMessage() << "(from " << e.getOrigin() << ")");
        return;
    }

    std::vector<std::string> patterns;
    KSPropertyNode* blacklist = propRoot->getNode("/sim/autosave-migration/blacklist", true);
    for (const KSPropertyNode_ptr& path : blacklist->getChildren("path"))
        patterns.emplace_back(path->getStringValue());
    removeBlacklistedNodes(old.get(), patterns);

    if (bestMajor < 2019)
        if (KSPropertyNode* wheel = old->getNode("/sim/mouse/invert-mouse-wheel"))
            wheel->setBoolValue(!wheel->getBoolValue());

    copyProperties(old.get(), target);
    avSetBool("/sim/autosave-migration/did-migrate", true);
}
