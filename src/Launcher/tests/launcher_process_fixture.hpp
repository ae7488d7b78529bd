// The fixture of the launcher's process tests: a user folder of the test's own, the source
// tree's data folder and an X server per test; the program started as users start it and
// driven with xdotool; its log, settings (read by PyQt5) and pixels read back.
#pragma once

#include "src/Main/tests/test_support.hpp"
#include "src/Viewer/tests/window_fixture.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/platform/environment_edit.hpp"
#include "keelson/platform/process.hpp"
#include "keelson/platform/virtual_display.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace avtest::launcher_process {

using keelson::platform::ChildProcess;
using keelson::platform::runProgram;

inline const std::string kTitle = std::string("Aerovane ") + VANESIM_VERSION;
inline const std::string kReference = std::string(KS_TEST_DIR) + "/avlaunch_reference.py";

/// Runs a tool or helper program as avtest::runTool does: ended, and the test failed naming
/// it, when it runs past its bound or the test's deadline.
inline int run(const std::vector<std::string>& argv, std::string* output = nullptr) { return avtest::runTool(argv, output); }

/// Lines of the log that are QML warnings or errors (the shell's own page notes are infos).
inline std::string qmlComplaints(const std::string& log)
{
    std::string found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find("qrc:/") != std::string::npos && line.find("[INFO]") == std::string::npos)
            found += line + "\n";
    return found;
}

inline std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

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

class LauncherProcessTest : public ::testing::Test
{
protected:
    /// Well inside the test runner's ten minutes, and many times what the slowest of these
    /// tests takes beside a full sanitizer test run: every tool and wait ends by then.
    static constexpr int kTestSeconds = 480;

    void SetUp() override
    {
        avtest::testDeadline() = avtest::TestClock::now() + std::chrono::seconds(kTestSeconds);
        tmp = keelson::Dir::tempDir("av-launcher-process");
        ASSERT_FALSE(tmp.isNull());
        tmp.setRemoveOnDestroy();
        home = tmp.path() / "home";
        keelson::Dir(home).create(0755);
        for (const char* name :
             {"AV_HOME", "AV_ROOT", "AV_LAUNCHER", "LIBGL_ALWAYS_SOFTWARE", "LIBGL_DRIVERS_PATH", "DBUS_SESSION_BUS_ADDRESS",
              "LC_ALL", "QT_QPA_PLATFORM"})
            saved[name] = keelson::platform::getEnv(name);
        setEnv("AV_HOME", home.utf8Str());
        setEnv("AV_ROOT", VANESIM_SOURCE_DATA_DIR);
        keelson::platform::unsetEnv("AV_LAUNCHER");
        // The program opens its windows on the test's X server, whatever platform the
        // environment the tests run in names.
        keelson::platform::unsetEnv("QT_QPA_PLATFORM");
        // A C locale: no getting-started hints unless a test asks for English.
        setEnv("LC_ALL", "C");
        // This release's first-run page was seen (the first-run test removes the settings).
        keelson::Dir(home / "Aerovane").create(0755);
        std::ofstream((home / "Aerovane" / "Aerovane.ini").utf8Str())
            << "[General]\nlaunch-count-" << firstRunKeyVersion() << "=1\n";
        // No desktop session bus, as on a machine without one: Qt's accessibility bridge asks
        // for it when the first widget shows, and without an address libdbus's attempt to
        // start a bus keeps a block to the end of the process.
        setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp.path() / "no-session-bus").utf8Str());
        display = keelson::platform::VirtualDisplay::start();
        ASSERT_TRUE(display) << "Xvfb could not be started";
    }
    void TearDown() override
    {
        programs.clear();
        display.reset();
        avtest::testDeadline() = avtest::TestClock::time_point::max();
        for (const auto& [name, value] : saved) {
            if (value)
                keelson::platform::setEnv(name, *value);
            else
                keelson::platform::unsetEnv(name);
        }
    }
    static void setEnv(const std::string& name, const std::string& value) { keelson::platform::setEnv(name, value); }
    /// "major-minor" of this release, as the launch counter of the release is kept.
    static std::string firstRunKeyVersion()
    {
        const std::string version = VANESIM_VERSION;
        const size_t first = version.find('.');
        const size_t second = version.find('.', first + 1);
        return version.substr(0, first) + "-" + version.substr(first + 1, second - first - 1);
    }

    /// Starts the program headless after the launcher: a flight runs three frames and ends.
    ChildProcess* start(std::vector<std::string> args, bool captureOutput = false)
    {
        std::vector<std::string> argv{VANESIM_EXECUTABLE};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back("--disable-gui");
        argv.push_back("--max-frames=3");
        programs.push_back(ChildProcess::start(argv, captureOutput));
        return programs.back().get();
    }
    /// The id of the visible window titled `title`, waited for.
    static std::string waitForWindow(const std::string& title) { return avtest::awaitWindow(title); }
    /// The launcher's window, waited for until its first frame is drawn (the program logs
    /// "launcher: window shown" then, for the `times`th launcher it opened): before that its
    /// controls may not be where they are drawn, and a click may miss. "" when it never showed.
    std::string waitForLauncher(int times = 1) const
    {
        const std::string window = waitForWindow(kTitle);
        if (window.empty() || !waitForLog("launcher: window shown", times))
            return {};
        return window;
    }
    static void click(const std::string& window, int x, int y)
    {
        run({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
    }
    /// Presses keys (xdotool's names) in `window`, which is given the keyboard first: there is
    /// no window manager, so until the program takes the focus on a click (which it may not
    /// have read yet) the keys would go wherever the X focus is, or nowhere. The program reads
    /// them after the click sent before them, so they reach the field that click chose.
    static void keys(const std::string& window, const std::vector<std::string>& names)
    {
        std::vector<std::string> argv{"xdotool", "windowfocus", "--sync", window, "key"};
        argv.insert(argv.end(), names.begin(), names.end());
        run(argv);
    }
    /// Types `text` in `window` as keys() presses keys, `delay` ms between the letters.
    static void typeText(const std::string& window, const std::string& text, int delay = 20)
    {
        run({"xdotool", "windowfocus", "--sync", window, "type", "--delay", std::to_string(delay), text});
    }
    /// Waits until the user folder's log holds the text (`times` times), to the test's deadline
    /// at most (which fails the test naming the wait).
    bool waitForLog(const std::string& text, int times = 1) const
    {
        const std::string file = (home / "vanesim.log").utf8Str();
        // tail follows the file into a pipe of its own and is ended once grep has the line.
        const std::string script =
            "f=$(mktemp -u); mkfifo \"$f\"; tail -n +1 -F \"$0\" 2>/dev/null > \"$f\" & t=$!; "
            "n=$(grep -m\"$2\" -F -e \"$1\" < \"$f\" | wc -l); kill $t 2>/dev/null; rm -f \"$f\"; [ \"$n\" -ge \"$2\" ]";
        return avtest::runTool({"sh", "-c", script, file, text, std::to_string(times)}, nullptr,
                               int64_t(kTestSeconds) * 1000) == 0;
    }
    std::string log() const { return avtest::readFile(home / "vanesim.log"); }
    std::string setting(const std::string& key) const
    {
        std::string output;
        run({"/usr/bin/python3", kReference, "ini", (home / "Aerovane" / "Aerovane.ini").utf8Str(), key}, &output);
        return trimmed(output);
    }
    /// The colour of one pixel of a window's screenshot, as ImageMagick names it ("#1B7AD3").
    std::string pixel(const std::string& window, int x, int y) const
    {
        const std::string shot = (tmp.path() / "shot.png").utf8Str();
        if (run({"import", "-window", window, shot}) != 0)
            return {};
        std::string text;
        run({"convert", shot, "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y), "-depth", "8", "txt:-"}, &text);
        const size_t hash = text.find('#', text.find('\n'));
        return hash == std::string::npos ? std::string() : text.substr(hash, 7);
    }
    struct Point {
        int x = 0;
        int y = 0;
    };
    /// The window position "X,Y" that follows `label` on the last log line holding `prefix`.
    std::optional<Point> lastLoggedPosition(const std::string& prefix, const std::string& label) const
    {
        const std::string text = log();
        const size_t line = text.rfind(prefix);
        if (line == std::string::npos)
            return std::nullopt;
        const size_t end = text.find('\n', line);
        const size_t at = text.substr(line, end - line).find(label);
        if (at == std::string::npos)
            return std::nullopt;
        Point point;
        if (std::sscanf(text.c_str() + line + at + label.size(), "%d,%d", &point.x, &point.y) != 2)
            return std::nullopt;
        return point;
    }
    /// Every window position "X,Y" on the last log line holding `prefix`, in order.
    std::vector<Point> lastLoggedPositions(const std::string& prefix) const
    {
        const std::string text = log();
        const size_t line = text.rfind(prefix);
        std::vector<Point> points;
        if (line == std::string::npos)
            return points;
        const std::string rest = text.substr(line + prefix.size(), text.find('\n', line) - line - prefix.size());
        static const std::regex position(R"((-?\d+),(-?\d+))");
        for (auto it = std::sregex_iterator(rest.begin(), rest.end(), position); it != std::sregex_iterator(); ++it)
            points.push_back({std::stoi((*it)[1]), std::stoi((*it)[2])});
        return points;
    }
    /// Presses the first-run page's Okay.
    static void dismissFirstRun(const std::string& window) { click(window, 300, 731); }
    void openMenuItem(const std::string& window, int itemY)
    {
        click(window, 50, 25);
        click(window, 40, itemY);
    }

    static constexpr int kOpenConfigY = 134;
    static constexpr int kSaveConfigY = 162;
    static constexpr int kViewCommandLineY = 193;
    static constexpr int kChangeDataPathY = 224;
    static constexpr int kRestoreDefaultsY = 252;
    static constexpr int kQuitY = 283;
    static constexpr int kFlyY = 762;

    keelson::Dir tmp;
    KSPath home;
    std::unique_ptr<keelson::platform::VirtualDisplay> display;
    std::map<std::string, std::optional<std::string>> saved;
    std::vector<std::unique_ptr<ChildProcess>> programs;
};

} // namespace avtest::launcher_process
