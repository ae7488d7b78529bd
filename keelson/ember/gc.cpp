// The garbage collector: object pools, the stop-the-world point, marking and sweeping.
//
// Allocation takes objects from per-type free lists under the interpreter lock; when the
// shared budget runs out, or a pool may not grow further before a sweep, the allocating
// thread asks for a collection at the stop-the-world point. That point is passed by one
// thread at a time: it waits, the lock released, until every other counted thread is
// parked (so no script runs anywhere), releases the queued stores, collects when asked,
// and wakes the parked threads. A thread that is not counted (the background collector,
// a host thread) may do the work as well; it simply waits for all counted threads.
//
// Marking uses an explicit stack, so the depth of an object graph (a long chain of
// vectors, say) costs heap memory, never host stack. Sweeping frees what unmarked
// objects own (string bytes, stores, code blocks, native data through its destructor,
// ghosts through their type's destroy hook) and puts the objects back on offer.

#include <algorithm>
#include <cstdlib>
#include <utility>

#ifdef __linux__
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "keelson/ember/containers.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/error.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/ember/vm.hpp"
#include "keelson/ember/collector_hook.hpp"

std::atomic<int> emGCPendingFlag{0};
constinit thread_local int emInterpDepth __attribute__((tls_model("initial-exec"))) = 0;
std::atomic<int32_t> emOwnerCounted{0};
constinit thread_local int8_t emCountKind __attribute__((tls_model("initial-exec"))) = 0;

namespace {


uint64_t g_collections = 0;
bool g_collecting = false;

constexpr int32_t kMinBlock = 32;
constexpr int32_t kBackgroundMargin = 23000;

size_t objectSizeOf(int type) {
    switch (type) {
    case emT_STR: return sizeof(emStringObj);
    case emT_VEC: return sizeof(emVectorObj);
    case emT_HASH: return sizeof(emHashObj);
    case emT_CODE: return sizeof(emCodeObj);
    case emT_FUNC: return sizeof(emFuncObj);
    case emT_CCODE: return sizeof(emNativeFuncObj);
    default: return sizeof(emGhostObj);
    }
}

inline emObj* objectAt(const emObjectPool* pool, const emPoolBlock* b, int i) {
    return reinterpret_cast<emObj*>(b->objects + size_t(i) * size_t(pool->objectSize));
}

// Adds a zero-filled block of at least `need` objects and offers them.
void poolNewBlock(emObjectPool* pool, int need) {
    need = std::max(need, kMinBlock);
    auto* block = static_cast<emPoolBlock*>(emAlloc(sizeof(emPoolBlock)));
    block->count = need;
    block->objects = static_cast<char*>(std::calloc(size_t(need), size_t(pool->objectSize)));
    if (!block->objects) emHostFailure("out of memory for script objects");
    block->next = pool->blocks;
    pool->blocks = block;
    pool->total += need;
    pool->growthLeft -= need;
    // Offered in address order: the free list is taken from its back.
    for (int i = need - 1; i >= 0; --i) pool->freeList.push_back(objectAt(pool, block, i));
}

// Releases what an unmarked object owns. Free objects pass here at every sweep too, so
// every release clears its pointer: nothing is ever released twice.
void freeElement(int type, emObj* o) {
    switch (type) {
    case emT_STR: {
        auto* s = static_cast<emStringObj*>(o);
        if (s->lenByte < 0 && s->s.heap.bytes) emStrReclaimBytes(s->s.heap.bytes, size_t(s->s.heap.len));
        s->lenByte = 0;
        s->symbol = 0;
        s->hashcode = 0;
        s->s.heap.bytes = nullptr;
        s->s.inl[0] = 0;
        break;
    }
    case emT_VEC: {
        auto* v = static_cast<emVectorObj*>(o);
        if (v->store) emFree(v->store);
        v->store = nullptr;
        v->watch = 0;
        break;
    }
    case emT_HASH: {
        auto* h = static_cast<emHashObj*>(o);
        if (h->store) emFree(h->store);
        h->store = nullptr;
        h->watch = 0;
        break;
    }
    case emT_CODE: {
        auto* k = static_cast<emCodeObj*>(o);
        if (k->body) emFree(k->body);
        k->body = nullptr;
        k->constants = nullptr;
        k->nConstants = 0;
        k->srcFile = emNil();
        k->code = k->reqNames = k->optNames = k->optDefaults = k->lineTable = nullptr;
        k->xcode = nullptr;
        k->nameSites = nullptr;
        k->nNameSites = 0;
        std::free(k->memberCache);
        k->memberCache = nullptr;
        k->nMemberSites = 0;
        break;
    }
    case emT_FUNC: {
        auto* f = static_cast<emFuncObj*>(o);
        f->code = f->next = emNil();
        emSetFuncNs(f, emNil());
        f->script = nullptr;
        break;
    }
    case emT_CCODE: {
        auto* n = static_cast<emNativeFuncObj*>(o);
        if (n->dataFn && n->fnOrData && n->destroy) n->destroy(n->fnOrData);
        n->fnOrData = nullptr;
        n->destroy = nullptr;
        n->dataFn = nullptr;
        break;
    }
    default: {
        auto* g = static_cast<emGhostObj*>(o);
        if (g->gtype && g->ptr && g->gtype->destroy) g->gtype->destroy(g->ptr);
        g->ptr = nullptr;
        g->gtype = nullptr;
        g->data = emNil();
        break;
    }
    }
}

// Sweeps one pool: every unmarked object is released and offered again.
void poolReap(emInterpState* g, emObjectPool* pool) {
    const int32_t total = pool->total;
    pool->freeList.clear();
    for (emPoolBlock* b = pool->blocks; b; b = b->next) {
        for (int i = 0; i < b->count; ++i) {
            emObj* o = objectAt(pool, b, i);
            if (!o->mark) {
                freeElement(pool->type, o);
                pool->freeList.push_back(o);
            }
            o->mark = 0;
        }
    }
    const int32_t available = int32_t(pool->freeList.size());
    g->budget += total / 2;
    // Until the next sweep the pool may grow by half its size while budget is left: a
    // small pool grows to its share of the budget instead of forcing collections of the
    // whole heap every few objects.
    pool->growthLeft = std::max(total, kMinBlock) / 2 + kMinBlock;
    // Little came back: grow now, so the next collection is not due at once.
    if (available < total / 2 && total - 2 * available > 0) poolNewBlock(pool, total - 2 * available);
}

// ---- Marking ----

inline void markValue(std::vector<emObj*>& stack, emRef v) {
    if (v.tag != EM_OBJ_TAG || v.u.bits <= 1) return;  // numbers, nil, the end marker
    emObj* o = v.u.obj;
    if (o->mark) return;
    o->mark = 1;
    if (o->type != emT_STR && o->type != emT_CCODE) stack.push_back(o);
}

void markChildren(std::vector<emObj*>& stack, emObj* o) {
    switch (o->type) {
    case emT_VEC: {
        const emVectorStore* st = static_cast<emVectorObj*>(o)->store;
        if (st)
            for (int i = 0; i < st->size; ++i) markValue(stack, st->elems[i]);
        break;
    }
    case emT_HASH: {
        emHashStore* st = static_cast<emHashObj*>(o)->store;
        if (!st) break;
        const emHashEntry* e = emHashEntries(st);
        for (int i = 0; i < st->next; ++i) {
            if (emIsNil(e[i].key)) continue;  // a deleted entry
            markValue(stack, e[i].key);
            markValue(stack, e[i].value);
        }
        break;
    }
    case emT_CODE: {
        const auto* k = static_cast<emCodeObj*>(o);
        markValue(stack, k->srcFile);
        for (int i = 0; i < k->nConstants; ++i) markValue(stack, k->constants[i]);
        break;
    }
    case emT_FUNC: {
        const auto* f = static_cast<emFuncObj*>(o);
        markValue(stack, f->code);
        markValue(stack, f->ns);
        markValue(stack, f->next);
        break;
    }
    case emT_GHOST: markValue(stack, static_cast<emGhostObj*>(o)->data); break;
    default: break;
    }
}

void markRoot(std::vector<emObj*>& stack, emRef v) {
    markValue(stack, v);
    while (!stack.empty()) {
        emObj* o = stack.back();
        stack.pop_back();
        markChildren(stack, o);
    }
}

void markContext(std::vector<emObj*>& stack, emContext* c) {
    for (int t = 0; t < emNUM_TYPES; ++t) c->nCache[t] = 0;  // cached objects are swept back
    for (int i = 0; i < c->nFrames; ++i) {
        markRoot(stack, c->frames[i].func);
        if (c->frames[i].shared) markRoot(stack, c->frames[i].locals);  // else unset
    }
    for (int i = 0; i < c->slotTop; ++i) markRoot(stack, c->slots[i]);  // marks are no objects
    for (int i = 0; i < c->opCount; ++i) markRoot(stack, c->stack[i]);
    markRoot(stack, c->dieArg);
    for (int i = 0; i < c->nTemps; ++i) markRoot(stack, emObjRef(c->temps[i]));
}

void collect(emInterpState* g) {
    if (g_collecting) return;
    g_collecting = true;
    g->budget = 0;
    std::vector<emObj*>& stack = g->markStack;
    for (emContext* c = g->allContexts; c; c = c->nextAll) markContext(stack, c);
    markRoot(stack, g->saves);
    markRoot(stack, g->saveHash);
    markRoot(stack, g->symbols);
    markRoot(stack, g->me);
    markRoot(stack, g->arg);
    markRoot(stack, g->parents);
    markRoot(stack, g->stringMethods);
    emStrTrimSpareBytes();
    for (int t = 0; t < emNUM_TYPES; ++t) poolReap(g, &g->pools[t]);
    emNoteMemberChange();  // freed objects and stores come back at the same addresses
    g->deadCapacity = std::max<size_t>(size_t(std::max(g->budget, 0)), EM_INITIAL_BUDGET);
    g->collectRequested = false;
    ++g_collections;
    g_collecting = false;
}

void releaseDeadStores(emInterpState* g) {
    // A released store's address may come back for a new one: no frame stays bound to it.
    // Only counted (now parked) threads bind frames.
    if (!g->deadStores.empty()) {
        for (emContext* c = g->allContexts; c; c = c->nextAll) emUnbindFrames(c);
        emNoteMemberChange();  // their addresses come back
    }
    for (void* p : g->deadStores) emFree(p);
    g->deadStores.clear();
    g->releaseRequested = false;
}

void fenceOwner();
int32_t countedThreads(emInterpState* g);

// Waits at a stop-the-world point that another thread is doing. A counted thread is
// parked (the worker waits for it); an uncounted one just waits for the point to end.
void waitOutPoint(emInterpState* g, std::unique_lock<std::mutex>& lk) {
    const uint64_t gen = g->generation;
    const bool counted = emInterpDepth > 0;
    if (counted) {
        g->parked++;
        g->wake.notify_all();
    }
    g->wake.wait(lk, [&] { return g->generation != gen; });
    if (counted) g->parked--;
}

// The stop-the-world point (caller holds the lock). Returns when the work is done, by
// this thread or by the one that was already doing it.
void bottleneck(emInterpState* g, std::unique_lock<std::mutex>& lk) {
    if (emGCPendingFlag.load(std::memory_order_relaxed)) {
        waitOutPoint(g, lk);
        return;
    }
    emGCPendingFlag.store(1, std::memory_order_seq_cst);
    fenceOwner();
    const int self = emInterpDepth > 0 ? 1 : 0;
    g->wake.wait(lk, [&] { return g->parked >= countedThreads(g) - self; });
    releaseDeadStores(g);
    if (g->collectRequested) collect(g);
    g->generation++;
    emGCPendingFlag.store(0, std::memory_order_relaxed);
    g->wake.notify_all();
}

// Counting in and out takes the lock only while a point is pending. The count is written
// before the flag is read, and the worker writes the flag before it reads the count, so a
// thread that finds no point pending is seen by any worker that starts one: the worker
// waits for it to park at its next safe point, as for a thread already running. A thread
// that finds one pending takes the lock: during the point's work it waits for the lock;
// before it, it parks right away. (Waiting for the point to end instead could starve it
// behind a busy collector.)
//
// One thread, the first to count itself in (in the simulator the main thread, which calls
// every listener, timer and callback), keeps its count in a flag of its own and writes it
// without a locked instruction: the store-then-load order both sides need is given on its
// side by the worker, which after writing the flag has the kernel run a full barrier on
// every thread of the process (membarrier) before it reads the flag. Points are rare and
// that costs microseconds; the owner counts itself in and out for every script call it
// makes. Where the kernel offers no such barrier every thread counts in the shared count.
std::atomic<bool> g_ownerTaken{false};
std::atomic<bool> g_asymmetric{false};  // the owner counts in its flag; workers must fence

bool registerProcessBarrier() {
#if defined(__linux__) && defined(SYS_membarrier)
    const long offered = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if (offered < 0 || !(offered & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
    return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
#else
    return false;
#endif
}

void chooseCounting() {
    bool expected = false;
    if (g_ownerTaken.compare_exchange_strong(expected, true) && registerProcessBarrier()) {
        // Published before this thread's first count in its flag; a worker that read it
        // unset wrote its flag before this store, and the flag's load below then sees it.
        g_asymmetric.store(true, std::memory_order_seq_cst);
        emCountKind = 1;
    } else {
        emCountKind = 2;
    }
}

// The worker's side of the owner's count, after writing emGCPendingFlag: from here on the
// owner either sees the flag or its flag's value is seen.
void fenceOwner() {
#if defined(__linux__) && defined(SYS_membarrier)
    if (!g_asymmetric.load(std::memory_order_seq_cst)) return;
    if (syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0) return;
    // A forked copy of the process is no longer registered: register it and fence again,
    // else take the slow barrier every kernel that has the call offers.
    if (syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0 &&
        syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0)
        return;
    syscall(SYS_membarrier, MEMBARRIER_CMD_GLOBAL, 0, 0);
#endif
}

int32_t countedThreads(emInterpState* g) {
    return g->running.load(std::memory_order_seq_cst) + emOwnerCounted.load(std::memory_order_seq_cst);
}

void enterCounted(emInterpState* g) {
    if (__builtin_expect(emCountKind == 0, 0)) chooseCounting();
    if (emCountKind == 1) {
        emOwnerCounted.store(1, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
        g->running.fetch_add(1, std::memory_order_seq_cst);
    }
    if (__builtin_expect(!emGCPendingFlag.load(std::memory_order_seq_cst), 1)) return;
    std::unique_lock<std::mutex> lk(g->lock);
    if (emGCPendingFlag.load(std::memory_order_relaxed)) waitOutPoint(g, lk);
}

// A worker waiting for this thread re-checks the count: it reads the count after writing
// the flag, so one that started before this thread read no flag sees the lower count, and
// one waiting now is woken under the lock.
void leaveCounted(emInterpState* g) {
    if (emCountKind == 1) {
        // Release: what the owner did to script objects is seen by the worker that reads 0.
        emOwnerCounted.store(0, std::memory_order_release);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
        g->running.fetch_sub(1, std::memory_order_seq_cst);
    }
    if (__builtin_expect(!emGCPendingFlag.load(std::memory_order_seq_cst), 1)) return;
    std::lock_guard<std::mutex> lk(g->lock);
    g->wake.notify_all();
}

}  // namespace

void emInitPools(emInterpState* g) {
    for (int t = 0; t < emNUM_TYPES; ++t) {
        emObjectPool* pool = &g->pools[t];
        pool->type = t;
        pool->objectSize = static_cast<int32_t>(objectSizeOf(t));
        pool->blocks = nullptr;
        pool->total = 0;
        pool->freeList.reserve(48);
        pool->growthLeft = kMinBlock;
    }
    g->budget = EM_INITIAL_BUDGET;
    g->deadStores.reserve(1024);
}

int poolTake(emObjectPool* pool, int n, emObj** out) {
    emInterpState* g = emGlobals();
    std::unique_lock<std::mutex> lk(g->lock);
    if (emGCPendingFlag.load(std::memory_order_relaxed)) waitOutPoint(g, lk);
    if (g->releaseRequested) bottleneck(g, lk);
    for (;;) {
        if (g->budget >= 0 && !pool->freeList.empty()) break;
        if (g->budget >= 0 && pool->growthLeft > 0) {
            poolNewBlock(pool, std::min(pool->total / 8, pool->growthLeft));
            break;
        }
        g->collectRequested = true;
        bottleneck(g, lk);
    }
    const int k = std::min<int>(n, int(pool->freeList.size()));
    for (int i = 0; i < k; ++i) {
        out[i] = pool->freeList.back();
        pool->freeList.pop_back();
    }
    g->budget -= k;
    return k;
}

void swapStore(void** slot, void* newStore) {
    if (!*slot) {  // a first store replaces nothing, so there is nothing to queue
        *slot = newStore;
        return;
    }
    emInterpState* g = emGlobals();
    std::lock_guard<std::mutex> guard(g->lock);
    void* old = *slot;
    *slot = newStore;
    if (!old) return;
    g->deadStores.push_back(old);
    // Never wait here (the caller may hold other locks): the next allocation releases them.
    if (g->deadStores.size() >= g->deadCapacity) g->releaseRequested = true;
}

void freeDeadStores() {
    emInterpState* g = emGlobals();
    if (!g) return;
    std::unique_lock<std::mutex> lk(g->lock);
    bottleneck(g, lk);
}

void emYieldToCollectorSlow() {
    if (emInterpDepth == 0) return;  // an uncounted thread holds up nobody
    emInterpState* g = emGlobals();
    std::unique_lock<std::mutex> lk(g->lock);
    if (emGCPendingFlag.load(std::memory_order_relaxed)) waitOutPoint(g, lk);
}

void emEnterInterpOutermost() {
    emInterpState* g = emGlobals();
    enterCounted(g ? g : emInitInterpreter());
}

void emLeaveInterpOutermost() { leaveCounted(emGlobals()); }

int emSuspendInterp() {
    const int depth = emInterpDepth;
    if (depth > 0) {
        emInterpDepth = 0;
        leaveCounted(emGlobals());
    }
    return depth;
}

void emResumeInterp(int depth) {
    if (depth <= 0) return;
    emInterpDepth = depth;  // counted before waiting, so a pending point sees it parked
    enterCounted(emGlobals());
}

void emGC() {
    emInterpState* g = emGlobals();
    if (!g) return;
    std::unique_lock<std::mutex> lk(g->lock);
    // A point already under way may be a release only: ask again after it.
    if (emGCPendingFlag.load(std::memory_order_relaxed)) waitOutPoint(g, lk);
    g->collectRequested = true;
    bottleneck(g, lk);
}

int emGCBackgroundStep() {
    emInterpState* g = emGlobals();
    if (!g) return 0;
    std::unique_lock<std::mutex> lk(g->lock);
    const bool full = g->budget < kBackgroundMargin;
    if (full) g->collectRequested = true;
    bottleneck(g, lk);
    return full ? 1 : 0;
}

int emGCAllocBudget() {
    emInterpState* g = emGlobals();
    if (!g) return EM_INITIAL_BUDGET;
    std::lock_guard<std::mutex> lk(g->lock);
    return g->budget;
}

uint64_t emGCCount() {
    emInterpState* g = emGlobals();
    if (!g) return 0;
    std::lock_guard<std::mutex> lk(g->lock);
    return g_collections;
}

int emGCPoolTotal(int type) {
    emInterpState* g = emGlobals();
    if (!g || type < 0 || type >= emNUM_TYPES) return 0;
    std::lock_guard<std::mutex> lk(g->lock);
    return g->pools[type].total;
}

// Host releases of collected ghosts wait in the queue of the host's collector hook (or the
// interpreter's own), which the host drains on its main thread.
void emDeferDelete(void (*fn)(void*), void* ptr) { ember::deferGhostDelete(fn, ptr); }

int emRunDeferredDeletes() {
    const size_t queued = ember::deferredGhostDeleteCount();
    ember::runDeferredGhostDeletes();
    return int(queued);
}
