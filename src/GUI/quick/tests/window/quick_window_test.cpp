// The Qt Quick layer in a real window on the test's own X server: the drawable in a viewer's
// scene draws its QML into the window over what the camera cleared, its event handler gives
// QML the mouse and keys, "reload-quick-gui" reads the QML again at the next Qt event
// processing, and the root file must lie where the simulator may read.
#include "src/GUI/quick/quick_drawable.hpp"
#include "src/GUI/quick/quick_drawable_p.hpp"
#include "src/GUI/quick/quick_input.hpp"
#include "src/GUI/quick/tests/qt_test_app.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Viewer/gl_driver_allocations.hpp"
#include "src/Viewer/pui_camera.hpp"
#include "src/Viewer/tests/window_fixture.hpp"

#include "keelson/structure/command_mgr.hpp"

#include <osg/Geode>
#include <osgViewer/Viewer>

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>

#include <plib/pu.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

/// One X server and one Qt application on it for the whole program, at the screen size of
/// the largest window a test opens.
class QuickDisplay : public ::testing::Environment
{
public:
    // The order counts: the application connects to a display while it is constructed and reads
    // the platform's name then, so the server and the variable both come first.
    void SetUp() override
    {
        display = keelson::platform::VirtualDisplay::start("1920x1080x24");
        ASSERT_TRUE(display) << "Xvfb could not be started";
        qputenv("QT_QPA_PLATFORM", "xcb");
        KS_GL_DRIVER_ALLOCATIONS;
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
    void TearDown() override
    {
        // The application ends before the server it is connected to; the other way round it would
        // lose its display while still alive.
        app.reset();
        display.reset();
    }
    std::unique_ptr<keelson::platform::VirtualDisplay> display;
    std::unique_ptr<QGuiApplication> app;
    // QGuiApplication keeps referring to argc and argv as long as it lives, so these are members
    // and not locals of SetUp().
    int argc = 1;
    char name[24] = "av_quick_window_tests";
    char* argv[2] = {name, nullptr};
};
::testing::Environment* const quickDisplay = ::testing::AddGlobalTestEnvironment(new QuickDisplay);

// A red corner that counts what the mouse does in it, and a text field for the keys. The counters
// sit on the root, where tests read them by name, and "first" is the name the reload test edits.
// With hoverEnabled, moves count without a pressed button.
const char* const kRedCorner = R"(
import QtQuick 2.15
import Aerovane 1.0
Item {
    id: root
    objectName: "first"
    property int clicks: 0
    property int doubleClicks: 0
    property int wheels: 0
    property int moves: 0
    Rectangle {
        x: 0; y: 0; width: 100; height: 100
        color: "#ff0000"
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            onClicked: { root.clicks++; System.command("qml-test-clicked", {"x": mouse.x}) }
            onDoubleClicked: root.doubleClicks++
            onWheel: root.wheels++
            onPositionChanged: root.moves++
        }
    }
    TextInput { objectName: "input"; x: 200; y: 0; width: 200; height: 30 }
}
)";

// Puts the layer into a viewer with a real window. open() must come first, since frames(), event()
// and send() use the window and viewer it stores. Rendering is checked through shot(), input
// through events that send() hands to the layer's handler.
class QuickWindowTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        // The data root is set before the allowed paths are worked out, so that the QML files
        // below it may be read.
        globals->setDataRoot(data);
        avtest::writeFile(data / "gui/qml/main.qml", kRedCorner);
        avInitAllowedPaths();
        avSetString("/sim/gui/qml-root-path", (data / "gui/qml/main.qml").utf8Str());
    }
    void TearDown() override
    {
        {
            KS_GL_DRIVER_ALLOCATIONS;
            // The scene's geode holds a reference as well, so clearing this one does not yet end
            // the layer; it goes with the viewer. Both go before the base class takes its own
            // state down.
            drawable = nullptr;
            viewer = nullptr;
        }
        GlobalsTest::TearDown();
    }
    /// A viewer with one undecorated window at the screen's top left, cleared to blue, the
    /// layer as the scene; the layer set up and loaded as the renderer does it.
    void open(int width, int height)
    {
        KS_GL_DRIVER_ALLOCATIONS;
        osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
        traits->readDISPLAY();
        traits->x = 0;
        traits->y = 0;
        traits->width = width;
        traits->height = height;
        // Without a frame around it, the window's pixel (0, 0) is the screen's, and positions in a
        // screenshot are positions in the window.
        traits->windowDecoration = false;
        traits->doubleBuffer = true;
        // Qt Quick clips with the stencil buffer where a plain scissor rectangle will not do.
        traits->stencil = 8;
        osg::ref_ptr<osg::GraphicsContext> gc = osg::GraphicsContext::createGraphicsContext(traits.get());
        ASSERT_TRUE(gc.valid());
        // A plain pointer without a reference of its own: the viewer's camera, given the context
        // below, keeps the window alive after this function returns.
        window = dynamic_cast<osgViewer::GraphicsWindow*>(gc.get());
        ASSERT_NE(window, nullptr);
        viewer = new osgViewer::Viewer;
        // With one thread, frame() does its event, update and draw work on the caller's thread, so
        // the tests need no waiting or locking.
        viewer->setThreadingModel(osgViewer::Viewer::SingleThreaded);
        viewer->getCamera()->setGraphicsContext(gc.get());
        viewer->getCamera()->setViewport(0, 0, width, height);
        viewer->getCamera()->setClearColor(osg::Vec4(0, 0, 1, 1));
        drawable = avCreateQuickLayer(window, viewer.get());
        ASSERT_TRUE(drawable.valid());
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->addDrawable(drawable.get());
        viewer->setSceneData(geode.get());
        viewer->realize();
        // The root item has its size by the time open() returns; tests compare it before the first
        // frame.
        drawable->resize(width, height);
    }
    void frames(int n)
    {
        KS_GL_DRIVER_ALLOCATIONS;
        for (int i = 0; i < n; ++i)
            viewer->frame();
    }
    /// The screen as import sees it.
    avtest::PPM shot()
    {
        const KSPath file = root / "shot.ppm";
        // The picture is taken from the X server and not from a GL buffer, so drawing that never
        // reached the window would fail the test. A depth of 8 gives colour values from 0 to 255.
        EXPECT_EQ(avtest::runTool({"import", "-window", "root", "-depth", "8", file.utf8Str()}), 0);
        return avtest::PPM::read(file);
    }
    QuickEventHandler* handler() const
    {
        // Searches the view's own list, so that a handler left over from another layer is noticed:
        // any count but one fails. The result is null when there is none.
        QuickEventHandler* found = nullptr;
        int count = 0;
        for (const auto& h : viewer->getEventHandlers())
            if (auto* quick = dynamic_cast<QuickEventHandler*>(h.get())) {
                found = quick;
                ++count;
            }
        EXPECT_EQ(count, 1);
        return found;
    }
    /// A mouse or key event as the window's queue makes it, y counted from the top.
    osg::ref_ptr<osgGA::GUIEventAdapter> event(osgGA::GUIEventAdapter::EventType type, float x, float y) const
    {
        osg::ref_ptr<osgGA::GUIEventAdapter> e = new osgGA::GUIEventAdapter;
        e->setEventType(type);
        e->setWindowRectangle(0, 0, window->getTraits()->width, window->getTraits()->height);
        // The input range equals the window's size, so x and y are plain pixels: (30, 40) is 30 to
        // the right and 40 down.
        e->setInputRange(0, 0, float(window->getTraits()->width), float(window->getTraits()->height));
        e->setMouseYOrientation(osgGA::GUIEventAdapter::Y_INCREASING_DOWNWARDS);
        e->setX(x);
        e->setY(y);
        return e;
    }
    // Calls the handler directly, past the viewer's event queue, so the result is the handler's
    // own answer on whether it took the event.
    bool send(const osgGA::GUIEventAdapter& e) { return handler()->handle(e, *viewer, nullptr, nullptr); }
    // Needs a loaded root item. A name the root does not have would read as 0, like a counter that
    // never moved.
    int rootInt(const char* name) const { return drawable->rootItem()->property(name).toInt(); }

    osgViewer::GraphicsWindow* window = nullptr;
    osg::ref_ptr<osgViewer::Viewer> viewer;
    osg::ref_ptr<QQuickDrawable> drawable;
};

TEST_F(QuickWindowTest, TheRootQmlIsDrawnIntoTheWindowOverTheScene)
{
    open(400, 300);
    ASSERT_NE(drawable->rootItem(), nullptr);
    EXPECT_EQ(drawable->rootItem()->width(), 400);
    EXPECT_EQ(drawable->quickWindow()->geometry(), QRect(0, 0, 400, 300));
    // The frame step only queues the sync with the scene graph, so the test allows several frames
    // before it looks at the screen.
    frames(3);
    const avtest::PPM screen = shot();
    ASSERT_GT(screen.width, 0) << avtest::readFile(root / "shot.ppm").substr(0, 40);
    // The block runs from 10 to 90 in both directions, inside the 100 x 100 square, so pixels at
    // its edge do not count.
    const osg::Vec3 corner = screen.mean(10, 10, 80);
    EXPECT_GT(corner.x(), 250) << corner.x() << " " << corner.y() << " " << corner.z();
    EXPECT_LT(corner.z(), 5);
    // Beside it the camera's clear colour shows through.
    const osg::Vec3 beside = screen.mean(150, 150, 40);
    // The root Item paints nothing itself, so pure blue here shows that the layer leaves the
    // window uncleared.
    EXPECT_LT(beside.x(), 5);
    EXPECT_GT(beside.z(), 250);
}

TEST_F(QuickWindowTest, MouseAndKeysReachQmlOnlyWhereTheyShould)
{
    avtest::LogCapture log(KS_DEBUG);
    KSCommandMgr::instance()->addCommand("qml-test-clicked", [](const KSPropertyNode* arg, KSPropertyNode*) {
        avSetString("/test/clicked", arg->getStringValue("x", ""));
        return true;
    });
    open(400, 300);
    frames(2);
    using E = osgGA::GUIEventAdapter;

    // A click on the rectangle is QML's and runs its command; beside it QML takes nothing.
    auto press = event(E::PUSH, 30, 40);
    // setButton() names the button that changed, setButtonMask() those now held. The release sets
    // no mask, since nothing is held after it.
    press->setButton(E::LEFT_MOUSE_BUTTON);
    press->setButtonMask(E::LEFT_MOUSE_BUTTON);
    auto release = event(E::RELEASE, 30, 40);
    release->setButton(E::LEFT_MOUSE_BUTTON);
    EXPECT_TRUE(send(*press));
    EXPECT_TRUE(send(*release));
    // A MouseArea counts a click only when press and release both reach it, so this covers the two
    // events together.
    EXPECT_EQ(rootInt("clicks"), 1);
    // The x of the event arrives unchanged in QML as mouse.x and goes on to the command as an
    // argument.
    EXPECT_EQ(avGetString("/test/clicked", ""), "30");
    auto away = event(E::PUSH, 300, 200);
    away->setButton(E::LEFT_MOUSE_BUTTON);
    // At (300, 200) there is neither the rectangle nor the text field, so the handler leaves the
    // press to others.
    EXPECT_FALSE(send(*away));

    // An event an earlier handler took, double clicks and the wheel never reach QML.
    auto taken = event(E::PUSH, 30, 40);
    taken->setButton(E::LEFT_MOUSE_BUTTON);
    // Same place and button as the press QML took above; only the handled mark differs, and clicks
    // must stay at 1.
    taken->setHandled(true);
    EXPECT_FALSE(send(*taken));
    auto twice = event(E::DOUBLECLICK, 30, 40);
    twice->setButton(E::LEFT_MOUSE_BUTTON);
    EXPECT_FALSE(send(*twice));
    auto wheel = event(E::SCROLL, 30, 40);
    wheel->setScrollingMotion(E::SCROLL_UP);
    EXPECT_FALSE(send(*wheel));
    EXPECT_EQ(rootInt("clicks"), 1);
    EXPECT_EQ(rootInt("doubleClicks"), 0);
    EXPECT_EQ(rootInt("wheels"), 0);
    // Compared with the count so far, because the events above may have moved the pointer already.
    // The two moves go to different positions, since a MouseArea reports only a changed position.
    const int moves = rootInt("moves");
    send(*event(E::MOVE, 50, 50));
    send(*event(E::MOVE, 60, 60));
    EXPECT_GT(rootInt("moves"), moves);

    // Keys: none is sent while no item has the focus.
    auto semicolon = event(E::KEYDOWN, 0, 0);
    // The semicolon has no entry in the key table, so its warning shows whether a key got as far
    // as the lookup: none without focus, one with it.
    semicolon->setKey(';');
    {
        avtest::QtMessages qt;
        EXPECT_FALSE(send(*semicolon));
        EXPECT_EQ(qt.count("no mapping"), 0) << qt.lines.join("\n").toStdString();
    }
    auto* input = drawable->rootItem()->findChild<QQuickItem*>("input");
    ASSERT_NE(input, nullptr);
    input->forceActiveFocus();
    // Checked here because keys are sent only while an item has the active focus; otherwise the
    // loop below would fail for a reason hard to see.
    ASSERT_EQ(drawable->quickWindow()->activeFocusItem(), input);
    {
        avtest::QtMessages qt;
        send(*semicolon);
        EXPECT_EQ(qt.count("no mapping defined for OSG key: 59"), 1) << qt.lines.join("\n").toStdString();
    }
    // The keys come from different parts of the table. B is sent without a shift key, so its case
    // can only come from the text of its entry.
    for (int key : {'a', '\'', 'B', '5'}) {
        auto down = event(E::KEYDOWN, 0, 0);
        down->setKey(key);
        EXPECT_TRUE(send(*down)) << key;
        auto up = event(E::KEYUP, 0, 0);
        up->setKey(key);
        send(*up);
    }
    EXPECT_EQ(input->property("text").toString(), "a'B5");

    // A PUI field taking keys stops when QML takes a click, as when another widget is hit.
    {
        KS_GL_DRIVER_ALLOCATIONS;
        // PUI is set up with the window's GL context current, and the context is released again
        // afterwards.
        ASSERT_TRUE(window->makeCurrent());
        aerovane::PUICamera::initPUI();
        window->releaseContext();
    }
    auto* field = new puInput(0, 0, 100, 20);
    field->acceptInput();
    puSetActiveWidget(field, 0, 0);
    // The order matters: first a press that QML leaves alone, after which the field still accepts
    // input, then one that QML takes, which ends it.
    EXPECT_FALSE(send(*away));
    EXPECT_TRUE(field->isAcceptingInput());
    EXPECT_TRUE(send(*press));
    send(*release);
    EXPECT_FALSE(field->isAcceptingInput());
    // The field was made PUI's active widget above, so that is cleared before the field is
    // deleted.
    puDeactivateWidget();
    puDeleteObject(field);
    KSCommandMgr::instance()->removeCommand("qml-test-clicked");
}

TEST_F(QuickWindowTest, ReloadReadsTheFileAgainAtTheNextQtEventProcessing)
{
    open(400, 300);
    ASSERT_EQ(drawable->rootItem()->objectName(), "first");
    KSCommandMgr* commands = KSCommandMgr::instance();
    std::string edited = kRedCorner;
    // The quotes belong to the searched text, which makes it 7 characters long and matches the
    // object name alone.
    edited.replace(edited.find("\"first\""), 7, "\"second\"");
    avtest::writeFile(data / "gui/qml/main.qml", edited);
    EXPECT_TRUE(commands->execute("reload-quick-gui", nullptr, nullptr));
    // Still the old root: the command only queues the load, and processEvents() carries it out.
    EXPECT_EQ(drawable->rootItem()->objectName(), "first");
    QCoreApplication::processEvents();
    ASSERT_NE(drawable->rootItem(), nullptr);
    EXPECT_EQ(drawable->rootItem()->objectName(), "second");
    frames(1);

    // A changed root path loads the new file; a file where the simulator may not read is
    // refused and the loaded scene stays.
    avtest::writeFile(data / "gui/other.qml", "import QtQuick 2.15\nRectangle { objectName: \"other\" }\n");
    // Each reload reads the path property anew, so a changed path needs no new layer.
    avSetString("/sim/gui/qml-root-path", (data / "gui/other.qml").utf8Str());
    commands->execute("reload-quick-gui", nullptr, nullptr);
    QCoreApplication::processEvents();
    ASSERT_NE(drawable->rootItem(), nullptr);
    EXPECT_EQ(drawable->rootItem()->objectName(), "other");

    avtest::LogCapture log(KS_ALERT);
    const KSPath outside = keelson::Dir::tempDir("av-quick-outside").path() / "evil.qml";
    // The file exists and holds valid QML, so the refusal can only come from where it lies.
    avtest::writeFile(outside, "import QtQuick 2.15\nRectangle { objectName: \"evil\" }\n");
    avSetString("/sim/gui/qml-root-path", outside.utf8Str());
    commands->execute("reload-quick-gui", nullptr, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(drawable->rootItem()->objectName(), "other");
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "refused to load"));
    keelson::Dir(outside.dir()).remove(true);
}

TEST_F(QuickWindowTest, ASecondDrawableTakesOverTheOneCommandAndHandler)
{
    open(400, 300);
    osg::ref_ptr<QQuickDrawable> second;
    {
        KS_GL_DRIVER_ALLOCATIONS;
        second = avCreateQuickLayer(window, viewer.get());
    }
    // The newer layer becomes the current one although the first is still alive in drawable.
    EXPECT_EQ(QQuickDrawable::current(), second.get());
    handler();  // exactly one in the view's list
    EXPECT_NE(KSCommandMgr::instance()->getCommand("reload-quick-gui"), nullptr);
    {
        KS_GL_DRIVER_ALLOCATIONS;
        second = nullptr;
    }
    // The end of the second layer leaves no current one and no command; the first, still alive,
    // does not take them back.
    EXPECT_EQ(QQuickDrawable::current(), nullptr);
    EXPECT_EQ(KSCommandMgr::instance()->getCommand("reload-quick-gui"), nullptr);
}

TEST_F(QuickWindowTest, NoRootPathNoLayerAndAPlainObjectRootDrawsNothing)
{
    avSetString("/sim/gui/qml-root-path", "");
    // An empty path yields no layer even with a null window and view, and no command is registered
    // either.
    EXPECT_FALSE(avCreateQuickLayer(nullptr, nullptr).valid());
    EXPECT_EQ(KSCommandMgr::instance()->getCommand("reload-quick-gui"), nullptr);

    avtest::writeFile(data / "gui/qml/main.qml", "import QtQml 2.15\nQtObject {}\n");
    avSetString("/sim/gui/qml-root-path", (data / "gui/qml/main.qml").utf8Str());
    // The capture starts before open(), because the root is loaded in there and the warning comes
    // with it.
    avtest::QtMessages qt;
    open(200, 100);
    EXPECT_EQ(drawable->rootItem(), nullptr);
    EXPECT_EQ(qt.count("root object not a QQuickItem"), 1) << qt.lines.join("\n").toStdString();
    // With no root item the frames must still run through, drawing nothing of the layer's.
    frames(2);

    // QML that does not load: its errors are Qt's warnings; the layer runs on.
    avtest::writeFile(data / "gui/qml/main.qml", "import QtQuick 2.15\nItem { nonsense: }\n");
    KSCommandMgr::instance()->execute("reload-quick-gui", nullptr, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(drawable->rootItem(), nullptr);
    // "nonsense:" without a value is a syntax error. Only the file's name is looked for, since the
    // wording and the number of messages are Qt's.
    EXPECT_GE(qt.count("main.qml"), 1);
    frames(1);
}

TEST(QuickInput, KeysButtonsModifiersAndSizes)
{
    struct Key {
        int osg;
        int qt;
        const char* text;
    };
    // One key or more from each source of the table: digits, both letter cases, and named keys
    // with and without a text. 0xFFE2 is the second of two codes that map to Key_Shift.
    const Key keys[] = {{'0', Qt::Key_0, "0"}, {'z', Qt::Key_Z, "z"},          {'Q', Qt::Key_Q, "Q"},
                        {'\'', Qt::Key_Apostrophe, "'"}, {0xFF1B, Qt::Key_Escape, "\x1b"},
                        {0xFF52, Qt::Key_Up, ""},  {0xFFE2, Qt::Key_Shift, ""}, {0x2F, Qt::Key_Slash, "/"}};
    for (const Key& k : keys) {
        const quick_input::KeyEntry entry = quick_input::lookupKey(k.osg);
        EXPECT_EQ(entry.qtKey, k.qt) << k.osg;
        EXPECT_EQ(entry.text, QString::fromLatin1(k.text)) << k.osg;
    }
    // 10 digits, 26 letters in each of two cases and 27 named keys make 89; a key added to the
    // table changes this number.
    EXPECT_EQ(quick_input::keyTable().size(), 89u);
    EXPECT_TRUE(std::is_sorted(quick_input::keyTable().begin(), quick_input::keyTable().end(),
                               [](const auto& a, const auto& b) { return a.osgKey < b.osgKey; }));
    {
        avtest::QtMessages qt;
        for (int unmapped : {int(';'), int('!'), 0xFFBE /* F1 */})
            EXPECT_EQ(quick_input::lookupKey(unmapped).qtKey, 0);
        EXPECT_EQ(qt.count("no mapping defined for OSG key:"), 3);
    }
    EXPECT_EQ(quick_input::qtButton(1), Qt::LeftButton);
    EXPECT_EQ(quick_input::qtButton(2), Qt::MiddleButton);
    EXPECT_EQ(quick_input::qtButton(4), Qt::RightButton);
    EXPECT_EQ(quick_input::qtButton(8), Qt::NoButton);
    // 5 is 1 | 4, the left and the right button.
    EXPECT_EQ(quick_input::qtButtons(5), Qt::LeftButton | Qt::RightButton);
    // One bit from each pair, to show that a single side of a modifier is enough.
    EXPECT_EQ(quick_input::qtModifiers(0x01 | 0x08 | 0x20 | 0x80), Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    EXPECT_EQ(quick_input::qtModifiers(0x300), Qt::NoModifier);  // super and hyper
    EXPECT_EQ(quick_input::logicalSize(1920, 1080, 1.5), QSize(1280, 720));
    // This size tells truncation from rounding: the exact width is 1092.8, which would round to
    // 1093.
    EXPECT_EQ(quick_input::logicalSize(1366, 768, 1.25), QSize(1092, 614));
}

/// Run twice by ctest with QT_SCALE_FACTOR set (1.5 and 1.25); skipped without it.
TEST_F(QuickWindowTest, TheRootTakesTheLogicalSizeAtQtsScale)
{
    // Qt takes the factor from the environment when the application starts, so one process can
    // test only one scale.
    const char* factor = std::getenv("QT_SCALE_FACTOR");
    if (!factor)
        GTEST_SKIP() << "QT_SCALE_FACTOR is not set";
    const double scale = std::atof(factor);
    // The window is sized in device pixels. Any factor other than 1.5 is held to the numbers for
    // 1.25.
    const int width = scale == 1.5 ? 1920 : 1366, height = scale == 1.5 ? 1080 : 768;
    open(width, height);
    ASSERT_NE(drawable->rootItem(), nullptr);
    const QSize expected = scale == 1.5 ? QSize(1280, 720) : QSize(1092, 614);
    EXPECT_EQ(drawable->rootItem()->size().toSize(), expected);
    // The Qt window's geometry is in logical pixels, so it matches the root item and not the width
    // and height passed to open().
    EXPECT_EQ(drawable->quickWindow()->geometry(), QRect(QPoint(0, 0), expected));
    frames(2);
}

} // namespace
