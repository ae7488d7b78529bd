/*
 * Compiles short script texts and checks what comes out: the error text and line of refused
 * sources, and the parameter flags, constants and instructions of accepted ones. A small fixture
 * wraps emParseCode and copies the outcome into a plain record. The last test bypasses that
 * wrapper: it compiles each source with both emParseCode and emParseCodeInStages, writes the two
 * code objects out as text and compares the texts. Everything runs on the fixture's one context,
 * so an error text must be copied before the next compile.
 */
#include "ember_test_util.hpp"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "keelson/ember/code.hpp"
#include "keelson/ember/compiler.hpp"

namespace {

// On failure code is nil and error holds the message; on success error stays empty. The line is
// filled in either way, as a source that compiles reports one too.
struct Compiled {
    emRef code;
    std::string error;
    int line;
};

class CompileTest : public EmberTest {
protected:
    Compiled compile(const std::string& src) {
        Compiled r;
        r.line = 0;
        // The 1 is the number given to the first line of src, so reported lines count from the
        // start of the text. The source goes in as pointer and length, so an empty string is
        // simply zero characters.
        r.code = emParseCode(c, str("unit.em"), 1, src.data(), int(src.size()), &r.line);
        if (emIsNil(r.code)) r.error = c->error;
        return r;
    }
    // The code object of the first function literal among the constants.
    emCodeObj* firstFunction(const Compiled& r) {
        emCodeObj* top = emCodeObjOf(r.code);
        // Looks only at the constants of the top level, in index order. A function inside another
        // function sits among that one's own constants and is not searched. A source without a
        // function literal gives nullptr.
        for (int i = 0; i < top->nConstants; ++i)
            if (emIsCode(top->constants[i])) return emCodeObjOf(top->constants[i]);
        return nullptr;
    }
};

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

// Loops do not reach into functions: the break in while (1) { f = func { break; }; } has no loop
// of its own and is refused. The generated rows go past fixed limits, with 600 open brackets, 129
// nested loops and, from 31 names plus z, 32 parameters.
TEST_F(CompileTest, ErrorsCarryTheirTextAndLine) {
    struct Case {
        std::string src;
        const char* error;
        // Where the error is reported, counted from 1: the % sign in the third row follows two
        // line ends, which gives 3.
        int line;
    } cases[] = {
        {"print((1);", "parse error", 1},
        {"x = 1;\n}\n", "parse error", 2},
        {"a = 1;\nb = (2 + ;\n", "parse error", 2},
        {"x = 1;\n\ny = 4 % 2;", "illegal character", 3},
        {"break;", "break/continue outside of a valid loop", 1},
        {"while (1) { f = func { break; }; }", "break/continue outside of a valid loop", 1},
        {"while (done) { continue outer; }", "no match for break/continue label", 1},
        {"while (1 + 1; x) {}", "bad loop label", 1},
        {"for (a; b) {}", "wrong number of terms in for header", 1},
        {"foreach (a) {}", "wrong number of terms in foreach header", 1},
        {"while (a; b; c) {}", "too many semicolons in while test", 1},
        {"1 = 2;", "bad lvalue", 1},
        {"(a, b) = (1, 2, 3);", "bad assignment count", 1},
        {"f = func(a = 1, b) {};", "optional arguments must be last", 1},
        {"f = func(a..., b) {};", "remainder must be last", 1},
        {"f = func(a = g()) {};", "default arguments cannot be function calls", 1},
        {"f = func(a = 1 - 2) {};", "invalid/non-constant constant", 1},
        {"f = func(1) {};", "bad function argument expression", 1},
        {"x = {a};", "bad hash/object initializer", 1},
        {"x = a.\"b\";", "object field not symbol", 1},
        {"x = a[];", "missing index or slice expression(s)", 1},
        {"x = a ? b;", "invalid ?: expression", 1},
        {"x = a[1,,2];", "empty slice expression", 1},
        {"f(a: 1, 2);", "bad hash/object initializer", 1},
        {"f(1, a: 2);", "parse error", 1},
        {"while (break) {}", "break/continue outside of a valid loop", 1},
        // A for loop's update clause is not its body.
        {"for (;1;continue);", "break/continue outside of a valid loop", 1},
        {"for (var i = 0; i < 3;\n     break) {}", "break/continue outside of a valid loop", 2},
        {"while (1) {\n    for (; 1; continue) {}\n}", "break/continue outside of a valid loop", 2},
        {repeat("(", 600) + "1" + repeat(")", 600), "nesting too deep", 1},
        {repeat("while (1) {", 129) + repeat("}", 129), "too many nested loops", 1},
        {"f = func(" + repeat("a, ", 31) + "z) {};", "too many function parameters", 1},
    };
    for (const Case& k : cases) {
        Compiled r = compile(k.src);
        EXPECT_TRUE(emIsNil(r.code)) << k.src;
        // The printed source is cut to 60 characters because generated rows are long: the bracket
        // row alone has 600 + 1 + 600 = 1201.
        EXPECT_EQ(r.error, k.error) << k.src.substr(0, 60);
        EXPECT_EQ(r.line, k.line) << k.src.substr(0, 60);
    }
}

TEST_F(CompileTest, LimitsOfTheCodeFormatAreRefused) {
    // Every constant costs at least two instruction words, so the word limit comes first.
    std::string many = "x = [";
    // Starting at 2 keeps out 0 and 1, which need no constant, and no number repeats, so none are
    // shared: 40000 constants at two words or more make at least 80000 words.
    for (int i = 0; i < 40000; ++i) many += std::to_string(i + 2) + ",";
    many += "];";
    EXPECT_EQ(compile(many).error, "code block too large");
    // Here x and y repeat, so the constants stay few and the number of statements alone breaks the
    // limit. The same statement 4000 times still compiles.
    EXPECT_EQ(compile(repeat("x = y;\n", 14000)).error, "code block too large");
    Compiled fine = compile(repeat("x = y;\n", 4000));
    EXPECT_TRUE(emIsCode(fine.code)) << fine.error;
}

TEST_F(CompileTest, ParameterDescriptions) {
    Compiled none = compile("f = func { 1 };");
    // Without a parameter list the flags hold the rest bit and nothing else: no required and no
    // optional parameters are counted.
    EXPECT_EQ(firstFunction(none)->paramFlags, EM_PARAM_REST);
    Compiled two = compile("f = func(a, b) { 1 };");
    // The required count sits in the lowest bits, so two plain parameters without a rest give
    // exactly 2.
    EXPECT_EQ(firstFunction(two)->paramFlags, 2u);
    Compiled mixed = compile("f = func(a, b = 2, c...) { 1 };");
    emCodeObj* k = firstFunction(mixed);
    EXPECT_EQ(emReqCount(k), 1);
    EXPECT_EQ(emOptCount(k), 1);
    EXPECT_TRUE(emHasRest(k));
    EXPECT_EQ(text(k->constants[k->restName]), "c");
    // This reads the top-level code object, not the function in it: the top level also gathers its
    // call arguments under the name arg. restName is an index into that same object's constants,
    // so both must come from one object.
    EXPECT_EQ(text(emCodeObjOf(none.code)->constants[emCodeObjOf(none.code)->restName]), "arg");
}

TEST_F(CompileTest, ConstantsAreSharedAndSmallNumbersInlined) {
    Compiled r = compile("x = 1; y = 0; z = -7; w = -7; s = \"x\";");
    emCodeObj* k = emCodeObjOf(r.code);
    int numbers = 0, strings = 0;
    for (int i = 0; i < k->nConstants; ++i) {
        if (emIsNum(k->constants[i])) {
            ++numbers;
            // The minus sign is folded into the constant. Were it applied at run time, the stored
            // number would be 7.
            EXPECT_EQ(k->constants[i].u.num, -7);
        }
        if (emIsString(k->constants[i])) ++strings;
    }
    EXPECT_EQ(numbers, 1);      // 1 and 0 have their own instructions; -7 is one constant
    EXPECT_EQ(strings, 6);      // x (also the string "x"), y, z, w, s and arg
    EXPECT_EQ(k->code[0], opPushOne);
}

TEST_F(CompileTest, EmptyTextCompilesToNil) {
    Compiled r = compile("");
    ASSERT_TRUE(emIsCode(r.code));
    // Empty text is not an error: it gives a code object that can be called and returns nil. The
    // wrapper presets the line to 0, so the 1 below was written by the compiler.
    EXPECT_TRUE(emIsNil(emCall(c, r.code, 0, nullptr, emNil(), emNil())));
    EXPECT_EQ(r.line, 1);
}

namespace {

// Everything the compiler writes into a code object and those of its functions, as text.
std::string describe(emRef code) {
    // Two failed compiles would yield the same text here, so a caller comparing descriptions has
    // to check separately that one of them is code.
    if (!emIsCode(code)) return "<no code>";
    const emCodeObj* k = emCodeObjOf(code);
    std::string out = "flags " + std::to_string(k->paramFlags) + " distinct " + std::to_string(k->distinctParams) +
                      " restUnnamed " + std::to_string(k->restUnnamed) + " slots " + std::to_string(k->nSlots) +
                      " rest " + std::to_string(k->restName) + "/" + std::to_string(k->restSlot) + " direct " +
                      std::to_string(k->directArgs) + "/" + std::to_string(k->directRestMark) + "\ncode";
    auto words = [&](const char* name, const uint16_t* w, int n) {
        out += std::string("\n") + name;
        for (int i = 0; i < n; ++i) out += " " + std::to_string(w[i]);
    };
    // Both arrays have nWords entries, and a difference in either one shows in the comparison.
    words("code", k->code, k->nWords);
    words("xcode", k->xcode, k->nWords);
    words("lines", k->lineTable, k->nLineWords);
    words("req", k->reqNames, emReqCount(k));
    words("opt", k->optNames, emOptCount(k));
    words("defaults", k->optDefaults, emOptCount(k));
    words("slots", k->slotNames, k->nSlots);
    // paramSlots covers the required parameters and the optional ones in a single array, hence the
    // summed count.
    words("params", k->paramSlots, emReqCount(k) + emOptCount(k));
    for (int i = 0; i < k->nConstants; ++i) {
        const emRef v = k->constants[i];
        out += "\nconstant " + std::to_string(i) + ": ";
        // Numbers are written as raw bits, so 0 and -0.0 stay distinct and no rounding hides a
        // difference. Function code is described recursively, which brings nested functions into
        // the comparison at every depth.
        if (emIsNil(v)) out += "nil";
        else if (emIsNum(v)) out += "number " + std::to_string(v.u.bits);
        else if (emIsString(v))
            out += std::string(emStrObj(v)->symbol ? "symbol " : "string ") + std::string(emStr_data(v), size_t(emStr_len(v)));
        else if (emIsCode(v)) out += "{\n" + describe(v) + "\n}";
        else out += "other";
    }
    return out;
}

std::string slurpProgram(const std::string& name) {
    // Binary mode keeps line ends as they are in the file, which matters for line numbers. A file
    // that cannot be opened reads as an empty string.
    std::ifstream in(std::string(KS_TEST_DIR) + "/programs/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The compiler reads the top level a statement at a time and falls back to whole stages
// where that fails: both must make the same code and report the same errors.
TEST_F(CompileTest, StatementAtATimeMakesTheCodeOfWholeStages) {
    std::vector<std::string> sources = {
        "", ";", ";;", "a;;", ";a", "a", "a;", "a;b", "a;b;", "\n\n  # only a comment",
        "if (x) y; z", "if (x) { y } else { z } w = 1;", "if (a) 1; elsif (b) 2; else 3; 4",
        "x = 1; if (x) 2", "x = func { 1 } y = 2;", "x = func(a) { a } (3);",
        "for (;;) { break; } z", "while (0) {} 1", "foreach (k; [1, 2]) print(k); 3",
        "forindex (i; [1]) i; i", "while (outer; 1) { while (1) { break outer; } }",
        "f = func(a, b = 2, c...) { return a; }; f(1);", "var s = \"a\" 'b'; s",
        "x = 'a' \"b\"; y = 1 \"x\"; z = `z` \"y\"", "# c\n a = 1;\r\n\r b = 2 # tail",
        "-1; ~1; - -x; a - -1", "a = \"x\ny\";\n b = 1;\n c = 'p\nq'; d",
        "a = {b: 1, c: [1, 2, 3][1:2]}; a.b; a[\"c\"] ~= 1", "(a, b) = (1, 2); var (c, d) = [3, 4]; d",
        "if (1) if (2) 3; 4; if (5) func {}; 6", "x = 1 ? 2 : 3; y = (x and 1) or 2",
        "f(a: 1, b: 2); me.g(1)(2); x.y.z = 1; x[1] += 2", "a; b; c;\n\n\n",
        repeat("v = [1, 2, x, \"s\"]; h = {k: v, n: 'w'};\n", 1200),
        slurpProgram("closures.em"), slurpProgram("fib.em"), slurpProgram("hashcount.em"),
        slurpProgram("sieve.em"), slurpProgram("strings.em"),
    };
    // Each of the 300 functions spans five lines, so this source has 1500 lines and tests line
    // tables and constants at a larger scale.
    std::string funcs;
    for (int n = 0; n < 300; ++n)
        funcs += "f_" + std::to_string(n) + " = func(a, b) {\n    var x = a * 2 + b - " + std::to_string(n) +
                 ";\n    if (x > 10) { x = x - 1; } else { x = x + 1; }\n    return x ~ \"item\";\n};\n";
    sources.push_back(funcs);
    for (const std::string& src : sources) {
        int line = 0, stagedLine = 0;
        // Numbering starts at 3 instead of 1, so a path that ignored the given first line would
        // differ in its line table.
        const emRef a = emParseCode(c, str("unit.em"), 3, src.data(), int(src.size()), &line);
        // Copied now because the staged compile below uses the same context and may replace
        // c->error.
        const std::string error = emIsNil(a) ? c->error : "";
        const emRef b = emParseCodeInStages(c, str("unit.em"), 3, src.data(), int(src.size()), &stagedLine);
        // Only the first result needs this check: if just the staged compile failed, its
        // description would be the no-code text and the comparison would fail.
        ASSERT_TRUE(emIsCode(a)) << src.substr(0, 80) << ": " << error;
        EXPECT_EQ(describe(a), describe(b)) << src.substr(0, 80);
        EXPECT_EQ(line, stagedLine);
    }
    // Texts whose errors depend on the order of the stages: a later character error wins
    // over an earlier parse error, a later bracket error over an earlier statement error.
    const char* failing[] = {
        "x = (;\ny = 4 % 2;", "a, b;", "x = 1;\nbreak;\ny = (;", "a = 1;\nf(1, a: 2);\n}",
        "a = 1; b = \"open", "a = 1;\n)", "1 = 2;\nx = 1;\ny = [;",
    };
    for (const char* src : failing) {
        const int n = int(std::strlen(src));
        int line = 0, stagedLine = 0;
        EXPECT_TRUE(emIsNil(emParseCode(c, str("unit.em"), 1, src, n, &line))) << src;
        const std::string error = c->error;
        EXPECT_TRUE(emIsNil(emParseCodeInStages(c, str("unit.em"), 1, src, n, &stagedLine))) << src;
        EXPECT_EQ(error, c->error) << src;
        EXPECT_EQ(line, stagedLine) << src;
    }
}
