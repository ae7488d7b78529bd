#include "keelson/scene/landdb/building_bin.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/random.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/props/props.hpp"
#include "keelson/scene/landdb/object_quad_tree.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/make_effect.hpp"
#include "keelson/scene/material/tree_geometry.hpp"

#include <osg/Geometry>
#include <osg/LOD>
#include <osg/VertexAttribDivisor>
#include <osg/observer_ptr>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

namespace keelson {

namespace {

std::atomic<unsigned> buildingGeometryCounter{0};
std::atomic<unsigned> buildingsGroupCounter{0};

struct BuildingEffectCache
{
    std::mutex mutex;
    // (texture, light map): bins with one texture and different light maps get their own.
    std::map<std::pair<std::string, std::string>, osg::observer_ptr<Effect>> effects;
};

BuildingEffectCache& buildingEffectCache()
{
    static BuildingEffectCache cache;
    return cache;
}

// The largest sizes a list line may give: beyond them the line is a fault, not a building.
constexpr float kMaxBuildingExtentM = 10000;
constexpr int kMaxFloors = 1000;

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
    BuildingEffectCache& cache = buildingEffectCache();
    std::lock_guard lock(cache.mutex);
    osg::observer_ptr<Effect>& entry = cache.effects[{texture, lightMap}];
    osg::ref_ptr<Effect> live;
    if (entry.lock(live))
        return live;
    KSSharedPtr<KSPropertyNode> tree = new KSPropertyNode;
    tree->setStringValue("inherits-from", "Effects/building");
    KSPropertyNode* params = tree->getNode("parameters", true);
    params->getNode("texture", 0, true)->setStringValue("image", textureName.empty() ? texture : textureName);
    params->getNode("texture", 3, true)->setStringValue("image", lightMapName.empty() ? lightMap : lightMapName);
    live = makeEffect(tree.get(), true, options);
    if (!live)
        KS_LOG(KS_TERRAIN, KS_ALERT, "Unable to build the building effect for " << texture);
    entry = live;
    return live;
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

void addBuildingToLeaf(osg::LOD* leaf, const BuildingRecord& b)
{
    osg::Geode* geode = leaf && leaf->getNumChildren() ? leaf->getChild(0)->asGeode() : nullptr;
    osg::Geometry* geometry = geode && geode->getNumDrawables() ? geode->getDrawable(0)->asGeometry() : nullptr;
    if (!geometry)
        return;
    osg::Vec3Array* a[kBuildingAttributeCount];
    for (unsigned i = 0; i < kBuildingAttributeCount; ++i) {
        a[i] = dynamic_cast<osg::Vec3Array*>(geometry->getVertexAttribArray(kBuildingAttributeFirst + i));
        if (!a[i])
            return;
    }
    a[0]->push_back(b.position);
    a[1]->push_back({b.depth, b.width, b.height});
    a[2]->push_back({packTexCoords3(b.rotation, b.wallOffset.x(), b.wallOffset.y()), b.pitch,
                     packTexCoords3(b.wallGain.x(), b.wallGain.y(), b.roofOffset.x())});
    a[3]->push_back({packTexCoords3(b.roofOffset.y(), b.depthGain, b.roofA), b.roofB, 0});
    for (osg::Vec3Array* array : a)
        array->dirty();
    static_cast<osg::DrawArrays*>(geometry->getPrimitiveSet(0))->setNumInstances(GLsizei(a[0]->size()));
    geometry->dirtyBound();
}

struct BuildingXY {
    const osg::Vec3f& operator()(const BuildingRecord& b) const { return b.position; }
};
struct MakeBuildingLeaf {
    float range;
    Effect* effect;
    osg::ref_ptr<osg::LOD> operator()() const { return makeBuildingLeaf(range, effect); }
};
struct AddBuildingToLeaf {
    void operator()(osg::LOD* leaf, const BuildingRecord& b) const { addBuildingToLeaf(leaf, b); }
};

bool allFinite(std::initializer_list<float> values)
{
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

} // namespace

float packTexCoords3(float p, float q, float s)
{
    auto r = [](float v) { return std::floor(double(v * 128.0f) + 0.5); };
    return float(r(p) + 129.0 * r(q) + 129.0 * 129.0 * r(s));
}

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

float KSBuildingBin::maxBuildingWidth(int type) const
{
    if (!_material)
        return 0;
    switch (type) {
    case SMALL: return float(_material->get_building_small_max_width());
    case MEDIUM: return float(_material->get_building_medium_max_width());
    case LARGE: return float(_material->get_building_large_max_width());
    default: return 0;
    }
}

float KSBuildingBin::maxBuildingDepth(int type) const
{
    if (!_material)
        return 0;
    switch (type) {
    case SMALL: return float(_material->get_building_small_max_depth());
    case MEDIUM: return float(_material->get_building_medium_max_depth());
    case LARGE: return float(_material->get_building_large_max_depth());
    default: return 0;
    }
}

void KSBuildingBin::addRandomBuilding(const osg::Vec3f& p, float rotation, int type)
{
    if (!_material)
        return;
    const KSMaterial& mat = *_material;
    // The generator is the call's own, seeded by the position: the same place gives the same
    // building on every run and thread.
    const float sum = (p.y() + p.x()) + p.z();
    const double whole = std::isfinite(sum) ? std::trunc(double(sum)) : 0.0;
    const uint32_t seed = std::abs(whole) < 9.2e18 ? uint32_t(uint64_t(int64_t(whole))) : 0u;
    KSMTState random;
    mtInit(&random, seed);
    auto draw = [&] { return mtRandDouble(&random); };

    float width = 0, depth = 0, height = 0;
    int floors = 0;
    double pitchProbability = 0;
    if (type == MEDIUM) {
        const double d1 = draw(), d2 = draw(), d3 = draw(), d4 = draw(), d5 = draw(), d6 = draw();
        const double minW = mat.get_building_medium_min_width(), maxW = mat.get_building_medium_max_width();
        const double minD = mat.get_building_medium_min_depth(), maxD = mat.get_building_medium_max_depth();
        const int minF = mat.get_building_medium_min_floors(), maxF = mat.get_building_medium_max_floors();
        width = float(d1 * d2 * (maxW - minW) + minW);
        depth = float(d3 * d4 * (maxD - minD) + minD);
        floors = int(std::floor(d5 * (maxF - minF) + minF + 0.5));
        height = float((d6 + 2.8) * floors);
        while (height > width && floors > minF) {
            floors -= 1;
            height = float((draw() + 2.8) * floors);
        }
        pitchProbability = mat.get_building_medium_pitch();
    } else if (type == LARGE) {
        const double d1 = draw(), d2 = draw(), d3 = draw(), d4 = draw();
        const double minW = mat.get_building_large_min_width(), maxW = mat.get_building_large_max_width();
        const double minD = mat.get_building_large_min_depth(), maxD = mat.get_building_large_max_depth();
        const int minF = mat.get_building_large_min_floors(), maxF = mat.get_building_large_max_floors();
        width = float(d1 * (maxW - minW) + minW);
        depth = float(d2 * (maxD - minD) + minD);
        floors = int(std::floor(d3 * (maxF - minF) + minF + 0.5));
        height = float((d4 + 2.8) * floors);
        pitchProbability = mat.get_building_large_pitch();
    } else {
        const double d1 = draw(), d2 = draw(), d3 = draw(), d4 = draw(), d5 = draw(), d6 = draw();
        const double minW = mat.get_building_small_min_width(), maxW = mat.get_building_small_max_width();
        const double minD = mat.get_building_small_min_depth(), maxD = mat.get_building_small_max_depth();
        const int minF = mat.get_building_small_min_floors(), maxF = mat.get_building_small_max_floors();
        width = float(d1 * d2 * (maxW - minW) + minW);
        const float depth0 = float(d3 * d4 * (maxD - minD) + minD);
        floors = int(std::floor(d5 * (maxF - minF) + minF + 0.5));
        height = float((d6 + 2.8) * floors);
        depth = std::min(width, depth0);
        pitchProbability = mat.get_building_small_pitch();
    }
    const float pitch = pitchProbability > draw() ? 3.0f : 0.0f;
    int roofShape = 0, roofOrientation = 0;
    if (pitch != 0) {
        roofShape = int(draw() * 10);
        roofOrientation = int(std::round(float(draw())));
    }
    const int roofIndex = int(draw() * 1000);
    const int wallIndex = int(draw() * 1000);
    addBuilding(p, rotation, type, width, depth, height, pitch, floors, roofShape, roofOrientation, wallIndex,
                roofIndex);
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
        b.depthGain = std::min(std::round(d / 10.0f) / 32.0f, 0.5f);
        const float top = b.wallGain.y() + b.wallOffset.y();
        outOfBounds = b.wallGain.x() + b.wallOffset.x() > 0.5f || top < 0.28125f || top > 0.65625f;
    } else if (type == LARGE) {
        kind = "Large";
        b.wallOffset = {float(X % 4) * 0.125f, 0.65625f};
        b.roofOffset = {float(Y % 4) * 0.125f, 0.65625f};
        b.wallGain = {std::min(std::ceil(w / 20.0f) / 32.0f, 0.125f), float(std::min(f, 22)) / 64.0f};
        b.depthGain = std::min(std::round(d / 20.0f) / 32.0f, 0.5f);
        const float top = b.wallGain.y() + 0.65625f;
        outOfBounds = b.wallGain.x() + b.wallOffset.x() > 0.5f || top < 0.65625f || top > 1.0f;
    } else {
        b.wallOffset = {0, float(X % 6) * 3.0f / 64.0f};
        b.roofOffset = {0, float(Y % 6) * 3.0f / 64.0f};
        b.wallGain = {std::min(std::round(w / 5.0f) / 32.0f, 0.5f), float(std::min(f, 3)) / 64.0f};
        b.depthGain = std::min(std::round(d / 5.0f) / 32.0f, 0.5f);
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
    std::vector<BuildingRecord> mapped = _buildings;
    for (BuildingRecord& b : mapped)
        b.position = m.preMult(osg::Vec3d(b.position));
    ObjectQuadTree<BuildingRecord, BuildingXY, MakeBuildingLeaf, AddBuildingToLeaf> tree(
        2, MakeBuildingLeaf{_range, effect.get()}, AddBuildingToLeaf{});
    tree.buildTree(mapped.begin(), mapped.end());
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setName("BuildingsGroup_" + std::to_string(buildingsGroupCounter++));
    osg::Group* root = tree.getRoot();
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
    const auto* positions =
        geometry ? dynamic_cast<const osg::Vec3Array*>(geometry->getVertexAttribArray(kBuildingAttributeFirst)) : nullptr;
    if (positions)
        for (const osg::Vec3f& p : *positions)
            box.expandBy(p);
    return box;
}

} // namespace keelson
