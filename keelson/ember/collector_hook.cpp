#include "keelson/ember/collector_hook.hpp"

#include <atomic>
#include <new>

namespace ember {

void DeferredReleaseQueue::push(GhostDestroyFunction destroy, void* object)
{
    std::lock_guard lock(_lock);
    _entries.emplace_back(destroy, object);
}

void DeferredReleaseQueue::run()
{
    // Taken out in batches, so a destroy function may queue more and a collector may queue
    // meanwhile.
    std::vector<std::pair<GhostDestroyFunction, void*>> batch;
    for (;;) {
        {
            std::lock_guard lock(_lock);
            if (_entries.empty()) {
                // The queue keeps the storage of the batch for the next collections (a
                // collection frees ghosts in bursts as large as the ones before): growing
                // it anew each time copied it over and over and faulted in fresh pages. A
                // burst beyond the bound gives its storage back.
                constexpr size_t kKept = size_t(1) << 20;
                if (batch.capacity() > _entries.capacity() && batch.capacity() <= kKept)
                    _entries.swap(batch);
                return;
            }
            batch.swap(_entries);
        }
        for (const auto& [destroy, object] : batch)
            destroy(object);
        batch.clear();
    }
}

size_t DeferredReleaseQueue::size()
{
    std::lock_guard lock(_lock);
    return _entries.size();
}

std::vector<std::pair<GhostDestroyFunction, void*>> DeferredReleaseQueue::take()
{
    std::lock_guard lock(_lock);
    return std::exchange(_entries, {});
}

namespace {

// The queue of an interpreter without a host hook. It lives for the whole process (a
// collection at exit may still queue), so it is built in static storage on first use and
// never destroyed.
DeferredReleaseQueue& ownQueue()
{
    alignas(DeferredReleaseQueue) static unsigned char storage[sizeof(DeferredReleaseQueue)];
    static DeferredReleaseQueue* queue = ::new (storage) DeferredReleaseQueue();
    return *queue;
}

// Constant-initialised, so a hook installed from another library's static initialisation
// finds them ready.
std::atomic<CollectorHook*> installedHook{nullptr};
std::atomic<CollectionStep> registeredStep{nullptr};

} // namespace

CollectorHook* setCollectorHook(CollectorHook* hook)
{
    CollectorHook* previous = installedHook.exchange(hook);
    if (previous && previous != hook)
        previous->setCollectionStep(nullptr);
    if (!hook)
        return previous;
    for (const auto& [destroy, object] : ownQueue().take())
        hook->deferGhostDelete(destroy, object);
    if (CollectionStep step = registeredStep.load())
        hook->setCollectionStep(step);
    return previous;
}

void deferGhostDelete(GhostDestroyFunction destroy, void* object)
{
    if (CollectorHook* hook = installedHook.load())
        hook->deferGhostDelete(destroy, object);
    else
        ownQueue().push(destroy, object);
}

void runDeferredGhostDeletes()
{
    if (CollectorHook* hook = installedHook.load())
        hook->runDeferredGhostDeletes();
    ownQueue().run();
}

size_t deferredGhostDeleteCount()
{
    CollectorHook* hook = installedHook.load();
    return (hook ? hook->deferredGhostDeleteCount() : 0) + ownQueue().size();
}

void setCollectionStep(CollectionStep step)
{
    registeredStep.store(step);
    if (CollectorHook* hook = installedHook.load())
        hook->setCollectionStep(step);
}

} // namespace ember
