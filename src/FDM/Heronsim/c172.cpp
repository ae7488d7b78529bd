// The built-in four-seat light single: table lift curve, flaps with detents and travel
// times, linear stability derivatives, and a simple power-available engine.
#include "src/FDM/Heronsim/larc_core.hpp"

#include <algorithm>
#include <cmath>

namespace heronsim {

namespace {

constexpr double kWingArea = 174, kSpan = 35.8, kChord = 4.9;

constexpr double kFlapDetent[4] = {0, 10, 20, 30};
constexpr double kFlapTime[4] = {0, 4, 2, 2}; // from detent i-1 to detent i, seconds
constexpr double kFlapLift[4] = {0, 0.2, 0.3, 0.35};
constexpr double kFlapDrag[4] = {0, 0.0021, 0.0085, 0.0191};
constexpr double kFlapPitch[4] = {0, -0.0654, -0.0981, -0.114};

constexpr double kAlpha[9] = {-0.087, 0, 0.14, 0.21, 0.24, 0.26, 0.28, 0.31, 0.35};
constexpr double kLift[9] = {-0.22, 0.25, 1.02, 1.252, 1.354, 1.44, 1.466, 1.298, 0.97};

/// Linear lookup: the first value at or below the first point, the last segment's line at
/// or beyond the last point. Rounded to single precision, as the tables were kept.
float lookup(const double* x, const double* y, int n, double at)
{
    if (!(at > x[0]))
        return float(y[0]);
    int i = 1;
    while (i < n - 1 && !(at < x[i]))
        ++i;
    return float(y[i - 1] + (y[i] - y[i - 1]) / (x[i] - x[i - 1]) * (at - x[i - 1]));
}

double segmentRate(int i)
{
    const double t = kFlapTime[i] > 0 ? kFlapTime[i] : 5.0;
    return (kFlapDetent[i] - kFlapDetent[i - 1]) / t;
}

} // namespace

void LarcCore::larc_c172_init()
{
    GenericRecord& g = generic_;
    controls_.Throttle[3] = 0.2f;
    g.Mass = 71.4862931;
    g.I_xx = 948;
    g.I_yy = 1346;
    g.I_zz = 1967;
    g.I_xz = 0;
    g.Dx_pilot = g.Dy_pilot = g.Dz_pilot = 0;
    _flaps.moving = false;
    _flaps.position = controls_.Flap_handle;
}

void LarcCore::larc_c172_aero(double dt, int)
{
    GenericRecord& g = generic_;
    g.Dx_cg = std::clamp(g.Dx_cg, -0.6, 0.43);
    g.Dy_cg = 0;
    g.Dz_cg = 2.499;

    // Flaps run towards the handle at the rate of the segment that holds it.
    const double h = controls_.Flap_handle;
    if (h < 0) {
        controls_.Flap_handle = 0;
        _flaps.position = 0;
    } else if (h > 30) {
        controls_.Flap_handle = 30;
        _flaps.position = 30;
    } else if (dt <= 0) {
        _flaps.position = h;
    } else {
        if (h != _flaps.lastHandle)
            _flaps.moving = true;
        if (_flaps.moving) {
            int i = 0;
            if (h > 0) {
                i = 1;
                while (i < 3 && kFlapDetent[i] < h)
                    ++i;
            }
            // Retracting runs at the rate of the segment above the handle; above the third
            // detent there is none, and the segment holding the handle sets the rate.
            _flaps.rate = h > _flaps.position ? segmentRate(std::max(i, 1)) : -segmentRate(std::min(i + 1, 3));
            if (std::fabs(h - _flaps.position) > std::fabs(_flaps.rate) * dt) {
                _flaps.position += _flaps.rate * dt;
            } else {
                _flaps.position = h;
                _flaps.moving = false;
            }
        }
    }
    _flaps.lastHandle = controls_.Flap_handle;

    const double sum = controls_.Long_control + controls_.Long_trim;
    elevator = sum * (sum <= 0 ? 28.0 : 23.0) * kDegToRad;
    aileron = -17.5 * kDegToRad * controls_.Lat_control;
    rudder = -16.0 * kDegToRad * controls_.Rudder_pedal;

    const double V = g.V_rel_wind;
    const double c2V = V > 33 ? kChord / (2 * V) : 0;
    const double b2V = V > 33 ? kSpan / (2 * V) : 0;
    const double qS = g.Dynamic_pressure * kWingArea, qSb = qS * kSpan, qSc = qS * kChord;

    const double clAlpha = lookup(kAlpha, kLift, 9, g.Alpha);
    const double dCL = lookup(kFlapDetent, kFlapLift, 4, _flaps.position);
    const double dCD = lookup(kFlapDetent, kFlapDrag, 4, _flaps.position);
    const double dCm = lookup(kFlapDetent, kFlapPitch, 4, _flaps.position);

    const double CL =
        clAlpha + dCL + (3.9 * g.Theta_dot + 1.7 * g.Alpha_dot) * c2V + 0.34763715372080395 * elevator;
    const double CD = 0.0830304 * CL * CL + 0.036 + dCD + 0.06 * elevator;
    const double CY = (0.21 * g.R_body - 0.037 * g.P_body) * b2V - 0.31 * g.Beta + 0.187 * rudder;
    const double Cm = (-5.2 * g.Alpha_dot - 12.4 * g.Q_body) * c2V - 0.02 + dCm - 1.8 * g.Alpha - 1.28 * elevator;
    const double Cn = (-0.03 * g.P_body - 0.099 * g.R_body) * b2V + 0.065 * g.Beta - 0.0053 * aileron - 0.0657 * rudder;
    const double Cl = (0.096 * g.R_body - 0.47 * g.P_body) * b2V - 0.089 * g.Beta - 0.09 * aileron + 0.0147 * rudder;

    const double X = -CD * qS, Y = CY * qS, Z = -CL * qS;
    g.F_X_aero = X * g.Cos_alpha * g.Cos_beta - Y * g.Cos_alpha * g.Sin_beta - Z * g.Sin_alpha;
    g.F_Y_aero = X * g.Sin_beta + Y * g.Cos_beta;
    g.F_Z_aero = X * g.Sin_alpha * g.Cos_beta - Y * g.Sin_alpha * g.Sin_beta + Z * g.Cos_alpha;
    g.M_l_aero = Cl * qSb;
    g.M_m_aero = Cm * qSc;
    g.M_n_aero = Cn * qSb;
}

void LarcCore::larc_c172_engine(double, int)
{
    GenericRecord& g = generic_;
    controls_.Throttle[3] = controls_.Throttle_pct;
    if (!g.Use_external_engine) {
        const float v = float(std::max(g.V_rel_wind, 10.0));
        const float h = float(std::max(g.Altitude, 0.0));
        float power = (0.00144f * v + 0.546f) * (1.0f - 1.6e-5f * h) * 160.0f;
        if (power < 0)
            power = 0;
        g.F_X_engine = power * 550.0f * controls_.Throttle[3] / v;
    }
    g.M_m_engine = g.F_X_engine * 0.734 * 4.9;
}

} // namespace heronsim
