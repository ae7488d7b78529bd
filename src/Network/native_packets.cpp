/*
 * Converts between the property tree and fixed-layout packet buffers, in a writer and a reader
 * each for the controls, flight-dynamics and GUI packets. Every field sits at a literal byte
 * offset that must agree between the two directions. A writer clears the buffer, stamps the
 * version and copies node values in; nodes it reads each tick are cached in function-local statics
 * shared by all callers. A reader checks the version first and cuts the engine, tank and wheel
 * counts it uses to its arrays. The flight-dynamics and GUI readers also drop a packet whole on a
 * version mismatch or a non-finite position or attitude.
 */
#include "src/Network/native_packets.hpp"
#include "src/Network/packet_fields.hpp"

#include "src/FDM/flight_properties.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/props/props.hpp"
#include "keelson/timing/sim_time.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/debug/repeated_message.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {
using Fields = AVPacketFields;

// Pi/180 rounded to single precision and widened again, about 8e-9 relatively below kDegToRad.
// Longitude 180 therefore goes out about 2.4e-8 rad short of pi. Exchanging the two constants
// changes the bytes a peer receives, so each field has to keep the one it uses.
constexpr double kDegToRadF = 0.01745329238474369;
constexpr double kDegToRad = 3.141592653589793 / 180.0;
// The inverse of the 0.3048 used by the writers, so an altitude survives a round trip up to
// rounding: 1000 ft goes out as 304.8 m and comes back as 1000 ft.
constexpr double kMetresToFeet = 3.2808398950131235;

// The simulation's current time (warp included) as the packets carry it: the low 32 bits
// of the seconds since 1970 UTC; 0 before the time of day is made.
uint32_t currentTimeWord()
{
    const KSTime* t = theGlobalState ? theGlobalState->getTimeOfDay() : nullptr;
    // The casts keep the low 32 bits by unsigned wrap-around: 4294967301 seconds goes out as 5.
    // The GUI reader takes 0 as "no time given", which matches the value sent while there is no
    // time object.
    return t ? uint32_t(uint64_t(int64_t(t->currentTime()))) : 0u;
}

// A peer of another version sends such packets many times a second: its lines are said
// once, then the first of them is counted.
template <size_t N>
void logMismatch(KSRepeatedMessage& repeat, const std::string (&lines)[N])
{
    // The counter belongs to the caller and must outlive the call, which is why the callers pass
    // function-local statics. Every mismatch is counted, including those that toTell() then keeps
    // silent.
    const uint64_t n = repeat.occur();
    if (!KSRepeatedMessage::toTell(n))
        return;
    // A later report repeats just the first line with the running count, so lines[0] has to make
    // sense on its own.
    if (n > 1) {
        KS_LOG(KS_IO, KS_ALERT, lines[0] << " (" << n << " times so far)");
        return;
    }
    for (const std::string& line : lines)
        KS_LOG(KS_IO, KS_ALERT, line);
}

} // namespace

namespace {

// True when the node still hangs from the root (a node of a removed subtree does not).
bool attached(KSPropertyNode* node, KSPropertyNode* root)
{
    // Climbs until a node has no parent. For a detached subtree that is the subtree's own top, not
    // the root, so the comparison fails. The cost is one step per level of depth, paid on each
    // cached read.
    while (KSPropertyNode* parent = node->getParent())
        node = parent;
    return node == root;
}

// The nodes a writer reads every tick, by path, found once per property tree and kept while
// they stay in it; a missing node is looked for again on every read (it reads as the
// default), and a node marked to be created is created when it is first needed.
class NodeSlots
{
public:
    // Registers a path and returns its index, the handle for all later reads. Nothing is looked up
    // here, so slots can be added before a property tree exists.
    size_t add(std::string path, bool create = false)
    {
        _slots.push_back({std::move(path), create, nullptr});
        return _slots.size() - 1;
    }
    // Returns the node for a slot, or null when there is no property root or the node is missing
    // and not marked for creation. The index must be one that add() returned on this same object.
    // Writers also call it and discard the result, just to have a marked node created.
    KSPropertyNode* operator[](size_t k)
    {
        KSPropertyNode* root = theGlobalState ? theGlobalState->getPropRoot() : nullptr;
        if (!root)
            return nullptr;
        // A different root means the property tree was replaced, so each cached node belongs to
        // the old tree and is forgotten before any slot is used.
        if (_root.get() != root) {
            _root = root;
            for (Slot& slot : _slots)
                slot.node = nullptr;
        }
        Slot& slot = _slots[k];
        // A node can be removed and later made anew under the same path. Without this check the
        // slot would go on reading the removed node, whose value no longer follows the tree.
        if (slot.node && attached(slot.node.get(), root))
            return slot.node.get();
        slot.node = root->getNode(slot.path, slot.create);
        return slot.node.get();
    }
    // The default stands in only for a missing node; one that exists with value 0 yields 0.
    // Callers rely on this where absence must not look like a failure, as with the flap power
    // default of 1.0.
    double d(size_t k, double def = 0.0)
    {
        KSPropertyNode* n = (*this)[k];
        return n ? n->getDoubleValue() : def;
    }
    bool b(size_t k, bool def = false)
    {
        KSPropertyNode* n = (*this)[k];
        return n ? n->getBoolValue() : def;
    }
    int i(size_t k)
    {
        KSPropertyNode* n = (*this)[k];
        return n ? n->getIntValue() : 0;
    }

private:
    struct Slot {
        std::string path;
        bool create;
        // Attachment is tested by walking up from this pointer, so the node must still exist after
        // it has left the tree. A raw pointer would not ensure that.
        KSPropertyNode_ptr node;
    };
    KSPropertyNode_ptr _root;
    std::vector<Slot> _slots;
};

// Builds the path of a numbered node: indexed("/engines/engine", 2) gives "/engines/engine[2]".
// Index 0 is written out too, as "[0]".
std::string indexed(const char* path, int i) { return std::string(path) + "[" + std::to_string(i) + "]"; }

// The controls writer's nodes, in the order the writer reads them.
struct CtrlsNodes {
    // Holds the cache itself; the other members are merely indices into it and mean nothing with
    // another NodeSlots.
    NodeSlots n;
    size_t flight, surfaces[9], flapsServiceable, flapPower;
    struct Engine {
        size_t faults, starter, masterBat, masterAlt, throttle, mixture, pitch, condition, magnetos, pump;
        size_t faultFlags[5], oilStatus;
    } engines[AVNetCtrls::AV_MAX_ENGINES];
    size_t selectors[AVNetCtrls::AV_MAX_TANKS];
    size_t gear, brakes[5], gearDown, avionics, environment[7], icing, speedUp, freeze[3];

    CtrlsNodes()
    {
        flight = n.add("/controls/flight", true);
        // The order is the wire order: entry k is sent at 8 + 8*k, so aileron lies at 8, flaps at
        // 56 and speedbrake at 72. AVNetCtrls2Props has the same list, and both must change
        // together.
        const char* names[] = {"aileron", "elevator", "rudder", "aileron-trim", "elevator-trim", "rudder-trim",
                               "flaps", "spoilers", "speedbrake"};
        for (int k = 0; k < 9; ++k)
            surfaces[k] = n.add(std::string("/controls/flight/") + names[k]);
        flapsServiceable = n.add("/controls/flight/flaps-serviceable");
        flapPower = n.add("/systems/electrical/outputs/flaps");
        // Parallel to the faultAt offsets in AVProps2NetCtrls: entry k here is sent at faultAt[k].
        // The oil pressure status is kept apart because it is an integer, not a flag.
        const char* faultNames[] = {"serviceable", "left-magneto-serviceable", "right-magneto-serviceable",
                                    "spark-plugs-serviceable", "fuel-pump-serviceable"};
        for (int i = 0; i < AVNetCtrls::AV_MAX_ENGINES; ++i) {
            const std::string e = indexed("/controls/engines/engine", i) + "/";
            Engine& g = engines[i];
            // Marked for creation, so the first write makes this node, and with it the engine node
            // above it, for each of the AV_MAX_ENGINES engines. The plain values below are not
            // created and read as defaults while missing.
            g.faults = n.add(e + "faults", true);
            g.starter = n.add(e + "starter");
            g.masterBat = n.add(e + "master-bat");
            g.masterAlt = n.add(e + "master-alt");
            g.throttle = n.add(e + "throttle");
            g.mixture = n.add(e + "mixture");
            g.pitch = n.add(e + "propeller-pitch");
            g.condition = n.add(e + "condition");
            g.magnetos = n.add(e + "magnetos");
            g.pump = n.add(indexed("/systems/electrical/outputs/fuel-pump", i));
            for (int k = 0; k < 5; ++k)
                g.faultFlags[k] = n.add(e + "faults/" + faultNames[k]);
            g.oilStatus = n.add(e + "faults/oil-pressure-status");
        }
        for (int j = 0; j < AVNetCtrls::AV_MAX_TANKS; ++j)
            selectors[j] = n.add(indexed("/controls/fuel/tank", j) + "/fuel_selector");
        gear = n.add("/controls/gear", true);
        const char* brakeNames[] = {"brake-left", "brake-right", "copilot-brake-left", "copilot-brake-right",
                                    "brake-parking"};
        for (int k = 0; k < 5; ++k)
            brakes[k] = n.add(std::string("/controls/gear/") + brakeNames[k]);
        gearDown = n.add("/controls/gear/gear-down");
        avionics = n.add("/controls/switches/master-avionics");
        // Sent as doubles from offset 576 in this order, eight bytes apart: entry 3, the
        // temperature, lands at 600 and entry 6, the magnetic variation, at 624.
        const char* env[] = {"/environment/wind-speed-kt",           "/environment/wind-from-heading-deg",
                             "/environment/turbulence/magnitude-norm", "/environment/temperature-degc",
                             "/environment/pressure-sea-level-inhg", "/position/ground-elev-m",
                             "/environment/magnetic-variation-deg"};
        for (int k = 0; k < 7; ++k)
            environment[k] = n.add(env[k]);
        icing = n.add("/hazards/icing/wing");
        speedUp = n.add("/sim/speed-up");
        freeze[0] = n.add("/sim/freeze/master");
        freeze[1] = n.add("/sim/freeze/position");
        freeze[2] = n.add("/sim/freeze/fuel");
    }
};

} // namespace

// Fills the whole controls packet from the properties. With honor_freezes false the freeze word
// goes out as 0, whatever the simulation's freeze state; net_byte_order must match what the
// receiving side passes to its reader.
void AVProps2NetCtrls(AVNetCtrls* packet, bool honor_freezes, bool net_byte_order)
{
    // Built on the first call and kept for the life of the program, so the path strings are
    // assembled once instead of every tick. All callers share it without a lock, which is why the
    // writers stay on the main loop.
    static CtrlsNodes nodes;
    NodeSlots& n = nodes.n;
    // Nothing of what the buffer held before goes out on the wire.
    std::memset(packet->bytes, 0, AVNetCtrls::SIZE);
    Fields f(packet->bytes, net_byte_order);
    f.putU32(0, AVNetCtrls::AV_NET_CTRLS_VERSION);
    // The read value is not wanted; indexing the slot creates the node if it is missing.
    n[nodes.flight];
    for (int i = 0; i < 9; ++i)
        f.putF64(8 + 8 * size_t(i), n.d(nodes.surfaces[i]));
    // Flap power is an electrical output level, so it is compared with 1.0 rather than read as a
    // flag: 0.5 is sent as 0. An aircraft without this output counts as powered.
    f.putU32(80, n.d(nodes.flapPower, 1.0) >= 1.0 ? 1 : 0);
    f.putU32(84, n.b(nodes.flapsServiceable) ? 1 : 0);
    f.putU32(88, AVNetCtrls::AV_MAX_ENGINES);
    for (int i = 0; i < AVNetCtrls::AV_MAX_ENGINES; ++i) {
        // Strides of the per-engine arrays: 4 bytes for words, 8 for doubles. For engine 2, u is 8
        // and d is 16, so its magnetos go to 132 and its throttle to 176.
        const size_t u = 4 * size_t(i), d = 8 * size_t(i);
        const CtrlsNodes::Engine& e = nodes.engines[i];
        // The three switches are sent only when the engine has them.
        if (KSPropertyNode* starter = n[e.starter])
            f.putU32(140 + u, starter->getDoubleValue() >= 1.0 ? 1 : 0);
        // Without the node the field keeps the 0 from the memset, which a receiver cannot tell
        // from a switch that is off.
        if (KSPropertyNode* bat = n[e.masterBat])
            f.putU32(92 + u, bat->getBoolValue() ? 1 : 0);
        if (KSPropertyNode* alt = n[e.masterAlt])
            f.putU32(108 + u, alt->getBoolValue() ? 1 : 0);
        f.putF64(160 + d, n.d(e.throttle));
        f.putF64(192 + d, n.d(e.mixture));
        f.putF64(272 + d, n.d(e.pitch));
        f.putF64(224 + d, n.d(e.condition));
        f.putU32(124 + u, uint32_t(n.i(e.magnetos)));
        f.putU32(256 + u, n.d(e.pump) >= 1.0 ? 1 : 0);
        n[e.faults];
        // The step from 384 to 416 is intended: the words at 400 to 415 are the oil pressure
        // status of the four engines, written separately below.
        const size_t faultAt[] = {336, 352, 368, 384, 416};
        // A missing fault flag defaults to true, so an aircraft that does not model a fault is
        // sent as serviceable. The usual default of false would report each such part as broken.
        for (int k = 0; k < 5; ++k)
            f.putU32(faultAt[k] + u, n.b(e.faultFlags[k], true) ? 1 : 0);
        f.putI32(400 + u, n.i(e.oilStatus));
    }
    f.putU32(432, AVNetCtrls::AV_MAX_TANKS);
    for (int j = 0; j < AVNetCtrls::AV_MAX_TANKS; ++j)
        f.putU32(436 + 4 * size_t(j), n.b(nodes.selectors[j]) ? 1 : 0);
    n[nodes.gear];
    for (int i = 0; i < 5; ++i)
        f.putF64(496 + 8 * size_t(i), n.d(nodes.brakes[i]));
    f.putU32(536, n.b(nodes.gearDown) ? 1 : 0);
    f.putU32(540, n.b(nodes.avionics) ? 1 : 0);
    for (int i = 0; i < 7; ++i)
        f.putF64(576 + 8 * size_t(i), n.d(nodes.environment[i]));
    f.putU32(632, n.b(nodes.icing) ? 1 : 0);
    f.putU32(636, uint32_t(n.i(nodes.speedUp)));
    // One bit per freeze: 1 for master, 2 for position, 4 for fuel. Master and fuel frozen
    // together give 5. AVNetCtrls2Props tests the same bits.
    uint32_t freeze = 0;
    if (honor_freezes)
        for (int k = 0; k < 3; ++k)
            freeze |= n.b(nodes.freeze[k]) ? (1u << k) : 0u;
    f.putU32(640, freeze);
}

namespace {

// Entry k for engine i is sent at 140 + 16*k + 4*i, four engines side by side per value. The EGT
// (k = 3) of engine 1 lies at 192. Reader and writer share this table, so reordering it alters the
// wire format on both sides at once.
const char* const kEngineValues[] = {"rpm", "fuel-flow-gph", "fuel-px-psi", "egt-degf", "cht-degf",
                                     "mp-osi", "tit", "oil-temperature-degf", "oil-pressure-psi"};
// Ten floats from offset 368. The flap position fills two places, 376 and 380: the writer sends
// one property twice, and in the reader the second value overwrites the first.
const char* const kSurfaces[] = {"elevator-pos-norm", "elevator-trim-tab-pos-norm", "flap-pos-norm", "flap-pos-norm",
                                 "left-aileron-pos-norm", "right-aileron-pos-norm", "rudder-pos-norm",
                                 "nose-wheel-pos-norm", "speedbrake-pos-norm", "spoilers-pos-norm"};

} // namespace

// Applies a flight-dynamics packet to the flight state and the related properties, or changes
// nothing when the version or the finite check fails. Angles and angular rates arrive in radians
// and altitudes in metres.
void AVNetFDM2Props(AVNetFDM* packet, bool net_byte_order)
{
    const Fields f(packet->bytes, net_byte_order);
    // Checked before any other field is read, because the offsets below hold for this version's
    // layout alone. A wrong net_byte_order also ends up here, as the version word then reads with
    // its bytes swapped.
    const uint32_t version = f.getU32(0);
    if (version != AVNetFDM::AV_NET_FDM_VERSION) {
        // A peer of another version sends such packets many times a second: said once, then counted.
        static KSRepeatedMessage mismatch;
        KS_LOG_REPEATED(mismatch, KS_IO, KS_ALERT,
                        "Error: version mismatch in AVNetFDM2Props(): read "
                            << version << " need " << AVNetFDM::AV_NET_FDM_VERSION
                            << "; the peer needs to upgrade net_fdm and recompile.");
        return;
    }
    // A position or attitude that is no number would make the whole flight invalid.
    const double finiteCheck = f.getF64(8) + f.getF64(16) + f.getF64(24) + f.getF32(36) + f.getF32(40) + f.getF32(44);
    // One test covers six fields: a NaN or infinity in any term makes the sum non-finite, and
    // opposite infinities add up to NaN. The test must come before the first setter, so that a bad
    // packet is not half applied.
    if (!std::isfinite(finiteCheck)) {
        static KSRepeatedMessage notFinite;
        KS_LOG_REPEATED(notFinite, KS_IO, KS_ALERT,
                        "A native flight-dynamics packet with a position or attitude that is not finite is dropped");
        return;
    }
    FlightStateProperties fs;
    fs.set_Latitude(f.getF64(16));
    fs.set_Longitude(f.getF64(8));
    fs.set_Altitude(f.getF64(24) * kMetresToFeet);
    // A height of -9000 m or less means the sender gave none, and a NaN fails the comparison as
    // well. The altitude above the runway is then used: altitude 500 m with the runway at 120 m
    // gives 380 m, stored as about 1246.7 ft.
    const double agl = f.getF32(32);
    fs.set_AltitudeAGL((agl > -9000.0 ? agl : f.getF64(24) - fs.get_Runway_altitude_m()) * kMetresToFeet);
    fs.set_Euler_Angles(f.getF32(36), f.getF32(40), f.getF32(44));
    fs.set_Alpha(f.getF32(48));
    fs.set_Beta(f.getF32(52));
    fs.set_Euler_Rates(f.getF32(56), f.getF32(60), f.getF32(64));
    fs.set_V_calibrated_kts(f.getF32(68));
    fs.set_Climb_Rate(f.getF32(72));
    fs.set_Velocities_Local(f.getF32(76), f.getF32(80), f.getF32(84));
    fs.set_Velocities_Body(f.getF32(88), f.getF32(92), f.getF32(96));
    fs.set_Accels_Pilot_Body(f.getF32(100), f.getF32(104), f.getF32(108));
    avSetDouble("/sim/alarms/stall-warning", f.getF32(112));
    avSetDouble("/instrumentation/slip-skid-ball/indicated-slip-skid", f.getF32(116));
    avSetBool("/instrumentation/slip-skid-ball/override", true);

    // Counts beyond the arrays are cut to the arrays.
    const int engines = int(std::min<uint32_t>(f.getU32(120), AVNetFDM::AV_MAX_ENGINES));
    for (int i = 0; i < engines; ++i) {
        KSPropertyNode* e = avGetNode("engines/engine", i, true);
        // Engine state 0 is stopped, 1 cranking and 2 running. Any other value leaves both flags
        // as they were, while the engine's gauge values are still applied.
        const uint32_t state = f.getU32(124 + 4 * size_t(i));
        if (state <= 2) {
            e->setBoolValue("cranking", state == 1);
            e->setBoolValue("running", state == 2);
        }
        for (int k = 0; k < 9; ++k)
            e->setDoubleValue(kEngineValues[k], f.getF32(140 + 16 * size_t(k) + 4 * size_t(i)));
    }
    // The minimum is taken while the count is still unsigned. A garbage count such as 0xFFFFFFFF
    // becomes the array size; converted to int first, it would turn negative.
    const int tanks = int(std::min<uint32_t>(f.getU32(284), AVNetFDM::AV_MAX_TANKS));
    for (int i = 0; i < tanks; ++i)
        avGetNode("/consumables/fuel/tank", i, true)->setDoubleValue("level-gal_us", f.getF32(288 + 4 * size_t(i)));
    const int wheels = int(std::min<uint32_t>(f.getU32(304), AVNetFDM::AV_MAX_WHEELS));
    for (int i = 0; i < wheels; ++i) {
        KSPropertyNode* w = avGetNode("/gear/gear", i, true);
        // Each wheel has one word and three floats, in arrays of three: wheel 2 has its wow at 316
        // and its compression at 352.
        w->setDoubleValue("wow", double(f.getU32(308 + 4 * size_t(i))));
        w->setDoubleValue("position-norm", f.getF32(320 + 4 * size_t(i)));
        w->setDoubleValue("steering-norm", f.getF32(332 + 4 * size_t(i)));
        w->setDoubleValue("compression-norm", f.getF32(344 + 4 * size_t(i)));
    }
    KSPropertyNode* surfaces = avGetNode("/surface-positions", true);
    for (int k = 0; k < 10; ++k)
        surfaces->setDoubleValue(kSurfaces[k], f.getF32(368 + 4 * size_t(k)));
}

namespace {

// The flight-dynamics writer's nodes: the flight state's and the others it reads.
struct FdmNodes {
    NodeSlots n;
    // Indices into the list of flight paths in the constructor, picked by number in
    // AVProps2NetFDM. Inserting a path in the middle would shift each later field and its unit
    // conversion.
    size_t state[23], stall, slipSkid;
    size_t engines[AVNetFDM::AV_MAX_ENGINES], running[AVNetFDM::AV_MAX_ENGINES], cranking[AVNetFDM::AV_MAX_ENGINES];
    size_t engineValues[AVNetFDM::AV_MAX_ENGINES][9];
    size_t tanks[AVNetFDM::AV_MAX_TANKS], levels[AVNetFDM::AV_MAX_TANKS];
    size_t wheels[AVNetFDM::AV_MAX_WHEELS], wheelValues[AVNetFDM::AV_MAX_WHEELS][4];
    size_t warp, visibility, surfaces, surfaceValues[10];

    FdmNodes()
    {
        const char* flight[] = {"/position/longitude-deg",
                                "/position/latitude-deg",
                                "/position/altitude-ft",
                                "/position/altitude-agl-ft",
                                "/orientation/roll-deg",
                                "/orientation/pitch-deg",
                                "/orientation/heading-deg",
                                "/orientation/alpha-deg",
                                "/orientation/side-slip-rad",
                                "/orientation/roll-rate-degps",
                                "/orientation/pitch-rate-degps",
                                "/orientation/yaw-rate-degps",
                                "/velocities/airspeed-kt",
                                "/velocities/vertical-speed-fps",
                                "/velocities/speed-north-fps",
                                "/velocities/speed-east-fps",
                                "/velocities/speed-down-fps",
                                "/velocities/uBody-fps",
                                "/velocities/vBody-fps",
                                "/velocities/wBody-fps",
                                "/accelerations/pilot/x-accel-fps_sec",
                                "/accelerations/pilot/y-accel-fps_sec",
                                "/accelerations/pilot/z-accel-fps_sec"};
        for (int k = 0; k < 23; ++k)
            state[k] = n.add(flight[k]);
        stall = n.add("/sim/alarms/stall-warning");
        slipSkid = n.add("/instrumentation/slip-skid-ball/indicated-slip-skid");
        for (int i = 0; i < AVNetFDM::AV_MAX_ENGINES; ++i) {
            const std::string e = indexed("/engines/engine", i);
            // The engine node is created even if the aircraft has fewer engines; its values are
            // not, and are sent as 0 while missing. Tanks and wheels below follow the same
            // pattern.
            engines[i] = n.add(e, true);
            running[i] = n.add(e + "/running");
            cranking[i] = n.add(e + "/cranking");
            for (int k = 0; k < 9; ++k)
                engineValues[i][k] = n.add(e + "/" + kEngineValues[k]);
        }
        for (int i = 0; i < AVNetFDM::AV_MAX_TANKS; ++i) {
            const std::string t = indexed("/consumables/fuel/tank", i);
            tanks[i] = n.add(t, true);
            levels[i] = n.add(t + "/level-gal_us");
        }
        const char* wheelNames[] = {"wow", "position-norm", "steering-norm", "compression-norm"};
        for (int i = 0; i < AVNetFDM::AV_MAX_WHEELS; ++i) {
            const std::string w = indexed("/gear/gear", i);
            wheels[i] = n.add(w, true);
            for (int k = 0; k < 4; ++k)
                wheelValues[i][k] = n.add(w + "/" + wheelNames[k]);
        }
        warp = n.add("/sim/time/warp");
        visibility = n.add("/environment/visibility-m");
        surfaces = n.add("/surface-positions", true);
        for (int k = 0; k < 10; ++k)
            surfaceValues[k] = n.add(std::string("/surface-positions/") + kSurfaces[k]);
    }
};

} // namespace

// Fills the whole flight-dynamics packet, reading nodes through the cache instead of
// FlightStateProperties. Counts are sent as the full array sizes, so a receiver sees unused
// engines, tanks and wheels with zero values.
void AVProps2NetFDM(AVNetFDM* packet, bool net_byte_order)
{
    static FdmNodes nodes;
    NodeSlots& n = nodes.n;
    std::memset(packet->bytes, 0, AVNetFDM::SIZE);
    Fields f(packet->bytes, net_byte_order);
    // Maps a position in the flight path list straight to its value; a missing node reads as 0.
    const auto state = [&](int k) { return n.d(nodes.state[k]); };
    f.putU32(0, AVNetFDM::AV_NET_FDM_VERSION);
    // Longitude comes first, at 8, and latitude second, at 16. AVNetFDM2Props reads them back from
    // the same places although it sets latitude first.
    f.putF64(8, state(0) * kDegToRadF);
    f.putF64(16, state(1) * kDegToRadF);
    f.putF64(24, state(2) * 0.3048);
    f.putF32(32, state(3) * 0.3048);
    for (int k = 0; k < 3; ++k) // roll, pitch, heading
        f.putF32(36 + 4 * size_t(k), state(4 + k) * kDegToRad);
    f.putF32(48, state(7) * kDegToRadF); // angle of attack
    // The property is in radians, unlike the angle of attack beside it, so a conversion here would
    // scale it twice.
    f.putF32(52, state(8));              // side-slip, radians already
    for (int k = 0; k < 3; ++k)         // the three rates
        f.putF32(56 + 4 * size_t(k), state(9 + k) * kDegToRadF);
    // Copied without conversion: list entries 12 to 22 go to 68 to 108, in knots, feet per second
    // and feet per second squared. The receiver must expect these units although altitudes are in
    // metres.
    for (int k = 0; k < 11; ++k) // airspeed, climb rate, velocities, accelerations
        f.putF32(68 + 4 * size_t(k), state(12 + k));
    f.putF32(112, n.d(nodes.stall));
    f.putF32(116, n.d(nodes.slipSkid));
    f.putU32(120, AVNetFDM::AV_MAX_ENGINES);
    for (int i = 0; i < AVNetFDM::AV_MAX_ENGINES; ++i) {
        n[nodes.engines[i]];
        // Running wins over cranking, so an engine with both flags set is sent as 2. The reader
        // then clears cranking on its side.
        f.putU32(124 + 4 * size_t(i), n.b(nodes.running[i]) ? 2 : (n.b(nodes.cranking[i]) ? 1 : 0));
        for (int k = 0; k < 9; ++k)
            f.putF32(140 + 16 * size_t(k) + 4 * size_t(i), n.d(nodes.engineValues[i][k]));
    }
    f.putU32(284, AVNetFDM::AV_MAX_TANKS);
    for (int i = 0; i < AVNetFDM::AV_MAX_TANKS; ++i) {
        n[nodes.tanks[i]];
        f.putF32(288 + 4 * size_t(i), n.d(nodes.levels[i]));
    }
    f.putU32(304, AVNetFDM::AV_MAX_WHEELS);
    for (int i = 0; i < AVNetFDM::AV_MAX_WHEELS; ++i) {
        n[nodes.wheels[i]];
        f.putU32(308 + 4 * size_t(i), uint32_t(n.i(nodes.wheelValues[i][0])));
        // Entry k of wheel i goes to 308 + 12*k + 4*i, so the position, steering and compression
        // arrays begin at 320, 332 and 344. The loop starts at 1 because entry 0, wow, is an
        // integer word.
        for (int k = 1; k < 4; ++k)
            f.putF32(308 + 12 * size_t(k) + 4 * size_t(i), n.d(nodes.wheelValues[i][k]));
    }
    // AVNetFDM2Props applies none of the next three fields; time, warp and visibility are there
    // for other receivers of the packet.
    f.putU32(356, currentTimeWord());
    f.putI32(360, n.i(nodes.warp));
    f.putF32(364, n.d(nodes.visibility));
    n[nodes.surfaces];
    for (int k = 0; k < 10; ++k)
        f.putF32(368 + 4 * size_t(k), n.d(nodes.surfaceValues[k]));
}

// Applies a controls packet to the properties. With honor_freezes false the local freeze state is
// left untouched instead of being cleared.
void AVNetCtrls2Props(AVNetCtrls* packet, bool honor_freezes, bool net_byte_order)
{
    const Fields f(packet->bytes, net_byte_order);
    // Tank feeds, reversers and radio frequencies are never converted: they keep the
    // sender's host order.
    const Fields host(packet->bytes, false);
    const uint32_t version = f.getU32(0);
    if (version != AVNetCtrls::AV_NET_CTRLS_VERSION) {
        static KSRepeatedMessage mismatch;
        const std::string lines[] = {"Version mismatch with raw controls packet format.",
                                     "Aerovane needs version = " + std::to_string(AVNetCtrls::AV_NET_CTRLS_VERSION) +
                                         " but is receiving version = " + std::to_string(version)};
        logMismatch(mismatch, lines);
    }
    KSPropertyNode* flight = avGetNode("/controls/flight", true);
    const char* surfaces[] = {"aileron", "elevator", "rudder", "aileron-trim", "elevator-trim", "rudder-trim",
                              "flaps", "spoilers", "speedbrake"};
    for (int i = 0; i < 9; ++i)
        flight->setDoubleValue(surfaces[i], f.getF64(8 + 8 * size_t(i)));
    avSetBool("/systems/electrical/outputs/flaps", f.getU32(80) != 0);
    flight->setBoolValue("flaps-serviceable", f.getU32(84) != 0);

    // Only the engines the packet counts carry converted values; a count beyond the arrays
    // is cut to them.
    const int engines = int(std::min<uint32_t>(f.getU32(88), AVNetCtrls::AV_MAX_ENGINES));
    for (int i = 0; i < engines; ++i) {
        const size_t u = 4 * size_t(i), d = 8 * size_t(i);
        // Looked up without creating, so a packet with four engines adds none to an aircraft that
        // has two.
        KSPropertyNode* e = avGetNode("/controls/engines/engine", i, false);
        if (!e)
            continue;
        e->setDoubleValue("throttle", f.getF64(160 + d));
        e->setDoubleValue("mixture", f.getF64(192 + d));
        e->setDoubleValue("propeller-pitch", f.getF64(272 + d));
        e->setDoubleValue("condition", f.getF64(224 + d));
        e->setDoubleValue("magnetos", double(f.getU32(124 + u)));
        e->setDoubleValue("starter", double(f.getU32(140 + u)));
        // The feed tank is read as signed and through the host view, as is the reverser below.
        // Reading either through f would swap its bytes whenever the rest of the packet is in
        // network order on a little-endian machine.
        e->setIntValue("feed_tank", host.getI32(304 + u));
        e->setBoolValue("reverser", host.getU32(320 + u) != 0);
        KSPropertyNode* faults = e->getNode("faults", true);
        faults->setBoolValue("serviceable", f.getU32(336 + u) != 0);
        faults->setBoolValue("left-magneto-serviceable", f.getU32(352 + u) != 0);
        faults->setBoolValue("right-magneto-serviceable", f.getU32(368 + u) != 0);
        faults->setBoolValue("spark-plugs-serviceable", f.getU32(384 + u) != 0);
        faults->setBoolValue("fuel-pump-serviceable", f.getU32(416 + u) != 0);
        faults->setIntValue("oil-pressure-status", f.getI32(400 + u));
    }
    // Engine 0 alone drives the fuel pump and the master switches.
    if (engines > 0)
        avSetBool("/systems/electrical/outputs/fuel-pump", f.getU32(256) != 0);
    for (int j = 0; j < AVNetCtrls::AV_MAX_TANKS; ++j)
        if (KSPropertyNode* t = avGetNode("/controls/fuel/tank", j, false))
            t->setBoolValue("fuel_selector", f.getU32(436 + 4 * size_t(j)) != 0);
    if (KSPropertyNode* gear = avGetNode("/controls/gear", false)) {
        const char* brakes[] = {"brake-left", "brake-right", "copilot-brake-left", "copilot-brake-right",
                                "brake-parking"};
        for (int i = 0; i < 5; ++i)
            gear->setDoubleValue(brakes[i], f.getF64(496 + 8 * size_t(i)));
    }
    avGetNode("/controls/gear", true)->setBoolValue("gear-down", f.getU32(536) != 0);
    KSPropertyNode* switches = avGetNode("/controls/switches", true);
    // Offsets 92 and 108 are engine 0's entries in the per-engine switch arrays. With an engine
    // count of 0 they carry nothing, and the local switches keep their state.
    if (engines > 0) {
        switches->setBoolValue("master-bat", f.getU32(92) != 0);
        switches->setBoolValue("master-alt", f.getU32(108) != 0);
    }
    switches->setBoolValue("master-avionics", f.getU32(540) != 0);
    KSPropertyNode* environment = avGetNode("/environment", true);
    environment->setDoubleValue("wind-speed-kt", f.getF64(576));
    environment->setDoubleValue("wind-from-heading-deg", f.getF64(584));
    environment->setDoubleValue("turbulence/magnitude-norm", f.getF64(592));
    // The variation is at 624, not 616: the double between it and the pressure is the ground
    // elevation, which is not applied here.
    environment->setDoubleValue("magnetic-variation-deg", f.getF64(624));
    avSetDouble("/environment/temperature-degc", f.getF64(600));
    avSetDouble("/environment/pressure-sea-level-inhg", f.getF64(608));
    avSetBool("/hazards/icing/wing", f.getU32(632) != 0);
    KSPropertyNode* radios = avGetNode("/radios", true);
    radios->setDoubleValue("comm/frequencies/selected-mhz[0]", host.getF64(544));
    radios->setDoubleValue("nav/frequencies/selected-mhz[0]", host.getF64(560));
    radios->setDoubleValue("nav[1]/frequencies/selected-mhz[0]", host.getF64(568));
    avSetDouble("/sim/speed-up", double(f.getU32(636)));
    if (honor_freezes) {
        const uint32_t freeze = f.getU32(640);
        KSPropertyNode* z = avGetNode("/sim/freeze", true);
        z->setBoolValue("master", (freeze & 1u) != 0);
        z->setBoolValue("position", (freeze & 2u) != 0);
        z->setBoolValue("fuel", (freeze & 4u) != 0);
    }
}

// Turns two radials into a needle deflection between -90 and 90 degrees. The difference is wrapped
// to the half circle, then folded about 90, so the needle reads alike toward and away from the
// station. Radials 350 and 10 give 340, wrapped to -20. A difference of 170 folds to 10, and one
// of -170 to -10.
float avGuiHeadingDeflection(double reciprocalRadialDeg, double targetRadialDeg)
{
    float d = float(reciprocalRadialDeg - targetRadialDeg);
    // Written as a negated range test so that NaN, which fails both comparisons, also becomes 0.
    // The bound keeps the loops below short, at most three steps from 1000; an infinite difference
    // would never leave them.
    if (!(d >= -1000 && d <= 1000))
        d = 0;
    while (d > 180)
        d -= 360;
    while (d < -180)
        d += 360;
    if (std::fabs(d) > 90)
        d = d >= 0 ? 180 - d : -d - 180;
    return d;
}

namespace {

// The eight nav nodes the GUI writer reads every tick, resolved once per property tree.
struct GuiNavNodes {
    KSPropertyNode_ptr root;
    KSPropertyNode_ptr frequency, targetRadial, inRange, navLoc, gsDistance, navDistance, reciprocalRadial, gsNeedle;

    // Must run before the members are used, on each call of the writer. As long as the root is the
    // same it costs one lookup; otherwise all eight nodes are found or created, so the writer can
    // use them without null checks.
    void resolve()
    {
        KSPropertyNode* current = avGetNode("/", true);
        if (root.get() == current)
            return;
        root = current;
        frequency = avGetNode("/instrumentation/nav/frequencies/selected-mhz", true);
        targetRadial = avGetNode("/instrumentation/nav/radials/target-radial-deg", true);
        inRange = avGetNode("/instrumentation/nav/in-range", true);
        navLoc = avGetNode("/instrumentation/nav/nav-loc", true);
        gsDistance = avGetNode("/instrumentation/nav/gs-distance", true);
        navDistance = avGetNode("/instrumentation/nav/nav-distance", true);
        reciprocalRadial = avGetNode("/instrumentation/nav/radials/reciprocal-radial-deg", true);
        gsNeedle = avGetNode("/instrumentation/nav/gs-needle-deflection", true);
    }
};

} // namespace

// Fills the GUI packet, always in host byte order, so both ends need the same endianness.
// Positions and attitude go out in radians and altitudes in metres, the latter as a float here and
// not a double.
void AVProps2NetGUI(AVNetGUI* packet)
{
    static GuiNavNodes nav;
    nav.resolve();
    std::memset(packet->bytes, 0, AVNetGUI::SIZE);
    Fields f(packet->bytes, false);
    FlightStateProperties fs;
    f.putU32(0, AVNetGUI::AV_NET_GUI_VERSION);
    f.putF64(8, fs.get_Longitude_deg() * kDegToRadF);
    f.putF64(16, fs.get_Latitude_deg() * kDegToRadF);
    f.putF32(24, fs.get_Altitude() * 0.3048);
    f.putF32(32, fs.get_Phi_deg() * kDegToRad);
    f.putF32(36, fs.get_Theta_deg() * kDegToRad);
    f.putF32(40, fs.get_Psi_deg() * kDegToRad);
    f.putF32(44, fs.get_V_calibrated_kts());
    f.putF32(48, fs.get_Climb_Rate());
    f.putU32(52, AVNetGUI::AV_MAX_TANKS);
    for (int i = 0; i < AVNetGUI::AV_MAX_TANKS; ++i)
        f.putF32(56 + 4 * size_t(i), avGetNode("/consumables/fuel/tank", i, true)->getDoubleValue("level-gal_us"));
    f.putU32(72, currentTimeWord());
    f.putI32(76, avGetInt("/sim/time/warp"));
    f.putF32(80, fs.get_Runway_altitude_m());
    f.putF32(84, nav.frequency->getDoubleValue());
    f.putF32(88, nav.targetRadial->getDoubleValue());
    f.putU32(92, nav.inRange->getBoolValue() ? 1 : 0);
    const bool loc = nav.navLoc->getBoolValue();
    // On a localizer the distance is the one to the glide slope, otherwise the one to the station.
    // Both are in metres and the factor is 1/1852, so 18520 m is sent as 10 nautical miles.
    f.putF32(96, (loc ? nav.gsDistance : nav.navDistance)->getDoubleValue() * 0.0005399568034557235);
    f.putF32(100, avGuiHeadingDeflection(nav.reciprocalRadial->getDoubleValue(), nav.targetRadial->getDoubleValue()));
    // A needle value of 2.5 is sent as 0.5. Without a localizer -9999 marks the glide slope as
    // absent, and AVNetNativeGUI2Props stores that number in the needle property as it is.
    f.putF32(104, loc ? nav.gsNeedle->getDoubleValue() / 5.0 : -9999.0);
}

// Applies a GUI packet, with the same two gates as the flight-dynamics reader: version first, then
// finite position and attitude, both before anything is set.
void AVNetNativeGUI2Props(AVNetGUI* packet)
{
    const Fields f(packet->bytes, false);
    const uint32_t version = f.getU32(0);
    if (version != AVNetGUI::AV_NET_GUI_VERSION) {
        static KSRepeatedMessage mismatch;
        const std::string lines[] = {"Error: version mismatch in AVNetNativeGUI2Props()",
                                     "\tread " + std::to_string(version) + " need " +
                                         std::to_string(AVNetGUI::AV_NET_GUI_VERSION),
                                     "\tNeed to upgrade net_fdm and recompile."};
        logMismatch(mismatch, lines);
        return;
    }
    const double finiteCheck = f.getF64(8) + f.getF64(16) + f.getF32(24) + f.getF32(32) + f.getF32(36) + f.getF32(40);
    if (!std::isfinite(finiteCheck)) {
        static KSRepeatedMessage notFinite;
        KS_LOG_REPEATED(notFinite, KS_IO, KS_ALERT,
                        "A native GUI packet with a position or attitude that is not finite is dropped");
        return;
    }
    FlightStateProperties fs;
    fs.set_Latitude(f.getF64(16));
    fs.set_Longitude(f.getF64(8));
    fs.set_Altitude(f.getF32(24) * kMetresToFeet);
    fs.set_Euler_Angles(f.getF32(32), f.getF32(36), f.getF32(40));
    fs.set_V_calibrated_kts(f.getF32(44));
    fs.set_Climb_Rate(f.getF32(48));
    const int tanks = int(std::min<uint32_t>(f.getU32(52), AVNetGUI::AV_MAX_TANKS));
    for (int i = 0; i < tanks; ++i)
        avGetNode("/consumables/fuel/tank", i, true)->setDoubleValue("level-gal_us", f.getF32(56 + 4 * size_t(i)));
    // Zero means the sender had no time yet, so an existing override stays. Widening from unsigned
    // keeps seconds above 2147483647 positive.
    if (const uint32_t time = f.getU32(72))
        avSetLong("/sim/time/cur-time-override", int64_t(time));
    avSetInt("/sim/time/warp", f.getI32(76));
    avSetDouble("/instrumentation/nav[0]/frequencies/selected-mhz", f.getF32(84));
    avSetBool("/instrumentation/nav[0]/in-range", f.getU32(92) != 0);
    // Distance and heading deflection go to display properties, not to the nodes the writer took
    // them from, since the packet holds the computed results and not the radials and metres behind
    // them.
    avSetDouble("/instrumentation/dme/indicated-distance-nm", f.getF32(96));
    avSetDouble("/instrumentation/nav[0]/heading-needle-deflection", f.getF32(100));
    avSetDouble("/instrumentation/nav[0]/gs-needle-deflection", f.getF32(104));
}
