// The writer of a repository's downloads: each finished download is moved into place only
// with the expected hash and leave to replace, reported with the status of the file it
// became; aborted and unfinished downloads leave no temporary file; downloads handed over
// interleaved keep their own bytes. And the repository around it: a sync is not over until
// its downloads are in place, and a repository that goes while they are being written
// leaves them in place and recorded.

#include "keelson/io/download_writer.hpp"
#include "keelson/io/http_client.hpp"
#include "keelson/io/http_repository.hpp"

#include "test_server.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/platform/socket.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using keelson::DownloadWriter;
using Outcome = DownloadWriter::Outcome;

const char* const kAbcHash = "a9993e364706816aba3e25717850c26c9cd0d89d"; // SHA-1 of "abc"
const char* const kEmptyHash = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class DownloadWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = keelson::Dir::tempDir("download-writer-");
        ASSERT_FALSE(folder.isNull());
        folder.setRemoveOnDestroy();
        root = folder.path().utf8Str();
    }

    // Every outcome of the writer, once it has done all it was handed.
    static std::vector<Outcome> outcomes(DownloadWriter& writer)
    {
        writer.drain();
        std::vector<Outcome> out;
        writer.takeOutcomes(out);
        return out;
    }

    keelson::Dir folder;
    fs::path root;
};

TEST_F(DownloadWriterTest, AFinishedDownloadMovesOnlyWithTheExpectedHashAndLeaveToReplace)
{
    enum Target { None, OldFile, Folder };
    struct Case {
        const char* name;
        std::string expectedHash;
        bool mayReplace;
        Target target;
        Outcome::Kind kind;
        const char* targetHolds; // afterwards; nullptr: a folder
        bool partKept;
    };
    const Case cases[] = {
        {"new", kAbcHash, true, None, Outcome::Replaced, "abc", false},
        {"replaced", kAbcHash, true, OldFile, Outcome::Replaced, "abc", false},
        {"unchecked", "", true, OldFile, Outcome::Replaced, "abc", false},
        {"wrong-hash", kEmptyHash, true, OldFile, Outcome::HashMismatch, "old", false},
        {"refused", kAbcHash, false, OldFile, Outcome::ReplaceRefused, "old", false},
        {"folder", kAbcHash, true, Folder, Outcome::TargetIsFolder, nullptr, true},
    };
    DownloadWriter writer;
    std::vector<uint64_t> tickets;
    for (const Case& c : cases) {
        const fs::path target = root / c.name;
        if (c.target == OldFile)
            writeFile(target, "old");
        else if (c.target == Folder)
            fs::create_directories(target / "inside");
        const uint64_t ticket = writer.begin((root / (std::string(".") + c.name + ".part")).string());
        writer.write(ticket, "a");
        writer.write(ticket, "b");
        writer.finish(ticket, "c", target.string(), c.expectedHash, c.mayReplace);
        tickets.push_back(ticket);
    }
    const std::vector<Outcome> got = outcomes(writer);
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path target = root / c.name;
        EXPECT_EQ(got[i].ticket, tickets[i]);
        EXPECT_EQ(got[i].kind, c.kind);
        EXPECT_EQ(got[i].hash, kAbcHash);
        if (c.targetHolds)
            EXPECT_EQ(readFile(target), c.targetHolds);
        else
            EXPECT_TRUE(fs::is_directory(target / "inside"));
        EXPECT_EQ(fs::exists(root / (std::string(".") + c.name + ".part")), c.partKept);
        if (c.kind == Outcome::Replaced) {
            EXPECT_TRUE(got[i].haveStatus);
            EXPECT_EQ(got[i].size, 3);
            EXPECT_EQ(got[i].modificationTime,
                      std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::file_clock::to_sys(fs::last_write_time(target)).time_since_epoch())
                          .count());
        }
    }
}

TEST_F(DownloadWriterTest, AFileThatCannotBeMadeIsAWriteFailureAndNothingMoves)
{
    DownloadWriter writer;
    const uint64_t ticket = writer.begin((root / "no-such-folder" / ".x.part").string());
    writer.finish(ticket, "abc", (root / "x").string(), kAbcHash, true);
    const std::vector<Outcome> got = outcomes(writer);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, Outcome::WriteFailed);
    EXPECT_FALSE(fs::exists(root / "x"));
}

TEST_F(DownloadWriterTest, AbortedAndUnfinishedDownloadsLeaveNoTemporaryFile)
{
    const fs::path aborted = root / ".aborted.part";
    const fs::path unfinished = root / ".unfinished.part";
    {
        DownloadWriter writer;
        const uint64_t a = writer.begin(aborted.string());
        writer.write(a, "some bytes");
        const uint64_t u = writer.begin(unfinished.string());
        writer.write(u, "more bytes");
        writer.drain();
        EXPECT_TRUE(fs::exists(aborted));
        writer.abort(a);
        EXPECT_TRUE(outcomes(writer).empty());
        EXPECT_FALSE(fs::exists(aborted));
        EXPECT_TRUE(fs::exists(unfinished));
    }
    EXPECT_FALSE(fs::exists(unfinished));
    EXPECT_TRUE(fs::is_empty(root));
}

// Opening a file wakes no writer by itself: a drain does the opens handed over alone, and a
// download begun while the writer sleeps still ends in place.
TEST_F(DownloadWriterTest, OpensHandedOverAloneAreDoneByADrainAndByTheNextWork)
{
    DownloadWriter writer;
    const fs::path opened = root / ".opened.part";
    writer.begin(opened.string());
    writer.drain();
    EXPECT_TRUE(fs::exists(opened));

    const fs::path target = root / "abc";
    const uint64_t ticket = writer.begin((root / ".abc.part").string());
    writer.finish(ticket, "abc", target.string(), kAbcHash, true);
    const std::vector<Outcome> done = outcomes(writer);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].kind, Outcome::Replaced);
    EXPECT_EQ(readFile(target), "abc");
    EXPECT_FALSE(fs::exists(root / ".abc.part"));
}

// The buffers the owner handed over come back to it emptied, for its next bytes: one
// refilled holds nothing of the download it carried, what is kept stays bounded however
// much was written, and a writer given back keeps none for its next owner.
TEST_F(DownloadWriterTest, WrittenBuffersComeBackEmptyAndBoundedAndNotToTheNextOwner)
{
    std::unique_ptr<DownloadWriter> writer = DownloadWriter::acquire();
    EXPECT_EQ(writer->spareBuffer().capacity(), std::string().capacity()) << "before anything was written";
    constexpr size_t kBytes = 64 * 1024;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "f" + std::to_string(i);
        const uint64_t ticket = writer->begin((root / ("." + name + ".part")).string());
        writer->write(ticket, std::string(kBytes, char('a' + i)));
        writer->finish(ticket, std::string(kBytes, char('A' + i)), (root / name).string(), "", true);
    }
    ASSERT_EQ(outcomes(*writer).size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(readFile(root / ("f" + std::to_string(i))), std::string(kBytes, char('a' + i)) +
                                                               std::string(kBytes, char('A' + i)));

    std::string spare = writer->spareBuffer();
    EXPECT_TRUE(spare.empty());
    EXPECT_GE(spare.capacity(), kBytes);
    spare.append("abc");
    const uint64_t ticket = writer->begin((root / ".next.part").string());
    writer->finish(ticket, std::move(spare), (root / "next").string(), kAbcHash, true);
    const std::vector<Outcome> got = outcomes(*writer);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, Outcome::Replaced);
    EXPECT_EQ(readFile(root / "next"), "abc");

    // Forty pieces of a megabyte: a few are kept, not all.
    const uint64_t big = writer->begin((root / ".big.part").string());
    for (int i = 0; i < 40; ++i)
        writer->write(big, std::string(1u << 20, 'x'));
    writer->finish(big, std::string(), (root / "big").string(), "", true);
    ASSERT_EQ(outcomes(*writer).size(), 1u);
    EXPECT_EQ(fs::file_size(root / "big"), 40u << 20);
    size_t kept = 0;
    for (;;) {
        const std::string b = writer->spareBuffer();
        if (b.capacity() <= std::string().capacity())
            break;
        EXPECT_TRUE(b.empty());
        kept += b.capacity();
    }
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, size_t(8) << 20);

    const uint64_t last = writer->begin((root / ".last.part").string());
    writer->finish(last, std::string(kBytes, 'z'), (root / "last").string(), "", true);
    ASSERT_EQ(outcomes(*writer).size(), 1u);
    DownloadWriter* const given = writer.get();
    DownloadWriter::release(std::move(writer));
    std::unique_ptr<DownloadWriter> next = DownloadWriter::acquire();
    ASSERT_EQ(next.get(), given);
    EXPECT_EQ(next->spareBuffer().capacity(), std::string().capacity()) << "kept for the next owner";
}

// A writer given back with nothing left of its downloads serves the next owner, its thread
// kept; one given back with a download unfinished is destroyed and leaves no temporary file.
TEST_F(DownloadWriterTest, AnIdleWriterGivenBackServesTheNextOwnerAndABusyOneIsNotKept)
{
    std::unique_ptr<DownloadWriter> first = DownloadWriter::acquire();
    const uint64_t ticket = first->begin((root / ".one.part").string());
    first->finish(ticket, "abc", (root / "one").string(), kAbcHash, true);
    ASSERT_EQ(outcomes(*first).size(), 1u);
    DownloadWriter* const kept = first.get();
    DownloadWriter::release(std::move(first));

    std::unique_ptr<DownloadWriter> second = DownloadWriter::acquire();
    EXPECT_EQ(second.get(), kept);
    const uint64_t next = second->begin((root / ".two.part").string());
    second->finish(next, "abc", (root / "two").string(), kAbcHash, true);
    const std::vector<Outcome> done = outcomes(*second);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].ticket, next);
    EXPECT_EQ(done[0].kind, Outcome::Replaced);
    EXPECT_EQ(readFile(root / "two"), "abc");

    second->begin((root / ".unfinished.part").string());
    second->write(next + 1, "some bytes");
    DownloadWriter::release(std::move(second));
    EXPECT_FALSE(fs::exists(root / ".unfinished.part")); // a writer kept would still hold it
    EXPECT_TRUE(fs::exists(root / "one"));
    EXPECT_FALSE(fs::exists(root / ".one.part"));
}

// An owner that waits only for outcomes is told when they are ready, so that it need not
// wait for another event to apply them: the notice comes once the outcome can be taken, at
// once when asked for while one is waiting, never while not wanted, and a writer given back
// no longer tells its last owner.
TEST_F(DownloadWriterTest, TheOwnerIsToldOfReadyOutcomesOnlyWhileItWantsAndNotOnceItGaveTheWriterBack)
{
    std::unique_ptr<DownloadWriter> writer = DownloadWriter::acquire();
    std::mutex m;
    std::condition_variable told;
    int notices = 0;
    writer->setOutcomesReadyNotifier([&] {
        std::lock_guard lock(m);
        ++notices;
        told.notify_one();
    });
    const auto waitForNotices = [&](int count) {
        std::unique_lock lock(m);
        return told.wait_for(lock, std::chrono::seconds(60), [&] { return notices >= count; });
    };
    const auto noticesSoFar = [&] {
        std::lock_guard lock(m);
        return notices;
    };
    const uint64_t unwanted = writer->begin((root / ".unwanted.part").string());
    writer->finish(unwanted, "abc", (root / "unwanted").string(), kAbcHash, true);
    writer->drain();
    EXPECT_EQ(noticesSoFar(), 0);
    writer->wantOutcomesReadyNotice(true); // the outcome waiting is told at once
    EXPECT_EQ(noticesSoFar(), 1);
    std::vector<Outcome> got;
    writer->takeOutcomes(got);
    ASSERT_EQ(got.size(), 1u);

    const uint64_t opened = writer->begin((root / ".opened.part").string());
    writer->write(opened, "ab"); // bytes without an end give no outcome, so no notice
    writer->drain();
    EXPECT_EQ(noticesSoFar(), 1);
    writer->finish(opened, "c", (root / "opened").string(), kAbcHash, true);
    ASSERT_TRUE(waitForNotices(2));
    got.clear();
    writer->takeOutcomes(got); // no drain: the notice alone says the outcome is there
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, Outcome::Replaced);
    EXPECT_EQ(readFile(root / "opened"), "abc");

    const uint64_t second = writer->begin((root / ".second.part").string());
    writer->finish(second, "abd", (root / "second").string(), kAbcHash, true);
    ASSERT_TRUE(waitForNotices(3));
    got.clear();
    writer->takeOutcomes(got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, Outcome::HashMismatch);

    writer->wantOutcomesReadyNotice(false);
    const uint64_t third = writer->begin((root / ".third.part").string());
    writer->finish(third, "abc", (root / "third").string(), kAbcHash, true);
    EXPECT_EQ(outcomes(*writer).size(), 1u);
    EXPECT_EQ(noticesSoFar(), 3);

    writer->wantOutcomesReadyNotice(true);
    DownloadWriter* const kept = writer.get();
    DownloadWriter::release(std::move(writer));
    std::unique_ptr<DownloadWriter> next = DownloadWriter::acquire();
    ASSERT_EQ(next.get(), kept);
    next->wantOutcomesReadyNotice(true);
    const uint64_t fourth = next->begin((root / ".fourth.part").string());
    next->finish(fourth, "abc", (root / "fourth").string(), kAbcHash, true);
    EXPECT_EQ(outcomes(*next).size(), 1u);
    EXPECT_EQ(noticesSoFar(), 3);
}

TEST_F(DownloadWriterTest, InterleavedDownloadsKeepTheirOwnBytesAndFinishInOrder)
{
    // More bytes than the queue holds, so that handing over waits for the writer.
    constexpr int kFiles = 8;
    const size_t piece = DownloadWriter::kMaxQueuedBytes / 24;
    DownloadWriter writer;
    std::vector<uint64_t> tickets;
    for (int f = 0; f < kFiles; ++f)
        tickets.push_back(writer.begin((root / ("." + std::to_string(f) + ".part")).string()));
    for (int round = 0; round < 4; ++round)
        for (int f = 0; f < kFiles; ++f)
            writer.write(tickets[size_t(f)], std::string(piece, char('a' + f + round)));
    for (int f = kFiles - 1; f >= 0; --f)
        writer.finish(tickets[size_t(f)], std::to_string(f), (root / std::to_string(f)).string(), "", true);
    const std::vector<Outcome> got = outcomes(writer);
    ASSERT_EQ(got.size(), size_t(kFiles));
    for (int f = 0; f < kFiles; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(got[size_t(f)].ticket, tickets[size_t(kFiles - 1 - f)]);
        std::string expected;
        for (int round = 0; round < 4; ++round)
            expected += std::string(piece, char('a' + f + round));
        expected += std::to_string(f);
        EXPECT_EQ(readFile(root / std::to_string(f)), expected);
    }
}

// ---- the repository around it ---------------------------------------------------------------

class RepositoryDownloadTest : public DownloadWriterTest
{
protected:
    void SetUp() override
    {
        DownloadWriterTest::SetUp();
        fs::create_directories(root / "served");
        writeFile(root / "served" / "a.txt", "abc");
        writeFile(root / "served" / "empty", "");
        writeFile(root / "served" / ".dirindex", std::string("version:1\nf:a.txt:") + kAbcHash + ":3\nf:empty:" +
                                                     kEmptyHash + ":0\n");
        server = std::make_unique<kstest::PythonFileServer>((root / "served").string());
        ASSERT_TRUE(server->running());
        repo = std::make_unique<keelson::HTTPRepository>(KSPath((root / "mirror").string()), &client);
        repo->setServerUrl(server->url("/"));
    }

    // Pumps the client until the index and both files have been received; their outcomes
    // wait for runPendingTasks.
    void receiveEverything()
    {
        repo->startSync();
        const int64_t deadline = keelson::platform::monotonicNanoseconds() + 60'000'000'000LL;
        while (client.hasActiveRequests() && keelson::platform::monotonicNanoseconds() < deadline)
            client.update(10);
        ASSERT_FALSE(client.hasActiveRequests());
    }

    void expectMirrored()
    {
        EXPECT_EQ(readFile(root / "mirror" / "a.txt"), "abc");
        EXPECT_TRUE(fs::is_regular_file(root / "mirror" / "empty"));
        EXPECT_FALSE(fs::exists(root / "mirror" / ".a.txt.part"));
        EXPECT_FALSE(fs::exists(root / "mirror" / ".empty.part"));
    }

    // The hash cache the repository left, one line a file.
    std::string hashCache() { return readFile(root / "mirror" / ".dirhash"); }

    std::unique_ptr<kstest::PythonFileServer> server;
    HTTP::Client client;
    std::unique_ptr<keelson::HTTPRepository> repo;
};

TEST_F(RepositoryDownloadTest, ASyncIsOverOnlyOnceItsDownloadsAreInPlace)
{
    receiveEverything();
    // Nothing received has been applied yet, however far the writer got.
    EXPECT_TRUE(repo->isSyncing());
    const int64_t deadline = keelson::platform::monotonicNanoseconds() + 60'000'000'000LL;
    while (repo->isSyncing() && keelson::platform::monotonicNanoseconds() < deadline)
        repo->runPendingTasks();
    ASSERT_FALSE(repo->isSyncing());
    EXPECT_EQ(repo->status(), keelson::HTTPRepository::StatusOk);
    EXPECT_EQ(repo->bytesReceived(), 3u);
    expectMirrored();
    repo.reset();
    const std::string cache = hashCache();
    EXPECT_NE(cache.find(std::string("*3*") + kAbcHash), std::string::npos) << cache;
    EXPECT_NE(cache.find(std::string("*0*") + kEmptyHash), std::string::npos) << cache;
}

TEST_F(RepositoryDownloadTest, ARepositoryThatGoesWhileItsDownloadsAreWrittenLeavesThemInPlaceAndRecorded)
{
    receiveEverything();
    repo.reset();
    expectMirrored();
    const std::string cache = hashCache();
    EXPECT_NE(cache.find(std::string("*3*") + kAbcHash), std::string::npos) << cache;
    EXPECT_NE(cache.find(std::string("*0*") + kEmptyHash), std::string::npos) << cache;
}

// A pump that waits in its client's update whenever the repository says all it waits for is
// its files being written, as the scenery worker's does, with no other transfer to wake it:
// the writer's notice ends each such wait, so the sync is over after a few updates however
// long each may wait, and the repository never says so while it still has other work.
TEST_F(RepositoryDownloadTest, AnIdlePumpWaitingOnlyForTheWritesIsWokenByEachOfThem)
{
    EXPECT_FALSE(repo->waitsOnlyForWrites()) << "before the sync";
    receiveEverything();
    constexpr int kLongWaitMs = 120000;
    const int64_t start = keelson::platform::monotonicNanoseconds();
    int waits = 0;
    while (repo->isSyncing() && keelson::platform::monotonicNanoseconds() - start < kLongWaitMs * 1'000'000LL) {
        // The transfers are over and the outcomes not applied yet: nothing else is left.
        ASSERT_TRUE(repo->waitsOnlyForWrites()) << "after " << waits << " waits";
        client.update(kLongWaitMs);
        ++waits;
        repo->runPendingTasks();
    }
    EXPECT_LT(keelson::platform::monotonicNanoseconds() - start, kLongWaitMs / 4 * 1'000'000LL);
    EXPECT_GE(waits, 1);
    EXPECT_FALSE(repo->isSyncing());
    EXPECT_FALSE(repo->waitsOnlyForWrites()) << "once the sync is over";
    EXPECT_EQ(repo->status(), keelson::HTTPRepository::StatusOk);
    expectMirrored();

    // A sync that has an index to fetch again has a transfer, not only writes, to wait for.
    repo->startSync();
    EXPECT_TRUE(client.hasActiveRequests());
    EXPECT_FALSE(repo->waitsOnlyForWrites()) << "while the index is fetched";
    const int64_t deadline = keelson::platform::monotonicNanoseconds() + 60'000'000'000LL;
    while (repo->isSyncing() && keelson::platform::monotonicNanoseconds() < deadline) {
        client.update(client.hasActiveRequests() || repo->waitsOnlyForWrites() ? kLongWaitMs : 0);
        repo->runPendingTasks();
    }
    EXPECT_LT(keelson::platform::monotonicNanoseconds() - start, kLongWaitMs / 4 * 1'000'000LL);
    EXPECT_FALSE(repo->isSyncing());
    EXPECT_EQ(repo->status(), keelson::HTTPRepository::StatusOk);
}

// The pump of a client that has another transfer to wait on (one that never answers) ends
// its wait when the repository's last file is in place: the sync is over after a few updates
// however long each may wait, not after the wait of each. (libcurl's own timers end such a
// wait after a fraction of a second too, so this guards the whole path, not the notice
// alone: the writer's test above does that.)
TEST_F(RepositoryDownloadTest, ASyncWaitingOnlyForItsWritesWakesAPumpThatWaitsOnAnotherTransfer)
{
    namespace kp = keelson::platform;
    const int silent = kp::socketOpen(true);
    kp::NetAddress address;
    address.set("127.0.0.1", 0);
    ASSERT_EQ(kp::socketBind(silent, address), 0);
    ASSERT_EQ(kp::socketListen(silent, 4), 0);
    client.setLowSpeedLimit(0, 0);
    KSSharedPtr<HTTP::MemoryRequest> unanswered(
        new HTTP::MemoryRequest("http://127.0.0.1:" + std::to_string(kp::socketLocalPort(silent)) + "/"));
    client.makeRequest(unanswered);
    constexpr int kLongWaitMs = 120000;
    const int64_t start = keelson::platform::monotonicNanoseconds();
    repo->startSync();
    while (repo->isSyncing() && keelson::platform::monotonicNanoseconds() - start < kLongWaitMs * 1'000'000LL) {
        client.update(kLongWaitMs);
        repo->runPendingTasks();
    }
    EXPECT_LT(keelson::platform::monotonicNanoseconds() - start, kLongWaitMs / 4 * 1'000'000LL);
    EXPECT_FALSE(repo->isSyncing());
    expectMirrored();
    EXPECT_FALSE(unanswered->isFinished());
    client.cancel(unanswered);
    kp::socketClose(silent);
}

} // namespace
