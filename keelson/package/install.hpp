#pragma once
// pkg::Install: a package installed (or being installed) on disk: its folder, the revision
// found there, a status, the archive download in progress and the callbacks of those
// waiting for it.
//
// An update downloads the archive from one of the package's mirrors, picked at random by
// the root; the bytes stream into an MD5 digest and into an extractor writing a temporary
// folder beside the install folder ("_extract_<md5>"). When the transfer ends the digest is
// compared with the catalogue's, the package's folder of the archive gets its ".revision"
// and replaces the install folder in one rename: the previous install is kept aside until
// the new one is in place and comes back when the move fails. A checksum mismatch, a failed
// transfer or a 404 is retried on the remaining mirrors; an archive the extractor refuses
// is not. Every failure ends in a status through installResult, never in an exception.
//
// Threads: everything runs on the thread that pumps the root's HTTP client.

#include "keelson/misc/path.hpp"
#include "keelson/package/package.hpp"
#include "keelson/package/package_types.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace keelson::pkg {

class Install : public KSWeakReferenced
{
public:
    using Callback = std::function<void(Install*)>;
    using InstallCallback = Callback;
    using ProgressCallback = std::function<void(Install*, uint64_t, uint64_t)>;

    /// A record for the package's folder at `path`; reads ".revision" and registers itself
    /// with the package's root.
    Install(const PackageRef& package, const KSPath& path);
    virtual ~Install();
    Install(const Install&) = delete;
    Install& operator=(const Install&) = delete;

    /// The record of an existing install folder: the catalogue's package installed in a
    /// folder of that name. Throws ks_exception "no package with path:" when there is none.
    static InstallRef createFromPath(const KSPath& path, const CatalogRef& catalog);

    PackageRef package() const { return _package; }
    KSPath path() const { return _path; }
    unsigned int revision() const { return _revision; }
    Status status() const { return _status; }
    void resetStatus() { _status = InProgress; }
    bool hasUpdate() const;
    bool isDownloading() const { return _download.valid(); }
    bool isQueued() const;
    /// Bytes of the running download, or all bits set without one.
    uint64_t downloadedBytes() const;
    /// -1 without a download, 0 while the length is unknown.
    int32_t downloadedPercent() const;
    /// <install folder>/<package id>-set.xml.
    KSPath primarySetPath() const;

    void startUpdate();
    void cancelDownload();
    bool uninstall();

    Install* done(const Callback& cb);
    Install* fail(const Callback& cb);
    Install* always(const Callback& cb);
    Install* progress(const ProgressCallback& cb);

    class PackageArchiveDownloader;

private:
    friend class PackageArchiveDownloader;
    void parseRevision();
    void installProgress(uint64_t bytes, uint64_t total);
    void installResult(Status status);
    /// The status every install of this package would end with before any download, or
    /// Success when it may start.
    Status refusalBeforeDownload() const;

    PackageRef _package;
    unsigned int _revision = 0;
    KSPath _path;
    RequestRef _download;
    Status _status = InProgress;
    std::vector<Callback> _doneCallbacks;
    std::vector<Callback> _failCallbacks;
    std::vector<Callback> _alwaysCallbacks;
    std::vector<ProgressCallback> _progressCallbacks;
};

} // namespace keelson::pkg
