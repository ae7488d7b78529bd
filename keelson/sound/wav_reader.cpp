/*
 * Walks the chunks of a WAV stream and returns its samples in one heap block, with a format code,
 * frequency and block size. The format chunk decides whether mu-law or IMA ADPCM data is passed on
 * as it is or expanded to 16-bit PCM, so it has to come before the data chunk. One record carries
 * what is known from step to step, and its buffer is freed if a step throws. A ks_exception ends
 * at the public loader, which logs it and returns an empty result.
 */
#include "keelson/sound/wav_reader.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/file_streams.hpp"

#include <al.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatMulaw = 7;
constexpr uint16_t kFormatIma = 17;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// Data arrives in pieces of this size, so a chunk that declares more than the file holds
// costs no more memory than the file's real content.
constexpr size_t kReadPiece = size_t(1) << 20;
// Chunks skipped before the data may add up to this much; more is a damaged or hostile file
// (a gzip file can expand to far more than it occupies).
constexpr uint64_t kMaxSkippedBytes = kMaxExpandedBytes;

const char* const kCorrupt = "corrupt or truncated WAV data";

enum class Expansion { None, Mulaw, Ima };

// Owns memory from realloc, so whoever takes it over through release() has to free it with free().
struct HeapBuffer
{
    unsigned char* data = nullptr;
    size_t capacity = 0;
    HeapBuffer() = default;
    HeapBuffer(const HeapBuffer&) = delete;
    HeapBuffer& operator=(const HeapBuffer&) = delete;
    ~HeapBuffer() { std::free(data); }
    void swap(HeapBuffer& other) noexcept
    {
        std::swap(data, other.data);
        std::swap(capacity, other.capacity);
    }
    bool reserve(size_t bytes)
    {
        if (bytes <= capacity)
            return true;
        // On failure realloc leaves the old block alone, so data is replaced only after the check
        // and the destructor still frees it. With a null pointer it allocates afresh.
        auto* grown = static_cast<unsigned char*>(std::realloc(data, bytes));
        if (!grown)
            return false;
        data = grown;
        capacity = bytes;
        return true;
    }
    unsigned char* release() { capacity = 0; return std::exchange(data, nullptr); }
};

// What the parser has found so far; the path goes into every error's location.
struct WavRecord
{
    KSPath path;
    HeapBuffer buffer;
    size_t length = 0;
    unsigned format = 0;
    unsigned blockAlign = 0;
    unsigned channels = 0;
    float frequency = 0;
    Expansion expansion = Expansion::None;
    uint64_t skipped = 0;
    // The size of the file as it lies on disk, which bounds the first reservation for the data.
    uint64_t fileBytes = 0;
};

// The bytes to reserve first for data that expands to `expanded` bytes, `perByte` for each byte
// read: all of them when the file holds that much, else what the file's own size expands to.
// One reservation of the whole saves the copies a growing buffer makes when the heap cannot
// extend it in place, while a chunk declaring more than the file holds still costs no more
// memory than the file's real content; a compressed file's data grows from there.
size_t firstReservation(const WavRecord& record, uint64_t expanded, uint64_t perByte)
{
    // A 1000-byte file whose mu-law chunk declares 1,000,000 bytes gets min(2,000,000, 2000) =
    // 2000 bytes to begin with.
    const uint64_t held = std::min(record.fileBytes, kMaxExpandedBytes) * perByte;
    // The lower bound gives an empty data chunk a real block too; a request for 0 bytes would
    // leave the buffer null.
    return size_t(std::max<uint64_t>(perByte, std::min<uint64_t>({expanded, held, kMaxExpandedBytes})));
}

[[noreturn]] void fail(const WavRecord& record, const char* message)
{
    throw ks_io_exception(message, ks_location(record.path));
}

bool readExact(std::istream& in, void* to, size_t n)
{
    in.read(static_cast<char*>(to), static_cast<std::streamsize>(n));
    return static_cast<size_t>(in.gcount()) == n;
}

uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void skip(std::istream& in, WavRecord& record, uint64_t n)
{
    record.skipped += n;
    if (record.skipped > kMaxSkippedBytes)
        fail(record, kCorrupt);
    std::array<char, 65536> scratch;
    while (n > 0) {
        const size_t piece = size_t(std::min<uint64_t>(n, scratch.size()));
        if (!readExact(in, scratch.data(), piece))
            fail(record, kCorrupt);
        n -= piece;
    }
}

const std::array<int16_t, 256>& mulawTable()
{
    static const std::array<int16_t, 256> table = [] {
        std::array<int16_t, 256> t{};
        for (int b = 0; b < 256; ++b) {
            // Mu-law bytes are stored inverted, which is why a set top bit in b means positive.
            // Byte 0x00 inverts to 0xFF: exponent 7, mantissa 15, (120 + 132) << 7 = 32256, less
            // 132 is 32124, stored as -32124.
            const unsigned u = ~unsigned(b) & 0xFF;
            const unsigned exponent = (u >> 4) & 7;
            const unsigned mantissa = u & 0x0F;
            const int magnitude = int(((mantissa << 3) + 132) << exponent) - 132;
            t[size_t(b)] = int16_t((b & 0x80) ? magnitude : -magnitude);
        }
        return t;
    }();
    return table;
}

constexpr std::array<int16_t, 89> kImaSteps = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Small magnitudes (0 to 3) lower the step index by one, larger ones raise it by up to 8. The sign
// bit has no say, so both halves are equal.
constexpr std::array<int8_t, 16> kImaIndexStep = {-1, -1, -1, -1, 2, 4, 6, 8,
                                                  -1, -1, -1, -1, 2, 4, 6, 8};

// Decoder state of one channel. Each sample is a change from the previous one, so nibbles have to
// be fed in order, and the state starts anew at every block header.
struct ImaChannel
{
    int predictor;
    int index;
    int16_t next(unsigned nibble)
    {
        const int step = kImaSteps[size_t(index)];
        // Adds up step * (2 * magnitude + 1) / 8 in shifted parts. At index 8 the step is 16;
        // nibble 5 gives 2 + 4 + 16 = 22 and moves the index to 12, where the step is 23.
        int diff = step >> 3;
        if (nibble & 1)
            diff += step >> 2;
        if (nibble & 2)
            diff += step >> 1;
        if (nibble & 4)
            diff += step;
        predictor = (nibble & 8) ? std::max(predictor - diff, -32768) : std::min(predictor + diff, 32767);
        index = std::clamp(index + kImaIndexStep[nibble], 0, 88);
        return int16_t(predictor);
    }
};

// One block: a 4-byte header per channel (predictor, step index, reserved), then per channel
// in turn 4 bytes of 8 samples, low nibble first. The header's predictor is the first frame.
void decodeImaBlock(const unsigned char* in, uint32_t blockAlign, uint32_t channels, int16_t* out)
{
    // Two entries suffice because wav_format_code() has thrown for channel counts other than 1 and
    // 2 before data is read.
    std::array<ImaChannel, 2> state{};
    for (uint32_t c = 0; c < channels; ++c) {
        state[c].predictor = int16_t(le16(in + 4 * c));
        // The header byte can hold up to 255, past the end of the step table.
        state[c].index = std::min<int>(in[4 * c + 2], 88);
        out[c] = int16_t(state[c].predictor);
    }
    const unsigned char* data = in + 4 * channels;
    // Cannot wrap below zero: readFormat() refuses blocks no larger than their headers.
    const uint32_t dataBytes = blockAlign - 4 * channels;
    int16_t* frame = out + channels;
    if (channels == 1) {
        for (uint32_t i = 0; i < dataBytes; ++i) {
            *frame++ = state[0].next(data[i] & 0x0F);
            *frame++ = state[0].next(data[i] >> 4);
        }
        return;
    }
    // Stereo: groups of 4 bytes alternate between the channels, 8 frames per pair of groups.
    for (uint32_t group = 0; group + 8 <= dataBytes; group += 8) {
        // Bytes 0 to 3 of a group pair hold the first channel's 8 samples, for positions 0, 2 up
        // to 14 from frame; bytes 4 to 7 fill positions 1, 3 up to 15.
        for (uint32_t c = 0; c < 2; ++c) {
            int16_t* o = frame + c;
            for (uint32_t i = 0; i < 4; ++i) {
                const unsigned char byte = data[group + 4 * c + i];
                *o = state[c].next(byte & 0x0F);
                o += 2;
                *o = state[c].next(byte >> 4);
                o += 2;
            }
        }
        frame += 16;
    }
}

uint64_t expandedBytes(const WavRecord& record, uint64_t length)
{
    switch (record.expansion) {
    case Expansion::None:
        return length;
    case Expansion::Mulaw:
        return 2 * length;
    case Expansion::Ima:
        // The division drops a partial last block. With mono 36-byte blocks, 100 bytes make 2
        // blocks of 65 frames, or 260 bytes.
        return (length / record.blockAlign) * ksImaFramesPerBlock(record.blockAlign, record.channels) *
               record.channels * 2;
    }
    return length;
}

void expandIma(WavRecord& record)
{
    const uint32_t blocks = uint32_t(record.length / record.blockAlign);
    const uint32_t frames = ksImaFramesPerBlock(record.blockAlign, record.channels);
    const size_t bytes = size_t(blocks) * frames * record.channels * 2;
    HeapBuffer out;
    // At least one byte, so that a chunk without a whole block still yields a non-null buffer.
    if (!out.reserve(std::max<size_t>(bytes, 1)))
        throw ks_exception("malloc failed decoing IMA4 WAV file");
    auto* to = reinterpret_cast<int16_t*>(out.data);
    for (uint32_t b = 0; b < blocks; ++b)
        decodeImaBlock(record.buffer.data + size_t(b) * record.blockAlign, record.blockAlign,
                       record.channels, to + size_t(b) * frames * record.channels);
    record.buffer.swap(out);
    record.length = bytes;
}

void readFormat(std::istream& in, WavRecord& record, uint32_t length, const KSWavPassThrough& pass)
{
    unsigned char f[16];
    if (length < 16 || !readExact(in, f, sizeof f))
        fail(record, kCorrupt);
    uint16_t audioFormat = le16(f);
    const uint16_t channels = le16(f + 2);
    const uint32_t rate = le32(f + 4);
    const uint16_t blockAlign = le16(f + 12);
    unsigned bits = le16(f + 14);
    uint32_t rest = length - 16;
    // The extensible header names the real encoding in the first two bytes of its sub-format.
    if (audioFormat == kFormatExtensible && rest >= 24) {
        unsigned char ext[24];
        if (!readExact(in, ext, sizeof ext))
            fail(record, kCorrupt);
        // The sub-format starts 8 bytes into the extension, after its size, the valid bits and the
        // channel mask. A header too short for it keeps 0xFFFE and ends as unsupported.
        audioFormat = le16(ext + 8);
        rest -= 24;
    }
    skip(in, record, rest);

    bool compressed = false;
    record.expansion = Expansion::None;
    switch (audioFormat) {
    case kFormatPcm:
        break;
    case kFormatMulaw:
        if (pass.mulaw && channels == 1) {
            compressed = true;
        } else {
            // The format code has to describe the expanded samples: 8 bits become 16 here, and 4
            // become 16 for IMA below.
            bits *= 2;
            record.expansion = Expansion::Mulaw;
        }
        break;
    case kFormatIma: {
        // Refuses a block with nothing after its headers, and stereo data that does not fill whole
        // pairs of 4-byte groups. The decoder relies on both.
        if (blockAlign <= 4u * channels || (channels == 2 && blockAlign % 8 != 0))
            fail(record, kCorrupt);
        // OpenAL takes a block as a number of frames that is 1 more than a multiple of 8; 36
        // bytes (65 frames) is its default.
        const uint32_t frames = channels ? ksImaFramesPerBlock(blockAlign, channels) : 0;
        // For mono the frame test holds when the block size is a multiple of 4: 40 bytes make 73
        // frames, and 72 divides by 8.
        const bool alignable = (pass.blockAlignment && (frames - 1) % 8 == 0) || blockAlign == 36;
        if (pass.ima4 && channels == 1 && bits == 4 && alignable) {
            compressed = true;
        } else {
            bits *= 4;
            record.expansion = Expansion::Ima;
        }
        break;
    }
    default:
        fail(record, "unsupported WAV encoding");
    }
    if (rate == 0)
        fail(record, kCorrupt);
    // Throws for combinations that have no code, so later steps see one or two channels.
    record.format = wav_format_code(channels, bits, compressed);
    record.channels = channels;
    record.blockAlign = blockAlign;
    record.frequency = float(rate);
}

// Mu-law is expanded piece by piece as it is read, so the compressed data is never held whole.
void readMulaw(std::istream& in, WavRecord& record, uint32_t length)
{
    const auto& table = mulawTable();
    HeapBuffer& out = record.buffer;
    if (!out.reserve(firstReservation(record, 2 * uint64_t(length), 2)))
        throw ks_exception("malloc failed decoing ULaw WAV file");
    std::array<unsigned char, 65536> scratch;
    size_t got = 0;
    while (got < length) {
        const size_t piece = std::min<size_t>(length - got, scratch.size());
        if (2 * (got + piece) > out.capacity) {
            // Doubles the buffer to limit copying, but stops at the size of the whole expanded
            // chunk, which is enough for every piece.
            const size_t grown = std::min<size_t>(2 * size_t(length), std::max(2 * (got + piece), 2 * out.capacity));
            if (!out.reserve(grown))
                throw ks_exception("malloc failed decoing ULaw WAV file");
        }
        in.read(reinterpret_cast<char*>(scratch.data()), std::streamsize(piece));
        const size_t n = size_t(in.gcount());
        // Worked out again for each piece, because reserve() may have moved the block.
        auto* to = reinterpret_cast<int16_t*>(out.data) + got;
        for (size_t i = 0; i < n; ++i)
            to[i] = table[scratch[i]];
        got += n;
        if (n < piece)
            fail(record, "insufficent data reading WAV file");
    }
    record.length = 2 * got;
}

void readData(std::istream& in, WavRecord& record, uint32_t length)
{
    // Tested on the expanded size before anything is reserved; the declared length can be close to
    // 4 GB.
    if (expandedBytes(record, length) > kMaxExpandedBytes)
        fail(record, kCorrupt);
    if (record.expansion == Expansion::Mulaw)
        return readMulaw(in, record, length);
    if (!record.buffer.reserve(firstReservation(record, length, 1)))
        fail(record, "insufficent data reading WAV file");
    size_t got = 0;
    while (got < length) {
        const size_t piece = std::min<size_t>(length - got, kReadPiece);
        if (got + piece > record.buffer.capacity) {
            const size_t grown = std::min<size_t>(length, std::max(got + piece, 2 * record.buffer.capacity));
            if (!record.buffer.reserve(grown))
                fail(record, "insufficent data reading WAV file");
        }
        in.read(reinterpret_cast<char*>(record.buffer.data + got), std::streamsize(piece));
        got += size_t(in.gcount());
        if (size_t(in.gcount()) < piece)
            fail(record, "insufficent data reading WAV file");
    }
    record.length = got;
    // Cuts a trailing partial frame or block from data that was not expanded. Code 18 gives 2
    // channels times 2 bytes, so 1003 bytes become 1000; codes 9 and 265 use one byte per sample
    // and need no cut. expandIma() has already dropped partial blocks.
    if (record.expansion == Expansion::Ima)
        expandIma(record);
    else if (record.format == 17 || record.format == 18 || record.format == 10)
        record.length -= record.length % ((record.format & 3) * ((record.format & 0x1c) / 8));
    else if (record.format == 261)
        record.length -= record.length % record.blockAlign;
}

void parse_wav(std::istream& in, WavRecord& record, const KSWavPassThrough& pass)
{
    unsigned char head[8];
    if (!readExact(in, head, 4))
        fail(record, kCorrupt);
    if (std::memcmp(head, "RIFF", 4) != 0)
        fail(record, "not a .wav file");
    // The first four of these bytes are the RIFF size, which is not used; chunks are read until
    // the data turns up.
    if (!readExact(in, head, 8))
        fail(record, kCorrupt);
    if (std::memcmp(head + 4, "WAVE", 4) != 0)
        fail(record, "unrecognized WAV magic");

    bool formatSeen = false;
    // Ends only with the data chunk or an exception, so a file without data is an error, and
    // chunks after the data are not read.
    for (;;) {
        if (!readExact(in, head, 8))
            fail(record, kCorrupt);
        const uint32_t length = le32(head + 4);
        if (std::memcmp(head, "fmt ", 4) == 0) {
            readFormat(in, record, length, pass);
            formatSeen = true;
        } else if (std::memcmp(head, "data", 4) == 0) {
            if (!formatSeen)
                fail(record, kCorrupt);
            readData(in, record, length);
            return;
        } else {
            skip(in, record, length);
        }
        // Chunks are padded to an even length: a 5-byte chunk is followed by one byte its length
        // does not count.
        if (length & 1) {
            char pad;
            readExact(in, &pad, 1);  // at the end of the file the next header read fails
        }
    }
}

void logFailure(const std::string& text)
{
    KS_LOG(KS_IO, KS_DEV_ALERT, text);
}

std::string pathText(const KSPath& path)
{
    std::ostringstream out;
    out << path;
    return out.str();
}

} // namespace

KSWavPassThrough KSWavPassThrough::fromCurrentContext()
{
    KSWavPassThrough pass;
    alGetError();
    // An answer of false makes readFormat() expand that encoding to 16-bit PCM or, for block
    // alignment, pass on 36-byte blocks only.
    pass.mulaw = alIsExtensionPresent("AL_EXT_mulaw") == AL_TRUE;
    pass.ima4 = alIsExtensionPresent("AL_EXT_ima4") == AL_TRUE;
    pass.blockAlignment = alIsExtensionPresent("AL_SOFT_block_alignment") == AL_TRUE;
    alGetError();  // without a context the questions leave an error behind
    return pass;
}

// The codes carry meaning in their bits: the lowest two hold the channels, and an uncompressed
// code adds 8 or 16 for the sample width, as in 18 = 16 + 2. readData() takes the frame size from
// these bits, so the two have to change together. The width given is the one after expansion.
unsigned wav_format_code(unsigned channels, unsigned bits, bool compressed)
{
    if (!compressed) {
        if (channels == 1 && bits == 16)
            return 17;
        if (channels == 1 && bits == 8)
            return 9;
        if (channels == 2 && bits == 16)
            return 18;
        if (channels == 2 && bits == 8)
            return 10;
    } else {
        if (channels == 1 && bits == 4)
            return 261;
        if (channels == 1 && bits == 8)
            return 265;
    }
    char message[80];
    std::snprintf(message, sizeof message,
                  compressed ? "Unsupported compressed audio format: tracks: %i, bits/sample: %i"
                             : "Unsupported audio format: tracks: %i, bits/sample: %i",
                  int(channels), int(bits));
    throw ks_exception(message);
}

int16_t ksMulawToLinear(uint8_t byte)
{
    return mulawTable()[byte];
}

uint32_t ksImaFramesPerBlock(uint32_t blockAlign, uint32_t channels)
{
    // The header supplies one frame and each data byte of a channel two more: 72 bytes in stereo
    // make (36 - 4) * 2 + 1 = 65. The channel count must not be 0, and a channel's share must be
    // at least 4 bytes.
    return (blockAlign / channels - 4) * 2 + 1;
}

KSSoundData loadWAVFromFile(const KSPath& path, unsigned& format, size_t& size, float& frequency,
                            unsigned& blockAlign)
{
    return loadWAVFromFile(path, KSWavPassThrough::fromCurrentContext(), format, size, frequency,
                           blockAlign);
}

// On failure the output parameters keep their old values; they are written after the parse has
// succeeded.
KSSoundData loadWAVFromFile(const KSPath& path, const KSWavPassThrough& passThrough, unsigned& format,
                            size_t& size, float& frequency, unsigned& blockAlign)
{
    if (!path.exists()) {
        logFailure("loadWAVFromFile: file not found:" + pathText(path));
        return {};
    }
    // No sound the reader hands out comes from a larger file: one is refused unread.
    const int64_t bytes = path.sizeInBytes();
    if (bytes > int64_t(kMaxExpandedBytes)) {
        logFailure("loadWAVFromFile: file of " + std::to_string(bytes) + " bytes is larger than the " +
                   std::to_string(kMaxExpandedBytes) + " a sound may have:" + pathText(path));
        return {};
    }
    ks_gzifstream in(path, std::ios_base::in | std::ios_base::binary, true);
    if (!in.is_open()) {
        logFailure("loadWAVFromFile: unable to open file:" + pathText(path));
        return {};
    }
    WavRecord record;
    record.path = path;
    // A negative size counts as 0, so the first reservation is minimal and the buffer grows from
    // there.
    record.fileBytes = uint64_t(std::max<int64_t>(bytes, 0));
    try {
        parse_wav(in, record, passThrough);
    } catch (const ks_exception& e) {
        logFailure("loadWAVFromFile:" + e.getFormattedMessage() + "\nfor: " + pathText(path));
        return {};
    }
    format = record.format;
    size = record.length;
    frequency = record.frequency;
    blockAlign = record.blockAlign;
    return KSSoundData(record.buffer.release());
}
