#pragma once
// The WAV reader: a RIFF/WAVE file (plain or gzip-compressed) read into memory for an OpenAL
// buffer. PCM (8 or 16 bits, mono or stereo), mu-law and IMA ADPCM are accepted. Compressed
// data stays compressed when the OpenAL implementation decodes it itself (mono mu-law with
// "AL_EXT_mulaw"; mono IMA ADPCM with "AL_EXT_ima4" in a block size OpenAL can be told);
// otherwise the reader expands it to signed 16-bit PCM, keeping every block's header
// sample for IMA ADPCM and decoding each channel of a stereo block.
//
// Bad files never crash and load nothing: every refusal is logged once (class "io",
// developer alert) with the file's path, and the reader returns an empty buffer. Memory is
// bounded: the data buffer grows only as data actually arrives, never past what the file's
// data chunk declares, and nothing expanding to more than kMaxExpandedBytes is accepted; a
// file larger than that is refused before any of it is read.
//
// Threads: any thread; the pass-through choice asks the OpenAL context current on the calling
// thread (none: everything is expanded).

#include "keelson/misc/path.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

/// Releases audio data allocated from the C heap (the reader's buffers) or by another owner.
struct KSSoundDataRelease
{
    void (*release)(void*) = &KSSoundDataRelease::freeHeap;
    void operator()(unsigned char* data) const noexcept
    {
        if (data && release)
            release(data);
    }
    static void freeHeap(void* data) noexcept { std::free(data); }
};

/// Audio data with the function that releases it.
using KSSoundData = std::unique_ptr<unsigned char, KSSoundDataRelease>;

/// What the OpenAL implementation decodes itself; the reader leaves such data compressed.
struct KSWavPassThrough
{
    bool mulaw = false;           // "AL_EXT_mulaw"
    bool ima4 = false;            // "AL_EXT_ima4"
    bool blockAlignment = false;  // "AL_SOFT_block_alignment": any IMA block size can be given
    /// What the context current on this thread offers; all false without one.
    static KSWavPassThrough fromCurrentContext();
};

/// The largest audio data the reader hands out, after expansion.
constexpr uint64_t kMaxExpandedBytes = uint64_t(256) << 20;

/// Sample format code: compressed << 8 | tracks | bits. Throws ks_exception for combinations
/// other than mono or stereo 8 or 16 bits, mono IMA ADPCM (4 bits) and mono mu-law (8 bits).
unsigned wav_format_code(unsigned channels, unsigned bits, bool compressed);

/// One mu-law byte as a signed 16-bit sample (ITU-T G.711).
int16_t ksMulawToLinear(uint8_t byte);

/// The frames one IMA ADPCM block of `blockAlign` bytes decodes to: its header sample and two
/// per data byte of each channel.
uint32_t ksImaFramesPerBlock(uint32_t blockAlign, uint32_t channels);

/// Reads a WAV file. On success the outputs are set and the data returned; on failure the
/// reason is logged and the result is empty. `blockAlign` is the "fmt " block alignment.
KSSoundData loadWAVFromFile(const KSPath& path, unsigned& format, size_t& size, float& frequency,
                            unsigned& blockAlign);
/// The same with the pass-through choice given instead of asked of OpenAL.
KSSoundData loadWAVFromFile(const KSPath& path, const KSWavPassThrough& passThrough, unsigned& format,
                            size_t& size, float& frequency, unsigned& blockAlign);
