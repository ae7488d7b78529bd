// The scenery synchronisation against its references, in the same run:
//  - syncing 40 tiles × 2 suffixes (Terrain, Objects) × 30 files of 50 KB from nginx (one
//    worker, 127.0.0.1) into an empty folder, with 4 tile lanes and with 1, against
//    `curl --parallel --parallel-max 4` fetching the same 2400 files and the 86 folder indexes
//    a sync of them must read (each once);
//  - the tile manager's per-frame questions with 2000 folders queued: 500 isTileDirPending
//    and 500 isDataDirPending calls a frame, against the same questions put to a
//    std::unordered_set<std::string> of the queued folders;
//  - a frame's share of the synchronisation (the subsystem's update and the tile manager's
//    questions about the nine tiles around the viewer) while the worker syncs from a mirror
//    whose every answer is a body that never ends (1 KB every 10 ms), against the same frame
//    while it syncs the same tiles from nginx: downloads must not cost the frame.

#include "keelson/bucket/bucket.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/io/socket.hpp"
#include "keelson/io/tests/free_port.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/platform/environment_edit.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/platform/process.hpp"
#include "keelson/scene/tsync/tilepull.hpp"
#include "keelson/scene/tsync/worker_thread.hpp"

#include "bench/common/nginx_server.hpp"
#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace kp = keelson::platform;

namespace {

constexpr int kTiles = 40; // 200 took most of a minute of `make bench`, 80 a minute in all
constexpr int kFilesPerTile = 30;
constexpr int kFileBytes = 50 * 1024;
const char* const kSuffixes[] = {"Terrain", "Objects"};

struct Setup {
    keelson::Dir folder;
    std::string root;
    std::string base;
    std::unique_ptr<kp::ChildProcess> nginx;
    std::vector<std::string> tiles; // base paths
};
Setup* setup = nullptr;

void removeTree(const std::string& path) { keelson::Dir(KSPath(path)).remove(true); }

// ---- syncing from nginx ---------------------------------------------------------------------

void syncOurs(benchmark::State& state, int lanes)
{
    const std::string target = setup->root + "/ours";
    for (auto _ : state) {
        state.PauseTiming();
        removeTree(target);
        KSTilepull::WorkerThread worker;
        worker.setServers(setup->base, "");
        worker.setSceneryDir(target);
        worker.setTileLanes(lanes);
        state.ResumeTiming();
        if (!worker.start()) {
            state.SkipWithError("the worker did not start");
            return;
        }
        for (const std::string& tile : setup->tiles)
            for (const char* suffix : kSuffixes)
                worker.pendingRequests().pushBack(SyncRequest{std::string(suffix) + "/" + tile, SyncRequest::TileDir,
                                                              SyncRequest::Queued});
        size_t synced = 0;
        for (size_t done = 0; done < setup->tiles.size() * 2; ++done)
            synced += worker.finishedRequests().popFront().status == SyncRequest::Synced;
        worker.stop();
        if (synced != setup->tiles.size() * 2)
            state.SkipWithError("tiles failed to sync");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kTiles * 2 * kFilesPerTile * kFileBytes);
}

void BM_Sync_4Lanes(benchmark::State& s) { syncOurs(s, 4); }
void BM_Sync_1Lane(benchmark::State& s) { syncOurs(s, 1); }

void BM_Sync_Curl(benchmark::State& state)
{
    const std::string target = setup->root + "/curl";
    for (auto _ : state) {
        state.PauseTiming();
        removeTree(target);
        state.ResumeTiming();
        // curl 7.88 draws its progress meter for --parallel in spite of -s.
        if (kp::runProgram({"curl", "-s", "--no-progress-meter", "--fail", "--create-dirs", "--parallel",
                            "--parallel-max", "4", "-K", setup->root + "/files.curl"}) != 0)
            state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kTiles * 2 * kFilesPerTile * kFileBytes);
}

// ---- the per-frame questions ----------------------------------------------------------------

struct Queries {
    std::shared_ptr<KSTilepullClock> clock;
    std::unique_ptr<keelson::Socket> silentDns;
    KSSharedPtr<KSPropertyNode> props;
    std::unique_ptr<KSTilepull> tilepull;
    std::unordered_set<std::string> reference;
    std::vector<std::string> askedTiles; // 500 base paths, every other one queued
    std::vector<std::string> askedDirs;  // 500 folders, every other one queued
};
Queries* queries = nullptr;

bool startQueries(Queries& q, const std::string& scenery)
{
    // A worker that never learns a server keeps every request pending: it waits on a
    // resolver that does not answer.
    q.silentDns = std::make_unique<keelson::Socket>();
    if (!q.silentDns->open(false) || q.silentDns->bind("127.0.0.1", 0) != 0)
        return false;
    q.props = new KSPropertyNode;
    q.props->setBoolValue("/sim/tilepull/enabled", true);
    q.props->setStringValue("/sim/tilepull/scenery-dir", scenery);
    q.props->setStringValue("/sim/tilepull/dns-server",
                            "127.0.0.1:" + std::to_string(kp::socketLocalPort(q.silentDns->getHandle())));
    q.tilepull = std::make_unique<KSTilepull>();
    q.tilepull->setRoot(q.props.get());
    q.tilepull->bind();
    q.tilepull->init();
    for (int i = 0; i < 1000; ++i) {
        const KSBucket b(-179.5 + i % 360, -60.5 + i / 360);
        q.tilepull->scheduleTile(b);
        for (const char* suffix : {"Objects", "Terrain"})
            q.reference.insert(std::string(suffix) + "/" + b.basePath());
        if (i % 4 == 0) {
            q.askedTiles.push_back(b.basePath());
            q.askedTiles.push_back(KSBucket(-179.5 + i % 360, 70.5).basePath()); // never asked for
            q.askedDirs.push_back("Terrain/" + b.basePath());
            q.askedDirs.push_back("Roads/" + b.basePath());
        }
    }
    return q.tilepull->isTileDirPending(q.askedTiles[0]) && q.reference.size() == 2000;
}

void BM_Frame_IsTileDirPending(benchmark::State& state)
{
    for (auto _ : state) {
        int pending = 0;
        for (const std::string& tile : queries->askedTiles)
            pending += queries->tilepull->isTileDirPending(tile);
        benchmark::DoNotOptimize(pending);
    }
}

void BM_Frame_TileSetLookups(benchmark::State& state)
{
    for (auto _ : state) {
        int pending = 0;
        for (const std::string& tile : queries->askedTiles)
            pending += queries->reference.count("Objects/" + tile) || queries->reference.count("Terrain/" + tile);
        benchmark::DoNotOptimize(pending);
    }
}

void BM_Frame_IsDataDirPending(benchmark::State& state)
{
    for (auto _ : state) {
        int pending = 0;
        for (const std::string& dir : queries->askedDirs)
            pending += queries->tilepull->isDataDirPending(dir);
        benchmark::DoNotOptimize(pending);
    }
}

void BM_Frame_DirSetLookups(benchmark::State& state)
{
    for (auto _ : state) {
        int pending = 0;
        for (const std::string& dir : queries->askedDirs)
            pending += int(queries->reference.count(dir));
        benchmark::DoNotOptimize(pending);
    }
}

// ---- frames while a mirror never ends ---------------------------------------------------------

const char* const kEndlessMirror = R"PY(
import http.server, sys, time
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        self.send_response(200)
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            while True:
                self.wfile.write(b"f:x:0000000000000000000000000000000000000000:1\n" * 21)
                self.wfile.flush()
                time.sleep(0.01)
        except OSError:
            pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

void framesWhileSyncing(benchmark::State& state, const std::string& server, const std::string& scenery)
{
    removeTree(scenery);
    KSSharedPtr<KSPropertyNode> props = new KSPropertyNode;
    props->setBoolValue("/sim/tilepull/enabled", true);
    props->setStringValue("/sim/tilepull/scenery-dir", scenery);
    props->setStringValue("/sim/tilepull/http-server", server + "/");
    props->setIntValue("/sim/tilepull/max-errors", 0);
    KSTilepull tilepull;
    tilepull.setRoot(props.get());
    tilepull.bind();
    tilepull.init();
    std::vector<std::string> around;
    for (int i = 0; i < 9; ++i) {
        const KSBucket b(0.5 + i % 3, 40.5 + i / 3);
        around.push_back(b.basePath());
    }
    for (auto _ : state) {
        tilepull.update(1.0 / 60);
        int pending = 0;
        for (int i = 0; i < 9; ++i) {
            tilepull.scheduleTile(KSBucket(0.5 + i % 3, 40.5 + i / 3));
            pending += tilepull.isTileDirPending(around[size_t(i)]);
        }
        benchmark::DoNotOptimize(pending);
    }
    tilepull.shutdown();
}

std::string endlessMirror;
void BM_Frame_WhileAMirrorNeverEnds(benchmark::State& s) { framesWhileSyncing(s, endlessMirror, setup->root + "/endless"); }
void BM_Frame_WhileNginxServes(benchmark::State& s) { framesWhileSyncing(s, setup->base, setup->root + "/plain"); }

BENCHMARK(BM_Sync_4Lanes)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_Sync_1Lane)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_Sync_Curl)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_Frame_IsTileDirPending)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_Frame_TileSetLookups)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_Frame_IsDataDirPending)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_Frame_DirSetLookups)->Unit(benchmark::kMicrosecond)->Repetitions(3);
// Each repetition's frames span two seconds of the wall clock, the sync going on beside them;
// counted in the frame thread's processor time, a repetition took four to five seconds on a
// busy machine, where the frame thread waits for a core about half the time.
BENCHMARK(BM_Frame_WhileAMirrorNeverEnds)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_Frame_WhileNginxServes)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime()->Repetitions(3);

// kTiles tiles of 30 files in each suffix, indexed by the project's tool, and curl's list: every
// folder's index that a sync of the tiles must read (each suffix's, each 10-degree folder's and
// each tile's, once), then the files. A sync learns what to fetch from those indexes; curl,
// handed the list, would otherwise fetch none of them.
bool makeTree(Setup& s)
{
    const std::string www = s.root + "/www";
    std::vector<std::string> folders, files;
    std::string data(kFileBytes, 'x');
    uint32_t x = 2463534242u;
    for (int i = 0; i < kTiles; ++i) {
        const KSBucket b(0.5 + i % 20, 40.5 + i / 20);
        s.tiles.push_back(b.basePath());
        for (const char* suffix : kSuffixes) {
            const std::string folder = std::string(suffix) + "/" + b.basePath();
            keelson::Dir(KSPath(www + "/" + folder)).create();
            // The folders on the way down to the tile and the tile's own, each named once.
            for (size_t slash = folder.find('/');; slash = folder.find('/', slash + 1)) {
                const std::string above = folder.substr(0, slash);
                if (std::find(folders.begin(), folders.end(), above) == folders.end())
                    folders.push_back(above);
                if (slash == std::string::npos)
                    break;
            }
            for (int f = 0; f < kFilesPerTile; ++f) {
                for (size_t k = 0; k < data.size(); k += 64) {
                    x ^= x << 13;
                    x ^= x >> 17;
                    x ^= x << 5;
                    data[k] = char(x);
                }
                const std::string file = folder + "/" + std::to_string(b.index()) + "-" + std::to_string(f) + ".rvx";
                std::ofstream(www + "/" + file, std::ios::binary) << data;
                files.push_back(file);
            }
        }
    }
    std::ofstream list(s.root + "/files.curl");
    std::vector<std::string> fetched;
    for (const std::string& folder : folders)
        fetched.push_back(folder + "/.dirindex");
    fetched.insert(fetched.end(), files.begin(), files.end());
    for (const std::string& file : fetched)
        list << "url = \"" << s.base << "/" << file << "\"\noutput = \"" << s.root << "/curl/" << file << "\"\n";
    list.close();
    return kp::runProgram({"python3", std::string(KS_SOURCE_DIR) + "/tools/make_dirindex.py", www}) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
    Setup s;
    // The served tree and both sides' downloads live in memory (tmpfs) where the machine has
    // it: each sync writes 120 MB, and on a disk's file system whether those writes wait on
    // the writeback of every other program's files changed a run's time by a third, on
    // either side at random.
    if (kp::pathExists("/dev/shm"))
        kp::setEnv("TMPDIR", "/dev/shm");
    s.folder = keelson::Dir::tempDir("tsync-bench-");
    if (s.folder.isNull())
        return 1;
    s.folder.setRemoveOnDestroy();
    s.root = s.folder.path().utf8Str();
    setup = &s;
    const int port = kstest::freeLoopbackPort(true);
    s.base = "http://127.0.0.1:" + std::to_string(port);
    keelson::Dir(KSPath(s.root + "/tmp")).create();
    if (!makeTree(s)) {
        std::fprintf(stderr, "tsync-bench: the tree could not be indexed\n");
        return 1;
    }
    s.nginx = keelson::bench::startNginx(s.root, s.root + "/www", port);
    if (!s.nginx) {
        std::fprintf(stderr, "tsync-bench: nginx did not start\n");
        return 1;
    }
    Queries q;
    queries = &q;
    if (!startQueries(q, s.root + "/queried")) {
        std::fprintf(stderr, "tsync-bench: the queued folders are not pending\n");
        return 1;
    }

    const std::string script = s.root + "/endless.py";
    std::ofstream(script) << kEndlessMirror;
    std::unique_ptr<kp::ChildProcess> endless = kp::ChildProcess::start({"python3", script}, true);
    std::string endlessPort;
    if (!endless || !endless->readLine(endlessPort)) {
        std::fprintf(stderr, "tsync-bench: the endless mirror did not start\n");
        return 1;
    }
    endlessMirror = "http://127.0.0.1:" + endlessPort;
    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios({
        {"BM_Sync_4Lanes", "BM_Sync_Curl", "tile sync, 40 tiles x 2 x 30 files of 50 KB, 4 tile lanes",
         "curl --parallel --parallel-max 4 of the same files and each folder's index", 1.0},
        {"BM_Sync_4Lanes", "BM_Sync_1Lane", "tile sync with 4 tile lanes", "the same with 1 tile lane", 1.0},
        {"BM_Frame_IsTileDirPending", "BM_Frame_TileSetLookups", "500 isTileDirPending a frame, 2000 queued",
         "std::unordered_set lookups", 1.0},
        {"BM_Frame_IsDataDirPending", "BM_Frame_DirSetLookups", "500 isDataDirPending a frame, 2000 queued",
         "std::unordered_set lookups", 1.0},
        {"BM_Frame_WhileAMirrorNeverEnds", "BM_Frame_WhileNginxServes",
         "a frame's share of the sync while every answer of the mirror never ends", "the same while nginx serves",
         1.1},
    });
    q.tilepull->shutdown();
    benchmark::Shutdown();
    return 0;
}
