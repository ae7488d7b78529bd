/*
 * Feeds small data files, written to the temporary folder, to the readers of navaids, fixes,
 * points of interest and TACAN channels. What the readers store is then looked up through
 * AVNavList and AVPositioned, and what they refuse is checked by the log messages or the
 * exceptions. The cache links the two sides, so it has to be open before a reader runs. Many rows
 * are placed by their distance in nautical miles, to fall on one side or the other of a limit.
 */
#include "src/Navaids/navaid_loader.hpp"
#include "src/Navaids/navlist.hpp"
#include "src/Navaids/navrecord.hpp"
#include "src/Navaids/tests/cache_fixture.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/file_streams.hpp"

#include <sstream>

using navtest::LogCapture;

namespace {
// Degrees of latitude for a distance in nautical miles along a meridian near the equator
// (straight-line distances of the loader are within 0.01 NM of these at 15 NM).
double latForNm(double nm) { return nm / 60.0; }
} // namespace

class NavaidLoader : public navtest::CacheTest
{
protected:
    void SetUp() override
    {
        // The base must run first: it sets the home folder and the version that the cache file's
        // path depends on.
        CacheTest::SetUp();
        open();
    }
    // The stream closes on return, so the text is on disk before a reader opens the path. Binary
    // mode keeps the line ends as given.
    KSPath write(const std::string& name, const std::string& text)
    {
        const KSPath path = tmp->path() / name;
        ks_ofstream out(path, std::ios::out | std::ios::binary);
        out << text;
        return path;
    }
    AVNavRecordList byIdent(const std::string& ident)
    {
        // Frequency 0.0 leaves the frequency open: "DDD" finds its stations on both 11500 and
        // 11600.
        return AVNavList::findAllByIdentAndFreq(ident, 0.0, nullptr);
    }
};

TEST_F(NavaidLoader, RowsDuplicatesRangesAndColocatedDmes)
{
    LogCapture log;
    std::ostringstream text;
    text << "I\n810 Version - test\n"
         << "2 10.0 10.0 0 362 0 0.0 NB Beacon NDB\n"
         << "3 0.0 0.0 0 11590 130 17.0 ABC Alpha VOR\n"
         << "3 " << latForNm(5) << " 0.0 0 11590 130 17.0 ABC Alpha VOR\n"
         << "3 " << latForNm(15) << " 0.0 0 11590 130 17.0 ABC Alpha VOR\n"
         << "3 20.0 20.0 0 11300 0 0.0 HBR HARBOUR VORTAC\n"
         << "12 20.0 20.0 0 11300 0 0.0 HBR HARBOUR VORTAC DME\n"
         << "3 30.0 30.0 0 11400 50 0.0 RIV RIVERSIDE VOR\n"
         << "12 30.0 30.0 0 11400 50 0.0 RIV HARBOUR VORTAC DME\n"
         << "13 40.0 40.0 0 11500 50 0.0 DDD Lone DME\n"
         << "13 " << 40.0 + latForNm(3) << " 40.0 0 11500 50 0.0 DDD Lone DME again\n"
         << "13 " << 40.0 + latForNm(3) << " 40.0 0 11600 50 0.0 DDD Lone DME other\n"
         << "99\n"
         << " # two\n"
         << "14 1.0 1.0 0 0 0 0 X unknown code\n"
         << "14 1.0 1.0 0 0 0 0 Y unknown code\n"
         << "3 abc 0.0 0 11590 130 17.0 BAD Bad VOR\n";
    NavaidDatReader reader;
    reader.readNavaidFile(write("nav.dat", text.str()), 0, 1);

    AVNavRecordList ndb = byIdent("NB");
    ASSERT_EQ(ndb.size(), 1u);
    // The row says 362 and the record holds 36200, while the VOR rows already carry their stored
    // value, such as 11590.
    EXPECT_EQ(ndb[0]->frequency(), 36200);
    EXPECT_EQ(ndb[0]->rangeNm(), 50);  // the default of a range below 1

    EXPECT_EQ(byIdent("ABC").size(), 2u);  // 5 NM: the same navaid again; 15 NM: another
    EXPECT_EQ(byIdent("DDD").size(), 2u);  // 3 NM with the same frequency: a duplicate

    const AVNavRecordList harbour = AVNavList::findAllByIdentAndFreq("HBR", 113.0, AVNavList::navFilter());
    ASSERT_EQ(harbour.size(), 1u);
    // The DME row sets this flag on the station at its position only if the names agree: "HARBOUR
    // VORTAC DME" fits "HARBOUR VORTAC", but the same name placed at RIV does not fit "RIVERSIDE
    // VOR".
    EXPECT_TRUE(harbour[0]->hasDME());
    const AVNavRecordList riverside = AVNavList::findAllByIdentAndFreq("RIV", 114.0, AVNavList::navFilter());
    ASSERT_EQ(riverside.size(), 1u);
    EXPECT_FALSE(riverside[0]->hasDME());

    const std::vector<std::string> messages = log.take();
    const auto count = [&](const std::string& part) {
        int n = 0;
        for (const std::string& m : messages)
            n += m.find(part) != std::string::npos;
        return n;
    };
    EXPECT_EQ(count("nav.dat:5: skipping navaid 'Alpha VOR' (already defined nearby)"), 1);
    EXPECT_EQ(count("nav.dat:12: skipping navaid 'Lone DME again' (nearby suspected duplicate 'Lone DME')"), 1);
    EXPECT_EQ(count("found that the closest match has wrong name: 'RIV' (RIVERSIDE VOR)"), 1);
    EXPECT_EQ(count("nav.dat:15: invalid line (at least 9 fields are required)"), 1);
    // Two rows have code 14, yet the code is reported once.
    EXPECT_EQ(count("unrecognized row code 14"), 1);
    EXPECT_EQ(count("nav.dat:18: unable to parse"), 1);
}

TEST_F(NavaidLoader, TuningFindsTheNearestStationWithin300Nm)
{
    const KSGeod here = KSGeod::fromDeg(0.0, 0.0);
    // Course 0 is due north, so the longitude stays 0 and only the latitude has to be written to
    // the file.
    const auto at = [&](double nm) { return KSGeodesy::direct(here, 0.0, nm * 1852.0); };
    const struct {
        double nearNm, farNm;
        const char* expected;
    } cases[] = {{100, 200, "NEAR"}, {301, 400, nullptr}, {250, 299, "NEAR"}};
    for (const auto& c : cases) {
        // Each case needs an empty cache: the station left at 100 NM by the first case would
        // otherwise answer the second, which expects none.
        close();
        KSPath(cacheFile().utf8Str()).remove();
        open();
        std::ostringstream text;
        text.precision(12);
        text << "I\n810\n"
             << "3 " << at(c.nearNm).getLatitudeDeg() << " 0.0 0 11590 130 0.0 NEAR Near VOR\n"
             << "3 " << at(c.farNm).getLatitudeDeg() << " 0.0 0 11590 130 0.0 FAR Far VOR\n";
        NavaidDatReader reader;
        reader.readNavaidFile(write("nav.dat", text.str()), 0, 1);
        // 115.899 times 100 is 11589.9; cutting it off to 11589 would miss the stations, so the
        // lookup has to reach 11590.
        AVNavRecordRef found = AVNavList::findByFreq(115.899, here);
        if (c.expected) {
            ASSERT_TRUE(found) << c.nearNm;
            EXPECT_EQ(found->ident(), c.expected);
            EXPECT_EQ(found->frequency(), 11590);
        } else {
            EXPECT_FALSE(found) << c.nearNm;
        }
    }
}

TEST_F(NavaidLoader, FixesAndPointsOfInterest)
{
    LogCapture log;
    std::ostringstream fixes;
    fixes.precision(12);
    // The duplicate limit lies between 14.9 and 15.1 NM. The third ALPHA is only 0.2 NM from the
    // second, so it is kept only because the skipped row does not count as a neighbour.
    fixes << "I\n600 Version\n"
          << "0.0 0.0 ALPHA\n"
          << latForNm(14.9) << " 0.0 ALPHA\n"
          << latForNm(15.1) << " 0.0 ALPHA\n"
          << "1.0 1.0 BRAVO extra\n"
          << "x 1.0 CHARLIE\n"
          << "lonely\n"
          << "99\n"
          << "2.0 2.0 AFTER\n";
    FixDatReader reader;
    reader.readFixFile(write("fix.dat", fixes.str()), 0, 1);
    EXPECT_EQ(AVPositioned::findAllWithIdent("ALPHA", nullptr, true).size(), 2u);
    EXPECT_EQ(AVPositioned::findAllWithIdent("BRAVO", nullptr, true).size(), 1u);
    EXPECT_TRUE(AVPositioned::findAllWithIdent("AFTER", nullptr, true).empty());
    EXPECT_TRUE(log.saw("fix.dat: malformed line #7: error parsing coordinates: x 1.0"));

    // saw() has already detached the first capture, so the messages of the next reader need a new
    // one.
    LogCapture poiLog;
    ASSERT_TRUE(readPOIFile(write("poi.dat", "# places\n12 48.85 2.35 Paris   \n11 1 1 Nowhere\n13 x 1 Bad\n\n\n")));
    AVPositionedList paris = AVPositioned::findAllWithIdent("Paris", nullptr, true);
    ASSERT_EQ(paris.size(), 1u);
    EXPECT_EQ(paris[0]->type(), AVPositioned::CITY);
    EXPECT_TRUE(AVPositioned::findAllWithIdent("Nowhere", nullptr, true).empty());
    EXPECT_TRUE(poiLog.saw("Unknown POI type 11"));
    // A missing file gives false here, where the navaid reader throws ks_io_exception.
    EXPECT_FALSE(readPOIFile(tmp->path() / "none.dat"));
}

TEST_F(NavaidLoader, BadFilesThrowAndTheShippedChannelTableReads)
{
    NavaidDatReader reader;
    // The second line must start with a version number; a blank one and a word are both refused.
    EXPECT_THROW(reader.readNavaidFile(write("empty.dat", "I\n\n"), 0, 1), ks_format_exception);
    EXPECT_THROW(reader.readNavaidFile(write("word.dat", "I\nabc\n"), 0, 1), ks_format_exception);
    EXPECT_THROW(reader.readNavaidFile(tmp->path() / "missing.dat", 0, 1), ks_io_exception);

    AVTacanChannelTable table;
    ASSERT_TRUE(NavaidDatReader::readTacanChannelFile(KSPath(VANESIM_SOURCE_DATA_DIR) / "Navaids/TACAN_freq.dat", table));
    ASSERT_TRUE(table.findByChannel("17X"));
    EXPECT_EQ(table.findByChannel("17X")->frequency(), 10800);
    ASSERT_TRUE(table.findByFrequencyKHz(112300));
    EXPECT_EQ(table.findByFrequencyKHz(112300)->channel(), "70X");
    EXPECT_EQ(table.findByFrequencyKHz(108200)->channel(), "19X");
    // The last digit of the kHz is ignored: 108209 finds the same channel as 108200.
    EXPECT_EQ(table.findByFrequencyKHz(108209)->channel(), "19X");
    EXPECT_FALSE(table.findByChannel("1X"));

    // A TACAN passes whatever its name, while for a DME the name decides: "ABC VORTAC" and "XYZ
    // TACAN" pass, "XYZ DME" does not.
    TacanFilter tacan;
    const struct {
        AVPositioned::Type type;
        const char* name;
        bool passes;
    } names[] = {{AVPositioned::TACAN, "ANY", true}, {AVPositioned::DME, "ABC VORTAC", true},
                 {AVPositioned::DME, "XYZ TACAN", true}, {AVPositioned::DME, "XYZ DME", false}};
    for (const auto& n : names) {
        KSSharedPtr<AVNavRecord> record(new AVNavRecord(0, n.type, "X", n.name, KSGeod(), 0, 0, 0, 0));
        EXPECT_EQ(tacan.pass(record.get()), n.passes) << n.name;
    }
}
