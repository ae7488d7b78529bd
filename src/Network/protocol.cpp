/*
 * Opens the owned channel for the protocol's direction and gives the rest of the life cycle
 * placeholder bodies, which derived classes override to do real work. The enabled flag links the
 * calls: open() refuses while it is set and sets it only once the channel has accepted, so a
 * failed open can be tried again.
 */
#include "src/Network/protocol.hpp"

#include "keelson/debug/logstream.hpp"

bool AVProtocol::open()
{
    if (_enabled) {
        KS_LOG(KS_IO, KS_ALERT, "This shouldn't happen, but the channel is already in use, ignoring");
        return false;
    }
    if (!_channel || !_channel->open(int(_direction))) {
        KS_LOG(KS_IO, KS_ALERT, "Error opening channel communication layer.");
        return false;
    }
    _enabled = true;
    return true;
}

bool AVProtocol::process()
{
    KS_LOG(KS_IO, KS_INFO, "dummy AVProtocol::process()");
    return false;
}

bool AVProtocol::close()
{
    KS_LOG(KS_IO, KS_INFO, "dummy AVProtocol::close()");
    return false;
}

void AVProtocol::reinit() { KS_LOG(KS_IO, KS_INFO, "dummy AVProtocol::reinit()"); }

bool AVProtocol::build_message()
{
    // Cleared before the channel is closed, so open() is possible again even when that close
    // reports failure.
    _enabled = false;
    return _channel ? _channel->close() : false;
}

bool AVProtocol::parse_message() { return false; }

void AVProtocol::parse_direction(const std::string& text)
{
    _direction = text == "in"    ? AVProtocolDirection::in
                 : text == "out" ? AVProtocolDirection::out
                 : text == "bi"  ? AVProtocolDirection::bi
                                 : AVProtocolDirection::none;
}
