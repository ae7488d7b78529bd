// Canvases and the mouse in a real window on a private X server: clicks of the server on a
// model object that shows a canvas reach the canvas as mousedown, mouseup and click at the
// canvas pixel the hit's texture coordinates give; a click on a desktop window goes to the
// window alone; a click beside both reaches the scene's own pick.

#include "src/Canvas/canvas_mgr.hpp"
#include "src/Canvas/gui_mgr.hpp"

#include "src/Input/mouse_input.hpp"
#include "src/Main/av_props.hpp"
#include "src/Viewer/av_os.hpp"
#include "src/Viewer/renderer_compositor.hpp"
#include "src/Viewer/tests/window_fixture.hpp"

#include "keelson/canvas/object_placement.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/model/scene_user_data.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <osg/Geode>
#include <osg/Geometry>
#include <osgViewer/Viewer>

#include <cmath>
#include <tuple>

namespace {

using keelson::canvas::CanvasPtr;
using keelson::canvas::EventPtr;
using keelson::canvas::MouseEvent;

// A press counter: the scene's pick beside the canvas.
class Knob : public KSPickCallback
{
public:
    bool buttonPressed(int, const osgGA::GUIEventAdapter&, const Info&) override
    {
        ++presses;
        return true;
    }
    int presses = 0;
};

// A quad from (x0, y0) to (x1, y1), textured from (0, 0) to (1, 1).
osg::ref_ptr<osg::Geode> quad(float x0, float y0, float x1, float y1)
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec2Array> uvs = new osg::Vec2Array;
    for (const auto& [x, y, u, v] : {std::tuple{x0, y0, 0.f, 0.f}, {x1, y0, 1.f, 0.f}, {x1, y1, 1.f, 1.f}, {x0, y1, 0.f, 1.f}}) {
        corners->push_back(osg::Vec3(x, y, 0));
        uvs->push_back(osg::Vec2(u, v));
    }
    geometry->setVertexArray(corners.get());
    geometry->setTexCoordArray(0, uvs.get());
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    geode->addDrawable(geometry.get());
    return geode;
}

class CanvasPickWindowTest : public avtest::DisplayTest
{
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        startDisplay("1024x768x24");
        props()->setIntValue("/sim/startup/xsize", 800);
        props()->setIntValue("/sim/startup/ysize", 600);
        const std::string mice = "<PropertyList><mouse><mode n='0'><pass-through>true</pass-through></mode></mouse></PropertyList>";
        readProperties(mice.data(), int(mice.size()), avGetNode("/input/mice", true));
        avOSOpenWindow(0, nullptr);
        avOSCreateViewer(true);
        avOSInit();
        mouse = new AVMouseInput;
        mouse->init();
        avOSFrame(nullptr);
        avtest::runTool({"xdotool", "search", "--sync", "--name", "^Aerovane$"}, &windowId);
        windowId = windowId.substr(0, windowId.find('\n'));
    }
    void TearDown() override
    {
        if (gui)
            gui->shutdown();
        gui.reset();
        placement.reset();
        if (canvases)
            canvases->shutdown();
        canvases.reset();
        if (mouse)
            mouse->shutdown();
        mouse.reset();
        avOSCloseWindow();
        DisplayTest::TearDown();
    }
    void click(int x, int y)
    {
        ASSERT_EQ(avtest::runTool({"xdotool", "mousemove", "--sync", "--window", windowId, std::to_string(x),
                                   std::to_string(y), "click", "1"}),
                  0);
    }
    template <class Done>
    void framesUntil(Done done)
    {
        for (int frame = 0; frame < 2000 && !done(); ++frame)
            avOSFrame(nullptr);
    }

    KSSharedPtr<AVMouseInput> mouse;
    KSSharedPtr<CanvasMgr> canvases;
    KSSharedPtr<GUIMgr> gui;
    std::unique_ptr<keelson::canvas::ObjectPlacement> placement;
    std::string windowId;
};

TEST_F(CanvasPickWindowTest, ClicksReachTheCanvasTheWindowOrTheScene)
{
    // The left half of the window shows a canvas (its view 512 x 256); the right half is a
    // knob. The window's view has no projection of its own: it spans -1 to 1 both ways.
    osg::ref_ptr<osg::Group> scene = new osg::Group, screen = new osg::Group;
    osg::ref_ptr<osg::Geode> right = quad(0, -1, 1, 1);
    KSSharedPtr<Knob> knob(new Knob);
    KSSceneUserData::getOrCreateSceneUserData(right.get())->addPickCallback(knob.get());
    screen->addChild(quad(-1, -1, 0, 1).get());
    scene->addChild(screen.get());
    scene->addChild(right.get());
    avOSViewer()->setSceneData(scene.get());
    globals->setRenderer(new aerovane::RendererCompositor);

    canvases = new CanvasMgr;
    globals->addSubsystem("Canvas", canvases.get(), KSSubsystemMgr::DISPLAY, 0.0);
    canvases->init();
    CanvasPtr canvas = canvases->createCanvas("screen");
    for (auto [name, value] : {std::pair{"size[0]", 512}, {"size[1]", 256}, {"view[0]", 512}, {"view[1]", 256}})
        canvas->getProps()->setIntValue(name, value);
    // A rectangle over the whole view takes the canvas's events.
    KSPropertyNode* all = canvas->getProps()->getNode("group/path", true);
    all->setStringValue("svg", "M 0,0 L 512,0 L 512,256 L 0,256 Z");
    all->setStringValue("fill", "#ffffff");
    canvases->update(0);
    std::vector<std::string> seen;
    for (const char* type : {"mousedown", "mouseup", "click"})
        canvas->addEventListener(type, [&seen](const EventPtr& e) {
            const osg::Vec2f p = static_cast<MouseEvent*>(e.get())->getClientPos();
            seen.push_back(e->getTypeString() + " " + std::to_string(int(std::lround(p.x()))) + "," +
                           std::to_string(int(std::lround(p.y()))));
        });
    KSPropertyNode* node = canvas->getProps()->getChild("placement", 0, true);
    node->setBoolValue("capture-events", true);
    placement = std::make_unique<keelson::canvas::ObjectPlacement>(node, screen.get(), keelson::canvas::CanvasWeakPtr(canvas));

    // (100, 150) from the window's top left: u = 0.25, v = 0.75 on the quad.
    click(100, 150);
    framesUntil([&] { return seen.size() >= 3; });
    EXPECT_EQ(seen, (std::vector<std::string>{"mousedown 128,64", "mouseup 128,64", "click 128,64"}));
    EXPECT_EQ(knob->presses, 0);

    // A desktop window over the knob's upper part takes its clicks; beside it the knob does.
    gui = new GUIMgr;
    gui->init();
    auto& handlers = avOSViewer()->getEventHandlers();
    if (std::find(handlers.begin(), handlers.end(), gui->eventHandler()) == handlers.end())
        handlers.push_front(gui->eventHandler());
    WindowPtr window = gui->createWindow("over");
    for (auto [name, value] : {std::pair{"size[0]", 200}, {"size[1]", 200}, {"tf/t[0]", 500}, {"tf/t[1]", 50}})
        window->getProps()->setIntValue(name, value);
    gui->update(0);
    int windowPresses = 0;
    window->addEventListener("mousedown", [&windowPresses](const EventPtr&) { ++windowPresses; });
    click(600, 150);
    framesUntil([&] { return windowPresses > 0; });
    EXPECT_EQ(windowPresses, 1);
    EXPECT_EQ(knob->presses, 0) << "the window took the click";
    click(600, 450);
    framesUntil([&] { return knob->presses > 0; });
    EXPECT_EQ(knob->presses, 1) << "beside every window and canvas the scene's pick has it";
    EXPECT_EQ(windowPresses, 1);
    handlers.remove(gui->eventHandler());
}

} // namespace
