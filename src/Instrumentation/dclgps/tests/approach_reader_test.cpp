// The approach file reader on small files of records made here, its fixes resolved from a
// table: approach names, transitions and the approach's own waypoints with their roles,
// missed-approach runways, records that do not belong, and the shipped file's approaches at
// Bellingham (KBLI) where GeodSolve puts their fixes (tests/reference.py).
#include "src/Instrumentation/dclgps/approach_reader.hpp"
#include "src/Navaids/tests/cache_fixture.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/misc/file_streams.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>

namespace {

constexpr double kDeg = M_PI / 180.0;

// Answers the reader from maps that a test fills beforehand, so the outcome of a lookup depends on
// nothing but the test's own entries.
class TableFixes : public AVApproachFixResolver
{
public:
    std::unique_ptr<GPSWaypoint> findFix(const std::string& ident) override
    {
        ++lookups;
        auto it = fixes.find(ident);
        return it == fixes.end() ? nullptr : std::make_unique<GPSWaypoint>(it->second);
    }
    // Keeps an unknown airport apart from a known airport without the runway. Keys join the two
    // names, as in "KTST/05L", and start is written only when the runway is found.
    Runway findRunwayStart(const std::string& airport, const std::string& runway, GPSWaypoint& start) override
    {
        if (!airports.count(airport))
            return Runway::NoAirport;
        auto it = runways.find(airport + "/" + runway);
        if (it == runways.end())
            return Runway::NoRunway;
        start = it->second;
        return Runway::Found;
    }
    // Takes degrees and stores single-precision radians. A second call with the same ident
    // replaces the first entry.
    void fix(const std::string& ident, double latDeg, double lonDeg, GPSWpType type = GPS_WP_INT)
    {
        fixes[ident] = GPSWaypoint(ident, float(latDeg * kDeg), float(lonDeg * kDeg), type);
    }

    std::map<std::string, GPSWaypoint> fixes, runways;
    std::set<std::string> airports;
    int lookups = 0;
};

/// One 132-column record.
std::string record(const std::string& airport, char subsection, const std::string& approach = "", char route = ' ',
                   int seq = 0, const std::string& fix = "", char description = ' ', const std::string& area = "USA",
                   char section = 'P')
{
    // Columns count from 0 here. Fields are written over blanks with replacements of equal length,
    // so the record stays 132 long as long as area has three characters and seq at most three
    // digits; a longer one would shift the columns after it.
    std::string line(132, ' ');
    line[0] = 'S';
    line.replace(1, 3, area);
    line[4] = section;
    line.replace(6, airport.size(), airport);
    line[12] = subsection;
    // Approach fields are filled for subsection F alone; an airport record made with 'A' keeps
    // blanks there.
    if (subsection == 'F') {
        line.replace(13, approach.size(), approach);
        line[19] = route;
        char digits[8];
        std::snprintf(digits, sizeof digits, "%03d", seq);
        line.replace(26, 3, digits);
        line.replace(29, fix.size(), fix);
        line[42] = description;
    }
    return line;
}

// Joins the ids with their role letters, so one string comparison checks order, count and roles
// together. GetAprId has no letter for GPS_IAP, so a waypoint with that role reads like one
// without a role.
std::string ids(const std::vector<GPSWaypoint>& wps)
{
    std::string out;
    for (const GPSWaypoint& wp : wps)
        out += (out.empty() ? "" : " ") + wp.GetAprId();
    return out;
}

class GpsApproachFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The map's size is read before the insertion, so the latitudes climb by a tenth of a
        // degree: ALPHA 48.0, BRAVO 48.1, up to FOXTR 48.5.
        for (const char* ident : {"ALPHA", "BRAVO", "CHARL", "DELTA", "ECHO", "FOXTR"})
            fixes.fix(ident, 48.0 + fixes.fixes.size() * 0.1, -122.0);
        fixes.airports = {"KTST", "KTWO"};
        // The runway starts have an empty id, so the RW23 and RW05L that the tests expect cannot
        // come from this table.
        fixes.runways["KTST/23"] = GPSWaypoint("", float(48.5 * kDeg), float(-122.2 * kDeg), GPS_WP_USR);
        fixes.runways["KTST/05L"] = GPSWaypoint("", float(48.4 * kDeg), float(-122.3 * kDeg), GPS_WP_USR);
    }
    AVApproachTable read(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        std::istringstream in(text);
        AVApproachTable table;
        avReadApproaches(in, fixes, table);
        return table;
    }
    static const AVNPIAP& approach(const AVApproachTable& table, const std::string& airport, std::size_t i)
    {
        // at() throws for an airport or index that is absent and the reference cast throws for
        // another kind of approach, so a wrong table fails the test instead of being read out of
        // bounds.
        return dynamic_cast<const AVNPIAP&>(*table.at(airport).at(i));
    }

    TableFixes fixes;
};

TEST(GpsApproachName, TheIdentifierGivesTheKindRunwayAndSuffix)
{
    // The place of a letter matters: R23L puts the L after the runway number, while R23-Y puts the
    // Y before RWY. V27 and N5 get no runway in their names, the unlisted first letter X leaves
    // just the suffix, and an empty ident gives an empty name.
    const struct {
        const char* ident;
        const char* name;
    } cases[] = {{"R23", "RNAV (GPS) RWY 23"},  {"R23L", "RNAV (GPS) RWY 23 L"}, {"R23-Y", "RNAV (GPS) Y RWY 23"},
                 {"S10", "VOR or GPS RWY 10"},  {"P19", "GPS RWY 19"},           {"VDM-A", "VOR/DME or GPS-A"},
                 {"V27", "VOR or GPS"},         {"N5", "NDB or GPS"},            {"NDB-B", "NDB or GPS-B"},
                 {"X12A", "-A"},                {"R", "RNAV (GPS) RWY "},        {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(GetApproachName(c.ident), c.name) << c.ident;
}

TEST_F(GpsApproachFile, TransitionsAndTheApproachsOwnWaypointsKeepTheirRoles)
{
    // Route A records go to a transition and route R records to the approach's own list. The DELTA
    // record numbered 50 adds no second DELTA but gives the one already placed its role, which is
    // why the list ends in a single DELTAh.
    const AVApproachTable table = read({
        record("KTST", 'A'),
        record("KTST", 'F', "R23-Y", 'A', 10, "ALPHA", 'A'),
        record("KTST", 'F', "R23-Y", 'A', 20, "BRAVO", ' '),
        record("KTST", 'F', "R23-Y", 'R', 10, "BRAVO", 'I'),
        record("KTST", 'F', "R23-Y", 'R', 20, "CHARL", 'F'),
        record("KTST", 'F', "R23-Y", 'R', 30, "RW23", 'M'),
        record("KTST", 'F', "R23-Y", 'R', 40, "DELTA", ' '),
        record("KTST", 'F', "R23-Y", 'R', 50, "DELTA", 'H'), // the hold at the fix before
        record("KTST", 'F', "R23-Y", 'R', 50, "ECHO", ' '),  // same number: nothing placed
    });
    ASSERT_EQ(table.size(), 1u);
    ASSERT_EQ(table.at("KTST").size(), 1u);
    const AVNPIAP& a = approach(table, "KTST", 0);
    EXPECT_EQ(a._aptIdent, "KTST");
    EXPECT_EQ(a._ident, "R23-Y");
    EXPECT_EQ(a._name, "RNAV (GPS) Y RWY 23");
    // The runway field stays empty although both the ident and the name contain 23.
    EXPECT_TRUE(a._rwyStr.empty());
    ASSERT_EQ(a._IAF.size(), 1u);
    EXPECT_EQ(ids(a._IAF[0]), "ALPHAi BRAVO");
    EXPECT_EQ(ids(a._IAP), "BRAVO CHARLf RW23m DELTAh");
    // 1e-6 radians is about 6 m on the ground, well above the rounding of a float near 0.85.
    EXPECT_NEAR(a._IAP[2].lat, 48.5 * kDeg, 1e-6) << "the runway's start";
    EXPECT_EQ(a._IAP[2].type, GPS_WP_USR);
}

TEST_F(GpsApproachFile, AMissedApproachOnARunwayTheAirportLacksDropsTheApproach)
{
    // Has to exist before the read, since the message is logged while the records are being read.
    navtest::LogCapture log;
    // Three approaches go in and one comes out. R99 is lost although its ALPHA resolves, because
    // its runway is missing from the table; S23 is lost because its one fix is unknown, which
    // leaves it without waypoints.
    const AVApproachTable table = read({
        record("KTST", 'A'),
        record("KTST", 'F', "R99", 'R', 10, "ALPHA", 'A'),
        record("KTST", 'F', "R99", 'R', 20, "RW99", 'M'),
        record("KTST", 'F', "R05L", 'R', 10, "BRAVO", 'F'),
        record("KTST", 'F', "R05L", 'R', 20, "RW05L", 'M'),
        record("KTST", 'F', "S23", 'R', 10, "NOWHERE", 'F'), // unresolved: dropped silently
    });
    EXPECT_TRUE(log.saw("Unable to find runway 99 at airport KTST"));
    ASSERT_EQ(table.at("KTST").size(), 1u);
    EXPECT_EQ(approach(table, "KTST", 0)._ident, "R05L");
    EXPECT_EQ(ids(approach(table, "KTST", 0)._IAP), "BRAVOf RW05Lm");
}

TEST_F(GpsApproachFile, RecordsThatDoNotBelongAreSkipped)
{
    // One record is 332 columns long and the other 131, one short of full length. Both name fixes
    // the table knows, so their absence from the result comes from the length.
    std::string tooLong = record("KTST", 'F', "R23", 'R', 30, "CHARL", ' ') + std::string(200, ' ');
    std::string shortLine = record("KTST", 'F', "R23", 'R', 40, "DELTA", ' ').substr(0, 131);
    // The R23 numbers keep rising from 10 to 80, so a record dropped here is not dropped for its
    // number. Of the fixes in between, CHARL, DELTA, ECHO and FOXTR must all be missing from the
    // result.
    const AVApproachTable table = read({
        record("KTWO", 'F', "R11", 'R', 10, "ALPHA", 'A'), // before any airport record
        record("KTST", 'A'),
        record("KTST", 'F', "R23", 'R', 10, "ALPHA", 'A'),
        record("KTST", 'F', "R23", 'R', 20, "", 'F'), // no fix
        tooLong,
        shortLine,
        record("KTST", 'F', "R23", 'R', 50, "ECHO", ' ', "CAN"),
        "X" + record("KTST", 'F', "R23", 'R', 60, "FOXTR", ' ').substr(1),
        record("KTST", 'F', "R23", 'R', 70, "BRAVO", 'M'),
        record("KTST", 'C', "", ' ', 0, "", ' '),
        record("KTST", 'F', "R23", 'R', 80, "BRAVO", ' ', "USA", 'E'), // another section ends the approach
        record("KTST", 'F', "R05L", 'R', 10, "CHARL", 'F'),
        "",
        "S",
    });
    ASSERT_EQ(table.count("KTWO"), 0u);
    ASSERT_EQ(table.at("KTST").size(), 2u);
    EXPECT_EQ(ids(approach(table, "KTST", 0)._IAP), "ALPHAi BRAVOm");
    // No later record closes R05L, so the reader has to store the approach it still holds when the
    // input ends.
    EXPECT_EQ(ids(approach(table, "KTST", 1)._IAP), "CHARLf") << "ended with the file";
    EXPECT_TRUE(read({record("KTST", 'F', "R23", 'R', 10, "ALPHA", 'A')}).empty()) << "only approach records";
}

TEST_F(GpsApproachFile, AnAirportRecordFinishesTheApproachBeforeItWhateverItsIdent)
{
    // The second KTST record repeats the current airport. It still closes R23, and R05L then joins
    // the same airport's list behind it, in file order.
    const AVApproachTable table = read({
        record("KTST", 'A'),
        record("KTST", 'F', "R23", 'R', 10, "ALPHA", 'A'),
        record("KTST", 'A'),
        record("KTST", 'F', "R05L", 'R', 10, "BRAVO", 'F'),
        record("KTWO", 'A'),
        record("KTWO", 'F', "N5", 'N', 10, "CHARL", 'F'),
    });
    ASSERT_EQ(table.at("KTST").size(), 2u);
    EXPECT_EQ(approach(table, "KTST", 0)._ident, "R23");
    EXPECT_EQ(approach(table, "KTST", 1)._ident, "R05L");
    ASSERT_EQ(table.at("KTWO").size(), 1u);
    EXPECT_EQ(approach(table, "KTWO", 0)._name, "NDB or GPS");
}

TEST_F(GpsApproachFile, EachApproachKeepsItsOwnTransitionsAndCountsFromTheStart)
{
    // Looks at state that could leak from one approach to the next. R23 ends in an open transition
    // at number 30 and R05L begins at 30, which must not count as a repeat. Within R05L the number
    // rises from 30 to 40 while the route changes from R to A, so the route, not a falling number,
    // has to open the transition.
    const AVApproachTable table = read({
        record("KTST", 'A'),
        record("KTST", 'F', "R23", 'R', 10, "ALPHA", 'F'),
        record("KTST", 'F', "R23", 'R', 30, "BRAVO", 'M'),
        record("KTST", 'F', "R23", 'A', 10, "CHARL", 'A'), // a transition after the final route
        record("KTST", 'F', "R23", 'A', 30, "ALPHA", ' '),
        record("KTST", 'F', "R05L", 'R', 30, "DELTA", 'F'), // the same number as the last record
        record("KTST", 'F', "R05L", 'A', 40, "ECHO", 'A'),  // a transition with a rising number
    });
    ASSERT_EQ(table.at("KTST").size(), 2u);
    const AVNPIAP& first = approach(table, "KTST", 0);
    ASSERT_EQ(first._IAF.size(), 1u) << "its last transition stays with it";
    EXPECT_EQ(ids(first._IAF[0]), "CHARLi ALPHA");
    EXPECT_EQ(ids(first._IAP), "ALPHAf BRAVOm");
    const AVNPIAP& second = approach(table, "KTST", 1);
    EXPECT_EQ(ids(second._IAP), "DELTAf");
    ASSERT_EQ(second._IAF.size(), 1u);
    EXPECT_EQ(ids(second._IAF[0]), "ECHOi");
}

// Fixes of the shipped fix file and the runway ends of KBLI in the shipped airport file.
class ShippedFixes : public TableFixes
{
public:
    ShippedFixes()
    {
        ks_gzifstream in(KSPath(VANESIM_SOURCE_DATA_DIR) / "Navaids/fix.dat.gz");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            double lat = 0, lon = 0;
            std::string ident;
            // Lines that do not start with two numbers and a word, such as headings, are passed
            // over. Where an ident occurs more than once, the last position in the file stays.
            if (words >> lat >> lon >> ident)
                fix(ident, lat, lon);
        }
        // With KBLI as the one known airport, a runway lookup elsewhere answers NoAirport, which
        // keeps the expected table down to a single airport.
        airports = {"KBLI"};
        runways["KBLI/16"] = GPSWaypoint("", float(48.80189896 * kDeg), float(-122.538002 * kDeg), GPS_WP_USR);
        runways["KBLI/34"] = GPSWaypoint("", float(48.78350067 * kDeg), float(-122.5370026 * kDeg), GPS_WP_USR);
    }
};

TEST(GpsShippedApproaches, BellinghamsApproachesLieWhereGeodSolvePutsThem)
{
    ShippedFixes fixes;
    // Stops here if the fix file was not read; otherwise the missing fixes would show up later as
    // missing approaches.
    ASSERT_GT(fixes.fixes.size(), 10000u);
    ks_ifstream in(KSPath(VANESIM_SOURCE_DATA_DIR) / "Navaids/rnav.dat");
    ASSERT_TRUE(in.is_open());
    AVApproachTable table;
    avReadApproaches(in, fixes, table);
    ASSERT_EQ(table.size(), 1u) << "the other airports' runways are unknown here";
    ASSERT_EQ(table.at("KBLI").size(), 2u);
    const struct {
        const char* ident;
        const char* name;
        double iafLat, iafLon, fafLat, fafLon;
    } expected[] = {{"R16", "RNAV (GPS) RWY 16", 48.968326924, -122.547075932, 48.885113635, -122.542531439},
                    {"R34", "RNAV (GPS) RWY 34", 48.617066554, -122.527995085, 48.700284304, -122.532491418}};
    for (std::size_t i = 0; i < 2; ++i) {
        const AVNPIAP& a = dynamic_cast<const AVNPIAP&>(*table.at("KBLI")[i]);
        EXPECT_EQ(a._ident, expected[i].ident);
        EXPECT_EQ(a._name, expected[i].name);
        ASSERT_EQ(a._IAP.size(), 4u);
        EXPECT_TRUE(a._IAF.empty());
        EXPECT_EQ(a._IAP[0].appType, GPS_IAF);
        EXPECT_EQ(a._IAP[1].appType, GPS_FAF);
        EXPECT_EQ(a._IAP[2].appType, GPS_MAP);
        // Adding 1 to the pointer skips the kind letter, so "R16" gives "16" and the expected id
        // is RW16.
        EXPECT_EQ(a._IAP[2].id, std::string("RW") + (expected[i].ident + 1));
        EXPECT_EQ(a._IAP[3].appType, GPS_MAHP);
        EXPECT_EQ(a._IAP[3].id, a._IAP[0].id) << "the hold at the initial fix";
        const auto metresFrom = [](const GPSWaypoint& wp, double latDeg, double lonDeg) {
            // Both factories take longitude first, the reverse of the lambda's own parameters. The
            // factor 1852 turns nautical miles into metres.
            return KSGeodesy::distanceNm(KSGeod::fromRad(wp.lon, wp.lat), KSGeod::fromDeg(lonDeg, latDeg)) * 1852.0;
        };
        // The limit leaves room for the stored floats: near 2.14 radians a longitude is rounded by
        // up to about 0.5 m on the ground at this latitude, and the latitude by about 0.2 m.
        EXPECT_LT(metresFrom(a._IAP[0], expected[i].iafLat, expected[i].iafLon), 1.0);
        EXPECT_LT(metresFrom(a._IAP[1], expected[i].fafLat, expected[i].fafLon), 1.0);
    }
}

} // namespace
