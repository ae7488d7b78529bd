// The component base (naming, the configuration walk, the enable rule and the per-frame
// contract) and the analog component (limits, period, outputs, passive mode, feedback).

#include "autopilot_harness.hpp"

#include "src/Autopilot/analog_component.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace AVXMLAutopilot;
using autopilot_test::AutopilotLog;
using autopilot_test::Harness;

namespace {

/// Records the frames it sees: 'F' a first enabled frame, 'E' a later one, 'D' disabled.
class Recorder : public Component
{
public:
    using Component::update;
    // Overriding this two-argument form would hide the base's one-argument update, so the
    // using-declaration brings that back. The tests call update(dt); the base then applies the
    // enable rule and ends in either this hook or disabled(), so the string gains one letter per
    // frame. dt is not looked at.
    void update(bool firstTime, double dt) override { frames += firstTime ? 'F' : 'E'; }
    // Does not call the base's hook, so a disabled frame leaves no trace but its letter.
    void disabled(double dt) override { frames += 'D'; }
    std::string frames;
};

/// Writes its input each enabled frame: the analog component's output path on its own.
class PassThrough : public AnalogComponent
{
public:
    using AnalogComponent::update;
    // Only the raw input is handed on; period, limits, passive mode and the writing to each output
    // all lie behind setOutputValue. Whatever a test finds changed between input and output was
    // therefore done by the analog component itself.
    void update(bool firstTime, double dt) override { setOutputValue(_valueInput.getValue()); }
};

// Runs one recorder per rule through a list of values and compares the whole frame string, so both
// the on/off answer and the first-time flag are checked. The flag must come back after every
// disabled frame, not just once in a component's life.
TEST(Component, EnableRuleDecidesEachFrame)
{
    struct Case {
        const char* enable;
        const char* path;     // written before each frame with the value below
        // One entry is one frame. With a null path the texts are unused and only their number
        // counts, which is how the rule-less case gets its three frames.
        std::vector<const char*> values;
        const char* frames;
    };
    // The second row traced: "on" gives F, "on" again E, "off" D, "on" F because a new run starts,
    // and "On" D because case matters. In the third row there is no value element, so the node is
    // read as a bool: "true" and "1" enable, while "0" and "yes" do not.
    const Case cases[] = {
        {"", nullptr, {"", "", ""}, "FEE"},
        {"<enable><prop>/a</prop><value>on</value></enable>", "/a", {"on", "on", "off", "on", "On"}, "FEDFD"},
        {"<enable><property>/a</property></enable>", "/a", {"true", "1", "0", "yes", "true"}, "FEDDF"},
        // `prop` is read after `property` and wins.
        {"<enable><prop>/a</prop><property>/b</property></enable>", "/a", {"true", "false"}, "FD"},
        {"<enable><condition><equals><property>/a</property><value>3</value></equals></condition></enable>", "/a",
         {"3", "2", "3", "3"}, "FDFE"},
    };
    for (const Case& c : cases) {
        // A fresh tree for each case, so that a text left in /a by one row cannot enable the next.
        Harness h;
        KSSharedPtr<Recorder> r = h.make<Recorder>(std::string("<r>") + c.enable + "</r>");
        for (const char* v : c.values) {
            if (c.path)
                h.node(c.path)->setStringValue(v);
            r->update(0.1);
        }
        EXPECT_EQ(r->frames, c.frames) << c.enable;
    }
}

// Covers values of three lengths, since texts of different length may be compared by different
// means. For each, the frame string must be the one strcmp would give.
TEST(Component, EnableValueIsComparedAsACText)
{
    // A text matches when it is the value up to its first NUL, as C texts compare.
    using namespace std::string_view_literals;
    Harness h;
    KSSharedPtr<Recorder> r = h.make<Recorder>("<r><enable><prop>/a</prop><value>on</value></enable></r>");
    // The sv literals carry their length, so the bytes after a NUL really reach the node; a plain
    // literal would be cut at the first NUL. "on\0x" and "on\0" therefore enable, while "\0on"
    // counts as an empty text and does not.
    for (std::string_view text : {"on"sv, "on\0x"sv, "o"sv, "onx"sv, ""sv, "\0on"sv, "on\0"sv, "On"sv}) {
        h.node("/a")->setStringValue(text);
        r->update(0.1);
    }
    EXPECT_EQ(r->frames, "FEDDDDFD");
    // A mode's name of 8 to 16 bytes, told by its words.
    KSSharedPtr<Recorder> mode =
        h.make<Recorder>("<r><enable><prop>/m</prop><value>dg-heading-hold</value></enable></r>");
    // The value is 15 bytes long. The near misses differ in the last byte, in the first, by one
    // byte less and by one byte more. "dg-heading\0hold" has the right length but ends early for a
    // C comparison, so length plus most of the bytes is not enough to match.
    for (std::string_view text : {"dg-heading-hold"sv, "dg-heading-holt"sv, "Dg-heading-hold"sv, "dg-heading-hol"sv,
                                  "dg-heading-holds"sv, "dg-heading-hold\0x"sv, "dg-heading\0hold"sv, ""sv}) {
        h.node("/m")->setStringValue(text);
        mode->update(0.1);
    }
    EXPECT_EQ(mode->frames, "FDDDDFDD");
    // One of 17 to 32 bytes, told by four words: a difference in each of them.
    KSSharedPtr<Recorder> longMode =
        h.make<Recorder>("<r><enable><prop>/n</prop><value>gps-true-heading-hold</value></enable></r>");
    // The value is 21 bytes long, and the changed letters sit at offsets 0, 12, 9 and 20, so a
    // comparison that skips part of the text would let one of them through. The exact text at the
    // end must enable again after the misses.
    for (std::string_view text : {"gps-true-heading-hold"sv, "Gps-true-heading-hold"sv, "gps-true-heaDing-hold"sv,
                                  "gps-true-Heading-hold"sv, "gps-true-heading-holt"sv, "gps-true-heading-hol"sv,
                                  "gps-true-heading-hold\0x"sv, "gps-true-heading\0hold"sv, "gps-true-heading-hold"sv}) {
        h.node("/n")->setStringValue(text);
        longMode->update(0.1);
    }
    EXPECT_EQ(longMode->frames, "FDDDDDFDF");
}

// With a value element the rule compares texts even when the node holds a bool, so the bool has to
// count as "true" or "false" and never as "1" or "0".
TEST(Component, EnableValueMatchesTheTreeTextOfABool)
{
    {
        // The recorder is made before anything sets /a, so the rule has to go on working when its
        // node gets a type later.
        Harness h;
        KSSharedPtr<Recorder> r = h.make<Recorder>("<r><enable><prop>/a</prop><value>true</value></enable></r>");
        // A missing enable property is made untyped and reads false.
        EXPECT_EQ(h.root()->getNode("a")->getType(), KSPropertyNode::NONE);
        r->update(0.1);
        h.setBool("/a", true);
        r->update(0.1);
        EXPECT_EQ(r->frames, "DF");
    }
    // A bool node holding its own value and one tied to a variable (read through its text)
    // match only the texts "true" and "false", each its own value.
    for (bool tied : {false, true})
        for (const char* text : {"true", "false", "1", "0", "True", " true", ""}) {
            Harness h;
            // Stands in for a variable owned by the program; it has to outlive the tie, which only
            // keeps its address.
            bool value = false;
            if (tied) {
                ASSERT_TRUE(h.node("/a")->tie(KSRawValuePointer<bool>(&value)));
            } else {
                h.setBool("/a", false);
            }
            KSSharedPtr<Recorder> r = h.make<Recorder>(std::string("<r><enable><prop>/a</prop><value>") + text +
                                                       "</value></enable></r>");
            std::string expected;
            for (bool v : {false, true, true, false}) {
                // The tied variable is changed behind the node's back: no setter runs, so the rule
                // can only see the change by reading the node again.
                if (tied)
                    value = v;
                else
                    h.setBool("/a", v);
                r->update(0.1);
                // First marks each frame as plain on or off, then the loop below turns the start
                // of each run into F. For "true" the values false, true, true, false give DEED and
                // then DFED; for "false" they give EDDE and then FDDF. The other texts stay at
                // DDDD.
                expected += std::string(text) == (v ? "true" : "false") ? 'E' : 'D';
            }
            // The first enabled frame of a run is its first time.
            for (size_t i = 0; i < expected.size(); ++i)
                if (expected[i] == 'E' && (i == 0 || expected[i - 1] == 'D'))
                    expected[i] = 'F';
            EXPECT_EQ(r->frames, expected) << (tied ? "tied " : "") << '"' << text << '"';
            if (tied)
                h.node("/a")->untie();
        }
}

// Tied by address, so it has to be a variable that outlives the test's tree. Assigning it another
// literal changes the node's text without any call on the node.
const char* tiedText = "dg-heading-hold";

// Compares recorders with independent readings of the same node over one long history. The order
// of the changes matters: each starts from the state the one before it left, such as a tie, an
// alias or a cleared read attribute.
TEST(Component, EnableRuleFollowsEveryChangeOfItsNode)
{
    // Each way the enable node's value may change (or seem to), one after the other, so that
    // an answer kept from a frame before would show: after each, two frames of every form of
    // rule answer as the rule's plain reading does (the node's text against the value, its
    // bool without one, the condition's tree).
    Harness h;
    // Fetched once and kept. After the removal step this is still the old node, while h.node("/m")
    // makes a new one at the same path; the rules are expected to go on following the old one.
    KSPropertyNode* m = h.node("/m");
    KSPropertyNode* other = h.node("/other");
    other->setStringValue("dg-heading-hold");
    // Pairs that are easily confused stand next to each other: the same text twice, two texts of
    // 12 bytes differing in one letter, a number after another number, a bool after a bool. The
    // changes to tiedText and to the alias's target do not go through m at all, so a rule that
    // only watched calls on its own node would miss them.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"text", [&] { m->setStringValue("dg-heading-hold"); }},
        {"the same text", [&] { m->setStringValue("dg-heading-hold"); }},
        {"another text", [&] { m->setStringValue("wing-leveler"); }},
        {"a text of the same length", [&] { m->setStringValue("wing-levelor"); }},
        {"a long text", [&] { m->setStringValue("gps-true-heading-hold"); }},
        {"a text with a NUL", [&] { m->setStringValue(std::string_view("wing-leveler\0x", 14)); }},
        {"unspecified", [&] { m->setUnspecifiedValue("dg-heading-hold"); }},
        {"a number", [&] { m->setDoubleValue(2.5); }},
        {"another number", [&] { m->setDoubleValue(0.0); }},
        {"an integer", [&] { m->setIntValue(2); }},
        {"text again", [&] { m->setStringValue("dg-heading-hold"); }},
        {"a bool", [&] { m->setBoolValue(true); }},
        {"a false bool", [&] { m->setBoolValue(false); }},
        {"text after the bool", [&] { m->setStringValue("true"); }},
        {"the text false", [&] { m->setStringValue("false"); }},
        {"tied", [&] { m->tie(KSRawValuePointer<const char*>(&tiedText), false); }},
        {"the tied text changed", [&] { tiedText = "wing-leveler"; }},
        {"untied", [&] { m->untie(); }},
        {"text after the tie", [&] { m->setStringValue("dg-heading-hold"); }},
        {"aliased", [&] { m->alias(other); }},
        {"the alias's target changed", [&] { other->setStringValue("wing-leveler"); }},
        {"the alias's target a bool", [&] { other->setBoolValue(true); }},
        {"unaliased", [&] { m->unalias(); }},
        {"text after the alias", [&] { m->setStringValue("wing-leveler"); }},
        {"unreadable", [&] { m->setAttribute(KSPropertyNode::READ, false); }},
        {"a text while unreadable", [&] { m->setStringValue("dg-heading-hold"); }},
        {"readable", [&] { m->setAttribute(KSPropertyNode::READ, true); }},
        {"traced", [&] { m->setAttribute(KSPropertyNode::TRACE_WRITE, true); }},
        {"a text while traced", [&] { m->setStringValue("wing-leveler"); }},
        {"untraced", [&] { m->setAttribute(KSPropertyNode::TRACE_WRITE, false); }},
        {"cleared", [&] { m->clearValue(); }},
        {"read from a file", [&] {
             // The reader fills the tree from the root down, so /m gets its value here without
             // this test calling a setter on it.
             const std::string text = "<PropertyList><m>gps-true-heading-hold</m></PropertyList>";
             readProperties(text.data(), int(text.size()), h.root());
         }},
        {"removed from its parent", [&] { h.root()->removeChild("m"); }},
        {"a text on the removed node", [&] { m->setStringValue("dg-heading-hold"); }},
        {"the path made again", [&] { h.node("/m")->setStringValue("wing-leveler"); }},
        {"a text at the end", [&] { m->setStringValue("wing-leveler"); }},
    };
    // Each rule's element and its plain reading of /m.
    std::vector<std::string> xml;
    // Each entry reads m from scratch and keeps nothing between calls, which makes it the
    // reference for the recorder with the same index.
    std::vector<std::function<bool()>> plain;
    for (const char* value : {"dg-heading-hold", "wing-leveler", "gps-true-heading-hold", "true", "false", "2", ""}) {
        xml.push_back(std::string("<enable><prop>/m</prop><value>") + value + "</value></enable>");
        // strcmp stops at the first NUL, so the step that stores "wing-leveler", a NUL and an x
        // must still match the value "wing-leveler".
        plain.push_back([m, value] { return std::strcmp(m->getStringValue(), value) == 0; });
    }
    for (const char* name : {"prop", "property"}) {
        xml.push_back(std::string("<enable><") + name + ">/m</" + name + "></enable>");
        // Without a value element the rule depends on the node's bool, under either element name.
        plain.push_back([m] { return m->getBoolValue(); });
    }
    for (const char* condition :
         {"<equals><property>/m</property><value>dg-heading-hold</value></equals>",
          "<or><equals><property>/m</property><value>wing-leveler</value></equals><property>/m</property></or>"}) {
        // Built separately from the condition the recorder will read for itself, so the two share
        // no state beyond the property tree. The lambda's copy of the pointer keeps it alive.
        KSSharedPtr<KSCondition> tree =
            ksReadCondition(h.root(), h.element(std::string("<condition>") + condition + "</condition>"));
        xml.push_back(std::string("<enable><condition>") + condition + "</condition></enable>");
        plain.push_back([tree] { return tree->test(); });
    }
    std::vector<KSSharedPtr<Recorder>> recorders;
    // xml, plain, recorders, expected and was run in parallel and are used with one index; adding
    // a rule means adding to both xml and plain.
    std::vector<std::string> expected(xml.size());
    std::vector<bool> was(xml.size(), false);
    // All recorders are made before the first change and live through every one, since a recorder
    // made later would have no earlier answer to hold on to.
    for (const std::string& enable : xml)
        recorders.push_back(h.make<Recorder>("<r>" + enable + "</r>"));
    for (const auto& [what, change] : changes) {
        change();
        // The first frame shows whether the change was noticed, the second whether the answer
        // holds when nothing has changed since. A change that turns a rule on from off gives F and
        // then E.
        for (int frame = 0; frame < 2; ++frame)
            for (size_t i = 0; i < xml.size(); ++i) {
                // Taken right before the update, so both read the node in the same state.
                const bool on = plain[i]();
                expected[i] += on ? (was[i] ? 'E' : 'F') : 'D';
                was[i] = on;
                recorders[i]->update(0.1);
                // Compares the whole history, so one wrong letter makes every later check of that
                // rule fail too. The first failure printed names the change that caused it.
                EXPECT_EQ(recorders[i]->frames, expected[i]) << what << " (frame " << frame << "): " << xml[i];
            }
    }
    // An E needs two enabled frames in a row. Without this check a rule that never matched would
    // agree with its reading all along and prove nothing.
    for (size_t i = 0; i < xml.size(); ++i)
        EXPECT_NE(expected[i].find('E'), std::string::npos) << "never enabled twice: " << xml[i];
    // Puts back the starting text, since the variable outlives the test and a repeated run in the
    // same process would otherwise begin with "wing-leveler".
    tiedText = "dg-heading-hold";
}

// Once an enable element has a condition, its other children do not count. Setting /p to true
// leaves the frame disabled, and only /c enables it.
TEST(Component, ConditionWinsOverHonorPassive)
{
    Harness h;
    KSSharedPtr<Recorder> r = h.make<Recorder>(
        "<r><enable><condition><property>/c</property></condition><honor-passive>true</honor-passive>"
        "<prop>/p</prop></enable></r>");
    // The element says true, yet the flag stays off because of the condition beside it; the last
    // recorder shows that the same child does count when it stands alone.
    EXPECT_FALSE(r->honorPassive());
    h.setBool("/p", true);
    r->update(0.1);
    h.setBool("/c", true);
    r->update(0.1);
    EXPECT_EQ(r->frames, "DF");
    KSSharedPtr<Recorder> passive = h.make<Recorder>("<r><enable><honor-passive>true</honor-passive></enable></r>");
    EXPECT_TRUE(passive->honorPassive());
}

// Walks over known and unknown children in one element. The later of two names wins, and only foo
// is reported; an unknown child does not stop the walk, as the settings after it still take
// effect.
TEST(Component, ConfigurationWalkNamesAndReports)
{
    Harness h;
    // Has to exist before the component is made, because the message is logged while the
    // configuration is being read.
    AutopilotLog log;
    KSSharedPtr<Recorder> r = h.make<Recorder>("<r><name>first</name><params><x>1</x></params><foo/>"
                                               "<update-interval-secs>0.5</update-interval-secs>"
                                               "<debug>true</debug><name>second</name></r>");
    EXPECT_EQ(r->getName(), "second");
    EXPECT_EQ(r->subsystemId(), "second");
    EXPECT_TRUE(r->debug());
    // Compares the full list, so an extra message about params, the interval or debug would fail
    // as well.
    EXPECT_EQ(log.take(), (std::vector<autopilot_test::Logged>{{KS_INFO, "Component::configure: unknown node: foo"}}));
}

// Sends one computed value through the output path for each configuration and reads it back both
// from the property and from the component.
TEST(AnalogComponent, LimitsAndPeriod)
{
    struct Case {
        const char* config;
        double computed;
        double written;
    };
    // A configured limit on one side leaves the other side at 0: with only u_max 1, -0.3 becomes
    // 0, and with only u_min -1, 0.5 becomes 0. The maximum is applied before the minimum, so with
    // 3 and 1 the value 2 goes to 1 and then to 3. The period comes before the limits: 370 wraps
    // to 10 and stays below 100, where limiting first would have given 100. With neither, the
    // value passes unchanged.
    const Case cases[] = {
        {"<u_min>-5</u_min><u_max>5</u_max>", 7, 5},
        {"<u_min>-5</u_min><u_max>5</u_max>", -9, -5},
        {"<u_min>-5</u_min><u_max>5</u_max>", 2.5, 2.5},
        {"<u_max>1</u_max>", -0.3, 0},
        {"<u_min>-1</u_min>", 0.5, 0},
        {"<min>-1</min><max>1</max>", 1.5, 1},
        // The min list wins when the limits overlap.
        {"<u_min>3</u_min><u_max>1</u_max>", 2, 3},
        {"<period><min>-180</min><max>180</max></period>", 190, -170},
        {"<period><min>0</min><max>360</max></period><u_max>100</u_max>", 370, 10},
        // The limits of a list are its active entries.
        {"<u_max><condition><false/></condition><value>1</value></u_max><u_max>2</u_max>", 5, 2},
        {"", -1e9, -1e9},
    };
    for (const Case& c : cases) {
        Harness h;
        KSSharedPtr<PassThrough> p = h.make<PassThrough>(std::string("<p><input>/in</input><output>/out</output>") +
                                                         c.config + "</p>");
        h.set("/in", c.computed);
        p->update(0.1);
        EXPECT_DOUBLE_EQ(h.get("/out"), c.written) << c.config << " " << c.computed;
        // The component has to report the limited value, not the one that was computed.
        EXPECT_DOUBLE_EQ(p->getOutputValue(), c.written) << c.config;
    }
}

// Shows the two ways to name outputs. An element without children names one by its text; in one
// with children, each prop or property adds an output, while the element's own text and other
// children are passed over.
TEST(AnalogComponent, OutputsGetTheSameValue)
{
    Harness h;
    KSSharedPtr<PassThrough> p = h.make<PassThrough>(
        "<p><input>/in</input><output>/a</output><output>/b</output>"
        "<output>/ignored<prop>/c</prop><x/><property>/d</property></output><u_max>4</u_max></p>");
    // Stops the test on a wrong count, since the next lines index entries 2 and 3.
    ASSERT_EQ(p->outputs().size(), 4u);
    EXPECT_EQ(p->outputs()[2]->getPath(true), "/c");
    EXPECT_EQ(p->outputs()[3]->getPath(true), "/d");
    h.set("/in", 6);
    p->update(0.1);
    for (const char* path : {"/a", "/b", "/c", "/d"}) {
        EXPECT_EQ(h.get(path), 4.0) << path;
        // The nodes had no value before, so the type shows that they were written as doubles.
        EXPECT_EQ(h.node(path)->getType(), KSPropertyNode::DOUBLE) << path;
    }
    // Had the text beside the children been taken as a path, this node would have been made.
    EXPECT_FALSE(h.root()->getNode("ignored"));
}

// The global passive switch only holds back components that asked to honour it; the other one
// writes in the same frame.
TEST(AnalogComponent, PassiveModeKeepsOutputsWhenHonoured)
{
    Harness h;
    h.setBool("/autopilot/locks/passive-mode", true);
    KSSharedPtr<PassThrough> honours = h.make<PassThrough>(
        "<p><enable><honor-passive>true</honor-passive></enable><input>/in</input><output>/a</output></p>");
    KSSharedPtr<PassThrough> ignores = h.make<PassThrough>("<p><input>/in</input><output>/b</output></p>");
    // A value neither the input nor a limit could give, so an unwanted write would show.
    h.set("/a", -1);
    h.set("/in", 2);
    honours->update(0.1);
    ignores->update(0.1);
    EXPECT_EQ(h.get("/a"), -1.0);
    EXPECT_EQ(h.get("/b"), 2.0);
    // Clearing the switch is enough: the next frame writes again, with no new configuration.
    h.setBool("/autopilot/locks/passive-mode", false);
    honours->update(0.1);
    EXPECT_EQ(h.get("/a"), 2.0);
}

// While disabled, the output's current value is sent back through the active input, inverting its
// scale and offset, so that the input would again compute that value. /on is never set, which
// keeps every component here disabled.
TEST(AnalogComponent, FeedbackWhileDisabled)
{
    const char* enable = "<enable><prop>/on</prop></enable><feedback-if-disabled>true</feedback-if-disabled>";
    Harness h;
    KSSharedPtr<PassThrough> scaled = h.make<PassThrough>(std::string("<p>") + enable +
                                                          "<input><property>/in</property><scale>2</scale></input>"
                                                          "<output>/out</output></p>");
    KSSharedPtr<PassThrough> constant = h.make<PassThrough>(std::string("<p>") + enable +
                                                            "<input>3</input><output>/out</output></p>");
    // The first input's condition is false, so the second one is the active input and the only one
    // to be written.
    KSSharedPtr<PassThrough> second = h.make<PassThrough>(
        std::string("<p>") + enable +
        "<input><condition><property>/never</property></condition><property>/first</property></input>"
        "<input><property>/second</property><offset>1</offset></input><output>/out</output></p>");
    h.set("/out", 10);
    h.set("/first", -7);
    // Calls the hook directly; the two below reach it through update and the enable rule.
    scaled->disabled(0.1);
    // A constant input has no property to write to, so this step must simply pass.
    constant->update(0.1);
    second->update(0.1);
    // The output is 10 and the scale 2, so 10 / 2 = 5 goes back. For /second the offset 1 is taken
    // off instead: 10 - 1 = 9.
    EXPECT_EQ(h.get("/in"), 5.0);
    EXPECT_EQ(h.get("/first"), -7.0);
    EXPECT_EQ(h.get("/second"), 9.0);
    EXPECT_EQ(h.get("/out"), 10.0); // disabled: the outputs are not written

    // Without feedback nothing is fed back.
    KSSharedPtr<PassThrough> plain = h.make<PassThrough>(
        "<p><enable><prop>/on</prop></enable><input>/plain</input><output>/out</output></p>");
    h.set("/plain", 1);
    plain->update(0.1);
    EXPECT_EQ(h.get("/plain"), 1.0);
}

// Checks that skipping the hook is a passing state that further configuration ends, not a decision
// made once.
TEST(AnalogComponent, FeedbackConfiguredAfterDisabledStepsFeedsBack)
{
    // Disabled steps without feedback have nothing to do and skip the hook from then on;
    // feedback or an output configured later is fed back all the same.
    Harness h;
    KSSharedPtr<PassThrough> p =
        h.make<PassThrough>("<p><enable><prop>/on</prop></enable><input>/in</input></p>");
    h.set("/in", 1);
    h.set("/out", 10);
    p->update(0.1);
    p->update(0.1);
    // Without feedback the hook found nothing to do, so the component now reports itself idle and
    // update may leave the hook out.
    EXPECT_TRUE(p->idleWhileDisabled());
    // Hands over a single element by hand, after frames have already run, instead of going through
    // the whole configuration.
    p->configure(h.element("<feedback-if-disabled>true</feedback-if-disabled>"), "feedback-if-disabled", h.root());
    p->update(0.1);
    EXPECT_EQ(h.get("/in"), 1.0); // no output yet: nothing to feed back
    p->configure(h.element("<output>/out</output>"), "output", h.root());
    // Adding the output must clear the idle state at once, before another frame; otherwise the
    // next update would skip the hook and /in would keep its 1.
    EXPECT_FALSE(p->idleWhileDisabled());
    p->update(0.1);
    EXPECT_EQ(h.get("/in"), 10.0);
    // The hook has just fed a value back, so it must go on being called.
    EXPECT_FALSE(p->idleWhileDisabled());
    // A component whose hook does work sees every disabled step.
    KSSharedPtr<Recorder> r = h.make<Recorder>("<r><enable><prop>/on</prop></enable></r>");
    for (int i = 0; i < 3; ++i)
        r->update(0.1);
    EXPECT_EQ(r->frames, "DDD");
    // The recorder's own hook never reports that it has nothing to do, so the base has to keep
    // calling it.
    EXPECT_FALSE(r->idleWhileDisabled());
}

// Faulty configuration must still give a component that runs: the empty output element counts as
// one output, and a period lacking one bound is dropped with a message.
TEST(AnalogComponent, EmptyOutputAndBadPeriodBuildAndRun)
{
    Harness h;
    AutopilotLog log;
    KSSharedPtr<PassThrough> p = h.make<PassThrough>("<p><input>2</input><output/><period><max>1</max></period></p>");
    p->update(0.1);
    EXPECT_EQ(p->outputs().size(), 1u);
    // The input 2 lies above the period's lone maximum of 1 and still passes unchanged, which
    // shows that the period is left out altogether.
    EXPECT_EQ(p->getOutputValue(), 2.0);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"periodical defined, but no <min> and/or <max> tag. Period ignored."});
}

} // namespace
