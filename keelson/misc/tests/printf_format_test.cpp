/*
 * Checks both forms of sanitizePrintfFormat(): one is told which argument kinds will follow, the
 * other sees only the format. An accepted format must come back unchanged, and a refused one must
 * become the empty string with a warning that quotes it. printWith() completes the path by handing
 * the screened text to the real snprintf() with an argument of the declared kind. It must get
 * screened text only, since a mismatch there is undefined behaviour.
 */
#include "keelson/misc/printf_format.hpp"

#include "log_capture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace su = keelson::strutils;
using keelson::testing::LogCapture;
using keelson::testing::LoggedMessage;
using Arg = su::PrintfArgument;

namespace {

// Prints one argument of the given kind through a screened format, the way a protocol
// chunk does.
std::string printWith(const std::string& format, Arg argument)
{
    // snprintf() cuts longer output at the buffer size. An empty format still writes the
    // terminator, so the result is then "".
    char buffer[256];
    switch (argument) {
    case Arg::Int: std::snprintf(buffer, sizeof buffer, format.c_str(), 42); break;
    // 1LL << 40 is 1099511627776, too large for 32 bits, so a conversion that read only an int
    // could not print it correctly.
    case Arg::Int64: std::snprintf(buffer, sizeof buffer, format.c_str(), 1LL << 40); break;
    case Arg::Double: std::snprintf(buffer, sizeof buffer, format.c_str(), 2.5); break;
    case Arg::String: std::snprintf(buffer, sizeof buffer, format.c_str(), "ok"); break;
    }
    return buffer;
}

TEST(PrintfFormat, FormatsThatFitTheirArgumentPass)
{
    struct Case {
        std::string format;
        Arg argument;
        std::string printed;
    };
    // "%%" takes no argument, and a format without a conversion passes too, since printf ignores
    // surplus arguments. "%lf" means the same as "%f" in printf, and "%c" prints 42 as "*".
    const Case cases[] = {
        {"%d", Arg::Int, "42"},
        {"rpm=%-5d|", Arg::Int, "rpm=42   |"},
        {"%+05i", Arg::Int, "+0042"},
        {"%#x %%", Arg::Int, "0x2a %"},
        {"%hhu", Arg::Int, "42"},
        {"%c", Arg::Int, "*"},
        {"%lld", Arg::Int64, "1099511627776"},
        {"%5.2f", Arg::Double, " 2.50"},
        {"%lf", Arg::Double, "2.500000"},
        {"%.3e", Arg::Double, "2.500e+00"},
        {"%g%%", Arg::Double, "2.5%"},
        {"[%-4s]", Arg::String, "[ok  ]"},
        {"no conversion", Arg::Double, "no conversion"},
    };
    for (const Case& c : cases) {
        // A new capture for each case ties a stray warning to the format that caused it.
        LogCapture log;
        const std::string screened = su::sanitizePrintfFormat(c.format, {c.argument});
        EXPECT_EQ(screened, c.format);
        EXPECT_EQ(printWith(screened, c.argument), c.printed) << c.format;
        EXPECT_TRUE(log.take().empty()) << c.format;
    }
    // Kinds are matched to conversions in order, one for one.
    EXPECT_EQ(su::sanitizePrintfFormat("%d,%s", {Arg::Int, Arg::String}), "%d,%s");
}

TEST(PrintfFormat, UnsafeFormatsGiveTheEmptyFormatAndOneWarning)
{
    struct Case {
        std::string format;
        Arg argument;
    };
    // Some refusals are stricter than printf itself: "x%%n" would only print "x%n". "%ld" is
    // refused for both integer kinds, because Int64 travels as long long and needs "ll".
    const Case cases[] = {
        // Any form of %n writes through the argument.
        {"%n", Arg::Int}, {"%hn", Arg::Int}, {"%ln", Arg::Int}, {"%lln", Arg::Int64},
        {"%hhn", Arg::Int}, {"%5n", Arg::Int}, {"%1$n", Arg::Int}, {"x%%n", Arg::Int},
        {"%d%n", Arg::Int},
        // Conversions that would read something other than what is passed.
        {"%d", Arg::Double}, {"%f", Arg::Int}, {"%s", Arg::Int}, {"%d", Arg::String},
        {"%ld", Arg::Int64}, {"%ld", Arg::Int}, {"%lld", Arg::Int}, {"%Lf", Arg::Double},
        {"%ls", Arg::String}, {"%lc", Arg::Int}, {"%p", Arg::Int}, {"%d %d", Arg::Int},
        // Arguments the caller never passes, and malformed conversions.
        {"%*d", Arg::Int}, {"%.*f", Arg::Double}, {"%1$d", Arg::Int}, {"%y", Arg::Int},
        {"%m", Arg::Int}, {"50%", Arg::Int}, {"%5.", Arg::Double}, {"%hhf", Arg::Double},
        // A field wide enough to make one conversion a memory bomb.
        {"%99999999999d", Arg::Int}, {"%.2000f", Arg::Double},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(su::sanitizePrintfFormat(c.format, {c.argument}), "") << c.format;
        // Comparing the whole list checks the count, class, priority and text together, so a
        // second warning would fail as well.
        EXPECT_EQ(log.take(), (std::vector<LoggedMessage>{
                                  {KS_IO, KS_WARN, "sanitizePrintfFormat: bad format string:" +
                                                       c.format}}))
            << c.format;
    }
    // The fallback is harmless in the caller's printf.
    EXPECT_EQ(printWith(su::sanitizePrintfFormat("%n", {Arg::Int}), Arg::Int), "");
}

TEST(PrintfFormat, UntypedFormRefusesWhatIsNeverSafe)
{
    // Without argument kinds nothing can be matched, so "%d and %s" passes here on its form alone.
    for (const char* good : {"%d and %s", "%5.2f%%", "plain", "%llx"})
        EXPECT_EQ(su::sanitizePrintfFormat(good), good);
    for (const char* bad : {"%n", "%hn", "%1$n", "%%n", "%*d", "%2$s", "%p", "%q", "100%"})
        EXPECT_EQ(su::sanitizePrintfFormat(bad), "") << bad;
}

TEST(PrintfFormat, EveryPrefixOfATrickyFormatIsScreenedWithoutHarm)
{
    // Only the empty text, the whole first conversion and that conversion with the literal
    // "%%" are sound; every other prefix is cut inside a conversion or holds a refused one.
    const std::string tricky = "%-+ #0'12.5llx%%%1$hhn%*.*Lf%ls%99999d%.d%";
    struct Sound {
        std::size_t length;
        const char* printed;
    };
    // 1LL << 40 is "0x10000000000" in hexadecimal: 13 characters, already over the width of 12, so
    // no padding appears.
    const Sound sound[] = {{0, ""}, {14, "0x10000000000"}, {16, "0x10000000000%"}};
    // The bound is inclusive, so the last round screens the whole text.
    for (std::size_t n = 0; n <= tricky.size(); ++n) {
        const std::string prefix = tricky.substr(0, n);
        // Stays null for a prefix that must be refused; otherwise it points into `sound`, which
        // outlives the loop.
        const Sound* passes = nullptr;
        for (const Sound& s : sound)
            if (s.length == n)
                passes = &s;
        const std::vector<LoggedMessage> warned{
            {KS_IO, KS_WARN, "sanitizePrintfFormat: bad format string:" + prefix}};

        LogCapture log;
        EXPECT_EQ(su::sanitizePrintfFormat(prefix), passes ? prefix : "") << prefix;
        EXPECT_EQ(log.take(), passes ? std::vector<LoggedMessage>{} : warned) << prefix;

        const std::string typed = su::sanitizePrintfFormat(prefix, {Arg::Int64});
        EXPECT_EQ(typed, passes ? prefix : "") << prefix;
        EXPECT_EQ(log.take(), passes ? std::vector<LoggedMessage>{} : warned) << prefix;
        EXPECT_EQ(printWith(typed, Arg::Int64), passes ? passes->printed : "") << prefix;
    }
}

}  // namespace
