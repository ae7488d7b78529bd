// Reconciling a mirror of 20k files in 200 folders without the network: once unchanged with
// its hash caches in place (a stat of each file, no reads), against `find -printf '%s %T@'`
// over the same tree (the stat floor); and the first sync's hashing of every file with no
// cache, against `sha1sum` of the same files.

#include "keelson/io/http_repository_private.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/sha1.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/process.hpp"

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// 200 folders: making 1000 took two minutes of `make bench` on a shared disk.
constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;

std::string root;

std::string sha1Hex(const std::string& bytes)
{
    KSSHA1Context ctx;
    sha1Init(&ctx);
    sha1Write(&ctx, bytes.data(), bytes.size());
    return keelson::strutils::encodeHex(sha1Result(&ctx), KS_SHA1_HASH_LENGTH);
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The tree with its indexes, as a finished first sync leaves it (without hash caches).
void makeMirror()
{
    std::string rootIndex = "version:1\n";
    uint32_t x = 88172645u;
    for (int d = 0; d < kFolders; ++d) {
        const std::string name = "d" + std::to_string(1000 + d);
        const std::string folder = root + "/" + name;
        keelson::Dir(KSPath(folder)).create();
        std::string index = "version:1\n";
        for (int f = 0; f < kFilesPerFolder; ++f) {
            std::string data(512 + (x % 1536), 'x');
            for (char& c : data) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                c = char('a' + x % 26);
            }
            const std::string file = "f" + std::to_string(1000 + f);
            writeText(folder + "/" + file, data);
            index += "f:" + file + ":" + sha1Hex(data) + ":" + std::to_string(data.size()) + "\n";
        }
        writeText(folder + "/.dirindex", index);
        rootIndex += "d:" + name + ":" + sha1Hex(index) + "\n";
    }
    writeText(root + "/.dirindex", rootIndex);
}

// Both hashers read the files from memory: the machine may have dropped them meanwhile.
void warmFiles()
{
    keelson::platform::runProgram(
        {"sh", "-c", "find '" + root + "' -type f -name 'f*' -print0 | xargs -0 cat > /dev/null"});
}

void removeCaches()
{
    keelson::platform::runProgram({"sh", "-c", "find '" + root + "' -name .dirhash -delete"});
}

// One reconciliation of the whole tree, as a sync whose indexes are all unchanged runs it.
// Returns false when the pass found anything to fetch or remove.
bool reconcileTree()
{
    keelson::HTTPRepoPrivate repo(nullptr, KSPath(root), nullptr);
    repo.rootDirectory->reconcileChildren();
    while (!repo.pendingTasks.empty())
        repo.runPendingTasks();
    return repo.counters.fileRequests + repo.counters.indexRequests + repo.counters.removed == 0;
    // The destructor writes the caches the pass made dirty.
}

void reconcileTree(benchmark::State& state)
{
    if (!reconcileTree())
        state.SkipWithError("the mirror was not unchanged");
}

// The unchanged pass and its stat floor are read from one loop (PairedRuns): each iteration
// runs the pass and find, one right after the other, which of them first taking turns from
// one loop to the next. Run apart, in shuffled repetitions, a slow stretch of the machine (the
// disk writing back the caches a first hashing had just made, a neighbour's busy second) took
// runs of one side and not of the other: find alone read 45 ms in two runs and 57-61 ms in
// three others of one program, and the row 1.52 in one run and 1.10 in the next. Before its
// first loop the pair makes the hash caches once, as a first sync leaves them, so that no run
// of the unchanged pass is a first hashing: apart, every run of it that came before the first
// hashing's benchmark found no caches and hashed every file (three times as long), which
// happened to one run or more in five shuffled orders of eight, to three or more in one of six.
keelson::bench::PairedRuns& unchangedRuns()
{
    static keelson::bench::PairedRuns runs;
    return runs;
}

double unchangedPassSeconds(std::string& error)
{
    const auto start = std::chrono::steady_clock::now();
    const bool unchanged = reconcileTree();
    const double seconds = keelson::bench::secondsSince(start);
    if (!unchanged)
        error = "the mirror was not unchanged";
    return seconds;
}

double findStatSeconds(std::string& error)
{
    const auto start = std::chrono::steady_clock::now();
    const int status =
        keelson::platform::runProgram({"sh", "-c", "find '" + root + "' -printf '%s %T@\\n' > /dev/null"});
    const double seconds = keelson::bench::secondsSince(start);
    if (status != 0)
        error = "find failed";
    return seconds;
}

void unchangedSide(benchmark::State& state, bool ours)
{
    if (unchangedRuns().report(state, ours))
        return;
    static const bool cachesMade = reconcileTree();
    (void)cachesMade;
    unchangedRuns().runLoop(state, ours, unchangedPassSeconds, findStatSeconds);
}

void BM_Reconcile_Unchanged(benchmark::State& state) { unchangedSide(state, true); }
void BM_Reconcile_FindStat(benchmark::State& state) { unchangedSide(state, false); }

void BM_Reconcile_FirstHashing(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        removeCaches();
        warmFiles();
        state.ResumeTiming();
        reconcileTree(state);
    }
}

void BM_Reconcile_Sha1sum(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        warmFiles();
        state.ResumeTiming();
        keelson::platform::runProgram(
            {"sh", "-c", "find '" + root + "' -type f -name 'f*' -print0 | xargs -0 sha1sum > /dev/null"});
    }
}

BENCHMARK(BM_Reconcile_FirstHashing)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_Reconcile_Sha1sum)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_Reconcile_Unchanged)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_Reconcile_FindStat)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    keelson::Dir folder = keelson::Dir::tempDir("repo-bench-");
    if (folder.isNull())
        return 1;
    folder.setRemoveOnDestroy();
    root = folder.path().utf8Str();
    makeMirror();

    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios({
        {"BM_Reconcile_Unchanged", "BM_Reconcile_FindStat", "reconcile unchanged mirror, 20k files in 200 folders",
         "find -printf '%s %T@' (stat floor)", 1.5},
        {"BM_Reconcile_FirstHashing", "BM_Reconcile_Sha1sum", "first sync's hashing, 20k files", "sha1sum, same files",
         1.0},
    });
    benchmark::Shutdown();
    return 0;
}
