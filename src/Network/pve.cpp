#include "src/Network/pve.hpp"

#include "keelson/debug/logstream.hpp"

#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRadToDeg = 57.29577951308232;

// The packet's angle: degrees through radians and back, wrapped, in 32768ths of a half turn.
uint16_t angleWord(double degrees)
{
    const double a = avmotion::wrapDegrees(degrees * kPi / 180.0 * kRadToDeg, false);
    return uint16_t(uint32_t(avmotion::truncated(a * 32768.0 / 180.0)));
}

// The trace of the numbers sent, kept out of the packing so the packing stays small.
[[gnu::noinline]] void trace(uint16_t roll, uint16_t pitch, uint16_t heave)
{
    KS_LOG(KS_IO, KS_DEBUG, "roll=" << int16_t(roll) << " pitch=" << int16_t(pitch) << " heave=" << int16_t(heave));
}

} // namespace

void AVPVE::pack(double rollDeg, double pitchDeg, double wBodyFps)
{
    const uint16_t roll = angleWord(rollDeg);
    const uint16_t pitch = angleWord(pitchDeg);
    const uint16_t heave = uint16_t(uint32_t(avmotion::truncated(wBodyFps * 128.0)));
    buf[0] = 'p';
    buf[1] = uint8_t(roll >> 8);
    buf[2] = uint8_t(roll);
    buf[3] = uint8_t(pitch >> 8);
    buf[4] = uint8_t(pitch);
    buf[5] = uint8_t(heave >> 8);
    buf[6] = uint8_t(heave);
    buf[7] = '\n';
    length = kPacketLength;
    trace(roll, pitch, heave);
}

bool AVPVE::build_message()
{
    const double roll = fdm_state.get_Phi_deg();
    const double pitch = fdm_state.get_Theta_deg();
    const double heave = fdm_state.get_wBody();
    if (!std::isfinite(roll) || !std::isfinite(pitch) || !std::isfinite(heave))
        return false;
    pack(roll, pitch, heave);
    return true;
}
