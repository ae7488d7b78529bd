// The procedures an airport holds and its runways hand out: counts, order, lookups by type,
// runway, enroute point and transition name, and the one look for the airport's file.
#include "src/Navaids/route/level_d.hpp"
#include "src/Navaids/route/procedure.hpp"
#include "src/Navaids/route/tests/route_fixture.hpp"

#include "keelson/misc/dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace aerovane;

namespace {

// Gives each test a fresh airport EGTT at 50 N, 1 W, whose runway ends 09 and 27 the tests fetch
// by ident. The procedures are not loaded in SetUp: tests that need them call readProcedures
// first, so that the file lookup test can start from an airport that holds none.
class AirportProcedures : public routetest::RouteTest
{
protected:
    void SetUp() override
    {
        RouteTest::SetUp();
        airport("EGTT", 50.0, -1.0);
        apt = AVAirport::findByIdent("EGTT");
        // A fatal failure here keeps the test body from running, so the tests can use the airport
        // without checking it again.
        ASSERT_TRUE(apt);
    }
    void TearDown() override
    {
        // The reference is dropped before the base fixture tears down, in reverse of the order in
        // SetUp.
        apt = nullptr;
        RouteTest::TearDown();
    }

    // Builds one waypoint element as XML text. The element name differs between SIDs, STARs,
    // approaches and their transitions, so the caller passes it. Nothing is escaped, so names must
    // be free of XML special characters.
    static std::string wpt(const char* element, const std::string& name, double lat, double lon,
                           const char* type = "Normal")
    {
        std::ostringstream out;
        out << "<" << element << "><Name>" << name << "</Name><Type>" << type << "</Type><Latitude>" << lat
            << "</Latitude><Longitude>" << lon << "</Longitude></" << element << ">\n";
        return out.str();
    }

    // Two SIDs (one for 27 with an enroute transition at T, one for every runway), two STARs,
    // an RNAV approach to 09 from the file, and an ILS to 27 and an NDB to 09 added by hand.
    void readProcedures()
    {
        // The data is made to be ambiguous on purpose of the lookups: both SIDs have a transition
        // "T-1", ending at different points, so only the runway can tell them apart. DEP1 and ARR1
        // share the point T at the same coordinates, so one fix can serve both the SID and the
        // STAR lookup.
        std::istringstream in(
            "<?xml version=\"1.0\"?><ProceduresDB><Airport ICAOcode=\"EGTT\">\n"
            "<Sid Name=\"DEP1\" Runways=\"27\">" + wpt("Sid_Waypoint", "A", 50.1, -1.1) +
            "<Sid_Transition Name=\"T-1\">" + wpt("SidTr_Waypoint", "T", 50.8, -1.9) + "</Sid_Transition></Sid>\n"
            "<Sid Name=\"DEP2\">" + wpt("Sid_Waypoint", "B", 50.1, -0.9) +
            "<Sid_Transition Name=\"T-1\">" + wpt("SidTr_Waypoint", "U", 50.9, -0.1) + "</Sid_Transition></Sid>\n"
            "<Star Name=\"ARR1\" Runways=\"09\">" + wpt("Star_Waypoint", "S", 50.2, -1.5) +
            "<Star_Transition Name=\"IN\">" + wpt("StarTr_Waypoint", "T", 50.8, -1.9) + "</Star_Transition></Star>\n"
            "<Star Name=\"ARR2\" Runways=\"27\">" + wpt("Star_Waypoint", "S2", 50.2, -0.5) + "</Star>\n"
            "<Approach Name=\"R09\">" + wpt("App_Waypoint", "F1", 50.0, -1.3) +
            wpt("App_Waypoint", "RW09", 50.0, -1.0, "Runway") + "</Approach>\n"
            "</Airport></ProceduresDB>\n");
        readProcedureStream(in, "EGTT.procedures.xml", apt.get());
        // The approaches made by hand follow the stream, which is what gives the order R09, I27,
        // N09 that the tests expect.
        KSSharedPtr<Approach> ils = new Approach("I27", ProcedureType::ApproachILS);
        ils->setRunway(apt->getRunwayByIdent("27"));
        apt->addApproach(ils);
        KSSharedPtr<Approach> ndb = new Approach("N09", ProcedureType::ApproachNDB);
        ndb->setRunway(apt->getRunwayByIdent("09"));
        apt->addApproach(ndb);
    }

    // Joins the idents with single spaces, so one string comparison checks count, order and
    // content together. An empty list gives an empty string.
    template <class Ref>
    static std::string idents(const std::vector<Ref>& list)
    {
        std::string out;
        for (const Ref& p : list)
            out += (out.empty() ? "" : " ") + p->ident();
        return out;
    }

    KSSharedPtr<AVAirport> apt;
};

// Pins the order as well as the counts: procedures from the stream come in document order, and
// added approaches follow them.
TEST_F(AirportProcedures, CountsIndexesAndTypesInFileOrder)
{
    readProcedures();
    EXPECT_EQ(apt->numSIDs(), 2u);
    EXPECT_EQ(apt->numSTARs(), 2u);
    EXPECT_EQ(apt->numApproaches(), 3u);
    EXPECT_EQ(apt->getSIDByIndex(1)->ident(), "DEP2");
    EXPECT_EQ(apt->getSTARByIndex(0)->ident(), "ARR1");
    EXPECT_EQ(apt->getApproachByIndex(2)->ident(), "N09");
    // With two SIDs the valid indexes are 0 and 1, so 2 is the first one past the end and must
    // give a null reference.
    EXPECT_FALSE(apt->getSIDByIndex(2)) << "past the end: none";
    EXPECT_FALSE(apt->getApproachByIndex(99));
    EXPECT_EQ(idents(apt->getSIDs()), "DEP1 DEP2");
    EXPECT_EQ(idents(apt->getSTARs()), "ARR1 ARR2");

    // InvalidProcedure works as "no filter" and returns approaches of every type. A type that no
    // approach has gives an empty list.
    struct Case {
        ProcedureType type;
        const char* approaches;
    } cases[] = {{ProcedureType::InvalidProcedure, "R09 I27 N09"},
                 {ProcedureType::ApproachILS, "I27"},
                 {ProcedureType::ApproachRNAV, "R09"},
                 {ProcedureType::ApproachVOR, ""}};
    for (const Case& c : cases)
        EXPECT_EQ(idents(apt->getApproaches(c.type)), c.approaches) << int(c.type);
}

// Checks the filter by runway from both ends. R09 has no Runways attribute in the XML, yet it is
// expected on 09 and not on 27.
TEST_F(AirportProcedures, EachRunwayEndHasItsOwn)
{
    readProcedures();
    const AVRunwayRef r09 = apt->getRunwayByIdent("09");
    const AVRunwayRef r27 = apt->getRunwayByIdent("27");
    EXPECT_EQ(idents(r27->getSIDs()), "DEP1 DEP2");
    EXPECT_EQ(idents(r09->getSIDs()), "DEP2") << "a SID without runways serves them all";
    EXPECT_EQ(idents(r09->getSTARs()), "ARR1");
    EXPECT_EQ(idents(r27->getSTARs()), "ARR2");
    EXPECT_EQ(idents(r09->getApproaches(ProcedureType::InvalidProcedure)), "R09 N09");
    EXPECT_EQ(idents(r09->getApproaches(ProcedureType::ApproachNDB)), "N09");
    EXPECT_EQ(idents(r27->getApproaches(ProcedureType::InvalidProcedure)), "I27") << "not the reciprocal's";
    // Runway and type must both match: the airport has an RNAV approach, but it belongs to 09.
    EXPECT_EQ(idents(r27->getApproaches(ProcedureType::ApproachRNAV)), "");
}

TEST_F(AirportProcedures, SelectionByRunwayTransitionAndEnroutePoint)
{
    readProcedures();
    const AVRunwayRef r09 = apt->getRunwayByIdent("09");
    const AVRunwayRef r27 = apt->getRunwayByIdent("27");
    struct Case {
        const AVRunway* runway;
        const char* parent; // the SID whose "T-1" is chosen, empty for none
    } cases[] = {{nullptr, "DEP1"}, {r27.get(), "DEP1"}, {r09.get(), "DEP2"}};
    // Without a runway the first SID with a "T-1" wins, which is DEP1. Runway 27 is served by both
    // SIDs and again gets the first. Runway 09 skips DEP1, which serves only 27, and gets DEP2.
    for (const Case& c : cases) {
        const TransitionRef t = apt->selectSIDByTransition(c.runway, "T-1");
        ASSERT_TRUE(t) << c.parent;
        EXPECT_EQ(t->parent()->ident(), c.parent);
    }
    EXPECT_FALSE(apt->selectSIDByTransition(nullptr, "NONE"));
    EXPECT_EQ(apt->selectSTARByTransition(r09.get(), "IN")->parent()->ident(), "ARR1");
    EXPECT_FALSE(apt->selectSTARByTransition(r27.get(), "IN")) << "ARR1 does not serve 27";

    // Two fixes share the ident T but lie far apart. Only the one at the transition's own
    // coordinates may match, so a lookup that compared idents alone would fail this test. The
    // references keep both objects alive while raw pointers to them are passed on.
    const KSSharedPtr<AVPositioned> t = AVPositioned::loadById<AVPositioned>(fix("T", 50.8, -1.9));
    const KSSharedPtr<AVPositioned> elsewhere = AVPositioned::loadById<AVPositioned>(fix("T", 40.0, 10.0));
    ASSERT_TRUE(apt->selectSIDByEnroutePoint(t.get()));
    EXPECT_EQ(apt->selectSIDByEnroutePoint(t.get())->parent()->ident(), "DEP1");
    EXPECT_EQ(apt->selectSTARByEnroutePoint(t.get())->ident(), "IN");
    EXPECT_FALSE(apt->selectSIDByEnroutePoint(elsewhere.get()));
    EXPECT_FALSE(apt->selectSTARByEnroutePoint(nullptr));
}

// Covers both outcomes of the file lookup, first an airport without a file and then one with a
// file.
TEST_F(AirportProcedures, TheFileIsLookedForOnceAndSaysWhatItFound)
{
    {
        navtest::LogCapture log;
        // Three queries of different kinds follow each other, yet the message may appear only
        // once, so the first miss has to be remembered for all kinds of procedure.
        EXPECT_EQ(apt->numSIDs(), 0u);
        EXPECT_TRUE(apt->getSTARs().empty());
        EXPECT_FALSE(apt->findApproachWithIdent("R09"));
        const std::vector<std::string> lines = log.take();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "no procedures data available for EGTT"), 1);
    }

    // A second airport is needed because EGTT has already been looked for and would not be looked
    // for again.
    airport("EGHH", 50.78, -1.84);
    const KSPath scenery = tmp->path() / "scenery";
    // The folders are the first three letters of the ident, one level each, so EGHH lies under E,
    // G and H.
    const KSPath folder = scenery / "Airports" / "E" / "G" / "H";
    keelson::Dir(folder).create(0755);
    globals->appendSceneryPath(scenery);
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the first query reads it.
    std::ofstream((folder / "EGHH.procedures.xml").utf8Str())
        << "<?xml version=\"1.0\"?><ProceduresDB><Airport ICAOcode=\"EGHH\"><Sid Name=\"FILE1\">" +
               wpt("Sid_Waypoint", "A", 50.9, -1.9) + "</Sid></Airport></ProceduresDB>";
    const KSSharedPtr<AVAirport> other = AVAirport::findByIdent("EGHH");
    // Capturing starts before the first query, because that query triggers the loading and its
    // message.
    navtest::LogCapture log;
    EXPECT_EQ(other->numSIDs(), 1u);
    EXPECT_EQ(other->getSIDs().front()->ident(), "FILE1");
    const std::vector<std::string> lines = log.take();
    // Only the start of the line is compared, since the rest depends on the temporary directory.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("EGHH: loading procedures from ", 0) == 0; }),
              1);
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("no procedures data") != l.npos; }));
}

} // namespace
