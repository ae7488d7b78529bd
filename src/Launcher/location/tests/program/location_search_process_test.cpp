// The Location page's search and map as users run them: `vanesim --launcher` under an X server
// of the test's own, driven with xdotool and read back from screenshots with ImageMagick.

#include "src/Main/tests/test_support.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/platform/environment_edit.hpp"
#include "keelson/platform/process.hpp"
#include "keelson/platform/virtual_display.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using keelson::platform::ChildProcess;
using keelson::platform::runProgram;

const std::string kTitle = std::string("Aerovane ") + VANESIM_VERSION;

int run(const std::vector<std::string>& argv, std::string* output = nullptr) { return runProgram(argv, output); }

// Part of a window's screenshot, one "#RRGGBB" per pixel (ImageMagick's text form).
class Shot
{
public:
    Shot(const std::string& window, const std::string& file, int x, int y, int w, int h) : _x(x), _y(y), _w(w), _h(h)
    {
        _pixels.assign(size_t(w) * size_t(h), std::string());
        if (run({"import", "-window", window, file}) != 0)
            return;
        std::string text;
        const std::string crop = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
        run({"convert", file, "-crop", crop, "+repage", "-depth", "8", "txt:-"}, &text);
        std::istringstream lines(text);
        std::string line;
        std::getline(lines, line); // the header
        while (std::getline(lines, line)) {
            int px = 0, py = 0;
            const size_t hash = line.find('#');
            if (std::sscanf(line.c_str(), "%d,%d:", &px, &py) == 2 && hash != std::string::npos && px < w && py < h)
                _pixels[size_t(py) * size_t(w) + size_t(px)] = line.substr(hash, 7);
        }
    }
    // The colour at window coordinates; empty outside the part taken.
    std::string at(int x, int y) const
    {
        if (x < _x || y < _y || x >= _x + _w || y >= _y + _h)
            return {};
        return _pixels[size_t(y - _y) * size_t(_w) + size_t(x - _x)];
    }

private:
    int _x, _y, _w, _h;
    std::vector<std::string> _pixels;
};

class LocationSearchProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tmp = keelson::Dir::tempDir("av-location-search-process");
        ASSERT_FALSE(tmp.isNull());
        tmp.setRemoveOnDestroy();
        home = tmp.path() / "home";
        keelson::Dir(home).create(0755);
        for (const char* name : {"AV_HOME", "AV_ROOT", "AV_LAUNCHER", "DBUS_SESSION_BUS_ADDRESS"})
            saved[name] = keelson::platform::getEnv(name);
        keelson::platform::setEnv("AV_HOME", home.utf8Str());
        keelson::platform::setEnv("AV_ROOT", VANESIM_SOURCE_DATA_DIR);
        keelson::platform::unsetEnv("AV_LAUNCHER");
        // No desktop session bus: Qt's accessibility bridge would wait for one.
        keelson::platform::setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp.path() / "no-session-bus").utf8Str());
        display = keelson::platform::VirtualDisplay::start();
        ASSERT_TRUE(display) << "Xvfb could not be started";
    }
    void TearDown() override
    {
        program.reset();
        display.reset();
        for (const auto& [name, value] : saved) {
            if (value)
                keelson::platform::setEnv(name, *value);
            else
                keelson::platform::unsetEnv(name);
        }
    }

    static std::string waitForWindow(const std::string& title)
    {
        std::string ids;
        if (run({"timeout", "600", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"}, &ids) != 0)
            return {};
        return ids.substr(0, ids.find('\n'));
    }
    static void click(const std::string& window, int x, int y)
    {
        run({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
    }
    bool waitForLog(const std::string& text) const
    {
        const std::string file = (home / "vanesim.log").utf8Str();
        const std::string script =
            "f=$(mktemp -u); mkfifo \"$f\"; tail -n +1 -F \"$0\" 2>/dev/null > \"$f\" & t=$!; "
            "n=$(grep -m1 -F -e \"$1\" < \"$f\" | wc -l); kill $t 2>/dev/null; rm -f \"$f\"; [ \"$n\" -ge 1 ]";
        return run({"timeout", "600", "sh", "-c", script, file, text}) == 0;
    }
    std::string log() const { return avtest::readFile(home / "vanesim.log"); }
    Shot shot(const std::string& window, int x, int y, int w, int h) const
    {
        return Shot(window, (tmp.path() / "shot.png").utf8Str(), x, y, w, h);
    }

    keelson::Dir tmp;
    KSPath home;
    std::unique_ptr<keelson::platform::VirtualDisplay> display;
    std::map<std::string, std::optional<std::string>> saved;
    std::unique_ptr<ChildProcess> program;
};

// Searching CYVR on the Location page finds the airport and shows the map around it: the
// map's dark background with the airport's symbol at its centre.
TEST_F(LocationSearchProcessTest, SearchingAnIdentShowsTheMapAroundIt)
{
    program = ChildProcess::start({VANESIM_EXECUTABLE, "--launcher", "--disable-gui", "--max-frames=3"}, false);
    ASSERT_NE(program, nullptr);
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    ASSERT_TRUE(waitForLog("launcher: navigation cache rebuilt"));
    click(window, 50, 50 + 75 * 2 + 37);
    ASSERT_TRUE(waitForLog("launcher page: Location"));

    // The search field is the second framed box of the page: the third edge of a frame met
    // going down (the airport box's top and bottom, then the search box's top).
    const std::string frame = "#68A6E1";
    int fieldY = -1;
    for (int attempt = 0; attempt < 50 && fieldY < 0; ++attempt) {
        const Shot page = shot(window, 260, 0, 1, 800);
        int boxes = 0;
        for (int y = 1; y < 800 && fieldY < 0; ++y)
            if (page.at(260, y) == frame && page.at(260, y - 1) != frame && ++boxes == 3)
                fieldY = y + 10;
    }
    if (fieldY < 0)
        run({"cp", (tmp.path() / "shot.png").utf8Str(), "/tmp/lch06b-shot.png"});
    ASSERT_GT(fieldY, 0) << "no search field";
    click(window, 260, fieldY);
    // Typed through the server's test extension: Qt ignores events sent to a window.
    run({"xdotool", "type", "--delay", "20", "CYVR"});
    run({"xdotool", "key", "Return"});
    ASSERT_TRUE(waitForLog("launcher location search: 1 results for CYVR"));
    ASSERT_TRUE(waitForLog("launcher map: centred on CYVR"));

    // The map: its background below the field, the airport's disc (blue with a tower, purple
    // without) within a dozen pixels of its centre.
    const std::string background = "#3F3F3F";
    bool found = false;
    std::string seen;
    for (int attempt = 0; attempt < 100 && !found; ++attempt) {
        const Shot column = shot(window, 300, 0, 1, 800);
        int top = -1, bottom = -1;
        for (int y = fieldY + 20; y < 800; ++y)
            if (column.at(300, y) == background) {
                top = top < 0 ? y : top;
                bottom = y;
            }
        if (top < 0 || bottom - top < 200)
            continue;
        const int middle = (top + bottom) / 2;
        const Shot map = shot(window, 0, top, 600, bottom - top + 1);
        int left = 300, right = 300;
        while (map.at(left - 1, middle + 30) == background)
            --left;
        while (map.at(right + 1, middle + 30) == background)
            ++right;
        const int cx = (left + right) / 2;
        seen = "map " + std::to_string(left) + "," + std::to_string(top) + " to " + std::to_string(right) + "," +
               std::to_string(bottom);
        for (int dy = -12; dy <= 12 && !found; ++dy)
            for (int dx = -12; dx <= 12 && !found; ++dx) {
                const std::string c = map.at(cx + dx, middle + dy);
                found = c == "#0383BF" || c == "#9B5DA2";
            }
        EXPECT_EQ(map.at(left + 3, top + 3), background);
        if (!found)
            run({"cp", (tmp.path() / "shot.png").utf8Str(), "/tmp/lch06b-shot.png"});
    }
    EXPECT_TRUE(found) << "no airport at the map's centre; " << seen;

    program->terminate();
    program->wait();
    const std::string text = log();
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find("qrc:/") != std::string::npos && line.find("[INFO]") == std::string::npos)
            ADD_FAILURE() << line;
}

} // namespace
