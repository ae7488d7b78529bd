// The precipitation effect's state: how intensities move, freezing, wind and particle shape.

#include "keelson/weather/precipitation.hpp"

#include <gtest/gtest.h>

#include <osg/ClipNode>

#include <cmath>

// Drives a fresh effect object in each test through its setters and reads the outcome back.
// Intensity setters creep towards the value asked for, so the tests call them in loops, once per
// pretended frame, before they look at anything else. Particle size, speed and density are read
// from getEffect() after update() has run, while wind and the built branch are checked without it.
TEST(Precipitation, IntensityTakesAThousandStepsFromNothingToFull)
{
    osg::ref_ptr<KSPrecipitation> p = new KSPrecipitation;
    int frames = 0;
    while (p->getRainIntensity() < 1.0f && frames < 5000) {
        p->setRainIntensity(1.0f);
        ++frames;
    }
    EXPECT_NEAR(frames, 1000, 2);
    p->setRainIntensity(0.9995f);  // within a step: taken as it is
    EXPECT_EQ(p->getRainIntensity(), 0.9995f);
}

TEST(Precipitation, FreezingTurnsRainToSnowAndBack)
{
    osg::ref_ptr<KSPrecipitation> p = new KSPrecipitation;
    // At about a thousandth a call, 500 calls just reach 0.5; fewer would leave the expected sizes
    // and speeds below off.
    for (int i = 0; i < 500; ++i)
        p->setRainIntensity(0.5f);
    p->setFreezing(true);
    ASSERT_TRUE(p->update());
    EXPECT_EQ(p->getSnowIntensity(), p->getRainIntensity());
    EXPECT_NEAR(p->getEffect()->getParticleSize(), 0.5f * 0.03f + 0.02f, 1e-6f);  // snow flakes
    p->setFreezing(false);
    EXPECT_EQ(p->getSnowIntensity(), 0.0f);
    EXPECT_NEAR(p->getRainIntensity(), 0.5f, 1e-4f);
    ASSERT_TRUE(p->update());
    EXPECT_NEAR(p->getEffect()->getParticleSpeed(), -2.0f - 5.0f * 0.5f, 1e-3f);
}

TEST(Precipitation, DetailedParticleShapes)
{
    // With freezing on, the droplet size picks the case: 0.05 exceeds the flake's 0.03 and gives
    // hail of 1.5 * 0.05 = 0.075, while 0.02 gives sleet of 1.3 * 0.02 = 0.026. Without freezing,
    // snow keeps the flake size.
    struct Case {
        const char* what;
        bool freezing;
        float droplet, flake;
        float size, speed, densityFactor;
    } cases[] = {
        {"hail", true, 0.05f, 0.03f, 0.075f, -1.0f - 22.36f * std::sqrt(0.05f), 4.8f},
        {"sleet", true, 0.02f, 0.03f, 0.026f, -0.75f - 0.25f * 0.4f, 10.0f},
        {"snow", false, 0.02f, 0.03f, 0.03f, -0.75f - 0.25f * 0.4f, 7.2f},
    };
    for (const Case& c : cases) {
        osg::ref_ptr<KSPrecipitation> p = new KSPrecipitation;
        p->setDetailedRainSnow(true);
        p->setRainDropletSize(c.droplet);
        p->setSnowFlakeSize(c.flake);
        for (int i = 0; i < 400; ++i)
            p->setSnowIntensity(0.4f);
        p->setFreezing(c.freezing);
        ASSERT_TRUE(p->update());
        EXPECT_NEAR(p->getEffect()->getParticleSize(), c.size, 1e-5f) << c.what;
        EXPECT_NEAR(p->getEffect()->getParticleSpeed(), c.speed, 1e-4f) << c.what;
        EXPECT_NEAR(p->getEffect()->getMaximumParticleDensity(), 0.4f * c.densityFactor, 1e-4f) << c.what;
    }
}

TEST(Precipitation, WindBlowsFromItsHeading)
{
    osg::ref_ptr<KSPrecipitation> p = new KSPrecipitation;
    // 3600 / 1852 is 1.944 kt, which makes the expected components plain ones.
    p->setWindProperty(0.0, 3600.0 / 1852.0);  // 1 m/s from the north
    EXPECT_NEAR(p->getWind().x(), 1.0f, 1e-5f);
    EXPECT_NEAR(p->getWind().y(), 0.0f, 1e-5f);
    p->setWindProperty(90.0, 3600.0 / 1852.0);  // from the east
    EXPECT_NEAR(p->getWind().y(), -1.0f, 1e-5f);
}

TEST(Precipitation, BranchClipsNearTheEyeUnlessDistanceIsZero)
{
    osg::ref_ptr<KSPrecipitation> p = new KSPrecipitation;
    osg::ref_ptr<osg::Group> branch = p->build();
    ASSERT_TRUE(branch);
    // The mask has bits 2 and 13 cleared and the others set.
    EXPECT_EQ(branch->getNodeMask(), 0xFFFFDFFBu);
    EXPECT_NE(dynamic_cast<osg::ClipNode*>(branch->getChild(0)), nullptr);
    p->setClipDistance(0.0f);
    osg::ref_ptr<osg::Group> direct = p->build();
    EXPECT_EQ(direct->getChild(0), p->getEffect());
    p->setEnabled(false);
    EXPECT_FALSE(p->build());
    EXPECT_FALSE(p->update());
}
