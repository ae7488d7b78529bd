// Tessim tables and functions, evaluated as the models do every frame:
//  - 1e7 lookups in a 50-row one-key, a 20 x 15 two-key and a 5 x 20 x 15 three-key table,
//    with slowly varying and with random keys, against GSL's linear interpolation with an
//    accelerator (gsl_interp_eval) and gsl_interp2d on the same data (the three-key
//    reference blends two gsl_interp2d lookups, as the table does);
//  - 1e7 evaluations of a typical coefficient, product(qbar, S, table(alpha, mach),
//    cos(beta)), and of a 30-node function, against muParser with bound variables and the
//    same formula written as C++.
// Each benchmark runs its 1e7 as five runs of 2e6, their median its figure: run as one, a
// slow spell of a core that fell on one side of a ratio decided it (the 2-D random keys read
// 0.93 in one quiet run and 1.01 in the next, the 30-node function 1.22 and 0.95); the runs
// of both sides interleave when the program runs shuffled. The 1-D tables run fifteen runs of
// 2e6, each paired with GSL's (below).

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/math/function.hpp"
#include "src/FDM/Tessim/math/table.hpp"
#include "src/FDM/Tessim/xml/xml_parse.hpp"

#include <benchmark/benchmark.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_interp.h>
#include <gsl/gsl_interp2d.h>
#include <muParser.h>

#include <cmath>
#include <random>
#include <sstream>
#include <vector>

using namespace Tessim;

namespace {

constexpr int kRuns = 5;
constexpr int kLookups = 10000000 / kRuns;
constexpr int kKeys = 4096;  // a ring of keys, reused

struct Grid {
    std::vector<double> rows, cols, tables;
    std::vector<double> values;  // [table][row][col]
};

const Grid& grid()
{
    static const Grid g = [] {
        Grid gr;
        std::mt19937_64 rng(5);
        std::uniform_real_distribution<double> step(0.05, 1.0), value(-5.0, 5.0);
        auto axis = [&](int n) {
            std::vector<double> a(n);
            double x = -3.0;
            for (double& b : a)
                b = (x += step(rng));
            return a;
        };
        gr.rows = axis(50);
        gr.cols = axis(15);
        gr.tables = axis(5);
        gr.values.resize(5 * 50 * 15);
        for (double& v : gr.values)
            v = value(rng);
        return gr;
    }();
    return g;
}

// Keys over the breakpoints and a little beyond: a slow sweep or random jumps.
std::vector<double> keys(const std::vector<double>& axis, bool random, unsigned seed)
{
    std::vector<double> k(kKeys);
    std::mt19937_64 rng(seed);
    const double lo = axis.front() - 0.5, hi = axis.back() + 0.5;
    std::uniform_real_distribution<double> u(lo, hi);
    for (int i = 0; i < kKeys; ++i)
        k[i] = random ? u(rng) : lo + (hi - lo) * 0.5 * (1.0 - std::cos(2.0 * M_PI * i / kKeys));
    return k;
}

AVTable oneKey()
{
    const Grid& g = grid();
    AVTable t(50);
    for (int r = 0; r < 50; ++r)
        t << g.rows[r] << g.values[r * 15];
    return t;
}

AVTable twoKey(int table, int rows)
{
    const Grid& g = grid();
    AVTable t(rows, 15);
    for (int c = 0; c < 15; ++c)
        t << g.cols[c];
    for (int r = 0; r < rows; ++r) {
        t << g.rows[r];
        for (int c = 0; c < 15; ++c)
            t << g.values[(table * 50 + r) * 15 + c];
    }
    return t;
}

// The three-key table through the file reader, as aircraft files hold it.
KSSharedPtr<AVTable> threeKey(AVFDMExec& exec)
{
    const Grid& g = grid();
    std::ostringstream xml;
    xml.precision(17);
    xml << "<table>\n<independentVar lookup=\"row\">r</independentVar>\n"
           "<independentVar lookup=\"column\">c</independentVar>\n<independentVar lookup=\"table\">t</independentVar>\n";
    for (int t = 0; t < 5; ++t) {
        xml << "<tableData breakPoint=\"" << g.tables[t] << "\">\n";
        for (int c = 0; c < 15; ++c)
            xml << g.cols[c] << " ";
        xml << "\n";
        for (int r = 0; r < 20; ++r) {
            xml << g.rows[r];
            for (int c = 0; c < 15; ++c)
                xml << " " << g.values[(t * 50 + r) * 15 + c];
            xml << "\n";
        }
        xml << "</tableData>\n";
    }
    xml << "</table>\n";
    struct Builder : AVXMLParse {};
    Builder parser;
    const std::string text = xml.str();
    readXML(text.data(), int(text.size()), parser);
    return new AVTable(exec.GetPropertyManager(), parser.document());
}

// The 1-D table and GSL are read from one loop (SharedRuns): each repetition sets up both sides
// and runs 2e6 lookups with each, the one that goes first turning from one repetition to the
// next, each timed on the processor time of the thread. Run apart, our side read within 2 % in
// every repetition and every run while GSL's read 6.5 ms in one repetition and 7.4 in the next,
// so the row went with which of GSL's repetitions the median took (0.80 to 0.97 over nine quiet
// runs). The row is the median of the repetitions' own ratios, over three times the repetitions
// of the other tables: a lookup is a few nanoseconds, so fifteen pairs cost less than a tenth
// of a second.
enum Table1DSide { kTable1DOurs, kTable1DGsl, kTable1DSides };
using Table1DTimes = keelson::bench::SideTimes<kTable1DSides>;
constexpr int kTable1DRuns = 3 * kRuns;

double table1DOurs(const AVTable& t, const std::vector<double>& k)
{
    return keelson::bench::threadSeconds([&] {
        double sum = 0.0;
        for (int i = 0; i < kLookups; ++i)
            sum += t.GetValue(k[i & (kKeys - 1)]);
        benchmark::DoNotOptimize(sum);
    });
}

double table1DGsl(bool random)
{
    gsl_set_error_handler_off();
    const Grid& g = grid();
    std::vector<double> y(50);
    for (int r = 0; r < 50; ++r)
        y[r] = g.values[r * 15];
    gsl_interp* interp = gsl_interp_alloc(gsl_interp_linear, 50);
    gsl_interp_init(interp, g.rows.data(), y.data(), 50);
    gsl_interp_accel* acc = gsl_interp_accel_alloc();
    const std::vector<double> k = keys(g.rows, random, 1);
    const double lo = g.rows.front(), hi = g.rows.back();
    const double seconds = keelson::bench::threadSeconds([&] {
        double sum = 0.0;
        for (int i = 0; i < kLookups; ++i)
            sum += gsl_interp_eval(interp, g.rows.data(), y.data(), std::clamp(k[i & (kKeys - 1)], lo, hi), acc);
        benchmark::DoNotOptimize(sum);
    });
    gsl_interp_accel_free(acc);
    gsl_interp_free(interp);
    return seconds;
}

void table1DSide(benchmark::State& state, int side)
{
    static keelson::bench::SharedRuns<Table1DTimes> runs[2];
    static int turn[2] = {};
    const bool random = state.range(0) != 0;
    if (runs[random].reportSide(state, side))
        return;
    runs[random].runTurns(state, side, turn[random], [&](int s) {
        if (s == kTable1DGsl)
            return table1DGsl(random);
        const AVTable t = oneKey();
        return table1DOurs(t, keys(grid().rows, random, 1));
    });
}

void BM_Table1D(benchmark::State& state) { table1DSide(state, kTable1DOurs); }
void BM_Table1D_GSL(benchmark::State& state) { table1DSide(state, kTable1DGsl); }

void BM_Table2D(benchmark::State& state)
{
    const AVTable t = twoKey(0, 20);
    const std::vector<double> r = keys(std::vector<double>(grid().rows.begin(), grid().rows.begin() + 20), state.range(0), 2);
    const std::vector<double> c = keys(grid().cols, state.range(0), 3);
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < kLookups; ++i)
            sum += t.GetValue(r[i & (kKeys - 1)], c[(i * 7) & (kKeys - 1)]);
        benchmark::DoNotOptimize(sum);
    }
}

struct Gsl2D {
    gsl_interp2d* interp = gsl_interp2d_alloc(gsl_interp2d_bilinear, 15, 20);
    gsl_interp_accel* xa = gsl_interp_accel_alloc();
    gsl_interp_accel* ya = gsl_interp_accel_alloc();
    std::vector<double> z;
    explicit Gsl2D(int table) : z(15 * 20)
    {
        const Grid& g = grid();
        for (int r = 0; r < 20; ++r)
            for (int c = 0; c < 15; ++c)
                z[r * 15 + c] = g.values[(table * 50 + r) * 15 + c];  // z[j * nx + i], x = column
        gsl_interp2d_init(interp, g.cols.data(), g.rows.data(), z.data(), 15, 20);
    }
    ~Gsl2D()
    {
        gsl_interp_accel_free(xa);
        gsl_interp_accel_free(ya);
        gsl_interp2d_free(interp);
    }
    double operator()(double row, double col)
    {
        const Grid& g = grid();
        return gsl_interp2d_eval(interp, g.cols.data(), g.rows.data(), z.data(), std::clamp(col, g.cols.front(), g.cols.back()),
                                 std::clamp(row, g.rows.front(), g.rows[19]), xa, ya);
    }
};

void BM_Table2D_GSL(benchmark::State& state)
{
    gsl_set_error_handler_off();
    Gsl2D t(0);
    const std::vector<double> r = keys(std::vector<double>(grid().rows.begin(), grid().rows.begin() + 20), state.range(0), 2);
    const std::vector<double> c = keys(grid().cols, state.range(0), 3);
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < kLookups; ++i)
            sum += t(r[i & (kKeys - 1)], c[(i * 7) & (kKeys - 1)]);
        benchmark::DoNotOptimize(sum);
    }
}

void BM_Table3D(benchmark::State& state)
{
    AVFDMExec exec;
    KSSharedPtr<AVTable> t = threeKey(exec);
    const std::vector<double> r = keys(std::vector<double>(grid().rows.begin(), grid().rows.begin() + 20), state.range(0), 2);
    const std::vector<double> c = keys(grid().cols, state.range(0), 3);
    const std::vector<double> k = keys(grid().tables, state.range(0), 4);
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < kLookups; ++i)
            sum += t->GetValue(r[i & (kKeys - 1)], c[(i * 7) & (kKeys - 1)], k[(i * 13) & (kKeys - 1)]);
        benchmark::DoNotOptimize(sum);
    }
}

void BM_Table3D_GSL(benchmark::State& state)
{
    gsl_set_error_handler_off();
    std::vector<std::unique_ptr<Gsl2D>> sub;
    for (int t = 0; t < 5; ++t)
        sub.push_back(std::make_unique<Gsl2D>(t));
    const Grid& g = grid();
    gsl_interp_accel* ta = gsl_interp_accel_alloc();
    const std::vector<double> r = keys(std::vector<double>(g.rows.begin(), g.rows.begin() + 20), state.range(0), 2);
    const std::vector<double> c = keys(g.cols, state.range(0), 3);
    const std::vector<double> k = keys(g.tables, state.range(0), 4);
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < kLookups; ++i) {
            const double key = std::clamp(k[(i * 13) & (kKeys - 1)], g.tables.front(), g.tables.back());
            const size_t j = std::min<size_t>(gsl_interp_accel_find(ta, g.tables.data(), 5, key), 3);
            const double f = (key - g.tables[j]) / (g.tables[j + 1] - g.tables[j]);
            const double a = (*sub[j])(r[i & (kKeys - 1)], c[(i * 7) & (kKeys - 1)]);
            const double b = (*sub[j + 1])(r[i & (kKeys - 1)], c[(i * 7) & (kKeys - 1)]);
            sum += a + f * (b - a);
        }
        benchmark::DoNotOptimize(sum);
    }
    gsl_interp_accel_free(ta);
}

// --- functions --------------------------------------------------------------------------

struct Coefficient {
    AVFDMExec exec;
    KSPropertyNode *qbar, *alpha, *mach, *beta, *x;
    Element_ptr root;
    AVFunction_ptr coefficient, big;
    std::unique_ptr<AVTable> table;
    Coefficient()
    {
        AVPropertyManager* pm = exec.GetPropertyManager();
        qbar = pm->GetNode("aero/qbar-psf", true);
        alpha = pm->GetNode("aero/alpha-rad", true);
        mach = pm->GetNode("velocities/mach", true);
        beta = pm->GetNode("aero/beta-rad", true);
        x = pm->GetNode("fcs/x", true);
        pm->GetNode("metrics/Sw-sqft", true)->setDoubleValue(174.0);
        std::ostringstream xml;
        xml << "<system>\n<function name=\"aero/coefficient/CL\"><product>\n"
               "<p>aero/qbar-psf</p><p>metrics/Sw-sqft</p>\n"
               "<table><independentVar lookup=\"row\">aero/alpha-rad</independentVar>\n"
               "<independentVar lookup=\"column\">velocities/mach</independentVar>\n<tableData>\n"
               "0.0 0.3 0.6 0.9\n-0.2 -0.9 -0.95 -1.0 -1.1\n0.0 0.2 0.22 0.25 0.3\n0.2 1.2 1.25 1.3 1.35\n"
               "0.4 1.5 1.55 1.6 1.7\n</tableData></table>\n<cos><p>aero/beta-rad</p></cos>\n</product></function>\n"
               // 30 nodes: sums, products, quotients, comparisons, a switch, math routines.
               "<function name=\"fcs/big\"><sum>\n"
               "<product><p>fcs/x</p><v>2</v></product>\n"
               "<quotient><p>aero/qbar-psf</p><v>100</v></quotient>\n"
               "<sin><p>aero/alpha-rad</p></sin>\n"
               "<ifthen><gt><p>fcs/x</p><v>0.5</v></gt><v>1</v><v>-1</v></ifthen>\n"
               "<max><p>fcs/x</p><p>aero/beta-rad</p></max>\n"
               "<abs><difference><p>velocities/mach</p><v>0.3</v></difference></abs>\n"
               "<pow><p>fcs/x</p><v>2</v></pow>\n"
               "</sum></function>\n</system>\n";
        const std::string text = xml.str();
        AVXMLParse parser;
        readXML(text.data(), int(text.size()), parser);
        root = parser.GetDocument();
        coefficient = new AVFunction(&exec, root->GetChild(0));
        big = new AVFunction(&exec, root->GetChild(1));
        table = std::make_unique<AVTable>(4, 4);
        *table << 0.0 << 0.3 << 0.6 << 0.9 << -0.2 << -0.9 << -0.95 << -1.0 << -1.1 << 0.0 << 0.2 << 0.22 << 0.25
               << 0.3 << 0.2 << 1.2 << 1.25 << 1.3 << 1.35 << 0.4 << 1.5 << 1.55 << 1.6 << 1.7;
    }
    // Slowly varying inputs, computed once: each evaluation writes one set of them.
    struct Inputs {
        double qbar, alpha, mach, beta, x;
    };
    std::vector<Inputs> inputs = [] {
        std::vector<Inputs> v(kKeys);
        for (int i = 0; i < kKeys; ++i) {
            const double s = std::sin(2.0 * M_PI * i / kKeys);
            v[i] = {50.0 + 10.0 * s, 0.1 + 0.2 * s, 0.4 + 0.1 * s, 0.02 * s, 0.5 + 0.5 * s};
        }
        return v;
    }();
    void set(int i)
    {
        const Inputs& in = inputs[i & (kKeys - 1)];
        qbar->setDoubleValue(in.qbar);
        alpha->setDoubleValue(in.alpha);
        mach->setDoubleValue(in.mach);
        beta->setDoubleValue(in.beta);
        x->setDoubleValue(in.x);
    }
};

constexpr int kEvaluations = 10000000 / kRuns;

void BM_Coefficient_Tessim(benchmark::State& state)
{
    auto owner = std::make_unique<Coefficient>();
    Coefficient& c = *owner;
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < kEvaluations; ++i) {
            c.set(i);
            sum += c.coefficient->GetValue();
        }
        benchmark::DoNotOptimize(sum);
    }
}

AVTable* muTable = nullptr;
double muTableLookup(double a, double m) { return muTable->GetValue(a, m); }

void BM_Coefficient_MuParser(benchmark::State& state)
{
    auto owner = std::make_unique<Coefficient>();
    Coefficient& c = *owner;
    muTable = c.table.get();
    double qbar, S = 174.0, alpha, mach, beta, x;
    mu::Parser p;
    p.DefineVar("qbar", &qbar);
    p.DefineVar("S", &S);
    p.DefineVar("alpha", &alpha);
    p.DefineVar("mach", &mach);
    p.DefineVar("beta", &beta);
    p.DefineVar("x", &x);
    p.DefineFun("tab", muTableLookup, false);
    p.SetExpr("qbar*S*tab(alpha,mach)*cos(beta)");
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < kEvaluations; ++i) {
            c.set(i);  // the same property writes as ours, so only the evaluation differs
            qbar = c.qbar->getDoubleValue();
            alpha = c.alpha->getDoubleValue();
            mach = c.mach->getDoubleValue();
            beta = c.beta->getDoubleValue();
            sum += p.Eval();
        }
        benchmark::DoNotOptimize(sum);
    }
}

void BM_Coefficient_Cpp(benchmark::State& state)
{
    auto owner = std::make_unique<Coefficient>();
    Coefficient& c = *owner;
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < kEvaluations; ++i) {
            c.set(i);
            sum += c.qbar->getDoubleValue() * 174.0 * c.table->GetValue(c.alpha->getDoubleValue(), c.mach->getDoubleValue()) *
                   std::cos(c.beta->getDoubleValue());
        }
        benchmark::DoNotOptimize(sum);
    }
}

void BM_Function30_Tessim(benchmark::State& state)
{
    auto owner = std::make_unique<Coefficient>();
    Coefficient& c = *owner;
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < kEvaluations; ++i) {
            c.set(i);
            sum += c.big->GetValue();
        }
        benchmark::DoNotOptimize(sum);
    }
}

void BM_Function30_MuParser(benchmark::State& state)
{
    auto owner = std::make_unique<Coefficient>();
    Coefficient& c = *owner;
    double qbar, alpha, mach, beta, x;
    mu::Parser p;
    p.DefineVar("qbar", &qbar);
    p.DefineVar("alpha", &alpha);
    p.DefineVar("mach", &mach);
    p.DefineVar("beta", &beta);
    p.DefineVar("x", &x);
    p.SetExpr("x*2 + qbar/100 + sin(alpha) + (x>0.5 ? 1 : -1) + max(x,beta) + abs(mach-0.3) + x^2");
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < kEvaluations; ++i) {
            c.set(i);
            qbar = c.qbar->getDoubleValue();
            alpha = c.alpha->getDoubleValue();
            mach = c.mach->getDoubleValue();
            beta = c.beta->getDoubleValue();
            x = c.x->getDoubleValue();
            sum += p.Eval();
        }
        benchmark::DoNotOptimize(sum);
    }
}

void BM_Function30_Cpp(benchmark::State& state)
{
    auto owner = std::make_unique<Coefficient>();
    Coefficient& c = *owner;
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < kEvaluations; ++i) {
            c.set(i);
            const double x = c.x->getDoubleValue();
            sum += x * 2 + c.qbar->getDoubleValue() / 100 + std::sin(c.alpha->getDoubleValue()) + (x > 0.5 ? 1 : -1) +
                   std::max(x, c.beta->getDoubleValue()) + std::fabs(c.mach->getDoubleValue() - 0.3) + std::pow(x, 2.0);
        }
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(BM_Table1D)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(kTable1DRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table1D_GSL)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(kTable1DRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table2D)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table2D_GSL)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table3D)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table3D_GSL)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Coefficient_Tessim)->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Coefficient_MuParser)->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Coefficient_Cpp)->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Function30_Tessim)->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Function30_MuParser)->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Function30_Cpp)->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Against GSL and muParser, which do the same lookups and the same arithmetic: at or
    // under them. Against the same formula written in C++: a stated limit for reading the
    // operands from properties and walking the function tree (twice the C++ for the three
    // operands of a coefficient, five times for a 30-node tree).
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Table1D/0", "BM_Table1D_GSL/0", "1-D table, slow keys", "gsl_interp_eval, same breakpoints and keys", 1.0, {}, true},
        {"BM_Table1D/1", "BM_Table1D_GSL/1", "1-D table, random keys", "gsl_interp_eval, same breakpoints and keys", 1.0, {}, true},
        {"BM_Table2D/0", "BM_Table2D_GSL/0", "2-D table, slow keys", "gsl_interp2d, same grid and keys", 1.0},
        {"BM_Table2D/1", "BM_Table2D_GSL/1", "2-D table, random keys", "gsl_interp2d, same grid and keys", 1.0},
        {"BM_Table3D/0", "BM_Table3D_GSL/0", "3-D table, slow keys", "two gsl_interp2d and a blend", 1.0},
        {"BM_Table3D/1", "BM_Table3D_GSL/1", "3-D table, random keys", "two gsl_interp2d and a blend", 1.0},
        {"BM_Coefficient_Tessim", "BM_Coefficient_MuParser", "coefficient function", "muParser, same expression", 1.0},
        {"BM_Coefficient_Tessim", "BM_Coefficient_Cpp", "coefficient function", "the same formula in C++", 2.0},
        {"BM_Function30_Tessim", "BM_Function30_MuParser", "30-node function", "muParser, same expression", 1.0},
        {"BM_Function30_Tessim", "BM_Function30_Cpp", "30-node function", "the same formula in C++", 5.0},
    });
}
