// Flight plan files: the version 2 XML round trip, the write whitelist of the save, GPX routes
// written by an independent writer, plain-text plans, version 1 routes, and loads that fail
// without touching the plan. The GPX fixture comes from gpsbabel:
//   gpsbabel -i unicsv -f gpsbabel_route.csv -x transform,rte=wpt,del -o gpx,gpxver=1.1 \
//            -F gpsbabel_route.gpx
#include "src/Navaids/route/tests/plan_fixture.hpp"

#include "src/Airports/airport.hpp"
#include "src/Navaids/route/airways.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/props/props_io.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <sstream>

using namespace aerovane;

namespace {

// Gives each test a data root and an Export folder below home, with the write whitelist set up.
// Plans are saved to Export, while input files are written to the temporary folder, which the
// whitelist does not cover.
class FlightPlanFiles : public plantest::PlanTest
{
protected:
    void SetUp() override
    {
        PlanTest::SetUp();
        const KSPath data = tmp->path() / "data";
        keelson::Dir(data).create(0755);
        globals->setDataRoot(data);
        // Comes after the data root is set, so that the whitelist is worked out with this test's
        // folders. The saves below depend on it having run.
        avInitAllowedPaths();
        export_ = home / "Export";
        keelson::Dir(export_).create(0755);
    }

    // Gives the path of a file kept with the test sources, for input that a test must not make up
    // itself.
    KSPath fixture(const std::string& name) const { return KSPath(AV_ROUTE_TEST_DATA) / name; }

    // The plan's legs as "ident" texts.
    std::vector<std::string> idents(const FlightPlan& p) const
    {
        std::vector<std::string> out;
        p.forEachLeg([&](FlightPlan::Leg* leg) { out.push_back(leg->waypoint()->ident()); });
        return out;
    }

    KSPath export_;
};

TEST_F(FlightPlanFiles, AVersionTwoPlanSavesTheCruiseItHasAndReloadsEqual)
{
    airport("EGTT", 50.0, -1.0);
    fix("ABC", 50.5, -2.0);
    plan->setDeparture(AVAirport::findByIdent("EGTT"));
    // The cruise is given as a flight level and a Mach number. The file must hold just these two
    // forms: altitude in feet and speed in knots are checked to be absent, so that a reload does
    // not mistake a derived figure for one that was set.
    plan->setCruiseFlightLevel(350);
    plan->setCruiseSpeedMach(0.78);
    plan->setCallsign("VNS1");
    plan->setFlightRules(FlightPlan::IFR);
    plan->insertWayptsAtIndex({plan->waypointFromString("ABC"), basic(50.7, -2.5, "USR1")}, -1);
    // A hold count turns the leg's waypoint into a hold, which is why the reloaded leg is checked
    // for the type "hold" and not just for its count.
    ASSERT_TRUE(plan->legAtIndex(0)->setHoldCount(2));
    plan->legAtIndex(1)->setSpeed(RouteRestriction::mach, 0.78);
    plan->legAtIndex(1)->setAltitude(RouteRestriction::below, 24000);

    const KSPath file = export_ / "plan.xml";
    ASSERT_TRUE(plan->save(file));
    KSSharedPtr<KSPropertyNode> doc(new KSPropertyNode);
    readProperties(file, doc.get());
    EXPECT_EQ(doc->getIntValue("version"), 2);
    EXPECT_EQ(std::string(doc->getStringValue("flight-rules")), "I");
    EXPECT_EQ(doc->getIntValue("cruise/flight-level"), 350);
    EXPECT_DOUBLE_EQ(doc->getDoubleValue("cruise/mach"), 0.78);
    EXPECT_FALSE(doc->getNode("cruise/altitude-ft"));
    EXPECT_FALSE(doc->getNode("cruise/knots"));
    EXPECT_EQ(std::string(doc->getStringValue("departure/airport")), "EGTT");
    // The count is a whole number but is written with type double; readers of the file see that
    // type, so it is pinned along with the value.
    EXPECT_EQ(doc->getNode("route/wp[0]/hold-count")->getType(), KSPropertyNode::DOUBLE);
    EXPECT_EQ(doc->getDoubleValue("route/wp[0]/hold-count"), 2.0);
    EXPECT_EQ(std::string(doc->getStringValue("route/wp[1]/speed-restrict")), "mach");
    EXPECT_DOUBLE_EQ(doc->getDoubleValue("route/wp[1]/speed"), 0.78);

    FlightPlanRef back(new FlightPlan);
    ASSERT_TRUE(back->load(file));
    // No ident was set on the plan, so the loaded one takes the file name without its extension.
    EXPECT_EQ(back->ident(), "plan");
    EXPECT_EQ(back->departureAirport(), plan->departureAirport());
    EXPECT_EQ(back->cruiseFlightLevel(), 350);
    // Zero stands for a cruise altitude that was not given; the flight level must not be converted
    // into it.
    EXPECT_EQ(back->cruiseAltitudeFt(), 0);
    EXPECT_DOUBLE_EQ(back->cruiseSpeedMach(), 0.78);
    EXPECT_EQ(back->callsign(), "VNS1");
    EXPECT_EQ(back->flightRules(), FlightPlan::IFR);
    EXPECT_EQ(idents(*back), idents(*plan));
    EXPECT_EQ(back->legAtIndex(0)->holdCount(), 2);
    EXPECT_EQ(back->legAtIndex(0)->waypoint()->type(), "hold");
    EXPECT_DOUBLE_EQ(back->legAtIndex(1)->speedMach(), 0.78);
    EXPECT_EQ(back->legAtIndex(1)->altitudeRestriction(), RouteRestriction::below);
    EXPECT_EQ(back->legAtIndex(1)->altitudeFt(), 24000);
    // The distance is not merely copied: it is the sum over the reloaded legs, so the tight
    // tolerance also shows that positions survive the text form without visible rounding.
    EXPECT_NEAR(back->totalDistanceNm(), plan->totalDistanceNm(), 1e-9);

    // The stream form is the same document.
    std::stringstream stream;
    ASSERT_TRUE(plan->save(stream));
    FlightPlanRef fromStream(new FlightPlan);
    EXPECT_TRUE(fromStream->load(stream));
    EXPECT_EQ(idents(*fromStream), idents(*plan));
}

// A plan is saved straight from its legs: the file is byte for byte the document of its node
// tree put through the property-list writer, for every kind of waypoint, the keys a leg sets
// again over its waypoint's, and texts that need escapes; a text beyond printable ASCII (which
// the writer may have to replace) goes through the tree, to the same bytes.
TEST_F(FlightPlanFiles, ASavedPlanIsItsNodeTreeThroughThePropertyListWriter)
{
    airport("EGTT", 51.0, -1.0);
    const PositionedID bri = vor("BRI", 50.25, -3.5);
    fix("A", 50.0, -4.0);
    fix("B", 50.0, -3.0);
    fix("C", 50.0, -2.0);
    // The two rows chain into A B C, so element 1, used below, is B in the middle of the airway.
    Airway::load(writeFile("awy.dat", "I\n640\nA 50 -4 B 50 -3 1 0 0 L1\nB 50 -3 C 50 -2 1 0 0 L1\n99\n"));
    const AirwayRef l1 = Airway::findByIdent("L1", 1);
    ASSERT_TRUE(l1);
    const AVPositionedRef navaid = cache->loadById(bri);
    const KSSharedPtr<AVAirport> egtt = AVAirport::findByIdent("EGTT");
    plan->setDeparture(egtt);
    plan->setCruiseFlightLevel(350);
    plan->setCruiseSpeedMach(0.78);
    plan->setCallsign("VNS1");

    auto hold = KSSharedPtr<Hold>(new Hold(KSGeod::fromDeg(-3.5, 50.25), "BRI", plan.get()));
    hold->setHoldRadial(275);
    hold->setLeftHanded();
    hold->setHoldDistance(4.5);
    // The ident holds the three characters that XML must escape, and the longitude has twelve
    // decimals to show any difference in how the two ways of saving print numbers. Its speed and
    // altitude limits are overridden on the leg further down.
    const WayptRef restricted = new BasicWaypt(KSGeod::fromDeg(-0.123456789012, 51.5), "A&B<C>", plan.get());
    restricted->setAltitude(5000, RouteRestriction::above);
    restricted->setSpeed(250, RouteRestriction::at);
    restricted->setFlag(WayptFlag::overflight);
    restricted->setFlag(WayptFlag::miss);
    // This waypoint is owned by the airway and not by the plan, so its saved form names the
    // airway.
    const WayptRef onAirway = l1->elements()[1];
    ASSERT_TRUE(onAirway->flag(WayptFlag::airway));
    // The order matters, because later lines pick entries by index: 0 is the restricted point, 1
    // the hold, 5 the heading leg. Awkward values are spread among them: a third as a distance, an
    // end for the Via that is not on its airway, and a last point with an empty ident, a negative
    // zero and a longitude of -1e-300.
    const WayptRef kinds[] = {
        restricted,
        hold,
        new NavaidWaypoint(navaid, plan.get()),
        new OffsetNavaidWaypoint(navaid, plan.get(), 90.0, 10.0),
        new RunwayWaypt(egtt->getRunwayByIdent("27"), plan.get()),
        new HeadingToAltitude(plan.get(), "H270", 270.0),
        new DMEIntercept(plan.get(), "D090", navaid->geod(), 90.0, 12.0),
        new RadialIntercept(plan.get(), "R123", navaid->geod(), 45.0, 1.0 / 3.0),
        new ATCVectors(plan.get(), egtt),
        new Discontinuity(plan.get()),
        new Via(plan.get(), l1, cache->loadById(bri)),
        onAirway,
        new BasicWaypt(KSGeod::fromDeg(-1e-300, -0.0), "", plan.get()),
    };
    // Appending one at a time keeps leg numbers equal to the indices in kinds; the count below
    // confirms that no entry was dropped or merged.
    for (const WayptRef& w : kinds)
        plan->insertWayptAtIndex(w, -1);
    ASSERT_EQ(plan->numLegs(), int(std::size(kinds)));
    ASSERT_TRUE(plan->legAtIndex(1)->setHoldCount(3));
    plan->legAtIndex(0)->setSpeed(RouteRestriction::mach, 0.82);   // over the waypoint's own
    plan->legAtIndex(0)->setAltitude(RouteRestriction::below, 24000);
    plan->legAtIndex(2)->setAltitude(RouteRestriction::at, 12500);

    // Builds the reference text the slow way, through a full node tree. It reads the plan at the
    // time of the call, so it can be used again after each change.
    auto throughTheTree = [&] {
        KSSharedPtr<KSPropertyNode> root(new KSPropertyNode);
        plan->saveToProperties(root.get());
        std::ostringstream out;
        writeProperties(out, root.get(), true, KSPropertyNode::ARCHIVE);
        return out.str();
    };
    // Saves the plan to a stream and to a file and returns the stream's text. The file is read in
    // binary mode so that a difference in line ends would count as well.
    auto saved = [&](const std::string& name) {
        std::ostringstream stream;
        EXPECT_TRUE(plan->save(stream));
        const KSPath file = export_ / name;
        EXPECT_TRUE(plan->save(file));
        std::ifstream in(file.utf8Str(), std::ios::binary);
        const std::string fromFile((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(fromFile, stream.str()) << "the file and the stream hold the same document";
        return stream.str();
    };
    const std::string tree = throughTheTree();
    // Looks into the reference itself, so that two equally incomplete documents cannot pass:
    // thirteen legs end at n="12", and the escapes must be there.
    EXPECT_NE(tree.find("<wp n=\"12\">"), std::string::npos);
    EXPECT_NE(tree.find("A&amp;B&lt;C&gt;"), std::string::npos);
    EXPECT_EQ(saved("plain.xml"), tree);

    // Texts the writer may have to replace, and one it keeps; a plan with no legs.
    kinds[5]->setFlag(WayptFlag::generated);
    // The idents are a two-byte UTF-8 letter, a control character, a tab and the delete character.
    // Each is inserted at index 3 without removing the one before, so later rounds compare
    // documents that hold several of them together.
    for (const std::string ident : {"CAF\xc3\x89", "BAD\x01", "TAB\tX", "\x7f"}) {
        plan->insertWayptAtIndex(new BasicWaypt(KSGeod::fromDeg(1.0, 2.0), ident, plan.get()), 3);
        EXPECT_EQ(saved("text.xml"), throughTheTree()) << ident;
    }
    plan->clear();
    EXPECT_EQ(saved("empty.xml"), throughTheTree());
}

TEST_F(FlightPlanFiles, ASaveGoesThroughTheWriteWhitelist)
{
    plan->insertWayptAtIndex(basic(50, -1, "A"), -1);
    navtest::LogCapture log;
    // The paths lie outside home, in home but above Export, and in a path that begins with Export
    // and climbs out again. The last would pass a plain comparison of prefixes, so the check has
    // to resolve the ".." first.
    for (const KSPath& refused : {tmp->path() / "plan.xml", home / "plan.xml", home / "Export" / ".." / "x.xml"}) {
        EXPECT_FALSE(plan->save(refused)) << refused;
        // A refusal must come before the file is opened; otherwise an empty file would be left
        // behind.
        EXPECT_FALSE(refused.exists()) << refused;
    }
    EXPECT_TRUE(log.saw("is not authorized for writing"));
    // The folder "sub" is not created by the test, so the save has to make it.
    EXPECT_TRUE(plan->save(export_ / "sub" / "ok.xml")) << "inside the allowed folder";
}

TEST_F(FlightPlanFiles, AGpsbabelRouteGivesDepartureDestinationAndLegs)
{
    airport("EGTT", 50.0, -1.0);
    airport("EGUU", 51.0, -3.0);
    fix("ABC", 50.5, -2.0);
    const KSPath gpx = tmp->path() / "ROUTE.GPX";  // the extension in capitals is GPX all the same
    // Copies the fixture under the name ROUTE.GPX, byte for byte, so that the capital extension is
    // tested on a real route.
    std::ifstream in(fixture("gpsbabel_route.gpx").utf8Str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    writeFile("ROUTE.GPX", text.str());

    // Empties the record of plan events, so that the next take returns just those of the load.
    take();
    ASSERT_TRUE(plan->load(gpx));
    // The comparison is exact: each event comes once and in this order, and not once for each leg
    // added.
    EXPECT_EQ(take(), (std::vector<std::string>{"departureChanged", "arrivalChanged", "waypointsChanged"}));
    EXPECT_EQ(plan->ident(), "ROUTE");
    ASSERT_TRUE(plan->departureAirport());
    EXPECT_EQ(plan->departureAirport()->ident(), "EGTT");
    ASSERT_TRUE(plan->destinationAirport());
    EXPECT_EQ(plan->destinationAirport()->ident(), "EGUU");
    // The first and last route points became the departure and destination airports, so they do
    // not appear as legs as well.
    EXPECT_EQ(idents(*plan), (std::vector<std::string>{"ABC", "USR1"}));
    EXPECT_EQ(plan->legAtIndex(0)->waypoint()->type(), "navaid") << "the fix lies within 800 m";
    EXPECT_EQ(plan->legAtIndex(0)->altitudeRestriction(), RouteRestriction::at);
    // GPX elevations are in metres and legs use feet: 100 m is about 328.08 ft.
    EXPECT_NEAR(plan->legAtIndex(0)->waypoint()->altitudeFt(), 328.08, 0.005);
    EXPECT_EQ(plan->legAtIndex(1)->waypoint()->type(), "basic");
}

TEST_F(FlightPlanFiles, GpxPointsNamesAndTheirNavaids)
{
    const KSGeod abc = KSGeod::fromDeg(-2.0, 50.5);
    fix("ABC", 50.5, -2.0);
    // The two distances lie on either side of the 800 m within which a point is tied to the navaid
    // of its name.
    const KSGeod at700 = KSGeodesy::direct(abc, 0, 700), at900 = KSGeodesy::direct(abc, 0, 900);
    char body[2048];
    // Nine decimals of a degree are about a tenth of a millimetre, so printing the points cannot
    // move them across the limit.
    std::snprintf(body, sizeof body,
                  "<gpx version=\"1.1\"><rte>"
                  "<rtept lat=\"%.9f\" lon=\"%.9f\"><name>ABC</name></rtept>"
                  "<rtept lat=\"%.9f\" lon=\"%.9f\"><cmt>ABC</cmt></rtept>"
                  "<rtept lat=\"1\"><name>NOLON</name></rtept>"
                  "<rtept lat=\"2\" lon=\"3\"><cmt>FIRST</cmt><name>SECOND</name><cmt>THIRD</cmt></rtept>"
                  "</rte><wpt lat=\"5\" lon=\"5\"><name>WPT</name></wpt></gpx>",
                  at700.getLatitudeDeg(), at700.getLongitudeDeg(), at900.getLatitudeDeg(), at900.getLongitudeDeg());
    ASSERT_TRUE(plan->load(writeFile("points.gpx", body)));
    // Three of the five points count: the one without a longitude is dropped, and the wpt lies
    // outside the route.
    ASSERT_EQ(plan->numLegs(), 3);
    EXPECT_EQ(plan->legAtIndex(0)->waypoint()->type(), "navaid");
    EXPECT_EQ(plan->legAtIndex(1)->waypoint()->type(), "basic");
    EXPECT_EQ(plan->legAtIndex(1)->waypoint()->ident(), "ABC") << "a comment names a point without a name";
    // The name wins over comments both before and after it, so the order of the elements does not
    // matter.
    EXPECT_EQ(plan->legAtIndex(2)->waypoint()->ident(), "SECOND");
}

TEST_F(FlightPlanFiles, ValuesThatAreNoPositionOrAltitudeAreRefusedWithTheirLine)
{
    navtest::LogCapture log;
    ASSERT_TRUE(plan->load(writeFile("bad.gpx", "<gpx version=\"1.1\"><rte>\n"
                                                "<rtept lat=\"x\" lon=\"1\"><name>LETTERS</name></rtept>\n"
                                                "<rtept lat=\"\" lon=\"1\"><name>EMPTY</name></rtept>\n"
                                                "<rtept lat=\"91\" lon=\"1\"><name>PASTPOLE</name></rtept>\n"
                                                "<rtept lat=\"10\" lon=\"1e308\"><name>HUGE</name></rtept>\n"
                                                "<rtept lat=\"10\" lon=\"20\"><name>HIGH</name><ele>1e308</ele></rtept>\n"
                                                "<rtept lat=\"11\" lon=\"21\"><name>LOW</name><ele> 100 </ele></rtept>\n"
                                                "</rte></gpx>\n")));
    EXPECT_EQ(idents(*plan), (std::vector<std::string>{"HIGH", "LOW"}));  // never points at 0 N 0 E
    // A bad elevation costs the point its altitude but not its place in the route, whereas a bad
    // position drops the point.
    EXPECT_EQ(plan->legAtIndex(0)->waypoint()->altitudeRestriction(), RouteRestriction::none);
    // The blanks around the number are accepted: " 100 " still reads as 100 m.
    EXPECT_NEAR(plan->legAtIndex(1)->waypoint()->altitudeFt(), 328.08, 0.01);
    const std::vector<std::string> told = log.take();
    for (const std::string said : {"bad.gpx, line 2: route point refused: lat 'x' lon '1'",
                                   "line 3: route point refused: lat ''", "line 4: route point refused: lat '91'",
                                   "line 5: route point refused: lat '10' lon '1e308'", "line 6: elevation '1e308' refused"})
        EXPECT_NE(std::find_if(told.begin(), told.end(),
                               [&](const std::string& line) { return line.find(said) != std::string::npos; }),
                  told.end())
            << said;

    // A cruise figure past any aircraft's is refused, not clamped to the largest integer.
    navtest::LogCapture log2;
    ASSERT_TRUE(plan->load(writeFile("cruise.xml", "<?xml version=\"1.0\"?><PropertyList><version>2</version>"
                                                   "<cruise><altitude-ft>1e308</altitude-ft><knots>x</knots></cruise>"
                                                   "<route><wp><type>basic</type><ident>A</ident><lat>1</lat><lon>2</lon>"
                                                   "<alt-restrict>at</alt-restrict><altitude-ft>1e308</altitude-ft></wp>"
                                                   "</route></PropertyList>")));
    EXPECT_EQ(plan->cruiseAltitudeFt(), 0);
    EXPECT_EQ(plan->cruiseSpeedKnots(), 0);
    // The restriction goes together with the refused altitude; an "at" left alone would bind the
    // leg to an altitude of zero.
    EXPECT_EQ(plan->legAtIndex(0)->altitudeRestriction(), RouteRestriction::none);
    const std::vector<std::string> seen = log2.take();
    for (const std::string said : {"cruise altitude-ft '1e308' refused", "cruise knots 'x' refused",
                                   "waypoint A: altitude-ft '1e308' refused"})
        EXPECT_NE(std::find_if(seen.begin(), seen.end(),
                               [&](const std::string& line) { return line.find(said) != std::string::npos; }),
                  seen.end())
            << said;
}

TEST_F(FlightPlanFiles, APlainTextPlanLoadsOneLegPerLine)
{
    fix("ABC", 50.5, -2.0);
    vor("DEF", 50.0, -3.0);
    // The text has Windows line ends, a blank line, blanks around an ident and a comment that
    // names a real navaid; none of these may add a leg or spoil an ident. The number after @ is
    // the altitude in feet, and a bare pair is longitude, then latitude.
    const KSPath file = writeFile("route.txt", "# my route\r\n\r\n  ABC \r\n# DEF\r\nDEF@3000\r\n-3.5,50.25\r\n");
    take();
    ASSERT_TRUE(plan->load(file));
    EXPECT_EQ(plan->ident(), "route");
    // The point without a name gets one from its position, cut to whole degrees: -3.5 and 50.25
    // give W003N050.
    EXPECT_EQ(idents(*plan), (std::vector<std::string>{"ABC", "DEF", "W003N050"}));
    EXPECT_EQ(plan->legAtIndex(1)->altitudeFt(), 3000);
    EXPECT_GT(plan->legAtIndex(2)->distanceNm(), 0) << "the legs are measured once loaded";
    // The airport events are sent although the text names no airport, so listeners see the same
    // three events as for a GPX load.
    EXPECT_EQ(take(), (std::vector<std::string>{"departureChanged", "arrivalChanged", "waypointsChanged"}));
}

TEST_F(FlightPlanFiles, AFailedLoadLeavesThePlanAsItWas)
{
    fix("ABC", 50.5, -2.0);
    plan->insertWayptsAtIndex({basic(50, -1, "KEEP1"), basic(50, -2, "KEEP2")}, -1);
    plan->setIdent("mine");
    plan->setCruiseAltitudeFt(5000);
    const std::vector<std::string> before = idents(*plan);
    // One failing file: its name, whose extension chooses the format, its contents and a piece of
    // the expected message. An empty body means that the file is not written. The binary case
    // passes its length, 10, because its zero byte would otherwise end the string early.
    struct Case {
        const char* name;
        std::string body;
        const char* logged;
    } cases[] = {
        {"missing.txt", "", "The file does not exist."},
        {"bad-line.txt", "ABC\nNOSUCHFIX\n", "Failed to create waypoint from 'NOSUCHFIX'"},  // with its line
        {"binary.txt", std::string("ABC\n\x01\x02\xff\x00zz\n", 10), "line 2 holds binary data"},
        {"v3.xml", "<?xml version=\"1.0\"?><PropertyList><version>3</version><route/></PropertyList>",
         "Unsupported flight plan version 3"},
        {"broken.xml", "<?xml version=\"1.0\"?><PropertyList><version>2</ver", "broken.xml, line 1, column 45"},
        {"empty.gpx", "<gpx version=\"1.1\"><wpt lat=\"1\" lon=\"2\"/></gpx>",
         "Failed to load flight-plan in GPX format. No route found."},
        {"v1-gap.xml",
         "<?xml version=\"1.0\"?><PropertyList><version>1</version><route>"
         "<wp><ident>ABC</ident></wp><wp n=\"2\"><ident>ABC</ident></wp></route></PropertyList>",
         "version 1 route has 2 children but no wp[1]"},
    };
    // The same plan goes through each failure in turn, so damage done by one would also show in
    // those after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KSPath path = c.body.empty() ? tmp->path() / c.name : writeFile(c.name, c.body);
        take();
        navtest::LogCapture log;
        EXPECT_FALSE(plan->load(path));
        EXPECT_TRUE(log.saw(c.logged));
        EXPECT_EQ(idents(*plan), before);
        EXPECT_EQ(plan->ident(), "mine");
        EXPECT_EQ(plan->cruiseAltitudeFt(), 5000);
        // No event at all may be sent: a load that cleared and then restored the plan would pass
        // the checks above but fail here.
        EXPECT_EQ(take(), std::vector<std::string>{});
    }
}

TEST_F(FlightPlanFiles, AVersionOneRouteFindsItsNavaidsAndOffsets)
{
    vor("VOR1", 50.0, -2.0);
    // The three points cover three ways to a position: coordinates in the file, a radial and
    // distance from a named navaid, and coordinates under an ident that no navaid here has.
    const KSPath file =
        writeFile("old.xml", "<?xml version=\"1.0\"?><PropertyList><version type=\"int\">1</version><route>"
                             "<wp><ident>P1</ident><longitude-deg>-1.5</longitude-deg><latitude-deg>50.5</latitude-deg>"
                             "<altitude-ft>3000</altitude-ft></wp>"
                             "<wp n=\"1\"><ident>OFF</ident><navid>VOR1</navid><offset-radial>90</offset-radial>"
                             "<offset-nm>10</offset-nm></wp>"
                             "<wp n=\"2\"><ident>GHOST</ident><longitude-deg>1</longitude-deg>"
                             "<latitude-deg>2</latitude-deg></wp>"
                             "</route></PropertyList>");
    ASSERT_TRUE(plan->load(file));
    ASSERT_EQ(plan->numLegs(), 3);
    EXPECT_EQ(plan->legAtIndex(0)->altitudeFt(), 3000);
    const KSGeod vor1 = KSGeod::fromDeg(-2.0, 50.0);
    // The radial in the file is magnetic, so the variation at the VOR is added to get the true
    // course. The 10 nm are 10 times 1852 m, which gives 18520 m.
    const KSGeod expected = KSGeodesy::direct(vor1, 90.0 + magvarDegAt(vor1), 18520.0);
    // Compares by distance and allows one centimetre, since the two positions may differ in their
    // last digits.
    EXPECT_LT(KSGeodesy::distanceM(plan->legAtIndex(1)->waypoint()->position(), expected), 0.01);
    EXPECT_EQ(plan->legAtIndex(2)->waypoint()->position().getLatitudeDeg(), 2.0);
}

} // namespace
