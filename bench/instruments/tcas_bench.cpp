// The traffic unit's scan of 500 intruders against GeographicLib's Geodesic::Inverse on the
// same pairs plus the same property reads through held node pointers (goal: at or under
// 1.2 times). The intruders stand in a ring 3 to 9 nm around the own aircraft, half of them
// within 1000 ft of its altitude.

#include "bench/common/ratio_reporter.hpp"

#include "src/Instrumentation/tcas/tcas.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include <GeographicLib/Geodesic.hpp>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// The label passed in main spells this number out, so a change here needs one there too.
constexpr int kIntruders = 500;

// One simulated world shared by both benchmarks: the global state, the traffic unit and the
// intruders' nodes. The unit is declared after the globals, so it is destroyed before them. The
// raw node pointers keep nothing alive and are good only while the property tree stands.
struct Traffic {
    std::unique_ptr<AVGlobals> globals;
    std::unique_ptr<TCAS> unit;
    std::vector<KSPropertyNode*> objects;
    struct Held {
        KSPropertyNode *lat, *lon, *alt, *speed, *heading, *vs, *level;
    };
    std::vector<Held> held;
    Traffic()
    {
        globals = std::make_unique<AVGlobals>();
        // Set before the first property call, because the avSet and avGet helpers take only a path
        // and no tree to look it up in.
        theGlobalState = globals.get();
        avSetDouble("/position/latitude-deg", 49.2);
        avSetDouble("/position/longitude-deg", -123.2);
        avSetDouble("/position/altitude-ft", 6000);
        avSetDouble("/position/altitude-agl-ft", 6000);
        avSetDouble("/velocities/airspeed-kt", 250);
        KSPropertyNode* models = avGetNode("/ai/models", true);
        for (int i = 0; i < kIntruders; ++i) {
            KSPropertyNode* o = models->getChild("aircraft", i, true);
            // The bearing is in radians, about 40 degrees from one intruder to the next, and the
            // distance cycles through 3 to 9 nm.
            const double bearing = i * 0.7, nm = 3 + (i % 7);
            // A nautical mile is about one minute of latitude, so nm / 60 is in degrees: 9 nm
            // gives 0.15. The longitude offset is also divided by the cosine of the latitude,
            // which keeps the ring round.
            o->setDoubleValue("position/latitude-deg", 49.2 + nm / 60 * std::cos(bearing));
            o->setDoubleValue("position/longitude-deg", -123.2 + nm / 60 * std::sin(bearing) / std::cos(49.2 * 3.14159265 / 180));
            // The pattern repeats every four intruders: 10000, 6500, 2000 and 5500 ft for i = 0 to
            // 3.
            o->setDoubleValue("position/altitude-ft", 6000 + (i % 2 ? 500 : 4000) * ((i % 4) < 2 ? 1 : -1));
            o->setDoubleValue("velocities/true-airspeed-kt", 200 + i % 50);
            o->setDoubleValue("orientation/true-heading-deg", std::fmod(i * 37.0, 360));
            o->setDoubleValue("velocities/vertical-speed-fps", (i % 5) - 2);
            o->setStringValue("callsign", "N" + std::to_string(i));
            objects.push_back(o);
            // The first six nodes exist already, having been written just above; only the threat
            // level has to be created here.
            held.push_back({o->getNode("position/latitude-deg"), o->getNode("position/longitude-deg"),
                            o->getNode("position/altitude-ft"), o->getNode("velocities/true-airspeed-kt"),
                            o->getNode("orientation/true-heading-deg"), o->getNode("velocities/vertical-speed-fps"),
                            o->getNode("tcas/threat-level", true)});
        }
        KSPropertyNode_ptr element(new KSPropertyNode);
        unit = std::make_unique<TCAS>(element.get());
        unit->bind();
        unit->init();
        avSetBool("/instrumentation/tcas/serviceable", true);
        avSetInt("/instrumentation/tcas/inputs/mode", 3);
        // Twenty one-second updates run here, so that the unit's first ones stay out of the
        // timings.
        for (int i = 0; i < 20; ++i)
            unit->update(1.0);
    }
    // Runs before the members are destroyed, so the unit unbinds while the globals still exist.
    ~Traffic() { unit->unbind(); }
};

Traffic& traffic()
{
    static Traffic t;
    return t;
}

void BM_TcasScan(benchmark::State& state)
{
    Traffic& t = traffic();
    for (auto _ : state) {
        // Zeroed on each pass so that the unit's own schedule does not put the scan off.
        t.unit->nextUpdateTime = 0;
        t.unit->update(1.0 / 60);
        t.globals->addElapsedSimSeconds(1.0);
    }
}
BENCHMARK(BM_TcasScan)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

void BM_InverseAndReads(benchmark::State& state)
{
    Traffic& t = traffic();
    const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
    for (auto _ : state) {
        double sum = 0;
        for (const Traffic::Held& h : t.held) {
            double s12 = 0, azi1 = 0, azi2 = 0;
            wgs84.Inverse(49.2, -123.2, h.lat->getDoubleValue(), h.lon->getDoubleValue(), s12, azi1, azi2);
            sum += s12 + azi1 + h.alt->getDoubleValue() + h.speed->getDoubleValue() + h.heading->getDoubleValue() +
                   h.vs->getDoubleValue();
            // One integer write per intruder, to the node the traffic unit's threat level lives
            // in. The value is just the parity of the whole metres: 5556 gives 0, 5557 gives 1.
            h.level->setIntValue(int(s12) & 1);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_InverseAndReads)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_TcasScan", "BM_InverseAndReads", "a traffic scan of 500 intruders", "GeographicLib inverse and the same reads", 1.2}});
}
