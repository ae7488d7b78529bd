// The writer's thread and the hand-over of work to it.

#include "keelson/io/download_writer.hpp"

#include "keelson/misc/sha1.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/descriptor_io.hpp"
#include "keelson/platform/filesystem.hpp"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>
#include <utility>

namespace kp = keelson::platform;

namespace keelson {

DownloadWriter::DownloadWriter()
{
    // Without a thread of its own the writer does each piece of work as it is handed over.
    _threaded = start();
}

DownloadWriter::~DownloadWriter()
{
    if (_threaded) {
        {
            std::lock_guard lock(_mutex);
            _stopping = true;
            _wake.notify_one();
        }
        join();
    }
    // Downloads neither finished nor aborted leave nothing behind.
    for (auto& [ticket, file] : _files) {
        if (file.fd >= 0)
            kp::closeDescriptor(file.fd);
        kp::removeFile(file.partPath);
    }
}

namespace {

// Idle writers given back by their owners, their threads waiting for work.
struct SpareWriters {
    static constexpr size_t kMaxKept = 8;
    std::mutex mutex;
    std::vector<std::unique_ptr<DownloadWriter>> idle;
};

SpareWriters& spareWriters()
{
    static SpareWriters spare;
    return spare;
}

} // namespace

std::unique_ptr<DownloadWriter> DownloadWriter::acquire()
{
    SpareWriters& spare = spareWriters();
    {
        std::lock_guard lock(spare.mutex);
        if (!spare.idle.empty()) {
            std::unique_ptr<DownloadWriter> writer = std::move(spare.idle.back());
            spare.idle.pop_back();
            return writer;
        }
    }
    return std::make_unique<DownloadWriter>();
}

void DownloadWriter::release(std::unique_ptr<DownloadWriter> writer)
{
    if (!writer)
        return;
    writer->drain();
    bool idle;
    {
        // After the drain the writer's thread waits: what it did is seen under the lock.
        std::lock_guard lock(writer->_mutex);
        writer->_outcomesReady = nullptr;
        writer->_outcomesReadyWanted = false;
        // An idle writer holds no memory for an owner it may never have.
        writer->_spareBuffers.clear();
        writer->_spareBytes = 0;
        idle = writer->_threaded && writer->_jobs.empty() && !writer->_busy && writer->_outcomes.empty() &&
               writer->_files.empty();
    }
    if (!idle)
        return; // destroyed here: unfinished downloads leave no temporary file
    SpareWriters& spare = spareWriters();
    std::lock_guard lock(spare.mutex);
    if (spare.idle.size() < SpareWriters::kMaxKept)
        spare.idle.push_back(std::move(writer));
}

uint64_t DownloadWriter::begin(const std::string& partPath)
{
    const uint64_t ticket = _nextTicket++;
    Job job;
    job.op = Job::Open;
    job.ticket = ticket;
    job.bytes = partPath;
    push(std::move(job));
    return ticket;
}

void DownloadWriter::write(uint64_t ticket, std::string&& bytes)
{
    Job job;
    job.op = Job::Write;
    job.ticket = ticket;
    job.bytes = std::move(bytes);
    push(std::move(job));
}

void DownloadWriter::finish(uint64_t ticket, std::string&& bytes, const std::string& target,
                            const std::string& expectedHash, bool mayReplace)
{
    Job job;
    job.op = Job::Finish;
    job.ticket = ticket;
    job.bytes = std::move(bytes);
    job.target = target;
    job.expectedHash = expectedHash;
    job.mayReplace = mayReplace;
    push(std::move(job));
}

void DownloadWriter::abort(uint64_t ticket)
{
    Job job;
    job.op = Job::Abort;
    job.ticket = ticket;
    push(std::move(job));
}

namespace {

// Buffers smaller than this cost the allocator little; all kept ones together stay under
// the larger bound, which holds a lane's few downloads of the largest hand-over size.
constexpr size_t kMinSpareBuffer = 4096;
constexpr size_t kMaxSpareBytes = 4u << 20;

} // namespace

std::string DownloadWriter::spareBuffer()
{
    std::lock_guard lock(_mutex);
    if (_spareBuffers.empty())
        return std::string();
    std::string buffer = std::move(_spareBuffers.back());
    _spareBuffers.pop_back();
    _spareBytes -= buffer.capacity();
    return buffer;
}

void DownloadWriter::keepSpareBuffers(std::deque<Job>& batch)
{
    for (Job& job : batch) {
        if (job.op != Job::Write && job.op != Job::Finish)
            continue;
        const size_t capacity = job.bytes.capacity();
        if (capacity < kMinSpareBuffer || _spareBytes + capacity > kMaxSpareBytes)
            continue;
        job.bytes.clear();
        _spareBytes += capacity;
        _spareBuffers.push_back(std::move(job.bytes));
    }
}

void DownloadWriter::push(Job&& job)
{
    if (!_threaded) {
        Outcome outcome;
        if (process(job, outcome))
            _outcomes.push_back(std::move(outcome));
        return;
    }
    std::unique_lock lock(_mutex);
    if (job.op == Job::Write || job.op == Job::Finish) {
        while (_queuedBytes > kMaxQueuedBytes) {
            _ownerWaiting = true;
            _drained.wait(lock);
        }
        _ownerWaiting = false;
        _queuedBytes += job.bytes.size();
    }
    // Opening a file is no work worth waking the writer for: it is done with the download's
    // first bytes or its end, which come next. Waking it for both cost a sleeping thread's
    // wake-up a file more.
    const bool worthWaking = job.op != Job::Open;
    _jobs.push_back(std::move(job));
    if (_writerWaiting && worthWaking)
        _wake.notify_one();
}

void DownloadWriter::drain()
{
    if (!_threaded)
        return;
    std::unique_lock lock(_mutex);
    if (_writerWaiting && !_jobs.empty())
        _wake.notify_one(); // opens handed over alone wait for it
    while (!_jobs.empty() || _busy) {
        _ownerWaiting = true;
        _drained.wait(lock);
    }
    _ownerWaiting = false;
}

void DownloadWriter::takeOutcomes(std::vector<Outcome>& out)
{
    std::lock_guard lock(_mutex);
    if (out.empty()) {
        out.swap(_outcomes);
        return;
    }
    std::move(_outcomes.begin(), _outcomes.end(), std::back_inserter(out));
    _outcomes.clear();
}

void DownloadWriter::setOutcomesReadyNotifier(std::function<void()> notifier)
{
    std::lock_guard lock(_mutex);
    _outcomesReady = std::move(notifier);
}

void DownloadWriter::wantOutcomesReadyNotice(bool wanted)
{
    std::lock_guard lock(_mutex);
    _outcomesReadyWanted = wanted;
    if (wanted && !_outcomes.empty() && _outcomesReady)
        _outcomesReady();
}

void DownloadWriter::run()
{
    std::deque<Job> batch;
    std::vector<Outcome> done;
    std::unique_lock lock(_mutex);
    for (;;) {
        while (_jobs.empty() && !_stopping) {
            _writerWaiting = true;
            _wake.wait(lock);
            _writerWaiting = false;
        }
        if (_jobs.empty())
            return; // stopping, and everything handed over is done
        batch.swap(_jobs);
        _queuedBytes = 0;
        _busy = true;
        if (_ownerWaiting)
            _drained.notify_one(); // room for more
        lock.unlock();
        for (Job& job : batch) {
            Outcome outcome;
            if (process(job, outcome))
                done.push_back(std::move(outcome));
        }
        lock.lock();
        keepSpareBuffers(batch);
        batch.clear();
        const bool newOutcomes = !done.empty();
        std::move(done.begin(), done.end(), std::back_inserter(_outcomes));
        done.clear();
        _busy = false;
        if (newOutcomes && _outcomesReadyWanted && _outcomesReady)
            _outcomesReady();
        if (_ownerWaiting)
            _drained.notify_one();
    }
}

void DownloadWriter::appendBytes(OpenFile& file, const std::string& bytes)
{
    if (file.failed || bytes.empty())
        return;
    sha1Write(&file.hash, bytes.data(), bytes.size());
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const int64_t n = kp::writeDescriptor(file.fd, data, int64_t(std::min<size_t>(left, size_t(1) << 30)));
        if (n <= 0) {
            file.failed = true;
            return;
        }
        data += n;
        left -= size_t(n);
    }
}

bool DownloadWriter::process(Job& job, Outcome& outcome)
{
    auto& files = _files;
    if (job.op == Job::Open) {
        OpenFile& file = files[job.ticket];
        file.partPath = std::move(job.bytes);
        file.fd = kp::openFileDescriptor(file.partPath, kp::DescriptorMode::WriteTruncate, kp::binaryOpenFlag());
        file.failed = file.fd < 0;
        sha1Init(&file.hash);
        return false;
    }
    const auto it = files.find(job.ticket);
    if (it == files.end()) {
        // Every finish is owed an outcome, even one of a download that never began.
        outcome.ticket = job.ticket;
        outcome.kind = Outcome::WriteFailed;
        return job.op == Job::Finish;
    }
    OpenFile& file = it->second;
    if (job.op != Job::Abort)
        appendBytes(file, job.bytes);
    if (job.op == Job::Write)
        return false;
    if (file.fd >= 0 && kp::closeDescriptor(file.fd) != 0)
        file.failed = true;
    file.fd = -1;
    if (job.op == Job::Abort) {
        kp::removeFile(file.partPath);
        files.erase(it);
        return false;
    }

    outcome.ticket = job.ticket;
    const std::string part = std::move(file.partPath);
    const bool failed = file.failed;
    if (!failed)
        outcome.hash = strutils::encodeHex(sha1Result(&file.hash), KS_SHA1_HASH_LENGTH);
    files.erase(it);
    if (failed) {
        outcome.kind = Outcome::WriteFailed;
    } else if (!job.expectedHash.empty() && job.expectedHash != outcome.hash) {
        outcome.kind = Outcome::HashMismatch;
    } else if (!job.mayReplace) {
        outcome.kind = Outcome::ReplaceRefused;
    } else {
        outcome.error = kp::renamePath(part, job.target);
        if (outcome.error == 0) {
            outcome.kind = Outcome::Replaced;
            if (const auto st = kp::fileStatus(job.target)) {
                outcome.haveStatus = true;
                outcome.size = st->size;
                outcome.modificationTime = st->modificationTime;
            }
            return true;
        }
        if (outcome.error == EISDIR || outcome.error == ENOTEMPTY || outcome.error == EEXIST) {
            const auto st = kp::fileStatus(job.target);
            if (st && st->isDirectory && !kp::isSymbolicLink(job.target)) {
                outcome.kind = Outcome::TargetIsFolder;
                return true; // the owner clears the folder and moves the file itself
            }
        }
        outcome.kind = Outcome::RenameFailed;
    }
    kp::removeFile(part);
    return true;
}

} // namespace keelson
