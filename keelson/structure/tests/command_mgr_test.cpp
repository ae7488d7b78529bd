/*
 * Drives KSCommandMgr through registration, direct execution and queued execution, each test on
 * its own manager and property root. Callbacks are plain functions or captureless lambdas, so they
 * report through file-level or static variables, which a test sets up before its first command
 * runs. Direct calls go through execute() and return the command's result at once. Queued calls
 * store the argument from whatever thread makes them, and run later on the thread that empties the
 * queue. The last test works on the manager that instance() creates by itself.
 */
#include "keelson/structure/command_mgr.hpp"
#include "keelson/threads/thread.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using kstest::LogRecorder;
using testing::ElementsAre;

namespace {

class CommandMgrTest : public testing::Test
{
protected:
    KSCommandMgr mgr;
    KSSharedPtr<KSPropertyNode> root{new KSPropertyNode};
};

struct Seen
{
    const KSPropertyNode* arg = nullptr;
    KSPropertyNode* root = nullptr;
    int calls = 0;
};
Seen g_seen;

bool recordCall(const KSPropertyNode* arg, KSPropertyNode* root)
{
    g_seen.arg = arg;
    g_seen.root = root;
    ++g_seen.calls;
    // Succeeds for a null argument and for one without "ok", so a test makes the command fail by
    // setting "ok" to false.
    return arg ? arg->getBoolValue("ok", true) : true;
}

TEST_F(CommandMgrTest, ExecutePassesTheRootAndContainsFailures)
{
    g_seen = {};
    mgr.addCommand("record", recordCall);
    mgr.setImplicitRoot(root.get());
    KSPropertyNode arg;
    KSPropertyNode other;

    EXPECT_TRUE(mgr.execute("record", &arg, nullptr));
    EXPECT_EQ(g_seen.root, root.get()); // the implicit root
    EXPECT_EQ(g_seen.arg, &arg);
    EXPECT_TRUE(mgr.execute("record", &arg, &other));
    EXPECT_EQ(g_seen.root, &other);

    // One method for each kind of exception the manager must turn into a false result with its own
    // log text. The method named std does not hide the namespace, because a name before :: is
    // looked up only among namespaces, types and templates.
    struct Thrower
    {
        bool ks(const KSPropertyNode*, KSPropertyNode*) { throw ks_exception("bad wind", "weather"); }
        bool std(const KSPropertyNode*, KSPropertyNode*) { throw std::runtime_error("out of fuel"); }
        bool other(const KSPropertyNode*, KSPropertyNode*) { throw 42; }
    } thrower;
    mgr.addCommand("ks", &thrower, &Thrower::ks);
    mgr.addCommand("std", &thrower, &Thrower::std);
    mgr.addCommand("other", &thrower, &Thrower::other);

    LogRecorder log;
    EXPECT_FALSE(mgr.execute("nothing", &arg, nullptr));
    EXPECT_FALSE(mgr.execute("ks", &arg, nullptr));
    EXPECT_FALSE(mgr.execute("std", &arg, nullptr));
    EXPECT_FALSE(mgr.execute("other", &arg, nullptr));
    arg.setBoolValue("ok", false);
    EXPECT_FALSE(mgr.execute("record", &arg, nullptr)); // a plain false is not logged
    // Five calls fail but four messages are expected: the command that returned false adds none.
    // Messages of other log classes are left out.
    std::vector<std::string> texts;
    for (const auto& m : log.take())
        if (m.cls == KS_GENERAL)
            texts.push_back(m.text);
    EXPECT_THAT(texts, ElementsAre("command not found: 'nothing'",
                                   "command 'ks' failed with exception\n\tmessage:bad wind (from weather)",
                                   "command 'std' failed with exception: out of fuel",
                                   "command 'other' failed with unknown exception."));
}

TEST_F(CommandMgrTest, RegistryRefusesDuplicatesAndListsNamesInByteOrder)
{
    mgr.addCommand("zoom", recordCall);
    mgr.addCommand("Alpha", recordCall);
    mgr.addCommand("beta", recordCall);
    // Declared with the base type on purpose: a unique_ptr to FunctionCommand would be converted
    // into a temporary, which would take the object away from the caller even when the name is
    // refused.
    std::unique_ptr<KSCommandMgr::Command> replacement = std::make_unique<KSCommandMgr::FunctionCommand>(recordCall);
    try {
        mgr.addCommandObject("beta", std::move(replacement));
        FAIL();
    } catch (const ks_exception& e) {
        EXPECT_STREQ(e.getMessage(), "duplicate command name:beta");
    }
    EXPECT_NE(replacement, nullptr); // still the caller's
    // Capitals sort before small letters: 'A' is 65 and 'b' is 98. "zoom" was added first, so the
    // list does not follow registration order.
    EXPECT_THAT(mgr.getCommandNames(), ElementsAre("Alpha", "beta", "zoom"));
    EXPECT_FALSE(mgr.removeCommand("gamma"));
    EXPECT_TRUE(mgr.removeCommand("beta"));
    EXPECT_EQ(mgr.getCommand("beta"), nullptr);
    EXPECT_EQ(KSCommandMgr::instance(), &mgr);
}

// Queues `count` commands with the thread's id and a sequence number, changing its own
// argument node right after each queueing.
class Producer : public KSThread
{
public:
    Producer(KSCommandMgr& mgr, int id, int count) : _mgr(mgr), _id(id), _count(count) {}

protected:
    void run() override
    {
        KSSharedPtr<KSPropertyNode> arg(new KSPropertyNode);
        for (int i = 0; i < _count; ++i) {
            // The same node is reused for each command, so the queue has to copy the whole
            // subtree. A shared node would show up in note() as "changed" or as sequence number
            // -1.
            arg->setIntValue("thread", _id);
            arg->setIntValue("seq", i);
            arg->setStringValue("nested/text", "copy");
            _mgr.queuedExecute("note", arg.get());
            arg->setIntValue("seq", -1);
            arg->setStringValue("nested/text", "changed");
        }
    }

private:
    KSCommandMgr& _mgr;
    int _id, _count;
};

// Indexed by producer id and filled by note() without a lock, which relies on the commands running
// on one thread.
std::vector<std::vector<int>> g_order;
std::atomic<bool> g_badCopy{false};
KSThreadId g_mainThread;

bool note(const KSPropertyNode* arg, KSPropertyNode*)
{
    // Catches both a command run on the wrong thread and a nested value altered after queueing.
    if (ksCurrentThreadId() != g_mainThread || std::string(arg->getStringValue("nested/text")) != "copy")
        g_badCopy = true;
    g_order[arg->getIntValue("thread")].push_back(arg->getIntValue("seq"));
    return true;
}

TEST_F(CommandMgrTest, CommandsQueuedByFourThreadsRunOnTheMainThreadInOrder)
{
    constexpr int kThreads = 4, kEach = 1000;
    // Makes the four empty lists before note() can index them.
    g_order.assign(kThreads, {});
    g_mainThread = ksCurrentThreadId();
    mgr.addCommand("note", note);
    mgr.setImplicitRoot(root.get());
    std::vector<std::unique_ptr<Producer>> producers;
    for (int id = 0; id < kThreads; ++id) {
        producers.push_back(std::make_unique<Producer>(mgr, id, kEach));
        ASSERT_TRUE(producers.back()->start());
    }
    for (auto& p : producers)
        p->join();
    for (const auto& o : g_order)
        EXPECT_TRUE(o.empty()); // nothing runs before the main loop asks
    mgr.executeQueuedCommands();
    EXPECT_FALSE(g_badCopy.load());
    // Order is checked within each producer; how the four sequences interleave is left open.
    for (int id = 0; id < kThreads; ++id) {
        ASSERT_EQ(g_order[id].size(), size_t(kEach)) << id;
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(g_order[id][i], i) << id;
    }
}

TEST_F(CommandMgrTest, CommandsQueuedWhileTheQueueRunsWaitForTheNextFrame)
{
    // Static locals can be used in a lambda without a capture, which keeps it convertible to a
    // plain function pointer. Both are set again here because the manager belongs to this test's
    // fixture.
    static KSCommandMgr* self;
    static int runs;
    self = &mgr;
    runs = 0;
    mgr.addCommand("again", [](const KSPropertyNode* arg, KSPropertyNode*) {
        ++runs;
        self->queuedExecute("again", arg);
        return true;
    });
    mgr.addCommand("fails", [](const KSPropertyNode*, KSPropertyNode*) { return false; });
    KSPropertyNode arg;
    mgr.queuedExecute("again", &arg);
    mgr.queuedExecute("fails", &arg);
    LogRecorder log;
    mgr.executedQueuedCommands();
    // "again" queues itself while it runs, so a pass that also took new entries would never end.
    // One run per pass gives 1, then 2.
    EXPECT_EQ(runs, 1);
    mgr.executedQueuedCommands();
    EXPECT_EQ(runs, 2);
    EXPECT_THAT(log.matching("queued"), ElementsAre("queued execute of command failsfailed"));
}

} // namespace

TEST(CommandMgrInstance, DeletingTheProcessWideManagerLeavesNoDanglingHolder)
{
    // A program may delete the manager instance() made and later ask for a new one; under
    // the address sanitizer a second delete of the first would show here or at exit.
    KSCommandMgr* first = KSCommandMgr::instance();
    ASSERT_NE(first, nullptr);
    delete first;
    KSCommandMgr* second = KSCommandMgr::instance();
    ASSERT_NE(second, nullptr);
    // The addresses of first and second are not compared, since the allocator may reuse the freed
    // one.
    EXPECT_EQ(KSCommandMgr::instance(), second);
}
