#pragma once
// FileHasher: the SHA-1 of many local files at once, on a few threads of its own. A
// repository hashes every file of a folder it has no record of (a first sync over files
// already there, a cache lost); each file costs an open, a read and a close, which the disk
// and the kernel serve for several threads at the same time.
//
// hash() hands out the jobs to the workers and to the calling thread, and returns when all
// are done. A file that cannot be read is marked failed; nothing is thrown.
//
// Threads: one owner thread calls hash(); the workers touch only the batch being hashed. The
// workers are made at the first batch that is worth them and joined by the destructor.

#include "keelson/misc/path.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace keelson {

class FileHasher
{
public:
    struct Job {
        KSPath path;
        int64_t sizeHint = 0; // the size a listing gave: how much buffer the read needs
        std::string hash;     // 40 lower-case hexadecimal digits, when not failed
        bool failed = false;
    };

    /// Batches below this size are hashed on the calling thread alone.
    static constexpr size_t kMinParallelJobs = 8;

    /// `workers` threads besides the caller (0: the machine's count less one, at most 3).
    explicit FileHasher(unsigned workers = 0);
    ~FileHasher();
    FileHasher(const FileHasher&) = delete;
    FileHasher& operator=(const FileHasher&) = delete;

    void hash(std::vector<Job>& jobs);

    /// One file, on the calling thread; throws ks_io_exception when it cannot be opened.
    static std::string hashFile(const KSPath& path, int64_t sizeHint);

private:
    void work();
    void runJobs();

    unsigned _wanted;
    std::vector<std::thread> _threads;
    std::mutex _mutex;
    std::condition_variable _wake, _done;
    std::vector<Job>* _batch = nullptr;
    size_t _next = 0;    // the next job to hand out
    size_t _pending = 0; // jobs of the batch not yet finished
    uint64_t _generation = 0;
    bool _stopping = false;
};

} // namespace keelson
