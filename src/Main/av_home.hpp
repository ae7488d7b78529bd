#pragma once
// The user-data folder ("home") and the guard that keeps two simulator processes from
// writing into it at once.
//
// The home is $AV_HOME when set and not empty, else ".vanesim" in the user's home folder.
// The first process to start takes the instance lock (the file "vanesim.lock" in the home,
// held with a shared flock by every running instance) and runs with a writable home; a
// process that starts while another holds the lock runs with /sim/avhome-readonly true. A
// crashed process leaves no stale lock: the system drops its hold.
//
// A home made or used by the simulator carries the marker file ".vanesim-home"; uninstall
// removes only folders that carry it, never "/" or the user's own home folder, and never a
// home whose instance lock a running simulator holds.
//
// Threads: main thread.

#include "keelson/misc/path.hpp"

#include <functional>

/// Results of avInitHome.
enum AVHomeResult : int {
    AVHomeWritable = 0,      ///< this process is the only instance
    AVHomeInUse = 1,         ///< another instance holds the lock: read-only
    AVHomeReadOnlyAlready = 2,
    AVHomeFailed = 3,
};

/// The name of the marker file every simulator home holds.
inline constexpr const char* kHomeMarkerFile = ".vanesim-home";
inline constexpr const char* kInstanceLockFile = "vanesim.lock";

/// ".vanesim" in the user's home folder; fatal (throws) when $HOME is not set.
KSPath avPlatformDefaultHome();
KSPath avHomePath();
/// Sets the global state's home, creates it, takes the instance lock and writes
/// /sim/avhome-readonly.
int avInitHome();
/// Lets go of the instance lock, so that a process started next gets a writable home.
void avCloseInstanceLock();
/// Nothing to delete on this platform: the lock vanishes with its holders.
void avDeleteLockFile();

/// Removes the home (which holds the downloads, the texture cache and the Tilepull scenery)
/// and what earlier builds made in ~/Aerovane/Downloads; the exit status (0 or 1).
/// `removeTree` removes a folder with its content and answers success; tests give one that
/// fails.
int avUninstall(const std::function<bool(const KSPath&)>& removeTree = {});
