#pragma once

// The two lists a path element draws from ("cmd" bytes and "coord" values), as scripts and
// files write them: checked before any drawing or bounds walk reads them.

#include <cstdint>
#include <string>
#include <vector>

namespace keelson::canvas {

/// How many leading segments of `commands` can be drawn: every byte must be a segment
/// command and every coordinate it takes must be there and finite. Anything after the first
/// segment that fails is dropped; `problem` then says why (empty when all are kept).
size_t completeSegments(const std::vector<uint8_t>& commands, const std::vector<float>& coordinates,
                        std::string& problem);

} // namespace keelson::canvas
