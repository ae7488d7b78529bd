// The mouse in a real window on a private X server: switching into a constrained mode warps
// the pointer to the window's middle, and a pointer moved by the server to the window's
// right quarter is warped back, as xdotool sees it; a click of the server on a knob of the
// scene reaches the knob's pick callback through the renderer's pick, and clicks and wheel
// notches of the server step a model's knob animation.
#include "src/Input/mouse_cursor.hpp"
#include "src/Input/mouse_input.hpp"

#include "src/Main/av_props.hpp"
#include "src/Viewer/av_os.hpp"
#include "src/Viewer/renderer_compositor.hpp"
#include "src/Viewer/tests/window_fixture.hpp"

#include "keelson/props/props_io.hpp"
#include "keelson/scene/model/pick_events.hpp"
#include "keelson/scene/model/scene_user_data.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <osg/Geode>
#include <osg/Geometry>

namespace {

// A knob that turns a property by its step on every press it takes.
class StepKnob : public KSPickCallback
{
public:
    bool buttonPressed(int button, const osgGA::GUIEventAdapter&, const Info&) override
    {
        if (button != 0)
            return false;
        avSetDouble("/test/knob", avGetDouble("/test/knob") + 0.5);
        return true;
    }
    void buttonReleased(int, const osgGA::GUIEventAdapter&, const Info* info) override
    {
        releases += info ? 1 : 100;
    }
    int releases = 0;
};

// A quad far larger than the window, in the GUI camera's pixel space.
osg::ref_ptr<osg::Geode> windowFillingPanel()
{
    osg::ref_ptr<osg::Geode> panel = new osg::Geode;
    osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
    for (const auto& [x, y] : {std::pair{-5000.f, -5000.f}, {5000.f, -5000.f}, {5000.f, 5000.f}, {-5000.f, 5000.f}})
        corners->push_back(osg::Vec3(x, y, 0));
    osg::ref_ptr<osg::Geometry> quad = new osg::Geometry;
    quad->setVertexArray(corners.get());
    quad->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    panel->addDrawable(quad.get());
    return panel;
}

class MouseWindowTest : public avtest::DisplayTest
{
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        startDisplay("1024x768x24");
        props()->setIntValue("/sim/startup/xsize", 800);
        props()->setIntValue("/sim/startup/ysize", 600);
    }
    void TearDown() override
    {
        if (mouse)
            mouse->shutdown();
        mouse.reset();
        avOSCloseWindow();
        DisplayTest::TearDown();
    }

    /// The pointer in window pixels, as the X server reports it.
    std::pair<int, int> pointer(const avtest::WindowGeometry& window)
    {
        std::string report;
        avtest::runTool({"xdotool", "getmouselocation"}, &report);
        auto value = [&](const std::string& label) {
            const size_t at = report.find(label + ":");
            return at == std::string::npos ? -100000 : std::stoi(report.substr(at + label.size() + 1));
        };
        return {value("x") - window.x, value("y") - window.y};
    }

    void openWindow(const std::string& mice)
    {
        readProperties(mice.data(), int(mice.size()), avGetNode("/input/mice", true));
        avOSOpenWindow(0, nullptr);
        avOSCreateViewer(true);
        avOSInit();
        mouse = new AVMouseInput;
        mouse->init();
        avOSFrame(nullptr);
        window = avtest::windowGeometry("Aerovane");
        avtest::runTool({"xdotool", "search", "--sync", "--name", "^Aerovane$"}, &windowId);
        windowId = windowId.substr(0, windowId.find('\n'));
    }

    KSSharedPtr<AVMouseInput> mouse;
    avtest::WindowGeometry window;
    std::string windowId;
};

TEST_F(MouseWindowTest, ConstrainedModesWarpThePointerInTheWindow)
{
    const std::string xml = "<PropertyList><mouse><mode-count>2</mode-count>"
                            "<mode n='1'><cursor>crosshair</cursor><constrained>true</constrained></mode>"
                            "</mouse></PropertyList>";
    openWindow(xml);
    ASSERT_EQ(window.width, 800);

    avSetInt("/devices/status/mice/mouse/mode", 1);
    mouse->update(0.01);
    for (int frame = 0; frame < 3; ++frame)
        avOSFrame(nullptr);
    EXPECT_EQ(pointer(window), std::make_pair(400, 300));
    EXPECT_EQ(AVMouseCursor::instance()->cursor(), AVMouseCursor::CROSSHAIR);

    ASSERT_EQ(avtest::runTool({"xdotool", "mousemove", "--sync", "--window", windowId, "650", "250"}), 0);
    std::pair<int, int> seen;
    for (int frame = 0; frame < 2000; ++frame) {
        avOSFrame(nullptr);
        seen = pointer(window);
        if (seen == std::make_pair(400, 250))
            break;
    }
    EXPECT_EQ(seen, std::make_pair(400, 250)) << "x at three quarters goes back to the middle";
}

TEST_F(MouseWindowTest, AClickOnAKnobTurnsItByItsStep)
{
    openWindow("<PropertyList><mouse><mode n='0'><pass-through>true</pass-through></mode></mouse></PropertyList>");
    // A panel of one knob filling the window, in the GUI camera's pixel space.
    osg::ref_ptr<osg::Geode> panel = windowFillingPanel();
    KSSharedPtr<StepKnob> knob(new StepKnob);
    KSSceneUserData::getOrCreateSceneUserData(panel.get())->addPickCallback(knob.get());
    avOSViewer()->setSceneData(panel.get());
    globals->setRenderer(new aerovane::RendererCompositor);

    ASSERT_EQ(avtest::runTool({"xdotool", "mousemove", "--sync", "--window", windowId, "100", "50", "click", "1"}), 0);
    for (int frame = 0; frame < 2000 && knob->releases == 0; ++frame)
        avOSFrame(nullptr);
    EXPECT_DOUBLE_EQ(avGetDouble("/test/knob"), 0.5);
    EXPECT_EQ(knob->releases, 1) << "released over the knob, with its record";
}

// "test-knob-step": adds the step's offset to /test/model-knob.
bool knobStep(const KSPropertyNode* arg, KSPropertyNode*)
{
    avSetDouble("/test/model-knob", avGetDouble("/test/model-knob") + arg->getDoubleValue("offset"));
    return true;
}

TEST_F(MouseWindowTest, ServerClicksAndWheelNotchesStepAModelsKnob)
{
    openWindow("<PropertyList><mouse><mode n='0'><pass-through>true</pass-through></mode></mouse></PropertyList>");
    KSCommandMgr::instance()->addCommand("test-knob-step", &knobStep);
    // A model of one quad filling the window, in the GUI camera's pixel space, made a knob.
    osg::ref_ptr<osg::Geode> panel = windowFillingPanel();
    panel->setName("panel");
    osg::ref_ptr<osg::Group> model = new osg::Group;
    model->addChild(panel.get());
    ASSERT_TRUE(ksAnimateFromText(model.get(), props(),
                                  "<PropertyList><type>knob</type><object-name>panel</object-name><action>"
                                  "<binding><command>test-knob-step</command></binding></action></PropertyList>"));
    avOSViewer()->setSceneData(model.get());
    globals->setRenderer(new aerovane::RendererCompositor);

    auto runUntil = [&](double value) {
        for (int frame = 0; frame < 2000 && avGetDouble("/test/model-knob") != value; ++frame)
            avOSFrame(nullptr);
        return avGetDouble("/test/model-knob");
    };
    ASSERT_EQ(avtest::runTool({"xdotool", "mousemove", "--sync", "--window", windowId, "200", "150", "click", "1"}), 0);
    EXPECT_DOUBLE_EQ(runUntil(1), 1) << "a click steps up once";
    ASSERT_EQ(avtest::runTool({"xdotool", "click", "--window", windowId, "5"}), 0);
    ASSERT_EQ(avtest::runTool({"xdotool", "click", "--window", windowId, "5"}), 0);
    EXPECT_DOUBLE_EQ(runUntil(-1), -1) << "two notches down";
    KSCommandMgr::instance()->removeCommand("test-knob-step");
}

} // namespace
