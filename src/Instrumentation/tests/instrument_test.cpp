// The powered-instrument base: configuration defaults, the standard properties and the power
// test, through a minimal instrument of the kind the radios are.
#include "src/Instrumentation/instrument.hpp"
#include "src/Instrumentation/instrument_kinds.hpp"

#include "src/Main/av_props.hpp"
#include "keelson/props/props_io.hpp"
#include "src/Main/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Exposes the base class's protected steps in the order a real instrument uses them, and records
// what isOperable() answers during update() so that it can be compared with the published
// property.
class TestRadio : public AbstractInstrument
{
public:
    explicit TestRadio(KSPropertyNode* config, const char* preset = nullptr, const char* defaultName = "adf")
    {
        // The preset has to come before the configuration is read, so that a power-supply element
        // can replace it. With the steps swapped, the preset would win over the file.
        if (preset)
            presetPowerSupply(preset);
        readInstrumentConfig(config, defaultName);
    }
    void init() override { createPowerNodes(avGetNode(instrumentPath(), true)); }
    void update(double) override { operableSeen = isOperable(); }
    bool operableSeen = false;
};

class InstrumentTest : public avtest::GlobalsTest
{
protected:
    KSPropertyNode_ptr config(const std::string& body)
    {
        return avtest::propertyList(body);
    }
};

TEST_F(InstrumentTest, SupplyPathAndNodeFollowTheConfiguration)
{
    // The first case shows that a name moves only the instrument's node: adf2 is still fed from
    // the default adf output. The second shows the number becoming the node's index, 1 giving
    // adf[1].
    struct Case {
        const char* body;
        const char* preset;
        const char* supply;
        const char* node;
    } cases[] = {
        {"<name>adf2</name>", nullptr, "/systems/electrical/outputs/adf", "/instrumentation/adf2[0]"},
        {"<number>1</number><power-supply>/bus/x</power-supply>", nullptr, "/bus/x", "/instrumentation/adf[1]"},
        {"", "/systems/electrical/outputs/nav[0]", "/systems/electrical/outputs/nav[0]", "/instrumentation/adf[0]"},
        {"<power-supply></power-supply>", "/p", "", "/instrumentation/adf[0]"},  // present, even empty, replaces
    };
    for (const Case& c : cases) {
        TestRadio radio(config(c.body).get(), c.preset);
        EXPECT_EQ(radio.powerSupplyPath(), c.supply) << c.body;
        EXPECT_EQ(radio.instrumentPath(), c.node) << c.body;
        // None of the cases configures a minimum, so this is the default of 1 volt.
        EXPECT_DOUBLE_EQ(radio.minimumSupplyVolts(), 1.0);
    }
}

TEST_F(InstrumentTest, OperableWhenServiceableSwitchedOnAndAtTheMinimumVolts)
{
    KSSharedPtr<TestRadio> radio(new TestRadio(config("<minimum-supply-volts>12</minimum-supply-volts>").get()));
    radio->init();
    KSPropertyNode* operable = avGetNode("/instrumentation/adf/operable");
    ASSERT_TRUE(operable && operable->isTied());
    // Fails only if the node is writable, accepts the write and then reads back true. Refusing at
    // any of these three points is enough for a read-only property.
    EXPECT_FALSE(operable->getAttribute(KSPropertyNode::WRITE) && operable->setBoolValue(true) && operable->getBoolValue());
    // The threshold is inclusive: with a minimum of 12, a supply of 12.0 works and 11.99 does not.
    // The last two cases have ample voltage and switch off one other condition each, so no
    // condition can stand in for another.
    struct Case {
        double volts;
        bool serviceable, power, operable;
    } cases[] = {
        {12.0, true, true, true}, {11.99, true, true, false}, {28, true, true, true},
        {28, false, true, false}, {28, true, false, false},
    };
    for (const Case& c : cases) {
        avSetDouble("/systems/electrical/outputs/adf", c.volts);
        avSetBool("/instrumentation/adf/serviceable", c.serviceable);
        avSetBool("/instrumentation/adf/power-btn", c.power);
        // Read before update() runs, so the tied property has to work out its value on demand from
        // the inputs just set, not repeat a result stored by the last frame.
        EXPECT_EQ(operable->getBoolValue(), c.operable) << c.volts << " " << c.serviceable << " " << c.power;
        radio->update(0.1);
        EXPECT_EQ(radio->operableSeen, c.operable);
    }
    radio->unbind();
    EXPECT_FALSE(avGetNode("/instrumentation/adf/operable")->isTied());
}

TEST_F(InstrumentTest, PresentValuesAreKeptAndNoSupplyMeansNoPowerTest)
{
    // Set before init() to show that creating the nodes keeps a value already there. The power
    // button, absent beforehand, gets its default of true.
    avSetBool("/instrumentation/comm/serviceable", false);
    // With this preset the radio has no supply path, so init() must not create an output node for
    // comm and the voltage test drops out.
    TestRadio comm(config("").get(), "NO_DEFAULT", "comm");
    comm.init();
    // The fallback is true, so a missing node would fail the check instead of passing for a stored
    // false.
    EXPECT_FALSE(avGetBool("/instrumentation/comm/serviceable", true));
    EXPECT_TRUE(avGetBool("/instrumentation/comm/power-btn"));
    EXPECT_FALSE(avHasNode("/systems/electrical/outputs/comm"));
    EXPECT_FALSE(comm.isOperable());
    avSetBool("/instrumentation/comm/serviceable", true);
    EXPECT_TRUE(comm.isOperable());  // no supply node: serviceable and switched on decide
}

TEST_F(InstrumentTest, AnInstrumentDestroyedWithoutUnbindLeavesNoTieBehind)
{
    {
        // The inner scope ends the radio's life without unbind(). The node outlives it in the
        // property tree, and a tie left on it would reach into a destroyed object at the next
        // read.
        TestRadio radio(config("").get());
        radio.init();
        EXPECT_TRUE(avGetNode("/instrumentation/adf/operable")->isTied());
    }
    EXPECT_FALSE(avGetNode("/instrumentation/adf/operable")->isTied());
}

TEST_F(InstrumentTest, KindsAreMadeByElementNameWithTheManagersMemberNames)
{
    avRegisterInstrumentKind({"test-radio", [](KSPropertyNode* e) { return KSSharedPtr<KSSubsystem>(new TestRadio(e)); }, 0.15});
    // The unknown element is reported and not counted, giving 2, but it still takes position 1.
    // The second radio is therefore instrument-2, named r[2] from its name and number.
    KSPropertyNode_ptr root = config("<test-radio/><unknown/><test-radio><name>r</name><number>2</number></test-radio>");
    KSSubsystemGroup group;
    avtest::LogCapture log(KS_ALERT);
    EXPECT_EQ(avBuildInstruments(group, root.get()), 2);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Unknown top level section in instrumentation: unknown"));
    EXPECT_EQ(group.member_names(), (std::vector<std::string>{"instrument-0-test-radio", "instrument-2-r[2]"}));
    EXPECT_DOUBLE_EQ(group.member("instrument-0-test-radio")->min_step_sec, 0.15);
}

} // namespace
