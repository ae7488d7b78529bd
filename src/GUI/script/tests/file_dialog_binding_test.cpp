// The file dialogs as scripts see them: the factory and its argument rules, the members and
// their conversions, callbacks and their protection from the collector, and a module "gui"
// that is missing, and a dialog opened without a callback. No dialog is shown here: the factory
// makes dialogs that count their openings.

#include "src/GUI/script/file_dialog.hpp"
#include "src/Scripting/tests/ember_test_support.hpp"

#include "keelson/ember/bind_context.hpp"
#include "keelson/ember/collector_hook.hpp"
#include "keelson/ember/heap.hpp"

namespace {

// Shows nothing and never reports a selection by itself; the tests call pathSelected on its
// callback by hand.
class CountingDialog : public AVFileDialog
{
public:
    using AVFileDialog::AVFileDialog;
    void open() override { ++opened; }
    void close() override {}
    int opened = 0;
};

// Each test calls start() itself, after SetUp has put the factory and the "gui" script in place,
// so that a test can still change either before the scripts run.
class FileDialogBindingTest : public avtest::EmberTest
{
protected:
    void SetUp() override
    {
        EmberTest::SetUp();
        avFileDialogFactory() = [](AVFileDialog::Usage usage) { return std::make_shared<CountingDialog>(usage); };
        withNodeClass();
        // The shipped gui.emb is copied into the test's data folder, which gives the scripts the
        // module "gui" that the registration needs.
        std::ifstream in(std::string(VANESIM_SOURCE_DATA_DIR) + "/Ember/gui.emb", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        script("gui.emb", text.str());
    }
    void TearDown() override
    {
        // The base class takes the scripts down first. The factory is global to the process and is
        // emptied so that it does not carry over into other tests.
        EmberTest::TearDown();
        avFileDialogFactory() = nullptr;
    }
    /// The dialog a script stored as gui._d.
    std::shared_ptr<AVFileDialog> stored()
    {
        ember::Context c;
        // Null when gui._d is not a dialog. The returned pointer is an owner too, so a test that
        // holds on to it keeps the dialog alive.
        return fileDialogOf(c.c_ctx(), emHash_get(sys->getModule("gui"), "_d"));
    }
};

TEST_F(FileDialogBindingTest, TheFactoryKeepsTheUsageItIsGivenAndChecksItsArgument)
{
    start();
    EXPECT_EQ(eval("gui.FILE_DIALOG_OPEN_FILE ~ gui.FILE_DIALOG_SAVE_FILE ~ gui.FILE_DIALOG_CHOOSE_DIR"), "012");
    // Fractions are cut toward zero, so 2.9 gives 2 and -1.5 gives -1. The string "1" counts as
    // the number 1, and 7 is kept although no usage has that value.
    const struct {
        const char* argument;
        int usage;
    } usages[] = {{"7", 7}, {"\"1\"", AVFileDialog::SaveFile}, {"2.9", AVFileDialog::ChooseDir}, {"-1.5", -1}};
    for (const auto& u : usages) {
        ASSERT_EQ(errorOf(std::string("gui._d = gui._createFileDialog(") + u.argument + ");"), "") << u.argument;
        ASSERT_TRUE(stored()) << u.argument;
        EXPECT_EQ(int(stored()->usage()), u.usage) << u.argument;
    }
    // Arguments are counted from 0, so the missing first one is reported as #0.
    EXPECT_EQ(errorOf("gui._createFileDialog();"), "Missing required arg #0");
    EXPECT_EQ(errorOf("gui._createFileDialog(\"x\");"), "Fatal error in Ember call: Not a number");
    EXPECT_EQ(errorOf("gui._createFileDialog(nil);"), "Fatal error in Ember call: Not a number");
}

TEST_F(FileDialogBindingTest, MembersReadBackInTheirOwnForms)
{
    start();
    ASSERT_EQ(errorOf("gui._d = gui._createFileDialog(0);"), "");
    // The rows run in order on one dialog, and the checks after the loop rely on the last values
    // written. In the pattern row the read joins "*.xml", "3" and the size 2 into "*.xml32": the
    // element appended to p and the changed p[0] do not show.
    const struct {
        const char* write;
        const char* read;
        const char* expected;
    } members[] = {
        {"gui._d.title = \"Pick\";", "gui._d.title", "Pick"},
        {"gui._d.title = 12.5;", "gui._d.title", "12.5"},
        {"gui._d.button = [1];", "gui._d.button", ""},
        {"gui._d.placeholder = \"a.xml\";", "gui._d.placeholder", "a.xml"},
        {"gui._d.show_hidden = \"\";", "gui._d.show_hidden", "1"},
        {"gui._d.show_hidden = nil;", "gui._d.show_hidden", "0"},
        {"gui._d.show_hidden = 0.5;", "gui._d.show_hidden", "1"},
        {"gui._d.show_hidden = {};", "gui._d.show_hidden", "0"},
        {"gui._d.directory = \"C:\\\\a\\\\b\\\\\";", "gui._d.directory", "C:/a/b"},
        {"gui._d.directory = \"/tmp//x/\";", "gui._d.directory", "/tmp//x"},
        // The vector read is a copy: changing it leaves the dialog's patterns.
        {"gui._d.pattern = [\"*.xml\", 3]; var p = gui._d.pattern; append(p, \"*.ac\"); p[0] = \"z\";",
         "gui._d.pattern[0] ~ gui._d.pattern[1] ~ size(gui._d.pattern)", "*.xml32"},
    };
    for (const auto& m : members) {
        EXPECT_EQ(errorOf(m.write), "") << m.write;
        EXPECT_EQ(eval(m.read), m.expected) << m.write;
    }
    // The number 3 was stored as text, like the other elements.
    EXPECT_EQ(stored()->filterPatterns(), (std::vector<std::string>{"*.xml", "3"}));
    EXPECT_EQ(stored()->getDirectory().utf8Str(), "/tmp//x");

    // Refused writes keep what was there.
    EXPECT_NE(errorOf("gui._d.pattern = \"*.txt\";").find("Not a vector"), std::string::npos);
    // The conversion fails before the setter is called, so the two earlier patterns are still
    // there.
    EXPECT_EQ(eval("size(gui._d.pattern)"), "2");
    // The usage is fixed at creation and is not registered as a member, so writing it raises an
    // error.
    EXPECT_EQ(errorOf("gui._d.usage = 1;"), "ghost: No such member: usage");
    EXPECT_EQ(eval("gui._d.nothing"), "<failed>");
    // A method taken off its ghost and called with nil as "me" has no dialog to work on, and the
    // binding layer raises the error before the method body runs.
    EXPECT_EQ(errorOf("var f = gui._d.close; call(f, [], nil);"),
              "method called on object of wrong type: is 'nil' expected 'gui._FileDialog'");
    // An object whose parents lead to a dialog is one.
    EXPECT_EQ(errorOf("var o = { parents: [gui._d] }; o.setCallback(func {});"), "");
    EXPECT_TRUE(stored()->callback());
}

TEST_F(FileDialogBindingTest, ASecondCallbackReleasesTheFirstAndIsTheOnlyOneCalled)
{
    start();
    ASSERT_EQ(errorOf("gui._d = gui._createFileDialog(0); gui._calls = [];"), "");
    EXPECT_EQ(errorOf("gui._d.setCallback();"), "Missing required arg #0");
    // Taken after the dialog exists and before any callback is set, so later differences come from
    // callbacks alone.
    const int base = emSavedCount();
    ASSERT_EQ(errorOf("gui._d.setCallback(func(p) { append(gui._calls, \"first \" ~ me.n ~ \" \" ~ p); }, { n: 1 });"), "");
    EXPECT_EQ(emSavedCount(), base + 2) << "the function and its me are protected";
    ASSERT_EQ(errorOf("gui._d.setCallback(func(p) { append(gui._calls, \"second \" ~ me.n ~ \" \" ~ p); }, { n: 2 }, 99);"), "");
    // Two new protections came and the two old ones went, so the count is still base + 2. The
    // third argument, 99, adds nothing.
    EXPECT_EQ(emSavedCount(), base + 2) << "the first callback's protections went with it";

    std::shared_ptr<AVFileDialog> dialog = stored();
    ASSERT_TRUE(dialog && dialog->callback());
    // Stands for a user's choice. The script receives the path with forward slashes:
    // C:/data/f.xml.
    dialog->callback()->pathSelected(dialog.get(), KSPath::fromUtf8("C:\\data\\f.xml"));
    // One entry in total shows that the first callback was not called as well, and the 2 comes
    // from the second callback's own "me".
    EXPECT_EQ(eval("size(gui._calls) ~ \":\" ~ gui._calls[0]"), "1:second 2 C:/data/f.xml");

    // Once the last ghost is collected, the dialog goes with its callback's protections.
    dialog.reset();
    // The C++ pointer is reset before this, since it would keep the dialog and its callback alive
    // whatever the collector does.
    ASSERT_EQ(errorOf("gui._d = nil;"), "");
    emGC();
    // The ghost's holder is let go in this deferred step, so the count is compared only after it
    // has run.
    ember::runDeferredGhostDeletes();
    EXPECT_EQ(emSavedCount(), base);
}

TEST_F(FileDialogBindingTest, ACallbackThatRaisesIsLoggedAndTheDialogStaysUsable)
{
    start();
    ASSERT_EQ(errorOf("gui._d = gui._createFileDialog(1); gui._got = \"\";"
                      "gui._d.setCallback(func(p) { die(\"no room for \" ~ p); });"),
              "");
    {
        avtest::LogCapture log(KS_ALERT);
        // The script's die() ends in the log and does not reach this caller. Both temporary
        // pointers last to the end of the statement, so the dialog outlives the call.
        stored()->callback()->pathSelected(stored().get(), KSPath("/tmp/out.txt"));
        bool logged = false;
        for (const avtest::LoggedMessage& m : log.take())
            logged |= m.text.find("no room for /tmp/out.txt") != std::string::npos;
        EXPECT_TRUE(logged);
    }
    // Replacing the callback after the failure shows that neither the dialog nor the script system
    // was left stuck.
    ASSERT_EQ(errorOf("gui._d.setCallback(func(p) { gui._got = p; });"), "");
    stored()->callback()->pathSelected(stored().get(), KSPath("/tmp/again.txt"));
    EXPECT_EQ(eval("gui._got"), "/tmp/again.txt");
}

TEST_F(FileDialogBindingTest, WithoutTheModuleGuiNothingIsOfferedAndTheStartGoesOn)
{
    // SetUp has already written the file, so it must be removed before start() for the module to
    // be missing.
    std::remove((data / "Ember/gui.emb").c_str());
    // Capturing begins before start(), because the message is logged during the start itself.
    avtest::LogCapture log(KS_ALERT);
    start();
    bool logged = false;
    for (const avtest::LoggedMessage& m : log.take())
        logged |= m.text.find("file dialogs are not offered to scripts") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_EQ(eval("1 + 1"), "2");
}

TEST_F(FileDialogBindingTest, ADialogWithoutCallbackIsNotOpenedAndTheScriptIsToldWhere)
{
    start();
    ASSERT_EQ(errorOf("gui._d = gui._createFileDialog(0); gui._d.title = \"Open log\";"), "");
    {
        avtest::LogCapture log(KS_ALERT);
        // The script goes on after the refused open.
        ASSERT_EQ(errorOf("gui._d.open(); gui._after = 1;"), "");
        std::string text;
        for (const avtest::LoggedMessage& m : log.take())
            text += m.text + "\n";
        EXPECT_NE(text.find("file dialog 'Open log' opened without a callback"), std::string::npos) << text;
        // The indented "at" line comes from the logged script stack and gives the place of the
        // call.
        EXPECT_NE(text.find("  at "), std::string::npos) << text;
    }
    EXPECT_EQ(eval("gui._after"), "1");
    // The cast holds because the factory set in SetUp makes nothing but CountingDialog objects.
    EXPECT_EQ(static_cast<CountingDialog&>(*stored()).opened, 0);
    ASSERT_EQ(errorOf("gui._d.setCallback(func(p) {}); gui._d.open();"), "");
    EXPECT_EQ(static_cast<CountingDialog&>(*stored()).opened, 1);

    // Emptied while the scripts are running: the factory is consulted at each creation, so the
    // very next request fails.
    avFileDialogFactory() = nullptr;
    EXPECT_EQ(errorOf("gui._createFileDialog(0);"), "_createFileDialog: this program has no file dialog");
}

} // namespace
