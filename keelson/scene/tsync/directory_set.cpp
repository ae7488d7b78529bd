/*
 * Keeps a count for each directory name in a linearly probed hash table whose slots point into a
 * separate list of strings. Adding and removing both look the name up first, then change its count
 * or claim or retire a slot. A retired slot stays as a mark so that probe chains running through
 * it remain whole, and its string index is reused by a later name. Growing the table rebuilds it
 * without the marks. Probing ends only at an empty slot, so the load limit checked on insertion is
 * what makes every lookup finish.
 */
#include "keelson/scene/tsync/directory_set.hpp"

#include <cstring>

namespace {

constexpr size_t kNotFound = size_t(-1);

// FNV-1a over 64-bit words, then a final mix: directory names are 10 to 40 bytes, so a word
// at a time matters; the mix spreads the low bits the mask keeps.
struct Hasher {
    uint64_t h = 14695981039346656037ull;
    void bytes(const char* p, size_t n)
    {
        while (n >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            h = (h ^ w) * 1099511628211ull;
            p += 8;
            n -= 8;
        }
        // The last 0 to 7 bytes are packed into one word with their number in the top byte, so a
        // name ending in zero bytes differs from the same name without them. At most 7 bytes are
        // left, so the tail never reaches that top byte.
        uint64_t tail = 0;
        for (size_t i = 0; i < n; ++i)
            tail |= uint64_t(uint8_t(p[i])) << (8 * i);
        h = (h ^ tail ^ (uint64_t(n) << 56)) * 1099511628211ull;
    }
    uint64_t done() const
    {
        uint64_t x = h;
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdull;
        x ^= x >> 33;
        return x;
    }
};

// The words of one name: split so that a joined name hashes the same as the whole text.
uint64_t hashOf(std::string_view a, std::string_view b = {}, bool joined = false)
{
    // Joined names of up to 256 bytes are put together on the stack; only longer ones allocate.
    // Both ways hash the complete text in one call, because word boundaries would shift if the
    // parts were hashed separately.
    char buffer[256];
    const size_t total = a.size() + (joined ? 1 + b.size() : 0);
    Hasher hasher;
    if (!joined) {
        hasher.bytes(a.data(), a.size());
    } else if (total <= sizeof buffer) {
        std::memcpy(buffer, a.data(), a.size());
        buffer[a.size()] = '/';
        std::memcpy(buffer + a.size() + 1, b.data(), b.size());
        hasher.bytes(buffer, total);
    } else {
        std::string whole;
        whole.reserve(total);
        whole.append(a).append(1, '/').append(b);
        hasher.bytes(whole.data(), whole.size());
    }
    return hasher.done();
}

bool equalsJoined(const std::string& name, std::string_view a, std::string_view b)
{
    // The size test comes first, so the index of the slash is known to lie inside the name.
    return name.size() == a.size() + 1 + b.size() && name.compare(0, a.size(), a) == 0 && name[a.size()] == '/' &&
           name.compare(a.size() + 1, b.size(), b) == 0;
}

} // namespace

KSDirectorySet::KSDirectorySet() : _slots(64) {}

size_t KSDirectorySet::find(std::string_view directory, uint64_t hash) const
{
    const size_t mask = _slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& s = _slots[i];
        if (s.count == 0)
            return kNotFound;
        if (s.count > 0 && s.hash == hash && _names[s.name] == directory)
            return i;
    }
}

void KSDirectorySet::add(std::string_view directory)
{
    const uint64_t hash = hashOf(directory);
    // The whole chain is searched before a slot is claimed. Taking the first removed mark straight
    // away could enter a name twice when it already sits further along.
    const size_t at = find(directory, hash);
    if (at != kNotFound) {
        ++_slots[at].count;
        return;
    }
    // Marks count toward the three-quarter limit, since they lengthen probes as names do. With 64
    // slots, the insertion that finds 48 occupied grows first. The mask is taken afterwards
    // because the size may have changed.
    if ((_occupied + 1) * 4 > _slots.size() * 3)
        grow();
    const size_t mask = _slots.size() - 1;
    size_t i = hash & mask;
    while (_slots[i].count > 0)
        i = (i + 1) & mask;
    // Reusing a removed mark leaves the occupied total as it was, because the mark was already
    // counted.
    if (_slots[i].count == 0)
        ++_occupied;
    uint32_t name;
    if (!_freeNames.empty()) {
        name = _freeNames.back();
        _freeNames.pop_back();
        _names[name].assign(directory);
    } else {
        name = uint32_t(_names.size());
        _names.emplace_back(directory);
    }
    _slots[i] = Slot{hash, 1, name};
    ++_used;
}

bool KSDirectorySet::remove(std::string_view directory)
{
    const size_t at = find(directory, hashOf(directory));
    if (at == kNotFound)
        return false;
    Slot& s = _slots[at];
    if (--s.count == 0) {
        // Resetting the slot to 0 would end the probe chain here and hide names stored beyond it.
        // For the same reason the occupied total is not lowered.
        s.count = -1;
        _names[s.name].clear();
        _freeNames.push_back(s.name);
        --_used;
    }
    return true;
}

bool KSDirectorySet::contains(std::string_view directory) const { return find(directory, hashOf(directory)) != kNotFound; }

bool KSDirectorySet::containsJoined(std::string_view prefix, std::string_view rest) const
{
    const uint64_t hash = hashOf(prefix, rest, true);
    const size_t mask = _slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& s = _slots[i];
        if (s.count == 0)
            return false;
        if (s.count > 0 && s.hash == hash && equalsJoined(_names[s.name], prefix, rest))
            return true;
    }
}

void KSDirectorySet::clear()
{
    _slots.assign(64, Slot{});
    _names.clear();
    _freeNames.clear();
    _used = _occupied = 0;
}

void KSDirectorySet::grow()
{
    std::vector<Slot> old = std::move(_slots);
    // Removed marks are dropped; the table doubles only when it holds that many names.
    size_t size = old.size();
    // With 48 of 64 slots occupied but only 20 names present, 42 fits in 64 and the size stays;
    // with 48 names, 98 does not fit and it becomes 128. Doubling keeps the size a power of two,
    // as the mask requires.
    while ((_used + 1) * 2 > size)
        size *= 2;
    _slots.assign(size, Slot{});
    _occupied = 0;
    const size_t mask = size - 1;
    for (Slot& s : old) {
        if (s.count <= 0)
            continue;
        // The stored hash places the slot again without reading its name, and the name index stays
        // valid because the strings do not move.
        size_t i = s.hash & mask;
        while (_slots[i].count != 0)
            i = (i + 1) & mask;
        _slots[i] = s;
        ++_occupied;
    }
}
