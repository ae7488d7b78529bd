// Installing a scenery tile archive downloaded by hand, as the Add-ons page's installer does
// it (name and header checks, extraction into a staging folder under Scenery, the move into
// Terrain/), against GNU tar's `tar xzf` and Info-ZIP's `unzip` unpacking the same archive to
// a folder on the same disk. The archives hold one 10x10 degree tile of about 500 MB: mostly
// already-compressed terrain files (random bytes, as gzipped terrain is) and a tenth of text
// placement files. The runs unpack into the benchmark's own temporary folder, removed at the
// end; each run unpacks into a fresh folder, removed untimed. The two archives are kept in the
// build folder with the inputs they were made from, and made again only when those change:
// packing 500 MiB was most of a run's set-up.

#include "bench/common/archive_reference.hpp"
#include "bench/common/ratio_reporter.hpp"
#include "src/Launcher/addons/scenery_installer.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/platform/process.hpp"

#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kFiles = 500;            // files of the tile
constexpr size_t kFileSize = 1 << 20;  // 1 MiB each: 500 MiB
constexpr uint64_t kSeed = 88172645463325252ull;  // of the files' bytes
std::string root;                      // the benchmark's temporary folder
std::string archives;                  // the folder holding the two archives
const char kPlacement[] = "OBJECT_SHARED Models/a.xml -123.4 49.1 12.0 0.0\n";
// The two archives are packed side by side, the gzip stream by pigz at gzip's own level on
// four threads (gzip alone took as long as zip and the two together).
const char kPackCommand[] = "tar --use-compress-program='pigz -6 -p 4' -cf ../w130n40.tar.gz w130n40 & tar=$!; "
                            "zip -qr ../w130n40.zip w130n40; wait $tar";

void makeTile(const std::string& tile)
{
    keelson::Dir(KSPath(tile)).create();
    uint64_t x = kSeed;
    std::string data(kFileSize, ' ');
    for (int f = 0; f < kFiles; ++f) {
        const bool text = f % 10 == 0;
        for (char& c : data) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = text ? kPlacement[x % (sizeof kPlacement - 1)] : static_cast<char>(x >> 56);
        }
        const std::string name = tile + "/" + std::to_string(2000000 + f) + (text ? ".stg" : ".btg.gz");
        std::ofstream(name, std::ios::binary) << data;
    }
}

// Whether a run wrote the whole tile below `folder`.
bool wholeTile(const std::string& folder)
{
    const keelson::Dir tile(KSPath(folder + "/w130n40/w124n49"));
    size_t bytes = 0;
    const auto files = tile.children(keelson::Dir::FilterFiles);
    for (const KSPath& file : files)
        bytes += file.sizeInBytes();
    return files.size() == size_t(kFiles) && bytes == kFiles * kFileSize;
}

// What the archives are made from: a change to any of it makes them again.
std::string archiveInputs()
{
    return "files " + std::to_string(kFiles) + ", " + std::to_string(kFileSize) + " bytes each, seed " + std::to_string(kSeed)
           + ", placement line \"" + std::string(kPlacement) + "\", packed by: " + kPackCommand + "\n";
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether the build folder holds both archives, made from the inputs of this build.
bool keptArchives()
{
    return readText(archives + "/inputs.txt") == archiveInputs() && KSPath(archives + "/w130n40.tar.gz").sizeInBytes() > 0
           && KSPath(archives + "/w130n40.zip").sizeInBytes() > 0;
}

// Makes the tile and packs both archives in a folder beside the kept one, which replaces it
// once the list of inputs is written last: an interrupted run leaves no half archive kept.
bool makeArchives()
{
    const std::string fresh = archives + ".new";
    keelson::bench::freshFolder(fresh);
    makeTile(fresh + "/tile/w130n40/w124n49");
    if (keelson::platform::runProgram({"sh", "-c", std::string("set -e; cd \"$0\"/tile; ") + kPackCommand, fresh}) != 0)
        return false;
    keelson::Dir(KSPath(fresh + "/tile")).remove(true);
    std::ofstream(fresh + "/inputs.txt", std::ios::binary) << archiveInputs();
    keelson::Dir old{KSPath(archives)};
    if (old.exists())
        old.remove(true);
    return KSPath(fresh).rename(KSPath(archives)) && keptArchives();
}

void installOurs(benchmark::State& state, const std::string& archive)
{
    const std::string scenery = root + "/download/Scenery";
    for (auto _ : state) {
        state.PauseTiming();
        keelson::bench::freshFolder(scenery);
        state.ResumeTiming();
        InstallSceneryThread worker(QString::fromStdString(scenery), {QString::fromStdString(archives + "/" + archive)});
        if (!worker.extractAll())
            state.SkipWithError("the installer failed");
        state.PauseTiming();
        if (!wholeTile(scenery + "/Terrain"))
            state.SkipWithError("the installer left files out");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kFiles * kFileSize));
}

void installReference(benchmark::State& state, const std::vector<std::string>& command)
{
    const std::string out = root + "/reference";
    for (auto _ : state) {
        state.PauseTiming();
        keelson::bench::freshFolder(out);
        state.ResumeTiming();
        if (keelson::platform::runProgram(command) != 0)
            state.SkipWithError("the reference failed");
        state.PauseTiming();
        if (!wholeTile(out))
            state.SkipWithError("the reference left files out");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kFiles * kFileSize));
}

void BM_SceneryInstall_Ours_TarGz(benchmark::State& state) { installOurs(state, "w130n40.tar.gz"); }
void BM_SceneryInstall_TarXzf(benchmark::State& state)
{
    installReference(state, {"tar", "xzf", archives + "/w130n40.tar.gz", "-C", root + "/reference"});
}
void BM_SceneryInstall_Ours_Zip(benchmark::State& state) { installOurs(state, "w130n40.zip"); }
void BM_SceneryInstall_Unzip(benchmark::State& state)
{
    installReference(state, {"unzip", "-q", archives + "/w130n40.zip", "-d", root + "/reference"});
}

// One install of each: the installer takes a third of the reference's time or less, and a run
// strays from the next by a few per cent (a first zip install once took twice as long), far
// inside the goal; three of each were 20 s of unpacking 500 MiB twelve times.
BENCHMARK(BM_SceneryInstall_Ours_TarGz)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1)->UseRealTime();
BENCHMARK(BM_SceneryInstall_TarXzf)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1)->UseRealTime();
BENCHMARK(BM_SceneryInstall_Ours_Zip)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1)->UseRealTime();
BENCHMARK(BM_SceneryInstall_Unzip)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    keelson::Dir folder = keelson::Dir::tempDir("scenery-install-bench-");
    if (folder.isNull())
        return 1;
    folder.setRemoveOnDestroy();
    root = folder.path().utf8Str();
    archives = SCENERY_INSTALL_ARCHIVES;
    if (!keptArchives() && !makeArchives()) {
        std::fprintf(stderr, "scenery-install-bench: could not make the archives\n");
        return 1;
    }
    // The runs read archives just written, as they did when each run packed its own: kept
    // ones are read once first, so that the first run reads them from memory too.
    for (const char* name : {"/w130n40.tar.gz", "/w130n40.zip"}) {
        std::ifstream in(archives + name, std::ios::binary);
        std::vector<char> block(1 << 20);
        while (in.read(block.data(), std::streamsize(block.size())) || in.gcount() > 0) {
        }
    }

    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios({
        {"BM_SceneryInstall_Ours_TarGz", "BM_SceneryInstall_TarXzf", "install a 500 MiB scenery tar.gz (500 files)",
         "tar xzf, same archive, same disk", 1.5},
        {"BM_SceneryInstall_Ours_Zip", "BM_SceneryInstall_Unzip", "install a 500 MiB scenery zip (500 files)",
         "unzip, same archive, same disk", 1.5},
    });
    benchmark::Shutdown();
    return 0;
}
