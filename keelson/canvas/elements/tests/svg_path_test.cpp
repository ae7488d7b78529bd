/*
 * Feeds texts to the SVG path and length parsers and checks what comes back. One test runs a table
 * of path texts and compares the result flag, the segment codes, the flat coordinate list and the
 * logged warning. A second cuts a long path after every character and checks that the two output
 * lists still agree in size, which ties the parser to coordinateCount. The last reads single
 * lengths with and without units.
 */
#include "keelson/canvas/elements/svg_path.hpp"
#include "keelson/canvas/vg/segments.hpp"
#include "keelson/misc/tests/log_capture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using keelson::canvas::parseSVGLength;
using keelson::canvas::parseSVGPath;
using keelson::testing::LogCapture;

namespace {

// Codes and coordinates are parallel streams: a code says how many floats belong to it, so M 10 20
// L 30 40 gives codes 2 and 4 and four floats. Apart from close, which is 0 in either letter case,
// uppercase commands here give even codes and lowercase ones odd. An arc reads seven numbers but
// stores five, because its two flags pick the code: flags 1 0 give 24, flags 1 1 give 22.
struct PathCase {
    std::string text;
    bool ok;
    std::vector<uint8_t> commands;
    std::vector<float> coordinates;
    std::string warning; // part of the one warning a failing text logs
};

std::string joined(const std::vector<keelson::testing::LoggedMessage>& messages)
{
    std::string all;
    for (const auto& m : messages)
        all += m.text + "\n";
    return all;
}

TEST(SvgPathTest, TextsGiveTheirSegmentsOrFailAfterTheCompleteOnes)
{
    const std::vector<PathCase> cases = {
        {"M 10 20 L 30 40", true, {2, 4}, {10, 20, 30, 40}, ""},
        {"m 10 20 30 40", true, {3, 5}, {10, 20, 30, 40}, ""},
        {"M 10,20 30,40 50,60", true, {2, 4, 4}, {10, 20, 30, 40, 50, 60}, ""},
        {"M10 20", false, {}, {}, "malformed SVG path string: expected a command at token:0 :M10"},
        {"M 10 20 Z 30 40", false, {2, 0}, {10, 20}, "malformed SVG path string: expected a command at token:4 :30"},
        {"M 1 2 z", true, {2, 0}, {1, 2}, ""},
        {"L 10", false, {}, {}, "insufficent SVG path tokens"},
        {"M 1 2 L 3 4 5", false, {2, 4}, {1, 2, 3, 4}, "insufficent SVG path tokens"},
        {"X 1 2", false, {}, {}, "unrecognized SVG path command: X at token 0"},
        {"M 1 2 e", false, {2}, {1, 2}, "unrecognized SVG path command: e at token 3"},
        {"M 50% 10px", true, {2}, {0.5f, 10}, ""},
        {"M 10mm 2", true, {2}, {10, 2}, ""},
        {"A 5 5 0 1 0 10 10", true, {24}, {5, 5, 0, 10, 10}, ""},
        {"a 5 5 0 0 1 10 10", true, {19}, {5, 5, 0, 10, 10}, ""},
        {"A 1 2 3 1 1 4 5 A 1 2 3 0 0 4 5", true, {22, 20}, {1, 2, 3, 4, 5, 1, 2, 3, 4, 5}, ""},
        {"V 7", true, {8}, {7}, ""},
        {"h -3.5e1", true, {7}, {-35}, ""},
        {"Q 1 2 3 4", true, {10}, {1, 2, 3, 4}, ""},
        {"T 5 6", true, {14}, {5, 6}, ""},
        {"C 1 2 3 4 5 6 s 7 8 9 10", true, {12, 17}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, ""},
        {"", true, {}, {}, ""},
        {" ,, \t\r\n, ", true, {}, {}, ""},
        // A token that is no number ends the pass without the segment being read.
        {"M 1 2 L 3 x", false, {2}, {1, 2}, "malformed SVG path string: expected a number at token:5 :x"},
        {"M 1 2 L 3 1e39", false, {2}, {1, 2}, "malformed SVG path string: expected a number at token:5 :1e39"},
        {"M nan 2", false, {}, {}, "expected a number at token:1 :nan"},
        {"M inf 2", false, {}, {}, "expected a number at token:1 :inf"},
        {"M px 2", false, {}, {}, "expected a number at token:1 :px"},
        {"M 1 2 L 3", false, {2}, {1, 2}, "insufficent SVG path tokens"},
        {"A 5 5 0 x 0 10 10", false, {}, {}, "expected an arc flag at token:4 :x"},
        {"A 5 5 0 99999999999999999999 0 10 10", false, {}, {}, "expected an arc flag at token:4"},
        {"M L 1 2", false, {}, {}, "expected a number at token:1 :L"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Made anew for each case and before the parse, so the count below covers this text alone.
        LogCapture log;
        std::vector<uint8_t> commands;
        std::vector<float> coordinates;
        EXPECT_EQ(parseSVGPath(c.text, commands, coordinates), c.ok);
        EXPECT_EQ(commands, c.commands);
        EXPECT_EQ(coordinates, c.coordinates);
        const auto messages = log.take();
        if (c.ok) {
            EXPECT_TRUE(messages.empty()) << joined(messages);
        } else {
            // Stops the test unless there is one message, since the next line indexes messages[0].
            ASSERT_EQ(messages.size(), 1u) << joined(messages);
            EXPECT_NE(messages[0].text.find(c.warning), std::string::npos) << messages[0].text;
        }
    }
}

TEST(SvgPathTest, ParsedPathsHoldOnlySegmentsWithAllTheirCoordinates)
{
    // Every prefix of a long text: whatever is kept must be whole segments.
    const std::string text = "M 0 0 L 1 1 H 2 V 3 C 1 2 3 4 5 6 S 1 2 3 4 Q 1 2 3 4 T 1 2 A 1 1 0 1 1 5 5 Z";
    // The bound includes n = size, so the empty text and the whole path are both tried. At n = 9
    // the text is M 0 0 L 1: the line lacks its y, so just the move and its two coordinates may
    // remain.
    for (size_t n = 0; n <= text.size(); ++n) {
        LogCapture log;
        std::vector<uint8_t> commands;
        std::vector<float> coordinates;
        parseSVGPath(text.substr(0, n), commands, coordinates);
        size_t expected = 0;
        for (uint8_t c : commands)
            expected += static_cast<size_t>(keelson::canvas::vg::coordinateCount(c));
        EXPECT_EQ(coordinates.size(), expected) << text.substr(0, n);
    }
}

TEST(SvgPathTest, LengthsDropPixelsScalePercentAndReadTheNumericPrefix)
{
    EXPECT_FLOAT_EQ(parseSVGLength("12px"), 12.0f);
    EXPECT_FLOAT_EQ(parseSVGLength("25%"), 0.25f);
    EXPECT_FLOAT_EQ(parseSVGLength("-1.5e2"), -150.0f);
    // A unit other than px or % is ignored here, not converted.
    EXPECT_FLOAT_EQ(parseSVGLength("3pt"), 3.0f);
    // Text without a leading number gives 0, whereas the path parser rejects such a token.
    EXPECT_FLOAT_EQ(parseSVGLength("abc"), 0.0f);
}

} // namespace
