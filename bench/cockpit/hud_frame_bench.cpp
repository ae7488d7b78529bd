// One HUD frame of a busy 40-item layout (hud_frame/frame-40.xml: fifteen finely ticked tapes,
// a heading tape, the pitch ladder and 23 boxed read-outs; 1,984 segments and 112 texts)
// drawn into a 640 x 480 pbuffer under Xvfb, against a budget of 0.5 ms a frame; and the
// frame's text part (its text list drawn as the HUD draws it) against plib's fnt renderer
// drawing the same strings at the same pens and sizes directly. Every frame waits for the GL.
// Also a frame of Huds/full.xml (every item kind, the runway outline of CYVR 08R seen from
// the approach) against the same budget, and, reported, against the driver's floor: one
// point drawn and waited for.
//
// The pbuffer is single-buffered, so every glFinish on it also copies its whole front buffer
// to the X server (plain XPutImage: the shared-memory path is refused for a pbuffer), about
// as much as the HUD's own drawing. The program pays that copy once a frame at the window's
// swap, whatever the HUD draws; so the full frame and the floor are also timed drawn into a
// framebuffer object of the same context and size, waited for the same way, without the copy.
//
// What the HUD adds to a frame: the program waits for the GL once a frame, at its swap,
// whatever the HUD draws. The share rows time a frame and the floor as pairs in one loop, in
// turn, each pair's difference the HUD's part; an iteration's time is the median of its
// pairs' differences, against the same 0.5 ms; and the 40-item layout's share, read in
// processor time, against the share of the same drawing in bare GL (below).
//
// Mesa's software renderer rasterises every frame here on the program's own thread (see
// setUp), so that a frame is the same work in every run. Nearly all of the 40-item frame is
// that rasterising, over the 0.5 ms budget on this renderer whatever the HUD does: its
// segments (where the frame put them on the plane, with its stipples and clip planes) and
// its strings' glyphs drawn bare, in five GL draws and waited for, light the same pixels and
// take 12.4 M instructions a frame in callgrind, against 13.1 M for the HUD's frame; the
// renderer's part of either is the same 12.2 M. So the 40-item rows against the budget have
// no goal (it is a budget for a GPU); the 40-item frame and its share are held against that
// bare drawing instead, read in turn with it in processor time. Their goal, 1.1, holds a tie
// and lets the HUD's own part (its items, text list and backend, about 0.7 M instructions a
// frame, 6 %) reach a tenth of the renderer's work, and no more.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/set_environment.hpp"
#include "bench/common/shared_runs.hpp"

#include "src/GUI/fonts/font_cache.hpp"
#include "src/Instrumentation/HUD/hud.hpp"
#include "src/Instrumentation/HUD/hud_gl.hpp"
#include "src/Instrumentation/HUD/hud_items.hpp"
#include "src/Airports/airport.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/platform/virtual_display.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/util/pbuffer_context.hpp"

#include <osg/GL>
#include <osg/GLExtensions>
#include <osg/GraphicsContext>
#include <plib/fnt.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr double kFrameBudgetSeconds = 0.0005;

/// A 2-D affine map of the HUD plane (x' = a x + c y + e, y' = b x + d y + f).
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    void map(float x, float y, float& px, float& py) const
    {
        px = float(a * x + c * y + e);
        py = float(b * x + d * y + f);
    }
    Affine then(const Affine& m) const // this map after m: this * m
    {
        return {a * m.a + c * m.b, b * m.a + d * m.b, a * m.c + c * m.d, b * m.c + d * m.d, a * m.e + c * m.f + e,
                b * m.e + d * m.f + f};
    }
    /// A plane (p x + q y + r z + w >= 0) of the coordinates this map takes in, as a plane of
    /// the ones it gives out: the plane times the map's inverse, as glClipPlane keeps it.
    std::array<double, 4> planeOut(const double plane[4]) const
    {
        const double det = a * d - b * c;
        const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
        const double p = plane[0] * ia + plane[1] * ib, q = plane[0] * ic + plane[1] * id;
        return {p, q, plane[2], plane[3] - p * e - q * f};
    }
};

/// The clip planes on while a primitive was drawn (the HUD uses the first four): which of
/// them are on, and their planes as the GL keeps them, in eye space.
struct ClipSet {
    std::array<std::array<double, 4>, 4> planes{};
    std::array<bool, 4> on{};
};

/// What decides which of a segment's pixels are lit besides its ends: the line stipple (a
/// pattern of 0 when off) and the clip planes (an index into the frame's ClipSets, -1: none).
struct LineState {
    int stippleFactor = 1;
    unsigned short stipple = 0;
    int clip = -1;
    bool operator<(const LineState& o) const
    {
        return std::tie(clip, stippleFactor, stipple) < std::tie(o.clip, o.stippleFactor, o.stipple);
    }
};

/// One segment where it lies on the plane, with its state.
struct Stroke {
    float x1, y1, x2, y2;
    LineState state;
};

/// One string as the text list hands it to the renderer, and the model-view map it met there.
struct Put {
    float x, y, size;
    std::string text;
    Affine toPlane;
    int clip = -1; // the clip planes on where it was drawn (an index into the frame's ClipSets)
};

/// Counts what a frame draws, forwarding every call to the real GL: the backend's calls, the
/// draws and the changes of state among them, and the segments drawn, kept where the
/// model-view matrix put them on the plane (the HUD's 2-D items only translate, rotate and
/// scale in it).
class CountingGL final : public HUDGL
{
public:
    explicit CountingGL(HUDGL& real) : _real(real) {}
    void viewport(int x, int y, int w, int h) override { changed().viewport(x, y, w, h); }
    void enable(GLenum cap) override
    {
        switchCap(cap, true);
        changed().enable(cap);
    }
    void disable(GLenum cap) override
    {
        switchCap(cap, false);
        changed().disable(cap);
    }
    void blendFunc(GLenum s, GLenum d) override { changed().blendFunc(s, d); }
    void alphaFunc(GLenum f, float r) override { changed().alphaFunc(f, r); }
    void hint(GLenum t, GLenum m) override { changed().hint(t, m); }
    void color3(float r, float g, float b) override { changed().color3(r, g, b); }
    void color4(float r, float g, float b, float a) override { changed().color4(r, g, b, a); }
    void lineWidth(float w) override { changed().lineWidth(w); }
    void pointSize(float s) override { changed().pointSize(s); }
    void lineStipple(int f, unsigned short p) override
    {
        _stippleFactor = f;
        _stipplePattern = p;
        changed().lineStipple(f, p);
    }
    void clipPlane(int i, const double p[4]) override
    {
        if (i >= 0 && i < 4) {
            _planes.planes[std::size_t(i)] = _current.planeOut(p);
            _clipChanged = true;
        }
        changed().clipPlane(i, p);
    }
    void pushAttrib(GLbitfield b) override { changed().pushAttrib(b); }
    void popAttrib() override { changed().popAttrib(); }
    void matrixMode(GLenum m) override
    {
        ++calls;
        _modelview = m == GL_MODELVIEW;
        _real.matrixMode(m);
    }
    void pushMatrix() override
    {
        ++calls;
        if (_modelview)
            _stack.push_back(_current);
        _real.pushMatrix();
    }
    void popMatrix() override
    {
        ++calls;
        if (_modelview && !_stack.empty()) {
            _current = _stack.back();
            _stack.pop_back();
        }
        _real.popMatrix();
    }
    void loadIdentity() override
    {
        ++calls;
        if (_modelview)
            _current = Affine{};
        _real.loadIdentity();
    }
    void ortho(double l, double r, double b, double t, double n, double f) override { call().ortho(l, r, b, t, n, f); }
    void loadMatrix(const double m[16]) override { call().loadMatrix(m); }
    void multMatrix(const double m[16]) override { call().multMatrix(m); }
    void scale(float x, float y, float z) override
    {
        ++calls;
        apply({x, 0, 0, y, 0, 0});
        _real.scale(x, y, z);
    }
    void translate(float x, float y, float z) override
    {
        ++calls;
        apply({1, 0, 0, 1, x, y});
        _real.translate(x, y, z);
    }
    void rotate(float degrees, float x, float y, float z) override
    {
        ++calls;
        // About the plane's normal only, as the 2-D items turn.
        const double r = degrees * 0.017453292519943295 * (z < 0 ? -1 : 1);
        if (x == 0 && y == 0 && z != 0)
            apply({std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0});
        _real.rotate(degrees, x, y, z);
    }
    void begin(GLenum mode) override
    {
        ++calls;
        _mode = mode;
        _strip.clear();
        _real.begin(mode);
    }
    void vertex(float x, float y) override
    {
        ++calls;
        _strip.push_back(onPlane(x, y));
        _real.vertex(x, y);
    }
    void end() override
    {
        ++calls;
        ++draws;
        const std::size_t n = _strip.size();
        if (_mode == GL_LINES) {
            for (std::size_t i = 0; i + 1 < n; i += 2)
                keep(_strip[i], _strip[i + 1]);
        } else if ((_mode == GL_LINE_STRIP || _mode == GL_LINE_LOOP) && n > 1) {
            for (std::size_t i = 0; i + 1 < n; ++i)
                keep(_strip[i], _strip[i + 1]);
            if (_mode == GL_LINE_LOOP)
                keep(_strip[n - 1], _strip[0]);
        }
        _real.end();
    }
    void lines(const HUD::LineSegment* list, std::size_t count) override
    {
        ++calls;
        ++draws;
        for (std::size_t i = 0; i < count; ++i)
            keep(onPlane(list[i].x1, list[i].y1), onPlane(list[i].x2, list[i].y2));
        _real.lines(list, count);
    }
    void beginText(const HUD::Font& font) override
    {
        ++calls;
        _real.beginText(font);
    }
    void putText(const HUD::Font& font, float x, float y, float size, const char* text) override
    {
        ++calls;
        puts.push_back({x, y, size, text, _current, clipNow()});
        _real.putText(font, x, y, size, text);
    }
    void endText(const HUD::Font& font) override
    {
        ++calls;
        ++draws;
        _real.endText(font);
    }

    std::size_t segments() const { return strokes.size(); }

    int calls = 0;        // backend calls, each vertex of a begin/end one (as glVertex2f is)
    int draws = 0;        // begin/end pairs, line lists and text batches
    int stateChanges = 0; // capabilities, blending, colour, widths, stipple, clip planes, attributes
    std::vector<Put> puts;
    std::vector<Stroke> strokes; // every segment, on the plane
    std::vector<ClipSet> clips;  // the sets of clip planes the frame drew with

private:
    /// The real backend, for one more call; for one more call that changes state.
    HUDGL& call()
    {
        ++calls;
        return _real;
    }
    HUDGL& changed()
    {
        ++stateChanges;
        return call();
    }
    struct Point {
        float x, y;
    };
    void apply(const Affine& m)
    {
        if (_modelview)
            _current = _current.then(m);
    }
    Point onPlane(float x, float y) const
    {
        float px = 0, py = 0;
        _current.map(x, y, px, py);
        return {px, py};
    }
    void keep(Point p, Point q)
    {
        const LineState state{_stippleFactor, _stippleOn ? _stipplePattern : (unsigned short)0, clipNow()};
        strokes.push_back({p.x, p.y, q.x, q.y, state});
    }
    void switchCap(GLenum cap, bool on)
    {
        if (cap == GL_LINE_STIPPLE)
            _stippleOn = on;
        if (cap >= GL_CLIP_PLANE0 && cap < GL_CLIP_PLANE0 + 4) {
            _planes.on[cap - GL_CLIP_PLANE0] = on;
            _clipChanged = true;
        }
    }
    /// The index of the clip planes on now (a new set once they changed), or -1.
    int clipNow()
    {
        if (std::none_of(_planes.on.begin(), _planes.on.end(), [](bool on) { return on; }))
            return -1;
        if (_clipChanged || clips.empty()) {
            ClipSet set;
            for (std::size_t i = 0; i < 4; ++i)
                if (_planes.on[i]) {
                    set.on[i] = true;
                    set.planes[i] = _planes.planes[i];
                }
            clips.push_back(set);
            _clipChanged = false;
        }
        return int(clips.size()) - 1;
    }

    HUDGL& _real;
    GLenum _mode = GL_LINES;
    bool _modelview = true;
    Affine _current;
    std::vector<Affine> _stack;
    std::vector<Point> _strip;
    bool _stippleOn = false;
    int _stippleFactor = 1;
    unsigned short _stipplePattern = 0xFFFF;
    ClipSet _planes; // the planes as last set, in eye space, and which are on
    bool _clipChanged = false;
};

struct Context {
    std::unique_ptr<keelson::platform::VirtualDisplay> display;
    osg::ref_ptr<osg::GraphicsContext> gc;
    keelson::Dir home;
    std::unique_ptr<AVGlobals> globals;
    std::unique_ptr<HUD> hud;
    std::unique_ptr<NavDataCache> cache;
    std::unique_ptr<HUDGL> direct;
    HUD::TextList texts; // one frame's texts, as the HUD drew them
    std::vector<Put> puts; // the same strings as they reached the renderer
    std::vector<Stroke> strokes;  // the frame's segments where they lie on the plane
    std::vector<ClipSet> clips;   // the clip planes they and the texts were drawn with
    int segments = 0;
    int calls = 0, draws = 0, stateChanges = 0; // what one frame hands the backend
};
Context* context = nullptr;

bool ready(benchmark::State& state)
{
    if (!context->gc || !context->hud || context->puts.empty()) {
        state.SkipWithError("no offscreen context, no layout or no texts drawn");
        return false;
    }
    return true;
}

/// A 640 x 480 pbuffer (with a depth buffer) made current, drawing to its front buffer; or null.
osg::ref_ptr<osg::GraphicsContext> offscreenContext()
{
    osg::ref_ptr<osg::GraphicsContext> gc = ksCreatePbufferContext(640, 480, 24);
    if (!gc || !gc->realize() || !gc->makeCurrent())
        return nullptr;
    glDrawBuffer(GL_FRONT);
    glReadBuffer(GL_FRONT);
    return gc;
}

/// A 640 x 480 framebuffer object (colour and depth) of the current context, bound while it
/// lives; the default framebuffer (the pbuffer's front buffer) again after it.
class OwnFramebuffer
{
public:
    OwnFramebuffer()
    {
        _ext = osg::GLExtensions::Get(context->gc->getState()->getContextID(), true);
        if (!_ext || !_ext->isFrameBufferObjectSupported)
            return;
        _ext->glGenFramebuffers(1, &_fbo);
        _ext->glGenRenderbuffers(2, _buffers);
        _ext->glBindFramebuffer(GL_FRAMEBUFFER_EXT, _fbo);
        _ext->glBindRenderbuffer(GL_RENDERBUFFER_EXT, _buffers[0]);
        _ext->glRenderbufferStorage(GL_RENDERBUFFER_EXT, GL_RGBA8, 640, 480);
        _ext->glFramebufferRenderbuffer(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT, _buffers[0]);
        _ext->glBindRenderbuffer(GL_RENDERBUFFER_EXT, _buffers[1]);
        _ext->glRenderbufferStorage(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT24, 640, 480);
        _ext->glFramebufferRenderbuffer(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, _buffers[1]);
        _complete = _ext->glCheckFramebufferStatus(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
        glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
        glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    }
    ~OwnFramebuffer()
    {
        if (!_fbo)
            return;
        _ext->glBindFramebuffer(GL_FRAMEBUFFER_EXT, 0);
        _ext->glDeleteRenderbuffers(2, _buffers);
        _ext->glDeleteFramebuffers(1, &_fbo);
        glDrawBuffer(GL_FRONT);
        glReadBuffer(GL_FRONT);
    }
    OwnFramebuffer(const OwnFramebuffer&) = delete;
    OwnFramebuffer& operator=(const OwnFramebuffer&) = delete;

    bool complete() const { return _complete; }

private:
    osg::GLExtensions* _ext = nullptr;
    GLuint _fbo = 0;
    GLuint _buffers[2] = {0, 0};
    bool _complete = false;
};

/// The HUD plane's projection, as a flat frame sets it, and its depth test and lighting off as
/// the frame switches them off (a frame switches them on again when it ends; on, the plane's
/// fragments all failed the depth test of the pbuffer's depth buffer, never cleared).
void planeProjection()
{
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glViewport(0, 0, 640, 480);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 640, 0, 480, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor3f(0.1f, 0.9f, 0.2f);
}

/// The driver's floor once: one point drawn on the HUD plane and the GL waited for.
void floorOnce()
{
    planeProjection();
    glBegin(GL_POINTS);
    glVertex2f(320.0f, 240.0f);
    glEnd();
    glFinish();
}

/// One HUD frame waited for. Each frame row draws one first, untimed: its run may be the first
/// to draw a layout just loaded, or into a framebuffer object just made and cleared (its pages
/// first written then), which a program drawing frame after frame pays once.
void hudFrameOnce()
{
    context->hud->update(1.0 / 60.0);
    context->hud->draw(*context->direct);
    glFinish();
}

void BM_Hud_Frame(benchmark::State& state)
{
    if (!ready(state))
        return;
    hudFrameOnce();
    for (auto _ : state)
        hudFrameOnce();
    state.counters["segments"] = context->segments;
    state.counters["texts"] = double(context->puts.size());
    state.counters["calls"] = context->calls;
    state.counters["draws"] = context->draws;
    state.counters["state_changes"] = context->stateChanges;
}

/// The corners of the glyph quads of one string, where they lie on the plane, as two
/// triangles each, the pen moving as plib's texture font moves it: a newline takes it back
/// to the string's x one size lower, a character missing from the font is drawn as its other
/// case if that exists, a missing space advances half the size, any other missing character
/// draws nothing and does not advance.
void appendGlyphTriangles(fntTexFont& font, const Put& put, std::vector<float>& out)
{
    float penX = put.x, penY = put.y;
    for (const char c : put.text) {
        if (c == '\n') {
            penX = put.x;
            penY -= put.size;
            continue;
        }
        float advance = 0, sl = 0, sr = 0, tb = 0, tt = 0, vl = 0, vr = 0, vb = 0, vt = 0;
        if (!font.getGlyph(c, &advance, &sl, &sr, &tb, &tt, &vl, &vr, &vb, &vt)) {
            const auto u = static_cast<unsigned char>(c);
            const char other = u >= 'A' && u <= 'Z'   ? char(u + ('a' - 'A'))
                               : u >= 'a' && u <= 'z' ? char(u - ('a' - 'A'))
                                                      : '\0';
            if (!other) {
                if (c == ' ')
                    penX += put.size * 0.5f;
                continue;
            }
            if (!font.getGlyph(other, &advance, &sl, &sr, &tb, &tt, &vl, &vr, &vb, &vt))
                continue;
        }
        const float x0 = vl * put.size + penX, x1 = vr * put.size + penX;
        const float y0 = vb * put.size + penY, y1 = vt * put.size + penY;
        std::array<float, 8> xy{};
        put.toPlane.map(x0, y0, xy[0], xy[1]);
        put.toPlane.map(x0, y1, xy[2], xy[3]);
        put.toPlane.map(x1, y0, xy[4], xy[5]);
        put.toPlane.map(x1, y1, xy[6], xy[7]);
        out.insert(out.end(), {sl, tb, xy[0], xy[1], sl, tt, xy[2], xy[3], sr, tb, xy[4], xy[5],
                               sr, tb, xy[4], xy[5], sl, tt, xy[2], xy[3], sr, tt, xy[6], xy[7]});
        penX += (font.getGap() + (font.isFixedPitch() ? font.getWidth() : advance)) * put.size;
    }
}

/// The frame's drawing in the fewest GL calls: its segments, where the frame put them on the
/// plane, as one array of lines for each stipple and set of clip planes they were drawn with,
/// and its strings' glyphs as one array of triangles in the font's texture for each set of
/// clip planes, in the HUD's colour and blending, then the wait. No items, no text list, no
/// matrices: what the software renderer alone takes to light the same pixels.
class BareFrame
{
public:
    explicit BareFrame(fntTexFont* font) : _font(font)
    {
        for (const Stroke& s : context->strokes)
            _lines[s.state].insert(_lines[s.state].end(), {s.x1, s.y1, s.x2, s.y2});
        for (const Put& put : context->puts)
            appendGlyphTriangles(*font, put, _glyphs[put.clip]);
    }

    void drawOnce() const
    {
        planeProjection();
        const std::array<float, 4> colour = context->hud->color();
        glColor3f(colour[0], colour[1], colour[2]);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnableClientState(GL_VERTEX_ARRAY);
        for (const auto& [state, xy] : _lines) {
            clipTo(state.clip);
            if (state.stipple) {
                glEnable(GL_LINE_STIPPLE);
                glLineStipple(state.stippleFactor, state.stipple);
            } else {
                glDisable(GL_LINE_STIPPLE);
            }
            glVertexPointer(2, GL_FLOAT, 0, xy.data());
            glDrawArrays(GL_LINES, 0, GLsizei(xy.size() / 2));
        }
        glDisable(GL_LINE_STIPPLE);
        _font->begin();
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        for (const auto& [clip, glyphs] : _glyphs) {
            clipTo(clip);
            glVertexPointer(2, GL_FLOAT, 4 * sizeof(float), glyphs.data() + 2);
            glTexCoordPointer(2, GL_FLOAT, 4 * sizeof(float), glyphs.data());
            glDrawArrays(GL_TRIANGLES, 0, GLsizei(glyphs.size() / 4));
        }
        clipTo(-1);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
        _font->end();
        glDisable(GL_TEXTURE_2D);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_LIGHTING);
        glFinish();
    }

    std::size_t triangles() const
    {
        std::size_t n = 0;
        for (const auto& [clip, glyphs] : _glyphs)
            n += glyphs.size() / 12;
        return n;
    }

    /// The GL draws a frame of it takes.
    std::size_t draws() const { return _lines.size() + _glyphs.size(); }

private:
    /// Switches on the clip planes of the frame's set `index` (none for -1), the model-view
    /// matrix the identity, so that the planes are taken as the eye-space planes they are.
    static void clipTo(int index)
    {
        for (std::size_t i = 0; i < 4; ++i) {
            const GLenum cap = GLenum(GL_CLIP_PLANE0 + i);
            if (index < 0 || !context->clips[std::size_t(index)].on[i]) {
                glDisable(cap);
                continue;
            }
            glClipPlane(cap, context->clips[std::size_t(index)].planes[i].data());
            glEnable(cap);
        }
    }

    fntTexFont* _font;
    std::map<LineState, std::vector<float>> _lines; // x y of each end, by state
    std::map<int, std::vector<float>> _glyphs;      // s t x y of each corner, by clip set
};

/// The same segments and texts as the 40-item frame, drawn bare (BareFrame), waited for.
void BM_Bare_SameDrawing(benchmark::State& state)
{
    if (!ready(state) || context->strokes.empty())
        return;
    const BareFrame bare(static_cast<fntTexFont*>(context->texts.font()->native()));
    bare.drawOnce();
    for (auto _ : state)
        bare.drawOnce();
    state.counters["segments"] = double(context->strokes.size());
    state.counters["triangles"] = double(bare.triangles());
    state.counters["draws"] = double(bare.draws());
}

/// The pixels lit (any colour above black) after `draw` on a cleared 640 x 480 pbuffer, one
/// byte a pixel, 1 where lit.
template <class Draw>
std::vector<unsigned char> litPixelsAfter(Draw draw)
{
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    draw();
    std::vector<unsigned char> rgba(640u * 480u * 4u);
    glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<unsigned char> lit(640u * 480u);
    for (std::size_t i = 0; i < lit.size(); ++i)
        lit[i] = rgba[4 * i] + rgba[4 * i + 1] + rgba[4 * i + 2] > 0;
    return lit;
}

/// The 40-item frame and the same drawing in bare GL, read in turn in one loop with the
/// driver's floor: each iteration draws a HUD frame, the bare frame and the floor, each waited
/// for, the side that goes first turning from one iteration to the next, each timed in
/// processor time of the program's thread, where the software renderer rasterises all three
/// (see setUp). A neighbour's time slices stay out of it, and so does the X server's part of
/// the copy each wait makes; read apart, the two frames met different moments of the machine.
constexpr int kFrameSides = 3;
enum FrameSide { kHudSide = 0, kBareSide = 1, kFloorSide = 2 };
using FrameTimes = keelson::bench::SideTimes<kFrameSides>;

struct FramePairs {
    keelson::bench::SharedRuns<FrameTimes> runs;
    int turn = 0;
    std::unique_ptr<BareFrame> bare; // made, and checked against the HUD's frame, once
    bool checked = false;
    std::string mismatch; // why the two sides do not draw the same, once checked
    int hudLit = 0, bareLit = 0, differing = 0;
};
FramePairs& framePairs()
{
    static FramePairs pairs;
    return pairs;
}

/// At most this many of the 307,200 pixels may be lit by one side and not by the other: none,
/// the bare frame drawing the HUD's segments with its stipples and clip planes and its glyphs
/// at the pens plib moves to, the same pixels exactly.
constexpr int kLitPixelTolerance = 0;

/// Whether the HUD's frame and the bare frame light the same pixels of a cleared pbuffer (a
/// bare frame that drew less would make the HUD look slow for work it alone does, and one that
/// drew more, fast); what differs, if not.
std::string sameDrawing(const BareFrame& bare, FramePairs& pairs)
{
    const std::vector<unsigned char> hud = litPixelsAfter(hudFrameOnce);
    const std::vector<unsigned char> plain = litPixelsAfter([&] { bare.drawOnce(); });
    pairs.hudLit = int(std::count(hud.begin(), hud.end(), 1));
    pairs.bareLit = int(std::count(plain.begin(), plain.end(), 1));
    pairs.differing = 0;
    for (std::size_t i = 0; i < hud.size(); ++i)
        pairs.differing += hud[i] != plain[i];
    if (pairs.hudLit < 1000)
        return "the HUD's frame lit " + std::to_string(pairs.hudLit) + " pixels";
    if (pairs.differing > kLitPixelTolerance)
        return "the HUD lit " + std::to_string(pairs.hudLit) + " pixels, the bare frame " +
               std::to_string(pairs.bareLit) + ", " + std::to_string(pairs.differing) + " of them not both";
    return {};
}

/// Reports `seconds` of the loop's iterations as side `key` of the frame pairs (each of the
/// four rows' benchmarks a key of its own), running the loop when no other side ran it yet.
void frameSides(benchmark::State& state, int key, double (*seconds)(const FrameTimes&))
{
    if (!ready(state) || context->strokes.empty())
        return;
    FramePairs& pairs = framePairs();
    if (!pairs.checked) {
        pairs.bare = std::make_unique<BareFrame>(static_cast<fntTexFont*>(context->texts.font()->native()));
        pairs.mismatch = sameDrawing(*pairs.bare, pairs);
        pairs.checked = true;
    }
    if (!pairs.mismatch.empty()) {
        state.SkipWithError(pairs.mismatch.c_str());
        return;
    }
    state.counters["lit_pixels"] = pairs.hudLit;
    if (pairs.runs.report(state, key, seconds))
        return;
    const BareFrame& bare = *pairs.bare;
    hudFrameOnce();
    bare.drawOnce();
    std::vector<FrameTimes> times;
    for (auto _ : state) {
        FrameTimes t;
        for (int k = 0; k < kFrameSides; ++k) {
            const int side = (pairs.turn + k) % kFrameSides;
            if (side == kHudSide)
                t.side[side] = keelson::bench::threadSeconds(hudFrameOnce);
            else if (side == kBareSide)
                t.side[side] = keelson::bench::threadSeconds([&] { bare.drawOnce(); });
            else
                t.side[side] = keelson::bench::threadSeconds(floorOnce);
        }
        ++pairs.turn;
        state.SetIterationTime(seconds(t));
        times.push_back(t);
    }
    pairs.runs.keep(std::move(times));
}

double hudSide(const FrameTimes& t) { return t.side[kHudSide]; }
double bareSide(const FrameTimes& t) { return t.side[kBareSide]; }
double hudShare(const FrameTimes& t) { return std::max(t.side[kHudSide] - t.side[kFloorSide], 0.0); }
double bareShare(const FrameTimes& t) { return std::max(t.side[kBareSide] - t.side[kFloorSide], 0.0); }

void BM_Hud_FrameInTurn(benchmark::State& state) { frameSides(state, 0, hudSide); }
void BM_Bare_FrameInTurn(benchmark::State& state) { frameSides(state, 1, bareSide); }
void BM_Hud_FrameShareInTurn(benchmark::State& state) { frameSides(state, 2, hudShare); }
void BM_Bare_FrameShareInTurn(benchmark::State& state) { frameSides(state, 3, bareShare); }

/// One point drawn and the GL waited for, each iteration.
void drawPointsAndFinish(benchmark::State& state)
{
    planeProjection();
    for (auto _ : state) {
        glBegin(GL_POINTS);
        glVertex2f(320.0f, 240.0f);
        glEnd();
        glFinish();
    }
}

/// What any frame waited for costs here before it draws anything: one point drawn and the
/// GL waited for (and the pbuffer copied to the X server).
void BM_GlFinishFloor(benchmark::State& state)
{
    if (!ready(state))
        return;
    drawPointsAndFinish(state);
}

/// The floor drawn into a framebuffer object: no copy to the X server.
void BM_GlFinishFloorInFramebuffer(benchmark::State& state)
{
    if (!ready(state))
        return;
    OwnFramebuffer framebuffer;
    if (!framebuffer.complete()) {
        state.SkipWithError("no framebuffer object");
        return;
    }
    floorOnce(); // into the new framebuffer object once, untimed, as the frame rows do
    drawPointsAndFinish(state);
}

/// The frame's budget: a "benchmark" that takes exactly 0.5 ms an iteration.
void BM_FrameBudget(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(kFrameBudgetSeconds);
}

// The two text rows' sides are read from one loop (PairedRuns): each iteration draws the
// frame's texts through the HUD's text list and through plib directly, one right after the
// other, taking turns to go first, and each side reports its own draw's time. Run one after
// the other, each a single run, each side met the machine's load of its own stretch: under
// load the same build read 0.75 in one run, 1.18 and 1.63 in others.
keelson::bench::PairedRuns& textRuns()
{
    static keelson::bench::PairedRuns runs{keelson::bench::PairedRuns::Turns::EachIteration};
    return runs;
}

/// The seconds of one draw of the frame's texts through the HUD's text list, waited for.
double hudTextsOnce()
{
    const auto start = std::chrono::steady_clock::now();
    context->texts.draw(*context->direct);
    glFinish();
    return keelson::bench::secondsSince(start);
}

/// The seconds of one draw of the same strings at the same pens and sizes by plib's fnt.
double fntStringsOnce(fntRenderer& renderer, fntTexFont* font)
{
    const auto start = std::chrono::steady_clock::now();
    glPushAttrib(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    renderer.setFont(font);
    renderer.begin();
    for (const Put& p : context->puts) {
        renderer.setPointSize(p.size);
        renderer.start2f(p.x, p.y);
        renderer.puts(p.text.c_str());
    }
    renderer.end();
    glDisable(GL_TEXTURE_2D);
    glPopAttrib();
    glFinish();
    return keelson::bench::secondsSince(start);
}

void textSides(benchmark::State& state, bool hud)
{
    if (!ready(state))
        return;
    if (textRuns().report(state, hud))
        return;
    auto* font = static_cast<fntTexFont*>(context->texts.font()->native());
    fntRenderer renderer;
    planeProjection();
    textRuns().runLoop(
        state, hud, [](std::string&) { return hudTextsOnce(); },
        [&](std::string&) { return fntStringsOnce(renderer, font); });
    if (hud)
        state.counters["texts"] = double(context->puts.size());
}

void BM_Hud_FrameTexts(benchmark::State& state) { textSides(state, true); }
void BM_Fnt_SameStrings(benchmark::State& state) { textSides(state, false); }

/// The frame's share above the floor: pairs of a frame and the floor timed in one loop, the
/// frame first in one pair and second in the next, so that neither always follows the other;
/// each iteration's time is the median of its pairs' differences (none below zero).
void frameShare(benchmark::State& state)
{
    constexpr int kPairs = 8;
    std::array<double, kPairs> differences{};
    using Clock = std::chrono::steady_clock;
    auto seconds = [](void (*what)()) {
        const Clock::time_point start = Clock::now();
        what();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    for (auto _ : state) {
        for (int i = 0; i < kPairs; ++i) {
            double frame = 0, floor = 0;
            if (i % 2 == 0) {
                frame = seconds(hudFrameOnce);
                floor = seconds(floorOnce);
            } else {
                floor = seconds(floorOnce);
                frame = seconds(hudFrameOnce);
            }
            differences[static_cast<std::size_t>(i)] = frame - floor;
        }
        std::sort(differences.begin(), differences.end());
        const double median = (differences[kPairs / 2 - 1] + differences[kPairs / 2]) / 2;
        state.SetIterationTime(std::max(median, 0.0));
    }
}

/// The 40-item frame's share of a frame, on the pbuffer as BM_Hud_Frame draws.
void BM_Hud_FrameShare(benchmark::State& state)
{
    if (!ready(state))
        return;
    frameShare(state);
}

osg::Matrixd approachView, approachProjection;
bool approachCamera(osg::Matrixd& mv, osg::Matrixd& proj)
{
    mv = approachView;
    proj = approachProjection;
    return true;
}

/// Shows the layout `name` (the HUD loads it when the current path is set).
void showLayout(const char* name)
{
    avGetNode("/sim/hud/path", 0, true)->setStringValue(name);
    avGetNode("/sim/hud/current-path", true)->setIntValue(0);
}

void BM_Hud_FullFrame(benchmark::State& state)
{
    if (!context->gc || !context->hud) {
        state.SkipWithError("no offscreen context");
        return;
    }
    showLayout("Huds/full.xml");
    const std::size_t items = context->hud->numItems() + context->hud->numLadders();
    if (items < 10) {
        state.SkipWithError("Huds/full.xml did not load");
        return;
    }
    hudFrameOnce();
    for (auto _ : state)
        hudFrameOnce();
    state.counters["items"] = double(items);
    showLayout("hud_frame/frame-40.xml");
}

/// Huds/full.xml drawn into a framebuffer object: the HUD's drawing and the wait for it,
/// without the copy of the pbuffer to the X server.
void BM_Hud_FullFrameInFramebuffer(benchmark::State& state)
{
    if (!context->gc || !context->hud) {
        state.SkipWithError("no offscreen context");
        return;
    }
    showLayout("Huds/full.xml");
    if (context->hud->numItems() + context->hud->numLadders() < 10) {
        state.SkipWithError("Huds/full.xml did not load");
        return;
    }
    {
        OwnFramebuffer framebuffer;
        if (!framebuffer.complete()) {
            state.SkipWithError("no framebuffer object");
        } else {
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            hudFrameOnce();
            for (auto _ : state)
                hudFrameOnce();
            // The frame was drawn there: the HUD's lines and texts lit some of the cleared pixels.
            std::vector<unsigned char> pixels(640u * 480u * 4u);
            glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            int lit = 0;
            for (std::size_t i = 0; i < pixels.size(); i += 4)
                lit += pixels[i] + pixels[i + 1] + pixels[i + 2] > 0;
            state.counters["lit_pixels"] = lit;
            if (lit < 1000)
                state.SkipWithError("the framebuffer object shows no HUD");
        }
    }
    showLayout("hud_frame/frame-40.xml");
}

/// Huds/full.xml's share of a frame, on the pbuffer or in a framebuffer object.
void fullFrameShare(benchmark::State& state, bool inFramebuffer)
{
    if (!context->gc || !context->hud) {
        state.SkipWithError("no offscreen context");
        return;
    }
    showLayout("Huds/full.xml");
    if (context->hud->numItems() + context->hud->numLadders() < 10) {
        state.SkipWithError("Huds/full.xml did not load");
    } else if (inFramebuffer) {
        OwnFramebuffer framebuffer;
        if (!framebuffer.complete()) {
            state.SkipWithError("no framebuffer object");
        } else {
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            frameShare(state);
        }
    } else {
        frameShare(state);
    }
    showLayout("hud_frame/frame-40.xml");
}

void BM_Hud_FullFrameShare(benchmark::State& state)
{
    fullFrameShare(state, false);
}

void BM_Hud_FullFrameShareInFramebuffer(benchmark::State& state)
{
    fullFrameShare(state, true);
}

/// A share row's runs: a fixed count of iterations, each of them eight pairs of frames (a
/// count chosen from the shares' times alone would run the frames and floors many times over),
/// three runs of it, their median the figure.
void shareRuns(benchmark::internal::Benchmark* b)
{
    b->UseManualTime()->Iterations(12)->Repetitions(3)->Unit(benchmark::kMicrosecond);
}

/// The runs of the frames read in turn with the bare drawing (frameSides): a fixed count, so
/// that every side reports the same loops.
void frameTurns(benchmark::internal::Benchmark* b)
{
    b->UseManualTime()->Iterations(60)->Repetitions(5)->Unit(benchmark::kMicrosecond);
}

// The frames and floors in short repetitions (their median the figure), in the time one run
// of each took: a single run was one moment of the machine, and the framebuffer object's
// frame read 0.98 and 0.99 in two make bench runs and 1.14 and 1.19 in the next two.
BENCHMARK(BM_Hud_Frame)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Bare_SameDrawing)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Hud_FullFrame)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_FrameBudget)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GlFinishFloor)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Hud_FullFrameInFramebuffer)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_GlFinishFloorInFramebuffer)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
// 300 draws of each side, in five runs of 60: about the draws each side's single run took.
BENCHMARK(BM_Hud_FrameTexts)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(60)->Repetitions(5);
BENCHMARK(BM_Fnt_SameStrings)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(60)->Repetitions(5);
BENCHMARK(BM_Hud_FrameShare)->Apply(shareRuns);
// The frames in turn with their bare drawing: 300 iterations of the three sides, in five
// repetitions of 60, each row the median of the repetitions' own ratios.
BENCHMARK(BM_Hud_FrameInTurn)->Apply(frameTurns);
BENCHMARK(BM_Bare_FrameInTurn)->Apply(frameTurns);
BENCHMARK(BM_Hud_FrameShareInTurn)->Apply(frameTurns);
BENCHMARK(BM_Bare_FrameShareInTurn)->Apply(frameTurns);
BENCHMARK(BM_Hud_FullFrameShare)->Apply(shareRuns);
BENCHMARK(BM_Hud_FullFrameShareInFramebuffer)->Apply(shareRuns);

void setUp(Context& ctx)
{
    ksLogStream().setLogLevels(KS_INPUT | KS_COCKPIT | KS_INSTRUMENTS, KS_WARN);
    ctx.display = keelson::platform::VirtualDisplay::start("1024x768x24");
    ctx.home = keelson::Dir::tempDir("hud-frame-bench");
    ctx.home.setRemoveOnDestroy();
    ctx.globals = std::make_unique<AVGlobals>();
    theGlobalState = ctx.globals.get();
    ctx.globals->setHomeDir(ctx.home.path());
    const KSPath data(VANESIM_SOURCE_DATA_DIR);
    ctx.globals->setDataRoot(data);
    keelson::ResourceManager::instance()->addBasePath(KSPath(HUD_FRAME_BENCH_DIR), 10);
    keelson::ResourceManager::instance()->addBasePath(data, 0);
    // The HUD's settings as the program starts with them (palette, font).
    KSPropertyNode_ptr defaults(new KSPropertyNode);
    readProperties(data / "defaults.xml", defaults.get());
    if (KSPropertyNode* settings = defaults->getNode("sim/hud"))
        copyProperties(settings, avGetNode("/sim/hud", true));
    avSetInt("/sim/startup/xsize", 640);
    avSetInt("/sim/startup/ysize", 480);
    if (!ctx.display)
        return;
    {
        // The software renderer starts its rasteriser threads (one a processor) for the X
        // connection the pbuffer opens, and hands every frame to them: a frame of a fraction
        // of a millisecond then takes as long as waking them and waiting for the slowest,
        // which the machine's load decides (the floor alone read 0.3 ms at load 30, 0.03 ms
        // drawn here). Rasterised on the program's own thread, a frame is the same work in
        // the same place in every run.
        const keelson::bench::SetEnvironment singleThreaded("LP_NUM_THREADS", "0");
        ctx.gc = offscreenContext();
    }
    if (!ctx.gc)
        return;
    AVFontCache::instance()->fontFolder();
    AVFontCache::instance()->loadFonts();

    // The inputs: mid-range values that light every tape's full span.
    avSetDouble("/bench/hud/pitch-deg", 4.5);
    avSetDouble("/bench/hud/roll-deg", 8.0);
    avSetDouble("/bench/hud/heading-deg", 273.4);
    for (int i = 0; i < 15; ++i)
        avSetDouble("/bench/hud/tape[" + std::to_string(i) + "]", 1234.5 + 377.25 * i);
    for (int i = 0; i < 23; ++i)
        avSetDouble("/bench/hud/label[" + std::to_string(i) + "]", 12.75 * (i + 1) * (i % 2 ? -1 : 1));

    ctx.hud = std::make_unique<HUD>();
    HUD::setViewSource([] { return HUD::ViewParams{}; });
    avGetNode("/sim/hud/path", 0, true)->setStringValue("hud_frame/frame-40.xml");
    avGetNode("/sim/hud/current-path", true)->setIntValue(0);
    ctx.hud->init();
    avGetNode("/sim/hud/visibility[1]", true)->setBoolValue(true);
    ctx.direct = makeDirectHUDGL();

    // One counted frame: what a frame draws, and its texts for the text part.
    ctx.hud->update(1.0 / 60.0);
    CountingGL counting(*ctx.direct);
    ctx.hud->draw(counting);
    glFinish();
    ctx.segments = int(counting.segments());
    ctx.calls = counting.calls;
    ctx.draws = counting.draws;
    ctx.stateChanges = counting.stateChanges;
    ctx.puts = std::move(counting.puts);
    ctx.strokes = std::move(counting.strokes);
    ctx.clips = std::move(counting.clips);
    ctx.texts = ctx.hud->textList();

    // The full layout, with CYVR 08R (as main's airport data has it) in a navigation cache
    // of the bench's own, seen from 1.5 km before the runway and 80 m up.
    ctx.cache.reset(NavDataCache::createInstance());
    {
        NavDataCache::Transaction rows(ctx.cache.get());
        const KSGeod start = KSGeod::fromDegM(-123.20800018310547, 49.190101623535156, 2.7432);
        const PositionedID cyvr = ctx.cache->insertAirport(AVPositioned::AIRPORT, "CYVR", "Vancouver Intl");
        ctx.cache->updatePosition(cyvr, start);
        ctx.cache->insertRunway(AVPositioned::RUNWAY, "08R", start, cyvr, 100.470643924594512, 3484.1646749489,
                                60.96, 0, 0, 1);
        rows.commit();
    }
    avSetString("/sim/presets/airport-id", "CYVR");
    avSetString("/sim/presets/runway", "08R");
    if (KSSharedPtr<AVRunway> runway = HUD::Runway::findRunway()) {
        HUD::Runway::approachCamera(*runway, 1500, 80, 40, approachView, approachProjection);
        HUD::Runway::setCameraSource(approachCamera);
    }
    avSetDouble("/surface-positions/flap-pos-norm", 0.5);
    avSetDouble("/orientation/heading-deg", 100.5);
    avSetDouble("/orientation/roll-deg", 40);
}


} // namespace

int main(int argc, char** argv)
{
    Context ctx;
    context = &ctx;
    setUp(ctx);
    std::printf("frame: %zu items, %zu ladders, %d segments, %zu texts; %d backend calls, %d draws, %d state changes\n",
                ctx.hud ? ctx.hud->numItems() : 0, ctx.hud ? ctx.hud->numLadders() : 0, ctx.segments, ctx.puts.size(),
                ctx.calls, ctx.draws, ctx.stateChanges);
    const int status = keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_Hud_Frame", "BM_FrameBudget", "one frame of a 40-item HUD layout under Xvfb",
          "the frame budget of 0.5 ms", 0},
         {"BM_Hud_FrameInTurn", "BM_Bare_FrameInTurn",
          "one frame of a 40-item HUD layout (processor time, in turn with the same drawing in bare GL)",
          "the same segments and texts in bare GL, the same pixels lit (a tie holds: goal 1.1)", 1.1, {}, true},
         {"BM_Bare_SameDrawing", "BM_FrameBudget", "the same segments and texts in bare GL",
          "the frame budget of 0.5 ms", 0},
         {"BM_Hud_FullFrame", "BM_FrameBudget", "one frame of Huds/full.xml (every item kind, a runway outlined)",
          "the frame budget of 0.5 ms", 1.0},
         {"BM_Hud_FullFrame", "BM_GlFinishFloor", "one frame of Huds/full.xml",
          "one point drawn and waited for (the driver's floor)", 0},
         {"BM_Hud_FullFrameInFramebuffer", "BM_FrameBudget",
          "one frame of Huds/full.xml drawn into a framebuffer object (no copy to the X server)",
          "the frame budget of 0.5 ms", 1.0},
         {"BM_Hud_FullFrameInFramebuffer", "BM_GlFinishFloorInFramebuffer",
          "one frame of Huds/full.xml drawn into a framebuffer object",
          "one point drawn into it and waited for (the driver's floor)", 0},
         {"BM_Hud_FrameTexts", "BM_Fnt_SameStrings", "the frame's texts drawn by the HUD's text list",
          "plib fnt drawing the same strings directly", 1.1},
         {"BM_Hud_FrameShare", "BM_FrameBudget",
          "the 40-item layout's share of a frame (the frame less the driver's floor, timed in pairs)",
          "the frame budget of 0.5 ms", 0},
         {"BM_Hud_FrameShareInTurn", "BM_Bare_FrameShareInTurn",
          "the 40-item layout's share of a frame (the frame less the driver's floor, in turn, processor time)",
          "the bare drawing's share (the same segments and texts less the same floor; a tie holds: goal 1.1)", 1.1,
          {}, true},
         {"BM_Hud_FullFrameShare", "BM_FrameBudget",
          "Huds/full.xml's share of a frame (the frame less the driver's floor, timed in pairs)",
          "the frame budget of 0.5 ms", 1.0},
         {"BM_Hud_FullFrameShareInFramebuffer", "BM_FrameBudget",
          "Huds/full.xml's share of a frame drawn into a framebuffer object (less its floor there)",
          "the frame budget of 0.5 ms", 1.0}});
    ctx.texts = HUD::TextList{};
    HUD::Runway::setCameraSource(nullptr);
    ctx.cache.reset();
    ctx.hud.reset();
    HUD::setViewSource(nullptr);
    ctx.direct.reset();
    AVFontCache::shutdown();
    if (ctx.gc)
        ctx.gc->releaseContext();
    ctx.gc = nullptr;
    ctx.globals.reset();
    theGlobalState = nullptr;
    ctx.display.reset();
    return status;
}
