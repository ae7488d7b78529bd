/*
 * Advances a ballistic object one step per update and publishes its state through the property
 * tree. update() either copies a parent's pose plus offsets or integrates free flight, which keeps
 * velocity as speed, azimuth and elevation angle, splits it into north, east and vertical parts to
 * apply forces, and rebuilds the polar form for the next step. Ground queries refresh height,
 * elevation and material together, and the contact, hanging-load and impact code reads those
 * members afterwards. Offset and hitch points are turned through one cached parent frame.
 * trackMovement() derives speeds from successive positions and leaves the angles pending until
 * settleTrack() works them out.
 */
#include "src/AIModel/ballistic/ai_ballistic.hpp"

#include "src/AIModel/manager/ai_manager.hpp"
#include "src/Environment/gravity.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/math/near_geodetic.hpp"
#include "keelson/math/quat.hpp"
#include "keelson/math/random.hpp"
#include "keelson/props/property_handle.hpp"
#include "keelson/scene/collision/bvh_material.hpp"
#include "keelson/scene/material/mat.hpp"

#include <algorithm>
#include <cmath>

namespace {

// The F pair holds single-precision roundings widened to double, and free flight computes with
// them; the frame and settleTrack() use the full-precision pair. They differ by less than one part
// in ten million, yet swapping them changes trajectories slightly.
constexpr double kFDegToRad = 0.01745329238474369;
constexpr double kFRadToDeg = 57.2957763671875;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kMToFt = 3.2808398950131235;
constexpr double kKtToFps = 1.6878098571011957;

// One query is shared by all objects. The function-local static is built on first use, so
// setGroundQuery() works whatever the order of static initialisation.
AVAIBallistic::GroundQuery& groundQuery()
{
    static AVAIBallistic::GroundQuery query;
    return query;
}

KSPropertyNode* globalRoot() { return keelson::PropertyHandleBase::getDefaultRoot(); }

// Creates the node when it does not exist yet. Returns null for an empty path, a missing root or a
// path the tree refuses by throwing, so callers must test the result.
KSPropertyNode* globalNode(const std::string& path)
{
    KSPropertyNode* root = globalRoot();
    if (!root || path.empty())
        return nullptr;
    try {
        return root->getNode(path, true);
    } catch (const std::string& e) {
        KS_LOG(KS_AI, KS_WARN, "AIBallistic: property path '" << path << "' refused: " << e);
        return nullptr;
    }
}

} // namespace

// An empty function restores the scenery query, because queryGround() tests it before each call.
void AVAIBallistic::setGroundQuery(GroundQuery query) { groundQuery() = std::move(query); }

AVAIBallistic::AVAIBallistic(int kind) : AVAIBase(kind, false)
{
    _noRoll = false;
    _impactReportNode = globalNode("/ai/models/model-impact");
}

AVAIBallistic::~AVAIBallistic() = default;

void AVAIBallistic::readFromScenario(const KSPropertyNode* entry)
{
    if (!entry)
        return;
    AVAIBase::readFromScenario(entry);
    // The random flag has to come before azimuth, elevation and life, because those setters apply
    // their scatter at the moment they store the value.
    setRandom(entry->getBoolValue("random", false));
    setAzimuth(entry->getDoubleValue("azimuth", 0));
    setElevation(entry->getDoubleValue("elevation", 0));
    setDragArea(entry->getDoubleValue("eda", 0.007));
    setLife(entry->getDoubleValue("life", 900));
    setBuoyancy(entry->getDoubleValue("buoyancy", 0));
    setWind(entry->getBoolValue("wind", false));
    setRotation(entry->getDoubleValue("roll", 0));
    setCd(entry->getDoubleValue("cd", 0.029));
    setWeight(entry->getDoubleValue("weight", 0.25));
    // The drag, force and friction terms divide by the mass: a scenario gives the weight.
    setMass(_weight / kSlugToLb);
    setStabilisation(entry->getBoolValue("aero-stabilised", false));
    setNoRoll(entry->getBoolValue("no-roll", false));
    setImpact(entry->getBoolValue("impact", false));
    setExpiry(entry->getBoolValue("expiry", false));
    setCollision(entry->getBoolValue("collision", false));
    setImpactReportNode(entry->getStringValue("impact-reports", ""));
    setName(entry->getStringValue("name", "Rocket"));
    setFuseRange(entry->getDoubleValue("fuse-range", 0));
    setSubmodelPath(entry->getStringValue("submodel-path", ""));
    setSubID(entry->getIntValue("SubID", 0));
    setExternalForce(entry->getBoolValue("external-force", false));
    setForcePath(entry->getStringValue("force-path", ""));
    setForceStabilisation(entry->getBoolValue("force-stabilised", false));
    setXoffset(entry->getDoubleValue("x-offset", 0));
    setYoffset(entry->getDoubleValue("y-offset", 0));
    setZoffset(entry->getDoubleValue("z-offset", 0));
    setPitchoffset(entry->getDoubleValue("pitch-offset", 0));
    setRolloffset(entry->getDoubleValue("roll-offset", 0));
    setYawoffset(entry->getDoubleValue("yaw-offset", 0));
    setGroundOffset(entry->getDoubleValue("ground-offset", 0));
    setLoadOffset(entry->getDoubleValue("load-offset", 0));
    setSlaved(entry->getBoolValue("slaved", false));
    setSlavedLoad(entry->getBoolValue("slaved-load", false));
    const std::string contents = entry->getStringValue("contents", "");
    // A blank or refused path leaves the current contents node and path as they were.
    if (!contents.empty())
        if (KSPropertyNode* node = globalNode(contents)) {
            _contentsNode = node;
            _contentsPath = contents;
        }
    setParentName(entry->getStringValue("parent", ""));
    // A negative drag area would speed the object up and a negative weight would give a negative
    // mass. With the mass at 0 the guarded drag and external-force terms drop out, leaving
    // gravity, buoyancy and wind to move the object.
    if (_dragArea < 0 || _weight < 0) {
        KS_LOG(KS_AI, KS_WARN, "AIBallistic: " << getName() << " has a negative drag area or weight; taken as 0");
        _dragArea = std::max(_dragArea, 0.0);
        _weight = std::max(_weight, 0.0);
        _mass = _weight / kSlugToLb;
    }
}

// Scatter is uniform over the spread on both sides: 90 degrees with a spread of 5 and a draw of
// 0.25 gives 90 - 5 + 2.5 = 87.5. The pending course is dropped first, or the next settleTrack()
// would overwrite the azimuth set here.
void AVAIBallistic::setAzimuth(double deg)
{
    _pendingTrack.course = false;
    _azimuth = _random ? deg - _azimuthSpread + ksRandom() * 2 * _azimuthSpread : deg;
    _hdg = _azimuth;
}

// Scatters like setAzimuth() and drops the pending path angle for the same reason. The pitch
// starts out along the flight path.
void AVAIBallistic::setElevation(double deg)
{
    _pendingTrack.path = false;
    _elevationAngle = _random ? deg - _elevationSpread + ksRandom() * 2 * _elevationSpread : deg;
    _pitch = _elevationAngle;
}

// The randomness is the guaranteed share of the life, so a larger value means less variation: 100
// s with 0.8 and a draw of 0.5 gives 10 + 80 = 90 s, and 1 gives exactly 100 s.
void AVAIBallistic::setLife(double seconds)
{
    // An unlimited life stays unlimited, random or not.
    _life = (_random && seconds != -1) ? ksRandom() * (1 - _lifeRandomness) * seconds + _lifeRandomness * seconds
                                       : seconds;
}

// An empty or refused path keeps the present node, so a scenario without "impact-reports" goes on
// using the one chosen in the constructor.
void AVAIBallistic::setImpactReportNode(const std::string& path)
{
    if (KSPropertyNode* node = globalNode(path))
        _impactReportNode = node;
}

// Only the path is kept: stepFreeFlight() looks the node up again in each step and takes the force
// as zero when it cannot be resolved.
void AVAIBallistic::setForcePath(const std::string& path)
{
    _forcePath = path;
    if (KSPropertyNode* node = globalNode(path)) {
        node->getNode("force-lb", true);
        node->getNode("force-azimuth-deg", true);
        node->getNode("force-elevation-deg", true);
    }
}

void AVAIBallistic::setContents(KSPropertyNode* node)
{
    _contentsNode = node;
    _contentsPath = node ? std::string(node->getName()) + "[" + std::to_string(node->getIndex()) + "]" : "";
}

// Creates and caches the nodes together, so a non-null _parent implies that the cached ones can be
// read without further tests; readParentPosition() and stepSlaved() rely on that. A null argument
// keeps the previous parent.
void AVAIBallistic::bindParentNodes(KSPropertyNode* node)
{
    if (!node)
        return;
    _parent = node;
    _pLat = node->getNode("position/latitude-deg", true);
    _pLon = node->getNode("position/longitude-deg", true);
    _pAlt = node->getNode("position/altitude-ft", true);
    node->getNode("position/altitude-agl-ft", true);
    _pPitch = node->getNode("orientation/pitch-deg", true);
    _pRoll = node->getNode("orientation/roll-deg", true);
    _pHdg = node->getNode("orientation/true-heading-deg", true);
    _pSpeed = node->getNode("velocities/true-airspeed-kt", true);
}

bool AVAIBallistic::init(SearchOrder order)
{
    AVAIBase::init(order);
    reinit();
    return true;
}

void AVAIBallistic::reinit()
{
    // Heading and pitch are restored below from the azimuth and elevation angle, so a pending
    // track step must be worked out first.
    settleTrack();
    _impactReported = _collisionReported = _expiryReported = false;
    _invisible = false;
    _lifeTimer = 0;
    if (KSPropertyNode* node = getProps()) {
        node->setStringValue("material/name", "");
        node->setStringValue("name", getName());
        node->setStringValue("submodels/path", _submodelPath);
        if (_slaved) {
            node->setStringValue("force/path", _forcePath);
            node->setStringValue("contents/path", _contentsPath);
        }
    }
    // An enormous height keeps the ground contact and impact tests false until a ground query has
    // supplied a real one.
    _heightAgl = 1e10;
    _hdg = _azimuth;
    _pitch = _elevationAngle;
    _roll = _rotation;
    placeModel();
    if (!_parentName.empty() && findParentNode())
        bindParentNodes(getSelectedParent());
}

void AVAIBallistic::bind()
{
    KSPropertyNode* node = getProps();
    if (!node)
        return;
    _tiedProperties.setRoot(node);
    auto& t = _tiedProperties;
    constexpr bool own = false;
    t.Tie("sim/time/elapsed-sec", &_lifeTimer, own);
    t.Tie("material/solid", &_solid, own);
    t.Tie("altitude-agl-ft", &_heightAgl, own);
    t.Tie("controls/slave-to-ac", this, &AVAIBallistic::getSlavedFlag, &AVAIBallistic::setSlavedFlag, own);
    t.Tie("controls/invisible", this, &AVAIBallistic::getInvisibleFlag, &AVAIBallistic::setInvisibleFlag, own);
    // Where the object is, for whoever follows it (a listener, a probe, a view).
    t.Tie("position/altitude-ft", static_cast<AVAIBase*>(this), &AVAIBase::getAltitude, &AVAIBase::setAltitude, own);
    t.Tie("position/latitude-deg", static_cast<AVAIBase*>(this), &AVAIBase::getLatitude, &AVAIBase::setLatitude, own);
    t.Tie("position/longitude-deg", static_cast<AVAIBase*>(this), &AVAIBase::getLongitude, &AVAIBase::setLongitude, own);
    // The flags are tested once, at bind time; switching an object to slaved later through its
    // control property does not add these ties.
    if (_externalForce || _slaved) {
        // A typed null member pointer lets the Tie template deduce its setter type for values that
        // are computed on demand and have nothing to store into.
        constexpr void (AVAIBallistic::*noDoubleSetter)(double) = nullptr;
        t.Tie("controls/force_stabilized", &_forceStabilised, own);
        t.Tie("position/global-x", this, &AVAIBallistic::cartX, noDoubleSetter, own);
        t.Tie("position/global-y", this, &AVAIBallistic::cartY, noDoubleSetter, own);
        t.Tie("position/global-z", this, &AVAIBallistic::cartZ, noDoubleSetter, own);
        t.Tie("velocities/vertical-speed-fps", &_vs, own);
        t.Tie("velocities/true-airspeed-kt", &_speed, own);
        t.Tie("velocities/horizontal-speed-fps", &_hs, own);
        t.Tie("orientation/hdg-deg", &_hdg, own);
        t.Tie("orientation/pitch-deg", &_pitch, own);
        t.Tie("orientation/roll-deg", &_roll, own);
        t.Tie("controls/slave-load-to-ac", &_slavedLoad, own);
        t.Tie("position/load-offset", &_loadOffset, own);
        t.Tie("load/distance-to-hitch-ft", this, &AVAIBallistic::distanceToHitchFt, noDoubleSetter, own);
        t.Tie("load/elevation-to-hitch-deg", this, &AVAIBallistic::elevationToHitchDeg, noDoubleSetter, own);
        t.Tie("load/bearing-to-hitch-deg", this, &AVAIBallistic::bearingToHitchDeg, noDoubleSetter, own);
        t.Tie("material/load-resistance", &_loadResistance, own);
    }
}

// An invisible free object is frozen, life timer included. An invisible slaved one leaves
// stepSlaved() at once but still has its model placed.
void AVAIBallistic::update(double dt)
{
    // Free flight reads the azimuth and elevation angle directly. When a slaved object is
    // released, this turns its last tracked step into the direction the flight starts with.
    settleTrack();
    AVAIBase::update(dt);
    if (_slaved) {
        stepSlaved(dt);
        placeModel();
    } else if (!_invisible) {
        stepFreeFlight(dt);
        placeModel();
    }
}

// Looks for the ground under the current position, so the object must be moved before asking. On
// success height, ground elevation and material change together; on failure they keep their last
// values and the caller must not treat them as fresh.
bool AVAIBallistic::queryGround(double fromM)
{
    double elevation = 0;
    // Seeded with the present values, so a query that finds the ground but not its material keeps
    // the last known one.
    GroundMaterial material{_solid, _frictionFactor, _loadResistance, _materialName};
    bool found = false;
    if (groundQuery()) {
        found = groundQuery()(getLatitude(), getLongitude(), fromM, elevation, material);
    } else {
        const keelson::BVHMaterial* known = nullptr;
        found = queryGroundElevation(getLatitude(), getLongitude(), fromM, elevation, &known);
        if (found && known) {
            material.solid = known->get_solid();
            material.frictionFactor = known->get_friction_factor();
            material.loadResistance = known->get_load_resistance();
            const auto* named = dynamic_cast<const KSMaterial*>(known);
            material.name = named && !named->get_names().empty() ? named->get_names().front() : std::string();
        }
    }
    if (!found || !std::isfinite(elevation))
        return false;
    _solid = material.solid;
    // A non-finite coefficient would spread through the friction terms into speed and position, so
    // it is replaced by the default.
    _frictionFactor = std::isfinite(material.frictionFactor) ? material.frictionFactor : 1;
    _loadResistance = std::isfinite(material.loadResistance) ? material.loadResistance : 0;
    _materialName = std::move(material.name);
    // The height is in feet from two elevations in metres: an object at 120 m over ground at 100 m
    // reads about 65.6 ft.
    _heightAgl = _pos.getElevationM() * kMToFt - elevation * kMToFt;
    _groundElevM = elevation;
    return true;
}

void AVAIBallistic::stepFreeFlight(double dt)
{
    // 1. Life.
    _lifeTimer += dt;
    // A life of -1 never runs out. With expiry reports on and nothing reported yet, the first
    // timeout calls expire(), which deletes the object only when _subID is 0. Otherwise the timer
    // restarts and the next timeout deletes it.
    if (_lifeTimer > _life && _life != -1) {
        if (_reportExpiry && !_expiryReported && !_impactReported && !_collisionReported)
            expire();
        else
            _delete = true;
        _lifeTimer = 0;
    }
    // 2. The tank the object came from stays empty.
    if (_contentsNode)
        _contentsNode->setDoubleValue("level-gal_us", 0);
    // 3. Random drag.
    if (_random) {
        // The target lies within the randomness on either side of _cdInit, but _cd may move by at
        // most a tenth per step: with 0.029, a randomness of 0.2 and a draw of 1 the target is
        // 0.0348, and the clamp stops at 0.0319.
        const double cd = (ksRandom() * 2 * _cdRandomness + 1 - _cdRandomness) * _cdInit;
        _cd = std::clamp(cd, 0.9 * _cd, 1.1 * _cd);
    }
    // 4. Drag coefficient by Mach number.
    const double m = _mach;
    // Three curves that nearly meet, so drag does not jump as the speed passes a boundary: about
    // 0.0088 against 0.0091 at Mach 0.7, and 0.2385 against 0.2404 at Mach 1.2. The result is
    // added to _cd.
    const double cdm = m < 0.7 ? 0.0125 * m : (m < 1.2 ? 0.3742 * m * m - 0.252 * m + 0.0021 : 0.2965 * std::pow(m, -1.1506));
    // 5. Speed.
    if (_mass > 0)
        _speed -= (cdm + _cd) * 0.5 * _rho * _speed * _speed * _dragArea / _mass * dt;
    // Drag is applied in one explicit step, which can overshoot below zero for a light object or a
    // long dt. The negated test also turns a NaN speed into 0.
    if (!(_speed > 0))
        _speed = 0;
    // 6, 7. Vertical, horizontal, north and east speeds.
    double vs = 0;
    _hs = 0;
    if (_speed != 0) {
        // At 100 kt and 30 degrees up this gives 84.4 ft/s vertically and 146.2 ft/s horizontally.
        vs = std::sin(_elevationAngle * kFDegToRad) * _speed * kKtToFps;
        _hs = std::cos(_elevationAngle * kFDegToRad) * _speed * kKtToFps;
    }
    _northFps = std::cos(_azimuth * kFDegToRad) * _hs;
    _eastFps = std::sin(_azimuth * kFDegToRad) * _hs;
    // These stand in for unusable degree lengths. The length of a degree of longitude shrinks to
    // nothing at the poles, so its floor of 1 ft keeps the division below finite.
    const double ftPerDegLat = _ftPerDegLat > 0 ? _ftPerDegLat : 364000;
    const double ftPerDegLon = _ftPerDegLon > 1 ? _ftPerDegLon : 1;
    // 8. Wind.
    if (_wind) {
        // Without a manager the last wind values stay in force.
        if (AVAIManager* manager = getManager()) {
            _windFromNorth = manager->getWindFromNorth();
            _windFromEast = manager->getWindFromEast();
        }
    } else
        _windFromNorth = _windFromEast = 0;
    // 9. External force and ground contact.
    double fv = 0, fh = 0, forceElevation = 0, normal = 0;
    double forceNorth = 0, forceEast = 0, frictionNorth = 0, frictionEast = 0;
    if (_externalForce && _mass > 0) {
        KSPropertyNode* force = globalNode(_forcePath);
        const double f = force ? force->getDoubleValue("force-lb", 0) : 0;
        forceElevation = force ? force->getDoubleValue("force-elevation-deg", 0) : 0;
        const double a = force ? force->getDoubleValue("force-azimuth-deg", 0) : 0;
        fv = std::sin(forceElevation * kFDegToRad) * f;
        fh = std::cos(forceElevation * kFDegToRad) * f;
        double dynamic = 0;
        // An object that reports impacts skips ground contact and is left to checkTerrainImpact().
        // queryGround() must stand before the height and solidity tests, since it refreshes both.
        if (!_reportImpact && queryGround(10000) && _heightAgl <= _groundOffset + 0.1 && _solid) {
            // The ground carries the weight less any upward pull, never less than nothing: 2 slugs
            // weigh 64.3 lb, so a 50 lb lift leaves 14.3 lb. This load sets the friction and later
            // cancels gravity.
            normal = std::max(0.0, _mass * kSlugToLb - fv);
            KSGeod g = _pos;
            g.setElevationM(_groundElevM + _groundOffset * 0.3048);
            moveTo(g);
            // A descent becomes a bounce at half the speed: -10 ft/s turns into +5.
            if (vs < 0)
                vs = -0.5 * vs;
            // s is the grip that must be overcome. With a 100 lb load and a factor of 1 it is 62
            // lb: a 50 lb pull at 3 ft/s or less leaves the object held still, while a 70 lb pull
            // moves it against 58.9 lb of sliding friction.
            const double s = 0.62 * normal * _frictionFactor;
            if (fh <= s && _hs <= 5) {
                _hs = fh = _northFps = _eastFps = 0;
            } else
                dynamic = 0.95 * s;
            // The position step applies the wind as drift, which would push an object resting on
            // the ground along.
            _windFromNorth = _windFromEast = 0;
        }
        forceNorth = std::cos(a * kFDegToRad) * fh / _mass * dt;
        forceEast = std::sin(a * kFDegToRad) * fh / _mass * dt;
        const double back = (_hdg < 180 ? _hdg + 180 : _hdg - 180) * kFDegToRad;
        frictionNorth = std::cos(back) * dynamic / _mass * dt;
        frictionEast = std::sin(back) * dynamic / _mass * dt;
    }
    const double north = _northFps + forceNorth + frictionNorth;
    const double east = _eastFps + forceEast + frictionEast;
    // 10, 11. Horizontal and vertical speed.
    _hs = std::sqrt(north * north + east * east);
    if (_hs <= 1e-5)
        _hs = 0;
    const double g = Environment::Gravity::instance()->getGravity(_pos);
    const double up = _mass > 0 ? (fv + normal) / _mass : 0;
    // Gravity is converted to ft/s² and opposed by buoyancy and by the upward force per slug. On
    // the ground with less lift than weight, fv + normal equals the weight, so that term is 32.174
    // ft/s² and offsets standard gravity.
    vs -= (g * kMToFt - _buoyancy - up) * dt;
    if (std::fabs(vs) <= 1e-5)
        vs = 0;
    _vs = vs;
    // 12. Position; the altitude in feet follows it, for the atmosphere and the depth test.
    if (_slavedLoad) {
        // The load takes its place from the aircraft, so the north, east and vertical speeds do
        // not move it; they still feed the speed and angles below.
        placeSlavedLoad();
    } else {
        KSGeod pos = _pos;
        // The wind is named by where it comes from, hence the subtraction: 50 ft/s north against
        // 20 from the north covers 30 ft/s over the ground. It shifts the position but is not
        // added to _speed, which stays relative to the air.
        pos.setLatitudeDeg(pos.getLatitudeDeg() + (north - _windFromNorth) / ftPerDegLat * dt);
        pos.setLongitudeDeg(pos.getLongitudeDeg() + (east - _windFromEast) / ftPerDegLon * dt);
        pos.setElevationM(pos.getElevationM() + vs * dt * 0.3048);
        moveTo(pos);
    }
    // 13, 14. Speed and flight path.
    _speed = (vs != 0 || _hs != 0) ? std::sqrt(vs * vs + _hs * _hs) / kKtToFps : 0;
    // atan2 also covers zero horizontal speed: falling straight down gives -90 degrees and no
    // motion gives 0. For the azimuth, 10 north and 10 west give -45, stored as 315.
    _elevationAngle = std::atan2(vs, _hs) * kFRadToDeg;
    _azimuth = std::atan2(east, north) * kFRadToDeg;
    if (_azimuth < 0)
        _azimuth += 360;
    // 15. Stabilisation. Without a force there is nothing to stabilise against: the pitch stays.
    const double k = dt / (dt + 0.9);
    // The attitude follows the flight path with a lag whose time constant is 0.9 s: at dt = 0.1
    // the weight k is 0.1, so a pitch of 10 over a level path becomes 9.
    if (_aeroStabilised) {
        _pitch = (1 - k) * _pitch + k * _elevationAngle;
        smoothHeading(_azimuth, dt, 0.9);
    } else if (_forceStabilised && _externalForce && _mass > 0) {
        // The pitch aims at the angle whose cosine is horizontal force over weight: half the
        // weight gives 60 degrees and no horizontal pull gives 90. The clamp keeps acos valid when
        // the pull exceeds the weight, and the force's own elevation is the lower limit.
        const double target = std::max(forceElevation, std::acos(std::clamp(fh / (_mass * kSlugToLb), -1.0, 1.0)) * kFRadToDeg);
        _pitch = k * target + (1 - k) * _pitch;
        smoothHeading(_azimuth, dt, 0.9);
    }
    // 16. Reports.
    if (_reportImpact && !_impactReported)
        checkTerrainImpact();
    if (_reportCollision && !_collisionReported)
        checkCollision();
    // 17. Depth.
    if (_altitude < -1000 && _life != -1)
        _delete = true;
}

// A load on a line hangs at the object's offsets in the user aircraft's axes, measured from
// the aircraft itself (measured from the load's own last position, each step would move it by
// its offsets once more), the load offset below that point; it rests on solid ground where the
// ground is higher than where it would hang.
void AVAIBallistic::placeSlavedLoad()
{
    AVAIManager* manager = getManager();
    const KSGeod user = theGlobalState ? theGlobalState->getAircraftPosition() : KSGeod();
    setOffsetPoint(user, manager ? manager->getUserHeading() : 0, manager ? manager->getUserPitch() : 0,
                   manager ? manager->getUserRoll() : 0);
    KSGeod pos = _offsetPos;
    // The offset is added to the elevation, so a load hangs lower with a negative value: -20 ft
    // puts it 6.096 m below the hitch.
    pos.setElevationM(_offsetPos.getElevationM() + _loadOffset * 0.3048);
    moveTo(pos);
    // The move above must come first because the query measures from the object's own position.
    if (queryGround(10000) && _heightAgl <= _groundOffset + 0.1 && _solid) {
        pos.setElevationM(_groundElevM + _groundOffset * 0.3048);
        moveTo(pos);
        _heightAgl = _groundOffset;
    }
}

namespace {
// The parent's frame, kept for the next object that asks about the same parent in the same
// place and attitude: a formation of many on one parent turns it once a frame (main thread
// only), and turns its members' points back into positions from the parent's own.
struct ParentFrame {
    // NaN compares unequal to everything, so the first lookup always builds the frame. The
    // assignment in parentFrame() lists its values in member order; reordering these fields would
    // break it.
    double lon = NAN, lat = NAN, elev = NAN, hdg = NAN, pitch = NAN, roll = NAN;
    KSVec3<double> cart{0, 0, 0};
    KSQuat<double> turn;
    KSNearGeodetic near{KSGeod()};
};

// The reference points at one shared static that the next different parent or pose overwrites, so
// use it at once and do not store it.
const ParentFrame& parentFrame(const KSGeod& position, double hdg, double pitch, double roll)
{
    static ParentFrame last;
    const double lon = position.getLongitudeRad(), lat = position.getLatitudeRad(), elev = position.getElevationM();
    if (lon != last.lon || lat != last.lat || elev != last.elev || hdg != last.hdg || pitch != last.pitch ||
        roll != last.roll) {
        // Builds the local horizon orientation first and applies the attitude inside it; the
        // product is not commutative.
        const KSQuat<double> local = KSQuat<double>::fromLonLat(lon, lat);
        const KSQuat<double> body = KSQuat<double>::fromYawPitchRoll(hdg * kDegToRad, pitch * kDegToRad, roll * kDegToRad);
        last = {lon, lat, elev, hdg, pitch, roll, KSGeodesy::geodToCart(position), local * body, KSNearGeodetic(position)};
    }
    return last;
}

/// The earth-centred point at body offsets (m: x ahead, y right, z down) in a parent's frame.
KSVec3<double> pointIn(const ParentFrame& frame, double x, double y, double z)
{
    return frame.cart + frame.turn.rotate(KSVec3<double>(x, y, z));
}
} // namespace

KSVec3<double> AVAIBallistic::setOffsetPoint(const KSGeod& position, double hdg, double pitch, double roll)
{
    // The point is near the parent: its position comes from the parent's (to within a few
    // nanometres of KSGeodesy::cartToGeod's).
    const ParentFrame& frame = parentFrame(position, hdg, pitch, roll);
    // The z offset counts upwards while the body axis points down, hence the minus: 10 ft up
    // becomes z = -3.048 m.
    const KSVec3<double> cart = pointIn(frame, _xOffset * 0.3048, _yOffset * 0.3048, -_zOffset * 0.3048);
    _offsetPos = frame.near.toGeod(cart);
    return cart;
}

namespace {
// With c = 0 the value jumps to the target, and with dt = 0 and a positive c it stays. The test
// covers both being zero, which would otherwise give 0/0. With dt equal to c, 10 moves halfway to
// a target of 20, giving 15.
double blend(double value, double target, double dt, double c)
{
    const double k = dt + c != 0 ? dt / (dt + c) : 1;
    return (1 - k) * value + k * target;
}
} // namespace

void AVAIBallistic::smoothPitch(double target, double dt, double c) { _pitch = blend(_pitch, target, dt, c); }
void AVAIBallistic::smoothRoll(double target, double dt, double c) { _roll = blend(_roll, target, dt, c); }
void AVAIBallistic::smoothHeight(double target, double dt, double c) { _smoothedHeight = blend(_smoothedHeight, target, dt, c); }
void AVAIBallistic::smoothSpeed(double target, double dt, double c) { _smoothedSpeed = blend(_smoothedSpeed, target, dt, c); }

void AVAIBallistic::smoothOffsets(double dt, double c)
{
    _xOffset = blend(_xOffset, _tgtXOffset, dt, c);
    _yOffset = blend(_yOffset, _tgtYOffset, dt, c);
    _zOffset = blend(_zOffset, _tgtZOffset, dt, c);
}

bool AVAIBallistic::readParentPosition()
{
    if (!_parent)
        return false;
    _parentPos = KSGeod::fromDegM(_pLon->getDoubleValue(), _pLat->getDoubleValue(), _pAlt->getDoubleValue() * 0.3048);
    return true;
}

// Computes the point afresh from the user aircraft and leaves _offsetPos alone, unlike
// setOffsetPoint().
KSVec3<double> AVAIBallistic::hitchPointCart() const
{
    const AVAIManager* manager = getManager();
    const KSGeod user = theGlobalState ? theGlobalState->getAircraftPosition() : KSGeod();
    return offsetPointCart(user, manager ? manager->getUserHeading() : 0, manager ? manager->getUserPitch() : 0,
                           manager ? manager->getUserRoll() : 0);
}

double AVAIBallistic::distanceToHitchFt() const { return length(hitchPointCart() - getCartesianPos()) * kMToFt; }

// Positive when the hitch is above the object: 30 ft higher over a distance of 60 ft gives 30
// degrees. The height comes from _offsetPos, so that must have been stored by setOffsetPoint() or
// stepSlaved() beforehand. Coinciding points give 0 instead of a division by zero.
double AVAIBallistic::elevationToHitchDeg() const
{
    const double d = length(hitchPointCart() - getCartesianPos());
    if (d < 1.1754943508222875e-38)
        return 0;
    return std::asin(std::clamp((_offsetPos.getElevationM() - _pos.getElevationM()) / d, -1.0, 1.0)) * kRadToDeg;
}

double AVAIBallistic::bearingToHitchDeg() const { return KSGeodesy::courseDeg(_pos, _offsetPos); }

double AVAIBallistic::userElevationFromHitchDeg() const
{
    const KSGeod user = theGlobalState ? theGlobalState->getAircraftPosition() : KSGeod();
    const KSVec3<double> userCart = KSGeodesy::geodToCart(user);
    const double d = length(userCart - hitchPointCart());
    if (d < 1.1754943508222875e-38)
        return 0;
    return std::asin(std::clamp((user.getElevationM() - _offsetPos.getElevationM()) / d, -1.0, 1.0)) * kRadToDeg;
}

double AVAIBallistic::userRelativeBearingDeg() const
{
    const KSGeod user = theGlobalState ? theGlobalState->getAircraftPosition() : KSGeod();
    double r = KSGeodesy::courseDeg(_offsetPos, user) - _hdg;
    if (!std::isfinite(r))
        return 0;
    // Wraps into a half turn on each side: a course of 10 with a heading of 350 gives -340, then
    // -160 after the shift, 200 after the correction, and finally 20 degrees to the right.
    r = std::fmod(r + 180, 360);
    if (r < 0)
        r += 360;
    return r - 180;
}

void AVAIBallistic::smoothHeading(double target, double dt, double c)
{
    // dt + c must not be 0 here. The target is moved by a full turn when the short way crosses
    // north: from 350 to 10 it becomes 370, and half the way gives 360; from 10 to 350 it becomes
    // -10, and half the way gives 0.
    const double k = dt / (dt + c);
    double reciprocal = _hdg - 180;
    if (reciprocal < 0)
        reciprocal = _hdg + 180;
    if (target < reciprocal && target < _hdg && _hdg > 180)
        _hdg = (1 - k) * _hdg + k * (target + 360);
    else if (target > reciprocal && target > _hdg && _hdg <= 180)
        _hdg = (1 - k) * _hdg + k * (target - 360);
    else
        _hdg = (1 - k) * _hdg + k * target;
}

void AVAIBallistic::checkTerrainImpact()
{
    // Asking from 100 m above the object lets the ground be found even when this step has carried
    // the object below the surface.
    if (queryGround(_pos.getElevationM() + 100) && _heightAgl <= 0) {
        KS_LOG(KS_AI, KS_DEBUG, "AIBallistic: terrain impact material " << _materialName);
        // The material is published before reportImpact() writes the report node, so a listener on
        // that node finds it in place.
        if (KSPropertyNode* node = getProps())
            node->setStringValue("material/name", _materialName);
        _impactReported = true;
        reportImpact(_groundElevM, nullptr);
        if (_life == -1)
            _invisible = true;
        else if (_subID == 0)
            _delete = true;
    }
}

void AVAIBallistic::checkCollision()
{
    AVAIManager* manager = getManager();
    if (!manager)
        return;
    // A hit neither deletes nor hides the object. It flies on, and the flag stops further
    // collision reports and an expiry report.
    if (const AVAIBase* hit = manager->calcCollision(_altitude, getLatitude(), getLongitude(), _fuseRange)) {
        reportImpact(_pos.getElevationM(), hit);
        _collisionReported = true;
    }
}

void AVAIBallistic::expire()
{
    _expiryReported = true;
    reportImpact(_pos.getElevationM(), nullptr);
    if (_life == -1)
        _invisible = true;
    else if (_subID == 0)
        _delete = true;
}

// A null hit is reported as "terrain", which includes the end of a life; the elevation passed in
// is the ground's for an impact and the object's own otherwise.
void AVAIBallistic::reportImpact(double elevationM, const AVAIBase* hit)
{
    KSPropertyNode* node = getProps();
    if (node) {
        KSPropertyNode* impact = node->getNode("impact", true);
        impact->setStringValue("type", hit ? hit->getTypeString() : "terrain");
        impact->setDoubleValue("longitude-deg", getLongitude());
        impact->setDoubleValue("latitude-deg", getLatitude());
        impact->setDoubleValue("elevation-m", elevationM);
        impact->setDoubleValue("heading-deg", _hdg);
        impact->setDoubleValue("pitch-deg", _pitch);
        impact->setDoubleValue("roll-deg", _roll);
        impact->setDoubleValue("speed-mps", _speed * 0.5144444444444445);
    }
    KS_LOG(KS_AI, KS_DEBUG, "AIBallistic: object impact " << getName() << " lon " << getLongitude() << " lat "
                                                         << getLatitude() << " sec " << _lifeTimer);
    // Written last, because the changed path is the signal: whoever reacts to it can read a
    // completed "impact" subtree.
    if (node && _impactReportNode)
        _impactReportNode->setStringValue(node->getPath(false));
}

KSVec3<double> AVAIBallistic::offsetPointCart(const KSGeod& position, double hdg, double pitch, double roll) const
{
    return pointIn(parentFrame(position, hdg, pitch, roll), _xOffset * 0.3048, _yOffset * 0.3048, -_zOffset * 0.3048);
}

void AVAIBallistic::trackMovement(double dt, const KSGeod& position)
{
    // The earth-centred point by the sums of KSGeodesy::geodToCart (WGS84), whose sines and
    // cosines serve the next step as the horizon where it begins.
    constexpr double kA = 6378137.0, kE2 = 0.00669437999014133;
    const double h = position.getElevationM();
    const double sinLat = std::sin(position.getLatitudeRad());
    // n is the ellipsoid's radius of curvature in the prime vertical, 6378137 m at the equator and
    // about 6399594 m at the poles. The z sum takes kE2 * n off to account for the flattening.
    const double n = kA / std::sqrt(1.0 - kE2 * sinLat * sinLat);
    const double cosLat = std::cos(position.getLatitudeRad());
    const double sinLon = std::sin(position.getLongitudeRad());
    const double cosLon = std::cos(position.getLongitudeRad());
    const KSVec3<double> cart((h + n) * cosLat * cosLon, (h + n) * cosLat * sinLon, (h + n - kE2 * n) * sinLat);
    trackMovement(dt, position, cart, {sinLat, cosLat, sinLon, cosLon});
}

void AVAIBallistic::trackMovement(double dt, const KSGeod& position, const KSVec3<double>& cart, const Horizon& horizon)
{
    const KSVec3<double> step = cart - _prevCart;
    const double d2 = step.length2(), d = std::sqrt(d2);
    // Knots and feet per second per metre of the step over a frame of dt, for every object
    // that steps over the same dt (main thread only).
    static double frameDt = NAN, ktPerM = 0;
    // NaN forces the first computation. At dt = 0.05 s one metre is worth 38.88 kt, so a 5 m step
    // reads 194.4 kt.
    if (dt != frameDt) {
        frameDt = dt;
        ktPerM = dt > 0 ? 1.9438444924406046 / dt : 0;
    }
    // The first step has nothing to measure from, and a zero step no time: both read 0.
    const double perM = _tracked && dt > 0 ? ktPerM : 0;
    _speed = d * perM;
    // The climb is the step's rise (never more than the step): the vertical and horizontal
    // speeds come from it directly, the flight path angle, its arc sine over the step, when
    // asked for.
    const double dh = (_tracked && d >= 1.1754943508222875e-38) ? position.getElevationM() - _prevOffsetPos.getElevationM() : 0.0;
    // A 5 m step that rises 3 m leaves 4 m horizontally; over 0.05 s that is 196.9 ft/s up and
    // 262.5 ft/s along. Limiting the rise to the step length keeps the square root and the later
    // arc sine in range.
    const double up = std::clamp(dh, -d, d);
    _pendingTrack.rise = up;
    _pendingTrack.length = d;
    _pendingTrack.path = true;
    _vs = up * perM * kKtToFps;
    _hs = std::sqrt(std::max(0.0, d2 - up * up)) * perM * kKtToFps;
    _pendingTrack.course = false;
    // Below 0.1 kt the direction of the step means little, so the heading serves as course. An
    // object's first step reads speed 0 and therefore also takes that branch, never using the
    // unset previous horizon.
    if (_speed > 0.1 && d <= 1000) {
        // The course of a step of a frame: the step's direction in the horizon of where it
        // began, which for a step of a frame is the geodesic's initial course to within a
        // thousandth of a degree, at a fraction of the geodesic's cost; the north and east
        // speeds share the direction.
        const Horizon& p = _prevHorizon;
        const double north = -p.sinLat * p.cosLon * step.x() - p.sinLat * p.sinLon * step.y() + p.cosLat * step.z();
        const double east = -p.sinLon * step.x() + p.cosLon * step.y();
        _pendingTrack.course = true;
        _pendingTrack.north = north;
        _pendingTrack.east = east;
        const double across = std::sqrt(north * north + east * east);
        // Scales the direction to _hs so the components agree with the horizontal speed: 3 north
        // and 4 east at 10 ft/s give 6 and 8. A purely vertical step has no direction, so the
        // whole of _hs goes north, matching a course of 0.
        const double perAcross = across > 0 ? _hs / across : 0;
        _northFps = across > 0 ? north * perAcross : _hs;
        _eastFps = across > 0 ? east * perAcross : 0;
    } else {
        if (_speed > 0.1) {
            // Longer steps take the geodesic.
            double course = 0, back = 0, distance = 0;
            KSGeodesy::inverse(_prevOffsetPos, position, course, back, distance);
            _azimuth = course;
        } else
            _azimuth = _hdg;
        _northFps = std::cos(_azimuth * kFDegToRad) * _hs;
        _eastFps = std::sin(_azimuth * kFDegToRad) * _hs;
    }
    // The previous values are replaced last, since the step, rise and course above are measured
    // from them.
    _prevCart = cart;
    _prevOffsetPos = position;
    _prevHorizon = horizon;
    _tracked = true;
}

// Const because the getters call it; the results are mutable caches. Code that reads _azimuth or
// _elevationAngle directly must call this first, and code that sets them must clear the matching
// pending flag.
void AVAIBallistic::settleTrack() const
{
    if (_pendingTrack.path) {
        // A nonzero rise was limited to the step length, so the length cannot be zero in this
        // division. A rise of 3 over 5 gives 36.9 degrees.
        const double rise = _pendingTrack.rise != 0 ? std::clamp(_pendingTrack.rise / _pendingTrack.length, -1.0, 1.0) : 0.0;
        _elevationAngle = rise != 0 ? std::asin(rise) * kRadToDeg : 0;
        _pendingTrack.path = false;
    }
    if (_pendingTrack.course) {
        const double course = std::atan2(_pendingTrack.east, _pendingTrack.north) * kRadToDeg;
        _azimuth = course < 0 ? course + 360 : course;
        _pendingTrack.course = false;
    }
}

void AVAIBallistic::stepSlaved(double dt)
{
    if (_invisible)
        return;
    KSGeod parentPos;
    double hdg, pitch, roll, speed;
    if (_parent) {
        readParentPosition();
        parentPos = _parentPos;
        hdg = _pHdg->getDoubleValue();
        pitch = _pPitch->getDoubleValue();
        roll = _pRoll->getDoubleValue();
        speed = _pSpeed->getDoubleValue();
    } else {
        AVAIManager* manager = getManager();
        parentPos = theGlobalState ? theGlobalState->getAircraftPosition() : KSGeod();
        hdg = manager ? manager->getUserHeading() : 0;
        pitch = manager ? manager->getUserPitch() : 0;
        roll = manager ? manager->getUserRoll() : 0;
        speed = manager ? manager->getUserSpeed() : 0;
    }
    _offsetPos = KSGeodesy::cartToGeod(offsetPointCart(parentPos, hdg, pitch, roll));
    _noRoll = false;
    // The parent's speed lasts only in _tgtSpeed: trackMovement() below replaces _speed with the
    // one measured from the move.
    _speed = _tgtSpeed = speed;
    _hdg = _tgtHeading = hdg;
    _pitch = _tgtPitch = pitch + _pitchOffset;
    _roll = _tgtRoll = roll + _rollOffset;
    moveTo(_offsetPos);
    // Must follow the heading assignment, because a step too slow to have a course falls back on
    // _hdg.
    trackMovement(dt, _offsetPos);
    // Held at zero while slaved, so the life counts from the release.
    _lifeTimer = 0;
    if (_contentsNode)
        _contentsLb = _contentsNode->getDoubleValue("level-lbs", 0);
    _impactReported = false;
    // Kept current while slaved, so the object leaves with the contents it had at release, even
    // though free flight then empties the source tank: 500 lb plus 143.5 lb gives 20 slugs.
    _mass = (_weight + _contentsLb) / kSlugToLb;
}
