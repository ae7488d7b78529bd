// The virtual machine: a loop over the innermost frame of a context. Script-to-script
// calls push frames instead of recursing on the host stack; native functions are called
// directly. Errors throw from emRuntimeError (context.cpp) and leave the frames readable.

#include "keelson/ember/vm.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "keelson/ember/code.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/ember/numtext.hpp"
#include "keelson/platform/clock.hpp"

emHashStore emNoStore = {0, 0, 0, 0, 0, 0};

constinit thread_local int64_t emStepsLeft __attribute__((tls_model("initial-exec"))) = INT64_MAX;
constinit thread_local emTimeLimitState emTimeLimit __attribute__((tls_model("initial-exec")));

namespace {

constexpr int kMaxParents = 64;

// ---- Step budget and time limit ----

std::atomic<emClockFn> g_clock{nullptr};

double clockNow() {
    const emClockFn clock = g_clock.load(std::memory_order_relaxed);
    return clock ? clock() : double(keelson::platform::monotonicNanoseconds()) * 1e-9;
}

void holdSteps(int64_t total) { emHoldSteps(emTimeLimit, total); }
int64_t stepsTotal() { return emStepsTotal(emTimeLimit); }

[[noreturn]] __attribute__((noinline)) void budgetExhausted(emContext* c) {
    emStepsLeft = 0;
    emTimeLimit.stepsAside = 0;
    emRuntimeError(c, "step budget exhausted");
}

// The running script's step found emStepsLeft below 0: the script goes on with a new slice,
// or fails for the spent budget or the time limit. Until the outermost call ends, every
// later step fails again, so a script that catches the error cannot go on.
__attribute__((noinline)) void stepsRanOut(emContext* c) {
    if (!emRefillSteps()) budgetExhausted(c);
    if (emTimeLimit.expired) emRuntimeError(c, "time limit of %g s exceeded", emTimeLimit.limit);
}

// ---- Conversions ----

[[noreturn]] __attribute__((noinline)) void nonNumeric(emContext* c, emRef v) {
    if (emIsNil(v)) emRuntimeError(c, "nil used in numeric context");
    if (emIsString(v)) emRuntimeError(c, "non-numeric string in numeric context: '%s'", emStr_data(v));
    emRuntimeError(c, "non-scalar in numeric context");
}

__attribute__((noinline)) double slowNumberOf(emContext* c, emRef v) {
    double d;
    if (emIsString(v) && emStr_tonum(v, &d)) return d;
    nonNumeric(c, v);
}

inline double numberOf(emContext* c, emRef v) { return emIsNum(v) ? v.u.num : slowNumberOf(c, v); }

__attribute__((noinline)) bool slowBoolify(emContext* c, emRef v) {
    if (emIsNil(v) || emIsEnd(v)) return false;
    if (emIsString(v)) {
        if (emStr_len(v) == 0) return false;
        double d;
        if (emStr_tonum(v, &d)) return d != 0.0;
        return true;
    }
    emRuntimeError(c, "non-scalar used in boolean context");
}

inline bool boolify(emContext* c, emRef v) { return emIsNum(v) ? v.u.num != 0.0 : slowBoolify(c, v); }

inline emHashStore* storeOf(emRef h) { return emHashObjOf(h)->store; }

inline uint32_t symCode(emRef sym) {
    const uint32_t h = emStrObj(sym)->hashcode;
    return h ? h : emHashCode(sym);
}

// x op y for the arithmetic opcode op (add, subtract, multiply or divide).
__attribute__((always_inline)) inline double arithOf(uint16_t op, double x, double y) {
    switch (op) {
    case opAdd: return x + y;
    case opSubtract: return x - y;
    case opMultiply: return x * y;
    default: return x / y;
    }
}

// The order test of a compare opcode.
__attribute__((always_inline)) inline bool compareOf(uint16_t op, double x, double y) {
    switch (op) {
    case opLess: return x < y;
    case opLessEqual: return x <= y;
    case opGreater: return x > y;
    default: return x >= y;
    }
}

// A constant the working copy keeps as a float in two instruction words.
__attribute__((always_inline)) inline double floatAt(const uint16_t* p) {
    float f;
    std::memcpy(&f, p, sizeof f);
    return f;
}

// What x op 1 adds to x, by arithmetic opcode: x * 1 and x / 1 are x, as is x + -0 for
// every x (zeros keep their sign), so "op 1" is one addition without a branch.
constexpr double kStepOfOne[] = {0.0, -0.0, 1.0, -1.0, -0.0};
static_assert(opMultiply == 1 && opAdd == 2 && opSubtract == 3 && opDivide == 4);
// A multiply word followed by an add word, read as one 32-bit little-endian value.
constexpr uint32_t kMulAddPair = uint32_t(opMultiply) | uint32_t(opAdd) << 16;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

// Registers of the dispatch loop (see emRun). GCC on x86-64 keeps a variable named with a
// register in that one; callee-saved ones, so calls out leave them as they were. Elsewhere
// the compiler chooses.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define EM_REGISTER register
#define EM_HELD_IN(reg) __asm__(reg)
#else
#define EM_REGISTER
#define EM_HELD_IN(reg)
#endif

// The hot helpers of the machine's handlers are inlined into them when optimizing. A
// debug build calls them instead: every inlined copy would keep its locals in the
// machine's frame, which nested native calls each hold on the host stack.
#if defined(__OPTIMIZE__)
#define EM_HANDLER_INLINE __attribute__((always_inline)) inline
#else
#define EM_HANDLER_INLINE __attribute__((noinline))
#endif

// ---- Names ----
//
// A frame whose locals live in its slots has no hash: names it only reads are looked up
// in the namespace chain of its function. A frame whose locals live in its hash (shared)
// asks the hash first, as every lookup did before slots existed.

inline emHashStore* localsStore(const emFrame* f) { return f->shared ? storeOf(f->locals) : nullptr; }

bool lookupSymbol(emFrame* f, emRef sym, emRef* out) {
    const uint32_t code = symCode(sym);
    if (emHashEntry* e = emHashSymbolEntry(localsStore(f), sym, code)) {
        *out = e->value;
        return true;
    }
    for (emRef fn = f->func; emIsFunc(fn);) {
        emFuncObj* fo = emFuncObjOf(fn);
        if (!emIsHash(fo->ns)) break;
        if (emHashEntry* e = emHashSymbolEntry(storeOf(fo->ns), sym, code)) {
            *out = e->value;
            return true;
        }
        fn = fo->next;
    }
    return false;
}

// The entry of a name in the namespace chain beyond the frame's locals, or null.
emHashEntry* outerEntry(emFrame* f, emRef sym) {
    const uint32_t code = symCode(sym);
    for (emRef fn = f->func; emIsFunc(fn);) {
        emFuncObj* fo = emFuncObjOf(fn);
        if (!emIsHash(fo->ns)) break;
        if (emHashEntry* e = emHashSymbolEntry(storeOf(fo->ns), sym, code)) return e;
        fn = fo->next;
    }
    return nullptr;
}

void setSymbol(emFrame* f, emRef sym, emRef v) {
    if (emHashEntry* e = emHashSymbolEntry(localsStore(f), sym, symCode(sym))) {
        e->value = v;
        return;
    }
    if (emHashEntry* e = outerEntry(f, sym)) {
        e->value = v;
        return;
    }
    emHash_set(f->locals, sym, v);
}

// Name sites (emNameSite) keep where a name was last found. A position only ever names an
// entry that is checked before use (live range, same key), so a stale or racing value costs
// a slow lookup and nothing else.

// The entry of the frame's locals hash at the site's position (EM_SITE_LOCAL set), or null.
__attribute__((always_inline)) inline emHashEntry* cachedEntry(emFrame* f, const emNameSite* site, uint32_t cached) {
    emHashStore* st = localsStore(f);
    const uint32_t i = cached ^ EM_SITE_LOCAL;  // a namespace position comes out too large
    if (!st || i >= uint32_t(st->next)) return nullptr;
    emHashEntry* e = &emHashEntries(st)[i];
    return (e->key.tag == EM_OBJ_TAG && e->key.u.obj == site->name) ? e : nullptr;
}

// A name found by its text under another string of the same text (a key a host put in with
// a string of its own, as the modules it fills through the binding layer have): the entry
// takes the symbol as its key, the same text and hash code, so that the caches, which know
// a key by its symbol, can answer for it from then on. A relaxed store of the one word that
// differs: a reader on another thread sees either string, and both are the same key.
inline void adoptSymbolKey(emHashEntry* e, emRef sym) {
    if (e->key.tag == EM_OBJ_TAG && e->key.u.obj != sym.u.obj && sym.tag == EM_OBJ_TAG && sym.u.bits > 1 &&
        sym.u.obj->type == emT_STR && static_cast<const emStringObj*>(sym.u.obj)->symbol && emIsString(e->key))
        __atomic_store_n(&e->key.u.bits, sym.u.bits, __ATOMIC_RELAXED);
}

// The entry of the namespace the function was defined in at the site's position, or null.
// The namespace's store is read where the hash keeps it (through the function's nsHash,
// which stands for no namespace with a hash without store), so a store replaced by growth,
// a deletion or another thread is never used: a read is three loads from the frame to the
// store, a position check and a key check.
EM_HANDLER_INLINE emHashEntry* nsSiteEntryAt(const emFrame* f, const emNameSite* site, uint32_t i) {
    emHashStore* st = emFuncObjOf(f->func)->nsHash->store;
    if (!st || i >= uint32_t(st->next)) return nullptr;  // also every locals position
    emHashEntry* e = &emHashEntries(st)[i];
    return (e->key.tag == EM_OBJ_TAG && e->key.u.obj == site->name) ? e : nullptr;
}

EM_HANDLER_INLINE emHashEntry* nsSiteEntry(const emFrame* f, const emNameSite* site) {
    return nsSiteEntryAt(f, site, __atomic_load_n(&site->index, __ATOMIC_RELAXED));
}

// A name found in a namespace further along the chain (the namespace of the function the
// defining function was made in, and so on: a module's functions reading the globals) keeps
// that namespace's depth in its site's position, above the entry's index; such a position
// is too large for any store, so the one-namespace reads above miss it.
constexpr uint32_t kSiteDepthShift = 28;
constexpr uint32_t kSiteMaxDepth = 7;
constexpr uint32_t kSitePositionMask = (uint32_t(1) << kSiteDepthShift) - 1;

// The entry a deeper site position names, or null. Every nearer namespace is asked for the
// name first (its key bits, then a probe), so a name made nearer since hides the one found
// further on.
emHashEntry* deepSiteEntry(const emFrame* f, const emNameSite* site, uint32_t cached, emRef sym, uint32_t code) {
    uint32_t depth = (cached >> kSiteDepthShift) & kSiteMaxDepth;
    emRef fn = f->func;
    for (;;) {
        if (!emIsFunc(fn)) return nullptr;
        emFuncObj* fo = emFuncObjOf(fn);
        if (!emIsHash(fo->ns)) return nullptr;
        emHashStore* st = storeOf(fo->ns);
        if (depth == 0) {
            const uint32_t i = cached & kSitePositionMask;
            if (!st || i >= uint32_t(st->next)) return nullptr;
            emHashEntry* e = &emHashEntries(st)[i];
            return (e->key.tag == EM_OBJ_TAG && e->key.u.obj == site->name) ? e : nullptr;
        }
        if (emHashSymbolEntry(st, sym, code)) return nullptr;  // a nearer one: the full walk finds it
        fn = fo->next;
        --depth;
    }
}

// Threads get their tag when they first fill a cache (of a member instruction or a name
// site); the initial value matches no cache.
thread_local uint32_t t_memberTag __attribute__((tls_model("initial-exec"))) = UINT32_MAX;
std::atomic<uint32_t> g_nextMemberTag{1};

// A site's key (emNameSite::deepKey) is the address of the function its entry was kept for,
// exclusive-or the keeping thread's tag shifted above the 48 bits of an address. A thread
// compares it with the running function's address exclusive-or its own shifted tag: as
// addresses and tags fit their bits, the two are equal exactly when the site was kept by
// this thread for this function, so one load and compare stands for the function test and
// the owner test. Threads whose tag does not fit (and threads with no tag yet) hold
// kNoSiteTag, which takes an address to the top half no object lives in, so no key matches.
constexpr int kSiteTagShift = 48;
constexpr uint32_t kSiteTagLimit = (1u << (64 - kSiteTagShift)) - 1;  // tags below it fit
constexpr uint64_t kNoSiteTag = ~uint64_t(0);
thread_local uint64_t t_siteTag __attribute__((tls_model("initial-exec"))) = kNoSiteTag;

// True when the calling thread has its tag, given on its first call.
bool haveMemberTag() {
    if (t_memberTag == UINT32_MAX) {
        // Tags are never given twice: once they run out the counter stays at the end, and
        // threads that come later cache nothing.
        uint32_t tag = g_nextMemberTag.load(std::memory_order_relaxed);
        do {
            if (tag == 0 || tag == UINT32_MAX) return false;
        } while (!g_nextMemberTag.compare_exchange_weak(tag, tag + 1, std::memory_order_relaxed));
        t_memberTag = tag;
        t_siteTag = tag < kSiteTagLimit ? uint64_t(tag) << kSiteTagShift : kNoSiteTag;
    }
    return true;
}

}  // namespace

uint32_t emSwapNextThreadTag(uint32_t next) { return g_nextMemberTag.exchange(next, std::memory_order_relaxed); }

namespace {

// True when the calling thread may fill the cache whose owner word this is: it owns it, or
// claims it now.
bool claimOwner(uint32_t* ownerWord) {
    if (!haveMemberTag()) return false;
    uint32_t owner = __atomic_load_n(ownerWord, __ATOMIC_RELAXED);
    if (owner == t_memberTag) return true;
    return owner == 0 && __atomic_compare_exchange_n(ownerWord, &owner, t_memberTag, false, __ATOMIC_RELAXED,
                                                     __ATOMIC_RELAXED);
}

// The key this thread compares a site's with while fn runs.
EM_HANDLER_INLINE uint64_t siteKeyFor(const emObj* fn) { return uint64_t(reinterpret_cast<uintptr_t>(fn)) ^ t_siteTag; }

// The entry a site keeps for the running function, or null.
// Why a match makes the entry valid:
// - Threads: the key is written only by the site's owner, and holds the owner's tag (tags
//   are never given twice), so on any other thread it differs from siteKeyFor() and the
//   entry and epoch, which only the owner writes, are not read at all.
// - The same code bound to another namespace runs as another function object, whose
//   address differs; a function freed and its address reused moves the epoch (a collection).
// - Every namespace its walk passed is watched, so a name added to a nearer one or taken
//   from any of them, a store replaced, and a collection (a function or a store at a freed
//   address) all move the epoch, and the epoch the entry was kept in no longer matches.
EM_HANDLER_INLINE emHashEntry* keptDeepEntry(const emFrame* f, const emNameSite* site) {
    if (__atomic_load_n(&site->deepKey, __ATOMIC_RELAXED) != siteKeyFor(f->func.u.obj) ||
        site->deepEpoch != emMemberEpoch.load(std::memory_order_relaxed))
        return nullptr;
    return site->deepEntry;
}

// Keeps a deep site's entry for the running function on its second miss with it (a function
// run once, such as a closure made per call, marks no namespace as watched). The watch
// marks come first and the lookup is made again in the epoch read after them, so no change
// between the first lookup and the marks goes unseen.
__attribute__((noinline)) void keepDeepEntry(const emFrame* f, emNameSite* site, uint32_t cached, emRef sym,
                                             uint32_t code) {
    emObj* const fn = f->func.u.obj;
    if (!haveMemberTag() || t_siteTag == kNoSiteTag || (reinterpret_cast<uintptr_t>(fn) >> kSiteTagShift) != 0 ||
        !claimOwner(&site->deepOwner))
        return;
    const uint64_t key = siteKeyFor(fn);
    if (site->deepKey != key) {
        __atomic_store_n(&site->deepKey, key, __ATOMIC_RELAXED);
        site->deepEpoch = 0;
        return;
    }
    uint32_t depth = (cached >> kSiteDepthShift) & kSiteMaxDepth;
    for (emRef at = f->func;; at = emFuncObjOf(at)->next) {
        if (!emIsFunc(at) || !emIsHash(emFuncObjOf(at)->ns)) return;
        emHashObj* h = emHashObjOf(emFuncObjOf(at)->ns);
        if (!emWatchOf(h)) __atomic_store_n(&h->watch, EM_WATCH_SHAPE, __ATOMIC_RELAXED);
        if (depth-- == 0) break;
    }
    const uint64_t epoch = emMemberEpoch.load(std::memory_order_relaxed);
    emHashEntry* e = deepSiteEntry(f, site, cached, sym, code);
    site->deepEntry = e;
    site->deepEpoch = e ? epoch : 0;
}

// Keeps the entry a site found in the defining call's namespace, as keepDeepEntry() keeps a
// deeper one (that namespace alone is watched), unless another thread owns the site.
__attribute__((noinline)) void keepNearEntry(const emFrame* f, emNameSite* site, uint32_t cached) {
    const emRef sym = emObjRef(site->name);
    keepDeepEntry(f, site, cached, sym, symCode(sym));
}

// The entry a site's deeper position names, for the machine's handlers after a miss in the
// defining call's namespace; null for any other position.
__attribute__((noinline)) emHashEntry* deeperSiteEntry(const emFrame* f, emNameSite* site) {
    const uint32_t cached = __atomic_load_n(&site->index, __ATOMIC_RELAXED);
    if ((cached & EM_SITE_LOCAL) || !(cached >> kSiteDepthShift)) return nullptr;
    const emRef sym = emObjRef(site->name);
    const uint32_t code = symCode(sym);
    emHashEntry* e = deepSiteEntry(f, site, cached, sym, code);
    if (e) keepDeepEntry(f, site, cached, sym, code);
    return e;
}

// The entry of the defining call's namespace or one beyond it at the site's positions, for a
// frame whose own locals cannot hold the name.
// What the site keeps for the running function answers first: two loads from the site to the
// value, where a read at the position takes four dependent ones from the frame (function,
// namespace, store, entry), and a call's function is read so before every call of a
// recursion or of a closure's outer variables. Else a position of the defining call's
// namespace is read there alone (a deeper read would miss it) and kept once it holds.
EM_HANDLER_INLINE emHashEntry* outerSiteEntry(const emFrame* f, emNameSite* site) {
    if (emHashEntry* e = keptDeepEntry(f, site)) return e;
    const uint32_t cached = __atomic_load_n(&site->index, __ATOMIC_RELAXED);
    if (__builtin_expect(!(cached >> kSiteDepthShift), 1)) {
        emHashEntry* e = nsSiteEntryAt(f, site, cached);
        const uint32_t owner = __atomic_load_n(&site->deepOwner, __ATOMIC_RELAXED);
        if (e && (owner == 0 || owner == t_memberTag)) keepNearEntry(f, site, cached);
        return e;
    }
    return deeperSiteEntry(f, site);
}

// The entry of a name in the frame's locals (when it has a hash) or, failing that, in the
// namespace chain of its function, through the site's position where it still holds; null
// when none holds it. Locals are always asked first, so a local made since the position
// was kept hides the outer variable, and nearer namespaces before further ones.
emHashEntry* symbolEntry(emFrame* f, emRef sym, emNameSite* site) {
    const uint32_t cached = __atomic_load_n(&site->index, __ATOMIC_RELAXED);
    if (cached & EM_SITE_LOCAL) {
        if (emHashEntry* e = cachedEntry(f, site, cached)) return e;
    }
    const uint32_t code = symCode(sym);
    if (emHashStore* ls = localsStore(f)) {
        if (emHashEntry* e = emHashSymbolEntry(ls, sym, code)) {
            adoptSymbolKey(e, sym);
            __atomic_store_n(&site->index, uint32_t(e - emHashEntries(ls)) | EM_SITE_LOCAL, __ATOMIC_RELAXED);
            return e;
        }
    }
    if (emIsFunc(f->func) && emIsHash(emFuncObjOf(f->func)->ns)) {
        if (!(cached & EM_SITE_LOCAL)) {
            if (cached >> kSiteDepthShift) {
                if (emHashEntry* e = deepSiteEntry(f, site, cached, sym, code)) return e;
            } else if (emHashEntry* e = nsSiteEntry(f, site)) {
                return e;
            }
        }
        emFuncObj* fo = emFuncObjOf(f->func);
        for (uint32_t depth = 0;; ++depth) {
            emHashStore* ns = storeOf(fo->ns);
            if (emHashEntry* e = emHashSymbolEntry(ns, sym, code)) {
                adoptSymbolKey(e, sym);
                const uint32_t i = uint32_t(e - emHashEntries(ns));
                if (depth <= kSiteMaxDepth && i <= kSitePositionMask)
                    __atomic_store_n(&site->index, i | depth << kSiteDepthShift, __ATOMIC_RELAXED);
                return e;
            }
            if (!emIsFunc(fo->next)) break;
            fo = emFuncObjOf(fo->next);
            if (!emIsHash(fo->ns)) break;
        }
    }
    return nullptr;
}

__attribute__((noinline)) bool loadSymbolSlow(emFrame* f, emRef sym, emNameSite* site, emRef* out) {
    if (emHashEntry* e = symbolEntry(f, sym, site)) {
        *out = e->value;
        return true;
    }
    return lookupSymbol(f, sym, out);
}

__attribute__((noinline)) void storeSymbolSlow(emFrame* f, emRef sym, emNameSite* site, emRef v) {
    if (emHashEntry* e = symbolEntry(f, sym, site)) e->value = v;
    else setSymbol(f, sym, v);
}

// The entry the site's position names: in the namespace when the frame has no hash or its
// key bits show it cannot hold the name, or in the frame's hash. Null otherwise.
EM_HANDLER_INLINE emHashEntry* siteEntry(emFrame* f, emNameSite* site) {
    if (__builtin_expect(!f->shared, 1)) return outerSiteEntry(f, site);
    const uint32_t cached = __atomic_load_n(&site->index, __ATOMIC_RELAXED);
    if (cached & EM_SITE_LOCAL) return cachedEntry(f, site, cached);
    const uint32_t code = static_cast<const emStringObj*>(site->name)->hashcode;
    const emHashStore* ls = storeOf(f->locals);
    if (!code || (ls && (ls->keyBits & emKeyBit(code)))) return nullptr;
    return outerSiteEntry(f, site);
}

inline emRef slotName(const emCodeObj* k, int s) {
    const uint16_t n = k->slotNames[s];
    return n == EM_SLOT_ME_NAME ? emGlobals()->me : k->constants[n];
}

// Bound slots point at entries of the frame's bound store. Entries never move within a
// store, and a deletion from a bound store moves them all to a new one, so while the
// frame's hash keeps that store a bound slot's entry is still its name's. When the store
// is replaced the frame's bound slots go back to hashed (and bind again when read).
void unbindSlots(emContext* c, emFrame* f) {
    emRef* slots = c->slots + f->slotBase;
    const int n = f->code->nSlots;
    for (int i = 0; i < n; ++i)
        if (slots[i].tag == EM_SLOT_BOUND) slots[i] = emSlotMark(EM_SLOT_HASHED);
    // No slot is bound now, so the frame counts as bound to the current store.
    f->boundStore = storeOf(f->locals);
}

// The check after anything that may have replaced the store of the frame's hash.
EM_HANDLER_INLINE void checkBinding(emContext* c, emFrame* f) {
    if (__builtin_expect(f->shared, 0) && storeOf(f->locals) != f->boundStore) unbindSlots(c, f);
}

// The namespace entry of an absent slot's name at its site's position, or null (only a frame
// without hash has absent slots).
EM_HANDLER_INLINE emHashEntry* absentEntry(const emFrame* f, const emCodeObj* k, int s) {
    return outerSiteEntry(f, k->nameSites + s);
}

// Binds a hashed slot to its name's entry in the locals hash; null when the hash lacks it.
emHashEntry* bindHashed(emContext* c, emFrame* f, const emCodeObj* k, int s) {
    emHashStore* st = storeOf(f->locals);
    if (!st) return nullptr;
    if (st != f->boundStore) unbindSlots(c, f);
    const emRef sym = slotName(k, s);
    emHashEntry* e = emHashSymbolEntry(st, sym, symCode(sym));
    if (!e) return nullptr;
    // Frames of several threads may bind one namespace: the mark is set atomically.
    if (!__atomic_load_n(&st->bound, __ATOMIC_RELAXED)) __atomic_store_n(&st->bound, uint8_t(1), __ATOMIC_RELAXED);
    emRef* slot = c->slots + f->slotBase + s;
    slot->u.bits = reinterpret_cast<uintptr_t>(e);
    slot->tag = EM_SLOT_BOUND;
    return e;
}

inline emHashEntry* boundEntry(const emRef* s) { return reinterpret_cast<emHashEntry*>(s->u.bits); }

[[noreturn]] __attribute__((noinline)) void undefinedSymbol(emContext* c, emRef sym) {
    emRuntimeError(c, "undefined symbol: %s", emStr_data(sym));
}

// The rest vector of a frame whose rest slot holds its mark (emRestMark), made from the
// arguments waiting above the frame's slots.
emRef makeRest(emContext* c, const emFrame* f, const emCodeObj* k, emRef mark) {
    const int pending = static_cast<int>(mark.u.bits);
    if (pending == 0) return emNewVector(c);
    const emRef v = emNewVectorWithCapacity(c, pending);
    // Making the vector never moves the slots (only a call grows them).
    const emRef* kept = c->slots + f->slotBase + k->nSlots;
    for (int i = 0; i < pending; ++i) emVec_append(v, kept[i]);
    return v;
}

// A read of a marked slot: a rest vector made now, a name outside the frame, or a name in
// the frame's hash. The machine state is written back.
__attribute__((noinline)) emRef markedLoad(emContext* c, emFrame* f, const emCodeObj* k, int s) {
    emRef* slot = c->slots + f->slotBase + s;
    if (slot->tag == EM_SLOT_REST) {
        const emRef v = makeRest(c, f, k, *slot);
        slot = c->slots + f->slotBase + s;
        *slot = v;
        return v;
    }
    if (slot->tag == EM_SLOT_HASHED) {
        if (emHashEntry* e = bindHashed(c, f, k, s)) return e->value;
    }
    emNameSite* site = k->nameSites + s;
    if (emHashEntry* e = siteEntry(f, site)) return e->value;
    const emRef sym = slotName(k, s);
    emRef v;
    if (!loadSymbolSlow(f, sym, site, &v)) undefinedSymbol(c, sym);
    return v;
}

// An assignment to a marked slot: to the outer variable of the name when there is one,
// else the frame's new local; in a shared frame through its hash.
__attribute__((noinline)) void markedSetVar(emContext* c, emFrame* f, const emCodeObj* k, int s, emRef v) {
    emRef* slot = c->slots + f->slotBase + s;
    const emRef sym = slotName(k, s);
    emNameSite* cache = k->nameSites + s;
    if (slot->tag == EM_SLOT_HASHED) {
        if (emHashEntry* e = bindHashed(c, f, k, s)) e->value = v;
        else storeSymbolSlow(f, sym, cache, v), checkBinding(c, f);  // a new local may grow the hash
        return;
    }
    if (emHashEntry* e = symbolEntry(f, sym, cache)) {
        e->value = v;
        return;
    }
    if (emHashEntry* e = outerEntry(f, sym)) {
        e->value = v;
        return;
    }
    *slot = v;
}

__attribute__((noinline)) void hashedDecl(emContext* c, emFrame* f, const emCodeObj* k, int s, emRef v) {
    if (emHashEntry* e = bindHashed(c, f, k, s)) e->value = v;
    else emHash_set(f->locals, slotName(k, s), v), checkBinding(c, f);
}

// ---- Members ----

enum class Lookup { Found, NotFound, Error };

Lookup getMember(emContext* c, emRef obj, emRef key, emRef* out, int depth, const char** err);

Lookup searchParents(emContext* c, emRef parents, emRef key, emRef* out, int depth, const char** err) {
    if (!emIsVector(parents)) {
        *err = "object \"parents\" field not vector";
        return Lookup::Error;
    }
    // The store is read afresh for each parent: a ghost's member hook may change the vector.
    for (int i = 0;; ++i) {
        const emVectorStore* st = emVecObj(parents)->store;
        if (!st || i >= st->size) return Lookup::NotFound;
        const Lookup r = getMember(c, st->elems[i], key, out, depth, err);
        if (r != Lookup::NotFound) return r;
    }
}

// A ghost's member: its type's hook answers for the name, and else for "parents", whose
// objects are searched in turn. `depth` is what is left once the ghost itself is counted.
__attribute__((always_inline)) inline Lookup ghostMember(emContext* c, emRef obj, emRef key, emRef* out, int depth,
                                                         const char** err) {
    emGhostObj* g = emGhostObjOf(obj);
    if (!g->gtype->getMember) return Lookup::NotFound;  // a ghost without members
    const char* r = g->gtype->getMember(c, g->ptr, key, out);
    if (r && !*r) return Lookup::Found;
    if (r) {
        *err = r;
        return Lookup::Error;
    }
    emRef parents = emNil();
    const char* pr = g->gtype->getMember(c, g->ptr, emGlobals()->parents, &parents);
    if (!pr) return Lookup::NotFound;
    if (*pr) {
        *err = pr;
        return Lookup::Error;
    }
    return searchParents(c, parents, key, out, depth, err);
}

Lookup getMember(emContext* c, emRef obj, emRef key, emRef* out, int depth, const char** err) {
    if (--depth < 0) {
        *err = "too many parents";
        return Lookup::Error;
    }
    if (emIsHash(obj)) {
        if (emIsString(key)) {
            // Member names are symbols: most stores answer by identity alone.
            emHashStore* st = storeOf(obj);
            if (emHashEntry* e = emHashSymbolEntry(st, key, symCode(key))) {
                *out = e->value;
                return Lookup::Found;
            }
            const emRef parentsKey = emGlobals()->parents;
            emHashEntry* pe = emHashSymbolEntry(st, parentsKey, emStrObj(parentsKey)->hashcode);
            if (!pe) return Lookup::NotFound;
            return searchParents(c, pe->value, key, out, depth, err);
        }
        if (emHash_tryGet(obj, key, out)) return Lookup::Found;
        emRef parents;
        if (!emHash_tryGet(obj, emGlobals()->parents, &parents)) return Lookup::NotFound;
        return searchParents(c, parents, key, out, depth, err);
    }
    if (emIsGhost(obj)) return ghostMember(c, obj, key, out, depth, err);
    if (emIsString(obj)) {
        emRef methods = emGetStringMethods();
        if (emIsHash(methods)) return getMember(c, methods, key, out, depth + 1, err);
    }
    *err = "non-objects have no members";
    return Lookup::Error;
}

// The common member lookup, without recursion: hashes with at most one parent each. True
// when it found the member or proved it absent; false when the general walk must decide
// (several parents, a ghost or string on the way, a bad "parents", a very long chain).
// Only hashes are read, so starting over in the general walk repeats nothing visible.
__attribute__((always_inline)) inline bool chainMember(emRef obj, emRef key, emRef* out, bool* found) {
    const uint32_t code = symCode(key);
    // The interned "parents" never changes once the interpreter exists.
    static const emRef parentsKey = emGlobals()->parents;
    const uint32_t parentsCode = emStrObj(parentsKey)->hashcode;
    for (int level = 0; level < kMaxParents; ++level) {
        if (!emIsHash(obj)) return false;
        emHashStore* st = storeOf(obj);
        if (!st) {
            *found = false;
            return true;
        }
        if (emHashEntry* e = emHashSymbolEntry(st, key, code)) {
            *out = e->value;
            *found = true;
            return true;
        }
        emHashEntry* pe = emHashSymbolEntry(st, parentsKey, parentsCode);
        const emRef parents = pe ? pe->value : emNil();
        if (pe && !emIsVector(parents)) return false;
        const emVectorStore* vs = pe ? emVecObj(parents)->store : nullptr;
        if (!vs || vs->size == 0) {
            *found = false;
            return true;
        }
        if (vs->size != 1) return false;
        obj = vs->elems[0];
    }
    return false;  // a chain this long: the general walk reports it
}

// The failure of a member lookup that did not find it.
[[noreturn]] __attribute__((noinline)) void memberFailure(emContext* c, Lookup r, emRef key, const char* err) {
    if (r == Lookup::NotFound) emRuntimeError(c, "No such member: %s", emStr_data(key));
    emRuntimeError(c, "%s", err);
}

__attribute__((noinline)) void member(emContext* c, emRef obj, emRef key, emRef* out) {
    bool found = false;
    if (emIsString(key) && chainMember(obj, key, out, &found)) {
        if (found) return;
        emRuntimeError(c, "No such member: %s", emStr_data(key));
    }
    const char* err = nullptr;
    const Lookup r = getMember(c, obj, key, out, kMaxParents, &err);
    if (r == Lookup::Found) return;
    memberFailure(c, r, key, err);
}

// ---- Cached member lookups ----
//
// Each member instruction keeps where its last lookup on a hash found the member: an entry
// position in the receiver's store, checked against the key found there, so every receiver
// built alike hits. Either the receiver holds the member at that position, or it holds its
// "parents" vector there and lacks the member, and the member is the entry the walk from that
// vector found. The vector is the same object, or one whose first elements are the same
// hashes up to the one the walk found the member through (each instance of a class built
// with its own "parents" vector). The walk's part beyond those holds while the member epoch
// stands (containers.hpp): the vectors and hashes it passed are watched.
//
// A cache is filled and read by one thread only, the first to fill it (others take the
// uncached path), so its words need no ordering of their own.

}  // namespace

struct emMemberCache {
    uint32_t owner;   // tag of the thread that fills and reads it; 0 while unclaimed
    uint32_t index;   // position of the entry keyed `anchor` in the receiver's store
    uint32_t code;    // hash code of the member name
    uint32_t keyBit;  // its key bit
    emObj* name;      // the member name
    emObj* anchor;    // the member name, or the receiver's "parents" key
    emObj* parents;   // null: the receiver holds the member; else its "parents" vector
    emHashEntry* entry;  // with parents: the member's entry in the hash that holds it
    uint64_t epoch;      // with parents: the member epoch the walk was made in
    // The vector's first elements up to the one the member was found through (nLead of
    // them; 0: only the same vector answers).
    uint32_t nLead;
    emObj* lead[2];
    // Fills since the member epoch was missEpoch: a site that keeps meeting other kinds of
    // receiver stops filling until the epoch moves on.
    uint32_t fills;
    uint64_t missEpoch;
};

namespace {

constexpr uint32_t kMaxFillsPerEpoch = 16;

// Copies a value and writes a slot mark as two words (emMoveRef, emStoreMark).
EM_HANDLER_INLINE void moveRef(emRef* to, const emRef* from) { emMoveRef(to, from); }
EM_HANDLER_INLINE void storeMark(emRef* to, uint32_t mark) { emStoreMark(to, mark); }
// A number written as two words (see emStoreWords): a variable's new value or a result the
// next handler copies on, whose readers take it from the store at once.
EM_HANDLER_INLINE void storeNumBits(emRef* to, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    emStoreWords(to, bits, EM_NUM_TAG);
}

inline bool keyIs(const emHashEntry* e, const emObj* key) { return e->key.tag == EM_OBJ_TAG && e->key.u.obj == key; }

__attribute__((noinline)) bool ownsName(emHashStore* st, const emMemberCache* m) {
    emRef name;
    name.tag = EM_OBJ_TAG;
    name.u.obj = m->name;
    return emHashSymbolEntry(st, name, m->code) != nullptr;
}

// True when another receiver's "parents" vector starts with the same hashes as the cached one,
// up to the one the member was found through.
__attribute__((always_inline)) inline bool sameLead(const emObj* v, const emMemberCache* m) {
    if (!m->nLead || reinterpret_cast<uintptr_t>(v) <= 1 || v->type != emT_VEC) return false;
    const emVectorStore* vs = static_cast<const emVectorObj*>(v)->store;
    if (!vs || uint32_t(vs->size) < m->nLead) return false;
    for (uint32_t i = 0; i < m->nLead; ++i)
        if (vs->elems[i].tag != EM_OBJ_TAG || vs->elems[i].u.obj != m->lead[i]) return false;
    return true;
}

// The entry of the member table of strings the cache names, or null: a string's member is
// the table's own entry of that name (getMember), and a cache names an entry of some hash's
// own when it has no parents. The position is checked against the entry's key, as for a
// hash receiver, so a table that changed or was replaced answers nothing stale.
__attribute__((noinline)) emHashEntry* cachedStringMethod(const emMemberCache* m) {
    if (m->parents) return nullptr;
    const emInterpState* g = emGlobals();
    if (!g || !emIsHash(g->stringMethods)) return nullptr;
    emHashStore* st = storeOf(g->stringMethods);
    if (!st || m->index >= uint32_t(st->next)) return nullptr;
    emHashEntry* at = emHashEntries(st) + m->index;
    return keyIs(at, m->anchor) ? at : nullptr;
}

// The member's entry when the instruction's cache answers for this receiver, else null.
// A string receiver is answered from the member table of strings, when the cache holds an
// entry of that table's own (see cacheMember).
__attribute__((always_inline)) inline emHashEntry* cachedMember(const emMemberCache* m, emRef obj) {
    if (__atomic_load_n(&m->owner, __ATOMIC_RELAXED) != t_memberTag) return nullptr;
    if (!emIsHash(obj)) [[unlikely]]
        return emIsString(obj) ? cachedStringMethod(m) : nullptr;
    emHashStore* st = storeOf(obj);
    if (!st || m->index >= uint32_t(st->next)) return nullptr;
    emHashEntry* at = emHashEntries(st) + m->index;
    if (!keyIs(at, m->anchor)) return nullptr;
    if (!m->parents) return at;
    if (at->value.tag != EM_OBJ_TAG || m->epoch != emMemberEpoch.load(std::memory_order_relaxed)) return nullptr;
    if (at->value.u.obj != m->parents && !sameLead(at->value.u.obj, m)) return nullptr;
    // A receiver whose key bits admit the name is asked in full (its own member would win).
    if ((st->keyBits & m->keyBit) && ownsName(st, m)) return nullptr;
    return m->entry;
}

// The member instructions' caches of a code object, made when the first of them misses.
emMemberCache* siteCaches(emCodeObj* k) {
    emMemberCache* mc = __atomic_load_n(&k->memberCache, __ATOMIC_ACQUIRE);
    if (mc || !k->nMemberSites) return mc;
    // Not charged to the step budget, as nothing a script sees: without memory, no caching.
    auto* fresh = static_cast<emMemberCache*>(std::calloc(k->nMemberSites, sizeof(emMemberCache)));
    if (!fresh) return nullptr;
    if (__atomic_compare_exchange_n(&k->memberCache, &mc, fresh, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return fresh;
    std::free(fresh);  // another thread made them first
    return mc;
}

// True when the calling thread may fill the cache: it owns it, or claims it now.
bool claimCache(emMemberCache* m) { return claimOwner(&m->owner); }

enum class Walk { Found, NotFound, Other };

Walk watchedParents(emRef parents, emRef key, uint32_t code, int depth, int* visits, emHashEntry** out,
                    int* through = nullptr);

// getMember's walk over hashes and their "parents" vectors only, in its order and within its
// depth, marking each hash it passes as watched. Other: anything getMember would treat
// otherwise (a ghost, a string, a bad "parents", too deep, too many objects to visit).
Walk watchedWalk(emRef obj, emRef key, uint32_t code, int depth, int* visits, emHashEntry** out) {
    if (--depth < 0 || --*visits < 0 || !emIsHash(obj)) return Walk::Other;
    emHashObj* h = emHashObjOf(obj);
    if (!emWatchOf(h)) __atomic_store_n(&h->watch, EM_WATCH_SHAPE, __ATOMIC_RELAXED);
    emHashStore* st = h->store;
    if (emHashEntry* e = emHashSymbolEntry(st, key, code)) {
        *out = e;
        return Walk::Found;
    }
    const emRef parentsKey = emGlobals()->parents;
    emHashEntry* pe = emHashSymbolEntry(st, parentsKey, emStrObj(parentsKey)->hashcode);
    if (!pe) return Walk::NotFound;
    return watchedParents(pe->value, key, code, depth, visits, out);
}

Walk watchedParents(emRef parents, emRef key, uint32_t code, int depth, int* visits, emHashEntry** out,
                    int* through) {
    if (!emIsVector(parents)) return Walk::Other;
    emVectorObj* v = emVecObj(parents);
    if (!emWatchOf(v)) __atomic_store_n(&v->watch, uint8_t(1), __ATOMIC_RELAXED);
    for (int i = 0;; ++i) {
        const emVectorStore* st = v->store;
        if (!st || i >= st->size) return Walk::NotFound;
        const Walk r = watchedWalk(st->elems[i], key, code, depth, visits, out);
        if (r != Walk::NotFound) {
            if (through) *through = i;
            return r;
        }
    }
}

// The instruction's cache, emptied for this thread to fill, or null: when another thread
// owns it, or (`*tooMany` set) when the site has filled it kMaxFillsPerEpoch times since the
// member epoch last moved, as a site that keeps meeting other receivers does.
emMemberCache* cacheToFill(emCodeObj* k, int site, bool* tooMany) {
    emMemberCache* mc = siteCaches(k);
    emMemberCache* m = mc ? mc + site : nullptr;
    if (!m || !claimCache(m)) return nullptr;
    const uint64_t epoch = emMemberEpoch.load(std::memory_order_relaxed);
    if (m->missEpoch != epoch) {
        m->missEpoch = epoch;
        m->fills = 0;
    }
    if (m->fills >= kMaxFillsPerEpoch) {
        *tooMany = true;
        return nullptr;
    }
    m->fills++;
    m->index = UINT32_MAX;  // answers nothing until filled again
    return m;
}

// A member instruction whose cache did not answer: the lookup, and the cache filled from it
// when the receiver is a hash and the walk met hashes and vectors only.
__attribute__((noinline)) void cacheMember(emContext* c, emCodeObj* k, int site, emRef obj, emRef key, emRef* out) {
    // A ghost's member comes from its type's hook, which no cache may stand for: asked
    // straight away, as member() would after finding no hash chain.
    if (emIsGhost(obj)) {
        const char* err = nullptr;
        const Lookup r = ghostMember(c, obj, key, out, kMaxParents - 1, &err);
        if (r != Lookup::Found) memberFailure(c, r, key, err);
        return;
    }
    // A method of strings: one look into their member table (getMember's own answer). The
    // cache keeps the entry's position in that table, which cachedMember reads for the
    // strings that come next.
    if (emIsString(obj) && emIsString(key)) {
        const emRef methods = emGetStringMethods();
        if (emIsHash(methods)) {
            emHashStore* st = storeOf(methods);
            if (emHashEntry* e = emHashSymbolEntry(st, key, symCode(key))) {
                *out = e->value;
                bool tooMany = false;
                emMemberCache* m = cacheToFill(k, site, &tooMany);
                if (m && keyIs(e, key.u.obj)) {
                    m->index = uint32_t(e - emHashEntries(st));
                    m->anchor = key.u.obj;
                    m->parents = nullptr;
                }
                return;
            }
        }
    }
    if (emIsHash(obj) && emIsString(key) && storeOf(obj)) {
        emHashStore* st = storeOf(obj);
        const uint32_t code = symCode(key);
        const uint64_t epoch = emMemberEpoch.load(std::memory_order_relaxed);
        bool tooMany = false;
        emMemberCache* m = cacheToFill(k, site, &tooMany);
        // A site that keeps meeting other receivers looks them up as it did without a cache.
        if (tooMany) {
            member(c, obj, key, out);
            return;
        }
        if (emHashEntry* e = emHashSymbolEntry(st, key, code)) {
            *out = e->value;
            if (m) adoptSymbolKey(e, key);
            if (m && keyIs(e, key.u.obj)) {
                m->index = uint32_t(e - emHashEntries(st));
                m->anchor = key.u.obj;
                m->parents = nullptr;
            }
            return;
        }
        const emRef parentsKey = emGlobals()->parents;
        emHashEntry* pe = emHashSymbolEntry(st, parentsKey, emStrObj(parentsKey)->hashcode);
        if (pe && emIsVector(pe->value)) {
            int visits = kMaxParents;
            emHashEntry* found = nullptr;
            int through = 0;  // the element of the receiver's parents the member was found through
            if (watchedParents(pe->value, key, code, kMaxParents - 1, &visits, &found, &through) == Walk::Found) {
                *out = found->value;
                const emVectorStore* vs = emVecObj(pe->value)->store;
                if (m) {
                    m->nLead = through < 2 ? uint32_t(through + 1) : 0;
                    for (uint32_t i = 0; i < m->nLead; ++i) m->lead[i] = vs->elems[i].u.obj;
                    m->index = uint32_t(pe - emHashEntries(st));
                    m->code = code;
                    m->keyBit = emKeyBit(code);
                    m->name = key.u.obj;
                    m->anchor = pe->key.u.obj;
                    m->parents = pe->value.u.obj;
                    m->entry = found;
                    m->epoch = epoch;
                }
                return;
            }
        }
    }
    member(c, obj, key, out);
}

void setMember(emContext* c, emRef obj, emRef key, emRef v) {
    if (emIsGhost(obj)) {
        emGhostObj* g = emGhostObjOf(obj);
        if (!g->gtype->setMember) emRuntimeError(c, "ghost does not support member access");
        g->gtype->setMember(c, g->ptr, key, v);
        return;
    }
    if (emIsHash(obj)) {
        emHash_set(obj, key, v);
        return;
    }
    emRuntimeError(c, "non-object does not have member: %s", emIsString(key) ? emStr_data(key) : "");
}

// ---- Containers ----

void checkIndex(emContext* c, emRef key) {
    if (emIsObj(key) && !emIsString(key)) emRuntimeError(c, "container index not scalar");
}

int vectorIndex(emContext* c, emRef key, int size, const char* what) {
    int i = emToInt32Sat(numberOf(c, key));
    if (i < 0) i += size;
    if (i < 0 || i >= size) emRuntimeError(c, "%s index %d out of bounds (size: %d)", what, i, size);
    return i;
}

emRef containerGet(emContext* c, emRef box, emRef key) {
    checkIndex(c, key);
    if (emIsHash(box)) {
        emRef v = emNil();
        emHash_tryGet(box, key, &v);
        return v;
    }
    if (emIsVector(box)) {
        const int i = vectorIndex(c, key, emVec_size(box), "vector");
        return emVecObj(box)->store->elems[i];
    }
    if (emIsString(box)) {
        const int i = vectorIndex(c, key, emStr_len(box), "string");
        return emNum(static_cast<unsigned char>(emStr_data(box)[i]));
    }
    emRuntimeError(c, "extract from non-container");
}

void containerSet(emContext* c, emRef box, emRef key, emRef v) {
    checkIndex(c, key);
    if (emIsHash(box)) {
        emHash_set(box, key, v);
    } else if (emIsVector(box)) {
        const int i = vectorIndex(c, key, emVec_size(box), "vector");
        emVecObj(box)->store->elems[i] = v;
        if (emWatchOf(emVecObj(box))) emNoteMemberChange();
    } else if (emIsString(box)) {
        if (emStrObj(box)->hashcode) emRuntimeError(c, "cannot change immutable string");
        const double d = numberOf(c, v);
        const int i = vectorIndex(c, key, emStr_len(box), "string");
        emStr_data(box)[i] = static_cast<char>(emToInt32Wrap(d) & 0xff);
    } else {
        emRuntimeError(c, "insert into non-container");
    }
}

int sliceBound(emContext* c, emRef vec, emRef bound, bool isEnd) {
    const int size = emVec_size(vec);
    const int def = isEnd ? -1 : 0;
    if (emIsNil(bound) && size == 0) return def;
    int i = emIsNil(bound) ? def : emToInt32Sat(numberOf(c, bound));
    if (i < 0) i += size;
    if (i < 0 || i >= size) emRuntimeError(c, "slice index %d out of bounds (size: %d)", i, size);
    return i;
}

// ---- Strings ----

// Text of a scalar for concatenation; numbers are formatted into buf.
const char* scalarText(emContext* c, emRef v, char* buf, int* len) {
    if (emIsNum(v)) {
        *len = emFormatNumber(v.u.num, buf);
        return buf;
    }
    if (emIsString(v)) {
        *len = emStr_len(v);
        return emStr_data(v);
    }
    emRuntimeError(c, "non-scalar in string context");
}

emRef concat(emContext* c, emRef a, emRef b) {
    if (emIsVector(a) && emIsVector(b)) {
        emRef v = emNewVector(c);
        const int na = emVec_size(a), nb = emVec_size(b);
        if (na + nb) {
            emVec_setsize(c, v, na + nb);
            emRef* d = emVecObj(v)->store->elems;
            for (int i = 0; i < na; ++i) d[i] = emVecObj(a)->store->elems[i];
            for (int i = 0; i < nb; ++i) d[na + i] = emVecObj(b)->store->elems[i];
        }
        return v;
    }
    char ba[32], bb[32];
    int la, lb;
    const char* ta;
    const char* tb;
    // Two strings, the common case of building text, read their bytes in place.
    if (emIsString(a) && emIsString(b)) {
        la = emStrLenFast(emStrObj(a));
        lb = emStrLenFast(emStrObj(b));
        ta = emStrDataFast(emStrObj(a));
        tb = emStrDataFast(emStrObj(b));
    } else {
        ta = scalarText(c, a, ba, &la);
        tb = scalarText(c, b, bb, &lb);
    }
    if (int64_t(la) + lb > 0x7fffffff) emRuntimeError(c, "string too long");
    const int n = la + lb;
    emRef s = emNewString(c);
    // A fresh string is empty and inline: the bytes go straight into their place.
    emStringObj* o = emStrObj(s);
    char* d;
    if (n < 16) {
        o->lenByte = static_cast<int8_t>(n);
        d = o->s.inl;
    } else {
        d = emStrNewBytes(c, size_t(n));
        o->lenByte = -1;
        o->s.heap.len = n;
        o->s.heap.bytes = d;
    }
    std::memcpy(d, ta, size_t(la));
    std::memcpy(d + la, tb, size_t(lb));
    d[n] = 0;
    return s;
}

// ---- Calls ----

inline emRef callNative(emContext* c, emRef fcode, emRef me, int n, emRef* args) {
    emNativeFuncObj* nf = emCCodeObjOf(fcode);
    return nf->dataFn ? nf->dataFn(c, me, n, args, nf->fnOrData)
                      : reinterpret_cast<emNativeFn>(nf->fnOrData)(c, me, n, args);
}

emRef makeDefault(emContext* c, emRef value, emRef func) {
    if (!emIsCode(value)) return value;
    // A function literal default closes over the scope the function was defined in.
    emRef f = emNewFunc(c, value);
    emSetFuncNs(emFuncObjOf(f), emFuncObjOf(func)->ns);
    emFuncObjOf(f)->next = emFuncObjOf(func)->next;
    return f;
}

}  // namespace

// ---- Fused instructions ----
//
// The machine runs a working copy of each code object in which frequent sequences are
// replaced by one fused instruction. A fused instruction keeps the length of the
// sequence it stands for, so positions, jump targets and line tables stay valid; its
// later words carry operands. Sequences into whose middle a jump lands are left alone.
enum emFusedOp : uint16_t {
    xAddK = 64, xSubK, xMulK, xDivK,                      // push number k; op
    xAdd1, xSub1,                                         // push 1; op
    xLessJ, xLessEqJ, xGreaterJ, xGreaterEqJ, xEqJ, xNotEqJ,  // compare; jump-if-false-pop
    xLessKJ, xLessEqKJ, xGreaterKJ, xGreaterEqKJ,         // push k; compare; jump-if-false-pop
    xJifpJ,                                               // jump-if-false-pop T; jump B
    xSetVarPop, xDeclPop,                                 // set or declare a slot; pop
    xIncLocal,                                            // slot += 1 as a statement
    xLoadLocal2, xLoadLocalK,                             // load slot; load slot or push k
    xLocalCmpKJ,  // load slot; push k; order test; jump-if-false-pop (targets as in xLocalLessFJ)
    xLocalAddK, xLocalSubK, xLocalMulK, xLocalDivK,     // load slot; push number k; op
    xLocalAdd1, xLocalSub1,                               // load slot; push 1; op
    // slot += 1 as a statement; loop jump; and (Cmp) the loop's test "slot < number" done
    // on the new value, as a counted loop's step is one instruction (the test's operands in
    // the step's own words)
    xIncLoop, xIncLoopCmp,
    xAddSetPop, xSubSetPop, xMulSetPop, xDivSetPop, xCatSetPop,  // op; set slot; pop
    xAddKSetPop, xSubKSetPop, xMulKSetPop, xDivKSetPop,  // push number k; op; set slot; pop
    xAdd1SetPop, xSub1SetPop,                            // push 1; op; set slot; pop
    // set slot; pop; load the same slot (the value stays), alone and after an op
    xSetVarKeep, xAddSetKeep, xSubSetKeep, xMulSetKeep, xDivSetKeep, xCatSetKeep,
    xAddKSet, xSubKSet, xMulKSet, xDivKSet,  // op; push number k or 1; op; set slot; pop
    // set or declare the slot of a variable named "parents" (see emPrepareCode)
    xSetParents, xDeclParents,
    // member access and method calls: dup; member (a method's function, before its
    // arguments); and with a method call of no arguments; load slot before either; load
    // slot; member
    xDupMember, xMethod0, xLocalMethod0, xLocalMember,
    // "x = a op (b op k)" and "x = a op (b op k) op k2" as statements, a and b slots, k and
    // k2 number constants or 1: load slot; load slot; push k (K) or 1 (1); op; op; then
    // none, push k2 or 1 and op; set slot; pop. Worked out in registers; a slot without a
    // number runs the words one by one instead.
    xSlotExprK, xSlotExpr1, xSlotExprKK, xSlotExprK1, xSlotExpr1K, xSlotExpr11,
    // plain and method calls of 0, 1 or 2 arguments (the count stays the call's operand)
    xCall0, xCall1, xCall2, xMethodCall0, xMethodCall1, xMethodCall2,
    xReturnLocal,  // load slot; return
    // load outer, its operand a name site of the code object (emNameSite); and with an
    // op after it
    xLoadOuter, xOuterAdd, xOuterSub, xOuterMul, xOuterDiv,
    // Forms of xLocalCmpKJ and xLocal2CmpJ with the order test in the opcode; in the K forms
    // the constant is a number that a float holds exactly, kept as one in the push's words
    // (2 and 3). The true and false targets are in words 4 and 6, in bytes.
    xLocalLessFJ, xLocalLessEqFJ, xLocalGreaterFJ, xLocalGreaterEqFJ,
    xLocal2LessJ, xLocal2LessEqJ, xLocal2GreaterJ, xLocal2GreaterEqJ,
    // Forms of xLocalAddK and the like whose constant is kept as a float in words 2 and 3.
    xLocalAddF, xLocalSubF, xLocalMulF, xLocalDivF,
    // Forms of xIncLoopCmp with the order test in the opcode and the test's constant kept as
    // a float in words 2 and 3; the test's true and false targets in words 5 and 6, in bytes.
    xIncLoopLessF, xIncLoopLessEqF, xIncLoopGreaterF, xIncLoopGreaterEqF,
    // Forms of xAddK and the like whose constant is kept as a float in words 1 and 2.
    xAddF, xSubF, xMulF, xDivF,
    // load slot; push 1; add; set slot, the new value left on the stack (a function's last
    // statement, whose value it returns: a listener's "count += 1")
    xIncLocalKeep,
    // "x = a op (b op o)" as a statement, a and b slots, o an outer name (a counter's
    // "n += d * step"): load slot; load slot; load outer, its name site; op; op; set slot;
    // pop; and in the keeping form load the same slot after them (the value stays).
    xSlotExprO, xSlotExprOKeep,
    xEnd
};

namespace {

int wordLength(uint16_t op) { return emOpHasOperand(op) ? 2 : 1; }

constexpr bool isJump(uint16_t op) {
    return op == opJump || op == opLoopJump || op == opJumpIfFalsePop || op == opJumpIfEnd ||
           op == opJumpIfTrue || op == opJumpIfFalse;
}

uint16_t arithIndex(uint16_t op) {
    switch (op) {
    case opAdd: return 0;
    case opSubtract: return 1;
    case opMultiply: return 2;
    case opDivide: return 3;
    default: return 99;
    }
}

// Whether a fused sequence can start with the instruction (the tests of emPrepareCode's
// loop, most of which the other instructions would each fail one by one).
bool startsFused(uint16_t op) {
    switch (op) {
    case opLoadLocal: case opDup: case opPushConst: case opPushOne: case opSetVar: case opDeclLocal:
    case opJumpIfFalsePop: case opAdd: case opSubtract: case opMultiply: case opDivide: case opConcat:
    case opLess: case opLessEqual: case opGreater: case opGreaterEqual: case opEqual: case opNotEqual:
        return true;
    default:
        return false;
    }
}

uint16_t compareIndex(uint16_t op) {
    switch (op) {
    case opLess: return 0;
    case opLessEqual: return 1;
    case opGreater: return 2;
    case opGreaterEqual: return 3;
    case opEqual: return 4;
    case opNotEqual: return 5;
    default: return 99;
    }
}

// A number a float holds exactly, into *out.
inline bool floatOf(double d, float* out) {
    if (!(std::fabs(d) <= double(FLT_MAX))) return false;  // also NaN
    *out = static_cast<float>(d);
    return static_cast<double>(*out) == d;
}

// The working copy's words of "load slot; push k or load slot; order test; jump-if-false-pop"
// at x (see xLocalLessFJ), the test going on at trueAt. The words the slow path needs (the
// push, the constant, the order test) stay in `code`; the slots are named by their offset in
// bytes, as are the targets.
__attribute__((noinline)) void fuseLocalCompare(const emCodeObj* k, uint16_t* x, uint16_t trueAt) {
    const uint16_t* w = k->code + (x - k->xcode);
    const uint16_t order = compareIndex(w[4]);
    float kf;
    x[1] = static_cast<uint16_t>(w[1] * sizeof(emRef));
    if (w[2] == opLoadLocal) {
        x[0] = static_cast<uint16_t>(xLocal2LessJ + order);
        x[3] = static_cast<uint16_t>(w[3] * sizeof(emRef));
    } else if (emIsNum(k->constants[w[3]]) && floatOf(k->constants[w[3]].u.num, &kf)) {
        x[0] = static_cast<uint16_t>(xLocalLessFJ + order);
        std::memcpy(x + 2, &kf, sizeof kf);
    } else {
        x[0] = xLocalCmpKJ;
    }
    x[4] = static_cast<uint16_t>(2 * trueAt);
    x[6] = static_cast<uint16_t>(2 * w[6]);
}

// The slot of the variable named "parents", or -1.
int parentsSlotOf(const emCodeObj* k) {
    for (int s = 0; s < k->nSlots; ++s) {
        const uint16_t n = k->slotNames[s];
        if (n == EM_SLOT_ME_NAME || n >= k->nConstants) continue;
        const emRef name = k->constants[n];
        if (!emIsString(name)) continue;
        const emStringObj* str = emStrObj(name);
        if (emStrLenFast(str) == 7 && std::memcmp(emStrDataFast(str), "parents", 7) == 0) return s;
    }
    return -1;
}

}  // namespace

void emPrepareCode(emCodeObj* k) {
    const int n = k->nWords;
    const uint16_t* w = k->code;
    uint16_t* x = k->xcode;
    std::memcpy(x, w, size_t(n) * 2);
    thread_local std::vector<uint8_t> target;  // reused: compiling makes many small functions
    target.assign(size_t(n) + 1, 0);

    auto at = [&](int p, uint16_t op) { return p < n && w[p] == op; };
    // True when the words p+1 .. p+len-1 hold no instruction a jump lands on.
    auto clean = [&](int p, int len) {
        if (p + len > n) return false;
        for (int q = p + 1; q < p + len; ++q)
            if (target[size_t(q)]) return false;
        return true;
    };
    auto numberConst = [&](int idx) { return idx < k->nConstants && emIsNum(k->constants[idx]); };
    auto plainConst = [&](int idx) { return idx < k->nConstants && !emIsCode(k->constants[idx]); };
    auto slotOperand = [&](int idx) { return idx < k->nSlots; };
    // A number constant that a float holds exactly (as small whole numbers are), into *out.
    auto floatConst = [&](int idx, float* out) { return numberConst(idx) && floatOf(k->constants[idx].u.num, out); };
    // A form with the constant named at word kAt: its float form, the float written over the
    // words from fAt, when the constant is one exactly; else its plain form.
    auto withFloat = [&](int kAt, int fAt, int floatForm, int plainForm) {
        float kf;
        if (!floatConst(w[kAt], &kf)) return static_cast<uint16_t>(plainForm);
        std::memcpy(x + fAt, &kf, sizeof kf);
        return static_cast<uint16_t>(floatForm);
    };
    // Slots the fused compare and arithmetic forms name by their offset in bytes, which
    // saves the handler a shift (their slow paths read the slot from `code`).
    auto byteSlot = [&](int idx) { return slotOperand(idx) && idx < 65536 / int(sizeof(emRef)); };
    auto slotBytes = [](int idx) { return static_cast<uint16_t>(idx * sizeof(emRef)); };
    auto localCmpK = [](uint16_t op) { return op == xLocalCmpKJ || (op >= xLocalLessFJ && op <= xLocalGreaterEqFJ); };
    auto arithAt = [&](int p) { return p < n ? arithIndex(w[p]) : uint16_t(99); };
    // Words of a pushed number leaf at p: push 1 (1), push a number constant (2), else 0.
    auto leafLen = [&](int p) { return at(p, opPushOne) ? 1 : at(p, opPushConst) && p + 1 < n && numberConst(w[p + 1]) ? 2 : 0; };
    // The fused form of "x = a op (b op o)" with o an outer name (its load already names
    // its site) at p, whose two slot loads are checked, with its length; 0 if none.
    auto outerSlotExpr = [&](int p, int* len) -> uint16_t {
        if (!(at(p + 4, opLoadOuter) && p + 5 < n && x[p + 4] == xLoadOuter && arithAt(p + 6) < 4 &&
              arithAt(p + 7) < 4 && at(p + 8, opSetVar) && p + 9 < n && slotOperand(w[p + 9]) && at(p + 10, opPop)))
            return 0;
        if (at(p + 11, opLoadLocal) && p + 12 < n && w[p + 12] == w[p + 9] && clean(p, 13)) {
            *len = 13;
            return xSlotExprOKeep;
        }
        if (!clean(p, 11)) return 0;
        *len = 11;
        return xSlotExprO;
    };
    // The fused form of "x = a op (b op k) [op k2]", or of "x = a op (b op o)", starting at p,
    // with its length; 0 if none.
    auto slotExpr = [&](int p, int* len) -> uint16_t {
        if (!(at(p, opLoadLocal) && p + 1 < n && slotOperand(w[p + 1]) && at(p + 2, opLoadLocal) && p + 3 < n &&
              slotOperand(w[p + 3])))
            return 0;
        const int k1 = leafLen(p + 4);
        if (!k1) return outerSlotExpr(p, len);
        if (arithAt(p + 4 + k1) > 3 || arithAt(p + 5 + k1) > 3) return 0;
        int q = p + 6 + k1;
        int tail = leafLen(q);
        if (tail && arithAt(q + tail) < 4) q += tail + 1;
        else tail = 0;
        if (!(at(q, opSetVar) && q + 2 < n && slotOperand(w[q + 1]) && at(q + 2, opPop) && clean(p, q + 3 - p))) return 0;
        *len = q + 3 - p;
        // By the words of k (1 or 2) and those of k2 (none, 1 or 2).
        static const uint16_t kForm[2][3] = {{xSlotExpr1, xSlotExpr11, xSlotExpr1K}, {xSlotExprK, xSlotExprK1, xSlotExprKK}};
        return kForm[k1 - 1][tail];
    };
    // Where a true test continues: straight on, or through a forward jump that follows (one
    // going back stays, as it is a safe point).
    auto forwardJump = [&](int p) { return at(p, opJump) && p + 1 < n && w[p + 1] > p; };
    auto fallThrough = [&](int p) { return forwardJump(p) ? w[p + 1] : uint16_t(p); };

    // One pass marks where jumps land. The machine dispatches without a range check: a word
    // that is no instruction (code never holds one) runs as the bad-opcode handler.
    // Member instructions name their cache in the working copy (the name stays in `code`).
    // Name sites (codegen made room for them): one per slot, then one per outer-name
    // instruction, which takes its site's number for operand.
    emObj* const me = emGlobals()->me.u.obj;
    for (int s = 0; s < k->nSlots; ++s) {
        const uint16_t name = k->slotNames[s];
        k->nameSites[s] = {name == EM_SLOT_ME_NAME ? me : k->constants[name].u.obj, 0, name};
    }
    uint32_t nSites = k->nSlots;
    uint16_t sites = 0;
    // Calls of few arguments know their count from their kind (in a fused sequence that
    // ends in a call the call's word is marked too: the sequence's slow path runs it).
    // Per instruction, what this pass does with it, and its words (bit 0 set: two).
    enum : uint8_t { kMember = 2, kCall = 4, kOuter = 6, kJump = 8 };
    static constexpr auto kPass = [] {
        std::array<uint8_t, emLastOpcode + 1> t{};
        for (int op = 0; op <= emLastOpcode; ++op) t[size_t(op)] = emOpHasOperand(uint16_t(op)) ? 1 : 0;
        t[opMember] |= kMember;
        t[opCall] |= kCall;
        t[opMethodCall] |= kCall;
        t[opLoadOuter] |= kOuter;
        for (int op = 0; op <= emLastOpcode; ++op)
            if (isJump(uint16_t(op))) t[size_t(op)] |= kJump;
        return t;
    }();
    for (int p = 0; p < n;) {
        const uint16_t op = w[p];
        if (op > emLastOpcode) {
            x[p++] = emLastOpcode + 1;
            continue;
        }
        const uint8_t pass = kPass[op];
        const int q = p;
        p += 1 + (pass & 1);
        if (__builtin_expect(pass < kMember, 1) || p > n) continue;
        const uint16_t operand = w[q + 1];
        if (pass < kCall) {
            x[q + 1] = sites++;
        } else if (pass < kOuter) {
            if (operand < 3) x[q] = static_cast<uint16_t>((op == opCall ? xCall0 : xMethodCall0) + operand);
        } else if (pass >= kJump) {
            if (operand <= n) target[operand] = 1;
            // Every jump back is a loop, whatever made it (a break or continue jumps back to
            // its loop's exit test or continue stub): it counts a step and is a safe point for
            // collections, as the loop jump is. The compiler makes no conditional jump back.
            if (op == opJump && operand <= q) x[q] = opLoopJump;
        } else if (operand < k->nConstants && nSites <= 0xffffu) {
            // (more sites than an operand can number cannot happen: each takes two words)
            k->nameSites[nSites] = {k->constants[operand].u.obj, 0, operand};
            x[q] = xLoadOuter;
            x[q + 1] = static_cast<uint16_t>(nSites++);
        }
    }
    k->nMemberSites = sites;
    k->nNameSites = nSites;
    // A variable named "parents" may be the "parents" entry of a hash that cached member
    // lookups pass through (a namespace is a hash), and its entry is written in place: its
    // writes stay plain instructions, which end those lookups first.
    const int parentsSlot = parentsSlotOf(k);
    if (parentsSlot >= 0)
        for (int p = 0; p + 1 < n; p += wordLength(w[p]))
            if ((w[p] == opSetVar || w[p] == opDeclLocal) && w[p + 1] == parentsSlot) target[p] = target[p + 1] = 1;
    for (int p = 0; p < n;) {
        const uint16_t op = w[p];
        if (!startsFused(op)) {
            p += wordLength(op);
            continue;
        }
        int len = 0;
        // "o.m()", "o.m(args)" and "o.x" with o a slot or the value before.
        const bool local = op == opLoadLocal && slotOperand(w[p + 1]);
        const int d = local ? p + 2 : p;  // where the dup would be
        if ((local || op == opDup) && at(d, opDup) && at(d + 1, opMember) && at(d + 3, opMethodCall) &&
            d + 4 < n && w[d + 4] == 0 && clean(p, d + 5 - p)) {
            x[p] = local ? xLocalMethod0 : xMethod0;
            len = d + 5 - p;
        } else if (op == opDup && at(p + 1, opMember) && clean(p, 3)) {
            x[p] = xDupMember;
            len = 3;
        } else if (local && at(p + 2, opMember) && clean(p, 4)) {
            x[p] = xLocalMember;
            len = 4;
        } else if (const uint16_t form = slotExpr(p, &len)) {
            x[p] = form;  // the later words stay as they are, for the word-by-word path
        } else if (op == opLoadLocal && p + 6 < n && (at(p + 2, opPushConst) || at(p + 2, opLoadLocal)) &&
            compareIndex(w[p + 4]) < 4 && at(p + 5, opJumpIfFalsePop) && byteSlot(w[p + 1]) &&
            (at(p + 2, opLoadLocal) ? byteSlot(w[p + 3]) : plainConst(w[p + 3])) && n < 32768 && clean(p, 7)) {
            // The loop test "i < n": no operand touches the stack.
            fuseLocalCompare(k, x + p, fallThrough(p + 7));
            len = 7;
        } else if (op == opLoadLocal && p + 6 < n && at(p + 2, opPushOne) && at(p + 3, opAdd) &&
                   at(p + 4, opSetVar) && w[p + 5] == w[p + 1] && at(p + 6, opPop) && slotOperand(w[p + 1]) &&
                   clean(p, 7)) {
            x[p] = xIncLocal;
            len = 7;
            if (at(p + 7, opLoopJump) && clean(p, 9)) {
                // The loop's step and its jump back; the test at the top is taken along
                // when it compares this slot with a number constant.
                const int top = w[p + 8];
                const bool test = top + 6 < n && localCmpK(x[top]) && w[top + 1] == w[p + 1] &&
                                  numberConst(w[top + 3]);
                x[p] = test ? xIncLoopCmp : xIncLoop;
                len = 9;
                float kf;
                if (test && floatConst(w[top + 3], &kf)) {
                    x[p] = static_cast<uint16_t>(xIncLoopLessF + compareIndex(w[top + 4]));
                    std::memcpy(x + p + 2, &kf, sizeof kf);
                    x[p + 5] = x[top + 4];
                    x[p + 6] = x[top + 6];
                } else if (test) {
                    // The test's constant, order test and targets go into the words the step
                    // keeps for positions only, next to the instruction.
                    x[p + 2] = w[top + 3];
                    x[p + 3] = x[top + 4] / 2;
                    x[p + 5] = x[top + 6] / 2;
                    x[p + 6] = compareIndex(w[top + 4]);
                }
            }
        } else if (op == opLoadLocal && p + 5 < n && at(p + 2, opPushOne) && at(p + 3, opAdd) &&
                   at(p + 4, opSetVar) && w[p + 5] == w[p + 1] && slotOperand(w[p + 1]) && clean(p, 6)) {
            x[p] = xIncLocalKeep;
            len = 6;
        } else if (arithIndex(op) < 4 && at(p + 1, opPushConst) && at(p + 4, opSetVar) && arithIndex(w[p + 3]) < 4 &&
                   at(p + 6, opPop) && numberConst(w[p + 2]) && slotOperand(w[p + 5]) && clean(p, 7)) {
            // "x = a op b op k" as a statement; the second op's kind goes into the second word.
            x[p] = static_cast<uint16_t>(xAddKSet + arithIndex(op));
            x[p + 1] = arithIndex(w[p + 3]);
            len = 7;
        } else if (arithIndex(op) < 4 && at(p + 1, opPushOne) && at(p + 3, opSetVar) && arithIndex(w[p + 2]) < 2 &&
                   at(p + 5, opPop) && slotOperand(w[p + 4]) && clean(p, 6)) {
            x[p] = static_cast<uint16_t>(xAddKSet + arithIndex(op));
            x[p + 1] = static_cast<uint16_t>(4 + arithIndex(w[p + 2]));
            len = 6;
        } else if ((arithIndex(op) < 4 || op == opConcat) && at(p + 1, opSetVar) && at(p + 3, opPop) &&
                   slotOperand(w[p + 2]) && clean(p, 4)) {
            // "x = a + b", "x += e" and the like as statements; when the next statement
            // starts by reading x, the value set stays on the stack for it.
            const int idx = op == opConcat ? 4 : arithIndex(op);
            x[p] = static_cast<uint16_t>(xAddSetPop + idx);
            len = 4;
            if (at(p + 4, opLoadLocal) && w[p + 5] == w[p + 2] && clean(p, 6)) {
                x[p] = static_cast<uint16_t>(xAddSetKeep + idx);
                len = 6;
            }
        } else if (op == opPushConst && p + 4 < n && compareIndex(w[p + 2]) < 4 &&
                   at(p + 3, opJumpIfFalsePop) && plainConst(w[p + 1]) && clean(p, 5)) {
            x[p] = static_cast<uint16_t>(xLessKJ + compareIndex(w[p + 2]));
            x[p + 2] = fallThrough(p + 5);
            x[p + 4] = w[p + 4];
            len = 5;
        } else if ((op == opSetVar || op == opDeclLocal) && at(p + 2, opPop) && slotOperand(w[p + 1]) && clean(p, 3)) {
            x[p] = op == opSetVar ? xSetVarPop : xDeclPop;
            len = 3;
            if (op == opSetVar && at(p + 3, opLoadLocal) && w[p + 4] == w[p + 1] && clean(p, 5)) {
                x[p] = xSetVarKeep;
                len = 5;
            }
        } else if (op == opJumpIfFalsePop && forwardJump(p + 2) && clean(p, 4)) {
            x[p] = xJifpJ;
            len = 4;
        } else if (compareIndex(op) < 6 && at(p + 1, opJumpIfFalsePop) && clean(p, 3)) {
            x[p] = static_cast<uint16_t>(xLessJ + compareIndex(op));
            x[p + 1] = fallThrough(p + 3);
            len = 3;
        } else if (op == opPushConst && at(p + 3, opSetVar) && arithIndex(w[p + 2]) < 4 && at(p + 5, opPop) &&
                   numberConst(w[p + 1]) && slotOperand(w[p + 4]) && clean(p, 6)) {
            // "x = e op k" as a statement.
            x[p] = static_cast<uint16_t>(xAddKSetPop + arithIndex(w[p + 2]));
            len = 6;
        } else if (op == opPushOne && at(p + 2, opSetVar) && arithIndex(w[p + 1]) < 2 &&
                   at(p + 4, opPop) && slotOperand(w[p + 3]) && clean(p, 5)) {
            x[p] = static_cast<uint16_t>(xAdd1SetPop + arithIndex(w[p + 1]));
            len = 5;
        } else if (op == opPushConst && p + 2 < n && arithIndex(w[p + 2]) < 4 && numberConst(w[p + 1]) &&
                   clean(p, 3)) {
            x[p] = withFloat(p + 1, p + 1, xAddF + arithIndex(w[p + 2]), xAddK + arithIndex(w[p + 2]));
            len = 3;
        } else if (op == opPushOne && p + 1 < n && arithIndex(w[p + 1]) < 2 && clean(p, 2)) {
            x[p] = static_cast<uint16_t>(xAdd1 + arithIndex(w[p + 1]));
            len = 2;
        } else if (op == opLoadLocal && at(p + 2, opPushConst) && p + 4 < n && arithIndex(w[p + 4]) < 4 &&
                   byteSlot(w[p + 1]) && numberConst(w[p + 3]) && clean(p, 5)) {
            x[p + 1] = slotBytes(w[p + 1]);
            x[p] = withFloat(p + 3, p + 2, xLocalAddF + arithIndex(w[p + 4]), xLocalAddK + arithIndex(w[p + 4]));
            len = 5;
        } else if (op == opLoadLocal && at(p + 2, opPushOne) && p + 3 < n && arithIndex(w[p + 3]) < 2 &&
                   byteSlot(w[p + 1]) && clean(p, 4)) {
            x[p] = static_cast<uint16_t>(xLocalAdd1 + arithIndex(w[p + 3]));
            x[p + 1] = slotBytes(w[p + 1]);
            len = 4;
        } else if (op == opLoadLocal && at(p + 2, opLoadLocal) && slotOperand(w[p + 1]) &&
                   slotOperand(w[p + 3]) && clean(p, 4)) {
            x[p] = xLoadLocal2;
            len = 4;
        } else if (op == opLoadLocal && at(p + 2, opPushConst) && slotOperand(w[p + 1]) && plainConst(w[p + 3]) &&
                   clean(p, 4)) {
            x[p] = xLoadLocalK;
            len = 4;
        } else if (op == opLoadLocal && at(p + 2, opReturn) && slotOperand(w[p + 1]) && clean(p, 3)) {
            x[p] = xReturnLocal;  // "return x"
            len = 3;
        }
        p += len ? len : wordLength(op);
    }
    if (parentsSlot >= 0)
        for (int p = 0; p + 1 < n; p += wordLength(w[p]))
            if ((w[p] == opSetVar || w[p] == opDeclLocal) && w[p + 1] == parentsSlot)
                x[p] = w[p] == opSetVar ? xSetParents : xDeclParents;
    // "e op x" with x an outer name is worked out in place, where the op stayed a plain
    // word (a fused form starting at the op may have reused the words after it).
    if (nSites > k->nSlots)
        for (int p = 0; p + 2 < n; p += wordLength(w[p]))
            if (x[p] == xLoadOuter && arithAt(p + 2) < 4 && x[p + 2] == w[p + 2] && clean(p, 3))
                x[p] = static_cast<uint16_t>(xOuterAdd + arithAt(p + 2));
}

void emBindArgs(emContext* c, emFrame* f, emRef* args, int count) {
    emCodeObj* k = emCodeObjOf(emFuncObjOf(f->func)->code);
    const int req = emReqCount(k), opt = emOptCount(k);
    if (count < req) emRuntimeError(c, "too few function args (have %d need %d)", count, req);
    emRef* consts = k->constants;
    for (int i = 0; i < req; ++i) emHash_set(f->locals, consts[k->reqNames[i]], args[i]);
    for (int i = 0; i < opt; ++i) {
        const int a = req + i;
        emRef v = a < count ? args[a] : makeDefault(c, consts[k->optDefaults[i]], f->func);
        emHash_set(f->locals, consts[k->optNames[i]], v);
    }
    if (emHasRest(k) || count > req + opt) {
        emRef rest = emNewVector(c);
        for (int i = req + opt; i < count; ++i) emVec_append(rest, args[i]);
        emHash_set(f->locals, consts[k->restName], rest);
    }
}

void emPushSlots(emContext* c, emFrame* f, uint32_t mark) {
    const emCodeObj* k = emCodeObjOf(emFuncObjOf(f->func)->code);
    const int n = k->nSlots;
    if (c->slotTop + n > c->slotCap) emGrowSlots(c, c->slotTop + n);
    f->slotBase = c->slotTop;
    emRef* s = c->slots + f->slotBase;
    for (int i = 0; i < n; ++i) s[i] = emSlotMark(mark);
    c->slotTop += n;
}

void emGrowSlots(emContext* c, int need) {
    if (need > EM_MAX_SLOTS) emRuntimeError(c, "stack overflow");
    int cap = c->slotCap ? c->slotCap : 256;
    while (cap < need) cap *= 2;
    c->slots = static_cast<emRef*>(emRealloc(c->slots, sizeof(emRef) * size_t(cap)));
    c->slotCap = cap;
}

void emBindSlots(emContext* c, emFrame* f, emRef* args, int count, bool method, emRef me) {
    const emCodeObj* k = emCodeObjOf(emFuncObjOf(f->func)->code);
    const int req = emReqCount(k), opt = emOptCount(k);
    if (count < req) emRuntimeError(c, "too few function args (have %d need %d)", count, req);
    // Arguments past the parameters that no instruction names wait in slots above the
    // frame's own (the frame is the innermost, its slots the last); see emRestMark.
    const int pending = k->restUnnamed && count > req + opt ? count - req - opt : 0;
    if (pending > 0 && c->slotTop + pending > c->slotCap) emGrowSlots(c, c->slotTop + pending);
    // The slots never move while arguments are placed: only a call grows the array.
    emRef* s = c->slots + f->slotBase;
    if (method) s[0] = me;
    for (int i = 0; i < req; ++i) s[k->paramSlots[i]] = args[i];
    for (int i = 0; i < opt; ++i) {
        const int a = req + i;
        const emRef v = a < count ? args[a] : makeDefault(c, k->constants[k->optDefaults[i]], f->func);
        s[k->paramSlots[a]] = v;
    }
    if (pending > 0) {
        emRef* kept = c->slots + c->slotTop;
        for (int i = 0; i < pending; ++i) kept[i] = args[req + opt + i];
        c->slotTop += pending;
        s[k->restSlot] = emRestMark(pending);
    } else if (emHasRest(k) && count <= req + opt && k->restUnnamed) {
        s[k->restSlot] = emSlotMark(EM_SLOT_REST);
    } else if (emHasRest(k) || count > req + opt) {
        const emRef rest = emNewVector(c);
        for (int i = req + opt; i < count; ++i) emVec_append(rest, args[i]);
        s[k->restSlot] = rest;
    }
}

void emShareFrame(emContext* c, emFrame* f) {
    if (f->shared) return;
    const emCodeObj* k = emCodeObjOf(emFuncObjOf(f->func)->code);
    emRef* s = c->slots + f->slotBase;
    const int req = emReqCount(k), opt = emOptCount(k);
    auto present = [&](int i) { return s[i].tag != EM_SLOT_ABSENT; };
    // The hash is laid out as a call's own used to be: "me", the parameters in order and
    // the rest vector, then the other locals.
    const int first = int(present(0)) + req + opt + int(present(k->restSlot));
    const emRef h = emNewHash(c);
    f->locals = h;
    f->shared = true;
    f->boundStore = &emNoStore;
    emHash_reserve(h, first);
    auto put = [&](int i) {
        if (!present(i) || s[i].tag == EM_SLOT_HASHED) return;
        emRef v = s[i];
        if (v.tag == EM_SLOT_REST) v = makeRest(c, f, k, s[i]);
        emHash_set(h, slotName(k, i), v);
        s[i] = emSlotMark(EM_SLOT_HASHED);
    };
    put(0);
    for (int i = 0; i < req + opt; ++i) put(k->paramSlots[i]);
    put(k->restSlot);
    for (int i = 1; i < k->nSlots; ++i) put(i);
    for (int i = 0; i < k->nSlots; ++i) s[i] = emSlotMark(EM_SLOT_HASHED);
}

void emUnbindFrames(emContext* c) {
    for (emFrame& f : c->frames) f.boundStore = &emNoStore;
    for (int i = 0; i < c->slotCap; ++i)
        if (c->slots[i].tag == EM_SLOT_BOUND) c->slots[i] = emSlotMark(EM_SLOT_HASHED);
}

void emBindNamedArgs(emContext* c, emRef code, emRef func, emRef locals) {
    emCodeObj* k = emCodeObjOf(code);
    emRef* consts = k->constants;
    emRef dummy;
    for (int i = 0; i < emReqCount(k); ++i) {
        emRef name = consts[k->reqNames[i]];
        if (!emHash_sym(locals, name, &dummy)) emRuntimeError(c, "Missing arg: %s", emStr_data(name));
    }
    for (int i = 0; i < emOptCount(k); ++i) {
        emRef name = consts[k->optNames[i]];
        if (!emHash_sym(locals, name, &dummy))
            emHash_set(locals, name, makeDefault(c, consts[k->optDefaults[i]], func));
    }
    if (emHasRest(k) && !emHash_sym(locals, consts[k->restName], &dummy))
        emHash_set(locals, consts[k->restName], emNewVector(c));
}

int emMember_get(emContext* c, emRef object, emRef key, emRef* out) {
    const char* err = nullptr;
    return getMember(c, object, key, out, kMaxParents, &err) == Lookup::Found;
}

int emMember_cget(emContext* c, emRef object, const char* name, emRef* out) {
    emStringObj tmp;
    return emMember_get(c, object, emTempString(&tmp, name), out);
}

void emSetStepBudget(int64_t steps) { holdSteps(steps < 0 ? INT64_MAX : steps); }

bool emRefillSteps() {
    if (emStepsLeft >= 0) return true;
    const int64_t total = stepsTotal();
    if (total < 0) {
        // Spent: it stays below 0, so the next step fails too.
        emStepsLeft = total;
        emTimeLimit.stepsAside = 0;
        return false;
    }
    holdSteps(total);
    if (emTimeLimit.timed && !emTimeLimit.clockRead) {
        emTimeLimit.clockRead = true;
        emTimeLimit.deadline = clockNow() + emTimeLimit.limit;
    } else if (emTimeLimit.timed && (emTimeLimit.expired || clockNow() >= emTimeLimit.deadline)) {
        // The next step of the script fails; an allocation under way still completes.
        emTimeLimit.expired = true;
        emTimeLimit.stepsAside = stepsTotal();
        emStepsLeft = 0;
    }
    return true;
}

void emSetTimeLimit(double seconds) { emTimeLimit.limit = std::isfinite(seconds) && seconds > 0 ? seconds : 0; }

double emGetTimeLimit() { return emTimeLimit.limit; }

void emSetClock(emClockFn clock) { g_clock.store(clock, std::memory_order_relaxed); }

// Starts on a cache line: where its handlers fall within the lines then depends on this
// function alone, not on the length of the code linked before it.
__attribute__((aligned(64))) emRef emRun(emContext* c) {
    // Written only where set: a host's call of a listener or a timer ends in a lock's
    // release, which waits for every store before it, and these are nearly always clear.
    if (__builtin_expect(!emIsNil(c->dieArg), 0)) c->dieArg = emNil();
    if (__builtin_expect(c->error[0] != 0, 0)) c->error[0] = 0;
    if (__builtin_expect(--emStepsLeft < 0, 0)) stepsRanOut(c);
    emRef* const stack = c->stack;
    emRef* const stackEnd = stack + EM_MAX_STACK;
    emRef* const stackEndOfTwo = stackEnd - 1;  // below it, two pushes fit

    emFrame* f;
    emCodeObj* code;
    // The frame's code, constants and slots are read by nearly every handler, most of them
    // right after a store to a slot. Held in memory, each would be read back from emRun's own
    // frame, and where that frame lies 4 KiB apart from a slot the read waits for the store;
    // so each lives in a register of its own for the whole loop. They change only where the
    // frame does (a call, a return) and none of them is ever addressed.
    EM_REGISTER const uint16_t* cp EM_HELD_IN("r14");
    const uint16_t* ip;
    EM_REGISTER emRef* consts EM_HELD_IN("r13");
    EM_REGISTER emRef* lp EM_HELD_IN("r15");  // the frame's slots
    emRef* sp = stack + c->opCount;
    // Scratch of the fused handlers, shared by all of them: a debug build keeps every local
    // of this function in its frame, and nested native calls each hold one such frame.
    const uint16_t* xAt;  // the handler's own first word
    emRef xVal;           // a value on its way to a slot
    emRef* xLoc;          // where a slot's value lives
    double xNum;
    emRef* xSlot;         // of the slot reads and writes below
    emHashEntry* xEntry;

#define LOAD_FRAME()                                             \
    do {                                                         \
        f = &c->frames[c->nFrames - 1];                          \
        code = f->code;                                          \
        cp = code->xcode;                                         \
        ip = f->ip;                                              \
        consts = code->constants;                                \
        lp = c->slots + f->slotBase;                             \
    } while (0)
    // Stack height and position are written back before anything that may allocate,
    // raise or call out, so the collector and the stack trace see the truth.
#define SAVE_STATE() \
    (c->opCount = static_cast<int>(sp - stack), f->ip = ip)
    // After a call out, the position is read back from the frame, where SAVE_STATE put it:
    // held across the call, it would take a callee-saved register from the frame's code,
    // constants and slots, or a store and a load of its own.
#define RELOAD_IP() (ip = f->ip)
    // A store through the slot's name site cannot allocate or fail; only the slow path
    // (which may add a local) writes the machine state back first.
    // Slot reads and writes: a slot holding a value is read or written in place; an absent
    // one reads its name's entry in the namespace at its site's position; other marked
    // slots take the out-of-line path (outer name, hashed frame, unmade rest vector).
#define LOCAL(k, out)                                                        \
    do {                                                                     \
        xSlot = lp + (k);                                                    \
        if (__builtin_expect(!emSlotMarked(xSlot->tag), 1)) (out) = *xSlot;  \
        else if (xSlot->tag == EM_SLOT_BOUND) (out) = boundEntry(xSlot)->value; \
        else if (xSlot->tag == EM_SLOT_ABSENT && (xEntry = absentEntry(f, code, (k)))) (out) = xEntry->value; \
        else SAVE_STATE(), (out) = markedLoad(c, f, code, (k)); \
    } while (0)
#define SET_VAR(k, v)                                                             \
    do {                                                                          \
        xSlot = lp + (k);                                                         \
        if (__builtin_expect(!emSlotMarked(xSlot->tag), 1)) *xSlot = (v);             \
        else if (xSlot->tag == EM_SLOT_BOUND) boundEntry(xSlot)->value = (v);         \
        else if (xSlot->tag == EM_SLOT_ABSENT && (xEntry = absentEntry(f, code, (k)))) xEntry->value = (v); \
        else if (xSlot->tag == EM_SLOT_REST) *xSlot = (v);                            \
        else SAVE_STATE(), markedSetVar(c, f, code, (k), (v)); \
    } while (0)
    // SET_VAR of a number, written from its register wherever the variable lives (a value
    // read back from where it was just stored waits for the store).
#define SET_NUM(k, NUM)                                                          \
    do {                                                                         \
        xSlot = lp + (k);                                                        \
        if (__builtin_expect(!emSlotMarked(xSlot->tag), 1)) storeNumBits(xSlot, (NUM)); \
        else if (xSlot->tag == EM_SLOT_BOUND) storeNumBits(&boundEntry(xSlot)->value, (NUM)); \
        else if (xSlot->tag == EM_SLOT_ABSENT && (xEntry = absentEntry(f, code, (k)))) storeNumBits(&xEntry->value, (NUM)); \
        else {                                                                   \
            emStoreNum(&xVal, (NUM));                                            \
            SET_VAR(k, xVal);                                                    \
        }                                                                        \
    } while (0)
#define DECL_LOCAL(k, v)                                                    \
    do {                                                                    \
        xSlot = lp + (k);                                                   \
        if (__builtin_expect(!emSlotInHash(xSlot->tag), 1)) *xSlot = (v);   \
        else if (xSlot->tag == EM_SLOT_BOUND) boundEntry(xSlot)->value = (v); \
        else SAVE_STATE(), hashedDecl(c, f, code, (k), (v));                \
    } while (0)
    // The slot at a byte offset, and the code position at one (see emPrepareCode).
#define SLOT_AT_BYTES(off) reinterpret_cast<emRef*>(reinterpret_cast<char*>(lp) + (off))
#define CODE_AT_BYTES(off) reinterpret_cast<const uint16_t*>(reinterpret_cast<const char*>(cp) + (off))
#define PUSH(v)                                                        \
    do {                                                               \
        if (sp >= stackEnd) SAVE_STATE(), emRuntimeError(c, "stack overflow"); \
        *sp++ = (v);                                                   \
    } while (0)
    // The two top values replaced by their sum, difference, product or quotient.
    // The two top values replaced by their sum, difference, product or quotient, or by the
    // result of an order test; other values than numbers go to L_arithTop or L_compareTop.
#define ARITH(OP)                                                           \
    {                                                                       \
        --sp;                                                               \
        if (__builtin_expect(sp[0].tag != EM_OBJ_TAG && sp[-1].tag != EM_OBJ_TAG, 1)) { \
            emStoreNum(sp - 1, sp[-1].u.num OP sp[0].u.num);                \
            NEXT();                                                         \
        }                                                                   \
        ++sp;                                                               \
        goto L_arithTop;                                                    \
    }
#define COMPARE(OP)                                                         \
    {                                                                       \
        if (__builtin_expect(sp[-1].tag != EM_OBJ_TAG && sp[-2].tag != EM_OBJ_TAG, 1)) { \
            --sp;                                                           \
            emStoreNum(sp - 1, (sp[-1].u.num OP sp[0].u.num) ? 1.0 : 0.0);  \
            NEXT();                                                         \
        }                                                                   \
        goto L_compareTop;                                                  \
    }
#define BITOP(OP)                                                                       \
    {                                                                                   \
        SAVE_STATE();                                                                   \
        const int32_t x = emToInt32Wrap(numberOf(c, sp[-2]));                           \
        const int32_t y = emToInt32Wrap(numberOf(c, sp[-1]));                           \
        emStoreNum(sp - 2, static_cast<int32_t>(static_cast<uint32_t>(x) OP static_cast<uint32_t>(y))); \
        --sp;                                                                           \
        NEXT();                                                                          \
    }

    // Threaded dispatch: every handler ends with its own indirect jump, which branch
    // predictors follow far better than one shared switch. Every path that can raise
    // writes the stack height and position back first (SAVE_STATE), so an error leaves
    // the frames exactly as they were.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
    static const void* const kDispatch[] = {
        &&L_opNot,
        &&L_opMultiply,
        &&L_opAdd,
        &&L_opSubtract,
        &&L_opDivide,
        &&L_opNegate,
        &&L_opConcat,
        &&L_opLess,
        &&L_opLessEqual,
        &&L_opGreater,
        &&L_opGreaterEqual,
        &&L_opEqual,
        &&L_opNotEqual,
        &&L_opEachValue,
        &&L_opJump,
        &&L_opLoopJump,
        &&L_opJumpIfFalsePop,
        &&L_opJumpIfEnd,
        &&L_opCall,
        &&L_opMethodCall,
        &&L_opReturn,
        &&L_opPushConst,
        &&L_opPushOne,
        &&L_opPushZero,
        &&L_opPushNil,
        &&L_opPop,
        &&L_opDup,
        &&L_opSwap,
        &&L_opInsert,
        &&L_opExtract,
        &&L_opMember,
        &&L_opSetMember,
        &&L_opLoadOuter,
        &&L_opDeclLocal,
        &&L_opNewVector,
        &&L_opVectorAppend,
        &&L_opNewHash,
        &&L_opHashAppend,
        &&L_opMark,
        &&L_opUnmark,
        &&L_opBreak,
        &&L_opSetVar,
        &&L_opDup2,
        &&L_opEachIndex,
        &&L_opBreakUnmark,
        &&L_opPushEnd,
        &&L_opJumpIfTrue,
        &&L_opJumpIfFalse,
        &&L_opCallNamed,
        &&L_opMethodCallNamed,
        &&L_opRotate3,
        &&L_opUnpack,
        &&L_opSliceIndex,
        &&L_opSliceRange,
        &&L_opBitAnd,
        &&L_opBitOr,
        &&L_opBitXor,
        &&L_opBitNot,
        &&L_opLoadLocal,
        &&L_bad, &&L_bad, &&L_bad,  // names are resolved before code runs
        &&L_opNewVectorN,
        &&L_bad,
        &&L_xAddK, &&L_xSubK, &&L_xMulK, &&L_xDivK, &&L_xAdd1, &&L_xSub1,
        &&L_xLessJ, &&L_xLessEqJ, &&L_xGreaterJ, &&L_xGreaterEqJ, &&L_xEqJ, &&L_xNotEqJ,
        &&L_xLessKJ, &&L_xLessEqKJ, &&L_xGreaterKJ, &&L_xGreaterEqKJ, &&L_xJifpJ,
        &&L_xSetVarPop, &&L_xDeclPop, &&L_xIncLocal, &&L_xLoadLocal2, &&L_xLoadLocalK,
        &&L_xLocalCmpKJ, &&L_xLocalAddK, &&L_xLocalSubK, &&L_xLocalMulK,
        &&L_xLocalDivK, &&L_xLocalAdd1, &&L_xLocalSub1, &&L_xIncLoop, &&L_xIncLoopCmp,
        &&L_xAddSetPop, &&L_xSubSetPop, &&L_xMulSetPop, &&L_xDivSetPop, &&L_xCatSetPop,
        &&L_xAddKSetPop, &&L_xSubKSetPop, &&L_xMulKSetPop, &&L_xDivKSetPop, &&L_xAdd1SetPop,
        &&L_xSub1SetPop, &&L_xSetVarKeep, &&L_xAddSetKeep, &&L_xSubSetKeep, &&L_xMulSetKeep,
        &&L_xDivSetKeep, &&L_xCatSetKeep, &&L_xAddKSet, &&L_xSubKSet, &&L_xMulKSet, &&L_xDivKSet,
        &&L_xSetParents, &&L_xDeclParents, &&L_xDupMember, &&L_xMethod0, &&L_xLocalMethod0,
        &&L_xLocalMember, &&L_xSlotExprK, &&L_xSlotExpr1, &&L_xSlotExprKK, &&L_xSlotExprK1,
        &&L_xSlotExpr1K, &&L_xSlotExpr11, &&L_xCall0, &&L_xCall1, &&L_xCall2, &&L_xMethodCall0,
        &&L_xMethodCall1, &&L_xMethodCall2, &&L_xReturnLocal, &&L_xLoadOuter, &&L_xOuterAdd,
        &&L_xOuterSub, &&L_xOuterMul, &&L_xOuterDiv,
        &&L_xLocalLessFJ, &&L_xLocalLessEqFJ, &&L_xLocalGreaterFJ,
        &&L_xLocalGreaterEqFJ, &&L_xLocal2LessJ, &&L_xLocal2LessEqJ, &&L_xLocal2GreaterJ, &&L_xLocal2GreaterEqJ,
        &&L_xLocalAddF, &&L_xLocalSubF, &&L_xLocalMulF, &&L_xLocalDivF, &&L_xIncLoopLessF,
        &&L_xIncLoopLessEqF, &&L_xIncLoopGreaterF, &&L_xIncLoopGreaterEqF, &&L_xAddF, &&L_xSubF, &&L_xMulF,
        &&L_xDivF, &&L_xIncLocalKeep, &&L_xSlotExprO, &&L_xSlotExprOKeep};
    static_assert(sizeof(kDispatch) / sizeof(kDispatch[0]) == xEnd);
    // Objects made by an instruction stay on the temporary list until the next jump,
    // call or return empties it: the list stays short, and straight-line code pays no
    // store per instruction for it.
#define NEXT() NEXT_AT(0)
    // The same, for the instruction N words on.
#define NEXT_AT(N)                               \
    do {                                         \
        const uint16_t op_ = ip[N];              \
        ip += (N) + 1;                           \
        goto* kDispatch[op_];                    \
    } while (0)

    LOAD_FRAME();
    checkBinding(c, f);
    NEXT();
        L_opNot: {
            SAVE_STATE();
            emStoreNum(sp - 1, boolify(c, sp[-1]) ? 0.0 : 1.0);
            NEXT();
        }
        L_opMultiply: ARITH(*)
        L_opAdd: ARITH(+)
        L_opSubtract: ARITH(-)
        L_opDivide: ARITH(/)
        L_opNegate: {
            SAVE_STATE();
            emStoreNum(sp - 1, -numberOf(c, sp[-1]));
            NEXT();
        }
        L_opConcat: {
            SAVE_STATE();
            sp[-2] = concat(c, sp[-2], sp[-1]);
            RELOAD_IP();
            --sp;
            NEXT();
        }
        L_opLess: COMPARE(<)
        L_opLessEqual: COMPARE(<=)
        L_opGreater: COMPARE(>)
        L_opGreaterEqual: COMPARE(>=)
        L_arithTop:
        L_compareTop: {
            // (sp made opaque: the compiler would work out this path's addresses on the
            // fast paths that lead here.)
            __asm__("" : "+r"(sp), "+r"(ip));
            SAVE_STATE();
            const double x = numberOf(c, sp[-2]);
            const double y = numberOf(c, sp[-1]);
            const uint16_t op = ip[-1];
            emStoreNum(sp - 2, arithIndex(op) < 4 ? arithOf(op, x, y) : compareOf(op, x, y) ? 1.0 : 0.0);
            --sp;
            NEXT();
        }
        L_opEqual: {
            const emRef b = sp[-1], a = sp[-2];
            const int eq = (emIsNum(a) && emIsNum(b)) ? a.u.num == b.u.num : emEqual(a, b);
            emStoreNum(sp - 2, eq);
            --sp;
            NEXT();
        }
        L_opNotEqual: {
            const emRef b = sp[-1], a = sp[-2];
            const int eq = (emIsNum(a) && emIsNum(b)) ? a.u.num == b.u.num : emEqual(a, b);
            emStoreNum(sp - 2, !eq);
            --sp;
            NEXT();
        }
        L_opEachValue:
        L_opEachIndex: {
            SAVE_STATE();
            const emRef vec = sp[-2];
            if (!emIsVector(vec)) emRuntimeError(c, "foreach enumeration of non-vector");
            const int i = emToInt32Sat(sp[-1].u.num);
            emVectorStore* st = emVecObj(vec)->store;
            if (st && i >= 0 && i < st->size) {
                emStoreNum(sp - 1, i + 1);
                PUSH(ip[-1] == opEachValue ? st->elems[i] : emNum(i));
            } else {
                PUSH(emEndMarker());
            }
            NEXT();
        }
        L_opJump:
            c->nTemps = 0;
            ip = cp + *ip;
            NEXT();
        L_opLoopJump:
            c->nTemps = 0;
            // A loop is a safe point: a collection asked for elsewhere may run here.
            if (__builtin_expect(emGCPendingFlag.load(std::memory_order_relaxed) != 0, 0)) {
                SAVE_STATE();
                emYieldToCollector();
            }
            if (__builtin_expect(--emStepsLeft < 0, 0)) SAVE_STATE(), stepsRanOut(c);
            checkBinding(c, f);  // another thread may have grown a namespace this frame shares
            ip = cp + *ip;
            NEXT();
        L_opJumpIfFalsePop: {
            const emRef v = *--sp;
            bool t;
            if (emIsNum(v)) t = v.u.num != 0.0;
            else SAVE_STATE(), t = slowBoolify(c, v);
            ip = t ? ip + 1 : cp + *ip;
            NEXT();
        }
        L_opJumpIfEnd:
            if (emIsEnd(sp[-1])) {
                --sp;
                ip = cp + *ip;
            } else {
                ++ip;
            }
            NEXT();
    // A script function's frame given exactly its direct arguments: after slot 0 ("me", or
    // absent, which the caller sets) the arguments, the rest mark, the other slots absent.
#define DIRECT_FRAME(NF, FN, CALLEE, BASE, SB, NS, S, ARGS, N)              \
    do {                                                                    \
        moveRef(&(NF)->func, &(FN));                                        \
        (NF)->code = (CALLEE);                                              \
        (NF)->ip = (CALLEE)->xcode;                                         \
        (NF)->base = (BASE);                                                \
        (NF)->slotBase = (SB);                                              \
        (NF)->shared = false;                                               \
        /* locals are read only once the frame is shared */                 \
        if ((N) > 0) { /* one or two arguments without a loop */            \
            moveRef((S) + 1, (ARGS));                                       \
            if ((N) > 1) {                                                  \
                moveRef((S) + 2, (ARGS) + 1);                               \
                for (int i_ = 2; i_ < (N); ++i_) (S)[1 + i_] = (ARGS)[i_];  \
            }                                                               \
        }                                                                   \
        storeMark((S) + 1 + (N), (CALLEE)->directRestMark);                 \
        for (int i_ = 0, e_ = (CALLEE)->directAbsent; i_ < e_; ++i_) storeMark((S) + (N) + 2 + i_, EM_SLOT_ABSENT); \
        c->slotTop = (SB) + (NS);                                           \
    } while (0)
    // Runs a frame just pushed, its results to go to BASE.
#define ENTER_FRAME(NF, CALLEE, BASE, SLOTS)                                \
    do {                                                                    \
        c->nFrames++;                                                       \
        sp = (BASE); /* opCount is written back before anything may collect */ \
        f = (NF);                                                           \
        code = (CALLEE);                                                    \
        cp = code->xcode;                                                   \
        ip = cp;                                                            \
        consts = code->constants;                                           \
        lp = (SLOTS);                                                       \
        NEXT();                                                             \
    } while (0)
    // The common calls, a plain call's and a method call's ("me" below the function) alike:
    // a native function, or a script function given exactly its distinct required arguments
    // with room for its frame (the arguments go straight into its slots). Each value is read
    // once; anything else takes the general path below, which repeats none of this. NARGS is
    // the argument count when the instruction's kind gives it, else -1 (read from the operand).
#define FAST_CALL(METHOD, NARGS)                                            \
    {                                                                       \
        const int n = (NARGS) >= 0 ? (NARGS) : *ip;                         \
        emRef* fslot = sp - n - 1;                                          \
        emRef* base = (METHOD) ? fslot - 1 : fslot;                         \
        if (fslot->tag != EM_OBJ_TAG || fslot->u.bits <= 1 || fslot->u.obj->type != emT_FUNC) goto L_callAny; \
        emCodeObj* callee = emFuncObjOf(*fslot)->script;                    \
        if (!callee) {                                                      \
            const emRef fcode = emFuncObjOf(*fslot)->code;                  \
            if (!emIsCCode(fcode)) goto L_callAny;                          \
            c->nTemps = 0;                                                  \
            ++ip;                                                           \
            SAVE_STATE();                                                   \
            c->callBase = static_cast<int>(base - stack);                   \
            const emRef r = callNative(c, fcode, (METHOD) ? base[0] : emNil(), n, fslot + 1); \
            RELOAD_IP();                                                    \
            sp = base;                                                      \
            *sp++ = r;                                                      \
            checkBinding(c, f);                                             \
            NEXT();                                                         \
        }                                                                   \
        const int sb = c->slotTop, ns = callee->nSlots;                     \
        if (callee->directArgs != n || c->nFrames >= EM_MAX_FRAMES || sb + ns > c->slotCap) goto L_callAny; \
        f->ip = ip + 1;                                                     \
        if (__builtin_expect(--emStepsLeft < 0, 0)) ++ip, SAVE_STATE(), stepsRanOut(c), --ip; \
        emFrame* nf = f + 1; /* the frames in use are the first nFrames, f the last */ \
        emRef* s = c->slots + sb;                                           \
        if (METHOD) moveRef(s, base);                                       \
        else storeMark(s, EM_SLOT_ABSENT);                                  \
        DIRECT_FRAME(nf, *fslot, callee, base, sb, ns, s, fslot + 1, n);    \
        ENTER_FRAME(nf, callee, base, s);                                   \
    }
        L_opMethodCall: FAST_CALL(true, -1)
        L_opCall: FAST_CALL(false, -1)
        L_xMethodCall0: FAST_CALL(true, 0)
        L_xMethodCall1: FAST_CALL(true, 1)
        L_xMethodCall2: FAST_CALL(true, 2)
        L_xCall0: FAST_CALL(false, 0)
        L_xCall1: FAST_CALL(false, 1)
        L_xCall2: FAST_CALL(false, 2)
#undef FAST_CALL
        L_opCallNamed:
        L_opMethodCallNamed:
        L_callAny: {
            c->nTemps = 0;
            const uint16_t op = ip[-1];  // every way in leaves ip past the call's own word
            const bool named = op == opCallNamed || op == opMethodCallNamed;
            const bool method = op == opMethodCall || op == opMethodCallNamed || (op >= xMethodCall0 && op <= xMethodCall2);
            const int n = named ? 1 : *ip++;
            SAVE_STATE();
            emRef* fslot = sp - n - 1;
            const emRef fn = *fslot;
            emRef* base = method ? fslot - 1 : fslot;
            c->callBase = static_cast<int>(base - stack);
            if (!emIsFunc(fn)) emRuntimeError(c, "function/method call on uncallable object");
            const emRef me = method ? base[0] : emNil();
            const emRef fcode = emFuncObjOf(fn)->code;
            const int ftype = emIsObj(fcode) && fcode.u.bits > 1 ? fcode.u.obj->type : -1;
            if (ftype == emT_CCODE) {
                if (named) emRuntimeError(c, "native functions have no named arguments");
                const emRef r = callNative(c, fcode, me, n, fslot + 1);
                RELOAD_IP();
                sp = base;
                *sp++ = r;
                checkBinding(c, f);
                NEXT();
            }
            if (ftype != emT_CODE) emRuntimeError(c, "function/method call on uncallable object");
            if (c->nFrames >= EM_MAX_FRAMES) emRuntimeError(c, "call stack overflow");
            if (__builtin_expect(--emStepsLeft < 0, 0)) stepsRanOut(c);
            emCodeObj* callee = emCodeObjOf(fcode);
            const int sb = c->slotTop, ns = callee->nSlots;
            if (sb + ns > c->slotCap) emGrowSlots(c, sb + ns);
            emFrame* nf = &c->frames[c->nFrames];
            nf->func = fn;
            nf->code = callee;
            nf->ip = callee->xcode;
            nf->base = base;
            nf->slotBase = sb;
            nf->shared = named;  // a frame's bound store is read only once it is shared
            emRef* s = c->slots + sb;
            // The common call: exactly the required arguments of distinct names go straight
            // into their slots; a rest vector no instruction names stays unmade.
            if (n == callee->directArgs && !named) {
                s[0] = method ? me : emSlotMark(EM_SLOT_ABSENT);
                DIRECT_FRAME(nf, fn, callee, base, sb, ns, s, fslot + 1, n);
            } else if (named) {
                nf->locals = fslot[1];
                nf->boundStore = &emNoStore;
                for (int i = 0; i < ns; ++i) s[i] = emSlotMark(EM_SLOT_HASHED);
                c->slotTop = sb + ns;
                if (method) emHash_set(nf->locals, emGlobals()->me, me);
                emBindNamedArgs(c, fcode, fn, nf->locals);
            } else {
                nf->locals = emNil();
                for (int i = 0; i < ns; ++i) s[i] = emSlotMark(EM_SLOT_ABSENT);
                c->slotTop = sb + ns;
                emBindSlots(c, nf, fslot + 1, n, method, me);
            }
            ENTER_FRAME(nf, callee, base, c->slots + sb);
        }
#undef DIRECT_FRAME
#undef ENTER_FRAME
    // Hands the value at VP to the caller's frame (or to the host when the last frame ends).
#define RETURN_FROM(VP)                                                     \
    do {                                                                    \
        c->nTemps = 0;                                                      \
        if (c->child) emFreeContext(c->child);                              \
        emRef* const base_ = f->base;                                       \
        c->slotTop = f->slotBase;                                           \
        if (--c->nFrames == 0) {                                            \
            const emRef r_ = *(VP);                                         \
            c->opCount = static_cast<int>(base_ - stack);                   \
            return r_;                                                      \
        }                                                                   \
        moveRef(base_, (VP));                                               \
        sp = base_ + 1;                                                     \
        --f;                                                                \
        code = f->code;                                                     \
        cp = code->xcode;                                                   \
        ip = f->ip;                                                         \
        consts = code->constants;                                           \
        lp = c->slots + f->slotBase;                                        \
        checkBinding(c, f);                                                 \
        NEXT();                                                             \
    } while (0)
        L_opReturn: RETURN_FROM(sp - 1);
        L_xReturnLocal: {
            // Words: load slot; return.
            const emRef* v = lp + ip[0];
            if (__builtin_expect(!emSlotMarked(v->tag), 1)) RETURN_FROM(v);
            const uint16_t* at = ip - 1;
            emRef out;
            ip = at + 2;  // as after the load, for its errors
            LOCAL(at[1], out);
            RETURN_FROM(&out);
        }
#undef RETURN_FROM
        L_opPushConst: {
            const emRef k = consts[*ip++];
            if (emIsCode(k)) {
                SAVE_STATE();
                const emRef fn = emNewFunc(c, k);
                emShareFrame(c, f);
                emSetFuncNs(emFuncObjOf(fn), f->locals);
                emFuncObjOf(fn)->next = f->func;
                PUSH(fn);
            } else {
                PUSH(k);
            }
            NEXT();
        }
        L_opPushOne:
            if (sp >= stackEnd) SAVE_STATE(), emRuntimeError(c, "stack overflow");
            storeNumBits(sp++, 1.0);
            NEXT();
        L_opPushZero:
            if (sp >= stackEnd) SAVE_STATE(), emRuntimeError(c, "stack overflow");
            storeNumBits(sp++, 0.0);
            NEXT();
        L_opPushNil: PUSH(emNil()); NEXT();
        L_opPop: --sp; NEXT();
    // The stack's shuffles copy word by word (moveRef), as values are pushed.
        L_opDup: {
            if (sp >= stackEnd) SAVE_STATE(), emRuntimeError(c, "stack overflow");
            moveRef(sp, sp - 1);
            ++sp;
            NEXT();
        }
        L_opSwap: {
            emRef t;
            moveRef(&t, sp - 1);
            moveRef(sp - 1, sp - 2);
            moveRef(sp - 2, &t);
            NEXT();
        }
        L_opInsert: {
            SAVE_STATE();
            containerSet(c, sp[-2], sp[-1], sp[-3]);
            RELOAD_IP();
            sp -= 2;
            checkBinding(c, f);  // the hash may be this frame's namespace
            NEXT();
        }
        L_opExtract: {
            // A vector read at a number within it, the common case, takes no call: the
            // element is the one the general path finds (the index truncated).
            if (emIsVector(sp[-2]) && emIsNum(sp[-1])) {
                const double d = sp[-1].u.num;
                const emVectorStore* st = emVecObj(sp[-2])->store;
                if (st && d >= 0 && d < st->size) {
                    moveRef(sp - 2, &st->elems[static_cast<int>(d)]);
                    --sp;
                    NEXT();
                }
            }
            SAVE_STATE();
            sp[-2] = containerGet(c, sp[-2], sp[-1]);
            RELOAD_IP();
            --sp;
            NEXT();
        }
    // The member of the value on top replaces it, ip past the member instruction's operand.
    // The working copy's operand is the instruction's cache; the name is the constant the
    // instruction words name.
#define MEMBER_OF_TOP(SITE)                                                                  \
    do {                                                                                     \
        const emMemberCache* mc_ = __atomic_load_n(&code->memberCache, __ATOMIC_ACQUIRE);    \
        if (emHashEntry* e_ = mc_ ? cachedMember(mc_ + (SITE), sp[-1]) : nullptr) {          \
            sp[-1] = e_->value;                                                              \
        } else {                                                                             \
            SAVE_STATE();                                                                    \
            emRef out_;                                                                      \
            cacheMember(c, code, (SITE), sp[-1], consts[code->code[ip - 1 - cp]], &out_);    \
            sp[-1] = out_;                                                                   \
            checkBinding(c, f); /* a ghost's member hook is host code */                     \
        }                                                                                    \
    } while (0)
        L_opMember: {
            const int site = *ip++;
            MEMBER_OF_TOP(site);
            NEXT();
        }
        L_xDupMember:
        L_xMethod0: {
            // Words: dup; member, site; (xMethod0) method call, 0.
            const uint16_t* at = ip - 1;
            if (sp >= stackEnd) SAVE_STATE(), emRuntimeError(c, "stack overflow");
            moveRef(sp, sp - 1);
            ++sp;
            ip = at + 3;
            MEMBER_OF_TOP(at[2]);
            if (at[0] == xDupMember) NEXT();
            ip = at + 4;  // past the method call's own word, which its handler reads back
            goto L_xMethodCall0;
        }
        L_xLocalMember:
        L_xLocalMethod0: {
            // Words: load slot; (xLocalMethod0) dup; member, site; (xLocalMethod0) method call, 0.
            const uint16_t* at = ip - 1;
            emRef v;
            ip = at + 2;
            const emRef* s = lp + at[1];
            if (__builtin_expect(!emSlotMarked(s->tag), 1)) moveRef(&v, s);
            else LOCAL(at[1], v);
            if (at[0] == xLocalMember) {
                PUSH(v);
                ip = at + 4;
                MEMBER_OF_TOP(at[3]);
                NEXT();
            }
            if (sp + 1 >= stackEnd) {
                ip = sp >= stackEnd ? at + 2 : at + 3;
                SAVE_STATE();
                emRuntimeError(c, "stack overflow");
            }
            sp[0] = v;
            sp[1] = v;
            sp += 2;
            ip = at + 5;
            MEMBER_OF_TOP(at[4]);
            ip = at + 6;
            goto L_xMethodCall0;
        }
#undef MEMBER_OF_TOP
        L_opSetMember: {
            SAVE_STATE();
            setMember(c, sp[-2], sp[-1], sp[-3]);
            sp -= 2;
            checkBinding(c, f);
            NEXT();
        }
        L_xLoadOuter: {
            // Words: load outer, name site (the name's constant stays in `code`).
            emNameSite* site = code->nameSites + ip[0];
            if (emHashEntry* e = siteEntry(f, site); __builtin_expect(e && sp < stackEnd, 1)) {
                moveRef(sp++, &e->value);
                ip += 1;
                NEXT();
            }
            ip += 1;
            const emRef sym = emObjRef(site->name);
            emRef v;
            if (!loadSymbolSlow(f, sym, site, &v)) {
                SAVE_STATE();
                undefinedSymbol(c, sym);
            }
            PUSH(v);
            NEXT();
        }
    // Words: load outer, name site; op. Numbers on both sides are worked out in place; else
    // the words run one by one (the op fails from its own word).
#define OUTER_ARITH(OP)                                                     \
    {                                                                       \
        xEntry = siteEntry(f, code->nameSites + ip[0]);                     \
        if (__builtin_expect(xEntry && xEntry->value.tag != EM_OBJ_TAG && sp[-1].tag != EM_OBJ_TAG, 1)) { \
            emStoreNum(sp - 1, sp[-1].u.num OP xEntry->value.u.num);        \
            ip += 2;                                                        \
            NEXT();                                                         \
        }                                                                   \
        goto L_xLoadOuter;                                                  \
    }
        L_xOuterAdd: OUTER_ARITH(+)
        L_xOuterSub: OUTER_ARITH(-)
        L_xOuterMul: OUTER_ARITH(*)
        L_xOuterDiv: OUTER_ARITH(/)
#undef OUTER_ARITH
        L_opLoadOuter: {
            // Only where the code has more names than sites can number: looked up in full.
            const emRef sym = consts[*ip++];
            emRef v;
            if (!lookupSymbol(f, sym, &v)) {
                SAVE_STATE();
                undefinedSymbol(c, sym);
            }
            PUSH(v);
            NEXT();
        }
        L_opLoadLocal: {
            // A slot holding a value (every value's tag lies above the marks) is copied.
            xLoc = lp + ip[0];
            if (__builtin_expect(xLoc->tag > EM_SLOT_BOUND && sp < stackEnd, 1)) {
                moveRef(sp, xLoc);
                ++sp;
                NEXT_AT(1);
            }
            __asm__("" : "+r"(xLoc));  // (see L_arithTop)
            if (xLoc->tag == EM_SLOT_BOUND && sp < stackEnd) {
                moveRef(sp++, &boundEntry(xLoc)->value);
                NEXT_AT(1);
            }
            const int k = *ip++;
            emRef v;
            LOCAL(k, v);
            PUSH(v);
            NEXT();
        }
        L_opDeclLocal: {
            const int k = *ip++;
            DECL_LOCAL(k, sp[-1]);
            NEXT();
        }
        L_xSetParents:
        L_xDeclParents:
            emNoteMemberChange();
            if (ip[-1] == xDeclParents) goto L_opDeclLocal;
            goto L_opSetVar;
        L_opSetVar: {
            const int k = *ip++;
            SET_VAR(k, sp[-1]);
            NEXT();
        }
        L_opNewVector: {
            SAVE_STATE();
            PUSH(emNewVector(c));
            NEXT();
        }
        L_opNewVectorN: {
            const int n = *ip++;
            SAVE_STATE();
            PUSH(emNewVectorWithCapacity(c, n));
            NEXT();
        }
        L_opVectorAppend: {
            SAVE_STATE();
            emVec_append(sp[-2], sp[-1]);
            --sp;
            NEXT();
        }
        L_opNewHash: {
            SAVE_STATE();
            const emRef h = emNewHash(c);
            RELOAD_IP();
            PUSH(h);
            NEXT();
        }
        L_opHashAppend: {
            SAVE_STATE();
            emHash_set(sp[-3], sp[-2], sp[-1]);
            RELOAD_IP();
            sp -= 2;
            NEXT();
        }
        L_opMark:
            if (c->nMarks >= EM_MAX_MARKS) SAVE_STATE(), emRuntimeError(c, "mark stack overflow");
            c->marks[c->nMarks++] = static_cast<int>(sp - stack);
            NEXT();
        L_opUnmark:
            if (c->nMarks > 0) c->nMarks--;
            NEXT();
        L_opBreak:
            if (c->nMarks > 0) sp = stack + c->marks[c->nMarks - 1];
            NEXT();
        L_opBreakUnmark:
            if (c->nMarks > 0) sp = stack + c->marks[--c->nMarks];
            NEXT();
        L_opDup2: {
            if (sp >= stackEnd) SAVE_STATE(), emRuntimeError(c, "stack overflow");
            moveRef(sp, sp - 2);
            ++sp;
            if (sp >= stackEnd) SAVE_STATE(), emRuntimeError(c, "stack overflow");
            moveRef(sp, sp - 2);
            ++sp;
            NEXT();
        }
        L_opPushEnd: PUSH(emEndMarker()); NEXT();
        L_opJumpIfTrue:
        L_opJumpIfFalse: {
            SAVE_STATE();
            const bool t = boolify(c, sp[-1]);
            ip = (t == (ip[-1] == opJumpIfTrue)) ? cp + *ip : ip + 1;
            NEXT();
        }
        L_opRotate3: {
            emRef t;
            moveRef(&t, sp - 1);
            moveRef(sp - 1, sp - 2);
            moveRef(sp - 2, sp - 3);
            moveRef(sp - 3, &t);
            NEXT();
        }
        L_opUnpack: {
            const int n = *ip++;
            SAVE_STATE();
            const emRef v = *--sp;
            if (!emIsVector(v) || emVec_size(v) < n)
                emRuntimeError(c, "short or invalid multi-assignment vector");
            for (int i = n - 1; i >= 0; --i) PUSH(emVecObj(v)->store->elems[i]);
            NEXT();
        }
        L_opSliceIndex: {
            SAVE_STATE();
            const emRef src = sp[-3];
            if (!emIsVector(src)) emRuntimeError(c, "cannot slice non-vector");
            const int i = vectorIndex(c, sp[-1], emVec_size(src), "vector");
            emVec_append(sp[-2], emVecObj(src)->store->elems[i]);
            --sp;
            NEXT();
        }
        L_opSliceRange: {
            SAVE_STATE();
            const emRef src = sp[-4];
            if (!emIsVector(src)) emRuntimeError(c, "cannot slice non-vector");
            const int e = sliceBound(c, src, sp[-1], true);
            const int s = sliceBound(c, src, sp[-2], false);
            for (int i = s; i <= e; ++i) emVec_append(sp[-3], emVecObj(src)->store->elems[i]);
            sp -= 2;
            NEXT();
        }
        L_opBitAnd: BITOP(&)
        L_opBitOr: BITOP(|)
        L_opBitXor: BITOP(^)
        L_opBitNot: {
            SAVE_STATE();
            sp[-1] = emNum(~emToInt32Wrap(numberOf(c, sp[-1])));
            NEXT();
        }

    // Push number k; op. Other values than numbers go to L_arithK.
#define ARITH_K(OP, K)                                                      \
    {                                                                       \
        if (__builtin_expect(sp[-1].tag != EM_OBJ_TAG, 1)) {                \
            emStoreNum(sp - 1, sp[-1].u.num OP (K));                        \
            NEXT_AT(2);                                                     \
        }                                                                   \
        goto L_arithK;                                                      \
    }
    // Load slot; push number k (or 1); op: the slot's value never touches the stack. A slot
    // holding a number as the number constructors write it is read in place; everything
    // else (room on the stack too) is left to L_xLocalArith, which runs the words' steps.
#define LOCAL_ARITH(OP, K, LEN)                                             \
    {                                                                       \
        xLoc = SLOT_AT_BYTES(ip[0]);                                        \
        if (__builtin_expect(xLoc->tag == EM_NUM_TAG && sp < stackEndOfTwo, 1)) { \
            emStoreNum(sp, xLoc->u.num OP (K));                             \
            ++sp;                                                           \
            NEXT_AT((LEN) - 1);                                             \
        }                                                                   \
        goto L_xLocalArith;                                                 \
    }
#define ARITH_1(OP)                                                         \
    {                                                                       \
        if (__builtin_expect(sp[-1].tag != EM_OBJ_TAG, 1)) emStoreNum(sp - 1, sp[-1].u.num OP 1.0); \
        else SAVE_STATE(), emStoreNum(sp - 1, numberOf(c, sp[-1]) OP 1.0);  \
        ip += 1;                                                            \
        NEXT();                                                             \
    }
#define COMPARE_J(OP)                                                       \
    {                                                                       \
        if (__builtin_expect(sp[-1].tag != EM_OBJ_TAG && sp[-2].tag != EM_OBJ_TAG, 1)) { \
            sp -= 2;                                                        \
            ip = cp + ((sp[0].u.num OP sp[1].u.num) ? ip[0] : ip[1]);       \
            NEXT();                                                         \
        }                                                                   \
        goto L_compareJ;                                                    \
    }
#define COMPARE_KJ(OP)                                                      \
    {                                                                       \
        const emRef b = consts[ip[0]], a = sp[-1];                          \
        double x, y;                                                        \
        if (emIsNum(a) && emIsNum(b)) x = a.u.num, y = b.u.num;             \
        else SAVE_STATE(), x = numberOf(c, a), y = numberOf(c, b);          \
        sp -= 1;                                                            \
        ip = cp + ((x OP y) ? ip[1] : ip[3]);                               \
        NEXT();                                                             \
    }
        L_xAddK: ARITH_K(+, consts[ip[0]].u.num)
        L_xSubK: ARITH_K(-, consts[ip[0]].u.num)
        L_xMulK: ARITH_K(*, consts[ip[0]].u.num)
        L_xDivK: ARITH_K(/, consts[ip[0]].u.num)
        L_xAddF: ARITH_K(+, floatAt(ip))
        L_xSubF: ARITH_K(-, floatAt(ip))
        L_xMulF: ARITH_K(*, floatAt(ip))
        L_xDivF: ARITH_K(/, floatAt(ip))
        L_arithK: {
            // Words (of `code`): push k, op.
            __asm__("" : "+r"(sp), "+r"(ip));  // (see L_arithTop)
            const uint16_t* w = code->code + (ip - 1 - cp);
            ip += 2;
            SAVE_STATE();
            emStoreNum(sp - 1, arithOf(w[2], numberOf(c, sp[-1]), consts[w[1]].u.num));
            NEXT();
        }
        L_xAdd1: ARITH_1(+)
        L_xSub1: ARITH_1(-)
        L_xLocalAddK: LOCAL_ARITH(+, consts[ip[2]].u.num, 5)
        L_xLocalSubK: LOCAL_ARITH(-, consts[ip[2]].u.num, 5)
        L_xLocalMulK: LOCAL_ARITH(*, consts[ip[2]].u.num, 5)
        L_xLocalDivK: LOCAL_ARITH(/, consts[ip[2]].u.num, 5)
        L_xLocalAddF: LOCAL_ARITH(+, floatAt(ip + 1), 5)
        L_xLocalSubF: LOCAL_ARITH(-, floatAt(ip + 1), 5)
        L_xLocalMulF: LOCAL_ARITH(*, floatAt(ip + 1), 5)
        L_xLocalDivF: LOCAL_ARITH(/, floatAt(ip + 1), 5)
        L_xLocalAdd1: LOCAL_ARITH(+, 1.0, 4)
        L_xLocalSub1: LOCAL_ARITH(-, 1.0, 4)
        L_xLocalArith: {
            // Words (of `code`): load slot, push k or push 1, op.
            __asm__("" : "+r"(sp), "+r"(ip));  // (see L_arithTop)
            const uint16_t* at = ip - 1;
            const uint16_t* w = code->code + (at - cp);
            const bool one = w[2] == opPushOne;
            if (sp + 1 >= stackEnd) {
                ip = sp >= stackEnd ? at + 2 : at + 4;
                SAVE_STATE();
                emRuntimeError(c, "stack overflow");
            }
            emRef v;
            ip = at + 2;
            LOCAL(w[1], v);
            const double b = one ? 1.0 : consts[w[3]].u.num;
            ip = at + (one ? 4 : 5);
            double a;
            if (__builtin_expect(v.tag != EM_OBJ_TAG, 1)) a = v.u.num;
            else SAVE_STATE(), a = numberOf(c, v);
            emStoreNum(sp, arithOf(w[one ? 3 : 4], a, b));
            ++sp;
            NEXT();
        }
        L_xLessJ: COMPARE_J(<)
        L_xLessEqJ: COMPARE_J(<=)
        L_xGreaterJ: COMPARE_J(>)
        L_xGreaterEqJ: COMPARE_J(>=)
        L_compareJ: {
            __asm__("" : "+r"(sp), "+r"(ip));  // (see L_arithTop)
            SAVE_STATE();
            const double x = numberOf(c, sp[-2]);
            const double y = numberOf(c, sp[-1]);
            sp -= 2;
            // The compare's opcode, from `code`.
            const bool t = compareOf(code->code[ip - 1 - cp], x, y);
            ip = cp + (t ? ip[0] : ip[1]);
            NEXT();
        }
        L_xEqJ:
        L_xNotEqJ: {
            const emRef b = sp[-1], a = sp[-2];
            const bool eq = (emIsNum(a) && emIsNum(b)) ? a.u.num == b.u.num : emEqual(a, b) != 0;
            sp -= 2;
            ip = cp + ((eq == (ip[-1] == xEqJ)) ? ip[0] : ip[1]);
            NEXT();
        }
        L_xLessKJ: COMPARE_KJ(<)
        L_xLessEqKJ: COMPARE_KJ(<=)
        L_xGreaterKJ: COMPARE_KJ(>)
        L_xGreaterEqKJ: COMPARE_KJ(>=)
        L_xJifpJ: {
            const emRef v = *--sp;
            bool t;
            if (emIsNum(v)) t = v.u.num != 0.0;
            else SAVE_STATE(), t = slowBoolify(c, v);
            ip = cp + (t ? ip[2] : ip[0]);
            NEXT();
        }
        L_xSetVarPop: {
            const int k = ip[0];
            ip += 2;
            xSlot = lp + k;
            if (__builtin_expect(!emSlotMarked(xSlot->tag), 1)) {
                moveRef(xSlot, sp - 1);
                --sp;
                NEXT();
            }
            if (xSlot->tag == EM_SLOT_BOUND) {
                moveRef(&boundEntry(xSlot)->value, sp - 1);
                --sp;
                NEXT();
            }
            SET_VAR(k, sp[-1]);
            --sp;
            NEXT();
        }
        L_xDeclPop: {
            const int k = ip[0];
            ip += 2;
            DECL_LOCAL(k, sp[-1]);
            --sp;
            NEXT();
        }
    // The slot increment of xIncLocal and the loops built on it: load slot, push 1, add, set
    // slot, with ip placed as each of those words would leave it, for errors. It leaves `at` and
    // `d`, the value before the increment, to the instruction.
#define INC_SLOT_BY_ONE()                                                   \
    xAt = ip - 1;                                                           \
    /* A slot holding a number as the number constructors write it, or bound to an */ \
    /* entry holding one, is raised in place (no hint on the bound test: top-level */ \
    /* loops take it every time); anything else takes the general path. */ \
    xLoc = lp + xAt[1];                                                     \
    if (xLoc->tag == EM_SLOT_BOUND) xLoc = &boundEntry(xLoc)->value;        \
    if (__builtin_expect(xLoc->tag == EM_NUM_TAG, 1)) {                     \
        xNum = xLoc->u.num;                                                 \
        emStoreNum(xLoc, xNum + 1.0);                                       \
        ip = xAt + 6;                                                       \
    } else if (xLoc->tag == EM_SLOT_ABSENT && (xEntry = absentEntry(f, code, xAt[1])) && \
               xEntry->value.tag == EM_NUM_TAG) {                           \
        /* A global's number, raised in its entry: the load and the set would each */ \
        /* find the same entry, as nothing between them may allocate or run code. */ \
        xNum = xEntry->value.u.num;                                         \
        storeNumBits(&xEntry->value, xNum + 1.0);                           \
        ip = xAt + 6;                                                       \
    } else {                                                                \
        ip = xAt + 2;                                                       \
        LOCAL(xAt[1], xVal);                                                \
        if (emIsNum(xVal)) xNum = xVal.u.num;                               \
        else ip = xAt + 4, SAVE_STATE(), xNum = numberOf(c, xVal);          \
        ip = xAt + 6;                                                       \
        SET_NUM(xAt[1], xNum + 1.0);                                        \
    }
        L_xIncLocal: {
            // Words: load slot, push 1, add, set slot, pop.
            INC_SLOT_BY_ONE();
            ip = xAt + 7;
            NEXT();
        }
        L_xIncLocalKeep: {
            // Words: load slot, push 1, add, set slot. The two pushes' room is checked first,
            // from the push that would fail, before the slot changes.
            if (__builtin_expect(sp + 1 >= stackEnd, 0)) {
                ip = sp >= stackEnd ? ip + 1 : ip + 2;
                SAVE_STATE();
                emRuntimeError(c, "stack overflow");
            }
            INC_SLOT_BY_ONE();
            storeNumBits(sp, xNum + 1.0);
            ++sp;
            NEXT();
        }
    // xNum = the two top values' sum, difference, product or quotient (the stack unchanged).
#define NUM_OF_TOP2(OP)                                                     \
    do {                                                                    \
        if (__builtin_expect(sp[-1].tag != EM_OBJ_TAG && sp[-2].tag != EM_OBJ_TAG, 1)) \
            xNum = sp[-2].u.num OP sp[-1].u.num;                            \
        else {                                                              \
            SAVE_STATE();                                                   \
            xNum = numberOf(c, sp[-2]);                                     \
            xNum = xNum OP numberOf(c, sp[-1]);                             \
        }                                                                   \
    } while (0)
    // Words: op, set slot, pop (or, keeping the value, set slot, pop, load the same slot).
    // The operation leaves its result as the op alone would; the set takes it from a
    // register, so the slot's next reader does not wait on the stack's copy.
#define ARITH_SET(OP, KEEP)                                                 \
    {                                                                       \
        xAt = ip - 1;                                                       \
        NUM_OF_TOP2(OP);                                                    \
        if (KEEP) storeNumBits(sp - 2, xNum); /* the value stays for the load */ \
        --sp;                                                               \
        ip = xAt + 4;                                                       \
        SET_NUM(xAt[2], xNum);                                              \
        if (KEEP) ip = xAt + 6;                                             \
        else --sp;                                                          \
        NEXT();                                                             \
    }
        L_xAddSetPop: ARITH_SET(+, false)
        L_xSubSetPop: ARITH_SET(-, false)
        L_xMulSetPop: ARITH_SET(*, false)
        L_xDivSetPop: ARITH_SET(/, false)
        L_xAddSetKeep: ARITH_SET(+, true)
        L_xSubSetKeep: ARITH_SET(-, true)
        L_xMulSetKeep: ARITH_SET(*, true)
        L_xDivSetKeep: ARITH_SET(/, true)
#undef ARITH_SET
#define CAT_SET(THEN)                                                       \
    {                                                                       \
        SAVE_STATE();                                                       \
        sp[-2] = concat(c, sp[-2], sp[-1]);                                 \
        --sp;                                                               \
        ++ip;                                                               \
        goto THEN;                                                          \
    }
        L_xCatSetPop: CAT_SET(L_xSetVarPop)
        L_xCatSetKeep: CAT_SET(L_xSetVarKeep)
#undef CAT_SET
        L_xSetVarKeep: {
            // Words: set slot, pop, load the same slot: the load would read back the value
            // just set, so it stays on the stack.
            const int k = ip[0];
            ip += 2;
            SET_VAR(k, sp[-1]);
            ip += 2;
            NEXT();
        }
    // Words: push number k (or 1), op, set slot, pop. Errors of the op are raised from its
    // position; the set and pop run as the fused pair.
#define ARITH_K_SET(OP, K, OPLEN)                                           \
    {                                                                       \
        xAt = ip - 1;                                                       \
        if (__builtin_expect(sp[-1].tag != EM_OBJ_TAG, 1)) xNum = sp[-1].u.num OP (K); \
        else ip = xAt + (OPLEN), SAVE_STATE(), xNum = numberOf(c, sp[-1]) OP (K); \
        ip = xAt + (OPLEN) + 3;                                             \
        SET_NUM(xAt[(OPLEN) + 1], xNum);                                    \
        --sp;                                                               \
        NEXT();                                                             \
    }
        L_xAddKSetPop: ARITH_K_SET(+, consts[xAt[1]].u.num, 3)
        L_xSubKSetPop: ARITH_K_SET(-, consts[xAt[1]].u.num, 3)
        L_xMulKSetPop: ARITH_K_SET(*, consts[xAt[1]].u.num, 3)
        L_xDivKSetPop: ARITH_K_SET(/, consts[xAt[1]].u.num, 3)
        L_xAdd1SetPop: ARITH_K_SET(+, 1.0, 2)
        L_xSub1SetPop: ARITH_K_SET(-, 1.0, 2)
#undef ARITH_K_SET
    // Words: op, push number k (kind 0-3: + - * /) or 1 (kind 4-5: + -), op, set slot, pop;
    // the kind is in the second word. The first op's result is a number, so the second
    // cannot fail; both results stay in registers on the way to the slot.
#define ARITH2_SET(OP)                                                      \
    {                                                                       \
        xAt = ip - 1;                                                       \
        NUM_OF_TOP2(OP);                                                    \
        {                                                                   \
            const double b_ = xAt[1] < 4 ? consts[xAt[2]].u.num : 1.0;      \
            switch (xAt[1] & 3) {                                           \
            case 0: xNum += b_; break;                                      \
            case 1: xNum -= b_; break;                                      \
            case 2: xNum *= b_; break;                                      \
            default: xNum /= b_; break;                                     \
            }                                                               \
        }                                                                   \
        --sp;                                                               \
        xAt += xAt[1] < 4 ? 4 : 3; /* now the set's word */                 \
        ip = xAt + 3;                                                       \
        SET_NUM(xAt[1], xNum);                                              \
        --sp;                                                               \
        NEXT();                                                             \
    }
        L_xAddKSet: ARITH2_SET(+)
        L_xSubKSet: ARITH2_SET(-)
        L_xMulKSet: ARITH2_SET(*)
        L_xDivKSet: ARITH2_SET(/)
#undef ARITH2_SET
#undef NUM_OF_TOP2
    // Words: load slot, push 1, add, set slot, pop, loop jump (as xIncLocal, then
    // opLoopJump, with the same positions for errors).
#define INC_LOOP_BACK()                                                     \
    INC_SLOT_BY_ONE();                                                      \
    ip = xAt + 8;                                                            \
    c->nTemps = 0;                                                          \
    if (__builtin_expect(emGCPendingFlag.load(std::memory_order_relaxed) != 0, 0)) { \
        SAVE_STATE();                                                       \
        emYieldToCollector();                                               \
    }                                                                       \
    if (__builtin_expect(--emStepsLeft < 0, 0)) SAVE_STATE(), stepsRanOut(c); \
    /* checkBinding without its hint: a top-level loop's frame is shared. */ \
    if (f->shared && __builtin_expect(storeOf(f->locals) != f->boundStore, 0)) unbindSlots(c, f)
        L_xIncLoop: {
            INC_LOOP_BACK();
            ip = cp + xAt[8];
            NEXT();
        }
        L_xIncLoopCmp: {
            INC_LOOP_BACK();
            // The test reads back the slot just set: that is the new value, a number, so
            // the comparison is the plain one and cannot fail.
            // Words 2, 3, 5 and 6 hold the test's constant, where a true and a false test go,
            // and the order test.
            const double y = consts[xAt[2]].u.num, x = xNum + 1.0;
            if (__builtin_expect(xAt[6] == 0, 1)) {
                ip = cp + (x < y ? xAt[3] : xAt[5]);
                NEXT();
            }
            bool t;
            {
                switch (xAt[6]) {
                case 1: t = x <= y; break;
                case 2: t = x > y; break;
                default: t = x >= y; break;
                }
            }
            ip = cp + (t ? xAt[3] : xAt[5]);
            NEXT();
        }
#define INC_LOOP_CMP_F(OP)                                                  \
    {                                                                       \
        INC_LOOP_BACK();                                                    \
        ip = CODE_AT_BYTES((xNum + 1.0 OP floatAt(xAt + 2)) ? xAt[5] : xAt[6]); \
        NEXT();                                                             \
    }
        L_xIncLoopLessF: INC_LOOP_CMP_F(<)
        L_xIncLoopLessEqF: INC_LOOP_CMP_F(<=)
        L_xIncLoopGreaterF: INC_LOOP_CMP_F(>)
        L_xIncLoopGreaterEqF: INC_LOOP_CMP_F(>=)
#undef INC_LOOP_CMP_F
#undef INC_LOOP_BACK
#undef INC_SLOT_BY_ONE
    // Load slot; load slot or push constant. Both pushes are checked for room at once; when
    // there is none, the words run one by one to fail where they would. A slot holding a
    // value (see L_opLoadLocal) or bound to an entry is copied in place; any other goes
    // through LOCAL, with ip and the stack as its word would leave them.
#define PUSH_SLOT_OF(K, AFTER)                                              \
    xLoc = lp + (K);                                                        \
    if (__builtin_expect(xLoc->tag > EM_SLOT_BOUND, 1)) {                   \
        moveRef(sp, xLoc);                                                  \
    } else if (xLoc->tag == EM_SLOT_BOUND) {                                \
        moveRef(sp, &boundEntry(xLoc)->value);                              \
    } else {                                                                \
        ip = (AFTER);                                                       \
        LOCAL((K), xVal);                                                   \
        moveRef(sp, &xVal);                                                 \
    }                                                                       \
    ++sp
        L_xLoadLocal2: {
            xAt = ip - 1;
            if (__builtin_expect(sp + 1 >= stackEnd, 0)) goto L_opLoadLocal;
            PUSH_SLOT_OF(xAt[1], xAt + 2);
            PUSH_SLOT_OF(xAt[3], xAt + 4);
            ip = xAt + 4;
            NEXT();
        }
        L_xLoadLocalK: {
            xAt = ip - 1;
            if (__builtin_expect(sp + 1 >= stackEnd, 0)) goto L_opLoadLocal;
            PUSH_SLOT_OF(xAt[1], xAt + 2);
            *sp++ = consts[xAt[3]];
            ip = xAt + 4;
            NEXT();
        }
#undef PUSH_SLOT_OF
    // Load slot; push a number k or load a slot; order test; jump-if-false-pop. Slots
    // holding numbers as the number constructors write them are read in place; anything
    // else goes to L_xLocalCmpKJ, which runs the words' steps.
#define LOCAL_CMP_KJ(OP)                                                    \
    {                                                                       \
        xLoc = SLOT_AT_BYTES(ip[0]);                                        \
        if (__builtin_expect(xLoc->tag == EM_NUM_TAG, 1)) {                 \
            ip = CODE_AT_BYTES((xLoc->u.num OP floatAt(ip + 1)) ? ip[3] : ip[5]); \
            NEXT();                                                         \
        }                                                                   \
        goto L_xLocalCmpKJ;                                                 \
    }
#define LOCAL2_CMP_J(OP)                                                    \
    {                                                                       \
        xLoc = SLOT_AT_BYTES(ip[0]);                                        \
        xSlot = SLOT_AT_BYTES(ip[2]);                                       \
        if (__builtin_expect(xLoc->tag == EM_NUM_TAG && xSlot->tag == EM_NUM_TAG, 1)) { \
            ip = CODE_AT_BYTES((xLoc->u.num OP xSlot->u.num) ? ip[3] : ip[5]); \
            NEXT();                                                         \
        }                                                                   \
        goto L_xLocalCmpKJ;                                                 \
    }
        L_xLocalLessFJ: LOCAL_CMP_KJ(<)
        L_xLocalLessEqFJ: LOCAL_CMP_KJ(<=)
        L_xLocalGreaterFJ: LOCAL_CMP_KJ(>)
        L_xLocalGreaterEqFJ: LOCAL_CMP_KJ(>=)
        L_xLocal2LessJ: LOCAL2_CMP_J(<)
        L_xLocal2LessEqJ: LOCAL2_CMP_J(<=)
        L_xLocal2GreaterJ: LOCAL2_CMP_J(>)
        L_xLocal2GreaterEqJ: LOCAL2_CMP_J(>=)
#undef LOCAL_CMP_KJ
#undef LOCAL2_CMP_J
        L_xLocalCmpKJ: {
            // Words (of `code`): load slot, push constant or load slot, order test,
            // jump-if-false-pop; the working copy holds the true target in the test's word.
            __asm__("" : "+r"(sp), "+r"(ip));  // (see L_arithTop)
            const uint16_t* at = ip - 1;
            const uint16_t* w = code->code + (at - cp);
            emRef a, b;
            ip = at + 2;
            LOCAL(w[1], a);
            if (w[2] == opPushConst) {
                b = consts[w[3]];
            } else {
                ip = at + 4;
                LOCAL(w[3], b);
            }
            double x, y;
            if (emIsNum(a) && emIsNum(b)) {
                x = a.u.num, y = b.u.num;
            } else {
                ip = at + 5;  // positioned as after the test, for errors
                SAVE_STATE();
                x = numberOf(c, a);
                y = numberOf(c, b);
            }
            ip = CODE_AT_BYTES(compareOf(w[4], x, y) ? at[4] : at[6]);
            NEXT();
        }
    // A slot's number into OUT, or the word-by-word path: a slot holding a number as the
    // number constructors write it, or bound to an entry holding one, is read in place
    // (a number of any other tag takes the word-by-word path, as does every other value).
#define SLOT_NUM(K, OUT)                                                    \
    xLoc = lp + (K);                                                        \
    if (xLoc->tag != EM_NUM_TAG) {                                          \
        if (xLoc->tag != EM_SLOT_BOUND) goto L_xSlotExprPlain;              \
        xLoc = &boundEntry(xLoc)->value;                                    \
        if (xLoc->tag != EM_NUM_TAG) goto L_xSlotExprPlain;                 \
    }                                                                       \
    (OUT) = xLoc->u.num
    // Words: load slot a, load slot b, push k or 1 (K1 words), op2, op1, then TAIL words of
    // push k2 or 1 and op3, set slot, pop. With both slots numbers no operation can fail, so
    // the result goes straight from registers to the slot; the stack is never touched.
#define SLOT_EXPR(K1, TAIL)                                                 \
    {                                                                       \
        xAt = ip - 1; /* (the word-by-word path checks the stack's room) */ \
        double a_, b_;                                                      \
        SLOT_NUM(xAt[1], a_);                                               \
        SLOT_NUM(xAt[3], b_);                                               \
        {                                                                   \
            const double k_ = (K1) == 1 ? 1.0 : consts[xAt[5]].u.num;       \
            /* op2 and op1 are next to each other: "a + b * k" is told by one */ \
            /* compare and runs without a switch. */                        \
            uint32_t pair_;                                                 \
            std::memcpy(&pair_, xAt + 4 + (K1), 4);                         \
            if (__builtin_expect(pair_ == kMulAddPair, 1)) {                \
                xNum = a_ + b_ * k_;                                        \
            } else {                                                        \
                xNum = (K1) == 1 ? b_ + kStepOfOne[xAt[5]] : arithOf(xAt[6], b_, k_); \
                xNum = arithOf(xAt[5 + (K1)], a_, xNum);                    \
            }                                                               \
        }                                                                   \
        const uint16_t* q_ = xAt + 6 + (K1);                                \
        if ((TAIL) == 1) {                                                  \
            xNum += kStepOfOne[q_[1]];                                      \
            q_ += 2;                                                        \
        } else if ((TAIL) == 2) {                                           \
            xNum = arithOf(q_[2], xNum, consts[q_[1]].u.num);               \
            q_ += 3;                                                        \
        }                                                                   \
        ip = q_ + 3;                                                        \
        xLoc = lp + q_[1];                                                  \
        /* a bound slot first: top-level statements write one every time */ \
        if (xLoc->tag == EM_SLOT_BOUND) emStoreNum(&boundEntry(xLoc)->value, xNum); \
        else SET_NUM(q_[1], xNum);                                          \
        NEXT();                                                             \
    }
        L_xSlotExprK: SLOT_EXPR(2, 0)
        L_xSlotExpr1: SLOT_EXPR(1, 0)
        L_xSlotExprKK: SLOT_EXPR(2, 2)
        L_xSlotExprK1: SLOT_EXPR(2, 1)
        L_xSlotExpr1K: SLOT_EXPR(1, 2)
        L_xSlotExpr11: SLOT_EXPR(1, 1)
    // A number in a slot, in the entry the slot is bound to, or in the outer entry an absent
    // slot's site keeps, into LOC as where it lives; anything else takes the word-by-word path.
#define SLOT_NUM_AT(K, LOC)                                                 \
    (LOC) = lp + (K);                                                       \
    if ((LOC)->tag != EM_NUM_TAG) {                                         \
        if ((LOC)->tag == EM_SLOT_BOUND) (LOC) = &boundEntry(LOC)->value;    \
        else if ((LOC)->tag == EM_SLOT_ABSENT && (xEntry = absentEntry(f, code, (K)))) (LOC) = &xEntry->value; \
        else goto L_xSlotExprPlain;                                         \
        if ((LOC)->tag != EM_NUM_TAG) goto L_xSlotExprPlain;                \
    }
    // Words: load slot a, load slot b, load outer o (its site in the second word), op2, op1,
    // set slot x, pop, and with KEEP load slot x. With a, b and o numbers no operation can
    // fail, so the result goes from a register to x, and when x is a to the place a was read
    // from: an outer variable's entry is found once for the read and the write. The words'
    // three pushes must have room, as they would one by one.
#define SLOT_EXPR_O(KEEP)                                                   \
    {                                                                       \
        xAt = ip - 1;                                                       \
        if (__builtin_expect(sp + 2 >= stackEnd, 0)) goto L_xSlotExprPlain; \
        emRef* a_;                                                          \
        emRef* b_;                                                          \
        SLOT_NUM_AT(xAt[1], a_);                                            \
        SLOT_NUM_AT(xAt[3], b_);                                            \
        xEntry = siteEntry(f, code->nameSites + xAt[5]);                    \
        if (!xEntry || xEntry->value.tag != EM_NUM_TAG) goto L_xSlotExprPlain; \
        {                                                                   \
            uint32_t pair_;                                                 \
            std::memcpy(&pair_, xAt + 6, 4);                                \
            if (__builtin_expect(pair_ == kMulAddPair, 1))                  \
                xNum = a_->u.num + b_->u.num * xEntry->value.u.num;         \
            else                                                            \
                xNum = arithOf(xAt[7], a_->u.num, arithOf(xAt[6], b_->u.num, xEntry->value.u.num)); \
        }                                                                   \
        ip = xAt + 11;                                                      \
        if (xAt[9] == xAt[1]) storeNumBits(a_, xNum);                       \
        else SET_NUM(xAt[9], xNum);                                         \
        if (KEEP) {                                                         \
            storeNumBits(sp, xNum);                                         \
            ++sp;                                                           \
            ip = xAt + 13;                                                  \
        }                                                                   \
        NEXT();                                                             \
    }
        L_xSlotExprO: SLOT_EXPR_O(false)
        L_xSlotExprOKeep: SLOT_EXPR_O(true)
#undef SLOT_EXPR_O
#undef SLOT_NUM_AT
        L_xSlotExprPlain:
            ip = xAt + 1;
            goto L_opLoadLocal;
#undef SLOT_EXPR
#undef SLOT_NUM
#undef ARITH_K
#undef ARITH_1
#undef LOCAL_ARITH
#undef COMPARE_J
#undef COMPARE_KJ
L_bad:
        SAVE_STATE();
        emRuntimeError(c, "BUG: bad opcode");
#pragma GCC diagnostic pop
#undef NEXT
#undef NEXT_AT
#undef SLOT_AT_BYTES
#undef CODE_AT_BYTES
#undef LOAD_FRAME
#undef SAVE_STATE
#undef RELOAD_IP
#undef PUSH
#undef LOCAL
#undef SET_VAR
#undef SET_NUM
#undef DECL_LOCAL
#undef ARITH
#undef COMPARE
#undef BITOP
}
