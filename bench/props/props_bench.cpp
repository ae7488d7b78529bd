// Property tree access in a tree of about 10000 nodes (fan-out 50 at the two lowest levels,
// depth 5), each against its like-for-like reference in the same run:
//   - typed get and set by path against a std::unordered_map<std::string, double> keyed by
//     the full path, looked up by that path;
//   - get and set through a held node against a held pointer into a map of typed values
//     (std::variant), which tests the value's type before it reads or stores as the node
//     does; the held pointer into the plain map's double, which tests nothing, is kept
//     beside them without a goal;
//   - a store heard by listeners on three ancestors against three direct virtual calls;
//   - a node given 10^4 children of one name by addChild, which picks each index,
//     against the same children made at the indices the caller names.
// Both sides visit the same entries in the same scattered order, and every get hands the
// value it read to keepRead, so each side makes its read. The held rows are sub-nanosecond
// loops: they run in five short repetitions, shuffled among the others' runs, so that a
// slow spell of the machine catches one run rather than a whole side; the held get and its
// reference take turns in one loop instead (see heldGetSide).
//
// The tree's path cache is filled before anything is timed: a root learns a working set of
// 10k paths over some 40 passes (its table grows while lookups evict one another), and a
// repetition timed while it grew read up to ten times the steady figure, depending on how
// many lookups by path the shuffled order had put before it.

#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace {

/// A value of one of the node's scalar types, the type told at each read and store: what a
/// held node holds, without the tree's attributes, ties and listeners.
using TypedValue = std::variant<bool, int32_t, int64_t, float, double>;

/// A typed value with its type code in the same 16 bytes, as the node keeps its state word
/// and value, so that no entry's test and read fall on two cache lines.
struct alignas(16) TypedSlot {
    TypedValue value;
};

double asDouble(const TypedValue& value)
{
    return std::visit([](auto v) { return double(v); }, value);
}

struct Fixture {
    KSPropertyNode_ptr root{new KSPropertyNode};
    std::vector<std::string> paths;
    std::vector<KSPropertyNode*> nodes;
    std::unordered_map<std::string, double> map;
    std::vector<double*> entries;  // held pointers into the map, in the order of `nodes`
    std::unordered_map<std::string, TypedSlot> typed;
    std::vector<TypedValue*> typedEntries;  // held pointers into `typed`, in the same order

    Fixture()
    {
        // /sys[0..1]/unit[0..1]/group/item[0..49]/value-0 .. value-49: 10210 nodes.
        for (int s = 0; s < 2; ++s)
            for (int u = 0; u < 2; ++u)
                for (int i = 0; i < 50; ++i)
                    for (int v = 0; v < 50; ++v) {
                        std::string path = "/sys[" + std::to_string(s) + "]/unit[" + std::to_string(u) +
                                           "]/group/item[" + std::to_string(i) + "]/value-" + std::to_string(v);
                        KSPropertyNode* node = root->getNode(path, true);
                        node->setDoubleValue(v);
                        paths.push_back(path);
                        nodes.push_back(node);
                        map[path] = v;
                        typed[path].value = double(v);
                    }
        // Visit in a scattered order so neither side profits from locality of neighbours.
        std::vector<size_t> order(paths.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = (i * 7919) % order.size();
        std::vector<std::string> p2;
        std::vector<KSPropertyNode*> n2;
        for (size_t i : order) {
            p2.push_back(paths[i]);
            n2.push_back(nodes[i]);
        }
        paths.swap(p2);
        nodes.swap(n2);
        for (const std::string& path : paths) {
            entries.push_back(&map.find(path)->second);
            typedEntries.push_back(&typed.find(path)->second.value);
        }
        // The path cache's steady state, as a frame that looks up the same paths every time
        // reaches it (the map's table is complete once it is filled).
        double sum = 0;
        for (int pass = 0; pass < kPathCachePasses; ++pass)
            for (const std::string& path : paths)
                sum += root->getDoubleValue(path);
        benchmark::DoNotOptimize(sum);
    }

    // Passes over every path after which lookups by path hit the cache as often as they
    // will: a pass took 390 ns a lookup at first, 50 ns after 10 passes and 33 ns from
    // about the 35th on.
    static constexpr int kPathCachePasses = 48;
};

/// Keeps a value a loop has read. The value has to reach a register, so the read is made:
/// benchmark::DoNotOptimize lets GCC hand its asm the memory the value lies in, which left
/// the held pointer's read out altogether (the loop only fetched the pointer). Both sides of
/// every get use it, with the same "memory" clobber DoNotOptimize has.
template <typename T>
inline void keepRead(T value)
{
#if defined(__GNUC__)
    asm volatile("" : : "r"(value) : "memory");
#else
    benchmark::DoNotOptimize(value);
#endif
}

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_Get_Map(benchmark::State& state)
{
    auto& f = fixture();
    size_t i = 0;
    for (auto _ : state) {
        keepRead(f.map.find(f.paths[i])->second);
        i = i + 1 == f.paths.size() ? 0 : i + 1;
    }
}

void BM_Get_PropsPath(benchmark::State& state)
{
    auto& f = fixture();
    size_t i = 0;
    for (auto _ : state) {
        keepRead(f.root->getDoubleValue(f.paths[i]));
        i = i + 1 == f.paths.size() ? 0 : i + 1;
    }
}

// The held get and its reference are read from one loop (PairedRuns, turns each iteration):
// each iteration makes one untimed pass over the 10210 entries of each side, as its own loop
// would have left the caches, then times ten passes of it in the processor time of the thread,
// and each side reports a get's time. Run apart, in short shuffled repetitions of a few tens of
// milliseconds, the two sides met the machine in stretches of their own: within one run of the
// program the reference's repetitions read 0.725-0.730 ns in three and 0.827-0.830 ns in two
// (a core shared with a neighbour's busy spell), and the row 1.00 in one quiet run and 1.12 in
// the next. Each get goes through the same loop as before, the next entry's index wrapping.
constexpr int kHeldTimedPasses = 10;
constexpr int kHeldIterations = 250;

template <class Get>
double heldGetSeconds(size_t entries, Get get)
{
    auto passes = [&](int count) {
        size_t i = 0;
        for (size_t n = size_t(count) * entries; n != 0; --n) {
            keepRead(get(i));
            i = i + 1 == entries ? 0 : i + 1;
        }
    };
    passes(1);
    const double seconds = keelson::bench::threadSeconds([&] { passes(kHeldTimedPasses); });
    return seconds / double(size_t(kHeldTimedPasses) * entries);
}

keelson::bench::PairedRuns& heldGetRuns()
{
    static keelson::bench::PairedRuns runs(keelson::bench::PairedRuns::Turns::EachIteration);
    return runs;
}

void heldGetSide(benchmark::State& state, bool ours)
{
    auto& f = fixture();
    auto node = [&](std::string&) {
        return heldGetSeconds(f.nodes.size(), [&](size_t i) { return f.nodes[i]->getDoubleValue(); });
    };
    // A held pointer into the map of typed values: the type is tested, then the value read (a
    // double converted from another type otherwise), as the node does.
    auto typed = [&](std::string&) {
        return heldGetSeconds(f.typedEntries.size(), [&](size_t i) {
            const TypedValue* value = f.typedEntries[i];
            const double* d = std::get_if<double>(value);
            return d ? *d : asDouble(*value);
        });
    };
    heldGetRuns().run(state, ours, node, typed);
}

// The held pointer into the plain map's double, beside the pair without a goal: the same
// passes in the same loop, timed alone.
void BM_Get_MapHeld(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state)
        state.SetIterationTime(heldGetSeconds(f.entries.size(), [&](size_t i) { return *f.entries[i]; }));
}

void BM_Get_PropsHeld(benchmark::State& state) { heldGetSide(state, true); }
void BM_Get_TypedHeld(benchmark::State& state) { heldGetSide(state, false); }

// A held pointer into the map of typed values: the type is tested, then the value stored
// in place (the value becomes a double otherwise).
void BM_Set_TypedHeld(benchmark::State& state)
{
    auto& f = fixture();
    size_t i = 0;
    double v = 0;
    for (auto _ : state) {
        TypedValue* value = f.typedEntries[i];
        if (double* d = std::get_if<double>(value)) [[likely]]
            *d = v;
        else
            *value = v;
        benchmark::ClobberMemory();
        v += 1;
        i = i + 1 == f.typedEntries.size() ? 0 : i + 1;
    }
}

void BM_Set_MapHeld(benchmark::State& state)
{
    auto& f = fixture();
    size_t i = 0;
    double v = 0;
    for (auto _ : state) {
        *f.entries[i] = v;
        benchmark::ClobberMemory();
        v += 1;
        i = i + 1 == f.entries.size() ? 0 : i + 1;
    }
}

void BM_Set_Map(benchmark::State& state)
{
    auto& f = fixture();
    size_t i = 0;
    double v = 0;
    for (auto _ : state) {
        f.map.find(f.paths[i])->second = v;
        v += 1;
        i = i + 1 == f.paths.size() ? 0 : i + 1;
    }
    benchmark::ClobberMemory();
}

void BM_Set_PropsPath(benchmark::State& state)
{
    auto& f = fixture();
    size_t i = 0;
    double v = 0;
    for (auto _ : state) {
        f.root->setDoubleValue(f.paths[i], v);
        v += 1;
        i = i + 1 == f.paths.size() ? 0 : i + 1;
    }
}

void BM_Set_PropsHeld(benchmark::State& state)
{
    auto& f = fixture();
    size_t i = 0;
    double v = 0;
    for (auto _ : state) {
        f.nodes[i]->setDoubleValue(v);
        v += 1;
        i = i + 1 == f.nodes.size() ? 0 : i + 1;
    }
}

struct CountingListener : KSPropertyChangeListener {
    int64_t calls = 0;
    void valueChanged(KSPropertyNode*) override { ++calls; }
};

// One leaf stored again and again, heard on its parent, grandparent and the root.
void BM_Store_ThreeListeners(benchmark::State& state)
{
    auto& f = fixture();
    KSPropertyNode* leaf = f.nodes[0];
    CountingListener a, b, c;
    leaf->getParent()->addChangeListener(&a);
    leaf->getParent()->getParent()->addChangeListener(&b);
    f.root->addChangeListener(&c);
    double v = 0;
    for (auto _ : state) {
        leaf->setDoubleValue(v);
        v += 1;
    }
    benchmark::DoNotOptimize(c.calls);
}

// The reference of the listener case: three direct virtual calls per store.
void BM_Store_ThreeListeners_Reference(benchmark::State& state)
{
    auto& f = fixture();
    KSPropertyNode* leaf = f.nodes[0];
    CountingListener a, b, c;
    KSPropertyChangeListener* listeners[3] = {&a, &b, &c};
    double value = 0;
    double v = 0;
    for (auto _ : state) {
        value = v;
        benchmark::DoNotOptimize(value);
        for (auto* l : listeners) {
            benchmark::DoNotOptimize(l);
            l->valueChanged(leaf);
        }
        v += 1;
    }
    benchmark::DoNotOptimize(c.calls);
}

// A fresh node given `count` children named "item": by addChild, which finds the first free
// index, or at the indices 0..count-1 named by the caller. The tree is made and freed outside
// the timing.
template <bool Choose>
void addSameNamed(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        KSPropertyNode_ptr root(new KSPropertyNode);
        root->reserveChildren(static_cast<size_t>(count));
        state.ResumeTiming();
        for (int i = 0; i < count; ++i)
            benchmark::DoNotOptimize(Choose ? root->addChild("item", 0, false) : root->getChild("item", i, true));
        state.PauseTiming();
        root.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_AddChild_SameName(benchmark::State& state) { addSameNamed<true>(state); }
void BM_AddChild_SameName_Reference(benchmark::State& state) { addSameNamed<false>(state); }

BENCHMARK(BM_Get_Map)->Repetitions(5);
BENCHMARK(BM_Get_PropsPath)->Repetitions(5);
BENCHMARK(BM_Get_MapHeld)->UseManualTime()->Iterations(kHeldIterations)->Repetitions(5);
BENCHMARK(BM_Get_TypedHeld)->UseManualTime()->Iterations(kHeldIterations)->Repetitions(5);
BENCHMARK(BM_Get_PropsHeld)->UseManualTime()->Iterations(kHeldIterations)->Repetitions(5);
BENCHMARK(BM_Set_Map)->Repetitions(5);
BENCHMARK(BM_Set_PropsPath)->Repetitions(5);
BENCHMARK(BM_Set_MapHeld)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Set_TypedHeld)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Set_PropsHeld)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Store_ThreeListeners_Reference)->Repetitions(5);
BENCHMARK(BM_Store_ThreeListeners)->Repetitions(5);
BENCHMARK(BM_AddChild_SameName_Reference)->Arg(10000)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_AddChild_SameName)->Arg(10000)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Get_PropsPath", "BM_Get_Map", "property get by path, 10k-node tree", "unordered_map by full path", 2.0},
        {"BM_Set_PropsPath", "BM_Set_Map", "property set by path, 10k-node tree", "unordered_map by full path", 2.0},
        {"BM_Get_PropsHeld", "BM_Get_TypedHeld", "property get through a held node",
         "held pointer into a map of typed values, type tested", 1.2},
        {"BM_Set_PropsHeld", "BM_Set_TypedHeld", "property set through a held node",
         "held pointer into a map of typed values, type tested", 1.2},
        {"BM_Get_PropsHeld", "BM_Get_MapHeld", "property get through a held node",
         "held pointer into the plain map, no type tested"},
        {"BM_Set_PropsHeld", "BM_Set_MapHeld", "property set through a held node",
         "held pointer into the plain map, no type tested"},
        {"BM_Store_ThreeListeners", "BM_Store_ThreeListeners_Reference", "store heard by 3 ancestor listeners",
         "3 direct virtual calls (a stated limit: the store, the walk up and the dispatch)", 20.0},
        {"BM_AddChild_SameName/10000", "BM_AddChild_SameName_Reference/10000",
         "addChild of the n-th same-named child, 10^4", "getChild at the index given", 1.5},
    });
}
