// _createCondition: a condition a script reads from a configuration node answers test() as
// the same condition read in C++ does, over a table of property values; a root given as
// the second argument resolves the property names; bad arguments and broken nodes raise
// their errors.

#include "ember_test_support.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/props/condition.hpp"
#include "keelson/props/props_io.hpp"

#include <cstring>

namespace {

// (a < 10 and (b == 3 within 0.1 or not c)) and name equals "on".
const char* kCondition = R"(<?xml version="1.0"?>
<PropertyList>
  <less-than><property>/cond/a</property><value>10</value></less-than>
  <or>
    <equals><property>/cond/b</property><value>3</value><precision-value>0.1</precision-value></equals>
    <not><property>/cond/c</property></not>
  </or>
  <equals><property>/cond/name</property><value>on</value></equals>
</PropertyList>
)";

// The script system is started in SetUp, so a test body can call eval at once. Configuration nodes
// go into the global property tree through config(), where the C++ reader and the script's
// props._getNode reach the same node.
class EmberCondition : public avtest::EmberTest
{
protected:
    void SetUp() override
    {
        EmberTest::SetUp();
        start();
    }
    // The path is created if it is absent, and the children of PropertyList become children of
    // that node. The text is passed with its length, so it is read from memory and not taken for a
    // file name.
    KSPropertyNode* config(const std::string& path, const char* xml)
    {
        KSPropertyNode* node = avGetNode(path, true);
        readProperties(xml, int(std::strlen(xml)), node);
        return node;
    }
};

TEST_F(EmberCondition, TestAnswersAsTheConditionReadInCpp)
{
    KSPropertyNode* node = config("/config/cond", kCondition);
    KSSharedPtr<KSCondition> native(ksReadCondition(globals->getPropRoot(), node));
    // Stored in globals, the condition keeps its name for the later eval calls in the loop. The
    // trailing 1 gives eval a known result in place of the ghost.
    ASSERT_EQ(eval("globals.cond = _createCondition(props._getNode(props._globals(), [\"config/cond\"])); 1"), "1");
    const struct {
        double a, b;
        bool c;
        const char* name;
        bool expected;
    } cases[] = {
        {5, 3, true, "on", true},      {5, 3.04, true, "on", true},  {5, 3.06, true, "on", false},
        {5, 2.96, true, "on", true},   {5, 7, false, "on", true},    {10, 3, true, "on", false},
        {-1e9, 3, true, "on", true},   {5, 3, true, "off", false},   {9.999, 7, true, "on", false},
    };
    // Both conditions were built once, before these writes, so they must read the properties anew
    // at each test(). With precision 0.1, 3.04 and 2.96 equal 3 but 3.06 does not: the band is
    // narrower than 0.1 to either side. With b at 7 only a false c saves the "or", and a at 10
    // fails because less-than is strict.
    for (const auto& c : cases) {
        avSetDouble("/cond/a", c.a);
        avSetDouble("/cond/b", c.b);
        avSetBool("/cond/c", c.c);
        avSetString("/cond/name", c.name);
        EXPECT_EQ(native->test(), c.expected) << c.a << " " << c.b << " " << c.c << " " << c.name;
        EXPECT_EQ(eval("cond.test()"), c.expected ? "1" : "0") << c.a << " " << c.b << " " << c.c << " " << c.name;
    }
}

TEST_F(EmberCondition, NamesResolveUnderTheGivenRootAndAnEmptyNodeHolds)
{
    // The name "armed" is relative, so the root decides which property it means. Under /sub it is
    // true, under the default root false, which gives "10".
    config("/config/flag", "<PropertyList><property>armed</property></PropertyList>");
    avSetBool("/sub/armed", true);
    avSetBool("/armed", false);
    const std::string make = "var g = props._globals(); var n = props._getNode(g, [\"config/flag\"]);";
    EXPECT_EQ(eval(make + "_createCondition(n, props._getNode(g, [\"sub\"])).test() ~ _createCondition(n).test()"), "10");
    avSetBool("/sub/armed", false);
    EXPECT_EQ(eval(make + "_createCondition(n, props._getNode(g, [\"sub\"])).test()"), "0");
    avGetNode("/config/empty", true);
    // An AND over no children holds, hence 1.
    EXPECT_EQ(eval("_createCondition(props._getNode(props._globals(), [\"config/empty\"])).test()"), "1");
}

TEST_F(EmberCondition, BadArgumentsAndBrokenNodesRaiseErrors)
{
    // This less-than has a property but no value to compare it with, so building the condition
    // raises.
    config("/config/broken", "<PropertyList><less-than><property>/a</property></less-than></PropertyList>");
    config("/config/unknown", "<PropertyList><sometimes>1</sometimes></PropertyList>");
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        {"_createCondition();", "createCondition: invalid argument(s)"},
        {"_createCondition(nil);", "createCondition: invalid argument(s)"},
        {"_createCondition({_g: props._globals()});", "createCondition: invalid argument(s)"},
        {"_createCondition(props._globals(), 5);", "createCondition: invalid argument(s)"},
        {"_createCondition(props._getNode(props._globals(), [\"config/broken\"]));",
         "createCondition: condition: comparison without two or three children"},
        {"var t = _createCondition(props._getNode(props._globals(), [\"config/unknown\"])).test; t();",
         "method called on object of wrong type: is 'nil' expected 'Condition'"},
    };
    // The whole message is compared. In the last case the method is taken off its object and
    // called alone, so its receiver is nil.
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.script), c.error) << c.script;
    // An element the reader does not know is left out of the AND (and logged by the reader).
    EXPECT_EQ(eval("_createCondition(props._getNode(props._globals(), [\"config/unknown\"])).test()"), "1");
}

} // namespace
