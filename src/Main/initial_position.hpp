#pragma once
// The start position: initPosition turns the /sim/presets subtree (filled by options, the
// launcher or scripts) into a position and heading before the flight model exists. It
// picks the source that wins (explicit coordinates, a carrier, an airport with a parking
// position, runway or heading, a VOR, an NDB, a fix, or the default airport), applies the
// offset and glideslope presets, and writes the result to the presets, /position and
// /orientation. Starts that can only be settled once the simulator runs (parking, carrier,
// runway by the reported wind) are finished by the "finalizePosition" timer
// (position_finalize.hpp), registered here; "/sim/position-finalized" says when.
//
// Airports and navaids come from avPositionLookup() (position_lookup.hpp).
//
// Threads: main thread only (start-up, reset, reposition, commands, the real-time timer).

#include "keelson/math/geod.hpp"

#include <cstdint>
#include <limits>
#include <string>

struct AVRunwayInfo;

/// Result of the carrier placements.
enum class CarrierPlacement : int32_t { Placed = 0, SceneryReady = 1, KeepWaiting = 2, PlacementFailed = 3 };

/// A runway start: heading (degrees true) and point.
struct RunwayStart {
    double heading = 0;
    KSGeod point;
};

/// Always true.
bool initPosition();
void applyGlideslopePreset();
/// Moves `point` back along the heading (or the offset azimuth preset) by the offset
/// distance preset and writes the start properties. A target heading of +infinity stands
/// for `heading`.
void placeWithStartOffset(const KSGeod& point, double heading,
                          double targetHeading = std::numeric_limits<double>::infinity());
/// Writes longitude, latitude and heading to the presets and to /position and /orientation.
void setStartPosition(const KSGeod& point, double heading);
bool placeAtAirportForParking(const std::string& ident);
bool placeAtAirportRunway(const std::string& ident, const std::string& runway, bool runwayRequested);
RunwayStart runwayStartPosition(const AVRunwayInfo& runway, const std::string& airportIdent);
bool placeAtAirportHeading(const std::string& ident, double heading);
/// `type` 11 (VOR) or 10 (NDB); a non-zero row id wins over the ident search.
bool placeAtNavaid(const std::string& ident, double frequency, int type, int64_t rowId);
bool placeAtFix(const std::string& ident, int64_t rowId);
CarrierPlacement placeAtScenarioCarrier(const std::string& name);

/// "/sim/multiplay/txhost" is set or an I/O channel request begins with "multiplay".
bool multiplayerRequested();

// ---- State shared with the position finalisation -------------------------------------------

/// Milliseconds of the clock the finalisation's time-outs are measured with; tests drive it.
using AVPositionClock = int64_t (*)();
void avSetPositionClock(AVPositionClock clock);
int64_t avPositionClockMs();

/// The finalisation stamp: unset after initPosition, set by the first timer run after it.
bool avFinalizeStampIsSet();
void avSetFinalizeStamp(int64_t ms);
int64_t avFinalizeStampMs();
void avClearFinalizeStamp();
/// Whether the "finalizePosition" timer is registered.
bool avFinalizeTimerRegistered();
void avSetFinalizeTimerRegistered(bool registered);
/// Forgets the per-process start records (the "/sim/startup/options" record is written
/// again by the next initPosition); for tests of a fresh process.
void avResetInitialPositionState();
