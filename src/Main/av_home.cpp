#include "src/Main/av_home.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/message_box.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/platform/instance_lock.hpp"

#include <cstdio>
#include <cstring>
#include <iostream>

namespace {

keelson::platform::InstanceLock& instanceLock()
{
    static keelson::platform::InstanceLock lock;
    return lock;
}

void writeMarker(const KSPath& home)
{
    const KSPath marker = home / kHomeMarkerFile;
    if (marker.exists())
        return;
    ks_ofstream out(marker, std::ios::out | std::ios::trunc);
    out << "This folder holds the user data of the Vanesim flight simulator.\n"
           "`vanesim --uninstall` removes it.\n";
}

bool removeTreeDefault(const KSPath& folder) { return keelson::Dir(folder).remove(true); }

// Why a folder must not be removed as the home, or empty when it may.
std::string refusalReason(const KSPath& home)
{
    const KSPath canonical = home.realpath();
    if (canonical.utf8Str() == "/")
        return "it is the root folder";
    const KSPath userHome = KSPath::home();
    if (!userHome.isNull() && canonical == userHome.realpath())
        return "it is your home folder";
    if (canonical.exists() && !(canonical / kHomeMarkerFile).exists())
        return std::string("it does not look like a Vanesim user-data folder (no ") + kHomeMarkerFile
               + " file in it)";
    return {};
}

} // namespace

KSPath avPlatformDefaultHome()
{
    const KSPath home = KSPath::home();
    if (home.isNull())
        fatalMessageBoxThenThrow("Aerovane", "Unable to get the value of HOME.",
                                 "Aerovane is unable to retrieve the value of the HOME environment variable. "
                                 "Aerovane can't continue its execution without this value, sorry.");
    return home / ".vanesim";
}

KSPath avHomePath()
{
    const KSPath fromEnv = KSPath::fromEnv("AV_HOME");
    return fromEnv.isNull() ? avPlatformDefaultHome() : fromEnv;
}

int avInitHome()
{
    const KSPath path = avHomePath();
    if (!path.isDir())
        keelson::Dir(path).create(0755);
    theGlobalState->setHomeDir(path);
    const KSPath home = theGlobalState->getHomeDir();
    if (!home.isDir()) {
        fatalMessageBox("Problem setting up user data",
                        "Unable to create the user-data storage folder at '" + path.utf8Str() + "'.", "");
        return AVHomeFailed;
    }

    if (avGetBool("/sim/avhome-readonly", false)) {
        KS_LOG(KS_GENERAL, KS_INFO, "Running with AV_HOME readonly");
        return AVHomeReadOnlyAlready;
    }

    int error = 0;
    using State = keelson::platform::InstanceLock::State;
    const State state = instanceLock().acquire(home.utf8Str(), kInstanceLockFile, error);
    if (state == State::Failed) {
        std::printf("lock file error: %d\n", error);
        KS_LOG(KS_GENERAL, KS_POPUP,
               "Failed to create lock file for multi-app protection: " << std::strerror(error));
        return AVHomeFailed;
    }
    if (state == State::Shared) {
        KS_LOG(KS_GENERAL, KS_ALERT, "aerovane instance already running, switching to AV_HOME read-only.");
        avSetBool("/sim/avhome-readonly", true);
        return AVHomeInUse;
    }
    KS_LOG(KS_GENERAL, KS_INFO, "Created multi-app lock file, we are in writeable mode");
    avSetBool("/sim/avhome-readonly", false);
    writeMarker(home);
    return AVHomeWritable;
}

void avCloseInstanceLock() { instanceLock().release(); }

void avDeleteLockFile() {}

int avUninstall(const std::function<bool(const KSPath&)>& removeTree)
{
    const auto remove = removeTree ? removeTree : removeTreeDefault;
    const KSPath home = avHomePath();

    if (const std::string reason = refusalReason(home); !reason.empty()) {
        std::cerr << "Refusing to remove AV_HOME '" << home.utf8Str() << "': " << reason << std::endl;
        return 1;
    }
    // A simulator that runs on this home would write into it again (without its marker);
    // the hold taken here lasts until the removal is done.
    keelson::platform::InstanceLock lock;
    if (KSPath(home.utf8Str()).isDir()) {
        int error = 0;
        if (lock.acquire(home.utf8Str(), kInstanceLockFile, error) == keelson::platform::InstanceLock::State::Shared) {
            std::cerr << "Refusing to remove AV_HOME '" << home.utf8Str()
                      << "': a running simulator uses it; quit it first" << std::endl;
            return 1;
        }
    }
    if (home.exists() && !remove(home)) {
        std::cerr << "Errors occurred trying to remove AV_HOME";
        return 1;
    }
    if (home.exists()) {
        std::cerr << "unable to remove AV_HOME";
        return 1;
    }

    // The downloads now live in the home, removed above. Earlier builds kept them in
    // ~/Aerovane/Downloads: what they made there goes too, and the folders when left empty.
    if (KSPath::home().isNull())
        return 0;
    const KSPath legacy = KSPath::home() / "Aerovane";
    const KSPath downloads = legacy / "Downloads";
    for (const char* made : {"Tilepull", "Aircraft", "TextureCache"})
        if (KSPath(downloads / made).exists() && !remove(downloads / made))
            std::cerr << "Errors occurred trying to remove Documents/Aerovane/" << made;
    for (const KSPath& folder : {downloads, legacy})
        if (KSPath(folder.utf8Str()).isDir() && keelson::Dir(folder).isEmpty())
            keelson::Dir(folder).remove(false);
    return 0;
}
