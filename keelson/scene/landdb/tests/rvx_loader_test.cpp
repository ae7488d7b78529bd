// The terrain loader and its plug-in, on tiles of the tests' own writer (make_tiles.py).

#include "keelson/math/geodesy.hpp"
#include "keelson/math/line_segment.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/collision/bvh_line_segment_visitor.hpp"
#include "keelson/scene/landdb/reader_writer_rvx.hpp"
#include "keelson/scene/landdb/rvx_loader.hpp"
#include "keelson/scene/landdb/tile_details_callback.hpp"
#include "keelson/scene/landdb/tile_geometry_bin.hpp"
#include "keelson/scene/landdb/tests/project_materials.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/matlib.hpp"
#include "keelson/scene/model/scene_user_data.hpp"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <osg/MatrixTransform>
#include <osg/PagedLOD>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>

namespace {

using keelson::KSReaderWriterOptions;

std::string tile(const std::string& name)
{
    return std::string(KS_TILE_FIXTURES) + "/" + name;
}

using keelson::testing::projectMaterials;

// The options start without a material library of the test's own unless `lib` is given. Callers
// pass `.get()` of the returned temporary, whose reference lives to the end of the full expression
// and so outlasts the read.
osg::ref_ptr<KSReaderWriterOptions> optionsWith(KSPropertyNode* props, KSMaterialLib* lib = nullptr)
{
    osg::ref_ptr<KSReaderWriterOptions> options = KSReaderWriterOptions::copyOrCreate();
    options->setPropertyRoot(props);
    if (lib)
        options->setMaterialLib(lib);
    return options;
}

// Looks at direct children only and returns the first match, or null when there is none, which the
// paged test uses to ask whether a group exists. `group` itself must not be null.
osg::Node* childNamed(osg::Group* group, const std::string& name)
{
    for (unsigned i = 0; i < group->getNumChildren(); ++i)
        if (group->getChild(i)->getName() == name)
            return group->getChild(i);
    return nullptr;
}

// The centre lies on the x axis, where up is x, north is z and east is y. The expected quaternion
// is a half turn about (1, 0, 1), which swaps x and z and negates y. Components are compared one
// by one, so the opposite sign, though the same rotation, would fail.
TEST(RvxLoader, TileFrameAtLongitudeAndLatitudeZero)
{
    const KSQuat<double> q = keelson::tileOrientation(KSVec3<double>(6378137.0, 0, 0));
    EXPECT_NEAR(q.x(), std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(q.y(), 0, 1e-12);
    EXPECT_NEAR(q.z(), std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(q.w(), 0, 1e-12);

    osg::ref_ptr<osg::Node> node = osgDB::readNodeFile(tile("axes.rvx.gz"), optionsWith(new KSPropertyNode).get());
    auto* transform = dynamic_cast<osg::MatrixTransform*>(node.get());
    ASSERT_NE(transform, nullptr);
    EXPECT_EQ(transform->getName(), tile("axes.rvx.gz"));
    // All bits but 0x2000 and 0x4 are set; a tile without a surface carries the same mask.
    EXPECT_EQ(transform->getNodeMask(), 0xFFFFDFFBu);
    osg::Group* terrain = childNamed(transform, "RVXTerrainGroup")->asGroup();
    ASSERT_NE(terrain, nullptr);
    const auto* geode = dynamic_cast<keelson::EffectGeode*>(terrain->getChild(0));
    ASSERT_NE(geode, nullptr);
    const auto* positions = dynamic_cast<const osg::Vec3Array*>(geode->getDrawable(0)->asGeometry()->getVertexArray());
    ASSERT_EQ(positions->size(), 3u);

    // Up, north and east of the centre become z, x and -y of the tile frame, and the
    // transform (checked against Eigen's rotation of the same quaternion) takes them back.
    const osg::Vec3 expected[3] = {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}};
    // Row k is the world offset from the centre that vertex k must have, and `expected` holds the
    // same offset in tile axes, so both arrays follow the file's vertex order.
    const Eigen::Vector3d offsets[3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    // Eigen's constructor takes w first, although the components are stored and checked as x, y,
    // z, w.
    const Eigen::Matrix3d rotation = Eigen::Quaterniond(q.w(), q.x(), q.y(), q.z()).toRotationMatrix();
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const osg::Vec3 p = (*positions)[size_t(k)];
        EXPECT_NEAR((p - expected[k]).length(), 0, 1e-6);
        // OSG puts the row vector on the left, and the matrix includes the move to the centre.
        // Eigen's rotation has no translation, so its result is compared with the bare offset.
        const osg::Vec3d world = osg::Vec3d(p) * transform->getMatrix();
        const Eigen::Vector3d eigenWorld = rotation * Eigen::Vector3d(p.x(), p.y(), p.z());
        const Eigen::Vector3d wanted = Eigen::Vector3d(6378137.0, 0, 0) + offsets[k];
        EXPECT_NEAR((Eigen::Vector3d(world.x(), world.y(), world.z()) - wanted).norm(), 0, 1e-6);
        EXPECT_NEAR((eigenWorld - offsets[k]).norm(), 0, 1e-6);
    }
}

TEST(RvxLoader, PagedDetailsFollowTheSettings)
{
    struct Case {
        const char* name;
        // An empty optional leaves the property unset, so the loader's own default applies; that
        // is a different case from setting it to false.
        std::optional<bool> near, far;
        std::optional<double> rough;
        bool surfaceInTerrainGroup; // else child 0 of the paged LOD
        float range;
        bool rebuildNear;
    };
    const Case cases[] = {
        {"defaults", {}, {}, {}, true, 32000, false},
        {"far only", false, true, {}, false, 32000, true},
        {"near turns far on", true, false, {}, true, 32000, false},
        {"rough 5000", {}, {}, 5000.0, true, 24000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KSSharedPtr<KSPropertyNode> props = new KSPropertyNode;
        if (c.near)
            props->setBoolValue("/sim/rendering/terrain/simplifier/enabled-near", *c.near);
        if (c.far)
            props->setBoolValue("/sim/rendering/terrain/simplifier/enabled-far", *c.far);
        if (c.rough)
            props->setDoubleValue("/sim/rendering/static-lod/rough", *c.rough);
        osg::ref_ptr<osg::Node> node = keelson::ksLoadRVX(tile("grid.rvx.gz"), optionsWith(props.get()).get());
        ASSERT_TRUE(node.valid());
        osg::Group* root = node->asGroup();
        EXPECT_EQ(childNamed(root, "RVXTerrainGroup") != nullptr, c.surfaceInTerrainGroup);
        auto* lod = dynamic_cast<osg::PagedLOD*>(childNamed(root, "pagedObjectLOD"));
        ASSERT_NE(lod, nullptr);
        EXPECT_EQ(lod->getCenterMode(), osg::LOD::USE_BOUNDING_SPHERE_CENTER);
        // A PagedLOD pairs child, range and file name by index. When the far surface is child 0,
        // the request moves to slot 1 and there are two names; otherwise the request is slot 0 and
        // the only one.
        const unsigned request = c.surfaceInTerrainGroup ? 0 : 1;
        ASSERT_EQ(lod->getNumFileNames(), request + 1);
        EXPECT_EQ(lod->getFileName(request), keelson::KSTileDetailsCallback::kDetailsFileName);
        EXPECT_EQ(lod->getMinRange(request), 0.0f);
        EXPECT_EQ(lod->getMaxRange(request), c.range);
        EXPECT_EQ(lod->getMinimumExpiryTime(request), 180.0);
        if (!c.surfaceInTerrainGroup) {
            // Only the far surface is present until the request is answered. Its range begins
            // where the request's range ends, so one takes over from the other without a gap.
            EXPECT_EQ(lod->getNumChildren(), 1u);
            EXPECT_EQ(lod->getMinRange(0), c.range);
            EXPECT_EQ(lod->getMaxRange(0), std::numeric_limits<float>::max());
        }
        // PagedLOD keeps its options as a plain osg::Referenced, so they must be cast back. Their
        // read callback answers the request for kDetailsFileName, which therefore needs no file on
        // disk.
        auto* databaseOptions = dynamic_cast<osgDB::Options*>(lod->getDatabaseOptions());
        ASSERT_NE(databaseOptions, nullptr);
        EXPECT_EQ(databaseOptions->getObjectCacheHint(), osgDB::Options::CACHE_ALL);
        auto* details = dynamic_cast<keelson::KSTileDetailsCallback*>(databaseOptions->getReadFileCallback());
        ASSERT_NE(details, nullptr);
        EXPECT_EQ(details->_loadTerrain, c.rebuildNear);

        // The details request itself: a group holding the near surface only when it is rebuilt.
        osgDB::ReaderWriter::ReadResult result = details->readNode(details->kDetailsFileName, nullptr);
        ASSERT_EQ(result.status(), osgDB::ReaderWriter::ReadResult::FILE_LOADED);
        EXPECT_EQ(result.getNode()->asGroup()->getNumChildren(), c.rebuildNear ? 1u : 0u);
    }
}

// The option string is compared exactly: lower case, a longer word and an empty string must all
// leave the geometry's flag false.
TEST(RvxLoader, VertexBufferObjectsOnlyForAnExactOn)
{
    for (const char* value : {"ON", "on", "ONx", ""}) {
        SCOPED_TRACE(value);
        osg::ref_ptr<KSReaderWriterOptions> options = optionsWith(new KSPropertyNode);
        options->setPluginStringData("Keelson::USE_VBOS", value);
        osg::ref_ptr<osg::Node> node = keelson::ksLoadRVX(tile("axes.rvx.gz"), options.get());
        osg::Geode* geode = childNamed(node->asGroup(), "RVXTerrainGroup")->asGroup()->getChild(0)->asGeode();
        EXPECT_EQ(geode->getDrawable(0)->asGeometry()->getUseVertexBufferObjects(), std::string(value) == "ON");
    }
}

TEST(RvxLoader, EmptyTilesAndBadFiles)
{
    // No surface: a bare transform, no details request.
    osg::ref_ptr<osg::Node> empty = keelson::ksLoadRVX(tile("empty.rvx.gz"), nullptr);
    ASSERT_TRUE(empty.valid());
    EXPECT_EQ(empty->asGroup()->getNumChildren(), 0u);
    EXPECT_EQ(empty->getNodeMask(), 0xFFFFDFFBu);

    keelson::KSReaderWriterRVX plugin;
    // osgDB chooses a plug-in by the last extension, so `axes.rvx.gz` arrives as `gz`. Having
    // accepted `gz`, the plug-in must look at the rest of the name itself, which the model.ac.gz
    // case below checks.
    for (const char* ext : {"gz", "GZ", "rvx", "RVX"})
        EXPECT_TRUE(plugin.acceptsExtension(ext)) << ext;
    for (const char* ext : {"g", "gzip", "btg"})
        EXPECT_FALSE(plugin.acceptsExtension(ext)) << ext;
    EXPECT_STREQ(plugin.className(), "RVX Database reader");

    keelson::testing::LogCapture log;
    for (const char* name : {"bad_magic.rvx.gz", "cut.rvx.gz", "missing.rvx"})
        EXPECT_EQ(plugin.readNode(tile(name), nullptr).status(), osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE)
            << name;
    // Another compressed file is not taken for terrain.
    EXPECT_EQ(plugin.readNode(tile("model.ac.gz"), nullptr).status(), osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);
    // Through the registry the tile simply does not load.
    EXPECT_FALSE(osgDB::readRefNodeFile(tile("bad_magic.rvx.gz")).valid());
    // Four are expected: one from each of the three direct reads and one more from reading
    // bad_magic through the registry. The model file must add none, as it is declined rather than
    // failed.
    int errors = 0;
    for (const auto& m : log.take()) {
        if (m.text.rfind("error reading:", 0) != 0)
            continue;
        ++errors;
        if (m.text.find("bad_magic") != std::string::npos) {
            EXPECT_NE(m.text.find(":Bad RVX magic/version"), std::string::npos) << m.text;
        }
    }
    EXPECT_EQ(errors, 4);
}

/// The tile-frame triangles of a file, with their material names, read independently of
/// the loader's bins.
struct Triangle {
    KSVec3<double> a, b, c;
    std::string material;
};

// Rotates the nodes into the tile frame but adds no translation, as they are offsets from
// gbs_center. Only triangle groups are read, so the strips and fans of a file would be missing
// from the result.
std::vector<Triangle> tileFrameTriangles(const std::string& file)
{
    KSBinObject obj;
    obj.read_bin(KSPath(file));
    const KSQuat<double> q = keelson::tileOrientation(obj.gbs_center);
    std::vector<Triangle> out;
    for (size_t g = 0; g < obj.tri_vertices.size(); ++g) {
        const int_list& v = obj.tri_vertices[g];
        // Takes whole triples only, and k + 2 < size avoids subtracting from an unsigned size.
        // With 7 indices k is 0 and 3, and the last index is ignored.
        for (size_t k = 0; k + 2 < v.size(); k += 3)
            out.push_back({q.rotateBack(obj.nodes[size_t(v[k])]), q.rotateBack(obj.nodes[size_t(v[k + 1])]),
                           q.rotateBack(obj.nodes[size_t(v[k + 2])]), obj.tri_materials[g]});
    }
    return out;
}

/// The highest crossing of the vertical line through (x, y) by plain barycentric tests, and
/// the materials of every triangle crossed there (two on a shared edge). Like the tree's
/// test, a triangle reaches 1e-4 of its size beyond its edges.
struct Crossing {
    double z;
    std::vector<std::string> materials;
};

// Returns nothing when the line misses every triangle. The search has no limits in z, so a segment
// compared with it must span the whole height of the surface.
std::optional<Crossing> bruteForceTop(const std::vector<Triangle>& tris, double x, double y)
{
    std::optional<Crossing> best;
    for (const Triangle& t : tris) {
        // Twice the signed area of the triangle seen from above. Near zero it is vertical or
        // degenerate, and a vertical line has no single crossing with it. Either winding works,
        // since u and v are divided by the same signed value.
        const double d = (t.b.x() - t.a.x()) * (t.c.y() - t.a.y()) - (t.c.x() - t.a.x()) * (t.b.y() - t.a.y());
        if (std::fabs(d) < 1e-12)
            continue;
        // u and v are the weights of b and c. For a = (0, 0), b = (2, 0), c = (0, 2) and the point
        // (0.5, 1), d is 4, u = 1 / 4 and v = 2 / 4; the sum 0.75 is below 1, so the point is
        // inside.
        const double u = ((x - t.a.x()) * (t.c.y() - t.a.y()) - (t.c.x() - t.a.x()) * (y - t.a.y())) / d;
        const double v = ((t.b.x() - t.a.x()) * (y - t.a.y()) - (x - t.a.x()) * (t.b.y() - t.a.y())) / d;
        if (u < -1e-4 || v < -1e-4 || u + v > 1 + 1e-4)
            continue;
        const double z = t.a.z() + u * (t.b.z() - t.a.z()) + v * (t.c.z() - t.a.z());
        // A crossing higher by more than 1e-6 starts a new list and so forgets the materials below
        // it; one within 1e-6 adds its material; a lower one is ignored.
        if (!best || z > best->z + 1e-6)
            best = Crossing{z, {t.material}};
        else if (std::fabs(z - best->z) <= 1e-6)
            best->materials.push_back(t.material);
    }
    return best;
}

TEST(RvxLoader, LoadedTileCarriesAGroupCollisionTree)
{
    KSSharedPtr<KSMaterialLib> lib = projectMaterials();
    keelson::testing::LogCapture log;
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(tile("grid.rvx.gz"), optionsWith(new KSPropertyNode, lib.get()).get());
    ASSERT_TRUE(node.valid());
    const KSSceneUserData* data = KSSceneUserData::getSceneUserData(node.get());
    ASSERT_NE(data, nullptr);
    keelson::BVHNode* tree = data->getBVHNode();
    ASSERT_NE(tree, nullptr);

    const std::vector<Triangle> tris = tileFrameTriangles(tile("grid.rvx.gz"));
    const KSGeod centre = KSGeodesy::cartToGeod(KSVec3<double>(6378137.0, 0, 0));
    std::mt19937 random(7);
    std::uniform_real_distribution<double> across(-500, 500);
    int hits = 0;
    for (int i = 0; i < 1000; ++i) {
        const double x = across(random), y = across(random);
        // The segment runs downwards, so the hit nearest its start is the topmost one, which is
        // what `bruteForceTop` returns.
        keelson::BVHLineSegmentVisitor visitor(
            KSLineSegment<double>(KSVec3<double>(x, y, 60), KSVec3<double>(x, y, -60)));
        tree->accept(visitor);
        const auto expected = bruteForceTop(tris, x, y);
        ASSERT_EQ(visitor.empty(), !expected.has_value()) << x << ", " << y;
        if (!expected)
            continue;
        ++hits;
        EXPECT_NEAR(visitor.getPoint().z(), expected->z, 1e-3) << x << ", " << y;
        // The triangle's own material; the name the materials lack is drawn as the fallback.
        bool found = false;
        // On a shared edge the tree may report either neighbour, so one match among the names is
        // enough. The comparison is by pointer: the tree must hand out the library's own material
        // for this place.
        for (const std::string& name : expected->materials)
            found = found || visitor.getMaterial() ==
                                 lib->find(name == "Marsh" ? keelson::kFallbackTerrainMaterial : name, centre);
        EXPECT_TRUE(found) << x << ", " << y << " " << expected->materials.front();
    }
    // Points where both searches miss pass without a check of height or material, so a minimum of
    // real hits is demanded.
    EXPECT_GT(hits, 900);
    // One message for the whole load, however many triangles carry the name.
    int unknown = 0;
    for (const auto& m : log.take())
        if (m.text.find("Unknown terrain material \"Marsh\"") != std::string::npos)
            ++unknown;
    EXPECT_EQ(unknown, 1);
}

} // namespace
