/*
 * Checks label storage, measuring and placement without a GL context, by giving the label code a
 * font whose sizes are fixed numbers. Labels enter a store's queue when they are created or
 * reused; placeLabels then takes them by priority, leaves out those that do not fit, returns the
 * rest and empties the queue. A label that should show in the next frame must therefore be queued
 * again, and the later tests count frames by calling placeLabels repeatedly. Coordinates are
 * pixels from the widget centre with y up, so a 400 x 300 widget spans -200..200 by -150..150.
 */
#include "src/GUI/map/map_labels.hpp"

#include "keelson/debug/exception.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every character 7 pixels wide, lines 12 pixels tall.
class FixedMetrics : public MapLabelMetrics
{
public:
    float stringWidth(const std::string& text) const override { return 7.0f * static_cast<float>(text.size()); }
    int lineHeight() const override { return 12; }
    // Negative because it reaches below the baseline. Its 3 pixels count in the height of a data
    // box but not in that of a plain label, which stays at 12.
    int descender() const override { return -3; }
};

TEST(MapLabels, StoreMisuseThrowsAndReuseAnswersWhetherTheLabelExists)
{
    MapLabelStore store;
    EXPECT_FALSE(store.reuseLabel(MapLabelKeys::object(7)));
    EXPECT_THROW(store.moveLabel(MapLabelKeys::object(7), 1, 2), ks_exception);
    store.createLabel(MapLabelKeys::object(7));
    EXPECT_THROW(store.createLabel(MapLabelKeys::object(7)), ks_exception);
    EXPECT_TRUE(store.reuseLabel(MapLabelKeys::object(7)));
    EXPECT_NO_THROW(store.moveLabel(MapLabelKeys::object(7), 1, 2));
    // One entry comes from createLabel and one from the successful reuseLabel. The refused
    // creation and the failed reuse add none, and moving a label does not queue it.
    EXPECT_EQ(store.queue().size(), 2u);
}

TEST(MapLabels, KeysOfRoutesMeasureLineTrafficAndObjectsNeverCollide)
{
    EXPECT_NE(MapLabelKeys::route(0), MapLabelKeys::kMeasureLine);
    EXPECT_NE(MapLabelKeys::route(3), MapLabelKeys::object(3));
    EXPECT_NE(MapLabelKeys::object(0), MapLabelKeys::traffic(0));
    EXPECT_NE(MapLabelKeys::traffic(0), MapLabelKeys::kMeasureLine);
    EXPECT_EQ(MapLabelKeys::route(4), 8);
}

TEST(MapLabels, MeasuresLabelAndDataTexts)
{
    FixedMetrics m;
    MapLabel label;
    label.setLabelText("CYVR");
    EXPECT_EQ(label.width(m), 28);
    EXPECT_EQ(label.height(m), 12);
    label.setDataText("CYVR\nVancouver Intl");
    label.setDataVisible(true);
    // The longest line sets the width: "Vancouver Intl" has 14 characters, so 98 pixels plus 6 of
    // border make 104. The height is two lines of 12, the descender's 3 and the border's 6, which
    // is 33.
    EXPECT_EQ(label.width(m), 14 * 7 + 6);
    EXPECT_EQ(label.height(m), 2 * 12 + 3 + 6);

    MapLabel empty;
    EXPECT_EQ(empty.width(m), -1);
    EXPECT_EQ(empty.height(m), -1);
    EXPECT_TRUE(empty.isClipped(m, 400, 300));
    empty.setDataVisible(true); // no data text: stays in label mode
    EXPECT_FALSE(empty.dataVisible());
}

TEST(MapLabels, AnchorModesPlaceTheBox)
{
    FixedMetrics m;
    // The high digit of a mode places the box vertically (1 below, 2 centred, 3 above), the low
    // digit horizontally (1 right, 2 centred, 3 left). For 0x13 with offset 5 and a 28 x 12 text,
    // x0 is 100 - 5 - 28 = 67 and y0 is 50 - 5 - 12 = 33.
    const struct {
        int mode, offset;
        MapLabel::Box box;
    } cases[] = {
        {0x21, 10, {110, 44, 138, 56}}, // right of, centred vertically
        {0x12, 6, {86, 32, 114, 44}},   // centred horizontally, below
        {0x32, 12, {86, 62, 114, 74}},  // centred horizontally, above
        {0x13, 5, {67, 33, 95, 45}},    // left of, below
    };
    for (const auto& c : cases) {
        MapLabel label;
        label.setLabelText("ABCD");
        label.setAnchor(100, 50);
        label.setAnchorMode(c.mode, c.offset);
        const MapLabel::Box b = label.box(m);
        EXPECT_EQ(b.x0, c.box.x0) << c.mode;
        EXPECT_EQ(b.y0, c.box.y0) << c.mode;
        EXPECT_EQ(b.x1, c.box.x1) << c.mode;
        EXPECT_EQ(b.y1, c.box.y1) << c.mode;
    }
}

TEST(MapLabels, ClipTestKeepsLabelsTouchingTheWidget)
{
    FixedMetrics m;
    MapLabel label;
    label.setLabelText("ABCD"); // 28 x 12, right of the anchor by 10
    label.setAnchor(-200 - 38, 0); // right edge at x = -200, the left edge of a 400-wide widget
    EXPECT_FALSE(label.isClipped(m, 400, 300));
    label.setAnchor(-200 - 39, 0);
    EXPECT_TRUE(label.isClipped(m, 400, 300));
}

TEST(MapLabels, OnOneBoxTheHigherPriorityIsPlaced)
{
    FixedMetrics m;
    MapLabelStore store;
    MapLabel* low = store.createLabel(1);
    MapLabel* high = store.createLabel(3);
    for (MapLabel* label : {low, high})
        label->setLabelText("SAME");
    low->setPriority(10);
    high->setPriority(20);
    const auto placed = store.placeLabels(m, 400, 300, false);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0], high);
    // Placing empties the queue even of labels that lost their place.
    EXPECT_TRUE(store.queue().empty());
}

TEST(MapLabels, DataBoxesForTheFirst25OfAtMost50)
{
    FixedMetrics m;
    MapLabelStore store;
    for (int i = 0; i < 60; ++i) {
        MapLabel* label = store.createLabel(MapLabelKeys::object(i));
        label->setLabelText("L" + std::to_string(i));
        label->setDataText("D\nx");
        label->setPriority(1000 - i);
        // The grid steps of 40 by 45 exceed both the 13 x 33 data boxes and the label texts, at
        // most 21 x 12, so no overlap drops a label and only the two limits decide the counts.
        label->setAnchor(-190 + (i % 10) * 40, -140 + (i / 10) * 45);
    }
    const auto placed = store.placeLabels(m, 400, 300, true);
    ASSERT_EQ(placed.size(), 50u);
    // Drawn in reverse order of placement: the most important last.
    EXPECT_EQ(placed.back()->labelText(), "L0");
    int boxed = 0;
    for (const MapLabel* label : placed)
        boxed += label->dataVisible();
    EXPECT_EQ(boxed, 25);
    for (int i = 0; i < 25; ++i)
        EXPECT_TRUE(placed[49 - i]->dataVisible()) << i;
}

TEST(MapLabels, DataBoxThatOverlapsFallsBackToItsLabelText)
{
    FixedMetrics m;
    MapLabelStore store;
    MapLabel* first = store.createLabel(1);
    first->setLabelText("AAAA");
    first->setPriority(2);
    first->setAnchor(0, 0);
    MapLabel* second = store.createLabel(3);
    second->setLabelText("B");
    second->setDataText("a long data line\nand another");
    second->setPriority(1);
    // The first label covers y -6..6. The second's text covers 14..26 and clears it, but its 33
    // pixel tall data box, centred on 20, reaches down to about 4.
    second->setAnchor(0, 20); // its data box reaches the first label, its label text does not
    const auto placed = store.placeLabels(m, 400, 300, true);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_FALSE(second->dataVisible());
}

TEST(MapLabels, UnusedLabelIsDeletedAtTheHundredthFrame)
{
    FixedMetrics m;
    MapLabelStore store;
    store.labelForKey(5)->setLabelText("OLD");
    store.placeLabels(m, 400, 300, false);
    for (int frame = 0; frame < 99; ++frame)
        store.placeLabels(m, 400, 300, false);
    EXPECT_TRUE(store.has(5)); // 99 unused frames
    store.placeLabels(m, 400, 300, false);
    EXPECT_FALSE(store.has(5)); // the 100th
    // Asking for the key again makes a fresh label, so the old text is gone.
    EXPECT_EQ(store.labelForKey(5)->labelText(), "");
}

// A walk's labels queued again each frame live as if found each frame; any deletion, aged or
// cleared, shows in removals(), which is what tells a holder of label pointers to walk anew.
TEST(MapLabels, RequeuedLabelsStayAliveAndEveryDeletionIsCounted)
{
    FixedMetrics m;
    MapLabelStore store;
    MapLabel* kept = store.createLabel(1);
    kept->setLabelText("KEPT");
    kept->setAnchor(10, 10);
    store.createLabel(2)->setLabelText("GONE");
    store.createLabel(3)->setLabelText("GONE");
    // Copied before placeLabels empties the queue; the first entry is the label created first. The
    // pointers stay valid only while the store keeps that label, which requeueing it each frame
    // ensures.
    const std::vector<MapLabel*> walked(store.queue().begin(), store.queue().begin() + 1);
    store.placeLabels(m, 400, 300, false);
    const uint64_t before = store.removals();
    for (int frame = 0; frame < 100; ++frame) {
        store.requeue(walked);
        ASSERT_EQ(store.queue().size(), 1u);
        const std::vector<MapLabel*> placed = store.placeLabels(m, 400, 300, false);
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_EQ(placed[0], kept);
    }
    EXPECT_TRUE(store.has(1));
    EXPECT_FALSE(store.has(2));
    EXPECT_FALSE(store.has(3));
    // Labels 2 and 3 aged out during the 100 frames; clearing then deletes the one left, making
    // three.
    EXPECT_EQ(store.removals(), before + 2);
    store.clearLabels();
    EXPECT_EQ(store.removals(), before + 3);
}

} // namespace
