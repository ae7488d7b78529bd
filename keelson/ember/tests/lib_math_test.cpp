// The math, bits and utf8 libraries: math against libm, bit fields against values worked
// out by hand, utf8 against Python's codec (fixtures/utf8_python.txt was written by
// Python 3's str.encode("utf-8")).

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "ember_test_util.hpp"

namespace {

// A script fragment with the text it must print, or with the error message it must raise.
struct Case {
    const char* expr;
    const char* expected;
};

// Seventeen significant digits identify a double exactly, so a value pasted into a script reads
// back as the same double and can be compared with ==.
std::string lit(double d) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

// A library function called from the host with the given arguments.
class EmberLibTest : public EmberTest {
protected:
    // Looks the function up by name in the library's hash and calls it directly, so arguments such
    // as raw UTF-8 bytes need no quoting in script source. The error is checked after each call,
    // so a failure names the function concerned.
    emRef call(emRef lib, const char* name, std::vector<emRef> args) {
        emRef f = emHash_get(lib, name);
        EXPECT_TRUE(emIsFunc(f)) << name;
        emRef r = emCall(c, f, int(args.size()), args.data(), emNil(), emNil());
        EXPECT_EQ(emGetError(c), nullptr) << name << ": " << emGetError(c);
        return r;
    }
    std::string bytes(const std::string& hex) {
        std::string s;
        // Two hex digits make one byte: "c3a9" becomes 0xC3 0xA9.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) s += char(std::stoi(hex.substr(i, 2), nullptr, 16));
        return s;
    }
};

}  // namespace

TEST(EmberMathLib, AgreesWithLibm) {
    struct Fn {
        const char* name;
        // This pointer type also selects the double overload of std::sin and the others.
        double (*f)(double);
        double x;
    };
    const Fn one[] = {{"sin", std::sin, 0.5},   {"cos", std::cos, 2.25},  {"exp", std::exp, 1.5},
                      {"ln", std::log, 7.0},    {"sqrt", std::sqrt, 2.0}, {"atan", std::atan, -3.0},
                      {"floor", std::floor, -2.5}, {"ceil", std::ceil, 2.1}, {"tan", std::tan, 1.2},
                      {"acos", std::acos, 0.3}, {"asin", std::asin, -0.7}};
    // The script itself does the comparison, as in math.sin(0.5) == <libm's value>, and prints 1
    // when it holds. There is no tolerance: the library must return the very same double.
    for (const Fn& f : one)
        EXPECT_EQ(show(std::string("math.") + f.name + "(" + lit(f.x) + ") == " + lit(f.f(f.x))), "1") << f.name;
    EXPECT_EQ(show("math.pow(1.7, 3.3) == " + lit(std::pow(1.7, 3.3))), "1");
    EXPECT_EQ(show("math.atan2(1, -2) == " + lit(std::atan2(1, -2))), "1");
    EXPECT_EQ(show("math.fmod(-7.5, 2) == " + lit(std::fmod(-7.5, 2))), "1");
    // A string that reads as a number is accepted as an argument.
    EXPECT_EQ(show("math.sin(\"0.5\") == math.sin(0.5)"), "1");
    EXPECT_EQ(show("math.pi == " + lit(M_PI) + " and math.e == " + lit(M_E)), "1");
}

TEST(EmberMathLib, ClampPeriodicRound) {
    // With the bounds swapped the first one is tested first: 1 is below 5 and gives 5, while 7 is
    // not below 5 but above 0 and gives 0. The periodic range leaves out its upper end, so 540 -
    // 360 = 180 comes out as -180. Halves round upwards: 2.5 to 3, but -2.5 to -2. The second
    // argument of round is the step: 1.26 is nearest to 13 steps of 0.1.
    const Case cases[] = {
        {"math.clamp(5, 0, 3)", "3"},       {"math.clamp(-1, 0, 3)", "0"},     {"math.clamp(2, 0, 3)", "2"},
        {"math.clamp(1, 5, 0)", "5"},       {"math.clamp(7, 5, 0)", "0"},      {"math.periodic(0, 360, 370)", "10"},
        {"math.periodic(0, 360, -10)", "350"}, {"math.periodic(-180, 180, 540)", "-180"},
        {"math.round(2.5)", "3"},           {"math.round(-2.5)", "-2"},        {"math.round(1.26, 0.1)", "1.3"},
        {"math.round(1234, 100)", "1200"},
    };
    for (const Case& k : cases) EXPECT_EQ(show(k.expr), k.expected) << k.expr;
    // Domain errors are raised in the script and not returned as nan or inf. A missing argument
    // gets the same message as one that is not a number.
    const Case errors[] = {
        {"math.sqrt(-1);", "floating point error in math.sqrt()"},
        {"math.ln(0);", "floating point error in math.ln()"},
        {"math.asin(2);", "floating point error in math.asin()"},
        {"math.pow(0, -1);", "floating point error in math.pow()"},
        {"math.fmod(1, 0);", "floating point error in math.fmod()"},
        {"math.round(1, 0);", "floating point error in math.round()"},
        {"math.periodic(1, 1, 5);", "floating point error in math.periodic()"},
        {"math.clamp(nil, 0, 1);", "non numeric arguments to clamp()"},
        {"math.sin(nil);", "non numeric argument to sin()"},
        {"math.sin();", "non numeric argument to sin()"},
        {"math.pow(2);", "non numeric argument to pow()"},
        {"math.round(\"x\");", "non numeric arguments to round()"},
    };
    for (const Case& k : errors) EXPECT_EQ(errorOf(k.expr), k.expected) << k.expr;
}

TEST(EmberBitsLib, FieldsAgreeWithHandComputedValues) {
    // Bit 0 is the highest bit of the first byte. fld reads the first position as the most
    // significant bit, and sfld takes it as the sign: 101 is 5 unsigned and 5 - 8 = -3 signed.
    // setfld stores in the opposite order, so a value written by it reads back through fld with
    // its bits reversed: 6 comes back as 3. New buffers are zeroed, and an empty field in an empty
    // buffer is within bounds.
    const Case cases[] = {
        // 0xA0 = 1010 0000: bits 0..2 are 1 0 1.
        {"var b = bits.buf(1); b[0] = 0xA0; bits.fld(b, 0, 3)", "5"},
        {"var b = bits.buf(1); b[0] = 0xA0; bits.sfld(b, 0, 3)", "-3"},
        {"var b = bits.buf(1); b[0] = 0xA0; bits.fld(b, 5, 3)", "0"},
        // 0x12 0x34: bits 4..11 are 0010 0011.
        {"var b = bits.buf(2); b[0] = 0x12; b[1] = 0x34; bits.fld(b, 4, 8)", "35"},
        {"var b = bits.buf(4); for (var i = 0; i < 4; i += 1) b[i] = 255; bits.fld(b, 0, 32)", "4294967295"},
        {"var b = bits.buf(4); for (var i = 0; i < 4; i += 1) b[i] = 255; bits.sfld(b, 0, 32)", "-1"},
        {"var b = bits.buf(1); bits.setfld(b, 0, 8, 1); b[0]", "128"},
        {"var b = bits.buf(1); bits.setfld(b, 0, 8, 1); bits.fld(b, 0, 8)", "128"},
        // The value's low bit goes to the field's first position: 6 = 110 is written 0 1 1.
        {"var b = bits.buf(1); bits.setfld(b, 2, 3, 6); b[0]", "24"},  // 0001 1000
        {"var b = bits.buf(2); bits.setfld(b, 4, 8, 255); b[0] * 256 + b[1]", "4080"},
        {"var b = bits.buf(2); b[0] = 255; b[1] = 255; bits.setfld(b, 3, 5, 0); b[0]", "224"},
        {"size(bits.buf(3)) ~ bits.buf(3)[2]", "30"},
        {"bits.fld(bits.buf(0), 0, 0)", "0"},
    };
    // The cases consist of several statements, so each becomes the body of a function, whose last
    // expression is its result.
    for (const Case& k : cases) EXPECT_EQ(run(std::string("var r = func { ") + k.expr + " }; print(r());"),
                                          std::string(k.expected) + "\n")
        << k.expr;
    // Positions 6, 7 and 8 are asked of a buffer with 8 bits, so the last one is outside. A
    // negative start is reported as a bad argument, not as out of bounds.
    const Case errors[] = {
        {"bits.fld(bits.buf(1), 6, 3);", "bitfield out of bounds"},
        {"bits.setfld(bits.buf(1), 6, 3, 1);", "bitfield out of bounds"},
        {"bits.fld(bits.buf(1), -1, 3);", "missing/bad argument to fld/sfld"},
        {"bits.fld(bits.buf(1), 0);", "missing/bad argument to fld/sfld"},
        {"bits.setfld(bits.buf(1), 0, 1);", "missing/bad argument to setfld"},
        {"bits.buf(nil);", "missing/bad argument to buf"},
        {"bits.buf(-1);", "missing/bad argument to buf"},
        // A string used as a hash key has its hash code: no longer mutable.
        {"var s = bits.buf(2); var h = {}; h[s] = 1; bits.fld(s, 0, 1);", "missing/bad argument to fld/sfld"},
    };
    for (const Case& k : errors) EXPECT_EQ(errorOf(k.expr), k.expected) << k.expr;
    // The error is caught by call(), so the script goes on and can look at the byte. Positions 6
    // and 7 do exist and would have been cleared, turning 7 into 4, if bits were written before
    // the bounds check.
    EXPECT_EQ(run("var b = bits.buf(1); b[0] = 7; var r = call(bits.setfld, [b, 6, 3, 0], nil, nil, []); print(b[0]);"),
              "7\n");  // a failing setfld leaves the string unchanged
}

TEST_F(EmberLibTest, Utf8AgreesWithPythonsCodec) {
    std::ifstream in(std::string(KS_TEST_DIR) + "/fixtures/utf8_python.txt");
    ASSERT_TRUE(in) << "fixture missing";
    emRef lib = emUtf8Library(c);
    // The library is held only by a C++ variable, which the collector doesn't see; saving it keeps
    // it alive through the many calls below, which create new strings.
    emGCSave(lib);
    std::string line, all;
    std::vector<int> points;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        int cp;
        std::string hex;
        // A fixture line holds a code point in decimal and its encoding in hex; blank lines and
        // lines starting with # are skipped.
        fields >> cp >> hex;
        const std::string enc = bytes(hex);
        // Each code point is checked both ways, encoded and decoded, and its bytes must count as a
        // single character.
        EXPECT_EQ(text(call(lib, "chstr", {emNum(cp)})), enc) << cp;
        EXPECT_EQ(call(lib, "strc", {str(enc), emNum(0)}).u.num, cp) << cp;
        EXPECT_EQ(call(lib, "size", {str(enc)}).u.num, 1) << cp;
        // Both grow together, so character i of the joined string is points[i], whatever the byte
        // lengths before it.
        all += enc;
        points.push_back(cp);
    }
    // Without this a fixture with no data lines would let the test pass with nothing compared.
    ASSERT_GT(points.size(), 100u);
    emRef whole = str(all);
    emGCSave(whole);
    EXPECT_EQ(call(lib, "size", {whole}).u.num, double(points.size()));
    EXPECT_EQ(text(call(lib, "validate", {whole})), all);  // valid text passes unchanged
    // Every seventh character is enough to show that indexes count characters and not bytes, with
    // characters of different lengths in front.
    for (size_t i = 0; i < points.size(); i += 7) {
        EXPECT_EQ(call(lib, "strc", {whole, emNum(double(i))}).u.num, points[i]);
        EXPECT_EQ(text(call(lib, "chstr", {emNum(points[i])})), text(call(lib, "substr", {whole, emNum(double(i)), emNum(1)})));
    }
}

TEST(EmberUtf8Lib, EdgeCases) {
    // 0xC3 0xA9 is one character of two bytes. A negative start is taken as 0, not counted from
    // the end: substr(s, -2, 1) gives that first character, hence size 2, and a start past the end
    // gives an empty string. validate puts "?" for a bad byte, or the code point given: 0xFFFD
    // takes three bytes, so the size is 1 + 3 + 1 = 5.
    const Case cases[] = {
        {"utf8.chstr(65)", "A"},
        {"size(utf8.chstr(0x10000))", "4"},
        {"var s = chr(0xC3) ~ chr(0xA9) ~ \"A\"; utf8.size(s)", "2"},
        {"var s = chr(0xC3) ~ chr(0xA9) ~ \"A\"; utf8.strc(s, 1)", "65"},
        {"var s = chr(0xC3) ~ chr(0xA9) ~ \"AB\"; utf8.substr(s, 1, 2)", "AB"},
        {"var s = chr(0xC3) ~ chr(0xA9) ~ \"AB\"; size(utf8.substr(s, 10))", "0"},
        {"var s = chr(0xC3) ~ chr(0xA9) ~ \"AB\"; size(utf8.substr(s, -2, 1))", "2"},
        {"utf8.validate(\"A\" ~ chr(0xFF) ~ \"B\")", "A?B"},
        {"var v = utf8.validate(\"A\" ~ chr(0xFF) ~ \"B\", 0xFFFD); size(v) ~ \":\" ~ v[1] ~ \",\" ~ v[2] ~ \",\" ~ v[3]",
         "5:239,191,189"},
        {"utf8.size(\"\")", "0"},
    };
    for (const Case& k : cases) EXPECT_EQ(run(std::string("var r = func { ") + k.expr + " }; print(r());"),
                                          std::string(k.expected) + "\n")
        << k.expr;
    // An index past the end is an error for strc, though substr accepts it. substr reports whether
    // the invalid byte was met on the way to the start or to the end of the range.
    const Case errors[] = {
        {"utf8.size(chr(0xC1) ~ chr(0x81));", "utf8 encoding error in utf8.size"},  // overlong "A"
        {"utf8.strc(chr(0xC3) ~ chr(0xA9) ~ \"A\", 2);", "utf8 encoding error in utf8.strc"},
        {"utf8.strc(\"a\");", "bad/missing argument to utf8.strc"},
        {"utf8.chstr();", "bad/missing argument to utf8.chstr"},
        {"utf8.substr(chr(0xFF) ~ \"abc\", 2);", "start index overrun in utf8.substr"},
        {"utf8.substr(\"ab\" ~ chr(0xFF), 1, 3);", "end index overrun in utf8.substr"},
        {"utf8.substr(\"abc\");", "bad/missing argument to utf8.substr"},
        {"utf8.size(1);", "bad/missing argument to utf8.size"},
        {"utf8.validate(\"a\", \"x\");", "bad/missing argument to utf8.validate"},
    };
    for (const Case& k : errors) EXPECT_EQ(errorOf(k.expr), k.expected) << k.expr;
}
