// canvas-probe svg "TEXT": the segments a path text makes, one a line: the command byte,
// the segment's name (with "rel " before relative ones) and its coordinates.

#include "keelson/canvas/elements/svg_path.hpp"
#include "keelson/canvas/vg/segments.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace keelson::canvas::probe {

int svg(const std::string& text)
{
    std::vector<uint8_t> commands;
    std::vector<float> coordinates;
    const bool ok = parseSVGPath(text, commands, coordinates);
    size_t next = 0;
    for (uint8_t command : commands) {
        std::printf("%u %s%s", static_cast<unsigned>(command), (command & vg::RELATIVE) ? "rel " : "",
                    std::string(vg::segmentName(command)).c_str());
        const int n = vg::coordinateCount(command);
        for (int k = 0; k < n && next < coordinates.size(); ++k)
            std::printf(" %g", static_cast<double>(coordinates[next++]));
        std::printf("\n");
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}

} // namespace keelson::canvas::probe
