/*
 * One pass over the commands, with a running offset into the coordinate list, stops at the first
 * bad segment and returns its index, which is also the number of good segments before it.
 */
#include "keelson/canvas/elements/path_data.hpp"

#include "keelson/canvas/vg/segments.hpp"

#include <cmath>

namespace keelson::canvas {

size_t completeSegments(const std::vector<uint8_t>& commands, const std::vector<float>& coordinates,
                        std::string& problem)
{
    problem.clear();
    size_t used = 0;
    for (size_t i = 0; i < commands.size(); ++i) {
        const int n = vg::coordinateCount(commands[i]);
        if (n < 0) {
            problem = "command " + std::to_string(commands[i]) + " at " + std::to_string(i) +
                      " is no path segment; it and the " + std::to_string(commands.size() - i - 1) +
                      " after it are dropped";
            return i;
        }
        // The unsigned subtraction cannot wrap, as used grows only by counts that passed this
        // test. Three segments of two coordinates with 5 values given: at i = 2 used is 4, 5 - 4 =
        // 1 is less than 2, and 2 is returned.
        if (coordinates.size() - used < static_cast<size_t>(n)) {
            problem = "coordinates end in segment " + std::to_string(i) + " (" + std::to_string(coordinates.size()) +
                      " given); it and the " + std::to_string(commands.size() - i - 1) + " after it are dropped";
            return i;
        }
        for (int k = 0; k < n; ++k)
            if (!std::isfinite(coordinates[used + static_cast<size_t>(k)])) {
                problem = "coordinate " + std::to_string(used + static_cast<size_t>(k)) + " is not a number; segment " +
                          std::to_string(i) + " and the " + std::to_string(commands.size() - i - 1) +
                          " after it are dropped";
                return i;
            }
        used += static_cast<size_t>(n);
    }
    // Coordinates left over after the last segment are not reported.
    return commands.size();
}

} // namespace keelson::canvas
