// The protocol base's life cycle and the framing of binary records, checked against a
// small KISS encoder written out here from the framing's definition.

#include "src/Network/protocol.hpp"
#include "keelson/io/tests/log_recorder.hpp"
#include "src/Network/protocol_wrapper.hpp"

#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Silences whatever logging was set up before and captures everything logged while it lives.
// Logging is process-wide, so two Log objects must not overlap: the second one's constructor would
// shut down the first one's stream.
class Log
{
public:
    // The shutdown comes first so that the recorder joins a fresh set-up. The recorder goes to the
    // stream by raw pointer and this class never deletes it; `_r` is kept to read the messages
    // back.
    Log()
    {
        ksShutdownLogging();
        _r = new LogRecorder;
        ksLogStream().addCallback(_r);
        ksLogStream().setLogLevels(KS_ALL, KS_BULK);
    }
    ~Log() { ksShutdownLogging(); }
    int count(const std::string& text)
    {
        logstream& s = ksLogStream();
        // Passing back the classes and priority already in force leaves the filter unchanged.
        s.setLogLevels(s.getLogClasses(), s.getLogPriority());
        const std::vector<std::string> seen = _r->messages();
        // Compares whole strings, so a message with extra text before or after counts as zero.
        return int(std::count(seen.begin(), seen.end(), text));
    }

private:
    LogRecorder* _r;
};

// KISS as its definition reads: FEND, a zero, the bytes with FEND and FESC escaped, FEND.
Bytes kissReference(const Bytes& in)
{
    // For example 01 C0 becomes C0 00 01 DB DC C0.
    Bytes out{0xC0, 0x00};
    for (uint8_t b : in) {
        if (b == 0xC0)
            out.insert(out.end(), {0xDB, 0xDC});
        else if (b == 0xDB)
            out.insert(out.end(), {0xDB, 0xDD});
        else
            out.push_back(b);
    }
    out.push_back(0xC0);
    return out;
}

// Runs the wrapper in place on a padded copy of the record. A refusal comes back as four 0xFF
// bytes, which no accepted encoding can equal: the expected frames begin with C0 or with 00 02.
Bytes apply(AVProtocolWrapper& w, const Bytes& in, bool encode, int capacity = 64)
{
    // Sized to the larger of capacity and input, so that the copy fits even when the capacity
    // under test is smaller than the record.
    Bytes buffer(size_t(std::max<int>(capacity, int(in.size()))), 0xEE);
    std::copy(in.begin(), in.end(), buffer.begin());
    const int n = encode ? w.encode(int(in.size()), buffer.data(), capacity) : w.decode(int(in.size()), buffer.data());
    if (n < 0)
        return {0xFF, 0xFF, 0xFF, 0xFF}; // refused
    buffer.resize(size_t(n));
    return buffer;
}

// A protocol over a channel that records what it is asked.
class Channel : public KSIOChannel
{
public:
    explicit Channel(bool opens, int* opened) : _opens(opens), _opened(opened) {}
    // The direction is noted even when the channel refuses to open. The pointer is borrowed, so
    // its target must still exist whenever open() is called.
    bool open(int direction) override
    {
        *_opened = direction;
        return _opens;
    }
    bool close() override { return true; }

private:
    bool _opens;
    int* _opened;
};

} // namespace

TEST(ProtocolWrapper, FramesAndUnframes)
{
    AVKissWrapper kiss;
    AVSTXETXWrapper stx;
    // Among the rows, repeated opening FENDs collapse, the zero byte stays in the decoded data, an
    // unknown escape (DB 99) vanishes whole, and a frame without a closing FEND still yields its
    // bytes. C0 41 C0 42 stops at the second FEND and drops 42, the one case that logs.
    struct Case {
        AVProtocolWrapper* wrapper;
        bool encode;
        Bytes in;
        Bytes out;
        bool trailingMessage;
    } cases[] = {
        {&kiss, true, {0x01, 0xC0, 0xDB}, {0xC0, 0x00, 0x01, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0}, false},
        {&kiss, true, {}, {0xC0, 0x00, 0xC0}, false},
        {&kiss, false, {0xC0, 0xC0, 0x00, 0x41, 0xDB, 0xDC, 0xC0}, {0x00, 0x41, 0xC0}, false},
        {&kiss, false, {0xC0, 0x41, 0xC0, 0x42}, {0x41}, true},
        {&kiss, false, {0x41, 0x42}, {}, false},
        {&kiss, false, {0x41, 0xC0, 0xC0}, {}, false},
        {&kiss, false, {0xC0, 0xDB, 0x99, 0x41}, {0x41}, false},
        {&stx, true, {0x01, 0x00, 0x02}, {0x00, 0x02, 0x01, 0x00, 0x00, 0x02, 0x00, 0x03}, false},
        {&stx, false, {0x01, 0x00, 0x02}, {0x01, 0x00, 0x02}, false},
    };
    for (const Case& c : cases) {
        // A new recorder for each row, so the expected count is 0 or 1 and not a running total.
        Log log;
        EXPECT_EQ(apply(*c.wrapper, c.in, c.encode), c.out);
        EXPECT_EQ(log.count("KISS frame detected FEND before end of frame. Trailing data dropped."), c.trailingMessage ? 1 : 0);
    }

    // Every byte value, and runs of the escaped ones, against the reference encoder; a
    // decoded frame gives the zero byte and the record back.
    Bytes all;
    // The counter is an int because a uint8_t would wrap at 255 and never end the loop.
    for (int i = 0; i < 256; ++i)
        all.push_back(uint8_t(i));
    // The longest frame is that of all 256 values: 256 + 2 escapes + 3 = 261 bytes, well under the
    // capacity of 1024.
    for (const Bytes& in : {all, Bytes(100, 0xC0), Bytes(100, 0xDB)}) {
        const Bytes framed = apply(kiss, in, true, 1024);
        EXPECT_EQ(framed, kissReference(in));
        Bytes back = apply(kiss, framed, false, 1024);
        // Must stop the test here, since the next lines read the first byte.
        ASSERT_FALSE(back.empty());
        EXPECT_EQ(back[0], 0x00);
        EXPECT_EQ(Bytes(back.begin() + 1, back.end()), in);
    }
}

TEST(ProtocolWrapper, AFrameThatWouldNotFitIsRefused)
{
    AVKissWrapper kiss;
    AVSTXETXWrapper stx;
    const Bytes fends(8, 0xC0);             // frames to 2 * 8 + 3 = 19 bytes
    const Bytes zeros(8, 0x00);             // frames to 2 * 8 + 4 = 20 bytes
    // Each limit is tried at the exact frame size and at one byte less.
    EXPECT_EQ(apply(kiss, fends, true, 19).size(), 19u);
    EXPECT_EQ(apply(kiss, fends, true, 18), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(apply(stx, zeros, true, 20).size(), 20u);
    EXPECT_EQ(apply(stx, zeros, true, 19), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    // A refused frame leaves the record as it was.
    Bytes buffer(18, 0xEE);
    std::copy(fends.begin(), fends.end(), buffer.begin());
    // Called directly because apply() swaps a refused buffer for its marker and would hide the
    // contents.
    EXPECT_EQ(kiss.encode(8, buffer.data(), 18), -1);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 8, [](uint8_t b) { return b == 0xC0; }));
}

// One recorder serves the whole test, so the counts add up and the order of the steps matters.
TEST(Protocol, LifeCycleOfTheBase)
{
    Log log;
    AVProtocol p;
    EXPECT_EQ(p.rate_hz(), 0);
    EXPECT_EQ(p.countdown, 0);
    EXPECT_EQ(p.process_count, 0u);
    EXPECT_EQ(p.direction(), AVProtocolDirection::none);
    EXPECT_FALSE(p.enabled());
    EXPECT_EQ(p.channel(), nullptr);
    EXPECT_EQ(p.get_name(), "");

    // Matching is exact in case and spacing. "IN" follows "bi", which shows that unknown text
    // resets the direction to none and does not keep the last one.
    struct Case {
        const char* text;
        AVProtocolDirection d;
    } directions[] = {{"in", AVProtocolDirection::in},     {"out", AVProtocolDirection::out},
                      {"bi", AVProtocolDirection::bi},     {"IN", AVProtocolDirection::none},
                      {"Out", AVProtocolDirection::none},  {" in", AVProtocolDirection::none}};
    for (const Case& c : directions) {
        p.parse_direction(c.text);
        EXPECT_EQ(p.direction(), c.d) << c.text;
    }

    EXPECT_FALSE(p.open()); // no channel
    EXPECT_EQ(log.count("Error opening channel communication layer."), 1);

    int opened = 0;
    p.parse_direction("out");
    p.set_channel(std::make_unique<Channel>(true, &opened));
    EXPECT_TRUE(p.open());
    EXPECT_EQ(opened, KS_IO_OUT);
    EXPECT_TRUE(p.enabled());
    // A second open() fails without disabling the protocol that is already running.
    EXPECT_FALSE(p.open());
    EXPECT_TRUE(p.enabled());
    EXPECT_EQ(log.count("This shouldn't happen, but the channel is already in use, ignoring"), 1);

    EXPECT_FALSE(p.process());
    EXPECT_FALSE(p.close());
    p.reinit();
    EXPECT_FALSE(p.parse_message());
    EXPECT_EQ(log.count("dummy AVProtocol::process()"), 1);
    EXPECT_EQ(log.count("dummy AVProtocol::close()"), 1);
    EXPECT_EQ(log.count("dummy AVProtocol::reinit()"), 1);

    AVProtocol refused;
    refused.parse_direction("in");
    refused.set_channel(std::make_unique<Channel>(false, &opened));
    // A channel that refuses logs the same text as a missing one, hence the total of 2 below.
    EXPECT_FALSE(refused.open());
    EXPECT_FALSE(refused.enabled());
    EXPECT_EQ(log.count("Error opening channel communication layer."), 2);
}
