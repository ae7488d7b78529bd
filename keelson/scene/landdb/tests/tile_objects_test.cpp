// A tile's objects: the object quad tree, random buildings from lists, airport signs and
// the object group the pager's read of a tile's object node builds.

#include "keelson/math/geodesy.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/scene/landdb/apt_signs.hpp"
#include "keelson/scene/landdb/building_bin.hpp"
#include "keelson/scene/landdb/object_quad_tree.hpp"
#include "keelson/scene/landdb/reader_writer_stg.hpp"
#include "keelson/scene/landdb/tree_bin.hpp"
#include "keelson/scene/landdb/tests/project_materials.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/matlib.hpp"
#include "keelson/scene/util/local_frame.hpp"
#include "keelson/misc/tests/test_temp_path.hpp"

#include <gtest/gtest.h>

#include <osg/Geometry>
#include <osg/LOD>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>
#include <osg/ProxyNode>
#include <osgDB/ReadFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

namespace {

namespace fs = std::filesystem;
using keelson::BuildingRecord;
using keelson::KSBuildingBin;
using keelson::KSSignBuilder;
using keelson::ReaderWriterSTG;
using keelson::testing::LoggedMessage;

using keelson::testing::projectMaterials;

// The material is looked up by name in the shared project library at position 0, 0. The tests pass
// the pointer on without a null check, so the library has to define "Urban".
const KSMaterial* urban()
{
    return projectMaterials()->find("Urban", 0.0f, 0.0f);
}

// A message matches when it contains the text anywhere, so an expected text may leave out a prefix
// or suffix. An empty text matches whatever message was captured.
bool logged(const std::vector<LoggedMessage>& messages, const std::string& text)
{
    return std::any_of(messages.begin(), messages.end(),
                       [&](const LoggedMessage& m) { return m.text.find(text) != std::string::npos; });
}

// Gives each test an empty directory of its own, and removes it with its contents when the test
// ends, also after a failed assertion.
class TempDir : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _dir = keelson::testing::testTempPath("vanesim-objects-");
        // Removing comes before creating: a run that ended before TearDown may have left files
        // here, and a test for a missing file would then find one.
        fs::remove_all(_dir);
        fs::create_directories(_dir);
    }
    void TearDown() override { fs::remove_all(_dir); }
    // The relative path may name subdirectories, as in "Models/mast.ac"; they are made on the way.
    // An existing file of that name is replaced. Returns the full path for code that takes no
    // search path.
    std::string write(const std::string& relative, const std::string& text)
    {
        const fs::path p = _dir / relative;
        fs::create_directories(p.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement, and
        // the file is complete before its path is handed out.
        std::ofstream(p) << text;
        return p.string();
    }
    fs::path _dir;
};

// Collects the nodes of type T, or of a type derived from it, from the node downwards, the node
// itself included. The pointers are plain ones, so the caller keeps the graph alive while it uses
// them.
template <class T>
std::vector<T*> collect(osg::Node* node)
{
    struct Finder : osg::NodeVisitor {
        // All children are visited, not just the active ones, so the children of an LOD are found
        // whatever the range.
        Finder() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Node& n) override
        {
            // A node is recorded before its children are visited, so parents come before their
            // descendants and siblings keep their order. Tests that index the result rely on this.
            if (T* t = dynamic_cast<T*>(&n))
                found.push_back(t);
            traverse(n);
        }
        std::vector<T*> found;
    } finder;
    node->accept(finder);
    return finder.found;
}

// ---- the object quad tree ------------------------------------------------------------------

struct Point {
    float x, y;
};
struct PointXY {
    osg::Vec2f operator()(const Point& p) const { return {p.x, p.y}; }
};
struct MakeLeaf {
    osg::ref_ptr<osg::LOD> operator()() const { return new osg::LOD; }
};
// Each object adds one empty group to its leaf, so a leaf's child count is the number of objects
// that fell into its cell.
struct AddPoint {
    void operator()(osg::LOD* leaf, const Point&) const { leaf->addChild(new osg::Group, 0, 1); }
};
using PointTree = keelson::ObjectQuadTree<Point, PointXY, MakeLeaf, AddPoint>;

TEST(ObjectQuadTree, ObjectsLandInTheCellsOfTheirPositions)
{
    PointTree tree(2);
    // Depth 2 gives 4 by 4 cells over the bounds of the points, here 0 to 10, so a cell is 2.5
    // wide. The last point has 2.4 / 2.5 = 0.96, column 0, and 7.6 / 2.5 = 3.04, row 3.
    const std::vector<Point> points = {{0, 0}, {10, 0}, {10, 10}, {2.4f, 7.6f}};
    tree.buildTree(points.begin(), points.end());
    const keelson::QuadGrid& g = tree.grid();
    // The one at the maximum x lands in column n - 1.
    EXPECT_EQ(g.leaf(3, 0)->asGroup()->getNumChildren(), 1u);
    EXPECT_EQ(g.leaf(3, 3)->asGroup()->getNumChildren(), 1u);
    EXPECT_EQ(g.leaf(0, 3)->asGroup()->getNumChildren(), 1u);
    // A cell that no object falls into has no leaf at all, rather than an empty one.
    EXPECT_EQ(g.leaf(1, 1), nullptr);

    // All objects at one x: column 0.
    PointTree column(2);
    // The bounds have no width in x, which must not end in a division by zero. In y they are 0 to
    // 8 with cells of 2: 0 gives row 0, 4 gives row 2, and 8 is held back to row 3.
    const std::vector<Point> line = {{5, 0}, {5, 4}, {5, 8}};
    column.buildTree(line.begin(), line.end());
    EXPECT_NE(column.grid().leaf(0, 0), nullptr);
    EXPECT_NE(column.grid().leaf(0, 2), nullptr);
    EXPECT_NE(column.grid().leaf(0, 3), nullptr);
    EXPECT_EQ(column.grid().leaf(1, 0), nullptr);
    EXPECT_EQ(collect<osg::LOD>(column.getRoot()).size(), 3u);
}

// ---- buildings -----------------------------------------------------------------------------

TEST(Buildings, PackedTextureCoordinates)
{
    // Each value becomes a whole number of 1/128 steps, and the three are the digits of a number
    // in base 129. Values from 0 to 1 give at most 129 * 129 * 129 - 1 = 2146688, below 2^24, so a
    // float holds the result exactly and these tests can compare without a tolerance.
    EXPECT_EQ(keelson::packTexCoords3(0, 0, 0), 0.0f);
    EXPECT_EQ(keelson::packTexCoords3(1, 0, 0), 128.0f);
    EXPECT_EQ(keelson::packTexCoords3(0.25f, 0.5f, 1), 32.0f + 129 * 64 + 129 * 129 * 128);
}

TEST(Buildings, SizeClassesByTheMaterialsRatios)
{
    const KSBuildingBin bin(urban(), false);
    struct Case {
        // A number from 0 to 1 that is matched against the material's shares of small, medium and
        // large buildings, in that order. The first boundary lies between 0.79 and 0.85, the
        // second between 0.85 and 0.96.
        float r;
        int type;
    } cases[] = {{0.5f, 0}, {0.79f, 0}, {0.85f, 1}, {0.96f, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(bin.buildingTypeFor(c.r), c.type) << c.r;
    EXPECT_EQ(bin.maxBuildingWidth(KSBuildingBin::LARGE), 75.0f);
    EXPECT_EQ(bin.maxBuildingDepth(KSBuildingBin::SMALL), 20.0f);
    // A type outside the three size classes gives 0 instead of reading past the material's values.
    EXPECT_EQ(bin.maxBuildingWidth(7), 0.0f);
}

TEST(Buildings, TextureOffsetsGainsAndRoofFactors)
{
    KSBuildingBin bin(urban(), false);
    // The first eight fields are handed to addBuilding; wallOffset, a and b are what the finished
    // record must hold as wallOffset, roofA and roofB.
    struct Case {
        int type;
        float w, d, pitch;
        int floors, shape, orientation, wall;
        osg::Vec2f wallOffset;
        float a, b;
    } cases[] = {
        {0, 10, 12, 3, 2, 3, 0, 5, {0, 0.234375f}, 0, 0.6f},    // shape 3 across: B from the depth
        {0, 10, 8, 3, 2, 3, 0, 0, {0, 0}, 0, 0.5f},             // ... never under one half
        {0, 10, 12, 3, 2, 4, 1, 0, {0, 0}, 0.5f, 0},            // along: A from the width
        {0, 10, 12, 0, 2, 3, 0, 0, {0, 0}, 1, 1},               // flat: both stay 1
        {0, 10, 12, 3, 2, 6, 1, 0, {0, 0}, 1, 0},               // gable along
        {0, 10, 12, 3, 2, 8, 0, 0, {0, 0}, 0, 0},               // pyramid
        {1, 30, 30, 0, 5, 0, 0, 4, {0, 26.0f / 64}, 1, 1},      // medium: (4 % 2) 0.25, (4 % 3) 8 + 18
        {2, 60, 60, 0, 10, 0, 0, 3, {0.375f, 0.65625f}, 1, 1},  // large
    };
    for (const Case& c : cases)
        bin.addBuilding({0, 0, 0}, 0, c.type, c.w, c.d, 10, c.pitch, c.floors, c.shape, c.orientation, c.wall, 0);
    // Records are kept in the order they were added, so record i belongs to case i. A count that
    // differs ends the test here, before the loop indexes the records.
    ASSERT_EQ(bin.buildingCount(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const BuildingRecord& b = bin.buildings()[i];
        EXPECT_FLOAT_EQ(b.wallOffset.x(), cases[i].wallOffset.x());
        EXPECT_FLOAT_EQ(b.wallOffset.y(), cases[i].wallOffset.y());
        EXPECT_FLOAT_EQ(b.roofA, cases[i].a);
        EXPECT_FLOAT_EQ(b.roofB, cases[i].b);
    }
    // Small: a 10 m wall over 5 m columns, two of three floors.
    EXPECT_FLOAT_EQ(bin.buildings()[0].wallGain.x(), 2 / 32.0f);
    // One floor takes 1/64 of the texture's height, so two floors give 2 / 64.
    EXPECT_FLOAT_EQ(bin.buildings()[0].wallGain.y(), 2 / 64.0f);
}

TEST(Buildings, HeadingsWrapIntoOneTurn)
{
    KSBuildingBin bin(urban(), false);
    // Rotations are handed over in turns: -90 degrees is -0.25 and wraps to 0.75, 450 is 1.25 and
    // wraps to 0.25, 720 is 2 and wraps to 0. These fractions are exact in binary, which lets
    // equal headings be compared with EXPECT_EQ.
    for (const float heading : {-90.0f, 270.0f, 450.0f, 90.0f, 720.0f})
        bin.addBuilding({0, 0, 0}, heading / 360.0f, 0, 10, 10, 10, 0, 1, 0, 0, 5, 0);
    const auto& b = bin.buildings();
    EXPECT_FLOAT_EQ(b[0].rotation, 0.75f);
    EXPECT_EQ(b[0].rotation, b[1].rotation);
    EXPECT_EQ(b[2].rotation, b[3].rotation);
    EXPECT_EQ(b[4].rotation, 0.0f);
    // Packed, the wall offsets beside the rotation come through whole.
    const float packed = keelson::packTexCoords3(b[0].rotation, b[0].wallOffset.x(), b[0].wallOffset.y());
    // Wall index 5 gives the offset 15 / 64 = 0.234375, which is 30 steps, and 0.75 is 96 steps,
    // so the number is 96 + 30 * 129 * 129. A rotation left at -0.25 would borrow from the digits
    // above it and spoil the wall offsets.
    EXPECT_EQ(packed, keelson::packTexCoords3(0.75f, 0, 0.234375f));
}

TEST(Buildings, RandomBuildingsAreTheSameAtTheSamePlace)
{
    KSBuildingBin bin(urban(), false);
    // The first two calls agree in place, rotation and class, and must agree in their random sizes
    // too. The dimensions therefore depend on the arguments and not on how many buildings were
    // made before.
    bin.addRandomBuilding({120, 45, 3}, 0.1f, KSBuildingBin::MEDIUM);
    bin.addRandomBuilding({120, 45, 3}, 0.1f, KSBuildingBin::MEDIUM);
    bin.addRandomBuilding({-5000, 3000, 12}, 0.1f, KSBuildingBin::SMALL);
    bin.addRandomBuilding({800, 800, 0}, 0.1f, KSBuildingBin::LARGE);
    const auto& b = bin.buildings();
    EXPECT_EQ(b[0].width, b[1].width);
    EXPECT_EQ(b[0].height, b[1].height);
    EXPECT_EQ(b[0].wallOffset, b[1].wallOffset);
    // Within the material's limits; medium ones lose floors until no taller than wide, small
    // ones are no deeper than wide.
    EXPECT_GE(b[0].width, 25);
    EXPECT_LE(b[0].width, 50);
    EXPECT_TRUE(b[0].height <= b[0].width || b[0].height < 3 * 3.8f);
    EXPECT_LE(b[2].depth, b[2].width);
    EXPECT_GE(b[3].width, 50);
    EXPECT_LE(b[3].width, 75);
}

// addRandomBuildings must give exactly what addRandomBuilding gives for each place in turn, in the
// same order. The comparisons have no tolerance, so a batch calculation that rounds differently
// fails.
TEST(Buildings, ABatchOfRandomBuildingsIsTheSameAsOneAtATime)
{
    // Places spread over a tile and of every size class, more than one batch of them, with
    // repeated places and a position that is not finite.
    std::vector<KSBuildingBin::RandomPlace> places;
    // The multipliers scatter the places: x runs from -4500.5 up to 4498.5 at most and y from
    // -3500.25 up to 3498.75. The fractions keep the coordinates off whole metres, and i % 3 goes
    // through the three size classes.
    for (int i = 0; i < 1500; ++i)
        places.push_back({osg::Vec3f(float(i * 37 % 9000) - 4500.5f, float(i * 53 % 7000) - 3500.25f, float(i % 40)),
                          float(i % 17) / 17.0f, i % 3});
    // The same place as entry 3 but far from it in the list, so the two are worked out at
    // different points of the batch.
    places.push_back(places[3]);
    places.push_back({osg::Vec3f(std::nanf(""), 0, 0), 0.5f, KSBuildingBin::MEDIUM});
    KSBuildingBin batch(urban(), false), single(urban(), false);
    batch.addRandomBuildings(places);
    for (const auto& p : places)
        single.addRandomBuilding(p.position, p.rotation, p.type);
    ASSERT_EQ(batch.buildingCount(), single.buildingCount());
    // Entry i of both bins comes from place i. The position is not compared, because the last one
    // has a NaN in it and NaN never equals itself.
    for (std::size_t i = 0; i < places.size(); ++i) {
        const BuildingRecord& a = batch.buildings()[i];
        const BuildingRecord& b = single.buildings()[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.depth, b.depth);
        EXPECT_EQ(a.height, b.height);
        EXPECT_EQ(a.pitch, b.pitch);
        EXPECT_EQ(a.rotation, b.rotation);
        EXPECT_EQ(a.wallOffset, b.wallOffset);
        EXPECT_EQ(a.roofOffset, b.roofOffset);
        EXPECT_EQ(a.wallGain, b.wallGain);
        EXPECT_EQ(a.roofA, b.roofA);
        EXPECT_EQ(a.roofB, b.roofB);
    }
}

class BuildingLists : public TempDir
{
};

TEST_F(BuildingLists, LinesGiveBuildingsAndBadLinesAreLoggedAndSkipped)
{
    // A line holds x, y, z, the heading in degrees and the size class. With nothing more the
    // dimensions are random; otherwise width, depth and height follow, then three more values, the
    // number of floors, the wall index and a last index. Text after the last value and after a #
    // is ignored.
    const std::string path = write("list.txt",
                                   "# a comment line\n"
                                   "0 0 0 90 1\n"
                                   "10 20 1 45 0 12 8 9 0 0 0 3 5 7 and more text\n"
                                   "1 2\n"
                                   "\n"
                                   "5 5 0 0 0 12 8 9 0 0 0 5000\n"
                                   "5 5 0 0 0 -3\n"
                                   "30 40 0 0 2 # large, random\n");
    // The bin reads the list in its constructor, so the capture has to exist before the bin does.
    keelson::testing::LogCapture log;
    const KSBuildingBin bin(KSPath(path), urban(), false);
    const auto messages = log.take();
    ASSERT_EQ(bin.buildingCount(), 3u);
    const BuildingRecord& random = bin.buildings()[0];
    EXPECT_FLOAT_EQ(random.rotation, 0.25f);
    EXPECT_GE(random.width, 25);  // medium
    const BuildingRecord& given = bin.buildings()[1];
    EXPECT_EQ(given.position, osg::Vec3f(10, 20, 1));
    EXPECT_EQ(given.width, 12);
    EXPECT_EQ(given.depth, 8);
    EXPECT_EQ(given.height, 9);
    EXPECT_FLOAT_EQ(given.wallGain.y(), 3 / 64.0f);  // three floors
    // Wall index 5 picks row 5 % 6 = 5, and a row is three floors high: 5 * 3 / 64 = 0.234375.
    EXPECT_FLOAT_EQ(given.wallOffset.y(), 5 % 6 * 3 / 64.0f);
    EXPECT_GE(bin.buildings()[2].width, 50);
    // "1 2" has too few values even for a random building. The whole line is quoted in the
    // message, so a bad entry can be found in a long list.
    EXPECT_TRUE(logged(messages, "Error parsing build entry in: Path \"" + path + "\" line: \"1 2\""));
    // Here the number of floors is out of range, and in the next message the width is negative.
    // The line numbers count comment lines and blank lines as well, so they match what an editor
    // shows.
    EXPECT_TRUE(logged(messages, "line: \"5 5 0 0 0 12 8 9 0 0 0 5000\" (line 6); skipped"));
    EXPECT_TRUE(logged(messages, "line: \"5 5 0 0 0 -3\" (line 7); skipped"));
    EXPECT_FALSE(logged(messages, "comment"));
}

TEST_F(BuildingLists, AMissingFileLeavesTheBinEmpty)
{
    keelson::testing::LogCapture log;
    const KSBuildingBin bin(KSPath((_dir / "none.txt").string()), urban(), false);
    EXPECT_EQ(bin.buildingCount(), 0u);
    EXPECT_TRUE(logged(log.take(), "Building list file Path \"" + (_dir / "none.txt").string() + "\" does not exist."));
    // An empty bin still gives a valid node: the four top groups of the quad tree are there,
    // without leaves. Callers need no special case for a list that could not be read.
    EXPECT_EQ(bin.makeBuildingsNode(osg::Matrixd::identity(), nullptr)->getNumChildren(), 4u);
}

TEST(Buildings, EachLeafDrawsItsBuildingsAsInstances)
{
    KSBuildingBin bin(urban(), false);
    // Eight columns and five rows, 100 m apart, so x runs to 700 and y to 400. The wall and roof
    // indices rise with i far beyond the number of facades and must still be accepted.
    for (int i = 0; i < 40; ++i)
        bin.addBuilding({float(i % 8) * 100, float(i / 8) * 100, 0}, 0, 0, 10, 10, 10, 0, 1, 0, 0, i, i);
    // The transform carries the matrix, and the buildings below it are stored mapped by its
    // inverse. Together the two leave every building at its original place.
    osg::ref_ptr<osg::MatrixTransform> node =
        keelson::makeBuildingsTransform({&bin}, osg::Matrixd::translate(0, 0, 5), nullptr);
    EXPECT_EQ(node->getMatrix(), osg::Matrixd::translate(0, 0, 5));
    unsigned total = 0;
    const auto lods = collect<osg::LOD>(node.get());
    // Depth 2 allows no more than 4 * 4 = 16 cells, and several buildings share one.
    EXPECT_LE(lods.size(), 16u);
    for (osg::LOD* lod : lods) {
        // Each leaf holds a geode with one geometry. Attribute 10 has the positions, one element
        // per building, and attributes 11 to 13 the remaining values.
        const osg::Geometry* g = lod->getChild(0)->asGeode()->getDrawable(0)->asGeometry();
        const auto* positions = dynamic_cast<const osg::Vec3Array*>(g->getVertexAttribArray(10));
        const auto* draw = dynamic_cast<const osg::DrawArrays*>(g->getPrimitiveSet(0));
        ASSERT_NE(draw, nullptr);
        EXPECT_EQ(draw->getCount(), 52);
        // The vertices of one building are drawn once per position. If the instance count and the
        // array lengths differed, buildings would be missing or would read past the end of the
        // arrays.
        EXPECT_EQ(unsigned(draw->getNumInstances()), positions->size());
        for (unsigned a = 11; a <= 13; ++a)
            EXPECT_EQ(g->getVertexAttribArray(a)->getNumElements(), positions->size());
        EXPECT_EQ(g->getName().rfind("BuildingGeometry_", 0), 0u);
        EXPECT_FALSE(g->getUseDisplayList());
        // Mapped by the inverse of the transform: 5 m down.
        EXPECT_EQ(positions->front().z(), -5);
        // The box of the buildings as far as they reach: 10 m wide and deep, 10 m high,
        // 3 m of footing.
        const osg::BoundingBox box = g->getBoundingBox();
        // The base is at 0 - 5 = -5; 3 m of footing below gives -8 and 10 m of height above gives
        // 5. The box has to be set from the instance data, since culling cannot work it out from
        // the one building's vertices.
        EXPECT_EQ(box.zMin(), -8);
        EXPECT_EQ(box.zMax(), 5);
        // The margin is the diagonal of the ground plan, about 14.14 m, which covers a building at
        // any rotation. The last position of a leaf has its greatest x, because the loop above
        // adds each row from low to high x.
        EXPECT_NEAR(box.xMax() - positions->back().x(), std::hypot(10.0f, 10.0f), 1e-4);
        total += unsigned(positions->size());
    }
    // The sum over the leaves shows that no building is lost and none is put into two cells.
    EXPECT_EQ(total, 40u);
}

// The plain quad tree of a bin's buildings: each building, in order, appended to its cell's
// leaf with its four attributes as packTexCoords3 packs them, the leaves made on their
// cell's first building.
struct PlainLeaf : osg::LOD {
    // The rank of this leaf in the order of making, from 0. The test compares it with the numbers
    // in the geometries' names.
    int made = 0;
    // The values expected in vertex attributes 10 to 13, one element per building in each.
    std::vector<osg::Vec3f> a[4];
};
struct PlainXY {
    const osg::Vec3f& operator()(const BuildingRecord& b) const { return b.position; }
};
// Makes a leaf each time a cell gets its first building, and numbers it.
struct MakePlainLeaf {
    // A pointer, so that copies of this functor share one counter and the const call operator can
    // still raise it. The counter has to outlive the building of the tree.
    int* made;
    osg::ref_ptr<PlainLeaf> operator()() const
    {
        osg::ref_ptr<PlainLeaf> leaf = new PlainLeaf;
        leaf->made = (*made)++;
        return leaf;
    }
};
// Writes down the layout of the instance data in its plainest form. When the layout in the
// building bin changes, this has to change with it, or the comparison below fails.
struct AddPlainBuilding {
    void operator()(PlainLeaf* leaf, const BuildingRecord& b) const
    {
        using keelson::packTexCoords3;
        leaf->a[0].push_back(b.position);
        // Depth comes before width here, the other way round from addBuilding's arguments.
        leaf->a[1].push_back({b.depth, b.width, b.height});
        leaf->a[2].push_back({packTexCoords3(b.rotation, b.wallOffset.x(), b.wallOffset.y()), b.pitch,
                              packTexCoords3(b.wallGain.x(), b.wallGain.y(), b.roofOffset.x())});
        // The pitch and roofB are stored unpacked, and the last component is a filler that must be
        // 0, because it is compared too.
        leaf->a[3].push_back({packTexCoords3(b.roofOffset.y(), b.depthGain, b.roofA), b.roofB, 0});
    }
};
using PlainBuildingTree = keelson::ObjectQuadTree<BuildingRecord, PlainXY, MakePlainLeaf, AddPlainBuilding, PlainLeaf>;

// Compares bytes rather than values: NaNs in the data would make a comparison by value fail even
// for equal arrays, and 0 and -0 count as different. The array has to hold Vec3f elements, since
// 12 bytes are read for each.
bool sameBits(const std::vector<osg::Vec3f>& a, const osg::Array* b)
{
    // A missing array never matches, not even an empty list, and the lengths are compared first so
    // that memcmp stays within both blocks.
    return b && b->getNumElements() == a.size() &&
           (a.empty() || std::memcmp(a.data(), b->getDataPointer(), a.size() * sizeof(osg::Vec3f)) == 0);
}

// Checks the node the bin makes against a reference tree filled one building at a time: the same
// groups, the same leaves in each group, the same buildings in each leaf in the same order, down
// to the last bit.
TEST(Buildings, LeavesHoldTheirCellsBuildingsAsThePlainTreeDoes)
{
    // Random buildings of every class over a tile, more than one run of them and not a
    // whole number of groups, with buildings at the corners of the bounds, negative wall and
    // roof indices (offsets below 0), headings of odd 256ths of a turn (packed halfway between
    // two steps), a position that is not a number and an unbounded width (a roof factor that
    // is not a number, packed one by one).
    std::vector<KSBuildingBin::RandomPlace> places;
    for (int i = 0; i < 2001; ++i)
        places.push_back({osg::Vec3f(float(i * 37 % 9000) - 4500.5f, float(i * 53 % 7000) - 3500.25f, float(i % 40)),
                          float(i % 17) / 17.0f, i % 3});
    KSBuildingBin bin(urban(), false);
    bin.addRandomBuildings(places);
    bin.addBuilding({std::nanf(""), 100, 0}, 0.5f, 1, 30, 30, 10, 3, 4, 2, 1, 1, 1);
    bin.addBuilding({10, 10, 0}, 0.25f, 0, std::numeric_limits<float>::infinity(), 8, 10, 3, 2, 3, 1, 2, 2);
    // x is -4500.5 or 4499.5 and y reaches -3500.25 and 3499.75, so these set the upper bounds of
    // the whole set. For odd i the heading is i / 256 of a turn: 3 / 256 is 1.5 steps of 1/128,
    // where the two ways of packing must round alike.
    for (int i = 0; i < 30; ++i)
        bin.addBuilding({float(i % 2) * 9000 - 4500.5f, float(i % 3) * 3500 - 3500.25f, 0},
                        i % 2 ? float(i) / 256 : float(i) / 7, i % 3,
                        float(10 + i), float(12 + i), 10, i % 2 ? 3.0f : 0.0f, 2, 3 + i % 6, i % 2, -i, 5 - i);

    // The second map turns and shifts the buildings, so cells have to be chosen from mapped
    // positions and not from those in the records.
    const osg::Matrixd maps[] = {osg::Matrixd::identity(),
                                 osg::Matrixd::rotate(0.3, osg::Vec3d(0, 0, 1)) * osg::Matrixd::translate(12.5, -7, 3)};
    for (const osg::Matrixd& m : maps) {
        SCOPED_TRACE(m.isIdentity() ? "identity" : "mapped");
        // (Under the identity the positions stay as they are: mapped, the one that is not a
        // number would take the others with it.)
        std::vector<BuildingRecord> records = bin.buildings();
        // The mapping is done in double precision and narrowed to float at the end. Working in
        // float throughout could differ in the last bit, which the byte comparison would show.
        if (!m.isIdentity())
            for (BuildingRecord& b : records)
                b.position = m.preMult(osg::Vec3d(b.position));
        // Starts at 0 for each map, because each gets a reference tree of its own.
        int made = 0;
        PlainBuildingTree plain(2, MakePlainLeaf{&made});
        plain.buildTree(records.begin(), records.end());

        osg::ref_ptr<osg::Group> node = bin.makeBuildingsNode(m, nullptr);
        osg::Group* expected = plain.getRoot();
        // The counts are asserted and not just expected, here and for each group, because the
        // loops use them to index the children of both trees.
        ASSERT_EQ(node->getNumChildren(), expected->getNumChildren());
        // The numbers in the names go on from one geometry to the next and do not restart for this
        // test, so only their distance from the first one of this node can be checked.
        int firstName = -1;
        size_t total = 0;
        for (unsigned g = 0; g < expected->getNumChildren(); ++g) {
            const osg::Group* want = expected->getChild(g)->asGroup();
            const osg::Group* got = node->getChild(g)->asGroup();
            ASSERT_EQ(got->getNumChildren(), want->getNumChildren()) << g;
            for (unsigned l = 0; l < want->getNumChildren(); ++l) {
                SCOPED_TRACE(::testing::Message() << "group " << g << " leaf " << l);
                // The static cast holds because MakePlainLeaf is what makes the leaves of the
                // reference tree.
                const auto* leaf = static_cast<const PlainLeaf*>(want->getChild(l));
                const osg::Geometry* geometry = got->getChild(l)->asGroup()->getChild(0)->asGeode()->getDrawable(0)->asGeometry();
                for (unsigned a = 0; a < 4; ++a)
                    EXPECT_TRUE(sameBits(leaf->a[a], geometry->getVertexAttribArray(10 + a))) << "attribute " << 10 + a;
                const auto* draw = dynamic_cast<const osg::DrawArrays*>(geometry->getPrimitiveSet(0));
                ASSERT_NE(draw, nullptr);
                EXPECT_EQ(size_t(draw->getNumInstances()), leaf->a[0].size());
                // Made in the order of their cells' first buildings.
                const int name = std::stoi(geometry->getName().substr(std::string("BuildingGeometry_").size()));
                // The first leaf visited need not be the first one made. If its name has 57 and it
                // was made as number 3, the node's numbers start at 54.
                if (firstName < 0)
                    firstName = name - leaf->made;
                EXPECT_EQ(name - firstName, leaf->made);
                total += leaf->a[0].size();
            }
        }
        // Both trees could leave out the same building and still agree, so the total is checked
        // against the bin as well.
        EXPECT_EQ(total, bin.buildingCount());
    }
}

// Effects are shared between bins whose materials agree. A sharing key made of the facade texture
// alone would give the second bin the first one's light map.
TEST(Buildings, BinsWithOneTextureAndAnotherLightMapGetTheirOwnEffect)
{
    const KSMaterial* town = urban();
    KSSharedPtr<KSPropertyNode> other = new KSPropertyNode;
    other->setStringValue("name", "Village");
    other->setStringValue("building-texture", "Textures/Buildings/facades.png");
    other->setStringValue("building-lightmap", "Textures/buildings-lightmap.png");
    osg::ref_ptr<keelson::KSReaderWriterOptions> options = keelson::KSReaderWriterOptions::copyOrCreate();
    KSSharedPtr<KSMaterial> village = new KSMaterial(options.get(), other.get(), nullptr, nullptr, nullptr);
    // A condition for the test to mean anything: with different textures the two effects would
    // differ whatever the light map.
    ASSERT_EQ(village->get_building_texture(), town->get_building_texture());
    KSBuildingBin a(town, false), b(village.get(), false), c(town, false);
    a.addBuilding({0, 0, 0}, 0, 0, 10, 10, 10, 0, 1, 0, 0, 0, 0);
    b.addBuilding({0, 0, 0}, 0, 0, 10, 10, 10, 0, 1, 0, 0, 0, 0);
    c.addBuilding({0, 0, 0}, 0, 0, 10, 10, 10, 0, 1, 0, 0, 0, 0);
    // Takes the effect of the first geode found; at() throws if the node has none, which fails the
    // test instead of reading past the end.
    auto effectOf = [](osg::Node* node) { return collect<keelson::EffectGeode>(node).at(0)->getEffect(); };
    // The three nodes are held until the end. Were one released early, a later effect could be
    // made at the same address and pass for a shared one.
    osg::ref_ptr<osg::Node> na = a.makeBuildingsNode(osg::Matrixd::identity(), nullptr);
    osg::ref_ptr<osg::Node> nb = b.makeBuildingsNode(osg::Matrixd::identity(), nullptr);
    osg::ref_ptr<osg::Node> nc = c.makeBuildingsNode(osg::Matrixd::identity(), nullptr);
    ASSERT_NE(effectOf(na.get()), nullptr);
    EXPECT_NE(effectOf(na.get()), effectOf(nb.get()));
    EXPECT_EQ(effectOf(na.get()), effectOf(nc.get()));
}

// ---- trees ---------------------------------------------------------------------------------

TEST(Forest, BinsWithOneTextureAndAnotherEffectGetTheirOwnEffect)
{
    const KSMaterial* forest = projectMaterials()->find("Forest", 0.0f, 0.0f);
    ASSERT_NE(forest, nullptr);
    keelson::TreeBinList bins;
    // The first and third bins name the same effect and the second another, so the test covers
    // both sharing and keeping apart.
    for (const char* effect : {"Effects/tree", "Effects/model-default", "Effects/tree"}) {
        auto bin = std::make_unique<keelson::TreeBin>(*forest);
        bin->effect = effect;
        bin->trees.push_back({KSVec3<float>(1, 2, 0), KSVec3<float>(0, 0, 1)});
        bins.push_back(std::move(bin));
    }
    osg::ref_ptr<osg::MatrixTransform> node = keelson::createForest(bins, osg::Matrixd::identity(), nullptr);
    // createForest takes the bins out of the list it is given, so they cannot be used again after
    // the call.
    EXPECT_TRUE(bins.empty());
    const auto geodes = collect<keelson::EffectGeode>(node.get());
    // One tree per bin: after cleaning one geode each.
    ASSERT_EQ(geodes.size(), 3u);
    // Only the first is checked for null: the comparisons that follow would also hold if the first
    // and third were both null.
    ASSERT_NE(geodes[0]->getEffect(), nullptr);
    EXPECT_NE(geodes[0]->getEffect(), geodes[1]->getEffect());
    EXPECT_EQ(geodes[0]->getEffect(), geodes[2]->getEffect());
    EXPECT_EQ(node->getNumChildren(), 12u);  // 2 x 2 groups of each bin
}

TEST(Forest, ShadowsFromTheLoadersProperties)
{
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    // The setting is read through the property root of the options, so it must be in place before
    // createForest is called.
    root->setBoolValue("/sim/rendering/random-vegetation-shadows", true);
    osg::ref_ptr<keelson::KSReaderWriterOptions> options = keelson::KSReaderWriterOptions::copyOrCreate();
    options->setPropertyRoot(root.get());
    keelson::TreeBinList bins;
    // A bin made without a material is enough here, as its default values can be turned into a
    // forest.
    bins.push_back(std::make_unique<keelson::TreeBin>());
    bins.back()->trees.push_back({KSVec3<float>(1, 2, 0), KSVec3<float>(0, 0, 1)});
    osg::ref_ptr<osg::MatrixTransform> node = keelson::createForest(bins, osg::Matrixd::identity(), options.get());
    const osg::Geometry* g = collect<keelson::EffectGeode>(node.get()).at(0)->getDrawable(0)->asGeometry();
    EXPECT_EQ(g->getNumPrimitiveSets(), 3u);
    EXPECT_EQ(g->getSecondaryColorArray()->getNumElements(), 4u);
    // Null options are allowed; there is no property root to ask then, and shadows stay off.
    EXPECT_FALSE(keelson::vegetationFlagsOf(nullptr).shadows);
}

// ---- signs ---------------------------------------------------------------------------------

/// The geometries of a built sign by the first name of their material.
std::map<std::string, const osg::Geometry*> facesByMaterial(osg::Node* node)
{
    // The geometries belong to the node, so the map can be used only while the node is alive.
    std::map<std::string, const osg::Geometry*> faces;
    for (keelson::EffectGeode* geode : collect<keelson::EffectGeode>(node)) {
        const KSMaterial* m = KSMaterialLib::materialOfGeode(geode);
        // One geometry is kept per name, the last one found. Geodes without a material are entered
        // as "?", so they show up instead of being dropped.
        faces[m ? m->get_names().front() : "?"] = geode->getDrawable(0)->asGeometry();
    }
    return faces;
}

// The material and the glyph must both exist in the project library, since neither the lookup here
// nor the callers test for null.
const KSSignGlyph* glyph(const char* material, const char* name)
{
    return projectMaterials()->find(material, 0.0f, 0.0f)->get_glyph(name);
}

// Each case places one sign and checks the quads made, their height, the first glyph and the
// message. Contents with mistakes still give a sign from whatever could be read.
TEST(Signs, ContentsBecomeGlyphPieces)
{
    const KSGeod centre = KSGeod::fromDegM(0.0625, 0.0625, 0);
    // "{@Y2}B" sets yellow, size 2: start-frame, B and stop-frame make 3 quads, 0.61 m high. "A1"
    // names no style and gets 2 quads without frames. In "{@B3}12" size 3 is not for black signs,
    // so it is reported and the height is the same 1.22 m as for "{@B}12".
    struct Case {
        const char* content;
        // -1 stands for no size. A size given here works without a command in the text, as 2 does
        // for the red sign; 7 is reported, and the height stays 1.0 as if none had been given.
        int size;
        const char* material;    // of the front pieces
        unsigned quads;          // of that material
        double height;
        const char* message;     // logged, or ""
        const char* firstGlyph;  // of the front, or ""
    } cases[] = {
        {"A1", -1, "BlackSign", 2, 1.0, "", "A"},
        {"{@Y2}B", -1, "YellowSign", 3, 0.61, "", "start-frame"},
        {"{@B}12", -1, "BlackSign", 4, 1.22, "", "start-frame"},
        {"{@B3}12", -1, "BlackSign", 4, 1.22, "OBJECT_SIGN: {@B3}12 has wrong size. Allowed values are 4 or 5",
         "start-frame"},
        {"{@Y5}A", -1, "YellowSign", 3, 0.76, "has wrong size. Allowed values are 1 to 3", "start-frame"},
        {"{A", -1, "BlackSign", 1, 1.0, "OBJECT_SIGN: unclosed { in sign contents", "A"},
        {"A}", -1, "BlackSign", 1, 1.0, "Unexpected '}' in 'A}'", "A"},
        {"{{A}", -1, "BlackSign", 1, 1.0, "Unexpected '{' in '{{A}'", "A"},
        {"{@u}", -1, "BlackSign", 1, 1.0, "", "^u"},
        {"{r2}", -1, "BlackSign", 1, 1.0, "", "^I2"},
        {"{@x}A", -1, "BlackSign", 1, 1.0, "OBJECT_SIGN: ignoring unknown command `@x'", "A"},
        {"A%", -1, "BlackSign", 1, 1.0, "OBJECT_SIGN: unsupported glyph '%'", "A"},
        {"A", 7, "BlackSign", 1, 1.0, "OBJECT_SIGN: Found illegal sign size value of '7' for A.", "A"},
        {"{no-entry}", 2, "RedSign", 3, 0.61, "", "start-frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        keelson::testing::LogCapture log(KS_INFO);
        KSSignBuilder builder(projectMaterials().get(), centre);
        builder.placeSign(centre, 0, c.content, c.size);
        // Taken before signsNode is called, so the messages checked come from reading the
        // contents.
        const auto messages = log.take();
        osg::ref_ptr<osg::Node> node = builder.signsNode();
        ASSERT_TRUE(node.valid());
        const auto faces = facesByMaterial(node.get());
        ASSERT_TRUE(faces.count(c.material));
        const osg::Geometry* g = faces.at(c.material);
        const auto* v = dynamic_cast<const osg::Vec3Array*>(g->getVertexArray());
        const auto* t = dynamic_cast<const osg::Vec2Array*>(g->getTexCoordArray(0));
        // Quads share no vertices: 3 quads have 12. The primitive set has to use each of them
        // once.
        EXPECT_EQ(v->size(), 4 * c.quads);
        EXPECT_EQ(g->getPrimitiveSet(0)->getNumIndices(), v->size());
        // Board faces 0.2 m above the ground, as high as the sign's size says.
        EXPECT_NEAR((*v)[0].z(), 0.2, 1e-3);
        // Vertex 0 is a lower corner and vertex 2 the upper one diagonally opposite. The sign
        // stands at the tile centre, so z is height above the ground here without any correction.
        EXPECT_NEAR((*v)[2].z() - (*v)[0].z(), c.height, 1e-3);
        // The left edge of a glyph in the texture tells which glyph the first quad shows, and so
        // whether a frame was put before the text.
        EXPECT_FLOAT_EQ((*t)[0].x(), float(glyph(c.material, c.firstGlyph)->get_left()));
        // A case without an expected message must log nothing about signs at all.
        if (*c.message)
            EXPECT_TRUE(logged(messages, c.message));
        else
            EXPECT_FALSE(logged(messages, "OBJECT_SIGN"));
        // The case's three quads, and two covers closing the empty back.
        ASSERT_TRUE(faces.count("signcase"));
        // 3 quads of the case and 2 covers are 5 quads, 20 vertices.
        EXPECT_EQ(faces.at("signcase")->getVertexArray()->getNumElements(), 20u);
    }
}

TEST(Signs, FramesOnTheFrontAndCoversOnTheNarrowerBack)
{
    const KSGeod centre = KSGeod::fromDegM(0.0625, 0.0625, 0);
    KSSignBuilder builder(projectMaterials().get(), centre);
    // {@@} goes over to the back of the sign. The front gets four pieces and the back just one, so
    // the back is narrower and the rest of its width has to be closed.
    builder.placeSign(centre, 0, "{@Y}AB{@@}C", -1);
    osg::ref_ptr<osg::Node> node = builder.signsNode();
    const auto faces = facesByMaterial(node.get());
    // Front: start-frame, A, B, stop-frame; back: C (yellow, no frames: the style did not
    // change), between two covers from the case material.
    const osg::Geometry* yellow = faces.at("YellowSign");
    const auto* t = dynamic_cast<const osg::Vec2Array*>(yellow->getTexCoordArray(0));
    ASSERT_EQ(t->size(), 20u);
    const char* order[] = {"start-frame", "A", "B", "stop-frame", "C"};
    // Every quad has four vertices, so quad i starts at 4 * i: the back's C starts at 16.
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ((*t)[4 * i].x(), float(glyph("YellowSign", order[i])->get_left())) << order[i];
    const auto* cases = dynamic_cast<const osg::Vec3Array*>(faces.at("signcase")->getVertexArray());
    EXPECT_EQ(cases->size(), 12u + 8u);  // the case and two covers
}

TEST(Signs, FaceNormalsPointAlongTheHeading)
{
    const KSGeod centre = KSGeod::fromDegM(0.0625, 0.0625, 0);
    // Away from the tile centre and 20 m higher, so the sign's own frame is tilted a little
    // against the tile's. At the centre a missing change of frame would go unnoticed.
    const KSGeod at = KSGeod::fromDegM(0.07, 0.06, 20);
    for (const double heading : {0.0, 90.0, 200.0}) {
        SCOPED_TRACE(heading);
        KSSignBuilder builder(projectMaterials().get(), centre);
        builder.placeSign(at, heading, "AB{@@}C", -1);
        osg::ref_ptr<osg::Node> node = builder.signsNode();
        const osg::Geometry* g = facesByMaterial(node.get()).at("BlackSign");
        const auto* v = dynamic_cast<const osg::Vec3Array*>(g->getVertexArray());
        const auto* n = dynamic_cast<const osg::Vec3Array*>(g->getNormalArray());
        // Three glyphs without frames: the front's A and B have normals 0 to 7 and the back's C 8
        // to 11, which is why the back is checked at 8.
        ASSERT_EQ(n->size(), 12u);
        // The sign frame's first axis, turned by the heading, in the tile-centre frame.
        const osg::Matrixd toTile = osg::Matrixd::rotate(heading * osg::PI / 180, osg::Vec3d(0, 0, 1)) *
                                    keelson::makeLocalFrameMatrix(at) *
                                    osg::Matrixd::inverse(keelson::makeLocalFrameMatrix(centre));
        // OSG matrices act on row vectors, so the leftmost is applied first: the turn by the
        // heading, then the sign's frame to earth, then earth to the tile. A normal is a
        // direction, so only the 3 by 3 part is used and the offset stays out.
        osg::Vec3d expected = osg::Matrixd::transform3x3(osg::Vec3d(1, 0, 0), toTile);
        expected.normalize();
        const osg::Vec3f normal = (*n)[0];
        EXPECT_NEAR(normal.length(), 1, 1e-5);
        EXPECT_NEAR((normal - osg::Vec3f(expected)).length(), 0, 1e-5);
        // At right angles to the face itself.
        const osg::Vec3f across = (*v)[1] - (*v)[0], up = (*v)[3] - (*v)[0];
        // For OSG vectors * is the dot product and ^ the cross product. Vertices 0 and 1 run along
        // the lower edge and vertex 3 lies above vertex 0.
        EXPECT_NEAR(normal * across, 0, 1e-3);
        EXPECT_NEAR(normal * up, 0, 1e-3);
        // Its quad faces the way its normal points (counter-clockwise seen from there).
        EXPECT_GT((across ^ up) * normal, 0);
        // The back faces the other way.
        EXPECT_NEAR(((*n)[8] + normal).length(), 0, 1e-5);
    }
}

TEST(Signs, SignsWithoutTheirMaterialAreSkipped)
{
    const KSGeod centre = KSGeod::fromDegM(0.0625, 0.0625, 0);
    KSSharedPtr<KSMaterialLib> empty = new KSMaterialLib;
    keelson::testing::LogCapture log;
    KSSignBuilder builder(empty.get(), centre);
    builder.placeSign(centre, 0, "{@Y}A", -1);
    // A null library must be borne as well, not just one that lacks the material.
    KSSignBuilder noLibrary(nullptr, centre);
    noLibrary.placeSign(centre, 0, "A", -1);
    // The result is null and not an empty group when no sign was made, so callers must test it
    // before adding it to a graph.
    EXPECT_FALSE(builder.signsNode().valid());
    EXPECT_FALSE(noLibrary.signsNode().valid());
    EXPECT_TRUE(logged(log.take(), "OBJECT_SIGN: material YellowSign not found; sign '{@Y}A' skipped"));
    // And no sign entries, no node.
    KSSignBuilder none(projectMaterials().get(), centre);
    EXPECT_FALSE(none.signsNode().valid());
}

// ---- a tile's object group -----------------------------------------------------------------

class TileObjects : public TempDir
{
};

// One triangle in the AC3D text format. The counts after numvert, numsurf and refs must agree with
// the lines that follow them, or the loader reads the wrong lines.
const char* const kTriangleModel = "AC3Db\n"
                                   "MATERIAL \"\" rgb 1 1 1  amb 0.2 0.2 0.2  emis 0 0 0  spec 0 0 0  shi 10  trans 0\n"
                                   "OBJECT world\nkids 1\nOBJECT poly\nname \"tri\"\nnumvert 3\n"
                                   "0 0 0\n1 0 0\n0 1 0\nnumsurf 1\nSURF 0x10\nmat 0\nrefs 3\n"
                                   "0 0 0\n1 0 0\n2 0 0\nkids 0\n";

TEST_F(TileObjects, ModelsSignsAndBuildingsOfATile)
{
    write("Models/mast.ac", kTriangleModel);
    write("Objects/list.txt", "0 0 0 90 1\n10 10 0 0 0\n");
    osg::ref_ptr<keelson::KSReaderWriterOptions> options = keelson::KSReaderWriterOptions::copyOrCreate();
    options->setMaterialLib(projectMaterials().get());
    // The temporary directory becomes the only search path, so names like "Models/mast.ac" in the
    // entries are found there.
    options->getDatabasePathList().assign(1, _dir.string());

    // The test calls the callback itself, in the place of the database pager, so the whole tile is
    // built at once in this thread.
    osg::ref_ptr<ReaderWriterSTG::DelayLoadReadFileCallback> callback = new ReaderWriterSTG::DelayLoadReadFileCallback;
    callback->tile = KSBucket(0.01, 0.01);
    callback->options = options;
    auto model = [&](const char* name, bool proxy, double lon, double lat) {
        ReaderWriterSTG::ModelEntry e;
        e.errorLocation = "tile.stg";
        e.token = proxy ? "OBJECT_STATIC" : "OBJECT_SHARED";
        e.name = name;
        // A proxy entry is not opened while the tile is built. That is why tower.xml and
        // hangar.xml need not exist here, while the two .ac files must.
        e.proxy = proxy;
        e.lon = lon;
        e.lat = lat;
        e.range = 5000;
        e.options = options;
        return e;
    };
    callback->models = {model("tower.xml", true, 0, 0), model("Models/mast.ac", false, 0.1, 0.1),
                        model("Models/MAST2.AC", false, 0.05, 0.05), model("hangar.xml", true, 0.12, 0.02)};
    // Writing this file after the entry that names it is fine, because nothing is opened until
    // readNode is called.
    write("Models/MAST2.AC", kTriangleModel);
    ReaderWriterSTG::SignEntry sign;
    sign.name = "{@Y2}B";
    sign.lon = sign.lat = 0.06;
    callback->signs = {sign};
    // The same file is listed twice and only the material name differs, so a difference in the
    // outcome comes from the material.
    callback->buildingLists = {{(_dir / "Objects/list.txt").string(), "Urban", 0.02, 0.02, 5},
                               {(_dir / "Objects/list.txt").string(), "Marsh", 0.02, 0.02, 5}};

    keelson::testing::LogCapture log;
    // The file name plays no part: the group is built from the callback's own lists.
    osgDB::ReaderWriter::ReadResult result = callback->readNode("ignored", nullptr);
    const auto messages = log.take();
    ASSERT_EQ(result.status(), osgDB::ReaderWriter::ReadResult::FILE_LOADED);
    osg::ref_ptr<osg::Node> root = result.getNode();
    EXPECT_EQ(root->getName(), "STG-group-A " + KSBucket(0.01, 0.01).indexString());
    EXPECT_EQ(root->getDataVariance(), osg::Object::STATIC);

    // The models: at most 16 leaves, one placement each.
    const auto placed = collect<osg::MatrixTransform>(root.get());
    std::vector<osg::MatrixTransform*> models;
    // The tile also has transforms for the buildings, so the placements of models are picked out
    // by name.
    std::copy_if(placed.begin(), placed.end(), std::back_inserter(models),
                 [](osg::MatrixTransform* t) { return t->getName() == "rotateStaticObject"; });
    ASSERT_EQ(models.size(), 4u);
    size_t leaves = 0;
    // The leaves of the buildings are LODs too, but their first child is no placement, so the test
    // on the first child leaves them out.
    for (osg::LOD* lod : collect<osg::LOD>(root.get()))
        if (dynamic_cast<osg::MatrixTransform*>(lod->getChild(0)) && lod->getChild(0)->getName() == "rotateStaticObject") {
            ++leaves;
            EXPECT_EQ(lod->getMaxRange(0), 5000);
        }
    EXPECT_LE(leaves, 16u);
    EXPECT_GE(leaves, 3u);
    const auto proxies = collect<osg::ProxyNode>(root.get());
    ASSERT_EQ(proxies.size(), 2u);
    EXPECT_EQ(proxies[0]->getName(), "proxyNode");
    // The external file is left to the pager, so the proxy has a file name but no children yet.
    EXPECT_EQ(proxies[0]->getLoadingExternalReferenceMode(), osg::ProxyNode::DEFER_LOADING_TO_DATABASE_PAGER);
    EXPECT_EQ(proxies[0]->getNumChildren(), 0u);
    // lon 0, lat 0, elevation 0: the WGS84 earth-centred point (6378137, 0, 0), local z up.
    osg::MatrixTransform* tower = nullptr;
    // The order of the leaves is not that of the entries, so the tower is found by its file name.
    // The node's name is tested first, because the cast to ProxyNode holds only for such a node.
    for (osg::MatrixTransform* t : models)
        if (t->getChild(0)->getName() == "proxyNode" && static_cast<osg::ProxyNode*>(t->getChild(0))->getFileName(0) == "tower.xml")
            tower = t;
    ASSERT_NE(tower, nullptr);
    EXPECT_NEAR((tower->getMatrix().getTrans() - osg::Vec3d(6378137, 0, 0)).length(), 0, 1e-6);
    // A point 1 m up in the local frame ends at x = 6378137 + 1, as up at that place is the
    // earth's x axis.
    EXPECT_NEAR((osg::Vec3d(0, 0, 1) * tower->getMatrix() - osg::Vec3d(6378138, 0, 0)).length(), 0, 1e-6);
    // Shared ".ac" models (the extension in any case) lose the light-volume bit.
    unsigned acModels = 0;
    for (osg::MatrixTransform* t : models)
        if (t->getChild(0)->getName() != "proxyNode") {
            ++acModels;
            // Every bit of the mask is set except 0x2000.
            EXPECT_EQ(t->getChild(0)->getNodeMask(), ~0x2000u);
        }
    EXPECT_EQ(acModels, 2u);

    // The sign and the buildings whose material exists.
    bool signs = false;
    for (unsigned i = 0; i < root->asGroup()->getNumChildren(); ++i)
        signs = signs || root->asGroup()->getChild(i)->getName() == "airport signs";
    EXPECT_TRUE(signs);
    unsigned buildingLists = 0;
    for (osg::MatrixTransform* t : placed)
        if (t->getName() == "rotateBuildings") {
            ++buildingLists;
            EXPECT_EQ(t->getDataVariance(), osg::Object::STATIC);
        }
    // Two lists went in; the one whose material is unknown is reported and leaves no transform
    // behind.
    EXPECT_EQ(buildingLists, 1u);
    EXPECT_TRUE(logged(messages, "Building specifies unknown material: Marsh"));
}

TEST_F(TileObjects, TheObjectNodesCallbackReadsOtherFilesAsTheRegistryDoes)
{
    const std::string model = write("Models/mast.ac", kTriangleModel);
    osg::ref_ptr<ReaderWriterSTG::DelayLoadReadFileCallback> callback = new ReaderWriterSTG::DelayLoadReadFileCallback;
    // The qualified name calls the base class's readNode directly. An ordinary call would reach
    // the override, which builds the tile's objects and does not look at the file.
    osgDB::ReaderWriter::ReadResult node = callback->keelson::OptionsReadFileCallback::readNode(model, nullptr);
    EXPECT_TRUE(node.validNode());
    EXPECT_EQ(callback->readImage((_dir / "none.png").string(), nullptr).status(),
              osgDB::ReaderWriter::ReadResult::FILE_NOT_FOUND);
}

TEST_F(TileObjects, FailedModelsAreLeftOutAndEveryReadBuildsAnew)
{
    osg::ref_ptr<keelson::KSReaderWriterOptions> options = keelson::KSReaderWriterOptions::copyOrCreate();
    options->getDatabasePathList().assign(1, _dir.string());
    osg::ref_ptr<ReaderWriterSTG::DelayLoadReadFileCallback> callback = new ReaderWriterSTG::DelayLoadReadFileCallback;
    callback->options = options;
    ReaderWriterSTG::ModelEntry e;
    e.errorLocation = "here.stg";
    e.token = "OBJECT_SHARED";
    e.name = "Models/missing.ac";
    e.options = options;
    callback->models = {e};
    // The options carry no material library, so this list gives a message and no buildings.
    callback->buildingLists = {{(_dir / "list.txt").string(), "Urban", 0, 0, 0}};
    keelson::testing::LogCapture log;
    // Both results are held until the end, so that different addresses really mean two separate
    // groups.
    osg::ref_ptr<osg::Node> first = callback->readNode("", nullptr).getNode();
    osg::ref_ptr<osg::Node> second = callback->readNode("", nullptr).getNode();
    const auto messages = log.take();
    ASSERT_TRUE(first.valid());
    EXPECT_NE(first.get(), second.get());
    // A model that fails to load leaves no empty placement behind, and the rest of the tile is
    // still built.
    EXPECT_TRUE(collect<osg::MatrixTransform>(first.get()).empty());
    EXPECT_EQ(first->asGroup()->getNumChildren(), 4u);  // the empty groups of the quad tree
    EXPECT_TRUE(logged(messages, "here.stg: Failed to load OBJECT_SHARED 'Models/missing.ac'"));
    EXPECT_TRUE(logged(messages, "Unable to get materials definition for buildings"));
}

} // namespace
