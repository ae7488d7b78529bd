#include "src/Network/pve.hpp"

#include "keelson/debug/logstream.hpp"

#include <cmath>
#include <cstring>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRadToDeg = 57.29577951308232;

// The packet's angle: degrees through radians and back, wrapped, in 32768ths of a half turn.
// The wrapped angle lies in (-180, 180], so its word needs no saturation.
inline uint16_t angleWord(double degrees)
{
    const double a = avmotion::wrapDegrees(degrees * kPi / 180.0 * kRadToDeg, false);
    return uint16_t(uint32_t(int32_t(a * 32768.0 / 180.0)));
}

inline void putBigEndian(uint8_t* at, uint16_t word)
{
    const uint8_t bytes[2] = {uint8_t(word >> 8), uint8_t(word)};
    std::memcpy(at, bytes, 2);
}

// The trace of the numbers sent, kept out of the packing so the packing stays small.
[[gnu::noinline, gnu::cold]] void trace(uint16_t roll, uint16_t pitch, uint16_t heave)
{
    KS_LOG(KS_IO, KS_DEBUG, "roll=" << int16_t(roll) << " pitch=" << int16_t(pitch) << " heave=" << int16_t(heave));
}

} // namespace

inline void AVPVE::packValues(double rollDeg, double pitchDeg, double wBodyFps)
{
    const uint16_t roll = angleWord(rollDeg);
    const uint16_t pitch = angleWord(pitchDeg);
    const uint16_t heave = uint16_t(uint32_t(avmotion::truncated(wBodyFps * 128.0)));
    buf[0] = 'p';
    putBigEndian(buf + 1, roll);
    putBigEndian(buf + 3, pitch);
    putBigEndian(buf + 5, heave);
    buf[7] = '\n';
    length = kPacketLength;
    if (ksLogStream().wouldLog(KS_IO, KS_DEBUG))
        trace(roll, pitch, heave);
}

void AVPVE::pack(double rollDeg, double pitchDeg, double wBodyFps) { packValues(rollDeg, pitchDeg, wBodyFps); }

bool AVPVE::build_message()
{
    const double roll = fdm_state.get_Phi_deg();
    const double pitch = fdm_state.get_Theta_deg();
    const double heave = fdm_state.get_wBody();
    if (!std::isfinite(roll) || !std::isfinite(pitch) || !std::isfinite(heave))
        return false;
    packValues(roll, pitch, heave);
    return true;
}
