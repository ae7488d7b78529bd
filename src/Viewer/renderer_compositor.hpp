#pragma once
// The window system's renderer: the top of the scene the viewer draws and the rendering
// state kept in step with the simulation.
//
//   viewerSceneRoot            the viewer's scene data (fixed-function by default)
//     splashGroup              the splash screen, opaque until the scenery is loaded
//     AVLightSource            light 0, the scene light
//     scenerySwitch            off until the splash starts to fade
//       fakeRoot               the root state set (lighting, depth, hints)
//         sunLightSource       light 1, the sun; holds the sky's dome, sun, moon and stars
//         rendererScene        the scenery's scene root: terrain, aircraft, models
//     the sky's cloud root
//     redout                   the view's tint, a full-window quad over the scene
//     cameras added later (addCamera)
//   the camera group's GUI camera, when there is one
//     hud                      the HUD subsystem's drawing
//
// Once per frame, before the viewer's frame, update fades the splash out (0.1 at most per
// frame, so the fade shows in ten frames at least), places and colours the sky, gives the
// update visitor the current view's eye, the lighting's colours and the visibility, sets the
// clear colour (the fog colour; black above 250000 ft) and the cull masks.
//
// Threads: main thread only.

#include "src/Main/standins.hpp"
#include "src/Viewer/gui_overlays.hpp"

#include "keelson/props/props.hpp"
#include "keelson/scene/model/pick_callback.hpp"
#include "keelson/timing/timestamp.hpp"

#include <osg/Camera>
#include <osg/Group>
#include <osg/LightSource>
#include <osg/Switch>
#include <osg/ref_ptr>
#include <osgViewer/Viewer>

#include <memory>
#include <vector>

class KSUpdateVisitor;
struct KSSkyBodies;

namespace aerovane {

class SplashScreen;

/// What a pick found: the callback of a node under the pointer and where the ray met it.
using KSPickInfo = KSPickCallback::Info;
struct KSPickResult {
    KSSharedPtr<KSPickCallback> callback;
    KSPickInfo info;
};

class RendererCompositor : public AVRenderer
{
public:
    RendererCompositor();
    ~RendererCompositor() override;

    /// The viewer drawn into (null: the window system's).
    void setSceneViewer(osgViewer::Viewer* viewer) { _sceneViewer = viewer; }
    osgViewer::Viewer* sceneViewer() const;

    /// Before any window exists: the rendering options handed to the scene features.
    void preinit();
    void setupView() override;
    void init() override;
    void update() override;
    void resize(int width, int height) override;

    void addCamera(osg::Camera* camera, bool useSceneData);
    void removeCamera(osg::Camera* camera);
    /// The pick callbacks under the window position (pixels, origin bottom left), nearest
    /// hit first and the deepest node of a hit first.
    std::vector<KSPickResult> pick(float x, float y) const;

    /// The clock the splash fade steps by (null: the system clock).
    void setClock(KSTimeStamp (*clock)()) { _clock = clock; }

    bool sceneBuilt() const { return _built; }
    osg::Group* viewerSceneRoot() const { return _viewerSceneRoot.get(); }
    osg::Group* root() const { return _root.get(); }
    SplashScreen* splash() const { return _splash.get(); }
    KSUpdateVisitor* updateVisitor() const { return _updateVisitor.get(); }

private:
    void buildRootStateSet();
    void buildSceneryStateSet(osg::StateSet* stateSet);
    void fadeSplash();

    osg::ref_ptr<osgViewer::Viewer> _sceneViewer;
    osg::ref_ptr<KSUpdateVisitor> _updateVisitor;
    osg::ref_ptr<osg::Group> _viewerSceneRoot;
    osg::ref_ptr<osg::Group> _root;
    osg::ref_ptr<osg::Switch> _scenerySwitch;
    osg::ref_ptr<osg::LightSource> _light, _sunLight;
    osg::ref_ptr<SplashScreen> _splash;
    GuiOverlays _overlays;
    osg::ref_ptr<osg::Group> _hudGeode;
    KSTimeStamp _lastFade;
    KSTimeStamp (*_clock)() = nullptr;
    // The sky's bodies, read from the ephemeris into the same lists every frame.
    std::unique_ptr<KSSkyBodies> _bodies;
    bool _built = false;

    KSPropertyNode_ptr _sceneryLoaded, _positionFinalized, _splashAlpha, _cloudsStatus, _visibility, _xsize, _ysize,
        _panelHotspots, _deltaSec, _horizonEffect, _altitude, _overlapHide;
};

} // namespace aerovane
