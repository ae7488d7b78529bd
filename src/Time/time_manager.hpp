#pragma once
// The "time" subsystem (init group): the simulation's clock.
//
// - Once per frame, before the subsystem manager runs, the frame loop calls
//   computeTimeDeltas: it waits for the frame-rate throttle (/sim/frame-rate-throttle-hz,
//   once the scenery is loaded), measures the real time since the previous frame, clamps
//   it to /sim/max-simtime-per-frame, quantises it to whole steps of /sim/model-hz (which
//   becomes the fixed step of the fdm group) and answers the real and the simulated step.
//   The simulated step (the real one times /sim/speed-up) holds at most
//   /sim/max-model-steps-per-frame model steps (1000 unless set): a larger speed-up is slowed
//   to that, said once in the log, so a frame always ends.
//   No simulated time passes while /sim/sceneryloaded is false or the clock is frozen.
//   With /sim/time/fixed-dt-sec above 0 every frame counts that many seconds of real time
//   instead of the measured time, the time of day and the steady clock go on by those steps,
//   and the throttle does not wait: a run without a window (a recorded flight, a check of the
//   whole program) then steps the same however fast the machine runs it.
// - Its update keeps the time of day: clock freeze (the time of day resumes where it
//   stopped), the warp (seconds added to the system clock) with its drifts from
//   /sim/speed-up and /sim/time/warp-delta, the time zone of the aircraft's position, the
//   local time string and the frame-rate statistics. A warp or an offset that would take the
//   time of day out of the dates the clock holds (years 1 to 9999) is refused with a message,
//   whoever sets it; the warp keeps its last accepted value.
// - setTimeOffset turns the time-of-day presets ("dawn", "noon" ...) and the offset types
//   ("gmt", "system-offset" ...) into a warp, for the start-up options and the command
//   "timeofday".
//
// init hands computeTimeDeltas of the subsystem registered as "time" to the frame loop
// (avSetFrameTimeSource). The time object (KSTime) is handed to the global state object, which owns it between
// init and shutdown; everyone else reads it there.
//
// Clocks: the monotonic clock, the wall clock and the throttle's wait come through hooks
// that tests replace (setClock, setWallClock, setSleeper), so no test waits for real time.
//
// Threads: main thread only.

#include "keelson/math/vec3.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/structure/subsystem.hpp"
#include "keelson/timing/timestamp.hpp"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

class KSTime;

class TimeManager : public KSSubsystem, public KSPropertyChangeListener
{
public:
    static const char* staticSubsystemClassId() { return "time"; }

    /// Nanoseconds of the monotonic clock; null: the platform's.
    using Clock = int64_t (*)();
    static void setClock(Clock clock);
    /// Nanoseconds since 1970 of the wall clock; null: the platform's.
    using WallClock = int64_t (*)();
    static void setWallClock(WallClock clock);
    /// Waits until the monotonic clock (as setClock gives it) reaches the nanoseconds; null:
    /// the platform's sleep, or, while a test clock is set, no wait at all.
    using Sleeper = void (*)(int64_t targetNs);
    static void setSleeper(Sleeper sleeper);

    /// Registers the command "timeofday".
    TimeManager();
    /// Removes the command.
    ~TimeManager() override;

    void init() override;
    void postinit() override;
    void reinit() override;
    void shutdown() override;
    void unbind() override;
    void update(double dt) override;
    void valueChanged(KSPropertyNode* node) override;

    /// This frame's simulated and real steps in seconds (see above).
    void computeTimeDeltas(double& simDt, double& realDt);
    /// Sets the warp for a preset or offset type (exact names); an unknown type keeps it.
    void setTimeOffset(const std::string& type, int64_t offset);
    double getSimSpeedUpFactor() const;

private:
    void throttleUpdateRate();
    /// /sim/speed-up; a NaN or negative factor is refused (once) and 1 used.
    double speedUp();
    /// The simulated step bounded to /sim/max-model-steps-per-frame steps of the model.
    double boundSteps(double simDt, double hz);
    void updateLocalTime();
    void updateLocalTimeString();
    void computeFrameRate();
    void bindNodes();
    void followTree();
    // Adds seconds to the warp, carrying fractions of a second from frame to frame.
    void addWarp(double seconds);
    // The instant the time of day is counted from: the override, else the system clock.
    int64_t clockBase() const;
    // A warp that would move the time of day out of the dates the clock holds is refused and
    // the last accepted warp put back; each refusal is said once until a warp is accepted
    // again (a drift's however far it goes, a set warp's once per value).
    void refuseWarp(const std::string& value, const std::string& cause, bool drift = false);
    KSTimeStamp monotonicNow() const;
    time_t systemTime() const;
    KSTimeStamp systemClockTimeOfDay() const;
    std::string zoneDirectory() const;

    bool _inited = false;
    KSTime* _impl = nullptr; // owned by the global state object
    KSTimeStamp _lastStamp;
    KSTimeStamp _systemStamp;
    bool _firstUpdate = true;
    double _dtRemainder = 0.0;
    KSPropertyNode_ptr _maxDtPerFrame, _clockFreeze, _timeOverride, _warp, _warpDelta, _simTimeFactor;
    KSPropertyNode_ptr _mpProtocolClock, _steadyClock, _mpClockOffset, _steadyClockDrift, _computeDrift;
    KSPropertyNode_ptr _frameWait, _maxFrameRate, _localTimeStringNode;
    bool _lastClockFreeze = false;
    bool _adjustWarpOnUnfreeze = false;
    KSPropertyNode_ptr _frameRate, _frameRateWorst, _frameLatency;
    time_t _lastFrameTime = 0;
    double _frameLatencyMax = 0.0;
    double _mpProtocolClockSec = 0.0;
    double _steadyClockSec = 0.0;
    int _frameCount = 0;
    KSVec3<double> _lastTimeZoneCheckPosition;
    KSPropertyNode_ptr _sceneryLoaded, _realDeltaTime, _simDeltaTime;
    KSPropertyNode_ptr _maxStepsPerFrame, _fixedDt;
    static constexpr double kDefaultMaxStepsPerFrame = 1000;
    bool _stepsBounded = false;  // said so in the log
    double _appliedSpeedUp = 1.0;  // the speed-up of the last frame's simulated step
    // With fixed steps: the wall clock when they began, and the seconds stepped since.
    std::optional<int64_t> _steppedFromNs;
    double _steppedSec = 0.0;
    bool _refusedSpeedUp = false;

    double _warpCarry = 0.0;
    int64_t _lastGoodWarp = 0;
    std::string _lastRefusal; // the refusal said last, until a warp is accepted
    bool _restoringWarp = false;
    std::string _localTimeString;
    time_t _localTimeStringTime = -1; // the second and zone the text was made for
    std::string _localTimeStringZone;
    bool _ownsCommand = false;
    const KSPropertyNode* _boundRoot = nullptr; // compared only: the tree the handles are in
};
