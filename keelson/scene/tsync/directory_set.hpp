#pragma once
// The folders the scenery synchronisation has been asked for and not yet answered, counted:
// the main thread asks it once per tile and frame whether a folder is still pending, so a
// lookup is one hash and, mostly, one probe of a flat table (open addressing, linear probing,
// power-of-two size, the hash kept beside each name), without allocating.
//
// Threads: one owner (the main thread); no locks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class KSDirectorySet
{
public:
    KSDirectorySet();

    /// Counts the folder once more.
    void add(std::string_view directory);
    /// Counts it once less; it is gone when the count reaches 0. False when absent.
    bool remove(std::string_view directory);
    bool contains(std::string_view directory) const;
    /// `prefix` + "/" + `rest`, without building the text.
    bool containsJoined(std::string_view prefix, std::string_view rest) const;
    size_t size() const { return _used; }
    void clear();

private:
    // 16 bytes a slot: a probe that misses reads only hashes; the names live apart.
    struct Slot {
        uint64_t hash = 0;
        int32_t count = 0; // 0: empty; -1: removed (probing goes on past it)
        uint32_t name = 0; // index into _names
    };

    size_t find(std::string_view directory, uint64_t hash) const;
    void grow();

    std::vector<Slot> _slots;
    std::vector<std::string> _names;
    std::vector<uint32_t> _freeNames;
    size_t _used = 0;      // names present
    size_t _occupied = 0;  // names present and removed marks
};
