#pragma once
// Writes signed 16-bit PCM as a WAV file: what the loopback device renders, kept for sox to
// measure and for a person to listen to. Written to a temporary file and renamed, so a
// failed write leaves no half file behind.
//
// Threads: any thread.

#include "keelson/misc/path.hpp"

#include <cstdint>
#include <vector>

/// Interleaved frames of `channels` samples; false when the file cannot be written.
bool ksWriteWav(const KSPath& path, const std::vector<int16_t>& samples, unsigned channels,
                unsigned frequency);
