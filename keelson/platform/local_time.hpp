#pragma once
// The machine's own time zone: an instant as local broken-down time, with the zone rules
// and daylight saving the system is configured for.
// Threads: any thread (no shared buffer is used).

#include <cstdint>
#include <ctime>

namespace keelson::platform {

/// Local broken-down time of the seconds since 1970-01-01 UTC; all fields 0 when the
/// system cannot convert it.
std::tm localBrokenDownTime(int64_t secondsSinceEpoch);

} // namespace keelson::platform
