/*
 * Checks the words and numbers the map writes beside things: headings, the measuring line, runway
 * labels and traffic markers. The first three are plain functions fed from tables. Markers are
 * built from property nodes in two steps, readPosition first and the constructor only with the
 * position it gave, and the fixture's helpers follow that order. Expected strings are written out
 * in full, so padding, rounding and line breaks are all pinned.
 */
#include "src/GUI/map/map_texts.hpp"

#include "keelson/math/geodesy.hpp"

#include <gtest/gtest.h>

#include <numbers>

namespace {

TEST(MapTexts, HeadingsForDisplay)
{
    // Magnetic headings have the variation subtracted: 5 - 10 = -5, shown as 355. The angle is
    // brought into the circle before it is rounded, which is why 359.6 shows as 360 and not 0,
    // while 0.4 shows as 0.
    const struct {
        double heading;
        bool magnetic;
        double variationDeg;
        int shown;
    } cases[] = {
        {5, true, 10, 355}, {359.6, false, 0, 360}, {-90, false, 0, 270}, {725, false, 0, 5}, {0.4, false, 0, 0},
    };
    // The table gives variation in degrees for reading; the function takes radians.
    for (const auto& c : cases)
        EXPECT_EQ(map_texts::headingForDisplay(c.heading, c.magnetic, c.variationDeg * std::numbers::pi / 180), c.shown)
            << c.heading;
}

TEST(MapTexts, MeasuringLineFromTheOrigin)
{
    // Distances: GeodSolve -i 0 0 0 1 gives 111319.491 m, GeodSolve -i 0 0 1 0 110574.389 m.
    const KSGeod from = KSGeod::fromDeg(0, 0);
    // Metres are divided by 1852 and shown to one decimal: 111319.491 gives 60.107, so 60.1, and
    // 110574.389 gives 59.705, so 59.7. The course is padded to three digits.
    const struct {
        KSGeod to;
        const char* text;
    } cases[] = {
        {KSGeod::fromDeg(1, 0), "090/60.1nm"},
        {KSGeod::fromDeg(0, 1), "000/59.7nm"},
        {KSGeodesy::direct(from, 90, 1852.0), "090/1.0nm"},
    };
    for (const auto& c : cases) {
        double course, reverse, distance;
        // The three outputs start uninitialised, so a failed solution must end the test before
        // they are read.
        ASSERT_TRUE(KSGeodesy::inverse(from, c.to, course, reverse, distance));
        EXPECT_EQ(map_texts::measureLine(map_texts::headingForDisplay(course, false, 0), distance), c.text);
    }
}

TEST(MapTexts, RunwayLabels)
{
    const std::string reciprocal = "26";
    EXPECT_EQ(map_texts::runwayLabel("08", &reciprocal), "08/26");
    // The length arrives in metres and is shown in whole feet: 2999.9 / 0.3048 = 9842.2, so 9842.
    EXPECT_EQ(map_texts::runwayData("08", &reciprocal, 80, 260, 2999.9), "08/26\n080/260\n9842'");
    // Without a reciprocal the runway is labelled by its own ident.
    EXPECT_EQ(map_texts::runwayLabel("H1", nullptr), "H1");
    // With no reciprocal the second heading is ignored and only the first is printed, padded to
    // 005.
    EXPECT_EQ(map_texts::runwayData("H1", nullptr, 5, 0, 30.48), "H1\n005\n100'");
}

// Keeps one tree of model nodes per test; the tree owns the children, so the raw pointers handed
// out stay valid until the fixture goes.
class TrafficMarkers : public ::testing::Test
{
protected:
    // Makes a child that readPosition accepts, with an id and a full position; tests then add to
    // it or spoil one part. The altitude is 1000 m written in feet, about 3280.8.
    KSPropertyNode* child(const char* name, int index)
    {
        KSPropertyNode* node = _models->getChild(name, index, true);
        node->setIntValue("id", 100 + index);
        node->setDoubleValue("position/longitude-deg", -123.2);
        node->setDoubleValue("position/latitude-deg", 49.2);
        node->setDoubleValue("position/altitude-ft", 1000 / 0.3048);
        return node;
    }
    // Reads the position before constructing, as a marker needs one. The check is EXPECT because a
    // fatal assertion cannot be used in a function that returns a value.
    TrafficMarker marker(const KSPropertyNode* node, const TrafficMarker::RouteLookup& lookup = {})
    {
        KSGeod position;
        EXPECT_TRUE(TrafficMarker::readPosition(node, position));
        return TrafficMarker(node, position, lookup);
    }
    KSPropertyNode_ptr _models = new KSPropertyNode;
};

TEST_F(TrafficMarkers, TextsAndPriorities)
{
    KSPropertyNode* ship = child("ship", 0);
    ship->setStringValue("name", "SPIRIT");
    ship->setDoubleValue("velocities/speed-kts", 12.7);
    KSPropertyNode* aircraft = child("aircraft", 0);
    aircraft->setStringValue("callsign", "CALL");
    aircraft->setDoubleValue("velocities/true-airspeed-kt", 250.9);
    KSPropertyNode* planned = child("aircraft", 1);
    planned->setStringValue("callsign", "ACA123");
    planned->setDoubleValue("velocities/true-airspeed-kt", 250.9);
    KSPropertyNode* slow = child("multiplayer", 0);
    slow->setStringValue("callsign", "SLOW");
    slow->setDoubleValue("velocities/true-airspeed-kt", 1.0);
    KSPropertyNode* other = child("ballistic", 0);

    // Only one aircraft has a route; the others get a pair of empty strings, which must add no
    // route line.
    const TrafficMarker::RouteLookup lookup = [&](const KSPropertyNode* node) {
        return node == planned ? std::pair<std::string, std::string>{"CYVR", "CYYJ"} : std::pair<std::string, std::string>{};
    };
    // Speeds lose their fraction (12.7 gives 12, 250.9 gives 250), and 3280.8 ft shows as 3250, as
    // cutting down to a multiple of 50 does. At 1 kt the data text shrinks to the bare label and
    // the priority falls from 60 to 10.
    const struct {
        const KSPropertyNode* node;
        bool surface;
        const char* label;
        const char* data;
        int priority;
    } cases[] = {
        {ship, true, "SPIRIT", "SPIRIT\n12kts", 60},
        {aircraft, false, "CALL", "CALL\n3250' 250kts", 60},
        {planned, false, "ACA123", "ACA123\n3250' 250kts\nCYVR -> CYYJ", 60},
        {slow, false, "SLOW", "SLOW", 10},
        {other, false, "", "", 10},
    };
    for (const auto& c : cases) {
        const TrafficMarker m = marker(c.node, lookup);
        EXPECT_EQ(m.surface, c.surface) << c.label;
        EXPECT_EQ(m.labelText, c.label);
        EXPECT_EQ(m.dataText, c.data);
        EXPECT_EQ(m.labelPriority(), c.priority) << c.label;
    }
}

TEST_F(TrafficMarkers, ChildrenWithoutIdOrValidPositionAreSkipped)
{
    // Built without child(), so that the id is the one thing lacking.
    KSPropertyNode* noId = _models->getChild("aircraft", 0, true);
    noId->setDoubleValue("position/longitude-deg", 1);
    noId->setDoubleValue("position/latitude-deg", 1);
    noId->setDoubleValue("position/altitude-ft", 1);
    KSPropertyNode* minusOne = child("aircraft", 1);
    minusOne->setIntValue("id", -1);
    KSPropertyNode* text = child("aircraft", 2);
    // child() stored the latitude as a number; removing it first lets the new node hold text.
    text->getNode("position")->removeChild("latitude-deg");
    text->setStringValue("position/latitude-deg", "north");
    KSPropertyNode* missing = child("aircraft", 3);
    missing->removeChild("position");
    KSPropertyNode* nan = child("aircraft", 4);
    nan->setDoubleValue("position/longitude-deg", std::numeric_limits<double>::quiet_NaN());
    for (const KSPropertyNode* node : {noId, minusOne, text, missing, nan}) {
        KSGeod position;
        EXPECT_FALSE(TrafficMarker::readPosition(node, position)) << node->getIndex();
    }
}

TEST_F(TrafficMarkers, NanSpeedDrawsNoVector)
{
    KSPropertyNode* node = child("aircraft", 0);
    // NaN compares false with every limit, so a plain range test might let it through to the
    // vector's end point; the marker must hold 0 instead.
    node->setDoubleValue("velocities/true-airspeed-kt", std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(marker(node).speed, 0);
}

TEST_F(TrafficMarkers, FifteenSecondVectorEndsWhereTheGeodesicDoes)
{
    // echo "49.2 -123.2 45 1929.1666666666667" | GeodSolve -p 12
    KSPropertyNode* node = child("aircraft", 0);
    node->setDoubleValue("velocities/true-airspeed-kt", 250.0);
    node->setDoubleValue("orientation/true-heading-deg", 45.0);
    // 250 kt is 128.61 m/s, and fifteen seconds of it are the 1929.17 m given to GeodSolve. The
    // start is the position child() sets.
    const KSGeod end = marker(node).vectorEnd();
    EXPECT_NEAR(end.getLatitudeDeg(), 49.212264296028344, 1e-9);
    EXPECT_NEAR(end.getLongitudeDeg(), -123.181277513962698, 1e-9);
}

} // namespace
