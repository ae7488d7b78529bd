// The window system in this process on a private X server: keys typed with xdotool reach
// the registered key handler with the simulator's codes, and camera groups built from
// configurations give the entries, windows and projections the configuration asks for.

#include "src/Viewer/av_os.hpp"
#include "src/Viewer/camera_group.hpp"
#include "src/Viewer/tests/window_fixture.hpp"

#include "src/Main/main_loop.hpp"
#include "src/Main/standins.hpp"

#include <osg/DisplaySettings>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osgUtil/IntersectionVisitor>
#include <osgViewer/Viewer>
#include <osgViewer/api/X11/GraphicsWindowX11>

#include <sched.h>

#include <algorithm>
#include <thread>
#include <vector>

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

std::vector<std::pair<int, int>> motions;
void recordMotion(int x, int y, const osgGA::GUIEventAdapter*) { motions.emplace_back(x, y); }

// The frame statistics' clock: the idle handler takes as long as the test says.
KSTimeStamp statsClock;
double idleMs = 0;
KSTimeStamp statsNow() { return statsClock; }
void idleForAWhile() { statsClock = statsClock + KSTimeStamp::fromSec(idleMs / 1000); }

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

// The processors a thread may run on, as a sorted list.
std::vector<int> allowedProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return {};
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    return cpus;
}

TEST_F(WindowSystemTest, TheViewerLeavesTheMainThreadAndThreadsStartedAfterItOnEveryProcessor)
{
    for (const char* mode : {"SingleThreaded", "CullDrawThreadPerContext", "DrawThreadPerContext",
                             "CullThreadPerCameraDrawThreadPerContext", "AutomaticSelection"}) {
        SCOPED_TRACE(mode);
        const std::vector<int> before = allowedProcessors();
        ASSERT_FALSE(before.empty());
        props()->setStringValue("/sim/rendering/multithreading-mode", mode);
        openViewer();
        for (int frame = 0; frame < 3; ++frame)
            avOSFrame(nullptr);
        ASSERT_TRUE(avOSViewer()->isRealized());
        EXPECT_EQ(allowedProcessors(), before);
        std::vector<int> worker;
        std::thread([&] { worker = allowedProcessors(); }).join();
        EXPECT_EQ(worker, before);
        avOSCloseWindow();
    }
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

TEST_F(WindowSystemTest, FrameStatisticsTimeTheIdleHandlerLessTheFrameWait)
{
    openViewer();
    statsClock = KSTimeStamp::fromSec(100);
    avOSSetClock(statsNow);
    props()->setIntValue("/sim/time/frame-wait-ms", 1);
    // Whole milliseconds in the idle handler, less the millisecond the frame-rate limit waited.
    const struct {
        const char* what;
        bool finalized, reset;
        double ms;
        int count;
        double total;
    } frames[] = {
        {"before the position is final", false, false, 5.5, 0, 0},
        {"5 ms less 1 waited", true, false, 5.5, 1, 4},
        {"7 ms less 1 waited", true, false, 7.5, 2, 10},
        {"under a millisecond counts nothing", true, false, 0.6, 2, 10},
        {"a reset starts again from this frame", true, true, 3.5, 1, 2},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.what);
        props()->setBoolValue("/sim/position-finalized", f.finalized);
        props()->setBoolValue("/sim/rendering/sim-frame-count-reset", f.reset);
        idleMs = f.ms;
        avOSFrame(idleForAWhile);
        EXPECT_EQ(props()->getIntValue("/sim/rendering/sim-frame-count"), f.count);
        EXPECT_DOUBLE_EQ(props()->getDoubleValue("/sim/rendering/sim-host-total-ms"), f.total);
        if (f.count > 0)
            EXPECT_DOUBLE_EQ(props()->getDoubleValue("/sim/rendering/sim-host-avg-ms"), f.total / f.count);
        EXPECT_FALSE(props()->getBoolValue("/sim/rendering/sim-frame-count-reset"));
    }
    avOSSetClock(nullptr);
}

TEST_F(WindowSystemTest, DisplaySettingsAreTiedAndTakeTheConfiguredValue)
{
    osg::DisplaySettings* ds = osg::DisplaySettings::instance().get();
    // The settings are the process's: put them back whatever happens here.
    struct Restore {
        osg::DisplaySettings* ds;
        osg::ref_ptr<osg::DisplaySettings> saved = new osg::DisplaySettings(*ds);
        ~Restore() { ds->setDisplaySettings(*saved); }
    } restore{ds};
    const std::string base = "/sim/rendering/osg-displaysettings/";
    props()->setDoubleValue(base + "eye-separation", 0.07);  // as a configuration file sets it
    openViewer();
    EXPECT_FLOAT_EQ(ds->getEyeSeparation(), 0.07f);
    EXPECT_TRUE(props()->getNode(base + "eye-separation")->isTied());
    // Writes reach the display settings, reads come from them.
    props()->setDoubleValue(base + "screen-width", 0.5);
    EXPECT_FLOAT_EQ(ds->getScreenWidth(), 0.5f);
    ds->setScreenDistance(0.9f);
    EXPECT_FLOAT_EQ(props()->getFloatValue(base + "screen-distance"), 0.9f);
    props()->setStringValue(base + "stereo-mode", "ANAGLYPHIC");
    EXPECT_TRUE(ds->getStereo());
    EXPECT_EQ(ds->getStereoMode(), osg::DisplaySettings::ANAGLYPHIC);
    props()->setStringValue(base + "stereo-mode", "no such mode");
    EXPECT_FALSE(ds->getStereo());
    EXPECT_STREQ(props()->getStringValue(base + "stereo-mode"), "OFF");
    // Bound again, as after a reset: still tied, the value kept.
    avOSInit();
    EXPECT_FLOAT_EQ(ds->getEyeSeparation(), 0.07f);
    props()->setDoubleValue(base + "eye-separation", 0.06);
    EXPECT_FLOAT_EQ(ds->getEyeSeparation(), 0.06f);
}

TEST_F(WindowSystemTest, AWarpMovesThePointerAndDropsTheMotionOfItsFrame)
{
    openViewer();
    avRegisterMouseMotionHandler(recordMotion);
    avOSFrame(nullptr);
    const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
    avWarpMouse(200, 100);
    std::string where;
    avtest::runTool({"xdotool", "getmouselocation"}, &where);
    EXPECT_EQ(where.substr(0, where.find(" screen")),
              "x:" + std::to_string(g.x + 200) + " y:" + std::to_string(g.y + 100));

    // A motion of the pointer to (300, 150) in GUI coordinates, as the window reports it.
    osg::Camera* gui = aerovane::getGUICamera(CameraGroup::getDefault());
    ASSERT_TRUE(gui);
    auto* window = dynamic_cast<osgViewer::GraphicsWindow*>(gui->getGraphicsContext());
    ASSERT_TRUE(window);
    const auto move = [&] {
        const osg::Viewport* vp = gui->getViewport();
        double y = vp->y() + vp->height() - 150;
        if (window->getEventQueue()->getCurrentEventState()->getMouseYOrientation()
            == osgGA::GUIEventAdapter::Y_INCREASING_DOWNWARDS)
            y = window->getTraits()->height - y;
        window->getEventQueue()->mouseMotion(float(300 + vp->x()), float(y));
    };
    const auto moved = [] { return std::count(motions.begin(), motions.end(), std::pair(300, 150)); };
    // In the warp's own frame the motion is dropped; in the next one it reaches the handler.
    motions.clear();
    move();
    avOSFrame(nullptr);
    EXPECT_EQ(moved(), 0);
    move();
    avOSFrame(nullptr);
    EXPECT_EQ(moved(), 1);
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

/// A flat square of `half` metres about (x, y) at height 0, facing up.
osg::ref_ptr<osg::Geode> square(double x, double y, double half)
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(osg::createTexturedQuadGeometry(osg::Vec3(float(x - half), float(y - half), 0),
                                                       osg::Vec3(float(2 * half), 0, 0),
                                                       osg::Vec3(0, float(2 * half), 0)));
    return geode;
}

bool hitsNode(const osgUtil::LineSegmentIntersector::Intersections& hits, const osg::Node* node)
{
    return !hits.empty() && std::count(hits.begin()->nodePath.begin(), hits.begin()->nodePath.end(), node) == 1;
}

/// Picks again from inside the traversal of a pick, once, as a node of the scene may.
class PickingGroup : public osg::Group
{
public:
    void traverse(osg::NodeVisitor& nv) override
    {
        if (!picked && nv.asIntersectionVisitor()) {
            picked = true;
            CameraGroup::getDefault()->pick(512, 384, nested);
        }
        osg::Group::traverse(nv);
    }
    bool picked = false;
    osgUtil::LineSegmentIntersector::Intersections nested;
};

TEST_F(WindowSystemTest, APickFollowsTheViewTakesTheGuiFirstAndMayNest)
{
    openViewer();
    CameraGroup* group = CameraGroup::getDefault();
    ASSERT_TRUE(group);
    osg::ref_ptr<osg::Geode> west = square(-20, 0, 5), east = square(20, 0, 5);
    osg::ref_ptr<PickingGroup> root = new PickingGroup;
    root->addChild(west.get());
    root->addChild(east.get());
    avOSViewer()->setSceneData(root.get());
    group->setCameraParameters(55, 768.0f / 1024.0f);
    root->picked = true;  // no nested pick until asked

    // The centre of the window looks straight down on whichever square the eye is over,
    // however many picks were made under the view before.
    osgUtil::LineSegmentIntersector::Intersections hits;
    struct Case {
        double eyeX;
        const osg::Geode* under;
    };
    for (const Case& c : {Case{-20, west.get()}, Case{-20, west.get()}, Case{20, east.get()}, Case{0, nullptr},
                          Case{-20, west.get()}}) {
        group->update(osg::Vec3d(c.eyeX, 0, 30), osg::Quat());
        const bool found = group->pick(512, 384, hits);
        EXPECT_EQ(found, c.under != nullptr) << "eye at x " << c.eyeX;
        if (c.under) {
            EXPECT_TRUE(hitsNode(hits, c.under)) << "eye at x " << c.eyeX;
        } else {
            EXPECT_TRUE(hits.empty());
        }
    }

    // A pick from inside a pick finds what a pick of its own finds, and the outer pick still
    // finds its own hits.
    root->picked = false;
    ASSERT_TRUE(group->pick(512, 384, hits));
    EXPECT_TRUE(root->picked);
    EXPECT_TRUE(hitsNode(root->nested, west.get()));
    EXPECT_TRUE(hitsNode(hits, west.get()));
    EXPECT_EQ(root->nested.size(), hits.size());

    // A layer of the GUI over the point is hit before the scene behind it.
    osg::Camera* gui = aerovane::getGUICamera(group);
    ASSERT_TRUE(gui);
    osg::ref_ptr<osg::Geode> layer = square(512, 384, 100);
    gui->addChild(layer.get());
    ASSERT_TRUE(group->pick(512, 384, hits));
    EXPECT_TRUE(hitsNode(hits, layer.get()));
    gui->removeChild(layer.get());
    ASSERT_TRUE(group->pick(512, 384, hits));
    EXPECT_TRUE(hitsNode(hits, west.get()));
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

// A frame drawn with its swap deferred reaches the window only when the next frame is drawn
// (or a paced wait shows it): the simulation in between runs while the window still shows
// the frame before. Without the deferral each frame is in the window when its own ends.
namespace {
osg::Vec4 (*centreColour)() = nullptr;
std::vector<osg::Vec4> seenInIdle;
void lookAtTheWindow() { seenInIdle.push_back(centreColour()); }
} // namespace

TEST_F(WindowSystemTest, ADeferredSwapShowsTheFrameWhenTheNextIsDrawnOrWhenAskedFor)
{
    openViewer();
    CameraGroup* group = CameraGroup::getDefault();
    ASSERT_TRUE(group);
    ASSERT_FALSE(group->cameras().empty());
    osg::Camera* scene = group->cameras()[0]->camera.get();
    avOSFrame(nullptr);
    static avtest::WindowGeometry window;
    window = avtest::windowGeometry("Aerovane");
    ASSERT_GT(window.width, 0);
    static KSPath shots;
    shots = root;
    centreColour = [] {
        static int shot = 0;
        osg::ref_ptr<osg::Image> image = avtest::screenshot((shots / ("shot" + std::to_string(shot++) + ".png")).utf8Str());
        return image ? image->getColor(unsigned(window.x + window.width / 2),
                                       unsigned(image->t() - 1 - (window.y + window.height / 2)))
                     : osg::Vec4(-1, -1, -1, -1);
    };
    const osg::Vec4 red(1, 0, 0, 1), green(0, 1, 0, 1), blue(0, 0, 1, 1);
    const auto is = [](const osg::Vec4& seen, const osg::Vec4& expected) {
        return std::abs(seen.r() - expected.r()) < 0.05 && std::abs(seen.g() - expected.g()) < 0.05
               && std::abs(seen.b() - expected.b()) < 0.05;
    };

    // Swapped at once: blue is in the window when its frame ends.
    props()->setBoolValue("/sim/rendering/deferred-swap", false);
    scene->setClearColor(blue);
    avOSFrame(nullptr);
    EXPECT_TRUE(is(centreColour(), blue));

    props()->setBoolValue("/sim/rendering/deferred-swap", true);
    scene->setClearColor(red);
    avOSFrame(nullptr);
    EXPECT_TRUE(is(centreColour(), blue)) << "red waits for its swap";
    // The next frame's simulation still sees blue; red is shown before green is drawn.
    scene->setClearColor(green);
    seenInIdle.clear();
    avOSFrame(lookAtTheWindow);
    ASSERT_EQ(seenInIdle.size(), 1u);
    EXPECT_TRUE(is(seenInIdle[0], blue));
    EXPECT_TRUE(is(centreColour(), red));
    // Asked for (as a paced wait does), green is shown; asking again shows nothing new.
    avPresentPendingFrame();
    EXPECT_TRUE(is(centreColour(), green));
    avPresentPendingFrame();
    EXPECT_TRUE(is(centreColour(), green));

    // A window destroyed while its frame waits drops the frame, and the run ends.
    scene->setClearColor(red);
    avOSFrame(nullptr);
    osgViewer::ViewerBase::Windows windows;
    avOSViewer()->getWindows(windows);
    ASSERT_FALSE(windows.empty());
    auto* x11 = dynamic_cast<osgViewer::GraphicsWindowX11*>(windows.front());
    ASSERT_NE(x11, nullptr);
    ASSERT_EQ(avtest::runTool({"xdotool", "windowclose", std::to_string(x11->getWindow())}), 0);
    avPresentPendingFrame();
    avOSFrame(nullptr);
    EXPECT_TRUE(avOSViewer()->done());
    centreColour = nullptr;
}

// Another client may destroy the window between the frame's look at the server and the
// context's binding. The binding then fails, and the library draws on regardless: the first
// frame's compile read GL entry points never loaded (a crash at address 0x2c). Nothing is
// compiled or drawn without the binding.
TEST_F(WindowSystemTest, AWindowDestroyedBetweenTheLookAndTheBindingIsNotDrawnIn)
{
    openViewer();
    osgViewer::Viewer* viewer = avOSViewer();
    ASSERT_NE(viewer, nullptr);
    viewer->setReleaseContextAtEndOfFrameHint(false);
    viewer->realize();
    osgViewer::ViewerBase::Windows windows;
    viewer->getWindows(windows);
    ASSERT_FALSE(windows.empty());
    auto* window = dynamic_cast<osgViewer::GraphicsWindowX11*>(windows.front());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->valid());
    ASSERT_EQ(avtest::runTool({"xdotool", "windowclose", std::to_string(window->getWindow())}), 0);
    // The frame's own look is skipped: the window goes "after" it.
    viewer->renderingTraversals();
    EXPECT_FALSE(window->valid());
    // The next frame ends the run; it opens no window in the lost one's place.
    avOSFrame(nullptr);
    EXPECT_TRUE(viewer->done());
    osgViewer::ViewerBase::Contexts contexts;
    viewer->getContexts(contexts, false);
    EXPECT_EQ(contexts.size(), 1u);
}
