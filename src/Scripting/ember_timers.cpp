/*
 * Gives scripts delayed calls, placed as named tasks on the event manager, and a simple stopwatch.
 * A settimer call leaves a record in the script system under a numeric id; its task carries that
 * id back to timerExpired, which calls the handler and drops the record. A timer object places and
 * removes its own task under a name built from its address, and the task comes back through
 * invoke. Record and object each hold their script values against garbage collection while they
 * exist, and the task callbacks capture weak references, so a late call finds nothing and returns.
 */
#include "src/Scripting/ember_timers.hpp"


#include "src/Main/globals.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/ember/bind_ghost.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/structure/event_mgr.hpp"

#include <cmath>
#include <cstdio>

namespace {

KSEventMgr* events() { return theGlobalState ? theGlobalState->getEventManager() : nullptr; }

bool isCallable(emRef v) { return emIsCode(v) || emIsCCode(v) || emIsFunc(v); }

// "<file>:<line>" of the innermost script frame of a context, or empty.
bool scriptPlace(emContext* c, std::string& file, int& line)
{
    // On false the outputs keep the caller's values, so a settimer call without a script frame
    // names its task "settimer-:0".
    if (!c || emStackDepth(c) < 1)
        return false;
    const emRef f = emGetSourceFile(c, 0);
    file = emIsString(f) ? std::string(emStr_data(f), size_t(emStr_len(f))) : std::string();
    line = emGetLine(c, 0);
    return true;
}

} // namespace

// ---- settimer ----

EmberTimer::EmberTimer(AVEmberSys* sys, emRef handler, std::string name)
    : _handler(handler), _key(sys->gcSave(handler)), _sys(sys), _name(std::move(name))
{
}

// Ends the hold the constructor took on the handler. It goes through the raw _sys pointer, so a
// record must be destroyed while its system still exists.
EmberTimer::~EmberTimer() { _sys->gcRelease(_key); }

void AVEmberSys::setTimer(emContext* c, int argc, emRef* args)
{
    const emRef handler = argc > 0 ? args[0] : emNil();
    if (!isCallable(handler))
        emRuntimeError(c, "settimer() with invalid function argument");
    const emRef delay = argc > 1 ? args[1] : emNil();
    // NaN would run at once and an infinity never: neither is a delay.
    if (!emIsNum(delay) || !std::isfinite(delay.u.num))
        emRuntimeError(c, "settimer() with invalid time argument");
    // Simulated time is the default here: settimer(f, 2) follows it, settimer(f, 2, 1) uses real
    // time. Timer objects start with the opposite default.
    const bool simtime = !(argc > 2 && emTrue(args[2]));
    std::string file;
    int line = 0;
    scriptPlace(c, file, line);
    const std::string name = "settimer-" + file + ":" + std::to_string(line);
    KSEventMgr* manager = events();
    // Leaving before the record is made keeps entries out of the table that no task would ever
    // expire.
    if (!manager)
        return;
    const uint64_t id = _nextTimerId++;
    _oneShotTimers[id] = std::make_unique<EmberTimer>(this, handler, name);
    std::weak_ptr<AVEmberSys> sys = _self;
    manager->add(name, ksMakeCallback([sys, id] {
                     if (std::shared_ptr<AVEmberSys> live = sys.lock())
                         live->timerExpired(id);
                 }),
                 0, delay.u.num, false, simtime);
}

void AVEmberSys::timerExpired(uint64_t id)
{
    // A record that shutdown already dropped is ignored.
    auto it = _oneShotTimers.find(id);
    if (it == _oneShotTimers.end())
        return;
    // The record stays in place during the call, so the handler is held until it returns. The
    // erase looks the id up afresh because the handler may change the table, for instance by
    // calling settimer, which adds an entry under a new id.
    callMethod(it->second->handler(), emNil(), 0, nullptr, emNil());
    _oneShotTimers.erase(id);
}

void AVEmberSys::cancelOneShotTimers()
{
    KSEventMgr* manager = events();
    // Removal needs the names, which the records own, so it comes before clear(). Without an event
    // manager the records still go and release their handlers.
    for (const auto& entry : _oneShotTimers)
        if (manager)
            manager->removeTask(entry.second->name());
    _oneShotTimers.clear();
}

// ---- Timer objects ----

TimerObj::TimerObj(emContext* c, AVEmberSys* sys, emRef function, emRef self, double interval)
    : _sys(sys ? sys->weakSelf() : std::weak_ptr<AVEmberSys>()), _function(function), _self(self),
      _functionKey(emIsNil(function) ? -1 : emGCSave(function)), _selfKey(emIsNil(self) ? -1 : emGCSave(self)),
      _interval(interval)
{
    // The address makes the name unique among live timers, so removing a task by name can't hit
    // another timer made on the same script line. It stands ahead of the path, so when a long path
    // overflows the buffer, the path and line are cut and not the address.
    char buffer[128];
    std::string file;
    int line = 0;
    if (scriptPlace(c, file, line))
        std::snprintf(buffer, sizeof buffer, "maketimer-[%p]-%s:%d", static_cast<void*>(this), file.c_str(), line);
    else
        std::snprintf(buffer, sizeof buffer, "maketimer-%p", static_cast<void*>(this));
    _name = buffer;
    if (sys)
        sys->addPersistentTimer(this);
}

TimerObj::~TimerObj()
{
    // The task goes first, while the name and the held script values are still intact. A key of -1
    // marks a nil value that was never saved.
    stop();
    if (_functionKey >= 0)
        emGCRelease(_functionKey);
    if (_selfKey >= 0)
        emGCRelease(_selfKey);
    if (std::shared_ptr<AVEmberSys> sys = _sys.lock())
        sys->removePersistentTimer(this);
}

void TimerObj::start()
{
    KSEventMgr* manager = events();
    if (_running || !manager)
        return;
    _running = true;
    // Remembers which kind of task is placed, since scripts may flip singleShot while it runs. A
    // repeating timer switched to single shot keeps repeating until it is stopped and started
    // again.
    _placedSingleShot = _singleShot;
    // A strong reference here would let the task keep its own timer alive, and the destructor that
    // removes the task could not run.
    KSWeakPtr<TimerObj> weak(this);
    auto callback = ksMakeCallback([weak] {
        if (KSSharedPtr<TimerObj> timer = weak.lock())
            timer->invoke();
    });
    if (_placedSingleShot)
        manager->add(_name, std::move(callback), 0, _interval, false, _simTime);
    else
        manager->add(_name, std::move(callback), _interval, _interval, true, _simTime);
}

void TimerObj::stop()
{
    if (!_running)
        return;
    _running = false;
    if (KSEventMgr* manager = events())
        manager->removeTask(_name);
}

void TimerObj::restart(double interval)
{
    _interval = interval;
    // start() does nothing on a running timer, so the old task must go first. On a stopped timer
    // stop() does nothing and this simply starts it with the new interval.
    stop();
    start();
}

// Clears _running before the script call, so a one-shot callback may call start() or restart() on
// its own timer and have a new task placed. Clearing it afterwards would make start() return
// early.
void TimerObj::invoke()
{
    // A one-shot task is gone once it has run, whatever the flag says now.
    if (_placedSingleShot)
        _running = false;
    std::shared_ptr<AVEmberSys> sys = _sys.lock();
    if (sys)
        sys->callMethod(_function, _self, 0, nullptr, emNil());
}

void TimerObj::setSimTime(bool on)
{
    // The clock is chosen when start() places the task, so a change now would leave the flag and
    // the task disagreeing. The script setter raises an error before getting here; C++ callers get
    // the log line.
    if (_running) {
        KS_LOG(KS_EMBER, KS_WARN, "can't change type of running timer!");
        return;
    }
    _simTime = on;
}

void TimerObj::registerClass()
{
    using G = ember::Ghost<TimerObj>;
    G::init("Timer")
        .method("start", G::Method([](TimerObj& t, const ember::CallContext&) {
                    t.start();
                    return emNil();
                }))
        .method("stop", G::Method([](TimerObj& t, const ember::CallContext&) {
                    t.stop();
                    return emNil();
                }))
        .method("restart", G::Method([](TimerObj& t, const ember::CallContext& cc) {
                    const double interval = cc.requireArg<double>(0);
                    if (!std::isfinite(interval))
                        emRuntimeError(cc.c_ctx(), "bad interval argument to restart");
                    t.restart(interval);
                    return emNil();
                }))
        .member("singleShot", G::Getter([](TimerObj& t, emContext*) { return emNum(t.isSingleShot() ? 1 : 0); }),
                G::Setter([](TimerObj& t, emContext*, emRef v) { t.setSingleShot(emTrue(v) != 0); }))
        .member("simulatedTime", G::Getter([](TimerObj& t, emContext*) { return emNum(t.isSimTime() ? 1 : 0); }),
                G::Setter([](TimerObj& t, emContext* c, emRef v) {
                    if (t.isRunning())
                        emRuntimeError(c, "Timer is running, cannot change type between real/sim time");
                    t.setSimTime(emTrue(v) != 0);
                }))
        .member("isRunning", G::Getter([](TimerObj& t, emContext*) { return emNum(t.isRunning() ? 1 : 0); }));
}

void TimeStampObj::registerClass()
{
    using G = ember::Ghost<TimeStampObj>;
    G::init("TimeStamp")
        .method("stamp", G::Method([](TimeStampObj& t, const ember::CallContext&) {
                    t.stamp();
                    return emNil();
                }))
        .method("elapsedMSec", G::Method([](TimeStampObj& t, const ember::CallContext&) {
                    // Script numbers are doubles, which hold whole counts exactly up to 2^53; in
                    // microseconds that is about 285 years.
                    return emNum(double(t.elapsedMSec()));
                }))
        .method("elapsedUSec", G::Method([](TimeStampObj& t, const ember::CallContext&) {
                    return emNum(double(t.elapsedUSec()));
                }));
}

// ---- The script functions ----

namespace {

emRef makeTimer(emContext* c, int argc, emRef* args, const char* function, bool singleShot)
{
    if (argc < 1 || !emIsNum(args[0]) || !std::isfinite(args[0].u.num))
        emRuntimeError(c, "bad interval argument to %s", function);
    emRef callback = emNil(), self = emNil();
    // Accepts (interval, function) or (interval, self, function). The first form is tried first,
    // so if the second argument is a function it becomes the callback and a third argument is
    // ignored.
    if (argc > 1 && emIsFunc(args[1])) {
        callback = args[1];
    } else if (argc == 3 && emIsFunc(args[2])) {
        self = args[1];
        callback = args[2];
    } else {
        emRuntimeError(c, "bad function/self arguments to %s", function);
    }
    KSSharedPtr<TimerObj> timer(new TimerObj(c, AVEmberSys::instance(), callback, self, args[0].u.num));
    if (singleShot) {
        // The flag must be set before start(), which reads it to choose the kind of task.
        timer->setSingleShot(true);
        timer->start();
    }
    return ember::Ghost<TimerObj>::create(c, timer);
}

} // namespace

emRef avEmberSettimer(emContext* c, emRef, int argc, emRef* args)
{
    if (AVEmberSys* sys = AVEmberSys::instance())
        sys->setTimer(c, argc, args);
    return emNil();
}

emRef avEmberMaketimer(emContext* c, emRef, int argc, emRef* args)
{
    // The timer comes back stopped; the script has to call start() on it, unlike one from
    // makesingleshot.
    return makeTimer(c, argc, args, "maketimer", false);
}

emRef avEmberMakesingleshot(emContext* c, emRef, int argc, emRef* args)
{
    return makeTimer(c, argc, args, "makesingleshot", true);
}

emRef avEmberMaketimestamp(emContext* c, emRef, int, emRef*)
{
    return ember::Ghost<TimeStampObj>::create(c, KSSharedPtr<TimeStampObj>(new TimeStampObj));
}
