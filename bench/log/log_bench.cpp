// Log throughput and the cost of a filtered-out log site.
//
// Reference for throughput: the same messages written straight to a file with fprintf under
// a mutex from the same threads (what a log without a log thread would do). Both run several
// rounds in alternating order (ours first, then the reference first, ...), so that a busy
// machine weighs on both alike; the ratio is the log stream's median time over the
// reference's. Reference for the filtered site: an empty loop.

#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"

#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;
constexpr int kMessages = 1000000;

std::string benchFile(const char* name)
{
    return (std::filesystem::temp_directory_path() / name).string();
}

template <typename F>
double runThreads(F&& body)
{
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { body(t); });
    for (auto& th : threads)
        th.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double producerSeconds = 0; // how long the logging threads themselves were busy (last round)
double throughputRatio = -1;

double logStreamSeconds()
{
    ksShutdownLogging();
    logstream& s = ksLogStream();
    s.setTestingMode(true); // drop the console sink: only the file is measured
    s.setTestingMode(false);
    s.setLogLevels(KS_ALL, KS_ALERT);
    const std::string path = benchFile("vanesim-bench-log.log");
    s.logToFile(path, KS_ALL, KS_ALERT);
    auto start = std::chrono::steady_clock::now();
    producerSeconds = runThreads([](int t) {
        for (int i = 0; i < kMessages / kThreads; ++i)
            KS_LOG(KS_GENERAL, KS_ALERT, "thread " << t << " message " << i);
    });
    ksShutdownLogging(); // waits until the log thread wrote everything
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove(path);
    return seconds;
}

double referenceSeconds()
{
    const std::string path = benchFile("vanesim-bench-ref.log");
    FILE* file = std::fopen(path.c_str(), "w");
    std::mutex mutex;
    double seconds = runThreads([&](int t) {
        for (int i = 0; i < kMessages / kThreads; ++i) {
            char text[128];
            std::snprintf(text, sizeof text, "thread %d message %d", t, i);
            std::lock_guard lock(mutex);
            std::fprintf(file, "%8.2f [ALRT]:general  %s:%d: %s\n", 0.0, __FILE__, __LINE__, text);
            std::fflush(file);
        }
    });
    std::fclose(file);
    std::filesystem::remove(path);
    return seconds;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

constexpr int kRounds = 5;

void BM_LogThroughput8Threads(benchmark::State& state)
{
    std::vector<double> ours, reference;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            if (round % 2 == 0) {
                ours.push_back(logStreamSeconds());
                reference.push_back(referenceSeconds());
            } else {
                reference.push_back(referenceSeconds());
                ours.push_back(logStreamSeconds());
            }
        }
        state.SetIterationTime(median(ours));
    }
    state.counters["messages/s"] = kMessages / median(ours);
    state.counters["reference_messages/s"] = kMessages / median(reference);
    state.counters["callers_busy_ratio"] = producerSeconds / median(reference);
    throughputRatio = median(ours) / median(reference);
}
BENCHMARK(BM_LogThroughput8Threads)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FilteredLogSite(benchmark::State& state)
{
    ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
    int i = 0;
    for (auto _ : state) {
        KS_LOG(KS_GENERAL, KS_BULK, "never formatted " << i);
        benchmark::DoNotOptimize(++i);
    }
}
BENCHMARK(BM_FilteredLogSite)->Repetitions(5);

void BM_EmptyLoopReference(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(++i);
}
BENCHMARK(BM_EmptyLoopReference)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    if (throughputRatio > 0)
        keelson::bench::printRatioLine("log stream, 1e6 messages from 8 threads",
                                       "fprintf under a mutex, one flush a line as ours (a stated limit)",
                                       throughputRatio, 1.2);
    reporter.printRatios({{"BM_FilteredLogSite", "BM_EmptyLoopReference", "filtered-out log site",
                           "empty loop (a stated limit: one level test per site)", 20.0}});
    benchmark::Shutdown();
    return 0;
}
