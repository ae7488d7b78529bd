#pragma once
// Placeholders for the subsystems whose own code has not arrived yet. The start-up creates
// every subsystem of the simulator in a fixed order and group; a subsystem whose class is
// still missing is made as an AVPlaceholderSubsystem that remembers the class it stands
// for and does nothing, so that the groups, their order and the commands that find
// subsystems by name already behave as they will. When a subsystem's code lands it takes
// the placeholder's entry in the factory table (subsystem_factory.cpp) or in the creation
// step (subsystem_creation.cpp); nothing else changes.
//
// TimeManager is the one placeholder with behaviour: the frame loop needs the frame's time
// steps from it, the real-time timers (among them "finalizePosition") run on the real-time
// step it publishes, and it paces the frames to /sim/frame-rate-throttle-hz once the
// scenery is loaded (the start-up frames before that run as fast as they can). The
// environment code replaces it with the full time manager.
//
// Threads: main thread only.

#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <cstdint>
#include <string>

class AVPlaceholderSubsystem : public KSSubsystem
{
public:
    /// `className` is the class this object stands for ("AVSoundManager").
    explicit AVPlaceholderSubsystem(std::string className) : _className(std::move(className)) {}
    const std::string& className() const { return _className; }
    void update(double) override {}

private:
    std::string _className;
};

/// The "time" subsystem: the simulated and real time step of each frame.
class TimeManager : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "time"; }

    /// Where the real time comes from, in nanoseconds; tests drive it. Null: the monotonic clock.
    using Clock = int64_t (*)();
    static void setClock(Clock clock);
    /// How the frame-rate throttle waits until a time of that clock, in nanoseconds; tests
    /// give one that advances their clock. Null: sleeping on the monotonic clock.
    using Sleeper = void (*)(int64_t untilNs);
    static void setSleeper(Sleeper sleeper);

    void init() override;
    void update(double) override {}

    /// Stores the steps of this frame in seconds: the real step since the previous call,
    /// and the simulated one (0 while "/sim/freeze/master" is true). Both are published,
    /// as "/sim/time/delta-realtime-sec" and "/sim/time/delta-sec". The first call after
    /// init() gives 0 for both. While "/sim/sceneryloaded" is true and
    /// "/sim/frame-rate-throttle-hz" is above 0, it first waits until 1/hz seconds have
    /// passed since the previous call, and publishes the whole milliseconds waited as
    /// "/sim/time/frame-wait-ms" (0 when it did not wait).
    void computeTimeDeltas(double& simDt, double& realDt);

private:
    void bindNodes();
    void throttleUpdateRate();

    int64_t _lastNs = -1;
    KSPropertyNode_ptr _realDelta, _simDelta, _freeze, _sceneryLoaded, _throttleHz, _frameWait;
};
