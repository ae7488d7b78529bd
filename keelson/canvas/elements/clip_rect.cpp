#include "keelson/canvas/elements/clip_rect.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace keelson::canvas {

ClipParse parseClipRect(std::string_view text, ClipRect& rect)
{
    if (text.empty() || text == "auto")
        return ClipParse::Auto;
    if (text.size() < 6 || text.substr(0, 5) != "rect(" || text.back() != ')')
        return ClipParse::Invalid;

    // strtod needs a terminated buffer; the closing parenthesis stops every number.
    const std::string buffer(text);
    const char* const last = buffer.c_str() + buffer.size() - 1;
    const char* pos = buffer.c_str() + 5;
    float values[4];
    int count = 0;
    for (; count < 4; ++count) {
        while (pos < last && std::string_view(", \t\npx").find(*pos) != std::string_view::npos)
            ++pos;
        if (pos >= last)
            break;
        char* end = nullptr;
        const double v = std::strtod(pos, &end);
        if (end == pos)
            break;
        // Beyond single precision the rectangle means nothing (and cannot be converted).
        if (std::fabs(v) > std::numeric_limits<float>::max())
            return ClipParse::Invalid;
        values[count] = static_cast<float>(v);
        pos = end;
    }
    if (count < 4)
        return ClipParse::Invalid;

    const float top = values[0], right = values[1], bottom = values[2], left = values[3];
    const float width = right - left;
    const float height = bottom - top;
    // NaN sizes are refused like negative ones: a clip must have a size.
    if (!(width >= 0) || !(height >= 0))
        return ClipParse::Negative;
    rect = {left, top, width, height};
    return ClipParse::Rect;
}

} // namespace keelson::canvas
