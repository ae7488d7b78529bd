// The mirror's folder files: ".dirindex" lines as a table of cases, and the ".dirhash"
// cache of local hashes (its line format, when it is trusted, how it is written); and the
// unpacking of a tarball whose reading fails half-way.

#include "keelson/io/http_repository_private.hpp"

#include "log_recorder.hpp"

#include "keelson/io/file_hasher.hpp"
#include "keelson/io/http_client.hpp"
#include "keelson/io/iochannel.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/platform/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

using namespace keelson;

namespace {

// Binary mode keeps "\r\n" and the byte counts exactly as given. The stream closes on return, so a
// reader opened next sees the complete text.
void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A file that cannot be opened gives an empty string, just like an empty file; where the
// difference matters, the tests check the size or the path's existence as well.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Setting the levels to the values they already have changes nothing but makes the stream hand its
// queued messages to the recorder. Call it before ksShutdownLogging, because the recorder does not
// outlive the stream; the result is a copy and stays valid.
std::vector<std::string> delivered(LogRecorder* log)
{
    logstream& s = ksLogStream();
    s.setLogLevels(s.getLogClasses(), s.getLogPriority());
    return log->messages();
}

// Gives each test an empty folder of its own and a repository rooted there. Tests write the folder
// files first and then construct an HTTPDirectory, whose constructor reads them.
class RepoFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _scratch = Dir::tempDir("repo-folder-test");
        _scratch.setRemoveOnDestroy();
        root = _scratch.path().utf8Str();
        // No HTTP client is passed: these tests work on local files. The one test that needs a
        // client builds its own repository.
        repo = std::make_unique<HTTPRepoPrivate>(nullptr, KSPath(root), nullptr);
    }
    std::string root;
    std::unique_ptr<HTTPRepoPrivate> repo;

private:
    Dir _scratch;
};

// The hash of the three bytes "abc", which FileHashes checks; other tests also use it as a
// well-formed hash for made-up entries.
const std::string H = "a9993e364706816aba3e25717850c26c9cd0d89d";

TEST_F(RepoFolderTest, IndexLines)
{
    // One child as the directory should hold it; the expected lists are in the sorted order of the
    // children, not in the order of the lines.
    struct Expected {
        HTTPRepository::EntryType type;
        const char* name;
        const char* hash;
        int64_t size;
    };
    // A bad version line ends the reading but keeps what came before it, so "early" survives and
    // "late" does not. A missing or non-numeric size becomes 0, and 99999999999 is held at
    // 2147483647, the largest 32-bit int, while -5 passes unchanged. Names sort by byte value,
    // upper case first: A, a, ab, b.
    struct Case {
        const char* text;
        std::vector<Expected> entries;
        const char* warning; // part of the one warning expected, or null for none
    } cases[] = {
        {"version:1\n# comment\n\n", {}, nullptr},
        {"version:2\nf:a:h:1\n", {}, "wrong version number '2' (expected 1)"},
        {"version: 1\nf:a:h:1\n", {}, "wrong version number ' 1' (expected 1)"},
        {"f:early:h:1\nversion\nf:late:h:1\n", {{HTTPRepository::EntryFile, "early", "h", 1}}, "missing version number"},
        {"f:three:h\nf:five:h:42:extra\n",
         {{HTTPRepository::EntryFile, "five", "h", 42}, {HTTPRepository::EntryFile, "three", "h", 0}}, nullptr},
        {"x:a:h:1\n", {}, "invalid type in line 'x:a:h:1'"},
        {"f:..:h:1\n", {}, "invalid filename"},
        {"f:a/b:h:1\n", {}, "invalid filename"},
        {"f:a\\b:h:1\n", {}, "invalid filename"},
        {"f:.:h:1\n", {}, "invalid filename"},
        {"f::h:1\n", {}, "invalid filename"},
        {"f:.dirindex:h:1\n", {}, "invalid filename"},
        {"f:.dirhash:h:1\n", {}, "invalid filename"},
        {"time:123\npath:/x\n", {}, nullptr},
        {"time\n", {}, "not enough tokens in line 'time'"},
        {"  d:sub:" "0123" "  \r\nt:pack.tgz:h:-5\nf:big:h:99999999999\nf:junk:h:x12\n",
         {{HTTPRepository::EntryFile, "big", "h", 2147483647},
          {HTTPRepository::EntryFile, "junk", "h", 0},
          {HTTPRepository::EntryTarball, "pack.tgz", "h", -5},
          {HTTPRepository::EntryDirectory, "sub", "0123", 0}},
         nullptr},
        {"f:b:h:1\nf:a:h:2\nf:ab:h:3\nf:A:h:4\n",
         {{HTTPRepository::EntryFile, "A", "h", 4},
          {HTTPRepository::EntryFile, "a", "h", 2},
          {HTTPRepository::EntryFile, "ab", "h", 3},
          {HTTPRepository::EntryFile, "b", "h", 1}},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(root + "/.dirindex", c.text);
        // Every case gets its own stream and recorder, otherwise warnings of the previous case
        // would be counted again.
        ksShutdownLogging();
        auto* log = new LogRecorder;
        ksLogStream().addCallback(log);
        ksLogStream().setLogLevels(KS_ALL, KS_WARN);
        HTTPDirectory dir(repo.get(), "");
        // Must stop the test on a mismatch, as the loop below indexes both lists with the same i.
        ASSERT_EQ(dir.children.size(), c.entries.size());
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(dir.children[i].type, c.entries[i].type);
            EXPECT_EQ(dir.children[i].name, c.entries[i].name);
            EXPECT_EQ(dir.children[i].hash, c.entries[i].hash);
            EXPECT_EQ(dir.children[i].size, c.entries[i].size);
            EXPECT_EQ(dir.children[i].localPath.utf8Str(), root + "/" + c.entries[i].name);
        }
        size_t warnings = 0;
        bool found = false;
        // Other parts of the code may log too, so only messages that mention the index file are
        // counted.
        for (const std::string& m : delivered(log)) {
            if (m.find(".dirindex file") == std::string::npos)
                continue;
            ++warnings;
            found = found || (c.warning && m.find(c.warning) != std::string::npos);
            // Each warning has to name the file being parsed, so that a user can find the broken
            // index.
            EXPECT_NE(m.find("\n\tparsing:" + root + "/.dirindex"), std::string::npos) << m;
        }
        EXPECT_EQ(warnings, c.warning ? 1u : 0u);
        // With no warning expected, found can never become true, so this one comparison serves
        // both kinds of case.
        EXPECT_EQ(found, c.warning != nullptr);
        ksShutdownLogging();
    }
}

TEST_F(RepoFolderTest, DerivedPathsAndUrls)
{
    // The trailing slash is deliberate: the root's URL below comes back without it, and the
    // folder's URL has a single slash at the join.
    repo->serverUrl = "http://127.0.0.1:8000/";
    HTTPDirectory* sub = repo->directoryFor("a b/c");
    EXPECT_EQ(sub->absolutePath().utf8Str(), root + "/a b/c");
    // Only the URL is percent-encoded; the local path and the relative path keep the space as it
    // is.
    EXPECT_EQ(sub->url(), "http://127.0.0.1:8000/a%20b/c");
    EXPECT_EQ(sub->childRelativePath("x"), "a b/c/x");
    EXPECT_EQ(repo->rootDirectory->url(), "http://127.0.0.1:8000");
    EXPECT_EQ(repo->rootDirectory->childRelativePath("x"), "x");
    EXPECT_EQ(repo->directoryFor("a b/c"), sub); // one object per folder
}

TEST_F(RepoFolderTest, HashCacheFile)
{
    // The star is also the separator of the cache's fields, path*time*size*hash. This record reads
    // back correctly only if the last three fields are split off from the end of the line and the
    // rest is taken as the path.
    const std::string star = root + "/odd*name";
    writeFile(star, "abc");
    writeFile(root + "/plain", "abc");
    // The record needs the file's real modification time, or it would not match when cachedHash
    // compares it later.
    const auto st = platform::fileStatus(star);
    ASSERT_TRUE(st);
    const std::string big = root + "/big";
    // A record whose size does not fit in 32 bits reads back whole; lines of three fields or
    // with an empty time are dropped with a warning.
    // Numbers past 64 bits end at the range's ends.
    const std::string huge = root + "/huge";
    // Seven lines: valid records for the odd name, "big" and "huge", two broken ones for "plain",
    // a comment and a blank line. Neither "big" nor "huge" exists on disk, so loading must keep
    // records without looking at the files.
    writeFile(root + "/.dirhash", star + "*" + std::to_string(st->modificationTime) + "*3*" + H + "\n" + big +
                                       "*17*5000000000*" + H + "\n" + root + "/plain*17*3\n" + root + "/plain* *3*" + H +
                                       "\n# note\n\n" + huge + "*-99999999999999999999999*99999999999999999999999*" +
                                       H + "\n");
    ksShutdownLogging();
    auto* log = new LogRecorder;
    ksLogStream().addCallback(log);
    ksLogStream().setLogLevels(KS_ALL, KS_WARN);
    HTTPDirectory dir(repo.get(), "");
    ASSERT_EQ(dir.hashCache.size(), 3u);
    // The lower end is -INT64_MAX, one above INT64_MIN, so the limits are symmetric.
    EXPECT_EQ(dir.hashCache.at(huge).modTime, -INT64_MAX);
    EXPECT_EQ(dir.hashCache.at(huge).size, UINT64_MAX);
    EXPECT_EQ(dir.hashCache.at(star).hash, H);
    EXPECT_EQ(dir.hashCache.at(big).size, 5000000000u);
    EXPECT_EQ(dir.hashCache.at(big).modTime, 17);
    // Both lines for "plain" must be reported; the comment and the blank line must not. Each match
    // adds 1, since the comparison's bool converts to an int.
    int invalid = 0;
    for (const std::string& m : delivered(log))
        invalid += m.find("invalid entry in 'Path \"" + root + "/.dirhash\"'") != std::string::npos;
    EXPECT_EQ(invalid, 2);
    ksShutdownLogging();

    // A record that matches size and time is trusted without reading the file.
    dir.hashCache.at(star).hash = "trusted";
    // The placeholder is not the file's hash, so getting it back proves that the contents were not
    // read.
    EXPECT_EQ(dir.cachedHash(KSPath(star)), "trusted");
    // Another time: hashed again, record replaced.
    dir.hashCache.at(star).modTime -= 10;
    // The size still matches here, so a differing time alone is enough to distrust the record. The
    // real hash replaces the placeholder.
    EXPECT_EQ(dir.cachedHash(KSPath(star)), H);
    EXPECT_EQ(dir.hashCache.at(star).modTime, st->modificationTime);
    // A file that does not exist gives an empty hash and must not leave a record behind.
    EXPECT_EQ(dir.cachedHash(KSPath(root + "/missing")), "");
    EXPECT_EQ(dir.hashCache.count(root + "/missing"), 0u);

    // Forgetting a file without a record leaves the cache clean.
    dir.hashCacheDirty = false;
    // An empty hash tells recordHash to drop the path's record instead of storing one.
    dir.recordHash(KSPath(root + "/never"), "");
    EXPECT_FALSE(dir.hashCacheDirty);

    // The flag was cleared just above; raising it by hand lets the next check see the write lower
    // it.
    dir.hashCacheDirty = true;
    ASSERT_TRUE(dir.writeHashCache());
    EXPECT_FALSE(dir.hashCacheDirty);
    // A second directory object loads the cache from disk, so these checks cover the written
    // format and not the first object's memory.
    HTTPDirectory again(repo.get(), "");
    EXPECT_EQ(again.hashCache.at(star).hash, H);
    EXPECT_EQ(again.hashCache.at(big).size, 5000000000u);
    // The new cache is written under this name first and must not be left lying about after a
    // successful write.
    EXPECT_FALSE(platform::pathExists(root + "/.dirhash.new"));

    // A cache that cannot be written is reported and stays dirty, the old file intact.
    const std::string before = readFile(root + "/.dirhash");
    // A folder occupying the temporary name makes it impossible to create the file there, which
    // forces the write to fail.
    ASSERT_TRUE(Dir(KSPath(root + "/.dirhash.new")).create());
    again.hashCacheDirty = true;
    EXPECT_FALSE(again.writeHashCache());
    // Staying dirty matters because the records are still not on disk, so a later write has to try
    // again.
    EXPECT_TRUE(again.hashCacheDirty);
    EXPECT_EQ(readFile(root + "/.dirhash"), before);
}

// Both folder files are read in blocks and cut into lines in place: lines of every length,
// some longer than a block, cross the blocks' ends at every offset, with either line end, with
// and without a last line feed, among blank lines and comments; every entry and record comes
// back as the file wrote it, and of two records of one path the first is kept.
TEST_F(RepoFolderTest, FolderFilesReadWholeAcrossTheirReadingBlocks)
{
    // Four rounds, one for each pairing of line end and last line feed, all over the same
    // generated names. Each round overwrites both folder files.
    for (const char* lineEnd : {"\n", "\r\n"}) {
        for (const bool lastLineFeed : {true, false}) {
            SCOPED_TRACE(std::string(lineEnd == std::string("\n") ? "LF" : "CRLF") + (lastLineFeed ? ", last LF" : ""));
            std::string index = std::string("version:1") + lineEnd;
            std::string cache;
            std::vector<std::pair<std::string, int64_t>> names;   // as the index lists them
            std::map<std::string, HashRecord> records;             // as the cache holds them
            // A small xorshift generator with a fixed, non-zero start: the lengths look irregular
            // but are the same in every run, so a failure can be repeated.
            uint32_t x = 2463534242u;
            for (int i = 0; i < 700; ++i) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                // Mostly short names, now and then one longer than a reading block.
                const size_t length = i % 97 == 5 ? 9000 + x % 9000 : 1 + x % 60;
                // The index in front makes every name unique even when length and letter repeat,
                // so neither the sorted list nor the map has ties.
                std::string name = "n" + std::to_string(i) + "_" + std::string(length, char('a' + x % 26));
                const int64_t size = x % 100000;
                // Every third line is indented and every fifth ends in blanks; both must be
                // stripped without harming the name or the size.
                index += (i % 3 == 0 ? "  f:" : "f:") + name + ":" + H + ":" + std::to_string(size) +
                         (i % 5 == 0 ? " \t" : "") + lineEnd;
                if (i % 11 == 0)
                    index += std::string(lineEnd) + "# a comment" + lineEnd + " \t" + lineEnd;
                names.emplace_back(name, size);
                const std::string path = root + "/" + name;
                const std::string hash = std::to_string(x) + H;
                // Widening to 64 bits before subtracting avoids unsigned wrap-around: x = 3000
                // gives a time of -2000. The hash is prefixed with x so that a record paired with
                // the wrong path shows up.
                cache += path + "*" + std::to_string(int64_t(x) - 5000) + "*" + std::to_string(size) + "*" + hash + lineEnd;
                records.emplace(path, HashRecord{path, int64_t(x) - 5000, uint64_t(size), hash});
                // The duplicate carries other values (time 1, size 2), so keeping the wrong one of
                // the two would fail the comparison below.
                if (i % 13 == 0)
                    cache += path + "*1*2*" + H + lineEnd; // a second record of the path: not kept
            }
            // In half of the rounds this entry ends with the file itself, so the reader must also
            // take a line that no line feed closes.
            const std::string last = "f:zlast:" + H + ":7";
            index += last + (lastLineFeed ? lineEnd : "");
            names.emplace_back("zlast", 7);
            const std::string lastPath = root + "/zlast";
            cache += lastPath + "*9*7*" + H + (lastLineFeed ? lineEnd : "");
            records.emplace(lastPath, HashRecord{lastPath, 9, 7, H});
            writeFile(root + "/.dirindex", index);
            writeFile(root + "/.dirhash", cache);
            // Guards the test's own premise: a short file would fit into few blocks and cross
            // hardly any boundary.
            ASSERT_GT(index.size(), 20000u);

            HTTPDirectory dir(repo.get(), "");
            // The directory sorts its children by name, so the expected list is sorted the same
            // way before comparing by position.
            std::sort(names.begin(), names.end());
            ASSERT_EQ(dir.children.size(), names.size());
            for (size_t i = 0; i < names.size(); ++i) {
                ASSERT_EQ(dir.children[i].name, names[i].first);
                EXPECT_EQ(dir.children[i].type, HTTPRepository::EntryFile);
                EXPECT_EQ(dir.children[i].hash, H);
                EXPECT_EQ(dir.children[i].size, names[i].second);
                EXPECT_EQ(dir.children[i].localPath.utf8Str(), root + "/" + names[i].first);
            }
            ASSERT_EQ(dir.hashCache.size(), records.size());
            for (const auto& [path, r] : records) {
                const auto it = dir.hashCache.find(path);
                // Prints only the length, as a path may run to thousands of characters.
                ASSERT_NE(it, dir.hashCache.end()) << path.size();
                EXPECT_EQ(it->second.path, r.path);
                EXPECT_EQ(it->second.modTime, r.modTime);
                EXPECT_EQ(it->second.size, r.size);
                EXPECT_EQ(it->second.hash, r.hash);
            }
        }
    }
}

// An empty file has a proper hash, while a file that cannot be read gives an empty string, so
// callers can tell the two apart.
TEST_F(RepoFolderTest, FileHashes)
{
    writeFile(root + "/empty", "");
    writeFile(root + "/abc", "abc");
    EXPECT_EQ(hashFileContents(KSPath(root + "/empty")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(hashFileContents(KSPath(root + "/abc")), H);
    EXPECT_EQ(hashFileContents(KSPath(root + "/none")), "");
}

// Hands out its bytes up to `failAt`, then fails every read.
class FailingSource : public KSIOChannel
{
public:
    FailingSource(std::string bytes, size_t failAt) : _bytes(std::move(bytes)), _failAt(failAt) {}
    int read(char* buffer, int length) override
    {
        // Checked before copying, so the bytes up to the limit are delivered first and the error
        // comes with the next call. With reads of 4096 and a limit of 150000 there are 36 full
        // reads, one of 2544 bytes, then -1.
        if (_at >= _failAt)
            return -1;
        // The smallest of the request, the distance to the failure and the bytes left. If the
        // limit lies beyond the data, this becomes 0 at the end, an ordinary end of file.
        const size_t n = std::min({size_t(length), _failAt - _at, _bytes.size() - _at});
        std::memcpy(buffer, _bytes.data() + _at, n);
        _at += n;
        return int(n);
    }
    bool close() override { return true; }

private:
    std::string _bytes;
    size_t _failAt;
    size_t _at = 0;
};

TEST_F(RepoFolderTest, AReadErrorInsideATarballFailsItsFolderAndLeavesItToBeFetchedAgain)
{
    // Random data hardly compresses, so the tarball stays near 300000 bytes and the failure point
    // falls inside "big". The order of the names given to tar matters: "small" must be complete
    // before the cut.
    ASSERT_EQ(platform::runProgram({"sh", "-c",
                                    "cd '" + root + "' && set -e && mkdir -p sub src && printf s > src/small && "
                                    "head -c 300000 /dev/urandom > src/big && "
                                    "tar --format=ustar -czf sub/pack.tgz -C src small big && rm -r src"}),
              0);
    const std::string tarball = root + "/sub/pack.tgz";
    const std::string bytes = readFile(tarball);
    // Makes sure that the failure at 150000 happens well before the tarball's end.
    ASSERT_GT(bytes.size(), 200000u);
    HTTPDirectory* sub = repo->directoryFor("sub");
    // Records the tarball as a finished download would leave it, so that the end of the test can
    // see the record disappear.
    sub->recordHash(KSPath(tarball), hashFileContents(KSPath(tarball)));
    ASSERT_EQ(sub->hashCache.count(tarball), 1u);

    ksShutdownLogging();
    auto* log = new LogRecorder;
    ksLogStream().addCallback(log);
    ksLogStream().setLogLevels(KS_ALL, KS_WARN);
    // The read fails inside the second entry's data, after more than one step.
    ArchiveExtractTask task(std::make_unique<FailingSource>(bytes, 150000), bytes.size(), KSPath(tarball), "sub");
    EXPECT_EQ(task.archiveSize, bytes.size());
    int result = HTTPRepoPrivate::TaskMore;
    // The limit of 100 steps turns a task that never finishes into a failed expectation instead of
    // a hang.
    for (int steps = 0; result == HTTPRepoPrivate::TaskMore && steps < 100; ++steps)
        result = task.step(repo.get());
    EXPECT_EQ(result, HTTPRepoPrivate::TaskFailed);
    const std::vector<std::string> messages = delivered(log);
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Corrupt tarball sub"), messages.end());
    ksShutdownLogging();

    // Exactly one failure is noted, under the folder's relative path and not the tarball's, so the
    // folder as a whole counts as failed.
    ASSERT_EQ(repo->failures.size(), 1u);
    EXPECT_EQ(repo->failures[0].path.utf8Str(), "sub");
    EXPECT_EQ(repo->failures[0].status, HTTPRepository::StatusIoError);
    // The source stopped at 150000, so the rest of the archive's size has to be added when the
    // task gives up.
    EXPECT_EQ(repo->extractDone, bytes.size()) << "progress must reach the end of a failed tarball";
    // Entries unpacked before the error stay in place; only the one being written is removed.
    EXPECT_EQ(readFile(root + "/sub/small"), "s");
    EXPECT_FALSE(platform::pathExists(root + "/sub/big")) << "the cut entry was left half-written";
    // Kept with its hash recorded, it would count as mirrored and never be unpacked again.
    EXPECT_FALSE(platform::pathExists(tarball));
    // File and record must go together, or the next sync would take the tarball as present.
    EXPECT_EQ(sub->hashCache.count(tarball), 0u);
}

TEST_F(RepoFolderTest, FilesAlreadyInPlaceAreHashedAtOnceAndOnlyAChangedOneIsFetched)
{
    // A first sync over a folder that already holds the files: no cache, so every file is
    // hashed (together, on the hasher's threads) and recorded with its listed status.
    std::string index = "version:1\n";
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "f" + std::to_string(i);
        // Sizes run from 100 to 1543 bytes, all different, so results assigned to the wrong file
        // would be noticed.
        const std::string text(size_t(100 + 37 * i), char('a' + i % 26));
        writeFile(root + "/" + name, text);
        index += "f:" + name + ":" + hashFileContents(KSPath(root + "/" + name)) + ":" + std::to_string(text.size()) + "\n";
        names.push_back(name);
    }
    // Lists the hash and size of "abc" while the file on disk holds seven other bytes, which makes
    // it the only entry out of date.
    index += "f:changed:" + H + ":3\n";
    writeFile(root + "/changed", "not abc");
    writeFile(root + "/.dirindex", index);
    // The repository keeps using this client, so the client must outlive it.
    HTTP::Client client;
    repo = std::make_unique<HTTPRepoPrivate>(nullptr, KSPath(root), &client);
    repo->serverUrl = "http://127.0.0.1:9/"; // never answered: the test does not pump
    HTTPDirectory& dir = *repo->rootDirectory;
    ASSERT_EQ(dir.children.size(), 41u);
    // Without cached records no hash can be taken on trust, so reconciling has to read every file.
    ASSERT_TRUE(dir.hashCache.empty());
    dir.reconcileChildren();
    // One request, for "changed"; the other 40 files match their listed hashes.
    EXPECT_EQ(repo->counters.fileRequests, 1u);
    EXPECT_EQ(repo->counters.removed, 0u);
    // The outdated file is recorded too, with the hash of what is on disk, as the check further
    // down confirms.
    ASSERT_EQ(dir.hashCache.size(), 41u);
    for (const std::string& name : names) {
        const std::string path = root + "/" + name;
        const auto st = platform::fileStatus(path);
        ASSERT_TRUE(st);
        const HashRecord& r = dir.hashCache.at(path);
        EXPECT_EQ(r.hash, hashFileContents(KSPath(path))) << name;
        EXPECT_EQ(r.size, uint64_t(st->size));
        EXPECT_EQ(r.modTime, st->modificationTime);
    }
    EXPECT_EQ(dir.hashCache.at(root + "/changed").hash, hashFileContents(KSPath(root + "/changed")));
    // The repository is a member of the fixture and would otherwise outlive the local client,
    // which is destroyed when this body ends.
    repo.reset(); // before the client
}

// Results are written back into the jobs themselves, so each hash must arrive at its own job
// whatever order the work is done in.
TEST_F(RepoFolderTest, TheHasherHashesEveryJobOfABatchAndMarksThoseItCannotRead)
{
    std::vector<FileHasher::Job> jobs;
    for (int i = 0; i < 30; ++i) {
        const std::string path = root + "/h" + std::to_string(i);
        // Job 0 is an empty file and the largest has 14500 bytes, so the work per job is uneven.
        writeFile(path, std::string(size_t(i * 500), char('0' + i % 10)));
        jobs.push_back(FileHasher::Job{KSPath(path), i * 500, {}, false});
    }
    // Placed last so that the loop below can leave it out by stopping one short of the end.
    jobs.push_back(FileHasher::Job{KSPath(root + "/missing"), 10, {}, false});
    FileHasher hasher(3);
    for (int round = 0; round < 2; ++round) { // the same workers serve the next batch
        SCOPED_TRACE(round);
        // Without clearing, the second round could pass on hashes left over from the first.
        for (FileHasher::Job& j : jobs)
            j.hash.clear();
        hasher.hash(jobs);
        for (size_t i = 0; i + 1 < jobs.size(); ++i) {
            EXPECT_FALSE(jobs[i].failed);
            EXPECT_EQ(jobs[i].hash, hashFileContents(jobs[i].path)) << i;
        }
        // A file that cannot be read marks its own job only; the others in the batch still get
        // their hashes.
        EXPECT_TRUE(jobs.back().failed);
    }
}

} // namespace
