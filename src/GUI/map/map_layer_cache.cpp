#include "src/GUI/map/map_layer_cache.hpp"

#include "keelson/debug/logstream.hpp"

#include <osg/GL>
#include <osg/GLExtensions>

#include <algorithm>
#include <cmath>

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
    return true;
}

void MapLayerCache::composite(int shiftX, int shiftY) const
{
    // The widget's box relative to its centre, and the part of the image shifted onto it: one
    // pixel of the image on one of the map, so the copy needs no scissor.
    const int w = _drawnView.width, h = _drawnView.height;
    const float x0 = static_cast<float>(-(w / 2)), y0 = static_cast<float>(-(h / 2));
    const float x1 = x0 + static_cast<float>(w), y1 = y0 + static_cast<float>(h);
    const float u0 = static_cast<float>(kMarginPx - shiftX) / static_cast<float>(_imageWidth);
    const float v0 = static_cast<float>(kMarginPx - shiftY) / static_cast<float>(_imageHeight);
    const float u1 = u0 + static_cast<float>(w) / static_cast<float>(_imageWidth);
    const float v1 = v0 + static_cast<float>(h) / static_cast<float>(_imageHeight);
    GLint previousTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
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
    glBegin(GL_QUADS);
    glTexCoord2f(u0, v0);
    glVertex2f(x0, y0);
    glTexCoord2f(u1, v0);
    glVertex2f(x1, y0);
    glTexCoord2f(u1, v1);
    glVertex2f(x1, y1);
    glTexCoord2f(u0, v1);
    glVertex2f(x0, y1);
    glEnd();
    glPopAttrib();
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
}
