#include "ember_test_util.hpp"
#include "keelson/ember/code.hpp"

namespace {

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
        r.code = emParseCode(c, str("unit.em"), 1, src.data(), int(src.size()), &r.line);
        if (emIsNil(r.code)) r.error = c->error;
        return r;
    }
    // The code object of the first function literal among the constants.
    emCodeObj* firstFunction(const Compiled& r) {
        emCodeObj* top = emCodeObjOf(r.code);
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

TEST_F(CompileTest, ErrorsCarryTheirTextAndLine) {
    struct Case {
        std::string src;
        const char* error;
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
        {repeat("(", 600) + "1" + repeat(")", 600), "nesting too deep", 1},
        {repeat("while (1) {", 129) + repeat("}", 129), "too many nested loops", 1},
        {"f = func(" + repeat("a, ", 31) + "z) {};", "too many function parameters", 1},
    };
    for (const Case& k : cases) {
        Compiled r = compile(k.src);
        EXPECT_TRUE(emIsNil(r.code)) << k.src;
        EXPECT_EQ(r.error, k.error) << k.src.substr(0, 60);
        EXPECT_EQ(r.line, k.line) << k.src.substr(0, 60);
    }
}

TEST_F(CompileTest, LimitsOfTheCodeFormatAreRefused) {
    // Every constant costs at least two instruction words, so the word limit comes first.
    std::string many = "x = [";
    for (int i = 0; i < 40000; ++i) many += std::to_string(i + 2) + ",";
    many += "];";
    EXPECT_EQ(compile(many).error, "code block too large");
    EXPECT_EQ(compile(repeat("x = y;\n", 14000)).error, "code block too large");
    Compiled fine = compile(repeat("x = y;\n", 4000));
    EXPECT_TRUE(emIsCode(fine.code)) << fine.error;
}

TEST_F(CompileTest, ParameterDescriptions) {
    Compiled none = compile("f = func { 1 };");
    EXPECT_EQ(firstFunction(none)->paramFlags, EM_PARAM_REST);
    Compiled two = compile("f = func(a, b) { 1 };");
    EXPECT_EQ(firstFunction(two)->paramFlags, 2u);
    Compiled mixed = compile("f = func(a, b = 2, c...) { 1 };");
    emCodeObj* k = firstFunction(mixed);
    EXPECT_EQ(emReqCount(k), 1);
    EXPECT_EQ(emOptCount(k), 1);
    EXPECT_TRUE(emHasRest(k));
    EXPECT_EQ(text(k->constants[k->restName]), "c");
    EXPECT_EQ(text(emCodeObjOf(none.code)->constants[emCodeObjOf(none.code)->restName]), "arg");
}

TEST_F(CompileTest, ConstantsAreSharedAndSmallNumbersInlined) {
    Compiled r = compile("x = 1; y = 0; z = -7; w = -7; s = \"x\";");
    emCodeObj* k = emCodeObjOf(r.code);
    int numbers = 0, strings = 0;
    for (int i = 0; i < k->nConstants; ++i) {
        if (emIsNum(k->constants[i])) {
            ++numbers;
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
    EXPECT_TRUE(emIsNil(emCall(c, r.code, 0, nullptr, emNil(), emNil())));
    EXPECT_EQ(r.line, 1);
}
