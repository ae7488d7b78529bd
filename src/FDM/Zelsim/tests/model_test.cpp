/*
 * Runs the rigid body, the model and the base ground on small cases whose results can be worked
 * out by hand. The model tests follow one pattern: masses go into the body, the step length and a
 * state are set, then the model is iterated, with updateGround called first wherever a ground
 * plane takes part. Results are read from the model's state and getters or from the global
 * property tree, which these tests share because they set no root of their own. Heights, planes
 * and speeds are earth-centred, so a local up vector is taken from Glue::geodUp.
 */
#include "src/FDM/Zelsim/gear.hpp"
#include "src/FDM/Zelsim/glue.hpp"
#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/model.hpp"
#include "src/FDM/Zelsim/property_root.hpp"
#include "src/FDM/Zelsim/surface.hpp"
#include "src/FDM/Zelsim/tests/zelsim_test_support.hpp"

#include "keelson/math/geodesy.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace zelsim;
using zelsim::testing::stateAt;

namespace {

// Four quarter masses in a cross, 0.2 m above the origin. Spreading them along x and y gives
// inertia about all three axes; for 1000 kg it is 1125, 2000 and 3125. A single point would leave
// a tensor that cannot be inverted.
void addBox(RigidBody* body, float mass)
{
    const float p[4][3] = {{2, 0, 0.2f}, {-2, 0, 0.2f}, {0, 1.5f, 0.2f}, {0, -1.5f, 0.2f}};
    for (const auto& q : p)
        body->addMass(mass / 4, q, true);
}

TEST(ZelsimRigidBody, InertiaOfPointMassesIsTheHandComputedTensor)
{
    RigidBody body;
    const float p[4][3] = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {1, 1, 1}};
    const float m[4] = {1, 2, 3, 4};
    for (int i = 0; i < 4; ++i)
        body.addMass(m[i], p[i], true);
    body.recalc();

    // Centre (0.5, 0.8, 1.3); Ixx = Σ m (dy² + dz²) and so on, products with a minus sign.
    const float expected[9] = {19.7f, 0, 2.5f, 0, 16.6f, 6.4f, 2.5f, 6.4f, 8.1f};
    float tensor[9];
    // Ixx as an example: the squares about the origin sum to 12 for y and 31 for z, and moving to
    // the centre takes off 10 × (0.64 + 1.69), leaving 19.7. For xz it is -(4 - 10 × 0.5 × 1.3) =
    // 2.5.
    body.getInertiaMatrix(tensor);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(tensor[i], expected[i], 1e-4f) << i;
    EXPECT_FLOAT_EQ(body.getTotalMass(), 10);
    EXPECT_NEAR(body.cg()[0], 0.5f, 1e-6f);
    EXPECT_NEAR(body.cg()[1], 0.8f, 1e-6f);
    EXPECT_NEAR(body.cg()[2], 1.3f, 1e-6f);

    // A unit torque about x gives the inverse tensor's first column.
    const float torque[3] = {1, 0, 0};
    body.reset();
    body.addTorque(torque);
    float alpha[3], back[3];
    body.getAngularAccel(alpha);
    // Multiplying the tensor by the resulting acceleration must give the torque back. This checks
    // the inverse without writing out its elements.
    Math::vmul33(tensor, alpha, back);
    EXPECT_NEAR(back[0], 1, 1e-5f);
    EXPECT_NEAR(back[1], 0, 1e-5f);
    EXPECT_NEAR(back[2], 0, 1e-5f);

    // A movable point joins about the full centre; the static part stays about its own.
    const float fuel[3] = {0, 0, 0};
    body.addMass(10, fuel, false);
    body.recalc();
    body.getInertiaMatrix(tensor);
    // full centre (0.25, 0.4, 0.65); the fuel point at d = (−0.25, −0.4, −0.65)
    EXPECT_NEAR(tensor[0], 19.7f + 10 * (0.16f + 0.4225f), 1e-4f);
    // Both offsets are negative, so their product is positive and the minus sign of the products
    // of inertia makes this -10 × 0.25 × 0.4 = -1.
    EXPECT_NEAR(tensor[1], 0 - 10 * 0.25f * 0.4f, 1e-4f);
    EXPECT_NEAR(tensor[8], 8.1f + 10 * (0.0625f + 0.16f), 1e-4f);
}

TEST(ZelsimRigidBody, StaticAggregateIsRecomputedOnlyWhenAStaticMassChanges)
{
    RigidBody body;
    const float a[3] = {1, 0, 0}, b[3] = {-1, 0, 0};
    // The returned index is the handle for setMass and also the number of the mass node in the
    // property tree, as the last check of this test uses.
    const int structure = body.addMass(100, a, true);
    const int fuel = body.addMass(50, b, false);
    body.recalc();
    KSPropertyNode* agg = propertyRoot()->getNode("fdm/zelsim/model/masses/aggregated-mass");
    ASSERT_NE(agg, nullptr);
    EXPECT_FLOAT_EQ(agg->getFloatValue(), 100);

    agg->setFloatValue(-1); // a marker: only a recomputation overwrites it
    // A fuel change must reach the total, 100 + 20, without touching the static aggregate. The
    // marker of -1 surviving proves that the aggregate was not written again.
    body.setMass(fuel, 20);
    body.recalc();
    EXPECT_FLOAT_EQ(agg->getFloatValue(), -1);
    EXPECT_FLOAT_EQ(body.getTotalMass(), 120);

    body.setMass(structure, 80);
    body.recalc();
    EXPECT_FLOAT_EQ(agg->getFloatValue(), 80);
    EXPECT_FLOAT_EQ(body.getTotalMass(), 100);
    EXPECT_EQ(propertyRoot()->getNode("fdm/zelsim/model/masses/mass[1]/isStatic")->getBoolValue(), false);
}

TEST(ZelsimModel, FreeFallGainsGravityAlongTheGeodeticDown)
{
    Model model;
    addBox(model.getBody(), 1000);
    model.setInterval(1.0f / 120);
    model.setState(stateAt(45, 10, 1000));
    // 120 steps of 1/120 s make one second of fall, so the speed gained equals the acceleration,
    // 9.8.
    for (int i = 0; i < 120; ++i)
        model.iterate();

    const State* s = model.getState();
    float up[3];
    Glue::geodUp(s->pos, up);
    const float down = -Math::dot3(s->v, up);
    // Sideways motion would make the speed larger than its downward part, which the next check
    // rules out.
    EXPECT_NEAR(down, 9.8f, 9.8f * 0.001f);
    EXPECT_NEAR(Math::mag3(s->v), down, 1e-3f); // nothing but down
    EXPECT_FALSE(model.isCrashed());
    EXPECT_FLOAT_EQ(model.getAgl(), 1e8f); // no gear counted
}

TEST(ZelsimModel, SpinningBodyKeepsAnOrthonormalOrientation)
{
    Model model;
    addBox(model.getBody(), 1000);
    model.setInterval(1.0f / 120);
    State s = stateAt(0, 0, 5000);
    // Spin about all three axes of a body with three different moments of inertia, so the axis of
    // rotation wanders and the whole matrix keeps changing.
    s.rot[0] = 0.3f;
    s.rot[1] = 1.1f;
    s.rot[2] = -0.7f;
    model.setState(s);
    double worst = 0;
    // Nearly 14 minutes of simulated time, sampled every 1000 steps, long enough for rounding
    // errors to show if they added up.
    for (int i = 0; i < 100000; ++i) {
        model.iterate();
        if (i % 1000 != 999)
            continue;
        const float* o = model.getState()->orient;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                // Dot product of two rows, which should be 1 for a row with itself and 0
                // otherwise. It is done in double so that the check adds no float rounding of its
                // own.
                const double d = double(o[3 * r]) * o[3 * c] + double(o[3 * r + 1]) * o[3 * c + 1] +
                                 double(o[3 * r + 2]) * o[3 * c + 2] - (r == c ? 1.0 : 0.0);
                worst = std::max(worst, std::fabs(d));
            }
    }
    // Single-precision rows: a few units of the last place, and no growth over the run.
    EXPECT_LT(worst, 1e-6);
}

TEST(ZelsimModel, CrashAndLowestContactHeight)
{
    struct Case
    {
        const char* what;
        float depth; // of the contact point below the ground plane
        bool solid;
        bool contactPoint;
        bool crash;
        float agl;
    } cases[] = {
        {"1.2 m below crashes", 1.2f, true, false, true, -1.2f},
        {"0.9 m below does not", 0.9f, true, false, false, -0.9f},
        {"a gear on water does not count", 1.2f, false, false, false, 1e8f},
        {"a contact point on water counts", 1.2f, false, true, true, -1.2f},
    };
    for (const Case& c : cases) {
        Model model;
        addBox(model.getBody(), 1000);
        model.setInterval(1.0f / 120);
        const State s = stateAt(0, 0, 0);
        // The plane n·x = d through the point c.depth above the origin.
        float up[3];
        Glue::geodUp(s.pos, up);
        const double n[3] = {up[0], up[1], up[2]};
        // Raising the plane's distance by the depth puts the model's origin that far under the
        // ground. The gear keeps its default position, so a depth of 1.2 should read as a height
        // of -1.2.
        const double d = n[0] * s.pos[0] + n[1] * s.pos[1] + n[2] * s.pos[2] + c.depth;
        auto scene = std::make_unique<PlaneGround>(n, d);
        scene->hasMaterial = true;
        scene->material.solid = c.solid;
        model.setGroundCallback(std::move(scene));

        Gear gear; // no travel: it marks a point and pushes nothing
        gear.setContactPoint(c.contactPoint);
        model.addGear(&gear);
        model.setState(s);
        model.updateGround(model.getState());
        model.iterate();
        EXPECT_EQ(model.isCrashed(), c.crash) << c.what;
        // A gear that is not counted leaves the height at 1e8, the same value a model without
        // gears reports.
        EXPECT_NEAR(model.getAgl(), c.agl, 0.01f) << c.what;
    }
}

TEST(ZelsimModel, ThreeGearsSettleUntilTheirLoadsCarryTheWeight)
{
    // Tricycle gear on flat ground (a sloped scene as the second case); a body of 1000 kg.
    struct Case
    {
        const char* what;
        float slopeDeg;
    } cases[] = {{"flat", 0}, {"sloped 2 degrees", 2}};
    for (const Case& c : cases) {
        Model model;
        addBox(model.getBody(), 1000);
        model.setInterval(1.0f / 120);
        State s = stateAt(0, 0, 0);
        // Tilt the ground about the north axis.
        float up[3];
        Glue::geodUp(s.pos, up);
        const float* east = s.orient + 3; // left axis; its negation points east
        const float t = c.slopeDeg * float(M_PI / 180);
        const double n[3] = {up[0] * std::cos(t) - east[0] * std::sin(t), up[1] * std::cos(t) - east[1] * std::sin(t),
                             up[2] * std::cos(t) - east[2] * std::sin(t)};
        // The plane passes 1 m under the origin and the wheels reach down 0.9 m, so on flat ground
        // the body starts with a drop of 0.1 m.
        const double d = n[0] * s.pos[0] + n[1] * s.pos[1] + n[2] * s.pos[2] - 1.0;
        model.setGroundCallback(std::make_unique<PlaneGround>(n, d));

        Gear gears[3];
        const float pos[3][3] = {{2, 0, -0.9f}, {-0.8f, 1.2f, -0.9f}, {-0.8f, -1.2f, -0.9f}};
        const float cmpr[3] = {0, 0, 0.5f};
        for (int i = 0; i < 3; ++i) {
            gears[i].setPosition(pos[i]);
            gears[i].setCompression(cmpr);
            gears[i].setSpring(40000);
            gears[i].setDamping(6000);
            // Full brakes, because on the slope the wheels must also hold the part of the weight
            // that acts downhill.
            gears[i].setBrake(1);
            model.addGear(&gears[i]);
        }
        model.setState(s);
        // Five seconds, for the bounce of the drop to die out before loads and speed are read.
        for (int i = 0; i < 600; ++i) {
            model.updateGround(model.getState());
            model.iterate();
        }
        const float weight = model.getBody()->getTotalMass() * 9.8f;
        const float load = gears[0].getWoW() + gears[1].getWoW() + gears[2].getWoW();
        // The loads act along the ground's normal, so they carry the weight times the cosine of
        // the slope.
        EXPECT_NEAR(load, weight * std::cos(t), weight * 0.01f) << c.what;
        EXPECT_LT(Math::mag3(model.getState()->v), 0.05f) << c.what;
        EXPECT_FALSE(model.isCrashed()) << c.what;
    }
}

TEST(ZelsimModel, GroundEffectAddsToTheDownwardAerodynamicForce)
{
    // Span 10 m and factor 0.15: a wing 2 m up gets 0.15 × 0.8 = 12 % more of the aerodynamic
    // force's component along the downward normal; from 10 m up, nothing.
    struct Case
    {
        float height;
        float share;
    } cases[] = {{2, 0.12f}, {10.05f, 0}, {12, 0}}; // heights at the start of a step sinking 0.025 m
    for (const Case& c : cases) {
        Version version;
        const float origin[3] = {0, 0, 0};
        Surface wing(&version, origin, 1);
        Model model;
        addBox(model.getBody(), 1000);
        model.getSurfaces().push_back(&wing);
        model.setGroundEffect(origin, 10, 0.15f);
        model.setInterval(1.0f / 120);
        State s = stateAt(0, 0, 0);
        // Sinking at 3 m/s moves the wing 0.025 m in one step. The middle case thus ends at 10.025
        // m, just outside the 10 m span, and the published distance is compared with the height
        // less that amount.
        const float bodyV[3] = {50, 0, -3}; // sinking: the air comes from below
        Math::tmul33(s.orient, bodyV, s.v);
        model.setState(s);
        double below[3];
        float up[3];
        Glue::geodUp(s.pos, up);
        for (int i = 0; i < 3; ++i)
            below[i] = s.pos[i] - up[i] * c.height;
        model.setGroundCallback(std::make_unique<PlaneGround>(PlaneGround::through(below)));
        model.updateGround(model.getState());
        model.iterate();

        KSPropertyNode* root = propertyRoot();
        const float lift = root->getFloatValue("fdm/zelsim/forces/f-z-lift");
        // Guards the comparison below: with no lift, a share of it would be zero and the check
        // would pass without testing anything.
        EXPECT_GT(lift, 50) << c.height;
        EXPECT_NEAR(root->getFloatValue("fdm/zelsim/debug/ground-effect/ge-f-z"), c.share * lift, 0.002f * lift)
            << c.height;
        EXPECT_NEAR(root->getFloatValue("fdm/zelsim/debug/ground-effect/wing-gnd-dist"), c.height - 0.025f, 0.001f);
    }
}

TEST(ZelsimGround, BaseGroundIsAFlatWorldWithoutCarrierGear)
{
    Ground ground;
    const KSVec3<double> cart = KSGeodesy::geodToCart(KSGeod::fromDegM(7, 47, 400));
    const double pos[3] = {cart.x(), cart.y(), cart.z()};
    double plane[4];
    // Velocity and body start with values other than the expected zeros, so the checks prove that
    // the call wrote them.
    float vel[3] = {1, 1, 1};
    unsigned int body = 99;
    // The call answers false yet still fills in a usable plane: level, at rest and passing through
    // the queried point.
    EXPECT_FALSE(ground.getGroundPlane(pos, plane, vel, body));
    float up[3];
    Glue::geodUp(pos, up);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(plane[i], up[i], 1e-7);
        EXPECT_EQ(vel[i], 0);
    }
    EXPECT_NEAR(plane[0] * pos[0] + plane[1] * pos[1] + plane[2] * pos[2], plane[3], 1e-6);
    EXPECT_EQ(body, 0u);

    double ends[2][3];
    float endVel[2][3];
    // A distance this large puts the catapult out of reach, so a caller comparing distances finds
    // none.
    EXPECT_FLOAT_EQ(ground.getCatapult(pos, ends, endVel), 1e10f);
    const double quad[4][3] = {};
    EXPECT_FALSE(ground.caughtWire(quad));
    EXPECT_FALSE(ground.getWire(ends, endVel));
}

} // namespace
