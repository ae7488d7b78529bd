// The AVOCET model in flight: coefficient build-up, surfaces, engine, gear, the force step
// and the core's "avocet" kind, on small aircraft files of each test's own.
#include "src/FDM/avocet-model/autopilot.hpp"
#include "src/FDM/avocet-model/avocet_model.hpp"
#include "src/FDM/avocet-model/recorder.hpp"
#include "src/FDM/avocet-model/tests/aircraft_fixture.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/tests/log_capture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

namespace avocet {
namespace {

using testing::AircraftFolder;

/// An aircraft loaded and decoded, with a state to fly it in.
struct Flight : AircraftFolder {
    AvocetModelState state;
    // Loads the text as the aircraft file, then decodes it into the state. If loading fails the
    // state stays undecoded, so tests assert on the result and print result.report before they go
    // on.
    bool fly(const std::string& text)
    {
        if (!load(text))
            return false;
        avocet_decode(*aircraft, state);
        return true;
    }
    // Runs one coefficient step of 0.01 s at the given time. Tests set angles, speeds and
    // deflections first, because the terms are computed from them during this call.
    void coefficients(double Simtime = 1) { avocet_coefficients(*aircraft, generic_, controls_, state, Simtime, 0.01); }
};

// The shared geometry enters many expected values: cbar gives the 5 in 5 / 200, and Sw gives the
// 150 in the aerodynamic forces. Changing a number here means working those out again.
const std::string kGeometry = "geometry bw 30\ngeometry cbar 5\ngeometry Sw 150\n";

// Rows worked through: 0.3 + 5 * 0.1 gives the lift 0.8. CDK multiplies the square of the lift,
// 0.05 * 1 * 1 = 0.05, and CLK shifts the lift first, 0.05 * (1 - 0.2) * (1 - 0.2) = 0.032.
TEST(AvocetCoefficients, TermsAddInFileOrderAsTheFormulasSay)
{
    struct Case {
        const char* lines;
        double Alpha, elevator;
        double CL, CD;
    } cases[] = {
        {"CL CLo 0.3\nCL CL_a 5\n", 0.1, 0, 0.8, 0},
        {"CL CLo 1\nCD CDK 0.05\n", 0, 0, 1, 0.05},
        {"CL CLo 1\nCD CDK 0.05\nCD CLK 0.2\n", 0, 0, 1, 0.032},
        // Drag of a deflection does not care about its sign.
        {"CD CD_de 0.1\n", 0, 0.2, 0, 0.02},
        {"CD CD_de 0.1\n", 0, -0.2, 0, 0.02},
        {"CD CD_de -0.1\n", 0, -0.2, 0, 0.02},
        // The induced drag sees the lift of the same step, whatever the file's order.
        {"CD CDK 0.05\nCL CLo 1\n", 0, 0, 1, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        Flight f;
        ASSERT_TRUE(f.fly(kGeometry + c.lines)) << f.result.report;
        f.generic_.Alpha = c.Alpha;
        f.state.s.elevator = c.elevator;
        f.coefficients();
        EXPECT_NEAR(f.state.c.CL, c.CL, 1e-12);
        EXPECT_NEAR(f.state.c.CD, c.CD, 1e-12);
    }
    Flight f;
    ASSERT_TRUE(f.fly(kGeometry + "CL CLo 0.3\nCL CL_a 5\n"));
    f.generic_.Alpha = 0.1;
    f.coefficients();
    // save_of returns what one term contributed, looked up by its code: 0.3 for the constant and 5
    // * 0.1 = 0.5 for the slope. Their sum is the 0.8 of the first row.
    EXPECT_DOUBLE_EQ(f.state.save_of(code("CL_map", "CLo")), 0.3);
    EXPECT_DOUBLE_EQ(f.state.save_of(code("CL_map", "CL_a")), 0.5);
}

// The saved term is -10 * 0.1 * 5 / 200 = -0.025 in both runs. With the factor 2 the total becomes
// -0.05 while the saved value stays, so a recorded term shows the value before scaling.
TEST(AvocetCoefficients, SlipstreamFactorScalesWhatIsAddedNotWhatIsSaved)
{
    for (const char* eta : {"", "engine eta_q_Cm_q 2\n"}) {
        Flight f;
        ASSERT_TRUE(f.fly(kGeometry + "Cm Cm_q -10\n" + eta)) << f.result.report;
        // The body speed goes into the rate factor cbar / (2 * U), here 5 / 200. It is set equal
        // to the relative wind, so the two speeds agree.
        f.generic_.U_body = f.generic_.V_rel_wind = 100;
        f.generic_.Q_body = 0.1;
        f.coefficients();
        const double saved = -10 * 0.1 * 5 / 200.0;
        EXPECT_NEAR(f.state.save_of(code("Cm_map", "Cm_q")), saved, 1e-15);
        EXPECT_NEAR(f.state.c.Cm, *eta ? 2 * saved : saved, 1e-15);
    }
}

// Normally the factor is cbar / (2 * U), 5 / 200 at 100. At -5 it is 0 without the speed curve;
// with it the denominator is 33 + U, giving 5 / 28 at -5 and 5 / 33 at 0.
TEST(AvocetCoefficients, RateFactorsAtLowAndBackwardSpeeds)
{
    struct Case {
        double U;
        bool curve1;
        double cbar_2U;
    } cases[] = {
        {100, false, 5 / 200.0},
        {-5, false, 0},
        {-5, true, 5 / 28.0},
        {0, true, 5 / 33.0},
    };
    for (const Case& c : cases) {
        Flight f;
        ASSERT_TRUE(f.fly(kGeometry + (c.curve1 ? "init use_dyn_on_speed_curve1\n" : "")));
        f.generic_.U_body = c.U;
        f.generic_.Alpha_dot = 0.3;
        avocet_rate_factors(*f.aircraft, f.generic_, f.state);
        EXPECT_NEAR(f.state.cbar_2U, c.cbar_2U, 1e-15) << c.U;
        // The step also writes to the generic record: Alpha_dot is cleared in the rows at or below
        // 33 and kept at 100, whether or not the curve is in use.
        EXPECT_EQ(f.generic_.Alpha_dot, c.U > 33 ? 0.3 : 0.0);
    }
    // Backwards at the speed where the curve's denominator would vanish, and beyond it.
    for (double U : {-33.0, -1000.0}) {
        Flight f;
        ASSERT_TRUE(f.fly(kGeometry + "init use_dyn_on_speed_curve1\n"));
        f.generic_.U_body = U;
        avocet_rate_factors(*f.aircraft, f.generic_, f.state);
        EXPECT_TRUE(std::isfinite(f.state.cbar_2U) && f.state.cbar_2U > 0) << U;
        EXPECT_TRUE(std::isfinite(f.state.b_2U)) << U;
    }
}

TEST(AvocetControls, StickDamperAndActuators)
{
    Flight f;
    ASSERT_TRUE(f.fly(kGeometry + "controlSurface de 20 15\n"));
    // The two travel limits differ, so each half of the stick has its own scale: full stick one
    // way gives -20 degrees, about -0.349 rad, and the other way +15 degrees, about 0.262 rad.
    for (auto [stick, elevator] : {std::pair{-1.0f, -0.34906584}, std::pair{1.0f, 0.26179938}}) {
        f.controls_.Long_control = stick;
        avocet_surface_step(*f.aircraft, f.generic_, f.controls_, f.state, 0.01);
        EXPECT_NEAR(f.state.s.elevator, elevator, 1e-8);
    }
    // The pitch damper keeps the stick's own limits.
    Flight d;
    // With a damper gain of 0 the damper adds no deflection of its own, so this path must give the
    // same elevator as the plain stick above.
    ASSERT_TRUE(d.fly(kGeometry + "controlSurface de 20 15\ncontrolSurface use_elevator_sas_type1\n"
                                  "controlSurface elevator_sas_KQ 0\n"));
    for (auto [stick, elevator] : {std::pair{-1.0f, -0.34906584}, std::pair{1.0f, 0.26179938}}) {
        d.controls_.Long_control = stick;
        avocet_surface_step(*d.aircraft, d.generic_, d.controls_, d.state, 0.01);
        EXPECT_NEAR(d.state.s.elevator, elevator, 1e-8);
    }
    struct Limit {
        // The position moves towards the command by at most one step and never past it: from 0.95
        // with step 0.1 it stops at 1, not 1.05. From 0.5 it goes to 0.6 or 0.4, and a position
        // already at the command stays.
        double command, step, position, result;
    } limits[] = {{1, .1, .95, 1}, {1, .1, .5, .6}, {0, .1, .5, .4}, {.5, .1, .5, .5}};
    for (const Limit& l : limits)
        EXPECT_NEAR(avocet_rate_limit(l.command, l.step, l.position), l.result, 1e-15);
}

TEST(AvocetControls, DoubletIsUpThenDown)
{
    Flight f;
    ASSERT_TRUE(f.fly(kGeometry + "controlSurface elevator_doublet 2 10 4\n")) << f.result.report;
    const double a = f.aircraft->elevator_doublet_angle;
    // With a zero angle the rows for up, down and off would all expect 0 and prove nothing.
    ASSERT_NE(a, 0);
    for (auto [t, sign] : {std::pair{9.9, 0}, {10.0, 1}, {12.0, 1}, {12.01, -1}, {14.0, -1}, {14.01, 0}}) {
        // Clearing the elevator each time leaves just what this call puts there, so a row outside
        // the doublet must read 0.
        f.state.s.elevator = 0;
        avocet_test_inputs(*f.aircraft, f.state, t);
        EXPECT_DOUBLE_EQ(f.state.s.elevator, sign * a) << t;
    }
}

// Both runs use the same file except for the outside_control line, so the differences in trim,
// flaps and override flags come from that line alone and not from the trim or elevator step lines.
TEST(AvocetControls, OutsideCockpitTrimsFlapsAndTakesTheControls)
{
    for (bool takesOver : {false, true}) {
        SCOPED_TRACE(takesOver);
        Flight f;
        ASSERT_TRUE(f.fly(kGeometry + "init use_avocet_network cockpit 5500\n" +
                          (takesOver ? "init outside_control\n" : "") +
                          "controlSurface de 20 15\ncontrolSurface flap_max 30\ncontrolSurface flap_rate 10\n"
                          "controlSurface set_Long_trim 0.1\ncontrolSurface elevator_step 0.05 0\n"))
            << f.result.report;
        OutsideControls& o = f.state.outside;
        o.flap_command = 0.5;
        o.trim_up = true;
        f.controls_.Long_control = 0.5f;
        // 300 steps of 0.01 s are 3 s. The flaps need 1.5 s of that to reach 15 degrees at 10
        // degrees per second, so they have settled when they are checked. Surfaces move before the
        // coefficients are computed in each step.
        for (int i = 0; i < 300; ++i) {
            avocet_surface_step(*f.aircraft, f.generic_, f.controls_, f.state, 0.01);
            f.coefficients(1 + i * 0.01);
        }
        EXPECT_NEAR(o.trim, 0.3, 1e-9);
        // The outside flap command is a fraction of flap_max: 0.5 * 30 = 15 degrees. The handle
        // keeps degrees while flap_pos below is in radians. The handle is set in both runs, even
        // when the flaps themselves stay.
        EXPECT_FLOAT_EQ(f.controls_.Flap_handle, 15);
        // Taken over, the outside trim is the aircraft's, the four controls count as driven by
        // the model, and the flaps stay; else the flaps follow the command at their rate.
        EXPECT_EQ(f.state.s.elevator_override, takesOver);
        EXPECT_EQ(f.state.s.aileron_override, takesOver);
        EXPECT_EQ(f.state.s.rudder_override, takesOver);
        EXPECT_EQ(f.state.s.throttle_override, takesOver);
        if (takesOver) {
            EXPECT_FLOAT_EQ(f.controls_.Long_trim, 0.3f);
            EXPECT_FLOAT_EQ(f.controls_.Long_control, 0.5f) << "the outside stick is left alone";
            EXPECT_EQ(f.state.s.flap_pos, 0);
        } else {
            EXPECT_FLOAT_EQ(f.controls_.Long_trim, 0);
            EXPECT_NEAR(f.state.s.flap_pos, 15 * kDegToRad, 1e-9);
        }
        avocet_engine_step(*f.aircraft, f.generic_, f.controls_, f.state, 4);
        // The engine step comes after the surfaces have set the throttle flag and must leave it as
        // it found it.
        EXPECT_EQ(f.state.s.throttle_override, takesOver);
        // The held trim stops at full travel.
        for (int i = 0; i < 1000; ++i)
            avocet_surface_step(*f.aircraft, f.generic_, f.controls_, f.state, 0.01);
        EXPECT_EQ(o.trim, 1);
    }
}

// At 0.5 of full travel per second, ten calls of 0.1 s raise the gear halfway. The drag term
// follows the position and not the lever: 0.02 * 0.5 = 0.01.
TEST(AvocetControls, GearTravelsAtItsRateAndItsTermsFollow)
{
    // The kind has to be registered before larc_init can find it by the name "avocet". The
    // aircraft folder must also be set by then, since the aircraft is loaded during that call.
    avocet_register_model();
    AircraftFolder f;
    f.file("aircraft.dat", kGeometry + "mass Weight 2000\nmass I_xx 1\nmass I_yy 1\nmass I_zz 1\n"
                                       "gear gear_rate 0.5\nCD CD_dg 0.02\n");
    heronsim::LarcCore core;
    core.aircraft_dir = f.dir.path();
    core.larc_init("avocet");
    // The core hands out its extension as a general type. The cast is checked for null because
    // every later line goes through this pointer.
    auto* model = dynamic_cast<AvocetModel*>(core.extension());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->state().gear_pos_norm, 1) << "the gear starts down";
    for (int i = 0; i < 10; ++i)
        model->moveGear(false, 0.1);
    EXPECT_NEAR(model->state().gear_pos_norm, 0.5, 1e-12);
    // The lever reads up at once, although the gear is still halfway.
    EXPECT_EQ(model->state().Gear_handle, 0);
    core.larc_update(1);
    EXPECT_NEAR(model->state().save_of(code("CD_map", "CD_dg")), 0.01, 1e-12);
    // Three seconds at 0.5 per second would carry the gear from 0.5 to 2, so the result 1 shows
    // that the travel is limited.
    for (int i = 0; i < 30; ++i)
        model->moveGear(true, 0.1);
    EXPECT_EQ(model->state().gear_pos_norm, 1) << "and stops at the lever";
}

// For the c172 engine the throttle 0.83 gives a thrust of 350. The throttle is a float, so thrust
// is compared with a loose tolerance, while the moment is checked against the thrust just computed
// and can be held to 1e-9.
TEST(AvocetEngine, C172AndCherokeeModels)
{
    Flight f;
    ASSERT_TRUE(f.fly(kGeometry + "engine c172\n"));
    f.controls_.Throttle_pct = 0.83f;
    avocet_engine_step(*f.aircraft, f.generic_, f.controls_, f.state, 1);
    EXPECT_NEAR(f.generic_.F_X_engine, 350, 1e-4);
    EXPECT_NEAR(f.generic_.F_Z_engine, 4.9, 1e-5);
    EXPECT_NEAR(f.generic_.M_m_engine, f.generic_.F_X_engine * 0.734 * 5, 1e-9);

    // The Cherokee's thrust falls with height but stays positive well above 3400 ft.
    Flight c;
    ASSERT_TRUE(c.fly(kGeometry + "engine cherokee\n"));
    c.controls_.Throttle_pct = 1;
    c.generic_.V_rel_wind = 100;
    // Infinity lets the first height pass the falling test. After that each thrust is compared
    // with the one at the height before.
    double previous = INFINITY;
    for (double altitude : {0.0, 5000.0, 10000.0}) {
        c.generic_.Altitude = altitude;
        avocet_engine_step(*c.aircraft, c.generic_, c.controls_, c.state, 1);
        EXPECT_GT(c.generic_.F_X_engine, 0) << altitude;
        EXPECT_LT(c.generic_.F_X_engine, previous) << altitude;
        previous = c.generic_.F_X_engine;
    }
}

/// Level on the runway, at rest, with the body axes on the local ones.
void level(heronsim::GenericRecord& g, double height)
{
    g.T_local_to_body_11 = g.T_local_to_body_22 = g.T_local_to_body_33 = 1;
    // A negative height puts the centre of gravity below the runway, which presses a gear mounted
    // at zero offset into the ground by that amount.
    g.D_cg_above_rwy = height;
}

// With the centre of gravity at -0.1, gears 0 and 3 are each compressed by 0.1 and push with 1000
// * 0.1 = 100, together -200 because up is negative in Z. Gear 1 has no lines in the file and must
// not report contact.
TEST(AvocetGear, SpringPerGearContactAndNoFrictionAtRest)
{
    Flight f;
    ASSERT_TRUE(f.fly(kGeometry + "gear Dz_gear 0 0\ngear kgear 0 1000\ngear Dz_gear 3 0\ngear kgear 3 1000\n"
                                  "gear Dz_gear 5 -2\ngear kgear 5 1000\n"));
    level(f.generic_, -0.1);
    avocet_gear_step(*f.aircraft, f.generic_, f.controls_, f.state, 0);
    EXPECT_NEAR(f.generic_.F_Z_gear, -200, 1e-9); // gears 0 and 3; gear 5 is 1.9 ft up
    EXPECT_EQ(f.generic_.F_X_gear, 0);
    EXPECT_EQ(f.generic_.F_Y_gear, 0);
    EXPECT_TRUE(f.state.wow[0]);
    EXPECT_FALSE(f.state.wow[1]);
    EXPECT_TRUE(f.state.wow[3]);
    EXPECT_FALSE(f.state.wow[5]);

    // Rolling forward, the sliding gear drags.
    f.generic_.V_north_rel_ground = 10;
    avocet_gear_step(*f.aircraft, f.generic_, f.controls_, f.state, 0);
    // The expected -30 is 0.3 times the load of a single gear, 100, and not of the 200 that both
    // touching gears carry.
    EXPECT_NEAR(f.generic_.F_X_gear, 0.3 * -100, 1e-9);
}

// The second row has a body-axis X term but no Z term. Both rows must then give the forces from CL
// and CD alone: -10 * 150 * 0.5 = -750 in Z and -10 * 150 * 0.05 = -75 in X.
TEST(AvocetForces, WindAxesWithoutBothBodyCoefficients)
{
    for (const char* lines : {"CL CLo 0.5\nCD CDo 0.05\n", "CL CLo 0.5\nCD CDo 0.05\nCD CXo 0.1\n"}) {
        Flight f;
        ASSERT_TRUE(f.fly(kGeometry + "mass Weight 2000\nmass I_xx 1\nmass I_yy 1\nmass I_zz 1\n" + lines));
        heronsim::GenericRecord& g = f.generic_;
        g.Dynamic_pressure = 10;
        // Zero angles have cosine 1. The cosines are separate fields, and setting them here makes
        // the wind axes coincide with the body axes, so lift and drag map straight onto Z and X.
        g.Cos_alpha = g.Cos_beta = 1;
        avocet_force_moment_step(*f.aircraft, g, f.controls_, f.state, 1, 0.01);
        EXPECT_NEAR(g.F_Z_aero, -10 * 150 * 0.5, 1e-9) << lines;
        EXPECT_NEAR(g.F_X_aero, -10 * 150 * 0.05, 1e-9) << lines;
    }
}

// The point asks for level 2 at 10 s. Two unit steps spread over the segment from 0 to 10 fall at
// 5 s and 10 s.
TEST(AvocetFog, PointsSpreadTheirVisibilityStepsOverTheSegment)
{
    Flight f;
    ASSERT_TRUE(f.fly(kGeometry + "mass Weight 2000\nfog fog_segments 1\nfog fog_point 10 2\n"))
        << f.result.report;
    std::vector<double> events;
    // Running on to 20 s, twice the segment's length, shows that no further step comes after the
    // last point.
    for (int i = 0; i <= 2000; ++i) {
        const double t = i * 0.01;
        avocet_force_moment_step(*f.aircraft, f.generic_, f.controls_, f.state, t, 0.01);
        // The direction is nonzero just in the call where a step happens, so each step is
        // collected once. fog_pending keeps the sum, which is 2 at the end.
        if (f.state.fog_direction != 0) {
            EXPECT_EQ(f.state.fog_direction, 1) << t;
            events.push_back(t);
        }
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NEAR(events[0], 5, 0.02);
    EXPECT_NEAR(events[1], 10, 0.02);
    EXPECT_EQ(f.state.fog_pending, 2);
}

// The call number doubles as the simulation time, so the first column shows which calls were
// written: every third one. Alpha_deg is 0.1 * 57.29578 = 5.72958 at the stream's six digits.
TEST(AvocetRecorder, HeaderBeforeEveryValueLineEveryRateStep)
{
    Flight f;
    ASSERT_TRUE(f.fly(kGeometry + "init recordRate 40\nrecord Simtime\nrecord Alpha_deg\nrecord debug4\n"))
        << f.result.report;
    Recorder recorder;
    avocet_recorder_decode(*f.aircraft, recorder);
    std::ostringstream out;
    // The recorder keeps a pointer to the stream and does not own it here, so the stream has to
    // live as long as the steps that write to it.
    recorder.out = &out;
    f.generic_.Alpha = 0.1;
    for (int call = 1; call <= 7; ++call)
        avocet_record_step(*f.aircraft, f.generic_, f.controls_, f.state, recorder, call, 0.01);
    // Calls 1, 4 and 7; debug4 has a column in the header but no value.
    EXPECT_EQ(out.str(), "\n# Simtime  Alpha_deg  debug4  \n1 5.72958 "
                         "\n# Simtime  Alpha_deg  debug4  \n4 5.72958 "
                         "\n# Simtime  Alpha_deg  debug4  \n7 5.72958 ");
}

// Covers columns from each source: the generic record, coefficients, saved terms, controls,
// surfaces, engine, ice demonstration and probes. Columns are written in the order of the file's
// record lines, so the table's order also fixes the expected header.
TEST(AvocetRecorder, EachKindOfColumnReadsItsValue)
{
    const struct Column {
        const char* name;
        double value;
    } columns[] = {
        {"Alpha", 0.25},        {"Alpha_deg", 0.25 * 57.29577951}, {"CL", 1.5},
        {"elevator_deg", 5.72958}, {"flapper_phi_deg", 90},        {"CL_a_save", 1.25},
        {"Long_trim", 0.5},      {"rpm", 60},                        {"eps_alpha_max", 12},
        {"beta_flow_iced_tail", 0.125}, {"Gamma_clean_wing", 7},     {"eta_tail", 0.2},
        {"Weight", 2000},        {"trigger_on", 0},
        {"LD", 0}, // no glide ratio at rest, not a division by zero
    };
    std::string lines = kGeometry + "mass Weight 2000\nCL CL_a 5\n";
    std::string header = "\n# ";
    for (const Column& c : columns) {
        lines += std::string("record ") + c.name + "\n";
        header += std::string(c.name) + "  ";
    }
    Flight f;
    ASSERT_TRUE(f.fly(lines)) << f.result.report;
    Recorder recorder;
    avocet_recorder_decode(*f.aircraft, recorder);
    std::ostringstream out;
    recorder.out = &out;
    f.generic_.Alpha = 0.25;
    // This must run before the assignments below. It fills the saved term CL_a, 5 * 0.25 = 1.25,
    // and also writes the total lift, which is then replaced by 1.5 so that the two columns cannot
    // be mistaken for each other.
    f.coefficients();
    f.state.c.CL = 1.5;
    f.state.s.elevator = 0.1;
    f.state.flapper.phi = 90 / 57.29577951;
    f.controls_.Long_trim = 0.5f;
    // One turn per second, 2 * pi rad/s, which the rpm column shows as 60.
    f.state.omega = 6.283185307179586;
    f.state.demo.eps_alpha_max = 12;
    // The first index picks clean (0) or iced (1), the second wing (0) or tail (1). This is
    // therefore the iced tail, and Gamma[0][0] below is the clean wing.
    f.state.probe.beta_flow[1][1] = 0.125;
    f.state.probe.Gamma[0][0] = 7;
    f.state.eta_tail = 0.2;
    avocet_record_step(*f.aircraft, f.generic_, f.controls_, f.state, recorder, 1, 0.01);
    const std::string text = out.str();
    ASSERT_EQ(text.substr(0, header.size() + 1), header + "\n");
    std::istringstream values(text.substr(header.size() + 1));
    for (const Column& c : columns) {
        // If the line holds too few values, v keeps its NaN and the comparison fails, even for a
        // column that expects 0.
        double v = NAN;
        values >> v;
        // The tolerance grows with the value because the text carries about six significant
        // digits: 2000 may be off by 0.02, a zero by 0.00001.
        EXPECT_NEAR(v, c.value, 1e-5 * (1 + std::fabs(c.value))) << c.name;
    }
}

// The path points into a folder that does not exist, so opening fails. That must end in a log
// message and not in an exception, and the core must still be able to step.
TEST(AvocetRecorder, AFileThatCannotBeOpenedIsReportedAndTheModelFlies)
{
    avocet_register_model();
    AircraftFolder f;
    f.file("aircraft.dat", kGeometry + "mass Weight 2000\nmass I_xx 1\nmass I_yy 1\nmass I_zz 1\nrecord Simtime\n");
    // The capture has to exist before larc_init, because the message is logged during that call.
    keelson::testing::LogCapture log;
    heronsim::LarcCore core;
    core.aircraft_dir = f.dir.path();
    core.record_path = f.dir / "no-such-folder/avocet_record.dat";
    core.larc_init("avocet");
    bool reported = false;
    for (const auto& m : log.take())
        reported = reported || m.text.find("cannot be written") != std::string::npos;
    EXPECT_TRUE(reported);
    core.larc_update(10);
    EXPECT_TRUE(std::isfinite(core.generic_.Altitude));
}

TEST(AvocetAutopilot, HoldsStartFromZeroAndStayFiniteAtRest)
{
    // The states are filled with values other than 0 on purpose. Step number 0 must start them
    // afresh, or the first result would not be 0. The extra output is -25 degrees in radians.
    double s[5] = {1, 2, 3, 4, 5}, a = 0;
    EXPECT_EQ(avocet_alt_hold(0, 0, 100, 0, 60, 0.01, 0, s, &a), 0.0);
    EXPECT_NEAR(a, -0.4363323129985824, 1e-15);
    double h[7] = {}, out[2] = {1, 1};
    avocet_heading_hold(0, 0, 0, 0.5, 50, 0.01, 10, 0, out, 0, h);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], 0.0);
    // The laws' values over their first steps, from hold_laws_reference.py: the first step's
    // surfaces are 0 (the states start at 0), then the holds act.
    const double altitude[] = {0.0, -0.2036762639516556, -0.7639950479169679, -1.2732308860906034};
    const double heading[][2] = {{0.0, 0.0},
                                 {-0.06532128912187497, 0.03364581079169903},
                                 {-0.15286281836722493, 0.009661095706601624},
                                 {-0.16049099107216896, 0.016246544830498894}};
    // Leftover nines again stand for an earlier use. The step number i is 0 on the first pass,
    // which resets the states, and later passes build on what the arrays then hold.
    double sa[5] = {9, 9, 9, 9, 9}, sh[7] = {9, 9, 9, 9, 9, 9, 9};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(avocet_alt_hold(0, 0.02, 1000, 950, 55, 0.05, i, sa, nullptr), altitude[i], 1e-12) << i;
        double lateral[2] = {};
        avocet_heading_hold(0.1, 0.3, 0.02, 0.5, 55, 0.05, 11, 0.01, lateral, i, sh);
        EXPECT_NEAR(lateral[0], heading[i][0], 1e-12) << i;
        EXPECT_NEAR(lateral[1], heading[i][1], 1e-12) << i;
    }
    // Engaged at rest, every hold stays finite.
    double x[4] = {}, y[7] = {}, hh[7] = {};
    // The airspeed argument is 0 throughout. A hold that divided by it would turn infinite or NaN,
    // and its states would carry that into the following steps, hence 100 steps and not one.
    for (int i = 0; i < 100; ++i) {
        double o1[2], o2[2];
        const double e = avocet_pitch_hold(0.1, 0.01, 0.2, 0, 0.01, i, x);
        avocet_roll_hold(0.1, 0.01, 0, 0, 0.01, 10, 0.01, o1, i, y);
        avocet_heading_hold(0.1, 0.2, 0.01, 0.5, 0, 0.01, 10, 0.01, o2, i, hh);
        ASSERT_TRUE(std::isfinite(e) && std::isfinite(o1[0]) && std::isfinite(o1[1]) && std::isfinite(o2[0]) &&
                    std::isfinite(o2[1]))
            << i;
    }
}

// Ice starts at 10 s and grows over 20 s to 0.5, so at 20 s it is 0.5 * 10 / 20 = 0.25 and from 30
// s it stays at 0.5. CLo then becomes 0.1 * (1 - 0.2 * 0.5) = 0.09.
TEST(AvocetIce, SeverityGrowsScalesIcedTermsAndBootsShedIt)
{
    Flight f;
    ASSERT_TRUE(f.fly(kGeometry + "ice iceTime 10\nice transientTime 20\nice eta_ice_final 0.5\n"
                                  "ice kCLo -0.2\nice bootTime 0 50\nCL CLo 0.1\nCL CL_ih 1\ngeometry ih 0.1\n"))
        << f.result.report;
    // Each call advances the model's ice state to the given time, so the checks below have to run
    // in order of time.
    const auto at = [&](double t) {
        f.coefficients(t);
        return f.state.eta_ice;
    };
    EXPECT_EQ(at(5), 0);
    EXPECT_NEAR(f.state.c.CL, 0.1 + 0.1, 1e-15) << "clean before the onset";
    EXPECT_NEAR(at(20), 0.25, 1e-12);
    EXPECT_NEAR(at(40), 0.5, 1e-12);
    // The iced term is scaled; a term without an ice factor is not.
    EXPECT_NEAR(f.state.save_of(code("CL_map", "CLo")), 0.09, 1e-15);
    EXPECT_NEAR(f.state.save_of(code("CL_map", "CL_ih")), 0.1, 1e-15);
    EXPECT_NEAR(at(45), 0.5, 1e-12);
    EXPECT_NEAR(at(50), 0.0, 1e-12) << "the boot at 50 sheds the ice";
    EXPECT_NEAR(at(60), 0.5 / 20 * 10, 1e-12) << "and it grows again from 50";
}

// The factor 1 - 6 * 0.5 = -2 turns 0.1 into -0.2, and a deflection of 0.2 makes that -0.04. The
// magnitude is taken after the ice scaling, so both the total and the saved term are +0.04 for
// either direction.
TEST(AvocetIce, AnIcedDragTermOfADeflectionKeepsNoSign)
{
    // Ice turns the term's value negative: 0.1 * (1 - 6 * 0.5).
    Flight f;
    ASSERT_TRUE(f.fly(kGeometry + "ice iceTime 0\nice eta_ice_final 0.5\nice kCD_de -6\nCD CD_de 0.1\n"))
        << f.result.report;
    for (double elevator : {0.2, -0.2}) {
        f.state.s.elevator = elevator;
        f.coefficients(1);
        EXPECT_NEAR(f.state.c.CD, 0.04, 1e-15) << elevator;
        EXPECT_EQ(f.state.save_of(code("CD_map", "CD_de")), f.state.c.CD);
    }
}

// The first part checks the increments alone, the second that the coefficient step adds them to
// the clean sums. Roll and yaw increments are 0 because both wings carry the same ice.
TEST(AvocetIce, NonlinearIncrementsAddToTheCleanCoefficients)
{
    constexpr double kAlpha = 10 / 57.29577951;
    // Reference: the increments' polynomials in Python at 10 degrees, elevator 0, every eta 0.2.
    const IceIncrements x = avocet_ice_increments(kAlpha, 0, 0.2, 0.2, 0.2);
    EXPECT_NEAR(x.CL, -0.27494109532241945, 1e-12);
    EXPECT_NEAR(x.CD, 0.15875, 1e-12);
    EXPECT_NEAR(x.Cm, -0.29639475000000004, 1e-12);
    EXPECT_NEAR(x.Ch, -0.0026053399999999994, 1e-12);
    EXPECT_NEAR(x.Cl, 0, 1e-12);
    EXPECT_NEAR(x.Cn, 0, 1e-12);

    Flight f;
    ASSERT_TRUE(f.fly(kGeometry + "ice nonlin_ice_case 1\nice eta_wing_left 0.2\nice eta_wing_right 0.2\n"
                                  "ice eta_tail 0.2\nCL CLo 0.3\nCL CL_a 5\nCD CDo 0.03\nCm Cmo 0.05\n"))
        << f.result.report;
    f.generic_.Alpha = kAlpha;
    f.coefficients();
    // The clean part is 0.3 + 5 * kAlpha, to which the increment is added. The linear terms
    // themselves are not scaled by the ice here.
    EXPECT_NEAR(f.state.c.CL, 0.3 + 5 * kAlpha + x.CL, 1e-12);
    EXPECT_NEAR(f.state.c.CD, 0.03 + x.CD, 1e-12);
    EXPECT_NEAR(f.state.c.Cm, 0.05 + x.Cm, 1e-12);
}

// The cue starts when eta_tail reaches 0.2, that value included, and needs the tactile_pitch line.
// At angle 5 and elevator 0 it lies halfway between 1 and 2, which gives 1.5.
TEST(AvocetIce, TactileCueOnceTheTailCarriesItsIce)
{
    // The cue's table: 1 at zero angle of attack and elevator, rising with the angle.
    const struct Case {
        const char* lines;
        double eta_tail, cue;
    } cases[] = {
        {"ice tactile_pitch\nice tactilefadef t2.dat 1 0\n", 0.19, 0},
        {"ice tactile_pitch\nice tactilefadef t2.dat 1 0\n", 0.2, 1.5},
        {"ice tactile_pitch\nice tactilefadef t2.dat 1 0\n", 0.3, 1.5},
        {"ice tactilefadef t2.dat 1 0\n", 0.3, 0},
        // Below the tail's design ice the demonstration's history gives the cue.
        {"ice tactile_pitch\nice tactilefadef t2.dat 1 0\nice demo_tactile t1.dat 0 0 2\n", 0.19, 4.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.lines << c.eta_tail);
        Flight f;
        // A two-way table: a line with one number opens a block for one elevator value, and the
        // pairs below it are angle and cue. The files are written before fly, since the aircraft's
        // lines refer to them.
        f.file("t2.dat", "0\n0 1\n10 2\n5\n0 3\n10 4\n");
        f.file("t1.dat", "0 3\n10 6\n");
        ASSERT_TRUE(f.fly(kGeometry + "ice nonlin_ice_case 1\nice eta_tail " + std::to_string(c.eta_tail) + "\n" +
                          c.lines))
            << f.result.report;
        f.generic_.Alpha = 5;
        // The schedule from t1.dat starts at 2 s, so at 7 s it is read at 5, halfway from 3 to 6,
        // which gives the 4.5 of the last row.
        f.coefficients(7);
        EXPECT_NEAR(f.state.demo.tactilefadefI, c.cue, 1e-12);
    }
}

// Both runs load the same schedules. Without the icing_demo line they must have no effect: the
// hold never engages and the limit stays 0.
TEST(AvocetIce, DemonstrationSchedulesSwitchTheAutopilotAndSetTheLimits)
{
    for (bool demo : {true, false}) {
        SCOPED_TRACE(demo);
        Flight f;
        f.file("on.dat", "0 0\n4 0\n6 1\n");
        f.file("limit.dat", "0 10\n10 20\n");
        f.file("ref.dat", "0 0.1\n10 0.3\n");
        ASSERT_TRUE(f.fly(kGeometry + (demo ? "init icing_demo\n" : "") +
                          "ice nonlin_ice_case 1\ncontrolSurface de 20 15\nCL CL_de 0.5\n"
                          "ice demo_ap_pah_on on.dat 0 0 1\nice demo_eps_alpha_max limit.dat 0 0 0\n"
                          "ice demo_ap_Theta_ref_ ref.dat 0 0 0\n"))
            << f.result.report;
        f.generic_.V_rel_wind = 60;
        bool engaged = false;
        // At 6 s the switch table is read at 5, since it starts at 1 s. That is halfway up its
        // ramp from 4 to 6, where it gives 0.5. The other two schedules start at 0 and reach their
        // last values, 20 and 0.3, at 10 s.
        for (int i = 0; i <= 1000; ++i) {
            const double t = i * 0.01;
            f.coefficients(t);
            // The schedule (from t = 1) switches the pitch hold on at 6 s; it drives the
            // elevator from the next step.
            if (t < 6) {
                ASSERT_FALSE(f.state.s.elevator_override) << t;
            }
            if (t > 6.02 && demo) {
                ASSERT_TRUE(f.state.s.elevator_override) << t;
            }
            engaged = engaged || f.state.s.elevator_override;
            // The lift term must use the elevator as it stands after the step, including a
            // deflection that the hold has just commanded.
            EXPECT_NEAR(f.state.c.CL, 0.5 * f.state.s.elevator, 1e-15);
        }
        EXPECT_EQ(engaged, demo);
        if (demo) {
            EXPECT_NE(f.state.s.elevator, 0);
            EXPECT_NEAR(f.state.demo.eps_alpha_max, 20, 1e-12);
            EXPECT_NEAR(f.state.ap.Theta_ref_rad, 0.3, 1e-7);
        } else {
            EXPECT_EQ(f.state.ap.pah_on, 0);
            EXPECT_EQ(f.state.demo.eps_alpha_max, 0);
        }
    }
}

// Lift is per unit of span. For the clean wing in the first case CL is 0.2 + 5 * 0.1 + 4 * 0.05 *
// 5 / 300 = 0.70333, and 26.74125 * 150 / 30 * 0.70333 gives 94.04. The incidence term CL_ih is
// not part of it.
TEST(AvocetIce, BetaProbesReadTheFlowAngleAtTheirDistances)
{
    // Reference: make_probe_references.py, the probe's formulas in Python on the same shares.
    const std::string common = "geometry bh 10\ngeometry chord_h 3\ngeometry Sh 30\nice iceTime 0\n"
                               "ice transientTime 0\nice eta_ice_final 0.2\nice beta_probe_wing 3\n"
                               "ice beta_probe_tail 10\n";
    const struct Case {
        const char* name;
        std::string lines;
        // The tail uses its own area, span and chord. With chord 3 the pitch-rate part is 0.002 in
        // place of 0.00333, so CL is 0.702 and the lift 26.74125 * 30 / 10 * 0.702 = 56.317.
        double lift[2][2], beta_flow[2][2]; // [clean, iced][wing, tail]
    } cases[] = {
        {"lift terms",
         "CL CLo 0.2\nice kCLo -0.1\nCL CL_a 5\nice kCL_a -0.5\nCL CL_q 4\nCL CL_ih 1\ngeometry ih 0.05\n",
         {{94.040062500000005, 56.317072499999995}, {86.819924999999998, 51.984990000000003}},
         {{0.091702142084209806, 0.01664589962710631}, {0.084756267681337316, 0.015367629952646728}}},
        {"body-axis terms",
         "CD CXo -0.03\nice kCXo -0.2\nCL CZo -0.2\nice kCZo -0.1\nCL CZ_a -5\nice kCZ_a -0.5\nCL CZ_q -4\n"
         "CD CX_dr 1\nCD CXfadef t.dat 1 0\n",
         {{93.169803337569817, 55.795451382002931}, {86.001754473307201, 51.494622063445362}},
         {{0.090865918638062856, 0.016492004824971623}, {0.083968024382868281, 0.015222912907814537}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Flight f;
        // This table is 0.5 everywhere, yet the expected lift of the second case holds no share of
        // it: CXo, CZo, CZ_a and CZ_q, turned into the lift direction by the angle of attack,
        // already give 93.17.
        f.file("t.dat", "0\n0 0.5\n1 0.5\n1\n0 0.5\n1 0.5\n");
        ASSERT_TRUE(f.fly(kGeometry + common + c.lines)) << f.result.report;
        heronsim::GenericRecord& g = f.generic_;
        g.Alpha = 0.1;
        g.U_body = g.V_rel_wind = 150;
        g.Density = 0.002377;
        g.Dynamic_pressure = 0.5 * g.Density * 150 * 150;
        g.Theta_dot = g.Q_body = 0.05;
        g.Cos_alpha = std::cos(g.Alpha);
        g.Sin_alpha = std::sin(g.Alpha);
        g.Cos_beta = 1;
        f.coefficients(1);
        // A reference, so the checks after the second coefficient step below read the new values
        // and not a copy of these.
        const BetaProbe& p = f.state.probe;
        for (int i = 0; i < 2; ++i)
            for (int part = 0; part < 2; ++part) {
                EXPECT_NEAR(p.Lift[i][part], c.lift[i][part], 1e-9) << i << part;
                EXPECT_NEAR(p.beta_flow[i][part], c.beta_flow[i][part], 1e-12) << i << part;
            }
        for (int part = 0; part < 2; ++part) {
            // The difference is clean minus iced and the ratio is iced over clean, both taken
            // separately for wing and tail.
            EXPECT_NEAR(p.Dbeta_flow[part], c.beta_flow[0][part] - c.beta_flow[1][part], 1e-12);
            EXPECT_NEAR(p.pct_beta_flow[part], c.beta_flow[1][part] / c.beta_flow[0][part], 1e-10);
        }

        // At rest the probes read nothing, and nothing turns to NaN.
        g.U_body = g.V_rel_wind = g.Density = g.Dynamic_pressure = 0;
        f.coefficients(2);
        for (int i = 0; i < 2; ++i)
            for (int part = 0; part < 2; ++part) {
                EXPECT_EQ(p.beta_flow[i][part], 0);
                EXPECT_EQ(p.w[i][part], 0);
            }
        EXPECT_EQ(p.pct_beta_flow[0], 0);
    }
}

// Two kinds of bad file must stop larc_init with an exception: a zero wing span, which reads well
// but cannot be flown, and a group name that does not exist.
TEST(AvocetModelKind, LoadFailureThrowsAndAGoodAircraftRestsOnItsGear)
{
    avocet_register_model();
    {
        AircraftFolder bad;
        bad.file("aircraft.dat", "geometry bw 0\n");
        heronsim::LarcCore core;
        core.aircraft_dir = bad.dir.path();
        EXPECT_THROW(core.larc_init("avocet"), ks_exception);
        AircraftFolder broken;
        broken.file("aircraft.dat", "nosuchgroup x 1\n");
        core.aircraft_dir = broken.dir.path();
        EXPECT_THROW(core.larc_init("avocet"), ks_exception);
    }
    AircraftFolder f;
    // The three springs add up to 10000, so a weight of 2000 presses the gear in by roughly 0.2
    // ft. The damping lines let the bounce die out before the final check.
    f.file("aircraft.dat", kGeometry + "mass Weight 2000\nmass I_xx 1000\nmass I_yy 3000\nmass I_zz 3500\n"
                                       "CL CLo 0.3\nCL CL_a 5\nCD CDo 0.03\nCm Cm_a -1\nCm Cm_q -10\n"
                                       "engine simpleSingle 400\n"
                                       "gear Dx_gear 0 5\ngear Dz_gear 0 4\ngear kgear 0 2000\ngear cgear 0 300\n"
                                       "gear Dx_gear 1 -1\ngear Dy_gear 1 -4\ngear Dz_gear 1 4\ngear kgear 1 4000\n"
                                       "gear cgear 1 600\n"
                                       "gear Dx_gear 2 -1\ngear Dy_gear 2 4\ngear Dz_gear 2 4\ngear kgear 2 4000\n"
                                       "gear cgear 2 600\n");
    heronsim::LarcCore core;
    core.aircraft_dir = f.dir.path();
    // The gears reach 4 ft down, so a start at 3.9 has them touching with 0.1 ft of compression.
    // The aircraft settles from there without a drop.
    core.generic_.Altitude = 3.9;
    core.larc_init("avocet");
    ASSERT_EQ(core.larc_current_model, heronsim::LarcCore::Avocet);
    core.larc_set_model_dt(1.0 / 120);
    // 2400 steps of 1/120 s are 20 s, time enough to come to rest. The gear then carries the whole
    // weight, to within 1 percent.
    core.larc_update(120 * 20);
    const heronsim::GenericRecord& g = core.generic_;
    EXPECT_NEAR(g.F_Z_gear, -2000, 20);
    EXPECT_TRUE(std::isfinite(g.Altitude) && std::isfinite(g.Theta));
}

} // namespace
} // namespace avocet
