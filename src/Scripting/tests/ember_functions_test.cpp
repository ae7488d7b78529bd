// The global functions: property access by path, printing and logging, commands and the
// file helpers.

#include "ember_test_support.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/ember/heap.hpp"

#include <cmath>

namespace {

using avtest::LogCapture;
using avtest::LoggedMessage;

class EmberFunctions : public avtest::EmberTest
{
protected:
    void SetUp() override
    {
        EmberTest::SetUp();
        withNodeClass();
        start();
    }
};

TEST_F(EmberFunctions, GetpropAndSetpropWalkTheirPathArguments)
{
    avGetNode("/sim/engine[1]/rpm", true)->setDoubleValue(2400);
    avGetNode("/sim/flag", true)->setBoolValue(true);
    avGetNode("/sim/name", true)->setStringValue("ufo");
    avGetNode("/sim/pos", true)->setValue(KSVec3<double>(1, 2, 3));
    avGetNode("/sim/nan", true)->setDoubleValue(std::nan(""));
    struct Case {
        const char* expr;
        const char* result;
    };
    const Case cases[] = {
        {"getprop(\"/sim/engine[1]/rpm\")", "2400"},
        {"getprop(\"sim\", \"engine\", 1, \"rpm\")", "2400"},
        {"getprop(\"sim/engine\", \"1\", \"rpm\")", "2400"},
        {"getprop(\"sim/flag\")", "1"},
        {"getprop(\"sim/name\")", "ufo"},
        {"getprop(\"sim/pos\") == nil", "1"},
        {"getprop(\"sim\") == nil", "1"},
        {"getprop(\"sim/none\") == nil", "1"},
        {"getprop(\"sim/nan\") == nil", "1"},
        {"setprop(\"new/number\", 5) ~ getprop(\"new/number\")", "15"},
        {"setprop(\"new/number\", \"7.5\") ~ getprop(\"new/number\")", "17.5"},
        {"setprop(\"new/text\", \"abc\") ~ getprop(\"new/text\")", "1abc"},
        {"setprop(\"new\", \"list\", 2, 9) ~ getprop(\"new/list[2]\")", "19"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eval(c.expr), c.result) << c.expr;
    EXPECT_EQ(avGetNode("/sim/none"), nullptr);
    EXPECT_EQ(avGetNode("/new/number")->getType(), KSPropertyNode::DOUBLE);
    EXPECT_EQ(avGetNode("/new/text")->getType(), KSPropertyNode::STRING);
    avGetNode("/new/locked", true)->setAttribute(KSPropertyNode::WRITE, false);
    EXPECT_EQ(eval("setprop(\"new/locked\", 1)"), "0");
}

TEST_F(EmberFunctions, PathAndValueErrorsAreScriptErrors)
{
    {
        emInterpScope counted;
        emHash_putSymbol(sys->context(), sys->globals(), "nan", emNum(std::nan("")));
    }
    struct Case {
        const char* source;
        const char* error;
    };
    const Case cases[] = {
        {"getprop();", "getprop() expects at least 1 argument"},
        {"setprop(\"a\");", "setprop() expects at least 2 arguments"},
        {"getprop(1);", "bad argument to setprop/getprop path: expected a string"},
        {"setprop(\"a\", 1, 2, 5);", "bad argument to setprop/getprop path: expected a string"},
        {"setprop(\"made/here\", nil);", "setprop() value is not string or number"},
        {"setprop(\"made/nan\", nan);", "setprop() passed a NaN"},
        {"getprop(\"../x\");", "attempt to move past root with '..'"},
        {"getprop(\"a[1\");", "unterminated index (looking for ']')"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(c.source), c.error) << c.source;
    // The path was made before the value was looked at.
    EXPECT_NE(avGetNode("/made/here"), nullptr);
    // A path text that looks like a format stays literal.
    EXPECT_NE(errorOf("getprop(\"%s%n%s\");").find("found in propertyname"), std::string::npos);
}

TEST_F(EmberFunctions, PrintJoinsWhatHasText)
{
    LogCapture log(KS_INFO);
    EXPECT_EQ(eval("print(\"a\", 1, nil, {}, [], \"b\")"), "3");
    EXPECT_EQ(eval("print()"), "0");
    EXPECT_EQ(printed(log.take()), (std::vector<std::string>{"a1b", ""}));
}

} // namespace
