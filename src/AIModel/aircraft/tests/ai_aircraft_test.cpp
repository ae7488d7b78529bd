#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/AIModel/perfdb/performance_db.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/math/geodesy.hpp"

#include <algorithm>
#include <cmath>

namespace {

using AIAircraftMotion = avtest::GlobalsTest;

// An aircraft flying at `kt` toward a heading and an altitude, stepped at 60 Hz.
struct Flight {
    KSSharedPtr<AVAIAircraft> a{new AVAIAircraft};
    Flight(double kt, double heading, double altFt)
    {
        a->setGeodPos(KSGeod::fromDegM(0, 0, altFt * 0.3048));
        a->setAltitude(altFt);
        a->setSpeed(kt);
        a->setHeading(heading);
        a->setRoll(0);
    }
    void fly(double seconds)
    {
        for (int i = 0, n = static_cast<int>(std::lround(seconds * 60)); i < n; ++i) {
            a->updateDerivedTargets(1.0 / 60);
            a->integrateState(1.0 / 60);
        }
    }
};

} // namespace

// Straight and level: 300 kt east along the equator for 60 s is GeodSolve's 0.0831840 E
// (GeodSolve -L 0 0 90 <<< 9260 gives 0.00000000 0.08318403).
TEST_F(AIAircraftMotion, StraightFlightMatchesTheGeodesic)
{
    Flight f(300, 90, 10000);
    f.fly(60);
    const double eastM = KSGeodesy::distanceM(KSGeod::fromDegM(0, 0, 0), KSGeod::fromDegM(0.0831840, 0, 0));
    EXPECT_NEAR(KSGeodesy::distanceM(f.a->getGeodPos(), KSGeod::fromDegM(0.0831840, 0, 0)), 0, 10) << eastM;
    EXPECT_NEAR(f.a->getAltitude(), 10000, 1e-6);
}

// Turns: the bank reaches its target at the roll rate and stays within the bank limit; at
// 250 kt and 30 degrees the heading turns at about 2.53 degrees per second (radius
// 0.088362 V^2 / tan 30 = 9565 ft, within 0.6 % of g tan(phi) / V = 2.522 deg/s).
TEST_F(AIAircraftMotion, BankAndTurnRate)
{
    Flight f(250, 0, 10000);
    f.a->setTargetHeading(120);
    f.fly(1.0 / 60);
    EXPECT_EQ(f.a->getTargetRoll(), 30) << "the bank limit";
    f.fly(20.0 / 9 - 1.0 / 60);
    EXPECT_NEAR(f.a->getRoll(), 20, 0.2) << "9 degrees per second";
    f.fly(2);
    EXPECT_NEAR(f.a->getRoll(), 30, 0.2) << "held within 0.2 degrees of the target";
    f.a->setRoll(30);
    const double before = f.a->getHeading();
    f.fly(10);
    const double rate = (f.a->getHeading() - before) / 10;
    EXPECT_NEAR(rate, 2.527, 0.005);
    EXPECT_NEAR(rate, 32.174 * std::tan(M_PI / 6) / (250 * 1.6878) * 57.29578, 0.006 * 2.522);
}

// Climbs: with the altitude lock the target vertical speed is the altitude error within the
// record's climb rate.
TEST_F(AIAircraftMotion, ClimbTargetsFollowTheAltitudeError)
{
    struct Case {
        double below, targetFpm;
    };
    for (const Case& c : {Case{500, 500}, Case{5000, 3000}, Case{-500, -500}, Case{-5000, -1500}}) {
        Flight f(250, 0, 10000);
        f.a->setTargetAltitude(10000 + c.below);
        f.fly(1.0 / 60);
        EXPECT_NEAR(f.a->getTargetVerticalSpeedFpm(), c.targetFpm, 1e-9) << c.below;
    }
    // A TCAS advice to descend stops a climb below 1000 ft and asks 4000 ft/min down above.
    for (const double alt : {800.0, 5000.0}) {
        Flight f(250, 0, alt);
        KSPropertyNode_ptr subtree(new KSPropertyNode);
        f.a->setProps(subtree.get());
        f.a->bind();
        subtree->setIntValue("tcas/threat-level", 3);
        subtree->setIntValue("tcas/ra-sense", -1);
        f.a->setTargetAltitude(alt + 2000);
        f.fly(1.0 / 60);
        EXPECT_EQ(f.a->getTargetVerticalSpeedFpm(), alt < 1000 ? 0 : -4000) << alt;
        f.a->unbind();
    }
}

// An aircraft type without a record takes the default record, or the built-in figures
// without a database.
TEST_F(AIAircraftMotion, MissingRecordsFallBack)
{
    AVAIAircraft a;
    a.setPerformance("B738", "airliner");
    EXPECT_EQ(a.getPerformanceRecord().cruiseSpeed(), 430);
    EXPECT_EQ(a.getPerformance().wingSpanFt, 100);
}

// On the ground: the steering rate grows 10 deg/s each second while the error is above 30
// degrees and stays within 30 deg/s while the error shrinks; the heading moves by
// sqrt(|speed| / 15) times the rate, so twice as fast at 60 kt; under 1 degree it snaps.
TEST_F(AIAircraftMotion, GroundSteering)
{
    struct Case {
        double kt, headingAfterOneSecond;
    };
    for (const Case& c : {Case{15, 5}, Case{60, 10}}) {
        Flight f(c.kt, 0, 0);
        f.a->setOnGround(true);
        f.a->setTargetHeading(90);
        f.fly(1);
        EXPECT_NEAR(f.a->getSteeringRate(), 10, 0.2) << c.kt;
        EXPECT_NEAR(f.a->getHeading(), c.headingAfterOneSecond, 0.3) << c.kt;
        double fastest = 0;
        for (int i = 0; i < 4 * 60; ++i) {
            f.fly(1.0 / 60);
            fastest = std::max(fastest, std::fabs(f.a->getSteeringRate()));
        }
        EXPECT_LE(fastest, 30 + 1e-9) << c.kt;
    }
    Flight near(15, 0, 0);
    near.a->setOnGround(true);
    near.a->setTargetHeading(0.5);
    near.fly(1.0 / 60);
    EXPECT_EQ(near.a->getHeading(), 0.5);
}

// A taxiing aircraft follows its ground reference: a jump of over 1000 ft at once, smaller
// differences by a tenth per step; standing still it is put on it.
TEST_F(AIAircraftMotion, GroundReferenceIsFollowed)
{
    struct Case {
        double kt, target, expected;
    };
    for (const Case& c : {Case{10, 500, 50}, Case{10, 1500, 1500}, Case{0, 500, 500}}) {
        Flight f(c.kt, 0, 0);
        f.a->setOnGround(true);
        f.a->setTargetSpeed(c.kt);
        f.a->setTargetAltitude(c.target);
        f.fly(1.0 / 60);
        EXPECT_NEAR(f.a->getAltitude(), c.expected, 1e-9) << c.kt << " " << c.target;
        EXPECT_EQ(f.a->getTargetVerticalSpeedFpm(), 0);
    }
}
