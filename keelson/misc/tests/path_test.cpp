/*
 * Pins down KSPath in four groups: text operations, cached status queries, operations that change
 * the file system, and locations taken from the environment. Tests that need real files build them
 * in a ScratchFolder and check the outcome through std::filesystem as well, so KSPath is not its
 * own witness. Where a refusal should be logged, a LogCapture is created before the failing call
 * and take() comes after the last call of interest, because take() detaches the sink. Two small
 * access checkers stand in for a policy that limits a path, and the location tests run in a
 * fixture that puts the environment back.
 */
#include "keelson/misc/path.hpp"

#include "log_capture.hpp"
#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

using keelson::testing::LogCapture;
using keelson::testing::ScratchFolder;
using keelson::testing::readFile;
using keelson::testing::writeFile;
using Strings = std::vector<std::string>;

namespace {

// Matches a substring of any message, so a test can check the stable part of a text while other
// warnings sit in the same list. An empty list gives false.
bool containsMessage(const std::vector<keelson::testing::LoggedMessage>& messages,
                     const std::string& part)
{
    for (const auto& m : messages)
        if (m.text.find(part) != std::string::npos)
            return true;
    return false;
}

// The flags are read, then write: a path guarded by this checker can be read but not written.
// Being a plain function, it has an address that tests can compare with accessChecker().
KSPath::AccessRights readOnlyChecker(const KSPath&) { return {true, false}; }
KSPath::AccessRights allowAllChecker(const KSPath&) { return {true, true}; }

// ---- Text -----------------------------------------------------------------------------

TEST(KSPathText, NormalisationAndComponents)
{
    // `complete` is compared with completeLowerExtension(), which lowers the case, while
    // `extension` keeps it: "x/y.tar.GZ" gives "GZ" for one and "tar.gz" for the other.
    struct Case {
        const char* input;
        const char* text;
        const char* file;
        const char* dir;
        const char* base;
        const char* fileBase;
        const char* extension;
        const char* complete;
        bool absolute;
    };
    // The rows fix the odd corners of slash handling. A trailing slash goes, so "C:/" becomes
    // "C:", which no longer counts as absolute. The doubled slash in front of a server name stays,
    // but "//" alone shrinks to "/". A doubled slash inside stays too, which is why the folder of
    // "a//b" is "a/". A dot in a folder name is no extension: "a.b/c" has none.
    const Case cases[] = {
        {"C:\\Data\\file.xml", "C:/Data/file.xml", "file.xml", "C:/Data", "C:/Data/file", "file",
         "xml", "xml", true},
        {"x/y.tar.GZ", "x/y.tar.GZ", "y.tar.GZ", "x", "x/y.tar", "y", "GZ", "tar.gz", false},
        {"a.b/c", "a.b/c", "c", "a.b", "a.b/c", "c", "", "", false},
        {"/etc", "/etc", "etc", "", "/etc", "etc", "", "", true},
        {"C:/", "C:", "C:", "", "C:", "C:", "", "", false},
        {"C:data", "C:data", "C:data", "", "C:data", "C:data", "", "", false},
        {"/", "/", "", "", "/", "", "", "", true},
        {"//", "/", "", "", "/", "", "", "", true},
        {"//server/share/", "//server/share", "share", "//server", "//server/share", "share", "",
         "", true},
        {"a//b", "a//b", "b", "a/", "a//b", "b", "", "", false},
        {"", "", "", "", "", "", "", "", false},
    };
    for (const Case& c : cases) {
        const KSPath p(c.input);
        // Adds the input to every failure in this round, since the expectations below print only
        // the two values compared.
        SCOPED_TRACE(c.input);
        EXPECT_EQ(p.utf8Str(), c.text);
        EXPECT_EQ(p.file(), c.file);
        EXPECT_EQ(p.dir(), c.dir);
        EXPECT_EQ(p.base(), c.base);
        EXPECT_EQ(p.fileBase(), c.fileBase);
        EXPECT_EQ(p.extension(), c.extension);
        EXPECT_EQ(p.completeLowerExtension(), c.complete);
        EXPECT_EQ(p.isAbsolute(), c.absolute);
    }
    EXPECT_EQ(KSPath("x/y.tar.GZ").lowerExtension(), "gz");
    // Empty pieces are dropped here, although utf8Str() keeps an inner "//".
    EXPECT_EQ(KSPath("/a//b/").pathComponents(), (Strings{"a", "b"}));
    EXPECT_EQ(KSPath("a/b").nativeText(), "a\\b");
    // Wide text is stored as UTF-8: U+00E9 becomes the two bytes C3 A9.
    EXPECT_EQ(KSPath(std::wstring(L"d/\u00e9t\u00e9")).utf8Str(), "d/\xc3\xa9t\xc3\xa9");
}

TEST(KSPathText, AppendConcatAndJoin)
{
    KSPath p("a");
    p.append("sub");
    EXPECT_EQ(p.utf8Str(), "a/sub");
    // A leading slash on the right side does not restart the path, unlike std::filesystem::path,
    // where "a" / "/sub" is "/sub". Exactly one separator is put between the parts, and none when
    // either side is empty.
    EXPECT_EQ((KSPath("a") / "/sub").utf8Str(), "a/sub");
    EXPECT_EQ((KSPath("a") / "").utf8Str(), "a");
    EXPECT_EQ((KSPath() / "x/y").utf8Str(), "x/y");
    EXPECT_EQ((KSPath("a") / "b\\c\\").utf8Str(), "a/b/c");
    // concat() adds raw text without a separator, here to the "a/sub" that append() left in p.
    p.concat(".xml");
    EXPECT_EQ(p.utf8Str(), "a/sub.xml");
    EXPECT_EQ(KSPath(KSPath("base"), "rel/f").utf8Str(), "base/rel/f");
    EXPECT_EQ(KSPath::join({KSPath("a"), KSPath("b")}, ";"), "a;b");
    EXPECT_EQ(KSPath::join({}, ";"), "");
}

TEST(KSPathText, SearchPathLists)
{
    // An empty entry at the front or in the middle is kept, but nothing is added after a trailing
    // separator: ";a" has two entries, "a;" has one and "" has none.
    EXPECT_EQ(splitSearchPath("a;;b"), (Strings{"a", "", "b"}));
    EXPECT_EQ(splitSearchPath(";a"), (Strings{"", "a"}));
    EXPECT_EQ(splitSearchPath("a;"), (Strings{"a"}));
    EXPECT_EQ(splitSearchPath(""), Strings{});
    // Each entry goes through the same normalisation as a single path: the backslash turns and the
    // trailing slash goes.
    const PathList paths = KSPath::pathsFromUtf8("x\\y;z/");
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].utf8Str(), "x/y");
    EXPECT_EQ(paths[1].utf8Str(), "z");
}

TEST(KSPathText, ByteOrderAndStreamForm)
{
    // Plain byte order, not alphabetical: 'B' (0x42) comes before 'a' (0x61).
    EXPECT_LT(KSPath("a/B"), KSPath("a/a"));
    EXPECT_LT(KSPath("a"), KSPath("a/"  "b"));
    EXPECT_LT(KSPath("a/z"), KSPath("a/\xc3\xa9"));  // unsigned bytes: 0xC3 after 'z'
    // The access checker takes no part in equality; only the text counts.
    EXPECT_EQ(KSPath("x", &readOnlyChecker), KSPath("x"));
    std::ostringstream out;
    out << KSPath("d/f.txt");
    EXPECT_EQ(out.str(), "Path \"d/f.txt\"");
}

TEST(KSPathText, FileUrls)
{
    EXPECT_EQ(KSPath("C:/x/y").toFileUrl(), "file:///C:/x/y");
    EXPECT_EQ(KSPath("/x/y").toFileUrl(), "file:///x/y");
    LogCapture log;
    // A relative path has no URL form: the result is empty and one warning names the path.
    EXPECT_EQ(KSPath("rel/y").toFileUrl(), "");
    const auto messages = log.take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Cannot convert relative path to a URL:rel/y");
}

TEST(KSPathText, LexicalNormalAndContainment)
{
    struct Case {
        const char* input;
        const char* normal;
    };
    // ".." removes the component before it if there is one. In "a/../../x" the first ".." uses up
    // "a" and the second stays, giving "../x". At the root there is nothing above, so "/../x" is
    // "/x", and a path with nothing left becomes ".".
    const Case cases[] = {
        {"a/b/../c", "a/c"},       {"a/./b//c", "a/b/c"}, {"../x", "../x"},
        {"a/../../x", "../x"},     {"/../x", "/x"},       {"C:/a/../b", "C:/b"},
        {"a/..", "."},             {"/", "/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KSPath(c.input).lexicallyNormal().utf8Str(), c.normal) << c.input;

    // Containment is judged after ".." is worked out: this name is "D/y.xml". A folder also counts
    // as within itself.
    EXPECT_TRUE(KSPath("D/x/../y.xml").isWithin(KSPath("D")));
    EXPECT_TRUE(KSPath("D").isWithin(KSPath("D/")));
    EXPECT_FALSE(KSPath("D/../E/y.xml").isWithin(KSPath("D")));
    // Whole components are compared, so sharing the leading letter "D" is not enough.
    EXPECT_FALSE(KSPath("DE/y").isWithin(KSPath("D")));
    EXPECT_TRUE(KSPath("/any").isWithin(KSPath("/")));
    // Absolute names, most already normal: the answer is the one their normal forms give.
    struct Within {
        const char* name;
        const char* root;
        bool within;
    };
    // "..y" and ".y" are ordinary names that merely start with dots, so they stay inside, while
    // "/r/D/y/../.." climbs to "/r" and is outside. The root is normalised as well: "/r/D/.."
    // means "/r", which does contain "/r/y".
    const Within absolute[] = {
        {"/r/D/y", "/r/D", true},         {"/r/D", "/r/D", true},          {"/r/DE/y", "/r/D", false},
        {"/r/D/../E", "/r/D", false},     {"/r/D/./y", "/r/D", true},      {"/r/D//y", "/r/D", true},
        {"/r/D/y/..", "/r/D", true},      {"/r/D/y/../..", "/r/D", false}, {"/r/D/..y", "/r/D", true},
        {"/r/D/.y", "/r/D", true},        {"/r/E/../D/y", "/r/D", true},   {"/r/D/y", "/r/D/", true},
        {"/r/D/y", "/r/D/x/..", true},    {"/r/y", "/r/D/..", true},       {"/r", "/r/D", false},
    };
    for (const Within& c : absolute)
        EXPECT_EQ(KSPath(c.name).isWithin(KSPath(c.root)), c.within) << c.name << " in " << c.root;
    // Lexically inside, but the system would open "/r/D/../secret".
    EXPECT_FALSE(KSPath(std::string("/r/D/../secret\0/../D/y", 22)).isWithin(KSPath("/r/D")));
}

// ---- Status ---------------------------------------------------------------------------

TEST(KSPathStatus, KindsSizeAndMissingPaths)
{
    ScratchFolder dir;
    writeFile(dir / "f.txt", "12345");
    const KSPath file(dir / "f.txt");
    EXPECT_TRUE(file.exists());
    EXPECT_TRUE(file.isFile());
    EXPECT_FALSE(file.isDir());
    EXPECT_EQ(file.sizeInBytes(), 5);
    EXPECT_GT(file.modTime(), 1600000000);
    EXPECT_TRUE(KSPath(dir.path()).isDir());

    EXPECT_FALSE(KSPath().exists());
    // Empty braces call the default constructor, which must not be explicit for this line to
    // compile.
    const KSPath fromBraces = {};
    EXPECT_TRUE(fromBraces.isNull());
    EXPECT_FALSE(KSPath().isFile());

    // Whatever was cached before, a path whose text changed to a missing one is missing.
    KSPath p(dir / "f.txt");
    // Asking first gives the path something to cache; without it the checks after set() would say
    // nothing about stale answers.
    ASSERT_TRUE(p.isFile());
    p.set(dir / "missing");
    EXPECT_FALSE(p.isFile());
    EXPECT_FALSE(p.isDir());
    EXPECT_FALSE(p.exists());
}

TEST(KSPathStatus, CacheIsCopiedAndCanBeSwitchedOff)
{
    ScratchFolder dir;
    writeFile(dir / "f", "x");
    KSPath p(dir / "f");
    // Fills p's cache before the copy is made. The file is then deleted without either path being
    // told.
    ASSERT_TRUE(p.isFile());
    const KSPath copy(p);
    std::filesystem::remove(dir / "f");
    EXPECT_TRUE(copy.isFile());  // answered from the copied cache
    EXPECT_TRUE(p.exists());
    // With the cache off the deleted file is reported missing at once, and found again as soon as
    // it is rewritten.
    p.setCached(false);
    EXPECT_FALSE(p.exists());
    writeFile(dir / "f", "x");
    EXPECT_TRUE(p.exists());  // every question reaches the file system now
}

TEST(KSPathStatus, AccessFlagsAndChecker)
{
    ScratchFolder dir;
    writeFile(dir / "f", "x");
    EXPECT_TRUE(KSPath(dir / "new-file").canWrite());  // missing file in a writable folder
    EXPECT_TRUE(KSPath("ks-not-made-here").canWrite());  // its folder is the current one
    // Reading needs the file itself, so a missing file can be writable and yet not readable.
    EXPECT_FALSE(KSPath(dir / "new-file").canRead());
    EXPECT_TRUE(KSPath(dir / "f").canRead());

    // The file on disk allows both kinds of access, so the refusal to write comes from the checker
    // alone.
    KSPath guarded(dir / "f", &readOnlyChecker);
    EXPECT_TRUE(guarded.canRead());
    EXPECT_FALSE(guarded.canWrite());
    EXPECT_TRUE(guarded.exists());
    EXPECT_FALSE(guarded.writeAllowedByChecker());
    guarded.setAccessChecker(&allowAllChecker);
    // Switching the cache off as well means the next answer cannot be one kept from the time of
    // the old checker.
    guarded.setCached(false);
    EXPECT_TRUE(guarded.canWrite());

    std::filesystem::permissions(dir / "f", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    // A fresh object is used so that no status cached before the permission change can answer.
    EXPECT_FALSE(KSPath(dir / "f").canWrite());
}

// ---- File operations ------------------------------------------------------------------

TEST(KSPathFiles, CreateDirMakesOnlyTheFolderPart)
{
    ScratchFolder dir;
    LogCapture log;
    KSPath target(dir / "a/b/file.txt");
    // The last component is taken as a file name, so "a" and "a/b" are made but "file.txt" is not.
    // The result is 0 on success, -1 without a folder part, -3 when the checker refuses, and the
    // errno value when the system fails.
    EXPECT_EQ(target.createDir(0755), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b"));
    EXPECT_FALSE(std::filesystem::exists(dir / "a/b/file.txt"));
    EXPECT_EQ(target.createDir(0755), 0);  // everything there: 0, nothing logged
    EXPECT_EQ(KSPath("file.txt").createDir(0755), -1);
    EXPECT_FALSE(std::filesystem::exists("file.txt"));

    // The refusal must come before the first folder is made, so not even "c" may appear.
    KSPath refused(dir / "c/d/x", &readOnlyChecker);
    EXPECT_EQ(refused.createDir(0755), -3);
    EXPECT_FALSE(std::filesystem::exists(dir / "c"));

    // A plain file stands where a folder is needed, which makes the system call fail with ENOTDIR.
    writeFile(dir / "plain", "");
    EXPECT_EQ(KSPath(dir / "plain/sub/x").createDir(0755), ENOTDIR);
    const auto messages = log.take();
    EXPECT_TRUE(containsMessage(messages, "reason: access denied"));
    // The slash binds tighter than the plus, so the scratch path is built first and then joined to
    // the message text.
    EXPECT_TRUE(containsMessage(messages, "Error creating directory: (Path \"" + dir / "plain/sub"));
}

TEST(KSPathFiles, RemoveReadOnlyFileAndLinkWithoutTarget)
{
    ScratchFolder dir;
    writeFile(dir / "ro", "x");
    // Without further options permissions() replaces the whole mode, so the owner's read bit is
    // the only one left.
    std::filesystem::permissions(dir / "ro", std::filesystem::perms::owner_read);
    KSPath ro(dir / "ro");
    EXPECT_TRUE(ro.remove());
    EXPECT_FALSE(std::filesystem::exists(dir / "ro"));

    // Removing a link removes the link; the target keeps its content and its mode.
    writeFile(dir / "target", "keep");
    // The target is read-only so that a mode change made through the link, which chmod would
    // follow, shows up in the permission check below.
    std::filesystem::permissions(dir / "target", std::filesystem::perms::owner_read);
    std::filesystem::create_symlink(dir / "target", dir / "link");
    EXPECT_TRUE(KSPath(dir / "link").remove());
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "link"));
    EXPECT_EQ(readFile(dir / "target"), "keep");
    EXPECT_EQ(std::filesystem::status(dir / "target").permissions(),
              std::filesystem::perms::owner_read);

    LogCapture log;
    EXPECT_FALSE(KSPath(dir / "missing").remove());
    // Nothing but the checker differs from a removable path here; the target must survive and the
    // log must give the reason.
    KSPath guarded(dir / "target", &readOnlyChecker);
    EXPECT_FALSE(guarded.remove());
    EXPECT_TRUE(std::filesystem::exists(dir / "target"));
    const auto messages = log.take();
    EXPECT_TRUE(containsMessage(messages, "failed to make file writeable prior to remove:"));
    EXPECT_TRUE(containsMessage(messages, "file remove failed: (Path \"" + dir / "target" +
                                              "\") reason: access denied"));
}

TEST(KSPathFiles, RenameReplacesAtomicallyAndKeepsTheTargetOnFailure)
{
    ScratchFolder dir;
    writeFile(dir / "new", "new content");
    writeFile(dir / "old", "old content");
    KSPath source(dir / "new");
    // On success the path object takes the new name too; on failure, as with `folder` below, it
    // keeps the old one.
    EXPECT_TRUE(source.rename(KSPath(dir / "old")));
    EXPECT_EQ(source.utf8Str(), dir / "old");
    EXPECT_EQ(readFile(dir / "old"), "new content");
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));

    // A folder cannot replace a file: the rename fails and the file stays as it was.
    std::filesystem::create_directory(dir / "folder");
    LogCapture log;
    KSPath folder(dir / "folder");
    EXPECT_FALSE(folder.rename(KSPath(dir / "old")));
    EXPECT_EQ(readFile(dir / "old"), "new content");
    EXPECT_EQ(folder.utf8Str(), dir / "folder");

    KSPath guarded(dir / "old");
    // Despite its name `guarded` has no checker; the one that refuses is on the destination.
    EXPECT_FALSE(guarded.rename(KSPath(dir / "other", &readOnlyChecker)));
    EXPECT_EQ(readFile(dir / "old"), "new content");
    const auto messages = log.take();
    EXPECT_TRUE(containsMessage(messages, "rename failed: from Path \"" + dir / "folder"));
    EXPECT_TRUE(containsMessage(messages, "\" reason: access denied"));
}

TEST(KSPathFiles, TouchNeverCreates)
{
    ScratchFolder dir;
    writeFile(dir / "f", "x");
    // The file is dated two days back, so the jump made by touch() cannot be mistaken for clock
    // noise.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
    std::filesystem::last_write_time(dir / "f", old);
    KSPath f(dir / "f");
    // This also gives the object an old time to remember, so the check after touch() shows that
    // the new time is seen through the same object.
    const int64_t before = f.modTime();
    EXPECT_TRUE(f.touch());
    // touch() should move the time by about 48 hours, or 172800 seconds. Asking for 47 hours,
    // 169200 seconds, leaves room for rounding.
    EXPECT_GE(f.modTime(), before + 47 * 3600);

    LogCapture log;
    KSPath missing(dir / "missing");
    EXPECT_FALSE(missing.touch());
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    const auto messages = log.take();
    EXPECT_TRUE(containsMessage(messages, "reason: missing file"));
}

TEST(KSPathFiles, RealpathResolvesWithoutTheFileSystem)
{
    const std::string cwd = std::filesystem::current_path().string();
    // The text is joined to the current folder and then normalised; "a" need not exist for
    // "a/../b" to become "b".
    EXPECT_EQ(KSPath("a/../b").realpath().utf8Str(), cwd + "/b");
    EXPECT_EQ(KSPath("").realpath().utf8Str(), cwd);
    EXPECT_EQ(KSPath("/x/./y/../z").realpath().utf8Str(), "/x/z");
    // The result carries no checker even when the path it was made from had one.
    EXPECT_EQ(KSPath("rel", &readOnlyChecker).realpath().accessChecker(), nullptr);
}

// ---- Locations ------------------------------------------------------------------------

class KSPathLocations : public ::testing::Test
{
protected:
    // Stores an empty optional for an unset variable, so TearDown() can tell "unset" from "set to
    // nothing". A test that changes a further variable which must be restored needs its name in
    // this list.
    void SetUp() override
    {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DESKTOP_DIR", "XDG_DOWNLOAD_DIR"})
            if (const char* v = std::getenv(name))
                _saved.emplace_back(name, v);
            else
                _saved.emplace_back(name, std::nullopt);
    }
    void TearDown() override
    {
        for (const auto& [name, value] : _saved)
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
    }

private:
    // Holds copies, because the pointer getenv() returns may be invalid after a later setenv().
    std::vector<std::pair<std::string, std::optional<std::string>>> _saved;
};

TEST_F(KSPathLocations, EnvironmentVariables)
{
    ::setenv("KS_TEST_EMPTY", "", 1);
    ::setenv("KS_TEST_PATHS", "a\\b;;c", 1);
    ::unsetenv("KS_TEST_UNSET");
    // The default carries a checker so that the test can see whether it is passed on.
    const KSPath def("default", &readOnlyChecker);
    // An empty variable counts as unset: both give the default.
    EXPECT_EQ(KSPath::fromEnv("KS_TEST_EMPTY", def).utf8Str(), "default");
    EXPECT_EQ(KSPath::fromEnv("KS_TEST_UNSET", def).utf8Str(), "default");
    // The text comes from the environment but the checker from the default. The value is taken as
    // one path, so its semicolons stay in the text.
    const KSPath fromEnv = KSPath::fromEnv("KS_TEST_PATHS", def);
    EXPECT_EQ(fromEnv.utf8Str(), "a/b;;c");
    EXPECT_EQ(fromEnv.accessChecker(), &readOnlyChecker);
    EXPECT_TRUE(KSPath::pathsFromEnv("KS_TEST_EMPTY").empty());
    EXPECT_TRUE(KSPath::pathsFromEnv("KS_TEST_UNSET").empty());
    // The list form splits the same value into "a/b", an empty entry and "c".
    EXPECT_EQ(KSPath::pathsFromEnv("KS_TEST_PATHS").size(), 3u);
}

TEST_F(KSPathLocations, HomeAndXdgUserFolders)
{
    ScratchFolder dir;
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
    ::unsetenv("XDG_DESKTOP_DIR");
    ::unsetenv("XDG_DOWNLOAD_DIR");
    // With both XDG variables unset, the answers have to come from this file, found through
    // XDG_CONFIG_HOME. "$HOME" is expanded to the scratch folder, and an absolute entry is used as
    // it stands.
    writeFile(dir / "cfg/user-dirs.dirs",
              "# written by xdg-user-dirs-update\n"
              "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
              "XDG_PICTURES_DIR=\"/srv/pics\"\n");
    const KSPath def("fallback");
    EXPECT_EQ(KSPath::home(def).utf8Str(), dir.path());
    EXPECT_EQ(KSPath::desktop(def).utf8Str(), dir / "Schreibtisch");
    EXPECT_EQ(KSPath::standardLocation(KSPath::PICTURES, def).utf8Str(), "/srv/pics");
    // The file has no entry for documents, so the default is returned.
    EXPECT_EQ(KSPath::documents(def).utf8Str(), "fallback");
    ::setenv("XDG_DOWNLOAD_DIR", "$HOME/dl", 1);
    // The variable is enough without an entry in the file, and "$HOME" is expanded in it too.
    EXPECT_EQ(KSPath::standardLocation(KSPath::DOWNLOADS, def).utf8Str(), dir / "dl");
    ::setenv("HOME", "", 1);
    EXPECT_EQ(KSPath::home(def).utf8Str(), "fallback");

    LogCapture log;
    // The cast makes a value that the function has no case for: it must return the default and log
    // once.
    EXPECT_EQ(KSPath::standardLocation(static_cast<KSPath::StandardLocation>(7), def).utf8Str(),
              "fallback");
    const auto messages = log.take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "KSPath::standardLocation() unhandled type: 7");
}

}  // namespace
