#include "test_element.hpp"

#include "keelson/canvas/elements/map.hpp"

#include <gtest/gtest.h>

#include <cmath>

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

} // namespace
