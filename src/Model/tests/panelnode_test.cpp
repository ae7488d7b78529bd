// The panel node: the main panel's loading and view rules through its switch, clicks through
// "panel-mouse-click" and picks, and model panels mapped onto a quad of a model.

#include "src/Model/panelnode.hpp"
#include "src/Model/tests/model_test_fixture.hpp"

#include "src/Main/views.hpp"

#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/scene/model/scene_user_data.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <gtest/gtest.h>

#include <osg/Image>
#include <osg/TriangleFunctor>
#include <osgDB/WriteFile>
#include <osgGA/GUIEventAdapter>

namespace {

// Counts the runs of test-panel-click. It stands outside the fixture because the command is
// registered as a plain function; SetUp puts it back to zero, so every test counts from there.
int clicks = 0;
bool countClick(const KSPropertyNode*, KSPropertyNode*)
{
    ++clicks;
    return true;
}

/// A view manager with one view whose heading offset the test sets.
class FakeView : public AVViewInterface
{
public:
    double getHeadingOffset_deg() const override { return headingOffset; }
    void setHeadingOffset_deg(double degrees) override { headingOffset = degrees; }
    double getHeading_deg() const override { return 0; }
    double headingOffset = 0;
};
class FakeViewMgr : public AVViewMgrInterface
{
public:
    AVViewInterface* current_view() override { return &view; }
    void step_next_view() override {}
    void step_prev_view() override {}
    void update(double) override {}
    FakeView view;
};

// One instrument over the whole panel with an action at (100, 100) to (300, 200), and a
// small one at (10, -3) with a one-unit action there.
const char* const kPanel =
    "<PropertyList><w>1024</w><h>768</h><autohide>%s</autohide>"
    "<background>Panels/face.png</background><instruments>"
    "<instrument><x>512</x><y>384</y><w>1024</w><h>768</h>"
    "<actions><action><x>-412</x><y>-284</y><w>200</w><h>100</h>"
    "<binding><command>test-panel-click</command></binding></action></actions></instrument>"
    "<instrument><x>10</x><y>-3</y><w>2</w><h>2</h>"
    "<actions><action><x>0</x><y>0</y><w>1</w><h>1</h>"
    "<binding><command>test-panel-click</command></binding></action></actions></instrument>"
    "</instruments></PropertyList>";

class PanelNodeTest : public avtest::ModelSceneTest
{
protected:
    void SetUp() override
    {
        ModelSceneTest::SetUp();
        clicks = 0;
        KSCommandMgr::instance()->addCommand("test-panel-click", &countClick);
        writePanel("main.xml", "false");
        writePanel("autohide.xml", "true");
        osg::ref_ptr<osg::Image> face = new osg::Image;
        face->allocateImage(4, 4, 1, GL_RGBA, GL_UNSIGNED_BYTE);
        ASSERT_TRUE(osgDB::writeImageFile(*face, (aircraftDir / "Panels" / "face.png").utf8Str()));
        // The window has the size of the panel, so panel units and window pixels match one to one
        // until a test resizes it.
        avSetInt("/sim/startup/xsize", 1024);
        avSetInt("/sim/startup/ysize", 768);
        avSetBool("/sim/panel/visibility", true);
        views = new FakeViewMgr;
        globals->addSubsystem("view-manager", views.get(), KSSubsystemMgr::DISPLAY);
    }
    void TearDown() override
    {
        // The switch goes first: the panel node must be gone before the view manager and the
        // command it works with, and before another test makes a main panel, since a second one is
        // refused while the first lives.
        panelSwitch = nullptr;
        globals->getSubsystemMgr()->remove("view-manager");
        KSCommandMgr::instance()->removeCommand("test-panel-click");
        ModelSceneTest::TearDown();
    }
    void writePanel(const std::string& name, const char* autohide)
    {
        // Holds the panel text with the autohide word put in for %s; snprintf would cut a longer
        // text short, which would leave broken XML.
        char text[2048];
        std::snprintf(text, sizeof text, kPanel, autohide);
        avtest::writeFile(aircraftDir / "Panels" / name, text);
    }
    /// Makes the main panel on `path` and runs one update traversal over it.
    void mainPanel(const std::string& path)
    {
        avSetString("/sim/panel/path", path);
        // The new panel is made before the old switch is released by the assignment, so a test
        // that calls this twice has to clear panelSwitch in between.
        panelSwitch = AVPanelNode::createMainPanel();
        update();
    }
    void update()
    {
        // What the update traversal does at the switch.
        osg::NodeVisitor visitor(osg::NodeVisitor::UPDATE_VISITOR, osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN);
        // The callback is called by hand, so no viewer or scene traversal is needed. A failed
        // assertion only leaves this helper, not the test that called it.
        auto* callback = dynamic_cast<osg::NodeCallback*>(panelSwitch->getUpdateCallback());
        ASSERT_NE(callback, nullptr);
        (*callback)(panelSwitch.get(), &visitor);
    }
    AVPanelNode* node() const
    {
        // The cast relies on the layout that the first test below checks: one geode in the switch
        // with the panel node as its first drawable.
        return static_cast<AVPanelNode*>(panelSwitch->getChild(0)->asGeode()->getDrawable(0));
    }
    bool shown() const { return panelSwitch->getValue(0); }
    bool click(bool down, int x, int y)
    {
        // Returns what the command returns: true when the press hit an action, false for a release
        // or a miss. The y position counts down from the top of the window.
        KSSharedPtr<KSPropertyNode> arg = new KSPropertyNode;
        arg->setBoolValue("is-down", down);
        arg->setIntValue("x-pos", x);
        arg->setIntValue("y-pos", y);
        return KSCommandMgr::instance()->execute("panel-mouse-click", arg.get(), props());
    }

    osg::ref_ptr<osg::Switch> panelSwitch;
    KSSharedPtr<FakeViewMgr> views;
};

TEST_F(PanelNodeTest, TheMainPanelIsAGeodeInAPanelSwitch)
{
    mainPanel("Panels/main.xml");
    ASSERT_EQ(panelSwitch->getNumChildren(), 1u);
    const osg::StateSet* state = panelSwitch->getStateSet();
    EXPECT_EQ(state->getBinNumber(), 1000);
    EXPECT_EQ(state->getMode(GL_DEPTH_TEST), osg::StateAttribute::OFF);
    osg::Geode* geode = panelSwitch->getChild(0)->asGeode();
    EXPECT_EQ(geode->getNodeMask(), 0x60u);
    const KSSceneUserData* data = KSSceneUserData::getSceneUserData(geode);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->getNumPickCallbacks(), 1u);
    EXPECT_EQ(data->getPickCallback(0)->getPriority(), 2);
    ASSERT_NE(node()->getPanel(), nullptr);
    EXPECT_TRUE(shown());
    // The panel's rectangle is what intersections see: the whole window at 1024 x 768.
    const osg::BoundingBox box = node()->getBoundingBox();
    EXPECT_FLOAT_EQ(box.xMax(), 1024.0f);
    EXPECT_FLOAT_EQ(box.yMax(), 768.0f);
}

TEST_F(PanelNodeTest, ClicksAtTheHotSpotRunItsAction)
{
    // The first instrument is centred at (512, 384) and its action is offset by (-412, -284), so
    // the hot-spot starts at (100, 100) and is 200 by 100 units large.
    mainPanel("Panels/main.xml");
    // Window pixels, y from the top: (200, 618) is panel (200, 150).
    EXPECT_TRUE(click(true, 200, 618));
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(click(false, 200, 618));
    EXPECT_EQ(clicks, 1);
    // Height 100 from the top is panel y 668, far above the hot-spot that ends at y 200.
    EXPECT_FALSE(click(true, 500, 100));
    EXPECT_EQ(clicks, 1);
    // A wider window scales the panel and the clicks with it.
    avSetInt("/sim/startup/xsize", 2048);
    avSetInt("/sim/startup/ysize", 1536);
    // The window is now twice the panel, so 300 pixels from the bottom and 400 from the left come
    // to (200, 150) again. No update runs in between: the click itself takes the new size into
    // account.
    EXPECT_TRUE(click(true, 400, 1536 - 300));
    EXPECT_EQ(clicks, 2);
}

TEST_F(PanelNodeTest, ViewRulesAndVisibility)
{
    mainPanel("Panels/autohide.xml");
    EXPECT_TRUE(shown());
    avSetBool("/sim/panel/hide-nonzero-heading-offset", true);
    views->view.headingOffset = 10;
    update();
    EXPECT_FALSE(shown());
    views->view.headingOffset = 0;
    update();
    EXPECT_TRUE(shown());
    // The heading offset is back at 0, so from here only the view number can hide the panel.
    avSetInt("/sim/current-view/view-number", 1);
    avSetBool("/sim/panel/hide-nonzero-view", true);
    update();
    EXPECT_FALSE(shown()) << "hidden in view 1 whatever the other rules say";
    // The view number stays 1; with the rule off it no longer matters.
    avSetBool("/sim/panel/hide-nonzero-view", false);
    update();
    EXPECT_TRUE(shown());
    avSetBool("/sim/panel/visibility", false);
    update();
    EXPECT_FALSE(shown());
}

TEST_F(PanelNodeTest, APanelWithoutAutohideStaysOffTheNose)
{
    // Same rule and same offset as in the test before; only the autohide flag in the file differs.
    mainPanel("Panels/main.xml");
    avSetBool("/sim/panel/hide-nonzero-heading-offset", true);
    views->view.headingOffset = 10;
    update();
    EXPECT_TRUE(shown());
}

TEST_F(PanelNodeTest, PathChangesLoadTheNewFileWhileVisible)
{
    // Set before the panel is made, because mainPanel already runs an update and would load the
    // file.
    avSetBool("/sim/panel/visibility", false);
    mainPanel("Panels/main.xml");
    EXPECT_EQ(node()->getPanel(), nullptr) << "not even loaded while invisible";
    avSetBool("/sim/panel/visibility", true);
    update();
    AVPanel* first = node()->getPanel();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->getAutohide());
    // The change drops the old panel at once, while reading the new file waits for the next
    // update.
    avSetString("/sim/panel/path", "Panels/autohide.xml");
    EXPECT_EQ(node()->getPanel(), nullptr);
    update();
    ASSERT_NE(node()->getPanel(), nullptr);
    EXPECT_TRUE(node()->getPanel()->getAutohide());
}

TEST_F(PanelNodeTest, PanelsThatCannotBeReadLeaveTheNodeEmpty)
{
    // Two elements stay open, so the reader fails on the XML itself and not on a missing value.
    avtest::writeFile(aircraftDir / "Panels" / "broken.xml", "<PropertyList><w>");
    // A readable panel outside the aircraft and data folders is not looked at.
    avtest::writeFile(root / "outside.xml", "<PropertyList/>");
    for (const char* path : {"Panels/missing.xml", "Panels/broken.xml", "../../outside.xml"}) {
        SCOPED_TRACE(path);
        // In place before mainPanel, since the report comes from the update that runs inside it.
        keelson::testing::LogCapture log;
        mainPanel(path);
        EXPECT_EQ(node()->getPanel(), nullptr);
        EXPECT_FALSE(shown());
        EXPECT_TRUE(node()->getPanelPath().empty()) << "not tried again until the path changes";
        bool reported = false;
        for (const keelson::testing::LoggedMessage& m : log.take())
            reported = reported || m.text == std::string("failed to read panel from:") + path;
        EXPECT_TRUE(reported);
        EXPECT_FALSE(click(true, 200, 618));
        // Released here so the next pass may make its main panel; otherwise createMainPanel would
        // throw.
        panelSwitch = nullptr;
    }
    EXPECT_EQ(clicks, 0);
}

TEST_F(PanelNodeTest, ASecondMainPanelIsRefused)
{
    mainPanel("Panels/main.xml");
    EXPECT_THROW(AVPanelNode::createMainPanel(), ks_exception);
    // The first one keeps its command.
    EXPECT_TRUE(click(true, 200, 618));
}

/// The element of a model panel over the quad bottom-left (0, 0, 0), bottom-right
/// (0.4, 0, 0) and the given top-left.
KSSharedPtr<KSPropertyNode> modelPanelElement(float topLeftY)
{
    KSSharedPtr<KSPropertyNode> element = new KSPropertyNode;
    element->setStringValue("path", "Panels/main.xml");
    // Coordinates left out count as 0, so each corner needs only the one value that matters.
    element->setFloatValue("bottom-right/x-m", 0.4f);
    element->setFloatValue("top-left/y-m", topLeftY);
    element->setFloatValue("bottom-left/x-m", 0.0f);
    return element;
}

TEST_F(PanelNodeTest, ModelPanelsMapPanelUnitsOntoTheirQuad)
{
    struct Case {
        float topLeftY;
        osg::Vec3d expected;  // panel (512, 384)
    } cases[] = {
        {0.3f, {0.2, 0.15, 0}},
        {0.0f, {0.5, 0.5, 0}},  // a degenerate quad: identity, scaled to the panel size
    };
    for (const Case& c : cases) {
        osg::ref_ptr<osg::Node> geode = AVPanelNode::createModelPanel(modelPanelElement(c.topLeftY).get());
        ASSERT_NE(geode, nullptr);
        auto* panel = static_cast<AVPanelNode*>(geode->asGeode()->getDrawable(0));
        ASSERT_NE(panel->getPanel(), nullptr);
        // (512, 384) is the middle of a 1024 by 768 panel and lands in the middle of the 0.4 by
        // 0.3 quad, at (0.2, 0.15). With no height the quad spans no plane and the point is only
        // divided by the panel size, giving (0.5, 0.5). The vector stands on the left, as OSG
        // matrices expect.
        const osg::Vec3d mapped = osg::Vec3d(512, 384, 0) * panel->panelToNodeMatrix();
        EXPECT_NEAR((mapped - c.expected).length(), 0.0, 1e-6) << c.topLeftY;
    }
}

TEST_F(PanelNodeTest, PicksReachThePanelTruncatedTowardZero)
{
    osg::ref_ptr<osg::Node> geode = AVPanelNode::createModelPanel(modelPanelElement(0.3f).get());
    auto* panel = static_cast<AVPanelNode*>(geode->asGeode()->getDrawable(0));
    KSPickCallback* pick = KSSceneUserData::getSceneUserData(geode.get())->getPickCallback(0);
    ASSERT_NE(pick, nullptr);
    // Panel point (10.7, -3.2) in the model's frame: it reaches the panel as (10, -3), the
    // one-unit hot-spot there.
    const osg::Vec3d local = osg::Vec3d(10.7, -3.2, 0) * panel->panelToNodeMatrix();
    KSPickCallback::Info info;
    info.local = KSVec3<double>(local.x(), local.y(), local.z());
    osg::ref_ptr<osgGA::GUIEventAdapter> event = new osgGA::GUIEventAdapter;
    // The action covers y from -3 to -2. Rounding -3.2 down would give -4 and miss it; cutting the
    // fraction off gives -3 and hits.
    EXPECT_TRUE(pick->buttonPressed(0, *event, info));
    EXPECT_EQ(clicks, 1);
    // A release is passed on as well but runs no binding, so the count stays at 1.
    pick->buttonReleased(0, *event, &info);
    EXPECT_EQ(clicks, 1);
}

TEST_F(PanelNodeTest, TheModelLoaderHandsPanelElementsToTheHook)
{
    avtest::writeFile(aircraftDir / "Models" / "cockpit.xml",
                      "<PropertyList><path>tiny.ac</path><panel><name>dash</name><path>Panels/main.xml</path>"
                      "<bottom-left><x-m>0</x-m></bottom-left><bottom-right><x-m>0.4</x-m></bottom-right>"
                      "<top-left><y-m>0.3</y-m></top-left></panel></PropertyList>");
    osg::ref_ptr<osg::Node> model =
        KSModelLib::loadModel((aircraftDir / "Models" / "cockpit.xml").utf8Str(), props(), nullptr, true);
    ASSERT_NE(model, nullptr);
    struct Finder : osg::NodeVisitor {
        // Visits children that are switched off too, so the panel is found wherever the loader
        // puts it.
        Finder() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Geode& geode) override
        {
            for (unsigned i = 0; i < geode.getNumDrawables(); ++i)
                if (auto* p = dynamic_cast<AVPanelNode*>(geode.getDrawable(i)))
                    found = p;
        }
        AVPanelNode* found = nullptr;
    } finder;
    model->accept(finder);
    ASSERT_NE(finder.found, nullptr);
    EXPECT_NE(finder.found->getPanel(), nullptr);
    EXPECT_EQ(finder.found->geode()->getName(), "dash");
}

} // namespace
