// The property browser's and the canvas widget's hot paths against their floors: rebuilding
// the browser's list of a node with 10,000 children (sort, format, listeners) against
// std::sort of the 10,000 (name, index) pairs plus one snprintf per line with each child's
// value as the property tree gives it as text and its type's name, a listener taken off each
// child of the last list and put on each child of the new one (the work a browser that shows
// live values must do, through the same tree); the older floor without the values and the
// listeners (constant texts in every line) stays as a row without goal; and forwarding
// 10^5 pointer events from the canvas widget to a canvas with one element against calling
// the canvas's handleMouseEvent directly with the same events.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"
#include "bench/common/temp_globals.hpp"

#include "src/Canvas/canvas_mgr.hpp"
#include "src/Canvas/canvas_system_adapter.hpp"
#include "src/GUI/widgets/canvas_widget.hpp"
#include "src/GUI/widgets/property_list.hpp"

#include "keelson/props/props_listener.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <plib/pu.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kChildren = 10000, kEvents = 100000;
double g_sink = 0;

void setUpPui()
{
    static const bool done = [] {
        puSetWindowFuncs([] { return 1; }, [](int) {}, [](int* w, int* h) { *w = 1600, *h = 1200; }, [](int, int) {});
        return true;
    }();
    (void)done;
}

// Children in a scrambled order, a third of each kind of value.
KSPropertyNode_ptr wideNode()
{
    KSPropertyNode_ptr root = new KSPropertyNode;
    KSPropertyNode* node = root->getNode("wide", true);
    for (int i = 0; i < kChildren; ++i) {
        const int k = (i * 7919) % kChildren;
        KSPropertyNode* child = node->getNode("item" + std::to_string(k % 1000), k / 1000, true);
        if (k % 3 == 0)
            child->setDoubleValue(k * 0.5);
        else if (k % 3 == 1)
            child->setStringValue("text " + std::to_string(k));
        else
            child->setBoolValue(k % 2 == 0);
    }
    return root;
}

void BM_PropertyListRebuild(benchmark::State& state)
{
    bench::TempGlobals globals("gui-widgets-bench");
    setUpPui();
    KSPropertyNode_ptr root = wideNode();
    KSPropertyNode* node = root->getNode("wide");
    auto* group = new puGroup(0, 0);
    auto* list = new gui_widgets::PropertyList(0, 0, 600, 400, node);
    group->close();
    for (auto _ : state) {
        list->setCurrent(node);
        g_sink += list->lineCount();
    }
    puDeleteObject(group);
}

void BM_SortAndFormat(benchmark::State& state)
{
    KSPropertyNode_ptr root = wideNode();
    KSPropertyNode* node = root->getNode("wide");
    std::vector<char> lines(size_t(kChildren) * 256);
    for (auto _ : state) {
        std::vector<std::pair<std::string, int>> pairs;
        pairs.reserve(size_t(kChildren));
        for (int i = 0; i < node->nChildren(); ++i)
            pairs.emplace_back(node->getChild(i)->getNameString(), node->getChild(i)->getIndex());
        std::sort(pairs.begin(), pairs.end());
        for (size_t i = 0; i < pairs.size(); ++i)
            std::snprintf(&lines[i * 256], 256, "%s[%d] = '%s' (%s)", pairs[i].first.c_str(), pairs[i].second, "value", "type");
        benchmark::DoNotOptimize(lines.data());
    }
}

/// Hears the values of the children listed, as the browser does to keep its lines live.
class LineListener : public KSPropertyChangeListener
{
public:
    void valueChanged(KSPropertyNode*) override { ++heard; }
    int heard = 0;
};

void BM_SortFormatAndListen(benchmark::State& state)
{
    KSPropertyNode_ptr root = wideNode();
    KSPropertyNode* node = root->getNode("wide");
    std::vector<char> lines(size_t(kChildren) * 256);
    LineListener listener;
    struct Entry {
        std::string name;
        int index;
        KSPropertyNode* node;
        bool operator<(const Entry& o) const { return name != o.name ? name < o.name : index < o.index; }
    };
    std::vector<Entry> listed;
    for (auto _ : state) {
        for (auto it = listed.rbegin(); it != listed.rend(); ++it)
            it->node->removeChangeListener(&listener);
        listed.clear();
        listed.reserve(size_t(kChildren));
        for (int i = 0; i < node->nChildren(); ++i) {
            KSPropertyNode* child = node->getChild(i);
            listed.push_back({child->getNameString(), child->getIndex(), child});
        }
        std::sort(listed.begin(), listed.end());
        for (size_t i = 0; i < listed.size(); ++i) {
            KSPropertyNode* child = listed[i].node;
            std::snprintf(&lines[i * 256], 256, "%s[%d] = '%s' (%s)", listed[i].name.c_str(), listed[i].index,
                          child->getStringValue(), getTypeName(child->getType()));
            child->addChangeListener(&listener, false);
        }
        benchmark::DoNotOptimize(lines.data());
    }
    for (auto it = listed.rbegin(); it != listed.rend(); ++it)
        it->node->removeChangeListener(&listener);
    g_sink += listener.heard;
}

struct CanvasSetUp {
    bench::TempGlobals globals{"gui-widgets-bench"};
    KSSharedPtr<CanvasMgr> mgr;
    CanvasSetUp()
    {
        setUpPui();
        keelson::canvas::Canvas::setSystemAdapter(std::make_shared<canvas::AVCanvasSystemAdapter>());
        mgr = new CanvasMgr;
        globals.globals->addSubsystem("Canvas", mgr.get(), KSSubsystemMgr::DISPLAY, 0.0);
        mgr->init();
        // As in the program, the widget's clock and screen height exist.
        globals.globals->getPropRoot()->setDoubleValue("sim/time/elapsed-sec", 1.0);
        globals.globals->getPropRoot()->setIntValue("sim/gui/canvas/size[1]", 768);
    }
    ~CanvasSetUp()
    {
        mgr->shutdown();
        globals.globals->getSubsystemMgr()->remove("Canvas");
    }
    // The canvas's one element.
    static void addElement(const keelson::canvas::CanvasPtr& canvas) { canvas->createGroup("layer"); }
};

// Both sides of the pointer events' row are read from one loop (PairedRuns): each iteration
// sends the 10^5 events through the widget and straight to a canvas of the same manager, one
// pass right after the other, which first taking turns, each in the processor time of the
// thread. Run apart, a slow stretch of the machine took three of one side's five repetitions
// and none of the other's, and the row read 1.05 in one quiet run against 0.97-0.98 in others.
keelson::bench::PairedRuns& pointerRuns()
{
    static keelson::bench::PairedRuns runs(keelson::bench::PairedRuns::Turns::EachIteration);
    return runs;
}

// The canvas widget of a dialog and, beside it, a canvas of the same view the reference hands
// the same events to.
struct PointerSides {
    CanvasSetUp setUp;
    KSPropertyNode_ptr description = new KSPropertyNode;
    puGroup* group = nullptr;
    gui_widgets::CanvasWidget* widget = nullptr;
    keelson::canvas::CanvasPtr canvas;
    osg::Vec2f last{0, 0};
    PointerSides()
    {
        description->setStringValue("name", "bench");
        group = new puGroup(0, 0);
        widget = new gui_widgets::CanvasWidget(0, 0, 300, 200, description.get(), "__dlg:bench");
        group->close();
        CanvasSetUp::addElement(widget->canvas());
        canvas = setUp.mgr->createCanvas("direct");
        canvas->getProps()->setIntValue("view[0]", 300);
        canvas->getProps()->setIntValue("view[1]", 200);
        CanvasSetUp::addElement(canvas);
    }
    ~PointerSides() { puDeleteObject(group); }

    void throughWidget()
    {
        for (int i = 0; i < kEvents; ++i)
            widget->doHit(PU_LEFT_BUTTON, PU_DRAG, 10 + (i & 127), 20 + (i & 63));
    }
    void direct()
    {
        for (int i = 0; i < kEvents; ++i) {
            keelson::canvas::MouseEventPtr event(new keelson::canvas::MouseEvent);
            event->type = keelson::canvas::MouseEvent::DRAG;
            event->screen_pos.set(float(10 + (i & 127)), float(-20 - (i & 63)));
            event->client_pos.set(float(10 + (i & 127)), float(180 - (i & 63)));
            event->delta = event->screen_pos - last;
            last = event->screen_pos;
            g_sink += canvas->handleMouseEvent(event);
        }
    }
};

void pointerSide(benchmark::State& state, bool throughWidget)
{
    if (pointerRuns().report(state, throughWidget))
        return;
    PointerSides sides;
    // One untimed pass of each first, so that neither side's first timed pass pays for what
    // the first events make.
    sides.throughWidget();
    sides.direct();
    pointerRuns().runLoop(
        state, throughWidget,
        [&](std::string&) { return keelson::bench::threadSeconds([&] { sides.throughWidget(); }); },
        [&](std::string&) { return keelson::bench::threadSeconds([&] { sides.direct(); }); });
}

void BM_CanvasWidgetForward(benchmark::State& state) { pointerSide(state, true); }
void BM_CanvasHandleMouseEvent(benchmark::State& state) { pointerSide(state, false); }

} // namespace

BENCHMARK(BM_PropertyListRebuild)->Repetitions(5);
BENCHMARK(BM_SortAndFormat)->Repetitions(5);
BENCHMARK(BM_SortFormatAndListen)->Repetitions(5);
// Seventeen passes a side in each of five repetitions, as the library chose at make bench's
// minimum time when each side ran its own loop.
BENCHMARK(BM_CanvasWidgetForward)->UseManualTime()->Iterations(17)->Repetitions(5);
BENCHMARK(BM_CanvasHandleMouseEvent)->UseManualTime()->Iterations(17)->Repetitions(5);

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_PropertyListRebuild", "BM_SortFormatAndListen", "property browser rebuild of 10,000 children",
          "std::sort of the pairs + snprintf of each value and type + a listener on each child", 1.5},
         {"BM_PropertyListRebuild", "BM_SortAndFormat", "property browser rebuild of 10,000 children",
          "std::sort of the (name, index) pairs + one snprintf a line"},
         {"BM_CanvasWidgetForward", "BM_CanvasHandleMouseEvent", "10^5 pointer events through the canvas widget",
          "Canvas::handleMouseEvent called directly", 1.1, {}, true}});
}
