// The window's periphery, each against the same frame without it (Xvfb, Mesa). The two sides
// of each pair draw in turn in one loop, so that both see the same load of a shared machine:
// - a frame of the window system's camera group (one 1024 x 768 camera and the GUI camera,
//   a few thousand triangles in view) with the PUI camera drawing 20 widgets into its
//   texture and laying it over the scene, against the same frame with the same widgets drawn
//   straight into the GUI camera: the texture's cost (what PUI's own drawing costs is in
//   both);
// - a frame of the stand-alone model viewer (its cull visitors, fog, manipulators and
//   handlers) on the project's aircraft model, against the library's stock viewer on the
//   same file in a window of the same size.

#include "bench/common/bench_globals.hpp"
#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"
#include "bench/common/thread_affinity.hpp"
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
#include <osgGA/StateSetManipulator>
#include <osgGA/TrackballManipulator>
#include <osgViewer/ViewerEventHandlers>
#include <osgViewer/Viewer>

#define PU_USE_NONE
#include <plib/pu.h>

#include <chrono>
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

double secondsOf(void (*frame)(void*), void* context)
{
    const auto start = std::chrono::steady_clock::now();
    frame(context);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// The machine is shared: both sides of a pair run in the same loop, one frame each in
/// turn, both timed; each benchmark reports the time of its own side only (manual time), the
/// second of a pair from the loop the first ran (SharedRuns).
struct PairTimes {
    double first = 0, second = 0;
};

keelson::bench::SharedRuns<PairTimes>& puiRuns()
{
    static keelson::bench::SharedRuns<PairTimes> runs;
    return runs;
}

keelson::bench::SharedRuns<PairTimes>& modelRuns()
{
    static keelson::bench::SharedRuns<PairTimes> runs;
    return runs;
}

struct PuiScene {
    osg::Camera* gui = nullptr;
    osg::ref_ptr<aerovane::PUICamera> pui;
    osg::ref_ptr<osg::Node> puiQuad;
    osg::ref_ptr<osg::Geode> direct;
    void throughTexture()
    {
        gui->removeChild(direct.get());
        if (!gui->containsNode(pui.get())) {
            gui->addChild(pui.get());
            gui->addChild(puiQuad.get());
        }
    }
    void withoutTexture()
    {
        gui->removeChild(pui.get());
        gui->removeChild(puiQuad.get());
        if (!gui->containsNode(direct.get()))
            gui->addChild(direct.get());
    }
};

void puiFrame(benchmark::State& state, bool throughTexture)
{
    // The first of each iteration's two frames is drawn through the texture.
    if (puiRuns().report(state, throughTexture, [&](const PairTimes& t) { return throughTexture ? t.first : t.second; }))
        return;
    if (!display()) {
        state.SkipWithError("no X server");
        return;
    }
    configureWindow();
    avOSOpenWindow(0, nullptr);
    avOSCreateViewer(true);
    avOSViewer()->setSceneData(boxes().get());
    avOSFrame(nullptr);
    PuiScene scene;
    scene.gui = aerovane::getGUICamera(aerovane::CameraGroup::getDefault());
    scene.pui = new aerovane::PUICamera;
    scene.pui->init(scene.gui, avOSViewer());
    scene.puiQuad = scene.gui->getChild(scene.gui->getNumChildren() - 1);
    avOSFrame(nullptr);  // PUI starts at its first draw
    std::vector<puObject*> widgets;
    for (int i = 0; i < 20; ++i)
        widgets.push_back(new puOneShot(20 + (i % 5) * 90, 20 + (i / 5) * 40, "Button"));
    // The same widgets drawn straight into the GUI camera, without the texture.
    scene.direct = new osg::Geode;
    scene.direct->addDrawable(aerovane::createPUIDrawable().get());
    for (int i = 0; i < 5; ++i)
        avOSFrame(nullptr);
    auto frame = [](void*) { avOSFrame(nullptr); };
    std::vector<PairTimes> times;
    for (auto _ : state) {
        PairTimes t;
        scene.throughTexture();
        t.first = secondsOf(frame, nullptr);
        scene.withoutTexture();
        t.second = secondsOf(frame, nullptr);
        state.SetIterationTime(throughTexture ? t.first : t.second);
        times.push_back(t);
    }
    puiRuns().keep(std::move(times));
    for (puObject* w : widgets)
        puDeleteObject(w);
    scene.withoutTexture();
    scene.gui->removeChild(scene.direct.get());
    scene.pui = nullptr;
    avOSCloseWindow();
}

void BM_PuiThroughTexture(benchmark::State& state) { puiFrame(state, true); }
void BM_PuiDirect(benchmark::State& state) { puiFrame(state, false); }

/// The affinity the program's thread started with, taken before any viewer pinned it.
keelson::bench::KeepThreadAffinity& startAffinity()
{
    static keelson::bench::KeepThreadAffinity affinity;
    return affinity;
}

/// A viewer on the aircraft model in its own 1024 x 768 window.
///
/// Both viewers pin the thread that realizes them to the first processor, after their window
/// is made, as both programs do when they start: each program's rasteriser threads, made with
/// its window, run on any processor, and its own thread on the first. Each viewer here is
/// realized from the thread as the program started (startAffinity), so that its window is made
/// as in its own program. Made from the thread the first viewer had pinned, every later window
/// saw one processor and rasterised on that thread alone: every repetition after the first
/// measured a way neither program draws, and in the first the second viewer's window did so.
osg::ref_ptr<osgViewer::Viewer> modelViewer(osg::Node* model, bool ours, int x)
{
    startAffinity().restore();  // before the window and its context are made
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    if (ours) {
        aerovane::configureModelViewer(*viewer);
    } else {
        // As the stock osgviewer starts: a trackball framing the model from its home
        // position, with the library's usual handlers (without a manipulator the camera
        // stays at the origin and draws almost nothing of the model).
        viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        viewer->setCameraManipulator(new osgGA::TrackballManipulator);
        viewer->addEventHandler(new osgGA::StateSetManipulator(viewer->getCamera()->getOrCreateStateSet()));
        viewer->addEventHandler(new osgViewer::ThreadingHandler);
        viewer->addEventHandler(new osgViewer::WindowSizeHandler);
        viewer->addEventHandler(new osgViewer::StatsHandler);
        viewer->addEventHandler(new osgViewer::HelpHandler);
        viewer->addEventHandler(new osgViewer::RecordCameraPathHandler);
        viewer->addEventHandler(new osgViewer::LODScaleHandler);
        viewer->addEventHandler(new osgViewer::ScreenCaptureHandler);
    }
    viewer->setUpViewInWindow(x, 0, 1024, 768);
    viewer->setSceneData(model);
    viewer->realize();
    for (int i = 0; i < 5; ++i)
        viewer->frame();
    return viewer;
}

void modelFrame(benchmark::State& state, bool ours)
{
    // The first of each iteration's two frames is the model viewer's.
    if (modelRuns().report(state, ours, [&](const PairTimes& t) { return ours ? t.first : t.second; }))
        return;
    if (!display()) {
        state.SkipWithError("no X server");
        return;
    }
    osg::ref_ptr<osg::Node> model = osgDB::readRefNodeFile(kAircraftModel);
    if (!model) {
        state.SkipWithError("the aircraft model cannot be read");
        return;
    }
    osg::ref_ptr<osgViewer::Viewer> measured = modelViewer(model.get(), ours, 0);
    osg::ref_ptr<osgViewer::Viewer> other = modelViewer(model.get(), !ours, 1040);
    osgViewer::Viewer* modelViewerFirst = ours ? measured.get() : other.get();
    osgViewer::Viewer* stockViewer = ours ? other.get() : measured.get();
    auto frame = [](void* viewer) { static_cast<osgViewer::Viewer*>(viewer)->frame(); };
    std::vector<PairTimes> times;
    for (auto _ : state) {
        PairTimes t;
        t.first = secondsOf(frame, modelViewerFirst);
        t.second = secondsOf(frame, stockViewer);
        state.SetIterationTime(ours ? t.first : t.second);
        times.push_back(t);
    }
    modelRuns().keep(std::move(times));
    startAffinity().restore();
}

void BM_ModelViewerFrame(benchmark::State& state) { modelFrame(state, true); }
void BM_StockViewerFrame(benchmark::State& state) { modelFrame(state, false); }

} // namespace

// Fixed counts, about the 0.1 s each side's frames took when Google Benchmark chose them: a
// repetition is then one window, not one for each trial count.
constexpr int kPuiFrames = 16, kModelFrames = 70;
BENCHMARK(BM_PuiThroughTexture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kPuiFrames)->Repetitions(5);
BENCHMARK(BM_PuiDirect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kPuiFrames)->Repetitions(5);
BENCHMARK(BM_ModelViewerFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kModelFrames)->Repetitions(5);
BENCHMARK(BM_StockViewerFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kModelFrames)->Repetitions(5);

int main(int argc, char** argv)
{
    startAffinity();
    display() = keelson::platform::VirtualDisplay::start("2100x1024x24");
    AVGlobals& globals = bench::globals();
    globals.setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
    keelson::ResourceManager::instance()->addBasePath(KSPath(VANESIM_SOURCE_DATA_DIR));
    globals.getPropRoot()->setDoubleValue("/sim/rendering/gui-pixel-ratio", 1.0);
    const std::string pui = "/iterations:" + std::to_string(kPuiFrames) + "/repeats:5/manual_time_median";
    const std::string model = "/iterations:" + std::to_string(kModelFrames) + "/repeats:5/manual_time_median";
    const std::vector<keelson::bench::RatioPair> pairs = {
        {"BM_PuiThroughTexture" + pui, "BM_PuiDirect" + pui, "frame with 20 PUI widgets through the PUI camera",
         "the same widgets drawn without the texture", 1.1},
        {"BM_ModelViewerFrame" + model, "BM_StockViewerFrame" + model, "stand-alone viewer frame, aircraft model",
         "the stock viewer on the same file", 1.0},
    };
    const int status = keelson::bench::runBenchmarksWithRatios(argc, argv, pairs);
    display().reset();
    return status;
}
