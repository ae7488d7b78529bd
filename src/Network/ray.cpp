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

void restartIfOverflowed(double& state)
{
    if (!std::isfinite(state))
        state = 0;
}

} // namespace

uint16_t AVRAY::actuator(double value, double scale)
{
    const double x = value / scale;
    if (x < -kHalfPi)
        return 0;
    if (x > kHalfPi)
        return 65535;
    if (!(x == x))
        return 32767;
    return uint16_t(int32_t((std::sin(x) + 1) * 32767));
}

void AVRAY::pack(const Inputs& in)
{
    const double A = std::min(-3.0, 0.3 * in.zAccel);
    const double G = -in.gravity;
    double c[3] = {in.rollDeg * kPi / 180, in.pitchDeg * kPi / 180, in.headingDeg * kPi / 180};
    double b[3] = {0.3 * in.yAccel, 0.3 * in.xAccel, G - A};
    for (double& angle : c)
        angle = avmotion::wrapRadians(angle, kLow, kHigh);

    double* tilt[2] = {&tilt_roll, &tilt_pitch};
    for (int i = 0; i < 2; ++i) {
        double& T = *tilt[i];
        T = T + (b[i] / A + c[i] - T) * 0.016666666666666666;
        restartIfOverflowed(T);
        b[i] = b[i] - T * A;
        c[i] = c[i] - T;
    }

    heave_stage1 = heave_stage1 + (b[2] - heave_stage1) * 0.05 * 0.5;
    restartIfOverflowed(heave_stage1);
    heave_stage2 = heave_stage2 + (heave_stage1 - heave_stage2) * 0.05 * 0.5;
    restartIfOverflowed(heave_stage2);
    b[2] = heave_stage2;
    double& Y = yaw_reference;
    if (std::fabs(c[2] - Y) > kPi)
        Y = Y > c[2] ? Y - kTurn : Y + kTurn;
    const double d = c[2] - Y;
    Y = Y + d * 0.05 * 0.2;
    if (std::fabs(d) > kHalfPi)
        Y = Y + d / 3;
    restartIfOverflowed(Y);
    c[2] = d;

    for (int i = 0; i < 3; ++i) {
        const int channels[2] = {i, i + 3};
        const double values[2] = {c[i], b[i]};
        for (int j = 0; j < 2; ++j) {
            const int k = channels[j];
            const uint16_t word = actuator(values[j], kScale[k]);
            buf[3 * k] = uint8_t(k);
            std::memcpy(buf + 3 * k + 1, &word, sizeof word);
        }
    }
    length = kPacketLength;
}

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
    for (double v : {in.rollDeg, in.pitchDeg, in.headingDeg, in.xAccel, in.yAccel, in.zAccel, in.gravity})
        if (!std::isfinite(v))
            return false;
    pack(in);
    return true;
}
