// The light builders without a context: slope-indicator colours by eye angle, the flashing
// groups' sequences and timing, the light fields' arrays and the shared effect cache.

#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/scene/landdb/pt_lights.hpp"
#include "keelson/scene/landdb/tests/project_materials.hpp"

#include <gtest/gtest.h>

#include "keelson/scene/material/effect_geode.hpp"

#include <osg/Geode>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

namespace plb = keelson::KSPointLightBuilder;
using keelson::KSDirectionalLight;
using keelson::KSDirectionalLightList;
using keelson::KSVasiDrawable;

// The colour checks below compare with these for exact equality, so the drawable must return its
// two end colours unchanged outside the blend, not merely something close to them.
const osg::Vec4f kRed(1, 0, 0, 1);
const osg::Vec4f kWhite(1, 1, 1, 1);
const osg::Vec3f kUp(0, 0, 1);

// A group of n lights in a row across a runway, shining towards -x (the approach).
KSDirectionalLightList group(std::size_t n, float firstX = 0)
{
    // The row runs along -y at 10 apart, so for a pilot looking along +x the first light is the
    // leftmost. firstX is the x of every light in the row; the timing tests vary it because the
    // flash timing is seeded from the first light's x.
    KSDirectionalLightList lights;
    for (std::size_t i = 0; i < n; ++i)
        lights.push_back({{firstX, -10.0f * float(i + 1), 0}, {-1, 0, 0}, {1, 1, 1, 1}});
    return lights;
}

// The eye far out on the approach, `deg` above the horizontal seen from the units.
osg::Vec3f eyeAt(double deg)
{
    // The eye is 3000 from the origin in the x-z plane. At 3 degrees that gives x of about -2995.9
    // and z of about 157.0. The fixed y of -15 lies between the first and second light of a group.
    const double r = deg * M_PI / 180.0;
    return {float(-3000 * std::cos(r)), -15.0f, float(3000 * std::sin(r))};
}

// White units seen from the eye; -1 when a unit shows a blend or is not seen.
int whiteUnits(const KSVasiDrawable& vasi, const osg::Vec3f& eye)
{
    // A result of -1 matches no expected count, so one blended or hidden unit fails the whole case
    // instead of passing as red.
    int white = 0;
    for (const KSVasiDrawable::LightUnit& unit : vasi.lightUnits()) {
        float angle = 0;
        if (!KSVasiDrawable::viewAngle(eye, unit, angle))
            return -1;
        const osg::Vec4f c = vasi.colourAt(angle);
        if (c == kWhite)
            ++white;
        else if (c != kRed)
            return -1;
    }
    return white;
}

// The glide angles in the table keep clear of every aim, so no unit is caught in its blend; the
// blend is checked separately at the end.
TEST(VasiDrawable, PapiUnitsShowWhiteAboveTheirAngleAndRedBelow)
{
    osg::ref_ptr<KSVasiDrawable> papi = plb::vasiDrawable(group(4), kUp, kRed, kWhite);
    ASSERT_TRUE(papi.valid());
    ASSERT_EQ(papi->lightUnits().size(), 4u);
    // The units are aimed at 3.5, 3.167, 2.833 and 2.5 degrees.
    const float aims[] = {3.5f, 3.167f, 2.833f, 2.5f};
    for (int i = 0; i < 4; ++i) {
        // The aim has unit length and up is z, so the arcsine of its z is the elevation above the
        // horizontal. The sign of x then tells the approach side from the far side, which the
        // elevation alone can't.
        const osg::Vec3f aim = papi->lightUnits()[i].aim;
        EXPECT_NEAR(std::asin(aim.z()) * 180 / M_PI, aims[i], 1e-4) << i;
        EXPECT_LT(aim.x(), 0) << "aimed at the approach";
    }
    // Each count is the number of aims below the eye. At 3.3 degrees the eye is above 3.167, 2.833
    // and 2.5 but below 3.5, hence three white units.
    const struct {
        double eyeDeg;
        int white;
    } cases[] = {{3.0, 2}, {3.3, 3}, {4.0, 4}, {2.7, 1}, {2.0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(whiteUnits(*papi, eyeAt(c.eyeDeg)), c.white) << c.eyeDeg;

    // An eye exactly on a unit's glide path sees the half blend.
    float angle = 1;
    // Unit 3 is the one aimed at 2.5 degrees. It stands at y = -40 while the eye is at y = -15, so
    // the line of sight is slightly oblique and the result is only near zero. Starting the angle
    // at 1 makes the check fail if viewAngle returns true without writing it.
    ASSERT_TRUE(KSVasiDrawable::viewAngle(eyeAt(2.5), papi->lightUnits()[3], angle));
    EXPECT_NEAR(angle, 0, 2e-3);
    // Half way between red (1, 0, 0) and white (1, 1, 1) only green and blue change, so green is
    // 0.5 and red stays 1. At 0.05 to either side the blend must already have ended.
    const osg::Vec4f half = papi->colourAt(0);
    EXPECT_FLOAT_EQ(half.g(), 0.5f);
    EXPECT_FLOAT_EQ(half.r(), 1.0f);
    EXPECT_EQ(papi->colourAt(-0.05f), kRed);
    EXPECT_EQ(papi->colourAt(0.05f), kWhite);
}

TEST(VasiDrawable, TwoBarVasiAtTwoPointSevenFiveDegrees)
{
    osg::ref_ptr<KSVasiDrawable> vasi = plb::vasiDrawable(group(6), kUp, kRed, kWhite);
    ASSERT_TRUE(vasi.valid());
    // From 2.75 degrees the eye has to be above the aims of the first three units and below those
    // of the last three: one bar white, one bar red.
    const osg::Vec3f eye = eyeAt(2.75);
    for (std::size_t i = 0; i < 6; ++i) {
        float angle = 0;
        ASSERT_TRUE(KSVasiDrawable::viewAngle(eye, vasi->lightUnits()[i], angle));
        EXPECT_EQ(vasi->colourAt(angle), i < 3 ? kWhite : kRed) << i;
    }
    EXPECT_EQ(plb::vasiDrawable(group(12), kUp, kRed, kWhite)->lightUnits().size(), 12u);
}

TEST(VasiDrawable, UnitsOutOfViewOrWithoutAimAreNotDrawn)
{
    osg::ref_ptr<KSVasiDrawable> vasi = new KSVasiDrawable;
    // This unit faces -x, so an eye at x = 100 is behind it, and one at x = 0 has no distance
    // along the aim either.
    vasi->addLightUnit({0, 0, 0}, {-1, 0, 0}, kUp, 3.0f);
    vasi->addLightUnit({0, 0, 0}, {0, 0, 1}, kUp, 3.0f);  // a normal along the up vector
    float angle = 0;
    EXPECT_FALSE(KSVasiDrawable::viewAngle({100, 0, 5}, vasi->lightUnits()[0], angle)) << "behind the unit";
    EXPECT_FALSE(KSVasiDrawable::viewAngle({0, 0.0001f, 0}, vasi->lightUnits()[0], angle)) << "on its axis";
    // The unit without a usable aim is still stored, which is why index 1 exists; it is viewAngle
    // that refuses it, even for an eye well placed for the first unit.
    EXPECT_FALSE(KSVasiDrawable::viewAngle({-100, 0, 5}, vasi->lightUnits()[1], angle));
    // The box holds the positions grown by 1; no units, no box.
    const osg::BoundingBox box = vasi->computeBoundingBox();
    // Both units sit at the origin, so growing by 1 gives exactly the cube from -1 to 1.
    EXPECT_EQ(box._min, osg::Vec3f(-1, -1, -1));
    EXPECT_EQ(box._max, osg::Vec3f(1, 1, 1));
    EXPECT_FALSE(osg::ref_ptr<KSVasiDrawable>(new KSVasiDrawable)->computeBoundingBox().valid());
}

TEST(VasiDrawable, OtherCountsAreLoggedAndDropped)
{
    // The capture has to exist before the calls it records. The empty list counts as an unknown
    // configuration too, so two messages are expected, in call order.
    keelson::testing::LogCapture log;
    EXPECT_FALSE(plb::vasiNode(group(5), kUp, kRed, kWhite).valid());
    EXPECT_FALSE(plb::vasiNode({}, kUp, kRed, kWhite).valid());
    const auto messages = log.take();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "unknown vasi/papi configuration, count = 5");

    osg::ref_ptr<KSVasiDrawable> node = plb::vasiNode(group(4), kUp, kRed, kWhite);
    ASSERT_TRUE(node.valid());
    ASSERT_NE(node->getStateSet(), nullptr);
    // OpenSceneGraph draws this bin from back to front, the order that blended lights need.
    EXPECT_EQ(node->getStateSet()->getBinName(), "DepthSortedBin");
    EXPECT_EQ(node->getStateSet()->getMode(GL_LIGHTING), osg::StateAttribute::OFF);
}

TEST(FlashingLights, MinimumLengthsAndStructure)
{
    // The returned library is not used; the call is made for its side effect of adding the data
    // folder to the resource manager's base paths. Repeating it in another test is harmless, since
    // the loading sits in a static initialiser.
    keelson::testing::projectMaterials();  // the project's data folder, where the effects are
    // odalsLights takes plain points, so the direction of each light is dropped here.
    keelson::KSPointLightList points;
    for (const KSDirectionalLight& l : group(1))
        points.push_back({l.position, l.colour});
    // Guard, pulse and ODALS lights refuse a single light, whereas REIL and sequenced lights
    // refuse only an empty list and turn one light into two children.
    EXPECT_FALSE(plb::guardLights(group(1), nullptr).valid());
    EXPECT_FALSE(plb::pulseLights(group(1), nullptr).valid());
    EXPECT_FALSE(plb::odalsLights(points, nullptr).valid());
    EXPECT_FALSE(plb::reilLights({}, nullptr).valid());
    EXPECT_FALSE(plb::sequencedLights({}, nullptr).valid());

    osg::ref_ptr<osg::Sequence> reil = plb::reilLights(group(1), nullptr);
    ASSERT_TRUE(reil.valid());
    ASSERT_EQ(reil->getNumChildren(), 2u);
    osg::ref_ptr<osg::Sequence> sequenced = plb::sequencedLights(group(1), nullptr);
    ASSERT_TRUE(sequenced.valid());
    EXPECT_EQ(sequenced->getNumChildren(), 2u);

    // A REIL's period is 1.9 + 0.1 r2: flash plus dark.
    const plb::KSFlashTiming timing = plb::flashTiming(0, false);
    // The seed 0 is the x of the only light in group(1), so this timing is the one the sequence
    // was built with. With an r2 of 0.5, for instance, flash and dark would add up to 1.95
    // seconds.
    EXPECT_NEAR(reil->getTime(0) + reil->getTime(1), 1.9 + 0.1 * timing.r2, 1e-6);
    EXPECT_FLOAT_EQ(float(reil->getTime(0)), timing.flashTime);
    EXPECT_GE(timing.flashTime, 0.065f);
    EXPECT_LE(timing.flashTime, 0.068f);

    osg::ref_ptr<osg::Sequence> guard = plb::guardLights(group(3), nullptr);
    ASSERT_TRUE(guard.valid());
    EXPECT_EQ(guard->getNumChildren(), 3u);
    osg::ref_ptr<osg::Sequence> pulse = plb::pulseLights(group(3), nullptr);
    ASSERT_TRUE(pulse.valid());
    // The number of children does not follow the number of lights: there is one child ahead of
    // five sizes, and the lights appear as the drawables inside a child, three of them here.
    ASSERT_EQ(pulse->getNumChildren(), 6u);
    EXPECT_DOUBLE_EQ(pulse->getTime(0), 0.2);
    osg::Sequence::LoopMode mode;
    int begin = 0, end = 0;
    pulse->getInterval(mode, begin, end);
    // Swinging plays the children forwards and then backwards, so the light grows and shrinks
    // again without extra children for the way down.
    EXPECT_EQ(mode, osg::Sequence::SWING);
    // Lit children carry the light effect; the pulse grows through five sizes.
    auto* lit = dynamic_cast<keelson::EffectGeode*>(pulse->getChild(1));
    ASSERT_NE(lit, nullptr);
    EXPECT_NE(lit->getEffect(), nullptr);
    EXPECT_EQ(lit->getNumDrawables(), 3u);
    EXPECT_NE(static_cast<keelson::EffectGeode*>(pulse->getChild(1))->getEffect(),
              static_cast<keelson::EffectGeode*>(pulse->getChild(5))->getEffect());
}

TEST(FlashingLights, TimingDependsOnlyOnTheFirstLight)
{
    // Both values truncate to 1234. The flag selects the slow range, 0.9 to 1.1 seconds, against
    // 0.065 to 0.068 for the flash checked with false above.
    const plb::KSFlashTiming a = plb::flashTiming(1234.7f, true);
    const plb::KSFlashTiming b = plb::flashTiming(1234.2f, true);  // truncated to the same seed
    EXPECT_EQ(a.flashTime, b.flashTime);
    EXPECT_EQ(a.r2, b.r2);
    EXPECT_GE(a.flashTime, 0.9f);
    EXPECT_LE(a.flashTime, 1.1f);
    // Separately built sequences must agree exactly, so the timing may not depend on call order or
    // on any state kept between calls.
    osg::ref_ptr<osg::Sequence> first = plb::guardLights(group(2, 1234.7f), nullptr);
    osg::ref_ptr<osg::Sequence> again = plb::guardLights(group(2, 1234.7f), nullptr);
    EXPECT_EQ(first->getDefaultTime(), again->getDefaultTime());
    EXPECT_FLOAT_EQ(float(first->getDefaultTime()), a.flashTime);
}

TEST(FlashingLights, LongRunsKeepEveryIntervalPositive)
{
    // The lengths cover the shortest run allowed, both sides of the step from 25 to 26, and a
    // clearly longer run.
    for (std::size_t n : {2u, 25u, 26u, 40u}) {
        keelson::KSPointLightList odals;
        for (const KSDirectionalLight& l : group(n))
            odals.push_back({l.position, l.colour});
        // For n = 2 there are no single lights, leaving pause, pair and pause: 3 children. For n =
        // 25 there are 23 singles plus those three: 26.
        osg::ref_ptr<osg::Sequence> sequence = plb::odalsLights(odals, nullptr);
        ASSERT_TRUE(sequence.valid()) << n;
        // n - 2 single lights, a pause, the first pair, the last pause.
        ASSERT_EQ(sequence->getNumChildren(), n + 1) << n;
        for (unsigned i = 0; i < sequence->getNumChildren(); ++i)
            EXPECT_GT(sequence->getTime(i), 0.0) << n << " child " << i;
        osg::ref_ptr<osg::Sequence> sequenced = plb::sequencedLights(group(n), nullptr);
        for (unsigned i = 0; i < sequenced->getNumChildren(); ++i)
            EXPECT_GT(sequenced->getTime(i), 0.0) << n << " sequenced child " << i;
    }
}

TEST(LightFields, EveryStepthLightIsDrawnWhole)
{
    // Counts of lights that the step divides and does not, and steps past the last light.
    const struct {
        size_t lights;
        unsigned step;
        // The lights drawn are the quotient rounded up, because light 0 always counts: 9 lights at
        // step 4 draw 0, 4 and 8. A step of 0 behaves as 1, so all 6 are drawn.
        size_t drawn;
    } cases[] = {{1, 1, 1}, {7, 1, 7}, {8, 2, 4}, {9, 2, 5}, {9, 4, 3}, {12, 4, 3}, {3, 4, 1}, {20000, 2, 10000}, {6, 0, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lights << " lights, step " << c.step);
        keelson::KSPointLightList lights;
        for (size_t i = 0; i < c.lights; ++i) {
            const float f = float(i);
            // Each position encodes the light's index, so a skipped or shifted light shows up as a
            // wrong vertex. The alpha cycles through 0, 0.25, 0.5, 0.75 and 1 to reach the clamp
            // as well.
            lights.push_back({{f, 2 * f, -f}, {0.1f, 0.2f, 0.3f, float(i % 5) / 4}});
        }
        osg::ref_ptr<osg::Geometry> field = plb::pointLights(lights, c.step, 0.1f);
        ASSERT_TRUE(field.valid());
        auto* v = static_cast<const osg::Vec3Array*>(field->getVertexArray());
        auto* colour = static_cast<const osg::Vec4Array*>(field->getColorArray());
        ASSERT_EQ(v->size(), c.drawn);
        ASSERT_EQ(colour->size(), c.drawn);
        ASSERT_EQ(field->getNumPrimitiveSets(), 1u);
        EXPECT_EQ(field->getPrimitiveSet(0)->getNumIndices(), c.drawn);
        // This mirrors the handling of step 0; without it k * step would compare every vertex with
        // light 0.
        const unsigned step = std::max(c.step, 1u);
        for (size_t k = 0; k < c.drawn; ++k) {
            // With 9 lights at step 4, k = 2 picks light 8, whose alpha of 0.75 becomes 0.85.
            // Light 4 has alpha 1 and stays at 1.
            const keelson::KSPointLight& light = lights[k * step];
            ASSERT_EQ((*v)[k], osg::Vec3f(light.position[0], light.position[1], light.position[2])) << k;
            ASSERT_EQ((*colour)[k],
                      osg::Vec4f(0.1f, 0.2f, 0.3f, std::min(1.0f, light.colour[3] + 0.1f))) << k;
        }
    }
}

TEST(LightFields, StepsAlphaAndTriangles)
{
    keelson::KSPointLightList lights;
    for (int i = 0; i < 5; ++i)
        lights.push_back({{float(i), 0, 0}, {1, 1, 1, i == 0 ? 0.2f : (i == 2 ? 0.8f : 1.0f)}});
    // Lights 0, 2 and 4 are taken, with alphas 0.2, 0.8 and 1. Adding -0.3 gives 0 (clamped from
    // -0.1), 0.5 and 0.7.
    osg::ref_ptr<osg::Geometry> every2 = plb::pointLights(lights, 2, -0.3f);
    ASSERT_TRUE(every2.valid());
    auto* v = static_cast<const osg::Vec3Array*>(every2->getVertexArray());
    auto* c = static_cast<const osg::Vec4Array*>(every2->getColorArray());
    ASSERT_EQ(v->size(), 3u);
    EXPECT_EQ((*v)[1].x(), 2.0f);
    EXPECT_EQ((*v)[2].x(), 4.0f);
    EXPECT_EQ((*c)[0].a(), 0.0f);
    EXPECT_FLOAT_EQ((*c)[2].a(), 0.7f);
    // The two fields differ in step and alpha offset, so neither may be stored in the state set
    // they share. The next check clamps at the top: 0.8 + 0.5 becomes 1.
    EXPECT_EQ(plb::pointLights(lights, 1, 0.5f)->getStateSet(), every2->getStateSet()) << "one shared state set";
    EXPECT_EQ(static_cast<const osg::Vec4Array*>(plb::pointLights(lights, 1, 0.5f)->getColorArray())->at(2).a(), 1.0f);
    EXPECT_FALSE(plb::pointLights({}, 1, 0).valid());
    EXPECT_FALSE(plb::directionalLights({}).valid());

    // A zero normal collapses the triangle onto its position; a real one gives unit legs.
    osg::ref_ptr<osg::Geometry> flat = plb::directionalDrawable({{5, 6, 7}, {0, 0, 0}, {1, 1, 1, 1}}, true);
    auto* fv = static_cast<const osg::Vec3Array*>(flat->getVertexArray());
    ASSERT_EQ(fv->size(), 3u);
    for (const osg::Vec3f& p : *fv)
        EXPECT_EQ(p, osg::Vec3f(5, 6, 7));
    // The light is at the origin, so corner 1 is itself the leg vector. A normal of length 3 shows
    // that the leg does not scale with it, and the corner's zero alpha makes the light fade out
    // towards it.
    osg::ref_ptr<osg::Geometry> tri = plb::directionalDrawable({{0, 0, 0}, {0, 3, 0}, {1, 1, 1, 1}}, true);
    auto* tv = static_cast<const osg::Vec3Array*>(tri->getVertexArray());
    EXPECT_NEAR((*tv)[1].length(), 1.0f, 1e-6);
    EXPECT_NEAR((*tv)[1] * osg::Vec3f(0, 1, 0), 0.0f, 1e-6);
    EXPECT_EQ(static_cast<const osg::Vec4Array*>(tri->getColorArray())->at(1).a(), 0.0f);

    // Every vertex carries its light's unit direction, which the shader dims the light by, in
    // both forms and in a field; a zero normal stays zero.
    auto normalsOf = [](const osg::Geometry& g) {
        // The null test comes first so that a missing array is not dereferenced; the empty list
        // returned then fails the caller's comparison. EXPECT is used because an ASSERT can't
        // return from a lambda that yields a value.
        const auto* n = dynamic_cast<const osg::Vec3Array*>(g.getNormalArray());
        EXPECT_TRUE(n && g.getNormalArray()->getBinding() == osg::Array::BIND_PER_VERTEX);
        return n ? std::vector<osg::Vec3f>(n->begin(), n->end()) : std::vector<osg::Vec3f>();
    };
    const osg::Vec3f y(0, 1, 0);
    EXPECT_EQ(normalsOf(*tri), std::vector<osg::Vec3f>(3, y));
    // In the point form a light is one vertex, so it has one normal instead of three.
    EXPECT_EQ(normalsOf(*plb::directionalDrawable({{0, 0, 0}, {0, 3, 0}, {1, 1, 1, 1}}, false)),
              std::vector<osg::Vec3f>(1, y));
    EXPECT_EQ(normalsOf(*flat), std::vector<osg::Vec3f>(3, osg::Vec3f()));
    osg::ref_ptr<osg::Geometry> field = plb::directionalLights({{{0, 0, 0}, {0, 3, 0}, {1, 1, 1, 1}},
                                                                {{1, 0, 0}, {0, 0, -2}, {1, 1, 1, 1}}});
    const std::vector<osg::Vec3f> fieldNormals = normalsOf(*field);
    // Two lights of three vertices each: index 2 is the last vertex of the first light and index 3
    // the first of the second, so this pair checks the boundary between them. The second normal,
    // of length 2, comes out as unit length.
    ASSERT_EQ(fieldNormals.size(), 6u);
    EXPECT_EQ(fieldNormals[2], y);
    EXPECT_EQ(fieldNormals[3], osg::Vec3f(0, 0, -1));
    EXPECT_EQ(plb::perpendicularOf({0, 0, 0}), osg::Vec3f(0, 0, 0));
}

TEST(LightEffects, EqualParametersShareOneEffectWhileItLives)
{
    keelson::testing::projectMaterials();  // the project's data folder, where the effects are
    const osg::Vec3f attenuation(1, 0.001f, 0.0002f);
    // This must be the only lasting reference to the effect, since the test later depends on
    // clearing it.
    osg::ref_ptr<keelson::Effect> a = plb::lightEffect(16, attenuation, 1, 16, true, nullptr);
    ASSERT_TRUE(a.valid());
    EXPECT_EQ(plb::lightEffect(16, attenuation, 1, 16, true, nullptr), a);
    EXPECT_NE(plb::lightEffect(16, attenuation, 1, 16, false, nullptr), a);
    // An observer pointer does not keep the effect alive. If the cache held a counted reference of
    // its own, the effect would outlive the reset below and the watch would stay valid.
    osg::observer_ptr<keelson::Effect> watch(a.get());
    a = nullptr;
    EXPECT_FALSE(watch.valid());
    // The same parameters are asked for after the first effect has died, so the cache has to build
    // a new one instead of handing out the expired entry, and then share that one as before.
    osg::ref_ptr<keelson::Effect> fresh = plb::lightEffect(16, attenuation, 1, 16, true, nullptr);
    EXPECT_TRUE(fresh.valid());
    EXPECT_EQ(plb::lightEffect(16, attenuation, 1, 16, true, nullptr), fresh);
}

} // namespace
