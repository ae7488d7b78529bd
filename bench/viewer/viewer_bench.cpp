// The window system's hot paths, each against the cheapest thing that does the same:
// - the view property evaluator: 34 view expressions read 10^6 times in steady state,
//   against reading the 34 nodes they end at through held pointers; and the re-resolve
//   after a view change (every path rebuilt and looked up once) against one steady pass;
// - the update visitor over 10^5 and 10^6 nodes with 1 % and 10 % of them within the
//   visibility, against the library's update visitor over the same scene;
// - one frame of 1, 2 and 8 cameras through the camera group (each with its compositor
//   pipeline) over an empty scene, against the library's viewer with the same cameras.

#include "bench/common/bench_globals.hpp"
#include "bench/common/ratio_reporter.hpp"
#include "bench/common/thread_affinity.hpp"
#include "src/Viewer/av_os.hpp"
#include "src/Viewer/camera_group.hpp"
#include "src/Viewer/view_property_evaluator.hpp"

#include "keelson/misc/resource_manager.hpp"
#include "keelson/platform/virtual_display.hpp"
#include "keelson/props/props.hpp"
#include "keelson/scene/util/update_visitor.hpp"

#include <osg/Group>
#include <osgUtil/UpdateVisitor>
#include <osgViewer/Viewer>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace VPE = ViewPropertyEvaluator;

constexpr int kExpressions = 34;
constexpr int kCalls = 1000000;

struct EvaluatorScene {
    KSPropertyNode_ptr root = new KSPropertyNode;
    std::vector<std::string> specs;
    std::vector<KSPropertyNode*> held;
    EvaluatorScene()
    {
        VPE::setPropertyRoot(root.get());
        root->setIntValue("/sim/current-view/view-number-raw", 1);
        for (int view = 0; view < 2; ++view)
            root->setStringValue("/sim/view[" + std::to_string(view) + "]/config/root",
                                 "/ai/models/multiplayer[" + std::to_string(view) + "]");
        for (int i = 0; i < kExpressions; ++i) {
            const std::string leaf = "/position/value-" + std::to_string(i);
            for (int model = 0; model < 2; ++model)
                root->setDoubleValue("/ai/models/multiplayer[" + std::to_string(model) + "]" + leaf, i + model);
            specs.push_back("((/sim/view[(/sim/current-view/view-number-raw)]/config/root)" + leaf + ")");
            held.push_back(root->getNode("/ai/models/multiplayer[1]" + leaf));
        }
        for (const auto& s : specs)
            VPE::getDoubleValue(s.c_str());
    }
};

EvaluatorScene& evaluatorScene()
{
    static EvaluatorScene scene;
    return scene;
}

// The two timed loops, each in a function of its own that returns its sum. The benchmark's
// sink takes the address of what it is given, and the compiler then kept the sum in memory
// in one loop and in a register in the other, which timed that choice rather than the reads;
// both loops now keep it in a register.
[[gnu::noinline]] double sumSteadyReads(const char* const* specs)
{
    double sum = 0;
    for (int i = 0; i < kCalls; ++i)
        sum += VPE::getDoubleValue(specs[i % kExpressions]);
    return sum;
}

[[gnu::noinline]] double sumHeldReads(KSPropertyNode* const* held)
{
    double sum = 0;
    for (int i = 0; i < kCalls; ++i)
        sum += held[i % kExpressions]->getDoubleValue();
    return sum;
}

void BM_EvaluatorSteady(benchmark::State& state)
{
    EvaluatorScene& scene = evaluatorScene();
    std::vector<const char*> specs;
    for (const auto& s : scene.specs)
        specs.push_back(s.c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(sumSteadyReads(specs.data()));
}

void BM_HeldNodes(benchmark::State& state)
{
    EvaluatorScene& scene = evaluatorScene();
    for (auto _ : state)
        benchmark::DoNotOptimize(sumHeldReads(scene.held.data()));
}

void BM_EvaluatorAfterViewChange(benchmark::State& state)
{
    EvaluatorScene& scene = evaluatorScene();
    KSPropertyNode* view = scene.root->getNode("/sim/current-view/view-number-raw");
    int n = 0;
    for (auto _ : state) {
        view->setIntValue(++n % 2);
        double sum = 0;
        for (const auto& s : scene.specs)
            sum += VPE::getDoubleValue(s.c_str());
        benchmark::DoNotOptimize(sum);
    }
}

void BM_EvaluatorOnePass(benchmark::State& state)
{
    EvaluatorScene& scene = evaluatorScene();
    for (auto _ : state) {
        double sum = 0;
        for (const auto& s : scene.specs)
            sum += VPE::getDoubleValue(s.c_str());
        benchmark::DoNotOptimize(sum);
    }
}

// ---- update visitor ----------------------------------------------------------------------

struct Tick : public osg::NodeCallback {
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        ++ticks;
        traverse(node, nv);
    }
    long ticks = 0;
};

// Tiles of 100 nodes, 1 km apart along x from the eye; each node has an update callback.
osg::ref_ptr<osg::Group> tiledScene(int nodes)
{
    static osg::ref_ptr<Tick> tick = new Tick;
    osg::ref_ptr<osg::Group> root = new osg::Group;
    const int tiles = nodes / 100;
    for (int t = 0; t < tiles; ++t) {
        osg::ref_ptr<osg::Group> tile = new osg::Group;
        for (int i = 0; i < 100; ++i) {
            osg::ref_ptr<osg::Node> node = new osg::Node;
            node->setInitialBound(osg::BoundingSphere(osg::Vec3(1000.0f * t + i, 0, 0), 1.0f));
            node->setUpdateCallback(tick.get());
            tile->addChild(node.get());
        }
        root->addChild(tile.get());
    }
    return root;
}

osg::Group* scene(int nodes)
{
    static osg::ref_ptr<osg::Group> small, large;
    osg::ref_ptr<osg::Group>& s = nodes > 100000 ? large : small;
    if (!s)
        s = tiledScene(nodes);
    return s.get();
}

void BM_UpdateVisitor(benchmark::State& state)
{
    const int nodes = int(state.range(0));
    const double within = double(state.range(1)) / 100.0;
    KSUpdateVisitor visitor;
    visitor.setViewData(KSVec3<double>(0, 0, 0), KSQuat<double>());
    visitor.setVisibility(within * (nodes / 100) * 1000.0);
    osg::Group* root = scene(nodes);
    for (auto _ : state) {
        visitor.reset();
        root->accept(visitor);
    }
}

void BM_LibraryUpdateVisitor(benchmark::State& state)
{
    osgUtil::UpdateVisitor visitor;
    osg::Group* root = scene(int(state.range(0)));
    for (auto _ : state) {
        visitor.reset();
        root->accept(visitor);
    }
}

// ---- frames --------------------------------------------------------------------------------

std::unique_ptr<keelson::platform::VirtualDisplay>& display()
{
    static std::unique_ptr<keelson::platform::VirtualDisplay> d;
    return d;
}

// Each run opens its window anew and draws this many frames before the timing: the driver's
// first frames (its shaders, its buffers) are not the frames measured. The first frame takes
// five to ten frames' time and the next four a tenth to a quarter more than the rest; from
// the sixth on, ours and the library's alike, a frame takes what a timed one does (the means
// of frames 5-9, 10-29 and the timed 60 within a tenth of each other over 25 windows of each
// benchmark). Thirty warm-up frames took a quarter of the program's time.
constexpr int kWarmUpFrames = 10;
// The frames each run times. A fixed count makes a repetition one run of the function, so the
// window is opened once per repetition rather than again for each trial count. The frame's
// time swings with the load on the processor the viewer runs on and with the X server's
// turns: many short repetitions, ours and the reference's in turns, and their medians.
constexpr int kTimedFrames = 60;
constexpr int kFrameRepetitions = 25;

// The library's single-threaded viewer pins the thread that realizes it to the first
// processor; the simulator's viewer turns that off, and the reference's viewer here does too,
// so both sides draw from a thread the scheduler places. Each frame run also puts back the
// affinity it found (KeepThreadAffinity), so that every run opens its window from an unpinned
// thread as the simulator does, and what runs between the frame runs (in turns with them)
// runs as it would alone.
using keelson::bench::KeepThreadAffinity;

// The camera group's configuration of n cameras side by side on one 1024 x 768 window.
void configureCameras(int n)
{
    KSPropertyNode* rendering = bench::globals().getPropRoot()->getNode("/sim/rendering", true);
    rendering->removeChild("camera-group");
    KSPropertyNode* group = rendering->getNode("camera-group", true);
    for (int i = 0; i < n; ++i) {
        KSPropertyNode* camera = group->getChild("camera", i, true);
        camera->setStringValue("window/name", "bench");
        camera->setIntValue("window/width", 1024);
        camera->setIntValue("window/height", 768);
        camera->setIntValue("viewport/x", i * 1024 / n);
        camera->setIntValue("viewport/width", 1024 / n);
        camera->setIntValue("viewport/height", 768);
    }
    group->setStringValue("gui/window/name", "bench");
}

void BM_CameraGroupFrame(benchmark::State& state)
{
    if (!display()) {
        state.SkipWithError("no X server");
        return;
    }
    KeepThreadAffinity affinity;
    configureCameras(int(state.range(0)));
    avOSOpenWindow(0, nullptr);
    avOSCreateViewer(true);
    for (int i = 0; i < kWarmUpFrames; ++i)
        avOSFrame(nullptr);
    for (auto _ : state)
        avOSFrame(nullptr);
    avOSCloseWindow();
}

void BM_LibraryViewerFrame(benchmark::State& state)
{
    if (!display()) {
        state.SkipWithError("no X server");
        return;
    }
    KeepThreadAffinity affinity;
    const int n = int(state.range(0));
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    traits->width = 1024;
    traits->height = 768;
    traits->doubleBuffer = true;
    traits->windowName = "reference";
    osg::ref_ptr<osg::GraphicsContext> gc = osg::GraphicsContext::createGraphicsContext(traits.get());
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    viewer->setUseConfigureAffinity(false);  // as the simulator's viewer
    viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    viewer->setSceneData(new osg::Group);
    for (int i = 0; i < n; ++i) {
        osg::ref_ptr<osg::Camera> camera = new osg::Camera;
        camera->setGraphicsContext(gc.get());
        camera->setViewport(i * 1024 / n, 0, 1024 / n, 768);
        camera->setDrawBuffer(GL_BACK);
        camera->setReadBuffer(GL_BACK);
        viewer->addSlave(camera.get());
    }
    osg::ref_ptr<osg::Camera> gui = new osg::Camera;  // the same GUI camera as ours
    gui->setGraphicsContext(gc.get());
    gui->setViewport(0, 0, 1024, 768);
    gui->setClearMask(0);
    gui->setRenderOrder(osg::Camera::POST_RENDER, 10000);
    viewer->addSlave(gui.get(), false);
    viewer->realize();
    for (int i = 0; i < kWarmUpFrames; ++i)
        viewer->frame();
    for (auto _ : state)
        viewer->frame();
}

} // namespace

BENCHMARK(BM_EvaluatorSteady)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_HeldNodes)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_EvaluatorAfterViewChange)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_EvaluatorOnePass)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_UpdateVisitor)->Args({100000, 1})->Args({100000, 10})->Args({1000000, 1})->Args({1000000, 10})
    ->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_LibraryUpdateVisitor)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_CameraGroupFrame)->Arg(1)->Arg(2)->Arg(8)->Iterations(kTimedFrames)->Repetitions(kFrameRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryViewerFrame)->Arg(1)->Arg(2)->Arg(8)->Iterations(kTimedFrames)->Repetitions(kFrameRepetitions)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    display() = keelson::platform::VirtualDisplay::start("1280x1024x24");
    AVGlobals& globals = bench::globals();
    globals.setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
    keelson::ResourceManager::instance()->addBasePath(KSPath(VANESIM_SOURCE_DATA_DIR));
    std::vector<keelson::bench::RatioPair> pairs = {
        {"BM_EvaluatorSteady/repeats:5_median", "BM_HeldNodes/repeats:5_median", "34 view expressions, 10^6 steady reads", "the 34 nodes through held pointers", 1.5},
        {"BM_EvaluatorAfterViewChange/repeats:3_median", "BM_EvaluatorOnePass/repeats:3_median", "34 expressions re-resolved after a view change",
         "one steady pass over them"},
    };
    for (const char* nodes : {"100000", "1000000"})
        for (const char* pct : {"1", "10"})
            pairs.push_back({std::string("BM_UpdateVisitor/") + nodes + "/" + pct + "/repeats:3_median",
                             std::string("BM_LibraryUpdateVisitor/") + nodes + "/repeats:3_median",
                             std::string("update visitor, ") + nodes + " nodes, " + pct + " % within the visibility",
                             "the library's update visitor", 1.0});
    const std::string frameRuns =
        "/iterations:" + std::to_string(kTimedFrames) + "/repeats:" + std::to_string(kFrameRepetitions) + "_median";
    for (const char* n : {"1", "2", "8"})
        pairs.push_back({std::string("BM_CameraGroupFrame/") + n + frameRuns,
                         std::string("BM_LibraryViewerFrame/") + n + frameRuns,
                         std::string("frame of ") + n + " camera(s) + GUI, empty scene",
                         "the library's viewer with the same cameras", 1.0});
    // Ours and its reference take turns (every repetition of every benchmark in a random
    // order), so a busy machine's drift falls on both alike.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    const int status = keelson::bench::runBenchmarksWithRatios(int(args.size()), args.data(), pairs);
    display().reset();
    return status;
}
