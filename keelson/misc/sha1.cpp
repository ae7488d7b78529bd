#include "keelson/misc/sha1.hpp"

#include <cstring>
#include <utility>

namespace {

constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

constexpr uint32_t choose(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
constexpr uint32_t parity(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
constexpr uint32_t majority(uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (d & (b | c)); }

// The 80-word message schedule lives in the block's own sixteen words: word I of the
// schedule replaces word I - 16.
template <int I>
inline uint32_t schedule(uint32_t w[16])
{
    if constexpr (I >= 16)
        w[I & 15] = rotl(w[(I + 13) & 15] ^ w[(I + 8) & 15] ^ w[(I + 2) & 15] ^ w[I & 15], 1);
    return w[I & 15];
}

// Round I with the working variables renamed instead of moved: round I takes them
// rotated by I places, so nothing is copied between rounds.
template <int I>
inline void round(uint32_t v[5], uint32_t w[16])
{
    constexpr int r = (5 - I % 5) % 5;
    uint32_t a = v[r], &b = v[(r + 1) % 5], c = v[(r + 2) % 5], d = v[(r + 3) % 5];
    uint32_t& e = v[(r + 4) % 5];
    uint32_t f, k;
    if constexpr (I < 20) {
        f = choose(b, c, d);
        k = 0x5a827999;
    } else if constexpr (I < 40) {
        f = parity(b, c, d);
        k = 0x6ed9eba1;
    } else if constexpr (I < 60) {
        f = majority(b, c, d);
        k = 0x8f1bbcdc;
    } else {
        f = parity(b, c, d);
        k = 0xca62c1d6;
    }
    e += rotl(a, 5) + f + k + schedule<I>(w);
    b = rotl(b, 30);
}

template <int... I>
inline void allRounds(uint32_t v[5], uint32_t w[16], std::integer_sequence<int, I...>)
{
    (round<I>(v, w), ...);
}

// Folds one block, given as its sixteen big-endian words, into `state`; `w` is used up.
void compress(uint32_t state[5], uint32_t w[16])
{
    uint32_t v[5] = {state[0], state[1], state[2], state[3], state[4]};
    allRounds(v, w, std::make_integer_sequence<int, 80>{});
    for (int i = 0; i < 5; ++i)
        state[i] += v[i];
}

// Adds a byte to the block without counting it as message (padding goes this way).
inline void addUncounted(KSSHA1Context* ctx, uint8_t data)
{
    uint32_t& word = ctx->buffer[ctx->bufferOffset >> 2];
    word = (word << 8) | data;
    if (++ctx->bufferOffset == KS_SHA1_BLOCK_LENGTH) {
        compress(ctx->state, ctx->buffer);
        ctx->bufferOffset = 0;
    }
}

inline uint32_t loadBE(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace

void sha1Init(KSSHA1Context* ctx)
{
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->state[4] = 0xc3d2e1f0;
    ctx->byteCount = 0;
    ctx->bufferOffset = 0;
}

void sha1WriteByte(KSSHA1Context* ctx, uint8_t data)
{
    ++ctx->byteCount;
    addUncounted(ctx, data);
}

void sha1Write(KSSHA1Context* ctx, const void* data, std::size_t length)
{
    auto in = static_cast<const uint8_t*>(data);
    ctx->byteCount += length;
    while (length != 0) {
        if (ctx->bufferOffset == 0 && length >= KS_SHA1_BLOCK_LENGTH) {
            uint32_t w[16];
            for (int i = 0; i < 16; ++i)
                w[i] = loadBE(in + 4 * i);
            compress(ctx->state, w);
            in += KS_SHA1_BLOCK_LENGTH;
            length -= KS_SHA1_BLOCK_LENGTH;
        } else {
            addUncounted(ctx, *in++);
            --length;
        }
    }
}

const uint8_t* sha1Result(KSSHA1Context* ctx)
{
    const uint64_t bits = ctx->byteCount * 8;
    addUncounted(ctx, 0x80);
    while (ctx->bufferOffset != 56)
        addUncounted(ctx, 0x00);
    for (int shift = 56; shift >= 0; shift -= 8)
        addUncounted(ctx, uint8_t(bits >> shift));

    // The digest is the state words in big-endian byte order, written in place.
    auto digest = reinterpret_cast<uint8_t*>(ctx->state);
    for (int i = 0; i < 5; ++i) {
        const uint32_t word = ctx->state[i];
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = uint8_t(word >> (24 - 8 * j));
    }
    return digest;
}

void sha1InitHmac(KSSHA1Context* ctx, const uint8_t* key, int keyLength)
{
    std::memset(ctx->keyBuffer, 0, sizeof ctx->keyBuffer);
    if (keyLength > KS_SHA1_BLOCK_LENGTH) {
        sha1Init(ctx);
        sha1Write(ctx, key, std::size_t(keyLength));
        std::memcpy(ctx->keyBuffer, sha1Result(ctx), KS_SHA1_HASH_LENGTH);
    } else if (keyLength > 0) {
        std::memcpy(ctx->keyBuffer, key, std::size_t(keyLength));
    }
    sha1Init(ctx);
    for (uint8_t k : ctx->keyBuffer)
        sha1WriteByte(ctx, k ^ 0x36);
}

const uint8_t* sha1ResultHmac(KSSHA1Context* ctx)
{
    std::memcpy(ctx->innerHash, sha1Result(ctx), KS_SHA1_HASH_LENGTH);
    sha1Init(ctx);
    for (uint8_t k : ctx->keyBuffer)
        sha1WriteByte(ctx, k ^ 0x5c);
    sha1Write(ctx, ctx->innerHash, KS_SHA1_HASH_LENGTH);
    return sha1Result(ctx);
}
