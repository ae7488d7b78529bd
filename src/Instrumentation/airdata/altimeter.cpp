/*
 * Converts static pressure to pressure altitude through a table built once per altimeter, and
 * corrects it for the pilot's setting. The reading and the setting go through the same table and
 * the same lag, each with its own stored altitude, and the indicated altitude is their difference.
 * bind ties the setting and init takes the output nodes; update needs init to have run.
 */
#include "src/Instrumentation/airdata/altimeter.hpp"

#include "src/Environment/atmosphere.hpp"
#include "src/Main/whitelist.hpp"

#include <algorithm>
#include <cmath>

namespace avairdata {

PressureAltitude::PressureAltitude()
{
    for (double h = -1000; h <= 32000;) {
        const auto [p, t] = PT_vs_hpt(h, atmodel::P0, atmodel::T0);
        _entries.emplace_back(p / atmodel::inHg, h / atmodel::foot);
        h += h < 6000 ? 500 : 1000;
    }
    // Pressure falls as the loop climbs, so the entries come out in descending order, while the
    // search in feet needs them ascending.
    std::sort(_entries.begin(), _entries.end());
}

double PressureAltitude::feet(double inhg) const
{
    // Written as a negation so that NaN also ends here, at the table's highest altitude, and never
    // reaches the search.
    if (!(inhg > _entries.front().first))
        return _entries.front().second;
    if (!(inhg < _entries.back().first))
        return _entries.back().second;
    const auto hi = std::upper_bound(_entries.begin(), _entries.end(), inhg,
                                     [](double x, const std::pair<double, double>& e) { return x < e.first; });
    // The end tests leave only pressures strictly inside the table, so hi is neither the first
    // entry nor the end, and lo exists.
    const auto lo = hi - 1;
    return lo->second + (hi->second - lo->second) * (inhg - lo->first) / (hi->first - lo->first);
}

} // namespace avairdata

Altimeter::Altimeter(const KSPropertyNode* config, const std::string& defaultName, double defaultQuantum)
    : _name(config ? config->getStringValue("name", defaultName.c_str()) : defaultName),
      _number(config ? config->getIntValue("number", 0) : 0), _preset(avairdata::serviceablePreset(config)),
      _staticPath(config ? config->getStringValue("static-pressure", "/systems/static/pressure-inhg")
                         : "/systems/static/pressure-inhg"),
      _tau(config ? config->getDoubleValue("tau", 0.1) : 0.1),
      _quantum(config ? config->getDoubleValue("quantum", defaultQuantum) : defaultQuantum),
      _modeC(config ? config->getBoolValue("encode-mode-c", true) : true),
      _modeS(config && config->getBoolValue("encode-mode-s", false))
{
    _check.setOwner("altimeter " + _name);
}

Altimeter::~Altimeter()
{
    // The ties call getters and setters on this object, so they must be gone before it is, even if
    // unbind was not called.
    _tied.Untie();
}

void Altimeter::bind()
{
    KSPropertyNode* node = avairdata::instrumentNode(_name, _number);
    _tied.setRoot(node);
    _tied.Tie("setting-inhg", this, &Altimeter::settingInHg, &Altimeter::assignSettingInHg);
    _tied.Tie("setting-hpa", this, &Altimeter::settingHPa, &Altimeter::assignSettingHPa);
}

void Altimeter::unbind()
{
    _tied.Untie();
}

void Altimeter::init()
{
    KSPropertyNode* node = avairdata::instrumentNode(_name, _number);
    _serviceable = avairdata::serviceableNode(node, _preset);
    _static = avairdata::inputNode(_staticPath, "/systems/static/pressure-inhg");
    _pressureAlt = node->getChild("pressure-alt-ft", 0, true);
    if (_modeC)
        _modeCNode = node->getChild("mode-c-alt-ft", 0, true);
    if (_modeS)
        _modeSNode = node->getChild("mode-s-alt-ft", 0, true);
    _indicated = node->getChild("indicated-altitude-ft", 0, true);
    reinit();
}

void Altimeter::reinit()
{
    // Only the lagged values are cleared; the pilot's setting survives a reinit.
    _raw = 0;
    _settingAltitude = 0;
}

void Altimeter::update(double dt)
{
    if (!_serviceable->getBoolValue())
        return;
    const double ps = _static->getDoubleValue();
    if (!_check.pressure(ps, "static pressure"))
        return;
    // A tau of 0 or less means no lag: 100 is far past the ratio at which the filter jumps to its
    // target. With tau 0.1 a frame of 0.02 s gives 0.2.
    const double ratio = _tau > 0 ? dt / _tau : 100;
    _raw = avGetLowPass(_raw, _table.feet(ps), ratio);
    // Encoded from the pressure altitude, so the pilot's setting has no effect: 5049 ft gives 5000
    // and 5050 ft gives 5100.
    if (_modeCNode)
        _modeCNode->setDoubleValue(roundTo(_raw, 100));
    // Mode S reports in 25 ft steps.
    if (_modeSNode)
        _modeSNode->setDoubleValue(roundTo(_raw, 25));
    // The tied setters accept any number, so an unusable setting is caught here and the last
    // setting altitude stays in force.
    if (std::isfinite(_setting) && _setting > 0)
        _settingAltitude = avGetLowPass(_settingAltitude, _table.feet(_setting), ratio);
    // Rounding comes before the setting is subtracted, so the indicated altitude need not be a
    // multiple of the quantum: with a quantum of 100, a raw 5040 ft and a setting altitude of -270
    // ft show 5000 + 270 = 5270 ft.
    const double pressureAlt = _quantum != 0 ? roundTo(_raw, _quantum) : _raw;
    _pressureAlt->setDoubleValue(pressureAlt);
    _indicated->setDoubleValue(pressureAlt - _settingAltitude);
}
