#pragma once
// Propellers and the shaft engines that turn them. A PropEngine hands the thruster's controls
// to its engine, asks the propeller for thrust and absorbed torque at the shaft speed and
// airspeed, asks the engine for its torque, and integrates the shaft speed from the
// difference; a governor may move the pitch to hold a target speed. The engines: a piston
// engine (manifold pressure, mixture, turbo or supercharger, oil and exhaust temperatures), a
// turboprop turbine (N2 spool, flat rating) and an electric motor.
// SI units, radians per second for speeds. Main thread only.

#include "src/FDM/Zelsim/thruster.hpp"

#include <memory>

namespace zelsim {

class PistonEngine;
class TurbineEngine;
class ElectricEngine;

class Propeller
{
public:
    /// Sized for a cruise point: radius, speed, propeller speed, density and power.
    Propeller(float radius, float v, float omega, float rho, float power);

    void setStops(float fine, float coarse);
    void setTakeoff(float omega0, float power0);
    void setManualPitch() { _manual = true; }
    void setPropPitch(float pitch);
    void setPropFeather(int state) { _feathered = state != 0; }
    void modPitch(float factor);
    float getJ0() const { return _j0; }

    void calc(float density, float v, float omega, float* thrustOut, float* torqueOut) const;

private:
    float _r;
    float _j0, _baseJ0;
    float _f0;
    float _etaC = 0.85f;
    float _lambdaPeak;
    float _beta;
    float _tc0 = 0;
    float _fineStop = 0.25f, _coarseStop = 4.0f;
    bool _matchTakeoff = false;
    bool _manual = false;
    float _proppitch = 0;
    bool _feathered = false;
};

class Engine
{
public:
    virtual ~Engine() = default;

    virtual PistonEngine* getPistonEngine() { return nullptr; }
    virtual TurbineEngine* getTurbineEngine() { return nullptr; }
    virtual ElectricEngine* getElectricEngine() { return nullptr; }

    void setThrottle(float throttle) { _throttle = throttle; }
    void setStarter(bool starter) { _starter = starter; }
    void setMagnetos(int magnetos) { _magnetos = magnetos; }
    void setMixture(float mixture) { _mixture = mixture; }
    void setBoost(float boost) { _boost = boost; }
    void setFuelState(bool fuel) { _fuel = fuel; }
    void setRunning(bool running) { _running = running; }
    bool isRunning() const { return _running; }
    virtual bool isCranking() { return false; }

    virtual void calc(float pressure, float temperature, float omega) = 0;
    virtual void stabilize() {}
    virtual void integrate(float) {}
    virtual float getTorque() = 0;
    virtual float getFuelFlow() = 0;

protected:
    float _throttle = 0;
    bool _starter = false;
    int _magnetos = 0;
    float _mixture = 0;
    float _boost = 0;
    bool _fuel = false;
    bool _running = false;
};

class PistonEngine : public Engine
{
public:
    /// Rated power (W) at rated speed (rad/s).
    PistonEngine(float power, float omega);

    PistonEngine* getPistonEngine() override { return this; }
    bool isCranking() override { return _starter; }

    void setDisplacement(float d) { _displacement = d; }
    void setCompression(float c) { _compression = c; }
    void setMinThrottle(float m) { _minThrottle = m; }
    void setTurboParams(float mul, float maxMP);
    void setTurboLag(float lag) { _turboLagFactor = lag > 0 ? 2.3f / lag : 1e6f; }
    void setSupercharger(bool supercharged) { _supercharger = supercharged; }
    void setWastegate(float w) { _wastegate = w; }

    void calc(float pressure, float temperature, float omega) override;
    void stabilize() override;
    void integrate(float dt) override;
    float getTorque() override { return _torque; }
    float getFuelFlow() override { return _fuelFlow; }
    float getMP() const { return _mp; }
    float getEGT() const { return _egt; }
    float getBoostPressure() const { return _boostPressure; }
    float getOilTemp() const { return _oilTemp; }

private:
    float _power0, _omega0;
    float _rho0;
    float _f0;
    float _mixCoeff;
    float _turbo = 1;
    bool _supercharger = false;
    float _turboLagFactor = 2.3f / 2.0f;
    float _chargeTarget = 1;
    float _charge = 1;
    float _maxMP = 1000000;
    float _wastegate = 1;
    float _displacement;
    float _compression = 8;
    float _minThrottle = 0.1f;
    float _mp = 0, _torque = 0, _fuelFlow = 0, _egt = 0, _boostPressure = 0;
    float _oilTemp, _oilTempTarget = 0, _dOilTempdt = 0;
};

class TurbineEngine : public Engine
{
public:
    /// Power (W) at speed (rad/s), flat-rated to a power at a rating altitude.
    TurbineEngine(float power, float omega, float alt, float flatRating);

    TurbineEngine* getTurbineEngine() override { return this; }

    void setN2Range(float lowIdle, float highIdle, float max);
    void setFuelConsumption(float bsfc) { _bsfc = bsfc; }
    void setCondLever(float lever) { _cond = lever; }

    void calc(float pressure, float temperature, float omega) override;
    void stabilize() override;
    void integrate(float dt) override;
    float getTorque() override { return _torque; }
    float getFuelFlow() override { return _fuelFlow; }
    float getN2() const { return _n2; }

private:
    void updateTorque();

    float _cond = 1;
    float _maxTorque;
    float _flatRating;
    float _bsfc = 8.47e-8f;
    float _rho0;
    float _n2LowIdle = 50, _n2HighIdle = 70, _n2Max = 100;
    float _n2Min = 50, _n2Target = 50, _n2 = 50;
    float _rho;
    float _omega = 0;
    float _torque = 0, _fuelFlow = 0;
};

class ElectricEngine : public Engine
{
public:
    /// Voltage (V), speed constant (rad/s per volt) and winding resistance (ohms).
    ElectricEngine(float voltage, float kv, float rm);

    ElectricEngine* getElectricEngine() override { return this; }
    float getOmega0() const { return _omega0; }

    void calc(float pressure, float temperature, float omega) override;
    float getTorque() override { return _torque; }
    float getFuelFlow() override { return 0; }

private:
    float _omega0;
    float _kq;
    float _rm;
    float _stallTorque;
    float _torque = 0;
};

class PropEngine : public Thruster
{
public:
    /// Takes both; a negative moment reverses the sense of the reaction torque.
    PropEngine(Propeller* prop, Engine* eng, float moment);

    PropEngine* getPropEngine() override { return this; }
    Propeller* getPropeller() override { return _prop.get(); }
    Engine* getEngine() override { return _eng.get(); }
    /// Replaces the engine (the old one is destroyed).
    void setEngine(Engine* eng) { _eng.reset(eng); }

    void setVariableProp(float min, float max);
    void setGearRatio(float ratio) { _gearRatio = ratio; }
    void setContraPair(bool contra) { _contra = contra; }
    void setAdvance(float advance);
    void setMagnetos(int magnetos) { _magnetos = magnetos; }
    void setPropPitch(float pitch);
    void setPropFeather(int state);
    float getOmega() const { return _omega; }
    void setOmega(float omega) { _omega = omega; }

    bool isRunning() override { return _eng->isRunning(); }
    bool isCranking() override { return _eng->isCranking(); }
    void getThrust(float out[3]) override;
    void getTorque(float out[3]) override;
    void getGyro(float out[3]) override;
    float getFuelFlow() override { return _fuelFlow; }
    void init() override;
    void integrate(float dt) override;
    void stabilize() override;

private:
    void engineInputs();

    float _moment;
    std::unique_ptr<Propeller> _prop;
    std::unique_ptr<Engine> _eng;
    bool _variable = false;
    bool _contra = false;
    int _magnetos = 0;
    float _gearRatio = 1;
    float _advance = 0;
    float _maxOmega = 0, _minOmega = 0;
    float _omega = 52.3f;
    float _thrust[3] = {0, 0, 0};
    float _torque[3] = {0, 0, 0};
    float _gyro[3] = {0, 0, 0};
    float _fuelFlow = 0;
};

} // namespace zelsim
