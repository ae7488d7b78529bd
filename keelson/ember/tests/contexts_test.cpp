#include "ember_test_util.hpp"

#include <algorithm>
#include <vector>

namespace {

emRef compileIn(emContext* c, const std::string& src, const char* file = "ctx.em") {
    int line = 0;
    emRef code = emParseCode(c, emStr_fromData(emNewString(c), file, int(std::strlen(file))), 1, src.data(),
                             int(src.size()), &line);
    EXPECT_TRUE(emIsCode(code)) << c->error;
    return code;
}

// A native that runs its first argument in a child context and passes a failure on.
emRef callChild(emContext* c, emRef, int argc, emRef* args) {
    emContext* child = emSubContext(c);
    emRef r = emCall(child, args[0], 0, nullptr, emNil(), emNil());
    if (emGetError(child)) emRethrowError(child);
    return r;
}

// A native that raises on its child context instead of its own.
emRef raiseOnChild(emContext* c, emRef, int, emRef*) {
    emRuntimeError(emSubContext(c), "child failed");
}

int g_handled = 0;
std::string g_handledText;
void handler(emContext* c) {
    ++g_handled;
    g_handledText = emGetError(c);
}

}  // namespace

TEST_F(EmberTest, FailedCallLeavesErrorAndFrames) {
    emRef code = compileIn(c, "var f = func {\n  nil ~ 1;\n};\n\nf();");
    emRef r = emCall(c, code, 0, nullptr, emNil(), emNil());
    EXPECT_TRUE(emIsNil(r));
    ASSERT_NE(emGetError(c), nullptr);
    EXPECT_STREQ(emGetError(c), "non-scalar in string context");
    ASSERT_EQ(emStackDepth(c), 2);
    EXPECT_EQ(emGetLine(c, 0), 2);
    EXPECT_EQ(emGetLine(c, 1), 5);
    EXPECT_EQ(emGetLine(c, 2), -1);
    EXPECT_EQ(text(emGetSourceFile(c, 0)), "ctx.em");
    EXPECT_TRUE(emIsNil(emGetSourceFile(c, 7)));
    // A later successful call clears the error.
    EXPECT_EQ(emCall(c, compileIn(c, "6 * 7"), 0, nullptr, emNil(), emNil()).u.num, 42);
    EXPECT_EQ(emGetError(c), nullptr);
}

TEST_F(EmberTest, NestedFailureReachesTheOuterCaller) {
    emRef globals = emNewHash(c);
    emHash_putSymbol(c, globals, "callChild", emNewFunc(c, emNewCCode(c, callChild)));
    emRef code = compileIn(c, "var inner = func { undefinedThing };\nvar outer = func { callChild(inner) };\nouter();");
    emRef r = emCall(c, code, 0, nullptr, emNil(), globals);
    EXPECT_TRUE(emIsNil(r));
    EXPECT_STREQ(emGetError(c), "undefined symbol: undefinedThing");
    // The child's frame comes first in the trace; the parent's follow.
    ASSERT_EQ(emStackDepth(c), 3);
    EXPECT_EQ(emGetLine(c, 0), 1);
    EXPECT_EQ(emGetLine(c, 1), 2);
    EXPECT_EQ(emGetLine(c, 2), 3);

    emHash_putSymbol(c, globals, "raiseOnChild", emNewFunc(c, emNewCCode(c, raiseOnChild)));
    EXPECT_TRUE(emIsNil(emCall(c, compileIn(c, "raiseOnChild();"), 0, nullptr, emNil(), globals)));
    EXPECT_STREQ(emGetError(c), "child failed");

    emRef fine = compileIn(c, "var ok = func { 5 };\ncallChild(ok) + 1;");
    EXPECT_EQ(emCall(c, fine, 0, nullptr, emNil(), globals).u.num, 6);
    EXPECT_EQ(c->child, nullptr);  // freed when the calling frame returned
}

TEST_F(EmberTest, ChildContextsAreReplacedAndFreedWithTheirParent) {
    emContext* a = emSubContext(c);
    EXPECT_EQ(c->child, a);
    emContext* b = emSubContext(c);
    EXPECT_EQ(c->child, b);
    EXPECT_EQ(b->parent, c);
    emContext* grandchild = emSubContext(b);
    emFreeContext(b);
    EXPECT_EQ(c->child, nullptr);
    EXPECT_EQ(grandchild->parent, nullptr);
    emSetUserData(c, this);
    emContext* d = emSubContext(c);
    EXPECT_EQ(emGetUserData(d), this);
}

TEST_F(EmberTest, HostCallsReportThroughTheErrorHandler) {
    emErrorHandler old = emSetErrorHandler(handler);
    g_handled = 0;
    emRef bad = compileIn(c, "nil * 2");
    EXPECT_TRUE(emIsNil(emCallInContext(c, bad, emNil(), 0, nullptr, emNil())));
    EXPECT_EQ(g_handled, 1);
    EXPECT_EQ(g_handledText, "nil used in numeric context");
    emRef good = compileIn(c, "arg[0] + arg[1]");
    emRef args[] = {emNum(2), emNum(3)};
    EXPECT_EQ(emCallInNewContext(good, emNil(), 2, args, emNil()).u.num, 5);
    EXPECT_EQ(g_handled, 1);
    emSetErrorHandler(old);
}

TEST_F(EmberTest, MeAndLocalsOfAHostCall) {
    emRef obj = emNewHash(c);
    emHash_putSymbol(c, obj, "n", emNum(4));
    emRef locals = emNewHash(c);
    emRef code = compileIn(c, "var seen = me.n; seen * 10");
    EXPECT_EQ(emCall(c, code, 0, nullptr, obj, locals).u.num, 40);
    EXPECT_EQ(emHash_get(locals, "seen").u.num, 4);
    emRef f = emBindFunction(c, code, locals);
    EXPECT_TRUE(emIsFunc(f));
    EXPECT_TRUE(emIdentical(emFuncObjOf(f)->ns, locals));
    emRef out;
    EXPECT_EQ(emMember_cget(c, obj, "n", &out), 1);
    EXPECT_EQ(emMember_cget(c, obj, "absent", &out), 0);
}

TEST_F(EmberTest, SavedValuesAreCounted) {
    const int before = emSavedCount();
    emSave(str("kept"));
    const int key = emGCSave(str("held"));
    EXPECT_EQ(emSavedCount(), before + 2);
    emGCRelease(key);
    EXPECT_EQ(emSavedCount(), before + 1);
}

namespace {

emRef collectHere(emContext*, emRef, int, emRef*) {
    emGC();
    return emNil();
}

// again(f, n): calls f(n) from the host on a child context, as a native calling back into
// scripts does, and passes a failure on.
emRef callAgain(emContext* c, emRef, int argc, emRef* args) {
    if (argc < 2) emRuntimeError(c, "again(f, n)");
    emContext* child = emSubContext(c);
    emRef r = emCall(child, args[0], 1, args + 1, emNil(), emNil());
    if (emGetError(child)) emRethrowError(child);
    return r;
}

}  // namespace

// Host calls place their arguments and "me" as calls inside the machine do, for functions
// taking exactly their arguments as for the other forms; a failure ends only its own call,
// collections during a call keep what it was given, and calls nest through natives.
TEST_F(EmberTest, HostCallsPlaceArgumentsAndMeForEveryFormOfFunction) {
    emRef globals = emInitCoreLib(c);
    emHash_putSymbol(c, globals, "collect", emNewFunc(c, emNewCCode(c, collectHere)));
    emHash_putSymbol(c, globals, "again", emNewFunc(c, emNewCCode(c, callAgain)));
    emHash_putSymbol(c, globals, "heard", emNum(0));
    const int key = emGCSave(globals);
    emRef obj = emNewHash(c);
    emHash_putSymbol(c, obj, "n", emNum(4));
    const int objKey = emGCSave(obj);
    // An argument: a number, or a text made when the case runs (nothing but the call holds
    // it then). A collection case's second argument is a hash made likewise.
    struct Arg {
        double num;
        const char* text;
    };
    struct Case {
        const char* function;
        std::vector<Arg> args;
        bool method;
        const char* result;  // the call's result shown as text; null: the call fails
        const char* error;   // part of the failure's text
    };
    const std::string longText(40, 'a');
    const std::vector<Case> cases = {
        {"func(a, b, mode, below) { heard += 1; a ~ b ~ (mode + below) ~ \":\" ~ heard }",
         {{0, "x"}, {0, "y"}, {1, nullptr}, {2, nullptr}}, false, "xy3:1", nullptr},
        {"func(a, b, mode, below) { heard += 1; a ~ b ~ (mode + below) ~ \":\" ~ heard }",
         {{0, "p"}, {0, "q"}, {0, nullptr}, {0, nullptr}}, false, "pq0:2", nullptr},
        {"func(x) { me.n + x }", {{3, nullptr}}, true, "7", nullptr},
        {"func(x) { me.n + x }", {{3, nullptr}}, false, nullptr, "undefined symbol: me"},
        {"func { 5 }", {}, false, "5", nullptr},
        {"func { size(arg) }", {}, false, "0", nullptr},
        {"func { size(arg) ~ arg[1] }", {{1, nullptr}, {0, "two"}}, false, "2two", nullptr},
        {"func(a, b = 9) { a + b }", {{1, nullptr}}, false, "10", nullptr},
        {"func(a, b) { a + b }", {{1, nullptr}}, false, nullptr, "too few function args"},
        {"func(a) { die(\"bad \" ~ a) }", {{0, "input"}}, false, nullptr, "bad input"},
        {"func(a) { var x = a; x ~ \"!\" }", {{0, "after a failure"}}, false, "after a failure!", nullptr},
        {"func(a, h) { for (var i = 0; i < 3; i += 1) { var t = []; for (var j = 0; j < 2000; j += 1) append(t, {k: j}); collect(); } a ~ h.k ~ size(h.v) }",
         {{0, longText.c_str()}, {0, nullptr}}, false, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaakey50", nullptr},
        {"func(n) { var f = func(k) { k > 0 ? again(f, k - 1) + 1 : 0 }; f(n) }", {{6, nullptr}}, false, "6", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.function);
        int line = 0;
        const std::string src = k.function;
        emRef code = emParseCode(c, str("host.em"), 1, src.data(), int(src.size()), &line);
        ASSERT_TRUE(emIsCode(code)) << c->error;
        const emRef fn = emCall(c, code, 0, nullptr, emNil(), globals);
        ASSERT_TRUE(emIsFunc(fn)) << emGetError(c);
        const int fnKey = emGCSave(fn);
        std::vector<emRef> args;
        for (const Arg& a : k.args) args.push_back(a.text ? str(a.text) : emNum(a.num));
        if (k.args.size() == 2 && !k.args[1].text && k.args[1].num == 0) {
            emRef h = emNewHash(c);
            emHash_putSymbol(c, h, "k", str("key"));
            emRef v = emNewVector(c);
            for (int i = 0; i < 50; ++i) emVec_append(v, str(std::string(30, 'v')));
            emHash_putSymbol(c, h, "v", v);
            args[1] = h;
        }
        const emRef r = emCall(c, fn, int(args.size()), args.data(), k.method ? obj : emNil(), emNil());
        if (!k.result) {
            ASSERT_NE(emGetError(c), nullptr);
            EXPECT_NE(std::string(emGetError(c)).find(k.error), std::string::npos) << emGetError(c);
        } else {
            ASSERT_EQ(emGetError(c), nullptr) << emGetError(c);
            EXPECT_EQ(text(emStringValue(c, r)), k.result);
        }
        emGCRelease(fnKey);
    }
    emGCRelease(objKey);
    emGCRelease(key);
}

// Deep calls grow the slot array (a reallocation) while every frame below them still has
// slots, constants and code in use: each frame finds its own values again when the calls
// above it return, whether they were plain calls, calls with arguments past the named ones,
// calls by name, or host calls that run the next levels on a child context and collect
// there. The top level's loop goes on around all of it, deeper on each pass.
TEST_F(EmberTest, FramesKeepTheirValuesWhileCallsAboveThemGrowTheSlots) {
    emRef globals = emInitCoreLib(c);
    emHash_putSymbol(c, globals, "collect", emNewFunc(c, emNewCCode(c, collectHere)));
    emHash_putSymbol(c, globals, "again", emNewFunc(c, emNewCCode(c, callAgain)));
    const int key = emGCSave(globals);
    const int slotsBefore = c->slotCap;
    const char* src = R"(
        var checks = 0;
        var bad = [];
        var down = func(n, left, period, a, rest...) {
            var x1 = a + 1; var x2 = a * 2; var x3 = "t" ~ n; var x4 = [a, n]; var x5 = {k: a};
            var x6 = x1 + x2; var x8 = x3 ~ "!"; var x9 = -a; var x10 = 0.5 * n; var below = 0;
            if (n > 0) {
                if (left == 0) below = again(func(m) { down(m, period, period, a + 1, n, n) }, n - 1);
                else if (left == 1) below = down(a: a + 1, n: n - 1, left: 0, period: period);
                else below = down(n - 1, left - 1, period, a + 1, x1, x2, x3);
            } else {
                collect();
                below = size(sort([3, 1, 2], func(p, q) { p - q })) - 3;
            }
            checks += 1;
            if (x1 != a + 1 or x2 != a * 2 or x3 != "t" ~ n or x4[0] != a or x4[1] != n or x5.k != a
                or x6 != 3 * a + 1 or x8 != "t" ~ n ~ "!" or x9 != -a or x10 != 0.5 * n)
                append(bad, n);
            return below + 1;
        };
        var total = 0;
        for (var i = 0; i < 24; i += 1) {
            var depth = 30 + 4 * i;
            var got = down(depth, 8 + i, 8 + i, i);
            if (got != depth + 1) append(bad, "pass " ~ i);
            total += got;
        }
        size(bad) ~ " " ~ checks ~ " " ~ total;
    )";
    const emRef r = emCall(c, compileIn(c, src), 0, nullptr, emNil(), globals);
    ASSERT_EQ(emGetError(c), nullptr) << emGetError(c);
    // Every level of every pass checked (the sum of depth + 1 over the passes), none wrong.
    EXPECT_EQ(text(emStringValue(c, r)), "0 1848 1848");
    // The host's own context held up to 31 of those frames at once, and grew for them.
    EXPECT_GT(c->slotCap, std::max(slotsBefore, 256));
    emGCRelease(key);
}

// The machine moves each operand-stack value as one 16-byte block; a block that spans two
// cache lines (or two pages) costs a split access each time, and where a context lands in the
// heap would decide that for the whole process.
TEST_F(EmberTest, StackValuesNeverSpanTwoLines) {
    const auto spansTwoLines = [](const emRef* v) {
        const auto at = reinterpret_cast<uintptr_t>(v);
        return at % 64 + sizeof(emRef) > 64;
    };
    std::vector<emContext*> made{c, emSubContext(c), emNewContext()};
    for (emContext* ctx : made)
        for (int i = 0; i < EM_MAX_STACK; ++i)
            ASSERT_FALSE(spansTwoLines(&ctx->stack[i])) << "stack slot " << i;
    emFreeContext(made[2]);
}
