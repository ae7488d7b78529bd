// The mirror's sync against Python's file server, for what its caller sets besides the URL:
// the sync filter (which entries it is asked about, with what disposition, and that what it
// refuses is neither fetched, walked, copied in nor removed) and the read-only copy shipped
// with the program (good files are copied instead of fetched, damaged ones fetched, folders,
// tarballs and unlisted files never copied, the copy itself never changed).

#include "keelson/io/http_client.hpp"
#include "keelson/io/http_repository.hpp"

#include "log_recorder.hpp"
#include "test_server.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/platform/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using keelson::HTTPRepository;

std::vector<std::string> delivered(LogRecorder* log)
{
    logstream& s = ksLogStream();
    s.setLogLevels(s.getLogClasses(), s.getLogPriority());
    return log->messages();
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The test's own index writer: every folder's .dirindex with hashlib's digests; names
// ending in ".tgz" are tarballs.
const char* const kIndexScript = R"PY(
import hashlib, os, sys
def index(folder):
    lines = ["version:1"]
    for name in sorted(os.listdir(folder)):
        if name.startswith("."):
            continue
        path = os.path.join(folder, name)
        if os.path.isdir(path):
            lines.append("d:%s:%s" % (name, index(path)))
        else:
            data = open(path, "rb").read()
            kind = "t" if name.endswith(".tgz") else "f"
            lines.append("%s:%s:%s:%d" % (kind, name, hashlib.sha1(data).hexdigest(), len(data)))
    text = ("\n".join(lines) + "\n").encode()
    open(os.path.join(folder, ".dirindex"), "wb").write(text)
    return hashlib.sha1(text).hexdigest()
index(sys.argv[1])
)PY";

class RepoSyncTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _scratch = keelson::Dir::tempDir("repo-sync-test");
        ASSERT_FALSE(_scratch.isNull());
        _scratch.setRemoveOnDestroy();
        root = _scratch.path().utf8Str();
        mirror = root / "mirror";
    }

    // Runs a shell script in the scratch folder.
    bool sh(const std::string& script)
    {
        return keelson::platform::runProgram({"sh", "-c", "cd '" + root.string() + "' && set -e && " + script}) == 0;
    }
    bool indexServed() { return keelson::platform::runProgram({"python3", "-c", kIndexScript, (root / "served").string()}) == 0; }

    std::unique_ptr<HTTPRepository> repository()
    {
        auto repo = std::make_unique<HTTPRepository>(KSPath(mirror.string()), &client);
        repo->setServerUrl(server->url("/"));
        return repo;
    }

    // One sync, driven until it is over (bounded).
    HTTPRepository::StatusCode sync(HTTPRepository& repo)
    {
        repo.startSync();
        const int64_t deadline = keelson::platform::monotonicNanoseconds() + 60'000'000'000LL;
        while (repo.isSyncing() && keelson::platform::monotonicNanoseconds() < deadline) {
            client.update(10);
            repo.runPendingTasks();
        }
        EXPECT_FALSE(repo.isSyncing()) << "sync did not end";
        return repo.status();
    }

    fs::path root, mirror;
    std::unique_ptr<kstest::PythonFileServer> server;
    HTTP::Client client;

private:
    keelson::Dir _scratch;
};

struct Asked {
    std::string relativeDir;
    HTTPRepository::EntryType type;
    std::string name;
    HTTPRepository::SyncDisposition disposition;
    std::string localPath;
    bool operator==(const Asked& o) const
    {
        return relativeDir == o.relativeDir && type == o.type && name == o.name && disposition == o.disposition &&
               localPath == o.localPath;
    }
};

std::ostream& operator<<(std::ostream& out, const Asked& a)
{
    return out << "{'" << a.relativeDir << "' " << int(a.type) << " '" << a.name << "' " << int(a.disposition) << " "
               << a.localPath << "}";
}

TEST_F(RepoSyncTest, TheFilterIsAskedAboutEveryEntryAndStrayAndWhatItRefusesIsLeftAlone)
{
    ASSERT_TRUE(sh("mkdir -p served/skipdir served/sub packsrc/pack && printf k1 > served/keep.txt && "
                   "printf s1 > served/skip.txt && printf in > served/skipdir/inner.txt && printf x > served/sub/x.txt && "
                   "printf p > packsrc/pack/p.txt && tar --format=ustar -czf served/pack.tgz -C packsrc pack"));
    ASSERT_TRUE(indexServed());
    server = std::make_unique<kstest::PythonFileServer>((root / "served").string());
    ASSERT_TRUE(server->running());
    {
        auto repo = repository();
        ASSERT_EQ(sync(*repo), HTTPRepository::StatusOk);
    }
    ASSERT_EQ(readFile(mirror / "pack" / "p.txt"), "p");

    // Two files change on the server; locally two strays appear beside a hidden file, and
    // files go missing in two folders the index has not changed.
    ASSERT_TRUE(sh("printf k2 > served/keep.txt && printf s2 > served/skip.txt && mkdir mirror/stray-dir && "
                   "printf d > mirror/stray-dir/f && printf s > mirror/stray-keep && printf h > mirror/.hidden && "
                   "rm mirror/sub/x.txt mirror/skipdir/inner.txt"));
    ASSERT_TRUE(indexServed());

    std::vector<Asked> asked;
    auto repo = repository();
    repo->setSyncFilter([&asked](const HTTPRepository::SyncItem& item) {
        asked.push_back({item.relativeDir, item.entryType, item.entryName, item.disposition, item.localPath.utf8Str()});
        return item.entryName != "skip.txt" && item.entryName != "skipdir" && item.entryName != "stray-keep";
    });
    EXPECT_EQ(sync(*repo), HTTPRepository::StatusOk);

    const std::string m = mirror.string();
    using R = HTTPRepository;
    const std::vector<Asked> expected = {
        {"", R::EntryFile, "keep.txt", R::Changed, m + "/keep.txt"},
        {"", R::EntryTarball, "pack.tgz", R::UpToDate, m + "/pack.tgz"},
        {"", R::EntryFile, "skip.txt", R::Changed, m + "/skip.txt"},
        {"", R::EntryDirectory, "skipdir", R::UpToDate, m + "/skipdir"},
        {"", R::EntryDirectory, "sub", R::UpToDate, m + "/sub"},
        // strays; the tarball's folder and the hidden file are none
        {"", R::EntryDirectory, "stray-dir", R::Orphan, m + "/stray-dir"},
        {"", R::EntryFile, "stray-keep", R::Orphan, m + "/stray-keep"},
        // the unchanged folder the filter let through, from its local index
        {"sub", R::EntryFile, "x.txt", R::Absent, m + "/sub/x.txt"},
    };
    EXPECT_EQ(asked, expected);

    EXPECT_EQ(readFile(mirror / "keep.txt"), "k2");
    EXPECT_EQ(readFile(mirror / "skip.txt"), "s1") << "a refused change was fetched";
    EXPECT_EQ(readFile(mirror / "sub" / "x.txt"), "x");
    EXPECT_FALSE(fs::exists(mirror / "skipdir" / "inner.txt")) << "a refused folder was walked";
    EXPECT_FALSE(fs::exists(mirror / "stray-dir"));
    EXPECT_EQ(readFile(mirror / "stray-keep"), "s") << "a stray the filter kept was removed";
    EXPECT_EQ(readFile(mirror / ".hidden"), "h");
    EXPECT_EQ(readFile(mirror / "pack" / "p.txt"), "p");
    EXPECT_EQ(repo->counters().indexRequests, 1u);
    EXPECT_EQ(repo->counters().fileRequests, 2u);
    EXPECT_EQ(repo->counters().removed, 1u);

    // A filter that refuses everything: the root's entries and strays are asked about, and
    // nothing is fetched, walked or removed.
    ASSERT_TRUE(sh("printf k3 > served/keep.txt && rm mirror/sub/x.txt"));
    ASSERT_TRUE(indexServed());
    asked.clear();
    repo = repository();
    repo->setSyncFilter([&asked](const HTTPRepository::SyncItem& item) {
        asked.push_back({item.relativeDir, item.entryType, item.entryName, item.disposition, item.localPath.utf8Str()});
        return false;
    });
    EXPECT_EQ(sync(*repo), HTTPRepository::StatusOk);
    ASSERT_EQ(asked.size(), 6u);
    for (const Asked& a : asked)
        EXPECT_EQ(a.relativeDir, "") << a;
    EXPECT_EQ(repo->counters().fileRequests, 0u);
    EXPECT_EQ(repo->counters().removed, 0u);
    EXPECT_EQ(readFile(mirror / "keep.txt"), "k2");
    EXPECT_FALSE(fs::exists(mirror / "sub" / "x.txt"));
    EXPECT_TRUE(fs::exists(mirror / "stray-keep"));
}

TEST_F(RepoSyncTest, FilesOfTheShippedCopyAreCopiedInsteadOfFetchedWhenTheyMatch)
{
    ASSERT_TRUE(sh("mkdir -p served/sub packsrc/pack installed/sub/deeper && printf alpha > served/a.txt && "
                   "printf bravo > served/b.txt && printf charlie > served/sub/c.txt && printf nope > served/refused.txt && "
                   "printf p > packsrc/pack/p.txt && tar --format=ustar -czf served/pack.tgz -C packsrc pack && "
                   "printf alpha > installed/a.txt && printf damaged > installed/b.txt && "
                   "printf charlie > installed/sub/c.txt && printf nope > installed/refused.txt && "
                   "cp served/pack.tgz installed/ && printf extra > installed/extra.txt && "
                   "printf deep > installed/sub/deeper/d.txt"));
    ASSERT_TRUE(indexServed());
    server = std::make_unique<kstest::PythonFileServer>((root / "served").string());
    ASSERT_TRUE(server->running());
    const auto installedListing = [this] {
        std::string all;
        for (const auto& e : fs::recursive_directory_iterator(root / "installed"))
            all += e.path().string() + ":" + (e.is_regular_file() ? readFile(e.path()) : "/") + "\n";
        return all;
    };
    const std::string before = installedListing();

    auto repo = repository();
    repo->setPreinstalledRoot(KSPath((root / "installed").string()));
    repo->setSyncFilter([](const HTTPRepository::SyncItem& item) { return item.entryName != "refused.txt"; });
    ASSERT_EQ(sync(*repo), HTTPRepository::StatusOk);

    EXPECT_EQ(readFile(mirror / "a.txt"), "alpha");
    EXPECT_EQ(readFile(mirror / "b.txt"), "bravo") << "a damaged copy was kept";
    EXPECT_EQ(readFile(mirror / "sub" / "c.txt"), "charlie");
    EXPECT_EQ(readFile(mirror / "pack" / "p.txt"), "p");
    EXPECT_FALSE(fs::exists(mirror / "extra.txt")) << "an unlisted file was copied";
    EXPECT_FALSE(fs::exists(mirror / "sub" / "deeper")) << "an unlisted folder was copied";
    EXPECT_FALSE(fs::exists(mirror / "refused.txt")) << "a file the filter refused was copied in";
    // Fetched: the damaged b.txt and the tarball, which is never copied.
    EXPECT_EQ(repo->counters().fileRequests, 2u);
    EXPECT_EQ(repo->bytesReceived(), 5u + fs::file_size(root / "served" / "pack.tgz"));
    EXPECT_EQ(repo->bytesRemaining(), 0u);
    EXPECT_EQ(repo->bytesLeftToExtract(), 0u);
    EXPECT_EQ(installedListing(), before) << "the shipped copy was changed";

    // The copies were recorded with their hashes; a sync without the filter copies the file
    // it refused and fetches nothing.
    repo = repository();
    repo->setPreinstalledRoot(KSPath((root / "installed").string()));
    ASSERT_EQ(sync(*repo), HTTPRepository::StatusOk);
    EXPECT_EQ(repo->counters().fileRequests, 0u);
    EXPECT_EQ(readFile(mirror / "refused.txt"), "nope");
    const std::string cache = readFile(mirror / ".dirhash");
    EXPECT_NE(cache.find((mirror / "a.txt").string() + "*"), std::string::npos) << cache;
}

// A mirror that answers with more than an index or a file can be: an index that never ends,
// one that announces too many bytes, one that lists too many entries, and a file whose body
// goes on past the size its index gives. Each is refused as soon as it shows, with the
// server named, and is not asked again in the same sync.
const char* const kHostileMirror = R"PY(
import hashlib, http.server, sys
many = ("version:1\n" + "".join("f:n%d:%s:1\n" % (i, "0" * 40) for i in range(50001))).encode()
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        with open(sys.argv[1], "a") as f:
            f.write(self.path + "\n")
    def endless(self, line):
        self.send_response(200)
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            while True:
                self.wfile.write(line * 1000)
        except OSError:
            pass
        self.close_connection = True
    def fixed(self, body, length=None):
        self.send_response(200)
        self.send_header("Content-Length", str(length if length is not None else len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except OSError:
            pass
        self.close_connection = True
    def do_GET(self):
        if self.path == "/endless/.dirindex":
            self.endless(b"f:x:0000000000000000000000000000000000000000:1\n")
        elif self.path == "/announced/.dirindex":
            self.fixed(b"version:1\n", 100000000)
        elif self.path == "/many/.dirindex":
            self.fixed(many)
        elif self.path == "/longfile/.dirindex":
            self.fixed(b"version:1\nf:data:%s:10\n" % hashlib.sha1(b"0123456789").hexdigest().encode())
        elif self.path == "/longfile/data":
            self.endless(b"0123456789")
        else:
            self.send_error(404)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

TEST_F(RepoSyncTest, AMirrorAnsweringMoreThanAnIndexOrAFileCanBeIsRefused)
{
    const fs::path script = root / "hostile.py", asked = root / "asked.txt";
    std::ofstream(script) << kHostileMirror;
    auto process = keelson::platform::ChildProcess::start({"python3", script.string(), asked.string()}, true);
    std::string port;
    ASSERT_TRUE(process && process->readLine(port));
    const std::string base = "http://127.0.0.1:" + port;

    ksShutdownLogging();
    auto* log = new LogRecorder;
    ksLogStream().addCallback(log);
    ksLogStream().setLogLevels(KS_ALL, KS_WARN);
    const struct {
        const char* path;
        const char* message;
    } cases[] = {
        {"/endless", "refused: it is longer than the 4194304 bytes an index may have"},
        {"/announced", "refused: it announces 100000000 bytes"},
        {"/many", "refused: it lists 50001 entries, more than the 50000"},
        {"/longfile", "refused: its body is longer than the 10 bytes its index gives"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        fs::remove_all(mirror);
        std::ofstream(asked, std::ios::trunc).close();
        HTTPRepository repo(KSPath(mirror.string()), &client);
        repo.setServerUrl(base + c.path);
        EXPECT_NE(sync(repo), HTTPRepository::StatusOk);
        EXPECT_LT(repo.bytesReceived(), uint64_t(5) << 20);
        const std::vector<std::string> messages = delivered(log);
        const auto named = std::find_if(messages.begin(), messages.end(), [&](const std::string& m) {
            return m.find(c.message) != std::string::npos && m.find("of the server " + base + c.path) != std::string::npos;
        });
        EXPECT_NE(named, messages.end()) << "no message naming the server";
        // Asked once: refused for its size, it is not fetched again.
        const std::string requests = readFile(asked);
        EXPECT_EQ(std::count(requests.begin(), requests.end(), '\n'), std::string(c.path) == "/longfile" ? 2 : 1)
            << requests;
        EXPECT_FALSE(fs::exists(mirror / "data"));
    }
    ksShutdownLogging();
}

} // namespace
