// The AVOCET model's files and tables against their floors, in the same run:
//   - reading an aircraft file of 2000 lines that names 40 tables of 99 points and a
//     7500-point time history, against strtod over the same bytes (each file read whole,
//     every number parsed: what any reader of these files must at least do);
//   - 10^6 one-, two- and three-dimensional table lookups at random points inside the tables,
//     against a plain C++ loop (the same linear search and interpolation over a plain grid,
//     each 2D row searched along its own breakpoints as in the table, without the clamping and
//     single-precision rounding) and against
//     numpy.interp and SciPy's RegularGridInterpolator, vectorised (avocet_numpy.py, run
//     beside the program).
#include "bench/common/ratio_reporter.hpp"

#include "keelson/platform/child_process.hpp"
#include "keelson/platform/filesystem.hpp"
#include "src/FDM/avocet-model/aircraft_file.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace {

using namespace avocet;

// Also the length of the point vectors p, q, r and p3, so the lookup loops index them up to this
// count without a bounds check.
constexpr int kLookups = 1000000;

// ---- Reading an aircraft file -------------------------------------------------------------------

struct AircraftFiles {
    // Both the folder the files are written to and the one the loader is given; the aircraft file
    // names its tables by bare file name.
    std::string dir;
    std::vector<std::string> files; // every file the aircraft file names, and itself
    AircraftFiles()
    {
        // Without a folder of its own the run writes to /tmp and owned stays false, which keeps
        // the destructor from deleting /tmp itself.
        int error = 0;
        const auto made = keelson::platform::makeTemporaryDirectory("avocet-bench-", error);
        owned = made.has_value();
        dir = made.value_or("/tmp");
        // The fixed seed gives the same numbers in each run, so the two readers' times stay
        // comparable from one run to the next.
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> value(-1, 1);
        // The temporary stream is closed at the end of its statement, so each file is complete on
        // disk before anything reads it. Recording the path here keeps the strtod side on exactly
        // the files that were written.
        const auto write = [&](const std::string& name, const std::string& text) {
            std::ofstream(dir + "/" + name) << text;
            files.push_back(dir + "/" + name);
        };
        // Breakpoints rise by 0.25 from -9.75: 99 points end at 14.75, 7499 at 1864.75. The
        // trailing remark is part of the load, since a reader has to get past it, and strtod
        // parses the number in it too.
        const auto points = [&](int n) {
            std::ostringstream text;
            text.precision(9);
            for (int i = 1; i <= n; ++i)
                text << i * 0.25 - 10 << '\t' << value(rng) << "   # point " << i << '\n';
            return text.str();
        };
        // Taken in turn by t % 8, so each of these eight pairs comes up five times among the 40
        // tables, each time with another file.
        const char* tables[] = {"CD CDfa", "CD CDfCL", "CD CDfdf", "CL CLfa", "CL CLfdf", "CL CZfa", "Cm Cmfa", "Cm Cmfdf"};
        std::ostringstream aircraft;
        aircraft.precision(9);
        aircraft << "# a benchmark aircraft\n";
        // Counts the lines after the heading remark: 40 tables, one control surface and 1959
        // constants make 2000.
        int lines = 0;
        for (int t = 0; t < 40; ++t, ++lines) {
            const std::string name = "table" + std::to_string(t) + ".dat";
            write(name, points(99));
            aircraft << tables[t % 8] << ' ' << name << " 1 1\n";
        }
        write("elevator.dat", points(7499)); // the most its table holds
        aircraft << "controlSurface elevator_input elevator.dat 1 0 2\n";
        ++lines;
        const char* constants[] = {"CD CDo", "CD CD_a", "CL CLo", "CL CL_a", "Cm Cmo", "Cm Cm_q", "CY CY_beta",
                                   "Cl Cl_p", "Cn Cn_r", "geometry bw", "mass I_xx", "ice kCL_a"};
        // i starts at 0 to cycle through the twelve names, while lines goes on from 41 and alone
        // decides when the file is long enough.
        for (int i = 0; lines < 2000; ++i, ++lines)
            aircraft << constants[i % 12] << "   " << value(rng) << "\t# term " << i << '\n';
        write("aircraft.dat", aircraft.str());
    }
    bool owned = false; // the folder is this run's own, made for it
    ~AircraftFiles()
    {
        // The error_code overload reports a failed removal instead of throwing; an exception
        // leaving a destructor would end the program.
        std::error_code ignored;
        if (owned)
            std::filesystem::remove_all(dir, ignored);
    }
};

const AircraftFiles& aircraftFiles()
{
    // Built on the first call, which both benchmarks make before their timed loop, so writing the
    // files is in neither time. The destructor removes the folder at program exit.
    static const AircraftFiles files;
    return files;
}

void BM_ReadAircraftFile(benchmark::State& state)
{
    const AircraftFiles& files = aircraftFiles();
    for (auto _ : state) {
        // Each iteration loads into a new aircraft and zeroed records, so no read starts from what
        // an earlier one left. Making them is part of the measured time.
        auto aircraft = std::make_unique<AvocetAircraft>();
        heronsim::GenericRecord generic{};
        heronsim::ControlsRecord controls{};
        const LoadResult result = avocet_load_aircraft_file(files.dir, *aircraft, {generic, controls});
        if (!result.ok)
            state.SkipWithError(result.report.c_str());
        benchmark::DoNotOptimize(aircraft->elevator_input.table.n);
    }
}

void BM_StrtodSameBytes(benchmark::State& state)
{
    const AircraftFiles& files = aircraftFiles();
    for (auto _ : state) {
        double sum = 0;
        for (const std::string& name : files.files) {
            // The file is opened and read again in each iteration, because the loader's time
            // includes reading its files as well.
            std::ifstream in(name, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            const std::string text = bytes.str();
            const char* p = text.c_str();
            // Stops at the terminating null that c_str() guarantees, which also keeps strtod from
            // running past the text.
            while (*p) {
                char* end = nullptr;
                const double v = std::strtod(p, &end);
                // An unmoved end means no number starts here, so one character is skipped; without
                // that step the loop would never end. In "table12.dat 1 1" the letters go by one
                // at a time, then 12, 1 and 1 are parsed.
                if (end == p)
                    ++p;
                else {
                    sum += v;
                    p = end;
                }
            }
        }
        benchmark::DoNotOptimize(sum);
    }
}

// ---- Lookups ----------------------------------------------------------------------------------------

struct Tables {
    // The model's tables are filled from index 1, the plain copies below from 0, hence the i + 1
    // on one side of each assignment in the constructor.
    Table1D t1;
    std::unique_ptr<Table2D> t2 = std::make_unique<Table2D>();
    std::unique_ptr<SlottedTable2D> t3 = std::make_unique<SlottedTable2D>();
    // The same tables as plain grids, 0-based.
    std::vector<double> a, b, c, z1, z2, z3;
    std::vector<double> x2; // the 2D table's breakpoints row by row, x2[j * 20 + i]
    // p holds the 1D points; q and r are x and y for both the 2D and the 3D lookups; p3 is the
    // slot coordinate of the 3D ones.
    std::vector<double> p, q, r, p3 = std::vector<double>(kLookups); // the points
    Tables()
    {
        // One generator feeds axes, values and points in turn, so moving a draw changes everything
        // drawn after it.
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> value(-1, 1), step(0.1, 1);
        // Running sum of steps of at least 0.1, so the breakpoints strictly increase and the plain
        // loops never divide by a zero interval.
        const auto axis = [&](int n) {
            std::vector<double> t(static_cast<std::size_t>(n));
            double v = 0;
            for (double& x : t)
                x = v += step(rng);
            return t;
        };
        const std::vector<double> x1 = axis(99);
        // a is the slot axis, b the x axis and c the y axis; the 2D table and the 3D grid share b
        // and c, which is why q and r lie inside both.
        a = axis(10), b = axis(20), c = axis(20);
        t1.n = 99;
        for (int i = 0; i < 99; ++i) {
            t1.x[i + 1] = x1[i];
            t1.y[i + 1] = value(rng);
            // Copied back from the table rather than from the draw, so both sides interpolate the
            // value as the table stores it.
            z1.push_back(t1.y[i + 1]);
        }
        t2->ny = 20;
        for (int j = 0; j < 20; ++j) {
            t2->y[j + 1] = c[j];
            t2->nx[j + 1] = 20;
            for (int i = 0; i < 20; ++i) {
                t2->x[j + 1][i + 1] = b[i];
                t2->z[j + 1][i + 1] = value(rng);
                z2.push_back(t2->z[j + 1][i + 1]); // z2[j * 20 + i]
                x2.push_back(t2->x[j + 1][i + 1]);
            }
        }
        t2->markBreakpoints(); // as reading its file does
        for (int k = 0; k < 10; ++k) {
            t3->slot[k + 1] = a[k];
            for (int j = 0; j < 20; ++j)
                for (int i = 0; i < 20; ++i) {
                    t3->z[k + 1][j + 1][i + 1] = value(rng);
                    // For example, slot 2, row 3, column 4 is z3[864], the same value as
                    // t3->z[3][4][5].
                    z3.push_back(t3->z[k + 1][j + 1][i + 1]); // z3[(k * 20 + j) * 20 + i]
                }
        }
        for (int i = 0; i < 20; ++i) {
            t3->uniform_x[i + 1] = b[i];
            t3->uniform_y[i + 1] = c[i];
        }
        // Draws from the first breakpoint up to the last, so the plain search finds an enclosing
        // interval and needs no clamping.
        const auto inside = [&](const std::vector<double>& t) {
            std::uniform_real_distribution<double> in(t.front(), t.back());
            std::vector<double> v(kLookups);
            for (double& x : v)
                x = in(rng);
            return v;
        };
        p = inside(x1);
        q = inside(b);
        r = inside(c);
        std::uniform_real_distribution<double> slots(a.front(), a.back());
        for (double& x : p3)
            x = slots(rng);
    }
    // Elements 1 to 99 of the 1D table's breakpoints as a 0-based copy for the plain loop.
    std::vector<double> x1() const { return {t1.x.begin() + 1, t1.x.begin() + 100}; }
};

const Tables& tables()
{
    // Shared by the six C++ lookup benchmarks, so each pair of them sees the same tables and
    // points; the first call builds them outside the timed loop.
    static const Tables t;
    return t;
}

// The plain loop's search: the interval of v in t[0..n-1], v inside.
inline int below(const double* t, int n, double v)
{
    // Starting at 1 and stopping at n - 1 keeps the result within 0 to n - 2, so callers may read
    // the next element too. With breakpoints 1, 2, 4, the value 1.5 gives 0, and 2 gives 1, as a
    // value on a breakpoint belongs to the interval above it.
    int i = 1;
    while (i < n - 1 && v >= t[i])
        ++i;
    return i - 1;
}

inline double lerp(double lo, double hi, double f) { return lo + (hi - lo) * f; }

void BM_AvocetLookup1D(benchmark::State& state)
{
    const Tables& t = tables();
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kLookups; ++i)
            sum += t.t1.lookup(t.p[i]);
        // Using the sum keeps the compiler from dropping the lookups as dead code; the other loops
        // do the same.
        benchmark::DoNotOptimize(sum);
    }
}

void BM_PlainLookup1D(benchmark::State& state)
{
    const Tables& t = tables();
    // Copied before the loop, so the copy is not timed.
    const std::vector<double> x = t.x1();
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kLookups; ++i) {
            const double v = t.p[i];
            const int k = below(x.data(), 99, v);
            // The fraction is the point's place in its interval: 2.5 between 2 and 4 gives 0.25.
            sum += lerp(t.z1[k], t.z1[k + 1], (v - x[k]) / (x[k + 1] - x[k]));
        }
        benchmark::DoNotOptimize(sum);
    }
}

void BM_AvocetLookup2D(benchmark::State& state)
{
    const Tables& t = tables();
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kLookups; ++i)
            sum += t.t2->lookup(t.q[i], t.r[i]);
        benchmark::DoNotOptimize(sum);
    }
}

void BM_PlainLookup2D(benchmark::State& state)
{
    const Tables& t = tables();
    for (auto _ : state) {
        double sum = 0;
        for (int n = 0; n < kLookups; ++n) {
            const double u = t.q[n], v = t.r[n];
            // j is at most 18, so the row after it, reached by adding 20 to both pointers below,
            // still lies within the 400 entries.
            const int j = below(t.c.data(), 20, v);
            const double fv = (v - t.c[j]) / (t.c[j + 1] - t.c[j]);
            const double* row = &t.z2[static_cast<std::size_t>(j * 20)];
            const double* x = &t.x2[static_cast<std::size_t>(j * 20)];
            // Each row is searched along its own breakpoints, as the table's file gives them.
            const auto along = [u](const double* rx, const double* rz) {
                const int i = below(rx, 20, u);
                return lerp(rz[i], rz[i + 1], (u - rx[i]) / (rx[i + 1] - rx[i]));
            };
            // Both rows hold the same breakpoints here, yet each is searched, so that the loop
            // does the work that rows with their own breakpoints require.
            sum += lerp(along(x, row), along(x + 20, row + 20), fv);
        }
        benchmark::DoNotOptimize(sum);
    }
}

void BM_AvocetLookup3D(benchmark::State& state)
{
    const Tables& t = tables();
    const SlottedTable2D& g = *t.t3;
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kLookups; ++i)
            sum += avocet_3Dlookup_grid(g.slot, g.uniform_x, g.uniform_y, &g.z[0][0][0], 20, 20, 10, t.p3[i], t.q[i],
                                        t.r[i]);
        benchmark::DoNotOptimize(sum);
    }
}

void BM_PlainLookup3D(benchmark::State& state)
{
    const Tables& t = tables();
    for (auto _ : state) {
        double sum = 0;
        for (int n = 0; n < kLookups; ++n) {
            const double w = t.p3[n], u = t.q[n], v = t.r[n];
            // Each axis is searched once per point; the intervals and fractions then serve both
            // planes.
            const int k = below(t.a.data(), 10, w), i = below(t.b.data(), 20, u), j = below(t.c.data(), 20, v);
            const double fw = (w - t.a[k]) / (t.a[k + 1] - t.a[k]), fu = (u - t.b[i]) / (t.b[i + 1] - t.b[i]),
                         fv = (v - t.c[j]) / (t.c[j + 1] - t.c[j]);
            // Bilinear value within one slot. At the far corner, kk = 9, j = 18 and i = 18, the
            // last element read is z3[3999], the end of the 4000 values.
            const auto plane = [&](int kk) {
                const double* row = &t.z3[static_cast<std::size_t>((kk * 20 + j) * 20)];
                return lerp(lerp(row[i], row[i + 1], fu), lerp(row[20 + i], row[20 + i + 1], fu), fv);
            };
            sum += lerp(plane(k), plane(k + 1), fw);
        }
        benchmark::DoNotOptimize(sum);
    }
}

// ---- numpy and SciPy, vectorised ----------------------------------------------------------------

struct PythonTimes {
    // Negative means no time was obtained; reportPython skips the benchmark for a figure of zero
    // or less.
    double interp1d = -1, grid2d = -1, grid3d = -1;
    PythonTimes()
    {
        auto child = keelson::platform::ChildProcess::start({"/usr/bin/python3", KS_BENCH_DIR "/avocet_numpy.py"}, true);
        if (!child)
            return;
        std::string line;
        // Each line is a name and its seconds, such as "grid2d 0.12". A name other than the first
        // two sets grid3d, so the script may print no further kinds of line.
        while (child->readLine(line)) {
            std::istringstream fields(line);
            std::string name;
            double seconds = -1;
            fields >> name >> seconds;
            (name == "interp1d" ? interp1d : name == "grid2d" ? grid2d : grid3d) = seconds;
        }
        // Waits only after the output has been read to its end; a child blocked on a full pipe
        // would never exit.
        child->wait();
    }
};

const PythonTimes& pythonTimes()
{
    // The script runs once, on the first call, and its times serve all three Python benchmarks.
    static const PythonTimes times;
    return times;
}

void reportPython(benchmark::State& state, double seconds)
{
    if (seconds <= 0) {
        state.SkipWithError("numpy or SciPy is not installed");
        return;
    }
    // Nothing is measured here: each iteration hands over the time the script took, which counts
    // only because these benchmarks are registered with UseManualTime.
    for (auto _ : state)
        state.SetIterationTime(seconds);
}

void BM_NumpyInterp1D(benchmark::State& state) { reportPython(state, pythonTimes().interp1d); }
void BM_ScipyGrid2D(benchmark::State& state) { reportPython(state, pythonTimes().grid2d); }
void BM_ScipyGrid3D(benchmark::State& state) { reportPython(state, pythonTimes().grid3d); }

BENCHMARK(BM_ReadAircraftFile)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_StrtodSameBytes)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_AvocetLookup1D)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_PlainLookup1D)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_NumpyInterp1D)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AvocetLookup2D)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_PlainLookup2D)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_ScipyGrid2D)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AvocetLookup3D)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_PlainLookup3D)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_ScipyGrid3D)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Each AVOCET lookup appears in two rows, against the plain loop and against Python; only the
    // rows against C++ code end with a limit for the ratio. The 41 tables are the 40 coefficient
    // files and the elevator's.
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {
            {"BM_ReadAircraftFile", "BM_StrtodSameBytes", "AVOCET aircraft file, 2000 lines and 41 tables",
             "strtod over the same bytes", 2.0},
            {"BM_AvocetLookup1D", "BM_PlainLookup1D", "10^6 AVOCET 1D lookups, 99 points", "plain C++ loop", 1.0},
            {"BM_AvocetLookup1D", "BM_NumpyInterp1D", "10^6 AVOCET 1D lookups, 99 points", "numpy.interp, vectorised"},
            {"BM_AvocetLookup2D", "BM_PlainLookup2D", "10^6 AVOCET 2D lookups, 20 x 20", "plain C++ bilinear loop", 1.0},
            {"BM_AvocetLookup2D", "BM_ScipyGrid2D", "10^6 AVOCET 2D lookups, 20 x 20",
             "RegularGridInterpolator, vectorised"},
            {"BM_AvocetLookup3D", "BM_PlainLookup3D", "10^6 AVOCET 3D grid lookups, 10 x 20 x 20",
             "plain C++ trilinear loop", 1.0},
            {"BM_AvocetLookup3D", "BM_ScipyGrid3D", "10^6 AVOCET 3D grid lookups, 10 x 20 x 20",
             "RegularGridInterpolator, vectorised"},
        });
}
