#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

using keelson::LogCallback;
using keelson::LogEntry;

namespace {

// A file name no other test run on the machine uses at the same time.
std::string uniqueTempFile(const char* what)
{
    return (std::filesystem::temp_directory_path() /
            ("vanesim-log-" + std::string(what) + "-" + std::to_string(std::random_device{}()) + ".log"))
        .string();
}

// Records every entry it is offered.
class RecordingCallback : public LogCallback
{
public:
    RecordingCallback() : LogCallback(KS_ALL, KS_BULK) {}
    struct Seen
    {
        uint32_t c;
        int32_t p, original, line;
        std::string file, message;
    };
    std::vector<Seen> seen() const
    {
        std::lock_guard lock(mutex);
        return entries;
    }

protected:
    bool doProcessEntry(const LogEntry& e) override
    {
        std::lock_guard lock(mutex);
        entries.push_back({e.debugClass, e.debugPriority, e.originalPriority, e.line,
                           e.file ? e.file : "", e.message});
        return true;
    }

private:
    mutable std::mutex mutex;
    std::vector<Seen> entries;
};

class LogStreamTest : public testing::Test
{
protected:
    void SetUp() override { ksShutdownLogging(); }
    void TearDown() override { ksShutdownLogging(); }

    // Makes sure every queued entry has been delivered.
    static void flush()
    {
        // Changing the levels stops the log thread, which delivers all queued entries first.
        logstream& s = ksLogStream();
        s.setLogLevels(s.getLogClasses(), s.getLogPriority());
    }

    RecordingCallback* record()
    {
        auto* cb = new RecordingCallback;
        ksLogStream().addCallback(cb);
        return cb;
    }
};

TEST_F(LogStreamTest, FilterFollowsClassesPrioritiesAndModes)
{
    logstream& s = ksLogStream();
    struct Case
    {
        ksDebugClass c;
        ksDebugPriority p;
        uint32_t mask;
        bool developer, expected;
    } cases[] = {
        {KS_GENERAL, KS_BULK, KS_ALL, false, false},
        {KS_GENERAL, KS_INFO, 0, false, true}, // info and above always pass
        {KS_GENERAL, KS_WARN, 0, false, true},
        {KS_TERRAIN, KS_DEV_WARN, KS_ALL, false, false}, // counts as debug
        {KS_TERRAIN, KS_DEV_WARN, KS_ALL, true, true},   // counts as warn
        {KS_OSG, KS_BULK, 0, false, true},
    };
    for (const Case& c : cases) {
        s.setLogLevels(c.mask, KS_ALERT);
        s.setDeveloperMode(c.developer);
        EXPECT_EQ(s.wouldLog(c.c, c.p), c.expected) << c.c << " " << c.p << " dev " << c.developer;
    }
    s.setLogLevels(KS_GENERAL, KS_DEBUG);
    s.setDeveloperMode(false);
    EXPECT_TRUE(s.wouldLog(KS_GENERAL, KS_DEBUG));
    EXPECT_FALSE(s.wouldLog(KS_TERRAIN, KS_DEBUG));
    // Testing mode lets the lowest priorities through; leaving it, and lowering the
    // priority later, are both seen at once.
    s.setLogLevels(0, KS_ALERT);
    s.setTestingMode(true);
    EXPECT_TRUE(s.wouldLog(KS_TERRAIN, KS_BULK));
    s.setTestingMode(false);
    EXPECT_FALSE(s.wouldLog(KS_TERRAIN, KS_BULK));
    s.setLogLevels(KS_ALL, KS_BULK);
    EXPECT_TRUE(s.wouldLog(KS_TERRAIN, KS_BULK));
}

TEST_F(LogStreamTest, DeveloperPrioritiesAreTranslatedAndLinesNegated)
{
    RecordingCallback* cb = record();
    logstream& s = ksLogStream();
    s.log(KS_GENERAL, KS_DEV_ALERT, "file.cpp", 120, "outside");
    s.setDeveloperMode(true);
    s.setFileLineOutput(true);
    s.log(KS_GENERAL, KS_DEV_ALERT, "file.cpp", 120, "inside");
    flush();
    auto seen = cb->seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].p, KS_WARN);
    EXPECT_EQ(seen[0].original, KS_DEV_ALERT);
    EXPECT_EQ(seen[0].line, -120);
    EXPECT_EQ(seen[1].p, KS_ALERT);
    EXPECT_EQ(seen[1].line, 120);
}

TEST_F(LogStreamTest, MessagesFromManyThreadsArriveCompleteAndInOrder)
{
    constexpr int kThreads = 8, kEach = 10000;
    const std::string path = uniqueTempFile("threads");
    RecordingCallback* cb = record();
    ksLogStream().logToFile(path, KS_GENERAL, KS_INFO);
    testing::internal::CaptureStderr();
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kEach; ++i)
                    KS_LOG(KS_GENERAL, KS_ALERT, t << " " << i);
            });
        for (auto& th : threads)
            th.join();
    }
    flush();
    EXPECT_EQ(cb->seen().size(), size_t(kThreads * kEach));
    ksShutdownLogging(); // delivers everything queued before, closes the file
    const std::string err = testing::internal::GetCapturedStderr();

    // Every line has the sink's layout; the messages of each thread come in its own order.
    auto checkOrder = [&](std::istream& in, const std::regex& layout, const char* what) {
        std::vector<int> next(kThreads, 0);
        std::string text;
        int count = 0;
        while (std::getline(in, text)) {
            if (text.find("[ALRT]:general") == std::string::npos)
                continue;
            if (count == 0 || count == kThreads * kEach - 1) {
                EXPECT_TRUE(std::regex_match(text, layout)) << what << ": " << text;
            }
            int t = -1, i = -1;
            const size_t tail = text.rfind(' ', text.size() - 1);
            ASSERT_NE(tail, std::string::npos);
            ASSERT_EQ(std::sscanf(text.c_str() + text.rfind(' ', tail - 1), " %d %d", &t, &i), 2) << text;
            ASSERT_TRUE(t >= 0 && t < kThreads) << text;
            ASSERT_EQ(i, next[t]) << what << " thread " << t;
            ++next[t];
            ++count;
        }
        EXPECT_EQ(count, kThreads * kEach) << what;
    };
    std::ifstream file(path);
    checkOrder(file, std::regex(R"( *[0-9]+\.[0-9]{2} \[ALRT\]:general   .*logstream_test\.cpp:[0-9]+: [0-9] [0-9]+)"), "file");
    std::istringstream errStream(err);
    // The console line: seconds as a real number, priority and class, no file part while
    // file-and-line output is off.
    checkOrder(errStream, std::regex(R"( *[0-9]+\.[0-9]{2} \[ALRT\]:general    [0-9] [0-9]+)"), "stderr");
    std::filesystem::remove(path);
}

TEST_F(LogStreamTest, StartupBufferIsReplayedToLaterSinksFirst)
{
    logstream& s = ksLogStream();
    s.setStartupLoggingEnabled(true);
    for (int i = 0; i < 50; ++i)
        s.log(KS_GENERAL, KS_ALERT, "f", 1, "early " + std::to_string(i));
    flush();
    RecordingCallback* cb = record();
    s.log(KS_GENERAL, KS_ALERT, "f", 1, "late");
    flush();
    auto seen = cb->seen();
    ASSERT_EQ(seen.size(), 51u);
    EXPECT_EQ(seen[0].message, "early 0");
    EXPECT_EQ(seen[49].message, "early 49");
    EXPECT_EQ(seen[50].message, "late");

    // Switching the buffer off and on empties it.
    s.setStartupLoggingEnabled(false);
    s.setStartupLoggingEnabled(true);
    RecordingCallback* fresh = record();
    flush();
    EXPECT_TRUE(fresh->seen().empty());
}

// A sink that shows only what its levels pass, as the stock sinks do, but notes every entry it
// is offered and lets a test wait for one without flushing the stream.
class OfferedSink : public LogCallback
{
public:
    OfferedSink(uint32_t classMask, int32_t minimumPriority) : LogCallback(classMask, minimumPriority) {}
    bool seesEveryEntry() const override { return false; }

    std::vector<std::string> offered() const
    {
        std::lock_guard lock(mutex);
        return messages;
    }
    // Whether `count` entries have been offered within a generous bound: the log thread
    // must have been woken for them, as nothing here flushes the stream.
    bool waitForCount(size_t count) const
    {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(20), [&] { return messages.size() >= count; });
    }

protected:
    void output(uint32_t, int32_t, const char*, int, const std::string& msg) override
    {
        std::lock_guard lock(mutex);
        messages.push_back(msg);
        arrived.notify_all();
    }

private:
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<std::string> messages;
};

// An entry some sink shows wakes the log thread by itself, whichever sink shows it: the
// console sinks through the stream's levels, another sink through its own, a sink that looks
// at whole entries always. Entries no sink shows may wait, but reach the sinks in their place.
TEST_F(LogStreamTest, AnEntryASinkShowsArrivesWithoutAFlushAndTheOthersInTheirPlace)
{
    struct Case
    {
        const char* what;
        uint32_t streamClasses;
        int32_t streamPriority;
        uint32_t sinkClasses;
        int32_t sinkPriority;
        bool wholeEntrySink;
        ksDebugClass c;
        ksDebugPriority p;
    } cases[] = {
        {"shown by the sink's own levels", KS_ALL, KS_ALERT, KS_EMBER, KS_INFO, false, KS_EMBER, KS_INFO},
        {"shown by the console's levels only", KS_NAVAID, KS_INFO, KS_EMBER, KS_ALERT, false, KS_NAVAID, KS_INFO},
        {"scene-graph messages are always shown", KS_ALL, KS_ALERT, KS_EMBER, KS_ALERT, false, KS_OSG, KS_INFO},
        {"a developer alert counts as the warning it is", KS_ALL, KS_WARN, KS_EMBER, KS_ALERT, false, KS_GENERAL,
         KS_DEV_ALERT},
        {"a sink that looks at whole entries sees all", KS_ALL, KS_ALERT, KS_EMBER, KS_ALERT, true, KS_GENERAL,
         KS_INFO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ksShutdownLogging();
        logstream& s = ksLogStream();
        s.setLogLevels(c.streamClasses, c.streamPriority);
        auto* sink = new OfferedSink(c.sinkClasses, c.sinkPriority);
        s.addCallback(sink);
        auto* other = new OfferedSink(KS_TERRAIN, KS_ALERT);
        s.addCallback(other);
        if (c.wholeEntrySink)
            record();
        testing::internal::CaptureStderr();
        s.log(KS_TERRAIN, KS_INFO, "f", 1, "before"); // shown by no sink of its levels
        s.log(c.c, c.p, "f", 2, "shown");
        const bool arrived = sink->waitForCount(2);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(arrived);
        EXPECT_EQ(sink->offered(), (std::vector<std::string>{"before", "shown"}));
        s.log(KS_TERRAIN, KS_INFO, "f", 3, "after");
        flush();
        EXPECT_EQ(other->offered(), (std::vector<std::string>{"before", "shown", "after"}));
    }
}

// A program that logs only entries no sink shows still has them handed on, a batch at a time,
// so they do not pile up in the queue.
TEST_F(LogStreamTest, EntriesNoSinkShowsAreHandedOnInBatches)
{
    logstream& s = ksLogStream();
    auto* sink = new OfferedSink(KS_TERRAIN, KS_ALERT);
    s.addCallback(sink);
    testing::internal::CaptureStderr();
    s.log(KS_TERRAIN, KS_ALERT, "f", 1, "shown"); // the log thread then waits again
    const bool woken = sink->waitForCount(1);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(woken);
    for (int i = 0; i < 200; ++i)
        s.log(KS_GENERAL, KS_INFO, "f", 1, "quiet " + std::to_string(i));
    // All but the last few, which wait for a full batch.
    ASSERT_TRUE(sink->waitForCount(1 + 200 - 63));
    flush();
    const auto offered = sink->offered();
    ASSERT_EQ(offered.size(), 201u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(offered[size_t(i) + 1], "quiet " + std::to_string(i));
}

// Switching the start-up buffer on hands on what was queued before it first: an entry no
// sink showed before the switch is not kept for the sinks added after it.
TEST_F(LogStreamTest, TheStartUpBufferKeepsOnlyWhatWasLoggedWhileItWasOn)
{
    logstream& s = ksLogStream();
    s.setLogLevels(KS_ALL, KS_ALERT);
    s.log(KS_GENERAL, KS_INFO, "f", 1, "before");
    s.setStartupLoggingEnabled(true);
    s.log(KS_GENERAL, KS_INFO, "f", 1, "during");
    RecordingCallback* cb = record();
    flush();
    const auto seen = cb->seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, "during");
    s.setStartupLoggingEnabled(false);
}

TEST_F(LogStreamTest, PopupMessagesWaitForTheMainLoop)
{
    logstream& s = ksLogStream();
    EXPECT_FALSE(s.hasPopupMessages());
    EXPECT_EQ(s.takePopupMessage(), "");
    KS_LOG(KS_GENERAL, KS_POPUP, "first");
    KS_LOG(KS_GENERAL, KS_ALERT, "not a pop-up");
    s.addPopupMessage("second");
    EXPECT_TRUE(s.hasPopupMessages());
    EXPECT_EQ(s.takePopupMessage(), "first");
    EXPECT_EQ(s.takePopupMessage(), "second");
    EXPECT_FALSE(s.hasPopupMessages());
}

TEST_F(LogStreamTest, ThrowingSinkIsReportedAndTheThreadGoesOn)
{
    struct Throwing : LogCallback
    {
        Throwing() : LogCallback(KS_ALL, KS_BULK) {}
        bool doProcessEntry(const LogEntry&) override { throw std::runtime_error("sink broke"); }
    };
    ksLogStream().setTestingMode(true); // no console sink
    ksLogStream().addCallback(new Throwing);
    RecordingCallback* cb = record();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
        ksLogStream().log(KS_GENERAL, KS_ALERT, "f", 1, "m" + std::to_string(i));
    flush();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cb->seen().size(), 3u);
    // Reported once, not once per message.
    EXPECT_NE(err.find("sink broke"), std::string::npos);
    EXPECT_EQ(err.find("sink broke"), err.rfind("sink broke"));
}

TEST_F(LogStreamTest, UnopenableLogFileIsReportedOnce)
{
    ksLogStream().setTestingMode(true);
    testing::internal::CaptureStderr();
    ksLogStream().logToFile("/nonexistent-folder/x/vanesim.log", KS_ALL, KS_BULK);
    for (int i = 0; i < 3; ++i)
        ksLogStream().log(KS_GENERAL, KS_ALERT, "f", 1, "lost");
    flush();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string needle = "/nonexistent-folder/x/vanesim.log";
    ASSERT_NE(err.find(needle), std::string::npos);
    EXPECT_EQ(err.find(needle), err.rfind(needle));
}

TEST_F(LogStreamTest, PriorityNamesParseExactly)
{
    EXPECT_EQ(logstream::priorityFromString("alert"), KS_ALERT);
    EXPECT_EQ(logstream::priorityFromString("bulk"), KS_BULK);
    try {
        logstream::priorityFromString("Info");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Couldn't parse log prioirty:Info");
    }
}

TEST_F(LogStreamTest, HexdumpLaysOutBytesAndText)
{
    RecordingCallback* cb = record();
    const unsigned char data[] = {0x41, 0x42, 0x0a, 0x01, 0x43};
    ksLogStream().hexdump(KS_GENERAL, KS_ALERT, "f", 1, data, sizeof data, 4);
    flush();
    auto seen = cb->seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, "0x000000: 41 42 0a 01 AB..");
    EXPECT_EQ(seen[1].message, "0x000004: 43          C   ");
}

TEST(LogCallback, NamesAndFilters)
{
    EXPECT_STREQ(LogCallback::debugPriorityToString(9), "INFO");
    EXPECT_STREQ(LogCallback::debugPriorityToString(7), "WARN");
    EXPECT_STREQ(LogCallback::debugPriorityToString(8), "ALRT");
    EXPECT_STREQ(LogCallback::debugPriorityToString(0), "UNKN");
    EXPECT_STREQ(LogCallback::debugClassToString(3), "unknown");
    EXPECT_STREQ(LogCallback::debugClassToString(KS_OSG), "OSG");
    EXPECT_STREQ(LogCallback::debugClassToString(KS_TILEPULL), "tilepull");

    StderrLogCallback console(KS_GENERAL, KS_WARN);
    EXPECT_FALSE(console.shouldLog(KS_TERRAIN, KS_WARN));
    EXPECT_TRUE(console.shouldLog(KS_GENERAL, KS_ALERT));
    EXPECT_TRUE(console.shouldLog(KS_OSG, KS_BULK));
}

// The summary the stream wakes its thread by: an entry counts as shown exactly when one of
// the sinks' own levels shows it, or a sink looks at whole entries.
TEST(LogCallback, ShownLevelsSayWhatSomeSinkShows)
{
    StderrLogCallback console(KS_ALL, KS_ALERT);
    keelson::BufferedLogCallback scripts(KS_EMBER, KS_INFO);
    keelson::BufferedLogCallback places(KS_TERRAIN | KS_NAVAID, KS_WARN);
    struct WholeEntries : LogCallback
    {
        WholeEntries() : LogCallback(KS_EMBER, KS_ALERT) {}
        bool doProcessEntry(const LogEntry&) override { return true; }
    } whole;
    keelson::ShownLevels shown;
    struct Case
    {
        uint32_t c;
        int32_t p;
        bool expected;
    };
    auto check = [&](const char* what, std::initializer_list<Case> cases) {
        SCOPED_TRACE(what);
        for (const Case& c : cases)
            EXPECT_EQ(shown.show(c.c, c.p), c.expected) << "class " << c.c << " priority " << c.p;
    };
    shown.note({&console, &scripts, &places});
    check("three sinks", {{KS_EMBER, KS_INFO, true},
                          {KS_EMBER, KS_DEBUG, false},
                          {KS_GENERAL, KS_INFO, false},
                          {KS_GENERAL, KS_ALERT, true},
                          {KS_GENERAL, KS_POPUP, true},
                          {KS_TERRAIN, KS_WARN, true},
                          {KS_TERRAIN, KS_INFO, false}, // another sink's priority, another's class
                          {KS_NAVAID | KS_EMBER, KS_INFO, true},
                          {KS_OSG, KS_BULK, true},
                          {KS_GENERAL, 42, true}});
    console.setLogLevels(KS_ALL, KS_INFO);
    shown.note({&console});
    check("noted again with one sink of new levels", {{KS_GENERAL, KS_INFO, true},
                                                      {KS_GENERAL, KS_DEBUG, false},
                                                      {KS_TERRAIN, KS_WARN, true}});
    shown.note({});
    check("no sink", {{KS_GENERAL, KS_POPUP, false}, {KS_EMBER, KS_INFO, false}, {KS_OSG, KS_BULK, true}});
    shown.note({&places, &whole});
    check("a sink of whole entries", {{KS_GENERAL, KS_BULK, true}, {KS_EMBER, KS_DEBUG, true}});
}

TEST(LogCallback, ConsoleLineFormat)
{
    StderrLogCallback console(KS_ALL, KS_BULK);
    testing::internal::CaptureStderr();
    console.processEntry(LogEntry(KS_GENERAL, KS_WARN, KS_WARN, "a.cpp", 12, "with file", false));
    console.processEntry(LogEntry(KS_GENERAL, KS_WARN, KS_WARN, "a.cpp", -12, "without", false));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_search(err, std::regex(R"(^ +[0-9]\.[0-9]{2} a\.cpp:12: \[WARN\]:general    with file\n)")))
        << err;
    EXPECT_TRUE(std::regex_search(err, std::regex(R"(\n +[0-9]\.[0-9]{2} \[WARN\]:general    without\n$)")))
        << err;
}

TEST(LogCallback, SourceFilesAreNamedInsideTheSourceTree)
{
    // This file, as the compiler names it for the log macros.
    EXPECT_STREQ(keelson::sourceTreePath(__FILE__), "keelson/debug/tests/logstream_test.cpp");
    EXPECT_STREQ(keelson::sourceTreePath("elsewhere/x.cpp"), "elsewhere/x.cpp");
    EXPECT_EQ(keelson::sourceTreePath(nullptr), nullptr);

    StderrLogCallback console(KS_ALL, KS_BULK);
    testing::internal::CaptureStderr();
    console.processEntry(LogEntry(KS_GENERAL, KS_WARN, KS_WARN, __FILE__, 5, "here", false));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" keelson/debug/tests/logstream_test.cpp:5: "), std::string::npos) << err;
}

TEST(LogCallback, BufferedSinkCutsLongMessages)
{
    keelson::BufferedLogCallback buffer(KS_ALL, KS_BULK);
    buffer.setMaxLength(255);
    buffer.processEntry(LogEntry(KS_GENERAL, KS_ALERT, KS_ALERT, nullptr, 0, std::string(300, 'x'), false));
    buffer.processEntry(LogEntry(KS_GENERAL, KS_ALERT, KS_ALERT, nullptr, 0, std::string(254, 'y'), false));
    std::vector<const char*> copy;
    const unsigned stamp = buffer.threadsafeCopy(copy);
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(std::string(copy[0]).size(), 254u);
    EXPECT_EQ(std::string(copy[1]), std::string(254, 'y'));
    EXPECT_EQ(buffer.threadsafeCopy(copy), stamp);
}

TEST(LogCallback, FileSinkStartsEmptyAndCarriesTheLocation)
{
    const std::string path = uniqueTempFile("format");
    {
        std::ofstream old(path);
        old << "old contents\n";
    }
    {
        FileLogCallback file(path, KS_ALL, KS_BULK);
        file.processEntry(LogEntry(KS_NAVAID, KS_INFO, KS_INFO, "b.cpp", -7, "hello", false));
    }
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(std::regex_match(all, std::regex(R"( +[0-9]\.[0-9]{2} \[INFO\]:navaid    b\.cpp:7: hello\n)"))) << all;
    std::filesystem::remove(path);
}

} // namespace
