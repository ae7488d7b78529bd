/*
 * Runs the subsystem commands as a caller would, by name and with a property tree of arguments,
 * and checks the result in the subsystem manager. Two test types are registered once for the whole
 * program; each test then gets its own subsystem manager and command manager. Results are read
 * from the return value, the groups, the journal and the captured log.
 */
#include "keelson/structure/subsystem_commands.hpp"
#include "keelson/structure/subsystem_mgr.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using kstest::LogRecorder;
using kstest::Recorder;
using testing::ElementsAre;

namespace {

// Has to be global because the registered factories take no arguments and so cannot be handed a
// journal.
std::vector<std::string> g_journal;

// Stands behind both registered types, so their journal entries all read "gauge:" whichever type
// was created.
class Gauge : public Recorder
{
public:
    Gauge() : Recorder(g_journal, "gauge") {}
};

// Registers the types during static initialisation, before any test runs. test-gauge may exist in
// several named instances, test-dial only once and without an instance name.
const bool g_registered = [] {
    KSSubsystemMgr::registerSubsystem("test-gauge", [] { return KSSharedPtr<KSSubsystem>(new Gauge); },
                                      KSSubsystemMgr::GENERAL, true, 0);
    KSSubsystemMgr::registerSubsystem("test-dial", [] { return KSSharedPtr<KSSubsystem>(new Gauge); },
                                      KSSubsystemMgr::GENERAL, false, 0);
    return true;
}();

class SubsystemCommandsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The commands are handed the command manager only, so this makes sure that the current
        // subsystem manager is the fixture's own.
        ASSERT_EQ(KSSubsystemMgr::getManager(), &subsystems);
        keelson::registerSubsystemCommands(commands);
        g_journal.clear();
    }
    // Each pair becomes a new child, even when the path repeats. That lets one call carry two
    // "subsystem" arguments, as the reinit test does.
    bool run(const char* command, std::initializer_list<std::pair<const char*, const char*>> args)
    {
        KSSharedPtr<KSPropertyNode> arg(new KSPropertyNode);
        for (const auto& [path, value] : args)
            arg->addChild(path)->setStringValue(value);
        return commands.execute(command, arg.get(), nullptr);
    }

    KSSubsystemMgr subsystems;
    KSCommandMgr commands;
};

TEST_F(SubsystemCommandsTest, AddSubsystemCreatesRegisteredTypes)
{
    EXPECT_TRUE(run("add-subsystem", {{"subsystem", "test-gauge.left"}, {"group", "fdm"}, {"min-time-sec", "0.5"}}));
    EXPECT_TRUE(subsystems.get_group(KSSubsystemMgr::FDM)->has_subsystem("test-gauge.left"));
    EXPECT_EQ(subsystems.get_group(KSSubsystemMgr::FDM)->member("test-gauge.left")->min_step_sec, 0.5);
    // A separate instance argument gives the same kind of name as the dotted form: test-gauge and
    // right become test-gauge.right. Without a group argument the type's registered group is used.
    EXPECT_TRUE(run("add-subsystem", {{"subsystem", "test-gauge"}, {"instance", "right"}}));
    EXPECT_TRUE(subsystems.get_group(KSSubsystemMgr::GENERAL)->has_subsystem("test-gauge.right"));

    LogRecorder log;
    EXPECT_FALSE(run("add-subsystem", {{"subsystem", "test-gauge.a"}, {"instance", "b"}}));
    // An unrecognised group name is only logged; the subsystem still goes to the group it was
    // registered for.
    EXPECT_TRUE(run("add-subsystem", {{"subsystem", "test-dial"}, {"group", "Sound"}}));
    EXPECT_TRUE(subsystems.get_group(KSSubsystemMgr::GENERAL)->has_subsystem("test-dial"));
    EXPECT_FALSE(run("add-subsystem", {{"subsystem", "test-dial"}}));   // duplicate: contained
    EXPECT_FALSE(run("add-subsystem", {{"subsystem", "no-such"}}));
    EXPECT_FALSE(run("add-subsystem", {{"subsystem", "test-dial"}, {"instance", "x"}})); // not instanced
    const auto texts = log.take();
    auto has = [&](const std::string& text) {
        return std::any_of(texts.begin(), texts.end(), [&](const auto& m) { return m.text == text; });
    };
    EXPECT_TRUE(has("Specified a composite subsystem name and an instance name, please do one or the other: b and "
                    "test-gauge.a"));
    EXPECT_TRUE(has("unrecognized subsystem group:Sound"));
    EXPECT_TRUE(has("command 'add-subsystem' failed with exception\n\tmessage:Duplicate add of subsystem: test-dial (from )"));
}

TEST_F(SubsystemCommandsTest, RemoveQueryReinitSuspendResume)
{
    ASSERT_TRUE(run("add-subsystem", {{"subsystem", "test-dial"}}));
    EXPECT_TRUE(run("subsystem-running", {{"name", "test-dial"}}));
    EXPECT_FALSE(run("subsystem-running", {{"name", "missing"}}));

    g_journal.clear();
    LogRecorder log;
    // One missing name makes the command return false, yet the dial named before it is still
    // reinitialised.
    EXPECT_FALSE(run("reinit", {{"subsystem", "test-dial"}, {"subsystem", "missing"}}));
    EXPECT_TRUE(run("reinit", {}));
    // One entry comes from the named reinit, the other from the call without arguments, which
    // reinitialises the whole manager.
    EXPECT_THAT(g_journal, ElementsAre("gauge:reinit", "gauge:reinit"));

    // A plain pointer that holds no reference, so it is used only until the removal below.
    auto* dial = subsystems.get_subsystem("test-dial");
    EXPECT_TRUE(run("suspend", {{"subsystem", "test-dial"}}));
    EXPECT_TRUE(dial->is_suspended());
    EXPECT_TRUE(run("resume", {{"subsystem", "test-dial"}}));
    EXPECT_FALSE(dial->is_suspended());

    EXPECT_TRUE(run("remove-subsystem", {{"subsystem", "test-dial"}}));
    EXPECT_FALSE(run("remove-subsystem", {{"subsystem", "test-dial"}}));
    std::vector<std::string> alerts;
    // Keeps the messages of the subsystem code itself and leaves out those that mention a command.
    for (const auto& m : log.take())
        if (m.priority >= KS_INFO && m.text.find("command") == std::string::npos)
            alerts.push_back(m.text);
    EXPECT_THAT(alerts, ElementsAre("Subsystem missing not found", "do_reinit: reinit-ing subsystem manager",
                                    "do_remove_subsystem: unknown subsytem:test-dial"));
}

} // namespace
