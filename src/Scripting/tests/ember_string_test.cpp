// The methods of script strings: their results over a table of cases (std::string's
// answers, both lengths counted in compare, the empty prefix and suffix held by every
// string) and the errors of bad calls.

#include "ember_test_support.hpp"

namespace {

// Evaluates small script expressions on string literals and compares the outcome as text, one
// table for results and one for error messages. The fixture only starts the interpreter, and no
// case depends on another, so a case can be added or moved freely.
class EmberString : public avtest::EmberTest
{
protected:
    void SetUp() override
    {
        EmberTest::SetUp();
        start();
    }
};

TEST_F(EmberString, MethodsAnswerAsTheStandardStringDoes)
{
    // -1 means not found, and compare gives exactly -1, 0 or 1. A start of -1 is not treated as 0,
    // which would find the c at 3. In compare with a position, a length of 0 or -1 means the rest
    // of the string: from 1, "abcdef" leaves "bcdef", equal to "bcdef" but greater than "bcd". A
    // position equal to the length is still allowed.
    const struct {
        const char* call;
        int expected;
    } cases[] = {
        {"\"abcd\".find(\"c\")", 2},
        {"\"aabcc\".find(\"c\")", 3},
        {"\"aabcc\".find(\"c\", 3)", 3},
        {"\"aabcc\".find(\"c\", 4)", 4},
        {"\"aabcc\".find(\"c\", 5)", -1},
        {"\"aabcc\".find(\"c\", -1)", -1},
        {"\"aabcc\".find(\"c\", 2.9)", 3},
        {"\"aabcc\".find(\"c\", \"4\")", 4},
        {"\"abcd\".find(\"x\")", -1},
        {"\"abcd\".find_first_of(\"dc\")", 2},
        {"\"abcd\".find_first_of(\"dc\", 3)", 3},
        {"\"abcd\".find_first_of(\"\")", -1},
        {"\"abcd\".find_first_not_of(\"ab\")", 2},
        {"\"abcd\".find_first_not_of(\"\")", 0},
        {"\"abcd\".find_first_not_of(\"\", 2)", 2},
        {"\"aaaa\".find_first_not_of(\"a\")", -1},
        {"\"abcd\".starts_with(\"ab\")", 1},
        {"\"abcd\".starts_with(\"b\")", 0},
        {"\"abcd\".starts_with(\"abcde\")", 0},
        {"\"abcd\".starts_with(\"\")", 1},
        {"\"\".starts_with(\"\")", 1},
        {"\"\".starts_with(\"a\")", 0},
        {"\"abcd\".ends_with(\"cd\")", 1},
        {"\"abcd\".ends_with(\"bc\")", 0},
        {"\"abcd\".ends_with(\"\")", 1},
        {"\"\".ends_with(\"\")", 1},
        {"\"abc\".compare(\"abc\")", 0},
        {"\"abc\".compare(\"abcdef\")", -1},
        {"\"abcdef\".compare(\"abc\")", 1},
        {"\"abd\".compare(\"abc\")", 1},
        {"chr(255).compare(chr(1))", 1},  // unsigned bytes
        {"\"abcdef\".compare(1, 3, \"bcd\")", 0},
        {"\"abcdef\".compare(1, 0, \"bcdef\")", 0},
        {"\"abcdef\".compare(1, 0, \"bcd\")", 1},
        {"\"abcdef\".compare(1, -1, \"bcdef\")", 0},
        {"\"abc\".compare(3, 0, \"\")", 0},
    };
    for (const auto& c : cases) {
        // The script text is added to the failure message, since the loop shares one check between
        // the cases.
        EXPECT_EQ(eval(c.call), std::to_string(c.expected)) << c.call;
    }
}

TEST_F(EmberString, BadCallsRaiseTheirErrors)
{
    // More than one argument selects the positional form of compare, so (0, 1) lacks argument #2
    // and a leading "x" is not a number. Position 4 is one past the allowed end of "abc". A number
    // is not converted to a search string, although numeric text is accepted as a start. A method
    // stored in a variable loses its string, so calling f fails.
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        {"\"abc\".find();", "Missing required arg #0"},
        {"\"abc\".compare();", "Missing required arg #0"},
        {"\"abc\".compare(0, 1);", "Missing required arg #2"},
        {"\"abc\".starts_with();", "Missing required arg #0"},
        {"\"abc\".find(\"ab\");", "string::find: single character expected"},
        {"\"abc\".find(\"\");", "string::find: single character expected"},
        {"\"abc\".find(1);", "Fatal error in Ember call: Not a string"},
        {"\"abc\".compare(nil);", "Fatal error in Ember call: Not a string"},
        {"\"abc\".find(\"a\", \"x\");", "Fatal error in Ember call: Not a number"},
        {"\"abc\".compare(\"x\", 1, \"a\");", "Fatal error in Ember call: Not a number"},
        {"\"abc\".compare(4, 0, \"a\");", "Fatal error in Ember call: ember::String::compare: pos"},
        {"\"abc\".compare(-1, 0, \"a\");", "Fatal error in Ember call: ember::String::compare: pos"},
        {"var f = \"abc\".find; f(\"a\");", "Fatal error in Ember call: Not a string"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.script), c.error) << c.script;
}

} // namespace
