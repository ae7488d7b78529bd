#pragma once
// The "traffic-manager" subsystem: fills the world with scheduled AI traffic. It reads the
// traffic files of every "AI/Traffic" data folder on a parse thread (or one data file named
// by "/sim/traffic-manager/datafile" on the main thread), gives each schedule a score from
// the per-airport heuristics cache, sorts them, and then updates one schedule per frame,
// round robin; each schedule makes, flies and drops its own AI aircraft.
//
// Start: traffic waits for an enabled "/sim/traffic-manager/enabled", a ready flight model,
// the "AI/Traffic" sync when asked, and, with real weather on, a weather report (or 20 s of
// simulation time without one; a new station starts the wait again). Turning traffic off
// shuts it down (the cache is written); turning it on parses again from scratch.
//
// The switches the manager reads every frame are created with defaults when missing.
//
// Heuristics cache: "$AV_HOME/ai/<a>/<b>/<c>/<id>-cache.txt" for the start airport id (letters
// and digits only), a header line and "registration runs hits last-run" per schedule; written
// to a temporary file and renamed over the old one.
//
// Threads: main thread, apart from the parse thread, which fills the containers until it
// reports finished; the manager touches them only after that.

#include "src/Traffic/traffic_files.hpp"

#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <functional>
#include <memory>
#include <string>

class AVTrafficManager : public KSSubsystem
{
public:
    AVTrafficManager();
    ~AVTrafficManager() override;

    static const char* staticSubsystemClassId() { return "traffic-manager"; }

    void init() override;
    void shutdown() override;
    void update(double dt) override;

    bool isInited() const { return _inited; }
    bool isDoingInit() const { return _doingInit; }
    AVTrafficContainers& containers() { return _traffic; }
    /// The schedule the next update serves; null without schedules.
    AVAISchedule* currentSchedule() const;
    /// Waits for a running parse to end (tests and tools that drive the frames themselves).
    void joinParseThread();
    /// Installed on every parse thread made from now on (see ScheduleParseThread).
    void setParseObserver(std::function<void(ScheduleParseThread&, int)> observer)
    {
        _parseObserver = std::move(observer);
    }

    /// The cache file of a start airport; empty for an id that is not letters and digits.
    static KSPath heuristicsCachePath(const std::string& airportId);
    void loadHeuristicsCache();
    void saveHeuristicsCache();

    static constexpr const char* kCacheHeader = "[TrafficManagerCachedata:ref:2011:09:04]";

private:
    void finishInit();
    bool metarReady(double dt);
    bool doDataSync();
    KSPropertyNode* node(KSPropertyNode_ptr& handle, const char* path, bool defaultValue);

    bool _inited = false, _doingInit = false, _trafficSyncRequested = false;
    bool _dataFileRead = false;
    double _waitingMetarTime = 0;
    std::string _waitingMetarStation;
    AVTrafficContainers _traffic;
    size_t _currAircraft = 0;
    KSPropertyNode_ptr _enabled, _aiEnabled, _realWxEnabled, _metarValid, _active, _aiDataUpdateNow;
    std::unique_ptr<ScheduleParseThread> _scheduleParser;
    std::function<void(ScheduleParseThread&, int)> _parseObserver;
};
