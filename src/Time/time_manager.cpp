/*
 * Turns clock readings into the real and simulated steps of each frame, and keeps the time of day.
 * In a frame computeTimeDeltas comes first: it waits for the pace, measures, cuts to whole model
 * steps and writes the step properties; update then moves the warp and the clock, using the real
 * step just written. The time of day is the system time, or an override, plus the warp. Every
 * change of the warp passes through the listener valueChanged, which refuses dates the clock
 * cannot hold. The clock object belongs to the globals, and _impl only points to it.
 */
#include "src/Time/time_manager.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/main_loop.hpp"
#include "src/Time/body_positions.hpp"
#include "src/Time/model_rate.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/platform/local_time.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"
#include "keelson/timing/calendar.hpp"
#include "keelson/timing/sim_time.hpp"
#include "keelson/timing/zonefile.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

namespace {

// Shared by all managers of the process. Null means the platform's own clock or sleep.
TimeManager::Clock monotonicHook = nullptr;
TimeManager::WallClock wallHook = nullptr;
TimeManager::Sleeper sleepHook = nullptr;

constexpr int64_t kNsPerSec = 1000000000;
constexpr int64_t kNsPerDay = 86400 * kNsPerSec;

// Splits into whole seconds and the rest: 5033333333 ns gives 5 s and 33333333 ns. The seconds
// must fit in 32 bits, about 68 years, which is why wall time is cut to the time within the day
// before it comes here.
KSTimeStamp stampOf(int64_t ns) { return KSTimeStamp(int32_t(ns / kNsPerSec), int32_t(ns % kNsPerSec)); }

int64_t wallNs() { return wallHook ? wallHook() : keelson::platform::wallClockNanoseconds(); }

// Seconds since 1970 that a broken-down time denotes when read as UTC.
time_t asUtc(const std::tm& tm)
{
    return ksTimeGetGMT(tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The frame loop's time steps: those of the subsystem registered as "time", found by name
// each frame, so that nothing holds on to a manager that has gone.
void frameTimeSteps(double& simDt, double& realDt)
{
    auto* manager = theGlobalState ? dynamic_cast<TimeManager*>(theGlobalState->getSubsystem("time")) : nullptr;
    if (manager) {
        manager->computeTimeDeltas(simDt, realDt);
    } else {
        // With no manager registered the frame loop gets steps of zero, not values left over from
        // before.
        simDt = 0.0;
        realDt = 0.0;
    }
}

// Looks the manager up by name at each call, so the command is not tied to the object that
// registered it. It returns true even when the offset is refused; the log tells of that.
bool timeOfDayCommand(const KSPropertyNode* arg, KSPropertyNode*)
{
    const std::string type = arg ? arg->getStringValue("timeofday", "noon") : std::string("noon");
    const int64_t offset = arg ? arg->getLongValue("offset", 0) : 0;
    // The warp is zeroed here because setTimeOffset leaves it as it is for "real".
    if (type == "real")
        avSetInt("/sim/time/warp", 0);
    auto* manager = theGlobalState ? dynamic_cast<TimeManager*>(theGlobalState->getSubsystem("time")) : nullptr;
    if (manager)
        manager->setTimeOffset(type, offset);
    return true;
}

} // namespace

// Change the clock only before the first frame: a stamp taken from one clock and compared with
// another gives a meaningless step.
void TimeManager::setClock(Clock clock) { monotonicHook = clock; }
void TimeManager::setWallClock(WallClock clock) { wallHook = clock; }
void TimeManager::setSleeper(Sleeper sleeper) { sleepHook = sleeper; }

TimeManager::TimeManager()
{
    KSCommandMgr* commands = KSCommandMgr::instance();
    // Only the manager that added the command removes it, so a second one that is destroyed does
    // not take the command away from the first.
    if (!commands->getCommand("timeofday")) {
        commands->addCommand("timeofday", timeOfDayCommand);
        _ownsCommand = true;
    }
}

TimeManager::~TimeManager()
{
    if (_ownsCommand)
        KSCommandMgr::instance()->removeCommand("timeofday");
    // The globals may hold another manager's clock by now; only our own is taken out.
    if (_inited && theGlobalState && theGlobalState->getTimeOfDay() == _impl)
        theGlobalState->setTimeOfDay(nullptr);
}

// ---- Clocks ------------------------------------------------------------------------------------

KSTimeStamp TimeManager::monotonicNow() const
{
    return monotonicHook ? stampOf(monotonicHook()) : KSTimeStamp::now();
}

// Whole seconds since 1970. With fixed steps the time is the wall clock when they began plus the
// sum of the steps, so it depends on the number of frames and not on how long they took. The sum
// is rounded to the nanosecond, so that 600 steps of 1/60 s count as 10 s and not as a hair less.
time_t TimeManager::systemTime() const
{
    const int64_t ns = _steppedFromNs ? *_steppedFromNs + std::llround(_steppedSec * 1e9) : wallNs();
    return time_t(ns / kNsPerSec);
}

KSTimeStamp TimeManager::systemClockTimeOfDay() const
{
    if (!wallHook)
        return KSTimeStamp::systemClockTimeOfDay();
    // The remainder of a negative time is negative: -1 ns is moved to the last nanosecond of the
    // day.
    int64_t ns = wallHook() % kNsPerDay;
    if (ns < 0)
        ns += kNsPerDay;
    return stampOf(ns);
}

std::string TimeManager::zoneDirectory() const
{
    // The data folder may bring a zone database of its own (its table and the zone files);
    // else the system's. A table alone (the data folder's own) names zones it does not hold.
    if (theGlobalState) {
        const KSPath own = theGlobalState->getDataRoot() / "Timezone";
        if ((own / "zone.tab").exists() && (own / "UTC").exists())
            return own.utf8Str();
    }
    return avSystemZoneDirectory();
}

// ---- Life cycle ---------------------------------------------------------------------------------

void TimeManager::bindNodes()
{
    _maxDtPerFrame = avGetNode("/sim/max-simtime-per-frame", true);
    _clockFreeze = avGetNode("/sim/freeze/clock", true);
    _timeOverride = avGetNode("/sim/time/cur-time-override", true);
    _warp = avGetNode("/sim/time/warp", true);
    _warpDelta = avGetNode("/sim/time/warp-delta", true);
    _simTimeFactor = avGetNode("/sim/speed-up", true);
    _maxStepsPerFrame = avGetNode("/sim/max-model-steps-per-frame", true);
    _fixedDt = avGetNode("/sim/time/fixed-dt-sec", true);
    _mpProtocolClock = avGetNode("/sim/time/mp-clock-sec", true);
    _steadyClock = avGetNode("/sim/time/steady-clock-sec", true);
    _mpClockOffset = avGetNode("/sim/time/mp-clock-offset-sec", true);
    _steadyClockDrift = avGetNode("/sim/time/steady-clock-drift-ms", true);
    _computeDrift = avGetNode("/sim/time/compute-clock-drift", true);
    _frameWait = avGetNode("/sim/time/frame-wait-ms", true);
    _maxFrameRate = avGetNode("/sim/frame-rate-throttle-hz", true);
    _localTimeStringNode = avGetNode("/sim/time/local-time-string", true);
    _frameRate = avGetNode("/sim/frame-rate", true);
    _frameLatency = avGetNode("/sim/frame-latency-max-ms", true);
    _frameRateWorst = avGetNode("/sim/frame-rate-worst", true);
    _sceneryLoaded = avGetNode("/sim/sceneryloaded", true);
    _realDeltaTime = avGetNode("/sim/time/delta-realtime-sec", true);
    _simDeltaTime = avGetNode("/sim/time/delta-sec", true);
    // Remembered so that followTree can tell a new tree from the one these nodes belong to.
    _boundRoot = theGlobalState->getPropRoot();
}

// Cheap enough to run twice a frame: unless the root has changed it only compares two pointers.
void TimeManager::followTree()
{
    // A full reset replaces the property tree while the time manager lives on.
    if (!_inited || _boundRoot == theGlobalState->getPropRoot())
        return;
    // The listener leaves the old node before bindNodes overwrites the last pointer to it here;
    // otherwise changes in the old tree would still call this object.
    if (_warp)
        _warp->removeChangeListener(this);
    bindNodes();
    _warp->addChangeListener(this);
    // The new tree has no local time yet. Forgetting the text and its second makes the next update
    // write it even if neither has changed.
    _localTimeString.clear();
    _localTimeStringTime = -1;
}

void TimeManager::init()
{
    // A second call without shutdown() in between must not restart the clocks; it only moves to a
    // new property tree.
    if (_inited) {
        followTree();
        return;
    }
    _inited = true;
    // The stamps are taken in the first frame and not here, so that the time between init() and
    // that frame is not counted as a long step.
    _firstUpdate = true;
    _dtRemainder = 0.0;
    _steadyClockSec = 0.0;
    _mpProtocolClockSec = 0.0;
    _adjustWarpOnUnfreeze = false;
    _warpCarry = 0.0;
    _steppedFromNs.reset();

    bindNodes();
    // Harmless before the clock exists, as valueChanged ignores calls while _impl is null.
    _warp->addChangeListener(this);

    // A 64-bit override: the clock goes on past 2038.
    const time_t override = time_t(_timeOverride->getLongValue());
    const KSGeod position = theGlobalState->getAircraftPosition();
    std::unique_ptr<KSTime> time;
    try {
        time = std::make_unique<KSTime>(position, zoneDirectory(), override);
    } catch (const ks_exception& e) {
        // Without a zone table the clock still runs; the local time is UTC.
        KS_LOG(KS_GENERAL, KS_WARN, "time zones: " << e.getFormattedMessage());
        time = std::make_unique<KSTime>(position, std::string(), override);
    }
    // The pointer is taken before the next line gives the clock away to the globals.
    _impl = time.get();
    theGlobalState->setTimeOfDay(std::move(time));
    _warpDelta->setIntValue(0);
    _lastGoodWarp = 0;
    _lastRefusal.clear();
    // A warp already in the property was set before the listener was there, so it is checked by
    // hand. With _lastGoodWarp at 0, a refusal sets the warp to 0.
    if (!ksTimeHolds(clockBase(), _warp->getLongValue()))
        refuseWarp(std::to_string(_warp->getLongValue()) + " s", "/sim/time/warp");
    else
        _lastGoodWarp = _warp->getLongValue();
    updateLocalTime();
    _impl->update(position, override != 0 ? override : systemTime(), long(_warp->getLongValue()));

    _lastFrameTime = 0;
    _frameLatencyMax = 0.0;
    _frameCount = 0;

    // Only filled in where there is no value, so that a speed given before start-up stays.
    if (!_simTimeFactor->hasValue())
        _simTimeFactor->setDoubleValue(1.0);
    if (!_mpClockOffset->hasValue())
        _mpClockOffset->setDoubleValue(0.0);
    _computeDrift->setBoolValue(true);
    avSetFrameTimeSource(frameTimeSteps);
}

// Needs the clock that init() makes, as setTimeOffset returns at once without it.
void TimeManager::postinit()
{
    setTimeOffset(avGetString("/sim/startup/time-offset-type"), avGetLong("/sim/startup/time-offset"));
}

// shutdown() clears _inited, so init() starts everything afresh here, unlike a plain second call
// of init().
void TimeManager::reinit()
{
    shutdown();
    init();
    postinit();
}

// Afterwards computeTimeDeltas gives zero steps and update() does nothing until init() runs again.
// _impl must become null along with the globals' clock, or it would point to a destroyed object.
void TimeManager::shutdown()
{
    if (_warp)
        _warp->removeChangeListener(this);
    if (theGlobalState && _impl && theGlobalState->getTimeOfDay() == _impl)
        theGlobalState->setTimeOfDay(nullptr);
    _impl = nullptr;
    _inited = false;
}

void TimeManager::unbind()
{
    _maxDtPerFrame.reset();
    _clockFreeze.reset();
    _timeOverride.reset();
    // Must come before the reset of _warp, which is needed to reach the node.
    if (_warp)
        _warp->removeChangeListener(this);
    _warp.reset();
    _warpDelta.reset();
    _simTimeFactor.reset();
    _maxStepsPerFrame.reset();
    _fixedDt.reset();
    _mpProtocolClock.reset();
    _steadyClock.reset();
    _mpClockOffset.reset();
    _steadyClockDrift.reset();
    _computeDrift.reset();
    _frameWait.reset();
    _maxFrameRate.reset();
    _frameRate.reset();
    _frameRateWorst.reset();
    _frameLatency.reset();
    _sceneryLoaded.reset();
    _realDeltaTime.reset();
    _simDeltaTime.reset();
    _boundRoot = nullptr;
}

// ---- Frame steps ----------------------------------------------------------------------------------

double TimeManager::speedUp()
{
    const double factor = _simTimeFactor->getDoubleValue();
    // False for NaN as well as for negative numbers, so both end in the fallback of 1. The flag
    // keeps the message to one until a good value has been seen.
    if (factor >= 0) {
        _refusedSpeedUp = false;
        return factor;
    }
    if (!_refusedSpeedUp)
        KS_LOG(KS_GENERAL, KS_WARN, "/sim/speed-up must be a number of 0 or above, not " << factor << "; 1 is used");
    _refusedSpeedUp = true;
    return 1.0;
}

double TimeManager::boundSteps(double simDt, double hz)
{
    // However fast the simulation is asked to run, one frame asks the model for a bounded number
    // of steps, so that every frame ends: the frame is where a request to quit is seen.
    double maxSteps = _maxStepsPerFrame->getDoubleValue();
    // Written as a negation so that NaN, like the 0 of a limit not set, takes the default.
    if (!(maxSteps >= 1))
        maxSteps = kDefaultMaxStepsPerFrame;
    // The limit as simulated time: 1000 steps at 120 Hz are 8.33 s. A frame of 1/60 s at 400 times
    // speed asks for 6.67 s and passes; at a million times it is cut to 8.33 s.
    const double maxDt = maxSteps / hz;
    if (!(simDt > maxDt)) {
        _stepsBounded = false;
        return simDt;
    }
    if (!_stepsBounded)
        KS_LOG(KS_GENERAL, KS_ALERT,
               "/sim/speed-up " << _simTimeFactor->getDoubleValue() << " asks " << simDt * hz
                                << " model steps of one frame; a frame runs at most " << maxSteps
                                << " (/sim/max-model-steps-per-frame), so the simulation runs slower than asked");
    _stepsBounded = true;
    return maxDt;
}

// Waits until one period after the stamp of the frame before, so the work already done counts
// towards the period and only the rest is waited for.
void TimeManager::throttleUpdateRate()
{
    const double hz = _maxFrameRate ? _maxFrameRate->getDoubleValue() : 0.0;
    // Zero, a negative rate and NaN all mean no pacing, and the published wait goes back to 0.
    if (!(hz > 0)) {
        if (_frameWait)
            _frameWait->setDoubleValue(0.0);
        return;
    }
    // A rate so low that the period would not fit waits a minute per frame at the most.
    const double period = std::min(1.0 / hz, 60.0);
    // Seconds and nanoseconds are split because each has to fit in 32 bits. 30 Hz gives 0 s and
    // 33333333 ns.
    const double wholeSeconds = std::floor(period);
    const KSTimeStamp target =
        _lastStamp + KSTimeStamp(int32_t(wholeSeconds), int32_t(std::floor((period - wholeSeconds) * 1e9)));
    // The frame drawn last is shown before the wait, not after it (showing it is no wait).
    if (monotonicNow() < target)
        avPresentPendingFrame();
    // Taken after the presenting, so that the published wait leaves out the time spent on it.
    const KSTimeStamp waitStart = monotonicNow();
    // With a made-up clock and no made-up sleep there is no wait at all: the target is a time on
    // the made-up clock and means nothing to the platform's sleep.
    if (sleepHook)
        sleepHook(target.toNSecs());
    else if (!monotonicHook)
        KSTimeStamp::sleepUntil(target);
    const KSTimeStamp waited = monotonicNow() - waitStart;
    _frameWait->setDoubleValue(double(waited.toMSecs()));
}

// Gives the steps of one frame and must be called once per frame, before update(). Each call moves
// _lastStamp on, so a second call would measure only the time since the first.
void TimeManager::computeTimeDeltas(double& simDt, double& realDt)
{
    if (!_inited) {
        simDt = realDt = 0.0;
        return;
    }
    // Comes first, since everything below reads nodes that a reset may have replaced.
    followTree();
    if (_firstUpdate) {
        _lastStamp = monotonicNow();
        _systemStamp = systemClockTimeOfDay();
        // The steady clock starts from the system's time of day in seconds, so 08:00:00 gives
        // 28800, and from then on only grows by the frames.
        _steadyClockSec = _systemStamp.toSecs();
        _lastClockFreeze = _clockFreeze->getBoolValue();
        _firstUpdate = false;
    }

    const bool sceneryLoaded = _sceneryLoaded->getBoolValue();
    const double fixedDt = _fixedDt->getDoubleValue();
    const bool fixedSteps = fixedDt > 0 && std::isfinite(fixedDt);
    // Frames run unpaced while the scenery loads. Zeroing the count makes the published frame rate
    // 0 during that time.
    if (!sceneryLoaded) {
        _lastFrameTime = 0;
        _frameCount = 0;
    } else if (fixedSteps) {
        _frameWait->setDoubleValue(0.0);
    } else {
        throttleUpdateRate();
    }

    // Read after the throttle, so that its wait is part of the frame's time.
    const KSTimeStamp current = monotonicNow();
    const double elapsed = fixedSteps ? fixedDt : (current - _lastStamp).toSecs();
    // The time of day goes on with the frames' own steps, from the wall clock's time when
    // they began.
    if (!fixedSteps) {
        _steppedFromNs.reset();
    } else if (!_steppedFromNs) {
        // The first fixed frame only notes the wall time; the sum grows from the second one on.
        // One measured frame drops both, and the time of day is the wall clock's again.
        _steppedFromNs = wallNs();
        _steppedSec = 0.0;
    } else {
        _steppedSec += fixedDt;
    }

    // Done on request: the flag is set by init() or through the property, and clears itself after
    // one measurement, given in milliseconds.
    if (_computeDrift->getBoolValue()) {
        _systemStamp = systemClockTimeOfDay();
        _steadyClockDrift->setDoubleValue((elapsed + _steadyClockSec + _dtRemainder - _systemStamp.toSecs()) * 1000.0);
        _computeDrift->setBoolValue(false);
    }

    // Recorded before the clamp, so that the worst frame shows at its real length.
    if (elapsed > _frameLatencyMax)
        _frameLatencyMax = elapsed;

    double clamped = elapsed;
    // Zero, or anything not above it, means no limit. With 0.1 a frame of 2 s counts as 0.1 s, and
    // the other 1.9 s are not simulated later.
    const double maxDt = _maxDtPerFrame->getDoubleValue();
    if (maxDt > 0)
        clamped = std::min(elapsed, maxDt);

    const double hz = avModelHz();
    // The FDM group has to step by the same 1/hz that the frame is cut by below, or the steps it
    // runs would not match the time given out.
    if (KSSubsystemMgr* mgr = theGlobalState->getSubsystemMgr())
        if (KSSubsystemGroup* fdm = mgr->get_group(KSSubsystemMgr::FDM))
            fdm->set_fixed_update_time(1.0 / hz);

    // Kept for the steady clock below, which grows by elapsed plus the old remainder less the new
    // one. For 10 ms at 120 Hz with no old remainder that is 10 - 1.667 = 8.333 ms, just the real
    // step. After a clamped frame it still gets the full measured time.
    const double oldRemainder = _dtRemainder;
    if (sceneryLoaded) {
        // Whole model steps; a step that misses by rounding alone still counts.
        const double total = clamped + _dtRemainder;
        const double steps = hz * total;
        double n = std::floor(steps);
        // 1.9999999999 steps count as 2. Without this, sums of frames that should come out whole
        // would now and then run a step too few.
        if (steps - n > 1.0 - 1e-9)
            n += 1.0;
        // A clock that went backwards runs no step, rather than a negative number of them.
        if (n < 0)
            n = 0;
        realDt = n / hz;
        // A step rounded up can make realDt a hair larger than the total, so the remainder is held
        // at 0 or above.
        _dtRemainder = std::max(0.0, total - realDt);
    } else {
        // No model step runs before the scenery is loaded: the real time passes as it was
        // measured, so that the real-time timers of the start-up (which run unpaced, many
        // frames to one model step) go on at the pace of the clock.
        realDt = clamped;
        _dtRemainder = 0.0;
    }

    const double factor = speedUp();
    // A freeze or missing scenery stops only the simulated time. The real step goes on, as
    // real-time timers need it.
    simDt = (_clockFreeze->getBoolValue() || !sceneryLoaded) ? 0.0 : factor * realDt;
    // When the limit cuts the frame, the speed that update() uses is the one actually run: 8.33 s
    // simulated in a frame of 1/60 s is 500, whatever was asked for.
    const double bounded = boundSteps(simDt, hz);
    // The time of day drifts by the speed-up the frame ran at.
    _appliedSpeedUp = bounded < simDt && realDt > 0 ? bounded / realDt : factor;
    simDt = bounded;

    // The stamp after the wait is the start that the next frame's pace and length are counted
    // from.
    _lastStamp = current;
    theGlobalState->addElapsedSimSeconds(simDt);

    // The steady clock follows the wall clock even when a frame was clamped.
    _steadyClockSec += elapsed + oldRemainder - _dtRemainder;
    _mpProtocolClockSec = _mpClockOffset->getDoubleValue() + _steadyClockSec;

    _steadyClock->setDoubleValue(_steadyClockSec);
    _mpProtocolClock->setDoubleValue(_mpProtocolClockSec);
    _realDeltaTime->setDoubleValue(realDt);
    _simDeltaTime->setDoubleValue(simDt);
}

// ---- Time of day ---------------------------------------------------------------------------------

int64_t TimeManager::clockBase() const
{
    const int64_t override = _timeOverride ? _timeOverride->getLongValue() : 0;
    return override != 0 ? override : int64_t(systemTime());
}

void TimeManager::refuseWarp(const std::string& value, const std::string& cause, bool drift)
{
    // A drift is said once however its value grows; a warp someone set, once per value.
    const std::string refusal = drift ? cause : cause + " " + value;
    if (refusal != _lastRefusal)
        KS_LOG(KS_GENERAL, KS_ALERT,
               "time warp of " << value << " (" << cause << ") refused: the clock holds dates from 0001-01-01 to "
                               "9999-12-31; /sim/time/warp keeps " << _lastGoodWarp);
    _lastRefusal = refusal;
    if (_warp && _warp->getLongValue() != _lastGoodWarp) {
        // Writing the old value back calls valueChanged, which would otherwise clear _lastRefusal
        // as for a warp newly set. The same refusal would then be logged in every frame.
        _restoringWarp = true;
        _warp->setLongValue(_lastGoodWarp);
        _restoringWarp = false;
    }
}

// The warp holds whole seconds only, so the fraction waits in _warpCarry until it fills a second.
// At double speed and 60 frames a second the warp stays as it is for 59 frames and gains 1 in the
// sixtieth.
void TimeManager::addWarp(double seconds)
{
    const double total = double(_warp->getLongValue()) + _warpCarry + seconds;
    // Sums of frame steps miss whole seconds by rounding: within 1 ns they count as whole.
    const double whole = std::floor(total + 1e-9);
    // Far beyond the clock's span the sum is no warp at all (nor, further on, an integer).
    constexpr double kSpan = double(kKSTimeLatest - kKSTimeEarliest);
    // The negated test also catches NaN and infinity, which must not reach the conversion to an
    // integer below.
    if (!(std::fabs(whole) <= kSpan)) {
        std::ostringstream text;
        text << whole << " s";
        refuseWarp(text.str(), "drift of /sim/speed-up or /sim/time/warp-delta", true);
        _warpCarry = 0.0;
        return;
    }
    // Rounding down works for a backward drift too: from warp 0, adding -0.25 gives warp -1 and
    // carry 0.75, which together are still -0.25.
    _warpCarry = total - whole;
    _warp->setLongValue(int64_t(whole));
}

void TimeManager::update(double)
{
    if (!_inited)
        return;
    followTree();
    const bool freeze = _clockFreeze->getBoolValue();
    const time_t now = systemTime();

    // The clock is held by writing the present second into the override. An override that is
    // already there is left alone, and no correction is noted for it.
    if (freeze) {
        if (_timeOverride->getLongValue() == 0) {
            _timeOverride->setLongValue(int64_t(now));
            _adjustWarpOnUnfreeze = true;
        }
    } else {
        if (_lastClockFreeze) {
            if (_adjustWarpOnUnfreeze) {
                // The property can be written from elsewhere during the freeze, so the value is
                // brought into the clock's range before the sum.
                const int64_t held = std::clamp(_timeOverride->getLongValue(), kKSTimeEarliest, kKSTimeLatest);
                // Held at second 1 and released at second 102, d is -101: the warp takes up the
                // time spent frozen, and the clock goes on from the held second.
                const int64_t d = held - int64_t(now);
                KS_LOG(KS_GENERAL, KS_DEBUG, "adjusting on un-freeze:" << d);
                _warp->setLongValue(_warp->getLongValue() + d);
            }
            _timeOverride->setLongValue(0);
        }
        const double speedUp = _appliedSpeedUp;
        // The system time already brings in the real step once, so only the difference is added:
        // one more step at speed 2, minus one at speed 0, where the time of day stands still.
        if (speedUp - 1.0 != 0.0)
            addWarp(_realDeltaTime->getDoubleValue() * (speedUp - 1.0));
    }

    const int64_t warpDelta = _warpDelta->getLongValue();
    if (warpDelta != 0) {
        // As with a warp set while frozen, a drift that was asked for is not corrected at the
        // un-freeze.
        _adjustWarpOnUnfreeze = false;
        addWarp(_realDeltaTime->getDoubleValue() * double(warpDelta));
    }

    const KSVec3<double> here = theGlobalState->getAircraftPositionCart();
    // The limit is a squared distance, 1852 times 1852, which saves the root. Zones are looked up
    // again only after such a move, not in every frame.
    if (distSqr(here, _lastTimeZoneCheckPosition) > 3429904.0)
        updateLocalTime();

    _lastClockFreeze = freeze;

    // Read again, since the freeze handling above may just have set or cleared it.
    const time_t override = time_t(_timeOverride->getLongValue());
    _impl->update(theGlobalState->getAircraftPosition(), override != 0 ? override : now,
                  long(_warp->getLongValue()));
    // This and the frame rate read the clock's current time, so they come after its update.
    updateLocalTimeString();
    computeFrameRate();
}

// Hears every change of the warp, from outside or from this class, and is the one place where a
// value becomes the last accepted one.
void TimeManager::valueChanged(KSPropertyNode* node)
{
    if (node != _warp.get() || !_impl)
        return;
    const int64_t warp = _warp->getLongValue();
    if (!ksTimeHolds(clockBase(), warp)) {
        // Putting the last accepted warp back comes here again, and is accepted.
        refuseWarp(std::to_string(warp) + " s", "/sim/time/warp");
        return;
    }
    _lastGoodWarp = warp;
    // A good warp set from outside ends the silence: the same bad value is reported again if it
    // comes back later.
    if (!_restoringWarp)
        _lastRefusal.clear();
    if (_clockFreeze->getBoolValue())
        _adjustWarpOnUnfreeze = false; // a warp set while frozen stays as set
    // The clock moves at once, so that whoever reads it before the next frame sees the new time.
    const time_t override = time_t(_timeOverride->getLongValue());
    _impl->update(theGlobalState->getAircraftPosition(), override != 0 ? override : systemTime(),
                  long(_warp->getLongValue()));
}

void TimeManager::updateLocalTime()
{
    // Stored before the lookup, so that one that fails is tried again after the next long move and
    // not in every frame.
    _lastTimeZoneCheckPosition = theGlobalState->getAircraftPositionCart();
    try {
        _impl->updateLocalOffset(theGlobalState->getAircraftPosition(), zoneDirectory());
    } catch (const ks_exception& e) {
        KS_LOG(KS_GENERAL, KS_WARN, "time zone of the aircraft's position: " << e.getFormattedMessage());
    }
    updateLocalTimeString();
}

void TimeManager::updateLocalTimeString()
{
    if (!_impl || !_localTimeStringNode)
        return;
    const time_t t = _impl->currentTime();
    // The text shows whole seconds of the zone's time: it changes only with either.
    if (t == _localTimeStringTime && _impl->zoneName() == _localTimeStringZone)
        return;
    // Noted before the conversion, so that a zone that cannot be read is tried at most once per
    // second of the clock.
    _localTimeStringTime = t;
    _localTimeStringZone = _impl->zoneName();
    const std::tm* local = nullptr;
    try {
        local = avLocaltime(&t, _impl->zoneName().c_str());
    } catch (const ks_exception&) {
        local = nullptr;
    }
    if (!local)
        return;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.2d:%.2d:%.2d", local->tm_hour, local->tm_min, local->tm_sec);
    if (_localTimeString != buffer) {
        _localTimeString = buffer;
        _localTimeStringNode->setStringValue(_localTimeString);
    }
}

// Counts frames per second of the time of day, so it relies on the clock having been updated in
// this frame. When the second changes, the counts of the one before are published.
void TimeManager::computeFrameRate()
{
    const time_t second = _impl->currentTime();
    if (second != _lastFrameTime) {
        _frameRate->setIntValue(_frameCount);
        _frameLatency->setDoubleValue(_frameLatencyMax * 1000.0);
        // Guards the division. A longest frame of 0.05 s is published as 50 ms and a worst rate of
        // 20.
        if (_frameLatencyMax > 0)
            _frameRateWorst->setIntValue(int(1.0 / _frameLatencyMax));
        _frameCount = 0;
        _frameLatencyMax = 0.0;
    }
    // The frame that sees the change already belongs to the new second.
    ++_frameCount;
    _lastFrameTime = second;
}

// Returns the property as it stands, without the refusal or the limit a frame applies; 1 before
// the nodes are bound.
double TimeManager::getSimSpeedUpFactor() const
{
    return _simTimeFactor ? _simTimeFactor->getDoubleValue() : 1.0;
}

// ---- Presets and offsets ----------------------------------------------------------------------------

void TimeManager::setTimeOffset(const std::string& type, int64_t offset)
{
    if (!_impl || !_warp)
        return;
    // The sums below stay far inside 64 bits once the offset is within the clock's span.
    if (offset < kKSTimeEarliest - kKSTimeLatest || offset > kKSTimeLatest - kKSTimeEarliest) {
        KS_LOG(KS_GENERAL, KS_ALERT,
               "time offset of " << offset << " s (" << type << ") refused: the clock holds dates from 0001-01-01 "
                                    "to 9999-12-31; /sim/time/warp keeps " << _warp->getLongValue());
        return;
    }
    // The types below are sums of these values. t is the clock's time and already contains the
    // warp w; g, s and a are that moment in UTC, in the host's zone and in the aircraft's zone,
    // each counted as if it were UTC. Differences between them are therefore zone offsets: a - g
    // is 32400 in Tokyo.
    const int64_t w = _warp->getLongValue();
    const time_t t = _impl->currentTime();

    std::tm utc{};
    keelson::calendar::splitTime(int64_t(t), 0, utc);
    const int64_t g = asUtc(utc);
    const int64_t s = asUtc(keelson::platform::localBrokenDownTime(int64_t(t)));
    int64_t a = g;
    try {
        if (const std::tm* aircraft = avLocaltime(&t, _impl->zoneName().c_str()))
            a = asUtc(*aircraft);
    } catch (const ks_exception&) {
        a = g; // no zone file: the aircraft keeps UTC
    }

    struct SunPreset {
        const char* name;
        double angleDeg;
        bool rising;
    };
    static const SunPreset kSunPresets[] = {
        {"dawn", 90, true},      {"morning", 75, true}, {"noon", 0, true},      {"afternoon", 75, false},
        {"dusk", 90, false},     {"evening", 100, false}, {"midnight", 180, false},
    };

    int64_t warp = w;
    bool known = true;
    const SunPreset* sun = nullptr;
    for (const SunPreset& p : kSunPresets)
        if (type == p.name)
            sun = &p;
    // Sun presets are relative: the seconds from now until the sun stands at the angle are added
    // to the warp. The flag tells apart pairs such as dawn and dusk, which share 90 degrees.
    if (sun) {
        warp = w + secondsUntilSunAngle(t, theGlobalState->getAircraftPosition(), sun->angleDeg, sun->rising);
    } else if (type == "real") {
        warp = w;
    } else if (type == "system-offset") {
        // The types ending in "-offset" replace the warp, so using one twice changes nothing more.
        warp = offset;
    } else if (type == "gmt-offset") {
        warp = offset + s - g;
    } else if (type == "latitude-offset") {
        warp = offset + s - a;
    } else if (type == "system") {
        // The offset is a date on the host's wall clock. One hour ahead of UTC, s - g is 3600, so
        // a date of 12:00 sets the clock to 11:00 UTC.
        warp = w + offset + g - s - int64_t(t);
    } else if (type == "gmt") {
        // Since t contains w, w - t takes the clock back to zero and the offset becomes the new
        // time.
        warp = w + offset - int64_t(t);
    } else if (type == "latitude") {
        // The same for a date in the aircraft's zone: noon in Tokyo sets the clock to 03:00 UTC.
        warp = w + offset + g - int64_t(t) - a;
    } else {
        known = false;
        KS_LOG(KS_GENERAL, KS_ALERT, "TimeManager::setTimeOffset: unsupported offset: " << type);
    }

    // Checked here as well as in the listener, so that the message can name the type and the
    // offset, and easing does not set off for a date the clock cannot hold.
    if (known && !ksTimeHolds(clockBase(), warp)) {
        KS_LOG(KS_GENERAL, KS_ALERT,
               "time offset of " << offset << " s (" << type << ") refused: a warp of " << warp
                                 << " s leaves the dates the clock holds, 0001-01-01 to 9999-12-31; /sim/time/warp keeps "
                                 << w);
        known = false;
    }
    if (known) {
        // With easing on, the warp moves to the new value over some seconds; holding ctrl sets it
        // at once.
        if (avGetBool("/sim/time/warp-easing", false) && !avGetBool("/devices/status/keyboard/ctrl", false)) {
            KSPropertyNode_ptr target = new KSPropertyNode;
            target->setDoubleValue(double(warp));
            _warp->interpolate("numeric", *target, avGetDouble("/sim/time/warp-easing-duration-secs", 5.0),
                               avGetString("/sim/time/warp-easing-method", "swing"));
        } else {
            _warp->setLongValue(warp);
        }
    }
    KS_LOG(KS_GENERAL, KS_INFO, "After TimeManager::setTimeOffset(): warp = " << _warp->getLongValue());
}
