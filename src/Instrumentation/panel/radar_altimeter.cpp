/*
 * Measures the distance to the ground by casting a fan of rays from the antenna and keeping the
 * nearest hit in range. update() collects frame time until an interval has passed, then sweeps and
 * sets the height alarm from the range the sweep left in _minSlantRange. The ray directions are
 * stored in body axes and turned with the aircraft at every sweep, so they are rebuilt when the
 * fan's settings change and not when the aircraft moves. init() has to run first, as it fetches
 * the property nodes used by the rest.
 */
#include "src/Instrumentation/panel/radar_altimeter.hpp"

#include "src/Instrumentation/gyros/gyro.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <cmath>

namespace {

constexpr double kDegToRad = 3.141592653589793 / 180;
constexpr double kMetresToFeet = 3.2808398950131235;

/// The node's value, or the default while it holds none.
double valueOr(const KSPropertyNode_ptr& node, double fallback) { return node->hasValue() ? node->getDoubleValue() : fallback; }

/// The scenery's ground along the ray: its terrain once loaded.
bool sceneryGround(const KSVec3<double>& start, const KSVec3<double>& direction, KSVec3<double>& hit)
{
    AVScenery* scenery = theGlobalState ? theGlobalState->getScenery() : nullptr;
    // Without a global state or scenery the ray counts as a miss.
    return scenery && scenery->get_cart_ground_intersection(start, direction, hit);
}

} // namespace

RadarAltimeter::RadarAltimeter(const KSPropertyNode* config)
    : _name(avgyro::configName(config, "radar-altimeter")), _number(avgyro::configNumber(config)),
      _interval(config ? config->getDoubleValue("update-interval-sec", 1.0) : 1.0), _ground(sceneryGround)
{
    if (!std::isfinite(_interval)) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "radar altimeter " << _name << ": update-interval-sec is not a number; 1 s is used");
        _interval = 1.0;
    }
}

RadarAltimeter::GroundQuery RadarAltimeter::planeGround(const KSGeod& where)
{
    const KSVec3<double> point = KSGeodesy::geodToCart(where);
    // The geodetic vertical, up.
    const double lon = where.getLongitudeRad(), lat = where.getLatitudeRad();
    const KSVec3<double> up(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
    // The point and the vertical are captured by value, so the query stays usable after the
    // position passed in is gone.
    return [point, up](const KSVec3<double>& start, const KSVec3<double>& direction, KSVec3<double>& hit) {
        const double along = direction.dot(up);
        if (!(along < 0))
            return false;  // parallel to the ground or pointing away from it
        const double height = (start - point).dot(up);
        if (height < 0)
            return false;  // below the ground
        // The ray loses "along" of height per unit of its length, so the plane is reached after
        // height / -along: from 100 m up, a unit ray with along = -0.5 runs 200 m. The checks
        // above make sure this divisor is not zero and the result not negative.
        hit = start + direction * (-height / along);
        return true;
    };
}

void RadarAltimeter::init()
{
    _node = avgyro::instrumentNode(_name, _number);
    _sceneryLoaded = avGetNode("/sim/sceneryloaded", true);
    _alarm = avGetNode("/sim/alarms/rad-alt-warning", true);
    _serviceable = _node->getChild("serviceable", 0, true);
    _tilt = _node->getChild("tilt", 0, true);
    // Written at every init(), replacing a tilt set earlier; later changes are picked up by the
    // next sweep.
    _tilt->setDoubleValue(double(-85.0f));
    _status = _node->getChild("status", 0, true);
    _status->setStringValue("RA");
    _altitude = _node->getChild("radar-altitude-ft", 0, true);
    // Read every sweep: held, and read as their defaults while they hold no value.
    const char* settings[] = {"elev-limit", "elev-step-deg", "az-limit-deg", "az-step-deg", "max-range-m", "min-range-m",
                              "set-height-ft", "set-excursion-percent"};
    // The position in this list is the index used elsewhere: 0 to 5 in the sweep, 6 and 7 in the
    // height alarm. A reordered or inserted name has to be matched there and in kSettings.
    for (int i = 0; i < kSettings; ++i)
        _settings[i] = _node->getChild(settings[i], 0, true);
    // The antenna offset is read here and not at each sweep, so a change takes effect at the next
    // init().
    _antennaOffset = KSVec3<double>(_node->getDoubleValue("antenna/x-offset-m", 0), _node->getDoubleValue("antenna/y-offset-m", 0),
                                    _node->getDoubleValue("antenna/z-offset-m", 0));
}

void RadarAltimeter::update(double dt)
{
    if (!_sceneryLoaded->getBoolValue())
        return;
    if (!_serviceable->getBoolValue()) {
        _status->setStringValue("");
        return;
    }
    // A NaN added to _elapsed would stay there, and as no comparison with it holds, the interval
    // test below would let every frame sweep.
    if (!std::isfinite(dt))
        return;
    _elapsed += dt;
    if (_interval > _elapsed)
        return;
    // The remainder is kept so that the average rate holds: with an interval of 1 s, a sweep at
    // 1.25 s leaves 0.25 s towards the next. A long frame still makes one sweep, and the frames
    // after it catch up.
    _elapsed -= _interval;
    sweepGround();
    updateHeightAlarm();
}

KSQuat<double> RadarAltimeter::bodyFrame() const
{
    const KSGeod position = theGlobalState->getAircraftPosition();
    double heading = 0, pitch = 0, roll = 0;
    theGlobalState->getAircraftOrientation(heading, pitch, roll);
    const KSQuat<double> local = KSQuat<double>::fromLonLat(position.getLongitudeRad(), position.getLatitudeRad());
    // The right-hand rotation acts first: the attitude takes a body vector into the local frame,
    // and the position's rotation takes it from there into earth-centred axes.
    return local * KSQuat<double>::fromYawPitchRoll(heading * kDegToRad, pitch * kDegToRad, roll * kDegToRad);
}

KSVec3<double> RadarAltimeter::antennaPosition() const
{
    return theGlobalState->getAircraftPositionCart() + bodyFrame().rotate(_antennaOffset);
}

KSVec3<double> RadarAltimeter::rayDirection(double azimuthDeg, double elevationDeg) const
{
    // Tilt adds to the elevation, so at a tilt of -85 an elevation of 15 points 70 degrees down
    // and one of -15 goes 10 degrees past straight down.
    const double tilt = valueOr(_tilt, 0);
    const KSQuat<double> ray = KSQuat<double>::fromYawPitchRoll(azimuthDeg * kDegToRad, (elevationDeg + tilt) * kDegToRad, 0);
    return (bodyFrame() * ray).rotate(KSVec3<double>(1, 0, 0));
}

double RadarAltimeter::fanStep(int setting)
{
    const double step = valueOr(_settings[setting], 15);
    const char* name = _settings[setting]->getNameString().c_str();
    // A step of zero or less would never carry the sweep's loop past its limit, and the fan would
    // fill up to kMaxRays.
    if (step > 0 && std::isfinite(step))
        return step;
    if (!_warnedStep)
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "radar altimeter " << _name << ": " << name << " of " << step
                                         << " would never end the sweep; 15 is used");
    // The flag is shared by both steps, so once one has been reported a bad value in the other is
    // replaced silently.
    _warnedStep = true;
    return 15;
}

void RadarAltimeter::sweepGround()
{
    const double elevLimit = valueOr(_settings[0], 15);
    const double elevStep = fanStep(1);
    const double azLimit = valueOr(_settings[2], 15);
    const double azStep = fanStep(3);
    const double maxRange = valueOr(_settings[4], 1500);
    const double minRange = valueOr(_settings[5], 0.001);

    // Starting from the longest range makes that the reading when no ray hits: 1500 m shows as
    // about 4921 ft.
    _minSlantRange = maxRange;
    bool found = false;
    const KSQuat<double> body = bodyFrame();
    const KSVec3<double> antenna = theGlobalState->getAircraftPositionCart() + body.rotate(_antennaOffset);
    const double tilt = valueOr(_tilt, 0);
    // Tilt belongs to the key because it is worked into the stored directions.
    const FanKey key{elevLimit, elevStep, azLimit, azStep, tilt};
    if (!(key == _fanKey) || !_fanBuilt) {
        // The rays' body-axis directions stay while the fan's settings do. A fan of settings
        // that would make more than kMaxRays rays keeps the first ones.
        _fanRays.clear();
        // Both limits are included: with 15 for limits and steps, azimuth and elevation each take
        // -15, 0 and 15, which makes 9 rays.
        for (double az = -azLimit; az <= azLimit && _fanRays.size() < kMaxRays; az += azStep)
            for (double el = elevLimit; el >= -elevLimit && _fanRays.size() < kMaxRays; el -= elevStep)
                _fanRays.push_back(KSQuat<double>::fromYawPitchRoll(az * kDegToRad, (el + tilt) * kDegToRad, 0)
                                       .rotate(KSVec3<double>(1, 0, 0)));
        if (_fanRays.size() >= kMaxRays && !_warnedRays)
            KS_LOG(KS_INSTRUMENTS, KS_WARN, "radar altimeter " << _name << ": the fan's settings make more than "
                                             << kMaxRays << " rays; the first " << kMaxRays << " are cast");
        _warnedRays = _warnedRays || _fanRays.size() >= kMaxRays;
        _fanKey = key;
        _fanBuilt = true;
    }
    for (const KSVec3<double>& bodyRay : _fanRays) {
        // The attitude taken before the loop serves the whole fan, so a sweep shows the ground
        // from one position.
        const KSVec3<double> direction = body.rotate(bodyRay);
        KSVec3<double> hit;
        if (!_ground || !_ground(antenna, direction, hit))
            continue;
        const double distance = (hit - antenna).length();
        // Hits closer than the minimum range are dropped before they can win as the nearest.
        if (minRange <= distance && distance <= maxRange && distance < _minSlantRange) {
            _minSlantRange = distance;
            found = true;
        }
    }
    // This is the shortest slant range, not the vertical height: level, 100 m above flat ground,
    // the steepest default ray at 85 degrees down gives 100.4 m, or 329 ft.
    _altitude->setDoubleValue(_minSlantRange * kMetresToFeet);
    if (!found)
        _alarm->setIntValue(9999);
}

void RadarAltimeter::updateHeightAlarm()
{
    const double set = valueOr(_settings[6], 9999);
    const double excursion = valueOr(_settings[7], 0);
    int warning = 0;
    // 9999, also the default, stands for no height set and is passed on as the alarm's value.
    if (set == 9999) {
        warning = 9999;
    } else {
        const double height = _minSlantRange * kMetresToFeet;
        // The excursion is a percentage to either side: 200 ft with 10 gives -1 below 180 ft, 1
        // above 220 ft and 0 from 180 to 220. With an excursion of 0 the slightest difference sets
        // the alarm.
        if (set * (100 - excursion) / 100 > height)
            warning = -1;
        else if (height > set * (100 + excursion) / 100)
            warning = 1;
    }
    _alarm->setIntValue(warning);
}
