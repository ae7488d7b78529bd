// Path texts of canvas path elements, written by scripts and instrument files: any text
// either parses or is refused with the segments before the fault kept whole.

#include "fuzz/fuzz_support.hpp"

#include "keelson/canvas/elements/svg_path.hpp"
#include "keelson/canvas/vg/segments.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> commands;
    std::vector<float> coordinates;
    keelson::canvas::parseSVGPath(text, commands, coordinates);
    size_t expected = 0;
    for (uint8_t c : commands) {
        const int n = keelson::canvas::vg::coordinateCount(c);
        if (n < 0)
            std::abort();
        expected += static_cast<size_t>(n);
    }
    if (expected != coordinates.size())
        std::abort();
    for (float v : coordinates)
        if (!std::isfinite(v))
            std::abort();
    return 0;
}
