// The window system in this process on a private X server: keys typed with xdotool reach
// the registered key handler with the simulator's codes, and camera groups built from
// configurations give the entries, windows and projections the configuration asks for.

#include "src/Viewer/av_os.hpp"
#include "src/Viewer/camera_group.hpp"
#include "src/Viewer/tests/window_fixture.hpp"

#include "src/Main/standins.hpp"

#include <osg/Group>

namespace {

using aerovane::CameraGroup;
using aerovane::CameraInfo;

struct KeyEvent {
    int key, modifiers;
    bool operator==(const KeyEvent& o) const { return key == o.key && modifiers == o.modifiers; }
};
std::vector<KeyEvent> keys;
void recordKey(int key, int modifiers, int, int) { keys.push_back({key, modifiers}); }

struct Click {
    int button, released, x, y;
    bool inside;
    bool operator==(const Click& o) const
    {
        return button == o.button && released == o.released && x == o.x && y == o.y && inside == o.inside;
    }
};
std::vector<Click> clicks;
void recordClick(int button, int released, int x, int y, bool inside, const osgGA::GUIEventAdapter*)
{
    clicks.push_back({button, released, x, y, inside});
}
std::ostream& operator<<(std::ostream& out, const Click& c)
{
    return out << "{" << c.button << ", " << c.released << ", " << c.x << ", " << c.y << ", " << c.inside << "}";
}

std::ostream& operator<<(std::ostream& out, const KeyEvent& e) { return out << "{" << e.key << ", " << e.modifiers << "}"; }

class WindowSystemTest : public avtest::DisplayTest
{
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        startDisplay("1920x1200x24");
        props()->setIntValue("/sim/startup/xsize", 1024);
        props()->setIntValue("/sim/startup/ysize", 768);
    }
    void TearDown() override
    {
        avOSCloseWindow();
        DisplayTest::TearDown();
    }
    void openViewer()
    {
        avOSOpenWindow(0, nullptr);
        avOSCreateViewer(true);
        avOSInit();
    }
    /// Frames until `count` keys arrived (the server delivers them within a few frames).
    void framesUntilKeys(size_t count)
    {
        for (int frame = 0; frame < 5000 && keys.size() < count; ++frame)
            avOSFrame(nullptr);
    }
    /// The keys of xdotool's (action, key) pairs that are not modifiers or locks.
    std::vector<KeyEvent> typed(const std::vector<std::string>& xdotoolArgs)
    {
        size_t expected = 0;  // events the server sends: two for "key", one for "keydown"/"keyup"
        for (size_t i = 0; i + 1 < xdotoolArgs.size(); i += 2)
            expected += xdotoolArgs[i] == "key" ? 2 : 1;
        keys.clear();
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), xdotoolArgs.begin(), xdotoolArgs.end());
        EXPECT_EQ(avtest::runTool(argv), 0);
        framesUntilKeys(expected);
        // Shift, control and Num Lock arrive as keys of their own; only the others count here.
        std::vector<KeyEvent> seen;
        for (const KeyEvent& e : keys)
            if (e.key < 0xFF00 || e.key > 0xFFFF)
                seen.push_back(e);
        return seen;
    }
};

TEST_F(WindowSystemTest, TheViewerPagesWithTheSceneryPager)
{
    globals->setRenderer(new AVRenderer);
    AVViewer* scenery = globals->getRenderer()->getViewer();
    openViewer();
    ASSERT_NE(avOSViewer(), nullptr);
    EXPECT_EQ(avOSViewer()->getDatabasePager(), scenery->getSceneryPager());
    // The viewer's frames now drive the pager: the scenery sees the viewer's frame stamp.
    EXPECT_EQ(scenery->getFrameStamp(), avOSViewer()->getFrameStamp());
}

TEST_F(WindowSystemTest, KeysFromTheServerReachTheKeyHandler)
{
    openViewer();
    avRegisterKeyHandler(recordKey);
    avOSFrame(nullptr);
    std::string id;
    avtest::runTool({"xdotool", "search", "--sync", "--name", "^Aerovane$"}, &id);
    id = id.substr(0, id.find('\n'));
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(avtest::runTool({"xdotool", "windowfocus", "--sync", id}), 0);
    const int released = aerovane::AVEventHandler::KEYMOD_RELEASED;
    const int shift = aerovane::AVEventHandler::KEYMOD_SHIFT;
    const int ctrl = aerovane::AVEventHandler::KEYMOD_CTRL;
    struct {
        std::vector<std::string> args;
        std::vector<KeyEvent> expected;
    } cases[] = {
        // The letter is let go after shift: its release still reports 'A'.
        {{"keydown", "shift", "keydown", "a", "keyup", "shift", "keyup", "a"}, {{65, shift}, {65, released}}},
        {{"keydown", "ctrl", "keydown", "c", "keyup", "ctrl", "keyup", "c"}, {{3, ctrl}, {3, released}}},
        {{"key", "KP_Up"}, {{357, 0}, {357, released}}},
        {{"key", "Num_Lock", "key", "KP_Up", "key", "Num_Lock"}, {{56, 0}, {56, released}}},
        {{"key", "Return"}, {{10, 0}, {10, released}}},
        {{"key", "KP_Enter"}, {{13, 0}, {13, released}}},
        {{"key", "F1"}, {{257, 0}, {257, released}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        EXPECT_EQ(typed(c.args), c.expected);
    }
}

TEST_F(WindowSystemTest, ButtonsAndWheelReachTheMouseHandlerInGuiCoordinates)
{
    openViewer();
    avRegisterMouseClickHandler(recordClick);
    avOSFrame(nullptr);
    std::string id;
    avtest::runTool({"xdotool", "search", "--sync", "--name", "^Aerovane$"}, &id);
    id = id.substr(0, id.find('\n'));
    ASSERT_EQ(avtest::runTool({"xdotool", "mousemove", "--sync", "--window", id, "100", "50", "click", "1", "click",
                               "3", "click", "4"}),
              0);
    for (int frame = 0; frame < 5000 && clicks.size() < 6; ++frame)
        avOSFrame(nullptr);
    // Origin at the top left of the GUI viewport; wheel up is a press and release of button 3.
    EXPECT_EQ(clicks, (std::vector<Click>{{0, 0, 100, 50, true}, {0, 1, 100, 50, true}, {2, 0, 100, 50, true},
                                          {2, 1, 100, 50, true}, {3, 0, 100, 50, true}, {3, 1, 100, 50, true}}));
}

TEST_F(WindowSystemTest, FullScreenToggleRemembersTheWindow)
{
    props()->setBoolValue("/sim/startup/fullscreen", true);
    openViewer();
    avOSFrame(nullptr);
    // A window that started full screen comes back as 800 x 600 at 0, 0, and goes full
    // screen again.
    struct {
        bool fullscreen;
        avtest::WindowGeometry geometry;
    } steps[] = {{false, {0, 0, 800, 600}}, {true, {0, 0, 1920, 1200}}};
    for (const auto& step : steps) {
        avOSFullScreen();
        for (int frame = 0; frame < 3; ++frame)
            avOSFrame(nullptr);
        const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
        EXPECT_EQ(props()->getBoolValue("/sim/startup/fullscreen"), step.fullscreen);
        EXPECT_EQ(g.width, step.geometry.width);
        EXPECT_EQ(g.height, step.geometry.height);
        EXPECT_EQ(g.x, step.geometry.x);
        EXPECT_EQ(props()->getIntValue("/sim/startup/xsize"), step.geometry.width);
    }
}

TEST_F(WindowSystemTest, TwoWindowsKeepTheRendererSize)
{
    props()->setStringValue("/sim/rendering/camera-group/camera[0]/window/name", "left");
    props()->setIntValue("/sim/rendering/camera-group/camera[0]/window/width", 320);
    props()->setIntValue("/sim/rendering/camera-group/camera[0]/window/height", 240);
    props()->setStringValue("/sim/rendering/camera-group/camera[1]/window/name", "right");
    props()->setIntValue("/sim/rendering/camera-group/camera[1]/window/width", 320);
    props()->setIntValue("/sim/rendering/camera-group/camera[1]/window/height", 240);
    openViewer();
    EXPECT_EQ(aerovane::WindowSystemAdapter::getWSA()->windows().size(), 2u);
    EXPECT_FALSE(avOSEventHandler()->getResizable());
    // No GUI window was named: no GUI entry, and the pointer cannot be warped.
    EXPECT_FALSE(aerovane::getGUICamera(CameraGroup::getDefault()));
    avWarpMouse(10, 10);
}

TEST_F(WindowSystemTest, EmptyConfigurationGivesOneSceneCameraAndTheGui)
{
    openViewer();
    CameraGroup* group = CameraGroup::getDefault();
    ASSERT_TRUE(group);
    ASSERT_EQ(group->cameras().size(), 2u);
    EXPECT_EQ(group->cameras()[0]->window->name, "Aerovane");
    EXPECT_EQ(group->cameras()[1]->flags, unsigned(CameraGroup::GUI_CAMERA | CameraGroup::PICKABLE));
    EXPECT_EQ(group->cameras()[1]->window->name, "Aerovane");
    EXPECT_TRUE(aerovane::getGUICamera(group));
    EXPECT_DOUBLE_EQ(group->getMasterAspectRatio(), 768.0 / 1024.0);
    EXPECT_EQ(props()->getIntValue("/sim/startup/xsize"), 1024);
    // A pick outside every viewport finds nothing.
    osgUtil::LineSegmentIntersector::Intersections hits;
    EXPECT_FALSE(group->pick(5000, 5000, hits));
    EXPECT_TRUE(hits.empty());
}

TEST_F(WindowSystemTest, CameraKindsGiveTheirFlagsAndProjections)
{
    openViewer();
    KSPropertyNode_ptr config = avtest::propertyList(
        "<camera><name>fov</name><perspective><fovy-deg>55</fovy-deg><aspect-ratio>1</aspect-ratio>"
        "<near>1</near><far>100</far></perspective></camera>"
        "<camera><name>loose</name><perspective><fixed-near-far>false</fixed-near-far><near>1</near></perspective>"
        "<frustum/></camera>"
        "<camera><name>orphan</name><right-of-perspective><parent-camera>late</parent-camera>"
        "</right-of-perspective></camera>"
        "<camera><name>late</name></camera>"
        "<camera><name>beside</name><left-of-perspective><parent-camera>late</parent-camera>"
        "</left-of-perspective></camera>"
        "<camera><name>huge</name><window><width>100000</width><height>10</height></window></camera>"
        "<gui><window><name>Aerovane</name></window></gui>");
    osg::ref_ptr<CameraGroup> group = CameraGroup::buildGroup(avOSViewer(), config.get());
    std::vector<std::string> names;
    for (const auto& c : group->cameras())
        names.push_back(c->name);
    EXPECT_EQ(names, (std::vector<std::string>{"fov", "loose", "late", "beside", "GUI camera"}));
    const CameraInfo& fov = *group->cameras()[0];
    EXPECT_EQ(fov.flags, unsigned(CameraGroup::ABSOLUTE_PROJECTION | CameraGroup::PICKABLE | CameraGroup::FIXED_NEAR_FAR));
    // gluPerspective(55, 1, n, f): [1][1] = cot(27.5 deg).
    EXPECT_NEAR(fov.projOffset(1, 1), 1.920982, 1e-6);
    EXPECT_NEAR(fov.projOffset(0, 0), 1.920982, 1e-6);
    EXPECT_EQ(group->cameras()[1]->flags, unsigned(CameraGroup::ABSOLUTE_PROJECTION | CameraGroup::PICKABLE));
    const CameraInfo& beside = *group->cameras()[3];
    EXPECT_EQ(beside.relativeCameraParent, group->cameras()[2].get());
    EXPECT_EQ(beside.flags, unsigned(CameraGroup::ABSOLUTE_PROJECTION | CameraGroup::MASTER_ZOOM | CameraGroup::PICKABLE));

    // The relative camera continues its parent: the parent's left edge meets its right edge.
    group->setCameraParameters(55, 0.75f);
    group->update(osg::Vec3d(0, 0, 0), osg::Quat());
    const osg::Matrixd toBeside = beside.viewMatrix * beside.projMatrix;
    const osg::Matrixd fromParent = osg::Matrixd::inverse(group->cameras()[2]->viewMatrix * group->cameras()[2]->projMatrix);
    const osg::Vec3d edge = osg::Vec3d(-1, 0, 0.5) * fromParent * toBeside;
    EXPECT_NEAR(edge.x(), 1, 1e-4);
}

TEST_F(WindowSystemTest, TheSceneCanPushTheFarPlaneBeyondZfarButNeverPullItIn)
{
    openViewer();
    CameraGroup* group = CameraGroup::getDefault();
    ASSERT_NE(group, nullptr);
    const struct {
        float sceneFar;
        double far;
    } cases[] = {{0.0f, 120000.0}, {5.78e6f, 5.78e6}, {1000.0f, 120000.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sceneFar);
        group->setSceneFarPlane(c.sceneFar);
        group->setCameraParameters(55, 0.75f);
        double left, right, bottom, top, zNear, zFar;
        ASSERT_TRUE(avOSViewer()->getCamera()->getProjectionMatrixAsFrustum(left, right, bottom, top, zNear, zFar));
        EXPECT_NEAR(zFar / c.far, 1.0, 1e-3);
        EXPECT_NEAR(zNear, 0.1, 1e-3) << "the near plane stays where the cockpit needs it";
    }
}

TEST_F(WindowSystemTest, TablesOfTheWindowSystem)
{
    EXPECT_EQ(avThreadingModelFromText("DrawThreadPerContext"), osgViewer::ViewerBase::DrawThreadPerContext);
    EXPECT_EQ(avThreadingModelFromText("drawthreadpercontext"), osgViewer::ViewerBase::SingleThreaded);
    EXPECT_EQ(avNotifyLevelFromText("DEBUG"), osg::DEBUG_INFO);
    EXPECT_EQ(avNotifyLevelFromText("chatty"), osg::WARN);
    EXPECT_EQ(avCursorForCode(13), osgViewer::GraphicsWindow::InheritCursor);
    EXPECT_EQ(avCursorForCode(11), osgViewer::GraphicsWindow::BottomLeftCorner);
    avSetMouseCursor(13);
    EXPECT_EQ(avGetMouseCursor(), 13);
    avSetStereoMode("ANAGLYPHIC");
    EXPECT_EQ(avGetStereoMode(), "ANAGLYPHIC");
    avSetStereoMode("anaglyphic");
    EXPECT_EQ(avGetStereoMode(), "OFF");
}

} // namespace
