/*
 * Maps file paths to content hashes with a hash table, a reverse index from hash to paths, and a
 * min-heap of use stamps that picks what to evict. Heap records and the reverse index refer to the
 * key strings inside _entries, so an entry may be erased only after its record is popped and its
 * view removed. Under the shared lock a look-up changes nothing but atomics; the containers change
 * in insert() and evictOne(), under the exclusive lock.
 */
#include "keelson/scene/model/file_hash_cache.hpp"

#include <mutex>

namespace keelson {

FileHashCache::FileHashCache(std::size_t capacity) : _capacity(capacity > 0 ? capacity : 1) {}

FileHashCache& FileHashCache::instance()
{
    static FileHashCache cache;
    return cache;
}

std::optional<std::string> FileHashCache::get(const std::string& path)
{
    std::shared_lock lock(_lock);
    auto it = _entries.find(path);
    if (it == _entries.end())
        return std::nullopt;
    // The heap is left alone here, since pushing to it would need the exclusive lock; the record
    // goes stale and evictOne() notices by comparing stamps.
    it->second.used.store(_clock.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return it->second.hash;
}

void FileHashCache::insert(const std::string& path, const std::string& hash)
{
    std::unique_lock lock(_lock);
    if (_entries.count(path))
        return;
    while (_entries.size() >= _capacity && !_recency.empty())
        evictOne();
    auto [it, added] = _entries.try_emplace(path);
    Entry& entry = it->second;
    entry.hash = hash;
    entry.queued = _clock.fetch_add(1, std::memory_order_relaxed) + 1;
    entry.used.store(entry.queued, std::memory_order_relaxed);
    _recency.push({entry.queued, &it->first});
    _pathsByHash[entry.hash].insert(std::string_view(it->first));
}

// Under the exclusive lock. A record whose entry was used after it was queued is renewed
// with the newer stamp; the first record that is still current belongs to the least
// recently used path.
void FileHashCache::evictOne()
{
    while (!_recency.empty()) {
        const HeapRecord top = _recency.top();
        _recency.pop();
        auto it = _entries.find(*top.path);
        const uint64_t used = it->second.used.load(std::memory_order_relaxed);
        // Say A was queued at 1 and B at 2, then get(A) stamped 3: A's record is renewed as 3, B's
        // still matches at 2, and B is evicted.
        if (used != top.stamp) {
            it->second.queued = used;
            _recency.push({used, top.path});
            continue;
        }
        auto byHash = _pathsByHash.find(std::string_view(it->second.hash));
        byHash->second.erase(std::string_view(it->first));
        if (byHash->second.empty())
            _pathsByHash.erase(byHash);
        _entries.erase(it);
        return;
    }
}

std::optional<std::string> FileHashCache::findKey(const std::string& hash) const
{
    std::shared_lock lock(_lock);
    auto it = _pathsByHash.find(std::string_view(hash));
    if (it == _pathsByHash.end() || it->second.empty())
        return std::nullopt;
    return std::string(*it->second.begin());
}

std::size_t FileHashCache::size() const
{
    std::shared_lock lock(_lock);
    return _entries.size();
}

} // namespace keelson
