/*
 * Runs the small flight models through their public interface, with controls, presets and inputs
 * set as properties, and compares the resulting state with hand-computed values. The fixture gives
 * each test the same airborne start, and tests that need terrain load a flat scene before creating
 * the model. Presets have to be set before init, which reads them, while controls may change
 * between updates. The network test also needs python3 and the peer script in the test directory.
 */
#include "src/FDM/SP/acms.hpp"
#include "src/FDM/SP/ada.hpp"
#include "src/FDM/SP/ai_sim.hpp"
#include "src/FDM/SP/balloon.hpp"
#include "src/FDM/tests/fdm_test_support.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/math/matrix4.hpp"
#include "keelson/math/quat.hpp"
#include "keelson/platform/child_process.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

using fdmtest::FdmTest;

// Starts each test at latitude and longitude 0, in the air at 3000 ft. On the equator, distances
// turn into longitude with the full equatorial radius, which keeps the expected numbers simple.
// The base SetUp runs first, so these presets are written on top of its state.
class SmallModelTest : public FdmTest
{
protected:
    void SetUp() override
    {
        FdmTest::SetUp();
        avSetDouble("/sim/presets/latitude-deg", 0);
        avSetDouble("/sim/presets/longitude-deg", 0);
        avSetDouble("/sim/presets/altitude-ft", 3000);
        avSetBool("/sim/presets/onground", false);
    }
};

TEST_F(SmallModelTest, MagicCarpetFollowsThrottleAileronAndElevator)
{
    KSSharedPtr<AVMagicCarpet> carpet(new AVMagicCarpet);
    carpet->init();
    // Throttle 0: no move, but the aileron still turns it.
    avSetDouble("/controls/flight/aileron", 1.0);
    carpet->update(0.1);
    EXPECT_EQ(carpet->get_Longitude(), 0.0);
    // Full aileron turns at a quarter of pi per second, so 0.1 s gives about 0.0785 rad.
    EXPECT_NEAR(carpet->get_Psi(), 0.1 * 0.7853981633974483, 1e-12);
    // Half throttle with a brake: 1000 m/s backwards along the heading (east here).
    avSetDouble("/controls/flight/aileron", 0.0);
    avSetDouble("/orientation/heading-deg", 0); // not bound: the state stays
    carpet->set_Psi(3.141592653589793 / 2);
    avSetDouble("/controls/engines/engine/throttle", 0.5);
    avSetDouble("/controls/gear/brake-left", 0.2);
    avSetDouble("/controls/flight/elevator", 1.0);
    carpet->update(0.1);
    // 1000 m/s for 0.1 s is 100 m; divided by 6378137 m that is 1.568e-5 rad, or 0.000898 degrees,
    // and negative because the brake sends the carpet west while it faces east.
    EXPECT_NEAR(carpet->get_Longitude() * AVInterface::kRadToDeg, -0.000898315284, 1e-9);
    // The brake reverses the climb too, so full positive elevator descends.
    EXPECT_EQ(carpet->get_Climb_Rate(), -10.0);
    EXPECT_NEAR(carpet->get_Altitude(), 2500.0, 1e-6);
}

TEST_F(SmallModelTest, AcmsMovesAlongItsProperties)
{
    KSSharedPtr<AVACMS> acms(new AVACMS);
    acms->init();
    avSetDouble("/fdm/acms/velocities/airspeed-kt", 100);
    avSetDouble("/fdm/acms/position/altitude-ft", 3000);
    avSetDouble("/fdm/acms/orientation/heading-rad", 0);
    const double lat0 = acms->get_Latitude();
    acms->update(1.0);
    const double moved = KSGeodesy::distanceM(KSGeod::fromRad(0, lat0), KSGeod::fromRad(0, acms->get_Latitude()));
    // 100 knots are 51.444 m/s, and the ground speed below is the same figure in ft/s.
    EXPECT_NEAR(moved, 51.444, 1e-3);
    EXPECT_NEAR(acms->get_V_ground_speed(), 168.78, 1e-2);
    avSetDouble("/fdm/acms/orientation/pitch-rad", 3.141592653589793 / 2);
    const double lat1 = acms->get_Latitude();
    acms->update(1.0);
    EXPECT_NEAR(acms->get_Latitude(), lat1, 1e-12) << "pitched up 90 degrees it does not move horizontally";
}

TEST_F(SmallModelTest, BalloonMovesByMetresAndStopsAtTheGround)
{
    loadScene("tile 0 0 100\nplane 5000\n");
    // 110 m expressed in feet, 10 m above the scene's ground.
    avSetDouble("/sim/presets/altitude-ft", 100 / 0.3048 + 10 / 0.3048);
    avSetDouble("/sim/presets/uBody-fps", 10); // taken as 10 m/s north
    KSSharedPtr<AVBalloonSim> balloon(new AVBalloonSim(0.1));
    balloon->init();
    const double lat0 = balloon->get_Latitude();
    balloon->update(0.1);
    const double north = KSGeodesy::distanceM(KSGeod::fromRad(0, lat0), KSGeod::fromRad(0, balloon->get_Latitude()));
    EXPECT_NEAR(north, 1.0, 0.01) << "one metre, not one radian";
    // Twenty seconds are ample: falling 10 m from rest takes about 1.4 s, so most of these updates
    // check that the balloon stays down.
    for (int i = 0; i < 200; ++i)
        balloon->update(0.1);
    EXPECT_NEAR(balloon->getGeodPosition().getElevationM(), 100.0, 0.01) << "resting on the ground";
    const KSGeod before = balloon->getGeodPosition();
    // A frame of zero length must not move a balloon at rest.
    balloon->update(0.0);
    EXPECT_NEAR(balloon->getGeodPosition().getElevationM(), before.getElevationM(), 1e-3);
}

TEST_F(SmallModelTest, AdaTakesWholeStatesFromItsPeerAndSendsTheGround)
{
    loadScene("tile 0 0 304.8\nplane 5000\n"); // ground 1000 ft
    auto peer = keelson::platform::ChildProcess::start({"python3", std::string(KS_TEST_DIR) + "/ada_peer.py"}, true);
    ASSERT_TRUE(peer);
    std::string line;
    // The peer's first line is the port it listens on, so the test needs no fixed port number. It
    // has to be read before init, which opens the link with that property.
    ASSERT_TRUE(peer->readLine(line));
    avSetString("/fdm-ada/host", "127.0.0.1");
    avSetString("/fdm-ada/port", line);

    KSSharedPtr<AVADA> ada(new AVADA);
    ada->init();
    // Answers the height that init sends, and proves that it arrived as one 8-byte little-endian
    // double.
    ASSERT_TRUE(peer->readLine(line));
    std::istringstream ground(line);
    std::string word;
    int length = 0;
    double metres = 0;
    ground >> word >> length >> metres;
    EXPECT_EQ(word, "ground");
    EXPECT_EQ(length, 8);
    EXPECT_NEAR(metres, 304.8, 1e-6);
    // Waiting for this line makes sure the peer has sent its datagrams before the single update
    // below looks for them.
    ASSERT_TRUE(peer->readLine(line));
    ASSERT_EQ(line, "sent");

    ada->update(0.01);
    EXPECT_NEAR(ada->get_Latitude(), 0.2, 1e-12) << "the second state wins, the short one is dropped";
    EXPECT_NEAR(ada->get_Altitude(), 2000.0, 1e-9);
    EXPECT_NEAR(avGetDouble("/controls/engines/engine/throttle"), 0.5, 1e-12);
}

} // namespace

namespace {

TEST_F(SmallModelTest, BuiltInAircraftStaysFiniteEverywhere)
{
    loadScene("tile 0 0 0\nplane 5000\n");
    struct Case {
        double altFt, pitchDeg, uFps;
    };
    // The cases aim at the model's limits: ordinary flight, an altitude above the 100000 ft table,
    // a vertical nose where the heading rate divides by the cosine of pitch, and a standstill at 4
    // ft, where the airspeed is 0 and the wheels, 4.4 to 4.7 ft below the centre of gravity, start
    // in the ground.
    for (const Case& c : {Case{3000, 0, 150}, Case{120000, 0, 300}, Case{3000, 90, 100}, Case{4, 0, 0}}) {
        avSetDouble("/sim/presets/altitude-ft", c.altFt);
        avSetDouble("/sim/presets/pitch-deg", c.pitchDeg);
        avSetDouble("/sim/presets/uBody-fps", c.uFps);
        KSSharedPtr<AVAISim> sim(new AVAISim);
        sim->init();
        const double before = sim->get_Altitude();
        sim->update(0.0);
        // Exact equality holds because update returns before touching any state.
        EXPECT_EQ(sim->get_Altitude(), before) << "a step of 0 changes nothing";
        for (int i = 0; i < 50; ++i)
            sim->update(0.01);
        EXPECT_TRUE(std::isfinite(sim->get_Altitude())) << c.altFt << " " << c.pitchDeg;
        EXPECT_TRUE(std::isfinite(sim->get_Psi())) << c.altFt << " " << c.pitchDeg;
        EXPECT_TRUE(std::isfinite(sim->get_V_calibrated_kts())) << c.altFt << " " << c.pitchDeg;
    }

    // One step in closed form from the built-in coefficients: level at 2000 ft (a row of the
    // atmosphere table), climbing and side-slipping through still air with every control set,
    // so a coefficient of the wrong sign or size moves the result.
    avSetDouble("/sim/presets/altitude-ft", 2000);
    avSetDouble("/sim/presets/pitch-deg", 0);
    avSetDouble("/sim/presets/heading-deg", 0);
    // These give an angle of attack of about 0.060 rad and a sideslip of 0.040 rad, well inside
    // the model's limits, so no clamp enters the closed form. At 2000 ft above flat ground the
    // contacts add nothing either.
    const double u = 150, v = 6, w = 9, dt = 0.05;
    avSetDouble("/sim/presets/uBody-fps", u);
    avSetDouble("/sim/presets/vBody-fps", v);
    avSetDouble("/sim/presets/wBody-fps", w);
    const double throttle = 0.6, elevator = 0.2, rudder = 0.3, flaps = 0.5;
    avSetDouble("/controls/engines/engine/throttle", throttle);
    avSetDouble("/controls/flight/elevator", elevator);
    avSetDouble("/controls/flight/rudder", rudder);
    avSetDouble("/controls/flight/flaps", flaps);
    KSSharedPtr<AVAISim> sim(new AVAISim);
    sim->init();
    sim->update(dt);

    const double S = 174, c = 4.9, m = 70.460617, Iyy = 1346;
    // 2000 ft; the model's table comes from the standard's equations, within 2e-4 of these.
    const double rho = 0.00224114, sound = 1108.75;
    const double V = std::sqrt(u * u + v * v + w * w), qbar = 0.5 * rho * V * V, mach = V / sound;
    const double alpha = std::atan2(w, u), beta = std::asin(v / V);
    // About 0.060 / 0.05 = 1.2 rad/s, which adds some 0.033 to CL and -0.086 to Cm; the rate terms
    // are therefore tested as well, although the aircraft does not rotate yet.
    const double alphaDot = alpha / dt, c2v = c / (2 * V);  // from rest at alpha 0; no rates yet
    const double CL = 0.307 + 5.13 * alpha + 0.36913714 * flaps + 1.7 * alphaDot * c2v;
    const double CD = 0.027 + 0.158 * alpha + 0.192 * beta + 0.027227137 * flaps + 0.0446 * CL * CL;
    const double CY = -0.31 * beta + 0.025411993 * rudder;
    const double Cm = -1.0 * alpha - 0.43982297 * elevator - 0.030892329 * flaps - 4.42 * alphaDot * c2v;
    // The wind-axis force turns into body axes about (alpha, beta, 0), as the model does.
    const KSVec3<double> aero = KSMatrix4<double>::rotate(KSQuat<double>::fromAngleAxis(KSVec3<double>(alpha, beta, 0)))
                                    .xformVec(KSVec3<double>(-qbar * S * CD, qbar * S * CY, -qbar * S * CL));
    const KSVec3<double> force = aero + KSVec3<double>(throttle * 1223.0873 - 0.096 / 281.25 * 1116.45 * mach, 0, 0);
    // No rotation term appears because the body rates are still 0 when the model computes the
    // acceleration.
    const KSVec3<double> expected = KSVec3<double>(u, v, w) + (force * (1 / m) + KSVec3<double>(0, 0, 32.174)) * dt;
    const KSVec3<double>& uvw = sim->get_Velocities_Body();
    // The tolerance is a thousandth of the change in velocity, not of the velocity itself;
    // measured against 150 ft/s, a wrong coefficient could go unnoticed.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(uvw[i], expected[i], 1e-3 * std::fabs(expected[i] - KSVec3<double>(u, v, w)[i])) << i;
    // The angles come from the preset velocity before it is integrated, so they match almost to
    // rounding, whereas the Mach number depends on the table and gets a wider tolerance.
    EXPECT_NEAR(sim->get_Alpha(), alpha, 1e-12);
    EXPECT_NEAR(sim->get_Beta(), beta, 1e-12);
    EXPECT_NEAR(sim->get_Mach_number(), mach, 1e-4 * mach);
    // The pitching moment, through one step of the pitch rate into the pitch angle.
    const double qDot = qbar * S * c * Cm / Iyy;
    // The model updates the pitch rate first and then turns the angle with the new rate, so one
    // step gives qDot * dt * dt without the factor one half. Here qDot is about -4.0 rad/s^2,
    // which leaves the nose some 0.01 rad down.
    EXPECT_NEAR(sim->get_Theta(), qDot * dt * dt, 1e-3 * std::fabs(qDot * dt * dt));
}

} // namespace
