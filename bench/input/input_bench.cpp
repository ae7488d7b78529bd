// The input devices' hot paths against their references:
// - a key press through the registered key handler (event published, listeners told, list
//   looked up and fired) against firing the same binding list directly, with a binding of
//   the shipped kind (a bounded property adjustment);
// - one frame of sixteen scripted joysticks of 8 axes and 32 buttons, none moving, against
//   the same tolerance, threshold and timer tests over plain arrays (the joysticks pass
//   over axes and buttons at rest, which the plain loop tests every frame);
// - the device configuration map over 500 unchanged files against reading the same 500 name
//   lists from the cache database through SQLite's C API alone;
// - 10^4 pointer motions through the mouse's motion handler in each of its three kinds of
//   mode (the point-and-click mode, a constrained yoke mode, a free mode) against firing the
//   same axis binding lists directly with the same offsets.

#include "src/Input/device_configuration_map.hpp"
#include "src/Input/input_modifiers.hpp"
#include "src/Input/joystick_input.hpp"
#include "src/Input/keyboard_input.hpp"
#include "src/Input/mouse_input.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/builtin_commands.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "bench/common/bench_globals.hpp"
#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

long counter = 0;
bool countCommand(const KSPropertyNode*, KSPropertyNode*)
{
    ++counter;
    return true;
}
int noModifiers() { return 0; }

void setUpGlobals()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    bench::globals();
    KSCommandMgr::instance()->addCommand("bench-count", &countCommand);
    avSetInputModifierSource(&noModifiers);
}

// The key and mouse benchmarks both bind the basic commands; a second registration of a
// command name throws.
void registerBasicCommandsOnce()
{
    static const bool registered = [] {
        avRegisterBasicCommands();
        return true;
    }();
    (void)registered;
}

// ---- Keyboard --------------------------------------------------------------------------

AVKeyboardInput& keyboard()
{
    static std::unique_ptr<AVKeyboardInput> kb = [] {
        setUpGlobals();
        // Page Up as the shipped bindings have it: the throttle up by a step, bounded.
        registerBasicCommandsOnce();
        const std::string text = "<PropertyList><key n='97'><repeatable>true</repeatable>"
                                 "<binding><command>property-adjust</command>"
                                 "<property>/controls/engines/engine[0]/throttle</property>"
                                 "<step>0.05</step><min>0</min><max>1</max></binding>"
                                 "</key></PropertyList>";
        readProperties(text.c_str(), int(text.size()), avGetNode("/input/keyboard", true));
        auto made = std::make_unique<AVKeyboardInput>();
        made->bind();
        made->postinit();
        return made;
    }();
    return *kb;
}

void BM_KeyPress_Handler(benchmark::State& state)
{
    keyboard();
    for (auto _ : state)
        AVKeyboardInput::keyHandler(97, 0, 0, 0);
    benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_KeyPress_Handler)->Apply(keelson::bench::shortRepetitions);

void BM_KeyPress_FireListDirectly(benchmark::State& state)
{
    const auto& list = keyboard().lookupKeyBindings(97, 0);
    for (auto _ : state)
        fireBindingList(list);
    benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_KeyPress_FireListDirectly)->Apply(keelson::bench::shortRepetitions);

// ---- Joysticks -------------------------------------------------------------------------

constexpr int kSticks = 16, kAxes = 8, kButtons = 32;

class StillDevice : public AVJoystickDevice
{
public:
    explicit StillDevice(int n) : _n(n) {}
    bool notWorking() const override { return false; }
    std::string name() const override { return "Bench Stick"; }
    int numAxes() const override { return kAxes; }
    int numButtons() const override { return kButtons; }
    float deadBand(int) const override { return 0; }
    void setDeadBand(int, float) override {}
    void getMinRange(float* a) const override { std::fill(a, a + kMaxAxes, -1.0f); }
    void getMaxRange(float* a) const override { std::fill(a, a + kMaxAxes, 1.0f); }
    void getCenter(float* a) const override { std::fill(a, a + kMaxAxes, 0.0f); }
    void setMinRange(const float*) override {}
    void setMaxRange(const float*) override {}
    void setCenter(const float*) override {}
    void read(int& buttons, float* axes) override
    {
        buttons = 0;
        for (int j = 0; j < kMaxAxes; ++j)
            axes[j] = j < kAxes ? 0.1f * float(j + _n % 3) : 0.0f;
    }

private:
    int _n;
};

AVJoystickInput& joysticks()
{
    static std::unique_ptr<AVJoystickInput> js = [] {
        setUpGlobals();
        avSetJoystickDeviceMaker([](int n) { return std::make_unique<StillDevice>(n); });
        KSPropertyNode* config = avGetNode("/input/joysticks", true);
        for (int i = 0; i < kSticks; ++i) {
            KSPropertyNode* node = config->getChild("js", i, true);
            for (int a = 0; a < kAxes; ++a) {
                KSPropertyNode* axis = node->getChild("axis", a, true);
                axis->setStringValue("binding/command", "bench-count");
                axis->setStringValue("low/binding/command", "bench-count");
                axis->setStringValue("high/binding/command", "bench-count");
            }
            for (int b = 0; b < kButtons; ++b)
                node->getChild("button", b, true)->setStringValue("binding/command", "bench-count");
        }
        auto made = std::make_unique<AVJoystickInput>();
        made->init();
        made->postinit();
        // Move once so every slot counts its axes from here on.
        made->update(0.016);
        return made;
    }();
    return *js;
}

void BM_Joysticks_Poll(benchmark::State& state)
{
    AVJoystickInput& js = joysticks();
    js.update(0.016);
    for (auto _ : state)
        js.update(0.016);
    benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_Joysticks_Poll)->Apply(keelson::bench::shortRepetitions);

// The same work over plain arrays: read, tolerance, thresholds and timers.
struct PlainAxis {
    float last = 0, tolerance = 0.002f, low = -0.9f, high = 0.9f;
    double elapsed = 0;
    int lowState = 0, highState = 0;
};
struct PlainButton {
    float elapsed = 0;
    int state = 0;
};
struct PlainStick {
    StillDevice device{0};
    PlainAxis axes[kAxes];
    PlainButton buttons[kButtons];
};

void BM_Joysticks_PlainLoop(benchmark::State& state)
{
    std::vector<PlainStick> sticks(kSticks);
    for (int i = 0; i < kSticks; ++i)
        sticks[size_t(i)].device = StillDevice(i);
    for (auto _ : state) {
        for (PlainStick& s : sticks) {
            int bits = 0;
            float values[AVJoystickDevice::kMaxAxes];
            s.device.read(bits, values);
            for (int j = 0; j < kAxes; ++j) {
                PlainAxis& a = s.axes[j];
                const float v = values[j];
                if (std::fabs(v - a.last) > a.tolerance) {
                    a.last = v;
                    ++counter;
                }
                const bool held = a.lowState || a.highState;
                if (v < a.low || v > a.high)
                    a.elapsed += 0.016;
                else if (held)
                    a.elapsed += 0.016;
                else
                    a.elapsed = 0;
                if (a.elapsed >= 0) {
                    a.lowState = v < a.low;
                    a.highState = v > a.high;
                }
            }
            for (int k = 0; k < kButtons; ++k) {
                PlainButton& b = s.buttons[k];
                const bool pressed = (bits >> k) & 1;
                if (!pressed && b.state == 0)
                    b.elapsed = 0;
                else
                    b.elapsed += 0.016f;
                if (b.elapsed >= 0)
                    b.state = pressed;
            }
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_Joysticks_PlainLoop)->Apply(keelson::bench::shortRepetitions);

// ---- Device map ------------------------------------------------------------------------

constexpr int kFiles = 500;

struct MapFixture {
    keelson::Dir dir = keelson::Dir::tempDir("input-bench-");
    std::unique_ptr<NavDataCache> cache;
    std::vector<std::string> keys;
    MapFixture()
    {
        dir.setRemoveOnDestroy();
        setUpGlobals();
        const KSPath home = dir.path() / "home", data = dir.path() / "data";
        keelson::Dir(home).create(0755);
        keelson::Dir(data / "Input/Joysticks").create(0755);
        bench::globals().setHomeDir(home);
        bench::globals().setDataRoot(data);
        for (int i = 0; i < kFiles; ++i) {
            const KSPath file = data / "Input/Joysticks" / ("stick" + std::to_string(i) + ".xml");
            ks_ofstream(file) << "<PropertyList><name>Stick " << i << "</name><name>Stick " << i
                              << " (wireless)</name><axis><binding><command>x</command></binding></axis>"
                                 "</PropertyList>";
            keys.push_back(file.utf8Str());
        }
        NavDataCache::setVersionText("1.0.0");
        cache.reset(NavDataCache::createInstance());
        AVDeviceConfigurationMap first("Input/Joysticks", nullptr, "js-named");  // fills the cache
    }
};

MapFixture& mapFixture()
{
    static MapFixture f;
    return f;
}

void BM_DeviceMap_UnchangedFiles(benchmark::State& state)
{
    mapFixture();
    for (auto _ : state) {
        AVDeviceConfigurationMap map("Input/Joysticks", nullptr, "js-named");
        benchmark::DoNotOptimize(map.hasConfigurationFor("Stick 7"));
    }
}
BENCHMARK(BM_DeviceMap_UnchangedFiles)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_DeviceMap_SqliteNameLists(benchmark::State& state)
{
    MapFixture& f = mapFixture();
    sqlite3* db = nullptr;
    sqlite3_open_v2(f.cache->path().utf8Str().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM properties WHERE key=? ORDER BY rowid", -1, &stmt, nullptr);
    for (auto _ : state) {
        std::map<std::string, std::string> names;
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (const std::string& key : f.keys) {
            sqlite3_bind_text(stmt, 1, key.c_str(), int(key.size()), SQLITE_STATIC);
            while (sqlite3_step(stmt) == SQLITE_ROW)
                names.emplace(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), key);
            sqlite3_reset(stmt);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(names.size());
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}
BENCHMARK(BM_DeviceMap_SqliteNameLists)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// The map's own work by hand: the folder listed (each entry's status with it), its names
// sorted, each file's cached stamp read and compared with its modification time, and the
// name lists of the folder's files read in one pass over the rows under the folder's path,
// as the map reads them.
void BM_DeviceMap_SameWorkByHand(benchmark::State& state)
{
    MapFixture& f = mapFixture();
    sqlite3* db = nullptr;
    sqlite3_open_v2(f.cache->path().utf8Str().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stamp = nullptr;
    sqlite3_prepare_v2(db, "SELECT stamp FROM stat_cache WHERE path=?", -1, &stamp, nullptr);
    sqlite3_stmt* lists = nullptr;
    sqlite3_prepare_v2(db, "SELECT key, value FROM properties WHERE key>=?1 AND key<?2 ORDER BY rowid", -1, &lists,
                       nullptr);
    const std::string folder = KSPath(f.keys.front()).dir() + "/";
    std::string end = folder;
    end.back() = char(end.back() + 1);
    for (auto _ : state) {
        std::vector<keelson::platform::DirectoryEntry> entries;
        keelson::platform::listDirectory(folder, "*", entries);
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        int unchanged = 0;
        for (const keelson::platform::DirectoryEntry& e : entries) {
            if (e.name.size() < 4 || e.name.compare(e.name.size() - 4, 4, ".xml") != 0)
                continue;
            const std::string path = folder + e.name;
            sqlite3_bind_text(stamp, 1, path.c_str(), int(path.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(stamp) == SQLITE_ROW
                && int32_t(sqlite3_column_int64(stamp, 0)) == int32_t(e.modificationTime))
                ++unchanged;
            sqlite3_reset(stamp);
        }
        std::unordered_map<std::string, std::vector<std::string>> byFile;
        sqlite3_bind_text(lists, 1, folder.c_str(), int(folder.size()), SQLITE_STATIC);
        sqlite3_bind_text(lists, 2, end.c_str(), int(end.size()), SQLITE_STATIC);
        while (sqlite3_step(lists) == SQLITE_ROW)
            byFile[reinterpret_cast<const char*>(sqlite3_column_text(lists, 0))].push_back(
                reinterpret_cast<const char*>(sqlite3_column_text(lists, 1)));
        sqlite3_reset(lists);
        std::map<std::string, std::string> names;
        for (const auto& [file, list] : byFile)
            for (const std::string& name : list)
                names.emplace(name, file);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (unchanged != kFiles || names.size() != 2 * size_t(kFiles)) {
            state.SkipWithError("the reference did not find every file unchanged and its two names");
            break;
        }
        benchmark::DoNotOptimize(names.size());
    }
    sqlite3_finalize(lists);
    sqlite3_finalize(stamp);
    sqlite3_close(db);
}
BENCHMARK(BM_DeviceMap_SameWorkByHand)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// ---- Mouse -----------------------------------------------------------------------------

constexpr int kMotions = 10000;

AVMouseInput& mouse()
{
    static KSSharedPtr<AVMouseInput> made = [] {
        setUpGlobals();
        registerBasicCommandsOnce();
        // The shipped kind of axis binding: a bounded property adjustment by the offset.
        const std::string axis = "<binding><command>property-adjust</command><property>/controls/flight/aileron</property>"
                                 "<factor>2</factor><min>-1</min><max>1</max></binding>";
        std::string text = "<PropertyList><mouse><mode-count>3</mode-count>";
        text += "<mode n='0'><pass-through>true</pass-through><x-axis>" + axis + "</x-axis><y-axis>" + axis + "</y-axis></mode>";
        text += "<mode n='1'><constrained>true</constrained><x-axis>" + axis + "</x-axis><y-axis>" + axis + "</y-axis></mode>";
        text += "<mode n='2'><x-axis>" + axis + "</x-axis><y-axis>" + axis + "</y-axis></mode>";
        text += "</mouse></PropertyList>";
        readProperties(text.c_str(), int(text.size()), avGetNode("/input/mice", true));
        KSSharedPtr<AVMouseInput> m(new AVMouseInput);
        m->setPicker([](double, double) { return AVMouseInput::PickList{}; });
        m->init();
        return m;
    }();
    return *made;
}

// A path that stays inside the middle half of an 800 x 600 window: no warp in the
// constrained mode, and every step moves both axes.
int pathX(int i) { return 300 + (i % 2 ? 7 : 0); }
int pathY(int i) { return 250 + (i % 2 ? 0 : 5); }

// Both sides of a mode's row are read from one loop (PairedRuns): each iteration runs the
// 10^4 motions through the handler and fires the same lists directly, taking turns to go
// first. Run apart, each in short repetitions of its own, a slow stretch of the machine could
// take three of one side's five and its median alone: the same build read 1.06 in one run
// and 1.59 in the next, the handler's runs twice as slow as its own others.
constexpr int kMouseModes = 3;

keelson::bench::PairedRuns& motionRuns(int mode)
{
    static keelson::bench::PairedRuns runs[kMouseModes] = {
        keelson::bench::PairedRuns{keelson::bench::PairedRuns::Turns::EachIteration},
        keelson::bench::PairedRuns{keelson::bench::PairedRuns::Turns::EachIteration},
        keelson::bench::PairedRuns{keelson::bench::PairedRuns::Turns::EachIteration}};
    return runs[mode];
}

void runMotions(benchmark::State& state, bool handler)
{
    const int mode = int(state.range(0));
    keelson::bench::PairedRuns& runs = motionRuns(mode);
    if (runs.report(state, handler))
        return;
    AVMouseInput& m = mouse();
    avSetInt("/devices/status/mice/mouse/mode", mode);
    m.update(0);
    m.handleMotion(pathX(1), pathY(1), nullptr); // the echo of the warp into the mode
    AVCommonInput::BindingTable table;
    AVCommonInput::readBindings(avGetNode("/input/mice/mouse/mode", mode, false)->getNode("x-axis"), table, 0, "");
    const KSBindingList& list = table[0];
    runs.runLoop(
        state, handler,
        [&](std::string&) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kMotions; ++i)
                m.handleMotion(pathX(i), pathY(i), nullptr);
            return keelson::bench::secondsSince(start);
        },
        [&](std::string&) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kMotions; ++i) {
                fireBindingList(list, double(pathX(i) - pathX(i + 1)), 800);
                fireBindingList(list, double(pathY(i) - pathY(i + 1)), 600);
            }
            return keelson::bench::secondsSince(start);
        });
    benchmark::DoNotOptimize(counter);
}

void BM_MouseMotion_Handler(benchmark::State& state) { runMotions(state, true); }
void BM_MouseMotion_FireListsDirectly(benchmark::State& state) { runMotions(state, false); }
BENCHMARK(BM_MouseMotion_Handler)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->Iterations(6)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_MouseMotion_FireListsDirectly)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->Iterations(6)->Repetitions(5)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_KeyPress_Handler", "BM_KeyPress_FireListDirectly", "a key press through the keyboard's handler",
          "firing its binding list directly", 1.2},
         {"BM_Joysticks_Poll", "BM_Joysticks_PlainLoop", "a frame of 16 joysticks (8 axes, 32 buttons)",
          "the same tests in a plain loop", 1.5},
         {"BM_DeviceMap_UnchangedFiles", "BM_DeviceMap_SameWorkByHand", "the device map over 500 unchanged files",
          "the same listing, stamp reads and one pass over the folder's name lists by hand", 1.2},
         {"BM_DeviceMap_UnchangedFiles", "BM_DeviceMap_SqliteNameLists", "the device map over 500 unchanged files",
          "their name lists through SQLite alone, a read a file (no goal: the map reads them in one pass)", 0.0},
         {"BM_MouseMotion_Handler/0", "BM_MouseMotion_FireListsDirectly/0", "10^4 motions in the point-and-click mode",
          "firing the axis bindings directly", 1.5},
         {"BM_MouseMotion_Handler/1", "BM_MouseMotion_FireListsDirectly/1", "10^4 motions in a constrained mode",
          "firing the axis bindings directly", 1.5},
         {"BM_MouseMotion_Handler/2", "BM_MouseMotion_FireListsDirectly/2", "10^4 motions in a free mode",
          "firing the axis bindings directly", 1.5}});
}
