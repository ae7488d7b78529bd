#pragma once
// pkg::Catalog: one list of installable packages, published as a property-list file
// ("catalog.xml") and kept in a folder of the package root with its retrieval time
// (".timestamp"), the user's disable marker ("_disabled_") and the installed packages
// (its "Aircraft" folder).
//
// A catalogue applies a file by keeping its package objects across refreshes (new entries
// appended, vanished ones dropped), checks whether the file serves the application's
// version, validates its entries and reports every status change to its root, which passes
// it on to the delegates. The files it writes are replaced whole through a temporary file.
//
// A refresh downloads the file from the catalogue's url through the root's HTTP client and
// checks it before anything changes: a file that is not a property list, or one for another
// application version, leaves the catalogue as it was; one that passes replaces the stored
// file byte for byte. An alternate version named by the file is followed: a new catalogue
// when it has an id, the same catalogue at a new url when it has none.
//
// Bad catalogue data comes back as a status (VersionMismatch, ValidationFailure,
// ExtractFailure, ...); lookups answer null. Everything runs on the thread that owns the
// root and pumps its client.

#include "keelson/misc/path.hpp"
#include "keelson/package/package.hpp"
#include "keelson/package/package_types.hpp"
#include "keelson/props/props.hpp"

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <string>
#include <vector>

namespace keelson::pkg {

class CatalogParser;

class Catalog : public KSWeakReferenced
{
public:
    using StatusObserver = std::function<void(Catalog*)>;

    /// A new catalogue of the root with no file applied yet (status UnknownFailure).
    explicit Catalog(Root* root);
    virtual ~Catalog();
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;

    /// The catalogue stored in `directory`, or null when it has no readable "catalog.xml".
    static CatalogRef loadFromDirectory(Root* root, const KSPath& directory);
    /// A new catalogue of the root at `url` whose first download has started (status
    /// InProgress). The root takes it in when that download ends Refreshed; until then only
    /// the returned handle and the download keep it.
    static CatalogRef createWithUrl(Root* root, const std::string& url);

    // ---- Refresh ------------------------------------------------------------------------
    /// Downloads the catalogue file again; nothing while a download of it runs.
    void refresh();
    /// Whole seconds since the file was retrieved; 0 for a retrieval time in the future.
    int64_t secondsSinceRetrieval() const;
    /// Whether the catalogue wants a refresh: after a version mismatch or a failed
    /// download, or when older than its "max-age-sec" (the root's maximum age when it has
    /// none; a negative one never expires).
    bool isExpired() const;
    /// The largest catalogue file a download accepts.
    static constexpr size_t kMaxFileBytes = 64u << 20;
    class Downloader;

    // ---- Identity and state -------------------------------------------------------------
    std::string id() const;
    std::string url() const { return _url; }
    /// A NotFound status becomes UnknownFailure (nobody is told); nothing starts.
    void setUrl(const std::string& url);
    std::string name() const;
    std::string description() const;
    KSPropertyNode* properties() const { return _properties.get(); }
    KSPath installRoot() const { return _installRoot; }
    Status status() const { return _status; }
    Root* root() const { return _root; }
    /// Enabled by the user and in a usable state (Success, InProgress, DownloadFailure or
    /// Refreshed).
    bool isEnabled() const;
    bool isEnabledByUser() const { return _enabledByUser; }
    /// Writes or removes the disable marker and tells the root; false when the marker could
    /// not be written or removed (the choice then holds for this run only).
    bool setEnabledByUser(bool enabled);
    CatalogRef previousCatalog() const { return _previousCatalog; }
    void setPreviousCatalog(const CatalogRef& previous) { _previousCatalog = previous; }
    void addStatusObserver(const StatusObserver& observer) { _statusObservers.push_back(observer); }
    /// Whether the root dropped this catalogue: a removed catalogue never comes back.
    bool isRemoved() const { return _removed; }

    // ---- Packages -----------------------------------------------------------------------
    const PackageList& packages() const { return _packages; }
    PackageList installedPackages() const;
    /// Installed packages whose install has an update (which queues that update).
    PackageList packagesNeedingUpdate() const;
    PackageList packagesMatching(const KSPropertyNode* filter) const;
    PackageList packagesMatching(const PackageFilter& filter) const;
    /// By package id or by the id of one of its variants.
    PackageRef getPackageById(const std::string& id) const;
    /// The first package installed in a folder of that name.
    PackageRef getPackageByDirName(const std::string& dirName) const;
    PackageRef getPackageByPath(const std::string& dirName) const { return getPackageByDirName(dirName); }
    unsigned int markPackagesForInstall(const std::vector<std::string>& ids);

    // ---- Removal ------------------------------------------------------------------------
    bool removeInstallRoot();
    bool uninstallAll();

    // ---- Versions -----------------------------------------------------------------------
    static bool versionMatches(const std::string& appVersion, const KSPropertyNode* node);
    static const KSPropertyNode* matchingAlternateVersion(const KSPropertyNode* node, const std::string& appVersion);
    static std::string alternateVersionUrl(const KSPropertyNode* node, const std::string& appVersion);

    // ---- For the catalogue download -----------------------------------------------------
    /// Takes a catalogue file's contents: packages kept, added or dropped; the rest copied.
    /// Takes in a catalogue file's tree. With `replaced`, the trees it replaces (the last
    /// file's) are moved there instead of being let go of here.
    void applyCatalogProperties(KSPropertyNode* node, std::vector<KSPropertyNode_ptr>* replaced = nullptr);
    /// The catalogue id and every entry pass their checks (Package::validate).
    bool allPackagesValid() const;
    void setStatus(Status status);
    int64_t retrievalTime() const { return _retrievalTime; }
    void setRetrievalTime(int64_t seconds) { _retrievalTime = seconds; }
    void readTimestampFile();
    bool writeTimestampFile() const;
    /// Replaces the stored "catalog.xml" with the bytes of a downloaded file.
    bool writeCatalogFile(const std::string& bytes) const;
    /// The download of the catalogue file, held until it ends.
    RequestRef refreshRequest() const { return _refreshRequest; }
    void setRefreshRequest(const RequestRef& request) { _refreshRequest = request; }
    /// Stops a running download of the catalogue file (the root removes the catalogue).
    void cancelRefresh();
    void markRemoved() { _removed = true; }
    /// The root is going away: downloads are stopped and nothing reaches it any more.
    void detachRoot();

private:
    friend class Downloader;
    void startDownload(const std::string& url);
    /// `parser` read the body while it arrived (none: the body is read here).
    void downloadDone(Downloader* download, const std::string& body, CatalogParser* parser);
    void downloadFailed(Downloader* download);
    /// Ends the download: releases it when it is the running one, then sets the status.
    void finishRefresh(Downloader* download, Status status);
    void switchToAlternate(Downloader* download, const KSPropertyNode* alternate);
    void notifyStatusObservers();
    std::string localisedValue(const char* key) const;

    Root* _root;
    KSPropertyNode_ptr _properties;
    KSPath _installRoot;
    std::string _url;
    Status _status = UnknownFailure;
    RequestRef _refreshRequest;
    bool _enabledByUser = true;
    bool _removed = false;
    PackageList _packages;
    int64_t _retrievalTime = 0;
    std::unordered_map<std::string, Package*> _packagesById; // of _packages, which hold them
    std::vector<StatusObserver> _statusObservers;
    CatalogRef _previousCatalog;
    int _moves = 0; // url moves followed since the refresh began
};

} // namespace keelson::pkg
