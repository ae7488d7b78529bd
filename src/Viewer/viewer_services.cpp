// Hands the window system to the main initialisation: the start-up services' window
// entries, the reset's viewer steps, and the scene commands that act on the window and the
// scene (full screen, screenshots, scene dumps, visible-scene statistics).

#include "src/Viewer/av_os.hpp"
#include "src/Viewer/camera_group.hpp"
#include "src/Viewer/renderer_compositor.hpp"
#include "src/Viewer/scene_info.hpp"
#include "src/Viewer/screen_capture.hpp"
#include "src/Viewer/splash_screen.hpp"
#include "src/Viewer/view_mgr.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/notices.hpp"
#include "src/Main/scene_services.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/startup_services.hpp"

#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <osg/Group>

namespace {

// Holds a counted reference to the viewer so that it outlives a renderer replaced during a reset.
// createViewer fills it, rebuildRenderer hands it to the new renderer, and closeWindow empties it.
KSSharedPtr<AVViewer>& keptViewer()
{
    static KSSharedPtr<AVViewer> holder;
    return holder;
}

// The result is null without global state, without a renderer, or when the renderer is of another
// type, so callers test it before use.
aerovane::RendererCompositor* windowRenderer()
{
    return theGlobalState ? dynamic_cast<aerovane::RendererCompositor*>(theGlobalState->getRenderer()) : nullptr;
}

// The scenery's root is part of what the viewer draws once it exists; once the renderer has
// built its scene the scenery is drawn there.
void attachScenery()
{
    if (aerovane::RendererCompositor* renderer = windowRenderer(); renderer && renderer->sceneBuilt())
        return;
    osgViewer::Viewer* viewer = avOSViewer();
    auto* sceneRoot = viewer ? dynamic_cast<osg::Group*>(viewer->getSceneData()) : nullptr;
    AVScenery* scenery = theGlobalState ? theGlobalState->getScenery() : nullptr;
    osg::Group* terrain = scenery ? scenery->get_scene_graph() : nullptr;
    // This runs before each frame and before a scene dump. Without the containsNode test the same
    // terrain would be added as a further child each time.
    if (sceneRoot && terrain && !sceneRoot->containsNode(terrain))
        sceneRoot->addChild(terrain);
}

/// Tells the user in a pop-up where a dump went, or that it failed.
bool reportDump(bool written, const char* saved, const std::string& name)
{
    // The inner parentheses build a std::string first, since the conditional yields a plain
    // character pointer. For the name "a" a failure reads: Failed to save to "a".
    mkDialog((written ? saved : "Failed to save to ") + ("\"" + name + "\"."));
    return written;
}

// createViewer installs one of these and closeWindow takes it away again, so the scene commands
// reach the window only between those two calls.
class AVViewerSceneServices : public AVSceneServices
{
public:
    bool exitMainLoop(int status) override
    {
        avOSExit(status);
        return true;
    }
    bool toggleFullScreen() override
    {
        avOSFullScreen();
        return true;
    }
    bool queueScreenCapture() override { return !aerovane::avQueueScreenCapture(avOSViewer()).empty(); }
    bool tiledScreenshot() override { return !aerovane::avTiledScreenshot(avOSViewer()).empty(); }
    bool dumpSceneGraph(const std::string& file) override
    {
        // Attaching here lets the dump include the terrain even when no frame has yet been run
        // since the scenery appeared.
        attachScenery();
        const std::string name = file.empty() ? aerovane::nextDumpName("scene-graph") : file;
        return reportDump(aerovane::avDumpSceneGraph(avOSViewer(), name), "Entire scene graph saved to ", name);
    }
    bool dumpTerrainGraph(const std::string& file) override
    {
        AVScenery* scenery = theGlobalState ? theGlobalState->getScenery() : nullptr;
        const std::string name = file.empty() ? aerovane::nextDumpName("terrain-branch") : file;
        // Without scenery the && skips the dump, and the pop-up reports a failure.
        return reportDump(scenery && aerovane::avDumpNode(scenery->get_scene_graph(), name), "Terrain graph saved to ",
                          name);
    }
    bool logVisibleScene() override
    {
        // The simulation stands still while the scene is counted.
        KSPropertyNode* freeze = theGlobalState->getPropRoot()->getNode("/sim/freeze/master", true);
        // Only a freeze set here is lifted afterwards; a simulation that was already paused stays
        // paused.
        const bool wasFrozen = freeze->getBoolValue();
        if (!wasFrozen)
            freeze->setBoolValue(true);
        const bool done = aerovane::printVisibleSceneInfo(avOSViewer());
        if (!wasFrozen)
            freeze->setBoolValue(false);
        return done;
    }
};

// The viewer has to exist before it can be kept and its view set up. The scene services are
// installed even when there is no renderer.
void createViewer(bool stencil)
{
    avOSCreateViewer(stencil);
    if (theGlobalState && theGlobalState->getRenderer()) {
        keptViewer() = theGlobalState->getRenderer()->getViewer();
        theGlobalState->getRenderer()->setupView();
    }
    avSetSceneServices(std::make_unique<AVViewerSceneServices>());
}

// Puts a new renderer around the viewer kept from before the reset. The order matters: the
// renderer gets its viewer before it becomes the global one, the old default camera group is
// dropped before another is built, and threading starts once the new cameras are in place.
void rebuildRenderer()
{
    if (!theGlobalState)
        return;
    AVRenderer* renderer = AVRenderer::create();
    if (keptViewer())
        renderer->setViewer(keptViewer().get());
    theGlobalState->setRenderer(renderer);
    if (aerovane::AVEventHandler* handler = avOSEventHandler()) {
        handler->reset();
        handler->setChangeStatsCameraRenderOrder(true);
    }
    if (osgViewer::Viewer* viewer = avOSViewer()) {
        aerovane::CameraGroup::setDefault(nullptr);
        aerovane::CameraGroup::buildCameraGroup(viewer);
        viewer->startThreading();
    }
    if (auto* scene = dynamic_cast<aerovane::RendererCompositor*>(renderer))
        scene->preinit();
    renderer->setupView();
    avOSInit();
}

// The constructor fills the start-up table during static initialisation. The functions stored
// there look up the global state when they are called, because it need not exist at registration.
struct Registration {
    Registration()
    {
        AVStartupServices& s = avStartupServices();
        s.openWindow = [](int argc, char** argv) {
            avOSOpenWindow(argc, argv);
            if (aerovane::RendererCompositor* renderer = windowRenderer())
                renderer->preinit();
        };
        s.createViewer = createViewer;
        s.initWindow = avOSInit;
        // Scenery may appear after the viewer does, so it is looked for again before every frame.
        s.runFrame = [](void (*idle)()) {
            attachScenery();
            avOSFrame(idle);
        };
        s.closeWindow = [] {
            avOSCloseWindow();
            keptViewer().reset();
            avSetSceneServices(nullptr);
        };
        // The viewer's threads are halted before the event handler is cleared.
        s.stopViewerThreads = [] {
            if (osgViewer::Viewer* viewer = avOSViewer())
                viewer->stopThreading();
            if (aerovane::AVEventHandler* handler = avOSEventHandler())
                handler->clear();
        };
        s.rebuildRenderer = rebuildRenderer;
        s.initRenderer = [](int width, int height) {
            if (AVRenderer* renderer = theGlobalState ? theGlobalState->getRenderer() : nullptr) {
                renderer->init();
                renderer->resize(width, height);
            }
        };
        s.splashProgress = avSplashProgressText;
        avSetScreenshotRelease(aerovane::avReleasePendingScreenshot);
        AVRenderer::setFactory([]() -> AVRenderer* { return new aerovane::RendererCompositor; });
    }
};
const Registration registration;
// The views the start-up makes by name in the display group.
KSSubsystemMgr::Registrant<AVViewMgr> registerViews(KSSubsystemMgr::DISPLAY);

} // namespace

// A reference to this empty function makes a linker that takes this object from a static library
// keep it, and with it the static registrations above.
extern "C" void av_link_viewer_registrations() {}
