// The stand-alone model viewer: its scene dumps (in this process) and the whole program in
// viewer mode on a private X server: a model shown in a window, 'd' dumping the scene graph
// to the next free name, and the command lines that load nothing.

#include "src/Viewer/avviewer.hpp"
#include "src/Viewer/tests/window_fixture.hpp"
#include "keelson/misc/tests/test_temp_path.hpp"

#include "keelson/platform/child_process.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/platform/environment_edit.hpp"
#include "keelson/platform/filesystem.hpp"

#include <osg/Geode>
#include <osg/Shape>
#include <osg/ShapeDrawable>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <filesystem>
#include <fstream>

namespace {

using keelson::platform::ChildProcess;
namespace fs = std::filesystem;

osg::ref_ptr<osg::Node> box()
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setName("box");
    geode->addDrawable(new osg::ShapeDrawable(new osg::Box(osg::Vec3(), 1.0f)));
    return geode;
}

class GraphDump : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = keelson::testing::testTempPath("vanesim-avviewer-");
        fs::remove_all(dir);
        fs::create_directories(dir);
        aerovane::avviewerResetDumpCounter();
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string dump() { return aerovane::avviewerDumpGraph(box().get(), dir.string()); }
    std::string name(int n) const
    {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "avviewer-%03d.osg", n);
        return (dir / buffer).string();
    }
    fs::path dir;
};

TEST_F(GraphDump, DumpsGoToTheNextFreeNames)
{
    std::ofstream(name(1)) << "an earlier dump";
    std::ofstream(name(2)) << "another";
    EXPECT_EQ(dump(), name(3));
    EXPECT_EQ(dump(), name(4));
    osg::ref_ptr<osg::Node> back = osgDB::readRefNodeFile(name(3));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getName(), "box");
}

TEST_F(GraphDump, NamesThatCannotBeReadAreNotWrittenOver)
{
    // A link that leads nowhere cannot be opened for reading, but it is there: writing to
    // its name would write through it.
    fs::create_symlink(dir / "missing" / "target.osg", name(1));
    std::ofstream(name(2)) << "unreadable";
    fs::permissions(name(2), fs::perms::none);
    EXPECT_EQ(dump(), name(3));
    EXPECT_FALSE(fs::exists(dir / "missing"));
    fs::permissions(name(2), fs::perms::owner_all);
    std::ifstream kept(name(2));
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "unreadable");
}

TEST_F(GraphDump, AfterTheLastNameNothingIsWritten)
{
    for (int n = 1; n <= 998; ++n)
        std::ofstream(name(n)) << "x";
    EXPECT_EQ(dump(), name(999));
    const auto size = fs::file_size(name(999));
    EXPECT_EQ(dump(), "");
    EXPECT_EQ(fs::file_size(name(999)), size);
}

TEST_F(GraphDump, TheHandlerListsItsKey)
{
    aerovane::GraphDumpHandler handler;
    osg::ref_ptr<osg::ApplicationUsage> usage = new osg::ApplicationUsage;
    handler.getUsage(*usage);
    ASSERT_EQ(usage->getKeyboardMouseBindings().count("d"), 1u);
    EXPECT_EQ(usage->getKeyboardMouseBindings().at("d"), "Dump scene graph to file");
}

class ModelViewerProcess : public avtest::DisplayTest
{
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        startDisplay("1024x768x24");
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"HOME", root.utf8Str()},
                                          {"AV_HOME", home.utf8Str()},
                                          {"AV_ROOT", VANESIM_SOURCE_DATA_DIR}}) {
            saved.emplace_back(name, keelson::platform::getEnv(name.c_str()));
            keelson::platform::setEnv(name, value);
        }
        work = root.utf8Str() + "/work";
        fs::create_directories(work);
        fs::create_directories(work + "/scenery");
        ASSERT_TRUE(osgDB::writeNodeFile(*box(), work + "/box.osgt"));
        // A headless run makes the navigation cache first, so the viewer does not wait for it.
        std::string primed;
        ASSERT_EQ(avtest::runTool({VANESIM_EXECUTABLE, "--disable-gui", "--max-frames=1"}, &primed), 0) << primed;
    }
    void TearDown() override
    {
        program.reset();
        for (const auto& [name, value] : saved) {
            if (value)
                keelson::platform::setEnv(name, *value);
            else
                keelson::platform::unsetEnv(name);
        }
        DisplayTest::TearDown();
    }
    /// Runs vanesim in the work folder with `args`; standard output and error together.
    std::unique_ptr<ChildProcess> run(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"sh", "-c", "cd \"$0\" && exec \"$@\" 2>&1", work, VANESIM_EXECUTABLE});
        return ChildProcess::start(args, true);
    }
    /// Reads lines until one holds `text`; false when the program ended first.
    bool readUntil(const std::string& text)
    {
        std::string line;
        while (program->readLine(line)) {
            output += line + "\n";
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    int finish()
    {
        std::string line;
        while (program->readLine(line))
            output += line + "\n";
        const int status = program->wait();
        program.reset();
        return status;
    }

    std::string work, output;
    std::unique_ptr<ChildProcess> program;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(ModelViewerProcess, ShowsTheModelAndDumpsItOnD)
{
    program = run({"--log-level=info", "--avviewer", "box.osgt"});
    ASSERT_TRUE(program);
    ASSERT_TRUE(readUntil("window 'Aerovane model viewer' mapped")) << output;
    std::string id;
    avtest::runTool({"xdotool", "search", "--sync", "--name", "^Aerovane model viewer$"}, &id);
    id = id.substr(0, id.find('\n'));
    ASSERT_FALSE(id.empty()) << output;
    ASSERT_EQ(avtest::runTool({"xdotool", "windowfocus", "--sync", id}), 0);
    ASSERT_EQ(avtest::runTool({"xdotool", "key", "d"}), 0);
    ASSERT_TRUE(readUntil("Entire scene graph saved to \"avviewer-001.osg\".")) << output;
    ASSERT_EQ(avtest::runTool({"xdotool", "key", "d"}), 0);
    ASSERT_TRUE(readUntil("Entire scene graph saved to \"avviewer-002.osg\".")) << output;
    ASSERT_EQ(avtest::runTool({"xdotool", "key", "Escape"}), 0);
    EXPECT_EQ(finish(), 0) << output;
    // The scene graph's own converter reads the dump back.
    std::string converted;
    EXPECT_EQ(avtest::runTool({"osgconv", work + "/avviewer-001.osg", work + "/x.osgt"}, &converted), 0) << converted;
    EXPECT_TRUE(fs::exists(work + "/x.osgt"));
}

TEST_F(ModelViewerProcess, CommandLinesThatNameNoModelLoadNothing)
{
    const std::vector<std::vector<std::string>> cases = {
        {"box.osgt", "--avviewer"},               // the files before the viewer option
        {"--avviewer", "missing.osgt"},           // a file that is not there
        {"--avviewer", "box.osgt", "--av-scenery", "scenery"},  // the folder is the option's value
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        output.clear();
        program = run(args);
        ASSERT_TRUE(program);
        EXPECT_EQ(finish(), 1) << output;
        EXPECT_NE(output.find(VANESIM_EXECUTABLE + std::string(": No data loaded")), std::string::npos) << output;
    }
}

} // namespace
