// The aircraft systems' hot paths against their references, in the same run:
// - the electrical network's frame pass (pushVoltage from every supplier, loads, publishing)
//   over a synthetic network of 1000 components with 10 suppliers, a few switches toggled
//   before every frame, against a widest-path (max-min) propagation with Boost Graph's
//   Dijkstra on the same graph that publishes the same voltages;
// - one frame of the petrel's pitot, static and vacuum systems and its electrical network
//   (each system's update in file order), against the same formulas in a plain loop on held
//   nodes writing every output the network publishes (sixteen); the loop with the fourteen of
//   the network's first form, without the mk-viii and the instrument lights, stays as a row
//   without goal.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/bench_globals.hpp"
#include "bench/common/shared_runs.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Systems/electrical.hpp"
#include "src/Systems/system_mgr.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/props/props_io.hpp"

#include <benchmark/benchmark.h>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include <algorithm>
#include <cfloat>
#include <fstream>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kBuses = 90, kOutputs = 500, kRing = 90, kOutputConnectors = 300, kSuppliers = 10;
constexpr int kToggles = 5;

/// The synthetic network as network-file text: 10 suppliers (3 external, 3 alternators, 4
/// batteries) each switched onto a bus of a ring of 90 buses whose links are switched, and 500
/// outputs hung off the buses by 300 breakers: 10 + 90 + 500 + 400 = 1000 components.
std::string syntheticNetwork()
{
    std::ostringstream x;
    x << "<PropertyList>";
    for (int s = 0; s < kSuppliers; ++s) {
        const char* kind = s < 3 ? "external" : s < 6 ? "alternator" : "battery";
        x << "<supplier><name>s" << s << "</name><kind>" << kind << "</kind><volts>" << (s < 6 ? 28 - s % 3 : 24)
          << "</volts><amps>500</amps><rpm-source>/bench/rpm</rpm-source><prop>/bench/s[" << s << "]</prop></supplier>";
    }
    for (int b = 0; b < kBuses; ++b)
        x << "<bus><name>b" << b << "</name><prop>/bench/b[" << b << "]</prop></bus>";
    for (int o = 0; o < kOutputs; ++o)
        x << "<output><name>o" << o << "</name><rated-draw>0.5</rated-draw><prop>/bench/o[" << o << "]</prop></output>";
    for (int s = 0; s < kSuppliers; ++s)
        x << "<connector><input>s" << s << "</input><output>b" << s * 9 << "</output><switch><prop>/bench/supply["
          << s << "]</prop></switch></connector>";
    for (int r = 0; r < kRing; ++r)
        x << "<connector><input>b" << r << "</input><output>b" << (r + 1) % kBuses << "</output><switch><prop>/bench/ring["
          << r << "]</prop></switch></connector>";
    for (int c = 0; c < kOutputConnectors; ++c) {
        x << "<connector><input>b" << c % kBuses << "</input>";
        for (int o = c; o < kOutputs; o += kOutputConnectors)
            x << "<output>o" << o << "</output>";
        x << "<switch><prop>/bench/breaker[" << c << "]</prop></switch></connector>";
    }
    x << "</PropertyList>";
    return x.str();
}

struct Synthetic {
    keelson::Dir tmp = keelson::Dir::tempDir("systems-bench");
    std::unique_ptr<AVElectricalSystem> system;
    std::vector<KSPropertyNode*> ring;
    uint32_t seed = 12345;

    Synthetic()
    {
        tmp.setRemoveOnDestroy();
        AVGlobals& g = bench::globals();
        g.setHomeDir(tmp.path() / "home");
        keelson::Dir(tmp.path() / "home").create(0755);
        keelson::Dir(tmp.path() / "data/Aircraft/bench").create(0755);
        g.setDataRoot(tmp.path() / "data");
        avInitAllowedPaths();
        {
            std::ofstream out((tmp.path() / "data/Aircraft/bench/net.xml").utf8Str());
            out << syntheticNetwork();
        }
        avSetDouble("/bench/rpm", 2000);
        avSetBool("/systems/electrical/serviceable", true);
        KSPropertyNode_ptr config(new KSPropertyNode);
        config->setStringValue("path", "Aircraft/bench/net.xml");
        system = std::make_unique<AVElectricalSystem>(config.get());
        system->bind();
        system->init();
        if (!system->isEnabled())
            std::abort();
        for (int r = 0; r < kRing; ++r)
            ring.push_back(avGetNode("/bench/ring", r, true));
    }
    /// Flips a few ring links, the same sequence for both sides.
    void toggle()
    {
        for (int i = 0; i < kToggles; ++i) {
            seed = seed * 1664525u + 1013904223u;
            KSPropertyNode* n = ring[(seed >> 8) % kRing];
            n->setBoolValue(!n->getBoolValue());
        }
    }
};

Synthetic& synthetic()
{
    static Synthetic s;
    return s;
}

void BM_NetworkPass(benchmark::State& state)
{
    Synthetic& s = synthetic();
    s.seed = 12345;
    for (auto _ : state) {
        s.toggle();
        s.system->update(0.01);
    }
}
BENCHMARK(BM_NetworkPass)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

// The same graph for Boost: one vertex per component and one for a source that reaches every
// supplier with its voltage; an edge into a connector always conducts, an edge out of one
// conducts while its switches are closed.
void BM_BoostWidestPath(benchmark::State& state)
{
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, float>>;
    Synthetic& s = synthetic();
    AVElectricalSystem& net = *s.system;
    std::vector<AVElectricalComponent*> components;
    for (const auto& c : net.suppliers())
        components.push_back(c.get());
    for (const auto& c : net.buses())
        components.push_back(c.get());
    for (const auto& c : net.outputs())
        components.push_back(c.get());
    for (const auto& c : net.connectors())
        components.push_back(c.get());
    auto index = [&](const AVElectricalComponent* c) { return size_t(std::find(components.begin(), components.end(), c) - components.begin()); };
    const size_t source = components.size();
    Graph graph(components.size() + 1);
    struct Switched {
        Graph::edge_descriptor edge;
        const AVElectricalConnector* connector;
    };
    std::vector<Switched> switched;
    std::vector<std::pair<Graph::edge_descriptor, AVElectricalSupplier*>> supplies;
    for (AVElectricalComponent* c : components)
        for (AVElectricalComponent* o : c->getOutputs()) {
            auto e = boost::add_edge(index(c), index(o), FLT_MAX, graph).first;
            if (c->getKind() == AVElectricalComponent::AV_ELEC_CONNECTOR)
                switched.push_back({e, static_cast<const AVElectricalConnector*>(c)});
        }
    for (const auto& sup : net.suppliers())
        supplies.emplace_back(boost::add_edge(source, index(sup.get()), 0.0f, graph).first, sup.get());
    auto weight = boost::get(boost::edge_weight, graph);
    std::vector<float> volts(components.size() + 1);
    s.seed = 12345;
    for (auto _ : state) {
        s.toggle();
        for (const Switched& sw : switched)
            weight[sw.edge] = sw.connector->isClosed() ? FLT_MAX : 0.0f;
        for (auto& [edge, sup] : supplies)
            weight[edge] = sup->supplyVoltage();
        boost::dijkstra_shortest_paths(
            graph, source,
            boost::distance_map(volts.data())
                .distance_compare(std::greater<float>())
                .distance_combine([](float a, float b) { return std::min(a, b); })
                .distance_inf(0.0f)
                .distance_zero(FLT_MAX));
        for (size_t i = 0; i < components.size(); ++i)
            components[i]->publish(volts[i]);
        benchmark::DoNotOptimize(volts.data());
    }
}
BENCHMARK(BM_BoostWidestPath)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

// ---- The petrel per frame --------------------------------------------------------------------

struct Petrel {
    KSSharedPtr<AVSystemMgr> mgr;
    Petrel()
    {
        Synthetic& s = synthetic();  // the globals, home and whitelist
        bench::globals().setDataRoot(KSPath::fromUtf8(VANESIM_SOURCE_DATA_DIR));
        avInitAllowedPaths();
        (void)s;
        avSetDouble("/environment/pressure-inhg", 26.82);
        avSetDouble("/velocities/mach", 0.16);
        avSetDouble("/orientation/alpha-deg", 1);
        avSetDouble("/orientation/side-slip-deg", 0.5);
        avSetDouble("/engines/engine[0]/rpm", 2300);
        avSetString("/sim/systems/path", "Aircraft/petrel/Systems/systems.xml");
        mgr = new AVSystemMgr;
        mgr->bind();
        mgr->init();
        if (mgr->memberCount() != 4)
            std::abort();
    }
};

Petrel& petrel()
{
    static Petrel p;
    return p;
}

/// The petrel's systems written out by hand: the same formulas on held nodes, the network as
/// its one bus with its outputs behind their breakers and switches.
struct PlainPetrel {
    KSPropertyNode *p, *mach, *alpha, *beta, *rpm, *total, *measured, *port, *suction;
    KSPropertyNode *masterBat, *masterAlt, *bus, *battery, *alternator, *volts, *amps;
    struct Out {
        KSPropertyNode *breaker, *light, *prop;
        float draw;
    };
    std::vector<Out> outs;
    float fraction = 1;

    /// `everyOutput`: all the outputs the network publishes; without it, the fourteen of the
    /// first form of the network (no mk-viii, no instrument lights).
    explicit PlainPetrel(bool everyOutput)
    {
        petrel();
        auto n = [](const char* path) { return avGetNode(path, true); };
        p = n("/environment/pressure-inhg");
        mach = n("/velocities/mach");
        alpha = n("/orientation/alpha-deg");
        beta = n("/orientation/side-slip-deg");
        rpm = n("/engines/engine[0]/rpm");
        total = n("/systems/pitot/total-pressure-inhg");
        measured = n("/systems/pitot/measured-total-pressure-inhg");
        port = n("/systems/static/pressure-inhg");
        suction = n("/systems/vacuum/suction-inhg");
        masterBat = n("/controls/engines/engine[0]/master-bat");
        masterAlt = n("/controls/engines/engine[0]/master-alt");
        bus = n("/systems/electrical/main-bus");
        battery = n("/systems/electrical/suppliers/battery");
        alternator = n("/systems/electrical/suppliers/alternator");
        volts = n("/systems/electrical/volts");
        amps = n("/systems/electrical/amps");
        const char* names[][3] = {{"nav", "nav[0]", nullptr}, {"nav2", "nav[1]", nullptr}, {"comm", "comm[0]", nullptr},
                                  {"comm2", "comm[1]", nullptr}, {"adf", "adf", nullptr}, {"dme", "dme", nullptr},
                                  {"transponder", "transponder", nullptr}, {"gps", "gps", nullptr},
                                  {"turn-coordinator", "turn-coordinator", nullptr},
                                  {"landing-light", "landing-lights", "landing-lights"}, {"taxi-light", "taxi-light", "taxi-light"},
                                  {"nav-lights", "nav-lights", "nav-lights"}, {"beacon", "beacon", "beacon"}, {"strobe", "strobe", "strobe"},
                                  {"mk-viii", "mk-viii", nullptr}, {"instrument-lights", "instrument-lights", "instrument-lights"}};
        for (auto& row : names) {
            if (!everyOutput && (row[0] == std::string_view("mk-viii") || row[0] == std::string_view("instrument-lights")))
                continue;
            outs.push_back({n(("/controls/circuit-breakers/" + std::string(row[0])).c_str()),
                            row[2] ? n(("/controls/lighting/" + std::string(row[2])).c_str()) : nullptr,
                            n(("/systems/electrical/outputs/" + std::string(row[1])).c_str()), 1.0f});
        }
    }

    void frame(double dt)
    {
        constexpr double d2r = 0.017453292519943295;
        const double ambient = p->getDoubleValue(), m = mach->getDoubleValue();
        const double a = alpha->getDoubleValue() * d2r, b = beta->getDoubleValue() * d2r;
        const double d = std::fabs(std::cos(b)) * std::cos(a);
        const double t = d > 0.5 ? ambient * std::pow(1 + 0.2 * m * m * d * d, 3.5) : ambient;
        total->setDoubleValue(t);
        measured->setDoubleValue(t);
        port->setDoubleValue(ambient + (port->getDoubleValue() - ambient) * std::exp(-dt));
        const double r = rpm->getDoubleValue();
        const double pump = r > 0 ? 5.39 - 1 / (r * 0.00111) : 0;
        suction->setDoubleValue(std::max(0.0, std::min(pump, ambient * r / (r + 4875))));

        const float x = float(1.0 - 3.0 * (1.0 - fraction));
        const float vb = 24.0f * (x * x * x * x * x + 32.0f) * 0.03125f;
        const float va = std::min(float(r) / 600.0f, 1.0f) * 28.0f;
        const bool bat = masterBat->getBoolValue(), alt = masterAlt->getBoolValue();
        const float v = std::max(bat ? vb : 0.0f, alt ? va : 0.0f);
        bus->setFloatValue(v);
        battery->setFloatValue(vb);
        alternator->setFloatValue(va);
        float load = 0;
        for (const Out& o : outs) {
            const float ov = o.breaker->getBoolValue() && (!o.light || o.light->getBoolValue()) ? v : 0.0f;
            o.prop->setFloatValue(ov);
            load += ov > 1 ? o.draw : 0;
        }
        if (bat && alt && va > vb + 0.1f)
            fraction = std::min(1.0f, fraction + float(7.0f * float(dt) / 3600.0) / 12.75f);
        else if (bat && v == vb)
            fraction = std::max(0.0f, fraction - float(load * float(dt) / 3600.0) / 12.75f);
        volts->setFloatValue(bat ? (alt && r > 800 ? 28.0f : 24.0f) : 0.0f);
        amps->setFloatValue(bat ? std::min(7.0f, -15.0f) : 0.0f);
    }
};

// The three sides of the petrel's rows are read from one loop (SharedRuns): each iteration
// runs a slice of kSliceFrames frames of the four systems' own updates in file order (as the
// group runs them; its scheduling and timing are the framework's, measured by the structure
// benchmarks), the same slice of each plain loop, the side that goes first turning from one
// iteration to the next, and times each by the thread's processor time. Each benchmark's
// figure is its side's time for one frame. Run apart in short repetitions, the systems' five
// repetitions could meet a slow stretch of the machine that the plain loops' missed: the
// row read 1.53, 1.43 and 1.42 in three runs of one build.
constexpr int kSliceFrames = 2000;

using PetrelSliceTimes = keelson::bench::SideTimes<3>;
enum PetrelSide { kSystems, kPlain, kPlainEveryOutput };

keelson::bench::SharedRuns<PetrelSliceTimes>& petrelRuns()
{
    static keelson::bench::SharedRuns<PetrelSliceTimes> runs;
    return runs;
}

// Each side's slice in a function of its own, so that the loops around the others do not
// shape how the compiler lays it out.
[[gnu::noinline]] void systemsSlice(const std::vector<KSSubsystem*>& systems)
{
    for (int f = 0; f < kSliceFrames; ++f)
        for (KSSubsystem* s : systems)
            s->update(1.0 / 60);
}

[[gnu::noinline]] void plainSlice(PlainPetrel& plain)
{
    for (int f = 0; f < kSliceFrames; ++f)
        plain.frame(1.0 / 60);
}

void petrelSide(benchmark::State& state, int side)
{
    auto& runs = petrelRuns();
    if (runs.reportSide(state, side))
        return;
    Petrel& p = petrel();
    std::vector<KSSubsystem*> systems;
    for (const std::string& name : p.mgr->member_names())
        systems.push_back(p.mgr->get_subsystem(name));
    static PlainPetrel plain(false), everyOutput(true);
    std::vector<PetrelSliceTimes> times;
    int slice = 0;
    for (auto _ : state) {
        PetrelSliceTimes t;
        for (int k = 0; k < 3; ++k) {
            const int s = (slice + k) % 3;
            const int64_t start = keelson::platform::threadCpuNanoseconds();
            if (s == kSystems)
                systemsSlice(systems);
            else
                plainSlice(s == kPlain ? plain : everyOutput);
            t.side[s] = double(keelson::platform::threadCpuNanoseconds() - start) * 1e-9 / kSliceFrames;
        }
        state.SetIterationTime(t.side[side]);
        times.push_back(t);
        ++slice;
    }
    runs.keep(std::move(times));
}

// Slices a repetition: about the time the three took apart under make bench.
void petrelSlices(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kNanosecond)->UseManualTime()->Iterations(100)->Repetitions(keelson::bench::kShortRepetitions);
}

void BM_PetrelSystemsFrame(benchmark::State& state) { petrelSide(state, kSystems); }
BENCHMARK(BM_PetrelSystemsFrame)->Apply(petrelSlices);
void BM_PlainPetrelFrame(benchmark::State& state) { petrelSide(state, kPlain); }
BENCHMARK(BM_PlainPetrelFrame)->Apply(petrelSlices);
void BM_PlainPetrelFrameEveryOutput(benchmark::State& state) { petrelSide(state, kPlainEveryOutput); }
BENCHMARK(BM_PlainPetrelFrameEveryOutput)->Apply(petrelSlices);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_NetworkPass", "BM_BoostWidestPath", "electrical pass, 1000 components, switches toggling",
          "Boost Graph widest path, same graph", 1.0},
         {"BM_PetrelSystemsFrame", "BM_PlainPetrelFrameEveryOutput", "petrel pitot, static, vacuum, network per frame",
          "the same formulas in a plain loop on held nodes, every output the network publishes", 1.5},
         {"BM_PetrelSystemsFrame", "BM_PlainPetrelFrame", "petrel pitot, static, vacuum, network per frame",
          "the same formulas in a plain loop on held nodes"}});
}
