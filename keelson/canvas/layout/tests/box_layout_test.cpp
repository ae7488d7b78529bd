#include "layout_test_items.hpp"

#include "keelson/canvas/layout/box_layout.hpp"
#include "keelson/misc/tests/log_capture.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace keelson::canvas;
using layouttest::TestItem;

namespace {

using Item = KSSharedPtr<TestItem>;

Item item(int32_t hint, int32_t minimum = 10)
{
    return Item(new TestItem({hint, 20}, {minimum, 10}));
}

struct Span {
    int32_t from, to;
    bool operator==(const Span&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Span& s) { return out << s.from << ".." << s.to; }

std::vector<Span> spansX(const std::vector<Item>& items)
{
    std::vector<Span> out;
    for (const Item& i : items)
        out.push_back({i->geometry().l(), i->geometry().r()});
    return out;
}

}  // namespace

TEST(BoxLayoutTest, NewBoxesAndEmptyBox)
{
    KSSharedPtr<HBoxLayout> h(new HBoxLayout);
    KSSharedPtr<VBoxLayout> v(new VBoxLayout);
    EXPECT_EQ(h->direction(), BoxLayout::LeftToRight);
    EXPECT_EQ(v->direction(), BoxLayout::TopToBottom);
    EXPECT_EQ(h->spacing(), 5);
    h->setContentsMargin(3);
    EXPECT_EQ(h->minimumSize(), LayoutSize(6, 6));
    EXPECT_EQ(h->sizeHint(), LayoutSize(6, 6));
    EXPECT_EQ(h->maximumSize(), LayoutSize(6, 6));
    h->setGeometry({0, 0, 100, 100});  // nothing to place
}

TEST(BoxLayoutTest, PlacesCellsInEveryDirection)
{
    struct Case {
        BoxLayout::Direction dir;
        std::vector<Span> cells;
    } cases[] = {
        {BoxLayout::LeftToRight, {{0, 64}, {69, 132}, {137, 200}}},
        {BoxLayout::RightToLeft, {{136, 200}, {68, 131}, {0, 63}}},
        {BoxLayout::TopToBottom, {{0, 64}, {69, 132}, {137, 200}}},
        {BoxLayout::BottomToTop, {{136, 200}, {68, 131}, {0, 63}}},
    };
    for (const auto& c : cases) {
        KSSharedPtr<BoxLayout> box(new BoxLayout(c.dir));
        std::vector<Item> items;
        for (int i = 0; i < 3; ++i) {
            // Same sizes along either direction.
            items.push_back(Item(new TestItem({50, 50}, {10, 10})));
            box->addItem(items.back());
        }
        const bool horizontal = box->isHorizontal();
        box->setGeometry(horizontal ? LayoutRect(0, 0, 200, 40) : LayoutRect(0, 0, 40, 200));
        EXPECT_EQ(box->minimumSize(), horizontal ? LayoutSize(40, 10) : LayoutSize(10, 40));
        for (size_t i = 0; i < items.size(); ++i) {
            const LayoutRect g = items[i]->geometry();
            const Span along = horizontal ? Span{g.l(), g.r()} : Span{g.t(), g.b()};
            const Span across = horizontal ? Span{g.t(), g.b()} : Span{g.l(), g.r()};
            EXPECT_EQ(along, c.cells[i]) << "direction " << c.dir << " #" << i;
            EXPECT_EQ(across, (Span{0, 40})) << "direction " << c.dir << " #" << i;
        }
    }
}

TEST(BoxLayoutTest, StretchSpacingAndSpacers)
{
    {
        KSSharedPtr<HBoxLayout> box(new HBoxLayout);
        box->setSpacing(0);
        Item a = item(50), b = item(50);
        box->addItem(a, 1);
        box->addItem(b, 2);
        box->setGeometry({0, 0, 300, 20});
        EXPECT_EQ(spansX({a, b}), (std::vector<Span>{{0, 100}, {100, 300}}));
    }
    {
        KSSharedPtr<HBoxLayout> box(new HBoxLayout);
        box->setSpacing(0);
        Item a = item(50), b = item(50);
        box->addItem(a);
        box->addItem(b);
        box->addStretch(1);
        box->setGeometry({0, 0, 300, 20});
        EXPECT_EQ(spansX({a, b}), (std::vector<Span>{{0, 50}, {50, 100}}));
        EXPECT_EQ(box->itemAt(2)->geometry(), LayoutRect(100, 0, 300, 20));
    }
    {
        // A spacer keeps the spacing after it; a leading spacer does not start the gaps.
        KSSharedPtr<HBoxLayout> box(new HBoxLayout);
        Item a = item(50, 50), b = item(50, 50);
        box->addSpacing(10);
        box->addItem(a);
        box->addSpacing(10);
        box->addItem(b);
        box->setGeometry({0, 0, 125, 20});
        EXPECT_EQ(spansX({a, b}), (std::vector<Span>{{10, 60}, {75, 125}}));
        EXPECT_EQ(box->sizeHint().x(), 125);
    }
    {
        // Space beyond all maxima goes to an item aligned along the direction.
        KSSharedPtr<HBoxLayout> box(new HBoxLayout);
        box->setSpacing(0);
        Item a(new TestItem({20, 20}, {10, 10}, {40, 40})), b(new TestItem({20, 20}, {10, 10}, {40, 40}));
        box->addItem(a);
        box->addItem(b, 0, LayoutItem::AlignRight);
        box->setGeometry({0, 0, 200, 40});
        EXPECT_EQ(a->geometry(), LayoutRect(0, 0, 40, 40));
        EXPECT_EQ(b->geometry(), LayoutRect(180, 0, 200, 40));  // its hint at the right of 40..200
    }
}

TEST(BoxLayoutTest, HidingAnItemDropsItsGapAndKeepsItsGeometry)
{
    KSSharedPtr<HBoxLayout> box(new HBoxLayout);
    Item a = item(50, 50), b = item(50, 50);
    box->addItem(a);
    box->addItem(b);
    box->setGeometry({0, 0, 105, 20});
    EXPECT_EQ(spansX({a, b}), (std::vector<Span>{{0, 50}, {55, 105}}));
    a->setVisible(false);
    box->setGeometry({0, 0, 105, 20});
    EXPECT_EQ(spansX({a, b}), (std::vector<Span>{{0, 50}, {0, 105}}));
    EXPECT_EQ(box->sizeHint().x(), 50);
}

TEST(BoxLayoutTest, HeightForWidth)
{
    // Horizontal: the tallest item at the width a distribution gives it, cached per width.
    KSSharedPtr<HBoxLayout> h(new HBoxLayout);
    h->setSpacing(0);
    h->setContentsMargins(0, 2, 0, 3);
    Item a = item(50), b(new TestItem({50, 5}, {10, 5}));
    a->area = 1000;
    h->addItem(a);
    h->addItem(b);
    EXPECT_TRUE(h->hasHeightForWidth());
    EXPECT_EQ(h->heightForWidth(100), 1000 / 50 + 5);
    const int calls = a->hfwCalls;
    EXPECT_EQ(h->heightForWidth(100), 1000 / 50 + 5);
    EXPECT_EQ(a->hfwCalls, calls);
    EXPECT_EQ(h->heightForWidth(200), 1000 / 100 + 5);
    EXPECT_GT(a->hfwCalls, calls);

    // Vertical: the item's height along is its height for the layout's width, clamped to its
    // own minimum and maximum width.
    KSSharedPtr<VBoxLayout> v(new VBoxLayout);
    v->setSpacing(0);
    Item c(new TestItem({20, 20}, {10, 10}, {50, 1000})), d(new TestItem({20, 20}, {10, 10}));
    c->area = 2000;
    v->addItem(c);
    v->addItem(d, 1);
    v->setGeometry({0, 0, 80, 200});
    EXPECT_EQ(c->geometry(), LayoutRect(15, 0, 65, 40));  // 2000 / 50 tall, centred across
    EXPECT_EQ(d->geometry().t(), 40);
    EXPECT_EQ(v->heightForWidth(50), 2000 / 50 + 20);
}

TEST(BoxLayoutTest, TakingInsertingAndClearing)
{
    KSSharedPtr<HBoxLayout> box(new HBoxLayout);
    Item a = item(50), b = item(50), c = item(50);
    box->addItem(a);
    box->addItem(b);
    EXPECT_EQ(a->getParent(), box);
    EXPECT_EQ(box->takeAt(0), a);
    EXPECT_FALSE(a->getParent());
    EXPECT_EQ(box->count(), 1u);
    EXPECT_FALSE(box->takeAt(5));
    EXPECT_FALSE(box->itemAt(1));

    // Beyond the count appends; 0 inserts in front.
    box->insertItem(99, c);
    box->insertItem(0, a);
    ASSERT_EQ(box->count(), 3u);
    EXPECT_EQ(box->itemAt(0), a);
    EXPECT_EQ(box->itemAt(1), b);
    EXPECT_EQ(box->itemAt(2), c);

    box->setStretch(1, -4);
    EXPECT_EQ(box->stretch(1), 0);
    EXPECT_TRUE(box->setStretchFactor(c, 3));
    EXPECT_EQ(box->stretch(2), 3);
    EXPECT_FALSE(box->setStretchFactor(item(1), 3));
    EXPECT_EQ(box->stretch(9), 0);

    box->removeItem(b);
    EXPECT_EQ(box->count(), 2u);
    EXPECT_FALSE(b->getParent());
    box->clear();
    EXPECT_EQ(box->count(), 0u);
    EXPECT_FALSE(c->getParent());

    // Items outlive a destroyed layout and lose their parent.
    box->addItem(a);
    box.reset();
    EXPECT_FALSE(a->getParent());
}

TEST(BoxLayoutTest, NestedInvalidationReachesTheTop)
{
    KSSharedPtr<VBoxLayout> outer(new VBoxLayout);
    KSSharedPtr<HBoxLayout> inner(new HBoxLayout);
    Item a = item(50, 50);
    inner->addItem(a);
    outer->addItem(inner);
    outer->setGeometry({0, 0, 100, 100});
    EXPECT_EQ(inner->geometry(), LayoutRect(0, 0, 100, 100));
    EXPECT_EQ(a->geometry().r(), 100);
    Item b = item(50, 50);
    inner->addItem(b);  // invalidates up to outer
    EXPECT_EQ(outer->minimumSize(), LayoutSize(105, 10));
    outer->setGeometry({0, 0, 100, 100});
    EXPECT_EQ(b->geometry().r(), 105);  // overflows: each keeps its minimum
}

// New margins change the sizes the parent keeps and the rectangle the contents get: laid out
// again over the same rectangle, the boxes place their items anew.
TEST(BoxLayoutTest, NewMarginsReachTheCellsAndTheParent)
{
    struct Case {
        const char* what;
        bool onInner;  // the margins of the inner box, else of its item
        LayoutRect cell, contents;
    } cases[] = {
        {"the inner box's", true, {4, 1, 99, 98}, {4, 1, 99, 98}},
        {"the item's", false, {0, 0, 105, 100}, {4, 1, 99, 98}},
    };
    for (const Case& c : cases) {
        KSSharedPtr<HBoxLayout> outer(new HBoxLayout);
        KSSharedPtr<HBoxLayout> inner(new HBoxLayout);
        Item a = item(50, 50), b = item(50, 50);
        inner->addItem(a);
        outer->addItem(inner);
        outer->addItem(b);
        outer->setGeometry({0, 0, 205, 100});
        ASSERT_EQ(a->geometry(), LayoutRect(0, 0, 100, 100)) << c.what;
        if (c.onInner)
            inner->setContentsMargins(4, 1, 6, 2);
        else
            a->setContentsMargins(4, 1, 6, 2);
        EXPECT_EQ(outer->sizeHint().x(), 50 + 4 + 6 + 5 + 50) << c.what;
        outer->setGeometry({0, 0, 205, 100});
        EXPECT_EQ(a->geometry(), c.cell) << c.what;
        EXPECT_EQ(a->contentsRect(), c.contents) << c.what;
        EXPECT_EQ(b->geometry(), LayoutRect(110, 0, 205, 100)) << c.what;
    }
}

TEST(BoxLayoutTest, AddingToAnUnheldLayoutWarnsAndLeavesNoParent)
{
    BoxLayout* raw = new HBoxLayout;
    Item a = item(10);
    keelson::testing::LogCapture log;
    raw->addItem(a);
    const auto messages = log.take();
    bool found = false;
    for (const auto& m : messages)
        found |= m.text == "Adding item to expired or non-refcounted layout";
    EXPECT_TRUE(found);
    EXPECT_EQ(raw->count(), 1u);
    EXPECT_FALSE(a->getParent());
    KSSharedPtr<BoxLayout> own(raw);
}

// A box placed again over the same length along keeps its cells; every change between the two
// placements must still reach them. Each case lays out a column of a row and an item, makes a
// change, lays it out again where the row's width is the same, and compares every cell with
// those of a fresh column that had the change made before its only layout.
TEST(BoxLayoutTest, PlacingAgainAfterAChangeGivesTheCellsOfAFreshBox)
{
    struct Column {
        KSSharedPtr<VBoxLayout> root{new VBoxLayout};
        KSSharedPtr<HBoxLayout> row{new HBoxLayout};
        std::vector<Item> items{item(50), item(60, 30), item(40), item(20)};

        Column()
        {
            row->addItem(items[0]);
            row->addItem(items[1], 1);
            row->addStretch();
            row->addItem(items[2]);
            root->addItem(row);
            root->addItem(items[3], 1);
        }
        // The cells of the items the boxes hold and show (a hidden or taken item keeps the
        // cell it had).
        std::vector<LayoutRect> cells() const
        {
            std::vector<LayoutRect> out{row->geometry(), items[3]->geometry()};
            for (std::size_t i = 0; i < row->count(); ++i)
                if (LayoutItemRef held = row->itemAt(i); held->isVisible())
                    out.push_back(held->geometry());
            return out;
        }
    };
    struct Case {
        const char* what;
        LayoutRect second;
        void (*change)(Column&);
    } cases[] = {
        {"moved", {7, 3, 307, 103}, [](Column&) {}},
        {"taller: the row keeps its width", {0, 0, 300, 180}, [](Column&) {}},
        {"a stretch factor", {0, 0, 300, 100}, [](Column& c) { c.row->setStretch(0, 2); }},
        {"the spacing", {0, 0, 300, 100}, [](Column& c) { c.row->setSpacing(12); }},
        {"the direction", {0, 0, 300, 100}, [](Column& c) { c.row->setDirection(BoxLayout::RightToLeft); }},
        {"an item hidden", {0, 0, 300, 100}, [](Column& c) { c.items[1]->setVisible(false); }},
        {"an item aligned", {0, 0, 300, 100}, [](Column& c) { c.items[0]->setAlignment(LayoutItem::AlignRight); }},
        {"an item inserted", {0, 0, 300, 100}, [](Column& c) { c.row->insertItem(1, item(30, 30), 2); }},
        {"an item taken", {0, 0, 300, 100}, [](Column& c) { c.row->takeAt(0); }},
    };
    for (const Case& c : cases) {
        Column reused;
        reused.root->setGeometry({0, 0, 300, 100});
        c.change(reused);
        reused.root->setGeometry(c.second);
        Column fresh;
        c.change(fresh);
        fresh.root->setGeometry(c.second);
        EXPECT_EQ(reused.cells(), fresh.cells()) << c.what;
    }

    // A row's height for another width divides its length afresh; moved, the row divides its
    // own width again.
    const auto row = [] {
        KSSharedPtr<HBoxLayout> box(new HBoxLayout);
        Item a = item(50), b = item(60, 30);
        a->area = 6000;
        box->addItem(a);
        box->addItem(b, 1);
        return box;
    };
    KSSharedPtr<HBoxLayout> reused = row(), fresh = row();
    reused->setGeometry({0, 0, 300, 20});
    EXPECT_EQ(reused->heightForWidth(150), 6000 / 50);  // a keeps its hint of 50
    reused->setGeometry({5, 0, 305, 20});
    fresh->setGeometry({5, 0, 305, 20});
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(reused->itemAt(i)->geometry(), fresh->itemAt(i)->geometry()) << i;
}
