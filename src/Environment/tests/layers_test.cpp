/*
 * Checks how weather layers are read from the property tree, sorted, and blended by altitude. The
 * controller is created on a loaded configuration node, and each update writes its result to that
 * node's interpolated child. Boundary entries go by height above ground and aloft entries by
 * height above sea level, with a transition band between them. The last two tests use LayerTable
 * without a controller.
 */
#include "src/Environment/layers.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/props/props_io.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Environment::LayerInterpolateController;
using Environment::LayerTable;

// Owns the controller and offers start() to load a fixture and interpolatedAt() to move the
// aircraft and run one update. A test calls start() before interpolatedAt(), since the controller
// is null until then.
class LayersTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        config = avGetNode("/environment/config", true);
    }
    void TearDown() override
    {
        // Tests that use only LayerTable never create a controller. Where there is one, it is
        // unbound and destroyed before the base class takes down the globals.
        if (controller)
            controller->unbind();
        controller.reset();
        GlobalsTest::TearDown();
    }

    void start(const char* fixture = "layers.xml")
    {
        // The configuration has to be in the tree before the controller is created on it; bind,
        // init and postinit then follow in that order.
        readProperties(KSPath(std::string(KS_TEST_DIR) + "/" + fixture), config);
        controller.reset(LayerInterpolateController::createInstance(config));
        controller->bind();
        controller->init();
        controller->postinit();
    }

    // Both heights are set before the update, because the two tables are looked up by different
    // ones. The returned node is the same on each call, so read its values before calling again.
    const KSPropertyNode* interpolatedAt(double aglFt, double mslFt, double dt = 0.1)
    {
        avSetDouble("/position/altitude-agl-ft", aglFt);
        avSetDouble("/position/altitude-ft", mslFt);
        controller->update(dt);
        return config->getNode("interpolated");
    }

    // Belongs to the property tree and is looked up anew for each test.
    KSPropertyNode* config = nullptr;
    std::unique_ptr<LayerInterpolateController> controller;
};

TEST_F(LayersTest, BlendsBoundaryAndAloftEntries)
{
    start();
    struct Case {
        double agl, msl, visibility, heading, speed;
    };
    // 250 ft: the midpoint of the boundary entries; 750 ft (1750 ft MSL): half-way between the
    // top boundary entry and the aloft table there, which is the 5000 ft entry held below it.
    const Case cases[] = {
        {250, 1250, 15000, 0, 15},
        {750, 1750, 30000, 50, 30},
        {0, 1000, 10000, 350, 10},
        {6000, 7500, 45000, 105, 50},
        {20000, 21000, 50000, 120, 60},
    };
    // At 250 ft headings 350 and 10 blend to 0 across north. At 750 ft visibility is halfway
    // between 20000 and 40000. At 7500 ft MSL it is the mean of 40000 and 50000, and at 21000 ft
    // the top entry is held.
    for (const Case& c : cases) {
        const KSPropertyNode* env = interpolatedAt(c.agl, c.msl);
        EXPECT_NEAR(env->getDoubleValue("visibility-m"), c.visibility, 1e-6) << c.agl;
        EXPECT_NEAR(env->getDoubleValue("wind-from-heading-deg"), c.heading, 1e-6) << c.agl;
        EXPECT_NEAR(env->getDoubleValue("wind-speed-kt"), c.speed, 1e-6) << c.agl;
    }
    // The transition band defaults to 500 ft; every entry inherited the ground's temperature.
    EXPECT_DOUBLE_EQ(config->getDoubleValue("boundary-transition-ft"), 500);
    // The temperature reached this aloft entry from the ground entry, so inheritance crosses from
    // one table to the other.
    EXPECT_NEAR(config->getDoubleValue("aloft/entry[1]/temperature-sea-level-degc"), 20, 1e-9);
}

TEST_F(LayersTest, PausedOrDisabledKeepsTheLastResult)
{
    start();
    interpolatedAt(250, 1250);
    // A time step of zero stands for a paused simulator: the aircraft is now at ground level,
    // where 10000 would apply, but the earlier 15000 stays.
    EXPECT_NEAR(interpolatedAt(0, 1000, 0.0)->getDoubleValue("visibility-m"), 15000, 1e-6);
    config->setBoolValue("enabled", false);
    EXPECT_NEAR(interpolatedAt(0, 1000)->getDoubleValue("visibility-m"), 15000, 1e-6);
    config->setBoolValue("enabled", true);
    // Once enabled again, a single update brings the result up to the current position.
    EXPECT_NEAR(interpolatedAt(0, 1000)->getDoubleValue("visibility-m"), 10000, 1e-6);
}

TEST_F(LayersTest, SeaLevelPressureIsSharedWithinOneTable)
{
    start();
    // Written to entry 1 and read from entry 0, so the value travels between siblings; the aloft
    // table keeps its own 29.92.
    config->setDoubleValue("boundary/entry[1]/pressure-sea-level-inhg", 30.10);
    EXPECT_DOUBLE_EQ(config->getDoubleValue("boundary/entry[0]/pressure-sea-level-inhg"), 30.10);
    EXPECT_DOUBLE_EQ(config->getDoubleValue("aloft/entry[0]/pressure-sea-level-inhg"), 29.92);
    // The entry's pressure at its elevation follows.
    EXPECT_GT(config->getDoubleValue("boundary/entry[0]/pressure-inhg"), 30.0);
}

TEST_F(LayersTest, TablesAreSortedAndDuplicatesRemoved)
{
    KSPropertyNode* root = avGetNode("/test/table", true);
    // Unsorted on purpose, with 2000.4 close enough to 2000 to count as the same altitude. The
    // lower of the two remains, leaving three entries.
    const double listed[] = {3000, 1000, 2000, 2000.4};
    for (int i = 0; i < 4; ++i) {
        root->getChild("entry", i, true)->setDoubleValue("elevation-ft", listed[i]);
        root->getChild("entry", i, true)->setDoubleValue("visibility-m", 1000 * (i + 1));
    }
    avtest::LogCapture log(KS_ALERT);
    LayerTable table(root);
    // The entries are read here, so the capture above must already be active to see the message
    // about the duplicate.
    table.read();
    ASSERT_EQ(table.size(), 3u);
    EXPECT_DOUBLE_EQ(table[0]->altitude_ft, 1000);
    EXPECT_DOUBLE_EQ(table[1]->altitude_ft, 2000);
    EXPECT_DOUBLE_EQ(table[2]->altitude_ft, 3000);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Removing duplicate altitude entry"));
}

TEST_F(LayersTest, MalformedEntriesAreRefusedWithAWarning)
{
    KSPropertyNode* root = avGetNode("/test/table", true);
    root->getChild("entry", 0, true)->setDoubleValue("elevation-ft", 0);
    root->getChild("entry", 1, true)->setStringValue("elevation-ft", "high");
    root->getChild("entry", 2, true)->setStringValue("elevation-ft", "");
    // Only 0.05 ft above the first entry, so it is dropped as a duplicate and not as malformed.
    root->getChild("entry", 3, true)->setDoubleValue("elevation-ft", 0.05);
    root->getChild("entry", 4, true)->setDoubleValue("elevation-ft", 900);
    // A bad value costs only that value: the 900 ft entry stays in the table with the default
    // visibility of 32000.
    root->getChild("entry", 4)->setStringValue("visibility-m", "nan");
    avtest::LogCapture log(KS_WARN);
    LayerTable table(root);
    table.read();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_DOUBLE_EQ(table[1]->altitude_ft, 900);
    EXPECT_DOUBLE_EQ(table[1]->environment.get_visibility_m(), 32000); // the bad value left out
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "not a number"));
}

} // namespace
