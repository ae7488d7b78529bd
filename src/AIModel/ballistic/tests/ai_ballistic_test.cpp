#include "src/AIModel/ballistic/ai_ballistic.hpp"
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/math/geodesy.hpp"

#include <cmath>

namespace {

// Stands for another AI object of a kind.
class Other : public AVAIBase
{
public:
    explicit Other(int kind) : AVAIBase(kind, false) {}
    const char* getTypeString() const override
    {
        return _kind == otShip ? "ship" : _kind == otAircraft ? "aircraft" : _kind == otStorm ? "storm" : _kind == otThermal ? "thermal" : "ballistic";
    }
};

class Ballistic : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        manager = new AVAIManager;
        manager->bind();
        manager->init();
        manager->postinit();
        // Flat ground at sea level everywhere.
        AVAIBallistic::setGroundQuery([](double, double, double, double& e, AVAIBallistic::GroundMaterial&) { e = 0; return true; });
    }
    void TearDown() override
    {
        AVAIBallistic::setGroundQuery(nullptr);
        manager->shutdown();
        manager->unbind();
        manager.reset();
        GlobalsTest::TearDown();
    }
    KSSharedPtr<AVAIBallistic> drop(double altFt, double latDeg = 45)
    {
        KSSharedPtr<AVAIBallistic> b(new AVAIBallistic);
        b->setMass(1);
        b->setDragArea(0);
        b->setCd(0);
        b->setWind(false);
        b->setGeodPos(KSGeod::fromDegM(0, latDeg, altFt * 0.3048));
        return b;
    }
    void run(double seconds, double dt = 1.0 / 120)
    {
        for (double t = 0; t < seconds - 1e-9; t += dt)
            manager->update(dt);
    }
    KSSharedPtr<AVAIManager> manager;
};

} // namespace

// A free fall from 1000 ft at 45° N over flat ground, no drag, no wind: after a second the
// vertical speed is the gravity there times a second (9.80526 m/s², 32.1695 ft/s², the
// environment's normal gravity at 45° N and 305 m); at the ground the impact is reported
// once, with the object's unsimplified path and "terrain".
TEST_F(Ballistic, FallsAtTheLocalGravityAndReportsTheImpact)
{
    auto b = drop(1000);
    b->setImpact(true);
    b->setLife(-1);
    manager->attach(b.get());
    run(1.0);
    EXPECT_NEAR(-b->getVerticalSpeed(), 32.1695, 32.1695 * 0.001);
    EXPECT_NEAR(b->getAltitude(), 1000 - 0.5 * 32.1695, 0.2); // the altitude follows the position
    EXPECT_FALSE(b->impactReported());
    run(10);
    EXPECT_TRUE(b->impactReported());
    const std::string path = props()->getStringValue("/ai/models/model-impact");
    EXPECT_EQ(path, "/ai[0]/models[0]/ballistic[0]");
    EXPECT_EQ(std::string(props()->getStringValue("/ai/models/ballistic[0]/impact/type")), "terrain");
    EXPECT_NEAR(props()->getDoubleValue("/ai/models/ballistic[0]/impact/latitude-deg"), 45, 1e-6);
    // A life of -1: the object hides and stays.
    EXPECT_TRUE(b->isInvisible());
    EXPECT_FALSE(b->isMarkedForRemoval());
}

// At a terrain impact the ground's material is copied: its name goes to "material/name" and
// solidity and friction to the object; a query that knows no material leaves the defaults.
TEST_F(Ballistic, TerrainImpactCopiesTheGroundMaterial)
{
    struct Case
    {
        bool known;
        const char* name;
        bool solid;
        double friction;
    };
    const Case cases[] = {
        {true, "Grass", true, 0.7},
        {true, "Lake", false, 0.1},
        {true, "", true, 1.2},
        {false, "", true, 1},
    };
    for (const Case& c : cases) {
        AVAIBallistic::setGroundQuery([c](double, double, double, double& e, AVAIBallistic::GroundMaterial& m) {
            e = 0;
            if (c.known)
                m = {c.solid, c.friction, 5e4, c.name};
            return true;
        });
        auto b = drop(20);
        b->setImpact(true);
        b->setLife(-1);
        manager->attach(b.get());
        run(3);
        EXPECT_TRUE(b->impactReported()) << c.name;
        const std::string path = props()->getStringValue("/ai/models/model-impact");
        EXPECT_EQ(std::string(props()->getStringValue(path + "/material/name")), c.name);
        EXPECT_EQ(b->getMaterialName(), c.name);
        EXPECT_EQ(b->getSolid(), c.solid) << c.name;
        EXPECT_DOUBLE_EQ(b->getFrictionFactor(), c.friction) << c.name;
    }
}

TEST_F(Ballistic, LifeExpiryAndRandomRules)
{
    struct Case {
        const char* what;
        double life;
        bool expiry;
        int subId;
        bool expiryReported, removedAfterOneLife, removedAfterTwo;
    };
    const Case cases[] = {
        {"unlimited", -1, false, 0, false, false, false},
        {"expiry off", 2, false, 3, false, true, true},
        {"expiry with a sub-submodel", 2, true, 3, true, false, true},
        {"expiry without a sub-submodel", 2, true, 0, true, true, true},
    };
    for (const Case& c : cases) {
        KSSharedPtr<AVAIBallistic> b(new AVAIBallistic);
        b->setMass(1);
        b->setLife(c.life);
        b->setExpiry(c.expiry);
        b->setSubID(c.subId);
        b->setGeodPos(KSGeod::fromDegM(0, 45, 1e6)); // far above anything it could hit
        manager->attach(b.get());
        b->markForRemoval(false);
        for (int i = 0; i < 25; ++i)
            b->update(0.1);
        EXPECT_EQ(b->expiryReported(), c.expiryReported) << c.what;
        EXPECT_EQ(b->isMarkedForRemoval(), c.removedAfterOneLife) << c.what;
        for (int i = 0; i < 20; ++i)
            b->update(0.1);
        EXPECT_EQ(b->isMarkedForRemoval(), c.removedAfterTwo) << c.what;
        manager->update(0.1);
    }

    // Random with zero spreads and randomness changes nothing; an unlimited life stays so.
    AVAIBallistic r;
    r.setRandom(true);
    r.setAzimuth(123);
    r.setElevation(-7);
    r.setLife(42);
    EXPECT_EQ(r.getAzimuth(), 123);
    EXPECT_EQ(r.getElevationAngle(), -7);
    r.setLifeRandomness(1);
    r.setLife(42);
    EXPECT_EQ(r.getLife(), 42);
    r.setLife(-1);
    EXPECT_EQ(r.getLife(), -1);
}

// An invisible free object does not move; force-stabilised without a force keeps its pitch.
TEST_F(Ballistic, InvisibleAndStabilisedObjects)
{
    auto b = drop(1000);
    manager->attach(b.get());
    props()->setBoolValue("/ai/models/ballistic[0]/controls/invisible", true);
    run(1.0);
    EXPECT_NEAR(b->getAltitude(), 1000, 1e-9);
    EXPECT_EQ(b->getVerticalSpeed(), 0);

    auto s = drop(1000);
    s->setElevation(20);
    s->setForceStabilisation(true);
    manager->attach(s.get());
    run(0.5);
    EXPECT_NEAR(s->getPitch(), 20, 1e-9);
}

// Collisions: a ship 60 ft above and 150 ft away is hit with fuse range 0, an aircraft there
// is not, nor ever a storm, thermal or ballistic object; a collision and a terrain impact
// are each reported once, in either order.
TEST_F(Ballistic, CollisionsAndImpactsAreEachReportedOnce)
{
    const KSGeod at = KSGeod::fromDegM(0, 45, 300);
    struct Case {
        int kind;
        bool hit;
    };
    const Case cases[] = {{AVAIBase::otShip, true}, {AVAIBase::otAircraft, false}, {AVAIBase::otStorm, false},
                          {AVAIBase::otThermal, false}, {AVAIBase::otBallistic, false}};
    for (const Case& c : cases) {
        KSSharedPtr<Other> other(new Other(c.kind));
        // 150 ft north, 60 ft above.
        other->setGeodPos(KSGeod::fromDegM(0, 45 + 150 / 364000.0, 300 + 60 * 0.3048));
        manager->attach(other.get());
        auto b = drop(300 / 0.3048);
        b->setCollision(true);
        b->setLife(-1);
        b->setGeodPos(at);
        manager->attach(b.get());
        b->update(0.001);
        EXPECT_EQ(b->collisionReported(), c.hit) << other->getTypeString();
        other->markForRemoval();
        b->markForRemoval();
        manager->update(0.001);
    }

    // Collision first, then the impact on the ground; each once.
    KSSharedPtr<Other> ship(new Other(AVAIBase::otShip));
    ship->setGeodPos(KSGeod::fromDegM(0, 45, 20));
    manager->attach(ship.get());
    auto b = drop(60);
    b->setCollision(true);
    b->setImpact(true);
    b->setLife(-1);
    manager->attach(b.get());
    int reports = 0;
    std::string last;
    for (int i = 0; i < 600; ++i) {
        b->update(1.0 / 120);
        const std::string now = props()->getStringValue("/ai/models/ballistic[0]/impact/type", "");
        const double lat = props()->getDoubleValue("/ai/models/ballistic[0]/impact/elevation-m", -1);
        const std::string key = now + std::to_string(lat);
        if (key != last && !now.empty())
            ++reports;
        last = key;
    }
    EXPECT_TRUE(b->collisionReported());
    EXPECT_TRUE(b->impactReported());
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(std::string(props()->getStringValue("/ai/models/ballistic[0]/impact/type")), "terrain");
}

// A scenario entry of type "ballistic" makes one, with its mass from its weight.
TEST_F(Ballistic, ScenarioEntriesMakeBallisticObjects)
{
    KSPropertyNode_ptr entry(new KSPropertyNode);
    entry->setStringValue("type", "ballistic");
    entry->setDoubleValue("weight", 64.3480971128);
    entry->setDoubleValue("latitude", 45);
    entry->setDoubleValue("altitude", 500);
    entry->setDoubleValue("eda", -3);
    avtest::LogCapture log(KS_WARN);
    AVAIBase* made = manager->addObject(entry.get()).get();
    ASSERT_NE(made, nullptr);
    auto* b = dynamic_cast<AVAIBallistic*>(made);
    ASSERT_NE(b, nullptr);
    EXPECT_NEAR(b->getMass(), 2, 1e-9);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "negative drag area"));
    EXPECT_EQ(std::string(props()->getStringValue("/ai/models/ballistic[0]/name")), "Rocket");
}

// A load on a line hangs at its offsets in the user aircraft's axes, its load offset below
// that point, and rests on solid ground where it would hang below it. The user is at 52° N
// 5° E heading east; 10 ft behind is "echo -3.048 0 0 | CartConvert -l 52 5 300 -r -p 9" ->
// 51.99999999999163 4.99995562106895 300.000000725 (within 1 mm at 6 m of altitude). The
// hitch read-outs follow the load.
TEST_F(Ballistic, SlavedLoadHangsBelowItsHitchAndRestsOnTheGround)
{
    struct Case {
        double userAltM, loadOffsetFt, groundOffsetFt;
        double wantElevM, wantHitchFt, wantElevationToHitchDeg;
    };
    const Case cases[] = {
        {300, -30, 0, 300.000000725 - 9.144, 30, 90},
        {300, 0, 0, 300.000000725, 0, 0},
        // 20 ft up on a line of 30 ft: it rests on the ground (at its ground offset).
        {6.096, -30, 0, 0, 20, 90},
        {6.096, -30, 2, 2 * 0.3048, 18, 90},
    };
    props()->setDoubleValue("/position/latitude-deg", 52);
    props()->setDoubleValue("/position/longitude-deg", 5);
    props()->setDoubleValue("/orientation/heading-deg", 90);
    for (const Case& c : cases) {
        props()->setDoubleValue("/position/altitude-ft", c.userAltM / 0.3048);
        auto b = drop(500, 52);
        b->setLife(-1);
        b->setExternalForce(true);
        b->setForcePath("/test/tow");
        b->setSlavedLoad(true);
        b->setXoffset(-10);
        b->setLoadOffset(c.loadOffsetFt);
        b->setGroundOffset(c.groundOffsetFt);
        manager->attach(b.get());
        run(0.5);
        const std::string at = "/ai/models/ballistic[0]/";
        SCOPED_TRACE(c.userAltM + c.loadOffsetFt);
        EXPECT_NEAR(b->getLatitude(), 51.99999999999163, 1e-8);
        EXPECT_NEAR(b->getLongitude(), 4.99995562106895, 1e-8);
        EXPECT_NEAR(b->getGeodPos().getElevationM(), c.wantElevM, 1e-3);
        EXPECT_TRUE(props()->getBoolValue(at + "controls/slave-load-to-ac"));
        EXPECT_EQ(props()->getDoubleValue(at + "position/load-offset"), c.loadOffsetFt);
        EXPECT_NEAR(props()->getDoubleValue(at + "load/distance-to-hitch-ft"), c.wantHitchFt, 1e-3);
        EXPECT_NEAR(props()->getDoubleValue(at + "load/elevation-to-hitch-deg"), c.wantElevationToHitchDeg, 1e-2);
        // From the hitch, 10 ft behind the user, the user is due east and level; the load
        // itself points north.
        EXPECT_NEAR(b->userRelativeBearingDeg(), 90, 1e-3);
        EXPECT_NEAR(b->userElevationFromHitchDeg(), 0, 1e-3);
        b->markForRemoval();
        manager->update(0.01);
    }
}

// The steering filters for kinds that fly by targets: value = (1 - k) value + k target with
// k = dt / (dt + c); the heading goes the short way through north and is not wrapped.
TEST_F(Ballistic, SteeringFiltersBlendTowardTheirTargets)
{
    AVAIBallistic b;
    struct Heading {
        double from, target, want;
    };
    // k = 1 / (1 + 1) = 0.5 in every case.
    const Heading headings[] = {{350, 10, 360}, {10, 350, 0}, {90, 180, 135}, {200, 100, 150}};
    for (const Heading& h : headings) {
        b.setHeading(h.from);
        b.smoothHeading(h.target, 1, 1);
        EXPECT_DOUBLE_EQ(b.getHeading(), h.want) << h.from << " to " << h.target;
    }
    b.setPitch(0);
    b.smoothPitch(10, 1, 3); // k = 0.25
    EXPECT_DOUBLE_EQ(b.getPitch(), 2.5);
    b.setRoll(40);
    b.smoothRoll(0, 3, 1); // k = 0.75
    EXPECT_DOUBLE_EQ(b.getRoll(), 10);
    b.setSmoothedHeight(1000);
    b.smoothHeight(2000, 1, 1);
    EXPECT_DOUBLE_EQ(b.getSmoothedHeight(), 1500);
    b.setSmoothedSpeed(100);
    b.smoothSpeed(200, 1, 9);
    EXPECT_DOUBLE_EQ(b.getSmoothedSpeed(), 110);
    b.setXoffset(0);
    b.setYoffset(10);
    b.setZoffset(-4);
    b.setTgtXoffset(8);
    b.setTgtYoffset(10);
    b.setTgtZoffset(4);
    b.smoothOffsets(1, 1);
    EXPECT_DOUBLE_EQ(b.getXOffset(), 4);
    EXPECT_DOUBLE_EQ(b.getYOffset(), 10);
    EXPECT_DOUBLE_EQ(b.getZOffset(), 0);
    // A parent that was never bound: nothing to read.
    EXPECT_FALSE(b.readParentPosition());
}
