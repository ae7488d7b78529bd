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
// Carriers are reached through the look-ups the AI code installs (avCarrierLookups); without
// them carrier starts fail with their messages. The AI manager for parking starts arrives
// with the AI code; until then parking starts fall back to the best runway.
//
// Threads: main thread only.

#include "src/Main/initial_position.hpp"

#include "keelson/math/geod.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/props/props_listener.hpp"

#include <string>

/// What the AI code answers about carriers for a start on one; null members until it
/// installs them.
struct AVCarrierLookups {
    enum class Answer : int32_t { Found, NoCarrier, NotReady, NoSpot };
    /// The carrier of that name or pennant number in the registered scenarios: its scenario
    /// position; its scenario is put on the start-up list. False when none is registered.
    bool (*scenarioCarrier)(const std::string& name, KSGeod& position) = nullptr;
    /// The live carrier's deck spot (its first for an empty name): place, heading and the
    /// deck's velocity in the spot's frame (ft/s).
    Answer (*parkPosition)(const std::string& carrier, const std::string& spot, KSGeod& position,
                           double& headingDeg, KSVec3<double>& uvwFps) = nullptr;
    /// The live carrier's landing aid: place, approach heading and glide path angle.
    Answer (*flols)(const std::string& carrier, KSGeod& position, double& headingDeg, double& glidepathDeg) = nullptr;
};
AVCarrierLookups& avCarrierLookups();

/// The parking the user's aircraft holds in its AI flight plan, as the AI side answers (ATC
/// gives the user's aircraft its plan and parking); without a lookup there is no user aircraft.
struct AVUserParking {
    enum class Answer { NoUserAircraft, NoPlan, NoParking, Found };
    Answer answer = Answer::NoUserAircraft;
    std::string name;
    KSGeod position;
    double headingDeg = 0;
};
void avSetUserParkingLookup(AVUserParking (*lookup)());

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
