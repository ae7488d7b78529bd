#pragma once
// How each kind of request becomes one HTTP repository sync, and the worker's memory of
// what it has done. The scenery folder mirrors the server below its base URL: one root per
// suffix ("Terrain", "Objects", ...), shared by every tile of that suffix and kept to the one
// tile by an entry filter; "Airports", "Models" and folders asked for by name directly below
// it; and, at the server's root, the "Airports" tree as one archive ("Airports_archive.*")
// for the first download.
//
// The caches: `synced` (folders synced or recently failed, each with an expiry) and `missing`
// (folders the server does not have), kept across runs in the property-list file
// "RecheckCache" of the scenery folder with 64-bit expiry stamps.
//
// Threads: the worker thread (and the probe); no locks.

#include "keelson/io/http_repository.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/scene/tsync/sync_request.hpp"

#include <cstdint>
#include <map>
#include <string>

/// The folders and servers a request is planned against.
struct KSSyncLayout {
    std::string sceneryDir;
    std::string sceneryServer;
    std::string townmeshServer;
    KSPath installedCopyDir;
};

/// One repository set-up: where it syncs into and from, and which entries it keeps.
struct KSRepositoryPlan {
    bool ok = false;
    /// A failure that is no error of the user's (a Townmesh tile while no Townmesh server
    /// is known): it counts no error.
    bool quiet = false;
    KSPath root;
    std::string url;
    KSPath installedCopy; // null: none
    keelson::HTTPRepository::SyncFilter filter;
    /// The first "Airports" download, as the server's archive.
    bool archive = false;
};

/// Plans a request; `directoryWasMissing` tells whether its folder was missing locally.
/// Failures are logged (class tilepull).
KSRepositoryPlan ksPlanRequest(const SyncRequest& request, bool directoryWasMissing, const KSSyncLayout& layout);

/// The filter that keeps a suffix's repository to one tile: the 10-degree folder `tenDeg`
/// at the root, the tile `oneDeg` inside it and everything below the tile.
keelson::HTTPRepository::SyncFilter ksTileFilter(const std::string& tenDeg, const std::string& oneDeg);
/// The filter of the first "Airports" download: the "Airports_archive." files at the root.
keelson::HTTPRepository::SyncFilter ksArchiveFilter();

/// The suffixes served by the Townmesh server.
bool ksIsTownmeshSuffix(const std::string& suffix);

class KSSyncCaches
{
public:
    /// FromCache, Absent or NoStatus for a request folder at wall-clock second `now`.
    SyncRequest::Status status(const std::string& directory, const std::string& sceneryDir, int64_t now) const;

    void markSynced(const std::string& directory, int64_t expiry) { _synced[directory] = expiry; }
    void markMissing(const std::string& directory, int64_t expiry) { _missing[directory] = expiry; }
    void forgetSynced(const std::string& directory) { _synced.erase(directory); }
    void clear();

    /// Loads the file, dropping entries that expired before `now`; a missing file loads
    /// nothing, a malformed one is discarded with a message. Entries read replace those held.
    void read(const KSPath& file, int64_t now);
    /// Writes every entry to a temporary file beside `file`, then renames it over the file.
    /// False (with the reason in `error`) when that failed; the old file is then untouched.
    bool write(const KSPath& file, std::string& error) const;

    const std::map<std::string, int64_t>& synced() const { return _synced; }
    const std::map<std::string, int64_t>& missing() const { return _missing; }

private:
    std::map<std::string, int64_t> _synced;
    std::map<std::string, int64_t> _missing;
};
