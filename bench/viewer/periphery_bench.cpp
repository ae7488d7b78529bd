// The window's periphery, each against the same frame without it (Xvfb, Mesa):
// - a frame of the window system's camera group (one 1024 x 768 camera and the GUI camera,
//   a few thousand triangles in view) with the PUI camera drawing a dialog of 20 widgets into
//   its texture and laying it over the scene, against the same frame without the PUI camera;
// - a frame of the stand-alone model viewer (its cull visitors, fog, manipulators and
//   handlers) on the project's aircraft model, against the library's stock viewer on the
//   same file in a window of the same size.

#include "bench/common/bench_globals.hpp"
#include "bench/common/ratio_reporter.hpp"
#include "src/Viewer/av_os.hpp"
#include "src/Viewer/avviewer.hpp"
#include "src/Viewer/camera_group.hpp"
#include "src/Viewer/pui_camera.hpp"

#include "keelson/misc/resource_manager.hpp"
#include "keelson/platform/virtual_display.hpp"
#include "keelson/props/props.hpp"

#include <osg/Geode>
#include <osg/Group>
#include <osg/ShapeDrawable>
#include <osgDB/ReadFile>
#include <osgViewer/Viewer>

#define PU_USE_NONE
#include <plib/pu.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::unique_ptr<keelson::platform::VirtualDisplay>& display()
{
    static std::unique_ptr<keelson::platform::VirtualDisplay> d;
    return d;
}

const std::string kAircraftModel = std::string(VANESIM_SOURCE_DATA_DIR) + "/Aircraft/petrel/Models/petrel.ac";

osg::ref_ptr<osg::Node> boxes()
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    for (int i = 0; i < 20; ++i)
        geode->addDrawable(new osg::ShapeDrawable(new osg::Sphere(osg::Vec3(float(i % 5), float(i / 5), 0), 0.4f)));
    return geode;
}

void configureWindow()
{
    KSPropertyNode* rendering = bench::globals().getPropRoot()->getNode("/sim/rendering", true);
    rendering->removeChild("camera-group");
    KSPropertyNode* group = rendering->getNode("camera-group", true);
    KSPropertyNode* camera = group->getChild("camera", 0, true);
    camera->setStringValue("window/name", "bench");
    camera->setIntValue("window/width", 1024);
    camera->setIntValue("window/height", 768);
    camera->setIntValue("viewport/width", 1024);
    camera->setIntValue("viewport/height", 768);
    group->setStringValue("gui/window/name", "bench");
}

void cameraGroupFrame(benchmark::State& state, bool withPui)
{
    if (!display()) {
        state.SkipWithError("no X server");
        return;
    }
    configureWindow();
    avOSOpenWindow(0, nullptr);
    avOSCreateViewer(true);
    avOSViewer()->setSceneData(boxes().get());
    avOSFrame(nullptr);
    osg::ref_ptr<aerovane::PUICamera> pui;
    std::vector<puObject*> widgets;
    if (withPui) {
        osg::Camera* gui = aerovane::getGUICamera(aerovane::CameraGroup::getDefault());
        pui = new aerovane::PUICamera;
        pui->init(gui, avOSViewer());
        avOSFrame(nullptr);  // PUI starts at its first draw
        for (int i = 0; i < 20; ++i) {
            auto* button = new puOneShot(20 + (i % 5) * 90, 20 + (i / 5) * 40, "Button");
            widgets.push_back(button);
        }
    }
    for (int i = 0; i < 5; ++i)
        avOSFrame(nullptr);
    for (auto _ : state)
        avOSFrame(nullptr);
    for (puObject* w : widgets)
        puDeleteObject(w);
    if (pui) {
        osg::Camera* gui = aerovane::getGUICamera(aerovane::CameraGroup::getDefault());
        gui->removeChild(pui.get());
        gui->removeChild(gui->getNumChildren() - 1);
    }
    pui = nullptr;
    avOSCloseWindow();
}

void BM_FrameWithPui(benchmark::State& state) { cameraGroupFrame(state, true); }
void BM_FrameWithoutPui(benchmark::State& state) { cameraGroupFrame(state, false); }

/// One viewer on the aircraft model in its own 1024 x 768 window.
void modelFrame(benchmark::State& state, bool modelViewer)
{
    if (!display()) {
        state.SkipWithError("no X server");
        return;
    }
    osg::ref_ptr<osg::Node> model = osgDB::readRefNodeFile(kAircraftModel);
    if (!model) {
        state.SkipWithError("the aircraft model cannot be read");
        return;
    }
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    if (modelViewer)
        aerovane::configureModelViewer(*viewer);
    else
        viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    viewer->setUpViewInWindow(0, 0, 1024, 768);
    viewer->setSceneData(model.get());
    viewer->realize();
    for (int i = 0; i < 5; ++i)
        viewer->frame();
    for (auto _ : state)
        viewer->frame();
}

void BM_ModelViewerFrame(benchmark::State& state) { modelFrame(state, true); }
void BM_StockViewerFrame(benchmark::State& state) { modelFrame(state, false); }

} // namespace

BENCHMARK(BM_FrameWithPui)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_FrameWithoutPui)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_ModelViewerFrame)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_StockViewerFrame)->Unit(benchmark::kMillisecond)->Repetitions(3);

int main(int argc, char** argv)
{
    display() = keelson::platform::VirtualDisplay::start("1280x1024x24");
    AVGlobals& globals = bench::globals();
    globals.setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
    keelson::ResourceManager::instance()->addBasePath(KSPath(VANESIM_SOURCE_DATA_DIR));
    globals.getPropRoot()->setDoubleValue("/sim/rendering/gui-pixel-ratio", 1.0);
    const std::vector<keelson::bench::RatioPair> pairs = {
        {"BM_FrameWithPui/repeats:3_median", "BM_FrameWithoutPui/repeats:3_median",
         "frame with the PUI overlay (20 widgets)", "the same frame without it", 1.1},
        {"BM_ModelViewerFrame/repeats:3_median", "BM_StockViewerFrame/repeats:3_median",
         "stand-alone viewer frame, aircraft model", "the stock viewer on the same file", 1.0},
    };
    const int status = keelson::bench::runBenchmarksWithRatios(argc, argv, pairs);
    display().reset();
    return status;
}
