// The per-frame cost of the subsystem framework against the plain code it replaces:
//   - the manager updating 60 members (timing off, and timing on as with the performance
//     monitor enabled) against a loop of 60 virtual calls whose targets the compiler cannot
//     see (the members come from another translation unit), so that each is a real call;
//   - the event manager running 10000 repeating timers against a std::priority_queue with
//     the same schedule.
// Each benchmark iteration runs 100000 frames (updates); the ratios are printed at the end.

#include "keelson/structure/event_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include "bench/common/ratio_reporter.hpp"
#include "bench/structure/plain_members.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kMembers = 60;
constexpr int kFrames = 100000;
constexpr double kFrameDt = 1.0 / 60;

double g_sink = 0;

class Member : public KSSubsystem
{
public:
    void update(double dt) override { value += dt; }
    double value = 0;
};

void BM_PlainVirtualLoop(benchmark::State& state)
{
    std::vector<std::unique_ptr<structure_bench::Work>> members;
    for (int i = 0; i < kMembers; ++i)
        members.push_back(structure_bench::makeAccumulator());
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f)
            for (auto& m : members)
                m->step(kFrameDt);
        benchmark::ClobberMemory();
    }
    for (auto& m : members)
        g_sink += m->total();
}

// The bookkeeping the manager must do with timing off, written out: every call is followed
// by one reading of the same timing clock and its duration added to a running total.
void BM_PlainVirtualLoop_Stamped(benchmark::State& state)
{
    std::vector<std::unique_ptr<structure_bench::Work>> members;
    std::vector<double> totals(kMembers, 0.0);
    for (int i = 0; i < kMembers; ++i)
        members.push_back(structure_bench::makeAccumulator());
    for (auto _ : state) {
        int64_t clock = KSSubsystem::timingNow();
        for (int f = 0; f < kFrames; ++f)
            for (int i = 0; i < kMembers; ++i) {
                members[i]->step(kFrameDt);
                const int64_t now = KSSubsystem::timingNow();
                totals[i] += double(now - clock) * 1e-9;
                clock = now;
            }
        benchmark::ClobberMemory();
    }
    for (int i = 0; i < kMembers; ++i)
        g_sink += members[i]->total() + totals[i];
}

void runManager(benchmark::State& state, bool timing)
{
    KSSubsystemMgr mgr;
    for (int i = 0; i < kMembers; ++i)
        mgr.add("member-" + std::to_string(i), new Member,
                static_cast<KSSubsystemMgr::GroupType>(i % KSSubsystemMgr::MAX_GROUPS));
    mgr.bind();
    mgr.init();
    mgr.postinit();
    if (timing) {
        KSSubsystem::subsystemTimingHook = [](void*, const std::string&, SampleStatistic&) {};
        KSSubsystem::maxSubsystemTimePerFrameMs = 1000;
    }
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f)
            mgr.update(kFrameDt);
        benchmark::ClobberMemory();
    }
    KSSubsystem::subsystemTimingHook = nullptr;
    KSSubsystem::maxSubsystemTimePerFrameMs = 7;
    mgr.shutdown();
    mgr.unbind();
}

void BM_ManagerUpdate_TimingOff(benchmark::State& state) { runManager(state, false); }
void BM_ManagerUpdate_TimingOn(benchmark::State& state) { runManager(state, true); }

// --- timers ------------------------------------------------------------------------------

constexpr int kTimers = 10000;
constexpr int kUpdates = 100000;
constexpr double kUpdateDt = 0.01;

// The same schedule for both: repeating timers with intervals from 0.05 s to 5 s and
// first delays within the first interval.
struct Schedule
{
    std::vector<double> interval, delay;
    Schedule()
    {
        std::mt19937 rng(42);
        std::uniform_real_distribution<double> spread(0.05, 5.0), phase(0.0, 1.0);
        for (int i = 0; i < kTimers; ++i) {
            interval.push_back(spread(rng));
            delay.push_back(interval.back() * phase(rng));
        }
    }
};
const Schedule& schedule()
{
    static const Schedule s;
    return s;
}

int64_t g_fired = 0;

void BM_EventMgr_Timers(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto events = std::make_unique<KSEventMgr>();
        events->init();
        for (int i = 0; i < kTimers; ++i) {
            std::string name = "timer-";
            name += std::to_string(i);
            events->addTask(name, [] { ++g_fired; }, schedule().interval[i], schedule().delay[i], true);
        }
        state.ResumeTiming();
        for (int u = 0; u < kUpdates; ++u)
            events->update(kUpdateDt);
        state.PauseTiming();
        events.reset();
        state.ResumeTiming();
    }
    state.counters["fired"] = static_cast<double>(g_fired) / state.iterations();
    g_fired = 0;
}

void BM_PriorityQueue_Timers(benchmark::State& state)
{
    struct Due
    {
        double at;
        int timer;
        bool operator<(const Due& o) const { return at > o.at; } // earliest on top
    };
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::function<void()>> actions;
        std::priority_queue<Due> queue;
        for (int i = 0; i < kTimers; ++i) {
            actions.emplace_back([] { ++g_fired; });
            queue.push({schedule().delay[i], i});
        }
        double clock = 0;
        state.ResumeTiming();
        for (int u = 0; u < kUpdates; ++u) {
            clock += kUpdateDt;
            while (!queue.empty() && queue.top().at <= clock) {
                const int t = queue.top().timer;
                queue.pop();
                queue.push({clock + schedule().interval[t], t});
                actions[t]();
            }
        }
    }
    state.counters["fired"] = static_cast<double>(g_fired) / state.iterations();
    g_fired = 0;
}

BENCHMARK(BM_PlainVirtualLoop)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_PlainVirtualLoop_Stamped)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_ManagerUpdate_TimingOff)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_ManagerUpdate_TimingOn)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_EventMgr_Timers)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_PriorityQueue_Timers)->Unit(benchmark::kMillisecond)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    const int status = keelson::bench::runBenchmarksWithRatios(argc, argv, {
        // The manager keeps every member's running total whether timing is on or not, so
        // each member costs one clock reading beside the call. The fair reference does the
        // same: the calls, each followed by one reading and an add.
        {"BM_ManagerUpdate_TimingOff", "BM_PlainVirtualLoop_Stamped", "subsystem manager, 60 members, timing off",
         "loop of 60 opaque virtual calls, one clock reading and one total each", 2.0},
        // Against the calls alone: the clock reading (a counter read, several times a call
        // here) cannot be left out while the totals grow with timing off, so a stated limit.
        {"BM_ManagerUpdate_TimingOff", "BM_PlainVirtualLoop", "subsystem manager, 60 members, timing off",
         "loop of 60 opaque virtual calls (the calls alone)", 15.0},
        // Timing on adds a sample statistic per member and the overrun check: a stated limit.
        {"BM_ManagerUpdate_TimingOn", "BM_PlainVirtualLoop", "subsystem manager, 60 members, timing on",
         "loop of 60 opaque virtual calls (the calls alone)", 20.0},
        // The event manager also keeps each timer's name, its clock (simulated or real) and
        // its statistics: a stated limit of three times the bare queue.
        {"BM_EventMgr_Timers", "BM_PriorityQueue_Timers", "event manager, 10000 repeating timers",
         "std::priority_queue with the same schedule (the firing order alone)", 3.0},
    });
    // The sink keeps the measured work from being optimised away.
    return g_sink == 12345.678 ? 1 : status;
}
