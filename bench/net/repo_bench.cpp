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

#include <benchmark/benchmark.h>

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
void reconcileTree(benchmark::State& state)
{
    keelson::HTTPRepoPrivate repo(nullptr, KSPath(root), nullptr);
    repo.rootDirectory->reconcileChildren();
    while (!repo.pendingTasks.empty())
        repo.runPendingTasks();
    if (repo.counters.fileRequests + repo.counters.indexRequests + repo.counters.removed != 0)
        state.SkipWithError("the mirror was not unchanged");
    // The destructor writes the caches the pass made dirty.
}

void BM_Reconcile_Unchanged(benchmark::State& state)
{
    for (auto _ : state)
        reconcileTree(state);
}

void BM_Reconcile_FindStat(benchmark::State& state)
{
    for (auto _ : state)
        keelson::platform::runProgram({"sh", "-c", "find '" + root + "' -printf '%s %T@\\n' > /dev/null"});
}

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
BENCHMARK(BM_Reconcile_Unchanged)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_Reconcile_FindStat)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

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
