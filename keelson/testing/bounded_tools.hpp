#pragma once
// Outside tools run by process tests (xdotool, import, xwininfo, curl, a log follower), each
// with a bound: a tool that hangs (xdotool waiting for a window that never shows, import on a
// server that does not answer, curl at a server that took the connection and answers
// nothing) is ended, and the test fails naming it, instead of hanging until the test runner
// kills the whole test without a word. A test that sets testDeadline() has every wait end by
// then.
//
// Threads: the test's thread.

#include "keelson/platform/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace keelson::testing {

using TestClock = std::chrono::steady_clock;

/// When the running test must be done with its programs and its tools: a fixture sets it for
/// its test, far enough inside the test runner's limit (ten minutes) for the test to fail with
/// its own messages, and sets it back to the far future after. Every wait below ends by then.
inline TestClock::time_point& testDeadline()
{
    static TestClock::time_point deadline = TestClock::time_point::max();
    return deadline;
}

/// Milliseconds to wait at most: `most`, or what is left of the test's time when that is
/// less (at least one second, so that a call made past the deadline still ends cleanly).
inline int64_t boundedWait(int64_t most)
{
    const TestClock::time_point deadline = testDeadline();
    if (deadline == TestClock::time_point::max())
        return most;
    const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TestClock::now()).count();
    return std::clamp<int64_t>(left, 1000, most);
}

/// The longest a tool may run unless its caller allows more.
inline constexpr int64_t kToolMilliseconds = 240000;

/// What a program prints (standard output and error together); its status. The program is
/// ended when it runs past `most` milliseconds or the test's deadline (status 124, or 137 when
/// it had to be killed ten seconds after being asked to end), which fails the test.
inline int runTool(const std::vector<std::string>& argv, std::string* output = nullptr,
                   int64_t most = kToolMilliseconds)
{
    const int64_t seconds = boundedWait(most) / 1000;
    std::vector<std::string> bounded{"timeout", "--kill-after=10", std::to_string(seconds)};
    bounded.insert(bounded.end(), argv.begin(), argv.end());
    const TestClock::time_point started = TestClock::now();
    const int status = keelson::platform::runProgram(bounded, output);
    // A 124 sooner than the bound is the tool's own (a bounded wait inside it).
    if ((status == 124 || status == 137) && TestClock::now() - started >= std::chrono::seconds(seconds)) {
        std::string command;
        for (const std::string& word : argv)
            command += (command.empty() ? "" : " ") + word;
        ADD_FAILURE() << "'" << command << "' did not end within " << seconds << " s and was ended";
    }
    return status;
}

} // namespace keelson::testing
