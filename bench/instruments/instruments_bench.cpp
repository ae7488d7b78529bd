// The air-data instruments' hot paths against their references, in the same run:
// - one frame of the five air-data instruments (airspeed indicator, altimeter, encoder,
//   vertical speed indicator, slip ball) against the same formulas in a plain loop on held
//   nodes;
// - 10^6 pressure altitudes through the altimeter's table against the closed-form standard
//   atmosphere in a plain loop.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/bench_globals.hpp"

#include "src/Instrumentation/airdata/airspeed_indicator.hpp"
#include "src/Instrumentation/airdata/altimeter.hpp"
#include "src/Instrumentation/airdata/drift_and_slip.hpp"
#include "src/Instrumentation/airdata/vertical_speed_indicator.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// Times hand-built instruments and written-out formulas over one global property tree. Each
// air-data benchmark owns a static Panel, whose constructor writes the input nodes and builds the
// instruments. Every iteration first moves the static pressure, then either updates the
// instruments or runs PlainPanel::frame, so both sides see the same input sequence. PlainPanel
// keeps its filter and case state between frames, so frames must run in order. The table and
// closed-form benchmarks share nothing with the panels and sweep identical pressures.
constexpr double kPaPerInHg = 3386.388640341;
constexpr int kLookups = 1'000'000;

KSPropertyNode_ptr serviceable()
{
    KSPropertyNode_ptr c(new KSPropertyNode);
    c->setBoolValue("serviceable", true);
    return c;
}

struct Panel {
    std::vector<KSSharedPtr<KSSubsystem>> instruments;
    KSPropertyNode *total, *ps;
    int frame = 0;
    Panel()
    {
        bench::globals();
        avSetDouble("/environment/temperature-degc", 9);
        avSetDouble("/environment/density-slugft3", 0.0021);
        avSetDouble("/accelerations/pilot/y-accel-fps_sec", 0.2);
        avSetDouble("/accelerations/pilot/z-accel-fps_sec", -32.1);
        total = avGetNode("/systems/pitot/total-pressure-inhg", true);
        ps = avGetNode("/systems/static/pressure-inhg", true);
        total->setDoubleValue(27.3);
        ps->setDoubleValue(26.82);
        KSPropertyNode_ptr c = serviceable();
        auto* asi = new AirspeedIndicator(c.get());
        // The fixed 9 degC matches the temperature node above and the 282.15 K written into
        // PlainPanel; changing one without the others makes the two sides compute different
        // results.
        asi->setTemperatureSource([] { return 9.0; });
        instruments.emplace_back(asi);
        instruments.emplace_back(new Altimeter(c.get(), "altimeter"));
        instruments.emplace_back(new Altimeter(c.get(), "encoder"));
        instruments.emplace_back(new VerticalSpeedIndicator(c.get()));
        instruments.emplace_back(new SlipSkidBall(c.get()));
        for (auto& i : instruments) {
            i->bind();
            i->init();
        }
    }
    /// A slow climb: the static pressure changes a little every frame.
    void move()
    {
        // The mask makes a sawtooth: 26.82 inHg on frame 0, 26.80977 on frame 1023, then a jump
        // back to 26.82, so the pressure never drifts away over a long run.
        ps->setDoubleValue(26.82 - (frame++ & 1023) * 1e-5);
    }
};

void BM_AirDataInstruments(benchmark::State& state)
{
    // Static, so construction stays outside the timed loop and the instruments keep their state
    // when the library calls this function again.
    static Panel panel;
    for (auto _ : state) {
        panel.move();
        for (auto& i : panel.instruments)
            i->update(1.0 / 60);
    }
}
BENCHMARK(BM_AirDataInstruments)->Unit(benchmark::kNanosecond)->Apply(keelson::bench::shortRepetitions);

/// The same five instruments written out by hand on held nodes.
struct PlainPanel {
    Panel& panel;
    KSPropertyNode *density, *y, *z, *ias, *tas, *mach, *palt, *ialt, *modeC, *epalt, *eialt, *emodeC, *fpm, *mps, *kts, *ball;
    avairdata::PressureAltitude table;
    // The altimeter and the encoder each need their own pair of lag states; the case values and
    // flow carry the vertical speed model from one frame to the next.
    double raw = 0, sett = 0, eraw = 0, esett = 0, casePa = 0, caseMass = 0, caseDensity = 0, flow = 0;
    explicit PlainPanel(Panel& p) : panel(p)
    {
        auto n = [](const char* path) { return avGetNode(path, true); };
        density = n("/environment/density-slugft3");
        y = n("/accelerations/pilot/y-accel-fps_sec");
        z = n("/accelerations/pilot/z-accel-fps_sec");
        ias = n("/bench/asi/indicated-speed-kt");
        tas = n("/bench/asi/true-speed-kt");
        mach = n("/bench/asi/indicated-mach");
        palt = n("/bench/alt/pressure-alt-ft");
        ialt = n("/bench/alt/indicated-altitude-ft");
        modeC = n("/bench/alt/mode-c-alt-ft");
        epalt = n("/bench/enc/pressure-alt-ft");
        eialt = n("/bench/enc/indicated-altitude-ft");
        emodeC = n("/bench/enc/mode-c-alt-ft");
        fpm = n("/bench/vsi/indicated-speed-fpm");
        mps = n("/bench/vsi/indicated-speed-mps");
        kts = n("/bench/vsi/indicated-speed-kts");
        ball = n("/bench/ball/indicated-slip-skid");
        // Starts the case in equilibrium with the static pressure, so the Panel must have written
        // that node already. 26.82 inHg is about 90823 Pa, giving a density near 1.121.
        casePa = panel.ps->getDoubleValue() * kPaPerInHg;
        caseDensity = casePa / (282.15 * 287.05);
        caseMass = caseDensity * 0.000125;
    }
    // Moves current towards target, with r the time step over the time constant. Small r takes a
    // linear step and large r jumps to the target, which both avoid the exponential. At 60 frames
    // a second the altimeters' r is 0.167, so they close a sixth of the gap; the airspeed's r is
    // 0.83, which takes the exponential and closes about 57%.
    static double lag(double current, double target, double r)
    {
        if (r < 0.2)
            return current * (1 - r) + target * r;
        if (r > 5)
            return target;
        const double e = std::exp(-r);
        return target * (1 - e) + current * e;
    }
    void altimeter(double ps, double dt, double& r, double& s, KSPropertyNode* p, KSPropertyNode* i, KSPropertyNode* c)
    {
        const double ratio = dt / 0.1;
        r = lag(r, table.feet(ps), ratio);
        // Rounds to the nearest hundred feet: 2949 gives 2900 and 2950 gives 3000.
        c->setDoubleValue(std::floor(r / 100 + 0.5) * 100);
        s = lag(s, table.feet(29.92126), ratio);
        p->setDoubleValue(r);
        i->setDoubleValue(r - s);
    }
    void frame(double dt)
    {
        const double pt = panel.total->getDoubleValue(), ps = panel.ps->getDoubleValue();
        // Written as a negation so that NaN is rejected too; returning here leaves the outputs and
        // the case state as they were.
        if (!(ps > 0))
            return;
        // A negative q would put a NaN under the square root below, and the lag would then carry
        // it in the node from frame to frame. The starting pressures give about 1625 Pa, or
        // roughly 99.9 kt before the lag.
        const double q = std::max((pt - ps) * kPaPerInHg, 0.0);
        ias->setDoubleValue(lag(ias->getDoubleValue(), std::sqrt((std::pow(q / 101325 + 1, 0.2857142857142857) - 1) * 579000) * 1.9438444924406046, dt * 50));
        const double a = std::sqrt(282.15 * 401.87), pspa = ps * kPaPerInHg, rho = density->getDoubleValue() * 515.379;
        const double v = std::sqrt((std::pow((pt * kPaPerInHg - pspa) / pspa + 1, 0.2857142857142857) - 1) * (7 * pspa / rho));
        mach->setDoubleValue(v / a);
        tas->setDoubleValue(v * 1.9438444924406046);
        altimeter(ps, dt, raw, sett, palt, ialt, modeC);
        altimeter(ps, dt, eraw, esett, epalt, eialt, emodeC);
        // Uses the flow found at the end of the previous frame; the flow computed below takes
        // effect on the next one.
        caseMass -= dt * flow;
        const double d = caseMass / 0.000125;
        // Adiabatic step from the previous density to the new one, so caseDensity may be replaced
        // only after this line.
        casePa = std::pow(d / caseDensity, 1.4) * casePa;
        // Positive when the case holds more pressure than outside, as in a climb: mass then flows
        // out and the rate reads positive. A descent reverses both.
        const double diff = casePa - pspa, sgn = diff > 0 ? 1.0 : -1.0;
        const double m = std::fabs(diff) < 0.01 ? 0 : std::sqrt(std::fabs((std::pow(pspa / casePa, 0.28571428571428564) - 1) * 5.000024883668848));
        flow = std::pow(1 + 0.2 * m * m, -3.0) * (casePa * sgn / std::sqrt(casePa / (d * 287.05)) * std::sqrt(0.004877199094234453) * m) * 7.853982e-9;
        const double rate = std::sqrt(std::fabs(pspa - casePa)) * sgn * 189.145628;
        fpm->setDoubleValue(rate);
        kts->setDoubleValue(rate / 60 * 0.5924838012958963);
        mps->setDoubleValue(rate / 60 * 0.3048);
        caseDensity = d;
        // The floor of 1 keeps the divisor positive when the vertical acceleration vanishes or
        // reverses. Here the target is 0.2 / 32.1 * 10, about 0.062.
        ball->setDoubleValue(lag(ball->getDoubleValue(), y->getDoubleValue() / std::max(1.0, -z->getDoubleValue()) * 10, dt));
    }
};

void BM_PlainAirData(benchmark::State& state)
{
    static Panel panel;
    // Must follow the panel, whose nodes its constructor reads.
    static PlainPanel plain(panel);
    for (auto _ : state) {
        panel.move();
        plain.frame(1.0 / 60);
    }
}
BENCHMARK(BM_PlainAirData)->Unit(benchmark::kNanosecond)->Apply(keelson::bench::shortRepetitions);

void BM_TablePressureAltitude(benchmark::State& state)
{
    const avairdata::PressureAltitude table;
    for (auto _ : state) {
        double sum = 0;
        // Sweeps 4096 pressures from 29.92 down to 9.445 inHg, about 28,600 ft by the closed form,
        // and repeats.
        for (int i = 0; i < kLookups; ++i)
            sum += table.feet(29.92 - (i & 4095) * 0.005);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_TablePressureAltitude)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);

void BM_ClosedFormPressureAltitude(benchmark::State& state)
{
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kLookups; ++i)
            sum += (1 - std::pow((29.92 - (i & 4095) * 0.005) / 29.92126, 0.190263)) * 145366.45;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ClosedFormPressureAltitude)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    // The first two strings of each entry repeat the registered function names, so renaming a
    // benchmark means changing them here too.
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_AirDataInstruments", "BM_PlainAirData", "five air-data instruments per frame",
          "the same formulas in a plain loop on held nodes", 1.5},
         {"BM_TablePressureAltitude", "BM_ClosedFormPressureAltitude", "pressure altitude through the table",
          "the closed-form standard atmosphere", 1.0}});
}
