// The carrier and the escort as the AI manager makes and runs them.
//
// Reference position from GeographicLib (the escort's station 1 nm at 80 degrees true from
// its parent at 10 N 20 E):
//   echo "10 20 80 1852" | GeodSolve -p 9   -> 10.00290712334166 20.01663526770729
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/AIModel/ships/ai_carrier.hpp"
#include "src/AIModel/ships/ai_escort.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

using avtest::LogCapture;

namespace {

class AICarrierTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(data);
        manager = new AVAIManager;
        globals->addSubsystem("ai-model", manager.get(), KSSubsystemMgr::POST_FDM);
        manager->bind();
        manager->init();
        manager->postinit();
    }
    void TearDown() override
    {
        manager->shutdown();
        manager->unbind();
        globals->getSubsystemMgr()->remove("ai-model");
        manager.reset();
        GlobalsTest::TearDown();
    }
    KSSharedPtr<AVAIBase> add(const std::map<std::string, std::string>& keys)
    {
        KSPropertyNode_ptr entry = new KSPropertyNode;
        for (const auto& [k, v] : keys)
            entry->setStringValue(k, v);
        return manager->addObject(entry.get());
    }
    KSSharedPtr<AVAICarrier> carrier(const std::map<std::string, std::string>& extra = {})
    {
        std::map<std::string, std::string> keys = {{"type", "carrier"},     {"name", "Osprey"},
                                                   {"pennant-number", "CV-1"}, {"latitude", "10"},
                                                   {"longitude", "20"},      {"heading", "350"},
                                                   {"speed", "0"},           {"flols-pos/x-offset-m", "200"},
                                                   {"flols-pos/z-offset-m", "20"}};
        for (const auto& [k, v] : extra)
            keys[k] = v;
        KSSharedPtr<AVAIBase> made = add(keys);
        return dynamic_cast<AVAICarrier*>(made.get());
    }
    void wind(double from, double kt)
    {
        props()->setDoubleValue("/environment/config/boundary/entry[0]/wind-from-heading-deg", from);
        props()->setDoubleValue("/environment/config/boundary/entry[0]/wind-speed-kt", kt);
    }
    KSSharedPtr<AVAIManager> manager;
};

} // namespace

// "controls/in-to-wind" starts the launch turn: light wind keeps the base course at 23 kt,
// 20 kt from 090 steers 090 at 10 kt. Without AI control the carrier holds its own heading and
// speed.
TEST_F(AICarrierTest, LaunchTurnIntoTheWind)
{
    struct Case {
        double windFrom, windKt, heading, speed;
    } cases[] = {{90, 2, 350, 23}, {90, 20, 90, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windKt);
        auto ship = carrier({{"ai-control", "true"}, {"speed", "15"}});
        ASSERT_NE(ship, nullptr);
        wind(c.windFrom, c.windKt);
        manager->update(0.1);
        EXPECT_NEAR(ship->getTargetHeading(), 350, 1e-9) << "on its base course";
        ASSERT_TRUE(ship->getProps()->setBoolValue("controls/in-to-wind", true));
        manager->update(0.1);
        EXPECT_TRUE(ship->getProps()->getBoolValue("controls/turn-to-launch-hdg"));
        EXPECT_NEAR(ship->getProps()->getDoubleValue("controls/tgt-heading-degs"), c.heading, 1e-9);
        EXPECT_NEAR(ship->getTargetSpeed(), c.speed, 1e-9);
        ship->markForRemoval();
        manager->update(0);
    }
    auto own = carrier({{"speed", "12"}});
    wind(90, 20);
    own->getProps()->setBoolValue("controls/in-to-wind", true);
    for (int i = 0; i < 100; ++i)
        manager->update(0.1);
    EXPECT_NEAR(own->getHeading(), 350, 1e-9);
    EXPECT_NEAR(own->getSpeed(), 12, 1e-9);
}

// The wind over the deck of a carrier lying still at 000 in 20 kt from 090 is 20 kt from
// 090; in a recovery turn a relative wind of -8 degrees keeps the current heading.
TEST_F(AICarrierTest, RelativeWindAndRecovery)
{
    auto ship = carrier({{"heading", "0"}});
    wind(90, 20);
    manager->update(0.1);
    KSPropertyNode* p = ship->getProps();
    EXPECT_NEAR(p->getDoubleValue("environment/rel-wind-speed-kts"), 20, 1e-9);
    EXPECT_NEAR(p->getDoubleValue("environment/rel-wind-from-degs"), 90, 1e-9);
    EXPECT_NEAR(p->getDoubleValue("environment/rel-wind-from-carrier-hdg-degs"), 90, 1e-9);
    EXPECT_FALSE(p->getBoolValue("environment/in-to-wind"));

    ship->setAIControl(true);
    ship->setTurnToRecovery(true);
    wind(352, 20);
    manager->update(0.1);
    manager->update(0.1);
    EXPECT_NEAR(p->getDoubleValue("environment/rel-wind-from-carrier-hdg-degs"), -8, 0.1);
    EXPECT_NEAR(ship->getTargetHeading(), ship->getHeading(), 1e-9);
    EXPECT_NEAR(ship->getTargetSpeed(), 10, 1e-9);
}

// An eye 100 m from the landing aid and 6 m above it, behind, sees it at asin(6/100) = 3.43981 degrees,
// source light 3. The blast deflectors rise while the launch bar is engaged and start down
// in the frame after it lets go.
TEST_F(AICarrierTest, LandingAidAndDeflectors)
{
    auto ship = carrier();
    const KSVec3<double> aid(-200, 0, -20);
    ship->setEyeSource([&] { return ship->getCartesianPosAt(aid + KSVec3<double>(-std::sqrt(100.0 * 100 - 36), 0, -6)); });
    manager->update(0.1);
    EXPECT_NEAR(ship->getProps()->getDoubleValue("controls/flols/angle-degs"), 3.43981, 1e-5);
    EXPECT_EQ(ship->getProps()->getIntValue("controls/flols/source-lights"), 3);
    EXPECT_NEAR(ship->getProps()->getDoubleValue("controls/flols/distance-m"), 100, 1e-6);

    props()->setStringValue("/gear/launchbar/state", "Engaged");
    for (int i = 0; i < 600; ++i)
        manager->update(0.1);
    EXPECT_TRUE(ship->getProps()->getBoolValue("controls/jbd"));
    const double raised = ship->deflectors().position;
    EXPECT_GT(raised, 0.95);
    props()->setStringValue("/gear/launchbar/state", "Disengaged");
    manager->update(0.1);
    EXPECT_LT(ship->deflectors().position, raised) << "lowering begins at once";
    for (int i = 0; i < 600; ++i)
        manager->update(0.1);
    EXPECT_LT(ship->deflectors().position, 0.05);
}

// Look-ups: the registered scenario lists its carrier under name and pennant; the scenario
// carrier is found before any object exists and its scenario goes on the start-up list; the
// live carrier is found by either and gives its deck spots where the body offsets put them.
TEST_F(AICarrierTest, LookUpsByNameAndPennant)
{
    avtest::writeFile(data / "AI" / "fleet.xml",
                      "<PropertyList><scenario><name>Fleet</name><description>d</description>"
                      "<entry><type>carrier</type><name>Osprey</name><pennant-number>CV-1</pennant-number>"
                      "<latitude>49.2</latitude><longitude>-123.5</longitude>"
                      "<parking-pos><name>cat-1</name><x-offset-m>80</x-offset-m><y-offset-m>-8</y-offset-m>"
                      "<z-offset-m>20</z-offset-m><heading-offset-deg>-3</heading-offset-deg></parking-pos>"
                      "<parking-pos><name>cat-2</name><x-offset-m>90</x-offset-m><z-offset-m>20</z-offset-m>"
                      "</parking-pos></entry></scenario></PropertyList>");
    manager->shutdown();
    manager->init();
    KSPropertyNode* record = props()->getNode("/sim/ai/scenarios/scenario[0]/carrier[0]");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->getStringValue("name[0]"), std::string("Osprey"));
    EXPECT_EQ(record->getStringValue("name[1]"), std::string("CV-1"));
    EXPECT_EQ(record->getStringValue("parking-pos[1]"), std::string("cat-2"));

    KSGeod pos;
    EXPECT_FALSE(AVAICarrier::findScenarioCarrier("Heron", pos));
    ASSERT_TRUE(AVAICarrier::findScenarioCarrier("CV-1", pos));
    EXPECT_NEAR(pos.getLatitudeDeg(), 49.2, 1e-12);
    EXPECT_NEAR(pos.getLongitudeDeg(), -123.5, 1e-12);
    EXPECT_EQ(props()->getStringValue("/sim/ai/scenario"), std::string("fleet"));

    EXPECT_EQ(AVAICarrier::findCarrierByNameOrPennant("CV-1"), nullptr);
    manager->postinit();
    auto byPennant = AVAICarrier::findCarrierByNameOrPennant("CV-1");
    ASSERT_NE(byPennant, nullptr);
    EXPECT_EQ(AVAICarrier::findCarrierByNameOrPennant("Osprey"), byPennant);
    EXPECT_EQ(byPennant->getProps()->getStringValue("sign"), std::string("CV-1"));

    double heading = 0;
    KSVec3<double> uvw;
    EXPECT_FALSE(byPennant->getParkPosition("cat-9", pos, heading, uvw));
    ASSERT_TRUE(byPennant->getParkPosition("cat-1", pos, heading, uvw));
    const KSGeod expected = KSGeodesy::cartToGeod(byPennant->getCartesianPosAt(KSVec3<double>(-80, -8, -20)));
    EXPECT_NEAR(pos.getLatitudeDeg(), expected.getLatitudeDeg(), 1e-12);
    EXPECT_NEAR(pos.getLongitudeDeg(), expected.getLongitudeDeg(), 1e-12);
    EXPECT_NEAR(pos.getElevationM(), 20, 0.01);
    EXPECT_NEAR(heading, -3, 1e-12);
}

// Parent at 10 N 20 E heading 350 and a station 1 nm off at a relative 90 degrees: after init
// the escort lies on it, at 80 degrees true; a true 90 is a relative 100. 1 nm behind its
// station behind a 25 kt parent it speeds up to the 30 kt cap.
TEST_F(AICarrierTest, EscortTakesAndKeepsItsStation)
{
    auto parent = carrier();
    auto made = add({{"type", "escort"}, {"name", "Tern"}, {"station/parent", "Osprey"}, {"station/range-nm", "1"},
                     {"station/brg-deg", "90"}});
    auto* escort = dynamic_cast<AVAIEscort*>(made.get());
    ASSERT_NE(escort, nullptr);
    EXPECT_FALSE(escort->isMarkedForRemoval());
    EXPECT_NEAR(escort->getLatitude(), 10.00290712334166, 1e-8);
    EXPECT_NEAR(escort->getLongitude(), 20.01663526770729, 1e-8);
    EXPECT_NEAR(escort->bearings().trueDeg, 80, 1e-9);
    EXPECT_NEAR(escort->getProps()->getDoubleValue("station/rel-bearing-deg"), 90, 1e-9);
    EXPECT_EQ(escort->getProps()->getStringValue("controls/parent-name"), std::string("Osprey"));

    auto made2 = add({{"type", "escort"}, {"name", "Skua"}, {"station/parent", "Osprey"}, {"station/brg-deg", "90"},
                      {"station/deg-true", "true"}});
    auto* trueBearing = dynamic_cast<AVAIEscort*>(made2.get());
    EXPECT_NEAR(trueBearing->bearings().relativeDeg, 100, 1e-9);

    parent->getProps()->setDoubleValue("velocities/speed-kts", 25);
    parent->setSpeed(25);
    escort->setLatitude(escort->getLatitude() - 1.0 / 60);
    manager->update(0.1);
    EXPECT_NEAR(escort->getTargetSpeed(), 30, 1e-9);
}

// An escort named after no object is removed; one that is its own parent keeps its course
// instead of chasing itself.
TEST_F(AICarrierTest, EscortWithoutAUsableParent)
{
    auto lost = add({{"type", "escort"}, {"name", "Lost"}, {"station/parent", "Nobody"}});
    EXPECT_TRUE(lost->isMarkedForRemoval());
    LogCapture log;
    auto self = add({{"type", "escort"}, {"name", "Loop"}, {"station/parent", "Loop"}, {"latitude", "10"},
                     {"longitude", "20"}, {"heading", "45"}, {"speed", "8"}});
    EXPECT_TRUE(LogCapture::contains(log.take(), "leads back to itself"));
    EXPECT_FALSE(self->isMarkedForRemoval());
    for (int i = 0; i < 300; ++i)
        manager->update(0.1);
    EXPECT_NEAR(self->getHeading(), 45, 1e-9);
    EXPECT_NEAR(self->getSpeed(), 8, 1e-9);
}
