/*
 * Computes climb rate in two independent ways, one by simulating air leaking from a closed case
 * and one by differencing ambient pressure between frames. The leak-case class carries mass,
 * density, pressure and flow from frame to frame: reinit seeds them as a consistent set, and
 * update applies the stored flow before computing the next one. The instantaneous class carries
 * the last pressures and a filtered rate, and converts pressure change to feet through tables
 * filled in its constructor. In both, init must come first, since reinit and update read through
 * the nodes it fetches.
 */
#include "src/Instrumentation/airdata/vertical_speed_indicator.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/whitelist.hpp"

#include <cmath>
#include <limits>

namespace {

constexpr double kPaPerInHg = 3386.388640341;
constexpr double kCaseVolume = 0.000125;  // m³
constexpr double kLeakArea = 7.853982e-9;  // m²
constexpr double kGasConstant = 287.05;

// Altitude (ft), pressure drop below 29.92 inHg, and the pressure drop over 2952.75591 ft
// (900 m) at that altitude.
constexpr double kAtmosphere[][3] = {
    {0, 0, 3.33},           {2952.76, 3.05, 3.05},  {5905.51, 5.86, 2.81},  {8858.27, 8.41, 2.55},
    {11811.02, 10.74, 2.33}, {14763.78, 12.87, 2.13}, {17716.54, 14.78, 1.91}, {20669.29, 16.55, 1.77},
    {23622.05, 18.13, 1.58}, {26574.8, 19.62, 1.49},  {29527.56, 20.82, 1.2},  {32480.31, 21.96, 1.14},
    {35433.07, 23.01, 1.05}, {38385.83, 23.91, 0.9},  {41338.58, 24.71, 0.8},  {44291.34, 25.4, 0.69},
    {47244.09, 26, 0.6},     {50196.85, 26.51, 0.51}, {53149.61, 26.96, 0.45}, {56102.36, 27.35, 0.39},
    {59055.12, 27.68, 0.33}, {62007.87, 27.98, 0.3},  {64960.63, 28.24, 0.26}, {67913.39, 28.45, 0.21},
    {70866.14, 28.63, 0.18}, {73818.9, 28.81, 0.18},  {76771.65, 28.96, 0.15}, {79724.41, 29.08, 0.12},
    {82677.17, 29.2, 0.12},  {85629.92, 29.29, 0.09}, {88582.68, 29.38, 0.09}, {91535.43, 29.44, 0.06},
    {94488.19, 29.5, 0.06},  {97440.94, 29.56, 0.06}, {100393.7, 29.62, 0.06},
};

} // namespace

// ---- The leak-case indicator ---------------------------------------------------------------------

VerticalSpeedIndicator::VerticalSpeedIndicator(const KSPropertyNode* config)
    : _name(config ? config->getStringValue("name", "vertical-speed-indicator") : "vertical-speed-indicator"),
      _number(config ? config->getIntValue("number", 0) : 0), _preset(avairdata::serviceablePreset(config)),
      _staticPath(config ? config->getStringValue("static-pressure", "/systems/static/pressure-inhg")
                         : "/systems/static/pressure-inhg"),
      _temperaturePath(config ? config->getStringValue("static-temperature", "/environment/temperature-degc")
                              : "/environment/temperature-degc")
{
    _check.setOwner("vertical speed indicator " + _name);
}

void VerticalSpeedIndicator::init()
{
    KSPropertyNode* node = avairdata::instrumentNode(_name, _number);
    _serviceable = avairdata::serviceableNode(node, _preset);
    _static = avairdata::inputNode(_staticPath, "/systems/static/pressure-inhg");
    _temperature = avairdata::inputNode(_temperaturePath, "/environment/temperature-degc");
    _fpm = node->getChild("indicated-speed-fpm", 0, true);
    _mps = node->getChild("indicated-speed-mps", 0, true);
    _kts = node->getChild("indicated-speed-kts", 0, true);
    // This comes last because reinit reads the static pressure and temperature nodes fetched
    // above.
    reinit();
}

void VerticalSpeedIndicator::reinit()
{
    const double ps = _static->getDoubleValue();
    double degc = _temperature->getDoubleValue();
    // A case seeded from an unusable pressure or temperature would hold NaN for good: seed
    // it from the standard day instead and let the leak bring it to the real pressure.
    if (!_check.pressure(ps, "static pressure"))
        _casePressure = 101325.0;
    else
        _casePressure = ps * kPaPerInHg;
    if (!_check.temperature(degc, "outside temperature"))
        degc = 15;
    // The next update removes this flow from the mass before computing a new one, so a leftover
    // value would disturb the fresh case.
    _leakFlow = 0;
    // Ideal gas law, pressure over R times kelvin: 101325 Pa at 15 degrees C gives 101325 /
    // (288.15 * 287.05), about 1.225 kg/m³.
    _caseDensity = _casePressure / ((degc + 273.15) * kGasConstant);
    _caseMass = _caseDensity * kCaseVolume;
}

void VerticalSpeedIndicator::update(double dt)
{
    if (!_serviceable->getBoolValue())
        return;
    const double inhg = _static->getDoubleValue();
    // Mass and pressure are accumulated over frames, so one NaN let through here would stay in
    // them.
    if (!_check.pressure(inhg, "static pressure") || !std::isfinite(dt))
        return;
    const double ps = inhg * kPaPerInHg;
    // A nearly empty case cannot serve as the base for the ratios below. It is seeded again once
    // the static pressure exceeds 1000 Pa; until then the outputs stay as they are.
    if (_casePressure < 0.001) {
        if (!(ps > 1000))
            return;
        reinit();
    }
    // Applies the flow found in the previous frame; positive flow leaves the case, negative flow
    // fills it.
    _caseMass -= dt * _leakFlow;
    const double density = _caseMass / kCaseVolume;
    // Adiabatic change with exponent 1.4. _caseDensity must still hold the previous frame's
    // density here, which is why it is replaced only at the end of update.
    _casePressure = std::pow(density / _caseDensity, 1.4) * _casePressure;
    const double diff = _casePressure - ps;
    // The sign is positive when the case holds more pressure than the static port, as in a climb.
    // A zero difference takes -1, but flow and rate are then zero anyway.
    const double s = diff > 0 ? 1.0 : -1.0;
    // Differences under 0.01 Pa count as no flow. fabs keeps the root real whichever side has the
    // higher pressure, and s carries the direction.
    const double mach = std::fabs(diff) < 0.01
                            ? 0.0
                            : std::sqrt(std::fabs((std::pow(ps / _casePressure, 0.28571428571428564) - 1) * 5.000024883668848));
    // Compressible mass flow through the leak area; _casePressure / (density * kGasConstant) is
    // the temperature of the air in the case.
    _leakFlow = std::pow(1 + 0.19999999999999996 * mach * mach, -3.0000000000000004) *
                (_casePressure * s / std::sqrt(_casePressure / (density * kGasConstant)) * std::sqrt(0.004877199094234453) * mach) *
                kLeakArea;
    // The needle follows the root of the difference in pascals: 25 Pa gives 5 * 189.145628, about
    // 946 ft/min.
    const double rate = std::sqrt(std::fabs(ps - _casePressure)) * s * 189.145628;
    _fpm->setDoubleValue(rate);
    _kts->setDoubleValue(rate / 60 * 0.5924838012958963);
    _mps->setDoubleValue(rate / 60 * 0.3048);
    _caseDensity = density;
}

// ---- The instantaneous indicator -----------------------------------------------------------------

InstVerticalSpeedIndicator::InstVerticalSpeedIndicator(const KSPropertyNode* config)
    : _name(config ? config->getStringValue("name", "inst-vertical-speed-indicator") : "inst-vertical-speed-indicator"),
      _number(config ? config->getIntValue("number", 0) : 0), _preset(avairdata::serviceablePreset(config))
{
    // The same rows feed both lookups: _drop goes from pressure drop to altitude, _gradient from
    // altitude to the drop across the next layer. Both key columns must keep increasing if rows
    // are edited.
    for (const auto& row : kAtmosphere) {
        _drop.addEntry(row[1], row[0]);
        _gradient.addEntry(row[0], row[2]);
    }
    _check.setOwner("instantaneous vertical speed indicator " + _name);
}

void InstVerticalSpeedIndicator::init()
{
    KSPropertyNode* node = avairdata::instrumentNode(_name, _number);
    _serviceable = avairdata::serviceableNode(node, _preset);
    _freeze = avGetNode("/sim/freeze/master", true);
    _pressure = avGetNode("/environment/pressure-inhg", true);
    _seaLevel = avGetNode("/environment/pressure-sea-level-inhg", true);
    _fps = node->getChild("indicated-speed-fps", 0, true);
    _fpm = node->getChild("indicated-speed-fpm", 0, true);
}

void InstVerticalSpeedIndicator::reinit()
{
    // Taking the current pressures as the baseline keeps a jump in altitude or weather before the
    // reset from appearing as a climb.
    _lastPressure = _pressure->getDoubleValue();
    _rate = 0;
    _lastSeaLevel = _seaLevel->getDoubleValue();
}

void InstVerticalSpeedIndicator::update(double dt)
{
    // dt is a divisor below, so a zero step is skipped; the negated comparison also rejects NaN.
    // min() is the smallest normal positive double, not a negative limit.
    if (!_serviceable->getBoolValue() || _freeze->getBoolValue() || !(std::fabs(dt) > std::numeric_limits<double>::min()))
        return;
    const double p = _pressure->getDoubleValue();
    const double psl = _seaLevel->getDoubleValue();
    if (!_check.pressure(p, "ambient pressure") || !_check.pressure(psl, "sea-level pressure"))
        return;
    const double change = (psl - _lastSeaLevel) / dt;
    // The limit is per second: a sea-level step of 0.001 inHg in 0.1 s is 0.01 inHg/s, so the rate
    // is held.
    if (-0.0002 < change && change < 0.0002) {
        const double altitude = _drop.interpolate(29.92 - p);
        const double gradient = _gradient.interpolate(altitude);
        // Falling pressure gives a positive rate. At p = 26.87 the drop is 3.05, the altitude
        // 2952.76 ft and the gradient 3.05, so a fall of 0.01 inHg/s gives about 9.68 ft/s.
        const double target = (p - _lastPressure) / dt * -2952.75591 / gradient;
        _rate = avGetLowPass(_rate, target, dt * 5);
    }
    _fps->setDoubleValue(_rate);
    _fpm->setDoubleValue(_rate * 60);
    // Stored even when the rate was held, so that a weather change is not counted as a climb in
    // the next frame.
    _lastPressure = p;
    _lastSeaLevel = psl;
}
