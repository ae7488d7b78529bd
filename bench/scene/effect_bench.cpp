// Realising effects from their property trees, against building the same state sets in C++
// (with the factory's shared attributes as effects have them: the floor; without any
// sharing; and with every repeated attribute shared, as a hand-tuned scene might); and drawing effect geodes through a two-pass technique's batched cull, against
// the stock cull visitor on the same drawables as plain geodes with one state set, per pass.

#include "bench/common/ratio_reporter.hpp"
#include "bench/scene/cull_camera.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/effect_cull_visitor.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/util/state_attribute_factory.hpp"

#include <osg/AlphaFunc>
#include <osg/BlendFunc>
#include <osg/ColorMask>
#include <osg/CullFace>
#include <osg/Depth>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/Material>
#include <osg/Point>
#include <osg/PolygonMode>
#include <osg/PolygonOffset>
#include <osg/ShadeModel>
#include <osg/Stencil>
#include <osg/Viewport>
#include <osgUtil/CullVisitor>
#include <osgUtil/RenderStage>
#include <osgUtil/StateGraph>

#include <string>
#include <vector>

namespace {

// Times two separate things: turning property trees into effects, and culling geodes that carry a
// two-pass technique. For the first, passXml and effectTrees make the input, realiseEffects times
// the effects and buildStateSets times the hand-written counterpart; both sides choose a pass's
// varying values from effect index plus pass index, so the two formulas must change together. For
// the second, CullScene builds the same triangles either as effect geodes or as plain ones, and
// one visitor culls them repeatedly. Trees, shared attributes and scenes are made before the timed
// loops, while effects and state sets are made and released inside them. main pairs the benchmarks
// by name and hands the pairs to the ratio reporter.
constexpr int kEffects = 1000;
// Each effect takes the pass variants i, i + 1 and i + 2, so neighbouring effects overlap in two
// of their three passes.
constexpr int kPasses = 3;

// Twelve attribute elements of one pass; `i` varies the values between effects. With
// `pointSize` given, every pass differs from every other (no two can share one state set).
std::string passXml(int i, double pointSize = 2.0)
{
    // The depth function follows i % 2 and the offset units below follow i % 4, so at one point
    // size there are just four different passes: i = 1 and i = 5 both give lequal with 1 unit.
    const std::string depth = (i % 2) ? "lequal" : "less";
    return "<pass><alpha-test><comparison>greater</comparison></alpha-test>"
           "<blend><source>src-alpha</source><destination>one-minus-src-alpha</destination></blend>"
           "<cull-face>back</cull-face><shade-model>smooth</shade-model>"
           "<depth><function>" + depth + "</function><write-mask>true</write-mask></depth>"
           "<material><diffuse><r>1</r><g>0.5</g><b>0.25</b></diffuse><shininess>8</shininess>"
           "<color-mode>ambient-and-diffuse</color-mode></material>"
           "<stencil><function>always</function><value>1</value><pass>replace</pass></stencil>"
           "<polygon-mode><front>fill</front><back>line</back></polygon-mode>"
           "<polygon-offset><factor>1</factor><units>" + std::to_string(i % 4) + "</units></polygon-offset>"
           "<point><size>" + std::to_string(pointSize) + "</size></point>"
           "<color-mask><r>1</r><g>1</g><b>1</b><a>0</a></color-mask>"
           "<lighting>true</lighting></pass>";
}

// Parses one tree per effect. Without `distinct` the trees repeat every four effects: effect 0 has
// variants 0, 1, 2 and effect 4 has 4, 5, 6, which come out as the same text.
std::vector<KSSharedPtr<KSPropertyNode>> effectTrees(bool distinct = false)
{
    std::vector<KSSharedPtr<KSPropertyNode>> trees;
    for (int i = 0; i < kEffects; ++i) {
        std::string xml = "<PropertyList><technique>";
        // i * kPasses + p numbers the passes 0 to 2999 without a repeat, and each number moves the
        // point size by 0.0001. Effect 1, pass 2 is number 5 and gets 2.0005. std::to_string keeps
        // six decimals, so neighbouring sizes stay different in the text; a step below 0.000001
        // would be rounded away and make passes equal again.
        for (int p = 0; p < kPasses; ++p)
            xml += distinct ? passXml(i + p, 2.0 + 0.0001 * (i * kPasses + p)) : passXml(i + p);
        xml += "</technique></PropertyList>";
        KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
        readProperties(xml.data(), int(xml.size()), root.get());
        trees.push_back(root);
    }
    return trees;
}

// The parsing happens before the loop, so only the step from tree to techniques is timed. Every
// iteration starts from the same trees but with new Effect objects.
void realiseEffects(benchmark::State& state, bool distinct)
{
    const auto trees = effectTrees(distinct);
    for (auto _ : state) {
        // Local to the iteration, so releasing the 1000 effects is part of the time, as releasing
        // the state sets is in buildStateSets. Moving it out of the loop would make the two sides
        // measure different work.
        std::vector<osg::ref_ptr<keelson::Effect>> effects;
        effects.reserve(kEffects);
        for (const auto& tree : trees) {
            osg::ref_ptr<keelson::Effect> effect = new keelson::Effect;
            effect->setRoot(tree);
            effect->buildTechniques(nullptr);
            effects.push_back(effect);
        }
        benchmark::DoNotOptimize(effects.data());
    }
}

// The effects of a model library: their passes repeat, and equal passes are one state set.
void BM_RealiseEffectsFromTrees(benchmark::State& state) { realiseEffects(state, false); }
// Every pass different: each one built.
void BM_RealiseDistinctEffectsFromTrees(benchmark::State& state) { realiseEffects(state, true); }

enum class Sharing {
    Factory,     // the factory's shared attributes, as effects use them; the others made per pass
    Everything,  // every attribute whose values repeat made once
    Nothing      // every state set with objects of its own
};

/// The same three passes per effect, built in C++.
void buildStateSets(Sharing sharing, benchmark::State& state)
{
    // The objects from here to the loop are made once, untimed. Only Sharing::Everything attaches
    // the local ones; the factory's serve Sharing::Factory as well.
    auto* f = keelson::StateAttributeFactory::instance();
    // Indexed by v % 2, in the order passXml uses: even is less, odd is lequal.
    osg::ref_ptr<osg::Depth> depths[2] = {new osg::Depth(osg::Depth::LESS, 0, 1, true),
                                          new osg::Depth(osg::Depth::LEQUAL, 0, 1, true)};
    osg::ref_ptr<osg::Material> material = new osg::Material;
    material->setDiffuse(osg::Material::FRONT_AND_BACK, osg::Vec4(1, 0.5f, 0.25f, 1));
    material->setShininess(osg::Material::FRONT_AND_BACK, 8);
    material->setColorMode(osg::Material::AMBIENT_AND_DIFFUSE);
    osg::ref_ptr<osg::Stencil> stencil = new osg::Stencil;
    stencil->setFunction(osg::Stencil::ALWAYS, 1, ~0u);
    // The arguments are the operations for stencil fail, depth fail and both passing. Only the
    // last is REPLACE, matching the single <pass> element of the tree.
    stencil->setOperation(osg::Stencil::KEEP, osg::Stencil::KEEP, osg::Stencil::REPLACE);
    osg::ref_ptr<osg::PolygonMode> polygonMode = new osg::PolygonMode;
    // Only the back face is set; the front keeps OSG's default of fill, which the tree spells out.
    polygonMode->setMode(osg::PolygonMode::BACK, osg::PolygonMode::LINE);
    // The index is also the units value, so offsets[v % 4] equals the PolygonOffset(1, v % 4) made
    // per pass in the other branch.
    osg::ref_ptr<osg::PolygonOffset> offsets[4] = {new osg::PolygonOffset(1, 0), new osg::PolygonOffset(1, 1),
                                                   new osg::PolygonOffset(1, 2), new osg::PolygonOffset(1, 3)};
    osg::ref_ptr<osg::Point> point = new osg::Point(2);
    osg::ref_ptr<osg::ColorMask> mask = new osg::ColorMask(true, true, true, false);

    for (auto _ : state) {
        std::vector<osg::ref_ptr<osg::StateSet>> sets;
        // Room for all 3000 state sets, so that growing the vector does not add to the time.
        sets.reserve(kEffects * kPasses);
        for (int i = 0; i < kEffects; ++i)
            for (int p = 0; p < kPasses; ++p) {
                // The same selector that effectTrees passes to passXml. For i = 5, p = 2 it is 7:
                // depth LEQUAL and 3 offset units.
                const int v = i + p;
                // A new state set per pass in all three modes: `sharing` decides only whether the
                // attributes within it are shared, so equal passes are still built again here.
                osg::ref_ptr<osg::StateSet> ss = new osg::StateSet;
                if (sharing == Sharing::Everything) {
                    ss->setAttributeAndModes(f->getStandardAlphaFunc(), osg::StateAttribute::ON);
                    ss->setAttributeAndModes(f->getStandardBlendFunc(), osg::StateAttribute::ON);
                    ss->setAttributeAndModes(f->getCullFaceBack(), osg::StateAttribute::ON);
                    ss->setAttribute(f->getSmoothShadeModel());
                    // An OSG attribute lists the state sets that hold it as parents, so a shared
                    // one gains an entry with each set and loses it when the set is released, both
                    // inside the timed loop.
                    ss->setAttributeAndModes(depths[v % 2].get(), osg::StateAttribute::ON);
                    ss->setAttribute(material.get());
                    ss->setAttributeAndModes(stencil.get(), osg::StateAttribute::ON);
                    ss->setAttribute(polygonMode.get());
                    // OVERRIDE lets this offset win over one set further down the scene graph,
                    // unless that one is PROTECTED. All modes must use the same flags here for
                    // their state sets to be equal.
                    ss->setAttributeAndModes(offsets[v % 4].get(),
                                             osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
                    ss->setAttributeAndModes(point.get(), osg::StateAttribute::ON);
                    ss->setAttributeAndModes(mask.get(), osg::StateAttribute::ON);
                } else {
                    // Factory and Nothing differ in these four attributes alone; everything after
                    // this choice is made per pass for both.
                    if (sharing == Sharing::Factory) {
                        ss->setAttributeAndModes(f->getStandardAlphaFunc(), osg::StateAttribute::ON);
                        ss->setAttributeAndModes(f->getStandardBlendFunc(), osg::StateAttribute::ON);
                        ss->setAttributeAndModes(f->getCullFaceBack(), osg::StateAttribute::ON);
                        ss->setAttribute(f->getSmoothShadeModel());
                    } else {
                        // The state set holds the attribute by reference count, so the bare `new`
                        // needs no ref_ptr of its own and the object goes when the state set does.
                        ss->setAttributeAndModes(new osg::AlphaFunc(osg::AlphaFunc::GREATER, 0.01f),
                                                 osg::StateAttribute::ON);
                        ss->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA),
                                                 osg::StateAttribute::ON);
                        ss->setAttributeAndModes(new osg::CullFace(osg::CullFace::BACK), osg::StateAttribute::ON);
                        ss->setAttribute(new osg::ShadeModel(osg::ShadeModel::SMOOTH));
                    }
                    ss->setAttributeAndModes(
                        new osg::Depth(v % 2 ? osg::Depth::LEQUAL : osg::Depth::LESS, 0, 1, true),
                        osg::StateAttribute::ON);
                    osg::ref_ptr<osg::Material> m = new osg::Material;
                    m->setDiffuse(osg::Material::FRONT_AND_BACK, osg::Vec4(1, 0.5f, 0.25f, 1));
                    m->setShininess(osg::Material::FRONT_AND_BACK, 8);
                    m->setColorMode(osg::Material::AMBIENT_AND_DIFFUSE);
                    ss->setAttribute(m.get());
                    osg::ref_ptr<osg::Stencil> s = new osg::Stencil;
                    s->setFunction(osg::Stencil::ALWAYS, 1, ~0u);
                    s->setOperation(osg::Stencil::KEEP, osg::Stencil::KEEP, osg::Stencil::REPLACE);
                    ss->setAttributeAndModes(s.get(), osg::StateAttribute::ON);
                    osg::ref_ptr<osg::PolygonMode> pm = new osg::PolygonMode;
                    pm->setMode(osg::PolygonMode::BACK, osg::PolygonMode::LINE);
                    ss->setAttribute(pm.get());
                    ss->setAttributeAndModes(new osg::PolygonOffset(1, float(v % 4)),
                                             osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
                    ss->setAttributeAndModes(new osg::Point(2), osg::StateAttribute::ON);
                    ss->setAttributeAndModes(new osg::ColorMask(true, true, true, false), osg::StateAttribute::ON);
                }
                // Lighting is a plain GL mode with no attribute object, so there is nothing to
                // share and all three modes set it alike.
                ss->setMode(GL_LIGHTING, osg::StateAttribute::ON);
                sets.push_back(ss);
            }
        benchmark::DoNotOptimize(sets.data());
    }
}

// The BENCHMARK macro registers functions that take only the state, so each sharing mode needs a
// named wrapper. These names are also the keys that main uses.
void BM_BuildStateSetsShared(benchmark::State& state) { buildStateSets(Sharing::Factory, state); }
void BM_BuildStateSetsAllShared(benchmark::State& state) { buildStateSets(Sharing::Everything, state); }
void BM_BuildStateSetsUnshared(benchmark::State& state) { buildStateSets(Sharing::Nothing, state); }

// The cull: 100 geodes of 100 small triangles in front of the camera.
constexpr int kGeodes = 100;
// With kGeodes this gives 100 x 100 = 10,000 drawables, the 10k in main's labels, which are plain
// text and do not follow the constants.
constexpr int kPerGeode = 100;

// One scene in either form. The triangles and their grouping are the same, so the two forms differ
// only in how state reaches the drawables: through one effect shared by all the geodes, or through
// one shared state set.
struct CullScene
{
    CullScene(bool effects)
    {
        root = new osg::Group;
        effect = new keelson::Effect;
        osg::ref_ptr<keelson::Technique> technique = new keelson::Technique(true);
        // Pass 0 is lit and pass 1 unlit, so the two passes carry different state.
        for (int p = 0; p < 2; ++p) {
            osg::ref_ptr<keelson::Pass> pass = new keelson::Pass;
            pass->setMode(GL_LIGHTING, p ? osg::StateAttribute::OFF : osg::StateAttribute::ON);
            technique->passes.push_back(pass);
        }
        effect->techniques.push_back(technique);
        osg::ref_ptr<osg::StateSet> plainState = new osg::StateSet;
        plainState->setMode(GL_LIGHTING, osg::StateAttribute::ON);
        for (int g = 0; g < kGeodes; ++g) {
            osg::ref_ptr<osg::Geode> geode;
            if (effects) {
                osg::ref_ptr<keelson::EffectGeode> eg = new keelson::EffectGeode;
                eg->setEffect(effect.get());
                // Comes after setEffect so that no update callback is left on the geode, whichever
                // one it had by then. These scenes are only culled, never updated.
                eg->setUpdateCallback(nullptr);
                geode = eg;
            } else {
                geode = new osg::Geode;
                geode->setStateSet(plainState.get());
            }
            // d steps along x and g along z, both from -1 to 0.98, so the grid lies wholly in view
            // of a camera 3 units away that sees about 1.7 units up and down. A leg of 0.01 is
            // about 3 of the 1024 pixels, and the step of 0.02 leaves a gap between neighbours.
            for (int d = 0; d < kPerGeode; ++d)
                geode->addDrawable(bench::triangle(-1.0f + 0.02f * float(d), -1.0f + 0.02f * float(g), 0.01f).get());
            root->addChild(geode.get());
        }
        // OSG works out bounds on demand and keeps them; asking now spares the first timed cull
        // that work.
        root->getBound();
    }

    // The time includes what CullCamera does around the traversal: making a new state graph and
    // render stage, and counting the leaves. The stock side pays for this twice per iteration, the
    // technique side once.
    void cull(osgUtil::CullVisitor* cv) { camera.cull(*root, cv); }

    osg::ref_ptr<osg::Group> root;
    osg::ref_ptr<keelson::Effect> effect;
    bench::CullCamera camera;
};

void BM_TechniqueCullTwoPasses(benchmark::State& state)
{
    CullScene scene(true);
    // Made once outside the loop, so later iterations can reuse the render leaves the visitor
    // keeps from earlier culls.
    osg::ref_ptr<keelson::EffectCullVisitor> cv = new keelson::EffectCullVisitor;
    for (auto _ : state)
        scene.cull(cv.get());
}

// The stock visitor twice over the plain scene: the same number of drawables drawn, so the
// ratio is per pass.
void BM_StockCullTwice(benchmark::State& state)
{
    CullScene scene(false);
    // A single visitor does both culls; the camera resets it at the start of each, so the second
    // does not add to the first's results.
    osg::ref_ptr<osgUtil::CullVisitor> cv = new osgUtil::CullVisitor;
    for (auto _ : state) {
        scene.cull(cv.get());
        scene.cull(cv.get());
    }
}

} // namespace

// Five repetitions each, so that a ratio need not rest on a single run. The two sides of a pair
// use the same time unit: milliseconds for building, microseconds for culling.
BENCHMARK(BM_RealiseEffectsFromTrees)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_RealiseDistinctEffectsFromTrees)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_BuildStateSetsShared)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_BuildStateSetsAllShared)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_BuildStateSetsUnshared)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_TechniqueCullTwoPasses)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_StockCullTwice)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// Each row names the measured benchmark, then its reference, then a label for each. The names are
// strings, so renaming a benchmark function means changing them here too.
// BM_RealiseEffectsFromTrees stands in three rows, once against each sharing mode.
int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_RealiseEffectsFromTrees", "BM_BuildStateSetsShared", "realise 1000 effects (3 passes x 12 attributes)",
          "the same state sets in C++, shared attributes", 1.5},
         {"BM_RealiseDistinctEffectsFromTrees", "BM_BuildStateSetsShared",
          "realise 1000 effects, no two passes equal", "the same state sets in C++, shared attributes"},
         {"BM_RealiseEffectsFromTrees", "BM_BuildStateSetsUnshared", "realise 1000 effects (3 passes x 12 attributes)",
          "the same state sets in C++, no sharing"},
         {"BM_RealiseEffectsFromTrees", "BM_BuildStateSetsAllShared", "realise 1000 effects (3 passes x 12 attributes)",
          "the same state sets in C++, every repeated attribute shared"},
         {"BM_TechniqueCullTwoPasses", "BM_StockCullTwice", "technique cull, 10k drawables x 2 passes",
          "stock cull visitor, 10k plain drawables x 2", 1.0}});
}
