// Notices: message pop-ups made from the shipped "message" dialog, error reports, the notices
// shown and cleared by id, and the message boxes (headless lines, the script's box, the
// system's box on a private X server).

#include "src/GUI/notices/message_popups.hpp"
#include "src/GUI/tests/gui_fixture.hpp"

#include "src/Main/message_box.hpp"
#include "src/Main/notices.hpp"
#include "src/Main/standins.hpp"
#include "src/Viewer/tests/window_fixture.hpp"

#include "keelson/props/props_io.hpp"

#include <thread>

namespace {

using avtest::LogCapture;
using guitest::GuiTest;

// The tests drive the pop-ups through commands and mkDialog, then judge them by both the dialog
// object the gui holds and the description node in the property tree, because a pop-up has to be
// present in, or gone from, both.
class NoticesTest : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        avtest::writeFile(data / "Ember/props.emb", avtest::readFile(KSPath(VANESIM_SOURCE_DATA_DIR) / "Ember/props.emb"));
        avtest::writeFile(data / "gui/dialogs/message.xml",
                          avtest::readFile(KSPath(VANESIM_SOURCE_DATA_DIR) / "gui/dialogs/message.xml"));
        startEmber();
        // This has to follow the copies above: message.xml has only just been written to the data
        // folder, and the pop-ups are made from the dialog it describes.
        gui->reinit(); // the data folder's dialogs, "message" among them
        gui->postinit();
    }
    /// The text the pop-up `name` shows, or "(none)" when it is not open.
    std::string shown(const std::string& name)
    {
        // A missing dialog and one without a root both count as not open. The text is read from
        // the description in the tree, not from the widget, so "(no label)" marks an open pop-up
        // whose description lacks the label.
        auto* dialog = dynamic_cast<AVPUIDialog*>(gui->getDialog(name));
        if (!dialog || !dialog->root())
            return "(none)";
        return props()->getStringValue("/sim/gui/dialogs/" + name + "/dialog/text/label", "(no label)");
    }
};

TEST_F(NoticesTest, PopUpsTakeTheFirstFreeOfFiveNamesAndNeverShowATextTwice)
{
    LogCapture log(KS_WARN);
    mkDialog("A");
    mkDialog("A");
    // A already holds message-0, so B to E fill message-1 to message-4 and F finds no name free.
    // The second A must not use up a name, or E would be the one dropped.
    for (const char* text : {"B", "C", "D", "E", "F"})
        mkDialog(text);
    const auto logged = log.take();
    EXPECT_TRUE(LogCapture::contains(logged, "mkDialog(): duplicate of message A"));
    int warnings = 0;
    for (const auto& m : logged)
        warnings += m.text.find("mkDialog()") != std::string::npos;
    EXPECT_EQ(warnings, 1) << "a sixth text is dropped without a line";
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"message-0", "A"}, {"message-1", "B"}, {"message-2", "C"}, {"message-3", "D"}, {"message-4", "E"}})
        EXPECT_EQ(shown(name), text) << name;
    EXPECT_FALSE(props()->getNode("/sim/gui/dialogs/message-5"));

    // OK removes the pop-up's node: the next text takes the freed name.
    auto* third = dynamic_cast<AVPUIDialog*>(gui->getDialog("message-2"));
    ASSERT_TRUE(third);
    // Activating the button directly runs its bindings as a click would, without going through
    // mouse coordinates.
    AVPUIDialog::widgetActivated(find(third, "ok"));
    EXPECT_FALSE(props()->getNode("/sim/gui/dialogs/message-2"));
    EXPECT_FALSE(gui->getDialog("message-2"));
    mkDialog("G");
    EXPECT_EQ(shown("message-2"), "G");
    // The pop-up's description carries its own numbered name, not that of the "message" dialog it
    // was made from.
    EXPECT_EQ(std::string(props()->getStringValue("/sim/gui/dialogs/message-2/dialog/name")), "message-2");

    // A node removed by someone else while its pop-up is open: the next text still shows.
    props()->getNode("/sim/gui/dialogs")->removeChild("message-4", 0);
    mkDialog("H");
    EXPECT_EQ(shown("message-4"), "H");
}

TEST_F(NoticesTest, ErrorReportsNameTheOriginOnlyWhenTheExceptionHasOne)
{
    struct Case {
        ks_exception error;
        std::string shown;
    };
    // The origin is appended on a line of its own that starts with a space. Without an origin the
    // text ends right after the message, with no empty "(reported by )".
    const std::vector<Case> cases = {
        {ks_exception("no such file", "panel loader"), "Error reading panel:\nno such file\n (reported by panel loader)"},
        {ks_exception("no such file"), "Error reading panel:\nno such file"},
    };
    for (const Case& c : cases) {
        LogCapture log(KS_ALERT);
        guiErrorMessage("Error reading panel:", c.error);
        EXPECT_TRUE(LogCapture::contains(log.take(), c.shown));
        EXPECT_EQ(shown("message-0"), c.shown);
        // Closing the pop-up frees message-0 for the next case. If it stayed open, the second
        // report would appear as message-1 and the check above would read the old text.
        AVPUIDialog::widgetActivated(find(dynamic_cast<AVPUIDialog*>(gui->getDialog("message-0")), "ok"));
    }
}

TEST_F(NoticesTest, NoticesAreShownReplacedAndClearedByTheirId)
{
    EXPECT_TRUE(run("show-message", "<id>sim-pause</id><label>Simulation is paused</label>"));
    EXPECT_EQ(shown("notice-sim-pause"), "Simulation is paused");
    // The same id gives the same dialog name, "notice-" plus the id, so the second call replaces
    // the label and does not open another notice.
    EXPECT_TRUE(run("show-message", "<id>sim-pause</id><label>Still paused</label>"));
    EXPECT_EQ(shown("notice-sim-pause"), "Still paused");
    EXPECT_TRUE(run("clear-message", "<id>sim-pause</id>"));
    EXPECT_EQ(shown("notice-sim-pause"), "(none)");
    EXPECT_FALSE(props()->getNode("/sim/gui/dialogs/notice-sim-pause"));

    LogCapture log(KS_ALERT);
    // The id becomes part of a node name under /sim/gui/dialogs, so one with path characters is
    // refused and the command returns false. Clearing without an id fails as well.
    EXPECT_FALSE(run("show-message", "<id>../x</id><label>x</label>"));
    EXPECT_FALSE(run("clear-message", ""));
    EXPECT_TRUE(LogCapture::contains(log.take(), "show-message: invalid id '../x'"));
}

/// The message boxes with a system box of the test's: what it was asked to show.
class MessageBoxTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        previous = avSystemMessageBox();
        // The list is a function-local static that outlives a test, so boxes recorded by an
        // earlier test have to be dropped here.
        shownBoxes().clear();
        avSetSystemMessageBox([](const std::string& caption, const std::string& text) {
            shownBoxes().push_back(caption + "|" + text);
            return true;
        });
    }
    void TearDown() override
    {
        // The system box, the headless flag and the command registry are shared by the whole
        // process; whatever a test changed has to be put back before the next one runs.
        avSetSystemMessageBox(previous);
        setHeadlessMode(false);
        if (KSCommandMgr::instance()->getCommand("canvas-message-box"))
            KSCommandMgr::instance()->removeCommand("canvas-message-box");
        GlobalsTest::TearDown();
    }
    static std::vector<std::string>& shownBoxes()
    {
        static std::vector<std::string> boxes;
        return boxes;
    }
    AVSystemMessageBox previous = nullptr;
};

TEST_F(MessageBoxTest, HeadlessBoxesAreLogLinesAndFatalOnesThrowInBothModes)
{
    setHeadlessMode(true);
    struct Case {
        std::string more;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"", {"ModalMessageBox Caption: \"C\"", "ModalMessageBox Message: \"M\""}},
        {"X", {"ModalMessageBox Caption: \"C\"", "ModalMessageBox Message: \"M\"", "ModalMessageBox More text: \"X\""}},
    };
    for (const Case& c : cases) {
        LogCapture log(KS_ALERT);
        modalMessageBox("C", "M", c.more);
        std::vector<std::string> lines;
        for (const auto& m : log.take())
            if (m.debugClass == KS_HEADLESS)
                lines.push_back(m.text);
        EXPECT_EQ(lines, c.lines) << c.more;
    }
    EXPECT_TRUE(shownBoxes().empty());

    for (const bool headless : {true, false}) {
        setHeadlessMode(headless);
        EXPECT_THROW(fatalMessageBoxThenThrow("Fatal", "broken", "more"), AVFatalError) << headless;
    }
    // One entry for two calls: the headless round threw without showing a box, the other showed it
    // and then threw. The extra text follows the message after a blank line.
    EXPECT_EQ(shownBoxes(), (std::vector<std::string>{"Fatal|broken\n\nmore"}));
}

TEST_F(MessageBoxTest, TheScriptsBoxTakesModalBoxesButNotFatalOnes)
{
    // Static storage lets the captureless lambda reach the variable. It is reset before use and
    // again at the end, so a repeated run starts without the node of the last one.
    static KSPropertyNode_ptr received;
    received = nullptr;
    KSCommandMgr::instance()->addCommandObject(
        "canvas-message-box", std::make_unique<KSCommandMgr::FunctionCommand>([](const KSPropertyNode* arg, KSPropertyNode*) {
            received = new KSPropertyNode;
            copyProperties(arg, received.get());
            return true;
        }));
    modalMessageBox("C", "M", "");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->nChildren(), 3);
    // The "more" key is passed even when it is empty: there are three children, and the joined
    // text is "CM". If the key were absent, the default would make it "CM(none)".
    EXPECT_EQ(std::string(received->getStringValue("caption")) + received->getStringValue("message") +
                  received->getStringValue("more", "(none)"),
              "CM");
    EXPECT_TRUE(shownBoxes().empty());
    fatalMessageBox("F", "M", "");
    EXPECT_EQ(shownBoxes(), (std::vector<std::string>{"F|M"}));
    received = nullptr;
}

/// The system's own box on a private X server.
class SystemBoxTest : public avtest::DisplayTest
{
};

TEST_F(SystemBoxTest, TheBoxShowsItsCaptionAndReturnClosesIt)
{
    startDisplay("800x600x24");
    ASSERT_TRUE(avSystemMessageBox());
    // The box blocks this thread: another closes it as the user would.
    bool closed = false;
    // The helper thread must start first, since modalMessageBox does not return until the box is
    // closed. `closed` is read only after the join, so the two threads never touch it at once.
    std::thread user([&] { closed = avtest::closeBoxWithReturn("Caption C"); });
    modalMessageBox("Caption C", "M", "");
    user.join();
    EXPECT_TRUE(closed);
}

} // namespace
