#pragma once
// HTTPRepository: keeps a local folder identical to a remote tree published over HTTP, in
// which every folder carries a ".dirindex" file listing its entries with their SHA-1
// hashes ("version:1", then "f:name:sha1:size", "d:name:sha1", "t:name:sha1:size"; a folder's
// hash is that of its own index). A sync starts at the root index and works downwards: each
// index that arrives is checked against the hash its parent listed and stored, and its
// folder reconciled: missing and changed files and indexes are fetched (five requests at
// most in flight), entries the index no longer lists are removed, unchanged subfolders are
// walked from their stored index without a download, and downloaded tarballs are unpacked
// beside themselves in small steps. Local hashes come from a per-folder cache (".dirhash")
// checked against each file's size and modification time, so an unchanged mirror is
// verified without reading its files.
//
// What the mirror never does: write an answer other than 200 into a file; let a download
// replace a file before its hash matched the index (a mismatch is fetched once more, then
// dropped); remove anything in a folder it did not make (one without a ".dirindex" that
// holds files of its own: such a folder is left alone and the sync reports an I/O error);
// follow an index entry named "", ".", "..", ".dirindex", ".dirhash" or holding a separator.
// Names beginning with "." are never removed.
//
// Threads: one thread drives a repository: it pumps the HTTP client (whose callbacks run the
// requests' completions) and calls runPendingTasks, isSyncing and status. Downloaded files
// are written, hashed and moved into place by a thread of the repository's own, so the
// driving thread only receives; what became of each file is applied in runPendingTasks,
// and the sync is not over until it was. The two share only the writer's queue.

#include "keelson/misc/path.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace HTTP {
class Client;
}

namespace keelson {

class HTTPRepoPrivate;

class HTTPRepository
{
public:
    enum StatusCode : int32_t {
        StatusOk = 0,
        StatusNotFound = 1,
        StatusSocketError = 2,
        StatusReserved3 = 3,
        StatusReserved4 = 4,
        StatusIoError = 5,
        StatusChecksumError = 6,
        StatusFileNotFound = 7,
        StatusHttpError = 8,
        StatusCancelled = 9,
        StatusPartialUpdate = 10,
    };

    enum EntryType : int32_t { EntryFile = 0, EntryDirectory = 1, EntryTarball = 2 };
    enum SyncDisposition : int32_t { Absent = 0, Changed = 1, Orphan = 2, UpToDate = 3 };

    /// What the sync filter is asked about.
    struct SyncItem {
        std::string relativeDir;
        EntryType entryType = EntryFile;
        std::string entryName;
        SyncDisposition disposition = Absent;
        KSPath localPath;
    };
    using SyncFilter = std::function<bool(const SyncItem&)>;

    struct Failure {
        KSPath path;   // relative to the root
        StatusCode status = StatusOk;
    };
    using FailureVec = std::vector<Failure>;

    HTTPRepository(const KSPath& basePath, HTTP::Client* client);
    virtual ~HTTPRepository();
    HTTPRepository(const HTTPRepository&) = delete;
    HTTPRepository& operator=(const HTTPRepository&) = delete;

    virtual KSPath localRoot() const { return KSPath(); }
    virtual void setServerUrl(const std::string& url);
    virtual std::string serverUrl() const;
    virtual HTTP::Client* httpClient() const;
    /// Starts a sync; nothing while one runs.
    virtual void startSync();
    /// False as soon as the status is not StatusOk.
    virtual bool isSyncing() const;
    virtual StatusCode status() const;
    virtual uint64_t bytesRemaining() const;
    virtual uint64_t bytesReceived() const;
    virtual uint64_t bytesLeftToExtract() const;
    /// Whether all the sync still waits for is files its writer is writing: no transfer, no
    /// queued work. The writer then wakes the client (HTTP::Client::wakeup) as soon as their
    /// outcomes are ready, so the driving thread may wait in the client's update() instead of
    /// calling runPendingTasks again and again.
    bool waitsOnlyForWrites() const;

    /// Asked about every index entry and every stray of a folder being reconciled (and about
    /// a missing file before it is copied from the shipped copy): what it refuses is not
    /// fetched, copied, walked or removed.
    void setSyncFilter(SyncFilter filter);
    /// A read-only copy of the tree shipped with the program: missing files the filter lets
    /// through are copied from it, and fetched only when the copy's hash is not the index's.
    void setPreinstalledRoot(const KSPath& root);
    /// Applies the downloads written since the last call and runs queued work (reconciling
    /// unchanged folders, unpacking tarballs) in small steps.
    void runPendingTasks();
    FailureVec failureList() const;

    /// Counters of the last syncs, for progress and tests.
    struct Counters {
        uint64_t indexRequests = 0;
        uint64_t fileRequests = 0;
        uint64_t removed = 0;
        uint64_t extracted = 0;
    };
    Counters counters() const;

    static std::string statusText(StatusCode code);

private:
    friend class HTTPRepoPrivate;
    std::unique_ptr<HTTPRepoPrivate> _d;
};

} // namespace keelson
