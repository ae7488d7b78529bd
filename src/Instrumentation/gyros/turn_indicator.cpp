/*
 * Each update feeds the supply volts to the rotor, then shapes the yaw and roll rates by its spin
 * and smooths them into the needle property. init must come first, because update uses the nodes
 * it looks up without testing them.
 */
#include "src/Instrumentation/gyros/turn_indicator.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/whitelist.hpp"

#include <algorithm>

TurnIndicator::TurnIndicator(const KSPropertyNode* config)
    : _name(avgyro::configName(config, "turn-indicator")), _number(avgyro::configNumber(config)),
      _electrical(config ? config->getIntValue("electrical", 0) : 0)
{
    _check.setOwner("turn indicator " + _name);
}

void TurnIndicator::init()
{
    KSPropertyNode* node = avgyro::instrumentNode(_name, _number);
    _rollRate = avGetNode("/orientation/roll-rate-degps", true);
    _yawRate = avGetNode("/orientation/yaw-rate-degps", true);
    _volts = avGetNode("/systems/electrical/outputs/turn-coordinator", std::max(0, _electrical), true);
    _rate = node->getChild("indicated-turn-rate", 0, true);
    reinit();
}

void TurnIndicator::reinit()
{
    _lastRate = 0;
    _gyro.reset();
}

void TurnIndicator::bind() { _ties.tie(_name, _number, _gyro); }

void TurnIndicator::unbind() { _ties.untie(); }

void TurnIndicator::update(double dt)
{
    const double volts = _volts->getDoubleValue();
    const double yaw = _yawRate->getDoubleValue();
    const double roll = _rollRate->getDoubleValue();
    // A refused value ends the step before the rotor or the filter changes, so the needle property
    // keeps its last reading.
    if (!_check.all({{dt, "time step"}, {volts, "supply volts"}, {yaw, "yaw rate"}, {roll, "roll rate"}}))
        return;
    _gyro.setPower(volts / 12);
    _gyro.update(dt);
    const double spin = _gyro.spin();
    const double stopped = 1 - spin;
    const double factor = 1 - stopped * stopped * stopped;
    double rate = std::clamp(yaw / 3 + roll / 20, -2.5, 2.5);
    // Scaling works from the lower stop, not from zero: at spin 0.5 the factor is 0.875, so a rate
    // of 1 becomes 3.5 * 0.875 - 2.5 = 0.5625.
    rate = (rate + 2.5) * factor - 2.5;
    _lastRate = avGetLowPass(_lastRate, rate, dt * 0.5);
    _rate->setDoubleValue(_lastRate);
}
