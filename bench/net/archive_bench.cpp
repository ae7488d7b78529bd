// Extracting 22 MB archives of 1.5k small files (tar.gz, tar.xz, zip), fed in 64 KiB chunks
// as a download arrives, against libarchive extracting the same archives in the same run
// (with its checks against "..", absolute paths and links on, as ours are).

#include "keelson/io/ks_file.hpp"
#include "keelson/io/untar.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/platform/process.hpp"

#include "bench/common/archive_reference.hpp"
#include "bench/common/ratio_reporter.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// 15 folders, not more: 50 took 80 s of `make bench` (the ratios are alike for both sizes).
constexpr int kFolders = 15;
constexpr int kFilesPerFolder = 100;
// 15 folders of 100 files of 15000 bytes make 1500 files and 22.5 MB of text. The row titles in
// main state these sizes as plain text, so a change here has to be carried there by hand.
constexpr size_t kFileSize = 15000;

struct Inputs {
    keelson::Dir folder;
    std::string root;
};
// Null until main points it at its own local, which it does before any benchmark runs.
// Registration below captures only the kind, so nothing reads this during static initialization.
Inputs* inputs = nullptr;

// The kind doubles as the file suffix: "tgz" gives root/archive.tgz. It has to match the names the
// shell command in main writes.
std::string archivePath(const std::string& kind) { return inputs->root + "/archive." + kind; }

void makeTree(const std::string& tree) { keelson::bench::makeTextTree(tree, kFolders, kFilesPerFolder, kFileSize); }

void freshOutput(const std::string& out) { keelson::bench::freshFolder(out); }

void BM_Extract_Ours(benchmark::State& state, const std::string& kind)
{
    const std::string out = inputs->root + "/out-ours";
    std::vector<char> buffer(65536);
    for (auto _ : state) {
        // Preparing the output folder is kept off the clock, so a repetition is not charged for
        // the files the one before it left.
        state.PauseTiming();
        freshOutput(out);
        state.ResumeTiming();
        KSBinaryFile file{KSPath(archivePath(kind))};
        file.open(KS_IO_IN);
        keelson::ArchiveExtractor x{KSPath(out)};
        int n;
        // The last chunk is usually shorter than the buffer, so the count read is passed on, not
        // the buffer size. Zero or a negative count ends the loop.
        while ((n = file.read(buffer.data(), int(buffer.size()))) > 0)
            x.extractBytes(buffer.data(), size_t(n));
        x.flush();
        file.close();
        // Both conditions count: input that stops before the archive's end fails the run even when
        // no error was raised.
        if (!x.isAtEndOfArchive() || x.hasError())
            state.SkipWithError("extraction failed");
    }
}

void BM_Extract_Libarchive(benchmark::State& state, const std::string& kind)
{
    const std::string out = inputs->root + "/out-libarchive";
    for (auto _ : state) {
        state.PauseTiming();
        freshOutput(out);
        state.ResumeTiming();
        archive* in = archive_read_new();
        // With every filter and format enabled, libarchive recognizes the compression and the
        // container from the content, so one function serves all three kinds.
        archive_read_support_filter_all(in);
        archive_read_support_format_all(in);
        const bool ok = archive_read_open_filename(in, archivePath(kind).c_str(), 65536) == ARCHIVE_OK;
        if (ok)
            keelson::bench::libarchiveExtract(in, out);
        // Frees the reader whether or not the open succeeded, which is why the outcome is kept in
        // ok beforehand.
        archive_read_free(in);
        if (!ok)
            state.SkipWithError("libarchive could not open the archive");
    }
}

// Each repetition extracts once, measured in wall-clock time. The capture name supplies the "/tgz"
// by which main pairs the two sides.
BENCHMARK_CAPTURE(BM_Extract_Ours, tgz, std::string("tgz"))->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Extract_Libarchive, tgz, std::string("tgz"))->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Extract_Ours, txz, std::string("txz"))->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Extract_Libarchive, txz, std::string("txz"))->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Extract_Ours, zip, std::string("zip"))->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Extract_Libarchive, zip, std::string("zip"))->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Inputs in;
    in.folder = keelson::Dir::tempDir("archive-bench-");
    if (in.folder.isNull())
        return 1;
    // The folder goes when main returns, by the early failure exits too.
    in.folder.setRemoveOnDestroy();
    in.root = in.folder.path().utf8Str();
    inputs = &in;
    makeTree(in.root + "/tree");
    // Quoted so that a temporary path with spaces stays one word in the shell.
    const std::string r = "'" + in.root + "'";
    // xz's fastest preset: its default took half a minute to pack what both sides unpack.
    // The three are packed side by side: one after another they were most of the set-up.
    if (keelson::platform::runProgram({"sh", "-c", "set -e; cd " + r + "/tree; tar -czf ../archive.tgz . & tgz=$!; "
                                                   "tar -I 'xz -T0 -1' -cf ../archive.txz . & txz=$!; "
                                                   "zip -qr ../archive.zip .; wait $tgz; wait $txz"}) != 0) {
        std::fprintf(stderr, "archive-bench: could not make the archives\n");
        return 1;
    }
    keelson::Dir(KSPath(in.root + "/tree")).remove(true);

    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios({
        {"BM_Extract_Ours/tgz", "BM_Extract_Libarchive/tgz", "untar 22 MB tar.gz, 1.5k files, 64 KiB chunks",
         "libarchive, same archive", 1.0},
        {"BM_Extract_Ours/txz", "BM_Extract_Libarchive/txz", "untar 22 MB tar.xz, 1.5k files, 64 KiB chunks",
         "libarchive, same archive", 1.0},
        {"BM_Extract_Ours/zip", "BM_Extract_Libarchive/zip", "unzip 22 MB zip, 1.5k files, 64 KiB chunks",
         "libarchive, same archive", 1.0},
    });
    benchmark::Shutdown();
    return 0;
}
