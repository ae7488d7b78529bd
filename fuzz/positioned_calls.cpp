// The "positioned" module and the airport methods: every input is one call with arguments of
// any kind, over a small navigation cache written at start (two airports with runways, a
// helipad and a tower, an ILS, a VORTAC, a VOR, a fix). The call returns or raises a script
// error; either is a normal end.
//
// Input: byte 0 picks the callee (a module function, or an airport method with an airport or a
// navaid as `me`), byte 1 the argument count (0-5); each argument is a kind byte and its value:
//   0  one of the fixed values (nil, numbers, NaN, strings, hashes, vectors, ghosts, functions)
//   1  a double of 8 raw bytes (any NaN, infinity or subnormal)
//   2  a 32-bit integer
//   3  a string of up to 31 bytes
//   4  a vector of up to three fixed values

#include "fuzz/ember_call_args.hpp"
#include "fuzz/globals_support.hpp"

#include "src/Airports/airport.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/builtin_commands.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "keelson/ember/containers.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

void writeCache()
{
    NavDataCache::setVersionText("1.2.3");
    NavDataCache& db = *NavDataCache::createInstance();  // lives as long as the process
    const PositionedID xaaa =
        db.insertAirport(AVPositioned::AIRPORT, "XAAA", "Alpha Field", KSGeod::fromDegM(10.0, 50.0, 100.0));
    const auto ends = db.insertRunwayPair({"09", KSGeod::fromDegM(9.99, 50.0, 100.0), 90.0, 0.0, 0.0},
                                          {"27", KSGeod::fromDegM(10.01, 50.0, 100.0), 270.0, 0.0, 0.0}, xaaa,
                                          1600.0, 45.0, 1);
    db.insertRunway(AVPositioned::RUNWAY, "18", KSGeod::fromDegM(10.0, 50.01, 100.0), xaaa, 180.0, 1200.0, 30.0, 0.0,
                    0.0, 1);
    db.insertRunway(AVPositioned::HELIPAD, "H1", KSGeod::fromDegM(10.001, 50.001, 100.0), xaaa, 0.0, 20.0, 20.0, 0.0,
                    0.0, 1);
    db.insertCommStation(AVPositioned::TOWER, "ALPHA TWR", KSGeod::fromDeg(10.0, 50.0), 118300, 30, xaaa);
    db.insertNavaid(AVPositioned::ILS, "IXAA", "XAAA 09 ILS", KSGeod::fromDegM(10.01, 50.0, 100.0), 11030, 18, 0.3,
                    xaaa, ends.first);
    const PositionedID vortac = db.insertNavaid(AVPositioned::VOR, "XAV", "ALPHA VORTAC",
                                                KSGeod::fromDegM(10.05, 50.02, 0.0), 11450, 130, 2.0, 0, 0);
    db.setNavaidColocated(vortac, db.insertNavaid(AVPositioned::DME, "XAV", "ALPHA VORTAC DME",
                                                  KSGeod::fromDegM(10.05, 50.02, 0.0), 11450, 130, 0.0, 0, 0));
    db.insertNavaid(AVPositioned::VOR, "XBV", "BRAVO VOR", KSGeod::fromDeg(10.4, 50.3), 11200, 40, -3.0, 0, 0);
    db.insertFix("XFIX", KSGeod::fromDeg(10.5, 50.5));
    const PositionedID xaab =
        db.insertAirport(AVPositioned::AIRPORT, "XAAB", "Bravo Field", KSGeod::fromDegM(10.2, 50.1, 50.0));
    db.insertRunway(AVPositioned::RUNWAY, "04", KSGeod::fromDegM(10.2, 50.1, 50.0), xaab, 40.0, 2000.0, 30.0, 0.0,
                    0.0, 1);
    db.insertAirport(AVPositioned::AIRPORT, "XA%B", "Percent Field", KSGeod::fromDegM(12.0, 52.0, 0.0));
}

const char* const kSetup = R"(
var apt = positioned.airportinfo("XAAA");
globals.fz_values = [nil, 0, -1, 1e300, nan, "", "XAAA", "vor", "airport,vor,fix", {}, {lat: 50, lon: 10},
                     {parents: [apt]}, [], [apt, nil], apt, apt.runway("09"), positioned.navinfo("XAV")[0],
                     positioned.airportinfo("XAAB"), createFlightplan(), func(x) 0, func die("cb")];
globals.fz_targets = [];
foreach (var name; sort(keys(positioned), cmp)) append(fz_targets, [positioned[name], nil]);
foreach (var m; [apt.runway, apt.helipad, apt.tower, apt.comms, apt.sids, apt.stars, apt.getApproachList,
                 apt.parking, apt.getSid, apt.getStar, apt.getIAP, apt.tostring]) {
    append(fz_targets, [m, apt]);
    append(fz_targets, [m, fz_values[16]]);
}
size(fz_targets) ~ " " ~ size(fz_values);
)";

struct Scripts {
    AVEmberSys* sys = nullptr;
    int targets = 0, values = 0;
};

const Scripts& scripts()
{
    static const Scripts s = [] {
        const fuzz::GlobalState& g = fuzz::globalState();
        keelson::Dir(g.data / "Ember").create(0755);
        {
            std::ifstream in(std::string(FUZZ_SOURCE_DIR) + "/data/Ember/props.emb", std::ios::binary);
            std::ofstream((g.data / "Ember" / "props.emb").utf8Str(), std::ios::binary) << in.rdbuf();
        }
        avInitAllowedPaths();
        avRegisterBasicCommands();
        writeCache();
        avSetDouble("/position/latitude-deg", 50.0);
        avSetDouble("/position/longitude-deg", 10.0);
        Scripts out;
        out.sys = new AVEmberSys;
        g.globals->addSubsystem("ember", out.sys, KSSubsystemMgr::INIT);
        out.sys->init();
        emHash_putSymbol(out.sys->context(), out.sys->globals(), "nan", emNum(std::nan("")));
        std::string result, errors;
        if (!out.sys->parseAndRun(kSetup, result, errors))
            __builtin_trap();  // no fixture, no fuzzing
        std::istringstream(result) >> out.targets >> out.values;
        if (out.targets <= 0 || out.values <= 0)
            __builtin_trap();
        return out;
    }();
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Scripts& s = scripts();
    emContext* c = s.sys->context();
    emRef globals = s.sys->globals();
    fuzz::Reader in {data, size};
    const int target = in.byte() % s.targets;
    const int argc = in.byte() % 6;
    fuzz::buildCallArgs(c, globals, in, argc, s.values, 4);
    std::string out, errors;
    s.sys->parseAndRun("var t = fz_targets[" + std::to_string(target) + "]; call(t[0], fz_args, t[1], nil, var err = []); "
                       "size(err)",
                       out, errors);
    // What the call dropped is released here, as the simulator's frame does.
    s.sys->update(0);
    return 0;
}
