#include "keelson/structure/ember_collector.hpp"

#include "keelson/structure/main_loop_notifications.hpp"

#include <atomic>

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

// The interpreter's collector hook: the step goes to the worker; ghosts are freed by the
// collector on whatever thread collects and their host objects released on the main thread.
// Built after the recipient, so at exit it is removed before the worker goes.
class MainLoopCollectorHook : public CollectorHook
{
public:
    MainLoopCollectorHook() { setCollectorHook(this); }
    ~MainLoopCollectorHook() override { setCollectorHook(nullptr); }
    void deferGhostDelete(GhostDestroyFunction destroy, void* object) override { _queue.push(destroy, object); }
    void runDeferredGhostDeletes() override { _queue.run(); }
    size_t deferredGhostDeleteCount() override { return _queue.size(); }
    void setCollectionStep(CollectionStep step) override { ThreadedGarbageCollector::setCollectionStep(step); }

private:
    DeferredReleaseQueue _queue;
};
MainLoopCollectorHook collectorHook;
} // namespace

EmberMainLoopRecipient& EmberMainLoopRecipient::instance() { return mainLoopRecipient; }

} // namespace ember

// Named by the library's link options, so that the process-wide recipient is linked in.
extern "C" void ks_link_ember_collector() {}
