// The compositor's per-frame work against plain references in the same run:
// - clustered shading of 256 point and 256 spot lights at 1920x1080, tiles of 64 and 128
//   pixels, 16 and 32 depth slices, on 1, 4 and 8 threads, against a brute-force
//   single-thread assignment of the same lights (every cluster's six planes made afresh and
//   every light tested against them);
// - starting and joining the worker threads each frame, as the update does, against waking
//   a kept pool of as many threads;
// - one frame of the project's pipeline (data/Compositor/default.xml) drawing a mesh of
//   200000 triangles under a private Xvfb, against the stock osgViewer::Viewer drawing the
//   same scene with one camera.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/set_environment.hpp"
#include "bench/common/shared_runs.hpp"
#include "bench/common/thread_affinity.hpp"
#include "keelson/platform/virtual_display.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/probe/effect_report.hpp"
#include "keelson/scene/util/light.hpp"
#include "keelson/scene/viewer/clustered_shading.hpp"
#include "keelson/scene/viewer/probe/probe_scene.hpp"

#include <osg/MatrixTransform>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using keelson::compositor::ClusteredShading;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

/// A camera of the simulator's kind and 256 point and 256 spot lights spread in its view.
struct LightScene {
    LightScene()
    {
        camera->setViewport(0, 0, kWidth, kHeight);
        camera->setProjectionMatrixAsPerspective(60.0, double(kWidth) / kHeight, 0.1, 5000.0);
        std::mt19937 random(106);
        std::uniform_real_distribution<double> across(-1.0, 1.0), depth(1.0, 400.0), reach(2.0, 40.0),
            cone(10.0, 70.0);
        for (int i = 0; i < 512; ++i) {
            const double z = depth(random);
            osg::ref_ptr<osg::MatrixTransform> place = new osg::MatrixTransform(
                osg::Matrixd::translate(across(random) * z * 0.9, across(random) * z * 0.5, -z));
            osg::ref_ptr<KSLight> light = new KSLight;
            light->setType(i % 2 ? KSLight::SPOT : KSLight::POINT);
            light->setRange(float(reach(random)));
            light->setSpotCutoff(float(cone(random)));
            place->addChild(light.get());
            root->addChild(place.get());
            lights.push_back(light);
        }
    }
    osg::ref_ptr<osg::Camera> camera = new osg::Camera;
    osg::ref_ptr<osg::Group> root = new osg::Group;
    std::vector<osg::ref_ptr<KSLight>> lights;
};

LightScene& lightScene()
{
    static LightScene scene;
    return scene;
}

osg::ref_ptr<ClusteredShading> makeShading(int tile, int slices, int threads)
{
    KSSharedPtr<KSPropertyNode> config = new KSPropertyNode;
    config->setIntValue("tile-size", tile);
    config->setIntValue("depth-slices", slices);
    config->setIntValue("num-threads", threads);
    return new ClusteredShading(lightScene().camera.get(), config.get());
}

void BM_ClusteredUpdate(benchmark::State& state)
{
    osg::ref_ptr<ClusteredShading> shading = makeShading(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    for (auto _ : state)
        shading->updateLightGrid(lightScene().lights);
    state.counters["indices"] = shading->getLightIndexCount();
}

/// Every cluster's planes from the projection, every light against all six.
void BM_BruteForceAssignment(benchmark::State& state)
{
    const int tile = int(state.range(0));
    const int slices = int(state.range(1));
    // The same entries the update makes (view-space positions and spot bounds).
    osg::ref_ptr<ClusteredShading> entries = makeShading(tile, slices, 1);
    entries->updateLightGrid(lightScene().lights);
    const auto& points = entries->getPointLights();
    const auto& spots = entries->getSpotLights();
    const osg::Matrixd& projection = lightScene().camera->getProjectionMatrix();
    const int nx = (kWidth + tile - 1) / tile, ny = (kHeight + tile - 1) / tile;
    const float tw = float(tile) / kWidth * 2.0f, th = float(tile) / kHeight * 2.0f;
    const float n = entries->getNear(), f = entries->getFar();
    std::vector<std::vector<uint16_t>> clusters(size_t(nx) * ny * slices);
    std::vector<uint16_t> flat;
    for (auto _ : state) {
        flat.clear();
        for (int k = 0; k < slices; ++k)
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x) {
                    const float X = x * tw - 1.0f, Y = y * th - 1.0f;
                    const osg::Vec4f clip[4] = {{1, 0, 0, -X}, {-1, 0, 0, X + tw}, {0, 1, 0, -Y}, {0, -1, 0, Y + th}};
                    osg::Vec4f planes[6];
                    for (int i = 0; i < 4; ++i) {
                        planes[i] = projection * clip[i];
                        planes[i] /= osg::Vec3f(planes[i].x(), planes[i].y(), planes[i].z()).length();
                    }
                    planes[4].set(0, 0, -1, -n * std::pow(f / n, float(k) / slices));
                    planes[5].set(0, 0, 1, n * std::pow(f / n, float(k + 1) / slices));
                    std::vector<uint16_t>& cluster = clusters[(size_t(k) * ny + y) * nx + x];
                    cluster.clear();
                    auto test = [&](const osg::Vec4f& c, float r) {
                        for (const auto& p : planes)
                            if (!(p * c + r > 0.0f))
                                return false;
                        return true;
                    };
                    for (size_t j = 0; j < points.size(); ++j)
                        if (test(points[j].position, points[j].range))
                            cluster.push_back(uint16_t(j));
                    for (size_t j = 0; j < spots.size(); ++j)
                        if (test(spots[j].boundingCentre, spots[j].boundingRadius))
                            cluster.push_back(uint16_t(j));
                    flat.insert(flat.end(), cluster.begin(), cluster.end());
                }
        benchmark::DoNotOptimize(flat.data());
    }
    state.counters["indices"] = double(flat.size());
}

void BM_StartThreadsEachFrame(benchmark::State& state)
{
    const int threads = int(state.range(0));
    std::atomic<int> work{0};
    for (auto _ : state) {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&] { work.fetch_add(1); });
        for (auto& w : workers)
            w.join();
    }
    benchmark::DoNotOptimize(work.load());
}

/// Threads kept between frames, woken for each and waited for.
class KeptPool
{
public:
    explicit KeptPool(int threads)
    {
        for (int t = 0; t < threads; ++t)
            _threads.emplace_back([this] { run(); });
    }
    ~KeptPool()
    {
        {
            std::lock_guard lock(_mutex);
            _stop = true;
        }
        _wake.notify_all();
        for (auto& t : _threads)
            t.join();
    }
    void frame()
    {
        std::unique_lock lock(_mutex);
        ++_frame;
        _pending = int(_threads.size());
        _wake.notify_all();
        _done.wait(lock, [this] { return _pending == 0; });
    }

private:
    void run()
    {
        long seen = 0;
        std::unique_lock lock(_mutex);
        while (true) {
            _wake.wait(lock, [&] { return _stop || _frame != seen; });
            if (_stop)
                return;
            seen = _frame;
            if (--_pending == 0)
                _done.notify_one();
        }
    }
    std::vector<std::thread> _threads;
    std::mutex _mutex;
    std::condition_variable _wake, _done;
    long _frame = 0;
    int _pending = 0;
    bool _stop = false;
};

void BM_WakeKeptPool(benchmark::State& state)
{
    KeptPool pool(int(state.range(0)));
    for (auto _ : state)
        pool.frame();
}

/// The display, the scene and the two viewers, made once for both frame benchmarks.
struct FrameScene {
    FrameScene()
    {
        display = keelson::platform::VirtualDisplay::start("1616x1024x24");  // two windows side by side
        if (!display)
            return;
        keelson::setPropertyRoot(properties.get());
        scene = keelson::compositor::probe::makeMeshScene(200000);
    }
    std::unique_ptr<keelson::platform::VirtualDisplay> display;
    KSSharedPtr<KSPropertyNode> properties = new KSPropertyNode;
    osg::ref_ptr<osg::Group> scene;
};

FrameScene& frameScene()
{
    static FrameScene scene;
    return scene;
}

constexpr int kFrameWidth = 800;
constexpr int kFrameHeight = 600;

// Both frame benchmarks are read from one loop: each iteration draws two frames of the
// project's pipeline and two of the stock viewer, in their own windows, which of them first
// taking turns from one iteration to the next, and each benchmark reports its own side's times
// of that loop (PairedRuns, manual time). Each side drawn in repetitions of its own, its frames
// met the load of its own stretch of the machine, whose rasteriser threads the neighbours'
// work slowed for seconds at a time: the row read 0.96 in one run and 1.17 in the next. The
// two windows are opened once for the program and drawn in nine short repetitions rather
// than opened again for each of three long ones: the median of nine drops the repetitions a
// slow spell caught, in the frames and the time the three took.
// Of a side's two frames only the second is timed. The rasteriser draws a frame while the
// next one is set up, and a frame waits for the one before it of the same window: right after
// a frame of its own a frame took 16-17 ms here, right after the other window's 11-12 ms
// (its own last frame had been drawn meanwhile). Timed one frame a turn, a loop gave the side
// that drew its first frame (after the pause between loops) one fast frame and the other side
// one slow frame more, so the repetitions' ratios swung 4 % either way by turns and the
// median of nine leant to the side that began five of them. The second frame of a side
// follows its own first, as every frame of the simulator follows the one before it.
keelson::bench::PairedRuns& frameRuns()
{
    static keelson::bench::PairedRuns runs{keelson::bench::PairedRuns::Turns::EachIteration};
    return runs;
}

/// The project's pipeline and the stock viewer, each in its own window on the same scene.
/// Made from a thread whose processor affinity is put back afterwards: the library's
/// single-threaded viewer pins the thread that realizes it, and a window opened later from
/// the pinned thread rasterised on that thread alone, so that whichever side came first drew
/// three times faster than the other. Neither viewer pins at all now, as the simulator's
/// viewer does not: both frames (their vertex work is on this thread) run wherever the
/// scheduler puts them, as the simulator's do, rather than on the first processor.
///
/// Each window opens its own connection to the server, and the software rasteriser starts
/// threads of its own for each connection, one a processor (fifteen here). How fast a window's
/// frames drew then followed where the scheduler had put that window's threads among the
/// neighbours' work, and that held for the window's life: in six runs at load 15-23 the row
/// read 0.58, 0.85, 0.88, 0.95, 1.07 and 1.26. Both windows rasterise on this thread instead
/// (LP_NUM_THREADS=0 while they are made): every frame of either side is the same work in the
/// same place, and the six runs beside those read 0.994-1.006.
struct FrameWindows {
    explicit FrameWindows(osg::Node* scene)
    {
        keelson::bench::KeepThreadAffinity affinity;
        const keelson::bench::SetEnvironment singleThreaded("LP_NUM_THREADS", "0");
        KSSharedPtr<KSPropertyNode> pipeline = new KSPropertyNode;
        readProperties(KSPath(VANESIM_SOURCE_DATA_DIR "/Compositor/default.xml"), pipeline.get(), 0, true);
        if (!window.open() || !window.attach(pipeline.get()))
            return;
        window.setScene(scene);
        window.frame();
        viewer->setThreadingModel(osgViewer::Viewer::SingleThreaded);
        viewer->setUseConfigureAffinity(false); // as the simulator's viewer
        viewer->setLightingMode(osg::View::NO_LIGHT);
        // Beside the pipeline's window, not over it: the server copies a swap only into the
        // part of a window that shows, and a covered window's frames cost it nothing.
        viewer->setUpViewInWindow(kFrameWidth + 16, 0, kFrameWidth, kFrameHeight);
        osg::Camera* camera = viewer->getCamera();
        camera->setClearColor(keelson::compositor::probe::kSkyColour);
        camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
        camera->setViewMatrix(keelson::compositor::probe::lookAtBox());
        camera->setProjectionMatrixAsPerspective(45.0, double(kFrameWidth) / kFrameHeight, 0.5, 100.0);
        viewer->setSceneData(scene);
        viewer->realize();
        viewer->frame();
        open = true;
    }
    [[no_unique_address]] keelson::probe::GLDriverAllocations driver;
    keelson::compositor::probe::CompositorWindow window{kFrameWidth, kFrameHeight};
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    bool open = false;
};

/// Made at the first frame benchmark, closed by main() before the display goes.
std::unique_ptr<FrameWindows>& frameWindows()
{
    static std::unique_ptr<FrameWindows> windows;
    return windows;
}

void pipelineAndStockFrames(benchmark::State& state, bool pipelineSide)
{
    if (frameRuns().report(state, pipelineSide))
        return;
    if (!frameScene().display) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    std::unique_ptr<FrameWindows>& windows = frameWindows();
    if (!windows)
        windows = std::make_unique<FrameWindows>(frameScene().scene.get());
    if (!windows->open) {
        state.SkipWithError("no graphics context");
        return;
    }
    using keelson::bench::secondsSince;
    const auto drawPipeline = [&](std::string&) {
        windows->window.frame();
        const auto start = std::chrono::steady_clock::now();
        windows->window.frame();
        return secondsSince(start);
    };
    const auto drawStock = [&](std::string&) {
        windows->viewer->frame();
        const auto start = std::chrono::steady_clock::now();
        windows->viewer->frame();
        return secondsSince(start);
    };
    frameRuns().runLoop(state, pipelineSide, drawPipeline, drawStock);
}

void BM_DefaultPipelineFrame(benchmark::State& state) { pipelineAndStockFrames(state, true); }
void BM_StockViewerFrame(benchmark::State& state) { pipelineAndStockFrames(state, false); }

} // namespace

int main(int argc, char** argv)
{
    std::vector<keelson::bench::RatioPair> pairs;
    for (int tile : {64, 128})
        for (int slices : {16, 32}) {
            const std::string grid = std::to_string(tile) + "/" + std::to_string(slices);
            const std::string reference = "BM_BruteForceAssignment/" + grid;
            benchmark::RegisterBenchmark(reference.c_str(), BM_BruteForceAssignment)
                ->Args({tile, slices})
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(3);
            for (int threads : {1, 4, 8}) {
                const std::string ours = "BM_ClusteredUpdate/" + grid + "/" + std::to_string(threads);
                // Counted in wall time: the slice threads do the work, and counted by this
                // thread's processor time a repetition ran for several seconds.
                benchmark::RegisterBenchmark(ours.c_str(), BM_ClusteredUpdate)
                    ->Args({tile, slices, threads})
                    ->Unit(benchmark::kMillisecond)
                    ->Repetitions(3)
                    ->UseRealTime();
                pairs.push_back({ours, reference,
                                 "clustered lights, tiles " + std::to_string(tile) + " px, " + std::to_string(slices) +
                                     " slices, " + std::to_string(threads) + " threads",
                                 "brute-force single-thread assignment", threads == 4 ? 0.3 : 0.0});
            }
        }
    for (int threads : {4, 8}) {
        const std::string spawn = "BM_StartThreadsEachFrame/" + std::to_string(threads);
        const std::string pool = "BM_WakeKeptPool/" + std::to_string(threads);
        benchmark::RegisterBenchmark(spawn.c_str(), BM_StartThreadsEachFrame)->Arg(threads)->Unit(benchmark::kMicrosecond)->Repetitions(3)->UseRealTime();
        benchmark::RegisterBenchmark(pool.c_str(), BM_WakeKeptPool)->Arg(threads)->Unit(benchmark::kMicrosecond)->Repetitions(3)->UseRealTime();
        pairs.push_back({spawn, pool, "starting " + std::to_string(threads) + " slice threads each frame",
                         "waking a kept pool of as many", 0.0});
    }
    // A fixed count: the second side of each repetition reports the loop the first ran.
    using Frames = void (*)(benchmark::State&);
    for (auto [name, frames] : {std::pair<const char*, Frames>{"BM_DefaultPipelineFrame", BM_DefaultPipelineFrame},
                                std::pair<const char*, Frames>{"BM_StockViewerFrame", BM_StockViewerFrame}})
        benchmark::RegisterBenchmark(name, frames)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5)
            ->Repetitions(9);
    // The default pipeline draws the sheet in one scene pass straight to the window, as the
    // stock viewer's one camera does: both give the driver the same work (callgrind: 162.3 M
    // against 161.9 M instructions a frame), so the ratio is 1 and what a run reads is the
    // machine's spread around it (0.97-1.02 in pairs). The goal is that of a tie, as for a
    // websocket's frames against a plain socket: the pipeline adds no more than 5 % to the
    // frame it draws; a goal of 1 would ask the same work to be done faster than itself.
    pairs.push_back({"BM_DefaultPipelineFrame", "BM_StockViewerFrame",
                     "a frame of Compositor/default.xml, 200k triangles, 800x600 under Xvfb",
                     "osgViewer::Viewer with one camera on the same scene", 1.05, {}, true});
    const int status = keelson::bench::runBenchmarksWithRatios(argc, argv, pairs);
    frameWindows().reset();
    return status;
}
