#include "src/Traffic/sched_flight.hpp"

#include "src/Main/tests/test_support.hpp"

#include <gtest/gtest.h>

namespace {

using avtest::LogCapture;

// Wednesday 2024-01-03 12:00:00 UTC.
constexpr int64_t kWednesdayNoon = 1704283200;

AVScheduledFlight flight(const std::string& dep, const std::string& arr, const std::string& repeat,
                         int64_t now = kWednesdayNoon)
{
    return AVScheduledFlight("PTL1", "IFR", "CYVR", "CYYJ", 120, dep, arr, repeat, "0", AVTrafficClock::at(now));
}

bool logged(const std::vector<avtest::LoggedMessage>& log, const std::string& part)
{
    for (const auto& m : log)
        if (m.text.find(part) != std::string::npos)
            return true;
    return false;
}

} // namespace

// Weekly and daily times on a Wednesday noon (checked with `date -u -d @...`): a time of the
// week already past moves a week ahead, a flight over midnight departs in the period before
// its arrival, the same at 23:30 when the departure itself is past.
TEST(ScheduledFlight, TimesAreTheNextOccurrenceOnTheClock)
{
    struct Case {
        const char* dep;
        const char* arr;
        const char* repeat;
        int64_t now;
        int64_t departure, arrival;
    } cases[] = {
        {"3/10:00:00", "3/11:00:00", "WEEK", kWednesdayNoon, 1704880800, 1704884400},
        {"5/10:00:00", "5/11:00:00", "WEEK", kWednesdayNoon, 1704448800, 1704452400},
        {"1/14:00:00", "1/15:00:00", "WEEK", kWednesdayNoon, 1704722400, 1704726000},
        {"23:00:00", "01:00:00", "24Hr", kWednesdayNoon, 1704322800, 1704330000},
        {"23:00:00", "01:00:00", "24Hr", kWednesdayNoon + 11 * 3600 + 1800, 1704322800, 1704330000},
        {"9:30", "10:45", "24Hr", kWednesdayNoon, 1704360600, 1704365100},  // one-digit hours, no seconds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dep);
        const AVScheduledFlight f = flight(c.dep, c.arr, c.repeat, c.now);
        ASSERT_TRUE(f.isValid()) << f.problem();
        EXPECT_EQ(f.getDepartureTime(), c.departure);
        EXPECT_EQ(f.getArrivalTime(), c.arrival);
    }
}

// Repeat texts: the whole leading number of "<n>Hr" counts (168Hr is a week), "WEEK" anywhere
// is a week, anything else a year with an alert; periods that are not positive and times
// without colons refuse the flight.
TEST(ScheduledFlight, RepeatPeriodsAndRefusedTexts)
{
    const std::pair<const char*, int64_t> periods[] = {
        {"WEEK", 604800}, {"WEEKLY", 604800}, {"24Hr", 86400}, {"2Hr", 7200}, {"168Hr", 604800}};
    for (const auto& [text, seconds] : periods) {
        SCOPED_TRACE(text);
        const AVScheduledFlight f = flight("10:00:00", "11:00:00", text);
        EXPECT_TRUE(f.isValid());
        EXPECT_EQ(f.getRepeatPeriod(), seconds);
    }
    {
        LogCapture log(KS_ALERT);
        const AVScheduledFlight f = flight("10:00:00", "11:00:00", "daily");
        EXPECT_EQ(f.getRepeatPeriod(), 31536000);
        EXPECT_TRUE(logged(log.take(), "Unknown repeat period in flight plan of flight 'PTL1': daily"));
    }
    const std::pair<const char*, const char*> refused[][2] = {
        {{"10:00:00", "0Hr"}, {"11:00:00", ""}},
        {{"10:00:00", "-5Hr"}, {"11:00:00", ""}},
        {{"10:00:00", "Hr"}, {"11:00:00", ""}},
        {{"1000", "WEEK"}, {"11:00:00", ""}},
        {{"3/10:00:00", "WEEK"}, {"3/1100", ""}},
        {{"x/10:00:00", "WEEK"}, {"3/11:00", ""}},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(std::string(r[0].first) + " " + r[1].first + " " + r[0].second);
        const AVScheduledFlight f = flight(r[0].first, r[1].first, r[0].second);
        EXPECT_FALSE(f.isValid());
        EXPECT_FALSE(f.problem().empty());
    }
}

// Shifting by whole periods: an arrival exactly now or now plus a period stays, a flight
// under way stays, one long past or far ahead comes into the window, the duration never changes.
TEST(ScheduledFlight, ShiftIntoWindowKeepsTheDuration)
{
    const int64_t day = 86400;
    struct Case {
        int64_t arrivalOffset;  // from now
        int64_t expected;
    } cases[] = {{0, 0}, {day, day}, {-1, day - 1}, {day + 1, 1}, {-100 * day - 5, day - 5}, {40 * day + 7, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arrivalOffset);
        AVScheduledFlight f;
        f.setTimes(kWednesdayNoon + c.arrivalOffset - 3600, kWednesdayNoon + c.arrivalOffset, day);
        f.shiftIntoWindow(kWednesdayNoon);
        EXPECT_EQ(f.getArrivalTime() - kWednesdayNoon, c.expected);
        EXPECT_EQ(f.getArrivalTime() - f.getDepartureTime(), 3600);
    }
    AVScheduledFlight zero;  // no period: left as it is rather than looping
    zero.setTimes(10, 20, 0);
    zero.shiftIntoWindow(kWednesdayNoon);
    EXPECT_EQ(zero.getArrivalTime(), 20);
}
