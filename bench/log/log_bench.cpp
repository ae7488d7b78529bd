// Log throughput and the cost of a filtered-out log site.
//
// Reference for throughput: the same messages written straight to a file with fprintf under
// a mutex from the same threads (what a log without a log thread would do). The ratio
// reported is log-stream time / reference time.

#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"

#include <benchmark/benchmark.h>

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

double producerSeconds = 0; // how long the logging threads themselves were busy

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

void BM_LogThroughput8Threads(benchmark::State& state)
{
    double ours = 0, reference = 0;
    for (auto _ : state) {
        ours = logStreamSeconds();
        reference = referenceSeconds();
        state.SetIterationTime(ours);
    }
    state.counters["messages/s"] = kMessages / ours;
    state.counters["reference_messages/s"] = kMessages / reference;
    state.counters["ratio_to_fprintf"] = ours / reference;
    state.counters["callers_busy_ratio"] = producerSeconds / reference;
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
BENCHMARK(BM_FilteredLogSite);

void BM_EmptyLoopReference(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(++i);
}
BENCHMARK(BM_EmptyLoopReference);

} // namespace

BENCHMARK_MAIN();
