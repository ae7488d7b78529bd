/*
 * Steps a propeller and its engine forward together, and can also solve for the state where their
 * torques balance. In a step, both are evaluated at the shaft speed left by the previous one, and
 * the torque difference then moves that speed. Engines work in two stages: calc derives targets
 * from pressure, temperature and speed, then integrate eases the slow state towards them or
 * stabilize jumps there, so calc must come first.
 */
#include "src/FDM/Zelsim/prop_engine.hpp"

#include "src/FDM/Zelsim/math.hpp"

#include <algorithm>
#include <cmath>

namespace zelsim {

namespace {
float seaLevelDensity() { return Atmosphere::getStdDensity(0); }
float seaLevelPressure() { return Atmosphere::getStdPressure(0); }
float seaLevelTemperature() { return Atmosphere::getStdTemperature(0); }
} // namespace

// ---- Propeller ------------------------------------------------------------------------------

Propeller::Propeller(float radius, float v, float omega, float rho, float power)
    : _r(radius),
      _lambdaPeak(std::pow(5.0f, -0.25f)),
      _beta(1.0f / (std::pow(5.0f, -0.25f) - std::pow(5.0f, -1.25f)))
{
    // With this _j0, calc finds lambda equal to _lambdaPeak and tc equal to 1 at the design point.
    // Thrust times v is then 0.85 of power (1.7 here times 0.5 in q), and torque is power / omega.
    _j0 = _baseJ0 = v / (omega * _lambdaPeak);
    _f0 = power * 1.7f / ((_r * _r * omega * omega + v * v) * v * rho);
}

void Propeller::setStops(float fine, float coarse)
{
    _fineStop = fine;
    _coarseStop = coarse;
}

void Propeller::setTakeoff(float omega0, float power0)
{
    const float omega02 = omega0 * omega0;
    _matchTakeoff = true;
    // Solves calc's torque formula at zero airspeed for the coefficient that absorbs power0 at
    // omega0, using the pitch set at this moment.
    const float q0 = seaLevelDensity() * 0.5f * _r * _r * omega02 * _f0;
    _tc0 = power0 / omega0 * (_beta * _etaC / _j0) / q0;
}

void Propeller::setPropPitch(float pitch) { _proppitch = std::clamp(pitch, 0.0f, 1.0f); }

void Propeller::modPitch(float factor)
{
    _j0 = std::clamp(_j0 * factor, _baseJ0 * _fineStop, _baseJ0 * _coarseStop);
}

void Propeller::calc(float density, float v, float omega, float* thrustOut, float* torqueOut) const
{
    float j0 = _j0;
    // Manual pitch bypasses _j0 and the stops: 0 gives 4 times _baseJ0, 0.5 gives _baseJ0 and 1
    // gives a quarter of it.
    if (_manual)
        j0 = std::pow(2.0f, 2.0f - 4.0f * _proppitch) * _baseJ0;

    float lambda = std::max(v, 0.0f) / std::max(omega, 0.001f) / j0;
    // At exactly 1 both tc and 1 - l4 are zero, and the torque would be 0 / 0.
    if (lambda == 1.0f)
        lambda = 0.9999f;

    float tc = (1 - lambda) / (1 - _lambdaPeak);
    if (_matchTakeoff)
        tc = std::min(tc, _tc0);

    const float q = density * 0.5f * (omega * omega * _r * _r + v * v) * _f0;
    *thrustOut = q * tc;

    // The branches meet at lambda 1, where e is the limit of the other formula. Torque reaches
    // zero near lambda 1.2 and is negative beyond, so the airflow drives the shaft.
    if (lambda > 1) {
        // Windmilling: the absorbed torque falls linearly past the zero-thrust point.
        const float e = j0 * 0.25f / ((1 - _lambdaPeak) * _beta * _etaC);
        *torqueOut = (e - (lambda - 1) * e / 0.20000005f) * q;
    } else {
        const float l4 = lambda * lambda * lambda * lambda;
        *torqueOut = q * tc / ((1 - l4) * _beta * _etaC / j0);
    }
}

// ---- PistonEngine ---------------------------------------------------------------------------

PistonEngine::PistonEngine(float power, float omega)
    : _power0(power), _omega0(omega), _rho0(seaLevelDensity()), _f0(7.62e-8f * power),
      _mixCoeff(_f0 * 1.375f * 1.1f / omega), _displacement(4.3950823e-8f * power),
      _oilTemp(seaLevelTemperature())
{
    _boost = 1;
    _fuel = true;
}

void PistonEngine::setTurboParams(float mul, float maxMP)
{
    _turbo = mul;
    _maxMP = maxMP;
    const float p0 = seaLevelPressure(), t0 = seaLevelTemperature();
    const float c = std::min(_maxMP, ((_turbo - 1) * _boost + 1) * p0);
    // Reference density for airflow: the rated charge, heated by its compression. At 2 * p0 the
    // temperature rises by 2^(2/7) = 1.22 and the density by 1.64. _boost is read here, so set it
    // first.
    _rho0 = c / (t0 * std::pow(c / p0, 0.2857142857142857f) * 287.1f);
}

void PistonEngine::calc(float pressure, float temperature, float omega)
{
    _running = _magnetos != 0 && _fuel && omega > 6.2831883f; // 60 rpm

    const float rpmNorm = omega / _omega0;
    // The curve is about 1 at rated speed. A negative omega would make the fractional power NaN.
    _chargeTarget = 1 + 1.7952065f * std::pow(0.5562017560005188f, rpmNorm) *
                            std::pow(rpmNorm, 1.2467085123062134f) * (_turbo - 1) * _boost;
    // A supercharger follows the shaft at once, while a turbo's _charge lags in integrate. With
    // the engine stopped, a turbo target of 2 drops to 1.25.
    if (_supercharger)
        _charge = _chargeTarget;
    else if (!_running)
        _chargeTarget = (_chargeTarget - 1) * 0.25f + 1;

    _mp = _charge * pressure;
    if (_running) {
        const float m = _minThrottle - 0.008f * _turbo;
        _mp = ((1 - m) * _throttle + m) * _charge * pressure;
    }
    // The wastegate caps the boost, but never below the unboosted pressure.
    _mp = std::min(_mp, std::max(_mp / _charge, _wastegate * _maxMP));
    _boostPressure = _mp - pressure;

    _fuelFlow = _fuel ? omega * _mixture * _mixCoeff : 0.0f;

    const float rho = _mp / (std::pow(_mp / pressure, 0.2857142857142857f) * temperature * 287.1f);
    const float airFlow = rho / _rho0 * _f0 * rpmNorm;
    float burned;
    if (airFlow == 0 || !std::isfinite(airFlow)) {
        burned = 0;
    } else {
        // Lean mixtures are limited by fuel, rich ones by air, and the middle range blends the two
        // so that the ends join. With air 1 and fuel 0.8, 0.8 + 0.2 * 0.175 * 1.333 = 0.847 burns.
        const float r = _fuelFlow / airFlow;
        if (r < 0.625f)
            burned = _fuelFlow;
        else if (r <= 1.375f)
            burned = (airFlow - _fuelFlow) * (r - 0.625f) * 1.3333334f + _fuelFlow;
        else
            burned = airFlow;
    }
    if (!_running)
        burned = 0;

    float power = _power0 * burned / _f0;
    if (_magnetos <= 2)
        power *= 0.9f; // one magneto burns less well
    _torque = omega > 0 ? power / omega : 0.0f;
    if (_starter && !_running)
        _torque = _power0 * 0.15f / _omega0 + (omega > 0 ? power / omega : 0.0f);
    // Drag is 8% of rated torque up to half the rated speed, then fades to nothing at full speed;
    // at 0.75 it is 4%.
    if (omega > 0 && omega < _omega0)
        _torque -= std::min(1.0f, 2 - 2 * rpmNorm) * _power0 / _omega0 * 0.08f;

    const float cmp = std::pow(_compression, 0.4f) - 1;
    const float egtDen = cmp * (rho * 0.5f * _displacement * omega + _fuelFlow) * 1300.0f;
    _egt = egtDen > 0 ? std::max(temperature, power * 1.1f / egtDen) : temperature;

    if (_running) {
        _oilTempTarget = power / _power0 * 30 + 363;
        _dOilTempdt = (_oilTempTarget - _oilTemp) / (600 - power / _power0 * 300);
    } else {
        _oilTempTarget = temperature;
        _dOilTempdt = (_oilTempTarget - _oilTemp) / 1500;
    }
}

void PistonEngine::integrate(float dt)
{
    _oilTemp += dt * _dOilTempdt;
    // An implicit step, so _charge can't overshoot its target however long dt is. The default
    // factor closes about 90% of the gap in two seconds.
    const float k = _turboLagFactor * dt;
    _charge = (k * _chargeTarget + _charge) / (k + 1);
}

void PistonEngine::stabilize()
{
    _oilTemp = _oilTempTarget;
    _charge = _chargeTarget;
}

// ---- TurbineEngine --------------------------------------------------------------------------

TurbineEngine::TurbineEngine(float power, float omega, float alt, float flatRating)
    : _flatRating(flatRating), _rho0(seaLevelDensity()), _rho(_rho0)
{
    // Refers the rated torque to sea level, so that the density ratio applied later gives back
    // power / omega at alt.
    _maxTorque = power / omega * _rho0 / Atmosphere::getStdDensity(alt);
    _running = true;
}

void TurbineEngine::setN2Range(float lowIdle, float highIdle, float max)
{
    _n2LowIdle = lowIdle;
    _n2HighIdle = highIdle;
    _n2Max = max;
}

void TurbineEngine::calc(float pressure, float temperature, float omega)
{
    _running = _fuel && _cond > 0.001f;
    _n2Min = (_n2HighIdle - _n2LowIdle) * _cond + _n2LowIdle;
    _rho = pressure / (temperature * 287.058f);
    _omega = omega;
    if (_running) {
        float torque = _maxTorque * _throttle * _rho / _rho0;
        if (torque * omega > _flatRating)
            torque = _flatRating / omega;
        // The inverse of updateTorque, so a settled N2 yields the torque chosen above. With the
        // default range, _cond 1, throttle 0.5 and no flat-rating limit it is 0.5 * 30 + 70 = 85.
        _n2Target = torque / (_rho / _rho0 * _maxTorque) * (_n2Max - _n2Min) + _n2Min;
    } else {
        _n2Target = 0;
    }
}

void TurbineEngine::updateTorque()
{
    _torque = (_n2 - _n2Min) / (_n2Max - _n2Min) * _maxTorque * _rho / _rho0;
    _fuelFlow = _running ? _torque * _bsfc * _omega : 0.0f;
}

void TurbineEngine::integrate(float dt)
{
    const float k = 1.15f * dt;
    _n2 = (k * _n2Target + _n2) / (k + 1);
    updateTorque();
}

void TurbineEngine::stabilize()
{
    _n2 = _n2Target;
    // PropEngine::stabilize passes on no fuel state; without this the next calc could find the
    // engine off.
    _fuel = true;
    updateTorque();
}

// ---- ElectricEngine -------------------------------------------------------------------------

ElectricEngine::ElectricEngine(float voltage, float kv, float rm)
    : _omega0(voltage * kv), _kq(1.0f / kv), _rm(rm), _stallTorque(_kq * _kq * _omega0 / rm)
{
}

void ElectricEngine::calc(float, float, float omega)
{
    _running = _throttle > 0.05f;
    // Torque falls linearly to zero at a speed set by the throttle, and is negative above it. A
    // throttle of 0.525 gives half of _omega0.
    _torque = _running ? ((_throttle - 0.05f) / 0.95f - omega / _omega0) * _stallTorque : 0.0f;
}

// ---- PropEngine -----------------------------------------------------------------------------

PropEngine::PropEngine(Propeller* prop, Engine* eng, float moment) : _moment(moment), _prop(prop), _eng(eng) {}

void PropEngine::setVariableProp(float min, float max)
{
    _variable = true;
    _minOmega = min;
    _maxOmega = max;
}

void PropEngine::setAdvance(float advance) { _advance = std::clamp(advance, 0.0f, 1.0f); }
void PropEngine::setPropPitch(float pitch) { _prop->setPropPitch(pitch); }
void PropEngine::setPropFeather(int state) { _prop->setPropFeather(state); }

void PropEngine::getThrust(float out[3]) { Math::set3(_thrust, out); }
void PropEngine::getTorque(float out[3]) { Math::set3(_torque, out); }
void PropEngine::getGyro(float out[3]) { Math::set3(_gyro, out); }

void PropEngine::init()
{
    _omega = 0.01f;
    _eng->setStarter(false);
    _eng->setMagnetos(0);
}

void PropEngine::engineInputs()
{
    _eng->setThrottle(_throttle);
    _eng->setStarter(_starter);
    _eng->setMagnetos(_magnetos);
    _eng->setMixture(_mixture);
    _eng->setFuelState(_fuel);
}

void PropEngine::integrate(float dt)
{
    engineInputs();

    const float speed = -Math::dot3(_wind, _dir);
    float thrust, propTorque;
    _prop->calc(_air.density, speed, _omega * _gearRatio, &thrust, &propTorque);
    if (_omega == 0)
        _omega = 0.001f;
    // Load as felt at the shaft: at ratio 0.5 the propeller turns half as fast and half its torque
    // arrives, which conserves power.
    propTorque *= _gearRatio;

    _eng->calc(_air.pressure, _air.temperature, _omega);
    // A turbine refreshes its torque here, from the target calc has just set, so getTorque must
    // come after.
    _eng->integrate(dt);
    const float engTorque = _eng->getTorque();
    _fuelFlow = _eng->getFuelFlow();

    Math::mul3(thrust, _dir, _thrust);
    const float momt = _moment * _gearRatio;
    const float inertia = std::fabs(momt);
    if (inertia > 0)
        _omega += (engTorque - propTorque) / inertia * dt;
    if (_omega < 0)
        _omega = -_omega;

    if (_contra) {
        Math::zero3(_gyro);
        Math::zero3(_torque);
    } else {
        Math::mul3(momt * _omega, _dir, _gyro);
        Math::mul3(_moment < 0 ? engTorque : -engTorque, _dir, _torque);
    }

    // The governor moves the pitch towards the torque that holds the target speed.
    if (_variable && _gearRatio != 0) {
        // The governed range is in propeller speed; the division turns it into shaft speed.
        const float targetOmega = (_minOmega + (_maxOmega - _minOmega) * _advance) / _gearRatio;
        const float ratio2 = (_omega * _omega) / (targetOmega * targetOmega);
        const float targetTorque = engTorque * ratio2;
        // At 10% overspeed ratio2 is 1.21, so a propeller absorbing less than 1.21 times the
        // engine torque gets coarser and slows the shaft. A call changes pitch by at most 4%, less
        // when nearly balanced: a diff of 5 gives 1.02.
        const float mod = propTorque < targetTorque ? 1.04f : (1.0f / 1.04f);
        const float diff = inertia > 0 ? std::fabs((propTorque - targetTorque) / inertia) : 10.0f;
        _prop->modPitch(diff < 10 ? 1 + 0.1f * diff * (mod - 1) : mod);
    }
}

void PropEngine::stabilize()
{
    _eng->setThrottle(_throttle);
    _eng->setMixture(_mixture);
    _eng->setStarter(false);
    _eng->setMagnetos(3);
    const bool wasRunning = _eng->isRunning();
    _eng->setRunning(true);

    if (_variable) {
        _omega = _minOmega + (_maxOmega - _minOmega) * _advance;
        _prop->modPitch(1e6f);
    } else {
        _omega = 52;
    }

    const float speed = -Math::dot3(_wind, _dir);
    float step = 10;
    bool lastStronger = false;
    for (int i = 0; i < 100; ++i) {
        float thrust, propTorque;
        _prop->calc(_air.density, speed, _omega * _gearRatio, &thrust, &propTorque);
        // The first calc sets targets, stabilize jumps to them, and the second calc gives a piston
        // engine's torque at the settled charge.
        _eng->calc(_air.pressure, _air.temperature, _omega);
        _eng->stabilize();
        _eng->calc(_air.pressure, _air.temperature, _omega);
        propTorque *= _gearRatio;
        const float engTorque = _eng->getTorque();
        Math::mul3(thrust, _dir, _thrust);

        const float denom = _gearRatio * _moment;
        if (denom != 0 && std::fabs((engTorque - propTorque) / denom) < 0.1f)
            break;
        const bool stronger = engTorque > propTorque;
        // A change of sign means the balance was passed, so the search halves its step, which
        // starts at 10 rad/s or 5% of pitch.
        if (i > 0 && stronger != lastStronger)
            step *= 0.5f;
        lastStronger = stronger;
        if (_variable)
            _prop->modPitch(stronger ? 1 + 0.005f * step : 1 - 0.005f * step);
        else
            _omega += stronger ? step : -step;
    }
    _eng->setRunning(wasRunning);
}

} // namespace zelsim
