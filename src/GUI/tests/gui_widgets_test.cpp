// The list widgets, the log list, the airport list and the PUI menu bar, as dialogs and the
// GUI manager build them.

#include "src/GUI/dialogs/airport_list.hpp"
#include "src/GUI/dialogs/value_lists.hpp"
#include "src/GUI/menubar/pui_menubar.hpp"
#include "src/GUI/tests/gui_fixture.hpp"

#include "src/Airports/airport.hpp"

#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"

#include <plib/puAux.h>

namespace {

using guitest::GuiTest;

// Delivers everything logged so far to the log's sinks.
void flushLog()
{
    // take is called for its effect on delivery; the text it returns is dropped.
    avtest::LogCapture flush(KS_BULK);
    flush.take();
}

class GuiWidgetsTest : public GuiTest
{
};

TEST_F(GuiWidgetsTest, ValueListsReadTheirTextsAndKeepTheirPlaceOverUpdates)
{
    for (int i = 0; i < 30; ++i)
        props()->getNode("/test/items/item", i, true)->setStringValue("line " + std::to_string(i));
    props()->getNode("/test/choices/value", 0, true)->setStringValue("a");
    props()->getNode("/test/choices/value", 1, true)->setStringValue("b");
    props()->setStringValue("/test/choice", "b");
    props()->setStringValue("/test/selected", "");
    AVPUIDialog* dialog = open(
        "<name>lists</name><layout>vbox</layout>"
        "<list><name>l</name><properties>/test/items</properties><property-name>item</property-name>"
        "<property>/test/selected</property><pref-height>60</pref-height></list>"
        "<combo><name>c</name><properties>/test/choices</properties><property>/test/choice</property>"
        "<binding><command>property-adjust</command><property>/test/combo-fired</property><step>1</step></binding></combo>"
        "<select><name>s</name><properties>/test/choices</properties><property>/test/choice</property></select>");
    ASSERT_TRUE(dialog);

    auto* list = dynamic_cast<avList*>(find(dialog, "l"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->getNumItems(), 30);
    // Scrolls away from the top, so that a rebuild which reset the position would show.
    list->setTopItem(12);
    props()->getNode("/test/items/item", 30, true)->setStringValue("line 30");
    // Given no widget name, the command updates the whole dialog; updateValues("c") further down
    // refreshes the combo alone.
    EXPECT_TRUE(run("dialog-update", "<dialog-name>lists</dialog-name>"));
    EXPECT_EQ(list->getNumItems(), 31);
    EXPECT_EQ(list->getTopItem(), 12) << "the list does not jump";

    auto* combo = dynamic_cast<avComboBox*>(find(dialog, "c"));
    ASSERT_TRUE(combo);
    combo->setCurrentItem(1);
    ASSERT_EQ(std::string(combo->getStringValue()), "b");
    // Read after setCurrentItem, so a binding fired by that call is already in the count.
    const int fired = props()->getIntValue("/test/combo-fired");
    props()->getNode("/test/choices/value", 2, true)->setStringValue("c");
    dialog->updateValues("c");
    EXPECT_EQ(std::string(combo->getStringValue()), "b") << "the shown text is kept";
    EXPECT_EQ(combo->getNumItems(), 3);
    EXPECT_EQ(props()->getIntValue("/test/combo-fired"), fired);
    // With a and c left, the shown b is gone, and the combo falls back to item 0. This changes the
    // choice, so its binding runs once.
    props()->getNode("/test/choices")->removeChild("value", 1); // "b" goes
    dialog->updateValues("c");
    EXPECT_EQ(combo->getCurrentItem(), 0);
    EXPECT_EQ(std::string(combo->getStringValue()), "a");
    EXPECT_EQ(props()->getIntValue("/test/combo-fired"), fired + 1) << "the fall-back fires the bindings";
    // Already on item 0 whose text vanished: nothing fires.
    props()->getNode("/test/choices")->removeChild("value", 0);
    dialog->updateValues("c");
    EXPECT_EQ(props()->getIntValue("/test/combo-fired"), fired + 1);

    auto* select = dynamic_cast<avSelectBox*>(find(dialog, "s"));
    ASSERT_TRUE(select);
    // One choice is left in the properties by now, but the select still has a and b.
    EXPECT_EQ(select->getNumItems(), 2) << "a select keeps the texts of the build";
}

TEST_F(GuiWidgetsTest, ALogListFollowsTheScriptLogFrameByFrame)
{
    // Lives until the end of the test, so that its KS_INFO level covers the messages logged below.
    avtest::LogCapture keepInfo(KS_INFO);
    startEmber();
    keelson::BufferedLogCallback* buffer = ember->log();
    ASSERT_TRUE(buffer);
    // Start-up's own lines (the clipboard's among them) reach the buffer first.
    flushLog();
    // The stamp goes up by one for each message. Start-up lines vary in number, so everything
    // below counts from this value.
    const unsigned before = buffer->stamp();
    for (int i = 0; i < 10; ++i)
        KS_LOG(KS_EMBER, KS_INFO, "message " << i);
    flushLog();
    ASSERT_EQ(buffer->stamp(), before + 10);
    AVPUIDialog* dialog = open("<name>logs</name><loglist><name>log</name><width>300</width><height>100</height></loglist>");
    ASSERT_TRUE(dialog);
    auto* list = dynamic_cast<LogList*>(find(dialog, "log"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->getNumItems(), int(before + 10));
    // The list is scrolled to its newest line: the top item is the count less the visible rows,
    // but not below 0. With 40 lines and 6 visible rows it is 34; with 4 lines it is 0.
    EXPECT_EQ(list->getTopItem(), std::max(0, int(before + 10) - list->getNumVisible()));
    // copies counts how often the list took over the buffer, which tells a skipped update from one
    // that copied the same lines again.
    const int copies = list->copies();
    dialog->update();
    EXPECT_EQ(list->copies(), copies) << "no new message: nothing copied";
    KS_LOG(KS_EMBER, KS_INFO, "message 10");
    flushLog();
    dialog->update();
    EXPECT_EQ(list->copies(), copies + 1);
    EXPECT_EQ(list->getNumItems(), int(before + 11));
    EXPECT_EQ(list->getTopItem(), std::max(0, int(before + 11) - list->getNumVisible()));
}

TEST_F(GuiWidgetsTest, TheAirportListSearchesOncePerFilter)
{
    cache->insertAirport(AVPositioned::AIRPORT, "CYVR", "Vancouver Intl");
    cache->insertAirport(AVPositioned::AIRPORT, "KSFO", "San Francisco Intl");
    // This airport has CYV in its name and not in its ident, so the search for cyv has to look at
    // both.
    cache->insertAirport(AVPositioned::AIRPORT, "CYXX", "Abbotsford CYV_test");
    cache->insertAirport(AVPositioned::AIRPORT, "C_V1", "Percent 100% field");
    cache->insertAirport(AVPositioned::HELIPORT, "CA01", "Harbour Xpress");
    // Made directly and not by a dialog, so the test has to release it itself with puDeleteObject
    // at the end.
    auto* made = new AirportList(0, 0, 300, 200);
    AirportList& list = *made;
    EXPECT_EQ(list.getNumItems(), 5) << "a new list shows every airport";
    // The first fill may itself count as a search, so later counts are taken relative to this.
    const int searches = list.searches();
    list.setValue("cyv");
    EXPECT_EQ(list.filter(), "CYV");
    ASSERT_EQ(list.getNumItems(), 2);
    // Asks the airport search directly for the texts and their order, as the list above is checked
    // for its count alone.
    std::vector<std::string> expected = AVAirport::searchNamesAndIdents("CYV");
    EXPECT_EQ(expected, (std::vector<std::string>{" Vancouver Intl   (CYVR)", " Abbotsford CYV_test   (CYXX)"}));
    list.setValue("abc");
    list.setValue("ABC");
    // Two searches since the start: cyv and abc. ABC is the same filter once it is in upper case,
    // so it does not search again.
    EXPECT_EQ(list.searches(), searches + 2) << "abc and ABC are one filter";
    EXPECT_EQ(list.getNumItems(), 0);
    list.setValue("C_V");
    // As an SQL wildcard the underscore would match any character, and C_V would also find CYVR
    // and the CYV in the name of CYXX: three items instead of one.
    EXPECT_EQ(list.getNumItems(), 1) << "the wildcard is a plain character";
    list.setValue("heliport:x");
    // The prefix limits the search to heliports. CYXX has an X too but is an airport, so CA01
    // alone is left.
    EXPECT_EQ(list.getNumItems(), 1);
    EXPECT_EQ(AVAirport::searchNamesAndIdents("HELIPORT:X"), (std::vector<std::string>{" Harbour Xpress   (CA01)"}));
    list.setValue("");
    EXPECT_EQ(list.getNumItems(), 5);
    puDeleteObject(made);
}

class MenuBarTest : public GuiTest
{
protected:
    // Null when the GUI has a menu bar of another type, so the tests assert it before use.
    AVPUIMenuBar* bar() { return dynamic_cast<AVPUIMenuBar*>(gui->getMenuBar()); }
    // Replaces the bar's description and rebuilds the widgets from it. The old children are
    // removed first because copying would merge the new tree into them. Widget pointers from an
    // earlier build must be looked up again afterwards.
    void describe(const std::string& body)
    {
        KSPropertyNode* menubar = avGetNode("/sim/menubar/default", true);
        menubar->removeAllChildren();
        KSPropertyNode_ptr tree = avtest::propertyList(body);
        copyProperties(tree.get(), menubar);
        bar()->init();
    }
};

TEST_F(MenuBarTest, EntriesShowTopDownWithKeysInLatin1AndRunTheirOwnBindings)
{
    ASSERT_TRUE(bar());
    // The label is é in UTF-8, two bytes c3 a9; PUI's fonts take Latin-1, so the title is expected
    // with the single byte e9. Two entries share the label same, to show that bindings do not
    // depend on the text.
    describe("<menu><label>Caf\xc3\xa9</label>"
             "<item><label>zero</label><binding><command>property-adjust</command><property>/test/zero</property><step>1</step></binding></item>"
             "<item><label>one</label><key>Ctrl-x</key><binding><command>property-adjust</command><property>/test/one</property><step>1</step></binding></item>"
             "<item><label>same</label><binding><command>property-adjust</command><property>/test/first</property><step>1</step></binding></item>"
             "</menu><menu><label>Other</label>"
             "<item><label>same</label><binding><command>property-adjust</command><property>/test/second</property><step>1</step></binding></item>"
             "</menu>");
    puMenuBar* widget = bar()->widget();
    ASSERT_TRUE(widget);
    puObject* title = widget->getFirstChild();
    ASSERT_TRUE(title && title->getLegend());
    EXPECT_EQ(std::string(title->getLegend()), "Caf\xe9");
    // The title button carries its pop-up as user data; the cast relies on this, since there is no
    // type check.
    auto* popup = static_cast<puGroup*>(title->getUserData());
    std::vector<std::string> order;
    for (puObject* w = popup->getFirstChild(); w; w = w->getNextObject())
        order.push_back(w->getLegend());
    EXPECT_EQ(order, (std::vector<std::string>{"same", "one           <Ctrl-x>", "zero"})) << "item 2, 1, 0";
    // PUI lays the first child lowest: item 0 is on top.
    int y0 = 0, y2 = 0, x = 0;
    popup->getFirstChild()->getPosition(&x, &y2);
    bar()->widgetOf(avGetNode("/sim/menubar/default/menu/item[0]"))->getPosition(&x, &y0);
    EXPECT_GT(y0, y2);
    // The description has no enabled property for this item; the build adds it with the value
    // true.
    EXPECT_TRUE(props()->getBoolValue("/sim/menubar/default/menu/item[1]/enabled")) << "enabled made true";

    bar()->runEntry(bar()->widgetOf(avGetNode("/sim/menubar/default/menu/item[2]")));
    EXPECT_EQ(props()->getIntValue("/test/first"), 1);
    EXPECT_EQ(props()->getIntValue("/test/second"), 0) << "same text, other entry: apart";

    // enabled false greys the title at once; true activates it again.
    props()->setBoolValue("/sim/menubar/default/menu/enabled", false);
    EXPECT_FALSE(title->isActive());
    props()->setBoolValue("/sim/menubar/default/menu/enabled", true);
    EXPECT_TRUE(title->isActive());

    // A rebuild removes the copies and the listeners of the build before.
    const int copies = avGetNode("/sim/bindings/menu")->nChildren();
    // One copy for each entry with a binding: three in the first menu and one in the second.
    EXPECT_EQ(copies, 4);
    bar()->init();
    EXPECT_EQ(avGetNode("/sim/bindings/menu")->nChildren(), 4);
    // A listener left from the earlier build would make this 2 and would act on a title that no
    // longer exists.
    EXPECT_EQ(avGetNode("/sim/menubar/default/menu/enabled")->nListeners(), 1);

    avtest::LogCapture log(KS_ALERT);
    // This item is added after the build and so has no widget; applyEnabled reports that with
    // false.
    avGetNode("/sim/menubar/default/menu", 1, true)->getNode("item", 5, true)->setBoolValue("enabled", false);
    EXPECT_FALSE(bar()->applyEnabled(avGetNode("/sim/menubar/default/menu[1]/item[5]"), false));
}

TEST_F(MenuBarTest, AnEntryThatRebuildsTheBarFinishesItsBindings)
{
    ASSERT_TRUE(bar());
    // The first binding rebuilds the bar while its own entry is still running. The second can run
    // only if the bindings outlive the widget that started them.
    describe("<menu><label>M</label><item><label>rebuild</label>"
             "<binding><command>gui-redraw</command></binding>"
             "<binding><command>property-adjust</command><property>/test/after</property><step>1</step></binding>"
             "</item></menu>");
    puObject* entry = bar()->widgetOf(avGetNode("/sim/menubar/default/menu/item"));
    ASSERT_TRUE(entry);
    bar()->runEntry(entry);
    EXPECT_EQ(props()->getIntValue("/test/after"), 1);
    // The old entry pointer belongs to the bar before the rebuild, so the widget is looked up
    // again by its node.
    EXPECT_TRUE(bar()->widgetOf(avGetNode("/sim/menubar/default/menu/item")));
}

} // namespace

namespace {

class ShippedDialogTest : public GuiTest
{
protected:
    /// Opens a dialog of the data folder, with the script system and its node class.
    AVPUIDialog* openShipped(const std::string& name)
    {
        // The script class is copied into the temporary data folder before the script system
        // starts there. The dialog itself is read straight from the source data.
        avtest::writeFile(data / "Ember/props.emb", avtest::readFile(KSPath(VANESIM_SOURCE_DATA_DIR) / "Ember/props.emb"));
        startEmber();
        KSPropertyNode_ptr description(new KSPropertyNode);
        readProperties(KSPath(VANESIM_SOURCE_DATA_DIR) / ("gui/dialogs/" + name + ".xml"), description.get());
        // Registers the description, then shows it by name. The file's name must therefore equal
        // the name inside it, or showDialog does not find the dialog.
        gui->newDialog(description.get());
        EXPECT_TRUE(gui->showDialog(name));
        return dynamic_cast<AVPUIDialog*>(gui->getDialog(name));
    }
};

TEST_F(ShippedDialogTest, TheAirportListFindsTheTypedIdentAndApplyMakesItTheStartAirport)
{
    cache->insertAirport(AVPositioned::AIRPORT, "CYVR", "Vancouver Intl");
    cache->insertAirport(AVPositioned::AIRPORT, "KSFO", "San Francisco Intl");
    AVPUIDialog* dialog = openShipped("airports");
    ASSERT_TRUE(dialog && dialog->root());
    EXPECT_TRUE(props()->getBoolValue("/sim/gui/dialogs/airports/open"));
    auto* list = dynamic_cast<AirportList*>(find(dialog, "list"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->getNumItems(), 2);
    puObject* input = find(dialog, "input");
    ASSERT_TRUE(input);
    // Setting the value changes the text alone; the activation on the next line runs the field's
    // bindings, which pass the filter to the list.
    input->setValue("cyv");
    AVPUIDialog::widgetActivated(input); // Return in the field
    EXPECT_EQ(list->filter(), "CYV");
    EXPECT_EQ(list->getNumItems(), 1);

    // The list is not filtered again here: apply takes the ident straight from the input field.
    input->setValue("CYVR");
    AVPUIDialog::widgetActivated(find(dialog, "apply"));
    EXPECT_EQ(std::string(props()->getStringValue("/sim/presets/airport-id")), "CYVR");

    AVPUIDialog::widgetActivated(find(dialog, "close"));
    // The closed dialog is gone from the GUI, so dialog, list and input are not used after this.
    EXPECT_FALSE(gui->getDialog("airports"));
    EXPECT_FALSE(props()->getBoolValue("/sim/gui/dialogs/airports/open"));
}

TEST_F(ShippedDialogTest, TheLogsDialogShowsTheScriptLog)
{
    AVPUIDialog* dialog = openShipped("logs");
    ASSERT_TRUE(dialog && dialog->root());
    auto* scripts = dynamic_cast<LogList*>(find(dialog, "script-log"));
    ASSERT_TRUE(scripts);
    // A line may reach the log after the dialog copied it: the next frame's update shows it.
    // The list holds every line logged before that update and none logged after.
    const int before = int(ember->log()->stamp());
    scripts->update();
    EXPECT_GE(scripts->getNumItems(), before);
    EXPECT_LE(scripts->getNumItems(), int(ember->log()->stamp()));
}

} // namespace
