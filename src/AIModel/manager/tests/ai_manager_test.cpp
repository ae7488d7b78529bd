#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <stdexcept>

using avtest::LogCapture;

namespace {

// An object whose update counts its calls and throws when told to.
class Probe : public AVAIBase
{
public:
    enum Throw { None, Core, Std };
    explicit Probe(int kind = otShip, Throw t = None) : AVAIBase(kind, false), _throw(t) {}
    const char* getTypeString() const override { return _kind == otShip ? "ship" : "aircraft"; }
    void update(double dt) override
    {
        ++updates;
        AVAIBase::update(dt);
        if (_throw == Core)
            throw ks_exception("no runway 45L at EHAM", "AIProbe");
        if (_throw == Std)
            throw std::out_of_range("map::at");
    }
    int updates = 0;

private:
    Throw _throw;
};

class AIManagerTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        manager = new AVAIManager;
        manager->bind();
        manager->init();
        manager->postinit();
    }
    void TearDown() override
    {
        manager->shutdown();
        manager->unbind();
        manager.reset();
        GlobalsTest::TearDown();
    }
    KSSharedPtr<Probe> attach(int kind = AVAIBase::otShip, Probe::Throw t = Probe::None)
    {
        KSSharedPtr<Probe> p(new Probe(kind, t));
        manager->attach(p.get());
        return p;
    }
    int count() { return props()->getIntValue("/ai/models/count", -1); }
    KSSharedPtr<AVAIManager> manager;
};

} // namespace

// Slots: the first one no valid object holds; a valid slot with the new object's id is
// marked invalid on the way.
TEST_F(AIManagerTest, ObjectsTakeTheFirstFreeSlotOfTheirType)
{
    auto first = attach();
    auto second = attach();
    EXPECT_EQ(first->getProps(), props()->getNode("/ai/models/ship[0]"));
    EXPECT_EQ(second->getProps(), props()->getNode("/ai/models/ship[1]"));
    EXPECT_TRUE(props()->getBoolValue("/ai/models/ship[0]/valid"));
    EXPECT_EQ(count(), 2);

    first->markForRemoval();
    manager->update(0.1);
    EXPECT_FALSE(props()->getBoolValue("/ai/models/ship[0]/valid"));
    EXPECT_EQ(props()->getIntValue("/ai/models/ship[0]/id"), -1);
    EXPECT_EQ(count(), 1);
    auto third = attach();
    EXPECT_EQ(third->getProps(), props()->getNode("/ai/models/ship[0]")) << "the freed slot is taken again";

    // A valid slot showing the new object's id is marked and passed over.
    AVAIBase::setLastId(second->getID() - 1);
    auto clash = attach();
    EXPECT_EQ(clash->getID(), second->getID());
    EXPECT_EQ(std::string(props()->getStringValue("/ai/models/ship[1]/callsign")), "***invalid node***");
    EXPECT_EQ(clash->getProps(), props()->getNode("/ai/models/ship[2]"));
    EXPECT_EQ(manager->findObjectByProps(props()->getNode("/ai/models/ship[2]")), clash);
    EXPECT_EQ(manager->findObjectByProps(props()->getNode("/ai/models")), nullptr);
    AVAIBase::setLastId(1000);
}

// Switched off, the manager does nothing: marked objects stay and the count holds.
TEST_F(AIManagerTest, DisabledManagerKeepsEverything)
{
    auto a = attach();
    a->markForRemoval();
    props()->setBoolValue("/sim/ai/enabled", false);
    manager->update(0.1);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(a->updates, 0);
    props()->setBoolValue("/sim/ai/enabled", true);
    manager->update(0.1);
    EXPECT_EQ(count(), 0);
    // postinit turns the manager on whatever a setting said.
    props()->setBoolValue("/sim/ai/enabled", false);
    manager->postinit();
    EXPECT_TRUE(props()->getBoolValue("/sim/ai/enabled"));
}

// An update that throws ends that object only: the later ones are updated in the same frame,
// the thrower leaves at the next with its subtree reset. Exceptions of any kind count.
TEST_F(AIManagerTest, ThrowingUpdateEndsThatObjectOnly)
{
    for (Probe::Throw kind : {Probe::Core, Probe::Std}) {
        auto one = attach();
        auto two = attach(AVAIBase::otShip, kind);
        auto three = attach();
        LogCapture log(KS_WARN);
        manager->update(0.1);
        EXPECT_EQ(three->updates, 1);
        EXPECT_TRUE(two->isMarkedForRemoval());
        bool warned = false;
        for (const auto& m : log.take())
            warned = warned || m.text.find("caught exception updating AI model:") != std::string::npos;
        EXPECT_TRUE(warned);
        KSPropertyNode* node = two->getProps();
        manager->update(0.1);
        EXPECT_FALSE(node->getBoolValue("valid"));
        EXPECT_EQ(node->getIntValue("id"), -1);
        EXPECT_EQ(manager->getNumAiObjects(), 2);
        EXPECT_EQ(manager->get_ai_list()[0], one);
        EXPECT_EQ(manager->get_ai_list()[1], three);
        one->markForRemoval();
        three->markForRemoval();
        manager->update(0.1);
    }
}

// The commands: "add-aiobject" answers whether an object was made, "remove-aiobject"
// whether one was marked (the first with that id).
TEST_F(AIManagerTest, CommandsAnswerWhatTheyDid)
{
    KSCommandMgr* commands = globals->getCommandMgr();
    KSPropertyNode_ptr args(new KSPropertyNode);
    args->setStringValue("type", "zeppelin");
    EXPECT_FALSE(commands->execute("add-aiobject", args.get(), nullptr));
    EXPECT_EQ(manager->getNumAiObjects(), 0);

    args->setStringValue("type", "aircraft");
    args->setStringValue("callsign", "PTL101");
    args->setDoubleValue("latitude", 49.2);
    args->setDoubleValue("longitude", -123.2);
    EXPECT_TRUE(commands->execute("add-aiobject", args.get(), nullptr));
    ASSERT_EQ(manager->getNumAiObjects(), 1);
    const int id = manager->get_ai_list()[0]->getID();
    EXPECT_EQ(std::string(props()->getStringValue("/ai/models/aircraft[0]/callsign")), "PTL101");

    // An invalid plan makes no object.
    args->setStringValue("flightplan", "../../etc/passwd");
    EXPECT_FALSE(commands->execute("add-aiobject", args.get(), nullptr));
    EXPECT_EQ(manager->getNumAiObjects(), 1);

    auto same = attach();
    KSPropertyNode_ptr remove(new KSPropertyNode);
    remove->setIntValue("id", id + 1000);
    EXPECT_FALSE(commands->execute("remove-aiobject", remove.get(), nullptr));
    remove->setIntValue("id", id);
    EXPECT_TRUE(commands->execute("remove-aiobject", remove.get(), nullptr));
    EXPECT_TRUE(manager->get_ai_list()[0]->isMarkedForRemoval());
    EXPECT_FALSE(same->isMarkedForRemoval());
}

// An entry whose position or speed is no finite number, or whose latitude is off the earth, makes
// no object: refused with the object's name and the field, and nothing is attached.
TEST_F(AIManagerTest, EntriesWithUnusableNumbersAreRefused)
{
    KSCommandMgr* commands = globals->getCommandMgr();
    const struct {
        const char* key;
        const char* text;
    } cases[] = {{"latitude", "nan"}, {"longitude", "inf"}, {"speed", "fast"}, {"altitude", "-inf"},
                 {"latitude", "91"},  {"heading", "12 o'clock"}, {"pitch", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.text);
        KSPropertyNode_ptr args(new KSPropertyNode);
        args->setStringValue("type", "aircraft");
        args->setStringValue("callsign", "BAD1");
        args->setDoubleValue("latitude", 49.2);
        args->setDoubleValue("longitude", -123.2);
        args->setStringValue(c.key, c.text);
        LogCapture log(KS_ALERT);
        EXPECT_FALSE(commands->execute("add-aiobject", args.get(), nullptr));
        EXPECT_EQ(manager->getNumAiObjects(), 0);
        EXPECT_TRUE(LogCapture::contains(log.take(), std::string("killed invalid scenario BAD1: ") + c.key + " \""
                                                         + c.text + "\" is not a usable number"));
    }
    // The same entry with numbers flies.
    KSPropertyNode_ptr good(new KSPropertyNode);
    good->setStringValue("type", "aircraft");
    good->setStringValue("latitude", " -49.25 ");
    good->setStringValue("longitude", "-123.2");
    EXPECT_TRUE(commands->execute("add-aiobject", good.get(), nullptr));
    ASSERT_EQ(manager->getNumAiObjects(), 1);
    EXPECT_DOUBLE_EQ(manager->get_ai_list()[0]->getLatitude(), -49.25);
}

// Collisions: the kind's extents plus the fuse range; ballistic objects are never hit.
TEST_F(AIManagerTest, CollisionsUseTheKindsExtents)
{
    auto ship = attach(AVAIBase::otShip);
    ship->setLatitude(49.2);
    ship->setLongitude(-123.2);
    ship->setAltitude(0);
    auto ballistic = attach(AVAIBase::otBallistic);
    ballistic->setLatitude(49.2);
    ballistic->setLongitude(-123.2);
    ballistic->setAltitude(0);
    EXPECT_EQ(manager->calcCollision(60, 49.2, -123.2, 0), ship.get()) << "a ship stands 100 ft tall";
    EXPECT_EQ(manager->calcCollision(120, 49.2, -123.2, 0), nullptr);
    EXPECT_EQ(manager->calcCollision(120, 49.2, -123.2, 30), ship.get()) << "the fuse range counts";
    ship->setAltitude(1000);
    EXPECT_EQ(manager->calcCollision(0, 49.2, -123.2, 0), nullptr) << "never the ballistic object";
    EXPECT_NEAR(manager->calcRangeFt(ballistic->getCartesianPos(), ship.get()), 1000, 1e-6);
}

// An aircraft on a plan from a scenario entry moves along it from its first waypoint.
TEST_F(AIManagerTest, AircraftFollowsItsPlan)
{
    globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
    KSPropertyNode_ptr entry(new KSPropertyNode);
    entry->setStringValue("type", "aircraft");
    entry->setStringValue("callsign", "PTL101");
    entry->setStringValue("flightplan", "cyvr_circuit.xml");
    entry->setBoolValue("repeat", true);
    KSSharedPtr<AVAIBase> made = manager->addObject(entry.get());
    ASSERT_TRUE(made);
    auto* aircraft = dynamic_cast<AVAIAircraft*>(made.get());
    ASSERT_NE(aircraft, nullptr);
    EXPECT_NEAR(aircraft->getLatitude(), 49.2, 1e-9);
    EXPECT_NEAR(aircraft->getSpeed(), 90, 1e-9);
    const KSGeod start = aircraft->getGeodPos();
    // Frames of a twentieth of a second, and as long as a slow machine at a high simulation
    // rate gives.
    for (const double dt : {0.05, 2.0}) {
        for (int i = 0, n = static_cast<int>(60 * 20 / dt); i < n; ++i)
            manager->update(dt);
    }
    EXPECT_GE(aircraft->getWaypointsPassed(), 16) << "past END and on round again, twice as often";
    EXPECT_FALSE(aircraft->isMarkedForRemoval());
    EXPECT_GT(props()->getDoubleValue("/ai/models/aircraft[0]/position/latitude-deg"), 49.1);
    EXPECT_NE(aircraft->getGeodPos().getLongitudeDeg(), start.getLongitudeDeg());
}
