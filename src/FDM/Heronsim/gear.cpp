// Ground reactions of the built-in aircraft: a spring-damper per contact point against the
// flat runway plane, with nose-wheel steering, brakes on the mains and a sideways friction
// that ramps in with the sideways speed. A standing wheel's tyre holds the aircraft still: it
// gives a little, along the wheel and sideways, before it slides (tyre_give.hpp).
#include "src/FDM/Heronsim/larc_core.hpp"
#include "src/FDM/Heronsim/tyre_give.hpp"

#include <cmath>

namespace heronsim {

struct GearPoint {
    double x, y, z;  // body axes from the reference point, ft
    double spring;   // lbf/ft
    double damping;  // lbf per ft/s
    bool wheel;
    double sliding, rolling, braking;
    int brake;       // 0 none, 1 right brake, 2 left brake
    bool steered;
};

namespace {

// The C172's struts give about 2 in under its weight (its spring-steel mains are stiff), so it
// stands about level; softer springs (1200 lbf/ft at the nose, 900 at each main) sat it 7
// degrees nose up, its mains pressed in a foot. The dampers keep about half of critical damping.
constexpr GearPoint kC172Gear[] = {{3.91, 0, 6.67, 5000, 450, true, 0.5, 0.01, 0, 0, true},
                                   {-1.47, 3.58, 6.71, 5000, 450, true, 0.5, 0.01, 0.6, 1, false},
                                   {-1.47, -3.58, 6.71, 5000, 450, true, 0.5, 0.01, 0.6, 2, false},
                                   {-15.67, 0, 2.42, 10000, 400, false, 0.3, 0, 0, 0, false}};
constexpr GearPoint kBasicGear[] = {{0.422, 0, 0.29, 2, 1, true, 0.5, 0.01, 0, 0, true},
                                    {0.026, 0.006, 0.409, 0.65, 0.3, true, 0.5, 0.01, 0.6, 1, false},
                                    {0.026, -0.006, 0.409, 0.65, 0.3, true, 0.5, 0.01, 0.6, 2, false},
                                    {-1.32, 0, 0.17, 1, 0.5, false, 0.3, 0, 0, 0, false}};
constexpr GearPoint kNavionGear[] = {{10, 0, 4, 1500, 100, true, 0.5, 0.01, 0.6, 0, true},
                                     {-1, 3, 4, 5000, 150, true, 0.5, 0.01, 0.6, 1, false},
                                     {-1, -3, 4, 5000, 150, true, 0.5, 0.01, 0.6, 2, false}};
// The Cherokee's mains have no brakes.
constexpr GearPoint kCherokeeGear[] = {{10, 0, 4, 1500, 100, true, 0.5, 0.01, 0.6, 0, true},
                                       {-1, 3, 4, 5000, 150, true, 0.5, 0.01, 0.6, 0, false},
                                       {-1, -3, 4, 5000, 150, true, 0.5, 0.01, 0.6, 0, false}};

constexpr double kRampTop = 0.8, kRampStart = 0.1, kRampEnd = 1.0;

} // namespace

void LarcCore::groundReactions(const GearPoint* points, int count, bool skipClear, double steering, double dt)
{
    GenericRecord& g = generic_;
    g.F_X_gear = g.F_Y_gear = g.F_Z_gear = 0;
    g.M_l_gear = g.M_m_gear = g.M_n_gear = 0;
    const double T11 = g.T_local_to_body_11, T12 = g.T_local_to_body_12, T13 = g.T_local_to_body_13;
    const double T21 = g.T_local_to_body_21, T22 = g.T_local_to_body_22, T23 = g.T_local_to_body_23;
    const double T31 = g.T_local_to_body_31, T32 = g.T_local_to_body_32, T33 = g.T_local_to_body_33;

    for (int i = 0; i < count; ++i) {
        const GearPoint& pt = points[i];
        const double rx = pt.x - g.Dx_cg, ry = pt.y - g.Dy_cg, rz = pt.z - g.Dz_cg;
        const double h = g.D_cg_above_rwy - (T13 * rx + T23 * ry + T33 * rz);
        if (skipClear && h >= 0) {
            _tyreGive[i] = {};
            continue;
        }
        settleHeading();
        const double brake = pt.brake == 1 ? controls_.Right_brake : pt.brake == 2 ? controls_.Left_brake : 0.0;
        const double psi = g.Psi + (pt.steered ? steering : 0.0);
        const double cpsi = std::cos(psi), spsi = std::sin(psi);

        // Velocity of the point over the ground, local axes.
        const double bx = g.Q_body * rz - g.R_body * ry;
        const double by = g.R_body * rx - g.P_body * rz;
        const double bz = g.P_body * ry - g.Q_body * rx;
        const double north = T11 * bx + T21 * by + T31 * bz + g.V_north_rel_ground;
        const double east = T12 * bx + T22 * by + T32 * bz + g.V_east_rel_ground;
        const double down = T13 * bx + T23 * by + T33 * bz + g.V_down_rel_ground;
        const double vf = north * cpsi + east * spsi;
        const double vs = east * cpsi - north * spsi;

        const double N = h < 0 ? std::fmin(0.0, h * pt.spring - down * pt.damping) : 0.0;

        // A wheel standing is held by its tyre's give (tyre_give.hpp): held by its brakes
        // it no longer shivers and creeps, nor drifts sideways below the ramp's start.
        TyreGive& give = _tyreGive[i];
        give.step(N != 0, vf, vs, dt);

        double muF, muS;
        if (pt.wheel) {
            muF = pt.rolling + (pt.braking - pt.rolling) * brake;
            const double side = std::fabs(vs);
            if (side < kRampStart)
                muS = standingSideGrip(pt.sliding, side, kRampStart);
            else if (side < kRampEnd)
                muS = kRampTop / (kRampEnd - kRampStart) * (side - kRampStart);
            else
                muS = pt.sliding;
        } else {
            muF = muS = pt.sliding;
        }
        const double Ff = pt.wheel ? muF * N * tyreHeld(give.along, vf) : vf >= 0 ? muF * N : -muF * N;
        const double Fs = pt.wheel && std::fabs(vs) < kRampStart ? muS * N * tyreHeld(give.side, vs)
                          : vs >= 0                             ? muS * N
                                                                : -muS * N;

        const double fn = Ff * cpsi - Fs * spsi, fe = Ff * spsi + Fs * cpsi, fd = N;
        const double Fx = T11 * fn + T12 * fe + T13 * fd;
        const double Fy = T21 * fn + T22 * fe + T23 * fd;
        const double Fz = T31 * fn + T32 * fe + T33 * fd;
        g.F_X_gear += Fx;
        g.F_Y_gear += Fy;
        g.F_Z_gear += Fz;
        // Moments about the reference point: larc_accel moves the total to the cg, so the
        // arms here must not already be taken from the cg.
        g.M_l_gear += Fz * pt.y - Fy * pt.z;
        g.M_m_gear += Fx * pt.z - Fz * pt.x;
        g.M_n_gear += Fy * pt.x - Fx * pt.y;
    }
}

namespace {
template <size_t N>
constexpr int countOf(const GearPoint (&)[N])
{
    static_assert(N <= LarcCore::kMostGearPoints);
    return int(N);
}
} // namespace

void LarcCore::larc_c172_gear(double dt, int)
{
    const double steering =
        controls_.Rudder_pedal * (0.01 + 0.04 * (1 - generic_.V_calibrated_kts / 130));
    groundReactions(kC172Gear, countOf(kC172Gear), true, steering, dt);
}

void LarcCore::larc_basic_gear(double dt, int)
{
    const double steering =
        controls_.Rudder_pedal * (0.01 + 0.04 * (1 - generic_.V_calibrated_kts / 130));
    groundReactions(kBasicGear, countOf(kBasicGear), true, steering, dt);
}

void LarcCore::larc_navion_gear(double dt, int)
{
    groundReactions(kNavionGear, countOf(kNavionGear), false, 0.03 * controls_.Rudder_pedal, dt);
}

void LarcCore::larc_cherokee_gear(double dt, int)
{
    groundReactions(kCherokeeGear, countOf(kCherokeeGear), false, 0.03 * controls_.Rudder_pedal, dt);
}

} // namespace heronsim
