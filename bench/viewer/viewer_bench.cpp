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
#include "src/Viewer/graphics_window_x11.hpp"
#include "src/Viewer/view_property_evaluator.hpp"

#include "keelson/misc/resource_manager.hpp"
#include "keelson/platform/virtual_display.hpp"
#include "keelson/props/props.hpp"
#include "keelson/scene/util/update_visitor.hpp"

#include <osg/Group>
#include <osgUtil/UpdateVisitor>
#include <osgViewer/Viewer>

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace VPE = ViewPropertyEvaluator;

constexpr int kExpressions = 34;
constexpr int kCalls = 1000000;

struct EvaluatorScene {
    KSPropertyNode_ptr root = new KSPropertyNode;
    std::vector<std::string> specs;
    std::vector<KSPropertyNode*> held;
    // The expressions as the views keep them: side by side, each with its property beside
    // its text (made in place: an expression is neither copied nor moved).
    alignas(VPE::Expression) unsigned char expressionBytes[kExpressions * sizeof(VPE::Expression)];
    VPE::Expression* expressions = reinterpret_cast<VPE::Expression*>(expressionBytes);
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
        for (int i = 0; i < kExpressions; ++i)
            VPE::getDoubleValue(*new (&expressions[i]) VPE::Expression(specs[i].c_str()));
    }
    ~EvaluatorScene()
    {
        for (int i = 0; i < kExpressions; ++i)
            expressions[i].~Expression();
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
// both loops now keep it in a register. Each starts on a cache line of its own: at the 16
// bytes the compiler gives a function, where the linker put a loop decided whether its
// branches shared a fetch block, and the same held loop read 0.59 or 1.11 ms from one build
// to the next after code elsewhere changed size.
[[gnu::noinline, gnu::aligned(64)]] double sumSteadyReads(VPE::Expression* expressions)
{
    double sum = 0;
    for (int i = 0; i < kCalls; ++i)
        sum += VPE::getDoubleValue(expressions[i % kExpressions]);
    return sum;
}

[[gnu::noinline, gnu::aligned(64)]] double sumHeldReads(KSPropertyNode* const* held)
{
    double sum = 0;
    for (int i = 0; i < kCalls; ++i)
        sum += held[i % kExpressions]->getDoubleValue();
    return sum;
}

void BM_EvaluatorSteady(benchmark::State& state)
{
    EvaluatorScene& scene = evaluatorScene();
    for (auto _ : state)
        benchmark::DoNotOptimize(sumSteadyReads(scene.expressions));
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
        for (int i = 0; i < kExpressions; ++i)
            sum += VPE::getDoubleValue(scene.expressions[i]);
        benchmark::DoNotOptimize(sum);
    }
}

void BM_EvaluatorOnePass(benchmark::State& state)
{
    EvaluatorScene& scene = evaluatorScene();
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kExpressions; ++i)
            sum += VPE::getDoubleValue(scene.expressions[i]);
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

// Ours and the library's windows are opened once per camera count and round (below), side by
// side on the virtual screen (neither covers the other, so both present every pixel), and kept
// open for that round's repetitions of the count, which take turns between the two. Opening a
// window and its first frames cost more than the runs they came before: a window per
// repetition had been most of the program's time.
//
// After a window opens it draws this many frames before its first timed run: the driver's
// first frames (its shaders, its buffers) are not the frames measured. The first frame takes
// five to ten frames' time and the next four a tenth to a quarter more than the rest; from
// the sixth on, ours and the library's alike, a frame takes what a timed one does (the means
// of frames 5-9, 10-29 and the timed 60 within a tenth of each other over 25 windows of each
// benchmark).
constexpr int kWarmUpFrames = 10;
// Every later run starts with this many untimed frames, after the other side has drawn in
// between: its context made current again, its data back in the caches.
constexpr int kRewarmFrames = 2;
// The frames each run times. A fixed count makes a repetition one run of the function. The
// frame's time swings with the load on the processor the viewer runs on and with the X
// server's turns: many short repetitions, ours and the reference's in turns, and their medians.
constexpr int kTimedFrames = 60;
constexpr int kFrameRepetitions = 25;
// The repetitions run in rounds, each round one block of every camera count's repetitions
// (ours and the library's in turns), so that a count's runs are spread over the program's
// frames as they were with a window per run, rather than falling together in a few seconds
// a slow spell of the machine could cover: a window is opened once per count and round.
constexpr int kFrameRounds = 5;
constexpr int kRepetitionsPerRound = kFrameRepetitions / kFrameRounds;
static_assert(kRepetitionsPerRound * kFrameRounds == kFrameRepetitions);
constexpr int kWindowWidth = 1024;
constexpr int kWindowHeight = 768;

// The library's single-threaded viewer pins the thread that realizes it to the first
// processor; the simulator's viewer turns that off, and the reference's viewer here does too,
// so both sides draw from a thread the scheduler places. Each frame run also puts back the
// affinity it found (KeepThreadAffinity), so that every window is opened from an unpinned
// thread as the simulator does, and what runs between the frame runs (in turns with them)
// runs as it would alone.
using keelson::bench::KeepThreadAffinity;

// The camera group's configuration of n cameras side by side on one window at the left of
// the screen.
void configureCameras(int n)
{
    KSPropertyNode* rendering = bench::globals().getPropRoot()->getNode("/sim/rendering", true);
    rendering->removeChild("camera-group");
    KSPropertyNode* group = rendering->getNode("camera-group", true);
    for (int i = 0; i < n; ++i) {
        KSPropertyNode* camera = group->getChild("camera", i, true);
        camera->setStringValue("window/name", "bench");
        camera->setIntValue("window/x", 0);
        camera->setIntValue("window/y", 0);
        camera->setIntValue("window/width", kWindowWidth);
        camera->setIntValue("window/height", kWindowHeight);
        camera->setIntValue("viewport/x", i * kWindowWidth / n);
        camera->setIntValue("viewport/width", kWindowWidth / n);
        camera->setIntValue("viewport/height", kWindowHeight);
    }
    group->setStringValue("gui/window/name", "bench");
}

// Our window: the camera group is the simulator's one global viewer, so one camera count's
// window at a time; it is closed when another count is asked for, and at the end.
int& ourCameras()
{
    static int cameras = 0;
    return cameras;
}

void closeOurWindow()
{
    if (ourCameras() != 0)
        avOSCloseWindow();
    ourCameras() = 0;
}

// Whether the window of n cameras was open already (else it is opened and warmed).
bool openOurWindow(int n)
{
    if (ourCameras() == n)
        return true;
    closeOurWindow();
    configureCameras(n);
    avOSOpenWindow(0, nullptr);
    avOSCreateViewer(true);
    ourCameras() = n;
    for (int i = 0; i < kWarmUpFrames; ++i)
        avOSFrame(nullptr);
    return false;
}

// The library's viewer with n cameras and a GUI camera like ours on one window at the right
// of ours; one at a time, like ours.
struct LibraryViewer {
    int cameras = 0;
    osg::ref_ptr<osgViewer::Viewer> viewer;
};

LibraryViewer& libraryViewer()
{
    static LibraryViewer library;
    return library;
}

void closeLibraryViewer()
{
    LibraryViewer& library = libraryViewer();
    library.viewer = nullptr;
    library.cameras = 0;
}

bool openLibraryViewer(int n)
{
    LibraryViewer& library = libraryViewer();
    if (library.cameras == n)
        return true;
    closeLibraryViewer();
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    traits->x = kWindowWidth;
    traits->y = 0;
    traits->width = kWindowWidth;
    traits->height = kWindowHeight;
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
        camera->setViewport(i * kWindowWidth / n, 0, kWindowWidth / n, kWindowHeight);
        camera->setDrawBuffer(GL_BACK);
        camera->setReadBuffer(GL_BACK);
        viewer->addSlave(camera.get());
    }
    osg::ref_ptr<osg::Camera> gui = new osg::Camera;  // the same GUI camera as ours
    gui->setGraphicsContext(gc.get());
    gui->setViewport(0, 0, kWindowWidth, kWindowHeight);
    gui->setClearMask(0);
    gui->setRenderOrder(osg::Camera::POST_RENDER, 10000);
    viewer->addSlave(gui.get(), false);
    viewer->realize();
    library.viewer = viewer;
    library.cameras = n;
    for (int i = 0; i < kWarmUpFrames; ++i)
        viewer->frame();
    return false;
}

// The simulator's viewer keeps its context bound to its thread from one frame to the next
// and binds it only when it is not the one it bound last. Between our runs the library's
// viewer binds its own context (and lets it go after each frame): each of our runs binds ours
// again first, as it stands in the simulator, and lets it go at its end, as our window's
// closing did when windows were opened for each run.
void bindOurContexts(bool bind)
{
    osgViewer::ViewerBase::Contexts contexts;
    avOSViewer()->getContexts(contexts, true);
    for (osg::GraphicsContext* context : contexts)
        if (bind)
            context->makeCurrent();
        else
            context->releaseContext();
}

void BM_CameraGroupFrame(benchmark::State& state)
{
    if (!display()) {
        state.SkipWithError("no X server");
        return;
    }
    KeepThreadAffinity affinity;
    if (openOurWindow(int(state.range(0)))) {
        bindOurContexts(true);
        for (int i = 0; i < kRewarmFrames; ++i)
            avOSFrame(nullptr);
    }
    for (auto _ : state)
        avOSFrame(nullptr);
    bindOurContexts(false);
}

void BM_LibraryViewerFrame(benchmark::State& state)
{
    if (!display()) {
        state.SkipWithError("no X server");
        return;
    }
    KeepThreadAffinity affinity;
    if (openLibraryViewer(int(state.range(0))))
        for (int i = 0; i < kRewarmFrames; ++i)
            libraryViewer().viewer->frame();
    osgViewer::Viewer* viewer = libraryViewer().viewer.get();
    for (auto _ : state)
        viewer->frame();
}

// Keeps every frame run's time across the rounds, so that each frame benchmark's figure is
// the median of all its runs, as one block of repetitions gave it.
class FrameRunsReporter : public keelson::bench::RatioReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration
                && run.run_name.function_name.find("Frame") != std::string::npos)
                _frameRuns[run.run_name.function_name + "/" + run.run_name.args].push_back(run.GetAdjustedRealTime());
        RatioReporter::ReportRuns(runs);
    }

    // The machine's description once, not again before every round.
    bool ReportContext(const Context& context) override
    {
        const bool shown = _contextShown || RatioReporter::ReportContext(context);
        _contextShown = true;
        return shown;
    }

    /// The median of a frame benchmark's runs, and how many there were (0: none ran).
    std::pair<double, long> median(const std::string& name) const
    {
        auto it = _frameRuns.find(name);
        if (it == _frameRuns.end() || it->second.empty())
            return {-1, 0};
        std::vector<double> times = it->second;
        const size_t middle = times.size() / 2;
        std::nth_element(times.begin(), times.begin() + long(middle), times.end());
        double m = times[middle];
        if (times.size() % 2 == 0)
            m = (m + *std::max_element(times.begin(), times.begin() + long(middle))) / 2;
        return {m, long(times.size())};
    }

private:
    std::map<std::string, std::vector<double>> _frameRuns;
    bool _contextShown = false;
};

} // namespace

BENCHMARK(BM_EvaluatorSteady)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_HeldNodes)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_EvaluatorAfterViewChange)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_EvaluatorOnePass)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_UpdateVisitor)->Args({100000, 1})->Args({100000, 10})->Args({1000000, 1})->Args({1000000, 10})
    ->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_LibraryUpdateVisitor)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_CameraGroupFrame)->Arg(1)->Arg(2)->Arg(8)->Iterations(kTimedFrames)->Repetitions(kRepetitionsPerRound)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryViewerFrame)->Arg(1)->Arg(2)->Arg(8)->Iterations(kTimedFrames)->Repetitions(kRepetitionsPerRound)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Wide enough for two windows side by side.
    display() = keelson::platform::VirtualDisplay::start("2048x1024x24");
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
    // Ours and its reference take turns (every repetition of every benchmark in a random
    // order), so a busy machine's drift falls on both alike. The frames run after the rest,
    // in rounds of one camera count at a time, so that a count's two windows are opened once
    // a round: within it, its repetitions of ours and the library's still take turns at
    // random. A filter given on the command line runs as given, in one round.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    // The window system our windows are made by stays in front from our first window on, so
    // the library's viewer gets its window from it too; with a window per run, all of its
    // windows but those made before our first one came from there. It is put in front before
    // any window, so that every window of the library's viewer is made alike.
    aerovane::installX11WindowingSystem();
    FrameRunsReporter reporter;
    const std::string filter = benchmark::GetBenchmarkFilter();
    if (filter.empty() || filter == "." || filter == "all") {
        benchmark::RunSpecifiedBenchmarks(&reporter, "-Frame/");
        for (int round = 0; round < kFrameRounds; ++round)
            for (const char* n : {"1", "2", "8"})
                benchmark::RunSpecifiedBenchmarks(&reporter,
                                                  std::string("^BM_(CameraGroup|LibraryViewer)Frame/") + n + "/");
    } else {
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    closeOurWindow();
    closeLibraryViewer();
    reporter.printRatios(pairs);
    for (const char* n : {"1", "2", "8"}) {
        const auto [ours, oursRuns] = reporter.median(std::string("BM_CameraGroupFrame/") + n);
        const auto [library, libraryRuns] = reporter.median(std::string("BM_LibraryViewerFrame/") + n);
        if (ours >= 0 && library > 0)
            keelson::bench::printRatioLine(std::string("frame of ") + n + " camera(s) + GUI, empty scene",
                                           "the library's viewer with the same cameras", ours / library, 1.0,
                                           std::min(oursRuns, libraryRuns));
    }
    benchmark::Shutdown();
    display().reset();
    return 0;
}
