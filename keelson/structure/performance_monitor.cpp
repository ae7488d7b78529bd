/*
 * Switches the global timing hook as the enabled property changes and copies the statistics handed
 * to that hook into numbered property nodes. update() polls the properties, so a change takes
 * effect at the next update after bind(). When the interval has passed it restarts the entry
 * numbering and asks the subsystem manager for a report; timingHook leads back to
 * publishStatistic, which writes one entry per call.
 */
#include "keelson/structure/performance_monitor.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

KSPerformanceMonitor::KSPerformanceMonitor(KSSubsystemMgr* subSysMgr, KSSharedPtr<KSPropertyNode> root)
    : _subSysMgr(subSysMgr), _root(std::move(root))
{
}

KSPerformanceMonitor::~KSPerformanceMonitor()
{
    // A hook that would call a monitor that is gone must not stay installed.
    if (subsystemTimingHookTarget == this) {
        // Another function may have been installed since, so the hook is cleared only if it is
        // this class's own.
        if (subsystemTimingHook == &timingHook)
            subsystemTimingHook = nullptr;
        subsystemTimingHookTarget = nullptr;
    }
}

void KSPerformanceMonitor::bind()
{
    _statisticsSubsystems = _root->getChild("subsystems", 0, true);
    _statisticsFlag = _root->getChild("dump-stats", 0, true);
    _enabled = _root->getChild("enabled", 0, true);
    _statisticsInterval = _root->getChild("interval-s", 0, true);
    _maxTimePerFrame = _root->getChild("max-time-per-frame-ms", 0, true);
    // A request already standing in the tree at bind time is dropped.
    _statisticsFlag->setBoolValue(false);
}

void KSPerformanceMonitor::unbind()
{
    _statisticsSubsystems.reset();
    _enabled.reset();
    _statisticsInterval.reset();
    _maxTimePerFrame.reset();
}

void KSPerformanceMonitor::update(double)
{
    if (!_enabled || !_statisticsFlag)
        return; // not bound
    const bool enabled = _enabled->getBoolValue();
    // The hook is touched only when the flag changes, not on every frame.
    if (enabled != _isEnabled) {
        _isEnabled = enabled;
        // The target is set before the hook, since timingHook casts and uses it without a check.
        subsystemTimingHookTarget = this;
        if (enabled) {
            subsystemTimingHook = &timingHook;
            // Counting starts at the switch, so the first publication comes a full interval later.
            _lastPublicationNs = timingNow();
        } else {
            subsystemTimingHook = nullptr;
        }
    }

    // Handled before the enabled test, so a dump can be requested while monitoring is off.
    // Clearing the flag makes one write count as one request.
    if (_statisticsFlag->getBoolValue()) {
        subsystemTimingDumpRequested = true;
        _statisticsFlag->setBoolValue(false);
    }

    if (!_isEnabled)
        return;

    const int64_t elapsedMs = (timingNow() - _lastPublicationNs) / 1000000;
    // Whole milliseconds and a strict comparison: an interval of 2 s publishes from 2001 ms on.
    if (elapsedMs > _statisticsInterval->getDoubleValue() * 1000) {
        // Without this the entries of each report would be appended after the last ones instead of
        // overwriting them from index 0.
        _count = 0;
        if (_subSysMgr)
            _subSysMgr->reportTimingStats();
        _lastPublicationNs = timingNow();
    }
    if (_maxTimePerFrame)
        maxSubsystemTimePerFrameMs = _maxTimePerFrame->getIntValue();
}

void KSPerformanceMonitor::publishStatistic(const std::string& name, SampleStatistic& statistic)
{
    if (!_statisticsSubsystems) {
        // Unbound, but the hook stays installed: nowhere to publish to.
        statistic.reset();
        return;
    }
    KSPropertyNode* node = _statisticsSubsystems->getChild("subsystem", _count++, true);
    node->setStringValue("name", name);
    // Times are divided by 1000 for the "-ms" children, so 2500 is published as 2.5; the sample
    // count is written unscaled.
    node->setDoubleValue("min-ms", statistic.min() / 1000.0);
    node->setDoubleValue("max-ms", statistic.max() / 1000.0);
    node->setDoubleValue("mean-ms", statistic.mean() / 1000.0);
    node->setDoubleValue("stddev-ms", statistic.stdDev() / 1000.0);
    node->setDoubleValue("total-ms", statistic.total() / 1000.0);
    node->setDoubleValue("cumulative-ms", statistic.cumulative() / 1000.0);
    node->setDoubleValue("count", statistic.samples());
    statistic.reset();
}

void KSPerformanceMonitor::timingHook(void* target, const std::string& name, SampleStatistic& statistic)
{
    static_cast<KSPerformanceMonitor*>(target)->publishStatistic(name, statistic);
}
