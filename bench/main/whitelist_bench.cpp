// Whitelist checks against the full default lists, against the C library's realpath plus a
// match of the same patterns (the same read and write lists, "*.sav" and "*.log" included),
// in the same run. Both sides must give the same answer for every path; the program stops
// with an error when they do not.
//
// A temporary installation is made at start: a home folder, a data root, two scenery and two
// aircraft folders and a download folder with its three read-allowed children, so the read
// list has every kind of entry and the write list its patterns. Each iteration checks 1e5
// paths that all exist (realpath needs them to), a mix of allowed and refused reads and
// writes, one of them through a symbolic link.

#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/platform/canonical_path.hpp"
#include "keelson/platform/links.hpp"

#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kChecks = 100000;

struct Setup {
    keelson::Dir folder;
    std::unique_ptr<AVGlobals> globals;
    std::vector<std::pair<std::string, bool>> queries;  // path, write
    // The allowed patterns split at their "*": a path matches when it starts with the first
    // part and ends with the second (a pattern without "*" must match whole).
    struct Pattern {
        std::string head, tail;
        bool star;
    };
    std::vector<Pattern> readPatterns, writePatterns;
};

Setup* setup = nullptr;

void touch(const KSPath& path)
{
    KSPath p = path;
    p.createDir(0755);
    ks_ofstream out(p, std::ios::out | std::ios::binary);
    out << "x";
}

void prepare(Setup& s)
{
    const KSPath root = s.folder.path();
    const KSPath home = root / "home";
    for (const char* f : {"home/x.sav", "home/notes.txt", "home/cache/tiles/a.bin", "home/Export/log.csv",
                          "data/Aircraft/petrel/petrel-set.xml", "data/Models/tree.ac", "scenery1/Terrain/e000n50.stg",
                          "scenery2/Objects/obj.stg", "hangar/Aircraft/dr400/dr400-set.xml",
                          "fleet/ask21/ask21-set.xml", "dl/Aircraft/x/x-set.xml", "dl/AI/a.xml",
                          "dl/Liveries/l.png", "outside/secret.txt"})
        touch(root / f);
    keelson::platform::makeSymbolicLink((root / "outside").utf8Str(), (root / "home/cache/escape").utf8Str());

    s.globals = std::make_unique<AVGlobals>();
    theGlobalState = s.globals.get();
    s.globals->setHomeDir(home);
    s.globals->setDataRoot(root / "data");
    s.globals->appendSceneryPaths({root / "scenery1", root / "scenery2"});
    s.globals->appendAircraftPaths({root / "hangar", root / "fleet"});
    s.globals->setDownloadDir(root / "dl");
    avInitAllowedPaths();

    const std::string r = root.utf8Str();
    const std::vector<std::pair<std::string, bool>> mix = {
        {r + "/home/x.sav", true},
        {r + "/home/notes.txt", true},
        {r + "/home/cache/tiles/a.bin", true},
        {r + "/home/cache/escape/secret.txt", true},
        {r + "/data/Aircraft/petrel/petrel-set.xml", false},
        {r + "/data/Models/../Models/tree.ac", false},
        {r + "/scenery2/Objects/obj.stg", false},
        {r + "/fleet/ask21/ask21-set.xml", false},
        {r + "/dl/Liveries/l.png", false},
        {r + "/outside/secret.txt", false},
    };
    for (int i = 0; i < kChecks; ++i)
        s.queries.push_back(mix[i % mix.size()]);

    auto split = [](const std::vector<std::string>& patterns) {
        std::vector<Setup::Pattern> out;
        for (const std::string& p : patterns) {
            const size_t star = p.find('*');
            if (star == std::string::npos)
                out.push_back({p, "", false});
            else
                out.push_back({p.substr(0, star), p.substr(star + 1), true});
        }
        return out;
    };
    s.readPatterns = split(avAllowedReadPatterns());
    s.writePatterns = split(avAllowedWritePatterns());
}

bool referenceAllows(const std::string& path, bool write)
{
    const auto real = keelson::platform::systemRealPath(path);
    if (!real)
        return false;
    for (const Setup::Pattern& p : write ? setup->writePatterns : setup->readPatterns) {
        if (!p.star) {
            if (*real == p.head)
                return true;
        } else if (real->size() >= p.head.size() + p.tail.size() && real->compare(0, p.head.size(), p.head) == 0 &&
                   real->compare(real->size() - p.tail.size(), p.tail.size(), p.tail) == 0) {
            return true;
        }
    }
    return false;
}

void BM_Whitelist_avValidatePath(benchmark::State& state)
{
    size_t allowed = 0;
    for (auto _ : state) {
        for (const auto& [path, write] : setup->queries)
            allowed += !avValidatePath(path, write).isNull();
    }
    benchmark::DoNotOptimize(allowed);
    state.SetItemsProcessed(state.iterations() * kChecks);
}

void BM_Whitelist_RealpathPrefix(benchmark::State& state)
{
    size_t allowed = 0;
    for (auto _ : state) {
        for (const auto& [path, write] : setup->queries)
            allowed += referenceAllows(path, write);
    }
    benchmark::DoNotOptimize(allowed);
    state.SetItemsProcessed(state.iterations() * kChecks);
}

BENCHMARK(BM_Whitelist_avValidatePath)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Whitelist_RealpathPrefix)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    Setup s;
    s.folder = keelson::Dir::tempDir("whitelist-bench-");
    if (s.folder.isNull())
        return 1;
    s.folder.setRemoveOnDestroy();
    prepare(s);
    setup = &s;
    for (const auto& [path, write] : s.queries)
        if (!avValidatePath(path, write).isNull() != referenceAllows(path, write)) {
            std::fprintf(stderr, "whitelist_bench: the two sides disagree on %s (%s)\n", path.c_str(),
                         write ? "write" : "read");
            return 1;
        }

    const int status = keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_Whitelist_avValidatePath", "BM_Whitelist_RealpathPrefix", "whitelist, 1e5 checks",
          "realpath + the same patterns", 1.0}});
    setup = nullptr;
    s.globals.reset();
    theGlobalState = nullptr;
    return status;
}
