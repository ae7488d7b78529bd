#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "keelson/ember/containers.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/error.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/ember/numtext.hpp"
#include "keelson/ember/vm.hpp"

namespace {

// ---- Small buffers ----

// A small buffer's class and room: n + 1 bytes rounded up to 16 k - 8 (k at least 2), all
// that a chunk of 16 k bytes of the system allocator holds, so no room goes unused.
inline int smallClass(size_t n) { return int((std::max<size_t>(n, 8) + 24) >> 4) - 2; }
inline size_t smallRoom(int k) { return (size_t(k + 2) << 4) - 8; }
static_assert(EM_SMALL_STRING == 256 && (EM_SMALL_STRING - 1 + 24) >> 4 == EM_STR_CLASSES + 1);

// Buffers of swept strings by class, guarded by the interpreter lock. What is still kept
// at the next collection beyond kKeptAcross was not wanted and goes back to the system.
constexpr int kMaxKept = 1024;
constexpr int kKeptAcross = 64;
char* g_kept[EM_STR_CLASSES][kMaxKept];
int g_nKept[EM_STR_CLASSES];
// The counts, readable without the lock: a context finding none kept does not take it.
std::atomic<int> g_keptHint[EM_STR_CLASSES];

// Moves kept buffers of class k to the context; false when none are kept.
bool refillSmall(emContext* c, int k) {
    if (g_keptHint[k].load(std::memory_order_relaxed) == 0) return false;
    emInterpState* g = emGlobals();
    std::lock_guard<std::mutex> guard(g->lock);
    int n = std::min(g_nKept[k], EM_STR_SPARE);
    for (int i = 0; i < n; ++i) c->spareBytes[k][i] = g_kept[k][--g_nKept[k]];
    g_keptHint[k].store(g_nKept[k], std::memory_order_relaxed);
    c->nSpareBytes[k] = n;
    return n > 0;
}

// ---- Large buffers ----

// Room of a large buffer for n bytes and the terminator: rounded up to an eighth of the
// power of two below it, so a buffer released by one string serves the later ones of up to
// an eighth more.
size_t largeCapacity(size_t n) {
    const size_t need = n + 1;
    const size_t step = size_t(1) << (63 - __builtin_clzll(need) - 3);
    return (need + step - 1) & ~(step - 1);
}

// Released large buffers, oldest first. Bounded in count and bytes, and a buffer that
// waits through kMaxAge collections without a taker goes back to the system.
struct CachedBuffer {
    char* bytes;
    size_t capacity;
    uint32_t age;  // collections since it was released
};
constexpr int kCacheSlots = 8;
constexpr size_t kCacheBytes = size_t(16) << 20;
constexpr uint32_t kMaxAge = 64;

struct LargeBufferCache {
    std::mutex lock;
    CachedBuffer slots[kCacheSlots];
    int count = 0;
    size_t bytes = 0;

    CachedBuffer take(int i) {
        const CachedBuffer b = slots[i];
        for (int j = i + 1; j < count; ++j) slots[j - 1] = slots[j];
        --count;
        bytes -= b.capacity;
        return b;
    }
};
LargeBufferCache g_large;

char* newLargeBytes(size_t n) {
    const size_t capacity = largeCapacity(n);
    CachedBuffer found{nullptr, 0, 0};
    {
        std::lock_guard<std::mutex> guard(g_large.lock);
        // A buffer with the room, up to twice of it, serves as it is; else the largest
        // smaller one grows (a buffer of a mapping of its own grows by remapping its pages,
        // which keeps those already in memory).
        int fit = -1, grow = -1;
        for (int i = 0; i < g_large.count; ++i) {
            const size_t have = g_large.slots[i].capacity;
            if (have >= capacity) {
                if (have <= 2 * capacity && (fit < 0 || have < g_large.slots[fit].capacity)) fit = i;
            } else if (grow < 0 || have > g_large.slots[grow].capacity) {
                grow = i;
            }
        }
        if (fit >= 0 || grow >= 0) found = g_large.take(fit >= 0 ? fit : grow);
    }
    if (found.bytes && found.capacity >= capacity) return found.bytes;
    void* p = found.bytes ? std::realloc(found.bytes, capacity) : std::malloc(capacity);
    if (!p) {
        std::free(found.bytes);
        emHostFailure("out of memory");
    }
    return static_cast<char*>(p);
}

void freeLargeBytes(char* bytes, size_t n) {
    const size_t capacity = largeCapacity(n);
    if (capacity > kCacheBytes) {
        std::free(bytes);
        return;
    }
    char* evicted[kCacheSlots];
    int nEvicted = 0;
    {
        std::lock_guard<std::mutex> guard(g_large.lock);
        while (g_large.count == kCacheSlots || g_large.bytes + capacity > kCacheBytes)
            evicted[nEvicted++] = g_large.take(0).bytes;
        g_large.slots[g_large.count++] = {bytes, capacity, 0};
        g_large.bytes += capacity;
    }
    for (int i = 0; i < nEvicted; ++i) std::free(evicted[i]);
}

void ageLargeBytes() {
    char* expired[kCacheSlots];
    int nExpired = 0;
    {
        std::lock_guard<std::mutex> guard(g_large.lock);
        for (int i = 0; i < g_large.count; ++i) ++g_large.slots[i].age;
        while (g_large.count > 0 && g_large.slots[0].age > kMaxAge) expired[nExpired++] = g_large.take(0).bytes;
    }
    for (int i = 0; i < nExpired; ++i) std::free(expired[i]);
}

// ---- The string limit ----

std::atomic<int64_t> g_maxStringBytes{EM_DEFAULT_MAX_STRING};

[[noreturn]] __attribute__((noinline)) void stringTooLong(emContext* c, size_t n) {
    if (!c) c = emRunningContext();
    const long long limit = g_maxStringBytes.load(std::memory_order_relaxed);
    if (!c) emHostFailure("string too long: " + std::to_string(n) + " bytes (limit " + std::to_string(limit) + ")");
    emRuntimeError(c, "string too long: %llu bytes (limit %lld)", static_cast<unsigned long long>(n), limit);
}

}  // namespace

void emSetMaxStringBytes(int64_t bytes) {
    g_maxStringBytes.store(std::clamp<int64_t>(bytes, int64_t(EM_LARGE_STRING), 0x7fffffff),
                           std::memory_order_relaxed);
}

int64_t emGetMaxStringBytes() { return g_maxStringBytes.load(std::memory_order_relaxed); }

char* emStrNewBytes(emContext* c, size_t n) {
    if (n >= EM_SMALL_STRING && n < EM_LARGE_STRING) return static_cast<char*>(emAlloc(n + 1));
    // The limit is never below EM_LARGE_STRING: smaller strings need no test.
    if (n >= EM_LARGE_STRING && int64_t(n) > g_maxStringBytes.load(std::memory_order_relaxed)) stringTooLong(c, n);
    if (!emChargeAllocation(n + 1)) emHostFailure("out of memory");
    if (n >= EM_LARGE_STRING) return newLargeBytes(n);
    const int k = smallClass(n);
    if (c && (c->nSpareBytes[k] > 0 || refillSmall(c, k))) return c->spareBytes[k][--c->nSpareBytes[k]];
    void* p = std::malloc(smallRoom(k));  // already charged
    if (!p) emHostFailure("out of memory");
    return static_cast<char*>(p);
}

void emStrFreeBytes(char* bytes, size_t n) {
    if (n >= EM_LARGE_STRING && bytes) freeLargeBytes(bytes, n);
    else std::free(bytes);
}

void emStrReclaimBytes(char* bytes, size_t n) {
    if (n >= EM_SMALL_STRING || !bytes) {
        emStrFreeBytes(bytes, n);
        return;
    }
    const int k = smallClass(n);
    if (g_nKept[k] == kMaxKept) {
        std::free(bytes);
        return;
    }
    g_kept[k][g_nKept[k]++] = bytes;
    g_keptHint[k].store(g_nKept[k], std::memory_order_relaxed);
}

void emStrTrimSpareBytes() {
    for (int k = 0; k < EM_STR_CLASSES; ++k) {
        while (g_nKept[k] > kKeptAcross) std::free(g_kept[k][--g_nKept[k]]);
        g_keptHint[k].store(g_nKept[k], std::memory_order_relaxed);
    }
    ageLargeBytes();
}

void emStrReleaseSpareBytes() {
    if (emInterpState* g = emGlobals()) {
        std::lock_guard<std::mutex> guard(g->lock);
        for (int k = 0; k < EM_STR_CLASSES; ++k) {
            while (g_nKept[k] > 0) std::free(g_kept[k][--g_nKept[k]]);
            g_keptHint[k].store(0, std::memory_order_relaxed);
        }
    }
    std::lock_guard<std::mutex> guard(g_large.lock);
    while (g_large.count > 0) std::free(g_large.take(0).bytes);
}

size_t emStrCachedLargeBytes() {
    std::lock_guard<std::mutex> guard(g_large.lock);
    return g_large.bytes;
}

int emStr_len(emRef s) { return emIsString(s) ? emStrLenFast(emStrObj(s)) : 0; }

char* emStr_data(emRef s) {
    if (!emIsString(s)) return nullptr;
    emStringObj* o = emStrObj(s);
    return o->lenByte >= 0 ? o->s.inl : o->s.heap.bytes;
}

void emStr_setlen(emRef s, int n) {
    emStringObj* o = emStrObj(s);
    // The new bytes come first: when they cannot be had (out of memory throws), the string
    // keeps its old bytes instead of pointing at freed ones.
    char* bytes = n < 16 ? nullptr : emStrNewBytes(nullptr, size_t(n));
    if (o->lenByte < 0) emStrFreeBytes(o->s.heap.bytes, size_t(o->s.heap.len));
    if (n < 16) {
        o->lenByte = static_cast<int8_t>(n);
        o->s.inl[n] = 0;
    } else {
        o->lenByte = -1;
        o->s.heap.len = n;
        o->s.heap.bytes = bytes;
        o->s.heap.bytes[n] = 0;
    }
}

emRef emStr_fromData(emRef s, const char* bytes, int n) {
    if (!emIsString(s)) return emNil();
    emStr_setlen(s, n);
    if (n) std::memcpy(emStr_data(s), bytes, size_t(n));
    return s;
}

emRef emStr_buf(emRef s, int n) {
    if (!emIsString(s)) return emNil();
    emStr_setlen(s, n);
    std::memset(emStr_data(s), 0, size_t(n));
    return s;
}

emRef emStr_concat(emRef dest, emRef a, emRef b) {
    if (!emIsString(dest) || !emIsString(a) || !emIsString(b)) return emNil();
    const int la = emStr_len(a), lb = emStr_len(b);
    if (int64_t(la) + lb > emGetMaxStringBytes()) stringTooLong(nullptr, size_t(la) + size_t(lb));
    if (emIdentical(dest, a) || emIdentical(dest, b)) {
        // Build aside: setting the length releases the destination's own bytes.
        const std::unique_ptr<char, void (*)(void*)> tmp(static_cast<char*>(emAlloc(size_t(la) + size_t(lb) + 1)), emFree);
        std::memcpy(tmp.get(), emStr_data(a), size_t(la));
        std::memcpy(tmp.get() + la, emStr_data(b), size_t(lb));
        emStr_fromData(dest, tmp.get(), la + lb);
        return dest;
    }
    emStr_setlen(dest, la + lb);
    char* d = emStr_data(dest);
    std::memcpy(d, emStr_data(a), size_t(la));
    std::memcpy(d + la, emStr_data(b), size_t(lb));
    return dest;
}

emRef emStr_substr(emRef dest, emRef src, int start, int n) {
    if (!emIsString(dest) || !emIsString(src)) return emNil();
    if (int64_t(start) + n > emStr_len(src)) return emNil();
    if (emIdentical(dest, src)) {
        const std::unique_ptr<char, void (*)(void*)> tmp(static_cast<char*>(emAlloc(size_t(n) + 1)), emFree);
        std::memcpy(tmp.get(), emStr_data(src) + start, size_t(n));
        emStr_fromData(dest, tmp.get(), n);
        return dest;
    }
    return emStr_fromData(dest, emStr_data(src) + start, n);
}

emRef emStr_fromNum(emRef s, double x) {
    char buf[32];
    const int n = emFormatNumber(x, buf);
    return emStr_fromData(s, buf, n);
}

int emStr_tonum(emRef s, double* out) {
    if (!emIsString(s)) return 0;
    return parseNumber(emStr_data(s), emStr_len(s), out);
}

int emStr_numeric(emRef s) {
    double d;
    return emStr_tonum(s, &d);
}

int emStr_parseNum(const char* bytes, int n, double* out) { return parseNumber(bytes, n, out); }

int emStrEqual(emRef a, emRef b) {
    if (!emIsString(a) || !emIsString(b)) return 0;
    if (a.u.obj == b.u.obj) return 1;
    const int la = emStr_len(a);
    if (la != emStr_len(b)) return 0;
    return std::memcmp(emStr_data(a), emStr_data(b), size_t(la)) == 0;
}

emRef emInitStringMethods(emContext* c) {
    emGlobals()->stringMethods = emNewHash(c);
    return emGlobals()->stringMethods;
}

emRef emGetStringMethods() {
    emInterpState* g = emGlobals();
    return g ? g->stringMethods : emNil();
}

emRef emTempString(emStringObj* tmp, const char* text) {
    tmp->mark = 0;
    tmp->type = emT_STR;
    tmp->lenByte = -1;
    tmp->symbol = 0;
    tmp->hashcode = 0;
    tmp->s.heap.len = static_cast<int32_t>(std::strlen(text));
    tmp->s.heap.bytes = const_cast<char*>(text);
    return emObjRef(tmp);
}
