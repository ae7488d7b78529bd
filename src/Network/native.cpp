#include "src/Network/native.hpp"

#include "src/FDM/fdm_shell.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"

namespace {

// The earth radius the peers of the flight-dynamics and GUI packets assume.
constexpr double kSeaLevelRadiusFt = 20925650.0;

} // namespace

bool AVNativePacketProtocol::open()
{
    if (!AVProtocol::open())
        return false;
    if (_setsEarthRadius)
        avSetDouble("/position/sea-level-radius-ft", kSeaLevelRadiusFt);
    return true;
}

bool AVNativePacketProtocol::readOnce()
{
    const int n = channel()->read(reinterpret_cast<char*>(_buffer), int(_size));
    if (n != int(_size))
        return false;
    KS_LOG(KS_IO, KS_DEBUG, _readLine);
    apply();
    return true;
}

bool AVNativePacketProtocol::process()
{
    KSIOChannel* ch = channel();
    if (!ch)
        return false;
    switch (direction()) {
    case AVProtocolDirection::out:
        fill();
        if (ch->write(reinterpret_cast<const char*>(_buffer), int(_size)) == 0) {
            KS_LOG(KS_IO, KS_ALERT, "Error writing data.");
            return false;
        }
        break;
    case AVProtocolDirection::in:
        if (ch->get_type() == KSIOChannel::ksFileType)
            readOnce();
        else
            while (readOnce()) {
            }
        break;
    default:
        break;
    }
    return true;
}

bool AVNativePacketProtocol::close()
{
    set_enabled(false);
    return channel() ? channel()->close() : false;
}

bool AVNative::open() { return AVProtocol::open(); }

bool AVNative::process()
{
    auto* shell = theGlobalState ? dynamic_cast<FDMShell*>(theGlobalState->getSubsystem("flight")) : nullptr;
    AVInterface* fdm = shell ? shell->getInterface() : nullptr;
    if (!fdm || !channel())
        return false;
    if (direction() == AVProtocolDirection::out)
        return fdm->writeState(channel());
    return fdm->readState(channel());
}

bool AVNative::close()
{
    set_enabled(false);
    return channel() ? channel()->close() : false;
}
