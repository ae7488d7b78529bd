// The Qt graphics window: Qt's keys as scene-graph keys, and, on a private X server, the
// windows the Qt windowing system makes for the window system (flags, sizes, formats) and the
// keys typed into them.

#include "src/Viewer/av_event_handler.hpp"
#include "src/Viewer/av_os.hpp"
#include "src/Viewer/graphics_window_qt5.hpp"
#include "src/Viewer/tests/window_fixture.hpp"

#include "src/Main/standins.hpp"

#include "keelson/platform/environment_edit.hpp"

#include <osgViewer/Viewer>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QOpenGLContext>

#include <algorithm>
#include <climits>
#include <thread>

namespace {

using aerovane::GraphicsWindowQt5;
using aerovane::Qt5WindowingSystem;
using GEA = osgGA::GUIEventAdapter;

// The events are built by hand outside the window fixture, so this table needs no X server.
TEST(QtKeyboardMap, QtKeysBecomeSceneGraphKeys)
{
    struct Case {
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        // UTF-8, decoded into the event's text. The two bytes \xc3\xa9 become the one character
        // U+00E9, hence the expected 0xE9.
        const char* text;
        int expected;
    } cases[] = {
        {Qt::Key_Escape, Qt::NoModifier, "\x1b", 0xFF1B},
        {Qt::Key_Insert, Qt::NoModifier, "", 0xFF9E},  // the keypad's Insert
        {Qt::Key_Enter, Qt::NoModifier, "\r", 0xFF8D},
        {Qt::Key_Delete, Qt::NoModifier, "", 0xFFFF},
        {Qt::Key_F1, Qt::NoModifier, "", 0xFFBE},
        {Qt::Key_F20, Qt::NoModifier, "", 0xFFD1},
        {Qt::Key_Super_R, Qt::NoModifier, "", 0xFFEC},
        {Qt::Key_A, Qt::ControlModifier, "", 1},  // control letters without text
        {Qt::Key_Z, Qt::ControlModifier, "", 26},
        {Qt::Key_A, Qt::NoModifier, "a", 'a'},
        {Qt::Key_A, Qt::ShiftModifier, "A", 'A'},
        {Qt::Key_Eacute, Qt::NoModifier, "\xc3\xa9", 0xE9},
        {Qt::Key_CapsLock, Qt::NoModifier, "", 0},  // no mapping, no text: 0 and a warning
    };
    for (const Case& c : cases) {
        QKeyEvent event(QEvent::KeyPress, c.qtKey, c.modifiers, QString::fromUtf8(c.text));
        EXPECT_EQ(aerovane::QtKeyboardMap::remapKey(&event), c.expected) << std::hex << c.qtKey;
    }
}

// Second half of the Insert key's way: remapKey turns Qt's Insert into 0xFF9E, and translateKey
// must turn that into 364, the code the plain Insert key has too.
TEST(QtKeyboardMap, TheKeypadInsertIsTheSimulatorsInsert)
{
    osg::ref_ptr<GEA> event = new GEA;
    event->setEventType(GEA::KEYDOWN);
    event->setKey(0xFF9E);
    EXPECT_EQ(aerovane::AVEventHandler::translateKey(*event), 364);
}

// Pins the numeric values, so a Qt that numbers these constants differently fails here by name.
TEST(QtKeyboardMap, TheQtConstantsAreTheHeadersOwn)
{
    EXPECT_EQ(int(Qt::Key_Escape), 0x01000000);
    EXPECT_EQ(int(Qt::Key_F1), 0x01000030);
    EXPECT_EQ(int(Qt::Key_Insert), 0x01000006);
    EXPECT_EQ(int(QEvent::WindowStateChange), 105);
    EXPECT_EQ(int(QEvent::UpdateRequest), 77);
    EXPECT_EQ(int(QEvent::Close), 19);
}

TEST(GraphicsFunctor, RunsItsCallableOnTheContext)
{
    // The callable holds a reference to this variable, so it must outlive the operation.
    osg::GraphicsContext* seen = nullptr;
    osg::ref_ptr<aerovane::GraphicsFunctorWrapper> op =
        aerovane::createGraphicsFunctor("probe", [&](osg::GraphicsContext* gc) { seen = gc; });
    EXPECT_EQ(op->getName(), "probe");
    // An operation that is not kept leaves its OSG operation queue after one run.
    EXPECT_FALSE(op->getKeep());
    // An embedded window is a graphics context without Qt behind it, which is why both adopt
    // functions below must answer null for it.
    osg::ref_ptr<osg::GraphicsContext> context = new osgViewer::GraphicsWindowEmbedded(0, 0, 10, 10);
    (*op)(context.get());
    EXPECT_EQ(seen, context.get());
    EXPECT_EQ(aerovane::adoptOsgContext(context.get()), nullptr);
    EXPECT_EQ(aerovane::adoptOsgWindow(static_cast<osgViewer::GraphicsWindow*>(context.get())), nullptr);
}

// Keys as the window delivers them, before the simulator's translation; simKeys below holds the
// translated ones. Comparing the two shows at which stage a key went wrong.
std::vector<int> rawKeys;
struct RawKeys : osgGA::GUIEventHandler {
    bool handle(const GEA& ea, osgGA::GUIActionAdapter&) override
    {
        if (ea.getEventType() == GEA::KEYDOWN)
            rawKeys.push_back(ea.getKey());
        // The event is not claimed, so looking at it here does not mark it as handled for the key
        // handling that fills simKeys.
        return false;
    }
};
std::vector<std::pair<int, int>> simKeys;
void recordKey(int key, int modifiers, int, int)
{
    // Releases carry this bit and are dropped, so one entry stands for one reported press.
    if (!(modifiers & aerovane::AVEventHandler::KEYMOD_RELEASED))
        simKeys.emplace_back(key, modifiers);
}

// Qt keeps one connection to the X server for the process: the tests of this suite share
// one private server, and the Qt application ends before it does.
class QtWindowTest : public avtest::DisplayTest
{
protected:
    // The server and the environment come before install(), because Qt reads the display and the
    // bus address when its application starts and would not notice a later change.
    static void SetUpTestSuite()
    {
        sharedDisplay = keelson::platform::VirtualDisplay::start("1280x1024x24");
        // No session bus for the test's Qt: the bus library's own threads keep their blocks.
        keelson::platform::setEnv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        keelson::ResourceManager::instance()->addBasePath(KSPath(VANESIM_SOURCE_DATA_DIR));
        Qt5WindowingSystem::install();
    }
    static void TearDownTestSuite()
    {
        // With no application made, instance() is null and the delete does nothing.
        delete QGuiApplication::instance();
        sharedDisplay.reset();
    }
    void SetUp() override
    {
        DisplayTest::SetUp();
        // A server that did not start leaves the pointer null. The fatal assertion then skips the
        // test body, while TearDown still runs.
        ASSERT_TRUE(sharedDisplay) << "Xvfb could not be started";
        globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
    }
    void TearDown() override
    {
        avOSCloseWindow();
        DisplayTest::TearDown();
    }
    static inline std::unique_ptr<keelson::platform::VirtualDisplay> sharedDisplay;
    // Makes a fresh object on each call, so a test can change its traits without touching the next
    // window's.
    static osg::ref_ptr<osg::GraphicsContext::Traits> traits()
    {
        osg::ref_ptr<osg::GraphicsContext::Traits> t = new osg::GraphicsContext::Traits;
        t->x = 100;
        t->y = 50;
        t->width = 400;
        t->height = 300;
        t->windowDecoration = true;
        t->doubleBuffer = true;
        t->windowName = "Qt test";
        return t;
    }
    // Null when no context was made and also when the context is not a Qt window, so callers check
    // the result before using it.
    static osg::ref_ptr<GraphicsWindowQt5> make(osg::GraphicsContext::Traits* t)
    {
        return dynamic_cast<GraphicsWindowQt5*>(osg::GraphicsContext::createGraphicsContext(t));
    }
};

TEST_F(QtWindowTest, WindowsFollowTheirTraits)
{
    osg::ref_ptr<osg::GraphicsContext::Traits> t = traits();
    t->supportsResize = false;
    osg::ref_ptr<GraphicsWindowQt5> decorated = make(t.get());
    ASSERT_TRUE(decorated && decorated->valid());
    // Against the value after the toggle below, 0x0200F001, this one has 0x88000000 more: the bits
    // of the two buttons that the toggle leaves out. Switching the decoration off then clears
    // 0xF000 as well, which ends at the 0x02000001 of a window made without decoration.
    EXPECT_EQ(unsigned(decorated->window()->flags()), 0x8A00F001u);
    EXPECT_EQ(decorated->getWindowName(), "Qt test");
    EXPECT_EQ(decorated->window()->position(), QPoint(100, 50));
    EXPECT_EQ(decorated->window()->minimumSize(), decorated->window()->maximumSize()) << "not resizable";
    EXPECT_EQ(decorated->window()->requestedFormat().alphaBufferSize(), 0);
    // Toggling the decoration leaves out the close and full-screen buttons.
    EXPECT_TRUE(decorated->setWindowDecorationImplementation(true));
    EXPECT_EQ(unsigned(decorated->window()->flags()), 0x0200F001u);
    EXPECT_TRUE(decorated->setWindowDecorationImplementation(false));
    EXPECT_EQ(unsigned(decorated->window()->flags()), 0x02000001u);

    t = traits();
    t->windowDecoration = false;
    t->alpha = 8;
    // An extreme position must not spoil the size, which is still checked as 400 x 300 below.
    t->x = t->y = INT_MAX;
    osg::ref_ptr<GraphicsWindowQt5> plain = make(t.get());
    ASSERT_TRUE(plain && plain->valid());
    EXPECT_EQ(unsigned(plain->window()->flags()), 0x02000001u);
    EXPECT_NE(plain->window()->minimumSize(), plain->window()->maximumSize());
    // The traits' 8 alpha bits are not copied: the format asks for 1, and for 0 when the traits
    // ask for none.
    EXPECT_EQ(plain->window()->requestedFormat().alphaBufferSize(), 1);
    EXPECT_EQ(plain->window()->size(), QSize(400, 300));

    t = traits();
    t->pbuffer = true;
    // Calls the library directly, because make() would also return null for a context of another
    // type and so hide one that was created.
    EXPECT_EQ(osg::GraphicsContext::createGraphicsContext(t.get()), nullptr);
}

TEST_F(QtWindowTest, TheContextBelongsToTheThreadThatMadeItCurrent)
{
    osg::ref_ptr<GraphicsWindowQt5> window = make(traits().get());
    ASSERT_TRUE(window->realize());
    ASSERT_TRUE(window->makeCurrent());
    EXPECT_EQ(QOpenGLContext::currentContext(), window->context());
    // Released first, so that the other thread is not refused merely because the context is still
    // current here.
    window->releaseContext();
    // Starts as true so that only a refusal from the other thread can make the check pass. It is
    // read after join(), so the two threads do not race on it.
    bool fromOther = true;
    std::thread other([&] { fromOther = window->makeCurrentImplementation(); });
    other.join();
    EXPECT_FALSE(fromOther);
    // The refused attempt must leave the context usable on its own thread.
    EXPECT_TRUE(window->makeCurrent());
    window->releaseContext();
}

TEST_F(QtWindowTest, TheWindowSystemOpensAQtWindowAndItsKeysArrive)
{
    // Set before the window is opened, so that the window system finds the choice of Qt and the
    // size when it starts.
    props()->setBoolValue("/sim/rendering/graphics-window-qt", true);
    props()->setIntValue("/sim/startup/xsize", 800);
    props()->setIntValue("/sim/startup/ysize", 600);
    avOSOpenWindow(0, nullptr);
    avOSCreateViewer(true);
    avOSInit();
    avOSViewer()->addEventHandler(new RawKeys);
    avRegisterKeyHandler(recordKey);
    avOSFrame(nullptr);
    osgViewer::Viewer::Windows windows;
    avOSViewer()->getWindows(windows);
    ASSERT_EQ(windows.size(), 1u);
    // A stock window would also satisfy the count above; the cast proves that the Qt one was
    // chosen.
    ASSERT_NE(dynamic_cast<GraphicsWindowQt5*>(windows.front()), nullptr);

    std::string id;
    // With --sync the search waits until a window of that name exists. It prints one id per line,
    // and the first is kept.
    avtest::runTool({"xdotool", "search", "--sync", "--name", "^Aerovane$"}, &id);
    id = id.substr(0, id.find('\n'));
    ASSERT_FALSE(id.empty());
    std::string xprop;
    avtest::runTool({"xprop", "-id", id}, &xprop);
    // Qt's windows take part in embedding and drag and drop; the stock windows do not.
    EXPECT_NE(xprop.find("_XEMBED_INFO"), std::string::npos) << xprop;
    EXPECT_NE(xprop.find("XdndAware"), std::string::npos) << xprop;

    // The key command below names no window, so its keys go to whichever window has the focus.
    ASSERT_EQ(avtest::runTool({"xdotool", "windowfocus", "--sync", id}), 0);
    // Drops anything recorded while the window opened and took the focus, so that the count below
    // starts from zero.
    rawKeys.clear();
    simKeys.clear();
    ASSERT_EQ(avtest::runTool({"xdotool", "key", "ctrl+a", "Insert"}), 0);
    // Three presses are due: Control itself, 'a' and Insert. Key events arrive some frames after
    // the tool returns, hence the loop; its bound lets a lost key fail the checks below instead of
    // hanging the test.
    for (int frame = 0; frame < 5000 && simKeys.size() < 3; ++frame)
        avOSFrame(nullptr);
    // Searched for by value, since Control's own press is recorded among them. Ctrl+a arrives as 1
    // and stays 1 with the control bit, while Insert arrives as 0xFF9E and becomes 364 without
    // modifiers.
    EXPECT_NE(std::find(rawKeys.begin(), rawKeys.end(), 1), rawKeys.end());
    EXPECT_NE(std::find(rawKeys.begin(), rawKeys.end(), 0xFF9E), rawKeys.end());
    EXPECT_NE(std::find(simKeys.begin(), simKeys.end(), std::make_pair(1, int(aerovane::AVEventHandler::KEYMOD_CTRL))),
              simKeys.end());
    EXPECT_NE(std::find(simKeys.begin(), simKeys.end(), std::make_pair(364, 0)), simKeys.end());
}

} // namespace
