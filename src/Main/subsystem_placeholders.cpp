/*
 * Measures the real and simulated step of each frame and holds the loop to a wanted rate,
 * publishing the results in the property tree. init() finds the nodes and forgets the last frame;
 * each computeTimeDeltas() then paces the frame if the scenery is loaded, and stores the time for
 * the next. The clock and sleeper are shared by the process and may be replaced.
 */
#include "src/Main/subsystem_placeholders.hpp"

#include "src/Main/globals.hpp"

#include "keelson/platform/clock.hpp"
#include "keelson/timing/timestamp.hpp"

#include <algorithm>

namespace {
TimeManager::Clock clockSource = nullptr;
TimeManager::Sleeper sleeper = nullptr;

int64_t nowNs()
{
    return clockSource ? clockSource() : keelson::platform::monotonicNanoseconds();
}

void sleepUntilNs(int64_t untilNs)
{
    if (sleeper) {
        sleeper(untilNs);
        return;
    }
    KSTimeStamp::sleepUntil(KSTimeStamp(static_cast<int32_t>(untilNs / 1000000000),
                                        static_cast<int32_t>(untilNs % 1000000000)));
}
} // namespace

void TimeManager::setClock(Clock clock) { clockSource = clock; }
void TimeManager::setSleeper(Sleeper s) { sleeper = s; }

void TimeManager::init()
{
    bindNodes();
    // A negative time means no previous frame: the next step is then 0 and is not paced.
    _lastNs = -1;
}

void TimeManager::bindNodes()
{
    KSPropertyNode* root = theGlobalState->getPropRoot();
    _realDelta = root->getNode("/sim/time/delta-realtime-sec", true);
    _simDelta = root->getNode("/sim/time/delta-sec", true);
    _freeze = root->getNode("/sim/freeze/master", true);
    _sceneryLoaded = root->getNode("/sim/sceneryloaded", true);
    _throttleHz = root->getNode("/sim/frame-rate-throttle-hz", true);
    _frameWait = root->getNode("/sim/time/frame-wait-ms", true);
}

void TimeManager::throttleUpdateRate()
{
    const double hz = _throttleHz->getDoubleValue();
    // Written as a negation so that a NaN rate also counts as unthrottled.
    if (!(hz > 0) || _lastNs < 0) {
        _frameWait->setIntValue(0);
        return;
    }
    const int64_t start = nowNs();
    // Whole nanoseconds of the period; a rate so low that it overflows waits no longer than
    // a minute per frame.
    const double periodNs = std::min(1e9 / hz, 60e9);
    // The deadline counts from the previous frame: at 50 Hz the period is 20 ms, so 12 ms of work
    // leaves about 8 to wait.
    sleepUntilNs(_lastNs + static_cast<int64_t>(periodNs));
    _frameWait->setIntValue(static_cast<int>((nowNs() - start) / 1000000));
}

void TimeManager::computeTimeDeltas(double& simDt, double& realDt)
{
    // The tree may have been replaced since init() (a reset): follow the current one.
    if (!_realDelta || theGlobalState->getPropRoot() != _realDelta->getRootNode())
        bindNodes();
    // Start-up frames and frames waiting for the scenery run unpaced.
    if (_sceneryLoaded->getBoolValue())
        throttleUpdateRate();
    else
        _frameWait->setIntValue(0);
    // Read after the wait, so that the step includes it.
    const int64_t now = nowNs();
    realDt = _lastNs < 0 ? 0.0 : double(now - _lastNs) * 1e-9;
    _lastNs = now;
    simDt = _freeze->getBoolValue() ? 0.0 : realDt;
    _realDelta->setDoubleValue(realDt);
    _simDelta->setDoubleValue(simDt);
}
