#include "keelson/math/random.hpp"

#include "keelson/platform/clock.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int kShift = 397;
constexpr uint32_t kMatrix = 0x9908b0df;
constexpr uint32_t kUpperBit = 0x80000000;
constexpr uint32_t kLowerBits = 0x7fffffff;

// Both are constant-initialised, so the generator works (drawing zeros) even from
// static constructors of other modules that run before anything seeds it.
constinit KSMTState globalState{};
constinit std::mutex globalLock;

uint32_t wallClockSeconds()
{
    return uint32_t(keelson::platform::wallClockNanoseconds() / 1000000000);
}

uint32_t timeBucket() { return wallClockSeconds() / 600; }

uint32_t seedWord(uint32_t previous, int i)
{
    return 1812433253u * (previous ^ (previous >> 30)) + uint32_t(i);
}

uint32_t twistWord(const uint32_t* w, int i)
{
    const uint32_t y = (w[i] & kUpperBit) | (w[(i + 1) % KS_MT_WORDS] & kLowerBits);
    return w[(i + kShift) % KS_MT_WORDS] ^ (y >> 1) ^ ((y & 1) ? kMatrix : 0);
}

uint32_t temper(uint32_t y)
{
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680;
    y ^= (y << 15) & 0xefc60000;
    y ^= y >> 18;
    return y;
}

}  // namespace

void mtInit(KSMTState* state, uint32_t seed)
{
    uint32_t* w = state->words;
    w[0] = seed;
    for (int i = 1; i < KS_MT_WORDS; ++i)
        w[i] = seedWord(w[i - 1], i);
    state->index = KS_MT_WORDS + 1;
}

void mtInitTimeBucket(KSMTState* state) { mtInit(state, timeBucket()); }

void mtRegenerate(KSMTState* state)
{
    // In place from word 0 up, in three runs without wrapping: words whose partner 397 on
    // is not yet twisted, the rest but the last (their partners twisted in this pass), and
    // the last, which reads word 0 again. The first two runs vectorise.
    uint32_t* w = state->words;
    auto twist = [](uint32_t upper, uint32_t lower, uint32_t partner) {
        const uint32_t y = (upper & kUpperBit) | (lower & kLowerBits);
        return partner ^ (y >> 1) ^ (-(y & 1u) & kMatrix);
    };
    int i = 0;
    for (; i < KS_MT_WORDS - kShift; ++i)
        w[i] = twist(w[i], w[i + 1], w[i + kShift]);
    for (; i < KS_MT_WORDS - 1; ++i)
        w[i] = twist(w[i], w[i + 1], w[i + kShift - KS_MT_WORDS]);
    w[i] = twistWord(w, i);
    state->index = 0;
}

KSMTStream::KSMTStream(uint32_t seed)
{
    _words[0] = seed;
}

uint32_t KSMTStream::next32()
{
    // The full twist works in place from word 0 up, each word reading the one after it and
    // the one 397 further on (wrapping round to words already twisted): twisting each word
    // just before it is drawn gives the same words, once the seeding has run that far.
    const int i = _next;
    const int needed = i + kShift < KS_MT_WORDS ? i + kShift : KS_MT_WORDS - 1;
    for (; _seeded <= needed; ++_seeded)
        _words[_seeded] = seedWord(_words[_seeded - 1], _seeded);
    _words[i] = twistWord(_words, i);
    _next = i + 1 == KS_MT_WORDS ? 0 : i + 1;
    return temper(_words[i]);
}

namespace {

// Eight seeds' words in one vector; eight vectors side by side keep the multiplier busy
// while each seed's chain of steps waits on its previous word.
using Lanes = uint32_t __attribute__((vector_size(32)));
constexpr int kVectors = 8;
constexpr std::size_t kSideBySide = kVectors * 8;

// One word of every seed of a group (a class, so that containers keep its alignment).
struct GroupWord {
    alignas(32) Lanes v[kVectors];
};

// The seeded words a group of kSideBySide seeds' first `draws` outputs are twisted from:
// words 0 .. draws into low, words 397 .. 396 + draws into high, [word][vector].
__attribute__((target_clones("avx2", "default"))) void seedGroup(const uint32_t* seeds, int draws, GroupWord* low,
                                                                 GroupWord* high)
{
    Lanes x[kVectors];
    for (int v = 0; v < kVectors; ++v) {
        for (int l = 0; l < 8; ++l)
            x[v][l] = seeds[v * 8 + l];
        low[0].v[v] = x[v];
    }
    auto step = [&x](int j) {
        for (int v = 0; v < kVectors; ++v)
            x[v] = (x[v] ^ (x[v] >> 30)) * 1812433253u + uint32_t(j);
    };
    int j = 1;
    for (; j <= draws; ++j) {
        step(j);
        for (int v = 0; v < kVectors; ++v)
            low[j].v[v] = x[v];
    }
    for (; j < kShift; ++j)
        step(j);
    for (int i = 0; i < draws; ++i, ++j) {
        step(j);
        for (int v = 0; v < kVectors; ++v)
            high[i].v[v] = x[v];
    }
}

// Output i of every seed of a group: seeded words i and i + 1 twisted with word i + 397,
// then tempered, a vector of seeds at a time.
__attribute__((target_clones("avx2", "default"))) void twistGroup(const GroupWord* low, const GroupWord* high,
                                                                  int draws, GroupWord* out)
{
    for (int i = 0; i < draws; ++i)
        for (int v = 0; v < kVectors; ++v) {
            const Lanes y = (low[i].v[v] & kUpperBit) | (low[i + 1].v[v] & kLowerBits);
            Lanes w = high[i].v[v] ^ (y >> 1) ^ (-(y & 1u) & kMatrix);
            w ^= w >> 11;
            w ^= (w << 7) & 0x9d2c5680u;
            w ^= (w << 15) & 0xefc60000u;
            w ^= w >> 18;
            out[i].v[v] = w;
        }
}

}  // namespace

namespace {

// Both layouts of the first outputs: each group of seeds is seeded, twisted and tempered side
// by side, then handed to store(first seed, seeds in the group, outputs by draw).
template <typename Store>
void firstOutputs(const uint32_t* seeds, std::size_t count, int draws, Store&& store)
{
    // Output i twists seeded words i, i + 1 and i + 397 (none twisted yet while
    // i + 397 < 624): only those are kept of each seed's chain.
    // Left unset: every word is written before it is read.
    const std::unique_ptr<GroupWord[]> low(new GroupWord[std::size_t(draws) + 1]);
    const std::unique_ptr<GroupWord[]> high(new GroupWord[std::size_t(draws)]);
    const std::unique_ptr<GroupWord[]> twisted(new GroupWord[std::size_t(draws)]);
    uint32_t group[kSideBySide];
    for (std::size_t first = 0; first < count; first += kSideBySide) {
        const std::size_t seeded = std::min(kSideBySide, count - first);
        for (std::size_t s = 0; s < kSideBySide; ++s)
            group[s] = seeds[first + std::min(s, seeded - 1)];
        seedGroup(group, draws, low.get(), high.get());
        twistGroup(low.get(), high.get(), draws, twisted.get());
        store(first, seeded, twisted.get());
    }
}

}  // namespace

void mtFirstOutputs(const uint32_t* seeds, std::size_t count, int draws, uint32_t* out)
{
    draws = std::min(draws, KS_MT_FIRST_OUTPUTS_MAX);
    if (draws <= 0 || count == 0)
        return;
    firstOutputs(seeds, count, draws, [&](std::size_t first, std::size_t seeded, const GroupWord* twisted) {
        for (std::size_t s = 0; s < seeded; ++s) {
            const std::size_t v = s / 8, l = s % 8;
            uint32_t* o = out + (first + s) * std::size_t(draws);
            for (int i = 0; i < draws; ++i)
                o[i] = twisted[std::size_t(i)].v[v][l];
        }
    });
}

void mtFirstOutputsByDraw(const uint32_t* seeds, std::size_t count, int draws, uint32_t* out)
{
    draws = std::min(draws, KS_MT_FIRST_OUTPUTS_MAX);
    if (draws <= 0 || count == 0)
        return;
    firstOutputs(seeds, count, draws, [&](std::size_t first, std::size_t seeded, const GroupWord* twisted) {
        for (int i = 0; i < draws; ++i)
            std::memcpy(out + std::size_t(i) * count + first, &twisted[std::size_t(i)], seeded * sizeof(uint32_t));
    });
}

double ksRandom()
{
    std::lock_guard lock(globalLock);
    return mtRandDouble(&globalState);
}

void ksSeedRandom(uint32_t seed)
{
    std::lock_guard lock(globalLock);
    mtInit(&globalState, seed);
}

void ksSeedRandomFromTime() { ksSeedRandom(wallClockSeconds()); }

void ksSeedRandomTimeBucket() { ksSeedRandom(timeBucket()); }
