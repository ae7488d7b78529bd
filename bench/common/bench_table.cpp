// Prints the table `make bench` ends with: one row per ratio the benchmark programs wrote
// to the file given as the argument (work, reference, ratio, goal, tab-separated), and
// whether each ratio holds its goal.
//   bench_table FILE

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Row
{
    std::string work, reference;
    double ratio = 0, goal = 0;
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
        if (f.size() != 4)
            continue;
        rows.push_back({f[0], f[1], std::strtod(f[2].c_str(), nullptr), std::strtod(f[3].c_str(), nullptr)});
    }
    size_t workWidth = 4, refWidth = 9;
    for (const Row& r : rows) {
        workWidth = std::max(workWidth, r.work.size());
        refWidth = std::max(refWidth, r.reference.size());
    }
    const int ww = static_cast<int>(workWidth), rw = static_cast<int>(refWidth);
    std::printf("\n%-*s  %-*s  %7s  %6s  %s\n", ww, "work", rw, "reference", "ratio", "goal", "holds");
    int missed = 0, ungoaled = 0;
    for (const Row& r : rows) {
        ungoaled += r.goal > 0 ? 0 : 1;
        if (r.goal > 0) {
            const bool holds = r.ratio <= r.goal;
            missed += holds ? 0 : 1;
            std::printf("%-*s  %-*s  %7.2f  %6.2f  %s\n", ww, r.work.c_str(), rw, r.reference.c_str(), r.ratio, r.goal,
                        holds ? "yes" : "no");
        } else {
            std::printf("%-*s  %-*s  %7.2f  %6s  %s\n", ww, r.work.c_str(), rw, r.reference.c_str(), r.ratio, "-", "-");
        }
    }
    std::printf("\n%zu ratios, %d goals missed, %d rows without a goal (ratio: our time over the reference's, median of repeats)\n",
                rows.size(), missed, ungoaled);
    // The machine's load when the table was made: wall-time ratios move with it.
    std::ifstream load("/proc/loadavg");
    std::string one, five, fifteen;
    if (load >> one >> five >> fifteen)
        std::printf("load average at the end of the run: %s %s %s\n", one.c_str(), five.c_str(), fifteen.c_str());
    return 0;
}
