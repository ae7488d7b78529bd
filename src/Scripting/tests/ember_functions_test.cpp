// The global functions: property access by path, printing and logging, commands and the
// file helpers.

#include "ember_test_support.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/ember/heap.hpp"
#include "keelson/math/random.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <cmath>
#include <limits>

namespace {

using avtest::LogCapture;
using avtest::LoggedMessage;

// Fixture shared by the tests below. The framework builds a new fixture object and runs SetUp()
// for each test, so the setup calls are repeated and a test must create the nodes, files and
// symbols it needs itself. Most checks run a script through eval() and compare its result as text,
// or compare the exact message from errorOf().
class EmberFunctions : public avtest::EmberTest
{
protected:
    void SetUp() override
    {
        // This override replaces the base version, so the base has to be called by hand, before
        // the two calls that build on it.
        EmberTest::SetUp();
        withNodeClass();
        start();
    }
};

// The first nodes are seeded from C++, so getprop() is checked against values that setprop() did
// not write. The nodes made by scripts are then inspected from C++.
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
    // The cases share one tree and run in order. A number after a name is that name's index, so
    // "sim", "engine", 1, "rpm" reaches /sim/engine[1]/rpm, and the text "1" works the same way.
    // In setprop() the last argument is the value: "new", "list", 2, 9 stores 9 in new/list[2]. A
    // successful setprop() yields 1 and ~ joins texts, so writing 5 and reading it back gives
    // "15".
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
        {"setprop(\"sim\", \"engine\", 1, \"rpm\", 2400) ~ getprop(\"sim\", \"engine\", \"1\", \"rpm\")", "12400"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eval(c.expr), c.result) << c.expr;
    // The earlier getprop() of this path must not have created it; reading leaves the tree
    // unchanged.
    EXPECT_EQ(avGetNode("/sim/none"), nullptr);
    // The last write here was the text "7.5", but the node was first made by the number 5 and
    // keeps that type.
    EXPECT_EQ(avGetNode("/new/number")->getType(), KSPropertyNode::DOUBLE);
    EXPECT_EQ(avGetNode("/new/text")->getType(), KSPropertyNode::STRING);
    avGetNode("/new/locked", true)->setAttribute(KSPropertyNode::WRITE, false);
    // A write-protected node makes setprop() return 0 instead of raising an error.
    EXPECT_EQ(eval("setprop(\"new/locked\", 1)"), "0");
}

TEST_F(EmberFunctions, PathAndValueErrorsAreScriptErrors)
{
    {
        emInterpScope counted;
        // Scripts can name these two values only because they are put among the globals here; the
        // cases below use them as nan, inf and -inf.
        emHash_putSymbol(sys->context(), sys->globals(), "nan", emNum(std::nan("")));
        emHash_putSymbol(sys->context(), sys->globals(), "inf", emNum(std::numeric_limits<double>::infinity()));
    }
    // Gives the node a numeric type and a known value, so the refused writes below can be shown to
    // leave 2.5 in place.
    avSetDouble("/made/number", 2.5);
    struct Case {
        const char* source;
        const char* error;
    };
    // How much of a text has to read as a non-finite number depends on the target. On the numeric
    // node "info" is refused because its start reads as inf, while a node without a type refuses
    // "nan" or " -Infinity " but takes "information", as checked after the loop. The literal 1e999
    // is beyond the range of a double and becomes inf.
    const Case cases[] = {
        {"getprop();", "getprop() expects at least 1 argument"},
        {"setprop(\"a\");", "setprop() expects at least 2 arguments"},
        {"getprop(1);", "bad argument to setprop/getprop path: expected a string"},
        {"setprop(\"a\", 1, 2, 5);", "bad argument to setprop/getprop path: expected a string"},
        {"setprop(\"made/here\", nil);", "setprop() value is not string or number"},
        {"setprop(\"made/nan\", nan);", "setprop() passed a NaN"},
        // A number after a number is misplaced whether or not the path exists.
        {"getprop(\"a\", 1, 2);", "bad argument to setprop/getprop path: expected a string"},
        {"setprop(\"/a\", 1); getprop(\"a\", 0, 2);", "bad argument to setprop/getprop path: expected a string"},
        {"getprop(\"missing\", 1, \"x\", {});", "bad argument to setprop/getprop path: expected a string"},
        {"setprop(\"missing\", 1, 2, 5);", "bad argument to setprop/getprop path: expected a string"},
        // Values that are not finite numbers, as numbers or as texts that read as them.
        {"setprop(\"made/inf\", inf);", "setprop() passed inf for /made/inf: not a finite number"},
        {"setprop(\"made/inf\", -inf);", "setprop() passed -inf for /made/inf: not a finite number"},
        {"setprop(\"/sim/time/warp\", 1e999);", "setprop() passed inf for /sim/time/warp: not a finite number"},
        {"setprop(\"made/text\", \"nan\");",
         "setprop() passed the text 'nan' for /made/text: it reads as NaN, not a finite number"},
        {"setprop(\"made/text\", \" -Infinity \");", "setprop() passed the text ' -Infinity ' for /made/text: it reads as -inf, not a finite number"},
        {"setprop(\"made/number\", \"1e999\");",
         "setprop() passed the text '1e999' for /made/number: it reads as inf, not a finite number"},
        {"setprop(\"made/number\", \"info\");",
         "setprop() passed the text 'info' for /made/number: it reads as inf, not a finite number"},
        {"getprop(\"../x\");", "attempt to move past root with '..'"},
        {"setprop(\"/a\", 1); getprop(\"/a/../..\");", "attempt to move past root with '..'"},
        {"getprop(\"a[1\");", "unterminated index (looking for ']')"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(c.source), c.error) << c.source;
    // The path was made before the value was looked at.
    EXPECT_NE(avGetNode("/made/here"), nullptr);
    // Refused values stored nothing; words and text nodes keep taking any text.
    EXPECT_EQ(avGetDouble("/made/number"), 2.5);
    // The node exists, since the path is made first, but it must still be without a value after
    // both refused texts.
    EXPECT_FALSE(avGetNode("/made/text")->hasValue());
    EXPECT_EQ(avGetLong("/sim/time/warp"), 0);
    avSetString("/made/words", "nan");
    EXPECT_EQ(eval("setprop(\"made/words\", \"inf\"); setprop(\"made/new\", \"information\"); "
                   "getprop(\"made/words\") ~ getprop(\"made/new\")"),
              "infinformation");
    // A path text that looks like a format stays literal.
    EXPECT_NE(errorOf("getprop(\"%s%n%s\");").find("found in propertyname"), std::string::npos);
}

TEST_F(EmberFunctions, PrintJoinsWhatHasText)
{
    // print() returns the number of characters it joined: "a", "1" and "b" give 3, while nil, the
    // hash and the vector add nothing. A call without arguments still logs one empty message.
    LogCapture log(KS_INFO);
    EXPECT_EQ(eval("print(\"a\", 1, nil, {}, [], \"b\")"), "3");
    EXPECT_EQ(eval("print()"), "0");
    EXPECT_EQ(printed(log.take()), (std::vector<std::string>{"a1b", ""}));
}

} // namespace

namespace {

TEST_F(EmberFunctions, Md5MatchesTheReferenceDigests)
{
    // RFC 1321's suite; "a\0b" and the 80 digits checked with `printf ... | md5sum`.
    struct Case {
        const char* source;  // a script string expression
        const char* digest;
    };
    // The inputs also cover padding. The 62 letters and digits need 62 + 1 + 8 = 71 bytes, which
    // no longer fit one 64-byte block, and the 80 digits fill more than a block by themselves. The
    // chr(0) case fails if the text is cut at its first zero byte.
    const Case cases[] = {
        {"\"\"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"\"a\"", "0cc175b9c0f1b6a831c399e269772661"},
        {"\"abc\"", "900150983cd24fb0d6963f7d28e17f72"},
        {"\"message digest\"", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"\"abcdefghijklmnopqrstuvwxyz\"", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"\"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789\"", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"\"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0\"",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {"\"a\" ~ chr(0) ~ \"b\"", "70350f6027bce3713f6b76473084309b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eval(std::string("md5(") + c.source + ")"), c.digest) << c.source;
    for (const char* bad : {"md5(1);", "md5();", "md5(\"a\", \"b\");"})
        EXPECT_EQ(errorOf(bad), "md5(): wrong type or number of arguments") << bad;
}

TEST_F(EmberFunctions, ClockRandomAndMarkdown)
{
    // systime() is the wall clock: between the readings before and after the script, however
    // long a loaded machine takes over it (a millisecond either side for the text's sixteen
    // digits).
    const auto wall = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    const double before = wall();
    const double got = std::stod(eval("systime()"));
    const double after = wall();
    EXPECT_GE(got, before - 1e-3);
    EXPECT_LE(got, after + 1e-3);
    ksSeedRandom(5489);  // the generator's standard seed
    // 3499211612 is the first 32-bit output of the Mersenne Twister for this seed, so nothing may
    // draw a number between the seeding and this call. Dividing by 2^32 - 1 makes 1.0 itself a
    // possible result, which is why the range check below accepts r == 1.
    EXPECT_DOUBLE_EQ(std::stod(eval("rand()")), 3499211612.0 / 4294967295.0);
    EXPECT_EQ(eval("srand()"), "0");
    const double r = std::stod(eval("rand()"));
    EXPECT_TRUE(r >= 0 && r <= 1);
    // Each list item starts on a new line, even the first, while a single line break in plain text
    // becomes a space. The space after each \xA2 also ends the escape; without it the a or b would
    // be read as another hex digit.
    EXPECT_EQ(eval("parse_markdown(\"- a\\n- b\")"), "\n\xE2\x80\xA2 a\n\xE2\x80\xA2 b");
    EXPECT_EQ(eval("parse_markdown(\"one\\ntwo\")"), "one two");
    // An argument that is not a string gives an empty text, but a missing one is an error.
    EXPECT_EQ(eval("parse_markdown({})"), "");
    EXPECT_EQ(errorOf("parse_markdown();"), "Missing required arg #0");
    // Each comparison yields 1, so the joined result is "11". Zero is accepted because the clock
    // may not have advanced between the calls.
    EXPECT_EQ(eval("var t = maketimestamp(); var ms = t.elapsedMSec(); t.stamp(); (ms >= 0) ~ (t.elapsedUSec() >= 0)"),
              "11");
}

TEST_F(EmberFunctions, LogprintTakesTheLogsPriorities)
{
    LogCapture log(KS_BULK);
    // The priority is not part of the text or of the count: "careful " has 8 characters and "2"
    // adds one, giving 9.
    EXPECT_EQ(eval("logprint(LOG_WARN, \"careful \", 2)"), "9");
    bool warned = false;
    // Other messages may be captured as well, so one entry with both the right priority and the
    // right text is enough.
    for (const LoggedMessage& m : log.take())
        warned |= m.priority == KS_WARN && m.text == "careful 2";
    EXPECT_TRUE(warned);
    EXPECT_EQ(errorOf("logprint();"), "no prioirty argument to logprint()");
    for (const char* bad : {"logprint(0, \"x\");", "logprint(10, \"x\");", "logprint(\"loud\", \"x\");"})
        EXPECT_EQ(errorOf(bad), "logprint() priority out of range") << bad;
}

TEST_F(EmberFunctions, GlobalsFileDefinesPrintlogAndSharesPrint)
{
    std::ifstream in(std::string(VANESIM_SOURCE_DATA_DIR) + "/Ember/globals.emb", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // say() is compiled as part of the globals module, so calling it later from another script
    // shows that print() works from inside that module's functions.
    const std::string source = text.str() + "\nvar say = func(t) { print(t); };\n";
    const std::string file = (data / "Ember/globals.emb").utf8Str();
    // An assertion that stops the test, since printlog() and say() do not exist if the module
    // fails to load.
    ASSERT_TRUE(sys->createModule("globals", file.c_str(), source.data(), int(source.size())));
    LogCapture log(KS_BULK);
    // printlog() takes a priority by name, here "warn", as well as by constant as in the next
    // line. The count covers only the joined text: "low fuel" has 8 characters.
    EXPECT_EQ(eval("printlog(\"warn\", \"low \", \"fuel\")"), "8");
    EXPECT_EQ(eval("printlog(LOG_ALERT, \"x\")"), "1");
    std::string out, errors;
    ASSERT_TRUE(sys->parseAndRun("\n\nsay(\"from line 3\");", out, errors));
    bool warned = false, alerted = false, placed = false;
    for (const LoggedMessage& m : log.take()) {
        warned |= m.priority == KS_WARN && m.text == "low fuel";
        alerted |= m.priority == KS_ALERT && m.text == "x";
        placed |= m.text == "from line 3";
    }
    EXPECT_TRUE(warned);
    EXPECT_TRUE(alerted);
    EXPECT_TRUE(placed);
}

TEST_F(EmberFunctions, CommandsAndInterpolation)
{
    KSCommandMgr* commands = globals->getCommandMgr();
    // Succeeds only when the child "word" is "yes". The handler reads arg without a null check, so
    // it has to receive a node even when the script passes none; the default "" then makes it
    // return false, seen as 0.
    commands->addCommand("echo", [](const KSPropertyNode* arg, KSPropertyNode*) {
        return std::string(arg->getStringValue("word", "")) == "yes";
    });
    EXPECT_EQ(eval("_avcommand(\"echo\")"), "0");
    // The command gets the _g member of the node object, not the object itself.
    EXPECT_EQ(eval("var n = props.Node.new(); n.setValue(\"word\", \"yes\"); _avcommand(\"echo\", n._g)"), "1");
    // An unknown command gives 0, just like a command that fails, and raises no script error.
    EXPECT_EQ(eval("_avcommand(\"no-such-command\")"), "0");
    for (const char* bad : {"_avcommand(1);", "_avcommand(\"echo\", 1);", "_avcommand();"})
        EXPECT_EQ(errorOf(bad), "bad arguments to avcommand()") << bad;
    // Without an interpolation manager the last target is set at once.
    EXPECT_EQ(eval("_interpolate(\"/moving\", [5, 1, 9, 2, 7])"), "<nil>");
    // The vector is read as pairs of target and time: 5 with 1, then 9 with 2. The trailing 7 has
    // no partner and is ignored, so the last target is 9.
    EXPECT_EQ(avGetNode("/moving")->getDoubleValue(), 9);
    // A second argument that is not a vector is tolerated, and the node is still created. A path
    // that is not a string also gives nil without an error.
    EXPECT_EQ(eval("_interpolate(\"/made\", 3)"), "<nil>");
    EXPECT_NE(avGetNode("/made"), nullptr);
    EXPECT_EQ(eval("_interpolate(5, [1, 1])"), "<nil>");
    EXPECT_EQ(eval("_cmdarg() == nil"), "1");
}

TEST_F(EmberFunctions, FileHelpersAnswerOnlyInsideTheWhitelist)
{
    // The names are written out of order so that the listing has to sort them, by byte value: "Z"
    // comes before "a". The nested file makes "sub" appear, while inner.txt itself must not, as
    // the listing does not descend.
    for (const char* name : {"b.txt", "a.txt", "Z.txt", ".hidden", "sub/inner.txt"})
        avtest::writeFile(data / "listing" / name, "x");
    // What `LC_ALL=C ls -a` gives, less the hidden entries ("." and ".." stay).
    EXPECT_EQ(eval("var names = directory(\"" + (data / "listing").utf8Str() + "\"); var t = \"\"; "
                   "foreach (var n; names) t ~= n ~ \" \"; t;"),
              ". .. Z.txt a.txt b.txt sub ");
    // A plain file and a missing directory both give nil, not an error.
    EXPECT_EQ(eval("directory(\"" + (data / "listing/a.txt").utf8Str() + "\") == nil"), "1");
    EXPECT_EQ(eval("directory(\"" + (data / "none").utf8Str() + "\") == nil"), "1");
    LogCapture log(KS_ALERT);
    EXPECT_EQ(eval("directory(\"/etc\") == nil"), "1");
    // The nil result alone could also mean a missing directory, so the log message is what shows
    // that access was denied.
    EXPECT_TRUE(LogCapture::contains(log.take(), "directory(): listing '/etc' denied (unauthorized directory"));
    EXPECT_EQ(errorOf("directory(1);"), "bad arguments to directory()");

    EXPECT_EQ(eval("finddata(\"listing/a.txt\")"), (data / "listing/a.txt").utf8Str());
    EXPECT_EQ(eval("finddata(\"listing/none.txt\")"), "");
    // A path outside the whitelist is not disclosed, although it exists.
    EXPECT_EQ(eval("finddata(\"../../../../../../../../etc/hostname\")"), "");
    EXPECT_EQ(eval("resolvepath(\"/etc/hostname\")"), "");
    EXPECT_EQ(eval("resolvepath(\"missing/thing.xml\")"), "");
    // The messages name findDataDir() and resolveDataPath(), not the script names finddata() and
    // resolvepath(), and they are compared in full.
    EXPECT_EQ(errorOf("finddata();"), "bad arguments to findDataDir()");
    EXPECT_EQ(errorOf("resolvepath(2);"), "bad arguments to resolveDataPath()");
}

} // namespace
