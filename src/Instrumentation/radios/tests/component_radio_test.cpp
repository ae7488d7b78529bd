// The component navigation radio: the factory's choice, the snapped frequency it tunes, the
// VOR's indicator and its cone of silence, the glideslope's least angle, and an indicator left
// alone when nothing is usable or the CDI is disconnected.
#include "src/Instrumentation/radios/nav_radio.hpp"
#include "src/Instrumentation/radios/nav_radio_component.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/props/props_io.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

constexpr double kDt = 1.0 / 60;

// Gives every test its own cache, the loaded range tables and the flag set for the component
// radio. Tests insert navaids, place the aircraft, tune, and call update() before reading station
// outputs.
class ComponentRadioTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        avtest::GlobalsTest::SetUp();
        globals->setDataRoot(KSPath::fromUtf8(VANESIM_SOURCE_DATA_DIR));
        AVNavRadio::loadRangeTables(globals->getDataRoot() / "Navaids");
        cache.reset(NavDataCache::createInstance());
        avSetBool("/instrumentation/use-new-navradio", true);
    }
    void TearDown() override
    {
        // The cache goes before the globals it was created under, the reverse of SetUp().
        cache.reset();
        avtest::GlobalsTest::TearDown();
    }
    // Goes through the factory, so the flag's present value decides the type. bind() and init()
    // have run by the time a test writes the tuning properties.
    KSSharedPtr<KSSubsystem> radio()
    {
        KSPropertyNode_ptr config(new KSPropertyNode);
        KSSharedPtr<KSSubsystem> r = Instrumentation::NavRadio::createInstance(config.get());
        r->bind();
        r->init();
        return r;
    }
    static void fly(double lat, double lon, double altitudeFt)
    {
        avSetDouble("/position/latitude-deg", lat);
        avSetDouble("/position/longitude-deg", lon);
        avSetDouble("/position/altitude-ft", altitudeFt);
    }
    static double get(const std::string& path) { return avGetDouble("/instrumentation/nav/" + path); }
    std::unique_ptr<NavDataCache> cache;
};

TEST_F(ComponentRadioTest, TheFactoryChoosesByTheFlag)
{
    KSPropertyNode_ptr config(new KSPropertyNode);
    EXPECT_NE(dynamic_cast<Instrumentation::NavRadioImpl*>(Instrumentation::NavRadio::createInstance(config.get()).get()), nullptr);
    // The flag counts at each createInstance() call, so flipping it between two calls is enough.
    avSetBool("/instrumentation/use-new-navradio", false);
    EXPECT_NE(dynamic_cast<AVNavRadio*>(Instrumentation::NavRadio::createInstance(config.get()).get()), nullptr);
}

TEST_F(ComponentRadioTest, TunesTheSnappedFrequencyAndDrivesTheIndicatorFromTheVor)
{
    // Frequencies are stored in hundredths of a MHz: 10995 is 109.95. At 12 nm the aircraft is
    // well within the 40 nm range.
    cache->insertNavaid(AVPositioned::VOR, "VVV", "TEST VOR", KSGeod::fromDegM(0, 0.2, 0), 10995, 40, 0.0, 0, 0);
    fly(0, 0, 5000);  // 12 nm south of it: on its radial 180
    auto r = radio();
    // 109.93 lies 0.02 from 109.95 and 0.03 from 109.90, so it snaps up.
    avSetDouble("/instrumentation/nav/frequencies/selected-mhz", 109.93);
    EXPECT_EQ(avGetString("/instrumentation/nav/frequencies/selected-mhz-fmt"), "109.95");
    // Selecting the radial the aircraft is on makes the course lead away from the station, hence
    // the from flag and a centred needle.
    avSetDouble("/instrumentation/nav/radials/selected-deg", 180);
    r->update(kDt);
    EXPECT_EQ(avGetString("/instrumentation/nav/vor/ident"), "VVV");
    EXPECT_EQ(avGetString("/instrumentation/nav/nav-type"), "vor");
    EXPECT_EQ(avGetString("/instrumentation/nav/nav-id"), "VVV");
    EXPECT_NEAR(get("vor/vor/radial"), 180, 0.15);  // the bearing error of a strong signal: up to 0.1°
    EXPECT_EQ(get("from-flag"), 1);
    EXPECT_EQ(get("to-flag"), 0);
    EXPECT_NEAR(get("heading-needle-deflection"), 0, 0.15);
    EXPECT_EQ(get("signal-quality-norm"), 1);
    // Entries outside 108 to 118 MHz are held at the nearer limit. The last one leaves the radio
    // on 118.00, where the test has inserted no station.
    for (const auto& [f, text] : {std::pair{107.0, "108.00"}, {118.0, "118.00"}, {130.0, "118.00"}}) {
        avSetDouble("/instrumentation/nav/frequencies/selected-mhz", f);
        EXPECT_EQ(avGetString("/instrumentation/nav/frequencies/selected-mhz-fmt"), text) << f;
    }
    // Tuned away: nothing usable, the indicator keeps its last needle, flags and signal.
    avSetDouble("/instrumentation/nav/heading-needle-deflection", 4.5);
    r->update(kDt);
    EXPECT_EQ(avGetString("/instrumentation/nav/nav-type"), "");
    EXPECT_EQ(get("heading-needle-deflection"), 4.5);
    EXPECT_EQ(get("from-flag"), 1);
    EXPECT_FALSE(avGetBool("/instrumentation/nav/data-is-valid"));
}

TEST_F(ComponentRadioTest, TheVorFadesInItsConeOfSilence)
{
    cache->insertNavaid(AVPositioned::VOR, "VVV", "TEST VOR", KSGeod::fromDegM(0, 0, 0), 11300, 40, 0.0, 0, 0);
    auto r = radio();
    avSetDouble("/instrumentation/nav/frequencies/selected-mhz", 113.0);
    // At 12000 ft the cone's radius is 1 nm: quality 1 − (1 − track/radius)².
    const double radius = 12000 * 0.5 / 6000 * 1852;
    for (double track : {1852.0, 926.0, 100.0, 0.0}) {
        const KSGeod at = KSGeodesy::direct(KSGeod::fromDegM(0, 0, 0), 30, track);
        fly(at.getLatitudeDeg(), at.getLongitudeDeg(), 12000);
        r->update(kDt);
        const double t = get("vor/track-distance-m");
        EXPECT_NEAR(t, track, 0.5);
        // At 926 m, half the 1852 m radius, this gives 1 − 0.5² = 0.75. It uses the radio's own
        // distance, because the 0.5 m tolerated above could shift the quality by far more than
        // 1e-6.
        const double expected = t < radius ? 1 - std::pow(1 - t / radius, 2) : 1.0;
        EXPECT_NEAR(get("vor/signal-quality-norm"), expected, 1e-6) << track;
    }
    EXPECT_NEAR(get("vor/signal-quality-norm"), 0, 1e-6);  // at the station
}

TEST_F(ComponentRadioTest, AGlideslopeBelowOneDegreeIsFlownAtOne)
{
    cache->insertNavaid(AVPositioned::LOCALIZER, "ITST", "TEST LOC", KSGeod::fromDegM(0, 0, 0), 11010, 18, 90.0, 0, 0);
    // The last large value packs two numbers: 50 thousands for a slope of 0.50°, and the remainder
    // 90 for the localizer's course.
    cache->insertNavaid(AVPositioned::GLIDESLOPE, "ITST", "TEST GS", KSGeod::fromDegM(0, 0, 0), 11010, 10, 50000 + 90.0, 0, 0);
    // West of a station with course 90 is the approach side, which the to flag and centred needle
    // below rely on.
    const KSGeod west = KSGeodesy::direct(KSGeod::fromDegM(0, 0, 0), 270, 6000);
    fly(west.getLatitudeDeg(), west.getLongitudeDeg(), std::tan(M_PI / 180) * 6000 / 0.3048);  // 1° above the station
    auto r = radio();
    avSetDouble("/instrumentation/nav/frequencies/selected-mhz", 110.1);
    r->update(kDt);
    EXPECT_EQ(avGetString("/instrumentation/nav/nav-type"), "loc");
    EXPECT_EQ(get("gs/gs/slope"), 1.0);  // stored 0.5°
    // The aircraft is tan 1° × 6000 m = 104.7 m up, about 344 ft, so the offset is near 0 only
    // when measured against 1°, not the stored angle.
    EXPECT_NEAR(get("gs/gs/offset-norm"), 0, 0.1);
    EXPECT_EQ(get("has-gs"), 1);
    EXPECT_EQ(get("to-flag"), 1);
    EXPECT_NEAR(get("heading-needle-deflection"), 0, 0.1);  // on the localizer's course
    // Disconnected: the components go on, the indicator is left alone.
    avSetBool("/instrumentation/nav/cdi-disconnected", true);
    avSetDouble("/instrumentation/nav/gs-needle-deflection-norm", 0.42);
    // Now about 52 m up, on the stored 0.5° slope: measured against that angle the offset would be
    // near 0, so a value above 0.5 confirms the 1° minimum and shows the component still updating.
    fly(west.getLatitudeDeg(), west.getLongitudeDeg(), std::tan(0.5 * M_PI / 180) * 6000 / 0.3048);
    r->update(kDt);
    EXPECT_EQ(get("gs-needle-deflection-norm"), 0.42);
    EXPECT_GT(get("gs/gs/offset-norm"), 0.5);
}

} // namespace
