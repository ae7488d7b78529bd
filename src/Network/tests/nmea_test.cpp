// The GPS-sentence protocols: the sentences one update writes (checked against the
// sentences of the receiver's definition and against an XOR of our own), the formats at
// their edges, the Garmin altitude sentence, what received lines do to the aircraft
// (a table, bad lines included), failed reads, and the IGC log's header and fix records.

#include "src/Network/igc.hpp"
#include "src/Network/nmea.hpp"
#include "src/Network/sentence_protocols.hpp"
#include "src/Network/tests/line_channel.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/timing/sim_time.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using avtest::LineChannel;

constexpr double kFeetToMetres = 0.3048;
// In UTC, so the sentences show it as time 123456 and date 201226.
constexpr time_t k20Dec2026At123456 = 1797770096;

// Splits a written block into its lines, each with its line end.
std::vector<std::string> lines(const std::string& block, const std::string& end)
{
    std::vector<std::string> out;
    size_t start = 0;
    // Each hit ends one line and the next search starts just behind it. For "a\nb" the result is
    // "a\n" and start stops at 2 while the size is 3, so the unfinished "b" isn't returned but
    // trips the check below.
    for (size_t at; (at = block.find(end, start)) != std::string::npos; start = at + end.size())
        out.push_back(block.substr(start, at + end.size() - start));
    EXPECT_EQ(start, block.size()) << "text after the last line end";
    return out;
}

// The "*hh" of a sentence is the XOR of everything between "$" and "*".
void expectChecksum(const std::string& sentence)
{
    const size_t star = sentence.find('*');
    // This assertion leaves only the helper, so the calling test goes on with its next line.
    ASSERT_NE(star, std::string::npos) << sentence;
    unsigned sum = 0;
    for (size_t i = 1; i < star; ++i)
        sum ^= uint8_t(sentence[i]);
    EXPECT_EQ(std::stoul(sentence.substr(star + 1, 2), nullptr, 16), sum) << sentence;
}

// Expects a body that starts with "$" and has no "*" yet; the loop starts at 1 to leave the "$"
// out. An XOR of bytes stays within 255, so two hex digits and the terminator fit into the buffer.
std::string withChecksum(const std::string& body)
{
    unsigned sum = 0;
    for (size_t i = 1; i < body.size(); ++i)
        sum ^= uint8_t(body[i]);
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", sum);
    return body + "*" + hex + "\r\n";
}

class SentenceTest : public avtest::GlobalsTest
{
protected:
    // The base set-up goes first because setClock hands its clock to globals.
    void SetUp() override
    {
        avtest::GlobalsTest::SetUp();
        setClock(k20Dec2026At123456);
    }
    void setClock(time_t t)
    {
        auto time = std::make_unique<KSTime>(KSGeod(), std::string(), t);
        time->update(KSGeod(), t, 0);
        globals->setTimeOfDay(std::move(time));
    }
    // An update's worth of state: position, height, ground speed and course, variation.
    static void place(double lat, double lon, double metres, double knots = 0, double courseDeg = 0,
                      double variation = 0)
    {
        avSetDouble("/position/latitude-deg", lat);
        avSetDouble("/position/longitude-deg", lon);
        avSetDouble("/position/altitude-ft", metres / kFeetToMetres);
        // The divisor is knots per foot per second: 0.3048 metres per foot, times nautical miles
        // per metre, times 3600 seconds, about 0.5925. So 22.4 knots become about 37.81 ft/s.
        const double fps = knots / (kFeetToMetres * 0.0005399568034557235 * 3600.0);
        // Course runs clockwise from north, so the cosine goes north and the sine goes east.
        // Course 270 gives a negative east speed and almost no north speed.
        avSetDouble("/velocities/speed-north-fps", fps * std::cos(courseDeg * M_PI / 180));
        avSetDouble("/velocities/speed-east-fps", fps * std::sin(courseDeg * M_PI / 180));
        avSetDouble("/environment/magnetic-variation-deg", variation);
    }
    // As the protocol takes over the channel, the pointer handed out is valid only as long as the
    // protocol. Opening may already write: the IGC protocol sends its header here, before any
    // process call.
    template <class P>
    std::unique_ptr<P> make(AVProtocolDirection d, LineChannel** channel)
    {
        auto p = std::make_unique<P>();
        p->set_direction(d);
        auto c = std::make_unique<LineChannel>();
        *channel = c.get();
        p->set_channel(std::move(c));
        EXPECT_TRUE(p->open());
        return p;
    }
};

TEST_F(SentenceTest, OneUpdateWritesTheReceiverSentencesInOneWrite)
{
    // Latitude 48.1173 is 48 degrees and 0.1173 * 60 = 7.038 minutes, hence 4807.0380. The
    // negative variation comes out as 3.1,W, without a minus sign.
    place(48.1173, 11.516667, 545.4, 22.4, 84.4, -3.1);
    LineChannel* ch = nullptr;
    auto nmea = make<AVNMEA>(AVProtocolDirection::out, &ch);
    EXPECT_TRUE(nmea->process());
    ASSERT_EQ(ch->writes.size(), 1u);
    const std::vector<std::string> got = lines(ch->writes[0], "\n");
    // The checksums are literals too, so the sentences are pinned as whole text, and the XOR
    // computed below confirms them independently.
    const std::vector<std::string> want = {
        "$GPRMC,123456,A,4807.0380,N,01131.0000,E,22.4,84.4,201226,3.1,W,A*07\n",
        "$GPGGA,123456,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,0.0,M,,*76\n",
        "$GPGSA,A,3,01,02,03,,05,,07,,09,,11,12,0.9,0.9,2.0*38\n",
    };
    EXPECT_EQ(got, want);
    for (const std::string& line : got)
        expectChecksum(line);
    EXPECT_TRUE(nmea->pending_output().empty());
}

TEST_F(SentenceTest, FieldsAtTheirEdges)
{
    // For -0.5 the whole degrees are 0, so the hemisphere has to come from the sign of the full
    // value. 48.999999999 has 59.99999994 minutes, which four decimals would show as 60.0000; the
    // expected text is 4900.0000 instead.
    struct Case {
        const char* what;
        double lat, lon, knots, course;
        const char* expected; // the RMC fields from latitude to course
    } cases[] = {
        {"south and west of zero", -0.5, -0.5, 0, 0, "0030.0000,S,00030.0000,W,0.0,0.0"},
        {"standing still", 10, 20, 0, 0, "1000.0000,N,02000.0000,E,0.0,0.0"},
        {"westward", 10, 20, 100, 270, "1000.0000,N,02000.0000,E,100.0,270.0"},
        {"south-westward", 10, 20, 100, 225, "1000.0000,N,02000.0000,E,100.0,225.0"},
        {"minutes that round up carry into the degrees", 48.999999999, 179.9999999, 0, 0,
         "4900.0000,N,18000.0000,E,0.0,0.0"},
    };
    for (const Case& c : cases) {
        place(c.lat, c.lon, 0, c.knots, c.course);
        LineChannel* ch = nullptr;
        auto nmea = make<AVNMEA>(AVProtocolDirection::out, &ch);
        nmea->process();
        ASSERT_EQ(ch->writes.size(), 1u) << c.what;
        const std::string rmc = lines(ch->writes[0], "\n").at(0);
        // "$GPRMC,123456,A," is 16 characters long, so the latitude starts at index 16. This
        // depends on the six-digit time set by the fixture's clock.
        EXPECT_EQ(rmc.substr(16, std::strlen(c.expected)), c.expected) << c.what << ": " << rmc;
        EXPECT_NE(rmc.find(",201226,"), std::string::npos) << c.what << ": the year in two digits";
        expectChecksum(rmc);
    }
}

// Every sentence of a Garmin unit with all of them switched on.
class AllSentencesGarmin : public AVGarmin
{
public:
    // Runs after the base constructor and so replaces the mask chosen there. With it one update
    // gives RMC, GGA, GSA and PGRMZ, in that order.
    AllSentencesGarmin() { sentence_mask = 7; }
};

// The numbers of the sentences come out as printf writes them, also at rounding ties,
// for values printf itself must take (too large, not finite) and for a sentence cut at
// its buffer's end, which goes out without a checksum.
TEST_F(SentenceTest, NumbersAreWrittenAsPrintfWritesThem)
{
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    struct Case {
        double lat, lon, metres, knots, course, variation;
    } cases[] = {
        {48.1173, 11.516667, 545.4, 22.4, 84.4, -3.1},
        {0.25, -0.35, 0.25, 0.05, 0.15, 0.25},
        {-0.0, 0.0, -0.04, 0.0, 359.96, -0.05},
        {89.99999999, -179.99999999, 999999.95, 1e6 + 0.25, 180.05, 179.95},
        {12.345678, 123.456789, 1e14 + 0.05, 123456.75, 270.25, 12.25},
        {1e10, -1e10, 1e16, 2e15, 90, 1e16},
        {nan, inf, nan, 0, 0, nan},
        {5, 5, -inf, 0, 0, inf},
        {5, 5, 1e300, 0, 0, -3.4e38},
    };
    // The expected text is built from the properties read back, not from the table. place converts
    // metres to feet and knots to two speed components, and the rounding in those steps could
    // otherwise shift a last digit at a tie.
    for (const Case& c : cases) {
        place(c.lat, c.lon, c.metres, c.knots, c.course, c.variation);
        LineChannel* ch = nullptr;
        auto garmin = make<AllSentencesGarmin>(AVProtocolDirection::out, &ch);
        garmin->process();
        ASSERT_EQ(ch->writes.size(), 1u);

        auto angle = [](double degrees, const char* format, char positive, char negative) {
            // A latitude or longitude that isn't finite is expected as zero, with N or E. The
            // other fields get no such treatment here and go to printf as they are.
            if (!std::isfinite(degrees))
                degrees = 0;
            // One unit is a ten-thousandth of a minute, 60 * 10000 = 600000 to a degree. Rounding
            // comes before the split, so the carry works by itself: 89.99999999 gives 54000000
            // units, which is 90 degrees and 0.0000 minutes. 48.1173 gives 28870380, which is 48
            // degrees and 70380 / 10000 = 7.0380 minutes.
            const long long units = std::llround(std::fabs(degrees) * 600000.0);
            char text[32];
            std::snprintf(text, sizeof text, format, int(units / 600000), double(units % 600000) / 10000.0,
                          degrees < 0 ? negative : positive);
            return std::string(text);
        };
        const std::string lat = angle(avGetDouble("/position/latitude-deg"), "%02d%07.4f,%c", 'N', 'S');
        const std::string lon = angle(avGetDouble("/position/longitude-deg"), "%03d%07.4f,%c", 'E', 'W');
        const double north = avGetDouble("/velocities/speed-north-fps");
        const double east = avGetDouble("/velocities/speed-east-fps");
        // The buffer sizes are part of the expectation. A variation of -3.4e38 has 39 digits
        // before the point, so snprintf cuts it at 31 characters and its W is lost.
        char speed[32], course[32], magvar[32];
        std::snprintf(speed, sizeof speed, "%.1f",
                      std::sqrt(north * north + east * east) * 0.3048 * 0.0005399568034557235 * 3600.0);
        // Adding 0.0 turns a negative zero into a plain one, so that printf doesn't write "-0.0".
        // atan2 gives -90 for due west, which becomes 270. A course of 359.96 prints as 360.0 and
        // isn't wrapped back to 0.
        double degrees = std::atan2(east, north) * (180.0 / 3.141592653589793) + 0.0;
        std::snprintf(course, sizeof course, "%.1f", degrees < 0 ? degrees + 360.0 : degrees);
        // The narrowing to float has to stay, as it can move a value across a rounding tie and so
        // change the printed decimal.
        const float variation = float(avGetDouble("/environment/magnetic-variation-deg"));
        std::snprintf(magvar, sizeof magvar, "%.1f,%c", double(std::fabs(variation)), variation < 0 ? 'W' : 'E');
        const double metres = avGetDouble("/position/altitude-ft") * 0.3048;
        // An altitude of 1e300 metres has about 300 digits, so these sentences are cut at 255
        // characters.
        char rmc[256], gga[256], grmz[256];
        std::snprintf(rmc, sizeof rmc, "$GPRMC,123456,A,%s,%s,%s,%s,201226,%s,A", lat.c_str(), lon.c_str(), speed,
                      course, magvar);
        std::snprintf(gga, sizeof gga, "$GPGGA,123456,%s,%s,1,08,0.9,%.1f,M,0.0,M,,", lat.c_str(), lon.c_str(), metres);
        std::snprintf(grmz, sizeof grmz, "$PGRMZ,%.1f,M,3", metres);

        std::string want;
        for (const char* body : {rmc, gga}) {
            // The 6 stands for "*", two hex digits, CR, LF and the terminator. A sentence cut at
            // 255 characters fails the test and is expected bare, without a line end as well, so
            // the next sentence follows directly.
            want += std::strlen(body) + 6 < 256 ? withChecksum(body) : std::string(body);
            // This compares addresses, not text: the loop variable points at one of the two
            // arrays. The fixed GSA sentence belongs right behind GGA, even when GGA was cut.
            if (body == gga)
                want += "$GPGSA,A,3,01,02,03,,05,,07,,09,,11,12,0.9,0.9,2.0*38\r\n";
        }
        want += std::strlen(grmz) + 6 < 256 ? withChecksum(grmz) : std::string(grmz);
        EXPECT_EQ(ch->writes[0], want) << c.lat << " " << c.lon << " " << c.metres;
    }
}

// By default the Garmin protocol sends RMC and the altitude but no GGA or GSA. The RMC checksum is
// 07 as with the plain protocol, because the line end isn't part of the XOR.
TEST_F(SentenceTest, GarminWritesTheAltitudeAfterTheFixWithCrLf)
{
    place(48.1173, 11.516667, 545.4, 22.4, 84.4, -3.1);
    LineChannel* ch = nullptr;
    auto garmin = make<AVGarmin>(AVProtocolDirection::out, &ch);
    garmin->process();
    ASSERT_EQ(ch->writes.size(), 1u);
    const std::vector<std::string> got = lines(ch->writes[0], "\r\n");
    const std::vector<std::string> want = {
        "$GPRMC,123456,A,4807.0380,N,01131.0000,E,22.4,84.4,201226,3.1,W,A*07\r\n",
        "$PGRMZ,545.4,M,3*2E\r\n",
    };
    EXPECT_EQ(got, want);
}

// A protocol with its sentences switched off sends nothing at all.
class SilentNMEA : public AVNMEA
{
public:
    SilentNMEA() { sentence_mask = 0; }
};

TEST_F(SentenceTest, NothingSelectedWritesNothingAndBiIsRefused)
{
    LineChannel* ch = nullptr;
    auto silent = make<SilentNMEA>(AVProtocolDirection::out, &ch);
    silent->process();
    // Not even an empty write may reach the channel.
    EXPECT_TRUE(ch->writes.empty());

    for (const char* name : {"nmea", "garmin"}) {
        // make can't be used here because it expects open to succeed. The protocols come from the
        // factory by name, and after the refused open they must also report themselves as not
        // enabled.
        std::unique_ptr<AVProtocol> p = avMakeSentenceProtocol(name);
        p->set_direction(AVProtocolDirection::bi);
        p->set_channel(std::make_unique<LineChannel>());
        EXPECT_FALSE(p->open());
        EXPECT_FALSE(p->enabled());
    }
}

TEST_F(SentenceTest, ReceivedLinesMoveTheAircraftOnlyWhenWhole)
{
    const std::string gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    // The last 5 characters are "*47" and the line end. An even number of equal characters XORs to
    // zero, so 20000 added zeros leave 47 correct, and a wrong checksum can't be the reason this
    // line moves nothing.
    const std::string longLine = gga.substr(0, gga.size() - 5) + std::string(20000, '0') + "*47\r\n";
    struct Case {
        const char* what;
        bool garmin;
        std::string line;
        bool moves;
        // Rows that move nothing leave these at zero because the refusal branch compares with the
        // starting state instead. In the moving rows, fields the sentence doesn't carry expect the
        // start values: RMC keeps 1000 feet, PGRMZ keeps position 1, 2. A height without a unit
        // counts as metres, so 100 becomes 328.08 feet.
        double lat = 0, lon = 0, feet = 0;
    } cases[] = {
        {"a fix", false, gga, true, 48.1173, 11.516667, 1789.37},
        {"height in feet", false, withChecksum("$GPGGA,1,4807.038,N,01131.000,E,1,08,0.9,100,F,0,M,,"), true, 48.1173,
         11.516667, 100},
        {"height in metres", false, withChecksum("$GPGGA,1,4807.038,N,01131.000,E,1,08,0.9,100,M,0,M,,"), true,
         48.1173, 11.516667, 328.08},
        {"height without unit", false, withChecksum("$GPGGA,1,4807.038,N,01131.000,E,1,08,0.9,100,,0,M,,"), true,
         48.1173, 11.516667, 328.08},
        {"south and west", false, withChecksum("$GPGGA,1,0030.000,S,00030.000,W,1,08,0.9,100,F,0,M,,"), true, -0.5,
         -0.5, 100},
        {"RMC", false, withChecksum("$GPRMC,123519,A,4807.038,S,01131.000,W,022.4,084.4,230394,003.1,W"), true,
         -48.1173, -11.516667, 1000},
        {"PGRMZ on garmin", true, withChecksum("$PGRMZ,500,F,3"), true, 1, 2, 500},
        {"PGRMZ on nmea", false, withChecksum("$PGRMZ,500,F,3"), false},
        {"no checksum", false, gga.substr(0, gga.size() - 5) + "\r\n", false},
        {"wrong checksum", false, gga.substr(0, gga.size() - 4) + "48\r\n", false},
        {"checksum not hex", false, gga.substr(0, gga.size() - 4) + "4G\r\n", false},
        {"RMC of three fields", false, withChecksum("$GPRMC,123519,A"), false},
        {"name only", false, withChecksum("$GPRMC"), false},
        {"no dollar", false, gga.substr(1), false},
        {"non-numeric latitude", false, withChecksum("$GPGGA,1,48x7.038,N,01131.000,E,1,08,0.9,100,F,0,M,,"), false},
        {"non-numeric height", false, withChecksum("$GPGGA,1,4807.038,N,01131.000,E,1,08,0.9,high,F,0,M,,"), false},
        {"empty longitude", false, withChecksum("$GPGGA,1,4807.038,N,,E,1,08,0.9,100,F,0,M,,"), false},
        {"latitude beyond the pole", false, withChecksum("$GPGGA,1,9107.038,N,01131.000,E,1,08,0.9,100,F,0,M,,"),
         false},
        {"20000-byte line", false, longLine, false},
        {"garbage", true, "$\x01\xff,,,,*,**\r\n", false},
    };
    for (const Case& c : cases) {
        // The state is set anew for each row, so a row can't pass on what an earlier one left
        // behind. place takes metres, hence the conversion for a start at 1000 feet.
        place(1, 2, 1000 * kFeetToMetres);
        avSetDouble("/orientation/heading-deg", 7);
        LineChannel* ch = nullptr;
        // The two branches have different pointer types, so the Garmin one is converted to the
        // base type by name to give the conditional a common type.
        std::unique_ptr<AVNMEA> p = c.garmin ? std::unique_ptr<AVNMEA>(make<AVGarmin>(AVProtocolDirection::in, &ch))
                                             : make<AVNMEA>(AVProtocolDirection::in, &ch);
        ch->lines.push_back(c.line);
        // A rejected line is no error for the caller: process returns true for the bad rows too.
        EXPECT_TRUE(p->process());
        if (!c.moves) {
            // Position, height and heading are checked together because a bad field must not leave
            // half a fix. With "high" as the height, the good latitude in the same sentence
            // mustn't be applied either.
            EXPECT_DOUBLE_EQ(avGetDouble("/position/latitude-deg"), 1) << c.what;
            EXPECT_DOUBLE_EQ(avGetDouble("/position/longitude-deg"), 2) << c.what;
            EXPECT_DOUBLE_EQ(avGetDouble("/position/altitude-ft"), 1000) << c.what;
            EXPECT_DOUBLE_EQ(avGetDouble("/orientation/heading-deg"), 7) << c.what;
            continue;
        }
        EXPECT_NEAR(avGetDouble("/position/latitude-deg"), c.lat, 1e-5) << c.what;
        EXPECT_NEAR(avGetDouble("/position/longitude-deg"), c.lon, 1e-5) << c.what;
        EXPECT_NEAR(avGetDouble("/position/altitude-ft"), c.feet, 0.005) << c.what;
    }
}

TEST_F(SentenceTest, RmcSetsSpeedAndHeadingAndKeepsTheAttitude)
{
    // Roll and pitch start away from zero so that a reset to level flight would show. RMC carries
    // neither of them.
    avSetDouble("/orientation/roll-deg", 10);
    avSetDouble("/orientation/pitch-deg", 5);
    LineChannel* ch = nullptr;
    auto nmea = make<AVNMEA>(AVProtocolDirection::in, &ch);
    ch->lines.push_back(withChecksum("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"));
    nmea->process();
    // The ground speed of the sentence goes into the airspeed property; "022.4" is read as 22.4
    // despite the leading zero.
    EXPECT_NEAR(avGetDouble("/velocities/airspeed-kt"), 22.4, 1e-9);
    EXPECT_NEAR(avGetDouble("/orientation/heading-deg"), 84.4, 1e-4);
    EXPECT_NEAR(avGetDouble("/orientation/roll-deg"), 10, 1e-4);
    EXPECT_NEAR(avGetDouble("/orientation/pitch-deg"), 5, 1e-4);
}

TEST_F(SentenceTest, AFailedReadParsesNothingAndIsCounted)
{
    const std::string gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    LineChannel* ch = nullptr;
    auto nmea = make<AVNMEA>(AVProtocolDirection::in, &ch);
    ch->lines.push_back(gga);
    nmea->process();
    // An assertion, because the rest of the test means something only if the first fix was really
    // applied.
    ASSERT_NEAR(avGetDouble("/position/latitude-deg"), 48.1173, 1e-5);
    // The buffer still holds that fix: failed reads must not apply it again.
    avSetDouble("/position/latitude-deg", 1);
    // No new line is queued, so the only sentence that could set the latitude back to 48.1173 is
    // the one already handled.
    ch->failures = 2;
    nmea->process();
    EXPECT_DOUBLE_EQ(avGetDouble("/position/latitude-deg"), 1);

    // The body is unchanged but the checksum is 00 instead of 47. The count of exactly 1 also
    // shows that the failed reads above weren't counted as checksum failures.
    ch->lines.push_back(gga.substr(0, gga.size() - 4) + "00\r\n");
    nmea->process();
    EXPECT_EQ(nmea->checksum_failures(), 1u);
}

TEST_F(SentenceTest, IgcLogHeaderAndFixes)
{
    avSetString("/sim/aircraft", "petrel");
    LineChannel* ch = nullptr;
    auto igc = make<IGCProtocol>(AVProtocolDirection::out, &ch);
    // The header is written by open, so one write exists before process has been called.
    ASSERT_EQ(ch->writes.size(), 1u);
    const std::vector<std::string> header = lines(ch->writes[0], "\r\n");
    // Guards the indexing below, which relies on the order of the records: date second, glider
    // type fourth, glider ID fifth.
    ASSERT_GE(header.size(), 9u);
    EXPECT_EQ(header[0].substr(0, 1), "A");
    EXPECT_EQ(header[1], "HFDTE201226\r\n");
    EXPECT_EQ(header[3], "HFGTYGliderType:petrel\r\n");
    // No callsign has been set yet, so the record ends right after the colon; the last part of
    // this test sets one.
    EXPECT_EQ(header[4], "HFGIDGliderID:\r\n");
    for (const std::string& h : header)
        EXPECT_TRUE(h[0] == 'A' || h[0] == 'H') << h;

    place(48.1173, 11.516667, 545.4);
    EXPECT_TRUE(igc->process());
    ASSERT_EQ(ch->writes.size(), 2u);
    // Minutes are in thousandths without a point, so 7.038 becomes 07038. The height of 545.4
    // metres appears twice as 00545.
    EXPECT_EQ(ch->writes[1], "B1234564807038N01131000EA0054500545\r\n");

    // Unlike the GPS sentences, fractions are cut here and don't carry: 587.9 metres gives 00587,
    // and 179.999999 degrees stays at 17959999. Heights are held within five digits, so -12 gives
    // 00000 and 199998 gives 99999.
    struct Case {
        int h, m, s;
        double lat, lon, metres;
        const char* record;
    } cases[] = {
        {11, 1, 35, 52 + 6.343 / 60, -(6.198 / 60), 587.9, "B1101355206343N00006198WA0058700587\r\n"},
        {0, 0, 0, -33.5, 151.25, -12, "B0000003330000S15115000EA0000000000\r\n"},
        {23, 59, 59, 0, -179.999999, 99999 * 2.0, "B2359590000000N17959999WA9999999999\r\n"},
    };
    for (const Case& c : cases) {
        std::tm utc{};
        utc.tm_hour = c.h;
        utc.tm_min = c.m;
        utc.tm_sec = c.s;
        // The function takes feet, so the metres of the table are converted first. Only the time
        // of day is filled in, as a fix record has no date; the date is in the header.
        const std::string record = IGCProtocol::fixRecord(utc, c.lat, c.lon, c.metres / kFeetToMetres);
        EXPECT_EQ(record, c.record);
        // 35 characters and the two of the line end. Fixed columns mean that no value may widen
        // its field.
        EXPECT_EQ(record.size(), 37u);
    }

    // Has to be set before make, because the header is written during open.
    avSetString("/sim/multiplay/callsign", "D-KVSM");
    // ch now points at the new protocol's channel. An input IGC protocol still opens and writes
    // its header, but process returns false and adds no record, so the number of writes stays at
    // 1.
    auto in = make<IGCProtocol>(AVProtocolDirection::in, &ch);
    EXPECT_NE(ch->writes.at(0).find("HFGIDGliderID:D-KVSM\r\n"), std::string::npos);
    EXPECT_FALSE(in->process());
    EXPECT_EQ(ch->writes.size(), 1u);
}

} // namespace
