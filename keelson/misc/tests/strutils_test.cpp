/*
 * Checks the string helpers of keelson::strutils against tables of inputs and expected results,
 * grouped by topic from splitting to error texts. A typical test declares a local Case struct,
 * loops over an array of cases and streams the input into the assertion, so that a failure names
 * its row. EXPECT checks let the loop go on, and one run reports all the failing rows. Where a
 * helper may log, a LogCapture is created before the call and its messages are compared as a list,
 * which also proves silence when the list is empty. The tests share no mutable state and can run
 * in any order.
 */
#include "keelson/misc/strutils.hpp"

#include "keelson/debug/exception.hpp"
#include "log_capture.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <optional>

namespace su = keelson::strutils;
using keelson::testing::LogCapture;
using keelson::testing::LoggedMessage;
using Strings = std::vector<std::string>;

namespace {

// Builds a string from numeric byte values. Unlike a C string literal passed to std::string, it
// keeps a 0x00 byte, and taking int avoids the narrowing error that 0xff would give in a list of
// signed char.
std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// ---- Splitting, joining and white space --------------------------------------------------

TEST(StrutilsSplit, SeparatorsWhiteSpaceAndLimits)
{
    struct Case {
        std::string text;
        const char* separator;
        int maxSplit;
        Strings expected;
    };
    // The separator decides how empties count: with "." the text "a..b" keeps its empty middle
    // field and "" gives one empty field, while a null separator splits on runs of white space and
    // gives nothing for blank text. A limit of 0 means no limit. A limit of 1 makes one cut and
    // leaves the rest untouched, so "  x y " ends in "y " with its trailing blank. An empty
    // separator yields no fields at all, not the whole text.
    const Case cases[] = {
        {"a..b", ".", 0, {"a", "", "b"}},
        {"", ".", 0, {""}},
        {"a.b.c", ".", 1, {"a", "b.c"}},
        {"a::b::c", "::", 0, {"a", "b", "c"}},
        {"ab", "abc", 0, {"ab"}},
        {"a.b", "", 0, {}},
        {"  x y ", nullptr, 1, {"x", "y "}},
        {" \t one  two\nthree ", nullptr, 0, {"one", "two", "three"}},
        {"   ", nullptr, 0, {}},
        {"", nullptr, 2, {}},
    };
    // The conditional in the message keeps a null separator from being streamed as a C string.
    for (const Case& c : cases)
        EXPECT_EQ(su::split(c.text, c.separator, c.maxSplit), c.expected)
            << '"' << c.text << "\" at " << (c.separator ? c.separator : "white space");
}

TEST(StrutilsSplit, OnAnyOfSkipsRunsAndRefusesNoSeparators)
{
    EXPECT_EQ(su::splitOnAnyOf(",,a,,b,", ","), (Strings{"a", "b"}));
    EXPECT_EQ(su::splitOnAnyOf("a;b, c", ",; "), (Strings{"a", "b", "c"}));
    EXPECT_EQ(su::splitOnAnyOf("", ","), Strings{});
    EXPECT_EQ(su::splitOnAnyOf(",;,", ",;"), Strings{});
    // The cast gives both list elements the type const char*; a bare nullptr beside "" would leave
    // the list without a single deducible type.
    for (const char* bad : {static_cast<const char*>(nullptr), ""}) {
        try {
            su::splitOnAnyOf("a,b", bad);
            // Reached only if the call above returned normally. ADD_FAILURE records the failure
            // without throwing, so the handler below does not see it.
            ADD_FAILURE() << "no exception";
        } catch (const ks_exception& e) {
            EXPECT_STREQ(e.getMessage(), "illegal/missing seperator string");
        }
    }
}

TEST(StrutilsWhiteSpace, StripSimplifyAndNewlines)
{
    struct Case {
        std::string text, strip, lstrip, rstrip, simplify;
    };
    // strip, lstrip and rstrip touch the ends only and leave inner runs alone, whereas simplify
    // also turns each inner run into one blank: "a\t\t b\r\nc" becomes "a b c". Vertical tab and
    // form feed count as white space too.
    const Case cases[] = {
        {"   ", "", "", "", ""},
        {" x ", "x", "x ", " x", "x"},
        {"\t a  b \n", "a  b", "a  b \n", "\t a  b", "a b"},
        {"", "", "", "", ""},
        {"a\t\t b\r\nc", "a\t\t b\r\nc", "a\t\t b\r\nc", "a\t\t b\r\nc", "a b c"},
        {"Content-Length:\t 51200\r\n", "Content-Length:\t 51200", "Content-Length:\t 51200\r\n",
         "Content-Length:\t 51200", "Content-Length: 51200"},
        {"\vword\f", "word", "word\f", "\vword", "word"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(su::strip(c.text), c.strip) << '"' << c.text << '"';
        EXPECT_EQ(su::lstrip(c.text), c.lstrip) << '"' << c.text << '"';
        EXPECT_EQ(su::rstrip(c.text), c.rstrip) << '"' << c.text << '"';
        EXPECT_EQ(su::simplify(c.text), c.simplify) << '"' << c.text << '"';
    }
    // The whole run of CR and LF at the end goes, in whatever mix, while a newline inside the text
    // stays.
    EXPECT_EQ(su::stripTrailingNewlines("line\r\n\n"), "line");
    EXPECT_EQ(su::stripTrailingNewlines("a\nb"), "a\nb");
    // An empty element still gets its separators, so three elements always show two of them.
    EXPECT_EQ(su::join({"a", "", "b"}, ", "), "a, , b");
    EXPECT_EQ(su::join({}, ","), "");
}

TEST(StrutilsText, CaseComparisonPaddingAndReplace)
{
    EXPECT_EQ(su::lowercase("MiXeD 1"), "mixed 1");
    EXPECT_EQ(su::uppercase("MiXeD 1"), "MIXED 1");
    std::string s = "ABC";
    su::lowercaseInPlace(s);
    EXPECT_EQ(s, "abc");
    EXPECT_TRUE(su::iequals("Hello", "hELLO"));
    EXPECT_FALSE(su::iequals("Hello", "Hell"));
    EXPECT_TRUE(su::endsWith("file.xml", ".xml"));
    // Each text ends with the empty suffix, and a suffix longer than the text is a plain false.
    EXPECT_TRUE(su::endsWith("x", ""));
    EXPECT_FALSE(su::endsWith("ml", ".xml"));
    EXPECT_EQ(su::padLeft("7", 3, '0'), "007");
    EXPECT_EQ(su::padRight("ab", 4, '.'), "ab..");
    // The width is a minimum: four characters padded to three come back whole, not cut.
    EXPECT_EQ(su::padLeft("abcd", 3, '0'), "abcd");

    struct Case {
        std::string text, search, replacement;
        std::size_t start;
        std::string expected;
    };
    // The start index is where the search begins, not where the result begins: from 2, the dot at
    // index 1 of "a.b.c" survives and the text before it is still returned. A start equal to the
    // length finds nothing, and an empty search string leaves the text as it is.
    const Case cases[] = {
        {"aaa", "a", "aa", 0, "aaaaaa"},  // inserted text is not searched again
        {"a.b.c", ".", "::", 2, "a.b::c"},
        {"abc", "b", "x", 3, "abc"},
        {"abc", "", "x", 0, "abc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(su::replace(c.text, c.search, c.replacement, c.start), c.expected) << c.text;
}

// ---- Numbers ---------------------------------------------------------------------------

enum class Outcome { Value, FormatError, RangeError };

// Turns the three ways a read can end into one comparable value, so that a table can hold them
// side by side. The output is assigned only on success. The handlers also check that each
// exception carries the complete input text, and an exception of an unrelated type would escape
// and fail the test.
template <typename T>
Outcome readOutcome(const std::string& text, T& value)
{
    try {
        value = su::readNonNegativeInt<T>(text);
        return Outcome::Value;
    } catch (const ks_format_exception& e) {
        EXPECT_STREQ(e.getText(), text.c_str());
        return Outcome::FormatError;
    } catch (const ks_range_exception& e) {
        EXPECT_EQ(e.getMessage(), "doesn't fit in the specified type: '" + text + "'");
        return Outcome::RangeError;
    }
}

TEST(StrutilsNumbers, ReadNonNegativeIntForBothWidths)
{
    constexpr auto V = Outcome::Value;
    constexpr auto F = Outcome::FormatError;
    constexpr auto R = Outcome::RangeError;
    struct Case {
        std::string text;
        Outcome signedOutcome;
        int32_t signedValue;
        Outcome unsignedOutcome;
        uint32_t unsignedValue;
    };
    // The rows sit on both sides of each type's limit: 2147483647 is the largest int32_t,
    // 2147483648 fits only the unsigned type, and 4294967296 is one past the largest uint32_t.
    // Leading zeros do not count towards the size. "12a" is a format error, but a letter in the
    // thirteenth place from the right is a range error, so a range error does not prove that the
    // text was all digits.
    const Case cases[] = {
        {"0", V, 0, V, 0},
        {"42", V, 42, V, 42},
        {"0000000000000042", V, 42, V, 42},
        {"2147483647", V, 2147483647, V, 2147483647u},
        {"2147483648", R, 0, V, 2147483648u},
        {"4294967295", R, 0, V, 4294967295u},
        {"4294967296", R, 0, R, 0},
        {"99999999999", R, 0, R, 0},
        {"12a", F, 0, F, 0},
        {"-1", F, 0, F, 0},
        {" 42", F, 0, F, 0},
        {"", F, 0, F, 0},
        {"a000000000042", R, 0, R, 0},  // too far left to be a digit at all
    };
    for (const Case& c : cases) {
        int32_t s = 0;
        uint32_t u = 0;
        EXPECT_EQ(readOutcome(c.text, s), c.signedOutcome) << c.text;
        EXPECT_EQ(readOutcome(c.text, u), c.unsignedOutcome) << c.text;
        // The 0 in a row that expects an error is only filler, so values are compared for
        // successful reads alone.
        if (c.signedOutcome == V) {
            EXPECT_EQ(s, c.signedValue) << c.text;
        }
        if (c.unsignedOutcome == V) {
            EXPECT_EQ(u, c.unsignedValue) << c.text;
        }
    }
}

TEST(StrutilsNumbers, ReadNonNegativeIntMessages)
{
    try {
        su::readNonNegativeInt<int32_t>("12a");
        ADD_FAILURE() << "no exception";
    } catch (const ks_format_exception& e) {
        EXPECT_STREQ(e.getMessage(),
                     "expected a string containing decimal digits only, but got '12a'");
    }
    try {
        su::readNonNegativeInt<uint32_t>("");
        ADD_FAILURE() << "no exception";
    } catch (const ks_format_exception& e) {
        // Empty input has a message of its own, which does not quote the text as the one for bad
        // digits does.
        EXPECT_STREQ(e.getMessage(), "expected a non-empty string");
    }
}

TEST(StrutilsNumbers, ToIntReadsTheFrontInTheGivenBase)
{
    struct Case {
        std::string text;
        int base;
        int32_t expected;
    };
    // Nothing here is an error: reading stops at the first character that does not fit, so "12.9"
    // gives 12 and "abc" gives 0. Base 16 accepts a 0x prefix, and "17" in base 8 is 1 * 8 + 7 =
    // 15. Base 3 reads "17" as decimal.
    const Case cases[] = {
        {"42", 10, 42},  {"  -7x", 10, -7}, {"12.9", 10, 12}, {"abc", 10, 0}, {"", 10, 0},
        {"ff", 16, 255}, {"0x1A", 16, 26},  {"17", 8, 15},    {"17", 3, 17},
    };
    for (const Case& c : cases)
        EXPECT_EQ(su::toInt(c.text, c.base), c.expected) << c.text << " base " << c.base;
}

TEST(StrutilsNumbers, ToBoolWarnsOnlyAboutUnknownText)
{
    struct Case {
        std::string text;
        bool expected;
        bool warns;
    };
    // Letter case is ignored but blanks are not trimmed, so " 1" is unknown text. Unknown text
    // gives false together with a warning.
    const Case cases[] = {
        {"TRUE", true, false}, {"yes", true, false},   {"1", true, false},  {"0", false, false},
        {"No", false, false},  {"false", false, false}, {"2", false, true}, {" 1", false, true},
        {"", false, true},
    };
    for (const Case& c : cases) {
        // A new capture for each row keeps the messages of one row out of the comparison for the
        // next.
        LogCapture log;
        EXPECT_EQ(su::toBool(c.text), c.expected) << '"' << c.text << '"';
        std::vector<LoggedMessage> expected;
        if (c.warns)
            expected.push_back({KS_GENERAL, KS_WARN, "Unable to parse string as boolean:" + c.text});
        EXPECT_EQ(log.take(), expected) << '"' << c.text << '"';
    }
}

TEST(StrutilsNumbers, ReadTimeGivesSignedHours)
{
    struct Case {
        std::string text;
        double hours;
    };
    // The sign applies to the sum of the fields, so it has to survive a zero hour field: "-0:30"
    // is -0.5. "2:15:36" is 2 + 15/60 + 36/3600 = 2.26. Empty text counts as zero, but a fourth
    // field throws.
    const Case cases[] = {
        {"", 0.0}, {"12", 12.0}, {"1:30", 1.5}, {"-1:30", -1.5}, {"-0:30", -0.5}, {"2:15:36", 2.26},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(su::readTime(c.text), c.hours) << c.text;
    EXPECT_THROW(su::readTime("1:2:3:4"), ks_format_exception);
}

// ---- Versions and templates ------------------------------------------------------------

int sign(int v) { return (v > 0) - (v < 0); }

TEST(StrutilsVersions, CompareNumericallyByComponent)
{
    struct Case {
        std::string a, b;
        int maxComponents;
        int expected;  // exact where the count difference decides, else the sign
    };
    // Components compare as numbers, so 1.10 is above 1.9. With a limit of 2, "4.2.8" equals
    // "4.2.2" because the third component is not looked at. Yet "4.2.1" still ranks above "4.2",
    // as the differing component counts decide even under the limit.
    const Case cases[] = {
        {"1.10", "1.9", 0, 1},   {"1.0", "1.0.0", 0, -1}, {"2.0", "10.0", 0, -1},
        {"1.2.3", "1.2.3", 0, 0}, {"4.2.1", "4.2", 2, 1}, {"4.2.8", "4.2.2", 2, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sign(su::compareVersions(c.a, c.b, c.maxComponents)), c.expected)
            << c.a << " vs " << c.b;
    // Calls the helper without sign(), which would hide a magnitude: the result must be exactly 3
    // - 2 = 1.
    EXPECT_EQ(su::compareVersions("4.2.1", "4.2", 2), 1);
}

TEST(StrutilsVersions, WildcardPatterns)
{
    struct Case {
        std::string version, pattern;
        bool matches;
    };
    // A version that ends before the pattern does still matches, as "4" does against "4.2". The
    // reverse fails: "4.2.1" has a component left over that "4.2" covers with no star.
    const Case cases[] = {
        {"4.2.1", "4.*", true},   {"4.2.1", "4.2.*", true}, {"4.2.1", "4.2", false},
        {"4", "4.2", true},       {"4.2.1", "4.2.1", true}, {"5.0", "4.*", false},
        {"4.2", "*", true},       {"4.3.1", "4.2.*", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(su::compareVersionToWildcard(c.version, c.pattern), c.matches)
            << c.version << " against " << c.pattern;
}

TEST(StrutilsTemplates, MatchPathToTemplate)
{
    struct Case {
        std::string path, pathTemplate;
        bool matches;
    };
    // Inside brackets the star stands for digits, so "[x]" and a missing index both fail. A bare
    // star takes a name with a dash in it, and what follows, such as "/bar", is left over as in
    // any prefix match.
    const Case cases[] = {
        {"/sim/view[3]/name", "/sim/view[*]/name", true},
        {"/sim/view[12]/x", "/sim/view[*]", true},  // a template may match a prefix
        {"/sim/view/name", "/sim/view[*]/name", false},
        {"/sim/view[x]/name", "/sim/view[*]/name", false},
        {"/sim/foo-bar", "/sim/*", true},
        {"/sim/foo/bar", "/sim/*", true},
        {"/sim/v", "/sim/v[*]", false},
        {"/a", "/b", false},
        {"", "/a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(su::matchPathToTemplate(c.path, c.pathTemplate), c.matches)
            << c.path << " against " << c.pathTemplate;
}

// ---- Encodings -------------------------------------------------------------------------

TEST(StrutilsEncodings, Hex)
{
    EXPECT_EQ(su::encodeHex(bytes({0x00, 0x7f, 0xff})), "007fff");
    struct Case {
        std::string text;
        std::vector<uint8_t> expected;
    };
    // Digits pair up from the left within each run, and a run with an odd count ends in a
    // single-digit byte: "abc" gives 0xab, 0x0c. Blanks and commas end a run, and a 0x prefix adds
    // no byte.
    const Case cases[] = {
        {"0x1a2b", {0x1a, 0x2b}},
        {"1 2 ab", {0x01, 0x02, 0xab}},
        {"ABcd", {0xab, 0xcd}},
        {"abc", {0xab, 0x0c}},
        {"0xff,0x1", {0xff, 0x01}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(su::decodeHex(c.text), c.expected) << c.text;
}

TEST(StrutilsEncodings, Base64StopsAtPaddingAndForeignCharacters)
{
    struct Case {
        std::string text, expected;
    };
    // Blanks and line ends are skipped, but a tab ends the decoding, so "TWFu\tTWFu" gives only
    // "Man". Padding is optional. A lone "T" carries 6 bits, too few for a byte, and yields
    // nothing.
    const Case cases[] = {
        {"TWFu", "Man"},       {"TWE=", "Ma"},          {"TQ==", "M"},
        {"TWFuTQ", "ManM"},    {"TW Fu\r\nTWE", "ManMa"}, {"TWFu\tTWFu", "Man"},
        {"T", ""},             {"", ""},                {"+/+/", bytes({0xfb, 0xff, 0xbf})},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> out;
        su::decodeBase64(c.text, out);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.expected) << c.text;
    }
    // Decoding appends to the vector and does not clear it, so a caller that reuses a buffer must
    // empty it first.
    std::vector<unsigned char> appended{'x'};
    su::decodeBase64("TWFu", appended);
    EXPECT_EQ(std::string(appended.begin(), appended.end()), "xMan");
}

TEST(StrutilsEncodings, EscapeAndUnescape)
{
    struct Case {
        std::string raw, escaped;
    };
    // Octal escapes are written with three digits, so text after them cannot be taken for more
    // digits: a NUL before "x" becomes "\\000x". The explicit length of 2 keeps that NUL in the
    // std::string.
    const Case cases[] = {
        {"plain text", "plain text"},
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
        {bytes({0x01, 0x7f, 0xff}), "\\001\\177\\377"},
        {std::string("\0x", 2), "\\000x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(su::escape(c.raw), c.escaped);
        EXPECT_EQ(su::unescape(c.escaped), c.raw) << c.escaped;
    }

    // Covers each of the 256 byte values in one string, so neighbouring escapes are also shown not
    // to run into each other.
    std::string every;
    for (int b = 0; b < 256; ++b)
        every += static_cast<char>(b);
    EXPECT_EQ(su::unescape(su::escape(every)), every);

    // These forms are read but not produced by escape, so they are checked in one direction. Hex
    // takes as many digits as follow: 0x4142 modulo 256 is 0x42, "B". Octal stops after three
    // digits, so "\\1012" is "A" and then "2", and 0777 = 511 wraps to 0xff. A backslash at the
    // very end is dropped.
    const Case unescapeOnly[] = {
        {"A", "\\x41"},       {"B", "\\x4142"},  // modulo 256
        {std::string("\0g", 2), "\\xg"},
        {"ab", "ab\\x"},      {"ab", "ab\\"},     {"A2", "\\1012"},
        {"\xff", "\\777"},    {"\a", "\\7"},      {"q'", "\\q\\'"},
    };
    for (const Case& c : unescapeOnly)
        EXPECT_EQ(su::unescape(c.escaped), c.raw) << c.escaped;
}

TEST(StrutilsEncodings, Md5AsHex)
{
    EXPECT_EQ(su::md5(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(su::md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    // The overload with pointer and length must agree with the digest known for this text.
    EXPECT_EQ(su::md5(reinterpret_cast<const unsigned char*>(fox.data()), fox.size()),
              "9e107d9d372bb6826bd81d3542a419d6");
}

// ---- UTF-8 and Latin-1 -----------------------------------------------------------------

TEST(StrutilsUtf8, ToLatin1)
{
    struct Case {
        std::string utf8, latin1;
    };
    // Two UTF-8 bytes fold into one: C3 A9 is (3 << 6) + 0x29 = 0xE9, and C3 BF gives 0xFF, the
    // last code point that fits. Malformed input comes back whole and without a log message, so
    // the result alone does not tell that conversion failed.
    const Case cases[] = {
        {"abc", "abc"},
        {"caf\xC3\xA9", "caf\xE9"},
        {"\xC3\xA9\xC2\xB0\xC3\xBF", "\xE9\xB0\xFF"},
        {"caf\xC3", "caf\xC3"},                          // truncated: unchanged
        {"\xC3\x28x", "\xC3\x28x"},                      // bad continuation: unchanged
        {"a\xF8\x88\x80\x80\x80", "a\xF8\x88\x80\x80\x80"},  // above U+10FFFF: unchanged
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(su::utf8ToLatin1(c.utf8), c.latin1);
        EXPECT_TRUE(log.take().empty());
    }

    LogCapture log;
    // The euro sign is well formed but has no place in one byte: 0x20AC = 8364 is cut to its low
    // byte 0xAC, and this loss is what gets logged.
    EXPECT_EQ(su::utf8ToLatin1("1\xE2\x82\xAC"), "1\xAC");
    EXPECT_EQ(log.take(),
              (std::vector<LoggedMessage>{{KS_IO, KS_WARN, "utf8ToLatin1: wrong char value: 8364"}}));
}

TEST(StrutilsUtf8, SequenceLengthAndCodePointCursor)
{
    const std::pair<int, int> lengths[] = {{0x41, 1}, {0xC3, 2}, {0xE2, 3}, {0xF0, 4},
                                           {0xF8, 5}, {0xFC, 6}, {0x80, 2}};
    for (auto [lead, length] : lengths)
        EXPECT_EQ(su::utf8SequenceLength(static_cast<unsigned char>(lead)), length) << lead;

    struct Case {
        std::string text;
        uint32_t codePoint;
        // Offset of the last byte consumed, not of the next one, so a caller has to advance the
        // iterator once more. After a broken sequence it rests on the last good byte: for E2 82 x
        // that is 1, and the "x" is still to be read.
        std::ptrdiff_t cursorAfter;
    };
    const Case cases[] = {
        {"\xE2\x82\xACx", 0x20AC, 2},
        {"\xF0\x9F\x98\x80", 0x1F600, 3},
        {"x", 'x', 0},
        {"\xE2\x82x", su::kBadCodePoint, 1},
        {"\xE2", su::kBadCodePoint, 0},  // nothing read past the end
    };
    for (const Case& c : cases) {
        auto it = c.text.cbegin();
        EXPECT_EQ(su::decodeUtf8CodePoint(it, c.text.cend()), c.codePoint);
        EXPECT_EQ(it - c.text.cbegin(), c.cursorAfter);
    }
}

TEST(StrutilsUtf8, WideAndLocalConversions)
{
    const std::string utf8 = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
    const std::wstring wide = L"caf\u00e9 \u20ac \U0001F600";
    EXPECT_EQ(su::utf8ToWide(utf8), wide);
    EXPECT_EQ(su::wideToUtf8(wide), utf8);
    // Expects the local 8-bit encoding to be UTF-8, so that both local conversions hand valid text
    // back unchanged.
    EXPECT_EQ(su::utf8ToLocal8Bit(utf8), utf8);
    EXPECT_EQ(su::local8BitToUtf8(utf8), utf8);

    // In turn: an overlong form, an encoded surrogate, a stray continuation byte, a truncated
    // sequence and a value above U+10FFFF. One bad sequence empties the whole result, even the
    // good "a" before 0x80, unlike utf8ToLatin1, which returns such input as it came.
    for (const std::string bad : {"\xC0\xAF", "\xED\xA0\x80", "a\x80", "\xE2\x82", "\xF4\x90\x80\x80"}) {
        EXPECT_EQ(su::utf8ToWide(bad), L"");
        EXPECT_EQ(su::utf8ToLocal8Bit(bad), "");
    }
    EXPECT_EQ(su::wideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "");
    // 0x110000 survives the cast only where wchar_t is wider than 16 bits.
    EXPECT_EQ(su::wideToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "");
}

// ---- Coordinates -----------------------------------------------------------------------

TEST(StrutilsCoordinates, FormatTable)
{
    struct Case {
        double degrees;
        int format;
        char hemisphere;
        // Selects the mark after the degrees: 0 a star, 1 a blank, 2 the Latin-1 degree byte, 3
        // the same sign in UTF-8.
        int symbol;
        std::string expected;
    };
    // Formats 3 to 5 keep the minus sign and print no hemisphere letter; 6 to 9 drop the sign and
    // pad degrees to two digits for N and S, three for E and W. The literals are split after \xB0
    // because a hex escape would otherwise swallow the "30" that follows. For the carry rows,
    // 0.999995 degrees is 59.9997 minutes, which rounds to 60.000 and so becomes the next degree,
    // while 0.99999 is 59.9994 and stays at 59.999.
    const Case cases[] = {
        {12.5, 0, 'N', 0, "12.500000N"},
        {12.5, 1, 'N', 0, "12*30.000'N"},
        {12.5, 1, 'N', 1, "12 30.000'N"},
        {12.5, 1, 'N', 2, "12\xB0" "30.000'N"},
        {12.5, 1, 'N', 3, "12\xC2\xB0" "30.000'N"},
        {12.5, 2, 'N', 0, "12*30'00.0\"N"},
        {-12.5, 3, 'S', 0, "-12.500000"},
        {-12.5, 4, 'S', 0, "-12*30.000'"},
        {12.5, 4, 'N', 0, "12*30.000'"},
        {-12.5, 5, 'S', 0, "-12*30'00.0\""},
        {12.5, 5, 'N', 0, "12*30'00.0\""},
        {-2.5, 6, 'S', 0, "02.500000S"},
        {2.5, 6, 'E', 0, "002.500000E"},
        {2.5, 7, 'N', 0, "02*30.000'N"},
        {2.5, 7, 'E', 0, "002*30.000'E"},
        {2.5, 8, 'N', 0, "02*30'00.0\"N"},
        {2.5, 8, 'W', 0, "002*30'00.0\"W"},
        {2.5, 9, 'N', 2, "02* 30'.000N"},  // the symbol is not used
        {-2.5, 9, 'W', 0, "002* 30'.000W"},
        {12.0 + 30.5 / 60.0, 9, 'N', 0, "12* 30'.500N"},
        {2.5, 10, 'N', 3, "2.500000\xC2\xB0N"},
        {2.5, 11, 'N', 0, "0230N"},
        {2.0, 11, 'N', 0, "02N"},
        {2.0, 11, 'E', 0, "002E"},
        // Minutes and seconds that would print as 60 carry into the next unit.
        {10.999995, 1, 'N', 0, "11*00.000'N"},
        {10.99999, 1, 'N', 0, "10*59.999'N"},
        {10.999995, 11, 'N', 0, "11N"},
        {10.0 + 59.0 / 60.0 + 59.96 / 3600.0, 2, 'N', 0, "11*00'00.0\"N"},
        {10.0 + 30.0 / 60.0 + 59.96 / 3600.0, 2, 'N', 0, "10*31'00.0\"N"},
        // Format 9: 1000 thousandths are the next minute, not ".1000".
        {12.0 + 30.9996 / 60.0, 9, 'N', 0, "12* 31'.000N"},
        {12.0 + 58.9996 / 60.0, 9, 'E', 0, "012* 59'.000E"},
        {12.0 + 59.9996 / 60.0, 9, 'N', 0, "13* 00'.000N"},
        // No such format, or no such number: nothing to show.
        {12.5, 12, 'N', 0, ""},
        {12.5, -1, 'N', 0, ""},
        {std::nan(""), 0, 'N', 0, ""},
        {HUGE_VAL, 1, 'N', 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(su::formatCoordinate(c.degrees, c.format, c.hemisphere, c.symbol), c.expected)
            << c.degrees << " in format " << c.format;
}

TEST(StrutilsCoordinates, FormatGeodAsString)
{
    // Zero falls on the S and W side, since only values above zero get N or E.
    EXPECT_EQ(su::formatGeodAsString(0.0, 0.0, 0, 0), "0.000000S,0.000000W");
    EXPECT_EQ(su::formatGeodAsString(51.5, -0.5, 1, 0), "51*30.000'N,0*30.000'W");
    // Format 11 joins the two halves without a comma; the fixed widths, two and three degree
    // digits, mark where longitude begins.
    EXPECT_EQ(su::formatGeodAsString(51.5, 0.5, 11, 0), "5130N00030E");
}

TEST(StrutilsCoordinates, ParseLatLonValue)
{
    struct Case {
        std::string text;
        std::optional<double> degrees;
    };
    // The sign covers minutes and seconds as well, so "-10 30" is -10.5, and a W or S letter then
    // negates the result: "-0 30 W" is 0.5. Only the leading field may carry a sign.
    const Case cases[] = {
        {"12.5", 12.5},
        {"12.5W", -12.5},
        {"12.5n", 12.5},
        {"50 30", 50.5},
        {"  50   30  S", -50.5},
        {"50*30'15", 50.0 + 30.0 / 60.0 + 15.0 / 3600.0},
        {"50*30'", 50.5},
        {"-10 30", -10.5},
        {"-0 30", -0.5},  // the sign of a zero degree field counts
        {"-0*30'", -0.5},
        {"-0 30 W", 0.5},
        {"50*30.5'N", std::nullopt},  // "N" is not a number of seconds
        {"50 -30", std::nullopt},
        {"50*30'-15", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"x 30", std::nullopt},
        {"nan", std::nullopt},
        {"1e999", std::nullopt},
    };
    for (const Case& c : cases) {
        // A marker that no row expects, so the check after a failed parse can tell that the output
        // was left alone.
        double degrees = 99.0;
        const bool ok = su::parseStringAsLatLonValue(c.text, degrees);
        EXPECT_EQ(ok, c.degrees.has_value()) << '"' << c.text << '"';
        // Both conditions are needed: if a row that should fail parses after all, the optional is
        // empty and must not be dereferenced.
        if (ok && c.degrees) {
            EXPECT_DOUBLE_EQ(degrees, *c.degrees) << '"' << c.text << '"';
        }
        if (!ok) {
            EXPECT_EQ(degrees, 99.0) << "output changed on failure: " << c.text;
        }
    }
    double value = 0.0;
    ASSERT_TRUE(su::parseStringAsLatLonValue("-0 30", value));
    EXPECT_EQ(value, -0.5);
}

TEST(StrutilsCoordinates, ParseGeodOrder)
{
    struct Case {
        std::string text;
        bool longitudeFirst;
        bool ok;
        double longitude, latitude;
    };
    // The flag settles the order only for pairs without letters: "1, 2" swaps with it. Hemisphere
    // letters win over it, so "51.5N, 0.5W" puts 51.5 in the latitude although longitude is said
    // to come first. The comma is required, and one bad half fails the pair.
    const Case cases[] = {
        {"51.5N, 0.5W", true, true, -0.5, 51.5},
        {"0.5W, 51.5N", false, true, -0.5, 51.5},
        {"1, 2", true, true, 1.0, 2.0},
        {"1, 2", false, true, 2.0, 1.0},
        {"51 30 S,10 15 E", true, true, 10.25, -51.5},
        {"1 2", true, false, 0, 0},
        {"", true, false, 0, 0},
        {"1, x", true, false, 0, 0},
    };
    for (const Case& c : cases) {
        double lon = 0.0, lat = 0.0;
        EXPECT_EQ(su::parseStringAsGeod(c.text, &lon, &lat, c.longitudeFirst), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(lon, c.longitude) << c.text;
            EXPECT_DOUBLE_EQ(lat, c.latitude) << c.text;
        }
    }
    // Null outputs are allowed, so the call can serve as a pure syntax check.
    EXPECT_TRUE(su::parseStringAsGeod("1,2", nullptr, nullptr, true));
}

// ---- Other text --------------------------------------------------------------------------

TEST(StrutilsText, SafePropertyNames)
{
    {
        LogCapture log;
        EXPECT_EQ(su::makeStringSafeForPropertyName("Engine 1.rpm/x\\y_z\t-2"),
                  "Engine-1-rpm-x-y-z--2");
        EXPECT_TRUE(log.take().empty());
    }
    LogCapture log;
    // The colon and both bytes of the UTF-8 letter each become an underscore, while the common
    // separators above turn into dashes silently.
    const std::string input = "a:b\xC3\xA9";
    EXPECT_EQ(su::makeStringSafeForPropertyName(input), "a_b__");
    const std::string prefix = "makeStringSafeForPropertyName: Modified '" + input + "' to '";
    // One warning is logged per replaced character, and each shows the name only as far as it is
    // built at that moment, hence "a_", "a_b_" and "a_b__".
    EXPECT_EQ(log.take(), (std::vector<LoggedMessage>{
                              {KS_GENERAL, KS_WARN, prefix + "a_'"},
                              {KS_GENERAL, KS_WARN, prefix + "a_b_'"},
                              {KS_GENERAL, KS_WARN, prefix + "a_b__'"},
                          }));
}

TEST(StrutilsText, ErrorString)
{
    EXPECT_EQ(su::errorString(ENOENT), "No such file or directory");
    try {
        su::errorString(99999);
        ADD_FAILURE() << "no exception";
    } catch (const ks_error& e) {
        EXPECT_STREQ(e.getMessage(), "unable to get error message for a given error number");
        // The origin of the exception holds the rejected number as text.
        EXPECT_STREQ(e.getOrigin(), "99999");
    }
}

}  // namespace
