// The Navion and the Cherokee, the two four-seat light aircraft built into the legacy core:
// the Navion as stability-derivative increments about its trim point at 176 ft/s, the
// Cherokee as coefficient build-ups in single precision with a metric engine model. Neither
// sets mass properties: the adapter gives them (navionMassProperties, cherokeeMassProperties).
#include "src/FDM/Heronsim/larc_core.hpp"

#include <cmath>

namespace heronsim {

namespace {

/// 1 / (speed) for the rate terms, 0 at rest: no rate term divides by a zero speed.
double inverseSpeed(double v) { return v > 1.0 ? 1.0 / v : 0.0; }

} // namespace

// The Cherokee's vertical force has a large alpha-dot term: at cruise its force per unit of
// alpha-dot is over a hundred times the aircraft's mass times its speed. The alpha-dot the
// air data give is the previous step's, made from the accelerations that term itself
// produced, so taken as it comes the term would feed itself back with a gain far above one
// and the model would diverge within a few steps. The term is an apparent mass: the rate it
// takes is the one it would make together with every other force. Removing its own share
// from the air-data rate leaves the rate of the other forces alone; with alpha-dot =
// (U * W_dot - W * U_dot) / (U^2 + W^2) and the term's force along Z and, through the axial
// coefficient, along -sin(alpha) X, the consistent rate is that rate divided by 1 - s, s
// the term's share of alpha-dot per unit of alpha-dot (negative in forward flight, where
// this is exact). With the flow from behind the divisor is 1 + |s|, which keeps the step
// bounded; at rest the term is zero and this changes nothing.
double LarcCore::cherokeeAlphaDot(double forcePerAlphaDot)
{
    const GenericRecord& g = generic_;
    const double U = g.U_body, W = g.W_body, X = U * U + W * W, m = g.Mass;
    if (forcePerAlphaDot == 0 || X == 0 || g.V_rel_wind == 0 || !(m > 0))
        return g.Alpha_dot;
    const ApparentMass& last = _cherokeeApparentMass;
    const double others = g.Alpha_dot - (U * last.f_z - W * last.f_x) / (m * X);
    const double share = forcePerAlphaDot * (U + W * g.Sin_alpha) / (m * X);
    const double rate = others / (1 + std::fabs(share));
    return std::isfinite(rate) ? rate : g.Alpha_dot;
}

void LarcCore::larc_navion_init()
{
    controls_.Throttle[3] = 0.2f;
    GenericRecord& g = generic_;
    g.Dx_pilot = g.Dy_pilot = g.Dz_pilot = 0;
    controls_.Long_control = controls_.Lat_control = controls_.Rudder_pedal = 0;
}

void LarcCore::larc_navion_aero(double, int)
{
    GenericRecord& g = generic_;
    const double V = g.V_rel_wind, m = g.Mass;
    elevator = 0.3 * controls_.Long_control;
    aileron = 0.1 * controls_.Lat_control;
    rudder = -0.1 * controls_.Rudder_pedal;
    const double F = std::fmin(1.0, (V / 176) * (V / 176));
    const double w = g.W_body - 15.34, u = V - 176;
    g.F_X_aero = ((0.03607 * w - 0.0451 * u) * m - 573.75) * F;
    g.F_Y_aero = -0.2543 * m * g.V_body * F;
    g.F_Z_aero = ((-2.0244 * w - 0.3697 * u - 28.17 * elevator) * m - 2750) * F;
    g.M_l_aero = (-8.402 * g.P_body - 15.982 * g.Beta + 2.193 * g.R_body + 28.984 * aileron + 2.548 * rudder) *
                 g.I_xx * F;
    g.M_m_aero = (-2.0767 * g.Q_body - 0.05 * w - 11.1892 * (controls_.Long_trim + elevator)) * g.I_yy * F;
    g.M_n_aero = (-0.3498 * g.P_body + 4.495 * g.Beta - 0.7605 * g.R_body - 0.2218 * aileron - 4.597 * rudder) *
                 g.I_zz * F;
}

void LarcCore::larc_navion_engine(double, int)
{
    GenericRecord& g = generic_;
    controls_.Throttle[3] = controls_.Throttle_pct;
    g.F_X_engine = controls_.Throttle[3] * 813.4 / 0.83;
    g.F_Z_engine = controls_.Throttle[3] * 11.36 / 0.83;
}

// The same start as the Navion's. The runway stays where the simulator put it: clearing it
// would move the ground under an aircraft already placed.
void LarcCore::larc_cherokee_init() { larc_navion_init(); }

void LarcCore::larc_cherokee_aero(double, int)
{
    GenericRecord& g = generic_;
    // The airspeed, dynamic pressure and deflections the core computes; the deflections with
    // the Navion's gains (radians per unit of control).
    const float V = float(g.V_rel_wind), qbar = float(g.Dynamic_pressure);
    elevator = 0.3 * controls_.Long_control;
    aileron = 0.1 * controls_.Lat_control;
    rudder = -0.1 * controls_.Rudder_pedal;
    const float de = float(elevator), da = float(aileron), dr = float(rudder);
    const float alpha = float(g.Alpha), beta = float(g.Beta);
    const float sa = float(g.Sin_alpha), ca = float(g.Cos_alpha);
    const float ps = float(g.R_body * g.Sin_alpha + g.P_body * g.Cos_alpha);
    const float rs = float(g.R_body * g.Cos_alpha - g.P_body * g.Sin_alpha);
    const float inv = float(inverseSpeed(V));
    constexpr float kCZAlphaDot = -21884.65625f;
    const float k = qbar * 157.5f;
    const double alphaDot = cherokeeAlphaDot(double(k) * kCZAlphaDot * 5.25 * 0.5 * inv);
    const float ahat = 5.25f * float(alphaDot) * 0.5f * inv, qhat = 5.25f * float(g.Q_body) * 0.5f * inv;
    const float phat = 30.0f * ps * 0.5f * inv, rhat = 30.0f * rs * 0.5f * inv;

    const float Cm = -1.0230826f * alpha + 0.0959f - 0.084295f * ahat - 6.3477015f * qhat - 0.6032088f * de;
    const float Cl = -0.10654592f * beta - 0.4704f * phat + 0.1665f * rhat - 0.0480403f * da;
    const float CY = -0.29005682f * beta + 0.000476816f * rhat;
    const float Cn = 0.09196787f * beta - 0.0691f * phat - 0.093f * rhat - 0.009496646f * dr;
    const float apparent = kCZAlphaDot * ahat;
    const float CZ = apparent - 0.11875f - 4.748075f * alpha - 2.741969f * qhat - 0.2604734f * de;
    const float induced = 4.748075f * alpha;
    const float CX = float(-0.031745f - induced * induced / 10.763096431198631 - double(CZ) * double(sa));

    _cherokeeApparentMass = {-double(k) * apparent * sa, double(k) * apparent};
    g.F_X_aero = k * CX;
    g.F_Y_aero = k * CY;
    g.F_Z_aero = k * CZ;
    g.M_m_aero = k * 5.25f * Cm;
    g.M_l_aero = k * 30.0f * (Cl * ca - Cn * sa);
    g.M_n_aero = k * 30.0f * (Cn * ca + Cl * sa);
}

void LarcCore::larc_cherokee_engine(double, int)
{
    GenericRecord& g = generic_;
    controls_.Throttle[3] = controls_.Throttle_pct;
    const float v = g.V_rel_wind < 3.048 ? 10.0f : float(g.V_rel_wind * 0.3048);
    const float P = std::fabs(controls_.Throttle[3]) * 180.0f * 745.7f;
    const float n = float(5.8333335 / 46979.1015625 * (double(P) - 87246.9) + 39.166666666666664);
    const float J = v / n / 1.8806159f;
    float eta = 0.8f;
    if (J < 0.7f)
        eta = float((double(J) - 0.3) * 0.625 + 0.55);
    else if (J > 0.85f)
        eta = float(0.8 - (double(J) - 0.85) * 1.3333333333333335);
    // The lapse is per metre of altitude: the altitude in feet converted once.
    const float h = float(g.Altitude * 0.3048);
    const float available = float((double(h) * (-90975.3984375 / 7620) + 134226) / 134226 * double(P));
    g.F_X_engine = double(available * eta / v) * 0.2248;
    g.F_Y_engine = g.F_Z_engine = 0;
}

void LarcCore::navionMassProperties()
{
    GenericRecord& g = generic_;
    g.Mass = 2750 * kInverseG0;
    g.I_xx = 1048;
    g.I_yy = 3000;
    g.I_zz = 3530;
    g.I_xz = 0;
}

void LarcCore::cherokeeMassProperties()
{
    GenericRecord& g = generic_;
    g.Mass = 2450 * kInverseG0;
    g.I_xx = 1070;
    g.I_yy = 1249;
    g.I_zz = 2312;
    g.I_xz = 0;
}

} // namespace heronsim
