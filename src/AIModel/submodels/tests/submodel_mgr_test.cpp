#include "src/AIModel/submodels/submodel_mgr.hpp"

#include "src/AIModel/ballistic/ai_ballistic.hpp"
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/math/geodesy.hpp"

#include <cmath>

namespace {

class Submodels : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(data);
        ai = new AVAIManager;
        ai->bind();
        ai->init();
        ai->postinit();
        AVAIBallistic::setGroundQuery([](double, double, double, double& e, AVAIBallistic::GroundMaterial&) { e = 0; return true; });
    }
    void TearDown() override
    {
        if (mgr) {
            mgr->shutdown();
            mgr->unbind();
        }
        mgr.reset();
        AVAIBallistic::setGroundQuery(nullptr);
        ai->shutdown();
        ai->unbind();
        ai.reset();
        GlobalsTest::TearDown();
    }
    /// A manager that reads the user's submodel file of these submodel elements.
    void load(const std::string& submodels, const std::string& file = "Aircraft/test/submodels.xml")
    {
        avtest::writeFile(data / file, "<?xml version=\"1.0\"?><PropertyList>" + submodels + "</PropertyList>\n");
        props()->setStringValue("/sim/submodels/path", file);
        props()->setDoubleValue("/position/latitude-deg", 52);
        props()->setDoubleValue("/position/longitude-deg", 5);
        props()->setDoubleValue("/position/altitude-ft", 1000 / 0.3048);
        mgr = new AVSubmodelMgr;
        mgr->setAIManager(ai.get());
        mgr->init();
        mgr->postinit();
        // A first frame with the trigger as it stands (false unless a test set it).
        frames(1);
    }
    size_t released() { return props()->getNode("/ai/models", true)->getChildren("ballistic").size(); }
    void frames(int n, double dt = 1.0 / 60)
    {
        for (int i = 0; i < n; ++i)
            mgr->update(dt);
    }
    KSSharedPtr<AVAIManager> ai;
    KSSharedPtr<AVSubmodelMgr> mgr;
};

const char* kTrigger = "<trigger>/controls/test/fire</trigger>";

} // namespace

// Count, repeat, delay and the trigger's edge, one case a row: the releases after the
// trigger has been held for a second of driven time.
TEST_F(Submodels, TriggerCountRepeatAndDelay)
{
    struct Case {
        const char* what;
        const char* element;
        bool trueAtLoad;
        size_t afterOneSecond;
    };
    const Case cases[] = {
        {"count 3, repeat, delay 0.25", "<count>3</count><repeat>true</repeat><delay>0.25</delay>", false, 3},
        {"no repeat", "<count>10</count><delay>0.25</delay>", false, 1},
        {"true at load waits for false", "<count>10</count>", true, 1},
        {"unlimited", "<count>-1</count><repeat>true</repeat><delay>0.25</delay>", false, 4},
        {"no trigger", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        props()->getNode("/ai", true)->removeChildren("submodels");
        props()->setBoolValue("/controls/test/fire", c.trueAtLoad);
        load(std::string("<submodel><name>drop</name><life>-1</life>") + (std::string(c.what) == "no trigger" ? "" : kTrigger) +
             c.element + "</submodel>");
        const size_t before = released();
        if (std::string(c.what) != "no trigger") {
            ASSERT_EQ(mgr->records().size(), 1u);
        }
        if (c.trueAtLoad) {
            frames(60);
            EXPECT_EQ(released() - before, 0u);
            props()->setBoolValue("/controls/test/fire", false);
            frames(1);
        }
        props()->setBoolValue("/controls/test/fire", true);
        frames(60);
        EXPECT_EQ(released() - before, c.afterOneSecond);
        if (std::string(c.what) == "no repeat") {
            props()->setBoolValue("/controls/test/fire", false);
            frames(1);
            props()->setBoolValue("/controls/test/fire", true);
            frames(15); // the delay since the last release has not passed yet
            EXPECT_EQ(released() - before, 1u);
            frames(1);
            EXPECT_EQ(released() - before, 2u);
        }
        if (std::string(c.what) == "unlimited") {
            props()->setIntValue("/ai/submodels/submodel[0]/count", 0);
            frames(60);
            EXPECT_EQ(released() - before, 4u);
        }
        mgr->shutdown();
        mgr.reset();
    }
}

// Release points: "offsets/x-m" 2 is two metres aft, "x-offset" 2 two feet ahead. The parent
// is at 52° N 5° E 1000 m, heading 0; the references are
// "echo 0 -2 0 | CartConvert -l 52 5 1000 -r -p 6" -> 51.99998202809 5 1000 and
// "echo 0 0.6096 0 | CartConvert -l 52 5 1000 -r -p 6" -> 52.00000547784 5 1000.
TEST_F(Submodels, ReleasePointsAndTankMass)
{
    props()->setDoubleValue("/consumables/fuel/tank[2]/level-lbs", 500);
    props()->setDoubleValue("/consumables/fuel/tank[2]/level-gal_us", 80);
    load(std::string("<submodel><name>aft</name><count>1</count><speed>0</speed><life>-1</life>") + kTrigger +
         "<offsets><x-m>2</x-m></offsets></submodel>"
         "<submodel><name>ahead</name><count>1</count><speed>0</speed><life>-1</life>" + kTrigger +
         "<x-offset>2</x-offset></submodel>"
         "<submodel><name>tank</name><count>1</count><weight>100</weight><life>-1</life><contents>/consumables/fuel/tank[2]</contents>" +
         kTrigger + "</submodel>");
    props()->setBoolValue("/controls/test/fire", true);
    frames(1);
    ASSERT_EQ(released(), 3u);
    const struct {
        int index;
        double lat;
    } points[] = {{0, 51.99998202809}, {1, 52.00000547784}};
    for (const auto& p : points) {
        KSPropertyNode* n = props()->getNode("/ai/models/ballistic", p.index, false);
        ASSERT_NE(n, nullptr);
        AVAIBase* object = ai->findObjectByProps(n).get();
        ASSERT_NE(object, nullptr);
        const KSVec3<double> got = KSGeodesy::geodToCart(KSGeod::fromDegM(object->getLongitude(), object->getLatitude(), object->getAltitude() * 0.3048));
        const KSVec3<double> want = KSGeodesy::geodToCart(KSGeod::fromDegM(5, p.lat, 1000));
        EXPECT_LT(length(got - want), 2e-3) << p.index;
    }
    auto* tank = dynamic_cast<AVAIBallistic*>(ai->findObjectByProps(props()->getNode("/ai/models/ballistic", 2, false)).get());
    ASSERT_NE(tank, nullptr);
    EXPECT_NEAR(tank->getMass(), 600 * 0.031080950172, 1e-9);
    EXPECT_EQ(props()->getDoubleValue("/consumables/fuel/tank[2]/level-gal_us"), 0);
}

// Sub-submodels: their nodes go on after the submodels' (5 after 0 to 4), a file naming
// itself is read once, and they leave from where the object hit the ground.
TEST_F(Submodels, SubSubmodelsContinueTheIndicesAndLeaveFromTheImpact)
{
    avtest::writeFile(data / "Aircraft/test/sub.xml",
                      "<?xml version=\"1.0\"?><PropertyList><submodel><name>splash</name><speed>0</speed><life>-1</life>"
                      "<submodel-path>Aircraft/test/sub.xml</submodel-path></submodel></PropertyList>\n");
    std::string five;
    for (int i = 0; i < 5; ++i)
        five += std::string("<submodel><name>s") + std::to_string(i) + "</name><speed>0</speed><impact>true</impact>" +
                (i == 4 ? "<submodel-path>Aircraft/test/sub.xml</submodel-path>" + std::string(kTrigger) : "") +
                "</submodel>";
    props()->setDoubleValue("/position/altitude-ft", 100);
    load(five);
    ASSERT_EQ(mgr->records().size(), 6u);
    EXPECT_NE(props()->getNode("/ai/submodels/subsubmodel[5]"), nullptr);
    EXPECT_EQ(std::string(props()->getStringValue("/ai/submodels/subsubmodel[5]/name")), "splash");
    props()->setDoubleValue("/position/altitude-ft", 100 / 0.3048 + 3000);
    props()->setBoolValue("/controls/test/fire", true);
    frames(1);
    props()->setBoolValue("/controls/test/fire", false);
    ASSERT_EQ(released(), 1u);
    for (int i = 0; i < 60 * 20; ++i) {
        ai->update(1.0 / 60);
        mgr->update(1.0 / 60);
    }
    size_t splashes = 0;
    for (const KSPropertyNode_ptr& n : props()->getNode("/ai/models")->getChildren("ballistic"))
        if (std::string(n->getStringValue("name")) == "splash") {
            ++splashes;
            // It left from the ground where its parent fell (straight down, no wind), and
            // falls on: it reports no impact of its own.
            EXPECT_LT(n->getDoubleValue("position/altitude-ft", 1e6), 1.0);
            EXPECT_NEAR(n->getDoubleValue("position/latitude-deg"), 52, 1e-6);
        }
    EXPECT_EQ(splashes, 1u);
}

// Bad files: unknown elements and a missing tank are logged once per file and skipped; a
// file that is not XML, or is missing, leaves the other records loaded.
TEST_F(Submodels, BadFilesAreLoggedOnceAndSkipped)
{
    avtest::writeFile(data / "Aircraft/test/broken.xml", "<PropertyList><submodel>");
    avtest::LogCapture log(KS_WARN);
    load(std::string("<submodel><name>a</name><colour>red</colour><size>3</size><contents>/no/tank</contents>") + kTrigger +
         "</submodel><submodel><name>b</name><flavour>x</flavour><contents>/no/tank</contents>"
         "<submodel-path>Aircraft/test/broken.xml</submodel-path></submodel>"
         "<submodel><name>c</name><submodel-path>Aircraft/test/missing.xml</submodel-path></submodel>");
    const auto messages = log.take();
    int unknown = 0, tanks = 0;
    for (const auto& m : messages) {
        unknown += m.text.find("unknown element") != std::string::npos;
        tanks += m.text.find("does not exist") != std::string::npos;
    }
    EXPECT_EQ(unknown, 1);
    EXPECT_EQ(tanks, 1);
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "Unable to read AI submodels file"));
    EXPECT_EQ(mgr->records().size(), 3u);
    props()->setBoolValue("/controls/test/fire", true);
    frames(1);
    EXPECT_EQ(released(), 1u);
}

// A value that is neither a number nor a property path is refused with a warning and counts
// as not given; the submodel still releases (it brought the program down).
TEST_F(Submodels, AValueNoPathCanNameIsRefusedAndTheSubmodelStays)
{
    avtest::LogCapture log(KS_WARN);
    load(std::string("<submodel><name>a</name><count>1</count><speed>0</speed><life>-1</life>") + kTrigger +
         "<offsets><x-m>%5</x-m></offsets></submodel>");
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Submodels: x-m '%5' refused"));
    ASSERT_EQ(mgr->records().size(), 1u);
    props()->setBoolValue("/controls/test/fire", true);
    frames(1);
    EXPECT_EQ(released(), 1u);
}
