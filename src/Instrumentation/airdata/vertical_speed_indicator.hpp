#pragma once
// The two rate-of-climb instruments:
//
//   VerticalSpeedIndicator      a closed case breathing through a calibrated leak: the case
//                               pressure follows the static pressure with a physical lag and
//                               the needle shows the square root of their difference.
//   InstVerticalSpeedIndicator  turns the rate of change of the ambient pressure into a climb
//                               rate through two fixed atmosphere tables and a short lag, and
//                               keeps its rate through frames in which the sea-level pressure
//                               changes (weather is not shown as a climb); frozen, nothing moves.
//
// Both work only while "serviceable" reads true; no power test. Unusable pressures keep the
// last indication (logged once).
//
// Threads: main thread only, inside the instruments' update in the fdm group.

#include "src/Instrumentation/airdata/airdata_input.hpp"

#include "keelson/props/props.hpp"
#include "keelson/structure/interp_table.hpp"
#include "keelson/structure/subsystem.hpp"

#include <optional>
#include <string>

class VerticalSpeedIndicator : public KSSubsystem
{
public:
    explicit VerticalSpeedIndicator(const KSPropertyNode* config);
    /// Takes the nodes, then reinit.
    void init() override;
    /// The case takes the static pressure and the outside temperature's density; no flow.
    void reinit() override;
    void update(double dt) override;

    double casePressure() const { return _casePressure; }
    double leakFlow() const { return _leakFlow; }

private:
    std::string _name;
    int _number;
    std::optional<bool> _preset;  // the element\'s "serviceable"
    std::string _staticPath, _temperaturePath;
    double _casePressure = 101325.0, _caseMass = 0, _caseDensity = 0, _leakFlow = 0;
    avairdata::InputCheck _check;
    KSPropertyNode_ptr _serviceable, _static, _temperature, _fpm, _mps, _kts;
};

class InstVerticalSpeedIndicator : public KSSubsystem
{
public:
    explicit InstVerticalSpeedIndicator(const KSPropertyNode* config);
    /// Takes the nodes only: the first update compares with the construction's 29.92 inHg.
    void init() override;
    /// Takes the present pressures as the last ones; the rate starts from 0.
    void reinit() override;
    void update(double dt) override;

private:
    std::string _name;
    int _number;
    std::optional<bool> _preset;  // the element\'s "serviceable"
    double _lastPressure = 29.92, _lastSeaLevel = 29.92, _rate = 0;
    KSInterpTable _drop, _gradient;
    avairdata::InputCheck _check;
    KSPropertyNode_ptr _serviceable, _freeze, _pressure, _seaLevel, _fps, _fpm;
};
