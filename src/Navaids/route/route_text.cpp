/*
 * Turns a typed text into one waypoint by peeling it from the outside in. waypointFromText
 * upper-cases the text, cuts off and checks the altitude suffix, tries the coordinate form, and
 * only then treats the first piece as an ident, where the number of slash-separated pieces picks
 * the reading. The search position travels along, since it decides both ident lookups and the
 * magnetic variation. Readers report failure with a null reference and keep no state between
 * calls. parseICAOLatLon takes no part in that path.
 */
#include "src/Navaids/route/route_text.hpp"

#include "src/Navaids/route/airways.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"
#include "src/Main/av_props.hpp"
#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/strutils.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace strutils = keelson::strutils;

namespace aerovane {

namespace {

constexpr double kNmToMetres = 1852.0;
constexpr double kMetresToFeet = 3.2808398950131235;
constexpr double kLowestAltitudeFt = -2000.0;
constexpr double kHighestAltitudeFt = 100000.0;

// A piece that must be a number as a whole (a course, a distance).
bool readNumber(const std::string& text, double& value)
{
    // strtod consumes nothing from an empty text, so its end pointer would match the end of the
    // text and the check below would accept it as 0.
    if (text.empty())
        return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The end pointer must reach the last character, so "090" passes and "090x" does not. strtod
    // also reads "inf" and "nan", which the finite test turns away. On failure the caller's value
    // stays as it was.
    if (end != text.c_str() + text.size() || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// The leading number of a text, 0 when it has none (an altitude after "@").
double leadingNumber(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// The name of a typed-in position: whole degrees, truncated toward zero before the
// hemisphere is chosen, longitude first.
std::string nameFromPosition(const KSGeod& pos)
{
    // Truncation comes first, so a longitude of -0.5 becomes 0 and is named E000, while -3.5
    // becomes W003.
    const int lon = int(pos.getLongitudeDeg());
    const int lat = int(pos.getLatitudeDeg());
    // One letter and three digits per axis make eight characters, which with the terminator fit
    // the buffer for positions within the earth's ranges.
    char name[16];
    std::snprintf(name, sizeof name, "%c%03d%c%03d", lon < 0 ? 'W' : 'E', std::abs(lon), lat < 0 ? 'S' : 'N',
                  std::abs(lat));
    return name;
}

// `count` characters of `token` from `first`, all digits, as a number.
bool readDigits(const std::string& token, size_t first, size_t count, int& value)
{
    // The result is cleared before any digit is checked, so it is overwritten even on failure. The
    // caller must have checked the token's length, because the indexing below has no bounds test.
    value = 0;
    for (size_t i = first; i < first + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(token[i])))
            return false;
        value = value * 10 + (token[i] - '0');
    }
    return true;
}

} // namespace

// Reads pieces 1 to 3 without checking the count, so the caller must pass four.
WayptRef intersectionFromString(const AVPositionedRef& first, const KSGeod& searchPos,
                                const std::vector<std::string>& pieces)
{
    // The second ident is searched for near the search position, not near the first object.
    const AVPositionedRef second = AVPositioned::findClosestWithIdent(pieces[2], searchPos);
    if (!second) {
        KS_LOG(KS_NAVAID, KS_INFO, "Unable to find AVPositioned with ident:" << pieces[2]);
        return {};
    }
    double r1 = 0, r2 = 0;
    if (!readNumber(pieces[1], r1) || !readNumber(pieces[3], r2))
        return {};
    // One variation, taken at the search position, corrects both radials, however far away the two
    // objects are.
    const double magvar = magvarDegAt(searchPos);
    KSGeod hit;
    if (!KSGeodesy::radialIntersection(first->geod(), r1 + magvar, second->geod(), r2 + magvar, hit)) {
        KS_LOG(KS_NAVAID, KS_INFO, "no valid intersection for:" << pieces[0] << "/" << pieces[2]);
        return {};
    }
    return new BasicWaypt(hit, first->ident() + "-" + second->ident(), nullptr);
}

WayptRef viaFromString(const KSGeod& searchPos, const std::string& target)
{
    // "VIA X/J80/TO/ABC" splits into "VIA X", "J80", "TO" and "ABC". The first piece is never
    // looked at.
    const std::vector<std::string> pieces = strutils::split(target, "/");
    if (pieces.size() != 4 || pieces[2] != "TO") {
        KS_LOG(KS_NAVAID, KS_WARN, "Malformed VIA specification string:" << target);
        return {};
    }
    // The navaid has to be resolved before the airway, because the airway is looked up by its
    // ident together with this object.
    const AVPositionedRef navaid = AVPositioned::findClosestWithIdent(pieces[3], searchPos);
    if (!navaid) {
        KS_LOG(KS_NAVAID, KS_WARN, "TO navaid:" << pieces[3] << " unknown");
        return {};
    }
    const AirwayRef airway = Airway::findByIdentAndNavaid(pieces[1], navaid);
    if (!airway) {
        KS_LOG(KS_NAVAID, KS_WARN, "Unknown airway:" << pieces[1]);
        return {};
    }
    return new Via(nullptr, airway, navaid);
}

WayptRef waypointFromLatLonString(const std::string& text)
{
    const std::vector<std::string> pieces = strutils::split(text, "/");
    // Two pieces are left out because that count means an airport and a runway in
    // waypointFromText.
    if (pieces.size() != 1 && pieces.size() != 3)
        return {};
    double lon = 0, lat = 0;
    if (!strutils::parseStringAsGeod(pieces[0], &lon, &lat, true))
        return {};
    // A position off the earth's ranges is a typing error, not a place.
    if (!(std::fabs(lon) <= 180.0) || !(std::fabs(lat) <= 90.0))
        return {};
    KSGeod pos = KSGeod::fromDeg(lon, lat);
    if (pieces.size() == 3) {
        double course = 0, distanceNm = 0;
        if (!readNumber(pieces[1], course) || !readNumber(pieces[2], distanceNm))
            return {};
        // No variation is added here, unlike for radials from an ident. For "-3.5,50.25/090/10"
        // the point moves 18520 metres, and the name below comes from the moved position.
        pos = KSGeodesy::direct(pos, course, distanceNm * kNmToMetres);
    }
    return new BasicWaypt(pos, nameFromPosition(pos), nullptr);
}

bool parseICAOLatLon(const std::string& token, KSGeod& out)
{
    int latDeg = 0, latMin = 0, lonDeg = 0, lonMin = 0;
    char latHemi = 0, lonHemi = 0;
    // In "52N010W" the letters stand at 2 and 6, in "5230N01045W" at 4 and 10. The length test
    // also guarantees that each index read below exists.
    if (token.size() == 7) {
        if (!readDigits(token, 0, 2, latDeg) || !readDigits(token, 3, 3, lonDeg))
            return false;
        latHemi = token[2];
        lonHemi = token[6];
    } else if (token.size() == 11) {
        if (!readDigits(token, 0, 2, latDeg) || !readDigits(token, 2, 2, latMin) || !readDigits(token, 5, 3, lonDeg) ||
            !readDigits(token, 8, 2, lonMin))
            return false;
        latHemi = token[4];
        lonHemi = token[10];
    } else {
        return false;
    }
    // Only S and W turn the sign: any other letter counts as north or east.
    const double lat = (latDeg + latMin / 60.0) * (latHemi == 'S' ? -1 : 1);
    // "5230N01045W" gives latitude 52 + 30/60 = 52.5 and longitude -(10 + 45/60) = -10.75.
    const double lon = (lonDeg + lonMin / 60.0) * (lonHemi == 'W' ? -1 : 1);
    if (std::abs(lat) > 90 || std::abs(lon) > 180)
        return false; // no place on the earth: searching from it would fail further on
    out = KSGeod::fromDegM(lon, lat, 0.0);
    return true;
}

WayptRef waypointFromText(const std::string& text, const KSGeod& searchPos, RouteBase* owner)
{
    std::string target = strutils::uppercase(text);
    double altitudeFt = 0;
    bool hasAltitude = false;
    if (const size_t at = target.find('@'); at != std::string::npos) {
        hasAltitude = true;
        altitudeFt = leadingNumber(target.substr(at + 1));
        // Conversion precedes the range check, so the limits are in feet for either unit: 3000
        // metres is checked as about 9843 feet.
        if (avGetString("/sim/startup/units") == "meter")
            altitudeFt *= kMetresToFeet;
        // Below the Dead Sea or above any aircraft's ceiling: a typing error, not a restriction.
        if (!std::isfinite(altitudeFt) || altitudeFt < kLowestAltitudeFt || altitudeFt > kHighestAltitudeFt) {
            KS_LOG(KS_NAVAID, KS_INFO, "Unable to parse waypoint:" << target << " (impossible altitude)");
            return {};
        }
        // The suffix must go before parsing, or the last piece of "ABC/090/10@5000" would fail as
        // a number.
        target.resize(at);
    }

    // Every form that gives nothing ends at the one "Unable to parse waypoint:" message.
    const auto parse = [&]() -> WayptRef {
        // Matches only at the start and needs the space, so a plain "VIA" is still looked up as an
        // ident.
        if (target.rfind("VIA ", 0) == 0) {
            return viaFromString(searchPos, target);
        } else {
            const std::vector<std::string> pieces = strutils::split(target, "/");
            if (pieces.empty())
                return {};
            AVPositionedRef first = AVPositioned::findClosestWithIdent(pieces[0], searchPos);
            if (!first) {
                KS_LOG(KS_NAVAID, KS_INFO, "Unable to find AVPositioned with ident:" << pieces[0]);
                return {};
            }
            if (pieces.size() == 1)
                return new NavaidWaypoint(first, owner);
            if (pieces.size() == 2) {
                if (!AVPositioned::isAirportType(first.get())) {
                    KS_LOG(KS_NAVAID, KS_INFO, "Waypoint is not an airport:" << pieces[0]);
                    return {};
                }
                // The cast relies on the airport type test just above.
                const auto* airport = static_cast<const AVAirport*>(first.get());
                if (!airport->hasRunwayWithIdent(pieces[1])) {
                    KS_LOG(KS_NAVAID, KS_INFO, "No runway: " << pieces[1] << " at " << pieces[0]);
                    return {};
                }
                return new NavaidWaypoint(airport->getRunwayByIdent(pieces[1]), owner);
            }
            if (pieces.size() == 3) {
                double radial = 0, distanceNm = 0;
                if (readNumber(pieces[1], radial) && readNumber(pieces[2], distanceNm))
                    return new OffsetNavaidWaypoint(first, owner, radial + magvarDegAt(searchPos), distanceNm);
                return {};
            }
            if (pieces.size() == 4)
                return intersectionFromString(first, searchPos, pieces);
            return {};
        }
    };
    // Coordinates go first, so a text that reads as a position never reaches the ident lookup.
    WayptRef wpt = waypointFromLatLonString(target);
    if (!wpt)
        wpt = parse();
    if (!wpt) {
        KS_LOG(KS_NAVAID, KS_INFO, "Unable to parse waypoint:" << target);
        return {};
    }
    // Tests the flag and not the value, so "@0" still sets a restriction at 0 feet.
    if (hasAltitude)
        wpt->setAltitude(altitudeFt, RouteRestriction::at);
    return wpt;
}

} // namespace aerovane
