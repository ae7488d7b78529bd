/*
 * Computes SHA-1 digests and HMAC codes in a context that the caller owns. Bytes collect in the
 * context's block until it holds 64, and compress then folds it into the five state words; when no
 * partial block waits, sha1Write hands whole runs of blocks to the function held in
 * blockCompressor. That function pointer is shared by all contexts, while the hash data lives in
 * the context. The calls run init, writes, result, and the HMAC pair wraps two such digests around
 * a stored key block.
 */
#include "keelson/misc/sha1.hpp"

#include <atomic>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KS_SHA1_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// n must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined.
constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

constexpr uint32_t choose(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
constexpr uint32_t parity(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
constexpr uint32_t majority(uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (d & (b | c)); }

// The 80-word message schedule lives in the block's own sixteen words: word I of the
// schedule replaces word I - 16.
template <int I>
inline uint32_t schedule(uint32_t w[16])
{
    // Adding 13, 8 and 2 modulo 16 reaches back 3, 8 and 14 words, and the word's own slot still
    // holds the one from 16 back. Rounds must therefore run in order, each exactly once.
    if constexpr (I >= 16)
        w[I & 15] = rotl(w[(I + 13) & 15] ^ w[(I + 8) & 15] ^ w[(I + 2) & 15] ^ w[I & 15], 1);
    return w[I & 15];
}

// Round I with the working variables renamed instead of moved: round I takes them
// rotated by I places, so nothing is copied between rounds.
template <int I>
inline void round(uint32_t v[5], uint32_t w[16])
{
    // Round 1 gives r = 4, so a is v[4], which round 0 updated as e, and b is v[0], the former a.
    // 80 is a multiple of five, so the names end on their first slots and compress can add v to
    // state index by index.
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

// Folds whole blocks read straight from `data` into `state`.
void compressPortable(uint32_t state[5], const uint8_t* data, std::size_t blocks)
{
    for (; blocks != 0; --blocks, data += KS_SHA1_BLOCK_LENGTH) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(data[4 * i]) << 24 | uint32_t(data[4 * i + 1]) << 16 | uint32_t(data[4 * i + 2]) << 8 |
                   uint32_t(data[4 * i + 3]);
        compress(state, w);
    }
}

#if KS_SHA1_X86
// The CPU's SHA instructions: four rounds per instruction, the message schedule in four
// registers that take turns (group K of four rounds uses register K mod 4).
template <int K>
__attribute__((target("sha,sse4.1"))) inline void shaGroup(__m128i& abcd, __m128i e[2], __m128i m[4],
                                                            const uint8_t* data, __m128i order)
{
    constexpr int cur = K % 4;
    __m128i& ecur = e[K % 2];
    __m128i& enext = e[(K + 1) % 2];
    if constexpr (K < 4) {
        m[cur] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * K)), order);
    }
    // The first group adds e as it stands; later ones derive it from the a of four rounds earlier,
    // which sha1nexte rotates before adding the message words.
    if constexpr (K == 0)
        ecur = _mm_add_epi32(ecur, m[0]);
    else
        ecur = _mm_sha1nexte_epu32(ecur, m[cur]);
    // Saved before the rounds overwrite abcd, because the next group takes its e from here.
    enext = abcd;
    // New message words take three steps in three successive groups: group 4 gets msg1 at K = 1,
    // the xor at K = 2 and msg2 here at K = 3. msg2 needs the finished words of the current group,
    // so it comes last. The upper bounds on K end the work with group 19.
    if constexpr (K >= 3 && K <= 18)
        m[(K + 1) % 4] = _mm_sha1msg2_epu32(m[(K + 1) % 4], m[cur]);
    abcd = _mm_sha1rnds4_epu32(abcd, ecur, K / 5);
    if constexpr (K >= 1 && K <= 16)
        m[(K + 3) % 4] = _mm_sha1msg1_epu32(m[(K + 3) % 4], m[cur]);
    if constexpr (K >= 2 && K <= 17)
        m[(K + 2) % 4] = _mm_xor_si128(m[(K + 2) % 4], m[cur]);
}

template <int... K>
__attribute__((target("sha,sse4.1"))) inline void shaGroups(__m128i& abcd, __m128i e[2], __m128i m[4],
                                                             const uint8_t* data, __m128i order,
                                                             std::integer_sequence<int, K...>)
{
    (shaGroup<K>(abcd, e, m, data, order), ...);
}

__attribute__((target("sha,sse4.1"))) void compressCpu(uint32_t state[5], const uint8_t* data, std::size_t blocks)
{
    const __m128i order = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);  // big-endian words
    // The SHA instructions expect a in the highest lane, so 0x1B reverses the four words here and
    // again on storing.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
    for (; blocks != 0; --blocks, data += KS_SHA1_BLOCK_LENGTH) {
        const __m128i abcdBefore = abcd, eBefore = e0;
        __m128i e[2] = {e0, _mm_setzero_si128()};
        __m128i m[4];
        shaGroups(abcd, e, m, data, order, std::make_integer_sequence<int, 20>{});
        // e[0] holds abcd from before the last group; its rotated a is the final e, and the same
        // instruction adds the e from the start of the block.
        e0 = _mm_sha1nexte_epu32(e[0], eBefore);
        abcd = _mm_add_epi32(abcd, abcdBefore);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

bool cpuHasShaInstructions()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    // The byte shuffle needs SSSE3 and the final extract SSE4.1, so the SHA flag alone is not
    // enough.
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return ssse3 && sse41 && (b & (1u << 29));
}
#endif

using BlockCompressor = void (*)(uint32_t state[5], const uint8_t* data, std::size_t blocks);

std::atomic<BlockCompressor>& blockCompressor()
{
#if KS_SHA1_X86
    static std::atomic<BlockCompressor> chosen{cpuHasShaInstructions() ? compressCpu : compressPortable};
#else
    static std::atomic<BlockCompressor> chosen{compressPortable};
#endif
    return chosen;
}

// Adds a byte to the block without counting it as message (padding goes this way).
inline void addUncounted(KSSHA1Context* ctx, uint8_t data)
{
    uint32_t& word = ctx->buffer[ctx->bufferOffset >> 2];
    // Four shifts push the old contents out of a word, so the buffer needs no clearing between
    // blocks.
    word = (word << 8) | data;
    if (++ctx->bufferOffset == KS_SHA1_BLOCK_LENGTH) {
        compress(ctx->state, ctx->buffer);
        ctx->bufferOffset = 0;
    }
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
        // With 10 bytes waiting and 150 new ones, 54 go in singly and complete the block, 64 are
        // hashed directly and the last 32 go in singly.
        if (ctx->bufferOffset == 0 && length >= KS_SHA1_BLOCK_LENGTH) {
            const std::size_t blocks = length / KS_SHA1_BLOCK_LENGTH;
            blockCompressor().load(std::memory_order_relaxed)(ctx->state, in, blocks);
            in += blocks * KS_SHA1_BLOCK_LENGTH;
            length -= blocks * KS_SHA1_BLOCK_LENGTH;
        } else {
            addUncounted(ctx, *in++);
            --length;
        }
    }
}

bool sha1UsesCpuInstructions()
{
    return blockCompressor().load() != compressPortable;
}

void sha1UsePortableCode(bool portable)
{
#if KS_SHA1_X86
    blockCompressor().store(portable || !cpuHasShaInstructions() ? compressPortable : compressCpu);
#else
    (void)portable;
#endif
}

const uint8_t* sha1Result(KSSHA1Context* ctx)
{
    const uint64_t bits = ctx->byteCount * 8;
    addUncounted(ctx, 0x80);
    // With 60 bytes waiting, 0x80 makes 61, three zeros complete that block and 56 more start the
    // next. The eight length bytes then end on a block boundary, which triggers the last compress.
    while (ctx->bufferOffset != 56)
        addUncounted(ctx, 0x00);
    for (int shift = 56; shift >= 0; shift -= 8)
        addUncounted(ctx, uint8_t(bits >> shift));

    // The digest is the state words in big-endian byte order, written in place.
    auto digest = reinterpret_cast<uint8_t*>(ctx->state);
    // Each word is copied out before its own bytes are overwritten. Afterwards state holds digest
    // bytes and not hash words, hence the need for a fresh sha1Init.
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
    // The 64 masked key bytes fill exactly one block, so the message starts on an empty buffer.
    for (uint8_t k : ctx->keyBuffer)
        sha1WriteByte(ctx, k ^ 0x36);
}

const uint8_t* sha1ResultHmac(KSSHA1Context* ctx)
{
    // The inner digest sits in state, which sha1Init resets, so it has to be copied out first.
    std::memcpy(ctx->innerHash, sha1Result(ctx), KS_SHA1_HASH_LENGTH);
    sha1Init(ctx);
    for (uint8_t k : ctx->keyBuffer)
        sha1WriteByte(ctx, k ^ 0x5c);
    sha1Write(ctx, ctx->innerHash, KS_SHA1_HASH_LENGTH);
    return sha1Result(ctx);
}
