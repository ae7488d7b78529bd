// The canvas as its property subtree drives it: status, sizes, when its camera draws, and
// the manager's slots and look-ups.

#include "canvas_fixture.hpp"

#include "keelson/canvas/od_gauge.hpp"
#include "keelson/scene/util/update_visitor.hpp"

#include <osg/Matrix>

using keelson::canvas::Canvas;
using keelson::canvas::CanvasPtr;
using keelson::canvas::ODGauge;
using keelson::canvas::testing::CanvasFixture;
using keelson::testing::LogCapture;

namespace {

bool loggedText(const std::vector<keelson::testing::LoggedMessage>& messages, const std::string& text)
{
    // Matches part of a message, so a test need not know the prefix the canvas puts before its
    // text.
    for (const auto& m : messages)
        if (m.text.find(text) != std::string::npos)
            return true;
    return false;
}

// Whether the canvas camera is switched to draw in the coming frame.
bool drawsNext(const CanvasPtr& canvas)
{
    osg::Camera* camera = canvas->renderTarget().getCamera();
    // A canvas without a camera counts as not drawing. A camera switched off has the node mask 0,
    // so the mask alone tells the two states apart.
    return camera && camera->getNodeMask() == 0x800u;
}

class CanvasTest : public CanvasFixture
{
};

} // namespace

TEST_F(CanvasTest, StatusFollowsTheSizesAndTheBuild)
{
    CanvasPtr canvas = mgr->createCanvas();
    KSPropertyNode* props = canvas->getProps();
    // One write to an integer property, or one manager update when write is null, with the status
    // expected right after it.
    struct Step {
        const char* write;
        int value;
        int status;
        const char* message;
    };
    // The status is a set of bits: 2 while the width is missing, 4 while the height is, 1 while a
    // build is pending. A new canvas has 2 + 4 = 6; writing the width clears 2 and sets 1, giving
    // 5.
    EXPECT_EQ(props->getIntValue("status"), 6);
    EXPECT_STREQ(props->getStringValue("status-msg"), "Missing size");
    const Step steps[] = {
        {"size[0]", 512, 5, "Missing size-y"},
        {"size[0]", 512, 5, "Missing size-y"},  // the same value changes nothing
        {"size[1]", 256, 1, "Creation pending..."},
        {nullptr, 0, 0, "Ok"},                   // an update builds the target
        {"size[1]", 128, 1, "Creation pending..."},
        {nullptr, 0, 0, "Ok"},
        {"size[0]", 0, 3, "Missing size-x"},
    };
    for (const Step& step : steps) {
        if (step.write)
            props->setIntValue(step.write, step.value);
        else
            mgr->update(0);
        EXPECT_EQ(props->getIntValue("status"), step.status) << (step.write ? step.write : "update");
        EXPECT_STREQ(props->getStringValue("status-msg"), step.message);
    }
    // The last step set the width to 0 without an update, and the target still has the size of its
    // last build, 512 x 128.
    EXPECT_EQ(canvas->renderTarget().getTextureWidth(), 512);
    EXPECT_EQ(canvas->renderTarget().getTextureHeight(), 128);
}

TEST_F(CanvasTest, AMissingSizeStopsTheUpdates)
{
    CanvasPtr canvas = sizedCanvas();
    KSPropertyNode* props = canvas->getProps();
    // From here the canvas has a built target but an incomplete size, and the update leaves the
    // element tree alone as well as the target.
    props->setIntValue("size[0]", 0);
    props->setFloatValue("tf/t[0]", 30);
    mgr->update(0);
    // The root group's transform is rebuilt only by its update.
    EXPECT_EQ(canvas->getRootGroup()->getSceneNode()->getMatrix().getTrans().x(), 0);
    props->setIntValue("size[0]", 64);
    // The transform written while the size was missing was not lost: the first update with a full
    // size applies it along with the rebuild.
    mgr->update(0);
    EXPECT_EQ(props->getIntValue("status"), 0);
    EXPECT_EQ(canvas->getRootGroup()->getSceneNode()->getMatrix().getTrans().x(), 30);
}

TEST_F(CanvasTest, ARemovedStatusNodeIsMadeAgainAndTheUpdateGoesOn)
{
    CanvasPtr canvas = sizedCanvas();
    KSPropertyNode* props = canvas->getProps();
    props->removeChild("status", 0);
    props->removeChild("status-msg", 0);
    props->setIntValue("size[0]", 32);
    // The default of -1 tells a missing node from a real status. The size write alone must bring
    // the node back, before any update runs.
    EXPECT_EQ(props->getIntValue("status", -1), 1);
    EXPECT_NO_THROW(mgr->update(0));
    EXPECT_EQ(props->getIntValue("status", -1), 0);
    EXPECT_STREQ(props->getStringValue("status-msg"), "Ok");
}

TEST_F(CanvasTest, ACanvasNobodyShowsDrawsOnceAndThenOnlyWhenSeenAndChanged)
{
    // The update inside sizedCanvas builds the target and leaves the camera on for one frame. The
    // next update switches it off, since nothing has shown the canvas meanwhile.
    CanvasPtr canvas = sizedCanvas();
    EXPECT_TRUE(drawsNext(canvas));  // fresh: seen and changed
    mgr->update(0);
    EXPECT_FALSE(drawsNext(canvas));
    canvas->enableRendering();  // seen, nothing changed
    mgr->update(0);
    EXPECT_FALSE(drawsNext(canvas));

    KSPropertyNode* props = canvas->getProps();
    // Writes to these properties do not count as a change to the picture, so even a canvas that is
    // seen stays off.
    for (const char* quiet : {"status-msg", "data-x"}) {
        props->setStringValue(quiet, "anything");
        canvas->enableRendering();
        mgr->update(0);
        EXPECT_FALSE(drawsNext(canvas)) << quiet;
    }
    // The change is remembered over an update in which the canvas is not seen, so the later
    // enableRendering() needs no second write to make it draw.
    props->setFloatValue("group/tf/t[0]", 3);
    mgr->update(0);
    EXPECT_FALSE(drawsNext(canvas));  // changed but not seen
    canvas->enableRendering();
    mgr->update(0);
    EXPECT_TRUE(drawsNext(canvas));
    // With true the canvas draws in the next frame even though nothing has changed since the last
    // one.
    canvas->enableRendering(true);  // forced
    mgr->update(0);
    EXPECT_TRUE(drawsNext(canvas));

    // This setting replaces being seen, not being changed: the canvas draws after the write and
    // stops at the next update.
    props->setBoolValue("render-always", true);
    mgr->update(0);
    EXPECT_TRUE(drawsNext(canvas));  // the write itself changed it
    mgr->update(0);
    EXPECT_FALSE(drawsNext(canvas));  // unchanged: nothing to draw
}

TEST_F(CanvasTest, TheCullCallbackMarksTheCanvasSeenOnlyForItsTraversals)
{
    CanvasPtr canvas = sizedCanvas();
    mgr->update(0);
    // Drawing once here uses up whatever was pending, so the write to group/x below is the only
    // change waiting when the callbacks are tried.
    canvas->enableRendering(true);
    mgr->update(0);
    canvas->getProps()->setIntValue("group/x", 1);  // changed
    osg::ref_ptr<osg::Group> shown = new osg::Group;
    shown->setCullCallback(canvas->getCullCallback().get());
    osg::NodeVisitor other(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN);
    // The callback goes by the visitor's traversal mask: 0x1 leaves the canvas unseen, while
    // 0x1000 below marks it seen. The change waits through the first update, so the second one
    // draws.
    other.setTraversalMask(0x1);
    (*canvas->getCullCallback())(shown.get(), &other);
    mgr->update(0);
    EXPECT_FALSE(drawsNext(canvas));
    osg::NodeVisitor cull(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN);
    cull.setTraversalMask(0x1000);
    (*canvas->getCullCallback())(shown.get(), &cull);
    mgr->update(0);
    EXPECT_TRUE(drawsNext(canvas));
}

TEST_F(CanvasTest, BackgroundIsTheClearColourAndBadColoursKeepTheOld)
{
    CanvasPtr canvas = mgr->createCanvas();
    KSPropertyNode* props = canvas->getProps();
    // There is no camera to take the colour yet; the canvas has to keep it and apply it when the
    // target is built.
    props->setStringValue("background", "#00ff00");  // before the target exists
    props->setIntValue("size[0]", 16);
    props->setIntValue("size[1]", 16);
    mgr->update(0);
    osg::Camera* camera = canvas->renderTarget().getCamera();
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->getClearColor(), osg::Vec4(0, 1, 0, 1));
    // Text that is no colour leaves the clear colour as it was. The writes after the build reach
    // the camera at once, with no update between write and check.
    props->setStringValue("background", "no colour");
    EXPECT_EQ(camera->getClearColor(), osg::Vec4(0, 1, 0, 1));
    props->setStringValue("background", "rgba(0,128,255,0.5)");
    EXPECT_NEAR(camera->getClearColor().g(), 128 / 255.0, 1e-6);
    EXPECT_NEAR(camera->getClearColor().a(), 0.5, 1e-6);

    CanvasPtr blank = mgr->createCanvas();
    blank->getProps()->setStringValue("background", "");
    blank->getProps()->setIntValue("size[0]", 16);
    blank->getProps()->setIntValue("size[1]", 16);
    mgr->update(0);
    EXPECT_EQ(blank->renderTarget().getCamera()->getClearColor(), osg::Vec4(0, 0, 0, 1));
}

TEST_F(CanvasTest, CamerasRenderInIndexOrder)
{
    // Index 1 is made and sized before index 0, so cameras numbered by creation or by size writes
    // would fail the check below.
    root->getChild("texture", 1, true);
    root->getChild("texture", 0, true);
    for (int i : {1, 0}) {
        CanvasPtr canvas = mgr->getCanvas(static_cast<size_t>(i));
        ASSERT_TRUE(canvas);
        canvas->getProps()->setIntValue("size[0]", 8);
        canvas->getProps()->setIntValue("size[1]", 8);
    }
    mgr->update(0);
    for (int i : {0, 1}) {
        osg::Camera* camera = mgr->getCanvas(static_cast<size_t>(i))->renderTarget().getCamera();
        EXPECT_EQ(camera->getRenderOrder(), osg::Camera::PRE_RENDER);
        // The order number is the canvas index, so the camera of canvas 0 renders before that of
        // canvas 1.
        EXPECT_EQ(camera->getRenderOrderNum(), i);
    }
}

TEST_F(CanvasTest, TooLargeASizeFailsTheBuildAndTheNextSizeRecovers)
{
    CanvasPtr canvas = mgr->createCanvas();
    KSPropertyNode* props = canvas->getProps();
    // One more than the largest side a texture may have: the smallest width that must fail.
    props->setIntValue("size[0]", ODGauge::maxTextureSize() + 1);
    props->setIntValue("size[1]", 64);
    mgr->update(0);
    // The pending bit stays set beside the failure, and the canvas is still not initialised after
    // another update with the same size. A width that fits then clears both bits.
    EXPECT_EQ(props->getIntValue("status"), Canvas::CREATE_FAILED | Canvas::CREATE_PENDING);
    EXPECT_STREQ(props->getStringValue("status-msg"), "Creating render target failed");
    EXPECT_FALSE(canvas->isInit());
    mgr->update(0);
    EXPECT_FALSE(canvas->isInit());
    props->setIntValue("size[0]", 64);
    mgr->update(0);
    EXPECT_EQ(props->getIntValue("status"), 0);
    EXPECT_TRUE(canvas->isInit());

    // From a good target: the old texture stays, and with it the last picture.
    osg::ref_ptr<osg::Texture2D> texture = canvas->getTexture();
    props->setIntValue("size[1]", ODGauge::maxTextureSize() * 2);
    mgr->update(0);
    EXPECT_STREQ(props->getStringValue("status-msg"), "Creating render target failed");
    EXPECT_EQ(canvas->getTexture(), texture.get());
    // The height reported is that of the target still in use, 64, and not the refused one.
    EXPECT_EQ(canvas->renderTarget().getTextureHeight(), 64);
}

TEST_F(CanvasTest, ViewSizeIsTheTexturesUntilWrittenAndStaysPositiveWhenWide)
{
    CanvasPtr canvas = sizedCanvas(64, 32);
    // With no view size written, the view takes the size of the texture.
    EXPECT_EQ(canvas->getViewWidth(), 64);
    EXPECT_EQ(canvas->getViewHeight(), 32);
    // 40000 does not fit a signed 16-bit number, where it would read back as -25536, so the view
    // size has to be kept in a wider type.
    canvas->getProps()->setIntValue("view[0]", 40000);
    canvas->getProps()->setIntValue("view[1]", 20000);
    EXPECT_EQ(canvas->getViewWidth(), 40000);
    EXPECT_EQ(canvas->getViewHeight(), 20000);
}

TEST_F(CanvasTest, FocusTakesOnlyElementsOfTheSameCanvas)
{
    CanvasPtr a = sizedCanvas();
    CanvasPtr b = sizedCanvas();
    auto mine = a->createGroup("mine");
    auto theirs = b->createGroup("theirs");
    a->setFocusElement(mine);
    LogCapture log;
    // The refused call logs a message and leaves the focus where it was, which the key event below
    // shows by reaching mine.
    a->setFocusElement(theirs);
    EXPECT_TRUE(loggedText(log.take(), "setFocusElement: element not from this canvas"));
    int mineKeys = 0;
    mine->addEventListener("keydown", [&](const keelson::canvas::EventPtr&) { ++mineKeys; });
    KSSharedPtr<keelson::canvas::KeyboardEvent> key(new keelson::canvas::KeyboardEvent);
    key->type = keelson::canvas::Event::KEY_DOWN;
    EXPECT_TRUE(a->handleKeyboardEvent(key));
    EXPECT_EQ(mineKeys, 1);
}

TEST_F(CanvasTest, AnElementTakesTheFocusOfItsOwnCanvasOnly)
{
    CanvasPtr canvas = sizedCanvas();
    auto first = canvas->createGroup("first");
    auto second = canvas->createGroup("second");
    int firstKeys = 0, secondKeys = 0;
    first->addEventListener("keydown", [&](const keelson::canvas::EventPtr&) { ++firstKeys; });
    second->addEventListener("keydown", [&](const keelson::canvas::EventPtr&) { ++secondKeys; });
    KSSharedPtr<keelson::canvas::KeyboardEvent> key(new keelson::canvas::KeyboardEvent);
    key->type = keelson::canvas::Event::KEY_DOWN;
    // Each setFocus() moves the focus within the canvas. The same event object is sent twice and
    // each element must receive it once, so the earlier holder gets nothing after the move.
    second->setFocus();
    EXPECT_TRUE(canvas->handleKeyboardEvent(key));
    first->setFocus();
    EXPECT_TRUE(canvas->handleKeyboardEvent(key));
    EXPECT_EQ(firstKeys, 1);
    EXPECT_EQ(secondKeys, 1);

    // An element whose canvas is gone asks nobody.
    KSPropertyNode_ptr loose(new KSPropertyNode);
    // The weak pointer is empty from the start, so the element has no canvas to reach. Both calls
    // below must simply return; there is nothing else to check.
    KSSharedPtr<keelson::canvas::Group> orphan(new keelson::canvas::Group(KSWeakPtr<Canvas>(), loose.get()));
    orphan->setFocus();
    orphan->onDestroy();
}

TEST_F(CanvasTest, TheLayoutFillsTheView)
{
    // Keeps the last rectangle the layout was given, to compare it with the view.
    struct Item : keelson::canvas::LayoutItem {
        void contentsRectChanged(const keelson::canvas::LayoutRect& rect) override { last = rect; }
        keelson::canvas::LayoutRect last;
    };
    CanvasPtr canvas = sizedCanvas(64, 32);
    KSSharedPtr<Item> item(new Item);
    canvas->setLayout(item);
    // The item knows its canvas as soon as it is set, before any update lays it out.
    EXPECT_EQ(item->getCanvas(), canvas);
    canvas->getProps()->setIntValue("view[0]", 100);
    canvas->getProps()->setIntValue("view[1]", 50);
    // The update passes on the view size, 100 x 50, and not the 64 x 32 of the texture.
    mgr->update(0);
    EXPECT_EQ(item->last, keelson::canvas::LayoutRect(0, 0, 100, 50));
    EXPECT_EQ(canvas->getViewport(), item->last);
}

TEST_F(CanvasTest, ParentAndChildLinksRefuseExpiredCanvases)
{
    CanvasPtr a = sizedCanvas();
    // Two references keep the second canvas alive: the local b, which ends with the block, and the
    // manager's, which goes with the node. Its index is 1 because a holds 0.
    KSWeakPtr<Canvas> gone;
    {
        CanvasPtr b = mgr->createCanvas();
        gone = b;
    }
    root->removeChild("texture", 1);
    ASSERT_TRUE(gone.expired());
    LogCapture log;
    a->addParentCanvas(gone);
    a->addChildCanvas(gone);
    const auto messages = log.take();
    // The two messages differ in their spacing, with two blanks before "got an expired child!",
    // and the search is for the exact text.
    EXPECT_TRUE(loggedText(messages, "): got an expired parent!"));
    EXPECT_TRUE(loggedText(messages, "):  got an expired child!"));
}

// --- the manager ----------------------------------------------------------------------------

TEST_F(CanvasTest, ManagerSkipsSlotsAndFillsTheLowestFreeIndex)
{
    LogCapture log;
    // Making slot 3 on an empty tree leaves 0 to 2 without a canvas. The manager logs that and
    // answers null for them.
    root->getChild("texture", 3, true);
    EXPECT_TRUE(loggedText(log.take(), "Skipping unused texture slot(s)!"));
    EXPECT_FALSE(mgr->getCanvas(1));
    EXPECT_TRUE(mgr->getCanvas(3));
    EXPECT_EQ(mgr->getCanvas(3)->getCanvasMgr(), mgr.get());
    CanvasPtr made = mgr->createCanvas("window-decoration");
    ASSERT_TRUE(made);
    // The new canvas goes into the first gap, index 0, and not behind the highest one at index 4.
    EXPECT_EQ(made->getProps()->getIndex(), 0);
    EXPECT_STREQ(made->getProps()->getStringValue("name"), "window-decoration");
}

TEST_F(CanvasTest, ManagerFindsTheLowerIndexByNameAndNothingForAnEmptyName)
{
    CanvasPtr first = mgr->createCanvas("twin");
    CanvasPtr second = mgr->createCanvas("twin");
    CanvasPtr unnamed = mgr->createCanvas();
    unnamed->getProps()->setStringValue("name", "");
    EXPECT_EQ(mgr->getCanvas("twin"), first);
    EXPECT_FALSE(mgr->getCanvas(""));
    EXPECT_FALSE(mgr->getCanvas("nobody"));
    // The local pointer still holds the first canvas, but the manager must forget it with its
    // node, so the name now finds the one at index 1.
    root->removeChild("texture", 0);
    EXPECT_EQ(mgr->getCanvas("twin"), second);
}

// A path is built by its drawable's update callback, in the scene's update traversal, and the
// simulator's update visitor leaves out nodes without a bound: the path has one from its
// points before it is built, so the traversal reaches it and the path draws.
TEST_F(CanvasTest, TheScenesUpdateTraversalReachesAPathNotYetBuilt)
{
    CanvasPtr canvas = sizedCanvas(200, 200);
    KSPropertyNode* node = canvas->getProps()->getChild("group", 0, true)->addChild("path", 0, false);
    node->setStringValue("id", "box");
    node->setStringValue("svg", "M 10 160 L 60 160 L 60 190 L 10 190 Z");
    node->setStringValue("fill", "#ff0000");
    node->setFloatValue("stroke-width", 4);
    mgr->update(0);
    keelson::canvas::ElementPtr path = canvas->getRootGroup()->getElementById("box");
    ASSERT_TRUE(path);
    osg::Drawable* drawable = path->getDrawable();
    ASSERT_TRUE(drawable);

    const osg::BoundingBox box = drawable->getBoundingBox();
    ASSERT_TRUE(box.valid());
    // The points span 10 to 60 and 160 to 190. A stroke 4 wide adds 2 on each side, giving 8 to 62
    // and 158 to 192.
    EXPECT_FLOAT_EQ(box.xMin(), 8);
    EXPECT_FLOAT_EQ(box.yMin(), 158);
    EXPECT_FLOAT_EQ(box.xMax(), 62);
    EXPECT_FLOAT_EQ(box.yMax(), 192);

    struct Visits : osg::DrawableUpdateCallback {
        int count = 0;
        void update(osg::NodeVisitor*, osg::Drawable*) override { ++count; }
    };
    osg::ref_ptr<Visits> visits = new Visits;
    // The counter takes the place of the drawable's own update callback, so the path is not built
    // by the traversal below. The bounds checked before and after therefore come from the points
    // alone.
    drawable->setUpdateCallback(visits.get());
    osg::ref_ptr<KSUpdateVisitor> update = new KSUpdateVisitor;
    // What the camera draws, whether or not it draws in the coming frame.
    osg::Camera* camera = canvas->renderTarget().getCamera();
    ASSERT_EQ(camera->getNumChildren(), 1u);
    camera->getChild(0)->accept(*update);
    EXPECT_EQ(visits->count, 1);

    // New points move the bound with them before any build.
    node->setStringValue("svg", "M 100 20 L 120 20 L 120 40 Z");
    mgr->update(0);
    // The new leftmost point is 100, less half the stroke width: 98.
    EXPECT_FLOAT_EQ(drawable->getBoundingBox().xMin(), 98);
}

// --- the gauge ------------------------------------------------------------------------------

TEST(ODGaugeTest, SizesAreSquareWithoutAHeightAndTheFrameFollowsTheTexture)
{
    ODGauge gauge;
    // A size given without a height is square. The view size follows the texture until setViewSize
    // gives one of its own, which is square by the same rule.
    gauge.setSize(512);
    EXPECT_EQ(gauge.getTextureWidth(), 512);
    EXPECT_EQ(gauge.getTextureHeight(), 512);
    ASSERT_TRUE(gauge.allocRT());
    EXPECT_EQ(gauge.getViewSize(), std::make_pair(512, 512));
    EXPECT_EQ(gauge.getTexture()->getImage()->s(), 512);
    gauge.setViewSize(300);
    EXPECT_EQ(gauge.getViewSize(), std::make_pair(300, 300));
    // On a gauge that is already allocated, a new size takes effect at once: the texture image and
    // the camera viewport change without another allocRT().
    gauge.setSize(128, 64);  // rebuilds: a new texture of the new size
    EXPECT_EQ(gauge.getTexture()->getImage()->s(), 128);
    EXPECT_EQ(gauge.getTexture()->getImage()->t(), 64);
    EXPECT_EQ(gauge.getCamera()->getViewport()->width(), 128);
}

TEST(ODGaugeTest, ImageCoordinatesPutTheOriginTopLeftElseInTheCentre)
{
    ODGauge gauge;
    gauge.setSize(100, 50);
    gauge.allocRT();
    const osg::Vec3 origin(0, 0, 0);
    // The point is multiplied from the left, as OSG matrices expect. Without image coordinates the
    // origin lands at (0, 0), the middle of the target.
    osg::Vec3 ndc = origin * gauge.getCamera()->getProjectionMatrix();
    EXPECT_NEAR(ndc.x(), 0, 1e-6);
    EXPECT_NEAR(ndc.y(), 0, 1e-6);
    gauge.setImageCoordinates(true);
    // The projection is read again from the gauge after the switch. The origin now lands at (-1,
    // 1), which is the top left corner because y points up in normalised device coordinates.
    ndc = origin * gauge.getCamera()->getProjectionMatrix();
    EXPECT_NEAR(ndc.x(), -1, 1e-6);
    EXPECT_NEAR(ndc.y(), 1, 1e-6);
}

TEST(ODGaugeTest, SamplingWarnsOnceAboutTooManyColourSamples)
{
    ODGauge gauge;
    gauge.setSize(64);
    gauge.allocRT();
    // Capturing starts after the allocation, so only messages of the two calls below are counted.
    LogCapture log;
    // Eight colour samples over four coverage samples give the warning. Four over four are
    // allowed, so the second call adds none.
    gauge.setSampling(false, 4, 8);
    gauge.setSampling(false, 4, 4);
    const auto messages = log.take();
    int warnings = 0;
    for (const auto& m : messages)
        warnings += m.text == "ODGauge::setSampling: color_samples > coverage_samples not allowed!";
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(gauge.coverageSamples(), 4);
    EXPECT_EQ(gauge.colorSamples(), 4);
    EXPECT_EQ(gauge.getTexture()->getFilter(osg::Texture::MIN_FILTER), osg::Texture::LINEAR);
    gauge.setSampling(true, 4, 4);  // only the mipmapping changed
    EXPECT_EQ(gauge.getTexture()->getFilter(osg::Texture::MIN_FILTER), osg::Texture::LINEAR_MIPMAP_LINEAR);
}

TEST(ODGaugeTest, StencilSwitchesTheClearMaskWithoutRebuilding)
{
    ODGauge gauge;
    gauge.setSize(64);
    gauge.allocRT();
    osg::Camera* camera = gauge.getCamera();
    // 0x4100 is the colour bit 0x4000 with the depth bit 0x100; the stencil bit 0x400 makes it
    // 0x4500. The camera pointer is compared to show that switching does not rebuild the target.
    EXPECT_EQ(camera->getClearMask(), 0x4100u);
    gauge.setStencilEnabled(true);
    EXPECT_EQ(gauge.getCamera(), camera);
    EXPECT_EQ(camera->getClearMask(), 0x4500u);
    gauge.setStencilEnabled(false);
    EXPECT_EQ(camera->getClearMask(), 0x4100u);
}

TEST(ODGaugeTest, RebuildKeepsTheCameraCullCallbackAndClearReturnsToCreated)
{
    ODGauge gauge;
    gauge.setSize(32);
    osg::ref_ptr<osg::NodeCallback> callback = new osg::NodeCallback;
    gauge.allocRT(callback.get());
    // The reference keeps the old camera alive through the rebuild, so the new one cannot be given
    // the same address and the comparison below means something.
    osg::ref_ptr<osg::Camera> old = gauge.getCamera();
    gauge.rebuild();
    EXPECT_NE(gauge.getCamera(), old.get());
    // The callback was passed only to the first allocRT(); rebuild() has to carry it over to the
    // new camera.
    EXPECT_EQ(gauge.getCamera()->getCullCallback(), callback.get());
    gauge.setRenderEnabled(false);
    EXPECT_EQ(gauge.getCamera()->getNodeMask(), 0u);
    gauge.clear();
    EXPECT_FALSE(gauge.isAvailable());
    EXPECT_FALSE(gauge.getCamera());
    gauge.setRenderEnabled(true);  // nothing to switch: no crash
}

TEST(ODGaugeTest, SizesNoTextureCanHaveAreRefused)
{
    // Zero, a negative side and one past the limit each get a fresh gauge, so no earlier state
    // plays a part. A refused allocation must leave no camera behind.
    for (int side : {0, -5, ODGauge::maxTextureSize() + 1}) {
        ODGauge gauge;
        gauge.setSize(side, 16);
        EXPECT_FALSE(gauge.allocRT()) << side;
        EXPECT_FALSE(gauge.isAvailable());
        EXPECT_FALSE(gauge.getCamera());
    }
}
