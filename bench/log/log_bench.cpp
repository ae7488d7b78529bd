// Log throughput and the cost of a filtered-out log site.
//
// Reference for throughput: spdlog's asynchronous logger doing the same work as the log
// stream: the same threads format the same messages and queue them, one worker thread writes
// them to a file with time stamp, level, class and source place, flushing after every line as
// the log stream's file sink does. Both run kRounds rounds in alternating order (ours first,
// then the reference first, ...), so that a busy machine weighs on both alike; the ratio is the
// log stream's median time over the reference's. Reference for the filtered site: an empty
// loop.

#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"

#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;
constexpr int kMessages = 200000;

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
    auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    {
        // One worker thread behind a queue that blocks when full, as the log thread's queue
        // never drops a message.
        auto pool = std::make_shared<spdlog::details::thread_pool>(65536, 1);
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_st>(path, true);
        auto logger = std::make_shared<spdlog::async_logger>("general", sink, pool,
                                                             spdlog::async_overflow_policy::block);
        logger->set_pattern("%8E [%L]:%-10n %s:%#: %v");
        logger->set_level(spdlog::level::trace);
        logger->flush_on(spdlog::level::trace);
        runThreads([&](int t) {
            for (int i = 0; i < kMessages / kThreads; ++i)
                logger->log(spdlog::source_loc{__FILE__, __LINE__, ""}, spdlog::level::critical,
                            "thread {} message {}", t, i);
        });
        logger.reset(); // the pool's destructor waits until the worker wrote everything
        pool.reset();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::filesystem::remove(path);
    return seconds;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One round of each: the log stream takes about a seventh of the reference's time, and the
// reference's 200,000 flushed lines are most of the program (three rounds took 14 s).
constexpr int kRounds = 1;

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
        keelson::bench::printRatioLine("log stream, 2e5 messages from 8 threads",
                                       "spdlog async logger, file sink flushed every line as ours",
                                       throughputRatio, 1.0);
    reporter.printRatios({{"BM_FilteredLogSite", "BM_EmptyLoopReference", "filtered-out log site",
                           "empty loop (a stated limit: one level test per site)", 20.0}});
    benchmark::Shutdown();
    return 0;
}
