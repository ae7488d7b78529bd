/*
 * Checks how subsystems are made from names and how the commands that add, query, remove, reinit,
 * suspend and resume them behave. The factory tests ask for a name and look at the type of the
 * object, or at the exception and the log. The command tests send an argument tree through the
 * command manager, then compare the answer with the state of the subsystem manager. Whether an
 * unlinked subsystem becomes a placeholder or an error is a switch outside the tests' own objects,
 * so a test that changes it must set it back.
 */
#include "src/Main/subsystem_factory.hpp"
#include "src/Main/subsystem_placeholders.hpp"
#include "src/Main/tests/startup_fixture.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/command_mgr.hpp"

namespace {

using avtest::LogCapture;

class SubsystemCommandsTest : public avtest::StartupTest
{
protected:
    void SetUp() override
    {
        // SetUp is virtual, so the base preparation runs only because it is called here.
        StartupTest::SetUp();
        avRegisterSubsystemCommands();
    }

    /// Runs a command with an argument tree given as property-list XML.
    bool run(const std::string& command, const std::string& xml = "<PropertyList/>")
    {
        // Owns the argument tree until execute returns; the command gets a bare pointer to it.
        // With the default XML the tree has no children, which is how the tests send a command
        // without arguments.
        KSPropertyNode_ptr arg(new KSPropertyNode);
        readProperties(xml.data(), int(xml.size()), arg.get());
        return KSCommandMgr::instance()->execute(command, arg.get(), nullptr);
    }
};

// Real subsystems read their configuration from the property tree when they are made.
class SubsystemFactoryTest : public avtest::StartupTest
{
};

TEST_F(SubsystemFactoryTest, MakesEveryNameInTableOrderAndRejectsOthers)
{
    const std::vector<std::string> names = avSubsystemFactoryNames();
    // Pins the size of the table: adding or removing a name means changing this number, and a new
    // first or last entry means changing the two checks below.
    ASSERT_EQ(names.size(), 34u);
    EXPECT_EQ(names.front(), "sound");
    EXPECT_EQ(names.back(), "view-manager");
    for (const std::string& name : names)
        EXPECT_TRUE(avCreateSubsystemByName(name)) << name;

    const KSSharedPtr<KSSubsystem> made = avCreateSubsystemByName("cockpit-displays");
    // A plain pointer into the object that made owns; the cast gives null if the factory returned
    // anything but a placeholder.
    auto* displays = dynamic_cast<AVPlaceholderSubsystem*>(made.get());
    ASSERT_TRUE(displays);
    EXPECT_EQ(displays->className(), "aerovane::CockpitDisplayManager");

    // Names match by exact case, so "HUD" fails although "hud" is known. The empty name is refused
    // like the others, with a message that ends at the colon.
    for (const char* wrong : {"HUD", "Hud", "", "dns", "scenery"}) {
        try {
            avCreateSubsystemByName(wrong);
            // Reached only when nothing was thrown; without it a wrongly accepted name would pass
            // unnoticed. The loop still goes on to the remaining names.
            ADD_FAILURE() << wrong;
        } catch (const ks_range_exception& e) {
            EXPECT_EQ(std::string(e.getMessage()), std::string("unknown subsystem:") + wrong);
            // Wrapped in std::string because EXPECT_EQ on two C strings would compare addresses,
            // not text.
            EXPECT_EQ(std::string(e.getOrigin()), "");
        }
    }
}

TEST(SubsystemFactory, RegisteredTypesComeBeforePlaceholders)
{
    // "ephemeris" has a table entry without code of its own: the registry makes the real one.
    const KSSharedPtr<KSSubsystem> ephemeris = avCreateSubsystemByName("ephemeris");
    EXPECT_FALSE(dynamic_cast<AVPlaceholderSubsystem*>(ephemeris.get()));
    EXPECT_EQ(ephemeris->subsystemId(), "ephemeris");
    // Registered names outside the table are made as well.
    for (const char* name : {"time", "magvar", "ridgelift"}) {
        const KSSharedPtr<KSSubsystem> made = avCreateSubsystemByName(name);
        // Must come before the cast: a null pointer also casts to null and would pass the next
        // check.
        ASSERT_TRUE(made) << name;
        EXPECT_FALSE(dynamic_cast<AVPlaceholderSubsystem*>(made.get())) << name;
    }
    EXPECT_TRUE(dynamic_cast<TimeManager*>(avCreateSubsystemByName("time").get()));
}

TEST(SubsystemFactory, ANameWhoseLibraryIsNotLinkedIsAnError)
{
    // This test program links neither the sound library nor the HTTP server: in the program
    // (placeholders not allowed) their names are refused, not stood in for.
    LogCapture log(KS_ALERT);
    for (const char* name : {"sound", "voice", "view-manager"}) {
        try {
            avCreateSubsystemByName(name);
            ADD_FAILURE() << name;
        } catch (const ks_exception& e) {
            // The message tells a known name without a maker from an unknown name, which gives
            // "unknown subsystem:" instead.
            EXPECT_EQ(std::string(e.getMessage()), std::string("no maker linked for subsystem:") + name);
        }
    }
    EXPECT_THROW(avCreateRegisteredSubsystem("httpd", "aerovane::http::KeelsonHttpd"), ks_exception);
    EXPECT_TRUE(LogCapture::contains(
        log.take(), "subsystem httpd: its maker (aerovane::http::KeelsonHttpd) is not linked into this program"));

    // Every type of the table has its code now: the cockpit displays, whose library this
    // program does not link either, are refused as well; a linked one is real.
    EXPECT_THROW(avCreateSubsystemByName("cockpit-displays"), ks_exception);
    EXPECT_FALSE(dynamic_cast<AVPlaceholderSubsystem*>(avCreateRegisteredSubsystem("ephemeris", "Ephemeris").get()));

    // Where placeholders are allowed (a test of a part of the program), with a warning.
    avAllowUnlinkedSubsystems(true);
    // A second capture, since the first keeps alerts only and was detached by take(). It is
    // destroyed first, so the log levels are restored in reverse order.
    LogCapture warned(KS_WARN);
    const KSSharedPtr<KSSubsystem> voice = avCreateSubsystemByName("voice");
    // Switched off before the assertions: a failing ASSERT_TRUE leaves the test at once, and later
    // tests would then run with placeholders allowed.
    avAllowUnlinkedSubsystems(false);
    auto* standIn = dynamic_cast<AVPlaceholderSubsystem*>(voice.get());
    ASSERT_TRUE(standIn);
    EXPECT_EQ(standIn->className(), "AVVoiceMgr");
    EXPECT_TRUE(LogCapture::contains(warned.take(),
                                     "subsystem voice: its maker (AVVoiceMgr) is not linked; a stand-in takes its place"));
}

TEST(SubsystemFactory, GroupNamesMatchExactlyAndFallBackToGeneral)
{
    // Group 1 is both the answer for "general" and the fallback, so only the logged flag tells a
    // match from a miss: "Display" gives 1 with a message, "general" gives 1 without.
    const struct {
        const char* name;
        int group;
        bool logged;
    } cases[] = {{"init", 0, false},    {"general", 1, false}, {"fdm", 2, false}, {"post-fdm", 3, false},
                 {"display", 4, false}, {"sound", 5, false},   {"Display", 1, true}, {"", 1, true}};
    for (const auto& c : cases) {
        // A new capture for each case, so that a message from one name cannot count for the next.
        LogCapture log(KS_ALERT);
        EXPECT_EQ(avSubsystemGroupFromName(c.name), c.group) << c.name;
        EXPECT_EQ(LogCapture::contains(log.take(), std::string("unrecognized subsystem group:") + c.name), c.logged)
            << c.name;
    }
}

TEST_F(SubsystemCommandsTest, AddSubsystemAnswersAndMessages)
{
    LogCapture log(KS_ALERT);
    EXPECT_TRUE(run("add-subsystem", "<PropertyList><subsystem>hud</subsystem></PropertyList>"));
    KSSubsystem* hud = mgr()->get_subsystem("hud");
    ASSERT_TRUE(hud);
    // Without a name or group element, the subsystem is filed under its type name in the general
    // group.
    EXPECT_EQ(members(KSSubsystemMgr::GENERAL), std::vector<std::string>{"hud"});

    EXPECT_FALSE(run("add-subsystem", "<PropertyList><subsystem>hud</subsystem></PropertyList>"));
    // The same pointer as before shows that the refused duplicate did not replace the running
    // instance.
    EXPECT_EQ(mgr()->get_subsystem("hud"), hud);

    // Type and instance name differ here, so the message checked below shows both: first the
    // instance "x", then the factory's own text about "no-such".
    EXPECT_FALSE(run("add-subsystem", "<PropertyList><subsystem>no-such</subsystem><name>x</name></PropertyList>"));
    EXPECT_FALSE(run("add-subsystem", "<PropertyList><name>x</name></PropertyList>"));
    EXPECT_FALSE(mgr()->get_subsystem("x"));

    // One type may run twice under different names. The capitalised group is not recognised, so
    // hud2 lands in the general group after hud, yet the command still succeeds.
    EXPECT_TRUE(run("add-subsystem", "<PropertyList><subsystem>hud</subsystem><name>hud2</name>"
                                     "<group>Display</group><min-time-sec>0.5</min-time-sec></PropertyList>"));
    EXPECT_TRUE(run("add-subsystem", "<PropertyList><subsystem>voice</subsystem><group>display</group>"
                                     "</PropertyList>"));
    EXPECT_EQ(members(KSSubsystemMgr::GENERAL), (std::vector<std::string>{"hud", "hud2"}));
    EXPECT_EQ(members(KSSubsystemMgr::DISPLAY), std::vector<std::string>{"voice"});
    EXPECT_DOUBLE_EQ(mgr()->get_group(KSSubsystemMgr::GENERAL)->member("hud2")->min_step_sec, 0.5);

    // Taken after the last command, because take() detaches the capture and later messages would
    // be lost.
    const auto messages = log.take();
    EXPECT_TRUE(LogCapture::contains(messages, "do_add_subsystem: duplicate subsystem name:hud"));
    EXPECT_TRUE(LogCapture::contains(messages, "subsystem creation failed:x:unknown subsystem:no-such"));
    EXPECT_TRUE(LogCapture::contains(messages, "do_add_subsystem: no subsystem/name supplied"));
    EXPECT_TRUE(LogCapture::contains(messages, "unrecognized subsystem group:Display"));
}

TEST_F(SubsystemCommandsTest, RunningAndRemoveLookAtTheirOwnArguments)
{
    ASSERT_TRUE(run("add-subsystem", "<PropertyList><subsystem>view-manager</subsystem></PropertyList>"));
    EXPECT_TRUE(run("subsystem-running", "<PropertyList><name>view-manager</name></PropertyList>"));
    EXPECT_TRUE(run("subsystem-running", "<PropertyList><subsystem>view-manager</subsystem></PropertyList>"));
    EXPECT_FALSE(run("subsystem-running", "<PropertyList><name>hud</name></PropertyList>"));
    // Without arguments the answer is false, not an error that stops the test.
    EXPECT_FALSE(run("subsystem-running"));

    LogCapture log(KS_ALERT);
    // Unlike subsystem-running, removal does not accept the name element: it finds no subsystem to
    // remove and leaves view-manager in place.
    EXPECT_FALSE(run("remove-subsystem", "<PropertyList><name>view-manager</name></PropertyList>"));
    EXPECT_TRUE(mgr()->get_subsystem("view-manager"));
    EXPECT_TRUE(run("remove-subsystem", "<PropertyList><subsystem>view-manager</subsystem></PropertyList>"));
    EXPECT_FALSE(mgr()->get_subsystem("view-manager"));
    EXPECT_TRUE(LogCapture::contains(log.take(), "do_remove_subsystem: unknown subsytem:"));
}

// Counts its life-cycle calls.
class Counting : public KSSubsystem
{
public:
    void update(double) override {}
    void reinit() override { ++reinits; }
    void shutdown() override { ++shutdowns; }
    void unbind() override { ++unbinds; }
    int reinits = 0;
    int shutdowns = 0;
    int unbinds = 0;
};

TEST_F(SubsystemCommandsTest, RemoveShutsDownAndUnbindsOnce)
{
    // The test keeps its own reference, so the counters can still be read after the manager has
    // let the object go.
    KSSharedPtr<Counting> hud(new Counting);
    mgr()->add("hud", hud, KSSubsystemMgr::DISPLAY);
    mgr()->bind();
    mgr()->init();
    EXPECT_TRUE(run("remove-subsystem", "<PropertyList><subsystem>hud</subsystem></PropertyList>"));
    EXPECT_FALSE(mgr()->get_subsystem("hud"));
    // Exactly one call is expected, so a second shutdown or unbind during removal would fail as
    // well as a missing one.
    EXPECT_EQ(hud->shutdowns, 1);
    EXPECT_EQ(hud->unbinds, 1);
}

TEST_F(SubsystemCommandsTest, ReinitSuspendResumeByName)
{
    KSSharedPtr<Counting> hud(new Counting);
    mgr()->add("hud", hud, KSSubsystemMgr::DISPLAY);

    LogCapture log(KS_ALERT);
    // The unknown "a" makes the whole answer false, but the command carries on and still
    // reinitialises hud.
    EXPECT_FALSE(run("reinit", "<PropertyList><subsystem>a</subsystem><subsystem>hud</subsystem></PropertyList>"));
    EXPECT_EQ(hud->reinits, 1);
    // With no names given, reinit reaches hud anyway, taking its count from 1 to 2.
    EXPECT_TRUE(run("reinit"));
    EXPECT_EQ(hud->reinits, 2);
    const auto messages = log.take();
    int notFound = 0;
    // Counts exact matches rather than using contains(), so a message logged twice is noticed too.
    for (const auto& m : messages)
        notFound += m.text == "Subsystem a not found";
    EXPECT_EQ(notFound, 1);

    // With no names, suspend succeeds but leaves hud running, unlike reinit above.
    EXPECT_TRUE(run("suspend"));
    EXPECT_FALSE(hud->is_suspended());
    EXPECT_TRUE(run("suspend", "<PropertyList><subsystem>hud</subsystem></PropertyList>"));
    EXPECT_TRUE(hud->is_suspended());
    // Again a missing name, "b", turns the answer false without undoing the work on hud.
    EXPECT_FALSE(run("resume", "<PropertyList><subsystem>hud</subsystem><subsystem>b</subsystem></PropertyList>"));
    EXPECT_FALSE(hud->is_suspended());
}

} // namespace
