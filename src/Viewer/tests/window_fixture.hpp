// Tests that open real windows: each starts its own X server (Xvfb) with the screen it
// needs, a fresh global state, and ends both.
#pragma once

#include "src/Main/tests/test_support.hpp"

#include "keelson/misc/resource_manager.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/platform/environment_edit.hpp"
#include "keelson/platform/process.hpp"
#include "keelson/platform/socket.hpp"
#include "keelson/platform/virtual_display.hpp"
#include "keelson/testing/bounded_tools.hpp"

#include <gtest/gtest.h>

#include <osg/Image>
#include <osgDB/ReadFile>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace avtest {

// The bounds every tool and wait of these tests keeps (keelson/testing/bounded_tools.hpp).
using keelson::testing::boundedWait;
using keelson::testing::kToolMilliseconds;
using keelson::testing::runTool;
using keelson::testing::TestClock;
using keelson::testing::testDeadline;

/// `xdotool search` with the arguments: its status, and the ids it found in `ids`. xdotool
/// ends with an X error (BadWindow) when a window it walks past goes while it walks, as the
/// windows a program makes and drops at its start do; that answer says nothing of the window
/// looked for, so the search is made again.
inline int xdotoolSearch(const std::vector<std::string>& args, std::string* ids = nullptr)
{
    std::vector<std::string> argv{"xdotool", "search"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string found;
    int status = runTool(argv, &found);
    for (int walk = 0; walk < 1000 && status != 0 && found.find("X Error of failed request") != std::string::npos; ++walk) {
        found.clear();
        status = runTool(argv, &found);
    }
    if (ids)
        *ids = found;
    return status;
}

/// Whether a visible window is titled `title` now.
inline bool windowShown(const std::string& title)
{
    return xdotoolSearch({"--onlyvisible", "--name", "^" + title + "$"}) == 0;
}

/// The id of the first visible window titled `title`, waited for (xdotool waits, bounded as
/// runTool bounds every tool); "" when it never showed.
inline std::string awaitWindow(const std::string& title)
{
    std::string ids;
    if (xdotoolSearch({"--sync", "--onlyvisible", "--name", "^" + title + "$"}, &ids) != 0)
        return {};
    return ids.substr(0, ids.find('\n'));
}

/// Closes the system's message box titled `title` as a user would: waits for it to show
/// (xdotool waits, bounded as runTool bounds every tool), gives it the keyboard (there is no window manager)
/// and presses Return until it is gone (a key that comes before the toolkit reads keys is
/// lost). False when it never showed or would not close.
inline bool closeBoxWithReturn(const std::string& title, int attempts = 1000)
{
    std::string ids;
    if (runTool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"}, &ids) != 0)
        return false;
    const std::string id = ids.substr(0, ids.find('\n'));
    for (int attempt = 0; attempt < attempts; ++attempt) {
        runTool({"xdotool", "windowfocus", "--sync", id, "key", "Return"});
        std::string left;
        if (runTool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, &left) != 0)
            return true;
    }
    return false;
}

/// The value after "<label>:" in xwininfo's report, or -1.
inline int xwininfoValue(const std::string& report, const std::string& label)
{
    const size_t at = report.find(label + ":");
    return at == std::string::npos ? -1 : std::stoi(report.substr(at + label.size() + 1));
}

/// The whole screen as ImageMagick's import sees it, read past the scene graph's object
/// cache (the program's default caches every file read, so a second screenshot under the
/// same name would give the first again); null when import failed.
inline osg::ref_ptr<osg::Image> screenshot(const std::string& file)
{
    if (runTool({"import", "-window", "root", file}) != 0)
        return nullptr;
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    options->setObjectCacheHint(osgDB::Options::CACHE_NONE);
    return osgDB::readRefImageFile(file, options.get());
}

/// A binary PPM file: its size and its pixels, top row first; width -1 when it is not one.
struct PPM {
    int width = -1, height = -1;
    std::string pixels;
    static PPM read(const KSPath& file)
    {
        PPM ppm;
        const std::string text = readFile(file);
        std::istringstream in(text);
        std::string magic, comment;
        int width = 0, height = 0, maximum = 0;
        in >> magic;
        in.ignore(1);
        if (in.peek() == '#')
            std::getline(in, comment);
        in >> width >> height >> maximum;
        in.ignore(1);
        if (magic != "P6" || maximum != 255 || !in)
            return ppm;
        ppm.width = width;
        ppm.height = height;
        ppm.pixels = text.substr(size_t(in.tellg()));
        return ppm;
    }
    /// The mean colour (0 to 255) of the n x n block at (x, y), from the top left.
    osg::Vec3 mean(int x, int y, int n) const
    {
        osg::Vec3 sum;
        for (int j = y; j < y + n; ++j)
            for (int i = x; i < x + n; ++i) {
                const size_t at = (size_t(j) * size_t(width) + size_t(i)) * 3;
                sum += osg::Vec3(float(uint8_t(pixels[at])), float(uint8_t(pixels[at + 1])), float(uint8_t(pixels[at + 2])));
            }
        return sum / float(n * n);
    }
};

struct WindowGeometry {
    int x = -1, y = -1, width = -1, height = -1;
};

inline WindowGeometry windowGeometry(const std::string& name)
{
    std::string report;
    runTool({"xwininfo", "-name", name}, &report);
    return {xwininfoValue(report, "Absolute upper-left X"), xwininfoValue(report, "Absolute upper-left Y"),
            xwininfoValue(report, "Width"), xwininfoValue(report, "Height")};
}

/// A client of the program's telnet property server in data mode: each "get" is answered by
/// the value and a line end.
class PropertyClient
{
public:
    explicit PropertyClient(int port) : _fd(keelson::platform::socketOpen(true))
    {
        keelson::platform::NetAddress address;
        _connected = _fd >= 0 && address.set("127.0.0.1", port) && keelson::platform::socketConnect(_fd, address) == 0;
        if (_connected)
            send("data\r\n");
    }
    ~PropertyClient()
    {
        if (_fd >= 0)
            keelson::platform::socketClose(_fd);
    }
    bool connected() const { return _connected; }
    /// Runs the command; data mode answers nothing (a later "get" comes after it is done).
    void run(const std::string& command) { send("run " + command + "\r\n"); }
    /// The value of `path`; "" when the server did not answer within two minutes (a sanitizer
    /// build drawing through the software renderer beside a full test run can take that long
    /// between two frames' reads of its sockets) or by the test's deadline, or closed the
    /// connection. A server that once failed to answer is taken as lost: every later call
    /// answers "" at once (a late answer would be taken for the next question's), so a loop
    /// asking until a value shows ends quickly, and the test fails on its value.
    std::string get(const std::string& path)
    {
        if (_lost)
            return {};
        send("get " + path + "\r\n");
        for (size_t end; (end = _received.find("\r\n")) == std::string::npos;) {
            std::vector<keelson::platform::PollEntry> entries(1);
            entries[0].fd = _fd;
            entries[0].wantRead = true;
            char buffer[4096];
            int n = 0;
            if (keelson::platform::socketPoll(entries, int(boundedWait(120000))) <= 0) {
                _lost = true;
                ADD_FAILURE() << "the property server did not answer 'get " << path << "' in time";
                return {};
            }
            if ((n = keelson::platform::socketRecv(_fd, buffer, sizeof buffer)) <= 0) {
                _lost = true;
                return {};
            }
            _received.append(buffer, size_t(n));
        }
        const size_t end = _received.find("\r\n");
        std::string value = _received.substr(0, end);
        _received.erase(0, end + 2);
        return value;
    }

    /// Sets `path` (the server answers nothing in data mode).
    void set(const std::string& path, const std::string& value) { send("set " + path + " " + value + "\r\n"); }

private:
    void send(const std::string& text)
    {
        for (size_t done = 0; done < text.size();) {
            const int n = keelson::platform::socketSend(_fd, text.data() + done, text.size() - done);
            if (n <= 0)
                return;
            done += size_t(n);
        }
    }
    int _fd;
    bool _connected = false;
    bool _lost = false;
    std::string _received;
};

class DisplayTest : public GlobalsTest
{
protected:
    void startDisplay(const std::string& screen)
    {
        // The cameras' pipelines come from the data folder's compositor files.
        globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
        static const bool dataFound = [] {
            keelson::ResourceManager::instance()->addBasePath(KSPath(VANESIM_SOURCE_DATA_DIR));
            return true;
        }();
        (void)dataFound;
        display = keelson::platform::VirtualDisplay::start(screen);
        ASSERT_TRUE(display) << "Xvfb could not be started";
    }
    void TearDown() override
    {
        GlobalsTest::TearDown();
        display.reset();
    }
    std::unique_ptr<keelson::platform::VirtualDisplay> display;
};

/// Ends a program that a test still waits on when the test's time has run out, so that every
/// wait on it (its output, its property server, a tool talking to it) ends and the test fails
/// saying so, instead of hanging until the test runner kills it without a word: at the
/// deadline the program is asked to end, and killed ten seconds later if it has not.
class ProgramWatchdog
{
public:
    ~ProgramWatchdog() { stop(); }
    /// Watches `program` (which outlives the watch) until stop().
    void watch(keelson::platform::ChildProcess* program, TestClock::time_point deadline)
    {
        stop();
        _program = program;
        _deadline = deadline;
        _stopped = false;
        _thread = std::thread([this] { run(); });
    }
    /// Brings the deadline forward to `deadline`, if it is sooner.
    void endBy(TestClock::time_point deadline)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _deadline = std::min(_deadline, deadline);
        }
        _changed.notify_all();
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stopped = true;
        }
        _changed.notify_all();
        if (_thread.joinable())
            _thread.join();
    }
    /// Whether the program had to be ended since the last watch().
    bool fired() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _fired;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _fired = false;
        while (!_stopped && TestClock::now() < _deadline)
            _changed.wait_until(lock, _deadline);
        if (_stopped)
            return;
        _fired = true;
        _program->terminate();
        if (!_changed.wait_for(lock, std::chrono::seconds(10), [this] { return _stopped; }))
            _program->kill();
    }

    keelson::platform::ChildProcess* _program = nullptr;
    TestClock::time_point _deadline;
    bool _stopped = true;
    bool _fired = false;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::thread _thread;
};

#ifdef VANESIM_EXECUTABLE
/// The program itself on the test's display: HOME, AV_HOME and AV_ROOT point at the test's
/// folders and the source data for the run and get their values back after it; the program
/// is ended (terminated, then waited for) before the display. The test has kTestSeconds: past
/// them the program is ended (see ProgramWatchdog) and the test fails.
class ProgramWindowTest : public DisplayTest
{
protected:
    /// Well inside the test runner's ten minutes, and over twice what the slowest of these
    /// tests takes beside a full sanitizer test run.
    static constexpr int kTestSeconds = 480;

    explicit ProgramWindowTest(std::string screen = "1024x768x24") : _screen(std::move(screen)) {}
    void SetUp() override
    {
        testDeadline() = TestClock::now() + std::chrono::seconds(kTestSeconds);
        DisplayTest::SetUp();
        startDisplay(_screen);
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"HOME", root.utf8Str()},
                                          {"AV_HOME", home.utf8Str()},
                                          {"AV_ROOT", VANESIM_SOURCE_DATA_DIR}})
            setEnvSaved(name, value);
    }
    void TearDown() override
    {
        endProgram();
        testDeadline() = TestClock::time_point::max();
        // Latest first, so a variable set twice gets its first value back.
        for (auto entry = saved.rbegin(); entry != saved.rend(); ++entry) {
            if (entry->second)
                keelson::platform::setEnv(entry->first, *entry->second);
            else
                keelson::platform::unsetEnv(entry->first);
        }
        DisplayTest::TearDown();
    }
    /// Sets the variable for this test; TearDown gives it its old value back.
    void setEnvSaved(const std::string& name, const std::string& value)
    {
        saved.emplace_back(name, keelson::platform::getEnv(name.c_str()));
        keelson::platform::setEnv(name, value);
    }
    /// The program with its log on the output read here and the sanitizer's leak check off
    /// (the GL driver's threads trouble it at exit, as in the other window tests); ten
    /// minutes of frames end a program the test lost track of.
    void start(std::vector<std::string> args)
    {
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        std::vector<std::string> argv = {"env", std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0",
                                         "sh", "-c", "exec \"$0\" \"$@\" 2>&1", VANESIM_EXECUTABLE,
                                         "--log-level=info", "--telnet=0", "--max-frames=36000"};
        argv.insert(argv.end(), args.begin(), args.end());
        endProgram();
        program = keelson::platform::ChildProcess::start(argv, true);
        ASSERT_TRUE(program);
        _watchdog.watch(program.get(), testDeadline());
    }
    /// Ends the program (terminated, then waited for: a minute at most, then it is killed)
    /// and fails the test when the watchdog had to end it.
    void endProgram()
    {
        if (!program)
            return;
        _watchdog.endBy(TestClock::now() + std::chrono::seconds(60));
        program->terminate();
        program->wait();
        _watchdog.stop();
        if (_watchdog.fired())
            ADD_FAILURE() << "the program was ended when the test ran past its " << kTestSeconds
                          << " s or did not end within a minute of being asked to; its output:\n"
                          << output;
        program.reset();
    }
    /// Reads the program's output up to a line holding `text`: false at its end, or when the
    /// test's deadline came first (said so in `output`). Notes the property server's port and
    /// shows each line to `seen`.
    bool readUntil(const std::string& text)
    {
        std::string line;
        for (;;) {
            if (!program->readLine(line, int(boundedWait(60000)))) {
                if (program->ended())
                    return false;
                if (TestClock::now() >= testDeadline()) {
                    output += "[no line holding '" + text + "' came before the test's deadline]\n";
                    return false;
                }
                continue;
            }
            take(line);
            if (line.find(text) != std::string::npos)
                return true;
        }
    }
    /// Whether the program's output so far holds `text`: what has arrived is read without
    /// waiting, as readUntil reads it. For a message a later one may replace in the property
    /// tree before a question reaches it: the log keeps every one.
    bool logHolds(const std::string& text)
    {
        std::string line;
        while (program->readLine(line, 0))
            take(line);
        return output.find(text) != std::string::npos;
    }
    /// A line of the program's output as readUntil reads it, for what else a test notes.
    virtual void seen(const std::string& line) { (void)line; }
    /// Keeps a line of the program's output, noting the property server's port.
    void take(const std::string& line)
    {
        const std::string portLine = "Props server started on port ";
        output += line + "\n";
        if (const size_t at = line.find(portLine); at != std::string::npos)
            port = std::stoi(line.substr(at + portLine.size()));
        seen(line);
    }
    /// Asks the program until `met` holds; each question is answered in a later frame, so
    /// the bound is one of frames, not of time.
    static bool waitUntil(const std::function<bool()>& met, int frames = 600)
    {
        for (int i = 0; i < frames; ++i)
            if (met())
                return true;
        return false;
    }

    std::unique_ptr<keelson::platform::ChildProcess> program;
    std::string output;
    int port = -1;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;

private:
    std::string _screen;
    ProgramWatchdog _watchdog;
};
#endif

} // namespace avtest
