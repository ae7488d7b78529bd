#pragma once
// An AI aircraft: flies at its speed along its heading, and with a flight plan from waypoint
// to waypoint, turning at a standard rate, climbing and descending toward each waypoint's
// altitude and starting again after "END" when the plan repeats. Its wake is built from its
// type's span, chord and weight.
//
// Units: degrees, knots, feet, feet per second (vertical speed).
//
// Threads: main thread only.

#include "src/AIModel/base/ai_base.hpp"

/// The numbers of an aircraft type its wake is built from.
struct AVAIPerformance {
    double wingSpanFt = 0;
    double wingChordFt = 0;
    double weightLbs = 0;
};

class AVAIAircraft : public AVAIBase
{
public:
    AVAIAircraft();

    void readFromScenario(const KSPropertyNode* entry) override;
    void update(double dt) override;
    void bind() override;
    const char* getTypeString() const override { return "aircraft"; }
    double getDefaultModelRadius() override { return 40; }

    double getVerticalSpeedFPS() const { return _vs; }
    void setVerticalSpeedFPS(double fps) { _vs = fps; }
    const AVAIPerformance& getPerformance() const { return _performance; }
    void setPerformance(const AVAIPerformance& p) { _performance = p; }
    void setNoRoll(bool on) { _noRoll = on; }
    AVAIFlightPlan* GetFlightPlan() const { return getFlightPlan(); }
    /// Waypoints passed since the start, counting each pass of a repeating plan.
    int getWaypointsPassed() const { return _passed; }

private:
    /// Steers, climbs and accelerates toward the targets and moves the aircraft.
    void fly(double dt);
    /// Takes the current waypoint's course, altitude and speed as targets; moves on to the
    /// next one once it is within the turn's lead.
    void followPlan();

    AVAIPerformance _performance;
    int _passed = 0;
};
