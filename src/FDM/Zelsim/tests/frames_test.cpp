// Frames and signs: the orientation matrix's rows are the body axes forward, left and up in
// the earth-centred frame. Every case is an attitude whose axes are known by hand.

#include "src/FDM/Zelsim/glue.hpp"
#include "src/FDM/Zelsim/integrator.hpp"
#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/rigid_body.hpp"
#include "src/FDM/Zelsim/state.hpp"

#include "keelson/math/geodesy.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace zelsim;

namespace {

constexpr float kDeg = float(M_PI / 180.0);

void expectVec(const float* actual, const float* expected, float tol, const char* what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], tol) << what << " component " << i;
}

TEST(ZelsimFrames, KnownAttitudesGiveTheirBodyAxes)
{
    const float c30 = std::cos(30 * kDeg), s30 = std::sin(30 * kDeg);
    const float c10 = std::cos(10 * kDeg), s10 = std::sin(10 * kDeg);
    struct Case
    {
        const char* what;
        float lat, lon, roll, pitch, heading; // degrees
        float forward[3], left[3], up[3];     // north, east, down
    } cases[] = {
        {"level, north", 0, 0, 0, 0, 0, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}},
        {"level, east: left is north", 0, 0, 0, 0, 90, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
        {"level, south", 30, 60, 0, 0, 180, {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        {"level, west", -45, -120, 0, 0, 270, {0, -1, 0}, {-1, 0, 0}, {0, 0, -1}},
        {"nose 30 up, north: the up axis leans back", 10, 20, 0, 30, 0, {c30, 0, -s30}, {0, -1, 0}, {-s30, 0, -c30}},
        {"right wing 30 down, north: the up axis leans east", 0, 0, 30, 0, 0, {1, 0, 0}, {0, -c30, -s30},
         {0, s30, -c30}},
        {"nose 10 down, east", 52, 5, 0, -10, 90, {0, c10, s10}, {1, 0, 0}, {0, s10, -c10}},
        {"inverted, north", 0, 0, 180, 0, 0, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        float ned[9], e2o[9], orient[9];
        Glue::calcNEDBase(c.lat * kDeg, c.lon * kDeg, ned);
        Glue::euler2orient(c.roll * kDeg, c.pitch * kDeg, c.heading * kDeg, e2o);
        Math::mmul33(e2o, ned, orient);

        float forward[3], left[3], up[3];
        Math::tmul33(ned, c.forward, forward);
        Math::tmul33(ned, c.left, left);
        Math::tmul33(ned, c.up, up);
        expectVec(orient, forward, 1e-5f, c.what);
        expectVec(orient + 3, left, 1e-5f, c.what);
        expectVec(orient + 6, up, 1e-5f, c.what);

        // The matrix turns earth-centred vectors into body axes.
        float body[3];
        Math::vmul33(orient, forward, body);
        const float x[3] = {1, 0, 0};
        expectVec(body, x, 1e-5f, c.what);

        // and the Euler angles come back (headings in [-180, 180)).
        float roll, pitch, heading;
        Glue::matToEuler(e2o, &roll, &pitch, &heading);
        EXPECT_NEAR(std::remainder(roll / kDeg - c.roll, 360.0f), 0, 1e-3) << c.what;
        EXPECT_NEAR(pitch / kDeg, c.pitch, 1e-3) << c.what;
        EXPECT_NEAR(std::remainder(heading / kDeg - c.heading, 360.0f), 0, 1e-3) << c.what;
    }
}

TEST(ZelsimFrames, NEDBaseAndGeodeticUp)
{
    // On the equator at longitude 0 north is earth-centred z, east y and down −x.
    float ned[9];
    Glue::calcNEDBase(0, 0, ned);
    const float expected[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(ned[i], expected[i], 1e-7f) << i;

    // The geodetic up is the ellipsoid normal, not the radial direction.
    struct Case
    {
        double lat, lon;
    } cases[] = {{0, 0}, {45, 30}, {-60, -100}, {89.9, 10}};
    for (const Case& c : cases) {
        const KSGeod geod = KSGeod::fromDegM(c.lon, c.lat, 1000);
        const KSVec3<double> cart = KSGeodesy::geodToCart(geod);
        const double pos[3] = {cart.x(), cart.y(), cart.z()};
        float up[3];
        Glue::geodUp(pos, up);
        const double la = c.lat * M_PI / 180, lo = c.lon * M_PI / 180;
        const float truth[3] = {float(std::cos(la) * std::cos(lo)), float(std::cos(la) * std::sin(lo)),
                                float(std::sin(la))};
        expectVec(up, truth, 2e-5f, "geodetic up");
    }
}

TEST(ZelsimFrames, AirflowAnglesAndEulerRatesHaveTheirSigns)
{
    State s;
    float ned[9], e2o[9];
    Glue::calcNEDBase(0, 0, ned);
    Glue::euler2orient(0, 0, 0, e2o);
    Math::mmul33(e2o, ned, s.orient);
    s.pos[0] = 6378137;

    // Level, flying north and sinking: the relative wind comes from below (positive alpha);
    // sliding to the left gives a positive beta in these left-handed body axes.
    const float wind[3] = {0, 0, 0};
    const float bodyV[3] = {100, 5, -10};
    Math::tmul33(s.orient, bodyV, s.v);
    float alpha, beta;
    Glue::calcAlphaBeta(s, wind, &alpha, &beta);
    EXPECT_NEAR(alpha, std::atan2(10.0f, 100.0f), 1e-5f);
    EXPECT_NEAR(beta, std::atan2(5.0f, 100.0f), 1e-5f);

    // Turning right (about the down axis) raises the heading; rolling about the nose to the
    // right is a positive roll rate; raising the nose (about the right wing) a positive pitch.
    struct Case
    {
        const char* what;
        float bodyRot[3]; // forward, left, up
        float roll, pitch, heading;
    } cases[] = {
        {"yaw right", {0, 0, -0.2f}, 0, 0, 0.2f},
        {"roll right", {0.3f, 0, 0}, 0.3f, 0, 0},
        {"nose up", {0, -0.1f, 0}, 0, 0.1f, 0},
    };
    for (const Case& c : cases) {
        Math::tmul33(s.orient, c.bodyRot, s.rot);
        float p, q, r;
        Glue::calcEulerRates(s, &p, &q, &r);
        EXPECT_NEAR(p, c.roll, 1e-5f) << c.what;
        EXPECT_NEAR(q, c.pitch, 1e-5f) << c.what;
        EXPECT_NEAR(r, c.heading, 1e-5f) << c.what;
    }
}

class NoForces : public BodyEnvironment
{
public:
    void calcForces(State*) override {}
    void newState(State*) override {}
};

TEST(ZelsimFrames, IntegratedRotationTurnsTheAxesRightHanded)
{
    // Spinning at 1 rad/s about earth-centred z for a quarter turn takes the nose from x to y;
    // the body turns about its centre of gravity, which stays where it was.
    RigidBody body;
    const float p0[3] = {2, 0, 0}, p1[3] = {0, 1, 0}, p2[3] = {0, -1, 0.5f}, p3[3] = {-1, 0, -0.5f};
    for (const float* p : {p0, p1, p2, p3})
        body.addMass(10, p, true);
    body.recalc();
    NoForces env;
    Integrator integ(&env, &body);
    const int steps = 900;
    integ.setInterval(float(M_PI / 2 / steps));
    State s;
    s.rot[2] = 1;
    integ.setState(s);
    float cg0[3];
    Math::tmul33(integ.getState()->orient, body.cg(), cg0);
    for (int i = 0; i < steps; ++i)
        integ.calcNewInterval();

    const State& e = *integ.getState();
    const float forward[3] = {0, 1, 0}, left[3] = {-1, 0, 0}, up[3] = {0, 0, 1};
    expectVec(e.orient, forward, 1e-4f, "forward");
    expectVec(e.orient + 3, left, 1e-4f, "left");
    expectVec(e.orient + 6, up, 1e-4f, "up");
    float cg1[3];
    Math::tmul33(e.orient, body.cg(), cg1);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(e.pos[i] + cg1[i], cg0[i], 1e-4) << "centre of gravity " << i;

    // A rotation below 1e-6 rad over the interval leaves the orientation alone.
    float r[9];
    const float tiny[3] = {1e-5f, 0, 0};
    Math::rotMatrix(tiny, 0.05f, r);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(r[i], (i % 4 == 0) ? 1.0f : 0.0f);
}

} // namespace
