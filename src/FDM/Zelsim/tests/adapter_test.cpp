// The Zelsim adapter over the flight-model interface: description path, refusal, ground
// starts, air starts, and the carrier devices against stand-in ground.
#include "src/FDM/Zelsim/airplane.hpp"
#include "src/FDM/Zelsim/description.hpp"
#include "src/FDM/Zelsim/ground.hpp"
#include "src/FDM/Zelsim/hook.hpp"
#include "src/FDM/Zelsim/model.hpp"
#include "src/FDM/Zelsim/property_root.hpp"
#include "src/FDM/Zelsim/rigid_body.hpp"
#include "src/FDM/Zelsim/zelsim.hpp"
#include "src/FDM/tests/fdm_test_support.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/misc/file_streams.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace {

using fdmtest::FdmTest;

const std::string kPetrelDir = std::string(VANESIM_SOURCE_DATA_DIR) + "/Aircraft/petrel";

class ZelsimAdapterTest : public FdmTest
{
protected:
    void SetUp() override
    {
        FdmTest::SetUp();
        zelsim::setPropertyRoot(props());
        avSetDouble("/sim/presets/latitude-deg", 0);
        avSetDouble("/sim/presets/longitude-deg", 0);
        avSetString("/sim/aircraft-dir", kPetrelDir);
        avSetString("/sim/aero", "petrel-zelsim");
    }
    void TearDown() override
    {
        for (auto& m : models)
            if (m->is_bound())
                m->unbind();
        models.clear();
        zelsim::setPropertyRoot(nullptr);
        FdmTest::TearDown();
    }
    Zelsim* start()
    {
        models.push_back(std::make_unique<Zelsim>(1.0 / 120));
        Zelsim* z = models.back().get();
        z->init();
        z->bind();
        return z;
    }
    /// An air start level at 3000 ft and a calibrated speed, the engine ready to run, with the
    /// throttle and trims the pilot left.
    Zelsim* airStart(double knots, float throttle, float elevatorTrim = 0)
    {
        avSetDouble("/sim/presets/altitude-ft", 3000);
        avSetDouble("/sim/presets/pitch-deg", 0);
        avSetString("/sim/presets/speed-set", "knots");
        avSetDouble("/sim/presets/airspeed-kt", knots);
        avSetFloat("/controls/engines/engine[0]/throttle", throttle);
        avSetFloat("/controls/flight/elevator-trim", elevatorTrim);
        avSetFloat("/controls/flight/aileron-trim", 0);
        avSetFloat("/controls/engines/engine[0]/mixture", 1);
        avSetInt("/controls/engines/engine[0]/magnetos", 3);
        return start();
    }
    std::vector<std::unique_ptr<Zelsim>> models;
};

TEST_F(ZelsimAdapterTest, DescriptionPathStaysInsideTheAircraftFolder)
{
    EXPECT_EQ(Zelsim::descriptionPath(kPetrelDir, "petrel-zelsim").utf8Str(), kPetrelDir + "/petrel-zelsim.xml");
    // Moving about inside the folder is allowed.
    EXPECT_EQ(Zelsim::descriptionPath(kPetrelDir, "sub/../petrel-zelsim").utf8Str(),
              kPetrelDir + "/petrel-zelsim.xml");
    // A leading separator is taken inside the folder.
    EXPECT_TRUE(Zelsim::descriptionPath(kPetrelDir, "/etc/passwd").isWithin(KSPath::fromUtf8(kPetrelDir)));
    for (const char* aero : {"../ufo/ufo-set", "../../defaults", "a/../../x", ""})
        EXPECT_THROW(Zelsim::descriptionPath(kPetrelDir, aero), ks_exception) << aero;
}

TEST_F(ZelsimAdapterTest, MalformedOrEscapingDescriptionsRefuseTheAircraftAndTheModelStaysPut)
{
    const KSPath dir = data / "Aircraft" / "broken";
    keelson::Dir(dir).create(0755);
    {
        std::ofstream out((dir / "broken.xml").utf8Str());
        out << "<airplane mass-lbs=\"1000\"><wing x=\"0\" y=\"0\" z=\"0\" chord=\"1\" length=\"4\">"
               "<flap2 start=\"0\" end=\"1\" lift=\"1\" drag=\"1\"/></wing></airplane>";
    }
    struct Case {
        const char* aero;
        const char* message;
    };
    for (const Case& c : {Case{"broken", "Unexpected tag 'flap2' found in Zelsim aircraft description"},
                          Case{"../petrel/petrel-zelsim", "outside the aircraft folder"},
                          Case{"missing", "Failed to open"}}) {
        avSetString("/sim/aircraft-dir", dir.utf8Str());
        avSetString("/sim/aero", c.aero);
        avSetDouble("/sim/presets/altitude-ft", 3000);
        auto z = start();
        EXPECT_TRUE(z->refused()) << c.aero;
        EXPECT_NE(z->refusal().find(c.message), std::string::npos) << c.aero << ": " << z->refusal();
        EXPECT_TRUE(z->is_inited());
        const double alt = z->get_Altitude();
        for (int i = 0; i < 10; ++i)
            z->update(1.0 / 120);
        EXPECT_NEAR(z->get_Altitude(), alt, 1e-6) << "the null model's behaviour";
    }
}

TEST_F(ZelsimAdapterTest, GroundStartSettlesOnItsWheels)
{
    avSetDouble("/sim/presets/altitude-ft", 10);
    avSetBool("/sim/presets/onground", false);
    avSetDouble("/sim/presets/heading-deg", 270); // west: the model's heading is negative before wrapping
    avSetFloat("/controls/gear/brake-parking", 1);
    auto z = start();
    ASSERT_FALSE(z->refused()) << z->refusal();
    EXPECT_TRUE(avGetBool("/controls/gear/gear-down"));
    // Seated on its springs: 2.3 cm below where its lowest wheel, 0.95 m down, would touch.
    EXPECT_NEAR(z->get_Altitude(), 0.95 * 3.28084 - 0.077, 0.01);
    for (int i = 0; i < 1200; ++i)
        z->update(1.0 / 120);
    const KSVec3<double>& v = z->get_Velocities_Local();
    EXPECT_LT(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) * 0.3048, 0.05);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(avGetBool("/gear/gear[" + std::to_string(i) + "]/wow")) << i;
    EXPECT_GE(z->get_Psi(), 0);
    EXPECT_LT(z->get_Psi(), 2 * M_PI);
    EXPECT_NEAR(z->get_Psi(), 1.5 * M_PI, 0.05);
    EXPECT_FALSE(avGetBool("/sim/crashed"));
}

TEST_F(ZelsimAdapterTest, KnotsStartMovesAlongTheNoseAndZeroStepsDoNothing)
{
    avSetDouble("/sim/presets/altitude-ft", 0);
    avSetString("/sim/presets/speed-set", "knots");
    avSetDouble("/sim/presets/airspeed-kt", 120);
    auto z = start();
    ASSERT_FALSE(z->refused()) << z->refusal();
    zelsim::Model* model = z->getReader()->getAirplane()->getModel();
    const zelsim::State* s = model->getState();
    const float* o = s->orient;
    const float along = o[0] * s->v[0] + o[1] * s->v[1] + o[2] * s->v[2];
    // 120 kt calibrated at sea level in standard air.
    EXPECT_NEAR(along, 61.7, 0.1);

    const double alt = z->get_Altitude();
    z->update(0);
    EXPECT_EQ(z->get_Altitude(), alt);
}

TEST_F(ZelsimAdapterTest, AirStartHoldsAltitudeAndAirspeed)
{
    auto z = airStart(100, 0.65f);
    ASSERT_FALSE(z->refused()) << z->refusal();
    EXPECT_FALSE(avGetBool("/controls/gear/gear-down")) << "in the air the gear is up";
    double minAlt = 1e9, maxAlt = -1e9, minKt = 1e9, maxKt = -1e9;
    for (int i = 0; i < 120 * 30; ++i) {
        z->update(1.0 / 120);
        minAlt = std::min(minAlt, z->get_Altitude());
        maxAlt = std::max(maxAlt, z->get_Altitude());
        minKt = std::min(minKt, z->get_V_calibrated_kts());
        maxKt = std::max(maxKt, z->get_V_calibrated_kts());
    }
    EXPECT_GT(minAlt, 2500) << "max " << maxAlt;
    EXPECT_LT(maxAlt, 3500) << "min " << minAlt;
    EXPECT_GT(minKt, 60) << "max " << maxKt;
    EXPECT_LT(maxKt, 140) << "min " << minKt;
    EXPECT_FALSE(avGetBool("/sim/crashed"));
    // The true airspeed, near 3000 ft in standard air, is about 4.5 % above the calibrated one.
    const double tas = avGetDouble("/fdm/zelsim/velocities/vtrue-kts");
    EXPECT_DOUBLE_EQ(tas, z->get_V_true_kts());
    EXPECT_NEAR(tas / z->get_V_calibrated_kts(), 1.045, 0.015) << z->get_Altitude() << " ft";
    // The Mach number of the same airspeed (sound at 3000 ft: 1104 ft/s, 654 kt).
    EXPECT_NEAR(z->get_Mach_number(), tas / 654.1, 0.003);
}

TEST_F(ZelsimAdapterTest, AirStartIsTrimmedAndHoldsHandsOffForAMinute)
{
    // With and without the trim option an air start begins at the balance the model solves.
    for (bool trimOption : {false, true}) {
        SCOPED_TRACE(trimOption ? "--trim" : "no --trim");
        avSetBool("/sim/presets/trim", trimOption);
        avSetDouble("/sim/presets/heading-deg", 90);
        auto z = airStart(100, 0); // the trim sets the throttle
        ASSERT_FALSE(z->refused()) << z->refusal();
        ASSERT_TRUE(avGetBool("/fdm/trim/trimmed"));
        const float throttle = avGetFloat("/controls/engines/engine[0]/throttle");
        EXPECT_GT(throttle, 0.2f);
        EXPECT_LT(throttle, 1.0f);
        EXPECT_FLOAT_EQ(avGetFloat("/fdm/trim/throttle"), throttle);
        EXPECT_NE(avGetFloat("/controls/flight/elevator-trim"), 0);
        EXPECT_NEAR(z->get_V_calibrated_kts(), 100, 0.5);
        EXPECT_NEAR(z->get_Altitude(), 3000, 1);
        EXPECT_NEAR(z->get_Climb_Rate(), 0, 0.2) << "level, in feet per second";
        EXPECT_NEAR(z->get_Theta(), z->get_Alpha(), 0.01) << "the nose above the path by the angle of attack";
        EXPECT_GT(z->get_Alpha(), 0);

        // 60 s at the logger's pace, on the driven clock; the bounds hold at every step.
        double worstFt = 0, worstKt = 0;
        for (int i = 0; i < 120 * 60; ++i) {
            z->update(1.0 / 120);
            worstFt = std::max(worstFt, std::fabs(z->get_Altitude() - 3000));
            worstKt = std::max(worstKt, std::fabs(z->get_V_calibrated_kts() - 100));
        }
        EXPECT_LT(worstFt, 100);
        EXPECT_LT(worstKt, 5);
        EXPECT_LT(std::fabs(z->get_Phi()), 0.1) << "no spiral";
        EXPECT_NEAR(std::remainder(z->get_Psi() - M_PI / 2, 2 * M_PI), 0, 0.1) << "on its heading";
        EXPECT_FALSE(avGetBool("/sim/crashed"));
    }
}

TEST_F(ZelsimAdapterTest, AirStartsClimbDescendGlideOrStartUntrimmed)
{
    // An aircraft without a throttle that acts starts in its steady glide.
    const KSPath dir = data / "Aircraft" / "glider";
    keelson::Dir(dir).create(0755);
    {
        std::ifstream in(std::string(KS_TEST_DIR) + "/glider-zelsim.xml");
        std::ofstream out((dir / "glider-zelsim.xml").utf8Str());
        out << in.rdbuf();
    }
    const double levelThrottle = 0.70; // the petrel's at 100 kt
    struct Case {
        const char* aero;
        double knots;
        double glideslopeDeg, climbFpm; // 0: not asked
        const char* failure;            // empty: trimmed
    };
    for (const Case& c : {Case{"glider-zelsim", 50, 0, 0, ""}, Case{"petrel-zelsim", 100, -3, 0, ""},
                          Case{"petrel-zelsim", 100, 0, 500, ""},
                          Case{"petrel-zelsim", 200, 0, 0, "full throttle cannot hold"}}) {
        SCOPED_TRACE(std::string(c.aero) + " at " + std::to_string(c.knots) + " kt");
        const bool glider = std::string(c.aero) == "glider-zelsim";
        avSetString("/sim/aircraft-dir", glider ? dir.utf8Str() : kPetrelDir);
        avSetString("/sim/aero", c.aero);
        KSPropertyNode* presets = avGetNode("/sim/presets", true);
        presets->removeChild("glideslope-deg");
        presets->removeChild("vertical-speed-fps");
        if (c.glideslopeDeg != 0)
            avSetDouble("/sim/presets/glideslope-deg", c.glideslopeDeg);
        if (c.climbFpm != 0)
            avSetDouble("/sim/presets/vertical-speed-fps", c.climbFpm / 60);
        auto z = airStart(c.knots, 0.3f, 0.1f);
        ASSERT_FALSE(z->refused()) << z->refusal();
        if (*c.failure) {
            EXPECT_FALSE(avGetBool("/fdm/trim/trimmed"));
            EXPECT_NE(z->trimFailure().find(c.failure), std::string::npos) << z->trimFailure();
            // The start is as the presets ask, with the pilot's controls.
            EXPECT_FLOAT_EQ(avGetFloat("/controls/engines/engine[0]/throttle"), 0.3f);
            EXPECT_FLOAT_EQ(avGetFloat("/controls/flight/elevator-trim"), 0.1f);
            EXPECT_NEAR(z->get_V_calibrated_kts(), c.knots, 0.5);
            z->update(1.0 / 120);
            EXPECT_NEAR(z->get_V_calibrated_kts(), c.knots, 1);
            continue;
        }
        ASSERT_TRUE(avGetBool("/fdm/trim/trimmed")) << z->trimFailure();
        EXPECT_NEAR(z->get_V_calibrated_kts(), c.knots, 0.5);
        const double climbFps = z->get_Climb_Rate();
        const double throttle = avGetFloat("/controls/engines/engine[0]/throttle");
        if (glider) {
            // A glide of about 1:30 at its best-glide speed.
            const double glideRatio = z->get_V_calibrated_kts() * 1.6878 / -climbFps;
            EXPECT_GT(glideRatio, 20);
            EXPECT_LT(glideRatio, 45);
            EXPECT_FLOAT_EQ(throttle, 0.3f) << "no throttle acts";
        } else if (c.glideslopeDeg != 0) {
            const KSVec3<double>& uvw = z->get_Velocities_Body(); // still air
            const double trueFps = std::sqrt(uvw[0] * uvw[0] + uvw[1] * uvw[1] + uvw[2] * uvw[2]);
            EXPECT_NEAR(climbFps, trueFps * std::sin(c.glideslopeDeg * M_PI / 180), 0.1);
            EXPECT_LT(throttle, levelThrottle - 0.1);
        } else {
            EXPECT_NEAR(climbFps, c.climbFpm / 60, 0.1);
            EXPECT_GT(throttle, levelThrottle + 0.05);
        }
        for (int i = 0; i < 120 * 10; ++i)
            z->update(1.0 / 120);
        EXPECT_NEAR(z->get_V_calibrated_kts(), c.knots, 2);
        EXPECT_NEAR(z->get_Climb_Rate(), climbFps, 0.5);
    }
}

// Ground that offers one arresting wire across the deck and one catapult along it, both fixed
// in the earth frame; the deck is the plane through the origin along z.
class DeckGround : public zelsim::Ground
{
public:
    bool caughtWire(const double pos[4][3]) override
    {
        // The wire lies along y at x = 0; it is caught when the swept quadrilateral spans it.
        double lo = 1e9, hi = -1e9;
        for (int i = 0; i < 4; ++i) {
            lo = std::min(lo, pos[i][0]);
            hi = std::max(hi, pos[i][0]);
        }
        if (pos[0][2] > 0.5 || !(lo <= 0 && hi >= 0))
            return false;
        caught = true;
        return true;
    }
    bool getWire(double end[2][3], float vel[2][3]) override
    {
        const double e[2][3] = {{0, -15, 0}, {0, 15, 0}};
        for (int i = 0; i < 2; ++i)
            for (int k = 0; k < 3; ++k) {
                end[i][k] = e[i][k];
                vel[i][k] = 0;
            }
        return true;
    }
    void releaseWire() override { released = true; }
    float getCatapult(const double pos[3], double end[2][3], float vel[2][3]) override
    {
        // The stroke runs from x = 0 to x = 60 along the deck's surface.
        for (int i = 0; i < 2; ++i)
            for (int k = 0; k < 3; ++k)
                vel[i][k] = 0;
        end[0][0] = 0;
        end[1][0] = 60;
        end[0][1] = end[1][1] = 0;
        end[0][2] = end[1][2] = 0;
        const double x = std::clamp(pos[0], 0.0, 60.0);
        return float(std::sqrt((pos[0] - x) * (pos[0] - x) + pos[1] * pos[1] + pos[2] * pos[2]));
    }
    bool caught = false, released = false;
};

zelsim::State stateAt(double x, double z, float vx)
{
    zelsim::State s;
    s.pos[0] = x;
    s.pos[2] = z;
    s.v[0] = vx;
    return s;
}

TEST(ZelsimCarrier, LaunchBarRunsThroughItsStates)
{
    DeckGround ground;
    zelsim::RigidBody body;
    const float p[3] = {0, 0, 0};
    body.addMass(10000, p);
    body.recalc();
    zelsim::Launchbar bar;
    const float mount[3] = {2, 0, -1};
    bar.setLaunchbarMount(mount);
    bar.setHoldbackMount(mount);
    bar.setLength(1);
    bar.setHoldbackLength(2);
    bar.setDownAngle(45 * 0.017453292f);
    bar.setUpAngle(-45 * 0.017453292f);
    bar.setExtension(1);
    const double deck[4] = {0, 0, 1, 0};
    bar.setGlobalGround(deck);

    std::vector<std::string> seen{bar.getState()};
    auto step = [&](const zelsim::State& s) {
        bar.calcForce(&ground, &body, &s);
        if (seen.back() != bar.getState())
            seen.push_back(bar.getState());
    };
    // At rest over the start of the stroke, with the bar's tip on the deck: engaged.
    zelsim::State s = stateAt(0.5, 1.2, 0);
    step(s);
    step(s);
    float fb[3], ob[3], fh[3], oh[3];
    bar.getForce(fb, ob, fh, oh);
    EXPECT_GT(fb[0], 0) << "the bar pulls forward while held";
    bar.setLaunchCmd(true);
    step(s);
    step(s);
    bar.getForce(fb, ob, fh, oh);
    EXPECT_NEAR(fb[0] / 10000, 100 * 0.25, 5) << "the launch pulls with 100 × the acceleration";
    // Past the end of the stroke the launch is complete; once the bar hangs down again it
    // is free for the next shot.
    step(stateAt(62.5, 1.2, 60));
    step(stateAt(62.5, 3.0, 60)); // lifted off the deck the bar hangs free
    EXPECT_TRUE(bar.getStrop());
    EXPECT_EQ(seen, (std::vector<std::string>{"Disengaged", "Engaged", "Launching", "Completed", "Disengaged"}));
}

TEST(ZelsimCarrier, HookCatchesTheWireAndLetsGoWhenThePayOutStops)
{
    DeckGround ground;
    zelsim::RigidBody body;
    const float p[3] = {0, 0, 0};
    body.addMass(10000, p);
    body.recalc();
    zelsim::Hook hook;
    const float pivot[3] = {-3, 0, 0};
    hook.setPosition(pivot);
    hook.setLength(1.5f);
    hook.setDownAngle(70 * 0.017453292f);
    hook.setUpAngle(0);
    const double deck[4] = {0, 0, 1, 0};
    hook.setGlobalGround(deck);
    const float rot[3] = {0, 0, 0};

    // Retracted: never a force, never a catch.
    hook.setExtension(0);
    for (double x : {5.0, 3.0, 1.0}) {
        zelsim::State s = stateAt(x, 1.5, -60);
        const float lv[3] = {-60, 0, 0};
        hook.calcForce(&ground, &body, &s, rot, lv);
    }
    EXPECT_FALSE(hook.isCaught());

    hook.setExtension(1);
    float f[3], o[3];
    for (double x : {5.0, 4.0, 3.5}) {
        zelsim::State s = stateAt(x, 1.5, 60);
        const float lv[3] = {60, 0, 0};
        hook.calcForce(&ground, &body, &s, rot, lv);
    }
    ASSERT_TRUE(hook.isCaught());
    hook.getForce(f, o);
    EXPECT_LT(f[0], 0) << "the wire pulls back";
    EXPECT_EQ(f[1], 0) << "no sideways force";
    // Moving backwards relative to the wire: it lets go in the same step.
    zelsim::State back = stateAt(3.6, 1.5, -1);
    const float lv[3] = {-1, 0, 0};
    hook.calcForce(&ground, &body, &back, rot, lv);
    EXPECT_FALSE(hook.isCaught());
    EXPECT_TRUE(ground.released);
    hook.getForce(f, o);
    EXPECT_EQ(f[0], 0);
}

} // namespace
