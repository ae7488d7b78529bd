// Whitelist checks against the full default list, against the C library's realpath plus a
// prefix compare over the same folders, in the same run.
//
// A temporary installation is made at start: a home folder, a data root, two scenery and two
// aircraft folders and a download folder with its three read-allowed children, so the read
// list has every kind of entry and the write list its nine patterns. Each iteration checks
// 1e5 paths that all exist (realpath needs them to), a mix of allowed and refused reads and
// writes, one of them through a symbolic link. After the table a short one gives our time
// over the reference's (below 1: we are faster).

#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/platform/canonical_path.hpp"
#include "keelson/platform/links.hpp"

#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kChecks = 100000;

struct Setup {
    keelson::Dir folder;
    std::unique_ptr<AVGlobals> globals;
    std::vector<std::pair<std::string, bool>> queries;  // path, write
    std::vector<std::string> readPrefixes;               // folder + "/"
    std::vector<std::string> writePrefixes;              // allowed write folders + "/"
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
                          "data/Aircraft/c172/c172-set.xml", "data/Models/tree.ac", "scenery1/Terrain/e000n50.stg",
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
        {r + "/data/Aircraft/c172/c172-set.xml", false},
        {r + "/data/Models/../Models/tree.ac", false},
        {r + "/scenery2/Objects/obj.stg", false},
        {r + "/fleet/ask21/ask21-set.xml", false},
        {r + "/dl/Liveries/l.png", false},
        {r + "/outside/secret.txt", false},
    };
    for (int i = 0; i < kChecks; ++i)
        s.queries.push_back(mix[i % mix.size()]);

    for (const KSPath& p : s.globals->getReadAllowedPaths())
        s.readPrefixes.push_back(*keelson::platform::systemRealPath(p.utf8Str()) + "/");
    s.readPrefixes.push_back(*keelson::platform::systemRealPath(s.globals->getDataRoot().utf8Str()) + "/");
    const std::string h = *keelson::platform::systemRealPath(home.utf8Str());
    s.readPrefixes.push_back(h + "/");
    for (const char* sub : {"/cache/", "/Export/", "/state/", "/aircraft-data/", "/Wildfire/", "/runtime-jetways/",
                            "/Input/Joysticks/"})
        s.writePrefixes.push_back(h + sub);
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
        for (const auto& [path, write] : setup->queries) {
            const auto real = keelson::platform::systemRealPath(path);
            if (!real)
                continue;
            for (const std::string& prefix : write ? setup->writePrefixes : setup->readPrefixes)
                if (real->compare(0, prefix.size(), prefix) == 0) {
                    ++allowed;
                    break;
                }
        }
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

    const int status = keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_Whitelist_avValidatePath", "BM_Whitelist_RealpathPrefix", "whitelist 1e5 checks / realpath + prefix"}});
    setup = nullptr;
    s.globals.reset();
    theGlobalState = nullptr;
    return status;
}
