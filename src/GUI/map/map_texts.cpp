/*
 * Formats the map's label texts and turns traffic property nodes into markers. readPosition checks
 * a node and yields the position that the TrafficMarker constructor is given; the constructor then
 * reads heading, speed and names and builds the texts. vectorEnd works from the position, heading
 * and speed stored there.
 */
#include "src/GUI/map/map_texts.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace map_texts {

// The result runs from 0 to 360 inclusive: 359.6 rounds to 360, while 0.4 gives 0.
int headingForDisplay(double h, bool magnetic, double variationRad)
{
    if (magnetic)
        h -= variationRad * 57.2957763671875;
    // Converting NaN or infinity to int below would be undefined.
    if (!std::isfinite(h))
        return 0;
    // fmod keeps the sign, so -10 stays -10 and needs the added turn to become 350.
    h = std::fmod(h, 360.0);
    if (h < 0)
        h += 360.0;
    return static_cast<int>(std::floor(h + 0.5));
}

std::string measureLine(int course, double distanceM)
{
    char text[64];
    // The factor turns metres into nautical miles: course 90 and 18520 m give "090/10.0nm".
    std::snprintf(text, sizeof text, "%03d/%.1fnm", course, distanceM * 0.0005399568034557235);
    return text;
}

std::string runwayLabel(const std::string& ident, const std::string* reciprocal)
{
    return reciprocal ? ident + "/" + *reciprocal : ident;
}

std::string runwayData(const std::string& ident, const std::string* reciprocal, int heading, int reciprocalHeading,
                       double lengthM)
{
    char text[128];
    if (reciprocal)
        std::snprintf(text, sizeof text, "%s/%s\n%03d/%03d\n%.0f'", ident.c_str(), reciprocal->c_str(), heading,
                      reciprocalHeading, lengthM * kFeetPerMetre);
    else
        std::snprintf(text, sizeof text, "%s\n%03d\n%.0f'", ident.c_str(), heading, lengthM * kFeetPerMetre);
    return text;
}

} // namespace map_texts

namespace {

// A number from the child's property, false when missing, not numeric or not finite.
bool readNumber(const KSPropertyNode* parent, const char* path, double& value)
{
    const KSPropertyNode* node = parent->getNode(path);
    if (!node || !node->hasValue())
        return false;
    const char* text = node->getStringValue();
    char* end = nullptr;
    value = std::strtod(text, &end);
    // The whole text must be a number: "12kt" and an empty text both fail. value has been
    // overwritten by then, so callers must not use it after false.
    return end != text && *end == '\0' && std::isfinite(value);
}

double readSpeed(const KSPropertyNode* node, const char* path)
{
    double speed = 0.0;
    // Drops whatever readNumber left in speed, so a malformed speed counts as standing still.
    if (!readNumber(node, path, speed))
        return 0.0;
    return speed;
}

} // namespace

bool TrafficMarker::readPosition(const KSPropertyNode* child, KSGeod& position)
{
    // A missing id reads as -1 and is passed over silently, unlike a bad position, which is
    // logged. On either failure position stays untouched.
    if (child->getIntValue("id", -1) == -1)
        return false;
    double lon, lat, alt;
    if (!readNumber(child, "position/longitude-deg", lon) || !readNumber(child, "position/latitude-deg", lat)
        || !readNumber(child, "position/altitude-ft", alt) || std::fabs(lat) > 90.0 || std::fabs(lon) > 360.0) {
        KS_LOG(KS_GENERAL, KS_DEBUG, "map: " << child->getNameString() << " " << child->getIntValue("id", -1)
                                            << " has no valid position, not drawn");
        return false;
    }
    position = KSGeod::fromDegM(lon, lat, alt * 0.3048);
    return true;
}

TrafficMarker::TrafficMarker(const KSPropertyNode* child, const KSGeod& pos, const RouteLookup& lookup)
    : node(child), id(child->getIntValue("id", -1)), position(pos)
{
    // A local takes the number so that a failed read leaves heading at its initial value.
    double headingDeg = 0.0;
    if (readNumber(child, "orientation/true-heading-deg", headingDeg))
        heading = headingDeg;
    const std::string& name = child->getNameString();
    char text[512];
    if (name == "aircraft" || name == "multiplayer" || name == "wingman" || name == "tanker" || name == "swift") {
        speed = static_cast<int>(readSpeed(child, "velocities/true-airspeed-kt"));
        labelText = child->getStringValue("callsign", "<>");
        std::pair<std::string, std::string> route;
        if (lookup)
            route = lookup(child);
        // Cuts the altitude towards zero to a multiple of 50 feet: 1234 / 50 is 24.68, cut to 24,
        // giving 1200.
        const int altitude = static_cast<int>(position.getElevationM() * map_texts::kFeetPerMetre / 50) * 50;
        dataText = labelText;
        // The speed is already cut to whole knots, so below 2 knots the altitude and speed line is
        // left out.
        if (speed > 1) {
            std::snprintf(text, sizeof text, "\n%d' %dkts", altitude, speed);
            dataText += text;
        }
        // One known end is enough for a route line; the other side of the arrow then stays blank.
        if (!route.first.empty() || !route.second.empty())
            dataText += "\n" + route.first + " -> " + route.second;
    } else if (name == "ship" || name == "carrier" || name == "escort") {
        surface = true;
        speed = static_cast<int>(readSpeed(child, "velocities/speed-kts"));
        labelText = child->getStringValue("name", "<>");
        std::snprintf(text, sizeof text, "%s\n%dkts", labelText.c_str(), speed);
        dataText = text;
    }
}

KSGeod TrafficMarker::vectorEnd() const
{
    // Knots times 1852 is metres per hour, and 1/240 of an hour is 15 seconds, so the vector shows
    // 15 seconds of travel: 1852 m at 240 knots.
    return KSGeodesy::direct(position, heading, speed * 1852.0 * 0.004166666666666667);
}
