#pragma once
// Pseudo-random numbers from the MT19937 Mersenne twister.
//
// Two ways to draw:
//  - the process-wide generator behind ksRandom, which most of the system shares
//    (instrument noise, AI, weather, sound, animations, scripts). Start-up seeds it from
//    the clock; code that wants a repeatable pattern reseeds it with a fixed value.
//    Until it is first seeded every draw is 0.
//  - a KSMTState owned by the caller, for a reproducible sequence of its own
//    (scenery object placement, the sky, the environment);
//  - a KSMTStream, the same sequence as a KSMTState of the same seed, for callers that seed
//    often and draw a few values each time (one generator per random building): it seeds
//    and twists the state word by word as draws ask for them, so a dozen draws cost about
//    400 seeding steps instead of 624 steps and a full twist of 624 words.
//
// Seeding and generation are exactly those of std::mt19937: the same seed gives the
// same 32-bit sequence. A time-bucket seed is the wall-clock time in seconds divided by
// 600, so processes started within the same ten minutes draw the same sequence.
//
// Threads: the process-wide functions (ksRandom, ksSeedRandom...) may be called from any
// thread; they are serialised by one lock, so each draw is one whole step of the shared
// sequence. A KSMTState belongs to its owner: its functions do no locking.

#include <cstddef>
#include <cstdint>

inline constexpr int KS_MT_WORDS = 624;

struct KSMTState {
    uint32_t words[KS_MT_WORDS];
    int32_t index;  // next word to temper; KS_MT_WORDS or more: regenerate first
};

// Seeds a caller's state.
void mtInit(KSMTState* state, uint32_t seed);

// Seeds a caller's state with the current time in seconds since 1970 (as an unsigned
// 32-bit number) divided by 600.
void mtInitTimeBucket(KSMTState* state);

// Twists the whole state for the next 624 outputs.
void mtRegenerate(KSMTState* state);

// The next 32-bit output.
inline uint32_t mtRand32(KSMTState* state)
{
    if (state->index >= KS_MT_WORDS)
        mtRegenerate(state);
    uint32_t y = state->words[state->index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680;
    y ^= (y << 15) & 0xefc60000;
    y ^= y >> 18;
    return y;
}

// The next output divided by 4294967295: a value in [0, 1], both ends included.
inline double mtRandDouble(KSMTState* state) { return mtRand32(state) * 2.3283064370807974e-10; }

// The sequence of mtInit(seed) and mtRand32 / mtRandDouble, made lazily.
class KSMTStream
{
public:
    explicit KSMTStream(uint32_t seed);
    uint32_t next32();
    // next32() divided by 4294967295, as mtRandDouble.
    double nextDouble() { return next32() * 2.3283064370807974e-10; }

private:
    uint32_t _words[KS_MT_WORDS];
    int32_t _seeded = 1;  // words seeded so far
    int32_t _next = 0;    // the word to twist and temper next
};

// The most outputs mtFirstOutputs gives per seed: those twisted from seeded words alone.
inline constexpr int KS_MT_FIRST_OUTPUTS_MAX = 227;

// The first `draws` outputs (at most KS_MT_FIRST_OUTPUTS_MAX) of mtInit(seed) and mtRand32,
// for each of `count` seeds: seed s's go to out[s * draws] onwards. The seeds are worked
// side by side, so their seeding steps overlap instead of waiting on each other; for
// callers with many seeds and a few draws each.
void mtFirstOutputs(const uint32_t* seeds, std::size_t count, int draws, uint32_t* out);
// The same outputs laid out by draw: output i of seed s goes to out[i * count + s], so each
// draw of all the seeds lies in one row.
void mtFirstOutputsByDraw(const uint32_t* seeds, std::size_t count, int draws, uint32_t* out);

// mtRandDouble on the process-wide state.
double ksRandom();

// Seeds the process-wide state.
void ksSeedRandom(uint32_t seed);

// Seeds the process-wide state with the current time in seconds since 1970, truncated
// to 32 bits.
void ksSeedRandomFromTime();

// Seeds the process-wide state with that 32-bit time divided by 600.
void ksSeedRandomTimeBucket();
