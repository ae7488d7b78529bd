/*
 * Runs the vehicle models one at a time against closed-form, published or hand-worked numbers. A
 * test builds a fixture that owns its own executive and the model under test, fills the model's
 * `in` structure by hand where the executive would otherwise feed it, calls Run(false), and reads
 * the result from getters or from the property tree. Definitions that have to pass through the XML
 * loader are written to a scratch folder first, and two tests start the probe program and read
 * what it prints. AVTesBase::DebugLevel and HostHooks() outlive a single test, so tests that
 * change them put them back before they end.
 */
#include "src/FDM/Tessim/vehicle/inertial.hpp"
#include "src/FDM/Tessim/vehicle/mass_balance.hpp"

#include "keelson/misc/tests/scratch_folder.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <vector>

using namespace Tessim;

TEST(Inertial, PointMassAndJ2Gravity)
{
    // The inertial model is built directly on a bare executive, so nothing else feeds its
    // position; the test sets `in.Position` before each Run.
    AVFDMExec exec;
    AVInertial inertial(&exec);
    inertial.ResetToStart();
    const double a = inertial.GetSemiMajorAxis(), b = inertial.GetSemiMinorAxis();
    // Reference gravity is GM over the semi-major axis squared: 1.40764417572e16 /
    // 20925646.32546^2 gives 32.1466 ft/s2.
    EXPECT_NEAR(inertial.GetReferenceGravity(), 32.1466, 1e-4);
    EXPECT_EQ(exec.GetPropertyManager()->GetNode("inertial/sea-level-radius_ft")->getDoubleValue(), 20925646.32546);

    // A point on the equator at the semi-major axis. The J2 term there raises the central pull by
    // the factor 1 + 1.5 J2 = 1.001624, which takes 32.1466 to 32.19881.
    inertial.in.Position = AVLocation(AVColumnVector3(a, 0, 0));
    inertial.Run(false);
    EXPECT_NEAR(inertial.GetGravity().Magnitude(), 32.19881, 1e-5);
    EXPECT_NEAR(inertial.GetGravity().Magnitude(), inertial.GetReferenceGravity() * (1 + 1.5 * 1.08262982e-3), 1e-12);
    // The position lies on +x, so a pull toward the centre must be negative in x; the magnitude
    // checks would not notice a wrong sign.
    EXPECT_LT(inertial.GetGravity()(1), 0.0);
    // The equator value less the centripetal term is WGS 84's normal gravity but for the
    // higher terms of the model.
    const double w = inertial.GetPlanetRotation()(3);
    // The centripetal term w^2 a is about 0.11127 ft/s2, and (32.19881 - 0.11127) * 0.3048 comes
    // to 9.78028 m/s2.
    EXPECT_NEAR((inertial.GetGravity().Magnitude() - w * w * a) * 0.3048, 9.78028, 1e-5);

    // At the pole J2 weakens the pull instead: the factor is 1 - 3 J2 (a/b)^2, so the result lies
    // below the plain GM / b^2 but still above the equator's value because the pole is nearer the
    // centre.
    inertial.in.Position = AVLocation(AVColumnVector3(0, 0, b));
    inertial.Run(false);
    EXPECT_NEAR(inertial.GetGravity().Magnitude(), 32.25744, 1e-5);

    // Model 0 is the central pull alone, so the same polar point now gives exactly -GM / b^2 along
    // z and nothing along x.
    exec.GetPropertyManager()->GetNode("simulation/gravity-model")->setIntValue(0);
    inertial.Run(false);
    const double GM = 1.40764417572e16;
    EXPECT_DOUBLE_EQ(inertial.GetGravity()(3), -GM / (b * b));
    EXPECT_EQ(inertial.GetGravity()(1), 0.0);
    // Under value 2 the position moves to the equator while the old polar vector must survive. A
    // fresh evaluation there would pull along x and leave component 3 at zero, so the check can
    // tell the two apart.
    exec.GetPropertyManager()->GetNode("simulation/gravity-model")->setIntValue(2);
    inertial.in.Position = AVLocation(AVColumnVector3(a, 0, 0));
    inertial.Run(false);
    EXPECT_DOUBLE_EQ(inertial.GetGravity()(3), -GM / (b * b));  // frozen
    exec.GetPropertyManager()->GetNode("simulation/gravity-model")->setIntValue(1);
    // The position is still the equator and the model is no longer frozen, so it is the holding
    // flag alone that keeps the polar vector here.
    inertial.Run(true);
    EXPECT_DOUBLE_EQ(inertial.GetGravity()(3), -GM / (b * b));  // holding changes nothing
}

namespace {

// The propagation's position shift, recorded.
struct FakePropagate : AVModel, AVLocationShift {
    // The executive pointer goes to the AVModel base; the AVLocationShift side is how the mass
    // balance's shifts arrive.
    explicit FakePropagate(AVFDMExec* exec) : AVModel(exec) {}
    // Sums the shifts over the whole life of the fixture and is not cleared between runs, so a
    // later run that shifts nothing leaves the earlier total standing.
    AVColumnVector3 moved;
    // Subtracts the offset, the same sign convention the real propagation is held to in
    // StateSettersIntegratorsAndShift: the vehicle moves by minus the argument.
    void ShiftLocationInBodyAxes(const AVColumnVector3& d) override { moved -= d; }
};

// Owns a mass balance loaded from an XML snippet, together with the executive and the recording
// propagation it works with. The executive is declared before the models that take its address, so
// it is built first and destroyed after them.
struct MassFixture {
    keelson::testing::ScratchFolder dir;
    AVFDMExec exec;
    FakePropagate propagate{&exec};
    std::unique_ptr<AVMassBalance> mb;
    // Keeps the parsed document alive after load() returns, for as long as the fixture lives.
    Element_ptr root;
    // Registers the recorder in the executive's propagation slot, which is where the hold-down
    // shift of the mass balance ends up.
    MassFixture() { exec.SetModel(AVFDMExec::ePropagate, &propagate); }
    // Members die in reverse order, which would drop the document before the mass balance loaded
    // from it. Resetting here makes the mass balance go first.
    ~MassFixture() { mb.reset(); }
    // Wraps the body in a mass_balance element, writes it to disk because the loader takes a path,
    // then builds a new mass balance, resets it and loads it in that order. An AVElementError from
    // the definition passes through to the caller. Totals are not read until the caller has called
    // Run.
    void load(const std::string& body)
    {
        keelson::testing::writeFile(dir / "mb.xml", "<mass_balance>\n" + body + "\n</mass_balance>\n");
        AVXMLParse parser;
        root = LoadTessimDocument(KSPath(dir / "mb.xml"), parser);
        mb = std::make_unique<AVMassBalance>(&exec);
        mb->ResetToStart();
        mb->Load(root.get());
    }
    // The path must already exist in the tree, since the node is dereferenced straight away; a
    // mistyped path crashes the test instead of failing it.
    double get(const char* path) { return exec.GetPropertyManager()->GetNode(path)->getDoubleValue(); }
};

} // namespace

TEST(MassBalance, TotalsInertiaAndPointMasses)
{
    MassFixture f;
    // The ball weighs 32.174049 lbs, which is one slug, has a radius of 1 ft and sits exactly at
    // the empty CG. It therefore adds its own 2/5 m r^2 = 0.4 slug ft2 to the moments of inertia
    // and no lever-arm term.
    f.load("<ixx unit=\"SLUG*FT2\">100</ixx><iyy>200</iyy><izz>300</izz><ixy>10</ixy><ixz>10</ixz>\n"
           "<emptywt unit=\"LBS\">1000</emptywt>\n"
           "<location name=\"CG\" unit=\"IN\"><x>100</x><y>0</y><z>20</z></location>\n"
           "<pointmass name=\"ball\"><weight unit=\"LBS\">32.174049</weight><form shape=\"ball\"><radius unit=\"FT\">1</radius>"
           "</form><location unit=\"IN\"><x>100</x><y>0</y><z>20</z></location></pointmass>");
    f.mb->Run(false);
    EXPECT_DOUBLE_EQ(f.get("inertia/weight-lbs"), 1032.174049);
    EXPECT_NEAR(f.get("inertia/mass-slugs"), 1032.174049 * 0.031080949743067778, 1e-12);
    EXPECT_DOUBLE_EQ(f.get("inertia/cg-x-in"), 100.0);
    EXPECT_NEAR(f.get("inertia/ixx-slugs_ft2"), 100.4, 1e-12);  // + 2/5 m r^2 of the ball at the CG
    EXPECT_NEAR(f.get("inertia/iyy-slugs_ft2"), 200.4, 1e-12);
    // The products of inertia are published with the sign they have in the definition, while the
    // matrix holds them negated: 10 in the file is -10 in J(1, 2).
    EXPECT_EQ(f.get("inertia/ixy-slugs_ft2"), 10.0);
    EXPECT_EQ(f.get("inertia/ixz-slugs_ft2"), 10.0);
    EXPECT_EQ(f.mb->GetJ()(1, 2), -10.0);
    const AVMatrix33 identity = f.mb->GetJinv() * f.mb->GetJ();
    for (unsigned r = 1; r <= 3; ++r)
        for (unsigned c = 1; c <= 3; ++c)
            EXPECT_NEAR(identity(r, c), r == c ? 1.0 : 0.0, 1e-12);
    // The structural frame is in inches with x aft, y right and z up; the body frame is in feet
    // from the CG with x forward, y right and z down. The offset of (12, 12, 12) in from the CG at
    // (100, 0, 20) becomes (-1, 1, -1) ft.
    EXPECT_EQ(f.mb->StructuralPointToBody(AVColumnVector3(112, 12, 32)), AVColumnVector3(-1, 1, -1));

    // With the vehicle held down a CG moving 12 in aft moves the vehicle 1 ft aft.
    f.exec.SetHoldDown(true);
    // To move the total CG by 12 in, the ball has to move by 12 in times the total weight over its
    // own weight, about 385 in, which puts it near x = 485.
    f.exec.GetPropertyManager()->GetNode("inertia/pointmass-location-X-inches[0]")->setDoubleValue(
        100 + 12 * 1032.174049 / 32.174049);
    f.mb->Run(false);
    EXPECT_NEAR(f.get("inertia/cg-x-in"), 112.0, 1e-9);
    // The recorder subtracts what it is given, so -1 means the mass balance passed an offset of +1
    // ft.
    EXPECT_NEAR(f.propagate.moved(1), -1.0, 1e-9);
    // One slug about 31 ft behind the new CG adds roughly 966 slug ft2, so the bound of 250 is far
    // exceeded once the lever arm enters.
    EXPECT_GT(f.get("inertia/iyy-slugs_ft2"), 250.0);  // the ball far aft of the new CG
    // With the vehicle released, the CG travels the same 12 in back. Had that move been passed on
    // as well, the recorded total would have returned to 0.
    f.exec.SetHoldDown(false);
    f.exec.GetPropertyManager()->GetNode("inertia/pointmass-location-X-inches[0]")->setDoubleValue(100);
    f.mb->Run(false);
    EXPECT_NEAR(f.propagate.moved(1), -1.0, 1e-9);  // in flight the vehicle stays where it is
    // The inertia follows every change of what it is made of, and only those.
    EXPECT_NEAR(f.get("inertia/iyy-slugs_ft2"), 200.4, 1e-12);
    // Three different diagonal terms show which one lands where: iyy must gain the 2 and go from
    // 200.4 to 202.4.
    f.mb->in.TankInertia = AVMatrix33(1, 0, 0, 0, 2, 0, 0, 0, 3);
    f.mb->Run(false);
    EXPECT_NEAR(f.get("inertia/iyy-slugs_ft2"), 202.4, 1e-12);
    // A second run with unchanged inputs guards against the tank term being added to the previous
    // total, which would give 204.4.
    f.mb->Run(false);
    EXPECT_NEAR(f.get("inertia/iyy-slugs_ft2"), 202.4, 1e-12);
    // Taking the tank inertia away again leaves the base vehicle and the ball as the only
    // contributors before the report is read.
    f.mb->in.TankInertia = AVMatrix33();
    f.mb->Run(false);

    // The report's columns.
    std::istringstream report(f.mb->MassPropertiesReport());
    std::string line;
    // The first line of the report is read and dropped; the title is the second.
    std::getline(report, line);
    std::getline(report, line);
    EXPECT_EQ(line, "  Mass Properties Report (English units: lbf, in, slug-ft^2)");
    std::getline(report, line);
    // The column headings add up to 140 characters, and so does the base vehicle row below: 34 +
    // 10 + 24 + 72. The two sums have to stay equal for the columns to line up.
    EXPECT_EQ(line.size(), 34u + 26 + 44 + 36);
    std::getline(report, line);
    EXPECT_EQ(line.substr(0, 17), "    Base Vehicle ");
    // Weight takes ten characters and the three CG coordinates eight each, all with one decimal.
    EXPECT_EQ(line.substr(34, 10 + 8 + 8 + 8), "    1000.0   100.0     0.0    20.0");
    EXPECT_EQ(line.size(), 34u + 10 + 3 * 8 + 6 * 12);
    std::getline(report, line);
    // Point mass rows begin with their index, counted from 0, followed by the name; the weight
    // 32.174049 is rounded to one decimal.
    EXPECT_EQ(line.substr(0, 8), "0   ball");
    EXPECT_EQ(line.substr(34, 10), "      32.2");
}

// The inertia is formed again whenever one of its sources changed: a change of any one term of
// the tanks' or the gas's matrix, and its change back, each show in the total.
TEST(MassBalance, TheInertiaFollowsAChangeOfAnyOneTermOfItsSources)
{
    // No point mass here, so the base matrix is plain diagonal and a change in a single term
    // stands out.
    MassFixture f;
    f.load("<ixx unit=\"SLUG*FT2\">100</ixx><iyy>200</iyy><izz>300</izz>\n"
           "<emptywt unit=\"LBS\">1000</emptywt>\n"
           "<location name=\"CG\" unit=\"IN\"><x>100</x><y>0</y><z>20</z></location>");
    f.mb->Run(false);
    // A copy, not a reference: GetJ() is read again after later runs, and the comparison needs the
    // matrix as it stood with both sources at zero.
    const AVMatrix33 base = f.mb->GetJ();
    for (int gas = 0; gas < 2; ++gas)
        for (unsigned r = 1; r <= 3; ++r)
            for (unsigned c = 1; c <= 3; ++c) {
                SCOPED_TRACE(testing::Message() << (gas ? "gas" : "tanks") << " (" << r << ", " << c << ")");
                // A reference into the model's inputs, so writing a term below changes what the
                // next Run sees without copying the whole matrix.
                AVMatrix33& source = gas ? f.mb->in.GasInertia : f.mb->in.TankInertia;
                // 0.5 has an exact binary form and so do its sums with 100, 200 and 300, which
                // lets the test compare for equality without a tolerance.
                source(r, c) = 0.5;
                f.mb->Run(false);
                EXPECT_EQ(f.mb->GetJ()(r, c), base(r, c) + 0.5);
                // The change back needs its own check: a model that noticed only growth, or looked
                // only at the diagonal, would keep a stale total here.
                source(r, c) = 0.0;
                f.mb->Run(false);
                EXPECT_EQ(f.mb->GetJ(), base);
            }
}

// Each definition must make Load throw an AVElementError whose text contains the given fragment.
// The fragments leave room for further wording around them.
TEST(MassBalance, MalformedDefinitionsAreRefused)
{
    struct Case {
        const char* body;
        const char* message;
    };
    // The first inertia called no body's has ixx = 1e308 against iyy + izz = 6000, though no
    // principal moment of a body exceeds the sum of the other two. The next has moments of 1 and a
    // product of 5, which makes one principal moment 1 - 5 = -4. 1e999 is beyond the range of a
    // double, and the message quotes it as written.
    for (const Case& c : {Case{"<emptywt>1000</emptywt><ixx>1</ixx><iyy>1</iyy><izz>1</izz>"
                               "<pointmass name=\"pilot\"><weight>180</weight></pointmass>",
                               "Pointmass pilot has no location."},
                          Case{"<ixx>1</ixx><iyy>1</iyy><izz>1</izz>", "The total weight of the vehicle is"},
                          Case{"<emptywt>1000</emptywt>", "The inertia matrix of the vehicle is singular"},
                          Case{"<emptywt>1000</emptywt><ixx>-730</ixx><iyy>1</iyy><izz>1</izz>",
                               "The moment of inertia ixx is -730.000000 slug*ft2; it cannot be negative."},
                          Case{"<emptywt>1000</emptywt><ixx>1e308</ixx><iyy>3000</iyy><izz>3000</izz>",
                               "The inertia matrix of the vehicle (ixx, iyy, izz and their products) is no body's"},
                          Case{"<emptywt>1000</emptywt><ixx>1</ixx><iyy>1</iyy><izz>1</izz><ixy>5</ixy>",
                               "The inertia matrix of the vehicle (ixx, iyy, izz and their products) is no body's"},
                          Case{"<emptywt>1e999</emptywt><ixx>1</ixx><iyy>1</iyy><izz>1</izz>",
                               "The value of <emptywt> is not a finite number: 1e999"}}) {
        // A new fixture for each case, so a load that stopped halfway leaves no properties or
        // models behind for the next one.
        MassFixture f;
        try {
            f.load(c.body);
            // Reached only if the load went through. Another type of exception is not caught here
            // and fails the test by itself.
            ADD_FAILURE() << c.body;
        } catch (const AVElementError& e) {
            EXPECT_NE(std::string(e.getMessage()).find(c.message), std::string::npos) << e.getMessage();
        }
    }
}

#include "src/FDM/Tessim/vehicle/propagate.hpp"

namespace {

// Propagation with the inertial model feeding it gravity (and, when held down, the
// acceleration of a point fixed to the turning earth) in place of the accelerations model.
struct Flight {
    // Declared first because the two models below take its address while they are being
    // constructed.
    AVFDMExec exec;
    AVPropagate propagate{&exec};
    AVInertial inertial{&exec};
    double dt;
    // Fills the propagation's inputs before its reset, so the reset already sees the step, the
    // planet's rate and the ellipsoid. These are read from the inertial model before that model's
    // own reset.
    explicit Flight(double step) : dt(step)
    {
        exec.SetDeltaT(dt);
        propagate.in.DeltaT = dt;
        propagate.in.vOmegaPlanet = inertial.GetPlanetRotation();
        propagate.in.SemiMajor = inertial.GetSemiMajorAxis();
        propagate.in.SemiMinor = inertial.GetSemiMinorAxis();
        propagate.ResetToStart();
        inertial.ResetToStart();
    }
    // Supplies the acceleration, in inertial axes, that the next propagation step will integrate.
    // Call it once after setting the state and before the first step(); after that step() keeps it
    // current.
    void accelerations(bool heldDown)
    {
        if (heldDown) {
            const AVColumnVector3& w = propagate.in.vOmegaPlanet;
            // Between two vectors `*` is the cross product, so this is w x (w x r), the
            // centripetal acceleration of a point carried round by the earth. Without it a held
            // vehicle would leave along a straight line in inertial space.
            propagate.in.vUVWidot = w * (w * propagate.GetInertialPosition());
            return;
        }
        inertial.in.Position = propagate.GetLocation();
        inertial.Run(false);
        // Gravity comes out in earth-fixed axes and has to be turned into inertial ones. Gravity
        // is the whole acceleration here: no air, no thrust and no ground.
        propagate.in.vUVWidot = propagate.GetTec2i() * inertial.GetGravity();
    }
    // Integrates with the acceleration found at the end of the previous step, then evaluates it at
    // the new place. Swapping the two calls would leave the stored acceleration one position
    // behind.
    void step(bool heldDown = false)
    {
        propagate.Run(false);
        accelerations(heldDown);
    }
    double get(const char* path) { return exec.GetPropertyManager()->GetNode(path)->getDoubleValue(); }
};

} // namespace

TEST(Propagate, CircularOrbitClosesAfterOnePeriod)
{
    Flight f(1.0 / 120.0);
    // The central model is needed because a J2 term would disturb the orbit, and neither the
    // constant radius nor the closure would hold.
    f.exec.GetPropertyManager()->GetNode("simulation/gravity-model")->setIntValue(0);
    const double GM = 1.40764417572e16;
    const double r = 20925646.33, v = std::sqrt(GM / r);  // the circular speed, 25936.24 ft/s
    EXPECT_NEAR(v, 25936.24, 0.005);
    f.propagate.SetInertialState(AVLocation(AVColumnVector3(r, 0, 0)), AVQuaternion(), {}, {});
    // The state above is set with no velocity relative to the turning earth; this call then
    // replaces the inertial velocity with the circular speed along y, at right angles to the
    // radius.
    f.propagate.SetInertialVelocity(AVColumnVector3(0, v, 0));
    f.accelerations(false);
    // Must follow accelerations(): it seeds the derivative histories with the current values, and
    // the multistep integrators draw on those from the first step.
    f.propagate.InitializeDerivatives();
    const AVColumnVector3 start = f.propagate.GetInertialPosition();
    // The period 2 pi sqrt(r^3 / GM) is about 5069.3 s; at 120 steps a second that rounds to
    // 608321 whole steps.
    const int steps = int(std::lround(2 * M_PI * std::sqrt(r * r * r / GM) * 120.0));
    EXPECT_EQ(steps, 608321);
    double worst = 0.0;
    for (int i = 0; i < steps; ++i) {
        f.step();
        // The radius is sampled once in 1000 steps, about every 8.3 s of flight, which still
        // follows the whole orbit.
        if (i % 1000 == 0)
            worst = std::max(worst, std::fabs(f.get("position/radius-to-vehicle-ft") - r));
    }
    EXPECT_LT(worst, 1.0);
    // One step covers about 216 ft along the orbit, so being a single step out would already break
    // the 100 ft bound.
    EXPECT_LT((f.propagate.GetInertialPosition() - start).Magnitude(), 100.0);
    EXPECT_NEAR(f.get("position/eci-x-ft"), start(1), 100.0);
}

TEST(Propagate, HoldDownTurnsWithTheEarth)
{
    // Vehicle held on the ground for an hour. It has to stay fixed to the earth while the inertial
    // frame sees it moving at about 1080 ft/s.
    Flight f(1.0 / 120.0);
    AVLocation where;
    where.SetEllipse(f.inertial.GetSemiMajorAxis(), f.inertial.GetSemiMinorAxis());
    where.SetPositionGeodetic(0.3, 45.0 * M_PI / 180.0, 0.0);
    f.propagate.SetInertialState(where, AVQuaternion(0.0, 0.05, 1.0), {}, {});
    // Geodetic 45 degrees is a smaller geocentric latitude on the flattened earth: atan((b/a)^2
    // tan 45) = 44.8076 degrees.
    EXPECT_NEAR(f.get("position/lat-gc-deg"), 44.807577, 1e-6);
    EXPECT_NEAR(f.get("position/geod-alt-ft"), 0.0, 1e-6);
    f.accelerations(true);
    // A roll rate is put in on purpose before the hold, so that the zero p rate expected below
    // shows the hold-down clearing it.
    f.propagate.SetInertialRates(AVColumnVector3(0.1, 0, 0));
    // The hold-down property belongs to the executive, so the propagation has to be registered
    // there before the switch is thrown or it would not be told.
    f.exec.SetModel(AVFDMExec::ePropagate, &f.propagate);
    f.exec.GetPropertyManager()->GetNode("forces/hold-down")->setIntValue(1);  // the executive's switch
    EXPECT_TRUE(f.exec.GetHoldDown());
    EXPECT_NEAR(f.get("velocities/p-rad_sec"), 0.0, 1e-15);
    const AVColumnVector3 ecef = f.propagate.GetLocation().GetECEF();
    for (int i = 0; i < 3600 * 120; ++i)
        f.step(true);
    // Compared in earth-fixed coordinates, where the hour of turning cancels out; what remains is
    // the integration error, kept under a thousandth of a foot.
    EXPECT_LT((f.propagate.GetLocation().GetECEF() - ecef).Magnitude(), 1e-3);
    // The earth's position angle starts from zero and grows by the rate times the time:
    // 7.292115e-5 * 3600 = 0.262516 rad.
    EXPECT_NEAR(f.get("position/epa-rad"), 7.292115e-5 * 3600, 1e-9);
    EXPECT_NEAR(f.get("position/epa-rad"), 0.262516, 1e-6);
    for (const char* p : {"velocities/u-fps", "velocities/v-fps", "velocities/w-fps"})
        EXPECT_NEAR(f.get(p), 0.0, 1e-6) << p;
}

TEST(Propagate, StateSettersIntegratorsAndShift)
{
    Flight f(0.01);
    f.propagate.SetInertialState(AVLocation(AVColumnVector3(20925646.32546, 0, 0)), AVQuaternion(), {}, {});
    // Writing the height property moves the vehicle. Both heights then read 1000, so the ground
    // under it stands at sea level.
    f.exec.GetPropertyManager()->GetNode("position/h-agl-ft")->setDoubleValue(1000.0);
    EXPECT_NEAR(f.get("position/h-agl-ft"), 1000.0, 1e-6);
    EXPECT_NEAR(f.get("position/h-sl-ft"), 1000.0, 1e-6);

    // A method only the attitude can use is refused for a vector group.
    KSPropertyNode* rate = f.exec.GetPropertyManager()->GetNode("simulation/integrator/rate/rotational");
    testing::internal::CaptureStderr();
    // The rotational rate is a vector group, for which 6 is refused: a message goes to the error
    // stream and the node keeps its earlier value of 1.
    rate->setIntValue(6);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Can only use Buss (1 & 2) or local linearization"),
              std::string::npos);
    EXPECT_EQ(rate->getIntValue(), 1);
    // The same number is accepted for the rotational position, since that is the attitude
    // quaternion; it shows up as integrator 2. The reset below returns it to 1.
    f.exec.GetPropertyManager()->GetNode("simulation/integrator/position/rotational")->setIntValue(6);
    EXPECT_EQ(f.propagate.GetIntegrator(2), 6);
    f.propagate.ResetToStart();
    EXPECT_EQ(f.propagate.GetIntegrator(2), 1);

    // After seeding, every explicit method advances by dt times the derivative.
    for (int kind : {1, 2, 3, 4, 5, 9}) {
        Flight g(0.5);
        g.propagate.SetInertialState(AVLocation(AVColumnVector3(20925646.32546, 0, 0)), AVQuaternion(), {}, {});
        // Integrator 1 is the one behind the translational velocity, which is why the check below
        // reads the inertial velocity.
        g.propagate.SetIntegrator(1, kind);
        g.propagate.in.vUVWidot = AVColumnVector3(2, 0, 0);
        // With the history full of the same value, any rule whose weights add up to one gives 0.5
        // s * 2 ft/s2 = 1 ft/s. Left unseeded, a two-step rule with weights 1.5 and -0.5 would
        // give 1.5 instead.
        g.propagate.InitializeDerivatives();
        const double before = g.propagate.GetInertialVelocity()(1);
        g.propagate.Run(false);
        EXPECT_NEAR(g.propagate.GetInertialVelocity()(1) - before, 1.0, 1e-12) << kind;
    }

    // The mass balance's shift moves the position by minus the offset, in body axes.
    const AVColumnVector3 before = f.propagate.GetLocation().GetECEF();
    f.propagate.ShiftLocationInBodyAxes(AVColumnVector3(1, 0, 0));
    const AVColumnVector3 moved = f.propagate.GetLocation().GetECEF() - before;
    EXPECT_NEAR(moved.Magnitude(), 1.0, 1e-6);
    // The length alone would not show the direction, so the move is projected on the body x axis
    // turned into earth-fixed axes; -1 means aft.
    EXPECT_NEAR(DotProduct(moved, f.propagate.GetTb2ec() * AVColumnVector3(1, 0, 0)), -1.0, 1e-6);
}

// A child vehicle takes its carrier's place, attitude, motion and inertial velocity before
// it runs, and keeps its own derivative histories: in its own step it moves with the carrier
// (a child left at rest in inertial space would fly at the earth's turning speed).
TEST(Propagate, ChildTakesTheCarriersStateAndKeepsItsHistories)
{
    // Two complete flights with separate executives, so the only link between them is the copied
    // state.
    Flight carrier(1.0 / 120.0), child(1.0 / 120.0);
    AVLocation where;
    where.SetEllipse(carrier.inertial.GetSemiMajorAxis(), carrier.inertial.GetSemiMinorAxis());
    where.SetPositionGeodetic(0.3, 10.0 * M_PI / 180.0, 3000.0);
    carrier.propagate.SetInertialState(where, AVQuaternion(0.1, 0.05, 1.0), AVColumnVector3(150, 2, 5),
                                       AVColumnVector3(0.01, 0.02, 0.03));
    carrier.accelerations(false);
    carrier.propagate.InitializeDerivatives();
    // An acceleration the carrier does not have marks the child's histories, so after the copy it
    // can be seen whose values they hold.
    child.propagate.in.vUVWidot = AVColumnVector3(3, 0, 0);
    child.propagate.InitializeDerivatives();

    child.propagate.CopyStateFrom(carrier.propagate.GetState());
    // Both names are references to live states. The carrier does not run again, so `c` still holds
    // the copied values after the child has stepped.
    const AVPropagate::VehicleState& c = carrier.propagate.GetState();
    const AVPropagate::VehicleState& k = child.propagate.GetState();
    EXPECT_EQ(k.vLocation.GetECEF(), c.vLocation.GetECEF());
    EXPECT_EQ(k.vInertialPosition, c.vInertialPosition);
    EXPECT_EQ(k.vInertialVelocity, c.vInertialVelocity);
    EXPECT_EQ(k.vUVW, c.vUVW);
    EXPECT_EQ(k.vPQR, c.vPQR);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_NEAR(k.vPQRi(i), c.vPQRi(i), 1e-15) << i;
        EXPECT_NEAR(child.propagate.GetEuler(i), carrier.propagate.GetEuler(i), 1e-12) << i;
    }
    // Index 0 of a history entry is the x component; all five stored ages must still hold the
    // child's 3.
    for (unsigned age = 0; age < 5; ++age)
        EXPECT_EQ(k.dqUVWidot[age][0], 3.0) << "its own history, age " << age;

    child.propagate.Run(false);
    // At 3 ft/s2 a step of 1/120 s adds 0.025 ft/s, and the turning of the body axes a few
    // hundredths more, all within 0.1.
    EXPECT_NEAR((child.propagate.GetUVW() - c.vUVW).Magnitude(), 0.0, 0.1);
}

#include "src/FDM/Tessim/host_hooks.hpp"

TEST(Propagate, StateFileGoesOnlyToTheStateFolder)
{
    keelson::testing::ScratchFolder dir;
    Flight f(0.01);
    // 1000 ft above the equator, yawed by 0.5 rad and flying at 100 ft/s; the file must later show
    // 1000 ft and 28.6479 degrees.
    f.propagate.SetInertialState(AVLocation(AVColumnVector3(20925646.32546 + 1000, 0, 0)), AVQuaternion(0, 0, 0.5),
                                 AVColumnVector3(100, 0, 0), {});
    // The simulation time goes into the file name with six decimals, hence initfile.12.500000.xml.
    f.exec.SetSimTime(12.5);
    KSPropertyNode* request = f.exec.GetPropertyManager()->GetNode("simulation/write-state-file");
    HostHooks().stateFolder = KSPath();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(request->setIntValue(2));  // no state folder: refused, and the writer learns it
    HostHooks().stateFolder = KSPath(dir.path());
    // With the folder now set, 3 is refused for its value alone. 0 is accepted but asks for no
    // file, which the check for a missing file below confirms.
    EXPECT_FALSE(request->setIntValue(3));
    EXPECT_TRUE(request->setIntValue(0));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("the supplied value must be 1 or 2"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "initfile.12.500000.xml"));

    EXPECT_TRUE(request->setIntValue(2));
    const std::string file = dir / "initfile.12.500000.xml";
    const std::string text = keelson::testing::readFile(file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 28);
    EXPECT_NE(text.find("    <altitudeMSL unit=\"FT\"> 1000 </altitudeMSL>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    <yaw> 28.6479 </yaw>\n"), std::string::npos) << text;
    // xmlwf is Expat's command-line checker for well-formed XML, so this test needs the tool
    // installed on the machine that runs it.
    EXPECT_EQ(keelson::testing::runTool("xmlwf " + keelson::testing::quoted(file) + " > /dev/null"), 0);

    // The host's whitelist has the last word.
    HostHooks().mayWrite = [](const KSPath&) { return false; };
    testing::internal::CaptureStderr();
    // A new time gives a new file name; the file written above would otherwise make the check for
    // a missing file meaningless.
    f.exec.SetSimTime(13.0);
    EXPECT_FALSE(request->setIntValue(1));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is not allowed"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "initfile.13.000000.xml"));
    // The hooks are shared with the tests that run afterwards in this program, so both are cleared
    // again.
    HostHooks().mayWrite = nullptr;
    HostHooks().stateFolder = KSPath();
}

TEST(Propagate, SanityChecksStopTheRunNotTheProgram)
{
    Flight f(0.01);
    // The yaw rate of 1001 rad/s lies just above the limit of 1000, and the termination reason
    // must quote it.
    f.propagate.SetInertialState(AVLocation(AVColumnVector3(20925646.32546, 0, 0)), AVQuaternion(), {},
                                 AVColumnVector3(0, 0, 1001));
    f.propagate.InitializeDerivatives();
    const int16_t level = AVTesBase::DebugLevel;
    // Bit 16 turns the sanity checks on. The old level is put back right after the run because the
    // setting is shared by the whole program.
    AVTesBase::DebugLevel = 16;
    testing::internal::CaptureStderr();
    f.propagate.Run(false);
    // Ends the capture and drops the text; what matters is that the executive carries the
    // termination and its reason, and that control came back to the caller.
    testing::internal::GetCapturedStderr();
    AVTesBase::DebugLevel = level;
    EXPECT_TRUE(f.exec.Terminated());
    EXPECT_NE(f.exec.TerminationReason().find("Vehicle rotation rate is excessive (>1000 rad/sec): 1001"),
              std::string::npos);
}

#include "src/FDM/Tessim/vehicle/force.hpp"

TEST(Force, FramesLeverArmsAndMoments)
{
    MassFixture f;
    f.load("<ixx>1</ixx><iyy>1</iyy><izz>1</izz><emptywt>100</emptywt>"
           "<location name=\"CG\" unit=\"IN\"><x>100</x><y>0</y><z>0</z></location>");
    // The force finds the CG through the executive, so the mass balance has to be registered and
    // run before a lever arm can be right.
    f.exec.SetModel(AVFDMExec::eMassBalance, f.mb.get());
    f.mb->Run(false);
    AVForce force(&f.exec);
    force.vFn = AVColumnVector3(0, 0, -100);
    // 12 in aft of the CG is x = -1 ft in body axes. With 100 lbs upward, r x F = (-1, 0, 0) x (0,
    // 0, -100) = (0, -100, 0), a nose-down moment.
    force.SetLocation(112, 0, 0);  // 12 in aft of the CG
    EXPECT_EQ(force.GetBodyForces(), AVColumnVector3(0, 0, -100));
    EXPECT_EQ(force.GetMoments(), AVColumnVector3(0, -100, 0));
    force.SetActingLocation(AVColumnVector3(100, 0, 0));
    force.vMn = AVColumnVector3(1, 2, 3);
    // Called for its effect: GetBodyForces also works out the moments, and GetMoments hands back
    // the last result. Without this call the old -100 would still be read.
    force.GetBodyForces();
    EXPECT_EQ(force.GetMoments(), AVColumnVector3(1, 2, 3));  // at the CG only the extra moment
    // The acting point moved to the CG but the location did not; the two are held separately.
    EXPECT_EQ(force.GetLocationX(), 112.0);

    // The angles count only for a custom frame, so the matrix must remain the identity here. After
    // the switch below, the same call turns a force along x into one along y.
    force.SetAnglesToBody(0, 0, M_PI / 2);  // not a custom frame: nothing changes
    EXPECT_EQ(force.mT, AVMatrix33(1, 0, 0, 0, 1, 0, 0, 0, 1));
    ASSERT_TRUE(force.SetTransformType(AVForce::tCustom));
    force.SetAnglesToBody(0, 0, M_PI / 2);
    force.vFn = AVColumnVector3(1, 0, 0);
    const AVColumnVector3 b = force.GetBodyForces();
    EXPECT_NEAR(b(1), 0.0, 1e-15);
    EXPECT_NEAR(b(2), 1.0, 1e-15);
    EXPECT_FALSE(force.SetTransformType(7));  // an unknown frame is refused
    EXPECT_EQ(force.GetTransformType(), AVForce::tCustom);
}

TEST(Propagate, ProbeRunsTheStateAndRefusesBadDefinitions)
{
    keelson::testing::ScratchFolder dir;
    keelson::testing::writeFile(dir / "orbit.xml", "<fdm_config>\n <mass_balance>\n  <ixx>1000</ixx><iyy>1000</iyy>"
                                                   "<izz>1000</izz>\n  <emptywt>1000</emptywt>\n </mass_balance>\n</fdm_config>\n");
    const std::string probe = TESSIM_PROBE;
    // Starts the circular orbit of the earlier test through the command line, with the start given
    // in earth-fixed feet and the velocity in inertial ft/s. The run is 1200 frames long.
    ASSERT_EQ(keelson::testing::runTool(probe + " vehicle " + keelson::testing::quoted(dir / "orbit.xml") +
                                        " --frames=1200 --set=simulation/gravity-model=0 --ecef=20925646.33,0,0"
                                        " --eci-velocity=0,25936.2378,0 --print=position/radius-to-vehicle-ft,"
                                        "inertia/weight-lbs > " +
                                        keelson::testing::quoted(dir / "out")),
              0);
    std::istringstream csv(keelson::testing::readFile(dir / "out"));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "time,position/radius-to-vehicle-ft,inertia/weight-lbs");
    int rows = 0;
    while (std::getline(csv, line)) {
        // The row has three columns, so the text between its first and last comma is the radius
        // and the text after the last is the weight.
        const size_t a = line.find(','), b = line.rfind(',');
        EXPECT_NEAR(std::stod(line.substr(a + 1, b - a - 1)), 20925646.33, 1.0) << line;
        EXPECT_EQ(std::stod(line.substr(b + 1)), 1000.0);
        ++rows;
    }
    // One row per frame: the starting state does not get a row of its own.
    EXPECT_EQ(rows, 1200);
    keelson::testing::writeFile(dir / "bad.xml", "<fdm_config>\n <mass_balance>\n  <emptywt>1000</emptywt>\n"
                                                 "  <pointmass name=\"pilot\"><weight>180</weight></pointmass>\n"
                                                 " </mass_balance>\n</fdm_config>\n");
    EXPECT_EQ(keelson::testing::runTool(probe + " vehicle " + keelson::testing::quoted(dir / "bad.xml") + " 2> " +
                                        keelson::testing::quoted(dir / "err")),
              1);
    // The pointmass element stands on the fourth line of the file written above, and the message
    // has to point there. The comparison is exact, including the blank line in front.
    EXPECT_EQ(keelson::testing::readFile(dir / "err"),
              "\nIn file " + (dir / "bad.xml") + ": line 4\nPointmass pilot has no location.\n");
}

#include "src/FDM/Tessim/vehicle/atmosphere.hpp"

namespace {

// A standard atmosphere on its own executive, with an altitude set by hand in place of the
// propagation's.
struct Air {
    AVFDMExec exec;
    AVStandardAtmosphere atm{&exec};
    Air() { atm.ResetToStart(); }
    // The altitude is geometric feet above sea level. The properties read afterwards belong to
    // this altitude until the next Run.
    void at(double ft)
    {
        atm.in.altitudeASL = ft;
        atm.Run(false);
    }
    double get(const char* path) { return exec.GetPropertyManager()->GetNode(path)->getDoubleValue(); }
};

} // namespace

// The U.S. Standard Atmosphere 1976, as published.
TEST(StandardAtmosphere, ProfileAgainstTheStandard)
{
    Air a;
    struct Case {
        double ft, T, P, rho, sound;
    };
    // Rankine, psf, slug/ft3 and ft/s at geometric altitudes; a sound speed of 0 means the row
    // does not check it.
    for (const Case& c : {Case{10000, 483.03, 1455.61, 0.00175556, 1077.40}, Case{30000, 411.84, 629.67, 0.00089069, 0},
                          Case{50000, 389.97, 243.61, 0.00036392, 0}}) {
        a.at(c.ft);
        EXPECT_NEAR(a.get("atmosphere/T-R") / c.T, 1.0, 5e-4) << c.ft;
        EXPECT_NEAR(a.get("atmosphere/P-psf") / c.P, 1.0, 5e-4) << c.ft;
        EXPECT_NEAR(a.get("atmosphere/rho-slugs_ft3") / c.rho, 1.0, 5e-4) << c.ft;
        if (c.sound > 0) {
            EXPECT_NEAR(a.get("atmosphere/a-fps") / c.sound, 1.0, 5e-4);
        }
    }
    // Layer-base pressures at geopotential altitudes (km), in pascals.
    struct Base {
        double km, pa;
    };
    for (const Base& b : {Base{11, 22632.06}, Base{20, 5474.889}, Base{32, 868.0187}, Base{47, 110.9063},
                          Base{51, 66.93887}, Base{71, 3.956420}}) {
        const double H = b.km * 1000 / 0.3048;
        // The table is in geopotential heights while GetPressure takes a geometric one, so the
        // height is converted first: 11 km is 36089 ft geopotential and slightly more geometric.
        // The divisor turns psf into pascals.
        const double p = a.atm.GetPressure(a.atm.GeometricAltitude(H)) / 0.0208854342;
        EXPECT_NEAR(p / b.pa, 1.0, 1e-4) << b.km;
    }
    // Brings the stored air back to sea level after the 50000 ft row, as the viscosity and the
    // properties checked below belong to the last Run.
    a.at(0);
    EXPECT_NEAR(a.atm.GetAbsoluteViscosity() * 47.880259, 1.7894e-5, 1e-8);  // slug/(ft s) to Pa s
    EXPECT_DOUBLE_EQ(a.get("atmosphere/rho-slugs_ft3"), 2116.228 / (1716.557158204353 * 518.67));
    EXPECT_DOUBLE_EQ(a.get("atmosphere/a-fps"), 1116.4485575897318);
    EXPECT_EQ(a.atm.GetGasConstant(), 1716.557158204353);
    EXPECT_NEAR(a.atm.CalculatePressureAltitude(2116.228, 0), 0.0, 1e-6);
    // The inverse of the 10000 ft row above. The pressure falls by about 0.056 psf per foot there,
    // so its rounding to 0.005 psf costs about 0.1 ft, well inside the 5 ft allowed.
    EXPECT_NEAR(a.atm.CalculatePressureAltitude(1455.61, 0), 10000.0, 5.0);
    EXPECT_NEAR(a.atm.CalculateDensityAltitude(0.0023769117527742576, 0), 0.0, 1e-6);
    // 0 is not a pressure unit the conversion accepts, and it must throw rather than return a
    // number.
    EXPECT_THROW(AVAtmosphere::ConvertToPSF(1.0, 0), ks_exception);
}

TEST(StandardAtmosphere, OffsetsHumidityAndOverrides)
{
    Air a;
    // An offset is a temperature difference, so 10 Celsius degrees are 18 Rankine degrees, without
    // the shift between the two scales' zeros.
    a.atm.SetDeltaT(AVAtmosphere::eCelsius, 10);
    EXPECT_EQ(a.atm.GetDeltaT(AVAtmosphere::eRankine), 18.0);
    EXPECT_EQ(a.atm.GetDeltaT(AVAtmosphere::eCelsius), 10.0);
    // A graded offset is full at sea level and fades linearly to nothing at 298556.4304 ft
    // geopotential, so its slope is 10 over that height.
    a.atm.SetSLGradedDeltaT(AVAtmosphere::eRankine, 10);
    EXPECT_DOUBLE_EQ(a.atm.GetDeltaTGradient(AVAtmosphere::eRankine), 10 / 298556.4304);
    // Asks for a temperature at a height while a graded offset is already present; the result
    // there must still be 15 C, that is 518.67 R.
    a.atm.SetTemperature(15, 5000, AVAtmosphere::eCelsius);
    EXPECT_NEAR(a.atm.GetTemperature(5000), 518.67, 1e-9);
    testing::internal::CaptureStderr();
    // At the height where the grading ends there is no distance left to spread an offset over. The
    // call is refused, and the slope set earlier must stay as it was.
    EXPECT_FALSE(a.atm.SetGradedDeltaT(5, a.atm.GeometricAltitude(298556.4304), AVAtmosphere::eRankine));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot be set"), std::string::npos);
    EXPECT_DOUBLE_EQ(a.atm.GetDeltaTGradient(AVAtmosphere::eRankine), 10 / 298556.4304);  // kept

    Air h;
    h.atm.SetTemperatureSL(20, AVAtmosphere::eCelsius);
    h.at(0);
    const double dry = h.get("atmosphere/rho-slugs_ft3");
    // A dew point equal to the air temperature means saturated air, hence 100 percent humidity.
    // The vapour takes the place of heavier dry air, so the density falls and the gas constant
    // rises.
    h.atm.SetDewPoint(AVAtmosphere::eCelsius, 20);
    h.at(0);
    EXPECT_NEAR(h.atm.GetVaporPressure(AVAtmosphere::ePSF), 48.72, 0.01);
    // The same pressure in another unit: 48.72 psf / 2.0885 psf per millibar is 23.33.
    EXPECT_NEAR(h.atm.GetVaporPressure(AVAtmosphere::eMillibars), 23.33, 0.01);
    EXPECT_NEAR(h.get("atmosphere/RH"), 100.0, 1e-6);
    EXPECT_LT(h.get("atmosphere/rho-slugs_ft3"), dry);
    EXPECT_GT(h.atm.GetGasConstant(), 1716.557158204353);
    // Another vehicle's air stays dry.
    Air other;
    other.at(0);
    EXPECT_EQ(other.atm.GetGasConstant(), 1716.557158204353);

    const double own = h.get("atmosphere/T-R");
    // The second argument creates the override folder and its node, which do not exist beforehand.
    h.exec.GetPropertyManager()->GetNode("atmosphere/override/temperature", true)->setDoubleValue(600);
    // Read before the next Run, so it is the pressure without overrides; a temperature override
    // must leave it unchanged.
    const double p = h.get("atmosphere/P-psf");
    h.at(0);
    EXPECT_EQ(h.get("atmosphere/T-R"), 600.0);
    EXPECT_EQ(h.get("atmosphere/P-psf"), p);
    // Overrides made into the folder later, and removed, switch on and off at the next frame.
    KSPropertyNode* overrides = h.exec.GetPropertyManager()->GetNode("atmosphere/override");
    overrides->getChild("density", 0, true)->setDoubleValue(0.002);
    h.at(0);
    // The overridden density is taken as given, not worked out from the overridden 600 R.
    EXPECT_EQ(h.get("atmosphere/rho-slugs_ft3"), 0.002);
    EXPECT_EQ(h.get("atmosphere/T-R"), 600.0);
    // Taking away one override must return that quantity to its own value and leave the other
    // override in force.
    overrides->removeChild("temperature");
    h.at(0);
    EXPECT_EQ(h.get("atmosphere/T-R"), own);
    EXPECT_EQ(h.get("atmosphere/rho-slugs_ft3"), 0.002);
    // Removes the whole folder, so the `overrides` pointer is not used after this line.
    h.exec.GetPropertyManager()->GetNode("atmosphere")->removeChild("override");
    h.at(0);
    EXPECT_EQ(h.get("atmosphere/P-psf"), p);
    EXPECT_NE(h.get("atmosphere/rho-slugs_ft3"), 0.002);
}

TEST(StandardAtmosphere, ProbePrintsTheAirAtAnAltitude)
{
    keelson::testing::ScratchFolder dir;
    keelson::testing::writeFile(dir / "air.xml", "<fdm_config>\n <mass_balance>\n  <ixx>1</ixx><iyy>1</iyy><izz>1</izz>"
                                                 "<emptywt>1000</emptywt>\n </mass_balance>\n</fdm_config>\n");
    // The altitude is set through a property before the single frame, so the row printed must show
    // the air at 10000 ft and not at the starting altitude.
    ASSERT_EQ(keelson::testing::runTool(std::string(TESSIM_PROBE) + " vehicle " + keelson::testing::quoted(dir / "air.xml") +
                                        " --set=position/h-sl-ft=10000 --frames=1"
                                        " --print=atmosphere/T-R,atmosphere/P-psf,atmosphere/rho-slugs_ft3 > " +
                                        keelson::testing::quoted(dir / "out")),
              0);
    std::istringstream csv(keelson::testing::readFile(dir / "out"));
    std::string line;
    std::getline(csv, line);
    // The second read overwrites the heading with the one data row. Everything up to its first
    // comma, the time, is cut off below.
    std::getline(csv, line);
    std::vector<double> values;
    std::istringstream row(line.substr(line.find(',') + 1));
    for (std::string cell; std::getline(row, cell, ',');)
        values.push_back(std::stod(cell));
    ASSERT_EQ(values.size(), 3u);
    // The bounds are half a unit of the last printed digit, so the values have to round to the
    // published ones.
    EXPECT_NEAR(values[0], 483.03, 0.005);
    EXPECT_NEAR(values[1], 1455.61, 0.005);
    EXPECT_NEAR(values[2], 0.00175556, 5e-9);
}

#include "src/FDM/Tessim/vehicle/auxiliary.hpp"

// The table a user prints of the current profile: header, one line per 1000 ft, and the air
// at the vehicle's altitude restored afterwards with the caller's stream formatting kept.
TEST(StandardAtmosphere, PrintedTableOfTheProfile)
{
    Air air;
    // A height away from the table's ends, so that a table that left its last row's air behind
    // would be noticed in the final two checks.
    air.at(10000);
    const std::ios_base::fmtflags flags = std::cout.flags();
    // The flags were taken before the capture starts and are compared after it ends, on the same
    // std::cout object.
    testing::internal::CaptureStdout();
    air.atm.PrintStandardAtmosphereTable();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::cout.flags(), flags);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Two heading lines and 280 rows for 0 to 279000 ft, so the row for n thousand feet is at
    // index 2 + n and the last index is 281.
    ASSERT_EQ(lines.size(), 2u + 280u);
    EXPECT_EQ(lines[0], "Altitude (ft)   Temp (F)   Pressure (psf)   Density (sl/ft3)");
    EXPECT_EQ(lines[1], "-------------   --------   --------------   ----------------");
    struct Row {
        size_t line;
        const char* text;
    };
    const Row rows[] = {
        {2, "           0      59.00      2116.2280          0.00237691"},
        {2 + 50, "       50000     -69.70       243.6095          0.00036392"},
        {281, "      279000"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(lines[r.line].substr(0, std::string(r.text).size()), r.text) << lines[r.line];
    EXPECT_NEAR(air.get("atmosphere/T-R"), 483.03, 0.01);
    EXPECT_NEAR(air.get("atmosphere/P-psf"), 1455.61, 0.01);
}

namespace {

// Air data for a body velocity u at an altitude of the standard atmosphere.
struct AirData {
    Air air;
    AVAuxiliary aux{&air.exec};
    // Runs the atmosphere first, then copies its results into the inputs of the air data model and
    // runs that. The same vector serves as body and local velocity, so the flight is level,
    // northward and without wind.
    void fly(double ft, double u)
    {
        air.at(ft);
        aux.in.Pressure = air.atm.GetPressure();
        aux.in.Density = air.atm.GetDensity();
        aux.in.DensitySL = air.atm.GetDensitySL();
        aux.in.Temperature = air.atm.GetTemperature();
        aux.in.SoundSpeed = air.atm.GetSoundSpeed();
        aux.in.KinematicViscosity = air.atm.GetKinematicViscosity();
        aux.in.vUVW = AVColumnVector3(u, 0, 0);
        aux.in.vVel = AVColumnVector3(u, 0, 0);
        aux.Run(false);
    }
};

} // namespace

// The compressible pitot relations (NACA Report 1135).
TEST(Auxiliary, AirDataAgainstThePitotRelations)
{
    AirData d;
    d.aux.ResetToStart();
    // The speed of sound at sea level in ft/s. There calibrated and true airspeed agree, so Mach 1
    // reads 661.48 kt and half of it 330.74.
    const double a0 = 1116.4485575897318;
    d.fly(0, a0);
    EXPECT_NEAR(d.aux.GetVcalibratedKTS(), 661.48, 0.01);
    d.fly(0, 0.5 * a0);
    EXPECT_NEAR(d.aux.GetVcalibratedKTS(), 330.74, 0.01);
    d.fly(0, 2 * a0);
    // In supersonic flow the pitot tube stands behind a normal shock, so the ratio at Mach 2 is
    // 5.6404. Without the shock loss it would be about 7.82.
    EXPECT_NEAR(d.aux.GetTotalPressure() / d.aux.in.Pressure, 5.6404, 1e-4);
    EXPECT_NEAR(d.air.exec.GetPropertyManager()->GetNode("propulsion/pt-lbs_sqft")->getDoubleValue() / 2116.228, 5.6404,
                1e-4);
    // 250 kt calibrated at 10000 ft: found by bisection on the true airspeed.
    double lo = 100, hi = 1000;
    // Halving the 900 ft/s bracket 80 times exhausts the precision of a double. It relies on the
    // calibrated speed rising with the true speed, and afterwards `d` still holds the last point
    // tried, which the next two checks read.
    for (int i = 0; i < 80; ++i) {
        const double mid = 0.5 * (lo + hi);
        d.fly(10000, mid);
        (d.aux.GetVcalibratedKTS() < 250 ? lo : hi) = mid;
    }
    EXPECT_NEAR(d.aux.GetMach(), 0.4523, 1e-4);
    EXPECT_NEAR(d.aux.GetVtrueKTS(), 288.7, 0.05);

    // At rest: no angles, no airspeeds; flying west the track is 3/2 pi.
    d.fly(0, 0);
    EXPECT_EQ(d.aux.GetVcalibratedFPS(), 0.0);
    EXPECT_EQ(d.aux.GetTotalPressure(), d.aux.in.Pressure);
    EXPECT_EQ(d.aux.GetTw2b(), AVMatrix33(1, 0, 0, 0, 1, 0, 0, 0, 1));
    // West is the negative second component: atan2(-100, 0) is -pi/2, which the model reports as
    // 3/2 pi in the range from 0 to 2 pi.
    d.aux.in.vVel = AVColumnVector3(0, -100, 0);
    // Motion straight along the body's y axis is a sideslip of 90 degrees, and the angle of attack
    // stays 0 although the forward speed is zero.
    d.aux.in.vUVW = AVColumnVector3(0, 50, 0);
    d.aux.Run(false);
    EXPECT_DOUBLE_EQ(d.aux.GetGroundTrack(), 1.5 * M_PI);
    EXPECT_DOUBLE_EQ(d.aux.Getbeta(), M_PI / 2);
    EXPECT_EQ(d.aux.Getalpha(), 0.0);
    // Level flight and the pilot's eye 10 ft ahead in a 1 rad/s yaw.
    d.aux.in.vBodyAccel = AVColumnVector3(0, 0, -d.aux.in.StandardGravity);
    // With no acceleration of the CG the eye feels only its circular motion: w^2 r = 1 * 10 ft/s2
    // toward the CG, which is -10 along x.
    d.aux.in.vPQRi = AVColumnVector3(0, 0, 1);
    d.aux.in.ToEyePt = AVColumnVector3(10, 0, 0);
    d.aux.in.vBodyAccel = AVColumnVector3();
    d.aux.Run(false);
    EXPECT_NEAR(d.aux.GetPilotAccel(1), -10.0, 1e-12);
    // An acceleration of one standard gravity upward, negative z, is a load factor of +1. The yaw
    // is still on, but its effect lies along x.
    d.aux.in.vBodyAccel = AVColumnVector3(0, 0, -d.aux.in.StandardGravity);
    d.aux.Run(false);
    EXPECT_DOUBLE_EQ(d.aux.GetNz(), 1.0);
}

// Great-circle distances from where the vehicle stood at the reset, on the sea-level sphere.
TEST(Auxiliary, DistancesFromTheStartPosition)
{
    // The expected distances are in metres on the sphere of the reference radius; the heights
    // given to the vehicle must not enter them.
    const double R = AVFDMExec::kReferenceRadius * 0.3048;  // m
    const double d = 0.001;                                 // rad
    struct Case {
        const char* name;
        double lon0, lat0, lon, lat;
        double lonDist, latDist, dist;  // m
    } cases[] = {
        {"at the start", 0.3, 0.5, 0.3, 0.5, 0, 0, 0},
        {"north", 0, 0, 0, d, 0, R * d, R * d},
        {"south is not negative", 0, 0, 0, -d, 0, R * d, R * d},
        {"east on the equator", 0, 0, d, 0, R * d, 0, R * d},
        {"west at 60 N, on the parallel", 0, M_PI / 3, -d, M_PI / 3, 2 * R * std::asin(0.5 * std::sin(0.5 * d)), 0,
         2 * R * std::asin(0.5 * std::sin(0.5 * d))},
        {"north-east", 0, 0, d, d, R * d, R * d, R * d * std::sqrt(2.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AirData a;
        // The starting place must be in the inputs before the reset, which is when the model
        // remembers it. The two heights differ by 4000 ft to show that height does not count.
        a.aux.in.vLocation = AVLocation(c.lon0, c.lat0, AVFDMExec::kReferenceRadius + 5000);
        a.aux.ResetToStart();
        a.aux.in.vLocation = AVLocation(c.lon, c.lat, AVFDMExec::kReferenceRadius + 9000);
        // There is no Run between the new location and these reads, so the properties work the
        // distance out when they are asked.
        AVPropertyManager* pm = a.air.exec.GetPropertyManager();
        // The longitude distance is taken along the parallel of the start. At the new latitude of
        // the north-east row it would be about 3 mm shorter and miss the bound of 1 mm.
        EXPECT_NEAR(pm->GetNode("position/distance-from-start-lon-mt")->getDoubleValue(), c.lonDist, 1e-3);
        EXPECT_NEAR(pm->GetNode("position/distance-from-start-lat-mt")->getDoubleValue(), c.latDist, 1e-3);
        // The diagonal of the north-east row is taken as flat, R d sqrt(2), which differs from the
        // true arc by less than a millimetre.
        EXPECT_NEAR(pm->GetNode("position/distance-from-start-mag-mt")->getDoubleValue(), c.dist, 1e-2);
    }
}

// The visual reference point's position, published from the location itself: a point
// straight above the CG and one ahead of it along the meridian, in closed form on the sphere
// through the vehicle.
TEST(Auxiliary, VisualReferencePointPosition)
{
    // Latitude and longitude are geocentric radians here, so a point straight above the CG keeps
    // both and changes the radius alone.
    const double r = AVFDMExec::kReferenceRadius + 3000, lon = 0.3, lat = 0.5;
    struct Case {
        const char* name;
        // Body z points down, so 100 ft above is -100. A point 1000 ft ahead lies on the tangent:
        // the latitude grows by atan(1000 / r) and the radius becomes hypot(r, 1000), only about
        // 0.024 ft more than r.
        AVColumnVector3 vrpBody;  // ft, body axes, level and heading north
        double latDeg, lonDeg, radius;
    } cases[] = {
        {"at the CG", {0, 0, 0}, lat * 57.29577951308232, lon * 57.29577951308232, r},
        {"100 ft above", {0, 0, -100}, lat * 57.29577951308232, lon * 57.29577951308232, r + 100},
        {"1000 ft ahead, north", {1000, 0, 0}, (lat + std::atan(1000 / r)) * 57.29577951308232,
         lon * 57.29577951308232, std::hypot(r, 1000.0)},
    };
    AirData a;
    a.aux.in.vLocation = AVLocation(lon, lat, r);
    AVPropertyManager* pm = a.air.exec.GetPropertyManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The offset enters through the inputs, so Run has to follow before the three properties
        // show the new point.
        a.aux.in.VRPBody = c.vrpBody;
        a.aux.Run(false);
        EXPECT_NEAR(pm->GetNode("position/vrp-gc-latitude_deg")->getDoubleValue(), c.latDeg, 1e-9);
        EXPECT_NEAR(pm->GetNode("position/vrp-longitude_deg")->getDoubleValue(), c.lonDeg, 1e-9);
        EXPECT_NEAR(pm->GetNode("position/vrp-radius-ft")->getDoubleValue(), c.radius, 1e-6);
        EXPECT_FALSE(pm->GetNode("position/vrp-radius-ft")->setDoubleValue(1.0)) << "read-only";
    }
}

// Debug bit 16 reports a Mach number or dynamic pressure out of bounds when the model goes;
// bit 2 tells its life.
TEST(Auxiliary, DebugBoundChecksOfMachAndDynamicPressure)
{
    struct Case {
        int level;
        double soundSpeed, density;
        // `shown` must be found in the output and `hidden` must be absent from it; the order of
        // the messages is not checked.
        std::vector<std::string> shown, hidden;
    } cases[] = {
        {16, 1116.45, 0.0023769, {}, {"out of bounds", "AVAuxiliary"}},
        {16, -1116.45, -0.0023769,
         {"AVPropagate::Mach is out of bounds: -0.5\n", "AVPropagate::qbar is out of bounds: -"},
         {"Instantiated", "Destroyed"}},
        {16, 5.0, 1e3, {"AVPropagate::Mach is out of bounds: 111.645\n", "AVPropagate::qbar is out of bounds: 1.55"}, {}},
        {2, -1116.45, -0.0023769, {"Instantiated: AVAuxiliary\n", "Destroyed:    AVAuxiliary\n"}, {"out of bounds"}},
        {0, -1116.45, -0.0023769, {}, {"out of bounds", "AVAuxiliary"}},
    };
    const int16_t level = AVTesBase::DebugLevel;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + " " + std::to_string(c.soundSpeed));
        // Built before the debug level is raised and before the capture begins, so its own
        // messages stay out of the text examined.
        Air air;
        AVTesBase::DebugLevel = int16_t(c.level);
        testing::internal::CaptureStdout();
        {
            // Lives in an inner block so that it is destroyed while the capture still runs; its
            // farewell message would be lost otherwise.
            AVAuxiliary aux(&air.exec);
            aux.in.SoundSpeed = c.soundSpeed;
            aux.in.Density = c.density;
            // 558.225 is half of 1116.45, so the first row gives Mach 0.5 and stays silent, the
            // negative sound speed gives -0.5, and a sound speed of 5 gives 111.645. The dynamic
            // pressure in that last row is 0.5 * 1000 * 558.225^2, about 1.558e8.
            aux.in.vUVW = AVColumnVector3(558.225, 0, 0);
            aux.Run(false);
        }
        // Put back before the checks and before `air` is destroyed, so neither is affected by the
        // level of the case.
        AVTesBase::DebugLevel = level;
        const std::string out = testing::internal::GetCapturedStdout();
        for (const std::string& s : c.shown)
            EXPECT_NE(out.find(s), std::string::npos) << s << " in\n" << out;
        for (const std::string& s : c.hidden)
            EXPECT_EQ(out.find(s), std::string::npos) << s << " in\n" << out;
    }
}

#include "src/FDM/Tessim/vehicle/gas_cell.hpp"

namespace {

// Buoyant forces on their own executive, loaded from a snippet. The reset in the constructor comes
// before any load, and the model's inputs are left at their defaults, which the debug printouts
// show to be 518.67 R and 2116.23 psf.
struct Balloon {
    keelson::testing::ScratchFolder dir;
    AVFDMExec exec;
    AVBuoyantForces forces{&exec};
    Element_ptr root;
    Balloon() { forces.ResetToStart(); }
    // Writes the cells to disk, loads them and keeps the document in `root`. The result is what
    // Load returned; a definition that is refused throws instead.
    bool load(const std::string& cells)
    {
        keelson::testing::writeFile(dir / "b.xml", "<buoyant_forces>\n" + cells + "\n</buoyant_forces>\n");
        AVXMLParse parser;
        root = LoadTessimDocument(KSPath(dir / "b.xml"), parser);
        return forces.Load(root.get());
    }
};

// A sphere of 10 ft radius with no fullness given, so it holds 4/3 pi 1000 = 4188.79 ft3 when
// full.
const char* kHelium = "<gas_cell type=\"HELIUM\"><location unit=\"IN\"><x>0</x><y>0</y><z>0</z></location>"
                      "<x_radius unit=\"FT\">10</x_radius><y_radius unit=\"FT\">10</y_radius>"
                      "<z_radius unit=\"FT\">10</z_radius></gas_cell>";

} // namespace

TEST(BuoyantForces, HeliumCellLift)
{
    Balloon b;
    ASSERT_TRUE(b.load(kHelium));
    AVGasCell* cell = b.forces.GetCell(0);
    EXPECT_NEAR(cell->GetMaxVolume(), 4188.790204786391, 1e-9);
    // Sea level at 15 C: air and helium by the gas law.
    b.forces.in.Temperature = 518.67;
    b.forces.in.Pressure = 2116.228;
    // The density is worked out from the same pressure and temperature by the gas law, so the
    // displaced air is consistent with the gas inside the cell.
    b.forces.in.Density = 2116.228 / (1716.557158204353 * 518.67);
    b.forces.in.gravity = 32.174049;
    b.exec.SetDeltaT(0.01);
    b.forces.Run(false);
    EXPECT_NEAR(cell->GetVolume(), 4188.790204786391, 1e-6);
    // Buoyancy is the weight of the air displaced; taking off the weight of the helium leaves what
    // the cell can carry.
    const double net = cell->GetBuoyancy() - cell->GetMass() * 32.174049;
    EXPECT_NEAR(net / cell->GetVolume() * 1000.0, 65.9, 0.1);  // helium lifts about 1.056 kg per m3
    // Body z points down, so lift appears as a negative force. With a single cell the total equals
    // that cell's buoyancy.
    EXPECT_LT(b.exec.GetPropertyManager()->GetNode("forces/fbz-buoyancy-lbs")->getDoubleValue(), 0.0);
    EXPECT_NEAR(b.exec.GetPropertyManager()->GetNode("forces/fbz-buoyancy-lbs")->getDoubleValue(), -cell->GetBuoyancy(),
                1e-9);
    EXPECT_DOUBLE_EQ(b.forces.GetGasMass(), cell->GetMass());
    EXPECT_FALSE(b.exec.GetPropertyManager()->GetNode("buoyant_forces/gas-cell[0]/max_volume-ft3")->setDoubleValue(1));
}

TEST(BuoyantForces, BallonetPropertiesAndBlower)
{
    Balloon b;
    // The ballonet starts at a tenth of its 113 ft3 and its blower is a constant function, so air
    // keeps coming in. The cell may stand 5 above ambient, which leaves the pressure some room to
    // rise.
    ASSERT_TRUE(b.load("<gas_cell type=\"HELIUM\"><location><x>0</x><y>0</y><z>0</z></location>"
                       "<x_radius>10</x_radius><y_radius>10</y_radius><z_radius>10</z_radius><max_overpressure>5</max_overpressure>"
                       "<ballonet><location><x>0</x><y>0</y><z>0</z></location><x_radius>3</x_radius>"
                       "<y_radius>3</y_radius><z_radius>3</z_radius><fullness>0.1</fullness>"
                       "<blower_input><function><v>10</v></function></blower_input></ballonet></gas_cell>"));
    AVPropertyManager* pm = b.exec.GetPropertyManager();
    KSPropertyNode* contents = pm->GetNode("buoyant_forces/gas-cell[0]/ballonet[0]/contents-mol");
    // Stops the test here when the property is absent, because the pointer is used directly from
    // now on.
    ASSERT_NE(contents, nullptr);
    const double before = contents->getDoubleValue();
    b.exec.SetDeltaT(0.1);
    // Ten frames of 0.1 s, one second of blowing; the ballonet must then hold more gas and take up
    // more than its initial 11.3 ft3.
    for (int i = 0; i < 10; ++i)
        b.forces.Run(false);
    EXPECT_GT(contents->getDoubleValue(), before);  // the blower pushes air in
    EXPECT_GT(b.forces.GetCell(0)->GetBallonet(0)->GetVolume(), 0.1 * 113.0);
}

TEST(BuoyantForces, FullnessAirAndRefusedCells)
{
    {
        Balloon b;
        ASSERT_TRUE(b.load("<gas_cell type=\"AIR\"><location unit=\"IN\"><x>0</x><y>0</y><z>0</z></location>"
                           "<x_radius>10</x_radius><y_radius>10</y_radius><z_radius>10</z_radius>"
                           "<fullness>0</fullness></gas_cell>\n"
                           "<gas_cell type=\"AIR\"><location unit=\"IN\"><x>0</x><y>0</y><z>0</z></location>"
                           "<x_radius>10</x_radius><y_radius>10</y_radius><z_radius>10</z_radius></gas_cell>\n"
                           "<gas_cell type=\"AIR\"><location unit=\"IN\"><x>0</x><y>0</y><z>0</z></location>"
                           "<x_radius>10</x_radius><y_radius>10</y_radius><z_radius>10</z_radius>"
                           "<fullness>0.5</fullness></gas_cell>"));
        // A fullness of 0 fills the envelope at ambient pressure, as no fullness does; 0.5
        // fills half of it.
        const AVGasCell* full = b.forces.GetCell(1);
        EXPECT_GT(full->GetContents(), 0.0);
        // An explicit 0 must act just as a missing fullness does, so the contents are compared
        // exactly.
        EXPECT_EQ(b.forces.GetCell(0)->GetContents(), full->GetContents());
        EXPECT_DOUBLE_EQ(b.forces.GetCell(0)->GetVolume(), full->GetMaxVolume());
        // Half full means half the volume at the same pressure as the full cell: an envelope that
        // is not taut does not squeeze its gas.
        EXPECT_DOUBLE_EQ(b.forces.GetCell(2)->GetVolume(), 0.5 * full->GetMaxVolume());
        EXPECT_DOUBLE_EQ(b.forces.GetCell(2)->GetPressure(), full->GetPressure());
        // Dry air weighs 28.9644 g/mol: the air cell weighs what the air it holds does.
        const double airDensity = 2116.228 / (1716.557158204353 * 518.67);
        EXPECT_NEAR(full->GetMass() / (airDensity * full->GetVolume()), 1.0, 2e-3);
    }
    struct Case {
        const char* cell;
        const char* message;
    };
    // Each cell breaks one rule: no location, one radius where a shape needs more, radii of zero,
    // and a ballonet as large as the cell round it, which would leave no space for the lifting
    // gas.
    for (const Case& c :
         {Case{"<gas_cell><x_radius>1</x_radius><y_radius>1</y_radius><z_radius>1</z_radius></gas_cell>",
               "No location found for this gas cell."},
          Case{"<gas_cell><location><x>0</x><y>0</y><z>0</z></location><x_radius>1</x_radius></gas_cell>",
               "Gas cell shape must be given."},
          Case{"<gas_cell><location><x>0</x><y>0</y><z>0</z></location><x_radius>0</x_radius><y_radius>0</y_radius>"
               "<z_radius>0</z_radius></gas_cell>",
               "has no volume"},
          Case{"<gas_cell><location><x>0</x><y>0</y><z>0</z></location><x_radius>1</x_radius><y_radius>1</y_radius>"
               "<z_radius>1</z_radius><ballonet><location><x>0</x><y>0</y><z>0</z></location><x_radius>1</x_radius>"
               "<y_radius>1</y_radius><z_radius>1</z_radius></ballonet></gas_cell>",
               "fill its whole volume"}}) {
        Balloon b;
        try {
            b.load(c.cell);
            ADD_FAILURE() << c.cell;
        } catch (const AVElementError& e) {
            EXPECT_NE(std::string(e.getMessage()).find(c.message), std::string::npos) << e.getMessage();
        }
        // After a refusal no property may stay tied to a cell that is gone, since reading it would
        // reach into destroyed memory. HasNode is asked first so that GetNode is not dereferenced
        // for a missing path.
        EXPECT_FALSE(b.exec.GetPropertyManager()->HasNode("buoyant_forces/gas-cell[0]/temp-R") &&
                     b.exec.GetPropertyManager()->GetNode("buoyant_forces/gas-cell[0]/temp-R")->isTied());
    }
}

// What a cell and its ballonet tell about themselves at each debug level.
TEST(BuoyantForces, DebugPrintoutsOfCellsAndBallonets)
{
    // The three offsets and the valve coefficient differ from one another so that a swapped value
    // shows in the text. The volumes to expect are 4/3 pi 10^3 = 4188.79 and 4/3 pi 3^3 = 113.097
    // ft3.
    const std::string cell =
        "<gas_cell type=\"HELIUM\"><location unit=\"IN\"><x>1</x><y>2</y><z>3</z></location>"
        "<x_radius unit=\"FT\">10</x_radius><y_radius unit=\"FT\">10</y_radius><z_radius unit=\"FT\">10</z_radius>"
        "<valve_coefficient unit=\"FT4*SEC/SLUG\">0.5</valve_coefficient>"
        "<ballonet><location unit=\"IN\"><x>0</x><y>0</y><z>0</z></location><x_radius>3</x_radius>"
        "<y_radius>3</y_radius><z_radius>3</z_radius></ballonet></gas_cell>";
    // Level 1 tells what was loaded, 2 the construction and destruction, and 8 the current state.
    // The hidden texts make sure that one level does not print what belongs to another.
    struct Case {
        int level;
        std::vector<std::string> shown, hidden;
    } cases[] = {
        {0, {}, {"Buoyant", "Gas cell", "Ballonet", "AVGasCell"}},
        {1,
         {"\n  Buoyant Forces: \n", "    Gas cell holds ", " mol HELIUM\n", "      Cell location (X, Y, Z) (in.): 1, 2, 3\n",
          "      Maximum volume: 4188.79 ft3\n", "      Manual valve coefficient: 0.5 ft4*sec/slug\n",
          "      Initial temperature: 518.67 Rankine\n", "      Heat transfer: \n", "      Ballonet holds ",
          " mol air\n", "        Location (X, Y, Z) (in.): 0, 0, 0\n", "        Maximum volume: 113.097 ft3\n",
          "        Relief valve coefficient: 0 ft4*sec/slug\n", "        Heat transfer: \n"},
         {"Instantiated", "Destroyed", "      HELIUM cell holds "}},
        {2,
         {"Instantiated: AVBuoyantForces\n", "Instantiated: AVGasCell\n", "Instantiated: AVBallonet\n",
          "Destroyed:    AVBallonet\n", "Destroyed:    AVGasCell\n", "Destroyed:    AVBuoyantForces\n"},
         {"Gas cell holds", "Temperature:"}},
        {8,
         {"      HELIUM cell holds ", "      Temperature: 518.67 Rankine\n", "      Volume: ", " slug mass\n",
          "        Ballonet holds ", "        Pressure: 2116.23 lbs/ft2\n", " lbs force\n"},
         {"Initial", "Instantiated"}},
    };
    const int16_t level = AVTesBase::DebugLevel;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        AVTesBase::DebugLevel = int16_t(c.level);
        testing::internal::CaptureStdout();
        {
            // Destroyed inside the block, while the output is still captured, because level 2
            // looks for the destruction messages too.
            Balloon b;
            EXPECT_TRUE(b.load(cell));
        }
        const std::string out = testing::internal::GetCapturedStdout();
        for (const std::string& s : c.shown)
            EXPECT_NE(out.find(s), std::string::npos) << s << " in\n" << out;
        for (const std::string& s : c.hidden)
            EXPECT_EQ(out.find(s), std::string::npos) << s << " in\n" << out;
    }
    // Restored after the last case; within the loop the next case simply sets its own level.
    AVTesBase::DebugLevel = level;
}

// A cell's heating, its manual valve and a ballonet's valve, stepped over time.
TEST(BuoyantForces, HeatAndValvesOverTime)
{
    const std::string sphere = "<location><x>0</x><y>0</y><z>0</z></location>"
                               "<x_radius>10</x_radius><y_radius>10</y_radius><z_radius>10</z_radius>";
    {
        SCOPED_TRACE("heat warms the helium by dQ dt / (1.5 n R), the excess gas is vented");
        Balloon b;
        ASSERT_TRUE(b.load("<gas_cell type=\"HELIUM\">" + sphere +
                           "<heat><function><v>1000</v></function></heat></gas_cell>"));
        AVGasCell* cell = b.forces.GetCell(0);
        // Values taken before the run, since the cell changes in place and the pointer would show
        // the later ones.
        const double n0 = cell->GetContents(), T0 = cell->GetTemperature();
        b.exec.SetDeltaT(0.5);
        b.forces.Run(false);
        // The rise is reckoned with the gas present before venting. As n R = P V / T is about
        // 17091 ft lb per degree for this full cell, 500 ft lb of heat warm it by roughly 0.0195
        // R.
        EXPECT_NEAR(cell->GetTemperature() - T0, 1000 * 0.5 / (1.5 * n0 * AVGasCell::R), 1e-9);
        EXPECT_NEAR(cell->GetPressure(), b.forces.in.Pressure, 1e-9);  // no overpressure allowed
        // The envelope is already full and may not stand above ambient, so the warmer gas can only
        // leave; volume and pressure stay and the contents fall.
        EXPECT_LT(cell->GetContents(), n0);
        EXPECT_NEAR(cell->GetVolume(), cell->GetMaxVolume(), 1e-6);
    }
    {
        SCOPED_TRACE("an open manual valve lets the lifting gas out, never below empty");
        // A small valve bleeds the cell down step by step; a huge one empties it at once.
        for (const double coefficient : {50.0, 1e6}) {
            Balloon b;
            ASSERT_TRUE(b.load("<gas_cell type=\"HELIUM\">" + sphere + "<valve_coefficient unit=\"FT4*SEC/SLUG\">" +
                               std::to_string(coefficient) + "</valve_coefficient></gas_cell>"));
            AVGasCell* cell = b.forces.GetCell(0);
            const double n0 = cell->GetContents();
            // The valve is opened by property after loading, so `n0` above is the contents with
            // the valve closed.
            b.exec.GetPropertyManager()->GetNode("buoyant_forces/gas-cell[0]/valve_open")->setDoubleValue(1.0);
            b.exec.SetDeltaT(0.1);
            double last = n0;
            for (int i = 0; i < 200; ++i) {
                b.forces.Run(false);
                // Gas may only leave, never return. Starting `last` at the initial contents brings
                // the first step under the same check.
                ASSERT_LE(cell->GetContents(), last);
                last = cell->GetContents();
            }
            if (coefficient < 100) {
                EXPECT_LT(last, 0.8 * n0);
                EXPECT_GT(last, 0.0);
            } else {
                // Exactly zero, not nearly: the amount let out in one step is limited to what the
                // cell holds. An empty cell displaces no air and so has no lift.
                EXPECT_EQ(last, 0.0);
                EXPECT_EQ(cell->GetBuoyancy(), 0.0);
            }
        }
    }
    {
        SCOPED_TRACE("above its relief limit a ballonet vents by itself, keeping at least 1 mol");
        Balloon b;
        ASSERT_TRUE(b.load("<gas_cell type=\"HELIUM\">" + sphere +
                           "<max_overpressure>20</max_overpressure><ballonet><location><x>0</x><y>0</y><z>0</z>"
                           "</location><x_radius>3</x_radius><y_radius>3</y_radius><z_radius>3</z_radius>"
                           "<valve_coefficient unit=\"FT4*SEC/SLUG\">1e6</valve_coefficient></ballonet></gas_cell>"));
        AVBallonet* ballonet = b.forces.GetCell(0)->GetBallonet(0);
        const double n0 = ballonet->GetContents();
        // The drop of 10 psf is within the cell's allowed 20, so the cell keeps its gas and stays
        // above ambient; the ballonet has no allowance of its own and its relief valve opens.
        b.forces.in.Pressure -= 10.0;  // a climb: the cell now stands above ambient
        b.exec.SetDeltaT(0.1);
        for (int i = 0; i < 20; ++i)
            b.forces.Run(false);
        // The coefficient is large enough to pass far more than the bag holds, so 20 frames bring
        // it to its floor. A cell may empty to 0, a ballonet stops at 1 mol.
        EXPECT_LT(ballonet->GetContents(), n0);
        EXPECT_EQ(ballonet->GetContents(), 1.0);  // the floor, not an empty bag
    }
}
