// The core library, case by case; sprintf is checked against C's snprintf.

#include <cstdio>

#include "ember_test_util.hpp"

namespace {

// Serves two kinds of table: with show, expr is a bare expression and expected its printed form;
// with errorOf, expr is a whole statement with its semicolon and expected the full error text.
struct Case {
    const char* expr;
    const char* expected;
};

// The value passes through C's variable arguments, so T must be the type the conversion in fmt
// expects: int for %d, unsigned for %x, double for %f. Callers cast for this reason.
template <typename T>
std::string cFormat(const char* fmt, T value) {
    // Longer output would be cut to 255 characters, so wide fields are not compared through this
    // helper.
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

}  // namespace

TEST(EmberCoreLib, ValuesOfTheFunctions) {
    // Some results follow from details. left past the end gives nil, where right gives the whole
    // string. substr counts a negative start from the end: -3 on five characters starts at 2,
    // while -9 with length 2 ends before the string begins and is empty. chr keeps the low byte,
    // so 256 + 66 is B. vecindex finds the string "3" when asked for the number 3, but streq is
    // false for "1" and 1. Chains joined with ~ pack several yes/no answers into one string, in
    // order.
    const Case cases[] = {
        {"size(\"\")", "0"},
        {"size([1, 2, 3])", "3"},
        {"size(delete({a: 1, b: 2}, \"a\"))", "1"},
        {"left(\"abc\", 5)", "nil"},
        {"left(\"abc\", 2)", "ab"},
        {"right(\"abc\", 5)", "abc"},
        {"right(\"abc\", 2)", "bc"},
        {"substr(\"abc\", 0, 5)", "abc"},
        {"substr(\"hello\", -3)", "llo"},
        {"substr(\"hello\", 1, 2)", "el"},
        {"substr(\"hello\", 9)", ""},
        {"substr(\"hello\", -9, 2)", ""},
        {"cmp(\"a\", \"ab\")", "-1"},
        {"cmp(\"b\", \"a\")", "1"},
        {"cmp(\"abc\", \"abc\")", "0"},
        {"cmp(chr(0xC3), \"a\")", "-1"},  // bytes compare as signed values
        {"find(\"\", \"abc\", 2)", "0"},
        {"find(\"c\", \"abc\", 3)", "-1"},
        {"find(\"b\", \"abcb\", 2)", "3"},
        {"find(\"b\", \"abc\", -5)", "1"},  // a negative start searches from the beginning
        {"find(\"abcd\", \"abc\")", "-1"},
        {"int(-2.7)", "-2"},
        {"int(\"3.9\")", "3"},
        {"int(\"x\")", "nil"},
        {"num(\"0x10\")", "16"},
        {"num([])", "nil"},
        {"isint(\"4\")", "1"},
        {"isint(4.5)", "0"},
        {"isnum(\"1e3\")", "1"},
        {"isnum(\"x\")", "0"},
        {"typeof(size)", "func"},
        {"typeof(nil) ~ typeof(1) ~ typeof(\"s\") ~ typeof([]) ~ typeof({})", "nilscalarscalarvectorhash"},
        {"isfunc(size) ~ isstr(\"\") ~ isvec([]) ~ ishash({}) ~ isghost(1) ~ isscalar(\"x\")", "111101"},
        {"streq(\"ab\", \"ab\") ~ streq(\"1\", 1) ~ (streq(\"a\") == nil)", "101"},
        {"chr(65) ~ chr(256 + 66)", "AB"},
        {"size(split(\",\", \",a,,b,\"))", "5"},
        {"subvec([1, 2, 3, 4], 1, 2)[1]", "3"},
        {"size(subvec([1, 2, 3], 3))", "0"},
        {"size(subvec([1, 2, 3], 1, nil))", "2"},
        {"vecindex([\"a\", 2, \"3\"], 3)", "2"},
        {"vecindex([1], 5)", "nil"},
        {"vecindex({}, 5)", "nil"},
        {"contains({a: 1}, \"a\") ~ contains({a: 1}, \"b\") ~ (contains([], 1) == nil)", "101"},
        {"pop([1, 2])", "2"},
        {"pop([])", "nil"},
        {"size(setsize([1], 4))", "4"},
        {"size(setsize([1], \"x\"))", "0"},
        {"size(keys({a: 1, b: 2, c: 3}))", "3"},
        {"size(append([], 1, 2, 3))", "3"},
        {"substr(id([]), 0, 4)", "vec:"},
        {"substr(id(nil), 0, 4)", "unk:"},
        {"ghosttype(1)", "nil"},
        {"rand(7) == nil", "1"},
        {"rand() >= 0 and rand() < 1", "1"},
        {"call(func(a, b) { a * b }, [6, 7])", "42"},
        {"call(func { me.n }, nil, {n: 5})", "5"},
        {"call(func { x }, [], nil, {x: 9})", "9"},
        {"ishash(closure(func { 1 }))", "1"},
        {"closure(func { 1 }, 3)", "nil"},
        {"bind(func { y }, {y: 3})()", "3"},
        {"compile(\"6 * 7\")()", "42"},
        {"compile(42)", "nil"},
    };
    // Each expression runs as a script of its own, so no case sees the variables of another.
    for (const Case& k : cases) EXPECT_EQ(show(k.expr), k.expected) << k.expr;
}

// The texts are compared whole, so rewording a message in the library means changing it here too.
// A missing argument and one of the wrong type can differ: size() and size(nil) have separate
// messages. die with a non-string such as {} reports a fixed text, and a parse failure inside
// compile arrives as an ordinary script error with a prefix.
TEST(EmberCoreLib, ArgumentErrors) {
    const Case cases[] = {
        {"size(nil);", "object has no size()"},
        {"size();", "bad/missing argument to size()"},
        {"append([]);", "bad/missing argument to append()"},
        {"keys([]);", "bad/missing argument to keys()"},
        {"setsize([], -1);", "size cannot be negative"},
        {"subvec([1, 2], 3);", "bad/missing argument to subvec()"},
        {"subvec([1, 2], 0, -1);", "bad/missing argument to subvec()"},
        {"substr(\"abc\");", "bad/missing argument to substr()"},
        {"substr(\"abc\", 0, \"x\");", "bad/missing argument to substr()"},
        {"cmp(\"a\", 1);", "bad/missing argument to cmp()"},
        {"chr(nil);", "bad/missing argument to chr()"},
        {"find(1, \"a\");", "bad/missing argument to find()"},
        {"int();", "bad/missing argument to int()"},
        {"vecindex(nil, 1);", "bad/missing argument to vecindex()"},
        {"contains({});", "bad/missing argument to contains()"},
        {"id(1);", "bad/missing argument to id()"},
        {"id();", "bad/missing argument to id()"},
        {"sort([1], func {}, 3);", "bad/missing argument to sort()"},
        {"sort([1, 2], func(a, b) { [] });", "sort() comparison returned non-number"},
        {"rand(\"1\");", "rand() seed not number"},
        {"bind(1);", "bad/missing argument to bind()"},
        {"closure(func {}, nil);", "bad/missing argument to closure()"},
        {"caller(\"x\");", "bad/missing argument to caller()"},
        {"call(1);", "bad/missing argument to call()"},
        {"die(\"boom\");", "boom"},
        {"die({});", "__die__"},
        {"compile(\"1 +\");", "Parse error: parse error at line 1"},
    };
    for (const Case& k : cases) EXPECT_EQ(errorOf(k.expr), k.expected) << k.expr;
}

// The script's sprintf and C's snprintf format the same value, and the results must match. The
// value is written into the script with %.17g, since 17 significant digits are enough to read back
// exactly the same double.
TEST(EmberCoreLib, SprintfAgreesWithCPrintf) {
    struct Num {
        const char* fmt;
        double value;
    };
    // The bar after a left-aligned field makes the padding before it visible. Rounding of ties, as
    // in %.0f of 2.5, is left to the C library on both sides.
    const Num doubles[] = {{"%5.2f", 3.14159}, {"%+e", 12345.678}, {"%08.3f", -3.5}, {"%g", 1e-5},
                           {"%G", 1e300},     {"%-10.4e|", 2.5},  {"% f", 1.0 / 3}, {"%.0f", 2.5}};
    for (const Num& n : doubles)
        EXPECT_EQ(show("sprintf(\"" + std::string(n.fmt) + "\", " + cFormat("%.17g", n.value) + ")"),
                  cFormat(n.fmt, n.value))
            << n.fmt;
    // Script numbers are doubles, so the integer conversions must truncate toward zero: -2.9
    // prints as -2, like the int cast on the C side.
    const Num ints[] = {{"%d", 42}, {"%-8d|", 42}, {"%+5i", 7}, {"%05d", -42}, {"%d", -2.9}, {"%c", 65}};
    for (const Num& n : ints)
        EXPECT_EQ(show("sprintf(\"" + std::string(n.fmt) + "\", " + cFormat("%.17g", n.value) + ")"),
                  cFormat(n.fmt, int(n.value)))
            << n.fmt;
    // The cast goes through int64_t because converting a negative double straight to unsigned is
    // undefined in C++. So -1 becomes 4294967295 and %x prints ffffffff, while 4294967295.0, too
    // large for an int, also survives.
    const Num unsigneds[] = {{"%x", -1}, {"%X", 255}, {"%#o", 8}, {"%u", 4294967295.0}, {"%08x", 48879}};
    for (const Num& n : unsigneds)
        EXPECT_EQ(show("sprintf(\"" + std::string(n.fmt) + "\", " + cFormat("%.17g", n.value) + ")"),
                  cFormat(n.fmt, static_cast<unsigned>(static_cast<int64_t>(n.value))))
            << n.fmt;
    // Cases with no C counterpart, so the expected text is written out. A value with no number in
    // it prints as nil under %d, and without the field width: %5d gives "nil", where %5s pads it
    // to five characters. %% takes no argument, and a number is accepted as the format. For the
    // 4000-wide field just the length is checked.
    const Case strings[] = {{"sprintf(\"%5s\", nil)", "  nil"},
                            {"sprintf(\"%d\", \"12\")", "12"},
                            {"sprintf(\"%d\", \"x\")", "nil"},
                            {"sprintf(\"%5d|\", nil)", "nil|"},
                            {"sprintf(\"%.3s|%-6s|%6s\", \"abcdef\", \"ab\", 1.5)", "abc|ab    |   1.5"},
                            {"sprintf(\"100%% of %s\", \"it\")", "100% of it"},
                            {"sprintf(12)", "12"},
                            {"size(sprintf(\"%4000d\", 1))", "4000"}};
    for (const Case& k : strings) EXPECT_EQ(show(k.expr), k.expected) << k.expr;
    // The first two cases fix the order of the checks: %5% with an argument to spare fails on its
    // type, without one on the missing argument. Length modifiers such as the l in %ld are refused
    // as unknown types.
    const Case errors[] = {{"sprintf(\"%5%\", 1);", "invalid sprintf format type"},
                           {"sprintf(\"%5%\");", "not enough arguments to sprintf()"},
                           {"sprintf(\"%ld\", 1);", "invalid sprintf format type"},
                           {"sprintf(\"%--d\", 1);", "duplicate flag in format string"},
                           {"sprintf(\"%5\", 1);", "invalid format string"},
                           {"sprintf();", "not enough arguments to sprintf()"},
                           {"sprintf([]);", "bad format string in sprintf()"},
                           {"sprintf(\"%99999999999d\", 1);", "field width or precision too large in sprintf()"},
                           {"sprintf(\"%.99999f\", 1);", "field width or precision too large in sprintf()"}};
    for (const Case& k : errors) EXPECT_EQ(errorOf(k.expr), k.expected) << k.expr;
}

// Delimiters at either end or side by side produce empty pieces, so n delimiters always give n + 1
// pieces: the four commas here give five.
TEST(EmberCoreLib, SplitKeepsEmptyPieces) {
    EXPECT_EQ(run("var v = split(\",\", \",a,,b,\"); foreach (var p; v) print(\"[\", p, \"]\");"),
              "[]\n[a]\n[]\n[b]\n[]\n");
    // An empty delimiter splits into single characters, and therefore an empty string into no
    // pieces at all.
    EXPECT_EQ(run("foreach (var p; split(\"\", \"abc\")) print(p);"), "a\nb\nc\n");
    // A delimiter longer than the string cannot match, which leaves the whole string as the one
    // piece.
    EXPECT_EQ(run("print(size(split(\"\", \"\")), \" \", split(\"long delimiter\", \"ab\")[0]);"), "0 ab\n");
    // Matches are taken from the left and do not overlap: aa is found at 0, and the search goes on
    // at the remaining ab.
    EXPECT_EQ(run("foreach (var p; split(\"aa\", \"aaab\")) print(\"[\", p, \"]\");"), "[]\n[ab]\n");
}

// Stable means that equal keys keep their input order: e has key 0, b and d have 1, a and c have
// 2, hence ebdac. The sorted vector is a new one; v still begins with a.
TEST(EmberCoreLib, SortIsStableAndSurvivesBadComparators) {
    EXPECT_EQ(run(R"(
        var v = [{k: 2, n: "a"}, {k: 1, n: "b"}, {k: 2, n: "c"}, {k: 1, n: "d"}, {k: 0, n: "e"}];
        var s = sort(v, func(a, b) { a.k - b.k });
        var t = "";
        foreach (var x; s) t ~= x.n;
        print(t, " ", v[0].n);)"),
              "ebdac a\n");
    // A comparator answering with numeric strings works like numbers.
    EXPECT_EQ(run("var s = sort([3, 1, 2], func(a, b) { a < b ? \"-1\" : \"1\" }); print(s[0], s[1], s[2]);"),
              "123\n");
    // An inconsistent comparator gives some order, never a crash.
    EXPECT_EQ(run(R"(
        var v = [];
        for (var i = 0; i < 500; i += 1) append(v, i);
        var s = sort(v, func(a, b) { rand() - 0.5 });
        print(size(s));)"),
              "500\n");
    // A failing comparator fails the sort with its own error.
    EXPECT_EQ(errorOf("sort([1, 2], func(a, b) { nil + 1 });"), "nil used in numeric context");
}

TEST(EmberCoreLib, CallerAndErrorReports) {
    EXPECT_EQ(run(R"(
        var top = 1;
        var f = func { var c = caller(1); return c[0].top ~ " " ~ (c[1] == nil ? "nil" : typeof(c[1])) ~ " " ~ c[2] ~ ":" ~ c[3]; };
        print(f());)"),
              "1 func test.em:4\n");
    // A frame number outside the call stack, negative or too large, gives nil and no error.
    EXPECT_EQ(show("caller(-1)"), "nil");
    EXPECT_EQ(show("caller(100)"), "nil");
    EXPECT_EQ(show("caller(0)[3]"), "1");
    EXPECT_EQ(run(R"(
        var err = [];
        var r = call(func { nil ~ 1 }, [], nil, nil, err);
        print(r, " ", size(err), " ", err[0], " ", err[1], " ", err[2]);)"),
              "nil 3 non-scalar in string context test.em 3\n");
    // die with a caught error value passes it on unchanged.
    EXPECT_EQ(run(R"(
        var err = [];
        call(func { die("first") }, [], nil, nil, err);
        print(err[0]);)"),
              "first\n");
    // Without an error vector, call catches nothing: the error ends the whole script with its text
    // unchanged.
    EXPECT_EQ(errorOf("call(func { die(\"inner\") }, []);"), "inner");
    // Compiled code sees the variables of the frame that compiled it.
    EXPECT_EQ(run("var x = 20; var f = compile(\"x + 1\"); print(f());"), "21\n");
}
