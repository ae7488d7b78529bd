// The HUD's shared value types: item inputs read through the global tree, the clip box's
// planes and the line lists.
#include "src/Instrumentation/HUD/hud.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Passed as -kFmax and kFmax, this gives an input limits that no ordinary reading reaches, so a
// clamp seen in a test comes from the configuration.
constexpr float kFmax = std::numeric_limits<float>::max();

class HudInputTest : public avtest::GlobalsTest
{
};

// The expected values follow property * 2 + 3, clamped to -10..20 afterwards: 1 gives 5, -20 gives
// -37 and so -10, 100 gives 203 and so 20. The last two cases, -6.5 and 8.5, land exactly on the
// limits.
TEST_F(HudInputTest, UndampedInputScalesOffsetsAndLimits)
{
    struct Case {
        double property;
        float expected;
    };
    auto config = avtest::propertyList(
        "<input><property>/hud-test/v</property><factor>2</factor><offset>3</offset>"
        "<min>-10</min><max>20</max></input>");
    HUD::Input input(config->getChild("input"), 1, 0, -kFmax, kFmax);
    ASSERT_TRUE(input.isValid());
    // Without a damp element the coefficient is 0, so no earlier reading takes part in the result.
    EXPECT_EQ(input.coefficient(), 0.0f);
    for (const Case& c : {Case{1.0, 5.0f}, Case{-20.0, -10.0f}, Case{100.0, 20.0f}, Case{-6.5, -10.0f}, Case{8.5, 20.0f}}) {
        avGetNode("/hud-test/v", true)->setDoubleValue(c.property);
        EXPECT_FLOAT_EQ(input.getFloatValue(), c.expected) << c.property;
    }
}

// The coefficients fit 1 - 10^-|damp|: 0 gives 0, 1 gives 0.9, 2 gives 0.99, and -1 gives the same
// as 1.
TEST_F(HudInputTest, DampingSeedsWithTheFirstReadAndStepsPerRead)
{
    struct Case {
        float damp, coefficient;
    };
    for (const Case& c : {Case{0, 0.0f}, Case{1, 0.9f}, Case{2, 0.99f}, Case{-1, 0.9f}}) {
        auto config = avtest::propertyList("<property>/hud-test/d</property><damp>" + std::to_string(c.damp) + "</damp>");
        HUD::Input input(config.get(), 1, 0, -kFmax, kFmax);
        EXPECT_NEAR(input.coefficient(), c.coefficient, 1e-6) << c.damp;
    }
    auto config = avtest::propertyList("<property>/hud-test/d</property><damp>1</damp>");
    HUD::Input input(config.get(), 1, 0, -kFmax, kFmax);
    avGetNode("/hud-test/d", true)->setDoubleValue(10.0);
    EXPECT_FLOAT_EQ(input.getFloatValue(), 10.0f);  // first read: undamped
    avGetNode("/hud-test/d", true)->setDoubleValue(20.0);
    EXPECT_NEAR(input.getFloatValue(), 11.0f, 1e-4);  // 0.1 * 20 + 0.9 * 10
    // The property has not changed, yet 0.1 * 20 + 0.9 * 11 = 11.9. Damping therefore depends on
    // how often the input is read, and two readers of one input would speed it up.
    EXPECT_NEAR(input.getFloatValue(), 11.9f, 1e-4);  // every read is a step
}

// A NaN must neither seed the filter nor step it. Before a good reading it is passed through;
// after one, the last output is repeated. The final 11 is 0.1 * 20 + 0.9 * 10, which shows that
// the filter still held 10.
TEST_F(HudInputTest, NaNReadingsDoNotPoisonTheFilter)
{
    auto config = avtest::propertyList("<property>/hud-test/n</property><damp>1</damp>");
    HUD::Input input(config.get(), 1, 0, -kFmax, kFmax);
    KSPropertyNode* v = avGetNode("/hud-test/n", true);
    v->setDoubleValue(std::nan(""));
    EXPECT_TRUE(std::isnan(input.getFloatValue()));  // nothing good read yet
    v->setDoubleValue(10.0);
    EXPECT_FLOAT_EQ(input.getFloatValue(), 10.0f);
    v->setDoubleValue(std::nan(""));
    EXPECT_FLOAT_EQ(input.getFloatValue(), 10.0f);
    v->setDoubleValue(20.0);
    EXPECT_NEAR(input.getFloatValue(), 11.0f, 1e-4);
}

TEST_F(HudInputTest, WithoutNodeOrPropertyTheInputIsInvalidAndKeepsItsDefaults)
{
    // The 5 and 7 stand where the other tests pass -kFmax and kFmax, so an input without a node
    // reads as its lower limit here.
    HUD::Input none(nullptr, 1, 0, 5, 7);
    EXPECT_FALSE(none.isValid());
    EXPECT_FLOAT_EQ(none.getFloatValue(), 5.0f);
    auto config = avtest::propertyList("<property></property><factor>3</factor>");
    HUD::Input empty(config.get(), 1, 0, -kFmax, kFmax);
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(avGetNode("/hud-test/none"), nullptr);
}

// A plane {a, b, c, d} keeps the points where a*x + b*y + c*z + d >= 0. The offsets 10 and -20
// move the box first: top 300 - 20 = 280, bottom 80, left 60 and right 260. Points on the border,
// such as (60, 80), count as inside.
TEST_F(HudInputTest, ClipBoxPlanesFollowTheNodesAndOffsets)
{
    auto clip = avtest::propertyList("<clip><top>300</top><bottom>100</bottom><left>50</left><right>250</right></clip>");
    HUD::ClipBox box(clip->getChild("clip"), 10.0f, -20.0f);
    ASSERT_TRUE(box.set());
    const auto& p = box.planes();
    EXPECT_EQ(p[0], (HUD::ClipBox::Plane{0, -1, 0, 280}));
    EXPECT_EQ(p[1], (HUD::ClipBox::Plane{0, 1, 0, -80}));
    EXPECT_EQ(p[2], (HUD::ClipBox::Plane{1, 0, 0, -60}));
    EXPECT_EQ(p[3], (HUD::ClipBox::Plane{-1, 0, 0, 260}));
    struct Case {
        double x, y;
        bool inside;
    };
    for (const Case& c : {Case{60, 80, true}, Case{260, 280, true}, Case{59.9, 100, false}, Case{100, 280.1, false},
                          Case{260.1, 100, false}, Case{100, 79.9, false}})
        EXPECT_EQ(box.contains(c.x, c.y), c.inside) << c.x << "," << c.y;
    // The planes follow the nodes' current values at every set.
    clip->getChild("clip")->getChild("top")->setDoubleValue(400);
    // The new top only has to reach the planes through this call: 400 - 20 = 380.
    box.set();
    EXPECT_EQ(box.planes()[0][3], 380);
}

// No node means no clipping, so even a far-off point is contained. A node without children does
// count as a clip box, and set() succeeds on it.
TEST_F(HudInputTest, ClipBoxWithoutNodeIsInactiveAndMissingChildrenAreCreated)
{
    HUD::ClipBox none(nullptr, 1, 2);
    EXPECT_FALSE(none.isActive());
    EXPECT_FALSE(none.set());
    EXPECT_TRUE(none.contains(-1e6, 1e6));
    auto clip = avtest::propertyList("<clip/>");
    HUD::ClipBox box(clip->getChild("clip"));
    EXPECT_TRUE(box.set());
    for (const char* child : {"top", "bottom", "left", "right"})
        EXPECT_NE(clip->getChild("clip")->getChild(child), nullptr) << child;
}

// A segment's four numbers are x1, y1, x2, y2, so the first one's y2 is 3 and the second one's x1
// is 4.
TEST(HudLineListTest, KeepsSegmentsInOrderUntilErased)
{
    HUD::LineList list;
    list.add({0, 1, 2, 3});
    list.add({4, 5, 6, 7});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.segments()[1].x1, 4.0f);
    EXPECT_EQ(list.segments()[0].y2, 3.0f);
    list.erase();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(HUD::BOTH, HUD::LEFT | HUD::RIGHT);
}

}  // namespace

namespace {

TEST(HudTextEntryTest, LongTextsKeepTheirFirst63Characters)
{
    const std::string long64(64, 'x');
    for (std::size_t len : {std::size_t(0), std::size_t(62), std::size_t(63), std::size_t(64), std::size_t(200)}) {
        HUD::TextEntry entry(nullptr, 1, 2, std::string(len, 'a'));
        // The lengths straddle the limit: 63 characters survive whole, and 64 lose the last one.
        // Wrapping text() in a string compares contents.
        EXPECT_EQ(std::string(entry.text()), std::string(std::min<std::size_t>(len, 63), 'a')) << len;
    }
}

// With digits mode on, more than four digits split into a small run at 0.8 and a large one at 1.2.
// The cut lies as many characters in as there are digits less three, plus one for a minus sign.
// The small run starts 8 units per leading character along: "-12" puts it at 24. Runs are compared
// in order, small one first.
TEST(HudTextEntryTest, DigitsModeSplitsLargeAndSmall)
{
    using Runs = std::vector<std::tuple<std::string, float, float>>;
    struct Case {
        const char* text;
        int digits;
        Runs expected;
    };
    const Case cases[] = {
        {"12345", 0, {{"12345", 1.0f, 0}}},
        {"12345", 1, {{"345", 0.8f, 16}, {"12", 1.2f, 0}}},
        {"-12345", 1, {{"345", 0.8f, 24}, {"-12", 1.2f, 0}}},
        {"1234", 1, {{"1234", 1.2f, 0}}},
        {"-1234", 1, {{"-1234", 1.2f, 0}}},
        {"1.2345", 1, {{"2345", 0.8f, 16}, {"1.", 1.2f, 0}}},  // the split counts digits only
        {"", 1, {{"", 1.2f, 0}}},
    };
    for (const Case& c : cases) {
        HUD::TextEntry entry(nullptr, 0, 0, c.text, 0, c.digits);
        Runs got;
        for (const auto& run : entry.runs())
            got.emplace_back(run.text, run.scale, run.xoffset);
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

}  // namespace

namespace {

TEST(HudAlignTest, FlagsMoveThePenByTheMeasuredBox)
{
    // The fields are left, right, bottom and top relative to the pen, so the box's centre lies at
    // x = 21 and y = 3.
    const HUD::TextBox measured{1, 41, -3, 9};  // 40 wide, 12 high
    struct Case {
        int flags;
        float x, y;
    };
    // Some flags override others: RIGHT beats LEFT (100 - 41 = 59), and VCENTER beats TOP and
    // BOTTOM (50 - 3 = 47). HCENTER with RIGHT gives 100 - 21 + 1.5 * 2 = 82.
    const Case cases[] = {
        {0, 100, 50},
        {HUD::LEFT, 99, 50},
        {HUD::RIGHT, 59, 50},
        {HUD::LEFT | HUD::RIGHT, 59, 50},
        {HUD::HCENTER | HUD::RIGHT, 100 - (19.0f + (1 - 2)), 50},  // one and a half gaps right of centre
        {HUD::TOP, 100, 41},
        {HUD::BOTTOM, 100, 53},
        {HUD::VCENTER | HUD::TOP | HUD::BOTTOM, 100, 47},
    };
    for (const Case& c : cases) {
        float x = 100, y = 50;
        // The call moves x and y in place, which is why they start afresh for each case, and the
        // box it gives back is the measured one shifted to the moved pen.
        const HUD::TextBox box = HUD::alignBox(c.flags, x, y, measured, 2);
        EXPECT_FLOAT_EQ(x, c.x) << c.flags;
        EXPECT_FLOAT_EQ(y, c.y) << c.flags;
        EXPECT_FLOAT_EQ(box.left, measured.left + x) << c.flags;
        EXPECT_FLOAT_EQ(box.top, measured.top + y) << c.flags;
    }
}

}  // namespace
