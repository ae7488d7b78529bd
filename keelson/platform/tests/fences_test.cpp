// The light and heavy fences: paired, a store before either is seen after the other; and the
// reading mark built on them, whose clearing side waits for a reading going on.

#include "keelson/platform/fences.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

/// Stores `value` in `mine`, fences (heavily or lightly), loads `theirs`: compiled as in a
/// release build whatever the build, so that the store may still wait in the write buffer
/// when the load runs (a debug build's own loads and checks between the two let it drain).
template <bool heavy>
[[gnu::noinline, gnu::optimize("O2"), gnu::no_sanitize_address]] int storeThenLoad(std::atomic<int>& mine,
                                                                                   std::atomic<int>& theirs, int value)
{
    mine.store(value, std::memory_order_relaxed);
    if constexpr (heavy)
        keelson::platform::heavyFence();
    else
        keelson::platform::lightFence();
    return theirs.load(std::memory_order_relaxed);
}

/// Both threads store their round's number and then load the other's word, one past a light
/// fence and one past a heavy fence, in rounds started together and staggered by a few
/// dozen spins: unfenced, some rounds see neither store (a store waiting in a write buffer
/// while the load passes it); fenced, none may.
TEST(AsymmetricFences, OfTwoStoresBeforeTheFencesOneIsSeenAfterThem)
{
    keelson::platform::prepareAsymmetricFences();
    constexpr int kRounds = 50000;
    std::atomic<int> frequentWord{0}, rareWord{0}, started{0}, finished{0};
    std::vector<int> frequentSaw(kRounds + 1), rareSaw(kRounds + 1);
    const auto spin = [](int n) {
        for (int i = 0; i < n; ++i)
            asm volatile("");
    };
    std::thread frequent([&] {
        for (int round = 1; round <= kRounds; ++round) {
            while (started.load(std::memory_order_acquire) != round)
                ;
            spin(round * 7 % 64);
            frequentSaw[round] = storeThenLoad<false>(frequentWord, rareWord, round);
            finished.store(round, std::memory_order_release);
        }
    });
    int neither = 0;
    for (int round = 1; round <= kRounds; ++round) {
        started.store(round, std::memory_order_release);
        spin(round * 13 % 256);
        rareSaw[round] = storeThenLoad<true>(rareWord, frequentWord, round);
        while (finished.load(std::memory_order_acquire) != round)
            ;
        neither += frequentSaw[round] < round && rareSaw[round] < round;
    }
    frequent.join();
    EXPECT_EQ(neither, 0) << "of " << kRounds << " rounds";
}

/// A reading that began before the pointer was cleared holds the clearing thread until it
/// ends: the reader, inside its reading with the pointer it loaded, watches for a good while
/// whether the clearing thread got past its wait (it may not), then ends the reading. One
/// that began after the clearing sees the pointer cleared.
TEST(ReadingMark, TheClearingWaitsForAReadingThatMaySeeThePointer)
{
    keelson::platform::ReadingMark mark;
    int target = 7;
    std::atomic<int*> pointer{&target};
    std::atomic<bool> inside{false}, cleared{false};
    bool clearedWhileReading = false;
    int read = 0;
    std::thread reader([&] {
        mark.begin();
        int* seen = pointer.load(std::memory_order_relaxed);
        inside.store(true, std::memory_order_release);
        for (int i = 0; i < 20'000'000 && !clearedWhileReading; ++i)
            clearedWhileReading = cleared.load(std::memory_order_acquire);
        read = seen ? *seen : -1;
        mark.end();
    });
    while (!inside.load(std::memory_order_acquire))
        ;
    pointer.store(nullptr, std::memory_order_relaxed);
    mark.waitAfterClearing();
    cleared.store(true, std::memory_order_release);
    target = 0; // "freed": the reading is over
    reader.join();
    EXPECT_FALSE(clearedWhileReading);
    EXPECT_EQ(read, 7);

    mark.begin();
    EXPECT_EQ(pointer.load(std::memory_order_relaxed), nullptr);
    mark.end();
    mark.waitAfterClearing(); // no reading going on: returns at once
}

} // namespace
