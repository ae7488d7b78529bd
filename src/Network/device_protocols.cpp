/*
 * Creates device protocols from their configured names and gives their binary inputs a shared read
 * that accepts only packets of the exact size.
 */
#include "src/Network/device_protocols.hpp"

#include "src/Network/av400sim.hpp"
#include "src/Network/av400w.hpp"
#include "src/Network/joyclient.hpp"
#include "src/Network/jsclient.hpp"
#include "src/Network/opengc.hpp"
#include "src/Network/pve.hpp"
#include "src/Network/ray.hpp"
#include "src/Network/rul.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/io/ks_socket.hpp"

std::unique_ptr<AVProtocol> avMakeDeviceProtocol(const std::string& name)
{
    // Names are compared exactly, including case, so "av400" yields null.
    if (name == "joyclient")
        return std::make_unique<AVJoyClient>();
    if (name == "jsclient")
        return std::make_unique<AVJsClient>();
    if (name == "opengc")
        return std::make_unique<AVOpenGC>();
    if (name == "pve")
        return std::make_unique<AVPVE>();
    if (name == "ray")
        return std::make_unique<AVRAY>();
    if (name == "rul")
        return std::make_unique<AVRUL>();
    if (name == "AV400")
        return std::make_unique<AVAV400>();
    if (name == "AV400Sim")
        return std::make_unique<AVAV400Sim>();
    if (name == "AV400WSimA")
        return std::make_unique<AVAV400WSimA>();
    if (name == "AV400WSimB")
        return std::make_unique<AVAV400WSimB>();
    return nullptr;
}

bool avReadWholePacket(KSIOChannel* channel, char* buffer, int capacity, int size, const char* what)
{
    // Files and serial lines are not sockets, so the cast gives null and they are read by size.
    // With size 100 and capacity 1024, a 120-byte datagram returns 120 and is rejected; asking for
    // only 100 could make it look whole.
    const auto* socket = dynamic_cast<const KSSocket*>(channel);
    const bool datagrams = socket && !socket->isTcp();
    const int n = channel->read(buffer, datagrams ? capacity : size);
    if (n == size)
        return true;
    // Zero or a negative result means nothing arrived, so it is not logged.
    if (n > 0)
        KS_LOG(KS_IO, KS_DEBUG, what << ": dropped a packet of " << n << " bytes (" << size << " expected)");
    return false;
}
