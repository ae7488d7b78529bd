/*
 * Turns an aircraft's property root into the parts of a position sample, converting degrees and
 * feet to radians and metres on the way. findTableNodes() establishes which table paths exist,
 * valueOf() reads one such node in its row's type, and fillMotion() supplies the motion those
 * values travel with. Nothing is kept between calls.
 */
#include "src/MultiPlayer/mp_sample.hpp"

#include "keelson/math/geod.hpp"

#include <cmath>

namespace mp {

void fillMotion(const KSPropertyNode* root, bool moving, AVMotionInfo& m)
{
    constexpr double kDegToRad = 0.017453292519943295;
    const double lon = root->getDoubleValue("position/longitude-deg", 0.0) * kDegToRad;
    const double lat = root->getDoubleValue("position/latitude-deg", 0.0) * kDegToRad;
    const double alt = root->getDoubleValue("position/altitude-ft", 0.0) * 0.3048;
    // The conversion takes radians and metres: 1000 ft arrives here as 304.8.
    m.position = KSVec3<double>::fromGeod(KSGeod::fromRadM(lon, lat, alt));
    const KSQuat<float> local = KSQuat<float>::fromLonLat(float(lon), float(lat));
    const KSQuat<float> hpr = KSQuat<float>::fromYawPitchRoll(
        float(root->getDoubleValue("orientation/heading-deg", 0.0) * M_PI / 180),
        float(root->getDoubleValue("orientation/pitch-deg", 0.0) * M_PI / 180),
        float(root->getDoubleValue("orientation/roll-deg", 0.0) * M_PI / 180));
    // The local frame is the left factor and the attitude within it the right one; quaternion
    // products do not commute, so swapping them gives another orientation.
    m.orientation = local * hpr;
    if (moving) {
        m.linearVel = KSVec3<float>(float(root->getDoubleValue("velocities/uBody-fps", 0.0) * 0.3048),
                                    float(root->getDoubleValue("velocities/vBody-fps", 0.0) * 0.3048),
                                    float(root->getDoubleValue("velocities/wBody-fps", 0.0) * 0.3048));
        m.angularVel = KSVec3<float>(float(root->getDoubleValue("orientation/p-body", 0.0)),
                                     float(root->getDoubleValue("orientation/q-body", 0.0)),
                                     float(root->getDoubleValue("orientation/r-body", 0.0)));
    } else {
        // Written out even when standing still, so that a motion used before keeps no old
        // velocities.
        m.linearVel = KSVec3<float>();
        m.angularVel = KSVec3<float>();
    }
    m.linearAccel = KSVec3<float>();
    m.angularAccel = KSVec3<float>();
}

AVMPPropertyValue valueOf(const AVMPPropertyDef& def, const KSPropertyNode* node)
{
    AVMPPropertyValue v;
    v.id = def.id;
    v.type = def.type;
    switch (def.type) {
    case MP_BOOL:
    case MP_INT:
    case MP_LONG:
        v.intValue = node->getIntValue();
        break;
    case MP_STRING:
    case MP_UNSPECIFIED:
        v.text = node->getStringValue();
        v.hasText = !v.text.empty();
        break;
    default:
        v.floatValue = node->getFloatValue();
        break;
    }
    return v;
}

void findTableNodes(KSPropertyNode* root, std::map<uint32_t, KSPropertyNode_ptr>& nodes)
{
    for (const AVMPPropertyDef& d : mpPropertyTable()) {
        // A row found earlier keeps its node, so calling this again with the same map only adds
        // paths that have appeared since.
        if (nodes.count(d.id))
            continue;
        if (KSPropertyNode* n = root->getNode(d.path, false))
            nodes.emplace(d.id, n);
    }
}

} // namespace mp
