/*
 * Builds AI flight plans from property files, moves a position along their waypoints and works out
 * the geometry of turns. A file name is checked as text, then each child of the "flightplan" node
 * becomes a waypoint appended to the list. Navigation and list edits share the index _current,
 * which ranges from 0 to the list's size, the size meaning there is no current waypoint; whatever
 * shortens the list must set it again. The plan owns its waypoints, so pointers handed out last
 * only until their waypoint is erased.
 */
#include "src/AIModel/plans/ai_flightplan.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"

#include <cmath>
#include <cstdlib>

namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kMToFt = 3.2808398950131235;
constexpr double kFtToM = 0.3048;
constexpr double kPi = 3.14159265358979323846;

/// The number a waypoint field holds, or `fallback` when the field is absent. False when the
/// field holds text that is not a finite number.
bool readNumber(const KSPropertyNode* wpt, const char* key, double fallback, double& out)
{
    const KSPropertyNode* node = wpt->getNode(key);
    if (!node || !node->hasValue()) {
        out = fallback;
        return true;
    }
    const std::string text = node->getStringValue();
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t' || *begin == '\n' || *begin == '\r')
        ++begin;
    char* end = nullptr;
    out = std::strtod(begin, &end);
    if (end == begin)
        return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')
        ++end;
    // strtod also accepts "inf" and "nan" and overflows to infinity, as for "1e999"; the finite
    // test keeps these out of positions and speeds.
    return *end == '\0' && std::isfinite(out);
}

} // namespace

double AVAIWaypoint::getLatitude() const { return _pos.getLatitudeRad() * kRadToDeg; }
double AVAIWaypoint::getLongitude() const { return _pos.getLongitudeRad() * kRadToDeg; }
double AVAIWaypoint::getAltitude() const { return _pos.getElevationM() * kMToFt; }
void AVAIWaypoint::setLatitude(double degrees) { _pos.setLatitudeRad(degrees * kDegToRad); }
void AVAIWaypoint::setLongitude(double degrees) { _pos.setLongitudeRad(degrees * kDegToRad); }
void AVAIWaypoint::setAltitude(double feet) { _pos.setElevationM(feet * kFtToM); }

// Leg 10 lies past the generated legs 1 to 9. When the read fails midway, the waypoints appended
// so far stay in the list, so users have to ask isValidPlan.
AVAIFlightPlan::AVAIFlightPlan(const KSPath& dataRoot, const std::string& file) : _name(file), _leg(10)
{
    _valid = readFile(dataRoot, file);
}

std::unique_ptr<AVAIFlightPlan> AVAIFlightPlan::makeInvalid()
{
    auto plan = std::make_unique<AVAIFlightPlan>();
    plan->_valid = false;
    return plan;
}

bool AVAIFlightPlan::isSafePlanName(const std::string& file)
{
    if (file.empty() || file.front() == '/' || file.front() == '\\')
        return false;
    if (file.find('\\') != std::string::npos || file.find(':') != std::string::npos)
        return false;
    size_t start = 0;
    // Running while start equals the size lets a trailing slash yield one last, empty part: "a/"
    // is refused, "a/b.xml" passes. Whole parts are compared, so "a..b" passes as well.
    while (start <= file.size()) {
        size_t slash = file.find('/', start);
        if (slash == std::string::npos)
            slash = file.size();
        const std::string part = file.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = slash + 1;
    }
    return true;
}

bool AVAIFlightPlan::readFile(const KSPath& dataRoot, const std::string& file)
{
    if (!isSafePlanName(file)) {
        KS_LOG(KS_AI, KS_ALERT, "AVAIFlightPlan: refused flight plan name \"" << file
               << "\": it must be a relative path inside AI/FlightPlans without \"..\"");
        return false;
    }
    KSPath path = dataRoot / "AI/FlightPlans";
    path.append(file);
    // A missing file is an ordinary outcome here and returns without a message, unlike the
    // failures below.
    if (!path.exists())
        return false;

    KSPropertyNode_ptr root(new KSPropertyNode);
    try {
        readProperties(path, root.get());
    } catch (const ks_exception& e) {
        KS_LOG(KS_AI, KS_ALERT, "Error reading AI flight plan: " << path.utf8Str() << "message:"
               << e.getFormattedMessage());
        return false;
    }

    const KSPropertyNode* list = root->getNode("flightplan");
    const int count = list ? list->nChildren() : 0;
    for (int i = 0; i < count; ++i) {
        const KSPropertyNode* node = list->getChild(i);
        double lat, lon, alt, ktas, crossat, timeSec;
        struct Field { const char* key; double fallback; double* out; };
        // The crossat fallback of -10000 is below the -1000 limit and so means no crossing
        // altitude; the waypoint's own default of 0 would be a real one.
        const Field fields[] = {{"lat", 0, &lat},         {"lon", 0, &lon},
                                {"alt", 0, &alt},         {"ktas", 0, &ktas},
                                {"crossat", -10000, &crossat}, {"time-sec", 0, &timeSec}};
        // All six numbers are checked before the waypoint is made, so a bad field never leaves a
        // half-filled one in the list.
        for (const Field& f : fields) {
            if (!readNumber(node, f.key, f.fallback, *f.out)) {
                KS_LOG(KS_AI, KS_ALERT, "AVAIFlightPlan: " << path.utf8Str() << ": waypoint " << i
                       << " (" << node->getStringValue("name", "END") << ") has a bad \"" << f.key
                       << "\": " << node->getStringValue(f.key));
                return false;
            }
        }
        auto wpt = std::make_unique<AVAIWaypoint>();
        // A waypoint without a name becomes "END", and with it a finished one.
        wpt->setName(node->getStringValue("name", "END"));
        wpt->setLatitude(lat);
        wpt->setLongitude(lon);
        wpt->setAltitude(alt);
        wpt->setSpeed(ktas);
        wpt->setCrossat(crossat);
        wpt->setGearDown(node->getBoolValue("gear-down", false));
        wpt->setFlapsDown(node->getBoolValue("flaps-down", false));
        wpt->setOnGround(node->getBoolValue("on-ground", false));
        wpt->setTimeSec(timeSec);
        wpt->setTime(node->getStringValue("time", ""));
        wpt->setFinished(wpt->getName() == "END");
        appendWaypoint(std::move(wpt));
    }

    // Only the last waypoint is tested; an "END" earlier in the list does not fail the read.
    if (!_waypoints.empty() && _waypoints.back()->getName() == "END") {
        _current = 0;
        return true;
    }
    KS_LOG(KS_AI, KS_ALERT, "AVAIFlightPlan::Flightplan missing END node");
    return false;
}

AVAIWaypoint* AVAIFlightPlan::getCurrentWaypoint() const
{
    return _current < _waypoints.size() ? _waypoints[_current].get() : nullptr;
}

AVAIWaypoint* AVAIFlightPlan::getNextWaypoint() const
{
    return _current + 1 < _waypoints.size() ? _waypoints[_current + 1].get() : nullptr;
}

AVAIWaypoint* AVAIFlightPlan::getPreviousWaypoint() const
{
    if (_waypoints.empty() || _current == 0)
        return nullptr;
    // When _current equals the size, the previous waypoint is the last one, so a follower past the
    // end can still ask where it came from.
    return _waypoints[std::min(_current, _waypoints.size()) - 1].get();
}

void AVAIFlightPlan::incrementWaypoint(bool erase)
{
    if (_waypoints.empty())
        return;
    // Erasing drops the front waypoint, which shifts the rest down by one, so index 1 is already
    // the next one. With A B C at B, the list becomes B C at C and B is the previous waypoint.
    // This advances only from index 1; at index 0 nothing has been passed yet, so the position
    // just moves on.
    if (erase && _current != 0) {
        _waypoints.erase(_waypoints.begin());
        _current = std::min<size_t>(1, _waypoints.size());
    } else if (_current < _waypoints.size()) {
        ++_current;
    }
}

void AVAIFlightPlan::decrementWaypoint(bool erase)
{
    if (_waypoints.empty())
        return;
    // The mirror case takes waypoints off the back and makes the new last one current, wherever
    // the position was: A B C becomes A B at B. Past the end nothing is erased and the position
    // steps back onto the last waypoint.
    if (erase && _current < _waypoints.size()) {
        _waypoints.pop_back();
        _current = _waypoints.empty() ? 0 : _waypoints.size() - 1;
    } else if (_current > 0) {
        --_current;
    }
}

void AVAIFlightPlan::appendWaypoint(std::unique_ptr<AVAIWaypoint> wpt)
{
    // The current position is an index and keeps it as the list grows; generators append
    // to an empty plan and then follow it from the first waypoint.
    _waypoints.push_back(std::move(wpt));
}

void AVAIFlightPlan::clearWaypoints()
{
    _waypoints.clear();
    _current = 0;
}

void AVAIFlightPlan::keepOnlyLastWaypoint()
{
    if (_waypoints.empty())
        return;
    // This refers to a waypoint the list owns, so the copy must be complete before clearWaypoints
    // destroys it. Speed, route index, track length, times and the finished flag are not carried
    // over and start at their defaults.
    const AVAIWaypoint& last = *_waypoints.back();
    auto copy = std::make_unique<AVAIWaypoint>();
    copy->setName(last.getName());
    copy->setPos(last.getPos());
    copy->setCrossat(last.getCrossat());
    copy->setGearDown(last.getGearDown());
    copy->setFlapsDown(last.getFlapsDown());
    copy->setOnGround(last.getOnGround());
    KS_LOG(KS_AI, KS_DEBUG, "Recycling waypoint " << copy->getName());
    clearWaypoints();
    _waypoints.push_back(std::move(copy));
    _current = 0;
}

void AVAIFlightPlan::dropLastWaypoint()
{
    if (_waypoints.empty())
        return;
    _waypoints.pop_back();
    // The position goes back to index 1, or to 0 once the list is empty. With a single waypoint
    // left, index 1 equals the size, so there is no current waypoint.
    _current = std::min<size_t>(1, _waypoints.size());
}

void AVAIFlightPlan::truncate(int count, const std::string& suffix)
{
    // At most count + 3 waypoints stay: with a count of 4, a list of 10 shrinks to 7. The cast
    // keeps the comparison signed, so a count below -3 empties the list instead of turning into a
    // huge unsigned limit. The suffix is added even when nothing was dropped.
    while (!_waypoints.empty() && static_cast<int>(_waypoints.size()) > count + 3)
        dropLastWaypoint();
    if (!_waypoints.empty())
        _waypoints.back()->setName(_waypoints.back()->getName() + suffix);
}

int AVAIFlightPlan::routeIndexAt(int i) const
{
    // Index 0 gives 0 just like an index out of range, whatever route index the first waypoint
    // holds.
    if (i > 0 && i < static_cast<int>(_waypoints.size()))
        return _waypoints[i]->getRouteIndex();
    return 0;
}

double AVAIFlightPlan::bearingTo(const KSGeod& pos, const AVAIWaypoint& to)
{
    return KSGeodesy::courseDeg(pos, to.getPos());
}

double AVAIFlightPlan::bearingTo(const AVAIWaypoint& from, const AVAIWaypoint& to)
{
    return bearingTo(from.getPos(), to);
}

double AVAIFlightPlan::distanceToWaypointM(double latDeg, double lonDeg, const AVAIWaypoint& wpt)
{
    // fromDeg takes the longitude first, the reverse of this function's own parameters.
    return KSGeodesy::distanceM(KSGeod::fromDeg(lonDeg, latDeg), wpt.getPos());
}

double AVAIFlightPlan::turnRadius(double speed, bool inAir)
{
    if (inAir)
        return 0.1911 * speed * speed;
    // Speeds are negative when moving backwards, and a radius must not be; in the air the square
    // already removes the sign. At 15 knots this gives about 28.6.
    return std::fabs(speed) * 12 / (2 * kPi);
}

void AVAIFlightPlan::computeLeadDistance(double speed, double bearing, const AVAIWaypoint& current,
                                         const AVAIWaypoint& next)
{
    // Near standstill, and for any backward speed, a fixed half metre is used and the lead-in
    // angle keeps its earlier value.
    if (speed < 0.5) {
        _leadDistance = 0.5;
        return;
    }
    double angle = std::fabs(bearing - bearingTo(current, next));
    // Takes the shorter way round: bearings of 350 and 10 differ by 340, which is a turn of 20
    // degrees.
    if (angle > 180)
        angle = 360 - angle;
    _leadInAngle = angle;
    // The air turn radius is in feet; the lead distance, like every distance the follower
    // compares it with, is in metres.
    const bool inAir = speed >= 25;
    const double radiusM = inAir ? turnRadius(speed, true) * kFtToM : turnRadius(speed, false);
    // An arc of radius r that turns by an angle leaves the old course r * tan(angle / 2) before
    // the corner. At 250 knots the radius is about 3640 m, so a 90 degree turn starts 3640 m ahead
    // and a 20 degree turn about 642 m.
    _leadDistance = std::tan(angle * kDegToRad / 2) * radiusM;
}

double AVAIFlightPlan::trackLengthUntil(const std::string& text) const
{
    if (_waypoints.size() < 3)
        return 0;
    double sum = 0;
    for (size_t i = 2; i < _waypoints.size(); ++i) {
        // The matching waypoint's own length is left out: lengths of 100 and 200 before the match
        // give 300. The result is 0 both when the third waypoint matches and when none does.
        if (_waypoints[i]->nameContains(text))
            return sum;
        sum += _waypoints[i]->getTrackLength();
    }
    return 0;
}

int AVAIFlightPlan::firstLegFor(double d)
{
    // The limits fall on different sides: exactly 60 still gives leg 1, while 1500 gives 4 and
    // 2000 gives 5. Negative times give leg 1, and leg 3 is never a starting leg.
    if (d <= 60)
        return 1;
    if (d < 1500)
        return 2;
    if (d < 2000)
        return 4;
    return 5;
}
