#include "src/AIModel/manager/ai_manager.hpp"
#include "src/AIModel/wingman/ai_wingman.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/scene/model/placement.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace {

/// The AI manager with the user's aircraft 3000 ft up over 52° N 5° E, heading 30, at 200 kt.
class Wingman : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        manager = new AVAIManager;
        manager->bind();
        manager->init();
        manager->postinit();
        user(52, 5, 1000 / 0.3048, 30);
        props()->setDoubleValue("/position/altitude-agl-ft", 3000);
        props()->setDoubleValue("/velocities/uBody-fps", 200 / 0.592484);
    }
    void TearDown() override
    {
        manager->shutdown();
        manager->unbind();
        manager.reset();
        GlobalsTest::TearDown();
    }
    void user(double lat, double lon, double altFt, double heading)
    {
        props()->setDoubleValue("/position/latitude-deg", lat);
        props()->setDoubleValue("/position/longitude-deg", lon);
        props()->setDoubleValue("/position/altitude-ft", altFt);
        props()->setDoubleValue("/orientation/heading-deg", heading);
    }
    AVAIWingman* add(const std::string& keys)
    {
        KSPropertyNode_ptr entry(new KSPropertyNode);
        entry->setStringValue("type", "wingman");
        size_t from = 0;
        while (from < keys.size()) {
            const size_t comma = keys.find(',', from);
            const std::string pair = keys.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            const size_t eq = pair.find('=');
            entry->setStringValue(pair.substr(0, eq), pair.substr(eq + 1));
            from = comma == std::string::npos ? keys.size() : comma + 1;
        }
        object = manager->addObject(entry.get());
        return dynamic_cast<AVAIWingman*>(object.get());
    }
    void run(double seconds, double dt = 0.05)
    {
        for (double t = 0; t < seconds - 1e-9; t += dt)
            manager->update(dt);
    }
    std::string at() { return object->getProps()->getPath(); }
    KSSharedPtr<AVAIManager> manager;
    KSSharedPtr<AVAIBase> object;
};

} // namespace

// The break angle is kept in [-180, 180); a wingman without "parent" forms on the user, its
// formation point the offsets in the user's axes: x 100 ft ahead, y 50 ft right, z 20 ft up
// with the user heading 30 is east 28.438227 m, north 18.776454 m, up 6.096 m, and
// "echo 28.438227 18.776454 6.096 | CartConvert -l 52 5 1000 -r -p 9" ->
// 52.00016872343483 5.00041401688160 1006.096090903.
TEST_F(Wingman, BreakAngleAndFormationPoint)
{
    AVAIWingman* w = add("latitude=52,longitude=5,altitude=3280,x-offset=100,y-offset=50,z-offset=20");
    ASSERT_NE(w, nullptr);
    ASSERT_FALSE(w->isMarkedForRemoval());
    EXPECT_EQ(std::string(w->getTypeString()), "wingman");
    const struct {
        double written, read;
    } angles[] = {{270, -90}, {-180, -180}, {180, -180}, {45, 45}, {-190, 170}};
    for (const auto& a : angles) {
        props()->setDoubleValue(at() + "/controls/break-deg-rel", a.written);
        EXPECT_DOUBLE_EQ(props()->getDoubleValue(at() + "/controls/break-deg-rel"), a.read) << a.written;
    }
    // Bit for bit the remainder of fmod, the sign of a zero included, on both sides of every
    // edge of a turn and far beyond them.
    const auto fmodWrap360 = [](double deg) {
        if (!std::isfinite(deg))
            return 0.0;
        deg = std::fmod(deg, 360);
        return deg < 0 ? deg + 360 : deg;
    };
    for (const double written : {-900.0, -540.0, -540.25, -539.75, -360.0, -180.0, -180.5, -179.99999999999997, -1e-300,
                                 -0.0, 0.0, 1e-300, 179.99999999999997, 180.0, 359.99999999999994, 539.75, 540.0,
                                 540.25, 900.5, 1e17, -1e17, std::nan(""), HUGE_VAL}) {
        props()->setDoubleValue(at() + "/controls/break-deg-rel", written);
        const double want = fmodWrap360(written + 180) - 180, got = w->getBreakAngle();
        EXPECT_TRUE(want == got && std::signbit(want) == std::signbit(got)) << written << ": " << got << " for " << want;
    }
    props()->setDoubleValue(at() + "/controls/break-deg-rel", -90);

    run(0.1);
    const KSVec3<double> want = KSGeodesy::geodToCart(KSGeod::fromDegM(5.00041401688160, 52.00016872343483, 1006.096090903));
    EXPECT_LT(length(KSGeodesy::geodToCart(w->getOffsetPos()) - want), 1e-3);
    EXPECT_DOUBLE_EQ(w->getLatitude(), w->getOffsetPos().getLatitudeDeg());
    // In formation the target heading is ready for a break: heading + the break angle.
    EXPECT_NEAR(w->getTargetHeading(), std::fmod(w->getHeading() + w->getBreakAngle() + 360, 360), 1e-9);
    for (const double breakAngle : {-180.0, -90.0, 0.0, 90.0, 179.5}) {
        props()->setDoubleValue(at() + "/controls/break-deg-rel", breakAngle);
        run(0.1);
        EXPECT_EQ(w->getTargetHeading(), fmodWrap360(w->getHeading() + w->getBreakAngle())) << breakAngle;
    }
}

// A formation flying on, over the equator, the date line, the pole's edge and a parent turned
// about: the placed model's transform is where and how a placement converting the wingman's
// position and angles afresh puts it, and the published speeds are those of the step made
// (the wingman works its point, its horizon and its speeds from the formation point's sums).
TEST_F(Wingman, PlacedAndTrackedAsItsStepsGo)
{
    const struct {
        double lat, lon, heading;
    } places[] = {{52, 5, 30}, {0.0001, -179.9999, 275}, {-89.9, 179.99, 181}, {-33, 151, 359}};
    for (const auto& at : places) {
        user(at.lat, at.lon, 1000 / 0.3048, at.heading);
        AVAIWingman* w = add("latitude=" + std::to_string(at.lat) + ",longitude=" + std::to_string(at.lon) +
                             ",altitude=3280,x-offset=-150,y-offset=80,z-offset=-25");
        ASSERT_NE(w, nullptr);
        run(5);  // past the frames after which the attitude's sines are worked afresh
        for (int step = 0; step < 5; ++step) {
            const KSGeod before = w->getGeodPos();
            user(props()->getDoubleValue("/position/latitude-deg") + 1e-4,
                 props()->getDoubleValue("/position/longitude-deg") + 1e-4, 1000 / 0.3048 + step, at.heading);
            manager->update(0.05);
            const std::string where = std::to_string(at.lat) + "/" + std::to_string(step);

            const KSModelPlacement* placed = w->getPlacement();
            ASSERT_NE(placed, nullptr);
            KSModelPlacement fresh;
            fresh.setPosition(w->getGeodPos());
            fresh.setOrientation(placed->getRollDeg(), placed->getPitchDeg(), placed->getHeadingDeg());
            fresh.update();
            const osg::Vec3d p = placed->getTransform()->getPosition(), q = fresh.getTransform()->getPosition();
            EXPECT_LT((p - q).length(), 1e-6) << where;
            const osg::Quat a = placed->getTransform()->getAttitude(), b = fresh.getTransform()->getAttitude();
            EXPECT_LT((a - b).length(), 1e-12) << where;

            const KSVec3<double> move = KSGeodesy::geodToCart(w->getGeodPos()) - KSGeodesy::geodToCart(before);
            const double fps = length(move) / 0.3048 / 0.05;
            const double north = props()->getDoubleValue(w->getProps()->getPath() + "/velocities/speed-north-fps");
            const double east = props()->getDoubleValue(w->getProps()->getPath() + "/velocities/speed-east-fps");
            const double up = props()->getDoubleValue(w->getProps()->getPath() + "/velocities/vertical-speed-fps");
            EXPECT_NEAR(std::sqrt(north * north + east * east + up * up), fps, 1e-6 * fps) << where;
            EXPECT_NEAR(up, (w->getGeodPos().getElevationM() - before.getElevationM()) / 0.3048 / 0.05, 1e-6 * fps) << where;
            double course = 0, back = 0, distance = 0;
            KSGeodesy::inverse(before, w->getGeodPos(), course, back, distance);
            // The course is the step's direction in the horizon where it began (a chord of a
            // few metres: within a thousandth of a degree of the geodesic's).
            EXPECT_NEAR(std::fmod(w->getAzimuth() - course + 540, 360) - 180, 0, 1e-3) << where;
        }
    }
}

// A formation of several wingmen on the user, flying on over the places of the test above
// and two more (the edge of a pole's cap, within which cartToGeod itself converts, and the
// near side of the date line): each wingman's formation position is the geodetic conversion
// of its formation point, within 10 nanometres of KSGeodesy::cartToGeod's (its angles within
// a few units in their last place), and the wingman flies at it.
TEST_F(Wingman, FormationPositionsAreTheirPointsConverted)
{
    const struct {
        double lat, lon, heading;
    } places[] = {{52, 5, 30},        {0.0001, -179.9999, 275}, {-89.9, 179.99, 181},
                  {-33, 151, 359},    {89.4, -60, 90},          {10, 179.99995, 80}};
    const struct {
        double x, y, z;
    } offsets[] = {{100, 50, 20}, {-150, 80, -25}, {-500, -500, 100}, {0, 0, 0}, {4000, -3000, 600}};
    for (const auto& at : places) {
        user(at.lat, at.lon, 1000 / 0.3048, at.heading);
        std::vector<AVAIWingman*> formation;
        for (const auto& o : offsets) {
            formation.push_back(add("latitude=" + std::to_string(at.lat) + ",longitude=" + std::to_string(at.lon) +
                                    ",altitude=3280,x-offset=" + std::to_string(o.x) + ",y-offset=" +
                                    std::to_string(o.y) + ",z-offset=" + std::to_string(o.z)));
            ASSERT_NE(formation.back(), nullptr);
        }
        for (int step = 0; step < 40; ++step) {
            user(props()->getDoubleValue("/position/latitude-deg") + (at.lat > 89 ? -1e-5 : 1e-4),
                 props()->getDoubleValue("/position/longitude-deg") + 1e-4, 1000 / 0.3048 + step, at.heading + step);
            manager->update(0.05);
            for (AVAIWingman* w : formation) {
                const std::string where = std::to_string(at.lat) + "/" + std::to_string(step) + "/" + w->getProps()->getPath();
                const KSVec3<double> point = w->offsetPointCart(manager->radarView().userPos, manager->getUserHeading(),
                                                                manager->getUserPitch(), manager->getUserRoll());
                const KSGeod want = KSGeodesy::cartToGeod(point), got = w->getOffsetPos();
                EXPECT_LT(length(KSGeodesy::geodToCart(got) - point), 1e-8) << where;
                EXPECT_NEAR(got.getElevationM(), want.getElevationM(), 1e-8) << where;
                EXPECT_NEAR(got.getLatitudeRad(), want.getLatitudeRad(), 2e-15) << where;
                EXPECT_NEAR(std::remainder(got.getLongitudeRad() - want.getLongitudeRad(), 2 * M_PI), 0, 2e-15) << where;
                EXPECT_EQ(w->getGeodPos().getLatitudeRad(), got.getLatitudeRad()) << where;
                EXPECT_EQ(w->getGeodPos().getLongitudeRad(), got.getLongitudeRad()) << where;
            }
        }
        for (AVAIWingman* w : formation)
            w->markForRemoval();
        manager->update(0.05);
    }
}

// With the user on the ground (20 ft up on the wheels, or 5 ft up) the wingman holds the
// parent's altitude, not the formation point's.
TEST_F(Wingman, OnTheGroundItHoldsTheParentsAltitude)
{
    const struct {
        const char* what;
        double agl;
        bool wow;
    } cases[] = {{"5 ft up", 5, false}, {"on the wheels", 20, true}};
    for (const auto& c : cases) {
        props()->setDoubleValue("/position/altitude-agl-ft", c.agl);
        props()->setBoolValue("/gear/gear[1]/wow", c.wow);
        AVAIWingman* w = add("latitude=52,longitude=5,altitude=3280,y-offset=60,z-offset=40");
        ASSERT_NE(w, nullptr);
        run(1);
        EXPECT_NEAR(w->getAltitude(), 1000 / 0.3048, 1e-6) << c.what;
        w->markForRemoval();
        manager->update(0.05);
    }
}

// Joining: beyond 2000 m it closes at its maximum - 10 kt, from 1000 to 2000 m at the
// parent's + 50 kt (both through the speed filter); never below 100 kt unless the maximum is
// lower; it joins within 2 m (distance and height) and logs the joined line.
TEST_F(Wingman, JoinSpeedsAndArrival)
{
    const KSGeod user = KSGeod::fromDegM(5, 52, 1000);
    struct Case {
        const char* what;
        double behindM, maxKt, userKt, startKt, seconds;
        double wantKt;
    };
    const Case cases[] = {
        {"beyond 2000 m", 5000, 300, 200, 200, 10, 290},
        {"1950 m behind", 1950, 400, 200, 250, 6, 250},
        {"slow parent", 5000, 80, 20, 200, 10, 80},
        {"slow parent, fast wingman", 900, 300, 0, 200, 8, 100}, // it joins at 9.5 s
    };
    for (const Case& c : cases) {
        props()->setDoubleValue("/velocities/uBody-fps", c.userKt / 0.592484);
        const KSGeod from = KSGeodesy::direct(user, 210, c.behindM);
        AVAIWingman* w = add("formate=false,azimuth=30,speed=" + std::to_string(c.startKt) +
                             ",latitude=" + std::to_string(from.getLatitudeDeg()) +
                             ",longitude=" + std::to_string(from.getLongitudeDeg()) + ",altitude=3280.8399,max-speed-kts=" +
                             std::to_string(c.maxKt) + ",x-offset=-200");
        ASSERT_NE(w, nullptr);
        // The user stands still; a few seconds of filter settle the speed.
        for (int i = 0; i < 2 * c.seconds; ++i) {
            manager->update(0.5);
            EXPECT_GE(w->getSpeed(), std::min(100.0, c.maxKt) - 1e-9) << c.what;
        }
        EXPECT_NEAR(w->getSpeed(), c.wantKt, 3) << c.what;
        w->markForRemoval();
        manager->update(0.05);
    }

    // Arrival: 1 m from the point and on the parent's heading it joins; 3 m below it does
    // not, nor does it 1 m off heading across the parent's course (the window is the 20
    // degrees about the parent's heading, through north where it wraps).
    props()->setDoubleValue("/velocities/uBody-fps", 200 / 0.592484);
    const struct {
        const char* what;
        double aheadM, belowM, userHeading, heading;
        bool joins;
    } arrivals[] = {{"1 m off", 1, 0, 30, 30, true},
                    {"3 m below", 0, 3, 30, 30, false},
                    {"across the parent's course", 1, 0, 180, 90, false},
                    {"through north", 1, 0, 5, 358, true}};
    for (const auto& a : arrivals) {
        this->user(52, 5, 1000 / 0.3048, a.userHeading);
        AVAIWingman* w = add("formate=false,name=Blue 2,latitude=52,longitude=5,altitude=3280.8399,azimuth=" +
                             std::to_string(a.heading));
        ASSERT_NE(w, nullptr);
        KSGeod start = KSGeodesy::direct(user, a.userHeading, a.aheadM);
        start.setElevationM(1000 - a.belowM);
        w->setGeodPos(start);
        avtest::LogCapture log(KS_ALERT);
        manager->update(0.01);
        EXPECT_EQ(w->getFormate(), a.joins) << a.what;
        EXPECT_EQ(avtest::LogCapture::contains(log.take(), "Blue 2 joined  RANGE "), a.joins) << a.what;
        if (a.joins) {
            EXPECT_FALSE(props()->getBoolValue(at() + "/controls/join"));
            EXPECT_EQ(w->getGeodPos().getLatitudeDeg(), start.getLatitudeDeg()) << "it does not move on that frame";
        }
        w->markForRemoval();
        manager->update(0.05);
    }
}

// A slow frame (or a fast clock) hands the wingman long steps: it still comes within the two
// metres of its point and joins, as it does at a smooth frame rate.
TEST_F(Wingman, JoinsAtAnyFrameRate)
{
    props()->setDoubleValue("/velocities/uBody-fps", 0);
    for (const double dt : {0.05, 1.0, 2.0}) {
        const KSGeod from = KSGeodesy::direct(KSGeod::fromDegM(5, 52, 1000), 210, 800);
        AVAIWingman* w = add("formate=false,azimuth=30,speed=120,latitude=" + std::to_string(from.getLatitudeDeg()) +
                             ",longitude=" + std::to_string(from.getLongitudeDeg()) + ",altitude=3280.8399");
        ASSERT_NE(w, nullptr);
        run(300, dt);
        EXPECT_TRUE(w->getFormate()) << "steps of " << dt << " s";
        w->markForRemoval();
        manager->update(0.05);
    }
}

// A break turns toward the heading plus the break angle with bank; writing formate back
// formates again. A parent that does not exist removes the wingman.
TEST_F(Wingman, BreakTurnAndMissingParent)
{
    AVAIWingman* w = add("latitude=52,longitude=5,altitude=3280,y-offset=100");
    ASSERT_NE(w, nullptr);
    run(0.5);
    const double before = w->getHeading();
    props()->setBoolValue(at() + "/controls/formate-to-ac", false);
    props()->setBoolValue(at() + "/controls/break", true);
    run(0.5, 0.05);
    EXPECT_LT(w->getRoll(), -5) << "banks left into a break of -90";
    run(30, 0.05);
    EXPECT_NEAR(std::fmod(w->getHeading() + 360, 360), std::fmod(before - 90 + 360, 360), 5);
    EXPECT_GE(w->getSpeed(), 100);

    avtest::LogCapture log(KS_ALERT);
    AVAIWingman* orphan = add("name=Lost,parent=Nobody,latitude=52,longitude=5,altitude=3000");
    ASSERT_NE(orphan, nullptr);
    EXPECT_TRUE(orphan->isMarkedForRemoval());
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Lost parent not found: dying"));
}
