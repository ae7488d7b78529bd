/*
 * Derives speed and drift angle from body-axis velocity, and a ball position from pilot
 * accelerations, and publishes them as properties. Each class looks up its nodes in init, which
 * must run before update reads through them. GSDI recomputes its outputs from scratch, while
 * SlipSkidBall uses its output node as the filter's memory.
 */
#include "src/Instrumentation/airdata/drift_and_slip.hpp"

#include "src/Instrumentation/airdata/airdata_input.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/whitelist.hpp"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kFpsToKt = 0.5924838012958963;
}

GSDI::GSDI(const KSPropertyNode* config)
    : _name(config ? config->getStringValue("name", "gsdi") : "gsdi"), _number(config ? config->getIntValue("number", 0) : 0), _preset(avairdata::serviceablePreset(config))
{
}

void GSDI::init()
{
    KSPropertyNode* node = avairdata::instrumentNode(_name, _number);
    _serviceable = avairdata::serviceableNode(node, _preset);
    _u = avGetNode("/velocities/uBody-fps", true);
    _v = avGetNode("/velocities/vBody-fps", true);
    _uKt = node->getChild("drift-u-kt", 0, true);
    _vKt = node->getChild("drift-v-kt", 0, true);
    _speed = node->getChild("drift-speed-kt", 0, true);
    _angle = node->getChild("drift-angle-deg", 0, true);
}

void GSDI::update(double)
{
    if (!_serviceable->getBoolValue())
        return;
    const double u = _u->getDoubleValue() * kFpsToKt;
    const double v = _v->getDoubleValue() * kFpsToKt;
    _uKt->setDoubleValue(u);
    _vKt->setDoubleValue(v);
    _speed->setDoubleValue(std::sqrt(v * v + u * u));
    // atan2 keeps the quadrant and accepts u = 0: u = -50 with v = 0 reads 180 degrees, where a
    // plain v / u would give 0.
    _angle->setDoubleValue(std::atan2(v, u) * 57.29577951308232);
}

SlipSkidBall::SlipSkidBall(const KSPropertyNode* config)
    : _name(config ? config->getStringValue("name", "slip-skid-ball") : "slip-skid-ball"),
      _number(config ? config->getIntValue("number", 0) : 0), _preset(avairdata::serviceablePreset(config))
{
}

void SlipSkidBall::init()
{
    KSPropertyNode* node = avairdata::instrumentNode(_name, _number);
    _serviceable = avairdata::serviceableNode(node, _preset);
    _override = node->getChild("override", 0, true);
    _y = avGetNode("/accelerations/pilot/y-accel-fps_sec", true);
    _z = avGetNode("/accelerations/pilot/z-accel-fps_sec", true);
    _ball = node->getChild("indicated-slip-skid", 0, true);
    reinit();
}

void SlipSkidBall::reinit()
{
    // The node is null until init has run, so an earlier reinit does nothing.
    if (_ball)
        _ball->setDoubleValue(0.0);
}

void SlipSkidBall::update(double dt)
{
    if (!_serviceable->getBoolValue() || _override->getBoolValue())
        return;
    const double y = _y->getDoubleValue();
    const double z = _z->getDoubleValue();
    // The floor of 1 keeps the divisor from reaching zero or changing sign: y = 0.5 with z = -0.2
    // gives 0.5 / 1 * 10 = 5.
    const double target = y / std::max(1.0, -z) * 10;
    // The filter starts from the node's value, so a NaN written once would persist.
    if (std::isfinite(target))
        _ball->setDoubleValue(avGetLowPass(_ball->getDoubleValue(), target, dt));
}
