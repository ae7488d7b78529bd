/*
 * Turns the motion messages of a remote pilot into the position, speed, climb and attitude of an
 * AI object. Each sample kept goes into a short buffer, and the newest one sets the state
 * directly, without interpolation. The climb alone looks back over the whole buffer. Property
 * values travel by id, so an id has to be registered with its path before a sample carrying it
 * arrives.
 */
#include "src/AIModel/peers/ai_multiplayer.hpp"

#include "src/AIModel/manager/ai_manager.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/math/quat.hpp"
#include "keelson/props/property_handle.hpp"

#include <algorithm>
#include <cmath>

namespace {

// Read while an object is constructed, so a later change of the property reaches new peers only.
// Without a property tree the answer is false.
bool hotPeers()
{
    KSPropertyNode* root = keelson::PropertyHandleBase::getDefaultRoot();
    return root && root->getBoolValue("/sim/multiplay/hot", false);
}

} // namespace

AVAIMultiplayer::AVAIMultiplayer() : AVAIBase(otMultiplayer, hotPeers()) {}

bool AVAIMultiplayer::init(SearchOrder)
{
    // The multiplayer manager shows the peer's model; the object only publishes its state.
    initModel();
    return true;
}

void AVAIMultiplayer::bind() { AVAIBase::bind(); }

void AVAIMultiplayer::update(double dt)
{
    AVAIBase::update(dt);
    if (AVAIManager* manager = getManager())
        updateRadarValues(manager->radarView());
}

void AVAIMultiplayer::addPropertyId(uint32_t id, const std::string& path)
{
    // Without a subtree the id stays unregistered, and its values are dropped later.
    if (KSPropertyNode* node = getProps())
        _propertyIds[id] = node->getNode(path, true);
}

void AVAIMultiplayer::addMotionInfo(AVMotionInfo& motion, int64_t stamp)
{
    // Taken before the age check, so even a sample that is then dropped counts as a sign of life.
    _lastTimestamp = stamp;
    if (!_samples.empty() && motion.time < _samples.back().time)
        return;
    _samples.push_back(std::move(motion));
    // A moved-from list has no guaranteed content; clearing it makes it surely empty.
    motion.properties.clear();
    while (_samples.size() > kMaxSamples)
        _samples.pop_front();
    const AVMotionInfo& m = _samples.back();
    const KSGeod g = KSGeodesy::cartToGeod(m.position);
    setGeodPos(g);
    // Its speed (the body velocity's length) and its climb over the samples kept, which
    // traffic displays and collision avoidance read.
    constexpr double kMpsToKt = 3600.0 / 1852.0;
    const double speed = double(m.linearVel.length()) * kMpsToKt;
    if (std::isfinite(speed))
        _speed = speed;
    const AVMotionInfo& oldest = _samples.front();
    // A single sample is both oldest and newest, so the climb keeps its former value and nothing
    // is divided by zero. A rise of 30.48 m over 2 s gives 50 ft/s.
    if (m.time > oldest.time)
        _vs = (g.getElevationM() - KSGeodesy::cartToGeod(oldest.position).getElevationM()) / 0.3048 /
              (m.time - oldest.time);
    // The attitude in the local horizontal frame: the sample's earth-centred orientation
    // seen from the frame at its position.
    const KSQuat<double> local = KSQuat<double>::fromLonLat(g.getLongitudeRad(), g.getLatitudeRad());
    const KSQuat<double> body(m.orientation.x(), m.orientation.y(), m.orientation.z(), m.orientation.w());
    // Negating x, y and z conjugates the local frame's rotation, which undoes it and leaves the
    // attitude against the horizon.
    const KSQuat<double> hpr = KSQuat<double>(-local.x(), -local.y(), -local.z(), local.w()) * body;
    const double x = hpr.x(), y = hpr.y(), z = hpr.z(), w = hpr.w();
    // Dividing by the squared length gives the right angles for a quaternion that isn't of unit
    // length; 1 stands in for an all-zero one.
    const double n = hpr.length2() > 0 ? hpr.length2() : 1;
    constexpr double kRadToDeg = 57.29577951308232;
    const double heading = std::atan2(2 * (w * z + x * y), n - 2 * (y * y + z * z)) * kRadToDeg;
    _hdg = heading < 0 ? heading + 360 : heading;
    // Rounding can push the sine just past 1, where asin would give NaN.
    _pitch = std::asin(std::clamp(2 * (w * y - z * x) / n, -1.0, 1.0)) * kRadToDeg;
    _roll = std::atan2(2 * (w * x + y * z), n - 2 * (x * x + y * y)) * kRadToDeg;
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
