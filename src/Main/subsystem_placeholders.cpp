#include "src/Main/subsystem_placeholders.hpp"

#include "src/Main/globals.hpp"

#include "keelson/platform/clock.hpp"

namespace {
TimeManager::Clock clockSource = nullptr;

int64_t nowNs()
{
    return clockSource ? clockSource() : keelson::platform::monotonicNanoseconds();
}
} // namespace

void TimeManager::setClock(Clock clock) { clockSource = clock; }

void TimeManager::init()
{
    bindNodes();
    _lastNs = -1;
}

void TimeManager::bindNodes()
{
    KSPropertyNode* root = theGlobalState->getPropRoot();
    _realDelta = root->getNode("/sim/time/delta-realtime-sec", true);
    _simDelta = root->getNode("/sim/time/delta-sec", true);
    _freeze = root->getNode("/sim/freeze/master", true);
}

void TimeManager::computeTimeDeltas(double& simDt, double& realDt)
{
    const int64_t now = nowNs();
    realDt = _lastNs < 0 ? 0.0 : double(now - _lastNs) * 1e-9;
    _lastNs = now;
    // The tree may have been replaced since init() (a reset): follow the current one.
    if (!_realDelta || theGlobalState->getPropRoot() != _realDelta->getRootNode())
        bindNodes();
    simDt = _freeze->getBoolValue() ? 0.0 : realDt;
    _realDelta->setDoubleValue(realDt);
    _simDelta->setDoubleValue(simDt);
}
