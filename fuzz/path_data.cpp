// The "cmd" and "coord" lists of canvas path elements, as scripts write them: the first
// bytes give the command count, then command bytes, then the rest as floats. The kept
// segments must never need a coordinate beyond the list.

#include "fuzz/fuzz_support.hpp"

#include "keelson/canvas/elements/path_data.hpp"
#include "keelson/canvas/vg/segments.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    if (size < 1)
        return 0;
    const size_t count = std::min<size_t>(data[0], size - 1);
    std::vector<uint8_t> commands(data + 1, data + 1 + count);
    std::vector<float> coordinates((size - 1 - count) / sizeof(float));
    if (!coordinates.empty())
        std::memcpy(coordinates.data(), data + 1 + count, coordinates.size() * sizeof(float));
    std::string problem;
    const size_t kept = keelson::canvas::completeSegments(commands, coordinates, problem);
    size_t used = 0;
    for (size_t i = 0; i < kept; ++i) {
        const int n = keelson::canvas::vg::coordinateCount(commands[i]);
        if (n < 0)
            std::abort();
        for (int k = 0; k < n; ++k)
            if (used >= coordinates.size() || !std::isfinite(coordinates[used++]))
                std::abort();
    }
    if ((kept < commands.size()) == problem.empty())
        std::abort();
    return 0;
}
