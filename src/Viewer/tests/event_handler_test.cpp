/*
 * Feeds hand-made osgGA events to an AVEventHandler and checks the key codes, modifier bits and
 * statistics state that come out. No window or camera is needed: events go straight into handle(),
 * with an adapter that ignores what is asked of it. Key results come back through recordKey, a
 * plain function registered as the key handler, so they pass through the file-wide heard. send()
 * clears that record before the event it sends and returns what was written.
 */
#include "src/Viewer/av_event_handler.hpp"

#include "src/Main/tests/test_support.hpp"

#include <gtest/gtest.h>

namespace {

using aerovane::AVEventHandler;
using E = osgGA::GUIEventAdapter;

osg::ref_ptr<E> keyEvent(bool down, int key, int modKeyMask = 0)
{
    osg::ref_ptr<E> event = new E;
    event->setEventType(down ? E::KEYDOWN : E::KEYUP);
    event->setKey(key);
    event->setModKeyMask(modKeyMask);
    return event;
}

// What the key handler heard.
struct Heard {
    // x and y start at 0 although the release test expects -1, so the -1 has to come from the
    // handler and not from this default.
    int key = -1, modifiers = -1, x = 0, y = 0;
};
Heard heard;
void recordKey(int key, int modifiers, int x, int y) { heard = {key, modifiers, x, y}; }

class NullActionAdapter : public osgGA::GUIActionAdapter
{
public:
    void requestRedraw() override {}
    void requestContinuousUpdate(bool) override {}
    void requestWarpPointer(float, float) override {}
};

class EventHandlerTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        handler = new AVEventHandler;
        handler->setKeyHandler(recordKey);
    }
    // The reset to -1 keeps an earlier event's key from passing as this one's when the key handler
    // is not called. The event must also be reported as handled.
    Heard send(bool down, int key, int mask = 0)
    {
        heard = {};
        EXPECT_TRUE(handler->handle(*keyEvent(down, key, mask), adapter));
        return heard;
    }
    osg::ref_ptr<AVEventHandler> handler;
    NullActionAdapter adapter;
};

TEST_F(EventHandlerTest, KeysTranslateToTheSimulatorsCodes)
{
    // Num Lock in the mask decides what a keypad key means: KP_Up gives '8' with it and 357, the
    // code of the plain Up key, without it.
    const int numLock = E::MODKEY_NUM_LOCK;
    struct {
        int key, mask, code;
    } cases[] = {
        {E::KEY_Return, 0, 10},       {E::KEY_KP_Enter, 0, 13},      {E::KEY_F1, 0, 257},
        {E::KEY_F12, 0, 268},         {E::KEY_BackSpace, 0, 8},      {E::KEY_Escape, 0, 27},
        {E::KEY_Delete, 0, 127},      {E::KEY_Up, 0, 357},           {E::KEY_Insert, 0, 364},
        {E::KEY_KP_Up, 0, 357},       {E::KEY_KP_Up, numLock, '8'},  {E::KEY_KP_Begin, 0, '5'},
        {E::KEY_KP_Delete, 0, 127},   {E::KEY_KP_Delete, numLock, '.'}, {E::KEY_KP_7, numLock, '7'},
        {E::KEY_KP_7, 0, E::KEY_KP_7}, {E::KEY_KP_Add, 0, '+'},      {'a', 0, 'a'},
        {E::KEY_Shift_L, 0, E::KEY_Shift_L},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(AVEventHandler::translateKey(*keyEvent(true, c.key, c.mask)), c.code);
    }
}

// The order of the calls matters: the handler carries the code of a press over to the release, so
// 'a' (97) is released as 65 after 'A' was pressed.
TEST_F(EventHandlerTest, ReleaseReportsTheCodeOfThePress)
{
    // Shift+a, shift let go first: the release still says 'A'.
    EXPECT_EQ(send(true, 'A', E::MODKEY_LEFT_SHIFT).key, 65);
    EXPECT_EQ(heard.modifiers, AVEventHandler::KEYMOD_SHIFT);
    const Heard up = send(false, 'a');
    EXPECT_EQ(up.key, 65);
    EXPECT_EQ(up.modifiers, AVEventHandler::KEYMOD_RELEASED);
    // Ctrl+c (3), control let go first: the release of 'c' says 3.
    EXPECT_EQ(send(true, 3, E::MODKEY_RIGHT_CTRL).key, 3);
    EXPECT_EQ(heard.modifiers, AVEventHandler::KEYMOD_CTRL);
    EXPECT_EQ(send(false, 'c').key, 3);
    // Codes above 127 are released as they are.
    send(true, E::KEY_F1);
    EXPECT_EQ(send(false, E::KEY_F1).key, 257);
    // Without a GUI camera the pointer is outside.
    EXPECT_EQ(heard.x, -1);
    EXPECT_EQ(heard.y, -1);
}

TEST_F(EventHandlerTest, ModifierBitsTakeLeftAndRightAlike)
{
    // Both shifts together still give 2, since a left and a right key share one bit, and the lock
    // keys add none.
    struct {
        int mask, bits;
    } cases[] = {
        {E::MODKEY_LEFT_SHIFT | E::MODKEY_RIGHT_SHIFT, 2}, {E::MODKEY_RIGHT_CTRL, 4},
        {E::MODKEY_LEFT_ALT, 8},                           {E::MODKEY_RIGHT_META, 16},
        {E::MODKEY_LEFT_SUPER, 32},                        {E::MODKEY_RIGHT_HYPER, 64},
        {E::MODKEY_NUM_LOCK | E::MODKEY_CAPS_LOCK, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AVEventHandler::modifierBits(c.mask), c.bits) << c.mask;
}

TEST_F(EventHandlerTest, StatisticsStateFollowsThePropertyModuloTheStates)
{
    KSPropertyNode* display = props()->getNode("/sim/rendering/on-screen-statistics", true);
    // The state is the remainder by 5, kept non-negative: 7 gives 2, and -7 leaves -2, which
    // becomes 3.
    struct {
        int requested, state;
    } cases[] = {{7, 2}, {0, 0}, {-1, 4}, {-7, 3}, {-2147483647, 3}, {5, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        display->setIntValue(c.requested);
        osg::ref_ptr<E> frame = new E;
        frame->setEventType(E::FRAME);
        EXPECT_TRUE(handler->handle(*frame, adapter));
        EXPECT_EQ(handler->getStatsType(), c.state);
        // The wrapped state is written back: after a request of 7 the property reads 2.
        EXPECT_EQ(display->getIntValue(), c.state);
    }
}

} // namespace
