#pragma once
// Clocks of the operating system: the monotonic high-resolution counter used for every
// stamp and duration, the wall clock, and sleeping. Any thread may call these.

#include <cstdint>

namespace keelson::platform {

/// Nanoseconds of the monotonic clock (CLOCK_MONOTONIC); never goes backwards.
int64_t monotonicNanoseconds();

/// Nanoseconds since 1970-01-01 00:00:00 UTC from the system's wall clock.
int64_t wallClockNanoseconds();

/// Puts the calling thread to sleep for at least the given milliseconds (0 or less: returns).
void sleepMilliseconds(int64_t milliseconds);

} // namespace keelson::platform
