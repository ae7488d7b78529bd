/*
 * Sends one fixed-size binary packet of flight, engine and fuel values per update, and reads past
 * any packets that arrive. The constructor zeroes the packet and looks up the nodes of the kHeld
 * table once; fill() then copies each value to its byte offset, and process() writes the packet to
 * the channel. Values outside that table come from the flight state or are read by path from the
 * property root. The offsets are the wire layout, so a change to any of them changes what the
 * receiver decodes.
 */
#include "src/Network/opengc.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"

#include <cstdio>
#include <cstring>

namespace {

// Agrees with pi/180 to eight significant digits only, so exchanging it for the exact value would
// alter the low bits of the three rates sent.
constexpr double kDegToRad = 0.01745329238474369;

// The held nodes in the order they are made, each with the offset of the double it fills
// and its factor; the last one is held but not sent.
struct HeldField {
    const char* path;
    size_t offset;
    double factor;
};

// Row i belongs to _nodes[i], so rows may be moved only as a whole, and the unsent row must stay
// last. Its offset 0 is the place of the packet version, which sending it would overwrite. The
// fuel rows are scaled by 0.001: 2500 becomes 2.5.
constexpr HeldField kHeld[AVOpenGC::kHeldNodes] = {
    {"/environment/pressure-inhg[0]", 856, 1},
    {"/environment/temperature-degc[0]", 840, 1},
    {"/environment/wind-from-heading-deg[0]", 888, 1},
    {"/environment/wind-speed-kt[0]", 880, 1},
    {"/environment/magnetic-variation-deg[0]", 40, 1},
    {"/position/latitude-deg", 16, 1},
    {"/position/longitude-deg", 24, 1},
    {"/position/altitude-ft", 32, 1},
    {"/position/altitude-agl-ft", 80, 1},
    {"/orientation/pitch-deg[0]", 48, 1},
    {"/orientation/roll-deg[0]", 56, 1},
    {"/orientation/heading-magnetic-deg[0]", 64, 1},
    {"/fdm/tessim/aero/beta-rad[0]", 168, 1},
    {"/fdm/tessim/aero/betadot-rad_sec[0]", 176, 1},
    {"/velocities/airspeed-kt[0]", 88, 1},
    {"/velocities/vertical-speed-fps[0]", 104, 1},
    {"/velocities/mach[0]", 112, 1},
    {"/surface-positions/left-aileron-pos-norm", 184, 1},
    {"/surface-positions/right-aileron-pos-norm", 192, 1},
    {"/surface-positions/elevator-pos-norm", 208, 1},
    {"/surface-positions/elevator_trim-pos-norm", 216, 1},
    {"/surface-positions/rudder-pos-norm", 224, 1},
    {"/surface-positions/flap-pos-norm", 240, 1},
    {"/controls/flight/flaps", 248, 1},
    {"/controls/gear/brake-parking", 296, 1},
    {"/engines/engine/EGT_degC[0]", 408, 1},
    {"/engines/engine[1]/EGT_degC[0]", 416, 1},
    {"/engines/engine[2]/EGT_degC[0]", 424, 1},
    {"/engines/engine[3]/EGT_degC[0]", 432, 1},
    {"/engines/engine/EPR[0]", 376, 1},
    {"/engines/engine[1]/EPR[0]", 384, 1},
    {"/engines/engine[2]/EPR[0]", 392, 1},
    {"/engines/engine[3]/EPR[0]", 400, 1},
    {"/engines/engine/N1[0]", 344, 1},
    {"/engines/engine[1]/N1[0]", 352, 1},
    {"/engines/engine[2]/N1[0]", 360, 1},
    {"/engines/engine[3]/N1[0]", 368, 1},
    {"/engines/engine/N2[0]", 440, 1},
    {"/engines/engine[1]/N2[0]", 448, 1},
    {"/engines/engine[2]/N2[0]", 456, 1},
    {"/engines/engine[3]/N2[0]", 464, 1},
    {"/engines/engine/oil-temp-degF[0]", 568, 1},
    {"/engines/engine[1]/oil-temp-degF[0]", 576, 1},
    {"/engines/engine[2]/oil-temp-degF[0]", 584, 1},
    {"/engines/engine[3]/oil-temp-degF[0]", 592, 1},
    {"/consumables/fuel/tank/level-lb[0]", 768, 0.001},
    {"/consumables/fuel/tank[1]/level-lb[0]", 776, 0.001},
    {"/consumables/fuel/tank[2]/level-lb[0]", 784, 0.001},
    {"/consumables/fuel/tank[3]/level-lb[0]", 792, 0.001},
    {"/consumables/fuel/tank[4]/level-lb[0]", 800, 0.001},
    {"/consumables/fuel/tank[5]/level-lb[0]", 808, 0.001},
    {"/consumables/fuel/tank[6]/level-lb[0]", 816, 0.001},
    {"/consumables/fuel/tank[7]/level-lb[0]", 824, 0.001},
    {"/fdm/tessim/aero/alphadot-rad_sec[0]", 160, 1},
    {"/fdm/tessim/aero/betadot-rad_sec[0]", 0, 1},
};
constexpr int kSentHeldNodes = AVOpenGC::kHeldNodes - 1;

// Engine values read by path on each fill: the path's printf form and the first offset.
struct EngineRead {
    const char* format;
    size_t offset;
};

// Each row covers four engines in consecutive doubles, so fuel flow fills offsets 472, 480, 488
// and 496. Adding a row also means enlarging ReadPaths::engine and the loops that run to 3.
constexpr EngineRead kEngineReads[] = {
    {"/engines/engine[%d]/fuel-flow-gph", 472},
    {"/engines/engine[%d]/oil-pressure-psi", 536},
    {"/engines/engine[%d]/hyd-pressure-psi", 632},
};

constexpr size_t kTanksOffset = 768;
constexpr size_t kTotalFuelOffset = 832;

// The paths of the per-fill reads, made once.
struct ReadPaths {
    char gearPosition[5][40];
    char engine[3][4][48];
    ReadPaths()
    {
        for (int i = 0; i < 5; ++i)
            std::snprintf(gearPosition[i], sizeof gearPosition[i], "/gear/gear[%d]/position-norm", i);
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 4; ++i)
                std::snprintf(engine[k][i], sizeof engine[k][i], kEngineReads[k].format, i);
    }
};

const ReadPaths& readPaths()
{
    // Built on the first call and kept, so the later fills format no strings.
    static const ReadPaths paths;
    return paths;
}

// Without a property root the result is 0; the same value is passed as the default for the lookup.
double read(KSPropertyNode* root, const char* path) { return root ? root->getDoubleValue(path, 0.0) : 0.0; }
bool readBool(KSPropertyNode* root, const char* path) { return root && root->getBoolValue(path, false); }

} // namespace

AVOpenGC::AVOpenGC()
{
    // These zeros are what the receiver sees between the fields, because fill() writes only the
    // fields themselves.
    std::memset(_packet, 0, sizeof _packet);
    for (int i = 0; i < kHeldNodes; ++i)
        _nodes[i] = avGetNode(kHeld[i].path, true);
}

AVOpenGC::~AVOpenGC() = default;

bool AVOpenGC::open()
{
    if (enabled()) {
        KS_LOG(KS_IO, KS_ALERT, "This shouldn't happen, but the channel is already in use, ignoring");
        return false;
    }
    return AVProtocol::open();
}

bool AVOpenGC::close()
{
    set_enabled(false);
    return channel() ? channel()->close() : false;
}

namespace {
// The bytes are copied in the host's own order; memcpy avoids writing a double through a byte
// pointer. The offset plus 8 must stay within the packet, as nothing checks it here.
inline void put(uint8_t* packet, size_t offset, double v) { std::memcpy(packet + offset, &v, sizeof v); }
} // namespace

void AVOpenGC::fill()
{
    // Every fill writes the same fields and nothing else writes the packet, so the bytes
    // between them keep the zeros of construction.
    uint8_t* p = _packet;
    const int32_t version = kVersion;
    std::memcpy(p, &version, sizeof version);

    for (int i = 0; i < kSentHeldNodes; ++i)
        put(p, kHeld[i].offset, _nodes[i]->getDoubleValue() * kHeld[i].factor);
    double total = 0.0;
    for (size_t t = 0; t < 8; ++t) {
        double tank;
        // The tanks are summed from the packet, so the total carries the same 0.001 scale; this
        // must run after the loop that fills them. Tanks of 2.5 and 1.5 with the others empty give
        // 4.0.
        std::memcpy(&tank, p + kTanksOffset + 8 * t, sizeof tank);
        total += tank;
    }
    put(p, kTotalFuelOffset, total);

    put(p, 96, _fdmState.get_V_ground_speed());
    put(p, 120, _fdmState.get_V_equiv_kts());
    // The flight state gives these rates in degrees per second and the packet carries radians: 10
    // becomes about 0.1745.
    put(p, 128, _fdmState.get_Phi_dot_degps() * kDegToRad);
    put(p, 136, _fdmState.get_Theta_dot_degps() * kDegToRad);
    put(p, 144, _fdmState.get_Psi_dot_degps() * kDegToRad);
    put(p, 152, _fdmState.get_Alpha());

    KSPropertyNode* root = theGlobalState ? theGlobalState->getPropRoot() : nullptr;
    const ReadPaths& paths = readPaths();
    for (size_t i = 0; i < 5; ++i)
        put(p, 256 + 8 * i, read(root, paths.gearPosition[i]));
    // The two ground-contact flags are single bytes, not doubles. The first is 1 only when gear 1
    // and gear 2 both report weight on wheels; the second stands for gear 0 alone.
    p[304] = readBool(root, "/gear/gear[1]/wow") && readBool(root, "/gear/gear[2]/wow") ? 1 : 0;
    p[305] = readBool(root, "/gear/gear[0]/wow") ? 1 : 0;
    for (size_t k = 0; k < 3; ++k)
        for (size_t i = 0; i < 4; ++i)
            put(p, kEngineReads[k].offset + 8 * i, read(root, paths.engine[k][i]));
    put(p, 896, read(root, "/environment/sea-level-pressure-inhg"));
}

bool AVOpenGC::process()
{
    KSIOChannel* ch = channel();
    if (!ch)
        return false;
    // Only the plain directions do any work; with another one the update passes without traffic
    // and still returns true.
    switch (direction()) {
    case AVProtocolDirection::out:
        fill();
        if (ch->write(reinterpret_cast<const char*>(_packet), kPacketSize) == 0) {
            KS_LOG(KS_IO, KS_ALERT, "Error writing data.");
            return false;
        }
        break;
    case AVProtocolDirection::in: {
        // Received packets are read past, into a buffer of their own: the packet sent keeps
        // its zeros.
        char bytes[kPacketSize];
        // A file gives up one packet per update, since the loop used for other channels would run
        // through all of it at once. There, reading goes on until a short or failed read, so
        // waiting packets do not build up. The bytes are dropped in both cases.
        if (ch->get_type() == KSIOChannel::ksFileType) {
            if (ch->read(bytes, kPacketSize) == kPacketSize)
                KS_LOG(KS_IO, KS_DEBUG, "Success reading data.");
        } else {
            while (ch->read(bytes, kPacketSize) == kPacketSize)
                KS_LOG(KS_IO, KS_DEBUG, "Success reading data.");
        }
        break;
    }
    default:
        break;
    }
    return true;
}
