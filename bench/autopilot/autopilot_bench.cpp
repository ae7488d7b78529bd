// 10^6 PID steps with gains and inputs read through input values (properties) and one
// output, against the same velocity-form arithmetic written as a plain loop over held
// property nodes; each filter type over 10^6 samples against its difference equation in a
// plain loop on held nodes; and 500 mixed PID, logic and flip-flop components run at 120 Hz
// for 10^4 frames, reported in microseconds per frame against 5 % of the 8.33 ms frame; and
// the petrel's autopilot file copied to 500 components at 120 Hz against its arithmetic
// written out on held nodes, also in microseconds per frame.

#include "src/Autopilot/autopilot.hpp"
#include "src/Autopilot/digital_filter.hpp"
#include "src/Autopilot/logic.hpp"
#include "src/Autopilot/pid_controller.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"

#include "keelson/platform/clock.hpp"
#include "keelson/props/props_io.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <deque>
#include <iterator>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kPidSteps = 1000000;
constexpr int kComponents = 500;
constexpr int kFrames = 10000;
constexpr double kDt = 1.0 / 120;
constexpr double kBudgetUs = 0.05 * 1e6 / 120;

struct World
{
    World() : globals(std::make_unique<AVGlobals>()) { theGlobalState = globals.get(); }
    ~World()
    {
        documents.clear();
        theGlobalState = nullptr;
    }
    const KSPropertyNode* element(const std::string& xml)
    {
        const std::string text = "<PropertyList>" + xml + "</PropertyList>";
        KSSharedPtr<KSPropertyNode> document(new KSPropertyNode);
        readProperties(text.data(), int(text.size()), document.get());
        documents.push_back(document);
        return document->getChild(0);
    }
    template <class T>
    KSSharedPtr<T> make(const std::string& xml)
    {
        KSSharedPtr<T> component(new T);
        component->configure(avGetNode("/", true), element(xml));
        return component;
    }
    std::unique_ptr<AVGlobals> globals;
    std::vector<KSSharedPtr<KSPropertyNode>> documents;
};

std::string pidXml(const std::string& base)
{
    return "<pid-controller><input><prop>" + base + "/y</prop></input><reference><prop>" + base +
           "/r</prop></reference><output><prop>" + base + "/u</prop></output><config><Kp><prop>" + base +
           "/kp</prop></Kp><Ti><prop>" + base + "/ti</prop></Ti><Td><prop>" + base +
           "/td</prop></Td><u_min>-1</u_min><u_max>1</u_max></config></pid-controller>";
}

void setGains(const std::string& base)
{
    avSetDouble(base + "/kp", 0.8);
    avSetDouble(base + "/ti", 4.0);
    avSetDouble(base + "/td", 0.3);
    avSetDouble(base + "/r", 0.5);
    avSetDouble(base + "/u", 0.0);
}

double measurement(int i) { return 0.001 * (i & 1023) - 0.5; }

// The component's step: the measurement written to its input node, then one update.
double pidComponentRun(AVXMLAutopilot::PIDController& pid, KSPropertyNode* y, KSPropertyNode* u)
{
    return keelson::bench::threadSeconds([&] {
        for (int i = 0; i < kPidSteps; ++i) {
            y->setDoubleValue(measurement(i));
            pid.update(kDt);
        }
        benchmark::DoNotOptimize(u->getDoubleValue());
    });
}

/// The state the step by hand carries from one step to the next, as the controller keeps its own.
struct PidByHandState
{
    double ep1 = 0, edf1 = 0, edf2 = 0, u1 = 0, elapsed = 0;
};

/// The same step written out by hand: the gains, limits and signals read from the held nodes
/// below `base`. Each step is a step of its own, as the controller's is once a frame: its state
/// is read from its record and written back at every step (ClobberMemory()), where a loop that
/// kept it in registers over 10^6 steps would time what no step called once a frame can do.
double pidByHandRun(const std::string& base)
{
    KSPropertyNode* kpNode = avGetNode(base + "/kp", true);
    KSPropertyNode* tiNode = avGetNode(base + "/ti", true);
    KSPropertyNode* tdNode = avGetNode(base + "/td", true);
    KSPropertyNode* y = avGetNode(base + "/y", true);
    KSPropertyNode* r = avGetNode(base + "/r", true);
    KSPropertyNode* u = avGetNode(base + "/u", true);
    PidByHandState state;
    state.u1 = u->getDoubleValue();
    return keelson::bench::threadSeconds([&] {
        const double alpha = 0.1, beta = 1.0, gamma = 0.0, uMin = -1, uMax = 1;
        for (int i = 0; i < kPidSteps; ++i) {
            benchmark::ClobberMemory();
            double &ep1 = state.ep1, &edf1 = state.edf1, &edf2 = state.edf2, &u1 = state.u1, &elapsed = state.elapsed;
            y->setDoubleValue(measurement(i));
            elapsed += kDt;
            const double Ts = elapsed;
            elapsed = 0;
            if (Ts <= DBL_MIN)
                continue;
            const double yv = y->getDoubleValue(), rv = r->getDoubleValue();
            const double ep = beta * rv - yv, e = rv - yv;
            const double td = tdNode->getDoubleValue();
            double edf = 0;
            if (td > 0) {
                const double ed = gamma * rv - yv, k = Ts / (alpha * td);
                edf = edf1 / (k + 1) + ed * k / (k + 1);
            } else {
                edf1 = edf2 = 0;
            }
            const double ti = tiNode->getDoubleValue();
            double delta = 0;
            if (ti > 0)
                delta = kpNode->getDoubleValue() * ((ep - ep1) + Ts / ti * e + td / Ts * (edf - 2 * edf1 + edf2));
            if (delta > uMax - u1)
                delta = uMax - u1;
            else if (delta < uMin - u1)
                delta = uMin - u1;
            const double out = u1 + delta;
            u1 = out;
            ep1 = ep;
            edf2 = edf1;
            edf1 = edf;
            u->setDoubleValue(out);
        }
        benchmark::DoNotOptimize(u->getDoubleValue());
    });
}

// Both sides of the PID row are read from one loop (PairedRuns, processor time): each
// repetition runs 10^6 steps of the component, on /pid, and 10^6 of the same arithmetic by
// hand, on nodes of its own under /pid-by-hand, the first of the two alternating from one
// repetition to the next, and the row is the median of the repetitions' own ratios. Read
// apart, each side's repetitions met other moments of the machine than the other's, and the
// row was fair only in a shuffled order of the program's benchmarks.
keelson::bench::PairedRuns& pidRuns()
{
    static keelson::bench::PairedRuns runs;
    return runs;
}

void pidSide(benchmark::State& state, bool component)
{
    if (pidRuns().report(state, component))
        return;
    World world;
    setGains("/pid");
    setGains("/pid-by-hand");
    KSSharedPtr<AVXMLAutopilot::PIDController> pid = world.make<AVXMLAutopilot::PIDController>(pidXml("/pid"));
    KSPropertyNode* y = avGetNode("/pid/y", true);
    KSPropertyNode* u = avGetNode("/pid/u", true);
    pidRuns().runLoop(
        state, component, [&](std::string&) { return pidComponentRun(*pid, y, u); },
        [](std::string&) { return pidByHandRun("/pid-by-hand"); });
}

void BM_PID_Component(benchmark::State& state) { pidSide(state, true); }

void BM_PID_PlainLoop(benchmark::State& state) { pidSide(state, false); }

// A third each of PID controllers, logic gates and flip-flops (RS, JK, monostable), each on
// its own branch of the tree and enabled by a property, as an aircraft's autopilot has them.
void BM_Mixed_Frame(benchmark::State& state)
{
    World world;
    std::vector<KSSharedPtr<AVXMLAutopilot::Component>> components;
    std::vector<KSPropertyNode*> drivers;
    for (int i = 0; i < kComponents; ++i) {
        const std::string base = "/autopilot/bench/c[" + std::to_string(i) + "]";
        const std::string enable = "<enable><prop>" + base + "/on</prop></enable>";
        avSetBool(base + "/on", true);
        drivers.push_back(avGetNode(base + "/y", true));
        switch (i % 3) {
        case 0:
            setGains(base);
            components.emplace_back(world.make<AVXMLAutopilot::PIDController>(pidXml(base)));
            break;
        case 1:
            components.emplace_back(world.make<AVXMLAutopilot::Logic>(
                "<logic>" + enable + "<input><greater-than><property>" + base +
                "/y</property><value>0</value></greater-than><property>" + base + "/on</property></input><output>" +
                base + "/q</output></logic>"));
            break;
        default: {
            static const char* types[] = {"RS", "JK", "monostable"};
            const std::string type = types[(i / 3) % 3];
            components.emplace_back(world.make<AVXMLAutopilot::FlipFlop>(
                "<flipflop>" + enable + "<type>" + type + "</type><time>0.5</time><S><greater-than><property>" +
                base + "/y</property><value>0.4</value></greater-than></S><R><less-than><property>" + base +
                "/y</property><value>-0.4</value></less-than></R><J><property>" + base + "/on</property></J>"
                "<K><property>" + base + "/on</property></K><clock><greater-than><property>" + base +
                "/y</property><value>0</value></greater-than></clock><output>" + base + "/q</output></flipflop>"));
            break;
        }
        }
    }
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            for (size_t i = 0; i < drivers.size(); ++i)
                drivers[i]->setDoubleValue(measurement(f * 7 + int(i)));
            for (const auto& c : components)
                c->update(kDt);
        }
    }
}

// ---- Filters ------------------------------------------------------------------------------

constexpr int kFilterSamples = 100000;
constexpr int kFilterRepetitions = 45;

struct FilterKind
{
    const char* type;
    const char* config;
};
const FilterKind kFilterKinds[] = {
    {"gain", "<gain>1.5</gain>"},
    {"exponential", "<filter-time>0.5</filter-time>"},
    {"double-exponential", "<filter-time>0.5</filter-time>"},
    {"high-pass", "<filter-time>0.5</filter-time>"},
    {"lead-lag", "<filter-time-a>0.4</filter-time-a><filter-time-b>1.5</filter-time-b>"},
    {"derivative", "<filter-time>0.2</filter-time>"},
    {"integrator", "<u_min>-1</u_min><u_max>1</u_max>"},
    {"rate-limit", "<max-rate-of-change>2</max-rate-of-change><min-rate-of-change>-2</min-rate-of-change>"},
    {"noise-spike", "<max-rate-of-change>20</max-rate-of-change>"},
    {"moving-average", "<samples>8</samples>"},
    {"reciprocal", "<gain>2</gain>"},
    {"damped-oscillation", "<a>0.5</a><b>2</b><c>0.1</c>"},
};

double filterInput(int i) { return 0.002 * ((i * 37) & 1023) - 1.0 + ((i & 4095) == 0 ? 0.5 : 0.0); }

// Both sides of a filter's row are read from one loop (SharedRuns): each repetition makes
// the filter and its difference equation afresh, warms both, then runs kFilterSamples samples
// of the component and the same samples of its difference equation, the first of the two
// alternating from one repetition to the next, and times each (processor time, see
// secondsOf()). A side's figure is the median of its repetitions. Either side's loop, run
// again and again on the same objects, can settle in a state a sixth to a third slower than
// its usual pace for the rest of those objects' life, while the other side, timed between its
// runs, keeps its own (the derivative's component read 186.7 us a tenth of a million samples
// for ten loops in a row on one set of objects, its difference equation 162-164 us for six on
// the next, where each read 139-141 us otherwise). With ten loops a repetition on one set of
// objects, such a state decided a whole repetition; with one loop a repetition it is the odd
// repetition, which the median drops. The warm-up (kFilterWarmSamples) keeps the timed loop
// on new objects from paying for cold caches and predictors.
constexpr int kFilterWarmSamples = 10000;

struct FilterSliceTimes
{
    double component = 0, plain = 0;
};

keelson::bench::SharedRuns<FilterSliceTimes>& filterRuns(int kind)
{
    static keelson::bench::SharedRuns<FilterSliceTimes> runs[std::size(kFilterKinds)];
    return runs[kind];
}

/// How many loops of a kind's two sides have run (which side goes first alternates).
int& filterLoops(int kind)
{
    static int loops[std::size(kFilterKinds)] = {};
    return loops[kind];
}

// The component's timed loop: a slice of samples written to its input and stepped. Each
// side's loop is a function of its own starting on a page of its own, so that where the
// linker puts it, which moves with every edit of the product, does not decide its speed: the
// same bytes of the reciprocal's difference equation read 2.0 ms at one offset in the page
// and 3.0 at another. Each kind has a copy of each side's loop (`Copy`, the kind; the code
// does not use it, and the kind is still read at run time, from the filter and from the
// equation's record): with one loop for all kinds, a kind's loop started from the branch
// predictor's state the kinds run before it had left, in the shuffled order of that run, and
// in sixteen runs of the program the derivative's row read 0.93 to 1.26 and the reciprocal's
// 0.91 to 1.12, where run with no other kind the derivative read 0.99 every time. With a copy
// for each kind and one loop a repetition they read 1.00-1.02 and 1.00-1.03.
template <int Copy>
[[gnu::noinline, gnu::aligned(4096), gnu::flatten, gnu::no_icf]] void componentSlice(AVXMLAutopilot::DigitalFilter& filter,
                                                                         KSPropertyNode* x, int from, int to)
{
    for (int i = from; i < to; ++i) {
        benchmark::ClobberMemory(); // a step of its own (see plainSlice())
        x->setDoubleValue(filterInput(i));
        filter.update(kDt);
    }
}

/// The difference equation of each type on held nodes, its parameters read from nodes too,
/// and its state carried from one slice to the next.
struct PlainFilter
{
    int kind = 0;
    KSPropertyNode *x = nullptr, *y = nullptr, *p1 = nullptr, *p2 = nullptr, *p3 = nullptr;
    double x1 = 0, y1 = 0, y2 = 0;
    std::deque<double> window = std::deque<double>(8, 0.0);
};

// The reference's timed loop (see componentSlice()). Each sample is a step of its own, as a
// filter's step is once a frame: its kind, its nodes and its state are read from the record
// at every sample and the state written back (ClobberMemory() in both sides' loops), where a
// loop that kept them in registers from one sample to the next would time what no step called
// once a frame can do. Kept in registers, the kind and the node pointers took a sixth off the
// reference's time (the damped oscillation's 0.144 -> 0.126 ms for 10^5 samples, the
// derivative's 0.165 -> 0.145), while the component, which reads its own from its object at
// every step either way, read within 4 % of the same.
template <int Copy>
[[gnu::noinline, gnu::aligned(4096), gnu::flatten, gnu::no_icf]] void plainSlice(PlainFilter& f, int from, int to)
{
    auto alpha = [](double t, double dt) { return t > 0 ? 1.0 / (t / dt + 1.0) : 1.0; };
    for (int i = from; i < to; ++i) {
        benchmark::ClobberMemory();
        const int kind = f.kind;
        KSPropertyNode *x = f.x, *y = f.y, *p1 = f.p1, *p2 = f.p2, *p3 = f.p3;
        double &x1 = f.x1, &y1 = f.y1, &y2 = f.y2;
        std::deque<double>& window = f.window;
        x->setDoubleValue(filterInput(i));
        const double in = x->getDoubleValue();
        const double dt = kDt;
        double out = 0;
        switch (kind) {
        case 0: out = p1->getDoubleValue() * in; break;
        case 1: {
            const double a = alpha(p1->getDoubleValue(), dt);
            out = (1 - a) * y1 + a * in;
            y2 = y1;
            y1 = out;
            break;
        }
        case 2: {
            const double a = alpha(p1->getDoubleValue(), dt);
            out = 2 * (1 - a) * y1 + a * a * in - (1 - a) * (1 - a) * y2;
            y2 = y1;
            y1 = out;
            break;
        }
        case 3: {
            const double a = alpha(p1->getDoubleValue(), dt);
            out = (in - x1 + y1) * (1 - a);
            x1 = in;
            y1 = out;
            break;
        }
        case 4: {
            const double aa = alpha(p1->getDoubleValue(), dt), ab = alpha(p2->getDoubleValue(), dt);
            out = (in / (1 - aa) - x1 + y1) * (1 - ab);
            x1 = in;
            y1 = out;
            break;
        }
        case 5: out = p1->getDoubleValue() * (in - x1) / dt; x1 = in; break;
        case 6: {
            out = std::max(p1->getDoubleValue(), std::min(p2->getDoubleValue(), y1 + in * dt));
            y1 = out;
            break;
        }
        case 7: {
            const double d = in - y1;
            out = in;
            if (d >= p1->getDoubleValue() * dt)
                out = y1 + p1->getDoubleValue() * dt;
            if (d <= p2->getDoubleValue() * dt)
                out = y1 + p2->getDoubleValue() * dt;
            y1 = out;
            break;
        }
        case 8: {
            const double d = in - y1, m = p1->getDoubleValue() * dt;
            out = m >= std::fabs(d) ? in : y1 + std::copysign(m, d);
            y1 = out;
            break;
        }
        case 9: {
            const double n = p1->getDoubleValue();
            out = y1 + (in - window.back()) / n;
            y1 = out;
            window.pop_back();
            window.push_front(in);
            break;
        }
        case 10: out = in >= -DBL_MIN && in <= DBL_MIN ? DBL_MAX : p1->getDoubleValue() / in; break;
        default: {
            if (std::fabs(in) > 1e-15) {
                out = y1 - dt * in;
                y2 = y1 + dt * in;
            } else {
                const double a = p1->getDoubleValue(), b = p2->getDoubleValue(), c = p3->getDoubleValue();
                out = (((a - b * dt) * dt + 2) * y1 - y2 - c * dt * dt) / (a * dt + 1);
                y2 = y1;
                y1 = out;
            }
            break;
        }
        }
        y->setDoubleValue(out);
    }
}

/// Each kind's copies of the two timed loops.
struct FilterSlices
{
    void (*component)(AVXMLAutopilot::DigitalFilter&, KSPropertyNode*, int, int);
    void (*plain)(PlainFilter&, int, int);
};
template <size_t... Kinds>
constexpr std::array<FilterSlices, sizeof...(Kinds)> filterSlicesOf(std::index_sequence<Kinds...>)
{
    return {FilterSlices{&componentSlice<int(Kinds)>, &plainSlice<int(Kinds)>}...};
}
constexpr auto kFilterSlices = filterSlicesOf(std::make_index_sequence<std::size(kFilterKinds)>());

// A slice's processor time: at a tenth of a millisecond a slice, one preemption by a
// neighbour's process (milliseconds) lands whole in one side's slice and can make that side's
// repetition several times slower than the other's, though both did the same work beside it.
template <class Slice>
double secondsOf(Slice slice)
{
    const int64_t start = keelson::platform::threadCpuNanoseconds();
    slice();
    return double(keelson::platform::threadCpuNanoseconds() - start) * 1e-9;
}

// One side of a filter's row: the component (`component`) or its difference equation. The
// component reads /f/x and writes /f/y; the equation has nodes of its own, /g/x, /g/y and
// its parameters /g/p1 to /g/p3, as it had in a world of its own.
void filterSide(benchmark::State& state, bool component)
{
    const int kind = int(state.range(0));
    state.SetLabel(kFilterKinds[kind].type);
    auto& runs = filterRuns(kind);
    if (runs.report(state, component, [component](const FilterSliceTimes& t) { return component ? t.component : t.plain; }))
        return;
    World world;
    const FilterKind& k = kFilterKinds[kind];
    KSSharedPtr<AVXMLAutopilot::DigitalFilter> filter = world.make<AVXMLAutopilot::DigitalFilter>(
        std::string("<filter><type>") + k.type + "</type>" + k.config +
        "<input>/f/x</input><output>/f/y</output><initialize-to>none</initialize-to></filter>");
    KSPropertyNode* x = avGetNode("/f/x", true);
    PlainFilter plain;
    plain.kind = kind;
    plain.x = avGetNode("/g/x", true);
    plain.y = avGetNode("/g/y", true);
    plain.p1 = avGetNode("/g/p1", true);
    plain.p2 = avGetNode("/g/p2", true);
    plain.p3 = avGetNode("/g/p3", true);
    const double params[][3] = {{1.5, 0, 0}, {0.5, 0, 0}, {0.5, 0, 0}, {0.5, 0, 0}, {0.4, 1.5, 0}, {0.2, 0, 0},
                                {-1, 1, 0},  {2, -2, 0},  {20, 0, 0},  {8, 0, 0},   {2, 0, 0},   {0.5, 2, 0.1}};
    plain.p1->setDoubleValue(params[kind][0]);
    plain.p2->setDoubleValue(params[kind][1]);
    plain.p3->setDoubleValue(params[kind][2]);
    const FilterSlices slices = kFilterSlices[kind];
    slices.component(*filter, x, 0, kFilterWarmSamples);
    slices.plain(plain, 0, kFilterWarmSamples);
    const bool componentFirst = filterLoops(kind)++ % 2 == 0;
    std::vector<FilterSliceTimes> times;
    for (auto _ : state) {
        const int from = kFilterWarmSamples, to = from + kFilterSamples;
        FilterSliceTimes t;
        auto runComponent = [&] { t.component = secondsOf([&] { slices.component(*filter, x, from, to); }); };
        auto runPlain = [&] { t.plain = secondsOf([&] { slices.plain(plain, from, to); }); };
        if (componentFirst) {
            runComponent();
            runPlain();
        } else {
            runPlain();
            runComponent();
        }
        state.SetIterationTime(component ? t.component : t.plain);
        times.push_back(t);
    }
    benchmark::DoNotOptimize(plain.y->getDoubleValue());
    runs.keep(std::move(times));
}

void BM_Filter_Component(benchmark::State& state) { filterSide(state, true); }

void BM_Filter_PlainLoop(benchmark::State& state) { filterSide(state, false); }

// ---- The petrel's autopilot file -----------------------------------------------------------

constexpr int kPetrelFrames = 10000;
constexpr int kPetrelComponents = 500;

/// The petrel's autopilot.xml, its /autopilot and /controls paths moved below /ap[copy], so
/// that copies of it run side by side on one flight state.
std::string petrelCopy(const std::string& text, int copy)
{
    std::string out = text;
    const std::string base = "/ap[" + std::to_string(copy) + "]";
    for (const char* prefix : {"/autopilot/", "/controls/"}) {
        const std::string from = prefix, to = base + prefix;
        for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
            out.replace(at, from.size(), to);
    }
    return out;
}

std::string petrelText()
{
    std::ifstream in(std::string(VANESIM_SOURCE_DATA_DIR) + "/Aircraft/petrel/Systems/autopilot.xml", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The components of one copy of the file, as the forge makes them.
int petrelComponentsPerFile()
{
    const std::string text = petrelText();
    KSSharedPtr<KSPropertyNode> config(new KSPropertyNode);
    readProperties(text.data(), int(text.size()), config.get());
    int count = 0;
    for (int i = 0; i < config->nChildren(); ++i)
        count += AVXMLAutopilot::componentFactory(config->getChild(i)->getNameString()) != nullptr;
    return count;
}

/// The flight state both sides read, moved along a slow turn and climb each frame.
struct FlightState
{
    KSPropertyNode* roll = avGetNode("/orientation/roll-deg", true);
    KSPropertyNode* rollRate = avGetNode("/orientation/roll-rate-degps", true);
    KSPropertyNode* pitch = avGetNode("/orientation/pitch-deg", true);
    KSPropertyNode* heading = avGetNode("/orientation/heading-deg", true);
    KSPropertyNode* altitude = avGetNode("/position/altitude-ft", true);
    KSPropertyNode* verticalSpeed = avGetNode("/velocities/vertical-speed-fps", true);
    KSPropertyNode* airspeed = avGetNode("/velocities/airspeed-kt", true);
    void drive(int frame) const
    {
        const double t = frame * kDt;
        roll->setDoubleValue(15 * std::sin(0.1 * t));
        rollRate->setDoubleValue(1.5 * std::cos(0.1 * t));
        pitch->setDoubleValue(2 + std::sin(0.05 * t));
        heading->setDoubleValue(std::fmod(3 * t, 360.0));
        altitude->setDoubleValue(3000 + 8 * t);
        verticalSpeed->setDoubleValue(8 + std::sin(0.2 * t));
        airspeed->setDoubleValue(100 + 2 * std::sin(0.03 * t));
    }
};

/// The branch of one copy of the file (`side`: "ap" for the autopilot's, "by-hand" for the
/// arithmetic written out), below which its /autopilot and /controls paths lie.
std::string petrelBase(const char* side, int copy) { return "/" + std::string(side) + "[" + std::to_string(copy) + "]"; }

void setPetrelLocks(const std::string& copyBase)
{
    const std::string base = copyBase + "/autopilot/";
    avSetString(base + "locks/heading", "dg-heading-hold");
    avSetString(base + "locks/altitude", "altitude-hold");
    avSetString(base + "locks/speed", "speed-with-throttle");
    avSetDouble(base + "settings/heading-bug-deg", 90);
    avSetDouble(base + "settings/target-altitude-ft", 4000);
    avSetDouble(base + "settings/vertical-speed-fpm", 500);
    avSetDouble(base + "settings/target-speed-kt", 100);
}

/// The copies of the file the forge makes, each on its own branch (petrelBase("ap", copy)).
struct PetrelAutopilots
{
    PetrelAutopilots()
    {
        const std::string text = petrelText();
        const int perFile = petrelComponentsPerFile();
        const int count = (kPetrelComponents + perFile - 1) / perFile;
        for (int copy = 0; copy < count; ++copy) {
            setPetrelLocks(petrelBase("ap", copy));
            const std::string xml = petrelCopy(text, copy);
            KSSharedPtr<KSPropertyNode> config(new KSPropertyNode);
            readProperties(xml.data(), int(xml.size()), config.get());
            configs.push_back(config);
            KSSharedPtr<AVXMLAutopilot::Autopilot> ap(new AVXMLAutopilot::Autopilot(
                avGetNode("/sim/systems/autopilot[" + std::to_string(copy) + "]", true), config.get()));
            ap->bind();
            ap->init();
            components += ap->member_names().size();
            copies.push_back(ap);
        }
    }
    ~PetrelAutopilots()
    {
        for (const auto& ap : copies)
            ap->unbind();
    }
    double run(const FlightState& flight) const
    {
        return keelson::bench::threadSeconds([&] {
            for (int f = 0; f < kPetrelFrames; ++f) {
                flight.drive(f);
                for (const auto& ap : copies)
                    ap->update(kDt);
            }
        });
    }
    std::vector<KSSharedPtr<KSPropertyNode>> configs;
    std::vector<KSSharedPtr<AVXMLAutopilot::Autopilot>> copies;
    size_t components = 0;
};

/// The velocity-form PID of the file's controllers (no derivative), its state held.
struct VelocityPI
{
    double kp, ti, lo, hi;
    double ep1 = 0, u1 = 0;
    bool running = false;
    double step(double r, double y, KSPropertyNode* out, double dt)
    {
        if (!running) {
            ep1 = 0;
            u1 = out->getDoubleValue();
            running = true;
        }
        const double e = r - y;
        double delta = kp * ((e - ep1) + dt / ti * e);
        if (delta > hi - u1)
            delta = hi - u1;
        else if (delta < lo - u1)
            delta = lo - u1;
        u1 += delta;
        ep1 = e;
        out->setDoubleValue(u1);
        return u1;
    }
};

/// One copy of the file's arithmetic written out: every input, intermediate and output
/// through its held node, the mode tests on the locks' texts and the instrument fallbacks
/// (gyro, altimeter) as the file has them.
struct PetrelByHand
{
    explicit PetrelByHand(const std::string& base)
    {
        auto n = [&](const char* path) { return avGetNode(base + path, true); };
        auto global = [](const char* path) { return avGetNode(path, true); };
        gpsDriving = n("/autopilot/settings/gps-driving-true-heading");
        trueHeadingSetting = n("/autopilot/settings/true-heading-deg");
        navInRange = global("/instrumentation/nav[0]/in-range");
        navHeading = global("/instrumentation/nav[0]/radials/target-auto-hdg-deg");
        giServiceable = global("/instrumentation/heading-indicator/serviceable");
        giSpin = global("/instrumentation/heading-indicator/spin");
        giBugError = global("/instrumentation/heading-indicator/heading-bug-error-deg");
        altimeterServiceable = global("/instrumentation/altimeter/serviceable");
        altimeterAltitude = global("/instrumentation/altimeter/indicated-altitude-ft");
        headingLock = n("/autopilot/locks/heading");
        altitudeLock = n("/autopilot/locks/altitude");
        speedLock = n("/autopilot/locks/speed");
        bug = n("/autopilot/settings/heading-bug-deg");
        targetAltitude = n("/autopilot/settings/target-altitude-ft");
        verticalSpeedSetting = n("/autopilot/settings/vertical-speed-fpm");
        targetSpeed = n("/autopilot/settings/target-speed-kt");
        tas = n("/autopilot/internal/true-airspeed-kt");
        bankLimit = n("/autopilot/internal/bank-limit-deg");
        headingError = n("/autopilot/internal/heading-error-deg");
        targetRoll = n("/autopilot/internal/target-roll-deg");
        targetRollRate = n("/autopilot/internal/target-roll-rate-degps");
        targetVs = n("/autopilot/internal/target-vs-fpm");
        targetPitch = n("/autopilot/internal/target-pitch-deg");
        rollAxis = n("/autopilot/internal/roll-axis-engaged");
        pitchAxis = n("/autopilot/internal/pitch-axis-engaged");
        aileron = n("/controls/flight/aileron");
        trim = n("/controls/flight/elevator-trim");
        throttle = n("/controls/engines/engine[0]/throttle");
    }

    static double clampTo(double v, double lo, double hi) { return v > hi ? hi : v < lo ? lo : v; }
    static bool is(const KSPropertyNode* lock, const char* text) { return std::strcmp(lock->getStringValue(), text) == 0; }

    static double shortWay(double e)
    {
        e = e - std::floor((e + 180) / 360) * 360;
        return e <= -180 || e >= 180 ? -180 : e;
    }

    void frame(const FlightState& s)
    {
        const double h = s.altitude->getDoubleValue();
        rollAxis->setBoolValue(is(headingLock, "dg-heading-hold") || is(headingLock, "wing-leveler") ||
                               (is(headingLock, "gps-true-heading-hold") && gpsDriving->getBoolValue()) ||
                               (is(headingLock, "nav1-hold") && navInRange->getBoolValue()));
        tas->setDoubleValue(s.airspeed->getDoubleValue() / std::pow(std::max(1 - 6.8756e-6 * h, 0.2), 2.12795));
        bankLimit->setDoubleValue(std::min(std::atan(tas->getDoubleValue() * 0.0027466) * 57.29577951308232, 20.0));
        if (is(headingLock, "dg-heading-hold")) {
            // The gyro's own bug error once it is up to speed, else the bug against the heading.
            const bool gyro = giServiceable->getBoolValue() && giSpin->getDoubleValue() >= 0.9;
            const double input = gyro ? giBugError->getDoubleValue() : bug->getDoubleValue();
            const double reference = gyro ? 0.0 : s.heading->getDoubleValue();
            headingError->setDoubleValue(shortWay(input - reference));
        }
        if (is(headingLock, "gps-true-heading-hold") && gpsDriving->getBoolValue())
            headingError->setDoubleValue(shortWay(trueHeadingSetting->getDoubleValue() - s.heading->getDoubleValue()));
        if (is(headingLock, "nav1-hold") && navInRange->getBoolValue())
            headingError->setDoubleValue(shortWay(navHeading->getDoubleValue() - s.heading->getDoubleValue()));
        if (is(headingLock, "dg-heading-hold") || (is(headingLock, "gps-true-heading-hold") && gpsDriving->getBoolValue()) ||
            (is(headingLock, "nav1-hold") && navInRange->getBoolValue())) {
            const double limit = bankLimit->getDoubleValue();
            targetRoll->setDoubleValue(clampTo(headingError->getDoubleValue(), -limit, limit));
        }
        if (is(headingLock, "wing-leveler"))
            targetRoll->setDoubleValue(0);
        if (rollAxis->getBoolValue())
            targetRollRate->setDoubleValue(
                clampTo(0.5 * (targetRoll->getDoubleValue() - s.roll->getDoubleValue()), -5, 5));
        if (rollAxis->getBoolValue())
            roll.step(targetRollRate->getDoubleValue(), s.rollRate->getDoubleValue(), aileron, kDt);
        else
            roll.running = false;

        pitchAxis->setBoolValue(is(altitudeLock, "altitude-hold") || is(altitudeLock, "vertical-speed-hold"));
        if (is(altitudeLock, "altitude-hold")) {
            const double limit = std::fabs(verticalSpeedSetting->getDoubleValue());
            const double altitude = altimeterServiceable->getBoolValue() ? altimeterAltitude->getDoubleValue() : h;
            targetVs->setDoubleValue(clampTo(5 * (targetAltitude->getDoubleValue() - altitude), -limit, limit));
        }
        if (is(altitudeLock, "vertical-speed-hold"))
            targetVs->setDoubleValue(verticalSpeedSetting->getDoubleValue());
        if (is(pitchAxis, "false"))
            targetPitch->setDoubleValue(s.pitch->getDoubleValue());
        if (pitchAxis->getBoolValue()) {
            verticalSpeedPitch.step(targetVs->getDoubleValue(), s.verticalSpeed->getDoubleValue() * 60, targetPitch, kDt);
            pitchHold.step(targetPitch->getDoubleValue(), s.pitch->getDoubleValue(), trim, kDt);
        } else {
            verticalSpeedPitch.running = pitchHold.running = false;
        }
        if (is(speedLock, "speed-with-throttle"))
            speed.step(targetSpeed->getDoubleValue(), s.airspeed->getDoubleValue(), throttle, kDt);
        else
            speed.running = false;
    }

    KSPropertyNode *headingLock, *altitudeLock, *speedLock, *bug, *targetAltitude, *verticalSpeedSetting, *targetSpeed;
    KSPropertyNode *tas, *bankLimit, *headingError, *targetRoll, *targetRollRate, *targetVs, *targetPitch;
    KSPropertyNode *rollAxis, *pitchAxis;
    KSPropertyNode *gpsDriving, *trueHeadingSetting, *navInRange, *navHeading;
    KSPropertyNode *giServiceable, *giSpin, *giBugError, *altimeterServiceable, *altimeterAltitude;
    KSPropertyNode *aileron, *trim, *throttle;
    VelocityPI roll{0.01, 0.5, -0.3, 0.3}, verticalSpeedPitch{0.005, 4, -8, 12}, pitchHold{-0.03, 2, -1, 1};
    VelocityPI speed{0.02, 10, 0, 1};
};

// Both sides of the petrel's row are read from one loop (PairedRuns, processor time): each
// repetition runs 10^4 frames of the file's copies and 10^4 frames of as many copies of its
// arithmetic by hand on one flight state, the first of the two alternating from one
// repetition to the next, and the row is the median of the repetitions' own ratios. The copies by
// hand have branches of their own (petrelBase("by-hand", copy)), so that each side reads and
// writes only what it did in a world of its own.
keelson::bench::PairedRuns& petrelRuns()
{
    static keelson::bench::PairedRuns runs;
    return runs;
}

void petrelSide(benchmark::State& state, bool autopilot)
{
    static size_t components = 0;
    if (!petrelRuns().report(state, autopilot)) {
        World world;
        const PetrelAutopilots autopilots;
        components = autopilots.components;
        std::vector<PetrelByHand> hands;
        for (size_t copy = 0; copy < autopilots.copies.size(); ++copy) {
            setPetrelLocks(petrelBase("by-hand", int(copy)));
            hands.emplace_back(petrelBase("by-hand", int(copy)));
        }
        const FlightState flight;
        auto byHand = [&] {
            return keelson::bench::threadSeconds([&] {
                for (int f = 0; f < kPetrelFrames; ++f) {
                    flight.drive(f);
                    for (PetrelByHand& hand : hands)
                        hand.frame(flight);
                }
            });
        };
        petrelRuns().runLoop(
            state, autopilot, [&](std::string&) { return autopilots.run(flight); }, [&](std::string&) { return byHand(); });
    }
    if (autopilot)
        state.counters["components"] = double(components);
}

void BM_PetrelFile_Autopilot(benchmark::State& state) { petrelSide(state, true); }

void BM_PetrelFile_ByHand(benchmark::State& state) { petrelSide(state, false); }

BENCHMARK(BM_PID_Component)->UseManualTime()->Iterations(1)->Repetitions(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PID_PlainLoop)->UseManualTime()->Iterations(1)->Repetitions(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed_Frame)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter_Component)->DenseRange(0, 11)->UseManualTime()->Iterations(1)->Repetitions(kFilterRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter_PlainLoop)->DenseRange(0, 11)->UseManualTime()->Iterations(1)->Repetitions(kFilterRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PetrelFile_Autopilot)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PetrelFile_ByHand)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::vector<keelson::bench::RatioPair> pairs = {{"BM_PID_Component", "BM_PID_PlainLoop",
                                                     "10^6 PID steps through input values, one output",
                                                     "the same arithmetic on held property nodes", 1.5, {}, true}};
    for (int k = 0; k < int(std::size(kFilterKinds)); ++k) {
        const std::string arg = "/" + std::to_string(k);
        pairs.push_back({"BM_Filter_Component" + arg, "BM_Filter_PlainLoop" + arg,
                         std::string("10^6 samples of the ") + kFilterKinds[k].type + " filter",
                         "its difference equation on held property nodes", 1.2});
    }
    pairs.push_back({"BM_PetrelFile_Autopilot", "BM_PetrelFile_ByHand",
                     "the petrel's autopilot file, 500 components at 120 Hz",
                     "the same arithmetic on held property nodes", 1.5, {}, true});
    reporter.printRatios(pairs);
    const double frameMs = reporter.timeOf("BM_Mixed_Frame");
    if (frameMs > 0) {
        const double usPerFrame = frameMs * 1e3 / kFrames;
        std::printf("%d mixed components at 120 Hz: %.1f us per frame (budget %.0f us)\n", kComponents,
                    usPerFrame, kBudgetUs);
        keelson::bench::printRatioLine("500 mixed PID, logic and flip-flop components, us per frame",
                                       "5 % of the 8.33 ms frame (417 us)", usPerFrame / kBudgetUs, 1.0);
    }
    const double petrelMs = reporter.timeOf("BM_PetrelFile_Autopilot");
    if (petrelMs > 0) {
        const double usPerFrame = petrelMs * 1e3 / kPetrelFrames;
        std::printf("the petrel's autopilot file, %d components at 120 Hz: %.1f us per frame (budget %.0f us)\n",
                    kPetrelComponents, usPerFrame, kBudgetUs);
        keelson::bench::printRatioLine("the petrel's autopilot file, 500 components, us per frame",
                                       "5 % of the 8.33 ms frame (417 us)", usPerFrame / kBudgetUs, 1.0);
    }
    benchmark::Shutdown();
    return 0;
}
