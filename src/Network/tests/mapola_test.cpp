// The moving-map feed: the three lines of an update (checked against the lines of the
// feed's definition), formats at their edges, and what received lines do: a table of
// lines, including lines whose fields would run into the next line, bad checksums and a
// final line without a line feed.

#include "src/Network/mapola.hpp"
#include "src/Network/tests/line_channel.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/timing/sim_time.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using avtest::LineChannel;

// Seconds since 1970 in UTC. The sentences below show this instant as the time 123456 and the date
// 201226, in the order day, month, year.
constexpr time_t k20Dec2026At123456 = 1797770096;

class MapolaTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        avtest::GlobalsTest::SetUp();
        auto time = std::make_unique<KSTime>(KSGeod(), std::string(), k20Dec2026At123456);
        // The clock is brought to the fixed instant before it is handed over, because the local
        // pointer is empty after the move.
        time->update(KSGeod(), k20Dec2026At123456, 0);
        globals->setTimeOfDay(std::move(time));
    }
    // Makes an open protocol over a line channel in memory and leaves ch pointing at that channel.
    // The protocol owns the channel, so ch is good for as long as the returned protocol lives, and
    // the next call points it at another one.
    std::unique_ptr<AVMapola> make(AVProtocolDirection d)
    {
        auto p = std::make_unique<AVMapola>();
        p->set_direction(d);
        auto c = std::make_unique<LineChannel>();
        ch = c.get();
        p->set_channel(std::move(c));
        EXPECT_TRUE(p->open());
        return p;
    }
    LineChannel* ch = nullptr;
};

TEST_F(MapolaTest, OneUpdateWritesPositionAndRadios)
{
    // Angles travel as whole degrees followed by minutes: 48.1173 is 48 degrees and 0.1173 * 60 =
    // 7.038 minutes, sent as 4807.038. The altitude loses its fraction, so 1789.6 goes out as
    // 1789.
    avSetDouble("/position/latitude-deg", 48.1173);
    avSetDouble("/position/longitude-deg", 11.516667);
    avSetDouble("/position/altitude-ft", 1789.6);
    avSetDouble("/velocities/equivalent-kt", 105.3);
    avSetDouble("/orientation/heading-deg", 84.4);
    avSetDouble("/instrumentation/nav/frequencies/selected-mhz", 110.5);
    avSetDouble("/instrumentation/nav/radials/selected-deg", 123);
    avSetDouble("/instrumentation/nav[1]/frequencies/selected-mhz", 114.3);
    avSetDouble("/instrumentation/nav[1]/radials/selected-deg", 45);
    avSetDouble("/instrumentation/adf/frequencies/selected-khz", 350);
    auto map = make(AVProtocolDirection::out);
    EXPECT_TRUE(map->process());
    // The three sentences leave in a single write. The two digits after each star are the
    // exclusive or of the characters between the dollar sign and the star.
    ASSERT_EQ(ch->writes.size(), 1u);
    EXPECT_EQ(ch->writes[0], "$GPRMC,123456,A,4807.038,N,01131.000,E,105.3,084.4,201226,0.000,E*79\n"
                             "$GPGGA,123456,4807.038,N,01131.000,E,1,,,1789,F,,,,*18\n"
                             "$PMAPA,110.50,123.0,114.30,45.0,350*64\n");

    // The edges of the formats. The longitude has 59.9999994 minutes, which round to 60.000 and
    // must carry into the degrees as 18000.000, not appear as 17960.000. The altitude of -12.7 is
    // cut towards zero to -12, and small headings are padded to 005.0.
    avSetDouble("/position/latitude-deg", -0.5);
    avSetDouble("/position/longitude-deg", -179.99999999);
    avSetDouble("/position/altitude-ft", -12.7);
    avSetDouble("/velocities/equivalent-kt", 0);
    avSetDouble("/orientation/heading-deg", 5);
    map->process();
    const std::string& lines = ch->writes.at(1);
    EXPECT_NE(lines.find("$GPRMC,123456,A,0030.000,S,18000.000,W,000.0,005.0,201226,"), std::string::npos) << lines;
    EXPECT_NE(lines.find(",1,,,-12,F,"), std::string::npos) << lines;
}

TEST_F(MapolaTest, ReceivedLinesMoveTheAircraftOnlyWhenWhole)
{
    // The last four numbers of a row are the position, altitude and heading expected afterwards;
    // 1, 2, 1000 and 7 mean that nothing moved. An RMC line sets position and heading, a GGA line
    // just the altitude. The letters are case-sensitive: a small w is not west, so the longitude
    // stays positive, and a small f counts as metres, so 100 becomes 328.084 feet. A checksum may
    // be absent but must match when present. In the last row both lines arrive in one read, and
    // the good second one is lost with the bad first.
    struct Case {
        const char* what;
        const char* text;
        double lat, lon, feet, heading;
    } cases[] = {
        {"RMC west", "$GPRMC,123456,A,4807.038,N,01131.000,W,105.3,084.4,201226,0.000,E\n", 48.1173, -11.516667, 1000,
         84.4},
        {"RMC lower-case w", "$GPRMC,123456,A,4807.038,S,01131.000,w,105.3,084.4,201226,0.000,E\n", -48.1173,
         11.516667, 1000, 84.4},
        {"RMC with its checksum", "$GPRMC,123456,A,4807.038,N,01131.000,E,105.3,084.4,201226,0.000,E*79\n", 48.1173,
         11.516667, 1000, 84.4},
        {"GGA in feet", "$GPGGA,123456,4807.038,N,01131.000,E,1,,,100,F,,,,\n", 1, 2, 100, 7},
        {"GGA in metres", "$GPGGA,123456,4807.038,N,01131.000,E,1,,,100,M,,,,\n", 1, 2, 328.084, 7},
        {"GGA lower-case f", "$GPGGA,123456,4807.038,N,01131.000,E,1,,,100,f,,,,\n", 1, 2, 328.084, 7},
        {"PMAPA", "$PMAPA,110.50,123.0,114.30,45.0,350*64\n", 1, 2, 1000, 7},
        {"no line feed", "$GPRMC,123456,A,4807.038,N,01131.000,W,105.3,084.4,201226,0.000,E", 1, 2, 1000, 7},
        {"fields run into the next line", "$GPRMC,123456,A,4807.038,N,01131.000\nW,105.3,084.4,201226,0.000,E\n", 1, 2,
         1000, 7},
        {"no field after the course", "$GPRMC,123456,A,4807.038,N,01131.000,W,105.3,084.4\n", 1, 2, 1000, 7},
        {"wrong checksum", "$GPRMC,123456,A,4807.038,N,01131.000,E,105.3,084.4,201226,0.000,E*78\n", 1, 2, 1000, 7},
        {"non-numeric speed", "$GPRMC,123456,A,4807.038,N,01131.000,E,fast,084.4,201226,0.000,E\n", 1, 2, 1000, 7},
        {"bad line before a good one",
         "$GPGGA,1,4807.038\n$GPGGA,123456,4807.038,N,01131.000,E,1,,,100,F,,,,\n", 1, 2, 1000, 7},
    };
    for (const Case& c : cases) {
        // These values differ from what the sentences carry, so a line that is only partly applied
        // shows up in one of the checks below.
        avSetDouble("/position/latitude-deg", 1);
        avSetDouble("/position/longitude-deg", 2);
        avSetDouble("/position/altitude-ft", 1000);
        avSetDouble("/orientation/heading-deg", 7);
        avSetDouble("/instrumentation/nav/frequencies/selected-mhz", 108);
        // A new protocol for each row keeps a dropped line from influencing the next. It has to be
        // made before the line is queued, since make sets ch.
        auto map = make(AVProtocolDirection::in);
        ch->lines.push_back(c.text);
        map->process();
        EXPECT_NEAR(avGetDouble("/position/latitude-deg"), c.lat, 1e-5) << c.what;
        EXPECT_NEAR(avGetDouble("/position/longitude-deg"), c.lon, 1e-5) << c.what;
        EXPECT_NEAR(avGetDouble("/position/altitude-ft"), c.feet, 0.001) << c.what;
        EXPECT_NEAR(avGetDouble("/orientation/heading-deg"), c.heading, 1e-4) << c.what;
        // The PMAPA row carries 110.50, so 108 here shows that received radio settings are
        // ignored.
        EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/nav/frequencies/selected-mhz"), 108) << c.what;
    }
}

TEST_F(MapolaTest, BiWritesAndReadsNothing)
{
    auto map = make(AVProtocolDirection::bi);
    ch->lines.push_back("$GPGGA,123456,4807.038,N,01131.000,E,1,,,100,F,,,,\n");
    EXPECT_TRUE(map->process());
    EXPECT_TRUE(ch->writes.empty());
    // The line is still queued, so the update did not read it and then throw it away.
    EXPECT_EQ(ch->lines.size(), 1u);
}

} // namespace
