#include "src/Instrumentation/HUD/hud_gl.hpp"

#include <plib/fnt.h>

#include <climits>

void HUDGL::lines(const HUD::LineSegment* segments, std::size_t count)
{
    begin(GL_LINES);
    for (std::size_t i = 0; i < count; ++i) {
        vertex(segments[i].x1, segments[i].y1);
        vertex(segments[i].x2, segments[i].y2);
    }
    end();
}

namespace {

// A segment is read by the GL as two vertices of two floats, one after the other.
static_assert(sizeof(HUD::LineSegment) == 4 * sizeof(float), "a segment is four packed floats");

/// Whether a client-memory vertex array reaches the GL as a pointer: not while a buffer
/// object is bound to GL_ARRAY_BUFFER (the GL would take the pointer as an offset into it).
bool clientArraysUsable()
{
    GLint buffer = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
    return buffer == 0;
}

class DirectGL final : public HUDGL
{
public:
    void viewport(int x, int y, int width, int height) override { glViewport(x, y, width, height); }
    void enable(GLenum cap) override { glEnable(cap); }
    void disable(GLenum cap) override { glDisable(cap); }
    void blendFunc(GLenum source, GLenum destination) override { glBlendFunc(source, destination); }
    void alphaFunc(GLenum function, float reference) override { glAlphaFunc(function, reference); }
    void hint(GLenum target, GLenum mode) override { glHint(target, mode); }
    void color3(float r, float g, float b) override { glColor3f(r, g, b); }
    void color4(float r, float g, float b, float a) override { glColor4f(r, g, b, a); }
    void lineWidth(float width) override { glLineWidth(width); }
    void pointSize(float size) override { glPointSize(size); }
    void lineStipple(int factor, unsigned short pattern) override { glLineStipple(factor, pattern); }
    void clipPlane(int index, const double plane[4]) override { glClipPlane(GLenum(GL_CLIP_PLANE0 + index), plane); }
    void pushAttrib(GLbitfield bits) override { glPushAttrib(bits); }
    void popAttrib() override { glPopAttrib(); }

    void matrixMode(GLenum mode) override { glMatrixMode(mode); }
    void pushMatrix() override { glPushMatrix(); }
    void popMatrix() override { glPopMatrix(); }
    void loadIdentity() override { glLoadIdentity(); }
    void ortho(double l, double r, double b, double t, double n, double f) override { glOrtho(l, r, b, t, n, f); }
    void loadMatrix(const double m[16]) override { glLoadMatrixd(m); }
    void multMatrix(const double m[16]) override { glMultMatrixd(m); }
    void scale(float x, float y, float z) override { glScalef(x, y, z); }
    void translate(float x, float y, float z) override { glTranslatef(x, y, z); }
    void rotate(float degrees, float x, float y, float z) override { glRotatef(degrees, x, y, z); }

    void begin(GLenum mode) override { glBegin(mode); }
    void vertex(float x, float y) override { glVertex2f(x, y); }
    void end() override { glEnd(); }
    void lines(const HUD::LineSegment* segments, std::size_t count) override
    {
        // One draw of the list: the same vertices, in the same order, as glBegin(GL_LINES)
        // would pass one by one, without a call and a copy of the current attributes each.
        if (count == 0)
            return;
        if (count > std::size_t(INT_MAX / 2) || !clientArraysUsable()) {
            HUDGL::lines(segments, count);
            return;
        }
        glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(2, GL_FLOAT, 2 * sizeof(float), &segments->x1);
        glDrawArrays(GL_LINES, 0, GLsizei(count * 2));
        glPopClientAttrib();
    }

    void beginText(const HUD::Font& font) override
    {
        if (auto* tex = static_cast<fntTexFont*>(font.native())) {
            _renderer.setFont(tex);
            _renderer.begin();
        }
    }
    void putText(const HUD::Font& font, float x, float y, float pointSize, const char* text) override
    {
        if (!font.native())
            return;
        _renderer.setPointSize(pointSize);
        _renderer.start2f(x, y);
        _renderer.puts(text);
    }
    void endText(const HUD::Font& font) override
    {
        if (font.native())
            _renderer.end();
    }

private:
    fntRenderer _renderer;
};

class TexFont final : public HUD::Font
{
public:
    TexFont(fntTexFont* font, float pointSize) : _font(font) { setPointSize(pointSize); }
    HUD::TextBox bbox(const char* text, float size) const override
    {
        float left = 0, right = 0, bottom = 0, top = 0;
        _font->getBBox(text, size, 0.0f, &left, &right, &bottom, &top);
        return {left, right, bottom, top};
    }
    float gap() const override { return _font->getGap(); }
    void* native() const override { return _font; }

private:
    fntTexFont* _font;
};

} // namespace

std::unique_ptr<HUDGL> makeDirectHUDGL() { return std::make_unique<DirectGL>(); }

std::unique_ptr<HUD::Font> makeTexFont(void* font, float pointSize)
{
    return std::make_unique<TexFont>(static_cast<fntTexFont*>(font), pointSize);
}
