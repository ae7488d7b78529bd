// Lighting from the project's curve files and the tides from the bodies' sub-points.

#include "src/Time/light.hpp"
#include "src/Time/tide.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/structure/event_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"
#include "keelson/structure/interp_table.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class LightTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
        globals->getEventManager()->init();
        light = new AVLight;
        light->bind();
        light->init();
    }
    void TearDown() override
    {
        light->unbind();
        light.reset();
        GlobalsTest::TearDown();
    }
    KSSharedPtr<AVLight> light;
};

double table(const char* name, double deg)
{
    KSInterpTable t(KSPath(std::string(VANESIM_SOURCE_DATA_DIR) + "/Lighting/" + name));
    return t.interpolate(deg);
}

} // namespace

TEST_F(LightTest, SceneColoursFollowTheCurvesAndSaturation)
{
    struct Case {
        double sunDeg;
        float saturation;
    } cases[] = {{30.0, 1.0f}, {88.0, 1.0f}, {93.0, 0.5f}, {60.0, 2.0f}};
    for (const Case& c : cases) {
        avSetDouble("/rendering/scene/saturation", c.saturation);
        avSetDouble("/environment/relative-humidity", 50.0);
        light->setBodyAngles(c.sunDeg * M_PI / 180.0, 0.0, 2.0);
        light->update(0.01);
        const float s = std::min(c.saturation, 1.0f);  // clamped at the recomputation
        const double diffuse = table("diffuse", float(c.sunDeg)) * s;
        // No sky: the sun's scene colour is white.
        EXPECT_NEAR(avGetNode("/rendering/scene/diffuse/red")->getDoubleValue(), diffuse, 1e-5) << c.sunDeg;
        EXPECT_NEAR(avGetNode("/rendering/scene/diffuse/blue")->getDoubleValue(), diffuse, 1e-5) << c.sunDeg;
        EXPECT_EQ(avGetNode("/rendering/scene/saturation")->getFloatValue(), s);
    }
}

TEST_F(LightTest, DryAirGivesFiniteColours)
{
    avSetDouble("/environment/relative-humidity", 0.0);
    light->setBodyAngles(0.7, 0.3, 2.0);
    light->update(0.01);
    for (const char* channel : {"red", "green", "blue"}) {
        EXPECT_TRUE(std::isfinite(avGetNode(std::string("/rendering/scene/specular/") + channel)->getDoubleValue()));
        EXPECT_TRUE(std::isfinite(avGetNode(std::string("/rendering/scene/ambient/") + channel)->getDoubleValue()));
    }
    EXPECT_TRUE(std::isfinite(light->adj_fog_color()[0]));
}

TEST_F(LightTest, OvercastWhitensTheSkyAndTheSunSideTintsTheFog)
{
    avSetDouble("/rendering/scene/overcast", 1.0);
    light->setBodyAngles(M_PI / 2, 0.0, 2.0);
    light->update(0.01);
    // Overcast 1: plain white times the brightness (before the fog gamma).
    EXPECT_NEAR(light->sky_color()[0], light->sky_color()[2], 1e-5);
    // Looking at the sun (rotation 0 against heading 0 + pi) the fog leans toward the sun
    // colour, white without a sky; looking away the sun's share is 0 and the adjusted fog is
    // the fog itself.
    light->setBodyAngles(M_PI / 2, -M_PI, 2.0);
    light->update(0.01);
    const osg::Vec4f toward = light->adj_fog_color();
    EXPECT_EQ(light->sun_color(), osg::Vec4f(1, 1, 1, light->sun_color()[3]));
    light->setBodyAngles(M_PI / 2, 0.0, 2.0);
    light->update(0.01);
    const osg::Vec4f away = light->adj_fog_color();
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(away[i], light->fog_color()[i], 1e-6) << "channel " << i;
        EXPECT_GT(toward[i], away[i]) << "channel " << i;
        EXPECT_LT(toward[i], 1.0f) << "channel " << i;
    }
    // The blue cast of the fog fades toward the sun: its channels draw closer together.
    EXPECT_LT(toward[2] - toward[0], away[2] - away[0]);
    EXPECT_EQ(toward[3], 0.0f);
}

// The sky's colour at the zenith against the clear sky's measured and modelled luminance,
// as a screen shows it at the exposure of the sun 45 degrees high (display value to the power
// 2.2 gives the luminance relative to that case). References in cd/m2: the analytic
// clear-sky zenith luminance of Preetham, Shirley and Smits (1999) at turbidity 3 (7320 at
// +45 degrees, 2830 at +10, 1770 on the horizon) and measured twilight values (about 3 at the
// end of civil twilight, 6 degrees down; the night sky's 2e-4 at 18 degrees down). Band: within
// a factor of 2 of the reference ratio, on the frame the sun moved and on the next.
TEST_F(LightTest, TheZenithFollowsTheClearSkysLuminanceFromDayThroughTwilightIntoNight)
{
    const auto luminance = [](const osg::Vec4f& c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; };
    const struct {
        double elevationDeg, referenceCdM2;
    } cases[] = {{45, 7320}, {10, 2830}, {0, 1770}, {-6, 3}, {-18, 2e-4}};
    double noon[2] = {0, 0}, noonFog = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elevationDeg);
        light->setBodyAngles((90.0 - c.elevationDeg) * M_PI / 180.0, 0.0, 2.0);
        for (int frame = 0; frame < 2; ++frame) {
            light->update(0.01);
            const double y = luminance(light->sky_color());
            if (c.elevationDeg == 45) {
                noon[frame] = y;
                noonFog = luminance(light->adj_fog_color());
                continue;
            }
            const double relative = std::pow(y / noon[frame], 2.2), reference = c.referenceCdM2 / 7320;
            EXPECT_GT(relative, reference / 2) << "frame " << frame;
            EXPECT_LT(relative, reference * 2) << "frame " << frame;
            // The horizon's fog (adjusted before the sky follows the sun, so a frame late) is
            // no brighter than the noon's, and dark by night.
            const double fog = luminance(light->adj_fog_color());
            if (frame == 1) {
                EXPECT_LE(fog, noonFog * 1.01);
                if (c.elevationDeg < -5)
                    EXPECT_LT(fog, 0.02);
            }
        }
    }
}

TEST_F(LightTest, AtSunsetTheDistantGroundFadesIntoTheSkysGlowAtTheHorizon)
{
    // The fog the ground fades into takes the sunset's glow the sky dome paints over its
    // horizon: warmer than the plain fog toward the sun, half as much away from it, and none
    // of it by day or at night.
    const auto warmth = [&](double sunDeg, double rotation) {
        light->setBodyAngles(sunDeg * M_PI / 180.0, rotation, 2.0);
        light->update(0.01);
        light->update(0.01);
        const osg::Vec4f fog = light->adj_fog_color(), horizon = light->horizon_fog_color();
        return (horizon[0] - fog[0]) - (horizon[2] - fog[2]);
    };
    const double toward = warmth(90.0, -M_PI), away = warmth(90.0, 0.0);
    EXPECT_GT(toward, 0.3);
    EXPECT_NEAR(away, toward / 2, 0.05);
    EXPECT_EQ(warmth(45.0, -M_PI), 0.0f);
    EXPECT_EQ(warmth(120.0, -M_PI), 0.0f);
}

TEST_F(LightTest, ReinitKeepsOneTimer)
{
    const int timers = globals->getEventManager()->realQueue().size();
    EXPECT_GE(timers, 1);
    light->reinit();
    light->reinit();
    EXPECT_EQ(globals->getEventManager()->realQueue().size(), timers);
}

class TideTest : public avtest::GlobalsTest
{
};

TEST_F(TideTest, LevelFromMoonAndSunSubPoints)
{
    KSSharedPtr<AVTide> tide = new AVTide;
    tide->bind();
    tide->update(0.01);  // no lighting subsystem: nothing happens, nothing breaks
    EXPECT_EQ(avGetNode("/sim/time/tide-level-norm")->getDoubleValue(), 0.0);

    KSSharedPtr<AVLight> light = new AVLight;
    globals->addSubsystem("lighting", light.get(), KSSubsystemMgr::DISPLAY);
    // Sub-points at longitude 0 (the light's construction values): at the viewer (0, 0)
    // the level is cos 0 x 0.15 + cos 0 = 1.15, clamped to 1.
    avSetDouble("/sim/current-view/viewer-lon-deg", 0.0);
    avSetDouble("/sim/current-view/viewer-lat-deg", 0.0);
    tide->reinit();
    tide->update(0.01);
    EXPECT_DOUBLE_EQ(avGetNode("/sim/time/tide-level-norm")->getDoubleValue(), 1.0);
    EXPECT_DOUBLE_EQ(avGetNode("/environment/sea/surface/delta-T-tide")->getDoubleValue(), 0.0);
    // At 45 degrees east the moon term is -45 degrees: cos(-90) + 0.15 cos(-90) = 0.
    avSetDouble("/sim/current-view/viewer-lon-deg", 45.0);
    tide->update(0.01);
    EXPECT_NEAR(avGetNode("/sim/time/tide-level-norm")->getDoubleValue(), 0.0, 1e-12);
    EXPECT_NEAR(avGetNode("/environment/sea/surface/delta-T-tide")->getDoubleValue(), 0.5, 1e-12);
    // South and north latitudes of the same size give the same level.
    avSetDouble("/sim/current-view/viewer-lon-deg", 0.0);
    avSetDouble("/sim/current-view/viewer-lat-deg", 30.0);
    tide->update(0.01);
    const double north = tide->getLevel();
    avSetDouble("/sim/current-view/viewer-lat-deg", -30.0);
    tide->reinit();
    tide->update(0.01);
    EXPECT_DOUBLE_EQ(tide->getLevel(), north);
    tide->unbind();
}
