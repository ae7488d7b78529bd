// A private X server outlives no process that started it: killed (SIGKILL, so nothing of the
// starter runs), the holder leaves no server answering on its display, and the pipe its
// output and errors went to (as a test's go to the test runner) reaches its end, so nothing
// reading that pipe waits on.

#include "keelson/platform/child_process.hpp"
#include "keelson/platform/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

using keelson::platform::ChildProcess;
using keelson::platform::runProgram;

TEST(VirtualDisplayTest, TheServerEndsWithTheProcessThatStartedItAndLetsGoOfItsPipe)
{
    // The holder's errors share its output's pipe.
    std::unique_ptr<ChildProcess> holder = ChildProcess::start({"sh", "-c", "exec \"$0\" 2>&1", KS_DISPLAY_HOLDER}, true);
    ASSERT_TRUE(holder);
    // The display's name, after whatever the server may have said on the way.
    std::string name, said;
    while (holder->readLine(name, 120000) && name.substr(0, 1) != ":")
        said += name + "\n";
    ASSERT_EQ(name.substr(0, 1), ":") << "the holder printed no display; it said:\n" << said;
    std::string report;
    ASSERT_EQ(runProgram({"timeout", "60", "xdpyinfo", "-display", name}, &report), 0) << "the display answers while held";

    holder->kill();
    EXPECT_EQ(holder->wait(), -1);
    // The read ends at the pipe's end, or after a minute when something still holds it.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!holder->ended() && std::chrono::steady_clock::now() < deadline)
        holder->readLine(line, 1000);
    EXPECT_TRUE(holder->ended()) << "the pipe was still open a minute after the holder was killed";
    EXPECT_NE(runProgram({"timeout", "60", "xdpyinfo", "-display", name}, &report), 0) << "the server of " << name << " still answers";
}
