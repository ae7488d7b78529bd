#pragma once
// The air-data and vacuum plumbing that the pressure and gyro instruments depend on:
//
//   PitotSystem   total pressure at the tube: isentropic below Mach 1, behind a normal shock
//                 above it ("measured-total-pressure-inhg"); outside its cone of flow angles
//                 the tube reads static pressure.
//   StaticSystem  the static port: ambient pressure plus an optional position error that grows
//                 with Mach number and flow angle, through a first-order lag.
//   VacuumSystem  the suction of an engine-driven pump from the fastest of its rpm sources,
//                 limited by what the ambient pressure allows; never below 0.
//
// Each works under "/systems/" + name with index number and only while its "serviceable"
// node reads true (a node without a value reads false). Pressures are in inHg. The update
// reads and writes held nodes only: no lookup by path after init.
//
// Threads: main thread only, inside the fdm group's update.

#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <optional>
#include <string>
#include <vector>

/// What the three share: the configured name and number, the root node and the nodes of
/// "serviceable" and the flight state.
class AVAirSystemBase : public KSSubsystem
{
public:
    const std::string& systemName() const { return _systemName; }
    int number() const { return _number; }

protected:
    AVAirSystemBase(const KSPropertyNode* config, const char* defaultName, const std::string& source);
    /// The root, "serviceable" (with the configuration's preset) and the ambient pressure.
    void takeCommonNodes();

    std::string _systemName;
    int _number = 0;
    std::optional<bool> _presetServiceable;  // the configuration's "serviceable", written at init into a node without a value
    KSPropertyNode_ptr _root;
    KSPropertyNode_ptr _serviceable;
    KSPropertyNode_ptr _pressure;  // "/environment/pressure-inhg"
};

class PitotSystem : public AVAirSystemBase
{
public:
    explicit PitotSystem(const KSPropertyNode* config, const std::string& source = "");
    void init() override;
    void update(double dt) override;

    double stallCosine() const { return _stallCos; }

private:
    double _stallCos;
    KSPropertyNode_ptr _mach, _alpha, _beta, _total, _measured;
};

class StaticSystem : public AVAirSystemBase
{
public:
    explicit StaticSystem(const KSPropertyNode* config, const std::string& source = "");
    void init() override;
    /// The port pressure becomes the ambient pressure.
    void reinit() override;
    void update(double dt) override;

    double tau() const { return _tau; }
    double errorFactor() const { return _errorFactor; }
    int type() const { return _type; }

private:
    double _tau;
    double _errorFactor;
    int _type;
    KSPropertyNode_ptr _mach, _alpha, _beta, _port;
};

class VacuumSystem : public AVAirSystemBase
{
public:
    explicit VacuumSystem(const KSPropertyNode* config, const std::string& source = "");
    void init() override;
    /// Suction becomes 0.
    void reinit() override;
    void update(double dt) override;

    /// The pump's suction at `rpm` under the ambient pressure `inhg`: 5.39 − 1/(rpm·0.00111),
    /// limited to inhg·rpm/(rpm + 4875) and never below 0.
    static double suction(double rpm, double inhg);

private:
    double _scale;
    std::vector<std::string> _rpmPaths;
    std::vector<KSPropertyNode_ptr> _rpm;
    KSPropertyNode_ptr _suction;
};
