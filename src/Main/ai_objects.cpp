/*
 * Turns the motion data of remote aircraft into properties under each object's node. An object
 * needs its node before bind() or addPropertyId() can have an effect. The multiplayer peer maps
 * property ids to nodes first, then each motion sample is buffered, converted from earth-centred
 * to geodetic values and filed through that map. The pilot client's aircraft instead caches a
 * fixed list of nodes in bind(), and each position update writes them all by index.
 */
#include "src/Main/ai_objects.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/math/quat.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

const char* AVAIBase::getTypeString() const
{
    switch (_type) {
    case otAircraft: return "aircraft";
    case otShip: return "ship";
    case otCarrier: return "carrier";
    case otMultiplayer: return "multiplayer";
    case otSwift: return "swift";
    default: return "null";
    }
}

void AVAIMultiplayer::bind()
{
    // The callsign is copied only here, so a later setCallSign() does not reach the node until the
    // object is bound again.
    if (KSPropertyNode* node = getProps())
        node->setStringValue("callsign", _callsign);
}

void AVAIMultiplayer::addPropertyId(uint32_t id, const std::string& path)
{
    // Without a node the id is not registered, and addMotionInfo() then skips its values.
    // Registering an id again redirects it to the new path.
    if (KSPropertyNode* node = getProps())
        _propertyIds[id] = node->getNode(path, true);
}

void AVAIMultiplayer::addMotionInfo(AVMotionInfo& motion, int64_t stamp)
{
    // Recorded before the age test, so a sample that arrives too late still updates the stamp.
    _lastTimestamp = stamp;
    // With a last kept time of 12.0, a sample of 11.9 is dropped and its values stay with the
    // caller, while another of 12.0 is appended.
    if (!_samples.empty() && motion.time < _samples.back().time)
        return;
    _samples.push_back(std::move(motion));
    // A moved-from container has no guaranteed content; clearing it makes the caller's list
    // reliably empty. From here on the values must be read from the buffered sample.
    motion.properties.clear();
    while (_samples.size() > kMaxSamples)
        _samples.pop_front();
    const AVMotionInfo& m = _samples.back();
    const KSGeod g = KSGeodesy::cartToGeod(m.position);
    _latitudeDeg = g.getLatitudeDeg();
    _longitudeDeg = g.getLongitudeDeg();
    setCartesianPos(m.position);
    KSPropertyNode* node = getProps();
    if (!node)
        return;
    node->setDoubleValue("position/latitude-deg", _latitudeDeg);
    node->setDoubleValue("position/longitude-deg", _longitudeDeg);
    node->setDoubleValue("position/altitude-ft", g.getElevationM() / 0.3048);
    // The attitude in the local horizontal frame: the sample's earth-centred orientation
    // seen from the frame at its position.
    const KSQuat<double> local = KSQuat<double>::fromLonLat(g.getLongitudeRad(), g.getLatitudeRad());
    const KSQuat<double> body(m.orientation.x(), m.orientation.y(), m.orientation.z(), m.orientation.w());
    // Negating the vector part gives the conjugate, which for a unit quaternion is the inverse, so
    // the product is the body's rotation relative to the local frame.
    const KSQuat<double> hpr = KSQuat<double>(-local.x(), -local.y(), -local.z(), local.w()) * body;
    const double x = hpr.x(), y = hpr.y(), z = hpr.z(), w = hpr.w();
    // Scaling by the squared length lets the formulas below accept a quaternion that is not of
    // unit length. An all-zero one uses 1 instead, which avoids a division by zero and gives
    // angles of 0.
    const double n = hpr.length2() > 0 ? hpr.length2() : 1;
    constexpr double kRadToDeg = 57.29577951308232;
    const double heading = std::atan2(2 * (w * z + x * y), n - 2 * (y * y + z * z)) * kRadToDeg;
    // atan2 yields -180 to 180 degrees, so a heading of -90 is written as 270.
    node->setDoubleValue("orientation/true-heading-deg", heading < 0 ? heading + 360 : heading);
    // Rounding can push the sine slightly past 1, where asin would return NaN; the clamp makes
    // that 90 degrees.
    node->setDoubleValue("orientation/pitch-deg", std::asin(std::clamp(2 * (w * y - z * x) / n, -1.0, 1.0)) * kRadToDeg);
    node->setDoubleValue("orientation/roll-deg", std::atan2(2 * (w * x + y * z), n - 2 * (x * x + y * y)) * kRadToDeg);
    for (const AVMPPropertyValue& v : m.properties) {
        auto it = _propertyIds.find(v.id);
        if (it == _propertyIds.end())
            continue;
        KSPropertyNode* target = it->second.get();
        switch (v.type) {
        case mp::MP_BOOL: target->setBoolValue(v.intValue != 0); break;
        case mp::MP_INT:
        case mp::MP_LONG: target->setIntValue(v.intValue); break;
        case mp::MP_FLOAT:
        case mp::MP_DOUBLE: target->setFloatValue(v.floatValue); break;
        default: target->setStringValue(v.text); break;
        }
    }
}

AVAISwiftAircraft::AVAISwiftAircraft(const std::string& callsign, const std::string& modelString)
    : AVAIBase(otSwift, 0), _callsign(callsign)
{
    // The match's leading slash is kept: "/data/Aircraft/ufo/ufo.xml" becomes
    // "/Aircraft/ufo/ufo.xml".
    const size_t at = modelString.find("/Aircraft/");
    _modelPath = at == std::string::npos ? "INVALID_PATH" : modelString.substr(at);
    setName(callsign);
}

void AVAISwiftAircraft::updatePosition(const KSGeod& position, double pitchDeg, double rollDeg, double headingDeg,
                                       double speedKt, bool positionValid)
{
    _latitudeDeg = position.getLatitudeDeg();
    _longitudeDeg = position.getLongitudeDeg();
    _altitudeFt = position.getElevationM() * 3.2808398950131235;
    _pitch = pitchDeg;
    _roll = rollDeg;
    _heading = headingDeg;
    // The base class has its own private heading, which getHeading() returns; the member set above
    // is the one write() uses. Both must be set.
    setHeading(headingDeg);
    _speedKt = speedKt;
    _positionValid = positionValid;
    write();
}

double AVAISwiftAircraft::getGroundElevation(const KSGeod& position) const
{
    if (!_positionValid)
        return std::numeric_limits<double>::quiet_NaN();
    AVScenery* scenery = theGlobalState ? theGlobalState->getScenery() : nullptr;
    if (!scenery)
        return 0.0;
    double elevation = 0;
    // Only the longitude and latitude are taken from the caller; the height passed in has no
    // influence on the result.
    const KSGeod probe = KSGeod::fromRadM(position.getLongitudeRad(), position.getLatitudeRad(), 9144.0);
    if (!scenery->get_elevation_m(probe, elevation, nullptr))
        return std::numeric_limits<double>::quiet_NaN();
    return elevation;
}

namespace {
// What the subtree of a remote aircraft shows, in the order write() fills it.
const char* const kSwiftShown[] = {"position/latitude-deg",        "position/longitude-deg",
                                   "position/altitude-ft",         "orientation/pitch-deg",
                                   "orientation/roll-deg",         "orientation/true-heading-deg",
                                   "controls/target-pitch-deg",    "controls/target-roll-deg",
                                   "controls/target-heading-deg",  "velocities/true-airspeed-kt",
                                   "controls/target-speed-kt"};
} // namespace

void AVAISwiftAircraft::bind()
{
    KSPropertyNode* node = getProps();
    if (!node)
        return;
    node->setStringValue("callsign", _callsign);
    node->setStringValue("sim/model/path", _modelPath);
    // Clearing first keeps the list at its expected length when the object is bound again;
    // otherwise write() would stop writing.
    _shown.clear();
    for (const char* path : kSwiftShown)
        _shown.emplace_back(node->getNode(path, true));
}

// The subtree shows the position, the attitude and the speed with their targets.
void AVAISwiftAircraft::write()
{
    // Before bind() the list is empty and the update stays in the members; it shows with the first
    // updatePosition() after binding.
    if (_shown.size() != std::size(kSwiftShown))
        return;
    // Must match kSwiftShown in order and length, since the loop pairs them by index: entries 3
    // and 6 both take _pitch, as the attitude and as its target. A path added there without a
    // value here would read past this array.
    const double values[] = {_latitudeDeg, _longitudeDeg, _altitudeFt, _pitch,   _roll,   _heading,
                             _pitch,       _roll,         _heading,    _speedKt, _speedKt};
    for (size_t i = 0; i < _shown.size(); ++i)
        _shown[i]->setDoubleValue(values[i]);
}
