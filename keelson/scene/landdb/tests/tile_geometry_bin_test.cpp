// The tile geometry bins on objects made in memory.

#include "keelson/scene/landdb/tile_geometry_bin.hpp"
#include "keelson/scene/material/effect_geode.hpp"

#include <gtest/gtest.h>

#include <osg/Group>
#include <osg/PrimitiveSet>

#include <array>
#include <cmath>
#include <vector>

namespace {

using keelson::KSMaterialTriangleBin;
using keelson::KSTileGeometryBin;

/// An object of `n` vertices along x, every normal up, texture coordinate k = (k, 0).
KSBinObject lineOfVertices(int n)
{
    KSBinObject obj;
    for (int k = 0; k < n; ++k) {
        // x is the vertex number, which lets cornersOf read indices back from positions. y = k * k
        // puts the points on a parabola, where no three lie on one line, so different indices
        // never make a triangle without area.
        obj.nodes.emplace_back(k, k * k, 0);
        obj.normals.emplace_back(0, 0, 1);
        obj.texcoords.emplace_back(float(k), 0.0f);
    }
    return obj;
}

// Adds one entry to each of four parallel lists, whose lengths must agree. The empty normal list
// makes the corners take their normals by vertex index; texture set 0 uses the vertex indices.
void addGroup(group_list& vertices, group_list& normals, group_tci_list& texcoords, string_list& materials,
              const int_list& indices, const std::string& material)
{
    vertices.push_back(indices);
    normals.push_back({});
    tci_list tex;
    tex[0] = indices;
    texcoords.push_back(tex);
    materials.push_back(material);
}

/// The triangles of a bin as the x of their corners' positions (the vertex numbers above).
std::vector<std::array<int, 3>> cornersOf(const KSMaterialTriangleBin& bin)
{
    // Triangles and corners keep the bin's order, so comparing the result also checks the winding.
    std::vector<std::array<int, 3>> out;
    for (const auto& t : bin.triangles())
        out.push_back({int(bin.vertices()[t.corner[0]].position.x()), int(bin.vertices()[t.corner[1]].position.x()),
                       int(bin.vertices()[t.corner[2]].position.x())});
    return out;
}

TEST(TileGeometryBin, StripsFansAndTrianglesGiveTheirTriangles)
{
    using Tris = std::vector<std::array<int, 3>>;
    struct Case {
        const char* kind;
        int_list indices;
        Tris expected;
    };
    // In a strip every second triangle has its first two corners swapped, (2, 1, 3) instead of (1,
    // 2, 3), to keep one winding. A fan repeats its first index. Of seven single indices the last
    // is left over and dropped; two indices give no triangle.
    const Case cases[] = {
        {"strip", {0, 1, 2, 3, 4}, Tris{{0, 1, 2}, {2, 1, 3}, {2, 3, 4}}},
        {"fan", {0, 1, 2, 3, 4}, Tris{{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}},
        {"triangles", {0, 1, 2, 3, 4, 5, 6}, Tris{{0, 1, 2}, {3, 4, 5}}},
        {"triangles", {0, 1}, Tris{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        KSBinObject obj = lineOfVertices(7);
        const std::string kind = c.kind;
        if (kind == "strip")
            addGroup(obj.strip_vertices, obj.strip_normals, obj.strip_texcoords, obj.strip_materials, c.indices, "A");
        else if (kind == "fan")
            addGroup(obj.fan_vertices, obj.fan_normals, obj.fan_texcoords, obj.fan_materials, c.indices, "A");
        else
            addGroup(obj.tri_vertices, obj.tri_normals, obj.tri_texcoords, obj.tri_materials, c.indices, "A");
        osg::ref_ptr<KSTileGeometryBin> bins = new KSTileGeometryBin;
        ASSERT_TRUE(bins->addSurfaceGroups(obj, nullptr));
        // The bin exists even when its group gives no triangle, as with the indices {0, 1}; the
        // lookup by name below relies on that.
        ASSERT_EQ(bins->bins().size(), 1u);
        EXPECT_EQ(cornersOf(bins->bins().at("A")), c.expected);
    }
}

TEST(TileGeometryBin, SharedCornersAreStoredOnceAndIndicesNarrowWhenTheyFit)
{
    // Two triangles sharing an edge of equal vertices: four vertices.
    KSBinObject obj = lineOfVertices(4);
    addGroup(obj.tri_vertices, obj.tri_normals, obj.tri_texcoords, obj.tri_materials, {0, 1, 2, 2, 1, 3}, "A");
    osg::ref_ptr<KSTileGeometryBin> bins = new KSTileGeometryBin;
    ASSERT_TRUE(bins->addSurfaceGroups(obj, nullptr));
    EXPECT_EQ(bins->bins().at("A").vertices().size(), 4u);

    // 21845 triangles need 65535 indices (16 bits); one more needs 32.
    for (int count : {21845, 21846}) {
        KSMaterialTriangleBin bin;
        for (int t = 0; t < count; ++t) {
            keelson::KSBinVertex v[3];
            for (int k = 0; k < 3; ++k) {
                // Every corner has a position of its own, so nothing is shared and each triangle
                // adds 3 vertices: 21845 * 3 = 65535 and 21846 * 3 = 65538.
                v[k].position = KSVec3<float>(float(t), float(k), 0);
                v[k].texCoords[0] = KSVec2<float>(float(k), float(t) / 4);
                v[k].texMask = 1;
            }
            bin.addTriangle(v[0], v[1], v[2]);
        }
        osg::ref_ptr<osg::Geometry> geometry = bin.makeGeometry(false);
        ASSERT_TRUE(geometry.valid());
        ASSERT_EQ(geometry->getNumPrimitiveSets(), 1u);
        const osg::PrimitiveSet* set = geometry->getPrimitiveSet(0);
        EXPECT_EQ(set->getNumIndices(), unsigned(count) * 3);
        EXPECT_EQ(set->getMode(), GLenum(GL_TRIANGLES));
        EXPECT_STREQ(set->className(), count == 21845 ? "DrawElementsUShort" : "DrawElementsUInt");
        EXPECT_EQ(geometry->getVertexArray()->getNumElements(), unsigned(count) * 3);
        // The arrays and the index list are the bin's vertices and triangles.
        const auto* positions = dynamic_cast<const osg::Vec3Array*>(geometry->getVertexArray());
        const auto* texture = dynamic_cast<const osg::Vec2Array*>(geometry->getTexCoordArray(0));
        ASSERT_TRUE(positions && texture);
        for (size_t i = 0; i < bin.vertices().size(); ++i) {
            const keelson::KSBinVertex& v = bin.vertices()[i];
            ASSERT_EQ((*positions)[i], osg::Vec3(v.position.x(), v.position.y(), v.position.z())) << i;
            ASSERT_EQ((*texture)[i], osg::Vec2(v.texCoords[0].x(), v.texCoords[0].y())) << i;
        }
        for (size_t t = 0; t < bin.triangles().size(); ++t)
            for (unsigned k = 0; k < 3; ++k)
                ASSERT_EQ(set->index(unsigned(t) * 3 + k), bin.triangles()[t].corner[k]) << t;
    }
}

TEST(TileGeometryBin, TrianglesGiveTheVerticesAndIndicesOfCornersAddedOneByOne)
{
    // A grid of 120 x 120 vertices as triangles (each vertex shared by up to six, the slots
    // growing many times), some corners differing only by their normal or texture
    // coordinates; the same corners one by one give the same bin, bit for bit.
    constexpr int kSide = 120;
    // With `seam` an odd column changes the normal and an even one the texture coordinate, while
    // the position stays. The change can vanish: in row 8 the plain coordinate is already 8 / 8 =
    // 1, so corner(8, 2, true) equals corner(8, 2).
    auto corner = [](int r, int c, bool seam = false) {
        keelson::KSBinVertex v;
        v.position = KSVec3<float>(float(c) * 0.5f, float(r) * 0.5f, float((r * 7 + c * 3) % 11));
        v.normal = KSVec3<float>(0, seam && c % 2 ? 0.5f : 0.0f, 1);
        v.texCoords[0] = KSVec2<float>(float(c) / 8, seam && c % 2 == 0 ? 1.0f : float(r) / 8);
        v.texMask = 1;
        return v;
    };
    KSMaterialTriangleBin together, oneByOne;
    std::vector<std::array<uint32_t, 3>> expected;
    for (int r = 0; r + 1 < kSide; ++r)
        for (int c = 0; c + 1 < kSide; ++c) {
            const keelson::KSBinVertex a = corner(r, c), b = corner(r, c + 1), d = corner(r + 1, c + 1),
                                       e = corner(r + 1, c);
            together.addTriangle(a, b, d);
            // The variant goes only into the second triangle of the cell, so the plain corner of
            // the first exists beside it at the same position.
            const keelson::KSBinVertex a2 = corner(r, c, (r + c) % 5 == 0);
            together.addTriangle(a2, d, e);
            // Elements in braces are evaluated from left to right, so new vertices are numbered in
            // the order a, b, d, the order addTriangle must follow. Function arguments would give
            // no such guarantee.
            expected.push_back({oneByOne.vertexIndex(a), oneByOne.vertexIndex(b), oneByOne.vertexIndex(d)});
            expected.push_back({oneByOne.vertexIndex(a2), oneByOne.vertexIndex(d), oneByOne.vertexIndex(e)});
        }
    ASSERT_EQ(together.vertices().size(), oneByOne.vertices().size());
    // 120 * 120 = 14400 would be one vertex for each position; more than that shows that seam
    // corners became vertices of their own.
    ASSERT_GT(together.vertices().size(), size_t(kSide * kSide));
    for (size_t i = 0; i < together.vertices().size(); ++i) {
        const keelson::KSBinVertex& x = together.vertices()[i];
        const keelson::KSBinVertex& y = oneByOne.vertices()[i];
        EXPECT_TRUE(x.position == y.position && x.normal == y.normal && x.texCoords[0] == y.texCoords[0]) << i;
    }
    ASSERT_EQ(together.triangles().size(), expected.size());
    for (size_t t = 0; t < expected.size(); ++t)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(together.triangles()[t].corner[k], expected[t][size_t(k)]) << t;
}

/// The vertex's eight leading floats: position, normal, set 0.
float& leading(keelson::KSBinVertex& v, int k)
{
    // Returns a reference so that a test can overwrite one float: k = 4 is normal[1] and k = 7 the
    // second coordinate of set 0. k must stay within 0 to 7.
    return k < 3 ? v.position[size_t(k)] : k < 6 ? v.normal[size_t(k - 3)] : v.texCoords[0][size_t(k - 6)];
}

TEST(TileGeometryBin, VerticesAreTheSameByValueWhereBothHaveASet)
{
    keelson::KSBinVertex base;
    for (int k = 0; k < 8; ++k)
        leading(base, k) = k % 2 ? 0.0f : float(k) + 0.25f;
    base.texCoords[1] = KSVec2<float>(0.5f, 0);
    base.texMask = 3;
    // Each leading float and set 1 in turn: -0 against 0 and equal values are the same
    // vertex; the next float, NaN against NaN and other values are not, where both have the
    // set (position and normal always).
    for (int k = 0; k < 10; ++k) {
        SCOPED_TRACE(k);
        auto field = [k](keelson::KSBinVertex& v) -> float& {
            return k < 8 ? leading(v, k) : v.texCoords[1][size_t(k - 8)];
        };
        const bool inSet0 = k == 6 || k == 7, inSet1 = k >= 8;
        struct Case {
            float value;
            // Bit 0 stands for set 0 and bit 1 for set 1. The base has both, so 2 leaves out set 0
            // and 1 leaves out set 1. A set missing on one side is not compared, and a changed
            // float in it makes no difference.
            uint8_t otherMask;
            bool same;
        };
        // Only a zero changes its sign here; for other fields the unchanged value is tried.
        const float zero = field(base) == 0.0f ? -0.0f : field(base);
        const float next = std::nextafter(field(base), 1.0f);
        const Case cases[] = {
            {zero, 3, true},
            {next, 3, false},
            {std::nanf(""), 3, false},
            {next, 2, inSet0},
            {next, 1, inSet1},
        };
        for (const Case& c : cases) {
            keelson::KSBinVertex other = base;
            field(other) = c.value;
            other.texMask = c.otherMask;
            // Asked both ways round, since the answer must not depend on which vertex lacks the
            // set.
            EXPECT_EQ(other.sameAs(base), c.same) << c.value << " mask " << int(c.otherMask);
            EXPECT_EQ(base.sameAs(other), c.same) << c.value << " mask " << int(c.otherMask);
        }
        // Such a vertex differs even from itself, so sameAs cannot take a short cut for the same
        // object or for equal bytes.
        keelson::KSBinVertex nan = base;
        field(nan) = std::nanf("");
        EXPECT_FALSE(nan.sameAs(nan));
    }

    // In a bin: a corner with -0 for 0 in any leading float shares the vertex, a float step
    // anywhere there makes a new one; many vertices between them, so the slots grow.
    KSMaterialTriangleBin bin;
    keelson::KSBinVertex zeros;
    zeros.texMask = 1;
    // Stored first; this index must still be found after up to 24000 fillers have been added.
    const uint32_t first = bin.vertexIndex(zeros);
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        for (int n = 0; n < 3000; ++n) {
            keelson::KSBinVertex filler = zeros;
            // x is at least 1 and z is 1, so no filler equals the zero vertex, and k together with
            // n makes each one new.
            filler.position = KSVec3<float>(float(k + 1), float(n), 1);
            bin.vertexIndex(filler);
        }
        keelson::KSBinVertex negative = zeros, stepped = zeros;
        leading(negative, k) = -0.0f;
        leading(stepped, k) = std::nextafter(0.0f, 1.0f);
        // -0 and 0 are equal but differ in their bits, so the lookup must treat them alike before
        // it compares: a hash over the raw bytes could look in the wrong slot and store a second
        // vertex.
        EXPECT_EQ(bin.vertexIndex(negative), first);
        // New vertices are appended, so the index of one is the size before the call.
        const size_t before = bin.vertices().size();
        EXPECT_EQ(bin.vertexIndex(stepped), before);
    }
}

TEST(TileGeometryBin, CornersTakeTheirNormalsAndTextureCoordinates)
{
    KSBinObject obj = lineOfVertices(3);
    obj.normals = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Normals by their own list when it is as long as the vertices', else by vertex index;
    // set 0 from the one index for every corner, or the scale without an index.
    obj.tri_vertices = {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}};
    // A has three indices of its own, all naming normal 2. B has one index for three corners and C
    // has none, so both take the normal with the vertex's number.
    obj.tri_normals = {{2, 2, 2}, {1}, {}};
    obj.tri_texcoords.resize(3);
    obj.tri_texcoords[0][0] = {0, 1, 2};
    // The one index serves all three corners with coordinate (2, 0). C has no index in set 0 and
    // gets the scale, (1, 1) without materials, while its set 1 names coordinate 1 for each
    // corner.
    obj.tri_texcoords[1][0] = {2};
    obj.tri_texcoords[2][0] = {};
    obj.tri_texcoords[2][1] = {1, 1, 1};
    obj.tri_materials = {"A", "B", "C"};
    osg::ref_ptr<KSTileGeometryBin> bins = new KSTileGeometryBin;
    ASSERT_TRUE(bins->addSurfaceGroups(obj, nullptr));
    const auto& a = bins->bins().at("A").vertices();
    const auto& b = bins->bins().at("B").vertices();
    const auto& c = bins->bins().at("C").vertices();
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].normal, KSVec3<float>(0, 0, 1));
    EXPECT_EQ(a[1].texCoords[0], KSVec2<float>(1, 0));
    EXPECT_EQ(b[0].normal, KSVec3<float>(1, 0, 0));
    EXPECT_EQ(b[1].normal, KSVec3<float>(0, 1, 0));
    EXPECT_EQ(b[0].texCoords[0], KSVec2<float>(2, 0));
    EXPECT_EQ(b[2].texCoords[0], KSVec2<float>(2, 0));
    EXPECT_EQ(c[1].texCoords[0], KSVec2<float>(1, 1));
    EXPECT_EQ(c[1].texCoords[1], KSVec2<float>(1, 0));
    EXPECT_FALSE(bins->bins().at("A").hasSecondaryTexCoords());
    EXPECT_TRUE(bins->bins().at("C").hasSecondaryTexCoords());
    osg::ref_ptr<osg::Geometry> geometry = bins->bins().at("C").makeGeometry(true);
    EXPECT_NE(geometry->getTexCoordArray(1), nullptr);
    // Asking for buffer objects must also turn display lists off.
    EXPECT_TRUE(geometry->getUseVertexBufferObjects());
    EXPECT_FALSE(geometry->getUseDisplayList());
    EXPECT_EQ(bins->bins().at("A").makeGeometry(false)->getTexCoordArray(1), nullptr);
}

TEST(TileGeometryBin, BadGroupsAreRefusedOrSkipped)
{
    // Fewer normal lists than vertex lists: the whole object is refused.
    KSBinObject obj = lineOfVertices(3);
    obj.strip_vertices = {{0, 1, 2}};
    obj.strip_texcoords.resize(1);
    obj.strip_materials = {"A"};
    osg::ref_ptr<KSTileGeometryBin> bins = new KSTileGeometryBin;
    EXPECT_FALSE(bins->addSurfaceGroups(obj, nullptr));

    // An index outside the object drops its triangle, not the process.
    KSBinObject outside = lineOfVertices(3);
    addGroup(outside.tri_vertices, outside.tri_normals, outside.tri_texcoords, outside.tri_materials,
             {0, 1, 2, 0, 1, 99, -1, 1, 2}, "A");
    // addGroup copied 99 and -1 into set 0 as well. With these indices the second triangle is
    // wrong by its vertex alone, while the third is also outside the 3 coordinates. Only (0, 1, 2)
    // remains.
    outside.tri_texcoords[0][0] = {0, 1, 2, 0, 1, 2, 0, 1, 7};
    bins = new KSTileGeometryBin;
    ASSERT_TRUE(bins->addSurfaceGroups(outside, nullptr));
    EXPECT_EQ(bins->bins().at("A").triangles().size(), 1u);
}

TEST(TileGeometryBin, OneMaterialGivesAGeodeAndSeveralAGroupInNameOrder)
{
    KSBinObject obj = lineOfVertices(3);
    addGroup(obj.tri_vertices, obj.tri_normals, obj.tri_texcoords, obj.tri_materials, {0, 1, 2}, "Rock");
    osg::ref_ptr<KSTileGeometryBin> one = new KSTileGeometryBin;
    ASSERT_TRUE(one->addSurfaceGroups(obj, nullptr));
    osg::ref_ptr<osg::Node> single = one->surfaceNode(nullptr, false);
    ASSERT_NE(dynamic_cast<keelson::EffectGeode*>(single.get()), nullptr);
    EXPECT_EQ(single->getName(), "EffectGeode");

    // Goes into the same object, which now holds both groups. Rock was added first, so finding
    // Grass as the first child shows that the names decide the order.
    addGroup(obj.fan_vertices, obj.fan_normals, obj.fan_texcoords, obj.fan_materials, {2, 1, 0}, "Grass");
    osg::ref_ptr<KSTileGeometryBin> two = new KSTileGeometryBin;
    ASSERT_TRUE(two->addSurfaceGroups(obj, nullptr));
    osg::ref_ptr<osg::Node> node = two->surfaceNode(nullptr, false);
    osg::Group* group = node->asGroup();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->getName(), "surfaceGeometryGroup");
    ASSERT_EQ(group->getNumChildren(), 2u);
    // Grass (the fan 2, 1, 0) before Rock.
    const auto* first = dynamic_cast<keelson::EffectGeode*>(group->getChild(0));
    ASSERT_NE(first, nullptr);
    const auto* positions = dynamic_cast<const osg::Vec3Array*>(first->getDrawable(0)->asGeometry()->getVertexArray());
    // The fan begins with vertex 2, so x = 2 marks Grass; Rock would begin with 0.
    EXPECT_EQ((*positions)[0].x(), 2.0f);

    osg::ref_ptr<KSTileGeometryBin> none = new KSTileGeometryBin;
    EXPECT_EQ(none->surfaceNode(nullptr, false), nullptr);
}

TEST(TileGeometryBin, TextureSetFollowsTheFirstCorner)
{
    KSMaterialTriangleBin bin;
    // An empty bin has no corner to go by and gives 0.
    EXPECT_EQ(bin.textureSetIndex(), 0);
    keelson::KSBinVertex v;
    v.position = KSVec3<float>(-3.5f, 0, 0);
    keelson::KSBinVertex w = v;
    w.position = KSVec3<float>(1, 0, 0);
    // Only the first corner counts: -3.5 goes down to -4, where cutting towards zero would give
    // -3. The other two corners, at x = 1, have no part in it.
    bin.addTriangle(v, w, w);
    EXPECT_EQ(bin.textureSetIndex(), -4);
    EXPECT_EQ(KSTileGeometryBin::texCoordScale("Anything", nullptr), KSVec2<float>(1, 1));
}

} // namespace
