#pragma once
// Settling the start once the simulator runs: the repeating real-time timer
// "finalizePosition" (registered by initPosition) places a parking start from the user
// aircraft's AI flight plan, a carrier start on the carrier's deck once its scenery is
// loaded, and a start without heading or runway on the runway chosen by the reported wind;
// then it writes "/sim/position-finalized" true, for which the flight model and the scenery
// wait, and removes itself. Time-outs (carrier scenery 60 s, weather report
// "/sim/startup/metar-fetch-timeout-msec") count from the timer's first run after
// initPosition, on avPositionClockMs().
//
// Also here: the listeners that keep the tower position (/sim/tower) on the chosen airport.
//
// The AI manager and carriers arrive with the AI code; until then parking starts fall back
// to the best runway and carrier starts fail with their messages.
//
// Threads: main thread only.

#include "src/Main/initial_position.hpp"

#include "keelson/props/props_listener.hpp"

#include <string>

/// The timer's callback.
void finalizePositionStep();
/// The runway by the reported wind: true when done or not needed, false to be asked again.
bool finalizePosition();
bool finalizePositionForParkpos(const std::string& airportIdent, const std::string& parkingName);
CarrierPlacement placeOnCarrierParking(const std::string& carrierName, const std::string& positionName);
CarrierPlacement placeOnCarrierApproach(const std::string& carrierName, bool abeam);

/// Keeps /sim/tower on /sim/tower/airport-id (following the closest airport while
/// /sim/tower/auto-position is true).
class AVTowerLocationListener : public KSPropertyChangeListener
{
public:
    void valueChanged(KSPropertyNode* node) override;
};

/// Moves /sim/tower/airport-id to the closest airport while auto-position is on.
class AVClosestTowerLocationListener : public KSPropertyChangeListener
{
public:
    void valueChanged(KSPropertyNode* node) override;
};

/// Creates and registers both listeners; the global state deletes them.
void addTowerLocationListeners();
