// Logic and flip-flops as truth tables driven frame by frame, the digital component's
// naming, ordering and inversion, the registry and the messages.

#include "autopilot_harness.hpp"

#include "src/Autopilot/logic.hpp"
#include "src/Autopilot/pid_controller.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace AVXMLAutopilot;
using autopilot_test::AutopilotLog;
using autopilot_test::Harness;

namespace {

/// A flip-flop of the type with inputs S, R, J, K, D and clock read from /in/<name>. With
/// `named`, the inputs are the digital component's named <input> elements (set and reset by
/// their long names), and the type comes after them.
std::string flipflop(const std::string& type, const std::string& extra = "", bool named = false)
{
    std::string xml = "<flipflop><name>ff</name>";
    if (!named)
        xml += "<type>" + type + "</type>";
    for (const char* input : {"S", "R", "J", "K", "D", "clock"}) {
        const std::string read = std::string("<property>/in/") + input + "</property>";
        if (!named)
            xml += std::string("<") + input + ">" + read + "</" + input + ">";
        else if (input == std::string("S") || input == std::string("R"))
            xml += std::string(input[0] == 'S' ? "<set>" : "<reset>") + read + (input[0] == 'S' ? "</set>" : "</reset>");
        else
            xml += std::string("<input><name>") + input + "</name>" + read + "</input>";
    }
    if (named)
        xml += "<type>" + type + "</type>";
    return xml + extra + "<output>/q</output></flipflop>";
}

/// One frame per string: the letters name the inputs that are true in that frame
/// (s r j k d c); the expected outputs are '1' and '0'.
std::string drive(Harness& h, FlipFlop& ff, const std::vector<std::string>& frames, double dt = 0.1)
{
    std::string q;
    for (const std::string& frame : frames) {
        const char* names[] = {"S", "R", "J", "K", "D", "clock"};
        const char letters[] = "srjkdc";
        for (int i = 0; i < 6; ++i)
            h.setBool(std::string("/in/") + names[i], frame.find(letters[i]) != std::string::npos);
        ff.update(dt);
        q += h.getBool("/q") ? '1' : '0';
    }
    return q;
}

TEST(FlipFlop, TruthTablesFrameByFrame)
{
    struct Case {
        const char* type;
        std::vector<std::string> frames;
        const char* q;
    };
    const Case cases[] = {
        {"RS", {"", "s", "", "r", "", "sr", "s", "sr"}, "01100010"},
        {"SR", {"", "s", "", "r", "", "sr", "r", "sr"}, "01100101"},
        // JK: toggles once per rising clock edge with J and K; a held clock does nothing.
        {"JK", {"jkc", "jkc", "jk", "jkc", "jkc", "jk", "jkc"}, "1110001"},
        {"JK", {"jc", "kc", "k", "kc", "", "jc", "", "c"}, "11100111"},
        {"JK", {"jc", "r", "jkc", "s", "", "jc"}, "101111"},
        // A set or reset on an edge frame wins, and the edge is spent.
        {"JK", {"jc", "", "rjc", "jc", "", "jc"}, "110001"},
        {"D", {"dc", "c", "", "c", "dc", "d", "", "dc"}, "11100001"},
        {"D", {"d", "dc", "dc", "sc", "r"}, "01110"},
        {"T", {"c", "c", "", "c", "", "c", "s", "r"}, "11100110"},
        // A clock that is true at the first frame counts as a rising edge.
        {"T", {"c"}, "1"},
    };
    for (const Case& c : cases)
        for (bool named : {false, true}) {
            Harness h;
            KSSharedPtr<FlipFlop> ff = h.make<FlipFlop>(flipflop(c.type, "", named));
            ASSERT_TRUE(ff->hasImplementation()) << c.type;
            EXPECT_EQ(drive(h, *ff, c.frames), c.q) << c.type << (named ? " (named inputs)" : "");
        }
}

TEST(FlipFlop, TWithoutInputsNeverChanges)
{
    Harness h;
    KSSharedPtr<FlipFlop> ff = h.make<FlipFlop>("<flipflop><type>T</type><output>/q</output></flipflop>");
    for (int i = 0; i < 5; ++i)
        ff->update(0.1);
    EXPECT_FALSE(h.getBool("/q"));
}

TEST(FlipFlop, MonostableHoldsForItsTime)
{
    struct Case {
        const char* time;
        std::vector<std::string> frames;
        const char* q;
    };
    const Case cases[] = {
        // 0.5 s frames: set by a one-frame pulse, true for 2.0 s of accumulated dt.
        {"<time>2</time>", {"s", "", "", "", "", ""}, "111100"},
        // Holding S re-arms it; R ends it at once.
        {"<time>1</time>", {"s", "s", "s", "", "", ""}, "111100"},
        {"<time>2</time>", {"s", "", "r", ""}, "1100"},
        // A rising clock with J sets it too.
        {"<time>1</time>", {"jc", "jc", "", ""}, "1100"},
        // Without a time it falls on the first frame after the pulse.
        {"", {"s", "", ""}, "100"},
    };
    for (const Case& c : cases) {
        Harness h;
        KSSharedPtr<FlipFlop> ff = h.make<FlipFlop>(flipflop("monostable", c.time));
        EXPECT_EQ(drive(h, *ff, c.frames, 0.5), c.q) << c.time;
    }
}

TEST(FlipFlop, StateLivesInTheFirstOutput)
{
    Harness h;
    KSSharedPtr<FlipFlop> ff = h.make<FlipFlop>(flipflop("RS"));
    EXPECT_EQ(drive(h, *ff, {"s", ""}), "11");
    h.setBool("/q", false); // written by someone else: the next frame starts from it
    EXPECT_EQ(drive(h, *ff, {""}), "0");
    // Inverted as a whole: S writes false and the state is read back through the same negation.
    KSSharedPtr<FlipFlop> inverted = h.make<FlipFlop>(
        "<flipflop><type>RS</type><inverted>true</inverted><S><property>/in/S</property></S>"
        "<R><property>/in/R</property></R><output>/nq</output></flipflop>");
    h.setBool("/nq", true);
    h.setBool("/in/S", true);
    inverted->update(0.1);
    EXPECT_FALSE(h.getBool("/nq"));
    h.setBool("/in/S", false);
    inverted->update(0.1);
    EXPECT_FALSE(h.getBool("/nq"));
    h.setBool("/in/R", true);
    inverted->update(0.1);
    EXPECT_TRUE(h.getBool("/nq"));
}

TEST(Logic, FollowsTheFirstInputInByteOrder)
{
    Harness h;
    KSSharedPtr<Logic> logic = h.make<Logic>(
        "<logic><input><name>Input2</name><property>/two</property></input>"
        "<input><name>Input10</name><property>/ten</property></input><output>/out</output></logic>");
    ASSERT_EQ(logic->inputs().begin()->first, "Input10");
    h.setBool("/two", true);
    logic->update(0.1);
    EXPECT_FALSE(h.getBool("/out"));
    h.setBool("/ten", true);
    h.setBool("/two", false);
    logic->update(0.1);
    EXPECT_TRUE(h.getBool("/out"));
    // The outputs are written every frame, changed or not.
    h.setBool("/out", false);
    logic->update(0.1);
    EXPECT_TRUE(h.getBool("/out"));
}

TEST(DigitalComponent, NamesInversionAndOutputBinding)
{
    Harness h;
    h.set("/typed", 0.5);
    KSSharedPtr<Logic> logic = h.make<Logic>(
        "<logic><inverted>true</inverted>"
        "<input><property>/a</property></input><input><property>/b</property></input>"
        "<input><name>Input1</name><property>/c</property></input>"
        "<output><property>/inv</property><inverted>true</inverted></output>"
        "<output>/plain</output><output><name>q</name><property>/typed</property></output>"
        "<output><name>nowhere</name><inverted>false</inverted></output></logic>");
    std::vector<std::string> names;
    for (const auto& [name, condition] : logic->inputs())
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Input0", "Input1"}));
    // Binding makes an untyped output a bool; a typed one keeps its type.
    EXPECT_EQ(h.node("/inv")->getType(), KSPropertyNode::BOOL);
    EXPECT_EQ(h.node("/plain")->getType(), KSPropertyNode::BOOL);
    EXPECT_EQ(h.node("/typed")->getType(), KSPropertyNode::DOUBLE);
    EXPECT_EQ(h.get("/typed"), 1.0);
    EXPECT_FALSE(h.root()->getNode("nowhere"));

    // Inverted component and inverted output: true is written as true.
    h.setBool("/a", true);
    logic->setOutput(true);
    EXPECT_TRUE(h.getBool("/inv"));
    EXPECT_FALSE(h.getBool("/plain"));
    EXPECT_TRUE(logic->getOutput());
    logic->update(0.1);
    EXPECT_TRUE(h.getBool("/inv"));
    EXPECT_EQ(h.get("/typed"), 0.0);
    EXPECT_TRUE(logic->getInput("Input1") == false && logic->getInput("missing") == false);

    // Without outputs the state is false, or true when inverted.
    KSSharedPtr<Logic> bare = h.make<Logic>("<logic/>");
    KSSharedPtr<Logic> bareInverted = h.make<Logic>("<logic><inverted>true</inverted></logic>");
    EXPECT_FALSE(bare->getOutput());
    EXPECT_TRUE(bareInverted->getOutput());
}

TEST(FlipFlop, MessagesForUnknownAndMissingTypes)
{
    Harness h;
    AutopilotLog log;
    KSSharedPtr<FlipFlop> unknown =
        h.make<FlipFlop>("<flipflop><name>broken</name><type>XY</type><output>/q</output></flipflop>");
    KSSharedPtr<FlipFlop> timed = h.make<FlipFlop>("<flipflop><type>monostable</type><time>1</time></flipflop>");
    for (int i = 0; i < 3; ++i)
        unknown->update(0.1);
    EXPECT_FALSE(unknown->hasImplementation());
    EXPECT_TRUE(timed->hasImplementation());
    EXPECT_EQ(log.take(), (std::vector<autopilot_test::Logged>{
                              {KS_BULK, "unhandled flip-flop type <XY>"},
                              {KS_INFO, "Component::configure: unknown node: time"},
                              {KS_ALERT, "No flip-flop implementation for broken\n"}}));
    // An unknown type keeps the implementation chosen before it.
    KSSharedPtr<FlipFlop> kept = h.make<FlipFlop>("<flipflop><type>T</type><type>nope</type></flipflop>");
    EXPECT_TRUE(kept->hasImplementation());
}

TEST(FlipFlop, TraceGoesToStandardOutput)
{
    Harness h;
    KSSharedPtr<FlipFlop> ff = h.make<FlipFlop>(
        "<flipflop><name>latch</name><debug>true</debug><type>RS</type><S><property>/s</property></S>"
        "<output>/q</output></flipflop>");
    KSSharedPtr<Logic> logic = h.make<Logic>(
        "<logic><name>gate</name><debug>true</debug><input><property>/s</property></input><output>/g</output></logic>");
    h.setBool("/s", true);
    ::testing::internal::CaptureStdout();
    ff->update(0.1);
    ff->update(0.1); // unchanged: nothing written, nothing traced
    logic->update(0.1);
    logic->update(0.1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "updating flip-flop \"latch\"\nprev. Output:0\nInput \"S\":1\nnew Output:1\n"
              "updating logic \"gate\"\nprev. Output:0\nnew   Output:1\n");
}

TEST(Registry, EveryKindIsCreatableByItsElementName)
{
    Harness h;
    EXPECT_TRUE(dynamic_cast<PIDController*>(KSSubsystemMgr::create("pid-controller").get()));
    KSSharedPtr<KSSubsystem> ff = KSSubsystemMgr::create("flipflop");
    ASSERT_TRUE(dynamic_cast<FlipFlop*>(ff.get()));
    EXPECT_FALSE(static_cast<FlipFlop*>(ff.get())->hasImplementation());
    KSSharedPtr<KSSubsystem> logic = KSSubsystemMgr::create("logic");
    ASSERT_TRUE(dynamic_cast<Logic*>(logic.get()));
    EXPECT_FALSE(dynamic_cast<FlipFlop*>(logic.get()));
    EXPECT_EQ(KSSubsystemMgr::defaultGroupFor("logic"), KSSubsystemMgr::GENERAL);
}

} // namespace
