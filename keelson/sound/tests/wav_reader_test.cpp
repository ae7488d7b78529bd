// The WAV reader against sox: files made by sox in the test, their decoded data compared
// byte for byte with what sox decodes them to, and damaged copies of them refused with the
// reader's messages.
#include "keelson/sound/wav_reader.hpp"

#include "sound_test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using soundtest::file;
using soundtest::makeSine;
using soundtest::readBytes;
using soundtest::writeBytes;

namespace {

// What one load gave back, copied into plain values so the tests need not hold the reader's
// buffer. When ok is false, data stays empty and the other fields keep whatever the reader left in
// them.
struct Loaded
{
    bool ok = false;
    unsigned format = 0;
    size_t size = 0;
    float frequency = 0;
    unsigned blockAlign = 0;
    std::string data;
};

// Folds the reader's reference parameters and its null result for failure into one value. With the
// default pass the tests expect expanded samples, so a case that wants compressed data hands in
// its own flags.
Loaded load(const KSPath& path, const KSWavPassThrough& pass = {})
{
    Loaded r;
    KSSoundData data = loadWAVFromFile(path, pass, r.format, r.size, r.frequency, r.blockAlign);
    r.ok = data != nullptr;
    // Samples may contain zero bytes, so the copy goes by r.size; a null buffer is not touched.
    if (r.ok)
        r.data.assign(reinterpret_cast<const char*>(data.get()), r.size);
    return r;
}

/// What sox decodes the file to: raw samples of the given encoding.
std::string soxRaw(const KSPath& path, const std::string& encoding, const std::string& bits)
{
    const std::string raw = path.utf8Str() + ".raw";
    int status = 0;
    // Here -e and -b describe the raw output, not the input. EXPECT is used because gtest's ASSERT
    // cannot leave a function that returns a value; the callers stop the test themselves when the
    // result is empty or too short.
    soundtest::run({"sox", path.utf8Str(), "-t", "raw", "-e", encoding, "-b", bits, raw}, &status);
    EXPECT_EQ(status, 0);
    return readBytes(KSPath(raw));
}

/// The content of a file's "data" chunk.
std::string dataChunk(const std::string& wav)
{
    // Takes the first "data" in the bytes, which must exist, then a 4-byte length, then the
    // content 8 bytes on. The length does not count a pad byte, so none is returned.
    const size_t at = wav.find("data");
    uint32_t length = 0;
    std::memcpy(&length, wav.data() + at + 4, 4);
    return wav.substr(at + 8, length);
}

// Writes the lowest byte first on any host, over four existing bytes. The string does not grow, so
// at + 4 must lie within it. For example, 200u << 20 is 0x0C800000 and is stored as 00 00 80 0C.
void put32(std::string& bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}
// The same for two bytes: 250 is stored as FA 00.
void put16(std::string& bytes, size_t at, uint16_t v)
{
    bytes[at] = char(v & 0xFF);
    bytes[at + 1] = char(v >> 8);
}

// Offers mu-law, IMA4 and block alignment, in that order. IMA data needs the last two together
// unless its blocks have OpenAL's default size.
constexpr KSWavPassThrough kAllPassThrough{true, true, true};

} // namespace

TEST(WavReader, DecodesWhatSoxWritesAsSoxDecodesIt)
{
    struct Case {
        const char* name;
        std::vector<std::string> soxArgs;
        unsigned expanded;     // format code without any OpenAL decoder
        unsigned passThrough;  // with mu-law, IMA4 and block alignment offered
        const char* rawEncoding;
        const char* rawBits;
    };
    // Only the mono compressed files change format when pass-through is offered (265 and 261); the
    // stereo ones expand to 18 either way.
    const Case cases[] = {
        {"pcm16.wav", {"-c", "1", "-b", "16"}, 17, 17, "signed", "16"},
        {"pcm8.wav", {"-c", "1", "-b", "8"}, 9, 9, "unsigned", "8"},
        {"stereo16.wav", {"-c", "2", "-b", "16"}, 18, 18, "signed", "16"},
        {"ulaw.wav", {"-c", "1", "-e", "u-law"}, 17, 265, "signed", "16"},
        {"ulaw2.wav", {"-c", "2", "-e", "u-law"}, 18, 18, "signed", "16"},
        {"ima.wav", {"-c", "1", "-e", "ima-adpcm"}, 17, 261, "signed", "16"},
        {"ima2.wav", {"-c", "2", "-e", "ima-adpcm"}, 18, 18, "signed", "16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KSPath plain = makeSine(c.name, c.soxArgs);
        const std::string wav = readBytes(plain);
        const std::string expected = soxRaw(plain, c.rawEncoding, c.rawBits);
        ASSERT_FALSE(expected.empty());
        // The gzip copy must give exactly what the plain file gives, so both are held against the
        // one decoding sox made of the plain file.
        for (const KSPath& path : {plain, soundtest::gzipCopy(plain)}) {
            SCOPED_TRACE(path.utf8Str());
            const Loaded expandedLoad = load(path);
            ASSERT_TRUE(expandedLoad.ok);
            EXPECT_EQ(expandedLoad.format, c.expanded);
            EXPECT_EQ(expandedLoad.frequency, 22050.0f);
            EXPECT_EQ(expandedLoad.size, expected.size());
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing both blocks of binary
            // samples, as EXPECT_EQ would.
            EXPECT_TRUE(expandedLoad.data == expected) << "decoded data differs from sox's";
            // 8-bit samples need no conversion, so the result must also equal the file's own
            // bytes.
            if (c.expanded == 9) {
                EXPECT_TRUE(expandedLoad.data == dataChunk(wav));
            }

            const Loaded passed = load(path, kAllPassThrough);
            ASSERT_TRUE(passed.ok);
            EXPECT_EQ(passed.format, c.passThrough);
            // Bit 0x100 marks the compressed formats: 265 and 261 have it, 9, 17 and 18 do not.
            // For those the reader must hand over the chunk undecoded.
            if (passed.format & 0x100) {
                EXPECT_TRUE(passed.data == dataChunk(wav)) << "compressed data is passed as read";
            }
        }
    }
}

// Sounds of several read pieces, whose samples outgrow what a gzip file occupies: each is
// read whole, plain and compressed, as sox decodes it.
TEST(WavReader, LongSoundsLoadWholeFromPlainAndGzipFiles)
{
    const struct {
        const char* name;
        std::vector<std::string> soxArgs;
    } cases[] = {
        {"long16.wav", {"-c", "2", "-b", "16"}},
        {"longulaw.wav", {"-c", "2", "-e", "u-law"}},
        {"longima.wav", {"-c", "2", "-e", "ima-adpcm"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const KSPath plain = makeSine(c.name, c.soxArgs, "30");
        const std::string expected = soxRaw(plain, "signed", "16");
        // Guards the test itself: with less than 2 MiB (2097152 bytes) of samples the loads could
        // pass without covering a long sound.
        ASSERT_GT(expected.size(), size_t(2) << 20);
        for (const KSPath& path : {plain, soundtest::gzipCopy(plain)}) {
            SCOPED_TRACE(path.utf8Str());
            const Loaded loaded = load(path);
            ASSERT_TRUE(loaded.ok);
            EXPECT_EQ(loaded.size, expected.size());
            EXPECT_TRUE(loaded.data == expected) << "decoded data differs from sox's";
        }
    }
}

TEST(WavReader, MulawBytesExpandAsG711)
{
    // Codes are stored inverted, with the sign in the top bit. 0xF0 inverts to 0x0F, segment 0 and
    // step 15, so (15 * 8 + 132) - 132 = 120; 0x70 differs only in the sign bit and gives -120.
    const struct { uint8_t byte; int16_t value; } cases[] = {
        {0xFF, 0}, {0x80, 32124}, {0x00, -32124}, {0xF0, 120}, {0x70, -120}};
    for (const auto& c : cases)
        EXPECT_EQ(ksMulawToLinear(c.byte), c.value) << int(c.byte);
}

TEST(WavReader, ImaBlocksKeepTheirHeaderSample)
{
    // 36-byte mono blocks decode to 65 frames, as OpenAL's default IMA4 block; stereo blocks
    // of 512 bytes to 505 frames of two channels.
    EXPECT_EQ(ksImaFramesPerBlock(36, 1), 65u);
    // A mono block spends 4 bytes on its header, which carries one sample; the other 252 bytes
    // hold two samples each, so 504 + 1 = 505.
    EXPECT_EQ(ksImaFramesPerBlock(256, 1), 505u);
    // Stereo has a header for each channel: 512 - 8 = 504 bytes, 252 for each channel, again 504 +
    // 1 frames.
    EXPECT_EQ(ksImaFramesPerBlock(512, 2), 505u);
    // IMA passes through only in a block size OpenAL can be told, or its default one.
    const KSPath ima = makeSine("ima-odd.wav", {"-c", "1", "-e", "ima-adpcm"});
    std::string bytes = readBytes(ima);
    put16(bytes, 32, 250);  // 250-byte blocks: 493 frames, not one more than a multiple of 8
    writeBytes(file("ima-odd.wav"), bytes);
    // The samples were not encoded again for the new block size, so only the chosen format is
    // checked, not the sound.
    EXPECT_EQ(load(file("ima-odd.wav"), kAllPassThrough).format, 17u);
    EXPECT_EQ(load(file("ima-odd.wav"), {false, true, false}).format, 17u);
    // The untouched file expands too when block alignment is not offered, although mono IMA passes
    // as 261 with all three flags.
    EXPECT_EQ(load(ima, {false, true, false}).format, 17u);
}

TEST(WavReader, BrokenFilesAreRefusedWithTheReadersMessage)
{
    const KSPath base = makeSine("base.wav", {"-c", "1", "-b", "16"});
    const std::string wav = readBytes(base);
    const KSPath ulaw = makeSine("base-ulaw.wav", {"-c", "1", "-e", "u-law"});
    const KSPath ima = makeSine("base-ima.wav", {"-c", "1", "-e", "ima-adpcm"});
    const KSPath deep = makeSine("deep.wav", {"-c", "1", "-b", "24"}, "0.1");

    // Writes an altered copy under its own name, so the cases do not overwrite one another or the
    // base file.
    auto edited = [&](const std::string& name, std::string bytes) {
        writeBytes(file(name), bytes);
        return file(name);
    };
    // Moves the 8-byte data chunk header ahead of the 24-byte format chunk. The offsets rely on
    // the base file's 44-byte header, so the reader meets the samples before it knows their
    // format.
    std::string dataFirst = wav.substr(0, 12) + wav.substr(36, 8) + wav.substr(12, 24) + wav.substr(44);
    std::string zeroChannels = wav;
    put16(zeroChannels, 22, 0);
    std::string zeroRate = wav;
    put32(zeroRate, 24, 0);
    std::string unknown = wav;
    put16(unknown, 20, 2);
    std::string oversized = wav;
    // The chunk now claims nearly 4 GiB in a file that holds far less.
    put32(oversized, 40, 0xFFFFFFF0u);
    std::string ulawBytes = readBytes(ulaw);
    // The chunk is searched for here instead of being assumed at offset 36, as it is in the PCM
    // file.
    const size_t ulawData = ulawBytes.find("data");
    // 209715200 bytes of mu-law are still under the bound of 268435456; only the doubling to 16
    // bits takes them past it.
    put32(ulawBytes, ulawData + 4, 200u << 20);  // 400 MiB once expanded
    std::string imaBytes = readBytes(ima);
    // Four bytes are just a mono block's header, with no room for further samples.
    put16(imaBytes, 32, 4);
    std::string riffx = wav;
    riffx[3] = 'X';
    std::string noWave = wav;
    noWave.replace(8, 4, "WAVX");

    // A file past the bound, sparse: refused by its size, before a byte is read.
    const KSPath huge = edited("huge.wav", wav);
    int status = 0;
    // Growing the file leaves its valid header in front, so the size alone is what can refuse it.
    soundtest::run({"truncate", "-s", std::to_string(kMaxExpandedBytes + 1), huge.utf8Str()}, &status);
    ASSERT_EQ(status, 0);

    // The initializers write the files, so all the edited ones exist before the first load.
    // short.wav keeps 16 bytes of samples, and headeronly.wav ends right after the format chunk's
    // own 8-byte header.
    const struct { KSPath path; const char* message; } cases[] = {
        {huge, "bytes is larger than the 268435456 a sound may have"},
        {edited("short.wav", wav.substr(0, 60)), "insufficent data reading WAV file"},
        {deep, "Unsupported audio format: tracks: 1, bits/sample: 24"},
        {edited("rifx.wav", riffx), "not a .wav file"},
        {edited("nowave.wav", noWave), "unrecognized WAV magic"},
        {edited("datafirst.wav", dataFirst), "corrupt or truncated WAV data"},
        {edited("zerochannels.wav", zeroChannels), "Unsupported audio format: tracks: 0, bits/sample: 16"},
        {edited("zerorate.wav", zeroRate), "corrupt or truncated WAV data"},
        {edited("unknown.wav", unknown), "unsupported WAV encoding"},
        {edited("oversized.wav", oversized), "corrupt or truncated WAV data"},
        {soundtest::gzipCopy(edited("ulawbomb.wav", ulawBytes)), "corrupt or truncated WAV data"},
        {edited("imablock.wav", imaBytes), "corrupt or truncated WAV data"},
        {edited("headeronly.wav", wav.substr(0, 20)), "corrupt or truncated WAV data"},
        {edited("empty.wav", ""), "corrupt or truncated WAV data"},
        {file("missing.wav"), "loadWAVFromFile: file not found:Path \""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.utf8Str());
        // A new capture for each case, so the single message counted below belongs to this load.
        soundtest::LogCapture log;
        EXPECT_FALSE(load(c.path).ok);
        const auto messages = log.take();
        // ASSERT, since messages[0] is read next.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].debugClass, uint32_t(KS_IO));
        EXPECT_NE(messages[0].text.find(c.message), std::string::npos) << messages[0].text;
        EXPECT_NE(messages[0].text.find(c.path.utf8Str()), std::string::npos) << messages[0].text;
    }
}

TEST(WavReader, OtherChunksAndTheirPadBytesAreSkipped)
{
    const KSPath base = makeSine("list.wav", {"-c", "1", "-b", "16"});
    const std::string wav = readBytes(base);
    std::string list = "LIST";
    // The length is given explicitly because the zero bytes would end a C string. It says 5, the
    // size of "INFOx" without the pad byte; a reader that forgot the pad would look for the next
    // chunk one byte early.
    list.append("\x05\0\0\0", 4);
    list += "INFOx";
    list += '\0';  // the pad byte of the odd chunk
    // Goes between the format and data chunks, so the reader has to step over it to reach the
    // samples.
    const std::string withList = wav.substr(0, 36) + list + wav.substr(36);
    writeBytes(file("list.wav"), withList);
    const Loaded plain = load(file("list.wav"));
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(plain.format, 17u);
    EXPECT_TRUE(plain.data == dataChunk(wav));
    // A gzip file cut short is refused like a short plain one.
    const std::string gz = readBytes(soundtest::gzipCopy(file("list.wav")));
    writeBytes(file("cut.wav.gz"), gz.substr(0, gz.size() / 2));
    soundtest::LogCapture log;
    EXPECT_FALSE(load(file("cut.wav.gz")).ok);
    EXPECT_EQ(log.count("insufficent data reading WAV file"), 1u);
}
