#pragma once
// The content hash of each image file the texture cache has seen, so that a file is hashed
// once per run: path -> 40-digit SHA-1. It holds at most `capacity` paths and forgets the
// least recently used one to make room for a new path.
//
// Image reads run on the main thread and the pager's threads at once and every read asks
// here, so a look-up must not queue the readers behind one another: get() takes the lock
// shared and marks the entry used with an atomic stamp; recency is kept in a heap of the
// stamps, brought up to date only when an insert must evict (each stale heap record is
// renewed once, so eviction stays O(log n) per use). findKey() answers from a second index
// from hash to the paths holding it, in ascending path order.
//
// Threads: every member may be called from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <queue>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace keelson {

class FileHashCache
{
public:
    static constexpr std::size_t kDefaultCapacity = 100000;

    explicit FileHashCache(std::size_t capacity = kDefaultCapacity);

    /// The process-wide cache of the image read path.
    static FileHashCache& instance();

    /// The stored hash of `path`, marking it used; nothing when the path is unknown.
    std::optional<std::string> get(const std::string& path);
    /// Stores the hash of a new path (a known path keeps its hash), first evicting the least
    /// recently used path when the cache is full.
    void insert(const std::string& path, const std::string& hash);
    /// The first path, in ascending order, whose hash is `hash`.
    std::optional<std::string> findKey(const std::string& hash) const;

    std::size_t size() const;

private:
    struct Entry {
        std::string hash;
        std::atomic<uint64_t> used{0}; // stamp of the latest get or insert
        uint64_t queued = 0;           // the stamp the heap record holds
    };
    struct HeapRecord {
        uint64_t stamp;
        const std::string* path;
        bool operator>(const HeapRecord& other) const { return stamp > other.stamp; }
    };

    void evictOne();

    const std::size_t _capacity;
    mutable std::shared_mutex _lock;
    std::unordered_map<std::string, Entry> _entries;
    std::map<std::string, std::set<std::string_view>, std::less<>> _pathsByHash;
    std::priority_queue<HeapRecord, std::vector<HeapRecord>, std::greater<HeapRecord>> _recency;
    std::atomic<uint64_t> _clock{0};
};

} // namespace keelson
