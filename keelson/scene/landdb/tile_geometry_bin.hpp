#pragma once
// The tile geometry bins: the triangle, strip and fan groups of a read terrain object turned
// into drawable terrain, one bin per material name. A bin collects de-duplicated vertices
// (position, normal, texture sets 0 and 1) and triangles; each bin becomes one osg::Geometry
// under one keelson::EffectGeode carrying the material's effect.
//
//   KSTileGeometryBin bins;
//   if (bins.addSurfaceGroups(obj, cache)) node = bins.surfaceNode(cache, useVBOs);
//
// The caller transforms the object's positions and normals into the tile frame first. Point
// groups do not pass through the bins. A material name the cache lacks takes the fallback
// material (one warning per name for the whole process); without a cache the geodes get no
// material and no effect. An index outside the list it indexes drops its triangle (the
// reader refuses such files; objects made in memory are checked here as well).
//
// Threads: a KSTileGeometryBin belongs to the one load that made it (a pager thread).

#include "keelson/io/ks_binobj/binobj.hpp"
#include "keelson/math/vec2.hpp"
#include "keelson/math/vec3.hpp"

#include <osg/Geometry>
#include <osg/Node>
#include <osg/Referenced>
#include <osg/ref_ptr>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class KSMaterial;
class KSMaterialCache;

namespace keelson {

/// The material a terrain name without an entry of its own is drawn with.
inline constexpr const char* kFallbackTerrainMaterial = "Grass";

/// The material of a terrain name in the cache, else the fallback (warning once per name);
/// null without a cache or when the fallback is missing too.
KSMaterial* findTerrainMaterial(const KSMaterialCache* cache, const std::string& name);

struct KSBinVertex {
    KSVec3<float> position;
    KSVec3<float> normal;
    KSVec2<float> texCoords[4];
    /// Bit 0: texture set 0 present, bit 1: set 1 present.
    uint8_t texMask = 0;

    /// One vertex: equal positions, normals and, where both have them, texture sets.
    bool sameAs(const KSBinVertex& o) const;
    /// The ordering of the bins' vertex index: position, normal, then the shared sets.
    bool operator<(const KSBinVertex& o) const;
};

class KSMaterialTriangleBin
{
public:
    struct Triangle {
        uint32_t corner[3];
    };

    void addTriangle(const KSBinVertex& a, const KSBinVertex& b, const KSBinVertex& c);
    /// The vertex's position in the bin, appending it when it is new.
    uint32_t vertexIndex(const KSBinVertex& v);
    /// The bin as triangles (16-bit indices while 65535 or fewer are needed); null when the
    /// bin has no vertex or no triangle.
    osg::ref_ptr<osg::Geometry> makeGeometry(bool useVBOs) const;
    /// The texture set the material draws this bin with (from the first corner's x).
    int textureSetIndex() const;

    void setSecondaryTexCoords() { _secondary = true; }
    bool hasSecondaryTexCoords() const { return _secondary; }
    const std::vector<KSBinVertex>& vertices() const { return _vertices; }
    const std::vector<Triangle>& triangles() const { return _triangles; }

private:
    static uint32_t hashOf(const KSBinVertex& v);
    /// vertexIndex once the slots have room for one more.
    uint32_t findOrAdd(const KSBinVertex& v, uint32_t hash);
    void grow();

    std::vector<KSBinVertex> _vertices;
    std::vector<Triangle> _triangles;
    // Open-addressed vertex index: the vertex's hash in the high half of a slot, its
    // position + 1 in the low half; 0 is an empty slot.
    std::vector<uint64_t> _slots;
    bool _secondary = false;
};

class KSTileGeometryBin : public osg::Referenced
{
public:
    /// Adds every triangle, strip and fan group; false (and a log line) when a kind's group
    /// lists disagree in length. The caller then drops the whole bin.
    bool addSurfaceGroups(const KSBinObject& obj, const KSMaterialCache* cache);
    /// The bins' node: null without bins, one geode for one material, else a group named
    /// "surfaceGeometryGroup" of geodes in material-name order.
    osg::ref_ptr<osg::Node> surfaceNode(const KSMaterialCache* cache, bool useVBOs) const;

    /// The set-0 scale of a material: 1000 m over its texture size (1 where not positive).
    static KSVec2<float> texCoordScale(const std::string& name, const KSMaterialCache* cache);
    /// The set coordinate of corner k: the scale alone without indices, the one coordinate
    /// for every corner with one index, else coordinate k; times the scale.
    static KSVec2<float> groupTexCoord(const std::vector<KSVec2<float>>& texcoords, const int_list& list,
                                       const KSVec2<float>& scale, size_t k);

    static void addTriangleGroup(KSMaterialTriangleBin& bin, const KSBinObject& obj, size_t group,
                                 const KSVec2<float>& scale0, const KSVec2<float>& scale1);
    static void addStripGroup(KSMaterialTriangleBin& bin, const KSBinObject& obj, size_t group,
                              const KSVec2<float>& scale0, const KSVec2<float>& scale1);
    static void addFanGroup(KSMaterialTriangleBin& bin, const KSBinObject& obj, size_t group,
                            const KSVec2<float>& scale0, const KSVec2<float>& scale1);

    const std::map<std::string, KSMaterialTriangleBin>& bins() const { return _materialMap; }

protected:
    ~KSTileGeometryBin() override = default;

private:
    std::map<std::string, KSMaterialTriangleBin> _materialMap;
};

} // namespace keelson
