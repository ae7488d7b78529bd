/*
 * Checks the choice of runways by wind, time of day and preference, from the small helpers up to
 * the loaded file. The first tests cover wind components, time windows and ident lists on their
 * own. The RunwayGroups fixture then joins a takeoff and a landing list into a group and asks
 * which runways become active under given wind, limits and runways in use. The last tests load a
 * preference file, compare schedules, groups and log messages with its text, and check that an
 * incomplete or absent file leaves the preferences unloaded.
 */
#include "src/Airports/runwayprefloader.hpp"
#include "src/Airports/runwayprefs.hpp"
#include "src/Airports/tests/airport_fixture.hpp"

#include "keelson/debug/exception.hpp"

#include <gtest/gtest.h>

namespace {

using airporttest::AirportTest;
using navtest::LogCapture;

TEST(RunwayWind, HeadAndCrossComponents)
{
    // The components are speed times cosine and sine of the angle between wind and heading, the
    // sine part without its sign. For 20 kt from 300 on heading 270 the angle is 30 degrees: 17.32
    // ahead and 10 across. From 10 on heading 350 the angle has to come out as 20, not 340 the
    // other way with a changed sign.
    const struct {
        double speed, from, heading, head, cross;
    } cases[] = {
        {20, 300, 270, 17.320508, 10.0},  // 30 degrees off
        {20, 240, 270, 17.320508, 10.0},  // the other side: cross wind is never negative
        {10, 270, 90, -10.0, 0.0},        // straight from behind
        {10, 10, 350, 9.396926, 3.420201}, // across north
        {0, 123, 90, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        const RunwayWind w = runwayWindComponents(c.speed, c.from, c.heading);
        EXPECT_NEAR(w.headKt, c.head, 1e-6) << c.from << " on " << c.heading;
        EXPECT_NEAR(w.crossKt, c.cross, 1e-6) << c.from << " on " << c.heading;
    }
}

TEST(RunwaySchedules, WindowsIncludeTheirEndsAndMayRunOverMidnight)
{
    RunwaySchedule day;
    day.addWindow(parseTimeOfDay("0:00"), parseTimeOfDay("11:59"), "morning");
    day.addWindow(parseTimeOfDay("12:00"), parseTimeOfDay("23:59"), "afternoon");
    RunwaySchedule night;
    // The end lies before the start, so the window runs from 82800 over midnight to 3600. Both
    // ends belong to it: 3600 is still night, 3601 is not.
    night.addWindow(parseTimeOfDay("23:00"), parseTimeOfDay("01:00"), "night");
    const struct {
        const RunwaySchedule* schedule;
        int64_t time;
        const char* name;
    } cases[] = {
        {&day, 0, "morning"},       {&day, 43140, "morning"}, {&day, 43170, ""},  // 11:59:30 is in neither
        {&day, 43200, "afternoon"}, {&night, 1800, "night"},  {&night, 82800, "night"},
        {&night, 3600, "night"},    {&night, 3601, ""},       {&night, 43200, ""},
    };
    // An empty name means that no window holds the time.
    for (const auto& c : cases)
        EXPECT_EQ(c.schedule->scheduleNameAt(c.time), c.name) << c.time;
}

TEST(RunwaySchedules, TimesOfDay)
{
    // Seconds since midnight: 7 x 3600 + 30 x 60 = 27000.
    EXPECT_EQ(parseTimeOfDay("7:30"), 27000);
    EXPECT_EQ(parseTimeOfDay("23:59"), 86340);
    // The hour may have one digit, the minutes need two, and 24:00 is the latest time accepted.
    for (const char* good : {"0:00", "07:30", "23:59", "24:00"})
        EXPECT_TRUE(isTimeOfDay(good)) << good;
    for (const char* bad : {"7", "", "7:3", "25:00", "24:01", "12:60", "ab:cd", "-1:00", " 7:30"})
        EXPECT_FALSE(isTimeOfDay(bad)) << bad;
}

TEST(RunwayUseLists, IdentsAreStrippedAndPadded)
{
    RunwayUseList list;
    // A single digit gets a zero in front and the blank before 27L is dropped, so that the idents
    // match the airport's own runway names.
    list.assign("takeoff", "9, 27L,36");
    EXPECT_EQ(list.getType(), "takeoff");
    EXPECT_EQ(list.idents(), (std::vector<std::string>{"09", "27L", "36"}));
    RunwayUseList empty;
    // Empty text still gives one entry, "0", so the list of idents is not empty here.
    empty.assign("landing", "");
    EXPECT_EQ(empty.idents(), std::vector<std::string>{"0"});
}

class RunwayGroups : public AirportTest
{
protected:
    void SetUp() override
    {
        AirportTest::SetUp();
        apt = airport(addAirport("EHXX", {{"09L", 90, 3000}, {"27R", 270, 3000}, {"09R", 90, 3000}, {"27L", 270, 3000}}));
        group.setName("day");
        RunwayUseList takeoff, landing;
        // Entries at the same position form a set: 27L with 27R is the first choice, 09R with 09L
        // the second.
        takeoff.assign("takeoff", "27L,09R");
        landing.assign("landing", "27R,09L");
        group.add(takeoff);
        group.add(landing);
    }

    // Reads the selection back as "type ident" in the order the group keeps it, so a comparison
    // also checks that order.
    std::vector<std::string> active()
    {
        std::vector<std::string> names;
        for (int i = 0; i < group.getActiveCount(); ++i) {
            std::string name, type;
            group.getActive(i, name, type);
            names.push_back(type + " " + name);
        }
        return names;
    }

    KSSharedPtr<AVAirport> apt;
    RunwayGroup group;
};

TEST_F(RunwayGroups, TheMostPreferredUsableSetWinsAndRunwaysInUseStay)
{
    const std::vector<std::string> first = {"takeoff 27L", "landing 27R"};
    const std::vector<std::string> second = {"takeoff 09R", "landing 09L"};
    // The numbers are wind speed, wind direction, tail wind limit and cross wind limit, then come
    // the runways in use. In calm air even limits of 0 are kept.
    group.selectActive(apt.get(), 0, 0, 0, 0, {});
    EXPECT_EQ(active(), first);
    // Both sets are usable in calm air, so the runways in use outweigh the order of preference.
    group.selectActive(apt.get(), 0, 0, 0, 0, {"09R", "09L"});
    EXPECT_EQ(active(), second);
    // Wind 270 at 10: 10 kt of tail wind on the 09 ends, over a limit of 5.
    group.selectActive(apt.get(), 10, 270, 5, 20, {"09R", "09L"});
    EXPECT_EQ(active(), first);
    // On the 09 ends 10 x sin(pi) of cross wind already fails a limit of exactly 0.
    group.selectActive(apt.get(), 10, 270, 20, 0, {"09R", "09L"});
    // The 10 kt of tail wind is within the limit of 20 here, so the cross wind alone rules out the
    // 09 ends: in floating point the sine of pi is a tiny number above 0. On the 27 ends the angle
    // is 0 and so is the cross wind.
    EXPECT_EQ(active(), first);
    // Wind from 0 blows square across all four runway ends: 40 kt against a limit of 20 leaves no
    // runway, and the selection is emptied rather than kept from before.
    group.selectActive(apt.get(), 40, 0, 5, 20, {});
    EXPECT_TRUE(active().empty());

    LogCapture log;
    std::string name = "kept", type = "kept";
    // The count is 0 now, so it is itself the first invalid index; the call logs this and leaves
    // the caller's strings as they were.
    group.getActive(group.getActiveCount(), name, type);
    EXPECT_TRUE(log.saw("RunwayGroup::getActive: invalid index 0"));
    EXPECT_EQ(name, "kept");
}

TEST_F(RunwayGroups, WithoutAFullSetOneLandingAndOneTakeoffListAreTried)
{
    RunwayUseList third;
    third.assign("landing", "36,36");  // no runway 36 here: no full set is ever usable
    group.add(third);
    LogCapture log;
    group.selectActive(apt.get(), 0, 0, 0, 0, {});
    EXPECT_TRUE(log.saw("no such runway:36 at EHXX"));
    // The first entry of each kind is usable in calm air. Landing comes first in this fallback,
    // while a full set keeps the order of the group's lists.
    EXPECT_EQ(active(), (std::vector<std::string>{"landing 27R", "takeoff 27L"}));
}

constexpr const char* kRunwayUse = R"(<?xml version="1.0"?>
<rwyuse>
  <schedules>
    <com>
      <wind tail="5" cross="20"/>
      <time start="07:00" end="22:59" schedule="day"/>
      <time start="23:00" end="06:59" schedule="night"/>
      <time start="12:00" schedule="broken"/>
      <time start="7" end="8:00" schedule="broken"/>
    </com>
    <gen>
      <time start="0:00" end="23:59" schedule="day"/>
    </gen>
  </schedules>
  <schedule name="day">
    <takeoff>27L,09R</takeoff>
    <landing>27R,09L</landing>
  </schedule>
  <schedule name="night">
    <takeoff>9R</takeoff>
    <landing>9L</landing>
  </schedule>
</rwyuse>
)";

TEST_F(RunwayGroups, TheFileGivesSchedulesLimitsAndGroups)
{
    writeFile("EHXX", "rwyuse", kRunwayUse);
    AVRunwayPreference prefs(apt.get());
    LogCapture log;
    loadRunwayPreferences(prefs);
    // Takes the messages now, so that they can be searched for the exact file and line below.
    const std::vector<std::string> said = log.take();
    ASSERT_TRUE(prefs.isLoaded());
    const RunwaySchedule* com = prefs.scheduleFor("com");
    ASSERT_NE(com, nullptr);
    EXPECT_EQ(com->getTailWind(), 5.0);
    EXPECT_EQ(com->getCrossWind(), 20.0);
    EXPECT_EQ(com->numWindows(), 2u) << "the two broken windows are left out";
    // 00:30 falls in the window from 23:00 to 06:59, which runs over midnight.
    EXPECT_EQ(com->scheduleNameAt(parseTimeOfDay("00:30")), "night");
    EXPECT_EQ(com->scheduleNameAt(parseTimeOfDay("12:00")), "day");
    EXPECT_EQ(prefs.scheduleFor("gen")->getTailWind(), 5.0) << "a type without its own wind keeps the last";
    // A known type that the file does not mention has a schedule without windows; an unknown type
    // gives null.
    EXPECT_EQ(prefs.scheduleFor("mil")->numWindows(), 0u);
    EXPECT_EQ(prefs.scheduleFor("glider"), nullptr);
    ASSERT_NE(prefs.groupByName("night"), nullptr);
    EXPECT_EQ(prefs.groupByName("night")->lists()[0].idents(), std::vector<std::string>{"09R"});
    EXPECT_EQ(prefs.groupByName("evening"), nullptr);

    const std::string file = (scenery / "Airports/E/H/X/EHXX.rwyuse.xml").utf8Str();
    // Each message must begin with the file's path and line, and the count of 2 also catches one
    // that is logged twice.
    int broken = 0;
    for (const std::string& line : said)
        broken += line.find(file + ":8: runway-use time window needs start, end and schedule") == 0
                  || line.find(file + ":9: runway-use time window has a time that is no H:MM ('7', '8:00')") == 0;
    EXPECT_EQ(broken, 2);

    // The dynamics takes a copy; its airport stays its own.
    KSSharedPtr<AVAirport> other = airport(addAirport("EHYY", {}));
    AVRunwayPreference copy(other.get());
    copy = prefs;
    EXPECT_TRUE(copy.isLoaded());
    EXPECT_EQ(copy.airportIdent(), "EHYY");
    EXPECT_EQ(copy.groups().size(), 2u);
}

TEST_F(RunwayGroups, AFileWithoutItsClosingElementIsNotLoaded)
{
    // The schedule itself is complete; only the closing rwyuse tag is absent, and that alone keeps
    // the preferences from counting as loaded.
    writeFile("EHXX", "rwyuse", "<rwyuse><schedule name=\"day\"><takeoff>27L</takeoff></schedule>");
    AVRunwayPreference prefs(apt.get());
    loadRunwayPreferences(prefs);
    EXPECT_FALSE(prefs.isLoaded());
    // No preference file is written for EHZZ, which ends in the same unloaded state.
    AVRunwayPreference none(airport(addAirport("EHZZ", {})).get());
    loadRunwayPreferences(none);
    EXPECT_FALSE(none.isLoaded());
}

} // namespace
