// The GUI style's colours, colour merging and the texts of the menu bar.

#include "src/GUI/new_gui.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/locale.hpp"
#include "src/Main/tests/test_support.hpp"

#include <plib/pu.h>

#include <gtest/gtest.h>

namespace {

// Checks how GUI colours are merged, how a style reaches the GUI's colour table and PUI, and which
// text a menu entry gets. The style tests write nodes under /sim/gui/style, call setStyle and read
// the result back through getColor, the selected-style properties and PUI's default scheme. In a
// colour object a component of -1 stands for unset, which is why that value turns up in expected
// results. The label tests set up a small translation file and then ask for the text of single
// nodes. Colours are compared as arrays, so one check covers all four components.
std::array<float, 4> components(const AVGuiColor& c) { return {c.red(), c.green(), c.blue(), c.alpha()}; }

// The scheme is global to PUI and not part of a NewGUI object, so this returns whatever was set
// last, normally by the setStyle call just before.
std::array<float, 4> puiScheme()
{
    std::array<float, 4> s{};
    puGetDefaultColourScheme(&s[0], &s[1], &s[2], &s[3]);
    return s;
}

TEST(GuiColor, MergeCopiesOnlySetComponents)
{
    AVGuiColor target(0.2f, 0.2f, 0.2f, 0.3f);
    // Only green and alpha are set here, so 0.2, 0.2, 0.2, 0.3 becomes 0.2, 0.5, 0.2, 1, and merge
    // returns true because something was copied.
    AVGuiColor partial(-1, 0.5f, -1, 1);
    EXPECT_TRUE(target.merge(&partial));
    EXPECT_EQ(components(target), (std::array<float, 4>{0.2f, 0.5f, 0.2f, 1}));

    AVGuiColor unset;
    EXPECT_FALSE(target.merge(&unset));
    // A bare nullptr would fit both overloads, so the casts choose one each. Null merges nothing
    // and leaves the target as it was.
    EXPECT_FALSE(target.merge(static_cast<const AVGuiColor*>(nullptr)));
    EXPECT_FALSE(target.merge(static_cast<const KSPropertyNode*>(nullptr)));
    EXPECT_EQ(components(target), (std::array<float, 4>{0.2f, 0.5f, 0.2f, 1}));

    // A node sets what it has, whatever the sign.
    KSPropertyNode_ptr node = avtest::propertyList("<blue>0.7</blue>");
    EXPECT_TRUE(target.merge(node.get()));
    EXPECT_EQ(components(target), (std::array<float, 4>{0.2f, 0.5f, 0.7f, 1}));
    // From a node, -3 is taken as it stands, while a colour object's negative component counts as
    // unset. The unknown child is ignored, and merge returns true for red alone.
    node = avtest::propertyList("<red>-3</red><other>1</other>");
    EXPECT_TRUE(target.merge(node.get()));
    EXPECT_EQ(target.red(), -3.0f);
    // A node with no colour component at all changes nothing and gives false.
    node = avtest::propertyList("<other>1</other>");
    EXPECT_FALSE(target.merge(node.get()));
}

class GuiStyleTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(data);
    }
    // Copies the colours into style[index], creating the node if needed. Children already there
    // and not named in colors stay, so a test that reuses an index has to clear it first.
    void style(int index, const std::string& colors)
    {
        KSPropertyNode_ptr s = avtest::propertyList("<colors>" + colors + "</colors>");
        copyProperties(s.get(), avGetNode("/sim/gui/style", index, true));
    }
    // Built with the fixture, before SetUp runs, and destroyed after TearDown. The tests therefore
    // call setStyle themselves once their properties are in place.
    NewGUI gui;
};

TEST_F(GuiStyleTest, AMissingStyleFallsBackToStyleZero)
{
    style(0, "<button><red>0.1</red><green>0.2</green><blue>0.3</blue><alpha>1</alpha></button>");
    style(1, "<button><red>0.9</red></button>");
    // There is no style 5, so setStyle takes style 0, and its colours also appear under
    // selected-style.
    avSetInt("/sim/gui/current-style", 5);
    gui.setStyle();
    ASSERT_NE(gui.getColor("button"), nullptr);
    EXPECT_EQ(components(*gui.getColor("button")), (std::array<float, 4>{0.1f, 0.2f, 0.3f, 1}));
    EXPECT_FLOAT_EQ(avGetFloat("/sim/gui/selected-style/colors/button/green"), 0.2f);
    // The defaults stay where the style says nothing; unknown names are null.
    EXPECT_EQ(components(*gui.getColor("inputfield")), (std::array<float, 4>{0.8f, 0.7f, 0.7f, 1}));
    EXPECT_EQ(gui.getColor("nothing"), nullptr);
    EXPECT_EQ(gui.getColor(static_cast<const char*>(nullptr)), nullptr);

    avSetInt("/sim/gui/current-style", 1);
    gui.setStyle();
    // Style 1 gives red alone. The other components are unset rather than left over from style 0,
    // so each setStyle starts the button colour afresh.
    EXPECT_EQ(components(*gui.getColor("button")), (std::array<float, 4>{0.9f, -1, -1, -1}));
}

TEST_F(GuiStyleTest, NoStyleAtAllKeepsTheDefaults)
{
    gui.setStyle();
    // The lookup does not create the node, so finding it shows that setStyle made the missing
    // style 0.
    EXPECT_NE(avGetNode("/sim/gui/style", 0, false), nullptr);
    EXPECT_EQ(components(*gui.getColor("background")), (std::array<float, 4>{0.8f, 0.8f, 0.9f, 0.85f}));
    EXPECT_EQ(puiScheme(), (std::array<float, 4>{0.8f, 0.8f, 0.9f, 0.85f}));
}

TEST_F(GuiStyleTest, TheBackgroundIsClampedIntoPuisScheme)
{
    struct Case {
        const char* background;
        std::array<float, 4> scheme;
    };
    // Colours are clamped to 0..1, so 1.2 becomes 1 and -0.5 becomes 0. Alpha differs below zero:
    // 2 is clamped to 1, but -0.1 counts as unset and becomes 1, not 0.
    const Case cases[] = {
        {"<red>1.2</red><green>-0.5</green><blue>0.5</blue><alpha>2</alpha>", {1, 0, 0.5f, 1}},
        {"<red>0</red><green>1</green><blue>1</blue><alpha>-0.1</alpha>", {0, 1, 1, 1}},
        // Only the three colours: alpha is unset in the table and opaque for PUI.
        {"<red>0.3</red><green>0.4</green><blue>0.5</blue>", {0.3f, 0.4f, 0.5f, 1}},
    };
    for (const Case& c : cases) {
        // Without this the third case would still find the alpha of the second.
        avGetNode("/sim/gui/style", 0, true)->removeAllChildren();
        style(0, std::string("<background>") + c.background + "</background>");
        gui.setStyle();
        EXPECT_EQ(puiScheme(), c.scheme) << c.background;
    }
    // Looks at the last case once more: the table keeps the raw -1 while PUI was given 1.
    EXPECT_EQ(gui.getColor("background")->alpha(), -1.0f);
}

TEST_F(GuiStyleTest, TheShippedStyleIsReadFromTheDefaults)
{
    globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
    readProperties(KSPath(VANESIM_SOURCE_DATA_DIR) / "defaults.xml", props());
    gui.setStyle();
    EXPECT_EQ(avGetString("/sim/gui/selected-style/name"), "vanesim-default");
    // An alpha below 0 would mean that the component is unset, so this asks for a complete alpha
    // in each of these colours.
    for (const char* name : {"background", "foreground", "highlight", "label", "legend", "misc", "inputfield"})
        EXPECT_GE(gui.getColor(name)->alpha(), 0.0f) << name;
    EXPECT_GT(avGetNode("/sim/menubar/default")->getChildren("menu").size(), 0u);
}

class MenuLabelTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(data);
        // The file and the locale's properties are in place before chooseLanguage, so the chosen
        // language can find the menu texts.
        avtest::writeFile(data / "Translations/default/menu.xml",
                          "<PropertyList><file>File (translated)</file></PropertyList>");
        avSetString("/sim/intl/locale[0]/lang", "en");
        avSetString("/sim/intl/locale[0]/strings/menu", "Translations/default/menu.xml");
        globals->getLocale()->chooseLanguage("en");
    }
};

TEST_F(MenuLabelTest, TranslationThenLabelThenName)
{
    struct Case {
        const char* node;
        const char* text;
    };
    // The name is the key of the translation, which beats the label; edit has no translation and
    // falls back to its label, then to its name. A label that is present but empty still counts,
    // so the last case gives an empty text and not edit.
    const Case cases[] = {
        {"<name>file</name><label>File label</label>", "File (translated)"},
        {"<name>edit</name><label>Edit label</label>", "Edit label"},
        {"<name>edit</name>", "edit"},
        {"<name>edit</name><label></label>", ""},
    };
    for (const Case& c : cases) {
        KSPropertyNode_ptr node = avtest::propertyList(c.node);
        EXPECT_EQ(AVMenuBar::getLocalizedLabel(node.get()), c.text) << c.node;
    }
    EXPECT_EQ(AVMenuBar::getLocalizedLabel(nullptr), "");
}

TEST_F(MenuLabelTest, ANodeWithoutNameOrLabelIsUnnamedWithAnAlert)
{
    // The indices are chosen so that the alert has to report the full path of the node; the key
    // child shows that a node with other content is still unnamed.
    KSPropertyNode* item = avGetNode("/sim/menubar/default/menu[2]/item[1]", true);
    item->setStringValue("key", "F1");
    avtest::LogCapture log(KS_ALERT);
    EXPECT_EQ(AVMenuBar::getLocalizedLabel(item), "<unnamed>");
    EXPECT_TRUE(avtest::LogCapture::contains(
        log.take(), "AVMenuBar::getLocalizedLabel: No <name> defined for:/sim[0]/menubar[0]/default[0]/menu[2]/item[1]"));
}

} // namespace
