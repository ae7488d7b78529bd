// The air-ground radar over a sea at the WGS84 ellipsoid: which beams it casts, where they
// meet the sea, what it publishes of a sweep, and what it makes of failed queries and bad
// steps. Reference hits by beam_hits.py (ray and ellipsoid, ground distances by GeodSolve -i):
//   python3 beam_hits.py 49.19 -123.18 152.4 0 0 -1 -2 -3 -4
//     -1 9103.5, -2 4407.8, -3 2920.7, -4 2184.8 (0 misses)
//   python3 beam_hits.py 49.19 -123.18 15 0 -3 -4
//     -3 286.3, -4 214.6

#include "src/Cockpit/radar/ag_radar.hpp"

#include "src/Cockpit/panel/panel.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/scene/material/mat.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <cmath>
#include <memory>
#include <optional>

namespace {

constexpr double kA = 6378137.0, kF = 1 / 298.257223563, kB = kA * (1 - kF);

/// Flat ground at sea level: the WGS84 ellipsoid itself, with an optional material.
class EllipsoidSea : public AVScenery
{
public:
    // Dividing each axis by its radius turns the ellipsoid into a unit sphere, so the hit is a
    // root of a quadratic in t.
    bool get_cart_ground_intersection(const KSVec3<double>& start, const KSVec3<double>& direction,
                                      KSVec3<double>& hit, const osg::Node*) override
    {
        // With a unit direction, t is the distance in metres, which the limit below relies on.
        const KSVec3<double> d = direction * (1.0 / direction.length());
        const KSVec3<double> o(start.x() / kA, start.y() / kA, start.z() / kB);
        const KSVec3<double> u(d.x() / kA, d.y() / kA, d.z() / kB);
        const double a = u.dot(u), b = 2 * o.dot(u), c = o.dot(o) - 1;
        const double disc = b * b - 4 * a * c;
        if (disc < 0)
            return false;
        // The smaller root is the near crossing. It is negative when the sea lies behind the start
        // or the start is below the surface, and both count as a miss.
        const double t = (-b - std::sqrt(disc)) / (2 * a);
        if (t < 0 || t > 100000)
            return false;
        hit = start + d * t;
        return true;
    }
    // Succeeds with elevation 0 everywhere. The material stays null until a test sets `surface`.
    bool get_elevation_m(const KSGeod&, double& elevation, const keelson::BVHMaterial** material,
                         const osg::Node*) override
    {
        if (failElevation)
            return false;
        elevation = 0;
        if (material)
            *material = surface.get();
        return true;
    }
    // Makes only the elevation query fail; rays still hit the sea.
    bool failElevation = false;
    KSSharedPtr<KSMaterial> surface;
};

// Each test sets the altitude, calls make(), runs sweeps with scan() and reads the results through
// hit() and node(). The sea is registered as the scenery before any radar exists, and the radar is
// taken down before the sea is removed.
class AirGroundRadar : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
        sea = new EllipsoidSea;
        globals->addSubsystem("scenery", sea.get(), KSSubsystemMgr::DISPLAY);
        avSetBool("/sim/sceneryloaded", true);
        avSetDouble("/position/latitude-deg", 49.19);
        avSetDouble("/position/longitude-deg", -123.18);
    }
    void TearDown() override
    {
        if (radar)
            radar->shutdown();
        radar.reset();
        globals->getSubsystemMgr()->remove("scenery");
        sea.reset();
        AVPanelTextureCache::clear();
        GlobalsTest::TearDown();
    }
    agRadar& make(KSPropertyNode* config = nullptr)
    {
        // The counted pointer owns a node created here for the whole of construction and init().
        KSPropertyNode_ptr own = config ? config : new KSPropertyNode;
        radar = std::make_unique<agRadar>(own.get());
        radar->init();
        radar->instrumentNode()->setBoolValue("serviceable", true);
        return *radar;
    }
    // One second fills the default interval, so each call gives one sweep.
    void scan() { radar->update(1.0); }
    KSPropertyNode* node(const std::string& path) { return radar->instrumentNode()->getNode(path, true); }
    // Looks along azimuth -1 only and takes the elevation before tilt: hit(-2) is the beam at -4
    // degrees. Returns the range in metres, -1 for a beam that met no ground, or -2 when the sweep
    // has no such beam, so a missing beam cannot pass for a miss.
    double hit(double elevationDeg) const
    {
        for (const auto& beam : radar->lastSweep())
            if (beam.azimuthDeg == -1 && std::abs(beam.elevationDeg - elevationDeg) < 1e-9)
                return beam.ground ? beam.rangeM : -1;
        return -2;
    }

    KSSharedPtr<EllipsoidSea> sea;
    std::unique_ptr<agRadar> radar;
};

} // namespace

TEST_F(AirGroundRadar, TerrainWarningPublishesTheNearestHitInRange)
{
    avSetDouble("/position/altitude-ft", 152.4 / 0.3048);
    make();
    EXPECT_EQ(radar->instrumentNode()->getPath(true), "/instrumentation/radar");
    scan();
    // Five elevations at each of two azimuths, -1 and 0.5.
    ASSERT_EQ(radar->lastSweep().size(), 10u);
    EXPECT_EQ(radar->lastSweep().front().azimuthDeg, -1);
    EXPECT_EQ(radar->lastSweep().back().azimuthDeg, 0.5);
    // Steps 2 .. -2 on the tilt of -2: beams at 0, -1, -2, -3 and -4 degrees.
    EXPECT_EQ(hit(2), -1);
    EXPECT_NEAR(hit(1), 9103.5, 5);
    EXPECT_NEAR(hit(0), 4407.8, 5);
    EXPECT_NEAR(hit(-1), 2920.7, 5);
    EXPECT_NEAR(hit(-2), 2184.8, 5);
    // The hits at 2184.8 and 2920.7 m count as in range, those at 4407.8 and 9103.5 m do not. The
    // 250 m minimum plays no part at this height.
    for (const auto& beam : radar->lastSweep())
        EXPECT_EQ(beam.inRange, beam.ground && beam.rangeM <= 4000) << beam.elevationDeg;
    EXPECT_TRUE(avGetBool("/sim/alarms/terrain-warning"));
    EXPECT_NEAR(node("terrain-warning/hit/range-m")->getDoubleValue(), 2184.8, 5);
    // The nearest beam may lie just west of north, near 359 degrees, so the bearing is folded to
    // its distance from north.
    const double bearing = node("terrain-warning/hit/brg-deg")->getDoubleValue();
    EXPECT_LT(std::min(bearing, 360 - bearing), 1.01);
    EXPECT_EQ(node("status")->getStringValue(), std::string("TW"));
    EXPECT_FALSE(node("heading-marker")->getBoolValue());
    EXPECT_DOUBLE_EQ(node("limit-deg")->getDoubleValue(), 1);
    EXPECT_DOUBLE_EQ(node("tilt")->getDoubleValue(), -2);
}

TEST_F(AirGroundRadar, TheAlarmIsTheWholeSweepsNotTheLastBeams)
{
    // 15 m above the sea the -3 degree beam hits at 286 m, the last (-4) under the 250 m minimum.
    avSetDouble("/position/altitude-ft", 15 / 0.3048);
    make();
    int changes = 0;
    // Counts the notifications of the alarm node, to tell one write per sweep from one write per
    // beam.
    struct Count : KSPropertyChangeListener {
        int* n;
        explicit Count(int* n) : n(n) {}
        void valueChanged(KSPropertyNode*) override { ++*n; }
    } count(&changes);
    avGetNode("/sim/alarms/terrain-warning", true)->addChangeListener(&count);
    scan();
    // Only the -3 degree beam is in range. The -4 degree beam comes after it and must not clear
    // the alarm or replace the reported range.
    EXPECT_NEAR(hit(-1), 286.3, 5);
    EXPECT_NEAR(hit(-2), 214.6, 5);
    EXPECT_TRUE(avGetBool("/sim/alarms/terrain-warning"));
    EXPECT_NEAR(node("terrain-warning/hit/range-m")->getDoubleValue(), 286.3, 5);
    EXPECT_EQ(changes, 1) << "written once per sweep";
    // The listener lives on this function's stack, so it has to be detached before the test
    // returns.
    avGetNode("/sim/alarms/terrain-warning")->removeChangeListener(&count);

    // High above the sea nothing is within 4000 m: no alarm, zero outputs.
    avSetDouble("/position/altitude-ft", 20000);
    // 20000 ft is 6096 m, so even the sea straight below is beyond 4000 m. The second sweep must
    // also overwrite the values the first one published.
    scan();
    EXPECT_FALSE(avGetBool("/sim/alarms/terrain-warning"));
    EXPECT_EQ(node("terrain-warning/hit/range-m")->getDoubleValue(), 0);
    EXPECT_EQ(node("terrain-warning/hit/material")->getStringValue(), std::string());
}

TEST_F(AirGroundRadar, OtherModesSweepTheWideFan)
{
    avSetDouble("/position/altitude-ft", 1000);
    make();
    // Set after make() and picked up by the next sweep, which changes the fan, the tilt, the
    // sector limit and the range window together.
    node("mode-control")->setIntValue(0);
    scan();
    EXPECT_EQ(radar->lastSweep().size(), 33u);
    EXPECT_EQ(node("status")->getStringValue(), std::string(""));
    EXPECT_TRUE(node("heading-marker")->getBoolValue());
    EXPECT_DOUBLE_EQ(node("limit-deg")->getDoubleValue(), 50);
    EXPECT_DOUBLE_EQ(node("tilt")->getDoubleValue(), -2.5);
    EXPECT_TRUE(avGetBool("/sim/alarms/terrain-warning")) << "the sea within 250 to 40000 m";
}

TEST_F(AirGroundRadar, ScansEveryIntervalDroppingTheRemainder)
{
    make();
    // Steps of 0.4 s reach 1.2 s at the third frame, and the extra 0.2 s is dropped. If it were
    // carried over, the second sweep would come at frame 5 instead of 6.
    std::vector<int> frames;
    for (int frame = 1; frame <= 9; ++frame) {
        const int before = radar->scans();
        radar->update(0.4);
        if (radar->scans() != before)
            frames.push_back(frame);
    }
    EXPECT_EQ(frames, (std::vector<int>{3, 6, 9}));
}

TEST_F(AirGroundRadar, HitsReportTheirOwnElevationAndMaterial)
{
    KSPropertyNode_ptr entry = new KSPropertyNode;
    entry->setStringValue("name", "Water");
    entry->setDoubleValue("bumpiness", 0.3);
    KSPropertyNode_ptr root = new KSPropertyNode;
    // The material gets two names, and the report is expected to show "Water", the one added
    // first.
    sea->surface = new KSMaterial(static_cast<const osgDB::Options*>(nullptr), entry.get(), root.get(), {}, {});
    sea->surface->addName("Water");
    sea->surface->addName("Sea");
    avSetDouble("/position/altitude-ft", 500);
    make();
    scan();
    EXPECT_EQ(node("terrain-warning/hit/material")->getStringValue(), std::string("Water"));
    EXPECT_DOUBLE_EQ(node("terrain-warning/hit/bumpiness")->getDoubleValue(), 0.3);
    // The elevation query fails: no material is claimed for the hit.
    sea->failElevation = true;
    // The ray still hits, so the alarm stays on, while the material and bumpiness of the previous
    // sweep must be cleared.
    scan();
    EXPECT_TRUE(avGetBool("/sim/alarms/terrain-warning"));
    EXPECT_EQ(node("terrain-warning/hit/material")->getStringValue(), std::string());
    EXPECT_EQ(node("terrain-warning/hit/elevation-m")->getDoubleValue(), 0);
    EXPECT_EQ(node("terrain-warning/hit/bumpiness")->getDoubleValue(), 0);
}

TEST_F(AirGroundRadar, StepsOfZeroOrLessAreRefused)
{
    avSetDouble("/position/altitude-ft", 500);
    make();
    avtest::LogCapture log;
    // NaN is in the list because it compares false with everything, so a plain test for a step of
    // zero or less would let it through.
    for (double step : {0.0, -1.0, double(NAN)}) {
        node("terrain-warning/az-step-deg")->setDoubleValue(step);
        scan();
        // A refused step still leaves a full sweep of ten beams.
        EXPECT_EQ(radar->lastSweep().size(), 10u) << step;
    }
    int warnings = 0;
    for (const auto& message : log.take())
        warnings += message.text.find("refusing the steps") != std::string::npos;
    // Three refused values in a row log a single warning.
    EXPECT_EQ(warnings, 1);
}

TEST_F(AirGroundRadar, RollStabilisationLevelsTheBeams)
{
    avSetDouble("/position/altitude-ft", 152.4 / 0.3048);
    make();
    scan();
    // The beam at -4 degrees with wings level is the reference for both rolled sweeps.
    const double level = hit(-2);
    avSetDouble("/orientation/roll-deg", 60);
    scan();
    EXPECT_NEAR(hit(-2), level, 0.01) << "stabilised by default";
    node("terrain-warning/stabilisation/roll")->setBoolValue(false);
    scan();
    // Unstabilised, a 60 degree roll swings the beam well away from its level hit. A beam that
    // misses reads as -1 and passes this check too.
    EXPECT_GT(std::abs(hit(-2) - level), 100);
}
