// The simulator's canvases:
//   - 1,000 pointer motions over a desktop of 50 windows, routed to their windows, against
//     the budget of 20 us an event, and against a bare scan of the 50 regions for each point;
//   - a pick on a canvas object forwarded into its canvas (the pick callback's event and
//     position), against the canvas's own handling of the same event; the renderer's pick,
//     the same on both sides, is left out;
//   - the texture replacement on the petrel's model (the screen), made and undone, against a
//     node visitor finding the same geode by its texture and making the same swap with the
//     library's calls (a group holding the texture as an override, the info line logged, the
//     geode put back), and against the visitor alone;
//   - the "Canvas" subsystem's frame with 20 canvases, one changing, against 0.5 ms.
// The closing table gives each time over its reference (below 1: ours is faster).

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"
#include "bench/common/temp_globals.hpp"

#include "src/Canvas/canvas_mgr.hpp"
#include "src/Canvas/canvas_system_adapter.hpp"
#include "src/Canvas/gui_mgr.hpp"
#include "src/Cockpit/od_gauge.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/canvas/object_placement.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/pass.hpp"
#include "keelson/scene/material/technique.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgGA/GUIEventAdapter>

#include <memory>
#include <string>
#include <vector>

namespace {

using GEA = osgGA::GUIEventAdapter;
using keelson::canvas::CanvasPtr;

constexpr int kWindows = 50;
constexpr int kEvents = 1000;
constexpr double kEventBudgetSeconds = 20e-6;
constexpr double kFrameBudgetSeconds = 0.5e-3;

// A global state with the canvas host, the "Canvas" subsystem and a desktop.
struct Simulator {
    bench::TempGlobals globals{"canvas-gui-bench"};
    KSSharedPtr<CanvasMgr> canvases;
    KSSharedPtr<GUIMgr> gui;
    Simulator()
    {
        keelson::canvas::Canvas::setSystemAdapter(std::make_shared<canvas::AVCanvasSystemAdapter>());
        avSetInt("/sim/startup/xsize", 1600);
        avSetInt("/sim/startup/ysize", 1200);
        canvases = new CanvasMgr;
        globals.globals->addSubsystem("Canvas", canvases.get(), KSSubsystemMgr::DISPLAY, 0.0);
        canvases->init();
        gui = new GUIMgr;
        gui->init();
    }
    ~Simulator()
    {
        gui->shutdown();
        canvases->shutdown();
        keelson::canvas::Canvas::setSystemAdapter(nullptr);
    }
};

struct Region {
    float left, top, right, bottom;
};

// 50 windows of 120 x 90 in a grid of ten by five, every other one resizable.
std::vector<Region> desktopOf(GUIMgr& gui)
{
    std::vector<Region> regions;
    for (int i = 0; i < kWindows; ++i) {
        WindowPtr w = gui.createWindow();
        const float x = 20 + 150.f * (i % 10), y = 20 + 200.f * (i / 10);
        KSPropertyNode* p = w->getProps();
        p->setIntValue("size[0]", 120);
        p->setIntValue("size[1]", 90);
        p->setFloatValue("tf/t[0]", x);
        p->setFloatValue("tf/t[1]", y);
        p->setBoolValue("resize", i % 2 == 0);
        regions.push_back({x, y, x + 120, y + 90});
    }
    gui.update(0);
    return regions;
}

std::vector<osg::ref_ptr<GEA>> motions()
{
    std::vector<osg::ref_ptr<GEA>> events;
    for (int i = 0; i < kEvents; ++i) {
        osg::ref_ptr<GEA> ea = new GEA;
        ea->setEventType(GEA::MOVE);
        ea->setInputRange(0, 0, 1600, 1200);
        ea->setMouseYOrientation(GEA::Y_INCREASING_DOWNWARDS);
        ea->setX(float((i * 37) % 1600));
        ea->setY(float((i * 53) % 1000 + 40));
        ea->setTime(i);
        events.push_back(ea);
    }
    return events;
}

void BM_Desktop_MouseEvents(benchmark::State& state)
{
    Simulator sim;
    desktopOf(*sim.gui);
    const auto events = motions();
    DesktopPtr desktop = sim.gui->getDesktop();
    for (auto _ : state)
        for (const auto& ea : events)
            benchmark::DoNotOptimize(desktop->handleEvent(*ea));
}

void BM_Desktop_RegionScan(benchmark::State& state)
{
    Simulator sim;
    const std::vector<Region> regions = desktopOf(*sim.gui);
    const auto events = motions();
    for (auto _ : state)
        for (const auto& ea : events) {
            const float x = ea->getX(), y = ea->getY();
            int found = -1;
            for (int i = kWindows; i-- > 0;) {
                const Region& r = regions[size_t(i)];
                if (r.left - 12 <= x && x <= r.right + 12 && r.top - 12 <= y && y <= r.bottom + 12) {
                    found = i;
                    break;
                }
            }
            benchmark::DoNotOptimize(found);
        }
}

void BM_Desktop_EventBudget(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(kEvents * kEventBudgetSeconds);
}

// --- a pick forwarded into the canvas --------------------------------------------------------

struct PickedCanvas {
    Simulator sim;
    CanvasPtr canvas;
    osg::ref_ptr<osg::Group> group = new osg::Group;
    std::unique_ptr<keelson::canvas::ObjectPlacement> placement;
    osg::ref_ptr<GEA> press = new GEA;
    PickedCanvas()
    {
        canvas = sim.canvases->createCanvas("picked");
        KSPropertyNode* p = canvas->getProps();
        p->setIntValue("size[0]", 512);
        p->setIntValue("size[1]", 256);
        p->setIntValue("view[0]", 512);
        p->setIntValue("view[1]", 256);
        for (int i = 0; i < 20; ++i) {
            KSPropertyNode* text = p->getNode("group", true)->addChild("text", 0, false);
            text->setStringValue("text", "label");
            text->setFloatValue("tf/t[0]", float(20 * i));
            text->setFloatValue("tf/t[1]", float(10 * i));
        }
        sim.canvases->update(0);
        canvas->addEventListener("mousedown", [](const keelson::canvas::EventPtr&) {});
        KSPropertyNode* node = p->getNode("placement", true);
        node->setBoolValue("capture-events", true);
        group->addChild(new osg::Geode);
        placement = std::make_unique<keelson::canvas::ObjectPlacement>(node, group.get(), keelson::canvas::CanvasWeakPtr(canvas));
        press->setEventType(GEA::PUSH);
        press->setButton(GEA::LEFT_MOUSE_BUTTON);
        press->setTime(1);
    }
};

// The forwarded pick and the canvas's own handling are read from one loop (PairedRuns): each
// iteration runs a batch of each, which of them first turning from one iteration to the next,
// both on the one canvas, each batch timed in the processor time of this thread; each side
// reports the mean time of one event of its batches (manual time), and the row is the median
// of the repetitions' own ratios. An event takes a third of a microsecond, too short to time
// alone. Run apart, in repetitions of their own on a canvas of their own, each side met a
// stretch of the machine of its own, and the row read 1.05 in one quiet make bench and 1.02
// in the next against its goal of 1.1. Each loop starts with one untimed batch of each side.
constexpr int kPickBatch = 1000;
constexpr int kPickBatches = 128;  // a multiple of the two sides' turns

keelson::bench::PairedRuns& pickRuns()
{
    static keelson::bench::PairedRuns runs{keelson::bench::PairedRuns::Turns::EachIteration};
    return runs;
}

void pickSide(benchmark::State& state, bool forwarded)
{
    if (pickRuns().report(state, forwarded))
        return;
    PickedCanvas c;
    KSPickCallback::Info info{};
    info.uv = osg::Vec2d(0.4, 0.6);
    const auto forward = [&](std::string&) {
        return keelson::bench::threadSeconds([&] {
                   for (int i = 0; i < kPickBatch; ++i)
                       benchmark::DoNotOptimize(c.placement->getPickCallback()->buttonPressed(0, *c.press, info));
               })
               / kPickBatch;
    };
    const auto alone = [&](std::string&) {
        return keelson::bench::threadSeconds([&] {
                   for (int i = 0; i < kPickBatch; ++i) {
                       keelson::canvas::MouseEventPtr event(new keelson::canvas::MouseEvent(*c.press));
                       event->type = keelson::canvas::Event::MOUSE_DOWN;
                       event->client_pos = osg::Vec2f(204.8f, 102.4f);
                       benchmark::DoNotOptimize(c.canvas->handleMouseEvent(event));
                   }
               })
               / kPickBatch;
    };
    // Both sides hand the canvas the same press at the same point, and the canvas takes both.
    keelson::canvas::MouseEventPtr press(new keelson::canvas::MouseEvent(*c.press));
    press->type = keelson::canvas::Event::MOUSE_DOWN;
    press->client_pos = osg::Vec2f(204.8f, 102.4f);
    if (!c.placement->getPickCallback()->buttonPressed(0, *c.press, info) || !c.canvas->handleMouseEvent(press)) {
        state.SkipWithError("the canvas did not take the press");
        return;
    }
    std::string ignored;
    forward(ignored);
    alone(ignored);
    pickRuns().runLoop(state, forwarded, forward, alone);
}

void BM_Pick_Forwarded(benchmark::State& state) { pickSide(state, true); }
void BM_Pick_CanvasAlone(benchmark::State& state) { pickSide(state, false); }

// --- texture replacement ---------------------------------------------------------------------

// The petrel's model with its geodes as effect geodes drawing with their own state.
osg::ref_ptr<osg::Group> petrel()
{
    osg::ref_ptr<osg::Node> model =
        osgDB::readRefNodeFile(std::string(VANESIM_SOURCE_DATA_DIR) + "/Aircraft/petrel/Models/petrel.ac");
    osg::ref_ptr<osg::Group> root = new osg::Group;
    if (!model)
        return root;
    root->addChild(model.get());
    struct ToEffects : osg::NodeVisitor {
        ToEffects() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Geode& geode) override
        {
            if (dynamic_cast<keelson::EffectGeode*>(&geode))
                return;
            osg::ref_ptr<keelson::EffectGeode> made = new keelson::EffectGeode;
            for (unsigned i = 0; i < geode.getNumDrawables(); ++i)
                made->addDrawable(geode.getDrawable(i));
            osg::ref_ptr<keelson::Effect> effect = new keelson::Effect;
            osg::ref_ptr<keelson::Technique> technique = new keelson::Technique(true);
            technique->passes.push_back(new keelson::Pass);
            if (geode.getStateSet())
                technique->passes.back()->merge(*geode.getStateSet());
            effect->techniques.push_back(technique);
            made->setEffect(effect.get());
            swaps.emplace_back(&geode, made);
        }
        std::vector<std::pair<osg::ref_ptr<osg::Geode>, osg::ref_ptr<keelson::EffectGeode>>> swaps;
    } effects;
    root->accept(effects);
    for (auto& [old, made] : effects.swaps)
        while (old->getNumParents())
            old->getParent(0)->replaceChild(old.get(), made.get());
    return root;
}

// The node visitor of the references: the effect geodes below a model whose effect's first
// texture 2D with an image of the simple file name `name` is on some unit, with the geode's
// parent and the unit.
struct TextureFinder : osg::NodeVisitor {
    explicit TextureFinder(const std::string& n) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), name(n) {}
    void apply(osg::Geode& geode) override
    {
        auto* effectGeode = dynamic_cast<keelson::EffectGeode*>(&geode);
        osg::StateSet* state = effectGeode && effectGeode->getEffect() ? effectGeode->getEffect()->getDefaultStateSet() : nullptr;
        if (!state || geode.getNumParents() == 0)
            return;
        for (unsigned u = 0; u < state->getTextureAttributeList().size(); ++u)
            if (auto* t = dynamic_cast<osg::Texture2D*>(state->getTextureAttribute(u, osg::StateAttribute::TEXTURE));
                t && t->getImage() && osgDB::getSimpleFileName(t->getImage()->getFileName()) == name) {
                found.push_back({geode.getParent(0), &geode, u});
                return;
            }
    }
    struct Spot {
        osg::Group* parent;
        osg::Geode* geode;
        unsigned unit;
    };
    const std::string& name;
    std::vector<Spot> found;
};

// The four sides of the replacement's rows, each made and undone on the same model in turn.
enum ReplaceSide { kReplaceScreen, kReplaceSearch, kReplaceVisitor, kReplaceVisitorAndSwap, kReplaceSides };

struct ReplacementSides {
    bench::TempGlobals globals{"canvas-gui-bench"};
    osg::ref_ptr<osg::Group> model = petrel();
    KSPropertyNode_ptr screen = new KSPropertyNode, nowhere = new KSPropertyNode;
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D;
    const std::string name = "screen.png";
    size_t replaced[kReplaceSides] = {};

    ReplacementSides()
    {
        screen->setStringValue("texture", "screen.png");
        // The search alone: a filter that no texture of the model matches.
        nowhere->setStringValue("texture", "nowhere.png");
    }

    void run(int side)
    {
        switch (side) {
        case kReplaceScreen:
            replaced[side] = AVODGauge::replaceTexture(model.get(), screen.get(), texture.get(), nullptr, {}).size();
            break;
        case kReplaceSearch:
            replaced[side] = AVODGauge::replaceTexture(model.get(), nowhere.get(), texture.get(), nullptr, {}).size();
            break;
        case kReplaceVisitor: {
            TextureFinder finder(name);
            model->accept(finder);
            replaced[side] = finder.found.size();
            break;
        }
        default:
            replaced[side] = visitorAndSwap();
        }
    }

    // The same replacement done with the library's own calls: the visitor finds the geode, a
    // group carrying the new texture as an override goes between it and its parent, the line
    // every replacement logs at info priority is queued, and the geode goes back under its
    // parent. Info lines are always queued, whatever the levels, so the log's hand-over to
    // its thread is work both sides do.
    size_t visitorAndSwap()
    {
        TextureFinder finder(name);
        model->accept(finder);
        std::vector<osg::ref_ptr<osg::Group>> groups;
        for (const TextureFinder::Spot& spot : finder.found) {
            osg::ref_ptr<osg::Group> group = new osg::Group;
            group->addChild(spot.geode);
            spot.parent->removeChild(spot.geode);
            spot.parent->addChild(group.get());
            osg::StateSet* stateSet = group->getOrCreateStateSet();
            stateSet->setTextureAttribute(spot.unit, texture.get(), osg::StateAttribute::OVERRIDE);
            stateSet->setTextureMode(spot.unit, GL_TEXTURE_2D, osg::StateAttribute::ON);
            KS_LOG(KS_OPENGL, KS_INFO, "Replaced texture '" << name << "'" << " for object '" << spot.parent->getName() << "'");
            groups.push_back(group);
        }
        for (const osg::ref_ptr<osg::Group>& group : groups) {
            osg::ref_ptr<osg::Node> geode = group->getChild(0);
            osg::Group* parent = group->getParent(0);
            parent->addChild(geode.get());
            parent->removeChild(group.get());
            group->removeChild(geode.get());
        }
        return groups.size();
    }

    // What each side should have found: the screen, or nothing for the search alone.
    std::string error() const
    {
        for (int side = 0; side < kReplaceSides; ++side)
            if (replaced[side] != (side == kReplaceSearch ? 0u : 1u))
                return side == kReplaceSearch ? "the search found a texture no object has" : "the screen was not replaced";
        return {};
    }
};

// The replacement's rows are read from one loop (SharedRuns): each iteration runs a batch of
// each side, one after the other, the side that goes first turning from one iteration to the
// next, and times each batch in the processor time of the thread; each side reports the mean
// time of one replacement of its batch (manual time), and each row is the median of the
// repetitions' own ratios. A replacement takes a few microseconds, too short to time alone.
// Run apart, in repetitions of their own, a side's five runs spread by a fifth within one run
// of the program and met moments of the machine of their own: the goal row read 1.03 in one
// quiet make bench and 1.23 in another. All four sides walk the same model, so that none
// meets the heap otherwise than another, and each runs one untimed batch first.
constexpr int kReplaceBatch = 100;
constexpr int kReplaceBatches = 64;  // a multiple of the four sides' turns
constexpr int kReplaceRuns = 7;
using ReplaceTimes = keelson::bench::SideTimes<kReplaceSides>;

void replacementSide(benchmark::State& state, int side)
{
    static keelson::bench::SharedRuns<ReplaceTimes> runs;
    if (runs.reportSide(state, side))
        return;
    ReplacementSides sides;
    const auto batch = [&](int s) {
        return keelson::bench::threadSeconds([&] {
                   for (int i = 0; i < kReplaceBatch; ++i)
                       sides.run(s);
               })
               / kReplaceBatch;
    };
    for (int s = 0; s < kReplaceSides; ++s)
        batch(s);
    if (const std::string error = sides.error(); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    int turn = 0;
    runs.runTurns(state, side, turn, batch);
}

void BM_Replace_PetrelScreen(benchmark::State& state) { replacementSide(state, kReplaceScreen); }
void BM_Replace_SearchOnly(benchmark::State& state) { replacementSide(state, kReplaceSearch); }
void BM_Replace_NodeVisitor(benchmark::State& state) { replacementSide(state, kReplaceVisitor); }
void BM_Replace_NodeVisitorAndSwap(benchmark::State& state) { replacementSide(state, kReplaceVisitorAndSwap); }

// --- the subsystem's frame -------------------------------------------------------------------

void BM_Canvas_TwentyCanvasesFrame(benchmark::State& state)
{
    Simulator sim;
    std::vector<KSPropertyNode*> labels;
    for (int i = 0; i < 20; ++i) {
        CanvasPtr canvas = sim.canvases->createCanvas();
        KSPropertyNode* p = canvas->getProps();
        p->setIntValue("size[0]", 256);
        p->setIntValue("size[1]", 256);
        for (int j = 0; j < 10; ++j) {
            KSPropertyNode* text = p->getNode("group", true)->addChild("text", 0, false);
            text->setStringValue("text", "0000");
            text->setFloatValue("tf/t[1]", float(20 * j));
            labels.push_back(text->getNode("text"));
        }
    }
    sim.canvases->update(0);
    int64_t frame = 0;
    for (auto _ : state) {
        labels[size_t(frame % 10)]->setStringValue(std::to_string(frame));  // canvas 0 changes
        sim.canvases->update(1.0 / 60);
        ++frame;
    }
}

void BM_Canvas_FrameBudget(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(kFrameBudgetSeconds);
}

} // namespace

BENCHMARK(BM_Desktop_MouseEvents)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_Desktop_RegionScan)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_Desktop_EventBudget)->UseManualTime()->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
// A fixed count: the second side of each repetition reports the loop the first ran.
BENCHMARK(BM_Pick_Forwarded)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kPickBatches)->Repetitions(5);
BENCHMARK(BM_Pick_CanvasAlone)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kPickBatches)->Repetitions(5);
void replacementRuns(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMicrosecond)->Iterations(kReplaceBatches)->Repetitions(kReplaceRuns)->UseManualTime();
}
BENCHMARK(BM_Replace_PetrelScreen)->Apply(replacementRuns);
BENCHMARK(BM_Replace_SearchOnly)->Apply(replacementRuns);
BENCHMARK(BM_Replace_NodeVisitor)->Apply(replacementRuns);
BENCHMARK(BM_Replace_NodeVisitorAndSwap)->Apply(replacementRuns);
BENCHMARK(BM_Canvas_TwentyCanvasesFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_Canvas_FrameBudget)->UseManualTime()->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

int main(int argc, char** argv)
{
    // The simulator's own log level (alert) unless a run asks for more: a benchmark of the
    // work, not of the log's writing.
    ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Desktop_MouseEvents", "BM_Desktop_EventBudget", "1,000 pointer motions over a desktop of 50 windows",
         "the budget of 20 us an event", 1.0},
        {"BM_Desktop_MouseEvents", "BM_Desktop_RegionScan", "1,000 pointer motions over a desktop of 50 windows",
         "a bare scan of the 50 regions for each point"},
        {"BM_Pick_Forwarded", "BM_Pick_CanvasAlone", "a pick on a canvas object forwarded into its canvas",
         "Canvas::handleMouseEvent of the same event", 1.1, {}, true},
        {"BM_Replace_PetrelScreen", "BM_Replace_NodeVisitorAndSwap", "replacing the petrel's screen texture (and undoing it)",
         "an osg::NodeVisitor finding the same geode, swapping in a texture group and logging the line", 1.2, {}, true},
        {"BM_Replace_PetrelScreen", "BM_Replace_NodeVisitor", "replacing the petrel's screen texture (and undoing it)",
         "an osg::NodeVisitor finding the same geode", 0, {}, true},
        {"BM_Replace_SearchOnly", "BM_Replace_NodeVisitor", "the replacement's search of the petrel's model",
         "an osg::NodeVisitor finding the same geode", 1.2, {}, true},
        {"BM_Canvas_TwentyCanvasesFrame", "BM_Canvas_FrameBudget", "the Canvas subsystem's frame, 20 canvases, one changing",
         "the budget of 0.5 ms", 1.0},
    });
}
