#include "keelson/scene/landdb/tile_details_callback.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/scene/landdb/pt_lights.hpp"
#include "keelson/scene/landdb/rvx_loader.hpp"
#include "keelson/scene/landdb/terrain_triangle_set.hpp"
#include "keelson/scene/landdb/tree_bin.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/ground_lights.hpp"
#include "keelson/scene/material/mat.hpp"
#include "keelson/scene/material/matlib.hpp"
#include "keelson/scene/model/model_nodes.hpp"

#include <osg/Group>
#include <osg/LOD>
#include <osgUtil/Simplifier>

namespace keelson {

std::atomic<unsigned> KSTileDetailsCallback::_liveCount{0};

KSTileDetailsCallback::KSTileDetailsCallback()
{
    ++_liveCount;
}

KSTileDetailsCallback::~KSTileDetailsCallback()
{
    const unsigned left = --_liveCount;
    KS_LOG(KS_TERRAIN, KS_DEBUG, "KSTileDetailsCallback::~KSTileDetailsCallback() num cbs left " << left);
}

namespace {

KSVec4<float> pointLightColour(const KSMaterialCache* cache, const std::string& name)
{
    if (const KSMaterial* material = cache ? cache->find(name) : nullptr) {
        const osg::Vec4f& e = material->get_emission();
        return {e.r(), e.g(), e.b(), e.a()};
    }
    return {1, 1, 1, 0.8f};
}

osg::Vec4f materialEmission(const KSMaterialCache* cache, const char* name, const osg::Vec4f& fallback)
{
    const KSMaterial* material = cache ? cache->find(name) : nullptr;
    return material ? material->get_emission() : fallback;
}

// Light lists of the point groups, skipping (with one message per group) indices that
// point outside the object's arrays: a damaged tile loses those lights, not the process.
class LightGroupReader
{
public:
    explicit LightGroupReader(const KSBinObject& obj) : _obj(obj) {}

    void addPoints(KSPointLightList& lights, const KSVec4<float>& colour, std::size_t g)
    {
        bool bad = false;
        for (int i : _obj.pt_vertices[g]) {
            if (i < 0 || std::size_t(i) >= _obj.nodes.size()) {
                bad = true;
                continue;
            }
            lights.push_back({static_cast<KSVec3<float>>(_obj.nodes[std::size_t(i)]), colour});
        }
        if (bad)
            report(g);
    }

    void addDirectional(KSDirectionalLightList& lights, const KSVec4<float>& colour, std::size_t g)
    {
        const auto& vertices = _obj.pt_vertices[g];
        const auto& normals = _obj.pt_normals[g];
        const bool ownNormals = normals.size() == vertices.size();
        bool bad = false;
        for (std::size_t k = 0; k < vertices.size(); ++k) {
            const int i = vertices[k];
            const int n = ownNormals ? normals[k] : i;
            if (i < 0 || std::size_t(i) >= _obj.nodes.size() || n < 0 || std::size_t(n) >= _obj.normals.size()) {
                bad = true;
                continue;
            }
            lights.push_back(
                {static_cast<KSVec3<float>>(_obj.nodes[std::size_t(i)]), _obj.normals[std::size_t(n)], colour});
        }
        if (bad)
            report(g);
    }

private:
    void report(std::size_t g) const
    {
        KS_LOG(KS_TERRAIN, KS_ALERT,
               "Skipping lights of point group " << g << " (" << _obj.pt_materials[g]
                                                 << ") whose indices lie outside the tile's vertices or normals");
    }
    const KSBinObject& _obj;
};

} // namespace

bool KSTileDetailsCallback::addLightGroups(const KSBinObject& obj, const KSMaterialCache* cache)
{
    if (obj.pt_vertices.size() != obj.pt_normals.size()) {
        KS_LOG(KS_TERRAIN, KS_ALERT, "Group list sizes for points do not match!");
        return false;
    }
    LightGroupReader reader(obj);
    for (std::size_t g = 0; g < obj.pt_vertices.size(); ++g) {
        const std::string name = g < obj.pt_materials.size() ? obj.pt_materials[g] : std::string();
        const KSVec4<float> colour = pointLightColour(cache, name);
        if (name.size() >= 3 && name.compare(0, 3, "RWY") != 0) {
            reader.addPoints(_tileLights, colour, g);
        } else if (name == "RWY_BLUE_TAXIWAY_LIGHTS" || name == "RWY_GREEN_TAXIWAY_LIGHTS") {
            reader.addDirectional(_taxiwayLights, colour, g);
        } else if (name == "RWY_VASI_LIGHTS") {
            reader.addDirectional(_vasiLights.emplace_back(), colour, g);
        } else if (name == "RWY_SEQUENCED_LIGHTS") {
            reader.addDirectional(_sequencedLights.emplace_back(), colour, g);
        } else if (name == "RWY_ODALS_LIGHTS") {
            reader.addPoints(_odalsLights.emplace_back(), colour, g);
        } else if (name == "RWY_YELLOW_PULSE_LIGHTS") {
            reader.addDirectional(_pulseLights.emplace_back(), colour, g);
        } else if (name == "RWY_GUARD_LIGHTS") {
            reader.addDirectional(_guardLights.emplace_back(), colour, g);
        } else if (name == "RWY_REIL_LIGHTS") {
            reader.addDirectional(_reilLights.emplace_back(), colour, g);
        } else {
            reader.addDirectional(_runwayLights, colour, g);
        }
    }
    return true;
}

void KSTileDetailsCallback::scatterSurfaceLights(std::vector<KSTerrainTriangleSet>& sets, KSPointLightList& lights)
{
    // At most this many attempts for the whole tile: a few times what the densest real
    // city needs, and a bound on a pager thread's time.
    unsigned long budget = 2000000;
    bool capped = false;
    KSMTState g;
    mtInit(&g, 123);
    std::vector<osg::Vec3f> points;
    for (KSTerrainTriangleSet& set : sets) {
        if (!set.material || !(set.material->get_light_coverage() > 0))
            continue;
        points.clear();
        osg::Texture2D* mask = set.material->get_one_object_mask(set.textureSetIndex());
        capped |= set.randomSurfacePoints(float(set.material->get_light_coverage()), 3.0f, mask, points, budget);
        for (const osg::Vec3f& p : points) {
            const double a = mtRandDouble(&g);
            const double b = mtRandDouble(&g);
            const float alpha = float(1 - 0.2 * b * b);
            KSVec4<float> colour(0.9f, 0.2f, 0.2f, alpha);
            if (a > 0.5)
                colour = {0.9f, 0.9f, 0.3f, alpha};
            else if (a > 0.15)
                colour = {0.9f, 0.9f, 0.8f, alpha};
            else if (a > 0.05)
                colour = {0.9f, 0.6f, 0.2f, alpha};
            lights.push_back({{p.x(), p.y(), p.z()}, colour});
        }
    }
    if (capped)
        KS_LOG(KS_TERRAIN, KS_WARN,
               "Random surface lights stopped at the attempt limit: a material's light-coverage is too small for "
               "its triangles");
}

void KSTileDetailsCallback::scatterTrees(std::vector<KSTerrainTriangleSet>& sets, float density, TreeBinList& forest)
{
    // A bound on a pager thread's time: ten times the trees of a fully wooded tile at the
    // usual coverage.
    unsigned long budget = 20000000;
    bool capped = false;
    std::vector<osg::Vec3f> points, normals;
    for (KSTerrainTriangleSet& set : sets) {
        const KSMaterial* m = set.material;
        if (!m || !(m->get_wood_coverage() > 0) || !(density > 0))
            continue;
        TreeBin* bin = nullptr;
        for (const auto& b : forest)
            if (b->texture == m->get_tree_texture() && b->effect == m->get_tree_effect() &&
                b->varieties == m->get_tree_varieties() && b->range == m->get_tree_range() &&
                double(b->width) == m->get_tree_width() && double(b->height) == m->get_tree_height()) {
                bin = b.get();
                break;
            }
        if (!bin) {
            bin = forest.emplace_back(std::make_unique<TreeBin>(*m)).get();
            KS_LOG(KS_TERRAIN, KS_DEBUG, "Tree texture " << m->get_tree_texture());
            KS_LOG(KS_TERRAIN, KS_DEBUG, "Tree effect " << m->get_tree_effect());
        }
        points.clear();
        normals.clear();
        capped |= set.randomTreePoints(float(m->get_wood_coverage()),
                                       set.material->get_one_object_mask(set.textureSetIndex()), density,
                                       float(m->get_cos_tree_max_density_slope_angle()),
                                       float(m->get_cos_tree_zero_density_slope_angle()), m->get_is_plantation(),
                                       points, normals, budget);
        for (std::size_t i = 0; i < points.size(); ++i)
            bin->trees.push_back({{points[i].x(), points[i].y(), points[i].z()},
                                  {normals[i].x(), normals[i].y(), normals[i].z()}});
    }
    if (capped)
        KS_LOG(KS_TERRAIN, KS_WARN,
               "Random trees stopped at the attempt limit: a material's wood-coverage is too small for its triangles");
}

osg::ref_ptr<osg::Node> KSTileDetailsCallback::buildObjectLOD(std::vector<KSTerrainTriangleSet>& sets) const
{
    const KSPropertyNode* props = _options.valid() ? _options->getPropertyRoot() : nullptr;
    const bool vegetation = props && props->getBoolValue("/sim/rendering/random-vegetation", false);
    const float density = props ? props->getFloatValue("/sim/rendering/vegetation-density", 1.0f) : 1.0f;
    const float rough = props ? props->getFloatValue("/sim/rendering/static-lod/rough", 9000.0f) : 9000.0f;
    const bool haveMaterials = _options.valid() && _options->getMaterialLib().get();
    osg::ref_ptr<osg::Node> trees;
    if (vegetation && haveMaterials) {
        TreeBinList forest;
        scatterTrees(sets, density, forest);
        if (!forest.empty()) {
            osg::ref_ptr<osg::MatrixTransform> node = createForest(forest, osg::Matrixd::identity(), _options.get());
            if (node.valid()) {
                node->setName("Random trees");
                trees = node;
            }
        }
    }
    if (!trees.valid())
        return nullptr;
    osg::ref_ptr<osg::LOD> lod = new osg::LOD;
    lod->addChild(trees.get(), 0, 2 * rough + 14000);
    lod->setNodeMask(9);
    return lod;
}

osg::ref_ptr<osg::Node> KSTileDetailsCallback::buildLightLOD(std::vector<KSTerrainTriangleSet>& sets,
                                                             const KSMaterialCache* cache) const
{
    namespace plb = KSPointLightBuilder;
    KSPointLightList randomLights;
    scatterSurfaceLights(sets, randomLights);

    osg::ref_ptr<KSOffsetTransform> lights = new KSOffsetTransform(0.94);
    GroundLightManager* manager = GroundLightManager::instance();
    const osgDB::Options* options = _options.get();

    osg::ref_ptr<Effect> omni;
    auto omniEffect = [&] {
        if (!omni)
            omni = plb::lightEffect(24, osg::Vec3f(1, 0.001f, 0.00001f), 1, 8, false, options);
        return omni.get();
    };
    auto field = [&](osg::StateSet* state, unsigned mask, std::initializer_list<osg::ref_ptr<osg::Geometry>> drawables) {
        osg::ref_ptr<osg::Group> group = new osg::Group;
        group->setStateSet(state);
        group->setNodeMask(mask);
        osg::ref_ptr<EffectGeode> geode = new EffectGeode;
        geode->setEffect(omniEffect());
        for (const auto& d : drawables)
            if (d.valid())
                geode->addDrawable(d.get());
        group->addChild(geode.get());
        lights->addChild(group.get());
    };
    if (!_tileLights.empty() || !randomLights.empty())
        field(manager->getGroundLightStateSet(), GroundLightManager::GROUND_LIGHTS_1,
              {plb::pointLights(_tileLights, 1, 0), plb::pointLights(randomLights, 4, -0.3f)});
    if (!randomLights.empty()) {
        field(manager->getGroundLightStateSet(), GroundLightManager::GROUND_LIGHTS_2,
              {plb::pointLights(randomLights, 2, -0.15f)});
        field(manager->getGroundLightStateSet(), GroundLightManager::GROUND_LIGHTS_3,
              {plb::pointLights(randomLights, 1, 0)});
    }

    if (!_vasiLights.empty()) {
        osg::ref_ptr<EffectGeode> geode = new EffectGeode;
        geode->setEffect(plb::lightEffect(24, osg::Vec3f(1, 0.0001f, 0.000001f), 1, 24, true, options).get());
        const osg::Vec4f red = materialEmission(cache, "RWY_RED_LIGHTS", {1, 0, 0, 1});
        const osg::Vec4f white = materialEmission(cache, "RWY_WHITE_LIGHTS", {1, 1, 1, 1});
        for (const KSDirectionalLightList& vasi : _vasiLights)
            if (osg::ref_ptr<KSVasiDrawable> drawable = plb::vasiNode(vasi, {0, 0, 1}, red, white))
                geode->addDrawable(drawable.get());
        geode->setStateSet(manager->getRunwayLightStateSet());
        lights->addChild(geode.get());
    }

    osg::ref_ptr<Effect> directional;
    if (!_runwayLights.empty() || !_taxiwayLights.empty())
        directional = plb::lightEffect(16, osg::Vec3f(1, 0.001f, 0.0002f), 1, 16, true, options);

    if (!_runwayLights.empty() || !_sequencedLights.empty() || !_reilLights.empty() || !_odalsLights.empty() ||
        !_pulseLights.empty() || !_guardLights.empty()) {
        osg::ref_ptr<osg::Group> group = new osg::Group;
        group->setStateSet(manager->getRunwayLightStateSet());
        group->setNodeMask(GroundLightManager::RUNWAY_LIGHTS);
        auto add = [&](osg::ref_ptr<osg::Node> node) {
            if (node.valid())
                group->addChild(node.get());
        };
        for (const auto& l : _sequencedLights)
            add(plb::sequencedLights(l, options));
        for (const auto& l : _reilLights)
            add(plb::reilLights(l, options));
        for (const auto& l : _pulseLights)
            add(plb::pulseLights(l, options));
        for (const auto& l : _guardLights)
            add(plb::guardLights(l, options));
        for (const auto& l : _odalsLights)
            add(plb::odalsLights(l, options));
        if (!_runwayLights.empty()) {
            osg::ref_ptr<EffectGeode> geode = new EffectGeode;
            geode->setEffect(directional.get());
            geode->addDrawable(plb::directionalLights(_runwayLights).get());
            group->addChild(geode.get());
        }
        lights->addChild(group.get());
    }
    if (!_taxiwayLights.empty()) {
        osg::ref_ptr<osg::Group> group = new osg::Group;
        group->setStateSet(manager->getTaxiLightStateSet());
        group->setNodeMask(GroundLightManager::RUNWAY_LIGHTS);
        osg::ref_ptr<EffectGeode> geode = new EffectGeode;
        geode->setEffect(directional.get());
        geode->addDrawable(plb::directionalLights(_taxiwayLights).get());
        group->addChild(geode.get());
        lights->addChild(group.get());
    }
    if (lights->getNumChildren() == 0)
        return nullptr;
    osg::ref_ptr<osg::LOD> lod = new osg::LOD;
    lod->addChild(lights.get(), 0, 60000);
    lod->setNodeMask(0x5780);
    return lod;
}

osg::ref_ptr<osg::Node> KSTileDetailsCallback::rebuildNearTerrain() const
{
    if (!_loadTerrain)
        return nullptr;
    KSBinObject obj;
    try {
        obj.read_bin(KSPath(_path));
    } catch (const ks_exception& e) {
        KS_LOG(KS_TERRAIN, KS_WARN, "error reading:" << _path << ":" << e.getFormattedMessage());
        return nullptr;
    }
    bool ok = false;
    osg::ref_ptr<osg::Node> surface = makeTileSurface(obj, _options.get(), ok);
    if (!surface.valid())
        return nullptr;
    const KSPropertyNode* props = _options.valid() ? _options->getPropertyRoot() : nullptr;
    if (props && props->getBoolValue("/sim/rendering/terrain/simplifier/enabled-near", false)) {
        osgUtil::Simplifier simplifier(props->getDoubleValue("/sim/rendering/terrain/simplifier/ratio", 0.001),
                                       props->getDoubleValue("/sim/rendering/terrain/simplifier/max-error", 2000),
                                       props->getDoubleValue("/sim/rendering/terrain/simplifier/max-length", 1000));
        surface->accept(simplifier);
    }
    return surface;
}

osgDB::ReaderWriter::ReadResult KSTileDetailsCallback::readNode(const std::string&, const osgDB::Options*)
{
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setDataVariance(osg::Object::STATIC);
    // The details are built anew on every read, random lights included: the scatter is
    // deterministic for a tile, so a tile the pager expired and reads again looks the same.
    std::vector<KSTerrainTriangleSet> sets;
    if (_terrainNode.valid()) {
        GetNodeTriangles collect(sets);
        _terrainNode->accept(collect);
    }
    osg::ref_ptr<KSMaterialCache> cache;
    if (_options.valid())
        if (KSSharedPtr<KSMaterialLib> matlib = _options->getMaterialLib(); matlib.get())
            cache = matlib->generateMatCache(KSGeodesy::cartToGeod(_gbs_center));
    if (osg::ref_ptr<osg::Node> nearTerrain = rebuildNearTerrain(); nearTerrain.valid())
        group->addChild(nearTerrain.get());
    if (osg::ref_ptr<osg::Node> lights = buildLightLOD(sets, cache.get()); lights.valid())
        group->addChild(lights.get());
    if (osg::ref_ptr<osg::Node> objects = buildObjectLOD(sets); objects.valid())
        group->addChild(objects.get());
    return osgDB::ReaderWriter::ReadResult(group.get(), osgDB::ReaderWriter::ReadResult::FILE_LOADED);
}

} // namespace keelson
