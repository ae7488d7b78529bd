#pragma once
// Per-subsystem timing switched on and off through properties. While "enabled" is true the
// monitor installs the framework's timing hook, so every group times each member update
// into the member's statistic; every "interval-s" seconds it publishes those statistics
// under "subsystems" (one "subsystem" child per member, in group order) and resets them.
// "dump-stats" asks for one timing report of every group in the log; "max-time-per-frame-ms"
// sets the overrun limit while monitoring is on.
//
// Threads: main thread only (its update runs in the general group).

#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <cstdint>
#include <string>

class KSSubsystemMgr;

class KSPerformanceMonitor : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "performance-mon"; }

    KSPerformanceMonitor(KSSubsystemMgr* subSysMgr, KSSharedPtr<KSPropertyNode> root);
    ~KSPerformanceMonitor() override;

    void init() override {}
    void bind() override;
    void unbind() override;
    void update(double dt) override;

    /// Writes the next "subsystem" entry from the statistic, then resets the statistic.
    void publishStatistic(const std::string& name, SampleStatistic& statistic);
    /// The timing hook: `target` is the monitor.
    static void timingHook(void* target, const std::string& name, SampleStatistic& statistic);

private:
    int64_t _lastPublicationNs = 0;
    KSSubsystemMgr* _subSysMgr;
    KSSharedPtr<KSPropertyNode> _root;
    KSSharedPtr<KSPropertyNode> _statisticsSubsystems;
    KSSharedPtr<KSPropertyNode> _statisticsFlag;
    KSSharedPtr<KSPropertyNode> _enabled;
    KSSharedPtr<KSPropertyNode> _statisticsInterval;
    KSSharedPtr<KSPropertyNode> _maxTimePerFrame;
    bool _isEnabled = false;
    int32_t _count = 0;
};
