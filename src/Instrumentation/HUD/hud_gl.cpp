#include "src/Instrumentation/HUD/hud_gl.hpp"

#include <plib/fnt.h>

namespace {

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
