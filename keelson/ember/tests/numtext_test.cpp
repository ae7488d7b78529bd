/*
 * Checks the conversions between doubles and text, and from doubles to 32-bit integers. Tables pin
 * down the layout and the accepted grammar, while random values are compared with the C library's
 * printf. Formatting keeps sixteen significant digits and so may lose the last bits of a value;
 * the parser must recover a double exactly when it is given seventeen. The generators have fixed
 * seeds, so a failing value turns up again on the next run.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>

#include "ember_test_util.hpp"

namespace {
std::string fmt(double x) {
    char buf[32];
    // The returned length must match the terminated text. The longest text in the table, the
    // negative maximum, has 23 characters and fits with its terminator.
    const int n = emFormatNumber(x, buf);
    EXPECT_EQ(n, int(std::strlen(buf)));
    return buf;
}
}  // namespace

TEST(NumberText, FormatsWithItsLayoutRules) {
    // Sixteen digits with trailing zeros dropped turn 0.1 + 0.2 into 0.3. Exponents start below
    // 0.0001 and at 1e16, and have at least two digits. Negative zero loses its sign.
    struct Case {
        double x;
        const char* text;
    } cases[] = {
        {0, "0"}, {-0.0, "0"}, {2147483647, "2147483647"}, {2147483648.0, "2147483648"},
        {-2147483648.0, "-2147483648"}, {0.0001, "0.0001"}, {0.00001, "1e-05"},
        {1e15 + 0.5, "1000000000000000"}, {1e16, "1e+16"}, {1e-10, "1e-10"}, {1.5e-5, "1.5e-05"},
        {1e100, "1e+100"}, {0.5, "0.5"}, {2.25, "2.25"}, {1234567.5, "1234567.5"},
        {3e9, "3000000000"}, {-1.5, "-1.5"},
        {std::numeric_limits<double>::max(), "1.797693134862316e+308"},
        {-std::numeric_limits<double>::max(), "-1.797693134862316e+308"},
        // Correctly rounded digits.
        {0.3, "0.3"}, {3.0 / 10.0, "0.3"}, {0.1 + 0.2, "0.3"}, {100.5, "100.5"}, {3.14159, "3.14159"},
        {1.0 / 3.0, "0.3333333333333333"}, {2.0 / 3.0, "0.6666666666666666"},
        {std::nan(""), "nan"}, {HUGE_VAL, "inf"}, {-HUGE_VAL, "-inf"}, {5e-324, "4.940656458412465e-324"},
    };
    for (const Case& k : cases) EXPECT_EQ(fmt(k.x), k.text) << k.text;
}

TEST(NumberText, FormatAgreesWithPrintfSixteenDigits) {
    std::mt19937_64 rng(42);
    for (int i = 0; i < 20000; ++i) {
        uint64_t bits = rng();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        // Random bits may form a nan or an infinity, which the table above covers.
        if (!std::isfinite(x)) continue;
        // Raw bit patterns are mostly huge or tiny and print with an exponent. Every other round
        // therefore scales a 53-bit integer by 2^-40 to 2^39, which also exercises plain decimals.
        if (i % 2) x = std::ldexp(double(bits >> 11), int(rng() % 80) - 40);
        char want[40];
        std::snprintf(want, sizeof want, "%.16g", x);
        if (x == std::floor(x) && std::fabs(x) < 2147483648.0) continue;  // integers print plain
        EXPECT_EQ(fmt(x), want);
    }
}

TEST(NumberText, ParsesItsGrammar) {
    // whole is 1 when all the text was used; "12abc" gives 0 but still stores 12. After 0x an e is
    // a digit, so 0x1e5 is 256 + 224 + 5 = 485. A value too large becomes infinity.
    struct Case {
        const char* text;
        int whole;
        double value;
    } cases[] = {
        {"1.5e3", 1, 1500}, {"1E-3", 1, 0.001}, {"+5", 1, 5}, {"12abc", 0, 12}, {"0x1F", 1, 31},
        {"0o17", 1, 15}, {"-0x10", 1, -16}, {".5", 1, 0.5}, {"5.", 1, 5}, {"0x", 1, 0},
        {"1e+", 1, 1}, {"1e-", 1, 1}, {"0x1e5", 1, 485}, {"0x1.8", 1, 1.8}, {"0.3", 1, 0.3},
        {"-0.1", 1, -0.1}, {"123456789012345678901234567890", 1, 1.2345678901234568e29},
        {"1e400", 1, HUGE_VAL}, {"2.2250738585072014e-308", 1, 2.2250738585072014e-308},
        {"1.7976931348623157e308", 1, 1.7976931348623157e308},
    };
    for (const Case& k : cases) {
        // A value no case expects, so a parser that stored nothing would be noticed.
        double out = -12345;
        EXPECT_EQ(parseNumber(k.text, int(std::strlen(k.text)), &out), k.whole) << k.text;
        EXPECT_EQ(out, k.value) << k.text;
    }
    const char* rejected[] = {"-", "+", ".", "1e", "--5", "+-5", "1,5", "inf", "nan", " 1", "1 ", ""};
    for (const char* t : rejected) {
        double out = 0;
        EXPECT_EQ(parseNumber(t, int(std::strlen(t)), &out), 0) << t;
    }
    double out = 1;
    ASSERT_EQ(parseNumber("-0", 2, &out), 1);
    // -0.0 == 0.0 holds, so only the sign bit can tell them apart.
    EXPECT_TRUE(std::signbit(out));
}

TEST(NumberText, ReadsTheNearestDouble) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        // The integer has at most 53 bits and converts exactly, and the scaling stays well inside
        // the range of double, so x loses nothing before it is printed.
        const double x = std::ldexp(double(rng() >> 11), int(rng() % 600) - 300);
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", x);
        double out = 0;
        ASSERT_EQ(parseNumber(text, int(std::strlen(text)), &out), 1) << text;
        EXPECT_EQ(out, x) << text;
    }
}

TEST(NumberText, IntegerConversionsAreDefinedForEveryDouble) {
    // A plain C++ cast is undefined for nan and for values outside int. The wrapping form drops
    // the fraction and works modulo 2^32, so 4294967295 becomes -1, with 0 for nan and infinity;
    // the saturating form stops at the nearest limit and gives the lowest int for nan.
    EXPECT_EQ(emToInt32Wrap(std::nan("")), 0);
    EXPECT_EQ(emToInt32Wrap(HUGE_VAL), 0);
    EXPECT_EQ(emToInt32Wrap(4294967295.0), -1);
    EXPECT_EQ(emToInt32Wrap(4294967296.0 + 5), 5);
    EXPECT_EQ(emToInt32Wrap(-1.9), -1);
    EXPECT_EQ(emToInt32Wrap(2147483648.0), -2147483647 - 1);
    EXPECT_EQ(emToInt32Sat(1e300), 2147483647);
    EXPECT_EQ(emToInt32Sat(-1e300), -2147483647 - 1);
    EXPECT_EQ(emToInt32Sat(std::nan("")), -2147483647 - 1);
    EXPECT_EQ(emToInt32Sat(-3.7), -3);
    char buf[16];
    // The string is built from the returned length, so this doesn't depend on a terminator in buf.
    EXPECT_EQ(std::string(buf, size_t(decPrint(1234567890, buf))), "1234567890");
}
