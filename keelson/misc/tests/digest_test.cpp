// MD5 and SHA-1 against published vectors and coreutils md5sum/sha1sum, HMAC-SHA1
// against RFC 2202, piecewise feeding, and SHA-1 lengths beyond 32 bits.

#include "keelson/misc/md5.hpp"
#include "keelson/misc/sha1.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string hex(const uint8_t* bytes, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string md5Hex(const void* data, std::size_t n)
{
    KSMD5Context ctx;
    md5Init(&ctx);
    md5Update(&ctx, data, n);
    uint8_t digest[16];
    md5Final(digest, &ctx);
    return hex(digest, 16);
}

std::string sha1Hex(const void* data, std::size_t n)
{
    KSSHA1Context ctx;
    sha1Init(&ctx);
    sha1Write(&ctx, data, n);
    return hex(sha1Result(&ctx), KS_SHA1_HASH_LENGTH);
}

// Bytes 0, 1, ..., 250, 0, 1, ...: no period that lines up with the 64-byte block.
std::vector<uint8_t> pattern(std::size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(i % 251);
    return bytes;
}

struct Vector {
    std::string message;
    const char* md5;
    const char* sha1;
};

TEST(Digest, PublishedVectors)
{
    const Vector vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"a", "0cc175b9c0f1b6a831c399e269772661", "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0",
         "c12252ceda8be8994d5fa0290a47231c1d16aae3"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b",
         "32d10c7b8cf96570ca04ce37f2a19d84240d3a89"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "8215ef0796a20bcaaae116d3876c664a", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f", "761c457bf73b14d27e9e9265c46f4b4dda11f940"},
        {"1234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a", "50abf5706a150990a08b2c5ea40fa0e585554732"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
         "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.message.substr(0, 40));
        EXPECT_EQ(md5Hex(v.message.data(), v.message.size()), v.md5);
        EXPECT_EQ(sha1Hex(v.message.data(), v.message.size()), v.sha1);
    }
}

// Lengths around the padding boundaries (55 is the longest message whose length fits in
// its own block) and multi-block inputs; digests from coreutils md5sum and sha1sum. SHA-1
// is checked with the code the CPU gets (its SHA instructions where it has them) and with
// the portable code.
TEST(Digest, MatchesCoreutilsAtBlockBoundaries)
{
    struct Case {
        std::size_t size;
        const char* md5;
        const char* sha1;
    };
    const Case cases[] = {
        {0, "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {55, "6912ee65fff2d9f9ce2508cddf8bcda0", "8ae2d46729cfe68ff927af5eec9c7d1b66d65ac2"},
        {56, "51fdd1acda72405dfdfa03fcb85896d7", "636e2ec698dac903498e648bd2f3af641d3c88cb"},
        {63, "48a6295221902e8e0938f773a7185e72", "6d942da0c4392b123528f2905c713a3ce28364bd"},
        {64, "b2d3f56bc197fd985d5965079b5e7148", "c6138d514ffa2135bfce0ed0b8fac65669917ec7"},
        {65, "8bd7053801c768420faf816fadba971c", "69bd728ad6e13cd76ff19751fde427b00e395746"},
        {119, "1c772251899a7ff007400b888d6b2042", "41c89d06001bab4ab78736b44efe7ce18ce6ae08"},
        {120, "b7ba1efc6022e9ed272f00b8831e26e6", "d3dbd653bd8597b7475321b60a36891278e6a04a"},
        {1000, "a24f1e3ef66950e1327f210e3997ba2c", "c9c960a0b925474fab83942cc27d504fc24ac37b"},
        {4097, "e4df5b23488e51a7998f218196a6ef6d", "199b39f39620b41326652dea09d98b57b0381329"},
    };
    for (bool portable : {false, true}) {
        sha1UsePortableCode(portable);
        EXPECT_EQ(sha1UsesCpuInstructions() && portable, false);
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.size << (portable ? " portable" : " as chosen"));
            const auto input = pattern(c.size);
            EXPECT_EQ(md5Hex(input.data(), input.size()), c.md5);
            EXPECT_EQ(sha1Hex(input.data(), input.size()), c.sha1);
        }
    }
    sha1UsePortableCode(false);
}

// Pieces of every awkward size, mixed, so that partial blocks meet whole-block runs in
// every alignment (empty pieces included); the byte-at-a-time SHA-1 entry must agree too.
TEST(Digest, PiecewiseFeedingEqualsOneShot)
{
    const auto input = pattern(3000);
    const std::string md5Whole = md5Hex(input.data(), input.size());
    const std::string sha1Whole = sha1Hex(input.data(), input.size());

    const std::vector<std::vector<std::size_t>> pieceSizes = {
        {1}, {3}, {55}, {56}, {63}, {64}, {65}, {128}, {1, 63, 64, 65, 7, 200, 0}};
    for (const auto& sizes : pieceSizes) {
        SCOPED_TRACE(::testing::PrintToString(sizes));
        KSMD5Context m;
        KSSHA1Context s;
        md5Init(&m);
        sha1Init(&s);
        md5Update(&m, nullptr, 0);  // an empty piece may come without a buffer
        sha1Write(&s, nullptr, 0);
        std::size_t at = 0;
        for (std::size_t k = 0; at < input.size(); ++k) {
            const std::size_t n = std::min(sizes[k % sizes.size()], input.size() - at);
            md5Update(&m, input.data() + at, n);
            sha1Write(&s, input.data() + at, n);
            at += n;
        }
        uint8_t digest[16];
        md5Final(digest, &m);
        EXPECT_EQ(hex(digest, 16), md5Whole);
        EXPECT_EQ(hex(sha1Result(&s), KS_SHA1_HASH_LENGTH), sha1Whole);
    }

    KSSHA1Context s;
    sha1Init(&s);
    for (uint8_t b : input)
        sha1WriteByte(&s, b);
    EXPECT_EQ(hex(sha1Result(&s), KS_SHA1_HASH_LENGTH), sha1Whole);
}

TEST(Digest, Md5FinalClearsContextOnlyWhenGivenADigest)
{
    KSMD5Context ctx;
    md5Init(&ctx);
    md5Update(&ctx, "abc", 3);
    md5Final(nullptr, &ctx);
    // Padded, not cleared: the state words are the digest, least significant byte first.
    uint8_t fromState[16];
    for (int i = 0; i < 16; ++i)
        fromState[i] = uint8_t(ctx.state[i / 4] >> (8 * (i % 4)));
    EXPECT_EQ(hex(fromState, 16), "900150983cd24fb0d6963f7d28e17f72");

    md5Init(&ctx);
    md5Update(&ctx, "secret", 6);
    uint8_t digest[16];
    md5Final(digest, &ctx);
    KSMD5Context zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
}

TEST(Digest, HmacSha1)
{
    struct Case {
        std::vector<uint8_t> key;
        std::string message;
        const char* mac;
    };
    const auto bytes = [](std::size_t n, uint8_t b) { return std::vector<uint8_t>(n, b); };
    std::vector<uint8_t> key25;
    for (uint8_t b = 1; b <= 25; ++b)
        key25.push_back(b);
    const std::string jefe = "Jefe";

    const Case cases[] = {
        // RFC 2202, test cases 1 to 7
        {bytes(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {{jefe.begin(), jefe.end()}, "what do ya want for nothing?",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {bytes(20, 0xaa), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {key25, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {bytes(20, 0x0c), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {bytes(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {bytes(80, 0xaa),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
        // A 64-byte key is used as it is, one byte more goes through its digest
        // (codes from Python's hmac module).
        {pattern(64), "message", "437e7c82521bb99a2bebd62addf020eadacac8be"},
        {pattern(65), "message", "56ec09225c6275397e8ffcc196036a53fb708542"},
        // An empty key is a zero key block.
        {{}, "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        KSSHA1Context ctx;
        sha1InitHmac(&ctx, c.key.data(), int(c.key.size()));
        sha1Write(&ctx, c.message.data(), c.message.size());
        EXPECT_EQ(hex(sha1ResultHmac(&ctx), KS_SHA1_HASH_LENGTH), c.mac);
    }
}

// The message length in the padding is a 64-bit bit count, so files of 4 GiB and more
// hash correctly. Feeding gigabytes is too slow for a unit test; the context is instead
// started as if `before` bytes had been hashed, 64 more are written, and the result is
// compared with the final block built by hand from the full 64-bit length.
TEST(Digest, Sha1LengthBeyond32Bits)
{
    const uint64_t befores[] = {0, 0xFFFFFFC0ull, 1ull << 32, 0x1FFFFFFFC0ull};
    const auto block = pattern(64);
    for (uint64_t before : befores) {
        SCOPED_TRACE(before);
        KSSHA1Context ctx;
        sha1Init(&ctx);
        ctx.byteCount = before;
        sha1Write(&ctx, block.data(), block.size());
        const std::string got = hex(sha1Result(&ctx), KS_SHA1_HASH_LENGTH);

        const uint64_t bits = (before + 64) * 8;
        uint8_t padBlock[64] = {0x80};
        for (int i = 0; i < 8; ++i)
            padBlock[56 + i] = uint8_t(bits >> (56 - 8 * i));
        KSSHA1Context expected;
        sha1Init(&expected);
        sha1Write(&expected, block.data(), block.size());
        sha1Write(&expected, padBlock, sizeof padBlock);
        uint8_t words[20];
        for (int i = 0; i < 20; ++i)
            words[i] = uint8_t(expected.state[i / 4] >> (24 - 8 * (i % 4)));
        EXPECT_EQ(got, hex(words, 20));
    }
}

}  // namespace
