#pragma once
// How a picture is fitted into a box, as the SVG 1.1 preserveAspectRatio attribute writes
// it: "[defer] <align> [meet|slice]", align being "none" or xMin/xMid/xMax followed by
// YMin/YMid/YMax. Tokens are separated by spaces, tabs and line feeds and compared exactly.
//
// Threads: any; parsing logs through the process-wide log stream and keeps no state.

#include <string_view>

namespace keelson {

class SVGpreserveAspectRatio
{
public:
    enum Align { ALIGN_NONE = 0, ALIGN_MIN = 1, ALIGN_MID = 2, ALIGN_MAX = 3 };

    /// Both alignments none, meet.
    SVGpreserveAspectRatio() = default;

    /// Never fails: a text it cannot read gives the default value and logs
    /// "SVGpreserveAspectRatio: Failed to parse: '<text>'"; "defer" is noted as ignored and
    /// tokens after the meet-or-slice word are warned about and ignored.
    static SVGpreserveAspectRatio parse(std::string_view text);

    Align alignX() const { return _alignX; }
    Align alignY() const { return _alignY; }
    bool meet() const { return _meet; }

    /// Both alignments none: each direction is scaled on its own.
    bool isStretch() const { return _alignX == ALIGN_NONE && _alignY == ALIGN_NONE; }
    /// Scaled to fit inside the box.
    bool isMeet() const { return !isStretch() && _meet; }
    /// Scaled to cover the box, the rest cropped.
    bool isSlice() const { return !isStretch() && !_meet; }

    /// The meet flag counts only when the value is not a stretch.
    bool operator==(const SVGpreserveAspectRatio& other) const;

private:
    Align _alignX = ALIGN_NONE;
    Align _alignY = ALIGN_NONE;
    bool _meet = true;
};

} // namespace keelson
