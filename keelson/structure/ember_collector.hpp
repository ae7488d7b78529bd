#pragma once
// The script interpreter's background garbage collector as the main loop drives it, and
// the queue of host objects whose ghosts the collector has freed.
//
// The interpreter knows nothing of the main loop: it declares a collector hook
// (keelson/ember/collector_hook.hpp), which this module implements. The collector here is the
// machinery the main loop talks to: a worker thread (KSExclusiveThread) whose job is one
// collection step, which the interpreter hands over through the hook. One process-wide
// EmberMainLoopRecipient exists from static initialisation to exit; it listens to the main
// loop's notifications (main_loop_notifications.hpp):
//   started      starts the worker (once)
//   frame begin  with wait and threaded set, waits for the running step; else clears the
//                recorded wait time
//   frame end    with threaded set, hands the worker the next step
//   stopped      stops the worker and waits for it
//   collector configuration  sets the wait and threaded flags
// At exit the recipient deregisters itself and stops a worker that is still running (a
// process that ended without the stopped notification), then the collector goes.
//
// The hook is installed at static initialisation: it takes the interpreter's collection
// step for the worker, and host objects released by the collector wait in its queue
// (ember::deferGhostDelete) until ember::runDeferredGhostDeletes(), which the script system
// calls on the main thread from its update and its shutdown; entries still queued at exit
// are not run.
//
// Threads: notifications come from the main loop's thread; the step runs on the worker.

#include "keelson/ember/collector_hook.hpp"
#include "keelson/structure/emesary.hpp"
#include "keelson/threads/exclusive_thread.hpp"

namespace ember {

class ThreadedGarbageCollector : public KSExclusiveThread
{
public:
    /// One step of collection; non-zero when it did work.
    using CollectionStep = ember::CollectionStep;
    static void setCollectionStep(CollectionStep step);

protected:
    int process() override;
};

class EmberMainLoopRecipient : public Heraldo::IReceiver
{
public:
    /// Builds the collector (no thread yet) and registers with the global transmitter.
    EmberMainLoopRecipient();
    ~EmberMainLoopRecipient() override;

    Heraldo::ReceiptStatus receive(Heraldo::INotification& notification) override;

    bool waitFlag() const { return _wait; }
    bool threadedFlag() const { return _threaded; }
    const ThreadedGarbageCollector& collector() const { return _collector; }

    /// The process-wide instance.
    static EmberMainLoopRecipient& instance();

private:
    ThreadedGarbageCollector _collector;
    bool _wait = false;
    bool _threaded = false;
};

} // namespace ember
