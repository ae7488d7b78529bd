#pragma once
// The binary terrain object: one RVX file in memory. A file holds the triangulated surface
// of a scenery tile (or of one object placed on it) as shared vertex, normal, colour,
// texture-coordinate and attribute lists plus groups of points, triangles, strips and fans
// that index them, each group tagged with a material name. Files are gzip-compressed and
// little-endian; an uncompressed file reads the same.
//
//   offset 0  header word: version (16 bits), then the magic 'S' 'K'
//          4  creation time (ignored)
//          8  object count (16 bits below version 10, 32 bits from 10 on)
//          .. objects: type, property count, element count, properties, elements
//
// Positions in `nodes` are relative to `gbs_center`, in memory as in the file: the reader
// leaves them as stored and the writers write them as they are, so a read object written
// again keeps its positions. A consumer adds the centre itself.
//
// The writers (write_file, write_ascii) produce version 7 while every list and run of
// groups fits 16 bits, else version 10; they write to a temporary file and rename it, so an
// existing tile is never half overwritten. Diagnostics go to the log.
//
// The reader inflates the file once and parses the bytes in memory. Every count is
// compared with what is left of the data before anything is sized by it, and after the
// read every group index is compared with the list it indexes, so a corrupt or hostile
// file is refused with an exception of the ks_exception family (naming the object) and
// never makes the reader read outside its data or allocate beyond it.
//
// Threads: an object belongs to the thread that reads or fills it; reads of different
// files run in parallel (the pager's threads) and share nothing.

#include "keelson/math/vec2.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/math/vec4.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class KSPath;

/// Object type codes of the file.
enum KSBinObjectTypes : uint8_t {
    KS_BOUNDING_SPHERE = 0,
    KS_VERTEX_LIST = 1,
    KS_NORMAL_LIST = 2,
    KS_TEXCOORD_LIST = 3,
    KS_COLOR_LIST = 4,
    KS_VA_FLOAT_LIST = 5,
    KS_VA_INTEGER_LIST = 6,
    KS_POINTS = 9,
    KS_TRIANGLE_FACES = 10,
    KS_TRIANGLE_STRIPS = 11,
    KS_TRIANGLE_FANS = 12
};

/// Property codes of group objects.
enum KSBinPropertyTypes : uint8_t { KS_MATERIAL = 0, KS_INDEX_TYPES = 1, KS_VERTEX_ATTRIBUTE_TYPES = 2 };

/// Bits of the index mask: which index lists each tuple of a group carries.
enum KSBinIndexTypes : uint8_t {
    KS_IDX_VERTICES = 0x01,
    KS_IDX_NORMALS = 0x02,
    KS_IDX_COLORS = 0x04,
    KS_IDX_TEXCOORDS_0 = 0x08,
    KS_IDX_TEXCOORDS_1 = 0x10,
    KS_IDX_TEXCOORDS_2 = 0x20,
    KS_IDX_TEXCOORDS_3 = 0x40
};

using int_list = std::vector<int32_t>;
using group_list = std::vector<int_list>;
/// Texture index lists of one group, sets 0 to 3.
using tci_list = std::array<int_list, 4>;
/// Attribute index lists of one group, 0 to 7.
using vai_list = std::array<int_list, 8>;
using group_tci_list = std::vector<tci_list>;
using group_vai_list = std::vector<vai_list>;
using string_list = std::vector<std::string>;

class KSBinObject
{
public:
    /// The largest inflated file the reader takes (bytes); a real tile is far smaller.
    static constexpr size_t kMaxFileBytes = size_t(1) << 30;

    KSBinObject() = default;

    /// Reads `path`, or `path` + ".gz" when the first does not open. True when the whole
    /// file was read; every failure throws a ks_io_exception whose location is the path
    /// with the index of the failing object as its line. Every list of the object is cleared first. The file is
    /// closed on every path. An exception leaves the object partly filled: discard it.
    bool read_bin(const KSPath& path);
    /// The same on the bytes of an inflated file; `name` is the path errors name.
    bool read_bin(const uint8_t* data, size_t size, const std::string& name);

    uint16_t version = 0;
    /// The creation time the writers put in the file (seconds since 1970); the current time
    /// when unset. Tools that must give the same bytes for the same input set it.
    std::optional<uint32_t> creation_time;
    KSVec3<double> gbs_center;
    float gbs_radius = 0;

    std::vector<KSVec3<double>> nodes;
    std::vector<KSVec4<float>> colors;
    std::vector<KSVec3<float>> normals;
    std::vector<KSVec2<float>> texcoords;
    std::vector<float> va_floats;
    std::vector<int32_t> va_ints;

    group_list pt_vertices, pt_normals, pt_colors;
    group_tci_list pt_texcoords;
    group_vai_list pt_attribs;
    string_list pt_materials;

    group_list tri_vertices, tri_normals, tri_colors;
    group_tci_list tri_texcoords;
    group_vai_list tri_attribs;
    string_list tri_materials;

    group_list strip_vertices, strip_normals, strip_colors;
    group_tci_list strip_texcoords;
    group_vai_list strip_attribs;
    string_list strip_materials;

    group_list fan_vertices, fan_normals, fan_colors;
    group_tci_list fan_texcoords;
    group_vai_list fan_attribs;
    string_list fan_materials;

    /// Empties every list and resets the centre, radius and version.
    void clear();

    /// Appends a point group; its texture and attribute entries stay empty.
    bool add_point_group(const std::string& material, const int_list& vertices, const int_list& normals = {},
                         const int_list& colors = {});
    /// Appends a triangle group.
    bool add_triangle_group(const std::string& material, const int_list& vertices, const int_list& normals = {},
                            const int_list& colors = {}, const tci_list& texcoords = {},
                            const vai_list& attribs = {});

    /// Writes the object as a gzip-compressed RVX file (folders created as needed); false,
    /// with a log line, when it cannot be written.
    bool write_file(const KSPath& path);
    /// Writes the text listing, gzip-compressed, to `path` + ".gz".
    bool write_ascii(const KSPath& path);

    /// The number of runs of equal consecutive names, and the longest run's length.
    static size_t count_material_runs(const string_list& materials);
    static size_t longest_material_run(const string_list& materials);
};

/// A normal as stored in the file: each component c in [-1, 1] becomes the integer part of
/// (c + 1) * 127.5.
uint8_t ksEncodeNormalComponent(float c);
/// The three bytes read back, normalised (a vector too short to have a direction gives 0).
KSVec3<float> ksDecodeNormal(uint8_t x, uint8_t y, uint8_t z);
