// Airports, navaids, runways and fixes as script ghosts over a navigation cache written by
// the test: their members, the searches, and the argument errors of each search.

#include "ember_test_support.hpp"

#include "src/Airports/airport.hpp"
#include "src/Main/av_props.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Scripting/ember_positioned.hpp"

#include "keelson/ember/collector_hook.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/platform/child_process.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Metres in a foot. The cache takes runway lengths in metres while the minimum length property is
// in feet, so 3000 * kFt stores 914.4.
constexpr double kFt = 0.3048;

// Fills a cache whose objects sit close to the limits the searches apply, such as length, range,
// shared idents and shared frequencies, then starts the scripts over it. The tests call the global
// search functions and compare joined idents or error text.
class EmberSearch : public avtest::EmberTest
{
protected:
    // The database is complete before start(), and the version text is set before createInstance,
    // since the file name navdata_1_2.cache that tests open comes from it.
    void SetUp() override
    {
        EmberTest::SetUp();
        NavDataCache::setVersionText("1.2.3");
        cache.reset(NavDataCache::createInstance());
        NavDataCache& db = *cache;
        // XAAA with a 3000 ft runway (both ends) and a 2999 ft one; XAAB nearby with a
        // short runway only; a heliport.
        xaaa = db.insertAirport(AVPositioned::AIRPORT, "XAAA", "Alpha Field", KSGeod::fromDegM(10.0, 50.0, 100.0));
        // The last two numbers of an end are what scripts read as threshold and stopway: 30 and 60
        // for 09, and none for 27.
        const auto ends = db.insertRunwayPair({"09", KSGeod::fromDegM(9.99, 50.0, 100.0), 90.0, 30.0, 60.0},
                                              {"27", KSGeod::fromDegM(10.01, 50.0, 100.0), 270.0, 0.0, 0.0},
                                              xaaa, 3000 * kFt, 45.0, 1);
        // Kept because the ILS needs this end's id, both for its own insertion and for the link
        // back.
        rwy09 = ends.first;
        // One foot under the minimum set below, to show on which side of the limit a runway falls:
        // 3000 ft is listed and 2999 ft is not.
        db.insertRunway(AVPositioned::RUNWAY, "18", KSGeod::fromDegM(10.0, 50.01, 100.0), xaaa, 180.0, 2999 * kFt,
                        30.0, 0.0, 0.0, 1);
        db.insertRunway(AVPositioned::HELIPAD, "H1", KSGeod::fromDegM(10.001, 50.001, 100.0), xaaa, 0.0, 20.0, 20.0,
                        0.0, 0.0, 1);
        const PositionedID xaab =
            db.insertAirport(AVPositioned::AIRPORT, "XAAB", "Bravo Field", KSGeod::fromDegM(10.2, 50.1, 50.0));
        // 3500 ft passes the 3000 ft minimum, so searches with the default filter do find XAAB.
        db.insertRunway(AVPositioned::RUNWAY, "04", KSGeod::fromDegM(10.2, 50.1, 50.0), xaab, 40.0, 3500 * kFt, 30.0,
                        0.0, 0.0, 1);
        // The underscore is an SQL LIKE wildcard for one character. Together with the percent sign
        // in the next ident it tells a literal search from a pattern search.
        db.insertAirport(AVPositioned::HELIPORT, "XH_A", "Heli", KSGeod::fromDegM(10.1, 50.05, 0.0));
        db.insertAirport(AVPositioned::SEAPORT, "XA%B", "Percent", KSGeod::fromDegM(12.0, 52.0, 0.0));

        // A course stored as -5 must read as 355.
        const PositionedID ils = db.insertNavaid(AVPositioned::ILS, "IXAA", "XAAA 09 ILS", KSGeod::fromDegM(10.01, 50.0, 100.0),
                                                 11030, 18, -5.0, xaaa, rwy09);
        // The insertion above tells the ILS its runway. This sets the runway's side of the link,
        // which a script follows through the runway's ils member; runway 27 gets none and reads
        // nil.
        db.setRunwayILS(rwy09, ils);
        // The variation is stored as 365 so that a read must bring it into range: scripts see 5.
        vor = db.insertNavaid(AVPositioned::VOR, "XAV", "ALPHA VORTAC", KSGeod::fromDegM(10.05, 50.02, 0.0), 11450, 130,
                              365.0, 0, 0);
        const PositionedID dme = db.insertNavaid(AVPositioned::DME, "XAV", "ALPHA VORTAC DME",
                                                 KSGeod::fromDegM(10.05, 50.02, 0.0), 11450, 130, 0.0, 0, 0);
        // Makes the DME the partner that a script reaches through colocated_dme.
        db.setNavaidColocated(vor, dme);
        // Two NDBs on one frequency, about 17 and 59 nm from the aircraft. A 50 nm search finds XN
        // alone, and a 100 nm search finds both.
        db.insertNavaid(AVPositioned::NDB, "XN", "ALPHA NDB", KSGeod::fromDegM(10.3, 50.2, 0.0), 35000, 25, 0.0, 0, 0);
        db.insertNavaid(AVPositioned::NDB, "XM", "FAR NDB", KSGeod::fromDegM(11.5, 50.2, 0.0), 35000, 25, 0.0, 0, 0);
        // Two fixes share one ident, so their order in a result can be told by latitude alone.
        db.insertFix("XFIX", KSGeod::fromDeg(10.5, 50.5));
        db.insertFix("XFIX", KSGeod::fromDeg(10.0, 49.0));

        // The minimum is in feet and takes part in the default airport filter as well as in an
        // airport's runway list.
        avSetDouble("/sim/navdb/min-runway-length-ft", 3000);
        avSetDouble("/position/latitude-deg", 50.0);
        avSetDouble("/position/longitude-deg", 10.0);
        withNodeClass();
        start();
    }

    // Ghosts go before the objects they hold, and the static airport cache is emptied before its
    // database closes, so that no airport from this test is met in the next one.
    void TearDown() override
    {
        EmberTest::TearDown();
        AVAirport::clearAirportsCache();
        cache.reset();
        NavDataCache::setVersionText("");
    }

    /// The "id" members of the ghosts a search gives, joined with ",".
    std::string ids(const std::string& call)
    {
        // The argument must evaluate to a vector; single results are passed in brackets. Nil
        // elements are spelled out as "nil" and do not vanish from the list.
        return eval("var out = \"\"; foreach (var g; " + call + ") out = out ~ (size(out) ? \",\" : \"\") "
                    "~ (g == nil ? \"nil\" : g.id); out");
    }

    std::unique_ptr<NavDataCache> cache;
    // Ids noted during SetUp: vor is compared with a ghost's guid, and rwy09 ties the ILS to its
    // runway.
    PositionedID xaaa = 0, rwy09 = 0, vor = 0;
};

// Checks the unit and range of each value as a script sees it, against the raw value put into the
// cache.
TEST_F(EmberSearch, GhostMembersInTheirUnits)
{
    struct Case {
        const char* expr;
        const char* value;
    };
    // The same stored form reads differently by member: a VOR's frequency stays 11450, an ILS's
    // 11030 becomes 110.3 through the runway's ils_frequency_mhz, and an NDB's 35000 becomes 350.
    // A VOR has a magvar and a nil course; for an ILS it is the other way round. Runway lengths
    // are in metres, 914.4 for 3000 ft.
    const Case cases[] = {
        {"var a = airportinfo(\"XAAA\"); a.id ~ \"|\" ~ a.name ~ \"|\" ~ a.lat ~ \"|\" ~ a.lon", "XAAA|Alpha Field|50|10"},
        {"ghosttype(airportinfo(\"XAAA\"))", "airport"},
        {"sprintf(\"%.6f\", airportinfo(\"XAAA\").elevation)", "100.000000"},
        // 3000 ft is listed, 2999 ft is not.
        {"var r = sort(keys(airportinfo(\"XAAA\").runways), cmp); r[0] ~ \",\" ~ r[1] ~ \",\" ~ size(r)", "09,27,2"},
        {"keys(airportinfo(\"XAAA\").helipads)[0]", "H1"},
        {"typeof(airportinfo(\"XAAA\").parents[0])", "hash"},
        {"var r = airportinfo(\"XAAA\").runways[\"09\"]; r.id ~ \"|\" ~ r.heading ~ \"|\" ~ r.width ~ \"|\" ~ r.surface "
         "~ \"|\" ~ r.threshold ~ \"|\" ~ r.stopway ~ \"|\" ~ r.reciprocal.id ~ \"|\" ~ r.ils.id ~ \"|\" ~ r.ils_frequency_mhz",
         "09|90|45|1|30|60|27|IXAA|110.3"},
        {"sprintf(\"%.4f\", airportinfo(\"XAAA\").runways[\"09\"].length)", "914.4000"},
        {"airportinfo(\"XAAA\").runways[\"27\"].ils == nil", "1"},
        {"var h = airportinfo(\"XAAA\").helipads[\"H1\"]; ghosttype(h) ~ h.length", "helipad20"},
        {"var v = navinfo(\"vor\", \"XAV\")[0]; v.type ~ \"|\" ~ v.frequency ~ \"|\" ~ v.range_nm ~ \"|\" ~ v.magvar ~ \"|\" "
         "~ v.dme ~ \"|\" ~ v.vortac ~ \"|\" ~ v.colocated_dme.type ~ \"|\" ~ (v.course == nil)",
         "VOR|11450|130|5|1|1|dme|1"},
        {"var i = navinfo(\"ils\", \"IXAA\")[0]; i.course ~ \"|\" ~ (i.magvar == nil)", "355|1"},
        // NDBs in kHz.
        {"navinfo(\"ndb\", \"XN\")[0].frequency", "350"},
        {"var f = findFixesByID(\"XFIX\")[0]; f.type ~ \"|\" ~ f.name ~ \"|\" ~ f.id", "fix|XFIX|XFIX"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eval(c.expr), c.value) << c.expr;
    // The guid is the id that the insertion gave, so it is known only at run time and cannot stand
    // in the table.
    EXPECT_EQ(eval("navinfo(\"vor\", \"XAV\")[0].guid"), std::to_string(vor));

    // Members depend on the kind of object: a helipad has no threshold, and a navaid has no
    // runways. Assigning to a member fails even where reading it works.
    const Case errors[] = {
        {"airportinfo(\"XAAA\").helipads[\"H1\"].threshold", "No such member: threshold"},
        {"navinfo(\"vor\", \"XAV\")[0].runways", "No such member: runways"},
        {"airportinfo(\"XAAA\").name = \"x\"", "ghost does not support member access"},
    };
    // Looks for the expected text anywhere in the message, so text around it may change.
    for (const Case& c : errors)
        EXPECT_NE(errorOf(c.expr).find(c.value), std::string::npos) << c.expr << ": " << errorOf(c.expr);
}

// Runs each search with and without a position, a type and an ident, and checks the order of the
// results, not just the set.
TEST_F(EmberSearch, SearchesFindWhatTheCacheHoldsNearestFirst)
{
    struct Case {
        const char* call;
        const char* ids;
    };
    // From 50.3N 10.5E XAAB is about 17 nm away and XAAA about 26, which turns round the order
    // seen from the aircraft. The 114.5 MHz search gives XAV once although its DME has the same
    // ident and frequency. Wildcards stay literal, so "X_" finds nothing while "XH_" finds XH_A.
    const Case cases[] = {
        {"findAirportsWithinRange(50)", "XAAA,XAAB"},
        {"findAirportsWithinRange(50.3, 10.5, 50)", "XAAB,XAAA"},
        {"findAirportsWithinRange(50, \"heliport\")", "XH_A"},
        {"findAirportsByICAO(\"XAA\")", "XAAA,XAAB"},
        // LIKE wildcards in idents are literal.
        {"findAirportsByICAO(\"%\")", ""},
        {"findAirportsByICAO(\"XH_\", \"heliport\")", "XH_A"},
        {"findAirportsByICAO(\"X_\")", ""},
        {"findAirportsByICAO(\"XA%\", \"seaport\")", "XA%B"},
        {"findNavaidsWithinRange(50, \"ndb\")", "XN"},
        {"findNavaidsWithinRange(100, \"ndb\")", "XN,XM"},
        {"findNavaidsWithinRange(50.2, 11.5, 100, \"ndb\")", "XM,XN"},
        {"findNavaidsByFrequencyMHz(114.5)", "XAV"},
        {"findNavaidsByFrequencyMHz(199.9)", ""},
        {"[findNavaidByFrequencyMHz(110.3)]", "IXAA"},
        {"findNDBsByFrequencyKHz(350)", "XN,XM"},
        {"[findNDBByFrequencyKHz(50.2, 11.5, 350)]", "XM"},
        {"findNavaidsByID(\"XAV\", \"dme\")", "XAV"},
        {"findFixesByID(\"XFIX\")", "XFIX,XFIX"},
        {"navinfo(\"XN\")", "XN"},
        {"navinfo(50, 10, \"fix\", \"XFIX\")", "XFIX,XFIX"},
        {"[airportinfo()]", "XAAA"},
        {"[airportinfo(50.1, 10.2)]", "XAAB"},
        {"[airportinfo(\"heliport\")]", "XH_A"},
        {"findByIdent(\"XAAA\", \"airport\")", "XAAA"},
        {"findByIdent(\"XFIX\", \"fix\", {lat: 49, lon: 10})", "XFIX,XFIX"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ids(c.call), c.ids) << c.call;

    // Fixes sorted by distance from the given point, nearest first.
    EXPECT_EQ(eval("findFixesByID(49, 10, \"XFIX\")[0].lat"), "49");
    // The same ident from the other fix's place: the first result must change with the centre.
    EXPECT_EQ(eval("findFixesByID(50.5, 10.5, \"XFIX\")[0].lat"), "50.5");
    // With no NDB on the frequency the result is nil, not an empty vector.
    EXPECT_EQ(eval("findNDBsByFrequencyKHz(999) == nil"), "1");
    EXPECT_EQ(eval("airportinfo(\"ZZZZ\") == nil"), "1");
    // The search reaches round the earth (10000 nm of straight-line distance): from the far
    // side the seaport is still found; with no airport passing the filter there is none.
    EXPECT_EQ(eval("airportinfo(-52, -168, \"seaport\").id"), "XA%B");
    // Longer than any runway in the cache, so the default filter rejects each airport and the
    // nearest-airport search ends with nil.
    avSetDouble("/sim/navdb/min-runway-length-ft", 20000);
    EXPECT_EQ(eval("airportinfo() == nil"), "1");
    // Restored because the checks that follow need the airports to pass the filter again.
    avSetDouble("/sim/navdb/min-runway-length-ft", 3000);
    // A type that selects airports hands out airport ghosts, never navaid ghosts.
    EXPECT_EQ(eval("var g = findNavaidsWithinRange(50, \"airport\"); ghosttype(g[0]) ~ size(g)"), "airport2");
    // Looks up the airport through the general ident search, which must hand out the same ghost
    // type as airportinfo.
    EXPECT_EQ(eval("ghosttype(findByIdent(\"XAAA\", \"airport\")[0])"), "airport");
    // A ghost is a position.
    EXPECT_EQ(eval("courseAndDistance(airportinfo(\"XAAA\"), airportinfo(\"XAAA\"))[1]"), "0");
}

// Computes the expected list from the file with SQL and the geodesy functions, then compares it
// with the search called without a type.
TEST_F(EmberSearch, SearchesAgreeWithTheCacheFile)
{
    // Every navaid within 100 nm of 50N 10E, by SQL over the cache file, ordered by distance.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((home / "navdata_1_2.cache").utf8Str().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // The type range must cover the kinds that findNavaidsWithinRange takes when no type is given;
    // it starts at 10, the NDBs.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT ident, lat, lon FROM positioned WHERE type BETWEEN 10 AND 14", -1, &stmt, nullptr),
              SQLITE_OK);
    std::vector<std::pair<double, std::string>> rows;
    const KSGeod centre = KSGeod::fromDeg(10, 50);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        // fromDeg takes the longitude first, so column 2 comes before column 1.
        const double d = KSGeodesy::distanceNm(centre, KSGeod::fromDeg(sqlite3_column_double(stmt, 2),
                                                                          sqlite3_column_double(stmt, 1)));
        // The range is applied here and not in the SQL, since the table holds positions and no
        // distances.
        if (d <= 100)
            rows.emplace_back(d, reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    // Nearest first; equal distances fall back to the ident.
    std::sort(rows.begin(), rows.end());
    std::string expected;
    for (const auto& r : rows)
        expected += (expected.empty() ? "" : ",") + r.second;
    EXPECT_EQ(ids("findNavaidsWithinRange(50, 10, 100)"), expected);
}

// Rows of a query on the cache file through the sqlite3 shell, an independent reader: the
// first column (the ident), then latitude and longitude.
struct Row {
    // Read up to the first space, so a query must give idents without spaces.
    std::string ident;
    double lat = 0, lon = 0;
};

// Runs the query in a separate process and turns each output line into a Row. If the process
// cannot start, the result is empty and the check at the end records a failure.
std::vector<Row> sqliteRows(const KSPath& file, const std::string& query)
{
    // Opened read-only because the test's own cache is still using the file. The space as
    // separator lets the stream operators below split the fields.
    auto child = keelson::platform::ChildProcess::start({"sqlite3", "-readonly", "-separator", " ", file.utf8Str(), query}, true);
    std::vector<Row> rows;
    std::string line;
    while (child && child->readLine(line)) {
        std::istringstream fields(line);
        Row r;
        fields >> r.ident >> r.lat >> r.lon;
        rows.push_back(r);
    }
    // A failed EXPECT does not stop the caller, which therefore checks for empty rows itself.
    EXPECT_TRUE(child && child->wait() == 0) << query;
    return rows;
}

// GeographicLib's geodesic distances (nm) from the centre to each row.
std::vector<double> geodSolveNm(double lat, double lon, const std::vector<Row>& rows)
{
    // The rows go out as one input string, and the distances come back in the same order, so
    // out[i] belongs to rows[i].
    std::ostringstream input;
    // Enough digits to carry a double through text without loss.
    input.precision(17);
    for (const Row& r : rows)
        input << lat << ' ' << lon << ' ' << r.lat << ' ' << r.lon << ';';
    auto child = keelson::platform::ChildProcess::start({"GeodSolve", "-i", "-p", "6", "--input-string", input.str()}, true);
    std::vector<double> out;
    std::string line;
    while (child && child->readLine(line)) {
        std::istringstream fields(line);
        // The azimuths come before the distance on the line and are not used.
        double azi1 = 0, azi2 = 0, metres = 0;
        fields >> azi1 >> azi2 >> metres;
        // The tool gives metres, and the searches take their ranges in nautical miles.
        out.push_back(metres / 1852.0);
    }
    EXPECT_TRUE(child && child->wait() == 0);
    // A size mismatch is recorded here, but the shorter list is still returned, so the caller has
    // to bound its loop by both sizes.
    EXPECT_EQ(out.size(), rows.size()) << "GeodSolve gave no answer";
    return out;
}

// Adds objects to the filled cache while the scripts are running, then derives each expected list
// from the file and an independent geodesic tool.
TEST_F(EmberSearch, SearchesEqualAQueryOfTheCacheFileOrderedByGeodesicDistance)
{
    // More objects around 50N 10E at spread distances and bearings: airports (some with a
    // runway too short or too soft for the default filter), VORs on three frequencies and
    // fixes of one ident.
    NavDataCache& db = *cache;
    const KSGeod centre = KSGeod::fromDeg(10.0, 50.0);
    // Spreads objects in a spiral: each step turns 37 degrees and moves outwards by stepNm. For i
    // = 10 with 2.5 and 3.3 the bearing is 381 - 360 = 21 degrees and the distance 35.5 nm.
    // Objects of one series thus get different distances, so their order is definite.
    auto placed = [&](int i, double firstNm, double stepNm) {
        KSGeod at;
        double reverse = 0;
        // Fills at with the end point. The reverse course is an output the call requires and is
        // not used.
        KSGeodesy::direct(centre, std::fmod(37.0 * i + 11.0, 360.0), (firstNm + stepNm * i) * 1852.0, at, reverse);
        return at;
    };
    for (int i = 0; i < 14; ++i) {
        const KSGeod at = placed(i, 2.5, 3.3);
        // Room for "XB", two digits and the closing null; i stays below 14.
        char ident[8];
        std::snprintf(ident, sizeof ident, "XB%02d", i);
        // The position is built anew from radians to give it an elevation of 80 m. Longitude comes
        // first.
        const PositionedID apt = db.insertAirport(AVPositioned::AIRPORT, ident, "Spread", KSGeod::fromRadM(at.getLongitudeRad(), at.getLatitudeRad(), 80.0));
        // Too short for i = 3, 8 and 13.
        const double lengthFt = i % 5 == 3 ? 2500 : 4000;
        // Surface 3 is outside the hard ones for i = 4 and 11. The two conditions never meet below
        // 14, so five airports fail the filter.
        const int surface = i % 7 == 4 ? 3 : 1;
        db.insertRunway(AVPositioned::RUNWAY, "01", KSGeod::fromRadM(at.getLongitudeRad(), at.getLatitudeRad(), 80.0), apt, 10.0, lengthFt * kFt, 30.0, 0.0,
                        0.0, surface);
    }
    // The frequencies cycle through 11300, 11305 and 11310, which gives five VORs on each. The
    // search for 113.05 must find XV1, XV4, XV7, XV10 and XV13.
    for (int i = 0; i < 15; ++i)
        db.insertNavaid(AVPositioned::VOR, "XV" + std::to_string(i), "Spread VOR", placed(i, 1.7, 2.9),
                        11300 + 5 * (i % 3), 100, 0.0, 0, 0);
    // Starting at i = 20 puts these fixes 128 to 178 nm out. The ident search has no range, so
    // distance must not drop any of them.
    for (int i = 0; i < 9; ++i)
        db.insertFix("XFX", placed(i + 20, 4.1, 6.2));

    const KSPath file = home / "navdata_1_2.cache";
    // Airports with a hard runway (surface 1 or 2) of 3000 ft or more; the runway length
    // column holds metres.
    const std::string airports = "SELECT p.ident, p.lat, p.lon FROM positioned p WHERE p.type = 1 AND EXISTS "
                                 "(SELECT 1 FROM positioned r JOIN runway w ON w.rowid = r.rowid WHERE r.airport = p.rowid "
                                 "AND r.type = 4 AND w.surface IN (1, 2) AND w.length_ft / 0.3048 >= 2999.999)";
    struct Case {
        const char* call;
        // The centre and range repeat the numbers in the call text, and the two must agree. The
        // expected list is built from these, not from the call.
        double lat, lon, rangeNm; // rangeNm < 0: no range
        std::string query;
    };
    // The queries use the stored frequency, so 113.05 MHz appears as 11305. The airport query
    // carries the default runway filter, while navaids and fixes are chosen by type, frequency or
    // ident.
    const Case cases[] = {
        {"findAirportsWithinRange(50.03, 10.04, 30)", 50.03, 10.04, 30, airports},
        {"findAirportsWithinRange(49.9, 10.1, 45)", 49.9, 10.1, 45, airports},
        {"findNavaidsWithinRange(50.05, 10.05, 25, \"vor\")", 50.05, 10.05, 25,
         "SELECT ident, lat, lon FROM positioned WHERE type = 11"},
        {"findNavaidsWithinRange(49.95, 9.9, 40, \"ndb\")", 49.95, 9.9, 40,
         "SELECT ident, lat, lon FROM positioned WHERE type = 10"},
        {"findNavaidsByFrequencyMHz(50.02, 9.97, 113.05)", 50.02, 9.97, -1,
         "SELECT p.ident, p.lat, p.lon FROM positioned p JOIN navaid n ON n.rowid = p.rowid WHERE n.freq = 11305"},
        {"findNavaidsByFrequencyMHz(49.9, 10.2, 113)", 49.9, 10.2, -1,
         "SELECT p.ident, p.lat, p.lon FROM positioned p JOIN navaid n ON n.rowid = p.rowid WHERE n.freq = 11300"},
        {"findFixesByID(50.1, 10.1, \"XFX\")", 50.1, 10.1, -1,
         "SELECT ident, lat, lon FROM positioned WHERE type = 9 AND ident = 'XFX'"},
    };
    for (const Case& c : cases) {
        const std::vector<Row> rows = sqliteRows(file, c.query);
        // An empty query would make an empty search result look right, so it stops the test.
        ASSERT_FALSE(rows.empty()) << c.query;
        const std::vector<double> nm = geodSolveNm(c.lat, c.lon, rows);
        std::vector<std::pair<double, std::string>> ordered;
        // Bounded by both lists in case the tool gave fewer answers. The range is applied to the
        // geodesic distance, and a negative one lets each row through.
        for (size_t i = 0; i < rows.size() && i < nm.size(); ++i)
            if (c.rangeNm < 0 || nm[i] <= c.rangeNm)
                ordered.emplace_back(nm[i], rows[i].ident);
        // Sorted by distance and then ident, to be compared with the search's own order.
        std::sort(ordered.begin(), ordered.end());
        std::string expected;
        for (const auto& [d, ident] : ordered)
            expected += (expected.empty() ? "" : ",") + ident;
        EXPECT_EQ(ids(c.call), expected) << c.call;
    }

    // The prefix search (with the same runway filter) answers in the database's order: the
    // same set as the query.
    std::vector<std::string> listed;
    // Lower case on purpose: "xb" must find the XB airports. The joined text is then split again
    // at the commas.
    std::istringstream found(ids("findAirportsByICAO(\"xb\")"));
    for (std::string ident; std::getline(found, ident, ',');)
        listed.push_back(ident);
    std::vector<std::string> queried;
    // The airport query ends inside its WHERE clause, so a further condition can be appended to
    // it.
    for (const Row& r : sqliteRows(file, airports + " AND p.ident LIKE 'XB%'"))
        queried.push_back(r.ident);
    // Both sides are sorted because this search promises no order by distance; the sets are what
    // must agree.
    std::sort(listed.begin(), listed.end());
    std::sort(queried.begin(), queried.end());
    EXPECT_EQ(listed, queried);
    // 14 airports less the three short and the two soft ones. This also guards the comparison
    // above against two lists that are equal but wrong in size.
    EXPECT_EQ(queried.size(), 9u) << "five airports lack a long hard runway";
}

// Checks that each search names the argument it could not use.
TEST_F(EmberSearch, BadArgumentsRaiseTheirScriptErrors)
{
    emInterpScope counted;
    // Needed by the last row, which passes NaN as a latitude.
    emHash_putSymbol(sys->context(), sys->globals(), "nan", emNum(std::nan("")));
    struct Case {
        const char* source;
        const char* error;
    };
    // The number in a message counts the arguments that a position has used up.
    // findAirportsWithinRange(50, 10) takes both numbers as a position and misses arg 2; a hash is
    // one argument, so there the fault is at arg 1. The texts are compared letter by letter,
    // spelling included.
    const Case cases[] = {
        {"airportinfo(\"heliport\", \"x\")", "airportinfo() with invalid function arguments"},
        {"airportinfo(1)", "airportinfo() with invalid function arguments"},
        {"findAirportsWithinRange(\"x\")", "findAirportsWithinRange expected range (in nm) as arg 0"},
        {"findAirportsWithinRange(50, 10)", "findAirportsWithinRange expected range (in nm) as arg 2"},
        {"findAirportsWithinRange({lat: 1, lon: 2}, \"x\")", "findAirportsWithinRange expected range (in nm) as arg 1"},
        {"findAirportsByICAO(1)", "findAirportsByICAO expects string as arg 0"},
        {"navinfo(\"XAV\", \"vor\")", "navinfo() called with navaid id"},
        {"navinfo(50, 10, \"ndb\", \"XN\", 1)", "navinfo() called with too many arguments"},
        {"findNavaidsWithinRange()", "findNavaidsWithinRange expected range (in nm) as arg 0"},
        {"findNavaidsWithinRange(50, nil)", "findNavaidsWithinRange expected range (in nm) as arg 0"},
        {"findNDBByFrequencyKHz(\"x\")", "findNDBByFrquency expectes frequency (in kHz) as arg 0"},
        {"findNDBsByFrequencyKHz()", "findNDBsByFrquency expectes frequency (in kHz) as arg 0"},
        {"findNavaidByFrequencyMHz(110.3, \"ndb\")", "Use findNDBByFrquency to seach NDBs"},
        {"findNavaidsByFrequencyMHz(110.3, \"ndb\")", "Use findNDBsByFrquency to seach NDBs"},
        {"findNavaidsByFrequencyMHz(nil)", "findNavaidsByFrequency expectes frequency (in Mhz) as arg 0"},
        {"findNavaidByFrequencyMHz(1, 2, \"x\")", "findNavaidByFrequency expectes frequency (in Mhz) as arg 2"},
        {"findNavaidsByID(1)", "findNavaidsByIdent expectes ident string as arg 0"},
        {"findNavaidsByID(\"XAV\", 5)", "findNavaidsByIdent expectes ident string as arg 0"},
        {"findFixesByID(50, 10)", "findFixesByIdent expectes ident string as arg 2"},
        {"findByIdent(\"XAAA\")", "finxByIdent: expects ident and type as first two args"},
        {"findByIdent(\"XAAA\", 1)", "finxByIdent: expects ident and type as first two args"},
        // Native failures become script errors.
        {"findByIdent(\"XAAA\", \"\")", "Fatal error in Ember call: empty filter spec:"},
        {"findAirportsWithinRange(nan, 0, 10)", "Fatal error in Ember call: position is invalid, NaNs"},
    };
    // Compares the start of the message, up to the length of the expected text, since native
    // errors can add details after it.
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(c.source).substr(0, std::string(c.error).size()), c.error) << c.source;
}

// A search may find an object for which no ghost class exists. It keeps its place in the result as
// nil, and a warning names its type.
TEST_F(EmberSearch, KindsWithoutAGhostGiveNilAndALogLine)
{
    cache->createPOI(AVPositioned::VILLAGE, "XVIL", KSGeod::fromDeg(10.0, 50.3));
    // Starts capturing before the search runs, so that the warning falls within it.
    avtest::LogCapture log(KS_WARN);
    // "11" is a size of 1 followed by a true nil test.
    EXPECT_EQ(eval("var v = findByIdent(\"XVIL\", \"village\"); size(v) ~ (v[0] == nil)"), "11");
    bool logged = false;
    // Looks through the captured messages for the exact text; other warnings in between do no
    // harm.
    for (const avtest::LoggedMessage& m : log.take())
        logged = logged || m.text == "Type lacks Ember ghost mapping:village";
    EXPECT_TRUE(logged);
}

// Follows the reference count of one airport through the life of its ghost: taken, dropped by the
// script, collected, and released.
TEST_F(EmberSearch, AGhostKeepsItsObjectUntilTheDeferredRelease)
{
    // This pointer keeps the airport alive for the whole test, so its count can still be read
    // after the ghost has let go.
    KSSharedPtr<AVAirport> apt = AVAirport::findByIdent("XAAA");
    ASSERT_TRUE(apt);
    // Other holders may count too, so the test compares with this starting value and not with a
    // fixed number.
    const uint32_t before = KSReferenced::ksRefCount(apt.get());
    // The closing 1 makes the script's value a number, so that kept alone refers to the ghost
    // afterwards.
    EXPECT_EQ(eval("var kept = airportinfo(\"XAAA\"); 1"), "1");
    EXPECT_EQ(KSReferenced::ksRefCount(apt.get()), before + 1);
    // Clearing the variable makes the ghost collectable but does not free it; that takes the
    // collection below.
    EXPECT_EQ(eval("kept = nil; 1"), "1");
    {
        // The collection runs inside an interpreter scope, and the braces end that scope before
        // the count is read.
        emInterpScope counted;
        emGC();
    }
    // Collected, but the reference goes only when the main loop runs the queue.
    EXPECT_EQ(KSReferenced::ksRefCount(apt.get()), before + 1);
    // Stands in for the main loop, which empties this queue in normal running. After it the count
    // is back at its starting value.
    ember::runDeferredGhostDeletes();
    EXPECT_EQ(KSReferenced::ksRefCount(apt.get()), before);
}

} // namespace
