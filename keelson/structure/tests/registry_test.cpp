/*
 * Exercises the static side of KSSubsystemMgr, where types are registered by name and created from
 * that name, and then the manager objects themselves. Widget is registered before the tests run
 * and serves as the ordinary type; further types with special behaviour are registered inside the
 * error test. Expected failures go through messageOf(), which turns an exception into text that
 * can be compared. The manager tests depend on no other manager being alive when they start,
 * because the first one constructed becomes the process-wide one.
 */
#include "keelson/structure/subsystem_mgr.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using kstest::LogRecorder;
using testing::ElementsAre;

namespace {

// The class id is the name it is registered under, and also the name under which
// get_subsystem<Widget>() looks for a member.
class Widget : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "test-widget"; }
    void update(double) override {}
};

// Being a namespace-scope object, it registers the type during static initialization, so the tests
// find it without any setup. The arguments are the default group, the dependencies and the default
// update interval.
KSSubsystemMgr::Registrant<Widget> registerWidget(KSSubsystemMgr::DISPLAY, {{"AVRenderer", 3}, {"ember", 0}}, 0.5);

// Only ks_exception is caught; any other exception escapes and fails the test. If nothing is
// thrown, the placeholder text makes the comparison fail legibly.
std::string messageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const ks_exception& e) {
        return e.getMessage();
    }
    return "(no exception)";
}

TEST(Registry, StaticRegistrationCreatesByName)
{
    EXPECT_EQ(KSSubsystemMgr::defaultGroupFor("test-widget"), KSSubsystemMgr::DISPLAY);
    EXPECT_EQ(KSSubsystemMgr::defaultUpdateIntervalFor("test-widget"), 0.5);
    EXPECT_EQ(KSSubsystemMgr::dependsFor("test-widget"),
              (KSSubsystemMgr::DependencyVec{{"AVRenderer", 3}, {"ember", 0}}));
    auto w = KSSubsystemMgr::create("test-widget");
    ASSERT_TRUE(w);
    EXPECT_NE(dynamic_cast<Widget*>(w.get()), nullptr);
    EXPECT_EQ(w->subsystemId(), "test-widget");
    // Creating an unknown type gives null, whereas asking for its default group or dependencies
    // throws, as the error test checks.
    EXPECT_FALSE(KSSubsystemMgr::create("no-such-type"));
    EXPECT_FALSE(KSSubsystemMgr::createInstance("no-such-type", "x"));
}

TEST(Registry, ErrorsNameTheProblem)
{
    KSSubsystemMgr::registerSubsystem("test-instanced", [] { return KSSharedPtr<KSSubsystem>(new Widget); },
                                      KSSubsystemMgr::GENERAL, true, 0);
    // A factory that returns null is accepted at registration; the failure appears only when
    // create() calls it.
    KSSubsystemMgr::registerSubsystem("test-broken", [] { return KSSharedPtr<KSSubsystem>(); },
                                      KSSubsystemMgr::GENERAL, false, 0);
    auto inst = KSSubsystemMgr::createInstance("test-instanced", "left");
    ASSERT_TRUE(inst);
    // The id of an instance is the type name and the instance name joined by a dot.
    EXPECT_EQ(inst->subsystemId(), "test-instanced.left");

    // Each call is stored as a function and run only in the loop below, inside the try block of
    // messageOf().
    struct Case
    {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[] { KSSubsystemMgr::registerSubsystem("test-widget", nullptr, KSSubsystemMgr::GENERAL, false, 0); },
         "duplicate subsystem registration for: test-widget"},
        {[] { KSSubsystemMgr::defaultGroupFor("nothing"); }, "unknown subsystem registration for: nothing"},
        {[] { KSSubsystemMgr::dependsFor("nothing"); }, "unknown subsystem registration for: nothing"},
        {[] { KSSubsystemMgr::create("test-instanced"); },
         "KSSubsystemMgr::create: using non-instanced mode for instanced subsytem"},
        {[] { KSSubsystemMgr::createInstance("test-widget", "a"); },
         "KSSubsystemMgr::create: using instanced mode for non-instanced subsytem"},
        {[] { KSSubsystemMgr::create("test-broken"); },
         "KSSubsystemMgr::create: functor failed to create subsystem implementation: test-broken"},
        {[] { KSSubsystemMgr::getManager("other"); }, "multiple subsystem instances not supported yet"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messageOf(c.call), c.message);
}

TEST(Manager, NamesOfStatesAndGroups)
{
    std::vector<std::string> names;
    // Runs one step past both ends. -1 is the invalid state, 0 to 9 are add to remove, and -2 and
    // 10 give an empty name.
    for (int s = -2; s <= 10; ++s)
        names.push_back(KSSubsystemMgr::nameForState(s));
    EXPECT_THAT(names, ElementsAre("", "invalid", "add", "bind", "init", "post-init", "reinit", "suspend",
                                   "resume", "shutdown", "unbind", "remove", ""));
    EXPECT_EQ(KSSubsystemMgr::groupFromName("sound"), KSSubsystemMgr::SOUND);
    EXPECT_EQ(KSSubsystemMgr::groupFromName("post-fdm"), KSSubsystemMgr::POST_FDM);
    LogRecorder log;
    // Names are case sensitive. An unknown one is logged and falls back to the general group.
    EXPECT_EQ(KSSubsystemMgr::groupFromName("Sound"), KSSubsystemMgr::GENERAL);
    EXPECT_THAT(log.matching("unrecognized"), ElementsAre("unrecognized subsystem group:Sound"));
}

TEST(Manager, FirstConstructedIsTheProcessManagerUntilItGoes)
{
    EXPECT_EQ(KSSubsystemMgr::getManager(), nullptr);
    {
        KSSubsystemMgr first;
        // A second manager does not replace the first. It is also destroyed before it, so the
        // process manager is gone only once the block has ended.
        KSSubsystemMgr second;
        EXPECT_EQ(KSSubsystemMgr::getManager(), &first);
        // A group that does not exist gives null when it is looked up but throws when something is
        // added to it.
        EXPECT_EQ(first.get_group(KSSubsystemMgr::GroupType(6)), nullptr);
        EXPECT_THROW(first.add("x", KSSubsystemMgr::create("test-widget"), KSSubsystemMgr::GroupType(9)),
                     ks_exception);
        first.add("w", KSSubsystemMgr::create("test-widget"), KSSubsystemMgr::DISPLAY);
        EXPECT_EQ(first.get_subsystem<Widget>(), nullptr); // added under another name
        first.add("test-widget", KSSubsystemMgr::create("test-widget"));
        EXPECT_NE(first.get_subsystem<Widget>(), nullptr);
        // A new object is passed, so it is the name already in use that gets refused.
        EXPECT_STREQ(messageOf([&] { first.add("w", KSSubsystemMgr::create("test-widget")); }).c_str(),
                     "Duplicate add of subsystem: w");
    }
    EXPECT_EQ(KSSubsystemMgr::getManager(), nullptr);
}

} // namespace
