// The publish/subscribe transmitter, the collector's main-loop recipient and the deferred
// ghost deletions.

#include "keelson/structure/ember_collector.hpp"
#include "keelson/structure/emesary.hpp"
#include "keelson/structure/main_loop_notifications.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using Heraldo::ReceiptStatus;
using Type = Notifications::MainLoopNotification::Type;

struct Ping : Heraldo::INotification
{
    const char* getType() const override { return "Ping"; }
};

struct Counter : Heraldo::IReceiver
{
    ReceiptStatus answer = Heraldo::ReceiptStatusOK;
    int received = 0, registered = 0, deregistered = 0;
    std::function<void()> onReceive;
    ReceiptStatus receive(Heraldo::INotification&) override
    {
        ++received;
        if (onReceive)
            onReceive();
        return answer;
    }
    void onRegisteredAtTransmitter(Heraldo::ITransmitter*) override { ++registered; }
    void onDeregisteredAtTransmitter(Heraldo::ITransmitter*) override { ++deregistered; }
};

TEST(Transmitter, RegistersDeregistersAndNotifies)
{
    Heraldo::Transmitter t;
    Counter a, b;
    Ping ping;
    EXPECT_EQ(t.notifyAll(ping), Heraldo::ReceiptStatusNotProcessed) << "nobody listens";
    t.registerRecipient(&a);
    t.registerRecipient(&a);
    t.registerRecipient(&b);
    EXPECT_EQ(t.size(), 3u);
    EXPECT_EQ(a.registered, 2);
    EXPECT_EQ(t.notifyAll(ping), Heraldo::ReceiptStatusOK);
    EXPECT_EQ(a.received, 2) << "listed twice, told twice";

    t.deregisterRecipient(&a);
    t.deregisterRecipient(&a);  // not listed any more: nothing
    EXPECT_EQ(a.deregistered, 1);
    EXPECT_EQ(t.size(), 1u);
    b.answer = Heraldo::ReceiptStatusNotProcessed;
    EXPECT_EQ(t.notifyAll(ping), Heraldo::ReceiptStatusNotProcessed);
    EXPECT_EQ(a.received, 2);
}

TEST(Transmitter, ReceiverDeregisteredDuringADeliveryIsNotReached)
{
    Heraldo::Transmitter t;
    Counter first, second;
    first.onReceive = [&] { t.deregisterRecipient(&second); };
    t.registerRecipient(&first);
    t.registerRecipient(&second);
    Ping ping;
    t.notifyAll(ping);
    EXPECT_EQ(second.received, 0);
    t.registerRecipient(&second);  // registering again lifts the mark
    first.onReceive = nullptr;
    t.notifyAll(ping);
    EXPECT_EQ(second.received, 1);
}

TEST(Transmitter, AbortStopsTheDelivery)
{
    Heraldo::Transmitter t;
    Counter first, second;
    first.answer = Heraldo::ReceiptStatusAbort;
    t.registerRecipient(&first);
    t.registerRecipient(&second);
    Ping ping;
    EXPECT_EQ(t.notifyAll(ping), Heraldo::ReceiptStatusAbort);
    EXPECT_EQ(second.received, 0);
}

std::atomic<int> collectionSteps{0};
int countStep()
{
    ++collectionSteps;
    return 1;
}

TEST(EmberMainLoopRecipient, RegistersForItsLifeAndFollowsTheMainLoop)
{
    Heraldo::Transmitter& global = Heraldo::globalTransmitter();
    const size_t before = global.size();
    EXPECT_GE(before, 1u) << "the process-wide recipient registers before main";
    {
        ember::EmberMainLoopRecipient recipient;
        EXPECT_EQ(global.size(), before + 1);
        EXPECT_FALSE(recipient.waitFlag());
        EXPECT_FALSE(recipient.threadedFlag());

        Notifications::EmberGarbageCollectionConfigurationNotification config(true, false);
        EXPECT_EQ(recipient.receive(config), Heraldo::ReceiptStatusOK);
        EXPECT_TRUE(recipient.waitFlag());
        EXPECT_FALSE(recipient.threadedFlag());
        EXPECT_TRUE(config.setActive(true));
        EXPECT_FALSE(config.setActive(true));
        recipient.receive(config);
        EXPECT_TRUE(recipient.threadedFlag());

        Ping ping;
        EXPECT_EQ(recipient.receive(ping), Heraldo::ReceiptStatusNotProcessed);

        ember::ThreadedGarbageCollector::setCollectionStep(countStep);
        collectionSteps = 0;
        Notifications::MainLoopNotification started(Type::Started), begin(Type::Begin), end(Type::End),
            stopped(Type::Stopped);
        EXPECT_EQ(recipient.receive(started), Heraldo::ReceiptStatusOK);
        EXPECT_EQ(recipient.receive(begin), Heraldo::ReceiptStatusOK);
        EXPECT_EQ(recipient.receive(end), Heraldo::ReceiptStatusOK);
        EXPECT_EQ(recipient.receive(begin), Heraldo::ReceiptStatusOK);
        EXPECT_EQ(recipient.receive(stopped), Heraldo::ReceiptStatusOK);
        // Stopping hands an idle worker one last step before it ends.
        EXPECT_GE(collectionSteps.load(), 1);
        EXPECT_FALSE(recipient.collector().isRunning());

        // Started again without a stopped notification: the destructor ends the worker.
        recipient.receive(started);
        ember::ThreadedGarbageCollector::setCollectionStep(nullptr);
    }
    EXPECT_EQ(global.size(), before);
}

std::vector<int> destroyed;
void destroyInt(void* object)
{
    destroyed.push_back(*static_cast<int*>(object));
}

TEST(DeferredGhostDeletes, RunInQueueOrderAndEmpty)
{
    int one = 1, two = 2, three = 3;
    destroyed.clear();
    ember::deferGhostDelete(destroyInt, &one);
    ember::deferGhostDelete(destroyInt, &two);
    ember::deferGhostDelete(destroyInt, &three);
    EXPECT_EQ(ember::deferredGhostDeleteCount(), 3u);
    ember::runDeferredGhostDeletes();
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ember::deferredGhostDeleteCount(), 0u);
    ember::runDeferredGhostDeletes();
    EXPECT_EQ(destroyed.size(), 3u);
}

} // namespace
