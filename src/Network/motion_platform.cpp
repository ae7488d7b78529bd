#include "src/Network/motion_platform.hpp"

#include "keelson/debug/logstream.hpp"


bool AVMotionPlatform::process()
{
    switch (direction()) {
    case AVProtocolDirection::out:
        if (!build_message()) {
            KS_LOG(KS_IO, KS_DEBUG, get_name() << ": flight state not finite, no packet sent");
            return true;
        }
        if (!channel() || channel()->write(reinterpret_cast<const char*>(buf), length) <= 0) {
            KS_LOG(KS_IO, KS_ALERT, "Error writing data.");
            return false;
        }
        return true;
    case AVProtocolDirection::in:
        KS_LOG(KS_IO, KS_ALERT, _inRefusal);
        return false;
    default:
        return true;
    }
}

bool AVMotionPlatform::parse_message()
{
    KS_LOG(KS_IO, KS_ALERT, _parseRefusal);
    return false;
}
