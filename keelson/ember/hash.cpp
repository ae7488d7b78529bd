#include <cmath>
#include <cstddef>

#include "keelson/ember/containers.hpp"
#include "keelson/ember/heap.hpp"

std::atomic<uint64_t> emMemberEpoch{1};

namespace {

constexpr uint32_t HASH_C = 0x2e63823au;

inline uint32_t rotl(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }
inline uint32_t mix(uint32_t a) {
    a += rotl(a, 15);
    a -= rotl(a, 9);
    a += rotl(a, 4);
    a -= rotl(a, 1);
    return a;
}
inline uint32_t fin(uint32_t a) { return a ^ rotl(a, 2); }

uint32_t hashBytes(const unsigned char* b, int len) {
    uint32_t n = static_cast<uint32_t>(len), a = 0;
    int k = 0;
    for (int i = 0; i < len; ++i) {
        a = (a << 8) ^ b[i];
        if (++k == 4) {
            a = mix(a ^ n ^ HASH_C);
            n = fin(a);
            a = 0;
            k = 0;
        }
    }
    return fin(mix(a ^ n ^ HASH_C));
}

uint32_t hashBits(uint64_t bits) {
    const uint32_t lo = static_cast<uint32_t>(bits), hi = static_cast<uint32_t>(bits >> 32);
    const uint32_t a = mix(lo ^ HASH_C);
    return fin(mix(fin(a) ^ hi ^ HASH_C));
}

inline bool keysEqual(emRef key, emRef stored) {
    if (emIsNum(key)) return emIsNum(stored) && key.u.num == stored.u.num;
    if (emIsNum(stored)) return false;
    if (key.u.obj == stored.u.obj) return true;
    if (!emIsString(key) || !emIsString(stored)) return false;
    // Two strings with known, different hash codes differ.
    const uint32_t a = emStrObj(key)->hashcode, b = emStrObj(stored)->hashcode;
    if (a && b && a != b) return false;
    return emStrEqual(key, stored);
}

inline uint32_t startCell(uint32_t code, int lgsz) { return lgsz ? (code >> (32 - lgsz)) : 0; }

// The cell holding the key, or the empty cell where the probe ended.
int hashFindCell(emHashStore* st, emRef key, uint32_t code) {
    const uint32_t mask = (2u << st->lgsz) - 1;
    const uint32_t step = (2 * code + 1) & mask;
    uint32_t cell = startCell(code, st->lgsz);
    int32_t* cells = emHashCells(st);
    emHashEntry* ents = emHashEntries(st);
    for (;;) {
        const int32_t e = cells[cell];
        if (e == EM_CELL_EMPTY || (e >= 0 && keysEqual(key, ents[e].key))) return int(cell);
        cell = (cell + step) & mask;
    }
}

// First empty cell of the key's probe sequence (deleted cells are passed over).
int hashEmptyCell(emHashStore* st, uint32_t code) {
    const uint32_t mask = (2u << st->lgsz) - 1;
    const uint32_t step = (2 * code + 1) & mask;
    uint32_t cell = startCell(code, st->lgsz);
    int32_t* cells = emHashCells(st);
    while (cells[cell] != EM_CELL_EMPTY) cell = (cell + step) & mask;
    return int(cell);
}

emHashStore* newStore(int lgsz) {
    const size_t entries = size_t(1) << lgsz;
    const size_t bytes = sizeof(emHashStore) + entries * sizeof(emHashEntry) + 2 * entries * sizeof(int32_t);
    auto* st = static_cast<emHashStore*>(emAlloc(bytes));
    st->size = 0;
    st->lgsz = static_cast<int16_t>(lgsz);
    st->next = 0;
    st->flags = 0;
    st->bound = 0;
    st->keyBits = 0;
    std::memset(emHashCells(st), 0xff, 2 * entries * sizeof(int32_t));  // all -1
    return st;
}

inline void placeEntry(emHashStore* st, int cell, emRef key, emRef value) {
    if (emIsString(key)) {
        if (!emStrObj(key)->symbol) st->flags |= EM_STORE_PLAIN_KEYS;
        st->keyBits |= emKeyBit(emHashCode(key));
    }
    const int e = st->next++;
    st->size++;
    emHashCells(st)[cell] = e;
    emHashEntries(st)[e].key = key;
    emHashEntries(st)[e].value = value;
}

// True for a "parents" key: the interned symbol, or a plain string of its text.
bool isParentsKey(emRef key) {
    const emRef parents = emGlobals()->parents;
    if (emIdentical(key, parents)) return true;
    return emIsString(key) && !emStrObj(key)->symbol && emStrEqual(key, parents);
}

// A watched hash gaining or losing a key, or its store, may alter cached member lookups.
inline void noteShapeChange(emRef h) {
    if (emWatchOf(emHashObjOf(h))) emNoteMemberChange();
}

// A value written into a watched hash alters cached lookups only through its "parents".
inline void noteValueWrite(emRef h, emRef storedKey) {
    if (emWatchOf(emHashObjOf(h)) && isParentsKey(storedKey)) emNoteMemberChange();
}

// An entry is live while its key's cell still points at it (a deleted one lost its cell).
// A NaN key equals no key, so it is never found, nor ever deleted: always live.
inline bool isLiveEntry(emHashStore* st, int i) {
    const emRef key = emHashEntries(st)[i].key;
    if (emIsNum(key) && std::isnan(key.u.num)) return true;
    return emHashCells(st)[hashFindCell(st, key, emHashCode(key))] == i;
}

void hashRebuild(emRef h) {
    emHashStore* old = emHashObjOf(h)->store;
    const int live = old ? old->size : 0;
    int n = 0;
    while ((live >> n) != 0) ++n;
    emHashStore* st = newStore(n);
    if (old) {
        // Entries are copied in the order they were added, so the new store keeps it.
        emHashEntry* ents = emHashEntries(old);
        for (int i = 0; i < old->next; ++i) {
            if (!isLiveEntry(old, i)) continue;
            const emHashEntry& e = ents[i];
            // Keys of one store are distinct, so the first empty cell is where they go.
            placeEntry(st, hashEmptyCell(st, emHashCode(e.key)), e.key, e.value);
        }
    }
    swapStore(reinterpret_cast<void**>(&emHashObjOf(h)->store), st);
    noteShapeChange(h);
}

inline emHashStore* storeOf(emRef h) { return emIsHash(h) ? emHashObjOf(h)->store : nullptr; }

}  // namespace

uint32_t emHashCode(emRef key) {
    if (emIsString(key)) {
        emStringObj* s = emStrObj(key);
        if (s->hashcode) return s->hashcode;
        const uint32_t code =
            hashBytes(reinterpret_cast<const unsigned char*>(emStrDataFast(s)), emStrLenFast(s));
        s->hashcode = code;
        return code;
    }
    if (emIsNum(key)) {
        double d = key.u.num;
        if (d == 0.0) d = 0.0;  // -0 hashes as +0
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return hashBits(bits);
    }
    return hashBits(key.u.bits);
}

emHashEntry* emHashFindEntry(emHashStore* st, emRef key) {
    if (!st) return nullptr;
    const int32_t e = emHashCells(st)[hashFindCell(st, key, emHashCode(key))];
    return e >= 0 ? &emHashEntries(st)[e] : nullptr;
}

void emHash_set(emRef h, emRef key, emRef value) {
    if (!emIsHash(h)) return;
    emHashStore* st = emHashObjOf(h)->store;
    if (!st || st->next >= (1 << st->lgsz)) {
        hashRebuild(h);
        st = emHashObjOf(h)->store;
    }
    const int cell = hashFindCell(st, key, emHashCode(key));
    const int32_t e = emHashCells(st)[cell];
    if (e == EM_CELL_EMPTY) {
        placeEntry(st, cell, key, value);
        noteShapeChange(h);
    } else {
        emHashEntries(st)[e].value = value;
        noteValueWrite(h, emHashEntries(st)[e].key);
    }
}

int emHash_tryGet(emRef h, emRef key, emRef* out) {
    emHashStore* st = storeOf(h);
    if (!st) return 0;
    const int32_t e = emHashCells(st)[hashFindCell(st, key, emHashCode(key))];
    if (e < 0) return 0;
    *out = emHashEntries(st)[e].value;
    return 1;
}

int emHash_trySet(emRef h, emRef key, emRef value) {
    emHashStore* st = storeOf(h);
    if (!st) return 0;
    const int32_t e = emHashCells(st)[hashFindCell(st, key, emHashCode(key))];
    if (e < 0) return 0;
    emHashEntries(st)[e].value = value;
    noteValueWrite(h, emHashEntries(st)[e].key);
    return 1;
}

emRef emHash_get(emRef h, const char* name) {
    emStringObj tmp;
    emRef out = emNil();
    emHash_tryGet(h, emTempString(&tmp, name), &out);
    return out;
}

int emHash_cset(emRef h, const char* name, emRef value) {
    emStringObj tmp;
    return emHash_trySet(h, emTempString(&tmp, name), value);
}

void emHash_delete(emRef h, emRef key) {
    emHashStore* st = storeOf(h);
    if (!st) return;
    const int cell = hashFindCell(st, key, emHashCode(key));
    int32_t* cells = emHashCells(st);
    if (cells[cell] < 0) return;
    // The entry is never read again; clearing its key keeps identity caches of the
    // virtual machine from matching a deleted key.
    emHashEntries(st)[cells[cell]].key = emNil();
    cells[cell] = EM_CELL_DELETED;
    st->size--;
    noteShapeChange(h);
    if (__atomic_load_n(&st->bound, __ATOMIC_RELAXED) || (st->lgsz > 0 && st->size < (1 << (st->lgsz - 1)))) hashRebuild(h);
}

int emHash_size(emRef h) {
    emHashStore* st = storeOf(h);
    return st ? st->size : 0;
}

int emHash_lgsz(emRef h) {
    emHashStore* st = storeOf(h);
    return st ? st->lgsz : -1;
}

void emHash_keys(emRef h, emRef v) {
    emHashStore* st = storeOf(h);
    if (!st) return;
    // In the order the keys were added.
    for (int i = 0; i < st->next; ++i)
        if (isLiveEntry(st, i)) emVec_append(v, emHashEntries(st)[i].key);
}

void emHash_newsym(emRef h, emRef symbol, emRef value) {
    if (!emIsHash(h)) return;
    emHashStore* st = emHashObjOf(h)->store;
    if (!st || st->next >= (1 << st->lgsz)) {
        hashRebuild(h);
        st = emHashObjOf(h)->store;
    }
    placeEntry(st, hashEmptyCell(st, emHashCode(symbol)), symbol, value);
    noteShapeChange(h);
}

int emHash_sym(emRef h, emRef symbol, emRef* out) {
    emHashEntry* e = emHashSymEntry(storeOf(h), symbol.u.obj, emStrObj(symbol)->hashcode);
    if (!e) return 0;
    *out = e->value;
    return 1;
}

void emHash_reserve(emRef h, int n) {
    if (!emIsHash(h) || emHashObjOf(h)->store || n <= 0) return;
    int lg = 0;
    while ((1 << lg) < n) ++lg;
    swapStore(reinterpret_cast<void**>(&emHashObjOf(h)->store), newStore(lg));
}
