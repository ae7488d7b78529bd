/*
 * Turns the triangle, strip and fan groups of a read object into indexed triangles, gathered in
 * one bin per material name. addSurfaceGroups walks the groups; a small functor for each kind
 * yields corner positions, makeCorner turns each into a full vertex, and the bin merges equal
 * vertices through a hash table of slots. surfaceNode comes afterwards and copies the finished
 * vertex and index lists into OpenSceneGraph arrays, leaving the bins unchanged. The bins belong
 * to their object, while the set of names already warned about is shared by the whole process and
 * guarded by a mutex.
 */
#include "keelson/scene/landdb/tile_geometry_bin.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/mat.hpp"
#include "keelson/scene/material/matlib.hpp"

#include <osg/Group>
#include <osg/PrimitiveSet>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <set>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
// Selects the SSE2 forms of sameVertex and hashOf. The 64-bit test is needed because
// _mm_cvtsi128_si64 exists only there. Both forms must agree on which vertices are equal and on
// the hash, so a change to one has to be made in the other.
#define KS_BIN_VECTOR_LANES 1
#endif

namespace keelson {

namespace {

/// Warns once per process for each terrain name without a material.
bool firstMissing(const std::string& name)
{
    static std::mutex mutex;
    static std::set<std::string> warned;
    // Loads on several threads share the set, so the lookup and the insertion happen under one
    // lock; of two threads meeting the same name, just one gets true.
    std::lock_guard lock(mutex);
    return warned.insert(name).second;
}

/// The lists of one group of a kind.
struct GroupView {
    const int_list& vertices;
    const int_list& normals;
    const int_list& tex0;
    const int_list& tex1;
};

// The view holds references into the object's lists, so it must not outlive the object. Nothing
// here checks g: it has to be a valid index in all three lists, which addSurfaceGroups makes sure
// of before it calls the group functions.
GroupView viewOf(const group_list& vertices, const group_list& normals, const group_tci_list& texcoords, size_t g)
{
    return {vertices[g], normals[g], texcoords[g][0], texcoords[g][1]};
}

/// Corner k of a group; false when its vertex index lies outside the object.
bool makeCorner(const KSBinObject& obj, const GroupView& group, size_t k, const KSVec2<float>& scale0,
                const KSVec2<float>& scale1, KSBinVertex& out)
{
    // Indices are signed, so the negative case is tested before the cast to size_t; k itself is
    // not checked, since the functors yield only positions below the group's size.
    const int32_t vi = group.vertices[k];
    if (vi < 0 || size_t(vi) >= obj.nodes.size())
        return false;
    out.position = KSVec3<float>(obj.nodes[size_t(vi)]);
    // A normal list counts only when it pairs one to one with the vertex list. Otherwise the
    // vertex index picks the normal too: with 6 vertices and 4 normal indices, corner 2 uses
    // normals[vi], and the 4 indices are ignored.
    const int32_t ni = group.normals.size() == group.vertices.size() ? group.normals[k] : vi;
    // A file without normals gets the tile frame's up.
    out.normal = ni >= 0 && size_t(ni) < obj.normals.size() ? obj.normals[size_t(ni)] : KSVec3<float>(0, 0, 1);
    out.texCoords[0] = KSTileGeometryBin::groupTexCoord(obj.texcoords, group.tex0, scale0, k);
    out.texMask = 1;
    if (!group.tex1.empty()) {
        out.texCoords[1] = KSTileGeometryBin::groupTexCoord(obj.texcoords, group.tex1, scale1, k);
        out.texMask |= 2;
    }
    return true;
}

/// Adds the triangles (a, b, c) of corner positions `order` yields, skipping any with a
/// corner outside the object.
template <typename Order>
void addCorners(KSMaterialTriangleBin& bin, const KSBinObject& obj, const GroupView& group,
                const KSVec2<float>& scale0, const KSVec2<float>& scale1, Order&& order)
{
    // One group with a second set marks the whole bin, so makeGeometry then emits texture set 1
    // for all the bin's vertices, including those of groups that lack it.
    if (!group.tex1.empty())
        bin.setSecondaryTexCoords();
    const size_t size = group.vertices.size();
    if (size < 3)
        return;
    // All three corners are built before the bin is touched, so a triangle with a bad corner
    // leaves no stray vertex behind. The rest of the group still goes in.
    order(size, [&](size_t a, size_t b, size_t c) {
        KSBinVertex va, vb, vc;
        if (makeCorner(obj, group, a, scale0, scale1, va) && makeCorner(obj, group, b, scale0, scale1, vb) &&
            makeCorner(obj, group, c, scale0, scale1, vc))
            bin.addTriangle(va, vb, vc);
    });
}

// Position, normal and set 0 are the vertex's first eight floats, which the vector forms
// below read as two groups of four.
static_assert(offsetof(KSBinVertex, position) == 0 && offsetof(KSBinVertex, normal) == 12 &&
              offsetof(KSBinVertex, texCoords) == 24 && sizeof(KSVec2<float>) == 8);

// Used only by the plain form of hashOf, hence maybe_unused where the vector form is compiled.
[[maybe_unused]] uint32_t floatBits(float f)
{
    // Plain comparisons hold 0 and -0 equal: hash them alike.
    f += 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

} // namespace

KSMaterial* findTerrainMaterial(const KSMaterialCache* cache, const std::string& name)
{
    if (!cache)
        return nullptr;
    if (KSMaterial* material = cache->find(name))
        return material;
    // The fallback is looked up before the warning so that the message can say whether it is
    // missing as well. Later calls for the same name return the same result without logging.
    KSMaterial* fallback = cache->find(kFallbackTerrainMaterial);
    if (firstMissing(name))
        KS_LOG(KS_TERRAIN, KS_WARN,
               "Unknown terrain material \"" << name << "\": drawn as \"" << kFallbackTerrainMaterial << "\""
                                             << (fallback ? "" : ", which is missing too"));
    return fallback;
}

// ---- Vertices -----------------------------------------------------------------------------

namespace {

/// KSBinVertex::sameAs, inlined into the bins' searches.
[[gnu::always_inline]] inline bool sameVertex(const KSBinVertex& v, const KSBinVertex& o)
{
    const unsigned shared = v.texMask & o.texMask;
#ifdef KS_BIN_VECTOR_LANES
    // The eight first floats compared at once (ordered equality, as ==); set 0 counts where
    // both have it.
    const char* a = reinterpret_cast<const char*>(&v);
    const char* b = reinterpret_cast<const char*>(&o);
    const __m128 low = _mm_cmpeq_ps(_mm_loadu_ps(reinterpret_cast<const float*>(a)),
                                    _mm_loadu_ps(reinterpret_cast<const float*>(b)));
    // Byte 16 is the normal's y, so this load covers normal y and z and both floats of set 0.
    const __m128 high = _mm_cmpeq_ps(_mm_loadu_ps(reinterpret_cast<const float*>(a + 16)),
                                     _mm_loadu_ps(reinterpret_cast<const float*>(b + 16)));
    const int equal = _mm_movemask_ps(low) | _mm_movemask_ps(high) << 4;
    // Bits 0 to 5 are position and normal, bits 6 and 7 are set 0. When only one vertex has set 0,
    // a difference there is masked out with 0x3F and does not separate them.
    const int needed = shared & 1u ? 0xFF : 0x3F;
    if ((equal & needed) != needed)
        return false;
    if ((shared & ~1u) == 0)
        return true;
    for (int s = 1; s < 4; ++s)
#else
    if (!(v.position == o.position) || !(v.normal == o.normal))
        return false;
    for (int s = 0; s < 4; ++s)
#endif
        if ((shared & (1u << s)) && !(v.texCoords[s] == o.texCoords[s]))
            return false;
    return true;
}

} // namespace

bool KSBinVertex::sameAs(const KSBinVertex& o) const
{
    return sameVertex(*this, o);
}

// Compares field by field until one differs, with position x weighing most. A set that only one
// vertex has is passed over: masks 1 and 3 with equal positions, normals and set 0 leave neither
// vertex less than the other.
bool KSBinVertex::operator<(const KSBinVertex& o) const
{
    for (size_t i = 0; i < 3; ++i)
        if (position[i] != o.position[i])
            return position[i] < o.position[i];
    for (size_t i = 0; i < 3; ++i)
        if (normal[i] != o.normal[i])
            return normal[i] < o.normal[i];
    for (int s = 0; s < 4; ++s) {
        if (!(texMask & o.texMask & (1u << s)))
            continue;
        for (size_t i = 0; i < 2; ++i)
            if (texCoords[s][i] != o.texCoords[s][i])
                return texCoords[s][i] < o.texCoords[s][i];
    }
    return false;
}

// ---- A material's bin ---------------------------------------------------------------------

[[gnu::always_inline]] inline uint32_t KSMaterialTriangleBin::hashOf(const KSBinVertex& v)
{
    // Set 0 is always there; set 1 is left out, since a vertex without it ties with one
    // that has it.
    uint64_t p[4];
#ifdef KS_BIN_VECTOR_LANES
    // The eight floats plus 0 (so -0 hashes as 0) in two groups, each float pair swapped so
    // that its first float is the high half, as the plain form pairs them.
    const float* f = reinterpret_cast<const float*>(&v);
    const __m128 zero = _mm_setzero_ps();
    const __m128i low = _mm_shuffle_epi32(_mm_castps_si128(_mm_add_ps(_mm_loadu_ps(f), zero)), _MM_SHUFFLE(2, 3, 0, 1));
    const __m128i high =
        _mm_shuffle_epi32(_mm_castps_si128(_mm_add_ps(_mm_loadu_ps(f + 4), zero)), _MM_SHUFFLE(2, 3, 0, 1));
    p[0] = uint64_t(_mm_cvtsi128_si64(low));
    p[1] = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(low, low)));
    p[2] = uint64_t(_mm_cvtsi128_si64(high));
    p[3] = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(high, high)));
#else
    auto pair = [](float a, float b) { return uint64_t(floatBits(a)) << 32 | floatBits(b); };
    p[0] = pair(v.position[0], v.position[1]);
    p[1] = pair(v.position[2], v.normal[0]);
    p[2] = pair(v.normal[1], v.normal[2]);
    p[3] = pair(v.texCoords[0][0], v.texCoords[0][1]);
#endif
    // Each pair gets its own odd multiplier, so the same bits in different fields give different
    // contributions and swapping two pairs changes the hash.
    uint64_t h = p[0] * 0x9E3779B97F4A7C15ull;
    h ^= p[1] * 0xC2B2AE3D27D4EB4Full;
    h ^= p[2] * 0x165667B19E3779F9ull;
    h ^= p[3] * 0xD6E8FEB86659FD93ull;
    // The first float of a pair sits in the high half, and multiplication carries bits only
    // upwards, so it affects just the top 32 bits of h. The shifts bring those down; without them
    // position x, for one, would have no effect on the returned 32 bits.
    return uint32_t(h ^ (h >> 29) ^ (h >> 47));
}

void KSMaterialTriangleBin::grow()
{
    // The size starts at 1024 and doubles, staying a power of two, which the masking of hashes to
    // slot numbers depends on.
    std::vector<uint64_t> slots(_slots.empty() ? 1024 : _slots.size() * 2, 0);
    const uint32_t mask = uint32_t(slots.size() - 1);
    for (const uint64_t slot : _slots) {
        if (slot == 0)
            continue;
        // The stored hash gives the new place without reading the vertices again. Entries are
        // already distinct, so the first free slot will do and no comparison is needed.
        uint32_t s = uint32_t(slot >> 32) & mask;
        while (slots[s] != 0)
            s = (s + 1) & mask;
        slots[s] = slot;
    }
    _slots.swap(slots);
}

// Linear probing from the hash's slot until the vertex or an empty slot turns up. The caller must
// have grown the table first: with no empty slot a search for a new vertex would never end, and
// with no slots at all the mask would be meaningless.
[[gnu::always_inline]] inline uint32_t KSMaterialTriangleBin::findOrAdd(const KSBinVertex& v, uint32_t hash)
{
    const uint32_t mask = uint32_t(_slots.size() - 1);
    uint32_t s = hash & mask;
    while (_slots[s] != 0) {
        const uint64_t slot = _slots[s];
        // The full 32-bit hash is compared first, so the vertex, which lies elsewhere in memory,
        // is read only for a likely match. Vertices with a NaN in position or normal never compare
        // equal and are appended each time.
        if (uint32_t(slot >> 32) == hash) {
            const uint32_t i = uint32_t(slot) - 1;
            if (sameVertex(_vertices[i], v))
                return i;
        }
        s = (s + 1) & mask;
    }
    const uint32_t index = uint32_t(_vertices.size());
    _vertices.push_back(v);
    // Storing index + 1 keeps the slot nonzero even for vertex 0 with hash 0, which would
    // otherwise read as empty.
    _slots[s] = uint64_t(hash) << 32 | (index + 1);
    return index;
}

uint32_t KSMaterialTriangleBin::vertexIndex(const KSBinVertex& v)
{
    // Keeps the table at most half full. The first vertex makes 2 > 0 and creates 1024 slots; with
    // 512 vertices stored, 513 * 2 = 1026 exceeds 1024 and the table doubles.
    while ((_vertices.size() + 1) * 2 > _slots.size())
        grow();
    return findOrAdd(v, hashOf(v));
}

void KSMaterialTriangleBin::addTriangle(const KSBinVertex& a, const KSBinVertex& b, const KSBinVertex& c)
{
    // A large bin's slots lie far apart in memory: the three corners' are asked for at once.
    while ((_vertices.size() + 3) * 2 > _slots.size())
        grow();
    // Taken after growing, with room for three new vertices, so neither the mask nor the
    // prefetched addresses go stale while the corners are added.
    const uint32_t mask = uint32_t(_slots.size() - 1);
    const uint32_t ha = hashOf(a), hb = hashOf(b), hc = hashOf(c);
    __builtin_prefetch(&_slots[ha & mask]);
    __builtin_prefetch(&_slots[hb & mask]);
    __builtin_prefetch(&_slots[hc & mask]);
    // The corners are added one after another, so a corner equal to an earlier one of the same
    // triangle finds it. New vertices are numbered in corner order, and a triangle with repeated
    // corners is still kept.
    const uint32_t ia = findOrAdd(a, ha);
    const uint32_t ib = findOrAdd(b, hb);
    const uint32_t ic = findOrAdd(c, hc);
    _triangles.push_back({{ia, ib, ic}});
}

osg::ref_ptr<osg::Geometry> KSMaterialTriangleBin::makeGeometry(bool useVBOs) const
{
    // This also guards the code below, which takes the address of element 0 of each array.
    if (_vertices.empty() || _triangles.empty())
        return nullptr;
    osg::ref_ptr<osg::Vec3Array> positions = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec2Array> tex0 = new osg::Vec2Array;
    osg::ref_ptr<osg::Vec2Array> tex1 = new osg::Vec2Array;
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(1, 1, 1, 1));

    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setDataVariance(osg::Object::STATIC);
    if (useVBOs) {
        geometry->setUseDisplayList(false);
        geometry->setUseVertexBufferObjects(true);
    }
    geometry->setVertexArray(positions.get());
    geometry->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
    geometry->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
    geometry->setTexCoordArray(0, tex0.get(), osg::Array::BIND_PER_VERTEX);
    if (_secondary)
        geometry->setTexCoordArray(1, tex1.get(), osg::Array::BIND_PER_VERTEX);

    // The bin appends each vertex when a triangle first uses it, so its vertex list is
    // already in the order the triangles first use them: the arrays take it as it is.
    const size_t count = _vertices.size();
    positions->resize(count);
    normals->resize(count);
    tex0->resize(count);
    if (_secondary)
        tex1->resize(count);
    // Raw pointers are taken only after the resizes, which may move the storage.
    osg::Vec3* position = &(*positions)[0];
    osg::Vec3* normal = &(*normals)[0];
    osg::Vec2* set0 = &(*tex0)[0];
    for (size_t i = 0; i < count; ++i) {
        const KSBinVertex& v = _vertices[i];
        position[i].set(v.position.x(), v.position.y(), v.position.z());
        normal[i].set(v.normal.x(), v.normal.y(), v.normal.z());
        set0[i].set(v.texCoords[0].x(), v.texCoords[0].y());
    }
    if (_secondary) {
        osg::Vec2* set1 = &(*tex1)[0];
        for (size_t i = 0; i < count; ++i)
            set1[i].set(_vertices[i].texCoords[1].x(), _vertices[i].texCoords[1].y());
    }
    // The triangles' corners are the index list as they lie.
    static_assert(sizeof(Triangle) == 3 * sizeof(uint32_t));
    const size_t indexCount = _triangles.size() * 3;
    const uint32_t* corners = _triangles.front().corner;
    // The test is on the number of indices, not vertices. As addTriangle adds no vertex without a
    // corner, 65535 corners can refer to vertex 65534 at most, which fits 16 bits. That is 21845
    // triangles; one more switches to 32-bit indices.
    if (indexCount <= 65535) {
        osg::ref_ptr<osg::DrawElementsUShort> shortIndices = new osg::DrawElementsUShort(GL_TRIANGLES, unsigned(indexCount));
        GLushort* out = &(*shortIndices)[0];
        for (size_t i = 0; i < indexCount; ++i)
            out[i] = static_cast<GLushort>(corners[i]);
        geometry->addPrimitiveSet(shortIndices.get());
    } else {
        osg::ref_ptr<osg::DrawElementsUInt> indices =
            new osg::DrawElementsUInt(GL_TRIANGLES, unsigned(indexCount), corners);
        geometry->addPrimitiveSet(indices.get());
    }
    return geometry;
}

int KSMaterialTriangleBin::textureSetIndex() const
{
    if (_vertices.empty() || _triangles.empty())
        return 0;
    // Uses the first corner of the first triangle, so the result depends on the order in which
    // groups were added.
    const float x = _vertices[_triangles.front().corner[0]].position.x();
    if (!std::isfinite(x))
        return 0;
    // The clamp comes before the conversion because a float outside int's range has no defined int
    // value. Floor rounds down, so x = 12.7 gives 12 and x = -0.5 gives -1: the index can be
    // negative.
    return int(std::floor(std::max(-1e9f, std::min(1e9f, x))));
}

// ---- The bins of a tile -------------------------------------------------------------------

KSVec2<float> KSTileGeometryBin::texCoordScale(const std::string& name, const KSMaterialCache* cache)
{
    const KSMaterial* material = findTerrainMaterial(cache, name);
    if (!material)
        return {1, 1};
    const float xsize = float(material->get_xsize());
    const float ysize = float(material->get_ysize());
    // A texture 2000 m wide gives 0.5, so a file coordinate of 3 becomes 1.5 repeats. The test for
    // positive sizes avoids a division by zero.
    return {xsize > 0 ? 1000.0f / xsize : 1.0f, ysize > 0 ? 1000.0f / ysize : 1.0f};
}

KSVec2<float> KSTileGeometryBin::groupTexCoord(const std::vector<KSVec2<float>>& texcoords, const int_list& list,
                                               const KSVec2<float>& scale, size_t k)
{
    if (list.empty())
        return scale;
    // A list that is neither empty nor a single index but too short for corner k yields -1, which
    // falls into the same result as a bad index: the plain scale, as if the coordinate were (1,
    // 1).
    const int32_t i = list.size() == 1 ? list[0] : (k < list.size() ? list[k] : -1);
    if (i < 0 || size_t(i) >= texcoords.size())
        return scale;
    return texcoords[size_t(i)].mult(scale);
}

void KSTileGeometryBin::addTriangleGroup(KSMaterialTriangleBin& bin, const KSBinObject& obj, size_t g,
                                         const KSVec2<float>& scale0, const KSVec2<float>& scale1)
{
    addCorners(bin, obj, viewOf(obj.tri_vertices, obj.tri_normals, obj.tri_texcoords, g), scale0, scale1,
               [](size_t size, auto&& add) {
                   // Corners left over after the last full triple are ignored: 5 corners give just
                   // (0, 1, 2).
                   for (size_t i = 0; i + 2 < size; i += 3)
                       add(i, i + 1, i + 2);
               });
}

void KSTileGeometryBin::addStripGroup(KSMaterialTriangleBin& bin, const KSBinObject& obj, size_t g,
                                      const KSVec2<float>& scale0, const KSVec2<float>& scale1)
{
    addCorners(bin, obj, viewOf(obj.strip_vertices, obj.strip_normals, obj.strip_texcoords, g), scale0, scale1,
               [](size_t size, auto&& add) {
                   // Even steps swap the first two corners, because each further triangle of a
                   // strip would otherwise face the other way. Four corners give (0, 1, 2) and
                   // then (2, 1, 3).
                   for (size_t i = 1; i + 1 < size; ++i) {
                       if (i % 2)
                           add(i - 1, i, i + 1);
                       else
                           add(i, i - 1, i + 1);
                   }
               });
}

void KSTileGeometryBin::addFanGroup(KSMaterialTriangleBin& bin, const KSBinObject& obj, size_t g,
                                    const KSVec2<float>& scale0, const KSVec2<float>& scale1)
{
    addCorners(bin, obj, viewOf(obj.fan_vertices, obj.fan_normals, obj.fan_texcoords, g), scale0, scale1,
               [](size_t size, auto&& add) {
                   // Corner 0 is shared by the whole fan: 5 corners give (0, 1, 2), (0, 2, 3) and
                   // (0, 3, 4).
                   for (size_t i = 2; i < size; ++i)
                       add(0, i - 1, i);
               });
}

bool KSTileGeometryBin::addSurfaceGroups(const KSBinObject& obj, const KSMaterialCache* cache)
{
    using AddGroup = void (*)(KSMaterialTriangleBin&, const KSBinObject&, size_t, const KSVec2<float>&,
                              const KSVec2<float>&);
    struct Kind {
        const char* name;
        const group_list& vertices;
        const group_list& normals;
        const group_tci_list& texcoords;
        const string_list& materials;
        AddGroup add;
    };
    const Kind kinds[] = {
        {"triangles", obj.tri_vertices, obj.tri_normals, obj.tri_texcoords, obj.tri_materials, addTriangleGroup},
        {"strips", obj.strip_vertices, obj.strip_normals, obj.strip_texcoords, obj.strip_materials, addStripGroup},
        {"fans", obj.fan_vertices, obj.fan_normals, obj.fan_texcoords, obj.fan_materials, addFanGroup},
    };
    for (const Kind& kind : kinds) {
        // The vertex lists set the count; only a shorter companion list is refused, and extra
        // entries go unread. Kinds are checked in turn, so a mismatch in the strips returns false
        // with the triangles already in the bins.
        if (kind.normals.size() < kind.vertices.size() || kind.texcoords.size() < kind.vertices.size() ||
            kind.materials.size() < kind.vertices.size()) {
            KS_LOG(KS_TERRAIN, KS_ALERT, "Group list sizes for " << kind.name << " do not match!");
            return false;
        }
        for (size_t g = 0; g < kind.vertices.size(); ++g) {
            const KSVec2<float> scale0 = texCoordScale(kind.materials[g], cache);
            // The map creates the bin on first use, even if the group then adds no triangle.
            // Groups of different kinds with the same material name share one bin and so share
            // vertices. Set 1 is not scaled by the material's size.
            kind.add(_materialMap[kind.materials[g]], obj, g, scale0, KSVec2<float>(1, 1));
        }
    }
    return true;
}

osg::ref_ptr<osg::Node> KSTileGeometryBin::surfaceNode(const KSMaterialCache* cache, bool useVBOs) const
{
    if (_materialMap.empty())
        return nullptr;
    osg::ref_ptr<osg::Group> group;
    if (_materialMap.size() > 1) {
        group = new osg::Group;
        group->setName("surfaceGeometryGroup");
    }
    osg::ref_ptr<EffectGeode> last;
    for (const auto& [name, bin] : _materialMap) {
        // Null for a bin without triangles. Its geode is still made and returned or added to the
        // group, only without a drawable.
        osg::ref_ptr<osg::Geometry> geometry = bin.makeGeometry(useVBOs);
        // Looked up by the bin's own name, so two unknown names stay separate geodes even though
        // both get the fallback's effect.
        KSMaterial* material = findTerrainMaterial(cache, name);
        osg::ref_ptr<EffectGeode> geode = new EffectGeode;
        geode->setName("EffectGeode");
        if (material)
            geode->setEffect(material->getEffectAt(bin.textureSetIndex()));
        if (geometry.valid()) {
            geode->addDrawable(geometry.get());
            geode->runGenerators(geometry.get());
        }
        if (group.valid())
            group->addChild(geode.get());
        last = geode;
    }
    // With a single bin no group was made, and the loop's only geode is returned bare.
    if (group.valid())
        return group;
    return last;
}

} // namespace keelson
