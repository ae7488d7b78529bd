// The KLN89's calculator (plan length and time, alarm, countdown, elapsed timer), setup
// (units, first character, airspace alert, brightness), altitude (baro setting and its units),
// nearest and other-information pages.
#include "src/Instrumentation/KLN89/tests/kln89_fixture.hpp"

namespace {

// These are indices into the unit's page list, which counts from APT at 0. A page added ahead of
// them shifts all three.
constexpr int kCal = 8, kSet = 9, kOth = 10;

class Kln89SettingsTest : public kln89test::UnitPageTest
{
protected:
    void SetUp() override
    {
        // The base fixture comes first, then the unit is started, and last the clock is set to
        // 10:00. The alarm, countdown and elapsed times expected below are reckoned from that
        // 10:00, so changing it changes their numbers.
        UnitPageTest::SetUp();
        start();
        clock(10, 0);
    }
    // The page type and the index have to agree, since the index picks the page and the type says
    // what it is taken for.
    KLN89CalPage& cal() { return page<KLN89CalPage>(kCal); }
    KLN89SetPage& set() { return page<KLN89SetPage>(kSet); }
    /// Plan 0 along the equator, its legs that many nautical miles long.
    void plan(std::initializer_list<double> legsNm)
    {
        // The plan is written straight into the unit's plan 0, which gets one waypoint more than
        // there are legs. An empty list therefore leaves WPA alone, a plan without a leg.
        auto& wps = u()._flightPlans[0]->waypoints;
        wps.clear();
        double lon = 0.0;
        wps.emplace_back("WPA", 0.0f, 0.0f, GPS_WP_USR);
        // A writable array, because its third letter is stepped after each leg: the first leg ends
        // at WPB, the second at WPC.
        char id[] = "WPB";
        for (double nm : legsNm) {
            // On the equator a difference of longitude is the distance itself as an angle. Legs of
            // 40 and 60 nm put WPB at 40 nm and WPC at 100 nm. The sum is kept in double and
            // narrowed to float only when stored, so rounding does not build up from leg to leg.
            lon += nm * DCLGPS::kRadPerNm;
            wps.emplace_back(id, 0.0f, float(lon), GPS_WP_USR);
            ++id[2];
        }
    }
};

TEST_F(Kln89SettingsTest, CalOneGivesThePlansLengthAndTimeAt110Knots)
{
    show(kCal, 0);
    plan({});
    redraw();
    // A single waypoint counts as no plan, so the fields show dashes. rows() lists the lines from
    // the top with trailing blanks cut, while right(n) counts from the bottom, 3 being the top
    // line, and keeps all 16 characters.
    EXPECT_EQ(rows(), (std::vector<std::string>{">Fpl: 0  ----", "      To ----", "       ESA ----'", "       ETE"}));

    plan({40.0, 60.0});
    redraw();
    EXPECT_EQ(right(3), ">Fpl: 0  WPA    ");
    EXPECT_EQ(right(2), "      To WPC    ");
    EXPECT_EQ(right(1).substr(0, 6), " 100nm");
    // 100 nm at 56.5889 m/s is 3272.7 s: 54.5 minutes, shown rounded up.
    EXPECT_EQ(right(0), " 110kt ETE 0:55 ");

    u()._distUnits = u()._velUnits = 1;
    redraw();
    // 100 nm times 1.852 is 185.2 km.
    EXPECT_EQ(right(1).substr(0, 6), " 185Km");
}

TEST_F(Kln89SettingsTest, CalThreeSetsTheAlarmByTimeOrCountdownAndHandsItOverOnLeaving)
{
    // Subpages count from 0 in the code and from 1 on the display, so 2 here is CAL 3.
    show(kCal, 2);
    cursor();
    // Positions 2 and 3 are the alarm's hours and minutes, 4 and 5 those of the countdown, and 6
    // is the elapsed line.
    ASSERT_EQ(cal()._maxULinePos, 6);
    redraw();
    EXPECT_EQ(right(2), "Alarm at:  ---- ");
    EXPECT_EQ(right(1), "      in:  -:-- ");

    // The first step on the alarm's hours starts from the clock.
    struct Step {
        int position, step;
        int hours, minutes; // the alarm after the step
    };
    // The rows form one sequence, each going on from the alarm the row before left. The last one
    // takes a minute from 10:00 and borrows from the hours to reach 9:59.
    const Step steps[] = {{2, -1, 9, 0}, {2, 1, 10, 0}, {3, 1, 10, 1}, {3, -1, 10, 0}, {3, -1, 9, 59}};
    for (const Step& s : steps) {
        cal()._uLinePos = s.position;
        s.step < 0 ? cal().Knob2Left1() : cal().Knob2Right1();
        EXPECT_EQ(cal()._alarmEntry._hr, s.hours) << s.position << " " << s.step;
        EXPECT_EQ(cal()._alarmEntry._min, s.minutes) << s.position << " " << s.step;
    }
    redraw();
    EXPECT_EQ(right(2), "Alarm at:  0959 ");
    EXPECT_EQ(right(1), "      in:  -:-- ") << "23:59 from now is no countdown";
    EXPECT_FALSE(u()._alarmSet) << "not before the page is left";
    // Until now the steps changed only the page's own _alarmEntry. Losing the focus is what copies
    // it to the unit's _alarmTime and sets _alarmSet.
    cal().LoseFocus();
    EXPECT_TRUE(u()._alarmSet);
    EXPECT_EQ(u()._alarmTime._hr, 9);
    EXPECT_EQ(u()._alarmTime._min, 59);
}

TEST_F(Kln89SettingsTest, TheCountdownStartsAtItsEndsAndItsHoursWrapBetweenNineAndZero)
{
    show(kCal, 2);
    cursor();
    struct Case {
        int position, step;
        int hours, minutes;
    };
    // An unset countdown starts at 9:00 or 9:59 to the left and 1:00 or 0:01 to the right.
    for (const Case& c : {Case{4, -1, 9, 0}, Case{5, -1, 9, 59}, Case{4, 1, 1, 0}, Case{5, 1, 0, 1}}) {
        // Clearing the flag makes the countdown count as unset again, whatever _countdown still
        // holds. Without it a case would step on from the value of the case before.
        cal()._alarmEntrySet = false;
        cal()._uLinePos = c.position;
        c.step < 0 ? cal().Knob2Left1() : cal().Knob2Right1();
        EXPECT_EQ(cal()._countdown._hr, c.hours) << c.position << " " << c.step;
        EXPECT_EQ(cal()._countdown._min, c.minutes) << c.position << " " << c.step;
    }
    // The last case left the entry set, so the next step moves on from 9:30 instead of taking a
    // start value. The hours wrap from 9 to 0 with the minutes kept, and the alarm follows: 10:00
    // plus 0:30 is 10:30.
    cal()._countdown = ClockTime(9, 30);
    cal()._uLinePos = 4;
    cal().Knob2Right1();
    EXPECT_EQ(cal()._countdown._hr, 0);
    EXPECT_EQ(cal()._countdown._min, 30);
    EXPECT_EQ(cal()._alarmEntry._hr, 10) << "now plus the countdown";
    EXPECT_EQ(cal()._alarmEntry._min, 30);
    cal().Knob2Left1();
    EXPECT_EQ(cal()._countdown._hr, 9);
    EXPECT_EQ(cal()._countdown._min, 30);
    redraw();
    // Back at 9:30 the alarm is 10:00 plus 9:30, which is 19:30.
    EXPECT_EQ(right(2), "Alarm at:  1930 ");
    EXPECT_EQ(right(1), "      in:  9:30 ");
}

TEST_F(Kln89SettingsTest, ClrOnTheElapsedLineRestartsTheTimer)
{
    show(kCal, 2);
    // The elapsed time is the clock less this time: 10:00 less 8:30 gives 1:30. CLR on position 6
    // moves the start to the present time, so 11:15 then reads 1:15 and 21:00, eleven hours on,
    // reads dashes.
    u()._powerOnTime = ClockTime(8, 30);
    cursor();
    cal()._uLinePos = 5;
    cal().ClrPressed();
    redraw();
    EXPECT_EQ(right(0), "Elapsed    1:30 ") << "CLR elsewhere does nothing";
    cal()._uLinePos = 6;
    redraw(0.0, true);
    EXPECT_EQ(right(0), "Elapsed         ") << "the line blinks under the cursor";
    cal().ClrPressed();
    redraw();
    EXPECT_EQ(right(0), "Elapsed    0:00 ");
    clock(11, 15);
    redraw();
    EXPECT_EQ(right(0), "Elapsed    1:15 ");
    clock(21, 0);
    redraw();
    EXPECT_EQ(right(0), "Elapsed    -:-- ") << "ten hours or more";
}

TEST_F(Kln89SettingsTest, TheOtherCalculatorsShowLabelsOnly)
{
    const std::vector<std::string> labels[] = {
        {" PRESSURE ALT", "Ind:", "Baro:", "Prs"},   {" DENSITY ALT", "Prs:", "Temp:", "Den"},
        {"CAS:", "Prs:", "Temp:", "TAS"},            {"TAS:", "Hdg:", "Headwind:", "    True"},
        {"", "", "SUNRISE", "SUNSET"},
    };
    // Indices 3 to 7 are CAL 4 to CAL 8. The knob and CLR are worked before the redraw, so that an
    // effect of theirs would show up in the labels or in the subpage.
    for (int sub = 3; sub < 8; ++sub) {
        show(kCal, sub);
        cursor();
        cal()._uLinePos = 1;
        cal().Knob2Right1();
        cal().Knob2Left1();
        cal().ClrPressed();
        redraw();
        EXPECT_EQ(rows(), labels[sub - 3]) << "CAL " << sub + 1;
        EXPECT_EQ(cal().GetSubPage(), sub);
        cursor(false);
    }
}

TEST_F(Kln89SettingsTest, SetEightSwitchesDistanceAndSpeedTogetherAndTheBaroUnitWraps)
{
    show(kSet, 7);
    cursor();
    // Three lines can be reached: 1 is the baro unit, 2 the altitude unit and 3 distance with
    // speed.
    EXPECT_EQ(set()._maxULinePos, 3);
    set()._uLinePos = 3;
    set().Knob2Right1();
    EXPECT_EQ(u()._distUnits, 1);
    EXPECT_EQ(u()._velUnits, 1);
    redraw();
    EXPECT_EQ(right(0).substr(0, 13), "Dist-Vel: km-");
    EXPECT_EQ(left(3).substr(4), "km") << "the left field's distance";
    show(kCal, 0);
    u()._flightPlans[0]->waypoints = {GPSWaypoint("A", 0, 0, GPS_WP_USR),
                                      GPSWaypoint("B", 0, float(10 * DCLGPS::kRadPerNm), GPS_WP_USR)};
    redraw();
    // 10 nm is 18.52 km, shown to the nearest whole kilometre.
    EXPECT_EQ(right(1).substr(0, 6), "  19Km");
    show(kSet, 7);
    set().Knob2Left1();
    EXPECT_EQ(u()._distUnits, 0);
    EXPECT_EQ(u()._velUnits, 0);
    redraw();
    EXPECT_EQ(right(0), "Dist-Vel: nm-kt ");

    set()._uLinePos = 1;
    // The unit starts at 1 and wraps from 3 back to 1. On the altitude page 1 reads as inches, 2
    // as mB and 3 as hP.
    for (int expected : {2, 3, 1}) {
        set().Knob2Right1();
        EXPECT_EQ(u()._baroUnits, expected);
    }
    set().Knob2Left1();
    EXPECT_EQ(u()._baroUnits, 3);
    set()._uLinePos = 2;
    set().Knob2Left1();
    EXPECT_EQ(u()._altUnits, 1);
    redraw();
    EXPECT_EQ(rows()[1], "Baro    : hP");
    EXPECT_EQ(rows()[2], "Alt-APT : m");
}

TEST_F(Kln89SettingsTest, SetFiveSevenAndElevenStepTheirSettingsWithinTheirRanges)
{
    show(kSet, 4);
    cursor();
    EXPECT_EQ(u()._defaultFirstChar, 'A');
    set().Knob2Left1();
    // The order runs A to Z, then 0 to 9, then back to A. Typed identifiers differ: past their
    // first character they also have a blank after 9.
    EXPECT_EQ(u()._defaultFirstChar, '9') << "no space before A";
    set().Knob2Right1();
    EXPECT_EQ(u()._defaultFirstChar, 'A');
    u()._defaultFirstChar = 'Z';
    set().Knob2Right1();
    EXPECT_EQ(u()._defaultFirstChar, '0');

    cursor(false);
    show(kSet, 6);
    cursor();
    EXPECT_EQ(set()._maxULinePos, 1);
    set().Knob2Right1();
    EXPECT_TRUE(u()._suaAlertEnabled);
    // The limit follows the setting within the knob step itself, before a redraw, and drops back
    // to 1 when the alert is switched off.
    EXPECT_EQ(set()._maxULinePos, 2) << "the buffer line can be reached at once";
    redraw();
    EXPECT_EQ(right(1), "Buffer:~00300ft ");
    set().Knob2Left1();
    EXPECT_EQ(set()._maxULinePos, 1);

    cursor(false);
    show(kSet, 10);
    cursor();
    redraw();
    EXPECT_EQ(right(0), "      4 Default ");
    // Ten steps are more than the range holds. From 4 the value stops at 9, and from 9 it stops at
    // 1, without wrapping.
    for (int i = 0; i < 10; ++i)
        set().Knob2Right1();
    EXPECT_EQ(u()._minDisplayBrightness, 9);
    redraw();
    EXPECT_EQ(right(0), "      9         ");
    for (int i = 0; i < 10; ++i)
        set().Knob2Left1();
    EXPECT_EQ(u()._minDisplayBrightness, 1);

    cursor(false);
    show(kSet, 3);
    cursor();
    set().Knob2Right1();
    EXPECT_TRUE(u()._turnAnticipationEnabled);
    redraw();
    EXPECT_EQ(right(1), "   ENABLED      ");
}

TEST_F(Kln89SettingsTest, TheBaroSettingConvertsBetweenUnitsAndWrapsAtItsEnds)
{
    u().AltPressed();
    ASSERT_EQ(u().activePage(), u()._altPage.get());
    redraw();
    EXPECT_EQ(right(3), "  BARO:29.92\"   ");
    u()._baroUnits = 2;
    redraw();
    // The setting is a whole number in the current unit, hundredths for inches, and the redraw
    // after a change of unit converts it. 2992 becomes 1013.2 and is kept as 1013, which turns
    // back into 2991.
    EXPECT_EQ(u()._userBaroSetting, 1013);
    EXPECT_EQ(right(3), "  BARO: 1013mB  ");
    u()._baroUnits = 1;
    redraw();
    EXPECT_EQ(right(3), "  BARO:29.91\"   ") << "there and back loses a hundredth";

    struct Case {
        int units, from, step, to;
    } cases[] = {{1, 3299, 1, 2200}, {1, 2200, -1, 3299}, {2, 1117, 1, 745}, {2, 745, -1, 1117}, {3, 1000, 1, 1001}};
    for (const Case& c : cases) {
        // Unit and setting are put in together with no redraw before the knob step, as a redraw
        // could convert the setting first.
        u()._baroUnits = c.units;
        u()._userBaroSetting = c.from;
        c.step < 0 ? u().Knob2Left1() : u().Knob2Right1();
        EXPECT_EQ(u()._userBaroSetting, c.to) << c.units << " " << c.from;
    }
    redraw();
    EXPECT_EQ(rows()[0], "  BARO: 1001hP");
    EXPECT_EQ(rows()[2], "  MSA   ----ft");
}

TEST_F(Kln89SettingsTest, NearestAnswersEntOnUsrForFourSecondsAndNothingOnApt)
{
    u().NrstPressed();
    auto& nrst = *u()._nrstPage;
    redraw();
    EXPECT_EQ(rows(), (std::vector<std::string>{"   NEAREST", "APT? VOR? NDB?", "INT? USR? SUA?", "FSS? CTR?"}));
    u().EntPressed();
    EXPECT_FALSE(nrst._scratchpadMsg) << "APT";
    // Positions follow the prompts from APT at 1, so USR is 5.
    nrst._uLinePos = 5;
    u().EntPressed();
    // 3.9 s and then 0.2 s more fall on either side of the four-second limit.
    redraw(3.9);
    EXPECT_EQ(left(1), "  No  ");
    EXPECT_EQ(left(0), " Nrst ");
    redraw(0.2);
    EXPECT_FALSE(nrst._scratchpadMsg) << "gone after four seconds";
    nrst._uLinePos = 0;
    redraw();
    EXPECT_EQ(rows()[1], "APT? VOR? NDB?") << "nothing selected at position 0";
}

TEST_F(Kln89SettingsTest, OthOneShowsTheAltitudeInFiveDigits)
{
    show(kOth, 0);
    u()._alt = 12345.0;
    redraw();
    EXPECT_EQ(rows(), (std::vector<std::string>{"State    NAV D", "GPS Alt 12345ft", "Estimated Posn", " Error  0.02nm"}));
    u()._altUnits = 1;
    u()._distUnits = 1;
    redraw();
    // 12345 ft is 3762.8 m; the fraction is dropped, not rounded, and the number is padded to five
    // places.
    EXPECT_EQ(rows()[1], "GPS Alt  3762m");
    EXPECT_EQ(rows()[3], " Error  0.03km");
}

} // namespace
