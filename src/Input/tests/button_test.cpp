/*
 * Checks how bindings are read into per-modifier lists and when AVButton fires them.
 * Configurations are property lists built from tagged rec() bindings. The reading tests inspect
 * the table directly, while the firing tests drive update() and compare what was recorded. Where a
 * test loops over a table of cases, the recorded list is cleared or the binding table made anew
 * for each row, so rows do not affect one another.
 */
#include "src/Input/button.hpp"

#include "src/Input/tests/input_fixture.hpp"

#include <cmath>

using namespace avinputtest;

namespace {

class ButtonTest : public InputTest {};

std::vector<std::string> tagsOf(const AVCommonInput::BindingList& list)
{
    std::vector<std::string> tags;
    for (const KSBinding_ptr& b : list)
        tags.push_back(b->getArg()->getStringValue("tag", ""));
    return tags;
}

TEST_F(ButtonTest, ModifierBlocksFillTheListsOfTheirAccumulatedBits)
{
    // The nested blocks check that bits add up on the way down: up is list 1 and shift is list 2,
    // so shift, ctrl and up together land in list 7, as 2 + 4 + 1.
    auto config = avtest::propertyList(rec("one") + rec("two") + "<mod-up>" + rec("up") + "</mod-up>" +
                                       "<mod-shift><mod-ctrl><mod-up>" + rec("shift-ctrl-up") +
                                       "</mod-up></mod-ctrl>" + rec("shift") +
                                       "<mod-shift>" + rec("shift-again") + "</mod-shift></mod-shift>" +
                                       "<mod-alt>" + rec("alt") + "</mod-alt><mod-alt>" + rec("second-alt") +
                                       "</mod-alt>");
    AVCommonInput::BindingTable table;
    AVCommonInput::readBindings(config.get(), table, 0, "");
    EXPECT_EQ(tagsOf(table[0]), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(tagsOf(table[1]), (std::vector<std::string>{"up"}));
    EXPECT_EQ(tagsOf(table[7]), (std::vector<std::string>{"shift-ctrl-up"}));
    // A shift block inside a shift block sets the same bit again, so its binding joins list 2
    // instead of moving to another.
    EXPECT_EQ(tagsOf(table[2]), (std::vector<std::string>{"shift", "shift-again"}));
    EXPECT_EQ(tagsOf(table[8]), (std::vector<std::string>{"alt"})) << "only the first block of a name is read";
    size_t total = 0;
    for (const auto& list : table)
        total += list.size();
    // The sum shows that nothing landed in an unchecked list: 2 + 1 + 1 + 2 + 1 = 7, with
    // second-alt left out.
    EXPECT_EQ(total, 7u);

    // Reading again appends: tables only grow.
    AVCommonInput::readBindings(config.get(), table, 0, "");
    EXPECT_EQ(table[0].size(), 4u);
}

TEST_F(ButtonTest, OnlyExactEmberBindingsTakeTheModule)
{
    // The module replaces the binding's own only if the command is exactly "ember" and the module
    // is not empty. A capital letter or a trailing space is enough to keep "own".
    const struct {
        const char* command;
        const char* module;
        const char* expected;
    } cases[] = {
        {"ember", "__kbd", "__kbd"},   {"ember", "", "own"},        {"Ember", "__kbd", "own"},
        {"ember ", "__kbd", "own"},    {"property-toggle", "__kbd", "own"},
    };
    for (const auto& c : cases) {
        KSPropertyNode_ptr config(new KSPropertyNode);
        KSPropertyNode* b = config->getChild("binding", 0, true);
        b->setStringValue("command", c.command);
        b->setStringValue("module", "own");
        AVCommonInput::BindingTable table;
        AVCommonInput::readBindings(config.get(), table, 0, c.module);
        ASSERT_EQ(table[0].size(), 1u);
        EXPECT_EQ(std::string(table[0][0]->getArg()->getStringValue("module", "")), c.expected)
            << "'" << c.command << "' read for '" << c.module << "'";
    }
}

TEST_F(ButtonTest, PressesAndReleasesFollowTheButtonState)
{
    auto config = avtest::propertyList(rec("press") + "<mod-up>" + rec("release") + "</mod-up>");
    // With repeatable off, a held button fires one press. A release needs an earlier press: two
    // updates with false fire nothing, and a second false after a release adds nothing.
    const struct {
        bool repeatable;
        std::vector<bool> updates;
        std::vector<std::string> expected;
    } cases[] = {
        {true, {true, true, true}, {"press", "press", "press"}},
        {false, {true, true, true}, {"press"}},
        {false, {false, false}, {}},
        {false, {true, false, false}, {"press", "release"}},
        {true, {true, false, true}, {"press", "release", "press"}},
    };
    for (const auto& c : cases) {
        fired().clear();
        AVButton button;
        button.repeatable = c.repeatable;
        button.init(config.get(), "b", "");
        for (bool pressed : c.updates)
            button.update(0, pressed);
        EXPECT_EQ(firedTags(), c.expected) << "repeatable " << c.repeatable;
    }
}

TEST_F(ButtonTest, TheOffsetIsXOverY)
{
    AVButton button;
    button.init(avtest::propertyList(rec("p")).get(), "b", "");
    // A zero y must give infinity or NaN, which takes a floating-point division; dividing integers
    // by zero is undefined.
    const struct {
        int x, y;
        double offset;  // NaN: not a number expected
    } cases[] = {{300, 150, 2.0}, {-1, -1, 1.0}, {300, 0, INFINITY}, {0, 0, NAN}};
    for (const auto& c : cases) {
        fired().clear();
        // Puts the button back to up, so each row counts as a fresh press.
        button.lastState = 0;
        button.update(0, true, c.x, c.y);
        ASSERT_EQ(fired().size(), 1u) << c.x << "/" << c.y;
        // NaN does not equal itself, so EXPECT_EQ would fail for this row.
        if (std::isnan(c.offset))
            EXPECT_TRUE(std::isnan(fired()[0].offset));
        else
            EXPECT_EQ(fired()[0].offset, c.offset) << c.x << "/" << c.y;
    }
}

TEST_F(ButtonTest, RepeatableComesFromTheNodeOrStays)
{
    AVButton kept;
    kept.repeatable = true;
    avtest::LogCapture log(KS_DEBUG);
    kept.init(nullptr, "gear", "");
    EXPECT_TRUE(kept.repeatable);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "No bindings for button gear"));

    AVButton defaulted;
    defaulted.repeatable = true;
    defaulted.init(avtest::propertyList(rec("x")).get(), "b", "");
    EXPECT_TRUE(defaulted.repeatable) << "the current value is the default";

    AVButton set;
    set.init(avtest::propertyList("<repeatable>true</repeatable>").get(), "b", "");
    EXPECT_TRUE(set.repeatable);
}

TEST_F(ButtonTest, AFailingBindingDoesNotStopTheOthers)
{
    // One binding names an unknown command and one has none at all. Both come before the good one,
    // so stopping at the first failure would lose it.
    auto config = avtest::propertyList("<binding><command>no-such-command</command></binding><binding/>" + rec("after"));
    AVButton button;
    button.init(config.get(), "b", "");
    button.update(0, true);
    EXPECT_EQ(firedTags(), (std::vector<std::string>{"after"}));
}

} // namespace
