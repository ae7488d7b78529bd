/*
 * Checks input events from configuration to effect: a property list decides which kind of event is
 * created, records fired at it run its bindings, and update() does the per-frame work of repeating
 * buttons and sending output settings. Bindings call the recording command, so results are read
 * from the shared fired() list, while values sent to the device end up in RecordingDevice::sent.
 * Both lists grow until cleared, so a test that runs several cases clears them in between.
 */
#include "src/Input/input_event.hpp"

#include "src/Input/event_input.hpp"
#include "src/Input/tests/input_fixture.hpp"
#include "src/Main/av_props.hpp"

#include <cmath>
#include <utility>
#include <vector>

using namespace avinputtest;

namespace {

// A device that records what its events send; records name their event in `value`'s place
// through the test's own record type.
class RecordingDevice : public AVInputDevice
{
public:
    // The tests fire events directly instead of having the device read or look them up, so
    // opening, closing and naming need no real behaviour.
    bool Open() override { return true; }
    void Close() override {}
    void Send(const char* name, double value) override { sent.emplace_back(name, value); }
    std::string EventNameFor(const AVEventData&) const override { return {}; }
    std::vector<std::pair<std::string, double>> sent;
};

class InputEventTest : public InputTest
{
protected:
    // Each call takes a new index under the same path, so events made in one test don't share
    // configuration. The event gets a pointer to the fixture's device, which outlives the events
    // held in a test body.
    KSSharedPtr<AVInputEvent> make(const std::string& body)
    {
        // Under the global tree, as a device's copy of its configuration stands.
        KSPropertyNode* node = avGetNode("/input/event/device", int(made++), true);
        copyProperties(avtest::propertyList(body).get(), node);
        return AVInputEvent::create(&device, node);
    }
    // The processed values the bindings saw, as `setting` (absolute) or `offset` (relative).
    std::vector<double> settings() const
    {
        // -99 is what the recording command stores for an absent argument, so it can't serve as a
        // test value: a setting of -99 would be read as the offset.
        std::vector<double> out;
        for (const Fired& f : fired())
            out.push_back(f.setting != -99 ? f.setting : f.offset);
        return out;
    }
    RecordingDevice device;
    unsigned made = 0;
};

// Fires one record. `dt` is the time since the last one in seconds, which matters only to events
// with an interval.
void record(AVInputEvent& e, double value, double dt = 0.01, int modifiers = 0)
{
    AVEventData data(modifiers, value, dt);
    e.fire(data);
}

} // namespace

TEST_F(InputEventTest, KindsFollowTheNamePrefix)
{
    struct Case {
        const char* name;
        bool button, abs, rel;
    };
    // The prefix includes its hyphen and must stand at the start, so "abs" and "xbutton-1" become
    // plain events of none of the three kinds.
    const Case cases[] = {
        {"button-1", true, false, false}, {"abs-x-translate", false, true, false}, {"rel-wheel", false, false, true},
        {"abs", false, false, false},     {"xbutton-1", false, false, false},      {"", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KSSharedPtr<AVInputEvent> e = make(std::string("<name>") + c.name + "</name>");
        EXPECT_EQ(dynamic_cast<AVButtonEvent*>(e.get()) != nullptr, c.button);
        EXPECT_EQ(dynamic_cast<AVAbsAxisEvent*>(e.get()) != nullptr, c.abs);
        EXPECT_EQ(dynamic_cast<AVRelAxisEvent*>(e.get()) != nullptr, c.rel);
    }
    // A plain event fires its bindings with only what they are written with.
    KSSharedPtr<AVInputEvent> plain = make("<name>abs</name>" + rec("plain"));
    record(*plain, 0.7);
    ASSERT_EQ(fired().size(), 1u);
    EXPECT_EQ(fired()[0].setting, -99);
}

TEST_F(InputEventTest, AxesNormaliseDeadBandAndCurve)
{
    struct Case {
        std::string config;
        std::vector<double> raw;
        std::vector<double> seen;
    };
    // Left without its closing tag on purpose: each case closes it, which lets one of them put
    // `mirrored` inside.
    const std::string curve = "<interpolater><entry><ind>0</ind><dep>0</dep></entry><entry><ind>0.5</ind><dep>0.25</dep>"
                              "</entry><entry><ind>1</ind><dep>1</dep></entry>";
    // The range maps to -1 to 1 without clamping: 300 of 255 gives about 1.353. Values strictly
    // inside the dead band become 0, and 0.05 itself passes. The curve turns 0.5 into 0.25;
    // mirrored, it does the same to -0.5 with the sign kept, and otherwise anything below the
    // first entry takes that entry's 0.
    const Case cases[] = {
        {"<min-range>0</min-range><max-range>255</max-range>", {0, 127.5, 255, 300}, {-1, 0, 1, 2.0 * 300 / 255 - 1}},
        {"<dead-band>0.05</dead-band>", {0.04, 0.05, -0.03}, {0, 0.05, 0}},
        // The change tolerance: 0.501 after 0.5 is dropped, 0.51 processed.
        {"", {0.5, 0.501, 0.51, 0.51}, {0.5, 0.51}},
        {"", {9999999.0 - 1e-3}, {}},  // the first record is tested against 9999999
        {curve + "<mirrored>true</mirrored></interpolater>", {-0.5, 0.5}, {-0.25, 0.25}},
        {curve + "</interpolater>", {-0.5}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        fired().clear();
        KSSharedPtr<AVInputEvent> axis = make("<name>abs-x</name>" + c.config + rec("x"));
        for (double v : c.raw)
            record(*axis, v);
        const std::vector<double> seen = settings();
        ASSERT_EQ(seen.size(), c.seen.size());
        for (size_t i = 0; i < seen.size(); ++i)
            EXPECT_NEAR(seen[i], c.seen[i], 1e-9);
    }
    // A relative axis takes every record, equal ones too, as its bindings' offset.
    fired().clear();
    // The tolerance of 5 would drop the repeated 5 on an absolute axis; here it has no effect.
    KSSharedPtr<AVInputEvent> wheel = make("<name>rel-wheel</name><tolerance>5</tolerance>" + rec("w"));
    for (double v : {5.0, 5.0, -5.0})
        record(*wheel, v);
    EXPECT_EQ(settings(), (std::vector<double>{5, 5, -5}));
}

TEST_F(InputEventTest, ButtonsPressReleaseAndRepeat)
{
    const std::string lists = rec("press") + "<mod-up>" + rec("release") + "</mod-up>";
    KSSharedPtr<AVInputEvent> once = make("<name>button-1</name>" + lists);
    // Only the changes count: the first 1 presses and the first 0 releases, and neither the
    // repeated records nor the update add anything.
    for (double v : {1.0, 1.0, 1.0, 0.0, 0.0})
        record(*once, v);
    once->update(0.1);
    EXPECT_EQ(firedTags(), (std::vector<std::string>{"press", "release"}));

    fired().clear();
    KSSharedPtr<AVInputEvent> repeat = make("<name>button-2</name><repeatable>true</repeatable>" + lists);
    record(*repeat, 1);
    record(*repeat, 1);
    repeat->update(0.1);  // held: once per frame
    repeat->update(0.1);
    record(*repeat, 0);
    repeat->update(0.1);
    // Two records and two updates while held make four presses. After the release the last update
    // fires nothing.
    EXPECT_EQ(firedTags(), (std::vector<std::string>{"press", "press", "press", "press", "release"}));
}

TEST_F(InputEventTest, IntervalFiresEveryFourthRecordAndKeepsOneIntervalAfterAGap)
{
    KSSharedPtr<AVInputEvent> e = make("<name>dial</name><interval-sec>0.5</interval-sec>" + rec("d"));
    std::vector<int> firing;
    auto step = [&](double dt, int n) {
        const size_t before = fired().size();
        record(*e, 1, dt);
        if (fired().size() > before)
            firing.push_back(n);
    };
    // 0.125 is exact in binary, so four records add up to exactly 0.5 and the comparison with the
    // interval doesn't hang on rounding.
    for (int n = 1; n <= 8; ++n)
        step(0.125, n);
    EXPECT_EQ(firing, (std::vector<int>{4, 8}));

    // A gap of 3 s: its record fires, and one interval of surplus lets the next one fire;
    // the rest of the gap does not come out as a burst.
    firing.clear();
    step(3.0, 0);
    for (int n = 1; n <= 6; ++n)
        step(0.125, n);
    // After the gap 0.5 s remain. Record 1 makes that 0.625 and fires, leaving 0.125, and records
    // 2 to 4 bring it back to 0.5.
    EXPECT_EQ(firing, (std::vector<int>{0, 1, 4}));
}

TEST_F(InputEventTest, EachOutputSettingSendsWhenItsOwnValueChanges)
{
    avSetDouble("/test/led", 1);
    avSetBool("/test/on", false);
    KSSharedPtr<AVInputEvent> e = make("<name>led-misc</name>"
                                       "<setting><value>3</value><condition><true/></condition></setting>"
                                       "<setting><property>/test/led</property></setting>"
                                       "<setting><value>9</value><condition><property>/test/on</property></condition></setting>");
    // The second update must send nothing. If the settings shared one last value, 3 and 1 would
    // each look like a change and go out again every frame.
    e->update(0.1);
    e->update(0.1);
    using Sent = std::vector<std::pair<std::string, double>>;
    EXPECT_EQ(device.sent, (Sent{{"led-misc", 3}, {"led-misc", 1}})) << "sent once each, not alternating";

    device.sent.clear();
    avSetDouble("/test/led", 0);
    avSetBool("/test/on", true);
    e->update(0.1);
    // The constant 3 isn't sent again. The LED's 0 is a change from 1, and the 9 goes out for the
    // first time now that its condition holds.
    EXPECT_EQ(device.sent, (Sent{{"led-misc", 0}, {"led-misc", 9}}));

    // Button events send no output settings.
    device.sent.clear();
    make("<name>button-3</name><setting><value>1</value></setting>")->update(0.1);
    EXPECT_TRUE(device.sent.empty());
}
