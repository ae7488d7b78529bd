#pragma once
// The interpreter's process-wide record and its object pools.
//
// Objects of one type live in fixed-size slots of that type's pool blocks; blocks are
// never released and objects never move. Contexts take free objects in small batches
// (poolTake) and keep them in a per-context cache. The pools, the dead-store list and
// the lock are the ground on which the mark-and-sweep collector stands: it marks from
// the contexts' frames, stacks, temporaries and the saved values with an explicit mark
// stack, and sweeps the blocks back into the free lists.
//
// Threads: poolTake and swapStore take the interpreter lock; the rest is used at start-up
// or under the lock.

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
};

struct emInterpState {
    emObjectPool pools[emNUM_TYPES];
    std::vector<void*> deadStores;  // replaced stores waiting for release
    std::mutex lock;
    emRef me, arg, parents;  // interned symbols
    emRef symbols;           // hash: symbol string -> canonical instance
    emRef saves;             // vector kept for the interpreter's lifetime
    emRef saveHash;          // number keys -> values kept until released
    int32_t nextSaveKey = 0;
    emContext* freeContexts = nullptr;
    emContext* allContexts = nullptr;
    emRef stringMethods;
};

// The record, made by the first emNewContext.
emInterpState* emGlobals();
emInterpState* emInitInterpreter();

// Hands up to n free objects of the pool to out; returns how many.
int poolTake(emObjectPool* pool, int n, emObj** out);

// Puts a new store into a vector's or hash's slot and queues the old one for release.
void swapStore(void** slot, void* newStore);
// Releases every queued store; only at a point where no thread reads an old store.
void freeDeadStores();

// The safe point of running script code: joins a stop-the-world collection that another
// thread asked for. There is no collector thread yet, so nothing is ever pending.
inline void emYieldToCollector() {}

// Symbols and host-saved values.
emRef emInternSymbol(emRef str);
void emSave(emRef v);
int emGCSave(emRef v);
void emGCRelease(int key);
void emClearSaved();
int emSavedCount();
