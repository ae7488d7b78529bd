/*
 * Maps a request onto the root folder, URL and entry filter of one HTTP sync, and keeps two maps
 * from folder to expiry stamp that tell which folders need no new sync. ksPlanRequest() picks a
 * planner by the request's kind; a plan starts with `ok` false, so a planner that returns early
 * reports failure. Planning changes nothing on disk and does not consult the caches. These travel
 * to and from their file as a property list, in which the node name tells the two maps apart.
 */
#include "keelson/scene/tsync/sync_repositories.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"

#include <array>

namespace kp = keelson::platform;
using keelson::HTTPRepository;

namespace {

bool isDirectory(const std::string& path)
{
    const auto st = kp::fileStatus(path);
    return st && st->isDirectory;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

KSPath installedCopyFor(const KSSyncLayout& layout, const std::string& relative)
{
    // Looked up anew for each plan, so an installed copy that appears or vanishes between two
    // requests is noticed.
    if (layout.installedCopyDir.isNull() || !isDirectory(layout.installedCopyDir.utf8Str()))
        return KSPath();
    return layout.installedCopyDir / relative;
}

// Empty pieces are kept: "Terrain//e005n48" gives "Terrain", "" and "e005n48", which lets
// planTile() refuse it. An empty text gives one empty piece.
std::vector<std::string> splitPath(const std::string& text)
{
    std::vector<std::string> parts;
    size_t from = 0;
    while (true) {
        const size_t slash = text.find('/', from);
        parts.push_back(text.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos)
            return parts;
        from = slash + 1;
    }
}

KSRepositoryPlan planDataDir(const SyncRequest& request, const KSSyncLayout& layout)
{
    KSRepositoryPlan plan;
    plan.ok = true;
    plan.root = KSPath::fromUtf8(layout.sceneryDir) / request.directory;
    plan.url = layout.sceneryServer + "/" + request.directory;
    plan.installedCopy = installedCopyFor(layout, request.directory);
    return plan;
}

KSRepositoryPlan planAirportArchive(const KSSyncLayout& layout)
{
    KS_LOG(KS_TILEPULL, KS_INFO, "doing Airports download via tarball");
    KSRepositoryPlan plan;
    plan.ok = true;
    plan.archive = true;
    // The archive lies directly below the server's base URL, so the root is the whole scenery
    // folder, and the filter is what keeps the sync away from the other folders in it.
    plan.root = KSPath::fromUtf8(layout.sceneryDir);
    plan.url = layout.sceneryServer;
    plan.filter = ksArchiveFilter();
    return plan;
}

KSRepositoryPlan planTile(const SyncRequest& request, const KSSyncLayout& layout)
{
    KSRepositoryPlan plan;
    const std::vector<std::string> parts = splitPath(request.directory);
    // Exactly suffix, 10-degree folder and tile: "Terrain/e000n40" has two pieces and fails. The
    // plan returned then still has `ok` and `quiet` false, which marks a real error.
    if (parts.size() != 3 || parts[0].empty() || parts[1].empty() || parts[2].empty()) {
        KS_LOG(KS_TILEPULL, KS_ALERT, "Bad tile path:" << request.directory);
        return plan;
    }
    const std::string& suffix = parts[0];
    if (request.kind == SyncRequest::TownmeshTileDir) {
        if (layout.townmeshServer.empty()) {
            KS_LOG(KS_TILEPULL, KS_WARN, "No Townmesh server defined for:" << request.directory);
            plan.quiet = true;
            return plan;
        }
        plan.url = layout.townmeshServer + "/" + suffix;
    } else {
        plan.url = layout.sceneryServer + "/" + suffix;
    }
    plan.ok = true;
    // The root stops at the suffix: "Objects/e000n40/e005n48" syncs into "Objects", and the filter
    // leads from there through "e000n40" to "e005n48". Root, URL and installed copy must stay at
    // this same level, as the filter's folders are relative to it.
    plan.root = KSPath::fromUtf8(layout.sceneryDir) / suffix;
    plan.installedCopy = installedCopyFor(layout, suffix);
    plan.filter = ksTileFilter(parts[1], parts[2]);
    return plan;
}

} // namespace

bool ksIsTownmeshSuffix(const std::string& suffix)
{
    static const std::array<const char*, 4> names = {"Buildings", "Roads", "Pylons", "Details"};
    for (const char* n : names)
        if (suffix == n)
            return true;
    return false;
}

HTTPRepository::SyncFilter ksTileFilter(const std::string& tenDeg, const std::string& oneDeg)
{
    const std::string tile = tenDeg + "/" + oneDeg;
    // The strings are captured by value because the filter is kept in the plan and runs after this
    // call has returned.
    return [tenDeg, oneDeg, tile](const HTTPRepository::SyncItem& item) {
        const std::string& dir = item.relativeDir;
        // On the way down to the tile: its 10-degree folder at the root, the tile (and files
        // named after it) inside that; siblings are other tiles, passed by in silence.
        if (dir.empty())
            return item.entryName == tenDeg;
        if (dir == tenDeg)
            return startsWith(item.entryName, oneDeg);
        // The added slash matters: "e000n40/e005n480" begins with the tile's text but is another
        // folder.
        if (dir == tile || startsWith(dir, tile + "/"))
            return true;
        KS_LOG(KS_TILEPULL, KS_ALERT, "Tile sync: saw weird path:" << dir << " file " << item.entryName);
        return false;
    };
}

HTTPRepository::SyncFilter ksArchiveFilter()
{
    return [](const HTTPRepository::SyncItem& item) {
        // The extension is left open, so "Airports_archive.tgz" and "Airports_archive.tar.xz" both
        // pass.
        return item.relativeDir.empty() && startsWith(item.entryName, "Airports_archive.");
    };
}

KSRepositoryPlan ksPlanRequest(const SyncRequest& request, bool directoryWasMissing, const KSSyncLayout& layout)
{
    switch (request.kind) {
    case SyncRequest::AirportsDir:
        // Once the folder exists, "Airports" is synced like any other data folder, entry by entry.
        return directoryWasMissing ? planAirportArchive(layout) : planDataDir(request, layout);
    case SyncRequest::TileDir:
    case SyncRequest::TownmeshTileDir:
        return planTile(request, layout);
    default:
        return planDataDir(request, layout);
    }
}

// ---- caches -------------------------------------------------------------------------------

SyncRequest::Status KSSyncCaches::status(const std::string& directory, const std::string& sceneryDir, int64_t now) const
{
    // This map is asked first and its answer is final: a folder found here with a passed expiry
    // gives NoStatus even if it is also listed as missing.
    if (auto it = _synced.find(directory); it != _synced.end()) {
        // A recent failure too is answered from here, while its folder exists.
        if (it->second > now && isDirectory(sceneryDir + "/" + directory))
            return SyncRequest::FromCache;
        return SyncRequest::NoStatus;
    }
    // The stamp is not compared here. A folder stays Absent until clear(), or until a later run's
    // read() drops the expired entry.
    if (_missing.count(directory))
        return SyncRequest::Absent;
    return SyncRequest::NoStatus;
}

void KSSyncCaches::clear()
{
    _synced.clear();
    _missing.clear();
}

void KSSyncCaches::read(const KSPath& file, int64_t now)
{
    if (file.isNull() || !kp::pathExists(file.utf8Str()))
        return;
    KSSharedPtr<KSPropertyNode> root(new KSPropertyNode);
    try {
        // Parsed into a fresh tree first, so a malformed file leaves both maps as they were.
        readProperties(file, root.get());
    } catch (const ks_exception&) {
        KS_LOG(KS_TILEPULL, KS_INFO, "corrupted persistent cache, discarding");
        return;
    }
    for (int i = 0; i < root->nChildren(); ++i) {
        const KSPropertyNode* entry = root->getChild(i);
        const std::string path = entry->getStringValue("path", "");
        const int64_t stamp = entry->getLongValue("stamp", 0);
        // An absent stamp reads as 0 and counts as long expired. A stamp equal to `now` is still
        // loaded, though status() wants a later one for FromCache.
        if (path.empty() || stamp < now)
            continue;
        if (std::string(entry->getNameString()) == "not-found")
            _missing[path] = stamp;
        else
            _synced[path] = stamp;
    }
}

bool KSSyncCaches::write(const KSPath& file, std::string& error) const
{
    KSSharedPtr<KSPropertyNode> root(new KSPropertyNode);
    auto add = [&root](const char* name, const std::string& path, int64_t stamp) {
        KSPropertyNode* entry = root->addChild(name);
        entry->setStringValue("path", path);
        entry->setLongValue("stamp", stamp);
    };
    for (const auto& [path, stamp] : _synced)
        add("entry", path, stamp);
    for (const auto& [path, stamp] : _missing)
        add("not-found", path, stamp);
    try {
        // Failure arrives as an exception and leaves here as false plus its message; `error` is
        // not touched on success.
        writeProperties(file, root.get(), true, KSPropertyNode::ARCHIVE);
    } catch (const ks_exception& e) {
        error = e.getFormattedMessage();
        return false;
    }
    return true;
}
