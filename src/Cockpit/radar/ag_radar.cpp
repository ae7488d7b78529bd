/*
 * Sweeps a fan of beams from an antenna on the aircraft against the scenery's ground and publishes
 * the nearest hit within a range band. update() gates the work and runs scanTerrain() once per
 * interval. A scan picks its angles and ranges by mode, then goes through antennaPosition(),
 * takeBeamFrame(), beamDirection() for each beam and readMaterial() for the chosen hit. These
 * steps hand results on through members such as _userpos, _antennapos, _frame and _hitpos, so a
 * step called out of turn works on values left by an earlier scan.
 */
#include "src/Cockpit/radar/ag_radar.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/scene/collision/bvh_material.hpp"
#include "keelson/scene/material/mat.hpp"

#include <cmath>

namespace {

constexpr double kDegToRad = M_PI / 180.0;

using Vec = KSVec3<double>;

/// The horizon frame's axes (north, east, down) in earth-centred coordinates.
struct Horizon {
    Vec north, east, down;
    explicit Horizon(const KSGeod& at)
    {
        const double lat = at.getLatitudeRad(), lon = at.getLongitudeRad();
        // At latitude 0 and longitude 0 north is (0, 0, 1), east is (0, 1, 0) and down is (-1, 0,
        // 0), toward the earth's centre.
        north = Vec(-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat));
        east = Vec(-std::sin(lon), std::cos(lon), 0);
        down = Vec(-std::cos(lat) * std::cos(lon), -std::cos(lat) * std::sin(lon), -std::sin(lat));
    }
    Vec toCart(const Vec& ned) const { return north * ned.x() + east * ned.y() + down * ned.z(); }
};

/// A body vector turned into the horizon frame by yaw, then pitch, then roll (radians).
Vec bodyToHorizon(const Vec& b, double yaw, double pitch, double roll)
{
    // The vector itself takes the roll first, then the pitch, and the yaw last; another order
    // gives another attitude. With a pitch of 90 degrees the nose (1, 0, 0) becomes (0, 0, -1),
    // straight up as z points down; with a yaw of 90 it becomes (0, 1, 0), east.
    const double cr = std::cos(roll), sr = std::sin(roll);
    const Vec r(b.x(), cr * b.y() - sr * b.z(), sr * b.y() + cr * b.z());
    const double cp = std::cos(pitch), sp = std::sin(pitch);
    const Vec p(cp * r.x() + sp * r.z(), r.y(), -sp * r.x() + cp * r.z());
    const double cy = std::cos(yaw), sy = std::sin(yaw);
    return Vec(cy * p.x() - sy * p.y(), sy * p.x() + cy * p.y(), p.z());
}

} // namespace

agRadar::agRadar(KSPropertyNode* config) : wxRadarBg(config, "radar") {}

agRadar::~agRadar() = default;

void agRadar::init()
{
    _user_hdg_deg_node = avGetNode("/orientation/heading-deg", true);
    _user_pitch_deg_node = avGetNode("/orientation/pitch-deg", true);
    _user_roll_deg_node = avGetNode("/orientation/roll-deg", true);
    _terrain_warning_node = avGetNode("/sim/alarms/terrain-warning", true);
    _terrain_warning_node->setBoolValue(false);

    wxRadarBg::init();

    _Instrument->setFloatValue("trk", 0.0f);
    _Instrument->setFloatValue("tilt", -2.5f);
    _Instrument->setStringValue("status", "");
    _Instrument->setIntValue("mode-control", 5);
    _Instrument->setBoolValue("stabilisation/roll", false);
    _Instrument->setBoolValue("stabilisation/pitch", false);

    // Writes the default only when the node has no value yet, so configured settings survive,
    // unlike the values just above, which are overwritten.
    auto take = [this](const char* path, double value) {
        KSPropertyNode* node = _Instrument->getNode(path, true);
        if (!node->hasValue())
            node->setDoubleValue(value);
        return KSPropertyNode_ptr(node);
    };
    _xOffsetMNode = take("antenna/x-offset-m", 0);
    _yOffsetMNode = take("antenna/y-offset-m", 0);
    _zOffsetMNode = take("antenna/z-offset-m", 0);
    _elevLimitDegNode = take("terrain-warning/elev-limit-deg", 2);
    _elevStepDegNode = take("terrain-warning/elev-step-deg", 1);
    _azLimitDegNode = take("terrain-warning/az-limit-deg", 1);
    _azStepDegNode = take("terrain-warning/az-step-deg", 1.5);
    _maxRangeMNode = take("terrain-warning/max-range-m", 4000);
    _minRangeMNode = take("terrain-warning/min-range-m", 250);
    _tiltNode = take("terrain-warning/tilt", -2);
    _brgDegNode = take("terrain-warning/hit/brg-deg", 0);
    _rangeMNode = take("terrain-warning/hit/range-m", 0);
    _elevationMNode = take("terrain-warning/hit/elevation-m", 0);
    _materialNode = _Instrument->getNode("terrain-warning/hit/material", true);
    if (_materialNode->hasValue())
        _materialNode->setStringValue("");
    _bumpinessNode = take("terrain-warning/hit/bumpiness", 0);
    _rollStabNode = _Instrument->getNode("terrain-warning/stabilisation/roll", true);
    if (!_rollStabNode->hasValue())
        _rollStabNode->setBoolValue(true);
    _pitchStabNode = _Instrument->getNode("terrain-warning/stabilisation/pitch", true);
    if (!_pitchStabNode->hasValue())
        _pitchStabNode->setBoolValue(false);
}

void agRadar::update(double dt)
{
    if (!_sceneryLoadedNode->getBoolValue())
        return;
    if (!_odg || !_serviceable_node->getBoolValue()) {
        _Instrument->setStringValue("status", "");
        return;
    }
    _time += dt;
    // With an interval of 1 and steps of 0.4 the third call scans, at 1.2; the surplus 0.2 is
    // dropped because _time restarts at 0.
    if (_interval > _time)
        return;
    _time = 0;
    scanTerrain();
}

// Returns the beams' origin in earth-centred coordinates and also stores it as _antennapos, which
// takeBeamFrame() and the range measurement use. The offset follows the full attitude whatever the
// stabilisation settings, since the antenna moves with the airframe.
KSVec3<double> agRadar::antennaPosition()
{
    // The z offset counts upward while body z points down, hence the sign: an antenna 2 m up has z
    // = -2.
    const Vec offset(_xOffsetMNode->getDoubleValue(), _yOffsetMNode->getDoubleValue(),
                     -_zOffsetMNode->getDoubleValue());
    const Vec horizon =
        bodyToHorizon(offset, _user_hdg_deg_node->getDoubleValue() * kDegToRad,
                      _user_pitch_deg_node->getDoubleValue() * kDegToRad, _user_roll_deg_node->getDoubleValue() * kDegToRad);
    const Vec cart = Vec::fromGeod(_userpos) + Horizon(_userpos).toCart(horizon);
    _antennapos = KSGeodesy::cartToGeod(cart);
    return cart;
}

void agRadar::takeBeamFrame()
{
    // Track and tilt are read back from the instrument's properties, where scanTerrain() puts the
    // tilt of the current mode, so that write has to come first.
    _frame.trkDeg = _Instrument->getDoubleValue("trk", 0);
    _frame.tiltDeg = _Instrument->getDoubleValue("tilt", 0);
    const double heading = _user_hdg_deg_node->getDoubleValue() * kDegToRad;
    // Stabilisation replaces the aircraft's own angle with 0, so the beams stay level in that
    // axis; the heading is followed in either case.
    const double pitch = _Instrument->getBoolValue("stabilisation/pitch", false)
                             ? 0
                             : _user_pitch_deg_node->getDoubleValue() * kDegToRad;
    const double roll =
        _Instrument->getBoolValue("stabilisation/roll", false) ? 0 : _user_roll_deg_node->getDoubleValue() * kDegToRad;
    // The turn is linear: the body axes' images in earth-centred coordinates carry every beam.
    const Horizon horizon(_antennapos);
    _frame.x = horizon.toCart(bodyToHorizon(Vec(1, 0, 0), heading, pitch, roll));
    _frame.y = horizon.toCart(bodyToHorizon(Vec(0, 1, 0), heading, pitch, roll));
    _frame.z = horizon.toCart(bodyToHorizon(Vec(0, 0, 1), heading, pitch, roll));
}

KSVec3<double> agRadar::beamDirection(double azimuthStepDeg, double elevationStepDeg)
{
    // Positive pitch points up, hence the minus on the z axis. With trk 0, tilt -2 and steps of 0
    // and 2 degrees, both angles are 0 and the beam is _frame.x itself. The axes are perpendicular
    // and of unit length, so the beam has unit length too.
    const double yaw = (_frame.trkDeg + azimuthStepDeg) * kDegToRad;
    const double pitch = (_frame.tiltDeg + elevationStepDeg) * kDegToRad;
    const double cp = std::cos(pitch);
    _beam = _frame.x * (std::cos(yaw) * cp) + _frame.y * (std::sin(yaw) * cp) + _frame.z * -std::sin(pitch);
    return _beam;
}

// Asks about the ground under _hitpos, which the caller must set first. False means there is no
// scenery or no ground there, and leaves the members as they were.
bool agRadar::readMaterial()
{
    const keelson::BVHMaterial* material = nullptr;
    double elevation = 0;
    AVScenery* scenery = theGlobalState ? theGlobalState->getScenery() : nullptr;
    // The hit lies on the ground: a query down from the hit itself starts on the surface and,
    // a hair below it as the conversion back from earth-centred axes may put it, misses the
    // ground it names. It starts a metre above the hit instead.
    constexpr double kAboveHitM = 1.0;
    const KSGeod above = KSGeod::fromRadM(_hitpos.getLongitudeRad(), _hitpos.getLatitudeRad(),
                                          _hitpos.getElevationM() + kAboveHitM);
    if (!scenery || !scenery->get_elevation_m(above, elevation, &material))
        return false;
    _elevation_m = elevation;
    if (const auto* mat = dynamic_cast<const KSMaterial*>(material)) {
        _solid = mat->get_solid();
        _load_resistance = mat->get_load_resistance();
        _frictionFactor = mat->get_friction_factor();
        _bumpinessFactor = mat->get_bumpiness();
        _mat_name = mat->get_names().empty() ? std::string() : mat->get_names().front();
    }
    return true;
}

void agRadar::scanTerrain()
{
    double tilt, elevLimit, elevStep, azLimit, azStep, maxRange, minRange;
    std::string status;
    bool headingMarker;
    if (_radar_mode_control_node->getIntValue() == 5) {
        tilt = _tiltNode->getDoubleValue();
        elevLimit = _elevLimitDegNode->getDoubleValue();
        elevStep = _elevStepDegNode->getDoubleValue();
        azLimit = _azLimitDegNode->getDoubleValue();
        azStep = _azStepDegNode->getDoubleValue();
        maxRange = _maxRangeMNode->getDoubleValue();
        minRange = _minRangeMNode->getDoubleValue();
        status = "TW";
        headingMarker = false;
        // A step of 0 or less never ends the sweep.
        if (!(elevStep > 0) || !(azStep > 0)) {
            // Scans repeat, so the warning is logged once, and again only after a scan in this
            // mode has found both steps usable.
            if (!_badStepLogged)
                KS_LOG(KS_INSTRUMENTS, KS_WARN,
                       "air-ground radar: refusing the steps " << azStep << " and " << elevStep
                                                               << " degrees; using 1.5 and 1");
            _badStepLogged = true;
            // Only the refused step is replaced: 0 for azimuth and 2 for elevation become 1.5 and
            // 2. The negated comparison above refuses a NaN as well.
            elevStep = elevStep > 0 ? elevStep : 1;
            azStep = azStep > 0 ? azStep : 1.5;
        } else {
            _badStepLogged = false;
        }
    } else {
        // This fixed fan has azimuths from -50 to 50 by 10 and elevations 1, 0 and -1: 11 times 3,
        // or 33 beams.
        tilt = -2.5;
        elevLimit = 1;
        elevStep = 1;
        azLimit = 50;
        azStep = 10;
        maxRange = 40000;
        minRange = 250;
        headingMarker = true;
    }

    _Instrument->setDoubleValue("tilt", tilt);
    _Instrument->setBoolValue("stabilisation/roll", _rollStabNode->getBoolValue());
    _Instrument->setBoolValue("stabilisation/pitch", _pitchStabNode->getBoolValue());
    _Instrument->setStringValue("status", status);
    _Instrument->setDoubleValue("limit-deg", azLimit);
    _Instrument->setBoolValue("heading-marker", headingMarker);

    _userpos = KSGeod::fromRadM(_user_lon_node->getDoubleValue() * kDegToRad,
                                _user_lat_node->getDoubleValue() * kDegToRad,
                                _user_alt_node->getDoubleValue() * 0.3048);
    // antennaPosition() reads _userpos and sets _antennapos, from which takeBeamFrame() builds its
    // horizon, so these steps cannot be swapped.
    const Vec origin = antennaPosition();
    takeBeamFrame();
    AVScenery* scenery = theGlobalState ? theGlobalState->getScenery() : nullptr;

    _sweep.clear();
    bool alarm = false;
    double nearest = 0, nearestBearing = 0;
    KSGeod nearestHit;
    // With the default limits of 1 and 2 degrees and steps of 1.5 and 1, the azimuths are -1 and
    // 0.5 and the elevations 2, 1, 0, -1 and -2: ten beams. The upper azimuth limit is reached
    // only when the step divides the span.
    for (double az = -azLimit; az <= azLimit; az += azStep) {
        for (double el = elevLimit; el >= -elevLimit; el -= elevStep) {
            Beam beam;
            beam.azimuthDeg = az;
            beam.elevationDeg = el;
            const Vec direction = beamDirection(az, el);
            Vec hit(0, 0, 0);
            beam.ground = scenery && scenery->get_cart_ground_intersection(origin, direction, hit);
            double course = 0, back = 0, distance = 0;
            if (beam.ground) {
                _hitpos = KSGeodesy::cartToGeod(hit);
                // Measured from the hit to the antenna, so the bearing kept is the second course,
                // `back`. A hit whose distance fails or is not finite still counts as ground but
                // stays out of range.
                if (KSGeodesy::inverse(_hitpos, _antennapos, course, back, distance) && std::isfinite(distance)) {
                    beam.rangeM = distance;
                    beam.bearingDeg = back;
                    beam.inRange = minRange <= distance && distance <= maxRange;
                }
            }
            // The strict comparison keeps the first of two equally near hits; `alarm` also tells
            // whether `nearest` holds a value yet.
            if (beam.inRange && (!alarm || distance < nearest)) {
                alarm = true;
                nearest = distance;
                nearestBearing = back;
                nearestHit = _hitpos;
            }
            _sweep.push_back(beam);
        }
    }

    // Only the published hit's ground is asked for its elevation and material.
    double nearestElevation = 0, nearestBumpiness = 0;
    std::string nearestMaterial;
    if (alarm) {
        // The loop leaves _hitpos at the last beam that met ground, and readMaterial() works on
        // that member, so the nearest hit is put back first.
        _hitpos = nearestHit;
        if (!readMaterial()) {
            // No ground below the hit to ask: nothing known of it beyond its place.
            _elevation_m = 0;
            _mat_name.clear();
            _bumpinessFactor = 0;
        }
        nearestElevation = _elevation_m;
        nearestBumpiness = _bumpinessFactor;
        nearestMaterial = _mat_name;
    }

    // Written on each scan: without a hit the values return to 0 and empty, so an old hit does not
    // linger beside a cleared warning.
    _terrain_warning_node->setBoolValue(alarm);
    _brgDegNode->setDoubleValue(alarm ? nearestBearing : 0);
    _rangeMNode->setDoubleValue(alarm ? nearest : 0);
    _materialNode->setStringValue(alarm ? nearestMaterial : std::string());
    _bumpinessNode->setDoubleValue(alarm ? nearestBumpiness : 0);
    _elevationMNode->setDoubleValue(alarm ? nearestElevation : 0);
    ++_scans;
}
