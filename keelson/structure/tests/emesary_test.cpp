// The publish/subscribe transmitter, the collector's main-loop recipient and the deferred
// ghost deletions.

#include "keelson/structure/ember_collector.hpp"
#include "keelson/structure/emesary.hpp"
#include "keelson/structure/main_loop_notifications.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Heraldo::ReceiptStatus;
using Type = Notifications::MainLoopNotification::Type;

// Overrides just the type name, so its other queries show the defaults of INotification. It also
// serves as a notification the collector's recipient does not know.
struct Ping final : Heraldo::INotification
{
    const char* getType() const override { return "Ping"; }
};

// Receiver with a fixed answer that counts what happens to it. The onReceive hook runs inside the
// pass, which lets a test change the receiver list, start a nested pass or throw at that point.
struct Counter : Heraldo::IReceiver
{
    ReceiptStatus answer = ReceiptStatus::Handled;
    int received = 0, registered = 0, deregistered = 0;
    std::function<void()> onReceive;
    ReceiptStatus receive(Heraldo::INotification&) override
    {
        // Counted before the hook, so calls whose hook throws or notifies again are included.
        ++received;
        // Calling an empty std::function would throw std::bad_function_call.
        if (onReceive)
            onReceive();
        return answer;
    }
    void onRegistered(Heraldo::ITransmitter*) override { ++registered; }
    void onDeregistered(Heraldo::ITransmitter*) override { ++deregistered; }
};

constexpr auto H = ReceiptStatus::Handled, F = ReceiptStatus::Failed, S = ReceiptStatus::Stop,
               D = ReceiptStatus::Done, U = ReceiptStatus::Unhandled, De = ReceiptStatus::Deferred,
               DD = ReceiptStatus::DeferredDone;

TEST(Transmitter, CombinesTheReceiptsOfAPass)
{
    struct Case
    {
        std::vector<ReceiptStatus> answers;
        ReceiptStatus expected;
        int told;  // receivers reached before the pass ended
    };
    // Handled does not cover up an earlier Failed or Deferred, while between those two the later
    // one wins: {F, De} gives De and {De, F} gives F. Stop, Done and DeferredDone end the pass at
    // once, which is why told can be smaller than the number of answers. Done reports Handled even
    // after a failure. Values outside the enumeration leave the result as it was and do not end
    // the pass.
    const Case cases[] = {
        {{}, U, 0},
        {{U, U}, U, 2},
        {{U, H, U}, H, 3},
        {{H, F, H}, F, 3},
        {{F, De}, De, 2},
        {{De, F}, F, 2},
        {{De}, De, 1},
        {{De, H}, De, 2},
        {{D, F}, H, 1},
        {{F, D}, H, 2},
        {{S, H}, S, 1},
        {{H, F, S, H}, S, 3},
        {{DD, H}, DD, 1},
        {{H, DD}, DD, 2},
        {{static_cast<ReceiptStatus>(42), U}, U, 2},
        {{static_cast<ReceiptStatus>(-1), H}, H, 2},
    };
    for (const Case& c : cases) {
        Heraldo::Transmitter t;
        std::vector<std::unique_ptr<Counter>> receivers;
        for (ReceiptStatus answer : c.answers) {
            // Held by pointer because the transmitter is given raw addresses, which must stay
            // valid while the vector grows.
            receivers.push_back(std::make_unique<Counter>());
            receivers.back()->answer = answer;
            t.registerReceiver(receivers.back().get());
        }
        Ping ping;
        int told = 0;
        const ReceiptStatus result = t.notifyAll(ping);
        for (const auto& r : receivers)
            told += r->received;
        std::string answers;
        for (ReceiptStatus a : c.answers)
            answers += std::to_string(static_cast<int>(a)) + " ";
        EXPECT_EQ(result, c.expected) << "answers " << answers;
        EXPECT_EQ(told, c.told) << "answers " << answers;
    }
}

TEST(Transmitter, RegistersDeregistersAndNotifies)
{
    Heraldo::Transmitter t;
    Counter a, b;
    Ping ping;
    t.registerReceiver(&a);
    t.registerReceiver(&a);
    t.registerReceiver(&b);
    EXPECT_EQ(t.receiverCount(), 3u);
    EXPECT_EQ(a.registered, 2);
    EXPECT_EQ(t.notifyAll(ping), H);
    EXPECT_EQ(a.received, 2) << "listed twice, told twice";

    // One call takes out both listings of a, so the count falls from 3 to 1, yet a is told of its
    // removal once.
    t.deregisterReceiver(&a);
    t.deregisterReceiver(&a);  // not listed any more: nothing
    Counter stranger;
    t.deregisterReceiver(&stranger);
    EXPECT_EQ(a.deregistered, 1);
    EXPECT_EQ(stranger.deregistered, 0);
    EXPECT_EQ(t.receiverCount(), 1u);
    EXPECT_EQ(t.pendingRemovalCount(), 1u) << "one entry however often it was deregistered";
    // With b answering Unhandled, a result of Unhandled also shows that a, which would answer
    // Handled, was not asked.
    b.answer = U;
    EXPECT_EQ(t.notifyAll(ping), U);
    EXPECT_EQ(a.received, 2);
}

TEST(Transmitter, ReceiverDeregisteredDuringAPassIsNotReached)
{
    Heraldo::Transmitter t;
    Counter first, second, late;
    // Works because first is registered ahead of second: the removal happens while second is still
    // to come in the running pass.
    first.onReceive = [&] {
        t.deregisterReceiver(&second);
        t.registerReceiver(&late);
    };
    t.registerReceiver(&first);
    t.registerReceiver(&second);
    Ping ping;
    t.notifyAll(ping);
    EXPECT_EQ(second.received, 0);
    EXPECT_EQ(late.received, 0) << "registered during the pass: told from the next one";
    // Without this the hook would take second out again and list late another time in the next
    // pass.
    first.onReceive = nullptr;
    t.registerReceiver(&second);  // registering again lifts the mark
    t.notifyAll(ping);
    EXPECT_EQ(second.received, 1);
    EXPECT_EQ(late.received, 1);
}

TEST(Transmitter, NestedPassKeepsTheOuterPassRemovals)
{
    Heraldo::Transmitter t;
    Counter first, second;
    Ping ping;
    int nested = 0;
    first.onReceive = [&] {
        // Stops the recursion: the first call sees 0 and starts the nested pass, the call from
        // that pass sees 1 and returns. That makes two receipts for first.
        if (nested++ > 0)
            return;
        // If the nested pass cleared the pending removals when it ended, the outer pass would go
        // on to reach second.
        t.deregisterReceiver(&second);
        EXPECT_EQ(t.notifyAll(ping), H) << "the nested pass";
    };
    t.registerReceiver(&first);
    t.registerReceiver(&second);
    t.notifyAll(ping);
    EXPECT_EQ(first.received, 2);
    EXPECT_EQ(second.received, 0) << "a nested pass must not forget the outer pass's removals";
}

TEST(Transmitter, OutermostPassEmptiesThePendingRemovalsAfterAnEarlyEnd)
{
    // The three answers that end a pass early, so clean-up placed after the last receiver would be
    // skipped.
    for (ReceiptStatus ending : {S, D, DD}) {
        Heraldo::Transmitter t;
        Counter first, second;
        first.answer = ending;
        first.onReceive = [&] { t.deregisterReceiver(&second); };
        t.registerReceiver(&first);
        t.registerReceiver(&second);
        Ping ping;
        t.notifyAll(ping);
        // The entry made during the first pass outlives it and is gone after the next outermost
        // pass, although that one ends early too.
        EXPECT_EQ(t.pendingRemovalCount(), 1u);
        first.onReceive = nullptr;
        t.notifyAll(ping);
        EXPECT_EQ(t.pendingRemovalCount(), 0u) << "ended by " << static_cast<int>(ending);
    }
}

TEST(Transmitter, ReceiverThatThrowsEndsThePass)
{
    Heraldo::Transmitter t;
    Counter thrower, second;
    thrower.onReceive = [&] {
        t.deregisterReceiver(&second);
        throw std::runtime_error("receiver failed");
    };
    t.registerReceiver(&thrower);
    t.registerReceiver(&second);
    Ping ping;
    // The exception leaves notifyAll, so the pass depth has to be restored on that path too. A
    // depth stuck above 0 would make the next call look nested, and it would keep the pending
    // removal.
    EXPECT_THROW(t.notifyAll(ping), std::runtime_error);
    thrower.onReceive = nullptr;
    t.notifyAll(ping);
    EXPECT_EQ(t.pendingRemovalCount(), 0u) << "the pass depth came back to 0";
}

TEST(Notification, QueriesAnswerReadyNotTimedOutAndComplete)
{
    Ping ping;
    const Heraldo::INotification& n = ping;
    EXPECT_TRUE(n.isReadyToSend());
    EXPECT_FALSE(n.isTimedOut());
    EXPECT_TRUE(n.isComplete());
    Notifications::MainLoopNotification begin(Type::Begin);
    EXPECT_EQ(begin.kind(), Type::Begin);
    EXPECT_STREQ(begin.getType(), "MainLoop");
}

// Atomic because the step can run on the collector's worker thread while the test reads the count.
std::atomic<int> collectionSteps{0};
int countStep()
{
    ++collectionSteps;
    return 1;
}

TEST(EmberMainLoopRecipient, RegistersForItsLifeAndFollowsTheMainLoop)
{
    Heraldo::Transmitter& global = Heraldo::globalTransmitter();
    // Measured instead of assumed, since other receivers may be registered already. The inner
    // block then ends the recipient's life before the count is compared again.
    const size_t before = global.receiverCount();
    EXPECT_GE(before, 1u) << "the process-wide recipient registers before main";
    {
        ember::EmberMainLoopRecipient recipient;
        EXPECT_EQ(global.receiverCount(), before + 1);
        EXPECT_FALSE(recipient.waitFlag());
        EXPECT_FALSE(recipient.threadedFlag());

        // The flags are wait, then threaded. They reach the recipient when it receives the
        // notification, not when the notification is built or changed.
        Notifications::EmberGarbageCollectionConfigurationNotification config(true, false);
        EXPECT_EQ(recipient.receive(config), Heraldo::ReceiptStatus::Handled);
        EXPECT_TRUE(recipient.waitFlag());
        EXPECT_FALSE(recipient.threadedFlag());
        // The result tells whether the flag changed: true for false to true, then false for
        // setting the same value again.
        EXPECT_TRUE(config.setThreaded(true));
        EXPECT_FALSE(config.setThreaded(true));
        recipient.receive(config);
        EXPECT_TRUE(recipient.threadedFlag());

        Ping ping;
        EXPECT_EQ(recipient.receive(ping), Heraldo::ReceiptStatus::Unhandled);

        // Installed before the started notification, so the worker finds the counting step from
        // its first collection.
        ember::ThreadedGarbageCollector::setCollectionStep(countStep);
        collectionSteps = 0;
        // Passed straight to this recipient and not through the global transmitter, so the
        // process-wide recipient does not react to them as well.
        Notifications::MainLoopNotification started(Type::Started), begin(Type::Begin), end(Type::End),
            stopped(Type::Stopped);
        EXPECT_EQ(recipient.receive(started), Heraldo::ReceiptStatus::Handled);
        EXPECT_EQ(recipient.receive(begin), Heraldo::ReceiptStatus::Handled);
        EXPECT_EQ(recipient.receive(end), Heraldo::ReceiptStatus::Handled);
        EXPECT_EQ(recipient.receive(begin), Heraldo::ReceiptStatus::Handled);
        EXPECT_EQ(recipient.receive(stopped), Heraldo::ReceiptStatus::Handled);
        // Stopping hands an idle worker one last step before it ends.
        EXPECT_GE(collectionSteps.load(), 1);
        EXPECT_FALSE(recipient.collector().isRunning());

        // Started again without a stopped notification: the destructor ends the worker.
        recipient.receive(started);
        ember::ThreadedGarbageCollector::setCollectionStep(nullptr);
    }
    EXPECT_EQ(global.receiverCount(), before);
}

std::vector<int> destroyed;
// Gets the object as void*, so the pointer queued with this function must really be an int*.
void destroyInt(void* object)
{
    destroyed.push_back(*static_cast<int*>(object));
}

TEST(DeferredGhostDeletes, RunInQueueOrderAndEmpty)
{
    // The queue holds the addresses of these locals, so it has to be run before the test returns.
    int one = 1, two = 2, three = 3;
    destroyed.clear();
    ember::deferGhostDelete(destroyInt, &one);
    ember::deferGhostDelete(destroyInt, &two);
    ember::deferGhostDelete(destroyInt, &three);
    EXPECT_EQ(ember::deferredGhostDeleteCount(), 3u);
    ember::runDeferredGhostDeletes();
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ember::deferredGhostDeleteCount(), 0u);
    // Running an empty queue calls nothing: the list stays at three entries and no object is
    // destroyed twice.
    ember::runDeferredGhostDeletes();
    EXPECT_EQ(destroyed.size(), 3u);
}

} // namespace
