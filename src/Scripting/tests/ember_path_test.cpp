// The script module os.path: the text members of path objects, the access check every
// path object carries (absolute paths inside the whitelists only), folder creation, removal
// and renaming as scripts see them, and the errors of bad calls.

#include "ember_test_support.hpp"

#include "keelson/platform/child_process.hpp"
#include "keelson/platform/filesystem.hpp"

namespace {

using avtest::LogCapture;
using avtest::writeFile;

// The first line a command prints.
std::string firstLine(const std::vector<std::string>& argv)
{
    // Nothing is thrown when the child can't be started: the line stays empty, and the comparison
    // or number parse in the calling test then fails.
    auto child = keelson::platform::ChildProcess::start(argv, true);
    std::string line;
    if (child) {
        // Only the first line is taken, and the wait follows the read, so the command has ended by
        // the time its text is used.
        child->readLine(line);
        child->wait();
    }
    return line;
}

// Starts the script system before each test body, so a test can go straight to eval() and
// errorOf().
class EmberPath : public avtest::EmberTest
{
protected:
    void SetUp() override
    {
        EmberTest::SetUp();
        start();
    }
    // A script literal of a text.
    static std::string quoted(const std::string& text)
    {
        // Escapes the two characters that would end or alter a script literal: C:\data is written
        // as "C:\\data", which the script reads back as C:\data. Other characters pass through
        // unchanged.
        std::string out = "\"";
        for (char ch : text) {
            if (ch == '"' || ch == '\\')
                out += '\\';
            out += ch;
        }
        return out + "\"";
    }
    std::string member(const std::string& path, const std::string& name)
    {
        // The name is pasted in as script source, so it can be a plain member such as str or a
        // whole call such as isAbsolute().
        return eval("os.path.new(" + quoted(path) + ")." + name);
    }
};

TEST_F(EmberPath, TextMembersSplitThePath)
{
    // The dots are the tricky part. For a.tar.GZ, extension starts after the last dot (GZ), while
    // file_base stops at the first (a) and complete_lower_extension takes all that follows it
    // (tar.gz). A dot in a folder name doesn't count, so dir.d/file has no extension.
    const struct {
        const char* path;
        const char* member;
        const char* expected;
    } cases[] = {
        {"C:\\data\\x.TXT", "str", "C:/data/x.TXT"},
        {"C:\\data\\x.TXT", "file", "x.TXT"},
        {"C:\\data\\x.TXT", "dir", "C:/data"},
        {"C:\\data\\x.TXT", "base", "C:/data/x"},
        {"C:\\data\\x.TXT", "file_base", "x"},
        {"C:\\data\\x.TXT", "extension", "TXT"},
        {"C:\\data\\x.TXT", "lower_extension", "txt"},
        {"C:\\data\\x.TXT", "isAbsolute()", "1"},
        {"a.tar.GZ", "complete_lower_extension", "tar.gz"},
        {"a.tar.GZ", "extension", "GZ"},
        {"a.tar.GZ", "file_base", "a"},
        {"dir.d/file", "extension", ""},
        {"dir.d/file", "base", "dir.d/file"},
        {"/a/b/", "str", "/a/b"},
        {"rel/x", "isRelative()", "1"},
        {"", "isNull()", "1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(member(c.path, c.member), c.expected) << c.path << " " << c.member;
}

TEST_F(EmberPath, ObjectsShareTheirPathAndCopiesAreIndependent)
{
    // Assigning a path object shares it, so the append through b shows up in a. It also puts in
    // the separator: /x becomes /x/y.
    EXPECT_EQ(eval("var a = os.path.new(\"/x\"); var b = a; b.append(\"y\"); a.str"), "/x/y");
    // Going through a.str makes a second object, so a keeps /x. Unlike append, concat adds its
    // text with no separator, giving /x.txt.
    EXPECT_EQ(eval("var a = os.path.new(\"/x\"); var b = os.path.new(a.str); b.concat(\".txt\"); a.str ~ \" \" ~ b.str"),
              "/x /x.txt");
    // Four backslashes here are two in the script and one in the path, which set() then stores as
    // a forward slash.
    EXPECT_EQ(eval("var a = os.path.new(\"/x\"); a.set(\"C:\\\\y\"); a.str"), "C:/y");
    // nil, nothing or another path object: the empty path, which is nowhere.
    for (const char* arg : {"", "nil", "os.path.new(\"/etc\")"}) {
        const std::string p = std::string("var p = os.path.new(") + arg + ");";
        // The digits are isNull, exists, canRead and canWrite in turn. An object made from /etc
        // that had copied its path would answer 0 to isNull.
        EXPECT_EQ(eval(p + "p.isNull() ~ p.exists() ~ p.canRead() ~ p.canWrite()"), "1000") << arg;
    }
}

TEST_F(EmberPath, RealpathOfAMissingPathIsTheAbsoluteForm)
{
    // The tool's -m option accepts missing components, so it can serve as the reference for a path
    // whose folders don't exist. The x/.. pair has to cancel out in both answers.
    const KSPath missing = home / "no-such-folder/x/../y.txt";
    EXPECT_EQ(member(missing.utf8Str(), "realpath"), firstLine({"realpath", "-m", missing.utf8Str()}));
    // A child process inherits the working folder, so pwd gives the folder the relative path must
    // be resolved against: rel/../other/z ends as other/z below it.
    const std::string cwd = firstLine({"pwd"});
    EXPECT_EQ(member("rel/../other/z", "realpath"), firstLine({"realpath", "-m", cwd + "/rel/../other/z"}));
}

// The whitelists decide reading and writing; existence is answered for any path.
TEST_F(EmberPath, AccessFollowsTheWhitelistsAndRelativePathsAreRefused)
{
    writeFile(home / "Export/readme.txt", "x");
    const KSPath outside = KSPath(keelson::platform::temporaryFolder()) / "vanesim-path-test-outside.txt";
    writeFile(outside, "x");
    // Each digit is one answer. For example 00100 for new.txt means a file that is missing and so
    // not readable, yet may be written.
    const struct {
        std::string path;
        const char* expected;  // exists canRead canWrite isFile isDir
    } cases[] = {
        {(home / "Export/readme.txt").utf8Str(), "11110"},
        {(home / "Export").utf8Str(), "11001"},  // a folder: readable; writable only below
        {outside.utf8Str(), "10010"},
        {(home / "Export/new.txt").utf8Str(), "00100"},
    };
    for (const auto& c : cases) {
        const std::string p = "var p = os.path.new(" + quoted(c.path) + ");";
        EXPECT_EQ(eval(p + "p.exists() ~ p.canRead() ~ p.canWrite() ~ p.isFile() ~ p.isDir()"), c.expected) << c.path;
    }
    // This file lies in the shared temporary folder and not under home, so the test removes it
    // itself.
    keelson::platform::removeFile(outside.utf8Str());

    LogCapture log(KS_ALERT);
    EXPECT_EQ(eval("os.path.new(\"rel/x\").canRead()"), "0");
    // Other messages may be captured as well; one exact match is enough.
    bool logged = false;
    for (const auto& m : log.take()) {
        logged |= m.text == "os.path: file operation on 'Path \"rel/x\"' access denied (relative paths not accepted; use "
                            "realpath() to make a path absolute)";
    }
    EXPECT_TRUE(logged);
}

TEST_F(EmberPath, CreateDirMakesTheFoldersAboveThePath)
{
    const std::string umask = firstLine({"sh", "-c", "umask"});
    // The shell prints the mask in octal, so 0022 must be parsed in base 8 to give 18.
    const unsigned mask = unsigned(std::stoul(umask, nullptr, 8));
    // Writes a mode as stat's %a does, in octal without a leading zero: 0755 becomes "755".
    auto modeText = [](unsigned mode) {
        char text[8];
        std::snprintf(text, sizeof text, "%o", mode);
        return std::string(text);
    };
    // The script's modes are decimal numbers: 511 is 0777 and 448 is 0700. The expected modes are
    // those before the process mask; with a mask of 022, 0775 ends as 755 on disk.
    const struct {
        const char* relative;
        const char* mode;  // the script's argument, "" for none
        unsigned expected;
    } cases[] = {
        {"Export/a/b/c", "", 0755},
        {"Export/m511/x", "511", 0775},  // others never get write permission
        {"Export/m448/x", "448", 0700},
    };
    for (const auto& c : cases) {
        const KSPath path = home / c.relative;
        EXPECT_EQ(eval("os.path.new(" + quoted(path.utf8Str()) + ").create_dir(" + c.mode + ")"), "0") << c.relative;
        EXPECT_TRUE(path.dirPath().isDir()) << c.relative;
        EXPECT_FALSE(KSPath(path.utf8Str()).exists()) << "the last component is never made";
        // Looks at the folder that holds the path, Export/a/b in the first case, as that is the
        // deepest one created.
        EXPECT_EQ(firstLine({"stat", "-c", "%a", path.dir()}), modeText(c.expected & ~mask)) << c.relative;
    }
    // Outside the write whitelist nothing is made.
    const KSPath refused = data / "made-by-script/x";
    // A refused path gives the code -3 and no script error, for a place outside the whitelist and
    // for a relative path alike.
    EXPECT_EQ(eval("os.path.new(" + quoted(refused.utf8Str()) + ").create_dir()"), "-3");
    EXPECT_FALSE(refused.dirPath().exists());
    EXPECT_EQ(eval("os.path.new(\"x\").create_dir()"), "-3");
    // A mode that isn't a number is different: it raises a script error.
    EXPECT_EQ(errorOf("os.path.new(" + quoted((home / "Export/q/x").utf8Str()) + ").create_dir(\"abc\")"),
              "Fatal error in method call: Not a number");
}

TEST_F(EmberPath, RemoveAndRenameStayInsideTheWriteWhitelist)
{
    const KSPath from = home / "Export/from.txt", to = home / "Export/to.txt";
    writeFile(from, "data");
    const std::string p = "var p = os.path.new(" + quoted(from.utf8Str()) + ");";
    // Refused targets: relative, outside the write whitelist, a path object.
    for (const std::string target : {std::string("\"rel.txt\""), quoted((data / "x.txt").utf8Str()), std::string("p")}) {
        // A refused rename gives 0 and leaves the object on its old path, with the file still
        // there.
        EXPECT_EQ(eval(p + "p.rename(" + target + ") ~ p.str"), "0" + from.utf8Str()) << target;
        EXPECT_TRUE(KSPath(from.utf8Str()).exists());
    }
    // After a successful rename the same object names the new file.
    EXPECT_EQ(eval(p + "p.rename(" + quoted(to.utf8Str()) + ") ~ p.str"), "1" + to.utf8Str());
    EXPECT_TRUE(KSPath(to.utf8Str()).exists());
    EXPECT_FALSE(KSPath(from.utf8Str()).exists());
    EXPECT_EQ(eval("os.path.new(" + quoted(to.utf8Str()) + ").remove()"), "1");
    EXPECT_FALSE(KSPath(to.utf8Str()).exists());
    const KSPath kept = data / "kept.txt";
    writeFile(kept, "x");
    // Refused removal also answers 0 rather than raising an error.
    EXPECT_EQ(eval("os.path.new(" + quoted(kept.utf8Str()) + ").remove()"), "0");
    EXPECT_TRUE(KSPath(kept.utf8Str()).exists());
}

TEST_F(EmberPath, BadCallsRaiseTheirErrors)
{
    // Methods need a path object as their "me", so exists taken off its object and called as a
    // plain function sees nil. Assigning to a member tells a known but read-only name (file) from
    // an unknown one (nothing).
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        {"os.path.new(\"/x\").append();", "Missing required arg #0"},
        {"os.path.new(\"/x\").concat();", "Missing required arg #0"},
        {"os.path.new(\"/x\").rename();", "Missing required arg #0"},
        {"os.path.standardLocation();", "Missing required arg #0"},
        {"os.path.standardLocation(\"home\");", "os.path.standardLocation: unknown type home"},
        {"var f = os.path.new(\"/x\").exists; f();", "method called on object of wrong type: is 'nil' expected 'os.path'"},
        {"var p = os.path.new(\"/x\"); p.file = 1;", "ghost: Write protected member: file"},
        {"var p = os.path.new(\"/x\"); p.nothing = 1;", "ghost: No such member: nothing"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.script), c.error) << c.script;
    // Location names are case-sensitive: HOME is known, while home is refused in the table above.
    EXPECT_EQ(eval("os.path.standardLocation(\"HOME\").isAbsolute()"), "1");
    // A hash whose parents lead to a path object works on that path.
    EXPECT_EQ(eval("var h = {parents: [os.path.new(\"rel\")]}; call(os.path.new(\"/x\").isRelative, [], h)"), "1");
}

} // namespace
