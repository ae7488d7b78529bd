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
// steps from it, and the real-time timers (among them "finalizePosition") run on the
// real-time step it publishes. The environment code replaces it with the full time manager.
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

    void init() override;
    void update(double) override {}

    /// Stores the steps of this frame in seconds: the real step since the previous call,
    /// and the simulated one (0 while "/sim/freeze/master" is true). Both are published,
    /// as "/sim/time/delta-realtime-sec" and "/sim/time/delta-sec". The first call after
    /// init() gives 0 for both.
    void computeTimeDeltas(double& simDt, double& realDt);

private:
    void bindNodes();

    int64_t _lastNs = -1;
    KSPropertyNode_ptr _realDelta, _simDelta, _freeze;
};
