#pragma once
// What the moving map writes beside its symbols: heading numbers, runway and measuring-line
// labels, and the traffic markers built from the AI and multiplayer objects of /ai/models.
//
// Traffic: a marker is made for each child of /ai/models with an `id` other than -1 and a
// numeric, finite position; anything else is skipped with a debug line. Its label text is the
// callsign (aircraft) or name (ships); its data text adds altitude, speed and, for aircraft
// with a plan, the departure and arrival idents.
//
// Threads: main thread only (they read the property tree).

#include "keelson/math/geod.hpp"
#include "keelson/props/props.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace map_texts {

/// A heading as the map prints it: the variation (radians) taken off in magnetic mode,
/// brought into [0, 360) and rounded to the nearest whole degree (so 359.6 reads 360).
int headingForDisplay(double headingDeg, bool magnetic, double variationRad);

/// "%03d/%.1fnm": the course (as a heading for display) and the distance.
std::string measureLine(int courseForDisplay, double distanceM);

/// The runway's label ("08R/26L", or its own ident without a reciprocal) and data text.
std::string runwayLabel(const std::string& ident, const std::string* reciprocalIdent);
std::string runwayData(const std::string& ident, const std::string* reciprocalIdent, int heading,
                       int reciprocalHeading, double lengthM);

/// Metres in feet, as the map's labels use them.
constexpr double kFeetPerMetre = 3.2808398950131235;

} // namespace map_texts

/// One AI or multiplayer object within range of the map, rebuilt by every update.
struct TrafficMarker {
    /// Finds the departure and arrival idents of an object's AI plan (empty when none).
    using RouteLookup = std::function<std::pair<std::string, std::string>(const KSPropertyNode*)>;

    TrafficMarker(const KSPropertyNode* node, const KSGeod& position, const RouteLookup& lookup);

    const KSPropertyNode* node;
    int64_t id = -1;
    bool surface = false;
    KSGeod position;
    double heading = 0.0;
    int speed = 0;
    std::string labelText;
    std::string dataText;

    /// 60 for traffic moving faster than 5 kt, else 10.
    int labelPriority() const { return speed > 5 ? 60 : 10; }
    /// Where the object will be in 15 seconds at its speed.
    KSGeod vectorEnd() const;

    /// The position of an /ai/models child, or false when it has no id (or -1) or its
    /// position is missing or not a finite number.
    static bool readPosition(const KSPropertyNode* child, KSGeod& position);
};
