/*
 * Turns a KSBinObject into a gzip-compressed RVX file or a gzip-compressed text listing, and holds
 * the helpers that append groups and measure runs of equal material names. write_file checks the
 * four kinds of group, picks the file version from the list sizes, builds the whole file in a
 * ByteWriter and hands it to writeGzipped. Nothing reaches the disk before that last step, so a
 * refused object leaves an existing file as it was. Consecutive groups of one material become one
 * file object, whose first group decides which index lists the whole run writes. write_ascii
 * builds its text with tests of its own and ends in the same writeGzipped.
 */
#include "keelson/io/ks_binobj/binobj.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/sphere.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/platform/local_time.hpp"

#include <zlib.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

/// The bytes of a file being written, in the file's order.
class ByteWriter
{
public:
    // The size of T fixes how many bytes go out, so the casts at the call sites are part of the
    // file format: uint32_t(name.size()) without its cast would write 8 bytes on a 64-bit
    // platform. The bytes keep the host's order, which is the file's order only on a little-endian
    // host.
    template <typename T>
    void put(T value)
    {
        char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        _out.append(bytes, sizeof(T));
    }
    void putBytes(const void* p, size_t n) { _out.append(static_cast<const char*>(p), n); }
    // Narrows n without a check, so the version must already be wide enough for it when this is
    // called.
    void putCount(uint16_t version, size_t n)
    {
        if (version >= 10)
            put(int32_t(n));
        else
            put(uint16_t(n));
    }
    const std::string& bytes() const { return _out; }

private:
    std::string _out;
};

// Drops the fraction of a second and keeps the 32 bits that the file gives the creation time.
uint32_t nowSeconds()
{
    return uint32_t(keelson::platform::wallClockNanoseconds() / 1000000000);
}

/// Writes `bytes` gzip-compressed at the best level to a temporary file beside `path`, then
/// renames it over `path`.
bool writeGzipped(const KSPath& path, const std::string& bytes, bool text)
{
    KSPath target(path);
    const int made = target.createDir(0755);
    // Both 0 and -1 let the write go on; any other result ends it before a file is opened.
    if (made != 0 && made != -1) {
        KS_LOG(KS_IO, KS_ALERT, "ERROR: opening " << path << " for writing!");
        return false;
    }
    // The temporary file lies in the target's folder, so the rename stays within one file system.
    const KSPath temporary(path.utf8Str() + ".tmp");
    gzFile file = gzopen(temporary.c_str(), text ? "w9" : "wb9");
    if (!file) {
        KS_LOG(KS_IO, KS_ALERT, "ERROR: opening " << path << " for writing!");
        return false;
    }
    size_t done = 0;
    bool ok = true;
    // gzwrite returns an int, so a chunk is held to 1 << 30 bytes, which an int can represent; 2.5
    // GiB goes out as 1, 1 and 0.5 GiB. A failed write returns another number and ends the loop.
    while (ok && done < bytes.size()) {
        const unsigned chunk = unsigned(std::min<size_t>(bytes.size() - done, 1u << 30));
        ok = gzwrite(file, bytes.data() + done, chunk) == int(chunk);
        done += chunk;
    }
    // gzclose flushes the last compressed data and can fail on its own, for example on a full
    // disk. It stands left of the && so that the file is closed even after a failed gzwrite.
    ok = gzclose(file) == Z_OK && ok;
    KSPath written(temporary);
    if (!ok || !written.rename(target)) {
        KS_LOG(KS_IO, KS_ALERT, "Error while writing file " << path);
        written.remove();
        return false;
    }
    return true;
}

// One kind of group under common field names, so that the same code checks and writes points,
// triangles, strips and fans. The lists are references into the object: nothing is copied, and a
// GroupKind must not outlive its object.
struct GroupKind {
    uint8_t type;
    const char* name;
    const group_list& vertices;
    const group_list& normals;
    const group_list& colors;
    const group_tci_list& texcoords;
    const group_vai_list& attribs;
    const string_list& materials;
};

// Attributes 0 to 3 take bits 0 to 3, and 4 to 7 take bits 8 to 11. Attribute 2 gives 0x4;
// attribute 5 gives 0x100 << 1 = 0x200.
uint32_t attributeBit(size_t a)
{
    return a < 4 ? (1u << a) : (0x100u << (a - 4));
}

/// The index lists of group g that a tuple carries, in tuple order (vertex first), under
/// the masks of the run's first group.
std::vector<const int_list*> tupleLists(const GroupKind& kind, size_t g, uint8_t indexMask, uint32_t attributeMask)
{
    // The order of the pushes is the order of the indices in the file, so it must not change. The
    // pointers lead into the object's own lists.
    std::vector<const int_list*> lists{&kind.vertices[g]};
    if (indexMask & KS_IDX_NORMALS)
        lists.push_back(&kind.normals[g]);
    if (indexMask & KS_IDX_COLORS)
        lists.push_back(&kind.colors[g]);
    // The bits of the four sets are adjacent, so a shift finds each one: set 2 is 0x08 << 2 =
    // 0x20, which is KS_IDX_TEXCOORDS_2.
    for (size_t s = 0; s < 4; ++s)
        if (indexMask & (KS_IDX_TEXCOORDS_0 << s))
            lists.push_back(&kind.texcoords[g][s]);
    for (size_t a = 0; a < 8; ++a)
        if (attributeMask & attributeBit(a))
            lists.push_back(&kind.attribs[g][a]);
    return lists;
}

} // namespace

// Each parallel list grows by one entry, including those with nothing to hold, because checkKind
// refuses a kind whose lists differ in length. Indices are stored unchecked until the object is
// written.
bool KSBinObject::add_point_group(const std::string& material, const int_list& vertices, const int_list& normals,
                                  const int_list& colors)
{
    pt_materials.push_back(material);
    pt_vertices.push_back(vertices);
    pt_normals.push_back(normals);
    pt_colors.push_back(colors);
    pt_texcoords.emplace_back();
    pt_attribs.emplace_back();
    return true;
}

// Groups keep the order of the calls. Adding the groups of one material one after the other lets
// writeObjects put them into a single file object; a later group of such a run must then carry
// every index list that the first one has.
bool KSBinObject::add_triangle_group(const std::string& material, const int_list& vertices, const int_list& normals,
                                     const int_list& colors, const tci_list& texcoords, const vai_list& attribs)
{
    tri_materials.push_back(material);
    tri_vertices.push_back(vertices);
    tri_normals.push_back(normals);
    tri_colors.push_back(colors);
    tri_texcoords.push_back(texcoords);
    tri_attribs.push_back(attribs);
    return true;
}

// Only neighbours are compared, so a, a, b, a gives 3 runs. The split must match the one in
// writeObjects, since write_file stores the object count from here before it writes the objects.
size_t KSBinObject::count_material_runs(const string_list& materials)
{
    size_t runs = 0;
    for (size_t i = 0; i < materials.size(); ++i)
        if (i == 0 || materials[i] != materials[i - 1])
            ++runs;
    return runs;
}

// For a, a, b, a the run lengths go 1, 2, 1, 1 and the result is 2; an empty list gives 0.
size_t KSBinObject::longest_material_run(const string_list& materials)
{
    size_t longest = 0, run = 0;
    for (size_t i = 0; i < materials.size(); ++i) {
        run = (i > 0 && materials[i] == materials[i - 1]) ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    return longest;
}

namespace {

/// Checks the writers' input contract for one kind: parallel lists, no empty vertex list,
/// every list a run's first group carries present and as long as the vertex list, every
/// index inside its list. False (and the reason in the log) otherwise.
bool checkKind(const KSBinObject& obj, const GroupKind& kind)
{
    const size_t n = kind.vertices.size();
    // The loop below reads all these lists with the same g, so their lengths must agree first.
    if (kind.materials.size() != n || kind.normals.size() != n || kind.colors.size() != n ||
        kind.texcoords.size() != n || kind.attribs.size() != n) {
        KS_LOG(KS_IO, KS_ALERT, "KSBinObject: the " << kind.name << " group lists differ in length");
        return false;
    }
    // An attribute index does not say which of the two value lists it points into, so the longer
    // one sets the limit.
    const size_t attribSize = std::max(obj.va_floats.size(), obj.va_ints.size());
    for (size_t g = 0; g < n; ++g) {
        if (kind.vertices[g].empty()) {
            KS_LOG(KS_IO, KS_ALERT, "KSBinObject: " << kind.name << " group " << g << " has no vertex");
            return false;
        }
        auto inside = [&](const int_list& list, size_t size) {
            for (int32_t i : list)
                if (i < 0 || size_t(i) >= size)
                    return false;
            return true;
        };
        // An empty list passes, which lets a group go without normals or colours. Whether a list
        // is as long as the vertex list is settled in writeObjects, where the masks of the run are
        // known.
        bool ok = inside(kind.vertices[g], obj.nodes.size()) && inside(kind.normals[g], obj.normals.size()) &&
                  inside(kind.colors[g], obj.colors.size());
        for (const int_list& set : kind.texcoords[g])
            ok = ok && inside(set, obj.texcoords.size());
        for (const int_list& set : kind.attribs[g])
            ok = ok && inside(set, attribSize);
        if (!ok) {
            KS_LOG(KS_IO, KS_ALERT, "KSBinObject: " << kind.name << " group " << g << " has an index out of range");
            return false;
        }
    }
    return true;
}

// Takes 1 + 2 + 2 = 5 bytes below version 10 and 1 + 4 + 4 = 9 from version 10 on.
void writeObjectHeader(ByteWriter& out, uint16_t version, uint8_t type, size_t props, size_t elements)
{
    out.put(type);
    out.putCount(version, props);
    out.putCount(version, elements);
}

// Writes one file object per run of equal materials, with one element per group. On false, out
// ends in a partial object and must be dropped; write_file does so by returning before
// writeGzipped.
bool writeObjects(ByteWriter& out, uint16_t version, const GroupKind& kind)
{
    const size_t width = version >= 10 ? 4 : 2;
    for (size_t start = 0; start < kind.vertices.size();) {
        size_t end = start + 1;
        while (end < kind.vertices.size() && kind.materials[end] == kind.materials[start])
            ++end;
        // A file object has one mask for all its elements, so the run's first group supplies it.
        // Normals and texture set 0 give 0x01 | 0x02 | 0x08 = 0x0B. A list that only a later group
        // carries is not written.
        uint8_t indexMask = KS_IDX_VERTICES;
        if (!kind.normals[start].empty())
            indexMask |= KS_IDX_NORMALS;
        if (!kind.colors[start].empty())
            indexMask |= KS_IDX_COLORS;
        for (size_t s = 0; s < 4; ++s)
            if (!kind.texcoords[start][s].empty())
                indexMask |= uint8_t(KS_IDX_TEXCOORDS_0 << s);
        uint32_t attributeMask = 0;
        for (size_t a = 0; a < 8; ++a)
            if (!kind.attribs[start][a].empty())
                attributeMask |= attributeBit(a);

        const std::string& name = kind.materials[start];
        // The property count must follow the same condition as the attribute property below, or a
        // reader would lose its place.
        writeObjectHeader(out, version, kind.type, attributeMask ? 3 : 2, end - start);
        out.put(uint8_t(KS_MATERIAL));
        out.put(uint32_t(name.size()));
        out.putBytes(name.data(), name.size());
        out.put(uint8_t(KS_INDEX_TYPES));
        out.put(uint32_t(1));
        out.put(indexMask);
        if (attributeMask) {
            out.put(uint8_t(KS_VERTEX_ATTRIBUTE_TYPES));
            out.put(uint32_t(4));
            out.put(attributeMask);
        }
        const size_t perTuple = size_t(std::popcount(indexMask)) + size_t(std::popcount(attributeMask));
        for (size_t g = start; g < end; ++g) {
            const std::vector<const int_list*> lists = tupleLists(kind, g, indexMask, attributeMask);
            const size_t tuples = kind.vertices[g].size();
            // The tuple loop reads entry k of each list up to the vertex count, so a shorter list
            // would be read past its end.
            for (const int_list* list : lists)
                if (list->size() != tuples) {
                    KS_LOG(KS_IO, KS_ALERT,
                           "KSBinObject: " << kind.name << " group " << g << " of material " << name
                                           << " lacks index lists its run's first group has");
                    return false;
                }
            // With mask 0x0B and no attributes a tuple has three indices, so a single triangle
            // takes 2 * 3 * 3 = 18 bytes in version 7 and 36 in version 10. The element's size
            // field has 32 bits, hence the limit.
            const size_t bytes = width * perTuple * tuples;
            if (bytes > UINT32_MAX) {
                KS_LOG(KS_IO, KS_ALERT, "KSBinObject: " << kind.name << " group " << g << " is too large");
                return false;
            }
            out.put(uint32_t(bytes));
            // Indices are interleaved by corner: with normals and one texture set the order is v0
            // n0 t0 v1 n1 t1.
            for (size_t k = 0; k < tuples; ++k)
                for (const int_list* list : lists) {
                    // The narrow form loses nothing, because write_file picks it only when each
                    // indexed list has fewer than 65535 entries.
                    if (width == 2)
                        out.put(uint16_t((*list)[k] & 0xFFFF));
                    else
                        out.put(int32_t((*list)[k]));
                }
        }
        start = end;
    }
    return true;
}

} // namespace

bool KSBinObject::write_file(const KSPath& path)
{
    // The initialisers go by position, and vertices, normals and colours share one type, so a
    // swapped pair would still compile.
    const GroupKind kinds[] = {
        {KS_POINTS, "points", pt_vertices, pt_normals, pt_colors, pt_texcoords, pt_attribs, pt_materials},
        {KS_TRIANGLE_FACES, "triangles", tri_vertices, tri_normals, tri_colors, tri_texcoords, tri_attribs,
         tri_materials},
        {KS_TRIANGLE_STRIPS, "strips", strip_vertices, strip_normals, strip_colors, strip_texcoords, strip_attribs,
         strip_materials},
        {KS_TRIANGLE_FANS, "fans", fan_vertices, fan_normals, fan_colors, fan_texcoords, fan_attribs, fan_materials},
    };
    for (const GroupKind& kind : kinds) {
        KS_LOG(KS_IO, KS_DEBUG,
               kind.name << " size = " << kind.vertices.size() << "  materials = " << kind.materials.size());
        if (!checkKind(*this, kind)) {
            KS_LOG(KS_IO, KS_ALERT, "Error while writing file " << path);
            return false;
        }
    }
    KS_LOG(KS_IO, KS_DEBUG,
           "nodes = " << nodes.size() << " colors = " << colors.size() << " normals = " << normals.size()
                      << " tex coords = " << texcoords.size());

    // The comparison is strict: 65534 nodes still fit version 7, with 65533 as the highest index,
    // while 65535 nodes lead to version 10.
    bool fits16 = nodes.size() < 65535 && normals.size() < 65535 && texcoords.size() < 65535 &&
                  colors.size() < 65535 && va_floats.size() < 65535 && va_ints.size() < 65535;
    for (const GroupKind& kind : kinds)
        fits16 = fits16 && longest_material_run(kind.materials) < 32767;
    version = fits16 ? 7 : 10;

    ByteWriter out;
    out.put(uint32_t(0x4B530000u | version));
    out.put(creation_time ? *creation_time : nowSeconds());
    // Five objects are written even when their lists are empty: sphere, vertices, colours, normals
    // and texture coordinates. The sum must match what is written below; one run of triangles and
    // no attribute values give 6.
    size_t objects = 5 + (va_floats.empty() ? 0 : 1) + (va_ints.empty() ? 0 : 1);
    for (const GroupKind& kind : kinds)
        objects += count_material_runs(kind.materials);
    KS_LOG(KS_IO, KS_DEBUG, "total top level objects = " << objects);
    // Many short runs can pass the tests above and still overflow a 16-bit object count, as 70000
    // triangle groups with alternating materials do. The change must come before putCount, since
    // version sets the width of this count and of the later counts and indices.
    if (version < 10 && objects > 65535)
        version = 10;
    out.putCount(version, objects);

    writeObjectHeader(out, version, KS_BOUNDING_SPHERE, 0, 1);
    // Three doubles and one float: 3 * 8 + 4 = 28 bytes.
    out.put(uint32_t(28));
    out.put(gbs_center.x());
    out.put(gbs_center.y());
    out.put(gbs_center.z());
    out.put(gbs_radius);

    writeObjectHeader(out, version, KS_VERTEX_LIST, 0, 1);
    out.put(uint32_t(12 * nodes.size()));
    // Positions shrink from double to float. Being relative to the centre, which is written in
    // double, they stay small enough for this: near 1000 a float still has steps of about 0.00006.
    for (const KSVec3<double>& p : nodes) {
        out.put(float(p.x()));
        out.put(float(p.y()));
        out.put(float(p.z()));
    }
    writeObjectHeader(out, version, KS_COLOR_LIST, 0, 1);
    out.put(uint32_t(16 * colors.size()));
    for (const KSVec4<float>& c : colors)
        for (size_t i = 0; i < 4; ++i)
            out.put(c[i]);
    writeObjectHeader(out, version, KS_NORMAL_LIST, 0, 1);
    out.put(uint32_t(3 * normals.size()));
    for (const KSVec3<float>& n : normals)
        for (size_t i = 0; i < 3; ++i)
            out.put(ksEncodeNormalComponent(n[i]));
    writeObjectHeader(out, version, KS_TEXCOORD_LIST, 0, 1);
    out.put(uint32_t(8 * texcoords.size()));
    for (const KSVec2<float>& t : texcoords) {
        out.put(t.x());
        out.put(t.y());
    }
    // The values the attribute index lists point into.
    if (!va_floats.empty()) {
        writeObjectHeader(out, version, KS_VA_FLOAT_LIST, 0, 1);
        out.put(uint32_t(4 * va_floats.size()));
        for (float f : va_floats)
            out.put(f);
    }
    if (!va_ints.empty()) {
        writeObjectHeader(out, version, KS_VA_INTEGER_LIST, 0, 1);
        out.put(uint32_t(4 * va_ints.size()));
        for (int32_t i : va_ints)
            out.put(i);
    }
    for (const GroupKind& kind : kinds)
        if (!writeObjects(out, version, kind)) {
            KS_LOG(KS_IO, KS_ALERT, "Error while writing file " << path);
            return false;
        }
    // The header word carries the version chosen last.
    std::string bytes = out.bytes();
    // For version 10 the word is 0x4B53000A, stored as 0A 00 53 4B, so the version comes before
    // the magic.
    const uint32_t header = 0x4B530000u | version;
    std::memcpy(bytes.data(), &header, sizeof header);
    return writeGzipped(path, bytes, false);
}

// Lists triangles and strips only, with positions as stored, relative to the centre. It does not
// run checkKind, so listGroups makes the tests it needs itself.
bool KSBinObject::write_ascii(const KSPath& path)
{
    KS_LOG(KS_IO, KS_INFO, "Output file = " << path);
    std::string text;
    char line[512];
    auto add = [&](const char* format, auto... values) {
        std::snprintf(line, sizeof line, format, values...);
        text += line;
    };
    text += "# VANESIM Scenery\n";
    add("# Version %s\n", "0.4");
    const int64_t now = creation_time ? int64_t(*creation_time) : int64_t(nowSeconds());
    // The time is printed in the local zone, so one creation_time can give different text on
    // machines set to different zones.
    const std::tm local = keelson::platform::localBrokenDownTime(now);
    char when[256];
    std::strftime(when, sizeof when, "%a %b %d %H:%M:%S %Z %Y", &local);
    add("# Created %s\n\n", when);
    add("# gbs %.5f %.5f %.5f %.2f\n\n", gbs_center.x(), gbs_center.y(), gbs_center.z(), double(gbs_radius));
    text += "# vertex list\n";
    for (const KSVec3<double>& p : nodes)
        add("v %.5f %.5f %.5f\n", p.x(), p.y(), p.z());
    text += "\n# vertex normal list\n";
    for (const KSVec3<float>& n : normals)
        add("vn %.5f %.5f %.5f\n", double(n.x()), double(n.y()), double(n.z()));
    text += "\n# texture coordinate list\n";
    for (const KSVec2<float>& t : texcoords)
        add("vt %.5f %.5f\n", double(t.x()), double(t.y()));
    text += "\n";

    auto listGroups = [&](const char* title, const char* tag, const group_list& vertices,
                          const group_tci_list& tex, const string_list& materials) {
        // A kind without groups succeeds and leaves out its title.
        if (vertices.empty())
            return true;
        if (tex.size() != vertices.size() || materials.size() != vertices.size())
            return false;
        text += title;
        for (size_t start = 0; start < vertices.size();) {
            size_t end = start + 1;
            while (end < vertices.size() && materials[end] == materials[start])
                ++end;
            KSSphere<double> sphere;
            for (size_t g = start; g < end; ++g)
                for (int32_t i : vertices[g])
                    if (i >= 0 && size_t(i) < nodes.size())
                        sphere.expandBy(nodes[size_t(i)]);
            add("\n# usemtl %s\n", materials[start].c_str());
            add("# bs %.4f %.4f %.4f %.2f\n", sphere.getCenter().x(), sphere.getCenter().y(), sphere.getCenter().z(),
                sphere.getRadius());
            for (size_t g = start; g < end; ++g) {
                // Each corner prints as vertex index / index of texture set 0, so that set must
                // match the vertex list in length. A group without it fails the whole listing
                // before anything is written to disk.
                if (tex[g][0].size() != vertices[g].size())
                    return false;
                text += tag;
                // Appending corner by corner keeps the length of a group's line free of the size
                // of the buffer that add formats into.
                for (size_t k = 0; k < vertices[g].size(); ++k)
                    add(" %d/%d", vertices[g][k], tex[g][0][k]);
                text += "\n";
            }
            start = end;
        }
        return true;
    };
    if (!listGroups("# triangle groups\n", "f", tri_vertices, tri_texcoords, tri_materials) ||
        !listGroups("# triangle strips\n", "ts", strip_vertices, strip_texcoords, strip_materials)) {
        KS_LOG(KS_IO, KS_ALERT, "Error while writing file " << path << ": a group lacks texture indices");
        return false;
    }
    const KSPath gz(path.utf8Str() + ".gz");
    if (!writeGzipped(gz, text, true)) {
        KS_LOG(KS_IO, KS_ALERT, "ERROR: gzip " << path << " failed!");
        return false;
    }
    return true;
}
