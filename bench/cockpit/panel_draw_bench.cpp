// The petrel's 2-D panel drawn in a frame, against the same textured quads (its background and
// every textured layer, each at its instrument's place with its texture and crop) drawn by bare
// immediate-mode GL in the same context, each instrument's quads clipped to its box by four clip
// planes as the panel clips them (and, without a goal, the same quads unclipped: the first
// reference, which left the clipping out; neither draws the panel's text layers); and a full
// 158 x 40 raster area (6,320 pixel quads) queued and drawn, against one upload of the same
// picture as a texture drawn on one quad.
// Each frame draws its work ten times and waits for the GL to finish.
// The panel's frame and its references are seven runs each of one frame of every side in
// turn, and their medians: a frame waits on the rasteriser's threads, whose share of a shared
// machine changes from one second to the next, and one run of each side after the other read
// 0.92 to 1.30.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"
#include "src/Cockpit/panel/panel_io.hpp"
#include "src/Cockpit/panel/panel_offscreen.hpp"
#include "src/Cockpit/panel/raster_area.hpp"
#include "src/Cockpit/panel/text_layer.hpp"
#include "src/GUI/fonts/font_cache.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/platform/virtual_display.hpp"

#include <osg/GL>
#include <osg/Texture2D>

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
    std::unique_ptr<AVPanelOffscreen> offscreen;
    KSSharedPtr<AVPanel> panel;
};
Context* context = nullptr;

bool ready(benchmark::State& state)
{
    if (!context->offscreen || !context->panel) {
        state.SkipWithError("no offscreen context or no panel");
        return false;
    }
    return true;
}

/// One textured quad of the panel in panel units, for the bare drawing, with the box of the
/// instrument it belongs to (none for the background).
struct Quad {
    osg::ref_ptr<osg::Texture2D> texture;
    float x0, y0, x1, y1, s0, t0, s1, t1;
    bool clipped = false;
    float clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0;
};

std::vector<Quad> panelQuads(AVPanel& panel)
{
    std::vector<Quad> quads;
    if (osg::StateSet* bg = panel.getBackground())
        quads.push_back({dynamic_cast<osg::Texture2D*>(bg->getTextureAttribute(0, osg::StateAttribute::TEXTURE)), 0, 0,
                         float(panel.getWidth()), float(panel.getHeight()), 0, 0, 1, 1});
    for (const auto& instrument : panel.instruments()) {
        auto* layered = dynamic_cast<AVLayeredInstrument*>(instrument.get());
        if (!layered)
            continue;
        for (const auto& layer : layered->layers()) {
            auto* textured = dynamic_cast<AVTexturedLayer*>(layer.get());
            if (!textured)
                continue;
            AVCroppedTexture& crop = textured->getTexture();
            osg::StateSet* set = crop.getTexture();
            const float cx = float(instrument->getX()), cy = float(instrument->getY());
            const float w2 = float(layer->getWidth() / 2), h2 = float(layer->getHeight() / 2);
            const float iw2 = float(instrument->getWidth() / 2), ih2 = float(instrument->getHeight() / 2);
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

/// A frame of the panel's textured quads in bare GL, kDrawsPerFrame times and waited for;
/// with `clip`, each instrument's quads clipped to its box by four clip planes, set when the
/// instrument changes, as the panel clips them.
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
// panel, one of its clipped quads and one of its bare quads, one right after the other, the
// side that goes first turning from one iteration to the next, and each side reports its own
// frame's time (manual time). Drawn in runs of their own, in a shuffled order, each side's
// seven frames met the rasteriser threads' share of the machine at moments of their own: the
// same build read 1.14 in one make bench and 1.03 in the next, while its instructions, the
// rasteriser's included, are 1.025 of the clipped quads'. The bare sides are drawn once
// before timing, as the panel is: the clip planes' first frame compiled the rasteriser's
// shaders for them, about 900 M instructions, and doubled that frame.
enum PanelSide { kPanel, kClippedQuads, kQuads, kPanelSides };
struct PanelFrameTimes {
    double side[kPanelSides] = {};
};

void panelSide(benchmark::State& state, int side)
{
    if (!ready(state))
        return;
    static keelson::bench::SharedRuns<PanelFrameTimes> runs;
    if (runs.report(state, side, [side](const PanelFrameTimes& t) { return t.side[side]; }))
        return;
    static const std::vector<Quad> quads = panelQuads(*context->panel);
    static int turn = 0;
    const auto drawSide = [&](int s) {
        const auto start = std::chrono::steady_clock::now();
        if (s == kPanel)
            context->offscreen->frame(&drawPanelFrame, false);
        else
            context->offscreen->frame([&](osg::State& glState) { drawBareFrame(glState, quads, s == kClippedQuads); },
                                      false);
        return keelson::bench::secondsSince(start);
    };
    static const bool warmed = [&] {
        drawSide(kClippedQuads);
        drawSide(kQuads);
        return true;
    }();
    (void)warmed;
    std::vector<PanelFrameTimes> times;
    for (auto _ : state) {
        PanelFrameTimes t;
        for (int k = 0; k < kPanelSides; ++k) {
            const int s = (turn + k) % kPanelSides;
            t.side[s] = drawSide(s);
        }
        ++turn;
        state.SetIterationTime(t.side[side]);
        times.push_back(t);
    }
    runs.keep(std::move(times));
    if (side != kPanel)
        state.counters["quads"] = double(quads.size());
}

void BM_Panel_PetrelPanel(benchmark::State& state) { panelSide(state, kPanel); }
void BM_Panel_BareClippedQuads(benchmark::State& state) { panelSide(state, kClippedQuads); }
void BM_Panel_BareQuads(benchmark::State& state) { panelSide(state, kQuads); }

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
        context->offscreen->frame(draw, false);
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
        context->offscreen->frame(draw, false);
}

// A frame's wall time is several times this thread's processor time, which the library's
// own count went by: a fixed count, so that both sides draw as many frames.
constexpr int kPanelFrames = 1;
constexpr int kPanelRuns = 7;
BENCHMARK(BM_Panel_PetrelPanel)->Unit(benchmark::kMicrosecond)->Iterations(kPanelFrames)->Repetitions(kPanelRuns)->UseManualTime();
BENCHMARK(BM_Panel_BareClippedQuads)->Unit(benchmark::kMicrosecond)->Iterations(kPanelFrames)->Repetitions(kPanelRuns)->UseManualTime();
BENCHMARK(BM_Panel_BareQuads)->Unit(benchmark::kMicrosecond)->Iterations(kPanelFrames)->Repetitions(kPanelRuns)->UseManualTime();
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
        ctx.offscreen = AVPanelOffscreen::create(1024, 768);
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
        {{"BM_Panel_PetrelPanel", "BM_Panel_BareClippedQuads", "the petrel's panel drawn",
          "its textured quads clipped to their instruments in bare immediate-mode GL", 1.1},
         {"BM_Panel_PetrelPanel", "BM_Panel_BareQuads", "the petrel's panel drawn",
          "its textured quads in bare immediate-mode GL (reported, no goal)", 0},
         {"BM_Panel_FullRasterArea", "BM_Panel_RasterAsOneTextureUpload",
          "a full 158 x 40 raster area queued and drawn (limit: 0.5 ms, queued_and_drawn_ms)",
          "one texture upload of the same picture (reported, no goal)", 0}});
    ctx.panel = nullptr;
    AVPanelTextureCache::clear();
    AVFontCache::shutdown();
    ctx.offscreen.reset();
    ctx.globals.reset();
    theGlobalState = nullptr;
    ctx.display.reset();
    return status;
}
