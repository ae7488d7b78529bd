#pragma once
// Ember strings, vectors and hashes: their stores and the functions over them.
//
// Replaced vector and hash stores are handed to the heap (swapStore) instead of being
// released at once, so a thread still reading an old store never touches freed memory.
// No container function takes a lock; racing writes to one container are not coordinated.

#include <atomic>

#include "keelson/ember/value.hpp"

// One allocation: header, then `capacity` element slots.
struct emVectorStore {
    int32_t size;
    int32_t capacity;
    emRef elems[1];  // really `capacity` slots
};

struct emHashEntry {
    emRef key;
    emRef value;
};

// One allocation: this header (16 bytes), 2^lgsz entries, then 2^(lgsz+1) index cells.
struct emHashStore {
    int32_t size;  // live keys
    int16_t lgsz;
    uint8_t flags;
    // Set once a frame keeps entry positions of this store (its locals): a deletion then
    // moves the entries to a new store instead of leaving a dead entry in place.
    uint8_t bound;
    int32_t next;      // entries used so far, live or deleted
    uint32_t keyBits;  // one bit per string key's hash code (its top five bits)
};
// The store has (or had) a string key that is not a symbol: a symbol's equal-text key may
// be another string object, so lookups by identity alone are not enough.
inline constexpr uint8_t EM_STORE_PLAIN_KEYS = 1;
// The key bit of a hash code: a lookup of a name whose bit is clear in a store's keyBits
// knows the store lacks it without probing.
inline uint32_t emKeyBit(uint32_t code) { return 1u << (code >> 27); }
inline constexpr int32_t EM_CELL_EMPTY = -1;
inline constexpr int32_t EM_CELL_DELETED = -2;

inline emHashEntry* emHashEntries(emHashStore* s) {
    return reinterpret_cast<emHashEntry*>(reinterpret_cast<char*>(s) + sizeof(emHashStore));
}
inline int32_t* emHashCells(emHashStore* s) {
    return reinterpret_cast<int32_t*>(emHashEntries(s) + (size_t(1) << s->lgsz));
}

// ---- Cached member lookups ----
//
// The virtual machine keeps, per member instruction, where a lookup through "parents" last
// found its member (vm.cpp). Such a result holds while the parents vectors and the hashes the
// walk passed through keep their keys and "parents": every change that could alter it
// advances the member epoch, which ends every cached lookup at once. The changes counted are
// those to watched objects (the watch byte, value.hpp): any element of a watched vector;
// a key added to or removed from a watched hash, its store replaced, its "parents" entry
// written; and, through the machine, any write of a variable named "parents" (a namespace
// is a hash too). Every collection and every release of replaced stores advances it as well,
// as freed objects and stores come back at the same addresses.
inline constexpr uint8_t EM_WATCH_SHAPE = 1;
extern std::atomic<uint64_t> emMemberEpoch;
inline void emNoteMemberChange() { emMemberEpoch.fetch_add(1, std::memory_order_relaxed); }
// The watch bytes are read and set from any thread.
inline uint8_t emWatchOf(const emHashObj* h) { return __atomic_load_n(&h->watch, __ATOMIC_RELAXED); }
inline uint8_t emWatchOf(const emVectorObj* v) { return __atomic_load_n(&v->watch, __ATOMIC_RELAXED); }

// ---- Vectors ----
int emVec_size(emRef v);
emRef emVec_get(emRef v, int i);
void emVec_set(emRef v, int i, emRef x);
int emVec_append(emRef v, emRef x);
void emVec_setsize(emContext* c, emRef v, int n);
emRef emVec_removeFirst(emRef v);
emRef emVec_removeLast(emRef v);
int emVec_capacity(emRef v);  // 0 without store

// ---- Strings ----
int emStr_len(emRef s);
char* emStr_data(emRef s);
void emStr_setlen(emRef s, int n);
emRef emStr_fromData(emRef s, const char* bytes, int n);
emRef emStr_buf(emRef s, int n);
emRef emStr_concat(emRef dest, emRef a, emRef b);
emRef emStr_substr(emRef dest, emRef src, int start, int n);
emRef emStr_fromNum(emRef s, double x);
int emStr_tonum(emRef s, double* out);
int emStr_numeric(emRef s);
int emStr_parseNum(const char* bytes, int n, double* out);
int emStrEqual(emRef a, emRef b);
emRef emInitStringMethods(emContext* c);
emRef emGetStringMethods();
// A string value pointing at the caller's text (heap form, hash code 0); allocates nothing.
// The returned object lives in `tmp` and must not outlive it or be stored.
emRef emTempString(emStringObj* tmp, const char* text);

// Byte buffers of heap-form strings (length n, room for n + 1 bytes), made by
// emStrNewBytes and released by emStrFreeBytes (or the collector's emStrReclaimBytes) with
// the length they were made for: the length alone says how much room a buffer has.
// - Small ones (under EM_SMALL_STRING bytes) have one of EM_STR_CLASSES sizes. The
//   collector keeps those of swept strings for new strings (bounded, trimmed at each
//   collection), and a context takes them in batches, so building text in a loop seldom
//   reaches the system allocator.
// - Large ones (at least EM_LARGE_STRING bytes) get a room rounded up to one of a few sizes
//   per power of two and, once released, wait in a small cache for the next large string:
//   a string built by repeated concatenation then reuses the pages of its dead
//   predecessors, where fresh memory of that size (a new mapping from the system) would be
//   faulted in page by page.
// Safe from any thread (a context only from its own); each new buffer is charged to the
// step budget like any allocation.
inline constexpr size_t EM_SMALL_STRING = 256;
inline constexpr size_t EM_LARGE_STRING = size_t(64) << 10;
// c may be null (no context at hand: the small buffer comes from the system allocator).
// A length past the string limit fails: a script error of c (or of the running context,
// emRunningContext), a host failure outside any script.
char* emStrNewBytes(emContext* c, size_t n);
void emStrFreeBytes(char* bytes, size_t n);
// The collector's release of a swept string's bytes (the interpreter lock held).
void emStrReclaimBytes(char* bytes, size_t n);
// At the start of each collection (the interpreter lock held): trims the kept small
// buffers, ages the cached large ones and releases those that waited too long.
void emStrTrimSpareBytes();
// Releases every kept small and cached large buffer but those of contexts (tests).
void emStrReleaseSpareBytes();
// Bytes held in the cache of large buffers.
size_t emStrCachedLargeBytes();

// The longest string, in bytes: making a longer one is the script error "string too long",
// so no script grows one string without end. Process-wide; held between EM_LARGE_STRING and
// the format's limit of 2^31 - 1 bytes (a value outside is taken to the nearer end).
inline constexpr int64_t EM_DEFAULT_MAX_STRING = int64_t(256) << 20;
void emSetMaxStringBytes(int64_t bytes);
int64_t emGetMaxStringBytes();

inline int emStrLenFast(const emStringObj* s) {
    return s->lenByte >= 0 ? s->lenByte : s->s.heap.len;
}
inline const char* emStrDataFast(const emStringObj* s) {
    return s->lenByte >= 0 ? s->s.inl : s->s.heap.bytes;
}

// ---- Hashes ----
void emHash_set(emRef h, emRef key, emRef value);
emRef emHash_get(emRef h, const char* name);
int emHash_tryGet(emRef h, emRef key, emRef* out);
int emHash_trySet(emRef h, emRef key, emRef value);
int emHash_cset(emRef h, const char* name, emRef value);
void emHash_delete(emRef h, emRef key);
int emHash_size(emRef h);
void emHash_keys(emRef h, emRef v);
void emHash_newsym(emRef h, emRef symbol, emRef value);
int emHash_sym(emRef h, emRef symbol, emRef* out);
uint32_t emHashCode(emRef key);
int emHash_lgsz(emRef h);  // -1 without store
// Gives a hash without store room for n keys at once (call frames know their size).
void emHash_reserve(emRef h, int n);
int emMember_cget(emContext* c, emRef object, const char* name, emRef* out);

// The entry of a key in a store by full comparison, or null.
emHashEntry* emHashFindEntry(emHashStore* st, emRef key);

// Identity lookup of an interned symbol in a store; the VM's fast path.
__attribute__((always_inline)) inline emHashEntry* emHashSymEntry(emHashStore* st, emObj* sym, uint32_t code) {
    if (!st) return nullptr;
    const int lg = st->lgsz;
    const uint32_t mask = (2u << lg) - 1;
    const uint32_t step = (2 * code + 1) & mask;
    uint32_t cell = lg ? (code >> (32 - lg)) : 0;
    int32_t* cells = emHashCells(st);
    emHashEntry* ents = emHashEntries(st);
    for (;;) {
        const int32_t e = cells[cell];
        if (e == EM_CELL_EMPTY) return nullptr;
        if (e >= 0 && ents[e].key.tag == EM_OBJ_TAG && ents[e].key.u.obj == sym) return &ents[e];
        cell = (cell + step) & mask;
    }
}

// Adds a key the store does not hold into a free entry (the caller checked there is one).
// The caller notes the change when the hash is watched (emNoteMemberChange).
inline void emHashAddNew(emHashStore* st, emRef key, uint32_t code, emRef value) {
    if (!static_cast<emStringObj*>(key.u.obj)->symbol) st->flags |= EM_STORE_PLAIN_KEYS;
    st->keyBits |= emKeyBit(code);
    const int lg = st->lgsz;
    const uint32_t mask = (2u << lg) - 1;
    const uint32_t step = (2 * code + 1) & mask;
    uint32_t cell = lg ? (code >> (32 - lg)) : 0;
    int32_t* cells = emHashCells(st);
    while (cells[cell] != EM_CELL_EMPTY) cell = (cell + step) & mask;
    const int e = st->next++;
    st->size++;
    cells[cell] = e;
    emHashEntries(st)[e].key = key;
    emHashEntries(st)[e].value = value;
}

// The entry of a string key in a store, or null: by identity, and by text only where the
// key is no symbol or the store holds plain string keys.
__attribute__((always_inline)) inline emHashEntry* emHashSymbolEntry(emHashStore* st, emRef sym, uint32_t code) {
    if (!st || !(st->keyBits & emKeyBit(code))) return nullptr;
    if (emHashEntry* e = emHashSymEntry(st, sym.u.obj, code)) return e;
    const bool byText = (st->flags & EM_STORE_PLAIN_KEYS) || !static_cast<emStringObj*>(sym.u.obj)->symbol;
    return byText ? emHashFindEntry(st, sym) : nullptr;
}
