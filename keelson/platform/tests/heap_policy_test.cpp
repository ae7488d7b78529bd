// The heap policy as a tile's builder meets it: a forest's worth of blocks freed and taken
// again comes back from the heap without faulting its pages in anew, and a much larger build
// does not stay taken once freed. Each test runs in a process of its own, so the heap is the
// one the test sets up.

#include "keelson/platform/heap_policy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/resource.h>
#endif

// Whether the allocator is glibc's own, not one a sanitizer puts in its place (which takes
// no settings, and whose heap the tests below cannot read).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KS_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KS_SANITIZER_HEAP 1
#endif
#endif
#if defined(__GLIBC__) && !defined(KS_SANITIZER_HEAP)
constexpr bool kGlibcHeap = true;
#else
constexpr bool kGlibcHeap = false;
#endif

namespace {

using keelson::platform::applyHeapPolicy;
using keelson::platform::kHeapPolicy;

TEST(HeapPolicy, EveryCallGivesTheFirstCallsAnswer)
{
    const bool first = applyHeapPolicy();
    if (kGlibcHeap) {
        EXPECT_TRUE(first);
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(applyHeapPolicy(), first);
}

#if defined(__GLIBC__)

/// The page faults of the calling thread so far.
long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

/// Takes `bytes` in blocks of a forest's arrays, writes every page of them, and frees them
/// in the order taken; returns the page faults that took.
long buildAndDrop(std::size_t bytes)
{
    constexpr std::size_t kBlock = 18000;
    std::vector<void*> blocks;
    blocks.reserve(bytes / kBlock);
    const long before = minorFaults();
    for (std::size_t i = 0; i < bytes / kBlock; ++i) {
        blocks.push_back(std::malloc(kBlock));
        std::memset(blocks.back(), 1, kBlock);
    }
    const long faults = minorFaults() - before;
    for (void* block : blocks)
        std::free(block);
    return faults;
}

TEST(HeapPolicy, BlocksUnderTheMappingThresholdComeFromTheHeap)
{
    if (!kGlibcHeap)
        GTEST_SKIP() << "the allocator is a sanitizer's";
    ASSERT_TRUE(applyHeapPolicy());
    struct Case
    {
        std::size_t bytes;
        bool mapped;
    };
    // glibc's own threshold starts at 128 KiB: an 8 MiB block would be mapped and unmapped
    // each time a tile takes and frees it. A block past the threshold that the heap has no
    // room for at hand is mapped.
    for (const Case c : {Case{std::size_t(8) << 20, false}, Case{kHeapPolicy.mmapThreshold - 4096, false},
                         Case{std::size_t(256) << 20, true}}) {
        const std::size_t mappedBefore = mallinfo2().hblks;
        void* block = std::malloc(c.bytes);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(mallinfo2().hblks - mappedBefore, c.mapped ? 1u : 0u) << c.bytes << " bytes";
        std::free(block);
    }
}

TEST(HeapPolicy, AForestsBlocksAreTakenAgainWithoutFaultingTheirPagesIn)
{
    if (!kGlibcHeap)
        GTEST_SKIP() << "the allocator is a sanitizer's";
    ASSERT_TRUE(applyHeapPolicy());
    constexpr std::size_t kForest = std::size_t(46) << 20;
    // On the main thread (its heap grows by moving the program break) and on a loading
    // thread (its heap is mapped, 64 MiB at most, and another one mapped past that), as tiles
    // are built in the simulator: the first build faults its pages in (about 11,000 of
    // 4 KiB); what it freed stays at the heap's top, and the next builds find it there.
    auto builds = [&] {
        std::vector<long> faults;
        for (int build = 0; build < 4; ++build)
            faults.push_back(buildAndDrop(kForest));
        return faults;
    };
    const std::vector<long> onMain = builds();
    EXPECT_GE(mallinfo2().keepcost, kForest - (std::size_t(1) << 20));
    std::vector<long> onLoader;
    std::thread loader([&] { onLoader = builds(); });
    loader.join();
    for (const auto& [where, faults] : {std::pair{"main thread", onMain}, std::pair{"loading thread", onLoader}}) {
        SCOPED_TRACE(where);
        ASSERT_EQ(faults.size(), 4u);
        EXPECT_GT(faults[0], 5000);
        for (size_t build = 1; build < faults.size(); ++build)
            EXPECT_LT(faults[build], faults[0] / 50) << "build " << build + 1;
    }
}

TEST(HeapPolicy, ALargeBuildGoesBackDownToThePadAndLessThanTheThresholdStays)
{
    if (!kGlibcHeap)
        GTEST_SKIP() << "the allocator is a sanitizer's";
    ASSERT_TRUE(applyHeapPolicy());
    constexpr std::size_t kMiB = std::size_t(1) << 20;
    // What follows needs a heap whose free memory is at its top, as a process of its own has
    // it (ctest runs each test so). After the forest test in the same process, 46 MB lie free
    // below a block still taken, and the held block below does not border the top.
    if (mallinfo2().fordblks - mallinfo2().keepcost > 4 * kMiB)
        GTEST_SKIP() << "earlier tests of this process left " << (mallinfo2().fordblks - mallinfo2().keepcost) / kMiB
                     << " MiB free below the heap's top; run this test in a process of its own";
    // A block held below the build, so that it borders the heap's top once the build is gone.
    void* held = std::malloc(12 * kMiB);
    ASSERT_NE(held, nullptr);
    std::memset(held, 1, 12 * kMiB);
    buildAndDrop(300 * kMiB);
    // The 300 MB went back to the kernel but for the top pad.
    EXPECT_GE(mallinfo2().keepcost, kHeapPolicy.topPad - kMiB);
    EXPECT_LE(mallinfo2().keepcost, kHeapPolicy.topPad + kMiB);
    EXPECT_LT(mallinfo2().arena, 100 * kMiB);
    // Freed, the held block joins the top: still under the trim threshold, so all of it stays
    // for the next tile rather than going back at once.
    std::free(held);
    EXPECT_GE(mallinfo2().keepcost, kHeapPolicy.topPad + 11 * kMiB);
    EXPECT_LE(mallinfo2().keepcost, kHeapPolicy.trimThreshold);
}

#endif

} // namespace
