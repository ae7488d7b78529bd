/*
 * Builds the scene tree the viewer draws and brings the sky, clear colour, cull masks and shared
 * light values into step with the simulation. setupView makes the viewer's root, the splash and
 * the property handles; init then hangs lights, sky, scenery and overlays on that root, once;
 * update runs before each viewer frame. Fog and light values are left in the update visitor that
 * setupView installs in the viewer, so they must be written before its update traversal. The
 * splash alpha property links start-up to normal running: it is held at 1 while the scenery loads,
 * then lowered step by step, and its first drop below 1 releases the scenery switch.
 */
#include "src/Viewer/renderer_compositor.hpp"

#include "src/Viewer/av_os.hpp"
#include "src/Viewer/camera_group.hpp"
#include "src/Viewer/gui_overlays.hpp"
#include "src/Viewer/hud_drawable.hpp"
#include "src/Viewer/render_callbacks.hpp"
#include "src/Viewer/splash_screen.hpp"
#include "src/Viewer/view.hpp"

#include "src/Environment/ephemeris.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/scene_services.hpp"
#include "src/Main/startup_services.hpp"
#include "src/Scenery/redout.hpp"
#include "src/Time/light.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/scene/material/ground_lights.hpp"
#include "keelson/scene/model/scene_user_data.hpp"
#include "keelson/scene/model/touch_animation.hpp"
#include "keelson/scene/sky/sky.hpp"
#include "keelson/scene/util/image_utils.hpp"
#include "keelson/scene/util/scene_features.hpp"
#include "keelson/scene/util/update_visitor.hpp"
#include "keelson/timing/sim_time.hpp"

#include <osg/BlendFunc>
#include <osg/Depth>
#include <osg/Fog>
#include <osg/Geode>
#include <osg/Hint>
#include <osg/LightModel>
#include <osg/Material>
#include <osg/PolygonMode>
#include <osg/Program>
#include <osg/TexEnv>

#include <algorithm>
#include <cmath>

namespace aerovane {

namespace {

// Node mask bit that separates the sky from the scenery: init gives the sky's pre-root this bit
// alone and the scenery root every other bit, so a traversal mask can select either one without
// the other.
constexpr unsigned kSkyMask = 0x800;

// Makes a light source whose light is refreshed by its own callback in the update traversal; the
// sun flag is handed on to that callback.
osg::ref_ptr<osg::LightSource> makeLightSource(const char* name, int number, bool sun)
{
    osg::ref_ptr<osg::LightSource> source = new osg::LightSource;
    source->setName(name);
    // The number has to be set before setLocalStateSetModes below, which switches on the GL_LIGHTn
    // mode of the number the light has at that moment.
    source->getLight()->setLightNum(number);
    // The callback rewrites the light between frames. DYNAMIC makes a threaded viewer finish
    // drawing with it before the next update changes it.
    source->getLight()->setDataVariance(osg::Object::DYNAMIC);
    source->setReferenceFrame(osg::LightSource::RELATIVE_RF);
    source->setLocalStateSetModes(osg::StateAttribute::ON);
    source->setUpdateCallback(new AVLightSourceUpdateCallback(sun));
    return source;
}

// Looked up afresh on each call; null without global state, without the subsystem or when it has
// another type, so callers test the result.
AVLight* lighting() { return theGlobalState ? dynamic_cast<AVLight*>(theGlobalState->getSubsystem("lighting")) : nullptr; }

// Null when the subsystem is absent; update then hands the sky an empty set of bodies.
KSEphemeris* ephemeris()
{
    auto* e = theGlobalState ? dynamic_cast<Ephemeris*>(theGlobalState->getSubsystem("ephemeris")) : nullptr;
    return e ? e->data() : nullptr;
}

osg::Vec3f rgb(const osg::Vec4f& c) { return osg::Vec3f(c[0], c[1], c[2]); }

// Scales the distance of the sun and moon by their angle in radians: about 1.05 at 0, 0.94 at a
// right angle, and 0.67 from 120 degrees on, where cos + 0.5 reaches zero. The max is needed
// because pow of a negative base with a fractional exponent is NaN.
double horizonFactor(double angle) { return std::pow(std::max(0.0, std::cos(angle) + 0.5), 0.33) / 3 + 0.67; }

} // namespace

// The update visitor and the inner root exist from construction on, whereas the viewer's scene
// root stays null until setupView; methods that may run earlier test for that.
RendererCompositor::RendererCompositor()
    : _updateVisitor(new KSUpdateVisitor), _root(new osg::Group), _bodies(std::make_unique<KSSkyBodies>())
{
    _root->setName("fakeRoot");
}

RendererCompositor::~RendererCompositor()
{
    // The GUI camera may outlive this renderer (its camera group is rebuilt only on a full
    // reset): the next renderer brings its own layers.
    if (_hudGeode) {
        // A copy, because removeChild edits the node's own parent list while the loop is running
        // over it.
        const osg::Node::ParentList parents = _hudGeode->getParents();
        for (osg::Group* parent : parents)
            parent->removeChild(_hudGeode.get());
    }
    // The viewer's scene is emptied only if it is still this renderer's tree; scene data that
    // someone else has installed since is left in place.
    if (osgViewer::Viewer* viewer = sceneViewer(); viewer && viewer->getSceneData() == _viewerSceneRoot.get())
        viewer->setSceneData(new osg::Group);
}

// Can be null when neither a viewer was set nor the window system has one, so each use checks it.
osgViewer::Viewer* RendererCompositor::sceneViewer() const
{
    return _sceneViewer ? _sceneViewer.get() : avOSViewer();
}

// Copies the options from the properties once; later changes to these properties have no effect
// through this method. The sky is asked for last, when the options are already in place.
void RendererCompositor::preinit()
{
    KSPropertyNode* props = theGlobalState->getPropRoot();
    keelson::KSSceneFeatures* features = keelson::KSSceneFeatures::instance();
    features->setEnablePointSpriteLights(props->getBoolValue("/sim/rendering/point-sprites", false));
    features->setEnableDistanceAttenuationLights(props->getBoolValue("/sim/rendering/distance-attenuation", false));
    features->setEnableTriangleDirectionalLights(
        props->getBoolValue("/sim/rendering/triangle-directional-lights", false));
    const int64_t maxImagePixels = props->getLongValue("/sim/rendering/max-image-pixels", 0);
    // Negative settings become 0 first: cast directly to unsigned, -1 would turn into the largest
    // 64-bit number, 18446744073709551615.
    keelson::ImageUtils::setMaxImagePixels(uint64_t(std::max<int64_t>(maxImagePixels, 0)));
    // The match is exact and case-sensitive, so "DXT1" ends in the warning. With an unknown value
    // or no such property, the compression setting is left as it was.
    if (const KSPropertyNode* compression = props->getNode("/sim/rendering/texture-compression")) {
        const std::string mode = compression->getStringValue();
        if (mode == "false" || mode == "off" || mode == "0" || mode == "no" || mode == "none")
            features->setTextureCompression(keelson::KSSceneFeatures::DoNotCompress);
        else if (mode == "arb")
            features->setTextureCompression(keelson::KSSceneFeatures::UseARBCompression);
        else if (mode == "dxt1")
            features->setTextureCompression(keelson::KSSceneFeatures::UseDXT1);
        else if (mode == "dxt3")
            features->setTextureCompression(keelson::KSSceneFeatures::UseDXT3);
        else if (mode == "dxt5")
            features->setTextureCompression(keelson::KSSceneFeatures::UseDXT5);
        else
            KS_LOG(KS_VIEW, KS_WARN, "Unknown texture compression setting!");
    }
    getSky();
}

// Creates missing property nodes and keeps the handles, so that update need not search for paths
// every frame. _sceneryLoaded and _xsize double as the marks by which update and resize know that
// this has run.
void RendererCompositor::setupView()
{
    KSPropertyNode* props = theGlobalState->getPropRoot();
    _sceneryLoaded = props->getNode("/sim/sceneryloaded", true);
    _positionFinalized = props->getNode("/sim/position-finalized", true);
    _splashAlpha = props->getNode("/sim/startup/splash-alpha", true);
    _cloudsStatus = props->getNode("/environment/clouds/status", true);
    _visibility = props->getNode("/environment/visibility-m", true);
    _xsize = props->getNode("/sim/startup/xsize", true);
    _ysize = props->getNode("/sim/startup/ysize", true);
    _panelHotspots = props->getNode("/sim/panel-hotspots", true);
    _deltaSec = props->getNode("/sim/time/delta-sec", true);
    _horizonEffect = props->getNode("/sim/rendering/horizon-effect", true);
    _altitude = props->getNode("/position/altitude-ft", true);
    _overlapHide = props->getNode("/sim/menubar/overlap-hide", true);
    // A new scene starts hidden behind its splash (after a reset too).
    AVScenerySwitchCallback::scenery_enabled = false;
    _lastFade = KSTimeStamp();

    _viewerSceneRoot = new osg::Group;
    _viewerSceneRoot->setName("viewerSceneRoot");
    _splash = new SplashScreen;
    _viewerSceneRoot->addChild(_splash.get());
    if (osgViewer::Viewer* viewer = sceneViewer()) {
        viewer->setName("osgViewer");
        viewer->setSceneData(_viewerSceneRoot.get());
        _updateVisitor->setFrameStamp(viewer->getFrameStamp());
        // Replaces the viewer's stock update visitor, so that callbacks in the update traversal
        // are handed the one that update fills with the frame's eye, light and fog.
        viewer->setUpdateVisitor(_updateVisitor.get());
    }
    _splashAlpha->setDoubleValue(1.0);
    _overlapHide->setBoolValue(true);
}

// Gives everything below the inner root a known baseline with the modes off; a subtree switches on
// what it needs, as the scenery does with lighting and depth testing.
void RendererCompositor::buildRootStateSet()
{
    osg::StateSet* s = _root->getOrCreateStateSet();
    s->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    // setAttribute, not setAttributeAndModes: the latter would also enable the depth test, which
    // is meant to stay off at this level. The blend function is set the same way.
    s->setAttribute(new osg::Depth(osg::Depth::LESS, 0, 1, true));
    s->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
    s->setAttribute(new osg::BlendFunc);
    s->setMode(GL_BLEND, osg::StateAttribute::OFF);
    s->setMode(GL_FOG, osg::StateAttribute::OFF);
    s->setMode(GL_NORMALIZE, osg::StateAttribute::OFF);
    s->setAttribute(new osg::Material);
    s->setTextureAttribute(0, new osg::TexEnv(osg::TexEnv::MODULATE));
    s->setTextureMode(0, GL_TEXTURE_2D, osg::StateAttribute::OFF);
    const struct {
        GLenum target;
        const char* property;
    } hints[] = {{GL_FOG_HINT, "/sim/rendering/fog"},
                 {GL_POLYGON_SMOOTH_HINT, "/sim/rendering/polygon-smooth"},
                 {GL_LINE_SMOOTH_HINT, "/sim/rendering/line-smooth"},
                 {GL_POINT_SMOOTH_HINT, "/sim/rendering/point-smooth"},
                 {GL_PERSPECTIVE_CORRECTION_HINT, "/sim/rendering/perspective-correction"}};
    // One hint object per target, each following its own property. They can share the state set
    // because it tells hints apart by target; GL_DONT_CARE holds until the callback first runs.
    for (const auto& h : hints) {
        osg::ref_ptr<osg::Hint> hint = new osg::Hint(h.target, GL_DONT_CARE);
        hint->setUpdateCallback(new AVHintUpdateCallback(h.property));
        s->setAttribute(hint.get());
    }
}

// Settings for the scenery root alone. Its ON modes win over the OFF modes of the root above,
// since those are set without OVERRIDE.
void RendererCompositor::buildSceneryStateSet(osg::StateSet* s)
{
    s->setMode(GL_LIGHTING, osg::StateAttribute::ON);
    s->setMode(GL_DEPTH_TEST, osg::StateAttribute::ON);
    osg::ref_ptr<osg::LightModel> model = new osg::LightModel;
    model->setUpdateCallback(new AVLightModelUpdateCallback);
    s->setAttribute(model.get());
    osg::ref_ptr<osg::PolygonMode> polygons = new osg::PolygonMode;
    polygons->setUpdateCallback(new AVWireFrameModeUpdateCallback);
    s->setAttributeAndModes(polygons.get());
    osg::ref_ptr<osg::Fog> fog = new osg::Fog;
    // No fog until the first update gives it the frame's colour and density (the library's
    // default linear fog from 0 to 1 m would hide the whole scene).
    fog->setMode(osg::Fog::EXP2);
    // EXP2 fog keeps exp(-(density * distance)^2) of an object's colour; at density 0 that is
    // exp(0) = 1 at every distance, so nothing is fogged.
    fog->setDensity(0);
    fog->setUpdateCallback(new AVFogUpdateCallback);
    s->setAttributeAndModes(fog.get());
    s->setUpdateCallback(new AVFogEnableUpdateCallback);
}

// Calls setupView if nobody has, since the tree hangs on the viewer's root. _built lets the rest
// run only once, so a repeated call adds no second set of lights, switches or HUD layers.
void RendererCompositor::init()
{
    if (!_viewerSceneRoot)
        setupView();
    if (_built)
        return;
    _built = true;
    buildRootStateSet();
    KSSky* sky = getSky();

    if (osgViewer::Viewer* viewer = sceneViewer())
        viewer->getCamera()->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);

    _light = makeLightSource("AVLightSource", 0, false);
    _viewerSceneRoot->addChild(_light.get());
    _sunLight = makeLightSource("sunLightSource", 1, true);
    // The sky hangs below the sun's light source, whose local modes enable light 1 for its
    // children only. With light 0 switched off here, the scene light does not reach the dome and
    // bodies, and light 1 does not reach the scenery, which is a sibling.
    if (sky && sky->getPreRoot()) {
        sky->getPreRoot()->setNodeMask(kSkyMask);
        sky->getPreRoot()->getOrCreateStateSet()->setMode(GL_LIGHT0, osg::StateAttribute::OFF);
        _sunLight->addChild(sky->getPreRoot());
    }
    _root->addChild(_sunLight.get());

    if (AVScenery* scenery = theGlobalState->getScenery())
        if (osg::Group* scene = scenery->get_scene_graph()) {
            scene->setName("rendererScene");
            scene->setNodeMask(~kSkyMask);
            buildSceneryStateSet(scene->getOrCreateStateSet());
            // Until now the frame loop drew the scenery straight under the viewer's root; from
            // here it is drawn only in the renderer's own tree (left in both, every frame drew
            // the whole scenery twice).
            if (_viewerSceneRoot)
                _viewerSceneRoot->removeChild(scene);
            _root->addChild(scene);
        }

    _scenerySwitch = new osg::Switch;
    _scenerySwitch->setName("scenerySwitch");
    _scenerySwitch->setUpdateCallback(new AVScenerySwitchCallback);
    // A switch whose child is off has no bound, and the range-checking update traversal
    // would never reach the callback that turns it on.
    _scenerySwitch->setCullingActive(false);
    // The scenery must stay child 0, the one the switch callback shows. Everything under the inner
    // root, the sky's pre-root included, is hidden with it.
    _scenerySwitch->addChild(_root.get(), AVScenerySwitchCallback::scenery_enabled);
    _viewerSceneRoot->addChild(_scenerySwitch.get());
    // A sibling of the switch, so the clouds are neither hidden by it nor subject to the inner
    // root's state.
    if (sky && sky->getCloudRoot())
        _viewerSceneRoot->addChild(sky->getCloudRoot());
    // Over everything the scene draws, the view's tint ("/sim/rendering/redout"). Its switch
    // is off, and so without a bound, while the tint is unused: the range-checking update
    // traversal must still reach its callback.
    osg::ref_ptr<osg::Switch> redout = avBuildRedoutSwitch();
    redout->setName("redout");
    redout->setCullingActive(false);
    _viewerSceneRoot->addChild(redout.get());

    // The GUI camera's layers over the scene.
    if (osg::Camera* gui = getGUICamera(CameraGroup::getDefault())) {
        osg::ref_ptr<osg::Geode> hud = new osg::Geode;
        hud->setName("hud");
        hud->addDrawable(new KSHUDDrawable);
        gui->addChild(hud.get());
        // Kept so that the destructor can take the layer off the GUI camera; stays null when there
        // is no such camera.
        _hudGeode = hud;
    }

    // The fixed-function pipeline unless a scene's own state sets a program.
    _viewerSceneRoot->getOrCreateStateSet()->setAttributeAndModes(new osg::Program, osg::StateAttribute::ON);

    // The PUI dialogs and the main panel over the scene, in the GUI camera.
    _overlays = addGuiOverlays(sceneViewer());
}

// One step of the fade, called by update while alpha is above 0. Alpha falls by 2 per second: at
// 60 frames a second each step is about 0.033 and the fade lasts half a second.
void RendererCompositor::fadeSplash()
{
    const KSTimeStamp now = _clock ? _clock() : KSTimeStamp::now();
    // A long gap counts as 0.05 s, a step of 0.1. Without the cap, the first step after a long
    // load or a stalled frame could end the fade at once.
    const double dt = std::min(0.05, (now - _lastFade).toSecs());
    _lastFade = now;
    // A clock that runs backwards gives a negative dt; the max turns it into no step, so alpha
    // never rises here.
    const double alpha = _splashAlpha->getDoubleValue() - std::max(0.0, 2 * dt);
    // Strictly below 1: a step of zero length leaves the splash opaque and the scenery still
    // hidden.
    AVScenerySwitchCallback::scenery_enabled = alpha < 1;
    _splashAlpha->setDoubleValue(std::max(0.0, alpha));
    // Reached once per fade, because alpha is now stored as 0 and update stops calling this
    // method.
    if (alpha <= 0) {
        avAddCrashBreadcrumb("splash-screen fade out complete", "info");
        KS_LOG(KS_VIEW, KS_INFO, "Splash screen faded out: the scene is shown");
    }
    _overlapHide->setBoolValue(false);
    // A pause made during the start-up shows its pop-up as the scene appears.
    avSceneServices().syncPauseMessage();
}

// The order matters: the eye and lighting values go into the sky and the visitor first, and the
// ground lights and cull mask are then derived from what the visitor holds.
void RendererCompositor::update()
{
    if (!_sceneryLoaded)
        return;  // not set up
    if (!_positionFinalized || !_sceneryLoaded->getBoolValue()) {
        // Alpha is written back to 1 on each waiting frame, so the fade starts from a fully opaque
        // splash. The sky, visitor and masks are not updated meanwhile.
        _splashAlpha->setDoubleValue(1.0);
        return;
    }
    if (_splashAlpha->getDoubleValue() > 0)
        fadeSplash();

    KSSky* sky = getSky();
    const double visibility = _cloudsStatus->getBoolValue() && sky ? double(sky->get_effective_visibility())
                                                                    : _visibility->getDoubleValue();
    auto* view = dynamic_cast<View*>(theGlobalState->getCurrentView());
    if (view)
        view->set_dirty();
    AVLight* light = lighting();
    const double altitudeFt = _altitude->getDoubleValue();
    if (osgViewer::Viewer* viewer = sceneViewer()) {
        const osg::Vec4f fog = light ? light->adj_fog_color() : osg::Vec4f(0, 0, 0, 1);
        // Without the lighting subsystem the clear colour is black at any altitude.
        viewer->getCamera()->setClearColor(altitudeFt < 250000 ? fog : osg::Vec4f(0, 0, 0, 1));
    }

    const KSVec3<double> eye = view ? view->eye_position() : theGlobalState->getViewPositionCart();
    const KSQuat<double> orientation = view ? view->eye_orientation() : KSQuat<double>();
    const KSGeod eyeGeod = view ? view->eye_geod() : theGlobalState->getViewPosition();
    if (sky) {
        sky->set_visibility(float(_visibility->getDoubleValue()));
        // Feet to metres: 10000 ft is passed as 3048 m.
        sky->modify_vis(float(altitudeFt * 0.3048), 0.0f);
        if (light) {
            // With the effect off both factors are 1 and the distances stay 50000 and 40000. With
            // it on, a sun at a right angle is placed at about 46800.
            const bool horizon = _horizonEffect->getBoolValue();
            const double fSun = horizon ? horizonFactor(light->get_sun_angle()) : 1;
            const double fMoon = horizon ? horizonFactor(light->get_moon_angle()) : 1;
            KSSkyState state;
            state.pos = eye;
            state.pos_lon = eyeGeod.getLongitudeRad();
            state.pos_lat = eyeGeod.getLatitudeRad();
            state.altitude = eyeGeod.getElevationM();
            state.spin = light->get_sun_rotation();
            state.gst = theGlobalState->getTimeOfDay() ? theGlobalState->getTimeOfDay()->greenwichSiderealTime() : 0;
            state.sun_dist = 50000 * fSun;
            state.moon_dist = 40000 * fMoon;
            state.sun_angle = light->get_sun_angle();
            KSEphemeris* ephem = ephemeris();
            if (ephem)
                _bodies->assign(*ephem);
            else
                *_bodies = KSSkyBodies();
            const KSSkyBodies& bodies = *_bodies;
            sky->reposition(state, bodies, _deltaSec->getDoubleValue());
            KSSkyColor colors;
            colors.sky_color = rgb(light->sky_color());
            colors.adj_sky_color = rgb(light->adj_sky_color());
            colors.fog_color = rgb(light->adj_fog_color());
            colors.cloud_color = rgb(light->cloud_color());
            colors.sun_angle = light->get_sun_angle();
            colors.moon_angle = light->get_moon_angle();
            sky->repaint(colors, bodies);
        }
    }
    // Written into the viewer's own frame stamp, so code that reads the stamp during the frame
    // sees the simulated time, not the computer's.
    if (KSTime* time = theGlobalState->getTimeOfDay())
        if (osgViewer::Viewer* viewer = sceneViewer(); viewer && viewer->getFrameStamp())
            viewer->getFrameStamp()->setCalendarTime(time->utc());

    _updateVisitor->setViewData(eye, orientation);
    // When there is no lighting subsystem, the visitor keeps the values it had, and the ground
    // lights below work with those.
    if (light) {
        const osg::Vec4f sun = light->sun_vec();
        // A fourth component of 0 makes this a direction, not a position, by the OpenGL convention
        // for lights.
        _updateVisitor->lightDirection = osg::Vec4f(sun[0], sun[1], sun[2], 0);
        _updateVisitor->ambientLight = light->scene_ambient();
        _updateVisitor->diffuseLight = light->scene_diffuse();
        _updateVisitor->specularLight = light->scene_specular();
        _updateVisitor->fogColor = light->horizon_fog_color();
        // Radians to degrees: 1.5708 becomes 90. The light mask below is chosen from this value.
        _updateVisitor->sunAngleDeg = light->get_sun_angle() * 57.29577951308232;
    }
    _updateVisitor->setVisibility(visibility);
    keelson::GroundLightManager* groundLights = keelson::GroundLightManager::instance();
    groundLights->update(_updateVisitor->fogColor, visibility);
    // The constant has every bit set except the five from 0x40 to 0x400, so those are drawn only
    // if the ground lights or the hotspot property add them. The sky's bit 0x800 is in the
    // constant and thus always on. With hotspots on and no light bits the result is 0xFFFFF87F.
    unsigned mask = keelson::GroundLightManager::getLightNodeMask(float(_updateVisitor->sunAngleDeg), visibility)
                    | 0xFFFFF83Fu;
    if (_panelHotspots->getBoolValue())
        mask |= 0x40u;
    if (osgViewer::Viewer* viewer = sceneViewer()) {
        osg::Camera* camera = viewer->getCamera();
        camera->setCullMask(mask);
        // In stereo the library culls each eye with its own mask, so all three must agree.
        camera->setCullMaskLeft(mask);
        camera->setCullMaskRight(mask);
    }
}

void RendererCompositor::resize(int width, int height)
{
    KS_LOG(KS_VIEW, KS_DEBUG, "AVRenderer::resize: new size " << width << " x " << height);
    // The sizes are written only when one differs, which spares the properties needless writes.
    // Before setupView the handles are null and only the overlays are told.
    if (_xsize && (width != _xsize->getIntValue() || height != _ysize->getIntValue())) {
        _xsize->setIntValue(width);
        _ysize->setIntValue(height);
    }
    if (_splash)
        _splash->resize(width, height);
    resizeQuickLayer(_overlays, width, height);
}

// Appended after the children already there. Before setupView there is no root and the camera is
// not added.
void RendererCompositor::addCamera(osg::Camera* camera, bool)
{
    if (_viewerSceneRoot)
        _viewerSceneRoot->addChild(camera);
}

void RendererCompositor::removeCamera(osg::Camera* camera)
{
    if (_viewerSceneRoot)
        _viewerSceneRoot->removeChild(camera);
}

// Gives an empty list when there is no camera group or nothing was hit. Results are not merged: a
// callback appears once for each hit whose path runs through its node, so it can occur several
// times.
std::vector<KSPickResult> RendererCompositor::pick(float x, float y) const
{
    std::vector<KSPickResult> results;
    CameraGroup* group = CameraGroup::getDefault();
    osgUtil::LineSegmentIntersector::Intersections hits;
    if (!group || !group->pick(x, y, hits))
        return results;
    for (const auto& hit : hits) {
        const osg::Vec3d world = hit.getWorldIntersectPoint();
        const osg::Vec3d local = hit.getLocalIntersectPoint();
        // The path runs from the root down to the node that was hit; walking it backwards puts a
        // knob's callback before that of the panel holding it.
        for (auto node = hit.nodePath.rbegin(); node != hit.nodePath.rend(); ++node) {
            const KSSceneUserData* data = KSSceneUserData::getSceneUserData(*node);
            if (!data)
                continue;
            for (size_t i = 0; i < data->getNumPickCallbacks(); ++i) {
                KSPickCallback* callback = data->getPickCallback(i);
                if (!callback)
                    continue;
                KSPickResult result;
                result.callback = callback;
                result.info.wgs84 = KSVec3<double>(world.x(), world.y(), world.z());
                // In the coordinates of the geometry that was hit, also for a callback found on a
                // node further up the path.
                result.info.local = KSVec3<double>(local.x(), local.y(), local.z());
                // Texture coordinates are worked out only for callbacks that ask for them; for
                // others uv keeps its initial value.
                if (callback->needsUV())
                    result.info.uv = ksHitTextureCoords(hit);
                results.push_back(result);
            }
        }
    }
    return results;
}

} // namespace aerovane
