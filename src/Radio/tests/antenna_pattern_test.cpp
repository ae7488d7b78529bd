/*
 * Checks how an antenna pattern file is read into points and how a bearing and elevation are then
 * looked up among them. Three of the tests write their pattern text into a temporary data folder,
 * build the pattern from that folder and a file name, and compare the gains; the last reads the
 * shipped data. File elevations are stored as 90 minus the number in the file, so the expected
 * values are in stored elevations.
 */
#include "src/Radio/antenna_pattern.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

using aerovane::AVAntennaPattern;

namespace {

/// A data folder of its own with one pattern file of the given text.
struct PatternFolder {
    KSPath root;
    explicit PatternFolder(const std::string& text)
    {
        // Has to be a writable array, since mkdtemp replaces the X characters in place. The stream
        // below is a temporary, closed at the end of its statement, so the file is complete before
        // a pattern reads it.
        char tmpl[] = "/tmp/antenna-XXXXXX";
        root = KSPath::fromUtf8(mkdtemp(tmpl));
        const KSPath dir = root / "Navaids/Antennas";
        std::filesystem::create_directories(dir.utf8Str());
        std::ofstream(( dir / "Test.txt").utf8Str()) << text;
    }
    ~PatternFolder() { std::filesystem::remove_all(root.utf8Str()); }
};

} // namespace

TEST(AntennaPattern, LookupFoldsBearingsAndRoundsToTheEvenGrid)
{
    // Each grid point carries a gain that names it: azimuth * 1000 + stored elevation.
    std::string text;
    // File elevations 0 to 94 become stored elevations 90 down to -4. For example, azimuth 10 with
    // file elevation 80 gets the gain 10010.
    for (int az = -40; az <= 180; az += 2)
        for (int el = 0; el <= 94; el += 2)
            text += std::to_string(az) + " " + std::to_string(el) + " " + std::to_string(az * 1000 + (90 - el)) + "\n";
    PatternFolder folder(text);
    AVAntennaPattern pattern(folder.root, "Test");
    struct Case {
        double bearing, elevation, gain;
    };
    // Bearing 190 folds to 360 - 190 = 170, and 181.5 to 178.5, which goes to 178. For elevations,
    // 0.5 goes to 0 but -0.5 to -2, and 3 goes up to 4.
    const Case cases[] = {
        {190, 10, 170010}, {-90, 10, 90010}, {359.2, 10, 10}, {3.7, 10, 4010}, {181.5, 10, 178010},
        {400, 10, -40000 + 10},  // folded once only: -40, listed by this file
        {10, 0.5, 10000},        {10, -0.5, 10000 - 2}, {10, 3, 10004},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pattern.gainAt(c.bearing, c.elevation), c.gain) << c.bearing << " " << c.elevation;
    // Off the grid: 0 dB.
    EXPECT_EQ(pattern.gainAt(10, 95), 0);
}

TEST(AntennaPattern, FileTriplesSkippedStoredAndEndedByText)
{
    // Triples may share a line. Of the eight before the word "twelve", the first two are skipped
    // for azimuth 200 and elevation -5, which leaves six points.
    PatternFolder folder("200 10 -3.0\n10 -5 -3.0\n10 0 5.0 10 90 2.5\n10 92 1.5\n11 0 7.0\n10 0 9.0\n"
                         "12 0 4.0 twelve 0 1.0\n14 0 3.0\n");
    AVAntennaPattern pattern(folder.root, "Test");
    // An assertion that stops the test, because the lines below index into the points.
    ASSERT_EQ(pattern.points().size(), 6u);
    EXPECT_EQ(pattern.points()[0]->azimuth, 10);
    EXPECT_EQ(pattern.points()[0]->elevation, 90);
    EXPECT_EQ(pattern.points()[0]->gain, 5.0);
    EXPECT_EQ(pattern.points()[1]->elevation, 0);
    EXPECT_EQ(pattern.points()[2]->elevation, -2);
    EXPECT_EQ(pattern.gainAt(10, 90), 5.0);  // the earlier of two equal points
    EXPECT_EQ(pattern.gainAt(10, 0), 2.5);
    EXPECT_EQ(pattern.gainAt(10, -2), 1.5);
    EXPECT_EQ(pattern.gainAt(11, 90), 4.0);  // 11 looks up 12: the point at 11 is never found
    EXPECT_EQ(pattern.gainAt(12, 90), 4.0);
    EXPECT_EQ(pattern.gainAt(14, 90), 0);    // after the text: not read
}

TEST(AntennaPattern, MissingOrEmptyFilesGiveNoGain)
{
    PatternFolder folder("");
    EXPECT_EQ(AVAntennaPattern(folder.root, "Test").gainAt(0, 0), 0);
    EXPECT_EQ(AVAntennaPattern(folder.root, "Absent").gainAt(0, 0), 0);
}

TEST(AntennaPattern, ShippedDipoleIsTwoPointOneFiveDbiBroadside)
{
    AVAntennaPattern plot2(KSPath::fromUtf8(VANESIM_SOURCE_DATA_DIR), "Plot2");
    // Equal gain on three bearings shows that the pattern does not depend on the direction around
    // the vertical axis.
    for (double bearing : {0.0, 45.0, 270.0})
        EXPECT_NEAR(plot2.gainAt(bearing, 0), 2.15, 0.005);
    EXPECT_LT(plot2.gainAt(0, 60), 0.0);
    EXPECT_NEAR(plot2.gainAt(0, -30), plot2.gainAt(0, 30), 0.01);
}
