#include "keelson/io/file_hasher.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/io/ks_file.hpp"
#include "keelson/misc/sha1.hpp"
#include "keelson/misc/strutils.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <system_error>

namespace keelson {

std::string FileHasher::hashFile(const KSPath& path, int64_t sizeHint)
{
    // Reads of up to 1 MiB, and no more buffer than the file needs (plus a block, so its end
    // is seen in the same pass).
    const int kBufferSize = static_cast<int>(std::min<int64_t>(std::max<int64_t>(sizeHint, 0) + 4096, 1048576));
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(kBufferSize)]);
    if (!buffer)
        throw ks_io_exception("Couldn't allocate SHA1 computation buffer");
    KSBinaryFile file(path);
    if (!file.open(KS_IO_IN))
        throw ks_io_exception("Couldn't open file for compute hash", ks_location(path));
    KSSHA1Context ctx;
    sha1Init(&ctx);
    int n;
    int64_t total = 0;
    while ((n = file.read(buffer.get(), kBufferSize)) > 0) {
        sha1Write(&ctx, buffer.get(), static_cast<size_t>(n));
        total += n;
        // A short read that reaches the size the listing gave is the end of the file: no
        // read more to be told so. (A file that grew since changed its status, so its record
        // is not trusted next time.)
        if (n < kBufferSize && total == sizeHint)
            break;
    }
    file.close();
    return strutils::encodeHex(sha1Result(&ctx), KS_SHA1_HASH_LENGTH);
}

FileHasher::FileHasher(unsigned workers) : _wanted(workers)
{
    if (_wanted == 0) {
        const unsigned cores = std::thread::hardware_concurrency();
        _wanted = std::clamp(cores > 1 ? cores - 1 : 0u, 0u, 3u);
    }
}

FileHasher::~FileHasher()
{
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    for (std::thread& t : _threads)
        t.join();
}

void FileHasher::hash(std::vector<Job>& jobs)
{
    if (jobs.empty())
        return;
    if (jobs.size() >= kMinParallelJobs && _threads.size() < _wanted) {
        try {
            while (_threads.size() < _wanted)
                _threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // fewer helpers than wanted: the caller does the rest
        }
    }
    {
        std::lock_guard lock(_mutex);
        _batch = &jobs;
        _next = 0;
        _pending = jobs.size();
        ++_generation;
    }
    if (jobs.size() >= kMinParallelJobs)
        _wake.notify_all();
    runJobs();
    std::unique_lock lock(_mutex);
    _done.wait(lock, [this] { return _pending == 0; });
    _batch = nullptr;
}

void FileHasher::runJobs()
{
    for (;;) {
        Job* job;
        {
            std::lock_guard lock(_mutex);
            if (!_batch || _next >= _batch->size())
                return;
            job = &(*_batch)[_next++];
        }
        try {
            job->hash = hashFile(job->path, job->sizeHint);
        } catch (const std::exception&) {
            job->failed = true;
        }
        bool last;
        {
            std::lock_guard lock(_mutex);
            last = --_pending == 0;
        }
        if (last)
            _done.notify_all();
    }
}

void FileHasher::work()
{
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [&] { return _stopping || (_generation != seen && _batch && _next < _batch->size()); });
            if (_stopping)
                return;
            seen = _generation;
        }
        runJobs();
    }
}

} // namespace keelson
