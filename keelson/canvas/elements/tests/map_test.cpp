#include "test_element.hpp"

#include "keelson/canvas/elements/map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace keelson::canvas;
using keelson::canvas::testing::logged;
using keelson::testing::LogCapture;

namespace {

class TestMap : public Map
{
public:
    explicit TestMap(KSPropertyNode* node) : Map(CanvasWeakPtr(), node) {}
    void update(double dt) { updateImpl(dt); }
};

struct MapFixture : ::testing::Test {
    KSPropertyNode_ptr props{new KSPropertyNode};
    std::unique_ptr<keelson::canvas::testing::Rooted<TestMap>> map;
    KSPropertyNode* path = nullptr;

    void make()
    {
        map = std::make_unique<keelson::canvas::testing::Rooted<TestMap>>(props.get());
        path = props->getChild("path", 0, true);
    }
    void update() { (*map)->update(0); }
    double coord(int i) { return path->getDoubleValue(("coord[" + std::to_string(i) + "]").c_str(), NAN); }
    bool hasCoord(int i) { return path->getChild("coord", i) != nullptr; }
};

TEST_F(MapFixture, PairsFillTheCoordinatesAtTheirIndicesInEitherOrder)
{
    make();
    // Latitude at 1, longitude at 2: the outputs go to 1 and 2.
    path->getChild("coord-geo", 1, true)->setStringValue("N47.5");
    path->getChild("coord-geo", 2, true)->setStringValue("E11.25");
    update();
    SansonFlamsteedProjection reference;
    const auto expected = reference.worldToScreen(47.5, 11.25);
    EXPECT_NEAR(coord(1), expected.first, 1e-6 * std::fabs(expected.first) + 1e-3);
    EXPECT_NEAR(coord(2), expected.second, 1e-6 * std::fabs(expected.second));
    EXPECT_FALSE(hasCoord(0));

    // Longitude first, latitude next, on another element.
    KSPropertyNode* other = props->getChild("path", 1, true);
    other->getChild("coord-geo", 1, true)->setStringValue("E11.25");
    other->getChild("coord-geo", 0, true)->setStringValue("N47.5");
    update();
    EXPECT_NEAR(other->getDoubleValue("coord[0]"), expected.first, 1e-6 * std::fabs(expected.first) + 1e-3);
    EXPECT_NEAR(other->getDoubleValue("coord[1]"), expected.second, 1e-6 * std::fabs(expected.second));

    // Two latitudes, or a longitude before its latitude's index, give nothing.
    KSPropertyNode* bad = props->getChild("path", 2, true);
    bad->getChild("a-geo", 0, true)->setStringValue("N1");
    bad->getChild("a-geo", 1, true)->setStringValue("N2");
    bad->getChild("b-geo", 0, true)->setStringValue("E1");
    bad->getChild("b-geo", 1, true)->setStringValue("N2");
    update();
    EXPECT_EQ(bad->getChild("a"), nullptr);
    EXPECT_EQ(bad->getChild("b"), nullptr);

    // At the reference point both are 0; range 5 -> 10 halves the offsets.
    props->setDoubleValue("ref-lat", 47.5);
    props->setDoubleValue("ref-lon", 11.25);
    update();
    EXPECT_NEAR(coord(1), 0, 1e-9);
    EXPECT_NEAR(coord(2), 0, 1e-9);
    path->getChild("coord-geo", 1)->setStringValue("N47.6");
    update();
    const double before = coord(1);
    const double beforeY = coord(2);
    props->setDoubleValue("range", 10);
    update();
    EXPECT_NEAR(coord(1), before / 2, 1e-6);
    EXPECT_NEAR(coord(2), beforeY / 2, 1e-6);
}

TEST_F(MapFixture, RangeOfZeroOrLessIsRefusedAndTheLastKept)
{
    make();
    props->setDoubleValue("range", 20);
    LogCapture log;
    props->setDoubleValue("range", 0);
    props->setDoubleValue("range", -1);
    EXPECT_EQ((*map)->projection().range(), 20);
    EXPECT_TRUE(logged(log.take(), "canvas::Map: range 0 refused"));
    path->getChild("coord-geo", 0, true)->setStringValue("N1");
    path->getChild("coord-geo", 1, true)->setStringValue("E1");
    update();
    EXPECT_TRUE(std::isfinite(coord(0)));
    EXPECT_TRUE(std::isfinite(coord(1)));
}

TEST_F(MapFixture, HeadingsTurnTheMapAndItsElements)
{
    make();
    KSPropertyNode* hdg = path->getChild("hdg", 0, true);
    hdg->setFloatValue(90);
    EXPECT_NEAR(path->getFloatValue("tf/rot"), 90 * 3.1415927f / 180, 1e-6);
    props->setFloatValue("hdg", 90);
    EXPECT_NEAR(path->getFloatValue("tf/rot"), 0, 1e-6);
    // East is now at the top.
    path->getChild("coord-geo", 0, true)->setStringValue("N0");
    path->getChild("coord-geo", 1, true)->setStringValue("E0.1");
    update();
    EXPECT_NEAR(coord(0), 0, 1e-3);
    EXPECT_LT(coord(1), -1);
    // Removing the element's heading removes its first transform.
    path->setFloatValue("tf/t[0]", 5);
    path->removeChild("hdg", 0);
    EXPECT_EQ(path->getChild("tf", 0), nullptr);
}

TEST_F(MapFixture, OnlyTheExactProjectionNameSelectsWebMercator)
{
    make();
    EXPECT_NE(dynamic_cast<const SansonFlamsteedProjection*>(&(*map)->projection()), nullptr);
    props->setStringValue("projection", "webmercator");
    EXPECT_NE(dynamic_cast<const WebMercatorProjection*>(&(*map)->projection()), nullptr);
    props->setStringValue("projection", "WebMercator");
    EXPECT_NE(dynamic_cast<const SansonFlamsteedProjection*>(&(*map)->projection()), nullptr);
}

TEST_F(MapFixture, NodesPresentWhenTheMapIsMadeArePositionedAndTurned)
{
    // As a canvas built from a copied subtree has them.
    KSPropertyNode* p = props->getChild("path", 0, true);
    p->getChild("coord-geo", 0, true)->setStringValue("N1");
    p->getChild("coord-geo", 1, true)->setStringValue("E0");
    p->setFloatValue("hdg", 45);
    props->setFloatValue("hdg", 45);
    LogCapture log;
    make();
    update();
    // North turned 45 degrees to the left.
    EXPECT_NEAR(coord(0), -2404.31 * std::sqrt(0.5), 0.01);
    EXPECT_NEAR(coord(1), -2404.31 * std::sqrt(0.5), 0.01);
    EXPECT_NEAR(std::hypot(coord(0), coord(1)), 2404.31, 0.01);
    EXPECT_NEAR(p->getFloatValue("tf/rot"), 0, 1e-6);
    p->getChild("coord-geo", 0)->setStringValue("N2");
    update();
    EXPECT_NEAR(std::hypot(coord(0), coord(1)), 2 * 2404.31, 0.1);
    EXPECT_FALSE(logged(log.take(), "GeoNode not found!"));
}

TEST_F(MapFixture, PairsOfARemovedElementAreDropped)
{
    make();
    path->getChild("coord-geo", 0, true)->setStringValue("N1");
    path->getChild("coord-geo", 1, true)->setStringValue("E1");
    update();
    KSPropertyNode_ptr gone = props->removeChild("path", 0);
    // Projection changes must not touch the removed nodes (ASan would see a read after free
    // were they freed; here they are held, so look at their targets instead).
    const double x = gone->getDoubleValue("coord[0]");
    props->setDoubleValue("range", 50);
    update();
    EXPECT_EQ(gone->getDoubleValue("coord[0]"), x);
    gone = nullptr;
    props->setDoubleValue("range", 60);
    update();

    // A bad text is logged and positions nothing.
    KSPropertyNode* p = props->getChild("path", 3, true);
    LogCapture log;
    p->getChild("c-geo", 0, true)->setStringValue("N47.5x");
    EXPECT_TRUE(logged(log.take(), "Invalid geo coord (N47.5x, "));
}

// The update walks a list of the pairs kept between updates: every change to the set of
// pairs made in between must show at the next update, and nothing the list held may be read
// after its node is gone (ASan would see it).
TEST_F(MapFixture, PairsThatComeGoOrChangeKindBetweenUpdates)
{
    struct Step {
        const char* what;
        void (*change)(KSPropertyNode* path);
        bool positioned[3]; // whether coord[0..1], coord[2..3], coord[4..5] move with the range
    };
    const Step steps[] = {
        {"as made", [](KSPropertyNode*) {}, {true, true, false}},
        {"a pair added",
         [](KSPropertyNode* p) {
             p->getChild("coord-geo", 4, true)->setStringValue("N3");
             p->getChild("coord-geo", 5, true)->setStringValue("E3");
         },
         {true, true, true}},
        {"a latitude removed", [](KSPropertyNode* p) { p->removeChild("coord-geo", 2); }, {true, false, true}},
        {"added again", [](KSPropertyNode* p) { p->getChild("coord-geo", 2, true)->setStringValue("N2"); },
         {true, true, true}},
        // The longitude of the first pair turns latitude and pairs with a new longitude at 2,
        // then goes: neither pair may keep it.
        {"a node changing kind, then removed",
         [](KSPropertyNode* p) {
             p->getChild("coord-geo", 1)->setStringValue("N1.5");
             p->removeChild("coord-geo", 2);
             p->getChild("coord-geo", 2, true)->setStringValue("E2");
             p->removeChild("coord-geo", 1);
         },
         {false, false, true}},
        {"every geo node removed", [](KSPropertyNode* p) { p->removeChildren("coord-geo"); },
         {false, false, false}},
    };
    make();
    path->getChild("coord-geo", 0, true)->setStringValue("N1");
    path->getChild("coord-geo", 1, true)->setStringValue("E1");
    path->getChild("coord-geo", 2, true)->setStringValue("N2");
    path->getChild("coord-geo", 3, true)->setStringValue("E2");
    update();
    double range = 5;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(path);
        update();
        double before[6];
        for (int i = 0; i < 6; ++i)
            before[i] = coord(i);
        props->setDoubleValue("range", range *= 2);
        update();
        for (int p = 0; p < 3; ++p) {
            if (step.positioned[p]) {
                EXPECT_NEAR(coord(2 * p), before[2 * p] / 2, 1e-6) << "pair " << p;
                EXPECT_NEAR(coord(2 * p + 1), before[2 * p + 1] / 2, 1e-6) << "pair " << p;
            } else {
                EXPECT_TRUE(std::isnan(coord(2 * p)) || coord(2 * p) == before[2 * p]) << "pair " << p;
            }
        }
    }
}

// The outputs are made in the order the pairs were made, so those of a path written in index
// order stand in index order among its children, as a reader of the children sees them.
TEST_F(MapFixture, OutputsAreMadeInThePairsOrder)
{
    make();
    for (int i = 0; i < 200; ++i)
        path->getChild("coord-geo", i, true)->setStringValue(i % 2 ? "E1" : "N1");
    update();
    std::vector<int> indices;
    for (int i = 0; i < path->nChildren(); ++i)
        if (path->getChild(i)->getNameString() == "coord")
            indices.push_back(path->getChild(i)->getIndex());
    ASSERT_EQ(indices.size(), 200u);
    EXPECT_TRUE(std::is_sorted(indices.begin(), indices.end()));
}

// A listener of an output may drop geo nodes, a whole element or update the map again
// while the update writes; the update goes on over what is left and reads nothing freed.
TEST_F(MapFixture, ListenersOfOutputsMayChangeThePairsMidUpdate)
{
    struct Dropper : KSPropertyChangeListener {
        KSPropertyNode* root = nullptr;
        TestMap* map = nullptr;
        int calls = 0;
        void valueChanged(KSPropertyNode* node) override
        {
            if (node->getNameString() != "coord" || ++calls != 1)
                return;
            KSPropertyNode* p = node->getParent();
            p->removeChild("coord-geo", 1); // this pair's longitude, before its y is written
            p->removeChild("coord-geo", 2);
            root->removeChild("path", 1);   // another element with its pairs
            map->update(0);
        }
    };
    make();
    KSPropertyNode* other = props->getChild("path", 1, true);
    for (KSPropertyNode* p : {path, other})
        for (int i = 0; i < 4; ++i)
            p->getChild("coord-geo", i, true)->setStringValue(i % 2 ? "E1" : "N1");
    Dropper dropper;
    dropper.root = props.get();
    dropper.map = (*map).element.get();
    path->addChangeListener(&dropper);
    update();
    EXPECT_GE(dropper.calls, 1);
    EXPECT_EQ(props->getChild("path", 1), nullptr);
    props->setDoubleValue("range", 40);
    update();
    path->removeChangeListener(&dropper);
}

} // namespace
