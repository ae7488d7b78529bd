/*
 * Builds flight control components from XML text in an FcsHarness, writes their input properties,
 * runs frames and compares the output properties with numbers worked out by hand. Many of these
 * components remember something from the last frame, so the order of the inputs in a table is part
 * of the test, and the actuator, sensor and switch tables make a fresh harness per case to start
 * without history. The harness argument is the frame step in seconds, which the expected rates,
 * lags and drifts depend on. Refused definitions are checked through the false return and the
 * message on stderr. The inertial sensors read a fake vehicle put in the executive's propagate
 * slot.
 */
#include "fcs_harness.hpp"

#include "keelson/math/magvar.hpp"
#include "src/FDM/Tessim/fcs/sensor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

using namespace Tessim;
using Tessim::fixtures::FcsHarness;
using keelson::testing::quoted;
using keelson::testing::readFile;
using keelson::testing::runTool;

namespace {

// Each time is the travel time from the setting before it, not a time since the start: 0 to 10
// takes 2 s, 10 to 20 another 2 s and 20 to 30 takes 3 s, so the full travel lasts 7 s. Both tests
// of this component count on these numbers.
const char* kKinematic = "<kinematic name=\"flaps\"><input>fcs/flap-cmd</input><traverse>"
                         "<setting><position>0</position><time>0</time></setting>"
                         "<setting><position>10</position><time>2</time></setting>"
                         "<setting><position>20</position><time>2</time></setting>"
                         "<setting><position>30</position><time>3</time></setting></traverse></kinematic>";

} // namespace

TEST(Kinematic, TravelsThroughItsSettings)
{
    // With a step of 0.1 s and 5 units per second in the first segment, one frame moves the output
    // by 0.5. The 70 frames cover exactly the 7 s of the full travel, so the last sample is the
    // one that reaches 30.
    FcsHarness h(0.1);
    ASSERT_TRUE(h.channel(kKinematic));
    h.set("fcs/flap-cmd", 1.0);
    std::vector<double> out = h.run("fcs/flaps", 70);
    EXPECT_DOUBLE_EQ(out[0], 0.5);
    // Sample i is taken after i + 1 frames, hence the time (i + 1) * 0.1. A position that is not
    // met within 1e-9 gives -1, which fails the comparisons below; a detent that was stepped over
    // would show up this way.
    auto reachedAt = [&](double position) {
        for (size_t i = 0; i < out.size(); ++i)
            if (std::fabs(out[i] - position) < 1e-9)
                return (i + 1) * 0.1;
        return -1.0;
    };
    EXPECT_NEAR(reachedAt(10), 2.0, 1e-9);
    EXPECT_NEAR(reachedAt(20), 4.0, 1e-9);
    EXPECT_NEAR(reachedAt(30), 7.0, 1e-9);
    // From 9.8 toward 20: 0.04 s to the detent, then 0.06 s at 5 per second.
    h.set("fcs/flaps", 9.8);
    // The command is a fraction of the last setting: 20/30 of 30 asks for position 20. The frame
    // starts from the 9.8 just written to the output, so it has to pass the detent at 10 within
    // one step and end at 10 + 0.06 * 5 = 10.3.
    h.set("fcs/flap-cmd", 20.0 / 30.0);
    h.frame();
    EXPECT_NEAR(h.get("fcs/flaps"), 10.3, 1e-12);
}

// Runs the same component through the command line probe, then checks that a traverse with a
// single setting is refused with exit status 1 and an exact message.
TEST(Kinematic, ProbeRunAndOneSettingRefused)
{
    FcsHarness h;
    keelson::testing::writeFile(h.dir / "k.xml", std::string("<system>\n<channel name=\"c\">\n") + kKinematic +
                                                     "\n</channel>\n</system>\n");
    // This is an ASSERT because the rest of the test reads the output file the probe writes.
    ASSERT_EQ(runTool(std::string(TESSIM_PROBE) + " fcs " + quoted(h.dir / "k.xml") +
                      " --dt=0.1 --frames=70 --set=fcs/flap-cmd=1 --print=fcs/flaps > " + quoted(h.dir / "out")),
              0);
    std::istringstream csv(readFile(h.dir / "out"));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "time,fcs/flaps");
    // Keyed by the time as printed, so the lookups below need the probe to write 2 s as "2" and
    // not "2.0". The size check also shows that no two rows carry the same time.
    std::map<std::string, double> at;
    while (std::getline(csv, line))
        at[line.substr(0, line.find(','))] = std::stod(line.substr(line.find(',') + 1));
    EXPECT_EQ(at.size(), 70u);
    EXPECT_NEAR(at["2"], 10.0, 1e-9);
    EXPECT_NEAR(at["4"], 20.0, 1e-9);
    EXPECT_NEAR(at["7"], 30.0, 1e-9);
    // One frame before the end the output is 30 - 0.1 * 10/3, about 29.67. A component that
    // arrived early would already be at 30 here.
    EXPECT_LT(at["6.9"], 29.9);
    keelson::testing::writeFile(h.dir / "one.xml", "<system>\n<channel name=\"c\">\n<kinematic name=\"k\">\n"
                                                   "<input>fcs/x</input><traverse><setting><position>0</position>"
                                                   "<time>1</time></setting></traverse>\n</kinematic>\n</channel>\n</system>\n");
    EXPECT_EQ(runTool(std::string(TESSIM_PROBE) + " fcs " + quoted(h.dir / "one.xml") + " 2> " + quoted(h.dir / "err")), 1);
    EXPECT_EQ(readFile(h.dir / "err"), "\nIn file " + (h.dir / "one.xml") +
                                           ": line 3\nKinematic component k must have more than 1 setting element\n");
}

TEST(Actuator, StagesAsOneTable)
{
    // Inputs and outputs are paired by index, one frame each, so both lists need the same length.
    struct Case {
        std::string body;  // inside the actuator element, after its input
        std::vector<double> inputs, outputs;
        bool settle = false;  // one step at input 0 first
    };
    // A rate of 10 at 0.1 s allows 1 per frame. Hysteresis of width 2 holds the output until the
    // input is more than 1 away: 1.5 pulls it to 0.5, and 1.0 is then too close to move it. A
    // deadband of width 1 takes 0.5 off either side, so 0.7 gives 0.2. With separate rates the
    // output rises by 1 to 1, then falls by 2 to -1.
    const Case cases[] = {
        {"<rate_limit>10</rate_limit>", {5, 5, 5, 5, 5}, {1, 2, 3, 4, 5}, true},
        {"<rate_limit>10</rate_limit>", {5}, {5}},  // the first step after construction passes
        {"<hysteresis_width>2</hysteresis_width>", {0, 0.5, 1.5, 1.0}, {0, 0, 0.5, 0.5}},
        {"<deadband_width>1</deadband_width>", {0.4, 0.7, -0.7}, {0, 0.2, -0.2}},
        {"<rate_limit>10</rate_limit><rate_limit sense=\"decr\">20</rate_limit>", {0, 5, -5}, {0, 1, -1}},
    };
    for (const Case& c : cases) {
        FcsHarness h(0.1);
        ASSERT_TRUE(h.channel("<actuator name=\"a\"><input>fcs/in</input>" + c.body + "</actuator>"));
        // The first step after construction is not rate limited, so a frame at 0 is spent here.
        // Without it the first input of 5 would pass straight through, as the second case shows.
        if (c.settle) {
            h.set("fcs/in", 0.0);
            h.frame();
        }
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            h.set("fcs/in", c.inputs[i]);
            h.frame();
            EXPECT_NEAR(h.get("fcs/a"), c.outputs[i], 1e-12) << c.body << " step " << i;
        }
    }
    FcsHarness h(0.1);
    ASSERT_TRUE(h.channel("<actuator name=\"a\"><input>fcs/in</input><clipto><min>-1</min><max>2</max></clipto>"
                          "</actuator>\n<actuator name=\"b\"><input>fcs/in</input><clipto><min>0</min><max>1</max>"
                          "</clipto></actuator>"));
    // A hardover failure drives the output to a clip bound chosen by the sign of the input: -0.3
    // gives the minimum of -1, not a scaled value.
    h.node("fcs/a/malfunction/fail_hardover")->setBoolValue(true);
    h.set("fcs/in", -0.3);
    h.frame();
    EXPECT_EQ(h.get("fcs/a"), -1.0);
    h.set("fcs/in", 1.0);
    h.frame();
    EXPECT_TRUE(h.node("fcs/b/saturated")->getBoolValue());
    h.set("fcs/in", 0.0);
    h.frame();
    EXPECT_FALSE(h.node("fcs/b/saturated")->getBoolValue());  // a bound of 0 never counts
    // The false return shows that the property refuses writes; it only reports the state of the
    // component.
    EXPECT_FALSE(h.node("fcs/b/saturated")->setBoolValue(true));
}

TEST(Sensor, ChainAsOneTable)
{
    struct Case {
        std::string body;
        double dt;
        std::vector<double> inputs, outputs;
    };
    // Three bits over 0 to 8 give steps of 1, rounded down, with inputs outside the range held at
    // its ends: 2.7 gives 2 and 9.5 gives 8. The lag starts from rest, so its first output is
    // 0.1/(2 + 0.1) with 0.1 = 10 * 0.01. Gain comes before bias: 3 * 2 + 1 = 7, where the other
    // order would give 8. Drift adds 1 * 0.5 per frame even at input 0.
    const Case cases[] = {
        {"<quantization name=\"count\"><bits>3</bits><min>0</min><max>8</max></quantization>", 0.01,
         {2.7, 9.5, -1, 8}, {2, 8, 0, 8}},
        {"<lag>10</lag>", 0.01, {1}, {0.1 / 2.1}},
        {"<gain>2</gain><bias>1</bias>", 0.01, {3}, {7}},
        {"<drift_rate>1</drift_rate>", 0.5, {0, 0}, {0.5, 1.0}},
    };
    for (const Case& c : cases) {
        FcsHarness h(c.dt);
        ASSERT_TRUE(h.channel("<sensor name=\"s\"><input>fcs/in</input>" + c.body + "</sensor>"));
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            h.set("fcs/in", c.inputs[i]);
            h.frame();
            EXPECT_NEAR(h.get("fcs/s"), c.outputs[i], 1e-12) << c.body << " step " << i;
        }
    }
    FcsHarness h(0.01);
    ASSERT_TRUE(h.channel("<sensor name=\"s\"><input>fcs/in</input>"
                          "<quantization name=\"count\"><bits>4</bits><min>-1</min><max>1</max></quantization></sensor>"));
    // The failure switch is a boolean behind a numeric property: 0.5 written reads back as 1.0. A
    // sensor failed low sits at the quantization minimum of -1 whatever its input, and its count
    // is 0.
    h.set("fcs/s/malfunction/fail_low", 0.5);
    h.set("fcs/in", 0.3);
    h.frame();
    EXPECT_EQ(h.get("fcs/s"), -1.0);
    EXPECT_EQ(h.node("fcs/count")->getIntValue(), 0);
    EXPECT_EQ(h.get("fcs/s/malfunction/fail_low"), 1.0);
}

// Noise of 10 % from the Tessim generator: the same numbers wherever it runs.
TEST(Sensor, UniformNoiseFromTheTessimGenerator)
{
    std::vector<double> first;
    for (int run = 0; run < 2; ++run) {
        FcsHarness h(0.01);
        ASSERT_TRUE(h.channel("<sensor name=\"s\"><input>fcs/in</input>"
                              "<noise variation=\"PERCENT\" distribution=\"UNIFORM\">0.1</noise></sensor>"));
        // Seeded after the channel is loaded, so anything drawn while loading cannot shift the
        // sequence.
        h.exec.SetRandomSeed(99);
        h.set("fcs/in", 50.0);
        double sum = 0, squares = 0;
        const int n = 20000;
        std::vector<double> values;
        for (int i = 0; i < n; ++i) {
            h.frame();
            const double rel = h.get("fcs/s") / 50.0 - 1.0;
            // PERCENT noise scales with the input, so the deviation is taken relative to 50 and
            // may not exceed 0.1. The small allowance covers rounding in the division.
            ASSERT_LE(std::fabs(rel), 0.1 + 1e-12);
            sum += rel;
            squares += rel * rel;
            if (i < 5)
                values.push_back(h.get("fcs/s"));
        }
        const double mean = sum / n;
        // A uniform distribution over -a to a has a standard deviation of a/sqrt(3), here about
        // 0.0577. This tells it from a distribution that merely stays inside the bounds.
        EXPECT_NEAR(std::sqrt(squares / n - mean * mean), 0.1 / std::sqrt(3.0), 0.002);
        if (run == 0)
            first = values;
        else
            EXPECT_EQ(values, first);
    }
    AVRandom reference(99);
    // The first noisy value must use the very first draw after seeding. A component that took an
    // additional draw beforehand would still repeat between runs, but would fail here.
    EXPECT_DOUBLE_EQ(first[0], 50.0 * (1.0 + 0.1 * reference.Uniform()));
}

// Great circles on one sphere: the reference formulas are written out here.
TEST(Navigation, WaypointsAndAngles)
{
    FcsHarness h;
    // The sphere radius in feet, which has to equal the radius element in the XML below for the
    // distances to agree.
    const double R = 20925646.0;
    ASSERT_TRUE(h.channel(
        "<waypoint_heading name=\"hdg\" unit=\"DEG\"><target_latitude unit=\"DEG\">t/lat</target_latitude>"
        "<target_longitude unit=\"DEG\">t/lon</target_longitude><source_latitude unit=\"DEG\">s/lat</source_latitude>"
        "<source_longitude unit=\"DEG\">s/lon</source_longitude></waypoint_heading>\n"
        "<waypoint_distance name=\"dist\"><target_latitude unit=\"DEG\">t/lat</target_latitude>"
        "<target_longitude unit=\"DEG\">t/lon</target_longitude><source_latitude unit=\"DEG\">s/lat</source_latitude>"
        "<source_longitude unit=\"DEG\">s/lon</source_longitude><radius unit=\"FT\">20925646</radius>"
        "</waypoint_distance>"));
    struct Case {
        double lat, lon, heading;
    };
    // The source stays at latitude and longitude 0, so these are headings from the origin: east
    // 90, north 0, west 270 rather than -90. For 45, 45 the heading is atan2(0.5, 0.7071), about
    // 35.26 degrees.
    for (const Case& c : {Case{0, 1, 90}, Case{1, 0, 0}, Case{0, -1, 270}, Case{45, 45, 35.264389682754654}}) {
        h.set("t/lat", c.lat);
        h.set("t/lon", c.lon);
        h.frame();
        EXPECT_NEAR(h.get("fcs/hdg"), c.heading, 1e-9) << c.lat << "," << c.lon;
        const double d2r = M_PI / 180.0, phi = c.lat * d2r, dl = c.lon * d2r;
        const double central = std::acos(std::cos(phi) * std::cos(dl));  // spherical law of cosines
        EXPECT_NEAR(h.get("fcs/dist"), R * central, 1e-3);
    }
    // Relies on 45, 45 being the last case above: cos 45 * cos 45 = 0.5, so the central angle is
    // 60 degrees, or pi/3.
    EXPECT_NEAR(h.get("fcs/dist"), R * M_PI / 3.0, 1e-3);

    h.set("a/target", 10.0);
    h.set("a/source", 350.0);
    ASSERT_TRUE(h.channel("<angle name=\"diff\" unit=\"DEG\"><target_angle unit=\"DEG\">a/target</target_angle>"
                          "<source_angle unit=\"DEG\">a/source</source_angle></angle>"));
    struct Angle {
        double target, source, diff;
    };
    // The difference goes the short way round: from 350 to 10 is 20, not -340. At exactly 180 both
    // directions are equally short, so only the magnitude is compared.
    for (const Angle& a : {Angle{10, 350, 20}, Angle{350, 10, -20}, Angle{190, 10, 180}}) {
        h.set("a/target", a.target);
        h.set("a/source", a.source);
        h.frame();
        EXPECT_NEAR(std::fabs(h.get("fcs/diff")), std::fabs(a.diff), 1e-9) << a.target;
        if (a.diff != 180) {
            EXPECT_NEAR(h.get("fcs/diff"), a.diff, 1e-9);
        }
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(h.channel("<waypoint_heading name=\"w\"><target_latitude>x</target_latitude></waypoint_heading>"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Target longitude is required for waypoint component: w"),
              std::string::npos);
}

TEST(Selection, SwitchDistributorAndLinearActuator)
{
    struct SwitchCase {
        double a, b;
        const char* tests;
        double out;
    };
    // The first true test wins over later ones and over the default, and 0 comes out when nothing
    // matches and no default is given. In the last case the negated property default goes unused
    // because the first test holds.
    for (const SwitchCase& c : {SwitchCase{1, 1, "<default value=\"5\"/>", 1}, SwitchCase{0, 1, "", 2},
                                SwitchCase{0, 0, "<default value=\"5\"/>", 5}, SwitchCase{0, 0, "", 0},
                                SwitchCase{1, 0, "<default value=\"-fcs/x\"/>", 1}}) {
        FcsHarness h;
        h.set("fcs/a", c.a);
        h.set("fcs/b", c.b);
        h.set("fcs/x", 3);
        ASSERT_TRUE(h.channel(std::string("<switch name=\"sw\"><test value=\"1\">fcs/a == 1</test>"
                                          "<test value=\"2\">fcs/b == 1</test>") +
                              c.tests + "</switch>"));
        h.frame();
        EXPECT_EQ(h.get("fcs/sw"), c.out) << c.a << c.b << c.tests;
    }
    {
        FcsHarness h;
        h.set("fcs/t", 1);
        for (const char* p : {"fcs/p1", "fcs/p2", "fcs/p3"})
            h.set(p, 0);
        ASSERT_TRUE(h.channel("<distributor name=\"d\" type=\"exclusive\">"
                              "<case><test>fcs/t == 1</test><property value=\"1\">fcs/p1</property></case>"
                              "<case><test>fcs/t == 1</test><property value=\"2\">fcs/p2</property></case>"
                              "<case><property value=\"-fcs/t\">-fcs/p3</property></case></distributor>"));
        h.frame();
        EXPECT_EQ(h.get("fcs/p1"), 1.0);
        EXPECT_EQ(h.get("fcs/p2"), 0.0);  // only the first matching case
        EXPECT_EQ(h.get("fcs/p3"), -1.0);  // a case without test always applies; the target is not negated
        testing::internal::CaptureStderr();
        // The type names are case sensitive: a capital first letter is enough for a refusal.
        EXPECT_FALSE(h.channel("<distributor name=\"e\" type=\"Inclusive\"/>"));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Not a known Distributor type, Inclusive"),
                  std::string::npos);
    }
    FcsHarness h;
    ASSERT_TRUE(h.channel("<linear_actuator name=\"knob\"><input>fcs/in</input><module>360</module>"
                          "<clipto><min>0</min><max>1</max></clipto></linear_actuator>"));
    struct Step {
        double in, out;
    };
    // A jump of more than half the module is taken as a wrap: 350 to 10 counts a turn up and gives
    // 370, and 10 back to 350 removes it. The clip range of 0 to 1 does not limit this output,
    // which goes up to 380.
    for (Step s : {Step{340, 340}, Step{350, 350}, Step{10, 370}, Step{20, 380}, Step{10, 370}, Step{350, 350}}) {
        h.set("fcs/in", s.in);
        h.frame();
        EXPECT_EQ(h.get("fcs/knob"), s.out) << s.in;
    }
}

namespace {

// The vehicle state the inertial sensors read, set by the test.
struct FakeVehicle : AVModel, AVInertialState {
    explicit FakeVehicle(AVFDMExec* exec) : AVModel(exec) {}
    AVColumnVector3 rates, angularAcceleration, acceleration;
    AVMatrix33 localToBody{1, 0, 0, 0, 1, 0, 0, 0, 1};
    double lat = 0.8, lon = 0.2, alt = 1000.0;
    AVColumnVector3 GetInertialBodyRates() const override { return rates; }
    AVColumnVector3 GetInertialAngularAcceleration() const override { return angularAcceleration; }
    AVColumnVector3 GetBodyAcceleration() const override { return acceleration; }
    AVMatrix33 GetLocalToBodyMatrix() const override { return localToBody; }
    void GetGeodeticPosition(double& la, double& lo, double& al) const override
    {
        la = lat;
        lo = lon;
        al = alt;
    }
    // A centre of gravity at the structural origin: x and z change sign, inches to feet.
    AVColumnVector3 StructuralPointToBody(const AVColumnVector3& s) const override
    {
        return AVColumnVector3(-s(1), s(2), -s(3)) / 12.0;
    }
};

} // namespace

TEST(InertialSensors, GyroAccelerometerAndMagnetometer)
{
    FcsHarness h(0.01);
    FakeVehicle vehicle(&h.exec);
    // SetModel stores a plain pointer and takes no ownership, so the vehicle has to live on the
    // test's side for as long as frames run.
    h.exec.SetModel(AVFDMExec::ePropagate, &vehicle);
    vehicle.rates = AVColumnVector3(0.1, 0.2, 1.0);
    ASSERT_TRUE(h.channel(
        "<gyro name=\"q\"><axis>X</axis><orientation unit=\"DEG\"><yaw>90</yaw></orientation></gyro>\n"
        "<accelerometer name=\"ax\"><axis>x</axis><location unit=\"IN\"><x>-120</x><y>0</y><z>0</z></location>"
        "</accelerometer>\n"
        "<magnetometer name=\"mag\"><axis>Z</axis><location unit=\"IN\"><x>0</x><y>0</y><z>0</z></location>"
        "</magnetometer>"));
    h.frame();
    EXPECT_NEAR(h.get("fcs/q"), 0.2, 1e-12);  // the sensor X axis lies along body Y

    vehicle.rates = AVColumnVector3(0, 0, 1.0);  // a steady yaw, 10 ft ahead of the centre of gravity
    h.frame();
    // A location of -120 in becomes 10 ft forward in body axes. At 1 rad/s the centripetal term w
    // x (w x r) is -10 along x, pointing back to the centre of gravity.
    EXPECT_NEAR(h.get("fcs/ax"), -10.0, 1e-12);

    double field[6];
    const long day = h.exec.GetEpochDay();
    computeMagneticField(vehicle.lat, vehicle.lon, vehicle.alt * 0.3048 * 0.001, day, field);
    // Without this, a sensor that returns 0 could agree with a field that was never computed. The
    // local to body matrix is the identity, so the sensor's Z axis reads the field's Z component
    // directly.
    EXPECT_NE(field[KS_FIELD_Z], 0.0);
    EXPECT_DOUBLE_EQ(h.get("fcs/mag"), field[KS_FIELD_Z]);  // from the first step on
    EXPECT_EQ(day, yymmddToJulianDays(120, 1, 1));

    testing::internal::CaptureStderr();
    EXPECT_FALSE(h.channel("<accelerometer name=\"nowhere\"><axis>X</axis></accelerometer>"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("No location given for ACCELEROMETER component nowhere."),
              std::string::npos);
    // A refused component must not leave a tie behind, since a later read of the property would
    // reach for an object that is gone.
    EXPECT_FALSE(h.pm()->GetNode("fcs/nowhere/malfunction/fail_low")->isTied());
}
