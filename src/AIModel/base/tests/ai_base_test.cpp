#include "src/AIModel/base/ai_base.hpp"

#include "keelson/misc/tests/scratch_folder.hpp"
#include "keelson/props/property_handle.hpp"

#include <gtest/gtest.h>

#include <climits>

using keelson::testing::quoted;
using keelson::testing::readFile;
using keelson::testing::runTool;
using keelson::testing::ScratchFolder;

namespace {

/// A fresh global tree for the objects' global nodes.
struct GlobalTree : ::testing::Test {
    KSPropertyNode_ptr root{new KSPropertyNode};
    GlobalTree() { keelson::PropertyHandleBase::setDefaultRoot(root.get()); }
    ~GlobalTree() override { keelson::PropertyHandleBase::setDefaultRoot(nullptr); }
    KSSharedPtr<AVAIBase> make(int kind = 1) { return new AVAIBase(kind, false); }
};

using AIBaseIds = GlobalTree;
using AIBaseAtmosphere = GlobalTree;
using AIBaseRadar = GlobalTree;
using AIBaseBind = GlobalTree;

} // namespace

// Ids count up by one from 1; past the largest int they go on from the smallest, and the
// count skips -1 (a removed object's mark) and 0 (no object).
TEST_F(AIBaseIds, CountUpAndSkipZeroAndMinusOne)
{
    AVAIBase::setLastId(0);
    EXPECT_EQ(make()->getID(), 1);
    EXPECT_EQ(make(2)->getID(), 2);
    AVAIBase::setLastId(INT_MAX - 1);
    EXPECT_EQ(make()->getID(), INT_MAX);
    EXPECT_EQ(make()->getID(), INT_MIN);
    AVAIBase::setLastId(-3);
    EXPECT_EQ(make()->getID(), -2);
    EXPECT_EQ(make()->getID(), 1);
    AVAIBase::setLastId(0);
}

// The standard atmosphere against the US Standard Atmosphere 1976 (pressure within 0.4 %);
// 36152 ft, the tropopause, is at the isothermal layer's -70 F; just below it the troposphere reads -69.7.
// Mach is the speed in feet per second over the speed of sound.
TEST_F(AIBaseAtmosphere, MatchesTheStandardAtmosphere)
{
    struct Case { double ft, tempF, pressure, pressureTolerance; };
    const Case cases[] = {
        {0, 59, 2116.2, 0.004},        {10000, 23.4, 1455.3, 0.004}, {30000, -47.8, 628.4, 0.004},
        {50000, -70, 242.2, 0.004},    {36151.9, -69.7, 472.7, 0.004}, {36152, -70, 471.3, 0.004},
        {90000, -57.45, 35.8, 0.04},
    };
    auto object = make(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ft);
        object->setAltitude(c.ft);
        object->update(0.1);  // ballistic objects compute their atmosphere in the base step
        EXPECT_NEAR(object->getTemperatureF(), c.tempF, 0.05);
        EXPECT_NEAR(object->getPressure() / c.pressure, 1, c.pressureTolerance);
        EXPECT_NEAR(object->getDensity(), object->getPressure() / (1718 * (c.tempF + 459.7)), 1e-6);
    }
    object->setAltitude(0);
    object->setSpeed(300);
    object->computeAtmosphere();
    EXPECT_NEAR(object->getSoundSpeedFps(), 1116.3, 0.05);
    EXPECT_NEAR(object->getMach(), 0.4536, 5e-5);
}

// The base step keeps the feet-per-degree values and the sound velocity in metres per second,
// except while a replay runs or for static objects.
TEST_F(AIBaseAtmosphere, BaseStepAndSoundVelocity)
{
    auto object = make(1);
    object->setLatitude(60);
    object->setSpeedNorth(0.001);
    object->setSpeedEast(0.002);
    object->setVerticalSpeed(10);
    root->setDoubleValue("/sim/replay/time", 5);
    object->update(0.1);
    EXPECT_EQ(object->getFtPerDegLat(), 0);
    root->setDoubleValue("/sim/replay/time", 0);
    object->update(0.1);
    EXPECT_NEAR(object->getFtPerDegLat(), 366468.96 - 3717.12 * 0.5, 1e-6);
    EXPECT_NEAR(object->getFtPerDegLon(), 365228.16 * 0.5, 1e-6);
    const KSVec3<double> v = object->getSoundVelocityMps();
    EXPECT_NEAR(v[0], 0.001 * (366468.96 - 3717.12 * 0.5) * 0.3048, 1e-9);
    EXPECT_NEAR(v[1], 0.002 * 365228.16 * 0.5 * 0.3048, 1e-9);
    EXPECT_NEAR(v[2], 3.048, 1e-12);
    auto fixed = make(8);
    fixed->update(0.1);
    EXPECT_EQ(fixed->getFtPerDegLat(), 0);
}

// An object 18520 m from the user on a 45 degree geodesic:
//   echo "45 7 45 18520" | GeodSolve -p 9   gives 45.1177163 7.1664305
//   echo "45 7 0" | CartConvert -p 6  and  echo "45.1177163 7.1664305 0" | CartConvert -p 6
//   give a chord of 18519.9937 m, 9.999996 nm.
TEST_F(AIBaseRadar, UserRelativeValues)
{
    AVAIRadarView view;
    view.radarRangeNm = 40;
    view.userPos = KSGeod::fromDegM(7, 45, 0);
    auto object = make();
    object->setLatitude(45.1177163);
    object->setLongitude(7.1664305);
    object->setHeading(90);

    const double d2 = object->updateRadarValues(view);
    EXPECT_TRUE(object->inRange());
    EXPECT_NEAR(object->getBearing(), 45.0, 1e-4);
    EXPECT_NEAR(object->getHOffset(), 45.0, 1e-4);
    EXPECT_NEAR(object->getRangeNm(), 9.999996588, 1e-6);
    EXPECT_NEAR(std::sqrt(d2) * 0.3048, 18519.9936815, 1e-6);
    EXPECT_EQ(object->getHtDiffFt(), 0);
    EXPECT_NEAR(object->getXShift(), std::sin(45 * 0.01745329238474369) * object->getRangeNm(), 1e-4);
    EXPECT_NEAR(object->getRotation(), 90, 1e-12);

    struct Turn { double userHeading, objectHeading, hOffset, rotation; };
    const Turn turns[] = {{225, 225, -180, 0}, {-135, 225, -180, 0}, {0, 360, 45, 0}, {90, 45, -45, 315}};
    for (const Turn& t : turns) {
        view.userHeading = t.userHeading;
        object->setHeading(t.objectHeading);
        object->updateRadarValues(view);
        EXPECT_NEAR(object->getHOffset(), t.hOffset, 1e-4) << t.userHeading;
        EXPECT_NEAR(object->getRotation(), t.rotation, 1e-9) << t.userHeading;
    }

    object->setAltitude(1000);
    object->updateRadarValues(view);
    EXPECT_NEAR(object->getHtDiffFt(), 1000, 1e-9);
    EXPECT_NEAR(object->getElevation(), std::atan2(1000, 18519.9936815 / 0.3048) * 57.2957763671875, 1e-3);
    EXPECT_NEAR(object->getVOffset(), object->getElevation(), 1e-12);

    // Radar off: nothing changes and the result is 0.
    view.radarOn = false;
    view.radarRangeNm = 1;
    EXPECT_EQ(object->updateRadarValues(view), 0);
    EXPECT_TRUE(object->inRange());
    // Beyond 1.1 x the range only the in-range flag changes, unless debugging.
    view.radarOn = true;
    view.userHeading = 0;
    EXPECT_GT(object->updateRadarValues(view), 0);
    EXPECT_FALSE(object->inRange());
    EXPECT_NEAR(object->getHOffset(), -45, 1e-4);
    view.radarDebug = true;
    object->updateRadarValues(view);
    EXPECT_FALSE(object->inRange());
    EXPECT_NEAR(object->getHOffset(), 45, 1e-4);
}

// A subtree left by an earlier object keeps its values until the next object binds it; the
// new object publishes its own position and attitude instead of taking the old ones. Read-only
// nodes refuse writes; the altitude node writes through the setter.
TEST_F(AIBaseBind, ReusedSubtreeShowsTheNewObject)
{
    KSPropertyNode* subtree = root->getNode("ai/models/aircraft", 0, true);
    {
        auto old = make();
        old->setProps(subtree);
        old->setLatitude(50);
        old->setHeading(270);
        old->bind();
        old->unbind();
    }
    EXPECT_EQ(root->getStringValue("/ai/models/model-removed"), std::string("/ai[0]/models[0]/aircraft[0]"));
    EXPECT_DOUBLE_EQ(subtree->getDoubleValue("position/latitude-deg"), 50);

    auto object = make();
    object->setProps(subtree);
    object->setLatitude(49.2);
    object->setAltitude(3000);
    object->setCallsign("AI1");
    object->bind();
    EXPECT_NEAR(object->getLatitude(), 49.2, 1e-12);
    EXPECT_EQ(object->getHeading(), 0);
    EXPECT_NEAR(subtree->getDoubleValue("position/latitude-deg"), 49.2, 1e-12);
    EXPECT_EQ(subtree->getDoubleValue("orientation/true-heading-deg"), 0);
    EXPECT_EQ(subtree->getIntValue("id"), object->getID());
    EXPECT_EQ(subtree->getStringValue("sim/multiplay/callsign"), std::string("AI1"));
    EXPECT_EQ(subtree->getDoubleValue("controls/flight/target-alt"), 3000);

    for (const char* readOnly : {"id", "callsign", "position/global-x", "controls/lighting/nav-lights"}) {
        SCOPED_TRACE(readOnly);
        const std::string before = subtree->getStringValue(readOnly);
        EXPECT_FALSE(subtree->setStringValue(readOnly, "1"));
        EXPECT_EQ(subtree->getStringValue(readOnly), before);
    }
    EXPECT_TRUE(subtree->setDoubleValue("position/altitude-ft", 5000));
    EXPECT_EQ(object->getTargetAltitude(), 5000);
    EXPECT_NEAR(object->getGeodPos().getElevationM(), 1524, 1e-9);
    object->unbind();
}

// The probe prints the atmosphere at each altitude it is given.
TEST(AIProbeAtmosphere, PrintsTheValues)
{
    ScratchFolder dir;
    ASSERT_EQ(runTool(std::string(AI_PROBE) + " atmosphere --speed=300 0 10000 36152 > " + quoted(dir / "out")), 0);
    const std::string out = readFile(dir / "out");
    EXPECT_NE(out.find("alt=0 T=59.0 p=2118.1"), std::string::npos) << out;
    EXPECT_NE(out.find("mach=0.4536"), std::string::npos) << out;
    EXPECT_NE(out.find("alt=10000 T=23.4"), std::string::npos) << out;
    EXPECT_NE(out.find("alt=36152 T=-70.0"), std::string::npos) << out;
    EXPECT_EQ(runTool(std::string(AI_PROBE) + " atmosphere high 2>/dev/null"), 2);
}

// The probe prints the radar values of the case above, and an object beyond 1.1 x the range
// only as out of range.
TEST(AIProbeRadar, PrintsTheUserRelativeValues)
{
    ScratchFolder dir;
    ASSERT_EQ(runTool(std::string(AI_PROBE) + " radar --range=40 45,7,0,0 45.1177163,7.1664305,0,90 46,7 > "
                      + quoted(dir / "out")),
              0);
    const std::string out = readFile(dir / "out");
    EXPECT_NE(out.find("bearing=45.0000"), std::string::npos) << out;
    EXPECT_NE(out.find("range-nm=9.999997"), std::string::npos) << out;  // 9.9999966 nm
    EXPECT_NE(out.find("h-offset=45.0000"), std::string::npos) << out;
    EXPECT_NE(out.find("rotation=90.000000 ht-diff-ft=0.0 in-range=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("in-range=0\n"), std::string::npos) << out;
    EXPECT_EQ(runTool(std::string(AI_PROBE) + " radar 45,7 nan,7 2>/dev/null"), 2);
}

// A scenario entry sets the object through its setters: absent keys take their defaults (the
// model from "/sim/multiplay/default-model", else the glider), the roll always clears the
// no-roll flag, and only the three exact search-order names change the order.
TEST_F(AIBaseBind, ReadsAScenarioEntry)
{
    auto object = make();
    object->readFromScenario(nullptr);
    EXPECT_EQ(object->getModelPath(), "");
    EXPECT_TRUE(object->getNoRoll());

    KSPropertyNode_ptr entry(new KSPropertyNode);
    entry->setDoubleValue("latitude", 49.2);
    entry->setDoubleValue("altitude", 1000);
    entry->setStringValue("search-order", "prefer_ai");
    object->readFromScenario(entry.get());
    EXPECT_EQ(object->getModelPath(), "Models/Geometry/glider.ac");
    EXPECT_NEAR(object->getLatitude(), 49.2, 1e-12);
    EXPECT_NEAR(object->getGeodPos().getElevationM(), 304.8, 1e-9);
    EXPECT_FALSE(object->getNoRoll());
    EXPECT_EQ(object->getSearchOrder(), AVAIBase::DATA_ONLY);

    root->setStringValue("/sim/multiplay/default-model", "");
    entry->setStringValue("search-order", "PREFER_DATA");
    auto second = make();
    second->readFromScenario(entry.get());
    EXPECT_EQ(second->getModelPath(), "");
    EXPECT_EQ(second->getSearchOrder(), AVAIBase::PREFER_DATA);
    second->setModelPath("a/");
    second->setModelPath("b.ac");
    EXPECT_EQ(second->getModelPath(), "a/b.ac");
}

// Body-axis offsets land where the object points: at 0 N 0 E the local north is the earth's
// axis (+z), east is +y and down is -x.
TEST_F(AIBaseRadar, OffsetsInBodyAxes)
{
    auto object = make();
    const KSVec3<double> centre = object->getCartesianPos();
    struct Case { double heading, pitch; KSVec3<double> offset, moved; };
    const Case cases[] = {
        {0, 0, {100, 0, 0}, {0, 0, 100}},
        {90, 0, {100, 0, 0}, {0, 100, 0}},
        {0, 0, {0, 0, 100}, {-100, 0, 0}},
        {0, 90, {100, 0, 0}, {100, 0, 0}},  // nose straight up
        {0, 0, {0, 100, 0}, {0, 100, 0}},
    };
    for (const Case& c : cases) {
        object->setHeading(c.heading);
        object->setPitch(c.pitch);
        const KSVec3<double> d = object->getCartesianPosAt(c.offset) - centre;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(d[i], c.moved[i], 1e-6) << c.heading << " " << c.pitch << " axis " << i;
    }
}

// The parent is the last child of "/ai/models" with that name and children of its own; once
// found it stays; an object without a parent of that name marks itself for removal.
TEST_F(AIBaseBind, FindsItsParent)
{
    auto object = make();
    object->setName("drone");
    EXPECT_FALSE(object->findParentNode());
    EXPECT_FALSE(object->isMarkedForRemoval());

    object->setParentName("mother");
    EXPECT_FALSE(object->findParentNode());
    EXPECT_TRUE(object->isMarkedForRemoval());

    KSPropertyNode* models = root->getNode("ai/models", true);
    models->getNode("carrier", 0, true)->setStringValue("name", "mother");
    models->getNode("carrier", 1, true)->setStringValue("name", "mother");
    models->getNode("ship", 0, true)->setStringValue("name", "other");
    object->markForRemoval(false);
    EXPECT_TRUE(object->findParentNode());
    EXPECT_EQ(object->getSelectedParent(), models->getNode("carrier", 1, false));
    models->getNode("carrier", 1, false)->setStringValue("name", "renamed");
    models->getNode("carrier", 0, false)->setStringValue("name", "renamed");
    EXPECT_TRUE(object->findParentNode());
    EXPECT_EQ(object->getSelectedParent(), models->getNode("carrier", 1, false));
    EXPECT_FALSE(object->isMarkedForRemoval());
}
