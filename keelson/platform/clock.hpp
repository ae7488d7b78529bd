#pragma once
// Clocks of the operating system: the monotonic high-resolution counter used for every
// stamp and duration, the wall clock, and sleeping. Any thread may call these.

#include <cstdint>

namespace keelson::platform {

/// Nanoseconds of the monotonic clock (CLOCK_MONOTONIC); never goes backwards.
int64_t monotonicNanoseconds();

/// Nanoseconds on the monotonic clock's scale, for stamps taken many times a frame: read from
/// the processor's time-stamp counter where there is one, and set against the monotonic
/// clock at least every few milliseconds (each calling thread on its own), so that it stays
/// within a small fraction of a millisecond of it. Never goes backwards on one thread.
/// Elsewhere it is monotonicNanoseconds().
int64_t fastMonotonicNanoseconds();

/// Nanoseconds since 1970-01-01 00:00:00 UTC from the system's wall clock.
int64_t wallClockNanoseconds();

/// Nanoseconds of processor time the calling thread has used (CLOCK_THREAD_CPUTIME_ID).
int64_t threadCpuNanoseconds();

/// Puts the calling thread to sleep for at least the given milliseconds (0 or less: returns).
void sleepMilliseconds(int64_t milliseconds);

/// Puts the calling thread to sleep until monotonicNanoseconds() reaches `target` (a target
/// in the past returns at once). The wake-up comes at or after the target, usually within a
/// few tens of microseconds; a busy machine may wake it later.
void sleepUntilMonotonicNanoseconds(int64_t target);

} // namespace keelson::platform
