#pragma once
// Every benchmark program measures our code against a named reference in the same run and
// reports the ratio of their times (ours / reference; below 1 means ours is faster).
// runBenchmarksWithRatios() is the whole main() of such a program.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace keelson::bench {

/// One line of the ratio table: the benchmark measuring our code and its reference.
struct RatioPair
{
    std::string ours;
    std::string reference;
    std::string label = {}; // shown instead of the two names when given
};

/// Keeps the console output and remembers each benchmark's real time per iteration: the
/// median when repetitions were asked for (the machine may be busy), else the single run.
/// A time is found by the benchmark's function name or its full run name.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            if (run.error_occurred)
                continue;
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (single || median) {
                _timeOf[run.run_name.function_name] = run.GetAdjustedRealTime();
                _timeOf[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios(const std::vector<RatioPair>& pairs) const
    {
        std::printf("\n%-72s %8s\n", "ours / reference (time)", "ratio");
        for (const RatioPair& p : pairs) {
            auto ours = _timeOf.find(p.ours);
            auto ref = _timeOf.find(p.reference);
            if (ours == _timeOf.end() || ref == _timeOf.end() || ref->second <= 0)
                continue;
            const std::string label = p.label.empty() ? p.ours + " / " + p.reference : p.label;
            std::printf("%-72s %8.2f\n", label.c_str(), ours->second / ref->second);
        }
    }

private:
    std::map<std::string, double> _timeOf;
};

/// Runs the benchmarks selected on the command line, then prints the ratio table.
inline int runBenchmarksWithRatios(int argc, char** argv, const std::vector<RatioPair>& pairs)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios(pairs);
    benchmark::Shutdown();
    return 0;
}

} // namespace keelson::bench
