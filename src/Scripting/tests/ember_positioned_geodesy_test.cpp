// The geodesy and text functions of the navigation bindings: course and distance, moving
// along a geodesic, earth-centred conversions, tiles, magnetic variation, latitude and
// longitude text, and the position reader with its argument errors.
//
// Reference values (WGS84) were made with GeographicLib's tools:
//   echo "-37.95103341666667 144.42486788888888 -37.65282113888889 143.92649552777777" | GeodSolve -i -p 10
//     -> -53.131840797119366 (306.868159...) 54972.2711392008 m
//   echo "0 0 0 1" | GeodSolve -i -p 10   -> 90 111319.4907932736 m
//   echo "0 0 1 0" | GeodSolve -i -p 10   -> 0 110574.3885577988 m
//   echo "0 0 90 111120" | GeodSolve -p 10 -> 0 0.998207943713612
//   echo "0 0 0 111120" | GeodSolve -p 10  -> 1.004934328180167 0
//   echo "45 0 0" | CartConvert -p 6       -> 4517590.878849 0 4487348.408866
//   echo "6378137 0 0" | CartConvert -r -p 6 -> 0 0 0

#include "ember_test_support.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/standins.hpp"
#include "src/Scripting/ember_positioned.hpp"

#include "keelson/ember/heap.hpp"

#include "keelson/bucket/bucket.hpp"
#include "keelson/math/magvar.hpp"
#include "keelson/timing/sim_time.hpp"

#include <cmath>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Metres in a nautical mile. The reference solver gives metres and the script functions nautical
// miles, so 54972.27 m is expected as about 29.683.
constexpr double kNm = 1852.0;

// Gives the tests an aircraft that can be placed through properties, a small geo.Coord class, and
// numbers(), which brings script results back as doubles at full precision instead of as printed
// text.
class EmberGeodesy : public avtest::EmberTest
{
protected:
    void SetUp() override
    {
        EmberTest::SetUp();
        withNodeClass();
        // A geo module of our own with a Coord class, so Coord objects are positions.
        script("geo.emb", "var Coord = { new: func(lat, lon, alt = nil) {"
                              " var m = { parents: [Coord] }; m._lat = lat; m._lon = lon;"
                              " if (alt != nil) m._alt = alt; return m; } };");
        // Comes last, so the node class and the geo module are already in place when the script
        // system starts.
        start();
    }

    // Altitude, pitch and roll are reset on each call, so the position functions see a level
    // aircraft at height zero and a test varies only place and heading.
    void aircraftAt(double lat, double lon, double heading = 0)
    {
        avSetDouble("/position/latitude-deg", lat);
        avSetDouble("/position/longitude-deg", lon);
        avSetDouble("/position/altitude-ft", 0);
        avSetDouble("/orientation/heading-deg", heading);
        avSetDouble("/orientation/pitch-deg", 0);
        avSetDouble("/orientation/roll-deg", 0);
    }

    /// The numbers of a vector (or of the named members of a hash) the expression gives.
    std::vector<double> numbers(const std::string& expr, std::vector<std::string> keys = {"[0]", "[1]", "[2]"})
    {
        // Builds one script that evaluates the expression once and stores each wanted member as a
        // property. The keys are pasted after r, so ".lat" and ".lon" give setprop("/t/v0", r.lat)
        // and setprop("/t/v1", r.lon).
        std::string source = "var r = " + expr + ";";
        for (size_t i = 0; i < keys.size(); ++i)
            source += " setprop(\"/t/v" + std::to_string(i) + "\", r" + keys[i] + ");";
        // Clears the results of an earlier call, which could otherwise be read as this one's.
        props()->removeChildren("t");
        // This runs the script. A script error gives an empty vector, so callers must check the
        // size before they index the result.
        if (!errorOf(source).empty())
            return {};
        std::vector<double> out;
        // A value that was not stored reads as NaN, which fails the near and equal comparisons in
        // the tests.
        for (size_t i = 0; i < keys.size(); ++i)
            out.push_back(avGetDouble("/t/v" + std::to_string(i), NAN));
        return out;
    }
};

TEST_F(EmberGeodesy, CourseAndDistanceMatchTheReferenceSolver)
{
    // The start point for the calls below that pass a single position.
    aircraftAt(0, 0);
    struct Case {
        const char* call;
        double course, distanceNm;
    };
    // Courses run from 0 to 360, so the solver's -53.13 is expected as 306.87. Coord objects hold
    // radians: 0.017453292519943295 is one degree, which makes those cases equal to the ones
    // written with 1.
    const Case cases[] = {
        {"courseAndDistance(-37.95103341666667, 144.42486788888888, -37.65282113888889, 143.92649552777777)",
         360 - 53.131840797119366, 54972.2711392008 / kNm},
        {"courseAndDistance(0, 0, 0, 1)", 90, 111319.4907932736 / kNm},
        {"courseAndDistance({lat: 0, lon: 0}, {lat: 1, lon: 0})", 0, 110574.3885577988 / kNm},
        // One position: from the aircraft at 0N 0E.
        {"courseAndDistance(0, 1)", 90, 111319.4907932736 / kNm},
        {"courseAndDistance(geo.Coord.new(0, 0.017453292519943295))", 90, 111319.4907932736 / kNm},
        {"courseAndDistance(geo.Coord.new(0, 0), {lat: 1, lon: 0})", 0, 110574.3885577988 / kNm},
        // Nearly antipodal: echo "0 0 0.5 179.7" | GeodSolve -i -p 10
        {"courseAndDistance(0, 0, 0.5, 179.7)", 15.556882793490542, 19944127.4207504578 / kNm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // The result is a vector of two, course then distance, so the default third key must not
        // be asked for.
        const std::vector<double> r = numbers(c.call, {"[0]", "[1]"});
        ASSERT_EQ(r.size(), 2u) << c.call;
        // The distance tolerance below, 1e-6 nautical mile, is just under two millimetres.
        EXPECT_NEAR(r[0], c.course, 1e-5) << c.call;
        EXPECT_NEAR(r[1], c.distanceNm, 1e-6) << c.call;
    }
}

TEST_F(EmberGeodesy, GreatCircleMoveEndsWhereTheReferenceSolverDoes)
{
    aircraftAt(0, 0);
    // The start may be a number pair, left out (the aircraft, placed at the same point) or a hash,
    // and the three forms must agree. 60 nautical miles are 111120 m; a degree along the equator
    // is 111319.49 m, so the move ends at 0.998208 degrees east.
    for (const char* call : {"greatCircleMove(0, 0, 90, 60)", "greatCircleMove(90, 60)", "greatCircleMove({lat: 0, lon: 0}, 90, 60)"}) {
        const std::vector<double> r = numbers(call, {".lat", ".lon"});
        ASSERT_EQ(r.size(), 2u) << call;
        EXPECT_NEAR(r[0], 0, 1e-9) << call;
        EXPECT_NEAR(r[1], 0.998207943713612, 1e-9) << call;
    }
    // The same distance northwards gives more than a degree, 1.004934, because a degree of
    // latitude near the equator is only about 110574 m long.
    const std::vector<double> north = numbers("greatCircleMove(0, 0, 0, 60)", {".lat", ".lon"});
    ASSERT_EQ(north.size(), 2u);
    // The core direct solver agrees to 5e-9 degree (half a millimetre).
    EXPECT_NEAR(north[0], 1.004934328180167, 1e-8);
    EXPECT_NEAR(north[1], 0, 1e-9);
}

TEST_F(EmberGeodesy, CartesianConversionsAgreeWithTheReferenceWithinAMillimetre)
{
    const std::vector<double> cart = numbers("geodtocart(45, 0, 0)");
    ASSERT_EQ(cart.size(), 3u);
    // Cartesian values are metres, so 1e-3 is the millimetre of the test's name.
    EXPECT_NEAR(cart[0], 4517590.878849, 1e-3);
    EXPECT_NEAR(cart[1], 0, 1e-3);
    EXPECT_NEAR(cart[2], 4487348.408866, 1e-3);
    // Back again: 1e-8 degree is about a millimetre.
    const std::vector<double> geod = numbers("carttogeod(4517590.878849, 0, 4487348.408866)");
    // The result holds latitude, longitude and height in that order, with the angles in degrees.
    ASSERT_EQ(geod.size(), 3u);
    EXPECT_NEAR(geod[0], 45, 1e-8);
    EXPECT_NEAR(geod[1], 0, 1e-8);
    EXPECT_NEAR(geod[2], 0, 1e-3);
    // The point lies on the equator at the WGS84 equatorial radius, where all three results come
    // out as exact zeros, so no tolerance is needed.
    EXPECT_EQ(numbers("carttogeod(6378137, 0, 0)"), (std::vector<double>{0, 0, 0}));
    // Numeric strings are read; anything else counts as 0.
    EXPECT_EQ(numbers("carttogeod(\"6378137\", nil, {})"), (std::vector<double>{0, 0, 0}));
}

TEST_F(EmberGeodesy, TilesAndVariationComeFromTheCoreGeometry)
{
    // Puts the aircraft at the place the explicit calls name, so the calls without a usable
    // position must give the same tile number.
    aircraftAt(45.5, 5.5);
    // The outer folder names the south-west corner of a ten-degree block and the inner one that of
    // a one-degree square. Corners are rounded down, not towards zero: further below, -33.9 gives
    // s40 and s34.
    EXPECT_EQ(eval("tilePath(45.5, 5.5)"), "e000n40/e005n45");
    EXPECT_EQ(eval("tileIndex(45.5, 5.5)"), "3039714");
    // Mind the order: KSBucket takes longitude first, the script functions latitude first.
    EXPECT_EQ(KSBucket(5.5, 45.5).index(), 3039714);
    // Without a position: the aircraft's tile; an argument that is no position is ignored.
    EXPECT_EQ(eval("tileIndex()"), "3039714");
    EXPECT_EQ(eval("tileIndex(\"x\")"), "3039714");
    EXPECT_EQ(eval("tilePath({lat: -33.9, lon: 151.2})"), "e150s40/e151s34");

    // No simulation clock runs here: the variation is the wall clock's, which moves it by
    // far less than the tolerance during the test.
    const double jd = static_cast<double>(std::time(nullptr)) / 86400.0 + 2440587.5;
    struct Point {
        double lat, lon;
    };
    // Covers both hemispheres and a longitude above 180, as 240 is the same meridian as -120.
    for (const Point& p : {Point{80, 0}, Point{0, 120}, Point{-80, 240}}) {
        // The core function gives radians and magvar() degrees, hence the factor 180/pi.
        const double expected = ksGetMagVar(KSGeod::fromDeg(p.lon, p.lat), jd) * 57.29577951308232;
        // magvar() gives a bare number; the brackets wrap it in a vector so that numbers() can
        // read it as r[0].
        const std::vector<double> r =
            numbers("[magvar(" + std::to_string(p.lat) + ", " + std::to_string(p.lon) + ")]", {"[0]"});
        ASSERT_EQ(r.size(), 1u);
        EXPECT_NEAR(r[0], expected, 1e-6);
    }
}

TEST_F(EmberGeodesy, LatLonTextInEveryFormatAndBack)
{
    struct Case {
        const char* call;
        const char* text;
    };
    // Worked through for 51.4775: 0.4775 x 60 is 28.65 minutes, and 0.65 x 60 is 39 seconds. The
    // sign becomes the letter, W for the negative longitude. The format 10.9 is accepted and not
    // rounded up to 11, which the call would refuse.
    const Case cases[] = {
        {"formatLatLon(51.4775, -0.461389, 2)", "51*28'39.0\"N,0*27'41.0\"W"},
        {"formatLatLon({lat: 51.4775, lon: -0.461389}, 1)", "51*28.650'N,0*27.683'W"},
        {"formatLatLon(51.4775, -0.461389, 6)", "51.477500N,000.461389W"},
        {"formatLatLon(51.4775, -0.461389, 9)", "51* 28'.650N,000* 27'.683W"},
        {"formatLatLon(51.4775, -0.461389, 10.9)", "51.477500*N,0.461389*W"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eval(c.call), c.text) << c.call;
    // The property's format is used without the call's range check.
    avSetInt("/sim/lon-lat-format", 11);
    // Format 11 works when it comes from the property, though as an argument it raises an error.
    // Its minutes are cut, not rounded: 28.65 gives 28 and 27.68 gives 27.
    EXPECT_EQ(eval("formatLatLon(51.4775, -0.461389)"), "5128N00027W");
    // A format argument that isn't a number raises no error; the property's format is used
    // instead.
    EXPECT_EQ(eval("formatLatLon(51.4775, -0.461389, \"x\")"), "5128N00027W");

    // 51 + 28.65 / 60 is 51.4775, so minutes may carry decimals and a space may part them from the
    // degrees.
    EXPECT_EQ(eval("parseStringAsLatLonValue(\"51 28.65\")"), "51.4775");
    // The minus sign must apply to the whole value: the degrees are 0, so a sign taken from the
    // degree number alone would be lost.
    EXPECT_EQ(eval("parseStringAsLatLonValue(\"-0*27'41\") < 0"), "1");
    // Text that can't be read gives nil, while a missing or non-text argument raises an error.
    EXPECT_EQ(eval("parseStringAsLatLonValue(\"north\") == nil"), "1");
}

TEST_F(EmberGeodesy, AircraftToCartReadsTheOffsetInBodyAxes)
{
    struct Case {
        double heading;
        const char* offset;
        double x, y, z;
    };
    // At 0N 0E the aircraft sits on the earth-centred x axis at 6378137 m, with east along y and
    // north along z. Body x points forward, so 1000 m ahead shows up in y on heading 90 and in z
    // on heading 0. Body z points down, which shortens x to 6377137.
    const Case cases[] = {
        {90, "{x: 1000, y: 0, z: 0}", 6378137, 1000, 0},
        {0, "{x: 1000, y: 0, z: 0}", 6378137, 0, 1000},
        {0, "{x: 0, y: 0, z: 1000}", 6377137, 0, 0},
    };
    for (const Case& c : cases) {
        aircraftAt(0, 0, c.heading);
        // The result is a hash here, so its members are read by name and not by index.
        const std::vector<double> r = numbers(std::string("aircraftToCart(") + c.offset + ")", {".x", ".y", ".z"});
        ASSERT_EQ(r.size(), 3u) << c.offset;
        EXPECT_NEAR(r[0], c.x, 1e-6) << c.heading << c.offset;
        EXPECT_NEAR(r[1], c.y, 1e-6) << c.heading << c.offset;
        EXPECT_NEAR(r[2], c.z, 1e-6) << c.heading << c.offset;
    }
}

TEST_F(EmberGeodesy, BadArgumentsRaiseTheirScriptErrors)
{
    aircraftAt(0, 0);
    emInterpScope counted;
    // Gives the scripts a global called nan: a value that passes as a number, and so gets beyond
    // the argument checks to the solvers, which must then report that they have no solution.
    emHash_putSymbol(sys->context(), sys->globals(), "nan", emNum(std::nan("")));
    struct Case {
        const char* source;
        const char* error;
    };
    // greatCircleMove names the arguments by where they stand: with two arguments course and
    // distance are 0 and 1, after a latitude and longitude they are 2 and 3. formatLatLon refuses
    // the text "51" as a latitude, though carttogeod reads numeric strings. A NaN format counts as
    // out of range.
    const Case cases[] = {
        {"courseAndDistance()", "invalid arguments to courseAndDistance"},
        {"courseAndDistance(nil)", "invalid arguments to courseAndDistance"},
        {"courseAndDistance({lon: 1})", "invalid arguments to courseAndDistance"},
        {"courseAndDistance(1, \"x\")", "invalid arguments to courseAndDistance"},
        {"courseAndDistance(nan, 0)", "courseAndDistance: no solution"},
        {"greatCircleMove(1)", "isufficent arguments to greatCircleMove"},
        {"greatCircleMove(\"x\", 60)", "invalid arguments 0 and 1 to greatCircleMove"},
        {"greatCircleMove(0, 0, \"x\", 60)", "invalid arguments 2 and 3 to greatCircleMove"},
        {"greatCircleMove(nan, 60)", "greatCircleMove: no solution"},
        {"formatLatLon()", "invalid arguments to formatLatLon, expect a geod or lat,lon"},
        {"formatLatLon(\"51\", 0)", "invalid arguments to formatLatLon, expect a geod or lat,lon"},
        {"formatLatLon(51, 0, 11)", "invalid lat-lon format requested"},
        {"formatLatLon(51, 0, -1)", "invalid lat-lon format requested"},
        {"formatLatLon(51, 0, nan)", "invalid lat-lon format requested"},
        {"parseStringAsLatLonValue()", "Missing / bad argument to parseStringAsLatLonValue"},
        {"parseStringAsLatLonValue(51)", "Missing / bad argument to parseStringAsLatLonValue"},
        {"carttogeod(1, 2)", "carttogeod() expects 3 arguments"},
        {"geodtocart(1, 2, 3, 4)", "geodtocart() expects 3 arguments"},
        {"aircraftToCart()", "hash{x,y,z} aircraftToCart(position: hash{x,y,z}) expects one argument"},
        {"aircraftToCart({x: 1, y: 2})", "aircraftToCart expects argument(0) to be a hash containing x,y,z"},
        {"aircraftToCart({x: 1, y: 2, z: \"3\"})", "aircraftToCart expects argument(0) to be a hash containing x,y,z"},
        {"magvar(\"x\")", "magvar() expects no arguments, a positioned hash or lat,lon pair"},
        {"magvar(geo.Coord.new(0, 0, \"high\"))", "magvar() expects no arguments, a positioned hash or lat,lon pair"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(c.source), c.error) << c.source;
}

// geodFromArgs returns how many arguments it used: 2 for a number pair, 1 for a hash, 0 for no
// position. A caller adds that to its offset to find the next argument.
TEST_F(EmberGeodesy, PositionReaderConsumesWhatItReads)
{
    emInterpScope counted;
    emContext* c = sys->context();
    const emRef hash = emNewHash(c);
    emHash_putSymbol(c, hash, "lat", emNum(10));
    emHash_putSymbol(c, hash, "lon", emNum(20));
    // Laid out so that each offset starts a different case: a pair at 0, a hash at 2, a lone
    // number followed by nil at 3.
    emRef args[] = {emNum(1), emNum(2), hash, emNum(3), emNil()};
    // Starts at a position that none of the arguments hold, so a result left unset can't pass for
    // one that was read.
    KSGeod out = KSGeod::fromDeg(-1, -1);
    EXPECT_EQ(geodFromArgs(args, 0, 5, out), 2);
    EXPECT_NEAR(out.getLatitudeDeg(), 1, 1e-12);
    EXPECT_NEAR(out.getLongitudeDeg(), 2, 1e-12);
    EXPECT_EQ(geodFromArgs(args, 2, 5, out), 1);
    EXPECT_NEAR(out.getLatitudeDeg(), 10, 1e-12);
    // A single number followed by a non-number, and the end of the arguments: none.
    const KSGeod before = out;
    EXPECT_EQ(geodFromArgs(args, 3, 5, out), 0);
    // The offset equals the count here, so the reader has to stop before it touches args[5], which
    // is past the end of the array.
    EXPECT_EQ(geodFromArgs(args, 5, 5, out), 0);
    // Compared exactly and in the stored unit, since a failed read must leave the caller's
    // position untouched.
    EXPECT_EQ(out.getLatitudeRad(), before.getLatitudeRad());
    // A Coord: radians, "_alt" in feet.
    EXPECT_EQ(eval("var p = geo.Coord.new(0.5, 0.25, 1000); geodtocart(0, 0, 0); 1"), "1");
    // Both points lie on the equator, the second one degree east, so the course is 90; the first
    // one's altitude must not change that.
    EXPECT_EQ(eval("courseAndDistance(geo.Coord.new(0, 0, 1000), geo.Coord.new(0, 0.017453292519943295))[0]"), "90");
}

} // namespace

namespace {

// The ground queries over the scenery interface's stand-in (flat ground at sea level).
class EmberTerrain : public avtest::EmberTest
{
protected:
    // No scenery is added here, so the test can first check the answers given without one.
    void SetUp() override
    {
        EmberTest::SetUp();
        withNodeClass();
        start();
    }
};

TEST_F(EmberTerrain, GroundQueriesAnswerWhatTheSceneryAnswers)
{
    // No scenery: nothing is found.
    EXPECT_EQ(eval("geodinfo(50, 10) == nil"), "1");
    // The ray starts outside the earth and points at its centre, so nil can't come from a ray that
    // misses; it means there is no ground to hit.
    EXPECT_EQ(eval("get_cart_ground_intersection({x: 7e6, y: 0, z: 0}, {x: -1, y: 0, z: 0}) == nil"), "1");

    // Added only after the checks above; from here on the queries have ground to find.
    auto* ground = new AVScenery();
    globals->addSubsystem("scenery", ground, KSSubsystemMgr::DISPLAY);
    struct Point {
        double lat, lon;
    };
    for (const Point& p : {Point{50, 10}, Point{-33.9, 151.2}, Point{0, 0}}) {
        double expected = -1;
        const keelson::BVHMaterial* material = nullptr;
        ASSERT_TRUE(ground->get_elevation_m(KSGeod::fromDegM(p.lon, p.lat, 10000), expected, &material));
        const std::string call = "geodinfo(" + std::to_string(p.lat) + ", " + std::to_string(p.lon) + ")";
        // The expected height passes through the script too, so both sides are printed by the same
        // number formatting: "0.000000 + 0" comes back in the form g[0] has.
        EXPECT_EQ(eval("var g = " + call + "; g[0]"), avtest::EmberTest::eval("" + std::to_string(expected) + " + 0"))
            << call;
        EXPECT_EQ(eval(call + "[1] == nil"), "1") << "no terrain material: " << call;
    }
    // A ray from 1000 m above 0N 0E straight down meets the ground at its height.
    EXPECT_EQ(eval("var h = get_cart_ground_intersection({x: 6379137, y: 0, z: 0}, {x: -1, y: 0, z: 0});"
                   " sprintf(\"%.6f %.6f %.3f\", h.lat, h.lon, h.elevation)"),
              "0.000000 0.000000 0.000");

    struct Case {
        const char* source;
        const char* error;
    };
    // Checks the argument count first, then each hash: a position without z is blamed on argument
    // 0, a nil direction on argument 1.
    const Case cases[] = {
        {"geodinfo(nil, nil)", "geodinfo() expects 2 or 3 arguments: lat, lon [, maxalt]"},
        {"geodinfo(1)", "geodinfo() expects 2 or 3 arguments: lat, lon [, maxalt]"},
        {"geodinfo(1, 2, 3, 4)", "geodinfo() expects 2 or 3 arguments: lat, lon [, maxalt]"},
        {"get_cart_ground_intersection({x: 1, y: 2, z: 3})",
         "geod_hash get_cart_ground_intersection(position: hash{x,y,z}, direction:hash{x,y,z}) expects 2 arguments"},
        {"get_cart_ground_intersection({x: 1, y: 2}, {x: 1, y: 2, z: 3})",
         "geod_hash get_cart_ground_intersection(position:hash{x,y,z}, direction:hash{x,y,z}) expects argument(0) to be hash of position containing x,y,z"},
        {"get_cart_ground_intersection({x: 1, y: 2, z: 3}, nil)",
         "geod_hash get_cart_ground_intersection(position: hash{x,y,z}, direction:hash{x,y,z}) expects argument(1) to be hash of direction containing x,y,z"},
    };
    // Expected messages are cut to 127 characters, the length at which the long ones arrive from
    // the script error; shorter ones are compared whole.
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(c.source), std::string(c.error).substr(0, 127)) << c.source;
}

} // namespace
