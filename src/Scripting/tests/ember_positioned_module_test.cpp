// The "positioned" module and its ghost classes over a navigation cache written by the
// test: class names and members, airport methods, the searches, course and distance, the
// range sort, the list difference and the argument errors of each.

#include "ember_test_support.hpp"

#include "src/Airports/airport.hpp"
#include "src/Main/av_props.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/ember/heap.hpp"
#include "keelson/platform/child_process.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each test starts from a fresh cache file and a fresh script system. SetUp fills the cache before
// start(), the tests run script text through eval or errorOf and compare the returned text, and
// TearDown takes things down in an order that lets nothing outlive the database it came from.
class EmberPositionedModule : public avtest::EmberTest
{
protected:
    // The version text is set before createInstance because the cache's file name follows it:
    // 1.2.3 gives navdata_1_2.cache, which a test below opens by that name.
    void SetUp() override
    {
        EmberTest::SetUp();
        NavDataCache::setVersionText("1.2.3");
        cache.reset(NavDataCache::createInstance());
        NavDataCache& db = *cache;
        // XAAA: a 1600 m runway pair, a 1200 m runway, a helipad, a tower frequency, an ILS
        // whose stored course is 0.3; a VORTAC with its DME; a plain VOR; a fix; an NDB; XAAB and
        // XA%B with idents that share the prefix.
        const PositionedID xaaa =
            db.insertAirport(AVPositioned::AIRPORT, "XAAA", "Alpha Field", KSGeod::fromDegM(10.0, 50.0, 100.0));
        // The call gives the ids of both ends in the order they are passed, so ends.first is
        // runway 09, the one the ILS is tied to.
        const auto ends = db.insertRunwayPair({"09", KSGeod::fromDegM(9.99, 50.0, 100.0), 90.0, 0.0, 0.0},
                                              {"27", KSGeod::fromDegM(10.01, 50.0, 100.0), 270.0, 0.0, 0.0}, xaaa,
                                              1600.0, 45.0, 1);
        // Lengths go in as metres. 1200 m is about 3937 ft and the 1600 m pair about 5249 ft, so a
        // 5000 ft minimum parts them.
        db.insertRunway(AVPositioned::RUNWAY, "18", KSGeod::fromDegM(10.0, 50.01, 100.0), xaaa, 180.0, 1200.0, 30.0,
                        0.0, 0.0, 1);
        db.insertRunway(AVPositioned::HELIPAD, "H1", KSGeod::fromDegM(10.001, 50.001, 100.0), xaaa, 0.0, 20.0, 20.0,
                        0.0, 0.0, 1);
        // The station frequency goes in as 118300 and scripts read it back as 118.3.
        db.insertCommStation(AVPositioned::TOWER, "ALPHA TWR", KSGeod::fromDeg(10.0, 50.0), 118300, 30, xaaa);
        // Navaid frequencies are stored as hundredths: 11030 stands for 110.30 MHz. For an ILS the
        // value after the range holds the course, here 0.3, which a script reads as 360.3.
        db.insertNavaid(AVPositioned::ILS, "IXAA", "XAAA 09 ILS", KSGeod::fromDegM(10.01, 50.0, 100.0), 11030, 18, 0.3,
                        xaaa, ends.first);
        // The VOR is inserted first and the DME inside the next call, because the link needs both
        // ids. XBV gets no such link, and its dme and vorac members read 0 where those of XAV read
        // 1.
        const PositionedID vortac = db.insertNavaid(AVPositioned::VOR, "XAV", "ALPHA VORTAC",
                                                    KSGeod::fromDegM(10.05, 50.02, 0.0), 11450, 130, 2.0, 0, 0);
        db.setNavaidColocated(vortac, db.insertNavaid(AVPositioned::DME, "XAV", "ALPHA VORTAC DME",
                                                      KSGeod::fromDegM(10.05, 50.02, 0.0), 11450, 130, 0.0, 0, 0));
        // For a VOR the same value is the variation, and a negative one stays negative when read:
        // -3.
        db.insertNavaid(AVPositioned::VOR, "XBV", "BRAVO VOR", KSGeod::fromDeg(10.4, 50.3), 11200, 40, -3.0, 0, 0);
        db.insertFix("XFIX", KSGeod::fromDeg(10.5, 50.5));
        // 35000 is in hundredths of a kHz, so a script sees 350.
        db.insertNavaid(AVPositioned::NDB, "XNB", "ALPHA NDB", KSGeod::fromDeg(10.3, 50.2), 35000, 25, 0.0, 0, 0);
        const PositionedID xaab =
            db.insertAirport(AVPositioned::AIRPORT, "XAAB", "Bravo Field", KSGeod::fromDegM(10.2, 50.1, 50.0));
        db.insertRunway(AVPositioned::RUNWAY, "04", KSGeod::fromDegM(10.2, 50.1, 50.0), xaab, 40.0, 2000.0, 30.0, 0.0,
                        0.0, 1);
        // The percent sign is also an SQL LIKE wildcard. This ident shows whether a search takes a
        // typed "%" as a plain character.
        db.insertAirport(AVPositioned::AIRPORT, "XA%B", "Percent Field", KSGeod::fromDegM(12.0, 52.0, 0.0));

        // The aircraft stands exactly on XAAA. Searches called without a position start here, so
        // XAAA is the nearest airport at distance 0.
        avSetDouble("/position/latitude-deg", 50.0);
        avSetDouble("/position/longitude-deg", 10.0);
        withNodeClass();
        start();
        // Gives the scripts a global named nan, so that they can pass NaN as an argument. It is
        // stored after start(), once the globals it goes into are set up for the test.
        emHash_putSymbol(sys->context(), sys->globals(), "nan", emNum(std::nan("")));
    }

    // The script side goes first, since its ghosts refer to navigation objects. The static airport
    // cache is cleared next: airports left in it would meet the following test's new database. The
    // database itself closes after that.
    void TearDown() override
    {
        EmberTest::TearDown();
        AVAirport::clearAirportsCache();
        cache.reset();
        NavDataCache::setVersionText("");
    }

    /// The "id" members of the ghosts in the vector a call gives, joined with ",".
    std::string ids(const std::string& call)
    {
        // The call must give a vector, so tests wrap a single result in brackets. A nil element
        // prints as "nil", an empty vector gives an empty string, and the trailing "out" is the
        // value that eval returns.
        return eval("var out = \"\"; foreach (var g; " + call + ") out = out ~ (size(out) ? \",\" : \"\") "
                    "~ (g == nil ? \"nil\" : g.id); out");
    }

    // Owned here and not left to the base class, so that TearDown can choose the moment it closes.
    std::unique_ptr<NavDataCache> cache;
};

// One table row: script text, and the text that its value or its error must give. In the course
// and distance table the result may itself be a script.
struct Case {
    const char* source;
    const char* result;
};

// Put in front of a row's source, so that each script looks up its own apt. It ends with a
// semicolon and a space, which lets the source follow directly.
const char* kApt = "var apt = positioned.airportinfo(\"XAAA\"); ";

// Reads members and calls methods on each ghost class, first those that give values, then those
// that must fail.
TEST_F(EmberPositionedModule, GhostClassesReadTheirObjects)
{
    // Values are joined with "~", and truth values turn into 1 or 0. In "1100", for example, the
    // first two digits are nil tests that hold and the last two are sizes of empty lists. The
    // helipad lookup with "h1" finds H1, so the case of the letters does not matter there.
    const Case cases[] = {
        {"ghosttype(apt) ~ \"|\" ~ ghosttype(apt.runway(\"09\")) ~ \"|\" ~ ghosttype(apt.helipad(\"h1\"))",
         "AVAirport|Runway|Positioned"},
        {"ghosttype(positioned.navinfo(\"vor\", \"XAV\")[0]) ~ \"|\" ~ ghosttype(positioned.findByIdent(\"XFIX\", "
         "\"fix\")[0]) ~ \"|\" ~ ghosttype(apt.comms()[0])",
         "Navaid|Fix|CommStation"},
        {"apt.id ~ \"|\" ~ apt.ident ~ \"|\" ~ apt.name ~ \"|\" ~ apt.type ~ \"|\" ~ apt.lat ~ \"|\" ~ apt.lon ~ \"|\" "
         "~ apt.elevation",
         "XAAA|XAAA|Alpha Field|airport|50|10|100"},
        {"var r = apt.runway(\"09\"); r.id == r.ident and r.name == r.ident", "1"},
        {"apt.has_metar ~ \"|\" ~ apt.tostring()", "0|an airport XAAA"},
        // The same member read twice is the same method function.
        {"apt.runway == apt.runway", "1"},
        // An ILS keeps its course in the stored value: its variation is the station's own,
        // some 3 degrees east here, as the global magvar gives it at sea level below it.
        {"var i = positioned.navinfo(\"ils\", \"IXAA\")[0]; var d = i.magvar - magvar(i.lat, i.lon); "
         "i.course ~ \"|\" ~ (d * d < 1e-6) ~ (i.magvar > 1) ~ \"|\" ~ i.frequency",
         "360.3|11|11030"},
        {"var v = positioned.navinfo(\"vor\", \"XAV\")[0]; (v.course == nil) ~ \"|\" ~ v.magvar ~ \"|\" ~ v.range_nm "
         "~ \"|\" ~ v.dme ~ \"|\" ~ v.vorac",
         "1|2|130|1|1"},
        {"var v = positioned.navinfo(\"vor\", \"XBV\")[0]; v.dme ~ \"|\" ~ v.vorac ~ \"|\" ~ v.magvar", "0|0|-3"},
        // NDBs in kHz, as the global navaid functions give them.
        {"var n = positioned.navinfo(\"ndb\", \"XNB\")[0]; n.frequency ~ \"|\" ~ n.type", "350|NDB"},
        {"apt.comms()[0].frequency ~ \"|\" ~ apt.comms(\"tower\")[0] ~ \"|\" ~ size(apt.comms(\"atis\"))", "118.3|118.3|0"},
        {"var t = apt.tower(); typeof(t.lat) ~ typeof(t.lon) ~ typeof(t.elevation)", "scalarscalarscalar"},
        {"var r = sort(keys(apt.runways), cmp); r[0] ~ r[1] ~ r[2] ~ \"|\" ~ ghosttype(apt.runways[\"09\"])", "091827|Runway"},
        {"ghosttype(apt.helipads[\"H1\"]) ~ \"|\" ~ size(apt.taxiways) ~ size(apt.pavements) ~ size(apt.parking())",
         "Positioned|000"},
        {"(apt.runway(\"99\") == nil) ~ (apt.getSid(\"NONE\") == nil) ~ size(apt.sids()) ~ size(apt.sids(\"99\"))", "1100"},
        {"size(apt.getApproachList(nil, \"gps\")) ~ size(apt.stars(apt.runway(\"09\")))", "00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eval(std::string(kApt) + c.source), c.result) << c.source;

    // Runways shorter than the property asks for are left out.
    avSetDouble("/sim/navdb/min-runway-length-ft", 5000);
    // 5000 ft is 1524 m: the 1600 m pair stays and the 1200 m runway 18 goes. The expected "09272"
    // is "09", "27" and the size 2.
    EXPECT_EQ(eval(std::string(kApt) + "var r = sort(keys(apt.runways), cmp); r[0] ~ r[1] ~ size(r)"), "09272");
    // Back to no minimum before the error rows, which look up runways again.
    avSetDouble("/sim/navdb/min-runway-length-ft", 0);

    // A method finds its airport through the object it is called on. Stored in a variable and
    // called plainly, it has none, hence "is 'nil'"; call() with a navaid as third argument gives
    // it one of the wrong class. Writes are refused with different texts for members that exist
    // and members that do not.
    const Case errors[] = {
        {"apt.lat = 1", "ghost: Write protected member: lat"},
        {"apt.zz = 1", "ghost: No such member: zz"},
        {"positioned.navinfo(\"vor\", \"XAV\")[0].course = 1", "ghost: Write protected member: course"},
        {"apt.runway()", "Missing required arg #0"},
        {"apt.getIAP()", "Missing required arg #0"},
        {"var f = apt.runway; f(\"09\")", "method called on object of wrong type: is 'nil' expected 'AVAirport'"},
        {"var f = apt.runway; call(f, [\"09\"], positioned.navinfo(\"vor\", \"XAV\")[0])",
         "method called on object of wrong type: is 'Navaid' expected 'AVAirport'"},
        {"apt.sids(\"\")", "Fatal error in method call: Can not convert to 'Runway': not an object"},
        {"apt.sids(apt)", "Fatal error in method call: Can not convert to 'Runway': not a derived class (or expired weak ref): 'AVAirport'"},
    };
    // The whole message is compared here, so a change in its ending also fails the test.
    for (const Case& c : errors)
        EXPECT_EQ(errorOf(std::string(kApt) + c.source), c.result) << c.source;
}

// Gives the same two points as degree hashes, radian hashes and four plain numbers, and expects
// one answer from the three forms.
TEST_F(EmberPositionedModule, CourseAndDistanceReadEveryPositionForm)
{
    // GeodSolve -i: -37.95103341666667 144.42486788888888 -37.65282113888889 143.92649552777778
    // gives azimuth -53.13184079712 (306.86815920288) and 54972.271139 m (29.68265 nm).
    const Case cases[] = {
        {"positioned.courseAndDistance({lat: -37.95103341666667, lon: 144.42486788888888}, "
         "{lat: -37.65282113888889, lon: 143.92649552777778})",
         "306.86816 29.68265"},
        {"positioned.courseAndDistance({_lat: -0.6623704876552264, _lon: 2.520689466418943}, "
         "{_lat: -0.6571657015381323, _lon: 2.511991227816616})",
         "306.86816 29.68265"},
        {"positioned.courseAndDistance(-37.95103341666667, 144.42486788888888, -37.65282113888889, 143.92649552777778)",
         "306.86816 29.68265"},
        // One position: from the aircraft (50N 10E, the airport) to it.
        {"positioned.courseAndDistance(positioned.airportinfo(\"XAAA\"))", "0.00000 0.00000"},
        {"positioned.courseAndDistance(50, 10, positioned.airportinfo(\"XAAB\"))",
         "positioned.courseAndDistance(positioned.airportinfo(\"XAAB\"))"},
    };
    for (const Case& c : cases) {
        // rfind with position 0 matches at the start of the text and nowhere else, so it is a
        // prefix test. A result that begins with "positioned." is run as a script and its output
        // becomes the expected text; other results are taken literally. The last row uses this:
        // 50, 10 is the aircraft's place, so naming it must equal leaving it out.
        const std::string expected = std::string(c.result).rfind("positioned.", 0) == 0
                                         ? eval("var r = " + std::string(c.result) + "; sprintf(\"%.5f %.5f\", r[0], r[1])")
                                         : c.result;
        // Five decimals absorb the rounding between degree and radian input. For the first row,
        // 54972.271139 / 1852 prints as 29.68265.
        EXPECT_EQ(eval("var r = " + std::string(c.source) + "; sprintf(\"%.5f %.5f\", r[0], r[1])"), expected) << c.source;
    }
    // A hash with "lat" only is no position: it stays in place as the range argument.
    EXPECT_EQ(errorOf("positioned.courseAndDistance({lat: 1})"), "invalid arguments to courseAndDistance");
    // An empty hash is no position either, and the number after it cannot make up a pair with it.
    EXPECT_EQ(errorOf("positioned.courseAndDistance({}, 1)"), "invalid arguments to courseAndDistance");
    // A ghost of a foreign class is not passed over like a hash without coordinates: its
    // conversion to a position fails, and that error reaches the script.
    EXPECT_EQ(errorOf("positioned.courseAndDistance(createFlightplan())"),
              "Fatal error in Ember call: Can not convert to 'Positioned': not a derived class (or expired weak ref): 'flightplan'");
}

// Covers what each search finds and in which order, then the argument errors, then a comparison
// with the file itself.
TEST_F(EmberPositionedModule, SearchesSortsAndTheirErrors)
{
    // Distances decide several rows. From the aircraft XAV lies about 2 nm away, XBV about 24 and
    // XFIX about 36, so a 30 nm search gives XAV,XBV. From 50.5N 10.5E it gives XFIX at 0 and XBV
    // at about 13, and XAV drops out at about 34. Ident searches match prefixes unless the third
    // argument is 1, so an exact "XAA" finds nothing. XA%B was inserted last yet is listed first,
    // as "%" sorts before "A".
    const Case cases[] = {
        {"positioned.findByIdent(\"XA\", \"airport\")", "XA%B,XAAA,XAAB"},
        {"positioned.findByIdent(\"XAAA\", \"airport\", 1)", "XAAA"},
        {"positioned.findByIdent(\"XAA\", \"airport\", 1)", ""},
        // LIKE wildcards match only themselves.
        {"positioned.findByIdent(\"XA%\", \"airport\")", "XA%B"},
        {"positioned.findByIdent(\"X_\", \"airport\")", ""},
        {"positioned.findByName(\"Bravo\", \"airport,vor\")", "XAAB,XBV"},
        {"positioned.findAirportsWithinRange(50.1, 10.2, 30)", "XAAB,XAAA"},
        {"positioned.findAirportsByICAO(\"XAA\")", "XAAA,XAAB"},
        {"positioned.findWithinRange(30, \"vor,fix\")", "XAV,XBV"},
        {"positioned.findWithinRange({lat: 50.5, lon: 10.5}, 30, \"vor,fix\")", "XFIX,XBV"},
        {"positioned.navinfo(\"XAV\")", "XAV"},
        {"positioned.navinfo(\"dme\", \"XAV\")", "XAV"},
        {"positioned.navinfo(50, 10, \"fix\", \"XFIX\")", "XFIX"},
        {"[positioned.airportinfo()]", "XAAA"},
        {"[positioned.airportinfo(50.1, 10.2)]", "XAAB"},
        // A number alone is neither a position nor a word.
        {"[positioned.airportinfo(7)]", "XAAA"},
        {"positioned.sortByRange(positioned.findByIdent(\"XA\", \"airport\"), 52, 12)", "XA%B,XAAB,XAAA"},
        {"positioned.sortByRange([positioned.airportinfo(\"XA%B\"), positioned.airportinfo(\"XAAA\")])", "XAAA,XA%B"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ids(c.source), c.result) << c.source;
    // An unknown ident gives nil, not the nearest airport and not an error.
    EXPECT_EQ(eval("positioned.airportinfo(\"ZZZZ\") == nil"), "1");
    // The script's own list is left as it was.
    EXPECT_EQ(eval("var l = [positioned.airportinfo(\"XA%B\"), positioned.airportinfo(\"XAAA\")]; "
                   "positioned.sortByRange(l); l[0].id"),
              "XA%B");

    // Leading numbers are used up as a position before the rest is counted. findWithinRange(49.2,
    // -123.2) therefore reports a missing argument #0, the range, though two values were passed.
    // With a third number the range is there, and the call goes on to fail on the filter without a
    // type.
    const Case errors[] = {
        {"positioned.findWithinRange(49.2, -123.2)", "Missing required arg #0"},
        {"positioned.findWithinRange(49.2, -123.2, 10)", "Fatal error in Ember call: empty filter spec:"},
        {"positioned.findByIdent()", "Missing required arg #0"},
        {"positioned.findAirportsWithinRange()", "Missing required arg #0"},
        {"positioned.airportinfo(50, 10, \"XAAA\", 1)", "airportinfo() with invalid function arguments"},
        {"positioned.navinfo(\"XAV\", \"x\")", "navinfo() already got an ident"},
        {"positioned.sortByRange()", "Missing required arg #0"},
        {"positioned.sortByRange(1)", "Fatal error in Ember call: Not a vector"},
        {"positioned.sortByRange([nil])", "sortByRange: element 0 is nil"},
        {"positioned.sortByRange([\"str\"])", "Fatal error in Ember call: Can not convert to 'Positioned': not an object"},
        {"positioned.sortByRange([{}])", "Fatal error in Ember call: Can not convert to 'Positioned': missing parents vector"},
        {"positioned.sortByRange([{parents: [1]}])", "Fatal error in Ember call: Can not convert to 'Positioned': not a derived hash"},
        // A hash that is its own parent ends the search instead of the stack.
        {"var h = {}; h.parents = [h]; positioned.sortByRange([h])",
         "Fatal error in Ember call: Can not convert to 'Positioned': not a derived hash"},
        {"positioned.sortByRange([positioned.airportinfo(\"XAAA\")], nan, nan)",
         "Fatal error in Ember call: position is invalid, NaNs"},
        {"positioned.diff([], [])", "Missing required arg #2"},
        {"positioned.diff([], [], 1)", "Fatal error in Ember call: not a function"},
    };
    // Compares as many characters as the expected text has, because some messages go on with
    // details after the part given here, such as the one ending in "empty filter spec:".
    for (const Case& c : errors)
        EXPECT_EQ(errorOf(c.source).substr(0, std::string(c.result).size()), c.result) << c.source << ": " << errorOf(c.source);

    // A hash whose parents hold an airport ghost converts to it.
    EXPECT_EQ(ids("positioned.sortByRange([{parents: [positioned.airportinfo(\"XAAB\")]}])"), "XAAB");

    // The prefix search equals a query of the cache file.
    sqlite3* db = nullptr;
    // Opens the file through a second connection while the cache still has it in use, so the
    // answer does not pass through the code under test.
    ASSERT_EQ(sqlite3_open((home / "navdata_1_2.cache").utf8Str().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // Type 1 is the airport type. LIKE 'XAA%' leaves out XA%B, and rowid order is the order of
    // insertion: XAAA, then XAAB.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT ident FROM positioned WHERE type = 1 AND ident LIKE 'XAA%' ORDER BY rowid",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    std::string expected;
    // The text pointer is valid until the next step, so each ident is copied into a string within
    // the loop.
    while (sqlite3_step(stmt) == SQLITE_ROW)
        expected += (expected.empty() ? "" : ",") + std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    // The statement is finalized before the connection closes; sqlite3_close refuses to close
    // while one is still open.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    EXPECT_EQ(ids("positioned.findByIdent(\"XAA\", \"airport\")"), expected);
}

// The range sort against GeographicLib's geodesic distances from several centres.
TEST_F(EmberPositionedModule, SortByRangeOrdersAsTheGeodesicDistances)
{
    struct Object {
        const char* ident;
        double lat, lon;
    };
    // Listed away from the sorted order on purpose of the check: seen from 50N 10E the nearest,
    // XAAA, stands last. The index in this array also ties each output line below to its ident.
    const Object objects[] = {{"XFIX", 50.5, 10.5}, {"XA%B", 52.0, 12.0}, {"XBV", 50.3, 10.4},
                              {"XAAB", 50.1, 10.2}, {"XAV", 50.02, 10.05}, {"XAAA", 50.0, 10.0}};
    // Builds the same six objects on the script side. The final 1 asks for an exact ident, and the
    // type list keeps out the DME that shares the ident XAV.
    const std::string list = "var g = func(id) positioned.findByIdent(id, \"airport,vor,fix\", 1)[0]; "
                             "var l = [g(\"XFIX\"), g(\"XA%B\"), g(\"XBV\"), g(\"XAAB\"), g(\"XAV\"), g(\"XAAA\")]; ";
    struct Centre {
        double lat, lon;
    };
    // The centres lie on different sides of the objects, so the expected order changes from one to
    // the next.
    for (const Centre& at : {Centre{50.2, 10.3}, Centre{51.5, 11.5}, Centre{49.0, 9.0}, Centre{50.45, 10.45}}) {
        std::ostringstream input;
        // 17 significant digits carry a double through text unchanged, so both sides measure from
        // the same points.
        input.precision(17);
        for (const Object& o : objects)
            input << at.lat << ' ' << at.lon << ' ' << o.lat << ' ' << o.lon << ';';
        // Semicolons in the input string separate the point pairs, and the tool answers with one
        // line for each pair, in the same order.
        auto child = keelson::platform::ChildProcess::start({"GeodSolve", "-i", "-p", "6", "--input-string", input.str()}, true);
        ASSERT_TRUE(child);
        std::vector<std::pair<double, std::string>> ordered;
        std::string line;
        // Line i belongs to objects[i]. Too few lines show up in the size check after the loop.
        for (size_t i = 0; child->readLine(line) && i < std::size(objects); ++i) {
            // The inverse solution prints two azimuths before the distance; they are read just to
            // get past them.
            double azi1 = 0, azi2 = 0, metres = 0;
            std::istringstream(line) >> azi1 >> azi2 >> metres;
            ordered.emplace_back(metres, objects[i].ident);
        }
        // Catches a tool that printed something and then failed, which the line count alone could
        // miss.
        ASSERT_EQ(child->wait(), 0);
        ASSERT_EQ(ordered.size(), std::size(objects));
        // Pairs compare by distance first and by ident when distances are equal.
        std::sort(ordered.begin(), ordered.end());
        std::string expected;
        for (const auto& [metres, ident] : ordered)
            expected += (expected.empty() ? "" : ",") + ident;
        const std::string centre = std::to_string(at.lat) + ", " + std::to_string(at.lon);
        EXPECT_EQ(eval(list + "var out = \"\"; foreach (var p; positioned.sortByRange(l, " + centre +
                       ")) out = out ~ (size(out) ? \",\" : \"\") ~ p.id; out"),
                  expected)
            << centre;
    }
}

// Expects removals in the order of the old list, followed by additions in the order of the new
// one.
TEST_F(EmberPositionedModule, DiffReportsRemovalsThenAdditionsInItsOrder)
{
    // Both callbacks append to one string, so it records the order of the calls as well as their
    // arguments.
    const std::string setup =
        "var g = func(id) positioned.findByIdent(id, \"airport,vor,fix\", 1)[0]; "
        "var P = g(\"XAAA\"); var Q = g(\"XAAB\"); var R = g(\"XBV\"); var S = g(\"XFIX\"); var out = \"\"; "
        "var add = func(x) out = out ~ \" add \" ~ x.id; var rem = func(x) out = out ~ \" rem \" ~ x.id; ";
    // In the first row Q is in both lists and goes unreported; P and R are gone and S is new. A
    // nil or absent callback skips its half. Duplicates count one by one: two P against one leave
    // a single removal.
    const Case cases[] = {
        {"positioned.diff([P, Q, R], [Q, S], add, rem)", " rem XAAA rem XBV add XFIX"},
        {"positioned.diff([Q, S], [P, Q, R], add, rem)", " rem XFIX add XAAA add XBV"},
        {"positioned.diff([P, Q, R], [Q, S], nil, rem)", " rem XAAA rem XBV"},
        {"positioned.diff([P, Q, R], [Q, S], add)", " add XFIX"},
        {"positioned.diff([P, Q], [P, Q], add, rem)", ""},
        // Matched by object, not by ghost value: a second search gives new ghosts.
        {"positioned.diff([P, P], [g(\"XAAA\")], add, rem)", " rem XAAA"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eval(setup + c.source + "; out"), c.result) << c.source;
    // A failing callback ends the call with its own error; what was reported stays reported.
    EXPECT_EQ(errorOf(setup + "positioned.diff([P, Q], [], add, func(x) die(\"stop \" ~ x.id))"), "stop XAAA");
    // call() catches the error, so the script lives on to read out. The callback records XBV
    // before it dies, which is why that removal appears in the result.
    EXPECT_EQ(eval(setup + "call(positioned.diff, [[P, Q, R], [], add, func(x) { rem(x); if (x.id == \"XBV\") die(\"x\") }], "
                           "nil, nil, var err = []); out"),
              " rem XAAA rem XBV");
}

// Shuts the script system down and starts it again over the same cache, then checks that ghosts
// still carry their class names and methods.
TEST_F(EmberPositionedModule, ASecondStartRegistersTheClassesAnew)
{
    sys->shutdown();
    sys->init();
    EXPECT_EQ(eval("var apt = positioned.airportinfo(\"XAAA\"); ghosttype(apt) ~ \"|\" ~ ghosttype(apt.runway(\"09\")) "
                   "~ \"|\" ~ ghosttype(positioned.navinfo(\"vor\", \"XAV\")[0]) ~ \"|\" ~ apt.tostring()"),
              "AVAirport|Runway|Navaid|an airport XAAA");
}

// Every module function and airport method over argument vectors of up to three values drawn
// from every kind (nil, numbers, NaN, strings, hashes, vectors, ghosts of several classes,
// functions): each call returns or raises a script error, and the process stays whole.
TEST_F(EmberPositionedModule, EveryFunctionTakesAnyArgumentsWithoutHarm)
{
    // Each target is a function with the object to call it on: nil for module functions, and for
    // methods once the airport and once values[15], a navaid and so the wrong class. run() catches
    // errors and counts both calls and failures. The third argument wraps round the list: i = 18
    // and j = 5 give 23 - 19 = 4, the NaN.
    const std::string source = R"(
var apt = positioned.airportinfo("XAAA");
var values = [nil, 0, -1, 1e300, nan, "", "XAAA", "vor", {}, {lat: 50, lon: 10}, {parents: [apt]},
              [], [apt, nil], apt, apt.runway("09"), positioned.navinfo("XAV")[0], createFlightplan(),
              func(x) 0, func die("cb")];
var targets = [];
foreach (var name; keys(positioned)) append(targets, [positioned[name], nil]);
foreach (var m; [apt.runway, apt.helipad, apt.tower, apt.comms, apt.sids, apt.stars, apt.getApproachList,
                 apt.parking, apt.getSid, apt.getStar, apt.getIAP, apt.tostring]) {
    append(targets, [m, apt]);
    append(targets, [m, values[15]]);
}
var calls = 0; var failed = 0;
var n = size(values);
foreach (var t; targets) {
    var run = func(args) { var err = []; call(t[0], args, t[1], nil, err); calls += 1; if (size(err)) failed += 1; };
    run([]);
    for (var i = 0; i < n; i += 1) {
        run([values[i]]);
        for (var j = 0; j < n; j += 1) {
            run([values[i], values[j]]);
            run([values[i], values[j], values[(i + j) - int((i + j) / n) * n]]);
        }
    }
}
calls ~ " " ~ (failed > 0) ~ " " ~ (failed < calls);
)";
    // Ten module functions, and twelve methods on two objects each, make 34 targets; values has 19
    // entries. These numbers must follow when a function or a value is added.
    const size_t targets = 10 + 12 * 2, n = 19;
    // Each target gets 1 call without arguments, 19 with one, and 361 each with two and three:
    // 742, or 25228 for the 34 targets. The two ones say that some calls failed and some did not.
    EXPECT_EQ(eval(source), std::to_string(targets * (1 + n + 2 * n * n)) + " 1 1");
}

} // namespace
