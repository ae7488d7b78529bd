// Filling the three native packets (controls and flight dynamics in network order, GUI in
// host order) from the property tree, against a hand-written loop that reads the same
// properties by the same paths and stores each value with htobe64/htobe32 (htole32 for the
// GUI packet) at the field's offset: the floor of reading the values and swapping them into
// place, without the packets' rules.

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Network/native_packets.hpp"

#include "bench/common/ratio_reporter.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props.hpp"

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <endian.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times two ways of filling the same three packets and compares them as a ratio. Three builder
// functions each return a table of fields (property path, byte offset, value kind), and store()
// turns one entry into bytes in a packet. Tree creates the global state, holds the tables and
// gives each listed property a value, so both benchmarks read the same data. Benchmarks are
// registered before main() but run inside it, so main() must build the Tree and set the tree
// pointer before starting the runner.
enum class Kind { f64, f32, u32 };

// One field of the reference: the property it comes from, where it goes and how.
struct Field {
    // Owned rather than a pointer, because many paths are concatenated from temporaries while the
    // tables are built.
    std::string path;
    // Counted in bytes from the start of the packet. store() does no bounds check, so offset plus
    // the width of the kind (8 for f64, 4 for the others) has to stay inside the packet's byte
    // array.
    size_t offset;
    Kind kind;
};

// Offsets are literal numbers, so a change to the packet layout must be repeated here by hand.
// Bytes that no entry covers, such as 88 to 91, are left untouched by store().
std::vector<Field> controlsFields()
{
    std::vector<Field> f;
    const char* flight[] = {"aileron", "elevator", "rudder", "aileron-trim", "elevator-trim", "rudder-trim",
                            "flaps", "spoilers", "speedbrake"};
    // Nine doubles fill bytes 8 to 79, which is why the next entry starts at 80. The index is an
    // int, so it is cast to size_t: braces reject a narrowing conversion to the offset's type.
    for (int i = 0; i < 9; ++i)
        f.push_back({std::string("/controls/flight/") + flight[i], 8 + 8 * size_t(i), Kind::f64});
    f.push_back({"/systems/electrical/outputs/flaps", 80, Kind::u32});
    f.push_back({"/controls/flight/flaps-serviceable", 84, Kind::u32});
    for (size_t i = 0; i < 4; ++i) {
        const std::string e = "/controls/engines/engine[" + std::to_string(i) + "]/";
        // Each offset is that of engine 0. The packet keeps the four engines' values of one
        // quantity side by side, so engine 2 finds master-bat at 92 + 4 * 2 = 100.
        const std::pair<const char*, size_t> words[] = {{"master-bat", 92}, {"master-alt", 108}, {"magnetos", 124},
                                                        {"starter", 140}, {"faults/serviceable", 336},
                                                        {"faults/left-magneto-serviceable", 352},
                                                        {"faults/right-magneto-serviceable", 368},
                                                        {"faults/spark-plugs-serviceable", 384},
                                                        {"faults/oil-pressure-status", 400},
                                                        {"faults/fuel-pump-serviceable", 416}};
        for (const auto& [name, at] : words)
            f.push_back({e + name, at + 4 * i, Kind::u32});
        // Levers are doubles, so the step per engine is 8 instead of 4: throttle of engine 2 lies
        // at 160 + 8 * 2 = 176.
        const std::pair<const char*, size_t> levers[] = {
            {"throttle", 160}, {"mixture", 192}, {"condition", 224}, {"propeller-pitch", 272}};
        for (const auto& [name, at] : levers)
            f.push_back({e + name, at + 8 * i, Kind::f64});
        // Indexed by engine but not under the engine's path, so the prefix e cannot be used. The
        // four words take bytes 256 to 271, exactly between condition and propeller-pitch.
        f.push_back({"/systems/electrical/outputs/fuel-pump[" + std::to_string(i) + "]", 256 + 4 * i, Kind::u32});
    }
    for (size_t j = 0; j < 8; ++j)
        f.push_back({"/controls/fuel/tank[" + std::to_string(j) + "]/fuel_selector", 436 + 4 * j, Kind::u32});
    const char* brakes[] = {"brake-left", "brake-right", "copilot-brake-left", "copilot-brake-right", "brake-parking"};
    for (size_t i = 0; i < 5; ++i)
        f.push_back({std::string("/controls/gear/") + brakes[i], 496 + 8 * i, Kind::f64});
    f.push_back({"/controls/gear/gear-down", 536, Kind::u32});
    f.push_back({"/controls/switches/master-avionics", 540, Kind::u32});
    const char* environment[] = {"/environment/wind-speed-kt", "/environment/wind-from-heading-deg",
                                 "/environment/turbulence/magnitude-norm", "/environment/temperature-degc",
                                 "/environment/pressure-sea-level-inhg", "/position/ground-elev-m",
                                 "/environment/magnetic-variation-deg"};
    for (size_t i = 0; i < 7; ++i)
        f.push_back({environment[i], 576 + 8 * i, Kind::f64});
    f.push_back({"/hazards/icing/wing", 632, Kind::u32});
    f.push_back({"/sim/speed-up", 636, Kind::u32});
    f.push_back({"/sim/freeze/master", 640, Kind::u32});
    return f;
}

// Position is held as doubles, while nearly everything after it is a 4-byte float or word.
std::vector<Field> fdmFields()
{
    std::vector<Field> f;
    f.push_back({"/position/longitude-deg", 8, Kind::f64});
    f.push_back({"/position/latitude-deg", 16, Kind::f64});
    f.push_back({"/position/altitude-ft", 24, Kind::f64});
    const char* floats[] = {"/position/altitude-agl-ft", "/orientation/roll-deg", "/orientation/pitch-deg",
                            "/orientation/heading-deg", "/orientation/alpha-deg", "/orientation/side-slip-rad",
                            "/orientation/roll-rate-degps", "/orientation/pitch-rate-degps",
                            "/orientation/yaw-rate-degps", "/velocities/airspeed-kt",
                            "/velocities/vertical-speed-fps", "/velocities/speed-north-fps",
                            "/velocities/speed-east-fps", "/velocities/speed-down-fps", "/velocities/uBody-fps",
                            "/velocities/vBody-fps", "/velocities/wBody-fps", "/accelerations/pilot/x-accel-fps_sec",
                            "/accelerations/pilot/y-accel-fps_sec", "/accelerations/pilot/z-accel-fps_sec",
                            "/sim/alarms/stall-warning", "/instrumentation/slip-skid-ball/indicated-slip-skid"};
    // The count must match the array above: 22 floats from byte 32 end at 120.
    for (size_t i = 0; i < 22; ++i)
        f.push_back({floats[i], 32 + 4 * i, Kind::f32});
    const char* engine[] = {"rpm", "fuel-flow-gph", "fuel-px-psi", "egt-degf", "cht-degf",
                            "mp-osi", "tit", "oil-temperature-degf", "oil-pressure-psi"};
    for (size_t i = 0; i < 4; ++i) {
        const std::string e = "/engines/engine[" + std::to_string(i) + "]/";
        f.push_back({e + "running", 124 + 4 * i, Kind::u32});
        // Quantity k selects a block of 16 bytes (four engines of 4 bytes) and i the slot within
        // it. For egt-degf, k = 3, on engine 2 that gives 140 + 48 + 8 = 196.
        for (size_t k = 0; k < 9; ++k)
            f.push_back({e + engine[k], 140 + 16 * k + 4 * i, Kind::f32});
        f.push_back({"/consumables/fuel/tank[" + std::to_string(i) + "]/level-gal_us", 288 + 4 * i, Kind::f32});
    }
    for (size_t i = 0; i < 3; ++i) {
        const std::string w = "/gear/gear[" + std::to_string(i) + "]/";
        f.push_back({w + "wow", 308 + 4 * i, Kind::u32});
        f.push_back({w + "position-norm", 320 + 4 * i, Kind::f32});
        f.push_back({w + "steering-norm", 332 + 4 * i, Kind::f32});
        f.push_back({w + "compression-norm", 344 + 4 * i, Kind::f32});
    }
    f.push_back({"/sim/time/warp", 360, Kind::u32});
    f.push_back({"/environment/visibility-m", 364, Kind::f32});
    // flap-pos-norm appears twice on purpose of position: entries 2 and 3 are separate packet
    // fields, at 376 and 380, fed by one property. Dropping one would shift every later surface by
    // 4 bytes.
    const char* surfaces[] = {"elevator-pos-norm", "elevator-trim-tab-pos-norm", "flap-pos-norm", "flap-pos-norm",
                              "left-aileron-pos-norm", "right-aileron-pos-norm", "rudder-pos-norm",
                              "nose-wheel-pos-norm", "speedbrake-pos-norm", "spoilers-pos-norm"};
    for (size_t k = 0; k < 10; ++k)
        f.push_back({std::string("/surface-positions/") + surfaces[k], 368 + 4 * k, Kind::f32});
    return f;
}

std::vector<Field> guiFields()
{
    std::vector<Field> f;
    f.push_back({"/position/longitude-deg", 8, Kind::f64});
    f.push_back({"/position/latitude-deg", 16, Kind::f64});
    const char* floats[] = {"/position/altitude-ft", "/orientation/roll-deg", "/orientation/pitch-deg",
                            "/orientation/heading-deg", "/velocities/airspeed-kt", "/velocities/vertical-speed-fps"};
    // Listed one by one because the spacing is uneven: altitude at 24 is followed by roll at 32,
    // not 28.
    const size_t at[] = {24, 32, 36, 40, 44, 48};
    for (size_t i = 0; i < 6; ++i)
        f.push_back({floats[i], at[i], Kind::f32});
    for (size_t i = 0; i < 4; ++i)
        f.push_back({"/consumables/fuel/tank[" + std::to_string(i) + "]/level-gal_us", 56 + 4 * i, Kind::f32});
    f.push_back({"/sim/time/warp", 76, Kind::u32});
    f.push_back({"/environment/ground-elevation-m", 80, Kind::f32});
    const char* nav[] = {"frequencies/selected-mhz", "radials/target-radial-deg", "in-range", "nav-distance",
                         "radials/reciprocal-radial-deg", "gs-needle-deflection"};
    const size_t navAt[] = {84, 88, 92, 96, 100, 104};
    // Index 2 is in-range, the one nav entry stored as an integer word; the other five are floats.
    for (size_t i = 0; i < 6; ++i)
        f.push_back({std::string("/instrumentation/nav/") + nav[i], navAt[i], i == 2 ? Kind::u32 : Kind::f32});
    return f;
}

// Reads the property by its path on each call, so the lookup is part of the measured time. With
// network false the value is stored little-endian whatever the host's byte order.
void store(uint8_t* bytes, const Field& f, bool network)
{
    const double v = avGetDouble(f.path);
    switch (f.kind) {
    case Kind::f64: {
        // The double is reinterpreted as an integer before swapping, so a swapped bit pattern
        // never exists as a floating-point value. memcpy then writes it without any alignment
        // requirement on the destination.
        const uint64_t w = network ? htobe64(std::bit_cast<uint64_t>(v)) : htole64(std::bit_cast<uint64_t>(v));
        std::memcpy(bytes + f.offset, &w, 8);
        break;
    }
    case Kind::f32: {
        // Narrowing to float comes first, since bit_cast needs equal sizes. 1.0 becomes
        // 0x3F800000, stored as 3F 80 00 00 in network order and 00 00 80 3F otherwise.
        const uint32_t w = network ? htobe32(std::bit_cast<uint32_t>(float(v))) : htole32(std::bit_cast<uint32_t>(float(v)));
        std::memcpy(bytes + f.offset, &w, 4);
        break;
    }
    case Kind::u32: {
        // Going through int64_t keeps negative values defined: -1.0 becomes 0xFFFFFFFF, whereas
        // converting a negative double straight to uint32_t is undefined. Fractions are cut off,
        // so 1.5 is stored as 1.
        const uint32_t w = network ? htobe32(uint32_t(int64_t(v))) : htole32(uint32_t(int64_t(v)));
        std::memcpy(bytes + f.offset, &w, 4);
        break;
    }
    }
}

// Owns the global state for the whole run. The unique_ptr member rules out copying, so two Trees
// cannot end up owning the same AVGlobals.
struct Tree {
    std::unique_ptr<AVGlobals> globals = std::make_unique<AVGlobals>();
    std::vector<Field> ctrls = controlsFields(), fdm = fdmFields(), gui = guiFields();
    Tree()
    {
        theGlobalState = globals.get();
        // Every field's property exists, with a value, as in a running simulator.
        double v = 0.25;
        // Values climb in steps of 0.125, which binary floating point holds exactly: the first
        // field gets 0.375 and the last of the 209 gets 26.375. A path listed more than once, such
        // as /position/longitude-deg, keeps the value from its last entry.
        for (const auto* list : {&ctrls, &fdm, &gui})
            for (const Field& f : *list)
                avSetDouble(f.path, v += 0.125);
    }
    ~Tree()
    {
        // The object is destroyed while theGlobalState still holds its address, and the pointer is
        // cleared afterwards so that it does not dangle.
        globals.reset();
        theGlobalState = nullptr;
    }
};

// Lets the benchmark functions, which receive nothing but the State, reach the tables.
// BM_NativePackets_SwapLoop dereferences it without a null check.
Tree* tree = nullptr;

// The packets are declared outside the loop, so creating them is not timed. DoNotOptimize makes
// the compiler treat the filled bytes as used, which keeps the writes from being discarded.
void BM_NativePackets_Writers(benchmark::State& state)
{
    AVNetCtrls ctrls;
    AVNetFDM fdm;
    AVNetGUI gui;
    for (auto _ : state) {
        AVProps2NetCtrls(&ctrls, true, true);
        AVProps2NetFDM(&fdm, true);
        AVProps2NetGUI(&gui);
        benchmark::DoNotOptimize(ctrls.bytes);
        benchmark::DoNotOptimize(fdm.bytes);
        benchmark::DoNotOptimize(gui.bytes);
    }
}

// Paths were built in advance by Tree, so no string concatenation falls inside the timed loop. The
// packets are filled in the same order as in the other benchmark.
void BM_NativePackets_SwapLoop(benchmark::State& state)
{
    AVNetCtrls ctrls;
    AVNetFDM fdm;
    AVNetGUI gui;
    for (auto _ : state) {
        for (const Field& f : tree->ctrls)
            store(ctrls.bytes, f, true);
        for (const Field& f : tree->fdm)
            store(fdm.bytes, f, true);
        for (const Field& f : tree->gui)
            store(gui.bytes, f, false);
        benchmark::DoNotOptimize(ctrls.bytes);
        benchmark::DoNotOptimize(fdm.bytes);
        benchmark::DoNotOptimize(gui.bytes);
    }
}

BENCHMARK(BM_NativePackets_Writers)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NativePackets_SwapLoop)->Repetitions(5)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Set before the Tree is built, so the levels already apply while the properties are created.
    ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
    // A local of main(), so it outlives the runner call below and is destroyed after the result
    // has been computed.
    Tree made;
    tree = &made;
    // The two names repeat the function names given to BENCHMARK as plain strings, so renaming a
    // function means changing it here too.
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_NativePackets_Writers", "BM_NativePackets_SwapLoop",
          "filling the controls, flight-dynamics and GUI packets",
          "reading the same properties and storing them with htobe64/htobe32", 1.0}});
}
