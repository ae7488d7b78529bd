// The vehicle on the ground: contact units with their struts, brakes, steering and castering,
// the tyre friction that holds or slows it, touchdown messages and reports, and bad contacts.

#include "src/FDM/Tessim/vehicle/accelerations.hpp"
#include "src/FDM/Tessim/vehicle/ground_reactions.hpp"
#include "src/FDM/Tessim/vehicle/inertial.hpp"
#include "src/FDM/Tessim/vehicle/mass_balance.hpp"
#include "src/FDM/Tessim/vehicle/propagate.hpp"
#include "src/FDM/Tessim/vehicle/setup.hpp"

#include "keelson/misc/tests/scratch_folder.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace Tessim;

namespace {

constexpr double kRadius = AVFDMExec::kReferenceRadius;
constexpr double kDt = 1.0 / 120.0;
constexpr double kDeg = 0.017453292519943295;

std::string fourBogey() { return keelson::testing::readFile(GROUND_DATA "/four_bogey.xml"); }

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Every queued message, oldest first, the queue left empty.
std::vector<AVTesBase::Message> drainMessages()
{
    std::vector<AVTesBase::Message> all;
    while (AVTesBase::Message* m = AVTesBase::NextMessage())
        all.push_back(*m);
    return all;
}

size_t countStarting(const std::vector<AVTesBase::Message>& messages, const std::string& prefix)
{
    size_t n = 0;
    for (const auto& m : messages)
        n += m.text.compare(0, prefix.size(), prefix) == 0;
    return n;
}

// A flat ground through `origin` (ECEF, ft) facing `normal`.
class PlaneGround : public AVGroundCallback
{
public:
    PlaneGround(const AVColumnVector3& origin, const AVColumnVector3& normal) : origin(origin), normal(normal) {}
    double GetHeightAboveGround(double, const AVLocation& l, AVLocation& contact, AVColumnVector3& n,
                                AVColumnVector3& v, AVColumnVector3& w) const override
    {
        v = w = AVColumnVector3();
        n = normal;
        const double h = DotProduct(l.GetECEF() - origin, normal);
        contact = AVLocation(l.GetECEF() - normal * h);
        return h;
    }
    double GetTerrainGeoCentRadius(double, const AVLocation&) const override { return origin.Magnitude(); }
    double SeaLevelRadiusAt(const AVLocation&) const override { return origin.Magnitude(); }

private:
    AVColumnVector3 origin, normal;
};

// An executive with the vehicle models of a definition text.
struct GroundRig {
    keelson::testing::ScratchFolder dir;
    AVFDMExec exec{nullptr};
    AVPropagate& propagate = *exec.GetPropagate();
    AVGroundReactions& ground = *exec.GetGroundReactions();
    AVAccelerations& accelerations = *exec.GetAccelerations();

    explicit GroundRig(const std::string& definition, AVGroundCallback* groundCallback = nullptr)
    {
        exec.SetDeltaT(kDt);
        if (groundCallback)
            exec.SetGroundCallback(groundCallback);
        keelson::testing::writeFile(dir / "aircraft.xml", definition);
        EXPECT_TRUE(LoadDefinitionFile(exec, KSPath::fromUtf8(dir / "aircraft.xml")));
        drainMessages();
    }
    // Level, heading north, `height` ft above the equator at longitude 0, moving at `uvw`
    // over the ground.
    void place(double height, const AVColumnVector3& uvw = {}) { place(AVColumnVector3(kRadius + height, 0, 0), uvw); }
    void place(const AVColumnVector3& ecef, const AVColumnVector3& uvw, const AVQuaternion& attitude = {})
    {
        EXPECT_TRUE(StartVehicleAt(exec, AVLocation(ecef), attitude, uvw));
    }
    // Seated on its wheels, `lift` ft higher.
    void seat(const AVColumnVector3& uvw = {}, double lift = 0.0)
    {
        bool seated = false;
        const AVLocation l = SeatOnGround(exec, AVLocation(AVColumnVector3(kRadius + 10, 0, 0)), {}, &seated);
        ASSERT_TRUE(seated);
        place(l.GetECEF() * ((l.GetRadius() + lift) / l.GetRadius()), uvw);
    }
    void run(int frames)
    {
        for (int i = 0; i < frames; ++i)
            exec.Run();
    }
    double get(const std::string& path) { return exec.GetPropertyManager()->GetNode(path)->getDoubleValue(); }
    void set(const std::string& path, double v) { exec.GetPropertyManager()->GetNode(path)->setDoubleValue(v); }
    AVLGear& unit(int i) { return *ground.GetUnit(i); }
};

} // namespace

// Four struts of 5000 lbs/ft under 2000 lbs: each carries a quarter of the weight (less the
// earth's centrifugal relief at the equator) at W/(4k); with damping the cart stands still for
// a minute, without it the heave goes on at the period 2 pi / sqrt(4k/m).
TEST(GroundReactions, StaticRestAndHeave)
{
    const double mass = 2000.0 / 32.174049;
    const double g = 32.19881 - 7.292115e-5 * 7.292115e-5 * kRadius;  // J2 gravity less centrifugal
    const struct Case {
        const char* what;
        const char* damping;
        double lift;  // ft above the seated height at the start
    } cases[] = {
        {"damped, seated", "500", 0.0},
        {"undamped, lifted", "0", 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GroundRig rig(replaced(fourBogey(), ">500<", std::string(">") + c.damping + "<"));
        rig.seat({}, c.lift);
        const double expected = mass * g / (4 * 5000.0);
        if (c.lift == 0.0) {
            double worstSpeed = 0.0, worstRate = 0.0;
            for (int f = 0; f < 7200; ++f) {
                rig.run(1);
                worstSpeed = std::max(worstSpeed, rig.propagate.GetUVW().Magnitude());
                worstRate = std::max(worstRate, rig.propagate.GetPQR().Magnitude());
                if (f % 600 == 0) {
                    for (int u = 0; u < 4; ++u)
                        ASSERT_NEAR(rig.get("gear/unit[" + std::to_string(u) + "]/compression-ft"), expected, 1e-4);
                }
            }
            EXPECT_NEAR(expected, 0.100, 0.0005);
            EXPECT_LT(worstSpeed, 0.01);
            EXPECT_LT(worstRate, 1e-4);
            EXPECT_TRUE(rig.exec.GetPropertyManager()->GetNode("gear/wow")->getBoolValue());
            EXPECT_EQ(rig.get("gear/num-units"), 4);
            // The weight stands on the struts, not on friction.
            EXPECT_NEAR(-rig.ground.GetTotalForce()(3), mass * g, 0.5);
            EXPECT_LT(rig.accelerations.GetFrictionForce().Magnitude(), 0.5);
        } else {
            // Upward crossings of the equilibrium compression, interpolated between frames.
            std::vector<double> crossings;
            double last = rig.unit(0).GetCompression() - expected;
            for (int f = 1; f <= 300; ++f) {
                rig.run(1);
                const double now = rig.unit(0).GetCompression() - expected;
                if (last < 0.0 && now >= 0.0)
                    crossings.push_back((f - 1 + last / (last - now)) * kDt);
                last = now;
            }
            ASSERT_GE(crossings.size(), 5u);
            const double period = (crossings[4] - crossings[0]) / 4.0;
            EXPECT_NEAR(period, 2 * M_PI / std::sqrt(4 * 5000.0 / mass), 0.002);
            EXPECT_NEAR(period, 0.350, 0.002);
        }
    }
}

// Dropped with its wheels 2 ft up, the cart meets the ground at sqrt(2 g h) and every wheel
// queues one contact message; a landing without a take-off run prints no touchdown report. A
// sink rate beyond any gear is reported as a crash.
TEST(GroundReactions, DropTouchdownAndCrash)
{
    AVTesBase::DebugLevel = 1;
    {
        GroundRig rig(fourBogey());
        rig.place(5.0);
        testing::internal::CaptureStdout();
        int frames = 0;
        while (!rig.ground.HasWeightOnWheels() && frames++ < 240)
            rig.run(1);
        ASSERT_TRUE(rig.ground.HasWeightOnWheels());
        for (int u = 0; u < 4; ++u)
            EXPECT_NEAR(rig.unit(u).GetTouchdownSinkRate(), 11.34, 0.3) << u;
        rig.run(600);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.find("Touchdown report"), std::string::npos);
        EXPECT_GT(rig.unit(0).GetLandingRollDistance(), -1.0);
        const auto messages = drainMessages();
        ASSERT_EQ(countStarting(messages, "GEAR_CONTACT: "), 4u);
        for (int u = 0; u < 4; ++u) {
            EXPECT_EQ(messages[u].type, AVTesBase::Message::eBool);
            EXPECT_TRUE(messages[u].bVal);
            EXPECT_NE(messages[u].text.find(" seconds: " + rig.unit(u).GetName()), std::string::npos);
        }
        EXPECT_EQ(countStarting(messages, "*CRASH DETECTED* "), 0u);
    }
    {
        GroundRig rig(fourBogey());
        rig.place(3.5, AVColumnVector3(0, 0, 50.0));
        rig.run(30);
        EXPECT_GT(rig.unit(0).GetTouchdownSinkRate(), 43.998);
        const auto messages = drainMessages();
        EXPECT_GE(countStarting(messages, "*CRASH DETECTED* "), 4u);
        for (const auto& m : messages)
            EXPECT_FALSE(std::isnan(m.dVal));
        EXPECT_TRUE(std::isfinite(rig.propagate.GetUVW().Magnitude()));
    }
    AVTesBase::DebugLevel = 0;
}

// High above the ground the wheels do not ask the ground at all (only the reference point's
// height is asked each frame); low down every wheel asks, and a drop from there touches down.
TEST(GroundReactions, WheelsAskTheGroundOnlyWhereTheyCouldReachIt)
{
    struct CountingGround : PlaneGround {
        using PlaneGround::PlaneGround;
        double GetHeightAboveGround(double t, const AVLocation& l, AVLocation& contact, AVColumnVector3& n,
                                    AVColumnVector3& v, AVColumnVector3& w) const override
        {
            ++asked;
            return PlaneGround::GetHeightAboveGround(t, l, contact, n, v, w);
        }
        mutable int asked = 0;
    };
    auto* ground = new CountingGround(AVColumnVector3(kRadius, 0, 0), AVColumnVector3(1, 0, 0));
    GroundRig rig(fourBogey(), ground);
    struct Case {
        double height;
        bool wheelsAsk;
    } cases[] = {{3000.0, false}, {1000.0, false}, {40.0, true}, {5.0, true}};
    for (const Case& c : cases) {
        rig.place(c.height);
        rig.run(1);
        const int before = ground->asked;
        rig.run(10);
        const int perFrame = (ground->asked - before) / 10;
        if (c.wheelsAsk)
            EXPECT_GE(perFrame, 4) << c.height;
        else
            EXPECT_LT(perFrame, 4) << c.height;
        EXPECT_FALSE(rig.ground.HasWeightOnWheels()) << c.height;
    }
    int frames = 0;
    while (!rig.ground.HasWeightOnWheels() && frames++ < 240)
        rig.run(1);
    EXPECT_TRUE(rig.ground.HasWeightOnWheels());
    drainMessages();
}

// Full brakes from 60 kt on friction 0.8 stop the cart in v^2 / (2 mu g); rolling friction
// alone slows it at 0.02 g.
TEST(GroundReactions, BrakingAndRollingFriction)
{
    const double v0 = 60 * 1.6878098571011957;
    const double g = 32.19881 - 7.292115e-5 * 7.292115e-5 * kRadius;
    const struct Case {
        const char* what;
        double brake;
        double mu;
        int frames;
    } cases[] = {
        {"full brakes", 1.0, 0.8, 120 * 10},
        {"rolling", 0.0, 0.02, 120 * 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GroundRig rig(fourBogey());
        rig.seat(AVColumnVector3(v0, 0, 0));
        rig.set("fcs/left-brake-cmd-norm", c.brake);
        rig.set("fcs/right-brake-cmd-norm", c.brake);
        const AVColumnVector3 start = rig.propagate.GetLocation().GetECEF();
        rig.run(c.frames);
        const double travelled = (rig.propagate.GetLocation().GetECEF() - start).Magnitude();
        const double speed = rig.propagate.GetUVW().Magnitude();
        if (c.brake > 0.0) {
            EXPECT_LT(speed, 0.01);
            EXPECT_NEAR(travelled, v0 * v0 / (2 * c.mu * g), 0.1 * 199.0);
            EXPECT_NEAR(travelled, 199.0, 0.1 * 199.0);
        } else {
            const double t = c.frames * kDt;
            EXPECT_NEAR(speed, v0 - c.mu * g * t, 0.05 * c.mu * g * t);
        }
        EXPECT_LT(std::fabs(rig.propagate.GetUVW()(2)), 0.01);  // straight ahead
    }
}

// On a 10 degree slope braked wheels on friction 0.8 hold the cart; structure skids on
// friction 0.1 slide down at g (sin 10 - 0.1 cos 10).
TEST(GroundReactions, SlopeParkingAndSkidding)
{
    const double slope = 10 * kDeg;
    // The ground rises to the north: its normal leans south from straight up (+x here).
    const AVColumnVector3 origin(kRadius, 0, 0), normal(std::cos(slope), 0, -std::sin(slope));
    std::string skids = fourBogey();
    skids = replaced(skids, "type=\"BOGEY\"", "type=\"STRUCTURE\"");
    skids = replaced(skids, "<static_friction>0.8</static_friction>", "<static_friction>0.1</static_friction>");
    skids = replaced(skids, "<dynamic_friction>0.5</dynamic_friction>", "<dynamic_friction>0.1</dynamic_friction>");
    const double g = 32.19881;
    const struct Case {
        const char* what;
        std::string definition;
        double acceleration;  // along the slope, ft/s^2
    } cases[] = {
        {"braked wheels", fourBogey(), 0.0},
        {"skids", skids, g * (std::sin(slope) - 0.1 * std::cos(slope))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GroundRig rig(c.definition, new PlaneGround(origin, normal));
        rig.set("fcs/left-brake-cmd-norm", 1.0);
        rig.set("fcs/right-brake-cmd-norm", 1.0);
        // Nose up the slope, the struts along its normal, near their loaded length.
        rig.place(origin + normal * 2.905, {}, AVQuaternion(0.0, slope, 0.0));
        rig.run(240);  // the struts settle
        const AVColumnVector3 settled = rig.propagate.GetLocation().GetECEF();
        const double v1 = rig.propagate.GetUVW()(1);
        rig.run(240);
        const double v2 = rig.propagate.GetUVW()(1);
        if (c.acceleration == 0.0) {
            EXPECT_LT(rig.propagate.GetUVW().Magnitude(), 0.01);
            EXPECT_LT((rig.propagate.GetLocation().GetECEF() - settled).Magnitude(), 0.01);
            EXPECT_TRUE(rig.ground.HasWeightOnWheels());
        } else {
            EXPECT_NEAR(-(v2 - v1) / 2.0, c.acceleration, 0.03 * c.acceleration);
            EXPECT_NEAR(c.acceleration, 2.42, 0.01);
            EXPECT_FALSE(rig.ground.HasWeightOnWheels());  // skids are not wheels
            EXPECT_FALSE(rig.unit(0).InStaticFrictionMode());
        }
    }
}

namespace {

// The ground reactions alone, their inputs driven by hand: the vehicle level, heading north,
// its reference point `height` ft above the ground, moving at `uvw`.
struct UnitRig {
    keelson::testing::ScratchFolder dir;
    AVFDMExec exec;
    AVGroundReactions ground{&exec};
    Element_ptr root;

    explicit UnitRig(const std::string& contacts, double emptyWeight = 0.0)
    {
        exec.SetDeltaT(kDt);
        ground.in.emptyWeight = emptyWeight;
        keelson::testing::writeFile(dir / "gear.xml", "<ground_reactions>\n" + contacts + "</ground_reactions>\n");
        AVXMLParse parser;
        root = LoadTessimDocument(KSPath(dir / "gear.xml"), parser);
        ground.Load(root.get());
        ground.ResetToStart();
        ground.in.frameTime = kDt;
        ground.in.cgLocation = AVColumnVector3(0, 0, 0);
        at(10.0);
        drainMessages();
    }
    void at(double height, const AVColumnVector3& uvw = {})
    {
        AVLocation l(AVColumnVector3(kRadius + height, 0, 0));
        ground.in.location = l;
        ground.in.ecefToLocal = l.GetTec2l();
        ground.in.ecefToBody = l.GetTec2l();  // body axes are the local ones
        ground.in.bodyVelocity = uvw;
        ground.in.heightAboveGround = height;
    }
    void run(int frames = 1)
    {
        for (int i = 0; i < frames; ++i) {
            exec.IncrTime();
            ground.Run(false);
            ground.in.onGround = ground.HasWeightOnWheels();
        }
    }
    AVLGear& unit(int i) { return *ground.GetUnit(i); }
    AVPropertyManager* pm() { return exec.GetPropertyManager(); }
};

std::string wheel(const std::string& name, const std::string& extra, double x = 0.0)
{
    return "<contact type=\"BOGEY\" name=\"" + name + "\"><location unit=\"FT\"><x>" + std::to_string(x) +
           "</x><y>0</y><z>-3</z></location><spring_coeff unit=\"LBS/FT\">5000</spring_coeff>"
           "<static_friction>1</static_friction>" +
           extra + "</contact>\n";
}

} // namespace

// The magic formula's share of the peak side force at small and large slip angles.
TEST(LandingGear, CorneringLaw)
{
    UnitRig rig(wheel("MAIN", ""));
    const struct Case {
        double slipDeg, share;
    } cases[] = {{0.0, 0.0}, {1.0, 0.1668}, {5.0, 0.7128}, {10.0, 0.9825}, {-5.0, -0.7128}};
    for (const Case& c : cases)
        EXPECT_NEAR(rig.unit(0).CorneringCoefficient(c.slipDeg), c.share, 5e-5) << c.slipDeg;
}

// The steering command turns steered wheels to their largest angle; castered wheels follow
// their track instead, until their castering is switched off; fixed wheels never steer.
TEST(LandingGear, SteeringAndCastering)
{
    UnitRig rig(wheel("NOSE", "<max_steer unit=\"DEG\">30</max_steer>") +
                wheel("TAIL", "<max_steer unit=\"DEG\">360</max_steer>", -10) +
                wheel("MAIN", "<max_steer unit=\"DEG\">0</max_steer>", 2) +
                wheel("SWIVEL", "<max_steer unit=\"DEG\">360</max_steer><castered>0</castered>", 4));
    EXPECT_EQ(rig.unit(0).GetSteeringKind(), AVLGear::Steerable);
    EXPECT_EQ(rig.unit(1).GetSteeringKind(), AVLGear::Castered);
    EXPECT_EQ(rig.unit(2).GetSteeringKind(), AVLGear::Fixed);
    EXPECT_EQ(rig.unit(3).GetSteeringKind(), AVLGear::Steerable);
    EXPECT_FALSE(rig.pm()->HasNode("fcs/steer-pos-deg[2]"));
    EXPECT_TRUE(rig.pm()->HasNode("gear/unit[1]/castered"));

    rig.pm()->GetNode("fcs/steer-cmd-norm")->setDoubleValue(1.0);
    EXPECT_DOUBLE_EQ(rig.pm()->GetNode("fcs/steer-pos-deg[0]")->getDoubleValue(), 30.0);
    EXPECT_DOUBLE_EQ(rig.pm()->GetNode("fcs/steer-pos-deg[1]")->getDoubleValue(), 0.0);
    EXPECT_DOUBLE_EQ(rig.pm()->GetNode("fcs/steer-pos-deg[3]")->getDoubleValue(), 360.0);

    // Rolling forward and drifting right, the castered wheel lines up with its track.
    rig.pm()->GetNode("fcs/steer-cmd-norm")->setDoubleValue(0.0);
    rig.at(2.95, AVColumnVector3(10.0, 3.0, 0.0));
    rig.run();
    EXPECT_NEAR(rig.unit(1).GetSteeringAngleDeg(), std::atan2(3.0, 10.0) / kDeg, 1e-9);
    EXPECT_NEAR(rig.unit(1).GetSlipAngleDeg(), 0.0, 1e-9);
    // The tyre's side axis points left of its rolling direction: a drift to the right is a
    // positive slip angle.
    EXPECT_NEAR(rig.unit(2).GetSlipAngleDeg(), std::atan2(3.0, 10.0) / kDeg, 1e-9);
    EXPECT_DOUBLE_EQ(rig.pm()->GetNode("gear/unit[1]/steering-angle-deg")->getDoubleValue(),
                     rig.unit(1).GetSteeringAngleDeg());

    // Switched off, the castered wheel steers like any other, a full turn at a command of 1.
    rig.pm()->GetNode("gear/unit[1]/castered")->setBoolValue(false);
    rig.pm()->GetNode("fcs/steer-cmd-norm")->setDoubleValue(1.0);
    EXPECT_NEAR(rig.unit(1).GetSteeringAngle(), 2 * M_PI, 1e-12);
}

// A take-off run and a climb through 50 ft print the take-off report at debug level 1; coming
// back to rest on the ground prints the touchdown report.
TEST(LandingGear, TakeoffAndTouchdownReports)
{
    AVTesBase::DebugLevel = 1;
    UnitRig rig(wheel("MAIN", ""));
    rig.ground.in.takeoffThrottle = true;
    rig.ground.in.groundSpeed = 100.0;
    rig.ground.in.altitudeAsl = 1000.0;
    rig.ground.in.temperature = 518.67;
    rig.ground.in.calibratedAirspeedKts = 59.2;
    testing::internal::CaptureStdout();
    rig.at(2.9, AVColumnVector3(100, 0, 0));
    rig.run(60);  // half a second on the ground: 50 ft
    rig.at(60.0, AVColumnVector3(100, 0, 0));
    rig.run(2);  // the ground contact of the last frame ends in this one
    rig.ground.in.groundSpeed = 0.0;  // back on the ground at rest; first contact was at 100 ft/s
    rig.at(2.9);
    rig.run(2);
    const std::string printed = testing::internal::GetCapturedStdout();
    AVTesBase::DebugLevel = 0;
    EXPECT_TRUE(rig.unit(0).GetTakeoffReported());
    EXPECT_TRUE(rig.unit(0).GetLandingReported());
    std::istringstream lines(printed);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);)
        all.push_back(line);
    const char* const expected[] = {"",
                                    "Takeoff report for MAIN (Liftoff at time: ",
                                    "  Distance traveled:                50 ft,     15.24 meters",
                                    "  Distance traveled (over 50'):     51.6667 ft,     15.748 meters",
                                    "  [Altitude (ASL): 1000 ft. / 304.8 m  | Temperature: 59 F / 15 C]",
                                    "  [Velocity (KCAS): 59.2]",
                                    "",
                                    "Touchdown report for MAIN (WOW at time: ",
                                    "  Sink rate at contact:  0 fps,    0 mps",
                                    "  Contact ground speed:  59.25 knots,  30.48 mps"};
    ASSERT_GE(all.size(), std::size(expected) + 3);
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(all[i].substr(0, std::string(expected[i]).size()), expected[i]) << i;
    EXPECT_EQ(all[10].substr(0, 25), "  Maximum contact force: ");
    EXPECT_EQ(all[11].substr(0, 25), "  Maximum strut travel:  ");
    EXPECT_EQ(all[12].substr(0, 25), "  Distance traveled:     ");
    // Contact, lift-off and contact again.
    const auto messages = drainMessages();
    ASSERT_EQ(countStarting(messages, "GEAR_CONTACT: "), 3u);
    EXPECT_TRUE(messages[0].bVal);
    EXPECT_FALSE(messages[1].bVal);
}

// Geometry and limits at the edges: a strut pointing away from the ground, a retracted wheel,
// a ground with a load limit, structure points sprung by the empty weight once it is known.
TEST(LandingGear, DegenerateGeometryAndLimits)
{
    const struct Case {
        const char* what;
        std::string contact;
        double maximumForce, gearCommand, emptyWeight;
        double force, compression;  // expected normal force (lbs, up) and compression
    } cases[] = {
        {"upside-down strut", wheel("FLIP", "<orientation unit=\"DEG\"><roll>180</roll><pitch>0</pitch><yaw>0</yaw>"
                                            "</orientation>"),
         1e300, 1.0, 0.0, 0.0, 0.0},
        {"retracted", wheel("UP", "<retractable>1</retractable>"), 1e300, 0.99, 0.0, 0.0, 0.0},
        {"load limit", wheel("SOFT", ""), 100.0, 1.0, 0.0, 100.0, 100.0 / 5000.0},
        {"tilted strut", wheel("TILT", "<orientation unit=\"DEG\"><roll>0</roll><pitch>30</pitch><yaw>0</yaw>"
                                       "</orientation>"),
         1e300, 1.0, 0.0, 0.05 / std::cos(30 * kDeg) * 5000.0 / std::cos(30 * kDeg), 0.05 / std::cos(30 * kDeg)},
        {"structure point", "<contact type=\"STRUCTURE\" name=\"TAIL\"><location unit=\"FT\"><x>0</x><y>0</y>"
                            "<z>-3</z></location></contact>",
         1e300, 1.0, 2000.0, 0.05 * 2000.0, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UnitRig rig(c.contact);
        rig.ground.SetMaximumForce(c.maximumForce);
        rig.ground.in.gearCommand = c.gearCommand;
        rig.ground.in.emptyWeight = c.emptyWeight;  // known only after loading
        rig.ground.in.frameTime = 0.0;              // no damping
        rig.at(2.95);
        rig.run();
        const AVLGear& u = rig.unit(0);
        EXPECT_NEAR(-rig.ground.GetTotalForce()(3), c.force, 1e-4);
        EXPECT_NEAR(u.GetCompression(), c.compression, 1e-8);
        EXPECT_FALSE(std::isnan(rig.ground.GetTotalMoment().Magnitude()));
        for (int k = 0; k < 3; ++k)
            EXPECT_FALSE(std::isnan(u.GetConstraint(k).upper));
        if (c.gearCommand < 1.0) {
            EXPECT_FALSE(u.GetWOW());
        }
    }
}

// A contact without a location refuses the aircraft with its place in the file; the probe
// reports it and ends with status 1.
TEST(LandingGear, ContactWithoutLocationIsRefused)
{
    keelson::testing::ScratchFolder dir;
    const std::string text = "<fdm_config><metrics/>\n<ground_reactions>\n<contact type=\"BOGEY\" name=\"NOSE\">\n"
                             "<spring_coeff>100</spring_coeff>\n</contact>\n</ground_reactions>\n"
                             "<mass_balance><emptywt>100</emptywt><ixx>1</ixx><iyy>1</iyy><izz>1</izz>"
                             "</mass_balance>\n</fdm_config>\n";
    keelson::testing::writeFile(dir / "bad.xml", text);
    AVXMLParse parser;
    Element_ptr root = LoadTessimDocument(KSPath(dir / "bad.xml"), parser);
    AVFDMExec exec;
    AVGroundReactions ground(&exec);
    try {
        ground.Load(root->FindChild("ground_reactions"));
        FAIL() << "loaded";
    } catch (const AVElementError& e) {
        EXPECT_NE(std::string(e.getFormattedMessage()).find("No location given for contact NOSE"), std::string::npos);
        EXPECT_EQ(e.getLocation().getLine(), 3);
    }
    EXPECT_EQ(keelson::testing::runTool(std::string(TESSIM_PROBE) + " vehicle " + keelson::testing::quoted(dir / "bad.xml") +
                                        " 2> " + keelson::testing::quoted(dir / "err")),
              1);
    EXPECT_NE(keelson::testing::readFile(dir / "err").find("No location given for contact NOSE"), std::string::npos);
}

// The ground's bumps: none below a bumpiness of 0.001, a pattern repeating every 10 units of
// position, no higher than its eight sines allow.
TEST(GroundReactions, SurfaceBumpsAndNoContacts)
{
    AVFDMExec exec;
    AVGroundReactions ground(&exec);
    const double at[3] = {12.5, 0, 0}, again[3] = {2.5, 0, 0};
    ground.SetBumpiness(0.0009);
    ground.SetPosition(at);
    EXPECT_EQ(ground.BumpHeight(), 0.0);
    ground.SetBumpiness(0.001);
    const double h = ground.BumpHeight();
    EXPECT_NE(h, 0.0);
    EXPECT_LE(std::fabs(h), 0.001 * 0.125 * 0.4 * 8 + 1e-12);
    ground.SetPosition(again);
    EXPECT_EQ(ground.BumpHeight(), h);

    // Without contacts: nothing touches, nothing pushes.
    ground.ResetToStart();
    ground.Run(false);
    EXPECT_EQ(exec.GetPropertyManager()->GetNode("gear/num-units")->getIntValue(), 0);
    EXPECT_FALSE(exec.GetPropertyManager()->GetNode("gear/wow")->getBoolValue());
    EXPECT_EQ(ground.GetTotalForce(), AVColumnVector3());
    EXPECT_TRUE(ground.GetFrictionConstraints().empty());
    EXPECT_EQ(ground.ColumnNames(","), " Total Gear Force_X (lbs), Total Gear Force_Y (lbs), Total Gear Force_Z (lbs),"
                                       " Total Gear Moment_L (ft-lbs), Total Gear Moment_M (ft-lbs),"
                                       " Total Gear Moment_N (ft-lbs)");
}

// The friction solve: a record with no direction gets no force and leaves the others finite;
// with no records nothing is solved.
TEST(FrictionSolver, DegenerateRecords)
{
    AVFrictionSolver solver;
    const AVMatrix33 jinv(1e-3, 0, 0, 0, 1e-3, 0, 0, 0, 1e-3);
    EXPECT_EQ(solver.Solve({}, 10.0, jinv, AVColumnVector3(1, 0, 0), {}).sweeps, 0);
    AVFrictionConstraint roll, none, side;
    roll.direction = AVColumnVector3(1, 0, 0);
    side.direction = AVColumnVector3(0, 1, 0);
    for (AVFrictionConstraint* c : {&roll, &side, &none}) {
        c->contactPoint = AVColumnVector3(0, 0, 3);
        c->lower = -100.0;
        c->upper = 100.0;
    }
    none.value = 5.0;
    const auto r = solver.Solve({&roll, &none, &side}, 10.0, jinv, AVColumnVector3(-2, 1, 0), {});
    EXPECT_EQ(none.value, 0.0);
    EXPECT_TRUE(std::isfinite(roll.value) && std::isfinite(side.value));
    // Both directions cancel what they can: the acceleration along them vanishes.
    const AVColumnVector3 a = AVColumnVector3(-2, 1, 0) + r.force / 10.0 ;
    const AVColumnVector3 alpha = jinv * r.moment;
    EXPECT_NEAR(DotProduct(roll.direction, a + alpha * roll.contactPoint), 0.0, 1e-6);
    EXPECT_NEAR(DotProduct(side.direction, a + alpha * side.contactPoint), 0.0, 1e-6);
    // A bound too small: the value sticks at it.
    side.upper = 1.0;
    side.lower = -1.0;
    solver.Solve({&roll, &side}, 10.0, jinv, AVColumnVector3(-2, 1, 0), {});
    EXPECT_EQ(side.value, -1.0);
}

// The probe seats the four-bogey cart on its wheels and keeps it there for a minute.
TEST(GroundReactions, ProbeStandsTheCartForAMinute)
{
    keelson::testing::ScratchFolder dir;
    ASSERT_EQ(keelson::testing::runTool(std::string(TESSIM_PROBE) + " vehicle " +
                                        keelson::testing::quoted(GROUND_DATA "/four_bogey.xml") +
                                        " --frames=7200 --print=gear/unit[0]/compression-ft,gear/wow > " +
                                        keelson::testing::quoted(dir / "out") + " 2> " +
                                        keelson::testing::quoted(dir / "err")),
              0);
    std::istringstream csv(keelson::testing::readFile(dir / "out"));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "time,gear/unit[0]/compression-ft,gear/wow");
    int rows = 0;
    while (std::getline(csv, line)) {
        const size_t a = line.find(','), b = line.rfind(',');
        ASSERT_NEAR(std::stod(line.substr(a + 1, b - a - 1)), 0.100, 0.0005) << line;
        ASSERT_EQ(line.substr(b + 1), "1") << line;
        ++rows;
    }
    EXPECT_EQ(rows, 7200);
    EXPECT_NE(keelson::testing::readFile(dir / "err").find("GEAR_CONTACT: 0 seconds: LEFT_FRONT 1"), std::string::npos);
}

// In the executive the accelerations solve the gear's friction: the cart rolling at 20 ft/s
// on full brakes slows at 0.8 g and stops.
TEST(GroundReactions, ExecutiveBrakesTheCart)
{
    keelson::testing::ScratchFolder dir;
    std::string text = replaced(fourBogey(), "<fdm_config name=\"four-bogey\">",
                                "<fdm_config name=\"cart\" version=\"2.0\" release=\"BETA\">\n"
                                "  <metrics><wingarea unit=\"FT2\">1</wingarea><wingspan unit=\"FT\">1</wingspan>"
                                "<chord unit=\"FT\">1</chord></metrics>\n  <aerodynamics/>");
    keelson::testing::writeFile(dir / "aircraft/cart/cart.xml", text);
    AVFDMExec exec(nullptr);
    const KSPath aircraft = KSPath::fromUtf8(dir / "aircraft");
    ASSERT_TRUE(exec.LoadModel(aircraft, aircraft / "cart/Engines", aircraft / "cart/Systems", "cart", true));
    AVPropertyManager* pm = exec.GetPropertyManager();
    pm->GetNode("ic/h-agl-ft")->setDoubleValue(2.905);
    pm->GetNode("ic/u-fps")->setDoubleValue(20.0);
    ASSERT_TRUE(exec.RunIC());
    pm->GetNode("fcs/left-brake-cmd-norm")->setDoubleValue(1.0);
    pm->GetNode("fcs/right-brake-cmd-norm")->setDoubleValue(1.0);
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(exec.Run());
    const double u = pm->GetNode("velocities/u-fps")->getDoubleValue();
    EXPECT_NEAR(u, 20.0 - 0.8 * 32.09 * 0.5, 1.0);
    EXPECT_LT(pm->GetNode("forces/fbx-gear-lbs")->getDoubleValue(), -0.7 * 2000.0);
    for (int i = 0; i < 120; ++i)
        ASSERT_TRUE(exec.Run());
    EXPECT_LT(std::fabs(pm->GetNode("velocities/u-fps")->getDoubleValue()), 0.01);
    EXPECT_TRUE(pm->GetNode("gear/wow")->getBoolValue());
    drainMessages();
}
