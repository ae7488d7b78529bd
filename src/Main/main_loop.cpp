#include "src/Main/main_loop.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/crash_report.hpp"
#include "src/Main/frame_times.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/notices.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/message_box.hpp"
#include "src/Main/startup_services.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/platform/signals.hpp"
#include "keelson/props/atomic_change_listener.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/main_loop_notifications.hpp"
#include "keelson/structure/subsystem_mgr.hpp"
#include "keelson/timing/timestamp.hpp"

#include <memory>
#include <optional>

namespace {

using Notifications::MainLoopNotification;

AVIdleFunc idleHandler = nullptr;
void (*framePresenter)() = nullptr;
std::optional<int> exitStatus;
int64_t frameLimit = 0;
int64_t frameCount = 0;
std::unique_ptr<AVFrameTimes> frameTimes;

KSPropertyNode_ptr frameSignal;
KSPropertyNode_ptr collectorThreaded;
KSPropertyNode_ptr collectorWait;

std::unique_ptr<Notifications::EmberGarbageCollectionConfigurationNotification>& collectorConfig()
{
    static std::unique_ptr<Notifications::EmberGarbageCollectionConfigurationNotification> config;
    return config;
}

MainLoopNotification& notification(MainLoopNotification::Type type)
{
    static MainLoopNotification started(MainLoopNotification::Type::Started);
    static MainLoopNotification stopped(MainLoopNotification::Type::Stopped);
    static MainLoopNotification begin(MainLoopNotification::Type::Begin);
    static MainLoopNotification end(MainLoopNotification::Type::End);
    switch (type) {
    case MainLoopNotification::Type::Started: return started;
    case MainLoopNotification::Type::Stopped: return stopped;
    case MainLoopNotification::Type::Begin: return begin;
    case MainLoopNotification::Type::End: return end;
    }
    return end;
}

void send(Heraldo::INotification& n) { Heraldo::globalTransmitter().notifyAll(n); }

// Real time between calls; the first call gives 0.
struct MeasuredFrameTime {
    std::optional<KSTimeStamp> last;
    void operator()(double& simDt, double& realDt)
    {
        const KSTimeStamp now = KSTimeStamp::now();
        realDt = last ? (now - *last).toSecs() : 0.0;
        simDt = realDt;
        last = now;
    }
};

AVFrameTimeSource& frameTimeSource()
{
    static AVFrameTimeSource source = MeasuredFrameTime{};
    return source;
}

} // namespace

void avRegisterIdleHandler(AVIdleFunc handler) { idleHandler = handler; }
AVIdleFunc avIdleHandler() { return idleHandler; }

void avSetFramePresenter(void (*present)()) { framePresenter = present; }
void avPresentPendingFrame()
{
    if (framePresenter)
        framePresenter();
}

void avRequestExit(int status)
{
    if (!exitStatus)
        exitStatus = status;
}

bool avExitRequested() { return exitStatus.has_value(); }
void avSetFrameLimit(int64_t frames) { frameLimit = frames > 0 ? frames : 0; }
void avSetFrameTimes(std::unique_ptr<AVFrameTimes> times) { frameTimes = std::move(times); }
int64_t avFrameCount() { return frameCount; }

void avSetFrameTimeSource(AVFrameTimeSource source)
{
    frameTimeSource() = source ? std::move(source) : AVFrameTimeSource(MeasuredFrameTime{});
}

int avOSMainLoop()
{
    keelson::platform::watchTerminationSignals();
    // The limit counts the frames of the simulation: from the first frame the main loop
    // runs, whatever the start-up took (a reset's frames after it count as well).
    int64_t framesThisRun = 0;
    bool simulating = false;
    while (!exitStatus) {
        if (!simulating && idleHandler == avMainLoop) {
            simulating = true;
            KS_LOG(KS_GENERAL, KS_INFO, "start-up done after " << frameCount << " frames");
        }
        AVFrameTimes* timed = simulating ? frameTimes.get() : nullptr;
        if (timed)
            timed->begin();
        if (const auto& runFrame = avStartupServices().runFrame)
            runFrame(idleHandler);
        else if (idleHandler)
            idleHandler();
        if (timed)
            timed->end(avGetBool("/sim/sceneryloaded"));
        ++frameCount;
        if (simulating)
            ++framesThisRun;
        if (frameLimit && framesThisRun >= frameLimit) {
            KS_LOG(KS_GENERAL, KS_INFO, "frame limit of " << frameLimit << " frames reached, exiting");
            avRequestExit(0);
        }
        if (const int signal = keelson::platform::terminationRequested()) {
            KS_LOG(KS_GENERAL, KS_INFO, "termination signal " << signal << " received, exiting");
            avRequestExit(0);
        }
    }
    addCrashReportBreadcrumb("main loop exited", "info");
    if (frameTimes) {
        frameTimes->write();
        frameTimes.reset();
    }
    const int status = *exitStatus;
    exitStatus.reset();
    return status;
}

void avSwitchToMainLoop()
{
    frameSignal = avGetNode("/sim/signals/frame", true);
    collectorThreaded = avGetNode("/sim/ember-gc-threaded", true);
    collectorWait = avGetNode("/sim/ember-gc-threaded-wait", true);
    avRegisterIdleHandler(avMainLoop);
}

void avEnterMainLoop()
{
    ksLogStream().setStartupLoggingEnabled(false);
    avSetBool("/sim/sceneryloaded", false);
    avSwitchToMainLoop();
    collectorConfig() = std::make_unique<Notifications::EmberGarbageCollectionConfigurationNotification>(
        avGetBool("/sim/ember-gc-threaded-wait"), avGetBool("/sim/ember-gc-threaded"));
    send(*collectorConfig());
    send(notification(MainLoopNotification::Type::Started));
    addCrashReportBreadcrumb("entering main loop", "info");
}

void avMainLoop()
{
    const bool threaded = collectorThreaded ? collectorThreaded->getBoolValue() : false;
    const bool wait = collectorWait ? collectorWait->getBoolValue() : false;
    if (auto& config = collectorConfig()) {
        const bool threadedChanged = config->setThreaded(threaded);
        const bool waitChanged = config->setWait(wait);
        if (threadedChanged || waitChanged)
            send(*config);
    }

    send(notification(MainLoopNotification::Type::Begin));

    // A message for the user goes to a pop-up in the window when the GUI draws them; a box
    // that stops the frame loop only when it does not.
    if (ksLogStream().hasPopupMessages()) {
        const std::string message = ksLogStream().takePopupMessage();
        if (!mkDialog(message))
            modalMessageBox("Alert", message, "");
    }

    if (frameSignal)
        frameSignal->fireValueChanged();

    double simDt = 0.0, realDt = 0.0;
    frameTimeSource()(simDt, realDt);

    // No window draws the frames yet: the viewer's frame stamp and pager get their frame
    // here, around the subsystems' update, so tiles load and join the scene headless too.
    AVRenderer* renderer = theGlobalState ? theGlobalState->getRenderer() : nullptr;
    AVViewer* viewer = renderer ? renderer->getViewer() : nullptr;
    if (viewer)
        viewer->beginFrame(viewer->getFrameStamp()->getReferenceTime() + realDt);

    if (KSSubsystemMgr* manager = theGlobalState ? theGlobalState->getSubsystemMgr() : nullptr)
        manager->update(simDt);

    if (viewer)
        viewer->endFrame();

    KSCommandMgr::instance()->executedQueuedCommands();
    keelson::AtomicChangeListener::deliverPendingChanges();

    send(notification(MainLoopNotification::Type::End));
}

void avReleaseMainLoopNodes()
{
    frameSignal.reset();
    collectorThreaded.reset();
    collectorWait.reset();
}

void avSendMainLoopStopped() { send(notification(MainLoopNotification::Type::Stopped)); }
