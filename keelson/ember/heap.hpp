#pragma once
// The interpreter's process-wide record and its object pools.
//
// Objects of one type live in fixed-size slots of that type's pool blocks; blocks are
// never released and objects never move. Contexts take free objects in small batches
// (poolTake) and keep them in a per-context cache. When the allocation budget runs out a
// stop-the-world mark-and-sweep collection (gc.cpp) marks from the contexts' frames,
// stacks, temporaries and the saved values with an explicit mark stack, and sweeps every
// unmarked object back into its pool's free list, where the next allocations find it.
//
// Threads: several threads may run script code at once. Each counts itself in while it
// does (emEnterInterp / emLeaveInterp, nested calls count once); a collection waits at the
// stop-the-world point until every other counted thread is parked at a safe point
// (allocation, emYieldToCollector, entering). Threads blocked in host waits step out
// completely (emSuspendInterp). Host code that touches script objects outside a call while
// script threads run must count itself in as well (emInterpScope).

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "keelson/ember/value.hpp"

struct emContext;

struct emPoolBlock {
    int32_t count;
    char* objects;  // count * objectSize bytes, zero-filled
    emPoolBlock* next;
};

struct emObjectPool {
    int32_t type = 0;
    int32_t objectSize = 0;
    emPoolBlock* blocks = nullptr;  // newest first
    int32_t total = 0;              // objects in all blocks
    std::vector<emObj*> freeList;   // objects that may be handed out
    int32_t growthLeft = 0;         // objects new blocks may still add before the next sweep
};

inline constexpr int32_t EM_INITIAL_BUDGET = 256000;

struct emInterpState {
    emObjectPool pools[emNUM_TYPES];
    int32_t budget = EM_INITIAL_BUDGET;  // allocations left before a collection is forced
    std::vector<void*> deadStores;       // replaced stores waiting for release
    size_t deadCapacity = EM_INITIAL_BUDGET;  // past it the next allocation releases them
    // Threads counted as running script code. Counting in and out takes no lock: the count
    // and emGCPendingFlag are each written before the other is read (both sequentially
    // consistent), so either the counting thread sees the point pending and takes the lock,
    // or the point's worker sees the count.
    std::atomic<int32_t> running{0};
    int32_t parked = 0;                  // counted threads waiting at the stop-the-world point
    bool collectRequested = false;       // a full collection is wanted at the next point
    bool releaseRequested = false;       // queued stores are to be released at the next point
    uint64_t generation = 0;             // completed stop-the-world points
    std::condition_variable wake;        // parked threads and the thread doing the work
    std::vector<emObj*> markStack;       // kept between collections for its capacity
    std::mutex lock;                     // the interpreter lock: pools, counts, contexts
    emRef me, arg, parents;  // interned symbols
    emRef symbols;           // hash: symbol string -> canonical instance
    emRef saves;             // vector kept for the interpreter's lifetime
    emRef saveHash;          // number keys -> values kept until released
    int32_t nextSaveKey = 0;
    std::mutex savesLock;    // the saved values and the symbol table may be reached from any thread
    emContext* freeContexts = nullptr;
    emContext* allContexts = nullptr;
    emRef stringMethods;
};

// The record, made by the first emNewContext.
emInterpState* emGlobals();
emInterpState* emInitInterpreter();
// Sets up the empty pools (once, before any object exists).
void emInitPools(emInterpState* g);

// Hands up to n free objects of the pool to out; returns how many. May run a collection.
int poolTake(emObjectPool* pool, int n, emObj** out);

// Puts a new store into a vector's or hash's slot and queues the old one for release at
// the next stop-the-world point, so a thread still reading the old store never touches
// freed memory. Never blocks.
void swapStore(void** slot, void* newStore);
// Releases every queued store now; only where no thread can be reading an old one (no
// script runs, or at the stop-the-world point).
void freeDeadStores();

// ---- Collection and thread counting ----

// Set while a stop-the-world point waits for the counted threads.
extern std::atomic<int> emGCPendingFlag;
void emYieldToCollectorSlow();
// The safe point of running script code: parks the calling thread while another thread
// collects. Costs one relaxed load when nothing is pending.
inline void emYieldToCollector() {
    if (__builtin_expect(emGCPendingFlag.load(std::memory_order_relaxed) != 0, 0)) emYieldToCollectorSlow();
}

// Counts the calling thread in or out of the threads running script code; nested pairs
// on one thread count once.
// Nesting of emEnterInterp on this thread; the thread is counted while it is positive.
// Initial-exec keeps the access one load, as for the step budget; constant initialisation
// spares each access the check for a thread-local initialiser.
extern constinit thread_local int emInterpDepth __attribute__((tls_model("initial-exec")));
// The outermost entry and exit, which count the thread in and out (gc.cpp tells how).
void emEnterInterpOutermost();
void emLeaveInterpOutermost();
// The count of the one thread that keeps it in a flag of its own (the simulator's main
// thread, which enters for every listener, timer and callback), and how the calling thread
// counts: 0 not chosen yet, 1 in that flag, 2 in the shared count. The flag's thread counts
// itself in and out here, with no call, while no stop-the-world point is pending; a pending
// point and every other thread take the out-of-line path, which writes the flag again
// (the same value) before it reads the point's state under the lock.
extern std::atomic<int32_t> emOwnerCounted;
extern constinit thread_local int8_t emCountKind __attribute__((tls_model("initial-exec")));
__attribute__((always_inline)) inline void emEnterInterp() {
    // The depth rises first, so a point the thread waits at while counting in takes it as parked.
    if (emInterpDepth++ != 0) return;
    if (__builtin_expect(emCountKind == 1, 1)) {
        emOwnerCounted.store(1, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (__builtin_expect(!emGCPendingFlag.load(std::memory_order_seq_cst), 1)) return;
    }
    emEnterInterpOutermost();
}
__attribute__((always_inline)) inline void emLeaveInterp() {
    if (emInterpDepth <= 0) return;
    if (--emInterpDepth != 0) return;
    if (__builtin_expect(emCountKind == 1, 1)) {
        // Release: what the owner did to script objects is seen by the worker that reads 0.
        emOwnerCounted.store(0, std::memory_order_release);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (__builtin_expect(!emGCPendingFlag.load(std::memory_order_seq_cst), 1)) return;
    }
    emLeaveInterpOutermost();
}
// Steps out completely for a blocking host wait (a lock, a semaphore, a file read) and
// returns the nesting to give back to emResumeInterp afterwards.
int emSuspendInterp();
void emResumeInterp(int depth);

// Counts the calling thread in for a scope of host code touching script objects.
class emInterpScope {
public:
    emInterpScope() { emEnterInterp(); }
    ~emInterpScope() { emLeaveInterp(); }
    emInterpScope(const emInterpScope&) = delete;
    emInterpScope& operator=(const emInterpScope&) = delete;
};
// Steps out for a blocking wait and back in at the end of the scope.
class emSuspendScope {
public:
    emSuspendScope() : depth_(emSuspendInterp()) {}
    ~emSuspendScope() { emResumeInterp(depth_); }
    emSuspendScope(const emSuspendScope&) = delete;
    emSuspendScope& operator=(const emSuspendScope&) = delete;

private:
    int depth_;
};

// Forces a full collection now (from a counted thread or from an uncounted host thread,
// which waits until every counted thread is parked).
void emGC();
// One step of a background collector thread (never counted): a full collection when fewer
// than 23000 allocations remain before one would be forced, else only the release of
// queued stores. Returns 1 when it collected.
int emGCBackgroundStep();
// Allocations left before a collection is forced.
int emGCAllocBudget();
// Completed full collections since start (diagnostics and tests).
uint64_t emGCCount();
// A count that moves at every collection (and at some other changes): an object a counted
// thread made is still that object, reached or not, while the count reads as it did just
// after the making. A host may so hand out again a value it made shortly before without
// saving it; once the count has moved, it makes a new one.
extern std::atomic<uint64_t> emMemberEpoch;
inline uint64_t emSweepEpoch() { return emMemberEpoch.load(std::memory_order_relaxed); }
// Objects in all pools of a type, and those currently on offer in its free list.
int emGCPoolTotal(int type);

// Host releases that must not run inside a collection (a ghost's host object, say) are
// queued by the ghost types' destroy hooks and run later by the host on its main thread.
// The queue has its own lock: collections on any thread append, the host drains.
void emDeferDelete(void (*fn)(void*), void* ptr);
// Runs and empties the queue in the order of appending; returns how many ran.
int emRunDeferredDeletes();

// Symbols and host-saved values (safe from any thread).
emRef emInternSymbol(emRef str);
void emSave(emRef v);
int emGCSave(emRef v);
void emGCRelease(int key);
void emClearSaved();
int emSavedCount();
