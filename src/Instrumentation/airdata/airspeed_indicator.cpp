/*
 * Turns pitot and static pressure into indicated airspeed, and optionally into true airspeed, Mach
 * number and a speed limit. The constructor only stores the configuration; init turns it into held
 * nodes and must run before update, which uses them untested. Each update works in a fixed order:
 * indicated speed first, then Mach and true speed, then the limit, which reads back the two nodes
 * written just before it.
 */
#include "src/Instrumentation/airdata/airspeed_indicator.hpp"

#include "src/Environment/environment_mgr.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"

#include <algorithm>
#include <cmath>

namespace {
// Pascals per inch of mercury: 29.92 inHg gives about 101321 Pa, the same unit as the 101325 in
// indicatedKnots.
constexpr double kPaPerInHg = 3386.388640341;
constexpr double kMpsToKt = 1.9438444924406046;

/// A limit property: created, and given the configured value when it holds none.
KSPropertyNode* limitNode(KSPropertyNode* node, const char* name, double configured)
{
    KSPropertyNode* n = node->getChild(name, 0, true);
    // A value already in the tree wins over the configuration, also when init runs again. update
    // reads these nodes every frame, so a limit can be changed while the program runs.
    if (!n->hasValue())
        n->setDoubleValue(configured);
    return n;
}
} // namespace

AirspeedIndicator::AirspeedIndicator(const KSPropertyNode* config)
    : _name(config ? config->getStringValue("name", "airspeed-indicator") : "airspeed-indicator"),
      _number(config ? config->getIntValue("number", 0) : 0), _preset(avairdata::serviceablePreset(config)),
      _totalPath(config ? config->getStringValue("total-pressure", "/systems/pitot/total-pressure-inhg")
                        : "/systems/pitot/total-pressure-inhg"),
      _staticPath(config ? config->getStringValue("static-pressure", "/systems/static/pressure-inhg")
                         : "/systems/static/pressure-inhg"),
      _altPath(config ? config->getStringValue("pressure-alt-source", "/instrumentation/altimeter/pressure-alt-ft")
                      : "/instrumentation/altimeter/pressure-alt-ft"),
      _overspeed(config && config->getBoolValue("has-overspeed-indicator", false)),
      _iasLimit(config ? config->getDoubleValue("ias-limit", 248.0) : 248.0),
      _machLimit(config ? config->getDoubleValue("mach-limit", 0.48) : 0.48),
      _altThreshold(config ? config->getDoubleValue("alt-threshold", 13200.0) : 13200.0)
{
    _check.setOwner("airspeed indicator " + _name);
}

void AirspeedIndicator::init()
{
    KSPropertyNode* node = avairdata::instrumentNode(_name, _number);
    _serviceable = avairdata::serviceableNode(node, _preset);
    _total = avairdata::inputNode(_totalPath, "/systems/pitot/total-pressure-inhg");
    _static = avairdata::inputNode(_staticPath, "/systems/static/pressure-inhg");
    _density = avGetNode("/environment/density-slugft3", true);
    _indicated = node->getChild("indicated-speed-kt", 0, true);
    _trueSpeed = node->getChild("true-speed-kt", 0, true);
    _mach = node->getChild("indicated-mach", 0, true);
    if (_overspeed) {
        _pressureAlt = avairdata::inputNode(_altPath, "/instrumentation/altimeter/pressure-alt-ft");
        _iasLimitNode = limitNode(node, "ias-limit", _iasLimit);
        _machLimitNode = limitNode(node, "mach-limit", _machLimit);
        _altThresholdNode = limitNode(node, "alt-threshold", _altThreshold);
        _limit = node->getChild("airspeed-limit-kt", 0, true);
    }
    // A source given through setTemperatureSource before init is kept. The lambda holds a plain
    // pointer, so the environment manager must outlive the use of this source.
    if (theGlobalState && !_temperature)
        if (auto* env = dynamic_cast<AVEnvironmentMgr*>(theGlobalState->getSubsystem("environment")))
            _temperature = [env] { return env->getEnvironment().get_temperature_degc(); };
}

void AirspeedIndicator::reinit()
{
    // The node is null until init has run, so an earlier reinit does nothing.
    if (_indicated)
        _indicated->setDoubleValue(0.0);
}

double AirspeedIndicator::indicatedKnots(double impactInHg)
{
    // A total pressure below static counts as no impact pressure; otherwise the root below could
    // be taken of a negative number and give NaN.
    const double q = std::max(impactInHg * kPaPerInHg, 0.0);
    // Compressible pitot formula with sea-level standard pressure; 579000 is about five times the
    // square of the standard speed of sound in m/s. An impact pressure of 1 inHg is 3386 Pa, which
    // gives about 73.9 m/s or 144 kt.
    return std::sqrt((std::pow(q / 101325 + 1, 0.2857142857142857) - 1) * 579000) * kMpsToKt;
}

void AirspeedIndicator::update(double dt)
{
    if (!_serviceable->getBoolValue())
        return;
    const double total = _total->getDoubleValue();
    const double ambient = _static->getDoubleValue();
    // A total of exactly 0 is accepted and shows as 0 kt, since the impact pressure is then
    // negative.
    if (!_check.pressure(ambient, "static pressure") || !std::isfinite(total) || total < 0) {
        // This call is made for its log message: with a good static pressure, a negative or NaN
        // total is reported here. After a bad static pressure the one message has already been
        // spent.
        _check.pressure(total > 0 ? ambient : total, "total pressure");
        return;
    }
    const double target = indicatedKnots(total - ambient);
    // The property itself is the filter's memory, so a value written to it from elsewhere, as
    // reinit does, is where the lag continues from.
    _indicated->setDoubleValue(avGetLowPass(_indicated->getDoubleValue(), target, dt * 50));
    if (_temperature)
        updateTrueSpeedAndMach(total, ambient);
    if (_overspeed) {
        // With 200 kt indicated at Mach 0.5 and a Mach limit of 0.48, the limit above the
        // threshold is 200 / 0.5 * 0.48 = 192 kt. Exactly at the threshold the indicated limit
        // still holds.
        double limit = _iasLimitNode->getDoubleValue();
        const double mach = _mach->getDoubleValue();
        // Above the threshold the limit is the Mach limit at this frame's ratio of indicated
        // speed to Mach; with no Mach (standing still) that ratio has no value.
        if (_pressureAlt->getDoubleValue() > _altThresholdNode->getDoubleValue() && mach > 0)
            limit = _indicated->getDoubleValue() / mach * _machLimitNode->getDoubleValue();
        _limit->setDoubleValue(limit);
    }
}

void AirspeedIndicator::updateTrueSpeedAndMach(double total, double ambient)
{
    const double degc = _temperature();
    // By now the indicated speed is already updated; a bad temperature holds back only Mach and
    // true airspeed.
    if (!_check.temperature(degc, "outside temperature"))
        return;
    const double t = degc + 288.15 - 15;
    // Speed of sound from kelvins, 401.87 being the heat ratio 1.4 times the gas constant of air:
    // 15 °C is 288.15 K and gives about 340.3 m/s.
    const double a = std::sqrt(std::max(t, 0.001) * 401.87);
    const double pt = total * kPaPerInHg;
    const double ps = std::max(ambient * kPaPerInHg, 0.001);
    // Slugs per cubic foot to kg/m³: 0.002377 becomes about 1.225. The floor keeps the division
    // below defined while the density node still reads 0.
    const double rho = std::max(_density->getDoubleValue() * 515.379, 0.001);
    // The same pitot relation as in indicatedKnots, but with the local static pressure and density
    // in place of sea-level values, hence true speed in m/s.
    const double v = std::sqrt((std::pow((std::max(pt, ps) - ps) / ps + 1, 0.2857142857142857) - 1) * (7 * ps / rho));
    _mach->setDoubleValue(v / a);
    _trueSpeed->setDoubleValue(v * kMpsToKt);
}
