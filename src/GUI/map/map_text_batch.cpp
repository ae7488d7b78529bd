/*
 * Collects texts in one character buffer and draws them all between a single begin and end of the
 * glyph font.
 */
#include "src/GUI/map/map_text_batch.hpp"

#include <plib/fnt.h>

#include <GL/gl.h>

namespace {

/// A puFont's glyphs, size and slant, which drawString hands to the glyph font.
struct FontParts : puFont {
    // Copies the font into a derived type, which may read puFont's protected members.
    explicit FontParts(const puFont& font) : puFont(font) {}
    fntFont* glyphs() const { return fnt_font_handle; }
    float size() const { return pointsize; }
    float slantOf() const { return slant; }
};

} // namespace

void MapTextBatch::add(std::string_view text, int x, int y)
{
    const size_t end = text.find('\0');
    if (end != std::string_view::npos)
        text = text.substr(0, end);
    // Stores an offset, not a pointer, because appending may move the buffer: "AB" then "C" get
    // offsets 0 and 3.
    _texts.push_back({_chars.size(), x, y});
    _chars.append(text);
    _chars.push_back('\0');
}

void MapTextBatch::draw(const puFont& font)
{
    const FontParts parts(font);
    fntFont* glyphs = parts.glyphs();
    if (glyphs && !_texts.empty()) {
        // The state drawString sets for each text, once for all of them.
        glPushAttrib(GL_COLOR_BUFFER_BIT);
        glEnable(GL_ALPHA_TEST);
        glEnable(GL_BLEND);
        glAlphaFunc(GL_GREATER, 0.1f);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glyphs->begin();
        for (const Text& text : _texts) {
            sgVec3 at = {static_cast<float>(text.x), static_cast<float>(text.y), 0.0f};
            glyphs->puts(at, parts.size(), parts.slantOf(), _chars.data() + text.offset);
        }
        glyphs->end();
        glPopAttrib();
        // The popped colour-buffer state does not include the texture switch.
        glDisable(GL_TEXTURE_2D);
    }
    // Cleared even when nothing was drawn, so texts never pile up.
    _texts.clear();
    _chars.clear();
}
