// Stars, planets, sun and moon: brightness at dusk, positions and colours.

#include "keelson/math/star_catalog.hpp"
#include "keelson/scene/sky/moon.hpp"
#include "keelson/scene/sky/sphere.hpp"
#include "keelson/scene/sky/stars.hpp"
#include "keelson/scene/sky/sun.hpp"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>

#include <cmath>
#include <vector>

namespace {

constexpr double kDeg = 0.017453292519943295;

// Finds a star by magnitude and right ascension, so the test does not depend on the catalogue's
// order. Returns -1 when none matches.
int findStar(const std::vector<KSVec3<double>>& stars, double magnitude, double ra)
{
    for (size_t i = 0; i < stars.size(); ++i)
        if (std::fabs(stars[i][2] - magnitude) < 1e-9 && std::fabs(stars[i][0] - ra) < 1e-6)
            return int(i);
    return -1;
}

} // namespace

TEST(Stars, ShippedCatalogueAtDusk)
{
    StarCatalog catalogue(std::string(VANESIM_SOURCE_DATA_DIR) + "/Astro");
    const auto& stars = catalogue.getStars();
    // An empty or badly truncated catalogue ends the test here, before the lookups of single
    // stars.
    ASSERT_GT(stars.size(), 1000u);
    osg::ref_ptr<KSStars> sky = new KSStars;
    osg::ref_ptr<osg::Node> node = sky->build(int(stars.size()), stars.data(), 80000.0);
    // 96.2 degrees lies between the table's rows at 96 and 96.5, which selects phase 6 with factor
    // 0.8.
    sky->repaint(96.2 * kDeg, int(stars.size()), stars.data());
    EXPECT_EQ(sky->phase(), 6);
    EXPECT_DOUBLE_EQ(sky->cutoff(), 1.2);

    // Sirius, at -1.46, gets the full factor; Vega gets (1.17 / 2.66 * 0.85 + 0.15) * 0.8 = 0.419;
    // Polaris is fainter than the cutoff of 1.2 and gets nothing.
    struct Case {
        const char* name;
        double magnitude, ra;
        float alpha;
    } cases[] = {{"Sirius", -1.46, 1.767793088, 0.8f}, {"Vega", 0.03, 4.873562859, 0.419f},
                 {"Polaris", 2.02, 0.662403362, 0.0f}};
    // The casts rely on build returning a geode whose first drawable is the geometry with the
    // points.
    auto* geometry = static_cast<osg::Geometry*>(static_cast<osg::Geode*>(node.get())->getDrawable(0));
    const auto& v = *static_cast<osg::Vec3Array*>(geometry->getVertexArray());
    for (const Case& c : cases) {
        const int i = findStar(stars, c.magnitude, c.ra);
        ASSERT_GE(i, 0) << c.name;
        EXPECT_NEAR((*sky->getColors())[size_t(i)].a(), c.alpha, 5e-4f) << c.name;
        const double ra = stars[size_t(i)][0], dec = stars[size_t(i)][1];
        // At 80000 neighbouring floats lie about 0.008 apart, so 0.05 leaves room for rounding.
        EXPECT_NEAR(v[size_t(i)].x(), std::cos(ra) * std::cos(dec) * 80000.0, 0.05) << c.name;
        EXPECT_NEAR(v[size_t(i)].y(), std::sin(ra) * std::cos(dec) * 80000.0, 0.05) << c.name;
        EXPECT_NEAR(v[size_t(i)].z(), std::sin(dec) * 80000.0, 0.05) << c.name;
    }
}

TEST(Stars, PhasesAndPropertyCutoff)
{
    // Magnitude 0 shortens the formula to (cutoff / (cutoff + 1.46) * 0.85 + 0.15) * factor. In
    // the cases below a property of 3.0 cannot raise the table's 1.2, while 1.0 lowers the cutoff
    // but leaves the phase's factor at 0.8.
    const std::vector<KSVec3<double>> one = {{0.0, 0.0, 0.0}};
    struct Case {
        double sunDeg;
        double propertyCutoff;  // < -100: no property
        double cutoff;
        float alpha;
    } cases[] = {
        {96.2, -1000, 1.2, float(((1.2 / 2.66) * 0.85 + 0.15) * 0.8)},
        {96.2, 3.0, 1.2, float(((1.2 / 2.66) * 0.85 + 0.15) * 0.8)},
        {96.2, 1.0, 1.0, float(((1.0 / 2.46) * 0.85 + 0.15) * 0.8)},
        {110.0, -1000, 6.2, float((6.2 / 7.66) * 0.85 + 0.15)},
        {90.0, -1000, 0.0, 0.0f},  // nothing brighter than magnitude 0 remains in daylight
    };
    for (const Case& c : cases) {
        KSSharedPtr<KSPropertyNode> env = new KSPropertyNode;
        // The property has to be set before KSStars is constructed, because the constructor looks
        // its node up.
        if (c.propertyCutoff > -100)
            env->setDoubleValue("star-magnitude-cutoff", c.propertyCutoff);
        osg::ref_ptr<KSStars> stars = new KSStars(env.get());
        osg::ref_ptr<osg::Node> node = stars->build(1, one.data(), 1000.0);
        stars->repaint(c.sunDeg * kDeg, 1, one.data());
        EXPECT_DOUBLE_EQ(stars->cutoff(), c.cutoff) << c.sunDeg;
        EXPECT_NEAR((*stars->getColors())[0].a(), c.alpha, 1e-5f) << c.sunDeg << " " << c.propertyCutoff;
    }
}

TEST(Moon, TintFollowsHeight)
{
    osg::ref_ptr<KSMoon> moon = new KSMoon;
    osg::ref_ptr<osg::Node> node = moon->build(KSPath("/nonexistent"), 180.8);  // no texture: still built
    EXPECT_EQ(moon->getColor(), osg::Vec4f(1, 1, 1, 1));
    // The channels expected at 90 degrees are 0.5 to the powers 0.25, 0.5 and 4, so blue is nearly
    // gone while red has lost about a sixth.
    moon->repaint(90.0 * kDeg);
    const osg::Vec4f c = moon->getColor();
    EXPECT_NEAR(c.r(), 0.841f, 5e-4f);
    EXPECT_NEAR(c.g(), 0.707f, 5e-4f);
    EXPECT_NEAR(c.b(), 0.0625f, 5e-4f);
    // About 75.5 degrees from the zenith; blue, the weakest channel at the horizon, is back at
    // full strength here.
    moon->repaint(std::acos(0.25));
    EXPECT_NEAR(moon->getColor().b(), 1.0f, 1e-5f);
}

TEST(Sun, VisibilityPathAndHorizon)
{
    osg::ref_ptr<KSSun> sun = new KSSun;
    osg::ref_ptr<osg::Node> node = sun->build(KSPath("/nonexistent"), 232.5, nullptr);
    ASSERT_EQ(sun->getTransform()->getNumChildren(), 4u);
    const int bins[] = {-6, -7, -8, -9};
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(sun->getTransform()->getChild(i)->getStateSet()->getBinNumber(), bins[i]);

    // This visibility and the next lie outside the range repaint accepts, so the aerosol factor
    // must come from the limits 100 and 45000.
    sun->repaint(0.3, 50.0);
    EXPECT_NEAR(sun->get_aerosol_factor(), 2.0 / std::log(100.0), 1e-9);
    sun->repaint(0.4, 90000.0);
    EXPECT_NEAR(sun->get_aerosol_factor(), 2.0 / std::log(45000.0), 1e-9);

    // A zero sun angle is taken as 0.1 for the path; at sea level the horizon angle is 0.
    sun->reposition(0.0, 0.0, 50000.0, 0.0, 0.0, 0.0);
    EXPECT_GT(sun->get_path_distance(), 0.0);
    EXPECT_NEAR(sun->get_horizon_angle(), 0.0, 1e-9);
    sun->repaint(0.0, 20000.0);
    EXPECT_EQ(sun->get_color().a(), 1.0f);
    // Just beyond 90.997 degrees the quads vanish at sea level, not at 10 km.
    sun->reposition(0.0, 0.0, 50000.0, 0.0, 0.0, 91.1 * kDeg);
    sun->repaint(91.1 * kDeg, 20000.0);
    EXPECT_EQ(sun->get_color().a(), 0.0f);
    EXPECT_EQ(sun->get_outer_halo_color().a(), 0.0f);
    // The angle must differ from the 91.1 of the last repaint, or reposition would return early
    // and keep the sea-level horizon angle of 0. At 10 km the dip moves the limit out to about
    // 94.2 degrees.
    sun->reposition(0.0, 0.0, 50000.0, 0.0, 10000.0, 91.2 * kDeg);
    sun->repaint(91.2 * kDeg, 20000.0);
    EXPECT_GT(sun->get_horizon_angle(), 0.0);
    EXPECT_EQ(sun->get_color().a(), 1.0f);
}

TEST(Sun, PublishesTroposphereAndReadsHumidity)
{
    // The scene colour's blue at humidity 0 and 50: 50 moves it a quarter of the way to 1.
    float blue[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        KSSharedPtr<KSPropertyNode> env = new KSPropertyNode;
        env->setDoubleValue("relative-humidity", i * 50.0);
        env->setDoubleValue("atmosphere/density-tropo-avg", 0.7);
        osg::ref_ptr<KSSun> sun = new KSSun;
        osg::ref_ptr<osg::Node> node = sun->build(KSPath("/nonexistent"), 232.5, env.get());
        // Has to come before repaint, which would otherwise colour the sun from the starting path
        // and store the angle, so that reposition would then skip the new one.
        sun->reposition(0.0, 0.0, 50000.0, 0.0, 0.0, 85.0 * kDeg);
        // At latitude 0 the layer is 16 km thick, and at the poles 8 km, so 7000 is a loose lower
        // bound.
        EXPECT_GT(env->getDoubleValue("atmosphere/altitude-troposphere-top"), 7000.0);
        EXPECT_GE(env->getDoubleValue("atmosphere/altitude-half-to-sun"), 0.0);
        sun->repaint(85.0 * kDeg, 20000.0);
        blue[i] = sun->get_scene_color().b();
        EXPECT_EQ(sun->get_scene_color().a(), 1.0f);
        EXPECT_LE(sun->get_color().b(), sun->get_color().g());  // low sun: yellower disc
    }
    // With blue already at 1 both sides of the next check would be 0 and it would pass without
    // testing the humidity.
    ASSERT_LT(blue[0], 1.0f);
    // Humidity enters as 50 / 200 = 0.25, which leaves three quarters of the missing blue: about
    // 0.53 rises to about 0.64.
    EXPECT_NEAR(1.0f - blue[1], 0.75f * (1.0f - blue[0]), 1e-5f);
}

TEST(Sun, ComputesItsColoursAgainOnlyWhenAnInputMovesFarEnoughToBeSeen)
{
    // One sun driven every frame against a fresh one given each step's inputs: the first
    // computes its colours again only when the path, the visibility, the humidity or the side
    // of the horizon has moved far enough, and its colours stay within half a step of an
    // eight-bit channel of the fresh sun's. A still sun whose visibility or humidity changes
    // takes the new colours (they were kept until the sun moved).
    struct Step {
        const char* what;
        double sunDeg, visibility, humidity;
        bool computed;
    };
    // Given in degrees, since the steps are. Near 85 degrees one such frame changes the path by
    // about 1.8e-5 of its length, so even two together stay under the limit of 1e-4.
    const double frame = 2e-6 / kDeg; // about the sun's motion in a frame at 30 frames a second
    // The order matters, because each step is judged against the last one that was computed. The
    // humidity moves by 0.01 and then 5 around a limit of 0.05, and the last two angles lie on
    // either side of the 90.997 degrees at which the quads vanish at sea level.
    const Step steps[] = {
        {"first colours", 85.0, 20000.0, 50.0, true},
        {"nothing moved", 85.0, 20000.0, 50.0, false},
        {"the sun by a frame's motion", 85.0 + frame, 20000.0, 50.0, false},
        {"the sun by a frame's motion again", 85.0 + 2 * frame, 20000.0, 50.0, false},
        {"the sun by a tenth of a degree", 85.1, 20000.0, 50.0, true},
        {"the visibility, the sun still", 85.1, 5000.0, 50.0, true},
        {"the humidity by a hundredth", 85.1, 5000.0, 50.01, false},
        {"the humidity by 5, the sun still", 85.1, 5000.0, 55.0, true},
        {"the sun just above the horizon", 90.99, 5000.0, 55.0, true},
        {"the sun just below it", 91.0, 5000.0, 55.0, true},
    };
    // The density is set before build, because build already repaints and reads it.
    const auto make = [](KSSharedPtr<KSPropertyNode>& env, osg::ref_ptr<KSSun>& sun, osg::ref_ptr<osg::Node>& node) {
        env = new KSPropertyNode;
        env->setDoubleValue("atmosphere/density-tropo-avg", 0.7);
        sun = new KSSun;
        node = sun->build(KSPath("/nonexistent"), 232.5, env.get());
    };
    // The position in this list is the colour number a failure prints: 0 disc, 1 scene, 2 inner
    // halo, 3 outer halo, 4 brilliance.
    const auto colours = [](const KSSun& sun) {
        return std::vector<osg::Vec4f>{sun.get_color(), sun.get_scene_color(), sun.get_inner_halo_color(),
                                       sun.get_outer_halo_color(), sun.get_brilliance_color()};
    };
    KSSharedPtr<KSPropertyNode> env;
    osg::ref_ptr<KSSun> sun;
    osg::ref_ptr<osg::Node> node;
    make(env, sun, node);
    for (const Step& s : steps) {
        env->setDoubleValue("relative-humidity", s.humidity);
        // When the angle is the same as in the step before, this keeps the path, so a new
        // computation in that step can come only from the visibility or the humidity.
        sun->reposition(0.0, 0.0, 50000.0, 0.0, 0.0, s.sunDeg * kDeg);
        EXPECT_EQ(sun->repaint(s.sunDeg * kDeg, s.visibility), s.computed) << s.what;

        KSSharedPtr<KSPropertyNode> freshEnv;
        osg::ref_ptr<KSSun> fresh;
        osg::ref_ptr<osg::Node> freshNode;
        // The new sun's colours date from build, with visibility 100 and the starting path, so its
        // repaint below always computes them from this step's inputs.
        make(freshEnv, fresh, freshNode);
        freshEnv->setDoubleValue("relative-humidity", s.humidity);
        fresh->reposition(0.0, 0.0, 50000.0, 0.0, 0.0, s.sunDeg * kDeg);
        fresh->repaint(s.sunDeg * kDeg, s.visibility);
        const std::vector<osg::Vec4f> ours = colours(*sun), theirs = colours(*fresh);
        for (size_t i = 0; i < ours.size(); ++i)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(ours[i][c], theirs[i][c], 0.5f / 255.0f) << s.what << ", colour " << i << "." << c;
    }
}

TEST(Sphere, StripsCloseAndPointOutward)
{
    osg::ref_ptr<osg::Geode> sphere = ksMakeSphere(10.0, 15, 15);
    ASSERT_EQ(sphere->getNumDrawables(), 15u);
    // Stack 3 is clear of the poles, where a ring shrinks to a point and would seem closed at any
    // angle.
    auto* g = static_cast<osg::Geometry*>(sphere->getDrawable(3));
    const auto& v = *static_cast<osg::Vec3Array*>(g->getVertexArray());
    // Fifteen slices need 16 columns, the last closing the ring, with two vertices in each.
    ASSERT_EQ(v.size(), 32u);
    EXPECT_NEAR((v[0] - v[30]).length(), 0.0f, 1e-4f);  // theta 0 again at the end
    for (const osg::Vec3f& p : v)
        EXPECT_NEAR(p.length(), 10.0f, 1e-4f);
}
