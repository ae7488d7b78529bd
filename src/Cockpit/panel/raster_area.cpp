/*
 * Collects quads and lines in logical pixels and paints them as OpenGL quads scaled to a screen
 * rectangle. Drawing calls clip against the current rectangle and append to a queue; finish()
 * copies the queue, clip and colours into a ready frame, and draw() swaps that frame out and
 * renders it. The lock covers just these two hand-overs, so one thread can fill the queue while
 * another draws. finish() leaves the queue as it is, so a new picture starts with clear().
 */
#include "src/Cockpit/panel/raster_area.hpp"

#include "src/Cockpit/panel/panel.hpp"

#include <osg/GL>
#include <osg/StateSet>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

osg::StateSet* rasterState()
{
    // Built on first use and shared by all areas, so it must hold nothing that belongs to one of
    // them.
    static osg::ref_ptr<osg::StateSet> state = [] {
        osg::ref_ptr<osg::StateSet> s = new osg::StateSet;
        s->setTextureMode(0, GL_TEXTURE_2D, osg::StateAttribute::OFF);
        s->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
        return s;
    }();
    return state.get();
}

void setColour(const osg::Vec4f& colour)
{
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, colour.ptr());
    glColor4fv(colour.ptr());
}

void quad(float x0, float y0, float x1, float y1)
{
    glBegin(GL_QUADS);
    glNormal3f(0, 0, 0);
    glVertex2f(x0, y0);
    glVertex2f(x1, y0);
    glVertex2f(x1, y1);
    glVertex2f(x0, y1);
    glEnd();
}

} // namespace

// Logical sizes below 1 become 1, which keeps the scale divisions in draw() away from zero and
// gives the first clip rectangle at least one pixel.
RasterArea2D::RasterArea2D(int logicalWidth, int logicalHeight, int screenWidth, int screenHeight, int screenX,
                           int screenY)
    : _logicalW(std::max(1, logicalWidth)), _logicalH(std::max(1, logicalHeight)), _screenW(screenWidth), _screenH(screenHeight),
      _screenX(screenX), _screenY(screenY)
{
    resetClipRect();
}

// Corners may come in any order and both belong to the quad. With a clip from 0 to 159, x from 170
// to 150 is queued as 150 to 159, while a quad wholly outside is dropped. draw() does not clip
// quads again.
void RasterArea2D::drawQuad(int x1, int y1, int x2, int y2, bool invert)
{
    if (x1 > x2)
        std::swap(x1, x2);
    if (y1 > y2)
        std::swap(y1, y2);
    x1 = std::max(x1, _clipX1);
    if (x1 > _clipX2)
        return;
    x2 = std::min(x2, _clipX2);
    if (x2 < _clipX1)
        return;
    y1 = std::max(y1, _clipY1);
    if (y1 > _clipY2)
        return;
    y2 = std::min(y2, _clipY2);
    if (y2 < _clipY1)
        return;
    _queue.push_back({QUAD, x1, y1, x2, y2, invert});
}

// Example with a clip from x = 0 to 159: for (-10, 5) to (10, 5) the left edge gives r = -10 / -20
// = 0.5, so t0 is 0.5 and the queued line runs from (0, 5) to (10, 5).
void RasterArea2D::drawLine(int x1, int y1, int x2, int y2)
{
    // Liang-Barsky: the part of the segment inside the clip rectangle, as a parameter range.
    const float p[4] = {float(x1 - x2), float(x2 - x1), float(y1 - y2), float(y2 - y1)};
    const float q[4] = {float(x1 - _clipX1), float(_clipX2 - x1), float(y1 - _clipY1), float(_clipY2 - y1)};
    float t0 = 0, t1 = 1;
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            // The segment runs parallel to this edge, so it lies wholly on one side; a negative q
            // means outside.
            if (q[i] < 0)
                return;
        } else {
            const float r = q[i] / p[i];
            if (p[i] < 0)
                t0 = std::max(t0, r);
            else
                t1 = std::min(t1, r);
        }
        if (t0 > t1)
            return;
    }
    const float dx = float(x2 - x1), dy = float(y2 - y1);
    _queue.push_back({LINE, int(dx * t0 + float(x1) + 0.5f), int(dy * t0 + float(y1) + 0.5f),
                      int(dx * t1 + float(x1) + 0.5f), int(dy * t1 + float(y1) + 0.5f), false});
}

// Bounds are inclusive and affect quads and lines queued from now on; those already queued keep
// their clipped ends.
void RasterArea2D::setClipRect(int x1, int y1, int x2, int y2)
{
    _clipX1 = x1, _clipY1 = y1, _clipX2 = x2, _clipY2 = y2;
}

void RasterArea2D::resetClipRect() { setClipRect(0, 0, _logicalW - 1, _logicalH - 1); }

void RasterArea2D::setForegroundColour(float r, float g, float b, float a) { _foreground.set(r, g, b, a); }

void RasterArea2D::setBackgroundColour(float r, float g, float b, float a) { _background.set(r, g, b, a); }

void RasterArea2D::clear() { _queue.clear(); }

void RasterArea2D::finish()
{
    std::lock_guard<std::mutex> lock(_handOver);
    _ready.commands = _queue;
    _ready.clipX1 = _clipX1, _ready.clipY1 = _clipY1, _ready.clipX2 = _clipX2, _ready.clipY2 = _clipY2;
    _ready.foreground = _foreground;
    _ready.background = _background;
}

// Bresenham's line with both ends included, stepping along the longer axis: (0, 0) to (4, 2) gives
// (0,0), (1,1), (2,1), (3,2), (4,2). Ends are ordered left to right first, so x only grows. A
// single point takes the second branch and yields one pixel.
std::vector<std::pair<int, int>> RasterArea2D::linePixels(int x1, int y1, int x2, int y2)
{
    std::vector<std::pair<int, int>> pixels;
    if (x2 < x1) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    const int dx = x2 - x1, dy = std::abs(y2 - y1), step = y2 < y1 ? -1 : 1;
    if (dy < dx) {
        int err = dx / 2, y = y1;
        for (int x = x1; x <= x2; ++x) {
            pixels.emplace_back(x, y);
            err += dy;
            if (err >= dx) {
                y += step;
                err -= dx;
            }
        }
    } else {
        int err = dy / 2, x = x1;
        for (int y = y1;; y += step) {
            pixels.emplace_back(x, y);
            if (y == y2)
                break;
            err += dx;
            if (err >= dy) {
                x += 1;
                err -= dy;
            }
        }
    }
    return pixels;
}

// Logical pixel x fills the span from x to x + 1 after scaling: 160 logical pixels on 320 screen
// units make pixel 3 cover 6 to 8. The clip test uses the rectangle handed over by finish().
void RasterArea2D::pixelQuad(const Frame& frame, int x, int y, bool invert, bool clipped) const
{
    if (clipped && (x < frame.clipX1 || x > frame.clipX2 || y < frame.clipY1 || y > frame.clipY2))
        return;
    const float sx = float(_screenW) / float(_logicalW), sy = float(_screenH) / float(_logicalH);
    setColour(invert ? frame.background : frame.foreground);
    quad(float(_screenX) + float(x) * sx, float(_screenY) + float(y) * sy, float(_screenX) + float(x + 1) * sx,
         float(_screenY) + float(y + 1) * sy);
}

void RasterArea2D::draw(osg::State& state)
{
    {
        std::lock_guard<std::mutex> lock(_handOver);
        std::swap(_drawing, _ready);
        _ready.commands.clear();
        // The swap left the settings of an older frame in _ready. Copying the current ones back
        // means that a draw with no finish() in between still has the right background colour.
        _ready.clipX1 = _drawing.clipX1, _ready.clipY1 = _drawing.clipY1;
        _ready.clipX2 = _drawing.clipX2, _ready.clipY2 = _drawing.clipY2;
        _ready.foreground = _drawing.foreground;
        _ready.background = _drawing.background;
    }
    avPanelPushState(state, rasterState());
    glPushAttrib(GL_ENABLE_BIT);
    glDisable(GL_COLOR_MATERIAL);
    // Clip planes still enabled from earlier drawing would cut the area; glPopAttrib() brings them
    // back.
    for (GLenum plane : {GL_CLIP_PLANE0, GL_CLIP_PLANE1, GL_CLIP_PLANE2, GL_CLIP_PLANE3})
        glDisable(plane);

    setColour(_drawing.background);
    quad(float(_screenX), float(_screenY), float(_screenX + _screenW), float(_screenY + _screenH));
    const float sx = float(_screenW) / float(_logicalW), sy = float(_screenH) / float(_logicalH);
    for (const DrawCommand& c : _drawing.commands) {
        switch (c.kind) {
        case LINE:
            for (const auto& [x, y] : linePixels(c.x1, c.y1, c.x2, c.y2))
                pixelQuad(_drawing, x, y, false, true);
            break;
        case QUAD:
            // One foreground and one background serve the whole frame, namely those set when
            // finish() ran. The + 1 includes the last column and row.
            setColour(c.invert ? _drawing.background : _drawing.foreground);
            quad(float(_screenX) + float(c.x1) * sx, float(_screenY) + float(c.y1) * sy,
                 float(_screenX) + float(c.x2 + 1) * sx, float(_screenY) + float(c.y2 + 1) * sy);
            break;
        case PIXEL:
            pixelQuad(_drawing, c.x1, c.y1, c.invert, true);
            break;
        }
    }
    _drawing.commands.clear();
    glPopAttrib();
    avPanelPopState(state);
}
