// Prints the table `make bench` ends with: one row per ratio the benchmark programs wrote
// to the file given as the argument (work, reference, ratio, goal, repetitions, data,
// tab-separated), whether each ratio holds its goal, how many runs it is the median of and
// what data its program ran on.
//   bench_table FILE

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Row
{
    std::string work, reference;
    double ratio = 0, goal = 0;
    long repetitions = 1;
    std::string data;
};

std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t'))
        out.push_back(field);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_table FILE\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        const auto f = fields(line);
        if (f.size() != 4 && f.size() != 6)
            continue;
        Row row{f[0], f[1], std::strtod(f[2].c_str(), nullptr), std::strtod(f[3].c_str(), nullptr)};
        if (f.size() == 6) {
            row.repetitions = std::strtol(f[4].c_str(), nullptr, 10);
            row.data = f[5];
        }
        rows.push_back(std::move(row));
    }
    size_t workWidth = 4, refWidth = 9;
    for (const Row& r : rows) {
        workWidth = std::max(workWidth, r.work.size());
        refWidth = std::max(refWidth, r.reference.size());
    }
    const int ww = static_cast<int>(workWidth), rw = static_cast<int>(refWidth);
    std::printf("\n%-*s  %-*s  %7s  %6s  %-5s  %4s  %s\n", ww, "work", rw, "reference", "ratio", "goal", "holds", "runs",
                "data");
    int missed = 0, ungoaled = 0, single = 0;
    for (const Row& r : rows) {
        ungoaled += r.goal > 0 ? 0 : 1;
        single += r.repetitions > 1 ? 0 : 1;
        char goal[16] = "-";
        const char* holds = "-";
        if (r.goal > 0) {
            std::snprintf(goal, sizeof goal, "%.2f", r.goal);
            holds = r.ratio <= r.goal ? "yes" : "no";
            missed += r.ratio <= r.goal ? 0 : 1;
        }
        std::printf("%-*s  %-*s  %7.2f  %6s  %-5s  %4ld  %s\n", ww, r.work.c_str(), rw, r.reference.c_str(), r.ratio, goal,
                    holds, r.repetitions, r.data.empty() ? "-" : r.data.c_str());
    }
    std::printf("\n%zu ratios, %d goals missed, %d rows without a goal, %d rows from a single run (ratio: our time over "
                "the reference's, the median of the runs given)\n",
                rows.size(), missed, ungoaled, single);
    // The machine's load when the table was made: wall-time ratios move with it.
    std::ifstream load("/proc/loadavg");
    std::string one, five, fifteen;
    if (load >> one >> five >> fifteen)
        std::printf("load average at the end of the run: %s %s %s\n", one.c_str(), five.c_str(), fifteen.c_str());
    return 0;
}
