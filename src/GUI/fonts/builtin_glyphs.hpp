#pragma once
// The glyph tables of the compiled-in bitmap fonts (written by tools/make_gui_fonts.py):
// for the character codes 1 to 255, each glyph starts at its offset in `data` with one byte
// of advance width, followed by `rows` rows from the bottom up, (width + 7) / 8 bytes each,
// the leftmost pixel in the highest bit. This is the layout plib's bitmap fonts take.

#include <cstdint>

struct AVGlyphTable {
    const unsigned char* data;
    const uint16_t* offsets; // 255 entries: codes 1 to 255
    int rows;
};

/// Sans of 15 rows, sans of 17 rows, bold sans of 15 rows.
extern const AVGlyphTable kGuiSans15;
extern const AVGlyphTable kGuiSans17;
extern const AVGlyphTable kGuiSansBold15;
