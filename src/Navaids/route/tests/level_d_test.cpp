// Level-D procedure files, written by hand: SIDs in flying order, approaches split at their
// runway, holds, point-bearing-distance waypoints, files for another airport, elements out
// of place, and the airport reading its file from the scenery on the first lookup.
#include "src/Navaids/route/level_d.hpp"
#include "src/Navaids/route/procedure.hpp"
#include "src/Navaids/route/tests/route_fixture.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/misc/dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace aerovane;

namespace {

// Each test writes a small procedure file as a string, has it read into the airport EGTT, and then
// looks up the resulting SIDs, STARs and approaches by ident. read() supplies the enclosing
// document, wpt() one waypoint element and idents() a short form of a waypoint list to compare.
// Refusals are checked through the captured log as well as the lookups, since reading reports
// problems there and does not throw to the caller. The last test leaves read() aside and lets the
// airport find its file on disk.
class LevelD : public routetest::RouteTest
{
protected:
    void SetUp() override
    {
        RouteTest::SetUp();
        airport("EGTT", 50.0, -1.0);
        apt = AVAirport::findByIdent("EGTT");
        ASSERT_TRUE(apt);
    }
    void TearDown() override
    {
        // Drops the reference before the base fixture takes down what it set up.
        apt = nullptr;
        RouteTest::TearDown();
    }

    // Reads the body inside <ProceduresDB><Airport ICAOcode="...">.
    void read(const std::string& body, const std::string& icao = "EGTT")
    {
        std::istringstream in("<?xml version=\"1.0\"?>\n<ProceduresDB>\n<Airport ICAOcode=\"" + icao + "\">\n" + body +
                              "</Airport>\n</ProceduresDB>\n");
        // The file name is not opened here; it serves to name the source in log messages.
        readProcedureStream(in, "EGTT.procedures.xml", apt.get());
    }

    static std::string wpt(const char* element, const std::string& name, const std::string& type, double lat,
                           double lon, const std::string& extra = "")
    {
        // A stream writes six significant digits by default, enough for the coordinates used here;
        // finer ones would be rounded. `extra` goes in as raw XML after the longitude.
        std::ostringstream out;
        out << "<" << element << "><Name>" << name << "</Name><Type>" << type << "</Type><Latitude>" << lat
            << "</Latitude><Longitude>" << lon << "</Longitude>" << extra << "</" << element << ">\n";
        return out.str();
    }

    // Joins the idents with single blanks, so that one comparison covers both content and order.
    static std::string idents(const WayptVec& list)
    {
        std::string out;
        for (const WayptRef& w : list)
            out += (out.empty() ? "" : " ") + w->ident();
        return out;
    }

    KSSharedPtr<AVAirport> apt;
};

TEST_F(LevelD, ASidIsFlownInFileOrderAndServesItsRunways)
{
    navtest::LogCapture log;
    // The blank after the comma in "27, 18" is tolerated. Runway 18 does not exist at the airport,
    // so it is logged and skipped while the SID still serves 27.
    read("<Sid Name=\"DEP1\" Runways=\"27, 18\">\n" + wpt("Sid_Waypoint", "A", "Normal", 50.1, -1.1) +
         wpt("Sid_Waypoint", "B", "Normal", 50.2, -1.2, "<Speed>250</Speed><Altitude>3000</Altitude>") +
         wpt("Sid_Waypoint", "C", "Normal", 50.3, -1.3,
             "<Altitude>5000</Altitude><AltitudeRestriction>above</AltitudeRestriction>") +
         "</Sid>\n<Sid Name=\"DEP2\">" + wpt("Sid_Waypoint", "X", "Normal", 50.1, -1.1) + "</Sid>\n");
    const SIDRef sid = apt->findSIDWithIdent("DEP1");
    ASSERT_TRUE(sid);
    EXPECT_EQ(idents(sid->common()), "C B A") << "stored from the runway outwards";
    WayptVec route;
    ASSERT_TRUE(sid->route(apt->getRunwayByIdent("27"), TransitionRef(), route));
    // Only the last five characters, the length of "A B C", are compared, so whatever the route
    // puts before them does not matter. A text shorter than five would make substr throw and fail
    // the test.
    EXPECT_EQ(idents(route).substr(idents(route).size() - 5), "A B C");
    EXPECT_EQ(sid->runways().size(), 1u);
    EXPECT_TRUE(log.saw("references unknown airport runway:18"));

    // The list is stored as C, B, A, so index 1 is B, index 0 is C and index 2 is A.
    const WayptRef b = sid->common()[1];
    // A speed without a restriction element counts as `at`, unlike an altitude, which then stays
    // without a restriction.
    EXPECT_EQ(b->speedRestriction(), RouteRestriction::at);
    EXPECT_DOUBLE_EQ(b->speed(), 250.0);
    EXPECT_EQ(b->altitudeRestriction(), RouteRestriction::none) << "an altitude without a restriction";
    const WayptRef c = sid->common()[0];
    EXPECT_EQ(c->altitudeRestriction(), RouteRestriction::above);
    EXPECT_EQ(sid->common()[2]->speedRestriction(), RouteRestriction::none);
    EXPECT_EQ(apt->findSIDWithIdent("DEP2")->runways().size(), 2u) << "All by default";
}

TEST_F(LevelD, AnApproachSplitsAtItsRunway)
{
    navtest::LogCapture log;
    // Waypoints before the runway form the approach and those after it the missed approach; the
    // runway itself appears in neither list. The unknown Frequency element is logged without harm
    // to M1. The second approach names a runway the airport lacks.
    read("<Approach Name=\"R09\">\n" + wpt("App_Waypoint", "F1", "Normal", 50.0, -1.5) +
         wpt("App_Waypoint", "F2", "Normal", 50.0, -1.2) + wpt("App_Waypoint", "RW09", "Runway", 50.0, -1.0) +
         wpt("App_Waypoint", "M1", "Normal", 50.0, -0.8, "<Frequency>1</Frequency>") +
         "<App_Transition Name=\"T1\">" + wpt("AppTr_Waypoint", "T", "Normal", 50.5, -2.0) + "</App_Transition>" +
         "</Approach>\n<Approach Name=\"NORWY\">" + wpt("App_Waypoint", "RW36", "Runway", 50.0, -1.0) +
         "</Approach>\n");
    const ApproachRef app = apt->findApproachWithIdent("R09");
    ASSERT_TRUE(app);
    EXPECT_EQ(idents(app->primary()), "F1 F2");
    EXPECT_EQ(idents(app->missed()), "M1");
    ASSERT_TRUE(app->runway());
    EXPECT_EQ(app->runway()->ident(), "09");
    EXPECT_EQ(app->type(), ProcedureType::ApproachRNAV);
    EXPECT_TRUE(app->findTransitionByName("T1"));
    // Without a runway the approach is not added, even though its elements were read.
    EXPECT_FALSE(apt->findApproachWithIdent("NORWY"));
    const std::vector<std::string> lines = log.take();
    // Matches part of a line anywhere in the log, so the order of the three messages is left open.
    auto saw = [&](const std::string& part) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
    };
    EXPECT_TRUE(saw("Missing runway 36 reading"));
    EXPECT_TRUE(saw("found approach without a runway:NORWY"));
    EXPECT_TRUE(saw("unrecognized Level-D XML element:Frequency"));
}

TEST_F(LevelD, HoldsAndPointBearingDistance)
{
    // A hold timed in minutes, a hold by distance, and a point given by bearing and distance from
    // its coordinates. The transition follows, with an altitude on its first waypoint alone.
    read("<Star Name=\"ARR1\">\n" +
         wpt("Star_Waypoint", "HT", "Hold", 50.0, -1.0,
             "<Hld_Rad_value>270</Hld_Rad_value><Hld_Time_or_Dist>Time</Hld_Time_or_Dist>"
             "<Hld_td_value>1.5</Hld_td_value><Hld_Turn>Left</Hld_Turn>") +
         wpt("Star_Waypoint", "HD", "Hold", 50.0, -1.0,
             "<Hld_Time_or_Dist>Dist</Hld_Time_or_Dist><Hld_td_value>4</Hld_td_value><Hld_Turn>Right</Hld_Turn>") +
         wpt("Star_Waypoint", "PB", "PBD", 50.0, -1.0, "<Hdg_Crs_value>90</Hdg_Crs_value><DMEtoIntercept>10</DMEtoIntercept>") +
         "<Star_Transition Name=\"ENTRY\">" +
         wpt("StarTr_Waypoint", "E1", "Normal", 51.0, -2.0, "<Altitude>9000</Altitude><AltitudeRestriction>at</AltitudeRestriction>") +
         wpt("StarTr_Waypoint", "E2", "Normal", 50.8, -1.8) + "</Star_Transition>" + "</Star>\n");
    const STARRef star = apt->findSTARWithIdent("ARR1");
    ASSERT_TRUE(star);
    ASSERT_EQ(star->common().size(), 3u);
    // The waypoints of a STAR keep the order of the file, in contrast to the reversed storage of a
    // SID.
    const auto* timed = dynamic_cast<const Hold*>(star->common()[0].get());
    ASSERT_NE(timed, nullptr);
    EXPECT_FALSE(timed->isDistance());
    // Minutes in the file become seconds: 1.5 x 60 = 90. The distance of the second hold stays 4.
    EXPECT_DOUBLE_EQ(timed->timeOrDistance(), 90.0);
    EXPECT_TRUE(timed->isLeftHanded());
    EXPECT_DOUBLE_EQ(timed->inboundRadial(), 270.0);
    const auto* distance = dynamic_cast<const Hold*>(star->common()[1].get());
    ASSERT_NE(distance, nullptr);
    EXPECT_TRUE(distance->isDistance());
    EXPECT_DOUBLE_EQ(distance->timeOrDistance(), 4.0);
    EXPECT_FALSE(distance->isLeftHanded());
    // Ten nautical miles east, not ten metres.
    EXPECT_NEAR(KSGeodesy::distanceM(KSGeod::fromDeg(-1.0, 50.0), star->common()[2]->position()), 18520.0, 0.01);

    const TransitionRef entry = star->findTransitionByName("ENTRY");
    ASSERT_TRUE(entry);
    EXPECT_EQ(idents(entry->route()), "E1 E2");
    EXPECT_EQ(entry->route()[0]->altitudeRestriction(), RouteRestriction::at);
    // What is read for one waypoint has to be reset before the next, or E2 would take over the
    // restriction `at` from E1.
    EXPECT_EQ(entry->route()[1]->altitudeRestriction(), RouteRestriction::none) << "not inherited";
}

TEST_F(LevelD, FilesThatDoNotFitAreRefused)
{
    {
        // Each block captures its own log, so that a message from one cannot satisfy a check in
        // another.
        navtest::LogCapture log;
        // The file names EGXX while the airport is EGTT, so nothing in it is added, although the
        // SID is well formed.
        read("<Sid Name=\"DEP1\">" + wpt("Sid_Waypoint", "A", "Normal", 50.1, -1.1) + "</Sid>\n", "EGXX");
        EXPECT_TRUE(log.saw("failure parsing procedures: EGTT.procedures.xml\n\tAirport and ICAO mismatch"));
        EXPECT_FALSE(apt->findSIDWithIdent("DEP1"));
    }
    {
        // What was completed before a failure stays; the procedure being read is dropped.
        navtest::LogCapture log;
        // The unknown type Teleport ends the reading. GOOD was closed by then and is kept, BAD was
        // still open, and LATER is not reached.
        read("<Sid Name=\"GOOD\">" + wpt("Sid_Waypoint", "A", "Normal", 50.1, -1.1) + "</Sid>\n<Sid Name=\"BAD\">" +
             wpt("Sid_Waypoint", "B", "Teleport", 50.1, -1.1) + "</Sid>\n<Sid Name=\"LATER\"></Sid>\n");
        EXPECT_TRUE(log.saw("Unrecognized waypt type"));
        EXPECT_TRUE(apt->findSIDWithIdent("GOOD"));
        EXPECT_FALSE(apt->findSIDWithIdent("BAD"));
        EXPECT_FALSE(apt->findSIDWithIdent("LATER"));
    }
    {
        // Out of place: refused with its line, the rest of the file read.
        navtest::LogCapture log;
        read("<Sid_Transition Name=\"LOOSE\">" + wpt("SidTr_Waypoint", "L", "Normal", 50.1, -1.1) +
             "</Sid_Transition>\n<Approach Name=\"A1\"><RunwayTransition Runway=\"09\"></RunwayTransition>" +
             wpt("App_Waypoint", "RW09", "Runway", 50.0, -1.0) + "</Approach>\n<Star Name=\"S1\">" +
             wpt("Star_Waypoint", "S", "Normal", 50.1, -1.1) + "</Star>\n<Name>stray</Name>\n" +
             "<Sid Name=\"SEP\" Runways=\" , \"></Sid>");
        const std::vector<std::string> lines = log.take();
        auto saw = [&](const std::string& part) {
            return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
        };
        EXPECT_TRUE(saw("element Sid_Transition outside its place at line 4"));
        EXPECT_TRUE(saw("element RunwayTransition outside its place at line 6"));
        EXPECT_TRUE(saw("element Name outside its place"));
        EXPECT_TRUE(saw("SEP names no runway"));
        EXPECT_TRUE(apt->findApproachWithIdent("A1"));
        EXPECT_TRUE(apt->findSTARWithIdent("S1"));
    }
    {
        navtest::LogCapture log;
        // Goes past read(), which would close the tags. The airport code fits, so the failure
        // comes from the text ending inside open elements.
        std::istringstream broken("<ProceduresDB><Airport ICAOcode=\"EGTT\"><Sid Name=\"X\">");
        readProcedureStream(broken, "broken.xml", apt.get());
        EXPECT_TRUE(log.saw("failure parsing procedures: broken.xml"));
    }
}

TEST_F(LevelD, TheAirportReadsItsFileFromTheSceneryOnce)
{
    const KSPath scenery = tmp->path() / "scenery";
    // The folders are the first three letters of the ident, one level each. They must exist before
    // the stream below opens its file, as an ofstream does not create them.
    keelson::Dir(scenery / "Airports" / "E" / "G" / "T").create(0755);
    globals->appendSceneryPath(scenery);
    const std::string text = "<?xml version=\"1.0\"?><ProceduresDB><Airport ICAOcode=\"EGTT\"><Sid Name=\"FILE1\">" +
                             wpt("Sid_Waypoint", "A", "Normal", 50.1, -1.1) + "</Sid></Airport></ProceduresDB>";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the lookup reads it.
    std::ofstream((scenery / "Airports" / "E" / "G" / "T" / "EGTT.procedures.xml").utf8Str()) << text;
    // Nothing has been looked up on this airport before in the test, so this call triggers the
    // reading. An ident missing from the file gives null.
    EXPECT_TRUE(apt->findSIDWithIdent("FILE1"));
    EXPECT_FALSE(apt->findSIDWithIdent("NONE"));
}

} // namespace
