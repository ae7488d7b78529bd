#pragma once
// A message of a condition that may last (a flight gone invalid reports the same failure every
// frame, a peer sends the same bad packet many times a second): it is logged in full the first
// time, then only counted; the count is told when it reaches 10, 100, 1000 ..., so the log
// stays short however long the condition lasts and still says how often it came.
//
// Threads: one object per log site; the count is atomic, so a site may be reached from any
// thread.

#include "keelson/debug/logstream.hpp"

#include <atomic>
#include <cstdint>

class KSRepeatedMessage
{
public:
    /// Counts one occurrence and gives the count, 1 for the first.
    uint64_t occur() { return _count.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint64_t count() const { return _count.load(std::memory_order_relaxed); }
    /// Whether the count `n` is one to tell: 1 (the message itself), 10, 100, 1000 ...
    static bool toTell(uint64_t n)
    {
        while (n >= 10 && n % 10 == 0)
            n /= 10;
        return n == 1;
    }

private:
    std::atomic<uint64_t> _count{0};
};

/// KS_LOG for a message that may repeat: the first occurrence as KS_LOG writes it, later ones
/// only at counts 10, 100, 1000 ..., each with " (N times so far)" appended.
#define KS_LOG_REPEATED(REPEAT, C, P, M)                                                       \
    do {                                                                                       \
        const uint64_t ks_repeat_n_ = (REPEAT).occur();                                        \
        if (KSRepeatedMessage::toTell(ks_repeat_n_)) {                                         \
            if (ks_repeat_n_ == 1)                                                             \
                KS_LOG(C, P, M);                                                               \
            else                                                                               \
                KS_LOG(C, P, M << " (" << ks_repeat_n_ << " times so far)");                  \
        }                                                                                      \
    } while (0)
