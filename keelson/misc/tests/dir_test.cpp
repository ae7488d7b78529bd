/*
 * Runs keelson::Dir on real files in a scratch folder and lets std::filesystem confirm the outcome
 * independently. One group lists a fixed set of files, folders and links under different filters;
 * the other creates, removes and owns folders. Where an operation is expected to fail, a
 * LogCapture created beforehand collects the messages, and the tests check both the return value
 * and the logged text.
 */
#include "keelson/misc/dir.hpp"

#include "keelson/debug/exception.hpp"
#include "log_capture.hpp"
#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using keelson::Dir;
using namespace keelson::testing;
using Strings = std::vector<std::string>;
namespace sfs = std::filesystem;

namespace {

// Keeps the order of the listing, so comparing the result also checks the sorting.
Strings names(const PathList& paths)
{
    Strings result;
    for (const KSPath& p : paths)
        result.push_back(p.file());
    return result;
}

// Looks for a part of a message, because the text after the tested prefix is the reason for the
// failure and is not compared.
bool logged(const std::vector<LoggedMessage>& messages, const std::string& part)
{
    for (const auto& m : messages)
        if (m.text.find(part) != std::string::npos)
            return true;
    return false;
}

// Each test gets its own folder. The names differ in case, ending and leading dot, so that every
// filter has something to leave out, and the links show whether a link is listed by what it points
// to.
class DirListing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writeFile(dir / "b.xml", "");
        writeFile(dir / "A.txt", "");
        writeFile(dir / ".hidden", "");
        writeFile(dir / "B.XML", "");
        writeFile(dir / "a.xml.bak", "");
        sfs::create_directory(dir / "sub");
        sfs::create_symlink(dir / "sub", dir / "link-to-sub");
        sfs::create_symlink(dir / "A.txt", dir / "link-to-file");
    }
    ScratchFolder dir;
};

TEST_F(DirListing, TypeFiltersAndOrder)
{
    const Dir d(KSPath(dir.path()));
    struct Case {
        int types;
        const char* filter;
        Strings expected;
    };
    // Sorting is by byte value, so capitals come first: B.XML stands before a.xml.bak. With types
    // 0 both files and folders appear, but neither hidden names nor the dot entries. A filter that
    // is a bare ending must match the end of the name, so ".xml" rejects a.xml.bak while "*.x*"
    // accepts it; upper and lower case count as equal.
    const Case cases[] = {
        {0, "", {"A.txt", "B.XML", "a.xml.bak", "b.xml", "link-to-file", "link-to-sub", "sub"}},
        {Dir::FilterDirs, "", {".", "..", "link-to-sub", "sub"}},
        {Dir::FilterDirs | Dir::FilterNoDots, "", {"link-to-sub", "sub"}},
        {Dir::FilterFiles | Dir::FilterHidden, "",
         {".hidden", "A.txt", "B.XML", "a.xml.bak", "b.xml", "link-to-file"}},
        {0, ".xml", {"B.XML", "b.xml"}},
        {0, "?.TXT", {"A.txt"}},
        {0, "*.x*", {"B.XML", "a.xml.bak", "b.xml"}},
        {0, ".none", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(d.children(c.types, c.filter)), c.expected)
            << "types " << c.types << " filter " << c.filter;

    const PathList files = d.children(0, ".xml");
    ASSERT_FALSE(files.empty());
    // The paths returned include the folder, not just the file name.
    EXPECT_EQ(files[0].utf8Str(), dir / "B.XML");
    EXPECT_TRUE(files[0].isCached());
}

TEST_F(DirListing, MissingFolderWarnsAndEmptyMatchIsSilent)
{
    LogCapture log;
    EXPECT_TRUE(Dir(KSPath(dir / "missing")).children().empty());
    EXPECT_TRUE(Dir(KSPath(dir.path())).children(0, ".none").empty());
    const auto messages = log.take();
    // Two listings but one message: the missing folder is reported, a filter that matches nothing
    // is not. Error 2 is ENOENT.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Dir::children: FindFirstFile failed:Path \"" + dir / "missing" +
                                    "\" with error:2");
}

TEST(DirOperations, CreateWithParentsAndEmptiness)
{
    ScratchFolder dir;
    sfs::create_directory(dir / "x");
    Dir deep(KSPath(dir / "x/y/z"));
    // Only x exists so far, so both y and z have to be made by this call.
    EXPECT_TRUE(deep.create(0755));
    EXPECT_TRUE(sfs::is_directory(dir / "x/y/z"));
    EXPECT_TRUE(deep.isEmpty());
    EXPECT_FALSE(deep.create(0755));  // exists already
    EXPECT_FALSE(Dir(KSPath(dir / "x")).isEmpty());
    EXPECT_EQ(deep.parent().path().utf8Str(), dir / "x/y");
    // The two-argument constructor joins a relative path to a folder.
    EXPECT_EQ(Dir(Dir(KSPath(dir.path())), KSPath("x/y")).path().utf8Str(), dir / "x/y");

    writeFile(dir / "file", "");
    LogCapture log;
    // A plain file stands where a parent folder is needed. The message names that file, not the
    // folder that was asked for.
    EXPECT_FALSE(Dir(KSPath(dir / "file/sub")).create(0755));
    EXPECT_TRUE(logged(log.take(), "directory creation failed for '" + dir / "file" + "': "));
}

TEST(DirOperations, RemoveWithAndWithoutContents)
{
    ScratchFolder dir;
    writeFile(dir / "t/ro.txt", "x");
    writeFile(dir / "t/deeper/.hidden", "x");
    // A read-only file inside must not stop the recursive removal.
    sfs::permissions(dir / "t/ro.txt", sfs::perms::owner_read);
    Dir tree(KSPath(dir / "t"));

    LogCapture log;
    // Without the recursive flag a filled folder is refused and its contents stay.
    EXPECT_FALSE(tree.remove(false));
    EXPECT_TRUE(sfs::exists(dir / "t/ro.txt"));
    EXPECT_TRUE(tree.remove(true));
    EXPECT_FALSE(sfs::exists(dir / "t"));
    // The folder is already gone, so this call fails and logs the second message checked below.
    EXPECT_FALSE(tree.remove(true));
    const auto messages = log.take();
    EXPECT_TRUE(logged(messages, "rmdir failed for '" + dir / "t" + "': "));
    EXPECT_TRUE(logged(messages, "attempt to remove non-existant dir:Path \"" + dir / "t" + "\""));
}

TEST(DirOperations, RecursiveRemovalRemovesLinksNotTheirTargets)
{
    ScratchFolder dir;
    writeFile(dir / "outside/precious.txt", "keep me");
    writeFile(dir / "outside/nested/also.txt", "keep me too");
    // Changing permissions through a link would alter its target. This unusual mode makes such a
    // change visible in the check further down.
    sfs::permissions(dir / "outside/precious.txt", sfs::perms::owner_read);
    writeFile(dir / "tree/own.txt", "");
    sfs::create_directory_symlink(dir / "outside", dir / "tree/folder-link");
    sfs::create_symlink(dir / "outside/precious.txt", dir / "tree/file-link");
    sfs::create_symlink(dir / "nowhere", dir / "tree/dangling");

    EXPECT_TRUE(Dir(KSPath(dir / "tree")).remove(true));
    // symlink_status does not follow links, so a link left behind would still count as existing.
    EXPECT_FALSE(sfs::exists(sfs::symlink_status(dir / "tree")));
    EXPECT_EQ(readFile(dir / "outside/precious.txt"), "keep me");
    EXPECT_EQ(readFile(dir / "outside/nested/also.txt"), "keep me too");
    EXPECT_EQ(sfs::status(dir / "outside/precious.txt").permissions(), sfs::perms::owner_read);

    // A Dir on a link to a folder removes the link only.
    sfs::create_directory_symlink(dir / "outside", dir / "top-link");
    EXPECT_TRUE(Dir(KSPath(dir / "top-link")).remove(true));
    EXPECT_FALSE(sfs::exists(sfs::symlink_status(dir / "top-link")));
    EXPECT_TRUE(sfs::exists(dir / "outside/nested/also.txt"));
}

TEST(DirOperations, TemporaryFoldersAndOwnership)
{
    std::string kept, owned, copied;
    {
        Dir temp = Dir::tempDir("ks-dir-test-");
        ASSERT_FALSE(temp.isNull());
        kept = temp.path().utf8Str();
        EXPECT_TRUE(temp.exists());
        EXPECT_TRUE(temp.isEmpty());
        EXPECT_EQ(sfs::status(kept).permissions(), sfs::perms::owner_all);
        // rfind with position 0 tests whether the name starts with the prefix.
        EXPECT_EQ(KSPath(kept).file().rfind("ks-dir-test-", 0), 0u);
    }
    EXPECT_TRUE(sfs::exists(kept));  // not removed unless asked
    sfs::remove(kept);

    {
        Dir temp = Dir::tempDir("ks-dir-test-");
        // From here on the folder and its contents go when the owning object is destroyed.
        temp.setRemoveOnDestroy();
        owned = temp.path().utf8Str();
        writeFile(owned + "/inside/f", "x");
        {
            const Dir copy(temp);  // a copy never removes the folder
        }
        EXPECT_TRUE(sfs::exists(owned + "/inside/f"));
        // Both objects end with this block, and the folder must be gone afterwards.
        Dir moved(std::move(temp));  // moving passes the removal on
    }
    EXPECT_FALSE(sfs::exists(owned));

    // The same prefix must give two different folders. Neither is asked to be removed, so the loop
    // at the end deletes them.
    EXPECT_NE(Dir::tempDir("ks-dir-test-").path(), Dir::tempDir("ks-dir-test-").path());
    LogCapture log;
    // A prefix with a slash points into a folder that does not exist, which yields a null Dir and
    // a log message.
    EXPECT_TRUE(Dir::tempDir("bad/prefix").isNull());
    EXPECT_TRUE(logged(log.take(), "failed to create temporary directory at "));
    for (const KSPath& p : Dir(KSPath(keelson::platform::temporaryFolder())).children(Dir::FilterDirs | Dir::FilterNoDots, ""))
        if (p.file().rfind("ks-dir-test-", 0) == 0)
            sfs::remove(p.utf8Str());
}

TEST(DirOperations, CurrentFolder)
{
    EXPECT_EQ(Dir::current().path().utf8Str(), sfs::current_path().string());
    EXPECT_FALSE(Dir::current().path().isCached());
}

}  // namespace
