#include "src/Network/joyclient.hpp"

#include "src/Aircraft/controls.hpp"
#include "src/Network/device_protocols.hpp"

#include "keelson/debug/logstream.hpp"

bool AVRemoteJoystick::open()
{
    if (enabled()) {
        KS_LOG(KS_IO, KS_ALERT, "This shouldn't happen, but the channel is already in use, ignoring");
        return false;
    }
    return AVProtocol::open();
}

bool AVRemoteJoystick::close()
{
    set_enabled(false);
    return channel() ? channel()->close() : false;
}

int32_t AVRemoteJoystick::word(int offset) const
{
    const auto* b = reinterpret_cast<const unsigned char*>(buf + offset);
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

bool AVRemoteJoystick::readOnce()
{
    if (!avReadWholePacket(channel(), buf, int(sizeof buf), _packetSize, get_name().c_str()))
        return false;
    KS_LOG(KS_IO, KS_DEBUG, "Success reading data.");
    apply();
    return true;
}

bool AVRemoteJoystick::process()
{
    switch (direction()) {
    case AVProtocolDirection::out:
        KS_LOG(KS_IO, KS_ALERT, _readOnlyMessage);
        return false;
    case AVProtocolDirection::in:
        if (!channel())
            return true;
        KS_LOG(KS_IO, KS_DEBUG, "Searching for data.");
        if (channel()->get_type() == KSIOChannel::ksFileType)
            readOnce();
        else
            while (readOnce()) {
            }
        return true;
    default:
        return true;
    }
}

void AVJoyClient::apply()
{
    const int32_t x = word(0);
    const int32_t y = word(4);
    KS_LOG(KS_IO, KS_DEBUG, "X = " << x << " Y = " << y);
    AVControls& controls = avControls();
    controls.setAileron(scale(x));
    controls.setElevator(-scale(y));
}
