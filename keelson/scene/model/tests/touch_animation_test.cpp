// Touch surfaces and pointer forwarding: texture coordinates of a hit reach the bindings,
// and presses on a rectangle reach an interactive image as pointer events.
#include "keelson/scene/model/touch_animation.hpp"
#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/scene/model/transforms.hpp"

#include "model_test_support.hpp"
#include "pick_test_support.hpp"

#include <osg/Texture2D>

#include <vector>

namespace {

using pick_test::PickTest;

// The tests find the group of the animation they just added as the last child. The group passed in
// must not be empty, because the unsigned count would wrap around.
osg::Group* lastChild(osg::Group* group) { return group->getChild(group->getNumChildren() - 1)->asGroup(); }

// An interactive image of 800 x 600 pixels that writes down the pointer events it gets.
class RecordingImage : public osg::Image
{
public:
    // The size matters: hits are scaled by 800 and 600 to pixels, so the expected events depend on
    // it.
    RecordingImage() { allocateImage(800, 600, 1, GL_RGBA, GL_UNSIGNED_BYTE); }
    // Returning true tells the caller that the image took the event, which makes the press count
    // as handled.
    bool sendPointerEvent(int x, int y, int buttonMask) override
    {
        events.push_back({x, y, buttonMask});
        return true;
    }
    struct Event {
        int x, y, mask;
        // Lets whole event lists be compared with ==, so count, order and all fields are checked
        // at once.
        bool operator==(const Event&) const = default;
    };
    std::vector<Event> events;
};

TEST_F(PickTest, ATouchPressOnATexturedQuadPassesTheHitsTextureCoordinates)
{
    ASSERT_TRUE(animate("<type>touch</type><object-name>knob</object-name>"
                        "<action><touch>0</touch><binding><command>test-xy</command></binding></action>"));
    osg::Group* main = lastChild(model.get());
    ASSERT_TRUE(dynamic_cast<KSRotateTransform*>(main));
    const KSSceneUserData* data = KSSceneUserData::getSceneUserData(main);
    ASSERT_EQ(data->getNumPickCallbacks(), 1u);
    KSPickCallback* callback = data->getPickCallback(0);
    // The callback asks for texture coordinates; this test plays the caller and fills info.uv
    // itself from the intersection.
    EXPECT_TRUE(callback->needsUV());

    // The ray meets the quad (x-z plane) at x 0.25, z 0.75.
    osg::ref_ptr<osgUtil::LineSegmentIntersector> ray =
        new osgUtil::LineSegmentIntersector(osg::Vec3d(0.25, -5, 0.75), osg::Vec3d(0.25, 5, 0.75));
    osgUtil::IntersectionVisitor visitor(ray.get());
    model->accept(visitor);
    ASSERT_TRUE(ray->containsIntersections());
    KSPickCallback::Info info;
    // The quad's texture coordinates equal its x and z here, so the hit at (0.25, 0.75) gives the
    // same pair back.
    info.uv = ksHitTextureCoords(ray->getFirstIntersection());
    EXPECT_NEAR(info.uv.x(), 0.25, 1e-6);
    EXPECT_NEAR(info.uv.y(), 0.75, 1e-6);

    const osg::ref_ptr<osgGA::GUIEventAdapter> event = new osgGA::GUIEventAdapter;
    // The button argument carries the touch id. The action lists only 0, so id 1 is refused and
    // the press could go to another callback.
    EXPECT_FALSE(callback->buttonPressed(1, *event, info)) << "a touch id no action lists";
    EXPECT_TRUE(callback->buttonPressed(0, *event, info));
    EXPECT_NEAR(value("test/x"), 0.25, 1e-6);
    EXPECT_NEAR(value("test/y"), 0.75, 1e-6);
}

TEST_F(PickTest, ATouchOnASurfaceWithoutTextureCoordinatesIsNotTaken)
{
    // Both quads lie under the ray, so stripping only one would let a hit on the other still
    // deliver coordinates.
    for (unsigned i = 0; i < model->getNumChildren(); ++i)  // the door and the knob, one over the other
        model->getChild(i)->asGeode()->getDrawable(0)->asGeometry()->setTexCoordArray(0, nullptr);
    ASSERT_TRUE(animate("<type>touch</type><object-name>knob</object-name>"
                        "<action><touch>0</touch><binding><command>test-xy</command></binding></action>"
                        "<hovered><binding><command>test-xy</command></binding></hovered>"));
    KSPickCallback* callback = KSSceneUserData::getSceneUserData(lastChild(model.get()))->getPickCallback(0);

    osg::ref_ptr<osgUtil::LineSegmentIntersector> ray =
        new osgUtil::LineSegmentIntersector(osg::Vec3d(0.25, -5, 0.75), osg::Vec3d(0.25, 5, 0.75));
    osgUtil::IntersectionVisitor visitor(ray.get());
    model->accept(visitor);
    ASSERT_TRUE(ray->containsIntersections());
    // The capture starts after loading and intersecting, so the single message counted below can
    // only come from the coordinate lookup.
    keelson::testing::LogCapture log;
    KSPickCallback::Info info;
    info.uv = ksHitTextureCoords(ray->getFirstIntersection());
    EXPECT_EQ(info.uv, kNoTextureCoords);
    const auto messages = log.take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Unable to get texcoords for intersection.");

    const osg::ref_ptr<osgGA::GUIEventAdapter> event = new osgGA::GUIEventAdapter;
    // Touch id 0 is listed in the action, so only the missing coordinates can be the reason for
    // the refusal.
    EXPECT_FALSE(callback->buttonPressed(0, *event, info));
    // The pixel position (10, 20) must not stand in for the missing texture coordinates.
    EXPECT_FALSE(callback->hover(osg::Vec2d(10, 20), info));
    EXPECT_FALSE(pick_test::root()->hasValue("test/x")) << "no binding fired at (0, 0) or anywhere";
}

TEST_F(PickTest, TouchRepeatsReleasesAndHoversOfATouchSurface)
{
    ASSERT_TRUE(animate("<type>touch</type><object-name>knob</object-name>"
                        "<action><touch>0</touch><repeatable>true</repeatable><interval-sec>0</interval-sec>" +
                        pick_test::adjustBinding("/test/touched") +
                        "<mod-up><binding><command>test-xy</command></binding></mod-up></action>"
                        "<hovered><binding><command>test-xy</command></binding></hovered>"));
    // The press fires once and each of the two updates repeats it, as the interval is 0, which
    // makes 3. The release then runs the mod-up binding, which reports the coordinates (0.5,
    // 0.125).
    EXPECT_EQ(pick_test::printed(replay("target knob\nuv 0.5 0.125\npress 0 400 300\nupdate 0.01\nupdate 0.01\n"
                                        "print /test/touched\nrelease 0 400 300\nprint /test/x\nprint /test/y\n")),
              (std::vector<double>{3, 0.5, 0.125}));
    // The hover gives both a uv pair and a pixel position, and the two differ clearly, so the
    // values show which one the binding received. They are exact in binary, so == is enough.
    replay("target knob\nuv 0.75 0.25\nhover 10 20\n");
    EXPECT_EQ(value("test/x"), 0.75) << "a touch hover reports texture coordinates, not pixels";
    EXPECT_EQ(value("test/y"), 0.25);
}

class VncTest : public PickTest
{
protected:
    // A pick animation on the quad whose texture is the recording image.
    void makeScreen(const std::string& corners)
    {
        image = new RecordingImage;
        // Taken before animate() adds its group, while index 1 still finds the knob's quad.
        screen = model->getChild(1);
        screen->getOrCreateStateSet()->setTextureAttributeAndModes(0, new osg::Texture2D(image.get()));
        ASSERT_TRUE(animate("<type>pick</type><object-name>knob</object-name><vncaction>" + corners + "</vncaction>"));
        data = KSSceneUserData::getSceneUserData(lastChild(model.get()));
        ASSERT_TRUE(data && data->getNumPickCallbacks() == 1);
    }
    // The hit is given directly as a local point in the quad's x-z plane, so no ray is needed.
    bool press(int button, double x, double z)
    {
        KSPickCallback::Info info;
        info.local = KSVec3<double>(x, 0, z);
        return data->getPickCallback(0)->buttonPressed(button, *event, info);
    }
    // No hit information is passed on release, so the point sent to the image has to be the one
    // remembered from the press.
    void release() { data->getPickCallback(0)->buttonReleased(0, *event, nullptr); }

    // Three corners fix the rectangle: u runs from top-left to top-right and v from top-left to
    // bottom-left. As the top is at z = 1, v equals 1 - z.
    static constexpr const char* kQuad = "<top-left><x>0</x><z>1</z></top-left><top-right><x>1</x><z>1</z></top-right>"
                                         "<bottom-left><x>0</x><z>0</z></bottom-left>";
    osg::ref_ptr<RecordingImage> image;
    osg::ref_ptr<osg::Node> screen;
    const KSSceneUserData* data = nullptr;
    osg::ref_ptr<osgGA::GUIEventAdapter> event = new osgGA::GUIEventAdapter;
};

TEST_F(VncTest, PressAndReleaseReachTheImageAtTheSamePoint)
{
    makeScreen(kQuad);
    EXPECT_EQ(data->getPickCallback(0)->getPriority(), 2);
    EXPECT_TRUE(press(1, 0.5, 0.75));
    release();
    // u = 0.5 gives x = 400 and v = 1 - 0.75 = 0.25 gives y = 150. Button 1 becomes the mask 1 <<
    // 1 = 2, and the release sends mask 0.
    EXPECT_EQ(image->events, (std::vector<RecordingImage::Event>{{400, 150, 2}, {400, 150, 0}}));
}

TEST_F(VncTest, HitsAreClampedToTheRectangle)
{
    makeScreen(kQuad);
    const struct {
        double x, z, u, v;
    } cases[] = {{0, 1, 0, 0}, {1, 0, 1, 1}, {-3, 2, 0, 0}, {0.25, -1, 0.25, 1}};
    // The first two cases are corners. For (-3, 2) both u = -3 and v = -1 are raised to 0; for
    // (0.25, -1) only v = 2 is cut to 1 and u stays.
    for (const auto& c : cases) {
        EXPECT_TRUE(press(0, c.x, c.z));
        // The cast relies on the vncaction being the only callback, which makeScreen() has
        // checked.
        auto* callback = static_cast<KSPickAnimation::VncCallback*>(data->getPickCallback(0));
        EXPECT_DOUBLE_EQ(callback->getU(), c.u) << c.x << " " << c.z;
        EXPECT_DOUBLE_EQ(callback->getV(), c.v) << c.x << " " << c.z;
    }
}

TEST_F(VncTest, ARectangleWithCoincidingCornersForwardsNothingAndLogs)
{
    // Has to exist before makeScreen(), so that messages from loading are caught as well as those
    // from the press.
    model_test::IoLog log;
    // Top-left and top-right are the same point, so the rectangle has no width and u could not be
    // computed.
    makeScreen("<top-left><x>1</x></top-left><top-right><x>1</x></top-right>");
    EXPECT_FALSE(press(0, 0.5, 0.5));
    // A release after a refused press must not send an event either.
    release();
    EXPECT_TRUE(image->events.empty());
    bool logged = false;
    for (const std::string& m : log.take())
        logged = logged || m.find("corners of its rectangle coincide") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(VncTest, AnImageThatDeclinesLetsThePressGoOn)
{
    makeScreen(kQuad);
    // The texture goes away after the animation was set up, and the press is still refused, so
    // what counts is the state at the time of the press.
    screen->getStateSet()->removeTextureAttribute(0, osg::StateAttribute::TEXTURE);
    EXPECT_FALSE(press(0, 0.5, 0.5)) << "no image below the object";
}

} // namespace
