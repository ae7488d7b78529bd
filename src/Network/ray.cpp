/*
 * Turns attitude, pilot accelerations and gravity into six actuator channels. build_message()
 * gathers the inputs and refuses non-finite ones before packValues() runs; pack() goes there
 * directly, without that test. The tilt, heave and yaw filters keep their state between packets
 * and advance one fixed step per call, so the motion depends on how often packets are built, and
 * an extra call shifts the later ones.
 */
#include "src/Network/ray.hpp"

#include "src/Environment/gravity.hpp"

#include <cmath>
#include <cstring>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kTurn = 2 * kPi;
constexpr double kLow = -2.0943951023931953;
constexpr double kHigh = 4.1887902047863905;

// Each filter step builds on the old state, so a NaN left there would spoil all later packets.
inline void restartIfOverflowed(double& state)
{
    if (!std::isfinite(state))
        state = 0;
}

inline uint16_t actuatorWord(double value, double scale)
{
    const double x = value / scale;
    if (x < -kHalfPi)
        return 0;
    if (x > kHalfPi)
        return 65535;
    // NaN fails both comparisons above and would make the integer conversion undefined; it gets
    // the middle position, the same word as x = 0.
    if (!(x == x))
        return 32767;
    return uint16_t(int32_t((std::sin(x) + 1) * 32767));
}

} // namespace

uint16_t AVRAY::actuator(double value, double scale) { return actuatorWord(value, scale); }

inline void AVRAY::putChannel(int k, double value)
{
    const uint16_t word = actuatorWord(value, kScale[k]);
    buf[3 * k] = uint8_t(k);
    // The word goes out in the host's byte order.
    std::memcpy(buf + 3 * k + 1, &word, sizeof word);
}

[[gnu::always_inline]] inline void AVRAY::packValues(const Inputs& in)
{
    // The cap at -3 keeps the divisions by A below away from zero: a zAccel of -32 gives -9.6, and
    // 0 gives -3.
    const double A = std::min(-3.0, 0.3 * in.zAccel);
    const double G = -in.gravity;
    double roll = avmotion::wrapRadians(in.rollDeg * kPi / 180, kLow, kHigh);
    double pitch = avmotion::wrapRadians(in.pitchDeg * kPi / 180, kLow, kHigh);
    const double heading = avmotion::wrapRadians(in.headingDeg * kPi / 180, kLow, kHigh);
    double lateral = 0.3 * in.yAccel;
    double longitudinal = 0.3 * in.xAccel;

    // The tilt estimates take the part of the acceleration that a tilt of the platform can
    // hold; what is left goes to the translation channels.
    tilt_roll = tilt_roll + (lateral / A + roll - tilt_roll) * 0.016666666666666666;
    restartIfOverflowed(tilt_roll);
    lateral = lateral - tilt_roll * A;
    roll = roll - tilt_roll;
    tilt_pitch = tilt_pitch + (longitudinal / A + pitch - tilt_pitch) * 0.016666666666666666;
    restartIfOverflowed(tilt_pitch);
    longitudinal = longitudinal - tilt_pitch * A;
    pitch = pitch - tilt_pitch;

    heave_stage1 = heave_stage1 + ((G - A) - heave_stage1) * 0.05 * 0.5;
    restartIfOverflowed(heave_stage1);
    heave_stage2 = heave_stage2 + (heave_stage1 - heave_stage2) * 0.05 * 0.5;
    restartIfOverflowed(heave_stage2);

    double& Y = yaw_reference;
    // Moves the reference by a whole turn so that yaw takes the short way round: heading 4.0 with
    // Y -1.5 differs by 5.5, Y becomes 4.78 and yaw -0.78.
    if (std::fabs(heading - Y) > kPi)
        Y = Y > heading ? Y - kTurn : Y + kTurn;
    const double yaw = heading - Y;
    Y = Y + yaw * 0.05 * 0.2;
    // Beyond a quarter turn the actuator is at its limit, so the reference catches up by a further
    // third of the yaw.
    if (std::fabs(yaw) > kHalfPi)
        Y = Y + yaw / 3;
    restartIfOverflowed(Y);

    putChannel(0, roll);
    putChannel(1, pitch);
    putChannel(2, yaw);
    putChannel(3, lateral);
    putChannel(4, longitudinal);
    putChannel(5, heave_stage2);
    length = kPacketLength;
}

void AVRAY::pack(const Inputs& in) { packValues(in); }

bool AVRAY::build_message()
{
    Inputs in;
    in.rollDeg = fdm_state.get_Phi_deg();
    in.pitchDeg = fdm_state.get_Theta_deg();
    in.headingDeg = fdm_state.get_Psi_deg();
    in.xAccel = fdm_state.get_A_X_pilot();
    in.yAccel = fdm_state.get_A_Y_pilot();
    in.zAccel = fdm_state.get_A_Z_pilot();
    const KSGeod position = fdm_state.getPosition();
    in.gravity = Environment::Gravity::instance()->getGravity(position);
    // One test for all seven: a sum of zeros stays zero unless a value is not finite.
    const double zeros = in.rollDeg * 0 + in.pitchDeg * 0 + in.headingDeg * 0 + in.xAccel * 0 + in.yAccel * 0 +
                         in.zAccel * 0 + in.gravity * 0;
    if (zeros != 0)
        return false;
    packValues(in);
    return true;
}
