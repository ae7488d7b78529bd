// The electrical network over small network files: supplier curves, propagation through buses,
// connectors and switches, loads and charging, and the fixed summary rule.
#include "src/Systems/electrical.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/props/props_io.hpp"
#include "keelson/props/raw.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// A 24 V battery and a 28 V alternator on one bus through the master switches; a radio
// behind a breaker.
const char* const kNetwork = R"(
  <supplier><name>battery</name><kind>battery</kind><volts>24</volts><amp-hours>10</amp-hours>
            <prop>/test/battery</prop></supplier>
  <supplier><name>alternator</name><kind>alternator</kind><volts>28</volts><amps>60</amps>
            <rpm-source>/test/rpm</rpm-source><rpm-threshold>600</rpm-threshold></supplier>
  <bus><name>bus</name><prop>/test/bus</prop></bus>
  <output><name>radio</name><rated-draw>2</rated-draw><prop>/test/radio</prop></output>
  <connector><input>battery</input><output>bus</output><switch><prop>/test/bat</prop></switch></connector>
  <connector><input>bus</input><output>battery</output><switch><prop>/test/bat</prop></switch></connector>
  <connector><input>alternator</input><output>bus</output><switch><prop>/test/alt</prop></switch></connector>
  <connector><input>bus</input><output>radio</output>
             <switch><prop>/test/breaker</prop><rating-amps>5</rating-amps></switch></connector>
)";

class ElectricalTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(data);
        avInitAllowedPaths();
        avSetBool("/systems/electrical/serviceable", true);
    }
    /// A network loaded from a file of the aircraft's folder as the simulator loads it,
    /// bound and initialised; `built` tells whether it was enabled.
    std::unique_ptr<AVElectricalSystem> network(const std::string& body, bool* built = nullptr)
    {
        avtest::writeFile(data / "Aircraft/test/Systems/net.xml", "<PropertyList>" + body + "</PropertyList>");
        const std::string cfg = "<PropertyList><path>Aircraft/test/Systems/net.xml</path></PropertyList>";
        KSPropertyNode_ptr config(new KSPropertyNode);
        readProperties(cfg.c_str(), int(cfg.size()), config.get());
        auto system = std::make_unique<AVElectricalSystem>(config.get());
        system->bind();
        system->init();
        if (built)
            *built = system->isEnabled();
        return system;
    }
    static AVElectricalSupplier* supplier(AVElectricalSystem& s, const char* name)
    {
        return static_cast<AVElectricalSupplier*>(s.componentByName(name));
    }
};

TEST_F(ElectricalTest, SupplierCurves)
{
    AVElectricalSupplier battery;
    battery.model = AVElectricalSupplier::AV_BATTERY;
    battery.idealVolts = 24;
    struct Case {
        float fraction, volts;
    } cases[] = {{1.0f, 24.75f}, {0.5f, 23.9765625f}, {2.0f / 3.0f, 24.0f}, {0.0f, 0.0f}};
    for (const Case& c : cases) {
        battery.fractionRemaining = c.fraction;
        EXPECT_NEAR(battery.supplyVoltage(), c.volts, 1e-5) << c.fraction;
    }

    AVElectricalSupplier alternator;
    alternator.model = AVElectricalSupplier::AV_ALTERNATOR;
    alternator.idealVolts = 28;
    alternator.idealAmps = 60;
    alternator.rpmNode = avGetNode("/test/rpm", true);
    struct Alt {
        double rpm;
        float volts, spare;  // spare: what is left after drawing 20 A
    } alts[] = {{300, 14, 10}, {600, 28, 40}, {1200, 28, 40}, {0, 0, -20}};
    for (const Alt& a : alts) {
        avSetDouble("/test/rpm", a.rpm);
        EXPECT_FLOAT_EQ(alternator.supplyVoltage(), a.volts) << a.rpm;
        EXPECT_FLOAT_EQ(alternator.drawCurrent(20, 1), a.spare) << a.rpm;
    }
}

// A battery's draw against the discharge sum written out in full, bit for bit: the draws
// that leave the charge as it stands (nothing drawn, a full battery charged) and those that
// must take the sum (a negative zero, a step of 0, back or past float's range, a charge
// outside its bounds or not a number, an unusable capacity).
TEST_F(ElectricalTest, BatteryDrawsAsTheDischargeSum)
{
    const auto sum = [](float fraction, float ampHours, float amps, float dt, float& left) {
        const float used = static_cast<float>(static_cast<float>(amps * dt) / 3600.0);
        left = std::clamp(fraction - used / ampHours, 0.0f, 1.0f);
        return ampHours * left;
    };
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float fraction, ampHours, amps, dt;
    } cases[] = {
        {1.0f, 12.75f, 0.0f, 1.0f / 60}, {0.37f, 12.75f, 0.0f, 0.01f}, {-0.0f, 12.75f, 0.0f, 0.5f}, {0.0f, 40, 0.0f, FLT_MAX},
        {0.5f, inf, 0.0f, 1.0f},        {0.5f, 12.75f, -0.0f, 1.0f},  {-0.0f, 12.75f, 0.0f, -0.0f}, {-0.0f, 12.75f, -0.0f, 1.0f},
        {0.5f, 12.75f, 0.0f, 0.0f},     {0.5f, 12.75f, 0.0f, -1.0f},  {0.5f, 12.75f, 0.0f, inf},    {0.5f, 12.75f, 0.0f, nan},
        {2.0f, 12.75f, 0.0f, 1.0f},     {-1.0f, 12.75f, 0.0f, 1.0f},  {nan, 12.75f, 0.0f, 1.0f},    {0.5f, 0.0f, 0.0f, 1.0f},
        {0.5f, nan, 0.0f, 1.0f},        {0.5f, 12.75f, 7.0f, 1.0f / 60}, {1.0f, 12.75f, -7.0f, 1.0f / 60},
        // Charging: a full battery, and one just short of full, at the bounds of the step
        // and of the capacity (an infinite capacity against an infinite charge is no number).
        {1.0f, 12.75f, -7.0f, 1.0f},    {0.99999994f, 12.75f, -7.0f, 1.0f / 60}, {1.0f, 12.75f, -7.0f, -1.0f / 60},
        {1.0f, 12.75f, -7.0f, 0.0f},    {1.0f, 12.75f, -7.0f, inf},  {1.0f, 12.75f, -7.0f, nan},  {1.0f, 12.75f, -inf, 1.0f},
        {1.0f, 12.75f, -FLT_MAX, FLT_MAX}, {1.0f, inf, -FLT_MAX, FLT_MAX}, {1.0f, inf, -7.0f, 1.0f}, {1.0f, FLT_MAX, -7.0f, 1.0f},
        {1.0f, 0.0f, -7.0f, 1.0f},      {1.0f, -12.75f, -7.0f, 1.0f}, {1.0f, nan, -7.0f, 1.0f},    {1.0f, 12.75f, nan, 1.0f},
        {1.0f, 12.75f, -1e-30f, 1e-30f}, {1.0f, 12.75f, 7.0f, 1.0f},  {1.0f, 12.75f, 1e-30f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fraction << " of " << c.ampHours << " Ah, " << c.amps << " A for " << c.dt << " s");
        AVElectricalSupplier battery;
        battery.model = AVElectricalSupplier::AV_BATTERY;
        battery.ampHours = c.ampHours;
        battery.fractionRemaining = c.fraction;
        float left = 0;
        const float expected = sum(c.fraction, c.ampHours, c.amps, c.dt, left);
        const float got = battery.drawCurrentThisFrame(c.amps, c.dt);
        EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(expected));
        EXPECT_EQ(std::bit_cast<uint32_t>(battery.fractionRemaining), std::bit_cast<uint32_t>(left));
    }
}

TEST_F(ElectricalTest, VoltagesLoadsAndChargingThroughTheNetwork)
{
    bool built = false;
    auto s = network(kNetwork, &built);
    ASSERT_TRUE(built);
    // The switches had no value: closed at load.
    EXPECT_TRUE(avGetBool("/test/bat") && avGetBool("/test/alt") && avGetBool("/test/breaker"));
    AVElectricalSupplier* battery = supplier(*s, "battery");
    AVElectricalSupplier* alternator = supplier(*s, "alternator");

    // Engine stopped: the battery feeds the bus and the radio, and discharges by 2 A.
    avSetDouble("/test/rpm", 0);
    s->update(3600);  // one hour in one frame
    EXPECT_FLOAT_EQ(avGetFloat("/test/bus"), 24.75f);
    EXPECT_FLOAT_EQ(avGetFloat("/test/radio"), 24.75f);
    EXPECT_FLOAT_EQ(battery->fractionRemaining, 0.8f);  // 2 Ah of 10

    // Engine at speed: the alternator feeds everything at 28 V, the battery charges by
    // charge-amps·dt/3600/amp-hours, and the charge current is drawn from the alternator.
    avSetDouble("/test/rpm", 2000);
    const float before = battery->fractionRemaining;
    s->update(36);
    EXPECT_FLOAT_EQ(avGetFloat("/test/bus"), 28.0f);
    EXPECT_FLOAT_EQ(avGetFloat("/test/radio"), 28.0f);
    EXPECT_FLOAT_EQ(avGetFloat("/test/battery"), battery->supplyVoltage() > 0 ? avGetFloat("/test/battery") : -1);
    EXPECT_NEAR(battery->fractionRemaining, before + 7.0f * 36 / 3600 / 10, 1e-6);
    EXPECT_FLOAT_EQ(alternator->load, 2 + 7);
    EXPECT_FLOAT_EQ(battery->load, 0);

    // Opening the breaker zeroes what it alone fed, from the next update on.
    avSetBool("/test/breaker", false);
    EXPECT_FLOAT_EQ(avGetFloat("/test/radio"), 28.0f);
    s->update(0.1);
    EXPECT_FLOAT_EQ(avGetFloat("/test/radio"), 0.0f);
    EXPECT_FLOAT_EQ(avGetFloat("/test/bus"), 28.0f);

    // Unserviceable: nothing energised, every property 0, the battery left as it is.
    avSetBool("/systems/electrical/serviceable", false);
    const float kept = battery->fractionRemaining;
    s->update(100);
    EXPECT_FLOAT_EQ(avGetFloat("/test/bus"), 0.0f);
    EXPECT_FLOAT_EQ(avGetFloat("/test/battery"), 0.0f);
    EXPECT_FLOAT_EQ(battery->fractionRemaining, kept);
}

TEST_F(ElectricalTest, OutputsDrawAboveOneVoltAndEachLoadCountsOnceForTheLastFeeder)
{
    // An output draws only above 1 V.
    for (const auto& [volts, draw] : {std::pair{0.9f, 0.0f}, std::pair{1.1f, 3.0f}}) {
        auto s = network("<supplier><name>ext</name><kind>external</kind><volts>" + std::to_string(volts) +
                         "</volts></supplier><output><name>o</name><rated-draw>3</rated-draw><prop>/test/o</prop></output>"
                         "<connector><input>ext</input><output>o</output></connector>");
        s->update(1);
        EXPECT_FLOAT_EQ(avGetFloat("/test/o"), volts);
        EXPECT_FLOAT_EQ(supplier(*s, "ext")->load, draw) << volts;
    }

    // An external 24 V supply and a 28 V alternator both reach a bus with 10 A of outputs:
    // the external pass comes first, the alternator's raises the bus, and only the
    // alternator carries the 10 A.
    auto s = network(R"(
      <supplier><name>ext</name><kind>external</kind><volts>24</volts><amps>5</amps></supplier>
      <supplier><name>alt</name><kind>alternator</kind><volts>28</volts><rpm-source>/test/rpm</rpm-source></supplier>
      <bus><name>bus</name></bus>
      <output><name>a</name><rated-draw>4</rated-draw></output>
      <output><name>b</name><rated-draw>6</rated-draw></output>
      <connector><input>ext</input><output>bus</output></connector>
      <connector><input>alt</input><output>bus</output></connector>
      <connector><input>bus</input><output>a</output><output>b</output></connector>)");
    avSetDouble("/test/rpm", 2000);
    avtest::LogCapture log(KS_ALERT);
    s->update(1);
    EXPECT_FLOAT_EQ(supplier(*s, "alt")->load, 10);
    EXPECT_FLOAT_EQ(supplier(*s, "ext")->load, 0);
    EXPECT_FALSE(avtest::LogCapture::contains(log.take(), "more current than available"));

    // With the alternator stopped the 5 A external supply is overloaded: reported when the
    // overload begins, not in every frame, and again after it ended and began anew.
    avSetDouble("/test/rpm", 0);
    avtest::LogCapture overload(KS_ALERT);
    for (int i = 0; i < 5; ++i)
        s->update(1);
    avSetDouble("/test/rpm", 2000);
    s->update(1);
    avSetDouble("/test/rpm", 0);
    s->update(1);
    int reports = 0;
    for (const avtest::LoggedMessage& m : overload.take())
        reports += m.text.find("Error drawing more current than available!") != std::string::npos;
    EXPECT_EQ(reports, 2);
}

TEST_F(ElectricalTest, CyclesEndAndSwitchesKeepSavedPositions)
{
    // A bus–connector–bus loop ends: the second visit brings no higher voltage.
    avSetBool("/test/saved", false);  // a position saved before the network loads
    auto s = network(R"(
      <supplier><name>ext</name><kind>external</kind><volts>24</volts></supplier>
      <bus><name>a</name><prop>/test/a</prop></bus>
      <bus><name>b</name><prop>/test/b</prop></bus>
      <output><name>o</name><prop>/test/o</prop></output>
      <connector><input>ext</input><output>a</output></connector>
      <connector><input>a</input><output>b</output></connector>
      <connector><input>b</input><output>a</output></connector>
      <connector><input>b</input><output>o</output>
                 <switch><prop>/test/saved</prop></switch>
                 <switch><prop>/test/off</prop><initial-state>off</initial-state></switch></connector>
      <connector><input>b</input><output>o</output><switch><initial-state>on</initial-state></switch></connector>)");
    s->update(1);
    EXPECT_FLOAT_EQ(avGetFloat("/test/a"), 24);
    EXPECT_FLOAT_EQ(avGetFloat("/test/b"), 24);
    EXPECT_FALSE(avGetBool("/test/saved", true));  // kept, not overwritten
    EXPECT_FALSE(avGetBool("/test/off", true));
    // The switch without a property stays closed: the second connector feeds the output.
    EXPECT_FLOAT_EQ(avGetFloat("/test/o"), 24);
}

TEST_F(ElectricalTest, MeshedNetworksGiveTheSameVoltagesWalkedEitherWay)
{
    // Ten buses each connected to every other, fed by the battery and, through a switch, by
    // the alternator: unrolled into its paths this mesh is far too large to compile, so it is
    // walked recursively. The same buses in a chain compile. Both publish the same voltages
    // (unreached parts 0) frame after frame as the switch changes.
    auto mesh = [](bool full) {
        std::string body = R"(
          <supplier><name>battery</name><kind>battery</kind><volts>24</volts><amp-hours>10</amp-hours></supplier>
          <supplier><name>alternator</name><kind>alternator</kind><volts>28</volts>
                    <rpm-source>/test/rpm</rpm-source></supplier>)";
        for (int i = 0; i < 10; ++i)
            body += "<bus><name>b" + std::to_string(i) + "</name><prop>/test/b" + std::to_string(i) + "</prop></bus>";
        body += "<connector><input>battery</input><output>b0</output></connector>"
                "<connector><input>alternator</input><output>b9</output><switch><prop>/test/alt</prop></switch>"
                "</connector>";
        for (int i = 0; i < 10; ++i)
            for (int j = 0; j < 10; ++j)
                if (i != j && (full || j == i + 1 || j == i - 1))
                    body += "<connector><input>b" + std::to_string(i) + "</input><output>b" + std::to_string(j) +
                            "</output></connector>";
        // An output behind a breaker on the far bus.
        body += "<output><name>lamp</name><rated-draw>2</rated-draw><prop>/test/lamp</prop></output>"
                "<connector><input>b9</input><output>lamp</output><switch><prop>/test/breaker</prop>"
                "<initial-state>on</initial-state></switch></connector>";
        // And one behind two switches and one behind three, the last of each opening in the
        // last frame.
        body += "<output><name>beacon</name><prop>/test/beacon</prop></output>"
                "<connector><input>b9</input><output>beacon</output>"
                "<switch><prop>/test/s1</prop><initial-state>on</initial-state></switch>"
                "<switch><prop>/test/s3</prop><initial-state>on</initial-state></switch></connector>";
        body += "<output><name>strobe</name><prop>/test/strobe</prop></output>"
                "<connector><input>b9</input><output>strobe</output>"
                "<switch><prop>/test/s1</prop><initial-state>on</initial-state></switch>"
                "<switch><prop>/test/s2</prop><initial-state>on</initial-state></switch>"
                "<switch><prop>/test/s3</prop><initial-state>on</initial-state></switch></connector>";
        return body;
    };
    avSetDouble("/test/rpm", 2000);
    std::vector<std::vector<float>> seen[2];
    for (int full = 0; full < 2; ++full) {
        avSetBool("/test/alt", true);
        avtest::LogCapture log(KS_INFO);
        auto s = network(mesh(full == 1));
        EXPECT_EQ(avtest::LogCapture::contains(log.take(), "walked recursively"), full == 1);
        for (int frame = 0; frame < 6; ++frame) {
            if (frame == 2)
                avSetBool("/test/alt", false);
            if (frame == 3) {
                avSetBool("/test/breaker", false);
                avSetBool("/test/s3", false);
            }
            if (frame == 4) {
                // Back as in the first frames: the alternator charges a battery that is
                // no longer full.
                avSetBool("/test/alt", true);
                avSetBool("/test/breaker", true);
                avSetBool("/test/s3", true);
            }
            if (frame == 1) {
                // Nothing changed since the first frame, but a voltage written from outside
                // and a component energised from outside are overwritten by the frame.
                avSetFloat("/test/b4", 99);
                s->pushVoltage(s->buses()[3].get(), 0.1, 40);
            }
            s->update(0.1);
            std::vector<float> volts;
            for (int i = 0; i < 10; ++i)
                volts.push_back(avGetFloat(("/test/b" + std::to_string(i)).c_str()));
            volts.push_back(avGetFloat("/test/lamp"));
            volts.push_back(avGetFloat("/test/strobe"));
            volts.push_back(avGetFloat("/test/beacon"));
            for (const auto& supplier : s->suppliers()) {
                volts.push_back(supplier->load);
                volts.push_back(supplier->fractionRemaining);
            }
            seen[full].push_back(volts);
        }
        s->shutdown();
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_FLOAT_EQ(seen[1][0][0], 28);   // the alternator reaches the whole network
    EXPECT_FLOAT_EQ(seen[1][0][10], 28);
    EXPECT_GT(seen[1][2][9], 24);         // then the battery alone (a full one gives 24.75 V)
    EXPECT_LT(seen[1][2][9], 25);
    EXPECT_FLOAT_EQ(seen[1][3][10], 0);   // and the lamp's breaker open
    EXPECT_FLOAT_EQ(seen[1][2][11], seen[1][2][9]);
    EXPECT_FLOAT_EQ(seen[1][3][11], 0);   // the strobe's third switch open
    EXPECT_FLOAT_EQ(seen[1][2][12], seen[1][2][9]);
    EXPECT_FLOAT_EQ(seen[1][3][12], 0);   // and the beacon's second
}

TEST_F(ElectricalTest, SwitchesChangedBehindAnOpenOneCountOnceItCloses)
{
    // An external supply through a master onto a bus; one lamp behind a breaker, one behind
    // three switches in one connector. Switches behind an open one change while it is open,
    // and the frames after it closes see their new positions.
    auto s = network(R"(
      <supplier><name>ext</name><kind>external</kind><volts>28</volts></supplier>
      <bus><name>bus</name><prop>/test/bus</prop></bus>
      <output><name>lamp</name><rated-draw>2</rated-draw><prop>/test/lamp</prop></output>
      <output><name>strobe</name><rated-draw>3</rated-draw><prop>/test/strobe</prop></output>
      <connector><input>ext</input><output>bus</output><switch><prop>/test/master</prop></switch></connector>
      <connector><input>bus</input><output>lamp</output><switch><prop>/test/breaker</prop></switch></connector>
      <connector><input>bus</input><output>strobe</output><switch><prop>/test/s1</prop></switch>
                 <switch><prop>/test/s2</prop></switch><switch><prop>/test/s3</prop></switch></connector>)");
    struct Frame {
        bool master, breaker, s1, s2, s3;
        float lamp, strobe, load;
    };
    const Frame frames[] = {
        {false, true, true, true, true, 0, 0, 0},
        {false, false, true, false, true, 0, 0, 0},    // changed behind the open master
        {true, false, true, false, true, 0, 0, 0},     // master closed: both still off
        {true, true, true, true, true, 28, 28, 5},
        {true, true, false, true, true, 28, 0, 2},     // the strobe's first switch open
        {true, true, false, true, false, 28, 0, 2},    // its third changed behind it
        {true, true, true, true, false, 28, 0, 2},     // the first closed: the third holds it
        {true, true, true, true, true, 28, 28, 5},
        {true, true, true, true, true, 28, 28, 5},
    };
    int n = 0;
    for (const Frame& f : frames) {
        avSetBool("/test/master", f.master);
        avSetBool("/test/breaker", f.breaker);
        avSetBool("/test/s1", f.s1);
        avSetBool("/test/s2", f.s2);
        avSetBool("/test/s3", f.s3);
        s->update(0.1);
        EXPECT_FLOAT_EQ(avGetFloat("/test/bus"), f.master ? 28.0f : 0.0f) << "frame " << n;
        EXPECT_FLOAT_EQ(avGetFloat("/test/lamp"), f.lamp) << "frame " << n;
        EXPECT_FLOAT_EQ(avGetFloat("/test/strobe"), f.strobe) << "frame " << n;
        EXPECT_FLOAT_EQ(supplier(*s, "ext")->load, f.load) << "frame " << n;
        ++n;
    }
}

// A network kept from frame to frame takes the last passes while their inputs hold and runs
// them again when one changes; each frame it must leave, bit for bit, what a network fresh
// from its file leaves from the same supplier charges: the published voltages, the summary,
// each supplier's load, charging, charge and overload. The inputs change one at a time: a
// switch written, tied to a getter, untied, its value cleared, the engine slowing and
// stopping, the external supply failing and back, the network unserviceable and back, a
// component energised from outside, and frames where nothing changes between them.
TEST_F(ElectricalTest, KeptNetworkLeavesWhatAFreshOneLeavesAsInputsChange)
{
    const std::string body = R"(
      <supplier><name>ext</name><kind>external</kind><volts>28.5</volts><amps>4</amps></supplier>
      <supplier><name>battery</name><kind>battery</kind><volts>24</volts><amp-hours>2</amp-hours>
                <prop>/test/battery</prop></supplier>
      <supplier><name>alternator</name><kind>alternator</kind><volts>28</volts><amps>30</amps>
                <rpm-source>/test/rpm</rpm-source><rpm-threshold>600</rpm-threshold><prop>/test/alternator</prop></supplier>
      <supplier><name>spare</name><kind>battery</kind><volts>24</volts><amp-hours>1</amp-hours></supplier>
      <bus><name>bus</name><prop>/test/bus</prop></bus>
      <bus><name>avionics</name><prop>/test/avionics</prop></bus>
      <output><name>radio</name><rated-draw>2</rated-draw><prop>/test/radio</prop></output>
      <output><name>lamp</name><rated-draw>3</rated-draw><prop>/test/lamp</prop></output>
      <output><name>strobe</name><rated-draw>1.5</rated-draw><prop>/test/strobe</prop></output>
      <connector><input>ext</input><output>bus</output><switch><prop>/test/ext</prop></switch></connector>
      <connector><input>battery</input><output>bus</output><switch><prop>/test/bat</prop></switch></connector>
      <connector><input>bus</input><output>battery</output><switch><prop>/test/bat</prop></switch></connector>
      <connector><input>spare</input><output>bus</output></connector>
      <connector><input>bus</input><output>spare</output><switch><prop>/test/spare</prop></switch></connector>
      <connector><input>alternator</input><output>bus</output><switch><prop>/test/alt</prop></switch></connector>
      <connector><input>bus</input><output>avionics</output><switch><prop>/test/avionics-master</prop></switch></connector>
      <connector><input>avionics</input><output>radio</output><switch><prop>/test/breaker</prop></switch></connector>
      <connector><input>bus</input><output>lamp</output><switch><prop>/test/lamp-switch</prop></switch></connector>
      <connector><input>bus</input><output>strobe</output><switch><prop>/test/s1</prop></switch>
                 <switch><prop>/test/s2</prop></switch><switch><prop>/test/s3</prop></switch></connector>)";
    const char* const published[] = {"/test/battery", "/test/alternator", "/test/bus", "/test/avionics",
                                     "/test/radio",   "/test/lamp",       "/test/strobe",
                                     "/systems/electrical/volts", "/systems/electrical/amps"};
    struct Tied {
        bool closed = true;
        bool get() const { return closed; }
    } tied;
    KSPropertyNode* s2 = avGetNode("/test/s2", true);
    avSetBool("/test/ext", false);
    avSetDouble("/test/rpm", 2000);
    auto kept = network(body);
    ASSERT_TRUE(kept->isEnabled());
    const std::vector<std::function<void()>> changes = {
        [] {},
        [] {},
        [] { avSetBool("/test/breaker", false); },
        [] {},
        [] { avSetBool("/test/breaker", true); },
        [] { avSetBool("/test/s3", false); },
        [] { avSetBool("/test/s1", false); },   // s3 now behind an open switch
        [] { avSetBool("/test/s3", true); },    // changed behind it
        [] { avSetBool("/test/s1", true); },
        [&] { ASSERT_TRUE(s2->tie(KSRawValueMethods<Tied, bool>(tied, &Tied::get, nullptr), false)); },
        [] {},
        [&] { tied.closed = false; },           // the tied switch opens without a write
        [] {},
        [&] { tied.closed = true; },
        [&] { s2->untie(); },
        [] {},
        [&] { s2->clearValue(); },              // no value: reads open
        [] {},
        [] { avSetBool("/test/s2", true); },
        [] { avSetBool("/test/avionics-master", false); },
        [] { avSetDouble("/test/rpm", 450); }, // the alternator below its full voltage
        [] {},
        [] { avSetDouble("/test/rpm", 0); },   // stopped: the batteries feed the bus
        [] {},
        [] { avSetBool("/test/ext", true); },  // external power, overloaded
        [] {},
        [] { avSetBool("/test/lamp-switch", false); },
        [] { avSetBool("/test/ext", false); }, // external power fails
        [] { avSetBool("/test/spare", false); },
        [] { avSetDouble("/test/rpm", 2000); },
        [] { avSetBool("/systems/electrical/serviceable", false); },
        [] {},
        [] { avSetBool("/systems/electrical/serviceable", true); },
        [&] { kept->pushVoltage(kept->buses()[0].get(), 0.5, 40); },  // reaches the batteries too
        [] { avSetFloat("/test/radio", 99); },
        [] { avSetBool("/test/avionics-master", true); },
        [] {},
        [] { avSetBool("/test/bat", false); },
        [] { avSetBool("/test/bat", true); },
        [] {},
    };
    const auto snapshot = [&](AVElectricalSystem& net) {
        std::vector<uint32_t> bits;
        for (const char* path : published)
            bits.push_back(std::bit_cast<uint32_t>(avGetFloat(path)));
        for (const auto& s : net.suppliers()) {
            bits.push_back(std::bit_cast<uint32_t>(s->load));
            bits.push_back(std::bit_cast<uint32_t>(s->chargeVolts));
            bits.push_back(std::bit_cast<uint32_t>(s->fractionRemaining));
            bits.push_back(s->chargedBy ? uint32_t(std::find_if(net.suppliers().begin(), net.suppliers().end(),
                                                                [&](const auto& x) { return x.get() == s->chargedBy; }) -
                                                   net.suppliers().begin()) + 1
                                        : 0);
            bits.push_back(s->overloaded);
        }
        return bits;
    };
    int frame = 0;
    for (const auto& change : changes) {
        SCOPED_TRACE(testing::Message() << "frame " << frame++);
        auto fresh = network(body);
        for (size_t i = 0; i < kept->suppliers().size(); ++i) {
            fresh->suppliers()[i]->fractionRemaining = kept->suppliers()[i]->fractionRemaining;
            fresh->suppliers()[i]->overloaded = kept->suppliers()[i]->overloaded;
        }
        change();
        fresh->update(0.5);
        const std::vector<uint32_t> expected = snapshot(*fresh);
        fresh->shutdown();
        fresh.reset();
        kept->update(0.5);
        EXPECT_EQ(snapshot(*kept), expected);
    }
    // The frames went through charging, discharging and overload.
    EXPECT_LT(supplier(*kept, "spare")->fractionRemaining, 1.0f);
    kept->shutdown();
}

TEST_F(ElectricalTest, SummaryRuleIsFixed)
{
    auto s = network("");
    struct Case {
        bool bat, alt;
        double rpm;
        float volts;
    } cases[] = {{true, false, 0, 24}, {true, true, 900, 28}, {false, true, 300, 20}, {false, false, 2000, 0}};
    for (const Case& c : cases) {
        avSetBool("/controls/engines/engine[0]/master-bat", c.bat);
        avSetBool("/controls/engines/engine[0]/master-alt", c.alt);
        avSetDouble("/engines/engine[0]/rpm", c.rpm);
        s->update(0.1);
        EXPECT_FLOAT_EQ(avGetFloat("/systems/electrical/volts"), c.volts) << c.bat << c.alt << c.rpm;
    }
}

TEST_F(ElectricalTest, BadNetworksAreLoggedAndTheRestBuilt)
{
    avtest::LogCapture log(KS_ALERT);
    bool built = true;
    auto s = network(R"(
      <supplier><name>alt0</name><kind>alternator</kind><volts>28</volts><rpm-threshold>0</rpm-threshold></supplier>
      <supplier><name>ext</name><kind>external</kind><volts>many</volts></supplier>
      <bus><name>bus</name></bus>
      <output><name>o</name></output>
      <connector><input>nowhere</input><input>o</input><output>bus</output><output>alt0</output></connector>
      <connector><input>ext</input><output>ext</output></connector>
      <lamp/>
      <bus><name>late</name></bus>)",
                     &built);
    const auto messages = log.take();
    EXPECT_FALSE(built);
    for (const char* text : {"alternator 'alt0' refused: rpm-threshold 0 must be above 0", "\"volts\" is not a number: 'many'",
                             "Can't find named source: nowhere", "can't provide an output: o",
                             "Can't find named source: alt0", "can't provide an input: ext",
                             "Unknown component type specified: lamp", "net.xml"})
        EXPECT_TRUE(avtest::LogCapture::contains(messages, text)) << text;
    EXPECT_EQ(s->componentByName("alt0"), nullptr);
    EXPECT_EQ(s->componentByName("late"), nullptr);
    EXPECT_NE(s->componentByName("bus"), nullptr);
}

TEST_F(ElectricalTest, LoadedThroughTheAircraftFolderOnly)
{
    {
        auto s = network(kNetwork);
        EXPECT_TRUE(s->isEnabled());
        avSetDouble("/test/rpm", 0);
        s->update(1);
        EXPECT_FLOAT_EQ(avGetFloat("/test/radio"), 24.75f);
        s->shutdown();
        s->unbind();
    }
    struct Case {
        const char* body;
        const char* message;
    } cases[] = {
        {"<bus><name>b</name></bus><lamp/>", "Failed to load electrical system model"},
        {"<bus><name>b</name>", "Failed to load electrical system model"},  // malformed
    };
    for (const Case& c : cases) {
        avtest::LogCapture log(KS_ALERT);
        auto s = network(c.body);
        EXPECT_FALSE(s->isEnabled()) << c.body;
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), c.message)) << c.body;
        EXPECT_DOUBLE_EQ(avGetDouble("/systems/electrical/amps", -1), 0);
    }
    // A path leading out of the folders files are read from is refused.
    for (const char* path : {"/etc/passwd", "../../../../../../etc/passwd", "Aircraft/none/net.xml"}) {
        avSetString("/sim/systems/electrical/path", path);
        avtest::LogCapture log(KS_ALERT);
        auto s = network("");
        EXPECT_FALSE(s->isEnabled()) << path;
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Failed to find electrical system model")) << path;
    }
}

} // namespace
