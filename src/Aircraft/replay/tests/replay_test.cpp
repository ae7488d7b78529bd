// The replay subsystem on a driven clock: what the three buffers keep over hours of
// recording, what playback restores between and across them, and the replay's states,
// messages and end of tape.

#include "src/Aircraft/replay/replay.hpp"

#include "src/Main/globals.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/props/props_io.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
} // namespace

// Counts the allocations of the recording loop while a test asks for it. Every form of the
// global operators is replaced, so that each allocation is freed by its own kind.
namespace {
void* counted(std::size_t size, std::size_t alignment = 0)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    size = size ? size : 1;
    if (alignment > alignof(std::max_align_t))
        return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    return std::malloc(size);
}
void* orThrow(void* p)
{
    if (!p)
        throw std::bad_alloc();
    return p;
}
} // namespace

void* operator new(std::size_t n) { return orThrow(counted(n)); }
void* operator new[](std::size_t n) { return orThrow(counted(n)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new(std::size_t n, std::align_val_t a) { return orThrow(counted(n, std::size_t(a))); }
void* operator new[](std::size_t n, std::align_val_t a) { return orThrow(counted(n, std::size_t(a))); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

class ReplayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        AVFlightRecorder::forgetLastRestored();
        const std::string xml = "<PropertyList><signal><type>double</type><property>/test/x</property></signal>"
                                "<signal><type>int</type><property>/test/n</property></signal></PropertyList>";
        readProperties(xml.data(), int(xml.size()), root()->getNode("/sim/flight-recorder/config", true));
        root()->setBoolValue("/sim/fdm-initialized", true);
    }
    void TearDown() override
    {
        replay.reset();
        AVReplayFrame::releaseStatisticsNodes();
        globals.reset();
        theGlobalState = nullptr;
    }
    AVReplay& make()
    {
        replay = new AVReplay;
        replay->init();
        return *replay;
    }
    KSPropertyNode* root() { return globals->getPropRoot(); }
    // Records `seconds` at `rate` steps a second with /test/x following the recording clock.
    void fly(AVReplay& r, double seconds, double rate = 60.0)
    {
        const long steps = long(seconds * rate + 0.5);
        for (long i = 0; i < steps; ++i) {
            root()->setDoubleValue("/test/x", r.recordingClock() + 1.0 / rate);
            r.update(1.0 / rate);
        }
    }
    std::string copilot() { return root()->getStringValue("/sim/messages/copilot", ""); }

    std::unique_ptr<AVGlobals> globals;
    KSSharedPtr<AVReplay> replay;
};

TEST_F(ReplayTest, TwoHoursAtSixtyHertzFillTheThreeBuffersWithoutAllocating)
{
    AVReplay& r = make();
    EXPECT_EQ(r.recycler().size(), 9120u);
    fly(r, 3600.0);
    g_allocations = 0;
    g_counting = true;
    fly(r, 3600.0);
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);

    EXPECT_NEAR(double(r.highResolution().size()), 3600.0, 5.0);
    EXPECT_GE(r.mediumResolution().size(), 1050u);
    EXPECT_LE(r.mediumResolution().size(), 1080u);
    EXPECT_NEAR(double(r.lowResolution().size()), 600.0, 5.0);
    const double now = r.recordingClock();
    EXPECT_NEAR(now - r.highResolution().front()->time, 60.0, 0.1);
    EXPECT_NEAR(now - r.startTime(), 3600.0, 10.0);
    // The tiers follow one another in time.
    EXPECT_LT(r.lowResolution().back()->time, r.mediumResolution().front()->time);
    EXPECT_LT(r.mediumResolution().back()->time, r.highResolution().front()->time);
}

TEST_F(ReplayTest, PlaybackBlendsWithinAndAcrossTheBuffers)
{
    AVReplay& r = make();
    fly(r, 700.0);
    const double oldestHigh = r.highResolution().front()->time;
    const double newestMedium = r.mediumResolution().back()->time;
    ASSERT_LT(newestMedium, oldestHigh);
    struct Case {
        double time;
        bool end;
    } cases[] = {
        {r.endTime() - 10.0, false},                  // within the high-resolution buffer
        {(oldestHigh + newestMedium) / 2, false},     // across the seam
        {r.mediumResolution()[10]->time + 0.1, false},  // within the medium one
        {r.startTime() + 2.0, false},                 // within the low one
        {newestMedium, false},                        // on the seam's older frame
        {r.lowResolution().back()->time, false},      // on the low buffer's newest frame
        {r.mediumResolution()[10]->time, false},      // on a frame within a buffer
    };
    for (const Case& c : cases) {
        EXPECT_EQ(r.playAt(c.time), c.end);
        // /test/x recorded the clock, so a linear blend gives back the time itself.
        EXPECT_NEAR(root()->getDoubleValue("/test/x"), c.time, 1e-6) << c.time;
    }
    EXPECT_TRUE(r.playAt(r.endTime() + 1.0));
    EXPECT_DOUBLE_EQ(root()->getDoubleValue("/test/x"), r.endTime());
    EXPECT_FALSE(r.playAt(r.endTime()));
    EXPECT_FALSE(r.playAt(-5.0));
    EXPECT_DOUBLE_EQ(root()->getDoubleValue("/test/x"), r.startTime());
}

// Playback against a plain statement of its rule, value for value: over all frames in time
// order, the first frame at or after the time is shown, blended from the one before it,
// except that a time on a buffer's oldest frame, on a coarser buffer's newest frame, before
// the first frame or after the last shows that one frame alone. The frames come at uneven
// steps, and an angle crosses north, so that a frame chosen one off or a blend taken a
// different way shows in the restored values.
TEST_F(ReplayTest, PlaybackRestoresWhatThePlainRuleChooses)
{
    root()->setStringValue("/sim/flight-recorder/config/signal[2]/type", "float");
    root()->setStringValue("/sim/flight-recorder/config/signal[2]/property", "/test/h");
    root()->setStringValue("/sim/flight-recorder/config/signal[2]/interpolation", "angular-deg");
    KSPropertyNode* buffer = root()->getNode("/sim/replay/buffer", true);
    buffer->setDoubleValue("high-res-time", 2.0);
    buffer->setDoubleValue("medium-res-time", 6.0);
    buffer->setDoubleValue("medium-res-sample-dt", 0.25);
    buffer->setDoubleValue("low-res-time", 20.0);
    buffer->setDoubleValue("low-res-sample-dt", 1.0);
    AVReplay& r = make();
    for (int i = 0; i < 1800; ++i) {
        const double dt = (1.0 + 0.6 * std::sin(i * 0.7)) / 60;
        root()->setDoubleValue("/test/x", std::sin(r.recordingClock()) * 100.0);
        root()->setDoubleValue("/test/h", std::fmod(r.recordingClock() * 37.0, 360.0));
        root()->setIntValue("/test/n", i);
        r.update(dt);
    }

    struct Frame {
        const AVReplayFrame* frame;
        bool alone;  // a time on it shows it alone
    };
    std::vector<Frame> all;
    for (const AVReplay::Buffer* tier : {&r.lowResolution(), &r.mediumResolution(), &r.highResolution()}) {
        ASSERT_GE(tier->size(), 3u);
        for (size_t i = 0; i < tier->size(); ++i)
            all.push_back({(*tier)[i].get(), i == 0 || (i + 1 == tier->size() && tier != &r.highResolution())});
    }
    for (size_t i = 1; i < all.size(); ++i)
        ASSERT_LT(all[i - 1].frame->time, all[i].frame->time);

    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> probes = {-inf, -1.0, inf, std::nan(""), r.endTime() + 0.5};
    for (size_t i = 0; i < all.size(); ++i) {
        const double t = all[i].frame->time;
        probes.insert(probes.end(), {t, std::nextafter(t, -inf), std::nextafter(t, inf)});
        if (i + 1 < all.size())
            probes.push_back((t + all[i + 1].frame->time) / 2);
    }
    struct Values {
        double x, h;
        int n;
        bool operator==(const Values&) const = default;
    };
    auto restored = [&] {
        return Values{root()->getDoubleValue("/test/x"), root()->getDoubleValue("/test/h"), root()->getIntValue("/test/n")};
    };
    auto clear = [&] {
        root()->setDoubleValue("/test/x", -999.0);
        root()->setDoubleValue("/test/h", -999.0);
        root()->setIntValue("/test/n", -999);
    };
    for (double t : probes) {
        const AVReplayFrame* next = all.back().frame;
        const AVReplayFrame* last = nullptr;
        const bool end = t > all.back().frame->time;
        if (!end) {
            size_t k = 0;
            while (k < all.size() && all[k].frame->time < t)
                ++k;
            next = all[k].frame;
            if (k > 0 && !(all[k].alone && all[k].frame->time == t))
                last = all[k - 1].frame;
        }
        clear();
        r.recorder().restoreFrame(t, next, last);
        const Values expected = restored();
        clear();
        EXPECT_EQ(r.playAt(t), end) << t;
        EXPECT_TRUE(restored() == expected) << t << ": x " << restored().x << " against " << expected.x << ", h "
                                            << restored().h << " against " << expected.h << ", n " << restored().n
                                            << " against " << expected.n;
    }
}

TEST_F(ReplayTest, AnUnloopedReplayEndsOnceAndTheStopRestoresTheNewestState)
{
    AVReplay& r = make();
    fly(r, 2.0);
    const double end = r.endTime();
    ASSERT_TRUE(r.start(false));
    EXPECT_EQ(copilot(), "Replay active. 'Esc' to stop.");
    EXPECT_EQ(root()->getIntValue("/sim/freeze/replay-state"), 1);
    int ends = 0;
    for (int i = 0; i < 300; ++i) {
        root()->setStringValue("/sim/messages/copilot", "");
        r.update(1.0 / 60);
        ends += copilot() == "End of tape. 'Esc' to return." ? 1 : 0;
    }
    EXPECT_EQ(ends, 1);
    EXPECT_NEAR(root()->getDoubleValue("/sim/replay/time"), end + 0.01, 1e-9);
    EXPECT_DOUBLE_EQ(r.recordingClock(), end);  // nothing recorded while replaying

    root()->setDoubleValue("/test/x", -1.0);
    root()->setDoubleValue("/sim/speed-up", 4.0);
    root()->setBoolValue("/sim/replay/disable", true);
    r.update(1.0 / 60);
    EXPECT_EQ(copilot(), "Replay stopped. Your controls!");
    EXPECT_EQ(root()->getIntValue("/sim/replay/replay-state"), 0);
    EXPECT_DOUBLE_EQ(root()->getDoubleValue("/sim/speed-up"), 1.0);
    EXPECT_DOUBLE_EQ(root()->getDoubleValue("/test/x"), end);
}

TEST_F(ReplayTest, ALoopedReplayStartsAgainAtTheStart)
{
    AVReplay& r = make();
    fly(r, 1.0);
    root()->setBoolValue("/sim/replay/looped", true);
    r.start(false);
    bool restarted = false;
    for (int i = 0; i < 200 && !restarted; ++i) {
        r.update(1.0 / 60);
        restarted = root()->getDoubleValue("/sim/replay/time") == -1.0;
    }
    ASSERT_TRUE(restarted);
    r.update(1.0 / 60);
    EXPECT_NEAR(root()->getDoubleValue("/sim/replay/time"), r.startTime() + 1.0 / 60, 1e-9);
}

TEST_F(ReplayTest, DisableWhilePausedUnpausesFirst)
{
    AVReplay& r = make();
    fly(r, 1.0);
    r.start(false);
    r.update(1.0 / 60);
    root()->setBoolValue("/sim/freeze/master", true);
    root()->setBoolValue("/sim/replay/disable", true);
    r.update(0.0);
    EXPECT_FALSE(root()->getBoolValue("/sim/freeze/master"));
    EXPECT_EQ(root()->getIntValue("/sim/replay/replay-state"), 1);
    r.update(1.0 / 60);
    EXPECT_EQ(root()->getIntValue("/sim/replay/replay-state"), 0);
    EXPECT_EQ(copilot(), "Replay stopped. Your controls!");
}

TEST_F(ReplayTest, MessagesShowOncePerPassAndAgainAfterSeekingBack)
{
    AVReplay& r = make();
    fly(r, 10.0);
    r.start(true);  // the list is read at start; reinit clears it
    root()->setDoubleValue("/sim/replay/messages/msg/time", 2.0);
    root()->setStringValue("/sim/replay/messages/msg/text", "gear down");
    root()->setStringValue("/sim/replay/messages/msg/speaker", "pilot");
    r.start(false);
    root()->setDoubleValue("/sim/replay/time", 1.9);
    for (int i = 0; i < 20; ++i)
        r.update(0.1);
    EXPECT_STREQ(root()->getStringValue("/sim/messages/pilot"), "gear down");
    root()->setStringValue("/sim/messages/pilot", "");
    for (int i = 0; i < 20; ++i)
        r.update(0.1);
    EXPECT_STREQ(root()->getStringValue("/sim/messages/pilot"), "");
    root()->setDoubleValue("/sim/replay/time", 1.0);  // seek back
    for (int i = 0; i < 20; ++i)
        r.update(0.1);
    EXPECT_STREQ(root()->getStringValue("/sim/messages/pilot"), "gear down");
}

TEST_F(ReplayTest, AnEmptyRecordingEndsAtOnceAndABadStateReturnsToRecording)
{
    AVReplay& r = make();
    r.start(false);
    r.update(1.0 / 60);
    EXPECT_EQ(copilot(), "End of tape. 'Esc' to return.");

    keelson::testing::LogCapture log;
    root()->setIntValue("/sim/replay/replay-state", 7);
    EXPECT_NO_THROW(r.update(1.0 / 60));
    EXPECT_EQ(root()->getIntValue("/sim/replay/replay-state"), 0);
    EXPECT_FALSE(log.take().empty());
}

TEST_F(ReplayTest, BufferTimesShorterThanAStepNeverReadAnEmptyBuffer)
{
    root()->setDoubleValue("/sim/replay/buffer/high-res-time", 0.001);
    root()->setDoubleValue("/sim/replay/buffer/medium-res-time", 0.001);
    root()->setDoubleValue("/sim/replay/buffer/low-res-time", 0.001);
    root()->setDoubleValue("/sim/replay/buffer/medium-res-sample-dt", 0.0);
    root()->setDoubleValue("/sim/replay/buffer/low-res-sample-dt", 0.0);
    AVReplay& r = make();
    fly(r, 5.0);
    EXPECT_LE(r.highResolution().size() + r.mediumResolution().size() + r.lowResolution().size(), 3u);
    EXPECT_TRUE(r.playAt(1e9));
}

TEST(ReplayTimeText, FormatsHoursMinutesAndTenths)
{
    struct Case {
        double time;
        bool tenths;
        const char* text;
    } cases[] = {{3725.46, true, "1:02:05.4"}, {65, false, "1:05"}, {-1, true, "0:00.0"}, {59.99, true, "0:59.9"}};
    for (const Case& c : cases)
        EXPECT_EQ(formatReplayTime(c.time, c.tenths), c.text) << c.time;
}


// The playback search starts from where a time would lie among evenly spaced frames: it must
// still answer as a binary search does where frames bunch up, repeat a time or leave gaps,
// and on a ring whose oldest frame is not in its first slot.
TEST(FrameRing, FindsTheFirstFrameAtOrAfterATimeAsABinarySearchDoes)
{
    AVFrameRing ring;
    std::vector<double> times;
    auto add = [&](double t) {
        auto frame = std::make_unique<AVReplayFrame>();
        frame->time = t;
        ring.push_back(std::move(frame));
        times.push_back(t);
    };
    for (int i = 0; i < 500; ++i)  // pushed and dropped: the frames below wrap round the slots
        add(-1000.0 + i);
    while (!ring.empty())
        ring.pop_front();
    times.clear();
    for (int i = 0; i < 300; ++i)
        add(i * 0.01);  // a steady stretch
    for (int i = 0; i < 5; ++i)
        add(3.0);  // one time repeated
    add(500.0);    // a long gap
    for (int i = 0; i < 50; ++i)
        add(500.0 + std::pow(1.1, i));  // ever wider spacing
    ASSERT_EQ(ring.size(), times.size());
    ASSERT_LT(&ring[ring.size() - 1], &ring[0]) << "the newest frame sits in a slot before the oldest";
    std::vector<double> probes = {-1.0, times.front(), times.back(), times.back() + 1, 3.0, 2.995, 500.0, std::nan("")};
    for (double t = -0.5; t < times.back() + 2; t += 0.737)
        probes.push_back(t);
    for (size_t i = 0; i < times.size(); ++i)
        probes.push_back(times[i]);
    for (double t : probes) {
        const size_t expected = std::isnan(t) ? 0 : size_t(std::lower_bound(times.begin(), times.end(), t) - times.begin());
        EXPECT_EQ(ring.firstAtOrAfter(t), expected) << t;
    }
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(ring.time(i), ring[i]->time);
    // The end times follow pushes and pops.
    EXPECT_EQ(ring.oldestTime(), times.front());
    EXPECT_EQ(ring.newestTime(), times.back());
    ring.pop_front();
    EXPECT_EQ(ring.oldestTime(), times[1]);
    EXPECT_EQ(ring.firstAtOrAfter(times.back()), times.size() - 2);

    // Infinite times (a tape may carry them) span no finite time: the search still answers.
    AVFrameRing endless;
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> far = {-inf, 0.0, 1.0, 2.0, inf};
    for (double t : far) {
        auto frame = std::make_unique<AVReplayFrame>();
        frame->time = t;
        endless.push_back(std::move(frame));
    }
    for (double t : {-inf, -1.0, 0.5, 2.0, 1e300, inf})
        EXPECT_EQ(endless.firstAtOrAfter(t), size_t(std::lower_bound(far.begin(), far.end(), t) - far.begin())) << t;
}

// Playback reads a frame for its packets only in a ring that knows it holds some.
TEST(FrameRing, KnowsWhetherAnyFrameCarriesPackets)
{
    AVFrameRing ring;
    auto add = [&](bool packets) {
        auto frame = std::make_unique<AVReplayFrame>();
        if (packets)
            frame->multiplayerMessages.push_back(std::make_shared<std::vector<uint8_t>>(40, 1));
        ring.push_back(std::move(frame));
    };
    add(false);
    add(true);
    add(false);
    EXPECT_TRUE(ring.anyPackets());
    ring.pop_front();
    EXPECT_TRUE(ring.ref(0).hasMessages);
    ring.pop_front();
    EXPECT_FALSE(ring.anyPackets());
    // Packets merged into a frame in the ring count once it is refreshed, and no more once
    // they are gone again.
    ring[0]->multiplayerMessages.push_back(std::make_shared<std::vector<uint8_t>>(40, 2));
    ring.refresh(0);
    ring.refresh(0);
    EXPECT_TRUE(ring.anyPackets());
    ring[0]->multiplayerMessages.clear();
    ring.refresh(0);
    EXPECT_FALSE(ring.anyPackets());
    add(true);
    ring.clear();
    EXPECT_FALSE(ring.anyPackets());
}

} // namespace
