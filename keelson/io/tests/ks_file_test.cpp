// File channels: repeated reads, lines cut to the caller's buffer, hashing, refused modes.

#include "keelson/io/ks_file.hpp"
#include "log_recorder.hpp"

#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

// Gives each test a scratch folder that is removed afterwards. The process id in its name keeps
// test programs running at the same time out of each other's files.
class KSFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = std::filesystem::temp_directory_path() / ("ks-file-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string make(const std::string& name, const std::string& bytes)
    {
        const std::filesystem::path p = folder / name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned. Opening it truncates, which lets the rows of a
        // table reuse one name.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }

    std::filesystem::path folder;
};

TEST_F(KSFileTest, ReadsRepeatAsAsked)
{
    // A read stops at the end of a pass and does not run on into the next one: ten bytes twice in
    // chunks of 4 give 4, 4, 2, 4, 4, 2 and then 0. A repeat of 0 still gives one pass, and an
    // empty file with -1 ends at once instead of looping.
    struct Case {
        const char* bytes;
        int repeat;
        int chunk;
        std::vector<int> counts; // then eof
    } cases[] = {
        {"0123456789", 2, 4, {4, 4, 2, 4, 4, 2, 0}},
        {"0123456789", 1, 4, {4, 4, 2, 0}},
        {"0123456789", 0, 16, {10, 0}},
        {"", -1, 4, {0}},
        {"ab", 3, 4, {2, 2, 2, 0}},
    };
    for (const Case& c : cases) {
        KSFile file(make("in.bin", c.bytes), c.repeat);
        // A channel that is not open counts as being at its end. Opening clears that even for an
        // empty file; the state returns once a read has given 0.
        EXPECT_TRUE(file.eof());
        ASSERT_TRUE(file.open(KS_IO_IN));
        EXPECT_FALSE(file.eof());
        std::vector<int> got;
        char buffer[16];
        for (size_t i = 0; i < c.counts.size(); ++i)
            got.push_back(file.read(buffer, c.chunk));
        EXPECT_EQ(got, c.counts) << c.bytes << " x" << c.repeat;
        EXPECT_TRUE(file.eof()) << c.bytes << " x" << c.repeat;
        // Reading on after the end keeps giving 0 and does not start another pass.
        EXPECT_EQ(file.read(buffer, c.chunk), 0);
        EXPECT_TRUE(file.close());
    }
}

TEST_F(KSFileTest, ReadlineKeepsTheRestForTheNextCall)
{
    // The length includes the terminating zero, so 4 leaves room for three characters: "abcdef\n"
    // comes out as "abc", "def" and "\n". The empty string closing each row is the end of the
    // file, returned as 0.
    struct Case {
        const char* bytes;
        int length;
        std::vector<std::string> lines;
    } cases[] = {
        {"abcdef\n", 4, {"abc", "def", "\n", ""}},
        {"ab\ncd\n", 64, {"ab\n", "cd\n", ""}},
        {"ab", 64, {"ab", ""}},
    };
    for (const Case& c : cases) {
        KSFile file(make("lines.txt", c.bytes));
        ASSERT_TRUE(file.open(KS_IO_IN));
        char buffer[64];
        for (const std::string& want : c.lines) {
            // Filling the buffer first makes a missing terminator visible, as the string would
            // then run on into the X bytes.
            std::memset(buffer, 'X', sizeof buffer);
            const int n = file.readline(buffer, c.length);
            EXPECT_EQ(n, static_cast<int>(want.size())) << c.bytes;
            EXPECT_EQ(std::string(buffer), want) << c.bytes; // zero-terminated within length
        }
        EXPECT_TRUE(file.eof()) << c.bytes;
        file.close();
    }
}

TEST_F(KSFileTest, HashesMatchTheStandardDigests)
{
    struct Case {
        std::string bytes;
        const char* sha1;
    } cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    // The hash is taken from a channel that was never opened by the caller.
    for (const Case& c : cases)
        EXPECT_EQ(KSFile(make("h.bin", c.bytes)).computeHash(), c.sha1) << c.bytes.size();
    // A missing file gives an empty string, while an empty file has a real digest, so the two can
    // be told apart.
    EXPECT_EQ(KSFile((folder / "missing").string()).computeHash(), "");
}

TEST_F(KSFileTest, WritesAndRefusals)
{
    const std::string out = (folder / "out.txt").string();
    {
        KSFile file(out);
        ASSERT_TRUE(file.open(KS_IO_OUT));
        EXPECT_EQ(file.writestring("hello "), 6);
        EXPECT_EQ(file.write("world", 5), 5);
        EXPECT_TRUE(file.close());
        // Only the first close succeeds; closing a channel that is already closed reports false.
        EXPECT_FALSE(file.close());
    }
    // The file is read back with a standard stream, so the check does not depend on KSFile's own
    // reading.
    std::ifstream in(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello world");

    ksShutdownLogging();
    auto* log = new LogRecorder;
    ksLogStream().addCallback(log);
    KSFile both(out);
    EXPECT_FALSE(both.open(KS_IO_BI));
    // The folder "none" is never created, so the open fails on the missing parent.
    KSFile missing((folder / "none" / "x").string());
    EXPECT_FALSE(missing.open(KS_IO_IN));
    EXPECT_TRUE(missing.eof());
    logstream& s = ksLogStream();
    s.setLogLevels(s.getLogClasses(), s.getLogPriority()); // delivers what is queued
    // This is a copy of the texts, taken before logging is shut down below; the recorder is not
    // touched after that.
    const std::vector<std::string> messages = log->messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Error:  bidirection mode not available for files."),
              messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Error opening file: Path \"" + (folder / "none" / "x").string() + "\""),
              messages.end());
    ksShutdownLogging();

    // A channel dropped while open releases its descriptor.
    const int before = std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
    {
        // There is no close() here on purpose: leaving the scope has to be enough.
        KSFile open(out);
        ASSERT_TRUE(open.open(KS_IO_IN));
    }
    // Listing the folder needs a descriptor of its own, which appears in both counts and so
    // cancels out.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}), before);
}

} // namespace
