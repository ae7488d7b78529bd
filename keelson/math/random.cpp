#include "keelson/math/random.hpp"

#include "keelson/platform/clock.hpp"

#include <mutex>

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

void regenerate(KSMTState* state)
{
    uint32_t* w = state->words;
    for (int i = 0; i < KS_MT_WORDS; ++i) {
        const uint32_t y = (w[i] & kUpperBit) | (w[(i + 1) % KS_MT_WORDS] & kLowerBits);
        w[i] = w[(i + kShift) % KS_MT_WORDS] ^ (y >> 1) ^ ((y & 1) ? kMatrix : 0);
    }
    state->index = 0;
}

}  // namespace

void mtInit(KSMTState* state, uint32_t seed)
{
    uint32_t* w = state->words;
    w[0] = seed;
    for (int i = 1; i < KS_MT_WORDS; ++i)
        w[i] = 1812433253u * (w[i - 1] ^ (w[i - 1] >> 30)) + uint32_t(i);
    state->index = KS_MT_WORDS + 1;
}

void mtInitTimeBucket(KSMTState* state) { mtInit(state, timeBucket()); }

uint32_t mtRand32(KSMTState* state)
{
    if (state->index >= KS_MT_WORDS)
        regenerate(state);
    uint32_t y = state->words[state->index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680;
    y ^= (y << 15) & 0xefc60000;
    y ^= y >> 18;
    return y;
}

double mtRandDouble(KSMTState* state)
{
    return mtRand32(state) * 2.3283064370807974e-10;  // 1 / 4294967295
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
