#pragma once
// The electric turn indicator (turn coordinator). The needle reads yaw rate / 3 + roll rate
// / 20 (1 is a standard-rate turn, 3 °/s), limited to ±2.5, scaled by the rotor's state so
// that a stopped gyro rests at −2.5, and lagged with a two-second time constant. The rotor is
// rated at 12 V, fed from "/systems/electrical/outputs/turn-coordinator" with the element's
// "electrical" index.
//
//   element child  default
//   "name"         "turn-indicator"
//   "number"       0
//   "electrical"   0
//
// Threads: main thread only, inside the instruments' update.

#include "src/Instrumentation/gyros/gyro.hpp"

#include "keelson/structure/subsystem.hpp"

class TurnIndicator : public KSSubsystem
{
public:
    explicit TurnIndicator(const KSPropertyNode* config);
    void init() override;
    /// Centres the smoothed needle value and stops the rotor.
    void reinit() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;

private:
    Gyro _gyro;
    double _lastRate = 0;
    std::string _name;
    int _number;
    int _electrical;
    avgyro::GyroProperties _ties;
    avgyro::FiniteCheck _check;
    KSPropertyNode_ptr _rollRate, _yawRate, _volts, _rate;
};
