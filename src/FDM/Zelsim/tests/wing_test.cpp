/*
 * Checks wing geometry, the cutting of sections into surfaces, and the forces of a single surface,
 * using GoogleTest. Sections are added and configured first, then compile() builds the surfaces,
 * which are counted and read back; geometry figures such as MAC and span are read without
 * compiling. The last two tests also go through the global property tree, so they read results
 * back from the paths they published to. Expected numbers are worked out from the section's
 * dimensions, with tolerances for float rounding.
 */
#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/model.hpp"
#include "src/FDM/Zelsim/property_root.hpp"
#include "src/FDM/Zelsim/surface.hpp"
#include "src/FDM/Zelsim/wing.hpp"

#include "keelson/debug/exception.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace zelsim;

namespace {

const float kOrigin[3] = {0, 0, 0};

TEST(ZelsimWing, TrapezoidGeometry)
{
    // MAC = (2/3) c_r (1 + λ + λ²) / (1 + λ) at y = (s/3)(1 + 2λ)/(1 + λ).
    struct Case
    {
        float chord, taper, length;
    } cases[] = {{2, 0.5f, 5}, {1.5f, 1, 4}, {3, 0.3f, 8}};
    for (const Case& c : cases) {
        Version v;
        Wing w(&v, true);
        w.addSection(kOrigin, c.chord, c.length, c.taper);
        const float l = c.taper;
        EXPECT_NEAR(w.getMACLength(), 2.0f / 3 * c.chord * (1 + l + l * l) / (1 + l), 1e-5f) << c.taper;
        EXPECT_NEAR(w.getMACy(), c.length / 3 * (1 + 2 * l) / (1 + l), 1e-5f) << c.taper;
        // Mean chord times length, doubled for the mirror: chord 2, taper 0.5 and length 5 give 2
        // × 5 × 1.5 = 15 m².
        EXPECT_NEAR(w.getArea(), 2 * c.length * c.chord * (1 + l) / 2, 1e-4f) << "both sides";
        EXPECT_NEAR(w.getSpan(), 2 * c.length, 1e-5f);
        EXPECT_NEAR(w.getTaper(), c.taper, 1e-6f);
    }
    Version v;
    Wing w(&v, true);
    w.addSection(kOrigin, 2, 5, 0.5f);
    // Fixed numbers guard against a slip in the formulas above: 2/3 × 2 × 1.75 / 1.5 = 1.5556 and
    // 5/3 × 2 / 1.5 = 2.2222.
    EXPECT_NEAR(w.getMACLength(), 1.5556f, 1e-4f);
    EXPECT_NEAR(w.getMACy(), 2.2222f, 1e-4f);

    // Swept back and with dihedral, the tip moves aft and up along the span axis.
    Wing swept(&v, false);
    swept.addSection(kOrigin, 2, 5, 1, 30 * float(M_PI / 180), 5 * float(M_PI / 180));
    float tip[3];
    swept.getTip(tip);
    EXPECT_LT(tip[0], 0);
    EXPECT_GT(tip[2], 0);
    // The root is at the origin, so this distance is the section length itself: length runs along
    // the swept and raised axis, not straight out sideways.
    EXPECT_NEAR(Math::mag3(tip), 5, 1e-5f);
}

TEST(ZelsimWing, ControlSurfacesCutTheSectionIntoChunks)
{
    Version v;
    Wing w(&v, true);
    w.addSection(kOrigin, 1, 10);
    Wing::Control flap;
    // Start and end are fractions of the section length, so on this 10 m section the flap covers 2
    // m to 6 m from the root.
    flap.start = 0.2f;
    flap.end = 0.6f;
    flap.lift = 1.5f;
    flap.drag = 1.2f;
    Wing::Control spoiler;
    spoiler.start = 0.4f;
    spoiler.end = 0.8f;
    spoiler.lift = 0;
    spoiler.drag = 2;
    w.setSectionControlSurface(0, Wing::FLAP0, flap);
    w.setSectionControlSurface(0, Wing::SPOILER, spoiler);
    w.compile();
    // The flap and the spoiler overlap between 0.4 and 0.6; their four ends plus the section's own
    // two give five chunks, in which a control covers either the whole chunk or none of it.
    const std::vector<float> expected = {0, 0.2f, 0.4f, 0.6f, 0.8f, 1};
    // A size mismatch has to stop the test here, because the loop below indexes by the expected
    // count.
    ASSERT_EQ(w.chunkBounds(0).size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ(w.chunkBounds(0)[i], expected[i]);
    // Each chunk of 2 m cut into squares of the 1 m chord (a float quotient a hair above 2
    // makes three), and mirrored.
    const int count = w.numSurfaces(0);
    // Five chunks of two squares on two sides make 20; if rounding yields three squares in each
    // chunk, it is 30.
    EXPECT_GE(count, 2 * 10);
    EXPECT_LE(count, 2 * 15);
    EXPECT_EQ(count % 2, 0);

    // Flaps at (0.5, −0.5): the two sides deflect oppositely; slats move together.
    w.setControlSurfacePos(Wing::FLAP0, 0.5f, -0.5f);
    int left = 0, right = 0;
    for (int i = 0; i < w.numSurfaces(0); ++i) {
        const float p = w.getSurface(0, i)->getFlapPos();
        float pos[3];
        w.getSurface(0, i)->getPosition(pos);
        // Picks out surfaces whose centre lies over the flap's 2 m to 6 m, on either side; y is
        // positive to the left.
        const bool onFlap = std::fabs(pos[1]) > 2 && std::fabs(pos[1]) < 6;
        if (!onFlap)
            EXPECT_EQ(p, 0);
        else if (pos[1] > 0)
            left += p == 0.5f;
        else
            right += p == -0.5f;
    }
    // The flap spans two chunks of at least two surfaces each, hence four or more per side.
    EXPECT_GE(left, 4);
    EXPECT_EQ(left, right);

    // Compiling again adds nothing.
    w.compile();
    EXPECT_EQ(w.numSurfaces(0), count);
}

TEST(ZelsimWing, SurfaceCountsAndStallSetUp)
{
    struct Case
    {
        const char* what;
        float length, twist;
        int count;
    } cases[] = {
        {"ceil(length / mean chord)", 4.5f, 0, 5},
        {"at least 8 when twisted", 4.5f, -0.05f, 8},
        {"short and untwisted", 0.3f, 0, 1},
    };
    for (const Case& c : cases) {
        Version v;
        Wing w(&v, false);
        // The wing is not mirrored, so the count is for one side: 4.5 m over a 1 m chord rounds up
        // to 5, and twist raises that to 8.
        w.addSection(kOrigin, 1, c.length, 1, 0, 0, c.twist);
        w.compile();
        EXPECT_EQ(w.numSurfaces(0), c.count) << c.what;
    }

    // An uncambered wing of an old description gets its negative stall at the stall width.
    struct Stall
    {
        const char* version;
        float stall1, width1;
    } stalls[] = {{"ZELSIM_VERSION_32", 0.05f, 0.01f}, {"2017.2", 0.3f - 0.05f * 0.25f, 0.05f}};
    // Index 1 is the negative stall. The newer version expects 0.3 − 0.05 × 0.25 = 0.2875 with the
    // width unchanged, while the older one expects the 0.05 width as its angle and a width of
    // 0.01.
    for (const Stall& s : stalls) {
        Version v;
        v.setVersion(s.version);
        Wing w(&v, false);
        w.addSection(kOrigin, 1, 1);
        w.setSectionStall(0, 0.3f, 0.05f, 1.5f);
        w.compile();
        EXPECT_NEAR(w.getSurface(0, 0)->getStall(1), s.stall1, 1e-6f) << s.version;
        EXPECT_NEAR(w.getSurface(0, 0)->getStallWidth(1), s.width1, 1e-6f) << s.version;
    }
}

TEST(ZelsimWing, DegenerateSectionsAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        float chord, length, taper;
    } cases[] = {
        {"chord 0", 0, 5, 1},
        {"length 0", 1, 0, 1},
        {"negative length", 1, -2, 1},
        {"taper −1 leaves no mean chord", 1, 5, -1},
        {"not a number", nan, 5, 1},
        {"a hair-thin section", 1e-6f, 100, 1},
    };
    for (const Case& c : cases) {
        Version v;
        Wing w(&v, true);
        // Caught by hand instead of with EXPECT_THROW because the message is checked too: it must
        // name the section by its index.
        try {
            w.addSection(kOrigin, c.chord, c.length, c.taper);
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const ks_exception& e) {
            EXPECT_NE(std::string(e.getMessage()).find("Wing section 0"), std::string::npos) << c.what;
        }
        // A refused section must leave nothing behind, or later section indices would shift.
        EXPECT_EQ(w.numSections(), 0) << c.what;
    }
    // A later section inherits its chord: a tip chord of 0 makes it refused as well.
    Version v;
    Wing w(&v, false);
    // This section is accepted although its tip chord is 0, since its mean chord is still 0.5 m.
    w.addSection(kOrigin, 1, 5, 0);
    EXPECT_THROW(w.addSection(kOrigin, 1, 5), ks_exception);
    EXPECT_EQ(w.numSections(), 1);
}

TEST(ZelsimWing, IncidenceLimitsAndPublishing)
{
    Version v;
    Wing w(&v, true);
    w.setPropertyNode(propertyRoot()->getNode("fdm/zelsim/model/wings/wing", true));
    w.addSection(kOrigin, 1.5f, 4.5f);
    w.compile();
    // An incidence outside the limits is reported by the return value, not by an exception.
    EXPECT_FALSE(w.setIncidence(0.4f));
    EXPECT_TRUE(w.setIncidence(0.05f));
    EXPECT_FLOAT_EQ(w.getIncidence(), 0.05f);

    Model model;
    const float weight = w.publishSurfaces(&model);
    // 4.5 m over a 1.5 m chord gives three squares, six with the mirror, and each brings one mass
    // to the body.
    EXPECT_EQ(int(model.getSurfaces().size()), 6);
    EXPECT_EQ(model.getBody()->numMasses(), 6);
    // A surface weighs its area to the power 1.5: 2.25 m² gives 3.375, and six of them 20.25.
    EXPECT_NEAR(weight, 6 * std::pow(1.5f * 1.5f, 1.5f), 1e-3f);
    EXPECT_NEAR(propertyRoot()->getFloatValue("fdm/zelsim/model/wings/wing/mac"), 1.5f, 1e-6f);
}

TEST(ZelsimSurface, ForceDirectionsAndOutputs)
{
    Version v;
    v.setVersion("2018.1");
    const float pos[3] = {1, 2, 3};
    Surface s(&v, pos, 1);
    s.setChord(1);
    s.setDragCoefficient(0.05f);
    s.setStall(0, 0.25f);
    s.setStallWidth(0, 0.05f);
    s.setStall(2, 0.2267f);
    float force[3], torque[3];

    const float calm[3] = {0, 0, 0};
    s.calcForce(calm, 1.225f, 0, force, torque);
    // Exact comparison: with no airflow the force must be a true zero, and a NaN from a division
    // by zero speed would fail here too.
    EXPECT_EQ(Math::mag3(force), 0);

    // Flying forward into still air with the air rising a little: lift up, drag back.
    const float wind[3] = {-50, 0, 2};
    s.calcForce(wind, 1.225f, 0.15f, force, torque);
    // The debug properties are refreshed by this call, so it has to follow calcForce before they
    // are read.
    s.publishDebug();
    EXPECT_GT(force[2], 0);
    EXPECT_LT(force[0], 0);
    EXPECT_NEAR(force[1], 0, 1e-4f);
    // The node is looked up without creating it, so a null shows that nothing was published.
    KSPropertyNode* dbg = propertyRoot()->getNode("fdm/zelsim/debug/surfaces/surface", s.getID(), false);
    ASSERT_NE(dbg, nullptr);
    // Transonic effects are still off at this point, so the correction stays at exactly 1 despite
    // Mach 0.15.
    EXPECT_FLOAT_EQ(dbg->getFloatValue("pg-correction"), 1);
    EXPECT_FLOAT_EQ(dbg->getFloatValue("wavedrag"), 0);
    EXPECT_NEAR(dbg->getFloatValue("f-z"), force[2], 1e-3f);

    // Level air from ahead: no lift; pitched up by a positive incidence, lift up.
    const float ahead[3] = {-50, 0, 0};
    s.calcForce(ahead, 1.225f, 0.15f, force, torque);
    EXPECT_NEAR(force[2], 0, 1e-3f);
    s.setIncidence(0.05f);
    s.calcForce(ahead, 1.225f, 0.15f, force, torque);
    // The dynamic pressure is 0.5 × 1.225 × 2500 = 1531 Pa, so the bound is about 61 N.
    EXPECT_GT(force[2], 0.5f * 1.225f * 2500 * 0.04f);
    s.setIncidence(0);

    // Transonic below the critical Mach: the correction, but no wave drag.
    s.setTransonic(1);
    s.setCriticalMach(0.7f);
    s.calcForce(wind, 1.225f, 0.6f, force, torque);
    s.publishDebug();
    // The Prandtl-Glauert factor 1/√(1 − M²) at Mach 0.6 is 1 / 0.8 = 1.25.
    EXPECT_NEAR(dbg->getFloatValue("pg-correction"), 1 / std::sqrt(1 - 0.36f), 1e-5f);
    EXPECT_FLOAT_EQ(dbg->getFloatValue("wavedrag"), 0);
    s.calcForce(wind, 1.225f, 0.75f, force, torque);
    s.publishDebug();
    EXPECT_GT(dbg->getFloatValue("wavedrag"), 0.00193f);
}

} // namespace
