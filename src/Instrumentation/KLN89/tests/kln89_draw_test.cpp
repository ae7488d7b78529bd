// The KLN89's drawing operations: text in the character cells with the normal font, the bold
// digits and inversion, the special glyphs, the formats of frequencies, times, distances and
// bearings, the CDI needle's stops, and the moving map with an approach loaded.
#include "src/Instrumentation/KLN89/kln89.hpp"
#include "src/Instrumentation/KLN89/kln89_glyphs.hpp"
#include "src/Instrumentation/KLN89/kln89_picture.hpp"
#include "src/Instrumentation/dclgps/tests/unit_fixture.hpp"

#include "src/Cockpit/panel/raster_area.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

class Kln89DrawTest : public gpstest::UnitTest
{
protected:
    void SetUp() override
    {
        UnitTest::SetUp();
        area = std::make_shared<RasterArea2D>(158, 40, 158, 40, 0, 0);
        kln89 = new KLN89(area);
        kln89->bind();
        kln89->init();
        kln89->update(0.0);
        area->clear();
    }
    void TearDown() override
    {
        kln89->unbind();
        kln89.reset();
        UnitTest::TearDown();
    }
    KLN89Picture picture() const { return KLN89Picture(area->queued()); }
    /// The glyph's bit at column b, row i from the top of a 6 x 8 table entry.
    static bool bit(const std::uint8_t* glyph, int b, int i) { return glyph[i] & (0x20u >> b); }

    std::shared_ptr<RasterArea2D> area;
    KSSharedPtr<KLN89> kln89;
};

TEST_F(Kln89DrawTest, TextFillsItsCellsFromTheNormalFontAndInvertedLettersAreHoles)
{
    KLN89& u = *kln89;
    u.DrawText("*CRSR*", 1, 0, 0);
    const KLN89Picture plain = picture();
    // '*' stays inside the cell's 5 x 7 glyph area: x 0 to 5, y 5 to 12.
    EXPECT_GT(plain.lit(0, 5, 5, 12), 0);
    EXPECT_EQ(plain.lit(0, 4, 6, 12), plain.lit(0, 5, 5, 12));
    for (int c = 0; c < 6; ++c) {
        const std::uint8_t* glyph = kln89_glyphs::normal["*CRSR*"[c] - '!'];
        for (int i = 0; i < 8; ++i)
            for (int b = 0; b < 6; ++b)
                ASSERT_EQ(plain.at(7 * c + b, 12 - i), bit(glyph, b, i)) << c << " " << b << " " << i;
    }

    area->clear();
    u.DrawText("*CRSR*", 1, 0, 0, false, 99);
    const KLN89Picture inverted = picture();
    for (int y = 4; y <= 12; ++y)
        for (int x = 0; x < 42; ++x)
            ASSERT_NE(inverted.at(x, y), plain.at(x, y)) << x << "," << y;

    // The bold digits are their own; a bold '.' is the normal dot.
    area->clear();
    u.DrawText("8.", 0, 0, 1, false);
    const KLN89Picture normal = picture();
    area->clear();
    u.DrawText("8.", 0, 0, 1, true);
    const KLN89Picture bold = picture();
    EXPECT_GT(bold.lit(0, 13, 6, 21), normal.lit(0, 13, 6, 21));
    EXPECT_EQ(bold.lit(7, 13, 13, 21), normal.lit(7, 13, 13, 21));
    EXPECT_GT(normal.lit(7, 13, 13, 21), 0);
}

// A line queues and records exactly what its characters drawn one by one would: in every
// field, bold or not, inverted whole or at one place, with characters that have no glyph and
// cells off the row's ends, and in a field that does not exist.
TEST_F(Kln89DrawTest, ALineDrawsWhatItsCharactersDrawnOneByOneWould)
{
    KLN89& u = *kln89;
    const struct {
        const char* text;
        int field, px, py;
        bool bold;
        int invert;
    } cases[] = {
        {"NAV 4 KBLI", 0, 0, 0, false, -1},
        {"abc 123.5", 1, 2, 1, true, 99},
        {"Z~{\x7f 9", 2, 3, 3, false, 1},
        {"PAST THE END OF THE ROW", 2, 8, 2, true, 4},
        {"-12", 1, -2, 0, false, 0},
        {"8", 0, 0, 4, true, -1},
        {"lost", 3, 0, 0, false, 99},
        {"lost", -1, 0, 0, false, -1},
        {"", 1, 0, 0, false, 99},
    };
    const auto drawn = [&] {
        std::vector<std::string> rows;
        for (int field = 0; field < 3; ++field)
            for (int row = 0; row < KLN89::kRows; ++row)
                rows.push_back(u.frameText(field, row));
        return std::pair{area->queued(), rows};
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        u.beginFrame();
        u.DrawText(c.text, c.field, c.px, c.py, c.bold, c.invert);
        const auto line = drawn();
        u.beginFrame();
        for (int i = 0; c.text[i]; ++i)
            u.DrawChar(c.text[i], c.field, c.px + i, c.py, c.bold, c.invert == 99 || c.invert == i);
        const auto oneByOne = drawn();
        EXPECT_EQ(line.first, oneByOne.first);
        EXPECT_EQ(line.second, oneByOne.second);
    }
}

// Every glyph of the normal font and the bold digits queues its lit pixels row by row from the
// bottom, left to right, each as a pixel the clip rectangle lets through: read against the
// table bit by bit, in a cell wholly inside the clip rectangle and in one it cuts.
TEST_F(Kln89DrawTest, EveryGlyphQueuesItsLitBitsInOrderAndClipped)
{
    KLN89& u = *kln89;
    struct Case {
        const char* what;
        int clip[4]; // x1, y1, x2, y2
    };
    const Case cases[] = {{"whole screen", {0, 0, 157, 39}}, {"cut through the cell", {2, 0, 157, 8}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int bold = 0; bold < 2; ++bold)
            for (int code = '!'; code <= 'z'; ++code) {
                const bool boldDigit = bold && code >= '0' && code <= '9';
                const std::uint8_t* glyph =
                    boldDigit ? kln89_glyphs::boldDigits[code - '0'] : kln89_glyphs::normal[code - '!'];
                RasterArea2D expected(158, 40, 158, 40, 0, 0);
                expected.setClipRect(c.clip[0], c.clip[1], c.clip[2], c.clip[3]);
                for (int i = 0; i < 8; ++i)
                    for (int b = 0; b < 6; ++b)
                        if (bit(glyph, b, i))
                            expected.drawPixel(b, 12 - i, bold == 1);
                area->clear();
                area->setClipRect(c.clip[0], c.clip[1], c.clip[2], c.clip[3]);
                u.DrawChar(static_cast<char>(code), 1, 0, 0, bold == 1, bold == 1);
                // The inverted cell's quad comes first.
                std::vector<RasterArea2D::DrawCommand> pixels = area->queued();
                if (bold && !pixels.empty() && pixels.front().kind == RasterArea2D::QUAD)
                    pixels.erase(pixels.begin());
                ASSERT_EQ(pixels, expected.queued()) << char(code) << (bold ? " bold, inverted" : "");
            }
    }
    area->resetClipRect();
}

TEST_F(Kln89DrawTest, SpecialGlyphsOutsideTheTableAreReportedAndDrawNothing)
{
    KLN89& u = *kln89;
    for (int code : {8, -1}) {
        testing::internal::CaptureStdout();
        u.DrawSpecialChar(code, 2, 0, 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR - requested special char outside array bounds!\n");
        EXPECT_TRUE(area->queued().empty());
    }
    u.DrawSpecialChar(0, 2, 0, 0); // the degree sign: three rows at the top of the cell
    const KLN89Picture p = picture();
    EXPECT_EQ(p.lit(47, 4, 53, 12), 4);
    EXPECT_TRUE(p.at(47 + 3, 4 + 8 - 1));
}

TEST_F(Kln89DrawTest, ValuesAreFormattedAsTheUnitShowsThem)
{
    KLN89& u = *kln89;
    struct Case {
        const char* what;
        std::function<void()> draw;
        std::string shown; // field 0, row 1, columns 0 to 9
    };
    const Case cases[] = {
        {"frequency in hundredths", [&] { u.DrawFreq(11370, 0, 0, 1); }, "113.70    "},
        {"frequency in MHz", [&] { u.DrawFreq(115.8, 0, 0, 1); }, "115.80    "},
        {"seconds", [&] { u.DrawTime(59, 0, 5, 1); }, "   :59    "},
        {"an hour", [&] { u.DrawTime(3600, 0, 5, 1); }, "  1:00    "},
        {"minutes rounded up", [&] { u.DrawTime(3661, 0, 5, 1); }, "  1:02    "},
        {"kilometres", [&] { u._distUnits = 1; u.DrawDist(10, 0, 5, 1); u._distUnits = 0; }, "  19Km    "},
        {"nautical miles", [&] { u.DrawDist(9.4, 0, 5, 1); }, "   9nm    "},
        {"heading", [&] { u.DrawHeading(45, 0, 3, 1); }, " 45'      "},
        {"latitude", [&] { u.DrawLatitude(-33.5, 0, 0, 1); }, "S 33'30.00"},
    };
    for (const Case& c : cases) {
        u.update(0.0);
        c.draw();
        EXPECT_EQ(u.frameText(0, 1).substr(0, 10), c.shown) << c.what;
    }
}

TEST_F(Kln89DrawTest, ABearingFrom359AndAHalfUpShows360)
{
    KLN89& u = *kln89;
    u.update(0.0);
    u._gpsLat = 0.5, u._gpsLon = -2.0;
    const double var = u.magneticVariationDeg(u._gpsLat, u._gpsLon);
    for (double magnetic : {359.52, 359.98}) {
        // A point 20 nm away on the great circle of that magnetic course.
        const double c = (magnetic + var) * kGpsDegToRad, d = 20.0 / 3437.74677;
        const double lat = std::asin(std::sin(u._gpsLat) * std::cos(d) + std::cos(u._gpsLat) * std::sin(d) * std::cos(c));
        const double lon = u._gpsLon + std::atan2(std::sin(c) * std::sin(d) * std::cos(u._gpsLat),
                                                  std::cos(d) - std::sin(u._gpsLat) * std::sin(lat));
        u.DrawDirDistField(lat, lon, 0, 0, 1, true, false);
        EXPECT_EQ(u.frameText(0, 1).substr(0, 14), ">360'To 20.0nm") << magnetic;
    }
}

TEST_F(Kln89DrawTest, TheCdiNeedleStops38PixelsRightAnd37Left)
{
    KLN89& u = *kln89;
    u._fromWaypoint = GPSWaypoint("FROM", 0.0f, 0.0f, GPS_WP_VOR);
    u._activeWaypoint = GPSWaypoint("TO", float(1.0 * kGpsDegToRad), 0.0f, GPS_WP_VOR);
    struct Case {
        double lonDeg; // east of a leg flown north: the needle goes left
        int needleX;
    };
    for (const Case& c : {Case{0.5, 105 - 37}, Case{-0.5, 105 + 38}, Case{0.0, 105}}) {
        u._gpsLat = float(0.5 * kGpsDegToRad);
        u._gpsLon = float(c.lonDeg * kGpsDegToRad);
        area->clear();
        u.DrawCDI();
        const KLN89Picture p = picture();
        EXPECT_EQ(u.cdiNeedleOffset(), c.needleX - 105);
        // The needle's two columns are lit over its height, below and above the triangle.
        EXPECT_EQ(p.lit(c.needleX, 22, c.needleX + 1, 22), 2) << c.lonDeg;
        EXPECT_EQ(p.lit(c.needleX, 30, c.needleX + 1, 30), 2) << c.lonDeg;
    }
}

TEST_F(Kln89DrawTest, TheMapStopsDrawingLegsAfterTheMissedApproachPointButLabelsItsWaypoints)
{
    KLN89& u = *kln89;
    u._gpsLat = 0.0, u._gpsLon = 0.0;
    u._mapOrientation = 0, u._mapHeading = 0, u._mapScaleIndex = 5; // 10 nm
    auto& plan = u._activeFP->waypoints;
    plan.clear();
    area->clear();
    u.DrawMap();
    const KLN89Picture empty = picture();
    EXPECT_EQ(empty.lit(47, 0, 157, 39), 13) << "only the aircraft's diamond";
    EXPECT_TRUE(empty.at(47 + 56, 19));

    const double nm = kGpsDegToRad / 60.0;
    plan.push_back(GPSWaypoint("A", 0.0f, float(-8 * nm), GPS_WP_USR)); // 16 pixels left
    area->clear();
    u.DrawMap();
    EXPECT_EQ(picture().lit(47, 0, 157, 39), 13) << "one waypoint: still only the aircraft";

    plan.push_back(GPSWaypoint("B", float(8 * nm), float(-8 * nm), GPS_WP_USR));
    plan.push_back(GPSWaypoint("C", float(8 * nm), float(8 * nm), GPS_WP_USR));
    plan[1].appType = GPS_MAP;
    u._approachLoaded = true;
    area->clear();
    u.DrawMap();
    const KLN89Picture p = picture();
    // 16.0 pixels and a bit: + 0.5 and truncated towards zero, 16 right and up but 15 left.
    const int ax = 47 + 56 - 15, bx = ax, cx = 47 + 56 + 16, by = 19 + 16;
    EXPECT_EQ(p.lit(ax, 19 + 3, ax, by - 3), by - 3 - 22 + 1) << "the leg to the missed approach point";
    EXPECT_EQ(p.lit(bx + 3, by, cx - 3, by), 0) << "no leg after it";
    EXPECT_EQ(p.lit(cx - 1, by - 1, cx + 1, by + 1), 9) << "its waypoint";
    EXPECT_GT(p.lit(cx - 12, by - 8, cx + 12, by + 8), 9) << "and its label";

    u._approachLoaded = false;
    area->clear();
    u.DrawMap();
    EXPECT_EQ(picture().lit(bx + 3, by, cx - 3, by), cx - 3 - bx - 3 + 1);
}

TEST_F(Kln89DrawTest, LabelsGoToTheQuadrantAwayFromTheLegs)
{
    KLN89& u = *kln89;
    struct Case {
        double a, b;
        int quadrant;
    };
    for (const Case& c : {Case{10, -1, 3}, Case{100, -1, 4}, Case{190, -1, 1}, Case{-10, -1, 2}, Case{0, 90, 3},
                          Case{180, 270, 1}, Case{45, 225, 2}, Case{135, 315, 1}}) {
        const int q = c.b < 0 ? u.GetLabelQuadrant(c.a) : u.GetLabelQuadrant(c.a, c.b);
        EXPECT_EQ(q, c.quadrant) << c.a << " " << c.b;
    }
}

} // namespace
