#include "src/Instrumentation/HUD/hud_gl.hpp"

#include <plib/fnt.h>

#include <climits>
#include <vector>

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

/// Whether glyphs drawn from client arrays read the vertices and coordinates they are given
/// and nothing of the caller's: client arrays usable, the client's active unit the first
/// (where plib passes its texture coordinates) and no texture coordinate, colour, normal or
/// secondary colour array on (the program's HUD layer switches every array off before a frame).
bool glyphArraysUsable()
{
    GLint unit = 0;
    glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &unit);
    return clientArraysUsable() && unit == GL_TEXTURE0 && !glIsEnabled(GL_TEXTURE_COORD_ARRAY) &&
           !glIsEnabled(GL_COLOR_ARRAY) && !glIsEnabled(GL_NORMAL_ARRAY) && !glIsEnabled(GL_SECONDARY_COLOR_ARRAY);
}

/// One corner of a glyph's quad: its texture and plane coordinates.
struct GlyphVertex {
    float s, t, x, y;
};

/// The glyph quads plib's fntTexFont::puts draws for `text` with the pen at (x, y), no slant
/// and `size` as the point size, two triangles each, in drawing order. plib draws a glyph as
/// a strip of four corners (left-bottom, left-top, right-bottom, right-top), which the GL
/// rasterises as the triangles 0 1 2 and 2 1 3; the corners and the pen's advance are
/// computed with the same float operations in the same order, so they are the same numbers.
/// Like plib: a newline takes the pen back to x one size lower; a character missing from the
/// font is drawn as its other case if that exists; a missing space advances half the size;
/// any other missing character draws nothing and does not advance.
void appendGlyphs(fntTexFont& font, float x, float y, float size, const char* text, std::vector<GlyphVertex>& out)
{
    const float italic = 0.0f;
    const float originX = x;
    float penX = x, penY = y;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') {
            penX = originX;
            penY -= size;
            continue;
        }
        float advance = 0, sl = 0, sr = 0, tb = 0, tt = 0, vl = 0, vr = 0, vb = 0, vt = 0;
        if (!font.getGlyph(*p, &advance, &sl, &sr, &tb, &tt, &vl, &vr, &vb, &vt)) {
            const auto c = static_cast<unsigned char>(*p);
            char other = 0;
            if (c >= 'A' && c <= 'Z')
                other = char(c + ('a' - 'A'));
            else if (c >= 'a' && c <= 'z')
                other = char(c - ('a' - 'A'));
            if (!other) {
                if (c == ' ')
                    penX += size * 0.5f;
                continue;
            }
            if (!font.getGlyph(other, &advance, &sl, &sr, &tb, &tt, &vl, &vr, &vb, &vt))
                continue;
        }
        const GlyphVertex v0{sl, tb, vl * size + penX, vb * size + penY};
        const GlyphVertex v1{sl, tt, (vl + italic) * size + penX, vt * size + penY};
        const GlyphVertex v2{sr, tb, vr * size + penX, vb * size + penY};
        const GlyphVertex v3{sr, tt, (vr + italic) * size + penX, vt * size + penY};
        out.insert(out.end(), {v0, v1, v2, v2, v1, v3});
        penX += (font.getGap() + (font.isFixedPitch() ? font.getWidth() : advance)) * size;
    }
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

    // A batch's glyphs reach the GL as one vertex array of triangles at endText, in the order
    // plib would draw them one strip at a time (and a strip a draw, where the GL has to pass
    // each strip through its pipeline on its own). The texture and its state are plib's own:
    // the renderer's begin() enables and binds it as before.
    void beginText(const HUD::Font& font) override
    {
        _batchFont = nullptr;
        _glyphs.clear();
        if (auto* tex = static_cast<fntTexFont*>(font.native())) {
            _renderer.setFont(tex);
            _renderer.begin();
            if (glyphArraysUsable())
                _batchFont = tex;
        }
    }
    void putText(const HUD::Font& font, float x, float y, float pointSize, const char* text) override
    {
        if (!font.native())
            return;
        if (_batchFont) {
            appendGlyphs(*_batchFont, x, y, pointSize, text, _glyphs);
            if (_glyphs.size() >= kMaxGlyphVertices)
                drawGlyphs();
            return;
        }
        _renderer.setPointSize(pointSize);
        _renderer.start2f(x, y);
        _renderer.puts(text);
    }
    void endText(const HUD::Font& font) override
    {
        if (!font.native())
            return;
        drawGlyphs();
        _batchFont = nullptr;
        _renderer.end();
    }

private:
    /// Drawn in parts past this many corners (any part of a batch draws the same pixels).
    static constexpr std::size_t kMaxGlyphVertices = 6u * 8192u;

    void drawGlyphs()
    {
        if (_glyphs.empty())
            return;
        glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glVertexPointer(2, GL_FLOAT, sizeof(GlyphVertex), &_glyphs.front().x);
        glTexCoordPointer(2, GL_FLOAT, sizeof(GlyphVertex), &_glyphs.front().s);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(_glyphs.size()));
        glPopClientAttrib();
        // plib's last glTexCoord is the current texture coordinate after its strips.
        glTexCoord2f(_glyphs.back().s, _glyphs.back().t);
        _glyphs.clear();
    }

    fntRenderer _renderer;
    fntTexFont* _batchFont = nullptr; // the batch's font while its glyphs are kept
    std::vector<GlyphVertex> _glyphs;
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
