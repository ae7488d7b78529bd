// The simulator's completed report: defaults for what a report leaves out.

#include "src/Environment/av_metar.hpp"

#include "src/Main/tests/test_support.hpp"

#include "keelson/debug/exception.hpp"

#include <gtest/gtest.h>

TEST(AVMetar, CompletesWhatTheReportLeavesOut)
{
    // Visibilities are in metres, directions in degrees, pressure in Pa. An absent visibility is
    // completed to 10000, while a reported 9999 reads as 25000.
    struct Case {
        const char* text;
        double minVis, maxVis, dirVisNE;
        // A steady wind has from and to equal to its direction. With a variable range the
        // direction is the middle of the arc, taken across north where needed: 350V030 gives 10
        // and 020V100 gives 60. VRB alone spans 0 to 359.
        int windDir, from, to;
        // Without their groups the temperature is 15, the dewpoint 0 and the pressure 30 inHg,
        // which is the 101591.659 Pa of the third row.
        double temp, dew, pressure;
        size_t clouds;
        // Snow cover comes out true for the row at 00/M01, and also at 12 degrees when the
        // trailing 25790135 group is present.
        bool snowCover;
    } cases[] = {
        {"EDDF 201150Z 00000KT CAVOK 15/10 Q1020", 9999, 9999, 10000, 0, 0, 0, 15, 10, 102000, 1, false},
        {"EDDF 201150Z 27010KT 12/05 Q1013", 10000, 10000, 10000, 270, 270, 270, 12, 5, 101300, 0, false},
        {"EDDF 201150Z 27010KT 9999 9999NE 12/05", 25000, 25000, 25000, 270, 270, 270, 12, 5, 101591.65921023, 0,
         false},
        {"EDDF 201150Z VRB03KT 5000 Q1013", 5000, 5000, 10000, 0, 0, 359, 15, 0, 101300, 0, false},
        {"EDDF 201150Z VRB03KT 350V030 5000 Q1013", 5000, 5000, 10000, 10, 350, 30, 15, 0, 101300, 0, false},
        {"EDDF 201150Z VRB03KT 020V100 5000 Q1013", 5000, 5000, 10000, 60, 20, 100, 15, 0, 101300, 0, false},
        {"EDDF 201150Z 27010KT 5000 00/M01 Q1013", 5000, 5000, 10000, 270, 270, 270, 0, -1, 101300, 0, true},
        {"EDDF 201150Z 27010KT 5000 12/05 Q1013 25790135", 5000, 5000, 10000, 270, 270, 270, 12, 5, 101300, 0, true},
    };
    for (const Case& c : cases) {
        AVMetar m(c.text);
        EXPECT_EQ(m.getMinVisibility().getVisibility_m(), c.minVis) << c.text;
        EXPECT_EQ(m.getMaxVisibility().getVisibility_m(), c.maxVis) << c.text;
        // Entry 1 is north-east, the direction that the 9999NE group of the third row fills.
        EXPECT_EQ(m.getDirVisibility()[1].getVisibility_m(), c.dirVisNE) << c.text;
        EXPECT_EQ(m.getWindDir(), c.windDir) << c.text;
        EXPECT_EQ(m.getWindRangeFrom(), c.from) << c.text;
        EXPECT_EQ(m.getWindRangeTo(), c.to) << c.text;
        EXPECT_EQ(m.getTemperature_C(), c.temp) << c.text;
        EXPECT_EQ(m.getDewpoint_C(), c.dew) << c.text;
        EXPECT_NEAR(m.getPressure_Pa(), c.pressure, 1e-6) << c.text;
        EXPECT_EQ(m.getClouds().size(), c.clouds) << c.text;
        EXPECT_EQ(m.getSnowCover(), c.snowCover) << c.text;
        EXPECT_EQ(m.getWindSpeed_mps() >= 0.0, true) << c.text;
        EXPECT_EQ(m.getGustSpeed_mps(), 0.0) << c.text;
    }
    AVMetar cavok("EDDF 201150Z 00000KT CAVOK 15/10 Q1020");
    // CAVOK names no cloud, yet one scattered layer is supplied at 5500 ft, or 1676.4 m.
    EXPECT_NEAR(cavok.getClouds()[0].getAltitude_m(), 1676.4, 1e-9);
    EXPECT_EQ(cavok.getClouds()[0].getCoverage(), KSCloudGroup::COVERAGE_SCATTERED);
    // CAVOK is ten kilometres or more: both bounds say "greater than".
    EXPECT_EQ(cavok.getMinVisibility().getModifier(), KSVisibilityGroup::GREATER_THAN);
    EXPECT_EQ(cavok.getMaxVisibility().getModifier(), KSVisibilityGroup::GREATER_THAN);
    AVMetar plain("EDDF 201150Z 27010KT 5000 12/05 Q1013");
    EXPECT_EQ(plain.getMinVisibility().getModifier(), KSVisibilityGroup::EQUALS);
    EXPECT_EQ(plain.getMaxVisibility().getModifier(), KSVisibilityGroup::EQUALS);
}

TEST(AVMetar, TheLogGetsTheReportEscapedAndHearsOfDroppedGroups)
{
    // The capture has to exist before the report is built, because the constructor does the
    // parsing and logging.
    avtest::LogCapture log(KS_INFO);
    AVMetar m("EDDF 201150Z 270999KT 9999 FEW040 12/05 Q1013 RMK \x1b[2J\x1b]0;owned\x07 \r\x01");
    const std::vector<avtest::LoggedMessage> messages = log.take();
    for (const avtest::LoggedMessage& entry : messages)
        for (unsigned char ch : entry.text)
            EXPECT_TRUE(ch >= 32 && ch != 127) << "raw byte " << int(ch) << " in: " << entry.text;
    // Control characters are logged as C escapes: ESC becomes \033 and BEL becomes \a.
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "RMK \\033[2J\\033]0;owned\\a"));
    EXPECT_TRUE(avtest::LogCapture::contains(
        messages, "METAR EDDF: group '270999KT' dropped as unreadable: it holds a value no weather has"));
    EXPECT_EQ(m.getWindSpeed_mps(), 0.0);  // completed as for a report without wind
    // Dropping one group does not end the parsing; the temperature after it is still read.
    EXPECT_EQ(m.getTemperature_C(), 12);
}

TEST(AVMetar, TimeAgeAndShares)
{
    // The leading date supplies the year and month, which the 041150Z group lacks.
    AVMetar_ptr m = new AVMetar("2026/03/04 11:50 EDDF 041150Z 27010G//KT 5000 -SN 02/M01 Q1013");
    EXPECT_EQ(m->getTime(), time_t(1772625000));  // 2026-03-04 11:50:00 UTC
    EXPECT_GT(m->getAge_min(), 0);
    // The minus sign marks light snow, which counts as one third of full intensity.
    EXPECT_NEAR(m->getSnow(), 1.0 / 3.0, 1e-12);
    EXPECT_TRUE(m->getSnowCover());
    EXPECT_EQ(m->getGustSpeed_mps(), 0.0);
    // A three-letter station makes the whole report fail, unlike an unreadable wind group, which
    // is only dropped.
    EXPECT_THROW(AVMetar("EDD 201150Z 27015KT"), ks_io_exception);
}
