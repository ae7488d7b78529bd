#include "src/Main/ai_objects.hpp"

#include "keelson/math/geodesy.hpp"

const char* AVAIBase::getTypeString() const
{
    switch (_type) {
    case otAircraft: return "aircraft";
    case otShip: return "ship";
    case otCarrier: return "carrier";
    case otMultiplayer: return "multiplayer";
    default: return "null";
    }
}

void AVAIMultiplayer::bind()
{
    if (KSPropertyNode* node = getProps())
        node->setStringValue("callsign", _callsign);
}

void AVAIMultiplayer::addPropertyId(uint32_t id, const std::string& path)
{
    if (KSPropertyNode* node = getProps())
        _propertyIds[id] = node->getNode(path, true);
}

void AVAIMultiplayer::addMotionInfo(AVMotionInfo& motion, int64_t stamp)
{
    _lastTimestamp = stamp;
    if (!_samples.empty() && motion.time < _samples.back().time)
        return;
    _samples.push_back(std::move(motion));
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
