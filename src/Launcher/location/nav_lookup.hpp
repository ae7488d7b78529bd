#pragma once
// Loading navigation objects for the launcher without letting the cache's errors reach a page
// or a paint: a row id without an object, a row that no longer loads or a cache that is not
// open give an empty reference, with a log line for the row that failed. GUI thread only.
#include "src/Navaids/positioned.hpp"

namespace aerovane::launcher {

// Whether a navigation cache is open in this process (queries find nothing otherwise).
bool navCacheOpen();
AVPositionedRef loadPositionedOrEmpty(PositionedID id);

} // namespace aerovane::launcher
