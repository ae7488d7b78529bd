/*
 * Checks how subsystem groups and their manager drive members through their life, find them by
 * name, share out time and survive failures and changes in mid-update. Recording members and a
 * recording delegate write into one journal, so a single list shows the order of both the calls
 * and the announcements around them. Updates are kept apart, as a list of time steps in each
 * member. Tests work through the manager, through one of its groups or on a group without a
 * manager, because the same rules must hold on each path.
 */
#include "keelson/structure/subsystem_membership.hpp"
#include "keelson/structure/subsystem_mgr.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cmath>
#include <functional>
#include <memory>

using kstest::JournalDelegate;
using kstest::LogRecorder;
using kstest::Recorder;
using testing::ElementsAre;

namespace {

// The declaration order matters, since members are destroyed in reverse: the journal outlives the
// manager and the recorders it holds, which write to it. The delegate is destroyed before the
// manager, so a test that registers it takes it out again before it ends.
class GroupTest : public testing::Test
{
protected:
    // The tag is the prefix of the journal entries; the id comes from the name used when the
    // member is added to a group.
    KSSharedPtr<Recorder> make(const std::string& tag)
    {
        return KSSharedPtr<Recorder>(new Recorder(journal, tag));
    }

    std::vector<std::string> journal;
    KSSubsystemMgr mgr;
    JournalDelegate delegate{journal};
};

// Walks a whole life cycle. Members added to groups that have not started are only announced; each
// later phase calls them in order of group and then of addition, with a will and a did entry
// around each call.
TEST_F(GroupTest, LifeCycleReachesEveryMemberInOrderAndLateMembersCatchUp)
{
    mgr.addDelegate(&delegate);
    auto a = make("a"), b = make("b"), c = make("c");
    b->initCalls = 2; // needs two incremental steps
    mgr.add("a", a, KSSubsystemMgr::GENERAL);
    mgr.add("b", b, KSSubsystemMgr::GENERAL);
    mgr.add("c", c, KSSubsystemMgr::FDM);
    EXPECT_THAT(journal, ElementsAre("will:a:add", "did:a:add", "will:b:add", "did:b:add",
                                     "will:c:add", "did:c:add"));

    journal.clear();
    mgr.bind();
    int calls = 0;
    // Initialisation is spread over many calls. The limit ends the test if the manager never
    // reports that it is done.
    while (mgr.incrementalInit() != KSSubsystem::INIT_DONE)
        ASSERT_LT(++calls, 100);
    mgr.postinit();
    EXPECT_THAT(journal,
                ElementsAre("will:a:bind", "a:bind", "did:a:bind", "will:b:bind", "b:bind", "did:b:bind",
                            "will:c:bind", "c:bind", "did:c:bind",
                            // general group: a in one step, b in two; fdm group: c
                            "will:a:init", "a:incrementalInit", "did:a:init", "will:b:init",
                            "b:incrementalInit", "b:incrementalInit", "did:b:init", "will:c:init",
                            "c:incrementalInit", "did:c:init",
                            "will:a:post-init", "a:postinit", "did:a:post-init", "will:b:post-init",
                            "b:postinit", "did:b:post-init", "will:c:post-init", "c:postinit",
                            "did:c:post-init"));
    EXPECT_EQ(mgr.get_group(KSSubsystemMgr::GENERAL)->state(), KSSubsystem::State_Postinit);

    journal.clear();
    auto late = make("late");
    // The group has already finished post-init, so the addition itself brings the newcomer up to
    // date. It gets a plain init rather than incremental steps, because the catch-up completes
    // within this one call.
    mgr.add("late", late, KSSubsystemMgr::GENERAL);
    EXPECT_THAT(journal, ElementsAre("will:late:add", "did:late:add", "will:late:bind", "late:bind",
                                     "did:late:bind", "will:late:init", "late:init", "did:late:init",
                                     "will:late:post-init", "late:postinit", "did:late:post-init"));

    mgr.update(0.02);
    mgr.update(0.03);
    for (auto* r : {a.get(), b.get(), c.get(), late.get()})
        EXPECT_THAT(r->updates, ElementsAre(0.02, 0.03));

    journal.clear();
    // Teardown runs backwards, both over the groups and within each one, so a member goes down
    // before those that were added ahead of it. The late member therefore comes first in its
    // group.
    mgr.shutdown();
    mgr.unbind();
    EXPECT_THAT(journal,
                ElementsAre("will:c:shutdown", "c:shutdown", "did:c:shutdown", // fdm first
                            "will:late:shutdown", "late:shutdown", "did:late:shutdown",
                            "will:b:shutdown", "b:shutdown", "did:b:shutdown", "will:a:shutdown",
                            "a:shutdown", "did:a:shutdown",
                            "will:c:unbind", "c:unbind", "did:c:unbind", "will:late:unbind",
                            "late:unbind", "did:late:unbind", "will:b:unbind", "b:unbind",
                            "did:b:unbind", "will:a:unbind", "a:unbind", "did:a:unbind"));

    // After shutdown the initialisation can run anew.
    journal.clear();
    mgr.bind();
    while (mgr.incrementalInit() != KSSubsystem::INIT_DONE) {
    }
    // Exactly one step for a shows that the initialisation position was rewound by the shutdown;
    // without that the second run would skip the members.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "a:incrementalInit"), 1);
    mgr.removeDelegate(&delegate);
}

TEST_F(GroupTest, IncrementalInitOfEmptyManagerAnswersOnePerGroup)
{
    // Empty groups use up calls as well: six answers say continue and the seventh says done. A
    // caller has to loop until INIT_DONE and cannot derive the number of calls from the number of
    // members.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(mgr.incrementalInit(), KSSubsystem::INIT_CONTINUE) << i;
    EXPECT_EQ(mgr.incrementalInit(), KSSubsystem::INIT_DONE);
    // Having no members does not keep a group from reaching the initialised state, which decides
    // what a later newcomer is put through.
    for (int g = 0; g < KSSubsystemMgr::MAX_GROUPS; ++g)
        EXPECT_EQ(mgr.get_group(KSSubsystemMgr::GroupType(g))->state(), KSSubsystem::State_Init);
}

// A newcomer is taken through the phases its group has passed, but only while the group is
// running. After shutdown or unbind nothing is called.
TEST_F(GroupTest, CatchUpFollowsTheGroupState)
{
    struct Case
    {
        int state;
        std::vector<std::string> steps;
    } cases[] = {
        {KSSubsystem::State_Invalid, {}},
        {KSSubsystem::State_Bind, {"x:bind"}},
        {KSSubsystem::State_Init, {"x:bind", "x:init"}},
        {KSSubsystem::State_Postinit, {"x:bind", "x:init", "x:postinit"}},
        {KSSubsystem::State_Shutdown, {}},
        {KSSubsystem::State_Unbind, {}},
    };
    for (const auto& c : cases) {
        KSSharedPtr<KSSubsystemGroup> g(new KSSubsystemGroup);
        // The states are numbered in life-cycle order, so these conditions replay every phase up
        // to the wanted one. For State_Init, bind and init run and the rest are skipped.
        if (c.state >= KSSubsystem::State_Bind)
            g->bind();
        if (c.state >= KSSubsystem::State_Init)
            g->init();
        if (c.state >= KSSubsystem::State_Postinit)
            g->postinit();
        if (c.state >= KSSubsystem::State_Shutdown)
            g->shutdown();
        if (c.state >= KSSubsystem::State_Unbind)
            g->unbind();
        // Guards the table: if a phase left the group in another state, the steps compared below
        // would belong to the wrong case.
        ASSERT_EQ(g->state(), c.state);
        journal.clear();
        g->set_subsystem("x", make("x"));
        EXPECT_EQ(journal, c.steps) << "state " << c.state;
    }
}

// The counterpart of the catch-up: leaving a group undoes the phases that are still in force,
// shutdown before unbind. Post-init has no step of its own to undo, so it gives the same result as
// init.
TEST_F(GroupTest, RemovalUndoesWhatTheGroupStateDid)
{
    struct Case
    {
        int state;
        std::vector<std::string> steps;
    } cases[] = {
        {KSSubsystem::State_Invalid, {}},
        {KSSubsystem::State_Bind, {"x:unbind"}},
        {KSSubsystem::State_Init, {"x:shutdown", "x:unbind"}},
        {KSSubsystem::State_Postinit, {"x:shutdown", "x:unbind"}},
        {KSSubsystem::State_Shutdown, {"x:unbind"}},
        {KSSubsystem::State_Unbind, {}},
    };
    for (const auto& c : cases) {
        KSSharedPtr<KSSubsystemGroup> g(new KSSubsystemGroup);
        auto x = make("x");
        // Joining before the phases run means that the member goes through them with its group.
        g->set_subsystem("x", x);
        if (c.state >= KSSubsystem::State_Bind)
            g->bind();
        if (c.state >= KSSubsystem::State_Init)
            g->init();
        if (c.state >= KSSubsystem::State_Postinit)
            g->postinit();
        if (c.state >= KSSubsystem::State_Shutdown)
            g->shutdown();
        if (c.state >= KSSubsystem::State_Unbind)
            g->unbind();
        // Discards what the phases wrote, leaving only the calls made by the removal.
        journal.clear();
        EXPECT_TRUE(g->remove_subsystem("x"));
        EXPECT_EQ(journal, c.steps) << "state " << c.state;
        EXPECT_FALSE(g->has_subsystem("x"));
        EXPECT_EQ(x->get_group(), nullptr); // no pointer to a group it left
        // Only the local pointer is left, so the group has let go of its reference.
        EXPECT_EQ(x.getNumRefs(), 1u);
    }
}

TEST_F(GroupTest, NestedGroupsAreSearchedAndTheNameCacheNeverHoldsARemovedMember)
{
    KSSharedPtr<KSSubsystemGroup> nested(new KSSubsystemGroup);
    mgr.add("nested", nested, KSSubsystemMgr::GENERAL);
    auto inner = make("inner");
    nested->set_subsystem("inner", inner);

    EXPECT_EQ(mgr.get_subsystem("inner"), inner.get());
    EXPECT_EQ(mgr.get_subsystem("inner"), inner.get()); // from the cache
    // Names are unique over the whole tree of a manager: one held in a nested group blocks an
    // addition at the top as well.
    EXPECT_THROW(mgr.add("inner", make("again")), ks_exception);

    // Removal straight through the nested group, not through the manager.
    EXPECT_TRUE(nested->remove_subsystem("inner"));
    // The earlier lookups had cached this name. The removal bypassed the manager, so a cache
    // cleared only by the manager's own remove would still return the old pointer.
    EXPECT_EQ(mgr.get_subsystem("inner"), nullptr);

    nested->set_subsystem("inner", inner);
    EXPECT_EQ(mgr.get_subsystem("inner"), inner.get());
    // The manager can remove a member it does not hold directly, by searching the nested groups.
    EXPECT_TRUE(mgr.remove("inner")); // through the nested group
    EXPECT_EQ(mgr.get_subsystem("inner"), nullptr);

    LogRecorder log;
    EXPECT_FALSE(mgr.remove("inner"));
    EXPECT_THAT(log.matching("KSSubsystemMgr::remove"),
                ElementsAre("KSSubsystemMgr::remove: not found: inner"));
}

TEST_F(GroupTest, ANameFoundMissingIsFoundOnceItJoinsHoweverItJoins)
{
    // The manager keeps a name's absence too: every way in which a subsystem of that name can
    // join the tree afterwards must be seen by the next lookup.
    KSSharedPtr<KSSubsystemGroup> nested(new KSSubsystemGroup);
    mgr.add("nested", nested, KSSubsystemMgr::GENERAL);
    // Belongs to no manager until the last case adds it, with its member already inside.
    KSSharedPtr<KSSubsystemGroup> outside(new KSSubsystemGroup);
    struct Case {
        const char* name;
        std::function<void(const KSSharedPtr<KSSubsystem>&)> join;
    };
    const Case cases[] = {
        {"through-the-manager", [&](const KSSharedPtr<KSSubsystem>& s) { mgr.add("through-the-manager", s); }},
        {"into-a-group", [&](const KSSharedPtr<KSSubsystem>& s) {
             mgr.get_group(KSSubsystemMgr::DISPLAY)->set_subsystem("into-a-group", s);
         }},
        {"into-a-nested-group", [&](const KSSharedPtr<KSSubsystem>& s) { nested->set_subsystem("into-a-nested-group", s); }},
        {"with-its-group", [&](const KSSharedPtr<KSSubsystem>& s) {
             outside->set_subsystem("with-its-group", s); // no manager sees this
             mgr.add("outside", outside);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first lookup makes the manager remember that the name is missing, and the second is
        // answered from that memory. The join must clear it, or the final lookup of the case would
        // still give null.
        EXPECT_EQ(mgr.get_subsystem(c.name), nullptr);
        EXPECT_EQ(mgr.get_subsystem(c.name), nullptr); // the kept absence
        const auto joining = make(c.name);
        c.join(joining);
        EXPECT_EQ(mgr.get_subsystem(c.name), joining.get());
    }
    // More names asked for in vain than are kept: the first and the last are found alike.
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(mgr.get_subsystem("missing-" + std::to_string(i)), nullptr);
    for (const char* name : {"missing-0", "missing-299"}) {
        const auto joining = make(name);
        mgr.add(name, joining);
        EXPECT_EQ(mgr.get_subsystem(name), joining.get()) << name;
    }
}

// Setting another subsystem under a name already in use swaps it inside the existing record. The
// update order therefore stays a, b, while lookups move to the new member and the old one is
// released.
TEST_F(GroupTest, ReplacingAMemberKeepsItsPlaceAndDropsTheOldOne)
{
    KSSubsystemGroup* g = mgr.get_group(KSSubsystemMgr::GENERAL);
    auto first = make("first"), second = make("second"), other = make("other");
    g->set_subsystem("a", first);
    g->set_subsystem("b", other);
    EXPECT_EQ(mgr.get_subsystem("a"), first.get());
    g->set_subsystem("a", second);
    EXPECT_THAT(g->member_names(), ElementsAre("a", "b"));
    EXPECT_EQ(mgr.get_subsystem("a"), second.get());
    EXPECT_EQ(first.getNumRefs(), 1u);

    LogRecorder log;
    // This member got the id b when it joined above, and joining again under another name does not
    // change it.
    g->set_subsystem("c", other); // id already "b"
    g->set_subsystem("", make("anonymous"));
    auto texts = log.take();
    std::vector<std::string> warnings;
    // Other messages may be logged on the way, so only the developer warnings are compared.
    for (const auto& m : texts)
        if (m.priority == KS_DEV_WARN)
            warnings.push_back(m.text);
    EXPECT_THAT(warnings, ElementsAre("adding subsystem to group with name 'c', but subsystemId() returns 'b'",
                                      "adding subsystem to group without a name"));
    EXPECT_TRUE(g->has_subsystem("c")); // the warnings do not stop the addition
}

TEST_F(GroupTest, MinimumIntervalGathersTheTimeAndSuspensionKeepsIt)
{
    KSSubsystemGroup* g = mgr.get_group(KSSubsystemMgr::GENERAL);
    auto r = make("r");
    // The third argument is the minimum interval in seconds between two updates of this member.
    g->set_subsystem("r", r, 0.1);
    for (int i = 0; i < 3; ++i)
        g->update(0.04);
    ASSERT_EQ(r->updates.size(), 1u);
    // The passes add up to 0.04, 0.08 and 0.12. Only the third reaches 0.1, and the member is then
    // given all the gathered time and not just the last step.
    EXPECT_NEAR(r->updates[0], 0.12, 1e-12);

    r->suspend();
    g->update(0.25);
    g->update(0.25);
    EXPECT_EQ(r->updates.size(), 1u);
    r->resume();
    g->update(0.04);
    ASSERT_EQ(r->updates.size(), 2u);
    // Two skipped passes of 0.25 and the final 0.04 make 0.54. A member that was suspended for
    // long has to cope with one large step.
    EXPECT_NEAR(r->updates[1], 0.54, 1e-12); // all the time that passed while suspended
}

// With a fixed step the group adds the frame time to the carried remainder, rounds to the nearest
// whole number of steps and runs that many passes. The remainder can be negative, which means that
// the group has run slightly ahead: 0.016 makes 1.6 steps, so two passes run and -0.004 is
// carried.
TEST_F(GroupTest, FixedStepCountsPassesAndCarriesTheRemainder)
{
    KSSubsystemGroup* g = mgr.get_group(KSSubsystemMgr::FDM);
    auto r = make("fdm");
    g->set_subsystem("fdm", r);
    g->set_fixed_update_time(0.01);

    struct Step
    {
        double dt;
        size_t passes;
    } steps[] = {
        {0.004, 0}, // too short for a step: kept as remainder 0.004
        {0.016, 2}, // 0.020 in all: remainder 0
        {0.016, 2}, // remainder -0.004
        {0.016, 1}, // 0.012 rounds to one step: remainder 0.002
        {0.002, 0}, // remainder 0.004
        {0.004, 1}, // remainder -0.002
        {0.0, 1},   // a paused frame runs once with dt 0
    };
    // The list of updates grows through the whole table, so this marks where the current frame's
    // entries begin.
    size_t seen = 0;
    for (const auto& s : steps) {
        g->update(s.dt);
        EXPECT_EQ(r->updates.size() - seen, s.passes) << "dt " << s.dt;
        // The members see the exact fixed step whatever the frame time was; only a paused frame
        // hands them 0.
        for (size_t i = seen; i < r->updates.size(); ++i)
            EXPECT_DOUBLE_EQ(r->updates[i], s.dt > 0 ? 0.01 : 0.0);
        seen = r->updates.size();
    }

    // Over 1000 frames of 16 ms the simulated time stays within one step of real time.
    KSSharedPtr<KSSubsystemGroup> fresh(new KSSubsystemGroup);
    auto model = make("model");
    fresh->set_subsystem("model", model);
    fresh->set_fixed_update_time(0.01);
    for (int i = 0; i < 1000; ++i)
        fresh->update(0.016);
    double simulated = 0;
    for (double dt : model->updates)
        simulated += dt;
    // 1000 frames of 0.016 make 16 seconds, or 1600 steps. Rounding each frame by itself, without
    // the carry, would run two steps per frame and reach 20 seconds.
    EXPECT_NEAR(simulated, 16.0, 0.01);
}

// Exceptions from one member are caught by its group and counted in the member's record. The fifth
// suspends the member and is reported once, while the other members go on.
TEST_F(GroupTest, AFailingMemberIsSuspendedAfterItsFifthFailure)
{
    std::vector<std::pair<std::string, std::string>> reports;
    // The callback is global and refers to a local list, so it must be cleared before this test
    // returns.
    ksSetErrorReportCallback([&](const std::string& m, const std::string& d, bool) {
        reports.emplace_back(m, d);
    });
    mgr.addDelegate(&delegate);
    KSSubsystemGroup* g = mgr.get_group(KSSubsystemMgr::GENERAL);
    auto bad = make("bad"), good = make("good");
    bad->throwing = true;
    g->set_subsystem("bad", bad);
    g->set_subsystem("good", good);

    LogRecorder log;
    journal.clear();
    for (int i = 0; i < 6; ++i)
        g->update(0.1);
    EXPECT_EQ(good->updates.size(), 6u); // the others go on
    EXPECT_EQ(bad->updates.size(), 5u);  // suspended at the fifth failure
    EXPECT_TRUE(bad->is_suspended());
    // A failed update does not use up its time. With frames of 0.1 the five attempts are given
    // 0.1, 0.2, 0.3, 0.4 and 0.5.
    EXPECT_NEAR(bad->updates[4], 0.5, 1e-12); // failed steps keep their time
    EXPECT_THAT(journal, ElementsAre("will:bad:suspend", "did:bad:suspend"));

    auto failures = log.matching("processing subsystem");
    // Each failure is logged, but the suspension and its report happen once, although the loop
    // runs a sixth time.
    ASSERT_EQ(failures.size(), 5u);
    EXPECT_EQ(failures[0], "caught exception processing subsystem:bad\nmessage:engine failure");
    EXPECT_THAT(log.matching("exceptionCount"), ElementsAre("(exceptionCount=5, suspending)"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, "suspending subsystem after too many errors:bad");
    EXPECT_EQ(reports[0].second, "");

    // The count is never reset: once resumed, the next failure suspends it again.
    bad->resume();
    g->update(0.1);
    EXPECT_TRUE(bad->is_suspended());
    // The count goes from 5 to 6 and is still at or above the limit, so a resumed member has no
    // further failures to spare.
    EXPECT_EQ(g->member("bad")->exceptionCount, 6);
    ksSetErrorReportCallback(nullptr);
    mgr.removeDelegate(&delegate);
}

// A group has to tolerate changes to its member list made from inside a member's update: the
// removal of a member whose turn is still to come, an addition, and a member that removes itself.
TEST_F(GroupTest, MembersMayAddAndRemoveMembersDuringAnUpdate)
{
    KSSubsystemGroup* g = mgr.get_group(KSSubsystemMgr::GENERAL);
    auto a = make("a"), b = make("b"), c = make("c"), added = make("added");
    g->set_subsystem("a", a);
    g->set_subsystem("b", b);
    g->set_subsystem("c", c);
    KSSubsystem* bRaw = b.get();
    // Makes the group the sole owner, so that the removal inside the pass drops the last outside
    // claim on b.
    b.reset(); // only the group holds b now
    a->onUpdate = [&] {
        // The condition holds in the first pass only, so the second pass leaves the list as it is.
        if (g->has_subsystem("b")) {
            g->remove_subsystem("b"); // b is destroyed only after the pass
            g->set_subsystem("added", added);
        }
    };
    c->onUpdate = [&] { g->remove_subsystem("c"); }; // removes itself
    g->update(0.1);
    EXPECT_EQ(a->updates.size(), 1u);
    EXPECT_EQ(c->updates.size(), 1u);
    EXPECT_TRUE(added->updates.empty()); // not part of the pass that added it
    (void)bRaw;
    g->update(0.1);
    EXPECT_EQ(added->updates.size(), 1u);
    // c ran once, in the pass in which it removed itself, and is not reached again.
    EXPECT_EQ(c->updates.size(), 1u);
    EXPECT_THAT(g->member_names(), ElementsAre("a", "added"));
}

TEST_F(GroupTest, ClearingTellsTheDelegatesLastFirst)
{
    KSSubsystemGroup* g = mgr.get_group(KSSubsystemMgr::SOUND);
    g->set_subsystem("one", make("one"));
    g->set_subsystem("two", make("two"));
    mgr.addDelegate(&delegate);
    journal.clear();
    // The group was never bound or initialised, so its members get no shutdown or unbind calls and
    // the journal shows the delegate's entries alone.
    g->clearSubsystems();
    EXPECT_THAT(journal, ElementsAre("will:two:remove", "did:two:remove", "will:one:remove", "did:one:remove"));
    mgr.removeDelegate(&delegate);
    LogRecorder log;
    // Removing a delegate that is not registered is logged and otherwise ignored.
    mgr.removeDelegate(&delegate);
    EXPECT_THAT(log.matching("delegate"), ElementsAre("removeDelegate: unknown delegate"));
}

/// A group that writes what it is told of its members into the journal.
class WatchingGroup : public KSSubsystemGroup
{
public:
    explicit WatchingGroup(std::vector<std::string>& journal) : _journal(journal) {}
    // Reads the flag from the member and so relies on being called after the change has been made.
    void memberSuspensionChanged(KSSubsystem& member) override
    {
        _journal.push_back("told:" + member.subsystemId() + (member.is_suspended() ? ":suspended" : ":resumed"));
    }

protected:
    // Called once the record has left the list, so the count it writes is that of the members that
    // remain.
    void memberRecordRemoved() override { _journal.push_back("told:removed " + std::to_string(memberCount())); }

private:
    // Only a reference: the journal must outlive the group, which the manager may hold until the
    // fixture is destroyed.
    std::vector<std::string>& _journal;
};

// A group hears of each change of a direct member's suspension once it is made (after the
// manager's delegates), also from inside an update, and of each record that leaves its list;
// a repeated suspension, a replaced member, another group's member and a name it does not
// hold tell it nothing.
TEST_F(GroupTest, AGroupIsToldOfItsMembersSuspensionsAndRemovals)
{
    KSSharedPtr<WatchingGroup> w(new WatchingGroup(journal));
    // Places the group under the manager, so that the delegate hears of its members too.
    mgr.get_group(KSSubsystemMgr::GENERAL)->set_subsystem("watching", w);
    auto a = make("a"), b = make("b"), c = make("c"), d = make("d"), other = make("other");
    w->set_subsystem("a", a);
    w->set_subsystem("b", b);
    w->set_subsystem("c", c);
    mgr.get_group(KSSubsystemMgr::GENERAL)->set_subsystem("other", other);
    mgr.addDelegate(&delegate);
    journal.clear();

    a->suspend();
    a->suspend();
    other->suspend();
    EXPECT_THAT(journal, ElementsAre("will:a:suspend", "did:a:suspend", "told:a:suspended", "will:other:suspend",
                                     "did:other:suspend"));
    journal.clear();
    a->resume();
    a->resume();
    // b suspends c and resumes a during the group's update; the group runs c no more.
    a->suspend();
    // b comes before c in the pass, so the suspension takes effect before c's turn. a has already
    // had its turn, and its resumption counts from the next pass.
    b->onUpdate = [&] {
        c->suspend();
        a->resume();
    };
    w->update(0.1);
    EXPECT_THAT(journal, ElementsAre("will:a:resume", "did:a:resume", "told:a:resumed", "will:a:suspend",
                                     "did:a:suspend", "told:a:suspended", "will:c:suspend", "did:c:suspend",
                                     "told:c:suspended", "will:a:resume", "did:a:resume", "told:a:resumed"));
    EXPECT_TRUE(c->updates.empty());
    b->onUpdate = nullptr;
    // Without the delegate, the entries that follow come from the watching group alone.
    mgr.removeDelegate(&delegate);

    journal.clear();
    w->set_subsystem("b", d); // replaced in place: the record stays
    EXPECT_FALSE(w->remove_subsystem("nobody"));
    EXPECT_TRUE(w->remove_subsystem("a"));
    // Of a, b and c two are left. Neither the replacement of b nor the unknown name adds an entry.
    EXPECT_THAT(journal, ElementsAre("told:removed 2"));
    journal.clear();
    w->clearSubsystems();
    EXPECT_THAT(journal, ElementsAre("told:removed 1", "told:removed 0"));
    // A member that left the group suspends without telling it.
    journal.clear();
    KSSubsystemGroup* general = mgr.get_group(KSSubsystemMgr::GENERAL);
    general->set_subsystem("c", c);
    // c is still suspended from the update above, so this is a real change. It concerns only the
    // group that holds c now, and the one it left hears nothing.
    c->resume();
    EXPECT_TRUE(journal.empty());
}

// Pins when a caller has to look a name up again. Adding a new name does not move the count,
// because existing names still find the same subsystem. A remembered null is therefore not covered
// and may be out of date while the count stands still.
TEST_F(GroupTest, AKeptPointerIsToldOfEveryChangeToWhatANameStandsFor)
{
    // A caller may keep what get_subsystem found while the membership count stays: every
    // change after which the same name could find another subsystem (or none) must move it.
    KSSubsystemGroup* general = mgr.get_group(KSSubsystemMgr::GENERAL);
    KSSharedPtr<KSSubsystemGroup> nested(new KSSubsystemGroup);
    mgr.add("nested", nested);
    nested->set_subsystem("inner", make("inner"));
    mgr.add("a", make("a"));
    mgr.add("b", make("b"));
    // Held by pointer so that one of the steps can destroy it. The count is shared by all
    // managers, so it moves for callers of the first one as well.
    std::unique_ptr<KSSubsystemMgr> other(new KSSubsystemMgr);
    other->add("c", make("c"));
    struct Step {
        const char* what;
        std::function<void()> change;
        bool moves;
    };
    // The steps build on each other and must keep their order: d is added before it is removed,
    // and a is replaced before the group is cleared.
    const Step steps[] = {
        {"a lookup", [&] { EXPECT_NE(mgr.get_subsystem("a"), nullptr); }, false},
        {"a new name added", [&] { mgr.add("d", make("d")); }, false},
        {"a member removed through the manager", [&] { mgr.remove("d"); }, true},
        {"a member replaced in its group", [&] { general->set_subsystem("a", make("a2")); }, true},
        {"the same member set again", [&] { general->set_subsystem("a", mgr.get_subsystem("a")); }, false},
        {"a member removed through its group", [&] { general->remove_subsystem("b"); }, true},
        {"a member removed from a nested group", [&] { nested->remove_subsystem("inner"); }, true},
        {"a group cleared", [&] { general->clearSubsystems(); }, true},
        {"another manager gone", [&] { other.reset(); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const uint64_t before = keelson::subsystemMembershipGeneration();
        step.change();
        // Only whether the count changed matters, not by how much; one step may move it more than
        // once.
        EXPECT_EQ(keelson::subsystemMembershipGeneration() != before, step.moves);
    }
}

TEST(Subsystem, OutsideAnyGroupItHasNoManager)
{
    std::vector<std::string> journal;
    KSSharedPtr<Recorder> r(new Recorder(journal, "r"));
    r->set_subsystem_id("flight.left");
    // The id is split at the dot into a class part and an instance part.
    EXPECT_EQ(r->subsystemClassId(), "flight");
    EXPECT_EQ(r->subsystemInstanceId(), "left");
    try {
        // Suspension looks for the manager through the group in order to tell its delegates, so a
        // subsystem without a group throws.
        r->suspend();
        FAIL() << "no exception";
    } catch (const ks_exception& e) {
        EXPECT_STREQ(e.getMessage(), "KSSubsystem::get_manager: subsystem flight.left has no group");
    }
    // The exception comes before the flag is set, so the failed call leaves the subsystem as it
    // was.
    EXPECT_FALSE(r->is_suspended());

    // In a group that no manager created, suspension works and nobody is told.
    KSSharedPtr<KSSubsystemGroup> g(new KSSubsystemGroup);
    // Without a name argument the group takes the subsystem's own id as the member name.
    g->set_subsystem(r);
    EXPECT_TRUE(g->has_subsystem("flight.left"));
    r->suspend();
    EXPECT_TRUE(r->is_suspended());
    g->suspend();
    // Calling suspend on a group does not mark the group itself as suspended.
    EXPECT_FALSE(g->is_suspended());
}

} // namespace
