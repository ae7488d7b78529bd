// A knob of a model driven by the mouse as the simulator drives it: synthesised window
// events with the scene graph's modifier masks go through the window's event handler (drags
// straight to the mouse) to the mouse, which offers them to the knob's pick callback; the
// knob's bindings record their steps.
#include "src/Input/mouse_input.hpp"

#include "src/Input/tests/input_fixture.hpp"
#include "src/Main/av_props.hpp"
#include "src/Viewer/av_event_handler.hpp"

#include "keelson/props/props_io.hpp"
#include "keelson/scene/model/pick_events.hpp"
#include "keelson/scene/model/scene_user_data.hpp"

#include <osg/Geode>
#include <osgGA/GUIActionAdapter>
#include <osgGA/GUIEventAdapter>

#include <functional>
#include <vector>

namespace {

using avinputtest::fired;
using avinputtest::InputTest;
using avinputtest::rec;
using E = osgGA::GUIEventAdapter;

// AVEventHandler::handle wants an action adapter, and there is no viewer to give one. Requests for
// a redraw or a pointer warp end here, so a test sees the effect of an event only through the
// bindings that fire.
class NullActionAdapter : public osgGA::GUIActionAdapter
{
public:
    void requestRedraw() override {}
    void requestContinuousUpdate(bool) override {}
    void requestWarpPointer(float, float) override {}
};

// Holds one model with one knob, one pick record for it and one mouse. The knob's action is built
// with rec(), so its steps end up in fired(), where offsets() reads them.
class ModelPickTest : public InputTest
{
public:
    void SetUp() override
    {
        InputTest::SetUp();
        const std::string mice = "<PropertyList><mouse><mode n='0'><pass-through>true</pass-through></mode></mouse>"
                                 "</PropertyList>";
        // The single mode has no bindings of its own, so what fired() holds can only come from the
        // knob's action.
        readProperties(mice.data(), int(mice.size()), avGetNode("/input/mice", true));
        window = ksSizeOnlyWindow(800, 600);
        model = new osg::Group;
        osg::ref_ptr<osg::Geode> knob = new osg::Geode;
        knob->setName("knob");
        model->addChild(knob.get());
        // The animation finds its object by name, so object-name must match the name given to the
        // geode above. The interval of 0.25 s is what the held case below counts on.
        ASSERT_TRUE(ksAnimateFromText(model.get(), props(),
                                      "<PropertyList><type>knob</type><object-name>knob</object-name>"
                                      "<interval-sec>0.25</interval-sec><action>" + rec("step") + "</action></PropertyList>"));
        // The callback is sought on the model's first child as it stands after the animation was
        // applied, not on the local geode, which need not be that child any more.
        const KSSceneUserData* data = KSSceneUserData::getSceneUserData(model->getChild(0));
        ASSERT_TRUE(data && data->getNumPickCallbacks() == 1);
        AVMouseInput::Pick pick;
        pick.callback = data->getPickCallback(0);
        picks.push_back(pick);

        mouse = new AVMouseInput;
        // The picker ignores the position: the pointer is over the knob wherever an event puts it.
        mouse->setPicker([this](double, double) { return picks; });
        mouse->init();
        handler = new aerovane::AVEventHandler;
        handler->setMouseClickHandler(&AVMouseInput::mouseClickCallback);
        handler->setMouseMotionHandler(&AVMouseInput::mouseMotionCallback);
    }
    void TearDown() override
    {
        // The mouse goes before the base class tears down, and before the fixture that its picker
        // refers to.
        mouse->shutdown();
        mouse.reset();
        InputTest::TearDown();
    }

    // Here y counts upwards from the bottom edge. The mouse wants it from the top, so a drag at y
    // = 100 is handed on as 600 - 100 = 500.
    void send(E::EventType type, int button, float x, float y, unsigned mods = 0,
              E::ScrollingMotion scroll = E::SCROLL_NONE)
    {
        osg::ref_ptr<E> ea = new E;
        ea->setGraphicsContext(window.get());
        ea->setInputRange(0, 0, 800, 600);
        ea->setMouseYOrientation(E::Y_INCREASING_UPWARDS);
        ea->setEventType(type);
        ea->setButton(button);
        // OSG's button values are single bits (left 1, middle 2, right 4), so a button serves as
        // its own mask. After a release no button is down; a scroll comes with button 0 and so has
        // mask 0 too.
        ea->setButtonMask(type == E::RELEASE ? 0 : unsigned(button));
        ea->setX(x);
        ea->setY(y);
        ea->setModKeyMask(mods);
        ea->setScrollingMotion(scroll);
        // Motion goes by the GUI camera's viewport, which a window without a display lacks:
        // it is handed to the mouse as the handler would hand it on.
        if (type == E::DRAG)
            mouse->handleMotion(int(x), int(600 - y), ea.get());
        else
            handler->handle(*ea, adapter);
    }
    // Reduces the log to its offsets in firing order, so one comparison checks the number, the
    // sign and the order of the steps.
    std::vector<double> offsets() const
    {
        std::vector<double> list;
        for (const auto& f : fired())
            list.push_back(f.offset);
        return list;
    }

    osg::ref_ptr<osg::GraphicsContext> window;
    osg::ref_ptr<osg::Group> model;
    AVMouseInput::PickList picks;
    KSSharedPtr<AVMouseInput> mouse;
    osg::ref_ptr<aerovane::AVEventHandler> handler;
    NullActionAdapter adapter;
};

TEST_F(ModelPickTest, WindowEventsStepTheKnob)
{
    const int left = E::LEFT_MOUSE_BUTTON, middle = E::MIDDLE_MOUSE_BUTTON, right = E::RIGHT_MOUSE_BUTTON;
    const struct {
        const char* what;
        std::function<void(ModelPickTest&)> events;
        std::vector<double> offsets;
    } cases[] = {
        {"a click steps once, at the release",
         [=](ModelPickTest& t) {
             t.send(E::PUSH, left, 100, 100);
             // Checked between the two events because the final comparison could not tell whether
             // the press or the release fired.
             EXPECT_TRUE(fired().empty());
             t.send(E::RELEASE, left, 100, 100);
         },
         {1}},
        {"the right button is declined", [=](ModelPickTest& t) {
             t.send(E::PUSH, right, 100, 100);
             t.send(E::RELEASE, right, 100, 100);
         }, {}},
        {"Alt+left decreases", [=](ModelPickTest& t) {
             t.send(E::PUSH, left, 100, 100, E::MODKEY_LEFT_ALT);
             t.send(E::RELEASE, left, 100, 100, E::MODKEY_LEFT_ALT);
         }, {-1}},
        {"the middle button decreases", [=](ModelPickTest& t) {
             t.send(E::PUSH, middle, 100, 100);
             t.send(E::RELEASE, middle, 100, 100);
         }, {-1}},
        {"shift-click: ten steps", [=](ModelPickTest& t) {
             t.send(E::PUSH, left, 100, 100, E::MODKEY_LEFT_SHIFT);
             // The action runs once for each step: ten entries of 1 are expected, not one entry of
             // 10.
             t.send(E::RELEASE, left, 100, 100, E::MODKEY_LEFT_SHIFT);
         }, std::vector<double>(10, 1)},
        {"a wheel notch up", [=](ModelPickTest& t) { t.send(E::SCROLL, 0, 100, 100, 0, E::SCROLL_UP); }, {1}},
        {"a drag of 12 px right, 8 more, 2 more", [=](ModelPickTest& t) {
             // The pointer ends 22 px from the press, and two steps are expected in all, the
             // release included.
             t.send(E::PUSH, left, 100, 100);
             t.send(E::DRAG, left, 112, 100);
             t.send(E::DRAG, left, 120, 100);
             t.send(E::DRAG, left, 122, 100);
             t.send(E::RELEASE, left, 122, 100);
         }, {1, 1}},
        {"held for five updates of 0.125 s", [=](ModelPickTest& t) {
             // Five updates make 0.625 s, which holds two full intervals of 0.25 s; a third would
             // end at 0.75 s. The release adds no step of its own.
             t.send(E::PUSH, left, 100, 100);
             for (int i = 0; i < 5; ++i)
                 t.mouse->update(0.125);
             t.send(E::RELEASE, left, 100, 100);
         }, {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one knob and one mouse, so each must release what it pressed; only the
        // log starts afresh.
        fired().clear();
        c.events(*this);
        EXPECT_EQ(offsets(), c.offsets);
    }
}

} // namespace
