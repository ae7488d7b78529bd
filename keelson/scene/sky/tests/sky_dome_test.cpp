// The dome's layout and its colours: zenith, sunset tint, visibility and altitude.

#include "keelson/scene/sky/sky_dome.hpp"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kDeg = 0.017453292519943295;

struct Dome {
    osg::ref_ptr<KSSkyDome> dome = new KSSkyDome;
    osg::ref_ptr<osg::Node> node;
    Dome() { node = dome->build(80000.0, 80000.0, nullptr); }
    osg::Vec3f colour(int column, int ring) const { return (*dome->getColors())[size_t(KSSkyDome::vertexIndex(column, ring))]; }
};

void expectNear(const osg::Vec3f& a, const osg::Vec3f& b, float tol, const char* what)
{
    EXPECT_NEAR(a.x(), b.x(), tol) << what;
    EXPECT_NEAR(a.y(), b.y(), tol) << what;
    EXPECT_NEAR(a.z(), b.z(), tol) << what;
}

} // namespace

TEST(SkyDome, BuildsTheZenithAndSixtyFourRings)
{
    Dome d;
    auto* transform = dynamic_cast<osg::MatrixTransform*>(d.node.get());
    ASSERT_NE(transform, nullptr);
    auto* geode = dynamic_cast<osg::Geode*>(transform->getChild(0));
    ASSERT_NE(geode, nullptr);
    EXPECT_EQ(geode->getName(), "Skydome");
    EXPECT_EQ(geode->getStateSet()->getBinNumber(), -10);
    auto* geometry = dynamic_cast<osg::Geometry*>(geode->getDrawable(0));
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->getVertexArray()->getNumElements(), 4097u);
    EXPECT_EQ(geometry->getPrimitiveSet(0)->getNumIndices(), 24384u);

    const osg::Vec3Array& v = *d.dome->getVertices();
    EXPECT_EQ(v[0], osg::Vec3f(0, 0, 80000));
    // Ring 47 lies just above the horizon, ring 48 just below; column 16 is at 90 degrees.
    EXPECT_GT(v[size_t(KSSkyDome::vertexIndex(0, 47))].z(), 0.0f);
    EXPECT_LT(v[size_t(KSSkyDome::vertexIndex(0, 48))].z(), 0.0f);
    EXPECT_NEAR(v[size_t(KSSkyDome::vertexIndex(16, 10))].x(), 0.0f, 0.05f);
    EXPECT_NEAR(std::acos(v[size_t(KSSkyDome::vertexIndex(0, 63))].z() / 80000.0) / kDeg, 118.15, 0.01);
}

TEST(SkyDome, RepaintColoursFromZenithToFog)
{
    Dome d;
    const osg::Vec3f sky(0.3f, 0.4f, 0.8f), fog(0.7f, 0.7f, 0.75f);
    d.dome->reposition(osg::Vec3f(), 0.0, 0.0, 0.0, 0.0);
    d.dome->repaint(sky, fog, 45.0 * kDeg, 800.0);
    EXPECT_EQ((*d.dome->getColors())[0], sky);
    // Below the horizon every ring has the fog colour.
    for (int ring : {48, 55, 63})
        for (int column : {0, 20, 40})
            EXPECT_EQ(d.colour(column, ring), fog);
    // At visibility 1000 m or less ring 32 is the sky less the full difference.
    const float along = float(45.0 * kDeg / 3.1415927 + 0.8);
    const osg::Vec3f diff = osg::Vec3f((sky.x() - fog.x()) * 0.8f, sky.y() - fog.y(), (sky.z() - fog.z()) * 1.2f) * along;
    const float darkening = std::exp(-0.05f * float(std::cos(32 * 120.0 / 65.0 * kDeg)) / 10000.0f);
    expectNear(d.colour(32, 32), (sky - diff) * darkening, 1e-5f, "ring 32, opposite column");
    // The far side mirrors the near side.
    EXPECT_EQ(d.colour(40, 20), d.colour(24, 20));
}

TEST(SkyDome, SunsetTintIsFullTowardTheSunAndHalfAway)
{
    Dome d;
    const osg::Vec3f grey(0.5f, 0.5f, 0.5f);
    // With equal sky and fog colours only the tints remain: ring 40 takes 7/8 of the middle
    // tint and ring 47 a quarter of ring 40 and 3/4 of the outer tint, so column 0 gets
    // k x (0.25 x 0.875 x 0.025 + 0.75 x 0.05) of red, k = 10 - |90 - sun angle| between 80
    // and 100 degrees. Below the horizon by more than ten degrees there is no tint: the night's
    // horizon keeps the fog's colour (a negative tint had turned it bright blue).
    struct Case {
        double sunDeg;
        float redAtSun;
    } cases[] = {{90.0, 0.4296875f}, {85.0, 0.21484375f}, {80.0, 0.0f}, {45.0, 0.0f}, {95.0, 0.21484375f},
                 {100.0, 0.0f}, {105.0, 0.0f}, {150.0, 0.0f}};
    for (const Case& c : cases) {
        d.dome->repaint(grey, grey, c.sunDeg * kDeg, 20000.0);
        EXPECT_NEAR(d.colour(0, 47).x() - 0.5f, c.redAtSun, 1e-4f) << c.sunDeg;
        EXPECT_NEAR(d.colour(32, 47).x() - 0.5f, c.redAtSun / 2.0f, 1e-4f) << c.sunDeg;
        EXPECT_GE(d.colour(0, 47).z(), 0.0f) << c.sunDeg;
        EXPECT_LE(d.colour(0, 47).z(), 0.5f + 1e-4f) << "the horizon bluer than the fog at " << c.sunDeg;
        // Below the horizon the fog keeps the outer tint of its column (k x 0.05 of red toward
        // the sun, half of it away), as the scene's fog does: no grey band under the glow.
        const float k = c.sunDeg > 80.0 && c.sunDeg < 100.0 ? float(10.0 - std::fabs(90.0 - c.sunDeg)) : 0.0f;
        for (int ring : {48, 63}) {
            EXPECT_NEAR(d.colour(0, ring).x() - 0.5f, std::min(0.05f * k, 0.5f), 1e-4f) << c.sunDeg;
            EXPECT_NEAR(d.colour(32, ring).x() - 0.5f, 0.025f * k, 1e-4f) << c.sunDeg;
        }
    }
}

TEST(SkyDome, AltitudeDarkensTheSkyButNotTheFog)
{
    Dome d;
    const osg::Vec3f sky(0.3f, 0.4f, 0.8f), fog(0.7f, 0.7f, 0.75f);
    d.dome->repaint(sky, fog, 0.5, 20000.0);
    const osg::Vec3f low = d.colour(10, 5);
    d.dome->reposition(osg::Vec3f(), 10000.0, 0.0, 0.0, 0.0);
    d.dome->repaint(sky, fog, 0.5, 20000.0);
    expectNear((*d.dome->getColors())[0], sky * std::exp(-1.0f), 1e-5f, "zenith at 10 km");
    EXPECT_LT(d.colour(10, 5).z(), low.z());
    EXPECT_EQ(d.colour(10, 50), fog);
}

TEST(SkyDome, RecoloursOnlyWhenAnInputMovesFarEnoughToBeSeen)
{
    // Each step's inputs are given to one dome repainted every frame and to a fresh dome.
    // The first recolours only when an input has moved far enough from the ones it was last
    // coloured with, small moves adding up; either way its colours never differ from the
    // fresh dome's by half a step of an eight-bit channel.
    struct Step {
        const char* what;
        osg::Vec3f sky, fog;
        double sunDeg, visibility, altitude;
        bool recoloured;
    };
    const osg::Vec3f sky(0.3f, 0.4f, 0.8f), fog(0.7f, 0.7f, 0.75f);
    const float level = 1.0f / 255.0f;
    const double step = 0.6e-4 / kDeg; // a little over half the sun's step, in degrees
    const Step steps[] = {
        {"first colours", sky, fog, 88.0, 8000.0, 100.0, true},
        {"nothing moved", sky, fog, 88.0, 8000.0, 100.0, false},
        {"the sun a little", sky, fog, 88.0 + step, 8000.0, 100.0, false},
        {"the sun a little again", sky, fog, 88.0 + 2 * step, 8000.0, 100.0, true},
        {"the sun back where it was painted", sky, fog, 88.0 + 2 * step, 8000.0, 100.0, false},
        {"the sun at sunset's pace for a minute", sky, fog, 88.0 + 2 * step + 0.25, 8000.0, 100.0, true},
        {"the fog by a tenth of a level", sky, fog + osg::Vec3f(0.1f * level, 0, 0), 88.25 + 2 * step, 8000.0, 100.0,
         false},
        {"the fog by half a level", sky, fog + osg::Vec3f(0, 0, 0.5f * level), 88.25 + 2 * step, 8000.0, 100.0, true},
        {"the sky's blue", sky + osg::Vec3f(0, 0, 0.01f), fog + osg::Vec3f(0, 0, 0.5f * level), 88.25 + 2 * step,
         8000.0, 100.0, true},
        {"the first colours with the sun at 45 degrees", sky, fog, 45.0, 8000.0, 100.0, true},
        {"the visibility by 2 m", sky, fog, 45.0, 8002.0, 100.0, false},
        {"the visibility by 10 m", sky, fog, 45.0, 8010.0, 100.0, true},
        {"the visibility at 1.5 km", sky, fog, 45.0, 1500.0, 100.0, true},
        {"the visibility by 5 cm", sky, fog, 45.0, 1500.05, 100.0, false},
        {"the visibility by 20 cm", sky, fog, 45.0, 1500.2, 100.0, true},
        {"beyond 45 km", sky, fog, 45.0, 50000.0, 100.0, true},
        {"further beyond 45 km", sky, fog, 45.0, 90000.0, 100.0, false},
        {"half a metre higher", sky, fog, 45.0, 90000.0, 100.5, false},
        {"two metres higher", sky, fog, 45.0, 90000.0, 102.0, true},
    };
    Dome d;
    for (const Step& s : steps) {
        const unsigned before = d.dome->getColors()->getModifiedCount();
        d.dome->reposition(osg::Vec3f(), s.altitude, 0.0, 0.0, 0.0);
        EXPECT_EQ(d.dome->repaint(s.sky, s.fog, s.sunDeg * kDeg, s.visibility), s.recoloured) << s.what;
        EXPECT_EQ(d.dome->getColors()->getModifiedCount() != before, s.recoloured) << s.what;

        Dome fresh;
        fresh.dome->reposition(osg::Vec3f(), s.altitude, 0.0, 0.0, 0.0);
        fresh.dome->repaint(s.sky, s.fog, s.sunDeg * kDeg, s.visibility);
        float worst = 0;
        for (int i = 0; i < KSSkyDome::kVertexCount; ++i) {
            const osg::Vec3f diff = (*d.dome->getColors())[size_t(i)] - (*fresh.dome->getColors())[size_t(i)];
            worst = std::max({worst, std::fabs(diff.x()), std::fabs(diff.y()), std::fabs(diff.z())});
        }
        EXPECT_LT(worst, 0.5f * level) << s.what;
    }
}
