/*
 * Computes what the jet thrusters deliver from their throttle, wind and air. Jet::integrate does
 * the work: it derives ram conditions from the wind, moves N2 and then N1 towards their targets,
 * and sets thrust, fuel flow and exhaust temperature from the new speeds. The getters then only
 * turn or correct those stored results, so wind, air and controls must be set before integrating.
 * SimpleJet has no such state and scales a fixed thrust by the throttle.
 */
#include "src/FDM/Zelsim/thruster.hpp"

#include "src/FDM/Zelsim/math.hpp"

#include <algorithm>
#include <cmath>

namespace zelsim {

void Thruster::getPosition(float out[3]) const { Math::set3(_pos, out); }
void Thruster::setPosition(const float pos[3]) { Math::set3(pos, _pos); }
void Thruster::getDirection(float out[3]) const { Math::set3(_dir, out); }
void Thruster::setDirection(const float dir[3]) { Math::set3(dir, _dir); }
void Thruster::setWind(const float wind[3]) { Math::set3(wind, _wind); }
void Thruster::setAir(float pressure, float temperature, float density)
{
    _air.pressure = pressure;
    _air.temperature = temperature;
    _air.density = density;
}

namespace {
// The sea-level references of the engines, from the model's own table.
struct SeaLevel
{
    float p0 = Atmosphere::getStdPressure(0);
    float t0 = Atmosphere::getStdTemperature(0);
    float rho0 = Atmosphere::getStdDensity(0);
};
const SeaLevel& seaLevel()
{
    // Built on the first call, so the atmosphere table is not read during static initialisation.
    static const SeaLevel sl;
    return sl;
}
} // namespace

Jet::Jet() = default;

void Jet::setMaxThrust(float dry, float reheat)
{
    _maxThrust = dry;
    // The test on dry also avoids a division by zero. For 50 kN dry and 80 kN with reheat, the
    // extra is 30 kN and the factor 1.6.
    if (reheat == 0 || dry <= 0) {
        _abFactor = 1;
    } else {
        _abExtra = reheat - dry;
        _abFactor = reheat / dry;
    }
}

void Jet::setSpooling(float time)
{
    // A time of zero or less keeps the previous rate; 4 s gives 0.8625.
    if (time > 0)
        _decay = 3.45f / time;
}

void Jet::setRPMs(float n1min, float n1max, float n2min, float n2max)
{
    _n1Min = n1min;
    _n1Max = n1max;
    _n2Min = n2min;
    _n2Max = n2max;
}

void Jet::setReheat(float reheat) { _reheat = std::clamp(reheat, 0.0f, 1.0f); }
void Jet::setRotation(float rotation) { _rotControl = std::clamp(rotation, 0.0f, 1.0f); }

float Jet::getEGT() const
{
    if (_egt == 0)
        return _air.temperature;
    // The stored correction is the square root of the temperature ratio, so squaring it gives the
    // ratio itself.
    return _egt * _tempCorrect * _tempCorrect;
}

void Jet::integrate(float dt)
{
    const SeaLevel& sl = seaLevel();
    // Air coming from ahead blows against the thrust direction, so the minus sign makes forward
    // speed positive.
    const float spd = -Math::dot3(_wind, _dir);

    const Air stag = Atmosphere::calcStagnationState(spd, _air);
    _pressureCorrect = stag.pressure / sl.p0;
    _tempCorrect = std::sqrt(stag.temperature / sl.t0);

    // This clears the stored throttle itself, so it stays 0 until setThrottle is called again.
    if (!_fuel)
        _throttle = 0;

    // Ram air beyond the exhaust speed gives the engine nothing to push against.
    float vCorr = 1;
    // At 200 m/s with the default 800 m/s exhaust the factor is 0.75; air from behind leaves it at
    // 1.
    if (spd >= 0)
        vCorr = spd < _vMax ? 1 - spd / _vMax : 0;

    const float eprRange = _epr0 - 1;
    const float decay = dt * _decay;
    const float statT = _air.temperature; // the static values of the air record
    const float statP = _air.pressure;

    const float n2t = vCorr * (stag.density / sl.rho0) * _throttle * (sl.p0 / statP) * (statT / stag.temperature) *
                          (_n2Max - _n2Min) + _n2Min;
    // The implicit form cannot overshoot the target however long the step, which stabilize()
    // relies on.
    _n2 = (n2t * decay + _n2) / (decay + 1);
    const float u2 = (_n2 - _n2Min) * eprRange / (_n2Max - _n2Min);

    // N1 chases the N2 just computed, so it lags behind it.
    const float n1t = u2 / eprRange * (_n1Max - _n1Min) + _n1Min;
    _n1 = (n1t * decay + _n1) / (decay + 1);
    const float u1 = (_n1 - _n1Min) * eprRange / (_n1Max - _n1Min);

    _thrust = _maxThrust * u1 / ((sl.p0 / statP) * eprRange * (statT / stag.temperature)) *
              ((_abFactor - 1) * _reheat + 1);
    _epr = 1 + 0.2f * u1 + 0.8f * u2;

    // 2.8344672e-5 is 1 / (9.8 × 3600): thrust-specific consumption per hour to kg/s.
    _fuelFlow = _maxThrust * _tsfc * 2.8344672e-5f * u1 / eprRange;
    if (_atsfc > 0 && _abExtra != 0)
        _abFuelFactor = (_abFactor * _maxThrust * _atsfc - _maxThrust * _tsfc) / _abExtra;
    // With an afterburner consumption set, the extra thrust cancels out, and full reheat burns
    // reheat thrust times that consumption.
    if (_atsfc == 0)
        _fuelFlow *= _reheat * _abFuelFactor * _abFactor + 1;
    else
        _fuelFlow += _abFuelFactor * _abExtra * 2.8344672e-5f * u1 / eprRange * _reheat;

    _egt = (_egt0 - sl.t0) * u1 / eprRange + sl.t0;

    if (_reverse)
        _thrust = -(_thrust * _reverseEff);
}

void Jet::getThrust(float out[3])
{
    Math::mul3(_thrust, _dir, out);
    const float angle = _maxRot * _rotControl;
    const float c = std::cos(angle), s = std::sin(angle);
    // Both old components are needed by both formulas, so they are copied before being
    // overwritten.
    const float x = out[0], z = out[2];
    out[0] = x * c + z * s;
    out[2] = z * c - x * s;
}

void Jet::getTorque(float out[3]) { Math::zero3(out); }
void Jet::getGyro(float out[3]) { Math::zero3(out); }

void SimpleJet::getThrust(float out[3]) { Math::mul3(_thrust * _throttle, _dir, out); }
void SimpleJet::getTorque(float out[3]) { Math::zero3(out); }
void SimpleJet::getGyro(float out[3]) { Math::zero3(out); }

} // namespace zelsim
