// The option value parsers: dates (64-bit, so 2041 works), hours-minutes-seconds, value
// pairs and wind texts.

#include "src/Main/option_parsers.hpp"

#include "src/Main/tests/test_support.hpp"

#include "keelson/timing/sim_time.hpp"

#include <gtest/gtest.h>

namespace {

TEST(OptionParsers, DateTimeFieldsAndErrors)
{
    struct Case {
        const char* text;
        int64_t expected;  // -2: a valid time that depends on the clock
        const char* logged;
    };
    const Case cases[] = {
        {"2021:6:15:12:30:00", 1623760200, "Configuring startup time to "},
        {"2041:3:1:0:0:0", 2245708800, nullptr},          // beyond 2038-01-19: no wrap
        {"2200:1:1:0:0:0", 7258118400, nullptr},
        {"1970:1:1:0:0:0", 0, nullptr},
        {"", -1, nullptr},
        {"1969:1:1", -1, "Invalid year '1969'. Use 1970 or later."},
        {"2021-06-15", -1, "Illegal character in time string for year: '-'."},
        {"2021:13:01", -2, "Invalid month in '2021:13:01'. Valid range is 1-12."},
        {"2021:6:15x", -2, "Illegal character in time string for day: 'x'."},
        {"99999999999999999999", -1, "Invalid year"},
    };
    for (const Case& c : cases) {
        avtest::LogCapture log(KS_INFO);
        const int64_t result = parse_date_time(c.text);
        const auto messages = log.take();
        if (c.expected == -2)
            EXPECT_GT(result, 0) << c.text;
        else
            EXPECT_EQ(result, c.expected) << c.text;
        if (c.logged) {
            EXPECT_TRUE(avtest::LogCapture::contains(messages, c.logged)) << c.text;
        }
    }
}

TEST(OptionParsers, MissingDateFieldsKeepTheCurrentUtcValues)
{
    KSTime now;
    now.update(KSGeod(), 0, 0);
    const std::tm utc = now.utc();
    // 2021 alone: this month, day and time of day in 2021.
    const int64_t yearOnly = parse_date_time("2021");
    const int64_t expected = ksTimeGetGMT(121, utc.tm_mon, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    EXPECT_NEAR(static_cast<double>(yearOnly), static_cast<double>(expected), 5.0);
    // An empty month keeps the current one; day 20 is set.
    const int64_t day20 = parse_date_time("2021::20:0:0:0");
    EXPECT_EQ(day20, ksTimeGetGMT(121, utc.tm_mon, 20, 0, 0, 0));
}

TEST(OptionParsers, HoursMinutesSeconds)
{
    struct Case {
        const char* text;
        double expected;
    };
    const Case cases[] = {
        {"-1:30", -1.5}, {"+0:0:36", 0.01}, {"12", 12}, {"1:2:3:4", 1 + 2 / 60.0 + 3 / 3600.0},
        {"12.5", 12.5}, {"", 0}, {"abc", 0}, {"-0:30", -0.5},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(parse_time(c.text), c.expected, 1e-12) << c.text;
    // A field longer than the limit is read from its first 255 characters.
    EXPECT_NEAR(parse_time("1" + std::string(300, '0')), 1e254, 1e240);
}

TEST(OptionParsers, ValuePairsAndWind)
{
    double a = -1, b = -1;
    EXPECT_FALSE(parse_value_pair("108.5", a, b));
    EXPECT_EQ(a, -1);
    EXPECT_DOUBLE_EQ(b, 108.5);
    EXPECT_TRUE(parse_value_pair("270:108.5", a, b));
    EXPECT_DOUBLE_EQ(a, 270);
    EXPECT_DOUBLE_EQ(b, 108.5);

    struct Case {
        const char* text;
        bool ok;
        double low, high, speed, gust;
    };
    const Case cases[] = {
        {"270@15", true, 270, 270, 15, 15},
        {"270:300@15:25", true, 270, 300, 15, 25},
        {"250:290@10:25", true, 250, 290, 10, 25},
        {"x@y", true, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        double low = -1, high = -1, speed = -1, gust = -1;
        ASSERT_EQ(parse_wind_values(c.text, low, high, speed, gust), c.ok) << c.text;
        EXPECT_EQ(low, c.low) << c.text;
        EXPECT_EQ(high, c.high) << c.text;
        EXPECT_EQ(speed, c.speed) << c.text;
        EXPECT_EQ(gust, c.gust) << c.text;
    }
    double low = -1, high = -1, speed = -1, gust = -1;
    EXPECT_FALSE(parse_wind_values("270", low, high, speed, gust));
    EXPECT_EQ(low, -1);
    EXPECT_EQ(gust, -1);
}

TEST(OptionParsers, NumbersAreTheLeadingNumber)
{
    EXPECT_EQ(avOptionDouble("2.5x"), 2.5);
    EXPECT_EQ(avOptionDouble("abc"), 0);
    EXPECT_EQ(avOptionInt("abc"), 0);
    EXPECT_EQ(avOptionInt("42rest"), 42);
    EXPECT_EQ(avOptionInt("99999999999999"), INT_MAX);  // held to the range, no overflow
}

} // namespace
