// The screenshots in a real window (Xvfb, Mesa):
// - a 1920 x 1080 screen capture (the frame read back and written as a PNG file by the
//   capture's own writer), against the same read-back written straight through libpng at
//   the same compression level (zlib's default, which the image writer keeps when asked for
//   none); both files are the same size, printed as counters;
// - the file of a 3072 x 2304 tiled screenshot (a 1024 x 768 window, multiplier 3: 21 MB of
//   pixels) written by the screenshot's own file writer from two bands of tiles as the tiles
//   are read (three tiles side by side, bottom row first), against one fwrite of the same
//   bytes (the floor): both into a new file of the same folder, neither synced, each file
//   removed before the other side writes, the two taking turns at going first in one loop,
//   each timed in the writing thread's processor time (all of a write into memory is the
//   writer's own), the row the median of the repetitions' own ratios;
// - the whole tiled screenshot with its nine tiles drawn and read, on the wall clock: the
//   time it takes beyond drawing the tiles alone in the same iteration (the file less what
//   the drawing of the next band hides), and the drawing's share of the whole, without goals.
// The two sides of each pair run in turn in one loop, so that both see the same load.

#include "bench/common/bench_globals.hpp"
#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Viewer/av_os.hpp"
#include "src/Viewer/camera_group.hpp"
#include "src/Viewer/screen_capture.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/platform/virtual_display.hpp"
#include "keelson/props/props.hpp"
#include "keelson/scene/util/tile_render.hpp"

#include <osg/GL>
#include <osg/Geode>
#include <osg/Group>
#include <osg/GraphicsThread>
#include <osg/ShapeDrawable>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

std::unique_ptr<keelson::platform::VirtualDisplay>& display()
{
    static std::unique_ptr<keelson::platform::VirtualDisplay> d;
    return d;
}

std::filesystem::path& scratch()
{
    static std::filesystem::path p;
    return p;
}

using Clock = std::chrono::steady_clock;
double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

/// Spheres in front of the camera: a picture with edges and shading, so that the PNG
/// compression has real work (a cleared window compresses to nearly nothing).
osg::ref_ptr<osg::Node> spheres()
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    for (int i = 0; i < 40; ++i) {
        auto* s = new osg::ShapeDrawable(new osg::Sphere(osg::Vec3(float(i % 8), float(i / 8), 0), 0.45f));
        s->setColor(osg::Vec4(float(i % 3) / 2, float(i % 5) / 4, float(i % 7) / 6, 1));
        geode->addDrawable(s);
    }
    return geode;
}

void openWindow(int width, int height, osg::Node* scene)
{
    KSPropertyNode* rendering = bench::globals().getPropRoot()->getNode("/sim/rendering", true);
    rendering->removeChild("camera-group");
    KSPropertyNode* group = rendering->getNode("camera-group", true);
    KSPropertyNode* camera = group->getChild("camera", 0, true);
    camera->setStringValue("window/name", "capture-bench");
    camera->setIntValue("window/width", width);
    camera->setIntValue("window/height", height);
    camera->setIntValue("viewport/width", width);
    camera->setIntValue("viewport/height", height);
    group->setStringValue("gui/window/name", "capture-bench");
    avOSOpenWindow(0, nullptr);
    avOSCreateViewer(true);
    avOSViewer()->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    avOSViewer()->setSceneData(scene);
    for (int i = 0; i < 5; ++i)
        avOSFrame(nullptr);
}

osg::GraphicsContext* windowContext()
{
    osgViewer::ViewerBase::Contexts contexts;
    avOSViewer()->getContexts(contexts, true);
    return contexts.empty() ? nullptr : contexts.front();
}

/// The reference: the frame read back and written by libpng, bottom row last.
/// Its buffer is made for each capture, as a one-off screenshot makes its own.
bool libpngCapture(const std::string& path, int width, int height)
{
    const std::unique_ptr<unsigned char[]> pixels(new unsigned char[size_t(width) * size_t(height) * 3]);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.get());
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        std::fclose(out);
        return false;
    }
    png_init_io(png, out);
    png_set_compression_level(png, Z_DEFAULT_COMPRESSION);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[size_t(y)] = pixels.get() + size_t(height - 1 - y) * size_t(width) * 3;
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(out) == 0;
}

constexpr int kCaptureWidth = 1920, kCaptureHeight = 1080;

/// Each iteration writes our capture and then the reference's, one after the other, so that
/// each follows the other as it would in a loop of its own, and both are timed. The first of
/// the two benchmarks to run a repetition does the work and keeps both times of each
/// iteration; the other reports the kept times of its own side in the same repetition.
struct CaptureTimes {
    double ours = 0, theirs = 0;
};

std::map<int, std::vector<CaptureTimes>>& captureRuns()
{
    static std::map<int, std::vector<CaptureTimes>> runs;
    return runs;
}

void captureLoop(benchmark::State& state, bool ours)
{
    static std::map<bool, int> calls;
    const int repetition = calls[ours]++;
    if (const auto kept = captureRuns().find(repetition);
        kept != captureRuns().end() && kept->second.size() == size_t(state.max_iterations)) {
        size_t i = 0;
        for (auto _ : state) {
            const CaptureTimes& t = kept->second[i++];
            state.SetIterationTime(ours ? t.ours : t.theirs);
        }
        const std::filesystem::path file = scratch() / (ours ? "ours.png" : "libpng.png");
        state.counters["file_bytes"] = double(std::filesystem::file_size(file));
        return;
    }
    if (!display()) {
        state.SkipWithError("no X server");
        return;
    }
    openWindow(kCaptureWidth, kCaptureHeight, spheres().get());
    osg::GraphicsContext* gc = windowContext();
    if (!gc || !gc->makeCurrent()) {
        state.SkipWithError("no window context");
        avOSCloseWindow();
        return;
    }
    const std::string oursFile = (scratch() / "ours.png").string(), theirsFile = (scratch() / "libpng.png").string();
    std::vector<CaptureTimes> times;
    bool complete = true;
    for (auto _ : state) {
        CaptureTimes t;
        Clock::time_point start = Clock::now();
        const bool oursWritten = ksDumpScreen(oursFile, kCaptureWidth, kCaptureHeight);
        t.ours = since(start);
        start = Clock::now();
        const bool theirsWritten = libpngCapture(theirsFile, kCaptureWidth, kCaptureHeight);
        t.theirs = since(start);
        state.SetIterationTime(ours ? t.ours : t.theirs);
        if (!oursWritten || !theirsWritten) {
            state.SkipWithError("a capture was not written");
            complete = false;
            break;
        }
        times.push_back(t);
    }
    state.counters["file_bytes"] = double(std::filesystem::file_size(ours ? oursFile : theirsFile));
    gc->releaseContext();
    avOSCloseWindow();
    if (complete)
        captureRuns()[repetition] = std::move(times);
}

void BM_ScreenCapture(benchmark::State& state) { captureLoop(state, true); }
void BM_LibpngCapture(benchmark::State& state) { captureLoop(state, false); }

constexpr int kTileWidth = 1024, kTileHeight = 768, kMultiplier = 3;

/// Reads the tile just drawn, as the tiled screenshot does, before the buffers are swapped.
class TileRead : public osg::GraphicsOperation
{
public:
    TileRead(TileRenderContext* tr, bool& more) : osg::GraphicsOperation("bench tile", false), _tr(tr), _more(more)
    {
        _more = false;
    }
    void operator()(osg::GraphicsContext*) override
    {
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        _more = tileRenderEndTile(_tr) != 0;
    }

private:
    TileRenderContext* _tr;
    bool& _more;
};

/// The tiles of the tiled screenshot drawn and read back as it draws them, without the file.
double drawTiles(std::vector<unsigned char>& tile)
{
    const Clock::time_point start = Clock::now();
    TileRenderContext* tr = tileRenderCreate();
    tileRenderTileSize(tr, kTileWidth, kTileHeight, 0);
    tileRenderTileBuffer(tr, GL_RGB, GL_UNSIGNED_BYTE, tile.data());
    tileRenderImageSize(tr, kTileWidth * kMultiplier, kTileHeight * kMultiplier);
    tileRenderRowOrder(tr, kTileRenderTopToBottom);
    aerovane::CameraGroup* group = aerovane::CameraGroup::getDefault();
    osg::GraphicsContext* gc = windowContext();
    bool more = true;
    while (more && gc) {
        tileRenderPlaceTile(tr);
        if (group)
            group->setTileProjection(tileRenderTileProjection(tr));
        osg::ref_ptr<TileRead> read = new TileRead(tr, more);
        gc->add(read.get());
        if (!avOSDrawFrame()) {
            gc->remove(read.get());
            break;
        }
    }
    if (group)
        group->setTileProjection(osg::Matrixd::identity());
    tileRenderDelete(tr);
    return since(start);
}

/// One fwrite of the tiled screenshot's bytes (header and pixels) into a new file of the
/// folder the screenshot writes to, closed as the screenshot's is (no sync on either side).
double fwriteFloor(const std::vector<unsigned char>& bytes)
{
    const std::string path = (scratch() / "home" / "Export" / "floor.ppm").string();
    const Clock::time_point start = Clock::now();
    FILE* out = std::fopen(path.c_str(), "wb");
    const bool written = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (out)
        std::fclose(out);
    const double seconds = since(start);
    std::filesystem::remove(path);
    return written ? seconds : -1;
}

enum class TiledSide { Write, Floor, Tiles, Whole };

/// What one run of the tiled screenshot's loop reads from its clocks.
struct TiledTimes {
    double tiles = 0, whole = 0, floor = 0;
};

double timeOf(const TiledTimes& t, TiledSide side)
{
    switch (side) {
    case TiledSide::Write: return std::max(t.whole - t.tiles, 1e-9);
    case TiledSide::Floor: return t.floor;
    case TiledSide::Tiles: return t.tiles;
    case TiledSide::Whole: return t.whole;
    }
    return 0;
}

/// The four tiled figures are clocks read in the same loop (the tiles, the whole screenshot,
/// then the floor's fwrite). The first of the four benchmarks to run a repetition does the
/// work and keeps its iterations' times; the others report the kept times of the same
/// repetition, so the window is opened and the files written once rather than four times.
std::map<int, std::vector<TiledTimes>>& tiledRuns()
{
    static std::map<int, std::vector<TiledTimes>> runs;
    return runs;
}

void tiledLoop(benchmark::State& state, TiledSide side)
{
    static std::map<TiledSide, int> calls;
    const int repetition = calls[side]++;
    if (const auto kept = tiledRuns().find(repetition);
        kept != tiledRuns().end() && kept->second.size() == size_t(state.max_iterations)) {
        size_t i = 0;
        for (auto _ : state)
            state.SetIterationTime(timeOf(kept->second[i++], side));
        return;
    }
    if (!display()) {
        state.SkipWithError("no X server");
        return;
    }
    // An empty scene: a PPM's bytes cost the same whatever the picture, and the write is the
    // difference of two runs of nine tile draws, whose swings a drawn picture made larger
    // than the write itself.
    openWindow(kTileWidth, kTileHeight, new osg::Group);
    std::vector<unsigned char> tile(size_t(kTileWidth) * kTileHeight * 3);
    const std::string header = "P6\n# ppm-file created by vanesim\n" + std::to_string(kTileWidth * kMultiplier) + " " +
                               std::to_string(kTileHeight * kMultiplier) + "\n255\n";
    std::vector<unsigned char> bytes(header.begin(), header.end());
    bytes.resize(header.size() + size_t(kTileWidth) * kMultiplier * kTileHeight * kMultiplier * 3, 0x5a);
    std::vector<TiledTimes> times;
    bool complete = true;
    // Both writes go to the same folder, each with the other's file already removed, and
    // they take turns at going first: the kernel's dirty pages and its writeback of other
    // programs' files then fall alike on both sides, where the floor used to write beside
    // the screenshot's 21 MB still dirty, always second.
    bool floorFirst = false;
    for (auto _ : state) {
        TiledTimes t;
        if (floorFirst)
            t.floor = fwriteFloor(bytes);
        t.tiles = drawTiles(tile);
        const Clock::time_point start = Clock::now();
        const std::string file = aerovane::avTiledScreenshot(avOSViewer());
        t.whole = since(start);
        const bool sized = !file.empty() && std::filesystem::file_size(file) == bytes.size();
        if (!file.empty())
            std::filesystem::remove(file);
        if (!floorFirst)
            t.floor = fwriteFloor(bytes);
        floorFirst = !floorFirst;
        if (file.empty() || t.floor < 0) {
            state.SkipWithError("the tiled screenshot was not written");
            complete = false;
            break;
        }
        if (!sized) {
            state.SkipWithError("the tiled screenshot has an unexpected size");
            complete = false;
            break;
        }
        state.SetIterationTime(timeOf(t, side));
        times.push_back(t);
    }
    avOSCloseWindow();
    if (complete)
        tiledRuns()[repetition] = std::move(times);
}

/// The tiled screenshot's file and the floor, from one loop (PairedRuns). The bands are the
/// two the screenshot reads its tiles into, written in its order (0, 1, 0) and filled with
/// the floor's pixel bytes, so that both files are the same bytes (checked before timing).
class TiledFile
{
public:
    TiledFile()
        : _bands{std::vector<unsigned char>(kTileBytes * kMultiplier, 0x5a),
                 std::vector<unsigned char>(kTileBytes * kMultiplier, 0x5a)}
    {
        const std::string header = "P6\n# ppm-file created by vanesim\n" + std::to_string(kTileWidth * kMultiplier) +
                                   " " + std::to_string(kTileHeight * kMultiplier) + "\n255\n";
        _bytes.assign(header.begin(), header.end());
        _bytes.resize(header.size() + kTileBytes * kMultiplier * kMultiplier, 0x5a);
    }

    /// The screenshot's writer: open, header, the three bands' rows, close.
    double ours(std::string& error)
    {
        bool written = false;
        const double seconds = keelson::bench::threadSeconds([&] {
            aerovane::TiledScreenshotFile file(size_t(kTileWidth) * kMultiplier, size_t(kTileHeight) * kMultiplier,
                                               kTileWidth, kTileHeight, kTileBytes);
            written = file.open(_oursPath);
            for (int band = 0; band < kMultiplier; ++band)
                written = file.writeBand(_bands[band % 2].data(), kMultiplier, kTileWidth, kTileHeight) && written;
            written = file.close() && written;
        });
        return finish(_oursPath, written, seconds, error);
    }

    /// One fwrite of the same bytes into a new file, closed likewise.
    double floor(std::string& error)
    {
        bool written = false;
        const double seconds = keelson::bench::threadSeconds([&] {
            FILE* out = std::fopen(_floorPath.c_str(), "wb");
            written = out && std::fwrite(_bytes.data(), 1, _bytes.size(), out) == _bytes.size();
            if (out)
                written = std::fclose(out) == 0 && written;
        });
        return finish(_floorPath, written, seconds, error);
    }

    /// Whether the writer's file holds the floor's bytes.
    bool sameBytes()
    {
        std::string error;
        _keep = true;
        ours(error);
        _keep = false;
        std::vector<unsigned char> read(_bytes.size() + 1);
        std::FILE* in = error.empty() ? std::fopen(_oursPath.c_str(), "rb") : nullptr;
        const size_t n = in ? std::fread(read.data(), 1, read.size(), in) : 0;
        if (in)
            std::fclose(in);
        std::filesystem::remove(_oursPath);
        return n == _bytes.size() && std::equal(_bytes.begin(), _bytes.end(), read.begin());
    }

private:
    static constexpr size_t kTileBytes = size_t(kTileWidth) * kTileHeight * 3;

    double finish(const std::string& path, bool written, double seconds, std::string& error)
    {
        const bool sized = written && std::filesystem::file_size(path) == _bytes.size();
        if (!_keep)
            std::filesystem::remove(path);
        if (!written)
            error = "a tiled file was not written";
        else if (!sized)
            error = "a tiled file has an unexpected size";
        return seconds;
    }

    std::vector<unsigned char> _bands[2];
    std::vector<unsigned char> _bytes;
    const std::string _oursPath = (scratch() / "home" / "Export" / "tiled.ppm").string();
    const std::string _floorPath = (scratch() / "home" / "Export" / "floor.ppm").string();
    bool _keep = false;
};

void tiledFileLoop(benchmark::State& state, bool ours)
{
    static keelson::bench::PairedRuns runs(keelson::bench::PairedRuns::Turns::EachIteration);
    if (runs.report(state, ours))
        return;
    static TiledFile files;
    static const bool same = files.sameBytes();
    if (!same) {
        state.SkipWithError("the tiled screenshot's file is not the floor's bytes");
        return;
    }
    runs.runLoop(
        state, ours, [](std::string& error) { return files.ours(error); },
        [](std::string& error) { return files.floor(error); });
}

void BM_TiledScreenshotFile(benchmark::State& state) { tiledFileLoop(state, true); }
void BM_TiledFileFloor(benchmark::State& state) { tiledFileLoop(state, false); }

void BM_TiledScreenshotWrite(benchmark::State& state) { tiledLoop(state, TiledSide::Write); }
void BM_FwriteFloor(benchmark::State& state) { tiledLoop(state, TiledSide::Floor); }
void BM_TiledScreenshotTiles(benchmark::State& state) { tiledLoop(state, TiledSide::Tiles); }
void BM_TiledScreenshotWhole(benchmark::State& state) { tiledLoop(state, TiledSide::Whole); }

} // namespace

BENCHMARK(BM_ScreenCapture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5);
BENCHMARK(BM_LibpngCapture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5);
BENCHMARK(BM_TiledScreenshotFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(15);
BENCHMARK(BM_TiledFileFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(15);
// The tiled screenshots' numbers only grow during a run (up to 999): fixed counts.
BENCHMARK(BM_TiledScreenshotWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(5);
BENCHMARK(BM_FwriteFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(5);
BENCHMARK(BM_TiledScreenshotTiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(5);
BENCHMARK(BM_TiledScreenshotWhole)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(5);

int main(int argc, char** argv)
{
    // The files are written in memory (tmpfs) where the machine has it: on a disk's file
    // system a 21 MB write waits, or not, on the writeback of every other program's files,
    // tens of milliseconds on a busy machine against 4-5 without, on either side at random.
    char inMemory[] = "/dev/shm/capture-bench-XXXXXX", onDisk[] = "/tmp/capture-bench-XXXXXX";
    const char* folder = mkdtemp(inMemory);
    if (!folder)
        folder = mkdtemp(onDisk);
    if (!folder) {
        std::perror("capture_bench: mkdtemp");
        return 1;
    }
    scratch() = folder;
    std::filesystem::create_directories(scratch() / "home" / "Export");
    display() = keelson::platform::VirtualDisplay::start("1920x1200x24");
    AVGlobals& globals = bench::globals();
    globals.setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
    globals.setHomeDir(KSPath((scratch() / "home").string()));
    keelson::ResourceManager::instance()->addBasePath(KSPath(VANESIM_SOURCE_DATA_DIR));
    globals.getPropRoot()->setDoubleValue("/sim/rendering/gui-pixel-ratio", 1.0);
    globals.getPropRoot()->setIntValue("/sim/startup/hires-multiplier", kMultiplier);
    avInitAllowedPaths();
    const std::string f = "/iterations:8/repeats:15/manual_time_median";
    const std::string m = "/iterations:8/repeats:5/manual_time_median", c = "/iterations:10/repeats:5/manual_time_median";
    const std::vector<keelson::bench::RatioPair> pairs = {
        {"BM_ScreenCapture" + c, "BM_LibpngCapture" + c, "1920 x 1080 screenshot, read-back and PNG file",
         "the same read-back written by libpng, same level", 1.1},
        {"BM_TiledScreenshotFile" + f, "BM_TiledFileFloor" + f,
         "3072 x 2304 tiled screenshot, file write (paired, processor time, median of 15)",
         "one fwrite of the same 21 MB", 1.2, {}, true},
        {"BM_TiledScreenshotWrite" + m, "BM_FwriteFloor" + m,
         "3072 x 2304 tiled screenshot, time beyond its tiles' drawing", "one fwrite of the same 21 MB"},
        {"BM_TiledScreenshotTiles" + m, "BM_TiledScreenshotWhole" + m, "3072 x 2304 tiled screenshot, nine tiles drawn",
         "the whole tiled screenshot (share)"},
    };
    const int status = keelson::bench::runBenchmarksWithRatios(argc, argv, pairs);
    display().reset();
    std::filesystem::remove_all(scratch());
    return status;
}
