// A tile's objects, each against the cheapest thing that holds the same data:
// - a bin of 10^6 trees built into its forest (createForest: the quad tree of level-of-detail
//   leaves, the cells, the levels, the per-tree arrays and the cleaning), against pushing the
//   same 10^6 (position, normal) pairs into a std::vector, the floor of any forest; the
//   peak resident memory of the run and the bytes of the forest's per-tree arrays are
//   reported beside it;
// - makeBuildingsTransform for 50k buildings (their quad tree and per-leaf instance
//   attributes), against filling a plain array with the 12 floats per building those
//   attributes carry.
// The program runs under the simulator's heap policy (keelson/platform/heap_policy.hpp), as
// tiles are built in the simulator: which heap memory goes back to the kernel after a build
// is then fixed, not left to thresholds that the process's history moves.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/platform/heap_policy.hpp"
#include "keelson/scene/landdb/building_bin.hpp"
#include "keelson/scene/landdb/tree_bin.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/tree_leaf_grid.hpp"

#include <osg/Geometry>
#include <osg/NodeVisitor>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kTrees = 1000000;
constexpr int kBuildings = 50000;

std::vector<keelson::TreePlacement> randomTrees()
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> place(-7000, 7000);
    std::vector<keelson::TreePlacement> trees;
    trees.reserve(kTrees);
    for (int i = 0; i < kTrees; ++i)
        trees.push_back({KSVec3<float>(place(random), place(random), place(random) * 0.01f), KSVec3<float>(0, 0, 1)});
    return trees;
}

/// The peak resident memory of the process in kB (VmHWM), 0 where the kernel does not say.
double peakResidentKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6));
    return 0;
}

/// The bytes of the per-tree arrays under a node.
double treeArrayBytes(osg::Node* node)
{
    struct Sum : osg::NodeVisitor {
        Sum() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Geode& geode) override
        {
            for (unsigned i = 0; i < geode.getNumDrawables(); ++i)
                if (const osg::Geometry* g = geode.getDrawable(i)->asGeometry()) {
                    if (g->getColorArray())
                        bytes += g->getColorArray()->getTotalDataSize();
                    if (g->getSecondaryColorArray())
                        bytes += g->getSecondaryColorArray()->getTotalDataSize();
                }
        }
        double bytes = 0;
    } sum;
    node->accept(sum);
    return sum.bytes;
}

/// The bench's trees, made once for the program.
const std::vector<keelson::TreePlacement>& benchTrees()
{
    static const std::vector<keelson::TreePlacement> trees = randomTrees();
    return trees;
}

/// The bin createForest takes (and empties): the bench's trees with a material's tree settings.
keelson::TreeBinList binOfTrees()
{
    keelson::TreeBinList bins;
    bins.push_back(std::make_unique<keelson::TreeBin>());
    bins.back()->range = 6000;
    bins.back()->varieties = 4;
    bins.back()->width = 9;
    bins.back()->height = 18;
    bins.back()->texture = "Textures/Trees/mixed.png";
    bins.back()->trees = benchTrees();
    return bins;
}

/// The floor: the same trees as (position, normal) pairs pushed into a std::vector.
void pairsIntoVector()
{
    std::vector<std::pair<osg::Vec3f, osg::Vec3f>> pairs;
    for (const keelson::TreePlacement& t : benchTrees())
        pairs.emplace_back(osg::Vec3f(t.position.x(), t.position.y(), t.position.z()),
                           osg::Vec3f(t.normal.x(), t.normal.y(), t.normal.z()));
    benchmark::DoNotOptimize(pairs.data());
    benchmark::ClobberMemory();
}

// Both sides are read from one loop: each iteration builds the forest once and fills the
// floor's vector once, which of them first taking turns from one iteration to the next, each
// timed in the processor time of this thread (PairedRuns). Both are bound by the memory they
// stream (the forest some 200 MB a build, the floor 50 MB a fill), so each runs at the pace
// the memory shared with the rest of the machine allows at that moment. Run in repetitions
// of their own, each side met a stretch of its own: the floor read 2.4 ms in one run and
// 3.3 ms in the next against a forest of 8.2-10 ms, and the row read 2.86-3.37 across quiet
// runs of make bench. Each loop starts with one untimed build and one untimed fill: the heap
// then holds what a build gives back, as the pager's does between tiles, whichever benchmark
// ran before, and the floor's vector reuses pages rather than faulting in fresh ones.
keelson::bench::PairedRuns& treeRuns()
{
    static keelson::bench::PairedRuns runs{keelson::bench::PairedRuns::Turns::EachIteration};
    return runs;
}

// What ours' last loop reported beside its time.
double g_peakResidentMb = 0, g_treeArraysMb = 0;

void treeSide(benchmark::State& state, bool forestSide)
{
    if (!treeRuns().report(state, forestSide)) {
        keelson::ResourceManager::instance()->addBasePath(KSPath(VANESIM_SOURCE_DATA_DIR));
        // Kept alive, as the tiles around the viewer keep their forests' effect.
        const osg::ref_ptr<keelson::Effect> effect =
            keelson::treeEffect("Effects/tree", "Textures/Trees/mixed.png", "", nullptr);
        double bytes = 0;
        // The bin is copied and the forest measured and dropped outside the clock.
        const auto buildForest = [&](std::string&) {
            keelson::TreeBinList bins = binOfTrees();
            osg::ref_ptr<osg::MatrixTransform> forest;
            const double seconds = keelson::bench::threadSeconds(
                [&] { forest = keelson::createForest(bins, osg::Matrixd::identity(), nullptr); });
            bytes = treeArrayBytes(forest.get());
            return seconds;
        };
        const auto fillPairs = [](std::string&) { return keelson::bench::threadSeconds(pairsIntoVector); };
        std::string ignored;
        buildForest(ignored);
        fillPairs(ignored);
        treeRuns().runLoop(state, forestSide, buildForest, fillPairs);
        g_peakResidentMb = peakResidentKb() / 1024;
        g_treeArraysMb = bytes / (1024 * 1024);
    }
    if (forestSide) {
        state.counters["peak_rss_MB"] = g_peakResidentMb;
        state.counters["tree_arrays_MB"] = g_treeArraysMb;
    }
}

void BM_TreeBinQuadTree(benchmark::State& state) { treeSide(state, true); }
void BM_TreePairsIntoVector(benchmark::State& state) { treeSide(state, false); }

/// A bin of 50k buildings with the default building parameters of a material.
const keelson::KSBuildingBin& buildingBin()
{
    static const KSSharedPtr<KSMaterial> material = [] {
        KSSharedPtr<KSPropertyNode> props = new KSPropertyNode;
        props->setStringValue("name", "Town");
        osg::ref_ptr<keelson::KSReaderWriterOptions> options = keelson::KSReaderWriterOptions::copyOrCreate();
        return KSSharedPtr<KSMaterial>(new KSMaterial(options.get(), props.get(), nullptr, nullptr, nullptr));
    }();
    static const keelson::KSBuildingBin bin = [] {
        keelson::ResourceManager::instance()->addBasePath(KSPath(VANESIM_SOURCE_DATA_DIR));
        keelson::KSBuildingBin b(material.get(), false);
        std::mt19937 random(5);
        std::uniform_real_distribution<float> place(-7000, 7000), turn(0, 1);
        for (int i = 0; i < kBuildings; ++i)
            b.addRandomBuilding({place(random), place(random), 0}, turn(random), i % 3);
        return b;
    }();
    return bin;
}

void BM_MakeBuildingsTransform(benchmark::State& state)
{
    const keelson::KSBuildingBin& bin = buildingBin();
    for (auto _ : state) {
        osg::ref_ptr<osg::MatrixTransform> node = keelson::makeBuildingsTransform({&bin}, osg::Matrixd::identity(), nullptr);
        benchmark::DoNotOptimize(node.get());
    }
}

void BM_BuildingFloatsIntoArray(benchmark::State& state)
{
    const keelson::KSBuildingBin& bin = buildingBin();
    for (auto _ : state) {
        std::vector<float> floats(size_t(12) * bin.buildingCount());
        float* out = floats.data();
        for (const keelson::BuildingRecord& b : bin.buildings()) {
            const float values[12] = {b.position.x(), b.position.y(), b.position.z(), b.depth, b.width, b.height,
                                      keelson::packTexCoords3(b.rotation, b.wallOffset.x(), b.wallOffset.y()), b.pitch,
                                      keelson::packTexCoords3(b.wallGain.x(), b.wallGain.y(), b.roofOffset.x()),
                                      keelson::packTexCoords3(b.roofOffset.y(), b.depthGain, b.roofA), b.roofB, 0};
            std::copy(values, values + 12, out);
            out += 12;
        }
        benchmark::DoNotOptimize(floats.data());
        benchmark::ClobberMemory();
    }
}

// A fixed count: the second side of each repetition reports the loop the first ran.
BENCHMARK(BM_TreeBinQuadTree)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(9);
BENCHMARK(BM_TreePairsIntoVector)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(9);
BENCHMARK(BM_MakeBuildingsTransform)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_BuildingFloatsIntoArray)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    // The simulator's heap policy, set as its main() sets it, first thing: the forests and
    // buildings and their references all run under it, in this one process.
    keelson::platform::applyHeapPolicy();
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {
            {"BM_TreeBinQuadTree", "BM_TreePairsIntoVector", "a bin of 10^6 trees into its quad tree",
             "the (position, normal) pairs into a std::vector", 3.0, {}, true},
            {"BM_MakeBuildingsTransform", "BM_BuildingFloatsIntoArray", "makeBuildingsTransform, 50k buildings",
             "12 floats per building into a plain array", 2.0},
        });
}
