#pragma once
// The clip notation of canvas elements: rect(top, right, bottom, left) as in CSS 2.1, the
// numbers separated by commas or blanks and optionally followed by "px".
//
// Threads: any; the parser keeps no state.

#include <string_view>

namespace keelson::canvas {

struct ClipRect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

enum class ClipParse {
    Rect,     ///< a rectangle was read
    Auto,     ///< empty or "auto": no clip
    Invalid,  ///< not a rect() of four numbers
    Negative, ///< right before left or bottom above top
};

/// Reads `text` into `rect` (changed only for ClipParse::Rect).
ClipParse parseClipRect(std::string_view text, ClipRect& rect);

} // namespace keelson::canvas
