// The built-in small model aircraft (about two pounds): linear lift with a three-section
// stall model, drag growing at low Reynolds numbers, and a thrust proportional to throttle.
#include "src/FDM/Heronsim/larc_core.hpp"

#include <cmath>

namespace heronsim {

namespace {

constexpr double kWingArea = 3.61111, kSpan = 6.55, kChord = 0.551667;

// The change in lift coefficient once a wing section stalls. Above 1.1 it takes away the excess
// and a further 0.5: at 1.3 it returns -0.7, which leaves 0.6, and a higher value is brought down
// to the same 0.6.
double stallDecrement(double cl)
{
    if (cl > 1.1)
        return 1.1 - cl - 0.5;
    if (cl < -0.6)
        return -0.6 - cl - 0.5;
    return 0;
}

} // namespace

void LarcCore::larc_basic_init()
{
    GenericRecord& g = generic_;
    controls_.Throttle[3] = 0.2f;
    g.Mass = 0.06216199415677255;
    g.I_xx = 0.0454;
    g.I_yy = 0.0191;
    g.I_zz = 0.0721;
    g.I_xz = 0;
    g.Dx_pilot = g.Dy_pilot = g.Dz_pilot = 0;
}

void LarcCore::larc_basic_engine(double, int)
{
    GenericRecord& g = generic_;
    // Thrust does not depend on airspeed: half throttle gives 4, full throttle 8. It adds no
    // moment.
    g.F_X_engine = 8.0 * controls_.Throttle_pct;
    g.F_Y_engine = g.F_Z_engine = 0;
    g.M_l_engine = g.M_m_engine = g.M_n_engine = 0;
}

void LarcCore::larc_basic_aero(double, int)
{
    GenericRecord& g = generic_;
    rudder = 0.5 * controls_.Rudder_pedal;
    elevator = 0.5 * (controls_.Long_trim + controls_.Long_control);
    aileron = 0.5 * controls_.Lat_control;

    const double V = g.V_rel_wind;
    double p = 0, q = 0, r = 0;
    // The rates are made dimensionless by dividing by airspeed, so at rest they stay zero instead
    // of becoming infinite or NaN.
    if (V != 0) {
        p = g.P_body * kSpan / (2 * V);
        q = g.Q_body * kChord / (2 * V);
        r = g.R_body * kSpan / (2 * V);
    }

    const double t = g.Alpha - 0.0349066;
    const double clCentre = 5.5036 * t + 0.563172;
    const double clLeft = 5.5036 * (t - 0.3 * p) + 0.563172;
    const double clRight = 5.5036 * (t + 0.3 * p) + 0.563172;
    const double sc = stallDecrement(clCentre), sl = stallDecrement(clLeft), sr = stallDecrement(clRight);
    // The side sections differ from the centre by equal and opposite amounts, so their unstalled
    // lift averages to clCentre and just the stall losses need the weights of 1/4, 1/2, 1/4.
    const double CL = clCentre + 0.25 * sl + 0.5 * sc + 0.25 * sr;

    double CDp = 0.01 * CL * CL + 0.02;
    // The factor is 1 at 19.685 and 2 at a quarter of that speed. Below 0.1 it is left out, since
    // it grows without bound towards zero speed.
    if (V > 0.1)
        CDp *= std::pow(V / 19.685, -0.5);

    const double Y = CL * 0.139581 / 0.563172 * r - (0.250926 * g.Beta + 0.611798 * p);
    const double Ls = -0.45 * 0.5 * 0.3 * (sr - sl);
    const double dr = 0.05 * sr * sr, dl = 0.05 * sl * sl;
    const double Ns = 0.45 * 0.5 * 0.3 * (dr - dl);
    const double S = Ls * g.Cos_alpha - Ns * g.Sin_alpha;
    const double a = -0.00307921 * aileron;

    const double roll = Y + S + a;
    const double CD = 32 * roll * roll * kWingArea / 128.04296172624998 + CDp + 0.25 * dl + 0.5 * 0.05 * sc * sc + 0.25 * dr;
    const double lift = (7.50999 * q + CL + 0.162 * elevator) * g.Cos_alpha;
    const double qS = 0.5 * g.Density * V * V * kWingArea;
    const double cb2 = g.Cos_beta * g.Cos_beta;

    // Every force and moment carries qS, which goes with the square of the airspeed, so all of
    // them vanish at rest.
    g.F_X_aero = (lift * g.Sin_alpha * cb2 - CD * g.Cos_alpha) * qS;
    g.F_Y_aero = (0.29754 * r - 0.42382 * p - 0.41561 * g.Beta) * qS;
    g.F_Z_aero = (-CD * g.Sin_alpha - lift * g.Cos_alpha * cb2) * qS;

    g.M_l_aero = roll * qS * kSpan;
    g.M_m_aero = (0.25 * (0.5 * sc + 0.25 * sl + 0.25 * sr) - (0.575335 * t + 0.0112663) - 11.4975 * q -
                  0.597537 * elevator) *
                 qS * kChord;
    g.M_n_aero = (-0.0740898 * CL / 0.563172 * p + 0.0567069 * g.Beta - 0.0687755 * r +
                  (Ls * g.Sin_alpha + Ns * g.Cos_alpha) + 0.0527143 * aileron) *
                 qS * kSpan;
}

} // namespace heronsim
