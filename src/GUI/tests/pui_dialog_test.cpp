// Dialog descriptions built into PUI widgets: placement in GUI units, formats, key names,
// values in and out, bindings and scripts, conditions, the window's mouse and keys, and bad
// descriptions.

#include "src/GUI/dialogs/popup.hpp"
#include "src/GUI/dialogs/value_lists.hpp"
#include "src/GUI/tests/gui_fixture.hpp"

#include "src/Viewer/av_os.hpp"

#include "keelson/platform/process.hpp"

#include <plib/puAux.h>

#include <cstdio>

namespace {

using guitest::GuiTest;

// Expected texts come from the printf program, which gives a result independent of the dialog's
// own formatting. The format and value are passed as separate arguments, so spaces, brackets and
// percent signs need no quoting.
std::string shellPrintf(const std::string& format, const std::string& value)
{
    std::string out;
    keelson::platform::runProgram({"printf", format, value}, &out);
    return out;
}

// Matches on a part of the line, so a caller can leave out whatever else the message says.
bool logged(const std::vector<avtest::LoggedMessage>& messages, const std::string& text)
{
    for (const auto& m : messages)
        if (m.text.find(text) != std::string::npos)
            return true;
    return false;
}

class PUIDialogTest : public GuiTest
{
};

TEST_F(PUIDialogTest, PlacementIsInGuiUnitsAndKeepsOnlyGivenGeometry)
{
    // 1600 x 1200 pixels at ratio 2: an 800 x 600 screen; no geometry: centred, none kept.
    props()->setIntValue("/sim/startup/xsize", 1600);
    props()->setIntValue("/sim/startup/ysize", 1200);
    props()->setDoubleValue("/sim/rendering/gui-pixel-ratio", 2.0);
    AVPUIDialog* centred = open("<name>c</name><layout>vbox</layout><text><label>Hello</label></text>");
    ASSERT_TRUE(centred && centred->root());
    int x = 0, y = 0, w = 0, h = 0;
    centred->root()->getPosition(&x, &y);
    centred->root()->getSize(&w, &h);
    EXPECT_GT(w, 0);
    // The screen is 1600 / 2 = 800 units wide, so the margin is halved in units and not in pixels.
    // The integer division matters for an odd width: with w = 101, x is 349.
    EXPECT_EQ(x, (800 - w) / 2);
    EXPECT_EQ(y, (600 - h) / 2);
    // hasValue is used because reading an absent key as an integer would give 0, which looks the
    // same as a stored 0.
    for (const char* key : {"x", "y", "width", "height"})
        EXPECT_FALSE(centred->description()->hasValue(key)) << key;
    centred->relayout();
    centred->root()->getPosition(&x, &y);
    EXPECT_EQ(x, (800 - w) / 2) << "the relayout uses the same screen";
    EXPECT_FALSE(centred->description()->hasValue("x"));

    // x -20 with width 300 on a 1000-unit screen: 680, and the description keeps -20.
    props()->setIntValue("/sim/startup/xsize", 1000);
    props()->setDoubleValue("/sim/rendering/gui-pixel-ratio", 1.0);
    // A negative x counts from the right edge: 1000 - 300 - 20 = 680. The y of 10 is not negative
    // and is used as it stands.
    AVPUIDialog* right = open("<name>r</name><x>-20</x><y>10</y><width>300</width><height>100</height>");
    ASSERT_TRUE(right && right->root());
    right->root()->getPosition(&x, &y);
    EXPECT_EQ(x, 680);
    EXPECT_EQ(y, 10);
    EXPECT_EQ(right->description()->getIntValue("x"), -20);
    EXPECT_EQ(right->description()->getIntValue("width"), 300);

    // The reference keeps the description readable after the dialog has closed, which is when
    // lastx and lasty are checked. They hold the resolved position, 680, not the -20 of the
    // description.
    KSPropertyNode_ptr description = right->description();
    EXPECT_TRUE(gui->closeDialog("r"));
    EXPECT_EQ(description->getIntValue("lastx"), 680);
    EXPECT_EQ(description->getIntValue("lasty"), 10);
}

TEST_F(PUIDialogTest, TextFormatsFollowPrintfAndBadOnesShowPlainValues)
{
    struct Case {
        const char* format;
        const char* type;
        const char* value;
        int kind;
    };
    // The last column is the kind classifyFormat must return: 1 for %d, 2 for %ld, 3 for %f, 4 for
    // %lf, 5 for %s and 0 for a refused format. A literal %% is no conversion, so "%d%%" passes,
    // while two conversions, none, or one outside this set are refused.
    const Case cases[] = {
        {"%5.1f", "float", "3.14159", 3}, {"%d%%", "int", "42", 1},        {"%lf", "double", "2.718281828", 4},
        {"[%s]", "string", "abc", 5},     {"%ld km", "long", "1234567", 2}, {"%s %d", "string", "v", 0},
        {"%x", "int", "255", 0},          {"%ls", "string", "w", 0},        {"no conversion", "int", "7", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(AVPUIDialog::classifyFormat(c.format), c.kind);
        const std::string path = std::string("/test/format-") + c.type;
        // The path depends on the type alone, so "%d%%", "%x" and "no conversion" share
        // /test/format-int. Clearing it keeps one case's value out of the next.
        props()->getNode(path, true)->clearValue();
        avtest::LogCapture log(KS_ALERT);
        // The loop variable is a reference into the array, so the pointer difference is the case's
        // index and the dialogs are named f0, f1 and so on.
        const std::string name = std::string("f") + std::to_string(&c - cases);
        AVPUIDialog* dialog = open("<name>" + name + "</name><text><name>t</name><property>" + path +
                                   "</property><format>" + c.format + "</format></text>");
        ASSERT_TRUE(dialog);
        (void)dialog;
        // The property is given its type through the tree, then shown.
        KSPropertyNode* property = props()->getNode(path, true);
        // The setter gives the property its type, which has to agree with the conversion under
        // test. A float shown with %5.1f becomes "  3.1", padded to five places.
        if (std::string(c.type) == "float")
            property->setFloatValue(3.14159f);
        else if (std::string(c.type) == "double")
            property->setDoubleValue(2.718281828);
        else if (std::string(c.type) == "int")
            property->setIntValue(std::stoi(c.value));
        else if (std::string(c.type) == "long")
            property->setLongValue(std::stoll(c.value));
        else
            property->setStringValue(c.value);
        dialog->updateValues("");
        puObject* text = find(dialog, "t");
        ASSERT_TRUE(text);
        const std::string shown = text->getLabel() ? text->getLabel() : "";
        if (c.kind)
            EXPECT_EQ(shown, shellPrintf(c.format, c.value));
        else {
            // A refused format is ignored as a whole: 255 under %x shows "255", not "ff", and a
            // line in the log names the format.
            EXPECT_EQ(shown, property->getStringValue());
            EXPECT_TRUE(logged(log.take(), std::string("DIALOG: invalid <format> '") + c.format + "'"));
        }
        gui->closeDialog(name);
    }
}

// A live text shows its property's value at every frame, formatted or as it is: a value of
// the same length as the one shown, a longer one, one changed back, and a label set from
// elsewhere while the value stayed.
TEST_F(PUIDialogTest, ALiveTextShowsItsValueAtEveryFrame)
{
    props()->setDoubleValue("/test/live-number", 12.5);
    props()->setStringValue("/test/live-text", "abc");
    AVPUIDialog* dialog = open(
        "<name>live</name><layout>vbox</layout>"
        "<text><name>n</name><property>/test/live-number</property><format>%6.2f</format><live>true</live></text>"
        "<text><name>s</name><property>/test/live-text</property><live>true</live></text>");
    ASSERT_TRUE(dialog);
    puObject* number = find(dialog, "n");
    puObject* text = find(dialog, "s");
    ASSERT_TRUE(number && text);
    struct Frame {
        double number;
        const char* text;
        const char* numberShown;
    };
    // %6.2f pads 12.50 to six places, and 13.50 has the same length. 12345.25 needs eight, so the
    // label must grow past the width in the format, then shrink again for 13.50. The text column
    // does the same and ends empty, which has to clear the old label.
    const Frame frames[] = {
        {12.5, "abc", " 12.50"},       {13.5, "abd", " 13.50"},         {13.5, "abd", " 13.50"},
        {12345.25, "abcdef", "12345.25"}, {12345.25, "a longer text than fits in place", "12345.25"},
        {13.5, "abd", " 13.50"},       {0.0, "", "  0.00"},
    };
    for (const Frame& f : frames) {
        SCOPED_TRACE(f.numberShown);
        props()->setDoubleValue("/test/live-number", f.number);
        props()->setStringValue("/test/live-text", f.text);
        dialog->update();
        ASSERT_TRUE(number->getLabel() && text->getLabel());
        EXPECT_STREQ(number->getLabel(), f.numberShown);
        EXPECT_STREQ(text->getLabel(), f.text);
    }
    // The properties still hold 0.0 and the empty text of the last frame. An update that compared
    // only the property with its previous value would see no change and leave "edited" standing.
    number->setLabel("edited");
    text->setLabel("edited");
    dialog->update();
    EXPECT_STREQ(number->getLabel(), "  0.00");
    EXPECT_STREQ(text->getLabel(), "");
}

TEST_F(PUIDialogTest, KeyNamesGivePuiKeyCodes)
{
    // Ctrl with a letter gives the control code, the letter's place in the alphabet: a is 1, z is
    // 26. Ctrl-@ gives 0, so 0 is a valid key and -1 alone means failure. Modifiers are accepted
    // in capitals, surrounding blanks are dropped, Ctrl leaves a function key's code unchanged,
    // and &lt; stands for the character 60.
    const std::pair<const char*, int> cases[] = {
        {"Ctrl-a", 1},     {"Shift-a", 65},   {"a", 97},          {"F1", PU_KEY_F1},         {"Ctrl-F1", PU_KEY_F1},
        {" Esc ", 27},     {"PageDn", PU_KEY_PAGE_DOWN}, {"foo", -1}, {"CTRL-SHIFT-z", 26},  {"F12", PU_KEY_F12},
        {"f13", -1},       {"Left", PU_KEY_LEFT}, {"Insert", PU_KEY_INSERT}, {"&lt;", 60}, {"Ctrl-1", -1},
        {"Ctrl-;", -1},    {"Ctrl-@", 0},     {"", -1},
    };
    for (const auto& [name, code] : cases)
        EXPECT_EQ(AVPUIDialog::parseKeyName(name), code) << "'" << name << "'";
}

TEST_F(PUIDialogTest, ValuesMoveWithTheirTypes)
{
    // The properties get their types before the dialog opens, because the conversion of a typed
    // text depends on the type of its target.
    props()->setDoubleValue("/test/double", 0.0);
    props()->setFloatValue("/test/float", 0.0f);
    props()->setStringValue("/test/shown", "shown");
    props()->setIntValue("/test/live", 1);
    AVPUIDialog* dialog = open(
        "<name>v</name><layout>vbox</layout>"
        "<input><name>d</name><property>/test/double</property></input>"
        "<input><name>f</name><property>/test/float</property></input>"
        "<text><name>t</name><property>/test/shown</property></text>"
        "<input><name>typing</name><property>/test/live</property><live>true</live></input>"
        "<input><name>follows</name><property>/test/live</property><live>true</live></input>");
    ASSERT_TRUE(dialog);
    find(dialog, "d")->setValue("3.14159265358979");
    find(dialog, "f")->setValue("0.1");
    find(dialog, "t")->setLabel("edited");
    EXPECT_TRUE(run("dialog-apply", "<dialog-name>v</dialog-name>"));
    char digits[64];
    // Seventeen significant digits are enough to tell any two doubles apart, so a value that had
    // passed through a float would print differently here.
    std::snprintf(digits, sizeof digits, "%.17g", props()->getDoubleValue("/test/double"));
    EXPECT_STREQ(digits, "3.14159265358979") << "all typed digits, not PUI's float";
    EXPECT_EQ(props()->getFloatValue("/test/float"), find(dialog, "f")->getFloatValue());
    EXPECT_EQ(std::string(props()->getStringValue("/test/shown")), "shown") << "a text is never written back";

    // A live field being edited keeps what the user typed; the other follows its property.
    auto* typing = dynamic_cast<puInput*>(find(dialog, "typing"));
    ASSERT_TRUE(typing);
    typing->setValue("9");
    // acceptInput puts the field in its editing state, and that state, not the live flag, is what
    // keeps the next update from overwriting it. The two fields share one property, so 9 beside 5
    // shows that the choice is made per field.
    typing->acceptInput();
    props()->setIntValue("/test/live", 5);
    dialog->update();
    EXPECT_EQ(typing->getIntegerValue(), 9);
    EXPECT_EQ(find(dialog, "follows")->getIntegerValue(), 5);
    // Once editing ends, the field follows its property again at the next update. The 9 was never
    // applied, so it is replaced by 5.
    typing->rejectInput();
    dialog->update();
    EXPECT_EQ(typing->getIntegerValue(), 5);
}

TEST_F(PUIDialogTest, BindingsStopWhenTheDialogClosesAndScriptsRunInTheDialogsModule)
{
    // Scripts need a running interpreter, and the open script runs while the dialog is being
    // opened, so this comes first.
    startEmber();
    props()->setIntValue("/test/value", 1);
    props()->setStringValue("/sim/gui/dialogs/current-dialog", "before");
    // `marker` lives in the dialog's module, which lets the later scripts show where they ran:
    // they can read 42 only in the same module. The ok button's bindings fire in order, apply,
    // close, script, so the third shows whether the list stops once the dialog is gone.
    AVPUIDialog* dialog = open(
        "<name>b</name><layout>vbox</layout>"
        "<ember><open>var marker = 42; setprop(\"/test/open-saw\", getprop(\"/sim/gui/dialogs/current-dialog\"));"
        "</open><close>setprop(\"/test/closed\", marker);</close></ember>"
        "<input><name>i</name><property>/test/value</property></input>"
        "<button><name>ember</name><binding><command>ember</command><module>other</module>"
        "<script>setprop(\"/test/seen\", marker);</script></binding></button>"
        "<button><name>ok</name><binding><command>dialog-apply</command></binding>"
        "<binding><command>dialog-close</command></binding>"
        "<binding><command>ember</command><script>setprop(\"/test/after-close\", 1);</script></binding></button>");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(std::string(props()->getStringValue("/test/open-saw")), "before") << "the open script runs before the dialog is listed";

    AVPUIDialog::widgetActivated(find(dialog, "ember"));
    EXPECT_EQ(props()->getIntValue("/test/seen"), 42) << "the binding ran in __dlg:b, not in 'other'";
    // The module exists while the dialog is open; the same call at the end of the test must give
    // nil.
    EXPECT_FALSE(emIsNil(ember->getModule("__dlg:b")));

    find(dialog, "i")->setValue(7);
    AVPUIDialog::widgetActivated(find(dialog, "ok"));
    EXPECT_EQ(props()->getIntValue("/test/value"), 7) << "dialog-apply fired";
    EXPECT_FALSE(gui->getDialog("b")) << "dialog-close fired";
    EXPECT_FALSE(props()->hasValue("/test/after-close")) << "nothing fires after the dialog closed";
    // The close script reads `marker`, so it has to run before the module is deleted.
    EXPECT_EQ(props()->getIntValue("/test/closed"), 42) << "the close script ran in the module";
    EXPECT_TRUE(emIsNil(ember->getModule("__dlg:b"))) << "the module is deleted";
}

TEST_F(PUIDialogTest, AVisibleConditionHidesAtTheNextFrameAndLaysOutAgain)
{
    props()->setBoolValue("/test/show", true);
    AVPUIDialog* dialog = open("<name>c</name><layout>vbox</layout>"
                               "<text><name>a</name><label>A</label><visible><property>/test/show</property></visible></text>"
                               "<text><name>b</name><label>B</label></text>");
    ASSERT_TRUE(dialog);
    puObject* a = find(dialog, "a");
    puObject* b = find(dialog, "b");
    int bx = 0, by = 0;
    b->getPosition(&bx, &by);
    // Met already: no relayout (a moved widget stays where it was put).
    b->setPosition(bx + 3, by);
    dialog->update();
    int x = 0, y = 0;
    b->getPosition(&x, &y);
    EXPECT_EQ(x, bx + 3);
    EXPECT_TRUE(a->isVisible());

    props()->setBoolValue("/test/show", false);
    EXPECT_TRUE(a->isVisible()) << "nothing changes before the frame";
    dialog->update();
    EXPECT_FALSE(a->isVisible());
    // The update that hid the widget also did the relayout itself and left no request pending.
    EXPECT_FALSE(dialog->needsRelayout());
    b->getPosition(&x, &y);
    EXPECT_NE(x, bx + 3) << "laid out again";
}

TEST_F(PUIDialogTest, VisibleAndEnableAreTheirConditionsOrTheirOwnValue)
{
    // Condition elements are AND-ed; an element with a value and no children is that value
    // (a flag code sets on the description before showing it); an empty one holds.
    props()->setBoolValue("/test/on", false);
    // In the sixth case the negated condition holds but the property that does not exist is false,
    // so the AND fails. The last case shows that the two elements are independent: a hidden but
    // disabled-free widget stays active.
    struct Case {
        const char* elements;
        bool shown;
        bool active;
    } cases[] = {
        {"<visible>false</visible>", false, true},
        {"<visible>true</visible>", true, true},
        {"<visible type=\"bool\">0</visible>", false, true},
        {"<visible/>", true, true},
        {"<visible><property>/test/on</property></visible>", false, true},
        {"<visible><not><property>/test/on</property></not><property>/sim/no-such</property></visible>", false, true},
        {"<visible><not><property>/test/on</property></not></visible>", true, true},
        {"<enable>false</enable>", true, false},
        {"<enable>true</enable><visible>false</visible>", false, true},
    };
    for (const auto& c : cases) {
        AVPUIDialog* dialog =
            open(std::string("<name>v</name><layout>vbox</layout><text><name>t</name><label>T</label>") + c.elements +
                 "</text><text><label>other</label></text>");
        ASSERT_TRUE(dialog) << c.elements;
        // Conditions are applied at a frame, so one update has to run before the widget's state is
        // read.
        dialog->update();
        puObject* t = find(dialog, "t");
        ASSERT_TRUE(t) << c.elements;
        EXPECT_EQ(bool(t->isVisible()), c.shown) << c.elements;
        EXPECT_EQ(bool(t->isActive()), c.active) << c.elements;
        // The cases reuse the name "v", so the dialog is closed before the next one opens.
        gui->closeDialog("v");
    }

    // The value is read at each frame: a flag set on the open dialog's description shows.
    AVPUIDialog* dialog = open("<name>f</name><layout>vbox</layout>"
                               "<text><name>note</name><label>Nothing here</label><visible>false</visible></text>");
    ASSERT_TRUE(dialog);
    dialog->update();
    puObject* note = find(dialog, "note");
    EXPECT_FALSE(note->isVisible());
    // infoOf leads from the widget back to its description node. The flag is set there and not on
    // the widget, since the next update derives visibility from the description.
    dialog->infoOf(note)->node->setBoolValue("visible", true);
    dialog->update();
    EXPECT_TRUE(note->isVisible());
}

TEST_F(PUIDialogTest, TheWindowMovesResizesAndSetsTheCurrentDialog)
{
    AVPUIDialog* dialog = open("<name>w</name><x>100</x><y>100</y><layout>vbox</layout><resizable>true</resizable>"
                               "<text><label>Title</label></text>"
                               "<list><name>l</name><value>a</value><value>b</value></list>"
                               "<button><name>ok</name><legend>OK</legend></button>");
    ASSERT_TRUE(dialog);
    auto* popup = dynamic_cast<avPopup*>(dialog->root());
    ASSERT_TRUE(popup);
    int w = 0, h = 0;
    popup->getSize(&w, &h);
    // The press lands at top - 10, which is 13 units below the upper edge. That is outside the
    // 7-unit border that resizes, so it starts a move.
    const int top = 100 + h - 3; // in the title area, away from the edges

    // A press on the title area moves the dialog; the description follows.
    props()->setStringValue("/sim/gui/dialogs/current-dialog", "other");
    EXPECT_TRUE(popup->checkHit(PU_LEFT_BUTTON, PU_DOWN, 100 + w / 2, top - 10));
    EXPECT_EQ(std::string(props()->getStringValue("/sim/gui/dialogs/current-dialog")), "w");
    EXPECT_TRUE(popup->isDragging());
    // The drag is 50 to the right and 30 down, with y counted upwards, so the dialog goes from
    // 100, 100 to 150, 70.
    popup->checkHit(PU_LEFT_BUTTON, PU_DRAG, 100 + w / 2 + 50, top - 10 - 30);
    popup->checkHit(PU_LEFT_BUTTON, PU_UP, 100 + w / 2 + 50, top - 10 - 30);
    EXPECT_FALSE(popup->isDragging());
    EXPECT_EQ(dialog->description()->getIntValue("x"), 150);
    EXPECT_EQ(dialog->description()->getIntValue("y"), 70);
    gui->closeDialog("w");
    // The comma shows the dialog first and then fetches it. Closing ended the life of the old
    // dialog, so both `dialog` and `popup` have to be fetched again before use.
    dialog = dynamic_cast<AVPUIDialog*>((gui->showDialog("w"), gui->getDialog("w")));
    ASSERT_TRUE(dialog);
    int x = 0, y = 0;
    dialog->root()->getPosition(&x, &y);
    EXPECT_EQ(x, 150);
    EXPECT_EQ(y, 70);
    popup = dynamic_cast<avPopup*>(dialog->root());

    // A press within 7 units of the bottom resizes with the bottom-side cursor; the release
    // restores the old one. Shrinking stops at the preferred size.
    avSetMouseCursor(1);
    EXPECT_TRUE(popup->checkHit(PU_LEFT_BUTTON, PU_DOWN, 150 + w / 2, 70 + 3));
    // The edges are reported as a number, and 8 alone means that the bottom edge is held and no
    // other.
    EXPECT_EQ(popup->resizeEdges(), 8);
    EXPECT_EQ(avGetMouseCursor(), 6);
    // Pulling the bottom edge up by 500 would make the height negative; it stops at the preferred
    // height, which is the height the dialog opened with.
    popup->checkHit(PU_LEFT_BUTTON, PU_DRAG, 150 + w / 2, 70 + 3 + 500);
    int nw = 0, nh = 0;
    popup->getSize(&nw, &nh);
    EXPECT_EQ(nh, h) << "not below the preferred height";
    // Drags are measured from the point of the press, so the clamped 500 leaves nothing behind. At
    // 40 below the press the height is h + 40 and y is 70 - 40 = 30, which keeps the top at 70 +
    // h.
    popup->checkHit(PU_LEFT_BUTTON, PU_DRAG, 150 + w / 2, 70 + 3 - 40);
    popup->getSize(&nw, &nh);
    EXPECT_EQ(nh, h + 40);
    popup->getPosition(&x, &y);
    EXPECT_EQ(y + nh, 70 + h) << "the top edge stays";
    popup->checkHit(PU_LEFT_BUTTON, PU_UP, 150 + w / 2, 70 + 3 - 40);
    EXPECT_EQ(avGetMouseCursor(), 1);

    // A press on the list never drags.
    puObject* list = find(dialog, "l");
    ASSERT_TRUE(list);
    int lx = 0, ly = 0, lw = 0, lh = 0;
    list->getPosition(&lx, &ly);
    list->getSize(&lw, &lh);
    popup->getPosition(&x, &y);
    // A widget's position is relative to its popup, while checkHit takes screen coordinates, so
    // the popup's origin is added to reach the middle of the list.
    popup->checkHit(PU_LEFT_BUTTON, PU_DOWN, x + lx + lw / 2, y + ly + lh / 2);
    EXPECT_FALSE(popup->isDragging());
    popup->checkHit(PU_LEFT_BUTTON, PU_UP, x + lx + lw / 2, y + ly + lh / 2);
}

TEST_F(PUIDialogTest, AKeyClicksTheWidgetCarryingItUnlessAnInputTakesKeys)
{
    AVPUIDialog* dialog = open("<name>k</name><layout>vbox</layout>"
                               "<input><name>i</name><property>/test/text</property></input>"
                               "<button><name>b</name><legend>Go</legend><key>Ctrl-a</key>"
                               "<binding><command>property-toggle</command><property>/test/pressed</property></binding></button>"
                               "<button><name>nobinding</name><legend>X</legend><key>Ctrl-b</key></button>");
    ASSERT_TRUE(dialog);
    auto* popup = dynamic_cast<avPopup*>(dialog->root());
    ASSERT_TRUE(popup);
    EXPECT_EQ(dialog->infoOf(find(dialog, "nobinding"))->key, -1) << "a key without a binding does nothing";
    EXPECT_EQ(popup->checkKey(1, PU_UP), 0) << "a release is never handled";
    // Code 1 is Ctrl-a, the key of button b. The property had no value before, so one toggle makes
    // it true.
    EXPECT_EQ(popup->checkKey(1, PU_DOWN), 1);
    EXPECT_TRUE(props()->getBoolValue("/test/pressed"));

    auto* input = dynamic_cast<puInput*>(find(dialog, "i"));
    // The field has to be accepting input and be PUI's active widget to receive the key. Were the
    // button to fire again, the toggle would turn the property back to false.
    input->acceptInput();
    puSetActiveWidget(input, 0, 0);
    popup->checkKey(1, PU_DOWN);
    EXPECT_TRUE(props()->getBoolValue("/test/pressed")) << "the field took the key";
    input->rejectInput();
    // The active widget is global to PUI and would outlast this dialog, so it is released before
    // the test ends.
    puDeactivateWidget();
}

TEST_F(PUIDialogTest, BadDescriptionsAreLoggedWithTheDialogsNameAndSkipped)
{
    avtest::LogCapture log(KS_ALERT);
    // Several faults sit in one description on purpose: a bad one must not stop what follows it
    // from being built. The rejected binding comes before the good one, so the good one firing
    // shows that the list was read to its end.
    AVPUIDialog* dialog = open("<name>bad</name><layout>vbox</layout>"
                               "<gizmo><text><label>inside</label></text></gizmo>"
                               "<button><name>b</name><legend>B</legend><key>Ctrl-1</key>"
                               "<binding><command>no-such-command</command></binding>"
                               "<binding><command>property-toggle</command><property>/test/t</property></binding></button>"
                               "<text><label>x</label><visible><no-such-condition/></visible></text>");
    ASSERT_TRUE(dialog && dialog->root());
    const auto messages = log.take();
    EXPECT_TRUE(logged(messages, "dialog bad: invalid <key> 'Ctrl-1'"));
    EXPECT_TRUE(logged(messages, "dialog bad: binding to unknown command 'no-such-command' skipped"));
    AVPUIDialog::widgetActivated(find(dialog, "b"));
    EXPECT_TRUE(props()->getBoolValue("/test/t")) << "the good binding stays";
    // Nothing is asserted about the text with the unknown condition; the frame only has to
    // complete with it present.
    dialog->update();

    avtest::LogCapture empty(KS_ALERT);
    AVPUIDialog* none = open("<name>none</name><enabled>false</enabled><text><label>x</label></text>");
    ASSERT_TRUE(none);
    // A disabled top node yields a dialog object without widgets. The update, value and close
    // calls below must therefore cope with a null root.
    EXPECT_FALSE(none->root());
    EXPECT_TRUE(logged(empty.take(), "Widget none does not contain a proper GUI definition"));
    none->update();
    none->updateValues("");
    EXPECT_TRUE(gui->closeDialog("none"));
}

} // namespace
