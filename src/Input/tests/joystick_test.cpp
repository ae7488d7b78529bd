/*
 * Runs the joystick input frame by frame against scripted devices and checks which bindings fire.
 * A test fills scripts[n] and writes configuration files, then start() builds the input and
 * frame() makes it read the devices. ScriptedDevice keeps a pointer to its Script, so a value
 * changed between frames shows in the next read. Fired bindings collect as tags that the tests
 * compare in order and clear between steps. The shipped default configuration is tried with the
 * real commands, and the last test replaces the scripted devices with a stick made by the system.
 */
#include "src/Input/joystick_input.hpp"

#include "src/Input/input_modifiers.hpp"
#include "src/Input/tests/input_fixture.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/builtin_commands.hpp"

#include "keelson/platform/child_process.hpp"

#include <algorithm>
#include <map>
#include <memory>

#include <unistd.h>

using namespace avinputtest;

namespace {

// What a scripted device reports; the test changes it between frames.
struct Script {
    std::string name = "Test Stick";
    int axes = 3;
    int buttons = 4;
    // Looked at when a device is opened. Setting it back to true does not revive a device already
    // open, only the next one made from this script.
    bool working = true;
    // Works once: the read that sees it clears it.
    bool failNextRead = false;
    // Bit n is button n, so 0b1011 holds buttons 0, 1 and 3.
    int buttonBits = 0;
    float values[AVJoystickDevice::kMaxAxes] = {};
    // Counted here and not in the device, so the number survives a reopen and tells how often the
    // input tried.
    int opened = 0;
    int reads = 0;
    float deadBand[AVJoystickDevice::kMaxAxes] = {};
    float minRange[AVJoystickDevice::kMaxAxes] = {};
};

class ScriptedDevice : public AVJoystickDevice
{
public:
    explicit ScriptedDevice(Script* s) : _s(s), _working(s->working) { ++s->opened; }
    bool notWorking() const override { return !_working; }
    std::string name() const override { return _s->name; }
    int numAxes() const override { return _s->axes; }
    int numButtons() const override { return _s->buttons; }
    float deadBand(int axis) const override { return _s->deadBand[axis]; }
    void setDeadBand(int axis, float value) override { _s->deadBand[axis] = value; }
    // Writes kMaxAxes floats whatever the number of axes, so the caller's array must have that
    // size.
    void getMinRange(float* a) const override { std::copy(_s->minRange, _s->minRange + kMaxAxes, a); }
    void getMaxRange(float* a) const override { std::fill(a, a + kMaxAxes, 1.0f); }
    void getCenter(float* a) const override { std::fill(a, a + kMaxAxes, 0.0f); }
    void setMinRange(const float* a) override { std::copy(a, a + kMaxAxes, _s->minRange); }
    // The maximum and centre are fixed at 1 and 0 by their getters, so what is set here is
    // dropped; the minimum and the dead bands are kept in the script.
    void setMaxRange(const float*) override {}
    void setCenter(const float*) override {}
    void read(int& buttons, float* axes) override
    {
        ++_s->reads;
        // Two flags fall together: _working makes this device report the failure as soon as read
        // returns, and the script's working makes a reopened device fail too, until the test sets
        // it back.
        if (_s->failNextRead) {
            _s->failNextRead = false;
            _s->working = false;
            _working = false;
        }
        // Filled in even when the read has just failed, so a caller that ignores notWorking()
        // would see the pressed buttons.
        buttons = _s->buttonBits;
        std::fill(axes, axes + kMaxAxes, 0.0f);
        // The count is capped because a script may claim more axes than values holds: with axes =
        // 20 only kMaxAxes values are copied. Axes the device lacks keep the 0 filled in above.
        std::copy(_s->values, _s->values + std::min(_s->axes, kMaxAxes), axes);
    }

private:
    // Not owned; the script must outlive the device.
    Script* _s;
    bool _working;
};

// Holds no modifier, so a press uses the plain bindings and only a release can reach mod-up.
int noModifiers() { return 0; }

class JoystickTest : public InputTest
{
protected:
    void SetUp() override
    {
        InputTest::SetUp();
        globals->setDataRoot(data);
        avSetInputModifierSource(&noModifiers);
        // The devices point into the map, which is fine while scripts are added, since std::map
        // does not move its elements. A slot without a script gets a device that reports not
        // working; its script is static because the device outlives this call.
        avSetJoystickDeviceMaker([this](int n) -> std::unique_ptr<AVJoystickDevice> {
            auto it = scripts.find(n);
            if (it == scripts.end()) {
                static Script absent;
                absent.working = false;
                return std::make_unique<ScriptedDevice>(&absent);
            }
            return std::make_unique<ScriptedDevice>(&it->second);
        });
    }
    void TearDown() override
    {
        // The devices go first, while the scripts they point to still exist.
        input.reset();
        // The maker captured this fixture and must not stay installed after it.
        avSetJoystickDeviceMaker(nullptr);
        avSetInputModifierSource(nullptr);
        InputTest::TearDown();
    }
    void writeConfig(const std::string& file, const std::string& body)
    {
        // Adds the root element, so the callers give only its content. The tests write their files
        // before start(), which looks them up.
        avtest::writeFile(data / "Input/Joysticks" / file, "<PropertyList>" + body + "</PropertyList>");
    }
    void start()
    {
        input = std::make_unique<AVJoystickInput>();
        input->init();
        input->postinit();
    }
    void frame(double dt = 1.0 / 60) { input->update(dt); }

    // Keyed by device number. Naming scripts[0] alone is enough to create a working default stick.
    std::map<int, Script> scripts;
    std::unique_ptr<AVJoystickInput> input;
};

// The pieces cover the ways a control gets its number on a stick with 3 axes and 4 buttons: by
// index, by a unix number, and by a windows number, which gives the axis no bindings here and
// leaves button 3 at its index. Axis 7 and button 40 lie outside the device.
const std::string kStick = "<name>Test Stick</name>"
                           "<axis n='0'>" + rec("x") + "<low>" + rec("low") + "<mod-up>" + rec("low-up") + "</mod-up></low>"
                           "<release-delay-sec>0.5</release-delay-sec></axis>"
                           "<axis><number><unix>1</unix></number>" + rec("y") + "</axis>"
                           "<axis><number><windows>2</windows></number>" + rec("ignored") + "</axis>"
                           "<axis n='7'>" + rec("beyond") + "</axis>"
                           "<button n='0'>" + rec("b0") + "</button>"
                           "<button n='1'><repeatable>true</repeatable>" + rec("b1") + "</button>"
                           "<button n='3'><number><windows>9</windows></number>" + rec("b3") + "</button>"
                           "<button n='40'>" + rec("b40") + "</button>";

TEST_F(JoystickTest, AxesWaitForAMoveButtonsWorkAtOnce)
{
    // Off centre from the first read on, so it belongs to the baseline and does not count as a
    // move.
    scripts[0].values[0] = 0.3f;
    writeConfig("stick.xml", kStick);
    avtest::LogCapture log(KS_DEBUG);
    start();
    const auto messages = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "Dropping bindings for axis 7"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "Dropping bindings for button 40"));
    EXPECT_EQ(avGetString("/input/joysticks/js[0]/id"), "Test Stick");

    // Buttons 0, 1 and 3 are held for two frames. The first fires all three, the second only b1,
    // the repeatable one.
    scripts[0].buttonBits = 0b1011;
    frame();
    frame();
    EXPECT_EQ(firedTags(), (std::vector<std::string>{"b0", "b1", "b3", "b1"})) << "no axis before a move";
    EXPECT_TRUE(input->slot(0).initializing);
    EXPECT_FALSE(avHasNode("/devices/status/joysticks/joystick[0]/axis[0]"));
    EXPECT_TRUE(avGetBool("/devices/status/joysticks/joystick[0]/button[3]"));

    fired().clear();
    scripts[0].buttonBits = 0;
    // Moving axis 1 ends the wait for the whole device: x fires as well, although axis 0 still
    // stands at 0.3.
    scripts[0].values[1] = 0.5f;
    frame();
    EXPECT_EQ(firedTags(), (std::vector<std::string>{"x", "y"})) << "the first counting frame fires every bound axis";
    EXPECT_NEAR(avGetFloat("/devices/status/joysticks/joystick[0]/axis[1]"), 0.5f, 1e-6);
    EXPECT_EQ(avGetFloat("/devices/status/joysticks/joystick[0]/axis[5]"), 0.0f);
    // The setting is the device's float widened to double, and 0.3f is not equal to 0.3, hence the
    // cast.
    EXPECT_EQ(avGetDouble("/input/joysticks/js[0]/axis[0]/binding/setting"), double(0.3f));

    // Exactly the tolerance does not fire; more does.
    scripts[0].values[0] = 0.0f;
    // Fires x at 0, which makes 0 the value the next readings are compared with.
    frame();
    fired().clear();
    scripts[0].values[0] = 0.002f;
    frame();
    EXPECT_TRUE(fired().empty());
    // Compared with the value last fired, 0, and not with the last reading: from 0.002 the change
    // would be 0.0005 and nothing would fire.
    scripts[0].values[0] = 0.0025f;
    frame();
    EXPECT_EQ(firedTags(), (std::vector<std::string>{"x"}));
}

TEST_F(JoystickTest, AnAxisPastItsThresholdIsAButton)
{
    scripts[0];
    writeConfig("stick.xml", kStick);
    start();
    frame();
    // Axis 1 is moved so that axis 0 can still be at 0 when the steps begin.
    scripts[0].values[1] = 0.2f;  // leave the baseline
    frame();
    fired().clear();
    // The axis fires x when its value changes, while low and low-up follow the threshold and the
    // time. The return to 0 adds 0.3 s, short of the 0.5 s delay; the next frame brings 0.6 s and
    // low-up fires once.
    const struct {
        float value;
        double dt;
        std::vector<std::string> expected;
    } steps[] = {
        {-0.95f, 0.1, {"x", "low"}},
        {-0.95f, 0.1, {}},       // held, not repeatable
        {0.0f, 0.3, {"x"}},      // back, release delay 0.5 not reached
        {0.0f, 0.3, {"low-up"}}, // 0.6 s
        {0.0f, 0.3, {}},
    };
    for (const auto& s : steps) {
        fired().clear();
        scripts[0].values[0] = s.value;
        frame(s.dt);
        EXPECT_EQ(firedTags(), s.expected) << s.value << " for " << s.dt;
    }
}

// Controls at rest are passed over between frames; what a frame leaves behind must still be
// what the next one starts from. A release carries time over, which the next frame at rest
// drops: a later press waits its whole delay again.
TEST_F(JoystickTest, ControlsAtRestWakeWithTheirOwnTimers)
{
    scripts[0];
    // Button 2 has the same delays as the low side of axis 0, so both must press and release in
    // the same frames.
    writeConfig("stick.xml", "<name>Test Stick</name>"
                             "<axis n='0'>" + rec("x") + "<low>" + rec("low") + "<mod-up>" + rec("low-up") +
                             "</mod-up></low><delay-sec>0.15</delay-sec><release-delay-sec>0.22</release-delay-sec></axis>"
                             "<button n='2'>" + rec("b2") + "<mod-up>" + rec("b2-up") + "</mod-up>"
                             "<delay-sec>0.15</delay-sec><release-delay-sec>0.22</release-delay-sec></button>");
    start();
    frame();
    scripts[0].values[1] = 0.2f;  // leave the baseline
    frame();
    fired().clear();
    // With 0.1 s a frame, the 0.15 s delay ends in the second frame and the 0.22 s release delay
    // in the third. If the 0.08 s left over were kept, the next press would reach 0.18 s in its
    // first frame and fire one frame early.
    const struct {
        float axis;
        int buttons;
        std::vector<std::string> expected;
    } steps[] = {
        {0.0f, 0, {}},
        {-0.95f, 0b100, {"x"}},          // 0.1 s of the 0.15 s delay
        {-0.95f, 0b100, {"low", "b2"}},  // 0.2 s: pressed
        {-0.95f, 0b100, {}},             // held, not repeatable
        {0.0f, 0, {"x"}},                // 0.1 s of the 0.22 s release delay
        {0.0f, 0, {}},
        {0.0f, 0, {"low-up", "b2-up"}},  // 0.3 s: released, 0.08 s carried over
        {0.0f, 0, {}},                   // at rest: the carried time is dropped
        {0.0f, 0, {}},
        {-0.95f, 0b100, {"x"}},          // 0.1 s again, not 0.18 s
        {-0.95f, 0b100, {"low", "b2"}},
        {-0.95f, 0b100, {}},
        {0.001f, 0, {"x"}},              // within the thresholds: the release delay runs
        {0.001f, 0, {}},
        {0.001f, 0, {"low-up", "b2-up"}},
        {0.002f, 0, {}},                 // a drift within the tolerance of the last fired value
        {0.0035f, 0, {"x"}},             // and past it
        {0.0035f, 0, {}},
    };
    // The frame number goes into the message because several steps have the same values.
    for (size_t n = 0; n < std::size(steps); ++n) {
        fired().clear();
        scripts[0].values[0] = steps[n].axis;
        scripts[0].buttonBits = steps[n].buttons;
        frame(0.1);
        EXPECT_EQ(firedTags(), steps[n].expected) << "frame " << n;
    }
}

TEST_F(JoystickTest, LimitsAndIdenticalDevices)
{
    scripts[0].name = scripts[1].name = scripts[2].name = "Twin";
    // More than the input takes: 20 axes are cut to 16 and 40 buttons to 32.
    scripts[0].axes = 20;
    scripts[0].buttons = 40;
    writeConfig("twin.xml", "<name>Twin</name><axis>" + rec("plain") + "</axis>");
    writeConfig("twin0.xml", "<name>Twin_0</name><axis>" + rec("first") + "</axis>");
    writeConfig("twin1.xml", "<name>Twin_1</name><axis>" + rec("second") + "</axis>");
    scripts[3].name = "Unknown";
    writeConfig("default.xml", "<name>default</name>");
    start();
    EXPECT_EQ(input->slot(0).axisCount, 16);
    EXPECT_EQ(input->slot(0).buttonCount, 32);
    EXPECT_EQ(avGetString("/input/joysticks/js[0]/source"), (data / "Input/Joysticks/twin0.xml").utf8Str());
    EXPECT_EQ(avGetString("/input/joysticks/js[1]/source"), (data / "Input/Joysticks/twin1.xml").utf8Str());
    // The third twin has no Twin_2 file and falls back to the plain name. The order is thus the
    // numbered name, the plain name, then default, which the Unknown stick gets.
    EXPECT_EQ(avGetString("/input/joysticks/js[2]/source"), (data / "Input/Joysticks/twin.xml").utf8Str());
    EXPECT_EQ(avGetString("/input/joysticks/js[3]/source"), (data / "Input/Joysticks/default.xml").utf8Str());
    EXPECT_EQ(input->indexedDeviceName("Twin", 2), "Twin_2");
    EXPECT_FALSE(avHasNode("/input/joysticks/js[4]"));

    // A reinit drops the file-based configurations and finds them again.
    input->reinit();
    EXPECT_EQ(avGetString("/input/joysticks/js[1]/source"), (data / "Input/Joysticks/twin1.xml").utf8Str());
}

TEST_F(JoystickTest, ExistingBindingsAreKeptAndMissingConfigurationsWarn)
{
    scripts[0].name = "Mine";
    scripts[1].name = "Nobody";
    // Set before start(), so js[0] already has bindings when the input looks for configurations.
    avSetString("/input/joysticks/js[0]/axis/binding/command", "test-record");
    avSetString("/input/joysticks/js[0]/axis/binding/tag", "mine");
    avtest::LogCapture log(KS_WARN);
    start();
    // Takes the baseline at 0; without this frame the 0.5 below would be the first reading and no
    // move.
    frame();
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "No joystick configuration file with <name>Nobody</name> entry found!"));
    EXPECT_EQ(avGetString("/input/joysticks/js[0]/id"), "") << "a predefined node stays as it is";
    EXPECT_EQ(avGetString("/input/joysticks/js[1]/id"), "Nobody");
    scripts[0].values[0] = 0.5f;
    frame();
    EXPECT_EQ(firedTags(), (std::vector<std::string>{"mine"}));
    input->reinit();
    // Unlike nodes filled from files, this one must survive the reinit, as nothing could load it
    // again.
    EXPECT_TRUE(avHasNode("/input/joysticks/js[0]/axis"));
}

TEST_F(JoystickTest, AFailingDeviceStopsAndIsReopenedEverySecond)
{
    scripts[0];
    writeConfig("stick.xml", kStick);
    start();
    // Taken after start() and not assumed to be 1, so the test does not depend on how often
    // starting opens a device.
    const int opened = scripts[0].opened;
    // The button is down in the failing read itself, so firing nothing shows that the input checks
    // the device after reading it.
    scripts[0].buttonBits = 1;
    scripts[0].failNextRead = true;
    frame();
    EXPECT_TRUE(fired().empty()) << "a failed read fires nothing";
    EXPECT_FALSE(avGetBool("/devices/status/joysticks/joystick[0]/button[0]"));
    // Seven frames make 0.875 s and the eighth makes 1 s. 0.125 is exact in binary, so the sum has
    // no rounding error.
    for (int i = 0; i < 7; ++i)
        frame(0.125);
    EXPECT_EQ(scripts[0].opened, opened) << "not before a second";
    // Must come before the eighth frame, as the new device copies the flag when it is made.
    scripts[0].working = true;
    frame(0.125);
    EXPECT_EQ(scripts[0].opened, opened + 1);
    frame();
    EXPECT_EQ(scripts[0].opened, opened + 1);
    EXPECT_TRUE(avGetBool("/devices/status/joysticks/joystick[0]/button[0]"));
    EXPECT_TRUE(input->slot(0).initializing) << "a reopened device waits for a move again";

    // Absent slots are retried too, and cost nothing else.
    EXPECT_FALSE(avHasNode("/devices/status/joysticks/joystick[1]"));
}

} // namespace

namespace {

// The shipped default: any stick without a file of its own flies the aircraft.
TEST_F(JoystickTest, TheShippedDefaultDrivesTheControls)
{
    // The shipped bindings call the program's own commands, not the test's recording one.
    avRegisterBasicCommands();
    // Replaces the test folder set by SetUp, and must come before start() looks for
    // configurations.
    globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
    scripts[0].name = "Some Stick Nobody Has";
    start();
    EXPECT_EQ(avGetString("/input/joysticks/js[0]/source"),
              (KSPath(VANESIM_SOURCE_DATA_DIR) / "Input/Joysticks/default.xml").utf8Str());
    // The baseline, with the axes at 0; the values below then count as moves.
    frame();
    scripts[0].values[0] = 0.5f;
    scripts[0].values[1] = 0.25f;
    scripts[0].values[2] = -1.0f;
    scripts[0].buttonBits = 0b10;
    frame(0.05);
    EXPECT_NEAR(avGetDouble("/controls/flight/aileron"), 0.5, 1e-6);
    // This axis is reversed, 0.25 giving -0.25, and the throttle axis is too: its end at -1 is
    // full throttle.
    EXPECT_NEAR(avGetDouble("/controls/flight/elevator"), -0.25, 1e-6);
    EXPECT_NEAR(avGetDouble("/controls/engines/engine[0]/throttle"), 1.0, 1e-6);
    EXPECT_NEAR(avGetDouble("/controls/flight/elevator-trim"), 0.01, 1e-9);
    for (int i = 0; i < 4; ++i)
        frame(0.05);  // 0.2 s more held: two repeats at 0.1 s
    EXPECT_NEAR(avGetDouble("/controls/flight/elevator-trim"), 0.03, 1e-6);
}

} // namespace

namespace {

// A virtual stick made through uinput, read through plib as a real one would be. Needs a
// writable /dev/uinput and Debian's python3-evdev (hence the system's python3); reported as
// skipped elsewhere.
TEST_F(JoystickTest, AVirtualStickReachesTheBindingsThroughTheSystem)
{
    // Checked before anything is changed; GTEST_SKIP leaves the test here.
    if (::access("/dev/uinput", W_OK) != 0)
        GTEST_SKIP() << "no writable /dev/uinput on this machine";
    // Takes the scripted maker out again, so that the real devices are opened.
    avSetJoystickDeviceMaker(nullptr);
    const std::string name = "Vanesim Virtual Stick";
    const KSPath flag = root / "move";
    auto stick = keelson::platform::ChildProcess::start(
        {"/usr/bin/python3", std::string(VANESIM_SOURCE_DIR) + "/src/Input/tests/virtual_stick.py", name, flag.utf8Str()}, true);
    ASSERT_TRUE(stick);
    std::string line;
    // The stick must exist before start() opens the devices, so the test waits for its helper to
    // say so.
    ASSERT_TRUE(stick->readLine(line));
    ASSERT_EQ(line, "ready");
    writeConfig("virtual.xml", "<name>" + name + "</name><axis n='0'>" + rec("x") + "</axis><button n='0'>" +
                                   rec("trigger") + "</button>");
    start();
    // Found by name, since other sticks on the machine may hold the lower slots.
    int slot = -1;
    for (int i = 0; i < AVJoystickInput::kMaxJoysticks && slot < 0; ++i)
        if (avGetString("/input/joysticks/js[" + std::to_string(i) + "]/id") == name)
            slot = i;
    ASSERT_GE(slot, 0) << "the virtual stick was not found";
    // The button is already held, so it fires in the first frame while the axis still waits for a
    // move.
    frame();
    EXPECT_EQ(firedTags(), (std::vector<std::string>{"trigger"}));

    fired().clear();
    // The file appearing is the signal to move the axis. The answer is awaited before the next
    // frame, which would otherwise read the old position.
    avtest::writeFile(flag, "");
    ASSERT_TRUE(stick->readLine(line));
    ASSERT_EQ(line, "moved");
    frame();
    EXPECT_EQ(firedTags(), (std::vector<std::string>{"x"}));
    EXPECT_NEAR(avGetFloat("/devices/status/joysticks/joystick[" + std::to_string(slot) + "]/axis[0]"), 0.75, 0.01);
    stick->terminate();
}

} // namespace
