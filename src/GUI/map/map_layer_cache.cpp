#include "src/GUI/map/map_layer_cache.hpp"

#include "keelson/debug/logstream.hpp"

#include <osg/GL>
#include <osg/GLExtensions>

#include <algorithm>
#include <cmath>
#include <cstdint>

#ifndef GL_FRAMEBUFFER
#define GL_FRAMEBUFFER 0x8D40
#endif
#ifndef GL_DRAW_FRAMEBUFFER
#define GL_DRAW_FRAMEBUFFER 0x8CA9
#endif
#ifndef GL_READ_FRAMEBUFFER
#define GL_READ_FRAMEBUFFER 0x8CA8
#endif
#ifndef GL_DRAW_FRAMEBUFFER_BINDING
#define GL_DRAW_FRAMEBUFFER_BINDING 0x8CA6
#endif
#ifndef GL_READ_FRAMEBUFFER_BINDING
#define GL_READ_FRAMEBUFFER_BINDING 0x8CAA
#endif
#ifndef GL_COLOR_ATTACHMENT0
#define GL_COLOR_ATTACHMENT0 0x8CE0
#endif
#ifndef GL_FRAMEBUFFER_COMPLETE
#define GL_FRAMEBUFFER_COMPLETE 0x8CD5
#endif
#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
#ifndef GL_UNSIGNED_INT_8_8_8_8_REV
#define GL_UNSIGNED_INT_8_8_8_8_REV 0x8367
#endif

// The framebuffer-object entry points, looked up once from the driver.
struct MapLayerCache::Gl {
    void(GL_APIENTRY* genFramebuffers)(GLsizei, GLuint*) = nullptr;
    void(GL_APIENTRY* deleteFramebuffers)(GLsizei, const GLuint*) = nullptr;
    void(GL_APIENTRY* bindFramebuffer)(GLenum, GLuint) = nullptr;
    void(GL_APIENTRY* framebufferTexture2D)(GLenum, GLenum, GLenum, GLuint, GLint) = nullptr;
    GLenum(GL_APIENTRY* checkFramebufferStatus)(GLenum) = nullptr;
    void(GL_APIENTRY* blendFuncSeparate)(GLenum, GLenum, GLenum, GLenum) = nullptr;
    bool ok = false;

    static const Gl* get()
    {
        static const Gl gl = [] {
            Gl g;
            g.ok = osg::setGLExtensionFuncPtr(g.genFramebuffers, "glGenFramebuffers")
                   && osg::setGLExtensionFuncPtr(g.deleteFramebuffers, "glDeleteFramebuffers")
                   && osg::setGLExtensionFuncPtr(g.bindFramebuffer, "glBindFramebuffer")
                   && osg::setGLExtensionFuncPtr(g.framebufferTexture2D, "glFramebufferTexture2D")
                   && osg::setGLExtensionFuncPtr(g.checkFramebufferStatus, "glCheckFramebufferStatus")
                   && osg::setGLExtensionFuncPtr(g.blendFuncSeparate, "glBlendFuncSeparate");
            return g;
        }();
        return &gl;
    }
};

namespace {

// The framebuffers drawn to and read from (the window's, or one the scene's cameras bound).
struct Bindings {
    GLint draw = 0, read = 0;
    static Bindings current()
    {
        Bindings b;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &b.draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &b.read);
        return b;
    }
    template <class G>
    void restore(const G& gl) const
    {
        gl.bindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
        gl.bindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    }
};

} // namespace

MapLayerCache::~MapLayerCache()
{
    releaseImage();
}

void MapLayerCache::setEnabled(bool enabled)
{
    _enabled = enabled; // the image keeps the view it was drawn for
}

void MapLayerCache::releaseImage()
{
    if (_framebuffer && _gl)
        _gl->deleteFramebuffers(1, &_framebuffer);
    if (_texture)
        glDeleteTextures(1, &_texture);
    _framebuffer = _texture = 0;
    _imageWidth = _imageHeight = 0;
    _runs.clear();
    _valid = false;
}

void MapLayerCache::draw(const MapProjection& projection, const View& view, const std::function<void()>& drawLayer)
{
    _rebuiltLast = false;
    _usedImage = false;
    if (!_enabled || _failed || view.width <= 0 || view.height <= 0) {
        drawLayer();
        return;
    }
    int shiftX = 0, shiftY = 0;
    if (!reusable(projection, view, shiftX, shiftY)) {
        shiftX = shiftY = 0;
        if (!render(view, drawLayer)) {
            drawLayer();
            return;
        }
        _drawnProjection = projection;
        _drawnView = view;
        _valid = true;
        _rebuiltLast = true;
        ++_rebuilds;
    }
    composite(shiftX, shiftY);
    _usedImage = true;
}

bool MapLayerCache::reusable(const MapProjection& projection, const View& view, int& shiftX, int& shiftY) const
{
    if (!_valid || view.width != _drawnView.width || view.height != _drawnView.height
        || view.contentKey != _drawnView.contentKey || projection.zoomLevel() != _drawnProjection.zoomLevel()
        || projection.upHeadingDeg() != _drawnProjection.upHeadingDeg())
        return false;
    // Where the image's centre lies now, to the nearest pixel.
    const MapPoint moved = projection.project(_drawnProjection.centre());
    if (!std::isfinite(moved.x) || !std::isfinite(moved.y))
        return false;
    shiftX = static_cast<int>(std::lround(moved.x));
    shiftY = static_cast<int>(std::lround(moved.y));
    if (std::abs(shiftX) > kMarginPx || std::abs(shiftY) > kMarginPx)
        return false;
    // The shifted image against the projection at the widget's corners and edge middles,
    // where the projection departs furthest from a shift.
    const double hw = view.width / 2.0, hh = view.height / 2.0;
    const MapPoint probes[] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}, {0, -hh}, {0, hh}, {-hw, 0}, {hw, 0}};
    for (const MapPoint& shown : probes) {
        const MapPoint inImage{shown.x - shiftX, shown.y - shiftY};
        const MapPoint truth = projection.project(_drawnProjection.unproject(inImage));
        if (!(std::hypot(truth.x - shown.x, truth.y - shown.y) <= kMaxShiftErrorPx))
            return false;
    }
    return true;
}

bool MapLayerCache::makeImage(int width, int height)
{
    if (_texture && width == _imageWidth && height == _imageHeight)
        return true;
    releaseImage();
    _gl = Gl::get();
    if (!_gl->ok) {
        KS_LOG(KS_GUI, KS_INFO, "map: no framebuffer objects, the map draws every symbol each frame");
        return false;
    }
    GLint previousTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    const Bindings previous = Bindings::current();
    glGenTextures(1, &_texture);
    glBindTexture(GL_TEXTURE_2D, _texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Blue-green-red-alpha, the layout of the window's pixels: the copy onto the map is then a
    // plain blend of rows.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    _gl->genFramebuffers(1, &_framebuffer);
    _gl->bindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
    _gl->framebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, _texture, 0);
    const GLenum status = _gl->checkFramebufferStatus(GL_FRAMEBUFFER);
    previous.restore(*_gl);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        KS_LOG(KS_GUI, KS_INFO, "map: offscreen image incomplete (" << status << "), the map draws every symbol each frame");
        releaseImage();
        return false;
    }
    _imageWidth = width;
    _imageHeight = height;
    return true;
}

bool MapLayerCache::render(const View& view, const std::function<void()>& drawLayer)
{
    const int width = view.width + 2 * kMarginPx, height = view.height + 2 * kMarginPx;
    if (!makeImage(width, height)) {
        _failed = true;
        return false;
    }
    const Bindings previous = Bindings::current();
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT | GL_VIEWPORT_BIT | GL_SCISSOR_BIT | GL_LINE_BIT | GL_CURRENT_BIT);
    _gl->bindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // Colours as drawn on the map, alpha as their cover: the image holds premultiplied
    // colours, which the copy lays over the map as the symbols themselves would be.
    glEnable(GL_BLEND);
    _gl->blendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, width, 0, height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // The widget's centre lands on the same pixel corner as on the map (halves truncated).
    glTranslatef(static_cast<float>(kMarginPx + view.width / 2), static_cast<float>(kMarginPx + view.height / 2), 0.0f);
    drawLayer();
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    previous.restore(*_gl);
    glPopAttrib();
    findOccupiedTiles();
    return true;
}

void MapLayerCache::findOccupiedTiles()
{
    _runs.clear();
    const int width = _imageWidth, height = _imageHeight;
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    const Bindings previous = Bindings::current();
    GLint packAlignment = 4, packRowLength = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &packRowLength);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    _gl->bindFramebuffer(GL_READ_FRAMEBUFFER, _framebuffer);
    glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
    previous.restore(*_gl);
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, packRowLength);
    // A premultiplied pixel that covers nothing is all zero: any other bit marks its tile.
    const int columns = (width + kTilePx - 1) / kTilePx;
    std::vector<uint32_t> cover(static_cast<size_t>(columns));
    for (int ty = 0; ty < height; ty += kTilePx) {
        std::fill(cover.begin(), cover.end(), 0u);
        const int y1 = std::min(ty + kTilePx, height);
        for (int y = ty; y < y1; ++y) {
            const uint32_t* row = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
            for (int x = 0; x < width; ++x)
                cover[static_cast<size_t>(x / kTilePx)] |= row[x];
        }
        for (int c = 0; c < columns;) {
            if (!cover[static_cast<size_t>(c)]) {
                ++c;
                continue;
            }
            const int first = c;
            while (c < columns && cover[static_cast<size_t>(c)])
                ++c;
            _runs.push_back({first * kTilePx, ty, std::min(c * kTilePx, width), y1});
        }
    }
}

void MapLayerCache::composite(int shiftX, int shiftY)
{
    // The widget's box relative to its centre, and the part of the image shifted onto it: one
    // pixel of the image on one of the map, so the copy needs no scissor. Image pixel (u, v)
    // lands on (u + dx, v + dy).
    const int w = _drawnView.width, h = _drawnView.height;
    const int left = -(w / 2), bottom = -(h / 2);
    const int u0 = kMarginPx - shiftX, v0 = kMarginPx - shiftY; // the image's pixel at the box's corner
    const int dx = left - u0, dy = bottom - v0;
    const float su = 1.0f / static_cast<float>(_imageWidth), sv = 1.0f / static_cast<float>(_imageHeight);
    _copiedPixels = 0;
    // The texture bit keeps the bound texture too: the copy asks the driver for nothing.
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_CURRENT_BIT);
    glBindTexture(GL_TEXTURE_2D, _texture);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(1, 1, 1, 1);
    // The runs cut to the part of the image the box shows. Where they cover nearly all of it,
    // the many pieces cost the rasterizer more than the few empty pixels they leave out: one
    // piece then lays the whole box.
    std::vector<Run> pieces;
    pieces.reserve(_runs.size());
    for (const Run& run : _runs) {
        const Run cut{std::max(run.x0, u0), std::max(run.y0, v0), std::min(run.x1, u0 + w), std::min(run.y1, v0 + h)};
        if (cut.x0 < cut.x1 && cut.y0 < cut.y1) {
            pieces.push_back(cut);
            _copiedPixels += static_cast<long long>(cut.x1 - cut.x0) * (cut.y1 - cut.y0);
        }
    }
    if (_copiedPixels > static_cast<long long>(w) * h * kMaxOccupiedShare) {
        pieces.assign(1, Run{u0, v0, u0 + w, v0 + h});
        _copiedPixels = static_cast<long long>(w) * h;
    }
    glBegin(GL_QUADS);
    for (const Run& piece : pieces) {
        const int x0 = piece.x0, x1 = piece.x1, y0 = piece.y0, y1 = piece.y1;
        const float s0 = static_cast<float>(x0) * su, s1 = static_cast<float>(x1) * su;
        const float t0 = static_cast<float>(y0) * sv, t1 = static_cast<float>(y1) * sv;
        const float X0 = static_cast<float>(x0 + dx), X1 = static_cast<float>(x1 + dx);
        const float Y0 = static_cast<float>(y0 + dy), Y1 = static_cast<float>(y1 + dy);
        glTexCoord2f(s0, t0);
        glVertex2f(X0, Y0);
        glTexCoord2f(s1, t0);
        glVertex2f(X1, Y0);
        glTexCoord2f(s1, t1);
        glVertex2f(X1, Y1);
        glTexCoord2f(s0, t1);
        glVertex2f(X0, Y1);
    }
    glEnd();
    glPopAttrib();
}
