#pragma once
// Heraldo: publish/subscribe between parts of the program that must not know each other.
// A transmitter keeps a list of receivers; notifyAll hands a notification to each of them in
// turn on the calling thread, and combines their receipts into one. Receivers recognise the
// notifications they care about by their class and answer Unhandled to the rest.
//
//   struct FrameCounter : Heraldo::IReceiver {
//       Heraldo::ReceiptStatus receive(Heraldo::INotification& n) override {
//           auto* m = dynamic_cast<Notifications::MainLoopNotification*>(&n);
//           if (!m) return Heraldo::ReceiptStatus::Unhandled;
//           ...; return Heraldo::ReceiptStatus::Handled;
//       }
//   };
//   Heraldo::globalTransmitter().registerReceiver(&counter);
//
// Threads: registration, deregistration and notification may come from any thread. The
// transmitter's mutex guards its lists only; receivers run on the notifying thread without it,
// so a receiver may register, deregister (itself or another) or notify again (a nested pass)
// while it is told. The registration hooks run with the mutex held and must not call the same
// transmitter.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Heraldo {

/// A receiver's answer, and the combined answer of a pass. Receivers may answer any other
/// value; it changes nothing.
enum class ReceiptStatus : int32_t {
    Handled = 0,       ///< processed; the pass is Handled unless something else happened
    Failed = 1,        ///< processed and failed; the pass goes on and ends Failed
    Stop = 2,          ///< the pass ends at once with Stop
    Done = 3,          ///< processed and complete; the pass ends at once with Handled
    Unhandled = 4,     ///< not for this receiver (and the answer of a pass nobody handled)
    Deferred = 5,      ///< will be processed later; the pass goes on and ends Deferred
    DeferredDone = 6,  ///< will be processed later; the pass ends at once with DeferredDone
};

/// A notification: its class says what it is, its type name is for logs. Notifications are
/// owned by their senders and never deleted through this base.
class INotification
{
public:
    /// A name for logs and diagnostics ("MainLoop").
    virtual const char* getType() const = 0;
    /// Whether the notification may be sent now.
    virtual bool isReadyToSend() const { return true; }
    /// Whether it waited too long to be of use.
    virtual bool isTimedOut() const { return false; }
    /// Whether whatever it asks for has been done.
    virtual bool isComplete() const { return true; }

protected:
    ~INotification() = default;
};

class ITransmitter;

class IReceiver
{
public:
    virtual ReceiptStatus receive(INotification& notification) = 0;
    virtual void onRegistered(ITransmitter* transmitter) {}
    virtual void onDeregistered(ITransmitter* transmitter) {}
    virtual ~IReceiver() = default;
};

class ITransmitter
{
public:
    virtual void registerReceiver(IReceiver* receiver) = 0;
    virtual void deregisterReceiver(IReceiver* receiver) = 0;
    virtual ReceiptStatus notifyAll(INotification& notification) = 0;
    virtual size_t receiverCount() const = 0;
    virtual ~ITransmitter() = default;
};

class Transmitter : public ITransmitter
{
public:
    /// Appends the receiver (listed twice when registered twice), calls its registration hook
    /// and takes it off the pending removals.
    void registerReceiver(IReceiver* receiver) override;
    /// Removes every entry of a listed receiver, calls its deregistration hook and records it
    /// as a pending removal, so that no pass still running reaches it. Nothing happens for a
    /// receiver that is not listed.
    void deregisterReceiver(IReceiver* receiver) override;
    /// Tells the receivers listed when the pass begins, in order, skipping those removed
    /// meanwhile, and combines their receipts: Stop, Done (as Handled) and DeferredDone end
    /// the pass at once; otherwise the last Failed or Deferred, else Handled when any
    /// receiver handled it, else Unhandled.
    ReceiptStatus notifyAll(INotification& notification) override;
    size_t receiverCount() const override;
    /// Receivers deregistered since the outermost pass in progress (or the last one) began.
    size_t pendingRemovalCount() const;

private:
    bool isPendingRemoval(IReceiver* receiver) const;
    ReceiptStatus runPass(const std::vector<IReceiver*>& receivers, INotification& notification);

    mutable std::mutex _lock;
    std::vector<IReceiver*> _receivers;
    std::vector<IReceiver*> _pendingRemovals;  // emptied when an outermost pass begins
    std::atomic<int32_t> _passDepth{0};
};

/// The process-wide transmitter, made on first use (safe against concurrent first calls) and
/// destroyed at exit after every static object constructed after that first use.
Transmitter& globalTransmitter();

} // namespace Heraldo
