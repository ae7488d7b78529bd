#include "src/Network/rul.hpp"

#include "keelson/debug/logstream.hpp"

#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRadToDeg = 57.29577951308232;

// The wrapped angle lies in [-180, 180], so its byte needs no saturation.
inline uint8_t angleByte(double degrees)
{
    const double a = avmotion::wrapDegrees(degrees * kPi / 180.0 * kRadToDeg, true);
    return uint8_t(uint32_t(1 + int32_t((a + 180.0) * 255.0 / 360.0)));
}

// The trace of the bytes sent, kept out of the packing so the packing stays small.
[[gnu::noinline, gnu::cold]] void trace(const uint8_t* packet)
{
    KS_LOG(KS_IO, KS_DEBUG, "p " << int(packet[1]) << " " << int(packet[2]));
}

} // namespace

inline void AVRUL::packValues(double rollDeg, double pitchDeg)
{
    buf[0] = 'p';
    buf[1] = angleByte(rollDeg);
    buf[2] = angleByte(pitchDeg);
    buf[3] = '\n';
    length = kPacketLength;
    if (ksLogStream().wouldLog(KS_IO, KS_DEBUG))
        trace(buf);
}

void AVRUL::pack(double rollDeg, double pitchDeg) { packValues(rollDeg, pitchDeg); }

bool AVRUL::build_message()
{
    const double roll = fdm_state.get_Phi_deg();
    const double pitch = fdm_state.get_Theta_deg();
    if (!std::isfinite(roll) || !std::isfinite(pitch))
        return false;
    packValues(roll, pitch);
    return true;
}
