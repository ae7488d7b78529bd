// The render-to-image hand-over without a renderer: who is served, in which order, how often,
// and that listeners may subscribe, unsubscribe or fail inside their own delivery.

#include "keelson/canvas/canvas_image_callback.hpp"
#include "keelson/misc/tests/log_capture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

using namespace keelson::canvas;
using keelson::testing::LogCapture;

namespace {

// Each image is stored before the hook runs, so a hook can tell its first delivery by
// images.size() == 1. Holding references also keeps earlier images alive for pointer comparisons.
struct Listener : CanvasImageReadyListener {
    std::function<void(Listener&)> onImage;
    std::vector<osg::ref_ptr<osg::Image>> images;
    void imageReady(osg::ref_ptr<osg::Image> image) override
    {
        images.push_back(image);
        if (onImage)
            onImage(*this);
    }
};

class ImageCallbackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The clock is one setting for the whole process and this one captures the fixture, so
        // TearDown has to reset it. It is installed before the callback is made because the first
        // interval counts from then, at 50.
        CanvasImageCallback::setClock([this] { return now; });
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->allocateImage(4, 2, 1, GL_RGB, GL_UNSIGNED_BYTE, 1);
        image->data()[0] = 7;
        callback = new CanvasImageCallback(image.get());
    }
    void TearDown() override { CanvasImageCallback::setClock(nullptr); }
    // Moves the clock forward before calling the callback as a camera would, so a plain draw() is
    // always due.
    void draw(double after = CanvasImageCallback::kMinInterval)
    {
        now += after;
        osg::RenderInfo info;
        (*callback)(info);
    }

    double now = 50;
    osg::ref_ptr<CanvasImageCallback> callback;
};

} // namespace

TEST_F(ImageCallbackTest, EachSubscriptionGetsOneCopyAtMostEightTimesASecond)
{
    Listener a, b;
    callback->subscribe(&a);
    callback->subscribe(&b);
    // At 50.124 the 0.125 s interval has not passed, so both subscriptions go on waiting; the next
    // draw reaches 50.125 and serves them.
    draw(0.124);
    EXPECT_TRUE(a.images.empty());
    draw(0.001);
    ASSERT_EQ(a.images.size(), 1u);
    ASSERT_EQ(b.images.size(), 1u);
    // Both listeners share a single copy, which is a different object from the image the callback
    // draws into.
    EXPECT_EQ(a.images[0], b.images[0]);
    EXPECT_NE(a.images[0].get(), callback->image());
    EXPECT_EQ(a.images[0]->data()[0], 7);
    EXPECT_EQ(callback->subscriberCount(), 0u);
    draw();
    EXPECT_EQ(a.images.size(), 1u);
}

TEST_F(ImageCallbackTest, ListenersMaySubscribeUnsubscribeAndFailInsideTheirDelivery)
{
    std::vector<const Listener*> order;
    Listener again, quits, failing, later;
    again.onImage = [&](Listener& self) {
        order.push_back(&self);
        if (self.images.size() == 1)
            callback->subscribe(&self);  // served at the next delivery, no deadlock
    };
    quits.onImage = [&](Listener& self) {
        order.push_back(&self);
        callback->unsubscribe(&later);  // not yet served: never served
        callback->unsubscribe(&self);
    };
    failing.onImage = [&](Listener& self) {
        order.push_back(&self);
        throw std::runtime_error("listener broke");
    };
    later.onImage = [&](Listener& self) { order.push_back(&self); };
    // Delivery runs backwards through this list: quits, the null entry, failing, again. The first
    // subscriber, later, would come last, which gives quits time to remove it.
    callback->subscribe(&later);
    callback->subscribe(&again);
    callback->subscribe(&failing);
    callback->subscribe(nullptr);
    callback->subscribe(&quits);

    LogCapture log;
    draw();
    const auto messages = log.take();
    // The latest subscriber first; the failing one and the null entry are dropped all the same.
    EXPECT_EQ(order, (std::vector<const Listener*>{&quits, &failing, &again}));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "CanvasImageCallback subscriber null");
    EXPECT_EQ(messages[1].text, "CanvasImageCallback: a subscriber failed: listener broke");
    // The one left is again, which subscribed anew during its delivery. The next draw gives it a
    // second image, and with two images it does not subscribe again.
    EXPECT_EQ(callback->subscriberCount(), 1u);
    draw();
    EXPECT_EQ(again.images.size(), 2u);
    EXPECT_EQ(failing.images.size(), 1u);
    EXPECT_TRUE(later.images.empty());
}
