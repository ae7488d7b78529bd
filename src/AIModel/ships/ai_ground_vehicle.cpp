/*
 * Drives a vehicle over terrain or along a tunnel slope and, if it has a parent, tows it as a car
 * of a train. After each ship step advance collects time and, when enough has passed, calls
 * runVehicle. That first gets a raw pitch and elevation from terrainPitch or tunnelPitch and
 * smooths them into targets, then sets the speed: from the plan without a parent, otherwise from
 * the hitch range and bearing that hitchGeometry has just measured. The parent is read only
 * through its properties, so a chain of cars works by each car publishing what the next one reads.
 */
#include "src/AIModel/ships/ai_ground_vehicle.hpp"

#include "src/AIModel/plans/ai_flightplan.hpp"
#include "src/AIModel/ships/ground_vehicle_laws.hpp"
#include "src/AIModel/ships/heading_wrap.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/math/quat.hpp"

#include <cmath>

namespace {

constexpr double kFtToM = 0.3048;
constexpr double kMToFt = 3.2808398950131235;
constexpr double kDeg = 3.141592653589793 / 180;
constexpr double kSingleRadToDeg = 57.2957763671875;

// Gives the rotation from the body frame (x forward, y right, z down) to earth-centred axes: first
// the local north-east-down frame at the position, then yaw, pitch and roll within it. At latitude
// 0 and longitude 0 the first part is a turn of -90 degrees about the y axis, which takes forward
// to the earth's z axis, that is, north.
KSQuat<double> bodyFrame(const KSGeod& pos, double hdg, double pitch, double roll)
{
    const double a = pos.getLongitudeRad() / 2;
    const double b = -M_PI / 4 - pos.getLatitudeRad() / 2;
    const KSQuat<double> horizontal(-std::sin(a) * std::sin(b), std::cos(a) * std::sin(b), std::sin(a) * std::cos(b),
                                    std::cos(a) * std::cos(b));
    return horizontal * KSQuat<double>::fromYawPitchRoll(hdg * kDeg, pitch * kDeg, roll * kDeg);
}

// Gives NAN when the geodesic cannot be solved, so a caller has to test the result with isfinite.
double distanceM(const KSGeod& a, const KSGeod& b)
{
    double course = 0, reverse = 0, d = 0;
    return KSGeodesy::inverse(a, b, course, reverse, d) ? d : NAN;
}

} // namespace

AVAIGroundVehicle::AVAIGroundVehicle() : AVAIShip(otGroundVehicle, true) {}

void AVAIGroundVehicle::readFromScenario(const KSPropertyNode* entry)
{
    if (!entry)
        return;
    AVAIShip::readFromScenario(entry);
    setName(entry->getStringValue("name", "groundvehicle"));
    setParentName(entry->getStringValue("parent", ""));
    _x1 = entry->getDoubleValue("contact-x1-offset", 0);
    _x2 = entry->getDoubleValue("contact-x2-offset", 0);
    _hitchX = entry->getDoubleValue("hitch-x-offset", 35);
    _hitchY = entry->getDoubleValue("hitch-y-offset", 0);
    _hitchZ = entry->getDoubleValue("hitch-z-offset", 0);
    _pitchCoeff = entry->getDoubleValue("pitch-coefficient", 0.1);
    _elevationCoeff = entry->getDoubleValue("elevation-coefficient", 0.25);
    _towGain = entry->getDoubleValue("tow-angle-gain", 1);
    _towLimit = entry->getDoubleValue("tow-angle-limit-deg", 2);
    // The scenario's setting is kept apart from the current one, because setTunnel can change the
    // latter and runVehicle restores it when the train reaches the end of its plan.
    _tunnel = _initialTunnel = entry->getBoolValue("tunnel", false);
}

bool AVAIGroundVehicle::init(SearchOrder order)
{
    if (!AVAIShip::init(order))
        return false;
    reinit();
    return true;
}

// Takes over the hitch offsets the parent publishes, in feet; a parent without these properties
// counts as hitched at its origin. This is done only in reinit, so a later change on the parent's
// side is not picked up by itself.
void AVAIGroundVehicle::readParentHitch()
{
    const KSPropertyNode* p = _selectedParent.get();
    _parentHitchX = p ? p->getDoubleValue("hitch/x-offset-ft", 0) : 0;
    _parentHitchY = p ? p->getDoubleValue("hitch/y-offset-ft", 0) : 0;
    _parentHitchZ = p ? p->getDoubleValue("hitch/z-offset-ft", 0) : 0;
}

void AVAIGroundVehicle::reinit()
{
    _invisible = false;
    _noRoll = true;
    setSpeedLimit(200);
    if (_props)
        _props->setStringValue("controls/parent-name", _parentName);
    if (!_selectedParent && !_parentName.empty())
        findParentNode();
    if (_selectedParent) {
        // The offsets must be in place first, since hitchGeometry uses them to find the hitch
        // point.
        readParentHitch();
        hitchGeometry();
    }
    AVAIShip::reinit();
}

void AVAIGroundVehicle::bind()
{
    AVAIShip::bind();
    if (!_props)
        return;
    constexpr bool own = false;
    auto& t = _tiedProperties;
    t.Tie("controls/constants/elevation-coeff", &_elevationCoeff, own);
    t.Tie("controls/constants/pitch-coeff", &_pitchCoeff, own);
    t.Tie("position/ht-AGL-ft", &_htAgl, own);
    t.Tie("hitch/rel-bearing-deg", &_hitchRelBearing, own);
    t.Tie("hitch/tow-angle-deg", &_headingOffset, own);
    t.Tie("hitch/range-ft", &_hitchRangeFt, own);
    // A car behind this one reads these three paths in readParentHitch. If they were renamed only
    // here, that car would silently get offsets of 0.
    t.Tie("hitch/x-offset-ft", &_hitchX, own);
    t.Tie("hitch/y-offset-ft", &_hitchY, own);
    t.Tie("hitch/z-offset-ft", &_hitchZ, own);
    t.Tie("hitch/parent-x-offset-ft", &_parentHitchX, own);
    t.Tie("hitch/parent-y-offset-ft", &_parentHitchY, own);
    t.Tie("hitch/parent-z-offset-ft", &_parentHitchZ, own);
    t.Tie("controls/constants/tow-angle/gain", &_towGain, own);
    t.Tie("controls/constants/tow-angle/limit-deg", &_towLimit, own);
    t.Tie("controls/contact-x1-offset-ft", &_x1, own);
    t.Tie("controls/contact-x2-offset-ft", &_x2, own);
}

bool AVAIGroundVehicle::terrainElevationM(double latDeg, double lonDeg, double& elevationM) const
{
    return queryGroundElevation(latDeg, lonDeg, 3000, elevationM);
}

void AVAIGroundVehicle::advance(double dt)
{
    AVAIShip::advance(dt);
    // Time is summed and handed on whole, so the smoothing sees the real interval. With steps of
    // 0.02 s the vehicle runs on the first step and then on every third, each time with 0.06 s.
    _runTime += dt;
    if (_runTime < _nextVehicleRun)
        return;
    _nextVehicleRun = 0.05;
    runVehicle(_runTime);
    _runTime = 0;
}

bool AVAIGroundVehicle::terrainPitch()
{
    const double x1 = _x1 * kFtToM, x2 = _x2 * kFtToM;
    // The contact offsets count positive towards the rear while the body x axis points forward,
    // hence the minus sign: an offset of -10 ft lies 10 ft ahead of the origin.
    const KSGeod front = KSGeodesy::cartToGeod(getCartesianPosAt(KSVec3<double>(-x1, 0, 0)));
    const KSGeod rear = KSGeodesy::cartToGeod(getCartesianPosAt(KSVec3<double>(-x2, 0, 0)));
    double frontM = 0, rearM = 0;
    // Both points need ground. If either has none, the last pitch and elevation stay as they were
    // and runVehicle leaves its targets alone.
    if (!terrainElevationM(front.getLatitudeDeg(), front.getLongitudeDeg(), frontM)
        || !terrainElevationM(rear.getLatitudeDeg(), rear.getLongitudeDeg(), rearM))
        return false;
    const AVContactTerrain t = avContactTerrain(frontM, rearM, _x1, _x2, _parentHitchZ, _speed);
    _pitchTerrain = t.pitchDeg;
    _elevationTerrainFt = t.elevationFt;
    return true;
}

bool AVAIGroundVehicle::tunnelPitch()
{
    if (!_prev || !_curr)
        return false;
    const double currentFt = _curr->getAltitude(), previousFt = _prev->getAltitude();
    // An altitude of 0 is taken as not given, so a leg with such a waypoint yields no slope.
    if (currentFt == 0 || previousFt == 0)
        return false;
    const KSGeod from = KSGeod::fromDeg(_prev->getLongitude(), _prev->getLatitude());
    const KSGeod to = KSGeod::fromDeg(_curr->getLongitude(), _curr->getLatitude());
    // Once per leg: the new-waypoint flag may already be off again when the vehicle runs.
    if (_newWaypoint || _tunnelFrom != _prev || _tunnelTo != _curr) {
        // The leg is recognised by its two waypoint pointers; they are only compared here, never
        // followed.
        _tunnelFrom = _prev;
        _tunnelTo = _curr;
        _tunnelHeightFt = currentFt - previousFt;
        _tunnelDistanceM = distanceM(from, to);
        // The height is in feet and the distance in metres, so the distance is converted first. A
        // climb of 100 ft over 1000 m (3280.8 ft) gives about 1.75 degrees; a descent gives a
        // negative pitch.
        _pitchTerrain = std::atan2(_tunnelHeightFt, _tunnelDistanceM * kMToFt) * kSingleRadToDeg;
    }
    const double g = distanceM(KSGeod::fromDeg(getLongitude(), getLatitude()), to);
    if (!std::isfinite(g))
        return false;
    // Measures back from the leg's end. On a leg of 1000 m from 500 ft to 600 ft, a vehicle 500 m
    // short of the end gets 600 - 50 = 550 ft. Farther from the end than the leg is long, it has
    // not reached the start yet and keeps the start's altitude.
    _elevationTerrainFt = g > _tunnelDistanceM
                              ? previousFt
                              : currentFt - std::tan(_pitchTerrain * 0.01745329238474369) * g * kMToFt;
    return true;
}

void AVAIGroundVehicle::hitchGeometry()
{
    const KSPropertyNode* p = _selectedParent.get();
    if (!p)
        return;
    _parentPos = KSGeod::fromDegM(p->getDoubleValue("position/longitude-deg", 0), p->getDoubleValue("position/latitude-deg", 0),
                                  p->getDoubleValue("position/altitude-ft", 0) * kFtToM);
    _parentSpeed = p->getDoubleValue("velocities/true-airspeed-kt", 0);
    _parentHeading = p->getDoubleValue("orientation/true-heading-deg", 0);
    _parentPitch = p->getDoubleValue("orientation/pitch-deg", 0);
    _parentRoll = p->getDoubleValue("orientation/roll-deg", 0);
    // The hitch x offset also counts positive towards the rear. The z offset is left out, and the
    // distance below runs along the earth's surface, so height plays no part in the hitch range.
    const KSVec3<double> offset(-_parentHitchX * kFtToM, _parentHitchY * kFtToM, 0);
    const KSVec3<double> hitch = KSGeodesy::geodToCart(_parentPos)
                                 + bodyFrame(_parentPos, _parentHeading, _parentPitch, _parentRoll).rotate(offset);
    double course = 0, reverse = 0, d = 0;
    // On failure the last hitch range and bearing stay, although the parent's speed and heading
    // are already the new ones.
    if (!KSGeodesy::inverse(_pos, KSGeodesy::cartToGeod(hitch), course, reverse, d))
        return;
    // Converts metres to nautical miles and then to feet: 10.668 m becomes 35 ft.
    _hitchRangeFt = d * 0.0005399568034557235 * 6076.11549;
    // Positive means the hitch lies to the right: a course of 10 on a heading of 350 gives -340,
    // which wraps to 20.
    _hitchRelBearing = avWrap180(course - _hdg);
}

// Steps the plan until its next waypoint has the parent's name, first forwards, then backwards.
// _prev and _curr are moved along with it, because the tunnel slope and the plan speed are taken
// from them. If no name matches, the plan stays where the last step left it.
void AVAIGroundVehicle::syncWaypoints(const std::string& parentNext)
{
    auto nextName = [this] {
        const AVAIWaypoint* n = planNext();
        return n ? n->getName() : std::string();
    };
    int n = 0;
    // Tries at most five steps forward and stops early when the next waypoint is "END".
    while (planNext() && nextName() != "END" && n < 5) {
        KS_LOG(KS_AI, KS_DEBUG, "AIGroundVeh1cle: " << _name << " advancing waypoint to: " << parentNext);
        if (nextName() == parentNext) {
            KS_LOG(KS_AI, KS_DEBUG, "AIGroundVeh1cle: " << _name << " not setting waypoint already at: " << parentNext);
            return;
        }
        _prev = _curr;
        _fp->incrementWaypoint(false);
        _curr = _fp->getCurrentWaypoint();
        if (nextName() == parentNext) {
            KS_LOG(KS_AI, KS_DEBUG, "AIGroundVeh1cle: " << _name << " waypoint set to: " << parentNext);
            return;
        }
        ++n;
    }
    // The count carries on from the forward search, so these steps first undo it and then go up to
    // ten further: after five steps forward, at most fifteen back.
    while (_fp->getPreviousWaypoint() && _fp->getPreviousWaypoint()->getName() != "END" && n > -10) {
        KS_LOG(KS_AI, KS_DEBUG, "AIGroundVeh1cle: " << _name << " retreating waypoint to: " << parentNext
                                                     << " at: " << nextName());
        if (nextName() == parentNext) {
            KS_LOG(KS_AI, KS_DEBUG, "AIGroundVeh1cle: " << _name << " not setting waypoint already at:" << parentNext);
            return;
        }
        _prev = _curr;
        _fp->decrementWaypoint(false);
        _curr = _fp->getCurrentWaypoint();
        if (nextName() == parentNext) {
            KS_LOG(KS_AI, KS_DEBUG, "AIGroundVeh1cle: " << _name << " waypoint set to: " << parentNext);
            return;
        }
        --n;
    }
}

void AVAIGroundVehicle::runVehicle(double elapsedS)
{
    // Only a fresh terrain or slope result moves the targets. Smoothing keeps a step in the ground
    // from reaching the vehicle as a jump.
    if (_tunnel ? tunnelPitch() : terrainPitch()) {
        _elevationFt = avSmoothToward(_elevationFt, _elevationTerrainFt, elapsedS, _elevationCoeff);
        setTargetAltitude(_elevationFt);
        _pitchFiltered = avSmoothToward(_pitchFiltered, _pitchTerrain, elapsedS, _pitchCoeff);
        setTargetPitch(_pitchFiltered);
    }
    if (_parentName.empty() || !_selectedParent) {
        if (_prev)
            setTargetSpeed(_prev->getSpeed());
        return;
    }

    // Must precede the tow command below, which works on this range and bearing.
    hitchGeometry();
    const std::string parentNext = _selectedParent->getStringValue("waypoint/name-next", "");
    const bool parentWaiting = _selectedParent->getBoolValue("waypoint/waiting", false);
    AVAIWaypoint* next = planNext();
    const std::string ownNext = next ? next->getName() : std::string();
    // The parent is about to finish its plan while this car is not, so the car catches up first.
    // This comes before the waiting test and sets no speed, so the current one holds for this run.
    if (_fp && parentNext == "END" && next && ownNext != "END") {
        KS_LOG(KS_AI, KS_DEBUG, "AIGroundVeh1cle: " << _name << " setting END: getting new waypoints ");
        syncWaypoints(parentNext);
        // Makes the moved plan visible as properties; a car towed by this one compares its own
        // next waypoint with the name found there.
        publishWaypointNames();
        _tunnel = _initialTunnel;
        if (_restart)
            _missedCount = 200;
    } else if (parentWaiting) {
        // The car stops with its parent and sets off with it: it never holds at its own
        // plan's waits, so a wait cannot leave it behind or send it on alone.
        setSpeed(0);
    } else {
        AVTowInput in;
        in.parentSpeedKt = _parentSpeed;
        in.hitchRangeFt = _hitchRangeFt;
        in.hitchRelBearingDeg = _hitchRelBearing;
        in.ownHitchXFt = _hitchX;
        in.parentHitchXFt = _parentHitchX;
        in.towAngleGain = _towGain;
        in.towAngleLimitDeg = _towLimit;
        in.ownSpeedKt = _speed;
        const AVTowCommand c = avTowCommand(in);
        if (c.rescue)
            KS_LOG(KS_AI, KS_ALERT, "AIGroundVeh1cle: " << _name << " rescue: reforming train " << _hitchRangeFt);
        // Without a new angle the previous tow angle stays in force.
        if (c.setTowAngle)
            _headingOffset = c.towAngleDeg;
        setSpeed(c.speedKt);
    }
}
