// Reading and writing a 10 MB property-list file against expat parsing the same file with
// empty handlers (read from the file in 64 KiB pieces, as a reader of files would), in the
// same run. The reference builds no tree: the ratio is what making the tree costs on top of
// the bare parse (taking each read tree down again is left out of the time).
// The program runs under the simulator's heap policy (keelson/platform/heap_policy.hpp), as
// the simulator reads its property lists: which heap memory goes back to the kernel after a
// tree is taken down is then fixed, not left to thresholds that the process's history moves.

#include "keelson/misc/path.hpp"
#include "keelson/platform/heap_policy.hpp"
#include "keelson/props/props_io.hpp"

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string& benchDir()
{
    static const std::string dir = [] {
        char pattern[] = "/tmp/props-io-bench-XXXXXX";
        return std::string(::mkdtemp(pattern));
    }();
    return dir;
}

/// /group[0..99]/sub[0..49]/ with 45 typed leaves each: about 10 MB of XML.
const std::string& inputFile()
{
    static const std::string file = [] {
        KSPropertyNode_ptr root(new KSPropertyNode);
        for (int g = 0; g < 100; ++g) {
            KSPropertyNode* group = root->getChild("group", g, true);
            for (int s = 0; s < 50; ++s) {
                KSPropertyNode* sub = group->getChild("sub", s, true);
                for (int v = 0; v < 45; ++v) {
                    KSPropertyNode* leaf = sub->getChild("value-" + std::to_string(v), 0, true);
                    switch (v % 3) {
                    case 0: leaf->setDoubleValue(g * 1000.0 + s + v / 7.0); break;
                    case 1: leaf->setIntValue(g * s + v); break;
                    default: leaf->setStringValue("text of leaf " + std::to_string(v)); break;
                    }
                }
            }
        }
        const std::string path = benchDir() + "/input.xml";
        writeProperties(KSPath(path), root.get(), true);
        return path;
    }();
    return file;
}

// Each row's two sides are read from one loop (PairedRuns): each iteration parses the file
// with expat and runs our side once, which of them first taking turns from one iteration to
// the next, each timed by the processor time of the thread. Run apart, five repetitions of
// one side and then five of the other, a slow stretch of the machine took the runs of one
// side and missed the other's (the read row moved 1.72-1.87 between quiet runs). The write
// row has a loop of its own: with the tree it writes held through the read row's loop, the
// memory of each read tree taken down went back to the kernel and the next read faulted it
// in again, page by page (four times the page faults, a read 80 -> 104 ms): the allocator's
// doing, not the reader's.
void parseWithExpat(const std::string& file, std::vector<char>& chunk)
{
    FILE* in = std::fopen(file.c_str(), "rb");
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(parser, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
    size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0)
        XML_Parse(parser, chunk.data(), static_cast<int>(n), 0);
    XML_Parse(parser, nullptr, 0, 1);
    XML_ParserFree(parser);
    std::fclose(in);
}

double expatSeconds(std::string&)
{
    static std::vector<char> chunk(64 * 1024);
    return keelson::bench::threadSeconds([] { parseWithExpat(inputFile(), chunk); });
}

double readSeconds(std::string&)
{
    KSPropertyNode_ptr root(new KSPropertyNode);
    const double seconds = keelson::bench::threadSeconds([&] {
        readProperties(KSPath(inputFile()), root.get());
        benchmark::DoNotOptimize(root->nChildren());
    });
    // Taking the tree down is not part of reading it (the reference builds none).
    root.reset();
    return seconds;
}

keelson::bench::PairedRuns& readRuns()
{
    static keelson::bench::PairedRuns runs(keelson::bench::PairedRuns::Turns::EachIteration);
    return runs;
}

keelson::bench::PairedRuns& writeRuns()
{
    static keelson::bench::PairedRuns runs(keelson::bench::PairedRuns::Turns::EachIteration);
    return runs;
}

void setBytes(benchmark::State& state)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(inputFile())));
}

void BM_Read_Expat(benchmark::State& state)
{
    readRuns().run(state, false, readSeconds, expatSeconds);
    setBytes(state);
}

void BM_Read_Properties(benchmark::State& state)
{
    readRuns().run(state, true, readSeconds, expatSeconds);
    setBytes(state);
}

void writeSide(benchmark::State& state, bool first)
{
    if (!writeRuns().report(state, first)) {
        KSPropertyNode_ptr root(new KSPropertyNode);
        readProperties(KSPath(inputFile()), root.get());
        const std::string out = benchDir() + "/output.xml";
        const auto write = [&](std::string&) {
            const double seconds = keelson::bench::threadSeconds([&] { writeProperties(KSPath(out), root.get(), true); });
            // The written file goes before the next write, outside the time: a file renamed
            // over another makes ext4 start writing the new one to the disk at once and free
            // the old one's pages, and how long that takes is the disk's and the other
            // programs' doing (the row swung from 1.09 to 1.74 between two quiet runs), not
            // the writer's.
            std::filesystem::remove(out);
            return seconds;
        };
        writeRuns().runLoop(state, first, write, expatSeconds);
    }
    setBytes(state);
}

void BM_Write_Properties(benchmark::State& state) { writeSide(state, true); }
void BM_Write_Expat(benchmark::State& state) { writeSide(state, false); }

// Nine repetitions of six pairs for the read row (about 6 s), five for the write row.
BENCHMARK(BM_Read_Expat)->Unit(benchmark::kMillisecond)->Iterations(6)->Repetitions(9)->UseManualTime();
BENCHMARK(BM_Read_Properties)->Unit(benchmark::kMillisecond)->Iterations(6)->Repetitions(9)->UseManualTime();
BENCHMARK(BM_Write_Expat)->Unit(benchmark::kMillisecond)->Iterations(6)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_Write_Properties)->Unit(benchmark::kMillisecond)->Iterations(6)->Repetitions(5)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    // The simulator's heap policy, set as its main() sets it, first thing. Without it, glibc
    // handed the memory of each read tree back to the kernel when the tree was taken down, and
    // the next read faulted it in again page by page (243 k minor faults a run of the read
    // row, 23 k under the policy), a cost the simulator's reads do not pay. Both sides run
    // under it.
    keelson::platform::applyHeapPolicy();
    // One untimed run of each read side first: the first read faults in the heap the tree
    // takes (a read 97 ms against 80), which every later read finds there.
    std::string unused;
    expatSeconds(unused);
    readSeconds(unused);
    const int status = keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Read_Properties", "BM_Read_Expat", "property-list read, 10 MB file", "expat, empty handlers", 2.0, {}, true},
        {"BM_Write_Properties", "BM_Write_Expat", "property-list write, 10 MB file",
         "expat read of the same file, empty handlers (a stated limit)", 1.5, {}, true},
    });
    std::filesystem::remove_all(benchDir());
    return status;
}
