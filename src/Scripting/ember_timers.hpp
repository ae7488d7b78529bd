#pragma once
// Script timers on the event manager: the one-shot "settimer" calls (EmberTimer, owned by
// the script system until they fire), timer objects scripts keep and start, stop and
// restart (TimerObj, script class "Timer"; real time unless told otherwise), and the time
// stamps of "maketimestamp" (TimeStampObj, script class "TimeStamp").
//
// A timer object removes its task whenever it stops or goes, whatever its single-shot
// setting did meanwhile, and reaches its script system only through a weak reference, so a
// timer that outlives the system touches nothing freed.
//
// Threads: main thread only; the event manager calls back from its update.

#include "keelson/ember/value.hpp"
#include "keelson/threads/weak_referenced.hpp"
#include "keelson/timing/timestamp.hpp"

#include <cstdint>
#include <memory>
#include <string>

struct emContext;
class AVEmberSys;

/// One pending "settimer" call.
class EmberTimer
{
public:
    EmberTimer(AVEmberSys* sys, emRef handler, std::string name);
    ~EmberTimer();
    emRef handler() const { return _handler; }
    const std::string& name() const { return _name; }

private:
    emRef _handler;
    int _key;
    AVEmberSys* _sys;
    std::string _name;
};

class TimerObj : public KSVirtualWeakReferenced
{
public:
    /// `c` (may be null) names the script place that made the timer.
    TimerObj(emContext* c, AVEmberSys* sys, emRef function, emRef self, double interval);
    ~TimerObj() override;

    void start();
    void stop();
    void restart(double interval);
    /// The task's callback.
    void invoke();

    bool isRunning() const { return _running; }
    bool isSingleShot() const { return _singleShot; }
    void setSingleShot(bool on) { _singleShot = on; }
    bool isSimTime() const { return _simTime; }
    /// Logs and changes nothing while running.
    void setSimTime(bool on);
    double interval() const { return _interval; }
    const std::string& name() const { return _name; }

    /// Registers the script class "Timer".
    static void registerClass();

private:
    std::string _name;
    std::weak_ptr<AVEmberSys> _sys;
    emRef _function;
    emRef _self;
    int _functionKey;
    int _selfKey;
    bool _running = false;
    bool _placedSingleShot = false;  // the kind of task placed, read back at its expiry
    double _interval;
    bool _singleShot = false;
    bool _simTime = false;
};

class TimeStampObj : public KSVirtualWeakReferenced
{
public:
    TimeStampObj() { _stamp.stamp(); }
    void stamp() { _stamp.stamp(); }
    /// Whole milliseconds and microseconds since the stamp, 64-bit.
    int64_t elapsedMSec() const { return (KSTimeStamp::now() - _stamp).toMSecs(); }
    int64_t elapsedUSec() const { return (KSTimeStamp::now() - _stamp).toUSecs(); }

    /// Registers the script class "TimeStamp".
    static void registerClass();

private:
    KSTimeStamp _stamp;
};

/// The script functions "settimer", "maketimer", "makesingleshot" and "maketimestamp".
emRef avEmberSettimer(emContext* c, emRef me, int argc, emRef* args);
emRef avEmberMaketimer(emContext* c, emRef me, int argc, emRef* args);
emRef avEmberMakesingleshot(emContext* c, emRef me, int argc, emRef* args);
emRef avEmberMaketimestamp(emContext* c, emRef me, int argc, emRef* args);
