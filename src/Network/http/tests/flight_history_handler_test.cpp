// The flown track over HTTP against the outside tools that read it: xmllint and ogrinfo for
// the KML and the GeoJSON, the recording settings a POST changes, and the answers without a
// flight history. The track is recorded by the real flight history on a driven clock.

#include "src/Network/http/flight_history_uri_handler.hpp"

#include "src/Aircraft/history/flight_history.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Network/http/tests/httpd_fixture.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>

using httptest::headerOf;
using httptest::statusOf;

namespace aerovane::http {
namespace {

// Turns metres east into degrees of longitude, which holds on the equator only: 120 m are about
// 0.001078 degrees.
constexpr double kMetresPerDegreeAtEquator = 111319.49079327357;

// Sets up a real flight history that the tests drive by hand: fly() moves the aircraft, advances
// the simulated clock and calls update(). The tests then compare the server's answers with what
// `history` itself holds.
class FlightHistoryHandlerTest : public HttpdFixture
{
protected:
    void configure() override
    {
        avSetString("/sim/http/uri-handler/flighthistory", "/flighthistory/");
        avSetString("/sim/http/options/allowed-hosts", "a<b>&c"); // a name whose text needs escaping
        avSetBool("/sim/history/enabled", true);
        avSetBool("/sim/history/clear-on-takeoff", false);
        avSetDouble("/sim/history/sample-interval-sec", 1.0);
        // The settings above are in place before init(). The fixture's own reference lets the
        // tests read the samples directly.
        if (withHistory) {
            history = new AVFlightHistory;
            globals->addSubsystem("history", history.get(), KSSubsystemMgr::GENERAL);
            history->init();
        }
        at(0.0);
    }

    void at(double eastM)
    {
        // Latitude and height stay fixed, so the distance between two positions is just the
        // difference of their `eastM`.
        avSetDouble("/position/longitude-deg", eastM / kMetresPerDegreeAtEquator);
        avSetDouble("/position/latitude-deg", 0.0);
        avSetDouble("/position/altitude-ft", 1000.0);
    }

    // One sample per step east along the equator, `stepM` apart, a sample interval apart.
    void fly(int samples, double stepM)
    {
        for (int i = 0; i < samples; ++i) {
            // `east` goes on from the last call, so several calls join into one track. Position
            // and clock move before update(), so a sample carries the new place. A step lasts 1.5
            // s against the configured interval of 1 s, so each one is due: the samples fall at
            // 1.5 s, 3 s, 4.5 s.
            east += stepM;
            at(east);
            globals->addElapsedSimSeconds(1.5);
            history->update(1.5);
        }
    }

    std::string saved(const std::string& name, const std::string& bytes)
    {
        const KSPath file = tmp.path() / name;
        httptest::writeFile(file, bytes);
        return file.utf8Str();
    }

    int tool(const std::vector<std::string>& argv, std::string* output = nullptr)
    {
        // The tools read a saved file and do not call the server, so the polling step is empty.
        return httptest::runWhilePolling(argv, [] {}, output);
    }

    bool withHistory = true;
    KSSharedPtr<AVFlightHistory> history;
    double east = 0.0;
};

TEST_F(FlightHistoryHandlerTest, TheKmlTrackIsWellFormedKmlThatOgrReadsAsOneLineString)
{
    fly(10, 120.0);
    fly(10, 20.0); // closer than the 50 m edge: only some of these are kept
    fly(5, 300.0);
    // The three flights record 25 samples. The thinned path must be shorter, or the count at the
    // end could not tell a handler that thins at 50 m from one that sends every sample.
    const std::size_t kept = history->pathForHistory(50.0).size();
    ASSERT_LT(kept, history->sampleCount());

    auto reply = curl({base + "/flighthistory/track.kml"});
    ASSERT_EQ(statusOf(reply.headers), 200) << reply.headers;
    EXPECT_EQ(headerOf(reply.headers, "Content-Type"), "application/vnd.google-earth.kml+xml; charset=UTF-8");
    const std::string file = saved("track.kml", reply.body);
    std::string output;
    EXPECT_EQ(tool({"xmllint", "--noout", file}, &output), 0) << output << reply.body;
    // --noout checks only that the XML is well formed, so the namespace is asked for separately.
    EXPECT_EQ(tool({"xmllint", "--xpath", "namespace-uri(/*)", file}, &output), 0);
    EXPECT_EQ(output, "http://www.opengis.net/kml/2.2\n");
    EXPECT_NE(reply.body.find("<tessellate>1</tessellate>"), std::string::npos);

    ASSERT_EQ(tool({"ogrinfo", "-ro", "-al", "-q", file}, &output), 0) << output;
    const std::size_t line = output.find("LINESTRING");
    ASSERT_NE(line, std::string::npos) << output;
    EXPECT_EQ(output.find("LINESTRING", line + 1), std::string::npos) << output;
    // The points of a line are parted by commas, so three points show two commas.
    const std::string points = output.substr(line, output.find(')', line) - line);
    EXPECT_EQ(std::size_t(httptest::count(points, ",") + 1), kept) << points;
}

TEST_F(FlightHistoryHandlerTest, RequestTextsAndTheHostAreEscapedAndAMissingHostNamesTheServer)
{
    fly(3, 100.0);
    struct Case { std::vector<std::string> args; std::string wanted; };
    const std::string path = "/flighthistory/track.kml";
    // The handler sees the decoded query: ff%3C00%26ff%22 arrives as ff<00&ff" and must leave with
    // entities. A bare "Host:" makes curl leave the header out, and the link then has to name the
    // server's address and port itself.
    const Case cases[] = {
        {{base + path + "?LineColor=ff%3C00%26ff%22"}, "<color>ff&lt;00&amp;ff&quot;</color>"},
        // A host the user listed as a name of this machine, however odd.
        {{"-H", "Host: a<b>&c:" + std::to_string(port), base + path + "?interval=5"},
         "<href>http://a&lt;b&gt;&amp;c:" + std::to_string(port) + "/flighthistory/track.kml</href>"},
        {{base + path + "?interval=5%3C"}, "<refreshInterval>5&lt;</refreshInterval>"},
        {{"-H", "Host:", base + path + "?interval=5"},
         "<href>http://127.0.0.1:" + std::to_string(port) + path + "</href>"},
    };
    for (const Case& c : cases) {
        auto reply = curl(c.args);
        ASSERT_EQ(statusOf(reply.headers), 200) << reply.headers;
        EXPECT_NE(reply.body.find(c.wanted), std::string::npos) << reply.body;
        std::string output;
        // The search proves only the expected text; xmllint also catches a markup character left
        // bare elsewhere in the page.
        EXPECT_EQ(tool({"xmllint", "--noout", saved("escaped.kml", reply.body)}, &output), 0) << output << reply.body;
    }
    // The link's address carries no interval, so a refresh fetches the track and not another link.
    auto link = curl({base + path + "?interval=5"});
    EXPECT_NE(link.body.find("<refreshMode>onInterval</refreshMode>\r<refreshInterval>5</refreshInterval>"),
              std::string::npos) << link.body;
    EXPECT_NE(link.body.find("<href>http://127.0.0.1:" + std::to_string(port) + path + "</href>"), std::string::npos);
}

TEST_F(FlightHistoryHandlerTest, TheJsonTrackPagesByStampAndOgrOpensIt)
{
    auto empty = curl({base + "/flighthistory/track.json"});
    EXPECT_EQ(empty.body,
              R"({"type":"Feature","geometry":{"type":"LineString","coordinates":[]},"properties":{"type":"FlightHistory","last":0}})");

    fly(5, 100.0);
    // A count that is no number limits nothing: all five samples come back.
    auto all = curl({base + "/flighthistory/track.json?count=abc"});
    EXPECT_EQ(headerOf(all.headers, "Content-Type"), "application/json; charset=UTF-8");
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(cJSON_Parse(all.body.c_str()), cJSON_Delete);
    ASSERT_TRUE(json) << all.body;
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(cJSON_GetObjectItem(json.get(), "geometry"), "coordinates")), 5);
    std::string output;
    EXPECT_EQ(tool({"ogrinfo", "-ro", "-al", "-q", saved("track.geojson", all.body)}, &output), 0) << output;
    EXPECT_NE(output.find("LINESTRING"), std::string::npos) << output;

    // Paging: the first two samples, then the rest from the stamp of the second.
    auto first = curl({base + "/flighthistory/track.json?count=2&last=0"});
    json.reset(cJSON_Parse(first.body.c_str()));
    ASSERT_TRUE(json) << first.body;
    const cJSON* coordinates = cJSON_GetObjectItem(cJSON_GetObjectItem(json.get(), "geometry"), "coordinates");
    EXPECT_EQ(cJSON_GetArraySize(coordinates), 2);
    // The second sample lies 200 m east, about 0.0018 degrees; the tolerance of 1e-9 degrees is
    // about 0.1 mm.
    EXPECT_NEAR(cJSON_GetArrayItem(cJSON_GetArrayItem(coordinates, 1), 0)->valuedouble, 200.0 / kMetresPerDegreeAtEquator, 1e-9);
    const double last = cJSON_GetObjectItem(cJSON_GetObjectItem(json.get(), "properties"), "last")->valuedouble;
    EXPECT_EQ(last, 3000.0); // the second sample, at 3 s

    // The stamps are milliseconds: 1500, 3000, 4500, 6000 and 7500. `last` itself is left out, so
    // 3000 leaves three samples. Without the cast, to_string() would write 3000.000000.
    auto rest = curl({base + "/flighthistory/track.json?last=" + std::to_string(uint64_t(last))});
    json.reset(cJSON_Parse(rest.body.c_str()));
    ASSERT_TRUE(json) << rest.body;
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(cJSON_GetObjectItem(json.get(), "geometry"), "coordinates")), 3);
}

TEST_F(FlightHistoryHandlerTest, APostChangesTheRecordingAndRefusesWhatIsNotAJsonObject)
{
    struct Case { const char* body; int status; const char* reply; bool restarts; const char* path; double value; };
    // The cases share one recording and one set of properties, so their order matters. A value of
    // the wrong type or an unknown key answers 200 and changes nothing, and a bad body is refused
    // whole: the interval stays 1 until the eighth case sets 2. Memory sizes are clamped at both
    // ends, 1e15 to the maximum and -5 to one bucket. Keys match in any letter case, and switches
    // read as 0 or 1 through avGetDouble().
    const Case cases[] = {
        {R"({"sampleIntervalSec":"2"})", 200, "{}", false, "/sim/history/sample-interval-sec", 1.0},
        {R"({"enabled":false})", 200, "{}", false, "/sim/history/enabled", 0.0},
        {R"({"enabled":true})", 200, "{}", false, "/sim/history/enabled", 1.0},
        {R"({"unknown":1})", 200, "{}", false, "/sim/history/sample-interval-sec", 1.0},
        {"not json", 400, R"({"error":"the body is not JSON"})", false, "/sim/history/sample-interval-sec", 1.0},
        {R"({"sampleIntervalSec":2} trailing)", 400, R"({"error":"the body is not JSON"})", false,
         "/sim/history/sample-interval-sec", 1.0},
        {"[2]", 400, R"({"error":"the body is not a JSON object"})", false, "/sim/history/sample-interval-sec", 1.0},
        {R"({"sampleIntervalSec":2})", 200, "{}", true, "/sim/history/sample-interval-sec", 2.0},
        {R"({"maxMemoryUseBytes":1e15})", 200, "{}", true, "/sim/history/max-memory-use-bytes", kMaxHistoryMemoryBytes},
        {R"({"maxMemoryUseBytes":-5})", 200, "{}", true, "/sim/history/max-memory-use-bytes",
         double(AVFlightHistory::kBucketBytes)},
        {R"({"CLEARONTAKEOFF":true})", 200, "{}", true, "/sim/history/clear-on-takeoff", 1.0},
    };
    for (const Case& c : cases) {
        // Flies before each case, so that a restart has samples to drop. The count is read and not
        // assumed, since earlier cases change the settings.
        fly(3, 100.0);
        const std::size_t before = history->sampleCount();
        auto reply = curl({"--data-binary", c.body, base + "/flighthistory/"});
        EXPECT_EQ(statusOf(reply.headers), c.status) << c.body;
        EXPECT_EQ(reply.body, c.reply) << c.body;
        EXPECT_EQ(history->sampleCount(), c.restarts ? 0u : before) << c.body;
        EXPECT_EQ(avGetDouble(c.path), c.value) << c.body;
    }

    auto put = curl({"-X", "PUT", "--data-binary", "{}", base + "/flighthistory/track.kml"});
    EXPECT_EQ(statusOf(put.headers), 405);
    EXPECT_EQ(headerOf(put.headers, "Allow"), "OPTIONS, GET, POST");
    EXPECT_EQ(put.body, "{}");
    // The name must match exactly: capitals, a closing slash or no name give the index page
    // instead.
    for (const char* other : {"TRACK.KML", "track.kml/", ""}) {
        auto page = curl({base + "/flighthistory/" + other});
        EXPECT_EQ(headerOf(page.headers, "Content-Type"), "text/html") << other;
        EXPECT_NE(page.body.find("<a href='track.kml'>KML</a>"), std::string::npos) << other;
    }
}

TEST_F(FlightHistoryHandlerTest, CoordinatesHaveSixSignificantDigits)
{
    const std::vector<KSGeod> points = {KSGeod::fromDegM(7.5, -0.0001, 1234567.0), KSGeod::fromDegM(-122.123456789, 49.25, 0.5)};
    // Longitude comes first, then latitude and height, and a blank closes each point, the last one
    // too. Six digits turn 1234567 into 1.23457e+06 and -122.123456789 into -122.123.
    EXPECT_EQ(kmlCoordinates(points), "7.5,-0.0001,1.23457e+06 -122.123,49.25,0.5 ");
    HTTPRequest request;
    EXPECT_NE(buildKmlTrack({}, request).find("<coordinates></coordinates>"), std::string::npos);
}

class NoFlightHistoryTest : public FlightHistoryHandlerTest
{
protected:
    void configure() override
    {
        // Set first, because the base's configure() reads it to decide whether to create the
        // history.
        withHistory = false;
        FlightHistoryHandlerTest::configure();
    }
};

TEST_F(NoFlightHistoryTest, TrackRequestsAnswer503AndTheIndexStillShows)
{
    // The POST carries valid settings, so its 503 can only come from the absent history. The
    // address stands last in each list, so args.back() names the failing request.
    for (std::vector<std::string> args : {std::vector<std::string>{base + "/flighthistory/track.kml"},
                                          {base + "/flighthistory/track.json"},
                                          {"--data-binary", R"({"sampleIntervalSec":2})", base + "/flighthistory/"}}) {
        auto reply = curl(args);
        EXPECT_EQ(statusOf(reply.headers), 503) << args.back();
        EXPECT_EQ(reply.body, "no flight history");
    }
    EXPECT_EQ(statusOf(curl({base + "/flighthistory/"}).headers), 200);
}

} // namespace
} // namespace aerovane::http
