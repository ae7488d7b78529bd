#pragma once
// Texts of one PUI font drawn in one go. puFont::drawString sets the font's blending and
// texture up around every text and takes it all down again after it; a map with a thousand
// labels then hands the driver a thousand state changes, each of which ends the batch of
// glyphs before it (the software rasteriser sets every draw up anew). A batch sets the same
// state once and draws every text's glyphs in the order the texts were added, with the same
// glyph quads at the same places: the pixels are those of one drawString a text.
//
// The caller sets the colour before draw() (drawString leaves it to the caller too). Every
// text ends where drawString would leave GL: texturing off, the colour-buffer state (alpha
// test, blending and their functions) as it was.
//
// Threads: the thread whose GL context is current (the main thread for PUI).

#include <plib/pu.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class MapTextBatch
{
public:
    /// Queues a text in the font's own encoding (Latin-1), drawn from (x, y) as drawString
    /// draws it. A text stops at its first NUL, as drawString's does.
    void add(std::string_view text, int x, int y);
    bool empty() const { return _texts.empty(); }
    size_t size() const { return _texts.size(); }

    /// Draws the queued texts in `font` and empties the queue (its storage is kept for the
    /// next frame). A font without glyphs draws nothing, as drawString does.
    void draw(const puFont& font);

private:
    struct Text {
        size_t offset; // into _chars, NUL-terminated there
        int x, y;
    };
    std::string _chars;
    std::vector<Text> _texts;
};
