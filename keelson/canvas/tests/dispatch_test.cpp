// Pointer events through a canvas: hit test, then delivery in the order of the W3C UI
// events (target first, then ancestors), with clicks, double clicks, hover changes and
// drags made from what came before. Time stamps are set by hand: nothing waits.

#include "canvas_fixture.hpp"

#include "keelson/canvas/custom_event.hpp"

#include <osgGA/GUIEventAdapter>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>

using namespace keelson::canvas;
using keelson::canvas::testing::CanvasFixture;

namespace {

// root -> G (at 0,0) -> C (0..20 x 0..20), D (40..60 x 0..20); E outside G (0..20 x 100..120).
class DispatchTest : public CanvasFixture
{
protected:
    void SetUp() override
    {
        CanvasFixture::SetUp();
        build();
    }

    // A new canvas with the tree above and its listeners, the log empty.
    void build()
    {
        log.clear();
        canvas = sizedCanvas(200, 200);
        KSPropertyNode* props = canvas->getProps();
        KSPropertyNode* g = props->getChild("group", 0, true);
        g->setStringValue("id", "G");
        addLeaf(g, "C", 0, 0, 20, 20);
        addLeaf(g, "D", 40, 0, 20, 20);
        addLeaf(props, "E", 0, 100, 20, 20);
        mgr->update(0);
        canvas->getProps()->setStringValue("id", "root");
        listenEverywhere(canvas->getRootGroup(), "root");
    }

    void listenEverywhere(const ElementPtr& element, const std::string& name)
    {
        for (int type = Event::MOUSE_DOWN; type <= Event::MOUSE_LEAVE; ++type)
            element->addEventListener(Event::typeToStr(type), [this, name](const EventPtr& e) {
                std::string line = e->getTypeString() + " " + name;
                if (e->getType() == Event::CLICK)
                    line += " " + std::to_string(static_cast<MouseEvent*>(e.get())->click_count);
                log.push_back(line);
            });
        if (Group* group = element->asGroup())
            for (size_t i = 0; i < group->numChildren(); ++i) {
                ElementPtr child = group->getChildByIndex(i);
                listenEverywhere(child, child->getId());
            }
    }

    bool send(int type, float x, float y, double time = 1.0, int button = 0)
    {
        MouseEventPtr e(new MouseEvent);
        e->type = type;
        e->client_pos = e->screen_pos = osg::Vec2f(x, y);
        e->time = time;
        e->button = button;
        return canvas->handleMouseEvent(e);
    }
    void click(float x, float y, double time, int button = 0)
    {
        send(Event::MOUSE_DOWN, x, y, time, button);
        send(Event::MOUSE_UP, x, y, time + 0.01, button);
    }
    std::vector<std::string> only(const std::string& type) const
    {
        std::vector<std::string> out;
        for (const auto& line : log)
            if (line.rfind(type + " ", 0) == 0)
                out.push_back(line);
        return out;
    }

public:  // for the listeners of the table tests
    CanvasPtr canvas;
    std::vector<std::string> log;
};

using Lines = std::vector<std::string>;

} // namespace

TEST_F(DispatchTest, PressAndReleaseOnALeafGiveDownUpAndClickToItAndEveryAncestor)
{
    EXPECT_TRUE(send(Event::MOUSE_DOWN, 5, 5, 1.0));
    EXPECT_TRUE(send(Event::MOUSE_UP, 5, 5, 1.1));
    EXPECT_EQ(log, (Lines{"mousedown C", "mousedown G", "mousedown root", "mouseup C", "mouseup G", "mouseup root",
                          "click C 1", "click G 1", "click root 1"}));
}

TEST_F(DispatchTest, AReleaseEightPixelsAwayMakesNoClick)
{
    for (auto [dx, dy] : {std::pair{8.0f, 0.0f}, std::pair{0.0f, 8.0f}, std::pair{7.9f, 7.9f}}) {
        log.clear();
        send(Event::MOUSE_DOWN, 1, 1, 10.0);
        send(Event::MOUSE_UP, 1 + dx, 1 + dy, 10.1);
        EXPECT_EQ(only("click").size(), dx < 8 && dy < 8 ? 3u : 0u) << dx << "," << dy;
    }
}

TEST_F(DispatchTest, ClickCountsRunOneTwoThreeWithOneDoubleClick)
{
    struct Case {
        const char* what;
        double gap;
        int secondButton;
        Lines clicks;
        size_t dblclicks;
    };
    const Case cases[] = {
        {"0.3 s apart", 0.3, 0, {"click C 1", "click C 2", "click C 3", "click C 1"}, 3},
        {"0.5 s apart", 0.5, 0, {"click C 1", "click C 1", "click C 1", "click C 1"}, 0},
        {"other buttons", 0.1, 1, {"click C 1", "click C 1", "click C 1", "click C 1"}, 0},
    };
    double t = 100;
    for (const Case& c : cases) {
        log.clear();
        t += 10;
        for (int i = 0; i < 4; ++i)
            click(5, 5, t + i * c.gap, i % 2 ? c.secondButton : 0);
        Lines clicks;
        for (const auto& line : only("click"))
            if (line.rfind("click C", 0) == 0)
                clicks.push_back(line);
        EXPECT_EQ(clicks, c.clicks) << c.what;
        EXPECT_EQ(only("dblclick").size(), c.dblclicks) << c.what;  // C, G, root once
    }
}

TEST_F(DispatchTest, MovingToASiblingLeavesOneAndEntersTheOther)
{
    send(Event::MOUSE_MOVE, 5, 5);
    EXPECT_EQ(only("mouseenter"), (Lines{"mouseenter root", "mouseenter G", "mouseenter C"}));
    log.clear();
    send(Event::MOUSE_MOVE, 45, 5);
    EXPECT_EQ(log, (Lines{"mouseout C", "mouseout G", "mouseout root", "mouseleave C", "mouseover D", "mouseover G",
                          "mouseover root", "mouseenter D", "mousemove D", "mousemove G", "mousemove root"}));
    log.clear();
    send(Event::MOUSE_MOVE, 46, 6);  // same path: no hover events
    EXPECT_EQ(log, (Lines{"mousemove D", "mousemove G", "mousemove root"}));
}

TEST_F(DispatchTest, MovesAcrossGroupsGiveEachEventItsTargetCurrentTargetAndLocalPosition)
{
    // Every listener notes the event's target, its current target and the pointer in the
    // current target's coordinates; G moves to (30, 0), so that its positions differ.
    canvas->getProps()->getChild("group", 0)->setFloatValue("tf/t[0]", 30);
    mgr->update(0);
    Lines heard;
    const std::function<void(const ElementPtr&)> listen = [&](const ElementPtr& element) {
        for (int type = Event::MOUSE_MOVE; type <= Event::MOUSE_LEAVE; ++type)
            element->addEventListener(Event::typeToStr(type), [&heard](const EventPtr& e) {
                const auto* mouse = static_cast<const MouseEvent*>(e.get());
                const osg::Vec2f local = mouse->getLocalPos();
                heard.push_back(e->getTypeString() + " " + e->getCurrentTarget().lock()->getId() + " <- " +
                                e->getTarget().lock()->getId() + " " + std::to_string(int(local.x())) + "," +
                                std::to_string(int(local.y())));
            });
        if (Group* group = element->asGroup())
            for (size_t i = 0; i < group->numChildren(); ++i)
                listen(group->getChildByIndex(i));
    };
    listen(canvas->getRootGroup());
    struct Move {
        float x, y;
        Lines heard;
    };
    const Move moves[] = {
        {35, 5, {"mouseover C <- C 5,5", "mouseover G <- C 5,5", "mouseover root <- C 35,5", "mouseenter root <- root 35,5",
                 "mouseenter G <- G 5,5", "mouseenter C <- C 5,5", "mousemove C <- C 5,5", "mousemove G <- C 5,5",
                 "mousemove root <- C 35,5"}},
        // Out of C and G into E, a child of the root: the root is neither left nor entered.
        {5, 105, {"mouseout C <- C 5,5", "mouseout G <- C 5,5", "mouseout root <- C 35,5", "mouseleave C <- C 5,5",
                  "mouseleave G <- G 5,5", "mouseover E <- E 5,5", "mouseover root <- E 5,105",
                  "mouseenter E <- E 5,5", "mousemove E <- E 5,5", "mousemove root <- E 5,105"}},
        {6, 106, {"mousemove E <- E 6,6", "mousemove root <- E 6,106"}},
        // From E into D, G's second child. The hover path is kept as the move that made it
        // found it: the events of leaving it carry that move's positions.
        {75, 8, {"mouseout E <- E 5,5", "mouseout root <- E 5,105", "mouseleave E <- E 5,5",
                 "mouseover D <- D 5,8", "mouseover G <- D 45,8", "mouseover root <- D 75,8",
                 "mouseenter G <- G 45,8", "mouseenter D <- D 5,8", "mousemove D <- D 5,8",
                 "mousemove G <- D 45,8", "mousemove root <- D 75,8"}},
    };
    for (const Move& m : moves) {
        heard.clear();
        EXPECT_TRUE(send(Event::MOUSE_MOVE, m.x, m.y));
        EXPECT_EQ(heard, m.heard) << m.x << "," << m.y;
    }
}

TEST_F(DispatchTest, HoveringIntoAndOutOfAPathDeeperThanMostEntersAndLeavesEveryLevelInOrder)
{
    // A leaf below 24 nested groups: a hover path longer than those kept without allocating.
    KSPropertyNode* node = canvas->getProps();
    for (int i = 0; i < 24; ++i) {
        node = node->getChild("group", i == 0 ? 1 : 0, true);
        node->setStringValue("id", "L" + std::to_string(i));
    }
    addLeaf(node, "deep", 150, 150, 20, 20);
    mgr->update(0);
    Lines entered, left;
    ElementPtr element = canvas->getRootGroup()->getElementById("deep");
    for (; element; element = element->getParent()) {
        const std::string id = element->getId();
        element->addEventListener("mouseenter", [&entered, id](const EventPtr&) { entered.push_back(id); });
        element->addEventListener("mouseleave", [&left, id](const EventPtr&) { left.push_back(id); });
    }
    send(Event::MOUSE_MOVE, 5, 105);  // over E first: the root is entered there
    entered.clear();
    send(Event::MOUSE_MOVE, 155, 155);
    Lines levels;
    for (int i = 0; i < 24; ++i)
        levels.push_back("L" + std::to_string(i));
    levels.push_back("deep");
    EXPECT_EQ(entered, levels);
    EXPECT_TRUE(left.empty());
    send(Event::MOUSE_MOVE, 45, 5);  // to D: every level below the root is left, deepest first
    std::reverse(levels.begin(), levels.end());
    EXPECT_EQ(left, levels);
    // The same move again changes nothing: the hover path kept is the new one.
    left.clear();
    send(Event::MOUSE_MOVE, 46, 6);
    EXPECT_TRUE(left.empty());
}

TEST_F(DispatchTest, AListenerMovingThePointerAgainWhileItLeavesAPathLetsTheFirstMoveFinish)
{
    send(Event::MOUSE_MOVE, 5, 5);  // over C
    // C's mouseout moves the pointer on to E before the move to D has left C's path.
    bool moved = false;
    canvas->getRootGroup()->getElementById("C")->addEventListener("mouseout", [this, &moved](const EventPtr&) {
        if (!std::exchange(moved, true))
            send(Event::MOUSE_MOVE, 5, 105);
    });
    log.clear();
    EXPECT_TRUE(send(Event::MOUSE_MOVE, 45, 5));
    // The move to E runs inside C's mouseout; the move to D then goes on along C's old path
    // and ends over D, whose path is kept.
    EXPECT_EQ(log, (Lines{"mouseout C", "mouseout C", "mouseout G", "mouseout root", "mouseleave C", "mouseleave G",
                          "mouseover E", "mouseover root", "mouseenter E", "mousemove E", "mousemove root",
                          "mouseout G", "mouseout root", "mouseleave C", "mouseover D", "mouseover G",
                          "mouseover root", "mouseenter D", "mousemove D", "mousemove G", "mousemove root"}));
    log.clear();
    send(Event::MOUSE_MOVE, 46, 6);
    EXPECT_EQ(log, (Lines{"mousemove D", "mousemove G", "mousemove root"}));
}

TEST_F(DispatchTest, LeavingTheCanvasLeavesEverythingAndForgetsThePress)
{
    send(Event::MOUSE_MOVE, 5, 5);
    send(Event::MOUSE_DOWN, 5, 5, 2.0);
    log.clear();
    EXPECT_TRUE(send(Event::MOUSE_LEAVE, -1, -1));
    EXPECT_EQ(log, (Lines{"mouseout C", "mouseout G", "mouseout root", "mouseleave C", "mouseleave G",
                          "mouseleave root"}));
    log.clear();
    EXPECT_FALSE(send(Event::DRAG, 6, 6));
    EXPECT_TRUE(log.empty());
}

TEST_F(DispatchTest, ADoubleClickAfterLeavingTheCanvasGoesNowhere)
{
    // The first click is forgotten on leaving, but a second within 0.4 s of time 0 still
    // counts two: its double click has no path to travel.
    click(5, 5, 0.1);
    send(Event::MOUSE_LEAVE, -1, -1, 0.15);
    log.clear();
    click(5, 5, 0.2);
    EXPECT_EQ(only("click"), (Lines{"click C 2", "click G 2", "click root 2"}));
    EXPECT_TRUE(only("dblclick").empty());
}

TEST_F(DispatchTest, APointOverNothingReachesTheRootAndAHiddenRootAnswersFalse)
{
    EXPECT_TRUE(send(Event::MOUSE_DOWN, 150, 150));
    EXPECT_EQ(log, (Lines{"mousedown root"}));
    log.clear();
    EXPECT_FALSE(send(Event::CLICK, 5, 5));  // not taken from outside
    EXPECT_TRUE(log.empty());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(send(Event::MOUSE_DOWN, nan, 5));
    canvas->getRootGroup()->setVisible(false);
    EXPECT_FALSE(send(Event::MOUSE_DOWN, 5, 5));
    EXPECT_TRUE(log.empty());
}

TEST_F(DispatchTest, ASceneNodeReplacedUnderAGroupIsNoLongerHit)
{
    // Something outside the element tree puts a plain node where C's node was: C is gone
    // for the hit test, D beside it is still found.
    ElementPtr g = canvas->getRootGroup()->getChild("G");
    ASSERT_TRUE(g);
    osg::MatrixTransform* node = g->getSceneNode();
    osg::ref_ptr<osg::Node> c = node->getChild(0);
    ASSERT_TRUE(node->setChild(0, new osg::Group));
    EXPECT_TRUE(send(Event::MOUSE_DOWN, 5, 5));
    EXPECT_TRUE(send(Event::MOUSE_DOWN, 45, 5));
    EXPECT_EQ(only("mousedown"), (Lines{"mousedown root", "mousedown D", "mousedown G", "mousedown root"}));
    ASSERT_TRUE(node->setChild(0, c.get()));
    log.clear();
    EXPECT_TRUE(send(Event::MOUSE_DOWN, 5, 5));
    EXPECT_EQ(only("mousedown"), (Lines{"mousedown C", "mousedown G", "mousedown root"}));
}

TEST_F(DispatchTest, DragsFollowThePressPathWithLocalPositionsOfThePointer)
{
    std::vector<osg::Vec2f> dragAt;
    canvas->getRootGroup()->getElementById("D")->addEventListener("drag", [&](const EventPtr& e) {
        dragAt.push_back(static_cast<MouseEvent*>(e.get())->getLocalPos());
    });
    send(Event::MOUSE_DOWN, 45, 5, 1.0, 2);
    log.clear();
    EXPECT_TRUE(send(Event::DRAG, 100, 150, 1.1));
    EXPECT_EQ(log, (Lines{"drag D", "drag G", "drag root"}));
    ASSERT_EQ(dragAt.size(), 1u);
    EXPECT_EQ(dragAt[0], osg::Vec2f(60, 150));  // D sits at (40, 0)
    // Released over C within the click distance of nothing: C gets the hover change first.
    log.clear();
    send(Event::MOUSE_UP, 5, 5, 1.2);
    EXPECT_EQ(only("mouseover").front(), "mouseover C");
    EXPECT_EQ(only("mouseup").front(), "mouseup C");
}

TEST_F(DispatchTest, AnEventResetAfterItsDispatchIsANewEventThatHoldsNoElement)
{
    // Every field a producer or the dispatch sets: the adapter's time, buttons and modifiers,
    // the positions, the flags a listener sets, the target and current target, C's local position.
    osg::ref_ptr<osgGA::GUIEventAdapter> ea = new osgGA::GUIEventAdapter;
    ea->setModKeyMask(osgGA::GUIEventAdapter::MODKEY_LEFT_SHIFT | osgGA::GUIEventAdapter::MODKEY_LEFT_CTRL);
    ea->setButtonMask(5);
    ea->setButton(4);
    ea->setTime(2.0);
    MouseEventPtr e(new MouseEvent(*ea));
    e->type = Event::MOUSE_DOWN;
    e->client_pos = e->screen_pos = osg::Vec2f(5, 6);
    e->delta = osg::Vec2f(1, 2);
    e->click_count = 2;
    canvas->getRootGroup()->getElementById("C")->addEventListener("mousedown", [](const EventPtr& heard) {
        heard->stopPropagation();
        heard->preventDefault();
    });
    ASSERT_TRUE(canvas->handleMouseEvent(e));
    ASSERT_EQ(e->getTarget().lock()->getId(), "C");
    ASSERT_FALSE(e->getCurrentTarget().expired());
    ASSERT_TRUE(e->propagationStopped() && e->defaultPrevented() && e->shiftKey() && e->ctrlKey());
    ASSERT_EQ(e->getLocalPos(), osg::Vec2f(5, 6));
    ASSERT_EQ(e->getButton(), 2);

    e->reset();
    const MouseEvent fresh;
    EXPECT_EQ(e->getType(), fresh.getType());
    EXPECT_EQ(e->getTime(), fresh.getTime());
    EXPECT_TRUE(e->getTarget().expired());
    EXPECT_TRUE(e->getCurrentTarget().expired());
    EXPECT_FALSE(e->propagationStopped());
    EXPECT_FALSE(e->defaultPrevented());
    EXPECT_EQ(e->modifiers(), fresh.modifiers());
    EXPECT_EQ(e->getScreenPos(), fresh.getScreenPos());
    EXPECT_EQ(e->getClientPos(), fresh.getClientPos());
    EXPECT_EQ(e->getLocalPos(), fresh.getLocalPos());
    EXPECT_EQ(e->getDelta(), fresh.getDelta());
    EXPECT_EQ(e->getButton(), fresh.getButton());
    EXPECT_EQ(e->getButtonMask(), fresh.getButtonMask());
    EXPECT_EQ(e->getCurrentClickCount(), fresh.getCurrentClickCount());

    // Refilled, it is dispatched as a new one would be.
    log.clear();
    e->type = Event::MOUSE_MOVE;
    e->client_pos = e->screen_pos = osg::Vec2f(45, 5);
    e->time = 3.0;
    EXPECT_TRUE(canvas->handleMouseEvent(e));
    EXPECT_EQ(only("mousemove"), (Lines{"mousemove D", "mousemove G", "mousemove root"}));
    EXPECT_EQ(e->getTarget().lock()->getId(), "D");
}

TEST_F(DispatchTest, AListenerStoppingTheReleaseAlsoStopsItsClick)
{
    canvas->getRootGroup()->getElementById("C")->addEventListener("mouseup", [](const EventPtr& e) {
        e->stopPropagation();
    });
    click(5, 5, 3.0);
    EXPECT_EQ(only("mouseup"), (Lines{"mouseup C"}));
    EXPECT_EQ(only("click"), (Lines{"click C 1"}));
}

TEST_F(DispatchTest, ScriptEventsBubbleOnlyWhenAskedTo)
{
    ElementPtr c = canvas->getRootGroup()->getElementById("C");
    std::vector<std::string> got;
    for (const char* id : {"C", "G"}) {
        ElementPtr e = canvas->getRootGroup()->getElementById(id);
        e->addEventListener("wheel", [&got, id](const EventPtr&) { got.push_back(id); });
    }
    canvas->getRootGroup()->addEventListener("wheel", [&got](const EventPtr&) { got.push_back("root"); });
    // A built-in type id, so that the registry of names stays as the event tests expect.
    EXPECT_TRUE(c->dispatchEvent(EventPtr(new CustomEvent(Event::WHEEL, false))));
    EXPECT_EQ(got, (Lines{"C"}));
    got.clear();
    EXPECT_TRUE(c->dispatchEvent(EventPtr(new CustomEvent(Event::WHEEL, true))));
    EXPECT_EQ(got, (Lines{"C", "G", "root"}));
}

TEST_F(DispatchTest, ListenersChangedDuringADispatchTakeEffectFromTheNextOne)
{
    ElementPtr c = canvas->getRootGroup()->getElementById("C");
    // A built-in type no other listener of the fixture hears.
    const std::string keypress = Event::typeToStr(Event::KEY_PRESS);
    std::vector<std::string> got;
    int calls = 0;
    c->addEventListener(keypress, [&](const EventPtr&) {
        got.push_back("A");
        ++calls;
        if (calls == 1)
            c->addEventListener(keypress, [&got](const EventPtr&) { got.push_back("late"); });
        if (calls == 3)
            c->clearEventListener();
    });
    c->addEventListener(keypress, [&got](const EventPtr&) { got.push_back("B"); });
    const Lines expected[] = {{"A", "B"}, {"A", "B", "late"}, {"A", "B", "late"}, {}};
    for (const Lines& heard : expected) {
        got.clear();
        EXPECT_TRUE(c->dispatchEvent(EventPtr(new CustomEvent(Event::KEY_PRESS, false))));
        EXPECT_EQ(got, heard);
    }
    EXPECT_EQ(c->countListeners(Event::KEY_PRESS), 0u);
}

TEST_F(DispatchTest, AnElementRemovedWhileAnEventBubblesHearsNothingMore)
{
    ElementPtr c = canvas->getRootGroup()->getElementById("C");
    // C's listener takes G (and C with it) out of the tree: the root still hears the event.
    c->addEventListener("wheel", [this](const EventPtr&) { canvas->getProps()->removeChild("group", 0); });
    EXPECT_TRUE(c->dispatchEvent(EventPtr(new CustomEvent(Event::WHEEL, true))));
    EXPECT_EQ(log, (Lines{"wheel C", "wheel root"}));
}

TEST_F(DispatchTest, WhatListenersDoOnTheWayDecidesWhoHearsTheRestOfABubblingEvent)
{
    // Each listener below runs after the logging one of its element: C, then G, then root.
    struct Case {
        const char* what;
        const char* on;  // the element whose listener acts
        bool stop;       // whether that listener stops the propagation
        std::function<void(DispatchTest&, ElementPtr& held)> act;
        Lines heard;
        bool removedGone;  // G, taken out and held by nobody, is gone once the dispatch ends
    };
    auto element = [](DispatchTest& t, const char* id) { return t.canvas->getRootGroup()->getElementById(id); };
    const Case cases[] = {
        {"C stops", "C", true, [](DispatchTest&, ElementPtr&) {}, {"wheel C"}, false},
        {"G stops", "G", true, [](DispatchTest&, ElementPtr&) {}, {"wheel C", "wheel G"}, false},
        {"C takes G out, nobody holds it", "C", false,
         [](DispatchTest& t, ElementPtr&) { t.canvas->getProps()->removeChild("group", 0); },
         {"wheel C", "wheel root"}, true},
        {"C takes G out, G still held", "C", false,
         [element](DispatchTest& t, ElementPtr& held) {
             held = element(t, "G");
             t.canvas->getProps()->removeChild("group", 0);
         },
         {"wheel C", "wheel G", "wheel root"}, false},
        {"C takes itself out", "C", false,
         [](DispatchTest& t, ElementPtr&) { t.canvas->getProps()->getChild("group", 0)->removeChild("leaf", 0); },
         {"wheel C", "wheel G", "wheel root"}, false},
        {"C adds a listener to root, which root runs", "C", false,
         [](DispatchTest& t, ElementPtr&) {
             t.canvas->getRootGroup()->addEventListener("wheel", [&t](const EventPtr&) { t.log.push_back("late root"); });
         },
         {"wheel C", "wheel G", "wheel root", "late root"}, false},
        {"G adds a listener to C, which has been passed", "G", false,
         [element](DispatchTest& t, ElementPtr&) {
             element(t, "C")->addEventListener("wheel", [&t](const EventPtr&) { t.log.push_back("late C"); });
         },
         {"wheel C", "wheel G", "wheel root"}, false},
        {"G clears every listener of the tree", "G", false,
         [](DispatchTest& t, ElementPtr&) { t.canvas->getRootGroup()->clearEventListener(); },
         {"wheel C", "wheel G"}, false},
    };
    for (const Case& c : cases) {
        build();
        ElementPtr held;
        element(*this, c.on)->addEventListener("wheel", [this, &c, &held](const EventPtr& e) {
            if (c.stop)
                e->stopPropagation();
            c.act(*this, held);
        });
        KSWeakPtr<Element> g(element(*this, "G").get());
        ElementPtr target = element(*this, "C");
        EXPECT_TRUE(target->dispatchEvent(EventPtr(new CustomEvent(Event::WHEEL, true)))) << c.what;
        EXPECT_EQ(log, c.heard) << c.what;
        EXPECT_EQ(g.expired(), c.removedGone) << c.what;
    }
}

TEST_F(DispatchTest, AnElementGoingWhileItsListenersRunStillRunsTheRestOfThem)
{
    // Held by the tree alone: the first listener takes it out, and it goes then and there.
    Element* g = canvas->getRootGroup()->getElementById("G").get();
    KSWeakPtr<Element> watch(g);
    g->addEventListener("wheel", [this, &watch](const EventPtr&) {
        canvas->getProps()->removeChild("group", 0);
        log.push_back(watch.expired() ? "G gone" : "G still here");
    });
    g->addEventListener("wheel", [this](const EventPtr&) { log.push_back("after"); });
    EXPECT_TRUE(g->handleEvent(EventPtr(new CustomEvent(Event::WHEEL, true))));
    EXPECT_EQ(log, (Lines{"wheel G", "G gone", "after"}));
}

TEST_F(DispatchTest, APathLongerThanMostBubblesThroughEveryLevelAndSkipsOneTakenOut)
{
    // 24 nested groups beside G: a path longer than those kept on the stack.
    KSPropertyNode* node = canvas->getProps();
    std::vector<KSPropertyNode*> levels;
    for (int i = 0; i < 24; ++i) {
        node = node->getChild("group", i == 0 ? 1 : 0, true);
        node->setStringValue("id", "L" + std::to_string(i));
        levels.push_back(node);
    }
    mgr->update(0);
    std::vector<std::string> heard;
    for (int i = 0; i < 24; ++i) {
        const std::string id = "L" + std::to_string(i);
        canvas->getRootGroup()->getElementById(id)->addEventListener(
            "wheel", [&heard, id](const EventPtr&) { heard.push_back(id); });
    }
    // The deepest level's listener takes L5 (and all below it) out of the tree.
    canvas->getRootGroup()->getElementById("L23")->addEventListener(
        "wheel", [&levels](const EventPtr&) { levels[4]->removeChild("group", 0); });
    ElementPtr deepest = canvas->getRootGroup()->getElementById("L23");
    log.clear();
    EXPECT_TRUE(deepest->dispatchEvent(EventPtr(new CustomEvent(Event::WHEEL, true))));
    Lines expected{"L23"};
    for (int i = 4; i >= 0; --i)
        expected.push_back("L" + std::to_string(i));
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(log, (Lines{"wheel root"}));
}

TEST_F(DispatchTest, APathThroughARemovedElementSkipsIt)
{
    send(Event::MOUSE_DOWN, 5, 5, 1.0);
    canvas->getProps()->getChild("group", 0)->removeChild("leaf", 0);  // C goes
    log.clear();
    EXPECT_TRUE(send(Event::DRAG, 6, 6, 1.1));
    EXPECT_EQ(log, (Lines{"drag G", "drag root"}));
}

TEST(EventPathTest, SharedPathIsTheLastCommonElementOrTheCommonBeginning)
{
    KSPropertyNode_ptr root(new KSPropertyNode);
    GroupPtr top(new Group(CanvasWeakPtr(), root.get()));
    osg::ref_ptr<osg::MatrixTransform> keep = top->releaseSceneNode();
    ElementPtr a = top->createChild("group", "a");
    ElementPtr b = top->createChild("group", "b");
    const EventPath pa{{}, {top}, {a}};
    const EventPath pb{{}, {top}, {b}};
    EXPECT_EQ(EventDispatcher::sharedPath(pa, pb).size(), 2u);
    EXPECT_TRUE(samePath(EventDispatcher::sharedPath(pa, pa), pa));
    EXPECT_TRUE(EventDispatcher::sharedPath({}, pa).empty());
    EXPECT_FALSE(samePath(pa, pb));
    top->onDestroy();
}
