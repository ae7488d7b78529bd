// The navigation-database handler through a running server, over a cache of hand-written
// airports and navaids: the GeoJSON of an airport (runway and taxiway outlines measured with
// GeographicLib's GeodSolve, rings counter-clockwise), the localizer fan, the properties of
// each kind of object, and the answers to bad queries and other methods, every body checked
// by Python's JSON parser.

#include "src/Network/http/httpd.hpp"

#include "src/Airports/airport.hpp"
#include "src/Main/av_props.hpp"
#include "src/Navaids/navrecord.hpp"
#include "src/Navaids/tests/cache_fixture.hpp"

#include "keelson/io/tests/http_test_client.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/platform/child_process.hpp"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace aerovane::http;
using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Malformed text gives a null pointer, which the callers' assertions or the null-tolerant cJSON
// lookups turn into a failed check. Every cJSON pointer taken from the result borrows from this
// tree, so the JsonPtr has to outlive them; don't chain a lookup onto a temporary.
JsonPtr parse(const std::string& text) { return JsonPtr(cJSON_Parse(text.c_str()), cJSON_Delete); }

std::string str(const cJSON* object, const char* key)
{
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : std::string("<none>");
}

// NaN equals nothing, so a missing or non-numeric member fails EXPECT_EQ and EXPECT_NEAR even
// where 0 is expected, as for longestRwyLength_m.
double num(const cJSON* object, const char* key)
{
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsNumber(item) ? item->valuedouble : NAN;
}

// Counts by walking the children, since cJSON keeps repeated keys while a lookup returns just the
// first match. Python's parser accepts repeated keys too, so a member written twice would show up
// nowhere else.
int membersNamed(const cJSON* object, const char* key)
{
    int n = 0;
    for (const cJSON* child = object ? object->child : nullptr; child; child = child->next)
        n += child->string && std::string(child->string) == key;
    return n;
}

// Degrees, in GeoJSON's order of longitude before latitude.
struct LonLat {
    double lon, lat;
};

// Reads the first two elements without a null check, so the argument must be an array of at least
// two numbers.
LonLat point(const cJSON* pair) { return {cJSON_GetArrayItem(pair, 0)->valuedouble, cJSON_GetArrayItem(pair, 1)->valuedouble}; }

struct Inverse {
    double azimuth; // at the first point, degrees in (-180, 180]
    double distanceM;
};

// GeographicLib's inverse geodesic problem for each pair of points.
std::vector<Inverse> geodSolve(const std::vector<std::pair<LonLat, LonLat>>& pairs)
{
    // GeodSolve takes latitude before longitude, the reverse of LonLat, and treats each ';' in the
    // input string as a line end. One process therefore measures all the pairs and answers one
    // line for each, in order.
    std::ostringstream input;
    // Seventeen significant digits carry a double through text unchanged; the stream's default of
    // six would round -123.21345 to -123.213 and shift a corner by tens of metres.
    input.precision(17);
    for (const auto& [a, b] : pairs)
        input << a.lat << ' ' << a.lon << ' ' << b.lat << ' ' << b.lon << ';';
    auto child = keelson::platform::ChildProcess::start({"GeodSolve", "-i", "-p", "6", "--input-string", input.str()}, true);
    std::vector<Inverse> out;
    std::string line;
    while (child && child->readLine(line)) {
        std::istringstream fields(line);
        Inverse result{};
        // The azimuth at the second point stands between the two wanted fields and is read just to
        // get past it.
        double back = 0.0;
        fields >> result.azimuth >> back >> result.distanceM;
        out.push_back(result);
    }
    // Waits after the output has been read to its end, so the child can't be stuck writing while
    // this side waits for it to exit.
    if (child) {
        EXPECT_EQ(child->wait(), 0);
    }
    // Also catches a GeodSolve that couldn't be started, which leaves the result empty. The
    // failure isn't fatal here, so callers assert the size again before indexing.
    EXPECT_EQ(out.size(), pairs.size()) << "GeodSolve gave no answer";
    return out;
}

// The smaller angle between two directions in degrees, whatever range each is given in. For -100
// and 260 the difference of -360 reduces to 0; for -179 and 179, -358 becomes 2.
double angleBetween(double a, double b)
{
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0)
        d -= 360.0;
    if (d < -180.0)
        d += 360.0;
    return std::fabs(d);
}

class NavdbHandler : public navtest::CacheTest
{
protected:
    // The properties and the cache contents are in place before the server is created and
    // initialised. A failed ASSERT here makes GoogleTest skip the test body but still run
    // TearDown.
    void SetUp() override
    {
        CacheTest::SetUp();
        open();
        avSetString("/sim/av-root", tmp->path().utf8Str());
        // Port 0 lets the system choose a free port, so parallel runs don't collide. The real
        // number is known only once the server listens, which is why base is built last.
        avSetString("/sim/http/options/listening-port", "0");
        avSetString("/sim/http/uri-handler/navdb", "/navdb");
        writeAirports();
        httpd = KeelsonHttpd::create(avGetNode("/sim/http"));
        ASSERT_TRUE(httpd);
        httpd->init();
        ASSERT_TRUE(httpd->server());
        base = "http://127.0.0.1:" + std::to_string(httpd->server()->port());
    }
    void TearDown() override
    {
        // Null when SetUp stopped before or at the creation of the server.
        if (httpd)
            httpd->unbind();
        // Drops the fixture's reference before the base class tears down what the server was set
        // up on.
        httpd = nullptr;
        CacheTest::TearDown();
    }

    // TEST: two runways (one pair with a displaced threshold, one concrete pair crossing it),
    // a taxiway, an ILS on 08L, a tower frequency and METAR. Nearby a VOR, an NDB, a heliport
    // and an airport without runways.
    void writeAirports()
    {
        const KSGeod field = KSGeod::fromDegM(-123.18, 49.19, 4.0);
        test = cache->insertAirport(AVPositioned::AIRPORT, "TEST", "Test International");
        cache->updatePosition(test, field);
        cache->setAirportMetar("TEST", true);
        const KSGeod start08 = KSGeod::fromDegM(-123.21, 49.19, 4.0);
        // After the heading come length, width, displaced threshold, stopway and surface, as the
        // property test reads them back: 150 is the displaced threshold, 0 the stopway, and
        // surface 1 reads "asphalt", 2 "concrete".
        const PositionedID r08 = cache->insertRunway(AVPositioned::RUNWAY, "08L", start08, test, 80.0, 3030.0, 60.0,
                                                     150.0, 0.0, 1);
        // The opposite end is computed by going the full 3030 m along heading 80, so both ends
        // describe the same strip and the geometry can be checked against one outline. The
        // displaced threshold belongs to 08L alone.
        const PositionedID r26 = cache->insertRunway(AVPositioned::RUNWAY, "26R", KSGeodesy::direct(start08, 80.0, 3030.0),
                                                     test, 260.0, 3030.0, 60.0, 0.0, 0.0, 1);
        // Pairs the two ends; the outline test expects one polygon for the pair, while the
        // properties list both.
        cache->setRunwayReciprocal(r08, r26);
        const KSGeod start31 = KSGeod::fromDegM(-123.16, 49.18, 4.0);
        const PositionedID r31 = cache->insertRunway(AVPositioned::RUNWAY, "31", start31, test, 310.0, 2225.0, 45.0,
                                                     0.0, 60.0, 2);
        const PositionedID r13 = cache->insertRunway(AVPositioned::RUNWAY, "13", KSGeodesy::direct(start31, 310.0, 2225.0),
                                                     test, 130.0, 2225.0, 45.0, 0.0, 0.0, 2);
        cache->setRunwayReciprocal(r31, r13);
        cache->insertRunway(AVPositioned::TAXIWAY, "xA", KSGeod::fromDegM(-123.19, 49.195, 4.0), test, 195.0, 500.0, 23.0,
                            0.0, 0.0, 1);
        // The frequency is in hundredths of a MHz, so 10970 reads back as 109.7. The antenna
        // stands 3300 m from the start of 08L, 270 m past the far end of the strip. The 80.0 is
        // the localizer course; the VOR below passes its variation, 18.0, in the same place.
        ils = cache->insertNavaid(AVPositioned::ILS, "IVR", "TEST 08L ILS-cat-I",
                                  KSGeodesy::direct(start08, 80.0, 3300.0), 10970, 18, 80.0, test, r08);
        // Communication frequencies are in kHz, unlike those of the navaids: 118700 is reported as
        // 118.7 MHz.
        cache->insertCommStation(AVPositioned::TOWER, "TEST TWR", field, 118700, 20, test);

        cache->insertNavaid(AVPositioned::VOR, "TVO", "TEST VOR-DME", KSGeod::fromDegM(-123.10, 49.10, 2.0), 11620, 60,
                            18.0, 0, 0);
        cache->insertNavaid(AVPositioned::NDB, "TN", "TEST NDB", KSGeod::fromDegM(-123.30, 49.25, 3.0), 35000, 25, 0.0,
                            0, 0);
        // This heliport and the airport after it get no runways, stations or METAR, so they show
        // what the airport members look like when empty.
        const PositionedID heli = cache->insertAirport(AVPositioned::HELIPORT, "THEL", "Test Harbour Heliport");
        cache->updatePosition(heli, KSGeod::fromDegM(-123.12, 49.29, 1.0));
        const PositionedID bare = cache->insertAirport(AVPositioned::AIRPORT, "TBAR", "Test Bare Field");
        cache->updatePosition(bare, KSGeod::fromDegM(-123.05, 49.22, 12.0));
    }

    // The query is appended as it is, so it must bring its own "?"; an empty one asks for the bare
    // handler path.
    httptest::CurlResult request(const std::string& query, const std::string& method = "GET")
    {
        std::vector<std::string> args = {"-X", method, base + "/navdb" + query};
        // The server runs in this process and answers only when it is driven, so the callback
        // updates and polls it while curl waits for the reply.
        return httptest::curl(*tmp, args, [this] {
            httpd->update(0);
            if (httpd->server())
                httpd->server()->poll(5);
        });
    }

    // Passes when Python's strict parser reads the text as one JSON document.
    bool pythonReadsJson(const std::string& text)
    {
        // A second opinion besides cJSON, which by default ignores text after the first complete
        // value. The file is overwritten by each call.
        const KSPath file = tmp->path() / "body.json";
        httptest::writeFile(file, text);
        auto child = keelson::platform::ChildProcess::start({"python3", "-m", "json.tool", file.utf8Str()}, true);
        std::string line;
        // Empties the child's output so that a long document can't fill the pipe and block it.
        while (child && child->readLine(line)) {
        }
        // False as well when python3 couldn't be started.
        return child && child->wait() == 0;
    }

    // The one feature of an answer, or null.
    const cJSON* onlyFeature(const JsonPtr& json)
    {
        // Null for no feature, for several, and for text that didn't parse, as the size of a null
        // array is 0. The pointer is valid as long as json is.
        const cJSON* features = cJSON_GetObjectItemCaseSensitive(json.get(), "features");
        return cJSON_GetArraySize(features) == 1 ? cJSON_GetArrayItem(features, 0) : nullptr;
    }

    KSSharedPtr<KeelsonHttpd> httpd;
    std::string base;
    PositionedID test = 0, ils = 0;
};

// Compares the drawn outlines with the dimensions given to writeAirports by measuring every edge
// on the ellipsoid, independently of the geodesy code that drew them.
TEST_F(NavdbHandler, AnAirportsOutlinesMatchItsStripsAndRunCounterClockwise)
{
    const httptest::CurlResult answer = request("?q=airport&id=TEST");
    ASSERT_EQ(httptest::statusOf(answer.headers), 200);
    EXPECT_EQ(httptest::headerOf(answer.headers, "Content-Type"), "application/json; charset=UTF-8");
    EXPECT_TRUE(pythonReadsJson(answer.body));
    const JsonPtr json = parse(answer.body);
    ASSERT_TRUE(json);
    EXPECT_EQ(str(json.get(), "type"), "FeatureCollection");
    const cJSON* feature = onlyFeature(json);
    ASSERT_TRUE(feature) << answer.body;
    EXPECT_EQ(str(feature, "type"), "Feature");
    EXPECT_EQ(str(feature, "id"), "TEST");

    const cJSON* geometry = cJSON_GetObjectItemCaseSensitive(feature, "geometry");
    EXPECT_EQ(str(geometry, "type"), "GeometryCollection");
    const cJSON* parts = cJSON_GetObjectItemCaseSensitive(geometry, "geometries");
    // Four runway ends give two polygons, since each reciprocal pair is a single strip.
    ASSERT_EQ(cJSON_GetArraySize(parts), 4) << "the point, two runways and a taxiway";
    const cJSON* where = cJSON_GetArrayItem(parts, 0);
    EXPECT_EQ(str(where, "type"), "Point");
    const cJSON* lonLatElev = cJSON_GetObjectItemCaseSensitive(where, "coordinates");
    ASSERT_EQ(cJSON_GetArraySize(lonLatElev), 3);
    EXPECT_NEAR(cJSON_GetArrayItem(lonLatElev, 0)->valuedouble, -123.18, 1e-9);
    EXPECT_NEAR(cJSON_GetArrayItem(lonLatElev, 1)->valuedouble, 49.19, 1e-9);
    EXPECT_NEAR(cJSON_GetArrayItem(lonLatElev, 2)->valuedouble, 4.0, 1e-9);

    // In the order the polygons are expected: 08L/26R, 31/13, then the taxiway.
    struct Strip {
        double width, length;
    } strips[] = {{60.0, 3030.0}, {45.0, 2225.0}, {23.0, 500.0}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Index 0 is the airport's point, so the strips start at 1.
        const cJSON* polygon = cJSON_GetArrayItem(parts, i + 1);
        EXPECT_EQ(str(polygon, "type"), "Polygon");
        const cJSON* rings = cJSON_GetObjectItemCaseSensitive(polygon, "coordinates");
        ASSERT_EQ(cJSON_GetArraySize(rings), 1);
        const cJSON* ring = cJSON_GetArrayItem(rings, 0);
        // Four corners, with the first repeated to close the ring.
        ASSERT_EQ(cJSON_GetArraySize(ring), 5);
        std::vector<LonLat> corners;
        for (const cJSON* c = ring->child; c; c = c->next) {
            ASSERT_EQ(cJSON_GetArraySize(c), 2);
            corners.push_back(point(c));
        }
        // Compared exactly, not within a tolerance: GeoJSON requires the closing position to be
        // identical to the first.
        EXPECT_EQ(corners.front().lon, corners.back().lon);
        EXPECT_EQ(corners.front().lat, corners.back().lat);

        double twiceArea = 0.0; // positive for a counter-clockwise ring, east right and north up
        std::vector<std::pair<LonLat, LonLat>> edges;
        for (int k = 0; k < 4; ++k) {
            // The shoelace sum. The unit square (0,0), (1,0), (1,1), (0,1) gives 0 + 1 + 1 + 0 =
            // 2, and walked the other way -2. Degrees distort the area but not its sign, which is
            // all that is tested.
            twiceArea += corners[k].lon * corners[k + 1].lat - corners[k + 1].lon * corners[k].lat;
            edges.emplace_back(corners[k], corners[k + 1]);
        }
        EXPECT_GT(twiceArea, 0.0);
        const std::vector<Inverse> sides = geodSolve(edges);
        ASSERT_EQ(sides.size(), 4u);
        // Long edge first, so the ring's starting corner is fixed too: one that began along a
        // short edge would fail.
        const double expected[] = {strips[i].length, strips[i].width, strips[i].length, strips[i].width};
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(sides[k].distanceM, expected[k], 0.5) << "edge " << k;
    }
}

TEST_F(NavdbHandler, AnAirportsPropertiesListEveryRunwayEndOnceNamed)
{
    // The lower-case ident must find the same airport as "TEST" does.
    const JsonPtr json = parse(request("?q=airport&id=test").body);
    const cJSON* feature = onlyFeature(json);
    ASSERT_TRUE(feature);
    const cJSON* properties = cJSON_GetObjectItemCaseSensitive(feature, "properties");
    EXPECT_EQ(membersNamed(properties, "name"), 1);
    EXPECT_EQ(str(properties, "name"), "Test International");
    EXPECT_EQ(str(properties, "id"), "TEST");
    EXPECT_EQ(str(properties, "type"), "airport");
    EXPECT_EQ(num(properties, "elevation-m"), 4.0);
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(properties, "metar")));

    const cJSON* runways = cJSON_GetObjectItemCaseSensitive(properties, "runways");
    // Every end counts here, unlike in the geometry, where a pair is one strip.
    ASSERT_EQ(cJSON_GetArraySize(runways), 4);
    std::string idents;
    for (const cJSON* end = runways->child; end; end = end->next)
        idents += str(end, "id") + " ";
    // The order in which writeAirports inserted them; the last space comes from the loop above.
    EXPECT_EQ(idents, "08L 26R 31 13 ");
    const cJSON* r08 = cJSON_GetArrayItem(runways, 0);
    EXPECT_EQ(num(r08, "length_m"), 3030.0);
    EXPECT_EQ(num(r08, "width_m"), 60.0);
    EXPECT_EQ(str(r08, "surface"), "asphalt");
    EXPECT_EQ(num(r08, "heading_deg"), 80.0);
    EXPECT_EQ(num(r08, "dispacedThreshold_m"), 150.0);
    // A zero length is left out rather than written as 0: 08L has no stopway, and 31 below has no
    // displaced threshold.
    EXPECT_FALSE(cJSON_HasObjectItem(r08, "stopway_m"));
    const cJSON* r31 = cJSON_GetArrayItem(runways, 2);
    EXPECT_EQ(str(r31, "surface"), "concrete");
    EXPECT_EQ(num(r31, "stopway_m"), 60.0);
    EXPECT_FALSE(cJSON_HasObjectItem(r31, "dispacedThreshold_m"));

    // 08L and 26R tie at 3030 m, and the heading of 80 shows that the first of them is reported.
    EXPECT_EQ(num(properties, "longestRwyLength_m"), 3030.0);
    EXPECT_EQ(num(properties, "longestRwyHeading_deg"), 80.0);
    EXPECT_EQ(str(properties, "longestRwySurface"), "asphalt");
    const cJSON* comm = cJSON_GetObjectItemCaseSensitive(properties, "comm");
    ASSERT_EQ(cJSON_GetArraySize(comm), 1);
    EXPECT_EQ(str(comm->child, "id"), "TEST TWR");
    EXPECT_DOUBLE_EQ(num(comm->child, "mhz"), 118.7);
}

TEST_F(NavdbHandler, AnIlsIsDrawnAsItsCourseFanOutToItsRange)
{
    // The filter is given in lower case, while the answer names the type in capitals.
    const httptest::CurlResult answer = request("?q=findWithinRange&lat=49.19&lon=-123.18&range=10&type=ils");
    ASSERT_EQ(httptest::statusOf(answer.headers), 200);
    const JsonPtr json = parse(answer.body);
    const cJSON* feature = onlyFeature(json);
    ASSERT_TRUE(feature) << answer.body;
    const cJSON* properties = cJSON_GetObjectItemCaseSensitive(feature, "properties");
    EXPECT_EQ(str(properties, "type"), "ILS");
    EXPECT_EQ(str(properties, "name"), "TEST 08L ILS-cat-I");
    EXPECT_EQ(num(properties, "range_nm"), 18.0);
    EXPECT_DOUBLE_EQ(num(properties, "frequency"), 109.7);
    EXPECT_EQ(num(properties, "localizer-course"), 80.0);
    // The number stored with a navaid is reported under the name that fits its kind: a course for
    // an ILS, a variation for a VOR, neither for an NDB.
    EXPECT_FALSE(cJSON_HasObjectItem(properties, "variation"));

    const cJSON* geometry = cJSON_GetObjectItemCaseSensitive(feature, "geometry");
    EXPECT_EQ(str(geometry, "type"), "MultiLineString");
    const cJSON* lines = cJSON_GetObjectItemCaseSensitive(geometry, "coordinates");
    ASSERT_EQ(cJSON_GetArraySize(lines), 3);
    // The antenna position and beam width come from the stored record, because the fixture never
    // sets a width itself.
    const KSSharedPtr<AVNavRecord> record = AVPositioned::loadById<AVNavRecord>(ils);
    std::vector<std::pair<LonLat, LonLat>> legs;
    for (const cJSON* line = lines->child; line; line = line->next) {
        ASSERT_EQ(cJSON_GetArraySize(line), 2);
        const LonLat antenna = point(cJSON_GetArrayItem(line, 0));
        EXPECT_NEAR(antenna.lon, record->longitude(), 1e-12);
        EXPECT_NEAR(antenna.lat, record->latitude(), 1e-12);
        legs.emplace_back(antenna, point(cJSON_GetArrayItem(line, 1)));
    }
    const std::vector<Inverse> measured = geodSolve(legs);
    ASSERT_EQ(measured.size(), 3u);
    const double halfWidth = record->localizerWidth() / 2;
    // With no width the three lines would coincide, and the loop below would pass without any fan
    // having been drawn.
    ASSERT_GT(halfWidth, 0.5);
    for (int k = -1; k <= 1; ++k) {
        SCOPED_TRACE(k);
        // The fan opens back along the approach, at 260 degrees, the reverse of the course. With a
        // half-width of 2 the lines would lie at 258, 260 and 262, in that order. GeodSolve
        // reports 260 as -100, hence angleBetween instead of a plain difference.
        EXPECT_LT(angleBetween(measured[k + 1].azimuth, 80.0 + 180.0 + k * halfWidth), 1e-3);
        // 18 nautical miles are 33336 m; the tolerance of a thousandth allows about 33 m.
        EXPECT_NEAR(measured[k + 1].distanceM, 18 * 1852.0, 18 * 1852.0 * 0.001);
    }
}

TEST_F(NavdbHandler, EachKindOfObjectCarriesItsOwnProperties)
{
    const httptest::CurlResult answer =
        request("?q=findWithinRange&lat=49.19&lon=-123.18&range=30&type=vor,ndb,heliport,airport");
    ASSERT_EQ(httptest::statusOf(answer.headers), 200);
    const JsonPtr json = parse(answer.body);
    const cJSON* features = cJSON_GetObjectItemCaseSensitive(json.get(), "features");
    // TVO, TN, THEL, TBAR and TEST; the ILS is in range too, but its type isn't asked for.
    ASSERT_EQ(cJSON_GetArraySize(features), 5) << answer.body;
    int checked = 0;
    for (const cJSON* feature = features->child; feature; feature = feature->next) {
        const std::string id = str(feature, "id");
        SCOPED_TRACE(id);
        const cJSON* properties = cJSON_GetObjectItemCaseSensitive(feature, "properties");
        const std::string shape = str(cJSON_GetObjectItemCaseSensitive(feature, "geometry"), "type");
        EXPECT_EQ(membersNamed(properties, "name"), 1);
        if (id == "TVO") {
            EXPECT_EQ(shape, "Point");
            EXPECT_EQ(str(properties, "type"), "VOR");
            EXPECT_EQ(num(properties, "variation"), 18.0);
            EXPECT_DOUBLE_EQ(num(properties, "frequency"), 116.2);
            EXPECT_FALSE(cJSON_HasObjectItem(properties, "localizer-course"));
        } else if (id == "TN") {
            EXPECT_EQ(str(properties, "type"), "NDB");
            EXPECT_EQ(num(properties, "range_nm"), 25.0);
            EXPECT_FALSE(cJSON_HasObjectItem(properties, "variation"));
            EXPECT_FALSE(cJSON_HasObjectItem(properties, "localizer-course"));
        } else if (id == "THEL" || id == "TBAR") {
            // A heliport is a point like an airport without runways; both keep the airport members.
            EXPECT_EQ(shape, "Point");
            EXPECT_EQ(str(properties, "type"), id == "THEL" ? "heliport" : "airport");
            EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(properties, "runways")), 0);
            EXPECT_EQ(num(properties, "longestRwyLength_m"), 0.0);
            EXPECT_EQ(str(properties, "longestRwySurface"), "");
            EXPECT_TRUE(cJSON_IsArray(cJSON_GetObjectItemCaseSensitive(properties, "comm")));
            EXPECT_FALSE(cJSON_HasObjectItem(properties, "metar"));
        } else {
            EXPECT_EQ(id, "TEST");
            EXPECT_EQ(shape, "GeometryCollection");
            // Cancels the increment below, so that only the four objects examined in detail are
            // counted.
            --checked;
        }
        ++checked;
    }
    EXPECT_EQ(checked, 4);
}

TEST_F(NavdbHandler, EveryAnswerIsJsonAndBadQueriesGetBadRequest)
{
    // The range must exceed 1: 1.5 is accepted and 1 is refused. A missing or empty type is an
    // error, an unknown one merely finds nothing. Numbers may carry a unit, but overflow (1e999),
    // nan, inf and a latitude of 91 are refused. "49.19deg" with "5nm" finds nothing because the
    // VOR lies 0.09 degrees, or 5.4 miles, farther south. An airport query with an unknown or
    // absent id still succeeds, with an empty collection.
    struct Case {
        std::string query;
        int status;
        int features; // -1: not a FeatureCollection
    } cases[] = {
        {"?q=findWithinRange&lat=49.19&lon=-123.18&range=1.5&type=airport", 200, 1},
        {"?q=findWithinRange&lat=49.19&lon=-123.18&range=1&type=airport", 400, -1},
        {"?q=findWithinRange&lat=49.19&lon=-123.18&range=0.5&type=airport", 400, -1},
        {"?q=findWithinRange&lat=49.19&lon=-123.18&range=5", 400, -1},
        {"?q=findWithinRange&lat=49.19&lon=-123.18&range=5&type=", 400, -1},
        {"?q=findWithinRange&lat=49.19&lon=-123.18&range=5&type=nosuchtype", 200, 0},
        {"?q=findWithinRange&lat=north&lon=-123.18&range=5&type=vor", 400, -1},
        {"?q=findWithinRange&lon=-123.18&range=5&type=vor", 400, -1},
        {"?q=findWithinRange&lat=1e999&lon=-123.18&range=5&type=vor", 400, -1},
        {"?q=findWithinRange&lat=nan&lon=-123.18&range=5&type=vor", 400, -1},
        {"?q=findWithinRange&lat=91&lon=-123.18&range=5&type=vor", 400, -1},
        {"?q=findWithinRange&lat=49.19&lon=-123.18&range=inf&type=vor", 400, -1},
        {"?q=findWithinRange&lat=49.19deg&lon=-123.18&range=5nm&type=vor", 200, 0},
        {"?q=airport&id=NONE", 200, 0},
        {"?q=airport", 200, 0},
        {"?q=airports", 200, -1},
        {"?q=runways", 400, -1},
        {"", 400, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const httptest::CurlResult answer = request(c.query);
        EXPECT_EQ(httptest::statusOf(answer.headers), c.status);
        EXPECT_TRUE(pythonReadsJson(answer.body)) << answer.body;
        if (c.status == 400) {
            EXPECT_EQ(answer.body, R"({"error":"bad request"})");
        }
        // Skipped for errors and for the list of airports, which is a bare array.
        if (c.features >= 0) {
            const JsonPtr json = parse(answer.body);
            EXPECT_EQ(str(json.get(), "type"), "FeatureCollection");
            EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(json.get(), "features")), c.features);
        }
    }

    const JsonPtr names = parse(request("?q=airports").body);
    ASSERT_TRUE(cJSON_IsArray(names.get()));
    std::vector<std::string> all;
    for (const cJSON* name = names->child; name; name = name->next)
        all.push_back(name->valuestring);
    // Compares the order as well as the contents with what the search itself returns for an empty
    // term.
    EXPECT_EQ(all, AVAirport::searchNamesAndIdents(""));
    // TEST, THEL and TBAR: heliports are listed too. The fixed count keeps two empty lists from
    // passing as equal.
    EXPECT_EQ(all.size(), 3u);
}

TEST_F(NavdbHandler, OnlyGetReadsAndOptionsAnswersTheHeadersAlone)
{
    // The query is one that GET answers with 200, so the refusal can only come from the method.
    for (const char* method : {"PUT", "POST", "DELETE"}) {
        SCOPED_TRACE(method);
        const httptest::CurlResult answer = request("?q=airport&id=TEST", method);
        EXPECT_EQ(httptest::statusOf(answer.headers), 405);
        EXPECT_EQ(httptest::headerOf(answer.headers, "Allow"), "OPTIONS, GET");
        EXPECT_EQ(answer.body, "{}");
    }
    // The same valid query again: OPTIONS must not return the airport, just the headers a browser
    // asks for before a cross-origin request.
    const httptest::CurlResult options = request("?q=airport&id=TEST", "OPTIONS");
    EXPECT_EQ(httptest::statusOf(options.headers), 200);
    EXPECT_EQ(options.body, "");
    EXPECT_EQ(httptest::headerOf(options.headers, "Access-Control-Allow-Methods"), "OPTIONS, GET");
    EXPECT_EQ(httptest::headerOf(options.headers, "Access-Control-Allow-Headers"),
              "Origin, Accept, Content-Type, X-Requested-With, X-CSRF-Token");
}

TEST_F(NavdbHandler, IndentedOnlyWhenAskedWithY)
{
    const std::string compact = request("?q=airport&id=TBAR").body;
    // Only the exact value "y" turns indentation on; "yes" must give the same bytes as no option
    // at all.
    const std::string other = request("?q=airport&id=TBAR&i=yes").body;
    const std::string indented = request("?q=airport&id=TBAR&i=y").body;
    EXPECT_EQ(compact.find('\n'), std::string::npos);
    EXPECT_EQ(other, compact);
    // cJSON indents with tabs, so a line break followed by a tab marks its formatted output.
    EXPECT_NE(indented.find("\n\t"), std::string::npos);
    const JsonPtr a = parse(compact), b = parse(indented);
    // Indentation may change nothing but white space. The comparison is also false when either
    // text failed to parse.
    EXPECT_TRUE(cJSON_Compare(a.get(), b.get(), true));
}

} // namespace
