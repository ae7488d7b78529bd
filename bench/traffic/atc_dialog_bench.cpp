// The ATC dialogs against their floors:
// - the reply dialog's update while its offers stay the same, against one copyProperties of
//   its tree (what a rebuild copies every ATC update);
// - the nearby search at CYVR over the cache converted from data/Airports/apt.dat.gz (every
//   airport with its frequencies), against AVPositioned::findWithinRange of the same 50 nm.

#include "bench/common/nav_cache_fixture.hpp"
#include "bench/common/ratio_reporter.hpp"

#include "src/ATC/controllers/atc_dialog.hpp"
#include "src/Airports/apt_loader.hpp"
#include "src/GUI/new_gui.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/props/props_io.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <benchmark/benchmark.h>

namespace {

struct World : bench::NavCacheFixture {
    KSSharedPtr<NewGUI> gui;
    KSPropertyNode_ptr tree;

    World() : NavCacheFixture("atc-dialog-bench")
    {
        {
            // One transaction, as a rebuild writes them: row by row, each airport's rows were a
            // commit of their own, and the set-up took most of the program's minute.
            NavDataCache::Transaction transaction(cache.get());
            cache->dropSearchIndexes();
            aerovane::APTLoader airports;
            airports.readDataFile(globals->getDataRoot() / "Airports/apt.dat.gz", 0, 1);
            airports.storeAirports();
            cache->buildSearchIndexes();
            transaction.commit();
        }
        gui = new NewGUI;
        globals->getSubsystemMgr()->add("gui", gui.get(), KSSubsystemMgr::INIT, 0.0);
        for (const char* name : {"atc-dialog", "atc-freq-search", "atc-freq-display"}) {
            KSPropertyNode_ptr d(new KSPropertyNode);
            readProperties(globals->getDataRoot() / "gui/dialogs" / (std::string(name) + ".xml"), d.get());
            gui->newDialog(d.get());
        }
        AVATCDialog* dialog = AVATCDialog::instance();
        dialog->addEntry("CYVR-Ground", "CYVR-Ground, This is USER. Position G1. Request start-up.");
        dialog->toggleHidden();
        dialog->update(0);
        tree = gui->getDialogProperties("atc-dialog");
        avSetDouble("/position/latitude-deg", 49.1939);
        avSetDouble("/position/longitude-deg", -123.1844);
    }
};

World& world()
{
    static World w;
    return w;
}

void BM_DialogUpdateUnchanged(benchmark::State& state)
{
    world();
    AVATCDialog* dialog = AVATCDialog::instance();
    for (auto _ : state)
        dialog->update(0.1);
}

void BM_CopyDialogTree(benchmark::State& state)
{
    const World& w = world();
    for (auto _ : state) {
        KSPropertyNode_ptr copy(new KSPropertyNode);
        copyProperties(w.tree.get(), copy.get());
        benchmark::DoNotOptimize(copy.get());
    }
}

void BM_FrequencySearchAtCYVR(benchmark::State& state)
{
    world();
    const KSGeod here = KSGeod::fromDeg(-123.1844, 49.1939);
    size_t found = 0;
    for (auto _ : state) {
        found = AVATCDialog::airportsNear(here).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["airports"] = double(found);
}

void BM_FindWithinRange50nm(benchmark::State& state)
{
    world();
    const KSGeod here = KSGeod::fromDeg(-123.1844, 49.1939);
    AVAirport::PortsFilter ports;
    size_t found = 0;
    for (auto _ : state) {
        auto within = AVPositioned::findWithinRange(here, 50, &ports);
        found = within.size();
        benchmark::DoNotOptimize(within.data());
    }
    state.counters["airports"] = double(found);
}

BENCHMARK(BM_DialogUpdateUnchanged)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_CopyDialogTree)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_FrequencySearchAtCYVR)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_FindWithinRange50nm)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    using keelson::bench::RatioPair;
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {RatioPair{"BM_DialogUpdateUnchanged", "BM_CopyDialogTree", "ATC dialog update, offers unchanged",
                   "copyProperties of its tree", 0.1},
         RatioPair{"BM_FrequencySearchAtCYVR", "BM_FindWithinRange50nm", "nearby ATC search at CYVR",
                   "findWithinRange 50 nm", 1.2}});
}
