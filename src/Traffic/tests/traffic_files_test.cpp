/*
 * Loads traffic data from disk in its two forms, XML files below a folder and a line-based text
 * file, and checks what comes out. Each test writes its input below a temporary folder, parses it
 * into the fixture's containers, then compares aircraft, flights and log messages. Parsing is
 * called directly, so the results can be read as soon as the call returns. Bad input is expected
 * to cost only the entry or file it stands in, so the tests mix good and bad entries and count
 * both.
 */
#include "src/Traffic/traffic_files.hpp"
#include "src/Traffic/tests/traffic_fixture.hpp"

#include "src/Main/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using traffictest::kWednesdayNoon;

// Holds the folder layout, parse settings and result containers the tests share. The parser fills
// `got` by reference, so a test reads its results there.
class TrafficFiles : public traffictest::TrafficTest
{
protected:
    void SetUp() override
    {
        // Has to come first, because the paths below are built from the base fixture's temporary
        // folder.
        TrafficTest::SetUp();
        traffic = tmp->path() / "AI" / "Traffic";
        model = tmp->path() / "AI" / "Aircraft" / "m" / "m.xml";
        // Aircraft whose model file cannot be found are dropped, so the one model that good
        // entries name has to exist before any parse.
        avtest::writeFile(model, "<PropertyList/>");
        // A fixed clock gives the schedule times the same results on every run.
        settings.clock = AVTrafficClock::at(kWednesdayNoon);
        // Model paths in the traffic data, such as Aircraft/m/m.xml, are looked up below this
        // folder.
        settings.aiFolders = {tmp->path() / "AI"};
    }

    void write(const std::string& relative, const std::string& text) { avtest::writeFile(traffic / relative, text); }

    // One flight element from CYVR to CYYJ. An empty key leaves required-aircraft out altogether,
    // which makes the flight go with an aircraft by its place in the file.
    static std::string flight(const std::string& callsign, const std::string& repeat, const std::string& key = "",
                              const std::string& dep = "10:00:00", const std::string& arr = "11:00:00")
    {
        return "<flight><callsign>" + callsign + "</callsign><fltrules>IFR</fltrules><departure><port>CYVR</port><time>" +
               dep + "</time></departure><cruise-alt>120</cruise-alt><arrival><port>CYYJ</port><time>" + arr +
               "</time></arrival><repeat>" + repeat + "</repeat>" +
               (key.empty() ? "" : "<required-aircraft>" + key + "</required-aircraft>") + "</flight>";
    }

    // Counts the lines that contain the text, not its occurrences: each line adds 0 or 1, even if
    // the text stands in it twice.
    size_t count(const std::vector<std::string>& log, const std::string& part)
    {
        size_t n = 0;
        for (const auto& line : log)
            n += line.find(part) != std::string::npos;
        return n;
    }

    KSPath traffic, model;
    AVTrafficParseSettings settings;
    AVTrafficContainers got;
};

} // namespace

// Three aircraft and seven flights, one model missing: keyless flights go with the next
// aircraft made, so the keys are "0" and "1"; the missing model is told once per parse; a
// field an aircraft leaves out keeps the previous one's value in that file only; "True" is
// not heavy; radius 12.5 reads 12; a refused flight and a repeated registration are skipped.
TEST_F(TrafficFiles, AircraftAndFlightsFromXml)
{
    // B1 and B2 belong to an aircraft that is never made, so they wait for C-GCCC and are pooled
    // ahead of its own three flights: key "0" gets 2 flights and key "1" gets 2 + 3 = 5. The
    // radius x9 is present but has no leading number, so it reads 0 instead of keeping the 12 from
    // before.
    write("P/one.xml", "<trafficlist><aircraft><model>Aircraft/m/m.xml</model><livery>PTL</livery>"
                       "<registration>C-GAAA</registration><heavy>True</heavy><radius>12.5</radius>"
                       "<home-port>CYVR</home-port>" +
                           flight("A1", "WEEK") + flight("A2", "24Hr") +
                           "</aircraft><aircraft><model>Aircraft/gone.xml</model><registration>C-GBBB</registration>" +
                           flight("B1", "2Hr") + flight("B2", "2Hr") + "</aircraft>" +
                           "<aircraft><model>Aircraft/m/m.xml</model><registration>C-GCCC</registration>"
                           "<heavy>true</heavy><radius>x9</radius>" +
                           flight("C1", "WEEK") + flight("C2", "24Hr") + flight("C3", "2Hr") +
                           "</aircraft></trafficlist>");
    // The arrival time 1100 has no colons, which refuses E1 but not its aircraft: C-GEEE is still
    // listed, with no flights and so no third key in the pool. C-GAAA was taken in one.xml, so
    // registrations are compared across files.
    write("P/two.xml", "<trafficlist><aircraft><model>Aircraft/gone.xml</model><registration>C-GDDD</registration>"
                       "</aircraft><aircraft><model>Aircraft/m/m.xml</model><registration>C-GEEE</registration>" +
                           flight("E1", "WEEK", "", "10:00:00", "1100") +
                           "</aircraft><aircraft><model>Aircraft/m/m.xml</model><registration>C-GAAA</registration>"
                           "</aircraft></trafficlist>");
    navtest::LogCapture log;
    ScheduleParseThread parser(got, settings);
    EXPECT_TRUE(parser.parseTrafficDir(traffic));
    const std::vector<std::string> lines = log.take();

    ASSERT_EQ(got.scheduledAircraft.size(), 3u);
    const AVAISchedule& a = *got.scheduledAircraft[0];
    const AVAISchedule& c = *got.scheduledAircraft[1];
    const AVAISchedule& e = *got.scheduledAircraft[2];
    EXPECT_EQ(a.getFlightIdentifier(), "0");
    EXPECT_EQ(c.getFlightIdentifier(), "1");
    EXPECT_FALSE(a.getHeavy());
    EXPECT_TRUE(c.getHeavy());
    EXPECT_EQ(a.getRadius(), 12);
    EXPECT_EQ(c.getRadius(), 0);
    EXPECT_EQ(c.getLivery(), "PTL") << "kept from the aircraft before, in the same file";
    EXPECT_EQ(e.getRegistration(), "C-GEEE");
    EXPECT_EQ(e.getLivery(), "") << "each file starts from empty fields";
    EXPECT_EQ(c.getHomePort(), "CYVR") << "without a home port, the departure of the last flight";

    // Checked before the lookups below, since indexing the pool with an absent key adds that key.
    ASSERT_EQ(got.flights.size(), 2u);
    ASSERT_EQ(got.flights["0"].size(), 2u);
    ASSERT_EQ(got.flights["1"].size(), 5u);
    std::vector<int64_t> periods;
    for (const auto& f : got.flights["1"])
        periods.push_back(f->getRepeatPeriod());
    // B1 and B2 at 2 h, then C1 weekly, C2 daily and C3 at 2 h, which also proves the order.
    EXPECT_EQ(periods, (std::vector<int64_t>{7200, 7200, 604800, 86400, 7200}));
    EXPECT_EQ(count(lines, "TrafficMgr: Missing model path:Aircraft/gone.xml"), 1u);
    EXPECT_EQ(count(lines, "flight E1 refused"), 1u);
    // The missing model in two.xml adds no line here, as it was already reported for one.xml.
    EXPECT_EQ(count(lines, "two.xml"), 2u) << "the refused flight and the repeated C-GAAA name their file";
    EXPECT_EQ(count(lines, "C-GAAA listed before"), 1u);
}

// Includes read below the traffic folder only: a nested include works, one that climbs out,
// is absolute, or includes itself ends that file with a message and the next file still loads.
TEST_F(TrafficFiles, IncludesStayInsideTheTrafficFolder)
{
    write("shared/fleet.xml", "<x><aircraft><model>Aircraft/m/m.xml</model><registration>C-GINC</registration>"
                              "</aircraft></x>");
    // Include paths start at the traffic folder, not at the folder of the including file.
    write("P/a.xml", "<t><part include=\"shared/fleet.xml\"/></t>");
    // The aircraft after the bad include must not appear either, because the error ends the whole
    // file.
    write("P/b.xml", "<t><part include=\"../outside.xml\"/><aircraft><model>Aircraft/m/m.xml</model></aircraft></t>");
    write("P/c.xml", "<t><part include=\"/etc/passwd\"/></t>");
    // This path is inside the folder, so only the nesting limit can stop it.
    write("P/d.xml", "<t><part include=\"P/d.xml\"/></t>");
    write("P/e.xml", "<t><aircraft><model>Aircraft/m/m.xml</model><registration>C-GLST</registration></aircraft></t>");
    // The target of ../outside.xml exists, so its refusal comes from where it lies and not from a
    // failed open.
    avtest::writeFile(tmp->path() / "AI" / "outside.xml", "<x/>");
    navtest::LogCapture log;
    ScheduleParseThread parser(got, settings);
    EXPECT_TRUE(parser.parseTrafficDir(traffic));
    const std::vector<std::string> lines = log.take();
    ASSERT_EQ(got.scheduledAircraft.size(), 2u);
    EXPECT_EQ(got.scheduledAircraft[0]->getRegistration(), "C-GINC");
    EXPECT_EQ(got.scheduledAircraft[1]->getRegistration(), "C-GLST");
    // One from b.xml and one from c.xml.
    EXPECT_EQ(count(lines, "must name a file inside the traffic folder"), 2u);
    EXPECT_EQ(count(lines, "nests more than 8 deep"), 1u);
}

// The line format: an "AC" line and a "FLIGHT" line flown on day 7 from 23:30 to 01:10 arrive
// on day 1 (1 h 40 min); carriage returns are dropped, long lines read whole, bad lines are
// logged with their line and skipped.
TEST_F(TrafficFiles, LineFormat)
{
    const std::string longComment(400, 'x');
    write("ptl.conf", "# " + longComment + "\r\n"
                      "AC CYVR C-GPTL PTL A320 PTL PTL 0 18 gate jet_transport false Aircraft/m/m.xml\r\n"
                      "AC CYVR C-GBAD PTL A320\r\n"
                      "FLIGHT PTL9 IFR ......7 23:30 CYVR 01:10 CYYJ 120 PTLPTL\r\n"
                      "FLIGHT PTL8 IFR ....5 23:30 CYVR 01:10 CYYJ 120 PTLPTL\r\n"
                      "FLIGHT PTL7 IFR 1...... 2330 CYVR 01:10 CYYJ 120 PTLPTL\r\n"
                      "FLIGHT PTL6 IFR 12\r\n"
                      "FLIGHT PTL5 IFR 1...... 08:00 CYVR 08:30 CYYJ 120 PTLPTL " + longComment.substr(0, 0) + "\n");
    navtest::LogCapture log;
    avReadTrafficConfFile(traffic / "ptl.conf", got, settings);
    const std::vector<std::string> lines = log.take();
    ASSERT_EQ(got.scheduledAircraft.size(), 1u);
    EXPECT_EQ(got.scheduledAircraft[0]->getModelPath(), "Aircraft/m/m.xml");
    EXPECT_EQ(got.scheduledAircraft[0]->getFlightIdentifier(), "PTLPTL");
    EXPECT_FALSE(got.scheduledAircraft[0]->getHeavy());
    ASSERT_EQ(got.flights["PTLPTL"].size(), 2u);
    const AVScheduledFlight& late = *got.flights["PTLPTL"][0];
    EXPECT_EQ(late.getCallSign(), "PTL9");
    int64_t dep = 0, arr = 0;
    // Each end is worked out separately from the same clock and a weekly period, to compare with
    // what the file reader stored.
    ASSERT_TRUE(AVScheduledFlight::parseScheduleTime("7/23:30:00", settings.clock, 604800, dep));
    ASSERT_TRUE(AVScheduledFlight::parseScheduleTime("1/01:10:00", settings.clock, 604800, arr));
    EXPECT_EQ(late.getDepartureTime(), dep);
    EXPECT_EQ(late.getArrivalTime(), arr);
    // 23:30 to midnight is 1800 s and midnight to 01:10 is 4200 s. An arrival left on day 7 would
    // come out negative.
    EXPECT_EQ(late.getArrivalTime() - late.getDepartureTime(), 6000);
    EXPECT_EQ(got.flights["PTLPTL"][1]->getCallSign(), "PTL5");
    EXPECT_EQ(count(lines, "Error parsing traffic file"), 4u);
    EXPECT_EQ(count(lines, "at line 3"), 1u);
}
