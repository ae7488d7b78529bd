#include "keelson/structure/emesary.hpp"

#include <algorithm>

namespace Heraldo {

void Transmitter::registerRecipient(IReceiver* receiver)
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    _receivers.push_back(receiver);
    receiver->onRegisteredAtTransmitter(this);
    std::erase(_deregistered, receiver);
}

void Transmitter::deregisterRecipient(IReceiver* receiver)
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (std::find(_receivers.begin(), _receivers.end(), receiver) == _receivers.end())
        return;
    std::erase(_receivers, receiver);
    receiver->onDeregisteredAtTransmitter(this);
    _deregistered.push_back(receiver);
}

bool Transmitter::isDeregistered(IReceiver* receiver) const
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return std::find(_deregistered.begin(), _deregistered.end(), receiver) != _deregistered.end();
}

ReceiptStatus Transmitter::notifyAll(INotification& notification)
{
    std::vector<IReceiver*> receivers;
    {
        std::lock_guard<std::recursive_mutex> guard(_lock);
        receivers = _receivers;
    }
    bool processed = false;
    bool failed = false;
    for (IReceiver* receiver : receivers) {
        if (isDeregistered(receiver))
            continue;  // deregistered by an earlier receiver of this delivery
        const ReceiptStatus status = receiver->receive(notification);
        if (status == ReceiptStatusNotProcessed)
            continue;
        processed = true;
        if (status == ReceiptStatusAbort)
            return ReceiptStatusAbort;
        failed = failed || status == ReceiptStatusFail;
    }
    if (failed)
        return ReceiptStatusFail;
    return processed ? ReceiptStatusOK : ReceiptStatusNotProcessed;
}

size_t Transmitter::size() const
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return _receivers.size();
}

Transmitter& globalTransmitter()
{
    static Transmitter transmitter;
    return transmitter;
}

} // namespace Heraldo
