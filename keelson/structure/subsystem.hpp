#pragma once
// Subsystems and groups. Every long-lived component of the simulator is a KSSubsystem:
// life-cycle steps (bind, init, postinit, reinit, shutdown, unbind), an update by a time
// step, suspend and resume. A KSSubsystemGroup runs its members in the order they were
// added, optionally with a minimum interval per member or a fixed step for the whole
// group, contains failures of a member's update and suspends a member that keeps failing.
// A group is a subsystem, so groups nest. The manager (subsystem_mgr.hpp) owns six groups.
//
// Groups time every member update; the totals, the per-member statistics fed while the
// performance monitor has timing switched on, the overrun warnings and the timing reports
// are kept here as well (subsystem_timing.cpp).
//
// Threads: main thread only, including the process-wide timing settings.

#include "keelson/structure/smplstat.hpp"
#include "keelson/threads/referenced.hpp"
#include "keelson/timing/timestamp.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class KSSubsystemGroup;
class KSSubsystemMgr;

class KSSubsystem : public KSReferenced
{
public:
    /// Life-cycle step codes; groups keep the last completed group-wide one as their state
    /// and the manager's delegates see every one (KSSubsystemMgr::nameForState).
    enum State {
        State_Invalid = -1,
        State_Add = 0,
        State_Bind = 1,
        State_Init = 2,
        State_Postinit = 3,
        State_Reinit = 4,
        State_Suspend = 5,
        State_Resume = 6,
        State_Shutdown = 7,
        State_Unbind = 8,
        State_Remove = 9,
    };

    /// Answers of incrementalInit().
    enum InitStatus { INIT_DONE = 0, INIT_CONTINUE = 1 };

    /// Seconds per name: for a group one entry per member (the total of its updates).
    using TimerStats = std::map<std::string, double>;

    KSSubsystem();
    KSSubsystem(const KSSubsystem&) = delete;
    KSSubsystem& operator=(const KSSubsystem&) = delete;
    virtual ~KSSubsystem();

    virtual void init() {}
    /// Called until it answers INIT_DONE; by default init() and done.
    virtual int incrementalInit();
    virtual void postinit() {}
    virtual void reinit() {}
    virtual void shutdown() {}
    virtual void bind() {}
    virtual void unbind() {}
    /// Advances by dt seconds.
    virtual void update(double dt) = 0;

    /// Sets the suspended flag, telling the manager's delegates (5 suspend, 6 resume).
    /// Throws ks_exception when the subsystem belongs to no group.
    virtual void suspend(bool suspended);
    virtual void suspend() { suspend(true); }
    virtual void resume() { suspend(false); }
    virtual bool is_suspended() const { return _suspended; }

    /// Logs the timing totals: with `previous` (only tested for presence) the changes
    /// since the previous report, without it the totals.
    virtual void reportTiming(const TimerStats* previous);
    virtual bool is_group() const { return false; }
    /// The manager reached through the owning group; throws when there is no group.
    virtual KSSubsystemMgr* get_manager();
    /// The statistics for reading and writing. Holders of cached entries (groups, the
    /// event manager) look them up afresh after this has been called.
    virtual TimerStats& getTimerStats()
    {
        ++_statsEpoch;
        return _timerStats;
    }

    std::string subsystemId() const { return _subsystemId; }
    /// The identifier up to its first full stop (the registered type name).
    std::string subsystemClassId() const;
    /// The identifier after its first full stop, or empty.
    std::string subsystemInstanceId() const;
    void set_subsystem_id(const std::string& id) { _subsystemId = id; }

    const std::string& name() const { return _name; }
    void set_name(const std::string& name) { _name = name; }

    KSSubsystemGroup* get_group() const { return _group; }
    void set_group(KSSubsystemGroup* group) { _group = group; }

    /// Appends (label, now) to the checkpoints; the framework never reads or clears them.
    void stamp(const std::string& label);
    std::vector<std::pair<std::string, KSTimeStamp>>& checkpoints() { return _checkpoints; }

    /// Milliseconds spent in update() so far, and that total before the last update.
    double cumulativeUpdateTime() const { return _cumulativeTime; }
    double cumulativeUpdateTimeBefore() const { return _cumulativeTimeBefore; }
    const TimerStats& timerStats() const { return _timerStats; }
    const TimerStats& previousTimerStats() const { return _previousTimerStats; }
    /// Changes whenever getTimerStats() has handed the statistics out.
    const uint64_t& timerStatsEpoch() const { return _statsEpoch; }

    // Process-wide timing settings, written by the performance monitor.

    /// Receives, during the manager's statistics sweep, each member's update statistic.
    using TimingCallback = void (*)(void* userData, const std::string& memberName,
                                    SampleStatistic& statistic);
    /// Timing is on while a callback is set: groups then feed the member statistics and
    /// check for overruns.
    static TimingCallback subsystemTimingHook;
    static void* subsystemTimingHookTarget;
    /// Asks every group to log a timing report at the end of its next update.
    static bool subsystemTimingDumpRequested;
    /// A member update longer than this many milliseconds is an overrun.
    static int maxSubsystemTimePerFrameMs;

    /// The clock behind every timing measurement of the framework, in nanoseconds; tests
    /// drive time through it. Null restores the default: the monotonic clock read through
    /// the processor's counter (keelson::platform::fastMonotonicNanoseconds), since a group
    /// takes one reading per member on every update.
    using TimingClock = int64_t (*)();
    static void setTimingClock(TimingClock clock);
    static int64_t timingNow() { return s_clock(); }

protected:
    std::string _name;
    bool _suspended = false;
    std::vector<std::pair<std::string, KSTimeStamp>> _checkpoints;
    std::string _subsystemId;
    KSSubsystemGroup* _group = nullptr;
    double _cumulativeTime = 0;       // milliseconds
    double _cumulativeTimeBefore = 0; // milliseconds

    /// The statistics for code that only adds names and values, never removes any: entries
    /// cached by their holders stay valid.
    TimerStats& timerStatsForAdding() { return _timerStats; }
    /// Previous statistics = statistics. While no name has come or gone since the last
    /// full copy, the names match one for one and only the values are copied.
    void copyTimerStatsToPrevious();

private:
    friend class KSSubsystemGroup;
    TimerStats _timerStats;
    TimerStats _previousTimerStats;
    uint64_t _statsEpoch = 1;
    uint64_t _previousEpoch = 0; // the epoch of the last full copy
    static TimingClock s_clock;
};

class KSSubsystemGroup : public KSSubsystem
{
public:
    class Member;

    KSSubsystemGroup();
    /// Releases every member (clearSubsystems()).
    ~KSSubsystemGroup() override;

    void init() override;
    /// Initialises one member step per call; INIT_DONE on the call after the last member.
    int incrementalInit() override;
    void postinit() override;
    void reinit() override;
    void shutdown() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;
    void suspend() override;
    void resume() override;
    using KSSubsystem::suspend;
    /// A group never counts as suspended.
    bool is_suspended() const override { return false; }
    void reportTiming(const TimerStats* previous) override;
    bool is_group() const override { return true; }
    KSSubsystemMgr* get_manager() override;

    /// Adds (or replaces in place, keeping position and counters) the member `name` and
    /// brings it to the group's state at once.
    virtual void set_subsystem(const std::string& name, const KSSharedPtr<KSSubsystem>& subsystem,
                               double minTimeSec = 0);
    /// The member of that name, searching nested groups; null when none.
    virtual KSSubsystem* get_subsystem(const std::string& name);
    /// A direct member has that name.
    virtual bool has_subsystem(const std::string& name) const;
    /// Releases every member, last first, without shutdown or unbind.
    virtual void clearSubsystems();

    /// Adds under the subsystem's identifier.
    void set_subsystem(const KSSharedPtr<KSSubsystem>& subsystem, double minTimeSec = 0);
    /// Shuts down and unbinds as far as the group's state requires, then releases the
    /// member; searches nested groups. False when no group holds the name.
    bool remove_subsystem(const std::string& name);
    std::vector<std::string> member_names() const;
    /// A step above 0 makes update() run the members in whole steps of that length.
    void set_fixed_update_time(double seconds) { _fixedUpdateTime = seconds; }
    double fixedUpdateTime() const { return _fixedUpdateTime; }
    void set_manager(KSSubsystemMgr* manager) { _manager = manager; }

    int state() const { return _state; }
    /// The member record of a direct member, or null.
    Member* member(const std::string& name) const;
    size_t memberCount() const { return _members.size(); }

    /// The manager's statistics sweep over this group's members.
    void reportTimingStats();

    /// Called by a member's suspend(bool) once its flag has changed (after the manager's
    /// delegates), so that a group keeping its own view of how its members run follows the
    /// change at once, also in the middle of its update. The group's own does nothing.
    virtual void memberSuspensionChanged(KSSubsystem& member) {}

    /// One member: its subsystem, the name it was added under, its scheduling, failure
    /// count and timing.
    class Member
    {
    public:
        enum class Outcome { Skipped, Ran, Failed };

        /// Accumulates dt and runs the subsystem once its minimum interval has passed and
        /// it is not suspended. A ks_exception or bad_alloc from it is logged and counted;
        /// after the fifth the subsystem is suspended.
        Outcome update(double dt);

        SampleStatistic timeStat; // update durations in microseconds, while timing is on
        std::string name;
        KSSharedPtr<KSSubsystem> subsystem;
        double min_step_sec = 0;
        double elapsed_sec = 0;
        int exceptionCount = 0;
        double initTime = 0; // milliseconds spent in incrementalInit()

    private:
        friend class KSSubsystemGroup;
        uint64_t _serial = 0; // creation order; the member list is sorted by it
        double* _statsEntry = nullptr; // the group's timer statistics entry of `name`
        uint64_t _statsEpoch = 0;
        void countFailure();
    };

protected:
    /// Called each time a member's record has left the list (remove_subsystem(),
    /// clearSubsystems()), so that a group keeping its own list of the members knows to take
    /// it again without comparing lists on every update. The group's own does nothing.
    virtual void memberRecordRemoved() {}

private:
    void notifyWillChange(KSSubsystem* s, int code);
    void notifyDidChange(KSSubsystem* s, int code);
    void forgetCachedNames();
    /// Removal while an update pass is running keeps the record (and its reference) until
    /// the pass ends, so a member may remove itself or others from its own update.
    void retire(std::unique_ptr<Member> m);
    void runPass(double step, bool timing, int64_t& clock,
                 std::unique_ptr<std::map<std::string, double>>& overruns);
    void closeTiming(int64_t start, int64_t end,
                     std::map<std::string, double>* overruns, bool timing);

    std::vector<std::unique_ptr<Member>> _members;
    int _state = State_Invalid;
    double _fixedUpdateTime = -1.0;
    double _updateTimeRemainder = 0;
    int _initPosition = -1;
    KSSubsystemMgr* _manager = nullptr;

    uint64_t _nextSerial = 1;
    uint64_t _generation = 0; // changes whenever a member record is removed
    int _passDepth = 0;
    std::vector<std::unique_ptr<Member>> _retired;
};
