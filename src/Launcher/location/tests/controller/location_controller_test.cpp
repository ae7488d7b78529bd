/*
 * Drives a LocationController through its setters and checks what comes out as launch options,
 * description, property tree presets, saved launch file and history lists. The large tests are
 * tables: one function per case sets a start on a controller from make(), and another gives the
 * expected result. Launch options are read by collect() once the choice is complete, whereas
 * in-flight presets are written by writeStartPresets() and read back from the global property
 * tree. Carriers come from scenario files under the fixture's home directory, and the histories
 * live in QSettings, where a second controller or model reads them back.
 */
#include "location_fixture.hpp"

#include "src/Launcher/location/carriers_model.hpp"
#include "src/Launcher/location/navaid_search_model.hpp"
#include "src/Launcher/location/recent_locations.hpp"

#include "src/Airports/airport.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/platform/process.hpp"

#include <QPixmap>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

namespace {

using Args = std::vector<std::pair<std::string, std::string>>;

// Adds nothing to the fixture, but gives the case tables a type to name in their function
// signatures. The lambdas reach members such as vor or cyvr through a reference to this class from
// inside a derived test class, so those members have to be public: protected ones would not
// compile there.
class LocationControllerTest : public loctest::LocationTest
{
};

// ---- Launch arguments ---------------------------------------------------------------------

struct ArgsCase {
    // The name is printed when a case fails. Both functions run inside the loop, choose first;
    // expected is a function and not a ready value so that a case can build its strings from ids
    // held by the running fixture, as the navaid cases do.
    const char* name;
    std::function<void(LocationControllerTest&, LocationController&)> choose;
    std::function<Args(LocationControllerTest&)> expected;
};

// Every kind of start location hands the simulator its options in order.
TEST_F(LocationControllerTest, EachKindOfLocationGivesItsOptionsInOrder)
{
    // The wrapper p is destroyed when the lambda returns, before collect() runs. The cases
    // therefore also show that the controller does not need the caller's wrapper after
    // setBaseLocation().
    const auto airport = [](LocationControllerTest& t, LocationController& c, PositionedID id) {
        auto p = wrap(id);
        c.setBaseLocation(p.get());
    };
    // Has to come after the base location is set: the controller takes a runway or pad as detail
    // when it belongs to the airport chosen at that moment, and otherwise refuses it with a
    // warning.
    const auto detail = [](LocationController& c, PositionedID id) {
        auto p = wrap(id);
        c.setDetailLocation(p.get());
    };
    const std::string navaidProp = "/sim/presets/navaid-id=";
    const std::vector<ArgsCase> cases = {
        {"free position",
         [](auto&, LocationController& c) {
             // Both coordinates are expected with eight decimals, so 49.2 becomes "49.20000000".
             // The comparison is on text, and a change of precision fails here.
             QmlGeod g;
             g.setLatitudeDeg(49.2);
             g.setLongitudeDeg(-123.5);
             c.setBaseGeod(g);
         },
         [](auto&) { return Args{{"lat", "49.20000000"}, {"lon", "-123.50000000"}}; }},
        {"VOR with offset, heading and radio",
         [&](auto& t, LocationController& c) {
             airport(t, c, t.vor);
             c.setOffsetEnabled(true);
             // The radial is a bearing from the VOR, while the option holds that bearing less half
             // a turn: 90 - 180 = -90. The offset case of the presets test follows the same rule
             // with 100, giving -80.
             c.setOffsetRadial(QuantityValue(Units::DegreesTrue, 90));
             c.setOffsetDistance(QuantityValue(Units::NauticalMiles, 2.5));
             c.setHeadingEnabled(true);
             c.setHeading(QuantityValue(Units::DegreesTrue, 270));
             c.setTuneNAV1(true);
         },
         [&](auto& t) {
             // The radio option joins a course and a frequency with a colon. A VOR gets course 0,
             // a runway with an ILS gets the course of its localizer, as in "265:109.7" further
             // down. Args is a vector, so the order of the options counts as well as their values.
             return Args{{"vor", "YVR"}, {"nav1", "0:116.3"}, {"prop", navaidProp + std::to_string(t.vor)},
                         {"heading", "270"}, {"offset-azimuth", "-90"}, {"offset-distance", "2.5"}};
         }},
        {"VOR without radio",
         [&](auto& t, LocationController& c) { airport(t, c, t.vor); },
         [&](auto& t) { return Args{{"vor", "YVR"}, {"prop", navaidProp + std::to_string(t.vor)}}; }},
        {"NDB with radio at FL85 and 150 kt",
         [&](auto& t, LocationController& c) {
             // The same setTuneNAV1() switch serves an NDB, but the result has to be an adf1
             // option and not nav1. The altitude is a flight level, in hundreds of feet, so 85
             // becomes 8500.
             airport(t, c, t.ndb);
             c.setTuneNAV1(true);
             c.setAltitudeEnabled(true);
             c.setAltitude(QuantityValue(Units::FlightLevel, 85));
             c.setSpeedEnabled(true);
             c.setAirspeed(QuantityValue(Units::Knots, 150));
         },
         [&](auto& t) {
             return Args{{"ndb", "XX"}, {"adf1", "0:350"}, {"prop", navaidProp + std::to_string(t.ndb)},
                         {"altitude", "8500"}, {"vc", "150"}};
         }},
        {"fix at 3000 m and Mach 0.8",
         [&](auto& t, LocationController& c) {
             airport(t, c, t.fix);
             c.setAltitudeEnabled(true);
             // Metres are converted to feet: 3000 / 0.3048 = 9842.5197, written with six
             // significant digits as "9842.52". The Mach number below has an option of its own and
             // is not turned into knots, which would go to "vc".
             c.setAltitude(QuantityValue(Units::MetersMSL, 3000));
             c.setSpeedEnabled(true);
             c.setAirspeed(QuantityValue(Units::Mach, 0.8));
         },
         [&](auto& t) {
             return Args{{"fix", "BLAKE"}, {"prop", navaidProp + std::to_string(t.fix)}, {"altitude", "9842.52"},
                         {"mach", "0.8"}};
         }},
        {"active runway",
         [&](auto& t, LocationController& c) { airport(t, c, t.cyvr); },
         [](auto&) { return Args{{"airport", "CYVR"}}; }},
        {"active runway on a 10 nm final",
         [&](auto& t, LocationController& c) {
             // No runway is chosen and the active runway is on by default, so the options name the
             // airport alone and add no runway. Being on final without an altitude brings in the
             // 3.0 degree glide slope, and "on-ground" has to be turned off.
             airport(t, c, t.cyvr);
             c.setOnFinal(true);
             c.setOffsetDistance(QuantityValue(Units::NauticalMiles, 10));
         },
         [](auto&) {
             return Args{{"airport", "CYVR"}, {"glideslope", "3.0"}, {"offset-distance", "10"}, {"on-ground", "false"}};
         }},
        {"runway with ILS on final, speed before altitude",
         [&](auto& t, LocationController& c) {
             airport(t, c, t.cyvr);
             detail(c, t.rwy26L);
             c.setOnFinal(true);
             c.setOffsetDistance(QuantityValue(Units::NauticalMiles, 5));
             // With an altitude enabled the glide slope option is gone, since distance and
             // altitude already fix the point on the approach. The speed is converted to knots:
             // 185.2 / 1.852 = 100. Note that nav1 is expected although this case does not call
             // setTuneNAV1().
             c.setAltitudeEnabled(true);
             c.setAltitude(QuantityValue(Units::FeetMSL, 1600));
             c.setSpeedEnabled(true);
             c.setAirspeed(QuantityValue(Units::KilometersPerHour, 185.2));
         },
         [](auto&) {
             return Args{{"airport", "CYVR"}, {"runway", "26L"},        {"nav1", "265:109.7"},  {"offset-distance", "5"},
                         {"on-ground", "false"}, {"vc", "100"}, {"altitude", "1600"}};
         }},
        {"runway without ILS",
         [&](auto& t, LocationController& c) {
             airport(t, c, t.cyvr);
             detail(c, t.rwy08R);
         },
         [](auto&) { return Args{{"airport", "CYVR"}, {"runway", "08R"}}; }},
        {"helipad of an airport, never on final",
         [&](auto& t, LocationController& c) {
             airport(t, c, t.cyvr);
             detail(c, t.helipad);
             // Asking for a final has no effect on a helipad: neither an offset distance nor
             // "on-ground" may show up in the expected options.
             c.setOnFinal(true);
         },
         [](auto&) { return Args{{"airport", "CYVR"}, {"runway", "H1"}}; }},
        {"helipad of a heliport",
         [&](auto& t, LocationController& c) {
             airport(t, c, t.heliport);
             detail(c, t.heliPad);
         },
         [](auto&) { return Args{{"airport", "CBC7"}, {"runway", "H1"}}; }},
        {"available parking",
         [&](auto& t, LocationController& c) {
             airport(t, c, t.cyyj);
             c.setUseAvailableParking(true);
         },
         [](auto&) { return Args{{"airport", "CYYJ"}, {"parking-id", "AVAILABLE"}}; }},
        {"a chosen parking",
         [&](auto& t, LocationController& c) {
             airport(t, c, t.cyyj);
             // The index counts the parkings of the airport chosen just before, so the base
             // location must be set first. Index 1 is B2 here, and index 0 is A1, as the test of
             // the airport's parkings shows.
             c.setDetailLocation(t.parking(c, 1));
         },
         [](auto&) { return Args{{"airport", "CYYJ"}, {"parking-id", "B2"}}; }},
        {"height above the field is given above the sea",
         [&](auto& t, LocationController& c) {
             airport(t, c, t.kbli);
             c.setUseActiveRunway(true);
             c.setOnFinal(true);
             c.setOffsetDistance(QuantityValue(Units::NauticalMiles, 3));
             c.setAltitudeEnabled(true);
             c.setAltitude(QuantityValue(Units::FeetAboveFieldElevation, 1000));
         },
         [](auto&) {
             // 52 m of field elevation is 170.6 ft.
             return Args{{"airport", "KBLI"}, {"offset-distance", "3"}, {"on-ground", "false"}, {"altitude", "1170.6"}};
         }},
        {"carrier deck: no altitude or speed",
         [](auto&, LocationController& c) {
             c.setCarrier("Osprey");
             c.setCarrierParking("cat-2");
             // The altitude is enabled and valid, yet it has to be dropped because the aircraft
             // stands on the deck. The FLOLS case below enables one in the same way and keeps it,
             // since that start is in the air.
             c.setAltitudeEnabled(true);
             c.setAltitude(QuantityValue(Units::FeetMSL, 1000));
         },
         [](auto&) { return Args{{"carrier", "Osprey"}, {"carrier-position", "cat-2"}}; }},
        {"carrier alone",
         [](auto&, LocationController& c) { c.setCarrier("CV-2"); },
         [](auto&) { return Args{{"carrier", "CV-2"}}; }},
        {"carrier FLOLS",
         [](auto&, LocationController& c) {
             c.setCarrier("Osprey");
             c.setUseCarrierFLOLS(true);
             c.setOffsetDistance(QuantityValue(Units::NauticalMiles, 3));
             c.setAltitudeEnabled(true);
             c.setAltitude(QuantityValue(Units::FeetMSL, 900));
         },
         [](auto&) {
             return Args{{"carrier", "Osprey"}, {"carrier-position", "FLOLS"}, {"offset-distance", "3"}, {"altitude", "900"}};
         }},
        {"carrier abeam",
         [](auto&, LocationController& c) {
             c.setCarrier("Osprey");
             c.setUseCarrierFLOLS(true);
             // Abeam replaces the position name "FLOLS" but keeps the offset distance. It is set
             // on top of the FLOLS switch, not instead of it.
             c.setAbeam(true);
             c.setOffsetDistance(QuantityValue(Units::NauticalMiles, 1.5));
         },
         [](auto&) { return Args{{"carrier", "Osprey"}, {"carrier-position", "abeam"}, {"offset-distance", "1.5"}}; }},
        {"nothing chosen", [](auto&, LocationController&) {}, [](auto&) { return Args{}; }},
        {"an unknown carrier gives nothing", [](auto&, LocationController& c) { c.setCarrier("Nimitz"); },
         [](auto&) { return Args{}; }},
    };
    // A controller from a new make() call is used for each case, so switches such as on-final or
    // tune-radio do not carry over. EXPECT_EQ lets the remaining cases run after a failure, and
    // the name says which one it was.
    for (const ArgsCase& test : cases) {
        LocationController& c = make();
        test.choose(*this, c);
        EXPECT_EQ(collect(), test.expected(*this)) << test.name;
    }
}

TEST_F(LocationControllerTest, UnitsTheSimulatorHasNoOptionForAreWarnedAndLeftOut)
{
    LocationController& c = make();
    auto base = wrap(vor);
    c.setBaseLocation(base.get());
    // The altitude is switched on without a value. A new controller holds an invalid altitude, so
    // there is no unit to choose an option by, and this produces the first of the three warnings.
    // Speed and heading below get values whose units have no matching option: degrees for a speed,
    // and a magnetic heading.
    c.setAltitudeEnabled(true);
    c.setSpeedEnabled(true);
    c.setAirspeed(QuantityValue(Units::DegreesTrue, 10));
    c.setHeadingEnabled(true);
    c.setHeading(QuantityValue(Units::DegreesMagnetic, 10));
    // Capturing starts after the setters, so the lines looked at below come from collecting the
    // options and not from setting the values.
    navtest::LogCapture log;
    EXPECT_EQ(collect(), (Args{{"vor", "YVR"}, {"prop", "/sim/presets/navaid-id=" + std::to_string(vor)}}));
    const std::vector<std::string> lines = log.take();
    const auto saw = [&](const std::string& part) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(saw("unsupported altitude unit"));
    EXPECT_TRUE(saw("unsupported airpseed unit"));
    EXPECT_TRUE(saw("unsupported heading unit"));

    // The base location is still set, so the empty result can come from the skip alone. A second
    // capture is opened so that its message is looked for apart from the three warnings above.
    c.setSkipFromArgs(true);
    navtest::LogCapture skipped;
    EXPECT_EQ(collect(), Args{});
    EXPECT_TRUE(skipped.saw("skipping argument collection"));
}

// The start is skipped while the extra arguments or the command line give one: the Settings
// page writing "none among the extra arguments" does not undo the command line's, and the
// page's button hears only of changes of the two together.
TEST_F(LocationControllerTest, ALocationFromTheCommandLineOrTheExtraArgumentsIsSkipped)
{
    LocationController& c = make();
    auto base = wrap(vor);
    // A real choice is needed here: without one, collect() would return nothing in the steps that
    // are not skipped either, and the last check in the loop would fail.
    c.setBaseLocation(base.get());
    QSignalSpy changed(&c, &LocationController::skipFromArgsChanged);
    // The steps build on each other, and notices is the running total of the signal, not the
    // number per step. The skip is the logical "or" of the two flags: in the fourth step the
    // command line flag falls while the other is already false, so the result flips and the total
    // goes from 1 to 2.
    const struct {
        bool commandLine;
        bool extra;
        bool skipped;
        int notices;
    } steps[] = {
        {true, false, true, 1},  // the command line names a start
        {true, true, true, 1},   // and the extra arguments too: no change
        {true, false, true, 1},  // the extra arguments drop theirs: still skipped
        {false, false, false, 2},
        {false, true, true, 3},
    };
    for (const auto& step : steps) {
        // Both flags are set in every round, the unchanged one too, so the totals also show that
        // setting a flag to the value it already has sends no signal.
        c.setLocationOnCommandLine(step.commandLine);
        c.setSkipFromArgs(step.extra);
        EXPECT_EQ(c.skipFromArgs(), step.skipped) << step.commandLine << step.extra;
        EXPECT_EQ(changed.count(), step.notices) << step.commandLine << step.extra;
        EXPECT_EQ(collect().empty(), step.skipped);
    }
}

// ---- Description and choice --------------------------------------------------------------

TEST_F(LocationControllerTest, DescriptionFollowsTheChoice)
{
    LocationController& c = make();
    EXPECT_EQ(c.description(), "No location selected");
    // The active runway is the default of a new controller, which is why a bare airport in the
    // options test gives no runway. The altitude starts out invalid; defaults such as 6000 ft come
    // in through restoreFromMap().
    EXPECT_TRUE(c.useActiveRunway());
    EXPECT_FALSE(c.altitude().isValid());

    auto v = wrap(vor);
    c.setBaseLocation(v.get());
    EXPECT_EQ(c.description(), "at VOR YVR (Vancouver VORTAC)");
    c.setOffsetEnabled(true);
    c.setOffsetDistance(QuantityValue(Units::NauticalMiles, 2.5));
    // Eight compass points, each 45 degrees wide and centred on its bearing. North runs from 337.5
    // to 22.5, so 338 and 22 are N while 337 is NW and 23 is NE, which pins both edges. The
    // negative bearing has to be wrapped first: -30 is 330, hence NW. South reaches 202.5, so 200
    // is still S.
    for (const auto& [bearing, point] : std::vector<std::pair<int, std::string>>{
             {100, "E"}, {338, "N"}, {337, "NW"}, {22, "N"}, {23, "NE"}, {-30, "NW"}, {200, "S"}}) {
        c.setOffsetRadial(QuantityValue(Units::DegreesTrue, bearing));
        EXPECT_EQ(c.description().toStdString(), "2.5nm " + point + " of VOR YVR (Vancouver VORTAC)") << bearing;
    }
    c.setOffsetEnabled(false);
    auto f = wrap(fix);
    c.setBaseLocation(f.get());
    EXPECT_EQ(c.description(), "at waypoint BLAKE");

    auto a = wrap(cyvr);
    c.setBaseLocation(a.get());
    // With the active runway off and no detail chosen there is nothing to put after the colon, and
    // the text ends in a colon and a space. The restore test relies on the same text for an
    // airport whose saved parking was dropped.
    c.setUseActiveRunway(false);
    EXPECT_EQ(c.description(), "Vancouver International (CYVR): ");
    auto r = wrap(rwy26L);
    c.setDetailLocation(r.get());
    c.setOnFinal(true);
    c.setOffsetDistance(QuantityValue(Units::NauticalMiles, 10));
    EXPECT_EQ(c.description(), "Vancouver International (CYVR): on 10-mile final to runway 26L");
    // The active runway drops the runway and any parking.
    c.setUseActiveRunway(true);
    c.setOnFinal(false);
    EXPECT_EQ(c.description(), "Vancouver International (CYVR): on active runway");
    EXPECT_EQ(collect(), (Args{{"airport", "CYVR"}}));

    QmlGeod g;
    g.setLatitudeDeg(49.5);
    g.setLongitudeDeg(-123.25);
    QSignalSpy base(&c, &LocationController::baseLocationChanged);
    c.setBaseGeod(g);
    // Setting an equal position again has to be a no-op. Moving from the airport to the
    // coordinates costs two signals, and a second pass that did not compare first would raise the
    // count above 2.
    c.setBaseGeod(g);
    EXPECT_EQ(base.count(), 2);  // the reset and the new base, once
    EXPECT_EQ(c.description(), "at position 49.500000N,123.250000W");

    c.setCarrier("Osprey");
    c.setCarrierParking("cat-1");
    EXPECT_EQ(c.description(), "on deck at cat-1 on carrier Osprey (CV-1)");
    c.setUseCarrierFLOLS(true);
    // The distance is shown in nautical miles whatever unit it was given in: 1.852 km is 1 nm. The
    // FLOLS switch also takes the place of the deck parking set above, since the text no longer
    // mentions cat-1.
    c.setOffsetDistance(QuantityValue(Units::Kilometers, 1.852));
    EXPECT_EQ(c.description(), "on 1nm final to carrier Osprey (CV-1)");
    QSignalSpy config(&c, &LocationController::configChanged);
    QSignalSpy description(&c, &LocationController::descriptionChanged);
    c.setAbeam(false);  // unchanged, still signalled
    EXPECT_EQ(config.count(), 1);
    EXPECT_EQ(description.count(), 1);
}

TEST_F(LocationControllerTest, OnlyTheChosenAirportsRunwaysParkingsAndPadsAreTaken)
{
    LocationController& c = make();
    auto a = wrap(cyyj);
    c.setBaseLocation(a.get());
    // The list holds newly made wrappers that belong to the caller, hence the qDeleteAll() below.
    // They must still be alive when the pointers are compared: after deletion a new wrapper could
    // get the same address and the check would mean nothing.
    const QList<QObject*> parkings = c.airportParkings();
    ASSERT_EQ(parkings.size(), 2);
    EXPECT_EQ(qobject_cast<QmlPositioned*>(parkings[0])->ident(), "A1");
    EXPECT_NE(parking(c, 0), parkings[0]);  // new wrappers on each read
    qDeleteAll(parkings);
    EXPECT_TRUE(c.airportRunways().isEmpty());

    // Another airport's runway as written would start the flight there.
    auto foreign = wrap(rwy26L);
    // Opened just before the call so that the message belongs to this refusal. The base airport
    // survives: the refused runway leaves an invalid detail object, and the options fall back to
    // the airport alone.
    navtest::LogCapture log;
    c.setDetailLocation(foreign.get());
    EXPECT_TRUE(log.saw("is not a runway, helipad or parking of CYYJ"));
    EXPECT_FALSE(c.detailObject()->valid());
    EXPECT_EQ(collect(), (Args{{"airport", "CYYJ"}}));

    // Both CYVR and the heliport have a pad called H1, as the options test shows. Comparing idents
    // would let this one through, so the check has to go by the object itself or the airport it
    // belongs to.
    auto pad = wrap(heliPad);
    auto b = wrap(cyvr);
    c.setBaseLocation(b.get());
    c.setDetailLocation(pad.get());  // the heliport's pad, not CYVR's
    EXPECT_EQ(collect(), (Args{{"airport", "CYVR"}}));

    // A heliport turns final approach and the active runway off.
    c.setOnFinal(true);
    auto h = wrap(heliport);
    c.setBaseLocation(h.get());
    EXPECT_FALSE(c.onFinal());
    EXPECT_FALSE(c.useActiveRunway());
    const QList<QObject*> pads = c.airportHelipads();
    EXPECT_EQ(pads.size(), 1);
    qDeleteAll(pads);
}

// ---- Carriers ------------------------------------------------------------------------------

TEST_F(LocationControllerTest, CarriersComeFromTheScenarioFiles)
{
    // The capture has to exist before the model, because the model reads the scenario files while
    // it is being constructed. The malformed file is logged and skipped, and the carriers of the
    // other files still arrive.
    navtest::LogCapture log;
    CarriersLocationModel model;
    EXPECT_TRUE(log.saw("Skipping malformed scenario file:"));
    ASSERT_EQ(model.rowCount(), 3);
    // The roles are written as plain numbers: Qt::UserRole is 256, so 257 is the first role of the
    // model's own. Inserting or reordering roles in the model shifts them and fails these checks,
    // and so would any view that holds on to the old numbers.
    const auto at = [&](int row, int role) { return model.data(model.index(row), role); };
    // Files are read in name order: harbour.xml, then pennant.xml.
    EXPECT_EQ(at(0, 260).toString(), "Osprey");
    EXPECT_EQ(at(0, 259).toString(), "CV-1");
    EXPECT_EQ(at(0, 264).toString(), "Training carrier");
    EXPECT_EQ(at(0, 262).toString(), "Carrier");
    EXPECT_EQ(at(0, Qt::DisplayRole).toString(), "Osprey");
    EXPECT_EQ(at(0, 261).userType(), QMetaType::QPixmap);
    for (int role : {257, 258, 263, 265})
        EXPECT_FALSE(at(0, role).isValid()) << role;
    EXPECT_EQ(at(1, 260).toString(), "Petrel");
    EXPECT_EQ(at(2, 260).toString(), "R-07");
    EXPECT_EQ(at(2, 259).toString(), "R-07");
    // Row 3 is one past the end, so index() returns an invalid index and data() has to answer it
    // with an empty QVariant. The line after it checks that a row has no children, as a flat list
    // requires.
    EXPECT_FALSE(model.data(model.index(3), 260).isValid());
    EXPECT_EQ(model.rowCount(model.index(0)), 0);

    EXPECT_EQ(model.roleNames().value(257), "geod");
    EXPECT_EQ(model.roleNames().value(264), "description");
    // The lookup takes a pennant number as well as a name: CV-2 is row 1, the carrier called
    // Petrel. Anything unknown gives -1.
    EXPECT_EQ(model.rowForName("CV-2"), 1);
    EXPECT_EQ(model.rowForName("R-07"), 2);
    EXPECT_EQ(model.rowForName("Lowercase"), -1);
    EXPECT_EQ(model.rowForName("Coho"), -1);
    EXPECT_NEAR(model.positionAt(0).getLatitudeDeg(), 49.25, 1e-9);
    EXPECT_NEAR(model.positionAt(0).getLongitudeDeg(), -123.75, 1e-9);
    EXPECT_EQ(model.positionAt(2).getLatitudeDeg(), 0.0);
    EXPECT_EQ(model.parkingPositionsAt(0), QStringList({"cat-1", "cat-2", "park-3"}));
    // -1 is what rowForName() returns for an unknown carrier, and 3 is one past the last row. The
    // accessors take both and answer with a default position, an empty list or an empty string, so
    // a caller may pass a failed lookup straight on.
    for (int outside : {-1, 3}) {
        EXPECT_EQ(model.positionAt(outside).getLatitudeDeg(), 0.0);
        EXPECT_TRUE(model.parkingPositionsAt(outside).isEmpty());
        EXPECT_TRUE(model.pennantNumberAt(outside).isEmpty());
    }

    LocationController& c = make();
    // Chosen by pennant number this time. The controller finds the same row as it would for the
    // name Osprey and takes over its parkings and position.
    c.setCarrier("CV-1");
    EXPECT_TRUE(c.isCarrier());
    EXPECT_EQ(c.carrierParkings(), QStringList({"cat-1", "cat-2", "park-3"}));
    EXPECT_NEAR(c.baseGeod().latitudeDeg(), 49.25, 1e-9);
    navtest::LogCapture warnings;
    // An unknown parking is refused with a warning and leaves the parking empty; the carrier
    // itself stays chosen.
    c.setCarrierParking("elevator");
    EXPECT_TRUE(warnings.saw("parking 'elevator' not found in carrier parking list"));
    EXPECT_TRUE(c.carrierParking().isEmpty());
    // An unknown carrier does not leave the earlier one in place. The whole choice is cleared,
    // which is why the options test expects an empty list for the same name.
    c.setCarrier("Nimitz");
    EXPECT_FALSE(c.isCarrier());
    EXPECT_EQ(c.description(), "No location selected");
}

TEST_F(LocationControllerTest, WithoutScenarioFilesThereAreNoCarriers)
{
    // Removed before the model is made, since the constructor does the reading. A missing
    // directory has to give an empty model and not an error.
    keelson::Dir(home / "Scenarios").remove(true);
    CarriersLocationModel model;
    EXPECT_EQ(model.rowCount(), 0);
}

// ---- Save and restore ----------------------------------------------------------------------

TEST_F(LocationControllerTest, ASavedLaunchConfigurationOpensToTheSameLocation)
{
    const QString file = QString::fromStdString((tmp->path() / "flight.avlaunch").utf8Str());
    // Each entry stands for a different set of saved keys: airport with active runway, runway,
    // parking, pad, navaid with offset, carrier in the air, carrier on deck and free position. A
    // new kind of start should be added here as well as to the options test, or its saving and
    // restoring goes unchecked.
    const std::vector<std::function<void(LocationController&)>> choices = {
        [&](LocationController& c) {
            auto a = wrap(cyvr);
            c.setBaseLocation(a.get());
            c.setOnFinal(true);
            // Abeam concerns carriers, yet it is switched on for an airport here. Saving and
            // restoring it must not alter the airport's description or options.
            c.setAbeam(true);
            c.setOffsetDistance(QuantityValue(Units::NauticalMiles, 10));
        },
        [&](LocationController& c) {
            auto a = wrap(cyvr);
            c.setBaseLocation(a.get());
            auto r = wrap(rwy26L);
            c.setDetailLocation(r.get());
            c.setSpeedEnabled(true);
            c.setAirspeed(QuantityValue(Units::Mach, 0.5));
        },
        [&](LocationController& c) {
            auto a = wrap(cyyj);
            c.setBaseLocation(a.get());
            c.setDetailLocation(parking(c, 0));
        },
        [&](LocationController& c) {
            auto a = wrap(cyvr);
            c.setBaseLocation(a.get());
            auto h = wrap(helipad);
            c.setDetailLocation(h.get());
        },
        [&](LocationController& c) {
            auto v = wrap(ndb);
            c.setBaseLocation(v.get());
            c.setTuneNAV1(true);
            c.setOffsetEnabled(true);
            c.setOffsetRadial(QuantityValue(Units::DegreesTrue, 200));
            // The distance is in kilometres and the altitude a flight level, while the options are
            // in nautical miles and feet. If the unit were lost on the way through the file, 10 km
            // would come back as 10 of something else and the options would differ.
            c.setOffsetDistance(QuantityValue(Units::Kilometers, 10));
            c.setAltitudeEnabled(true);
            c.setAltitude(QuantityValue(Units::FlightLevel, 85));
            c.setHeadingEnabled(true);
            c.setHeading(QuantityValue(Units::DegreesTrue, 45));
        },
        [&](LocationController& c) {
            c.setCarrier("Osprey");
            c.setUseCarrierFLOLS(true);
            c.setAbeam(true);
            c.setOffsetDistance(QuantityValue(Units::NauticalMiles, 2));
        },
        [&](LocationController& c) {
            c.setCarrier("Osprey");
            c.setCarrierParking("park-3");
        },
        [&](LocationController& c) {
            QmlGeod g;
            g.setLatitudeDeg(53.4);
            g.setLongitudeDeg(-2.5);
            g.setElevationM(300);
            c.setBaseGeod(g);
        },
    };
    for (std::size_t i = 0; i < choices.size(); ++i) {
        LocationController& before = make();
        choices[i](before);
        // Description and options are noted before saving, while this controller is still the
        // current one. The options are compared as well as the text because some settings, the
        // tuned radio for one, are not part of the description.
        const QString text = before.description();
        const Args args = collect();
        ASSERT_TRUE(config->saveConfigToFile(file));

        // The new controller must exist before the file is loaded: loading goes through config,
        // which passes the saved values on to it, and nothing here calls the controller's own
        // restore function.
        LocationController& after = make();
        ASSERT_TRUE(config->loadConfigFromFile(file));
        EXPECT_EQ(after.description(), text) << i;
        EXPECT_EQ(collect(), args) << i << " " << text.toStdString();
    }
}

TEST_F(LocationControllerTest, ALocationThatNoLongerResolvesIsClearedWithAMessage)
{
    LocationController& c = make();
    // Returns whether the "clearing" message was logged, not whether the restore worked. The VOR
    // set first means that an empty result afterwards comes from real clearing and not from a
    // controller that was empty anyway.
    const auto restore = [&](const QVariantMap& map) {
        auto a = wrap(vor);
        c.setBaseLocation(a.get());  // something to clear
        navtest::LogCapture log;
        c.restoreFromMap(map);
        return log.saw("Errors restoring saved location, clearing");
    };
    // Converted to qlonglong, the 64-bit integer type that QVariant takes directly, so the id goes
    // into the map without narrowing.
    const qlonglong airportId = cyvr;
    // The airport exists and only its runway does not, yet the whole location is dropped with the
    // message. An unknown pad name such as H9 is treated the same way, whereas the unknown parking
    // Z9 further down leaves the airport in place.
    EXPECT_TRUE(restore({{"location-id", airportId}, {"location-apt-runway", "99"}}));
    EXPECT_EQ(c.description(), "No location selected");
    EXPECT_EQ(collect(), Args{});
    EXPECT_TRUE(restore({{"location-id", qlonglong(987654)}}));
    EXPECT_EQ(collect(), Args{});
    EXPECT_TRUE(restore({{"location-id", airportId}, {"location-apt-runway", "H9"}}));

    // Damaged values: nothing resolves, nothing is handed over, nothing throws.
    EXPECT_FALSE(restore({{"location-id", "banana"}}));
    EXPECT_EQ(collect(), Args{});
    // The parking is dropped without a message and the airport stays. The presence of an altitude
    // key switches the altitude on even though "high" cannot be read as a quantity, which leaves
    // it enabled but invalid: code that uses it has to check isValid() as well as the switch.
    EXPECT_FALSE(restore({{"location-id", airportId}, {"location-apt-parking", "Z9"}, {"altitude", "high"}}));
    EXPECT_EQ(c.description(), "Vancouver International (CYVR): ");
    EXPECT_TRUE(c.altitudeEnabled());
    EXPECT_FALSE(c.altitude().isValid());

    // A lower-case "active" is the active runway; "available" is a parking's name.
    EXPECT_FALSE(restore({{"location-id", airportId}, {"location-apt-runway", "active"}, {"location-on-final", true}}));
    EXPECT_TRUE(c.useActiveRunway());
    EXPECT_TRUE(c.onFinal());
    EXPECT_FALSE(restore({{"location-id", qlonglong(cyyj)}, {"location-apt-parking", "available"}}));
    EXPECT_FALSE(c.useAvailableParking());

    // Missing quantities take the defaults, disabled.
    EXPECT_FALSE(restore({{"location-lat", 10.0}}));
    EXPECT_EQ(c.altitude(), QuantityValue(Units::FeetMSL, 6000));
    EXPECT_EQ(c.airspeed(), QuantityValue(Units::Knots, 120));
    EXPECT_EQ(c.heading(), QuantityValue(Units::DegreesTrue, 0));
    EXPECT_EQ(c.offsetRadial(), QuantityValue(Units::DegreesTrue, 90));
    EXPECT_EQ(c.offsetDistance(), QuantityValue(Units::NauticalMiles, 1.0));
    EXPECT_FALSE(c.altitudeEnabled() || c.speedEnabled() || c.headingEnabled() || c.offsetEnabled());

    // No saved value in the configuration changes nothing.
    QSignalSpy changes(&c, &LocationController::descriptionChanged);
    Q_EMIT config->restore();
    EXPECT_EQ(changes.count(), 0);
}

// ---- Histories -----------------------------------------------------------------------------

TEST_F(LocationControllerTest, TheSearchHistoryKeepsTwentyNewestFirst)
{
    NavDataCache& c = *cache;
    std::vector<PositionedID> fixes;
    // One fix more than the history holds, so FX0 falls off the end when FX20 is added.
    for (int i = 0; i < 21; ++i)
        fixes.push_back(c.insertFix("FX" + std::to_string(i), KSGeod::fromDeg(-123.0 + i * 0.01, 49.0)));
    LocationController& controller = make();
    for (PositionedID id : fixes) {
        auto p = wrap(id);
        controller.addToRecent(p.get());
    }
    // FX5 is already in the full list and has to move to the front, not appear twice. The old
    // entry must go before the list is cut to twenty: cutting first would drop FX1 as the
    // twenty-first entry and, with the duplicate then removed, leave nineteen.
    auto again = wrap(fixes[5]);
    controller.addToRecent(again.get());
    // Read through a separate QSettings object with no save call in between: addToRecent() stores
    // the list itself.
    const QVariantList stored = QSettings().value("recent-locations").toList();
    ASSERT_EQ(stored.size(), 20);
    EXPECT_EQ(stored[0].toMap().value("ident").toString(), "FX5");
    EXPECT_EQ(stored[1].toMap().value("ident").toString(), "FX20");
    EXPECT_EQ(stored[19].toMap().value("ident").toString(), "FX1");  // FX0 dropped
    EXPECT_EQ(stored[0].toMap().value("type").toInt(), int(AVPositioned::FIX));

    // Read back at the next start; entries that no longer resolve are dropped.
    QVariantList edited = stored;
    // The list is now 22 entries long, two of them useless and close to the front. All twenty good
    // ones have to survive, so the unresolved entries must be dropped before any limit is applied:
    // cutting to twenty first would leave 18.
    edited.insert(1, QVariantMap{{"ident", "GONE"}, {"type", 9}, {"lat", 49.0}, {"lon", -123.0}});
    edited.insert(2, QVariantMap{{"ident", "FX3"}});  // no type: would match anything
    QSettings().setValue("recent-locations", edited);
    LocationController next;
    next.restoreRecents();
    ASSERT_EQ(next.recentLocations().size(), 20u);
    EXPECT_EQ(next.recentLocations()[0]->guid(), fixes[5]);

    // The search list: the default airport, the tutorial airport (absent here), the history.
    auto a = wrap(cyvr);
    // CYVR goes to the front of the history. The search list must show it once, so its length
    // stays 20 and FX5 comes second.
    next.addToRecent(a.get());
    navtest::LogCapture log;
    const auto shown = next.historyForSearch();
    EXPECT_TRUE(log.saw("couldn't find tutorial airport for: PHTO"));
    ASSERT_EQ(shown.size(), 20u);
    EXPECT_EQ(shown[0]->ident(), "CYVR");
    EXPECT_EQ(shown[1]->ident(), "FX5");
    next.showHistoryInSearchModel();
    ASSERT_EQ(next.searchModel()->rowCount(), 20);
    // Role 259 is the ident in this model. The carriers' model uses the same number for the
    // pennant number, so role numbers cannot be shared between the two.
    EXPECT_EQ(next.searchModel()->data(next.searchModel()->index(0), 259).toString(), "CYVR");
}

TEST_F(LocationControllerTest, RecentLaunchesKeepOneEntryPerDescription)
{
    RecentLocationsModel model;
    EXPECT_TRUE(model.isEmpty());
    QSignalSpy empty(&model, &RecentLocationsModel::isEmptyChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // The text decides whether two entries are the same place. The latitude is varied on its own
    // so that the tests can tell whether the old or the new map was kept.
    const auto entry = [](int n, double lat) {
        return QVariantMap{{"text", QString("place %1").arg(n)}, {"location-lat", lat}, {"location-lon", -123.0}};
    };
    model.addLocation(entry(1, 1.0));
    model.addLocation(entry(1, 2.0));  // same text: replaces the first, no signal
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.latestLocation().value("location-lat").toDouble(), 2.0);
    // One signal for the first entry and none for the replacement, which happens in place at the
    // front of the list. The empty map after it is ignored and adds no row.
    EXPECT_EQ(empty.count(), 1);
    model.addLocation(QVariantMap());
    EXPECT_EQ(model.rowCount(), 1);

    // With "place 1" this makes 22 entries, of which the last twenty stay: place 22 down to place
    // 3.
    for (int n = 2; n <= 22; ++n)
        model.addLocation(entry(n, n));
    EXPECT_EQ(model.rowCount(), 20);
    EXPECT_EQ(model.locationAt(0).value("text").toString(), "place 22");
    // The filling above sent many signals. Clearing the spies lets the counts below describe a
    // single move.
    inserted.clear();
    removed.clear();
    empty.clear();
    // "place 20" sits at index 2. It is taken out there and put in at the front, which gives one
    // removal and one insertion while the number of rows stays the same. The new map wins, so the
    // latitude read back below is 99 and not 20.
    model.addLocation(entry(20, 99.0));  // the third entry moves to the front
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(empty.count(), 1);
    EXPECT_EQ(model.rowCount(), 20);
    EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), "place 20");
    EXPECT_EQ(model.data(model.index(0), Qt::UserRole).toMap().value("location-lat").toDouble(), 99.0);
    EXPECT_FALSE(model.data(model.index(0), Qt::UserRole + 1).isValid());
    EXPECT_TRUE(model.locationAt(-1).isEmpty());
    EXPECT_TRUE(model.locationAt(20).isEmpty());
    EXPECT_EQ(model.roleNames().value(Qt::DisplayRole), "display");
    // Writes the list to QSettings. It has to come before the sync below and before the second
    // model is made, as both take the list from there.
    model.persist();

    // Qt's own reader of another program sees the list as written.
    QSettings().sync();
    std::string output;
    // Needs /usr/bin/python3 and the script in KS_TEST_DIR. The script gets the settings file and
    // the key, and prints the number of entries followed by the text of the first. Its output is
    // added to the failure message, since the exit code alone would not explain much.
    ASSERT_EQ(keelson::platform::runProgram({"/usr/bin/python3", std::string(KS_TEST_DIR) + "/recent_reference.py",
                                             QSettings().fileName().toStdString(), "recent-locations-2020"},
                                            &output),
              0)
        << output;
    std::istringstream lines(output);
    std::string count, first;
    std::getline(lines, count);
    std::getline(lines, first);
    EXPECT_EQ(count, "20");
    EXPECT_EQ(first, "place 20");

    // No load call is made: the constructor reads the stored list.
    RecentLocationsModel reread;
    EXPECT_EQ(reread.rowCount(), 20);
    EXPECT_EQ(reread.locationAt(0).value("location-lat").toDouble(), 99.0);
}

// ---- Start presets of the launcher inside a flight -----------------------------------------

namespace presets {

using Dump = std::map<std::string, std::string>;

// Puts the type before the value, so that an int 3 and a double 3 do not compare as equal. "none"
// stands for a node that exists but has no type, which is different from a missing node.
std::string typed(const KSPropertyNode* node)
{
    switch (node->getType()) {
    case KSPropertyNode::NONE: return "none";
    case KSPropertyNode::BOOL: return std::string("bool ") + (node->getBoolValue() ? "true" : "false");
    case KSPropertyNode::INT: return "int " + std::to_string(node->getIntValue());
    case KSPropertyNode::LONG: return "long " + std::to_string(node->getLongValue());
    case KSPropertyNode::DOUBLE: {
        // A stream prints six significant digits, so 109.7 reads "109.7" and small rounding errors
        // do not show. It also means that differences beyond the sixth digit go unnoticed.
        std::ostringstream out;
        out << "double " << node->getDoubleValue();
        return out.str();
    }
    // The quotes keep an empty string visible: "string ''" is what a navaid start is expected to
    // leave in airport-id.
    case KSPropertyNode::STRING: return "string '" + std::string(node->getStringValue()) + "'";
    default: return "other";
    }
}

/// Every child of "/sim/presets" with its type and value, and the other paths the writer may
/// touch when they exist.
Dump dump()
{
    // The map is compared as a whole, so a preset that was not expected fails a case just as a
    // missing one does. The children are keyed by name without index: of two children with the
    // same name the last one read would be kept.
    Dump out;
    if (const KSPropertyNode* presets = avGetNode("/sim/presets"))
        for (int i = 0; i < presets->nChildren(); ++i)
            out[presets->getChild(i)->getNameString()] = typed(presets->getChild(i));
    for (const char* path : {"/position/latitude-deg", "/position/longitude-deg",
                             "/instrumentation/nav[0]/radials/selected-deg", "/instrumentation/nav[0]/frequencies/selected-mhz",
                             "/instrumentation/adf[0]/frequencies/selected-khz"})
        if (const KSPropertyNode* node = avGetNode(path))
            out[path] = typed(node);
    return out;
}

} // namespace presets

// Built like ArgsCase, but the expectation is a full dump of the properties and not a list of
// options. The order of writing plays no part, because the dump is a sorted map.
struct PresetsCase {
    const char* name;
    std::function<void(LocationControllerTest&, LocationController&)> choose;
    std::function<presets::Dump(LocationControllerTest&)> expected;
};

// Each kind of start writes its presets, typed as the simulator reads them, over what a
// previous start left (a carrier start first: its presets become untyped). The altitude,
// speed, heading and offset go with them; frequencies are divided as real numbers (11030 is
// 110.30 MHz) and a navaid's id keeps all 64 bits.
TEST_F(LocationControllerTest, EachKindOfStartWritesItsPresetsOverThePreviousOnes)
{
    // A VOR of our own on 110.30 MHz whose row id does not fit 32 bits.
    const PositionedID bigVor = 5000000123;
    {
        navtest::Sql sql(cacheFile().utf8Str());
        ASSERT_TRUE(sql.exec("INSERT INTO positioned (rowid, type, ident, name, airport, lon, lat, elev_m) VALUES "
                             "(5000000123, 11, 'TST', 'TEST VOR', 0, -123.3, 49.1, 100.0)"));
    }
    navaidRow(bigVor, 11030, 40, 0.0, 0, 0);

    const auto base = [](LocationController& c, PositionedID id) {
        auto p = wrap(id);
        c.setBaseLocation(p.get());
    };
    const auto detail = [](LocationController& c, PositionedID id) {
        auto p = wrap(id);
        c.setDetailLocation(p.get());
    };
    // What every start other than a free position writes first.
    const presets::Dump unplaced{{"latitude-deg", "double 9999"}, {"longitude-deg", "double 9999"},
                                 {"altitude-ft", "double -9999"}, {"heading-deg", "double 9999"}};
    // Takes the first map by value, so the shared unplaced map is not altered, and lets entries of
    // the second replace those of the first. That is how a heading of 270 takes the place of the
    // 9999 in the VOR case.
    const auto with = [](presets::Dump d, const presets::Dump& more) {
        for (const auto& [k, v] : more)
            d[k] = v;
        return d;
    };
    // The carrier start before each case leaves these (then cleared to untyped).
    const presets::Dump carrierLeft{{"carrier", "none"}, {"carrier-position", "none"}, {"offset-distance-nm", "none"}};

    const std::vector<PresetsCase> cases = {
        {"a chosen parking",
         [&](auto& t, LocationController& c) {
             base(c, t.cyyj);
             c.setDetailLocation(t.parking(c, 1));
         },
         [&](auto&) {
             return with(with(unplaced, carrierLeft), {{"airport-id", "string 'CYYJ'"}, {"on-ground", "bool true"},
                                                       {"airport-requested", "bool true"}, {"abeam", "bool false"},
                                                       {"parkpos", "string 'B2'"}});
         }},
        {"available parking",
         [&](auto& t, LocationController& c) {
             base(c, t.cyyj);
             c.setUseAvailableParking(true);
         },
         [&](auto&) {
             return with(with(unplaced, carrierLeft), {{"airport-id", "string 'CYYJ'"}, {"on-ground", "bool true"},
                                                       {"airport-requested", "bool true"}, {"abeam", "bool false"},
                                                       {"parkpos", "string 'AVAILABLE'"}});
         }},
        {"runway 26L on a 5 nm final, ILS tuned",
         [&](auto& t, LocationController& c) {
             base(c, t.cyvr);
             detail(c, t.rwy26L);
             c.setOnFinal(true);
             c.setOffsetDistance(QuantityValue(Units::NauticalMiles, 5));
             c.setTuneNAV1(true);
             c.setSpeedEnabled(true);
             c.setAirspeed(QuantityValue(Units::Knots, 140));
         },
         [&](auto&) {
             // No altitude is given, so the glide slope of 3 degrees is written and altitude-ft
             // keeps its unplaced value of -9999. The next case enables an altitude and expects
             // the opposite. Tuning sets both the course and the frequency of the first NAV radio.
             return with(with(unplaced, carrierLeft),
                         {{"airport-id", "string 'CYVR'"}, {"on-ground", "bool false"}, {"airport-requested", "bool true"},
                          {"abeam", "bool false"}, {"runway", "string '26L'"}, {"runway-requested", "bool true"},
                          {"glideslope-deg", "double 3"}, {"offset-distance-nm", "double 5"},
                          {"speed-set", "string 'knots'"}, {"airspeed-kt", "double 140"},
                          {"/instrumentation/nav[0]/radials/selected-deg", "double 265"},
                          {"/instrumentation/nav[0]/frequencies/selected-mhz", "double 109.7"}});
         }},
        {"runway on final at a given altitude: no glide slope",
         [&](auto& t, LocationController& c) {
             base(c, t.cyvr);
             detail(c, t.rwy08R);
             c.setOnFinal(true);
             c.setOffsetDistance(QuantityValue(Units::NauticalMiles, 4));
             c.setAltitudeEnabled(true);
             c.setAltitude(QuantityValue(Units::FeetMSL, 1500));
         },
         [&](auto&) {
             return with(with(unplaced, carrierLeft),
                         {{"airport-id", "string 'CYVR'"}, {"on-ground", "bool false"}, {"airport-requested", "bool true"},
                          {"abeam", "bool false"}, {"runway", "string '08R'"}, {"runway-requested", "bool true"},
                          {"offset-distance-nm", "double 4"}, {"altitude-ft", "double 1500"}});
         }},
        {"the active runway",
         [&](auto& t, LocationController& c) { base(c, t.cyvr); },
         [&](auto&) {
             // Neither a runway nor runway-requested is expected: the active runway is signalled
             // by their absence, with just the airport named.
             return with(with(unplaced, carrierLeft), {{"airport-id", "string 'CYVR'"}, {"on-ground", "bool true"},
                                                       {"airport-requested", "bool true"}, {"abeam", "bool false"}});
         }},
        {"a heliport's pad",
         [&](auto& t, LocationController& c) {
             base(c, t.heliport);
             detail(c, t.heliPad);
         },
         [&](auto&) {
             return with(with(unplaced, carrierLeft),
                         {{"airport-id", "string 'CBC7'"}, {"on-ground", "bool true"}, {"airport-requested", "bool true"},
                          {"abeam", "bool false"}, {"runway", "string 'H1'"}, {"runway-requested", "bool true"}});
         }},
        {"a VOR with a 64-bit id on 110.30 MHz, offset, heading, FL85 and Mach 0.5",
         [&](auto&, LocationController& c) {
             base(c, bigVor);
             c.setTuneNAV1(true);
             c.setOffsetEnabled(true);
             c.setOffsetRadial(QuantityValue(Units::DegreesTrue, 100));
             c.setOffsetDistance(QuantityValue(Units::NauticalMiles, 2.5));
             c.setHeadingEnabled(true);
             c.setHeading(QuantityValue(Units::DegreesTrue, 270));
             c.setAltitudeEnabled(true);
             c.setAltitude(QuantityValue(Units::FlightLevel, 85));
             c.setSpeedEnabled(true);
             c.setAirspeed(QuantityValue(Units::Mach, 0.5));
         },
         [&](auto&) {
             // Three conversions meet here: the radial becomes 100 - 180 = -80, flight level 85
             // becomes 8500 ft, and 11030 divided by 100 as a real number gives 110.3, where
             // integer division would leave 110. The speed goes to the mach property, and
             // speed-set says which of the two speed properties counts.
             return with(with(unplaced, carrierLeft),
                         {{"airport-id", "string ''"}, {"vor-id", "string 'TST'"}, {"navaid-id", "long 5000000123"},
                          {"offset-azimuth-deg", "double -80"}, {"offset-distance-nm", "double 2.5"},
                          {"heading-deg", "double 270"}, {"altitude-ft", "double 8500"},
                          {"speed-set", "string 'mach'"}, {"mach", "double 0.5"},
                          {"/instrumentation/nav[0]/radials/selected-deg", "double 0"},
                          {"/instrumentation/nav[0]/frequencies/selected-mhz", "double 110.3"}});
         }},
        {"an NDB tunes the ADF in kHz",
         [&](auto& t, LocationController& c) {
             base(c, t.ndb);
             c.setTuneNAV1(true);
         },
         [&](auto& t) {
             // The NDB's frequency is written as it is, in kHz, and to the ADF. No NAV radio path
             // may appear in the dump.
             return with(with(unplaced, carrierLeft),
                         {{"airport-id", "string ''"}, {"ndb-id", "string 'XX'"}, {"navaid-id", "long " + std::to_string(t.ndb)},
                          {"/instrumentation/adf[0]/frequencies/selected-khz", "double 350"}});
         }},
        {"a fix",
         [&](auto& t, LocationController& c) { base(c, t.fix); },
         [&](auto& t) {
             return with(with(unplaced, carrierLeft),
                         {{"airport-id", "string ''"}, {"fix", "string 'BLAKE'"}, {"navaid-id", "long " + std::to_string(t.fix)}});
         }},
        {"a free position leaves the unplaced values alone",
         [](auto&, LocationController& c) {
             QmlGeod g;
             g.setLatitudeDeg(49.2);
             g.setLongitudeDeg(-123.5);
             c.setBaseGeod(g);
         },
         [&](auto&) {
             // The carrier start's 9999s stay: the position comes from the coordinates.
             return with(with(unplaced, carrierLeft),
                         {{"latitude-deg", "double 49.2"}, {"longitude-deg", "double -123.5"},
                          {"/position/latitude-deg", "double 49.2"}, {"/position/longitude-deg", "double -123.5"}});
         }},
    };
    for (const PresetsCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Empties the whole tree so that the dump holds nothing from earlier cases. The carrier
        // start that follows then leaves the same known presets behind for each case.
        globals->getPropRoot()->removeAllChildren();
        // A carrier start in the air comes first.
        {
            LocationController& before = make();
            before.setCarrier("Osprey");
            before.setUseCarrierFLOLS(true);
            before.setOffsetDistance(QuantityValue(Units::NauticalMiles, 3));
            before.writeStartPresets();
            // Confirms that the earlier start really wrote its presets. Without that, the expected
            // "none" entries would not show that a value had been cleared.
            EXPECT_EQ(avGetString("/sim/presets/carrier-position"), "FLOLS");
        }
        // A new controller, which knows nothing of the carrier. The old carrier presets therefore
        // have to be cleared by writeStartPresets() itself, from what it finds in the property
        // tree.
        LocationController& c = make();
        test.choose(*this, c);
        c.writeStartPresets();
        EXPECT_EQ(presets::dump(), test.expected(*this));
        // They outlast the reset that follows.
        EXPECT_TRUE(avGetNode("/sim/presets")->getAttribute(KSPropertyNode::PRESERVE));
        // The launch arguments are not touched by the in-flight start.
        EXPECT_TRUE(config->argsForOptionStore().empty());
    }
}

// Typed text is a position only when it reads as one: an ident such as "CYVR" is none (it
// was the valid position 0,0, so the search took every ident for a start in the ocean).
TEST_F(LocationControllerTest, OnlyTextThatReadsAsAPositionGivesOne)
{
    LocationController& controller = make();
    struct Case {
        const char* text;
        bool valid;
        double lat, lon;
    };
    // Without letters the first number is the latitude. With letters they decide, so "87.23W,
    // 18.4S" gives the same position as the other order, and S and W make the value negative.
    // "north,south" has the comma but no numbers and must be refused. The zeros in the invalid
    // cases are fillers.
    for (const Case& c : {Case{"53.4,-3.4", true, 53.4, -3.4}, Case{"18.4S, 87.23W", true, -18.4, -87.23},
                          Case{"87.23W, 18.4S", true, -18.4, -87.23}, Case{"CYVR", false, 0, 0}, Case{"", false, 0, 0},
                          Case{"north,south", false, 0, 0}}) {
        const QmlGeod g = controller.parseStringAsGeod(QString::fromUtf8(c.text));
        EXPECT_EQ(g.valid(), c.valid) << c.text;
        // Coordinates are compared for valid results alone; for refused text the test makes no
        // demand on what latitude and longitude hold, so callers have to ask valid() first.
        if (c.valid) {
            EXPECT_NEAR(g.latitudeDeg(), c.lat, 1e-9) << c.text;
            EXPECT_NEAR(g.longitudeDeg(), c.lon, 1e-9) << c.text;
        }
    }
}

} // namespace

// Fontconfig keeps its first font set until the process ends; the carriers' icon, an SVG, is
// what asks for it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
