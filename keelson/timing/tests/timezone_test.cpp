/*
 * Tests the path from a position to a local time offset, from the bottom up. avLocaltime is
 * compared with glibc over the system's zone files, then fed small zone files built byte by byte
 * to reach edge cases and damaged input. The zone table is read from a handwritten text for
 * parsing and nearest-zone lookup, and KSTime finally joins both parts. avLocaltime remembers the
 * zone it read last, so tests that rewrite a file under the same path depend on the order of their
 * calls.
 */
#include "keelson/timing/timezone.hpp"
#include "keelson/timing/sim_time.hpp"
#include "keelson/timing/zonefile.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <random>
#include <fstream>
#include <string>
#include <vector>

#include "keelson/debug/exception.hpp"

namespace {

namespace fs = std::filesystem;

// The comparison tests need the system's zone data here; the fixture's files go to a temporary
// directory instead.
const std::string kZoneDir = "/usr/share/zoneinfo";

// glibc's localtime with TZ set to the zone is the reference.
class GlibcLocaltime {
public:
    GlibcLocaltime()
    {
        // An empty _saved records that TZ was unset, which the destructor must tell apart from a
        // TZ set to an empty string.
        if (const char* tz = std::getenv("TZ"))
            _saved = tz;
    }
    ~GlibcLocaltime()
    {
        if (_saved)
            setenv("TZ", _saved->c_str(), 1);
        else
            unsetenv("TZ");
        // glibc keeps the zone it has loaded, so the restored variable takes effect for later
        // tests only after tzset.
        tzset();
    }
    std::tm at(const std::string& zone, time_t t)
    {
        // The leading colon makes glibc take the rest as a file name and not as a rule such as
        // "CET-1". The variable belongs to the whole process, so no other thread may work with
        // local time meanwhile.
        setenv("TZ", (":" + kZoneDir + "/" + zone).c_str(), 1);
        // localtime_r isn't required to look at TZ again by itself, so without this call the
        // result could belong to the previous zone.
        tzset();
        std::tm tm{};
        EXPECT_NE(localtime_r(&t, &tm), nullptr);
        return tm;
    }

private:
    std::optional<std::string> _saved;
};

// Holds all nine standard fields, so comparing two texts compares the whole result and a failure
// prints both dates in readable form.
std::string describe(const std::tm& tm)
{
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d wday %d yday %d dst %d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday, tm.tm_yday, tm.tm_isdst);
    return text;
}

TEST(ZoneFile, LocalTimeMatchesGlibc)
{
    const char* zones[] = {"Europe/Berlin",     "America/New_York", "Australia/Sydney",  "Asia/Kolkata",
                           "Pacific/Chatham",   "America/Sao_Paulo", "Africa/Casablanca", "Europe/Dublin",
                           "Asia/Jerusalem",    "America/Nuuk",     "America/St_Johns",  "Antarctica/Troll",
                           "Pacific/Kiritimati", "UTC",              "right/UTC",         "right/Europe/London",
                           "Asia/Tehran",       "America/Santiago", "Pacific/Apia",      "Europe/Moscow"};
    // Zones under right/ count leap seconds in their time, so the same instant has a larger number
    // there. The late instants lie beyond the stored transitions of many zone files, where the
    // rule at the end of the file decides. The sweep's step of 37 days and 3607 s shifts the time
    // of day as well as the date.
    std::vector<time_t> instants = {
        -2208988800,              // 1900
        -1,        0,          78796799,  78796800,  // before and at the first leap second
        915148800, 915148821,  915148822, 915148823, // 1999 leap second in right/ time
        1483228825, 1483228826, 1483228827,          // 2016-12-31 23:59:60 in right/ time
        1711846799, 1711846800, 1711850400,          // Europe's 2024 spring change
        2147483647, 2147483648, // the 32-bit limit
        2215036800,             // 2040-03-11
        2224101600,             // 2040-06-24
        2234901600,             // 2040-10-27
        4107542399,             // 2100-02-28 23:59:59
        4110000000, 4127000000, // 2100 spring and autumn
        32503680000,            // 3000
    };
    // A sweep through every season of several years, 2030 to 2045.
    for (time_t t = 1893456000; t < 2366841600; t += 86400 * 37 + 3607)
        instants.push_back(t);

    GlibcLocaltime glibc;
    for (const char* zone : zones) {
        for (time_t t : instants) {
            SCOPED_TRACE(::testing::Message() << zone << " at " << t);
            const std::tm expected = glibc.at(zone, t);
            const std::tm* ours = avLocaltime(&t, (kZoneDir + "/" + zone).c_str());
            // Ends the test on null, since the next line reads through the pointer.
            ASSERT_NE(ours, nullptr);
            EXPECT_EQ(describe(*ours), describe(expected));
        }
    }
}

TEST(ZoneFile, LeapSecondShowsAsSixty)
{
    const time_t t = 1483228826; // right/ time of 2016-12-31 23:59:60 UTC
    // 1483228826 is 1483228800, the start of 2017 without leap seconds, plus the 26 inserted
    // before this one. A zone without leap seconds would show 00:00:26 on 1 January.
    const std::tm* tm = avLocaltime(&t, "right/UTC");
    ASSERT_NE(tm, nullptr);
    EXPECT_EQ(tm->tm_hour, 23);
    EXPECT_EQ(tm->tm_min, 59);
    EXPECT_EQ(tm->tm_sec, 60);
    EXPECT_EQ(avLocaltime(nullptr, "right/UTC"), nullptr);
}

TEST(ZoneFile, ZoneNamesResolve)
{
    const time_t t = 1700000000;
    // Both results are copied at once, so the second call can't change the first.
    const std::tm utc = *avLocaltime(&t, "");
    const std::tm colon = *avLocaltime(&t, ":Europe/Berlin");
    EXPECT_EQ(utc.tm_hour, 22);
    EXPECT_EQ(colon.tm_hour, 23);
    // The instant is 22:13:20 UTC on 14 November 2023; Tokyo, nine hours ahead, is already at
    // 07:13:20 the next day.
    EXPECT_EQ(avLocaltime(&t, "Asia/Tokyo")->tm_hour, 7);
}

// Small compiled zone files written by the tests themselves.
class ZoneFileFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The random number and the test's name keep runs at the same time out of each other's
        // files.
        _dir = fs::temp_directory_path() / ("ks_zonefile_" + std::to_string(std::random_device{}()) + "_"
                                            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(_dir);
    }
    void TearDown() override { fs::remove_all(_dir); }

    std::string write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const fs::path path = _dir / name;
        // trunc replaces an earlier file of the same name, which the tests use to break and repair
        // a zone. The stream closes on return, so the bytes are written out before the caller
        // reads the path.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path.string();
    }

    // Appends the low 32 bits of x, highest byte first, as zone files store numbers. Negative
    // values go out in two's complement: -18000 becomes ff ff b9 b0.
    static void be32(std::vector<uint8_t>& v, int64_t x)
    {
        for (int s = 24; s >= 0; s -= 8)
            v.push_back(uint8_t((uint64_t(x) >> s) & 0xff));
    }

    // A local time type: seconds east of UTC and the daylight saving flag.
    struct Type {
        int32_t offset;
        uint8_t dst;
    };
    // A version-1 file: transitions (instant, type), types, abbreviations "AAA\0".
    static std::vector<uint8_t> version1(const std::vector<std::pair<int64_t, uint8_t>>& transitions,
                                         const std::vector<Type>& types, const char* magic = "TZif")
    {
        // The four magic bytes, a version byte of 0 for version 1 and 15 reserved bytes. With the
        // six counts that follow, the header has 44 bytes.
        std::vector<uint8_t> v(20, 0);
        std::copy(magic, magic + 4, v.begin());
        be32(v, 0);                                  // UT indicators
        be32(v, 0);                                  // standard indicators
        be32(v, 0);                                  // leap records
        be32(v, int64_t(transitions.size()));
        be32(v, int64_t(types.size()));
        be32(v, 4);                                  // abbreviation characters
        for (const auto& t : transitions)
            be32(v, t.first);
        // The format keeps all instants together and the type indices after them, so the pairs are
        // written in two passes.
        for (const auto& t : transitions)
            v.push_back(t.second);
        for (const auto& t : types) {
            be32(v, t.offset);
            v.push_back(t.dst);
            // Index of the abbreviation; every type shares the one at 0.
            v.push_back(0);
        }
        for (char c : {'A', 'A', 'A', '\0'})
            v.push_back(uint8_t(c));
        return v;
    }

    fs::path _dir;
};

TEST_F(ZoneFileFixture, BeforeFirstTransitionUsesFirstStandardType)
{
    // Type 0 is daylight time at +2 h and type 1 standard time at +1 h. Before the first
    // transition at 1000 s, type 1 must apply: instant 0 shows hour 1, where simply taking type 0
    // would show 2.
    const std::string path = write("dstfirst", version1({{1000, 0}, {2000, 1}}, {{7200, 1}, {3600, 0}}));
    const time_t before = 0, during = 1500, after = 2500;
    EXPECT_EQ(avLocaltime(&before, path.c_str())->tm_hour, 1);
    EXPECT_EQ(avLocaltime(&before, path.c_str())->tm_isdst, 0);
    EXPECT_EQ(avLocaltime(&during, path.c_str())->tm_hour, 2);
    EXPECT_EQ(avLocaltime(&during, path.c_str())->tm_isdst, 1);
    EXPECT_EQ(avLocaltime(&after, path.c_str())->tm_hour, 1);
}

TEST_F(ZoneFileFixture, WrongMagicWithConsistentDataIsAccepted)
{
    // With no transitions the single type applies throughout: -5 h turns the start of 1970 into
    // 19:00 the evening before.
    const std::string path = write("nomagic", version1({}, {{-18000, 0}}, "XXXX"));
    const time_t t = 0;
    EXPECT_EQ(avLocaltime(&t, path.c_str())->tm_hour, 19);
}

TEST_F(ZoneFileFixture, BrokenFilesThrowAndAreNotRemembered)
{
    std::vector<uint8_t> good = version1({{1000, 0}}, {{3600, 0}});
    // The transition names type 5 though the file has only one type.
    std::vector<uint8_t> badIndex = version1({{1000, 5}}, {{3600, 0}});
    std::vector<uint8_t> noTypes = version1({}, {});
    // The good file has 59 bytes: 44 of header, 4 for the instant, 1 for its index, 6 for the type
    // and 4 for the abbreviation. A cut at 50 ends inside the type.
    std::vector<uint8_t> shortFile(good.begin(), good.begin() + 50);
    const time_t t = 5000;
    for (const auto& bad : {badIndex, noTypes, shortFile, std::vector<uint8_t>{}}) {
        const std::string path = write("zone", bad);
        EXPECT_THROW(avLocaltime(&t, path.c_str()), ks_exception);
        EXPECT_THROW(avLocaltime(&t, path.c_str()), ks_exception); // read again, fails again
        // Repaired under the same name: now it is read.
        write("zone", good);
        ASSERT_NE(avLocaltime(&t, path.c_str()), nullptr);
        EXPECT_EQ(avLocaltime(&t, path.c_str())->tm_hour, 2);
        // Loading another zone displaces the remembered one. Otherwise the next round's broken
        // file, written under the same path, wouldn't be read and the expected exceptions wouldn't
        // come.
        const time_t other = 0;
        avLocaltime(&other, (kZoneDir + "/UTC").c_str()); // forget this zone
    }
    try {
        avLocaltime(&t, (_dir / "missing").c_str());
        FAIL() << "no exception";
    } catch (const ks_exception& e) {
        EXPECT_STREQ(e.getMessage(), "Timezone reading failed");
    }
}

TEST_F(ZoneFileFixture, SameZoneIsReadOnce)
{
    const std::string path = write("zone", version1({}, {{3600, 0}}));
    const time_t t = 0;
    EXPECT_EQ(avLocaltime(&t, path.c_str())->tm_hour, 1);
    write("zone", version1({}, {{7200, 0}}));
    // The file now says +2 h, yet the hour stays 1: the same name again is answered from memory.
    EXPECT_EQ(avLocaltime(&t, path.c_str())->tm_hour, 1);
}

TEST_F(ZoneFileFixture, TableLinesAndNearestZone)
{
    const std::string table = write("zone.tab", [] {
        const std::string text = "# comment line\n"
                                 "DE\t+5230+01322\tEurope/Berlin\n"
                                 "\n"
                                 "XX\t+5230+01322\tDuplicate/First\textra field\n"
                                 "PT\t+3843-00908\tEurope/Lisbon # trailing comment\n"
                                 "AQ\t-720041+0023206\tAntarctica/Troll\r\n"
                                 "BAD\tno coordinates\n"
                                 "ONLY ONE FIELD\n"
                                 "US\t+404251-0740023\tAmerica/New_York";
        return std::vector<uint8_t>(text.begin(), text.end());
    }());
    KSTimeZoneContainer container(table);
    // Of the nine lines, the comment, the empty one, the one without coordinates and the one with
    // a single field are skipped. The last counts although no line break ends it.
    ASSERT_EQ(container.size(), 5u);
    EXPECT_EQ(container.zone(0).countryCode(), "DE");
    EXPECT_EQ(container.zone(1).description(), "Duplicate/First");
    // The name ends at a tab or at '#' and nothing is trimmed, so the space before the comment
    // stays, as does the carriage return in the next entry.
    EXPECT_EQ(container.zone(2).description(), "Europe/Lisbon ");
    EXPECT_EQ(container.zone(3).description(), "Antarctica/Troll\r");
    EXPECT_EQ(container.zone(4).description(), "America/New_York");

    // Seconds are read from the 15-character form.
    const KSGeod troll = *KSTimeZone::parseCoordinates("-720041+0023206");
    EXPECT_NEAR(troll.getLatitudeDeg(), -(72.0 + 0.0 / 60.0 + 41.0 / 3600.0), 1e-12);
    EXPECT_NEAR(troll.getLongitudeDeg(), 2.0 + 32.0 / 60.0 + 6.0 / 3600.0, 1e-12);
    const KSGeod berlin = *KSTimeZone::parseCoordinates("+5230+01322");
    EXPECT_NEAR(berlin.getLatitudeDeg(), 52.5, 1e-12);
    // Degrees without minutes match neither accepted form, so the result is empty and callers must
    // test it before use.
    EXPECT_FALSE(KSTimeZone::parseCoordinates("+52+013").has_value());

    // At a zone's own point the distance is 0; equal distances go to the earlier line.
    EXPECT_EQ(container.nearestZone(berlin)->description(), "Europe/Berlin");
    // fromDeg takes the longitude first: this is 9 degrees west, 39 north, close to Lisbon's entry
    // but not on it.
    EXPECT_EQ(container.nearestZone(KSGeod::fromDeg(-9.0, 39.0))->description(), "Europe/Lisbon ");
    EXPECT_EQ(container.nearestZone(KSGeod::fromDeg(-74.0, 41.0))->description(), "America/New_York");

    try {
        KSTimeZoneContainer missing((_dir / "nothing.tab").string());
        FAIL() << "no exception";
    } catch (const ks_exception& e) {
        EXPECT_EQ(std::string(e.getMessage()), "Unable to open time zone file '" + (_dir / "nothing.tab").string() + "'");
    }
    const std::string empty = write("empty.tab", {});
    // An empty table is no error, but there is no nearest zone, so callers must expect null.
    EXPECT_EQ(KSTimeZoneContainer(empty).nearestZone(berlin), nullptr);
}

TEST(SimTimeZones, LocalOffsetFromTheSystemZones)
{
    const KSGeod berlin = KSGeod::fromDeg(13.4, 52.5);
    const time_t winter = ksTimeGetGMT(126, 0, 15, 12, 0, 0);
    const time_t summer = ksTimeGetGMT(126, 6, 15, 12, 0, 0);
    const time_t future = ksTimeGetGMT(150, 6, 15, 12, 0, 0); // 2050

    KSTime time(berlin, kZoneDir, winter);
    EXPECT_EQ(time.zoneName(), kZoneDir + "/Europe/Berlin");
    // The constructor above was given a zone directory, and the shared table has to be loaded
    // after it.
    ASSERT_NE(ksTimeZoneTable(), nullptr);
    EXPECT_GT(ksTimeZoneTable()->size(), 300u);

    struct Case {
        KSGeod where;
        time_t when;
        int64_t offset;
        const char* zone;
    };
    // Offsets are seconds east of UTC, daylight saving included: January is summer in Sydney,
    // hence 11 h, and Kolkata's 19800 s are five and a half hours.
    const Case cases[] = {
        {berlin, winter, 3600, "Europe/Berlin"},
        {berlin, summer, 7200, "Europe/Berlin"},
        {berlin, future, 7200, "Europe/Berlin"},
        {KSGeod::fromDeg(151.2, -33.9), winter, 39600, "Australia/Sydney"},
        {KSGeod::fromDeg(-74.0, 40.7), summer, -14400, "America/New_York"},
        {KSGeod::fromDeg(88.4, 22.5), future, 19800, "Asia/Kolkata"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        // update() sets the instant and must come first: updateLocalOffset takes only the place,
        // and Berlin's offset differs between the winter and summer instants.
        time.update(c.where, c.when, 0);
        time.updateLocalOffset(c.where, kZoneDir);
        EXPECT_EQ(time.zoneName(), kZoneDir + "/" + c.zone);
        EXPECT_EQ(time.localOffset(), c.offset);
    }

    // A second instance shares the table; an invalid position counts as 0, 0.
    KSTime other(KSGeod(), kZoneDir, winter);
    other.update(KSGeod(), winter, 0);
    other.updateLocalOffset(KSGeod::fromRad(std::nan(""), 0.0), kZoneDir);
    EXPECT_FALSE(other.zoneName().empty());
    EXPECT_EQ(other.localOffset(), 0);
}

} // namespace
