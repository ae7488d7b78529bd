// A watched window: the frame's look at it sends nothing to the server, moves and resizes do
// not pile up in the connection's queue, the connection's own selection is kept, and a
// window another client destroys is seen gone at the next look; a window gone before its
// watch starts is found gone, with no error reaching the process's handler.

#include "keelson/platform/virtual_display.hpp"
#include "keelson/platform/x_window.hpp"

#include <gtest/gtest.h>

// After the test framework: the X headers' macros (None, Bool) clash with its names.
#include <X11/Xlib.h>

#include <memory>

namespace kp = keelson::platform;

namespace {

int errorsSeen = 0;
int countError(Display*, XErrorEvent*)
{
    ++errorsSeen;
    return 0;
}

class XWindowWatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        display = kp::VirtualDisplay::start("640x480x24");
        ASSERT_TRUE(display);
        ours = XOpenDisplay(display->name().c_str());
        other = XOpenDisplay(display->name().c_str());
        ASSERT_NE(ours, nullptr);
        ASSERT_NE(other, nullptr);
        // Set once, before the first watch puts its own handler in front of it: the watches
        // hand on every error they do not keep out.
        static const bool counting = (XSetErrorHandler(countError), true);
        (void)counting;
        errorsSeen = 0;
    }

    void TearDown() override
    {
        if (other)
            XCloseDisplay(other);
        if (ours)
            XCloseDisplay(ours);
    }

    // A window made on our connection, with keys selected there as the library's are.
    Window makeWindow()
    {
        XSetWindowAttributes attributes{};
        attributes.event_mask = KeyPressMask;
        const Window window = XCreateWindow(ours, DefaultRootWindow(ours), 0, 0, 100, 100, 0, CopyFromParent,
                                            InputOutput, CopyFromParent, CWEventMask, &attributes);
        XSync(ours, False);
        return window;
    }

    std::unique_ptr<kp::VirtualDisplay> display;
    Display* ours = nullptr;
    Display* other = nullptr;
};

} // namespace

TEST_F(XWindowWatchTest, AWatchedWindowIsLookedAtWithoutARequestAndSeenGoneOnceDestroyed)
{
    const Window window = makeWindow();
    ASSERT_TRUE(kp::xWatchWindow(ours, window));
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(ours, window, &attributes), 0);
    EXPECT_EQ(attributes.your_event_mask, KeyPressMask | StructureNotifyMask) << "the keys stay selected";

    // Another client maps, moves and resizes it: the looks find it there, send nothing, and
    // leave none of its structure events queued.
    const struct {
        const char* step;
        void (*change)(Display*, Window);
    } steps[] = {
        {"still", [](Display*, Window) {}},
        {"mapped", [](Display* d, Window w) { XMapWindow(d, w); }},
        {"moved", [](Display* d, Window w) { XMoveWindow(d, w, 40, 30); }},
        {"resized", [](Display* d, Window w) { XResizeWindow(d, w, 300, 200); }},
        {"moved and resized", [](Display* d, Window w) { XMoveResizeWindow(d, w, 5, 5, 120, 90); }},
        {"unmapped", [](Display* d, Window w) { XUnmapWindow(d, w); }},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        s.change(other, window);
        XSync(other, False);
        const unsigned long next = NextRequest(ours);
        EXPECT_FALSE(kp::xWatchedWindowDestroyed(ours, window));
        EXPECT_EQ(NextRequest(ours), next) << "a look sent a request";
        EXPECT_EQ(XQLength(ours), 0);
    }

    XDestroyWindow(other, window);
    XSync(other, False);
    const unsigned long next = NextRequest(ours);
    EXPECT_TRUE(kp::xWatchedWindowDestroyed(ours, window));
    EXPECT_EQ(NextRequest(ours), next);
    EXPECT_EQ(errorsSeen, 0);
}

TEST_F(XWindowWatchTest, AWindowGoneBeforeItsWatchIsFoundGoneWithoutAnError)
{
    const Window window = makeWindow();
    XDestroyWindow(other, window);
    XSync(other, False);
    EXPECT_FALSE(kp::xWatchWindow(ours, window));
    XSync(ours, False);
    EXPECT_EQ(errorsSeen, 0);

    EXPECT_FALSE(kp::xWatchWindow(nullptr, window));
    EXPECT_FALSE(kp::xWatchWindow(ours, 0));
    EXPECT_TRUE(kp::xWatchedWindowDestroyed(nullptr, window));
    EXPECT_TRUE(kp::xWatchedWindowDestroyed(ours, 0));
}
