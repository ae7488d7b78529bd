#pragma once
// The vacuum-driven artificial horizon. Its gyro is driven by suction over 5 inHg; the
// display follows the aircraft's pitch and roll through a lag of ratio spin⁶ per update (no
// time step: the lag depends on the frame rate), shows a growing error as the rotor runs down
// below the spin threshold, can be caged (internal attitude held level) and, with
// "config/tumble-flag", tumbles beyond 45° of bank and recovers at 1/300 a second.
//
//   element child  default
//   "name"         "attitude-indicator"
//   "number"       0
//   "suction"      "/systems/vacuum/suction-inhg"
//
// Under the instrument node's "config": "spin-thresh" (0.8; zero or less is refused with a
// warning), "max-roll-error-deg" (40) and "max-pitch-error-deg" (12), read once at init.
//
// Threads: main thread only, inside the instruments' update.

#include "src/Instrumentation/gyros/gyro.hpp"

#include "keelson/structure/subsystem.hpp"

class AttitudeIndicator : public KSSubsystem
{
public:
    explicit AttitudeIndicator(const KSPropertyNode* config);
    void init() override;
    /// Levels the internal attitude and stops the rotor.
    void reinit() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;

private:
    std::string _name;
    int _number;
    std::string _suctionPath;
    Gyro _gyro;
    avgyro::GyroProperties _ties;
    avgyro::FiniteCheck _check;
    double _spinThreshold = 0.8;
    double _maxRollError = 40.0;
    double _maxPitchError = 12.0;
    KSPropertyNode_ptr _tumbleFlag, _caged, _tumbleNorm, _internalPitch, _internalRoll, _indicatedPitch,
        _indicatedRoll, _pitch, _roll, _suction;
};
