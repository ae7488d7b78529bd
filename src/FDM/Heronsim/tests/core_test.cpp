// The legacy core with its built-in aircraft, stepped alone: model selection, the C172 at
// rest on the runway, its flaps, the ground reactions' moments, a take-off and a level
// flight at the C172's cruise, and the small model aircraft at rest.
#include "src/FDM/Heronsim/larc_core.hpp"

#include "keelson/misc/tests/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <memory>
#include <string>

namespace {

using namespace heronsim;

constexpr double kDeg = 0.017453292519943295;
constexpr double kDt = 1.0 / 120;
constexpr double kRunwayFt = 14;
constexpr double kGroundHeight = 3.758099; // cg above the runway with the wheels on it
constexpr double kGroundPitch = 0.0074002;

/// A core placed at 49.19 N on a runway 14 ft above sea level, heading east.
std::unique_ptr<LarcCore> onRunway(const char* model, double throttle = 0)
{
    auto core = std::make_unique<LarcCore>();
    GenericRecord& g = core->generic_;
    g.Latitude = 49.19 * kDeg;
    g.Longitude = -123.18 * kDeg;
    g.Altitude = kRunwayFt + kGroundHeight;
    g.Runway_altitude = kRunwayFt;
    g.Runway_latitude = g.Latitude;
    g.Runway_longitude = g.Longitude;
    g.Runway_heading = 90;
    g.Theta = kGroundPitch;
    g.Psi = 90 * kDeg;
    core->controls_.Throttle_pct = float(throttle);
    core->larc_toplevel_init(kDt, model);
    return core;
}

/// A C172 at 100 kt and 3000 ft heading east, pitched up 2 degrees, at half throttle.
std::unique_ptr<LarcCore> inCruise()
{
    auto core = std::make_unique<LarcCore>();
    GenericRecord& g = core->generic_;
    g.Latitude = 49.19 * kDeg;
    g.Altitude = 3000;
    g.Psi = 90 * kDeg;
    g.Theta = 2 * kDeg;
    g.V_east = 100 * kKtsToFps;
    core->controls_.Throttle_pct = 0.5f;
    core->larc_toplevel_init(kDt, "c172");
    return core;
}

bool finite(const GenericRecord& g)
{
    const double* v = &g.Mass;
    const double* end = &g.H_pilot_rwy + 1;
    for (; v < end; ++v)
        if (reinterpret_cast<const void*>(v) != reinterpret_cast<const void*>(&g.Use_external_engine) &&
            !std::isfinite(*v))
            return false;
    return true;
}

double gearDownForce(const GenericRecord& g)
{
    return g.T_local_to_body_13 * g.F_X_gear + g.T_local_to_body_23 * g.F_Y_gear + g.T_local_to_body_33 * g.F_Z_gear;
}

TEST(LegacyCore, ModelNamesSelectCaseInsensitivelyAndUnknownOnesFlyTheC172)
{
    struct Case {
        const char* name;
        int model;
        const char* logged; // null: no warning
    };
    const Case cases[] = {{"c172", LarcCore::C172, nullptr},
                          {"C172", LarcCore::C172, nullptr},
                          {"Basic", LarcCore::Basic, nullptr},
                          {"foo", LarcCore::C172, "Unknown Heronsim aircraft: foo; defaulting to C172"},
                          {"", LarcCore::C172, "Unknown Heronsim aircraft: ; defaulting to C172"},
                          {"navion", LarcCore::Navion, nullptr},
                          {"Cherokee", LarcCore::Cherokee, nullptr},
                          {"avocet", LarcCore::C172, "Heronsim aircraft avocet is not in this build; defaulting to C172"}};
    for (const Case& c : cases) {
        keelson::testing::LogCapture log;
        LarcCore core;
        EXPECT_EQ(core.larc_toplevel_init(kDt, c.name), 1);
        EXPECT_EQ(core.larc_current_model, c.model) << c.name;
        const auto messages = log.take();
        bool found = false;
        for (const auto& m : messages)
            found = found || (c.logged && m.text == c.logged);
        if (c.logged)
            EXPECT_TRUE(found) << c.name;
        else
            EXPECT_TRUE(messages.empty()) << c.name << ": " << messages.front().text;
        EXPECT_EQ(core.larc_init_state_names_count, LarcCore::kStateNameCount);
    }
    // The state names are filled once.
    LarcCore core;
    core.larc_init_state_names();
    core.larc_init_state_names();
    EXPECT_EQ(core.larc_init_state_names_count, 13);
    EXPECT_STREQ(core.larc_init_state_names_list[12].parameter, "generic_.earth_position_angle");
}

TEST(LegacyCore, C172AtRestOnTheRunwayCarriesItsWeightOnTheGear)
{
    auto core = onRunway("c172");
    const GenericRecord& g = core->generic_;
    double thetaAt9 = 0;
    for (int i = 0; i < 1200; ++i) {
        core->larc_update(1);
        ASSERT_TRUE(finite(g)) << "step " << i;
        if (i == 1080)
            thetaAt9 = g.Theta;
    }
    EXPECT_NEAR(-gearDownForce(g), g.Mass * g.Gravity, 0.01 * g.Mass * g.Gravity);
    EXPECT_NEAR(g.D_cg_above_rwy, kGroundHeight, 0.5);
    EXPECT_LT(std::fabs(g.V_ground_speed), 0.5);
    // On struts that give a couple of inches it settles about level, and stays there.
    EXPECT_LT(std::fabs(g.Theta), 2 * kDeg);
    EXPECT_NEAR(g.Theta, thetaAt9, 0.1 * kDeg);
    EXPECT_NEAR(core->Simtime, 10, 1e-9);
    // No steps, no change.
    const double before = g.V_down;
    core->larc_update(0);
    EXPECT_EQ(g.V_down, before);
}

TEST(LegacyCore, GearMomentsAboutTheCgTakeTheArmsFromTheCgOnce)
{
    // Level, rolling slowly north, every wheel pressed 0.1 ft into the runway, cg forward of
    // the reference point: the pitching moment about the cg is that of the spring and
    // friction forces at their arms from the cg, whatever the cg's place.
    for (double cgX : {0.0, 0.4, -0.5}) {
        LarcCore core;
        core.larc_toplevel_init(kDt, "c172");
        GenericRecord& g = core.generic_;
        g.Phi = g.Theta = g.Psi = 0;
        core.larc_loop(0, -1);
        g.Dx_cg = cgX;
        g.Dz_cg = 2.499;
        g.P_body = g.Q_body = g.R_body = 0;
        g.V_east_rel_ground = g.V_down_rel_ground = 0;
        g.V_north_rel_ground = 1;
        const double noseDepth = 0.1, mainDepth = 0.1;
        // The mains sit 0.04 ft lower than the nose: put the cg so that each is pressed in.
        g.D_cg_above_rwy = (6.71 - 2.499) - mainDepth;
        core.larc_c172_gear(0, 0);
        g.F_X_aero = g.F_Y_aero = g.F_Z_aero = g.M_l_aero = g.M_m_aero = g.M_n_aero = 0;
        g.F_X_engine = g.F_Y_engine = g.F_Z_engine = g.M_l_engine = g.M_m_engine = g.M_n_engine = 0;
        core.larc_accel();
        const double nose = -5000 * (noseDepth - 0.04), main = -5000 * mainDepth; // down forces
        // The rolling friction (0.01) pushes each wheel back along the runway.
        const double expected = -(nose * (3.91 - cgX) + 2 * main * (-1.47 - cgX)) +
                                0.01 * (nose * (6.67 - 2.499) + 2 * main * (6.71 - 2.499));
        EXPECT_NEAR(g.M_m_cg, expected, 1e-6) << cgX;
        EXPECT_NEAR(g.F_Z, nose + 2 * main, 1e-6) << cgX;
        EXPECT_NEAR(g.F_X, 0.01 * (nose + 2 * main), 1e-6) << cgX;
    }
}

TEST(LegacyCore, WheelsRollBrakeAndSlideWithTheirOwnCoefficients)
{
    // Level, heading north, rolling at 20 ft/s with the wheels 0.06 ft (nose) and 0.1 ft
    // (mains) into the runway: normal forces 300 and 500 lbf each.
    struct Case {
        float rightBrake, leftBrake;
        double sideways; // ft/s to the east
        double fx, fy, mn;
    };
    const double nose = -300, main = -500;
    const Case cases[] = {
        {0, 0, 0, 0.01 * (nose + 2 * main), 0, 0},
        {1, 0, 0, 0.01 * (nose + main) + 0.6 * main, 0, -(0.6 * main) * 3.58 - (0.01 * main) * -3.58},
        {1, 1, 0, 0.01 * nose + 1.2 * main, 0, 0},
        {0, 0, 0.55, 0.01 * (nose + 2 * main), 0.4 * (nose + 2 * main), 0.4 * nose * 3.91 + 0.4 * 2 * main * -1.47},
        {0, 0, -2.0, 0.01 * (nose + 2 * main), -0.5 * (nose + 2 * main), -0.5 * (nose * 3.91 + 2 * main * -1.47)},
    };
    for (const Case& c : cases) {
        LarcCore core;
        core.larc_toplevel_init(kDt, "c172");
        GenericRecord& g = core.generic_;
        g.Phi = g.Theta = g.Psi = 0;
        core.larc_loop(0, -1);
        g.Dx_cg = g.Dy_cg = 0;
        g.Dz_cg = 2.499;
        g.P_body = g.Q_body = g.R_body = 0;
        g.V_north_rel_ground = 20;
        g.V_east_rel_ground = c.sideways;
        g.V_down_rel_ground = 0;
        g.D_cg_above_rwy = (6.71 - 2.499) - 0.1;
        core.controls_.Right_brake = c.rightBrake;
        core.controls_.Left_brake = c.leftBrake;
        core.controls_.Rudder_pedal = 0;
        core.larc_c172_gear(0, 0);
        EXPECT_NEAR(g.F_X_gear, c.fx, 1e-9) << c.rightBrake << c.leftBrake << " " << c.sideways;
        EXPECT_NEAR(g.F_Y_gear, c.fy, 1e-9) << c.rightBrake << c.leftBrake << " " << c.sideways;
        EXPECT_NEAR(g.F_Z_gear, nose + 2 * main, 1e-9);
        EXPECT_NEAR(g.M_n_gear, c.mn, 1e-9) << c.rightBrake << c.leftBrake << " " << c.sideways;
    }
}

TEST(LegacyCore, FlapsRunAtTheRateOfTheirSegment)
{
    struct Case {
        double from, to;
        double afterOneSecond; // position 1 s after the handle moved
        double seconds;        // when it reaches the handle
    };
    const Case cases[] = {{0, 20, 5, 4.0}, {0, 10, 2.5, 4.0}, {30, 25, 25, 1.0}, {30, 0, 27.5, 12.0}};
    for (const Case& c : cases) {
        LarcCore core;
        core.controls_.Flap_handle = float(c.from);
        core.larc_toplevel_init(0.1, "c172");
        ASSERT_EQ(core.flapPosition(), c.from);
        core.controls_.Flap_handle = float(c.to);
        int steps = 0;
        double atOneSecond = NAN;
        while (core.flapPosition() != c.to && steps < 200) {
            core.larc_update(1);
            ++steps;
            if (steps == 10)
                atOneSecond = core.flapPosition();
            ASSERT_GE(core.flapPosition(), std::min(c.from, c.to) - 1e-9);
            ASSERT_LE(core.flapPosition(), std::max(c.from, c.to) + 1e-9);
        }
        EXPECT_EQ(core.flapPosition(), c.to) << c.from << " -> " << c.to;
        EXPECT_NEAR(steps * 0.1, c.seconds, 1e-9) << c.from << " -> " << c.to;
        if (steps >= 10)
            EXPECT_NEAR(atOneSecond, c.afterOneSecond, 1e-9) << c.from << " -> " << c.to;
    }
    // Handles outside the travel are limited and the flaps jump there.
    for (const auto& [handle, limited] : {std::pair{40.0, 30.0}, std::pair{-5.0, 0.0}}) {
        LarcCore core;
        core.larc_toplevel_init(0.1, "c172");
        core.controls_.Flap_handle = float(handle);
        core.larc_update(1);
        EXPECT_EQ(core.controls_.Flap_handle, limited);
        EXPECT_EQ(core.flapPosition(), limited);
    }
}

TEST(LegacyCore, BasicAtRestHasNoAerodynamicForce)
{
    auto core = onRunway("basic");
    const GenericRecord& g = core->generic_;
    EXPECT_EQ(core->larc_current_model, LarcCore::Basic);
    EXPECT_EQ(g.V_rel_wind, 0);
    for (double v : {g.F_X_aero, g.F_Y_aero, g.F_Z_aero, g.M_l_aero, g.M_m_aero, g.M_n_aero})
        EXPECT_EQ(v, 0);
    EXPECT_TRUE(finite(g));
}

TEST(LegacyCore, C172TakesOffAtFullThrottleAndClimbs)
{
    auto core = onRunway("c172", 1.0);
    const GenericRecord& g = core->generic_;
    core->controls_.Long_control = -0.2f; // a little back pressure from the start
    double liftoff = -1, rollFt = 0;
    const double startNorth = g.D_cg_north_of_rwy, startEast = g.D_cg_east_of_rwy;
    for (int i = 1; i <= 120 * 60; ++i) {
        core->larc_update(1);
        ASSERT_TRUE(finite(g)) << "step " << i;
        if (liftoff < 0 && g.D_cg_above_rwy > kGroundHeight + 5) {
            liftoff = i * kDt;
            rollFt = std::hypot(g.D_cg_north_of_rwy - startNorth, g.D_cg_east_of_rwy - startEast);
        }
    }
    ASSERT_GT(liftoff, 0) << "never left the runway";
    EXPECT_LT(liftoff, 40);
    EXPECT_GT(rollFt, 100);
    EXPECT_GT(g.D_cg_above_rwy, 200) << "climbing a minute after the start";
    EXPECT_LT(std::fabs(g.Phi), 20 * kDeg);
}

TEST(LegacyCore, LevelFlightStaysBounded)
{
    // 100 kt at 3000 ft with part throttle: whatever the trim, a stable aircraft settles into
    // a climb or descent with no divergence in a minute.
    const std::unique_ptr<LarcCore> cruising = inCruise();
    LarcCore& core = *cruising;
    GenericRecord& g = core.generic_;
    // The speed and the vertical speed swing (the phugoid) in each half minute.
    struct Swing {
        double lo = 1e9, hi = -1e9;
        void add(double v) { lo = std::min(lo, v), hi = std::max(hi, v); }
        double range() const { return hi - lo; }
    } speed[2], sink[2];
    for (int i = 1; i <= 120 * 60; ++i) {
        core.larc_update(1);
        ASSERT_TRUE(finite(g)) << "step " << i;
        ASSERT_LT(std::fabs(g.Phi), 30 * kDeg) << "step " << i;
        ASSERT_LT(std::fabs(g.Theta), 30 * kDeg) << "step " << i;
        speed[i > 120 * 30].add(g.V_true_kts);
        sink[i > 120 * 30].add(g.V_down);
    }
    // The swing dies down rather than grows, the wings stay level and the heading holds (no
    // spiral), and the descent it settles into is a gentle one.
    EXPECT_LT(speed[1].range(), 0.6 * speed[0].range()) << speed[0].range() << " kt, then " << speed[1].range();
    EXPECT_LT(sink[1].range(), 0.6 * sink[0].range()) << sink[0].range() << " ft/s, then " << sink[1].range();
    EXPECT_LT(std::fabs(g.Phi), 1 * kDeg);
    EXPECT_NEAR(g.Psi, 90 * kDeg, 2 * kDeg);
    EXPECT_LT(std::fabs(g.V_down), 25) << "ft/s";
    EXPECT_GT(g.V_true_kts, 50);
    EXPECT_LT(g.V_true_kts, 160);
    EXPECT_NEAR(g.Altitude, 3000, 2000);
}

TEST(LegacyCore, NavionAndCherokeeAtRestCarryTheirWeightOnTheGear)
{
    for (const char* model : {"navion", "cherokee"}) {
        auto core = onRunway(model);
        core->generic_.Altitude = kRunwayFt + 3.8;
        core->larc_loop(0, -1);
        core->larc_update(120 * 10);
        const GenericRecord& g = core->generic_;
        ASSERT_TRUE(finite(g)) << model;
        EXPECT_NEAR(-gearDownForce(g), g.Mass / kInverseG0, 0.01 * g.Mass / kInverseG0) << model;
    }
}

TEST(LegacyCore, NavionScalesItsTrimForcesWithTheSquareOfTheSpeed)
{
    LarcCore core;
    core.larc_toplevel_init(kDt, "navion");
    GenericRecord& g = core.generic_;
    for (auto [V, F] : {std::pair{88.0, 0.25}, {176.0, 1.0}, {300.0, 1.0}}) {
        g.V_rel_wind = V;
        g.W_body = 15.34;
        g.V_body = g.P_body = g.Q_body = g.R_body = g.Beta = 0;
        core.controls_.Long_control = core.controls_.Long_trim = 0;
        core.larc_navion_aero(kDt, 0);
        EXPECT_NEAR(g.F_X_aero, ((-0.0451 * (V - 176)) * g.Mass - 573.75) * F, 1e-9) << V;
        EXPECT_NEAR(g.F_Z_aero, ((-0.3697 * (V - 176)) * g.Mass - 2750) * F, 1e-9) << V;
    }
}

TEST(LegacyCore, CherokeeFliesFromCruiseWithoutDiverging)
{
    // Its alpha-dot term is large enough to diverge within ten steps if it fed on its own
    // accelerations; flown for a minute from each start it stays finite, near its height and
    // at flying speeds, and its normal load stays that of an aircraft.
    const struct {
        double altitudeFt, speedKt, pitchDeg;
        float throttle;
    } starts[] = {{3000, 100, 2, 0.6f}, {1000, 80, 0, 0.3f}, {6000, 120, 4, 1.0f}};
    for (const auto& s : starts) {
        LarcCore core;
        GenericRecord& g = core.generic_;
        g.Latitude = 49.19 * kDeg;
        g.Altitude = s.altitudeFt;
        g.Psi = 90 * kDeg;
        g.Theta = s.pitchDeg * kDeg;
        g.V_east = s.speedKt * kKtsToFps * std::cos(g.Theta);
        g.V_down = -s.speedKt * kKtsToFps * std::sin(g.Theta);
        core.controls_.Throttle_pct = s.throttle;
        core.larc_toplevel_init(kDt, "cherokee");
        const double weight = g.Mass / kInverseG0;
        for (int i = 1; i <= 120 * 60; ++i) {
            core.larc_update(1);
            ASSERT_TRUE(finite(g)) << s.altitudeFt << " ft, step " << i;
            ASSERT_LT(std::fabs(g.F_Z_aero), 8 * weight) << s.altitudeFt << " ft, step " << i;
            ASSERT_NEAR(g.Altitude, s.altitudeFt, 1500) << s.altitudeFt << " ft, step " << i;
            ASSERT_LT(g.V_true_kts, 200) << s.altitudeFt << " ft, step " << i;
        }
        EXPECT_GT(g.V_true_kts, 50) << s.altitudeFt << " ft";
    }
}

TEST(LegacyCore, CherokeeThrustIsFiniteAtRestAndPositiveAloft)
{
    LarcCore core;
    core.larc_toplevel_init(kDt, "cherokee");
    GenericRecord& g = core.generic_;
    core.controls_.Throttle_pct = 1;
    g.V_rel_wind = 0;
    g.Altitude = 0;
    core.larc_cherokee_engine(kDt, 0);
    EXPECT_TRUE(std::isfinite(g.F_X_engine));
    EXPECT_GT(g.F_X_engine, 0);
    double previous = INFINITY;
    for (double altitude : {0.0, 3400.0, 5000.0, 10000.0}) {
        g.Altitude = altitude;
        g.V_rel_wind = 150;
        core.larc_cherokee_engine(kDt, 0);
        EXPECT_GT(g.F_X_engine, 0) << altitude;
        EXPECT_LT(g.F_X_engine, previous) << altitude;
        previous = g.F_X_engine;
    }
    // At rest its aerodynamics divide by no speed.
    g.V_rel_wind = g.Dynamic_pressure = 0;
    g.Alpha_dot = g.Q_body = 0.1;
    core.larc_cherokee_aero(kDt, 0);
    EXPECT_EQ(g.F_Z_aero, 0);
    EXPECT_TRUE(std::isfinite(g.M_m_aero));
}

} // namespace

TEST(LegacyCore, EachStepTakesTheLatitudeItIsGivenFromOutside)
{
    // The step, the air data and the accelerations share the trigonometry of the geocentric
    // latitude; a latitude written from outside between steps (a move, a reset) must be the
    // one each of them turns into rates and accelerations.
    LarcCore core;
    GenericRecord& g = core.generic_;
    g.Latitude = 49.19 * kDeg;
    g.Altitude = 3000;
    g.Psi = 45 * kDeg;
    g.V_east = 80 * kKtsToFps;
    g.V_north = 60 * kKtsToFps;
    core.controls_.Throttle_pct = 0.5f;
    core.larc_toplevel_init(kDt, "c172");
    core.larc_update(50);
    const double start = g.Lat_geocentric;
    // Moved north, kept, to the other hemisphere, to a signed zero and each way of it, back.
    for (const double lat : {start + 0.01, start + 0.01, -0.7, 0.0, -0.0, 0.0, start}) {
        SCOPED_TRACE(lat);
        g.Lat_geocentric = lat;
        const double radius = g.Radius_to_vehicle;
        core.larc_step(kDt, 0);
        EXPECT_EQ(g.Longitude_dot, g.V_east / (radius * std::cos(lat)));
        EXPECT_EQ(g.R_local, -std::tan(lat) * g.V_east / radius);
        core.larc_aux();
        EXPECT_EQ(g.V_east_rel_ground,
                  g.V_east - std::cos(g.Lat_geocentric) * g.Sea_level_radius * kEarthRotationRate);
        core.larc_model(kDt, 0);
        core.larc_accel();
        const double tanLat = std::tan(g.Lat_geocentric);
        EXPECT_EQ(g.V_dot_north,
                  (g.V_north * g.V_down - g.V_east * g.V_east * tanLat) / g.Radius_to_vehicle + g.F_north / g.Mass);
        EXPECT_EQ(g.V_dot_east,
                  (g.V_east * g.V_north * tanLat + g.V_east * g.V_down) / g.Radius_to_vehicle + g.F_east / g.Mass);
    }
}

TEST(LegacyCore, ArcSinesTakeTheirRatiosClampedToOneAndANaNAsOne)
{
    // The sideslip's sine is the side speed over the airspeed and the pitch's the direction
    // cosine: each is clamped to [-1, 1] before its arc sine, a NaN taken as 1 (a NaN state
    // reads 90 degrees, not NaN).
    const std::unique_ptr<LarcCore> core = inCruise();
    GenericRecord& g = core->generic_;
    core->larc_update(10);
    const double nan = std::nan("");
    const struct {
        double u, v, w, beta;
    } cases[] = {{100, 0.0, 5, 0.0}, {0, 50, 0, M_PI / 2}, {0, -50, 0, -M_PI / 2}, {3, 4, 0, std::asin(0.8)},
                 {nan, 0, 0, M_PI / 2}, {0, nan, 0, M_PI / 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.u << " " << c.v << " " << c.w);
        // With the direction cosines all 0, the body speeds are the gusts alone.
        g.T_local_to_body_11 = g.T_local_to_body_12 = g.T_local_to_body_13 = 0;
        g.T_local_to_body_21 = g.T_local_to_body_22 = g.T_local_to_body_23 = 0;
        g.T_local_to_body_31 = g.T_local_to_body_32 = g.T_local_to_body_33 = 0;
        g.U_gust = c.u;
        g.V_gust = c.v;
        g.W_gust = c.w;
        core->larc_aux();
        EXPECT_EQ(g.Beta, c.beta);
    }

    // A record cleared to zeros has no mass: its first step makes the attitude NaN.
    LarcCore cleared;
    cleared.larc_toplevel_init(kDt, "c172");
    cleared.generic_ = GenericRecord{};
    cleared.larc_loop(0, -1);
    EXPECT_EQ(cleared.generic_.Theta, M_PI / 2);
}

namespace {

/// The record's doubles, each compared by its bits (a NaN is equal to a NaN).
void expectSameRecord(const GenericRecord& a, const GenericRecord& b)
{
    const double* x = &a.Mass;
    const double* y = &b.Mass;
    const double* end = &a.H_pilot_rwy + 1;
    for (; x < end; ++x, ++y) {
        if (reinterpret_cast<const void*>(x) == reinterpret_cast<const void*>(&a.Use_external_engine))
            continue;
        const bool bothNaN = std::isnan(*x) && std::isnan(*y);
        EXPECT_TRUE(bothNaN || std::bit_cast<uint64_t>(*x) == std::bit_cast<uint64_t>(*y))
            << "field at offset " << (reinterpret_cast<const char*>(x) - reinterpret_cast<const char*>(&a)) << ": "
            << *x << " against " << *y;
    }
}

} // namespace

TEST(LegacyCore, AnUpdateEndsWhereTheSameStepsOneByOneEnd)
{
    // An update's steps may leave the heading to the end of the run (or to the gear, when a
    // wheel touches); the record it ends with must be, bit for bit, the one that the same
    // steps taken one at a time leave, every field, the heading included.
    struct Case {
        const char* name;
        const char* model;
        bool onGround;
        float rudder, aileron;
        double heading;
    };
    const Case cases[] = {{"C172 banked into a turn", "c172", false, 0.2f, 0.3f, 350},
                          {"C172 rolling with rudder", "c172", true, 0.6f, 0, 90},
                          {"C172 heading through north", "c172", false, -0.4f, -0.2f, 2},
                          {"Navion rolling with rudder", "navion", true, 0.5f, 0, 180},
                          {"Basic rolling", "basic", true, 0.3f, 0, 270}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<LarcCore> cores[2];
        for (auto& core : cores) {
            core = c.onGround ? onRunway(c.model, 0.8) : inCruise();
            core->generic_.Psi = c.heading * kDeg;
            core->controls_.Rudder_pedal = c.rudder;
            core->controls_.Lat_control = c.aileron;
            core->larc_loop(0, -1);
        }
        for (int round = 0; round < 6; ++round) {
            cores[0]->larc_update(37);
            for (int i = 0; i < 37; ++i)
                cores[1]->larc_loop(kDt, 0);
            expectSameRecord(cores[0]->generic_, cores[1]->generic_);
        }
    }
}
