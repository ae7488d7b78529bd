// Canvas layouts and windows, each against its reference in the same run:
//   boxes     1,000 spacer items (hint 20 x 10) in three nested levels of boxes (an HBox of
//             10 VBoxes of 10 HBoxes of 10 items, spacing 5), laid out over a width (2,600 to
//             2,799) that changes every frame, against Qt 5's QBoxLayout::setGeometry on the same tree of
//             QSpacerItems, both sides taking turns in one loop;
//   widget    a script widget's height for width (its Ember callback "width / 2"), against
//             calling the same Ember function with the same "me" through the script
//             system's call entry (AVEmberSys::callMethod);
//   windows   rebuilding the decorations (border 10, shadow alternating 8 and 9 pixels) of 50
//             windows, against the budget of 1 ms.
// The closing table gives each time over its reference (below 1: ours is faster).

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"
#include "bench/common/temp_globals.hpp"

#include "keelson/canvas/canvas_mgr.hpp"
#include "keelson/canvas/layout/box_layout.hpp"
#include "keelson/canvas/layout/ember_widget.hpp"
#include "keelson/canvas/probe/probe_adapter.hpp"
#include "keelson/canvas/window.hpp"
#include "keelson/ember/bind_ghost.hpp"
#include "src/Scripting/ember_sys.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QSpacerItem>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace keelson::canvas;

namespace {

constexpr int kOuter = 10, kInner = 10, kLeaves = 10;
constexpr double kDecorationBudgetSeconds = 1e-3;
constexpr int kWindows = 50;

// The width of frame i: between 2,600 and 2,799 pixels (above the tree's minimum of 2,495),
// different from the frame before.
int frameWidth(int64_t i)
{
    return 2600 + static_cast<int>(i % 200);
}

QApplication& qtApplication()
{
    static int argc = 1;
    static char name[] = "layout_bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: at exit Qt's own statics (the default locale among them) go before a
    // static application's destructor, which then reads and frees what they freed.
    static QApplication* const app = new QApplication(argc, argv);
    return *app;
}

template <typename Box>
Box* qtBox()
{
    auto* box = new Box;
    box->setSpacing(5);
    box->setContentsMargins(0, 0, 0, 0);
    return box;
}

// Our tree of boxes: the root, and the last item, which ends at the root's right edge.
struct OurBoxes {
    KSSharedPtr<HBoxLayout> root{new HBoxLayout};
    LayoutItemRef last;

    OurBoxes()
    {
        for (int a = 0; a < kOuter; ++a) {
            KSSharedPtr<VBoxLayout> column(new VBoxLayout);
            for (int b = 0; b < kInner; ++b) {
                KSSharedPtr<HBoxLayout> row(new HBoxLayout);
                for (int c = 0; c < kLeaves; ++c)
                    row->addItem(last = LayoutItemRef(new SpacerItem({20, 10})));
                column->addItem(row);
            }
            root->addItem(column);
        }
    }
    void frame(int width)
    {
        root->setGeometry(LayoutRect(0, 0, width, 800));
        benchmark::DoNotOptimize(root->geometry());
    }
    int lastRight() const { return last->geometry().r(); }
};

// The same tree of QSpacerItems in Qt's boxes.
struct QtBoxes {
    std::unique_ptr<QHBoxLayout> root;
    QSpacerItem* last = nullptr;

    QtBoxes()
    {
        qtApplication();
        root.reset(qtBox<QHBoxLayout>());
        for (int a = 0; a < kOuter; ++a) {
            auto* column = qtBox<QVBoxLayout>();
            for (int b = 0; b < kInner; ++b) {
                auto* row = qtBox<QHBoxLayout>();
                for (int c = 0; c < kLeaves; ++c)
                    row->addItem(last = new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Minimum));
                column->addLayout(row);
            }
            root->addLayout(column);
        }
    }
    void frame(int width)
    {
        root->setGeometry(QRect(0, 0, width, 800));
        benchmark::DoNotOptimize(root->geometry());
    }
    int lastRight() const { return last->geometry().right() + 1; }
};

// Both sides of the boxes row are read from one loop (SharedRuns): each iteration lays out
// kBoxFrames frames of each tree, which of them first turning from one iteration to the next,
// each timed in the processor time of this thread (both are single-threaded), and the row is
// the median of the repetitions' own ratios. Run apart, each in repetitions of its own, the
// two sides met different moments of the machine, and the row read 0.87 to 1.00 over nine
// quiet runs of make bench against a goal of 1. Each tree is built once per loop and laid out
// once before the timed frames, so that every timed frame is a relayout at a new width.
enum BoxSide { kBoxOurs, kBoxQt, kBoxSides };
constexpr int kBoxFrames = 100;     // a turn of one side: under a millisecond
constexpr int kBoxIterations = 50;  // a multiple of the two sides' turns
using BoxTimes = keelson::bench::SideTimes<kBoxSides>;

template <class Boxes>
struct BoxFrames {
    Boxes boxes;
    int64_t frame = 0;

    BoxFrames() { boxes.frame(frameWidth(frame++)); }
    // The seconds of one frame, over a turn of kBoxFrames frames.
    double turn()
    {
        return keelson::bench::threadSeconds([&] {
            for (int i = 0; i < kBoxFrames; ++i)
                boxes.frame(frameWidth(frame++));
        }) / kBoxFrames;
    }
    // The last item ends at the right edge of the last frame's width: every level was laid out.
    bool laidOut() const { return boxes.lastRight() == frameWidth(frame - 1); }
};

void boxesSide(benchmark::State& state, int side)
{
    static keelson::bench::SharedRuns<BoxTimes> runs;
    if (runs.reportSide(state, side))
        return;
    BoxFrames<OurBoxes> ours;
    BoxFrames<QtBoxes> qt;
    int turn = 0;
    runs.runTurns(state, side, turn, [&](int s) { return s == kBoxOurs ? ours.turn() : qt.turn(); });
    if (!ours.laidOut() || !qt.laidOut())
        state.SkipWithError("the items were not laid out");
}

void BM_Layout_Boxes_Ours(benchmark::State& state) { boxesSide(state, kBoxOurs); }
void BM_Layout_Boxes_Qt(benchmark::State& state) { boxesSide(state, kBoxQt); }

// One script system with the canvas module for the widget cases; the widget and its
// callback are kept in the "canvas" hash, out of the collector's reach.
struct ScriptWorld {
    bench::TempGlobals state{"layout-bench"};
    KSSharedPtr<AVEmberSys> sys;
    emContext* c = nullptr;
    emRef widgetGhost = emNil();
    emRef function = emNil();
    KSSharedPtr<EmberWidget> widget;

    ScriptWorld()
    {
        sys = new AVEmberSys;
        sys->init();
        c = emNewContext();
        if (!sys->parseAndRun("canvas.benchFunc = func(width) { return width / 2; };"
                              "canvas.benchWidget = canvas.Widget.new({});"
                              "canvas.benchWidget.setHeightForWidthFunc(canvas.benchFunc);"))
            throw std::runtime_error("the widget script failed");
        widgetGhost = value("canvas.benchWidget;");
        function = value("canvas.benchFunc;");
        widget = ember::Ghost<EmberWidget>::fromEmber(c, widgetGhost);
        if (!widget || !emIsFunc(function))
            throw std::runtime_error("no widget or no callback");
    }
    ~ScriptWorld()
    {
        widget.reset();
        emFreeContext(c);
        sys->shutdown();
        sys.reset();
    }
    emRef value(const char* source)
    {
        std::string errors;
        const emRef code = sys->parse(c, "layout_bench", source, int(std::strlen(source)), errors);
        return sys->callMethod(code, emNil(), 0, nullptr, emNil());
    }
};

ScriptWorld& scripts()
{
    static ScriptWorld world;
    return world;
}

void BM_Widget_HeightForWidth(benchmark::State& state)
{
    EmberWidget& widget = *scripts().widget;
    int32_t w = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(widget.heightForWidth(100 + (w++ & 1023)));
    }
}

void BM_Widget_CallEntry(benchmark::State& state)
{
    ScriptWorld& world = scripts();
    int32_t w = 0;
    for (auto _ : state) {
        emRef arg = emNum(100 + (w++ & 1023));
        const emRef result = emNumValue(world.sys->callMethod(world.function, world.widgetGhost, 1, &arg, emNil()));
        benchmark::DoNotOptimize(emIsNil(result) ? -1 : static_cast<int32_t>(result.u.num));
    }
}

// 50 decorated windows on a desktop of one canvas manager, without a renderer.
struct Desktop {
    std::shared_ptr<ProbeAdapter> adapter = std::make_shared<ProbeAdapter>(sourceFontDir(), nullptr);
    KSPropertyNode_ptr root = new KSPropertyNode;
    std::unique_ptr<CanvasMgr> mgr;
    std::vector<WindowPtr> windows;

    Desktop()
    {
        adapter->setImageDir(VANESIM_SOURCE_DATA_DIR);
        setSystemAdapter(adapter);
        Group::staticInit();
        childFactories().try_emplace(Window::TYPE_NAME, &Window::create);
        mgr = std::make_unique<CanvasMgr>(root->getNode("canvas/by-index", true));
        mgr->init();
        adapter->setSubsystem("Canvas", mgr.get());
        CanvasPtr desktop = mgr->createCanvas();
        desktop->getProps()->setIntValue("size[0]", 1920);
        desktop->getProps()->setIntValue("size[1]", 1080);
        for (int i = 0; i < kWindows; ++i) {
            CanvasPtr content = mgr->createCanvas();
            for (const char* name : {"size[0]", "view[0]"})
                content->getProps()->setIntValue(name, 320);
            for (const char* name : {"size[1]", "view[1]"})
                content->getProps()->setIntValue(name, 200);
            WindowPtr window(static_cast<Window*>(desktop->getRootGroup()->createChild(Window::TYPE_NAME).get()));
            window->setCanvasContent(content);
            window->getProps()->setStringValue("decoration-border", "10");
            window->getProps()->setFloatValue("shadow-radius", 8);
            windows.push_back(window);
        }
        mgr->update(0);
    }
    ~Desktop()
    {
        windows.clear();
        mgr->shutdown();
        mgr.reset();
        setSystemAdapter(nullptr);
    }
};

void BM_Window_RebuildDecorations(benchmark::State& state)
{
    Desktop desktop;
    int64_t round = 0;
    for (auto _ : state) {
        const float radius = (round++ & 1) ? 9.0f : 8.0f;
        for (const WindowPtr& window : desktop.windows) {
            window->getProps()->setFloatValue("shadow-radius", radius);
            window->getProps()->setBoolValue("update", true);
        }
    }
    if (!desktop.windows.front()->getCanvasDecoration())
        state.SkipWithError("no decoration was made");
}

/// The decorations' budget: a "benchmark" that takes exactly 1 ms an iteration.
void BM_Window_DecorationBudget(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(kDecorationBudgetSeconds);
}

} // namespace

// A fixed count: the other side of each repetition reports the loop the first ran.
void boxRuns(benchmark::internal::Benchmark* b)
{
    b->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kBoxIterations)->Repetitions(9);
}
BENCHMARK(BM_Layout_Boxes_Ours)->Apply(boxRuns);
BENCHMARK(BM_Layout_Boxes_Qt)->Apply(boxRuns);
BENCHMARK(BM_Widget_HeightForWidth)->Unit(benchmark::kNanosecond)->Repetitions(5);
BENCHMARK(BM_Widget_CallEntry)->Unit(benchmark::kNanosecond)->Repetitions(5);
BENCHMARK(BM_Window_RebuildDecorations)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_Window_DecorationBudget)->UseManualTime()->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Layout_Boxes_Ours", "BM_Layout_Boxes_Qt",
         "1,000 items in three nested box levels, a new width each frame",
         "Qt 5 QBoxLayout::setGeometry on the same QSpacerItem tree", 1.0, {}, true},
        {"BM_Widget_HeightForWidth", "BM_Widget_CallEntry", "a script widget's height for width",
         "the same Ember function through AVEmberSys::callMethod", 1.2},
        {"BM_Window_RebuildDecorations", "BM_Window_DecorationBudget", "rebuilding the decorations of 50 windows",
         "the budget of 1 ms", 1.0},
    });
}
