/*
 * Small aircraft files are written into a scratch folder and read, and the tests compare the
 * echoed lines, the error number and report, and the values stored in the record. Most go through
 * load of the fixture, which starts a fresh record and echo but leaves earlier table files in the
 * folder, so one test can load many times. Two tests call avocet_parse_aircraft_lines directly, to
 * reuse one record or read from a subfolder; they have to build the keyword maps first and would
 * get errors as exceptions. The last test runs the probe as a separate process.
 */
#include "src/FDM/avocet-model/aircraft_file.hpp"

#include "src/FDM/avocet-model/avocet_error.hpp"
#include "src/FDM/avocet-model/tests/aircraft_fixture.hpp"

#include <gtest/gtest.h>

using namespace avocet;
using avocet::testing::AircraftFolder;
using keelson::testing::quoted;
using keelson::testing::readFile;
using keelson::testing::runTool;

namespace {

// Searching backwards from position 0 can match only at index 0, so this compares the start of the
// text without scanning the rest.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

// The line after the star would set bw to 1, so 35.8 shows that reading ended there. Blank lines
// and lines holding only a comment leave no trace in the echo, while the star itself is echoed.
TEST(AircraftFile, ReadsLinesInOrderEchoesThemAndStopsAtAStar)
{
    AircraftFolder a;
    ASSERT_TRUE(a.load("# a test aircraft\n"
                       "geometry  bw\t36   # span\n"
                       "\n"
                       "geometry bw 35.8\n"
                       "*\n"
                       "this line is never read\n"
                       "geometry bw 1\n"))
        << a.result.report;
    EXPECT_EQ(a.aircraft->bw, 35.8); // a later line overrides an earlier one
    // Words joined by single blanks, then the line's closing blanks (the comment's, five the
    // reader adds and one the normaliser adds).
    EXPECT_EQ(a.echo.str(), "We are using Path \"" + a.dir.path() + "/aircraft.dat\"\n"
                            "geometry bw 36" + std::string(10, ' ') + "\n"
                            "geometry bw 35.8" + std::string(7, ' ') + "\n"
                            "*" + std::string(7, ' ') + "\n");
    // The defaults before reading.
    EXPECT_EQ(a.aircraft->recordRate, 1);
    EXPECT_EQ(a.aircraft->dyn_on_speed, 33);
    EXPECT_EQ(a.aircraft->dyn_on_speed_zero, 16.5);
    EXPECT_EQ(a.aircraft->maps.record_map.size(), 448u); // the loader builds the maps
}

TEST(AircraftFile, UnknownWordsFailTheLoadUnlessIgnored)
{
    AircraftFolder a;
    EXPECT_FALSE(a.load("geometry bw 36\nfly me\ngeometry bw 1\n"));
    EXPECT_EQ(a.result.error, 2);
    EXPECT_EQ(a.result.report, "AVOCET ERROR 2: Unknown identifier in \"fly me" + std::string(7, ' ') + "\" (check avocet_map_*)");
    // The load ends at the bad line: what was stored before it stays, and the third line, which
    // would set bw to 1, is not reached.
    EXPECT_EQ(a.aircraft->bw, 36);
    // The bad line is echoed too.
    EXPECT_NE(a.echo.str().find("fly me"), std::string::npos);

    // Matching is exact in case and needs both words: "cd CDo" and "mass weight" differ from
    // accepted lines only in their capitals, and "CD" has no second word.
    const char* unknown[] = {"fly me",         "CD",           "Cl CLo 0.1",       "gear use_gear",
                             "controlSurface use_flaps",       "init 0",           "cd CDo 0.1",
                             "mass weight 1",  "ice kCL_ih 1", "engine use_gear"};
    for (const char* line : unknown) {
        EXPECT_FALSE(a.load(std::string(line) + "\n")) << line;
        EXPECT_EQ(a.result.error, 2) << line;
        // After the line that says so, unknown words pass without a message.
        EXPECT_TRUE(a.load(std::string("init ignore_unknown_keywords\n") + line + "\ngeometry bw 2\n")) << line;
        // The value 2 comes from the line behind the ignored one, so reading went on; the record
        // is new for this load and cannot hold it from an earlier round.
        EXPECT_EQ(a.aircraft->bw, 2);
    }
}

TEST(AircraftFile, AFileWithoutLinesDoesNotExist)
{
    AircraftFolder a;
    const std::string expected = "AVOCET ERROR: File " + a.dir.path() + "/aircraft.dat does not exist";
    EXPECT_FALSE(a.reload());
    // This report has no number, so error stays 0 although the load failed. Success has to be
    // judged by ok, not by error.
    EXPECT_EQ(a.result.error, 0);
    EXPECT_EQ(a.result.report, expected);
    EXPECT_FALSE(a.load("# nothing but comments\n   \n\t# and blanks\n"));
    EXPECT_EQ(a.result.report, expected);
}

TEST(AircraftFile, TableFilesAreNamedFromTheAircraftFolderAndStayInIt)
{
    AircraftFolder a;
    // Two tables share the name cdfa.dat but differ in length, so the count of 3 points below
    // proves that the one under data was opened.
    a.file("data/cdfa.dat", "0 0\n1 10\n2 40\n");
    a.file("cdfa.dat", "0 0\n1 1\n");
    ASSERT_TRUE(a.load("CD CDfa data/cdfa.dat\n")) << a.result.report;
    const int32_t cdfa = code("CD_map", "CDfa");
    EXPECT_EQ(a.aircraft->CD.table1D[cdfa % 1000]->n, 3);
    EXPECT_EQ(a.aircraft->CD.table1D[cdfa % 1000]->file, a.dir / "data/cdfa.dat");
    // Halfway between the points (1, 10) and (2, 40): 10 + 0.5 * 30 = 25. The line gives no
    // conversion code, so the values stay as written.
    EXPECT_EQ(a.aircraft->CD.table1D[cdfa % 1000]->lookup(1.5), 25);

    // Parent steps, absolute paths, drive letters and backslashes are refused by name on every
    // platform. A step down first does not help: "data/../../cdfa.dat" still ends above the
    // folder.
    const char* refused[] = {"../cdfa.dat", "data/../../cdfa.dat", "/etc/passwd", "C:cdfa.dat", "c:/cdfa.dat",
                             "..\\cdfa.dat", "\\\\server\\cdfa.dat", "data/.."};
    for (const char* name : refused) {
        EXPECT_FALSE(a.load(std::string("CD CDfa ") + name + "\n")) << name;
        EXPECT_EQ(a.result.error, 0) << name;
        EXPECT_TRUE(startsWith(a.result.report, std::string("AVOCET ERROR: File name \"") + name +
                                                    "\" leaves the aircraft folder"))
            << a.result.report;
    }
    // A table file that is missing or has no lines is reported, not flown as an empty table.
    EXPECT_FALSE(a.load("CD CDfa missing.dat\n"));
    // A missing table gets the same wording as a missing aircraft file, with the full path built
    // from the aircraft folder.
    EXPECT_EQ(a.result.report, "AVOCET ERROR: File " + a.dir.path() + "/missing.dat does not exist");
}

TEST(AircraftFile, ReadingAgainStartsTheListsAndTheIgnoreFlagAfresh)
{
    AircraftFolder a;
    a.file("aircraft.dat", "init ignore_unknown_keywords\nCD CDo 0.02\nengine c172\nrecord Simtime\n");
    a.file("second.dat", "CD CDo 0.03\nfly me\n");
    auto& ac = *a.aircraft;
    avocet_map_build_all(ac.maps);
    heronsim::GenericRecord g{};
    heronsim::ControlsRecord controls{};
    // No echo is wanted here, but the record line in aircraft.dat opens the record file, so its
    // path is set inside the scratch folder.
    const ReadOptions options{nullptr, a.dir / "avocet_record.dat"};
    avocet_parse_aircraft_lines(a.dir / "aircraft.dat", ac, {g, controls}, options);
    // The same record is filled a second time; one entry in each list below shows that the second
    // reading did not add to the first one's lists.
    avocet_parse_aircraft_lines(a.dir / "aircraft.dat", ac, {g, controls}, options);
    EXPECT_EQ(ac.CD.lines.commands().size(), 1u);
    EXPECT_EQ(ac.engine_lines.commands().size(), 1u);
    EXPECT_EQ(ac.record_lines.commands().size(), 1u);
    // second.dat has no ignore line, so "fly me" throws only if the flag set by the earlier file
    // was cleared. CDo is stored before the throw and keeps its new value 0.03.
    EXPECT_THROW(avocet_parse_aircraft_lines(a.dir / "second.dat", ac, {g, controls}, options), AvocetError);
    EXPECT_EQ(ac.term(code("CD_map", "CDo")), 0.03);
}

TEST(AircraftFile, TheAircraftFolderIsTheFilesOwnFolder)
{
    // A folder whose name holds "aircraft.dat" must not be cut out of the path.
    AircraftFolder a;
    a.file("aircraft.dat-set/t.dat", "0 5\n");
    a.file("aircraft.dat-set/aircraft.dat", "CD CDfa t.dat\n");
    auto ac = std::make_unique<AvocetAircraft>();
    avocet_map_build_all(ac->maps);
    heronsim::GenericRecord g{};
    heronsim::ControlsRecord controls{};
    avocet_parse_aircraft_lines(a.dir / "aircraft.dat-set/aircraft.dat", *ac, {g, controls});
    // Cutting the path at the first "aircraft.dat" would give the scratch folder itself, where no
    // t.dat was written.
    EXPECT_EQ(ac->CD.table1D[code("CD_map", "CDfa") % 1000]->file, a.dir / "aircraft.dat-set/t.dat");
}

TEST(AircraftFile, BadInputFailsTheLoadWithItsNumber)
{
    AircraftFolder a;
    a.file("t.dat", "0 1\n1 2\n");
    a.file("t2.dat", "0\n0 1\n10 2\n");
    std::string long1d;
    for (int i = 0; i < 150; ++i)
        long1d += std::to_string(i) + " 1\n";
    a.file("long.dat", long1d);
    // The length is passed because the text holds zero bytes, at which a plain string literal
    // would end. It has to be changed together with the text.
    a.file("binary.dat", std::string("\x7f\x45\x4c\x46\x02\x01\x01\0\0\0\xff\xfe 12 \n\x01\x02\n", 20));
    // Many entries sit just past a limit: gear 16 and boot 20 fail where 15 and 19 load, slot 30
    // fails where 29 loads, and a grid of one fog segment takes no second point. The weight 1e39
    // fits a double but exceeds the largest float, about 3.4e38.
    const struct {
        std::string text;
        int error;
    } cases[] = {
        {"geometry bw abc", 1},
        {"CY CY_dr x", 1},
        {"controlSurface de 20 x", 1},
        {"gear cgear 16 1", 1},
        {"gear cgear -1 1", 1},
        {"gear cgear 1 one", 1},
        {"ice bootTime 20 1", 1},
        {"ice bootTime 3 text", 1},
        {"fog fog_point 1 5", 1},
        {"fog fog_segments 0", 1},
        {"fog fog_segments 101", 1},
        {"fog fog_segments 99999999999999999999", 1},
        {"fog fog_segments 2\nfog fog_point 0.05 1", 1},
        {"fog fog_segments 2\nfog fog_point 1 1001", 1},
        {"fog fog_segments 1\nfog fog_point 1 1\nfog fog_point 2 1", 1},
        {"mass Weight 1e39", 1},
        {"mass Weight inf", 1},
        {"mass Weight nan", 1},
        {"CD CXfabetaf t2.dat 0", 1},
        {"CL CZfaqf t2.dat 30", 1},
        {"ice tactilefadef t2.dat -1", 1},
        {"engine slipstream_effects", 3},
        {"init downwashMode 1", 4},
        {"CD CDfa long.dat", 6},
        {"ice demo_eps_roll_max long.dat", 6},
        {"ice demo_ap_pah_on t.dat\nice demo_ice_tail long.dat", 6},
        {"misc flapper", 7},
        {std::string("\x7f\x45\x4c\x46\x02\x01\x01\0\0\0", 10), 2},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(a.load(c.text + "\n")) << c.text;
        EXPECT_EQ(a.result.error, c.error) << c.text << ": " << a.result.report;
    }
    // The result holds only the latest load, so this looks at the last entry of the cases; the
    // unknown-word entry must stay last.
    EXPECT_TRUE(startsWith(a.result.report, "AVOCET ERROR 2: Unknown identifier in \""));
    // A binary table file reads as numbers from where they can be read.
    EXPECT_TRUE(a.load("CD CDfa binary.dat\n")) << a.result.report;
    // Paired by index with the lines below, so both arrays must keep the same order. Only the
    // start of each report is compared.
    const std::string messages[] = {
        "AVOCET ERROR 1: The value of the coefficient in \"geometry bw abc       \" should be of type float",
        "AVOCET ERROR 3: Slipstream effects only work w/ the engine simpleSingleModel line: \"engine slipstream_effects       ",
        "AVOCET ERROR 4: Downwash mode does not exist: \"init downwashMode 1       ",
        "AVOCET ERROR 6: Table lookup data exceeds 99 point limit: \"",
        "AVOCET ERROR 7: Need to download data file for the ornithopter.  Go to the aircraft's download page ",
    };
    const char* lines[] = {"geometry bw abc", "engine slipstream_effects", "init downwashMode 1", "CD CDfa long.dat",
                           "misc flapper"};
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        a.load(std::string(lines[i]) + "\n");
        EXPECT_TRUE(startsWith(a.result.report, messages[i])) << a.result.report;
    }
}

TEST(AircraftFile, TheProbeEchoesWhatItStoresAndFailsAloneOnABadLine)
{
    AircraftFolder a;
    a.file("table.dat", "0 0\n1 10\n2 40\n");
    a.file("aircraft.dat", "mass Weight 2400\nCD CDo 0.02\nCD CDfa table.dat\nrecord Simtime\n");
    a.file("bad.dat", "mass Weight 2400\nmass Weight heavy\ngeometry bw 1\n");
    const std::string probe = AVOCET_PROBE;
    // The probe runs inside the scratch folder, so the relative names out, err and table.dat, and
    // the record file, all resolve there.
    const std::string cd = "cd " + quoted(a.dir.path()) + " && ";
    ASSERT_EQ(runTool(cd + probe + " read aircraft.dat > out 2> err"), 0) << readFile(a.dir / "err");
    const std::string out = readFile(a.dir / "out");
    EXPECT_TRUE(startsWith(out, "mass Weight 2400       \nCD CDo 0.02       \n")) << out;
    // The stored mass is 2400 * 0.031080997, printed with enough digits to show the double, while
    // the echo above it keeps the 2400 of the file.
    EXPECT_NE(out.find("\nMass 74.594392799999994\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nCDo 0.02 base 0.02\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nCDfa table.dat 3 points\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nlines CD 2 "), std::string::npos) << out;
    EXPECT_EQ(readFile(a.dir / "avocet_record.dat"), ""); // opened (and emptied) by the record line

    // The exit status is 1, the echo ends with the bad line, and the message goes to the error
    // stream alone, so neither stream is mixed with the other.
    EXPECT_EQ(runTool(cd + probe + " read bad.dat > out 2> err"), 1);
    EXPECT_EQ(readFile(a.dir / "out"), "mass Weight 2400       \nmass Weight heavy       \n");
    EXPECT_EQ(readFile(a.dir / "err"),
              "AVOCET ERROR 1: The value of the coefficient in \"mass Weight heavy       \" should be of type float\n");
}
