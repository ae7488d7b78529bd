/*
 * Delivers notifications to registered receivers in registration order and combines their answers
 * into one status. A pass walks a snapshot without holding the lock, so receivers may register,
 * deregister or notify from inside receive. Receivers that leave meanwhile are listed as pending
 * removals, which running passes check before each call.
 */
#include "keelson/structure/emesary.hpp"

#include <algorithm>

namespace Heraldo {

void Transmitter::registerReceiver(IReceiver* receiver)
{
    std::lock_guard<std::mutex> guard(_lock);
    _receivers.push_back(receiver);
    // Runs under the non-recursive lock, as does onDeregistered: neither hook may call back into
    // this transmitter.
    receiver->onRegistered(this);
    // A receiver that left and returns during a pass must not be skipped any longer.
    std::erase(_pendingRemovals, receiver);
}

void Transmitter::deregisterReceiver(IReceiver* receiver)
{
    std::lock_guard<std::mutex> guard(_lock);
    if (std::find(_receivers.begin(), _receivers.end(), receiver) == _receivers.end())
        return;
    std::erase(_receivers, receiver);
    receiver->onDeregistered(this);
    if (std::find(_pendingRemovals.begin(), _pendingRemovals.end(), receiver) == _pendingRemovals.end())
        _pendingRemovals.push_back(receiver);
}

bool Transmitter::isPendingRemoval(IReceiver* receiver) const
{
    std::lock_guard<std::mutex> guard(_lock);
    return std::find(_pendingRemovals.begin(), _pendingRemovals.end(), receiver) != _pendingRemovals.end();
}

ReceiptStatus Transmitter::runPass(const std::vector<IReceiver*>& receivers, INotification& notification)
{
    ReceiptStatus result = ReceiptStatus::Unhandled;
    for (IReceiver* receiver : receivers) {
        if (isPendingRemoval(receiver))
            continue;  // deregistered since the pass began
        switch (receiver->receive(notification)) {
        case ReceiptStatus::Handled:
            // Handled replaces only Unhandled, so an earlier Failed or Deferred survives it;
            // between those two the later wins. Handled, Failed, Handled gives Failed.
            if (result == ReceiptStatus::Unhandled)
                result = ReceiptStatus::Handled;
            break;
        case ReceiptStatus::Failed: result = ReceiptStatus::Failed; break;
        case ReceiptStatus::Deferred: result = ReceiptStatus::Deferred; break;
        case ReceiptStatus::Stop: return ReceiptStatus::Stop;
        case ReceiptStatus::Done: return ReceiptStatus::Handled;
        case ReceiptStatus::DeferredDone: return ReceiptStatus::DeferredDone;
        default: break;  // Unhandled, or a code this transmitter does not know
        }
    }
    return result;
}

ReceiptStatus Transmitter::notifyAll(INotification& notification)
{
    std::vector<IReceiver*> snapshot;
    {
        std::lock_guard<std::mutex> guard(_lock);
        // Only an outermost pass may forget removals. If A deregisters B and then notifies, the
        // nested pass sees depth 1 and keeps B's mark, which the outer pass needs to skip the
        // pointer in its snapshot.
        if (_passDepth.load() == 0)
            _pendingRemovals.clear();
        ++_passDepth;
        // A receiver registered after this copy first hears the next notification.
        snapshot = _receivers;
    }
    // Ends the pass on every way out, a receiver's exception included.
    struct DepthGuard
    {
        std::atomic<int32_t>& depth;
        ~DepthGuard() { --depth; }
    } depthGuard{_passDepth};
    return runPass(snapshot, notification);
}

size_t Transmitter::receiverCount() const
{
    std::lock_guard<std::mutex> guard(_lock);
    return _receivers.size();
}

size_t Transmitter::pendingRemovalCount() const
{
    std::lock_guard<std::mutex> guard(_lock);
    return _pendingRemovals.size();
}

Transmitter& globalTransmitter()
{
    // Built on the first call, so static constructors elsewhere can register whatever the
    // initialisation order.
    static Transmitter transmitter;
    return transmitter;
}

namespace {
// Made during static initialisation, so that it exists before main runs and outlives every
// static receiver made after it.
[[maybe_unused]] Transmitter& earlyTransmitter = globalTransmitter();
} // namespace

} // namespace Heraldo
