// The per-frame main loop and the frame loop around it: the order of one frame's work, the
// collector notifications, pop-up messages one per frame, the three ways the loop ends, and
// the pacing of the frames by the time subsystem once the scenery is loaded.

#include "src/Main/main_loop.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/standins.hpp"
#include "src/Time/time_manager.hpp"
#include "test_support.hpp"

#include "keelson/platform/signals.hpp"
#include "keelson/props/atomic_change_listener.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/main_loop_notifications.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <csignal>
#include <thread>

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

// Queues the command from another thread while it is updated, as a worker would, and
// changes a value that a once-per-frame listener watches.
class RecordingSubsystem : public KSSubsystem
{
public:
    void update(double dt) override
    {
        events().push_back("update dt=" + std::to_string(dt).substr(0, 4));
        std::thread([] { KSCommandMgr::instance()->queuedExecute("record-command", nullptr); }).join();
        events().push_back("queued");
        avSetInt("/test/watched", avGetInt("/test/watched") + 1);
        events().push_back("changed");
    }
};

class FrameListener : public KSPropertyChangeListener
{
public:
    void valueChanged(KSPropertyNode*) override { events().push_back("frame signal"); }
};

class OncePerFrameListener : public keelson::AtomicChangeListener
{
public:
    explicit OncePerFrameListener(KSPropertyNode* root)
        : AtomicChangeListener(root, std::vector<const char*>{"test/watched"})
    {
    }
    ~OncePerFrameListener() override { dropPendingChanges(); }

protected:
    void onValuesChanged() override { events().push_back("once-per-frame listener"); }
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
        TimeManager::setClock(nullptr);
        TimeManager::setSleeper(nullptr);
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
    KSSharedPtr<OncePerFrameListener> oncePerFrame(new OncePerFrameListener(props()));

    avEnterMainLoop();
    EXPECT_EQ(avIdleHandler(), &avMainLoop);
    events().clear();
    avMainLoop();
    // The command queued by another thread during the update runs in the same frame, after
    // every subsystem; the once-per-frame listener hears of the change after the commands.
    EXPECT_EQ(events(), (std::vector<std::string>{"begin", "frame signal", "update dt=0.25", "queued", "changed",
                                                  "command", "once-per-frame listener", "end"}));
    KSCommandMgr::instance()->removeCommand("record-command");
}

TEST_F(MainLoopTest, ACommandQueuedFromAnotherThreadBetweenFramesRunsInTheNextFrame)
{
    KSCommandMgr::instance()->addCommand("record-command", recordCommand);
    avEnterMainLoop();
    avMainLoop();
    events().clear();
    std::thread([] { KSCommandMgr::instance()->queuedExecute("record-command", nullptr); }).join();
    EXPECT_TRUE(events().empty());
    avMainLoop();
    avMainLoop();
    EXPECT_EQ(events(), (std::vector<std::string>{"begin", "command", "end", "begin", "end"}));
    KSCommandMgr::instance()->removeCommand("record-command");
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
// Stands for the start-up steps: three frames, then the main loop takes the idle slot.
void startUpInThreeFrames()
{
    if (++framesSeen == 3)
        avRegisterIdleHandler(avMainLoop);
}

TEST_F(MainLoopTest, TheFrameLoopEndsOnRequestAfterTheLimitAndOnATerminationSignal)
{
    avEnterMainLoop();
    struct Case {
        AVIdleFunc idle;
        int64_t limit;
        int status;
        int frames;  // frames of the idle function given
        int64_t allFrames;
    } cases[] = {
        {requestExitOnThirdFrame, 0, 7, 3, 3},
        {avMainLoop, 5, 0, 0, 5},
        {startUpInThreeFrames, 5, 0, 3, 8},  // the limit counts from the main loop's first frame
        {signalOnSecondFrame, 0, 0, 2, 2},
    };
    for (const Case& c : cases) {
        framesSeen = 0;
        keelson::platform::clearTerminationRequest();
        avRegisterIdleHandler(c.idle);
        avSetFrameLimit(c.limit);
        const int64_t before = avFrameCount();
        EXPECT_EQ(avOSMainLoop(), c.status);
        EXPECT_EQ(framesSeen, c.frames);
        EXPECT_EQ(avFrameCount() - before, c.allFrames);
    }
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}

// A clock the tests move: the throttle's waits advance it to their target.
int64_t testNowNs = 0;
int64_t testClock() { return testNowNs; }
void testSleep(int64_t untilNs) { testNowNs = std::max(testNowNs, untilNs); }

TEST_F(MainLoopTest, TheTimeSubsystemPacesTheFramesOnlyOnceTheSceneryIsLoaded)
{
    TimeManager::setClock(testClock);
    TimeManager::setSleeper(testSleep);
    testNowNs = 5'000'000'000;
    // Steps of 1 ms: every frame time of the cases is a whole number of model steps.
    avSetDouble("/sim/model-hz", 1000);
    KSSharedPtr<TimeManager> time(new TimeManager);
    time->init();
    double sim = 0, real = 0;
    time->computeTimeDeltas(sim, real);  // the first frame measures nothing

    struct Case {
        bool sceneryLoaded;
        double hz;
        int64_t workMs;  // the frame's own work
        double realDt;
        int waitMs;
    } cases[] = {
        {false, 50, 1, 0.001, 0},  // start-up frames are not paced
        {true, 50, 1, 0.020, 19},  // one frame every 20 ms
        {true, 0, 1, 0.001, 0},    // 0: not paced
        {true, 50, 30, 0.030, 0},  // a late frame waits for nothing
        {false, 50, 3, 0.003, 0},  // a reposition waits for the scenery anew
    };
    for (const Case& c : cases) {
        avSetBool("/sim/sceneryloaded", c.sceneryLoaded);
        avSetDouble("/sim/frame-rate-throttle-hz", c.hz);
        testNowNs += c.workMs * 1'000'000;
        time->computeTimeDeltas(sim, real);
        EXPECT_NEAR(real, c.realDt, 1e-12) << c.sceneryLoaded << " " << c.hz << " " << c.workMs;
        EXPECT_EQ(avGetInt("/sim/time/frame-wait-ms"), c.waitMs) << c.sceneryLoaded << " " << c.hz;
    }
}

// Records the frames the viewer's pager is given.
class FramePager : public osgDB::DatabasePager
{
public:
    void signalBeginFrame(const osg::FrameStamp* stamp) override
    {
        frames.push_back("begin " + std::to_string(stamp->getFrameNumber()) + " at " +
                         std::to_string(stamp->getReferenceTime()));
    }
    void updateSceneGraph(const osg::FrameStamp&) override { frames.push_back("merge"); }
    void signalEndFrame() override { frames.push_back("end"); }
    std::vector<std::string> frames;

protected:
    ~FramePager() override = default;
};

TEST_F(MainLoopTest, WithoutAWindowTheViewersPagerGetsItsFramesAroundTheUpdate)
{
    globals->setRenderer(new AVRenderer);
    osg::ref_ptr<FramePager> pager = new FramePager;
    globals->getRenderer()->getViewer()->setSceneryPager(pager.get());
    avEnterMainLoop();
    avMainLoop();
    avMainLoop();
    EXPECT_EQ(pager->frames, (std::vector<std::string>{"begin 1 at 0.250000", "merge", "end", "begin 2 at 0.500000",
                                                       "merge", "end"}));
}

TEST_F(MainLoopTest, TheSceneryCountsAsLoadedOnceThePositionIsFinal)
{
    KSSharedPtr<AVScenery> scenery(new AVScenery);
    avSetBool("/sim/sceneryloaded", false);
    avSetBool("/sim/position-finalized", false);
    scenery->update(0.1);
    EXPECT_FALSE(avGetBool("/sim/sceneryloaded"));
    avSetBool("/sim/position-finalized", true);
    scenery->update(0.1);
    EXPECT_TRUE(avGetBool("/sim/sceneryloaded"));
}

} // namespace
