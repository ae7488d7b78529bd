// Qt's own file dialog on a private X server, driven with xdotool as a user types: the name of
// a file in the start folder and Return call the script's callback with its path and "me";
// a directory chooser takes no file but takes a folder; Escape calls nothing; a dialog without
// a callback is not shown. The script
// system runs in this process; xdotool runs beside the modal dialog on a thread of the test.

#include "src/Launcher/launcher_app.hpp"
#include "src/Launcher/qt_file_dialog.hpp"
#include "src/Scripting/ember_clipboard.hpp"
#include "src/Scripting/tests/ember_test_support.hpp"
#include "src/Launcher/tests/dialog_typing.hpp"
#include "src/Viewer/tests/window_fixture.hpp"

#include "keelson/platform/process.hpp"
#include "keelson/platform/virtual_display.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <thread>

namespace {

int xdotool(const std::vector<std::string>& args, std::string* output = nullptr)
{
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return avtest::runTool(argv, output);
}

/// Waits for the window titled `title`; its id ("" when it never showed within xdotool's bound).
std::string awaitWindow(const std::string& title)
{
    return avtest::awaitWindow(title);
}

bool shown(const std::string& title)
{
    return avtest::windowShown(title);
}

/// Replaces what the focused field holds by `text` (xdotool's type takes every word after it).
void typeInto(const std::string& id, const std::string& text)
{
    xdotool({"windowfocus", "--sync", id, "key", "ctrl+a"});
    if (!text.empty())
        xdotool({"type", "--delay", "0", text});
}

/// Types `text` (after selecting what the field holds) and the keys, until the window is gone:
/// keys that come before the dialog takes the keyboard are lost, so they are sent again.
bool typeUntilClosed(const std::string& id, const std::string& title, const std::string& text,
                     const std::vector<std::string>& keys)
{
    if (!text.empty() && keys.size() == 1)
        return avtest::enterInField(id, title, text, keys.front());
    for (int attempt = 0; attempt < 200 && shown(title); ++attempt) {
        typeInto(id, text);
        std::vector<std::string> args = {"windowfocus", "--sync", id, "key"};
        args.insert(args.end(), keys.begin(), keys.end());
        xdotool(args);
    }
    return !shown(title);
}

class QtFileDialogTest : public avtest::EmberTest
{
protected:
    void SetUp() override
    {
        EmberTest::SetUp();
        // Qt allows one application a process: run after the launcher tests that share one
        // offscreen, this test could not make the process's own on its server.
        if (QCoreApplication::instance())
            GTEST_SKIP() << "earlier tests of this process made its Qt application offscreen; run this test in a "
                            "process of its own, as ctest runs it";
        display = keelson::platform::VirtualDisplay::start("1024x768x24");
        ASSERT_TRUE(display) << "Xvfb could not be started";
        // The process's application, on this server.
        aerovane::launcher::initApp(0, nullptr, false);
        ASSERT_NE(QCoreApplication::instance(), nullptr);
        withNodeClass();
        std::ifstream in(std::string(VANESIM_SOURCE_DATA_DIR) + "/Ember/gui.emb", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        script("gui.emb", text.str());
        folder = root / "pick";
        avtest::writeFile(folder / "chosen.xml", "<PropertyList/>");
        avtest::writeFile(folder / "sub/inner.txt", "x");
        start();
    }
    void TearDown() override
    {
        EmberTest::TearDown();
        if (!display)
            return;
        // The application's and the script clipboard's connections go before their server.
        delete QCoreApplication::instance();
        EmberClipboard::current().reset();
        display.reset();
    }
    /// Opens the dialog the script made as gui._d while `user` works it from another thread.
    /// A dialog the user could not close is taken down once the user has given up, so that
    /// the test fails instead of waiting for ever.
    void openWhile(const std::function<void()>& user)
    {
        std::atomic<bool> gaveUp{false};
        std::thread driver([&] {
            user();
            gaveUp = true;
        });
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (gaveUp)
                if (QWidget* modal = QApplication::activeModalWidget())
                    modal->close();
        });
        watch.start(100);
        ASSERT_EQ(errorOf("gui._d.open();"), "");
        driver.join();
    }

    std::unique_ptr<keelson::platform::VirtualDisplay> display;
    KSPath folder;
};

TEST_F(QtFileDialogTest, TheUserPicksAFileAFolderOrNothing)
{
    // Open a file: the name typed in the start folder, then Return.
    ASSERT_EQ(errorOf("gui._got = []; gui._d = gui._createFileDialog(gui.FILE_DIALOG_OPEN_FILE);"
                      "gui._d.title = \"Pick a file\"; gui._d.button = \"Take\"; gui._d.pattern = [\"*.xml\", \"*.txt\"];"
                      "gui._d.directory = \"" + folder.utf8Str() + "\";"
                      "gui._d.setCallback(func(p) { append(gui._got, me.tag ~ \" \" ~ p); }, { tag: \"T\" });"),
              "");
    bool closed = false;
    openWhile([&] {
        const std::string id = awaitWindow("Pick a file");
        closed = !id.empty() && typeUntilClosed(id, "Pick a file", "chosen.xml", {"Return"});
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(eval("size(gui._got) ~ \"|\" ~ gui._got[0]"), "1|T " + (folder / "chosen.xml").utf8Str());

    // Choose a folder: a file's name is not taken, the folder's is.
    ASSERT_EQ(errorOf("gui._got = []; gui._d = gui._createFileDialog(gui.FILE_DIALOG_CHOOSE_DIR);"
                      "gui._d.title = \"Pick a folder\"; gui._d.directory = \"" + folder.utf8Str() + "\";"
                      "gui._d.setCallback(func(p) { append(gui._got, p); });"),
              "");
    openWhile([&] {
        const std::string id = awaitWindow("Pick a folder");
        if (id.empty())
            return;
        typeInto(id, (folder / "chosen.xml").utf8Str());
        xdotool({"windowfocus", "--sync", id, "key", "Return"});
        closed = typeUntilClosed(id, "Pick a folder", (folder / "sub").utf8Str(), {"Return"});
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(eval("size(gui._got) ~ \"|\" ~ gui._got[0]"), "1|" + (folder / "sub").utf8Str());

    // Escape: the dialog goes and nothing is called.
    ASSERT_EQ(errorOf("gui._got = []; gui._d = gui._createFileDialog(gui.FILE_DIALOG_SAVE_FILE);"
                      "gui._d.title = \"Save as\"; gui._d.placeholder = \"new.xml\";"
                      "gui._d.setCallback(func(p) { append(gui._got, p); });"),
              "");
    openWhile([&] {
        const std::string id = awaitWindow("Save as");
        closed = !id.empty() && typeUntilClosed(id, "Save as", "", {"Escape"});
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(eval("size(gui._got)"), "0");
}

TEST_F(QtFileDialogTest, TheFilterJoinsPatternsAndADialogWithoutCallbackIsNotShown)
{
    const struct {
        std::vector<std::string> patterns;
        const char* filter;
    } filters[] = {{{}, ""}, {{"*.xml"}, "*.xml"}, {{"*.xml", "*.txt"}, "*.xml *.txt"}};
    for (const auto& f : filters)
        EXPECT_EQ(QtFileDialog::filterText(f.patterns), f.filter);

    QtFileDialog dialog(AVFileDialog::OpenFile);
    dialog.setTitle("No callback");
    bool appeared = false;
    // Had it been shown, the first turn of its event loop takes it down again.
    QTimer::singleShot(0, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            appeared = true;
            modal->close();
        }
    });
    avtest::LogCapture log(KS_ALERT);
    dialog.open();
    bool logged = false;
    for (const avtest::LoggedMessage& m : log.take())
        logged |= m.text.find("file dialog 'No callback': no callback") != std::string::npos;
    EXPECT_TRUE(logged);
    QCoreApplication::processEvents();
    EXPECT_FALSE(appeared);
}

} // namespace
