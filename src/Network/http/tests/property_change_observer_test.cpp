// The change observer over the global property tree, one frame at a time.

#include "src/Network/http/property_change_observer.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"

#include <gtest/gtest.h>

namespace aerovane::http {
namespace {

class ObserverTest : public avtest::GlobalsTest
{
protected:
    // One server update around whatever the frame's connections do.
    template <class F>
    bool frame(const KSPropertyNode* node, F&& during)
    {
        observer.detectChanges();
        during();
        const bool changed = observer.hasChanged(node);
        observer.clearChanges();
        return changed;
    }
    bool frame(const KSPropertyNode* node)
    {
        return frame(node, [] {});
    }

    PropertyChangeObserver observer;
};

TEST_F(ObserverTest, ANewWatchIsChangedInItsFrameAndTheNextThenOnlyOnChange)
{
    avSetString("/w/text", "abc");
    const KSPropertyNode* target = avGetNode("/w/text");
    KSPropertyNode_ptr node;
    EXPECT_TRUE(frame(target, [&] { node = observer.watch("/w/text"); })); // the frame of the watch
    EXPECT_EQ(node.get(), target);
    EXPECT_TRUE(frame(node.get()));  // and the next: its last value started empty
    EXPECT_FALSE(frame(node.get()));
    avSetString("/w/text", "abc");   // written again unchanged
    EXPECT_FALSE(frame(node.get()));
    avSetString("/w/text", "abd");
    EXPECT_TRUE(frame(node.get()));
    EXPECT_FALSE(frame(node.get()));
}

TEST_F(ObserverTest, OnePathIsOneEntryAndRefusedPathsAddNone)
{
    KSPropertyNode_ptr first = observer.watch("/w/a");
    KSPropertyNode_ptr second = observer.watch("/w/a");
    EXPECT_EQ(first, second);
    EXPECT_EQ(observer.size(), 1u);
    EXPECT_TRUE(avGetNode("/w/a")); // made when missing

    avtest::LogCapture log;
    EXPECT_FALSE(observer.watch("/w/bad name!"));
    EXPECT_EQ(observer.size(), 1u);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "httpd: can't observer '/w/bad name!'. Invalid name."));
}

TEST_F(ObserverTest, AnEntryGoesOnceNobodyButItHoldsTheNode)
{
    KSPropertyNode_ptr held = observer.watch("/w/gone");
    avGetNode("/w")->removeChild("gone");
    observer.detectChanges();
    EXPECT_EQ(observer.size(), 1u); // a websocket still holds it
    held = nullptr;
    observer.detectChanges();
    EXPECT_EQ(observer.size(), 0u);
}

} // namespace
} // namespace aerovane::http
