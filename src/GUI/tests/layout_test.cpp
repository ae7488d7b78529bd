// The dialog layout engine, read from the geometry it writes into the description.

#include "src/GUI/dialogs/layout.hpp"

#include "src/Main/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>

namespace {

// Six pixels a character, so a 12-pixel label is "ab".
float sixEach(const char* text) { return 6.0f * static_cast<float>(std::string(text).size()); }

class LayoutTest : public ::testing::Test
{
protected:
    void SetUp() override { AVDialogLayout::setMeasure(sixEach, 15); }

    // Lays the description out at its preferred size (or the given one).
    KSPropertyNode_ptr laidOut(const std::string& body, int w = -1, int h = -1, bool onePass = false)
    {
        KSPropertyNode_ptr root = avtest::propertyList(body);
        std::optional<AVDialogLayout::Pass> pass;
        if (onePass)
            pass.emplace();
        AVDialogLayout layout(root.get());
        int pw = 0, ph = 0;
        layout.preferredSize(pw, ph);
        layout.arrange(0, 0, w < 0 ? pw : w, h < 0 ? ph : h);
        return root;
    }
    static std::array<int, 4> geometry(const KSPropertyNode* n)
    {
        return {n->getIntValue("x"), n->getIntValue("y"), n->getIntValue("width"), n->getIntValue("height")};
    }
};

TEST_F(LayoutTest, UnitsFollowThePointSize)
{
    const std::pair<int, int> cases[] = {{12, 4}, {13, 5}, {14, 5}, {15, 5}};
    for (auto [size, unit] : cases) {
        AVDialogLayout::setMeasure(sixEach, size);
        EXPECT_EQ(AVDialogLayout::unit(), unit) << size;
    }
    EXPECT_EQ(AVDialogLayout::stringWidth(nullptr), 0);
    AVDialogLayout::setMeasure([](const char*) { return 10.2f; }, 15);
    EXPECT_EQ(AVDialogLayout::stringWidth("x"), 11);
}

TEST_F(LayoutTest, ATextLabelMeasuresAndSitsLeftOfCentre)
{
    KSPropertyNode_ptr root = laidOut("<layout>hbox</layout><text><label>ab</label></text>", 40, 23);
    const KSPropertyNode* text = root->getChild("text");
    EXPECT_EQ(text->getIntValue("__pw"), 20);
    EXPECT_EQ(text->getIntValue("__ph"), 23);
    // Centred content at 4 + (32 - 12) / 2 = 14, then 5 to the left with no width.
    EXPECT_EQ(geometry(text), (std::array<int, 4>{9, 4, 0, 15}));
}

TEST_F(LayoutTest, SurplusGoesToStretchingChildrenLaterOnesGettingTheRemainder)
{
    const std::string three = "<layout>vbox</layout><default-padding>0</default-padding>"
                              "<group><pref-height>10</pref-height><stretch>true</stretch></group>"
                              "<group><pref-height>10</pref-height><stretch>true</stretch></group>"
                              "<group><pref-height>10</pref-height><stretch>true</stretch></group>";
    KSPropertyNode_ptr root = laidOut(three, 50, 40);
    // Arranged last child first: it gets 3 and sits at the bottom; the first child is on top.
    EXPECT_EQ(root->getChild("group", 2)->getIntValue("__stretch"), 3);
    EXPECT_EQ(root->getChild("group", 1)->getIntValue("__stretch"), 3);
    EXPECT_EQ(root->getChild("group", 0)->getIntValue("__stretch"), 4);
    EXPECT_EQ(geometry(root->getChild("group", 2)), (std::array<int, 4>{0, 0, 50, 13}));
    EXPECT_EQ(geometry(root->getChild("group", 0)), (std::array<int, 4>{0, 26, 50, 14}));

    // Only the marked child grows; a disabled one takes no space.
    root = laidOut("<layout>hbox</layout><default-padding>0</default-padding>"
                   "<group><pref-width>10</pref-width></group>"
                   "<group><pref-width>10</pref-width><stretch>true</stretch></group>"
                   "<group><pref-width>10</pref-width><enabled>false</enabled></group>"
                   "<group><pref-width>10</pref-width></group>",
                   60, 10);
    EXPECT_EQ(geometry(root->getChild("group", 1)), (std::array<int, 4>{10, 0, 40, 10}));
    EXPECT_EQ(geometry(root->getChild("group", 3)), (std::array<int, 4>{50, 0, 10, 10}));
    EXPECT_FALSE(root->getChild("group", 2)->getChild("x"));
}

TEST_F(LayoutTest, EqualButtonsShareTheWiderWidth)
{
    KSPropertyNode_ptr root = laidOut("<layout>hbox</layout>"
                                      "<button><legend>OK</legend><equal>true</equal></button>"
                                      "<button><legend>Cancel</legend><equal>true</equal></button>");
    const int wide = 36 + 30; // "Cancel" plus 6 units
    for (int i = 0; i < 2; ++i) {
        const KSPropertyNode* b = root->getChild("button", i);
        EXPECT_EQ(b->getIntValue("_psw"), wide) << i;
        EXPECT_EQ(b->getIntValue("width"), wide) << i;
    }
    EXPECT_EQ(root->getChild("button", 1)->getIntValue("x"), wide + 8 + 4);
}

TEST_F(LayoutTest, ARowspanDeficitGoesFirstToTheLowerRow)
{
    KSPropertyNode_ptr root = laidOut("<layout>table</layout><default-padding>0</default-padding>"
                                      "<group><row>0</row><col>0</col><pref-height>10</pref-height></group>"
                                      "<group><row>1</row><col>0</col><pref-height>10</pref-height></group>"
                                      "<group><row>0</row><col>1</col><rowspan>2</rowspan><pref-height>25</pref-height></group>");
    // Rows on screen: the description's row 1 is the lower one (10 + 2), row 0 the upper (10 + 3).
    EXPECT_EQ(geometry(root->getChild("group", 1)), (std::array<int, 4>{0, 0, 0, 12}));
    EXPECT_EQ(geometry(root->getChild("group", 0)), (std::array<int, 4>{0, 12, 0, 13}));
    EXPECT_EQ(root->getIntValue("__ph"), 25);
}

TEST_F(LayoutTest, HostileTableCellsAreRefusedWithTheirPath)
{
    for (const char* cell : {"<row>-1</row>", "<col>5000</col>", "<rowspan>0</rowspan>", "<colspan>-3</colspan>",
                             "<rowspan>2000000000</rowspan>"}) {
        avtest::LogCapture log(KS_ALERT);
        KSPropertyNode_ptr root = laidOut(std::string("<layout>table</layout><group><pref-width>7</pref-width>") + cell +
                                          "</group><group><col>1</col><pref-width>9</pref-width></group>");
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "table cell /group[0] refused")) << cell;
        EXPECT_FALSE(root->getChild("group", 0)->getChild("x")) << cell;
        EXPECT_EQ(root->getIntValue("__pw"), 9) << cell; // column 0 empty, column 1 the second cell
    }
}

// A pass that measures once for the size and the arrangement writes what separate calls write,
// also where equal widths, stretching, spans and padding meet.
TEST_F(LayoutTest, OnePassWritesWhatSeparateCallsWrite)
{
    const std::string body = "<layout>vbox</layout><default-padding>3</default-padding>"
                             "<group><layout>hbox</layout>"
                             "<button><legend>OK</legend><equal>true</equal></button>"
                             "<button><legend>Cancel</legend><equal>true</equal></button>"
                             "<text><label>wide label</label><stretch>true</stretch></text></group>"
                             "<group><layout>table</layout>"
                             "<input><row>0</row><col>0</col><padding>1</padding></input>"
                             "<slider><row>1</row><col>0</col><vertical>true</vertical></slider>"
                             "<list><row>0</row><col>1</col><rowspan>2</rowspan><halign>right</halign></list></group>"
                             "<hrule/><checkbox><label>x</label><valign>top</valign></checkbox>";
    for (const auto& [w, h] : {std::pair{-1, -1}, std::pair{300, 260}}) {
        SCOPED_TRACE(w);
        const KSPropertyNode_ptr apart = laidOut(body, w, h);
        const KSPropertyNode_ptr once = laidOut(body, w, h, true);
        std::function<void(const KSPropertyNode*, const KSPropertyNode*)> same = [&](const KSPropertyNode* a,
                                                                                    const KSPropertyNode* b) {
            ASSERT_EQ(a->nChildren(), b->nChildren()) << a->getPath();
            for (int i = 0; i < a->nChildren(); ++i) {
                EXPECT_EQ(a->getChild(i)->getPath(), b->getChild(i)->getPath());
                EXPECT_EQ(std::string(a->getChild(i)->getStringValue()), b->getChild(i)->getStringValue())
                    << a->getChild(i)->getPath();
                same(a->getChild(i), b->getChild(i));
            }
        };
        same(apart.get(), once.get());
        EXPECT_GT(once->getNode("group[1]/list")->getIntValue("__ph"), 0);
    }
}

// Each kind of widget measures by its own rule (here a 12-pixel label, unit 5, padding 4).
TEST_F(LayoutTest, EveryKindOfWidgetMeasuresByItsRule)
{
    const struct {
        const char* kind;
        const char* extra;
        int w, h;
    } cases[] = {
        {"text", "", 20, 23},          {"button", "", 55, 38},        {"checkbox", "", 50, 23},
        {"radio", "", 50, 23},         {"input", "", 93, 38},         {"combo", "", 93, 38},
        {"select", "", 93, 38},        {"slider", "", 93, 28},        {"slider", "<vertical>1</vertical>", 28, 93},
        {"list", "", 68, 68},          {"airport-list", "", 68, 68},  {"property-list", "", 68, 68},
        {"dial", "", 68, 68},          {"waypointlist", "", 68, 68},  {"hrule", "", 8, 9},
        {"vrule", "", 9, 8},           {"colour", "", 8, 8},          {"buttons", "", 8, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << c.extra);
        const KSPropertyNode_ptr root = laidOut(std::string("<layout>vbox</layout><") + c.kind + "><label>ab</label>"
                                                + c.extra + "</" + c.kind + ">");
        const KSPropertyNode* widget = root->getChild(c.kind);
        ASSERT_TRUE(widget);
        EXPECT_EQ(widget->getIntValue("__pw"), c.w);
        EXPECT_EQ(widget->getIntValue("__ph"), c.h);
    }
}

// What the layout measures is not kept between layouts: a dialog laid out after another (the
// same tree changed, or a new tree whose nodes may lie where the last one's did) is measured
// afresh, and a dialog of hundreds of widgets is laid out as a small one is.
TEST_F(LayoutTest, EachLayoutMeasuresItsOwnDialogWhateverCameBefore)
{
    // A vbox of buttons with legends of 1 to 9 characters (`stretch` characters more for the
    // second form): each button is 6 pixels a character plus 30 wide, 30 high, with 4 of
    // padding, centred in a cell as wide as the widest; the first button lies highest.
    const auto dialog = [](int buttons, int longer) {
        std::string body = "<layout>vbox</layout>";
        for (int i = 0; i < buttons; ++i)
            body += "<button><legend>" + std::string(size_t(1 + i % 9 + longer), 'x') + "</legend></button>";
        return body;
    };
    const auto expectColumn = [](const KSPropertyNode* root, int buttons, int longer) {
        const int widest = 6 * (std::min(buttons, 9) + longer) + 30;
        ASSERT_EQ(root->getIntValue("__pw"), widest + 8);
        ASSERT_EQ(root->getIntValue("__ph"), 38 * buttons);
        for (int i = 0; i < buttons; ++i) {
            const int w = 6 * (1 + i % 9 + longer) + 30;
            const std::array<int, 4> want{4 + (widest - w) / 2, 38 * (buttons - 1 - i) + 4, w, 30};
            ASSERT_EQ(geometry(root->getChild("button", i)), want) << "button " << i;
        }
    };
    const struct {
        int buttons;
        bool onePass;
    } cases[] = {{3, false}, {3, true}, {700, false}, {700, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.buttons << (c.onePass ? " in one pass" : " in calls"));
        for (int round = 0; round < 2; ++round) {
            // A new tree each round: its nodes may reuse the freed nodes' addresses.
            const KSPropertyNode_ptr root = laidOut(dialog(c.buttons, 0), -1, -1, c.onePass);
            expectColumn(root.get(), c.buttons, 0);
            // The same tree with longer legends, laid out again.
            for (int i = 0; i < c.buttons; ++i)
                root->getChild("button", i)->setStringValue("legend", std::string(size_t(1 + i % 9 + 2), 'x'));
            std::optional<AVDialogLayout::Pass> pass;
            if (c.onePass)
                pass.emplace();
            AVDialogLayout layout(root.get());
            int pw = 0, ph = 0;
            layout.preferredSize(pw, ph);
            layout.arrange(0, 0, pw, ph);
            expectColumn(root.get(), c.buttons, 2);
        }
    }
}

// A dialog laid out again after a change to its shape (a widget or a key added or removed, a
// node gaining its first child, another dialog laid out in between) writes what a fresh copy of
// the changed dialog laid out writes; a change of values only is read as well.
TEST_F(LayoutTest, ADialogLaidOutAgainFollowsWhatWasAddedOrRemoved)
{
    const std::string start = "<layout>vbox</layout>"
                              "<group><layout>hbox</layout>"
                              "<button><legend>OK</legend><stretch>true</stretch></button>"
                              "<text><label>abc</label></text></group>"
                              "<group></group>"
                              "<input><halign>right</halign></input>";
    // The same nodes by name and index, with the same values (a key written later in one
    // tree than in the other stands elsewhere in its list).
    const std::function<void(const KSPropertyNode*, const KSPropertyNode*)> same = [&](const KSPropertyNode* a,
                                                                                        const KSPropertyNode* b) {
        ASSERT_EQ(a->nChildren(), b->nChildren()) << a->getPath();
        for (int i = 0; i < a->nChildren(); ++i) {
            const KSPropertyNode* x = a->getChild(i);
            const KSPropertyNode* y = b->getChild(x->getNameString(), x->getIndex());
            ASSERT_TRUE(y) << x->getPath();
            EXPECT_EQ(std::string(x->getStringValue()), y->getStringValue()) << x->getPath();
            same(x, y);
        }
    };
    const auto layOut = [](KSPropertyNode* root, bool onePass) {
        std::optional<AVDialogLayout::Pass> pass;
        if (onePass)
            pass.emplace();
        AVDialogLayout layout(root);
        int pw = 0, ph = 0;
        layout.preferredSize(pw, ph);
        layout.arrange(0, 0, pw, ph);
    };
    const struct {
        const char* what;
        std::function<void(KSPropertyNode*)> change;
        std::string changed; // the description the change makes
    } cases[] = {
        {"a widget added", [](KSPropertyNode* r) { r->getChild("group")->getChild("button", 1, true)->setStringValue("legend", "Cancel"); },
         "<layout>vbox</layout><group><layout>hbox</layout><button><legend>OK</legend><stretch>true</stretch></button>"
         "<text><label>abc</label></text><button><legend>Cancel</legend></button></group><group></group>"
         "<input><halign>right</halign></input>"},
        {"a widget removed", [](KSPropertyNode* r) { r->getChild("group")->removeChild("text"); },
         "<layout>vbox</layout><group><layout>hbox</layout><button><legend>OK</legend><stretch>true</stretch></button>"
         "</group><group></group><input><halign>right</halign></input>"},
        {"a key added", [](KSPropertyNode* r) { r->setIntValue("default-padding", 1); },
         "<layout>vbox</layout><group><layout>hbox</layout><button><legend>OK</legend><stretch>true</stretch></button>"
         "<text><label>abc</label></text></group><group></group><input><halign>right</halign></input>"
         "<default-padding>1</default-padding>"},
        {"a key removed", [](KSPropertyNode* r) { r->getNode("group/button")->removeChild("stretch"); },
         "<layout>vbox</layout><group><layout>hbox</layout><button><legend>OK</legend></button>"
         "<text><label>abc</label></text></group><group></group><input><halign>right</halign></input>"},
        {"a node's first child", [](KSPropertyNode* r) { r->getChild("group", 1)->setIntValue("pref-width", 70); },
         "<layout>vbox</layout><group><layout>hbox</layout><button><legend>OK</legend><stretch>true</stretch></button>"
         "<text><label>abc</label></text></group><group><pref-width>70</pref-width></group>"
         "<input><halign>right</halign></input>"},
        {"values only", [](KSPropertyNode* r) {
             r->getNode("group/text")->setStringValue("label", "a much longer label");
             r->getNode("group/button")->setBoolValue("stretch", false);
             r->getChild("input")->setStringValue("halign", "left");
         },
         "<layout>vbox</layout><group><layout>hbox</layout><button><legend>OK</legend><stretch>false</stretch></button>"
         "<text><label>a much longer label</label></text></group><group></group><input><halign>left</halign></input>"},
        {"another dialog between", [&](KSPropertyNode* r) {
             const KSPropertyNode_ptr other = avtest::propertyList("<layout>hbox</layout><text><label>zz</label></text>");
             layOut(other.get(), true);
             r->getChild("group")->removeChild("button");
         },
         "<layout>vbox</layout><group><layout>hbox</layout><text><label>abc</label></text></group><group></group>"
         "<input><halign>right</halign></input>"},
    };
    for (const auto& c : cases)
        for (const bool onePass : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (onePass ? " in one pass" : " in calls"));
            const KSPropertyNode_ptr root = avtest::propertyList(start);
            layOut(root.get(), onePass);
            layOut(root.get(), onePass); // the records kept from the first serve the second
            c.change(root.get());
            layOut(root.get(), onePass);
            const KSPropertyNode_ptr fresh = avtest::propertyList(c.changed);
            layOut(fresh.get(), onePass);
            layOut(fresh.get(), onePass);
            same(root.get(), fresh.get());
        }
}

TEST_F(LayoutTest, ContainersWithoutLayoutOrWidgetsAndOddKeys)
{
    KSPropertyNode_ptr root = laidOut("<layout>vbox</layout>"
                                      "<group><width>100</width><text><label>x</label><x>3</x></text></group>"
                                      "<group><layout>hbox</layout><padding>2</padding></group>"
                                      "<ember><script>1</script></ember>"
                                      "<color><red>1</red></color>"
                                      "<input><halign>middle</halign></input>");
    EXPECT_EQ(root->getChild("group", 0)->getIntValue("__pw"), 100);
    EXPECT_EQ(root->getNode("group[0]/text")->getIntValue("x"), 3); // not moved
    EXPECT_EQ(root->getChild("group", 1)->getIntValue("__pw"), 4);
    EXPECT_FALSE(root->getChild("ember")->getChild("__pw"));
    EXPECT_FALSE(root->getChild("ember")->getChild("x"));
    EXPECT_EQ(root->getChild("color")->getIntValue("__pw"), 8);
    // An unknown alignment fills: the input spans the box's width inside its padding.
    EXPECT_EQ(root->getChild("input")->getIntValue("width"), root->getIntValue("width") - 8);
}

} // namespace
