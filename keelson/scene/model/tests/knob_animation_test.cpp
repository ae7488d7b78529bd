// Knobs and sliders: event scripts replayed against a knob whose bindings step
// /test/value, the object following the value, the process-wide settings and bad input.
#include "keelson/scene/model/knob_animation.hpp"
#include "keelson/scene/model/transforms.hpp"

#include "pick_test_support.hpp"

#include <osgUtil/UpdateVisitor>

#include <cmath>
#include <vector>

namespace {

using pick_test::adjustBinding;
using pick_test::PickTest;
using pick_test::printed;
using pick_test::root;

// Each test builds its animation on the model from PickTest, replays a text script of events and
// compares the printed property values.
class KnobTest : public PickTest
{
protected:
    void SetUp() override
    {
        PickTest::SetUp();
        // These settings belong to the process, not to a knob, so a value left by another test
        // would reverse the wheel or change the drag here. They are put back before each test.
        KSKnobAnimation::setAlternateMouseWheelDirection(false);
        KSKnobAnimation::setAlternateDragAxis(false);
        KSKnobAnimation::setDragSensitivity(1);
    }
    // Action and release step different properties, so a test can tell a step from a release. The
    // factor of 10 turns a value of 4.5 into 45 degrees. The extra elements go in last, beside the
    // common ones.
    void makeKnob(const std::string& extra = "")
    {
        ASSERT_TRUE(animate("<type>knob</type><object-name>knob</object-name><property>/test/value</property>"
                            "<factor>10</factor><axis><y>1</y></axis><interval-sec>0.25</interval-sec>"
                            "<action>" + adjustBinding("/test/value") + "</action>"
                            "<release>" + adjustBinding("/test/released") + "</release>" + extra));
    }
};

TEST_F(KnobTest, EventScriptsStepTheKnobAsTheMouseAsks)
{
    // The values are those of the print lines, in order. In the drag case the first step has come
    // by 12 px, the second is still absent at 20 and there at 22, and the release adds none. In
    // the held case four updates make 0.5 s without a step; the fifth, at 0.625 s, gives one, the
    // seventh, at 0.875 s, the next, 0.25 s apart as interval-sec says, and the release adds a
    // third.
    const struct {
        const char* what;
        const char* events;
        std::vector<double> values;
    } cases[] = {
        {"click and release: +1 at the release only",
         "press 0 100 100\nprint /test/value\nrelease 0 100 100\nprint /test/value\nprint /test/released", {0, 1, 1}},
        {"the right button is declined", "press 2 100 100\nrelease 2 100 100\nprint /test/value\nprint /test/released",
         {0, 0}},
        {"Alt+left decreases", "press 0 100 100 alt\nrelease 0 100 100 alt\nprint /test/value", {-1}},
        {"the right Alt key too", "press 0 100 100 right-alt\nrelease 0 100 100\nprint /test/value", {-1}},
        {"the middle button decreases", "press 1 100 100\nrelease 1 100 100\nprint /test/value", {-1}},
        {"shift-click without shifted keys: ten steps", "press 0 100 100 shift\nrelease 0 100 100 shift\nprint /test/value",
         {10}},
        {"drag 12 px right, 8 more, 2 more",
         "press 0 100 100\nmove 112 100\nprint /test/value\nmove 120 100\nprint /test/value\nmove 122 100\n"
         "print /test/value\nrelease 0 122 100\nprint /test/value\nprint /test/released",
         {1, 1, 2, 2, 1}},
        {"motion along the other axis starts the drag and fires nothing",
         "press 0 100 100\nmove 100 130\nrelease 0 100 130\nprint /test/value", {0}},
        {"2 px right and 1 down start the drag; no step",
         "press 0 100 100\nmove 102 99\nprint /test/value\nrelease 0 102 99\nprint /test/value", {0, 0}},
        {"the wheel steps at each notch", "wheel up 100 100\nprint /test/value\nwheel down 100 100\nwheel down 100 100\n"
                                          "print /test/value", {1, -1}},
        {"held: the 5th update, then every 2nd, then the release",
         "press 0 100 100\nupdate 0.125\nupdate 0.125\nupdate 0.125\nupdate 0.125\nprint /test/value\n"
         "update 0.125\nprint /test/value\nupdate 0.125\nprint /test/value\nupdate 0.125\nprint /test/value\n"
         "release 0 100 100\nprint /test/value",
         {0, 1, 1, 2, 3}},
        {"after a drag a held button neither repeats nor steps at the release",
         "press 0 100 100\nmove 112 100\nupdate 1\nrelease 0 112 100\nprint /test/value", {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The expected values count from zero, so model and knob are built anew for each script.
        freshModel();
        makeKnob();
        // Starting at -1 makes the later check for 0 prove that replay wrote the count. A script
        // line that was not understood then shows up as such and not as a missing step.
        int bad = -1;
        EXPECT_EQ(printed(replay(std::string("target knob\n") + c.events, &bad)), c.values);
        EXPECT_EQ(bad, 0);
    }
}

TEST_F(KnobTest, TheWheelAndTheDragAxisFollowTheSettings)
{
    makeKnob("<drag-scale-px>20</drag-scale-px>");
    // The settings change after the knob is built and must still take effect, so they cannot be
    // fixed at load time.
    KSKnobAnimation::setAlternateMouseWheelDirection(true);
    KSKnobAnimation::setAlternateDragAxis(true);
    KSKnobAnimation::setDragSensitivity(2);
    // Wheel up now gives -1. A drag scale of 20 px at sensitivity 2 makes a step every 10 px, so
    // moving y from 100 to 110 brings the value back to 0. The following 30 px along x are on the
    // axis that no longer counts and change nothing.
    EXPECT_EQ(printed(replay("target knob\nwheel up 100 100\nprint /test/value\n"
                             "press 0 100 100\nmove 100 110\nprint /test/value\nmove 130 110\nprint /test/value\n")),
              (std::vector<double>{-1, 0, 0}));
    KSKnobAnimation::setAlternateMouseWheelDirection(false);
    KSKnobAnimation::setAlternateDragAxis(false);
    KSKnobAnimation::setDragSensitivity(1);
}

TEST_F(KnobTest, ShiftedListsAndTheCursor)
{
    makeKnob("<shift-increase>" + adjustBinding("/test/shifted") + "</shift-increase><drag-direction>vertical</drag-direction>");
    // The shifted list runs once, giving 1, where a shift-click without such a list runs the plain
    // action ten times.
    EXPECT_EQ(printed(replay("target knob\npress 3 10 10 shift\nrelease 3 10 10 shift\nprint /test/shifted\n"
                             "print /test/value\n")),
              (std::vector<double>{1, 0}))
        << "with a shifted key given, a shifted step runs only the shifted lists";
    // The animation's node is the last child of the model, and the pick callback is found through
    // that node's user data.
    const KSSceneUserData* data = KSSceneUserData::getSceneUserData(model->getChild(model->getNumChildren() - 1));
    ASSERT_TRUE(data);
    ASSERT_EQ(data->getNumPickCallbacks(), 1u);
    EXPECT_EQ(data->getPickCallback(0)->getCursor(), "drag-vertical");
}

TEST_F(KnobTest, TheKnobTurnsByItsValueAndStopsWhileItsConditionIsFalse)
{
    makeKnob("<condition><property>/test/powered</property></condition>");
    auto* transform = dynamic_cast<KSRotateTransform*>(model->getChild(model->getNumChildren() - 1));
    ASSERT_TRUE(transform);
    EXPECT_EQ(transform->getName(), "knob");
    // The condition must hold during the update, or the knob would not turn to the new value.
    root()->setBoolValue("test/powered", true);
    root()->setDoubleValue("test/value", 4.5);
    // Setting the property does not turn the object by itself; the update carries the value over,
    // as 4.5 x 10 = 45 degrees.
    replay("update 0.1\n");
    EXPECT_NEAR(transform->getAngleRad(), 45 * M_PI / 180, 1e-12);

    root()->setBoolValue("test/powered", false);
    EXPECT_EQ(printed(replay("target knob\npress 0 1 1\nrelease 0 1 1\nprint /test/value\n")), (std::vector<double>{4.5}));
    // A value of 9 would mean 90 degrees, so an angle still at 45 shows that the update left the
    // transform alone.
    root()->setDoubleValue("test/value", 9);
    replay("update 0.1\n");
    EXPECT_NEAR(transform->getAngleRad(), 45 * M_PI / 180, 1e-12) << "the object stays at its last angle";
}

TEST_F(KnobTest, ASliderMovesAlongItsAxisWhateverItsCondition)
{
    // Nothing sets /test/never, so the condition is false throughout. It holds back the clicks but
    // not the movement, unlike the knob, whose rotation stops too.
    ASSERT_TRUE(animate("<type>slider</type><object-name>knob</object-name><property>/test/value</property>"
                        "<axis><x>2</x></axis><condition><property>/test/never</property></condition>"
                        "<action>" + adjustBinding("/test/value") + "</action>"));
    auto* transform = dynamic_cast<KSTranslateTransform*>(model->getChild(model->getNumChildren() - 1));
    ASSERT_TRUE(transform);
    root()->setDoubleValue("test/value", 0.25);
    replay("update 0.1\n");
    EXPECT_DOUBLE_EQ(transform->getValue(), 0.25);
    // The axis given as x = 2 comes out with length 1, and the value stays 0.25: the length of the
    // axis does not scale the travel.
    EXPECT_EQ(transform->getAxis(), KSVec3<double>(1, 0, 0));
    EXPECT_EQ(printed(replay("target knob\npress 0 1 1\nrelease 0 1 1\nprint /test/value\n")), (std::vector<double>{0.25}))
        << "clicks do nothing while the condition is false";
}

TEST_F(KnobTest, BadEventsAndBadElementsAreLoggedAndIgnored)
{
    makeKnob("<drag-scale-px>nan</drag-scale-px><shift-repeat>-4</shift-repeat>");
    int bad = 0;
    const std::string out = replay("target knob\npress 99 1 1\npress x 1 1\nbogus\nupdate nan\nupdate -1\n"
                                   "press 0 1 1 hyper\ntarget nothing-here\nmove 1\nwheel sideways 1 1\n"
                                   "press 0 1 1\nmove 12 1\nrelease 0 12 1\nprint /test/value\n",
                                   &bad);
    // The nine are two bad presses, the unknown word, two bad update times, the unknown modifier,
    // the unknown target, the short move and the bad wheel direction. The failed target line
    // leaves the knob as the target, so the last press still reaches it; its drag from 1 to 12 is
    // 11 px, one step of 10.
    EXPECT_EQ(bad, 9);
    EXPECT_EQ(printed(out), (std::vector<double>{1})) << "a NaN drag scale is the default 10 px";
}

} // namespace
