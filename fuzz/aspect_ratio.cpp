// The fitting attribute of canvas pictures, read from property values that scripts and
// files write: any text gives alignments within none..max, and exactly one of stretch,
// meet and slice holds.

#include "fuzz/fuzz_support.hpp"

#include "keelson/misc/svg_preserve_aspect_ratio.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using keelson::SVGpreserveAspectRatio;
    const SVGpreserveAspectRatio value = SVGpreserveAspectRatio::parse(text);
    if (value.alignX() < SVGpreserveAspectRatio::ALIGN_NONE || value.alignX() > SVGpreserveAspectRatio::ALIGN_MAX ||
        value.alignY() < SVGpreserveAspectRatio::ALIGN_NONE || value.alignY() > SVGpreserveAspectRatio::ALIGN_MAX)
        std::abort();
    if (int(value.isStretch()) + int(value.isMeet()) + int(value.isSlice()) != 1)
        std::abort();
    if (!(value == value))
        std::abort();
    return 0;
}
