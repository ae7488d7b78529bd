#include "src/AIModel/manager/ai_manager.hpp"
#include "src/AIModel/objects/ai_static.hpp"
#include "src/AIModel/objects/ai_storm.hpp"
#include "src/AIModel/objects/ai_swift_aircraft.hpp"
#include "src/AIModel/objects/ai_tanker.hpp"
#include "src/AIModel/objects/ai_thermal.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/math/geodesy.hpp"

#include <cmath>
#include <string>

namespace {

constexpr double kFtPerNm = 6076.11549;

/// The AI manager with the user's aircraft at a place the test sets, over flat ground at
/// sea level (or none).
class SmallObjects : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        manager = new AVAIManager;
        manager->bind();
        manager->init();
        manager->postinit();
        AVAIBase::setElevationQuery([this](double, double, double, double& e) {
            e = 0;
            return groundHere;
        });
        placeUser(49.1, -123.0, 1000, 0);
    }
    void TearDown() override
    {
        AVAIBase::setElevationQuery(nullptr);
        manager->shutdown();
        manager->unbind();
        manager.reset();
        GlobalsTest::TearDown();
    }
    void placeUser(double lat, double lon, double altFt, double heading)
    {
        props()->setDoubleValue("/position/latitude-deg", lat);
        props()->setDoubleValue("/position/longitude-deg", lon);
        props()->setDoubleValue("/position/altitude-ft", altFt);
        props()->setDoubleValue("/orientation/heading-deg", heading);
    }
    /// The user `ft` away from a point on a course and `upFt` above it.
    void placeUserFrom(const KSGeod& at, double courseDeg, double ft, double upFt, double heading = 0)
    {
        const KSGeod p = KSGeodesy::direct(at, courseDeg, ft * 0.3048);
        placeUser(p.getLatitudeDeg(), p.getLongitudeDeg(), at.getElevationM() / 0.3048 + upFt, heading);
    }
    KSSharedPtr<AVAIBase> add(const std::string& keys)
    {
        KSPropertyNode_ptr entry(new KSPropertyNode);
        size_t from = 0;
        while (from < keys.size()) {
            const size_t comma = keys.find(',', from);
            const std::string pair = keys.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            const size_t eq = pair.find('=');
            entry->setStringValue(pair.substr(0, eq), pair.substr(eq + 1));
            from = comma == std::string::npos ? keys.size() : comma + 1;
        }
        return manager->addObject(entry.get());
    }
    void run(double seconds, double dt = 0.1)
    {
        for (double t = 0; t < seconds - 1e-9; t += dt)
            manager->update(dt);
    }
    double lift() { return props()->getDoubleValue("/environment/thermal-lift-fps"); }
    void clear()
    {
        for (const auto& o : manager->get_ai_list())
            o->markForRemoval();
        manager->update(0.01);
    }
    KSSharedPtr<AVAIManager> manager;
    bool groundHere = true;
};

} // namespace

// A static object stays where its entry put it, with the entry's attitude.
TEST_F(SmallObjects, StaticObjectsNeverMove)
{
    auto s = add("type=static,latitude=49.2,longitude=-123.1,altitude=120,heading=75,pitch=3,roll=-2,speed=50");
    ASSERT_TRUE(s && !s->isMarkedForRemoval());
    EXPECT_EQ(std::string(s->getTypeString()), "static");
    EXPECT_EQ(s->getSearchOrder(), AVAIBase::DATA_ONLY);
    run(5);
    EXPECT_DOUBLE_EQ(s->getLatitude(), 49.2);
    EXPECT_DOUBLE_EQ(s->getLongitude(), -123.1);
    EXPECT_DOUBLE_EQ(s->getAltitude(), 120);
    EXPECT_DOUBLE_EQ(s->getHeading(), 75);
    EXPECT_DOUBLE_EQ(s->getPitch(), 3);
    EXPECT_DOUBLE_EQ(s->getRoll(), -2);
}

// Turbulence inside the cell only: within half the diameter, from 1000 ft below the storm's
// altitude to its top; leaving sets the magnitude back to 0. A storm without a diameter
// never writes it.
TEST_F(SmallObjects, StormTurbulenceOnlyInsideTheCell)
{
    const KSGeod centre = KSGeod::fromDegM(-123.0, 49.1, 3000 * 0.3048);
    struct Case {
        const char* what;
        bool diameter;
        double ft, upFt;
        double magnitude, rate;
    };
    const Case cases[] = {
        {"at the centre", true, 0, 0, 0.7, 0.5},
        {"0.9 nm out", true, 0.9 * kFtPerNm, 0, 0.7, 0.5},
        {"1.1 nm out", true, 1.1 * kFtPerNm, 0, 0, 0},
        {"900 ft below", true, 0, -900, 0.7, 0.5},
        {"1100 ft below", true, 0, -1100, 0, 0},
        {"above the top", true, 0, 17500, 0, 0},
        {"no diameter", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        props()->setDoubleValue("/environment/turbulence/magnitude-norm", 0);
        props()->setDoubleValue("/environment/turbulence/rate-hz", 0);
        placeUserFrom(centre, 90, c.ft, c.upFt);
        auto s = add(std::string("type=thunderstorm,latitude=49.1,longitude=-123.0,altitude=3000,height-msl=20000,strength-norm=0.7") +
                     (c.diameter ? ",diameter-ft=12152.23098" : ""));
        ASSERT_TRUE(s && !s->isMarkedForRemoval()) << c.what;
        run(0.2);
        EXPECT_DOUBLE_EQ(props()->getDoubleValue("/environment/turbulence/magnitude-norm"), c.magnitude) << c.what;
        EXPECT_DOUBLE_EQ(props()->getDoubleValue("/environment/turbulence/rate-hz"), c.rate) << c.what;
        if (c.magnitude > 0) {
            // Out of the cell the air is calm again.
            placeUserFrom(centre, 90, 2 * kFtPerNm, 0);
            run(0.2);
            EXPECT_EQ(props()->getDoubleValue("/environment/turbulence/magnitude-norm"), 0) << c.what;
        }
        clear();
    }
}

// The first series of lightning starts once the timer passes 3.6 s, with one flash: the
// flash property true for 0.1 s of driven time, then false. Storms drift along their heading.
TEST_F(SmallObjects, StormFlashesAndDrifts)
{
    auto s = add("type=thunderstorm,latitude=49.1,longitude=-123.0,altitude=3000,heading=90,speed=20,diameter-ft=6000");
    ASSERT_TRUE(s);
    const double dt = 0.01;
    double firstFlash = -1, lit = 0;
    for (int i = 1; i <= 500; ++i) {
        manager->update(dt);
        if (props()->getBoolValue("/environment/lightning/flash")) {
            if (firstFlash < 0)
                firstFlash = i * dt;
            lit += dt;
        }
    }
    EXPECT_NEAR(firstFlash, 3.6, 0.03);
    EXPECT_NEAR(lit, 0.1, 0.011);
    EXPECT_FALSE(props()->getBoolValue("/environment/lightning/flash"));
    EXPECT_NEAR(s->getLatitude(), 49.1, 1e-9);
    EXPECT_GT(s->getLongitude(), -123.0);
    // 20 kt for 5 s is about 169 ft east.
    EXPECT_NEAR(KSGeodesy::distanceM(KSGeod::fromDeg(-123.0, 49.1), s->getGeodPos()) / 0.3048, 169, 2);
}

// The lift at the user, one case a row; a is the user's height over the thermal's (5000 ft
// over ground at sea level). Nothing is published before the first ground probe.
TEST_F(SmallObjects, ThermalLift)
{
    EXPECT_DOUBLE_EQ(AVAIThermal::liftProfile(0.1), 0.1);
    EXPECT_DOUBLE_EQ(AVAIThermal::liftProfile(1), 1);
    EXPECT_NEAR(AVAIThermal::liftProfile(1.1), 0, 1e-12);
    EXPECT_EQ(AVAIThermal::liftProfile(std::nan("")), 0);

    const KSGeod centre = KSGeod::fromDegM(-123.0, 49.1, 0);
    struct Case {
        const char* what;
        const char* diameter;
        double ft, userFt;
        double want;
    };
    const Case cases[] = {
        {"centre, at the top", ",diameter-ft=4000", 0, 5000, 8},
        {"no diameter, a = 0.5", "", 100, 2500, -1},
        {"no diameter, a = 1.05", "", 100, 5250, 10 * 1.05 - 11},
        {"no diameter, a = 1.2", "", 100, 6000, 0},
        {"a = 1.2 in the column", ",diameter-ft=4000", 0, 6000, 0},
    };
    for (const Case& c : cases) {
        placeUserFrom(centre, 90, c.ft, c.userFt);
        auto t = add(std::string("type=thermal,latitude=49.1,longitude=-123.0,strength-fps=8,height-msl=5000") + c.diameter);
        ASSERT_TRUE(t && !t->isMarkedForRemoval()) << c.what;
        run(9.0);
        EXPECT_EQ(lift(), 0) << c.what << ": before the first ground probe";
        run(0.2);
        EXPECT_NEAR(lift(), c.want, 1e-6) << c.what;
        clear();
    }

    // A user below 1 ft counts as 1 ft.
    placeUser(49.1, -123.0, -50, 0);
    auto low = add("type=thermal,latitude=49.1,longitude=-123.0,height-msl=5000,diameter-ft=4000");
    run(9.2);
    EXPECT_NEAR(props()->getDoubleValue(std::string(low->getProps()->getPath()) + "/alt-rel"), 1.0 / 5000, 1e-12);
    clear();
}

// Of thermals 3 and 5 nm away the nearer's lift is published, never a 0 in between; the
// column drifts toward the circular mean of the winds' directions.
TEST_F(SmallObjects, NearestThermalAndDrift)
{
    const KSGeod user = KSGeod::fromDegM(-123.0, 49.1, 2000 * 0.3048);
    placeUser(49.1, -123.0, 2000, 0);
    const KSGeod near = KSGeodesy::direct(user, 0, 3 * 1852), far = KSGeodesy::direct(user, 180, 5 * 1852);
    auto keys = [](const KSGeod& g, const char* rest) {
        return "type=thermal,latitude=" + std::to_string(g.getLatitudeDeg()) + ",longitude=" +
               std::to_string(g.getLongitudeDeg()) + ",height-msl=5000" + rest;
    };
    auto farThermal = add(keys(far, ""));
    auto nearThermal = add(keys(near, ",diameter-ft=60761.1549,strength-fps=6"));
    run(9.2);
    const auto* n = dynamic_cast<const AVAIThermal*>(nearThermal.get());
    ASSERT_NE(n, nullptr);
    ASSERT_GT(n->getStrength(), 0);
    for (int i = 0; i < 50; ++i) {
        manager->update(0.1);
        EXPECT_DOUBLE_EQ(lift(), n->getStrength());
        EXPECT_NE(lift(), 0);
    }
    EXPECT_DOUBLE_EQ(dynamic_cast<const AVAIThermal*>(farThermal.get())->getStrength(), -1);

    props()->setDoubleValue("/environment/config/boundary/entry[0]/wind-from-heading-deg", 350);
    props()->setDoubleValue("/environment/config/aloft/entry[2]/wind-from-heading-deg", 10);
    props()->setDoubleValue("/environment/config/boundary/entry[0]/wind-speed-kt", 10);
    props()->setDoubleValue("/environment/config/aloft/entry[2]/wind-speed-kt", 20);
    manager->update(0.1);
    EXPECT_NEAR(n->getDriftBearingDeg(), 180, 1e-9);
}

// Refuelling contact: the tanker within 250 ft, ahead of and above the user; the radar switch
// off changes nothing of that. The entry's defaults and what the subtree shows.
TEST_F(SmallObjects, TankerContactAndSubtree)
{
    auto t = add("type=tanker,latitude=49.1,longitude=-123.0,altitude=10000,speed=0,heading=0");
    ASSERT_TRUE(t && !t->isMarkedForRemoval());
    const std::string at = t->getProps()->getPath();
    EXPECT_EQ(std::string(props()->getStringValue(at + "/name")), "Tanker");
    EXPECT_EQ(std::string(props()->getStringValue(at + "/navaids/tacan/channel-ID", "unset")), "");
    EXPECT_TRUE(props()->getBoolValue(at + "/tanker"));

    const KSGeod tanker = t->getGeodPos();
    struct Case {
        const char* what;
        double course, ft, upFt;
        bool radar, contact;
    };
    // The user's place seen from the tanker: behind is course 180, below is negative.
    const Case cases[] = {
        {"200 ft behind and below", 180, 120, -160, true, true},
        {"exactly 250 ft", 180, 150, -200, true, false},
        {"level", 180, 200, 0, true, false},
        {"abeam", 90, 150, -100, true, false},
        {"ahead of the tanker", 0, 150, -100, true, false},
        {"radar off, 300 ft", 180, 180, -240, false, false},
        {"radar off, 200 ft", 180, 120, -160, false, true},
    };
    for (const Case& c : cases) {
        props()->setBoolValue("/sim/controls/radar", c.radar);
        placeUserFrom(tanker, c.course, c.ft, c.upFt);
        manager->update(0); // the geometry only: nobody moves
        EXPECT_EQ(props()->getBoolValue(at + "/refuel/contact"), c.contact) << c.what;
    }
    EXPECT_NEAR(props()->getDoubleValue(at + "/position/altitude-agl-ft"), 10000, 1e-6);

    auto named = add("type=tanker,name=Texaco,TACAN-channel-ID=029Y,latitude=49,longitude=-123,altitude=9000");
    ASSERT_TRUE(named);
    EXPECT_EQ(std::string(props()->getStringValue(named->getProps()->getPath() + "/name")), "Texaco");
    EXPECT_EQ(std::string(props()->getStringValue(named->getProps()->getPath() + "/navaids/tacan/channel-ID")), "029Y");
}

// A pilot client's aircraft: the model path from the first "/Aircraft/" on, never out of
// the aircraft folders; ground queries need a position and ground; the client's positions
// are all that move it.
TEST_F(SmallObjects, PilotClientAircraft)
{
    const struct {
        const char* model;
        const char* path;
    } paths[] = {
        {"/srv/u/Aircraft/petrel/Models/petrel.xml", "/Aircraft/petrel/Models/petrel.xml"},
        {"/a/Aircraft/b/Aircraft/c.xml", "/Aircraft/b/Aircraft/c.xml"},
        {"petrel", "INVALID_PATH"},
        {"", "INVALID_PATH"},
        {"/x/Aircraft/", "INVALID_PATH"},
        {"/x/Aircraft/../../etc/passwd", "INVALID_PATH"},
        {"/x/Aircraft/petrel/../../../secret.xml", "INVALID_PATH"},
        {"/x/Aircraft/petrel/Models/a..b.xml", "/Aircraft/petrel/Models/a..b.xml"},
    };
    for (const auto& p : paths)
        EXPECT_EQ(AVAISwiftAircraft::modelPathOf(p.model), p.path) << p.model;

    KSSharedPtr<AVAISwiftAircraft> a(new AVAISwiftAircraft("DLH42", "/srv/Aircraft/petrel/Models/petrel.xml"));
    EXPECT_EQ(a->getSearchOrder(), AVAIBase::PREFER_AI);
    manager->attach(a.get());
    const KSGeod here = KSGeod::fromDegM(-123.0, 49.1, 0);
    EXPECT_TRUE(std::isnan(a->getGroundElevation(here))) << "before any position";

    EXPECT_TRUE(a->getNoRoll()) << "a new object is drawn without roll";
    a->updatePosition(KSGeod::fromDegM(-123.0, 49.1, 300), 2, 15, 270, 140, true);
    EXPECT_FALSE(a->getNoRoll()) << "the roll is drawn";
    EXPECT_DOUBLE_EQ(a->getGroundElevation(here), 0);
    groundHere = false;
    EXPECT_TRUE(std::isnan(a->getGroundElevation(here))) << "over no ground";

    run(2);
    EXPECT_DOUBLE_EQ(a->getLatitude(), 49.1);
    EXPECT_DOUBLE_EQ(a->getLongitude(), -123.0);
    EXPECT_NEAR(a->getAltitude(), 300 / 0.3048, 1e-9);
    EXPECT_DOUBLE_EQ(a->getRoll(), 15);
    EXPECT_DOUBLE_EQ(a->getSpeed(), 140);

    // A position that is no number is ignored.
    a->updatePosition(KSGeod::fromDegM(std::nan(""), 49.1, 300), 0, 0, 0, 0, true);
    EXPECT_DOUBLE_EQ(a->getLongitude(), -123.0);
}

// Entries with sizes, strengths or offsets that are negative or no number are logged and
// taken as harmless values; nothing they do later crashes or spreads a NaN.
TEST_F(SmallObjects, BadEntriesAreLoggedAndTamed)
{
    const struct {
        const char* keys;
        const char* logged;
    } entries[] = {
        {"type=thunderstorm,name=S1,latitude=49.1,longitude=-123.0,altitude=1000,diameter-ft=-6000", "no usable diameter"},
        {"type=thunderstorm,name=S2,latitude=49.1,longitude=-123.0,altitude=1000,diameter-ft=6000,strength-norm=-2",
         "no usable strength"},
        {"type=thermal,name=T1,latitude=49.1,longitude=-123.0,diameter-ft=-4000", "no usable diameter"},
        {"type=thermal,name=T2,latitude=49.1,longitude=-123.0,diameter-ft=4000,strength-fps=nan", "no usable strength"},
        {"type=wingman,name=W1,latitude=49.1,longitude=-123.0,altitude=1000,x-offset=nan", "offset that is no number"},
        {"type=wingman,name=W2,latitude=49.1,longitude=-123.0,altitude=1000,coefficients/speed=-1", "coefficients/speed"},
    };
    for (const auto& e : entries) {
        avtest::LogCapture log(KS_WARN);
        auto o = add(e.keys);
        ASSERT_TRUE(o) << e.keys;
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), e.logged)) << e.keys;
        run(10.5);
        EXPECT_TRUE(std::isfinite(o->getLatitude()) && std::isfinite(o->getLongitude()) && std::isfinite(o->getAltitude()))
            << e.keys;
        EXPECT_EQ(props()->getDoubleValue("/environment/turbulence/magnitude-norm"), 0) << e.keys;
        EXPECT_TRUE(std::isfinite(lift())) << e.keys;
        clear();
    }
}
