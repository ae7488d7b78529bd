// Ground-light fog densities and the light-class bits, one table each; the three shared
// state sets follow an update.

#include "keelson/scene/material/ground_lights.hpp"

#include <gtest/gtest.h>

#include <osg/Fog>

#include <cmath>

namespace {

using keelson::GroundLightManager;

TEST(GroundLights, FogDensitiesFollowTheVisibility)
{
    struct Case {
        double visibility;
        double runway, taxi, ground;
    };
    // The densities come from sqrt(ln 100), about 2.145966, over a multiple of the visibility. At
    // 4000 and 8000 the runway multiple is 2.5 and at 10000 it is 2, so the last two rows both
    // give 2.145966 / 20000. Taxi drops from 1.5 to 1.2, while ground stays at 1.5.
    const Case cases[] = {
        {4000, 2.1459660e-4, 3.5766100e-4, 3.5766100e-4},
        {10000, 1.0729830e-4, 1.7883050e-4, 1.4306440e-4},
        {8000, 1.0729830e-4, 1.7883050e-4, 1.7883050e-4},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(GroundLightManager::runwayFogDensity(c.visibility), c.runway, 1e-10) << c.visibility;
        EXPECT_NEAR(GroundLightManager::taxiFogDensity(c.visibility), c.taxi, 1e-10) << c.visibility;
        EXPECT_NEAR(GroundLightManager::groundFogDensity(c.visibility), c.ground, 1e-10) << c.visibility;
    }
    // exp(-(d z)^2) is 0.01 at 2.5 times the visibility for runway lights.
    const double d = GroundLightManager::runwayFogDensity(4000);
    EXPECT_NEAR(std::exp(-std::pow(d * 10000.0, 2)), 0.01, 1e-9);

    GroundLightManager* manager = GroundLightManager::instance();
    EXPECT_EQ(manager, GroundLightManager::instance());
    manager->update(osg::Vec4f(0.5f, 0.6f, 0.7f, 1.0f), 4000);
    // Same order as the expected densities below, which repeat the 4000 row of the table.
    osg::StateSet* sets[] = {manager->getRunwayLightStateSet(), manager->getTaxiLightStateSet(),
                             manager->getGroundLightStateSet()};
    const double expected[] = {2.1459660e-4, 3.5766100e-4, 3.5766100e-4};
    for (int i = 0; i < 3; ++i) {
        const auto* fog = static_cast<const osg::Fog*>(sets[i]->getAttribute(osg::StateAttribute::FOG));
        // Stops here when the fog is absent, since the checks below dereference it.
        ASSERT_TRUE(fog);
        EXPECT_EQ(fog->getMode(), osg::Fog::EXP2);
        EXPECT_NEAR(fog->getDensity(), expected[i], 1e-9);
        EXPECT_EQ(fog->getColor(), osg::Vec4f(0.5f, 0.6f, 0.7f, 1.0f));
        // DYNAMIC makes OSG's threaded viewers finish drawing with the set before the next update
        // changes it.
        EXPECT_EQ(sets[i]->getDataVariance(), osg::Object::DYNAMIC);
    }
}

TEST(GroundLights, LightClassesFollowTheSunAndTheVisibility)
{
    struct Case {
        float sun;
        double visibility;
        unsigned mask;
    };
    // Each row sits near a switching point. At sun 85, visibility 5000 gives no bits but 4999
    // gives 0x400. As the sun value grows, 0x400 is joined by 0x80 by 89.5, 0x100 at 93 and 0x200
    // at 96, making 0x780.
    const Case cases[] = {
        {96, 10000, 0x780}, {85, 5000, 0x0}, {85, 4999, 0x400}, {85.5f, 20000, 0x400},
        {89.5f, 20000, 0x480}, {92, 20000, 0x480}, {93, 20000, 0x580}, {95, 20000, 0x580},
        {40, 100, 0x400}, {40, 20000, 0x0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GroundLightManager::getLightNodeMask(c.sun, c.visibility), c.mask) << c.sun << " " << c.visibility;
}

} // namespace
