#include "src/Main/standins.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/message_box.hpp"

#include "keelson/debug/logstream.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/math/line_segment.hpp"
#include "keelson/math/star_catalog.hpp"
#include "keelson/scene/collision/bvh_intersect.hpp"
#include "keelson/scene/collision/bvh_line_segment_visitor.hpp"
#include "keelson/scene/material/ground_lights.hpp"
#include "keelson/scene/model/osg_math.hpp"
#include "keelson/scene/model/scene_user_data.hpp"
#include "keelson/scene/sky/sky.hpp"
#include "keelson/scene/util/texture.hpp"

#include <osg/Group>
#include <osg/NodeVisitor>
#include <osg/Transform>
#include <osgDB/DatabasePager>
#include <osgViewer/Viewer>

#include <algorithm>

std::vector<std::string>& avStandInCalls()
{
    static std::vector<std::string> calls;
    return calls;
}

namespace {
void record(const char* what) { avStandInCalls().emplace_back(what); }
bool headless = false;
} // namespace

void AVDatabasePager::cancel()
{
    record("pager:cancel");
    if (osgViewer::Viewer* viewer = _owner->getViewer(); viewer && viewer->getDatabasePager())
        viewer->getDatabasePager()->cancel();
}
void AVDatabasePager::clear()
{
    record("pager:clear");
    if (osgViewer::Viewer* viewer = _owner->getViewer(); viewer && viewer->getDatabasePager())
        viewer->getDatabasePager()->clear();
}
AVViewer::AVViewer() : _pager(this) {}
AVViewer::~AVViewer() = default;
void AVViewer::setViewer(osgViewer::Viewer* viewer) { _viewer = viewer; }
void AVViewer::stopThreading()
{
    record("viewer:stop-threading");
    if (_viewer)
        _viewer->stopThreading();
}

AVRenderer::AVRenderer() : _viewer(new AVViewer) {}
AVRenderer::~AVRenderer() { record("renderer:deleted"); }

KSSky* AVRenderer::getSky()
{
    if (_sky || !theGlobalState)
        return _sky.get();
    const KSPath textures = theGlobalState->getDataRoot() / "Textures/Sky";
    _sky = new KSSky;
    _sky->set_texture_path(textures);
    for (int i = 0; i < kCloudLayers; ++i)
        _sky->add_cloud_layer(new KSCloudLayer(textures));
    StarCatalog stars((theGlobalState->getDataRoot() / "Astro").utf8Str());
    KSSkyBodies bodies;
    bodies.stars = stars.getStars();
    bodies.planets.resize(KSEphemeris::kPlanetCount);
    osg::ref_ptr<osgDB::Options> options = KSMakeFolderOptions(textures.utf8Str());
    _sky->build(80000.0, 80000.0, 232.5, 180.8, bodies, theGlobalState->getPropRoot()->getNode("/environment", true),
                options.get());
    return _sky.get();
}

void AVRenderer::updateSky(double dt)
{
    KSSky* sky = getSky();
    if (!sky)
        return;
    KSPropertyNode* root = theGlobalState->getPropRoot();
    sky->set_visibility(root->getFloatValue("/environment/visibility-m", 10000.0f));
    sky->modify_vis(float(root->getDoubleValue("/position/altitude-ft") * 0.3048), 0.0f);
    KSSkyState state;
    const KSGeod view = theGlobalState->getViewPosition();
    state.pos = theGlobalState->getViewPositionCart();
    state.pos_lon = view.getLongitudeRad();
    state.pos_lat = view.getLatitudeRad();
    state.altitude = view.getElevationM();
    state.sun_angle = root->getDoubleValue("/sim/time/sun-angle-rad");
    KSSkyBodies bodies;
    sky->reposition(state, bodies, dt);
    updateGroundLights();
}

void AVRenderer::updateGroundLights()
{
    if (!theGlobalState)
        return;
    KSPropertyNode* root = theGlobalState->getPropRoot();
    const double visibility = _sky && root->getBoolValue("/environment/clouds/status")
                                  ? double(_sky->get_effective_visibility())
                                  : root->getDoubleValue("/environment/visibility-m", 10000.0);
    const osg::Vec4f fog(root->getFloatValue("/rendering/dome/fog/red"), root->getFloatValue("/rendering/dome/fog/green"),
                         root->getFloatValue("/rendering/dome/fog/blue"), 1.0f);
    const float sunAngleDeg = float(root->getDoubleValue("/sim/time/sun-angle-rad") * 57.29577951308232);
    keelson::GroundLightManager* lights = keelson::GroundLightManager::instance();
    lights->update(fog, visibility);
    _cullMask = keelson::GroundLightManager::getLightNodeMask(sunAngleDeg, visibility) | 0xFFFFF83Fu;
    if (root->getBoolValue("/sim/panel-hotspots"))
        _cullMask |= 0x40u;
}

void AVScenery::update(double)
{
    KSPropertyNode* root = theGlobalState ? theGlobalState->getPropRoot() : nullptr;
    if (!root)
        return;
    if (!_loaded || _loaded->getRootNode() != root) {
        _loaded = root->getNode("/sim/sceneryloaded", true);
        _finalized = root->getNode("/sim/position-finalized", true);
    }
    if (!_loaded->getBoolValue() && _finalized->getBoolValue())
        _loaded->setBoolValue(true);
}

ParticlesGlobalManager* ParticlesGlobalManager::instance()
{
    static ParticlesGlobalManager manager;
    return &manager;
}

void AVFontCache::shutdown() { record("font-cache:shutdown"); }
void releasePendingScreenshot() { record("screenshot:release"); }

void setHeadlessMode(bool on) { headless = on; }
bool isHeadlessMode() { return headless; }

std::string& avLastGuiErrorMessage()
{
    static std::string last;
    return last;
}

void guiErrorMessage(const std::string& text, const ks_exception& error)
{
    std::string message = text + "\n" + error.getMessage();
    const std::string origin = error.getOrigin();
    if (!origin.empty())
        message += "\n (reported by " + origin + ")";
    avLastGuiErrorMessage() = message;
    KS_LOG(KS_GENERAL, KS_ALERT, message);
}

void fatalMessageBoxThenThrow(const std::string& caption, const std::string& message,
                              const std::string& moreText)
{
    fatalMessageBox(caption, message, moreText);
    throw AVFatalError(message, caption);
}

KSPath addons::ResourceProvider::resolve(const std::string&, const KSPath&) const { return KSPath(); }

// ---- Scenery --------------------------------------------------------------------------------

AVScenery::AVScenery() : _root(new osg::Group), _precipitation(new osg::Group)
{
    _root->setName("scene root");
    _precipitation->setName("precipitation");
    _root->addChild(_precipitation.get());
}

AVScenery::~AVScenery() = default;

bool AVScenery::scenery_available(const KSGeod&, double) const { return _areasLoaded; }

bool AVScenery::schedule_scenery(const KSGeod&, double, double) { return _areasLoaded; }

namespace {

// Finds the hit of a segment nearest its start through the collision hierarchies of the
// scene, entering only nodes whose bounds meet the segment.
class AVSceneryIntersect : public osg::NodeVisitor
{
public:
    AVSceneryIntersect(const KSLineSegment<double>& segment, const osg::Node* skipNode)
        : osg::NodeVisitor(osg::NodeVisitor::NODE_VISITOR, osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN),
          _segment(segment), _skipNode(skipNode)
    {
        setTraversalMask(1);
    }

    void apply(osg::Node& node) override
    {
        if (&node != _skipNode && boundHitBySegment(node.getBound()))
            collectBVHHit(node);
    }
    void apply(osg::Group& group) override
    {
        if (&group == _skipNode || !boundHitBySegment(group.getBound()))
            return;
        traverse(group);
        collectBVHHit(group);
    }
    void apply(osg::Transform& transform) override
    {
        if (&transform == _skipNode || transform.getReferenceFrame() != osg::Transform::RELATIVE_RF
            || !boundHitBySegment(transform.getBound()))
            return;
        osg::Matrixd inverse, matrix;
        if (!transform.computeWorldToLocalMatrix(inverse, this) || !transform.computeLocalToWorldMatrix(matrix, this))
            return;
        const KSLineSegment<double> saved = _segment;
        const bool savedHit = _haveHit;
        const keelson::BVHMaterial* savedMaterial = _material;
        _haveHit = false;
        _segment = _segment.transform(ksFromOsg(inverse));
        collectBVHHit(transform);
        traverse(transform);
        if (_haveHit) {
            _segment = _segment.transform(ksFromOsg(matrix));
        } else {
            _segment = saved;
            _haveHit = savedHit;
            _material = savedMaterial;
        }
    }

    bool haveHit() const { return _haveHit; }
    KSVec3<double> hitPoint() const { return _segment.getEnd(); }
    const keelson::BVHMaterial* material() const { return _material; }

private:
    bool boundHitBySegment(const osg::BoundingSphere& bound) const
    {
        return keelson::ksSegmentMeetsSphere(_segment, ksFromOsg(bound));
    }

    void collectBVHHit(osg::Node& node)
    {
        const KSSceneUserData* data = KSSceneUserData::getSceneUserData(&node);
        keelson::BVHNode* bvh = data ? data->getBVHNode() : nullptr;
        if (!bvh)
            return;
        keelson::BVHLineSegmentVisitor visitor(_segment, 0);
        bvh->accept(visitor);
        if (visitor.empty())
            return;
        _segment = visitor.getLineSegment();
        _material = visitor.getMaterial();
        _haveHit = true;
    }

    KSLineSegment<double> _segment;
    const osg::Node* _skipNode;
    const keelson::BVHMaterial* _material = nullptr;
    bool _haveHit = false;
};

} // namespace

bool AVScenery::get_elevation_m(const KSGeod& position, double& elevation, const keelson::BVHMaterial** material,
                                const osg::Node* butNotFrom)
{
    // Straight down the geodetic vertical, from the position to well below sea level.
    const double bottom = std::min(position.getElevationM() - 10.0, -10000.0);
    const KSVec3<double> start = KSGeodesy::geodToCart(position);
    const KSVec3<double> end = KSGeodesy::geodToCart(
        KSGeod::fromRadM(position.getLongitudeRad(), position.getLatitudeRad(), bottom));
    AVSceneryIntersect intersect(KSLineSegment<double>(start, end), butNotFrom);
    _root->accept(intersect);
    if (intersect.haveHit()) {
        elevation = KSGeodesy::cartToGeod(intersect.hitPoint()).getElevationM();
        if (material)
            *material = intersect.material();
        return true;
    }
    // Until the terrain arrives, the ground below anything else is the sea.
    if (position.getElevationM() < 0.0)
        return false;
    elevation = 0.0;
    if (material)
        *material = nullptr;
    return true;
}

osg::Group* AVScenery::get_scene_graph() const { return _root.get(); }

