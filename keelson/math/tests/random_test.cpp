// The MT19937 generator: the standard sequence, the [0, 1] scaling, clock seeds and
// the process-wide generator shared by several threads.

#include "keelson/math/random.hpp"

#include "keelson/platform/clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace {

// Inverse of the output tempering, to make a state whose next output is chosen.
uint32_t untemper(uint32_t y)
{
    y ^= y >> 18;
    y ^= (y << 15) & 0xefc60000;
    uint32_t x = y;
    for (int i = 0; i < 4; ++i)
        x = y ^ ((x << 7) & 0x9d2c5680);
    return x ^ (x >> 11) ^ (x >> 22);
}

TEST(Random, StandardSequence)
{
    KSMTState state;
    mtInit(&state, 5489);
    std::mt19937 reference;  // default seed 5489
    std::vector<uint32_t> outputs;
    for (int i = 0; i < 10000; ++i) {
        outputs.push_back(mtRand32(&state));
        ASSERT_EQ(outputs.back(), reference()) << "output " << i + 1;
    }
    EXPECT_EQ(outputs.front(), 3499211612u);
    EXPECT_EQ(outputs.back(), 4123659995u);

    // The process-wide generator walks the same sequence.
    ksSeedRandom(5489);
    for (uint32_t out : outputs)
        ASSERT_EQ(ksRandom(), out * 2.3283064370807974e-10);
}

TEST(Random, LazyStreamDrawsTheSeededSequence)
{
    // Over several twists of the state, and for seeds whose words carry every bit.
    for (uint32_t seed : {0u, 1u, 123u, 5489u, 0x80000000u, 0xffffffffu}) {
        KSMTState state;
        mtInit(&state, seed);
        KSMTStream stream(seed);
        for (int i = 0; i < 3 * KS_MT_WORDS + 7; ++i)
            ASSERT_EQ(stream.next32(), mtRand32(&state)) << "seed " << seed << ", output " << i + 1;
        KSMTStream again(seed);
        KSMTState fresh;
        mtInit(&fresh, seed);
        EXPECT_EQ(again.nextDouble(), mtRandDouble(&fresh));
    }
}

TEST(Random, FirstOutputsOfManySeedsMatchEachSeedsSequence)
{
    // Seed counts around the number worked side by side, draw counts up to the limit; a
    // larger draw count gives only the limit's worth.
    std::vector<uint32_t> all = {0u, 1u, 123u, 5489u, 0x80000000u, 0xffffffffu, 7u, 7u, 42u, 99u, 1000u};
    const std::size_t listed = all.size();
    while (all.size() < 70)
        all.push_back(uint32_t(all.size() * 2654435761u));
    for (std::size_t count : {std::size_t(1), std::size_t(7), std::size_t(8), std::size_t(9), listed, std::size_t(64),
                              std::size_t(65), all.size()}) {
        for (int draws : {1, 2, 16, KS_MT_FIRST_OUTPUTS_MAX, KS_MT_FIRST_OUTPUTS_MAX + 50}) {
            const int kept = std::min(draws, KS_MT_FIRST_OUTPUTS_MAX);
            std::vector<uint32_t> out(count * std::size_t(kept) + 1, 0xdeadbeefu);
            mtFirstOutputs(all.data(), count, draws, out.data());
            for (std::size_t s = 0; s < count; ++s) {
                std::mt19937 reference(all[s]);
                for (int i = 0; i < kept; ++i)
                    ASSERT_EQ(out[s * std::size_t(kept) + std::size_t(i)], reference())
                        << "seed " << all[s] << ", output " << i + 1 << " of " << draws << ", " << count << " seeds";
            }
            EXPECT_EQ(out.back(), 0xdeadbeefu) << "written past the outputs";

            // The same outputs laid out draw by draw.
            std::vector<uint32_t> byDraw(count * std::size_t(kept) + 1, 0xdeadbeefu);
            mtFirstOutputsByDraw(all.data(), count, draws, byDraw.data());
            for (std::size_t s = 0; s < count; ++s)
                for (int i = 0; i < kept; ++i)
                    ASSERT_EQ(byDraw[std::size_t(i) * count + s], out[s * std::size_t(kept) + std::size_t(i)])
                        << "seed " << all[s] << ", output " << i + 1 << " of " << draws << ", " << count << " seeds";
            EXPECT_EQ(byDraw.back(), 0xdeadbeefu) << "written past the outputs";
        }
    }
}

TEST(Random, DoubleCoversClosedUnitInterval)
{
    struct Case {
        uint32_t output;
        double value;
    };
    const Case cases[] = {
        {0, 0.0},
        {1, 1.0 / 4294967295.0},
        {0x80000000u, 2147483648.0 / 4294967295.0},
        {0xffffffffu, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        KSMTState state{};
        state.words[0] = untemper(c.output);
        state.index = 0;
        EXPECT_EQ(mtRandDouble(&state), c.value);  // exactly: the largest output is 1.0
    }
}

TEST(Random, UnseededStateDrawsZero)
{
    KSMTState state{};  // what the process-wide state is before start-up seeds it
    for (int i = 0; i < 2 * KS_MT_WORDS; ++i)
        ASSERT_EQ(mtRandDouble(&state), 0.0) << "draw " << i;
}

// The clock is read before and after seeding; the seed must come from one of the two
// readings, whichever second (or ten-minute step) the call fell in.
TEST(Random, ClockSeeds)
{
    const auto secondsNow = [] {
        return uint32_t(keelson::platform::wallClockNanoseconds() / 1000000000);
    };
    const auto firstDraws = [](uint32_t seed) {
        KSMTState s;
        mtInit(&s, seed);
        return std::vector<uint32_t>{mtRand32(&s), mtRand32(&s), mtRand32(&s)};
    };
    const auto globalDraws = [] {
        std::vector<uint32_t> draws;
        for (int i = 0; i < 3; ++i)
            draws.push_back(uint32_t(ksRandom() * 4294967295.0 + 0.5));
        return draws;
    };
    struct Case {
        const char* name;
        std::function<std::vector<uint32_t>()> seedAndDraw;
        uint32_t divisor;
    };
    const Case cases[] = {
        {"mtInitTimeBucket",
         [] {
             KSMTState s;
             mtInitTimeBucket(&s);
             return std::vector<uint32_t>{mtRand32(&s), mtRand32(&s), mtRand32(&s)};
         },
         600},
        {"ksSeedRandomFromTime", [&] { ksSeedRandomFromTime(); return globalDraws(); }, 1},
        {"ksSeedRandomTimeBucket", [&] { ksSeedRandomTimeBucket(); return globalDraws(); }, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t before = secondsNow();
        const auto draws = c.seedAndDraw();
        const uint32_t after = secondsNow();
        EXPECT_TRUE(draws == firstDraws(before / c.divisor) || draws == firstDraws(after / c.divisor));
    }
}

// Worker threads drawing from the shared generator at once must together take exactly
// the first N outputs of the sequence: none lost, none repeated, none torn.
TEST(Random, ProcessWideGeneratorSharedByThreads)
{
    constexpr int kThreads = 8;
    constexpr int kDraws = 5000;
    ksSeedRandom(5489);

    std::vector<std::vector<double>> drawn(kThreads);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&out = drawn[t]] {
            out.reserve(kDraws);
            for (int i = 0; i < kDraws; ++i)
                out.push_back(ksRandom());
        });
    }
    for (auto& w : workers)
        w.join();

    std::vector<double> all;
    for (const auto& d : drawn)
        all.insert(all.end(), d.begin(), d.end());
    std::mt19937 reference;
    std::vector<double> expected;
    for (int i = 0; i < kThreads * kDraws; ++i)
        expected.push_back(reference() * 2.3283064370807974e-10);
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}

}  // namespace
