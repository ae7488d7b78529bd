// The port reader every option and channel uses, and the loopback test behind the warning of
// servers that other machines reach.

#include "keelson/io/net_port.hpp"

#include "keelson/io/tests/log_recorder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using keelson::PortUse;

// Each text is read under both uses. A refusal is an empty optional, which value_or folds into -1,
// a number no accepted port can have. Leading zeros are plain decimal padding, so "00080" reads as
// 80, while "0" and "00" pass only where any free port may be asked for.
TEST(NetPort, ReadsWholeNumbersInRangeAndRefusesTheRest)
{
    const struct {
        const char* text;
        int fixed;    // -1: refused
        int anyFree;  // -1: refused
    } cases[] = {
        {"1", 1, 1},
        {"5501", 5501, 5501},
        {"65535", 65535, 65535},
        {"00080", 80, 80},
        {"0", -1, 0},
        {"00", -1, 0},
        {"65536", -1, -1},
        {"99999999", -1, -1},  // once cut to 57599
        {"-1", -1, -1},        // once 65535
        {"+80", -1, -1},
        {" 80", -1, -1},
        {"80 ", -1, -1},
        {"80x", -1, -1},
        {"0x50", -1, -1},
        {"8.0", -1, -1},
        {"", -1, -1},
        {"any", -1, -1},
    };
    for (const auto& c : cases) {
        const std::optional<int> fixed = keelson::readPort(c.text, PortUse::Fixed);
        const std::optional<int> any = keelson::readPort(c.text, PortUse::AnyFree);
        EXPECT_EQ(fixed.value_or(-1), c.fixed) << "'" << c.text << "'";
        EXPECT_EQ(any.value_or(-1), c.anyFree) << "'" << c.text << "'";
        // The problem text has to be empty exactly when the fixed reading succeeds, so the two
        // functions cannot drift apart.
        EXPECT_EQ(keelson::portProblem(c.text, PortUse::Fixed).empty(), c.fixed >= 0) << c.text;
    }
    EXPECT_EQ(keelson::portProblem("-1", PortUse::Fixed), "the port '-1' is not a number from 1 to 65535");
    EXPECT_EQ(keelson::portProblem("x", PortUse::AnyFree), "the port 'x' is not a number from 0 to 65535");
}

TEST(NetPort, OnlyLoopbackAddressesAreQuiet)
{
    for (const char* host : {"", "localhost", "127.0.0.1", "127.1.2.3", "::1", "[::1]", "127.255.255.255"})
        EXPECT_TRUE(keelson::isLoopbackHost(host)) << host;
    for (const char* host : {"0.0.0.0", "::", "192.168.1.2", "128.0.0.1", "127.0.0.256", "127.0.0", "127.0.0.1.5",
                             "127.example.com", "localhost.example.com", "10.0.0.1"})
        EXPECT_FALSE(keelson::isLoopbackHost(host)) << host;

    // A fresh log stream keeps messages and callbacks of earlier tests out of the comparison
    // below.
    ksShutdownLogging();
    auto* log = new LogRecorder;
    ksLogStream().addCallback(log);
    keelson::warnIfReachable("props", "127.0.0.1", 5501, "read and write the property tree");
    keelson::warnIfReachable("props", "0.0.0.0", 5502, "read and write the property tree");
    logstream& s = ksLogStream();
    s.setLogLevels(s.getLogClasses(), s.getLogPriority()); // delivers what is queued
    // Copied out before the shutdown, since the recorder belongs to the stream.
    const std::vector<std::string> messages = log->messages();
    ksShutdownLogging();
    EXPECT_EQ(messages, std::vector<std::string> {"props: listening on 0.0.0.0:5502: other machines can reach this "
                                                  "server and read and write the property tree"});
}

} // namespace
