// The tile details callback: point groups sorted into light lists, the light
// level-of-detail node and its groups, random surface lights that repeat for a tile, and
// damaged light groups and absurd coverages that are logged and skipped.

#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/scene/landdb/terrain_triangle_set.hpp"
#include "keelson/scene/landdb/tests/project_materials.hpp"
#include "keelson/scene/landdb/tile_details_callback.hpp"
#include "keelson/scene/landdb/vasi_drawable.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/mat.hpp"

#include <gtest/gtest.h>

#include <osg/LOD>
#include <osg/Sequence>

#include <set>

namespace {

using keelson::KSTerrainTriangleSet;
using keelson::KSTileDetailsCallback;

// An object with `counts[i]` lights in the group named `names[i]`, along the x axis.
KSBinObject lightObject(const std::vector<std::pair<std::string, int>>& groups)
{
    KSBinObject obj;
    obj.normals.push_back({-1, 0, 0});
    for (const auto& [name, count] : groups) {
        std::vector<int> vertices, normals;
        for (int k = 0; k < count; ++k) {
            // The index is taken before the node is added. Nodes are numbered across groups while
            // y starts again at 0 in each: groups of 2 and 1 give (0, 0, 0), (1, 5, 0) and (2, 0,
            // 0).
            vertices.push_back(int(obj.nodes.size()));
            obj.nodes.push_back({double(obj.nodes.size()), 5.0 * k, 0});
            normals.push_back(0);
        }
        obj.pt_vertices.push_back(vertices);
        obj.pt_normals.push_back(normals);
        obj.pt_materials.push_back(name);
    }
    return obj;
}

// A triangle set of one large triangle under the material `material`.
osg::ref_ptr<keelson::EffectGeode> surface(KSMaterial* material, float size = 2000)
{
    // The triangle lies in the plane z = 0, so the z of a light placed on it is its height above
    // the ground.
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    v->push_back({0, 0, 0});
    v->push_back({size, 0, 0});
    v->push_back({0, size, 0});
    osg::ref_ptr<osg::Vec2Array> uv = new osg::Vec2Array;
    uv->push_back({0, 0});
    uv->push_back({1, 0});
    uv->push_back({0, 1});
    g->setVertexArray(v.get());
    g->setTexCoordArray(0, uv.get());
    g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    osg::ref_ptr<keelson::EffectGeode> geode = new keelson::EffectGeode;
    geode->addDrawable(g.get());
    if (material)
        geode->setEffect(material->getEffectAt(0));
    return geode;
}

// Returns null when the material is absent or has no light coverage, so a test that needs random
// lights stops at its first assertion.
KSMaterial* litMaterial()
{
    KSMaterial* town = keelson::testing::projectMaterials()->find("Town", 0.0f, 0.0f);
    return town && town->get_light_coverage() > 0 ? town : nullptr;
}

// The visitor writes into `sets` by reference, so the vector must outlive it. Each call collects
// new sets, which lets a test repeat a scattering from the beginning.
std::vector<KSTerrainTriangleSet> setsOf(osg::Node* node)
{
    std::vector<KSTerrainTriangleSet> sets;
    keelson::GetNodeTriangles collect(sets);
    node->accept(collect);
    return sets;
}

TEST(TileDetails, LightGroupsGoToTheirListsAndLodGroups)
{
    ASSERT_NE(litMaterial(), nullptr);
    osg::ref_ptr<KSTileDetailsCallback> details = new KSTileDetailsCallback;
    const KSBinObject obj = lightObject({{"RWY_VASI_LIGHTS", 4}, {"RWY_BLUE_TAXIWAY_LIGHTS", 3}, {"RWY_REIL_LIGHTS", 2},
                                         {"Lamps", 5}, {"RWY_WHITE_LIGHTS", 2}, {"X", 1}, {"RWY_VASI_LIGHTS", 6}});
    ASSERT_TRUE(details->addLightGroups(obj, nullptr));
    // VASI and REIL lights are kept as one entry per group, the others as one per light: the VASI
    // groups of 4 and 6 give 2, the REIL group of 2 gives 1, and the runway list gets 2 from
    // RWY_WHITE_LIGHTS and 1 from X.
    EXPECT_EQ(details->_vasiLights.size(), 2u);
    EXPECT_EQ(details->_taxiwayLights.size(), 3u);
    EXPECT_EQ(details->_reilLights.size(), 1u);
    EXPECT_EQ(details->_tileLights.size(), 5u);
    EXPECT_EQ(details->_runwayLights.size(), 3u) << "an unlisted RWY name and a short name are runway lights";
    EXPECT_EQ(details->_tileLights[0].colour, KSVec4<float>(1, 1, 1, 0.8f));
    EXPECT_EQ(details->_runwayLights[0].normal, KSVec3<float>(-1, 0, 0));

    osg::ref_ptr<keelson::EffectGeode> ground = surface(litMaterial());
    std::vector<KSTerrainTriangleSet> sets = setsOf(ground.get());
    osg::ref_ptr<osg::Node> node = details->buildLightLOD(sets, nullptr);
    auto* lod = dynamic_cast<osg::LOD*>(node.get());
    ASSERT_NE(lod, nullptr);
    // Holds the bits of the child groups checked below (128, 256, 512 and 1024), plus 0x1000 and
    // 0x4000. OSG tests masks on the way down, so a bit missing here would hide a child from a
    // traversal that asks for that bit alone.
    EXPECT_EQ(lod->getNodeMask(), 0x5780u);
    EXPECT_EQ(lod->getMinRange(0), 0.0f);
    EXPECT_EQ(lod->getMaxRange(0), 60000.0f);
    osg::Group* lights = lod->getChild(0)->asGroup();
    std::vector<unsigned> masks;
    unsigned vasiUnits = 0;
    for (unsigned i = 0; i < lights->getNumChildren(); ++i) {
        osg::Node* child = lights->getChild(i);
        // Geodes are searched for VASI drawables and leave no entry in `masks`, which lists the
        // other children in their order.
        if (auto* geode = dynamic_cast<keelson::EffectGeode*>(child)) {
            for (unsigned d = 0; d < geode->getNumDrawables(); ++d)
                if (auto* vasi = dynamic_cast<keelson::KSVasiDrawable*>(geode->getDrawable(d)))
                    vasiUnits += unsigned(vasi->lightUnits().size());
            continue;
        }
        masks.push_back(child->getNodeMask());
    }
    EXPECT_EQ(masks, (std::vector<unsigned>{128, 256, 512, 1024, 1024}));
    EXPECT_EQ(vasiUnits, 10u) << "a PAPI and a two-bar VASI in one geode";
}

TEST(TileDetails, ATileWithoutLightsHasNoLightLod)
{
    osg::ref_ptr<KSTileDetailsCallback> details = new KSTileDetailsCallback;
    std::vector<KSTerrainTriangleSet> none;
    // Without lights or surface the node is null rather than an empty LOD. readNode still answers
    // with a loaded, empty group, so the request of a paged LOD succeeds.
    EXPECT_FALSE(details->buildLightLOD(none, nullptr).valid());
    osgDB::ReaderWriter::ReadResult result = details->readNode(KSTileDetailsCallback::kDetailsFileName, nullptr);
    EXPECT_EQ(result.status(), osgDB::ReaderWriter::ReadResult::FILE_LOADED);
    ASSERT_NE(result.getNode(), nullptr);
    EXPECT_EQ(result.getNode()->asGroup()->getNumChildren(), 0u);
}

TEST(TileDetails, ReadingATileAgainBuildsTheSameRandomLights)
{
    ASSERT_NE(litMaterial(), nullptr);
    osg::ref_ptr<keelson::EffectGeode> ground = surface(litMaterial());
    // Two separate collections of one geode act as two reads of a tile: each starts anew and must
    // give exactly the same positions and colours.
    std::vector<KSTerrainTriangleSet> first = setsOf(ground.get()), second = setsOf(ground.get());
    keelson::KSPointLightList a, b;
    KSTileDetailsCallback::scatterSurfaceLights(first, a);
    KSTileDetailsCallback::scatterSurfaceLights(second, b);
    ASSERT_GT(a.size(), 5u);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].position, b[i].position) << i;
        EXPECT_EQ(a[i].colour, b[i].colour) << i;
        EXPECT_NEAR(a[i].position.z(), 3.0f, 1e-4) << "lifted 3 m off the ground";
    }

    // Through readNode: an expired tile read again has its random lights again.
    osg::ref_ptr<KSTileDetailsCallback> details = new KSTileDetailsCallback;
    // The surface on which readNode scatters lights. It must still be there after the first call,
    // since the second needs it again.
    details->_terrainNode = ground;
    // Descends from the result to its light LOD and then to the group of lights inside. The
    // terrain node is not a child of the result, hence the count of 1, and the conditional avoids
    // descending when the LOD is absent.
    auto countLights = [&] {
        osgDB::ReaderWriter::ReadResult r = details->readNode(KSTileDetailsCallback::kDetailsFileName, nullptr);
        osg::Group* group = r.getNode()->asGroup();
        EXPECT_EQ(group->getNumChildren(), 1u);
        return group->getNumChildren() == 1
                   ? group->getChild(0)->asGroup()->getChild(0)->asGroup()->getNumChildren()
                   : 0u;
    };
    EXPECT_EQ(countLights(), 3u) << "the three random-light groups";
    EXPECT_EQ(countLights(), 3u);
}

TEST(TileDetails, BadGroupsAndCoveragesAreLoggedAndSkipped)
{
    keelson::testing::LogCapture log;
    osg::ref_ptr<KSTileDetailsCallback> details = new KSTileDetailsCallback;
    // One vertex list but no normal list: the lists cannot be paired, so the whole object is
    // refused and nothing is added.
    KSBinObject mismatched = lightObject({{"Lamps", 2}});
    mismatched.pt_normals.clear();
    EXPECT_FALSE(details->addLightGroups(mismatched, nullptr));
    EXPECT_TRUE(details->_tileLights.empty());

    // Here the lists match in number and only single lights are wrong. With 4 nodes, 99 is outside
    // and has no normal entry either; -1 does have one, so it fails by its vertex index alone. The
    // other two lights of each group are kept.
    KSBinObject bad = lightObject({{"Lamps", 2}, {"RWY_WHITE_LIGHTS", 2}});
    bad.pt_vertices[0].push_back(99);
    bad.pt_vertices[1].push_back(-1);
    bad.pt_normals[1].push_back(0);
    EXPECT_TRUE(details->addLightGroups(bad, nullptr));
    EXPECT_EQ(details->_tileLights.size(), 2u);
    EXPECT_EQ(details->_runwayLights.size(), 2u);

    // Coverage 0 gives nothing; a tiny one on a huge triangle stops at the cap.
    KSTerrainTriangleSet set = setsOf(surface(nullptr, 100000).get()).front();
    std::vector<osg::Vec3f> points;
    unsigned long budget = 1000000;
    EXPECT_FALSE(set.randomSurfacePoints(0, 3, nullptr, points, budget));
    EXPECT_FALSE(set.randomSurfacePoints(-5, 3, nullptr, points, budget));
    EXPECT_TRUE(points.empty());
    EXPECT_TRUE(set.randomSurfacePoints(0.001f, 3, nullptr, points, budget));
    EXPECT_EQ(points.size(), KSTerrainTriangleSet::kMaxAttemptsPerTriangle);

    std::vector<std::string> texts;
    for (const auto& m : log.take())
        texts.push_back(m.text);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Group list sizes for points do not match!"), 1);
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.rfind("Skipping lights of point group", 0) == 0; }),
              2);
}

TEST(TileDetails, MaskLookupsWrapAroundTheImage)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(4, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    // Red holds column / 4 and green the row, so a colour read back names its pixel. Eight bits
    // hold 0.25 only approximately, hence the tolerance of 0.01.
    for (int t = 0; t < 2; ++t)
        for (int s = 0; s < 4; ++s)
            image->setColor(osg::Vec4f(float(s) / 4, float(t), 0, 1), unsigned(s), unsigned(t));
    const struct {
        float s, t;
        int column, row;
    } cases[] = {{0.1f, 0.1f, 0, 0}, {0.8f, 0.6f, 3, 1}, {1.3f, 0.2f, 1, 0}, {-0.1f, -0.2f, 0, 0}, {-0.3f, 0.6f, 3, 1}};
    // The expected pixels come from scaling by the image size, cutting towards zero and then
    // wrapping. 1.3 * 4 = 5.2 gives 5 and wraps to column 1; -0.3 * 4 = -1.2 gives -1 and wraps to
    // 3; -0.1 * 4 = -0.4 gives 0.
    for (const auto& c : cases) {
        const osg::Vec4f colour = keelson::maskColourAt(*image, c.s, c.t);
        EXPECT_NEAR(colour.r(), float(c.column) / 4, 0.01) << c.s << " " << c.t;
        EXPECT_NEAR(colour.g(), float(c.row), 0.01) << c.s << " " << c.t;
    }
}

} // namespace

namespace {

// A set of one triangle with its normal tilted `tiltDeg` from the vertical.
KSTerrainTriangleSet tiltedSet(float size, float tiltDeg)
{
    // Raising the corner on the x axis by this much gives a normal along (-dz, 0, size), which
    // leans from the vertical by just the wanted angle. For size 100 and 45 degrees dz is 100.
    const float dz = size * std::tan(tiltDeg * float(M_PI) / 180);
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    v->push_back({0, 0, 0});
    v->push_back({size, 0, dz});
    v->push_back({0, size, 0});
    g->setVertexArray(v.get());
    g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    KSTerrainTriangleSet set;
    set.geometries.push_back(g);
    return set;
}

TEST(TileDetails, TreesFollowCoverageSlopeAndPlantationRows)
{
    // Slope limits are passed as cosines, so a steeper limit is a smaller number: about 0.866 for
    // 30 degrees and 0.174 for 80. The set tilted by 85 degrees has 0.087, below the second, and
    // gets no trees.
    const float cosMax = std::cos(30 * float(M_PI) / 180), cosZero = std::cos(80 * float(M_PI) / 180);
    unsigned long budget = 100000000;
    std::vector<osg::Vec3f> points, normals;

    // A plantation of coverage 10 stands in rows 4 m apart.
    KSTerrainTriangleSet level = tiltedSet(100, 0);
    level.randomTreePoints(10, nullptr, 1, cosMax, cosZero, true, points, normals, budget);
    ASSERT_GT(points.size(), 100u);
    std::set<float> xs;
    for (const osg::Vec3f& p : points)
        xs.insert(p.x());
    for (float x : xs)
        EXPECT_EQ(std::fmod(x, 4.0f), 0.0f) << x;
    // Being a multiple of 4 is not enough, as rows 8 apart would pass too. The second smallest x
    // shows that the step is 4 and that the rows start at 0.
    EXPECT_EQ(*std::next(xs.begin()), 4.0f);

    // Random trees: about area / coverage on level ground, none beyond the zero-density
    // angle, the same again from a fresh set.
    points.clear();
    normals.clear();
    KSTerrainTriangleSet a = tiltedSet(100, 0), b = tiltedSet(100, 0), steep = tiltedSet(100, 85);
    a.randomTreePoints(10, nullptr, 1, cosMax, cosZero, false, points, normals, budget);
    // The level triangle covers 100 * 100 / 2 = 5000, and one tree for every 10 of that makes 500.
    EXPECT_NEAR(double(points.size()), 500.0, 1.0);
    std::vector<osg::Vec3f> again, againNormals;
    b.randomTreePoints(10, nullptr, 1, cosMax, cosZero, false, again, againNormals, budget);
    EXPECT_EQ(points, again);
    std::vector<osg::Vec3f> none, noNormals;
    steep.randomTreePoints(10, nullptr, 1, cosMax, cosZero, false, none, noNormals, budget);
    EXPECT_TRUE(none.empty());
    for (const osg::Vec3f& n : normals)
        EXPECT_NEAR(n.length(), 1.0f, 1e-5);

    // A tiny coverage stops at the cap.
    KSTerrainTriangleSet huge = tiltedSet(100000, 0);
    std::vector<osg::Vec3f> capped, cappedNormals;
    // An area of 5e9 over a coverage of 1e-6 would be 5e15 trees, more than a 32-bit count can
    // hold. The call must stop at the limit for one triangle and report that by returning true.
    EXPECT_TRUE(huge.randomTreePoints(1e-6f, nullptr, 1, cosMax, cosZero, false, capped, cappedNormals, budget));
    EXPECT_EQ(capped.size(), KSTerrainTriangleSet::kMaxAttemptsPerTriangle);
}

} // namespace
