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

void BM_TreeBinQuadTree(benchmark::State& state)
{
    keelson::ResourceManager::instance()->addBasePath(KSPath(VANESIM_SOURCE_DATA_DIR));
    const std::vector<keelson::TreePlacement> trees = randomTrees();
    // Kept alive, as the tiles around the viewer keep their forests' effect.
    const osg::ref_ptr<keelson::Effect> effect =
        keelson::treeEffect("Effects/tree", "Textures/Trees/mixed.png", "", nullptr);
    auto binOf = [&trees] {
        keelson::TreeBinList bins;
        bins.push_back(std::make_unique<keelson::TreeBin>());
        bins.back()->range = 6000;
        bins.back()->varieties = 4;
        bins.back()->width = 9;
        bins.back()->height = 18;
        bins.back()->texture = "Textures/Trees/mixed.png";
        bins.back()->trees = trees;
        return bins;
    };
    // One untimed build first, as the floor makes one untimed fill: each repetition then
    // starts from a heap holding what the last build gave back, as the pager's does between
    // tiles, whichever program ran before it.
    {
        keelson::TreeBinList warm = binOf();
        keelson::createForest(warm, osg::Matrixd::identity(), nullptr);
    }
    double bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        keelson::TreeBinList bins = binOf();
        state.ResumeTiming();
        osg::ref_ptr<osg::MatrixTransform> forest = keelson::createForest(bins, osg::Matrixd::identity(), nullptr);
        benchmark::DoNotOptimize(forest.get());
        state.PauseTiming();
        bytes = treeArrayBytes(forest.get());
        forest = nullptr;
        state.ResumeTiming();
    }
    state.counters["peak_rss_MB"] = peakResidentKb() / 1024;
    state.counters["tree_arrays_MB"] = bytes / (1024 * 1024);
}

void BM_TreePairsIntoVector(benchmark::State& state)
{
    const std::vector<keelson::TreePlacement> trees = randomTrees();
    auto fill = [&trees] {
        std::vector<std::pair<osg::Vec3f, osg::Vec3f>> pairs;
        for (const keelson::TreePlacement& t : trees)
            pairs.emplace_back(osg::Vec3f(t.position.x(), t.position.y(), t.position.z()),
                               osg::Vec3f(t.normal.x(), t.normal.y(), t.normal.z()));
        benchmark::DoNotOptimize(pairs.data());
        benchmark::ClobberMemory();
    };
    // One untimed fill first: a repetition of one iteration (the library's choice when the
    // first repetition is slow) otherwise faulted in 24 MB of fresh pages, four times the
    // fill's own time, where one of nine reused them.
    fill();
    for (auto _ : state)
        fill();
}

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

BENCHMARK(BM_TreeBinQuadTree)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_TreePairsIntoVector)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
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
             "the (position, normal) pairs into a std::vector", 3.0},
            {"BM_MakeBuildingsTransform", "BM_BuildingFloatsIntoArray", "makeBuildingsTransform, 50k buildings",
             "12 floats per building into a plain array", 2.0},
        });
}
