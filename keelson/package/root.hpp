#pragma once
// pkg::Root: the centre of the package system. One root owns a folder of catalogues (one
// sub-folder each, holding its "catalog.xml" and its installed packages) and everything
// known about it: the enabled and the disabled catalogues, the install record of every
// package looked at, the queue of archive downloads (one at a time, dependencies first)
// and the ids of the catalogues the user removed ("RemovedCatalogs").
//
// The root reaches the network only through the HTTP client its owner hands it; until then
// requests wait. It refreshes its catalogues (all, or those older than its maximum age) and
// fetches package thumbnails, keeping each as a file of "ThumbnailCache" that is used for
// seven days before it is fetched again. It tells its delegates of every change,
// synchronously and in the order they were added.
//
// Threads: no locks; every operation, every HTTP completion that calls back into the root
// and every delegate call runs on the thread that pumps the client.

#include "keelson/misc/path.hpp"
#include "keelson/package/package_types.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

class KSPropertyNode;

namespace HTTP {
class Client;
}

namespace keelson::pkg {

class Root : public KSWeakReferenced
{
public:
    /// Opens (creating when missing) the folder and loads its stored catalogues. The
    /// locale starts as the environment's "LOCALE".
    Root(const KSPath& path, const std::string& appVersion);
    virtual ~Root();
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;

    KSPath path() const { return _path; }
    std::string applicationVersion() const { return _version; }
    int catalogVersion() const { return 4; }
    std::string getLocale() const { return _locale; }
    void setLocale(const std::string& locale) { _locale = locale; }
    uint32_t maxAgeSeconds() const { return _maxAgeSeconds; }
    void setMaxAgeSeconds(uint32_t seconds) { _maxAgeSeconds = seconds; }

    /// Hands over the client (not owned); requests made before it go out now. Null detaches
    /// the root from a client about to go away.
    void setHTTPClient(HTTP::Client* client);
    HTTP::Client* getHTTPClient() const { return _httpClient; }

    void addDelegate(Delegate* delegate);
    void removeDelegate(Delegate* delegate);

    // ---- Catalogues ---------------------------------------------------------------------
    CatalogList catalogs() const;
    CatalogList allCatalogs() const;
    CatalogRef getCatalogById(const std::string& id) const;
    CatalogRef getCatalogByUrl(const std::string& url) const;
    /// Removes the catalogue's folder, records the id in "RemovedCatalogs" and stops its
    /// download; false for an unknown or empty id or when the folder stays.
    bool removeCatalogById(const std::string& id);
    bool removeCatalog(const CatalogRef& catalog);
    std::vector<std::string> removedCatalogIds() const { return _removedCatalogs; }
    /// Called by a catalogue whenever its status changes.
    void catalogRefreshStatus(const CatalogRef& catalog, Status status);
    /// Catalogues whose download runs.
    bool isRefreshing(const CatalogRef& catalog) const { return _refreshingCatalogs.count(catalog) > 0; }
    /// Whether any catalogue download runs.
    bool isRefreshing() const { return !_refreshingCatalogs.empty(); }
    /// Downloads the enabled catalogues older than the maximum age (all of them when
    /// forced) and every disabled one. With nothing to download the delegates hear at once
    /// that no refresh runs (a null catalogue, Refreshed).
    void refresh(bool force = false);

    // ---- Thumbnails ---------------------------------------------------------------------
    /// Delivers the image at an http or https URL to every delegate (thumbnailDataReceived),
    /// before returning when the cache holds a file younger than seven days, else once it is
    /// downloaded. A download refused with 403 is tried up to three times more; another
    /// failure delivers an older cache file when there is one, else the delegates hear
    /// thumbnailDownloadFailed. A URL whose download failed is not fetched again in this
    /// root's life.
    void requestThumbnailData(const std::string& url);
    /// <root>/ThumbnailCache/<SHA-1 of the URL><extension>, empty for a URL without a '.'.
    KSPath thumbnailCachePath(const std::string& url) const;
    static constexpr int64_t kThumbnailMaxAgeSeconds = 7 * 24 * 3600;

    // ---- Packages and installs ----------------------------------------------------------
    /// "catalogue.package" looks in that catalogue (disabled ones too); a plain id in every
    /// enabled catalogue.
    PackageRef getPackageById(const std::string& id) const;
    PackageList allPackages() const;
    PackageList packagesMatching(const KSPropertyNode* filter) const;
    PackageList packagesNeedingUpdate() const;
    InstallRef existingInstallForPackage(const PackageRef& package);
    void registerInstall(const InstallRef& install);
    void unregisterInstall(const InstallRef& install);

    // ---- The download queue -------------------------------------------------------------
    /// Queues the install after the installs of its dependencies; starts it when nothing
    /// else downloads. Throws ks_exception for a null install, a missing dependency or a
    /// dependency cycle.
    void scheduleToUpdate(const InstallRef& install);
    bool isInstallQueued(const InstallRef& install) const;
    void startInstall(const InstallRef& install);
    void installProgress(const InstallRef& install, uint64_t bytes, uint64_t total);
    void finishInstall(const InstallRef& install, Status status);
    void cancelDownload(const InstallRef& install);
    void scheduleAllUpdates();
    bool hasQueuedInstalls() const { return !_updateQueue.empty(); }

    // ---- HTTP ---------------------------------------------------------------------------
    void makeHTTPRequest(const RequestRef& request);
    void cancelHTTPRequest(const RequestRef& request, const std::string& reason);

    /// Which of `count` mirrors to try next (0 to count - 1); count must not be 0.
    size_t pickMirror(size_t count);
    /// Makes the mirror choices repeatable.
    void setMirrorSeed(uint32_t seed) { _mirrorRandom.seed(seed); }

private:
    class ThumbnailDownloader;
    friend class ThumbnailDownloader;
    struct ThumbnailRecord
    {
        uint32_t retryCount = 0;
        bool pending = false;
        KSPath cachedPath;
    };
    bool loadFreshCachedThumbnail(const std::string& url);
    void readThumbnailFile(const std::string& url, const KSPath& path);
    void storeThumbnail(const std::string& url, const std::string& bytes);
    void startThumbnailDownload(const std::string& url);
    void thumbnailDownloadDone(ThumbnailDownloader* request, Status status, const std::string& bytes);
    void dropThumbnailDownloads();

    void readRemovedCatalogs();
    bool writeRemovedCatalogs() const;
    void startNextInstall(const InstallRef& ended);
    void forgetCatalog(const CatalogRef& catalog);
    /// Tells every delegate, unless the root is closing. By index: a delegate may add or
    /// remove delegates while it is called.
    template <typename F>
    void notify(F&& call)
    {
        if (_closing)
            return;
        for (size_t i = 0; i < _delegates.size(); ++i)
            call(_delegates[i]);
    }

    std::vector<Delegate*> _delegates;
    KSPath _path;
    std::string _locale;
    HTTP::Client* _httpClient = nullptr;
    std::map<std::string, CatalogRef> _catalogs;
    CatalogList _disabledCatalogs;
    uint32_t _maxAgeSeconds = 86400;
    std::string _version;
    std::set<CatalogRef> _refreshingCatalogs;
    std::deque<InstallRef> _updateQueue;
    std::deque<RequestRef> _pendingRequests;
    std::map<PackageRef, InstallRef> _installs;
    std::vector<std::string> _removedCatalogs;
    std::set<const Package*> _scheduling; // packages whose dependencies are being followed
    std::mt19937 _mirrorRandom{std::random_device{}()};
    std::map<std::string, ThumbnailRecord> _thumbnailRecords;
    std::set<RequestRef> _thumbnailRequests; // running downloads
    bool _closing = false;
};

} // namespace keelson::pkg
