// The material library and the model registry, each against the cheapest thing that does
// the same job:
// - a tile's material cache for 500 names over 20 regions, and 10^6 finds of a name at a
//   place, against a Boost R-tree over the same rectangles (the regions containing the
//   place, then the last of them that defines the name);
// - reading a 100k-triangle OBJ through the registry (callbacks, the model optimiser mask,
//   collision trees), cold and cached, against the OBJ plug-in alone plus osgUtil's
//   optimiser with the same flags;
// - loading the project's materials file with every texture resolved, against expat
//   parsing the same file plus a stat of each texture path.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/scene/material/matlib.hpp"
#include "keelson/scene/model/model_registry.hpp"

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <expat.h>

#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgUtil/Optimizer>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BPoint = bg::model::point<float, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;

constexpr int kRegions = 20;
constexpr int kNamesPerRegion = 25; // 500 names
constexpr int kFinds = 1000000;

const fs::path theDataRoot = VANESIM_SOURCE_DATA_DIR;

struct Area {
    float lon1, lat1, lon2, lat2;
};

// 20 regions with one area each, every one defining 25 names; region 0 covers the world
// and the others overlap it and each other, so later definitions win where they apply.
struct Regions {
    Regions()
    {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> lon(-170, 150), lat(-80, 60), size(5, 40);
        areas.push_back({-180, -90, 180, 90});
        for (int r = 1; r < kRegions; ++r) {
            const float x = lon(rng), y = lat(rng);
            areas.push_back({x, y, x + size(rng), y + size(rng)});
        }
        for (int r = 0; r < kRegions; ++r)
            for (int n = 0; n < kNamesPerRegion; ++n)
                regionNames[r].push_back("Material" + std::to_string((r * 7 + n * 13) % 500));
        std::uniform_real_distribution<float> anyLon(-180, 180), anyLat(-90, 90);
        std::uniform_int_distribution<int> anyName(0, 499);
        for (int i = 0; i < kFinds; ++i)
            queries.push_back({"Material" + std::to_string(anyName(rng)), anyLon(rng), anyLat(rng)});
        for (int i = 0; i < 100; ++i)
            tiles.push_back({anyLon(rng), anyLat(rng)});
    }
    std::vector<Area> areas;
    std::vector<std::string> regionNames[kRegions];
    struct Query {
        std::string name;
        float lon, lat;
    };
    std::vector<Query> queries;
    std::vector<std::pair<float, float>> tiles;
};

const Regions& regions()
{
    static const Regions r;
    return r;
}

// A materials file of the regions above, in a folder of its own.
struct MaterialsFile {
    MaterialsFile()
    {
        dir = fs::temp_directory_path() / ("model-bench-" + std::to_string(std::random_device()()));
        fs::create_directories(dir);
        std::ofstream out(dir / "materials.xml");
        out << "<?xml version=\"1.0\"?>\n<PropertyList>\n";
        for (int r = 0; r < kRegions; ++r) {
            const Area& a = regions().areas[r];
            out << "<region><name>R" << r << "</name>";
            if (r > 0)
                out << "<area><lon1>" << a.lon1 << "</lon1><lon2>" << a.lon2 << "</lon2><lat1>" << a.lat1
                    << "</lat1><lat2>" << a.lat2 << "</lat2></area>";
            out << "<material>";
            for (const std::string& name : regions().regionNames[r])
                out << "<name>" << name << "</name>";
            out << "<texture>Terrain/grass.png</texture></material></region>\n";
        }
        out << "</PropertyList>\n";
    }
    ~MaterialsFile()
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path dir;
};

KSMaterialLib& library()
{
    static MaterialsFile file;
    static KSSharedPtr<KSMaterialLib> lib = [] {
        keelson::ResourceManager::instance()->addBasePath(KSPath(theDataRoot.string()));
        KSSharedPtr<KSMaterialLib> l = new KSMaterialLib;
        KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
        l->load(KSPath(theDataRoot.string()), KSPath((file.dir / "materials.xml").string()), root.get());
        return l;
    }();
    return *lib;
}

// The reference: the regions' rectangles in an R-tree, and for each name the regions that
// define it, in file order.
struct RTreeLookup {
    RTreeLookup()
    {
        const Regions& r = regions();
        for (int i = 0; i < kRegions; ++i) {
            const Area& a = r.areas[i];
            tree.insert({BBox(BPoint(a.lon1, a.lat1), BPoint(a.lon2, a.lat2)), i});
            for (const std::string& name : r.regionNames[i])
                definedIn[name].push_back(i);
        }
    }
    // The last region containing the place that defines the name; -1 for none.
    int find(const std::string& name, float lon, float lat, std::vector<std::pair<BBox, int>>& hits) const
    {
        auto it = definedIn.find(name);
        if (it == definedIn.end())
            return -1;
        hits.clear();
        tree.query(bgi::covers(BPoint(lon, lat)), std::back_inserter(hits));
        int best = -1;
        for (int region : it->second)
            for (const auto& hit : hits)
                if (hit.second == region)
                    best = std::max(best, region);
        return best;
    }
    bgi::rtree<std::pair<BBox, int>, bgi::quadratic<16>> tree;
    std::unordered_map<std::string, std::vector<int>> definedIn;
};

void BM_MaterialCacheAndFinds(benchmark::State& state)
{
    const KSMaterialLib& lib = library();
    const Regions& r = regions();
    for (auto _ : state) {
        for (const auto& [lon, lat] : r.tiles)
            benchmark::DoNotOptimize(lib.generateMatCache(lon, lat));
        for (const auto& q : r.queries)
            benchmark::DoNotOptimize(lib.find(q.name, q.lon, q.lat));
    }
}

void BM_RTreeSameRectangles(benchmark::State& state)
{
    static const RTreeLookup lookup;
    const Regions& r = regions();
    std::vector<std::pair<BBox, int>> hits;
    for (auto _ : state) {
        for (const auto& [lon, lat] : r.tiles) {
            std::unordered_map<std::string, int> cache;
            for (const auto& [name, defined] : lookup.definedIn)
                cache.emplace(name, lookup.find(name, lon, lat, hits));
            benchmark::DoNotOptimize(cache);
        }
        for (const auto& q : r.queries)
            benchmark::DoNotOptimize(lookup.find(q.name, q.lon, q.lat, hits));
    }
}

// ---- Reading a model ----------------------------------------------------------------------

const std::string& objFile()
{
    static const std::string file = [] {
        const fs::path path = fs::temp_directory_path() / ("model-bench-" + std::to_string(std::random_device()()) + ".obj");
        std::ofstream out(path);
        constexpr int n = 224; // 224 x 224 quads: 100352 triangles
        for (int y = 0; y <= n; ++y)
            for (int x = 0; x <= n; ++x)
                out << "v " << x << " " << y << " " << ((x * 31 + y * 17) % 11) * 0.1 << "\n";
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const int a = y * (n + 1) + x + 1, b = a + 1, c = a + n + 2, d = a + n + 1;
                out << "f " << a << " " << b << " " << c << "\nf " << a << " " << c << " " << d << "\n";
            }
        return path.string();
    }();
    return file;
}

struct RemoveObj {
    ~RemoveObj()
    {
        std::error_code ignored;
        fs::remove(objFile(), ignored);
    }
};

// A cold read through the registry and through the plug-in and optimiser run in the same
// iterations, taking turns to go first (PairedRuns).
keelson::bench::PairedRuns& coldReadRuns()
{
    static keelson::bench::PairedRuns runs;
    return runs;
}

using keelson::bench::secondsSince;

// The registry's cache is emptied before the clock starts; the model read is left in it,
// where the cached read finds it.
double registryReadCold(const std::string& file)
{
    osgDB::Registry::instance()->clearObjectCache();
    const auto start = std::chrono::steady_clock::now();
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(file);
    const double seconds = secondsSince(start);
    benchmark::DoNotOptimize(node);
    return seconds;
}

double pluginAndOptimizer(const std::string& file)
{
    osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension("obj");
    const auto start = std::chrono::steady_clock::now();
    {
        osg::ref_ptr<osg::Node> node = rw->readNode(file, nullptr).getNode();
        osgUtil::Optimizer optimizer;
        optimizer.optimize(node.get(), keelson::kModelOptimizerFlags);
        benchmark::DoNotOptimize(node);
    }
    return secondsSince(start);
}

void coldRead(benchmark::State& state, bool registry)
{
    const std::string& file = objFile();
    coldReadRuns().run(
        state, registry, [&](std::string&) { return registryReadCold(file); },
        [&](std::string&) { return pluginAndOptimizer(file); });
}

void BM_RegistryReadObjCold(benchmark::State& state) { coldRead(state, true); }
void BM_PluginAndOptimizer(benchmark::State& state) { coldRead(state, false); }

// The model is read once when the cache does not hold it yet, not at every call: the library
// calls this several times while it chooses the iteration count, and a cold read of 0.3 s
// before each call took a third of the program's time.
void BM_RegistryReadObjCached(benchmark::State& state)
{
    const std::string& file = objFile();
    osg::ref_ptr<osg::Node> first = osgDB::readRefNodeFile(file);
    for (auto _ : state)
        benchmark::DoNotOptimize(osgDB::readRefNodeFile(file));
}

// ---- Loading the materials file -----------------------------------------------------------

// The load and its reference are read from one loop (PairedRuns): each iteration loads the
// materials and runs expat and stat over the same file, which of them first taking turns
// from one iteration to the next, each timed by the processor time of the thread. Run apart,
// five repetitions of one and then five of the other, each median came from a moment of the
// machine of its own (the row moved 1.79-1.86 between quiet runs).
double loadMaterialsSeconds(std::string&)
{
    // Once: a folder added once per repetition made every missing name cost one more search
    // per run.
    static const bool served = [] {
        keelson::ResourceManager::instance()->addBasePath(KSPath(theDataRoot.string()));
        return true;
    }();
    (void)served;
    static const KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    static const KSPath data(theDataRoot.string());
    static const KSPath file((theDataRoot / "materials.xml").string());
    return keelson::bench::threadSeconds([&] {
        KSSharedPtr<KSMaterialLib> lib = new KSMaterialLib;
        lib->load(data, file, root.get());
        benchmark::DoNotOptimize(lib);
    });
}

struct TextureTexts {
    std::vector<std::string> paths;
    std::string text;
    bool inTexture = false;
};

void XMLCALL startElement(void* data, const char* name, const char**)
{
    auto* t = static_cast<TextureTexts*>(data);
    t->inTexture = std::string(name) == "texture";
    t->text.clear();
}

void XMLCALL endElement(void* data, const char*)
{
    auto* t = static_cast<TextureTexts*>(data);
    if (t->inTexture)
        t->paths.push_back(t->text);
    t->inTexture = false;
}

void XMLCALL characters(void* data, const char* s, int len)
{
    auto* t = static_cast<TextureTexts*>(data);
    if (t->inTexture)
        t->text.append(s, size_t(len));
}

double expatAndStatSeconds(std::string&)
{
    static const fs::path file = theDataRoot / "materials.xml";
    return keelson::bench::threadSeconds([&] {
        std::ifstream in(file, std::ios::binary);
        const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        TextureTexts texts;
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetUserData(parser, &texts);
        XML_SetElementHandler(parser, startElement, endElement);
        XML_SetCharacterDataHandler(parser, characters);
        XML_Parse(parser, xml.data(), int(xml.size()), 1);
        XML_ParserFree(parser);
        int found = 0;
        for (const std::string& texture : texts.paths) {
            struct stat st;
            found += ::stat((theDataRoot / "Textures" / texture).c_str(), &st) == 0;
        }
        benchmark::DoNotOptimize(found);
    });
}

keelson::bench::PairedRuns& materialRuns()
{
    static keelson::bench::PairedRuns runs(keelson::bench::PairedRuns::Turns::EachIteration);
    return runs;
}

void BM_LoadProjectMaterials(benchmark::State& state)
{
    materialRuns().run(state, true, loadMaterialsSeconds, expatAndStatSeconds);
}

void BM_ExpatAndStat(benchmark::State& state)
{
    materialRuns().run(state, false, loadMaterialsSeconds, expatAndStatSeconds);
}

} // namespace

BENCHMARK(BM_MaterialCacheAndFinds)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_RTreeSameRectangles)->Unit(benchmark::kMillisecond)->Repetitions(5);
// Nine repetitions of the cold pair, each repetition one run a side.
BENCHMARK(BM_RegistryReadObjCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9);
BENCHMARK(BM_RegistryReadObjCached)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_PluginAndOptimizer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9);
// Nine repetitions of 1500 pairs, about half a second each.
BENCHMARK(BM_LoadProjectMaterials)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1500)->Repetitions(9);
BENCHMARK(BM_ExpatAndStat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1500)->Repetitions(9);

int main(int argc, char** argv)
{
    RemoveObj removeObj;
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_MaterialCacheAndFinds", "BM_RTreeSameRectangles",
          "100 tile caches of 500 names over 20 regions + 10^6 finds", "Boost R-tree over the same rectangles", 1.0},
         {"BM_RegistryReadObjCold", "BM_PluginAndOptimizer", "100k-triangle OBJ through the registry, cold",
          "OBJ plug-in + osgUtil::Optimizer, same flags", 1.2},
         {"BM_RegistryReadObjCached", "BM_PluginAndOptimizer", "100k-triangle OBJ through the registry, cached",
          "OBJ plug-in + osgUtil::Optimizer, same flags", 0.01},
         {"BM_LoadProjectMaterials", "BM_ExpatAndStat", "data/materials.xml loaded, textures resolved",
          "expat + stat of the same texture paths", 2.0, {}, true}});
}
