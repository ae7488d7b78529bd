#pragma once
// Heraldo: publish/subscribe between parts of the program that must not know each other.
// A transmitter keeps a list of receivers; notifyAll hands a notification to each of them in
// turn on the calling thread, and each answers with a receipt. Receivers recognise the
// notifications they care about by their class and answer NotProcessed to the rest.
//
//   struct FrameCounter : Heraldo::IReceiver {
//       Heraldo::ReceiptStatus receive(Heraldo::INotification& n) override {
//           auto* m = dynamic_cast<Notifications::MainLoopNotification*>(&n);
//           if (!m) return Heraldo::ReceiptStatusNotProcessed;
//           ...; return Heraldo::ReceiptStatusOK;
//       }
//   };
//   Heraldo::globalTransmitter().registerRecipient(&counter);
//
// Threads: registration, deregistration and notification may come from any thread; the
// transmitter's mutex guards its lists, and receivers run on the notifying thread without it
// held, so a receiver may deregister itself (or another) while it is told.

#include <cstdint>
#include <mutex>
#include <vector>

namespace Heraldo {

enum ReceiptStatus : int32_t {
    ReceiptStatusOK = 0,            ///< processed
    ReceiptStatusFail = 1,          ///< processed, and it failed
    ReceiptStatusAbort = 2,         ///< processed; no later receiver is told
    ReceiptStatusFinished = 3,      ///< processed and complete
    ReceiptStatusNotProcessed = 4,  ///< not a notification for this receiver
    ReceiptStatusPending = 5,
    ReceiptStatusPendingFinished = 6,
};

class INotification
{
public:
    virtual ~INotification() = default;
    /// A name for logs and diagnostics ("MainLoop").
    virtual const char* getType() const = 0;
};

class ITransmitter;

class IReceiver
{
public:
    virtual ~IReceiver() = default;
    virtual ReceiptStatus receive(INotification& notification) = 0;
    virtual void onRegisteredAtTransmitter(ITransmitter* transmitter) {}
    virtual void onDeregisteredAtTransmitter(ITransmitter* transmitter) {}
};

class ITransmitter
{
public:
    virtual ~ITransmitter() = default;
    virtual void registerRecipient(IReceiver* receiver) = 0;
    virtual void deregisterRecipient(IReceiver* receiver) = 0;
    /// Tells every receiver; OK when one processed it, NotProcessed when none did, Abort
    /// when one aborted, Fail when one failed (and none aborted).
    virtual ReceiptStatus notifyAll(INotification& notification) = 0;
    virtual size_t size() const = 0;
};

class Transmitter : public ITransmitter
{
public:
    /// Appends the receiver (twice listed when registered twice), calls its registration
    /// hook and takes it off the deregistered list.
    void registerRecipient(IReceiver* receiver) override;
    /// Removes every entry of a listed receiver, calls its deregistration hook and records
    /// it as deregistered, so that a delivery in progress no longer reaches it. Nothing
    /// happens for a receiver that is not listed.
    void deregisterRecipient(IReceiver* receiver) override;
    ReceiptStatus notifyAll(INotification& notification) override;
    size_t size() const override;

private:
    bool isDeregistered(IReceiver* receiver) const;

    mutable std::recursive_mutex _lock;  // hooks run under it and may ask size()
    std::vector<IReceiver*> _receivers;
    std::vector<IReceiver*> _deregistered;
};

/// The process-wide transmitter, made on first use (safe against concurrent first calls) and
/// destroyed at exit after every static object constructed after that first use.
Transmitter& globalTransmitter();

} // namespace Heraldo
