// The ground radar's picture read back from its geode: where runways land, how pavements
// become rings and filled triangles, how their indices are widened when merged, and what it
// draws when there is nothing to draw.

#include "src/Cockpit/radar/ground_radar.hpp"

#include "src/Cockpit/panel/panel.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/platform/environment.hpp"

#include <osg/TriangleIndexFunctor>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>

namespace {

// fromDeg takes the longitude first and the latitude second.
const KSGeod kTower = KSGeod::fromDeg(-123.18, 49.19);

// Courses are in degrees clockwise from north, so offset(90, 100) is the point 100 m east of the
// tower.
KSGeod offset(double courseDeg, double metres) { return KSGeodesy::direct(kTower, courseDeg, metres); }

// Sums the areas of the triangles that osg::TriangleIndexFunctor, which derives from it, hands
// over as index triples. v has to point at the geometry's vertices before accept runs, because the
// indices are looked up in it.
struct TriangleArea {
    const osg::Vec3Array* v = nullptr;
    double area = 0;
    int triangles = 0;
    void operator()(unsigned a, unsigned b, unsigned c)
    {
        const osg::Vec3f &p = (*v)[a], &q = (*v)[b], &r = (*v)[c];
        // Half the cross product of two edges. The absolute value is taken per triangle, so
        // triangles of opposite winding add up instead of cancelling, and overlapping ones count
        // twice.
        area += std::abs(double(q.x() - p.x()) * (r.y() - p.y()) - double(r.x() - p.x()) * (q.y() - p.y())) / 2;
        ++triangles;
    }
};

// Area of a closed ring, whichever way round it runs. The last point must repeat the first, as in
// pavementRing's result, because the loop does not join the end to the start.
double shoelace(const osg::Vec3Array& ring)
{
    double sum = 0;
    // Written with i + 1 because size() - 1 would wrap to a huge number on an empty ring; such a
    // ring gives 0.
    for (size_t i = 0; i + 1 < ring.size(); ++i)
        sum += double(ring[i].x()) * ring[i + 1].y() - double(ring[i + 1].x()) * ring[i].y();
    return std::abs(sum) / 2;
}

class GroundRadarTest : public avtest::GlobalsTest
{
protected:
    // The radar goes first, while the texture cache and the globals it was built with still exist.
    void TearDown() override
    {
        radar.reset();
        AVPanelTextureCache::clear();
        GlobalsTest::TearDown();
    }
    // The range is in the property tree before the constructor runs. The config node is left
    // empty, so the radar gets no settings from it.
    GroundRadar& make(double rangeNm)
    {
        avSetDouble("/instrumentation/radar/range", rangeNm);
        KSPropertyNode_ptr config = new KSPropertyNode;
        radar = std::make_unique<GroundRadar>(config.get());
        return *radar;
    }
    // Drawable 0 holds the taxiways, 1 the pavements and 2 the runways. The array belongs to the
    // geometry, so call this again after a draw instead of keeping the reference.
    const osg::Vec3Array& vertices(int drawable) const
    {
        return *static_cast<const osg::Vec3Array*>(radar->geode()->getDrawable(unsigned(drawable))->asGeometry()->getVertexArray());
    }

    std::unique_ptr<GroundRadar> radar;
};

} // namespace

TEST_F(GroundRadarTest, RunwaysLandAtTheirTexels)
{
    // At 1 nm, 1852 m spans 200 texels and the tower sits at (256, 256), so the runway's centre is
    // expected at x = 256 + 200 = 456 with y unchanged.
    make(1);
    AVGroundRadarAirport airport;
    airport.tower = kTower;
    // echo 49.19 -123.18 90 1852 | GeodSolve -p 12: 1852 m due east of the tower.
    airport.runways.push_back({KSGeod::fromDeg(-123.154592919061201, 49.189997205439319), 90, 300, 40});
    radar->drawAirport(airport);
    ASSERT_EQ(vertices(2).size(), 4u);
    osg::Vec3f centre;
    for (const auto& v : vertices(2))
        centre += v / 4;
    EXPECT_NEAR(centre.x(), 456, 0.01);
    EXPECT_NEAR(centre.y(), 256, 0.01);
    EXPECT_EQ(radar->getCamera()->getNodeMask(), 0xFFFFFFFFu) << "one frame asked for";

    // 2000 x 50 m, heading 0, at the tower, 10 nm: the corners in order.
    avSetDouble("/instrumentation/radar/range", 10);
    // The scale is now 200 / 18520 = 0.0108 texels per metre. Half the length, 1000 m, gives 10.80
    // texels and half the width, 25 m, gives 0.27, hence 256 ± 10.80 and 256 ± 0.27 below, with y
    // growing northwards.
    airport.runways = {{kTower, 0, 2000, 50}};
    airport.taxiways = {{offset(0, 500), 90, 200, 20}};
    radar->drawAirport(airport);
    const osg::Vec3f corners[] = {{255.73f, 266.80f, 0}, {256.27f, 266.80f, 0}, {256.27f, 245.20f, 0}, {255.73f, 245.20f, 0}};
    // Still 4 and not 8: a draw replaces the runways of the one before.
    ASSERT_EQ(vertices(2).size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(vertices(2)[size_t(i)].x(), corners[i].x(), 0.005) << i;
        EXPECT_NEAR(vertices(2)[size_t(i)].y(), corners[i].y(), 0.005) << i;
    }
    EXPECT_EQ(vertices(0).size(), 4u);
    // The first draw had no taxiways, so the primitive's count has to grow along with the vertices
    // for the quad to appear.
    EXPECT_EQ(static_cast<const osg::DrawArrays*>(radar->geode()->getDrawable(0)->asGeometry()->getPrimitiveSet(0))->getCount(), 4);
}

TEST_F(GroundRadarTest, PavementRingsFollowTheirNodes)
{
    // Texels per metre at a range of 1 nm. pavementRing is static and takes the scale as an
    // argument, so no radar is built here.
    const double scale = 200.0 / 1852.0;
    // The flag on the third node closes the contour, and the node after it must not reach the
    // ring.
    AVPavement::NodeList simple = {new AVPavement::SimpleNode(offset(0, 100), false),
                                   new AVPavement::SimpleNode(offset(90, 100), false),
                                   new AVPavement::SimpleNode(offset(180, 100), true),
                                   new AVPavement::SimpleNode(offset(270, 100), false)};  // past the contour
    // Three nodes plus the repeated first point.
    EXPECT_EQ(GroundRadar::pavementRing(kTower, scale, simple)->size(), 4u);

    // The curve runs from the Bezier node to the node after it in 8 steps: the start, 8 curve
    // points ending on the second node, and the closing repeat make 10.
    AVPavement::NodeList curved = {new AVPavement::BezierNode(offset(0, 100), offset(45, 300), false),
                                   new AVPavement::SimpleNode(offset(90, 100), true)};
    osg::ref_ptr<osg::Vec3Array> ring = GroundRadar::pavementRing(kTower, scale, curved);
    ASSERT_EQ(ring->size(), 10u);
    EXPECT_EQ((*ring)[0], (*ring)[9]);
    // The curve's middle point is half way between the ends and the control point.
    osg::Vec3f start, control, end;
    ASSERT_TRUE(GroundRadar::texelPosition(kTower, scale, offset(0, 100), start));
    ASSERT_TRUE(GroundRadar::texelPosition(kTower, scale, offset(45, 300), control));
    ASSERT_TRUE(GroundRadar::texelPosition(kTower, scale, offset(90, 100), end));
    // A quadratic curve at t = 0.5 weighs its ends by 1/4 each and its control point by 1/2. That
    // is step 4 of 8, so index 4.
    const osg::Vec3f mid = (start + end) * 0.25f + control * 0.5f;
    EXPECT_NEAR((*ring)[4].x(), mid.x(), 1e-3);
    EXPECT_NEAR((*ring)[4].y(), mid.y(), 1e-3);
    EXPECT_EQ((*ring)[8], end);
}

TEST_F(GroundRadarTest, TessellatedPavementsCoverTheirRings)
{
    const double scale = 200.0 / 1852.0;
    // A concave L with a curved corner.
    AVPavement::NodeList nodes = {new AVPavement::SimpleNode(kTower, false),
                                  new AVPavement::SimpleNode(offset(90, 1200), false),
                                  new AVPavement::BezierNode(KSGeodesy::direct(offset(90, 1200), 0, 400),
                                                             KSGeodesy::direct(offset(90, 800), 0, 300), false),
                                  new AVPavement::SimpleNode(KSGeodesy::direct(offset(90, 400), 0, 400), false),
                                  new AVPavement::SimpleNode(KSGeodesy::direct(offset(90, 400), 0, 1500), false),
                                  new AVPavement::SimpleNode(offset(0, 1500), true)};
    osg::ref_ptr<osg::Geometry> geometry = GroundRadar::pavementGeometry(kTower, scale, nodes);
    ASSERT_TRUE(geometry);
    osg::TriangleIndexFunctor<TriangleArea> triangles;
    triangles.v = static_cast<const osg::Vec3Array*>(geometry->getVertexArray());
    // accept breaks whatever primitives the tessellator produced into single triangles, so strips
    // and fans are measured like plain triangles.
    geometry->accept(triangles);
    EXPECT_GT(triangles.triangles, 0);
    osg::ref_ptr<osg::Vec3Array> points = GroundRadar::pavementRing(kTower, scale, nodes);
    const double ring = shoelace(*points);
    // A gap lowers the sum and an overlap or a triangle outside the ring raises it. The ratio
    // keeps the tolerance relative to the pavement's size.
    EXPECT_NEAR(triangles.area / ring, 1.0, 1e-6);
    // check_pavement_area.py compares the area with shapely's polygon of the same ring.
    if (const auto out = keelson::platform::getEnv("AV_PAVEMENT_RING_FILE"); out && !out->empty()) {
        std::ofstream file(*out);
        char line[96];
        std::snprintf(line, sizeof line, "area %.9f\n", triangles.area);
        file << line;
        for (const osg::Vec3f& p : *points) {
            // Nine significant digits are enough to restore a float exactly.
            std::snprintf(line, sizeof line, "%.9g %.9g\n", p.x(), p.y());
            file << line;
        }
    }

    // Into the radar's geode: drawable 1 holds the filled pavement.
    make(1);
    AVGroundRadarAirport airport;
    airport.tower = kTower;
    airport.pavements = {nodes, nodes};
    radar->drawAirport(airport);
    osg::TriangleIndexFunctor<TriangleArea> drawn;
    drawn.v = &vertices(1);
    radar->geode()->getDrawable(1)->accept(drawn);
    // A range of 1 nm gives the same scale as above, so the two merged copies must cover twice the
    // ring's area.
    EXPECT_NEAR(drawn.area / (2 * ring), 1.0, 1e-6);
}

TEST_F(GroundRadarTest, MergedIndicesAreWidenedPastTheirType)
{
    osg::ref_ptr<osg::Geometry> polygon = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> points = new osg::Vec3Array(3);
    polygon->setVertexArray(points.get());
    osg::ref_ptr<osg::DrawElementsUByte> bytes = new osg::DrawElementsUByte(GL_TRIANGLES);
    bytes->push_back(0), bytes->push_back(1), bytes->push_back(2);
    polygon->addPrimitiveSet(bytes.get());
    osg::ref_ptr<osg::DrawElementsUShort> shorts = new osg::DrawElementsUShort(GL_TRIANGLES);
    shorts->push_back(2), shorts->push_back(1), shorts->push_back(0);
    polygon->addPrimitiveSet(shorts.get());

    // before is the number of vertices already merged, which is what gets added to the polygon's
    // indices. With 10 the highest index is 12 and bytes stay bytes; with 253 it is 255, which
    // already moves to shorts; with 65533 it is 65535, and both sets move to 32 bits.
    struct Case {
        unsigned before;
        osg::PrimitiveSet::Type bytesAs, shortsAs;
    };
    const Case cases[] = {
        {10, osg::PrimitiveSet::DrawElementsUBytePrimitiveType, osg::PrimitiveSet::DrawElementsUShortPrimitiveType},
        {253, osg::PrimitiveSet::DrawElementsUShortPrimitiveType, osg::PrimitiveSet::DrawElementsUShortPrimitiveType},
        {65533, osg::PrimitiveSet::DrawElementsUIntPrimitiveType, osg::PrimitiveSet::DrawElementsUIntPrimitiveType},
    };
    for (const Case& c : cases) {
        osg::ref_ptr<osg::Geometry> target = new osg::Geometry;
        osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array(c.before);
        GroundRadar::appendPolygon(*target, *vertices, *polygon);
        ASSERT_EQ(target->getNumPrimitiveSets(), 2u);
        EXPECT_EQ(vertices->size(), c.before + 3);
        EXPECT_EQ(target->getPrimitiveSet(0)->getType(), c.bytesAs) << c.before;
        EXPECT_EQ(target->getPrimitiveSet(1)->getType(), c.shortsAs) << c.before;
        // The two sets list their indices in opposite orders, so the largest one is last in the
        // first set and first in the second.
        EXPECT_EQ(target->getPrimitiveSet(0)->index(2), c.before + 2) << c.before;
        EXPECT_EQ(target->getPrimitiveSet(1)->index(0), c.before + 2) << c.before;
    }
}

TEST_F(GroundRadarTest, NothingToDrawKeepsThePicture)
{
    make(1);
    // No navigation data: idents name no airport, and range changes draw nothing.
    avSetString("/sim/airport/closest-airport-id", "CYVR");
    avSetDouble("/instrumentation/radar/range", 3);
    avSetString("/sim/airport/closest-airport-id", "");
    EXPECT_EQ(radar->drawCount(), 0);
    EXPECT_EQ(radar->getCamera()->getNodeMask(), 0u);
    // Loading this path must return the very texture the radar draws into, not an image read from
    // disk.
    ASSERT_TRUE(AVPanelTextureCache::load("Aircraft/Instruments/Textures/od_groundradar.rgb") == radar->getTexture());

    // A range of 0 or less keeps the last: the same texels as before.
    AVGroundRadarAirport airport;
    airport.tower = kTower;
    airport.runways = {{kTower, 0, 2000, 50}};
    radar->drawAirport(airport);
    // A copy, because the draws below renew the vertices. The range in force is the 3 set above.
    const osg::Vec3f before = vertices(2)[0];
    avtest::LogCapture log;
    for (double bad : {0.0, -2.0}) {
        avSetDouble("/instrumentation/radar/range", bad);
        radar->drawAirport(airport);
        EXPECT_EQ(vertices(2)[0], before) << bad;
    }
    // Two refused ranges leave one message between them, so a bad value does not flood the log.
    EXPECT_EQ(log.take().size(), 1u);
}
