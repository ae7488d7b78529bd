// The basic built-in commands: the property family as tables of cases, the file commands
// against the whitelist, and the simulation and log controls.

#include "command_test_support.hpp"

#include "src/Main/interpolator.hpp"
#include "src/Main/logger.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/tests/fake_views.hpp"

#include "keelson/platform/filesystem.hpp"

#include <cfloat>
#include <cmath>

namespace {

using avtest::Args;
using avtest::LogCapture;

// One row runs a command on /test/value, which starts as the double in initial and must end at
// expected. The args leave out the property path, because the test adds it. Args is an
// initializer_list and owns nothing: its backing array lives as long as the row only because the
// row is an aggregate filled with braces at namespace scope. Giving this struct a constructor
// would leave args dangling.
struct NumericCase {
    const char* command;
    double initial;
    Args args;
    double expected;
};

// Some rows traced: 9.5 + 1 = 10.5 passes 10 and loses the span of 10, giving 0.5. With resolution
// 2, 2.2 + 1 = 3.2 goes to the nearest multiple, 4. The integer mask changes the whole part and
// keeps the rest, so 3.75 + 1 gives 4 + 0.75, while the decimal mask on 3.5 with factor 0 keeps
// the 3 and clears the half. For scale, 0.5 squared is 0.25 and takes back the minus sign, and
// (-0.5 + 1) * 2 = 1.
const NumericCase kNumericCases[] = {
    // Wrap within [min, max): max maps to min.
    {"property-adjust", 9.5, {{"step", "1"}, {"min", "0"}, {"max", "10"}, {"wrap", "true"}}, 0.5},
    {"property-adjust", 10, {{"step", "1"}, {"min", "0"}, {"max", "10"}, {"wrap", "true"}}, 1},
    {"property-adjust", 0.5, {{"step", "-1"}, {"min", "0"}, {"max", "10"}, {"wrap", "true"}}, 9.5},
    {"property-adjust", 9, {{"step", "1"}, {"min", "0"}, {"max", "10"}, {"wrap", "true"}, {"resolution", "2"}}, 0},
    {"property-adjust", 2.2, {{"step", "1"}, {"min", "0"}, {"max", "10"}, {"wrap", "true"}, {"resolution", "2"}}, 4},
    {"property-adjust", 1e300, {{"step", "0"}, {"min", "0"}, {"max", "1"}, {"wrap", "true"}}, 0},
    {"property-adjust", -1e300, {{"step", "0"}, {"min", "0"}, {"max", "4"}, {"wrap", "true"}, {"resolution", "1"}}, 0},
    // Bounds that leave no room to wrap only clamp, and the command ends.
    {"property-adjust", 5, {{"step", "1"}, {"min", "3"}, {"max", "3"}, {"wrap", "true"}}, 3},
    {"property-adjust", 5, {{"step", "1"}, {"min", "10"}, {"max", "0"}, {"wrap", "true"}}, 10},
    {"property-adjust", 5, {{"step", "1"}, {"min", "0"}, {"max", "1"}, {"wrap", "true"}, {"resolution", "5"}}, 1},
    // Clamping without wrap.
    {"property-adjust", 11, {{"step", "1"}, {"min", "0"}, {"max", "10"}}, 10},
    {"property-adjust", -2, {{"step", "-1"}, {"min", "0"}, {"max", "10"}}, 0},
    {"property-adjust", -2, {{"step", "-1"}, {"min", "0"}}, 0},
    // Masks.
    {"property-adjust", 3.75, {{"step", "1"}, {"mask", "integer"}}, 4.75},
    {"property-adjust", 3.75, {{"step", "0.5"}, {"mask", "decimal"}}, 4.25},
    {"property-adjust", -3.75, {{"step", "1"}, {"mask", "integer"}}, -2.75},
    {"property-adjust", 2.5, {{"step", "1"}, {"mask", "fraction"}}, 3.5},
    // Without a step: offset times factor.
    {"property-adjust", 1, {{"offset", "2"}, {"factor", "3"}}, 7},
    {"property-adjust", 1, {}, 1},
    {"property-multiply", 3, {{"factor", "2"}}, 6},
    {"property-multiply", 8, {{"factor", "2"}, {"max", "10"}}, 10},
    {"property-multiply", 3.5, {{"factor", "0"}, {"mask", "decimal"}}, 3},
    {"property-multiply", 7, {{"factor", "3"}, {"min", "0"}, {"max", "20"}, {"wrap", "true"}}, 1},
    // Scale: the power keeps the sign for even powers; the offset comes before the factor.
    {"property-scale", 0, {{"setting", "-0.5"}, {"squared", "true"}}, -0.25},
    {"property-scale", 0, {{"setting", "-0.5"}, {"power", "3"}}, -0.125},
    {"property-scale", 0, {{"setting", "-0.5"}, {"power", "4"}}, -0.0625},
    {"property-scale", 0, {{"setting", "-0.5"}, {"power", "5"}}, -0.03125},
    {"property-scale", 0, {{"setting", "-0.5"}, {"power", "6"}}, -0.015625},
    {"property-scale", 0, {{"setting", "-0.5"}, {"power", "-2"}}, -4},
    {"property-scale", 0, {{"setting", "-2"}, {"power", "0"}}, -1},
    {"property-scale", 0, {{"setting", "-0.5"}, {"offset", "1"}, {"factor", "2"}}, 1},
    {"property-scale", 0, {{"setting", "0.5"}, {"squared", "true"}, {"factor", "4"}}, 1},
};

// Adds nothing to CommandsTest but a suite name. The inherited SetUp registers both command tables
// before each test.
class PropertyCommandsTest : public avtest::CommandsTest
{
};

TEST_F(PropertyCommandsTest, NumericCommandsFollowTheirTables)
{
    // The row with the mask "fraction" is meant to raise an alert, which is looked for after the
    // loop.
    LogCapture log(KS_ALERT);
    for (const NumericCase& c : kNumericCases) {
        // The rows share one node, created by the first of them, so the initial value has to be
        // written again for each row.
        KSPropertyNode* target = props()->getNode("/test/value", true);
        target->setDoubleValue(c.initial);
        KSPropertyNode_ptr args = avtest::makeArgs(c.args);
        args->setStringValue("property", "/test/value");
        // The expectations sit in a loop, so a failure is traceable to its row only through this
        // label of command, start value and arguments.
        std::string label = std::string(c.command) + " from " + std::to_string(c.initial);
        for (const auto& [k, v] : c.args)
            label += std::string(" ") + k + "=" + v;
        EXPECT_TRUE(run(c.command, args)) << label;
        // The tolerance is absolute and absorbs binary rounding in the wrap and mask arithmetic,
        // where decimal inputs such as 2.2 have no exact double.
        EXPECT_NEAR(target->getDoubleValue(), c.expected, 1e-12) << label;
    }
    // An unknown mask is reported but does not fail the command: its row still expects true and
    // 2.5 + 1 = 3.5.
    EXPECT_TRUE(LogCapture::contains(log.take(), "Bad value fraction for mask; assuming 'all'"));
}

// Like NumericCase, but the row also picks the type of the target node and the result of the
// command. Start value and outcome are texts whatever the type is, and the type must be the same
// after the command.
struct TextCase {
    const char* command;
    KSPropertyNode::Type type;
    const char* initial;
    Args args;
    bool result;
    const char* expected;
};

// In the cycle rows a value not in the list leads to the first entry. Without wrap the index is
// clamped: from b (1) an offset of 5 gives 6, held at 2, which is c. With wrap it is taken modulo
// the count: from a (0) an offset of -7 gives -7 + 9 = 2, again c. As a double, 1 matches "1.0"
// and moves on to 2, while the string "2.0" equals neither "2" nor "2.00" and so starts at the
// first entry.
const TextCase kTextCases[] = {
    {"property-toggle", KSPropertyNode::BOOL, "false", {}, true, "true"},
    {"property-toggle", KSPropertyNode::BOOL, "true", {}, true, "false"},
    {"property-assign", KSPropertyNode::DOUBLE, "1", {{"value", "42.5"}}, true, "42.5"},
    {"property-assign", KSPropertyNode::STRING, "x", {{"property[1]", "/test/other"}}, true, "other"},
    {"property-cycle", KSPropertyNode::STRING, "x", {{"value[0]", "a"}, {"value[1]", "b"}, {"value[2]", "c"}}, true, "a"},
    {"property-cycle", KSPropertyNode::STRING, "a", {{"value[0]", "a"}, {"value[1]", "b"}, {"value[2]", "c"}}, true, "b"},
    {"property-cycle", KSPropertyNode::STRING, "c", {{"value[0]", "a"}, {"value[1]", "b"}, {"value[2]", "c"}}, true, "a"},
    {"property-cycle", KSPropertyNode::STRING, "b",
     {{"value[0]", "a"}, {"value[1]", "b"}, {"value[2]", "c"}, {"wrap", "false"}, {"offset", "5"}}, true, "c"},
    {"property-cycle", KSPropertyNode::STRING, "b",
     {{"value[0]", "a"}, {"value[1]", "b"}, {"value[2]", "c"}, {"wrap", "false"}, {"offset", "-5"}}, true, "a"},
    {"property-cycle", KSPropertyNode::STRING, "a",
     {{"value[0]", "a"}, {"value[1]", "b"}, {"value[2]", "c"}, {"offset", "-1"}}, true, "c"},
    {"property-cycle", KSPropertyNode::STRING, "a",
     {{"value[0]", "a"}, {"value[1]", "b"}, {"value[2]", "c"}, {"offset", "-7"}}, true, "c"},
    // Numbers compare as numbers, texts as texts.
    {"property-cycle", KSPropertyNode::DOUBLE, "2", {{"value[0]", "1.0"}, {"value[1]", "2"}}, true, "1"},
    {"property-cycle", KSPropertyNode::DOUBLE, "1", {{"value[0]", "1.0"}, {"value[1]", "2"}}, true, "2"},
    {"property-cycle", KSPropertyNode::STRING, "2.0", {{"value[0]", "2"}, {"value[1]", "2.00"}}, true, "2"},
    {"property-cycle", KSPropertyNode::BOOL, "true", {{"value[0]", "false"}, {"value[1]", "true"}}, true, "false"},
    {"property-cycle", KSPropertyNode::STRING, "x", {}, false, "x"},
};

// Puts a row's start value into the shared node with the row's type. The old value is cleared
// first, so that the setter chosen here decides the type and not what the preceding row left
// behind.
void setTyped(KSPropertyNode* node, KSPropertyNode::Type type, const char* text)
{
    node->clearValue();
    switch (type) {
    // Only the exact text "true" gives true; any other text gives false.
    case KSPropertyNode::BOOL: node->setBoolValue(std::string(text) == "true"); break;
    // std::stod throws on text that does not begin with a number, so a DOUBLE row needs a numeric
    // start value.
    case KSPropertyNode::DOUBLE: node->setDoubleValue(std::stod(text)); break;
    // Types without a case of their own are written as strings, so a row with another type, such
    // as an integer, needs a new case here.
    default: node->setStringValue(text);
    }
}

TEST_F(PropertyCommandsTest, TextCommandsFollowTheirTables)
{
    // The last cycle row has no values at all and must fail with an alert, which is checked after
    // the loop.
    LogCapture log(KS_ALERT);
    // Source for the assign row that names a second property instead of a value.
    props()->setStringValue("/test/other", "other");
    for (const TextCase& c : kTextCases) {
        KSPropertyNode* target = props()->getNode("/test/value", true);
        setTyped(target, c.type, c.initial);
        KSPropertyNode_ptr args = avtest::makeArgs(c.args);
        // The target must be index 0, since the assign row already holds property[1] as its
        // source.
        args->setStringValue("property[0]", "/test/value");
        std::string label = std::string(c.command) + " from " + c.initial;
        for (const auto& [k, v] : c.args)
            label += std::string(" ") + k + "=" + v;
        EXPECT_EQ(run(c.command, args), c.result) << label;
        // Reading the node as text lets one column serve all types: the double 42.5 reads "42.5",
        // and "1.0" assigned to a double reads "1".
        EXPECT_STREQ(target->getStringValue(), c.expected) << label;
        // Commands convert their text to the node's type and must not turn the node into a string.
        EXPECT_EQ(target->getType(), c.type) << label;
    }
    EXPECT_TRUE(LogCapture::contains(log.take(), "No values for property-cycle"));
}

// The two nodes differ in type on purpose: the swap exchanges values and converts them, so the
// double node receives 2 from the text "2" and the string node receives "1.5".
TEST_F(PropertyCommandsTest, SwapExchangesAndWithoutPropertyTheNullNodeIsUsed)
{
    props()->setDoubleValue("/test/a", 1.5);
    props()->setStringValue("/test/b", "2");
    EXPECT_TRUE(run("property-swap", {{"property[0]", "/test/a"}, {"property[1]", "/test/b"}}));
    EXPECT_DOUBLE_EQ(props()->getDoubleValue("/test/a"), 2);
    EXPECT_STREQ(props()->getStringValue("/test/b"), "1.5");

    // A read-only second property: the first write happens, the second fails.
    props()->getNode("/test/b")->setAttribute(KSPropertyNode::WRITE, false);
    // One failed write is enough to make the whole command return false, although the other node
    // has already changed.
    EXPECT_FALSE(run("property-swap", {{"property[0]", "/test/a"}, {"property[1]", "/test/b"}}));

    // With no property argument the toggle works on /null, which has no value yet, reads as false
    // and becomes true.
    EXPECT_TRUE(run("property-toggle", {}));
    EXPECT_TRUE(props()->getBoolValue("/null"));
}

TEST_F(PropertyCommandsTest, RootGivenToTheCommandResolvesPathsFirst)
{
    KSPropertyNode_ptr local(new KSPropertyNode());
    KSPropertyNode_ptr args = avtest::makeArgs({{"property", "panel/switch"}});
    // Calls execute directly because the run helper passes a null root, and the root is what this
    // test is about.
    EXPECT_TRUE(globals->getCommandMgr()->execute("property-toggle", args.get(), local.get()));
    EXPECT_TRUE(local->getBoolValue("panel/switch"));
    // The path is relative, so using the global tree by mistake would leave a value here.
    EXPECT_FALSE(props()->hasValue("panel/switch"));
}

// The range is half open: min may be drawn, max may not. Twenty draws only sample it, so a rare
// value out of range could still slip through.
TEST_F(PropertyCommandsTest, RandomizeStaysInItsRange)
{
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(run("property-randomize", {{"property", "/test/r"}, {"min", "-2"}, {"max", "3"}}));
        const double v = props()->getDoubleValue("/test/r");
        EXPECT_GE(v, -2);
        EXPECT_LT(v, 3);
    }
    // Without min and max the lower bound is DBL_MIN, the smallest positive normal double and not
    // the most negative one, so the result must be above zero.
    ASSERT_TRUE(run("property-randomize", {{"property", "/test/r"}}));
    EXPECT_GE(props()->getDoubleValue("/test/r"), DBL_MIN);
}

// The index bracket in the path is never closed. The value argument gives property-cycle something
// to choose from, since with an empty list it would return false for that reason instead.
TEST_F(PropertyCommandsTest, MalformedPathFailsWithoutThrowing)
{
    LogCapture log(KS_ALERT);
    for (const char* command : {"property-toggle", "property-adjust", "property-cycle", "property-interpolate"}) {
        KSPropertyNode_ptr args = avtest::makeArgs({{"property", "/bad[x/path"}, {"value", "1"}});
        // Starts as true so that a command that throws, and so assigns nothing, fails the second
        // expectation too.
        bool result = true;
        // The command function is called itself, not through execute, so the absence of an
        // exception is the command's own doing.
        EXPECT_NO_THROW(result = (*globals->getCommandMgr()->getCommand(command))(args.get(), nullptr)) << command;
        EXPECT_FALSE(result) << command;
    }
}

// The interpolator is advanced by hand. update gets 0 as its time step, so any progress must come
// from /sim/time/delta-realtime-sec, and the master freeze is on to show that a paused simulation
// does not stop it.
TEST_F(PropertyCommandsTest, InterpolateRunsOnRealTimeAndRefusesBadArguments)
{
    KSSharedPtr<AVInterpolator> interpolator(new AVInterpolator());
    props()->setDoubleValue("/test/x", 0);
    props()->setDoubleValue("/test/goal", 8);
    props()->setBoolValue("/sim/freeze/master", true);

    // Each row has one reason to be refused: both time and rate, three properties, a goal without
    // a value, two values with a single time, and a rate of zero, which would never arrive.
    struct {
        Args args;
        bool result;
    } refused[] = {
        {{{"property[0]", "/test/x"}, {"property[1]", "/test/goal"}, {"time", "1"}, {"rate", "1"}}, false},
        {{{"property[0]", "/test/x"}, {"property[1]", "/test/goal"}, {"property[2]", "/test/goal"}, {"time", "1"}}, false},
        {{{"property[0]", "/test/x"}, {"property[1]", "/test/missing"}, {"time", "1"}}, false},
        {{{"property[0]", "/test/x"}, {"value[0]", "1"}, {"value[1]", "2"}, {"time", "1"}}, false},
        {{{"property[0]", "/test/x"}, {"value", "1"}, {"rate", "0"}}, false},
    };
    for (const auto& c : refused)
        EXPECT_EQ(run("property-interpolate", c.args), c.result);
    // Looking up the goal must not give the missing property a value.
    EXPECT_FALSE(props()->hasValue("/test/missing"));
    // None of the refused calls may leave an interpolation half started on the target.
    EXPECT_FALSE(interpolator->isInterpolating(props()->getNode("/test/x")));

    ASSERT_TRUE(run("property-interpolate", {{"property[0]", "/test/x"}, {"property[1]", "/test/goal"}, {"time", "2"}}));
    // Each update now counts as half a second: from 0 to 8 in 2 s the first gives 8 * 0.5 / 2 = 2,
    // and three more reach the end.
    props()->setDoubleValue("/sim/time/delta-realtime-sec", 0.5);
    interpolator->update(0);
    EXPECT_DOUBLE_EQ(props()->getDoubleValue("/test/x"), 2);
    for (int i = 0; i < 3; ++i)
        interpolator->update(0);
    EXPECT_DOUBLE_EQ(props()->getDoubleValue("/test/x"), 8);

    // Rates: 4 units per second from 8 to 0 takes 2 s, then 2 per second back to 2 takes 1 s.
    ASSERT_TRUE(run("property-interpolate",
                    {{"property", "/test/x"}, {"value[0]", "0"}, {"value[1]", "2"}, {"rate[0]", "4"}, {"rate[1]", "2"}}));
    // At 4 units per second an update moves 2 units, so 8 passes through 6, 4 and 2 to reach 0 on
    // the fourth.
    for (int i = 0; i < 4; ++i)
        interpolator->update(0);
    EXPECT_DOUBLE_EQ(props()->getDoubleValue("/test/x"), 0);
    // The second leg follows without another command: 2 units per second make 1 per update.
    interpolator->update(0);
    EXPECT_DOUBLE_EQ(props()->getDoubleValue("/test/x"), 1);
    interpolator->update(0);
    EXPECT_DOUBLE_EQ(props()->getDoubleValue("/test/x"), 2);
}

// ---- Files ------------------------------------------------------------------------------------

class FileCommandsTest : public avtest::CommandsTest
{
protected:
    // The base SetUp has to run first, as the folders made here are placed under its root and
    // home. Export lies inside the home folder and is a place the commands may write to; outside
    // is its counterpart next to the allowed folders.
    void SetUp() override
    {
        CommandsTest::SetUp();
        outside = root / "outside";
        // The folder really exists, so a write that leaves no file there was refused and did not
        // merely fail for want of a folder.
        keelson::Dir(outside).create(0755);
        keelson::Dir(home / "Export").create(0755);
    }
    KSPath outside;
};

// save is given the name without an extension and adds .sav; load is given the full name and must
// not add it twice.
TEST_F(FileCommandsTest, SavedFlightRoundTripsUnderExport)
{
    KSPropertyNode* value = props()->getNode("/test/flight/altitude", true);
    value->setDoubleValue(1234.5);
    value->setAttribute(KSPropertyNode::ARCHIVE, true);
    const std::string file = (home / "Export/flight").utf8Str();
    ASSERT_TRUE(run("save", {{"file", file.c_str()}}));
    EXPECT_TRUE((home / "Export/flight.sav").exists());

    // Overwrites the value so that 1234.5 can only come back from the file.
    value->setDoubleValue(0);
    ASSERT_TRUE(run("load", {{"file", (file + ".sav").c_str()}}));
    EXPECT_DOUBLE_EQ(value->getDoubleValue(), 1234.5);
}

// The file mixes settings that a flight may not change with ordinary ones. Loading must succeed,
// skip the first kind with a warning for each, and apply the rest.
TEST_F(FileCommandsTest, ASavedFlightNeverStartsDownloadsOrNamesServers)
{
    // Some of the protected settings get a value here and others, such as metar-url, txport and
    // the proxy host, stay unset. This covers both outcomes: an existing value is kept and a
    // missing one is not created.
    props()->setBoolValue("/sim/tilepull/enabled", false);
    props()->setStringValue("/sim/tilepull/http-server", "automatic");
    props()->setBoolValue("/environment/realwx/enabled", false);
    props()->setStringValue("/sim/multiplay/txhost", "");
    const KSPath file = home / "Export/hostile.sav";
    avtest::writeFile(file, "<?xml version=\"1.0\"?><PropertyList>"
                            "<sim><tilepull><enabled type=\"bool\">true</enabled>"
                            "<http-server>http://mirror.example/</http-server></tilepull>"
                            "<multiplay><txhost>mp.example</txhost><txport>5000</txport></multiplay>"
                            "<presets><proxy><host>proxy.example</host></proxy><altitude-ft>4500</altitude-ft></presets>"
                            "</sim><environment><realwx><enabled type=\"bool\">true</enabled>"
                            "<metar-url>http://wx.example/%s</metar-url></realwx></environment>"
                            "<test><kept>yes</kept></test></PropertyList>");
    LogCapture log(KS_WARN);
    ASSERT_TRUE(run("load", {{"file", file.utf8Str().c_str()}}));
    EXPECT_FALSE(props()->getBoolValue("/sim/tilepull/enabled"));
    EXPECT_STREQ(props()->getStringValue("/sim/tilepull/http-server"), "automatic");
    EXPECT_FALSE(props()->getBoolValue("/environment/realwx/enabled"));
    EXPECT_FALSE(props()->hasValue("/environment/realwx/metar-url"));
    EXPECT_STREQ(props()->getStringValue("/sim/multiplay/txhost"), "");
    EXPECT_FALSE(props()->hasValue("/sim/multiplay/txport"));
    EXPECT_FALSE(props()->hasValue("/sim/presets/proxy/host"));
    // The flight itself is restored.
    EXPECT_STREQ(props()->getStringValue("/test/kept"), "yes");
    // The altitude sits beside the proxy under presets, so the filter has to drop the proxy branch
    // alone and not its parent.
    EXPECT_EQ(props()->getIntValue("/sim/presets/altitude-ft"), 4500);
    const auto messages = log.take();
    // For the proxy the message names the branch, not the host below it, because the whole branch
    // is held back.
    for (const char* path : {"/sim/tilepull/enabled", "/sim/tilepull/http-server", "/environment/realwx/enabled",
                             "/environment/realwx/metar-url", "/sim/multiplay/txhost", "/sim/multiplay/txport",
                             "/sim/presets/proxy"})
        EXPECT_TRUE(LogCapture::contains(messages, std::string("The saved flight may not set ") + path +
                                                       "; it is left as the user set it"))
            << path;
}

TEST_F(FileCommandsTest, PropertyListRoundTripsUnderExport)
{
    // The characters & and < have meaning in XML, so this text survives only if it is escaped on
    // writing and restored on reading.
    props()->setStringValue("/test/branch/name", "a, b & <c>");
    // Index 2 is used without 0 and 1 to show that the file keeps the index and does not renumber
    // the items.
    props()->setIntValue("/test/branch/item[2]/count", 7);
    const std::string file = (home / "Export/branch").utf8Str();
    ASSERT_TRUE(run("savexml", {{"filename", file.c_str()}, {"sourcenode", "/test/branch"}}));
    ASSERT_TRUE((home / "Export/branch.xml").exists());
    // Loads into another branch, so the checks below cannot be met by the original nodes.
    ASSERT_TRUE(run("loadxml", {{"filename", (file + ".xml").c_str()}, {"targetnode", "/restored"}}));
    EXPECT_STREQ(props()->getStringValue("/restored/name"), "a, b & <c>");
    EXPECT_EQ(props()->getIntValue("/restored/item[2]/count"), 7);

    // Without targetnode the argument node's data child receives it.
    KSPropertyNode_ptr args = avtest::makeArgs({{"filename", file.c_str()}});
    // The node overload of run is needed here, since the result is written into the argument node
    // and read from it afterwards. The filename has no extension this time, and loadxml adds .xml.
    ASSERT_TRUE(run("loadxml", args));
    EXPECT_STREQ(args->getStringValue("data/name"), "a, b & <c>");
}

// The second path starts with the home folder but climbs out of it through "..", so comparing the
// beginning of the text would not be enough. The last one shows that the home folder itself is not
// writable, only chosen folders in it such as Export.
TEST_F(FileCommandsTest, WritesOutsideTheWhitelistAreRefusedAndMakeNoFile)
{
    // The path has no extension, and the % in the message marks where the full path goes.
    struct Case {
        const char* command;
        const char* argument;
        KSPath path;
        const char* message;
    } cases[] = {
        {"save", "file", outside / "flight", "save: writing '%' denied (unauthorized access)"},
        {"save", "file", home / "../flight", "save: writing '%' denied (unauthorized access)"},
        {"savexml", "filename", outside / "branch",
         "savexml: writing to '%' denied (unauthorized directory - authorization no longer follows symlinks)"},
        {"savexml", "filename", home / "branch",
         "savexml: writing to '%' denied (unauthorized directory - authorization no longer follows symlinks)"},
    };
    props()->setStringValue("/test/branch/name", "x");
    for (const Case& c : cases) {
        // A new capture for each case keeps a message of an earlier case from satisfying a later
        // one.
        LogCapture log(KS_ALERT);
        const std::string extension = std::string(c.command) == "save" ? ".sav" : ".xml";
        KSPropertyNode_ptr args = avtest::makeArgs({{c.argument, c.path.utf8Str().c_str()}, {"sourcenode", "/test/branch"}});
        EXPECT_FALSE(run(c.command, args)) << c.path.utf8Str();
        std::string message = c.message;
        // The refused path is reported with its extension, so "flight" appears as "flight.sav".
        // Only the first % is replaced.
        message.replace(message.find('%'), 1, c.path.utf8Str() + extension);
        EXPECT_TRUE(LogCapture::contains(log.take(), message)) << message;
        // Asks the file system for the name with the extension, as that is the file the command
        // would have written.
        EXPECT_FALSE(keelson::platform::pathExists(c.path.utf8Str() + extension)) << c.path.utf8Str();
    }
}

// Both files exist and hold valid XML, so neither a missing file nor a parse error can explain the
// failure.
TEST_F(FileCommandsTest, ReadsOutsideTheWhitelistAreRefused)
{
    avtest::writeFile(outside / "secret.xml", "<?xml version=\"1.0\"?><PropertyList><k>v</k></PropertyList>");
    avtest::writeFile(outside / "flight.sav", "<?xml version=\"1.0\"?><PropertyList><k>v</k></PropertyList>");
    LogCapture log(KS_ALERT);
    EXPECT_FALSE(run("loadxml", {{"filename", (outside / "secret.xml").utf8Str().c_str()}, {"targetnode", "/stolen"}}));
    // Given without an extension on purpose: the message below must name flight.sav, the path that
    // would be opened.
    EXPECT_FALSE(run("load", {{"file", (outside / "flight").utf8Str().c_str()}}));
    const auto messages = log.take();
    EXPECT_TRUE(LogCapture::contains(messages, "loadxml: reading '" + (outside / "secret.xml").utf8Str()
                                                   + "' denied (unauthorized directory"));
    EXPECT_TRUE(LogCapture::contains(messages, "load: reading '" + (outside / "flight.sav").utf8Str()
                                                   + "' denied (unauthorized access)"));
    EXPECT_FALSE(props()->hasValue("/stolen/k"));
    // A flight is loaded at the root of the tree, so its k would appear here, while loadxml would
    // put it under /stolen.
    EXPECT_FALSE(props()->hasValue("/k"));
}

TEST_F(FileCommandsTest, MissingFilesAndArgumentsFail)
{
    // Captures down to bulk messages, so quiet has to silence the command at every level.
    LogCapture log(KS_BULK);
    EXPECT_FALSE(run("loadxml", {{"filename", (home / "Export/none").utf8Str().c_str()}, {"quiet", "true"}}));
    EXPECT_TRUE(log.take().empty());

    LogCapture log2(KS_WARN);
    EXPECT_FALSE(run("loadxml", {}));
    EXPECT_FALSE(run("savexml", {}));
    // A good target path without a sourcenode: the command must fail before it creates the file.
    EXPECT_FALSE(run("savexml", {{"filename", (home / "Export/nothing").utf8Str().c_str()}}));
    EXPECT_FALSE((home / "Export/nothing.xml").exists());
    EXPECT_FALSE(run("loadxml", {{"filename", (home / "Export/none").utf8Str().c_str()}}));
    // A relative name is looked up as a resource, with .xml added, and has a message different
    // from that of an absolute path.
    EXPECT_FALSE(run("loadxml", {{"filename", "no/such/resource"}}));
    // The name contains .sav but does not end in it, so the extension is still added and the
    // message speaks of x.sav.bak.sav.
    EXPECT_FALSE(run("load", {{"file", (home / "x.sav.bak").utf8Str().c_str()}}));
    // The elements are never closed, so the file is found but cannot be parsed. The parser's
    // exception must end as a log message and a false result.
    avtest::writeFile(home / "Export/broken.xml", "<PropertyList><a>");
    EXPECT_FALSE(run("loadxml", {{"filename", (home / "Export/broken.xml").utf8Str().c_str()}}));
    const auto messages = log2.take();
    EXPECT_TRUE(LogCapture::contains(messages, "loadxml: no such file:Path \"" + (home / "Export/none.xml").utf8Str()));
    EXPECT_TRUE(LogCapture::contains(messages, "loadxml: Cannot find XML property file 'no/such/resource.xml'."));
    EXPECT_TRUE(LogCapture::contains(messages, "Cannot load flight from Path \"" + (home / "x.sav.bak.sav").utf8Str()));
    EXPECT_TRUE(LogCapture::contains(messages, "loadxml exception: "));
}

TEST_F(FileCommandsTest, AirportDataIsFoundInTheSceneryFolders)
{
    const KSPath scenery = root / "scenery";
    // The first three letters of the code become nested folders and the whole code prefixes the
    // file name: KSFO with "threshold" gives K/S/F/KSFO.threshold.xml.
    avtest::writeFile(scenery / "Airports/K/S/F/KSFO.threshold.xml",
                      "<?xml version=\"1.0\"?><PropertyList><runway>28L</runway></PropertyList>");
    globals->appendSceneryPath(scenery);
    // The whitelist was built in SetUp, before this scenery folder was known, so it is built again
    // to take the folder in.
    avInitAllowedPaths();
    ASSERT_TRUE(run("loadxml", {{"filename", "threshold"}, {"icao", "KSFO"}, {"targetnode", "/airport"}}));
    EXPECT_STREQ(props()->getStringValue("/airport/runway"), "28L");
    EXPECT_FALSE(run("loadxml", {{"filename", "threshold"}, {"icao", "EDDF"}, {"quiet", "true"}}));
    // This has four characters like a real code, but its dots and slash must not lead to a file.
    EXPECT_FALSE(run("loadxml", {{"filename", "threshold"}, {"icao", "../K"}, {"quiet", "true"}}));
}

// ---- Control ------------------------------------------------------------------------------------

class ReplayStandIn : public KSSubsystem, public AVReplayControl
{
public:
    void update(double) override {}
    // Counts the calls and reports success without touching the freeze properties, so the pause
    // test can tell what the command does from what a replay does.
    bool start(bool) override
    {
        ++starts;
        return true;
    }
    // Saving and loading answer with the same flag, which a test flips to see whether the command
    // passes the result on.
    bool saveTape(const KSPropertyNode*) override { return tapeResult; }
    bool loadTape(const KSPropertyNode*) override { return tapeResult; }
    int starts = 0;
    bool tapeResult = false;
};

// Adds only a suite name. Subsystems are not registered up front, so each test can first try a
// command without the one it needs.
class ControlCommandsTest : public avtest::CommandsTest
{
};

TEST_F(ControlCommandsTest, PauseTogglesForcesAndResumesReplay)
{
    props()->setBoolValue("/sim/freeze/master", false);
    props()->setBoolValue("/sim/freeze/clock", false);
    EXPECT_TRUE(run("pause", {}));
    EXPECT_TRUE(props()->getBoolValue("/sim/freeze/master"));
    EXPECT_TRUE(props()->getBoolValue("/sim/freeze/clock"));
    EXPECT_TRUE(run("pause", {}));
    EXPECT_FALSE(props()->getBoolValue("/sim/freeze/master"));
    // The simulation is already running, so a plain toggle would pause it; force-play must leave
    // it running.
    EXPECT_TRUE(run("pause", {{"force-play", "true"}}));
    EXPECT_FALSE(props()->getBoolValue("/sim/freeze/master"));
    EXPECT_TRUE(run("pause", {{"force-pause", "true"}}));
    EXPECT_TRUE(props()->getBoolValue("/sim/freeze/master"));

    auto* replay = new ReplayStandIn();
    globals->addSubsystem("replay", replay, KSSubsystemMgr::GENERAL);
    // With a replay state other than 0, resuming is handed to the replay subsystem instead of
    // clearing the freeze directly.
    props()->setIntValue("/sim/freeze/replay-state", 1);
    EXPECT_TRUE(run("pause", {{"force-play", "true"}}));
    EXPECT_EQ(replay->starts, 1);
    EXPECT_TRUE(props()->getBoolValue("/sim/freeze/master"));  // the replay clears it itself
}

TEST_F(ControlCommandsTest, TapeCommandsReportTheReplayResult)
{
    // Without a replay subsystem all three commands fail and do not dereference a null pointer.
    EXPECT_FALSE(run("save-tape", {}));
    EXPECT_FALSE(run("load-tape", {}));
    EXPECT_FALSE(run("replay", {}));
    auto* replay = new ReplayStandIn();
    globals->addSubsystem("replay", replay, KSSubsystemMgr::GENERAL);
    EXPECT_FALSE(run("save-tape", {}));
    EXPECT_FALSE(run("load-tape", {{"tape", "missing"}}));
    replay->tapeResult = true;
    EXPECT_TRUE(run("save-tape", {}));
    EXPECT_TRUE(run("load-tape", {{"tape", "flight"}}));
    // replay succeeds through start, which does not depend on tapeResult.
    EXPECT_TRUE(run("replay", {}));
}

TEST_F(ControlCommandsTest, ViewsCycleByCommandAndProperty)
{
    EXPECT_FALSE(run("view-cycle", {}));
    // Three views are the fewest that tell forward from backward: with two, both directions lead
    // to the same view.
    auto* views = new FakeViewMgr();
    views->addView();
    views->addView();
    views->addView();
    globals->addSubsystem("view-manager", views, KSSubsystemMgr::DISPLAY);
    // An offset other than 0 makes it visible that the view being left is reset when the command
    // cycles on.
    views->current_view()->setHeadingOffset_deg(30);
    AVViewInterface* first = views->current_view();
    EXPECT_TRUE(run("view-cycle", {}));
    EXPECT_EQ(first->getHeadingOffset_deg(), 0);
    EXPECT_NE(views->current_view(), first);
    props()->setBoolValue("/command/view/prev", true);
    EXPECT_EQ(views->current_view(), first);
    // From the first view, one step back goes round to the third and one step forward returns to
    // the first. The property is already true from before, so writing true again counts as another
    // step.
    props()->setBoolValue("/command/view/prev", true);
    props()->setBoolValue("/command/view/next", true);
    EXPECT_EQ(views->current_view(), first);
    // Writing false is the release of the control and must not move the view.
    props()->setBoolValue("/command/view/next", false);
    EXPECT_EQ(views->current_view(), first);
}

TEST_F(ControlCommandsTest, LogLevelProfilerAndScriptCommands)
{
    // log-level changes the one log stream of the process, so the old settings are kept and put
    // back before the next capture; otherwise later tests would run with them altered.
    const uint32_t classes = ksLogStream().getLogClasses();
    const int32_t priority = ksLogStream().getLogPriority();
    // The level is the value of the argument node itself, not of a child, so makeArgs cannot build
    // it.
    KSPropertyNode_ptr level(new KSPropertyNode());
    level->setIntValue(KS_ALERT);
    EXPECT_TRUE(run("log-level", level));
    EXPECT_EQ(ksLogStream().getLogPriority(), KS_ALERT);
    EXPECT_EQ(ksLogStream().getLogClasses(), static_cast<uint32_t>(KS_ALL));
    ksLogStream().setLogLevels(classes, priority);

    LogCapture log(KS_WARN);
    EXPECT_FALSE(run("profiler-start", {}));
    EXPECT_FALSE(run("profiler-stop", {}));
    EXPECT_FALSE(run("ember", {{"script", "1"}}));
    EXPECT_FALSE(run("data-logging-commit", {}));
    const auto messages = log.take();
    EXPECT_TRUE(LogCapture::contains(messages, "No profiling support!"));
    EXPECT_TRUE(LogCapture::contains(messages, "do_ember command: Ember subsystem not found"));

    KSPropertyNode* available = props()->getNode("/sim/debug/profiler-available");
    // The pointer is used below, so a missing node has to stop the test here.
    ASSERT_NE(available, nullptr);
    EXPECT_FALSE(available->getBoolValue());
    // The property is read-only: the write is refused with false and the value stays as it was.
    EXPECT_FALSE(available->setBoolValue(true));
    EXPECT_FALSE(available->getBoolValue());
    EXPECT_TRUE(run("null", {}));
}

TEST_F(ControlCommandsTest, DataLoggingCommitReopensTheLogs)
{
    auto* logger = new AVLogger();
    globals->addSubsystem("logger", logger, KSSubsystemMgr::GENERAL);
    // This fixture does not create Export, unlike that of the file tests, and the log file needs
    // the folder.
    keelson::Dir(home / "Export").create(0755);
    props()->setBoolValue("/logging/log/enabled", true);
    props()->setStringValue("/logging/log/filename", (home / "Export/a.csv").utf8Str());
    // Setting the properties alone opens nothing; the logger reads them again when the commit
    // command runs.
    EXPECT_EQ(logger->logCount(), 0u);
    EXPECT_TRUE(run("data-logging-commit", {}));
    EXPECT_EQ(logger->logCount(), 1u);
}

TEST_F(ControlCommandsTest, RegisteringTwiceThrowsTheDuplicateName)
{
    // SetUp has already registered both tables, so a second registration meets a name that is
    // taken.
    EXPECT_THROW(avRegisterBasicCommands(), ks_exception);
    EXPECT_THROW(avRegisterSceneCommands(), ks_exception);
    size_t rows = 0;
    // The table ends with a row whose name is null, which is what stops this loop; without that
    // row it would run past the end.
    for (const AVCommandRow* row = kBuiltinCommands; row->name; ++row, ++rows)
        EXPECT_NE(globals->getCommandMgr()->getCommand(row->name), nullptr) << row->name;
    // Fixes the size of the basic table, so adding or removing a command means changing this
    // number.
    EXPECT_EQ(rows, 25u);
}

} // namespace
