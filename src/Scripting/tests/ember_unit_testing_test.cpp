// The unit-test commands over test files in the data folder: what runs in which order and
// what each test logs, the four checks' rules and messages, the commands' answers, the
// folder run, and the refusals (outside the read whitelist, "..", other files, syntax errors).

#include "ember_test_support.hpp"

#include <algorithm>

namespace {

const char* kTests = R"(var log = [];
var setUp = func { append(log, "setUp"); };
var tearDown = func { append(log, "tearDown"); };
var util = func { append(log, "util"); };
var test_a = func { append(log, "a"); unitTest.assert(1 == 1, "never"); };
var test_fail = func {
    append(log, "fail");
    unitTest.assert(0, "m");
    append(log, "after");
};
var test_x = 5;
)";

// The system is already running when a test writes its files, so nothing here is loaded at
// start-up: the commands read the test files when they are run. Relative paths given to run() are
// found below the data folder's Ember folder.
class EmberUnitTest : public avtest::EmberTest
{
protected:
    void SetUp() override
    {
        EmberTest::SetUp();
        start();
    }
    bool run(const std::string& command, const std::string& path)
    {
        KSPropertyNode_ptr arg = new KSPropertyNode;
        arg->setStringValue("path", path);
        return globals->getCommandMgr()->execute(command, arg.get(), globals->getPropRoot());
    }
    /// The texts logged at ember class while `f` runs.
    template <typename F>
    std::vector<std::string> logOf(F&& f)
    {
        // Captures from debug level up so that low-priority lines are not lost; messages of other
        // classes are dropped below.
        avtest::LogCapture log(KS_DEBUG);
        f();
        std::vector<std::string> out;
        for (const auto& m : log.take())
            if (m.debugClass == KS_EMBER)
                out.push_back(m.text);
        return out;
    }
    static bool has(const std::vector<std::string>& lines, const std::string& text)
    {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    static bool hasPrefix(const std::vector<std::string>& lines, const std::string& text)
    {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test
        // and not a search.
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(text, 0) == 0; });
    }
};

TEST_F(EmberUnitTest, TestsRunBetweenSetUpAndTearDownAndReportTheirOutcome)
{
    script("Tests/basic.emt", kTests);
    const std::string file = (data / "Ember" / "Tests" / "basic.emt").utf8Str();
    // Set to the opposite of the expected answer, so that false must come from the command.
    bool ok = true;
    const auto lines = logOf([&] { ok = run("ember-test", "Tests/basic.emt"); });
    EXPECT_FALSE(ok);  // a test failed
    EXPECT_TRUE(has(lines, "test_a: Test passed"));
    EXPECT_TRUE(has(lines, "test_fail: Test failure:m\n\tat: " + file + ": 8"));
    EXPECT_TRUE(has(lines, "Skipping non-function test member:test_x"));
    EXPECT_TRUE(has(lines, "1 passed, 1 failed"));
    // test_a and test_fail each between setUp and tearDown; test_x gets setUp only; util never.
    const std::string ns = "globals[\"_test_" + file + "\"]";
    std::string order = eval("var s = \"\"; foreach (var e; " + ns + ".log) s ~= e ~ \" \"; s");
    size_t setUps = 0;
    for (size_t at = order.find("setUp"); at != std::string::npos; at = order.find("setUp", at + 1))
        ++setUps;
    EXPECT_EQ(setUps, 3u) << order;
    EXPECT_NE(order.find("setUp a tearDown"), std::string::npos) << order;
    // tearDown runs even though the test failed, and "after" is missing because a failed assert
    // ends the test function at once.
    EXPECT_NE(order.find("setUp fail tearDown"), std::string::npos) << order;
    EXPECT_EQ(order.find("after"), std::string::npos) << order;
    EXPECT_EQ(order.find("util"), std::string::npos) << order;

    // A number and a string with the same value count as equal here, and a file whose tests all
    // pass makes the command return true.
    script("Tests/pass.emt", "var test_one = func { unitTest.assert_equal(1, \"1\"); };");
    EXPECT_TRUE(run("ember-test", (data / "Ember" / "Tests" / "pass.emt").utf8Str()));
}

TEST_F(EmberUnitTest, ChecksFailWithTheirMessages)
{
    // An empty string passes assert while nil does not. "100% off" must come out unchanged, so a
    // message is not used as a format. Two vectors with equal contents are still different
    // objects, and print as nothing. As doubles, 1.1 - 1.0 is slightly more than 0.1, so that pair
    // fails its tolerance.
    const struct {
        const char* body;
        const char* logged;  // "" : the test passes
    } cases[] = {
        {"unitTest.assert(\"\")", ""},
        {"unitTest.assert(nil)", "Test failure:"},
        {"unitTest.fail(\"100% off\")", "Test failure:100% off"},
        {"unitTest.assert_equal(1, \"1\")", ""},
        {"unitTest.assert_equal([1], [1])", "Test failure:assert_equal failed; expected:, actual:"},
        {"unitTest.assert_equal(2, 3, \"n\")", "Test failure:n; expected:2, actual:3"},
        {"unitTest.assert_doubles_equal(1.0, 1.05, 0.1)", ""},
        {"unitTest.assert_doubles_equal(1.0, 1.1, 0.1, \"d\")", "Test failure:d; expected:1.000000, actual:1.100000"},
        {"unitTest.assert_doubles_equal(1, 1, nil)", "Test failure:"},  // not a number: an error, no failure record
    };
    for (const auto& c : cases) {
        // Every case overwrites the same file, so each run has to read and compile it anew.
        script("Tests/case.emt", std::string("var test_case = func { ") + c.body + "; };");
        const auto lines = logOf([&] { run("ember-test", "Tests/case.emt"); });
        if (!*c.logged)
            EXPECT_TRUE(has(lines, "test_case: Test passed")) << c.body;
        else if (std::string(c.body).find("nil)") != std::string::npos && std::string(c.body).find("doubles") != std::string::npos)
            EXPECT_TRUE(hasPrefix(lines, "Ember runtime error: Fatal error in Ember call: Not a number")) << c.body;
        else
            EXPECT_TRUE(hasPrefix(lines, std::string("test_case: ") + c.logged)) << c.body;
    }
    // A failure in setUp fails the test; a second assert failure in tearDown is refused.
    script("Tests/setup.emt", "var setUp = func { unitTest.fail(\"s\"); };\n"
                              "var tearDown = func { unitTest.assert(0); };\nvar test_t = func {};\n");
    const auto lines = logOf([&] { run("ember-test", "Tests/setup.emt"); });
    EXPECT_TRUE(hasPrefix(lines, "test_t: Test failure:s"));
    // tearDown still runs after the failure in setUp. Its own failing assert then finds the test
    // already marked as failed and raises an error, and the first message stays the reported one.
    EXPECT_TRUE(has(lines, "Ember runtime error: Active test already failed"));
    // Outside a test.
    EXPECT_EQ(errorOf("unitTest.fail()"), "No active test in progress");
    EXPECT_EQ(errorOf("unitTest.assert()"), "Missing required arg #0");
    // Arguments are counted from 0, so #2 is the third one, the tolerance.
    EXPECT_EQ(errorOf("unitTest.assert_doubles_equal(1, 2)"), "Missing required arg #2");
    // A check that holds needs no active test; only a failure has to be recorded in one.
    EXPECT_EQ(eval("unitTest.assert(1) == nil"), "1");
}

TEST_F(EmberUnitTest, RefusedFilesRunNothing)
{
    // The brace is never closed, so the file is refused by the parser before any of it runs.
    script("Tests/broken.emt", "var test_b = func { ;\n");
    script("Tests/plain.emb", "var test_p = func {};");
    script("Tests/CAPS.EMT", "var test_c = func {};");
    avtest::writeFile(home / ".." / "outside.emt", "var test_o = func {};");
    const struct {
        std::string path;
        bool ok;
        const char* logged;
    } cases[] = {
        {"Tests/CAPS.EMT", true, "test_c: Test passed"},
        {"Tests/broken.emt", false, "Ember Test parse error: "},
        {"Tests/plain.emb", false, "not a Ember test file:"},
        {"Tests/missing.emt", false, "not a Ember test file:"},
        {"Tests", false, "not a Ember test file:"},
        {"Tests/../Tests/CAPS.EMT", false, "ember-test: access denied: "},
        {(home / ".." / "outside.emt").utf8Str(), false, "ember-test: access denied: "},
    };
    for (const auto& c : cases) {
        // Starts as the wrong answer, so a command that left the result unset could not pass. The
        // table also shows that the extension may be in capitals, and that ".." is refused even
        // when the path leads back to an accepted file.
        bool ok = !c.ok;
        const auto lines = logOf([&] { ok = run("ember-test", c.path); });
        EXPECT_EQ(ok, c.ok) << c.path;
        EXPECT_TRUE(hasPrefix(lines, c.logged)) << c.path;
    }
    // A file that does not parse leaves no namespace behind.
    EXPECT_EQ(eval("contains(globals, \"_test_" + (data / "Ember" / "Tests" / "broken.emt").utf8Str() + "\")"), "0");
}

TEST_F(EmberUnitTest, AFolderRunsEachTestFile)
{
    script("Dir/a.emt", "var test_1 = func {};");
    script("Dir/b.emt", "var test_2 = func { unitTest.fail(\"no\"); };");
    // This has the extension of an ordinary script, so the folder run must pass over it: two files
    // are processed, not three.
    script("Dir/c.emb", "var test_3 = func {};");
    const KSPath dir = data / "Ember" / "Dir";
    bool ok = true;
    const auto lines = logOf([&] { ok = run("ember-test-dir", dir.utf8Str()); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("Processing test file ", 0) == 0; }),
              2);
    EXPECT_TRUE(has(lines, "Processing test file Path \"" + (dir / "a.emt").utf8Str() + "\""));
    // The counts are added up over the folder, one pass from a.emt and one failure from b.emt, and
    // the single failure makes the whole command return false.
    EXPECT_TRUE(has(lines, "1 passed, 1 failed"));
    EXPECT_FALSE(run("ember-test-dir", (dir / "none").utf8Str()));
}

} // namespace
