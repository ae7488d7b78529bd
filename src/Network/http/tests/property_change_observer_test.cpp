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

TEST_F(ObserverTest, AHeldEntrysMarkIsItsNodesMarkInEveryFrame)
{
    // What a websocket reads from the entry it keeps, against the observer's own answer.
    avSetString("/w/held", "one");
    const KSSharedPtr<const PropertyChangeObserver::Entry> entry = observer.watchEntry("/w/held");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->node.get(), avGetNode("/w/held"));
    EXPECT_EQ(observer.watch("/w/held"), entry->node); // one entry for the path
    const struct { const char* store; bool changed; } frames[] = {
        {nullptr, true}, {nullptr, false}, {"one", false}, {"two", true}, {nullptr, false}, {"three", true}};
    // The watch frame and the next are marked (the last text starts empty); the first
    // frame of the table is that next one.
    observer.detectChanges();
    EXPECT_TRUE(entry->changed);
    observer.clearChanges();
    for (const auto& f : frames) {
        if (f.store)
            avSetString("/w/held", f.store);
        observer.detectChanges();
        EXPECT_EQ(entry->changed, f.changed) << (f.store ? f.store : "(no store)");
        EXPECT_EQ(observer.hasChanged(entry->node.get()), f.changed);
        observer.clearChanges();
    }
    // A server that stops leaves no mark on an entry still held.
    avSetString("/w/held", "four");
    observer.detectChanges();
    observer.clear();
    EXPECT_FALSE(entry->changed);
    EXPECT_EQ(observer.size(), 0u);
    EXPECT_FALSE(observer.watchEntry("/w/bad name!"));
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
