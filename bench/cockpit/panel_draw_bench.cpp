// The petrel's 2-D panel drawn in a frame, against what it draws in bare immediate-mode GL in
// the same context, in the panel's order: its textured quads (its background and every
// textured layer, each at its instrument's place with its texture and crop), each
// instrument's quads clipped to its box by four clip planes as the panel clips them, its text
// layers' texts in their fonts, sizes and colours from their instruments' centres (by plib's
// font renderer, as the panel's), and its GPS unit's screen (the raster area's background, the
// unit not running). Without goals, the same against the clipped quads alone (the reference
// before the texts and the screen) and against the quads unclipped (the first reference). And
// a full 158 x 40 raster area (6,320 pixel quads) queued and drawn, against one upload of the
// same picture as a texture drawn on one quad.
// Each frame draws its work ten times and waits for the GL to finish.
// The panel's frame and its references are fifteen runs each of one frame of every side in
// turn, and each row the median of the runs' own ratios: one run of each side after the other
// read 0.92 to 1.30. Each frame is rasterised on the thread that draws it and timed in that
// thread's processor time (main()).

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/set_environment.hpp"
#include "bench/common/shared_runs.hpp"
#include "src/Cockpit/panel/panel_io.hpp"
#include "src/Cockpit/panel/panel_offscreen.hpp"
#include "src/Cockpit/panel/raster_area.hpp"
#include "src/Cockpit/panel/special_instrument.hpp"
#include "src/Cockpit/panel/text_layer.hpp"
#include "src/GUI/fonts/font_cache.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/platform/virtual_display.hpp"

#include <osg/GL>
#include <osg/Texture2D>

#include <plib/fnt.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kDrawsPerFrame = 10;

struct Context {
    std::unique_ptr<keelson::platform::VirtualDisplay> display;
    keelson::Dir home;
    std::unique_ptr<AVGlobals> globals;
    std::unique_ptr<AVPanelOffscreen> offscreen;        // rasterised on the drawing thread
    std::unique_ptr<AVPanelOffscreen> rasterOffscreen;  // with the rasteriser's threads
    KSSharedPtr<AVPanel> panel;
};
Context* context = nullptr;

bool ready(benchmark::State& state)
{
    if (!context->offscreen || !context->rasterOffscreen || !context->panel) {
        state.SkipWithError("no offscreen context or no panel");
        return false;
    }
    return true;
}

/// One textured quad of the panel in panel units, for the bare drawing, with the box of the
/// instrument it belongs to (none for the background); or, with `text`, a text layer's text
/// from (x0, y0); or, with `screen`, a GPS unit's screen from (x0, y0) to (x1, y1), unclipped
/// and untextured in the area's background colour, as the area draws it.
struct Quad {
    osg::ref_ptr<osg::Texture2D> texture;
    float x0, y0, x1, y1, s0, t0, s1, t1;
    bool clipped = false;
    float clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0;
    const AVTextLayer* text = nullptr;
    fntTexFont* font = nullptr;
    bool screen = false;
};

/// The panel's textured quads in its order; with `everything`, its texts and GPS screens too.
std::vector<Quad> panelQuads(AVPanel& panel, bool everything)
{
    std::vector<Quad> quads;
    if (osg::StateSet* bg = panel.getBackground())
        quads.push_back({dynamic_cast<osg::Texture2D*>(bg->getTextureAttribute(0, osg::StateAttribute::TEXTURE)), 0, 0,
                         float(panel.getWidth()), float(panel.getHeight()), 0, 0, 1, 1});
    for (const auto& instrument : panel.instruments()) {
        if (auto* special = dynamic_cast<AVSpecialInstrument*>(instrument.get()); special && everything) {
            if (const RasterArea2D* area = special->area()) {
                Quad q{nullptr, float(area->screenX()), float(area->screenY()),
                       float(area->screenX() + area->screenWidth()), float(area->screenY() + area->screenHeight()),
                       0, 0, 0, 0};
                q.screen = true;
                quads.push_back(q);
            }
            continue;
        }
        auto* layered = dynamic_cast<AVLayeredInstrument*>(instrument.get());
        if (!layered)
            continue;
        const float cx = float(instrument->getX()), cy = float(instrument->getY());
        const float iw2 = float(instrument->getWidth() / 2), ih2 = float(instrument->getHeight() / 2);
        for (const auto& layer : layered->layers()) {
            if (auto* text = dynamic_cast<AVTextLayer*>(layer.get()); text && everything) {
                Quad q{nullptr, cx, cy, cx, cy, 0, 0, 0, 0, true, cx - iw2, cy - ih2, cx + iw2, cy + ih2};
                q.text = text;
                q.font = AVFontCache::instance()->getTexFont(text->getFontName(), 15, 0);
                if (q.font)
                    quads.push_back(q);
                continue;
            }
            auto* textured = dynamic_cast<AVTexturedLayer*>(layer.get());
            if (!textured)
                continue;
            AVCroppedTexture& crop = textured->getTexture();
            osg::StateSet* set = crop.getTexture();
            const float w2 = float(layer->getWidth() / 2), h2 = float(layer->getHeight() / 2);
            quads.push_back({dynamic_cast<osg::Texture2D*>(set->getTextureAttribute(0, osg::StateAttribute::TEXTURE)),
                             cx - w2, cy - h2, cx + w2, cy + h2, crop.getMinX(), crop.getMinY(), crop.getMaxX(),
                             crop.getMaxY(), true, cx - iw2, cy - ih2, cx + iw2, cy + ih2});
        }
    }
    return quads;
}

/// A frame of the petrel's panel: the panel drawn kDrawsPerFrame times and waited for.
void drawPanelFrame(osg::State& glState)
{
    AVPanel& panel = *context->panel;
    const double scale = panel.getAspectScale();
    for (int i = 0; i < kDrawsPerFrame; ++i) {
        osg::ref_ptr<osg::RefMatrixd> modelView = new osg::RefMatrixd(osg::Matrixd::scale(scale, scale, 1));
        glState.applyModelViewMatrix(modelView.get());
        panel.draw(glState);
    }
    glFinish();
}

/// A text in bare GL by plib's font renderer, in the layer's colour, from (x, y).
void drawBareText(const Quad& q)
{
    static fntRenderer renderer;
    glColor4fv(q.text->getColor().ptr());
    renderer.setFont(q.font);
    renderer.setPointSize(q.text->getPointSize());
    renderer.begin();
    renderer.start3f(q.x0, q.y0, 0);
    renderer.puts(q.text->getText().c_str());
    renderer.end();
}

/// A GPS unit's screen in bare GL: its background (black, the unit not running), untextured
/// and unclipped.
void drawBareScreen(const Quad& q)
{
    glDisable(GL_TEXTURE_2D);
    for (int p = 0; p < 4; ++p)
        glDisable(GLenum(GL_CLIP_PLANE0 + p));
    glColor4f(0, 0, 0, 1);
    glRectf(q.x0, q.y0, q.x1, q.y1);
    glEnable(GL_TEXTURE_2D);
}

/// A frame of the panel's quads (and texts and screens, when listed) in bare GL,
/// kDrawsPerFrame times and waited for; with `clip`, each instrument's quads clipped to its
/// box by four clip planes, set when the instrument changes, as the panel clips them.
void drawBareFrame(osg::State& glState, const std::vector<Quad>& quads, bool clip)
{
    const double scale = context->panel->getAspectScale();
    const unsigned id = glState.getContextID();
    for (const Quad& q : quads)
        if (q.texture)
            glState.applyTextureAttribute(0, q.texture.get());  // made once, as the panel's are
    glPushAttrib(GL_ENABLE_BIT);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    for (int i = 0; i < kDrawsPerFrame; ++i) {
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glScaled(scale, scale, 1);
        const Quad* box = nullptr;
        for (const Quad& q : quads) {
            if (q.screen) {
                drawBareScreen(q);
                box = nullptr;
                continue;
            }
            if (clip && q.clipped &&
                (!box || box->clipX0 != q.clipX0 || box->clipY0 != q.clipY0 || box->clipX1 != q.clipX1 ||
                 box->clipY1 != q.clipY1)) {
                const GLdouble planes[4][4] = {{1, 0, 0, -q.clipX0},
                                               {0, 1, 0, -q.clipY0},
                                               {-1, 0, 0, q.clipX1},
                                               {0, -1, 0, q.clipY1}};
                for (int p = 0; p < 4; ++p) {
                    glClipPlane(GLenum(GL_CLIP_PLANE0 + p), planes[p]);
                    glEnable(GLenum(GL_CLIP_PLANE0 + p));
                }
                box = &q;
            }
            if (q.text) {
                drawBareText(q);
                continue;
            }
            osg::Texture::TextureObject* object = q.texture ? q.texture->getTextureObject(id) : nullptr;
            glBindTexture(GL_TEXTURE_2D, object ? object->id() : 0);
            glColor4f(1, 1, 1, 1);
            glBegin(GL_POLYGON);
            glTexCoord2f(q.s0, q.t0);
            glVertex2f(q.x0, q.y0);
            glTexCoord2f(q.s1, q.t0);
            glVertex2f(q.x1, q.y0);
            glTexCoord2f(q.s1, q.t1);
            glVertex2f(q.x1, q.y1);
            glTexCoord2f(q.s0, q.t1);
            glVertex2f(q.x0, q.y1);
            glEnd();
        }
        for (int p = 0; p < 4; ++p)
            glDisable(GLenum(GL_CLIP_PLANE0 + p));
    }
    glPopAttrib();
    glFinish();
    glState.haveAppliedTextureAttribute(0, osg::StateAttribute::TEXTURE);
}

// The panel's rows are read from one loop (SharedRuns): each iteration draws a frame of the
// panel and one of each bare side, one right after the other, the side that goes first
// turning from one iteration to the next, and each side reports its own frame's time (manual
// time). Drawn in runs of their own, in a shuffled order, each side's seven frames met the
// rasteriser threads' share of the machine at moments of their own: the same build read 1.14
// in one make bench and 1.03 in the next. The bare sides are drawn once before timing, as
// the panel is: the clip planes' first frame compiled the rasteriser's shaders for them,
// about 900 M instructions, and doubled that frame (the frame of everything the panel draws
// compiles those of the clipped quads as well).
// The clipped quads alone left out the panel's two texts and its GPS screen. Those cost the
// panel's thread 0.8 ms of processor time a frame (about 5 % of the frame), most of it in the
// kernel, faulting in the fresh pages the driver stores each change of texture or state in,
// 280 pages a frame more than the quads'; without the texts and the screen the panel's
// frame, its processor time and its page faults were those of the clipped quads.
enum PanelSide { kPanel, kClippedQuads, kQuads, kEverything, kPanelSides };
using PanelFrameTimes = keelson::bench::SideTimes<kPanelSides>;

void panelSide(benchmark::State& state, int side)
{
    if (!ready(state))
        return;
    static keelson::bench::SharedRuns<PanelFrameTimes> runs;
    if (runs.reportSide(state, side))
        return;
    static const std::vector<Quad> quads = panelQuads(*context->panel, false);
    static const std::vector<Quad> everything = panelQuads(*context->panel, true);
    static int turn = 0;
    const auto drawSide = [&](int s) {
        return keelson::bench::threadSeconds([&] {
            if (s == kPanel)
                context->offscreen->frame(&drawPanelFrame, false);
            else
                context->offscreen->frame(
                    [&](osg::State& glState) { drawBareFrame(glState, s == kEverything ? everything : quads, s != kQuads); },
                    false);
        });
    };
    static const bool warmed = [&] {
        drawSide(kEverything);
        drawSide(kQuads);
        return true;
    }();
    (void)warmed;
    runs.runTurns(state, side, turn, drawSide);
    if (side != kPanel)
        state.counters["quads"] = double(side == kEverything ? everything.size() : quads.size());
}

void BM_Panel_PetrelPanel(benchmark::State& state) { panelSide(state, kPanel); }
void BM_Panel_BareClippedQuads(benchmark::State& state) { panelSide(state, kClippedQuads); }
void BM_Panel_BareQuads(benchmark::State& state) { panelSide(state, kQuads); }
void BM_Panel_BareQuadsTextsAndScreen(benchmark::State& state) { panelSide(state, kEverything); }

void fillArea(RasterArea2D& area)
{
    area.clear();
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 158; ++x)
            area.drawPixel(x, y, (x + y) % 2 != 0);
    area.finish();
}

void BM_Panel_FullRasterArea(benchmark::State& state)
{
    if (!ready(state))
        return;
    RasterArea2D area(158, 40, 158, 40, 100, 100);
    double drawMs = 0;
    const auto draw = [&](osg::State& glState) {
        const auto start = std::chrono::steady_clock::now();
        area.draw(glState);
        glFinish();
        drawMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        fillArea(area);
        context->rasterOffscreen->frame(draw, false);
    }
    state.counters["queued_and_drawn_ms"] = drawMs / double(state.iterations());
}

void BM_Panel_RasterAsOneTextureUpload(benchmark::State& state)
{
    if (!ready(state))
        return;
    osg::ref_ptr<osg::Image> picture = new osg::Image;
    picture->allocateImage(158, 40, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 158; ++x) {
            unsigned char* p = picture->data(x, y);
            p[0] = p[1] = p[2] = (x + y) % 2 ? 0 : 255;
            p[3] = 255;
        }
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(picture.get());
    texture->setResizeNonPowerOfTwoHint(false);
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::NEAREST);
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::NEAREST);
    const auto draw = [&](osg::State& glState) {
        picture->dirty();  // a new picture every frame
        glState.applyTextureAttribute(0, texture.get());
        glPushAttrib(GL_ENABLE_BIT);
        glEnable(GL_TEXTURE_2D);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(100, 100);
        glTexCoord2f(1, 0);
        glVertex2f(258, 100);
        glTexCoord2f(1, 1);
        glVertex2f(258, 140);
        glTexCoord2f(0, 1);
        glVertex2f(100, 140);
        glEnd();
        glPopAttrib();
        glFinish();
    };
    for (auto _ : state)
        context->rasterOffscreen->frame(draw, false);
}

// With the rasteriser's threads a frame's wall time was several times this thread's
// processor time, which the library's own count went by: a fixed count, so that both sides
// draw as many frames. Single runs' ratios of the panel to everything it draws read 0.71-1.25
// at load 9-13 on the wall clock then, and with five runs the row, the ratio of the sides'
// medians, read 0.96-1.11 against its goal of 1.1; fifteen runs (about half a second more) and
// the median of their own ratios read 0.995-1.075 in fourteen.
constexpr int kPanelFrames = 1;
constexpr int kPanelRuns = 15;
BENCHMARK(BM_Panel_PetrelPanel)->Unit(benchmark::kMicrosecond)->Iterations(kPanelFrames)->Repetitions(kPanelRuns)->UseManualTime();
BENCHMARK(BM_Panel_BareClippedQuads)->Unit(benchmark::kMicrosecond)->Iterations(kPanelFrames)->Repetitions(kPanelRuns)->UseManualTime();
BENCHMARK(BM_Panel_BareQuads)->Unit(benchmark::kMicrosecond)->Iterations(kPanelFrames)->Repetitions(kPanelRuns)->UseManualTime();
BENCHMARK(BM_Panel_BareQuadsTextsAndScreen)->Unit(benchmark::kMicrosecond)->Iterations(kPanelFrames)->Repetitions(kPanelRuns)->UseManualTime();
BENCHMARK(BM_Panel_FullRasterArea)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Panel_RasterAsOneTextureUpload)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    Context ctx;
    context = &ctx;
    ctx.display = keelson::platform::VirtualDisplay::start();
    ctx.home = keelson::Dir::tempDir("panel-bench");
    ctx.home.setRemoveOnDestroy();
    ctx.globals = std::make_unique<AVGlobals>();
    theGlobalState = ctx.globals.get();
    ctx.globals->setHomeDir(ctx.home.path());
    ctx.globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
    if (ctx.display) {
        // The pbuffer rasterises on the thread that draws into it (LP_NUM_THREADS=0 while its
        // context is made), and each side's frame is timed in that thread's processor time.
        // With the rasteriser's fifteen threads a frame waited for them to wake and finish, and
        // their share of the shared machine decided how long: a frame took 11-13 ms in quiet
        // runs and 70-80 ms at load 40, and the row read 1.00-1.06 in quiet runs and 0.93-0.98
        // at load 40. On one thread a frame is about 90 ms of processor time at any load, and
        // the row read 1.006-1.009 in runs alternated with the threaded program. callgrind
        // counts a frame of the panel at 827.1 M instructions and one of everything it draws
        // at 817.3 M, the 1.2 % between them in the rasteriser's own code (its compiled
        // shaders and the driver), for the panel's GL state. The raster
        // area's rows keep a pbuffer of their own with the rasteriser's threads, as they were.
        {
            const keelson::bench::SetEnvironment singleThreaded("LP_NUM_THREADS", "0");
            ctx.offscreen = AVPanelOffscreen::create(1024, 768);
        }
        ctx.rasterOffscreen = AVPanelOffscreen::create(1024, 768);
        avSetInt("/sim/startup/xsize", 1024);
        avSetInt("/sim/startup/ysize", 768);
        avSetDouble("/instrumentation/altimeter/indicated-altitude-ft", 3250);
        avSetString("/instrumentation/clock/indicated-string", "12:34:56");
        ctx.panel = loadPanel("Aircraft/petrel/Panels/petrel-panel.xml");
        if (ctx.offscreen && ctx.panel) {
            avRefreshPanelTexts(*ctx.panel);
            ctx.offscreen->drawPanel(*ctx.panel, false);  // textures and fonts made before timing
        }
    }
    // Every run of every benchmark in a random order, so that the two sides take turns.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    const int status = keelson::bench::runBenchmarksWithRatios(
        int(args.size()), args.data(),
        {{"BM_Panel_PetrelPanel", "BM_Panel_BareQuadsTextsAndScreen", "the petrel's panel drawn",
          "its textured quads clipped to their instruments, its texts and its GPS screen in bare immediate-mode GL", 1.1, {}, true},
         {"BM_Panel_PetrelPanel", "BM_Panel_BareClippedQuads", "the petrel's panel drawn",
          "its textured quads clipped to their instruments in bare immediate-mode GL (no texts or GPS screen; reported, no goal)", 0, {}, true},
         {"BM_Panel_PetrelPanel", "BM_Panel_BareQuads", "the petrel's panel drawn",
          "its textured quads in bare immediate-mode GL (reported, no goal)", 0, {}, true},
         {"BM_Panel_FullRasterArea", "BM_Panel_RasterAsOneTextureUpload",
          "a full 158 x 40 raster area queued and drawn (limit: 0.5 ms, queued_and_drawn_ms)",
          "one texture upload of the same picture (reported, no goal)", 0}});
    ctx.panel = nullptr;
    AVPanelTextureCache::clear();
    AVFontCache::shutdown();
    ctx.rasterOffscreen.reset();
    ctx.offscreen.reset();
    ctx.globals.reset();
    theGlobalState = nullptr;
    ctx.display.reset();
    return status;
}
