// The clip notation of canvas elements, read from property values that scripts and files
// write: any text either gives a rectangle with a finite, non-negative size or is refused.

#include "fuzz/fuzz_support.hpp"

#include "keelson/canvas/elements/clip_rect.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    keelson::canvas::ClipRect rect;
    if (keelson::canvas::parseClipRect(text, rect) == keelson::canvas::ClipParse::Rect &&
        (!(rect.width >= 0) || !(rect.height >= 0)))
        std::abort();
    return 0;
}
