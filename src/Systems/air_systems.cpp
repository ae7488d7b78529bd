/*
 * Three subsystems turn flight state and engine speed into total, static and suction pressures
 * held in property nodes. Their constructors only read the configuration; init() must run before
 * update(), since it fetches the nodes that update() uses without checking them. The shared base
 * supplies the root node, "serviceable" and the ambient pressure. The pitot and vacuum results are
 * worked out afresh in each update, whereas the static port also depends on the value it wrote the
 * time before.
 */
#include "src/Systems/air_systems.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/whitelist.hpp"
#include "keelson/props/node_reads.hpp"
#include "src/Systems/system_config.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kDegToRad = 0.017453292519943295;

/// VacuumSystem::suction(), inline in the frame's update.
[[gnu::always_inline]] inline double pumpSuction(double rpm, double inhg)
{
    // The test on rpm keeps a stopped pump from dividing by zero. At 29.92 inHg and 2400 rpm the
    // pump gives about 5.01 and the limit 9.87, so the pump decides; at 600 rpm they are 3.89 and
    // 3.28, so the limit does.
    const double pump = rpm > 0 ? 5.39 - 1 / (rpm * 0.00111) : 0;
    const double limit = std::max(0.0, inhg * rpm / (rpm + 4875));
    // Below about 167 rpm the pump formula turns negative: a pump that barely turns sucks nothing.
    return std::max(0.0, std::min(pump, limit));
}

} // namespace

AVAirSystemBase::AVAirSystemBase(const KSPropertyNode* config, const char* defaultName, const std::string& source)
{
    // The optional stays empty when the configuration has no "serviceable", which
    // takeCommonNodes() tells apart from a configured false.
    if (const KSPropertyNode* preset = config ? config->getChild("serviceable") : nullptr)
        _presetServiceable = preset->getBoolValue();
    _systemName = config ? config->getStringValue("name", defaultName) : defaultName;
    _number = avsystems::integer(config, "number", 0, source);
}

void AVAirSystemBase::takeCommonNodes()
{
    _root = avsystems::systemRoot(_systemName, _number);
    _serviceable = _root->getChild("serviceable", 0, true);
    // A value already in the node wins over the preset.
    if (_presetServiceable && !_serviceable->hasValue())
        _serviceable->setBoolValue(*_presetServiceable);
    _pressure = avGetNode("/environment/pressure-inhg", true);
}

// ---- Pitot -------------------------------------------------------------------------------------

PitotSystem::PitotSystem(const KSPropertyNode* config, const std::string& source)
    : AVAirSystemBase(config, "pitot", source),
      _stallCos(std::cos(avsystems::number(config, "stall-deg", 60, source) * kDegToRad))
{
}

void PitotSystem::init()
{
    takeCommonNodes();
    _mach = avGetNode("/velocities/mach", true);
    _alpha = avGetNode("/orientation/alpha-deg", true);
    _beta = avGetNode("/orientation/side-slip-deg", true);
    _total = _root->getChild("total-pressure-inhg", 0, true);
    _measured = _root->getChild("measured-total-pressure-inhg", 0, true);
    // A configured angle between 90 and 270 degrees has a negative cosine. Flow from behind could
    // then pass the cone test in update(), where squaring would turn it into ram pressure, so 60
    // degrees (cosine 0.5) replaces it.
    if (_stallCos < 0)
        _stallCos = std::cos(1.0471975511965976);
}

void PitotSystem::update(double)
{
    // An unserviceable tube leaves both outputs at their last values.
    if (!keelson::boolOf(_serviceable.get()))
        return;
    const double p = keelson::doubleOf(_pressure.get());
    const double mach = keelson::doubleOf(_mach.get());
    const double beta = keelson::doubleOf(_beta.get()), alpha = keelson::doubleOf(_alpha.get());
    const double d = std::fabs(std::cos(beta * kDegToRad)) * std::cos(alpha * kDegToRad);
    double total = p;
    double measured = p;
    if (d > _stallCos) {
        const double m2 = mach * mach;
        // Only the part of the flow along the tube counts. Mach 0.5 straight ahead gives 1.05 to
        // the power 3.5, about 1.186 times ambient.
        total = p * std::pow(1 + 0.2 * m2 * d * d, 3.5);
        // Both formulas give about 1.893 times ambient at Mach 1 head-on, so the reading does not
        // jump there.
        measured = mach <= 1 ? total
                             : p * std::pow(1.2 * m2, 3.5) * std::pow(1.1666666666666667 * m2 - 0.16666666666666669, -2.5);
    }
    _total->setDoubleValue(total);
    _measured->setDoubleValue(measured);
}

// ---- Static ------------------------------------------------------------------------------------

StaticSystem::StaticSystem(const KSPropertyNode* config, const std::string& source)
    : AVAirSystemBase(config, "static", source),
      _tau(std::max(0.0, avsystems::number(config, "tau", 1, source))),
      _errorFactor(avsystems::number(config, "error-factor", 0, source)),
      _type(avsystems::integer(config, "type", 0, source))
{
}

void StaticSystem::init()
{
    takeCommonNodes();
    _mach = avGetNode("/velocities/mach", true);
    _alpha = avGetNode("/orientation/alpha-deg", true);
    _beta = avGetNode("/orientation/side-slip-deg", true);
    _port = _root->getChild("pressure-inhg", 0, true);
    _errorFactor = std::clamp(_errorFactor, 0.0, 1.0);
    // Starts the lag from ambient pressure instead of whatever the node held.
    reinit();
}

void StaticSystem::reinit()
{
    if (_port)
        _port->setDoubleValue(keelson::doubleOf(_pressure.get()));
}

void StaticSystem::update(double dt)
{
    if (!keelson::boolOf(_serviceable.get()))
        return;
    double p = keelson::doubleOf(_pressure.get());
    // The port node is itself the memory of the lag: a value written there from elsewhere becomes
    // the next starting point.
    const double p0 = keelson::doubleOf(_port.get());
    if (_type == 1 || _type == 2) {
        const double beta = keelson::doubleOf(_beta.get()) * kDegToRad;
        double d;
        if (_type == 1) {
            d = std::sin(beta);
        } else {
            const double c = std::cos(beta) * std::cos(keelson::doubleOf(_alpha.get()) * kDegToRad);
            // Sine of the whole flow angle; rounding can push c * c just above 1, and the square
            // root would then be NaN.
            d = std::sqrt(std::max(0.0, 1 - c * c));
        }
        const double mach = keelson::doubleOf(_mach.get());
        p += (std::pow(1 + 0.2 * mach * mach * d * d, 3.5) * p - p) * _errorFactor;
    }
    // A tau of 0 means no lag, and skipping the filter also avoids the division.
    if (_tau > 0)
        p = avGetLowPass(p0, p, dt / _tau);
    _port->setDoubleValue(p);
}

// ---- Vacuum ------------------------------------------------------------------------------------

VacuumSystem::VacuumSystem(const KSPropertyNode* config, const std::string& source)
    : AVAirSystemBase(config, "vacuum", source), _scale(avsystems::number(config, "scale", 1, source))
{
    if (config)
        for (const KSPropertyNode_ptr& rpm : config->getChildren("rpm"))
            _rpmPaths.emplace_back(rpm->getStringValue());
}

void VacuumSystem::init()
{
    takeCommonNodes();
    // A repeated init() would otherwise add each source again.
    _rpm.clear();
    for (const std::string& path : _rpmPaths) {
        try {
            _rpm.emplace_back(avGetNode(path, true));
        } catch (const std::string& error) {
            // A malformed path costs only this source; the others still drive the pump.
            KS_LOG(KS_SYSTEMS, KS_ALERT, "vacuum " << _systemName << ": bad rpm source '" << path << "': " << error);
        }
    }
    _suction = _root->getChild("suction-inhg", 0, true);
    reinit();
}

void VacuumSystem::reinit()
{
    if (_suction)
        _suction->setDoubleValue(0.0);
}

double VacuumSystem::suction(double rpm, double inhg) { return pumpSuction(rpm, inhg); }

void VacuumSystem::update(double)
{
    if (!keelson::boolOf(_serviceable.get())) {
        _suction->setDoubleValue(0.0);
        return;
    }
    double rpm = 0;
    // Starting from 0 means negative readings, or no sources, leave the pump stopped.
    for (const KSPropertyNode_ptr& source : _rpm)
        rpm = std::max(rpm, keelson::doubleOf(source.get()) * _scale);
    _suction->setDoubleValue(pumpSuction(rpm, keelson::doubleOf(_pressure.get())));
}
