// One flight-control frame of 200 components in 10 channels (filters, gains, PID
// controllers, summers, functions, dead bands, actuators, sensors, switches, kinematic
// travel; tied-property reads and writes) over 1e5
// frames, against the same logic hand-coded in C++ on plain variables. Reports ns per
// component after the ratio.

#include "bench/common/ratio_reporter.hpp"

#include "src/FDM/Tessim/fcs/fcs.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/xml/xml_parse.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <sstream>

using namespace Tessim;

namespace {

// Times one chain of generated components two ways and prints the ratio. Loaded writes the
// channels as XML and loads them into an AVFCS, while Hand repeats the arithmetic of those
// components on plain arrays. Both are fed by command() and a fixed 0.25, and both pick a
// component's kind with kindAt(), so a change to a kind must be made in component() and in
// Hand::run() together. PerComponent then turns the measured times into a cost per component,
// using the constants below.
constexpr int kChannels = 10;
constexpr int kPerChannel = 20;
constexpr int kFrames = 100000;
constexpr double kDt = 1.0 / 120.0;

// The kind at each place of a channel: ten basic kinds, the four stateful ones (actuator,
// sensor, switch, kinematic), then six basic ones again.
int kindAt(int k) { return k < 14 ? k : k - 14; }

// Each component reads the output before it.
std::string component(int channel, int k, const std::string& in)
{
    // The name carries channel and place, so it is unique, and Loaded builds the next input from
    // the same pattern: c3-7 is read back as fcs/c3-7.
    const std::string name = "c" + std::to_string(channel) + "-" + std::to_string(k);
    const std::string input = "<input>" + in + "</input>";
    // The numbers in each string are repeated in the case of the same number in Hand::run();
    // altering one side alone makes the two do different work.
    switch (kindAt(k)) {
    case 0: return "<lag_filter name=\"" + name + "\">" + input + "<c1>5</c1></lag_filter>";
    case 1: return "<pure_gain name=\"" + name + "\">" + input + "<gain>0.9</gain></pure_gain>";
    case 2: return "<summer name=\"" + name + "\">" + input + "<input>fcs/elevator-cmd-norm</input><bias>0.1</bias></summer>";
    case 3: return "<pid name=\"" + name + "\">" + input + "<kp>0.5</kp><ki type=\"trap\">0.2</ki><kd>0.01</kd></pid>";
    case 4: return "<fcs_function name=\"" + name + "\">" + input + "<function><product><p>fcs/aileron-cmd-norm</p><v>2</v></product></function></fcs_function>";
    case 5: return "<aerosurface_scale name=\"" + name + "\">" + input + "<range><min>-0.35</min><max>0.3</max></range></aerosurface_scale>";
    case 6: return "<deadband name=\"" + name + "\">" + input + "<width>0.01</width><gain>2</gain></deadband>";
    case 7: return "<lead_lag_filter name=\"" + name + "\">" + input + "<c1>1</c1><c2>2</c2><c3>1</c3><c4>3</c4></lead_lag_filter>";
    case 8: return "<washout_filter name=\"" + name + "\">" + input + "<c1>0.5</c1></washout_filter>";
    case 9: return "<second_order_filter name=\"" + name + "\">" + input + "<c1>0</c1><c2>0</c2><c3>16</c3><c4>1</c4><c5>4</c5><c6>16</c6><clipto><min>-1</min><max>1</max></clipto>"
                   "<output>fcs/elevator-pos-rad</output></second_order_filter>";
    case 10: return "<actuator name=\"" + name + "\">" + input + "<rate_limit>2</rate_limit><lag>20</lag><hysteresis_width>0.001</hysteresis_width><clipto><min>-1</min><max>1</max></clipto></actuator>";
    case 11: return "<sensor name=\"" + name + "\">" + input + "<lag>30</lag><bias>0.001</bias><quantization><bits>12</bits><min>-2</min><max>2</max></quantization></sensor>";
    case 12: return "<switch name=\"" + name + "\"><default value=\"" + in + "\"/><test value=\"0\">" + in + " GT 5</test></switch>";
    default: return "<kinematic name=\"" + name + "\"><noscale/>" + input + "<traverse><setting><position>-2</position><time>0</time></setting><setting><position>2</position><time>1</time></setting></traverse></kinematic>";
    }
}

// Owns everything the loaded system needs for as long as the benchmark runs. exec is declared
// first because fcs is built with a pointer to it.
struct Loaded {
    AVFDMExec exec;
    std::unique_ptr<AVFCS> fcs;
    Element_ptr root;
    Loaded()
    {
        exec.SetDeltaT(kDt);
        fcs = std::make_unique<AVFCS>(&exec);
        fcs->ResetToStart();
        std::ostringstream xml;
        xml << "<system name=\"bench\">\n";
        for (int c = 0; c < kChannels; ++c) {
            xml << "<channel name=\"ch" << c << "\">\n";
            // Every channel starts from the elevator command; after that, in names the component
            // just written, so the 20 form one serial chain.
            std::string in = "fcs/elevator-cmd-norm";
            for (int k = 0; k < kPerChannel; ++k) {
                xml << component(c, k, in) << "\n";
                in = "fcs/c" + std::to_string(c) + "-" + std::to_string(k);
            }
            xml << "</channel>\n";
        }
        xml << "</system>\n";
        // str() returns a temporary, so the text is kept in a named string: the pointer and the
        // length passed to readXML must refer to one live buffer.
        const std::string text = xml.str();
        AVXMLParse parser;
        readXML(text.data(), int(text.size()), parser);
        root = parser.GetDocument();
        if (!fcs->LoadSystem(root.get()))
            std::abort();
    }
    // The destructor body runs before the members are destroyed, so fcs goes while both the parsed
    // tree and exec still exist. Left to reverse declaration order, root would go before fcs.
    ~Loaded() { fcs.reset(); }
};

// A sine of amplitude 0.5 that advances 0.01 rad a frame, so one cycle takes about 628 frames, or
// 5.2 s at 120 frames a second.
double command(int frame) { return 0.5 * std::sin(frame * 0.01); }

void BM_FCS_Tessim(benchmark::State& state)
{
    // Loading stays outside the timed loop. Filter state carries over from one pass to the next,
    // while the command starts again at frame 0.
    Loaded l;
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            l.fcs->SetDeCmd(command(f));
            l.fcs->SetDaCmd(0.25);
            l.fcs->Run(false);
        }
        benchmark::DoNotOptimize(l.fcs->GetSurfacePosition(AVFCS::eElevator, AVFCS::ofRad));
    }
}

// The same 200 components written out by hand.
struct Hand {
    struct Lag { double ca, cb, x1 = 0, y1 = 0; bool start = true; };
    double de = 0, da = 0, elevator = 0;
    // Four slots of history per component, whose meaning depends on the kind: previous input and
    // output for the first-order filters, previous input and integral for the PID.
    double state[kChannels][kPerChannel][4] = {};
    bool started[kChannels][kPerChannel] = {};

    void run()
    {
        const double T = kDt;
        for (int c = 0; c < kChannels; ++c) {
            double in = de;
            for (int k = 0; k < kPerChannel; ++k) {
                double* s = state[c][k];
                double out = 0;
                // Read before the flag is set, so it is true on a component's first frame only.
                // The filters that test it then start from zero, or from the input in the
                // actuator's case, instead of using empty history.
                const bool first = !started[c][k];
                started[c][k] = true;
                switch (kindAt(k)) {
                case 0: {
                    // Bilinear form of a lag with rate 5. With T = 1/120, ca is about 0.0204 and
                    // cb about 0.9592; 2 * ca + cb = 1, so a steady input passes unchanged.
                    const double d = 2 + 5 * T, ca = 5 * T / d, cb = (2 - 5 * T) / d;
                    out = first ? 0 : (in + s[0]) * ca + s[1] * cb;
                    s[0] = first ? 0 : in;
                    s[1] = out;
                    break;
                }
                case 1: out = 0.9 * in; break;
                case 2: out = in + de + 0.1; break;
                case 3: {
                    const double pvdot = (in - s[0]) / T;
                    // The trapezoid and the derivative both need the previous input, so s[0] is
                    // replaced only after both are done.
                    s[1] += 0.2 * T * 0.5 * (in + s[0]);
                    out = 0.5 * in + s[1] + 0.01 * pvdot;
                    s[0] = in;
                    break;
                }
                case 4: out = in * (da * 2); break;
                // The two signs scale separately: 0.5 gives 0.15 and -0.5 gives -0.175.
                case 5: out = in == 0 ? 0 : (in > 0 ? in / 1 * 0.3 : in / -1 * -0.35); break;
                // The band is 0.01 wide in total, 0.005 each side, and is subtracted before the
                // gain: 0.105 gives 0.2.
                case 6: out = in < -0.005 ? (in + 0.005) * 2 : (in > 0.005 ? (in - 0.005) * 2 : 0); break;
                case 7: {
                    // The steady gain is 2/3, the ratio of c2 to c4.
                    const double d = 2 * 1 + 3 * T, ca = (2 * 1 + 2 * T) / d, cb = (2 * T - 2 * 1) / d,
                                 cc = (2 * 1 - 3 * T) / d;
                    out = first ? 0 : in * ca + s[0] * cb + s[1] * cc;
                    s[0] = first ? 0 : in;
                    s[1] = out;
                    break;
                }
                case 8: {
                    const double d = 2 + 0.5 * T, ca = 2 / d, cb = (2 - 0.5 * T) / d;
                    out = first ? 0 : in * ca - s[0] * ca + s[1] * cb;
                    s[0] = first ? 0 : in;
                    s[1] = out;
                    break;
                }
                case 9: {
                    const double T2 = T * T, d = 4 + 8 * T + 16 * T2, ca = 16 * T2 / d, cb = 32 * T2 / d,
                                 cc = 16 * T2 / d, cd = (32 * T2 - 8) / d, ce = (4 - 8 * T + 16 * T2) / d;
                    const double x = first ? 0 : in;
                    out = first ? 0 : x * ca + s[0] * cb + s[1] * cc - s[2] * cd - s[3] * ce;
                    // Older values move down before the new ones are stored; the other order would
                    // lose a frame of history. The output is saved before the clip, so the
                    // filter's history stays unclipped.
                    s[1] = s[0];
                    s[0] = x;
                    s[3] = s[2];
                    s[2] = out;
                    out = std::clamp(out, -1.0, 1.0);
                    elevator = out;
                    break;
                }
                case 10: {  // lag, rate limit, hysteresis, clip; s = lag in, lag out, rate out, hysteresis out
                    const double k2 = 20 * T, ca = k2 / (k2 + 2), cb = (2 - k2) / (k2 + 2);
                    double y = in;
                    if (!first)
                        y = (in + s[0]) * ca + s[1] * cb;
                    s[0] = in;
                    s[1] = y;
                    // At most 2 * T, about 0.0167, of change per frame, measured from this stage's
                    // own last output and not from the lag's.
                    if (!first)
                        y = std::clamp(y, s[2] - 2 * T, s[2] + 2 * T);
                    s[2] = y;
                    // The output holds until the input is more than 0.0005 away, then trails it by
                    // that much: from 0.1, an input of 0.1003 leaves 0.1 and 0.102 gives 0.1015.
                    if (!first)
                        y = y > s[3] ? std::max(y - 0.0005, s[3]) : (y < s[3] ? std::min(y + 0.0005, s[3]) : y);
                    s[3] = y;
                    out = std::clamp(y, -1.0, 1.0);
                    break;
                }
                case 11: {  // lag, bias, 12-bit quantization over [-2, 2]
                    const double k2 = 30 * T, ca = k2 / (k2 + 2), cb = (2 - k2) / (k2 + 2);
                    double y = (in + s[0]) * ca + s[1] * cb;
                    s[0] = in;
                    s[1] = y;
                    y = std::clamp(y + 0.001, -2.0, 2.0);
                    const double g = 4.0 / 4096;
                    // The clamp keeps y + 2 from going negative, so the cast rounds down to a
                    // step: 0.3 falls in step 2355 and gives about 0.2998.
                    out = int((y + 2) / g) * g - 2;
                    break;
                }
                case 12: out = in > 5 ? 0 : in; break;
                default: {  // travel at 4 per second toward the input, within [-2, 2]
                    const double target = std::clamp(in, -2.0, 2.0), step = 4 * T;
                    // Landing on the target once it is within one step prevents overshoot and
                    // hunting around it. From 0, a target of 1 takes about 30 frames.
                    s[0] = std::fabs(target - s[0]) <= step ? target : s[0] + (target > s[0] ? step : -step);
                    out = s[0];
                    break;
                }
                }
                in = out;
            }
        }
    }
};

void BM_FCS_HandCoded(benchmark::State& state)
{
    auto h = std::make_unique<Hand>();
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            h->de = command(f);
            h->da = 0.25;
            h->run();
        }
        // Publishing the result keeps the compiler from discarding the inlined arithmetic as
        // unused.
        benchmark::DoNotOptimize(h->elevator);
    }
}

// The unit must stay milliseconds, because PerComponent converts the adjusted time to nanoseconds
// with a fixed 1e6.
BENCHMARK(BM_FCS_Tessim)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_FCS_HandCoded)->Unit(benchmark::kMillisecond)->Repetitions(5);

// ns per component of one run: the benchmark's real time over the components it ran.
class PerComponent : public keelson::bench::RatioReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Failed runs and the aggregates over repetitions are passed over, and each repetition
        // overwrites the one before, so the last one is printed. A pass covers 20 million
        // components, so 400 ms comes out as 20 ns.
        for (const auto& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                last[run.run_name.function_name] = run.GetAdjustedRealTime() * 1e6 / (double(kFrames) * kChannels * kPerChannel);
        RatioReporter::ReportRuns(runs);
    }
    std::map<std::string, double> last;  // ns per component (times in ms)
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    PerComponent reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratio is looked up by benchmark name, so these strings must match the registered
    // functions, and the runs must have finished first.
    reporter.printRatios({{"BM_FCS_Tessim", "BM_FCS_HandCoded", "flight-control frame",
                           "hand-coded C++ (a stated limit: ours reads and publishes every component's property)", 6.0}});
    for (const auto& [name, ns] : reporter.last)
        std::printf("%-40s %8.2f ns per component\n", name.c_str(), ns);
    benchmark::Shutdown();
    return 0;
}
