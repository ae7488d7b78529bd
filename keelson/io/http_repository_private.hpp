#pragma once
// Inside HTTPRepository: the folder objects with the entries of their index and their hash
// caches, the request kinds that fetch indexes and files, and the queue of small tasks
// (reconciling unchanged folders, unpacking tarballs). Everything here runs on the thread
// that drives the repository, except the writing of downloaded files, which a
// DownloadWriter does on a thread of its own (created with the first download): a finished
// download is applied when runPendingTasks collects its outcome, and the sync is not over
// while one is outstanding.

#include "keelson/io/download_writer.hpp"
#include "keelson/io/file_hasher.hpp"
#include "keelson/io/http_repository.hpp"
#include "keelson/io/http_request.hpp"
#include "keelson/io/untar.hpp"
#include "keelson/misc/sha1.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class KSIOChannel;

namespace keelson {

class HTTPRepoPrivate;
class HTTPRepoGetRequest;

/// The SHA-1 of a file's contents as 40 lower-case hexadecimal digits; empty when the file
/// does not exist. Throws ks_io_exception when it cannot be opened.
std::string hashFileContents(const KSPath& path);

/// A path component as it goes into a URL: unreserved bytes as they are, others as %XX.
std::string percentEncode(const std::string& text);

/// The bounds of one directory index: it is held in memory while it arrives, and each
/// entry becomes a record (a folder one a folder object); a real index is a few hundred
/// kilobytes with a few thousand entries. An index past either is refused, naming the server.
constexpr size_t kMaxIndexBytes = size_t(4) << 20;
constexpr size_t kMaxIndexEntries = 50000;
/// The lines of an index text that are entries ("f:", "d:", "t:").
size_t indexEntryCount(const std::string& text);

struct IndexEntry {
    HTTPRepository::EntryType type = HTTPRepository::EntryFile;
    std::string name;
    std::string hash;
    int64_t size = 0;
    KSPath localPath;
};

/// A local file's size and modification time, as a status query gave them.
struct LocalStatus {
    int64_t size = 0;
    int64_t modTime = 0;
};

/// A local entry of a folder being reconciled, as its listing gave it.
struct LocalEntry {
    std::string name;
    bool isDirectory = false;
    bool stray = false;
    int64_t size = 0;
    int64_t modTime = 0;
};

struct HashRecord {
    std::string path;
    int64_t modTime = 0;
    uint64_t size = 0;
    std::string hash;
};

class HTTPDirectory
{
public:
    HTTPDirectory(HTTPRepoPrivate* repository, const std::string& relativePath);

    KSPath absolutePath() const;
    const std::string& relativePath() const { return _relativePath; }
    HTTPRepoPrivate* repository() const { return _repository; }
    std::string url() const;
    /// The path of a child relative to the repository root.
    std::string childRelativePath(const std::string& name) const;

    /// Appends the entries of the local ".dirindex"; throws ks_io_exception when it exists
    /// but cannot be opened.
    void readIndexFile();
    const IndexEntry* findEntry(const std::string& name) const;
    HTTPDirectory* subdirectory(const std::string& name);
    /// A new index was stored with this hash: read it again and forget this folder's failures.
    void indexReplaced(const std::string& hash);
    /// Whether the entries were read from a local ".dirindex" whose hash is this one.
    bool holdsIndex(const std::string& hash);
    /// The index that arrived is the one held: forget this folder's failures.
    void indexKept();

    /// Whether the mirror may remove entries here: the folder is missing or empty, or holds
    /// a ".dirindex" (the mirror's own mark).
    bool isMirrorFolder() const;
    /// Brings the folder in line with its index: removes strays, fetches what is missing or
    /// changed, queues unchanged subfolders. Throws ks_exception on a failed removal or hash.
    void reconcileChildren();
    /// A downloaded file's hash and the status of the file it became: true when the hash
    /// matches the index (the hash is recorded and the failure records of the entry dropped;
    /// a tarball is queued for unpacking).
    bool fileArrived(const std::string& name, const std::string& hash, uint64_t size,
                     const std::optional<LocalStatus>& local);
    void entryFailed(const std::string& name, HTTPRepository::StatusCode status);
    void directoryFailed(HTTPRepository::StatusCode status);
    void removeLocalEntry(const KSPath& path);

    // The hash cache (".dirhash").
    void readHashCache();
    /// Writes the cache when it is dirty, through a temporary file; false (logged) on failure,
    /// which leaves it dirty.
    bool writeHashCache();
    std::string cachedHash(const KSPath& path);
    /// The same for a file whose size and time a folder listing just gave.
    std::string cachedHash(const KSPath& path, int64_t size, int64_t modTime);
    void recordHash(const KSPath& path, const std::string& hash);
    /// The same with the file's status known (none: the file is not recorded).
    void recordHash(const KSPath& path, const std::string& hash, const std::optional<LocalStatus>& local);
    std::string entryLocalHash(const IndexEntry& entry);
    /// Whether downloaded files may be moved into this folder (its write permission and
    /// access checker), asked once per folder.
    bool mayReplaceFiles();

    std::vector<IndexEntry> children;
    std::unordered_map<std::string, HashRecord> hashCache;
    bool hashCacheDirty = false;

private:
    void copyPreinstalled();
    /// Hashes, all at once, the listed files of the index that have no current record.
    void hashUnrecordedFiles(const std::vector<LocalEntry>& local);

    HTTPRepoPrivate* _repository;
    std::string _relativePath;
    std::optional<bool> _mayReplaceFiles;
    bool _indexRead = false; // children hold the local ".dirindex" as it was read
};

/// One request of the repository; keeps the folder it serves until detached. It reports to
/// the repository once it is over (from onAlways), asking for a retry when it set `_retry`.
class HTTPRepoGetRequest : public HTTP::Request
{
public:
    HTTPRepoGetRequest(HTTPDirectory* directory, const std::string& url);
    /// Cancels the request in the client (if it runs there) and cuts it off its folder:
    /// nothing it does afterwards reaches the repository.
    virtual void detachAndCancel();
    HTTPDirectory* directory() const { return _directory; }
    uint64_t declaredSize = 0;
    uint64_t receivedBytes = 0;

protected:
    void gotBodyData(const char* data, size_t length) override
    {
        receivedBytes += length;
        Request::gotBodyData(data, length);
    }
    void onAlways() override;
    HTTPDirectory* _directory;
    HTTPRepoPrivate* _repository;
    bool _retry = false;
};

class DirGetRequest : public HTTPRepoGetRequest
{
public:
    DirGetRequest(HTTPDirectory* directory, const std::string& expectedHash);
    void resetState() override;

protected:
    void responseHeadersComplete() override;
    void gotBodyData(const char* data, size_t length) override;
    void onDone() override;
    void onFail() override;

private:
    void indexArrived();
    /// Ends the transfer: the index is past a bound.
    void refuse(const std::string& why);
    KSSHA1Context _hashState;
    std::string _indexText;
    std::string _expectedHash;
    std::string _refused; // why the index was refused, empty while it was not
};

/// A file of a folder's index. Its 200 body goes to the repository's DownloadWriter, in
/// pieces of kHandOverBytes, to a ".part" file beside the target; the writer checks the hash
/// and moves the file into place, and the repository applies the outcome.
class FileGetRequest : public HTTPRepoGetRequest
{
public:
    FileGetRequest(HTTPDirectory* directory, const std::string& fileName, bool hashRetried = false);
    ~FileGetRequest() override;
    void resetState() override;
    void detachAndCancel() override;

    static constexpr size_t kHandOverBytes = 1u << 20;

protected:
    void gotBodyData(const char* data, size_t length) override;
    void onDone() override;
    void onFail() override;

private:
    /// Drops the bytes of this attempt and what the writer has of them.
    void abortOutput();

    std::string _fileName;
    KSPath _targetPath;
    KSPath _partPath; // the download lands here until its hash matched
    std::string _pending; // bytes not yet handed to the writer
    uint64_t _ticket = 0; // the writer's download, while this attempt has one
    bool _hashRetried = false;
    bool _overlong = false; // the body went past the size the index gives
};

/// The unpacking of one downloaded tarball, 64 KiB per step. A tarball that does not unpack
/// whole (damaged, or a read of it failed) fails its folder and is removed with its hash
/// record, so that the next sync fetches and unpacks it again.
class ArchiveExtractTask
{
public:
    ArchiveExtractTask(const KSPath& tarball, const std::string& ownerDir);
    /// The same, reading the tarball's `size` bytes from `source`, already open (none: it
    /// could not be opened).
    ArchiveExtractTask(std::unique_ptr<KSIOChannel> source, uint64_t size, const KSPath& tarball,
                       const std::string& ownerDir);
    ~ArchiveExtractTask();
    int step(HTTPRepoPrivate* repository);
    uint64_t archiveSize = 0;

private:
    static constexpr size_t chunkSize = 65536;
    std::string _ownerDir;
    KSPath _tarball;
    std::vector<char> _buffer;
    std::unique_ptr<KSIOChannel> _archiveFile;
    uint64_t _consumed = 0;
    ArchiveExtractor _extractor;
};

class HTTPRepoPrivate
{
public:
    enum ProcessResult { TaskMore = 0, TaskDone = 1, TaskFailed = 2 };
    using Task = std::function<ProcessResult(HTTPRepoPrivate*)>;
    using RequestPtr = KSSharedPtr<HTTPRepoGetRequest>;

    HTTPRepoPrivate(HTTPRepository* owner, const KSPath& base, HTTP::Client* client);
    ~HTTPRepoPrivate();

    /// The folder object of a path relative to the root ("" is the root).
    HTTPDirectory* directoryFor(const std::string& relativePath);
    bool removeDirectory(const std::string& relativePath, const KSPath& absolutePath);

    RequestPtr requestDirectory(HTTPDirectory* directory, const std::string& expectedHash, uint64_t size);
    RequestPtr requestFile(HTTPDirectory* directory, const std::string& name, uint64_t size);
    void submitRequest(const RequestPtr& request);
    enum FinishKind { Finished = 0, RetryLater = 1 };
    void requestFinished(HTTPRepoGetRequest* request, FinishKind kind);
    void recordFailure(const std::string& path, HTTPRepository::StatusCode status);
    void rootIndexFailed(HTTPRepository::StatusCode status);
    void queueChildCheck(HTTPDirectory* directory);
    void queueTask(Task task) { pendingTasks.push_back(std::move(task)); }
    void removeFailures(const std::string& path);
    int dirtyCacheCount() const;
    void flushHashCaches();
    void checkDone();
    void runPendingTasks();
    /// Nothing left but files being written, and the writer told to say when they are.
    bool waitsOnlyForWrites() const;

    /// The writer of this repository's downloads, made on first use.
    DownloadWriter& downloadWriter();
    /// The hasher of local files a folder has no record of, made on first use.
    FileHasher& fileHasher();
    /// A download handed to the writer to be finished: what its outcome is applied to.
    struct FinishingDownload {
        HTTPDirectory* directory = nullptr;
        std::string name;
        uint64_t size = 0;
        bool hashRetried = false;
        KSPath partPath;
        KSPath targetPath;
    };
    void downloadFinishing(uint64_t ticket, FinishingDownload download);
    void abortDownload(uint64_t ticket);
    /// Applies the outcomes the writer has ready.
    void applyFinishedDownloads();

    std::vector<HTTPRepository::Failure> failures;
    int32_t failureLimit = 16;
    HTTPRepository* owner;
    HTTP::Client* client;
    std::string serverUrl;
    KSPath basePath;
    bool syncing = false;
    HTTPRepository::StatusCode status = HTTPRepository::StatusOk;
    std::unique_ptr<HTTPDirectory> rootDirectory;
    uint64_t bytesDone = 0;
    uint64_t extractTotal = 0, extractDone = 0;
    HTTPRepository::SyncFilter syncFilter;
    std::list<RequestPtr> waitingRequests;
    std::list<RequestPtr> activeRequests;
    std::vector<std::unique_ptr<HTTPDirectory>> directories;
    KSPath preinstalledRoot;
    std::deque<Task> pendingTasks;
    HTTPRepository::Counters counters;
    std::unordered_map<uint64_t, FinishingDownload> finishing; // by writer ticket
    uint64_t finishingBytes = 0;

private:
    void startRequest(const RequestPtr& request);
    void startWaiting();
    void applyOutcome(const DownloadWriter::Outcome& outcome, FinishingDownload& download);
    void retryDownload(HTTPDirectory* directory, const std::string& name, uint64_t size);
    int _submitting = 0;
    std::vector<RequestPtr> _deferred; // failed while being handed over: retried next pass
    // Folder objects removed during a sync stay alive until the repository goes, so no
    // pointer held by running code dangles.
    std::vector<std::unique_ptr<HTTPDirectory>> _retired;
    std::unique_ptr<DownloadWriter> _writer;
    bool _outcomesNoticeWanted = false; // what the writer was last told
    std::unique_ptr<FileHasher> _hasher;
    std::vector<DownloadWriter::Outcome> _outcomes; // taken from the writer, being applied
};

} // namespace keelson
