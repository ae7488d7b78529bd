#include "src/Airports/airport.hpp"
#include "src/Airports/apt_loader.hpp"
#include "src/Airports/runways.hpp"
#include "src/Navaids/navrecord.hpp"
#include "src/Navaids/tests/cache_fixture.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/file_streams.hpp"

#include <cmath>

using navtest::LogCapture;

// Airport data files written by the tests, read into a fresh cache.
class AptLoader : public navtest::CacheTest
{
protected:
    void SetUp() override
    {
        CacheTest::SetUp();
        open();
    }

    KSPath write(const std::string& name, const std::string& text)
    {
        const KSPath path = tmp->path() / name;
        ks_ofstream out(path, std::ios::out | std::ios::binary);
        out << text;
        return path;
    }
    // Reads the files in order and stores what they hold.
    void load(const std::vector<KSPath>& files)
    {
        aerovane::APTLoader loader;
        for (const KSPath& file : files)
            loader.readDataFile(file, 0, 1);
        loader.storeAirports();
    }
    void load(const std::string& text) { load({write("apt.dat", "I\n1000 Version\n" + text)}); }
    // Many airports in one transaction, as the rebuild writes: a commit a row would make the
    // test wait on the disk.
    void loadAtOnce(const std::string& text)
    {
        NavDataCache::Transaction all(cache.get());
        load(text);
        all.commit();
    }
    // The airport of the ident, kept with its name; or, when it is to be left out, null once
    // it is seen left out and said so.
    KSSharedPtr<AVAirport> keptAirport(const std::string& ident, const std::string& name, bool kept,
                                       LogCapture& log)
    {
        KSSharedPtr<AVAirport> a = airport(ident);
        if (kept) {
            EXPECT_TRUE(a) << ident;
            if (a)
                EXPECT_EQ(a->name(), name) << ident;
            return a;
        }
        EXPECT_FALSE(a) << ident;
        EXPECT_TRUE(log.saw("no runways for " + ident + ", skipping.")) << ident;
        return {};
    }

    KSSharedPtr<AVAirport> airport(const std::string& ident) { return AVAirport::findByIdent(ident); }
    KSSharedPtr<AVRunway> runway(const std::string& apt, const std::string& ident)
    {
        KSSharedPtr<AVAirport> a = airport(apt);
        return a ? a->getRunwayByIdent(ident) : KSSharedPtr<AVRunway>();
    }
};

TEST_F(AptLoader, RunwayEndsGiveLengthHeadingsElevationAndTheAirportsPlace)
{
    load("1 100 0 0 TEST Test Field\n"
         "100 30.00 1 0 0.25 0 0 0 09 0.0 0.0 0.00 0.00 0 0 0 0 27 0.0 1.0 0.00 0.00 0 0 0 0\n");
    KSSharedPtr<AVAirport> a = airport("TEST");
    ASSERT_TRUE(a);
    EXPECT_NEAR(a->geod().getLongitudeDeg(), 0.5, 1e-9);
    EXPECT_NEAR(a->geod().getLatitudeDeg(), 0.0, 1e-9);
    EXPECT_NEAR(a->geod().getElevationM(), 30.48, 1e-9);
    const struct {
        const char* ident;
        double heading;
        double lon;
    } ends[] = {{"09", 90.0, 0.0}, {"27", 270.0, 1.0}};
    for (const auto& e : ends) {
        KSSharedPtr<AVRunway> r = runway("TEST", e.ident);
        ASSERT_TRUE(r) << e.ident;
        // GeodSolve -i <<< "0 0 0 1": 111319.490793 m.
        EXPECT_NEAR(r->length(), 111319.491, 0.01) << e.ident;
        EXPECT_NEAR(r->heading(), e.heading, 1e-9) << e.ident;
        EXPECT_NEAR(r->geod().getLongitudeDeg(), e.lon, 1e-12) << e.ident;
        EXPECT_NEAR(r->geod().getElevationM(), 30.48, 1e-9) << e.ident;
        EXPECT_NEAR(r->width(), 30.0, 1e-9);
    }
    EXPECT_EQ(runway("TEST", "09")->reciprocalRunway()->ident(), "27");
}

TEST_F(AptLoader, OldRunwayRowsAreCentredWithThresholdsOfBothEnds)
{
    load("1 0 0 0 OLD Old Field\n"
         "10 0.0 0.0 09L 90.0 10000 0150.0300 0000.0000 150 111111 1 0 0 0.25 0 0300.0300\n");
    const struct {
        const char* ident;
        double heading;
        double startLon;
        double threshold;
    } ends[] = {{"09L", 90.0, -0.0136903, 45.72}, {"27R", 270.0, 0.0136903, 91.44}};
    for (const auto& e : ends) {
        KSSharedPtr<AVRunway> r = runway("OLD", e.ident);
        ASSERT_TRUE(r) << e.ident;
        EXPECT_NEAR(r->length(), 3048.0, 1e-3);
        EXPECT_NEAR(r->heading(), e.heading, 1e-9);
        EXPECT_NEAR(r->geod().getLongitudeDeg(), e.startLon, 1e-7) << e.ident;
        EXPECT_NEAR(r->displacedThreshold(), e.threshold, 1e-9) << e.ident;
    }
}

TEST_F(AptLoader, CommRowsTheirTypesAndTheTowerBesideALoneRunway)
{
    LogCapture log;
    // The frequencies come before the runway: they are kept and placed at the airport.
    load("1 0 0 0 COMM Comm Field\n"
         "54 11870 TWR\n"
         "1054 118700 TWR\n"
         "50 12800 ATIS\n"
         "1050 128100 atis\n"
         "53 12190 GND   NORTH\n"
         "54 12x9 TWR\n"
         "100 30.00 1 0 0.25 0 0 0 09 0.0 0.0 0.00 0.00 0 0 0 0 27 0.0 0.001 0.00 0.00 0 0 0 0\n");
    KSSharedPtr<AVAirport> a = airport("COMM");
    ASSERT_TRUE(a);
    const struct {
        AVPositioned::Type type;
        std::vector<int> khz;
    } cases[] = {{AVPositioned::TOWER, {118700, 118700}},
                 {AVPositioned::ATIS, {128000}},
                 {AVPositioned::AWOS, {128100}},
                 {AVPositioned::GROUND, {121900}}};
    for (const auto& c : cases) {
        std::vector<int> khz;
        for (const auto& station : a->commStationsOfType(c.type)) {
            khz.push_back(station->freqKHz());
            EXPECT_NEAR(station->geod().getLongitudeDeg(), a->geod().getLongitudeDeg(), 1e-9);
        }
        EXPECT_EQ(khz, c.khz) << c.type;
    }
    EXPECT_EQ(a->commStationsOfType(AVPositioned::GROUND).front()->name(), "GND NORTH");
    EXPECT_TRUE(log.saw(":9: invalid Comm Frequency line (row code 54): bad frequency '12x9'"));

    // One runway of 30 m, heading 90: the tower stands 8 widths off, at azimuth 180.
    double course = 0, back = 0, distance = 0;
    ASSERT_TRUE(KSGeodesy::inverse(a->geod(), a->getTowerLocation(), course, back, distance));
    EXPECT_NEAR(distance, 240.0, 1e-3);
    EXPECT_NEAR(course, 180.0, 1e-6);
}

TEST_F(AptLoader, TheFirstFileToDefineAnIdentWins)
{
    LogCapture log;
    const KSPath first = write("first.dat", "I\n1000\n1 10 0 0 DUP First\n"
                                            "102 H1 10.0 10.0 0 20 20 1 0 0 0.25 0\n");
    const KSPath second = write("second.dat", "I\n1000\n\n1 20 0 0 DUP Second\n"
                                              "102 H2 20.0 20.0 0 20 20 1 0 0 0.25 0\n"
                                              "1 30 0 0 OTHER Other\n"
                                              "102 H1 30.0 30.0 0 20 20 1 0 0 0.25 0\n");
    load({first, second});
    ASSERT_TRUE(airport("DUP"));
    EXPECT_EQ(airport("DUP")->name(), "First");
    EXPECT_NEAR(airport("DUP")->geod().getLatitudeDeg(), 10.0, 1e-9);
    EXPECT_EQ(airport("DUP")->numHelipads(), 1u);
    EXPECT_TRUE(airport("OTHER"));
    EXPECT_TRUE(log.saw(second.utf8Str() + ":4: skipping airport DUP (already defined earlier)"));
}

TEST_F(AptLoader, BadLinesAreSkippedWithTheirPlaceAndTheRestIsRead)
{
    LogCapture log;
    const std::string huge(200000, '7');
    load("1 0 0 0 BAD Bad Lines\n"
         "3 this code means nothing\n"
         "100 30 1 0 short\n"
         "100 30.00 1 0 0.25 0 0 0 09 91.0 0.0 0.00 0.00 0 0 0 0 27 0.0 1.0 0.00 0.00 0 0 0 0\n"
         "\x01\x02\xff binary\n"
         + huge + "\n"
         "102 H1 5.0 5.0 0 20 20 1 0 0 0.25 0\n"
         "1 0 0 0 EMPTY No Runways At All\n"
         "1 0 0 0 EDGE Across The Date Line\n"
         "100 30.00 1 0 0.25 0 0 0 09 0.0 179.9 0.00 0.00 0 0 0 0 27 0.0 -179.9 0.00 0.00 0 0 0 0\n"
         "1 0 0 0 TWRONLY Tower Only\n"
         "14 12.0 13.0 50 0 Tower\n");
    const std::vector<std::string> messages = log.take();
    const auto saw = [&](const std::string& part) {
        for (const std::string& m : messages)
            if (m.find(part) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(saw("apt.dat:4: unknown row code 3"));
    EXPECT_TRUE(saw("apt.dat:5: invalid v850 runway line (row code 100): at least 26 fields are required"));
    EXPECT_TRUE(saw("apt.dat:6: invalid v850 runway line (row code 100): no valid position"));
    EXPECT_TRUE(saw("apt.dat:7: line without a row code skipped"));
    EXPECT_TRUE(saw("apt.dat:8: line too long, skipped"));
    EXPECT_TRUE(saw("no runways for EMPTY, skipping."));

    ASSERT_TRUE(airport("BAD"));
    EXPECT_NEAR(airport("BAD")->geod().getLatitudeDeg(), 5.0, 1e-9);  // its helipad
    EXPECT_FALSE(airport("EMPTY"));
    ASSERT_TRUE(airport("EDGE"));
    EXPECT_NEAR(std::fabs(airport("EDGE")->geod().getLongitudeDeg()), 180.0, 1e-9);
    ASSERT_TRUE(airport("TWRONLY"));
    EXPECT_NEAR(airport("TWRONLY")->geod().getLatitudeDeg(), 12.0, 1e-9);
}

// Storing reads each airport's lines ahead of its writes: every airport of a long file,
// those left out among them, comes out with its own rows, at its own place, written in the
// order read.
TEST_F(AptLoader, ManyAirportsComeOutWithTheirOwnRowsInTheOrderRead)
{
    LogCapture log;
    constexpr int kAirports = 1500;
    std::string text;
    for (int i = 0; i < kAirports; ++i) {
        const std::string ident = "A" + std::to_string(i);
        const double lat = -60.0 + i * 0.08;
        const std::string latText = std::to_string(lat);
        text += "1 " + std::to_string(i) + " 0 0 " + ident + " Field " + std::to_string(i) + "\n";
        switch (i % 4) {
        case 0: // two runway pairs and a frequency
            text += "100 30.00 1 0 0.25 0 0 0 09 " + latText + " 10.0 0 0 0 0 0 0 27 " + latText + " 10.01 0 0 0 0 0 0\n";
            text += "100 30.00 1 0 0.25 0 0 0 18 " + latText + " 10.005 0 0 0 0 0 0 36 " + std::to_string(lat - 0.01)
                    + " 10.005 0 0 0 0 0 0\n";
            text += "54 " + std::to_string(11800 + i % 100) + " TWR\n";
            break;
        case 1: // a helipad
            text += "102 H1 " + latText + " 20.0 0 20 20 1 0 0 0.25 0\n";
            break;
        case 2: // nothing to place it by: left out
            text += "54 12000 TWR\n";
            break;
        default: // a tower only
            text += "14 " + latText + " 30.0 50 0 Tower\n";
            break;
        }
    }
    loadAtOnce(text);
    PositionedID previous = 0;
    for (int i = 0; i < kAirports; ++i) {
        const std::string ident = "A" + std::to_string(i);
        const KSSharedPtr<AVAirport> a = keptAirport(ident, "Field " + std::to_string(i), i % 4 != 2, log);
        if (!a)
            continue;
        EXPECT_GT(a->guid(), previous) << ident;
        previous = a->guid();
        const double lat = -60.0 + i * 0.08;
        switch (i % 4) {
        case 0: {
            EXPECT_EQ(a->numRunways(), 4u) << ident;
            EXPECT_TRUE(a->getRunwayByIdent("36")) << ident;
            const auto towers = a->commStationsOfType(AVPositioned::TOWER);
            ASSERT_EQ(towers.size(), 1u) << ident;
            EXPECT_EQ(towers.front()->freqKHz(), (11800 + i % 100) * 10) << ident;
            EXPECT_NEAR(a->geod().getLongitudeDeg(), 10.005, 1e-3) << ident;
            break;
        }
        case 1:
            EXPECT_EQ(a->numHelipads(), 1u) << ident;
            EXPECT_NEAR(a->geod().getLatitudeDeg(), lat, 1e-9) << ident;
            EXPECT_NEAR(a->geod().getLongitudeDeg(), 20.0, 1e-9) << ident;
            break;
        default:
            EXPECT_EQ(a->numRunways(), 0u) << ident;
            EXPECT_NEAR(a->geod().getLatitudeDeg(), lat, 1e-9) << ident;
            EXPECT_NEAR(a->geod().getLongitudeDeg(), 30.0, 1e-9) << ident;
            break;
        }
    }
}

// The second pass reads airports ahead of their writes, into room it uses again: an airport
// read late, left out or placed by its tower alone, has none of the rows of the airports read
// before it. Thousands of airports, every third left out (a period no power of two divides).
TEST_F(AptLoader, AirportsReadLateHaveOnlyTheirOwnRows)
{
    LogCapture log;
    constexpr int kAirports = 3100;
    const char* const rows[] = {
        "100 30.00 1 0 0.25 0 0 0 09 10.0 10.0 0 0 0 0 0 0 27 10.0 10.01 0 0 0 0 0 0\n54 11870 TWR\n",
        "14 10.0 10.0 30.0 50 0 Tower\n", // its tower alone
        "54 12000 TWR\n",                 // nothing to place it by: left out
    };
    std::string text;
    for (int i = 0; i < kAirports; ++i)
        text += "1 0 0 0 L" + std::to_string(i) + " Field " + std::to_string(i) + "\n" + rows[i % 3];
    loadAtOnce(text);
    for (int i = 0; i < kAirports; ++i) {
        const std::string ident = "L" + std::to_string(i);
        const KSSharedPtr<AVAirport> a = keptAirport(ident, "Field " + std::to_string(i), i % 3 != 2, log);
        if (a) {
            EXPECT_EQ(a->numRunways(), i % 3 == 0 ? 2u : 0u) << ident;
            EXPECT_EQ(a->commStationsOfType(AVPositioned::TOWER).size(), i % 3 == 0 ? 1u : 0u) << ident;
        }
    }
}

TEST_F(AptLoader, FilesThatCannotBeReadThrow)
{
    std::string gzip;
    {
        const KSPath whole = tmp->path() / "whole.dat.gz";
        {
            ks_gzofstream out(whole);
            out << "I\n1000\n";
            for (int i = 0; i < 2000; ++i)
                out << "1 0 0 0 A" << i << " Field\n102 H1 1.0 1.0 0 20 20 1 0 0 0.25 0\n";
        }
        ks_ifstream in(whole, std::ios::in | std::ios::binary);
        gzip = in.readAll();
    }
    const struct {
        const char* name;
        std::string text;
        bool format;  // ks_format_exception, else ks_io_exception
    } cases[] = {
        {"letter.dat", "X\n1000\n", true},
        {"version.dat", "I\n\n", true},
        {"cut.dat.gz", gzip.substr(0, gzip.size() / 2), false},
    };
    for (const auto& c : cases) {
        aerovane::APTLoader loader;
        const KSPath path = write(c.name, c.text);
        if (c.format)
            EXPECT_THROW(loader.readDataFile(path, 0, 1), ks_format_exception) << c.name;
        else
            EXPECT_THROW(loader.readDataFile(path, 0, 1), ks_io_exception) << c.name;
    }
    aerovane::APTLoader loader;
    EXPECT_THROW(loader.readDataFile(tmp->path() / "missing.dat", 0, 1), ks_io_exception);
    // A byte-order mark before the first line is no error.
    EXPECT_NO_THROW(loader.readDataFile(write("bom.dat", "\xEF\xBB\xBFI\n1000\n1 0 0 0 BOM Mark\n"), 0, 1));
    EXPECT_EQ(loader.pendingAirportCount(), 1u);
}

TEST_F(AptLoader, ALongCompressedFileIsReadWholeInOrderOrFailsWhereItIsCut)
{
    // A compressed file of some 2.6 MB inflated: many stretches of it are inflated ahead of
    // the lines read, and lines cross from one stretch to the next. Each airport has a
    // helipad at a place of its own and a pavement of nodes whose lines a broken join
    // would leave short or without their row code (both logged). Cut short, the file
    // throws, however much of it was read.
    constexpr int kAirports = 2000;
    const auto latOf = [](int i) { return -60.0 + i * 0.05; };
    const KSPath whole = tmp->path() / "long.dat.gz";
    {
        ks_gzofstream out(whole);
        out << "I\n1000 Version\n";
        for (int i = 0; i < kAirports; ++i) {
            out << "1 0 0 0 L" << i << " Long Field " << i << "\n";
            out << "102 H1 " << std::to_string(latOf(i)) << " 20.0 0 20 20 1 0 0 0.25 0\n";
            out << "110 1 0.25 0.0 Apron of field " << i << " padded out to a longer line of text\n";
            for (int n = 0; n < 12; ++n)
                out << "111 " << std::to_string(latOf(i) + n * 1e-4) << " " << std::to_string(20.0 + n * 1e-4)
                    << " node " << n << " of the apron of field " << i << ", padded out to about a hundred bytes\n";
            out << "113 " << std::to_string(latOf(i)) << " 20.0\n";
        }
    }
    std::string gzip;
    {
        ks_ifstream in(whole, std::ios::in | std::ios::binary);
        gzip = in.readAll();
    }
    ASSERT_LT(gzip.size(), std::size_t(2'000'000));

    {
        LogCapture log;
        {
            NavDataCache::Transaction all(cache.get());
            aerovane::APTLoader loader;
            loader.readDataFile(whole, 0, 1);
            EXPECT_EQ(loader.pendingAirportCount(), std::size_t(kAirports));
            loader.storeAirports();
            all.commit();
        }
        for (const std::string& line : log.take()) {
            EXPECT_EQ(line.find("skipped"), std::string::npos) << line;
            EXPECT_EQ(line.find("invalid"), std::string::npos) << line;
        }
        for (int i = 0; i < kAirports; ++i) {
            KSSharedPtr<AVAirport> a = airport("L" + std::to_string(i));
            ASSERT_TRUE(a) << i;
            EXPECT_EQ(a->name(), "Long Field " + std::to_string(i));
            EXPECT_NEAR(a->geod().getLatitudeDeg(), latOf(i), 1e-6) << i;
        }
    }
    for (const double share : {0.1, 0.5, 0.9}) {
        aerovane::APTLoader loader;
        const KSPath cut = write("cut.dat.gz", gzip.substr(0, std::size_t(double(gzip.size()) * share)));
        EXPECT_THROW(loader.readDataFile(cut, 0, 1), ks_io_exception) << share;
    }
}

TEST_F(AptLoader, TheStationListMarksTheAirportsThatGiveWeatherReports)
{
    load("1 10 0 0 AAAA Alpha\n102 H1 10.0 10.0 0 20 20 1 0 0 0.25 0\n"
         "1 20 0 0 BBBB Bravo\n102 H1 20.0 20.0 0 20 20 1 0 0 0.25 0\n"
         "1 30 0 0 CCCC Charlie\n102 H1 30.0 30.0 0 20 20 1 0 0 0.25 0\n"
         "1 40 0 0 DDDD Delta\n102 H1 40.0 40.0 0 20 20 1 0 0 0.25 0\n");
    // Idents are words anywhere on a line, any case; "#" and a word starting with "//" end the
    // line; an ident of no airport changes nothing.
    const KSPath list = write("metar.dat", "# stations\naaaa NONE\n//BBBB\nDDDD //comment CCCC\n");
    {
        aerovane::APTLoader loader;
        EXPECT_TRUE(loader.readMetarFile(list));
        LogCapture log;
        EXPECT_FALSE(loader.readMetarFile(tmp->path() / "missing.dat.gz"));
        EXPECT_TRUE(log.saw("Cannot open file: "));
    }
    // Objects loaded before keep their flag: read the rows afresh.
    close();
    open();
    const struct {
        const char* ident;
        bool reports;
    } cases[] = {{"AAAA", true}, {"BBBB", false}, {"CCCC", false}, {"DDDD", true}};
    for (const auto& c : cases) {
        ASSERT_TRUE(airport(c.ident)) << c.ident;
        EXPECT_EQ(airport(c.ident)->hasMetar(), c.reports) << c.ident;
    }
}
