#pragma once

// Path texts of the "svg" property: a subset of SVG path data in which every command letter
// and every number is a token of its own, separated by white space or commas. The text
// becomes the path element's two lists, segment command bytes (vg/segments.hpp) and
// coordinates.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace keelson::canvas {

// Appends the segments of `text` to `commands` and `coordinates`. Answers true when every
// token was read; on a malformed text logs a warning and answers false, keeping the
// segments completed before the fault (a segment is never appended without all its
// coordinates).
bool parseSVGPath(const std::string& text, std::vector<uint8_t>& commands,
                  std::vector<float>& coordinates);

// The number of one token: "px" at the end is dropped, "%" at the end divides by 100, and
// the longest numeric prefix is read ("10mm" is 10). Empty when the token does not start
// with a number or its value is beyond single precision.
std::optional<float> readSVGLength(const std::string& token);

// As readSVGLength, with 0 where the token holds no usable number.
float parseSVGLength(const std::string& token);

} // namespace keelson::canvas
