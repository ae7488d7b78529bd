// The sync side of the mirror: the requests that fetch indexes and files, their retries and
// failure counting, the task queue and the public operations of HTTPRepository.

#include "keelson/io/http_repository_private.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/io/http_client.hpp"
#include "keelson/io/ks_file.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/platform/filesystem.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <utility>

namespace kp = keelson::platform;

namespace keelson {

namespace {

// With five transfers active, submitRequest() puts a sixth in waitingRequests, and startWaiting()
// starts it once requestFinished() has freed a place.
constexpr size_t kMaxActiveRequests = 5;
// The caches are written when the count of dirty ones goes above this, so 32 dirty folders wait
// and the 33rd triggers a flush of them all.
constexpr int kDirtyCacheFlushCount = 32;
// Limits how many finished tasks runPendingTasks() takes off the queue in one call, so a long
// queue does not hold up the calling thread. A task that returns TaskMore ends the pass sooner.
constexpr int kTasksPerPass = 16;

std::string hexDigest(KSSHA1Context* ctx) { return strutils::encodeHex(sha1Result(ctx), KS_SHA1_HASH_LENGTH); }

} // namespace

// ---- Requests -----------------------------------------------------------------------------

HTTPRepoGetRequest::HTTPRepoGetRequest(HTTPDirectory* directory, const std::string& url)
    : Request(url, "GET"), _directory(directory), _repository(directory->repository())
{
}

// The order matters: the cancel is issued while _directory is still set, and clearing it
// afterwards turns any later callback into a no-op, since onDone(), onFail() and onAlways() test
// it before they touch the folder.
void HTTPRepoGetRequest::detachAndCancel()
{
    if (_repository && _directory)
        _repository->client->cancelRequest(KSSharedPtr<HTTP::Request>(this), "Repository cancelled");
    _directory = nullptr;
}

// Passes the request's end on to the repository. onFail() leaves its wish for another try in
// _retry; the flag is cleared before requestFinished() runs, because the same object may be queued
// again from there and must start without it.
void HTTPRepoGetRequest::onAlways()
{
    if (!_directory)
        return;
    const bool retry = _retry;
    _retry = false;
    _repository->requestFinished(this, retry ? HTTPRepoPrivate::RetryLater : HTTPRepoPrivate::Finished);
}

DirGetRequest::DirGetRequest(HTTPDirectory* directory, const std::string& expectedHash)
    : HTTPRepoGetRequest(directory, directory->url() + "/.dirindex"), _expectedHash(expectedHash)
{
    sha1Init(&_hashState);
}

// A retry sends this same object again, so text, hash and byte count must all start from nothing.
// Otherwise the second body would be appended to part of the first and the digest would match
// neither.
void DirGetRequest::resetState()
{
    _refused.clear();
    _indexText.clear();
    sha1Init(&_hashState);
    receivedBytes = 0;
    HTTPRepoGetRequest::resetState();
}

// Ends the transfer on purpose. The text in _refused is what lets onFail() tell a refusal from a
// broken connection, so it is set before setFailure() is called.
void DirGetRequest::refuse(const std::string& why)
{
    _refused = "directory index " + url() + " of the server " + _repository->serverUrl + " refused: " + why;
    setFailure(27, _refused);
}

// Turns away an oversized index before its body is received. The header is only a hint: strtoull()
// gives 0 for text that is not a number, and a missing header is skipped, so gotBodyData() still
// enforces the bound on the bytes that really arrive.
void DirGetRequest::responseHeadersComplete()
{
    HTTPRepoGetRequest::responseHeadersComplete();
    const auto& headers = responseHeaderMap();
    const auto length = headers.find("content-length");
    if (responseCode() == 200 && length != headers.end() &&
        std::strtoull(length->second.c_str(), nullptr, 10) > kMaxIndexBytes)
        refuse("it announces " + length->second + " bytes, more than the " + std::to_string(kMaxIndexBytes) +
               " an index may have");
}

void DirGetRequest::gotBodyData(const char* data, size_t length)
{
    HTTPRepoGetRequest::gotBodyData(data, length);
    if (responseCode() != 200 || isFinished())
        return;
    // A body that goes on past the bound (one that never ends, say) ends the transfer.
    if (_indexText.size() + length > kMaxIndexBytes) {
        refuse("it is longer than the " + std::to_string(kMaxIndexBytes) + " bytes an index may have");
        return;
    }
    // Text and hash take the same bytes in the same order, so the digest compared in
    // indexArrived() covers exactly what is written to disk.
    _indexText.append(data, length);
    sha1Write(&_hashState, data, length);
}

// Sorts the answer by its HTTP code. Exceptions from indexArrived(), such as a folder or index
// file that cannot be written, end here as an I/O failure of the folder and do not reach the
// client that made the call.
void DirGetRequest::onDone()
{
    if (!_directory)
        return;
    HTTPDirectory* dir = _directory;
    const int code = responseCode();
    if (code == 200) {
        try {
            indexArrived();
        } catch (const ks_exception& e) {
            KS_LOG(KS_TILEPULL, KS_WARN, "failed to update " << dir->absolutePath() << ": " << e.getFormattedMessage());
            dir->directoryFailed(HTTPRepository::StatusIoError);
        }
    } else if (code == 404) {
        dir->directoryFailed(HTTPRepository::StatusFileNotFound);
    } else {
        dir->directoryFailed(HTTPRepository::StatusHttpError);
    }
}

// Runs the checks on hash, entry count and folder origin first and touches the disk only when they
// have all passed, so a rejected index leaves the folder as it was. The children are reconciled
// last, when the index is known to be in place.
void DirGetRequest::indexArrived()
{
    HTTPDirectory* dir = _directory;
    const std::string hash = hexDigest(&_hashState);
    // An empty expected hash means that nothing is known to compare with, as for the root index
    // requested by startSync(); the check is then skipped.
    if (!_expectedHash.empty() && _expectedHash != hash) {
        KS_LOG(KS_TILEPULL, KS_WARN, "Checksum error getting dirIndex for:" << dir->relativePath() << "; expected "
                                         << _expectedHash << " but received " << hash);
        dir->directoryFailed(HTTPRepository::StatusChecksumError);
        return;
    }
    if (const size_t entries = indexEntryCount(_indexText); entries > kMaxIndexEntries) {
        KS_LOG(KS_TILEPULL, KS_ALERT, "directory index " << url() << " of the server " << _repository->serverUrl
                                          << " refused: it lists " << entries << " entries, more than the "
                                          << kMaxIndexEntries << " an index may have");
        dir->directoryFailed(HTTPRepository::StatusIoError);
        return;
    }
    // A folder that holds files of its own and no index was not made by the mirror: its
    // entries would all be strays of the index.
    if (!dir->isMirrorFolder()) {
        KS_LOG(KS_TILEPULL, KS_WARN, "not mirroring into " << dir->absolutePath()
                                         << ": it holds files but no .dirindex, so it was not made by the mirror");
        dir->directoryFailed(HTTPRepository::StatusIoError);
        return;
    }
    const KSPath abs = dir->absolutePath();
    // The folder is created only once its index has been accepted. Mode 0700 gives access to the
    // owner alone.
    if (!kp::fileStatus(abs.utf8Str())) {
        Dir d(abs);
        if (!d.create(0700))
            throw ks_io_exception("Unable to create directory", ks_location(abs));
    }
    // A tile's sync fetches the indexes of the folders above it, which most tiles share:
    // the index a folder already holds, unchanged, is not written again.
    if (dir->holdsIndex(hash)) {
        dir->indexKept();
    } else {
        // The new index is written beside the old one and renamed over it. If the write fails half
        // way, the temporary file is removed and the previous .dirindex is still whole.
        const KSPath index = abs / ".dirindex";
        KSPath temp = abs / ".dirindex.new";
        {
            std::ofstream out(temp.utf8Str(), std::ios::binary | std::ios::trunc);
            out.write(_indexText.data(), static_cast<std::streamsize>(_indexText.size()));
            // The stream is closed before it is tested, because buffered bytes may not reach the
            // disk until then; a full disk could otherwise go unnoticed.
            out.close();
            if (!out) {
                kp::removeFile(temp.utf8Str());
                throw ks_io_exception("Failed to open directory index file for writing", ks_location(index));
            }
        }
        if (!temp.rename(index)) {
            kp::removeFile(temp.utf8Str());
            throw ks_io_exception("Failed to open directory index file for writing", ks_location(index));
        }
        dir->indexReplaced(hash);
    }
    // Counted by the declared size, not by the bytes received. The root index is requested with
    // size 0 and so adds nothing here.
    _repository->bytesDone += declaredSize;
    const int64_t start = kp::monotonicNanoseconds();
    dir->reconcileChildren();
    // The clock counts nanoseconds, so dividing by 1000000 gives whole milliseconds: 2,500,000 is
    // logged as 2.
    KS_LOG(KS_TILEPULL, KS_DEBUG, "after update of:" << abs << " child update took:" << (kp::monotonicNanoseconds() - start) / 1000000);
}

void DirGetRequest::onFail()
{
    if (!_refused.empty()) {
        // Refused for its size: asking again would fetch the same again.
        KS_LOG(KS_TILEPULL, KS_ALERT, _refused);
        if (_directory)
            _directory->directoryFailed(HTTPRepository::StatusIoError);
        return;
    }
    KS_LOG(KS_TILEPULL, KS_WARN, "Socket failure getting directory: " << url());
    if (!_directory)
        return;
    // A response code of -1 is taken as a cancelled request, which is not tried again. Any other
    // code here counts as a socket error: the folder is told of it, and _retry then makes
    // onAlways() ask for another attempt.
    if (responseCode() == -1) {
        _directory->directoryFailed(HTTPRepository::StatusCancelled);
    } else {
        _directory->directoryFailed(HTTPRepository::StatusSocketError);
        _retry = true;
    }
}

// Only the URL carries the encoded name; both local paths use the name as it is. A file "a.txt" is
// collected in ".a.txt.part" in the same folder, so moving it into place is a rename within one
// folder.
FileGetRequest::FileGetRequest(HTTPDirectory* directory, const std::string& fileName, bool hashRetried)
    : HTTPRepoGetRequest(directory, directory->url() + "/" + percentEncode(fileName)), _fileName(fileName),
      _targetPath(directory->absolutePath() / fileName), _partPath(directory->absolutePath() / ("." + fileName + ".part")),
      _hashRetried(hashRetried)
{
}

FileGetRequest::~FileGetRequest()
{
    // A detached request gave its download up when it was cut off.
    abortOutput();
}

// Prepares the object for another attempt. The old ticket is given up, so the next body data
// begins a new download, and receivedBytes returns to 0 so that the length check does not count
// the first attempt's bytes.
void FileGetRequest::resetState()
{
    _overlong = false;
    HTTPRepoGetRequest::resetState();
    abortOutput();
    receivedBytes = 0;
}

// The output has to be dropped first: abortOutput() reaches the repository only while _directory
// is set, and the base call clears it.
void FileGetRequest::detachAndCancel()
{
    abortOutput();
    HTTPRepoGetRequest::detachAndCancel();
}

// May be called repeatedly: once the ticket is 0 there is nothing left to abort. After onDone()
// has handed the ticket to the writer this does not disturb the finishing download either.
void FileGetRequest::abortOutput()
{
    _pending = std::string();
    if (_ticket != 0 && _directory)
        _repository->abortDownload(_ticket);
    _ticket = 0;
}

void FileGetRequest::gotBodyData(const char* data, size_t length)
{
    HTTPRepoGetRequest::gotBodyData(data, length);
    // Only a 200 answer is the file; an error page never becomes data.
    if (responseCode() != 200 || !_directory || isFinished())
        return;
    // The index gave the file's size: a body that goes on past it (one that never ends,
    // say) cannot be the file, and is not received to its end.
    if (declaredSize > 0 && receivedBytes > declaredSize) {
        _overlong = true;
        setFailure(27, "body longer than the " + std::to_string(declaredSize) + " bytes of the index");
        return;
    }
    DownloadWriter& writer = _repository->downloadWriter();
    // Ticket 0 stands for "no download begun". It is taken with the first accepted body data, so
    // an error answer never opens a part file.
    if (_ticket == 0)
        _ticket = writer.begin(_partPath.utf8Str());
    if (_pending.empty()) {
        _pending = writer.spareBuffer();
        // Reserves what will be needed, up to one hand-over block: a file smaller than
        // kHandOverBytes gets its declared size, a larger one gets kHandOverBytes.
        _pending.reserve(std::min<size_t>(std::max<size_t>(declaredSize, length), kHandOverBytes));
    }
    _pending.append(data, length);
    // The exchange moves the full block to the writer and leaves _pending empty, so the next data
    // fetches another buffer. A file that never fills a block stays in _pending until onDone()
    // passes it on.
    if (_pending.size() >= kHandOverBytes)
        writer.write(_ticket, std::exchange(_pending, std::string()));
}

void FileGetRequest::onDone()
{
    if (!_directory) {
        abortOutput();
        return;
    }
    HTTPDirectory* dir = _directory;
    const int code = responseCode();
    if (code == 200) {
        // The writer checks the hash and moves the file; the outcome is applied later, from
        // runPendingTasks. Whether the target may be replaced is asked here, on this thread.
        DownloadWriter& writer = _repository->downloadWriter();
        // A file with an empty body has had no gotBodyData() call that began a download, so the
        // ticket is taken here and the empty file is still created.
        if (_ticket == 0)
            _ticket = writer.begin(_partPath.utf8Str());
        const IndexEntry* entry = dir->findEntry(_fileName);
        const KSPath::AccessChecker checker = _targetPath.accessChecker();
        // Both the folder's own rule and the path's access checker must agree; a path without a
        // checker is limited by the folder's rule alone.
        const bool mayReplace = dir->mayReplaceFiles() && (!checker || checker(_targetPath).write);
        // Entered in the finishing table before the writer is told to finish, because
        // applyFinishedDownloads() drops an outcome whose ticket it cannot find there.
        _repository->downloadFinishing(
            _ticket, HTTPRepoPrivate::FinishingDownload{dir, _fileName, declaredSize, _hashRetried, _partPath, _targetPath});
        writer.finish(_ticket, std::exchange(_pending, std::string()), _targetPath.utf8Str(),
                      entry ? entry->hash : std::string(), mayReplace);
        // From here on the download belongs to the writer and the finishing table. With the ticket
        // still set, the destructor's abortOutput() would abort a file that is just being put in
        // place.
        _ticket = 0;
        return;
    }
    abortOutput();
    if (code == 404) {
        KS_LOG(KS_TILEPULL, KS_WARN, "tilepull file not found on server: " << _fileName << " for " << dir->absolutePath());
        dir->entryFailed(_fileName, HTTPRepository::StatusFileNotFound);
    } else {
        KS_LOG(KS_TILEPULL, KS_WARN, "tilepull file download error on server: "
                                         << _fileName << " for " << dir->absolutePath() << "\n\tserver responded: " << code
                                         << "/" << responseReason());
        dir->entryFailed(_fileName, HTTPRepository::StatusHttpError);
    }
}

// Three endings: a body longer than declared is reported as a checksum error and not requested
// again, a cancelled request is reported as such and also left alone, and any other socket failure
// is reported and then retried.
void FileGetRequest::onFail()
{
    abortOutput();
    if (!_directory)
        return;
    if (_overlong) {
        KS_LOG(KS_TILEPULL, KS_ALERT, "file " << url() << " of the server " << _repository->serverUrl
                                          << " refused: its body is longer than the " << declaredSize
                                          << " bytes its index gives");
        _directory->entryFailed(_fileName, HTTPRepository::StatusChecksumError);
        return;
    }
    const bool cancelled = responseCode() == -1;
    _directory->entryFailed(_fileName, cancelled ? HTTPRepository::StatusCancelled : HTTPRepository::StatusSocketError);
    _retry = !cancelled;
}

// ---- Unpacking ----------------------------------------------------------------------------

namespace {

// Returns null when the archive cannot be opened; the task is still built then, and its first step
// reports failure.
std::unique_ptr<KSIOChannel> openTarball(const KSPath& tarball)
{
    auto file = std::make_unique<KSBinaryFile>(tarball);
    if (!file->open(KS_IO_IN))
        return nullptr;
    return file;
}

uint64_t fileSize(const KSPath& path)
{
    const auto st = kp::fileStatus(path.utf8Str());
    return st ? uint64_t(st->size) : 0;
}

} // namespace

ArchiveExtractTask::ArchiveExtractTask(const KSPath& tarball, const std::string& ownerDir)
    : ArchiveExtractTask(openTarball(tarball), fileSize(tarball), tarball, ownerDir)
{
}

// Unpacks into the folder that holds the archive. Without a source the buffer stays empty, which
// step() takes as its sign to fail at once.
ArchiveExtractTask::ArchiveExtractTask(std::unique_ptr<KSIOChannel> source, uint64_t size, const KSPath& tarball,
                                       const std::string& ownerDir)
    : _ownerDir(ownerDir), _tarball(tarball), _archiveFile(std::move(source)), _extractor(KSPath(tarball.dir()))
{
    if (_archiveFile) {
        archiveSize = size;
        _extractor.setArchiveSize(size);
        _buffer.resize(chunkSize);
    } else {
        KS_LOG(KS_TILEPULL, KS_ALERT, "Unable to open " << tarball << " to extract");
    }
}

ArchiveExtractTask::~ArchiveExtractTask() = default;

// Reads and unpacks one chunk per call. While it returns TaskMore the task stays at the head of
// pendingTasks and goes on in the next pass, so a large archive does not block the thread for its
// whole length.
int ArchiveExtractTask::step(HTTPRepoPrivate* repo)
{
    if (_buffer.empty() || !_archiveFile)
        return HTTPRepoPrivate::TaskFailed;
    bool failed = false;
    try {
        const int n = _archiveFile->read(_buffer.data(), static_cast<int>(chunkSize));
        if (n > 0) {
            repo->extractDone += uint64_t(n);
            _consumed += uint64_t(n);
            _extractor.extractBytes(_buffer.data(), size_t(n));
            // An extractor error does not return here: control falls through to the flush and the
            // clean-up below, just as at the end of the file or after a read error.
            if (!_extractor.hasError())
                return HTTPRepoPrivate::TaskMore;
        } else if (n < 0) {
            KS_LOG(KS_TILEPULL, KS_WARN, "read error in " << _tarball << " after " << _consumed << " bytes");
        }
        _extractor.flush();
    } catch (const ks_exception& e) {
        KS_LOG(KS_TILEPULL, KS_ALERT, "Error extracting " << _ownerDir << ": " << e.getFormattedMessage());
        failed = true;
    }
    // Closed before the failure path tries to remove the archive, since some platforms do not
    // delete a file that is open. The reset also makes any further call of step() fail at its
    // first test.
    _archiveFile->close();
    _archiveFile.reset();
    // Brings extractDone up by the full archive size even after an early end. For an archive of
    // 100,000 bytes that fails after 40,000, the other 60,000 are added here, so
    // bytesLeftToExtract() does not stay stuck above zero.
    if (_consumed < archiveSize)
        repo->extractDone += archiveSize - _consumed; // nothing more will be read of it
    // Reading all the bytes is not enough: the extractor must also have seen the archive's end
    // without an error, so a truncated file is treated as a failure.
    if (!failed && _extractor.isAtEndOfArchive() && !_extractor.hasError()) {
        ++repo->counters.extracted;
        return HTTPRepoPrivate::TaskDone;
    }
    if (!failed) {
        if (_extractor.state() == ArchiveExtractor::CutShort)
            KS_LOG(KS_TILEPULL, KS_ALERT, "Corrupt tarball " << _ownerDir);
        else
            KS_LOG(KS_TILEPULL, KS_ALERT, "Error extracting " << _ownerDir);
    }
    repo->recordFailure(_ownerDir, HTTPRepository::StatusIoError);
    // Its hash still matches the index, so kept it would never be unpacked again: the
    // folder would stay as far as this extraction got.
    repo->directoryFor(_ownerDir)->recordHash(_tarball, std::string());
    if (!KSPath(_tarball).remove())
        KS_LOG(KS_TILEPULL, KS_WARN, "removal failed for:" << _tarball);
    return HTTPRepoPrivate::TaskFailed;
}

// ---- Repository state ---------------------------------------------------------------------

HTTPRepoPrivate::HTTPRepoPrivate(HTTPRepository* o, const KSPath& base, HTTP::Client* c)
    : owner(o), client(c), basePath(base)
{
    // The root has the empty relative path and is kept apart from directories; directoryFor() and
    // the cache functions therefore treat it separately.
    rootDirectory = std::make_unique<HTTPDirectory>(this, std::string());
}

HTTPRepoPrivate::~HTTPRepoPrivate()
{
    // The queues are emptied before anything is cancelled, so that requestFinished(), if a cancel
    // leads to it, finds nothing to start.
    waitingRequests.clear();
    _deferred.clear();
    // A copy, because a cancelled request may take itself out of activeRequests through
    // requestFinished() while the loop is running.
    const std::list<RequestPtr> active = activeRequests;
    for (const RequestPtr& r : active)
        client->cancelRequest(r, "Repository object deleted");
    // Anything of theirs still to come must not reach this object.
    for (const RequestPtr& r : active)
        r->detachAndCancel();
    activeRequests.clear();
    if (_writer) {
        // What the writer was handed is done; of the outcomes only the files now in place
        // are recorded, so that the next sync need not hash them again.
        _writer->drain();
        _writer->takeOutcomes(_outcomes);
        for (const DownloadWriter::Outcome& o : _outcomes) {
            const auto it = finishing.find(o.ticket);
            if (it == finishing.end())
                continue;
            const FinishingDownload& d = it->second;
            if (o.kind == DownloadWriter::Outcome::Replaced && o.haveStatus)
                d.directory->recordHash(d.targetPath, o.hash, LocalStatus{o.size, o.modificationTime});
            else if (o.kind == DownloadWriter::Outcome::TargetIsFolder)
                kp::removeFile(d.partPath.utf8Str());
        }
        _outcomes.clear();
        finishing.clear();
        DownloadWriter::release(std::move(_writer));
    }
    // Comes after the writer's outcomes, so the hashes just recorded are written out too.
    flushHashCaches();
    pendingTasks.clear();
}

// Never returns null: a path not seen before gets a new folder object, owned by directories. The
// pointer stays usable until removeDirectory() retires that path.
HTTPDirectory* HTTPRepoPrivate::directoryFor(const std::string& relativePath)
{
    if (relativePath.empty())
        return rootDirectory.get();
    for (const auto& d : directories)
        if (d->relativePath() == relativePath)
            return d.get();
    directories.push_back(std::make_unique<HTTPDirectory>(this, relativePath));
    return directories.back().get();
}

// Cuts the folder's object off from requests and finishing files first and deletes the folder on
// disk last. The result tells only whether the deletion on disk worked.
bool HTTPRepoPrivate::removeDirectory(const std::string& relativePath, const KSPath& absolutePath)
{
    auto it = std::find_if(directories.begin(), directories.end(),
                           [&](const std::unique_ptr<HTTPDirectory>& d) { return d->relativePath() == relativePath; });
    if (it != directories.end()) {
        // Requests of that folder must not reach the destroyed object.
        HTTPDirectory* gone = it->get();
        // Iterates over a copy, as detaching cancels the request and may change activeRequests.
        const std::list<RequestPtr> active = activeRequests;
        for (const RequestPtr& r : active)
            if (r->directory() == gone)
                r->detachAndCancel();
        auto served = [gone](const RequestPtr& r) { return r->directory() == gone; };
        waitingRequests.remove_if(served);
        _deferred.erase(std::remove_if(_deferred.begin(), _deferred.end(), served), _deferred.end());
        for (auto f = finishing.begin(); f != finishing.end();) {
            if (f->second.directory == gone) {
                // The bytes leave the progress sum together with the entry. If the writer still
                // delivers an outcome for that ticket, applyFinishedDownloads() finds no entry and
                // ignores it.
                finishingBytes -= f->second.size;
                f = finishing.erase(f);
            } else {
                ++f;
            }
        }
        // The object moves to _retired instead of being destroyed here, so a caller further up the
        // stack that still holds its pointer does not use freed memory.
        _retired.push_back(std::move(*it));
        directories.erase(it);
    }
    // Nothing the writer was handed may land in the folder while it goes.
    if (_writer)
        _writer->drain();
    return Dir(absolutePath).remove(true);
}

HTTPRepoPrivate::RequestPtr HTTPRepoPrivate::requestDirectory(HTTPDirectory* directory, const std::string& expectedHash,
                                                              uint64_t size)
{
    RequestPtr r(new DirGetRequest(directory, expectedHash));
    // Set before the request is submitted, since it may start at once and its size already counts
    // in the progress sums.
    r->declaredSize = size;
    ++counters.indexRequests;
    submitRequest(r);
    return r;
}

HTTPRepoPrivate::RequestPtr HTTPRepoPrivate::requestFile(HTTPDirectory* directory, const std::string& name, uint64_t size)
{
    RequestPtr r(new FileGetRequest(directory, name));
    r->declaredSize = size;
    ++counters.fileRequests;
    submitRequest(r);
    return r;
}

void HTTPRepoPrivate::submitRequest(const RequestPtr& request)
{
    if (activeRequests.size() < kMaxActiveRequests)
        startRequest(request);
    else
        waitingRequests.push_back(request);
}

// The request is listed as active before the client sees it, so that requestFinished() can take it
// off again even if it fails inside makeRequest(). _submitting marks that time: startWaiting()
// does nothing then, and a retry goes to _deferred.
void HTTPRepoPrivate::startRequest(const RequestPtr& request)
{
    activeRequests.push_back(request);
    ++_submitting;
    client->makeRequest(request);
    --_submitting;
}

// Fills the free places from the front of the queue. The test of _submitting keeps a request that
// ends inside makeRequest() from starting the next one recursively; the outer loop carries on with
// it instead.
void HTTPRepoPrivate::startWaiting()
{
    while (_submitting == 0 && activeRequests.size() < kMaxActiveRequests && !waitingRequests.empty()) {
        RequestPtr next = waitingRequests.front();
        waitingRequests.pop_front();
        startRequest(next);
    }
}

void HTTPRepoPrivate::requestFinished(HTTPRepoGetRequest* request, FinishKind kind)
{
    // Holds a reference for the length of this call: the list's entry may be the last one, and
    // erasing it would destroy the request whose onAlways() is still running.
    RequestPtr keep(request);
    auto it = std::find(activeRequests.begin(), activeRequests.end(), keep);
    if (it != activeRequests.end())
        activeRequests.erase(it);
    if (kind == RetryLater && request->directory()) {
        KS_LOG(KS_TILEPULL, KS_INFO, "Retrying request for:" << request->url());
        request->resetState();
        // A request that failed while being handed to the client would fail again at once:
        // it waits for the next pass of runPendingTasks.
        if (_submitting > 0)
            _deferred.push_back(keep);
        else
            waitingRequests.push_back(keep);
    }
    startWaiting();
    if (dirtyCacheCount() > kDirtyCacheFlushCount)
        flushHashCaches();
    // Comes after a retry has been queued again and waiting requests have been started; checked
    // earlier, the sync could look finished while a retry was still due.
    checkDone();
}

void HTTPRepoPrivate::checkDone()
{
    const bool onlyWrites = pendingTasks.empty() && activeRequests.empty() && waitingRequests.empty() && _deferred.empty();
    if (onlyWrites && finishing.empty())
        syncing = false;
    // With nothing left but files being written, no transfer event wakes the pump to apply
    // their outcomes: the writer does, then and only then.
    const bool wakeForOutcomes = onlyWrites && !finishing.empty();
    // The writer is told only when the answer changes, not on each call.
    if (_writer && wakeForOutcomes != _outcomesNoticeWanted) {
        _outcomesNoticeWanted = wakeForOutcomes;
        _writer->wantOutcomesReadyNotice(wakeForOutcomes);
    }
}

bool HTTPRepoPrivate::waitsOnlyForWrites() const
{
    // The notice asked of the writer is what wakes a waiting client: without it, no wait.
    return _writer && _outcomesNoticeWanted && pendingTasks.empty() && activeRequests.empty() &&
           waitingRequests.empty() && _deferred.empty() && !finishing.empty();
}

void HTTPRepoPrivate::removeFailures(const std::string& path)
{
    failures.erase(std::remove_if(failures.begin(), failures.end(),
                                  [&](const HTTPRepository::Failure& f) { return f.path.utf8Str() == path; }),
                   failures.end());
}

// Cancelled requests are not counted, so those cut off below do not add to the list in turn. The
// sync is abandoned when the count reaches the limit: with a limit of 3, the third failure ends
// it.
void HTTPRepoPrivate::recordFailure(const std::string& path, HTTPRepository::StatusCode code)
{
    if (code == HTTPRepository::StatusCancelled)
        return;
    KS_LOG(KS_TILEPULL, KS_WARN, "failed to update entry:" << KSPath(path) << " status/code: "
                                     << HTTPRepository::statusText(code) << "/" << int(code));
    failures.push_back(HTTPRepository::Failure{KSPath(path), code});
    if (int32_t(failures.size()) < failureLimit)
        return;
    KS_LOG(KS_TILEPULL, KS_WARN, "Repo:" << serverUrl << " exceeded failure count (" << failures.size() << "), abandoning");
    // The status is set before the cancels, as applyOutcome() reads it to stop retries. The queues
    // are emptied next, so a place freed by a cancel is not filled again.
    status = HTTPRepository::StatusPartialUpdate;
    waitingRequests.clear();
    _deferred.clear();
    const std::list<RequestPtr> active = activeRequests;
    for (const RequestPtr& r : active)
        client->cancelRequest(r, "Abandoning repo sync due to multiple failures");
}

// A missing root index means there is no repository at that address and becomes StatusNotFound;
// other codes are kept as they are. Either way isSyncing() answers false from now on.
void HTTPRepoPrivate::rootIndexFailed(HTTPRepository::StatusCode code)
{
    if (code == HTTPRepository::StatusFileNotFound) {
        status = HTTPRepository::StatusNotFound;
        return;
    }
    KS_LOG(KS_TILEPULL, KS_WARN, "Failed to get root of repo:" << serverUrl << " " << int(code));
    status = code;
}

void HTTPRepoPrivate::queueChildCheck(HTTPDirectory* directory)
{
    const std::string rel = directory->relativePath();
    // The task keeps the path, not the pointer, because the folder may be removed before its turn
    // comes; directoryFor() then supplies a current object.
    pendingTasks.push_back([rel](HTTPRepoPrivate* repo) {
        HTTPDirectory* dir = repo->directoryFor(rel);
        try {
            dir->reconcileChildren();
        } catch (const ks_exception& e) {
            KS_LOG(KS_TILEPULL, KS_WARN, "failed to update " << dir->absolutePath() << ": " << e.getFormattedMessage());
            dir->directoryFailed(HTTPRepository::StatusIoError);
            return TaskFailed;
        }
        return TaskDone;
    });
}

int HTTPRepoPrivate::dirtyCacheCount() const
{
    int n = rootDirectory->hashCacheDirty ? 1 : 0;
    for (const auto& d : directories)
        n += d->hashCacheDirty ? 1 : 0;
    return n;
}

void HTTPRepoPrivate::flushHashCaches()
{
    rootDirectory->writeHashCache();
    for (const auto& d : directories)
        d->writeHashCache();
}

DownloadWriter& HTTPRepoPrivate::downloadWriter()
{
    if (!_writer) {
        _writer = DownloadWriter::acquire();
        // The client's pump learns of the last files in place at once, not at its next
        // transfer event: their outcomes are what let the sync, and its lane, go on.
        _writer->setOutcomesReadyNotifier([c = client] {
            if (c)
                c->wakeup();
        });
    }
    return *_writer;
}

FileHasher& HTTPRepoPrivate::fileHasher()
{
    if (!_hasher)
        _hasher = std::make_unique<FileHasher>();
    return *_hasher;
}

void HTTPRepoPrivate::abortDownload(uint64_t ticket)
{
    if (_writer)
        _writer->abort(ticket);
}

void HTTPRepoPrivate::downloadFinishing(uint64_t ticket, FinishingDownload download)
{
    // Keeps these bytes in bytesReceived() after the request has left activeRequests, so the
    // progress does not drop while the file is being written.
    finishingBytes += download.size;
    finishing.emplace(ticket, std::move(download));
}

void HTTPRepoPrivate::applyFinishedDownloads()
{
    if (!_writer)
        return;
    _writer->takeOutcomes(_outcomes);
    if (_outcomes.empty())
        return;
    std::vector<DownloadWriter::Outcome> ready;
    // The outcomes are moved to a local list first, so nothing that applying them sets off can
    // alter the list being walked.
    ready.swap(_outcomes);
    for (const DownloadWriter::Outcome& o : ready) {
        // None when its folder was removed meanwhile.
        const auto it = finishing.find(o.ticket);
        if (it == finishing.end())
            continue;
        // Taken out of the table before it is applied: applyOutcome() may call removeDirectory(),
        // which erases entries from the same table and could leave the iterator invalid.
        FinishingDownload download = std::move(it->second);
        finishing.erase(it);
        finishingBytes -= download.size;
        applyOutcome(o, download);
    }
    if (dirtyCacheCount() > kDirtyCacheFlushCount)
        flushHashCaches();
    checkDone();
}

// Works in two stages. The first switch deals with files that are, or can still be, put in place;
// what is left is a failure and goes to the second, unless the sync was abandoned. A folder that
// could not be cleared also ends there, in the default case.
void HTTPRepoPrivate::applyOutcome(const DownloadWriter::Outcome& o, FinishingDownload& d)
{
    using Outcome = DownloadWriter::Outcome;
    HTTPDirectory* dir = d.directory;
    // After an abandoned sync a file in place is still recorded, but nothing is retried or
    // counted as failed any more.
    const bool abandoned = status != HTTPRepository::StatusOk;
    switch (o.kind) {
    case Outcome::Replaced:
        dir->fileArrived(d.name, o.hash, d.size,
                         o.haveStatus ? std::optional<LocalStatus>(LocalStatus{o.size, o.modificationTime}) : std::nullopt);
        return;
    case Outcome::TargetIsFolder:
        // A folder where the file belongs is cleared first (a link is replaced as it is).
        if (!abandoned) {
            removeDirectory(dir->childRelativePath(d.name), d.targetPath);
            // The writer leaves the verified part file in place for this outcome, so it can be
            // renamed once the folder is gone. renamePath() returning 0 means success; otherwise
            // the part file is removed below.
            if (kp::renamePath(d.partPath.utf8Str(), d.targetPath.utf8Str()) == 0) {
                std::optional<LocalStatus> local;
                if (const auto st = kp::fileStatus(d.targetPath.utf8Str()))
                    local = LocalStatus{st->size, st->modificationTime};
                dir->fileArrived(d.name, o.hash, d.size, local);
                return;
            }
        }
        kp::removeFile(d.partPath.utf8Str());
        break;
    default:
        break;
    }
    if (abandoned)
        return;
    switch (o.kind) {
    case Outcome::WriteFailed:
        KS_LOG(KS_TILEPULL, KS_WARN, "Unable to create output file:" << d.targetPath.utf8Str());
        dir->entryFailed(d.name, HTTPRepository::StatusIoError);
        return;
    case Outcome::HashMismatch: {
        const IndexEntry* entry = dir->findEntry(d.name);
        KS_LOG(KS_TILEPULL, KS_WARN, "Checksum error for " << dir->absolutePath() << "/" << d.name << " "
                                         << (entry ? entry->hash : std::string()) << " " << o.hash);
        // A wrong hash gets one more download. The repeated request carries hashRetried, so a
        // second mismatch is recorded as a failure and the file is not fetched in an endless loop.
        if (!d.hashRetried)
            retryDownload(dir, d.name, d.size);
        else
            recordFailure(dir->childRelativePath(d.name), HTTPRepository::StatusChecksumError);
        return;
    }
    default:
        KS_LOG(KS_TILEPULL, KS_WARN, "unable to replace " << d.targetPath);
        dir->entryFailed(d.name, HTTPRepository::StatusIoError);
        return;
    }
}

// Builds a new request instead of resetting the old one, which has already handed its ticket over.
// It is not added to counters.fileRequests.
void HTTPRepoPrivate::retryDownload(HTTPDirectory* directory, const std::string& name, uint64_t size)
{
    RequestPtr r(new FileGetRequest(directory, name, true));
    r->declaredSize = size;
    KS_LOG(KS_TILEPULL, KS_INFO, "Retrying request for:" << r->url());
    submitRequest(r);
}

// One pass of the pump: finished files are applied first, then deferred retries join the queue and
// free places are filled, and the tasks come last. Retries wait until here so that a request
// failing at once is not repeated in a tight loop.
void HTTPRepoPrivate::runPendingTasks()
{
    applyFinishedDownloads();
    for (RequestPtr& r : _deferred)
        waitingRequests.push_back(std::move(r));
    _deferred.clear();
    startWaiting();
    int ran = 0;
    while (!pendingTasks.empty()) {
        ProcessResult result;
        try {
            result = pendingTasks.front()(this);
        } catch (const ks_exception& e) {
            // A task that throws is over: it never blocks the queue behind it.
            KS_LOG(KS_TILEPULL, KS_WARN, "repository task failed: " << e.getFormattedMessage());
            result = TaskFailed;
        }
        // An unfinished task keeps its place at the front and ends the pass. Skipping checkDone()
        // does no harm, since the sync cannot be over while this task is queued.
        if (result == TaskMore)
            return;
        // Tasks queued by the one that just ran were added at the back, so the front is still the
        // one to remove.
        pendingTasks.pop_front();
        if (++ran >= kTasksPerPass)
            break;
    }
    if (dirtyCacheCount() > kDirtyCacheFlushCount)
        flushHashCaches();
    checkDone();
}

// ---- HTTPRepository -----------------------------------------------------------------------

HTTPRepository::HTTPRepository(const KSPath& basePath, HTTP::Client* client)
    : _d(std::make_unique<HTTPRepoPrivate>(this, basePath, client))
{
}

HTTPRepository::~HTTPRepository() = default;

void HTTPRepository::setServerUrl(const std::string& url) { _d->serverUrl = url; }
std::string HTTPRepository::serverUrl() const { return _d->serverUrl; }
HTTP::Client* HTTPRepository::httpClient() const { return _d->client; }

// Does nothing while a sync is running. The root index has no parent index to give its hash or
// size, hence the empty string and 0. syncing is set before the request goes out, because a
// request that fails at once can already reach checkDone(), which clears it.
void HTTPRepository::startSync()
{
    if (_d->syncing)
        return;
    _d->status = StatusOk;
    _d->syncing = true;
    _d->failures.clear();
    _d->requestDirectory(_d->rootDirectory.get(), std::string(), 0);
}

// A status other than StatusOk ends the sync for callers at once, even while cancelled requests or
// file writes are still winding down.
bool HTTPRepository::isSyncing() const
{
    if (_d->status != StatusOk)
        return false;
    return _d->syncing;
}

bool HTTPRepository::waitsOnlyForWrites() const
{
    return isSyncing() && _d->waitsOnlyForWrites();
}

// A status set for the whole sync comes before single failures; with StatusOk, one failed entry is
// enough to make the result a partial update.
HTTPRepository::StatusCode HTTPRepository::status() const
{
    if (_d->status != StatusOk)
        return _d->status;
    return _d->failures.empty() ? StatusOk : StatusPartialUpdate;
}

uint64_t HTTPRepository::bytesRemaining() const
{
    uint64_t n = 0;
    for (const auto& r : _d->waitingRequests)
        n += r->declaredSize;
    // The sizes are unsigned, so the comparison must come before the subtraction: with 1000
    // declared and 1200 received, the difference would wrap to a huge number. Such a request adds
    // nothing.
    for (const auto& r : _d->activeRequests)
        if (r->declaredSize > 0 && r->declaredSize > r->receivedBytes)
            n += r->declaredSize - r->receivedBytes;
    return n;
}

// Sums what is completed, what the writer is still finishing and what the active transfers have
// received so far.
uint64_t HTTPRepository::bytesReceived() const
{
    uint64_t n = _d->bytesDone + _d->finishingBytes;
    for (const auto& r : _d->activeRequests)
        n += r->receivedBytes;
    return n;
}

uint64_t HTTPRepository::bytesLeftToExtract() const
{
    // Gives 0 when more was read than announced, instead of letting the unsigned difference wrap.
    return _d->extractTotal > _d->extractDone ? _d->extractTotal - _d->extractDone : 0;
}

void HTTPRepository::setSyncFilter(SyncFilter filter) { _d->syncFilter = std::move(filter); }
void HTTPRepository::setPreinstalledRoot(const KSPath& root) { _d->preinstalledRoot = root; }
void HTTPRepository::runPendingTasks() { _d->runPendingTasks(); }
HTTPRepository::FailureVec HTTPRepository::failureList() const { return _d->failures; }
HTTPRepository::Counters HTTPRepository::counters() const { return _d->counters; }

std::string HTTPRepository::statusText(StatusCode code)
{
    switch (code) {
    case StatusOk:
        return "no error";
    case StatusNotFound:
        return "not found";
    case StatusSocketError:
        return "socket error";
    case StatusReserved3:
    case StatusReserved4:
        return "malformed XML";
    case StatusIoError:
        return "I/O error";
    case StatusChecksumError:
        return "checksum verification error";
    case StatusFileNotFound:
        return "file not found";
    case StatusHttpError:
        return "HTTP-level error";
    case StatusCancelled:
        return "cancelled";
    case StatusPartialUpdate:
        return "partial update (incomplete)";
    }
    // Reached only by a value outside the listed codes, for example a number cast to StatusCode.
    return "Unknown response code";
}

} // namespace keelson
