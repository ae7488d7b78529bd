/*
 * Computes a digest piece by piece on a context the caller holds. md5Update feeds full 64-byte
 * blocks to md5Transform, which folds them into the four state words, and keeps a tail shorter
 * than a block in the buffer. The bit count alone tells how full that buffer is, so count and
 * buffer must change together. md5Final pads through md5Update itself, which leaves the buffer
 * empty and the state finished. Calls must run init, updates, then one final.
 */
#include "keelson/misc/md5.hpp"

#include <cstring>

namespace {

// `n` must lie in 1..31, since a shift by 32 is undefined; the steps below use 4 to 23.
constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The block's sixteen words are little-endian.
inline uint32_t loadLE(const uint8_t* p)
{
    // Built byte by byte, so neither the host's byte order nor the alignment of `p` matters: 78 56
    // 34 12 gives 0x12345678.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void storeLE(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Bitwise choice: where a bit of x is 1 the result takes y's bit, otherwise z's. G chooses the
// same way, with z selecting between x and y.
constexpr uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
constexpr uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
constexpr uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
constexpr uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Only `a` changes. The callers rotate the order of the four variables from step to step instead
// of moving their values.
template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t, int s)
{
    a = b + rotl(a + Fn(b, c, d) + x + t, s);
}

}  // namespace

// Needed again before a context is reused, because md5Final leaves zeros in `state`, not these
// starting values.
void md5Init(KSMD5Context* ctx)
{
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->count = 0;
}

void md5Update(KSMD5Context* ctx, const void* data, std::size_t length)
{
    if (length == 0)
        return;  // also when `data` is null
    auto in = static_cast<const uint8_t*>(data);
    // Must be read before `count` grows. After 70 bytes the count is 560 bits; 560 >> 3 is 70, and
    // 70 & 63 leaves 6 bytes waiting.
    std::size_t used = (ctx->count >> 3) & 63;
    ctx->count += uint64_t(length) << 3;

    // With 60 bytes waiting and 100 arriving, 4 complete the buffered block, 64 are hashed
    // straight from the input and 32 go to the start of the buffer.
    if (used != 0) {
        std::size_t room = 64 - used;
        if (length < room) {
            std::memcpy(ctx->buffer + used, in, length);
            return;
        }
        std::memcpy(ctx->buffer + used, in, room);
        md5Transform(ctx->state, ctx->buffer);
        in += room;
        length -= room;
    }
    for (; length >= 64; in += 64, length -= 64)
        md5Transform(ctx->state, in);
    if (length != 0)
        std::memcpy(ctx->buffer, in, length);
}

void md5Pad(KSMD5Context* ctx)
{
    static const uint8_t padding[64] = {0x80};
    uint8_t bits[8];
    // The length is saved first, because the padding passes through md5Update and would be counted
    // too.
    storeLE(bits, uint32_t(ctx->count));
    storeLE(bits + 4, uint32_t(ctx->count >> 32));

    std::size_t used = (ctx->count >> 3) & 63;
    // Pads to 56 bytes modulo 64 so that the 8 length bytes end a block exactly. At least the 0x80
    // byte is always added: 55 used bytes take 1, 56 take 64.
    md5Update(ctx, padding, used < 56 ? 56 - used : 120 - used);
    md5Update(ctx, bits, 8);
}

void md5Final(uint8_t digest[16], KSMD5Context* ctx)
{
    md5Pad(ctx);
    if (digest == nullptr)
        return;
    for (int i = 0; i < 4; ++i)
        storeLE(digest + 4 * i, ctx->state[i]);
    std::memset(ctx, 0, sizeof *ctx);
}

void md5Transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = loadLE(block + 4 * i);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    step<F>(a, b, c, d, x[0], 0xd76aa478, 7);
    step<F>(d, a, b, c, x[1], 0xe8c7b756, 12);
    step<F>(c, d, a, b, x[2], 0x242070db, 17);
    step<F>(b, c, d, a, x[3], 0xc1bdceee, 22);
    step<F>(a, b, c, d, x[4], 0xf57c0faf, 7);
    step<F>(d, a, b, c, x[5], 0x4787c62a, 12);
    step<F>(c, d, a, b, x[6], 0xa8304613, 17);
    step<F>(b, c, d, a, x[7], 0xfd469501, 22);
    step<F>(a, b, c, d, x[8], 0x698098d8, 7);
    step<F>(d, a, b, c, x[9], 0x8b44f7af, 12);
    step<F>(c, d, a, b, x[10], 0xffff5bb1, 17);
    step<F>(b, c, d, a, x[11], 0x895cd7be, 22);
    step<F>(a, b, c, d, x[12], 0x6b901122, 7);
    step<F>(d, a, b, c, x[13], 0xfd987193, 12);
    step<F>(c, d, a, b, x[14], 0xa679438e, 17);
    step<F>(b, c, d, a, x[15], 0x49b40821, 22);

    // Each round reads all sixteen words in its own order: here the index advances by 5 modulo 16
    // (1, 6, 11, 0), in the next round by 3 from 5, in the last by 7 from 0.
    step<G>(a, b, c, d, x[1], 0xf61e2562, 5);
    step<G>(d, a, b, c, x[6], 0xc040b340, 9);
    step<G>(c, d, a, b, x[11], 0x265e5a51, 14);
    step<G>(b, c, d, a, x[0], 0xe9b6c7aa, 20);
    step<G>(a, b, c, d, x[5], 0xd62f105d, 5);
    step<G>(d, a, b, c, x[10], 0x02441453, 9);
    step<G>(c, d, a, b, x[15], 0xd8a1e681, 14);
    step<G>(b, c, d, a, x[4], 0xe7d3fbc8, 20);
    step<G>(a, b, c, d, x[9], 0x21e1cde6, 5);
    step<G>(d, a, b, c, x[14], 0xc33707d6, 9);
    step<G>(c, d, a, b, x[3], 0xf4d50d87, 14);
    step<G>(b, c, d, a, x[8], 0x455a14ed, 20);
    step<G>(a, b, c, d, x[13], 0xa9e3e905, 5);
    step<G>(d, a, b, c, x[2], 0xfcefa3f8, 9);
    step<G>(c, d, a, b, x[7], 0x676f02d9, 14);
    step<G>(b, c, d, a, x[12], 0x8d2a4c8a, 20);

    step<H>(a, b, c, d, x[5], 0xfffa3942, 4);
    step<H>(d, a, b, c, x[8], 0x8771f681, 11);
    step<H>(c, d, a, b, x[11], 0x6d9d6122, 16);
    step<H>(b, c, d, a, x[14], 0xfde5380c, 23);
    step<H>(a, b, c, d, x[1], 0xa4beea44, 4);
    step<H>(d, a, b, c, x[4], 0x4bdecfa9, 11);
    step<H>(c, d, a, b, x[7], 0xf6bb4b60, 16);
    step<H>(b, c, d, a, x[10], 0xbebfbc70, 23);
    step<H>(a, b, c, d, x[13], 0x289b7ec6, 4);
    step<H>(d, a, b, c, x[0], 0xeaa127fa, 11);
    step<H>(c, d, a, b, x[3], 0xd4ef3085, 16);
    step<H>(b, c, d, a, x[6], 0x04881d05, 23);
    step<H>(a, b, c, d, x[9], 0xd9d4d039, 4);
    step<H>(d, a, b, c, x[12], 0xe6db99e5, 11);
    step<H>(c, d, a, b, x[15], 0x1fa27cf8, 16);
    step<H>(b, c, d, a, x[2], 0xc4ac5665, 23);

    step<I>(a, b, c, d, x[0], 0xf4292244, 6);
    step<I>(d, a, b, c, x[7], 0x432aff97, 10);
    step<I>(c, d, a, b, x[14], 0xab9423a7, 15);
    step<I>(b, c, d, a, x[5], 0xfc93a039, 21);
    step<I>(a, b, c, d, x[12], 0x655b59c3, 6);
    step<I>(d, a, b, c, x[3], 0x8f0ccc92, 10);
    step<I>(c, d, a, b, x[10], 0xffeff47d, 15);
    step<I>(b, c, d, a, x[1], 0x85845dd1, 21);
    step<I>(a, b, c, d, x[8], 0x6fa87e4f, 6);
    step<I>(d, a, b, c, x[15], 0xfe2ce6e0, 10);
    step<I>(c, d, a, b, x[6], 0xa3014314, 15);
    step<I>(b, c, d, a, x[13], 0x4e0811a1, 21);
    step<I>(a, b, c, d, x[4], 0xf7537e82, 6);
    step<I>(d, a, b, c, x[11], 0xbd3af235, 10);
    step<I>(c, d, a, b, x[2], 0x2ad7d2bb, 15);
    step<I>(b, c, d, a, x[9], 0xeb86d391, 21);

    // Adds to the state from before the block, modulo 2^32, which chains the blocks together.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}
