/*
 * Drives the HID event input from end to end against a scripted backend, whose devices hand out
 * queued input reports and record the output and feature reports sent to them. A test writes its
 * XML configurations and adds its devices first, then calls start() to attach them and frame() for
 * each update. Input bindings leave tagged records in fired(), which accumulates until a test
 * clears it. Scripts need withScripts() before start(), because a device's open script runs while
 * it is being attached.
 */
#include "src/Input/hid_event_input.hpp"

#include "src/Input/input_modifiers.hpp"
#include "src/Input/tests/hid_test_support.hpp"
#include "src/Input/tests/input_fixture.hpp"
#include "src/Main/av_props.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

#include <memory>
#include <string>
#include <vector>

using namespace avinputtest;
using avhidtest::bytes;
using avhidtest::ScriptedBackend;
using avhidtest::ScriptedDevice;
using Bytes = std::vector<uint8_t>;

namespace {

// Pins the modifier state to zero, so bindings and the "modifiers=0" log texts do not depend on a
// keyboard.
int noModifiers() { return 0; }

// Keeps backend, script system and input alive for one test; the input is created only by start().
class HIDEventInputTest : public InputTest
{
protected:
    void SetUp() override
    {
        InputTest::SetUp();
        globals->setDataRoot(data);
        avSetInputModifierSource(&noModifiers);
    }
    void TearDown() override
    {
        // The input goes before the script system, as its devices may still have modules there.
        input.reset();
        if (scripts) {
            scripts->shutdown();
            scripts.reset();
        }
        avSetInputModifierSource(nullptr);
        InputTest::TearDown();
    }
    void withScripts()
    {
        scripts.reset(new AVEmberSys);
        globals->addSubsystem("ember", scripts.get(), KSSubsystemMgr::INIT);
        scripts->init();
    }
    // The body is pasted in raw, so a script inside it has to write its less-than sign as an
    // entity.
    void config(const std::string& file, const std::string& body)
    {
        avtest::writeFile(data / "Input/Event" / file, "<PropertyList>" + body + "</PropertyList>");
    }
    void start()
    {
        // Both phases are needed, in this order, before the first update.
        input = std::make_unique<AVHIDEventInput>();
        input->init();
        input->postinit();
    }
    void frame(double dt = 1.0 / 60) { input->update(dt); }
    // The index is the device's slot, the key of the device map; at() throws for a free slot. The
    // cast is unchecked and relies on this input attaching nothing but HID devices.
    AVHIDDevice& device(unsigned index)
    {
        return static_cast<AVHIDDevice&>(*input->devices().at(index));
    }
    KSPropertyNode* eventNode() { return avGetNode("/input/event", true); }

    // Declared first and so destroyed last, after the input that reads from its devices.
    ScriptedBackend backend;
    KSSharedPtr<AVEmberSys> scripts;
    std::unique_ptr<AVHIDEventInput> input;
};

const std::string kMouseEvents = "<event><name>button-1</name>" + rec("b1") + "</event>"
                                 "<event><name>rel-x-translate</name>" + rec("x") + "</event>"
                                 "<event><name>rel-y-translate</name>" + rec("y") + "</event>";

// Both reports carry number 1 and are told apart by their type. The output report has five 1-bit
// LEDs and 3 unused bits, one full byte; the input report has eight 1-bit buttons.
const std::string kOutputs = "<hid-descriptor><report><type>output</type><id>1</id><led-0><count>5</count></led-0>"
                             "<unused-bits><size>3</size></unused-bits></report>"
                             "<report><type>input</type><id>1</id><button-1><count>8</count></button-1></report>"
                             "</hid-descriptor>";

} // namespace

TEST_F(HIDEventInputTest, InputReportsFireTheirEvents)
{
    config("mouse.xml", std::string("<name>Acme Mouse</name><hid-raw-descriptor>") + avhidtest::kBootMouse +
                            "</hid-raw-descriptor>" + kMouseEvents);
    // Manufacturer and product joined by a space give "Acme Mouse", the name the configuration
    // asks for.
    ScriptedDevice& mouse = backend.add("/dev/hidraw0", L"Acme", L"Mouse");
    start();
    ASSERT_EQ(input->devices().size(), 1u);
    EXPECT_EQ(device(0).GetInstanceName(), "Acme Mouse_0");

    // One byte each for buttons, X and Y, with no number byte in front. The axes are signed: 0xFB
    // is 251, and 251 - 256 = -5.
    mouse.reports = {bytes("01 05 FB")};
    frame();
    ASSERT_EQ(fired().size(), 3u);
    EXPECT_EQ(fired()[0].tag, "b1");
    EXPECT_EQ(fired()[1].offset, 5);
    EXPECT_EQ(fired()[2].offset, -5);

    // Again: the button has not changed, the relative axes count every report.
    fired().clear();
    // The first report repeats the movement and fires x and y again. The second moves by 0 on both
    // axes and fires nothing.
    mouse.reports = {bytes("01 05 FB"), bytes("01 00 00")};
    frame();
    EXPECT_EQ(firedTags(), (std::vector<std::string>{"x", "y"}));

    // A report cut short reads its missing bytes as 0; an overlong one is read to the buffer.
    fired().clear();
    // The short report releases the button, which fires no binding, moves X by 7 and leaves Y at
    // 0: just "x". In the long one the first three bytes are all 1, so the button is pressed again
    // and both axes move: "b1", "x", "y".
    mouse.reports = {bytes("00 07"), std::vector<uint8_t>(200, 0x01)};
    frame();
    EXPECT_EQ(firedTags(), (std::vector<std::string>{"x", "b1", "x", "y"}));
}

TEST_F(HIDEventInputTest, NumberedReportsAndUnknownNumbers)
{
    // Carries a raw descriptor too, which would describe no report at all if it were used.
    config("panel.xml", "<name>Acme Panel</name>" + kOutputs + "<event><name>button-2</name>" + rec("b2") +
                            "</event><hid-raw-descriptor>05 01</hid-raw-descriptor>");
    ScriptedDevice& panel = backend.add("/dev/hidraw1", L"Acme", L"Panel");
    start();
    ASSERT_EQ(input->devices().size(), 1u) << "the XML definitions win over the raw descriptor";
    EXPECT_TRUE(device(0).layouts().numberedReports());

    avtest::LogCapture log(KS_DEBUG);
    // Number 2 is in no layout and is dropped twice. In the last report 0x01 is the number and
    // 0x02 has bit 1 set, which is button-2.
    panel.reports = {bytes("02 FF"), bytes("02 FF"), bytes("01 02")};
    frame();
    EXPECT_EQ(firedTags(), (std::vector<std::string>{"b2"}));
    // The first unknown number is logged as a warning, its repeat only at debug level, so a chatty
    // device does not flood the log.
    int warnings = 0, debug = 0;
    for (const avtest::LoggedMessage& m : log.take())
        if (m.text.find("Unknown input report number:2") != std::string::npos)
            ++(m.priority == KS_WARN ? warnings : debug);
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(debug, 1);
}

TEST_F(HIDEventInputTest, OutputReportsCarryWhatTheEventsSend)
{
    config("panel.xml", "<name>Acme Panel</name>" + kOutputs);
    ScriptedDevice& panel = backend.add("/dev/hidraw1", L"Acme", L"Panel");
    start();
    AVHIDDevice& d = device(0);

    // Values are truncated towards zero before they are compared with the stored one, so 0.9
    // counts as 0.
    d.Send("led-0", 0.9);   // stores 0: nothing changes
    frame();
    EXPECT_TRUE(panel.written.empty());

    // -1.5 is cut to -1, whose lowest bit fills the 1-bit field: bit 1, or 0x02. With led-3 at bit
    // 3, 0x08, the data byte becomes 0x0A.
    d.Send("led-1", -1.5);  // stores -1
    d.Send("led-3", 1);
    d.Send("led-3", 1);
    frame();
    ASSERT_EQ(panel.written.size(), 1u) << "one write for both values";
    // Number byte and one data byte: five 1-bit fields and 3 unused bits.
    EXPECT_EQ(panel.written[0], (Bytes{0x01, 0x0A}));
    // The field remembers the whole value sent, not the single bit that fits into the report.
    EXPECT_EQ(d.layouts().findField("led-1").second->lastValue, -1);

    // A failing write is logged once per device.
    panel.writesFail = true;
    avtest::LogCapture log(KS_WARN);
    // Each of the two sends changes the value, so both frames have something to write and fail,
    // yet one message is expected.
    d.Send("led-4", 1);
    frame();
    d.Send("led-4", 0);
    frame();
    int failures = 0;
    for (const avtest::LoggedMessage& m : log.take())
        failures += m.text.find("failed") != std::string::npos;
    EXPECT_EQ(failures, 1);
}

TEST_F(HIDEventInputTest, ConfigurationsRefuseWhatDoesNotFit)
{
    // 65 fields of 8 bits make 65 bytes, one above the limit. The input report beside it is kept,
    // so the device still attaches.
    config("big.xml", "<name>Acme Big</name><hid-descriptor><report><type>output</type><vendor-0><size>8</size>"
                      "<count>65</count></vendor-0></report><report><type>input</type><button-1/></report>"
                      "</hid-descriptor><event><name>vendor-3</name></event>");
    // Names a device but describes no reports, so there is nothing to build a layout from and the
    // device is refused.
    config("none.xml", "<name>Acme Bare</name>");
    // An Input item outside any collection, which the parser rejects at its very first byte.
    config("bad.xml", "<name>Acme Bad</name><hid-raw-descriptor>81 02</hid-raw-descriptor>");
    backend.add("/dev/hidraw1", L"Acme", L"Big");
    backend.add("/dev/hidraw2", L"Acme", L"Bare");
    backend.add("/dev/hidraw3", L"Acme", L"Bad");
    // No configuration names this device, so it is left alone.
    backend.add("/dev/hidraw4", L"Other", L"Thing");
    avtest::LogCapture log(KS_WARN);
    start();
    ASSERT_EQ(input->devices().size(), 1u);
    AVHIDDevice& big = device(0);
    EXPECT_EQ(big.layouts().reports().size(), 1u) << "the 65-byte report is refused";
    big.Send("vendor-3", 1);  // not a field: warned, nothing written
    frame();
    EXPECT_TRUE(backend.devices["/dev/hidraw1"].written.empty());
    const auto messages = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "longer than 64 bytes"));
    // The refused report took its fields with it, so vendor-3 is reported once for the configured
    // event and once, below, for the direct Send().
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "has no element for event:vendor-3"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "unknown item name:vendor-3"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "report descriptor is not read from the device"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "HID descriptor refused at byte 0"));
    // Refused devices leave no nodes; the slot of each is free for the next.
    EXPECT_EQ(eventNode()->getChildren("device").size(), 1u);
}

TEST_F(HIDEventInputTest, FeatureReportsFromScriptsAreCutToSixtyFourBytes)
{
    withScripts();
    // The first function returns 70 characters and the second a list of numbers; both forms are
    // accepted as report data.
    config("panel.xml", "<name>Acme Panel</name>" + kOutputs +
                            "<ember><open>var long = func { var s = \"\"; for (var i = 0; i &lt; 70; i += 1) s ~= \"A\"; return s; };"
                            "var bytes = func { return [7, 300, -1.9]; };</open></ember>"
                            "<report><report-id>3</report-id><ember-function>long</ember-function></report>"
                            "<report><report-id>4</report-id><ember-function>bytes</ember-function>"
                            "<watch>/test/w</watch></report>");
    ScriptedDevice& panel = backend.add("/dev/hidraw1", L"Acme", L"Panel");
    start();
    frame();
    ASSERT_EQ(panel.features.size(), 2u);
    // One number byte plus the 64 characters that are kept of the 70.
    EXPECT_EQ(panel.features[0].size(), 65u);
    EXPECT_EQ(panel.features[0][0], 3);
    EXPECT_EQ(panel.features[0][64], 'A');
    // After the number 4 each list entry is reduced to one byte: 300 - 256 = 44, and -1.9 is cut
    // to -1, which is 255.
    EXPECT_EQ(panel.features[1], (Bytes{4, 7, 44, 255}));

    frame();
    EXPECT_EQ(panel.features.size(), 2u) << "sent once without a change";
    // Both stores fall between two frames and merge into one report. Report 3 watches nothing and
    // is not sent again.
    avSetInt("/test/w", 1);
    avSetInt("/test/w", 2);
    frame();
    ASSERT_EQ(panel.features.size(), 3u) << "two stores, one report";
    EXPECT_EQ(panel.features[2][0], 4);
}

TEST_F(HIDEventInputTest, InstanceNamesChooseConfigurations)
{
    withScripts();
    config("pad.xml", "<name>Acme Pad</name><hid-descriptor><report><type>input</type><button-1/></report>"
                      "</hid-descriptor>");
    config("pad1.xml", "<name>Acme Pad</name><device-number>1</device-number><tag>second</tag>"
                       "<hid-descriptor><report><type>input</type><button-1/></report></hid-descriptor>");
    // Two buttons but an event for the first only, to show that logging does not depend on a
    // binding. The variable set by the open script is read by the close script, which works only
    // if both run in one module.
    config("serial.xml", "<name>Acme Pad</name><serial-number>S9</serial-number><debug-events>true</debug-events>"
                         "<hid-descriptor><report><type>input</type><button-1><count>2</count></button-1></report>"
                         "</hid-descriptor><event><name>button-1</name>" + rec("s1") + "</event>"
                         "<ember><open>var seen = 5; setprop(\"/test/opened\", \"yes\");</open>"
                         "<close>setprop(\"/test/closed\", seen);</close></ember>");
    backend.add("/dev/hidraw0", L"Acme", L"Pad");
    // Nothing is configured for Acme Pad::S1, so the device falls back to its numbered name and
    // finds pad1.xml under Acme Pad_1.
    backend.add("/dev/hidraw1", L"Acme", L"Pad", L"S1");  // a serial without a configuration of its own
    ScriptedDevice& serial = backend.add("/dev/hidraw2", L"Acme", L"Pad", L"S9");
    start();
    ASSERT_EQ(input->devices().size(), 3u);
    // No configuration has device number 0, so this device takes the plain Acme Pad one from
    // pad.xml.
    EXPECT_EQ(device(0).GetInstanceName(), "Acme Pad_0");
    EXPECT_EQ(device(1).GetInstanceName(), "Acme Pad_1");
    EXPECT_EQ(std::string(device(1).getDeviceNode()->getStringValue("tag", "")), "second");
    EXPECT_EQ(device(2).GetInstanceName(), "Acme Pad::S9");
    EXPECT_EQ(device(2).getScriptModuleName(), "__event:Acme Pad::S9");
    EXPECT_EQ(avGetString("/test/opened", ""), "yes");
    EXPECT_FALSE(emIsNil(scripts->getModule("__event:Acme Pad::S9")));

    // debug-events logs every event, also one without a configured counterpart.
    avtest::LogCapture log(KS_INFO);
    // 0x03 sets bits 0 and 1, so both buttons go down in one report.
    serial.reports = {bytes("03")};
    frame();
    const auto messages = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "Acme Pad::S9 has event button-1 modifiers=0 value=1"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "Acme Pad::S9 has event button-2 modifiers=0 value=1"));
    EXPECT_EQ(firedTags(), (std::vector<std::string>{"s1"}));

    // Shutdown runs the close script in the device's module, removes the module and the
    // nodes; a re-initialisation finds the same slots.
    input->reinit();
    EXPECT_EQ(avGetInt("/test/closed", 0), 5);
    EXPECT_EQ(input->devices().size(), 3u);
    EXPECT_EQ(eventNode()->getChildren("device").size(), 3u);
    EXPECT_EQ(device(2).GetInstanceName(), "Acme Pad::S9");
    input->shutdown();
    EXPECT_TRUE(eventNode()->getChildren("device").empty());
    EXPECT_TRUE(emIsNil(scripts->getModule("__event:Acme Pad::S9")));
    // One exit comes from the re-initialisation, the other from the shutdown.
    EXPECT_EQ(backend.exits, 2);
}

TEST_F(HIDEventInputTest, AFailedOpenLeavesNoNodeBehind)
{
    config("pad.xml", "<name>Acme Pad</name><hid-descriptor><report><type>input</type><button-1/></report>"
                      "</hid-descriptor><event><name>button-1</name>" + rec("first") + "</event>"
                      "<event><name>button-1</name>" + rec("second") + "</event>");
    // The device is found and matches its configuration, but opening it fails.
    backend.add("/dev/hidraw0", L"Acme", L"Pad").opens = false;
    ScriptedDevice& pad = backend.add("/dev/hidraw1", L"Acme", L"Pad");
    avtest::LogCapture log(KS_WARN);
    start();
    ASSERT_EQ(input->devices().size(), 1u);
    EXPECT_EQ(input->devices().begin()->first, 0u) << "the failed device's slot is taken by the next";
    EXPECT_EQ(eventNode()->getChildren("device").size(), 1u);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "can't open InputDevice Acme Pad_0"));
    // Two events of one name: the first stays.
    pad.reports = {bytes("01")};
    frame();
    EXPECT_EQ(firedTags(), (std::vector<std::string>{"first"}));
    // Takes the slot number; detaching removes the property node along with the device.
    input->detachDevice(0);
    EXPECT_TRUE(input->devices().empty());
    EXPECT_TRUE(eventNode()->getChildren("device").empty());
}

TEST_F(HIDEventInputTest, TheMachinesOwnInterfacesWithoutADevice)
{
    // This machine has no HID interface: the real library finds none and nothing attaches.
    avSetHIDBackend(nullptr);
    start();
    EXPECT_TRUE(input->devices().empty());
    // Shut down while the machine's own backend is still selected, so the one that was started is
    // also the one that is stopped.
    input->shutdown();
    // Puts the fixture's backend back before TearDown() runs.
    avSetHIDBackend(&backend);
}
