// The window's periphery, each against the same frame without it (Xvfb, Mesa). The two sides
// of each pair draw in turn in one loop, so that both see the same load of a shared machine:
// - a frame of the window system's camera group (one 1024 x 768 camera and the GUI camera,
//   a few thousand triangles in view) with the PUI camera drawing 20 widgets into its
//   texture and laying it over the scene, against the same frame with the same widgets drawn
//   straight into the GUI camera: the texture's cost (what PUI's own drawing costs is in
//   both);
// - a frame of the stand-alone model viewer (its cull visitors, fog, manipulators and
//   handlers) on the project's aircraft model, against the library's stock viewer on the
//   same file in a window of the same size, with our viewer's fog on its camera (and, without
//   a goal, the stock viewer as it starts, without fog).

#include "bench/common/bench_globals.hpp"
#include "bench/common/ratio_reporter.hpp"
#include "bench/common/set_environment.hpp"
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
#include <osg/GraphicsContext>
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

/// Puts back, when it goes, the library's list of windowing systems as it was when it was
/// made. The simulator's window opening puts its own X11 window class in front, for every
/// window made after it in the process, and that class asks the server about the window at
/// each binding (a grab and a round trip): the stand-alone viewer and the stock viewer make
/// their windows with the library's class, and so do they here after the PUI frames, rather
/// than whichever class the benchmarks run before them left in front.
class KeepWindowingSystems
{
public:
    KeepWindowingSystems() : _kept(systems()) {}
    ~KeepWindowingSystems() { systems() = _kept; }
    KeepWindowingSystems(const KeepWindowingSystems&) = delete;
    KeepWindowingSystems& operator=(const KeepWindowingSystems&) = delete;

private:
    static osg::GraphicsContext::WindowingSystemInterfaces::Interfaces& systems()
    {
        return osg::GraphicsContext::getWindowingSystemInterfaces()->getInterfaces();
    }
    osg::GraphicsContext::WindowingSystemInterfaces::Interfaces _kept;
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
    const KeepWindowingSystems systems;  // until after the window is closed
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

/// The viewers on the aircraft model: ours, the stock viewer as osgviewer starts, and the
/// same stock viewer with our viewer's fog on its camera. Our viewer draws with fog; a stock
/// viewer without it draws the same pixels (the fog is thin) with less work in the driver and
/// the vertex code, so the fair reference is the stock viewer with the same fog state.
enum ModelSide { kOurs = 0, kStock = 1, kStockWithFog = 2, kModelSides = 3 };

using ModelTimes = keelson::bench::SideTimes<kModelSides>;

keelson::bench::SharedRuns<ModelTimes>& modelRuns()
{
    static keelson::bench::SharedRuns<ModelTimes> runs;
    return runs;
}

/// A viewer on the aircraft model in its own 1024 x 768 window at `x`.
///
/// Both viewers pin the thread that realizes them to the first processor, after their window
/// is made, as both programs do when they start: each program's rasteriser threads, made with
/// its window, run on any processor, and its own thread on the first. Each viewer here is
/// realized from the thread as the program started (startAffinity), so that its window is made
/// as in its own program. Made from the thread the first viewer had pinned, every later window
/// saw one processor and rasterised on that thread alone: every repetition after the first
/// measured a way neither program draws, and in the first the second viewer's window did so.
/// Here the rasteriser draws on the viewers' own thread instead, for every window alike
/// (makeModelScene).
/// `fog`, when given, is put on the stock viewer's camera as our viewer has it on its own.
osg::ref_ptr<osgViewer::Viewer> modelViewer(osg::Node* model, bool ours, int x, const osg::StateSet* fog = nullptr)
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
        if (fog) {
            osg::StateSet* camera = viewer->getCamera()->getOrCreateStateSet();
            const osg::StateSet::RefAttributePair* attribute = fog->getAttributePair(osg::StateAttribute::FOG);
            camera->setAttribute(osg::clone(attribute->first.get(), osg::CopyOp::DEEP_COPY_ALL), attribute->second);
            camera->setMode(GL_FOG, fog->getMode(GL_FOG));
        }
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

// Each side's frame is a function of its own, kept apart (noipa), so that a profile of the
// program (callgrind --toggle-collect) can take one side alone.
[[gnu::noipa]] void ourViewerFrame(void* viewer) { static_cast<osgViewer::Viewer*>(viewer)->frame(); }
[[gnu::noipa]] void stockViewerFrame(void* viewer) { static_cast<osgViewer::Viewer*>(viewer)->frame(); }
[[gnu::noipa]] void foggedStockViewerFrame(void* viewer) { static_cast<osgViewer::Viewer*>(viewer)->frame(); }

/// The model and its three viewers, made at the first repetition and kept for the others: a
/// viewer's window and its first frames (shaders made, textures loaded) take some 0.25 s, the
/// time of all its timed frames in a repetition. Released before the X server goes.
struct ModelScene {
    osg::ref_ptr<osg::Node> model;
    osg::ref_ptr<osgViewer::Viewer> viewers[kModelSides];
    // The thread's affinity as the viewers left it (pinned, as in their own programs), put
    // back for each repetition's frames.
    std::unique_ptr<keelson::bench::KeepThreadAffinity> drawing;
};

std::unique_ptr<ModelScene>& modelScene()
{
    static std::unique_ptr<ModelScene> scene;
    return scene;
}

/// Makes the scene when it is not there yet; a text for the failure, or empty.
std::string makeModelScene()
{
    if (modelScene())
        return {};
    // Each window opens its own connection to the server, and the software rasteriser starts
    // threads of its own for each connection, one a processor (fifteen here), to rasterise
    // frames of about half a millisecond. How fast a window's frames drew then followed where
    // the scheduler had put that window's threads, and that held for the window's life: in one
    // run the fogged stock viewer's frames took 7 % more processor time than ours in every
    // repetition, in the next ours took 5 % more (with two threads a connection, 0.80-1.07 from
    // run to run). Rasterised on the viewers' own thread, every window's frame is the same work
    // in the same place. Only these windows: the PUI frames keep their threads.
    const keelson::bench::SetEnvironment singleThreaded("LP_NUM_THREADS", "0");
    auto scene = std::make_unique<ModelScene>();
    scene->model = osgDB::readRefNodeFile(kAircraftModel);
    if (!scene->model)
        return "the aircraft model cannot be read";
    scene->viewers[kOurs] = modelViewer(scene->model.get(), true, 0);
    scene->viewers[kStock] = modelViewer(scene->model.get(), false, 1040);
    const osg::StateSet* ourCamera = scene->viewers[kOurs]->getCamera()->getStateSet();
    if (!ourCamera || !ourCamera->getAttributePair(osg::StateAttribute::FOG))
        return "the model viewer draws without fog";
    scene->viewers[kStockWithFog] = modelViewer(scene->model.get(), false, 2080, ourCamera);
    scene->drawing = std::make_unique<keelson::bench::KeepThreadAffinity>();
    modelScene() = std::move(scene);
    return {};
}

void modelFrame(benchmark::State& state, ModelSide side)
{
    if (modelRuns().report(state, side, [&](const ModelTimes& t) { return t.side[side]; }))
        return;
    if (!display()) {
        state.SkipWithError("no X server");
        return;
    }
    const std::string error = makeModelScene();
    if (!error.empty()) {
        startAffinity().restore();
        state.SkipWithError(error.c_str());
        return;
    }
    modelScene()->drawing->restore();
    osg::ref_ptr<osgViewer::Viewer>* const viewers = modelScene()->viewers;
    void (*const frames[kModelSides])(void*) = {ourViewerFrame, stockViewerFrame, foggedStockViewerFrame};
    // Each iteration draws one frame of each viewer; ours first, the two stock viewers in
    // turns (ours, stock, fogged, then ours, fogged, stock), so that each side follows each
    // of the other two as often and no window draws twice in a row. One untimed round first,
    // so that the first timed frame follows another window's frame as every later one does.
    // Each frame is timed in this thread's processor time: the viewers are single-threaded and
    // rasterise on this thread, so that is all of a frame's work but the X server's copy of
    // the finished picture, the same 1024 x 768 for every window. On the wall clock a frame
    // also waited for the processor the viewer pins this thread to, and for the X server's
    // turn: at load 35 a frame of about 1 ms of processor time took 2-2.6 ms, and the row
    // read 0.90 in one run and 1.05 in the next. What is left is a shift of a window against
    // the others that lasts its life, up to 1.5 % either way (two stock viewers differ as
    // much): the row read 0.976-1.009 in runs at load 6-16.
    auto round = [&](ModelTimes& t, bool stockFirst) {
        const ModelSide order[kModelSides] = {kOurs, stockFirst ? kStock : kStockWithFog,
                                              stockFirst ? kStockWithFog : kStock};
        for (ModelSide s : order)
            t.side[s] = keelson::bench::threadSeconds([&] { frames[s](viewers[s].get()); });
    };
    ModelTimes untimed;
    round(untimed, false);
    std::vector<ModelTimes> times;
    bool stockFirst = true;
    for (auto _ : state) {
        ModelTimes t;
        round(t, stockFirst);
        stockFirst = !stockFirst;
        state.SetIterationTime(t.side[side]);
        times.push_back(t);
    }
    modelRuns().keep(std::move(times));
    startAffinity().restore();
}

void BM_ModelViewerFrame(benchmark::State& state) { modelFrame(state, kOurs); }
void BM_StockViewerFrame(benchmark::State& state) { modelFrame(state, kStock); }
void BM_StockViewerWithFogFrame(benchmark::State& state) { modelFrame(state, kStockWithFog); }

} // namespace

// Fixed counts, about the 0.1 s each side's frames took when Google Benchmark chose them: a
// repetition is then one window, not one for each trial count.
constexpr int kPuiFrames = 16, kModelFrames = 70;
BENCHMARK(BM_PuiThroughTexture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kPuiFrames)->Repetitions(5);
BENCHMARK(BM_PuiDirect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kPuiFrames)->Repetitions(5);
BENCHMARK(BM_ModelViewerFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kModelFrames)->Repetitions(5);
BENCHMARK(BM_StockViewerFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kModelFrames)->Repetitions(5);
BENCHMARK(BM_StockViewerWithFogFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kModelFrames)->Repetitions(5);

int main(int argc, char** argv)
{
    startAffinity();
    display() = keelson::platform::VirtualDisplay::start("3120x1024x24");  // three windows side by side, none over another
    AVGlobals& globals = bench::globals();
    globals.setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
    keelson::ResourceManager::instance()->addBasePath(KSPath(VANESIM_SOURCE_DATA_DIR));
    globals.getPropRoot()->setDoubleValue("/sim/rendering/gui-pixel-ratio", 1.0);
    const std::string pui = "/iterations:" + std::to_string(kPuiFrames) + "/repeats:5/manual_time_median";
    const std::string model = "/iterations:" + std::to_string(kModelFrames) + "/repeats:5/manual_time_median";
    const std::vector<keelson::bench::RatioPair> pairs = {
        {"BM_PuiThroughTexture" + pui, "BM_PuiDirect" + pui, "frame with 20 PUI widgets through the PUI camera",
         "the same widgets drawn without the texture", 1.1},
        // The stock viewer without fog does less than ours: kept for reference, without a goal.
        {"BM_ModelViewerFrame" + model, "BM_StockViewerFrame" + model, "stand-alone viewer frame, aircraft model",
         "the stock viewer on the same file", 0, {}, true},
        // With the same fog both give the driver the same work (callgrind of each side's frame:
        // 1577.1 M against 1575.7 M instructions), so the ratio is 1 and a run reads the
        // machine's spread around it: the goal is that of a tie, as for a websocket's frames
        // against a plain socket, our viewer adding no more than 5 % to the same frame.
        {"BM_ModelViewerFrame" + model, "BM_StockViewerWithFogFrame" + model, "stand-alone viewer frame, aircraft model",
         "the stock viewer on the same file with the same fog", 1.05, {}, true},
    };
    const int status = keelson::bench::runBenchmarksWithRatios(argc, argv, pairs);
    modelScene().reset();
    startAffinity().restore();
    display().reset();
    return status;
}
