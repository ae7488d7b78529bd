// A started program's output read line by line with a bound: what has arrived is taken, a
// program that goes on without printing lets the read end at its bound, and its end (asked
// for, or forced on one that ignores the request) ends the output.

#include "keelson/platform/child_process.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using keelson::platform::ChildProcess;

TEST(ChildProcessTest, BoundedReadsTakeWhatArrivedAndTellASilentProgramFromAnEndedOne)
{
    struct Case {
        const char* name;
        std::vector<std::string> argv;  // prints "one", then goes on without printing
        bool kill;
    };
    const Case cases[] = {
        {"asked to end", {"sh", "-c", "echo one; exec sleep 600"}, false},
        {"ignores the request",
         {"python3", "-c",
          "import signal; signal.signal(signal.SIGTERM, signal.SIG_IGN); print('one', flush=True); signal.pause()"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ChildProcess> child = ChildProcess::start(c.argv, true);
        ASSERT_TRUE(child);
        std::string line;
        ASSERT_TRUE(child->readLine(line, 600000));
        EXPECT_EQ(line, "one");
        EXPECT_FALSE(child->readLine(line, 0));
        EXPECT_FALSE(child->ended()) << "a program still running has not ended its output";
        child->terminate();
        if (c.kill)
            child->kill();
        EXPECT_FALSE(child->readLine(line, 600000));
        EXPECT_TRUE(child->ended());
        EXPECT_EQ(child->wait(), -1) << "ended by a signal";
    }
}
