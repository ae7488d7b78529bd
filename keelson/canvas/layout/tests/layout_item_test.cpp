/*
 * Checks the size, margin, alignment, placement and visibility rules of single layout items, then
 * how a layout divides a length among entries. The item tests watch a TestItem through its
 * placement count and its area, and put it into a box where a parent or a remembered layout
 * matters. The distribution tests work without items: entries() turns rows of numbers into
 * LayoutEntry records and adds up their totals, and distribute() then writes a size and a padding
 * into the visible ones. The tests share no objects; the global log priority, which one of them
 * changes, is put back there.
 */
#include "layout_test_items.hpp"

#include "keelson/canvas/layout/box_layout.hpp"
#include "keelson/misc/tests/log_capture.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace keelson::canvas;
using layouttest::TestItem;

namespace {

// Stands both for "no maximum" and for the value at which sums stop growing.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Looks for the text anywhere in a message, so callers can pass just the telling part.
bool logged(const std::vector<keelson::testing::LoggedMessage>& messages, const std::string& text)
{
    for (const auto& m : messages)
        if (m.text.find(text) != std::string::npos)
            return true;
    return false;
}

}  // namespace

TEST(LayoutItemTest, NewItemIsVisibleFillingAndUnplaced)
{
    KSSharedPtr<LayoutItem> item(new LayoutItem);
    EXPECT_TRUE(item->isVisible());
    EXPECT_FALSE(item->isExplicitlyHidden());
    EXPECT_EQ(item->alignment(), LayoutItem::AlignFill);
    EXPECT_EQ(item->sizeHint(), LayoutSize(0, 0));
    EXPECT_EQ(item->minimumSize(), LayoutSize(0, 0));
    EXPECT_EQ(item->maximumSize(), LayoutItem::UnboundedSize);
    // Left and top lie beyond right and bottom, so no real rectangle equals this one and the first
    // setGeometry() counts as a change.
    EXPECT_EQ(item->geometry(), LayoutRect(kMax, kMax, -kMax, -kMax));
    // Must follow the three size queries: together they clear the low three bits, turning 0x37
    // into 0x30.
    EXPECT_EQ(item->flags(), 0x37u & ~0x07u);  // the size queries cleared their flags
    EXPECT_EQ(item->heightForWidth(100), -1);
    // The unplaced, inverted geometry has no contents area.
    EXPECT_EQ(item->contentsRect().size(), LayoutSize(0, 0));
}

TEST(LayoutItemTest, MarginsAddToSizesAndSaturate)
{
    KSSharedPtr<TestItem> item(new TestItem({20, 10}));
    // 5 on each side: 20 + 10 = 30 and 10 + 10 = 20. The unbounded maximum stays as it is instead
    // of overflowing.
    item->setContentsMargin(5);
    EXPECT_EQ(item->sizeHint(), LayoutSize(30, 20));
    EXPECT_EQ(item->maximumSize(), LayoutItem::UnboundedSize);
    // Four different margins, so that a swapped side shows. The widths add 1 + 3 and the heights 2
    // + 4; the contents below run from 10 + 1 and 10 + 2 to 110 - 3 and 60 - 4.
    item->setContentsMargins(ContentsMargins(1, 2, 3, 4));
    EXPECT_EQ(item->minimumSize(), LayoutSize(4, 6));
    item->setGeometry({10, 10, 110, 60});
    EXPECT_EQ(item->contentsRect(), LayoutRect(11, 12, 107, 56));

    // Height for width: margins taken off the width and put back on the height, once each,
    // also for the minimum height for width the base derives from it.
    item->area = 1000;
    // 104 - 4 leaves a width of 100, the area gives a height of 10, and 6 comes back on top: 16.
    // Margins applied twice would give 1000 / 96 + 12 = 22.
    EXPECT_EQ(item->heightForWidth(104), 1000 / 100 + 6);
    EXPECT_EQ(item->minimumHeightForWidth(104), 1000 / 100 + 6);

    // Sums clamp at both ends of int32, and adding 0 at the lower limit must not count as an
    // underflow.
    struct Case {
        int32_t a, b, sum;
    } cases[] = {
        {1, 2, 3}, {kMax, 1, kMax}, {kMax - 1, 5, kMax}, {kMin, -1, kMin}, {kMin + 2, -5, kMin}, {kMin, 0, kMin}, {-3, 0, -3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(saturatedAdd(c.a, c.b), c.sum) << c.a << " + " << c.b;
}

TEST(LayoutItemTest, AlignmentRectPlacesByAlignment)
{
    // The item has a hint of 20x10 and a maximum of 40x40 in a 100x50 rectangle. Filling grows to
    // the maximum and centres the rest: (100 - 40) / 2 = 30 and (50 - 40) / 2 = 5. An aligned axis
    // uses the hint instead. AlignRight alone leaves the vertical axis filling, hence 5 to 45.
    // With opposite flags set, right wins over left and bottom over top.
    struct Case {
        uint8_t alignment;
        LayoutRect expected;
    } cases[] = {
        {LayoutItem::AlignFill, {30, 5, 70, 45}},
        {LayoutItem::AlignLeft | LayoutItem::AlignTop, {0, 0, 20, 10}},
        {LayoutItem::AlignCenter, {40, 20, 60, 30}},
        {LayoutItem::AlignRight, {80, 5, 100, 45}},
        {LayoutItem::AlignRight | LayoutItem::AlignLeft | LayoutItem::AlignBottom | LayoutItem::AlignTop, {80, 40, 100, 50}},
    };
    for (const auto& c : cases) {
        KSSharedPtr<TestItem> item(new TestItem({20, 10}, {0, 0}, {40, 40}));
        item->setAlignment(c.alignment);
        EXPECT_EQ(item->alignmentRect({0, 0, 100, 50}), c.expected) << int(c.alignment);
    }
    // Bigger than the rectangle: held to it.
    KSSharedPtr<TestItem> big(new TestItem({500, 500}, {0, 0}, {1000, 1000}));
    big->setAlignment(LayoutItem::AlignLeft | LayoutItem::AlignTop);
    EXPECT_EQ(big->alignmentRect({0, 0, 100, 50}), LayoutRect(0, 0, 100, 50));
}

TEST(LayoutItemTest, GeometryPlacesOnlyWhenChangedOrInvalidated)
{
    KSSharedPtr<TestItem> item(new TestItem({0, 0}));
    item->setGeometry({0, 0, 10, 10});
    EXPECT_EQ(item->placements, 1);
    // A plain item keeps its layout flag set, so it is told again; a layout is not.
    KSSharedPtr<HBoxLayout> box(new HBoxLayout);
    KSSharedPtr<TestItem> child(new TestItem({10, 10}));
    box->addItem(child);
    box->setGeometry({0, 0, 100, 20});
    box->setGeometry({0, 0, 100, 20});
    // The box has nothing pending and gets the same rectangle, so it doesn't reach its child a
    // second time.
    EXPECT_EQ(child->placements, 1);
    // Marks the box as needing layout, so the same rectangle now goes through to the child.
    box->invalidate();
    box->setGeometry({0, 0, 100, 20});
    EXPECT_EQ(child->placements, 2);

    // Hidden: the geometry is stored, the contents are placed once it shows again.
    KSSharedPtr<TestItem> hidden(new TestItem({0, 0}));
    hidden->setVisible(false);
    hidden->setGeometry({0, 0, 5, 5});
    EXPECT_EQ(hidden->geometry(), LayoutRect(0, 0, 5, 5));
    EXPECT_EQ(hidden->placements, 0);
    hidden->setVisible(true);
    // The rectangle is the same as before, so the placement left pending while hidden is what gets
    // the contents placed, and just once.
    hidden->setGeometry({0, 0, 5, 5});
    EXPECT_EQ(hidden->placements, 1);
}

TEST(LayoutItemTest, HiddenParentHidesItemWithoutHidingItExplicitly)
{
    KSSharedPtr<VBoxLayout> box(new VBoxLayout);
    KSSharedPtr<TestItem> a(new TestItem({1, 1})), b(new TestItem({1, 1}));
    box->addItem(a);
    box->addItem(b);
    // One child is hidden by itself and the other only through the box; showing the box again must
    // bring back the second alone.
    b->setVisible(false);
    box->setVisible(false);
    EXPECT_FALSE(a->isVisible());
    EXPECT_FALSE(a->isExplicitlyHidden());
    box->setVisible(true);
    EXPECT_TRUE(a->isVisible());
    EXPECT_FALSE(b->isVisible());
    EXPECT_TRUE(b->isExplicitlyHidden());
    // A parent that is gone reads as none.
    KSSharedPtr<TestItem> orphan(new TestItem({1, 1}));
    {
        // This scope holds the only lasting reference to the box, so leaving it destroys the box
        // while the item lives on.
        KSSharedPtr<HBoxLayout> gone(new HBoxLayout);
        gone->addItem(orphan);
        EXPECT_EQ(orphan->getParent(), gone);
    }
    EXPECT_FALSE(orphan->getParent());
    EXPECT_TRUE(orphan->isVisible());
}

// --- distribute -----------------------------------------------------------------------------

// Exposes distribute() to drive it with entries made by hand.
class DistributeProbe : public BoxLayout
{
public:
    DistributeProbe() : BoxLayout(LeftToRight) {}
    using Layout::distribute;
};

// One row of a distribution case, with lengths along a single axis. An aligned entry may grow
// beyond its maximum when space is left over.
struct Spec {
    int32_t hint, minimum, maximum, stretch;
    bool aligned;
};

// Adds to the totals in space instead of resetting them, so pass a fresh entry for each call. The
// length to share, space.size, is left to the caller.
std::vector<LayoutEntry> entries(const std::vector<Spec>& specs, LayoutEntry& space)
{
    std::vector<LayoutEntry> out;
    for (const Spec& s : specs) {
        LayoutEntry e;
        e.size_hint = s.hint;
        e.min_size = s.minimum;
        e.max_size = s.maximum;
        e.stretch = s.stretch;
        // Without VISIBLE, distribute() passes an entry over.
        e.flags = LayoutEntry::VISIBLE | (s.aligned ? LayoutEntry::ALIGNED : 0);
        // Plain addition would overflow as soon as two unbounded maxima meet.
        space.size_hint = saturatedAdd(space.size_hint, s.hint);
        space.min_size = saturatedAdd(space.min_size, s.minimum);
        space.max_size = saturatedAdd(space.max_size, s.maximum);
        out.push_back(e);
    }
    return out;
}

TEST(LayoutDistributeTest, SharesSpaceByHintsStretchAndMaxima)
{
    // Three hints of 20 leave 40 of 100, shared as 14, 13 and 13. With stretch, the entry without
    // a factor keeps its 20 and the whole remaining 80 is split 1 to 2: 26 and 54. For 45, the
    // minima take 30 and the other 15 adds 5 to each. A maximum of 25 passes the rest to its
    // neighbour, 75.
    struct Case {
        const char* what;
        int32_t space;
        std::vector<Spec> specs;
        // Maxima of 3 * 100 leave 200 of 500. Without an aligned entry this makes four gaps of 50:
        // one before each entry, as its padding, and one after the last. An aligned entry takes
        // all 200 and ends at 300. When space is below the minima, the sizes may add up to more
        // than it: 10 + 15 for 20.
        std::vector<int32_t> sizes, gaps;
    } cases[] = {
        {"evenly beyond the hints", 100, {{20, 10, kMax, 0, false}, {20, 10, kMax, 0, false}, {20, 10, kMax, 0, false}},
         {34, 33, 33}, {0, 0, 0}},
        {"by stretch", 100, {{20, 10, kMax, 1, false}, {20, 10, kMax, 0, false}, {20, 10, kMax, 2, false}},
         {26, 20, 54}, {0, 0, 0}},
        {"below the hints, towards them", 45, {{20, 10, kMax, 0, false}, {20, 10, kMax, 0, false}, {20, 10, kMax, 0, false}},
         {15, 15, 15}, {0, 0, 0}},
        {"capped at a maximum", 100, {{20, 10, 25, 0, false}, {20, 10, kMax, 0, false}}, {25, 75}, {0, 0}},
        {"excess as gaps", 500, {{50, 10, 100, 0, false}, {50, 10, 100, 0, false}, {50, 10, 100, 0, false}},
         {100, 100, 100}, {50, 50, 50}},
        {"excess to the aligned entry", 500, {{50, 10, 100, 0, false}, {50, 10, 100, 0, true}, {50, 10, 100, 0, false}},
         {100, 300, 100}, {0, 0, 0}},
        {"less than the minima: every entry its minimum", 20, {{20, 10, kMax, 0, false}, {20, 15, kMax, 0, false}},
         {10, 15}, {0, 0}},
        {"huge sizes saturate", kMax, {{kMax, kMax - 5, kMax, 1, false}, {kMax, 10, kMax, 1, false}}, {kMax, kMax}, {0, 0}},
    };
    KSSharedPtr<DistributeProbe> layout(new DistributeProbe);
    for (const auto& c : cases) {
        LayoutEntry space;
        std::vector<LayoutEntry> items = entries(c.specs, space);
        space.size = c.space;
        layout->distribute(items, space);
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].size, c.sizes[i]) << c.what << " #" << i;
            EXPECT_EQ(items[i].padding, c.gaps[i]) << c.what << " #" << i;
        }
    }
}

TEST(LayoutDistributeTest, WarnsAndKeepsHiddenEntries)
{
    KSSharedPtr<DistributeProbe> layout(new DistributeProbe);
    LayoutEntry space;
    std::vector<LayoutEntry> items = entries({{20, 10, kMax, 0, false}, {20, 10, kMax, 0, false}}, space);
    // Clearing the flags hides the entry; 7 and 3 are marker values that must come through
    // untouched.
    items[1].flags = 0;
    items[1].size = 7;
    items[1].padding = 3;
    space.size = 5;
    // Too little room is said at the debug level only: a box too small for its items is laid
    // out again at every resize, and a warning each time would flood the log.
    const int32_t priority = ksLogStream().getLogPriority();
    // The priority is global to the process, so the old value is saved first and put back after
    // the two calls.
    ksLogStream().setLogPriority(KS_DEBUG);
    keelson::testing::LogCapture debugLog(KS_DEBUG);
    keelson::testing::LogCapture warnings;
    layout->distribute(items, space);
    // A copy, so the second call leaves the results checked below alone.
    std::vector<LayoutEntry> again = items;
    ksLogStream().setLogPriority(KS_WARN);
    layout->distribute(again, space);  // filtered at the shown level: nothing reaches a sink
    ksLogStream().setLogPriority(priority);
    const std::vector<keelson::testing::LoggedMessage> shown = warnings.take();
    const std::vector<keelson::testing::LoggedMessage> all = debugLog.take();
    EXPECT_FALSE(logged(shown, "not enough size"));
    size_t told = 0;
    for (const auto& m : all)
        if (m.text.find("Layout: not enough size (not implemented)") != std::string::npos) {
            ++told;
            EXPECT_EQ(m.priority, KS_DEBUG);
        }
    // Two calls, one message: the call made at KS_WARN must add none.
    EXPECT_EQ(told, 1u);
    EXPECT_EQ(items[0].size, 10);
    EXPECT_EQ(items[1].size, 7);
    EXPECT_EQ(items[1].padding, 3);

    // Space left but every entry at its limit.
    LayoutEntry tight;
    std::vector<LayoutEntry> capped = entries({{20, 10, 30, 0, false}}, tight);
    // The only entry stops at 30 of 50, but the raised total hides this from distribute(). It then
    // has 20 left with nothing able to grow, and must end with a message instead of looping on.
    tight.max_size = kMax;  // totals that claim more room than the entries take
    tight.size = 50;
    keelson::testing::LogCapture log2;
    layout->distribute(capped, tight);
    EXPECT_TRUE(logged(log2.take(), "space left, but no more items?"));
    EXPECT_EQ(capped[0].size, 30);
}
