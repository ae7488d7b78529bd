/*
 * Checks the interpreter's value layer by calling its C functions directly, with no script parsed.
 * The tests make values in the fixture's context c, then pin down how tags, truth, equality and
 * conversions treat them, and how strings, ghosts and native function tables are laid out.
 */
#include "ember_test_util.hpp"

TEST_F(EmberTest, NumberIsAnyTagButTheObjectTag) {
    emRef odd;
    odd.u.num = 2.5;
    // An arbitrary tag still counts as a number, so number checks must test for the object tag,
    // not for one number tag.
    odd.tag = 0x12345678;
    EXPECT_TRUE(emIsNum(odd));
    EXPECT_TRUE(emIsNum(emNum(1)));
    EXPECT_FALSE(emIsNum(emNil()));
    EXPECT_TRUE(emIsNil(emNil()));
    EXPECT_TRUE(emIdentical(emNil(), emNil()));
    EXPECT_FALSE(emIsString(emNum(0)));
}

// Scripts are stricter or differ here: if ([]) raises an error and !"" gives 1, so emTrue cannot
// stand in for their tests.
TEST_F(EmberTest, TruthOfValues) {
    EXPECT_EQ(emTrue(emNum(std::nan(""))), 1);
    EXPECT_EQ(emTrue(emNum(-0.0)), 0);
    EXPECT_EQ(emTrue(str("")), 1);
    EXPECT_EQ(emTrue(emNewVector(c)), 0);
    EXPECT_EQ(emTrue(emNil()), 0);
}

TEST_F(EmberTest, EqualityAcrossNumbersAndStrings) {
    // Differing texts are equal when both read as numbers, as "1.0" and "1" do; the leading space
    // keeps " 1" from being numeric.
    struct Case {
        emRef a, b;
        int equal;
    } cases[] = {
        {emNil(), emNil(), 1},          {emNil(), emNum(0), 0},
        {str("abc"), str("abc"), 1},    {str("1e2"), emNum(100), 1},
        {str("abc"), str("abd"), 0},    {emNum(NAN), emNum(NAN), 0},
        {str("1.0"), str("1"), 1},      {str("0x10"), emNum(16), 1},
        {str(" 1"), emNum(1), 0},       {emNum(-0.0), emNum(0), 1},
        {emNewVector(c), emNum(0), 0},
    };
    for (const Case& k : cases) EXPECT_EQ(emEqual(k.a, k.b), k.equal);
}

TEST_F(EmberTest, NumericAndStringValues) {
    EXPECT_TRUE(emIsNil(emNumValue(str("12abc"))));
    EXPECT_EQ(emNumValue(str("-0x10")).u.num, -16);
    EXPECT_TRUE(emIsNil(emNumValue(emNewVector(c))));
    emRef s = str("same");
    EXPECT_TRUE(emIdentical(emStringValue(c, s), s));
    EXPECT_EQ(text(emStringValue(c, emNum(0.5))), "0.5");
    EXPECT_TRUE(emIsNil(emStringValue(c, emNewHash(c))));
}

TEST_F(EmberTest, ShortStringsAreInlineLongOnesOnTheHeap) {
    EXPECT_EQ(emStrObj(str(std::string(15, 'x')))->lenByte, 15);
    emRef heap = str(std::string(16, 'y'));
    // A lenByte of -1 marks the heap form, so the length must come from emStr_len.
    EXPECT_EQ(emStrObj(heap)->lenByte, -1);
    EXPECT_EQ(emStr_len(heap), 16);
    // Index 16 is one past the last character: the terminating zero.
    EXPECT_EQ(emStr_data(heap)[16], 0);
}

TEST_F(EmberTest, PlainGhostClearsMemberHooksAndGhostAccessors) {
    static int host;
    // Both hooks start non-null so that their clearing shows; emNewPlainGhost changes the caller's
    // type itself.
    static emGhostType type{nullptr, "thing", [](emContext*, void*, emRef, emRef*) -> const char* { return nullptr; },
                     [](emContext*, void*, emRef, emRef) {}};
    emRef g = emNewPlainGhost(c, &type, &host);
    EXPECT_EQ(type.getMember, nullptr);
    EXPECT_EQ(type.setMember, nullptr);
    EXPECT_EQ(emGhost_type(g), &type);
    EXPECT_EQ(emGhost_ptr(g), &host);
    EXPECT_TRUE(emIsNil(emGhost_data(g)));
    emGhost_setData(g, emNum(3));
    EXPECT_EQ(emGhost_data(g).u.num, 3);
    EXPECT_EQ(emGhost_ptr(emNum(1)), nullptr);
}

TEST_F(EmberTest, LibraryMapsInternedNamesToFunctions) {
    // The null name ends the table.
    static const emCFuncEntry table[] = {
        {"one", [](emContext*, emRef, int, emRef*) { return emNum(1); }}, {nullptr, nullptr}};
    emRef lib = emMakeLibrary(c, table);
    emRef f = emHash_get(lib, "one");
    ASSERT_TRUE(emIsFunc(f));
    EXPECT_TRUE(emIsCCode(emFuncObjOf(f)->code));
    EXPECT_EQ(emCall(c, f, 0, nullptr, emNil(), emNil()).u.num, 1);
    // The symbols of the interpreter exist once.
    EXPECT_TRUE(emIdentical(emInternSymbol(str("me")), emGlobals()->me));
    EXPECT_TRUE(emIdentical(emInternSymbol(str("parents")), emGlobals()->parents));
}
