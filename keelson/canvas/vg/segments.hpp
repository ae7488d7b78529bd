#pragma once

// Segment command bytes of the vector layer's paths: the segment kind, with bit 0 set when
// its coordinates are relative to the current point. These values are part of the path
// element's "cmd" format and never change.

#include <cstdint>
#include <string_view>

namespace keelson::canvas::vg {

enum Segment : uint8_t {
    CLOSE_PATH = 0,
    MOVE_TO = 2,
    LINE_TO = 4,
    HLINE_TO = 6,
    VLINE_TO = 8,
    QUAD_TO = 10,
    CUBIC_TO = 12,
    SQUAD_TO = 14,
    SCUBIC_TO = 16,
    SCCWARC_TO = 18,
    SCWARC_TO = 20,
    LCCWARC_TO = 22,
    LCWARC_TO = 24,
};

inline constexpr uint8_t RELATIVE = 1;

// How many coordinates a command byte takes, or -1 for a byte that is no segment command.
constexpr int coordinateCount(uint8_t command)
{
    switch (command & ~RELATIVE) {
    case CLOSE_PATH: return 0;
    case MOVE_TO: case LINE_TO: case SQUAD_TO: return 2;
    case HLINE_TO: case VLINE_TO: return 1;
    case QUAD_TO: case SCUBIC_TO: return 4;
    case CUBIC_TO: return 6;
    case SCCWARC_TO: case SCWARC_TO: case LCCWARC_TO: case LCWARC_TO: return 5;
    default: return -1;
    }
}

// The segment kind's name without the relative bit ("MOVE_TO"), empty for a foreign byte.
constexpr std::string_view segmentName(uint8_t command)
{
    switch (command & ~RELATIVE) {
    case CLOSE_PATH: return "CLOSE_PATH";
    case MOVE_TO: return "MOVE_TO";
    case LINE_TO: return "LINE_TO";
    case HLINE_TO: return "HLINE_TO";
    case VLINE_TO: return "VLINE_TO";
    case QUAD_TO: return "QUAD_TO";
    case CUBIC_TO: return "CUBIC_TO";
    case SQUAD_TO: return "SQUAD_TO";
    case SCUBIC_TO: return "SCUBIC_TO";
    case SCCWARC_TO: return "SCCWARC_TO";
    case SCWARC_TO: return "SCWARC_TO";
    case LCCWARC_TO: return "LCCWARC_TO";
    case LCWARC_TO: return "LCWARC_TO";
    default: return {};
    }
}

} // namespace keelson::canvas::vg
