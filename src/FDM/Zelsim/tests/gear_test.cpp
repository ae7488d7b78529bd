#include "src/FDM/Zelsim/gear.hpp"
#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/rigid_body.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace zelsim;

namespace {

// A body at the earth-centred origin with identity orientation over the plane z = height:
// body and earth-centred axes coincide, so the gear's numbers read directly.
struct Bench
{
    RigidBody body;
    State state;
    Ground ground;

    Bench()
    {
        const float p[2][3] = {{1, 0, 0}, {-1, 0, 0}};
        body.addMass(500, p[0], true);
        body.addMass(500, p[1], true);
        body.recalc();
    }
    void place(Gear& gear, float groundZ, const GroundMaterial* material = nullptr, const float slope[3] = nullptr)
    {
        double plane[4] = {0, 0, 1, groundZ};
        if (slope) {
            plane[0] = slope[0];
            plane[1] = slope[1];
            plane[2] = slope[2];
        }
        const float vel[3] = {0, 0, 0};
        gear.setGlobalGround(plane, vel, 0, 0, material, 0);
    }
    void force(Gear& gear, const float v[3], float out[3])
    {
        const float rot[3] = {0, 0, 0};
        gear.calcForce(&ground, &body, &state, v, rot);
        float contact[3];
        gear.getForce(out, contact);
    }
};

Gear makeGear(float spring = 10000)
{
    Gear g;
    const float cmpr[3] = {0, 0, 1};
    g.setCompression(cmpr);
    g.setSpring(spring);
    return g;
}

TEST(ZelsimGear, CompressionAndSpringInput)
{
    const float still[3] = {0, 0, 0};
    struct Case
    {
        const char* what;
        float groundZ, initialLoad, extension;
        float fraction, wow;
    } cases[] = {
        {"0.1 m below the ground", 0.1f, 0, 1, 0.1f, 0.1f * 10000},
        {"with an initial load the small-compression curve", 0.1f, 0.5f, 1, 0.1f, 0.2f * 10000},
        {"past full travel", 1.5f, 0, 1, 1, 10000},
        {"in the air", -0.05f, 0, 1, 0, 0},
        {"not quite extended", 0.1f, 0, 0.99f, 0, 0},
    };
    for (const Case& c : cases) {
        Bench b;
        Gear g = makeGear();
        g.setInitialLoad(c.initialLoad);
        g.setExtension(c.extension);
        b.place(g, c.groundZ);
        float f[3];
        b.force(g, still, f);
        EXPECT_NEAR(g.getCompressFraction(), c.fraction, 1e-6f) << c.what;
        EXPECT_NEAR(g.getWoW(), c.wow, 0.05f) << c.what;
        EXPECT_NEAR(f[2], c.wow, 0.05f) << c.what; // straight up
    }
}

TEST(ZelsimGear, SurfacesAndSlopes)
{
    const float still[3] = {0, 0, 0};
    GroundMaterial water;
    water.solid = false;

    // A wheel only gear over water: nothing, wheel state cleared.
    Bench b;
    Gear wheel = makeGear();
    b.place(wheel, 0.1f, &water);
    float f[3];
    b.force(wheel, still, f);
    EXPECT_EQ(Math::mag3(f), 0);
    EXPECT_EQ(wheel.getRollSpeed(), 0);
    EXPECT_EQ(wheel.getCasterAngle(), 0);

    // On a 10 degree slope the spring pushes along the ground's normal.
    const float t = 10 * float(M_PI / 180);
    const float n[3] = {std::sin(t), 0, std::cos(t)};
    Gear g = makeGear();
    g.setCastering(true); // no friction, so the force is the normal force alone
    b.place(g, 0.1f, nullptr, n);
    b.force(g, still, f);
    float dir[3];
    Math::unit3(f, dir);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(dir[i], n[i], 1e-5f) << i;
    EXPECT_NEAR(g.getCompressFraction(), 0.1f / std::cos(t), 1e-5f);
}

TEST(ZelsimGear, FrictionAgainstTheMotion)
{
    GroundMaterial water;
    water.solid = false;
    struct Case
    {
        const char* what;
        bool onWater, stiction;
        float vx;
        float fx; // expected force along the roll axis, N
    } cases[] = {
        // rolling at 0.05 m/s: 0.02 × 0.05 × 10 × 1000 × 0.8
        {"rolling slowly on solid ground", false, false, 0.05f, -8},
        {"a float moving backwards is pushed forward", true, false, -0.5f, 1000 * 0.7f * 0.25f * 0.01f},
        {"the same with stiction on", true, true, -0.5f, 1000 * 0.7f * 0.25f * 0.01f},
    };
    for (const Case& c : cases) {
        Bench b;
        Gear g = makeGear(10000); // 0.1 m deep gives Fn = 1000 N
        g.setOnWater(c.onWater);
        g.setOnSolid(!c.onWater);
        g.setStiction(c.stiction);
        b.place(g, 0.1f, c.onWater ? &water : nullptr);
        const float v[3] = {c.vx, 0, 0};
        float f[3];
        b.force(g, v, f);
        EXPECT_NEAR(f[0], c.fx, 1e-3f) << c.what;
        EXPECT_NEAR(f[2], 1000, 1e-2f) << c.what;
    }

    // Friction reduced by extension: none at the start of travel, in full once compressed.
    Bench b;
    Gear g = makeGear(10000);
    g.setReduceFrictionByExtension(1);
    b.place(g, 1e-4f);
    const float v[3] = {0.05f, 0, 0};
    float f[3];
    b.force(g, v, f);
    EXPECT_NEAR(f[0] / f[2], -0.02f * 0.5f * 0.8f * 1e-4f, 1e-6f);
    b.place(g, 1.2f);
    b.force(g, v, f);
    EXPECT_NEAR(f[0] / f[2], -0.02f * 0.5f * 0.8f, 1e-5f);
}

TEST(ZelsimGear, CasteringAndSpinDown)
{
    Bench b;
    Gear g = makeGear();
    g.setCastering(true);
    b.place(g, 0.1f);
    const float sideways[3] = {0, 1, 0};
    float f[3];
    b.force(g, sideways, f);
    EXPECT_NEAR(g.getCasterAngle(), float(M_PI / 2), 1e-5f);
    EXPECT_EQ(f[0], 0);
    EXPECT_EQ(f[1], 0);
    const float creep[3] = {0.04f, 0, 0}; // too slow to turn the wheel
    b.force(g, creep, f);
    EXPECT_NEAR(g.getCasterAngle(), float(M_PI / 2), 1e-5f);

    struct Case
    {
        float brake;
        float stopTime;
    } cases[] = {{1, 20.0f / 1313}, {0, 20.0f / 13}};
    for (const Case& c : cases) {
        Gear w = makeGear();
        b.place(w, 0.1f);
        const float fast[3] = {20, 0, 0};
        b.force(w, fast, f);
        ASSERT_NEAR(w.getRollSpeed(), 20, 1e-4f);
        w.setBrake(c.brake);
        w.integrate(c.stopTime * 0.99f);
        EXPECT_GT(w.getRollSpeed(), 0) << c.brake;
        w.integrate(c.stopTime * 0.02f);
        EXPECT_EQ(w.getRollSpeed(), 0) << c.brake;
    }
}

TEST(ZelsimGear, BumpsOnlyOnBumpyGround)
{
    GroundMaterial ground;
    struct Case
    {
        double bumpiness;
        bool flat;
    } cases[] = {{0.0005, true}, {0.5, false}};
    for (const Case& c : cases) {
        ground.bumpiness = c.bumpiness;
        Gear g = makeGear();
        const double plane[4] = {0, 0, 1, 0};
        const float vel[3] = {0, 0, 0};
        g.setGlobalGround(plane, vel, 3.3, 7.1, &ground, 0);
        EXPECT_EQ(g.getBumpAltitude() == 0, c.flat) << c.bumpiness;
    }
    // 0.5 m up is in the air whatever the bumps.
    Bench b;
    ground.bumpiness = 1;
    Gear g = makeGear();
    b.place(g, -0.5f, &ground);
    const float still[3] = {0, 0, 0};
    float f[3];
    b.force(g, still, f);
    EXPECT_EQ(g.getWoW(), 0);
}

TEST(ZelsimGear, StictionHoldsAStandingWheel)
{
    // A braked wheel pushed sideways by a little creep is held near its anchor; sliding fast
    // it gets the dynamic friction.
    Bench b;
    Gear g = makeGear(10000);
    g.setStiction(true);
    g.setBrake(1);
    b.place(g, 0.1f);
    const float still[3] = {0, 0, 0};
    float f[3];
    b.state.pos[1] = 0.5;
    b.force(g, still, f);         // far from the initial anchor: slides
    g.updateStuckPoint(&b.state); // and the anchor comes to the contact point
    b.force(g, still, f);
    EXPECT_NEAR(f[0], 0, 1e-3f);
    EXPECT_NEAR(f[1], 0, 1e-3f);

    // Moved 2 cm to the left of the anchor and still moving: past the stiction limit it
    // slides with the dynamic friction, against the motion.
    b.state.pos[1] = 0.52;
    const float slide[3] = {0, 2, 0};
    b.force(g, slide, f);
    EXPECT_NEAR(f[1], -1000 * 0.7f, 1e-2f);
    EXPECT_NEAR(f[0], 0, 1e-3f);
}

} // namespace
