// Bindings: reading, the forms of fire, lists, and the failures that never escape.

#include "keelson/debug/exception.hpp"
#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/structure/binding.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/tests/test_tree.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using keelson::test::tree;
using keelson::testing::LogCapture;

namespace {

/// A command that runs a test's function; removed again when the test ends.
class ScopedCommand
{
public:
    using Fn = std::function<bool(const KSPropertyNode*, KSPropertyNode*)>;
    // Registers with the process-wide command manager, so the name is visible to any binding fired
    // while this object lives.
    ScopedCommand(std::string name, Fn fn) : _name(std::move(name))
    {
        struct Cmd : KSCommandMgr::Command
        {
            Fn fn;
            bool operator()(const KSPropertyNode* arg, KSPropertyNode* root) override { return fn(arg, root); }
        };
        auto cmd = std::make_unique<Cmd>();
        cmd->fn = std::move(fn);
        KSCommandMgr::instance()->addCommandObject(_name, std::move(cmd));
    }
    // The functions capture locals of the test by reference. Declaring the ScopedCommand after
    // those locals makes it go first, so no registered command outlives what it refers to.
    ~ScopedCommand() { KSCommandMgr::instance()->removeCommand(_name); }

private:
    std::string _name;
};

class Bindings : public ::testing::Test
{
protected:
    // Expects one element in the given text and binds to it as child 0. Each call replaces config,
    // so a test that inspects the configuration afterwards sees the tree of the latest read.
    KSBinding_ptr read(const std::string& xml)
    {
        config = tree("<PropertyList>" + xml + "</PropertyList>");
        return new KSBinding(config->getChild(0), root.get());
    }
    // Stands for the global tree that conditions and commands work on, kept apart from the
    // binding's own configuration.
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    KSSharedPtr<KSPropertyNode> config;
};

TEST_F(Bindings, CommandRegisteredAfterReadingRunsAtTheNextFiring)
{
    // Read while the command does not exist yet; the capture starts only afterwards, so the single
    // message counted below comes from firing.
    KSBinding_ptr binding = read("<binding><command>test-late</command><n>1</n></binding>");
    {
        LogCapture log;
        EXPECT_FALSE(binding->fire());
        const auto messages = log.take();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, "No command found for binding:test-late");
        EXPECT_EQ(messages[0].debugClass, KS_INPUT);
        EXPECT_EQ(messages[0].priority, KS_WARN);
    }
    const KSPropertyNode* seenArg = nullptr;
    KSPropertyNode* seenRoot = nullptr;
    ScopedCommand late("test-late", [&](const KSPropertyNode* arg, KSPropertyNode* r) {
        seenArg = arg;
        seenRoot = r;
        return true;
    });
    // The same binding object is fired again without a new read, which shows that the command is
    // looked up by name at each firing.
    EXPECT_TRUE(binding->fire());
    EXPECT_EQ(seenArg, config->getChild(0)) << "the argument node is the configuration node itself";
    EXPECT_EQ(seenRoot, root.get());
}

TEST_F(Bindings, FailuresAreLoggedAndAnswerFalse)
{
    // Two ways to fail, with different reports: a command that returns false, and one that throws
    // ks_exception, whose message and origin both appear in the logged text.
    ScopedCommand refuses("test-refuses", [](const KSPropertyNode*, KSPropertyNode*) { return false; });
    ScopedCommand throws("test-throws", [](const KSPropertyNode*, KSPropertyNode*) -> bool {
        throw ks_exception("no fuel", "test-origin");
    });
    LogCapture log;
    EXPECT_FALSE(read("<binding><command>test-refuses</command></binding>")->fire());
    EXPECT_FALSE(read("<binding><command>test-throws</command></binding>")->fire());
    const auto messages = log.take();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "Failed to execute command test-refuses");
    EXPECT_EQ(messages[0].priority, KS_ALERT);
    EXPECT_EQ(messages[1].text, "command 'test-throws' failed with exception\n\tmessage:no fuel (from test-origin)");
    EXPECT_EQ(messages[1].debugClass, KS_GENERAL);

    // Containment covers ks_exception only: another exception type passes through fire() to the
    // caller.
    ScopedCommand other("test-other", [](const KSPropertyNode*, KSPropertyNode*) -> bool {
        throw std::runtime_error("not ours");
    });
    EXPECT_THROW(read("<binding><command>test-other</command></binding>")->fire(), std::runtime_error);
}

TEST_F(Bindings, MissingCommandIsReportedWhenRead)
{
    // The capture has to start before the read, because the complaint is logged while the
    // configuration is read. The binding is still built, with an empty command name.
    LogCapture log;
    KSBinding_ptr binding = read("<binding><value>1</value></binding>");
    const auto messages = log.take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "No command supplied for binding.");
    EXPECT_EQ(binding->getCommandName(), "");
}

TEST_F(Bindings, ConditionGuardsFiring)
{
    int runs = 0;
    // The function returns true on each run, so a false from fire() can only come from the
    // condition.
    ScopedCommand count("test-count", [&](const KSPropertyNode*, KSPropertyNode*) { return ++runs > 0; });
    KSBinding_ptr guarded = read("<binding><command>test-count</command>"
                                 "<condition><property>/enabled</property></condition></binding>");
    // The property /enabled does not exist yet and counts as false, so the command is not run.
    EXPECT_FALSE(guarded->fire());
    root->setBoolValue("enabled", true);
    EXPECT_TRUE(guarded->fire());
    // An empty condition element holds. test() evaluates it without running the command, which is
    // why runs stays at 1 from the one successful firing.
    EXPECT_TRUE(read("<binding><command>test-count</command><condition/></binding>")->test());
    EXPECT_EQ(runs, 1);
}

TEST_F(Bindings, ValuesWrittenByFiringStayInTheConfiguration)
{
    std::vector<double> settings;
    ScopedCommand record("test-record", [&](const KSPropertyNode* arg, KSPropertyNode*) {
        settings.push_back(arg->getDoubleValue("setting"));
        return true;
    });
    KSBinding_ptr binding = read("<binding><command>test-record</command></binding>");
    // The one-argument form writes "setting" into the binding's node before the command runs, so
    // the command reads 0.25 and then 0.75. Both are exact in binary, so comparing them with == is
    // sound.
    binding->fire(0.25);
    binding->fire(0.75);
    EXPECT_EQ(settings, (std::vector<double>{0.25, 0.75}));
    EXPECT_EQ(config->getChild(0)->getDoubleValue("setting"), 0.75);

    // The two-argument form stores the quotient of position and maximum as "offset": 10 / 40 gives
    // 0.25.
    binding->fire(10.0, 40.0);
    EXPECT_EQ(config->getChild(0)->getDoubleValue("offset"), 0.25);
    // A maximum of zero is not caught: 1 / 0 in floating point gives infinity, and that is what
    // gets stored.
    binding->fire(1.0, 0.0);
    EXPECT_TRUE(std::isinf(config->getChild(0)->getDoubleValue("offset")));

    auto params = tree("<PropertyList><value type=\"int\">3</value></PropertyList>");
    // The node form copies the children of the given node into the binding's own, where the value
    // can be read after firing.
    binding->fire(params.get());
    EXPECT_EQ(config->getChild(0)->getIntValue("value"), 3);

    // Read again from another node: the setting goes there.
    auto other = tree("<PropertyList><binding><command>test-record</command></binding></PropertyList>");
    // Called directly instead of through the fixture's helper, so config keeps the first tree and
    // the last check can show that its setting is still 0.75.
    binding->read(other->getChild(0), root.get());
    binding->fire(0.5);
    EXPECT_EQ(other->getChild(0)->getDoubleValue("setting"), 0.5);
    EXPECT_EQ(config->getChild(0)->getDoubleValue("setting"), 0.75);
}

TEST_F(Bindings, ListsFireInOrderSkippingFalseConditions)
{
    std::vector<std::string> order;
    ScopedCommand record("test-order", [&](const KSPropertyNode* arg, KSPropertyNode*) {
        order.push_back(arg->getStringValue("tag"));
        return true;
    });
    // The middle entry has a condition that is false, so the order also shows that a refused
    // binding does not stop those after it.
    auto cfg = tree(R"(<PropertyList>
        <binding><command>test-order</command><tag>first</tag></binding>
        <binding><command>test-order</command><tag>second</tag><condition><false/></condition></binding>
        <binding><command>test-order</command><tag>third</tag></binding>
      </PropertyList>)");
    KSBindingList list = readBindingList(cfg->getChildren("binding"), root.get());
    fireBindingList(list);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "third"}));
    // One binding whose condition holds is enough, and the first has no condition at all; an empty
    // list has none and answers false.
    EXPECT_TRUE(anyBindingEnabled(list));
    EXPECT_FALSE(anyBindingEnabled({}));

    // Clearing drops each binding's argument node but keeps the list entries and their command
    // names, so list[0] can still be used below.
    clearBindingList(list);
    EXPECT_EQ(list[0]->getArg(), nullptr);
    EXPECT_EQ(list[0]->getCommandName(), "test-order");
}

} // namespace
