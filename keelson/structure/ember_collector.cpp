#include "keelson/structure/ember_collector.hpp"

#include "keelson/structure/main_loop_notifications.hpp"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace ember {

namespace {
std::atomic<ThreadedGarbageCollector::CollectionStep> collectionStep{nullptr};
} // namespace

void ThreadedGarbageCollector::setCollectionStep(CollectionStep step) { collectionStep.store(step); }

int ThreadedGarbageCollector::process()
{
    CollectionStep step = collectionStep.load();
    return step ? step() : 0;
}

EmberMainLoopRecipient::EmberMainLoopRecipient()
{
    Heraldo::globalTransmitter().registerReceiver(this);
}

EmberMainLoopRecipient::~EmberMainLoopRecipient()
{
    Heraldo::globalTransmitter().deregisterReceiver(this);
    // Without the main loop's stopped notification the worker may still wait for a job;
    // the collector must not go while it does (stop does nothing when none was started).
    _collector.stop();
}

Heraldo::ReceiptStatus EmberMainLoopRecipient::receive(Heraldo::INotification& notification)
{
    using Type = Notifications::MainLoopNotification::Type;
    if (auto* mainLoop = dynamic_cast<Notifications::MainLoopNotification*>(&notification)) {
        switch (mainLoop->kind()) {
        case Type::Started:
            _collector.ensureRunning();
            break;
        case Type::Stopped:
            _collector.stop();
            break;
        case Type::Begin:
            if (_collector.isRunning()) {
                if (_wait && _threaded)
                    _collector.awaitCompletion();
                else
                    _collector.clearAwaitTime();
            }
            break;
        case Type::End:
            if (_threaded && _collector.isRunning())
                _collector.startJob();
            break;
        default:
            return Heraldo::ReceiptStatus::Unhandled;
        }
        return Heraldo::ReceiptStatus::Handled;
    }
    if (auto* config = dynamic_cast<Notifications::EmberGarbageCollectionConfigurationNotification*>(&notification)) {
        _wait = config->wait();
        _threaded = config->threaded();
        return Heraldo::ReceiptStatus::Handled;
    }
    return Heraldo::ReceiptStatus::Unhandled;
}

namespace {
// Built at static initialisation: its constructor registers with the global transmitter,
// which is thereby made first and outlives it.
EmberMainLoopRecipient mainLoopRecipient;

// Ghosts are freed by the collector on whatever thread collects; the queue is drained on the
// main thread. Both sides take this lock; no destroy function runs under it.
std::mutex deferredGhostDeletesLock;
std::vector<std::pair<GhostDestroyFunction, void*>> deferredGhostDeletes;
} // namespace

EmberMainLoopRecipient& EmberMainLoopRecipient::instance() { return mainLoopRecipient; }

void deferGhostDelete(GhostDestroyFunction destroy, void* object)
{
    std::lock_guard lock(deferredGhostDeletesLock);
    deferredGhostDeletes.emplace_back(destroy, object);
}

void runDeferredGhostDeletes()
{
    // Taken out in batches, so a destroy function may queue more (they run in this call
    // too, after the ones queued before them) and a collector may queue meanwhile.
    std::vector<std::pair<GhostDestroyFunction, void*>> batch;
    for (;;) {
        {
            std::lock_guard lock(deferredGhostDeletesLock);
            if (deferredGhostDeletes.empty())
                return;
            batch.swap(deferredGhostDeletes);
        }
        for (const auto& [destroy, object] : batch)
            destroy(object);
        batch.clear();
    }
}

size_t deferredGhostDeleteCount()
{
    std::lock_guard lock(deferredGhostDeletesLock);
    return deferredGhostDeletes.size();
}

} // namespace ember

// Named by the library's link options, so that the process-wide recipient is linked in.
extern "C" void ks_link_ember_collector() {}
