/*
 * Serves the viewer, sky, ground queries and error messages to code that must also run without a
 * window or terrain tiles. Function pointers installed from elsewhere choose the pager, the
 * renderer and some shutdown steps; with none set, a plain object is made, or the request is just
 * recorded or skipped. Each frame, beginFrame and endFrame bracket the work of a pager that no
 * window viewer drives, and updateSky hands its visibility on to the ground lights. Ground queries
 * search the scene under one root first, then fall back to a sea at level zero.
 */
#include "src/Main/standins.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/message_box.hpp"
#include "src/Main/notices.hpp"
#include "src/Main/scene_services.hpp"
#include "src/Main/tile_branch.hpp"

#include "keelson/debug/logstream.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/math/line_segment.hpp"
#include "keelson/math/star_catalog.hpp"
#include "keelson/scene/material/ground_lights.hpp"
#include "keelson/scene/model/scenery_intersect.hpp"
#include "keelson/scene/sky/sky.hpp"
#include "keelson/scene/util/texture.hpp"

#include <osg/Group>
#include <osg/NodeVisitor>
#include <osg/Transform>
#include <osgDB/DatabasePager>
#include <osgViewer/Viewer>

#include <algorithm>
#include <cmath>

std::vector<std::string>& avStandInCalls()
{
    // Never destroyed: the global state records its last calls while it ends, which may be
    // after this list's own end as a static made later than the global state.
    static auto* calls = new std::vector<std::string>;
    return *calls;
}

namespace {
void record(const char* what) { avStandInCalls().emplace_back(what); }
bool headless = false;
} // namespace

namespace {
// The source is asked once, in each AVViewer's constructor, so it has to be installed before the
// renderer is created; a later change affects only viewers made after it.
AVViewerPagerSource viewerPagerSource = nullptr;
void (*viewerPagerRelease)() = nullptr;
} // namespace

void avSetViewerPagerSource(AVViewerPagerSource source, void (*release)())
{
    viewerPagerSource = source;
    viewerPagerRelease = release;
}

void AVDatabasePager::cancel()
{
    record("pager:cancel");
    osgDB::DatabasePager* viewerPager = _owner->getViewer() ? _owner->getViewer()->getDatabasePager() : nullptr;
    // The two pagers can be one and the same object, when the window's viewer uses the scenery
    // pager; the comparison below keeps it from being cancelled twice.
    if (viewerPager)
        viewerPager->cancel();
    if (osgDB::DatabasePager* scenery = _owner->getSceneryPager(); scenery && scenery != viewerPager)
        scenery->cancel();
}
void AVDatabasePager::clear()
{
    record("pager:clear");
    osgDB::DatabasePager* viewerPager = _owner->getViewer() ? _owner->getViewer()->getDatabasePager() : nullptr;
    if (viewerPager)
        viewerPager->clear();
    if (osgDB::DatabasePager* scenery = _owner->getSceneryPager(); scenery && scenery != viewerPager)
        scenery->clear();
}
AVViewer::AVViewer() : _pager(this), _frameStamp(new osg::FrameStamp)
{
    // A null from an installed source also falls back to a plain pager, so a new viewer starts
    // with a pager in either case. The ref_ptr takes a share in the source's pager and is the
    // first owner of a plain one.
    osgDB::DatabasePager* pager = viewerPagerSource ? viewerPagerSource() : nullptr;
    _sceneryPager = pager ? pager : new osgDB::DatabasePager;
    _frameStamp->setFrameNumber(0);
    _frameStamp->setReferenceTime(0.0);
}
AVViewer::~AVViewer() = default;
void AVViewer::setViewer(osgViewer::Viewer* viewer) { _viewer = viewer; }
void AVViewer::stopThreading()
{
    record("viewer:stop-threading");
    if (_viewer)
        _viewer->stopThreading();
}

void AVViewer::setSceneryPager(osgDB::DatabasePager* pager) { _sceneryPager = pager; }

bool AVViewer::viewerDrivesSceneryPager() const
{
    // Compares identity, not settings: the window's viewer must hold this very pager object. It is
    // evaluated on each call, so a change through setViewer or setSceneryPager takes effect at
    // once.
    return _viewer && _sceneryPager && _viewer->getDatabasePager() == _sceneryPager.get();
}

osg::FrameStamp* AVViewer::getFrameStamp()
{
    return viewerDrivesSceneryPager() ? _viewer->getFrameStamp() : _frameStamp.get();
}

void AVViewer::beginFrame(double referenceTime)
{
    // A viewer that drives the pager signals its frames itself; doing it here as well would begin
    // the same frame twice.
    if (viewerDrivesSceneryPager() || !_sceneryPager)
        return;
    // The stamp moves on before the pager sees it, because the pager takes its frame number and
    // times from the stamp. It starts at 0, so the first frame given to the pager is number 1.
    _frameStamp->setFrameNumber(_frameStamp->getFrameNumber() + 1);
    _frameStamp->setReferenceTime(referenceTime);
    _frameStamp->setSimulationTime(referenceTime);
    _sceneryPager->signalBeginFrame(_frameStamp.get());
    _sceneryPager->updateSceneGraph(*_frameStamp);
}

void AVViewer::endFrame()
{
    if (!viewerDrivesSceneryPager() && _sceneryPager)
        _sceneryPager->signalEndFrame();
}

namespace {
AVRenderer* (*rendererFactory)() = nullptr;
} // namespace

AVRenderer* AVRenderer::create() { return rendererFactory ? rendererFactory() : new AVRenderer; }
void AVRenderer::setFactory(AVRenderer* (*factory)()) { rendererFactory = factory; }

AVRenderer::AVRenderer() : _viewer(new AVViewer) {}
AVRenderer::~AVRenderer()
{
    // The order matters: the viewer reference, and with it this renderer's hold on the scenery
    // pager, is dropped before the release function runs. A viewer that someone else still holds
    // outlives this.
    record("renderer:deleted");
    // The window closes with the renderer: the pager singleton goes with it.
    _viewer.reset();
    if (viewerPagerRelease)
        viewerPagerRelease();
}

KSSky* AVRenderer::getSky()
{
    // A sky that is already built is returned even when the global state is gone; only the first
    // build needs the data root and the property tree.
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
    // The plain visibility is set first, since modify_vis derives the effective one from it and
    // the altitude in metres: 10000 ft is passed as 3048.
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
    // Comes last because it reads the effective visibility worked out above.
    updateGroundLights();
}

void AVRenderer::updateGroundLights()
{
    if (!theGlobalState)
        return;
    KSPropertyNode* root = theGlobalState->getPropRoot();
    // Tests the _sky member instead of calling getSky, so asking for the lights does not build a
    // sky; without one the plain visibility counts.
    const double visibility = _sky && root->getBoolValue("/environment/clouds/status")
                                  ? double(_sky->get_effective_visibility())
                                  : root->getDoubleValue("/environment/visibility-m", 10000.0);
    const osg::Vec4f fog(root->getFloatValue("/rendering/dome/fog/red"), root->getFloatValue("/rendering/dome/fog/green"),
                         root->getFloatValue("/rendering/dome/fog/blue"), 1.0f);
    const float sunAngleDeg = float(root->getDoubleValue("/sim/time/sun-angle-rad") * 57.29577951308232);
    keelson::GroundLightManager* lights = keelson::GroundLightManager::instance();
    lights->update(fog, visibility);
    // The constant has bits 0x40 to 0x400 clear (0x7C0 in all) and the rest set; the light classes
    // wanted now are added to it. The mask is rebuilt from scratch on each call, so a class or the
    // hot-spot bit disappears as soon as its condition ends.
    _cullMask = keelson::GroundLightManager::getLightNodeMask(sunAngleDeg, visibility) | 0xFFFFF83Fu;
    if (root->getBoolValue("/sim/panel-hotspots"))
        _cullMask |= 0x40u;
}

void AVScenery::update(double)
{
    KSPropertyNode* root = theGlobalState ? theGlobalState->getPropRoot() : nullptr;
    if (!root)
        return;
    // The nodes are cached, and fetched again when the global state has a new property tree;
    // otherwise the flag would be read and written in the old one.
    if (!_loaded || _loaded->getRootNode() != root) {
        _loaded = root->getNode("/sim/sceneryloaded", true);
        _finalized = root->getNode("/sim/position-finalized", true);
    }
    // Written only on the change from false to true. If other code sets the flag back to false,
    // the next update raises it again while the position is final.
    if (!_loaded->getBoolValue() && _finalized->getBoolValue())
        _loaded->setBoolValue(true);
}

namespace {
void (*fontCacheShutdown)() = nullptr;
} // namespace

void avSetFontCacheShutdown(void (*shutdown)()) { fontCacheShutdown = shutdown; }

void avShutdownFontCache()
{
    if (fontCacheShutdown)
        fontCacheShutdown();
    else
        record("font-cache:shutdown");
}
namespace {
void (*screenshotRelease)() = nullptr;
} // namespace

void avSetScreenshotRelease(void (*release)()) { screenshotRelease = release; }

void releasePendingScreenshot()
{
    if (screenshotRelease)
        screenshotRelease();
    else
        record("screenshot:release");
}

void setHeadlessMode(bool on) { headless = on; }
bool isHeadlessMode() { return headless; }

std::string& avLastGuiErrorMessage()
{
    static std::string last;
    return last;
}

bool mkDialog(const std::string& text)
{
    // False means that no GUI hook is installed or that the hook gave no result for the message.
    AVGuiHook* hook = avGuiHook();
    return hook && hook->popupMessage(text).has_value();
}

void guiErrorMessage(const std::string& text)
{
    // The text is stored and logged before the pop-up is tried, and the pop-up's result is
    // ignored, so without a GUI the error still reaches the log.
    avLastGuiErrorMessage() = text;
    KS_LOG(KS_GENERAL, KS_ALERT, text);
    mkDialog(text);
}

void guiErrorMessage(const std::string& text, const ks_exception& error)
{
    std::string message = text + "\n" + error.getFormattedMessage();
    const std::string origin = error.getOrigin();
    if (!origin.empty())
        message += "\n (reported by " + origin + ")";
    guiErrorMessage(message);
}

void fatalMessageBoxThenThrow(const std::string& caption, const std::string& message,
                              const std::string& moreText)
{
    fatalMessageBox(caption, message, moreText);
    // The exception carries the message and the caption; moreText goes to the box alone.
    throw AVFatalError(message, caption);
}


// ---- Scenery --------------------------------------------------------------------------------

AVScenery::AVScenery() : _root(new osg::Group), _precipitation(new osg::Group), _terrain(new AVTileBranch)
{
    // Both branches hang under the root, so a search that starts at the root also reaches nodes
    // placed in them.
    _root->setName("scene root");
    _terrain->setName("terrain");
    _root->addChild(_terrain.get());
    _precipitation->setName("precipitation");
    _root->addChild(_precipitation.get());
}

AVScenery::~AVScenery() = default;

bool AVScenery::scenery_available(const KSGeod&, double) { return _areasLoaded; }

bool AVScenery::schedule_scenery(const KSGeod&, double, double) { return _areasLoaded; }

bool AVScenery::get_elevation_m(const KSGeod& position, double& elevation, const keelson::BVHMaterial** material,
                                const osg::Node* butNotFrom)
{
    // Straight down the geodetic vertical, from the position to well below sea level.
    const double bottom = std::min(position.getElevationM() - 10.0, -10000.0);
    // The line starts at the position, so surfaces above it are not found. The bottom is at least
    // 10 m lower, which keeps the line from having no length: from 500 m it ends at -10000 m, from
    // -9995 m at -10005 m.
    const KSVec3<double> start = KSGeodesy::geodToCart(position);
    const KSVec3<double> end = KSGeodesy::geodToCart(
        KSGeod::fromRadM(position.getLongitudeRad(), position.getLatitudeRad(), bottom));
    KSSceneryIntersect intersect(KSLineSegment<double>(start, end), butNotFrom);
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

bool AVScenery::get_cart_ground_intersection(const KSVec3<double>& start, const KSVec3<double>& direction,
                                             KSVec3<double>& hit, const osg::Node* butNotFrom)
{
    constexpr double kReach = 100000.0;
    const double length = direction.length();
    // Written as !(length > 0.0) so that zero is refused along with NaN. A start within 1 m of the
    // earth's centre has no usable vertical.
    if (!std::isfinite(length) || !(length > 0.0) || !std::isfinite(start.length()) || start.length() < 1.0)
        return false;
    // With a unit direction the search covers 100 km whatever length the caller's vector has, and
    // distances along it are in metres.
    const KSVec3<double> unit = direction * (1.0 / length);
    KSSceneryIntersect intersect(KSLineSegment<double>(start, start + unit * kReach), butNotFrom);
    _root->accept(intersect);
    if (intersect.haveHit()) {
        hit = intersect.hitPoint();
        return true;
    }
    // As below anything else: the sea, taken as level below the start.
    KSGeod below = KSGeodesy::cartToGeod(start);
    if (below.getElevationM() < 0.0)
        return false;
    below.setElevationM(0.0);
    const double lon = below.getLongitudeRad(), lat = below.getLatitudeRad();
    // The ellipsoid's outward normal at the start. The sea is treated as the flat plane through
    // the point below, at right angles to this, so the earth's curve is ignored.
    const KSVec3<double> up(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
    const double along = unit.dot(up);
    if (!(along < 0.0))
        return false;
    // Height above the plane divided by the descent per metre: from 1000 m with along = -0.5 the
    // hit is 2000 m away. A level or rising direction was turned away above, so the divisor is
    // positive. With along = -0.005 the distance is 200 km, beyond reach, and hit stays unchanged.
    const double distance = (start - KSGeodesy::geodToCart(below)).dot(up) / -along;
    if (distance > kReach)
        return false;
    hit = start + unit * distance;
    return true;
}

osg::Group* AVScenery::get_scene_graph() const { return _root.get(); }

