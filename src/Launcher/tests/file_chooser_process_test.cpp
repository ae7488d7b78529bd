// The pages' FileDialog through Qt's own dialog on an X server of the test's own: this test
// program runs itself as the page (FileChooserChild, only when asked for through the
// environment), and the test answers the dialog with xdotool as a user would.

#include "src/Launcher/tests/dialog_typing.hpp"
#include "src/Launcher/tests/launcher_process_fixture.hpp"

#include "src/Launcher/qml_items.hpp"
#include "src/Viewer/gl_driver_allocations.hpp"

#include "keelson/platform/canonical_path.hpp"

#include <QApplication>

#include <cstdio>

namespace {

using namespace avtest::launcher_process;

const char* const kChildSwitch = "AV_FILE_CHOOSER_CHILD";

// The child: a page's chooser on the display, printing what `accepted` or `rejected` gave.
TEST(FileChooserChild, OpensQtsDialogAndPrintsTheChoice)
{
    if (!keelson::platform::getEnv(kChildSwitch))
        GTEST_SKIP() << "run by FileChooserProcessTest";
    // The display's client libraries keep what they allocate for the window to the end.
    KS_GL_DRIVER_ALLOCATIONS;
    // This program's other tests make an offscreen application; this one shows a window.
    keelson::platform::setEnv("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    char name[] = "file-chooser-child";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    FileDialogWrapper dialog;
    dialog.setTitle(QStringLiteral("Choose a flight plan"));
    dialog.setFilter(QStringLiteral("*.xml"));
    QObject::connect(&dialog, &FileDialogWrapper::accepted,
                     [&] { std::printf("accepted %s\n", dialog.filePath().toUtf8().constData()); });
    QObject::connect(&dialog, &FileDialogWrapper::rejected, [] { std::printf("rejected\n"); });
    dialog.open();
    std::fflush(stdout);
}

class FileChooserProcessTest : public LauncherProcessTest
{
protected:
    ChildProcess* startChooser()
    {
        setEnv(kChildSwitch, "1");
        programs.push_back(ChildProcess::start(
            {keelson::platform::executablePath().value_or(""), "--gtest_filter=FileChooserChild.OpensQtsDialogAndPrintsTheChoice"}, true));
        keelson::platform::unsetEnv(kChildSwitch);
        return programs.back().get();
    }
    static std::string answer(ChildProcess* child)
    {
        std::string line;
        while (child->readLine(line))
            if (line.rfind("accepted", 0) == 0 || line.rfind("rejected", 0) == 0)
                return trimmed(line);
        return {};
    }
};

TEST_F(FileChooserProcessTest, TheChosenPathComesBackAndACancelIsReported)
{
    const std::string plan = (tmp.path() / "plan.xml").utf8Str();
    std::ofstream(plan) << "<PropertyList/>\n";
    ChildProcess* child = startChooser();
    ASSERT_NE(child, nullptr);
    std::string dialog = waitForWindow("Choose a flight plan");
    ASSERT_FALSE(dialog.empty());
    ASSERT_TRUE(avtest::enterInField(dialog, "Choose a flight plan", plan));
    EXPECT_EQ(answer(child), "accepted " + plan);
    EXPECT_EQ(child->wait(), 0);

    child = startChooser();
    dialog = waitForWindow("Choose a flight plan");
    ASSERT_FALSE(dialog.empty());
    run({"xdotool", "windowfocus", "--sync", dialog, "key", "Escape"});
    EXPECT_EQ(answer(child), "rejected");
    EXPECT_EQ(child->wait(), 0);
}

} // namespace
