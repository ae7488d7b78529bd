// Add-on versions: the grammar with its refusals, the text forms, the order (against
// PEP 440 as python3-packaging implements it) and the script class.

#include "src/Addons/addon_version.hpp"
#include "src/Addons/tests/addon_test_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/platform/child_process.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using namespace aerovane::addons;
using Type = AddonVersionSuffixPrereleaseType;

namespace {

// Begins with the quote that closes the refused text, so it is appended directly after "invalid
// add-on version number: '" and that text.
const std::string kVersionForm =
    "' (expected form is MAJOR.MINOR.PATCHLEVEL[{a|b|rc}N1][.devN2] where N1 and N2 are positive integers)";
// The same tail for a refused suffix; here the quoted text is the suffix alone, without the three
// numbers.
const std::string kSuffixForm = "' (expected form is [{a|b|rc}N1][.devN2] where N1 and N2 are positive integers)";

TEST(AddonVersion, ParsesFieldsAndPrintsTheNormalForm)
{
    struct Case {
        const char* text;
        AddonVersion::Components fields;
        const char* printed;
    };
    // Leading zeros vanish in the printed form: 01.002.0003 prints as 1.2.3 and b007 as b7. A
    // suffix without a prerelease part has type none and number 0, and one without a development
    // part has false and 0. 2147483647 is the largest 32-bit signed value and must still be
    // accepted in any of the places tried here.
    const Case cases[] = {
        {"1.2.3", {1, 2, 3, AddonVersionSuffix()}, "1.2.3"},
        {"01.002.0003", {1, 2, 3, AddonVersionSuffix()}, "1.2.3"},
        {"1.2.3a1.dev2", {1, 2, 3, AddonVersionSuffix(Type::a, 1, true, 2)}, "1.2.3a1.dev2"},
        {"1.2.3.dev4", {1, 2, 3, AddonVersionSuffix(Type::none, 0, true, 4)}, "1.2.3.dev4"},
        {"1.2.3rc10", {1, 2, 3, AddonVersionSuffix(Type::rc, 10, false, 0)}, "1.2.3rc10"},
        {"0.0.0b007", {0, 0, 0, AddonVersionSuffix(Type::b, 7, false, 0)}, "0.0.0b7"},
        {"2147483647.0.0", {2147483647, 0, 0, AddonVersionSuffix()}, "2147483647.0.0"},
        {"1.2.3rc2147483647.dev2147483647", {1, 2, 3, AddonVersionSuffix(Type::rc, 2147483647, true, 2147483647)},
         "1.2.3rc2147483647.dev2147483647"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const AddonVersion v(c.text);
        EXPECT_EQ(v.components(), c.fields);
        EXPECT_EQ(v.str(), c.printed);
        EXPECT_EQ(AddonVersion(v.str()), v);  // the text form reads back
        // The C-string and std::string constructors must agree; the line above this one already
        // went through the std::string form with the printed text.
        EXPECT_EQ(AddonVersion(std::string(c.text)), v);
        std::ostringstream out;
        out << v;
        EXPECT_EQ(out.str(), c.printed);
    }
    EXPECT_EQ(AddonVersion().str(), "0.0.0");
    EXPECT_EQ(AddonVersionSuffix("").str(), "");
    EXPECT_EQ(AddonVersionSuffix(""), AddonVersionSuffix());
    // An empty suffix text is valid and means no suffix, so it adds nothing to the printed
    // version.
    EXPECT_EQ(AddonVersion(1, 2, 3, AddonVersionSuffix("")).str(), "1.2.3");
    EXPECT_EQ(AddonVersionSuffix("b2.dev3").str(), "b2.dev3");
    // Numbers the text form hides still make suffixes differ.
    EXPECT_EQ(AddonVersionSuffix(Type::none, 5, false, 0).str(), "");
    EXPECT_NE(AddonVersionSuffix(Type::none, 5, false, 0), AddonVersionSuffix());
    // The flag is false in both, so neither prints a development part, yet the numbers 1 and 2
    // still decide the order.
    EXPECT_LT(AddonVersionSuffix(Type::none, 0, false, 1), AddonVersionSuffix(Type::none, 0, false, 2));
    // Numeric construction checks nothing.
    const AddonVersion odd(1, -2, 3);
    EXPECT_EQ(odd.str(), "1.-2.3");
    // The order is settled at the minor number, -2 against 0, so the patch level 3 no longer
    // matters.
    EXPECT_LT(odd, AddonVersion("1.0.0"));
}

TEST(AddonVersion, RefusesTextsOutsideTheGrammar)
{
    struct Case {
        std::string text;
        std::string message;  // the whole message; empty: the invalid-version one
        std::string quoted;   // the exception's text
    };
    // Builds the whole message for texts whose three numbers are fine but whose remainder is not a
    // valid suffix.
    const auto suffix = [](const std::string& s) { return "invalid add-on version suffix: '" + s + kSuffixForm; };
    // Where the fault lies decides the message. In 1.2 the numbers are incomplete, so the whole
    // text is quoted; in 1.2.3x the numbers are read and only "x" is refused and quoted. A number
    // of zero has its own message, which repeats the digits as written: b00 reports 00. The entry
    // with a NUL gives its length, 8, because a plain literal would end after 1.2.3 and be
    // accepted.
    const std::vector<Case> cases = {
        {"1.2", "", "1.2"}, {"1", "", "1"}, {"", "", ""}, {".1.2.3", "", ".1.2.3"}, {"1..2.3", "", "1..2.3"},
        {"1.2.", "", "1.2."}, {"1.2.a1", "", "1.2.a1"}, {"+1.2.3", "", "+1.2.3"}, {" 1.2.3", "", " 1.2.3"},
        {"v1.2.3", "", "v1.2.3"}, {"123456789012345678901234567890", "", "123456789012345678901234567890"},
        {"1.2.3x", suffix("x"), "x"}, {"1.2.3-rc1", suffix("-rc1"), "-rc1"}, {"1.2.3 ", suffix(" "), " "},
        {"1.2.3.4", suffix(".4"), ".4"}, {"1.2.3.", suffix("."), "."}, {"1.2.3a", suffix("a"), "a"},
        {"1.2.3A1", suffix("A1"), "A1"}, {"1.2.3a1b2", suffix("a1b2"), "a1b2"}, {"1.2.3.dev", suffix(".dev"), ".dev"},
        {"1.2.3.devx", suffix(".devx"), ".devx"}, {"1.2.3a1.dev2x", suffix("a1.dev2x"), "a1.dev2x"},
        {"1.2.3a.dev1", suffix("a.dev1"), "a.dev1"}, {std::string("1.2.3\0a1", 8), suffix(std::string("\0a1", 3)), ""},
        {"1.2.3a0", "invalid add-on version suffix: 'a0' (prerelease number must be greater than or equal to 1, but got 0)",
         "a0"},
        {"1.2.3b00",
         "invalid add-on version suffix: 'b00' (prerelease number must be greater than or equal to 1, but got 00)", "b00"},
        {"1.2.3.dev0",
         "invalid add-on version suffix: '.dev0' (development release number must be greater than or equal to 1, but got 0)",
         ".dev0"},
        {"1.2.3rc1.dev0",
         "invalid add-on version suffix: 'rc1.dev0' (development release number must be greater than or equal to 1, but "
         "got 0)",
         "rc1.dev0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string expected =
            c.message.empty() ? "invalid add-on version number: '" + c.text + kVersionForm : c.message;
        try {
            AddonVersion v(c.text);
            ADD_FAILURE() << "accepted as " << v;
        } catch (const ks_format_exception& e) {
            // The message is read as a C string, so with an embedded NUL it ends early; the
            // expected text is cut to the same length. For other texts this proves only a common
            // beginning, which is why the full comparison follows.
            EXPECT_EQ(std::string(e.getMessage(), std::strlen(e.getMessage())), expected.substr(0, std::strlen(e.getMessage())));
            if (c.text.find('\0') == std::string::npos) {
                EXPECT_EQ(e.getMessage(), expected);
                EXPECT_STREQ(e.getText(), c.quoted.c_str());
            }
            EXPECT_STREQ(e.getOrigin(), "");
        }
    }
    // The C-string constructor stops at the NUL as every C string does.
    EXPECT_THROW(AddonVersionSuffix("-"), ks_format_exception);
    // A null pointer must be refused with the same exception type as a malformed text.
    EXPECT_THROW(AddonVersion(static_cast<const char*>(nullptr)), ks_format_exception);
}

TEST(AddonVersion, NumbersBeyond32BitsAreRangeErrors)
{
    // The first two are one above the largest 32-bit signed value, in the major and minor places.
    // 4294967296 is 2 to the power 32, which would become 0 if it were merely cut to 32 bits. The
    // suffix numbers have the same limit. The second member is the digit run the message must
    // quote, not the whole version.
    const std::pair<const char*, const char*> cases[] = {
        {"2147483648.0.0", "2147483648"},
        {"0.2147483648.0", "2147483648"},
        {"0.0.4294967296", "4294967296"},
        {"1.2.3a99999999999", "99999999999"},
        {"1.2.3.dev2147483648", "2147483648"},
        // The major number is read before the rest is looked at.
        {"99999999999x", "99999999999"},
    };
    for (const auto& [text, digits] : cases) {
        SCOPED_TRACE(text);
        try {
            AddonVersion v(text);
            ADD_FAILURE() << "accepted as " << v;
        } catch (const ks_range_exception& e) {
            EXPECT_EQ(e.getMessage(), std::string("doesn't fit in the specified type: '") + digits + "'");
        }
    }
    // Leading zeros do not count against the range.
    EXPECT_EQ(AddonVersion("000000000002147483647.0.0").majorNumber(), 2147483647);
}

// The order chain and a few neighbours, all valid in both grammars, compared pairwise with
// what packaging.version.Version says (run here, so the reference is the installed one).
TEST(AddonVersion, OrderAgreesWithPep440)
{
    // The first ten entries must stay in strictly rising order, since the loop at the end compares
    // neighbours among them; add other texts after them. 01.002.0003 and 1.2.3 are equal on
    // purpose, so that the equality sign occurs off the diagonal too.
    const std::vector<std::string> texts = {
        "1.0.0.dev1", "1.0.0.dev2", "1.0.0a1.dev2", "1.0.0a1", "1.0.0a2", "1.0.0b1", "1.0.0rc1.dev1", "1.0.0rc1",
        "1.0.0",      "1.0.1.dev1", "01.002.0003",  "1.2.3",   "2.0.0.dev1", "1.9.9", "1.0.0rc10", "1.0.0b2.dev3",
        "0.0.1",      "10.0.0",     "9.99.999"};
    // The texts are passed as arguments, and the script must answer with one line for each, in the
    // same order.
    std::vector<std::string> argv = {"/usr/bin/python3", KS_TEST_DIR "/version_reference.py"};
    argv.insert(argv.end(), texts.begin(), texts.end());
    auto python = keelson::platform::ChildProcess::start(argv, true);
    ASSERT_TRUE(python) << "python3-packaging (deps/addons.txt) is needed";
    // The output is read to its end before the exit status is asked for, so the child is not left
    // waiting for a reader.
    std::vector<std::string> lines;
    for (std::string line; python->readLine(line);)
        lines.push_back(line);
    ASSERT_EQ(python->wait(), 0) << "python3-packaging (deps/addons.txt) is needed";
    // The loop below indexes both lists with one counter, so a missing line must stop the test
    // here.
    ASSERT_EQ(lines.size(), texts.size());

    for (size_t i = 0; i < texts.size(); ++i) {
        const AddonVersion v(texts[i]);
        std::string signs;
        for (const std::string& other : texts) {
            const AddonVersion w(other);
            // Equality is concluded when neither side is lower, so the sign rests on the less-than
            // operator alone. For 1.0.0.dev1 the row is an equals sign, then fifteen lower signs,
            // one greater sign for 0.0.1 and two more lower signs, 19 in all.
            signs += v < w ? '<' : w < v ? '>' : '=';
            // The other operators are tied to less-than and equality for all pairs, so that none
            // can drift from the order checked against Python.
            EXPECT_EQ(v == w, !(v != w));
            EXPECT_EQ(v <= w, !(w < v));
            EXPECT_EQ(v >= w, !(v < w));
            EXPECT_EQ(v > w, w < v);
        }
        // The line also carries the normal form, so 01.002.0003 must come out as 1.2.3 on both
        // sides.
        EXPECT_EQ(v.str() + " " + signs, lines[i]) << texts[i];
    }
    // The chain itself, in case both sides were wrong alike.
    for (size_t i = 0; i + 1 < 10; ++i)
        EXPECT_LT(AddonVersion(texts[i]), AddonVersion(texts[i + 1])) << texts[i] << " < " << texts[i + 1];
}

TEST(AddonVersion, ImpossibleSuffixTypeIsAnError)
{
    // Construction accepts the impossible value 7 without complaint; the error appears only when
    // the suffix is turned into text.
    const AddonVersionSuffix bad(static_cast<Type>(7), 1, false, 0);
    try {
        bad.str();
        ADD_FAILURE();
    } catch (const ks_error& e) {
        EXPECT_STREQ(e.getMessage(),
                     "unexpected value for member of aerovane::addons::AddonVersionSuffixPrereleaseType: 7");
    }
}

class AddonVersionScript : public ::testing::Test
{
protected:
    // Runs once before the tests of this class, so the script type is set up before newVersion
    // hands a version to a script.
    static void SetUpTestSuite() { AddonVersion::setupGhost(); }

    std::string run(const std::string& src)
    {
        // Gives scripts a function that builds a version from its first argument. ScriptHost::run
        // protects the value from garbage collection before it creates the globals, so it survives
        // until the script has run.
        emRef make = ember::toEmberCallable(host.c, [](const ember::CallContext& cc) {
            return cc.toEmber(AddonVersionRef(new AddonVersion(cc.requireArg<std::string>(0))));
        });
        return host.run(src, {{"newVersion", make}});
    }

    // GoogleTest makes a new fixture object for each test, so each has its own context. Several
    // calls of run in one test share that context, but each gets new globals.
    addontest::ScriptHost host;
};

TEST_F(AddonVersionScript, ReadsAndComparesVersions)
{
    // The print function joins its arguments without separators and truth values appear as 1 or 0.
    // The first call gives 1001: 1.2.3 is greater than 1.2.3a1, not lower or equal, not equal, and
    // different. An absent suffix reads as empty text, hence the empty brackets, and the surplus
    // argument 99 to str is ignored.
    EXPECT_EQ(run("var v = newVersion(\"1.2.3\"); var w = newVersion(\"1.2.3a1\");"
                  "print(v.greaterThan(w), v.lowerThanOrEqual(w), v.equal(w), v.nonEqual(w), \" \");"
                  "print(v.lowerThan(w), v.greaterThanOrEqual(w), w.lowerThan(v), v.equal(newVersion(\"01.2.3\")), \" \");"
                  "print(v.majorNumber, v.minorNumber, v.patchLevel, \"[\", v.suffix, \"] \", w.suffix, \" \", v.str(), "
                  "\" \", newVersion(\"0.1.2.dev3\").str(99));"),
              "1001 0111 123[] a1 1.2.3 0.1.2.dev3");
    // A hash whose parents hold a version is taken as that version.
    EXPECT_EQ(run("var v = newVersion(\"2.0.0\"); var h = {parents: [newVersion(\"1.0.0\")]};"
                  "print(v.greaterThan(h));"),
              "1");
}

TEST_F(AddonVersionScript, WrongArgumentsAreScriptErrors)
{
    // The "error: " in front is added by ScriptHost::run. Reading and writing an unknown member
    // fail with different texts, and a known member refuses writing. In the last entry the method
    // is taken off its object and called alone, so it has no object to work on and reports nil.
    const std::pair<const char*, const char*> cases[] = {
        {"newVersion(\"1.0.0\").equal(nil);",
         "error: addons.AddonVersion.equal: argument #0 must be an addons.AddonVersion, got nil"},
        {"newVersion(\"1.0.0\").greaterThan(\"1.0.0\");",
         "error: addons.AddonVersion.greaterThan: argument #0 must be an addons.AddonVersion, got a string"},
        {"newVersion(\"1.0.0\").lowerThan(3);",
         "error: addons.AddonVersion.lowerThan: argument #0 must be an addons.AddonVersion, got a number"},
        {"newVersion(\"1.0.0\").nonEqual({});",
         "error: addons.AddonVersion.nonEqual: argument #0 must be an addons.AddonVersion, got another value"},
        {"newVersion(\"1.0.0\").lowerThanOrEqual();", "error: Missing required arg #0"},
        {"var v = newVersion(\"1.0.0\"); v.majorNumber = 2;", "error: ghost: Write protected member: majorNumber"},
        {"var v = newVersion(\"1.0.0\"); v.other = 2;", "error: ghost: No such member: other"},
        {"newVersion(\"1.0.0\").other;", "error: No such member: other"},
        {"var f = newVersion(\"1.0.0\").equal; f(newVersion(\"1.0.0\"));",
         "error: method called on object of wrong type: is 'nil' expected 'addons.AddonVersion'"},
    };
    for (const auto& [src, expected] : cases)
        EXPECT_EQ(run(src), expected) << src;
    // A bad text given to the constructor reaches the script as an error.
    const std::string bad = run("newVersion(\"1.2\");");
    // Only the part naming the refused text is looked for, as the words around it are not fixed by
    // this test.
    EXPECT_NE(bad.find("invalid add-on version number: '1.2'"), std::string::npos) << bad;
}

} // namespace
