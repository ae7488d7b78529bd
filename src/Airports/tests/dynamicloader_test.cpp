/*
 * Writes small ground-network XML documents to a temporary folder, loads them into an
 * AVGroundNetwork and checks the parkings, nodes, arcs, frequencies and log messages that come
 * out. The shared path is the fixture's read(), which writes a document, parses it with
 * AVGroundNetXMLLoader, calls init() on the network and hands back the captured log. The test of a
 * document that breaks off inside a tag calls loadGroundNetworkFile itself, and the last test
 * reaches its network through an airport from a navigation cache. Coordinate parsing is tested by
 * itself, with no file.
 */
#include "src/Airports/airport.hpp"
#include "src/Airports/dynamicloader.hpp"
#include "src/Airports/groundnetwork.hpp"
#include "src/Navaids/tests/cache_fixture.hpp"

#include "keelson/misc/dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using navtest::LogCapture;

// GoogleTest builds a new fixture object for each test, so every test starts with an empty network
// and a folder of its own.
class GroundNetFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tmp = std::make_unique<keelson::Dir>(keelson::Dir::tempDir("av-groundnet-test"));
        // The folder goes when the fixture object is destroyed, so a test that stops at a failed
        // ASSERT still leaves nothing behind.
        tmp->setRemoveOnDestroy();
    }

    // Reads the document into `net` (initialised) and returns what the log said.
    std::vector<std::string> read(const std::string& body, size_t maxNodes = AVGroundNetXMLLoader::kMaxNodes)
    {
        path = tmp->path() / "TEST.groundnet.xml";
        std::ofstream(path.utf8Str()) << "<?xml version=\"1.0\"?>\n<groundnet>\n" << body << "</groundnet>\n";
        LogCapture log;
        AVGroundNetXMLLoader loader(&net, maxNodes);
        readXML(path, loader);
        // Runs while the capture is still live, so anything init() logs is in the returned list as
        // well.
        net.init();
        return log.take();
    }

    // Matches part of a line, so a test can leave out the file and line prefix where it does not
    // matter.
    static bool has(const std::vector<std::string>& log, const std::string& part)
    {
        for (const std::string& line : log)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

    // Searches what the network lists after init(), not what the file declared. Gives an empty
    // reference when no node has the index.
    AVTaxiNodeRef nodeWithIndex(int index)
    {
        for (const AVTaxiNodeRef& n : net.allNodes())
            if (n->getIndex() == index)
                return n;
        return {};
    }

    std::unique_ptr<keelson::Dir> tmp;
    // Set by each test's write, and kept so that tests can build the "file:line" prefix of an
    // expected message.
    KSPath path;
    AVGroundNetwork net{nullptr};
};

TEST(GroundNetCoordinates, HemisphereLettersInEitherCase)
{
    // Degrees, then minutes out of 60, negative for S and W: N52 18.123 is 52 + 18.123/60 =
    // 52.30205, and w018 36.000 is -(18 + 0.6). The refused texts lack minutes, have no valid
    // letter or number, or go out of range, as 61 minutes and 95 degrees of latitude do.
    const struct {
        const char* text;
        bool ok;
        double degrees;
    } cases[] = {
        {"N52 18.123", true, 52.30205},   {"E004 45.000", true, 4.75},     {"S33 56.000", true, -33.933333333},
        {"s33 56.000", true, -33.933333333}, {"w018 36.000", true, -18.6}, {"N52", false, 0},
        {"", false, 0},                    {"X52 18.0", false, 0},        {"N52 61.0", false, 0},
        {"N95 00.0", false, 0},            {"Nab cd", false, 0},
    };
    for (const auto& c : cases) {
        double value = 0;
        EXPECT_EQ(parseGroundNetCoordinate(c.text, value), c.ok) << c.text;
        if (c.ok)
            EXPECT_NEAR(value, c.degrees, 1e-9) << c.text;
    }
}

TEST_F(GroundNetFile, ParkingsAndNodesAsTheFileWritesThem)
{
    // Parking 1 names node 3 as its push-back point before the file declares that node, so the
    // link can't depend on the order of the elements. The second GROUND value has line breaks
    // around its digits.
    const auto log = read(R"(
  <version>2</version>
  <frequencies><AWOS>12810</AWOS><UNICOM>12290</UNICOM>
    <GROUND>12190</GROUND><GROUND>
      12170
    </GROUND><TOWER>11810</TOWER></frequencies>
  <Parking index="1" type="gate" name="A" number="12" lat="N52 18.123" lon="E004 45.000" heading="45"
           radius="18M" airlineCodes="ABC,XYZ" pushBackRoute="3"/>
  <Parking index="2" name="B" lat="N52 18.200" lon="E004 45.000" pushBackRoute="None"/>
  <Parking index="5" name="C" lat="N52 18.300" lon="E004 45.000" pushBackRoute=""/>
  <node index="3" lat="N52 18.100" lon="E004 45.100" isOnRunway="1" holdPointType="normal"/>
  <node index="5" lat="N52 18.400" lon="E004 45.100" holdPointType="PushBack"/>
  <arc begin="1" end="3"/><arc begin="3" end="1"/><arc begin="2" end="3"/><arc begin="3" end="5"/>
)");
    EXPECT_EQ(net.getVersion(), 2);
    EXPECT_EQ(net.getAwosFrequencies(), std::vector<int>{12810});
    EXPECT_EQ(net.getUnicomFrequencies(), std::vector<int>{12290});
    EXPECT_EQ(net.getGroundFrequencies(), (std::vector<int>{12190, 12170}));
    EXPECT_EQ(net.getTowerFrequencies(), std::vector<int>{11810});

    // Stops the test here if the count is off, since the elements are indexed below.
    ASSERT_EQ(net.allParkings().size(), 3u);
    const AVParkingRef& a = net.allParkings()[0];
    EXPECT_EQ(a->getName(), "A12");
    EXPECT_EQ(a->getType(), "gate");
    EXPECT_EQ(a->getRadius(), 18.0);
    EXPECT_EQ(a->getHeading(), 45.0);
    EXPECT_EQ(a->getCodes(), "ABC,XYZ");
    EXPECT_NEAR(a->geod().getLatitudeDeg(), 52.30205, 1e-9);
    ASSERT_TRUE(a->getPushBackPoint());
    EXPECT_EQ(a->getPushBackPoint()->getIndex(), 3);
    // Parking 2 gives no radius, and 1.0 is what it gets.
    EXPECT_EQ(net.allParkings()[1]->getRadius(), 1.0);
    EXPECT_FALSE(net.allParkings()[1]->getPushBackPoint());

    // The node 5 read after parking 5 takes the index: the arc reaches the node.
    EXPECT_TRUE(has(log, "duplicate ground-net index:5"));
    // With a null end the first arc out of node 3 is expected: 3->1, not 3->5.
    EXPECT_EQ(net.findSegment(nodeWithIndex(3).get(), nullptr)->getEnd()->getIndex(), 1);
    // Segments are numbered from 1 in file order: 1->3, 3->1, 2->3, 3->5. Parking 5 and node 5
    // share an index, so the type checked next tells which of them the arc reached.
    const AVTaxiSegment* toFive = net.getSegment(4);
    EXPECT_EQ(toFive->getEnd()->type(), AVPositioned::TAXI_NODE);
    EXPECT_EQ(toFive->getEnd()->getHoldPointType(), 3);
    EXPECT_TRUE(nodeWithIndex(3)->getIsOnRunway());
    EXPECT_EQ(nodeWithIndex(3)->getHoldPointType(), 1);
    // Neither "None" nor an empty route counts as a bad value, unlike the "-2" of the next test.
    EXPECT_FALSE(has(log, "pushBackRoute"));
}

TEST_F(GroundNetFile, FaultsAreReportedWithFileAndLineAndSkipped)
{
    const auto log = read(R"(<node index="1" lat="N52 18.100" lon="E004 45.100"/>
<node index="2" lat="N52 18.200" lon="E004 45.100"/>
<node index="3" lat="N52 18.300" lon="E004 45.100"/>
<node index="4" lat="52.3" lon="E004 45.100"/>
<node index="x7" lat="N52 18.300" lon="E004 45.100"/>
<Parking index="6" name="P" lat="N52 18.300" lon="E004 45.000" pushBackRoute="-2"/>
<Parking index="8" name="Q" lat="N52 18.300" lon="E004 45.000" pushBackRoute="44"/>
<arc begin="1" end="2"/>
<arc begin="1" end="2"/>
<arc begin="9" end="2"/>
<arc begin="1" end="9"/>
<arc begin="1" end="9"/>
<arc begin="2" end="1"/>
)");
    const std::string file = path.utf8Str();
    EXPECT_TRUE(has(log, file + ":6: ground-net: unreadable position of node 4"));
    EXPECT_TRUE(has(log, file + ":7: ground-net: bad node index 'x7'"));
    EXPECT_TRUE(has(log, "invalid value for 'pushBackRoute': "));
    EXPECT_TRUE(has(log, file + ":11: ground-net: skipping duplicate edge:1->2"));
    EXPECT_TRUE(has(log, "ground-net: bad edge:9->2, begin index unknown"));
    EXPECT_TRUE(has(log, "ground-net: bad edge:1->9, end index unknown"));
    // The line is that of the node's own element, the third of the body, though the lack of arcs
    // can't be known until the later lines are read.
    EXPECT_TRUE(has(log, file + ":5: unreferenced groundnet node: 3"));
    EXPECT_TRUE(has(log, file + ":9: bad groundnet, no node for index:44"));
    // Of the six arcs, 1->2 and 2->1 remain: the opposite direction is an edge of its own, not a
    // duplicate.
    EXPECT_EQ(net.numSegments(), 2u);
    EXPECT_FALSE(nodeWithIndex(3)) << "a node no arc names is in no query";
    EXPECT_FALSE(nodeWithIndex(4));
}

TEST_F(GroundNetFile, AFileBeyondTheNodeLimitKeepsWhatFits)
{
    const auto log = read(R"(<node index="1" lat="N52 18.100" lon="E004 45.100"/>
<node index="2" lat="N52 18.200" lon="E004 45.100"/>
<node index="3" lat="N52 18.300" lon="E004 45.100"/>
<node index="4" lat="N52 18.400" lon="E004 45.100"/>
<arc begin="1" end="2"/><arc begin="2" end="3"/><arc begin="3" end="4"/>
)",
                          3);
    EXPECT_TRUE(has(log, "ground-net: more than 3 nodes, the rest of the file's nodes skipped"));
    // Node 4 was dropped by the limit of 3, so an arc to it fails like one to an index the file
    // never declared.
    EXPECT_TRUE(has(log, "ground-net: bad edge:3->4, end index unknown"));
    EXPECT_EQ(net.allNodes().size(), 3u);
}

TEST_F(GroundNetFile, ABrokenDocumentKeepsWhatCameBefore)
{
    path = tmp->path() / "broken.xml";
    std::ofstream(path.utf8Str()) << "<groundnet><node index=\"1\" lat=\"N52 18.1\" lon=\"E004 45.1\"/>"
                                     "<node index=\"2\" lat=\"N52 18.2\" lon=\"E004 45.1\"/><arc begin=\"1\" end=\"2\"/><oops";
    LogCapture log;
    // False does not mean an empty network: both nodes and the arc were complete before the broken
    // tag, and the segment stays.
    EXPECT_FALSE(loadGroundNetworkFile(&net, path));
    EXPECT_TRUE(log.saw("parsing groundnet XML failed:"));
    EXPECT_EQ(net.numSegments(), 1u);
}

// The airport reads its network from its scenery folder on the first request, once.
class AirportGroundNetwork : public navtest::CacheTest
{
};

TEST_F(AirportGroundNetwork, ReadOnTheFirstRequestFromTheSceneryFolder)
{
    open();
    const PositionedID id = insert(AVPositioned::AIRPORT, "EHXX", "Test", 4.75, 52.3, 0.0);
    row("airport", "has_metar", id, {0});
    const KSPath folder = tmp->path() / "scenery";
    // The folders are the first three letters of the ident, one level each, and the file is named
    // after the whole ident.
    keelson::Dir(folder / "Airports" / "E" / "H" / "X").create(0755);
    std::ofstream((folder / "Airports/E/H/X/EHXX.groundnet.xml").utf8Str())
        << "<groundnet><node index=\"1\" lat=\"N52 18.1\" lon=\"E004 45.1\"/>"
           "<node index=\"2\" lat=\"N52 18.2\" lon=\"E004 45.1\"/><arc begin=\"1\" end=\"2\"/></groundnet>";
    // Must come before the first groundNetwork() call, which is when the file is looked for.
    globals->appendSceneryPath(folder);
    KSSharedPtr<AVAirport> airport = AVPositioned::loadById<AVAirport>(id);
    AVGroundNetwork* network = airport->groundNetwork();
    ASSERT_NE(network, nullptr);
    EXPECT_TRUE(network->exists());
    EXPECT_EQ(network->numSegments(), 1u);
    EXPECT_EQ(network->getSegment(1)->getIndex(), 1);
    // A second request gives back the same object.
    EXPECT_EQ(airport->groundNetwork(), network);
}

} // namespace
