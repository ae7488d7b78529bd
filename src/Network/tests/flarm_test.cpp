// The FLARM traffic unit: answers to configuration and status requests in direction bi
// (also to a Python display on a TCP socket),
// the once-a-second traffic report of AI aircraft (offsets, range, threat levels, the
// nearest one's status line against GeographicLib's geodesic), output modes, and the
// replies of direction in that can never be sent.

#include "src/Network/flarm.hpp"
#include "src/Network/tests/line_channel.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/io/ks_socket.hpp"
#include "keelson/io/tests/free_port.hpp"
#include "keelson/platform/child_process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using avtest::LineChannel;

constexpr double kFeetToMetres = 0.3048;

std::string withChecksum(const std::string& body)
{
    unsigned sum = 0;
    for (size_t i = 1; i < body.size(); ++i)
        sum ^= uint8_t(body[i]);
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", sum);
    return body + "*" + hex + "\r\n";
}

// The lines of a written block that start with `prefix`.
std::vector<std::string> linesStarting(const std::string& block, const std::string& prefix)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t at; (at = block.find("\r\n", start)) != std::string::npos; start = at + 2) {
        const std::string line = block.substr(start, at - start);
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    }
    return out;
}

class FlarmTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        avtest::GlobalsTest::SetUp();
        own(48.1173, 11.516667, 1000, 0);
    }
    static void own(double lat, double lon, double feet, double heading)
    {
        avSetDouble("/position/latitude-deg", lat);
        avSetDouble("/position/longitude-deg", lon);
        avSetDouble("/position/altitude-ft", feet);
        avSetDouble("/orientation/heading-deg", heading);
    }
    static void ai(int n, double lat, double lon, double feet, double knots = 100)
    {
        const std::string base = "/ai/models/aircraft[" + std::to_string(n) + "]/";
        avSetDouble(base + "position/latitude-deg", lat);
        avSetDouble(base + "position/longitude-deg", lon);
        avSetDouble(base + "position/altitude-ft", feet);
        avSetDouble(base + "velocities/true-airspeed-kt", knots);
        avSetInt(base + "id", 4005 + n);
    }
    std::unique_ptr<AVFlarm> make(AVProtocolDirection d, double hz = 1)
    {
        auto p = std::make_unique<AVFlarm>();
        p->set_direction(d);
        p->set_rate_hz(hz);
        auto c = std::make_unique<LineChannel>();
        ch = c.get();
        p->set_channel(std::move(c));
        EXPECT_TRUE(p->open());
        return p;
    }
    // One update as the channel manager runs it; the block written, or empty.
    std::string update(AVFlarm& p)
    {
        const size_t before = ch->writes.size();
        p.process();
        ++p.process_count;
        return ch->writes.size() > before ? ch->writes.back() : std::string();
    }
    LineChannel* ch = nullptr;
};

TEST_F(FlarmTest, RequestsAreAnsweredAheadOfTheNextUpdate)
{
    struct Case {
        const char* request;
        const char* reply; // empty: no reply
    } cases[] = {
        {"$PFLAC,R,RANGE*55\r\n", "$PFLAC,A,RANGE,25500*58"},
        {"$PFLAC,S,RANGE,3000*7B\r\n", "$PFLAC,A,RANGE,3000*69"},
        {"$PFLAC,R,RANGE*55\r\n", "$PFLAC,A,RANGE,3000*69"},
        {"$PFLAC,R,NOSUCHKEY*51\r\n", "$PFLAC,A,ERROR*41"},
        {"$PFLAC,X,RANGE*5F\r\n", "$PFLAC,A,ERROR*41"},
        {"$PFLAC,S,NMEAOUT,7*59\r\n", "$PFLAC,A,ERROR*41"},
        {"$PFLAC,R,NMEAOUT*43\r\n", "$PFLAC,A,NMEAOUT,1*4D"},
        {"$PFLAC,S,RANGE*54\r\n", ""},
        {"$PFLAE,R*20\r\n", "$PFLAE,A,0,0*33"},
        {"$PFLAV,R*33\r\n", "$PFLAV,A,2.00,6.00,*08"},
        {"$PFLAC,S,NMEAOUT,-11*43\r\n", "$PFLAC,A,ERROR*41"},
        {"$PFLAC,S,NMEAOUT,12*6D\r\n", "$PFLAC,A,NMEAOUT,12*7F"},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n", ""},
        {"$PFLAC,R,RANGE*00\r\n", ""},
    };
    auto flarm = make(AVProtocolDirection::bi);
    update(*flarm);
    for (const Case& c : cases) {
        const std::string request = c.request;
        if (*c.reply != 0) {
            ASSERT_EQ(withChecksum(request.substr(0, request.find('*'))), request) << "a test line with a wrong checksum";
        }
        ch->lines.push_back(c.request);
        update(*flarm);
        const std::string block = update(*flarm);
        if (*c.reply == 0) {
            EXPECT_EQ(block.rfind("$GPRMC", 0), 0u) << c.request << block;
            continue;
        }
        EXPECT_EQ(block.rfind(std::string(c.reply) + "\r\n", 0), 0u) << c.request << block;
    }
    // The GPS sentence is never taken as a position.
    EXPECT_DOUBLE_EQ(avGetDouble("/position/latitude-deg"), 48.1173);
    EXPECT_EQ(avGetInt("/sim/flarm/config/RANGE"), 3000);
}

TEST_F(FlarmTest, TrafficReportOnceASecondWithTheNearestAircraft)
{
    auto flarm = make(AVProtocolDirection::out, 10);
    // The first report one second after the first update, then every tenth update.
    std::string block;
    for (int i = 0; i <= 20; ++i) {
        const std::string written = update(*flarm);
        EXPECT_EQ(written.find("$PFLAU") != std::string::npos, i == 10 || i == 20) << "update " << i;
        if (i == 10)
            block = written;
    }
    EXPECT_EQ(linesStarting(block, "$PFLAU"), std::vector<std::string>{"$PFLAU,0,1,1,1,0,,0,,*63"});
    EXPECT_EQ(linesStarting(block, "$PGRMZ"), std::vector<std::string>{"$PGRMZ,1000.0,F,3*14"});

    // 1360.973 m at -24.66 degrees from GeodSolve -i; the second, equally far, is hidden
    // behind the first; the third is 100 m below and the farthest.
    ai(0, 48.128423, 11.509038, 1000);
    ai(1, 48.128423, 11.509038, 1000 + 500 / kFeetToMetres);
    ai(2, 48.1173, 11.536667, 1000 - 100 / kFeetToMetres);
    auto report = make(AVProtocolDirection::out, 0.5);
    update(*report);
    block = update(*report);
    const std::vector<std::string> pflaa = linesStarting(block, "$PFLAA");
    ASSERT_EQ(pflaa.size(), 3u) << block;
    EXPECT_EQ(pflaa[0].substr(0, 26), "$PFLAA,0,1234,-566,0,2,000");
    EXPECT_NE(pflaa[2].find(",-100,2,000FA7,"), std::string::npos) << pflaa[2];
    const std::vector<std::string> pflau = linesStarting(block, "$PFLAU");
    ASSERT_EQ(pflau.size(), 1u);
    EXPECT_EQ(pflau[0].substr(0, pflau[0].size() - 3), "$PFLAU,3,1,1,1,0,-25,0,0,1360");
    EXPECT_EQ(withChecksum(pflau[0].substr(0, pflau[0].size() - 3)), pflau[0] + "\r\n");

    // Relative vertical -100 in the status line when the low one is the nearest.
    avSetDouble("/ai/models/aircraft[0]/velocities/true-airspeed-kt", 1);
    avSetInt("/ai/models/aircraft[1]/tcas/threat-level", -1);
    block = update(*report);
    EXPECT_EQ(linesStarting(block, "$PFLAA").size(), 1u);
    EXPECT_EQ(linesStarting(block, "$PFLAU").at(0).substr(0, 21), "$PFLAU,1,1,1,1,0,90,0");
    EXPECT_NE(linesStarting(block, "$PFLAU").at(0).find(",0,-100,"), std::string::npos);
}

TEST_F(FlarmTest, RangeIsExclusiveAndEastOffsetsShrinkWithLatitude)
{
    own(60, 10, 0, 0);
    avSetInt("/sim/flarm/config/RANGE", 3000);
    ai(0, 60 + 3000 / 110946.26070470852, 10, 0);
    ai(1, 60 + 2999.9 / 110946.26070470852, 10, 0);
    ai(2, 60, 10.01, 0);
    auto flarm = make(AVProtocolDirection::out, 0.5);
    update(*flarm);
    const std::vector<std::string> pflaa = linesStarting(update(*flarm), "$PFLAA");
    ASSERT_EQ(pflaa.size(), 2u);
    EXPECT_EQ(pflaa[0].substr(0, 19), "$PFLAA,0,2999,0,0,2");
    // cos 60 degrees: half the metres of a degree of longitude at the equator.
    EXPECT_EQ(pflaa[1].substr(0, 18), "$PFLAA,0,0,556,0,2");
}

TEST_F(FlarmTest, OutputModesAndRepliesThatCannotBeSent)
{
    ai(0, 48.128423, 11.509038, 1000);
    auto flarm = make(AVProtocolDirection::bi, 0.5);
    ch->lines.push_back("$PFLAC,S,NMEAOUT,0*5E\r\n");
    update(*flarm);
    EXPECT_EQ(update(*flarm), "$PFLAC,A,NMEAOUT,0*4C\r\n");
    EXPECT_EQ(update(*flarm), "");
    ch->lines.push_back("$PFLAC,S,NMEAOUT,1*5F\r\n");
    update(*flarm);
    const std::string block = update(*flarm);
    for (const char* name : {"$PFLAC", "$GPRMC", "$GPGGA", "$GPGSA", "$PGRMZ", "$PFLAA", "$PFLAU"})
        EXPECT_EQ(linesStarting(block, name).size(), 1u) << name << "\n" << block;

    auto listener = make(AVProtocolDirection::in);
    for (int i = 0; i < 100; ++i)
        ch->lines.push_back("$PFLAV,R*33\r\n");
    update(*listener);
    EXPECT_TRUE(listener->pending_output().empty());
    EXPECT_TRUE(ch->writes.empty());
}

// The traffic and status lines against snprintf of their formats, across the edges of each
// field: signs, the widest values, the hexadecimal id's padding and width, the rounding of
// the bearing (ties to even, negative values that round to zero), values snprintf alone
// writes (NaN, the infinities, huge ones), and buffers too short for the line.
TEST(FlarmLines, WrittenByteForByteAsTheirPrintfFormats)
{
    const AVFlarm::Traffic traffic[] = {
        {0, 0, 0, 0, 0, 0, 0, 0},
        {2, 1234, -566, -100, 0xFA7, 359, 51, -3},
        {3, INT_MAX, INT_MIN, INT_MAX, 0xFFFFFF, UINT_MAX, INT_MAX, INT_MIN},
        {UINT_MAX, -1, 1, INT_MIN, 0xF, 0, INT_MIN, INT_MAX},
        {1, -9, 10, -10, 0x1000000, 99, 100, 9},
        {0, 100000, -100000, 999, 0xFFFFFFFF, 1u << 31, -2, -1},
        {1, 0, 0, 0, 0xABCDE, 10, 0, 0},
    };
    const size_t capacities[] = {256, 128, 127, 40, 12, 1};
    for (const AVFlarm::Traffic& t : traffic) {
        for (size_t capacity : capacities) {
            char expected[256];
            const int n = std::snprintf(expected, capacity, "$PFLAA,%u,%i,%i,%i,2,%06X,%u,,%i,%i,%u", t.level, t.north,
                                        t.east, t.vertical, t.id, t.track, t.speed, t.climb, 9u);
            char got[256];
            std::memset(got, 'x', sizeof got);
            const size_t length = AVFlarm::trafficLine(got, capacity, t);
            EXPECT_STREQ(got, expected) << "capacity " << capacity;
            EXPECT_EQ(length, std::min(size_t(n), capacity - 1)) << expected;
        }
    }

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double bearings[] = {0.0,   -0.0,   0.5,    1.5,     2.5,    -0.5,   -0.4,         -1.5,
                               179.5, -180.0, -179.5, 178.5,   0.49999999999999994, -0.49999999999999994,
                               12.34, -90.7,  1e-300, -1e-300, 1e14 + 0.5, 999999999999999.0, 1e15, -1e15,
                               1e300, nan,    -nan,   inf,     -inf};
    for (double bearing : bearings) {
        for (size_t capacity : capacities) {
            struct Status {
                unsigned count, level, alarm;
                int vertical;
                unsigned distance;
            } statuses[] = {{3, 0, 0, -100, 1360}, {UINT_MAX, 2, 2, INT_MIN, UINT_MAX}, {0, 1, 1, INT_MAX, 0}};
            for (const Status& st : statuses) {
                char expected[512];
                const int n = std::snprintf(expected, capacity, "$PFLAU,%u,1,1,1,%u,%.0f,%u,%i,%u", st.count, st.level,
                                            bearing, st.alarm, st.vertical, st.distance);
                char got[512];
                std::memset(got, 'x', sizeof got);
                const size_t length =
                    AVFlarm::statusLine(got, capacity, st.count, st.level, bearing, st.alarm, st.vertical, st.distance);
                EXPECT_STREQ(got, expected) << "bearing " << bearing << ", capacity " << capacity;
                EXPECT_EQ(length, std::min(size_t(n), capacity - 1)) << expected;
            }
        }
    }
}

// A unit that keeps each aircraft's nodes from one report to the next reports what a new
// unit reports after every change of the tree: aircraft that come and go, nodes removed and
// made anew (which may reuse a removed node's memory), leaves that appear or vanish, an
// alias, and the AI list made anew; values read through held nodes follow every store.
TEST_F(FlarmTest, KeptNodesFollowEveryChangeOfTheAircraftTree)
{
    ai(0, 48.128423, 11.509038, 1000);
    ai(1, 48.1173, 11.536667, 1000 - 100 / kFeetToMetres);
    ai(2, 48.12, 11.52, 1500);
    const auto traffic = [](const std::string& block) {
        std::vector<std::string> lines = linesStarting(block, "$PFLAA");
        for (const std::string& line : linesStarting(block, "$PFLAU"))
            lines.push_back(line);
        return lines;
    };
    const auto aircraft = [](int n) { return avGetNode("/ai/models/aircraft[" + std::to_string(n) + "]", true); };
    struct Change {
        const char* what;
        std::function<void()> make;
    } changes[] = {
        {"nothing", [] {}},
        {"values stored", [] { avSetDouble("/ai/models/aircraft[0]/position/latitude-deg", 48.13); }},
        {"an aircraft comes", [this] { ai(3, 48.11, 11.50, 900); }},
        {"an aircraft goes", [] { avGetNode("/ai/models")->removeChild("aircraft", 1); }},
        {"position removed and made anew",
         [&] {
             aircraft(0)->removeChild("position");
             avSetDouble("/ai/models/aircraft[0]/position/latitude-deg", 48.115);
             avSetDouble("/ai/models/aircraft[0]/position/longitude-deg", 11.53);
         }},
        {"a leaf removed", [&] { aircraft(2)->getNode("position")->removeChild("altitude-ft"); }},
        {"a leaf removed and made anew",
         [&] {
             aircraft(3)->getNode("position")->removeChild("longitude-deg");
             avSetDouble("/ai/models/aircraft[3]/position/longitude-deg", 11.51);
         }},
        {"missing leaves come",
         [] {
             avSetDouble("/ai/models/aircraft[0]/velocities/vertical-speed-fps", 10);
             avSetDouble("/ai/models/aircraft[2]/orientation/true-heading-deg", 270);
             avSetInt("/ai/models/aircraft[3]/tcas/threat-level", 2);
         }},
        {"a leaf made an alias",
         [] {
             avSetDouble("/sim/other-latitude", 48.125);
             avGetNode("/ai/models/aircraft[2]/position/latitude-deg")->alias("/sim/other-latitude");
         }},
        {"a store through the alias", [] { avSetDouble("/sim/other-latitude", 48.126); }},
        {"an aircraft's children dropped", [&] { aircraft(0)->removeAllChildren(); }},
        {"an aircraft's id made anew",
         [&] {
             aircraft(2)->removeChild("id");
             avSetInt("/ai/models/aircraft[2]/id", 77);
         }},
        {"the AI list made anew",
         [this] {
             avGetNode("/ai")->removeChild("models");
             ai(5, 48.1175, 11.5168, 1200);
         }},
        {"the AI list emptied", [] { avGetNode("/ai/models")->removeChildren("aircraft"); }},
        {"an aircraft after an empty list", [this] { ai(0, 48.12, 11.51, 1000); }},
    };
    auto kept = make(AVProtocolDirection::out, 0.5);
    LineChannel* keptChannel = ch;
    update(*kept);
    for (const Change& c : changes) {
        c.make();
        ch = keptChannel;
        const std::vector<std::string> got = traffic(update(*kept));
        auto fresh = make(AVProtocolDirection::out, 0.5);
        update(*fresh);
        const std::vector<std::string> expected = traffic(update(*fresh));
        ASSERT_FALSE(expected.empty()) << c.what;
        EXPECT_EQ(got, expected) << c.what;
    }
}

} // namespace

// A display program on the unit's TCP port: its requests are answered and the traffic
// reports reach it, every line with a checksum python3-nmea2 accepts.
TEST_F(FlarmTest, ADisplayOnATcpSocketGetsItsAnswersAndTheTraffic)
{
    ai(0, 48.128423, 11.509038, 1000);
    std::string port;
    std::unique_ptr<AVFlarm> flarm;
    // A port picked free may be taken before the unit binds it: then another is tried.
    for (int attempt = 0; attempt < 5 && !flarm; ++attempt) {
        port = std::to_string(kstest::freeLoopbackPort(true));
        flarm = std::make_unique<AVFlarm>();
        flarm->set_direction(AVProtocolDirection::bi);
        flarm->set_rate_hz(10);
        auto socket = std::make_unique<KSSocket>("127.0.0.1", port, "tcp");
        // A read waits for the display's bytes up to 2 ms, so the loop below follows its pace.
        socket->setTimeout(2);
        flarm->set_channel(std::move(socket));
        if (!flarm->open())
            flarm.reset();
    }
    ASSERT_TRUE(flarm);

    auto peer = keelson::platform::ChildProcess::start(
        {DEBIAN_PYTHON3, std::string(KS_TEST_DIR) + "/flarm_peer.py", port}, true);
    ASSERT_TRUE(peer);
    std::string line;
    ASSERT_TRUE(peer->readLine(line));
    ASSERT_EQ(line, "connected");

    // The unit runs its updates on a thread of its own while this one waits for the
    // display's account; nothing else touches the tree meanwhile.
    std::atomic<bool> done{false};
    std::thread unit([&] {
        while (!done) {
            flarm->process();
            ++flarm->process_count;
        }
    });
    std::vector<std::string> got;
    while (peer->readLine(line) && line != "end")
        got.push_back(line);
    done = true;
    unit.join();
    EXPECT_EQ(peer->wait(), 0);

    ASSERT_EQ(got.size(), 6u) << ::testing::PrintToString(got);
    EXPECT_EQ(got[0], "reply $PFLAC,A,RANGE,25500*58");
    EXPECT_EQ(got[1], "reply $PFLAC,A,RANGE,3000*69");
    EXPECT_EQ(got[2], "reply $PFLAC,A,ERROR*41");
    EXPECT_EQ(got[3].rfind("traffic $PFLAA,0,1234,-566,0,2,", 0), 0u) << got[3];
    EXPECT_EQ(got[4].rfind("traffic $PFLAU,1,1,1,1,0,-25,0,0,1360*", 0), 0u) << got[4];
    EXPECT_EQ(got[5].rfind("checked ", 0), 0u) << got[5];
    EXPECT_EQ(avGetInt("/sim/flarm/config/RANGE"), 3000);
}
