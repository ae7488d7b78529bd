// The device protocols' packets and records. Filling the glass-cockpit packet and building
// the PVE, RUL and RAY motion packets from the property tree, 10^6 times each, against
// hand-written code that reads the same properties the same way (held nodes where the
// protocol holds them, paths where it looks them up, the flight-state accessor where it
// uses that), does the same arithmetic and stores
// each field with memcpy and a byte swap where the packet wants one: the floor of reading
// the values and putting them in place. And the AV400 records of one tick, whose length
// must fit the 960 bytes a second of a 9600-baud serial link at 1 Hz and whose build must
// stay under 10 µs.

#include "src/Environment/gravity.hpp"
#include "src/FDM/flight_properties.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Network/av400sim.hpp"
#include "src/Network/opengc.hpp"
#include "src/Network/pve.hpp"
#include "src/Network/ray.hpp"
#include "src/Network/rul.hpp"

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int64_t kPackets = 1000000;

struct Held {
    KSPropertyNode_ptr node;
    size_t offset;
    double factor;
};

// The glass-cockpit fields as a hand-written writer would list them.
std::vector<Held> glassCockpitHeld()
{
    std::vector<Held> h;
    auto add = [&h](const std::string& path, size_t offset, double factor = 1) {
        h.push_back({avGetNode(path, true), offset, factor});
    };
    add("/environment/pressure-inhg", 856);
    add("/environment/temperature-degc", 840);
    add("/environment/wind-from-heading-deg", 888);
    add("/environment/wind-speed-kt", 880);
    add("/environment/magnetic-variation-deg", 40);
    add("/position/latitude-deg", 16);
    add("/position/longitude-deg", 24);
    add("/position/altitude-ft", 32);
    add("/position/altitude-agl-ft", 80);
    add("/orientation/pitch-deg", 48);
    add("/orientation/roll-deg", 56);
    add("/orientation/heading-magnetic-deg", 64);
    add("/fdm/tessim/aero/beta-rad", 168);
    add("/fdm/tessim/aero/betadot-rad_sec", 176);
    add("/velocities/airspeed-kt", 88);
    add("/velocities/vertical-speed-fps", 104);
    add("/velocities/mach", 112);
    const char* surfaces[] = {"left-aileron-pos-norm", "right-aileron-pos-norm", "elevator-pos-norm",
                              "elevator_trim-pos-norm", "rudder-pos-norm", "flap-pos-norm"};
    const size_t surfaceAt[] = {184, 192, 208, 216, 224, 240};
    for (size_t i = 0; i < 6; ++i)
        add(std::string("/surface-positions/") + surfaces[i], surfaceAt[i]);
    add("/controls/flight/flaps", 248);
    add("/controls/gear/brake-parking", 296);
    const std::pair<const char*, size_t> engine[] = {
        {"EGT_degC", 408}, {"EPR", 376}, {"N1", 344}, {"N2", 440}, {"oil-temp-degF", 568}};
    for (const auto& [name, at] : engine)
        for (size_t i = 0; i < 4; ++i)
            add("/engines/engine[" + std::to_string(i) + "]/" + name, at + 8 * i);
    for (size_t i = 0; i < 8; ++i)
        add("/consumables/fuel/tank[" + std::to_string(i) + "]/level-lb", 768 + 8 * i, 0.001);
    add("/fdm/tessim/aero/alphadot-rad_sec", 160);
    return h;
}

struct Read {
    std::string path;
    size_t offset;
};

std::vector<Read> glassCockpitReads()
{
    std::vector<Read> r;
    for (size_t i = 0; i < 5; ++i)
        r.push_back({"/gear/gear[" + std::to_string(i) + "]/position-norm", 256 + 8 * i});
    const std::pair<const char*, size_t> engine[] = {
        {"fuel-flow-gph", 472}, {"oil-pressure-psi", 536}, {"hyd-pressure-psi", 632}};
    for (const auto& [name, at] : engine)
        for (size_t i = 0; i < 4; ++i)
            r.push_back({"/engines/engine[" + std::to_string(i) + "]/" + name, at + 8 * i});
    r.push_back({"/environment/sea-level-pressure-inhg", 896});
    return r;
}

struct Tree {
    std::unique_ptr<AVGlobals> globals = std::make_unique<AVGlobals>();
    std::vector<Held> held;
    std::vector<Read> reads;
    KSPropertyNode* root = nullptr;
    Tree()
    {
        theGlobalState = globals.get();
        root = globals->getPropRoot();
        held = glassCockpitHeld();
        reads = glassCockpitReads();
        // Every field's property has a value, as in a running simulator.
        double v = 0.25;
        for (const Held& h : held)
            h.node->setDoubleValue(v += 0.125);
        for (const Read& r : reads)
            avSetDouble(r.path, v += 0.125);
        for (const char* path : {"/velocities/groundspeed-kt", "/velocities/equivalent-kt",
                                 "/orientation/roll-rate-degps", "/orientation/pitch-rate-degps",
                                 "/orientation/yaw-rate-degps", "/orientation/alpha-deg", "/velocities/wBody-fps",
                                 "/orientation/heading-deg", "/accelerations/pilot/x-accel-fps_sec",
                                 "/accelerations/pilot/y-accel-fps_sec", "/accelerations/pilot/z-accel-fps_sec"})
            avSetDouble(path, v += 0.125);
        for (int i = 0; i < 3; ++i)
            avSetBool("/gear/gear[" + std::to_string(i) + "]/wow", true);
        avSetDouble("/orientation/roll-deg", 12.5);
        avSetDouble("/orientation/pitch-deg", -3.25);
        avSetDouble("/orientation/heading-deg", 271.5);
    }
    ~Tree()
    {
        globals.reset();
        theGlobalState = nullptr;
    }
};

Tree* tree = nullptr;

void putDouble(uint8_t* p, size_t offset, double v) { std::memcpy(p + offset, &v, 8); }

// The glass-cockpit row reads both sides from one loop (PairedRuns): each repetition runs a
// pass of kGlassCockpitPackets packets of each side, one right after the other, which of them
// first taking turns, each in the processor time of the thread and reported as its time a
// packet, and the row is the median of the repetitions' own ratios. Read apart, five runs of
// 10^6 packets a side each in a stretch of its own, the row read 0.93-1.02 over seven quiet
// runs of the same code, a side's runs moving by 6 % from one stretch to the next.
constexpr int64_t kGlassCockpitPackets = kPackets / 4;

double glassCockpitFillSeconds(std::string&)
{
    AVOpenGC gc;
    const double seconds = keelson::bench::threadSeconds([&] {
        for (int64_t i = 0; i < kGlassCockpitPackets; ++i) {
            gc.fill();
            benchmark::DoNotOptimize(gc.packet());
        }
    });
    return seconds / double(kGlassCockpitPackets);
}

double glassCockpitHandSeconds(std::string&)
{
    alignas(8) uint8_t p[AVOpenGC::kPacketSize];
    KSPropertyNode* root = tree->root;
    FlightStateProperties fdm;
    constexpr double kDegToRad = 0.01745329238474369;
    const double seconds = keelson::bench::threadSeconds([&] {
        for (int64_t i = 0; i < kGlassCockpitPackets; ++i) {
            std::memset(p, 0, sizeof p);
            const int32_t version = 4;
            std::memcpy(p, &version, 4);
            double total = 0;
            for (const Held& h : tree->held) {
                const double v = h.node->getDoubleValue() * h.factor;
                putDouble(p, h.offset, v);
                if (h.offset >= 768 && h.offset < 832)
                    total += v;
            }
            putDouble(p, 832, total);
            putDouble(p, 96, fdm.get_V_ground_speed());
            putDouble(p, 120, fdm.get_V_equiv_kts());
            putDouble(p, 128, fdm.get_Phi_dot_degps() * kDegToRad);
            putDouble(p, 136, fdm.get_Theta_dot_degps() * kDegToRad);
            putDouble(p, 144, fdm.get_Psi_dot_degps() * kDegToRad);
            putDouble(p, 152, fdm.get_Alpha());
            for (const Read& r : tree->reads)
                putDouble(p, r.offset, root->getDoubleValue(r.path.c_str(), 0.0));
            p[304] = root->getBoolValue("/gear/gear[1]/wow", false) && root->getBoolValue("/gear/gear[2]/wow", false);
            p[305] = root->getBoolValue("/gear/gear[0]/wow", false);
            benchmark::DoNotOptimize(p);
        }
    });
    return seconds / double(kGlassCockpitPackets);
}

keelson::bench::PairedRuns& glassCockpitRuns()
{
    static keelson::bench::PairedRuns runs;
    return runs;
}

void BM_GlassCockpit_Fill(benchmark::State& state)
{
    glassCockpitRuns().run(state, true, glassCockpitFillSeconds, glassCockpitHandSeconds);
}

void BM_GlassCockpit_Hand(benchmark::State& state)
{
    glassCockpitRuns().run(state, false, glassCockpitFillSeconds, glassCockpitHandSeconds);
}

template <class P>
void buildPackets(benchmark::State& state)
{
    P protocol;
    for (auto _ : state) {
        protocol.build_message();
        benchmark::DoNotOptimize(protocol.packet());
    }
}

void BM_Pve_Build(benchmark::State& state) { buildPackets<AVPVE>(state); }
void BM_Ray_Build(benchmark::State& state) { buildPackets<AVRAY>(state); }

double wrap(double a, bool closedBelow)
{
    if (closedBelow)
        while (a < -180.0)
            a += 360.0;
    else
        while (a <= -180.0)
            a += 360.0;
    while (a > 180.0)
        a -= 360.0;
    return a;
}

constexpr double kPi = 3.141592653589793;

// The roll and pitch of the guarded RUL writer, each folded and wrapped: false when a read is
// not finite, which sends nothing.
bool foldedAttitude(const FlightStateProperties& fdm, bool closedBelow, double& roll, double& pitch)
{
    const double phi = fdm.get_Phi_deg();
    const double theta = fdm.get_Theta_deg();
    if (!std::isfinite(phi) || !std::isfinite(theta))
        return false;
    // An angle many turns away is folded near the range before the wrap, as the protocol folds
    // it: the wrap's loops alone would take off a turn a step.
    const auto folded = [closedBelow](double a) {
        return wrap(std::fabs(a) > 720.0 ? std::fmod(a, 360.0) : a, closedBelow);
    };
    roll = folded(phi * kPi / 180 * 57.29577951308232);
    pitch = folded(theta * kPi / 180 * 57.29577951308232);
    return true;
}

void BM_Pve_Hand(benchmark::State& state)
{
    FlightStateProperties fdm;
    uint8_t p[8];
    for (auto _ : state) {
        const double roll = wrap(fdm.get_Phi_deg() * kPi / 180 * 57.29577951308232, false);
        const double pitch = wrap(fdm.get_Theta_deg() * kPi / 180 * 57.29577951308232, false);
        const double heave = fdm.get_wBody();
        const uint16_t words[3] = {htons(uint16_t(int32_t(roll * 32768 / 180))),
                                   htons(uint16_t(int32_t(pitch * 32768 / 180))), htons(uint16_t(int32_t(heave * 128)))};
        p[0] = 'p';
        std::memcpy(p + 1, words, 6);
        p[7] = '\n';
        benchmark::DoNotOptimize(p);
    }
}

// The PVE packet as a hand-written writer that keeps the same guards as the protocol would
// write it: a read that is not finite sends nothing, an angle many turns away is folded near
// the range before the wrap, the heave is kept within the 32-bit range before its truncation
// (a cast of a value outside it is undefined), and the debug trace is asked for. The guards
// are work the protocol must do; the bare reference above skips them.
void BM_Pve_HandGuarded(benchmark::State& state)
{
    FlightStateProperties fdm;
    uint8_t p[8];
    auto guardedWrap = [](double a) {
        if (std::fabs(a) > 720.0)
            a = std::fmod(a, 360.0);
        return wrap(a, false);
    };
    for (auto _ : state) {
        const double phi = fdm.get_Phi_deg();
        const double theta = fdm.get_Theta_deg();
        const double heave = fdm.get_wBody();
        if (!std::isfinite(phi) || !std::isfinite(theta) || !std::isfinite(heave))
            continue;
        const double roll = guardedWrap(phi * kPi / 180 * 57.29577951308232);
        const double pitch = guardedWrap(theta * kPi / 180 * 57.29577951308232);
        const double h = heave * 128;
        const int32_t heaveWord = h >= 2147483647.0 ? 2147483647 : h <= -2147483648.0 ? -2147483647 - 1 : int32_t(h);
        const uint16_t words[3] = {htons(uint16_t(int32_t(roll * 32768 / 180))),
                                   htons(uint16_t(int32_t(pitch * 32768 / 180))), htons(uint16_t(heaveWord))};
        p[0] = 'p';
        std::memcpy(p + 1, words, 6);
        p[7] = '\n';
        if (ksLogStream().wouldLog(KS_IO, KS_DEBUG))
            std::printf("%d %d %d\n", int16_t(ntohs(words[0])), int16_t(ntohs(words[1])), int16_t(ntohs(words[2])));
        benchmark::DoNotOptimize(p);
    }
}

void BM_Rul_Hand(benchmark::State& state)
{
    FlightStateProperties fdm;
    uint8_t p[4];
    for (auto _ : state) {
        const double roll = wrap(fdm.get_Phi_deg() * kPi / 180 * 57.29577951308232, true);
        const double pitch = wrap(fdm.get_Theta_deg() * kPi / 180 * 57.29577951308232, true);
        p[0] = 'p';
        p[1] = uint8_t(1 + int32_t((roll + 180) * 255 / 360));
        p[2] = uint8_t(1 + int32_t((pitch + 180) * 255 / 360));
        p[3] = '\n';
        benchmark::DoNotOptimize(p);
    }
}

// The RUL packet as a hand-written writer that keeps the same guards as the protocol writes
// it with: a read that is not finite sends nothing, an angle many turns away is folded near
// the range before the wrap, and the debug trace is asked for. The guards are work the
// protocol must do; the bare reference above skips them.
void packRulGuarded(const FlightStateProperties& fdm, uint8_t (&p)[4])
{
    double roll = 0, pitch = 0;
    if (!foldedAttitude(fdm, true, roll, pitch))
        return;
    p[0] = 'p';
    p[1] = uint8_t(1 + int32_t((roll + 180) * 255 / 360));
    p[2] = uint8_t(1 + int32_t((pitch + 180) * 255 / 360));
    p[3] = '\n';
    if (ksLogStream().wouldLog(KS_IO, KS_DEBUG))
        std::printf("p %d %d\n", int(p[1]), int(p[2]));
    benchmark::DoNotOptimize(p);
}

// The RUL row reads both sides from one loop (PairedRuns): each repetition runs a pass of
// kPackets packets of each side, one right after the other, which of them first taking
// turns, each in the processor time of the thread and reported as its time a packet, and the
// row is the median of the repetitions' own ratios. The two differ by a dozen instructions of
// some 540 a packet, but where the stack lay when the program started could make one side's
// packets 7-10 % slower than the other's for the whole run (the same build, its addresses
// fixed and its start-up stack moved by 448 or 512 bytes, read 1.08-1.09 in every run, by
// 704 bytes 0.92, by others 1.00), most likely where a store of one side's own to the stack
// and a load of the shared look-ups fell at the same offset in a page. So each pass runs on
// its own stretch of the stack, the n-th pass of both sides on the same one, the repetitions'
// stretches spread over a page, and the median of the ratios is taken over where the stack
// may lie, for both sides alike.
constexpr std::size_t kStackStride = 272, kPageBytes = 4096;

/// Runs `pass` with the stack moved down by a stretch of its own for each call of `side`: the
/// n-th call of each side is moved by the same number of bytes.
double onStackStretch(int side, double (*pass)())
{
    static std::size_t calls[2] = {0, 0};
    const std::size_t bytes = 16 + (calls[side]++ * kStackStride) % kPageBytes;
    void* below = __builtin_alloca(bytes);
    benchmark::DoNotOptimize(below);
    return pass();
}

[[gnu::noinline]] double rulOursPass()
{
    AVRUL protocol;
    const double seconds = keelson::bench::threadSeconds([&] {
        for (int64_t i = 0; i < kPackets; ++i) {
            protocol.build_message();
            benchmark::DoNotOptimize(protocol.packet());
        }
    });
    return seconds / double(kPackets);
}

[[gnu::noinline]] double rulGuardedPass()
{
    FlightStateProperties fdm;
    uint8_t p[4] = {};
    const double seconds = keelson::bench::threadSeconds([&] {
        for (int64_t i = 0; i < kPackets; ++i)
            packRulGuarded(fdm, p);
    });
    return seconds / double(kPackets);
}

double rulOursSeconds(std::string&) { return onStackStretch(0, rulOursPass); }
double rulGuardedSeconds(std::string&) { return onStackStretch(1, rulGuardedPass); }

keelson::bench::PairedRuns& rulRuns()
{
    static keelson::bench::PairedRuns runs;
    return runs;
}

void BM_Rul_Build(benchmark::State& state) { rulRuns().run(state, true, rulOursSeconds, rulGuardedSeconds); }
void BM_Rul_HandGuarded(benchmark::State& state) { rulRuns().run(state, false, rulOursSeconds, rulGuardedSeconds); }

uint16_t actuator(double x)
{
    return x < -kPi / 2 ? 0 : x > kPi / 2 ? 65535 : uint16_t(int32_t((std::sin(x) + 1) * 32767));
}

double wrapTurn(double c)
{
    while (c < -2.0943951023931953)
        c += 2 * kPi;
    while (c > 4.1887902047863905)
        c -= 2 * kPi;
    return c;
}

void BM_Ray_Hand(benchmark::State& state)
{
    FlightStateProperties fdm;
    const Environment::Gravity* gravity = Environment::Gravity::instance();
    double tiltRoll = 0, tiltPitch = 0, stage1 = 0, stage2 = 0, yaw = 0;
    uint8_t p[18];
    for (auto _ : state) {
        const double A = std::min(-3.0, 0.3 * fdm.get_A_Z_pilot());
        const double G = -gravity->getGravity(fdm.getPosition());
        double c0 = wrapTurn(fdm.get_Phi_deg() * kPi / 180);
        double c1 = wrapTurn(fdm.get_Theta_deg() * kPi / 180);
        double c2 = wrapTurn(fdm.get_Psi_deg() * kPi / 180);
        double b0 = 0.3 * fdm.get_A_Y_pilot();
        double b1 = 0.3 * fdm.get_A_X_pilot();
        tiltRoll += (b0 / A + c0 - tiltRoll) * 0.016666666666666666;
        b0 -= tiltRoll * A;
        c0 -= tiltRoll;
        tiltPitch += (b1 / A + c1 - tiltPitch) * 0.016666666666666666;
        b1 -= tiltPitch * A;
        c1 -= tiltPitch;
        stage1 += (G - A - stage1) * 0.05 * 0.5;
        stage2 += (stage1 - stage2) * 0.05 * 0.5;
        if (std::fabs(c2 - yaw) > kPi)
            yaw = yaw > c2 ? yaw - 2 * kPi : yaw + 2 * kPi;
        const double d = c2 - yaw;
        yaw += d * 0.05 * 0.2;
        if (std::fabs(d) > kPi / 2)
            yaw += d / 3;
        const double values[6] = {c0, c1, d, b0, b1, stage2};
        for (int k = 0; k < 6; ++k) {
            const uint16_t w = actuator(values[k] / AVRAY::kScale[k]);
            p[3 * k] = uint8_t(k);
            std::memcpy(p + 3 * k + 1, &w, 2);
        }
        benchmark::DoNotOptimize(p);
    }
}

// The same filters with the guards the protocol keeps: a state that is not finite sends
// nothing, an angle many turns away is folded with fmod before the turns are taken off, a
// filter value that overflowed starts again from 0 and a channel value that is not a number
// gives the middle word.
void BM_Ray_HandGuarded(benchmark::State& state)
{
    FlightStateProperties fdm;
    const Environment::Gravity* gravity = Environment::Gravity::instance();
    double tiltRoll = 0, tiltPitch = 0, stage1 = 0, stage2 = 0, yaw = 0;
    uint8_t p[18];
    auto fold = [](double c) { return wrapTurn(std::fabs(c) > 8 * kPi ? std::fmod(c, 2 * kPi) : c); };
    auto restart = [](double& v) {
        if (!std::isfinite(v))
            v = 0;
    };
    for (auto _ : state) {
        const double roll = fdm.get_Phi_deg(), pitch = fdm.get_Theta_deg(), heading = fdm.get_Psi_deg();
        const double ax = fdm.get_A_X_pilot(), ay = fdm.get_A_Y_pilot(), az = fdm.get_A_Z_pilot();
        const double g = gravity->getGravity(fdm.getPosition());
        if (!std::isfinite(roll) || !std::isfinite(pitch) || !std::isfinite(heading) || !std::isfinite(ax) ||
            !std::isfinite(ay) || !std::isfinite(az) || !std::isfinite(g))
            continue;
        const double A = std::min(-3.0, 0.3 * az);
        const double G = -g;
        double c0 = fold(roll * kPi / 180);
        double c1 = fold(pitch * kPi / 180);
        double c2 = fold(heading * kPi / 180);
        double b0 = 0.3 * ay;
        double b1 = 0.3 * ax;
        tiltRoll += (b0 / A + c0 - tiltRoll) * 0.016666666666666666;
        restart(tiltRoll);
        b0 -= tiltRoll * A;
        c0 -= tiltRoll;
        tiltPitch += (b1 / A + c1 - tiltPitch) * 0.016666666666666666;
        restart(tiltPitch);
        b1 -= tiltPitch * A;
        c1 -= tiltPitch;
        stage1 += (G - A - stage1) * 0.05 * 0.5;
        restart(stage1);
        stage2 += (stage1 - stage2) * 0.05 * 0.5;
        restart(stage2);
        if (std::fabs(c2 - yaw) > kPi)
            yaw = yaw > c2 ? yaw - 2 * kPi : yaw + 2 * kPi;
        const double d = c2 - yaw;
        yaw += d * 0.05 * 0.2;
        if (std::fabs(d) > kPi / 2)
            yaw += d / 3;
        restart(yaw);
        const double values[6] = {c0, c1, d, b0, b1, stage2};
        for (int k = 0; k < 6; ++k) {
            const double x = values[k] / AVRAY::kScale[k];
            const uint16_t w = x == x ? actuator(x) : uint16_t(32767);
            p[3 * k] = uint8_t(k);
            std::memcpy(p + 3 * k + 1, &w, 2);
        }
        benchmark::DoNotOptimize(p);
    }
}

template <class P>
void frames(benchmark::State& state)
{
    P protocol;
    for (auto _ : state) {
        protocol.build_message();
        benchmark::DoNotOptimize(protocol.frameData());
    }
    state.counters["bytes"] = double(protocol.frame().size());
}

void BM_AV400_Frame(benchmark::State& state) { frames<AVAV400>(state); }
void BM_AV400Sim_Frame(benchmark::State& state) { frames<AVAV400Sim>(state); }

BENCHMARK(BM_GlassCockpit_Fill)->Iterations(1)->Repetitions(15)->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_GlassCockpit_Hand)->Iterations(1)->Repetitions(15)->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Pve_Build)->Iterations(kPackets)->Repetitions(15)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Pve_HandGuarded)->Iterations(kPackets)->Repetitions(15)->Unit(benchmark::kNanosecond);
// The bare reference is kept as a row without a goal, in a thirtieth of the time it had.
BENCHMARK(BM_Pve_Hand)->Iterations(kPackets / 10)->Repetitions(5)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Rul_Build)->Iterations(1)->Repetitions(15)->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Rul_HandGuarded)->Iterations(1)->Repetitions(15)->UseManualTime()->Unit(benchmark::kNanosecond);
// The bare reference is kept as a row without a goal, in a thirtieth of the time it had.
BENCHMARK(BM_Rul_Hand)->Iterations(kPackets / 10)->Repetitions(5)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Ray_Build)->Iterations(kPackets)->Repetitions(15)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Ray_HandGuarded)->Iterations(kPackets)->Repetitions(15)->Unit(benchmark::kNanosecond);
// The unguarded filters are kept as a row without a goal, in a thirtieth of the time they had.
BENCHMARK(BM_Ray_Hand)->Iterations(kPackets / 10)->Repetitions(5)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_AV400_Frame)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AV400Sim_Frame)->Repetitions(5)->Unit(benchmark::kMicrosecond);

// One tick's frame of each AV400 protocol against the serial link: its bytes against the 960
// a second of 9600 baud at 1 Hz, its build time against 10 µs.
void printRecordLimits(const keelson::bench::RatioReporter& reporter)
{
    struct Limit {
        const char* name;
        const char* benchmark;
        size_t bytes;
    };
    AVAV400 av400;
    av400.build_message();
    AVAV400Sim sim;
    sim.build_message();
    const Limit limits[] = {{"AV400", "BM_AV400_Frame", av400.frame().size()},
                            {"AV400Sim", "BM_AV400Sim_Frame", sim.frame().size()}};
    for (const Limit& l : limits) {
        std::printf("%s records of one tick: %zu bytes\n", l.name, l.bytes);
        keelson::bench::printRatioLine(std::string(l.name) + " records of one tick, bytes",
                                       "960 bytes a second at 9600 baud, 1 Hz", double(l.bytes) / 960.0, 1.0);
        const double micros = reporter.timeOf(l.benchmark);
        if (micros >= 0)
            keelson::bench::printRatioLine(std::string(l.name) + " records of one tick, build time", "10 µs",
                                           micros / 10.0, 1.0);
    }
}

} // namespace

int main(int argc, char** argv)
{
    ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
    Tree made;
    tree = &made;
    // Ours and its reference take turns, so a busy machine's drift falls on both alike.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    argc = int(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios({
        {"BM_GlassCockpit_Fill", "BM_GlassCockpit_Hand", "filling the glass-cockpit packet",
         "the same reads stored with memcpy", 1.1, {}, true},
        {"BM_Pve_Build", "BM_Pve_HandGuarded", "building the PVE packet",
         "the same reads and guards packed with htons and memcpy", 1.1},
        {"BM_Pve_Build", "BM_Pve_Hand", "building the PVE packet", "the same reads packed with htons and memcpy", 0},
        {"BM_Rul_Build", "BM_Rul_HandGuarded", "building the RUL packet", "the same reads and guards packed by hand",
         1.1, {}, true},
        {"BM_Rul_Build", "BM_Rul_Hand", "building the RUL packet", "the same reads packed by hand", 0},
        {"BM_Ray_Build", "BM_Ray_HandGuarded", "building the RAY packet",
         "the same filters and guards packed with memcpy", 1.1},
        {"BM_Ray_Build", "BM_Ray_Hand", "building the RAY packet", "the same filters packed with memcpy", 0},
    });
    printRecordLimits(reporter);
    benchmark::Shutdown();
    return 0;
}
