#pragma once
// Every benchmark program measures our code against a named reference in the same run and
// reports the ratio of their times (ours / reference; below 1 means ours is faster).
// runBenchmarksWithRatios() is the whole main() of such a program.
//
// Each ratio is taken from medians when the benchmarks ran repeated (the machine may be
// busy). Besides its own table, a program appends one row per ratio (work, reference, ratio,
// goal) to the file named by the environment variable KS_BENCH_TABLE, from which
// `make bench` prints one table of every program (bench_table.cpp).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace keelson::bench {

/// One line of the ratio table: the benchmark measuring our code and its reference.
struct RatioPair
{
    std::string ours;
    std::string reference;
    std::string work = {};    // what ours does, for the tables (the benchmark name when empty)
    std::string against = {}; // what the reference is (its benchmark name when empty)
    double goal = 0;          // the ratio the work should stay at or below; 0 when none is set
};

/// Adds one row to the table `make bench` prints, when it collects one.
inline void appendTableRow(const std::string& work, const std::string& against, double ratio, double goal)
{
    const char* file = std::getenv("KS_BENCH_TABLE");
    if (!file || !*file)
        return;
    std::ofstream out(file, std::ios::app);
    out << work << '\t' << against << '\t' << ratio << '\t' << goal << '\n';
}

/// Prints a program's own ratio lines and hands each to the collected table.
inline void printRatioLine(const std::string& work, const std::string& against, double ratio, double goal)
{
    const std::string label = work + " / " + against;
    if (goal > 0)
        std::printf("%-72s %8.2f   goal %.2f %s\n", label.c_str(), ratio, goal, ratio <= goal ? "holds" : "MISSED");
    else
        std::printf("%-72s %8.2f\n", label.c_str(), ratio);
    appendTableRow(work, against, ratio, goal);
}

/// Keeps the console output and remembers each benchmark's real time per iteration: the
/// median when repetitions were asked for, else the single run. A time is found by the
/// benchmark's function name or its full run name.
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
                // A median's own name ends in "_median": it is also kept under its run's name,
                // so that a pair naming a run with arguments finds it when runs are repeated.
                _timeOf[run.run_name.function_name] = run.GetAdjustedRealTime();
                _timeOf[run.run_name.str()] = run.GetAdjustedRealTime();
                _timeOf[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    /// The time of a benchmark, or a negative number when it did not run.
    double timeOf(const std::string& name) const
    {
        auto it = _timeOf.find(name);
        return it == _timeOf.end() ? -1 : it->second;
    }

    void printRatios(const std::vector<RatioPair>& pairs) const
    {
        std::printf("\n%-72s %8s\n", "ours / reference (time)", "ratio");
        for (const RatioPair& p : pairs) {
            const double ours = timeOf(p.ours), ref = timeOf(p.reference);
            if (ours < 0 || ref <= 0)
                continue;
            printRatioLine(p.work.empty() ? p.ours : p.work, p.against.empty() ? p.reference : p.against,
                           ours / ref, p.goal);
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
