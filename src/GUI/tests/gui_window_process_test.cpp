// The simulator as users start it, on a private X server: the menu bar across the top of the
// window opens a dialog, and the dialog's key closes it. Where the menu's titles and entries
// lie is worked out here by building the same bar with the same font (PUI lays them out the
// same way in both processes); the program's property server tells what the dialog did.

#include "src/GUI/menubar/pui_menubar.hpp"
#include "src/GUI/fonts/font_cache.hpp"
#include "src/GUI/tests/gui_fixture.hpp"
#include "src/Viewer/tests/window_fixture.hpp"

#include "keelson/platform/child_process.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/platform/environment_edit.hpp"
#include "keelson/props/props_io.hpp"

#include <cstdlib>
#include <optional>

namespace {

using keelson::platform::ChildProcess;

constexpr int kWidth = 1024, kHeight = 768;

class GuiWindowProcessTest : public avtest::DisplayTest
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
    }
    void TearDown() override
    {
        if (program) {
            program->terminate();
            program->wait();
        }
        program.reset();
        for (auto entry = saved.rbegin(); entry != saved.rend(); ++entry) {
            if (entry->second)
                keelson::platform::setEnv(entry->first, *entry->second);
            else
                keelson::platform::unsetEnv(entry->first);
        }
        NewGUI::setPuiReady(nullptr);
        DisplayTest::TearDown();
    }
    bool readUntil(const std::string& text, int* port = nullptr)
    {
        const std::string portLine = "Props server started on port ";
        std::string line;
        while (program->readLine(line)) {
            output += line + "\n";
            if (const size_t at = line.find(portLine); port && at != std::string::npos)
                *port = std::stoi(line.substr(at + portLine.size()));
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    /// The window point (origin top left) at the middle of a widget of the bar, which PUI
    /// keeps at the top of a window of kHeight.
    static std::pair<int, int> middleOf(puObject* widget, int barHeight)
    {
        int x = 0, y = 0, w = 0, h = 0;
        widget->getAbsolutePosition(&x, &y);
        widget->getSize(&w, &h);
        const int puiY = y + (kHeight - barHeight) + h / 2;
        return {x + w / 2, kHeight - puiY};
    }
    void click(const std::string& window, std::pair<int, int> at)
    {
        ASSERT_EQ(avtest::runTool({"xdotool", "mousemove", "--window", window, std::to_string(at.first),
                                   std::to_string(at.second), "click", "1"}),
                  0);
    }
    /// Asks the program until `path` holds `value` (each answer takes the program's frames).
    bool waitFor(avtest::PropertyClient& client, const std::string& path, const std::string& value)
    {
        for (int attempt = 0; attempt < 200; ++attempt)
            if (client.get(path) == value)
                return true;
        return false;
    }

    std::unique_ptr<ChildProcess> program;
    std::string output;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(GuiWindowProcessTest, TheMenuBarOpensTheAirportListAndItsKeyClosesIt)
{
    // The bar of the data folder with the font the program is given below.
    static int width = kWidth, height = kHeight;
    puSetWindowFuncs([] { return 1; }, [](int) {}, [](int* w, int* h) { *w = width, *h = height; }, [](int, int) {});
    NewGUI::setPuiReady([] { return true; });
    puFont* font = AVFontCache::builtinFont("FIXED_8x13");
    ASSERT_TRUE(font);
    puSetDefaultFonts(*font, *font);
    readProperties(KSPath(VANESIM_SOURCE_DATA_DIR) / "gui/menubar.xml", avGetNode("/sim/menubar/default", true));
    auto bar = std::make_unique<AVPUIMenuBar>();
    bar->show();
    bar->init();
    int barWidth = 0, barHeight = 0;
    bar->widget()->getSize(&barWidth, &barHeight);
    int location = -1;
    const PropertyList menus = avGetNode("/sim/menubar/default")->getChildren("menu");
    for (size_t i = 0; i < menus.size(); ++i)
        if (std::string(menus[i]->getStringValue("name")) == "location")
            location = int(i);
    ASSERT_GE(location, 0);
    const auto title = middleOf(bar->widgetOf(menus[size_t(location)].get()), barHeight);
    const auto entry = middleOf(bar->widgetOf(menus[size_t(location)]->getChild("item", 0)), barHeight);

    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    program = ChildProcess::start({"env", std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0",
                                   VANESIM_EXECUTABLE, "--log-level=info", "--enable-fullscreen", "--telnet=0",
                                   "--prop:/sim/gui/style[0]/fonts/gui/name=FIXED_8x13", "--max-frames=36000"},
                                  true);
    ASSERT_TRUE(program);
    int port = -1;
    ASSERT_TRUE(readUntil("Splash screen faded out", &port)) << output;
    ASSERT_GT(port, 0) << output;
    avtest::PropertyClient client(port);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.get("/sim/menubar/visibility"), "true");

    std::string id;
    avtest::runTool({"xdotool", "search", "--name", "^Aerovane$"}, &id);
    id = id.substr(0, id.find('\n'));
    ASSERT_FALSE(id.empty());
    click(id, title);
    // The menu opens in the frame that reads the click: the frame running when the click
    // came may still answer one question, the next one comes after it.
    client.get("/sim/menubar/visibility");
    client.get("/sim/menubar/visibility");
    click(id, entry);
    EXPECT_TRUE(waitFor(client, "/sim/gui/dialogs/current-dialog", "airports")) << output;
    EXPECT_TRUE(waitFor(client, "/sim/gui/dialogs/airports/open", "true"));

    // Esc is the Close button's key.
    ASSERT_EQ(avtest::runTool({"xdotool", "key", "Escape"}), 0);
    EXPECT_TRUE(waitFor(client, "/sim/gui/dialogs/airports/open", "false")) << output;
    bar.reset();
}

} // namespace
