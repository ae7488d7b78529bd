#pragma once
// The pitot-static airspeed indicator. From a pitot system's total pressure and a static
// system's pressure it shows the indicated airspeed through a short lag (ratio dt·50, so frames
// longer than 0.1 s jump to the target); with the outside temperature and the air density it
// gives the true airspeed and the indicated Mach number; with "has-overspeed-indicator" it
// gives the maximum allowable airspeed, an indicated limit that becomes a Mach limit above a
// threshold pressure altitude.
//
// Works only while "serviceable" reads true (a node without a value reads false); no power
// test. Unusable pressures keep the last indication (logged once). The update reads and writes
// held nodes only.
//
// Threads: main thread only, inside the instruments' update in the fdm group.

#include "src/Instrumentation/airdata/airdata_input.hpp"

#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <functional>
#include <optional>
#include <string>

class AirspeedIndicator : public KSSubsystem
{
public:
    explicit AirspeedIndicator(const KSPropertyNode* config);

    /// Takes the nodes; with the overspeed indicator creates the limit properties; takes the
    /// outside temperature from the environment manager when there is one.
    void init() override;
    /// "indicated-speed-kt" = 0.
    void reinit() override;
    void update(double dt) override;

    /// Where the outside temperature (°C) comes from; without one, Mach and true airspeed are
    /// not computed. init sets the environment manager's when there is one.
    void setTemperatureSource(std::function<double()> source) { _temperature = std::move(source); }

    /// The indicated airspeed in knots of an impact pressure in inHg (0 for none or less).
    static double indicatedKnots(double impactInHg);

private:
    void updateTrueSpeedAndMach(double total, double ambient);

    std::string _name;
    int _number;
    std::optional<bool> _preset;  // the element\'s "serviceable"
    std::string _totalPath, _staticPath, _altPath;
    bool _overspeed;
    double _iasLimit, _machLimit, _altThreshold;
    std::function<double()> _temperature;
    avairdata::InputCheck _check;

    KSPropertyNode_ptr _serviceable, _total, _static, _density, _pressureAlt;
    KSPropertyNode_ptr _indicated, _trueSpeed, _mach, _iasLimitNode, _machLimitNode, _altThresholdNode, _limit;
};
