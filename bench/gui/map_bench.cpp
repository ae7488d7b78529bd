// The moving map's hot paths against their floors: projecting 5000 positions against PROJ's
// proj_trans_generic with the same spherical azimuthal equidistant set-up; one frame's label
// placement of 2000 queued labels over 5000 projected items against std::sort of the 2000
// label records plus the same projection; and the waypoint list's draw of a 500-leg plan
// against building that plan's route path alone. PUI answers a fixed screen and no GL
// context is current for those, so they measure our side of the work, not the driver's.
// Beside them the drawn frame: the map widget's update and draw, with its real GL, under an
// Xvfb this program starts (Mesa), over a navigation cache of its own with 5000 navaids and
// fixes in range and 2000 labels queued, against the 2 ms a map may take of a frame. The
// frame comes three ways: with the map still (its still layer copied from the offscreen
// image), with the aircraft flying through it at 250 kt (the image shifted, and drawn anew
// when it no longer stands for the view) and with the layer drawn anew every frame (as after
// every zoom or long pan), and against the frame drawn without the image.
//
// What a frame is: the window's clear, the map's update and draw, and glFinish, so that the
// rasterizer's work on the map's pixels counts. It draws into a framebuffer object with
// colour and depth, as a window has: finishing the pbuffer's single front buffer would also
// send its pixels to the X server and wait for the server's answer every frame (Mesa's
// software path does so at each glFinish on a front buffer), a wait the simulator's frame
// makes once at its swap, whatever the GUI draws. That frame is kept as a row of its own.
// The floor, the clear and glFinish alone, is beside them.
//
// The items lie as navigation data do: fixes and navaids crowd around terminal areas and
// string out along the airways between them, with open country between. The same 5000 items
// on an even grid about 10 pixels apart, where every tile of the map holds a symbol, are
// drawn too, as the worst case for the copy of the still layer. Both layouts are in the one
// navigation cache, far enough apart that a map over one finds none of the other: a
// benchmark moves the aircraft (the map's centre) to its layout, so that the benchmarks' runs
// may come in any order.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/set_environment.hpp"
#include "bench/common/temp_globals.hpp"

#include "src/GUI/fonts/font_cache.hpp"
#include "src/GUI/map/map_labels.hpp"
#include "src/GUI/map/map_projection.hpp"
#include "src/GUI/map/map_widget.hpp"
#include "src/GUI/widgets/waypoint_list.hpp"
#include "src/Main/av_props.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/route/route_path.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/platform/virtual_display.hpp"
#include "keelson/scene/util/pbuffer_context.hpp"

#include <osg/GL>
#include <osg/GLExtensions>
#include <osg/GraphicsContext>
#include <plib/pu.h>

#include <proj.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kPositions = 5000, kLabels = 2000, kLegs = 500;
constexpr double kLon0 = -123.18, kLat0 = 49.19;
double g_sink = 0;

std::vector<KSGeod> positions()
{
    std::vector<KSGeod> out;
    for (int i = 0; i < kPositions; ++i)
        out.push_back(KSGeod::fromDeg(kLon0 - 1 + (i / 100) * 0.04, kLat0 - 1 + (i % 100) * 0.02));
    return out;
}

MapProjection projection()
{
    MapProjection p;
    p.setCentre(KSGeod::fromDeg(kLon0, kLat0));
    p.setZoomLevel(6);
    return p;
}

void BM_MapProject(benchmark::State& state)
{
    const std::vector<KSGeod> in = positions();
    const MapProjection p = projection();
    std::vector<MapPoint> out(in.size());
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); ++i)
            out[i] = p.project(in[i]);
        benchmark::DoNotOptimize(out.data());
    }
    g_sink += out[0].x;
}

void BM_Proj_Aeqd(benchmark::State& state)
{
    PJ_CONTEXT* context = proj_context_create();
    PJ* pj = proj_create(context, "+proj=aeqd +R=6371000 +lat_0=49.19 +lon_0=-123.18");
    const std::vector<KSGeod> in = positions();
    std::vector<double> x(in.size()), y(in.size());
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); ++i) {
            x[i] = in[i].getLongitudeRad();
            y[i] = in[i].getLatitudeRad();
        }
        proj_trans_generic(pj, PJ_FWD, x.data(), sizeof(double), in.size(), y.data(), sizeof(double), in.size(),
                           nullptr, 0, 0, nullptr, 0, 0);
        benchmark::DoNotOptimize(x.data());
    }
    g_sink += x[0];
    proj_destroy(pj);
    proj_context_destroy(context);
}

class FixedMetrics : public MapLabelMetrics
{
public:
    float stringWidth(const std::string& text) const override { return 7.0f * static_cast<float>(text.size()); }
    int lineHeight() const override { return 12; }
    int descender() const override { return -3; }
};

// A frame of the map's own work: project every item, queue the labels of 2000 of them
// (texts set once, anchors moved), place them.
void BM_MapFrameLabels(benchmark::State& state)
{
    const std::vector<KSGeod> in = positions();
    const MapProjection p = projection();
    FixedMetrics metrics;
    MapLabelStore store;
    for (auto _ : state) {
        for (int i = 0; i < kPositions; ++i) {
            const MapPoint at = p.project(in[i]);
            if (i % (kPositions / kLabels) != 0 && i >= kLabels)
                continue;
            const int64_t key = MapLabelKeys::object(i);
            if (store.reuseLabel(key)) {
                store.moveLabel(key, at.x, at.y);
            } else {
                MapLabel* label = store.createLabel(key);
                label->setLabelText("ID" + std::to_string(i % 1000));
                label->setPriority(i % 997);
                label->setAnchor(at.x, at.y);
            }
        }
        g_sink += store.placeLabels(metrics, 800, 600, false).size();
    }
}

struct LabelRecord {
    int priority;
    int x0, y0, x1, y1;
};

void BM_SortLabelsAndProject(benchmark::State& state)
{
    const std::vector<KSGeod> in = positions();
    const MapProjection p = projection();
    std::vector<LabelRecord> records(kLabels);
    for (auto _ : state) {
        for (int i = 0; i < kPositions; ++i) {
            const MapPoint at = p.project(in[i]);
            if (i < kLabels)
                records[i] = {(i * 7919) % 997, int(at.x), int(at.y), int(at.x) + 20, int(at.y) + 12};
        }
        std::sort(records.begin(), records.end(), [](const LabelRecord& a, const LabelRecord& b) { return a.priority > b.priority; });
        benchmark::DoNotOptimize(records.data());
    }
}

aerovane::FlightPlanRef longPlan()
{
    aerovane::FlightPlanRef plan = new aerovane::FlightPlan;
    for (int i = 0; i < kLegs; ++i)
        plan->insertWayptAtIndex(new aerovane::BasicWaypt(KSGeod::fromDeg(-123 + 0.05 * i, 49 + 0.01 * (i % 7)),
                                                          "W" + std::to_string(i), plan.get()),
                                 i);
    return plan;
}

/// PUI's own fonts, as they were before the drawn map set the GUI's.
puFont g_puiLegendFont, g_puiLabelFont;

void setUpPui()
{
    static const bool done = [] {
        puSetWindowFuncs([] { return 1; }, [](int) {}, [](int* w, int* h) { *w = 1600, *h = 1200; }, [](int, int) {});
        puGetDefaultFonts(&g_puiLegendFont, &g_puiLabelFont);
        return true;
    }();
    (void)done;
}

/// One global state for the whole program, over the source tree's data (the drawn map reads
/// its fonts there): a global state that ends shuts the font cache down, and with it the fonts
/// of a map drawn before, so no benchmark may end one of its own. Ended by main.
std::unique_ptr<bench::TempGlobals> g_globals;

bench::TempGlobals& programGlobals()
{
    if (!g_globals) {
        g_globals = std::make_unique<bench::TempGlobals>("gui-map-bench");
        g_globals->globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
    }
    return *g_globals;
}

void noCurrentContext();

void BM_WaypointListDraw(benchmark::State& state)
{
    programGlobals();
    setUpPui();
    // Our side of the work only, whichever benchmark ran before: no GL context current.
    noCurrentContext();
    // PUI's own fonts, whichever benchmark ran before.
    puSetDefaultFonts(g_puiLegendFont, g_puiLabelFont);
    aerovane::FlightPlanRef plan = longPlan();
    auto* group = new puGroup(0, 0);
    auto* list = new WaypointList(0, 0, 640, 400);
    group->close();
    list->setModel(std::make_unique<FlightPlanWaypointModel>(plan));
    for (auto _ : state)
        list->draw(0, 0);
    puDeleteObject(group);
}

void BM_RoutePathBuild(benchmark::State& state)
{
    programGlobals();
    aerovane::FlightPlanRef plan = longPlan();
    for (auto _ : state) {
        aerovane::RoutePath path(plan.get());
        g_sink += path.distanceForIndex(1);
    }
}

// ---- the drawn frame -----------------------------------------------------------------------

constexpr int kMapWidth = 1024, kMapHeight = 768;
constexpr int kVors = 2000, kFixes = kPositions - kVors;
constexpr double kFrameBudgetSeconds = 0.002;

/// How the bench's items lie over the map.
enum class Layout {
    /// As navigation data lie: 24 terminal areas, where seven in ten items crowd within tens
    /// of pixels (kilometres) of their centre, joined by 36 airways along which the rest lie.
    terminalsAndAirways,
    /// An even grid of 100 x 50 across the whole map, about 10 pixels apart.
    grid,
};

/// Where item i of the layout lies, in pixels from the map's centre (x east, y north).
MapPoint itemPixel(Layout layout, int i)
{
    if (layout == Layout::grid)
        return {-491.0 + (i % 100) * 9.82, -369.6 + (i / 100) * 14.75};
    // A fixed sequence of its own, so that every run and every library draws the same map.
    static const std::vector<MapPoint> placed = [] {
        uint64_t state = 0x9E3779B97F4A7C15ull;
        auto uniform = [&state] {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<double>(state >> 11) / 9007199254740992.0;
        };
        auto normal = [&] {
            const double u = std::max(uniform(), 1e-12), v = uniform();
            return std::sqrt(-2 * std::log(u)) * std::cos(2 * std::numbers::pi * v);
        };
        constexpr int kTerminals = 24, kAirways = 36;
        std::vector<MapPoint> terminals;
        for (int t = 0; t < kTerminals; ++t)
            terminals.push_back({-460 + 920 * uniform(), -340 + 680 * uniform()});
        std::vector<MapPoint> out;
        for (int k = 0; k < kPositions; ++k) {
            MapPoint p;
            if (k % 10 < 7) {
                const MapPoint& c = terminals[static_cast<size_t>(uniform() * kTerminals) % kTerminals];
                p = {c.x + 30 * normal(), c.y + 30 * normal()};
            } else {
                const int a = static_cast<int>(uniform() * kAirways) % kAirways;
                const MapPoint& from = terminals[static_cast<size_t>(a % kTerminals)];
                const MapPoint& to = terminals[static_cast<size_t>((a * 7 + 5) % kTerminals)];
                const double t = uniform();
                p = {from.x + t * (to.x - from.x) + 2 * normal(), from.y + t * (to.y - from.y) + 2 * normal()};
            }
            out.push_back({std::clamp(p.x, -500.0, 500.0), std::clamp(p.y, -375.0, 375.0)});
        }
        return out;
    }();
    return placed[static_cast<size_t>(i)];
}

/// Where a layout's map is centred: the grid lies 12 degrees of longitude (about 870 km) east
/// of the terminal areas, beyond the other map's range of about 350 km.
double centreLongitude(Layout layout)
{
    return layout == Layout::grid ? kLon0 + 12 : kLon0;
}

/// The map over the bench's own navigation cache, drawn in a pbuffer's context into a framebuffer
/// object of its own; made on first use.
/// At zoom setting 3 (512 m a pixel) the map spans 524 x 393 km: the 5000 items of a layout
/// lie across it as the layout puts them, two in five of them VORs (labelled with their ident
/// and data text), the others fixes (drawn without labels at this scale).
struct DrawnMap {
    std::unique_ptr<keelson::platform::VirtualDisplay> display;
    osg::ref_ptr<osg::GraphicsContext> gc;
    std::unique_ptr<NavDataCache> cache;
    puFont* font = nullptr;
    puGroup* group = nullptr;
    MapWidget* map = nullptr;
    Layout layout = Layout::terminalsAndAirways;
    std::string problem;
    // The frame's target: a framebuffer object with colour and depth, as a window has.
    osg::GLExtensions* ext = nullptr;
    GLuint framebuffer = 0;
    GLuint buffers[2] = {0, 0};

    DrawnMap()
    {
        ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
        display = keelson::platform::VirtualDisplay::start("1280x1024x24");
        if (!display) {
            problem = "no Xvfb";
            return;
        }
        {
            // The software renderer starts its rasteriser threads, one a processor, for the X
            // connection the pbuffer opens, and splits every frame between them: the frame then
            // took as long as waking the most of them and waiting for the slowest, and read
            // 1.1-1.9 ms from one quiet run to the next (at load 10, 1.8-2.6 ms with fifteen
            // threads against 1.5-1.9 ms with four). Four threads, which every machine here
            // has to spare, split the frame the same way on every machine.
            const keelson::bench::SetEnvironment fourThreads("LP_NUM_THREADS", "4");
            gc = ksCreatePbufferContext(kMapWidth, kMapHeight, 24);
            if (!gc || !gc->realize() || !gc->makeCurrent()) {
                gc = nullptr;
                problem = "no pbuffer context";
                return;
            }
        }
        glDrawBuffer(GL_FRONT);
        if (!makeFramebuffer()) {
            problem = "no framebuffer object";
            return;
        }
        programGlobals();
        setUpPui();
        AVFontCache::instance()->loadFonts();
        font = AVFontCache::instance()->getFont("typewriter.txf", 15.0f, 0.0f);
        if (!font) {
            problem = "no GUI font";
            return;
        }
        puSetDefaultFonts(*font, *font);

        cache.reset(NavDataCache::createInstance());
        int vors = 0, fixes = 0;
        {
            NavDataCache::Transaction rows(cache.get());
            for (const Layout each : {Layout::terminalsAndAirways, Layout::grid})
                for (int i = 0; i < kPositions; ++i) {
                    // 512 m a pixel, a degree of latitude 111.32 km.
                    const MapPoint px = itemPixel(each, i);
                    const KSGeod at = KSGeod::fromDeg(
                        centreLongitude(each) + px.x * 512 / (111320 * std::cos(kLat0 * std::numbers::pi / 180)),
                        kLat0 + px.y * 512 / 111320);
                    // Letters only: idents like "N1234" read as coordinates, which the map leaves out.
                    std::string ident;
                    for (int k = i; ident.size() < 4; k /= 26)
                        ident += char('A' + k % 26);
                    if (i % 5 < 2) {
                        cache->insertNavaid(AVPositioned::VOR, ident, ident + " VOR", at, 11000 + i % 400, 40, 0, 0, 0);
                        ++vors;
                    } else {
                        cache->insertFix(ident, at);
                        ++fixes;
                    }
                }
            rows.commit();
        }
        if (vors != 2 * kVors || fixes != 2 * kFixes) {
            problem = "unexpected item counts";
            return;
        }
        avSetDouble("/position/longitude-deg", kLon0);
        avSetDouble("/position/latitude-deg", kLat0);
        avSetDouble("/position/altitude-ft", 3000);
        group = new puGroup(0, 0);
        map = new MapWidget(0, 0, kMapWidth, kMapHeight);
        group->close();
        KSPropertyNode* settings = map->settings();
        settings->setIntValue("zoom", 3);
        settings->setBoolValue("draw-navaids", true);
        settings->setBoolValue("draw-fixes", true);
        settings->setBoolValue("draw-traffic", false);
    }
    ~DrawnMap()
    {
        if (gc)
            gc->makeCurrent(); // a benchmark of our side alone may have left none current
        if (group)
            puDeleteObject(group);
        cache.reset();
        AVFontCache::shutdown();
        if (framebuffer) {
            ext->glBindFramebuffer(GL_FRAMEBUFFER_EXT, 0);
            ext->glDeleteRenderbuffers(2, buffers);
            ext->glDeleteFramebuffers(1, &framebuffer);
        }
        if (gc)
            gc->releaseContext();
        gc = nullptr;
    }

    bool makeFramebuffer()
    {
        ext = osg::GLExtensions::Get(gc->getState()->getContextID(), true);
        if (!ext || !ext->isFrameBufferObjectSupported)
            return false;
        ext->glGenFramebuffers(1, &framebuffer);
        ext->glGenRenderbuffers(2, buffers);
        ext->glBindFramebuffer(GL_FRAMEBUFFER_EXT, framebuffer);
        ext->glBindRenderbuffer(GL_RENDERBUFFER_EXT, buffers[0]);
        ext->glRenderbufferStorage(GL_RENDERBUFFER_EXT, GL_RGBA8, kMapWidth, kMapHeight);
        ext->glFramebufferRenderbuffer(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT, buffers[0]);
        ext->glBindRenderbuffer(GL_RENDERBUFFER_EXT, buffers[1]);
        ext->glRenderbufferStorage(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT24, kMapWidth, kMapHeight);
        ext->glFramebufferRenderbuffer(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, buffers[1]);
        glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
        glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
        return ext->glCheckFramebufferStatus(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
    }
    /// Centres the map on a layout's items (the aircraft is there). Labels of the other layout
    /// go, as a dialog's do when the map leaves them behind.
    void use(Layout wanted)
    {
        puSetDefaultFonts(*font, *font);
        if (wanted != layout)
            map->clearLabels();
        layout = wanted;
        avSetDouble("/position/longitude-deg", centreLongitude(layout));
        avSetDouble("/position/latitude-deg", kLat0);
    }
    /// Where the frames draw: the framebuffer object, or the pbuffer's front buffer.
    void target(bool frontBuffer) { ext->glBindFramebuffer(GL_FRAMEBUFFER_EXT, frontBuffer ? 0 : framebuffer); }

    /// The frame's clear and wait alone.
    void clear()
    {
        glViewport(0, 0, kMapWidth, kMapHeight);
        glClearColor(0.9f, 0.9f, 0.9f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glFinish();
    }
    /// One frame as the dialog makes it: the update, then the draw in window coordinates.
    void frame()
    {
        glViewport(0, 0, kMapWidth, kMapHeight);
        glClearColor(0.9f, 0.9f, 0.9f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, kMapWidth, 0, kMapHeight, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        map->update();
        map->draw(0, 0);
        glFinish();
    }
};

std::unique_ptr<DrawnMap> g_drawnMap; // ended by main, before the statics

DrawnMap& drawnMap(Layout layout = Layout::terminalsAndAirways)
{
    if (!g_drawnMap)
        g_drawnMap = std::make_unique<DrawnMap>();
    if (g_drawnMap->problem.empty()) {
        if (!g_drawnMap->gc->makeCurrent())
            g_drawnMap->problem = "the pbuffer context cannot be made current";
        else
            g_drawnMap->use(layout);
    }
    return *g_drawnMap;
}

/// Leaves no GL context current (the drawn map's is made current again by its next frame).
void noCurrentContext()
{
    if (g_drawnMap && g_drawnMap->gc)
        g_drawnMap->gc->releaseContext();
}

/// The still frame of the layout, with the share of the widget the copy laid onto it.
void stillFrames(benchmark::State& state, Layout layout, bool frontBuffer = false)
{
    DrawnMap& m = drawnMap(layout);
    if (!m.problem.empty()) {
        state.SkipWithError(m.problem.c_str());
        return;
    }
    m.target(frontBuffer);
    // The first frame makes the labels; the timed ones reuse and move them, as a dialog's do.
    m.frame();
    const int before = m.map->layerCache().rebuilds();
    for (auto _ : state)
        m.frame();
    m.target(false);
    state.counters["items"] = double(m.map->items().size());
    state.counters["labels"] = double(m.map->labels().size());
    state.counters["redrawn"] = double(m.map->layerCache().rebuilds() - before);
    state.counters["copied"] = double(m.map->layerCache().copiedPixels()) / (kMapWidth * kMapHeight);
}

void BM_MapFrameDrawn(benchmark::State& state)
{
    stillFrames(state, Layout::terminalsAndAirways);
}

/// The still frame finished on the pbuffer's front buffer: glFinish then also sends the
/// buffer's pixels to the X server and waits for its answer, every frame.
void BM_MapFrameFrontBuffer(benchmark::State& state)
{
    stillFrames(state, Layout::terminalsAndAirways, true);
}

/// The still frame with the items on the even grid, where every tile of the layer is copied.
void BM_MapFrameGrid(benchmark::State& state)
{
    stillFrames(state, Layout::grid);
}

/// The aircraft moving north-east a quarter of a pixel a frame, as at 250 kt and 60 frames a
/// second with the map at 8 m a pixel (here, at 512 m a pixel, 138 m a frame).
void BM_MapFrameFlying(benchmark::State& state)
{
    DrawnMap& m = drawnMap();
    if (!m.problem.empty()) {
        state.SkipWithError(m.problem.c_str());
        return;
    }
    const double step = 250 * 1852.0 / 3600 / 60 * 64 / 111320 / std::numbers::sqrt2; // degrees a frame each way
    double lon = kLon0, lat = kLat0;
    m.frame();
    const int before = m.map->layerCache().rebuilds();
    for (auto _ : state) {
        lon += step / std::cos(kLat0 * std::numbers::pi / 180);
        lat += step;
        avSetDouble("/position/longitude-deg", lon);
        avSetDouble("/position/latitude-deg", lat);
        m.frame();
    }
    m.use(Layout::terminalsAndAirways);
    state.counters["redrawn"] = double(m.map->layerCache().rebuilds() - before);
}

/// Every symbol drawn straight onto the map every frame, without the offscreen image.
void BM_MapFrameDirect(benchmark::State& state)
{
    DrawnMap& m = drawnMap();
    if (!m.problem.empty()) {
        state.SkipWithError(m.problem.c_str());
        return;
    }
    m.map->layerCache().setEnabled(false);
    m.frame();
    for (auto _ : state)
        m.frame();
    m.map->layerCache().setEnabled(true);
}

/// The still layer drawn anew every frame, as after a zoom, a long pan or in heading-up mode.
void BM_MapFrameRedrawn(benchmark::State& state)
{
    DrawnMap& m = drawnMap();
    if (!m.problem.empty()) {
        state.SkipWithError(m.problem.c_str());
        return;
    }
    m.frame();
    for (auto _ : state) {
        m.map->layerCache().invalidate();
        m.frame();
    }
}

/// The floor of every frame: the window's clear and glFinish, nothing drawn.
void BM_MapFrameClear(benchmark::State& state)
{
    DrawnMap& m = drawnMap();
    if (!m.problem.empty()) {
        state.SkipWithError(m.problem.c_str());
        return;
    }
    for (auto _ : state)
        m.clear();
}

/// The frame's budget: a "benchmark" that takes exactly 2 ms an iteration.
void BM_MapFrameBudget(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(kFrameBudgetSeconds);
}

/// A drawn frame's runs: nine of half the time each, timed by the wall clock. The main thread
/// spends most of a frame waiting for the rasterizer's threads, so a run timed by its processor
/// time would last two to fifteen times as long, and longer the busier the machine.
void drawnFrameRuns(benchmark::internal::Benchmark* b)
{
    b->Repetitions(9)->MinTime(keelson::bench::benchMinTime() / 2)->UseRealTime();
}

} // namespace

// The program runs shuffled: every benchmark sets up what it reads (the drawn ones centre the
// one map on their layout and make its context current, the others leave none current), and
// one global state serves them all. The work the library times quickly is split into short
// runs.
BENCHMARK(BM_MapProject)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Proj_Aeqd)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_MapFrameLabels)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_SortLabelsAndProject)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_WaypointListDraw)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_RoutePathBuild)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_MapFrameDrawn)->Apply(drawnFrameRuns);
BENCHMARK(BM_MapFrameFrontBuffer)->Apply(drawnFrameRuns);
BENCHMARK(BM_MapFrameFlying)->Apply(drawnFrameRuns);
BENCHMARK(BM_MapFrameRedrawn)->Apply(drawnFrameRuns);
BENCHMARK(BM_MapFrameDirect)->Apply(drawnFrameRuns);
BENCHMARK(BM_MapFrameClear)->Apply(drawnFrameRuns);
BENCHMARK(BM_MapFrameGrid)->Apply(drawnFrameRuns);
BENCHMARK(BM_MapFrameBudget)->UseManualTime();

int main(int argc, char** argv)
{
    const int status = keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_MapProject", "BM_Proj_Aeqd", "map projection of 5000 positions", "PROJ proj_trans_generic aeqd", 1.0},
         {"BM_MapFrameLabels", "BM_SortLabelsAndProject", "5000 items projected, 2000 labels queued and placed",
          "std::sort of 2000 label records + projection", 0},
         {"BM_WaypointListDraw", "BM_RoutePathBuild", "waypoint list draw of a 500-leg plan",
          "route path of the plan alone", 1.2},
         {"BM_MapFrameDrawn", "BM_MapFrameBudget",
          "map update and GL draw under Xvfb's Mesa, 5000 items in range, 2000 labels",
          "the frame budget of 2 ms", 1.0},
         {"BM_MapFrameFrontBuffer", "BM_MapFrameBudget",
          "the same, finished on a pbuffer's front buffer (its pixels sent to the X server each frame)",
          "the frame budget of 2 ms", 0},
         {"BM_MapFrameFlying", "BM_MapFrameBudget", "the same, the aircraft moving a quarter pixel a frame",
          "the frame budget of 2 ms", 0},
         {"BM_MapFrameRedrawn", "BM_MapFrameBudget", "the same, the still layer drawn anew every frame",
          "the frame budget of 2 ms", 0},
         {"BM_MapFrameDirect", "BM_MapFrameBudget", "the same, every symbol drawn straight onto the map",
          "the frame budget of 2 ms", 0},
         {"BM_MapFrameDrawn", "BM_MapFrameDirect", "the still map's frame", "every symbol drawn straight onto the map", 0},
         {"BM_MapFrameClear", "BM_MapFrameBudget", "the floor: the frame's clear and glFinish, nothing drawn",
          "the frame budget of 2 ms", 0},
         {"BM_MapFrameGrid", "BM_MapFrameBudget", "the same still map, its 5000 items on an even grid (every tile copied)",
          "the frame budget of 2 ms", 0},
         {"BM_MapFrameDrawn", "BM_SortLabelsAndProject", "map update and GL draw under Xvfb's Mesa",
          "std::sort of 2000 label records + projection", 0}});
    g_drawnMap.reset();
    g_globals.reset();
    return status;
}
