#pragma once
// What the interpreter needs of its host's collector machinery, as a hook the host installs:
// where the releases of collected ghosts' host objects wait until the host runs them, and
// who runs the interpreter's collection step in the background.
//
// The interpreter works without a hook: releases then wait in a queue of its own, run by
// runDeferredGhostDeletes() all the same, and no background step runs. A host installs its
// hook once, at start-up (static initialisation will do): installing moves the releases
// already waiting over to the hook and hands it the step the interpreter registered.
//
// Threads: releases are queued from whatever thread collects and run on the thread that
// calls runDeferredGhostDeletes() (the host's main thread); no destroy function runs under
// a queue's lock. Install or remove a hook while no script runs.

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace ember {

using GhostDestroyFunction = void (*)(void* object);
/// One step of collection; non-zero when it did work.
using CollectionStep = int (*)();

/// Releases queued on any thread and run, first to last, by one thread.
class DeferredReleaseQueue {
public:
    void push(GhostDestroyFunction destroy, void* object);
    /// Runs the queued releases in queue order and empties the queue; a release may queue
    /// more, which run in this call too, after the ones queued before them.
    void run();
    size_t size();
    /// Takes the queued releases out without running them.
    std::vector<std::pair<GhostDestroyFunction, void*>> take();

private:
    std::mutex _lock;
    std::vector<std::pair<GhostDestroyFunction, void*>> _entries;
};

class CollectorHook {
public:
    virtual ~CollectorHook() = default;
    /// Queues the destruction of a collected ghost's host object (any thread).
    virtual void deferGhostDelete(GhostDestroyFunction destroy, void* object) = 0;
    /// Destroys the queued objects in queue order and empties the queue.
    virtual void runDeferredGhostDeletes() = 0;
    virtual size_t deferredGhostDeleteCount() = 0;
    /// The interpreter's collection step, for the host's background collector to run.
    virtual void setCollectionStep(CollectionStep step) = 0;
};

/// Installs the host's hook and returns the one it replaces; nullptr goes back to the
/// interpreter's own queue. A replaced hook loses the step and keeps what it queued.
CollectorHook* setCollectorHook(CollectorHook* hook);

// The interpreter's side, through the installed hook (or its own queue).
void deferGhostDelete(GhostDestroyFunction destroy, void* object);
void runDeferredGhostDeletes();
size_t deferredGhostDeleteCount();
/// Registers the step (the interpreter does, when it starts); every hook installed gets it.
void setCollectionStep(CollectionStep step);

} // namespace ember
