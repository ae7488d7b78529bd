#pragma once
// The three gyroscopic heading indicators, each with its own rotor:
//
//   HeadingIndicator    "heading-indicator": the vacuum directional gyro. Its card follows the
//                       heading through a lag of spin⁶ × 100 per second plus "offset-deg",
//                       which starts at minus the magnetic variation (so the card reads
//                       magnetic) and drifts 15° an hour. Element: "name", "number", "suction".
//   HeadingIndicatorDG  "heading-indicator-dg": the electric directional gyro on
//                       "/systems/electrical/outputs/DG". A slow rotor (below 0.9) lets its
//                       offset cancel heading changes, so the card stands still; the drift
//                       scales with spin⁶; "error-deg" grows in turns above 5 °/s and under
//                       load factors beyond −0.5 … 1.5 g. Publishes the heading-bug and nav 1
//                       course errors. Element: "name", "number" only.
//   HeadingIndicatorFG  "heading-indicator-fg": the flux-gate (slaved) indicator on the same
//                       supply. "off-flag" while unpowered or below spin 0.25; no drift.
//                       Element: "name", "number" only.
//
// The DG and flux-gate indicators warn about any other child of their element and ignore it.
//
// Threads: main thread only, inside the instruments' update.

#include "src/Instrumentation/gyros/gyro.hpp"

#include "keelson/structure/subsystem.hpp"

class HeadingIndicator : public KSSubsystem
{
public:
    explicit HeadingIndicator(const KSPropertyNode* config);
    void init() override;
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
    double _lastHeading = 0;
    KSPropertyNode_ptr _offset, _indicated, _bug, _bugError, _heading, _suction;
};

class HeadingIndicatorDG : public KSSubsystem
{
public:
    explicit HeadingIndicatorDG(const KSPropertyNode* config);
    void init() override;
    void reinit() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;

private:
    std::string _name = "heading-indicator-dg";
    int _number = 0;
    Gyro _gyro;
    avgyro::GyroProperties _ties;
    avgyro::FiniteCheck _check;
    double _lastHeading = 0;
    double _lastIndicated = 0;
    KSPropertyNode_ptr _offset, _indicated, _error, _navError, _align, _bugError, _heading, _yawRate, _g, _volts;
    avgyro::OptionalNode _bug{"/autopilot/settings/heading-bug-deg"};
    avgyro::OptionalNode _selectedRadial{"/instrumentation/nav/radials/selected-deg"};
};

class HeadingIndicatorFG : public KSSubsystem
{
public:
    explicit HeadingIndicatorFG(const KSPropertyNode* config);
    void init() override;
    void reinit() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;

private:
    std::string _name = "heading-indicator-fg";
    int _number = 0;
    Gyro _gyro;
    avgyro::GyroProperties _ties;
    avgyro::FiniteCheck _check;
    double _lastHeading = 0;
    KSPropertyNode_ptr _offset, _indicated, _bugError, _navError, _offFlag, _heading, _volts, _selectedRadial;
    avgyro::OptionalNode _bug{"/autopilot/settings/heading-bug-deg"};
};
