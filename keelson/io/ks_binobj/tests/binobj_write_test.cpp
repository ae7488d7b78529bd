// The RVX writers: what they put in the file, checked on the inflated bytes and by reading
// the file back.

#include "keelson/io/ks_binobj/binobj.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/tests/test_temp_path.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Gives each test an empty place on disk, cleared before and after it. Checks that a file does not
// exist can therefore not be misled by an earlier run.
class BinObjectWrite : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _dir = keelson::testing::testTempPath("rvx-write-");
        // This removes the folder and does not create it again. A test that writes straight away
        // therefore also needs the writer to create the missing parent folder.
        fs::remove_all(_dir);
    }
    void TearDown() override { fs::remove_all(_dir); }

    std::string path(const std::string& name) const { return (_dir / name).string(); }

    // Returns the uncompressed bytes of a file, or an empty vector if it cannot be opened. A read
    // error ends the loop just as the end of the file does and returns the bytes so far, so
    // callers must check the size before they index.
    static std::vector<uint8_t> inflate(const std::string& file)
    {
        std::vector<uint8_t> out;
        gzFile f = gzopen(file.c_str(), "rb");
        if (!f)
            return out;
        uint8_t chunk[65536];
        // Signed, because gzread returns -1 on an error.
        int got;
        while ((got = gzread(f, chunk, sizeof chunk)) > 0)
            out.insert(out.end(), chunk, chunk + got);
        gzclose(f);
        return out;
    }

    fs::path _dir;
};

/// A flat object of n nodes and triangles over them, one group per material name.
KSBinObject objectWith(size_t n, const string_list& materials)
{
    KSBinObject obj;
    obj.gbs_center = KSVec3<double>(6378137.0, 10, 20);
    obj.gbs_radius = 50;
    // The nodes form a grid 100 wide: node 250 is at (50, 2, 0.5). Each node gets one normal and
    // one texture coordinate, so the same index is valid in all three lists.
    for (size_t i = 0; i < n; ++i) {
        obj.nodes.emplace_back(double(i % 100), double(i / 100), 0.5);
        obj.normals.emplace_back(0, 0, 1);
        obj.texcoords.emplace_back(float(i % 7), 0.25f);
    }
    for (size_t g = 0; g < materials.size(); ++g) {
        // Keeps a + 2 inside the node list: with n = 10 the start runs from 0 to 7 and the last
        // index is at most 9. Any material at all needs n to be at least 3, since n = 2 would
        // divide by zero.
        const int32_t a = int32_t(g % (n - 2));
        tci_list tex;
        tex[0] = {a, a + 1, a + 2};
        // The empty braces are the colour indices, so these groups carry vertices, normals and
        // texture set 0 only.
        obj.add_triangle_group(materials[g], {a, a + 1, a + 2}, {a, a + 1, a + 2}, {}, tex);
    }
    return obj;
}

// Small objects are written as version 7 and larger ones as version 10. The cases sit on both
// sides of each limit, so a limit moved by one fails here.
TEST_F(BinObjectWrite, VersionFollowsWhatFitsSixteenBits)
{
    struct Case {
        const char* name;
        size_t nodes;
        size_t run;      // groups of one material
        size_t colours;
        uint8_t version;
    };
    // The node list and the length of a material run are each tested on their own. In the last
    // case ten nodes and one group would fit version 7, and the colour list alone forces version
    // 10.
    const Case cases[] = {
        {"65534 nodes", 65534, 1, 0, 7},
        {"65535 nodes", 65535, 1, 0, 10},
        {"a run of 32766 groups", 10, 32766, 0, 7},
        {"a run of 32767 groups", 10, 32767, 0, 10},
        {"65535 colours", 10, 1, 65535, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KSBinObject obj = objectWith(c.nodes, string_list(c.run, "Grass"));
        // No group refers to these colours; only the length of the list matters.
        obj.colors.assign(c.colours, KSVec4<float>(1, 1, 1, 1));
        const std::string file = path(std::string(c.name) + ".rvx.gz");
        ASSERT_TRUE(obj.write_file(KSPath(file)));
        const std::vector<uint8_t> bytes = inflate(file);
        ASSERT_GE(bytes.size(), 12u);
        // The version is stored low byte first, so for 7 and 10 the second byte is zero.
        EXPECT_EQ(bytes[0], c.version);
        EXPECT_EQ(bytes[1], 0);
        EXPECT_EQ(bytes[2], 0x53);
        EXPECT_EQ(bytes[3], 0x4B);
        // Reading back shows that the larger counts survive in either version, beyond what the
        // header bytes tell.
        KSBinObject back;
        ASSERT_TRUE(back.read_bin(KSPath(file)));
        EXPECT_EQ(back.version, c.version);
        EXPECT_EQ(back.nodes.size(), c.nodes);
        EXPECT_EQ(back.tri_vertices.size(), c.run);
    }
}

// Only neighbouring groups with the same material are joined. "a", "a", "b", "a" gives the runs a
// a, b and a; joining the last "a" with the first two would change the order of the groups.
TEST_F(BinObjectWrite, RunsOfEqualMaterialsBecomeObjects)
{
    KSBinObject obj = objectWith(10, {"a", "a", "b", "a"});
    // A fixed time gives the header a known value and lets the two files written below be equal.
    obj.creation_time = 1234;
    const std::string file = path("runs.rvx.gz");
    ASSERT_TRUE(obj.write_file(KSPath(file)));
    const std::vector<uint8_t> bytes = inflate(file);
    ASSERT_GE(bytes.size(), 10u);
    uint32_t when;
    // memcpy reads the four bytes without asking for an aligned address. The value is taken in the
    // byte order of the machine that runs the test.
    std::memcpy(&when, &bytes[4], 4);
    EXPECT_EQ(when, 1234u);
    // Five lists and three runs.
    EXPECT_EQ(bytes[8] | bytes[9] << 8, 8);
    KSBinObject back;
    ASSERT_TRUE(back.read_bin(KSPath(file)));
    EXPECT_EQ(back.tri_materials, (string_list{"a", "a", "b", "a"}));
    EXPECT_EQ(KSBinObject::count_material_runs({"a", "a", "b", "a"}), 3u);
    EXPECT_EQ(KSBinObject::longest_material_run({"a", "a", "b", "a"}), 2u);
    EXPECT_EQ(KSBinObject::count_material_runs({}), 0u);

    // Same object, same bytes.
    const std::string again = path("again.rvx.gz");
    ASSERT_TRUE(obj.write_file(KSPath(again)));
    // The inflated bytes are compared, so differences in the gzip wrapping do not matter.
    EXPECT_EQ(inflate(again), bytes);
}

TEST_F(BinObjectWrite, NormalsAreStoredAsBytes)
{
    KSBinObject obj = objectWith(3, {"a"});
    obj.normals = {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}};
    const std::string file = path("normals.rvx.gz");
    ASSERT_TRUE(obj.write_file(KSPath(file)));
    const std::vector<uint8_t> bytes = inflate(file);
    // Header 10 bytes; sphere 5 + 4 + 28; vertices 5 + 4 + 36; colours 5 + 4; then the
    // normal list's header and byte count.
    const size_t at = 10 + 37 + 45 + 9 + 5 + 4;
    // The sum above is 110, and three normals of three bytes each end at 119. The 36 bytes of
    // vertices are three nodes of three 4-byte floats.
    ASSERT_GE(bytes.size(), at + 9);
    const std::vector<uint8_t> normals(bytes.begin() + long(at), bytes.begin() + long(at) + 9);
    // 0 is stored as 7f, 1 as ff and -1 as 00, so the three groups of bytes are (0, 0, 1), (1, 0,
    // 0) and (0, -1, 0).
    EXPECT_EQ(normals, (std::vector<uint8_t>{0x7f, 0x7f, 0xff, 0xff, 0x7f, 0x7f, 0x7f, 0x00, 0x7f}));
}

// Both generations are compared with the original object, so a loss in the second write cannot
// hide behind an equal loss in the first. The positions are small whole numbers and 0.5, which a
// 4-byte float holds exactly.
TEST_F(BinObjectWrite, ReadWriteReadKeepsPositionsListsAndAttributes)
{
    KSBinObject obj = objectWith(5, {"a", "b"});
    obj.va_floats = {0.5f, 1.5f};
    obj.va_ints = {7, 8, 9};
    obj.colors = {{1, 0, 0, 1}};
    vai_list attribs;
    attribs[0] = {0, 1, 0};
    // Index 2 fits the three integers in va_ints but not the two values in va_floats, so a mix-up
    // of the two lists would be out of range.
    attribs[5] = {2, 2, 1};
    tci_list tex;
    tex[0] = {0, 1, 2};
    tex[1] = {2, 1, 0};
    // The new material name starts a run of its own. That is why this group may carry colours, a
    // second texture set and attributes which the groups before it lack.
    obj.add_triangle_group("c", {0, 1, 2}, {0, 1, 2}, {0, 0, 0}, tex, attribs);
    obj.add_point_group("RWY_WHITE_LIGHTS", {3, 4}, {3, 4});
    // The strip group is put in by hand, so every parallel strip list needs its one entry, even
    // where that entry is empty.
    obj.strip_vertices = {{0, 1, 2, 3}};
    obj.strip_normals = {{}};
    obj.strip_colors = {{}};
    obj.strip_texcoords = {tci_list{}};
    obj.strip_attribs = {vai_list{}};
    obj.strip_materials = {"d"};
    const std::string first = path("first.rvx.gz");
    ASSERT_TRUE(obj.write_file(KSPath(first)));

    KSBinObject read1;
    ASSERT_TRUE(read1.read_bin(KSPath(first)));
    const std::string second = path("second.rvx.gz");
    ASSERT_TRUE(read1.write_file(KSPath(second)));
    KSBinObject read2;
    ASSERT_TRUE(read2.read_bin(KSPath(second)));
    for (const KSBinObject* back : {&read1, &read2}) {
        EXPECT_EQ(back->gbs_center, obj.gbs_center);
        ASSERT_EQ(back->nodes.size(), obj.nodes.size());
        for (size_t i = 0; i < obj.nodes.size(); ++i)
            EXPECT_EQ(back->nodes[i], obj.nodes[i]) << i;
        EXPECT_EQ(back->texcoords, obj.texcoords);
        EXPECT_EQ(back->colors, obj.colors);
        EXPECT_EQ(back->va_floats, obj.va_floats);
        EXPECT_EQ(back->va_ints, obj.va_ints);
        EXPECT_EQ(back->tri_vertices, obj.tri_vertices);
        EXPECT_EQ(back->tri_normals, obj.tri_normals);
        EXPECT_EQ(back->tri_colors, obj.tri_colors);
        EXPECT_EQ(back->tri_texcoords, obj.tri_texcoords);
        EXPECT_EQ(back->tri_attribs, obj.tri_attribs);
        EXPECT_EQ(back->tri_materials, obj.tri_materials);
        EXPECT_EQ(back->pt_vertices, obj.pt_vertices);
        EXPECT_EQ(back->pt_normals, obj.pt_normals);
        EXPECT_EQ(back->pt_materials, obj.pt_materials);
        EXPECT_EQ(back->strip_vertices, obj.strip_vertices);
    }
    // Normals come back within one step of their byte encoding.
    ASSERT_EQ(read2.normals.size(), obj.normals.size());
    // (0, 0, 1) comes back as about (-0.0039, -0.0039, 1), which is 0.0055 away. The limit of 2.5
    // / 127.5, about 0.0196, leaves room for the second encoding that read2 has been through.
    for (size_t i = 0; i < obj.normals.size(); ++i)
        EXPECT_LT((read2.normals[i] - obj.normals[i]).length(), 2.5f / 127.5f) << i;
}

TEST_F(BinObjectWrite, BrokenObjectsAndPathsAreRefused)
{
    // Groups of one run must carry the lists its first group carries.
    KSBinObject lacking = objectWith(5, {"a"});
    // Joins the run of the first "a" group but has neither its normals nor its texture
    // coordinates.
    lacking.add_triangle_group("a", {0, 1, 2});
    EXPECT_FALSE(lacking.write_file(KSPath(path("lacking.rvx.gz"))));
    KSBinObject outside = objectWith(5, {"a"});
    // With five nodes the valid indices are 0 to 4, so 5 is the first one outside.
    outside.tri_vertices[0][1] = 5;
    EXPECT_FALSE(outside.write_file(KSPath(path("outside.rvx.gz"))));
    KSBinObject empty = objectWith(5, {});
    // The group is accepted when it is added; it is the writer that refuses a group without
    // vertices.
    empty.add_triangle_group("a", {});
    EXPECT_FALSE(empty.write_file(KSPath(path("empty.rvx.gz"))));
    // Returning false is not enough: a refused object must not leave a partial file either.
    for (const char* name : {"lacking.rvx.gz", "outside.rvx.gz", "empty.rvx.gz"})
        EXPECT_FALSE(fs::exists(path(name))) << name;

    // A folder where the file should go: nothing written, nothing left behind.
    fs::create_directories(path("taken.rvx.gz"));
    // The object itself is valid, so only the path can make this write fail.
    KSBinObject good = objectWith(5, {"a"});
    EXPECT_FALSE(good.write_file(KSPath(path("taken.rvx.gz"))));
    EXPECT_FALSE(fs::exists(path("taken.rvx.gz.tmp")));
}

// The listing goes to the given name with ".gz" added, so it is inflated before its text is
// searched.
TEST_F(BinObjectWrite, TextListingNamesListsAndGroups)
{
    KSBinObject obj = objectWith(3, {"a"});
    obj.creation_time = 0;
    ASSERT_TRUE(obj.write_ascii(KSPath(path("tile.txt"))));
    const std::vector<uint8_t> bytes = inflate(path("tile.txt.gz"));
    const std::string text(bytes.begin(), bytes.end());
    // The comparison stops after "# Created ", which leaves the form of the date out of the test.
    EXPECT_EQ(text.rfind("# VANESIM Scenery\n# Version 0.4\n# Created ", 0), 0u);
    EXPECT_NE(text.find("# gbs 6378137.00000 10.00000 20.00000 50.00\n"), std::string::npos);
    EXPECT_NE(text.find("v 1.00000 0.00000 0.50000\n"), std::string::npos);
    EXPECT_NE(text.find("vn 0.00000 0.00000 1.00000\n"), std::string::npos);
    // The nodes are (0, 0, 0.5), (1, 0, 0.5) and (2, 0, 0.5), so the group's sphere has its centre
    // at (1, 0, 0.5) and radius 1. Each corner of the face is a vertex index and a texture
    // coordinate index, both counted from 0.
    EXPECT_NE(text.find("# triangle groups\n\n# usemtl a\n# bs 1.0000 0.0000 0.5000 1.00\nf 0/0 1/1 2/2\n"),
              std::string::npos)
        << text;
}

} // namespace
