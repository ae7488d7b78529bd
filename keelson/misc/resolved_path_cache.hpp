#pragma once
// The files names resolved to, kept while the resource manager's folders stay as they were
// (ResourceManager::foldersGeneration()), so that a name asked for again costs a lookup
// instead of following every link of its path and of its folders once more. Callers keep
// only names that were found, so a file that appears later (a download, a file written
// meanwhile) is found at its next request; the key is whatever else the answer depends on.
//
// Threads: any; lookups share a lock, stores and clears hold it alone.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace keelson {

class ResolvedPathCache
{
public:
    /// The path kept for `key` under the folders of `generation`, if any.
    bool find(const std::string& key, uint64_t generation, std::string& path)
    {
        std::shared_lock<std::shared_mutex> guard(_lock);
        if (generation != _generation)
            return false;
        auto it = _paths.find(key);
        if (it == _paths.end())
            return false;
        path = it->second;
        return true;
    }

    /// Keeps `path` for `key`, found under the folders of `generation`.
    void store(const std::string& key, uint64_t generation, const std::string& path)
    {
        std::unique_lock<std::shared_mutex> guard(_lock);
        if (generation < _generation)
            return; // looked up before the folders changed
        if (generation != _generation || _paths.size() >= kMaxEntries) {
            _paths.clear();
            _generation = generation;
        }
        _paths.insert_or_assign(key, path);
    }

    /// Drops what is kept for `key`: a name found nowhere any more.
    void forget(const std::string& key)
    {
        std::unique_lock<std::shared_mutex> guard(_lock);
        _paths.erase(key);
    }

    void clear()
    {
        std::unique_lock<std::shared_mutex> guard(_lock);
        _paths.clear();
    }

private:
    static constexpr size_t kMaxEntries = 65536; // names come from files: keep memory bounded
    std::shared_mutex _lock;
    uint64_t _generation = 0;
    std::unordered_map<std::string, std::string> _paths;
};

} // namespace keelson
