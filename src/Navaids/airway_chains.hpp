#pragma once
// Puts an airway's segments, as stored (each between two points, in any direction and
// order), into the list of its points in airway order. Segments that join end to end make
// one chain; chains that do not join are separated by 0 in the list.
//
// A segment that meets a chain away from its ends (a branch) starts a chain of its own
// rather than being lost, and the segment that closes a loop adds no point, so a loop lists
// each of its points once.
//
// Pure function; any thread.

#include "src/Navaids/positioned.hpp"

#include <utility>
#include <vector>

PositionedIDVec assembleAirwayChains(const std::vector<std::pair<PositionedID, PositionedID>>& segments);
