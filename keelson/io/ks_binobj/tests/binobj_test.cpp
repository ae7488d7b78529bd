// The RVX reader against files of the tests' own writer (make_fixtures.py, run by the build).

#include "keelson/debug/exception.hpp"
#include "keelson/io/ks_binobj/binobj.hpp"
#include "keelson/misc/path.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string fixture(const std::string& name)
{
    return std::string(KS_RVX_FIXTURES) + "/" + name;
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and do not compile in a
// function that returns an object. After a failed check the caller still gets whatever was read,
// which is why the tests assert sizes before indexing.
KSBinObject readFixture(const std::string& name)
{
    KSBinObject obj;
    EXPECT_TRUE(obj.read_bin(KSPath(fixture(name))));
    return obj;
}

// Leaves out the version, since it is used on files that differ in just that. Failures are
// reported at these lines, so a caller that compares several files needs a SCOPED_TRACE to show
// which one was meant.
void expectSameContent(const KSBinObject& a, const KSBinObject& b)
{
    EXPECT_EQ(a.gbs_center, b.gbs_center);
    EXPECT_EQ(a.gbs_radius, b.gbs_radius);
    EXPECT_EQ(a.nodes, b.nodes);
    EXPECT_EQ(a.normals, b.normals);
    EXPECT_EQ(a.texcoords, b.texcoords);
    EXPECT_EQ(a.colors, b.colors);
    EXPECT_EQ(a.pt_vertices, b.pt_vertices);
    EXPECT_EQ(a.pt_normals, b.pt_normals);
    EXPECT_EQ(a.pt_materials, b.pt_materials);
    EXPECT_EQ(a.tri_vertices, b.tri_vertices);
    EXPECT_EQ(a.tri_normals, b.tri_normals);
    EXPECT_EQ(a.tri_texcoords, b.tri_texcoords);
    EXPECT_EQ(a.tri_materials, b.tri_materials);
    EXPECT_EQ(a.strip_vertices, b.strip_vertices);
    EXPECT_EQ(a.strip_materials, b.strip_materials);
    EXPECT_EQ(a.fan_vertices, b.fan_vertices);
    EXPECT_EQ(a.fan_materials, b.fan_materials);
}

// The version 10 file is checked value by value and then serves as the reference for the others,
// so an error shared by all versions is still caught by the literal numbers.
TEST(BinObject, VersionsSixNineAndTenReadTheSame)
{
    const KSBinObject v10 = readFixture("basic_v10.rvx.gz");
    EXPECT_EQ(v10.version, 10);
    // Exact comparison works here because 6378137.0 has an exact double and 120.5 an exact float.
    EXPECT_EQ(v10.gbs_center, KSVec3<double>(6378137.0, 0, 0));
    EXPECT_EQ(v10.gbs_radius, 120.5f);
    ASSERT_EQ(v10.nodes.size(), 8u);
    EXPECT_EQ(v10.nodes[3], KSVec3<double>(10, 10, 0.5));
    EXPECT_EQ(v10.texcoords.size(), 8u);
    ASSERT_EQ(v10.colors.size(), 1u);
    EXPECT_EQ(v10.colors[0], KSVec4<float>(1, 0.5f, 0.25f, 1));

    // The Grass group (the degenerate one is dropped) and the Concrete group, whose index
    // property of the wrong size leaves the default mask: vertex and texture set 0.
    ASSERT_EQ(v10.tri_vertices.size(), 2u);
    EXPECT_EQ(v10.tri_materials, (string_list{"Grass", "Concrete"}));
    // Two triangles, 0 1 2 and 2 1 3, lie one after the other in a single flat list; three indices
    // make one triangle.
    EXPECT_EQ(v10.tri_vertices[0], (int_list{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(v10.tri_normals[0], (int_list{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(v10.tri_texcoords[0][0], (int_list{0, 1, 2, 2, 1, 3}));
    // A list the group does not use is present but empty, which keeps the lists parallel by group
    // number.
    EXPECT_TRUE(v10.tri_texcoords[0][1].empty());
    EXPECT_TRUE(v10.tri_colors[0].empty());
    EXPECT_EQ(v10.tri_vertices[1], (int_list{1, 3, 2}));
    EXPECT_EQ(v10.tri_texcoords[1][0], (int_list{1, 3, 2}));
    EXPECT_TRUE(v10.tri_normals[1].empty());
    // Strips and fans keep their own index order and are not split into triangles. Five indices
    // stand for three triangles: 0 1 2, 1 2 3 and 2 3 4 in a strip, 0 1 2, 0 2 3 and 0 3 4 in a
    // fan.
    EXPECT_EQ(v10.strip_vertices, (group_list{{0, 1, 2, 3, 4}}));
    EXPECT_EQ(v10.strip_materials, (string_list{"Rock"}));
    EXPECT_EQ(v10.fan_vertices, (group_list{{0, 1, 2, 3, 4}}));
    EXPECT_EQ(v10.fan_materials, (string_list{"Sand"}));
    // Four points with a repeated index are kept: only three-tuple elements are checked.
    EXPECT_EQ(v10.pt_vertices, (group_list{{4, 5, 6, 6}}));
    EXPECT_EQ(v10.pt_normals, (group_list{{4, 5, 6, 6}}));
    EXPECT_EQ(v10.pt_materials, (string_list{"RWY_WHITE_LIGHTS"}));

    for (const char* name : {"basic_v6.rvx.gz", "basic_v9.rvx.gz", "plain.rvx"}) {
        SCOPED_TRACE(name);
        const KSBinObject other = readFixture(name);
        expectSameContent(v10, other);
    }
    // The versions need their own check because expectSameContent does not look at them.
    EXPECT_EQ(readFixture("basic_v6.rvx.gz").version, 6);
    EXPECT_EQ(readFixture("basic_v9.rvx.gz").version, 9);
}

TEST(BinObject, NormalBytesReadBackAsUnitVectors)
{
    const KSBinObject obj = readFixture("basic_v10.rvx.gz");
    ASSERT_EQ(obj.normals.size(), 8u);
    // A zero component is stored as byte 127, which decodes to 127 / 127.5 - 1 = -0.0039216.
    // Scaling the vector (-0.0039216, -0.0039216, 1) to unit length then gives the three numbers
    // expected here.
    EXPECT_NEAR(obj.normals[0].x(), -0.0039215, 1e-7);
    EXPECT_NEAR(obj.normals[0].y(), -0.0039215, 1e-7);
    EXPECT_NEAR(obj.normals[0].z(), 0.9999846, 1e-7);
    // Straight up survives the byte round trip up to the byte's resolution.
    EXPECT_NEAR(obj.normals[1].z(), 1.0, 1e-4);
    // The component is mapped from -1..1 to 0..255 as (c + 1) * 127.5 with the fraction cut off.
    // Zero lands on 127.5 and becomes 127, so no byte stands for exactly zero.
    EXPECT_EQ(ksEncodeNormalComponent(1.0f), 255);
    EXPECT_EQ(ksEncodeNormalComponent(0.0f), 127);
    EXPECT_EQ(ksEncodeNormalComponent(-1.0f), 0);
}

TEST(BinObject, MaterialNamesKeepAtMost255BytesAndStopAtAZero)
{
    const KSBinObject longName = readFixture("long_name.rvx.gz");
    ASSERT_EQ(longName.tri_materials.size(), 1u);
    ASSERT_EQ(longName.tri_materials[0].size(), 255u);
    // The 27th character is an "a" again after the "z", so the name repeats the alphabet. The
    // check shows that the start of the name is kept and the excess is cut from its end.
    EXPECT_EQ(longName.tri_materials[0].substr(0, 27), "abcdefghijklmnopqrstuvwxyza");
    EXPECT_EQ(readFixture("zero_in_name.rvx.gz").tri_materials, (string_list{"Grass"}));
}

TEST(BinObject, AnyVersionWithTheMagicIsAcceptedAndFallsBackToGz)
{
    // 0 and 65535 are the two ends of a 16-bit version number. Neither is refused, and an object
    // without any lists is a valid result.
    for (const char* name : {"empty_v0.rvx.gz", "empty_v65535.rvx.gz"}) {
        const KSBinObject obj = readFixture(name);
        EXPECT_TRUE(obj.nodes.empty());
        EXPECT_TRUE(obj.tri_vertices.empty());
    }
    // The field must hold the value unsigned: in a signed 16-bit one it would read as -1.
    EXPECT_EQ(readFixture("empty_v65535.rvx.gz").version, 65535);
    // The name without ".gz" finds the compressed file.
    KSBinObject obj;
    EXPECT_TRUE(obj.read_bin(KSPath(fixture("fallback.rvx"))));
    EXPECT_EQ(obj.nodes.size(), 8u);
}

TEST(BinObject, ReadingAgainClearsEveryList)
{
    KSBinObject obj = readFixture("basic_v10.rvx.gz");
    // The attributes are added by hand so that leftovers would show, as the second file brings
    // none of its own.
    obj.va_floats.push_back(1.0f);
    obj.va_ints.push_back(7);
    ASSERT_TRUE(obj.read_bin(KSPath(fixture("basic_v9.rvx.gz"))));
    // Appending instead of clearing would give two colours, sixteen nodes and four triangle
    // groups.
    EXPECT_EQ(obj.colors.size(), 1u);
    EXPECT_TRUE(obj.va_floats.empty());
    EXPECT_TRUE(obj.va_ints.empty());
    EXPECT_EQ(obj.nodes.size(), 8u);
    EXPECT_EQ(obj.tri_vertices.size(), 2u);
}

// One damaged file and the error it must raise. Only the start of the message is compared, so
// details that follow it may vary.
struct BadFile {
    const char* file;
    const char* message; // the start of the exception's message
    int line;            // the object index the location names, -1 for none
};

TEST(BinObject, BadFilesAreRefusedWithTheirObject)
{
    // Failures before the first object, such as a missing file or a bad header, have no object to
    // name and carry -1. Objects are counted from 0, so the bounding sphere error is in object 0.
    // The range cases use the smallest bad values or one close to them: with 8 vertices the valid
    // indices are 0 to 7, so 8 is already refused.
    const BadFile cases[] = {
        {"missing.rvx", "Error opening for reading (and .gz)", -1},
        {"bad_magic.rvx.gz", "Bad RVX magic/version", -1},
        {"short_header.rvx.gz", "Unable to read RVX header: , code =0", -1},
        {"corrupt.rvx.gz", "Unable to read RVX header: ", -1},
        {"cut_header.rvx.gz", "Error reading RVX file header", -1},
        {"cut_vertices.rvx.gz", "Error while reading object", 1},
        {"huge_element.rvx.gz", "Error while reading object", 1},
        {"many_objects.rvx.gz", "Error while reading object", 1},
        {"short_sphere.rvx.gz", "Bounding sphere element of 20 bytes", 0},
        {"cut_properties.rvx.gz", "Error reading object properties", 5},
        {"many_properties.rvx.gz", "Error reading object properties", 0},
        {"cut_group_size.rvx.gz", "Error reading element size", 5},
        {"cut_group.rvx.gz", "Error reading element bytes", 5},
        {"huge_group_element.rvx.gz", "Error reading element bytes", 0},
        {"mask_zero.rvx.gz", "object index mask has no bits set", 1},
        {"vertex_out_of_range.rvx.gz", "Index out of range in object 4 element 1: vertex index 8 of 8", 4},
        {"normal_out_of_range.rvx.gz", "Index out of range in object 4 element 1: normal index 9 of 8", 4},
        {"texcoord_out_of_range.rvx.gz", "Index out of range in object 4 element 1: texture coordinate index 8",
         4},
        {"colour_out_of_range.rvx.gz", "Index out of range in object 4 element 1: colour index 1 of 1", 4},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.file);
        KSBinObject obj;
        try {
            obj.read_bin(KSPath(fixture(c.file)));
            // Reached whenever read_bin returns, whatever its result: a bad file has to throw. An
            // exception of another type is not caught here and ends the whole test, so the
            // remaining cases do not run.
            ADD_FAILURE() << "read without error";
        } catch (const ks_io_exception& e) {
            EXPECT_EQ(std::string(e.getMessage()).rfind(c.message, 0), 0u) << e.getMessage();
            // The location's line number carries the object index for these binary files.
            EXPECT_EQ(e.getLocation().getLine(), c.line);
            // Searches instead of comparing, because the fixture folder stands in front of the
            // file name.
            EXPECT_NE(std::string(e.getLocation().getPath()).find(c.file), std::string::npos);
        }
    }
}

TEST(BinObject, BytesInMemoryReadLikeTheFile)
{
    // A short header and an object count in memory: the same checks without a file.
    const uint8_t header[] = {10, 0, 0x53, 0x4B, 0, 0, 0, 0, 0, 0, 0, 0};
    KSBinObject obj;
    EXPECT_TRUE(obj.read_bin(header, sizeof header, "memory"));
    EXPECT_EQ(obj.version, 10);
    // Three bytes end inside the magic number, so even the first four bytes cannot be read.
    EXPECT_THROW(obj.read_bin(header, 3, "memory"), ks_io_exception);
}

// Six threads make 40 reads each, 240 in all. The workers only count their results in atomics, and
// the checks are made after all of them have been joined.
TEST(BinObject, ReadsOnManyThreadsAtOnceKeepTheirOwnBytes)
{
    // Reads share their inflate buffers once done: a cut file read after a whole one still
    // ends where it is cut, on any thread.
    const KSBinObject whole = readFixture("basic_v10.rvx.gz");
    std::vector<std::thread> threads;
    std::atomic<int> same{0}, refused{0};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                KSBinObject obj;
                // Half of the reads, 20 per thread and 120 in all, take the whole file and the
                // other half the cut one. Adding t makes neighbouring threads start with different
                // files, so both kinds of read overlap.
                if ((i + t) % 2 == 0) {
                    obj.read_bin(KSPath(fixture("basic_v10.rvx.gz")));
                    same += obj.nodes == whole.nodes && obj.tri_vertices == whole.tri_vertices &&
                            obj.tri_materials == whole.tri_materials;
                } else {
                    // An exception that leaves a thread's function ends the program, so the
                    // expected one has to be caught inside the thread. A cut file that reads
                    // without error adds nothing, and the total falls short of 120.
                    try {
                        obj.read_bin(KSPath(fixture("cut_vertices.rvx.gz")));
                    } catch (const ks_io_exception& e) {
                        refused += std::string(e.getMessage()).rfind("Error while reading object", 0) == 0;
                    }
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(same.load(), 120);
    EXPECT_EQ(refused.load(), 120);
}

} // namespace
