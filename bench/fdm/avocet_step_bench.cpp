// The AVOCET model's step: the coefficient build-up of an aircraft with every constant term of
// the six groups and every one- and two-dimensional table term, against the same sums over
// pre-decoded terms written out by hand (value, inputs, coefficient), and the whole legacy-core
// step of that aircraft against the core's built-in C172. The model starts each table term's
// lookup where its last step found the value, as it does in flight; the written-out sums use
// the tables' plain lookups, which search from the low end every time.
#include "bench/common/ratio_reporter.hpp"

#include "keelson/platform/filesystem.hpp"
#include "src/FDM/avocet-model/aircraft_file.hpp"
#include "src/FDM/avocet-model/avocet_model.hpp"
#include "src/FDM/avocet-model/coefficient_terms.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

namespace {

using namespace avocet;

constexpr int kSteps = 100000;

/// An aircraft folder: every constant term at a small value, every 1D table term on a 40-point
/// table and every 2D one on 20 rows of 20 points.
struct Aircraft {
    std::string dir;
    int lines = 0;
    bool owned = false; // the folder is this run's own, made for it
    ~Aircraft()
    {
        std::error_code ignored;
        if (owned)
            std::filesystem::remove_all(dir, ignored);
    }
    Aircraft()
    {
        int error = 0;
        const auto made = keelson::platform::makeTemporaryDirectory("avocet-step-bench-", error);
        owned = made.has_value();
        dir = made.value_or("/tmp");
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> v(-0.1, 0.1);
        {
            std::ofstream t1(dir + "/t1.dat");
            for (int i = 1; i <= 40; ++i)
                t1 << (i - 20) * 0.02 << ' ' << v(rng) << '\n';
            std::ofstream t2(dir + "/t2.dat");
            for (int r = 1; r <= 20; ++r) {
                t2 << (r - 10) * 0.05 << '\n';
                for (int p = 1; p <= 20; ++p)
                    t2 << (p - 10) * 0.04 << ' ' << v(rng) << '\n';
            }
        }
        std::ostringstream text;
        text << "geometry bw 36\ngeometry cbar 4.9\ngeometry Sw 174\ngeometry chord_h 3.4\n"
                "mass Weight 2300\nmass I_xx 948\nmass I_yy 1346\nmass I_zz 1967\n"
                "controlSurface de 20 15\ncontrolSurface da 15 15\ncontrolSurface dr 16 16\n"
                "engine simpleSingleModel 550 -4.6 240\n";
        const char* groups[] = {"CD", "CL", "Cm", "CY", "Cl", "Cn"};
        for (int g = 0; g < 6; ++g) {
            const WordList& list = kWordLists[6 + g];
            for (std::size_t i = 0; i < list.words.size(); ++i) {
                const std::string word(list.words[i]);
                if (word.empty())
                    continue;
                switch (termKind(list.first + static_cast<int32_t>(i))) {
                case TermKind::Constant:
                case TermKind::ConstantBase: text << groups[g] << ' ' << word << ' ' << v(rng) << '\n'; break;
                case TermKind::Table1D: text << groups[g] << ' ' << word << " t1.dat 0 0\n"; break;
                case TermKind::Table2D: text << groups[g] << ' ' << word << " t2.dat 0 0 0\n"; break;
                default: continue;
                }
                ++lines;
            }
        }
        std::ofstream(dir + "/aircraft.dat") << text.str();
    }
};

const Aircraft& aircraft()
{
    static const Aircraft a;
    return a;
}

/// Aloft at 3000 ft and 150 ft/s, a little yaw and pitch rate.
void aloft(heronsim::GenericRecord& g)
{
    g.Latitude = 0.86;
    g.Altitude = 3000;
    g.Theta = 0.05;
    g.V_north = 150;
    g.Q_body = 0.01;
    g.R_body = 0.02;
}

/// The build-up benchmark's first point: 150 ft/s, a little incidence, sideslip, pitch and yaw
/// rate and elevator. The reference check below steps the model at the same point.
void buildUpPoint(heronsim::GenericRecord& g, AvocetModelState& st)
{
    g.U_body = g.V_rel_wind = 150;
    g.Alpha = 0.05;
    g.Beta = 0.01;
    g.Q_body = 0.01;
    g.R_body = 0.02;
    st.s.elevator = 0.02;
}

void BM_AvocetBuildUp(benchmark::State& state)
{
    auto ac = std::make_unique<AvocetAircraft>();
    heronsim::GenericRecord g{};
    heronsim::ControlsRecord c{};
    if (!avocet_load_aircraft_file(aircraft().dir, *ac, {g, c}).ok)
        state.SkipWithError("aircraft did not load");
    AvocetModelState st;
    avocet_decode(*ac, st);
    buildUpPoint(g, st);
    for (auto _ : state) {
        for (int i = 0; i < kSteps; ++i) {
            g.Alpha = 0.05 + 1e-7 * i;
            avocet_coefficients(*ac, g, c, st, 1.0, 1.0 / 120);
        }
        benchmark::DoNotOptimize(st.c);
    }
}

/// The same terms pre-decoded: a constant times up to two inputs into a coefficient, and each
/// table term written out as its lookup at the inputs the model reads for it (the angles, the
/// surfaces and, for "CDfCL", the completed lift).
void BM_PredecodedBuildUp(benchmark::State& state)
{
    auto ac = std::make_unique<AvocetAircraft>();
    heronsim::GenericRecord g{};
    heronsim::ControlsRecord c{};
    if (!avocet_load_aircraft_file(aircraft().dir, *ac, {g, c}).ok)
        state.SkipWithError("aircraft did not load");
    AvocetModelState st;
    avocet_decode(*ac, st);
    struct Term {
        double value;
        int a, b, target;
    };
    std::vector<Term> lift, rest;
    const CoefficientGroup* groups[] = {&ac->CD, &ac->CL, &ac->Cm, &ac->CY, &ac->Cl, &ac->Cn};
    for (int gi : {1, 0, 2, 3, 4, 5})
        for (int32_t k : st.order[static_cast<std::size_t>(gi)]) {
            const auto i = static_cast<std::size_t>(k % 1000);
            if (groups[gi]->table1D[i] || groups[gi]->table2D[i])
                continue;
            (gi == 1 ? lift : rest).push_back({groups[gi]->value[i], int(k % 3), int(k % 5), gi});
        }
    bool missing = false;
    const auto t1 = [&](const CoefficientGroup& grp, int32_t k) {
        const Table1D* t = grp.table1D[static_cast<std::size_t>(k % 1000)].get();
        missing |= !t;
        return t;
    };
    const auto t2 = [&](const CoefficientGroup& grp, int32_t k) {
        const Table2D* t = grp.table2D[static_cast<std::size_t>(k % 1000)].get();
        missing |= !t;
        return t;
    };
    const Table1D *CLfa = t1(ac->CL, code("CL_map", "CLfa")), *CLfdf = t1(ac->CL, code("CL_map", "CLfdf")),
                  *CZfa = t1(ac->CL, code("CL_map", "CZfa")), *CDfa = t1(ac->CD, code("CD_map", "CDfa")),
                  *CDfCL = t1(ac->CD, code("CD_map", "CDfCL")), *CDfdf = t1(ac->CD, code("CD_map", "CDfdf")),
                  *Cmfa = t1(ac->Cm, code("Cm_map", "Cmfa")), *Cmfdf = t1(ac->Cm, code("Cm_map", "Cmfdf"));
    const Table2D *CLfade = t2(ac->CL, code("CL_map", "CLfade")), *CLfadf = t2(ac->CL, code("CL_map", "CLfadf")),
                  *CDfade = t2(ac->CD, code("CD_map", "CDfade")), *CDfadf = t2(ac->CD, code("CD_map", "CDfadf")),
                  *Cmfade = t2(ac->Cm, code("Cm_map", "Cmfade")), *Cmfadf = t2(ac->Cm, code("Cm_map", "Cmfadf")),
                  *CYfada = t2(ac->CY, code("CY_map", "CYfada")),
                  *CYfbetadr = t2(ac->CY, code("CY_map", "CYfbetadr")),
                  *Clfada = t2(ac->Cl, code("Cl_map", "Clfada")),
                  *Clfbetadr = t2(ac->Cl, code("Cl_map", "Clfbetadr")),
                  *Cnfada = t2(ac->Cn, code("Cn_map", "Cnfada")),
                  *Cnfbetadr = t2(ac->Cn, code("Cn_map", "Cnfbetadr"));
    if (missing)
        state.SkipWithError("a table term is missing");
    std::size_t decoded = 0;
    for (const auto& list : st.program.terms)
        decoded += list.size();
    if (decoded != lift.size() + rest.size() + 20)
        state.SkipWithError("the aircraft has table terms this sum does not write out");
    // One step of the model at the benchmark's first point: each table term it stored is the
    // lookup written out below, at the same inputs.
    buildUpPoint(g, st);
    avocet_coefficients(*ac, g, c, st, 1.0, 1.0 / 120);
    {
        const double a = g.Alpha, b = g.Beta, de = st.s.elevator, da = st.s.aileron, dr = st.s.rudder,
                     df = st.s.flap_pos;
        const std::pair<int32_t, double> expected[] = {
            {code("CL_map", "CLfa"), CLfa->lookup(a)},
            {code("CL_map", "CLfade"), CLfade->lookup(a, de)},
            {code("CL_map", "CLfdf"), CLfdf->lookup(df)},
            {code("CL_map", "CLfadf"), CLfadf->lookup(a, df)},
            {code("CL_map", "CZfa"), CZfa->lookup(a)},
            {code("CD_map", "CDfa"), CDfa->lookup(a)},
            {code("CD_map", "CDfCL"), CDfCL->lookup(st.c.CL)},
            {code("CD_map", "CDfade"), CDfade->lookup(a, de)},
            {code("CD_map", "CDfdf"), CDfdf->lookup(df)},
            {code("CD_map", "CDfadf"), CDfadf->lookup(a, df)},
            {code("Cm_map", "Cmfa"), Cmfa->lookup(a)},
            {code("Cm_map", "Cmfade"), Cmfade->lookup(a, de)},
            {code("Cm_map", "Cmfdf"), Cmfdf->lookup(df)},
            {code("Cm_map", "Cmfadf"), Cmfadf->lookup(a, df)},
            {code("CY_map", "CYfada"), CYfada->lookup(a, da)},
            {code("CY_map", "CYfbetadr"), CYfbetadr->lookup(b, dr)},
            {code("Cl_map", "Clfada"), Clfada->lookup(a, da)},
            {code("Cl_map", "Clfbetadr"), Clfbetadr->lookup(b, dr)},
            {code("Cn_map", "Cnfada"), Cnfada->lookup(a, da)},
            {code("Cn_map", "Cnfbetadr"), Cnfbetadr->lookup(b, dr)},
        };
        for (const auto& [k, v] : expected)
            if (st.save_of(k) != v)
                state.SkipWithError("a table term is looked up at other inputs than the model's");
    }
    double inputs[8] = {0.05, 0.01, 0.0, 0.02, 0.01 * 4.9 / 300, 0.02 * 36 / 300, 1.0, 0.0};
    double out[6];
    for (auto _ : state) {
        for (int i = 0; i < kSteps; ++i) {
            // The inputs as the model reads them each step.
            const double alpha = inputs[0] = 0.05 + 1e-7 * i, beta = g.Beta, de = st.s.elevator,
                         da = st.s.aileron, dr = st.s.rudder, df = st.s.flap_pos;
            for (double& o : out)
                o = 0;
            for (const Term& t : lift)
                out[t.target] += t.value * inputs[t.a] * inputs[t.b];
            out[1] += CLfa->lookup(alpha);
            out[1] += CLfade->lookup(alpha, de);
            out[1] += CLfdf->lookup(df);
            out[1] += CLfadf->lookup(alpha, df);
            out[1] += CZfa->lookup(alpha);
            const double CL = out[1];
            for (const Term& t : rest)
                out[t.target] += t.value * inputs[t.a] * inputs[t.b];
            out[0] += CDfa->lookup(alpha);
            out[0] += CDfCL->lookup(CL);
            out[0] += CDfade->lookup(alpha, de);
            out[0] += CDfdf->lookup(df);
            out[0] += CDfadf->lookup(alpha, df);
            out[2] += Cmfa->lookup(alpha);
            out[2] += Cmfade->lookup(alpha, de);
            out[2] += Cmfdf->lookup(df);
            out[2] += Cmfadf->lookup(alpha, df);
            out[3] += CYfada->lookup(alpha, da);
            out[3] += CYfbetadr->lookup(beta, dr);
            out[4] += Clfada->lookup(alpha, da);
            out[4] += Clfbetadr->lookup(beta, dr);
            out[5] += Cnfada->lookup(alpha, da);
            out[5] += Cnfbetadr->lookup(beta, dr);
            benchmark::DoNotOptimize(out);
        }
    }
}

void coreSteps(benchmark::State& state, const char* model)
{
    avocet_register_model();
    heronsim::LarcCore core;
    core.aircraft_dir = aircraft().dir;
    aloft(core.generic_);
    core.controls_.Throttle_pct = 0.7f;
    core.larc_toplevel_init(1.0 / 120, model);
    for (auto _ : state) {
        state.PauseTiming();
        aloft(core.generic_);
        core.larc_loop(0, -1);
        state.ResumeTiming();
        core.larc_update(kSteps);
        benchmark::DoNotOptimize(core.generic_.Altitude);
    }
}

void BM_AvocetCoreStep(benchmark::State& state) { coreSteps(state, "avocet"); }
void BM_C172CoreStep(benchmark::State& state) { coreSteps(state, "c172"); }

BENCHMARK(BM_AvocetBuildUp)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_PredecodedBuildUp)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_AvocetCoreStep)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_C172CoreStep)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {
            {"BM_AvocetBuildUp", "BM_PredecodedBuildUp", "10^5 AVOCET coefficient build-ups, every term",
             "the same sums over pre-decoded terms", 1.0},
            {"BM_AvocetCoreStep", "BM_C172CoreStep", "10^5 legacy-core steps of that AVOCET aircraft",
             "10^5 steps of the built-in C172"},
        });
}
