#include "keelson/scene/landdb/building_bin.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/random.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/props/props.hpp"
#include "keelson/scene/landdb/keyed_effect_cache.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/make_effect.hpp"
#include "keelson/scene/material/quad_grid.hpp"
#include "keelson/scene/material/tree_geometry.hpp"

#include <osg/Geometry>
#include <osg/LOD>
#include <osg/VertexAttribDivisor>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

namespace keelson {

namespace {

std::atomic<unsigned> buildingGeometryCounter{0};
std::atomic<unsigned> buildingsGroupCounter{0};

KeyedEffectCache& buildingEffectCache()
{
    static KeyedEffectCache cache;
    return cache;
}

// The largest sizes a list line may give: beyond them the line is a fault, not a building.
constexpr float kMaxBuildingExtentM = 10000;
constexpr int kMaxFloors = 1000;
// How far the building shader sinks the walls under the ground line (slopes).
constexpr float kFootingDepthM = 3;

/// The building template, copied into every building geometry.
struct BuildingTemplate
{
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec2Array> texcoords = new osg::Vec2Array;
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;

    BuildingTemplate()
    {
        using V = osg::Vec3f;
        using T = osg::Vec2f;
        using C = osg::Vec4f;
        struct Quad {
            V v[4];
            T t[4];
            V n;
            C c[4];
        };
        const T none[4] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
        const C red(1, 0, 0, 0), alpha(0, 0, 0, 1), green(0, 1, 0, 0), cyan(0, 1, 1, 0);
        const C walls[4] = {red, red, red, red};
        const C upper[4] = {alpha, alpha, alpha, alpha};
        const C roof[4] = {green, green, cyan, cyan};
        const C top[4] = {cyan, cyan, cyan, cyan};
        const float k = 0.707f;
        auto quad = [&](std::initializer_list<V> v, const T* t, V n, const C* c) {
            auto vi = v.begin();
            for (int i = 0; i < 4; ++i, ++vi) {
                vertices->push_back(*vi);
                texcoords->push_back(t[i]);
                normals->push_back(n);
                colours->push_back(c[i]);
            }
        };
        const T side0[4] = {{1, 0}, {0, 0}, {0, 1}, {1, 1}};
        const T side1[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        const T pitchA[4] = {{-1, 0}, {0, 0}, {0, 1}, {-1, 1}};
        const T pitchB[4] = {{0, 0}, {-1, 0}, {-1, 1}, {0, 1}};
        // Four sides below the ground line, four above it, four collapsed roof slopes and
        // the roof square.
        quad({{0, -0.5f, -1}, {0, 0.5f, -1}, {0, 0.5f, 0}, {0, -0.5f, 0}}, none, {1, 0, 0}, walls);
        quad({{-1, -0.5f, -1}, {0, -0.5f, -1}, {0, -0.5f, 0}, {-1, -0.5f, 0}}, none, {0, -1, 0}, walls);
        quad({{-1, 0.5f, -1}, {-1, -0.5f, -1}, {-1, -0.5f, 0}, {-1, 0.5f, 0}}, none, {-1, 0, 0}, walls);
        quad({{0, 0.5f, -1}, {-1, 0.5f, -1}, {-1, 0.5f, 0}, {0, 0.5f, 0}}, none, {0, 1, 0}, walls);
        quad({{0, -0.5f, 0}, {0, 0.5f, 0}, {0, 0.5f, 1}, {0, -0.5f, 1}}, side0, {1, 0, 0}, walls);
        quad({{-1, -0.5f, 0}, {0, -0.5f, 0}, {0, -0.5f, 1}, {-1, -0.5f, 1}}, side1, {0, -1, 0}, upper);
        quad({{-1, 0.5f, 0}, {-1, -0.5f, 0}, {-1, -0.5f, 1}, {-1, 0.5f, 1}}, side0, {-1, 0, 0}, walls);
        quad({{0, 0.5f, 0}, {-1, 0.5f, 0}, {-1, 0.5f, 1}, {0, 0.5f, 1}}, side1, {0, 1, 0}, upper);
        quad({{0, -0.5f, 1}, {0, 0.5f, 1}, {0, 0.5f, 1}, {0, -0.5f, 1}}, pitchA, {k, 0, k}, roof);
        quad({{-1, -0.5f, 1}, {0, -0.5f, 1}, {0, -0.5f, 1}, {-1, -0.5f, 1}}, pitchB, {0, -k, k}, roof);
        quad({{-1, 0.5f, 1}, {-1, -0.5f, 1}, {-1, -0.5f, 1}, {-1, 0.5f, 1}}, pitchA, {-k, 0, k}, roof);
        quad({{0, 0.5f, 1}, {-1, 0.5f, 1}, {-1, 0.5f, 1}, {0, 0.5f, 1}}, pitchB, {0, k, k}, roof);
        quad({{0, -0.5f, 1}, {0, 0.5f, 1}, {-1, 0.5f, 1}, {-1, -0.5f, 1}}, pitchA, {0, 0, -1}, top);
    }
};

const BuildingTemplate& buildingTemplate()
{
    static const BuildingTemplate shared;
    return shared;
}

osg::ref_ptr<Effect> buildingEffect(const std::string& texture, const std::string& lightMap,
                                    const std::string& textureName, const std::string& lightMapName,
                                    const osgDB::Options* options)
{
    return buildingEffectCache().get({texture, lightMap}, [&] {
        KSSharedPtr<KSPropertyNode> tree = new KSPropertyNode;
        tree->setStringValue("inherits-from", "Effects/building");
        KSPropertyNode* params = tree->getNode("parameters", true);
        params->getNode("texture", 0, true)->setStringValue("image", textureName.empty() ? texture : textureName);
        params->getNode("texture", 3, true)->setStringValue("image", lightMapName.empty() ? lightMap : lightMapName);
        osg::ref_ptr<Effect> made = makeEffect(tree.get(), true, options);
        if (!made)
            KS_LOG(KS_TERRAIN, KS_ALERT, "Unable to build the building effect for " << texture);
        return made;
    });
}

osg::ref_ptr<osg::LOD> makeBuildingLeaf(float range, Effect* effect)
{
    const BuildingTemplate& t = buildingTemplate();
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setName("BuildingGeometry_" + std::to_string(buildingGeometryCounter++));
    // Copies: 52 vertices are cheap, and arrays shared between geometries made on several
    // threads would have their buffer objects set from all of them.
    geometry->setVertexArray(new osg::Vec3Array(*t.vertices));
    geometry->setTexCoordArray(0, new osg::Vec2Array(*t.texcoords), osg::Array::BIND_PER_VERTEX);
    geometry->setNormalArray(new osg::Vec3Array(*t.normals), osg::Array::BIND_PER_VERTEX);
    geometry->setColorArray(new osg::Vec4Array(*t.colours), osg::Array::BIND_PER_VERTEX);
    geometry->setUseDisplayList(false);
    geometry->setUseVertexBufferObjects(true);
    geometry->setComputeBoundingBoxCallback(new BuildingBoundingBoxCallback);
    for (unsigned i = 0; i < kBuildingAttributeCount; ++i)
        geometry->setVertexAttribArray(kBuildingAttributeFirst + i, new osg::Vec3Array, osg::Array::BIND_PER_VERTEX);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, GLsizei(t.vertices->size()), 0));

    osg::ref_ptr<EffectGeode> geode = new EffectGeode;
    geode->addDrawable(geometry.get());
    geode->setEffect(effect);
    osg::StateSet* state = geode->getOrCreateStateSet();
    for (unsigned i = 0; i < kBuildingAttributeCount; ++i)
        state->setAttributeAndModes(new osg::VertexAttribDivisor(kBuildingAttributeFirst + i, 1));
    osg::ref_ptr<osg::LOD> leaf = new osg::LOD;
    leaf->addChild(geode.get(), 0, range);
    return leaf;
}

constexpr int kBuildingTreeDepth = 2;

/// The instance attributes of one leaf's geometry.
struct LeafAttributes
{
    osg::DrawArrays* draw = nullptr;
    osg::Vec3Array* a[kBuildingAttributeCount] = {};
};

/// The attributes of a building leaf, or an empty record for a leaf of another kind.
LeafAttributes attributesOf(osg::LOD* leaf)
{
    LeafAttributes out;
    osg::Geode* geode = leaf && leaf->getNumChildren() ? leaf->getChild(0)->asGeode() : nullptr;
    osg::Geometry* geometry = geode && geode->getNumDrawables() ? geode->getDrawable(0)->asGeometry() : nullptr;
    if (!geometry || geometry->getNumPrimitiveSets() == 0)
        return out;
    for (unsigned i = 0; i < kBuildingAttributeCount; ++i) {
        osg::Array* array = geometry->getVertexAttribArray(kBuildingAttributeFirst + i);
        if (!array || array->getType() != osg::Array::Vec3ArrayType)
            return {};
        out.a[i] = static_cast<osg::Vec3Array*>(array);
    }
    out.draw = dynamic_cast<osg::DrawArrays*>(geometry->getPrimitiveSet(0));
    return out.draw ? out : LeafAttributes{};
}

// The three packed values of a run of buildings (attribute 12's first and third, attribute
// 13's first), each as packTexCoords3 gives it, into three arrays of `count`.
//
// Eight buildings at a time, in single precision and 32-bit integers: with f = v x 128 (the
// same product), floor(f + 1/2) is f's truncation t, one up where f - t >= 1/2 and one down
// where f - t < -1/2 (f - t is exact), the same as the double floor for |f| < 2^16; there
// the packed sum stays below 2^31 and its one rounding to float is the double sum's. A group
// with a value outside that range (or a NaN), and the last few buildings, are packed one by
// one. The library floor without SSE4.1 took most of the time of a leaf's fill.
using PackFloats = float __attribute__((vector_size(32)));
using PackInts = std::int32_t __attribute__((vector_size(32)));
constexpr int kPackLanes = 8;

__attribute__((target_clones("avx2", "default"))) void packBuildings(const BuildingRecord* b, size_t count,
                                                                       float* wall, float* gain, float* roof)
{
    size_t first = 0;
    for (; first + kPackLanes <= count; first += kPackLanes) {
        const BuildingRecord* r = b + first;
        // p, q, s of the three packs.
        PackFloats v[9] = {};
        for (int k = 0; k < kPackLanes; ++k) {
            v[0][k] = r[k].rotation;
            v[1][k] = r[k].wallOffset.x();
            v[2][k] = r[k].wallOffset.y();
            v[3][k] = r[k].wallGain.x();
            v[4][k] = r[k].wallGain.y();
            v[5][k] = r[k].roofOffset.x();
            v[6][k] = r[k].roofOffset.y();
            v[7][k] = r[k].depthGain;
            v[8][k] = r[k].roofA;
        }
        PackInts rounded[9];
        PackInts outside = PackInts{};
        for (int j = 0; j < 9; ++j) {
            const PackFloats f = v[j] * 128.0f;
            const PackInts inside = (f < 65536.0f) & (f > -65536.0f);
            outside |= ~inside;
            const PackInts whole = __builtin_convertvector(inside ? f : PackFloats{}, PackInts);
            const PackFloats part = f - __builtin_convertvector(whole, PackFloats);
            // Comparisons are -1 where they hold.
            rounded[j] = whole - (part >= 0.5f) + (part < -0.5f);
        }
        int bad = 0;
        for (int k = 0; k < kPackLanes; ++k)
            bad |= outside[k];
        if (bad) {
            for (int k = 0; k < kPackLanes; ++k) {
                wall[first + k] = packTexCoords3(r[k].rotation, r[k].wallOffset.x(), r[k].wallOffset.y());
                gain[first + k] = packTexCoords3(r[k].wallGain.x(), r[k].wallGain.y(), r[k].roofOffset.x());
                roof[first + k] = packTexCoords3(r[k].roofOffset.y(), r[k].depthGain, r[k].roofA);
            }
            continue;
        }
        const PackFloats packed[3] = {
            __builtin_convertvector(rounded[0] + 129 * rounded[1] + 16641 * rounded[2], PackFloats),
            __builtin_convertvector(rounded[3] + 129 * rounded[4] + 16641 * rounded[5], PackFloats),
            __builtin_convertvector(rounded[6] + 129 * rounded[7] + 16641 * rounded[8], PackFloats)};
        std::memcpy(wall + first, &packed[0], sizeof packed[0]);
        std::memcpy(gain + first, &packed[1], sizeof packed[1]);
        std::memcpy(roof + first, &packed[2], sizeof packed[2]);
    }
    for (; first < count; ++first) {
        const BuildingRecord& r = b[first];
        wall[first] = packTexCoords3(r.rotation, r.wallOffset.x(), r.wallOffset.y());
        gain[first] = packTexCoords3(r.wallGain.x(), r.wallGain.y(), r.roofOffset.x());
        roof[first] = packTexCoords3(r.roofOffset.y(), r.depthGain, r.roofA);
    }
}

/// QuadGrid's column (or row) of a value, with the grid's bounds of that axis held here, so a
/// loop over many buildings keeps them in registers.
struct CellAxis
{
    float lo, hi;
    int n;
    int cellOf(float v) const { return QuadGrid::cellOnAxis(v, lo, hi, n); }
};

// The cells of positions [0, count) as CellAxis gives them (row x n + column), eight at a
// time with the same single-precision steps; position i is the osg::Vec3f `stride` bytes
// after position i - 1 (in the building records, or in an array of its own). count is a
// multiple of eight.
using CellFloats = float __attribute__((vector_size(32)));
using CellInts = std::int32_t __attribute__((vector_size(32)));

__attribute__((target_clones("avx2", "default"))) void cellsOf(const unsigned char* positions, size_t stride, size_t count,
                                                                 const CellAxis& columns, const CellAxis& rows,
                                                                 uint32_t* out)
{
    const CellAxis* axes[2] = {&columns, &rows};
    for (size_t first = 0; first + 8 <= count; first += 8) {
        const unsigned char* p = positions + first * stride;
        float xs[8], ys[8];
        for (int k = 0; k < 8; ++k) {
            std::memcpy(&xs[k], p + size_t(k) * stride, sizeof(float));
            std::memcpy(&ys[k], p + size_t(k) * stride + sizeof(float), sizeof(float));
        }
        CellFloats v[2];
        std::memcpy(&v[0], xs, sizeof xs);
        std::memcpy(&v[1], ys, sizeof ys);
        CellInts cells[2];
        for (int a = 0; a < 2; ++a) {
            const CellAxis& axis = *axes[a];
            // Spelled out here rather than in a helper, which would pass vectors outside this
            // function's instruction set.
            const CellFloats zero = CellFloats{};
            const CellFloats n = zero + float(axis.n);
            const CellInts last = CellInts{} + (axis.n - 1);
            const bool flat = axis.hi == axis.lo;
            const CellFloats f = n * (v[a] - axis.lo) / (flat ? 1.0f : axis.hi - axis.lo);
            const CellInts above = f > 0, top = f >= n;
            const CellInts whole = __builtin_convertvector((above & ~top) ? f : zero, CellInts);
            const CellInts cell = top ? last : above ? (whole < last ? whole : last) : CellInts{};
            cells[a] = flat ? CellInts{} : cell;
        }
        const CellInts index = cells[1] * columns.n + cells[0];
        std::memcpy(out + first, &index, sizeof index);
    }
}

/// The buildings of each cell, in input order, into `counts`; a cell's first building
/// appends the cell to `firstSeen`. A function of its own, whose loop keeps its pointers in
/// registers.
__attribute__((noinline)) void countCells(const uint32_t* cells, size_t count, uint32_t* counts,
                                          std::vector<uint32_t>& firstSeen)
{
    for (size_t i = 0; i < count; ++i)
        if (counts[cells[i]]++ == 0)
            firstSeen.push_back(cells[i]);
}

/// Where the next building of a leaf goes in each of its four attribute arrays.
struct LeafWriter
{
    osg::Vec3f* a[kBuildingAttributeCount] = {};
};

bool allFinite(std::initializer_list<float> values)
{
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

} // namespace

KSBuildingBin::KSBuildingBin(const KSMaterial* material, bool) : _material(material)
{
    if (!material) {
        KS_LOG(KS_TERRAIN, KS_DEV_ALERT, "KSBuildingBin: no material");
        return;
    }
    if (material->get_names().empty()) {
        KS_LOG(KS_TERRAIN, KS_DEV_ALERT, "KSBuildingBin: material has zero names defined");
    } else {
        _materialName = material->get_names().front();
        KS_LOG(KS_TERRAIN, KS_DEBUG, "Building material " << _materialName);
    }
    _texture = material->get_building_texture();
    _lightMap = material->get_building_lightmap();
    _textureName = material->get_building_texture_name();
    _lightMapName = material->get_building_lightmap_name();
    _range = float(material->get_building_range());
    KS_LOG(KS_TERRAIN, KS_DEBUG, "Building texture " << _texture);
}

KSBuildingBin::KSBuildingBin(const KSPath& listFile, const KSMaterial* material, bool useVBOs)
    : KSBuildingBin(material, useVBOs)
{
    if (!listFile.exists()) {
        KS_LOG(KS_TERRAIN, KS_ALERT, "Building list file " << listFile << " does not exist.");
        return;
    }
    ks_gzifstream in(listFile, std::ios_base::in | std::ios_base::binary, true);
    if (!in.is_open()) {
        KS_LOG(KS_TERRAIN, KS_ALERT, "Unable to open " << listFile);
        return;
    }
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        readLine(line, listFile, lineNumber);
    }
}

bool KSBuildingBin::readLine(const std::string& text, const KSPath& path, int lineNumber)
{
    std::string line = text.substr(0, text.find('#'));
    if (line.find_first_not_of(" \t\r\n") == std::string::npos)
        return false;
    std::istringstream in(line);
    float x = 0, y = 0, z = 0, heading = 0;
    int type = 0;
    if (!(in >> x >> y >> z >> heading >> type)) {
        KS_LOG(KS_TERRAIN, KS_WARN,
               "Error parsing build entry in: " << path << " line: \"" << text << "\" (line " << lineNumber << ")");
        return false;
    }
    float width = 0, depth = 0, height = 0, pitch = 0;
    int roofShape = 0, roofOrientation = 0, floors = 0, wallIndex = 0, roofIndex = 0;
    in >> width >> depth >> height >> pitch >> roofShape >> roofOrientation >> floors >> wallIndex >> roofIndex;
    const bool sane = allFinite({x, y, z, heading, width, depth, height, pitch}) && width >= 0 && depth >= 0 &&
                      height >= 0 && pitch >= 0 && width <= kMaxBuildingExtentM && depth <= kMaxBuildingExtentM &&
                      height <= kMaxBuildingExtentM && pitch <= kMaxBuildingExtentM && floors >= 0 &&
                      floors <= kMaxFloors && std::abs(heading) <= 1e6f;
    if (!sane) {
        KS_LOG(KS_TERRAIN, KS_WARN,
               "Building entry out of range in: " << path << " line: \"" << text << "\" (line " << lineNumber
                                                  << "); skipped");
        return false;
    }
    const osg::Vec3f p(x, y, z);
    if (width == 0)
        addRandomBuilding(p, heading / 360.0f, type);
    else
        addBuilding(p, heading / 360.0f, type, width, depth, height, pitch, floors, roofShape, roofOrientation,
                    wallIndex, roofIndex);
    return true;
}

int KSBuildingBin::buildingTypeFor(float r) const
{
    if (!_material)
        return SMALL;
    const double s = _material->get_building_small_ratio();
    const double m = _material->get_building_medium_ratio();
    const double l = _material->get_building_large_ratio();
    const double t = s + m + l;
    if (s / t > r)
        return SMALL;
    if (r < s / t + m / t)
        return MEDIUM;
    return LARGE;
}

KSBuildingBin::SizeClasses KSBuildingBin::sizeClasses() const
{
    SizeClasses classes;
    if (!_material) {
        // Every draw is small, and small buildings have no size.
        classes.smallBelow = classes.mediumBelow = std::numeric_limits<double>::infinity();
        return classes;
    }
    const double s = _material->get_building_small_ratio();
    const double m = _material->get_building_medium_ratio();
    const double l = _material->get_building_large_ratio();
    const double t = s + m + l;
    classes.smallBelow = s / t;
    classes.mediumBelow = s / t + m / t;
    for (int type : {SMALL, MEDIUM, LARGE}) {
        classes.width[type] = maxBuildingWidth(type);
        classes.depth[type] = maxBuildingDepth(type);
    }
    return classes;
}

namespace {

/// A size class's limits in a material.
struct SizeClass
{
    double minWidth, maxWidth, minDepth, maxDepth;
    int minFloors, maxFloors;
    double pitchProbability;
};

SizeClass sizeClass(const KSMaterial& m, int type)
{
    switch (type) {
    case KSBuildingBin::MEDIUM:
        return {m.get_building_medium_min_width(), m.get_building_medium_max_width(),
                m.get_building_medium_min_depth(), m.get_building_medium_max_depth(),
                m.get_building_medium_min_floors(), m.get_building_medium_max_floors(),
                m.get_building_medium_pitch()};
    case KSBuildingBin::LARGE:
        return {m.get_building_large_min_width(), m.get_building_large_max_width(),
                m.get_building_large_min_depth(), m.get_building_large_max_depth(),
                m.get_building_large_min_floors(), m.get_building_large_max_floors(),
                m.get_building_large_pitch()};
    default:
        return {m.get_building_small_min_width(), m.get_building_small_max_width(),
                m.get_building_small_min_depth(), m.get_building_small_max_depth(),
                m.get_building_small_min_floors(), m.get_building_small_max_floors(),
                m.get_building_small_pitch()};
    }
}

bool isSizeClass(int type)
{
    return type == KSBuildingBin::SMALL || type == KSBuildingBin::MEDIUM || type == KSBuildingBin::LARGE;
}

} // namespace

float KSBuildingBin::maxBuildingWidth(int type) const
{
    return _material && isSizeClass(type) ? float(sizeClass(*_material, type).maxWidth) : 0.0f;
}

float KSBuildingBin::maxBuildingDepth(int type) const
{
    return _material && isSizeClass(type) ? float(sizeClass(*_material, type).maxDepth) : 0.0f;
}

namespace {

// std::round and std::floor of the sizes and floor counts below, without a library call:
// the same values for any argument, worked inline while it lies well inside the int range.
float roundHalfAway(float v)
{
    if (!(std::fabs(v) < 8388608.0f))
        return std::round(v);
    const float whole = float(int(v));
    return std::copysign(std::fabs(v - whole) >= 0.5f ? whole + std::copysign(1.0f, v) : whole, v);
}

int floorToInt(double v)
{
    if (!(std::fabs(v) < 2e9))
        return int(std::floor(v));
    const int whole = int(v);
    return double(whole) > v ? whole - 1 : whole;
}

// A random building's seed: its position, summed and cut to a whole number.
uint32_t buildingSeed(const osg::Vec3f& p)
{
    const float sum = (p.y() + p.x()) + p.z();
    const double whole = std::isfinite(sum) ? std::trunc(double(sum)) : 0.0;
    return std::abs(whole) < 9.2e18 ? uint32_t(uint64_t(int64_t(whole))) : 0u;
}

// Draws of one building's generator: the first ones made beforehand, the rest (a building
// that drops many floors) by a stream of its own seed.
constexpr int kBuildingDraws = 16;

class BuildingDraws
{
public:
    /// first: the first draws, `stride` words apart.
    BuildingDraws(uint32_t seed, const uint32_t* first, std::size_t stride)
        : _seed(seed), _first(first), _stride(stride)
    {
    }
    double operator()()
    {
        if (_used < kBuildingDraws)
            return _first[std::size_t(_used++) * _stride] * 2.3283064370807974e-10;
        if (!_rest) {
            _rest = std::make_unique<KSMTStream>(_seed);
            for (int i = 0; i < kBuildingDraws; ++i)
                _rest->next32();
        }
        return _rest->nextDouble();
    }

private:
    uint32_t _seed;
    const uint32_t* _first;
    std::size_t _stride;
    int _used = 0;
    std::unique_ptr<KSMTStream> _rest;
};

} // namespace

template <typename Limits, typename Draw>
void KSBuildingBin::addDrawnBuilding(const osg::Vec3f& p, float rotation, int type, const Limits& c, Draw&& draw)
{
    auto floorsOf = [&](double d) { return floorToInt(d * (c.maxFloors - c.minFloors) + c.minFloors + 0.5); };
    float width = 0, depth = 0, height = 0;
    int floors = 0;
    if (type == MEDIUM) {
        const double d1 = draw(), d2 = draw(), d3 = draw(), d4 = draw(), d5 = draw(), d6 = draw();
        width = float(d1 * d2 * (c.maxWidth - c.minWidth) + c.minWidth);
        depth = float(d3 * d4 * (c.maxDepth - c.minDepth) + c.minDepth);
        floors = floorsOf(d5);
        height = float((d6 + 2.8) * floors);
        while (height > width && floors > c.minFloors) {
            floors -= 1;
            height = float((draw() + 2.8) * floors);
        }
    } else if (type == LARGE) {
        const double d1 = draw(), d2 = draw(), d3 = draw(), d4 = draw();
        width = float(d1 * (c.maxWidth - c.minWidth) + c.minWidth);
        depth = float(d2 * (c.maxDepth - c.minDepth) + c.minDepth);
        floors = floorsOf(d3);
        height = float((d4 + 2.8) * floors);
    } else {
        const double d1 = draw(), d2 = draw(), d3 = draw(), d4 = draw(), d5 = draw(), d6 = draw();
        width = float(d1 * d2 * (c.maxWidth - c.minWidth) + c.minWidth);
        const float depth0 = float(d3 * d4 * (c.maxDepth - c.minDepth) + c.minDepth);
        floors = floorsOf(d5);
        height = float((d6 + 2.8) * floors);
        depth = std::min(width, depth0);
    }
    const double pitchProbability = c.pitchProbability;
    const float pitch = pitchProbability > draw() ? 3.0f : 0.0f;
    int roofShape = 0, roofOrientation = 0;
    if (pitch != 0) {
        roofShape = int(draw() * 10);
        roofOrientation = int(roundHalfAway(float(draw())));
    }
    const int roofIndex = int(draw() * 1000);
    const int wallIndex = int(draw() * 1000);
    addBuilding(p, rotation, type, width, depth, height, pitch, floors, roofShape, roofOrientation, wallIndex,
                roofIndex);
}

void KSBuildingBin::addRandomBuilding(const osg::Vec3f& p, float rotation, int type)
{
    if (!_material)
        return;
    // The generator is the call's own, seeded by the position: the same place gives the same
    // building on every run and thread.
    KSMTStream random(buildingSeed(p));
    addDrawnBuilding(p, rotation, type, sizeClass(*_material, type), [&] { return random.nextDouble(); });
}

void KSBuildingBin::addRandomBuildings(const std::vector<RandomPlace>& places)
{
    if (!_material)
        return;
    // The same buildings as one addRandomBuilding each, in order; the first draws of a
    // batch's generators are made together.
    _buildings.reserve(_buildings.size() + places.size());
    const SizeClass classes[3] = {sizeClass(*_material, SMALL), sizeClass(*_material, MEDIUM),
                                  sizeClass(*_material, LARGE)};
    constexpr std::size_t kBatch = 64;
    uint32_t seeds[kBatch];
    std::vector<uint32_t> first(kBatch * kBuildingDraws);
    for (std::size_t start = 0; start < places.size(); start += kBatch) {
        const std::size_t n = std::min(kBatch, places.size() - start);
        for (std::size_t i = 0; i < n; ++i)
            seeds[i] = buildingSeed(places[start + i].position);
        // Draw by draw: building i's draws lie n words apart.
        mtFirstOutputsByDraw(seeds, n, kBuildingDraws, first.data());
        for (std::size_t i = 0; i < n; ++i) {
            const RandomPlace& r = places[start + i];
            addDrawnBuilding(r.position, r.rotation, r.type, classes[isSizeClass(r.type) ? r.type : SMALL],
                             BuildingDraws(seeds[i], &first[i], n));
        }
    }
}

void KSBuildingBin::addBuilding(const osg::Vec3f& p, float rotation, int type, float w, float d, float height,
                                float pitch, int f, int s, int o, int X, int Y)
{
    BuildingRecord b;
    b.position = p;
    b.width = w;
    b.depth = d;
    b.height = height;
    b.pitch = pitch;
    // One turn: the shader reads the fraction packed in 1/128 steps, and a value outside
    // 0 .. 1 would spill into the wall offsets packed beside it.
    b.rotation = std::isfinite(rotation) ? rotation - std::floor(rotation) : 0.0f;
    if (b.rotation >= 1.0f)
        b.rotation = 0.0f;
    const char* kind = "Small";
    bool outOfBounds = false;
    if (type == MEDIUM) {
        kind = "Medium";
        b.wallOffset = {float(X % 2) * 0.25f, float((X % 3) * 8 + 18) / 64.0f};
        b.roofOffset = {float(Y % 2) * 0.25f, float((Y % 3) * 8 + 18) / 64.0f};
        b.wallGain = {std::min(std::ceil(w / 10.0f) / 32.0f, 0.25f), float(std::min(f, 8)) / 64.0f};
        b.depthGain = std::min(roundHalfAway(d / 10.0f) / 32.0f, 0.5f);
        const float top = b.wallGain.y() + b.wallOffset.y();
        outOfBounds = b.wallGain.x() + b.wallOffset.x() > 0.5f || top < 0.28125f || top > 0.65625f;
    } else if (type == LARGE) {
        kind = "Large";
        b.wallOffset = {float(X % 4) * 0.125f, 0.65625f};
        b.roofOffset = {float(Y % 4) * 0.125f, 0.65625f};
        b.wallGain = {std::min(std::ceil(w / 20.0f) / 32.0f, 0.125f), float(std::min(f, 22)) / 64.0f};
        b.depthGain = std::min(roundHalfAway(d / 20.0f) / 32.0f, 0.5f);
        const float top = b.wallGain.y() + 0.65625f;
        outOfBounds = b.wallGain.x() + b.wallOffset.x() > 0.5f || top < 0.65625f || top > 1.0f;
    } else {
        b.wallOffset = {0, float(X % 6) * 3.0f / 64.0f};
        b.roofOffset = {0, float(Y % 6) * 3.0f / 64.0f};
        b.wallGain = {std::min(roundHalfAway(w / 5.0f) / 32.0f, 0.5f), float(std::min(f, 3)) / 64.0f};
        b.depthGain = std::min(roundHalfAway(d / 5.0f) / 32.0f, 0.5f);
        outOfBounds = b.wallGain.x() + b.wallOffset.x() > 0.5f || b.wallGain.y() + b.wallOffset.y() > 0.28125f;
    }
    if (outOfBounds)
        KS_LOG(KS_TERRAIN, KS_ALERT,
               kind << " building texture coordinates out of bounds offset (" << b.wallOffset.x() << ", "
                    << b.wallOffset.y() << ") gain (" << b.wallGain.x() << ", " << b.wallGain.y() << ")");
    if (pitch > 0) {
        switch (s) {
        case 2: case 6: case 10: case 11:
            (o == 0 ? b.roofA : b.roofB) = 0;
            break;
        case 3: case 4: case 7:
            if (o == 0) {
                b.roofB = std::max((d - 2 * pitch) / w, 0.5f);
                b.roofA = 0;
            } else {
                b.roofA = std::max((w - 2 * pitch) / w, 0.5f);
                b.roofB = 0;
            }
            break;
        case 5: case 8: case 9:
            b.roofA = b.roofB = 0;
            break;
        default:
            break;
        }
    }
    _buildings.push_back(b);
}

osg::ref_ptr<osg::Group> KSBuildingBin::makeBuildingsNode(const osg::Matrixd& m, const osgDB::Options* options) const
{
    osg::ref_ptr<Effect> effect = buildingEffect(_texture, _lightMap, _textureName, _lightMapName, options);
    const size_t count = _buildings.size();
    // Only the positions are mapped; the rest of a building is read from its record.
    std::vector<osg::Vec3f> mapped;
    if (!m.isIdentity()) {
        mapped.resize(count);
        for (size_t i = 0; i < count; ++i)
            mapped[i] = m.preMult(osg::Vec3d(_buildings[i].position));
    }
    auto positionOf = [&](size_t i) -> const osg::Vec3f& {
        return mapped.empty() ? _buildings[i].position : mapped[i];
    };

    // The grid's bounds are those extendBounds would give building by building (an axis with
    // no number on it, all NaN, puts every building in column or row 0 either way).
    QuadGrid grid(kBuildingTreeDepth);
    if (mapped.empty())
        grid.fitBounds(_buildings, [](const BuildingRecord& b) -> const osg::Vec3f& { return b.position; });
    else
        grid.fitBounds(mapped, [](const osg::Vec3f& p) -> const osg::Vec3f& { return p; });

    // Every building's cell, then the buildings each cell gets, the cells in the order of
    // their first building: a cell's leaf is made in that order (its name and its place among
    // its parent's children), with its arrays sized at once for all of its buildings.
    const size_t n = size_t(grid.dimension());
    std::vector<uint32_t> cellOf(count);
    const CellAxis columns{grid.minX(), grid.maxX(), grid.dimension()};
    const CellAxis rows{grid.minY(), grid.maxY(), grid.dimension()};
    const size_t vectored = count / 8 * 8;
    if (vectored > 0) {
        const bool own = mapped.empty();
        const unsigned char* positions = own ? reinterpret_cast<const unsigned char*>(&_buildings.front().position)
                                             : reinterpret_cast<const unsigned char*>(mapped.data());
        cellsOf(positions, own ? sizeof(BuildingRecord) : sizeof(osg::Vec3f), vectored, columns, rows, cellOf.data());
    }
    for (size_t i = vectored; i < count; ++i) {
        const osg::Vec3f& p = positionOf(i);
        cellOf[i] = uint32_t(size_t(rows.cellOf(p.y())) * n + size_t(columns.cellOf(p.x())));
    }
    std::vector<uint32_t> counts(n * n, 0);
    std::vector<uint32_t> firstSeen;
    countCells(cellOf.data(), count, counts.data(), firstSeen);
    std::vector<LeafWriter> writers(n * n);
    std::vector<LeafAttributes> leaves(n * n);
    for (uint32_t cell : firstSeen) {
        osg::ref_ptr<osg::LOD> leaf = makeBuildingLeaf(_range, effect.get());
        grid.setLeaf(int(cell % n), int(cell / n), leaf.get());
        leaves[cell] = attributesOf(leaf.get());
        for (unsigned a = 0; a < kBuildingAttributeCount; ++a) {
            std::vector<osg::Vec3f>& array = leaves[cell].a[a]->asVector();
            array.resize(counts[cell]);
            writers[cell].a[a] = array.data();
        }
        // No dirty(): the arrays are filled before the geometry is first drawn.
        leaves[cell].draw->setNumInstances(GLsizei(counts[cell]));
    }

    // The buildings in order, a run at a time: the run's packed values, then each building's
    // four attributes in the next places of its leaf's arrays.
    constexpr size_t kRun = 512;
    float wall[kRun], gain[kRun], roof[kRun];
    for (size_t first = 0; first < count; first += kRun) {
        const size_t run = std::min(kRun, count - first);
        packBuildings(_buildings.data() + first, run, wall, gain, roof);
        for (size_t k = 0; k < run; ++k) {
            const size_t i = first + k;
            const BuildingRecord& b = _buildings[i];
            LeafWriter& w = writers[cellOf[i]];
            *w.a[0]++ = positionOf(i);
            *w.a[1]++ = osg::Vec3f(b.depth, b.width, b.height);
            *w.a[2]++ = osg::Vec3f(wall[k], b.pitch, gain[k]);
            *w.a[3]++ = osg::Vec3f(roof[k], b.roofB, 0);
        }
    }

    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setName("BuildingsGroup_" + std::to_string(buildingsGroupCounter++));
    osg::Group* root = grid.rootGroup();
    for (unsigned i = 0; i < root->getNumChildren(); ++i)
        group->addChild(root->getChild(i));
    return group;
}

osg::ref_ptr<osg::MatrixTransform> makeBuildingsTransform(const std::vector<const KSBuildingBin*>& bins,
                                                          const osg::Matrixd& m, const osgDB::Options* options)
{
    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform(m);
    const osg::Matrixd inverse = osg::Matrixd::inverse(m);
    for (const KSBuildingBin* bin : bins) {
        if (!bin)
            continue;
        osg::ref_ptr<osg::Group> group = bin->makeBuildingsNode(inverse, options);
        for (unsigned i = 0; i < group->getNumChildren(); ++i)
            transform->addChild(group->getChild(i));
    }
    QuadTreeCleaner cleaner;
    transform->accept(cleaner);
    return transform;
}

osg::BoundingBox BuildingBoundingBoxCallback::computeBound(const osg::Drawable& drawable) const
{
    osg::BoundingBox box;
    const osg::Geometry* geometry = drawable.asGeometry();
    auto attribute = [&](unsigned i) {
        return geometry ? dynamic_cast<const osg::Vec3Array*>(geometry->getVertexAttribArray(i)) : nullptr;
    };
    const osg::Vec3Array* positions = attribute(kBuildingAttributeFirst);
    const osg::Vec3Array* sizes = attribute(kBuildingAttributeFirst + 1);
    const osg::Vec3Array* walls = attribute(kBuildingAttributeFirst + 2);
    if (!positions)
        return box;
    // Each building as far as it reaches, turned any way: a box of the positions alone has
    // no size, and the scene graph would cull whole leaves at the edge of the view (or
    // leaves of one building as too small to see).
    for (size_t i = 0; i < positions->size(); ++i) {
        const osg::Vec3f& p = (*positions)[i];
        if (!sizes || i >= sizes->size()) {
            box.expandBy(p);
            continue;
        }
        const osg::Vec3f& s = (*sizes)[i];
        const float reach = std::hypot(s.x(), s.y());
        const float top = s.z() + (walls && i < walls->size() ? (*walls)[i].y() : 0.0f);
        box.expandBy(p - osg::Vec3f(reach, reach, kFootingDepthM));
        box.expandBy(p + osg::Vec3f(reach, reach, top));
    }
    return box;
}

} // namespace keelson
