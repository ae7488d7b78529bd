// The property browser as a dialog builds it, over a tree of the test's own: the lines it shows
// (order, escapes, verbose attributes, secrets, the 255-character cut), walking down and up,
// Ctrl-clicks on bool leaves, the chosen path as the widget's value, lines that follow their
// values, and the dump. PUI answers a fixed screen; nothing is drawn here.

#include "src/GUI/widgets/key_modifiers.hpp"
#include "src/GUI/widgets/property_list.hpp"
#include "src/GUI/tests/gui_fixture.hpp"

#include "keelson/props/props_listener.hpp"

namespace {

using gui_widgets::PropertyList;

// The modifier source is installed as a plain function, which can carry no state of its own, so
// the value it reports sits at namespace scope where click() can write it.
int modifiers = 0;
int heldModifiers() { return modifiers; }

class PropertyListTest : public guitest::GuiTest
{
protected:
    // Each test starts with no key held and with the widgets asking heldModifiers instead of the
    // keyboard, so only click() decides which modifiers a click sees.
    void SetUp() override
    {
        GuiTest::SetUp();
        modifiers = 0;
        gui_widgets::setModifierSource(heldModifiers);
    }
    void TearDown() override
    {
        // The source is taken out before the base fixture is torn down, so nothing that runs
        // afterwards asks this file's function for keys.
        gui_widgets::setModifierSource(nullptr);
        GuiTest::TearDown();
    }
    // The lines are copied into strings, so the result stays usable after the list rebuilds the
    // array behind lines().
    std::vector<std::string> lines(PropertyList* list)
    {
        std::vector<std::string> out;
        for (int i = 0; i < list->lineCount(); ++i)
            out.emplace_back(list->lines()[i]);
        return out;
    }
    /// Clicks line `line` with the modifiers held.
    void click(PropertyList* list, int line, int held = 0)
    {
        // The modifiers are in place before the callback runs and cleared right after it, so a
        // held key lasts for one click and cannot leak into the next.
        modifiers = held;
        // The list box gets the line as its value first, and then its callback runs, which stands
        // in for a mouse click without any pointer position.
        list->listBox()->setValue(line);
        list->listBox()->invokeCallback();
        modifiers = 0;
    }
    // rfind with position 0 matches only at the start of a line, and the first match wins. A
    // trailing blank in `start` makes the name exact: "a " finds "a = ''" but neither "a[1]" nor
    // "archived". The result is -1 when no line matches.
    int lineOf(PropertyList* list, const std::string& start)
    {
        for (int i = 0; i < list->lineCount(); ++i)
            if (std::string(list->lines()[i]).rfind(start, 0) == 0)
                return i;
        return -1;
    }
    /// A browser in a dialog of its own, shown at the node.
    PropertyList* browse(KSPropertyNode* node)
    {
        // The counter gives each call its own dialog name and its own start property, so one test
        // can open several browsers without one reusing another's.
        const std::string n = std::to_string(++dialogs);
        // The path has to be in the property before the dialog opens, because the browser takes
        // its first node from there; the check on current() below proves that it did.
        props()->setStringValue("/test/start" + n, node->getPath());
        AVPUIDialog* dialog = open("<name>b" + n + "</name><x>0</x><y>0</y><width>420</width><height>320</height>"
                                   "<property-list><name>list</name><x>10</x><y>10</y><width>400</width>"
                                   "<height>300</height><property>/test/start" + n + "</property></property-list>");
        auto* list = dialog ? dynamic_cast<PropertyList*>(find(dialog, "list")) : nullptr;
        EXPECT_TRUE(list && list->current() == node);
        return list;
    }
    int dialogs = 0;

    // Unlike browse(), this leaves /test/selected unset, so the browser starts at the root. The
    // dialog-apply binding writes the widget's value back to that property, which lets a test see
    // that the callback ran.
    PropertyList* openBrowser()
    {
        AVPUIDialog* dialog = open("<name>browser</name><x>0</x><y>0</y><width>420</width><height>320</height>"
                                   "<property-list><name>list</name><x>10</x><y>10</y><width>400</width>"
                                   "<height>300</height><property>/test/selected</property>"
                                   "<binding><command>dialog-apply</command></binding></property-list>");
        return dialog ? dynamic_cast<PropertyList*>(find(dialog, "list")) : nullptr;
    }
};

TEST_F(PropertyListTest, LinesShowNamesValuesAndTypesAsTheTreeHoldsThem)
{
    KSPropertyNode* t = props()->getNode("/t", true);
    // "b" is created before "a", and a[1] before a[0], so the order checks below fail if the
    // browser merely keeps the order of creation.
    t->getNode("b", true);
    t->getNode("a", 1, true);
    t->getNode("a", 0, true);
    // The string holds a tab, an apostrophe, the lone byte 0xC3 and a backslash, one case for each
    // kind of escape the line has to write.
    t->setStringValue("s", std::string("a\tb'c\xc3\\"));
    t->setDoubleValue("d", 0.25);
    t->setBoolValue("flag", true);
    t->getNode("dir/id", true)->setIntValue(3);
    t->setStringValue("dir/name", "x");
    // Uncut, this line would have 8 characters before the value, 300 in it and 10 after it, 318 in
    // all, so it must run into the limit of 255.
    t->setStringValue("long", std::string(300, 'z'));
    KSPropertyNode* archived = t->getNode("archived", true);
    archived->setIntValue(1);
    archived->setAttribute(KSPropertyNode::ARCHIVE, true);
    props()->setStringValue("/sim/avcom/register/password", "hunter2");

    PropertyList& list = *browse(t);
    const std::vector<std::string> shown = lines(&list);
    // The first two lines are indexed directly below, so a shorter list has to end the test here.
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[0], ".");
    EXPECT_EQ(shown[1], "..");

    const struct {
        const char* start;
        const char* line;
    } expected[] = {
        {"a ", "a = '' (none)"},
        {"a[1]", "a[1] = '' (none)"},
        {"b ", "b = '' (none)"},
        // Tab and 0xC3 as Python's repr of the bytes writes them; the apostrophe and the
        // backslash escaped.
        {"s ", "s = 'a\\tb\\'c\\xc3\\\\' (string)"},
        {"d ", "d = '0.25' (double)"},
        {"dir", "dir/"},
    };
    for (const auto& e : expected) {
        const int at = lineOf(&list, e.start);
        ASSERT_GE(at, 0) << e.start;
        EXPECT_EQ(shown[size_t(at)], e.line);
    }
    // Names sort first and indexes second: a, a[1], archived, b.
    EXPECT_LT(lineOf(&list, "a "), lineOf(&list, "a[1]"));
    EXPECT_LT(lineOf(&list, "a[1]"), lineOf(&list, "archived"));
    EXPECT_LT(lineOf(&list, "archived"), lineOf(&list, "b "));
    EXPECT_EQ(shown[size_t(lineOf(&list, "long"))].size(), 255u);

    // The root has no navigation lines.
    PropertyList& atRoot = *browse(props());
    EXPECT_NE(std::string(atRoot.lines()[0]), ".");
    // Without "." and ".." there is exactly one line for each child of the root.
    EXPECT_EQ(atRoot.lineCount(), props()->nChildren());

    // Secrets are never shown.
    PropertyList& secret = *browse(props()->getNode("/sim/avcom/register"));
    // Index 2 is the first child's line, after "." and "..".
    EXPECT_EQ(std::string(secret.lines()[2]), "password = '***' (string)");
}

TEST_F(PropertyListTest, VerboseLinesAddAttributesListenersIdsAndOwnValues)
{
    // formatLine is static and works on a bare node, so this tree is never attached to the global
    // one and no dialog is opened.
    KSPropertyNode_ptr root = new KSPropertyNode;
    KSPropertyNode* tied = root->getNode("tied", true);
    struct Holder {
        bool value = true;
        bool get() const { return value; }
        void set(bool v) { value = v; }
    } holder;
    // The node reads its value through the holder's getter, which is what puts the T in its
    // verbose attributes.
    tied->tie(KSRawValueMethods<Holder, bool>(holder, &Holder::get, &Holder::set), false);
    tied->setAttribute(KSPropertyNode::ARCHIVE, true);
    KSPropertyNode* locked = root->getNode("locked", true);
    locked->setIntValue(2);
    // Write permission is on by default and shows only when it is taken away, as the small w; the
    // two attributes set next add R and P, which gives "wRP".
    locked->setAttribute(KSPropertyNode::WRITE, false);
    locked->setAttribute(KSPropertyNode::TRACE_READ, true);
    locked->setAttribute(KSPropertyNode::PRESERVE, true);
    KSPropertyNode* dir = root->getNode("dir", true);
    dir->setIntValue("id", 3);
    dir->setStringValue("name", "x");
    // A node with both a value and a child is listed as a directory, and only its verbose line
    // shows the value.
    KSPropertyNode* both = root->getNode("both", true);
    both->setIntValue(7);
    both->setIntValue("child", 1);
    // The leaf exists only to make "kept" a directory; the attribute goes on its parent.
    KSPropertyNode* kept = root->getNode("kept/leaf", true)->getParent();
    kept->setAttribute(KSPropertyNode::PRESERVE, true);
    KSPropertyChangeListener other;
    root->getNode("watched", true)->setIntValue(1);
    root->getNode("watched")->addChangeListener(&other);

    const struct {
        const char* name;
        const char* plain;
        const char* verbose;
    } cases[] = {
        {"tied", "tied = 'true' (bool)", "tied = 'true' (bool, AT)"},
        {"locked", "locked = '2' (int)", "locked = '2' (int, wRP)"},
        {"dir", "dir/", "dir/ (id: 3, name: x)"},
        {"both", "both/", "both/ = '7' (int)"},
        {"kept", "kept/", "kept/ (P)"},
        {"watched", "watched = '1' (int)", "watched = '1' (int, L1)"},
    };
    for (const auto& c : cases) {
        const KSPropertyNode* node = root->getNode(c.name);
        // The second argument asks for the verbose form. The third says that the browser itself
        // listens to the node, so one listener is left out: for "watched" below, 1 - 1 = 0 and no
        // L part is written.
        EXPECT_EQ(PropertyList::formatLine(node, false, false), c.plain);
        EXPECT_EQ(PropertyList::formatLine(node, true, false), c.verbose);
    }
    // The browser's own listener is not counted.
    EXPECT_EQ(PropertyList::formatLine(root->getNode("watched"), true, true), "watched = '1' (int)");
    // `other` is a local declared after the tree and is destroyed before it, so it is detached
    // while both still exist.
    root->getNode("watched")->removeChangeListener(&other);
}

TEST_F(PropertyListTest, ClicksWalkFlipBoolsAndChooseLeaves)
{
    props()->setBoolValue("/test/browse/flag", false);
    props()->setIntValue("/test/browse/count", 4);
    props()->setIntValue("/test/browse/deeper/x", 1);
    PropertyList* list = openBrowser();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->current(), props()) << "a dialog's browser starts at the root";

    // Setting a path that names a node moves the browser there, makes that path the widget's value
    // and runs the callback, whose dialog-apply fills /test/selected.
    list->setValue("/test/browse");
    ASSERT_EQ(list->current(), props()->getNode("/test/browse"));
    EXPECT_EQ(std::string(list->getStringValue()), "/test/browse");
    EXPECT_EQ(props()->getStringValue("/test/selected"), std::string("/test/browse")) << "a new node runs the callback";

    // Ctrl on a bool leaf flips it; the chosen node stays.
    click(list, lineOf(list, "flag"), gui_widgets::kCtrl);
    // The line is looked up again for each check, since a rebuilt list may have moved it.
    EXPECT_TRUE(props()->getBoolValue("/test/browse/flag"));
    EXPECT_EQ(std::string(list->lines()[lineOf(list, "flag")]), "flag = 'true' (bool)");
    EXPECT_EQ(std::string(list->getStringValue()), "/test/browse");
    // Ctrl on another leaf chooses it as a plain click does.
    click(list, lineOf(list, "count"), gui_widgets::kCtrl);
    // The count is still 4: Ctrl changes a value only on a bool leaf.
    EXPECT_EQ(props()->getIntValue("/test/browse/count"), 4);
    EXPECT_EQ(props()->getStringValue("/test/selected"), std::string("/test/browse/count"));
    // Without Ctrl the same bool leaf is chosen and keeps its value.
    click(list, lineOf(list, "flag"));
    EXPECT_TRUE(props()->getBoolValue("/test/browse/flag"));
    EXPECT_EQ(props()->getStringValue("/test/selected"), std::string("/test/browse/flag"));

    // A changed value shows in its line at once; PUI draws it at its next frame.
    props()->setIntValue("/test/browse/count", 5);
    // No click and no frame comes between the change and this check, so the browser must have
    // rewritten the line when the property changed.
    EXPECT_EQ(std::string(list->lines()[lineOf(list, "count")]), "count = '5' (int)");

    click(list, lineOf(list, "deeper/"));
    EXPECT_EQ(list->current(), props()->getNode("/test/browse/deeper"));
    click(list, 1);
    EXPECT_EQ(list->current(), props()->getNode("/test/browse"));
    click(list, 1, gui_widgets::kCtrl);
    EXPECT_EQ(list->current(), props()) << "Ctrl on .. goes to the root";
    click(list, list->lineCount() + 3);
    EXPECT_EQ(list->current(), props()) << "a click past the lines only rebuilds";

    // Ctrl on "." switches the verbose lines.
    list->setValue("/test/browse");
    click(list, 0, gui_widgets::kCtrl);
    EXPECT_TRUE(list->verbose());
    EXPECT_EQ(std::string(list->lines()[0]), ".     [verbose]");
    click(list, 0, gui_widgets::kCtrl);
    EXPECT_FALSE(list->verbose());
}

TEST_F(PropertyListTest, PathsThatNameNoNodeChangeNothing)
{
    props()->setIntValue("/test/browse/count", 4);
    PropertyList& list = *browse(props()->getNode("/test/browse"));
    // The capture begins after the browser is open, so it holds only what the three calls of
    // setValue below log.
    avtest::LogCapture log(KS_DEBUG);
    // The first path is well formed but names nothing, the second has characters no name may hold,
    // and the third has an index that is never closed. None may throw out of setValue or move the
    // browser.
    for (const char* path : {"/test/none", "/test/bad name!", "/test/[x"})
        list.setValue(path);
    EXPECT_EQ(list.current(), props()->getNode("/test/browse"));
    bool logged = false;
    for (const avtest::LoggedMessage& m : log.take())
        logged |= m.text == "property-list node '/test/none': node doesn't exist";
    EXPECT_TRUE(logged);
}

TEST_F(PropertyListTest, ShiftOnDotDumpsTheLeavesToStandardOutput)
{
    KSPropertyNode* node = props()->getNode("/test/dump", true);
    node->setBoolValue("flag", true);
    node->setIntValue("n", 3);
    // Index 2 is used without an index 1, so the dump must print the node's real index; index 0 is
    // printed as the bare name.
    node->getNode("n", 2, true)->setIntValue(4);
    node->setDoubleValue("third", 1.0 / 3.0);
    node->setStringValue("s", "text");
    node->setUnspecifiedValue("u", "raw");
    node->getNode("empty", true);
    node->setIntValue("dir/x", 1);
    // The alias and the directory "dir" are missing from the expected text: only leaves with a
    // value of their own are dumped.
    node->getNode("alias", true)->alias(node->getNode("n"));
    node->getNode("v", true)->setValue<KSVec3<double>>(KSVec3<double>(1, 0.5, 2.0 / 3.0));

    PropertyList& list = *browse(node);
    // Only the click lies between the start and the end of the capture, so opening the dialog
    // cannot add to the text.
    testing::internal::CaptureStdout();
    click(&list, 0, gui_widgets::kShift);
    const std::string dumped = testing::internal::GetCapturedStdout();
    // The header is the full path with every index. Types are right-aligned in 11 columns, the
    // length of "unspecified", and leaves come in order of creation, not sorted as in the list.
    // Doubles have 15 significant digits, so 2/3 ends in 7.
    EXPECT_EQ(dumped, "/test[0]/dump[0]/\n"
                      "       bool  flag = true\n"
                      "        int  n = 3\n"
                      "        int  n[2] = 4\n"
                      "     double  third = 0.333333333333333\n"
                      "     string  s = \"text\"\n"
                      "unspecified  u = 'raw'\n"
                      "       none  empty = \n"
                      "      vec3d  v = 1 0.5 0.666666666666667\n"
                      "\n");

    // Secrets are dumped as they are listed.
    props()->setStringValue("/sim/avcom/register/password", "hunter2");
    // The dump also goes to any stream it is given, so this part needs no browser and no capture.
    std::ostringstream secret;
    PropertyList::dump(props()->getNode("/sim/avcom/register"), secret);
    EXPECT_EQ(secret.str(), "/sim[0]/avcom[0]/register[0]/\n     string  password = \"***\"\n\n");
}

} // namespace
