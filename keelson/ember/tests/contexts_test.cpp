#include "ember_test_util.hpp"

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
