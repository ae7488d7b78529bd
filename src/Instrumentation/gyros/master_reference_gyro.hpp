#pragma once
// The master reference gyro: one electric rotor, rated at 24 V on
// "/systems/electrical/outputs/MRG", supplying roll, pitch, heading and the three rates to the
// cockpit displays. A first lag of spin⁶ per update (frame-rate dependent, as the unit's own),
// an erection error of 10° after a reset that erects away at 1/5.94 °/s (twice that with
// "fast-erect") and grows again in turns above 5 °/s or outside −0.5 … 1.5 g, a large error
// below spin 0.8, then a second lag of "responsiveness" per second. "off-flag" while unpowered
// or below spin 0.25. "heading-source" true takes the true heading, else the magnetic one.
// Nothing runs until "/sim/fdm-initialized". The heading output is not wrapped (364° stays).
//
//   element child  default
//   "name"         "master-reference-gyro"
//   "number"       0
//
// Threads: main thread only, inside the instruments' update.

#include "src/Instrumentation/gyros/gyro.hpp"

#include "keelson/structure/subsystem.hpp"

class MasterReferenceGyro : public KSSubsystem
{
public:
    explicit MasterReferenceGyro(const KSPropertyNode* config);
    void init() override;
    void reinit() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;

private:
    std::string _name;
    int _number;
    Gyro _gyro;
    avgyro::GyroProperties _ties;
    avgyro::FiniteCheck _check;
    // first stage
    double _lastRoll = 0, _lastPitch = 0, _lastHeading = 0, _yawRate = 0, _g = 1, _rollRate = 0, _pitchRate = 0;
    // second stage
    double _outRoll = 0, _outPitch = 0, _outHeading = 0, _outPitchRate = 0, _outRollRate = 0, _outHeadingRate = 0;
    double _erectionError = 10;
    avgyro::OptionalNode _bug{"/autopilot/settings/heading-bug-deg"};
    KSPropertyNode_ptr _rollNode, _pitchNode, _headingNode, _headingMagNode, _rollRateNode, _pitchRateNode, _yawRateNode,
        _gNode, _volts, _offFlag, _headingSource, _fastErect, _responsiveness, _indRoll, _indPitch, _indHdg, _indRollRate,
        _indPitchRate, _indHdgRate, _bugError, _fdmInitialized;
};
