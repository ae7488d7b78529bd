/*
 * Tests the ground elevation query and its two users, ridge lift and the terrain sampler. Most
 * tests replace the query with a small function describing an artificial ground, write the inputs
 * as properties, run the subsystem for chosen time steps and read the outputs back from the tree.
 * The query is state shared by all of them, so the base fixture hands it back to the scenery after
 * each test. Subsystems are bound and initialised before their first update and unbound before
 * they are destroyed.
 */
#include "src/Environment/elevation_query.hpp"
#include "src/Environment/ridge_lift.hpp"
#include "src/Environment/terrain_sampler.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// The aircraft starts here in each test, and northOf() measures from here, so a moved aircraft
// does not move the artificial ground.
constexpr double kLat0 = 45.0;
constexpr double kMetresPerDegLat = 111132.0; // near 45°, close enough for 2 km

// Metres north of the aircraft's latitude.
double northOf(const KSGeod& p) { return (p.getLatitudeDeg() - kLat0) * kMetresPerDegLat; }

class TerrainTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        avSetDouble("/position/latitude-deg", kLat0);
        avSetDouble("/position/longitude-deg", 7.0);
    }
    void TearDown() override
    {
        // The installed query outlives a test; without this the next one would start on the
        // artificial ground of the last.
        avUseSceneryElevation();
        GlobalsTest::TearDown();
    }
};

TEST_F(TerrainTest, TheGroundComesFromTheScenery)
{
    // Starts at -1 so that the 0 expected below cannot be a leftover of the initial value.
    double elevation = -1;
    EXPECT_FALSE(avEnvironmentElevation(KSGeod::fromDegM(7, kLat0, 9000), elevation)); // no scenery yet
    KSSharedPtr<AVScenery> scenery(new AVScenery);
    globals->addSubsystem("scenery", scenery.get(), KSSubsystemMgr::DISPLAY);
    scenery->init();
    // The scenery stand-in's ground is flat at sea level.
    ASSERT_TRUE(avEnvironmentElevation(KSGeod::fromDegM(7, kLat0, 9000), elevation));
    EXPECT_NEAR(elevation, 0.0, 1e-3);
    globals->getSubsystemMgr()->remove("scenery");
}

// ---- Ridge lift ----------------------------------------------------------------------------------

class RidgeLiftTest : public TerrainTest
{
protected:
    // Ground 50 m high at the aircraft and south of it, falling to 0 over the 250 m north of it.
    static void slopeFallingNorth()
    {
        // The slope is 0.2: 100 m north the ground is at 30 m, from 250 m on at 0. South of the
        // aircraft northOf() is negative, and the clamp holds the ground at 50.
        avSetEnvironmentElevationQuery([](const KSGeod& p, double& elevation) {
            elevation = std::clamp(50.0 - northOf(p) * 0.2, 0.0, 50.0);
            return true;
        });
        // The aircraft's own ground is a separate input, in feet, and has to agree with the
        // query's 50 m at distance 0.
        avSetDouble("/position/ground-elev-ft", 50 / 0.3048);
    }
    // Makes a new AVRidgeLift for each call, so no filter state passes from one result to the next
    // and calls can be compared in one expression. The result is read after unbind(), so the value
    // has to stay in the tree once the property is untied.
    double liftAt(double windFromDeg, double windKt, double aglM)
    {
        avSetDouble("/environment/config/boundary/entry[0]/wind-from-heading-deg", windFromDeg);
        avSetDouble("/environment/config/boundary/entry[0]/wind-speed-kt", windKt);
        avSetDouble("/position/altitude-agl-ft", aglM / 0.3048);
        AVRidgeLift lift;
        lift.init();
        lift.bind();
        lift.update(10.0); // a long step: the filter reaches its target at once
        lift.unbind();
        return avGetDouble("/environment/ridge-lift-fps");
    }
};

TEST_F(RidgeLiftTest, RisesWithTheWindUpTheSlope)
{
    slopeFallingNorth();
    // Wind from the north blows up the slope: a[0] = 0.2 sin(atan(5 · 0.2^1.7)).
    const double factor = 0.2 * std::sin(std::atan(5 * std::pow(0.2, 1.7)));
    EXPECT_NEAR(factor, 0.0617, 0.0001);
    // 20 kt are 10.29 m/s; times 0.0617 that is 0.635 m/s, or 2.08 fps.
    EXPECT_NEAR(liftAt(0, 20, 100), 20 * 1852.0 / 3600 * factor * 3.2808398950131235, 0.02);
    EXPECT_NEAR(liftAt(0, 20, 100), 2.08, 0.01);
    // Lift is proportional to wind speed.
    EXPECT_NEAR(liftAt(0, 10, 100), liftAt(0, 20, 100) / 2, 1e-9);
    // Height above ground scales the lift: half of the 100 m value at the surface, three quarters
    // at 20 m.
    EXPECT_NEAR(liftAt(0, 20, 20), liftAt(0, 20, 100) * 0.75, 1e-9);
    EXPECT_NEAR(liftAt(0, 20, 0), liftAt(0, 20, 100) * 0.5, 1e-9);
    // From the south the aircraft is on the lee side of nothing upwind: no lift.
    EXPECT_LE(liftAt(180, 20, 100), 0.0);
}

TEST_F(RidgeLiftTest, NothingOverFlatGround)
{
    avSetEnvironmentElevationQuery([](const KSGeod&, double& elevation) {
        elevation = 300;
        return true;
    });
    // Must equal the 300 m of the query, or the aircraft would seem to stand on a step and the
    // lift would not be exactly 0.
    avSetDouble("/position/ground-elev-ft", 300 / 0.3048);
    for (double heading : {0.0, 90.0, 225.0})
        EXPECT_EQ(liftAt(heading, 30, 100), 0.0) << heading;
    // Without any ground found the probes take the aircraft's ground: flat again.
    avSetEnvironmentElevationQuery(nullptr);
    EXPECT_EQ(liftAt(0, 30, 100), 0.0);
}

TEST_F(RidgeLiftTest, DisabledLiftDecaysToZero)
{
    slopeFallingNorth();
    avSetBool("/environment/ridge-lift/enabled", true);
    avSetDouble("/environment/config/boundary/entry[0]/wind-from-heading-deg", 0);
    // 50 kt instead of 20 raises the 2.08 fps to about 5.2, which the check for more than 5 relies
    // on.
    avSetDouble("/environment/config/boundary/entry[0]/wind-speed-kt", 50);
    avSetDouble("/position/altitude-agl-ft", 100 / 0.3048);
    AVRidgeLift lift;
    lift.init();
    lift.bind();
    lift.update(10.0);
    double previous = lift.getStrength();
    EXPECT_GT(previous, 5.0);
    const double kept = previous;
    lift.update(0.0); // no time passes: nothing changes
    // A negative step must be ignored like a zero one, not run the filter backwards.
    lift.update(-1.0);
    EXPECT_EQ(lift.getStrength(), kept);

    avSetBool("/environment/ridge-lift/enabled", false);
    int steps = 0;
    // Each step has to lower the lift, and it has to arrive at exactly 0, which a purely
    // exponential decay would not do in this time. The limit of 1000 steps ends the loop if it
    // never arrives.
    while (lift.getStrength() > 0 && steps < 1000) {
        lift.update(0.1);
        EXPECT_LT(lift.getStrength(), previous);
        previous = lift.getStrength();
        ++steps;
    }
    EXPECT_EQ(lift.getStrength(), 0.0);
    EXPECT_GT(steps, 30); // about a second per e-fold
    EXPECT_EQ(avGetDouble("/environment/ridge-lift-fps"), 0.0);
    EXPECT_DOUBLE_EQ(avGetDouble("/environment/ridge-lift/probe-elev-m[1]"), 0.0);
    lift.unbind();
}

// ---- Terrain sampler -------------------------------------------------------------------------------

class TerrainSamplerTest : public TerrainTest
{
protected:
    void SetUp() override
    {
        TerrainTest::SetUp();
        root = avGetNode("/environment/terrain", true);
        area = root->getChild("area", 0, true);
        area->setBoolValue("input/use-aircraft-position", true);
    }
    void TearDown() override
    {
        // A test may end before start() has made a sampler. An existing one is unbound before it
        // is destroyed, since the tree would otherwise keep ties to a dead object.
        if (sampler)
            sampler->unbind();
        sampler.reset();
        TerrainTest::TearDown();
    }
    // Takes feet, as the histogram does, while the query answers in metres.
    static void flatAt(double feet)
    {
        avSetEnvironmentElevationQuery([feet](const KSGeod&, double& elevation) {
            elevation = feet * 0.3048;
            return true;
        });
    }
    // Replaces and destroys any earlier sampler, so a test that starts twice has to unbind the
    // first one itself. Inputs written before the call are picked up.
    void start()
    {
        sampler.reset(Environment::TerrainSampler::createInstance(root));
        sampler->bind();
        sampler->init();
    }
    // One long frame: budget enough for a whole sample set.
    void frame(double dt = 100.0) { sampler->update(dt); }
    double output(const char* name) const { return area->getDoubleValue(std::string("output/") + name); }

    KSPropertyNode* root = nullptr;
    KSPropertyNode* area = nullptr;
    std::unique_ptr<Environment::TerrainSampler> sampler;
};

TEST_F(TerrainSamplerTest, HistogramOfTheSampledElevations)
{
    struct Case {
        double groundFt;
        int step;
        double expected;
    };
    // Elevations are reported as the lower edge of their bin: 1234 ft with 500 ft bins lies in bin
    // 2, giving 1000. 25000 is beyond the 20 bins and counts in the last, 19 * 500 = 9500; -200
    // counts in bin 0. With 250 ft bins 1234 lies in bin 4, again 1000.
    const Case cases[] = {{1234, 500, 1000}, {25000, 500, 9500}, {-200, 500, 0}, {1234, 250, 1000}};
    for (const Case& c : cases) {
        flatAt(c.groundFt);
        area->setIntValue("input/elevation-histogram-step-ft", c.step);
        start();
        frame();
        ASSERT_TRUE(area->getBoolValue("output/valid")) << c.groundFt;
        // On flat ground all samples share one bin, so the five statistics coincide.
        for (const char* name : {"alt-median-ft", "alt-offset-ft", "alt-min-ft", "alt-layered-ft", "alt-mean-ft"})
            EXPECT_DOUBLE_EQ(output(name), c.expected) << c.groundFt << " " << name;
        EXPECT_DOUBLE_EQ(output("latitude-deg"), kLat0);
        sampler->unbind();
    }
    start();
    // The step of 250 from the last case is still in the tree, and the bins cover 10000 ft: 10000
    // / 250 = 40.
    EXPECT_EQ(area->getIntValue("input/elevation-histogram-count"), 40);
    // A step of 0 cannot divide the range; it is replaced by 500, not by the previous 250.
    area->setIntValue("input/elevation-histogram-step-ft", 0);
    EXPECT_EQ(area->getIntValue("input/elevation-histogram-step-ft"), 500);
    EXPECT_EQ(area->getIntValue("input/elevation-histogram-count"), 20);
}

TEST_F(TerrainSamplerTest, NoGroundNoStatistics)
{
    avSetEnvironmentElevationQuery(nullptr);
    start();
    frame(0.01);
    EXPECT_FALSE(area->getBoolValue("output/valid"));
    EXPECT_EQ(output("alt-median-ft"), 0.0);
}

TEST_F(TerrainSamplerTest, MovingCentreReusesMostSamples)
{
    flatAt(1234);
    start();
    frame();
    ASSERT_TRUE(area->getBoolValue("output/valid"));
    // 2 km keeps the set; 5 km (more than a tenth of the 40 km radius) drops the newest 200.
    avSetDouble("/position/latitude-deg", kLat0 + 2000 / kMetresPerDegLat);
    frame();
    // The reported centre stays the one the samples were taken around, not the aircraft's present
    // place.
    EXPECT_DOUBLE_EQ(output("latitude-deg"), kLat0);
    // The ground changes only now, so new samples (bin 3000) can be told from the kept ones (bin
    // 1000).
    flatAt(3300);
    avSetDouble("/position/latitude-deg", kLat0 + 5000 / kMetresPerDegLat);
    frame();
    ASSERT_TRUE(area->getBoolValue("output/valid"));
    EXPECT_DOUBLE_EQ(output("alt-median-ft"), 1000);  // 800 old samples at 1234 ft
    // The mean is taken over bin edges and gives 1400; the raw elevations would give 1647.2.
    EXPECT_DOUBLE_EQ(output("alt-mean-ft"), 1000 * 0.8 + 3000 * 0.2);
    EXPECT_NEAR(output("latitude-deg"), kLat0 + 5000 / kMetresPerDegLat, 1e-9);
}

TEST_F(TerrainSamplerTest, CentreFollowsHeadingAndSpeed)
{
    flatAt(1234);
    // Chosen so that seconds equal metres: 1000 s due east on the equator, where a degree of
    // longitude has its full length, is 1000 / 111319.5 = 0.00898°.
    area->setDoubleValue("input/speed-kt", 3600.0 / 1852.0); // one metre per second
    area->setDoubleValue("input/heading-deg", 90);
    area->setDoubleValue("input/latitude-deg", 0.0);
    area->setDoubleValue("input/longitude-deg", 0.0);
    start();
    frame(1000.0);
    EXPECT_NEAR(area->getDoubleValue("input/longitude-deg"), 1000 / 111319.5, 1e-4);
    EXPECT_NEAR(area->getDoubleValue("input/latitude-deg"), 0.0, 1e-6);
}

TEST_F(TerrainSamplerTest, EnabledSwitches)
{
    flatAt(1234);
    start();
    // Either switch alone stops the sampling. Once both are on, the next frame delivers a valid
    // result without a new init().
    root->setBoolValue("enabled", false);
    frame();
    EXPECT_FALSE(area->getBoolValue("output/valid"));
    root->setBoolValue("enabled", true);
    area->setBoolValue("enabled", false);
    frame();
    EXPECT_FALSE(area->getBoolValue("output/valid"));
    area->setBoolValue("enabled", true);
    frame();
    EXPECT_TRUE(area->getBoolValue("output/valid"));
}

} // namespace
