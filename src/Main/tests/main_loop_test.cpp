// The per-frame main loop and the frame loop around it: the order of one frame's work, the
// collector notifications, pop-up messages one per frame, and the three ways the loop ends.

#include "src/Main/main_loop.hpp"

#include "src/Main/av_props.hpp"
#include "test_support.hpp"

#include "keelson/platform/signals.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/main_loop_notifications.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <csignal>

namespace {

using avtest::LogCapture;
using Notifications::MainLoopNotification;

std::vector<std::string>& events()
{
    static std::vector<std::string> list;
    return list;
}

class Recorder : public Heraldo::IReceiver
{
public:
    Heraldo::ReceiptStatus receive(Heraldo::INotification& n) override
    {
        if (auto* m = dynamic_cast<MainLoopNotification*>(&n)) {
            static const char* names[] = {"started", "stopped", "begin", "end"};
            events().push_back(names[static_cast<int>(m->kind())]);
        } else if (auto* c = dynamic_cast<Notifications::EmberGarbageCollectionConfigurationNotification*>(&n)) {
            events().push_back(std::string("config threaded=") + (c->threaded() ? "1" : "0"));
        }
        return Heraldo::ReceiptStatus::Handled;
    }
};

class RecordingSubsystem : public KSSubsystem
{
public:
    void update(double dt) override
    {
        events().push_back("update dt=" + std::to_string(dt).substr(0, 4));
        KSCommandMgr::instance()->queuedExecute("record-command", nullptr);
        events().push_back("queued");
    }
};

class FrameListener : public KSPropertyChangeListener
{
public:
    void valueChanged(KSPropertyNode*) override { events().push_back("frame signal"); }
};

bool recordCommand(const KSPropertyNode*, KSPropertyNode*)
{
    events().push_back("command");
    return true;
}

class MainLoopTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        events().clear();
        Heraldo::globalTransmitter().registerReceiver(&recorder);
        avSetFrameTimeSource([](double& sim, double& real) { sim = real = 0.25; });
        avSetDouble("/sim/frame-rate-throttle-hz", 0);
    }
    void TearDown() override
    {
        Heraldo::globalTransmitter().deregisterReceiver(&recorder);
        avReleaseMainLoopNodes();
        avSetFrameTimeSource({});
        avSetFrameLimit(0);
        avRegisterIdleHandler(nullptr);
        keelson::platform::clearTerminationRequest();
        GlobalsTest::TearDown();
    }
    Recorder recorder;
};

TEST_F(MainLoopTest, OneFrameRunsItsStepsInOrder)
{
    KSCommandMgr::instance()->addCommand("record-command", recordCommand);
    globals->addSubsystem("recorder", new RecordingSubsystem, KSSubsystemMgr::GENERAL);
    globals->getSubsystemMgr()->bind();
    globals->getSubsystemMgr()->init();
    FrameListener listener;
    avGetNode("/sim/signals/frame", true)->addChangeListener(&listener, false);

    avEnterMainLoop();
    EXPECT_EQ(avIdleHandler(), &avMainLoop);
    events().clear();
    avMainLoop();
    EXPECT_EQ(events(), (std::vector<std::string>{"begin", "frame signal", "update dt=0.25", "queued", "command",
                                                  "end"}));
}

TEST_F(MainLoopTest, TheCollectorConfigurationIsSentBeforeStartedAndAgainOnlyWhenChanged)
{
    avEnterMainLoop();
    EXPECT_EQ(events(), (std::vector<std::string>{"config threaded=0", "started"}));
    events().clear();
    avMainLoop();
    avSetBool("/sim/ember-gc-threaded", true);
    avMainLoop();
    avMainLoop();
    EXPECT_EQ(events(), (std::vector<std::string>{"begin", "end", "config threaded=1", "begin", "end", "begin", "end"}));
}

TEST_F(MainLoopTest, PopUpMessagesAreShownOnePerFrameOldestFirst)
{
    avEnterMainLoop();
    ksLogStream().addPopupMessage("first");
    ksLogStream().addPopupMessage("second");
    LogCapture log(KS_ALERT);
    avMainLoop();
    auto shown = log.take();
    EXPECT_TRUE(LogCapture::contains(shown, "Alert: first"));
    EXPECT_FALSE(LogCapture::contains(shown, "second"));
    LogCapture next(KS_ALERT);
    avMainLoop();
    EXPECT_TRUE(LogCapture::contains(next.take(), "Alert: second"));
    EXPECT_FALSE(ksLogStream().hasPopupMessages());
}

// The idle functions of the loop tests: each frame's count decides what it asks for.
int framesSeen = 0;
void countFrame() { ++framesSeen; }
void requestExitOnThirdFrame()
{
    if (++framesSeen == 3)
        avRequestExit(7);
}
void signalOnSecondFrame()
{
    if (++framesSeen == 2)
        keelson::platform::raiseSignal(SIGTERM);
}

TEST_F(MainLoopTest, TheFrameLoopEndsOnRequestAfterTheLimitAndOnATerminationSignal)
{
    struct Case {
        AVIdleFunc idle;
        int64_t limit;
        int status;
        int frames;
    } cases[] = {
        {requestExitOnThirdFrame, 0, 7, 3},
        {countFrame, 5, 0, 5},
        {signalOnSecondFrame, 0, 0, 2},
    };
    for (const Case& c : cases) {
        framesSeen = 0;
        keelson::platform::clearTerminationRequest();
        avRegisterIdleHandler(c.idle);
        avSetFrameLimit(c.limit);
        EXPECT_EQ(avOSMainLoop(), c.status);
        EXPECT_EQ(framesSeen, c.frames);
    }
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}

} // namespace
