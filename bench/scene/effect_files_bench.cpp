// Effect files, the effect cache, shared uniforms and the effect cull visitor, each against
// the cheapest thing that does the same job:
// - makeEffect from 30k trees of 60 nodes that inherit one parent, 95 % of them equal, held
//   as a model loader holds its effects: the derived-effect cache's hash and compare, against
//   writing each tree's canonical text, hashing it with XXH64 and one std::unordered_map
//   look-up per tree (realising techniques is left out of both: it is the same work after
//   either look-up);
// - a cold load of 300 effect files in chains of inheritance depth 3 (read, merge, build),
//   against expat parsing the same files;
// - UniformCache::getUniform hits for a key of four strings (uniform name, type, value text,
//   effect name) on 1 and 4 threads, against an unlocked std::unordered_map of the same keys;
// - the effect cull visitor over 100k effect geodes of one pass, against the stock cull
//   visitor over the same drawables in plain geodes with a state set: drawn, and too small
//   to draw (the walk alone).

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"
#include "bench/scene/cull_camera.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/effect_cull_visitor.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/effect_parameters.hpp"
#include "keelson/scene/material/make_effect.hpp"

#include <expat.h>
#include <xxhash.h>

#include <osg/Geometry>
#include <osg/Group>
#include <osg/Viewport>
#include <osgUtil/CullVisitor>
#include <osgUtil/RenderStage>
#include <osgUtil/StateGraph>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

namespace fs = std::filesystem;

/// A data folder of our own for the benchmark's effect files, removed at exit.
struct BenchData
{
    BenchData()
    {
        root = fs::temp_directory_path() / ("effect-files-bench-" + std::to_string(std::random_device()()));
        fs::create_directories(root / "Effects" / "cold");
        write("Effects/bench-base.eff",
              "<PropertyList><name>Effects/bench-base</name><parameters><depth-function>less</depth-function>"
              "</parameters><technique><pass><depth><function><use>depth-function</use></function></depth>"
              "<lighting>true</lighting></pass></technique></PropertyList>");
        for (int chain = 0; chain < kChains; ++chain) {
            const std::string c = "Effects/cold/c" + std::to_string(chain);
            write(c + "_0.eff",
                  "<?xml version=\"1.0\"?>\n<PropertyList>\n  <name>" + c + "_0</name>\n  <parameters>\n"
                  "    <cull>back</cull>\n    <shade>smooth</shade>\n    <shininess>4</shininess>\n"
                  "  </parameters>\n  <technique n=\"0\">\n    <pass>\n      <lighting>true</lighting>\n"
                  "      <cull-face><use>cull</use></cull-face>\n      <shade-model><use>shade</use></shade-model>\n"
                  "      <depth><function>lequal</function><write-mask>true</write-mask></depth>\n"
                  "      <material><diffuse><r>0.8</r><g>0.8</g><b>0.8</b></diffuse><shininess><use>shininess</use></shininess><color-mode>diffuse</color-mode></material>\n"
                  "      <blend><source>src-alpha</source><destination>one-minus-src-alpha</destination></blend>\n"
                  "    </pass>\n  </technique>\n</PropertyList>\n");
            write(c + "_1.eff", "<?xml version=\"1.0\"?>\n<PropertyList>\n  <name>" + c + "_1</name>\n  <inherits-from>" +
                                    c + "_0</inherits-from>\n  <parameters>\n    <cull>front</cull>\n"
                                    "    <shininess>16</shininess>\n  </parameters>\n</PropertyList>\n");
            write(c + "_2.eff", "<?xml version=\"1.0\"?>\n<PropertyList>\n  <name>" + c + "_2</name>\n  <inherits-from>" +
                                    c + "_1</inherits-from>\n  <parameters>\n    <shade>flat</shade>\n  </parameters>\n"
                                    "</PropertyList>\n");
        }
        keelson::ResourceManager::instance()->addBasePath(KSPath(root.string()));
    }
    ~BenchData()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    void write(const std::string& name, const std::string& text)
    {
        std::ofstream(root / name) << text;
        files.push_back((root / name).string());
    }

    static constexpr int kChains = 100;
    fs::path root;
    std::vector<std::string> files;
};

BenchData& benchData()
{
    static BenchData data;
    return data;
}

// ---- makeEffect from trees -----------------------------------------------------------------

using keelson::bench::secondsSince;

constexpr int kTrees = 30000; // 100k before: less of the program spent reading them

/// 60 nodes: the root, inherits-from, parameters and 57 below it. Tree `variant` 0 is the
/// common one; others differ in one value.
std::string treeXml(int variant)
{
    std::string xml = "<PropertyList><inherits-from>Effects/bench-base</inherits-from><parameters>";
    for (int g = 0; g < 9; ++g) {
        xml += "<group n=\"" + std::to_string(g) + "\">";
        for (int leaf = 0; leaf < 5; ++leaf)
            xml += "<v n=\"" + std::to_string(leaf) + "\">" + std::to_string(g * 10 + leaf) + ".5</v>";
        xml += "</group>";
    }
    xml += "<depth-function>lequal</depth-function><colour>" + std::to_string(variant) + "</colour>";
    xml += "<shininess>8</shininess></parameters></PropertyList>";
    return xml;
}

// Read once for every run of both sides: reading them again for each run took half of this
// program's time.
const std::vector<KSSharedPtr<KSPropertyNode>>& cacheTrees()
{
    static const std::vector<KSSharedPtr<KSPropertyNode>> trees = [] {
        benchData();
        std::vector<KSSharedPtr<KSPropertyNode>> made;
        made.reserve(kTrees);
        for (int i = 0; i < kTrees; ++i) {
            const std::string xml = treeXml(i % 20 == 19 ? i : 0);
            KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
            readProperties(xml.data(), int(xml.size()), root.get());
            made.push_back(root);
        }
        return made;
    }();
    return trees;
}

double makeEffectsFromTrees(std::string&)
{
    const auto& trees = cacheTrees();
    const auto start = std::chrono::steady_clock::now();
    {
        std::vector<osg::ref_ptr<keelson::Effect>> held;
        held.reserve(kTrees);
        for (const auto& tree : trees)
            held.push_back(keelson::makeEffect(tree.get(), false, nullptr));
        benchmark::DoNotOptimize(held.data());
    }
    return secondsSince(start);
}

void canonicalText(const KSPropertyNode* node, std::string& out)
{
    for (const auto& child : node->getChildrenList()) {
        out += child->getNameString();
        out += '[';
        out += std::to_string(child->getIndex());
        out += ']';
        if (child->nChildren() == 0) {
            out += '=';
            out += child->getStringValue();
            out += '\n';
        } else {
            out += "{\n";
            canonicalText(child.get(), out);
            out += "}\n";
        }
    }
}

double hashCanonicalTexts(std::string&)
{
    const auto& trees = cacheTrees();
    const auto start = std::chrono::steady_clock::now();
    {
        std::unordered_map<uint64_t, const KSPropertyNode*> seen;
        std::vector<const KSPropertyNode*> held;
        held.reserve(kTrees);
        std::string text;
        for (const auto& tree : trees) {
            text.clear();
            canonicalText(tree.get(), text);
            const uint64_t h = XXH64(text.data(), text.size(), 0);
            held.push_back(seen.try_emplace(h, tree.get()).first->second);
        }
        benchmark::DoNotOptimize(held.data());
    }
    return secondsSince(start);
}

// Both sides read the trees in the same iterations, taking turns to go first (PairedRuns):
// each pass streams some 500 MB of nodes, at whatever pace the memory shared with the
// machine's other work allows, and run in repetitions of their own the two sides met
// different stretches of it (the reference alone read 44 ms in one run of the program and
// 37 ms in another). The trees' parent effect, which a cold-load loop run in between forgets,
// is loaded again before the clock starts, and each side runs once untimed before the first
// loop (the first pass names every tree's root and grows its child list).
void treeSide(benchmark::State& state, bool ours)
{
    static keelson::bench::PairedRuns runs(keelson::bench::PairedRuns::Turns::EachIteration);
    static const bool warmed = [] {
        std::string ignored;
        makeEffectsFromTrees(ignored);
        hashCanonicalTexts(ignored);
        return true;
    }();
    (void)warmed;
    if (runs.report(state, ours))
        return;
    keelson::makeEffect("Effects/bench-base", false, nullptr);
    runs.runLoop(state, ours, makeEffectsFromTrees, hashCanonicalTexts);
}

void BM_MakeEffectFromTrees(benchmark::State& state) { treeSide(state, true); }

void BM_XXH64CanonicalTextAndLookup(benchmark::State& state) { treeSide(state, false); }

// ---- Cold load ----------------------------------------------------------------------------

// The effect names a cold load asks for: each chain from its deepest file, whose parents it
// reads on the way, then the parents by name (found in the cache).
const std::vector<std::string>& coldNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> made;
        for (int chain = 0; chain < BenchData::kChains; ++chain)
            for (int depth = 2; depth >= 0; --depth)
                made.push_back("Effects/cold/c" + std::to_string(chain) + "_" + std::to_string(depth));
        return made;
    }();
    return names;
}

// One cold load of every file. Forgetting the last load's effects is not part of loading:
// the cache is emptied before the clock starts.
double coldLoad(std::string& error)
{
    keelson::clearEffectCache();
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& name : coldNames()) {
        osg::ref_ptr<keelson::Effect> effect = keelson::makeEffect(name, true, nullptr);
        if (!effect || effect->techniques.empty())
            error = "no effect " + name;
    }
    return secondsSince(start);
}

void XMLCALL startElement(void* count, const XML_Char*, const XML_Char**) { ++*static_cast<int*>(count); }
void XMLCALL endElement(void*, const XML_Char*) {}
void XMLCALL characters(void*, const XML_Char*, int) {}

double expatParse(std::string&)
{
    const auto start = std::chrono::steady_clock::now();
    int elements = 0;
    for (const std::string& file : benchData().files) {
        if (file.find("/cold/") == std::string::npos)
            continue;
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string xml = text.str();
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetUserData(parser, &elements);
        XML_SetElementHandler(parser, startElement, endElement);
        XML_SetCharacterDataHandler(parser, characters);
        XML_Parse(parser, xml.data(), int(xml.size()), 1);
        XML_ParserFree(parser);
    }
    benchmark::DoNotOptimize(elements);
    return secondsSince(start);
}

// Both sides load in the same iterations, taking turns to go first (PairedRuns): run in
// repetitions of their own, a slow stretch of the machine met one side's repetitions and
// not the other's, and the row read 2.0 in one run and 3.2 in the next. Each side loads
// once before the first loop, so that neither's first timed load pays for what any first
// load does once (the library's and the data folders' first use).
keelson::bench::PairedRuns& coldRuns()
{
    static keelson::bench::PairedRuns runs(keelson::bench::PairedRuns::Turns::EachIteration);
    static const bool warmed = [] {
        std::string ignored;
        coldLoad(ignored);
        expatParse(ignored);
        keelson::clearEffectCache();
        return true;
    }();
    (void)warmed;
    return runs;
}

// Whichever side's benchmark runs the loop, the effects its loads left are forgotten after it:
// the trees' benchmark, shuffled in between, looks each tree's parent up by name, and found
// the 300 loaded effects still cached after every loop the expat side had run.
void coldSide(benchmark::State& state, bool ours)
{
    coldRuns().run(state, ours, coldLoad, expatParse);
    keelson::clearEffectCache();
}

void BM_ColdLoadEffectFiles(benchmark::State& state) { coldSide(state, true); }

void BM_ExpatParsesTheSameFiles(benchmark::State& state) { coldSide(state, false); }

// ---- Uniform cache hits -----------------------------------------------------------------

constexpr int kUniformEffects = 50;
constexpr int kUniformNames = 20;

struct UniformSet
{
    UniformSet()
    {
        names = {"visibility", "fogDensity", "sunColour", "textured", "colorMode"};
        for (int e = 0; e < kUniformEffects; ++e) {
            osg::ref_ptr<keelson::Effect> effect = new keelson::Effect;
            effect->setName("Effects/model-" + std::to_string(e));
            effects.push_back(effect);
        }
        for (int n = 0; n < kUniformNames; ++n) {
            KSSharedPtr<KSPropertyNode> value = new KSPropertyNode;
            value->setStringValue(std::to_string(n) + ".25");
            values.push_back(value);
            uniformNames.push_back("uniform" + std::to_string(n));
        }
        for (const auto& effect : effects)
            for (int n = 0; n < kUniformNames; ++n)
                keelson::UniformCache::instance()->getUniform(effect.get(), uniformNames[size_t(n)], osg::Uniform::FLOAT,
                                                              values[size_t(n)].get(), nullptr);
    }
    std::vector<std::string> names;
    std::vector<std::string> uniformNames;
    std::vector<osg::ref_ptr<keelson::Effect>> effects;
    std::vector<KSSharedPtr<KSPropertyNode>> values;
};

UniformSet& uniformSet()
{
    static UniformSet set;
    return set;
}

void BM_UniformCacheHits(benchmark::State& state)
{
    static UniformSet& set = uniformSet();
    keelson::UniformCache* cache = keelson::UniformCache::instance();
    size_t e = size_t(state.thread_index()) * 7, n = 0;
    for (auto _ : state) {
        osg::ref_ptr<osg::Uniform> u =
            cache->getUniform(set.effects[e].get(), set.uniformNames[n], osg::Uniform::FLOAT, set.values[n].get(), nullptr);
        benchmark::DoNotOptimize(u.get());
        if (++n == set.uniformNames.size()) {
            n = 0;
            if (++e == set.effects.size())
                e = 0;
        }
    }
}

struct FourStrings
{
    std::string name;
    int type;
    std::string value;
    std::string effect;
    bool operator==(const FourStrings& o) const
    {
        return type == o.type && name == o.name && value == o.value && effect == o.effect;
    }
};

struct FourStringsHash
{
    size_t operator()(const FourStrings& k) const
    {
        size_t h = std::hash<std::string>()(k.name);
        h = h * 31 + size_t(k.type);
        h = h * 31 + std::hash<std::string>()(k.value);
        return h * 31 + std::hash<std::string>()(k.effect);
    }
};

std::unordered_map<FourStrings, osg::ref_ptr<osg::Uniform>, FourStringsHash>& plainMap()
{
    static std::unordered_map<FourStrings, osg::ref_ptr<osg::Uniform>, FourStringsHash> map = [] {
        std::unordered_map<FourStrings, osg::ref_ptr<osg::Uniform>, FourStringsHash> made;
        UniformSet& set = uniformSet();
        for (const auto& effect : set.effects)
            for (size_t n = 0; n < set.uniformNames.size(); ++n)
                made[{set.uniformNames[n], osg::Uniform::FLOAT, set.values[n]->getStringValue(), effect->getName()}] =
                    new osg::Uniform;
        return made;
    }();
    return map;
}

void BM_UnlockedMapHits(benchmark::State& state)
{
    static UniformSet& set = uniformSet();
    static auto& map = plainMap();
    size_t e = size_t(state.thread_index()) * 7, n = 0;
    for (auto _ : state) {
        FourStrings key{set.uniformNames[n], osg::Uniform::FLOAT, set.values[n]->getStringValue(),
                        set.effects[e]->getName()};
        auto it = map.find(key);
        osg::ref_ptr<osg::Uniform> u = it->second;
        benchmark::DoNotOptimize(u.get());
        if (++n == set.uniformNames.size()) {
            n = 0;
            if (++e == set.effects.size())
                e = 0;
        }
    }
}

// ---- The effect cull visitor ------------------------------------------------------------

constexpr int kCullGeodes = 100000;

struct GeodeScene
{
    explicit GeodeScene(bool effects)
    {
        root = new osg::Group;
        effect = new keelson::Effect;
        osg::ref_ptr<keelson::Technique> technique = new keelson::Technique(true);
        osg::ref_ptr<keelson::Pass> pass = new keelson::Pass;
        pass->setMode(GL_LIGHTING, osg::StateAttribute::ON);
        technique->passes.push_back(pass);
        effect->techniques.push_back(technique);
        osg::ref_ptr<osg::StateSet> plainState = new osg::StateSet;
        plainState->setMode(GL_LIGHTING, osg::StateAttribute::ON);
        // 100 groups of 1000 geodes, one drawable each, all in front of the camera and each
        // some six pixels across: triangles a tenth of that size fell to the small-feature
        // culling of both visitors, and the row read two walks that drew nothing.
        for (int g = 0; g < 100; ++g) {
            osg::ref_ptr<osg::Group> group = new osg::Group;
            for (int i = 0; i < 1000; ++i) {
                osg::ref_ptr<osg::Geode> geode;
                if (effects) {
                    osg::ref_ptr<keelson::EffectGeode> eg = new keelson::EffectGeode;
                    eg->setEffect(effect.get());
                    eg->setUpdateCallback(nullptr);
                    geode = eg;
                } else {
                    geode = new osg::Geode;
                    geode->setStateSet(plainState.get());
                }
                geode->addDrawable(bench::triangle(-1.0f + 0.002f * float(i), -1.0f + 0.02f * float(g), 0.02f).get());
                group->addChild(geode.get());
            }
            root->addChild(group.get());
        }
        root->getBound();
    }

    size_t cull(osgUtil::CullVisitor* cv) { return camera.cull(*root, cv); }

    osg::ref_ptr<osg::Group> root;
    osg::ref_ptr<keelson::Effect> effect;
    bench::CullCamera camera;
};

// Each scene is built once for every run: building 100k geodes again for each run and each
// of the library's trial runs took longer than the culls timed.
GeodeScene& geodeScene(bool effects)
{
    static GeodeScene withEffects(true), plain(false);
    return effects ? withEffects : plain;
}

// Both visitors cull in the same iterations, taking turns to go first (PairedRuns): run in
// repetitions of their own, the two sides met different stretches of the machine's load, and
// the row read 0.65 in one run and 1.22 in the next. Each loop makes its two visitors, as each
// side's repetition made its own before, and culls once with each before the clock starts, so
// that neither side's first timed cull fills its pool of render leaves. The same scenes are
// also culled by visitors whose small-feature culling drops every geode (as it drops a
// distant model's small parts): the walk and the bound tests alone.
enum class CullKind { Drawn, TooSmall };

keelson::bench::PairedRuns& cullRuns(CullKind kind)
{
    static keelson::bench::PairedRuns drawn{keelson::bench::PairedRuns::Turns::EachIteration},
        tooSmall{keelson::bench::PairedRuns::Turns::EachIteration};
    return kind == CullKind::Drawn ? drawn : tooSmall;
}

struct CullSides
{
    // The untimed culls also check what both visitors draw: every geode once, or none.
    explicit CullSides(CullKind kind)
    {
        size_t drawn = size_t(kCullGeodes);
        if (kind == CullKind::TooSmall) {
            // The geodes are some six pixels across; the default drops those under two.
            effectVisitor->setSmallFeatureCullingPixelSize(40.0f);
            stockVisitor->setSmallFeatureCullingPixelSize(40.0f);
            drawn = 0;
        }
        if (withEffects.cull(effectVisitor.get()) != drawn || plain.cull(stockVisitor.get()) != drawn)
            failure = "a cull did not draw " + std::to_string(drawn) + " of the " + std::to_string(kCullGeodes) +
                      " geodes";
    }
    double effects(std::string& error)
    {
        error = failure;
        const auto start = std::chrono::steady_clock::now();
        withEffects.cull(effectVisitor.get());
        return secondsSince(start);
    }
    double stock(std::string& error)
    {
        error = failure;
        const auto start = std::chrono::steady_clock::now();
        plain.cull(stockVisitor.get());
        return secondsSince(start);
    }

    GeodeScene& withEffects = geodeScene(true);
    GeodeScene& plain = geodeScene(false);
    osg::ref_ptr<keelson::EffectCullVisitor> effectVisitor = new keelson::EffectCullVisitor;
    osg::ref_ptr<osgUtil::CullVisitor> stockVisitor = new osgUtil::CullVisitor;
    std::string failure;
};

void cullSide(benchmark::State& state, bool effects, CullKind kind)
{
    if (cullRuns(kind).report(state, effects))
        return;
    CullSides sides(kind);
    cullRuns(kind).runLoop(
        state, effects, [&](std::string& error) { return sides.effects(error); },
        [&](std::string& error) { return sides.stock(error); });
}

void BM_EffectCullVisitor(benchmark::State& state) { cullSide(state, true, CullKind::Drawn); }

void BM_StockCullVisitor(benchmark::State& state) { cullSide(state, false, CullKind::Drawn); }

void BM_EffectCullVisitorTooSmall(benchmark::State& state) { cullSide(state, true, CullKind::TooSmall); }

void BM_StockCullVisitorTooSmall(benchmark::State& state) { cullSide(state, false, CullKind::TooSmall); }

} // namespace

BENCHMARK(BM_MakeEffectFromTrees)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(7);
BENCHMARK(BM_XXH64CanonicalTextAndLookup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(7);
BENCHMARK(BM_ColdLoadEffectFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15)->Repetitions(9);
BENCHMARK(BM_ExpatParsesTheSameFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15)->Repetitions(9);
BENCHMARK(BM_UniformCacheHits)->Repetitions(5);
BENCHMARK(BM_UniformCacheHits)->Threads(4)->Repetitions(5);
BENCHMARK(BM_UnlockedMapHits)->Repetitions(5);
BENCHMARK(BM_UnlockedMapHits)->Threads(4)->Repetitions(5);
// A drawn cull takes 10-25 ms, one of geodes too small to draw 2-3 ms.
BENCHMARK(BM_EffectCullVisitor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(9);
BENCHMARK(BM_StockCullVisitor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(9);
BENCHMARK(BM_EffectCullVisitorTooSmall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(9);
BENCHMARK(BM_StockCullVisitorTooSmall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(9);

int main(int argc, char** argv)
{
    // The trees are read before any benchmark runs, so that where their nodes lie does not
    // turn on which benchmarks the shuffled order happened to run before the first that reads
    // them (the cull scenes' 200k geodes, the cold loads' effects). The two cull scenes are
    // built next, for the same reason: built at the first cull benchmark, their nodes lay
    // wherever the benchmarks run before it had left room, and the stock side alone read
    // 3.0 ms in one run and 3.7 ms in the next.
    cacheTrees();
    geodeScene(true);
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_MakeEffectFromTrees", "BM_XXH64CanonicalTextAndLookup", "makeEffect, 30k 60-node trees, 95% equal",
          "XXH64 of the canonical text + unordered_map", 1.0},
         {"BM_ColdLoadEffectFiles", "BM_ExpatParsesTheSameFiles", "cold load, 300 .eff files of depth 3",
          "expat alone on the same files", 3.0},
         {"BM_UniformCacheHits/repeats:5_median", "BM_UnlockedMapHits/repeats:5_median", "UniformCache::getUniform hits, 1 thread",
          "unlocked unordered_map, 4-string key", 1.5},
         {"BM_UniformCacheHits/repeats:5/threads:4_median", "BM_UnlockedMapHits/repeats:5/threads:4_median",
          "UniformCache::getUniform hits, 4 threads", "unlocked unordered_map, 4 threads"},
         {"BM_EffectCullVisitor", "BM_StockCullVisitor", "effect cull visitor, 100k effect geodes",
          "stock cull visitor, 100k plain geodes", 1.0, {}, true},
         {"BM_EffectCullVisitorTooSmall", "BM_StockCullVisitorTooSmall",
          "effect cull visitor, 100k effect geodes too small to draw",
          "stock cull visitor, 100k plain geodes too small to draw", 0.0, {}, true}});
}
