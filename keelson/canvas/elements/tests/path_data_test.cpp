/*
 * Runs completeSegments over a table of command and coordinate lists, checking how many leading
 * commands it keeps and the reason it reports for dropping the rest.
 */
#include "keelson/canvas/elements/path_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using keelson::canvas::completeSegments;

namespace {

TEST(PathDataTest, OnlyWholeSegmentsOfKnownCommandsWithFiniteCoordinatesAreKept)
{
    struct Case {
        std::vector<uint8_t> commands;
        std::vector<float> coordinates;
        size_t kept;
        std::string problem; // part of the reason, empty when all are kept
    };
    const float nan = std::nanf("");
    // Commands consume coordinates in turn: in the sixth case 2, 5 and 24 take 2 + 2 + 5 = 9, so
    // all 3 are kept. A bad command also drops the valid ones after it, while surplus coordinates,
    // as in the last case, are no problem.
    const std::vector<Case> cases = {
        {{2, 4, 0}, {0, 0, 10, 10}, 3, ""},
        {{2, 4, 12}, {0, 0, 10, 10, 1, 2, 3}, 2, "coordinates end in segment 2 (7 given)"},
        {{2, 4}, {0, 0, 10}, 1, "coordinates end in segment 1"},
        {{2, 26, 4}, {0, 0, 1, 1}, 1, "command 26 at 1 is no path segment; it and the 1 after"},
        {{255}, {}, 0, "command 255 at 0"},
        {{2, 5, 24}, {0, 0, 3, 4, 5, 5, 0, 9, 9}, 3, ""},
        {{2, 4}, {0, 0, nan, 1}, 1, "coordinate 2 is not a number; segment 1"},
        {{}, {1, 2}, 0, ""},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so an earlier reason cannot satisfy a later check.
        std::string problem;
        EXPECT_EQ(completeSegments(c.commands, c.coordinates, problem), c.kept) << c.problem;
        if (c.problem.empty())
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

} // namespace
