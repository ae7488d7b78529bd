/*
 * Exercises the flight-control model as a whole, from channel scheduling, published properties,
 * reset and included systems to delay rings and the conditions switches are built on. Tests load
 * XML through FcsHarness, write and read properties by path, and step frames; the delay and
 * condition tests also build their objects directly from parsed elements. Several tests load more
 * than one system into the same model, so channels add up and a refused load must leave the
 * earlier ones as they were. Properties belong to the executive and outlive the model, which lets
 * a test check what the model leaves behind.
 */
#include "fcs_harness.hpp"

#include "src/FDM/Tessim/math/condition.hpp"

#include <gtest/gtest.h>

using namespace Tessim;
using Tessim::fixtures::FcsHarness;

namespace {

// A component that only delays its input, to show the delay ring on its own.
struct Delayed : AVFCSComponent {
    Delayed(AVFCS* fcs, Element* el) : AVFCSComponent(fcs, el) { BindProperties(el); }
    // The order matters: ApplyDelay replaces Output with the ring's value, so publishing before it
    // would show the input without delay.
    bool Run() override
    {
        Output = InputValue(0);
        ApplyDelay();
        PublishOutput();
        return true;
    }
};

} // namespace

// A rate is a number of frames between runs, and 1e40 fits no integer type, so converting it
// unchecked would be undefined. Held at the largest count, the channel does not come due within
// the three frames here.
TEST(FCS, ChannelRatesBeyondAFrameCountAreTheLargestItHolds)
{
    FcsHarness h(0.01);
    // Each function adds 1 to its own output property, which turns the property into a count of
    // the channel's runs.
    ASSERT_TRUE(h.load("<channel name=\"rare\" execrate=\"1e40\">\n"
                       " <fcs_function name=\"rare\"><function><sum><p>fcs/rare</p><v>1</v></sum></function>"
                       "</fcs_function>\n"
                       "</channel>\n"
                       "<channel name=\"every\" execrate=\"-5\">\n"
                       " <fcs_function name=\"every\"><function><sum><p>fcs/every</p><v>1</v></sum></function>"
                       "</fcs_function>\n"
                       "</channel>"));
    for (int frame = 0; frame < 3; ++frame)
        h.frame();
    EXPECT_EQ(h.get("fcs/rare"), 0.0);
    EXPECT_EQ(h.get("fcs/every"), 3.0) << "a rate under one runs every frame";
}

TEST(FCS, ChannelRatesAndSwitches)
{
    FcsHarness h(0.01);
    // The switch property has to exist before the load, because a channel naming an undefined one
    // is refused, as the end of this test shows.
    h.set("fcs/on", 1.0);
    ASSERT_TRUE(h.load("<channel name=\"slow\" execrate=\"4\">\n"
                       " <fcs_function name=\"count\"><function><sum><p>fcs/count</p><v>1</v></sum></function>"
                       "</fcs_function>\n"
                       " <fcs_function name=\"dt\"><function><p>simulation/channel-dt</p></function></fcs_function>\n"
                       "</channel>\n"
                       "<channel name=\"switched\" execute=\"fcs/on\">\n"
                       " <fcs_function name=\"ticks\"><function><sum><p>fcs/ticks</p><v>1</v></sum></function>"
                       "</fcs_function>\n"
                       "</channel>"));
    std::vector<int> ranOn;
    for (int frame = 1; frame <= 12; ++frame) {
        // The count rises by one on each run, so a change across a frame means the slow channel
        // ran in it. With a rate of 4 the first run comes on the fourth frame, not the first.
        const double before = h.get("fcs/count");
        h.frame();
        if (h.get("fcs/count") != before)
            ranOn.push_back(frame);
    }
    EXPECT_EQ(ranOn, (std::vector<int>{4, 8, 12}));
    // The component copied the step while its channel was running, 4 * 0.01. Read from outside,
    // the same property is back at the model's own step.
    EXPECT_DOUBLE_EQ(h.get("fcs/dt"), 0.04);  // the channel's step while it runs
    EXPECT_DOUBLE_EQ(h.get("simulation/channel-dt"), 0.01);
    EXPECT_EQ(h.get("fcs/ticks"), 12.0);
    // Switching off freezes the channel's components: the count stays at 12 instead of going to 13
    // or back to 0.
    h.set("fcs/on", 0.0);
    h.frame();
    EXPECT_EQ(h.get("fcs/ticks"), 12.0);

    // An undefined switch property refuses the element.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(h.load("<channel name=\"x\" execute=\"fcs/none\"><summer name=\"s\"/></channel>"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "The On/Off property, fcs/none specified for channel x is undefined or not understood."),
              std::string::npos);
    // The two channels of the first load remain, and the refused one adds nothing.
    EXPECT_EQ(h.fcs->NumChannels(), 2u);
}

TEST(FCS, PublishedValuesEnginesAndReset)
{
    FcsHarness h(0.01, 2);
    // Degrees, radians and magnitude are views of one position, so a write to one shows in the
    // others without a frame. The normalised position is separate and stays at 0.
    h.set("fcs/elevator-pos-deg", 10.0);
    EXPECT_DOUBLE_EQ(h.get("fcs/elevator-pos-rad"), 0.17453292519943295);
    EXPECT_DOUBLE_EQ(h.get("fcs/mag-elevator-pos-rad"), 0.17453292519943295);
    EXPECT_EQ(h.get("fcs/elevator-pos-norm"), 0.0);
    h.set("fcs/elevator-pos-rad", -0.1);
    EXPECT_DOUBLE_EQ(h.get("fcs/mag-elevator-pos-rad"), 0.1);
    // The magnitude is derived, so it refuses a write by returning false.
    EXPECT_FALSE(h.node("fcs/mag-elevator-pos-rad")->setDoubleValue(1.0));
    // HasNode is needed here, since reading through the harness would create the very node whose
    // absence is tested.
    EXPECT_FALSE(h.pm()->HasNode("fcs/mag-flap-pos-rad"));

    // An index of -1 addresses all engines. The command reaches the positions only when a frame
    // runs, hence the 0 read first and 0.5 on both engines after it.
    h.fcs->SetThrottleCmd(-1, 0.5);
    EXPECT_EQ(h.get("fcs/throttle-pos-norm[0]"), 0.0);
    h.frame();
    EXPECT_EQ(h.get("fcs/throttle-pos-norm[0]"), 0.5);
    EXPECT_EQ(h.get("fcs/throttle-pos-norm[1]"), 0.5);
    testing::internal::CaptureStderr();
    // An index past the last engine gives 0 and a message on stderr, not an access beyond the
    // list.
    EXPECT_EQ(h.fcs->GetThrottleCmd(5), 0.0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Throttle 5 does not exist! 2 engines exist, but throttle setting for engine 5 is selected"),
              std::string::npos);

    // Gear, brake, advance and feather commands survive a reset, while the aileron and throttle
    // commands and the surface positions return to 0. Before the reset the throttle command was
    // 0.5 and the elevator stood at -0.1 rad.
    h.set("gear/gear-cmd-norm", 0.0);
    h.set("fcs/left-brake-cmd-norm", 0.7);
    h.set("fcs/advance-cmd-norm[1]", 0.3);
    h.node("fcs/feather-cmd-norm[0]")->setBoolValue(true);
    h.set("fcs/aileron-cmd-norm", 0.2);
    ASSERT_TRUE(h.fcs->ResetToStart());
    EXPECT_EQ(h.get("gear/gear-cmd-norm"), 0.0);
    EXPECT_EQ(h.get("fcs/left-brake-cmd-norm"), 0.7);
    EXPECT_EQ(h.get("fcs/advance-cmd-norm[1]"), 0.3);
    EXPECT_TRUE(h.node("fcs/feather-cmd-norm[0]")->getBoolValue());
    EXPECT_EQ(h.get("fcs/aileron-cmd-norm"), 0.0);
    EXPECT_EQ(h.get("fcs/throttle-cmd-norm[0]"), 0.0);
    EXPECT_EQ(h.get("fcs/elevator-pos-rad"), 0.0);
}

// The pilot's commands: a write by path is what the model and a component reading the path
// see, the model's setter is what the path reads, and the model's end unties every one (a
// tie left behind would read a variable that is gone).
TEST(FCS, CommandsAgreeByPathAndByTheModelAndAreUntiedWithIt)
{
    // Pairs a path with its setter and getter as member pointers, so one loop checks every command
    // alike.
    struct Command {
        const char* path;
        void (AVFCS::*set)(double);
        double (AVFCS::*get)() const;
    };
    const Command commands[] = {
        {"fcs/aileron-cmd-norm", &AVFCS::SetDaCmd, &AVFCS::GetDaCmd},
        {"fcs/elevator-cmd-norm", &AVFCS::SetDeCmd, &AVFCS::GetDeCmd},
        {"fcs/rudder-cmd-norm", &AVFCS::SetDrCmd, &AVFCS::GetDrCmd},
        {"fcs/flap-cmd-norm", &AVFCS::SetDfCmd, &AVFCS::GetDfCmd},
        {"fcs/speedbrake-cmd-norm", &AVFCS::SetDsbCmd, &AVFCS::GetDsbCmd},
        {"fcs/spoiler-cmd-norm", &AVFCS::SetDspCmd, &AVFCS::GetDspCmd},
        {"fcs/pitch-trim-cmd-norm", &AVFCS::SetPitchTrimCmd, &AVFCS::GetPitchTrimCmd},
        {"fcs/roll-trim-cmd-norm", &AVFCS::SetRollTrimCmd, &AVFCS::GetRollTrimCmd},
        {"fcs/yaw-trim-cmd-norm", &AVFCS::SetYawTrimCmd, &AVFCS::GetYawTrimCmd},
    };
    FcsHarness h(0.01);
    std::string components;
    // One summer per command passes its input through, so fcs/read0, fcs/read1 and so on show what
    // a component sees at each path.
    for (size_t i = 0; i < std::size(commands); ++i)
        components += "<summer name=\"read" + std::to_string(i) + "\"><input>" + commands[i].path +
                      "</input></summer>\n";
    ASSERT_TRUE(h.channel(components));
    for (size_t i = 0; i < std::size(commands); ++i) {
        const Command& c = commands[i];
        const std::string read = "fcs/read" + std::to_string(i);
        SCOPED_TRACE(c.path);
        // The offset gives each command its own value, such as 2.25 and then -2.5 for the third,
        // so two commands wired to each other's variables would be noticed. These values are exact
        // in binary, which permits comparison without a tolerance.
        h.set(c.path, 0.25 + double(i));
        EXPECT_EQ((h.fcs.get()->*c.get)(), 0.25 + double(i));
        // The getter sees a write at once because the path is tied to the model's variable, but
        // the component reads it only when a frame runs.
        h.frame();
        EXPECT_EQ(h.get(read), 0.25 + double(i));
        (h.fcs.get()->*c.set)(-0.5 - double(i));
        EXPECT_EQ(h.get(c.path), -0.5 - double(i));
        h.frame();
        EXPECT_EQ(h.get(read), -0.5 - double(i));
    }
    // The nodes are gathered while the model lives, and shown to be tied, since otherwise finding
    // them untied later would prove nothing.
    std::vector<KSPropertyNode*> nodes;
    for (const Command& c : commands) {
        nodes.push_back(h.node(c.path));
        EXPECT_TRUE(nodes.back()->isTied()) << c.path;
    }
    h.fcs.reset();
    for (size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_FALSE(nodes[i]->isTied()) << commands[i].path;
        // An untied node keeps a value of its own, so it must still accept a write and give it
        // back with the model gone.
        nodes[i]->setDoubleValue(1.0);
        EXPECT_EQ(nodes[i]->getDoubleValue(), 1.0) << commands[i].path;
    }
}

TEST(FCS, ListsAndUnknownComponentsAndIncludedSystems)
{
    FcsHarness h(0.01);
    // The name hyd in the file attribute is looked up as Systems/hyd.xml under the aircraft path,
    // which the harness sets to its scratch folder.
    keelson::testing::writeFile(h.dir / "Systems/hyd.xml",
                                "<system name=\"hydraulics\">\n<channel name=\"h\">\n"
                                "<summer name=\"third\"><bias>0.3333333333333333</bias></summer>\n</channel>\n</system>\n");
    ASSERT_TRUE(h.load("<channel name=\"a\"><summer name=\"one\"><bias>1</bias></summer></channel>"));
    ASSERT_TRUE(h.loadDocument("<system file=\"hyd\"/>"));
    h.frame();
    // Names and values come in loading order across both systems, so the two lists match item by
    // item. Values are cut to nine significant digits, which is why 1 prints without decimals.
    EXPECT_EQ(h.fcs->GetComponentNames(","), "one,third");
    EXPECT_EQ(h.fcs->GetComponentValues(","), "1,0.333333333");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(h.load("<channel name=\"b\"><lag_filtr name=\"x\"/></channel>"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unknown FCS component: lag_filtr"), std::string::npos);
    EXPECT_EQ(h.fcs->NumChannels(), 2u);
    // A filter coefficient naming a property that does not exist refuses the system too; it
    // used to escape the load as an exception and end the program (found by fuzzing).
    testing::internal::CaptureStderr();
    // The text '1 is not a number, so it is taken for a property name and the lookup fails.
    EXPECT_FALSE(h.load("<channel name=\"c\"><lead_lag_filter name=\"ll\"><input>fcs/in</input>"
                        "<c1>'1</c1><c2>2</c2><c3>1</c3><c4>3</c4></lead_lag_filter></channel>"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("The property '1 does not exist"), std::string::npos);
    EXPECT_EQ(h.fcs->NumChannels(), 2u);
}

TEST(FCS, DelaysByWholeFrames)
{
    struct Case {
        const char* delay;
        unsigned frames;
    };
    // The ring's length is truncated (0.3 / 0.1 is 2.9999999999999996); a negative delay is none.
    for (const Case& c : {Case{"<delay>0.3</delay>", 2}, Case{"<delay type=\"frames\">2.9</delay>", 2},
                          Case{"<delay type=\"frames\">1</delay>", 1}, Case{"<delay type=\"frames\">3</delay>", 3},
                          Case{"<delay>-0.5</delay>", 0}}) {
        FcsHarness h(0.1);
        ASSERT_TRUE(h.load("<channel name=\"c\"/>"));
        // The harness's list owns the element built by hand, so it outlives the component, which
        // is declared later and destroyed first.
        h.documents.push_back(new Element("delayed"));
        Element* el = h.documents.back().get();
        el->PutAttribute("name", "d");
        Element* in = new Element("input");
        in->AppendDataLine("fcs/in");
        el->AddChild(in);
        AVXMLParse parser;
        // The wrapper makes the delay a child element, so it can be parsed with its attributes and
        // then moved under the component's own element by AddChild.
        const std::string text = std::string("<x>") + c.delay + "</x>";
        readXML(text.data(), int(text.size()), parser);
        el->AddChild(parser.document()->GetChild(0));
        Delayed d(h.fcs.get(), el);
        EXPECT_EQ(d.GetDelayFrames(), c.frames) << c.delay;
        // The output is the input of `frames` - 1 runs before: a ring of one frame does not
        // delay; the first outputs are the ring's zeros.
        const int lag = c.frames > 0 ? int(c.frames) - 1 : 0;
        std::vector<double> out;
        for (int i = 1; i <= 5; ++i) {
            h.set("fcs/in", i);
            // The component is run directly, not by a channel, so each call is exactly one step of
            // the ring.
            d.Run();
            out.push_back(h.get("fcs/d"));
        }
        // For a ring of 3 the lag is 2, and the inputs 1 to 5 come out as 0, 0, 1, 2, 3. For rings
        // of 0 and 1 they come out unchanged.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(out[i], i + 1 > lag ? i + 1 - lag : 0) << c.delay << " run " << i + 1;
        // A reset empties the ring and starts it over.
        d.ResetHistory();
        // Had the ring kept its contents, a lag of 2 would give 4 here, the input of two runs
        // before, instead of 0.
        h.set("fcs/in", 9);
        d.Run();
        EXPECT_EQ(h.get("fcs/d"), lag == 0 ? 9 : 0) << c.delay;
    }
    // A delay on a kind that never applies it is reported.
    FcsHarness h(0.1);
    testing::internal::CaptureStderr();
    // The delay does not refuse the component: the load succeeds and the message is only a notice.
    ASSERT_TRUE(h.channel("<pure_gain name=\"g\"><input>fcs/in</input><gain>1</gain><delay>0.2</delay></pure_gain>"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("A <delay> has no effect on PURE_GAIN component g."),
              std::string::npos);
}

// A condition reads its properties at each Evaluate, so one object follows later writes. Operators
// may be words in either case or symbols, and a leading minus negates the property.
TEST(Condition, TestsGroupsAndErrors)
{
    FcsHarness h;
    AVPropertyManager* pm = h.pm();
    h.set("x", 2.0);
    h.set("a", 3.0);
    h.set("b", 3.0);
    AVXMLParse parser;
    // With x = 2 and a = b = 3 the outer tests hold, -3 being under 0. The inner group needs just
    // one of its two: x LE 0 fails, but b ge 3 holds.
    const std::string text = "<test logic=\"AND\">\n x GT 1\n a == b\n -a lt 0\n"
                             " <test logic=\"OR\">\n  x LE 0\n  b ge 3\n </test>\n</test>";
    readXML(text.data(), int(text.size()), parser);
    const AVCondition all(parser.document(), pm);
    EXPECT_TRUE(all.Evaluate());
    // The sign test fails as well, since -a is now 1.
    h.set("a", -1.0);
    EXPECT_FALSE(all.Evaluate());  // a == b fails

    AVXMLParse one;
    const std::string single = "<test logic=\"AND\">\nx GT 1\n</test>";
    readXML(single.data(), int(single.size()), one);
    const AVCondition printed(one.document(), pm);
    // The argument is the indent of the outer lines, the tests stand two spaces deeper, and
    // constants print with six decimals.
    EXPECT_EQ(printed.PrintText("  "), "  if all of the following are true: {\n    x GT 1.000000\n  }");

    struct Bad {
        const char* text;
        const char* message;
    };
    // The lower-case "or" is refused although comparison words such as lt are accepted, so the
    // logic attribute is case-sensitive.
    for (const Bad& b : {Bad{"<test>\na => 1\n</test>", "Comparison operator: \"=>\" does not exist."},
                         Bad{"<test logic=\"or\">\na GT 1\n</test>", "Unrecognized LOGIC token or"},
                         Bad{"<test>\na GT 1 2\n</test>", "has 4 elements in the test condition."},
                         Bad{"<test><condition>a GT 1</condition></test>", "Unrecognized tag <condition>"}}) {
        AVXMLParse p;
        readXML(b.text, int(std::string(b.text).size()), p);
        // Built directly, a condition reports its error by throwing, unlike a load through the
        // harness, which returns false. Reaching the line after the constructor therefore counts
        // as a failure.
        try {
            AVCondition c(p.document(), pm);
            ADD_FAILURE() << b.text;
        } catch (const AVElementError& e) {
            EXPECT_NE(std::string(e.getMessage()).find(b.message), std::string::npos) << e.getMessage();
        }
    }
}
