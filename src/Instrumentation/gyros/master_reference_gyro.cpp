/*
 * Turns attitude, heading and rates from the property tree into the lagged, error-laden values
 * that displays read. Each update spins the rotor, runs a first lag whose strength depends on
 * spin, adds the erection error, runs a second lag and then adds the low-spin errors on output
 * only. The lag states and the erection error persist between frames and are cleared by reinit.
 * init must come before update, since it fetches the nodes and then calls reinit, which writes
 * some of them.
 */
#include "src/Instrumentation/gyros/master_reference_gyro.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/whitelist.hpp"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kErectionRate = 0.16835016835016833;  // 10° in 59.4 s
}

MasterReferenceGyro::MasterReferenceGyro(const KSPropertyNode* config)
    : _name(avgyro::configName(config, "master-reference-gyro")), _number(avgyro::configNumber(config))
{
    _check.setOwner("master reference gyro " + _name);
}

void MasterReferenceGyro::init()
{
    KSPropertyNode* node = avgyro::instrumentNode(_name, _number);
    _rollNode = avGetNode("/orientation/roll-deg", true);
    _pitchNode = avGetNode("/orientation/pitch-deg", true);
    _headingNode = avGetNode("/orientation/heading-deg", true);
    _headingMagNode = avGetNode("/orientation/heading-magnetic-deg", true);
    _rollRateNode = avGetNode("/orientation/roll-rate-degps", true);
    _pitchRateNode = avGetNode("/orientation/pitch-rate-degps", true);
    _yawRateNode = avGetNode("/orientation/yaw-rate-degps", true);
    _gNode = avGetNode("/accelerations/pilot-g", true);
    _volts = avGetNode("/systems/electrical/outputs/MRG", true);
    _fdmInitialized = avGetNode("/sim/fdm-initialized", true);
    _offFlag = node->getChild("off-flag", 0, true);
    _headingSource = node->getChild("heading-source", 0, true);
    _fastErect = node->getChild("fast-erect", 0, true);
    _responsiveness = node->getChild("responsiveness", 0, true);
    _indRoll = node->getChild("indicated-roll-deg", 0, true);
    _indPitch = node->getChild("indicated-pitch-deg", 0, true);
    _indHdg = node->getChild("indicated-hdg-deg", 0, true);
    _indRollRate = node->getChild("indicated-roll-rate-degps", 0, true);
    _indPitchRate = node->getChild("indicated-pitch-rate-degps", 0, true);
    _indHdgRate = node->getChild("indicated-hdg-rate-degps", 0, true);
    _bugError = node->getChild("heading-bug-error-deg", 0, true);
    node->getChild("indicated-mag-hdg-deg", 0, true);
    reinit();
}

void MasterReferenceGyro::reinit()
{
    _lastRoll = _lastPitch = _lastHeading = _yawRate = _rollRate = _pitchRate = 0;
    _outRoll = _outPitch = _outHeading = _outPitchRate = _outRollRate = _outHeadingRate = 0;
    _g = 1.0;
    // Starts at the upper limit of the clamp in update, so each reset needs a full erection.
    _erectionError = 10.0;
    if (_volts) {
        // Reinit also overwrites the supply and load-factor inputs, so anything that sets the
        // volts or the switches by hand must do so afterwards.
        _volts->setDoubleValue(0.0);
        _responsiveness->setDoubleValue(0.75);
        _offFlag->setBoolValue(false);
        _headingSource->setBoolValue(false);
        _fastErect->setBoolValue(false);
        _gNode->setDoubleValue(1.0);
    }
    _gyro.reset();
}

void MasterReferenceGyro::bind() { _ties.tie(_name, _number, _gyro); }

void MasterReferenceGyro::unbind() { _ties.untie(); }

void MasterReferenceGyro::update(double dt)
{
    // Not even the rotor advances before this, so spin-up starts with the flight model.
    if (!_fdmInitialized->getBoolValue())
        return;
    const double volts = _volts->getDoubleValue();
    // Only the chosen heading is read and checked; a bad value in the other one does not stop the
    // update.
    const double heading = _headingSource->getBoolValue() ? _headingNode->getDoubleValue() : _headingMagNode->getDoubleValue();
    const double roll = _rollNode->getDoubleValue();
    const double pitch = _pitchNode->getDoubleValue();
    const double g = _gNode->getDoubleValue();
    const double yawRate = _yawRateNode->getDoubleValue();
    const double pitchRate = _pitchRateNode->getDoubleValue();
    const double rollRate = _rollRateNode->getDoubleValue();
    const double responsiveness = _responsiveness->getDoubleValue();
    if (!_check.all({{dt, "time step"}, {volts, "supply volts"}, {heading, "heading"}, {roll, "roll"}, {pitch, "pitch"},
                     {g, "load factor"}, {yawRate, "yaw rate"}, {pitchRate, "pitch rate"}, {rollRate, "roll rate"},
                     {responsiveness, "responsiveness"}}))
        return;

    _gyro.setPower(volts / 24);
    _gyro.update(dt);
    const double spin = _gyro.spin();
    // Besides freezing the outputs, this keeps spin at 0.25 or more below, so u is never zero and
    // 0.1 / u stays finite, at most about 410.
    if (!(volts > 0) || spin < 0.25) {
        _offFlag->setBoolValue(true);
        return;
    }
    _offFlag->setBoolValue(false);

    const double u = std::pow(spin, 6);
    // The ratio is not scaled by dt: at half spin each update uses 0.5⁶ ≈ 0.016, whatever the
    // frame time.
    _lastRoll = avGetLowPass(_lastRoll, roll, u);
    _lastPitch = avGetLowPass(_lastPitch, pitch, u);
    if (heading - _lastHeading > 180)
        _lastHeading += 360;
    if (heading - _lastHeading < -180)
        _lastHeading -= 360;
    _lastHeading = avGetLowPass(_lastHeading, heading, u);
    _yawRate = avGetLowPass(_yawRate, yawRate, 0.1 / u);
    _g = avGetLowPass(_g, g, 1.5);
    _rollRate = rollRate;
    _pitchRate = pitchRate;

    // Judges the filtered yaw rate and load factor, so a one-frame spike in yaw rate need not
    // count as a turn. Fast erection doubles only the decrease; the growth has one fixed rate.
    if (std::fabs(_yawRate) <= 5 && _g >= -0.5 && _g <= 1.5)
        _erectionError -= dt * kErectionRate * (_fastErect->getBoolValue() ? 2 : 1);
    else
        _erectionError += dt * kErectionRate * 2;
    _erectionError = std::clamp(_erectionError, 0.0, 10.0);

    // The same error goes into all three axes, so an unerected gyro reads up to 10° high in each.
    const double refRoll = _lastRoll + _erectionError;
    const double refPitch = _lastPitch + _erectionError;
    const double refHeading = _lastHeading + _erectionError;

    if (KSPropertyNode* bug = _bug.find()) {
        // Measured against the heading before the low-spin error is added. The reference can pass
        // 360: bug 0 against 364 gives −364, then −4.
        double difference = bug->getDoubleValue() - refHeading;
        if (difference < -180)
            difference += 360;
        if (difference > 180)
            difference -= 360;
        _bugError->setDoubleValue(difference);
    }

    const double r = responsiveness * dt;
    _outRoll = avGetLowPass(_outRoll, refRoll, r);
    _outPitch = avGetLowPass(_outPitch, refPitch, r);
    // Heading skips the second lag; its rate does not.
    _outHeading = refHeading;
    _outRollRate = avGetLowPass(_outRollRate, _rollRate, r);
    _outPitchRate = avGetLowPass(_outPitchRate, _pitchRate, r);
    _outHeadingRate = avGetLowPass(_outHeadingRate, _yawRate, r);

    double rollError = 0, pitchError = 0, headingError = 0;
    // The square starts from zero at 0.8, so the error sets in without a jump. At spin 0.5 the
    // factor is 0.375² ≈ 0.14: about 5.6° of roll, 1.7° of pitch and 19.7° of heading.
    if (spin <= 0.8) {
        double f = (0.8 - spin) / 0.8;
        f *= f;
        rollError = 40 * f;
        pitchError = 12 * f;
        headingError = 140 * f;
    }
    // The spin errors are added here and not fed back into the lags, so they vanish as soon as the
    // rotor recovers.
    _indRoll->setDoubleValue(_outRoll + rollError);
    _indPitch->setDoubleValue(_outPitch + pitchError);
    _indHdg->setDoubleValue(_outHeading + headingError);
    _indPitchRate->setDoubleValue(_outPitchRate);
    _indRollRate->setDoubleValue(_outRollRate);
    _indHdgRate->setDoubleValue(_outHeadingRate);
}
