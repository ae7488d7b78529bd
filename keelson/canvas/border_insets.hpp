#pragma once
// Border offsets of canvas elements and windows, written as a CSS border-image list: one to
// four offsets (top, right, bottom, left) in pixels or percent, with an optional keyword
// such as "fill". Missing sides are copied as CSS does: "10" sets all four, "10 20" top and
// bottom to 10 and the sides to 20, "10 20 30" left from right.
//
// Threads: any; a value is plain data and parsing keeps no state.

#include <array>
#include <string>
#include <string_view>

namespace keelson::canvas {

/// A rectangle in whole units; width is right - left and height bottom - top.
struct IntRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

class BorderInsets
{
public:
    using Offsets = std::array<float, 4>;  ///< top, right, bottom, left

    /// Not valid, all offsets 0 in pixels, no keyword.
    BorderInsets() = default;

    /// Reads a border list. An empty text gives the default (not valid) value; a text of
    /// blanks only a valid value of zeros. A number that does not begin with a number
    /// ("%", "#") throws std::invalid_argument; one beyond the float range ("1e50")
    /// throws std::out_of_range. Negative numbers become 0; "none" makes all sides 0.
    static BorderInsets parse(std::string_view text);

    bool isValid() const { return _valid; }
    /// Not valid, or all four offsets 0.
    bool isNone() const;
    const std::string& keyword() const { return _keyword; }
    const Offsets& offsets() const { return _offsets; }
    const std::array<bool, 4>& percent() const { return _percent; }

    /// The offsets in the units of `size`: percent sides times its height (top, bottom) or
    /// width (right, left). Zeros when not valid.
    Offsets toAbsolute(const IntRect& size) const;
    /// The offsets as fractions of `size`: pixel sides divided by its height or width
    /// (0 for an empty extent). Zeros when not valid.
    Offsets toRelative(const IntRect& size) const;

    bool operator==(const BorderInsets&) const = default;

private:
    // Each side converted with its offset, percent flag and extent (height or width).
    template <typename Convert>
    Offsets perSide(const IntRect& size, Convert convert) const;

    Offsets _offsets{};
    std::array<bool, 4> _percent{};
    std::string _keyword;
    bool _valid = false;
};

} // namespace keelson::canvas
