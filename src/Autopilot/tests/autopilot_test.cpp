// The autopilot and its component forge (naming, property roots, initial properties, the
// serviceable switch, intervals, state machines), the autopilot groups reading their
// entries and files, and a closed loop against its linear model.

#include "autopilot_harness.hpp"

#include "src/Autopilot/autopilot_group.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/misc/tests/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace AVXMLAutopilot;
using autopilot_test::AutopilotLog;
using autopilot_test::Harness;
using keelson::testing::quoted;
using keelson::testing::runTool;

namespace {

/// Counts its frames and their steps; the forge does not make it, tests add it by hand.
class Counter : public Component
{
public:
    using Component::update;
    void update(bool firstTime, double dt) override
    {
        ++frames;
        firsts += firstTime;
        total += dt;
    }
    int frames = 0;
    int firsts = 0;
    double total = 0;
};

KSSharedPtr<Autopilot> makeAutopilot(Harness& h, const std::string& xml, const char* rootPath = "/sim/systems/autopilot")
{
    return new Autopilot(h.node(rootPath), h.element("<PropertyList>" + xml + "</PropertyList>"));
}

/// Puts `c` on one side of a comparison: side 0 the autopilot's walk, side 1 a plain group
/// (under `name`).
void addToSide(int side, Autopilot& ap, KSSubsystemGroup& group, const std::string& name,
               const KSSharedPtr<Component>& c)
{
    if (side == 0)
        ap.addComponent(c.get(), 0);
    else
        group.set_subsystem(name, c);
}

TEST(Autopilot, ComponentsAreNamedAndRenamed)
{
    Harness h;
    AutopilotLog log;
    KSSharedPtr<Autopilot> ap = makeAutopilot(
        h, "<filter><name>a</name><type>gain</type></filter><property>p</property><foo/>"
           "<filter><name>a</name><type>gain</type></filter><logic/><filter><name>a</name><type>gain</type></filter>");
    EXPECT_EQ(ap->member_names(), (std::vector<std::string>{"a", "a_0", "unnamed_component_4", "a_1"}));
    const std::vector<std::string> texts = log.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Duplicate autopilot component a, renamed to a_0"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Duplicate autopilot component a, renamed to a_1"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "unhandled element <foo>"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "adding  autopilot component \"logic\" as \"unnamed_component_4\" with interval=0"),
              texts.end());
}

TEST(Autopilot, PropertyRootAndInitialProperties)
{
    Harness h;
    h.node("/sim/systems/autopilot/property-root")->setStringValue("/ap/second");
    h.set("/ap/second/kept", 7);
    KSSharedPtr<Autopilot> ap = makeAutopilot(
        h, "<property-root>/ap/first</property-root><property value=\"2.5\">controls/x</property>"
           "<property>kept</property><property value=\"1\">over</property>"
           "<filter><type>gain</type><input>in</input><output>out</output></filter>");
    EXPECT_EQ(ap->propertyRoot()->getPath(true), "/ap/second");
    EXPECT_EQ(h.get("/ap/second/controls/x"), 2.5);
    EXPECT_EQ(h.get("/ap/second/kept"), 7.0);
    EXPECT_FALSE(h.root()->getNode("ap/first"));
    // The root node's entries come second and win.
    Harness h2;
    KSPropertyNode* entry = h2.node("/sim/systems/autopilot");
    KSPropertyNode* p = entry->getNode("property", true);
    p->setStringValue("over");
    p->getNode("_attr_/value", true)->setStringValue("3");
    KSSharedPtr<Autopilot> ap2 = makeAutopilot(h2, "<property value=\"1\">over</property>");
    EXPECT_EQ(h2.get("/over"), 3.0);
    EXPECT_FALSE(p->getNode("_attr_"));
}

TEST(Autopilot, ServiceableStepAndIntervals)
{
    Harness h;
    h.setBool("/sim/systems/autopilot/serviceable", true);
    KSSharedPtr<Autopilot> ap = makeAutopilot(h, "");
    KSSharedPtr<Counter> every = new Counter, slow = new Counter;
    every->setName("every");
    slow->setName("slow");
    ap->addComponent(every.get(), 0);
    ap->addComponent(slow.get(), 0.5);
    ap->bind();
    ap->init();
    for (int i = 0; i < 10; ++i)
        ap->update(0.1);
    EXPECT_EQ(every->frames, 10);
    EXPECT_EQ(slow->frames, 2);
    EXPECT_NEAR(slow->total, 1.0, 1e-12);
    ap->update(0.0); // a paused frame runs nothing and adds no time
    ap->update(-1.0);
    EXPECT_EQ(every->frames, 10);
    h.setBool("/sim/systems/autopilot/serviceable", false);
    EXPECT_FALSE(ap->isServiceable());
    ap->update(0.1);
    EXPECT_EQ(every->frames, 10);
    h.setBool("/sim/systems/autopilot/serviceable", true);
    ap->update(0.1);
    EXPECT_EQ(every->frames, 11);
    EXPECT_EQ(every->firsts, 1); // resumed without a first time
    ap->unbind();
    EXPECT_FALSE(h.node("/sim/systems/autopilot/serviceable")->isTied());

    // A value the aircraft set before binding is taken over.
    Harness h2;
    h2.setBool("/sim/systems/autopilot/serviceable", false);
    KSSharedPtr<Autopilot> off = makeAutopilot(h2, "");
    off->bind();
    EXPECT_FALSE(off->isServiceable());
    off->unbind();
}

/// Keeps the step of every frame it runs; throws on the frames it is told to.
class Faulty : public Component
{
public:
    using Component::update;
    void update(bool firstTime, double dt) override
    {
        steps.push_back(dt);
        if (failing.count(int(steps.size())))
            throw ks_exception("faulty step " + std::to_string(steps.size()));
    }
    std::vector<double> steps;
    std::set<int> failing;
};

/// Records the messages of the general class (where a group reports its members' failures).
class GeneralLog : public keelson::LogCallback
{
public:
    GeneralLog() : LogCallback(KS_GENERAL, KS_BULK) { ksLogStream().addCallback(this); }
    ~GeneralLog() override { detach(); }
    std::vector<std::string> take()
    {
        detach();
        return texts;
    }

protected:
    void output(uint32_t c, int32_t p, const char*, int, const std::string& msg) override
    {
        if (shouldLog(c, p))
            texts.push_back(msg);
    }

private:
    void detach()
    {
        if (_attached)
            ksLogStream().removeCallback(this);
        _attached = false;
    }
    std::vector<std::string> texts;
    bool _attached = true;
};

// A component that fails, is suspended after its fifth failure and is resumed runs in the
// autopilot's own walk exactly as in a subsystem group: the same steps (a failed or
// suspended frame's time carried to the next run), failure count, messages and suspension;
// at each place of walks of one to six members.
TEST(Autopilot, FailingAndSuspendedMembersRunAsInAGroup)
{
    for (int count = 1; count <= 6; ++count)
        for (int place = 0; place < count; ++place) {
            SCOPED_TRACE("member " + std::to_string(place) + " of " + std::to_string(count));
            Harness h;
            KSSharedPtr<Autopilot> ap = makeAutopilot(h, "");
            KSSubsystemGroup group;
            KSSharedPtr<Faulty> mine = new Faulty, theirs = new Faulty;
            std::vector<KSSharedPtr<Faulty>> steady;
            mine->setName("faulty");
            for (Faulty* f : {mine.get(), theirs.get()})
                f->failing = {3, 4, 10, 11, 12, 13};
            for (int i = 0; i < count; ++i) {
                if (i == place) {
                    ap->addComponent(mine.get(), 0);
                    group.set_subsystem("faulty", theirs);
                    continue;
                }
                steady.push_back(new Faulty);
                steady.back()->setName("steady" + std::to_string(i));
                ap->addComponent(steady.back().get(), 0);
            }
            ap->init();
            group.init();
            std::vector<std::vector<std::string>> logs(2);
            for (int frame = 0; frame < 30; ++frame) {
                if (frame == 22) {
                    mine->resume();
                    theirs->resume();
                }
                const double dt = 0.01 * (1 + frame % 3);
                for (int side = 0; side < 2; ++side) {
                    GeneralLog log;
                    if (side == 0)
                        ap->update(dt);
                    else
                        group.update(dt);
                    for (const std::string& text : log.take())
                        logs[side].push_back(text);
                }
                ASSERT_EQ(mine->steps, theirs->steps) << "frame " << frame;
                ASSERT_EQ(mine->is_suspended(), theirs->is_suspended()) << "frame " << frame;
            }
            // Suspended at the fifth failure, and again at the first step after resuming.
            EXPECT_EQ(ap->member("faulty")->exceptionCount, 6);
            EXPECT_EQ(group.member("faulty")->exceptionCount, 6);
            EXPECT_TRUE(mine->is_suspended());
            EXPECT_EQ(logs[0], logs[1]);
            EXPECT_FALSE(logs[0].empty());
            for (const KSSharedPtr<Faulty>& f : steady)
                EXPECT_EQ(f->steps.size(), 30u);
        }
}

// Components that the walk calls through their own step (filters, controllers, logic and
// flip-flops) and one through the table, suspended and resumed between frames and before
// the first: they run, stop and carry their time exactly as the same components in a
// subsystem group.
TEST(Autopilot, SuspendedComponentsRunAsInAGroup)
{
    const char* elements[] = {
        "<filter><type>exponential</type><filter-time>0.5</filter-time><input>/in</input><output>/SIDE/f</output></filter>",
        "<filter><type>gain</type><gain>2</gain><input>/in</input><output>/SIDE/g</output>"
        "<enable><prop>/on</prop></enable></filter>",
        "<pid-controller><input>/in</input><reference>/ref</reference><output>/SIDE/p</output>"
        "<config><Kp>0.5</Kp><Ti>2</Ti><u_min>-1</u_min><u_max>1</u_max></config></pid-controller>",
        "<logic><input><greater-than><property>/in</property><value>0.2</value></greater-than></input>"
        "<output>/SIDE/l</output></logic>",
        "<flipflop><type>T</type><clock><greater-than><property>/in</property><value>0</value></greater-than></clock>"
        "<output>/SIDE/t</output></flipflop>",
        "<pi-simple-controller><input>/in</input><reference>/ref</reference><output>/SIDE/s</output>"
        "<config><Kp>0.5</Kp><Ki>0.1</Ki></config></pi-simple-controller>",
    };
    const char* outputs[] = {"f", "g", "p", "l", "t", "s"};
    Harness h;
    KSSharedPtr<Autopilot> ap = makeAutopilot(h, "");
    KSSubsystemGroup group;
    std::vector<KSSharedPtr<Component>> mine, theirs;
    for (const char* element : elements) {
        const std::string xml = element;
        const std::string name = h.element(xml)->getNameString();
        for (const char* side : {"/a", "/b"}) {
            std::string text = xml;
            text.replace(text.find("/SIDE"), 5, side);
            KSSharedPtr<Component> c = componentFactory(name)->create(h.root(), h.element(text));
            (side[1] == 'a' ? mine : theirs).push_back(c);
        }
    }
    for (size_t i = 0; i < mine.size(); ++i) {
        ap->addComponent(mine[i].get(), 0);
        group.set_subsystem("c" + std::to_string(i), theirs[i]);
    }
    // One of each pair suspended before the first frame.
    mine[0]->suspend();
    theirs[0]->suspend();
    ap->init();
    group.init();
    h.set("/ref", 0.3);
    for (int frame = 0; frame < 60; ++frame) {
        h.set("/in", 0.5 * std::sin(0.37 * frame));
        h.setBool("/on", frame % 9 < 6);
        for (size_t i = 0; i < mine.size(); ++i) {
            // Each component suspended for a while and resumed, at its own frames.
            const int at = frame - int(3 * i);
            if (at == 10 || at == 31) {
                mine[i]->suspend();
                theirs[i]->suspend();
            } else if (at == 17 || at == 40 || (i == 0 && frame == 5)) {
                mine[i]->resume();
                theirs[i]->resume();
            }
        }
        const double dt = 0.01 * (1 + frame % 3);
        ap->update(dt);
        group.update(dt);
        for (const char* out : outputs)
            ASSERT_EQ(h.node(std::string("/a/") + out)->getStringValue(), std::string(h.node(std::string("/b/") + out)->getStringValue()))
                << out << " frame " << frame;
    }
}

/// Keeps the step of every frame it runs and then does what it is told to at that frame.
class Scripted : public Component
{
public:
    using Component::update;
    void update(bool firstTime, double dt) override
    {
        steps.push_back(dt);
        if (script)
            script(frame);
    }
    std::vector<double> steps;
    std::function<void(int)> script;
    int frame = 0;
};

// Components suspended and resumed during a walk by the components before and after them
// and by themselves, one failing and one letting out what a group does not catch after
// suspending itself, and one removed between frames: each runs, carries its time and fails
// in the autopilot's walk exactly as in a subsystem group.
TEST(Autopilot, MembersSuspendedDuringAWalkRunAsInAGroup)
{
    Harness h;
    KSSharedPtr<Autopilot> ap = makeAutopilot(h, "");
    KSSubsystemGroup group;
    constexpr int kCount = 6; // five after the removal: the walk's odd and even forms
    std::vector<KSSharedPtr<Scripted>> sides[2];
    for (int side = 0; side < 2; ++side)
        for (int i = 0; i < kCount; ++i) {
            KSSharedPtr<Scripted> c = new Scripted;
            c->setName("k" + std::to_string(i));
            sides[side].push_back(c);
            addToSide(side, *ap, group, c->getName(), c);
        }
    for (auto& k : sides) {
        k[2]->script = [&k](int frame) {
            switch (frame) {
            case 5: k[4]->suspend(); break; // a later one
            case 9: k[4]->resume(); break;
            case 12: k[0]->suspend(); break; // an earlier one
            case 15: k[0]->resume(); break;
            case 20: k[2]->suspend(); break; // itself
            }
        };
        k[3]->script = [&k](int frame) {
            switch (frame) {
            case 25: k[2]->resume(); break;
            case 30: k[1]->suspend(), k[1]->resume(); break; // after its turn
            case 33: k[4]->suspend(), k[4]->resume(); break; // before its turn
            case 39: k[3]->suspend(); throw std::runtime_error("not a group's to catch");
            }
        };
        k[1]->script = [&k](int frame) {
            if (frame == 36) {
                k[1]->suspend();
                throw ks_exception("failed after suspending itself");
            }
        };
    }
    ap->init();
    group.init();
    std::vector<std::string> logs[2];
    for (int frame = 0; frame < 40; ++frame) {
        if (frame == 38) {
            ASSERT_TRUE(ap->remove_subsystem("k0"));
            ASSERT_TRUE(group.remove_subsystem("k0"));
        }
        const double dt = 0.01 * (1 + frame % 3);
        for (int side = 0; side < 2; ++side) {
            for (auto& c : sides[side])
                c->frame = frame;
            GeneralLog log;
            KSSubsystemGroup& g = side == 0 ? static_cast<KSSubsystemGroup&>(*ap) : group;
            if (frame == 39)
                EXPECT_THROW(g.update(dt), std::runtime_error);
            else
                g.update(dt);
            for (const std::string& text : log.take())
                logs[side].push_back(text);
        }
        for (int i = 0; i < kCount; ++i) {
            ASSERT_EQ(sides[0][i]->steps, sides[1][i]->steps) << "k" << i << " frame " << frame;
            ASSERT_EQ(sides[0][i]->is_suspended(), sides[1][i]->is_suspended()) << "k" << i << " frame " << frame;
        }
    }
    for (const char* name : {"k1", "k2", "k3", "k4", "k5"}) {
        EXPECT_EQ(ap->member(name)->elapsed_sec, group.member(name)->elapsed_sec) << name;
        EXPECT_EQ(ap->member(name)->exceptionCount, group.member(name)->exceptionCount) << name;
    }
    EXPECT_EQ(ap->member("k1")->exceptionCount, 1);
    EXPECT_GT(ap->member("k3")->elapsed_sec, 0.0);
    EXPECT_EQ(logs[0], logs[1]);
    EXPECT_FALSE(logs[0].empty());
}

// A text and a flag read through accessors that count their reads.
struct CountedMode
{
    std::string text = "dg-heading-hold";
    bool flag = false;
    mutable int reads = 0;
    const char* getText() const
    {
        ++reads;
        return text.c_str();
    }
    bool getFlag() const
    {
        ++reads;
        return flag;
    }
};

// Components of every kind, each under enable rules of every form toggling (texts tied and
// plain, flags tied and plain, a condition), in an autopilot's walk against the same in a
// plain subsystem group: the same outputs every frame, and each rule read as often, so that
// a component disabled with nothing to do and enabled again tests its rule once a frame, and
// a rule read in place where it can be reads a tied node once.
TEST(Autopilot, EnableRulesTestOnceAFrameAsInAGroup)
{
    const char* kinds[] = {
        "<filter><type>gain</type><gain>2</gain><input>/in</input><output>/SIDE/out</output>ENABLE</filter>",
        "<filter><type>exponential</type><filter-time>0.5</filter-time><input>/in</input><output>/SIDE/out</output>"
        "ENABLE</filter>",
        "<pid-controller><input>/in</input><reference>/ref</reference><output>/SIDE/out</output>ENABLE"
        "<config><Kp>0.5</Kp><Ti>2</Ti><u_min>-1</u_min><u_max>1</u_max></config></pid-controller>",
        "<pi-simple-controller><input>/in</input><reference>/ref</reference><output>/SIDE/out</output>ENABLE"
        "<config><Kp>0.5</Kp><Ki>0.1</Ki></config></pi-simple-controller>",
        "<logic><input><greater-than><property>/in</property><value>0</value></greater-than></input>"
        "<output>/SIDE/out</output>ENABLE</logic>",
        "<flipflop><type>T</type><clock><greater-than><property>/in</property><value>0</value></greater-than></clock>"
        "<output>/SIDE/out</output>ENABLE</flipflop>",
    };
    const char* rules[] = {
        "<enable><prop>/SIDE/tied</prop><value>dg-heading-hold</value></enable>",
        "<enable><prop>/SIDE/mode</prop><value>wing-leveler</value></enable>",
        "<enable><prop>/SIDE/tied-flag</prop></enable>",
        "<enable><prop>/SIDE/flag</prop><value>false</value></enable>",
        "<enable><condition><equals><property>/SIDE/tied</property><value>wing-leveler</value></equals></condition>"
        "</enable>",
        // A mode set only when it changes (its kept answers stand between), in conditions
        // whose leaves are all read in place and in one whose tied flag follows two such
        // leaves; a flag without a value until frame 40.
        "<enable><prop>/SIDE/kept-mode</prop><value>wing-leveler</value></enable>",
        "<enable><condition><and><equals><property>/SIDE/kept-mode</property><value>wing-leveler</value></equals>"
        "<property>/SIDE/flag</property></and></condition></enable>",
        "<enable><condition><property>/SIDE/flag</property></condition></enable>",
        "<enable><condition><or><equals><property>/SIDE/kept-mode</property><value>x</value></equals>"
        "<not><property>/SIDE/flag</property></not><property>/SIDE/tied-flag</property></or></condition></enable>",
        "<enable><prop>/SIDE/late</prop></enable>",
    };
    Harness h;
    KSSharedPtr<Autopilot> ap = makeAutopilot(h, "");
    KSSubsystemGroup group;
    CountedMode counted[2];
    std::vector<std::string> outputs;
    for (int side = 0; side < 2; ++side) {
        const std::string base = side == 0 ? "/a" : "/b";
        ASSERT_TRUE(h.node(base + "/tied")->tie(
            KSRawValueMethods<CountedMode, const char*>(counted[side], &CountedMode::getText), false));
        ASSERT_TRUE(h.node(base + "/tied-flag")->tie(
            KSRawValueMethods<CountedMode, bool>(counted[side], &CountedMode::getFlag), false));
    }
    int n = 0;
    for (const char* kind : kinds)
        for (const char* rule : rules) {
            const std::string name = "c" + std::to_string(n++);
            for (int side = 0; side < 2; ++side) {
                std::string text = kind;
                text.replace(text.find("ENABLE"), 6, rule);
                const std::string base = (side == 0 ? "/a/" : "/b/") + name;
                text.replace(text.find("/SIDE/out"), 9, base);
                const std::string sideRoot = side == 0 ? "/a" : "/b";
                for (size_t at = text.find("/SIDE"); at != std::string::npos; at = text.find("/SIDE"))
                    text.replace(at, 5, sideRoot);
                const KSPropertyNode* element = h.element(text);
                KSSharedPtr<Component> c = componentFactory(element->getNameString())->create(h.root(), element);
                addToSide(side, *ap, group, name, c);
            }
            outputs.push_back(name);
        }
    ap->init();
    group.init();
    h.set("/ref", 0.3);
    const char* modes[] = {"dg-heading-hold", "wing-leveler", "dg-heading-hold", "x", "wing-leveler"};
    for (int frame = 0; frame < 80; ++frame) {
        h.set("/in", 0.5 * std::sin(0.37 * frame));
        for (int side = 0; side < 2; ++side) {
            const std::string base = side == 0 ? "/a" : "/b";
            counted[side].text = modes[(frame / 3) % 5];
            counted[side].flag = frame % 7 < 3;
            h.node(base + "/mode")->setStringValue(modes[(frame / 4) % 5]);
            h.setBool(base + "/flag", frame % 5 < 2);
            if (frame % 6 == 0)
                h.node(base + "/kept-mode")->setStringValue(modes[(frame / 6) % 5]);
            if (frame >= 40)
                h.setBool(base + "/late", frame % 3 == 0);
        }
        ap->update(0.05);
        group.update(0.05);
        for (const std::string& out : outputs)
            ASSERT_EQ(h.node("/a/" + out)->getStringValue(), std::string(h.node("/b/" + out)->getStringValue()))
                << out << " frame " << frame;
        ASSERT_EQ(counted[0].reads, counted[1].reads) << "frame " << frame;
    }
    EXPECT_GT(counted[0].reads, 0);
    for (const char* base : {"/a", "/b"}) {
        h.node(std::string(base) + "/tied")->untie();
        h.node(std::string(base) + "/tied-flag")->untie();
    }
}

// Components whose enable rule is configured again, to another form, after an autopilot's
// walk took their steps (a flag, a bool's text, a mode's text, a condition), and controllers
// whose beta is: the walk follows the configuration of the moment, as a plain subsystem
// group does, output for output.
TEST(Autopilot, RulesConfiguredAgainAfterTheWalkTookItsSteps)
{
    const char* kinds[] = {
        "<pid-controller><input>/in</input><reference>/ref</reference><output>/SIDE/out</output>"
        "<config><Kp>0.5</Kp><Ti>2</Ti><u_min>-1</u_min><u_max>1</u_max></config></pid-controller>",
        "<pid-controller><input><property>/in</property><scale>3</scale></input><reference>/ref</reference>"
        "<output>/SIDE/out</output><config><Kp>0.5</Kp><Ti>2</Ti><u_min>-1</u_min><u_max>1</u_max></config>"
        "</pid-controller>",
        "<pid-controller><input>/in</input><reference>/ref</reference><output>/SIDE/out</output>"
        "<config><Kp><prop>/kp</prop></Kp><Ti>2</Ti><Td>0.2</Td><u_min>-1</u_min><u_max>1</u_max></config>"
        "</pid-controller>",
        "<pid-controller><input><property>/in</property><scale>-2</scale></input><reference>/ref</reference>"
        "<output>/SIDE/out</output><beta>0.6</beta>"
        "<config><Kp>0.5</Kp><Ti>2</Ti><u_min>-1</u_min><u_max>1</u_max></config></pid-controller>",
        "<pid-controller><input><property>/in</property><abs>true</abs></input><reference>/ref</reference>"
        "<output>/SIDE/out</output><config><Kp>0.5</Kp><Ti>2</Ti><u_min>-1</u_min><u_max>1</u_max></config>"
        "</pid-controller>",
        "<logic><input><greater-than><property>/in</property><value>0</value></greater-than></input>"
        "<output>/SIDE/out</output></logic>",
        "<filter><type>gain</type><gain>2</gain><input>/in</input><output>/SIDE/out</output></filter>",
    };
    // In this order: what a rule configures stays until configured again, and a condition
    // wins over the property once it is there.
    const char* rules[] = {
        "<enable><prop>/SIDE/flag</prop></enable>",
        "<enable><value>false</value></enable>",
        "<enable><prop>/SIDE/mode</prop><value>wing-leveler</value></enable>",
        "<enable><prop>/SIDE/flag</prop><value>true</value></enable>",
        "<enable><condition><not><property>/SIDE/flag</property></not></condition></enable>",
    };
    Harness h;
    h.set("/kp", 0.4);
    h.set("/ref", 0.3);
    KSSharedPtr<Autopilot> ap = makeAutopilot(h, "");
    KSSubsystemGroup group;
    std::vector<KSSharedPtr<Component>> components[2];
    auto sided = [](std::string text, const std::string& side) {
        for (size_t at = text.find("/SIDE"); at != std::string::npos; at = text.find("/SIDE"))
            text.replace(at, 5, side);
        return text;
    };
    for (size_t k = 0; k < std::size(kinds); ++k)
        for (int side = 0; side < 2; ++side) {
            const std::string root = (side == 0 ? "/a/c" : "/b/c") + std::to_string(k);
            std::string text = kinds[k];
            text.insert(text.find('>') + 1, rules[0]);
            const KSPropertyNode* element = h.element(sided(text, root));
            KSSharedPtr<Component> c = componentFactory(element->getNameString())->create(h.root(), element);
            addToSide(side, *ap, group, "c" + std::to_string(k), c);
            components[side].push_back(c);
        }
    ap->init();
    group.init();
    const char* modes[] = {"wing-leveler", "dg-heading-hold", "wing-leveler", "x"};
    for (int frame = 0; frame < 90; ++frame) {
        h.set("/in", 0.5 * std::sin(0.37 * frame));
        if (frame % 20 == 10) // a rule of the next form, for every component on both sides
            for (int side = 0; side < 2; ++side)
                for (size_t k = 0; k < std::size(kinds); ++k) {
                    const std::string root = (side == 0 ? "/a/c" : "/b/c") + std::to_string(k);
                    const KSPropertyNode* enable =
                        h.element("<PropertyList>" + sided(rules[frame / 20 + 1], root) + "</PropertyList>")->getChild(0);
                    components[side][k]->configure(enable, "enable", h.root());
                    if (frame == 50 && k < 5) // and a beta of its own for each controller
                        components[side][k]->configure(h.element("<beta>0.7</beta>"), "beta", h.root());
                }
        for (size_t k = 0; k < std::size(kinds); ++k)
            for (int side = 0; side < 2; ++side) {
                const std::string root = (side == 0 ? "/a/c" : "/b/c") + std::to_string(k);
                h.setBool(root + "/flag", (frame + int(k)) % 7 < 4);
                h.node(root + "/mode")->setStringValue(modes[(frame / 3 + int(k)) % 4]);
            }
        ap->update(0.05);
        group.update(0.05);
        for (size_t k = 0; k < std::size(kinds); ++k) {
            const std::string out = "c" + std::to_string(k) + "/out";
            ASSERT_EQ(h.node("/a/" + out)->getStringValue(), std::string(h.node("/b/" + out)->getStringValue()))
                << kinds[k] << " frame " << frame;
        }
    }
}

// Gates without an enable rule in an autopilot's walk (which reads an input in place where it
// reads no getter) against the same in a plain subsystem group: inputs of mode texts set now
// and then and of flags, of a tied text, of a number, none; inverted gates and outputs, two
// outputs; an output and an input configured after the walk took the steps. The same outputs
// every frame, and the tied text read as often.
TEST(Autopilot, GatesWithoutARuleStepAsInAGroup)
{
    const char* gates[] = {
        "<logic><input><or><equals><property>/SIDE/mode</property><value>x</value></equals>"
        "<property>/SIDE/flag</property></or></input><output>/SIDE/OUT</output></logic>",
        "<logic><input><and><equals><property>/SIDE/mode</property><value>wing-leveler</value></equals>"
        "<not><property>/SIDE/flag</property></not></and></input><inverted>true</inverted>"
        "<output><property>/SIDE/OUT</property><inverted>true</inverted></output></logic>",
        "<logic><input><equals><property>/SIDE/tied</property><value>wing-leveler</value></equals></input>"
        "<output>/SIDE/OUT</output></logic>",
        "<logic><input><greater-than><property>/in</property><value>0</value></greater-than></input>"
        "<output>/SIDE/OUT</output></logic>",
        "<logic><input><property>/SIDE/flag</property></input><output>/SIDE/OUT</output>"
        "<output><name>second</name><property>/SIDE/OUT-too</property><inverted>true</inverted></output></logic>",
        "<logic><output>/SIDE/OUT</output><inverted>true</inverted></logic>",
        "<logic><input><property>/SIDE/never-set</property></input><output>/SIDE/OUT</output></logic>",
    };
    Harness h;
    KSSharedPtr<Autopilot> ap = makeAutopilot(h, "");
    KSSubsystemGroup group;
    std::vector<KSSharedPtr<Component>> gateOf[2];
    CountedMode counted[2];
    for (int side = 0; side < 2; ++side) {
        const std::string base = side == 0 ? "/a" : "/b";
        ASSERT_TRUE(h.node(base + "/tied")->tie(
            KSRawValueMethods<CountedMode, const char*>(counted[side], &CountedMode::getText), false));
    }
    for (size_t g = 0; g < std::size(gates); ++g)
        for (int side = 0; side < 2; ++side) {
            std::string text = gates[g];
            const std::string out = "out" + std::to_string(g);
            for (size_t at = text.find("OUT"); at != std::string::npos; at = text.find("OUT"))
                text.replace(at, 3, out);
            for (size_t at = text.find("/SIDE"); at != std::string::npos; at = text.find("/SIDE"))
                text.replace(at, 5, side == 0 ? "/a" : "/b");
            const KSPropertyNode* element = h.element(text);
            KSSharedPtr<Component> c = componentFactory(element->getNameString())->create(h.root(), element);
            addToSide(side, *ap, group, "g" + std::to_string(g), c);
            gateOf[side].push_back(c);
        }
    ap->init();
    group.init();
    const char* modes[] = {"wing-leveler", "x", "dg-heading-hold", "wing-leveler", "x"};
    for (int frame = 0; frame < 60; ++frame) {
        h.set("/in", std::sin(0.37 * frame));
        if (frame == 30) // a second output for the first gate, an input for the one without
            for (int side = 0; side < 2; ++side) {
                const std::string base = side == 0 ? "/a" : "/b";
                const KSPropertyNode* more = h.element("<PropertyList><output><name>z</name><property>" + base +
                                                       "/out0-too</property></output></PropertyList>")->getChild(0);
                gateOf[side][0]->configure(more, "output", h.root());
                const KSPropertyNode* input = h.element("<PropertyList><input><property>" + base +
                                                        "/flag</property></input></PropertyList>")->getChild(0);
                gateOf[side][5]->configure(input, "input", h.root());
            }
        for (const char* base : {"/a", "/b"}) {
            if (frame % 4 == 0)
                h.node(std::string(base) + "/mode")->setStringValue(modes[(frame / 4) % 5]);
            h.setBool(std::string(base) + "/flag", frame % 7 < 3);
        }
        for (CountedMode& c : counted)
            c.text = modes[(frame / 3) % 5];
        ap->update(0.05);
        group.update(0.05);
        for (size_t g = 0; g < std::size(gates); ++g)
            for (const std::string out : {"/out" + std::to_string(g), "/out" + std::to_string(g) + "-too"})
                ASSERT_EQ(h.node("/a" + out)->getStringValue(), std::string(h.node("/b" + out)->getStringValue()))
                    << gates[g] << " frame " << frame;
        ASSERT_EQ(counted[0].reads, counted[1].reads) << "frame " << frame;
    }
    EXPECT_GT(counted[0].reads, 0);
    for (const char* base : {"/a", "/b"})
        h.node(std::string(base) + "/tied")->untie();
}

// The petrel's autopilot file in an autopilot's walk (where each gain filter of one output
// steps through a record of its own) against the same file's components in a plain
// subsystem group: every output the same, bit for bit, and the same reports, every frame,
// through each mode, near-miss names, the heading's wrap, altitudes from -1000 to 25000 ft,
// both instrument fallbacks, the GPS and nav 1 engaging and a spell of NaN airspeed.
TEST(Autopilot, PetrelFileRunsAsInAGroup)
{
    std::ifstream in(std::string(VANESIM_SOURCE_DATA_DIR) + "/Aircraft/petrel/Systems/autopilot.xml", std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    ASSERT_FALSE(file.str().empty());
    // The file's /autopilot and /controls below `base`.
    auto moved = [&](const std::string& base) {
        std::string text = file.str();
        for (const std::string from : {"/autopilot/", "/controls/"}) {
            const std::string to = base + from;
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        }
        KSSharedPtr<KSPropertyNode> config(new KSPropertyNode);
        readProperties(text.data(), int(text.size()), config.get());
        return config;
    };
    Harness h;
    const KSSharedPtr<KSPropertyNode> mine = moved("/a"), theirs = moved("/b");
    KSSharedPtr<Autopilot> ap = new Autopilot(h.node("/sim/systems/autopilot"), mine.get());
    KSSubsystemGroup group;
    for (int i = 0; i < theirs->nChildren(); ++i) {
        const KSPropertyNode* element = theirs->getChild(i);
        group.set_subsystem("c" + std::to_string(i), componentFactory(element->getNameString())->create(h.root(), element));
    }
    ASSERT_EQ(ap->member_names().size(), size_t(group.member_names().size()));
    ap->bind();
    ap->init();
    group.init();

    const char* headings[] = {"dg-heading-hold", "wing-leveler", "nav1-hold", "gps-true-heading-hold",
                              "dg-heading-hol", ""};
    const char* altitudes[] = {"altitude-hold", "vertical-speed-hold", "", "altitude-hol"};
    auto both = [&](const std::string& path, auto set) {
        for (const char* base : {"/a", "/b"})
            set(h.node(base + path));
    };
    // Every value below /a against its twin below /b.
    std::function<void(const KSPropertyNode*, const std::string&, int)> compare =
        [&](const KSPropertyNode* a, const std::string& path, int frame) {
            for (int i = 0; i < a->nChildren(); ++i) {
                const KSPropertyNode* child = a->getChild(i);
                const std::string p = path + "/" + child->getNameString() + "[" + std::to_string(child->getIndex()) + "]";
                if (child->nChildren()) {
                    compare(child, p, frame);
                    continue;
                }
                const KSPropertyNode* twin = h.node("/b" + p);
                ASSERT_EQ(std::bit_cast<uint64_t>(child->getDoubleValue()), std::bit_cast<uint64_t>(twin->getDoubleValue()))
                    << p << " frame " << frame << ": " << child->getDoubleValue() << " against " << twin->getDoubleValue();
                ASSERT_STREQ(child->getStringValue(), twin->getStringValue()) << p << " frame " << frame;
            }
        };
    AutopilotLog log;
    constexpr int kFrames = 2400;
    for (int frame = 0; frame < kFrames; ++frame) {
        const double t = frame / 120.0;
        const int phase = frame / 100;
        both("/autopilot/locks/heading", [&](KSPropertyNode* n) { n->setStringValue(headings[phase % 6]); });
        both("/autopilot/locks/altitude", [&](KSPropertyNode* n) { n->setStringValue(altitudes[(phase / 2) % 4]); });
        both("/autopilot/locks/speed", [&](KSPropertyNode* n) { n->setStringValue(phase % 5 < 3 ? "speed-with-throttle" : ""); });
        both("/autopilot/settings/heading-bug-deg", [&](KSPropertyNode* n) { n->setDoubleValue(phase % 4 < 2 ? 90 : 355); });
        both("/autopilot/settings/target-altitude-ft", [&](KSPropertyNode* n) { n->setDoubleValue(phase % 3 ? 4000 : -500); });
        both("/autopilot/settings/vertical-speed-fpm", [&](KSPropertyNode* n) { n->setDoubleValue(phase % 7 < 4 ? 500 : -700); });
        both("/autopilot/settings/target-speed-kt", [&](KSPropertyNode* n) { n->setDoubleValue(100); });
        both("/autopilot/settings/true-heading-deg", [&](KSPropertyNode* n) { n->setDoubleValue(270); });
        both("/autopilot/settings/gps-driving-true-heading", [&](KSPropertyNode* n) { n->setBoolValue(phase % 8 < 5); });
        h.setBool("/instrumentation/nav[0]/in-range", phase % 9 < 6);
        h.set("/instrumentation/nav[0]/radials/target-auto-hdg-deg", 45 + 10 * std::sin(0.2 * t));
        h.setBool("/instrumentation/heading-indicator/serviceable", phase % 5 != 1);
        h.set("/instrumentation/heading-indicator/spin", phase % 10 == 3 ? 0.5 : 1.0);
        h.set("/instrumentation/heading-indicator/heading-bug-error-deg", 30 * std::sin(0.3 * t));
        h.setBool("/instrumentation/altimeter/serviceable", phase % 6 != 2);
        h.set("/instrumentation/altimeter/indicated-altitude-ft", 3000 + 150 * t);
        h.set("/orientation/roll-deg", 25 * std::sin(0.4 * t));
        h.set("/orientation/roll-rate-degps", 4 * std::cos(0.4 * t));
        h.set("/orientation/pitch-deg", 3 + 4 * std::sin(0.1 * t));
        h.set("/orientation/heading-deg", std::fmod(350 + 7 * t, 360.0));
        h.set("/position/altitude-ft", -1000 + 26000.0 * frame / kFrames);
        h.set("/velocities/vertical-speed-fps", 10 * std::sin(0.25 * t));
        h.set("/velocities/airspeed-kt", frame >= 1700 && frame < 1710 ? std::nan("") : 100 + 15 * std::sin(0.05 * t));
        KS_LOG(KS_AUTOPILOT, KS_ALERT, "walk " << frame);
        ap->update(1 / 120.0);
        KS_LOG(KS_AUTOPILOT, KS_ALERT, "group " << frame);
        group.update(1 / 120.0);
        compare(h.node("/a"), "", frame);
        if (HasFatalFailure())
            return;
    }
    // Each frame's reports of the two, the walk's paths moved below /b.
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> reports;
    std::vector<std::string>* into = nullptr;
    size_t nan = 0;
    for (std::string text : log.texts()) {
        if (text.starts_with("walk ")) {
            reports.emplace_back();
            into = &reports.back().first;
        } else if (text.starts_with("group ")) {
            into = &reports.back().second;
        } else if (into) {
            for (size_t at = text.find("/a/"); at != std::string::npos; at = text.find("/a/", at + 3))
                text.replace(at, 3, "/b/");
            nan += into == &reports.back().first && text.find("NaN") != std::string::npos;
            into->push_back(text);
        }
    }
    ASSERT_EQ(reports.size(), size_t(kFrames));
    EXPECT_GT(nan, 0u);
    for (size_t i = 0; i < reports.size(); ++i)
        ASSERT_EQ(reports[i].first, reports[i].second) << "frame " << i;
}

TEST(Autopilot, StateMachineRunsAsAMember)
{
    Harness h;
    KSSharedPtr<Autopilot> ap = makeAutopilot(
        h, "<state-machine><branch>/sm</branch><state><name>idle</name></state><state><name>armed</name></state>"
           "<transition><target>armed</target><condition><property>/go</property></condition></transition>"
           "</state-machine>");
    ASSERT_EQ(ap->member_names(), std::vector<std::string>{"unnamed_component_0"});
    ap->bind();
    ap->init();
    ap->update(0.1);
    EXPECT_STREQ(h.node("/sm/current-name")->getStringValue(), "idle");
    h.setBool("/go", true);
    ap->update(0.1);
    EXPECT_STREQ(h.node("/sm/current-name")->getStringValue(), "armed");
    EXPECT_THROW(makeAutopilot(h, "<state-machine><branch>/sm2</branch></state-machine>"), ks_exception);
}

// A PI controller closing the loop around an exponential filter as the plant, in file order,
// from rest: (s + 2) / (s^2 + 1.5 s + 2) for Kp 2, Ti 0.5 and a plant time of 2 s.
std::string loop(double kp, double ti)
{
    std::ostringstream xml;
    xml.precision(17);
    xml << "<pid-controller><name>controller</name><input>/plant/y</input><reference>/plant/r</reference>"
           "<output>/plant/u</output><config><Kp>"
        << kp << "</Kp><Ti>" << ti
        << "</Ti><u_min>-10</u_min><u_max>10</u_max></config></pid-controller>"
           "<filter><name>plant</name><type>exponential</type><filter-time>2</filter-time><input>/plant/u</input>"
           "<output>/plant/y</output><initialize-to>none</initialize-to></filter>";
    return xml.str();
}

TEST(Autopilot, ClosedLoopFollowsItsLinearModel)
{
    keelson::testing::ScratchFolder dir;
    ASSERT_EQ(runTool("/usr/bin/python3 " + quoted(std::string(KS_TEST_DIR) + "/step_reference.py") + " > " +
                      quoted(dir / "step")),
              0);
    std::ifstream in(dir / "step");
    Harness h;
    KSSharedPtr<Autopilot> ap = makeAutopilot(h, loop(2, 0.5));
    ap->bind();
    ap->init();
    h.set("/plant/r", 1);
    double t, expected, peak = 0, peakTime = 0;
    int samples = 0;
    while (in >> t >> expected) {
        ap->update(0.01);
        const double y = h.get("/plant/y");
        ASSERT_NEAR(y, expected, 0.01) << "t " << t;
        if (y > peak) {
            peak = y;
            peakTime = t;
        }
        ++samples;
    }
    EXPECT_EQ(samples, 2000);
    EXPECT_NEAR(peak, 1.196, 0.01);
    EXPECT_NEAR(peakTime, 1.98, 0.05);

    Harness h2;
    KSSharedPtr<Autopilot> first = makeAutopilot(h2, loop(1, 2));
    first->bind();
    first->init();
    h2.set("/plant/r", 1);
    for (int i = 1; i <= 2000; ++i) {
        first->update(0.01);
        ASSERT_NEAR(h2.get("/plant/y"), 1 - std::exp(-0.01 * i / 2), 0.002) << i;
    }
}

// ---- The groups ---------------------------------------------------------------------------

class GroupTest : public ::testing::Test
{
protected:
    /// Writes a file into the scratch folder, which the resource manager searches.
    std::string file(const std::string& name, const std::string& text)
    {
        std::ofstream(dir / name) << text;
        return name;
    }
    void entry(const char* kind, int index, const std::string& path, const char* name = nullptr)
    {
        KSPropertyNode* e = h.node("/sim/systems")->getChild(kind, index, true);
        e->setStringValue("path", path);
        if (name)
            e->setStringValue("name", name);
    }
    void SetUp() override
    {
        provider = std::make_unique<keelson::BasePathProvider>(KSPath(dir.path()), 100);
        keelson::ResourceManager::instance()->addProvider(provider.get());
    }
    void TearDown() override { keelson::ResourceManager::instance()->removeProvider(provider.get()); }

    keelson::testing::ScratchFolder dir;
    Harness h;
    std::unique_ptr<keelson::BasePathProvider> provider;
};

TEST_F(GroupTest, EntriesBecomeAutopilots)
{
    const std::string ok = file("ok.xml", "<PropertyList><update-interval-secs>0.25</update-interval-secs>"
                                          "<filter><name>f</name><type>gain</type><input>/in</input>"
                                          "<output>/out</output></filter></PropertyList>");
    file("bad.xml", "<PropertyList><filter>");
    file("nostates.xml", "<PropertyList><state-machine/></PropertyList>");
    entry("autopilot", 0, ok, "ap");
    entry("autopilot", 1, ok, "ap");
    entry("autopilot", 2, ok);
    entry("autopilot", 3, "missing.xml");
    entry("autopilot", 4, "bad.xml");
    entry("autopilot", 5, "nostates.xml");
    h.node("/sim/systems")->getChild("autopilot", 6, true)->setStringValue("name", "no path");
    entry("autopilot", 7, "/etc/passwd");
    entry("autopilot", 8, "../../" + ok);
    entry("property-rule", 0, ok, "rule");

    AutopilotLog log;
    KSSharedPtr<AVXMLAutopilotGroup> group = AVXMLAutopilotGroup::createInstance("autopilot");
    group->bind();
    group->init();
    EXPECT_EQ(group->member_names(), (std::vector<std::string>{"ap", "ap_0", "unnamed_autopilot_2"}));
    const std::vector<std::string> texts = log.texts();
    auto has = [&](const std::string& prefix) {
        return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(has("Duplicate autopilot configuration name ap, renamed to ap_0"));
    EXPECT_TRUE(has("Cannot find property-rule configuration file 'missing.xml'."));
    EXPECT_TRUE(has("Failed to load property-rule configuration: Path \"" + dir / "bad.xml" + "\": "));
    EXPECT_TRUE(has("Failed to load property-rule configuration: Path \"" + dir / "nostates.xml" +
                    "\": Fewer than two state elements found."));
    EXPECT_TRUE(has("No configuration file specified for this autopilot!"));
    EXPECT_TRUE(has("Refusing property-rule configuration file '/etc/passwd': outside the aircraft, data and add-on folders."));
    EXPECT_TRUE(has("Refusing property-rule configuration file '../../ok.xml'"));

    // The whole autopilot runs at its own interval, each component with the summed step.
    h.set("/in", 3);
    group->update(0.1);
    group->update(0.1);
    EXPECT_EQ(h.get("/out"), 0.0);
    group->update(0.1);
    EXPECT_EQ(h.get("/out"), 3.0);

    // reinit after a path change holds exactly the new files.
    const std::string other = file("other.xml", "<PropertyList><logic><name>g</name></logic></PropertyList>");
    h.node("/sim/systems")->removeChild("autopilot", 1);
    h.node("/sim/systems")->removeChild("autopilot", 2);
    h.node("/sim/systems/autopilot")->setStringValue("path", other);
    group->reinit();
    EXPECT_EQ(group->member_names(), std::vector<std::string>{"ap"});
    auto* ap = dynamic_cast<Autopilot*>(group->get_subsystem("ap"));
    ASSERT_TRUE(ap);
    EXPECT_EQ(ap->member_names(), std::vector<std::string>{"g"});

    AutopilotLog removal;
    group->removeAutopilot("nothing");
    group->removeAutopilot("ap");
    EXPECT_TRUE(group->member_names().empty());
    EXPECT_EQ(removal.texts(), std::vector<std::string>{"CAN NOT remove unknown autopilot 'nothing'"});
    group->unbind();
}

TEST_F(GroupTest, DuplicateAddIsRefused)
{
    KSSharedPtr<AVXMLAutopilotGroup> group = AVXMLAutopilotGroup::createInstance("property-rule");
    KSSharedPtr<KSPropertyNode> config(new KSPropertyNode);
    AutopilotLog log;
    group->addAutopilot("r", h.node("/sim/systems/property-rule"), config.get());
    group->addAutopilot("r", h.node("/sim/systems/property-rule"), config.get());
    EXPECT_EQ(group->member_names(), std::vector<std::string>{"r"});
    EXPECT_EQ(log.texts(), std::vector<std::string>{"NOT adding duplicate property-rule name 'r'"});
}

} // namespace
