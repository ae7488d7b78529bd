// A canvas on a model object: the glow of "emission", the pick callback that "capture-events"
// installs, and the way a hit's texture coordinates become canvas pixels.

#include "canvas_fixture.hpp"

#include "keelson/canvas/object_placement.hpp"

#include <osg/Geode>
#include <osgGA/EventQueue>

using namespace keelson::canvas;

namespace {

// Drives an ObjectPlacement directly, with a small scene graph and made-up pick events, and checks
// its effect on both scene and canvas. SetUp hangs a geode under group and group under parent, and
// lays a listening leaf over the canvas. A test writes its properties, builds the placement with
// make() and hands later changes to childChanged itself. Pick events enter through the callback
// installed on group, reach the leaf as mouse events and end up in seen, where they are compared
// with positions worked out by hand.
class ObjectPlacementTest : public keelson::canvas::testing::CanvasFixture
{
protected:
    void SetUp() override
    {
        CanvasFixture::SetUp();
        canvas = sizedCanvas(64, 64);
        canvas->getProps()->setIntValue("view[0]", 512);
        canvas->getProps()->setIntValue("view[1]", 256);
        mgr->update(0);
        // A leaf over the whole view that notes where events reach it.
        addLeaf(canvas->getProps(), "all", -2000, -2000, 5000, 5000);
        // The leaf spans -2000 to 3000 on both axes, far past the 512 x 256 view, so an event that
        // lands outside the view, such as the release at (-512, 512), is still recorded.
        ElementPtr all = canvas->getRootGroup()->getElementById("all");
        for (const char* type : {"mousedown", "mouseup", "drag", "wheel", "mousemove"})
            all->addEventListener(type, [this](const EventPtr& e) {
                // The cast is unchecked, so only types that are sent as a MouseEvent belong in the
                // list above.
                auto* m = static_cast<MouseEvent*>(e.get());
                seen.push_back({e->getTypeString(), m->getClientPos(), m->getDelta()});
            });
        geode = new osg::Geode;
        parent = new osg::Group;
        group = new osg::Group;
        parent->addChild(group.get());
        group->addChild(geode.get());
        // The node sits directly under root and not under the canvas, which is why the tests call
        // childChanged after writing to it.
        node = root->getNode("placement", true);
    }
    std::unique_ptr<ObjectPlacement> make()
    {
        // The placement gets a weak handle, so it does not keep the canvas alive; the end of the
        // capture test depends on that.
        return std::make_unique<ObjectPlacement>(node, group.get(), CanvasWeakPtr(canvas));
    }
    static osg::ref_ptr<osgGA::GUIEventAdapter> event(osgGA::GUIEventAdapter::EventType type)
    {
        osg::ref_ptr<osgGA::GUIEventAdapter> ea = new osgGA::GUIEventAdapter;
        ea->setEventType(type);
        ea->setButton(osgGA::GUIEventAdapter::LEFT_MOUSE_BUTTON);
        ea->setTime(1.0);
        return ea;
    }
    static KSPickCallback::Info hit(double u, double v)
    {
        KSPickCallback::Info info{};
        info.uv = osg::Vec2d(u, v);
        return info;
    }

    // One event as the leaf received it. For a wheel event delta is the scroll amount, not a
    // pointer movement.
    struct Seen {
        std::string type;
        osg::Vec2f pos, delta;
    };
    std::vector<Seen> seen;
    CanvasPtr canvas;
    osg::ref_ptr<osg::Geode> geode;
    osg::ref_ptr<osg::Group> parent, group;
    KSPropertyNode* node = nullptr;
};

TEST_F(ObjectPlacementTest, EmissionIsClampedToTheUnitRange)
{
    // Written before make(), so this value is read while the placement is built; the loop below
    // covers changes to a living one.
    node->setDoubleValue("emission", 1.5);
    auto placement = make();
    ASSERT_TRUE(placement->getMaterial());
    EXPECT_EQ(placement->getMaterial()->getEmission(osg::Material::FRONT), osg::Vec4(1, 1, 1, 1));
    EXPECT_EQ(group->getStateSet()->getAttribute(osg::StateAttribute::MATERIAL), placement->getMaterial());
    // Below the range and NaN both give 0, while 0.25 passes through to the three colour channels
    // and alpha alike.
    for (auto [value, expected] : {std::pair{-0.2, 0.f}, {0.25, 0.25f}, {std::nan(""), 0.f}}) {
        node->setDoubleValue("emission", value);
        EXPECT_TRUE(placement->childChanged(node->getChild("emission")));
        EXPECT_EQ(placement->getMaterial()->getEmission(osg::Material::BACK), osg::Vec4(expected, expected, expected, expected))
            << value;
    }
    // Only direct children of the placement node are the placement's own.
    EXPECT_FALSE(placement->childChanged(node->getNode("capture-events/deeper", true)));
    // A direct child is refused too when the placement does not apply it in place.
    EXPECT_FALSE(placement->childChanged(node->getNode("texture", true)));
}

TEST_F(ObjectPlacementTest, CapturingInstallsOnePickCallbackThatForwardsInCanvasPixels)
{
    auto placement = make();
    node->setBoolValue("capture-events", false);
    placement->setCaptureEvents(false);
    EXPECT_FALSE(KSSceneUserData::getSceneUserData(group.get())) << "switching off what never ran makes nothing";

    node->setBoolValue("capture-events", true);
    // Writing the property alone reaches nothing here; this call makes the placement read it and
    // install the callback.
    ASSERT_TRUE(placement->childChanged(node->getChild("capture-events")));
    KSSceneUserData* data = KSSceneUserData::getSceneUserData(group.get());
    ASSERT_TRUE(data);
    ASSERT_EQ(data->getNumPickCallbacks(), 1u);
    ObjectPickCallback* pick = placement->getPickCallback();
    EXPECT_EQ(data->getPickCallback(0), pick);
    EXPECT_TRUE(pick->needsUV());
    EXPECT_EQ(pick->getPriority(), 2);

    // v grows upward on the texture, y downward on the canvas view (512 x 256).
    EXPECT_TRUE(pick->buttonPressed(0, *event(osgGA::GUIEventAdapter::PUSH), hit(0, 0)));
    pick->buttonPressed(0, *event(osgGA::GUIEventAdapter::PUSH), hit(0, 0));
    const KSPickCallback::Info middle = hit(0.5, 0.5);
    pick->mouseMoved(*event(osgGA::GUIEventAdapter::DRAG), &middle);
    pick->mouseMoved(*event(osgGA::GUIEventAdapter::MOVE), nullptr);  // no drag: nothing
    // With no hit the release is still forwarded, so a button pressed on the canvas does not stay
    // down when the pointer has left the object.
    pick->buttonReleased(0, *event(osgGA::GUIEventAdapter::RELEASE), nullptr);
    // The first argument, a window position, has no part in the result: the canvas position comes
    // from the hit alone.
    EXPECT_TRUE(pick->hover(osg::Vec2d(3, 4), hit(0.25, 1)));
    osg::ref_ptr<osgGA::GUIEventAdapter> wheel = event(osgGA::GUIEventAdapter::SCROLL);
    wheel->setScrollingMotion(osgGA::GUIEventAdapter::SCROLL_DOWN);
    EXPECT_TRUE(pick->buttonPressed(0, *wheel, hit(0.5, 0.5)));
    // Sideways scrolling is declined and leaves no entry in seen.
    wheel->setScrollingMotion(osgGA::GUIEventAdapter::SCROLL_LEFT);
    EXPECT_FALSE(pick->buttonPressed(0, *wheel, hit(0.5, 0.5)));

    struct Expected {
        const char* type;
        osg::Vec2f pos, delta;
    };
    // Positions are x = u * 512 and y = (1 - v) * 256, so (0.5, 0.5) gives (256, 128) and (-1, -1)
    // gives (-512, 512). Each pointer delta is measured from the previous event's position,
    // starting at (0, 0): the hover at (128, 0) after that release moves by (640, -512).
    const Expected expected[] = {
        {"mousedown", {0, 256}, {0, 256}},
        {"mousedown", {0, 256}, {0, 0}},  // the same spot again: no motion
        {"drag", {256, 128}, {256, -128}},
        {"mouseup", {-512, 512}, {-768, 384}},  // no hit: texture coordinates (-1, -1)
        {"mousemove", {128, 0}, {640, -512}},
        {"wheel", {256, 128}, {0, -1}},
    };
    std::string types;
    for (const Seen& s : seen)
        types += s.type + " ";
    // Fatal on a mismatch, because the loop below indexes expected by the length of seen.
    ASSERT_EQ(seen.size(), std::size(expected)) << types;
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].type, expected[i].type) << i;
        EXPECT_EQ(seen[i].pos, expected[i].pos) << i;
        EXPECT_EQ(seen[i].delta, expected[i].delta) << i;
    }

    node->setBoolValue("capture-events", false);
    placement->childChanged(node->getChild("capture-events"));
    EXPECT_EQ(data->getNumPickCallbacks(), 0u);
    placement->setCaptureEvents(true);
    EXPECT_EQ(data->getPickCallback(0), pick) << "the one callback serves again";

    // A canvas that is gone takes nothing.
    KSSharedPtr<ObjectPickCallback> kept = pick;
    // The extra reference in kept lets the callback outlive its placement, as it would if
    // something else still held it.
    placement.reset();
    canvas->getProps()->getParent()->removeChild(canvas->getProps());
    canvas.reset();
    // With the canvas's node removed and the test's own pointer dropped, the weak handle finds
    // nothing and the callback reports the event as not taken.
    EXPECT_FALSE(kept->buttonPressed(0, *event(osgGA::GUIEventAdapter::PUSH), hit(0, 0)));
    EXPECT_FALSE(kept->hover(osg::Vec2d(0, 0), hit(0, 0)));
}

TEST_F(ObjectPlacementTest, DestroyingThePlacementPutsTheGeodeBack)
{
    osg::ref_ptr<osg::Node> sibling = new osg::Group;
    parent->addChild(sibling.get());
    node->setBoolValue("capture-events", true);
    // Destroys the placement at once. The children of parent go from group, sibling to sibling,
    // geode: group is taken out and the geode is appended.
    make().reset();
    ASSERT_EQ(parent->getNumChildren(), 2u);
    EXPECT_EQ(parent->getChild(0), sibling.get());
    EXPECT_EQ(parent->getChild(1), geode.get()) << "the geode comes last";
    EXPECT_EQ(group->getNumChildren(), 0u);
    EXPECT_EQ(geode->getNumParents(), 1u);
}

} // namespace
