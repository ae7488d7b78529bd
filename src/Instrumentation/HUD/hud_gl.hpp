// The OpenGL calls the HUD makes, behind one interface: the real backend forwards each call
// to the immediate-mode GL of the current context (and its texts to plib's font renderer);
// tests put a recording backend in its place and check what a frame draws, or that it
// draws nothing, without a window.
//
// Threads: the thread that holds the GL context (the renderer's draw thread).
#pragma once

#include "src/Instrumentation/HUD/hud.hpp"

#include <osg/GL>

#include <cstddef>
#include <memory>

class HUDGL
{
public:
    virtual ~HUDGL() = default;

    virtual void viewport(int x, int y, int width, int height) = 0;
    virtual void enable(GLenum cap) = 0;
    virtual void disable(GLenum cap) = 0;
    virtual void blendFunc(GLenum source, GLenum destination) = 0;
    virtual void alphaFunc(GLenum function, float reference) = 0;
    virtual void hint(GLenum target, GLenum mode) = 0;
    virtual void color3(float r, float g, float b) = 0;
    virtual void color4(float r, float g, float b, float a) = 0;
    virtual void lineWidth(float width) = 0;
    virtual void pointSize(float size) = 0;
    virtual void lineStipple(int factor, unsigned short pattern) = 0;
    virtual void clipPlane(int index, const double plane[4]) = 0;
    virtual void pushAttrib(GLbitfield bits) = 0;
    virtual void popAttrib() = 0;

    virtual void matrixMode(GLenum mode) = 0;
    virtual void pushMatrix() = 0;
    virtual void popMatrix() = 0;
    virtual void loadIdentity() = 0;
    virtual void ortho(double left, double right, double bottom, double top, double zNear, double zFar) = 0;
    /// Column-major, as glLoadMatrixd and glMultMatrixd take it.
    virtual void loadMatrix(const double m[16]) = 0;
    virtual void multMatrix(const double m[16]) = 0;
    virtual void scale(float x, float y, float z) = 0;
    virtual void translate(float x, float y, float z) = 0;
    virtual void rotate(float degrees, float x, float y, float z) = 0;

    virtual void begin(GLenum mode) = 0;
    virtual void vertex(float x, float y) = 0;
    virtual void end() = 0;
    /// Independent lines, two vertices a segment in list order: by default begin(GL_LINES),
    /// the vertices and end(), which is what a recording or forwarding backend sees. The real
    /// backend hands the whole list to the GL as one vertex array instead of a call a vertex.
    virtual void lines(const HUD::LineSegment* segments, std::size_t count);

    /// A batch of texts in one font; putText draws one string with its pen at (x, y). Between
    /// beginText and endText no other call is made: the real backend may hold the batch's
    /// glyphs and hand them to the GL in one draw, in order, at endText.
    virtual void beginText(const HUD::Font& font) = 0;
    virtual void putText(const HUD::Font& font, float x, float y, float pointSize, const char* text) = 0;
    virtual void endText(const HUD::Font& font) = 0;
};

/// The backend over the GL of the current context.
std::unique_ptr<HUDGL> makeDirectHUDGL();

/// The HUD's font over a plib texture font (not owned).
std::unique_ptr<HUD::Font> makeTexFont(void* fntTexFontPointer, float pointSize);
