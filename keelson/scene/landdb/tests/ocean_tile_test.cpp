// The generated sea of a tile without terrain, and the geodetic texture coordinates it uses.

#include "keelson/math/geodesy.hpp"
#include "keelson/math/line_segment.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/scene/collision/bvh_line_segment_visitor.hpp"
#include "keelson/scene/landdb/ocean_tile.hpp"
#include "keelson/scene/landdb/rvx_loader.hpp"
#include "keelson/scene/landdb/tex_coords.hpp"
#include "keelson/scene/landdb/tests/project_materials.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/matlib.hpp"
#include "keelson/scene/model/scene_user_data.hpp"

#include <gtest/gtest.h>

#include <osg/Geometry>

#include <cmath>

namespace {

using keelson::ksCalcTexCoords;

using keelson::testing::projectMaterials;

struct Mesh {
    osg::ref_ptr<osg::MatrixTransform> tile;
    keelson::EffectGeode* geode = nullptr;
    const osg::Vec3Array* vertices = nullptr;
    const osg::Vec3Array* normals = nullptr;
    const osg::Vec2Array* tex = nullptr;
    const osg::DrawElementsUShort* indices = nullptr;
};

Mesh oceanOf(const KSMaterialLib* lib, double lon = 0.0625, double lat = 0.0625, double width = 0.125)
{
    Mesh m;
    m.tile = keelson::makeOceanTile(lon, lat, width, lib);
    m.geode = dynamic_cast<keelson::EffectGeode*>(m.tile->getChild(0));
    const osg::Geometry* g = m.geode->getDrawable(0)->asGeometry();
    m.vertices = dynamic_cast<const osg::Vec3Array*>(g->getVertexArray());
    m.normals = dynamic_cast<const osg::Vec3Array*>(g->getNormalArray());
    m.tex = dynamic_cast<const osg::Vec2Array*>(g->getTexCoordArray(0));
    m.indices = dynamic_cast<const osg::DrawElementsUShort*>(g->getPrimitiveSet(0));
    return m;
}

int interior(int r, int c)
{
    return 6 + 7 * r + c;
}

TEST(OceanTile, MeshOfTheTileAtTheOrigin)
{
    // The tile of longitude 0, latitude 0, column 0, row 0.
    EXPECT_EQ(keelson::tileCentreLatitude(0, 0), 0.0625);
    const Mesh m = oceanOf(projectMaterials().get());
    EXPECT_EQ(m.tile->getName(), "Ocean");
    EXPECT_EQ(m.tile->getNodeMask(), 0xFFFFDFFBu);
    EXPECT_EQ(m.geode->getName(), "Ocean tile");
    EXPECT_NE(m.geode->getEffect(), nullptr);
    ASSERT_EQ(m.vertices->size(), 45u);
    ASSERT_EQ(m.indices->size(), 192u);
    for (GLushort i : *m.indices)
        EXPECT_LT(i, 45u);

    // The middle point is the tile centre, its normal straight up.
    const osg::Vec3 middle = (*m.vertices)[unsigned(interior(2, 2))];
    EXPECT_LT(middle.length(), 1e-3);
    EXPECT_NEAR((*m.normals)[unsigned(interior(2, 2))].z(), 1.0, 1e-6);
    // Row 0 lies on the equator, column 0 on the meridian of Greenwich.
    const osg::Vec3d corner = osg::Vec3d((*m.vertices)[unsigned(interior(0, 0))]) * m.tile->getMatrix();
    const KSGeod geod = KSGeodesy::cartToGeod(KSVec3<double>(corner.x(), corner.y(), corner.z()));
    EXPECT_NEAR(geod.getLatitudeDeg(), 0.0, 1e-7);
    EXPECT_NEAR(geod.getLongitudeDeg(), 0.0, 1e-7);
    EXPECT_NEAR(geod.getElevationM(), 0.0, 0.01);

    // Every triangle winds counter-clockwise seen from above.
    for (size_t t = 0; t < m.indices->size(); t += 3) {
        const osg::Vec3 a = (*m.vertices)[(*m.indices)[t]], b = (*m.vertices)[(*m.indices)[t + 1]],
                        c = (*m.vertices)[(*m.indices)[t + 2]];
        EXPECT_GT(((b - a) ^ (c - a)).z(), 0.0f) << "triangle " << t / 3;
    }
}

TEST(OceanTile, SkirtsHangBelowAndOutsideTheEdge)
{
    const Mesh m = oceanOf(projectMaterials().get());
    const float shift = float(155.2417 / 2000.0); // the Ocean texture is 2000 m wide
    struct Edge {
        const char* name;
        int skirt0, skirtStep, edge0, edgeStep;
        int texAxis;
        float texSign;
    };
    const Edge edges[] = {
        {"south", 0, 1, interior(0, 0), 1, 1, -1}, {"north", 40, 1, interior(4, 0), 1, 1, +1},
        {"west", 5, 7, interior(0, 0), 7, 0, -1},  {"east", 11, 7, interior(0, 4), 7, 0, +1},
    };
    for (const Edge& e : edges) {
        for (int k = 0; k < 5; ++k) {
            SCOPED_TRACE(std::string(e.name) + " " + std::to_string(k));
            const unsigned s = unsigned(e.skirt0 + k * e.skirtStep), p = unsigned(e.edge0 + k * e.edgeStep);
            const osg::Vec3 n = (*m.normals)[p];
            const osg::Vec3 offset = (*m.vertices)[s] - (*m.vertices)[p];
            EXPECT_NEAR(offset * n, -150.0, 1e-3);
            const osg::Vec3 across = offset + n * 150.0f;
            EXPECT_NEAR(across.length(), 40.0, 1e-3);
            // Outward: away from the tile centre.
            osg::Vec3 outward = (*m.vertices)[p];
            outward.z() = 0;
            EXPECT_GT(across * outward, 0.0f);
            EXPECT_EQ((*m.normals)[s], n);
            const osg::Vec2 dt = (*m.tex)[s] - (*m.tex)[p];
            EXPECT_NEAR(dt[unsigned(e.texAxis)], e.texSign * shift, 1e-5);
            EXPECT_NEAR(dt[unsigned(1 - e.texAxis)], 0.0, 1e-6);
        }
    }
}

TEST(OceanTile, WithoutTheOceanMaterialTheMeshStays)
{
    const Mesh with = oceanOf(projectMaterials().get());
    const Mesh without = oceanOf(nullptr);
    EXPECT_EQ(without.geode->getEffect(), nullptr);
    for (unsigned i = 0; i < 45; ++i)
        EXPECT_EQ((*with.vertices)[i], (*without.vertices)[i]);
    // A 1000 m texture: the skirt shift doubles.
    const osg::Vec2 dt = (*without.tex)[0] - (*without.tex)[unsigned(interior(0, 0))];
    EXPECT_NEAR(dt.y(), -0.1552417, 1e-5);
}

double hitElevation(const Mesh& m, double lonDeg, double latDeg)
{
    const KSQuat<double> O = keelson::tileOrientation(KSVec3<double>::fromGeod(KSGeod::fromDegM(0.0625, 0.0625, 0)));
    const KSVec3<double> C = KSVec3<double>::fromGeod(KSGeod::fromDegM(0.0625, 0.0625, 0));
    const KSVec3<double> top = O.rotateBack(KSVec3<double>::fromGeod(KSGeod::fromDegM(lonDeg, latDeg, 20)) - C);
    const KSVec3<double> bottom = O.rotateBack(KSVec3<double>::fromGeod(KSGeod::fromDegM(lonDeg, latDeg, -20)) - C);
    keelson::BVHLineSegmentVisitor visitor(KSLineSegment<double>(top, bottom));
    const KSSceneUserData* data = KSSceneUserData::getSceneUserData(m.tile.get());
    EXPECT_NE(data, nullptr);
    if (!data || !data->getBVHNode())
        return NAN;
    data->getBVHNode()->accept(visitor);
    if (visitor.empty())
        return NAN;
    return KSGeodesy::cartToGeod(O.rotate(visitor.getPoint()) + C).getElevationM();
}

TEST(OceanTile, GroundQueriesFindTheWater)
{
    const Mesh m = oceanOf(projectMaterials().get());
    // Through a mesh point the water is at 0 m; between points the flat triangles sag below
    // the ellipsoid by less than half a metre.
    EXPECT_NEAR(hitElevation(m, 0.03125, 0.03125), 0.0, 0.01);
    const double between = hitElevation(m, 0.046875, 0.046875);
    EXPECT_LT(between, 0.0);
    EXPECT_GT(between, -0.5);
}

TEST(GeodeticTexCoords, MetresPerDegreeAndBases)
{
    // One degree north is 111319.51034096119 m: at one repeat per 1000 m, 111.3195 repeats.
    const std::vector<KSGeod> points = {KSGeod::fromDeg(0, 10), KSGeod::fromDeg(0, 11), KSGeod::fromDeg(1, 10)};
    const std::vector<KSVec2<float>> tc = ksCalcTexCoords(10.3, points, {0, 1, 2}, 1.0);
    ASSERT_EQ(tc.size(), 3u);
    EXPECT_NEAR(tc[1].y() - tc[0].y(), keelson::kTexMetresPerDegree / 1000.0, 1e-3);
    // East at the reference latitude 10.5 degrees of the sphere of 6378138.12 m.
    const double east = std::cos(10.5 * M_PI / 180) * 6378138.12 * 2 * M_PI / 360;
    EXPECT_NEAR(tc[2].x() - tc[0].x(), east / 1000.0, 1e-3);
    // A wide spread takes a base of whole repeats: the smallest value lies in [0, 1).
    EXPECT_GE(tc[0].x(), 0.0f);
    EXPECT_LT(tc[0].x(), 1.0f);

    EXPECT_TRUE(ksCalcTexCoords(0, points, {}, 1.0).empty());

    // A narrow spread takes a base that is a multiple of 4 (negative values round down).
    struct Case {
        double latDeg;
        float minV; // the smallest v after the shift
    };
    for (const Case& c : {Case{-0.001, 0.0f}, Case{0.02, 0.0f}}) {
        const std::vector<KSGeod> near = {KSGeod::fromDeg(0, c.latDeg), KSGeod::fromDeg(0.001, c.latDeg + 0.001)};
        const std::vector<KSVec2<float>> t = ksCalcTexCoords(c.latDeg, near, {0, 1}, 1.0);
        const double raw = keelson::kTexMetresPerDegree / 1000.0 * c.latDeg;
        const double base = raw - t[0].y();
        EXPECT_NEAR(base / 4.0, std::round(base / 4.0), 1e-5) << c.latDeg;
        EXPECT_GE(t[0].y(), c.minV);
        EXPECT_LT(t[0].y(), 4.0f);
    }
    // Every component is 0 or at least 1e-7.
    for (const KSVec2<float>& t : tc)
        for (size_t i = 0; i < 2; ++i)
            EXPECT_TRUE(t[i] == 0.0f || t[i] >= 1e-7f);
}

TEST(GeodeticTexCoords, SiblingTilesMeetOnWholeRepeats)
{
    // The shared edge of two neighbouring ocean tiles: the same place, coordinates a whole
    // number of repeats apart, so the texture runs on without a seam.
    const Mesh west = oceanOf(nullptr, 0.0625, 45.0625, 0.125);
    const Mesh east = oceanOf(nullptr, 0.1875, 45.0625, 0.125);
    for (int r = 0; r < 5; ++r) {
        const osg::Vec2 a = (*west.tex)[unsigned(interior(r, 4))];
        const osg::Vec2 b = (*east.tex)[unsigned(interior(r, 0))];
        const osg::Vec2 d = a - b;
        EXPECT_NEAR(d.x(), std::round(d.x()), 1e-4) << r;
        EXPECT_NEAR(d.y(), std::round(d.y()), 1e-4) << r;
    }
}

} // namespace
