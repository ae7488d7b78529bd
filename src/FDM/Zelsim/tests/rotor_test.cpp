// Rotors, rotor parts and the rotor gear: the ring's layout, the airfoil fit, the outputs, the
// engine driving the rotors, ground effect and blade strikes, and the description's rotor
// elements.
#include "src/FDM/Zelsim/airplane.hpp"
#include "src/FDM/Zelsim/control_map.hpp"
#include "src/FDM/Zelsim/description.hpp"
#include "src/FDM/Zelsim/glue.hpp"
#include "src/FDM/Zelsim/ground.hpp"
#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/model.hpp"
#include "src/FDM/Zelsim/property_root.hpp"
#include "src/FDM/Zelsim/rotor.hpp"
#include "src/FDM/Zelsim/state.hpp"
#include "src/FDM/Zelsim/tests/zelsim_test_support.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

using namespace zelsim;
using namespace zelsim::testing;

namespace {

// In this description rotor 0 is the main rotor and rotor 1 the tail rotor; the fit and hover
// tests index the gear in that order.
const std::string kWren = std::string(VANESIM_SOURCE_DATA_DIR) + "/Aircraft/wren/wren-zelsim.xml";

// Every output of a rotor's enumeration by path.
std::map<std::string, float> outputs(Rotor& r)
{
    std::map<std::string, float> out;
    std::string name;
    float value = 0;
    // Each call fills name and value and returns the index to pass next; 0 ends the walk, and
    // whatever that last call left behind is not stored. Paths that occur twice would collapse
    // into one entry, so the size of the map counts distinct paths.
    for (int i = r.setOutputs(0, name, value); i != 0; i = r.setOutputs(i, name, value))
        out[name] = value;
    return out;
}

// A bare rotor of the description's defaults with a few changes, compiled.
std::unique_ptr<Rotor> compiledRotor(int parts, int blades, bool ccw, float phi0Deg = 0)
{
    auto r = std::make_unique<Rotor>();
    r->setName("test");
    r->setNumberOfBlades(float(blades));
    r->setCcw(ccw);
    // The helper takes degrees but setPhi wants radians: 30 becomes 0.5236.
    r->setPhi(phi0Deg * 3.1415927f / 180);
    r->setPitchA(10);
    r->setPitchB(10);
    r->setForceAtPitchA(3000);
    r->setPowerAtPitch0(300);
    r->setPowerAtPitchB(3000);
    r->setDelta(0.3f);
    r->setParameter("number_of_parts", float(parts));
    // Compilation comes after all the setters, since it builds the ring and the fit from them. The
    // name is the exception: it can still be changed afterwards, as the ring test does.
    r->calcCoefficients();
    return r;
}

// The power (kW) and lift (N) the fit printed for a pitch in degrees.
bool reportedAt(const std::string& report, float pitchDeg, float& power, float& lift)
{
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        float p, kw, n;
        // The pitch is compared only once all three numbers were read, so headings and other text
        // in the report are skipped without touching unset variables. The first matching row wins,
        // and on failure power and lift keep the caller's values.
        if (std::sscanf(line.c_str(), "%fdeg %fkW %f", &p, &kw, &n) == 3 && std::fabs(p - pitchDeg) < 1e-3f) {
            power = kw;
            lift = n;
            return true;
        }
    }
    return false;
}

TEST(ZelsimRotor, FitReproducesTheDescriptionsReferenceLiftAndPower)
{
    // The capture has to exist before the description is read and compiled, or the fit's log lines
    // would be missed.
    avtest::LogCapture log(KS_INFO);
    AVFDM fdm;
    readXML(KSPath::fromUtf8(kWren), fdm);
    fdm.getAirplane()->compile(false);
    EXPECT_EQ(fdm.getAirplane()->getFailureMsg(), nullptr);
    const auto messages = log.take();
    int fits = 0;
    // rfind with position 0 only matches at the start of the text, so this is a prefix test; each
    // match adds 1.
    for (const auto& m : messages)
        fits += m.text.rfind("Rotor: coefficients for airfoil:", 0) == 0;
    EXPECT_EQ(fits, 2) << "one fit is logged for each rotor";

    // The main rotor turns anticlockwise, the tail rotor clockwise: both fits hold.
    struct Case
    {
        int rotor;
        float pitchA, forceLbs, pitchB, powerB, power0;
    } cases[] = {{0, 10, 2200, 6, 75, 12}, {1, 10, 135, 6, 6, 1}};
    Rotorgear* gear = fdm.getAirplane()->getModel()->getRotorgear();
    // A fatal check, because the loop below dereferences rotors 0 and 1.
    ASSERT_EQ(gear->numRotors(), 2);
    for (const Case& c : cases) {
        const std::string& report = gear->rotor(c.rotor)->coefficientReport();
        float power = 0, lift = 0;
        ASSERT_TRUE(reportedAt(report, c.pitchA, power, lift)) << report;
        // Pounds become newtons by 0.453 and 9.81: the main rotor's 2200 lbs are about 9777 N, so
        // the fit may be off by about 196 N. Lift is compared at pitch A only, power at pitch B
        // and at zero pitch.
        EXPECT_NEAR(lift, c.forceLbs * 0.453f * 9.81f, c.forceLbs * 0.453f * 9.81f * 0.02f) << report;
        ASSERT_TRUE(reportedAt(report, c.pitchB, power, lift)) << report;
        EXPECT_NEAR(power, c.powerB, c.powerB * 0.02f) << report;
        ASSERT_TRUE(reportedAt(report, 0, power, lift)) << report;
        EXPECT_NEAR(power, c.power0, c.power0 * 0.02f) << report;
    }
}

// The wren standing on level ground, its reader initialised; steps of 1/120 s.
struct Helicopter
{
    AVFDM fdm;
    // Points into the airplane held by fdm, so it is valid only as long as this object lives.
    Model* model = nullptr;
    static constexpr float kDt = 1.0f / 120;

    explicit Helicopter(const std::string& path = kWren)
    {
        readXML(KSPath::fromUtf8(path), fdm);
        fdm.getAirplane()->compile(false);
        model = fdm.getAirplane()->getModel();
        model->setInterval(kDt);
        fdm.init();
        State s = stateAt(10, 20, 100);
        // The plane lies 0.72 m below the state's reference point. The callback is built from the
        // same state that the model is given next, so the two must be changed together.
        model->setGroundCallback(levelGroundBelow(s, 0.72));
        model->setState(s);
        // These are starting values. A test may overwrite them between runs, and the next run
        // flies with the new ones.
        KSPropertyNode* root = propertyRoot();
        root->setFloatValue("controls/engines/engine[0]/throttle", 0.5f); // collective in the middle
        root->setIntValue("controls/engines/engine[0]/magnetos", 1);
        root->setFloatValue("controls/rotor/brake", 0);
        root->setFloatValue("controls/rotor/reltarget", 1);
        root->setFloatValue("controls/flight/aileron", 0);
        root->setFloatValue("controls/flight/elevator", 0);
        root->setFloatValue("controls/flight/rudder", 0);
    }
    void run(float seconds)
    {
        // Adding a half rounds to the nearest whole step, so that float error in the division
        // cannot drop one: 1 s gives 120 steps, 19 s gives 2280.
        for (int i = 0; i < int(seconds / kDt + 0.5f); ++i) {
            // The ground is refreshed from the state the previous step left, before the next step
            // uses it.
            model->updateGround(model->getState());
            fdm.iterate(kDt);
        }
    }
};

TEST(ZelsimRotor, EngineSpinsTheRotorsUpToTheirTargetSpeed)
{
    // On the ground, collective in the middle, the governor aiming at 95 %.
    Helicopter h;
    KSPropertyNode* root = propertyRoot();
    // Replaces the target of 1 that the constructor set. An aim other than the nominal speed shows
    // that the rotors follow the governor instead of simply ending at 530 rpm.
    root->setFloatValue("controls/rotor/reltarget", 0.95f);
    h.run(1);
    const float early = root->getFloatValue("rotors/main/rpm");
    EXPECT_GT(early, 0);
    // Half the nominal speed is 265 rpm; an engine without a limit could be past it after one
    // second.
    EXPECT_LT(early, 530 * 0.5f) << "the engine accelerates the rotors at a limited rate";
    h.run(19);
    const float rpm = root->getFloatValue("rotors/main/rpm");
    // The target is 503.5 rpm and the tolerance about 10 rpm. This is the coarse check; the one on
    // the load below is far tighter.
    EXPECT_NEAR(rpm, 530 * 0.95f, 530 * 0.95f * 0.02f);
    // Both rotors share one relative speed.
    EXPECT_NEAR(root->getFloatValue("rotors/tail/rpm") / 3396, rpm / 530, 1e-4f);
    // The governor settles where the engine's power meets the rotors' torque and the gear's
    // friction: below its target by the engine's power band times the load.
    const float load = (root->getFloatValue("rotors/gear/total-torque") + 1500) / 98000;
    // The droop is 2 % of nominal speed at full load: a load of 0.5 gives 530 x (0.95 - 0.01) =
    // 498.2 rpm, a load of 1 gives 492.9. The half rpm of tolerance is small enough to tell those
    // apart.
    EXPECT_NEAR(rpm, 530 * (0.95f - 0.02f * load), 0.5f);
    EXPECT_GT(root->getFloatValue("rotors/main/torque"), 0) << "the main rotor needs power";
    EXPECT_GT(root->getFloatValue("rotors/tail/torque"), 0) << "so does the tail rotor, turning the other way";
    // A balance of 1 means that no blade has touched the ground during the run.
    EXPECT_FLOAT_EQ(root->getFloatValue("rotors/main/balance"), 1);
    EXPECT_FALSE(h.model->isCrashed());

    // With the engine off the rotors run down.
    root->setIntValue("controls/engines/engine[0]/magnetos", 0);
    // The brake is applied too, so the drop of a tenth within five seconds is the result of both
    // changes, not of the engine cut alone.
    root->setFloatValue("controls/rotor/brake", 1);
    h.run(5);
    EXPECT_LT(root->getFloatValue("rotors/main/rpm"), rpm * 0.9f);
}

// The value a rotor's dump gives a member.
float dumpedValue(const Rotor& r, const std::string& member)
{
    std::ostringstream out;
    r.dumpInfo(out);
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);)
        if (line.rfind(member + ":", 0) == 0)
            return std::stof(line.substr(member.size() + 1));
    // ADD_FAILURE does not return, and the fatal assertions cannot be used in a function with a
    // result. NAN then makes the caller's comparison fail as well.
    ADD_FAILURE() << member << " is not in the dump";
    return NAN;
}

TEST(ZelsimRotor, RingLayoutAndBladePositions)
{
    // The part count is held to 4..256 and to a multiple of 4.
    const int counts[][2] = {{3, 4}, {6, 4}, {10, 8}, {300, 256}};
    // 3 is raised to the minimum, 6 and 10 are rounded down to a multiple of 4, and 300 is cut to
    // the maximum.
    for (const auto& c : counts) {
        auto r = compiledRotor(c[0], 4, false);
        EXPECT_EQ(r->partCount(), c[1]) << c[0] << " parts asked for";
        // The address is kept to show that compiling again leaves the existing parts in place; an
        // equal count alone would not reveal a rebuilt ring.
        Rotorpart* first = r->part(0);
        r->calcCoefficients();
        EXPECT_EQ(r->partCount(), c[1]) << "a second compilation changes nothing";
        EXPECT_EQ(r->part(0), first);
    }

    // Seven blades: the positions step by 360 k div 7 from part 0's azimuth, upwards for an
    // anticlockwise rotor, downwards otherwise, wrapped into 0..360.
    const int steps[7] = {0, 51, 102, 154, 205, 257, 308};
    for (const bool ccw : {true, false}) {
        for (const float phi0 : {0.0f, 30.0f}) {
            auto r = compiledRotor(16, 7, ccw, phi0);
            const auto out = outputs(*r);
            for (int k = 0; k < 7; ++k) {
                float expected = (ccw ? 1.0f : -1.0f) * float(steps[k]) + phi0;
                // Only the clockwise case can go negative: blade 1 from 30 degrees is -51 + 30 =
                // -21, which wraps to 339. No upper wrap is needed, as the largest sum is 308 + 30
                // = 338.
                if (expected < 0)
                    expected += 360;
                const std::string path = "/rotors/test/blade[" + std::to_string(k) + "]/position-deg";
                ASSERT_TRUE(out.count(path)) << path;
                EXPECT_NEAR(out.at(path), expected, 1e-3f) << path << (ccw ? " ccw" : " cw") << " phi0 " << phi0;
                EXPECT_TRUE(out.count("/rotors/test/blade[" + std::to_string(k) + "]/flap-deg"));
                EXPECT_TRUE(out.count("/rotors/test/blade[" + std::to_string(k) + "]/incidence-deg"));
            }
            EXPECT_FALSE(out.count("/rotors/test/blade[7]/position-deg")) << "the enumeration ends with the blades";
            // Ten outputs belong to the rotor as a whole and three to each blade, 31 in total. A
            // new output has to be counted here.
            EXPECT_EQ(out.size(), 10u + 3 * 7);
            EXPECT_FLOAT_EQ(out.at("/rotors/test/stall"), 0) << "no coefficient asked for in this step yet";
        }
    }

    // Without a name, or before compilation, a rotor writes nothing.
    auto unnamed = compiledRotor(8, 2, false);
    // This rotor is compiled but has no name, the next one has a name but is not compiled, so each
    // condition is tested by itself.
    unnamed->setName("");
    EXPECT_TRUE(outputs(*unnamed).empty());
    Rotor raw;
    raw.setName("raw");
    EXPECT_TRUE(outputs(raw).empty());
}

TEST(ZelsimRotor, GroundEffectIsBoundedAndBladeStrikesWearTheRotorDown)
{
    // A 10 m rotor at the reference point, its shaft up, at several heights over level ground.
    struct Case
    {
        const char* what;
        double hubHeight;
        float groundEffect; // the factor 1 + 0.1 D / h, h held to at least D / 10
    } cases[] = {
        {"5 m up", 5, 1 + 0.1f * 10 / 5},
        {"2 m up", 2, 1 + 0.1f * 10 / 2},
        {"1 m up: the bound", 1, 2},
        {"on the ground", 0, 2},
        {"under the ground", -1, 2},
    };
    const State s = stateAt(45, 7, 300);
    const float still[3] = {0, 0, 0};
    for (const Case& c : cases) {
        // Each height gets a fresh rotor, because damage from a strike stays and would carry over
        // into the next case.
        auto r = compiledRotor(16, 4, false);
        auto ground = levelGroundBelow(s, c.hubHeight);
        // The height must be known before the lift factors are updated, since the ground effect is
        // computed from it.
        r->updateGroundHeight(ground.get(), &s);
        // At 5 m the ground effect is 1.2 and the lift factor 1.2 / 1.3 = 0.923; multiplying by
        // 1.3 isolates the part that depends on height.
        r->updateLiftFactors(still, 1.225f, &s);
        // In still air the translational lift factor is 1 / 1.3.
        EXPECT_NEAR(r->liftFactor() * 1.3f, c.groundEffect, 1e-4f) << c.what;
        EXPECT_TRUE(std::isfinite(r->liftFactor())) << c.what;
        // Height 0 falls in neither branch: the tips are then exactly at the surface, and only the
        // lift factor is checked.
        if (c.hubHeight > 0) {
            EXPECT_FLOAT_EQ(r->balance(), 1) << c.what << ": the blade tips are clear";
        } else if (c.hubHeight < 0) {
            // Every tip 1 m under the ground: the balance drops by 1 m / 10 m.
            EXPECT_NEAR(r->balance(), 0.9f, 1e-5f) << c.what;
        }
    }

    // A rotor struck once keeps wearing down while it turns, until it is destroyed; a
    // destroyed rotor gives no force and its outputs read 0.
    auto r = compiledRotor(16, 4, false);
    auto ground = levelGroundBelow(s, -0.5);
    r->updateGroundHeight(ground.get(), &s);
    // All tips are half a metre deep, and 0.5 m over the 10 m diameter takes 0.05 from the
    // balance.
    EXPECT_NEAR(r->balance(), 0.95f, 1e-5f);
    const float noRotation[3] = {0, 0, 0};
    float before = r->balance();
    for (int i = 0; i < 10; ++i)
        r->startStep(1.0f / 120, 1, 0, noRotation);
    EXPECT_LT(r->balance(), before);
    // This ends only because each further step lowers the balance; if the wear stopped, the test
    // would hang instead of failing.
    while (r->balance() > -1)
        r->startStep(1.0f / 120, 1, 0, noRotation);
    // One more step starts with the rotor already destroyed, so the force and outputs read below
    // belong to that state. The balance must also stay at -1 and not sink further.
    r->startStep(1.0f / 120, 1, 0, noRotation);
    float force[3], torque[3], scalar;
    r->part(3)->computeForce(still, 1.225f, force, torque, scalar);
    EXPECT_FLOAT_EQ(Math::mag3(force), 0);
    EXPECT_FLOAT_EQ(scalar, 0);
    const auto out = outputs(*r);
    EXPECT_FLOAT_EQ(out.at("/rotors/test/rpm"), 0);
    EXPECT_FLOAT_EQ(out.at("/rotors/test/cone-deg"), 0);
    EXPECT_FLOAT_EQ(out.at("/rotors/test/blade[1]/position-deg"), 0);
    EXPECT_FLOAT_EQ(out.at("/rotors/test/balance"), -1);
}

TEST(ZelsimRotor, SpeedChangeTakesItsTorqueOnce)
{
    // The engine spins a rotor at rest up; the speed change's torque lowers the rotor's
    // torque by the acceleration times the rotor's inertia, once.
    Rotorgear gear;
    // The gear takes over the rotor, so the test reaches it through the gear from here on.
    gear.attachRotor(compiledRotor(16, 4, false));
    gear.setEngineOn(1);
    Rotor& r = *gear.rotor(0);
    const float rotation[3] = {0, 0, 0};
    gear.startStep(rotation, 1.0f / 120);
    // Clearing the air's torque after the step has started leaves the speed change as the sole
    // contribution to the balance.
    r.setAeroTorque(0);
    float torque[3];
    gear.balanceTorques(torque);
    const float a = gear.relAccel();
    EXPECT_FLOAT_EQ(a, 0.05f) << "spun up at the engine's acceleration limit";
    const float expected = a * r.omegaN() * r.torqueOfInertia();
    // The tolerance is a tiny fraction of the expected value, so torque taken twice, or with the
    // wrong sign, fails clearly.
    EXPECT_NEAR(r.aeroTorque(), -expected, expected * 1e-5f);
    EXPECT_NEAR(Math::mag3(torque), expected, expected * 1e-5f) << "the airframe takes the same torque";
    EXPECT_NEAR(torque[2], expected, expected * 1e-5f) << "the airframe turns against a clockwise rotor";
    // From rest, one step at 0.05 per second brings the relative speed to 0.05 / 120, about
    // 0.00042.
    EXPECT_NEAR(r.omegaRelNeu(), a / 120, 1e-7f);
}

TEST(ZelsimRotor, DownwashBlowsBelowTheDiscOnly)
{
    auto r = compiledRotor(16, 4, false);
    r->setCollective(0.5f);
    const float noRotation[3] = {0, 0, 0};
    // The collective is set before the step starts. No part force is computed in this test; the
    // started step is enough for a downwash.
    r->startStep(1.0f / 120, 1, 0, noRotation);
    const float still[3] = {0, 0, 0};
    float w[3];
    // One metre off the shaft is well inside the 5 m radius. The second point has the same offset,
    // so the side of the disc is the only difference between them.
    const float below[3] = {1, 0, -2};
    r->downwashAt(below, still, w);
    EXPECT_LT(w[2], -1) << "the air under the disc moves down";
    EXPECT_NEAR(w[0], 0, 1e-4f);
    const float above[3] = {1, 0, 2};
    r->downwashAt(above, still, w);
    EXPECT_FLOAT_EQ(Math::mag3(w), 0);
}

TEST(ZelsimRotor, DescriptionSetsTheRotorAndItsControls)
{
    AVFDM fdm;
    parse(fdm, R"(<airplane mass-lbs="1000">
      <fuselage ax="1" ay="0" az="0" bx="-3" by="0" bz="0" width="1"/>
      <rotor x="0" y="0" z="2" nx="0" ny="0" nz="1" fx="1" fy="0" fz="0" name="r" ccw="1"
             flapmax="30" vortex-state-c3="5" vortex-state_c2="7" vortex-state_c3="9" twist="-8"
             mincollective="0" maxcollective="10" mincyclicail="-4" maxcyclicail="4">
        <control-input axis="/controls/test/collective" control="COLLECTIVE"/>
        <control-input axis="/controls/test/aileron" control="CYCLICAIL"/>
      </rotor>
      <rotorgear max-power-engine="200" engine-accel-limit="10">
        <control-input axis="/controls/test/engine" control="ROTORGEARENGINEON"/>
      </rotorgear>
    </airplane>)");
    fdm.getAirplane()->compile(false);
    Rotorgear* gear = fdm.getAirplane()->getModel()->getRotorgear();
    ASSERT_EQ(gear->numRotors(), 1);
    Rotor& r = *gear->rotor(0);
    // The attribute is in degrees and the member in radians: 30 degrees are 0.5236. The twist of
    // -8 degrees is converted likewise, to about -0.1396.
    EXPECT_NEAR(dumpedValue(r, "_alphamax"), 0.5235988f, 1e-6f);
    EXPECT_FLOAT_EQ(dumpedValue(r, "_vortex_state_c3"), 9) << "only the underscored spelling reaches c3";
    EXPECT_FLOAT_EQ(dumpedValue(r, "_vortex_state_c2"), 0) << "c2 is read with hyphens only";
    EXPECT_NEAR(dumpedValue(r, "_twist"), -8 * 0.01745328f, 1e-6f);
    EXPECT_FLOAT_EQ(dumpedValue(r, "_stepspersecond"), 120);

    fdm.init();
    KSPropertyNode* root = propertyRoot();
    root->setFloatValue("controls/test/collective", 0.5f);
    root->setFloatValue("controls/test/aileron", 1);
    root->setFloatValue("controls/test/engine", 1);
    // This call carries the property values to the rotor and the gear; until then the dump would
    // not show them.
    fdm.getExternalInput(1.0f / 120);
    // The lever's range of -1 to 1 maps onto 0 to 10 degrees, so 0.5 lies three quarters of the
    // way up: 7.5 degrees, or 0.1309 rad.
    EXPECT_NEAR(dumpedValue(r, "_collective"), 7.5f / 180 * 3.14159f, 1e-5f);
    // An anticlockwise rotor turns the lateral cyclic round: full right gives −(−4°).
    EXPECT_NEAR(dumpedValue(r, "_cyclicail"), 4.0f / 180 * 3.14159f, 1e-5f);
    EXPECT_TRUE(gear->engineOn());
}

TEST(ZelsimRotor, MalformedRotorElementsAreRefused)
{
    // The tag is left open on purpose. Each case adds its faulty attribute or child element and
    // closes it; the cases about the axis itself need a whole element of their own.
    const std::string rotor = R"(<rotor x="0" y="0" z="2" nx="0" ny="0" nz="1" fx="1" fy="0" fz="0" )";
    struct Case
    {
        std::string element;
        const char* message;
    } cases[] = {
        {rotor + R"(number-of-segments="0"/>)",
         "Zelsim aircraft description: <rotor>: number-of-segments must be between 1 and 1000 (got 0)"},
        {rotor + R"(number-of-segments="100000"/>)",
         "Zelsim aircraft description: <rotor>: number-of-segments must be between 1 and 1000 (got 100000)"},
        {R"(<rotor x="0" y="0" z="2" ny="0" nz="1" fx="1" fy="0" fz="0"/>)", "Missing 'nx' in Zelsim aircraft description"},
        {R"(<rotor x="0" y="0" z="2" nx="0" ny="0" nz="0" fx="1" fy="0" fz="0"/>)",
         "Zelsim aircraft description: <rotor>: the rotor axis (nx, ny, nz) must not be zero"},
        {rotor + R"(rpm="0"/>)", "Zelsim aircraft description: <rotor>: rpm must be a number above 0"},
        {rotor + R"(diameter="-2"/>)", "Zelsim aircraft description: <rotor>: diameter must be a number above 0"},
        {rotor + R"(numblades="0.2"/>)", "Zelsim aircraft description: <rotor>: numblades must be at least 1"},
        {rotor + R"(name="main/../x"/>)",
         "Zelsim aircraft description: <rotor>: name 'main/../x' must be a plain property name"},
        {rotor + R"(><control-input axis="/a" control="BRAKE"/></rotor>)",
         "Zelsim aircraft description: <control-input>: Control type BRAKE does not act on this kind of object"},
        {rotor + R"(><control-input axis="/a" control="ROTORBRAKE"/></rotor>)",
         "Zelsim aircraft description: <control-input>: Control type ROTORBRAKE does not act on this kind of object"},
        {R"(<rotorgear><control-input axis="/a" control="COLLECTIVE"/></rotorgear>)",
         "Zelsim aircraft description: <control-input>: Control type COLLECTIVE does not act on this kind of object"},
    };
    // The whole message is compared, not a part of it, so any change of wording in the reader has
    // to be repeated in the table.
    for (const Case& c : cases)
        EXPECT_EQ(refusal("<airplane mass-lbs=\"1000\">" + c.element + "</airplane>"), c.message) << c.element;
}

// Thrust along the shaft and shaft power of a rotor turning at its nominal speed in still air,
// out of ground effect, with its flapping settled.
void steadyRotor(Rotor& r, const State& s, const float axis[3], float collective, float& thrust, float& power)
{
    // At 1000 m the ground effect is negligible: for a 10 m rotor the factor is 1.001.
    auto far = levelGroundBelow(s, 1000);
    r.updateGroundHeight(far.get(), &s);
    r.setCollective(collective);
    const float still[3] = {0, 0, 0};
    // One second of steps lets the flapping settle. Thrust and power are overwritten in every
    // step, so the caller gets those of the last. The rotor keeps its state between calls, and a
    // new collective settles from the previous one.
    for (int step = 0; step < 120; ++step) {
        r.startStep(1.0f / 120, 1, 0, still);
        r.updateLiftFactors(still, 1.225f, &s);
        float f[3] = {0, 0, 0}, torque = 0;
        for (int i = 0; i < r.partCount(); ++i) {
            float pf[3], pt[3], scalar;
            r.part(i)->computeForce(still, 1.225f, pf, pt, scalar);
            Math::add3(f, pf, f);
            torque += scalar;
        }
        thrust = Math::dot3(f, axis);
        // The parts' scalar torque is negative when the air brakes the rotor, so the sign is
        // turned to make the power needed positive.
        power = -torque * r.omegaN();
    }
}

TEST(ZelsimRotor, WrenHoversWithinItsControlsAndPower)
{
    AVFDM fdm;
    readXML(KSPath::fromUtf8(kWren), fdm);
    Airplane* a = fdm.getAirplane();
    a->compile(false);
    Rotorgear* gear = a->getModel()->getRotorgear();
    Rotor& main = *gear->rotor(0);
    const State s = stateAt(0, 0, 0);
    const float weight = a->getModel()->getBody()->getTotalMass() * 9.81f;

    // The collective that carries the weight, found by bisection over the lever's travel.
    const float up[3] = {0, 0, 1}, right[3] = {0, -1, 0};
    float lo = -1, hi = 1, thrust = 0, power = 0;
    // Bisection needs an upper end that lifts more than the weight; this establishes it before the
    // search begins.
    steadyRotor(main, s, up, hi, thrust, power);
    ASSERT_GT(thrust, weight) << "full collective lifts the wren";
    // The upper bound stays at a lever position that lifts the wren, while the lower moves up to
    // those that do not. Twenty halvings shrink the range of 2 to about 0.000002, so thrust and
    // power from the last trial serve as the hover values.
    for (int i = 0; i < 20; ++i) {
        const float mid = (lo + hi) / 2;
        steadyRotor(main, s, up, mid, thrust, power);
        (thrust > weight ? hi : lo) = mid;
    }
    // Had no trial fallen short of the weight, the lower bound would still be -1 and fail here.
    EXPECT_GT(lo, -0.8f);
    EXPECT_LT(lo, 0.8f);
    EXPECT_LT(power, 98000 * 0.95f) << "the engine has power to spare in the hover";
    EXPECT_GT(power, 30000);

    // The tail rotor balances the main rotor's torque within its pedal travel.
    Rotor& tail = *gear->rotor(1);
    // Power over angular speed is the main rotor's torque, and dividing by the 4.55 m arm gives
    // the side force. As an example, 60 kW at 530 rpm (55.5 rad/s) is 1081 Nm and needs about 238
    // N.
    const float needed = power / main.omegaN() / 4.55f;
    float tlo = -1, thi = 1, tailThrust = 0, tailPower = 0;
    for (int i = 0; i < 20; ++i) {
        const float mid = (tlo + thi) / 2;
        steadyRotor(tail, s, right, mid, tailThrust, tailPower);
        (tailThrust > needed ? thi : tlo) = mid;
    }
    // The ends of the pedal travel are not tested beforehand. A tail rotor that is always too
    // strong leaves the lower bound at -1, one that is too weak drives it towards 1, and these two
    // limits catch both.
    EXPECT_GT(tlo, -0.9f);
    EXPECT_LT(tlo, 0.9f);
}

} // namespace
