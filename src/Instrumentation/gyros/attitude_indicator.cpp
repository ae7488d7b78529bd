/*
 * Turns suction and the aircraft's attitude into the pitch and roll of an artificial horizon.
 * init() fetches the nodes and settings and must run before update(), which uses the nodes
 * unchecked. An uncaged update with finite inputs drives the gyro, shifts the roll target by the
 * tumble if enabled, lags the internal attitude towards the target and adds the run-down error.
 * Internal attitude and tumble are kept in the property tree between frames, so outside writes to
 * them take effect.
 */
#include "src/Instrumentation/gyros/attitude_indicator.hpp"

#include "src/Instrumentation/airdata/airdata_input.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cmath>

AttitudeIndicator::AttitudeIndicator(const KSPropertyNode* config)
    : _name(avgyro::configName(config, "attitude-indicator")), _number(avgyro::configNumber(config)),
      _suctionPath(config ? config->getStringValue("suction", "/systems/vacuum/suction-inhg") : "/systems/vacuum/suction-inhg")
{
    _check.setOwner("attitude indicator " + _name);
}

void AttitudeIndicator::init()
{
    KSPropertyNode* node = avgyro::instrumentNode(_name, _number);
    KSPropertyNode* config = node->getChild("config", 0, true);
    _tumbleFlag = config->getChild("tumble-flag", 0, true);
    _caged = node->getChild("caged-flag", 0, true);
    _tumbleNorm = node->getChild("tumble-norm", 0, true);
    _internalPitch = node->getChild("internal-pitch-deg", 0, true);
    _internalRoll = node->getChild("internal-roll-deg", 0, true);
    _indicatedPitch = node->getChild("indicated-pitch-deg", 0, true);
    _indicatedRoll = node->getChild("indicated-roll-deg", 0, true);
    _pitch = avGetNode("/orientation/pitch-deg", true);
    _roll = avGetNode("/orientation/roll-deg", true);
    _suction = avairdata::inputNode(_suctionPath, "/systems/vacuum/suction-inhg");

    if (const KSPropertyNode* n = config->getChild("spin-thresh")) {
        const double threshold = n->getDoubleValue();
        // The threshold is a divisor in update(): zero cannot be used, and infinity, which passes
        // the first test, would turn the error into NaN.
        if (threshold > 0 && std::isfinite(threshold)) {
            _spinThreshold = threshold;
        } else {
            // Set again here because an earlier init() may have stored another value.
            _spinThreshold = 0.8;
            KS_LOG(KS_INSTRUMENTS, KS_WARN, "attitude indicator " << _name << ": spin-thresh " << n->getStringValue()
                                                                 << " must be above 0; 0.8 is used");
        }
    }
    if (const KSPropertyNode* n = config->getChild("max-roll-error-deg"))
        _maxRollError = n->getDoubleValue();
    if (const KSPropertyNode* n = config->getChild("max-pitch-error-deg"))
        _maxPitchError = n->getDoubleValue();
    reinit();
}

void AttitudeIndicator::reinit()
{
    if (_internalRoll) {
        _internalRoll->setDoubleValue(0.0);
        _internalPitch->setDoubleValue(0.0);
    }
    _gyro.reset();
}

void AttitudeIndicator::bind() { _ties.tie(_name, _number, _gyro); }

void AttitudeIndicator::unbind() { _ties.untie(); }

void AttitudeIndicator::update(double dt)
{
    // Returning here leaves the rotor's spin as it was; on release the lag starts from level with
    // that spin.
    if (_caged->getBoolValue()) {
        _internalRoll->setDoubleValue(0.0);
        _internalPitch->setDoubleValue(0.0);
        return;
    }
    const double suction = _suction->getDoubleValue();
    double roll = _roll->getDoubleValue();
    const double pitch = _pitch->getDoubleValue();
    double tumble = _tumbleNorm->getDoubleValue();
    const double internalRoll = _internalRoll->getDoubleValue();
    const double internalPitch = _internalPitch->getDoubleValue();
    // Checked before the gyro or any node is changed: the internal angles feed back into the next
    // frame, so a single NaN would stay in them.
    if (!_check.all({{dt, "time step"}, {suction, "suction"}, {roll, "roll"}, {pitch, "pitch"}, {tumble, "tumble norm"},
                     {internalRoll, "internal roll"}, {internalPitch, "internal pitch"}}))
        return;

    _gyro.setPower(suction / 5.0);
    _gyro.update(dt);
    const double spin = _gyro.spin();
    // The sixth power makes the response fall off early: spin 0.9 gives 0.53, spin 0.5 only 0.016.
    const double responsiveness = std::pow(spin, 6);

    if (_tumbleFlag->getBoolValue()) {
        // The step grows with the square of the excess bank and takes its sign: 67.5 degrees gives
        // 0.25, 90 gives 1. A larger tumble already present is kept.
        if (std::fabs(roll) > 45) {
            double step = (std::fabs(roll) - 45) / 45;
            step *= step;
            if (roll < 0)
                step = -step;
            if (std::fabs(step) > std::fabs(tumble))
                tumble = step;
            tumble = std::clamp(tumble, -1.0, 1.0);
        }
        // Full tumble takes 300 s to recover. A remainder no larger than one step is left alone,
        // so it cannot swing past zero.
        const double recovery = dt / 300;
        if (tumble < -recovery)
            tumble += recovery;
        else if (tumble > recovery)
            tumble -= recovery;
        roll += tumble * 45;
        _tumbleNorm->setDoubleValue(tumble);
    }

    const double newRoll = avGetLowPass(internalRoll, roll, responsiveness);
    const double newPitch = avGetLowPass(internalPitch, pitch, responsiveness);
    _internalRoll->setDoubleValue(newRoll);
    _internalPitch->setDoubleValue(newPitch);

    double rollError = 0, pitchError = 0;
    if (spin <= _spinThreshold) {
        // Squared, so the error starts gently: at threshold 0.8 and spin 0.4 the factor is 0.25,
        // by default 10 degrees of roll and 3 of pitch. Only the indicated values receive it, so
        // it does not build up through the lag.
        double factor = (_spinThreshold - spin) / _spinThreshold;
        factor *= factor;
        rollError = factor * _maxRollError;
        pitchError = factor * _maxPitchError;
    }
    _indicatedRoll->setDoubleValue(newRoll + rollError);
    _indicatedPitch->setDoubleValue(newPitch + pitchError);
}
