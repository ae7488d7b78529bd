// The ground network's debug drawing of the ground and start-up controllers: one strip per
// occupied and planned segment under the scene root, its colour by the segment's blocks,
// start-up aircraft due within 300 s only, each 0.2 m above the one before.

#include "src/ATC/controllers/tests/atc_fixture.hpp"

#include "src/Airports/groundnetwork.hpp"
#include "src/Main/standins.hpp"

#include "keelson/math/geodesy.hpp"

#include <osg/MatrixTransform>

#include <gtest/gtest.h>

namespace {

using namespace atctest;

/// Flat ground at a known height.
class Ground : public AVScenery
{
public:
    // The tests count on this height: taxi nodes without an elevation of their own take it, so
    // strip heights are worked out from 12.5 m.
    double elevation = 12.5;
    // Set to false to act as scenery with no ground loaded at the point; e is then left untouched.
    bool answers = true;
    bool get_elevation_m(const KSGeod&, double& e, const keelson::BVHMaterial** m, const osg::Node*) override
    {
        if (!answers)
            return false;
        e = elevation;
        // The material is optional for the caller; it is set to null here because flat test ground
        // has none.
        if (m)
            *m = nullptr;
        return true;
    }
};

class Drawing : public ATCTest
{
protected:
    void SetUp() override
    {
        ATCTest::SetUp();
        writeNetwork();
        makeAirport();
        net = airport->groundNetwork();
        ASSERT_TRUE(net);
        scenery = new Ground;
        globals->addSubsystem("scenery", scenery.get(), KSSubsystemMgr::GENERAL);
    }
    // Both drawings are switched off while the scenery is still registered, because they hang
    // under its scene graph. Removing the scenery first would leave the controllers with groups
    // whose parent is gone.
    void TearDown() override
    {
        dynamics->controllers()->ground().render(false);
        dynamics->controllers()->startup().render(false);
        globals->getSubsystemMgr()->remove("scenery");
        scenery.reset();
        ATCTest::TearDown();
    }
    // Finds the segment by node indices, in the given direction: seg(2, 3) and seg(3, 2) are not
    // interchangeable. An unknown index passes a null node on to findSegment(), so use only nodes
    // that the fixture's network contains.
    AVTaxiSegment* seg(int from, int to) const
    {
        auto node = [this](int i) -> AVTaxiNode* {
            for (const AVTaxiNodeRef& n : net->allNodes())
                if (n->getIndex() == i)
                    return n.get();
            return nullptr;
        };
        return net->findSegment(node(from), node(to));
    }
    /// The controller's strips: their transforms' placements and their colour words.
    static std::vector<std::pair<osg::Matrixd, std::string>> strips(const AVGroundDrawing& d)
    {
        std::vector<std::pair<osg::Matrixd, std::string>> out;
        // Without a group, as after render(false), the loop does not run and the list is empty.
        for (unsigned i = 0; d.group() && i < d.group()->getNumChildren(); ++i) {
            // The cast is not checked, so this helper relies on each child of the group being a
            // MatrixTransform with the strip's geode as its first child. The geode's first
            // description holds the colour word.
            auto* t = dynamic_cast<osg::MatrixTransform*>(d.group()->getChild(i));
            const osg::Node* geode = t->getChild(0);
            EXPECT_EQ(geode->getName(), "test");
            out.emplace_back(t->getMatrix(), geode->getDescription(0));
        }
        return out;
    }
    // Counts by address how often the drawing's group hangs directly under the scene root, which
    // exposes a group attached twice.
    unsigned drawingsInScene(const AVGroundDrawing& d) const
    {
        unsigned n = 0;
        for (unsigned i = 0; i < scenery->get_scene_graph()->getNumChildren(); ++i)
            n += scenery->get_scene_graph()->getChild(i) == d.group();
        return n;
    }

    AVGroundNetwork* net = nullptr;
    KSSharedPtr<Ground> scenery;
};

TEST_F(Drawing, OneStripPerOccupiedAndPlannedSegmentColouredByItsBlocks)
{
    AVGroundController& g = atc().ground();
    AVAIAircraft* ac = makeAircraft("PTL1", 2);
    announce(g, ac, seg(1, 2)->getIndex(), 2);
    AVTrafficRecord& rec = *g.searchActiveTraffic(ac->getID());
    rec.currentSegment = seg(1, 2)->getIndex();
    // The 0 in the middle stands for no segment and must be skipped: one current and two planned
    // segments give three strips, not four.
    rec.plannedRoute = {seg(2, 3)->getIndex(), 0, seg(3, 4)->getIndex()};
    seg(2, 3)->block(99, kNoon - 10, kNoon);  // since before now: red
    seg(3, 4)->block(98, kNoon + 60, kNoon);  // only later: green

    g.render(true);
    g.render(true);
    EXPECT_EQ(drawingsInScene(g.drawing()), 1u) << "a second drawing replaces the first";
    const auto drawn = strips(g.drawing());
    ASSERT_EQ(drawn.size(), 3u) << "the current segment and the two planned ones";
    EXPECT_EQ(drawn[0].second, "free");
    EXPECT_EQ(drawn[1].second, "blocked");
    EXPECT_EQ(drawn[2].second, "free");

    // This reference keeps the removed group alive, so the check below compares a live address and
    // not one that may have been reused.
    const osg::ref_ptr<osg::Group> was = g.drawing().group();
    g.render(false);
    EXPECT_EQ(g.drawing().group(), nullptr);
    EXPECT_FALSE(scenery->get_scene_graph()->containsNode(was.get()));
}

TEST_F(Drawing, StartUpAircraftDueWithinFiveMinutesEachAboveTheOneBefore)
{
    AVStartupController& s = atc().startup();
    // The aircraft due in 400 s comes first on purpose. If it were left out but still raised the
    // height, the first strip drawn would sit 0.2 m too high and the last check would fail.
    const double due[] = {kNoon + 400, kNoon + 200, kNoon + 100, kNoon + 0};
    for (double t : due) {
        AVAIAircraft* ac = makeAircraft("PTL" + std::to_string(int(t - kNoon)), 1);
        scheduleOf(ac).departure = t;
        announce(s, ac, 0, 1);
        AVTrafficRecord& rec = *avFindRecord(s.getRecords(), ac->getID());
        // With no current segment, each aircraft contributes exactly one strip, the one for its
        // planned segment.
        rec.currentSegment = 0;
        rec.plannedRoute = {seg(2, 3)->getIndex()};
    }
    s.render(true);
    const auto drawn = strips(s.drawing());
    ASSERT_EQ(drawn.size(), 3u) << "the aircraft due in 400 s is left out";
    // The same segment each time: only the height above the ground differs, 0, 0.2, 0.4 m
    // above its mean elevation (the scenery's 12.5 m, as the nodes have none) + 0.5 m.
    const double r0 = drawn[0].first.getTrans().length();
    for (int i = 1; i < 3; ++i)
        EXPECT_NEAR(drawn[i].first.getTrans().length() - r0, 0.2 * i, 1e-3) << i;
    // Converted back to geodetic coordinates to check the absolute height: 12.5 m of ground plus
    // the 0.5 m offset makes 13.0 m for the first strip.
    KSGeod placed = KSGeodesy::cartToGeod(KSVec3<double>(drawn[0].first.getTrans().x(), drawn[0].first.getTrans().y(),
                                                    drawn[0].first.getTrans().z()));
    EXPECT_NEAR(placed.getElevationM(), 12.5 + 0.5, 1e-3);
}

TEST_F(Drawing, NodesWithoutElevationTakeTheGroundOrElseTheAirportInMetres)
{
    AVTaxiNode* n = seg(1, 2)->start();
    EXPECT_DOUBLE_EQ(AVGroundDrawing::nodeElevationM(n, dynamics.get()), 12.5);
    scenery->answers = false;
    // Asks about a different node than before, so a height remembered from the first question
    // could not hide the fallback. The airport's elevation is in feet, hence the factor 0.3048.
    EXPECT_NEAR(AVGroundDrawing::nodeElevationM(seg(4, 5)->end(), dynamics.get()), dynamics->elevationFt() * 0.3048, 1e-9);
}

} // namespace
