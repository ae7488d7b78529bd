#pragma once
// The cockpit clock: the simulated UTC time of day shifted by "offset-sec", as numbers and as
// "HH:MM:SS" and "HH:MM" texts for panels, and the local time of day of the place the
// simulated time zone gives ("local-hour", "local-short-string"; the zone's whole offset,
// minutes included, so 05:30 and 05:45 zones read right). While unserviceable it stands still
// and shows no text; back in service its "indicated-sec" resumes from the value it stopped at,
// while the texts show the time of day again.
//
// The time comes from the global state's time of day (KSTime); without one the clock waits.
// The instrument manager runs it every 0.25 s; it reads the time, not the time step.
//
//   element child  default
//   "name"         "clock"
//   "number"       0
//   "serviceable"  written into a "serviceable" node that has no value yet
//
// Threads: main thread only, inside the instruments' update.

#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <optional>
#include <string>

class Clock : public KSSubsystem
{
public:
    explicit Clock(const KSPropertyNode* config);
    void init() override;
    void update(double dt) override;

private:
    std::string _name;
    int _number;
    std::optional<bool> _preset;
    bool _wasServiceable = true;
    int _lastUtcSeconds = 0;
    int _lastOffset = 0;
    int _standstillOffset = 0;
    bool _warnedNoTime = false;
    KSPropertyNode_ptr _serviceable, _offset, _indicatedSec, _indicatedHour, _indicatedMin, _localHour, _text, _shortText,
        _localShortText;
};
