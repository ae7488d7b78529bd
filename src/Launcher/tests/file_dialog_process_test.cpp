// The file dialog through the program as users start it, on a private X server: a script given
// on the command line opens an open-file dialog, the user types a file's name and Return, and
// the script prints the chosen path.

#include "src/Launcher/tests/dialog_typing.hpp"
#include "src/Viewer/tests/window_fixture.hpp"

#include <thread>

namespace {

class FileDialogProcessTest : public avtest::ProgramWindowTest
{
};

TEST_F(FileDialogProcessTest, AScriptAsksForAFileAndPrintsTheChoice)
{
    const KSPath folder = root / "pick";
    avtest::writeFile(folder / "chosen.xml", "<PropertyList/>");
    start({"--prop:/ember/pick/script=var d = gui._createFileDialog(gui.FILE_DIALOG_OPEN_FILE); d.title = \"Pick a file\"; "
           "d.directory = \"" + folder.utf8Str() + "\"; d.setCallback(func(p) { print(\"picked \", p); }); d.open();"});

    // The program's output is read meanwhile, so its log never fills the pipe it writes to.
    bool closed = false;
    std::thread user([&] {
        const std::string id = avtest::awaitWindow("Pick a file");
        if (id.empty())
            return;
        // Keys sent before the dialog takes the keyboard are lost: sent again until it is gone.
        closed = avtest::enterInField(id, "Pick a file", "chosen.xml");
    });
    const bool printed = readUntil("picked " + (folder / "chosen.xml").utf8Str());
    user.join();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(printed) << output;
}

} // namespace
