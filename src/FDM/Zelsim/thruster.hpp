/*
 * Declares the thruster interface and the two jets that implement it. The base class stores
 * position, direction, controls and air in protected fields, and the subclasses read these when
 * they integrate or report. A caller holding a plain Thruster finds out its kind through getJet()
 * and the similar queries, which return null unless overridden. Jet carries spool speeds from step
 * to step, so its outputs are those of the last integrate().
 */
#pragma once
// Anything that pushes the aircraft: a turbojet or turbofan (Jet), a fixed-thrust rocket-like
// thruster (SimpleJet), or an engine-driven propeller (PropEngine). The model hands every
// thruster its local wind and air each step, lets it integrate, then asks for its thrust,
// torque and gyroscopic moment (body axes: x forward, y left, z up; newtons).
// Main thread only.

#include "src/FDM/Zelsim/atmosphere.hpp"

namespace zelsim {

class Jet;
class PropEngine;
class Propeller;
class Engine;

class Thruster
{
public:
    // Virtual so that a thruster can be deleted through a base pointer.
    virtual ~Thruster() = default;

    virtual Jet* getJet() { return nullptr; }
    virtual PropEngine* getPropEngine() { return nullptr; }
    virtual Propeller* getPropeller() { return nullptr; }
    virtual Engine* getEngine() { return nullptr; }

    virtual bool isRunning() = 0;
    virtual bool isCranking() = 0;
    virtual void getThrust(float out[3]) = 0;
    virtual void getTorque(float out[3]) = 0;
    virtual void getGyro(float out[3]) = 0;
    virtual float getFuelFlow() = 0;
    virtual void init() {}
    virtual void integrate(float dt) = 0;
    // Brings the thruster to its steady state for the current inputs, without stepping through the
    // spool-up.
    virtual void stabilize() = 0;

    void getPosition(float out[3]) const;
    void setPosition(const float pos[3]);
    void getDirection(float out[3]) const;
    /// The caller gives a unit vector.
    void setDirection(const float dir[3]);
    void setThrottle(float throttle) { _throttle = throttle; }
    // Jet reads neither the mixture nor the starter; for it they are just stored.
    void setMixture(float mixture) { _mixture = mixture; }
    void setStarter(bool starter) { _starter = starter; }
    void setFuelState(bool hasFuel) { _fuel = hasFuel; }
    float getThrottle() const { return _throttle; }
    float getMixture() const { return _mixture; }
    bool getStarter() const { return _starter; }
    bool getFuelState() const { return _fuel; }
    /// The air velocity relative to the aircraft at the thruster (body axes).
    void setWind(const float wind[3]);
    void setAir(float pressure, float temperature, float density);
    const Air& getAir() const { return _air; }

protected:
    float _pos[3] = {0, 0, 0};
    float _dir[3] = {1, 0, 0};
    float _throttle = 0;
    float _mixture = 0;
    bool _starter = false;
    bool _fuel = true;
    float _wind[3] = {0, 0, 0};
    Air _air;
};

class Jet : public Thruster
{
public:
    Jet();

    Jet* getJet() override { return this; }

    /// Dry and afterburning thrust (N); 0 for no afterburner.
    void setMaxThrust(float dry, float reheat);
    // The angle at full rotation, in radians; setRotation picks a share of it from 0 to 1.
    void setVectorAngle(float angle) { _maxRot = angle; }
    void setReverseThrust(float fraction) { _reverseEff = fraction; }
    // Thrust-specific consumption per hour: 0.8 at 50 kN of dry thrust comes to about 1.13 kg/s at
    // full N1.
    void setTSFC(float tsfc) { _tsfc = tsfc; }
    void setATSFC(float atsfc) { _atsfc = atsfc; }
    void setEGT(float kelvin) { _egt0 = kelvin; }
    // Must differ from 1, because integrate() divides by the ratio minus 1.
    void setEPR(float epr) { _epr0 = epr; }
    void setSpooling(float time);
    // Each maximum must differ from its minimum, since the speeds are normalised by the
    // difference. The current speeds are not moved; they drift to the new range while integrating.
    void setRPMs(float n1min, float n1max, float n2min, float n2max);
    void setExhaustSpeed(float speed) { _vMax = speed; }
    void setReheat(float reheat);
    void setRotation(float rotation);
    void setReverse(bool reverse) { _reverse = reverse; }

    // The spools are simulated as temperature-corrected speeds; multiplying by the root of the
    // temperature ratio gives the actual reading.
    float getN1() const { return _n1 * _tempCorrect; }
    float getN2() const { return _n2 * _tempCorrect; }
    float getEPR() const { return _epr; }
    float getEGT() const;
    // Uses the corrected speed, so it is 0 at the minimum and 1 at the maximum whatever the air
    // temperature.
    float getN2Norm() const { return (_n2 - _n2Min) / (_n2Max - _n2Min); }
    float getPerfNorm() const { return (_n1 - _n1Min) / (_n1Max - _n1Min); }

    bool isRunning() override { return _running; }
    bool isCranking() override { return _cranking; }
    void getThrust(float out[3]) override;
    void getTorque(float out[3]) override;
    void getGyro(float out[3]) override;
    // The stored flow is for sea-level pressure and is scaled here by the ram pressure ratio of
    // the last step.
    float getFuelFlow() override { return _fuelFlow * _pressureCorrect; }
    void integrate(float dt) override;
    // One hour-long step is enough: with the default rate, 3600 × 0.8625 = 3105, so N2 keeps only
    // 1/3106 of its distance from the target.
    void stabilize() override { integrate(3600.0f); }

private:
    float _reheat = 0;
    bool _reverse = false;
    float _maxThrust = 0;
    float _abExtra = 0;
    float _abFactor = 1;
    float _maxRot = 0;
    float _rotControl = 0;
    float _decay = 0.8625f;
    float _vMax = 800;
    float _epr0 = 3.0f;
    float _tsfc = 0.8f;
    float _atsfc = 0;
    // Replaced during integrate() once an afterburner consumption and extra thrust are set.
    float _abFuelFactor = 3.5f;
    float _egt0 = 1050;
    float _n1Min = 55, _n1Max = 102, _n2Min = 73, _n2Max = 103;
    float _reverseEff = 0.2f;
    bool _running = true;
    bool _cranking = false;
    float _thrust = 0;
    float _epr = 1;
    // Starts at the default minimum speeds, that is, already idling.
    float _n1 = 55, _n2 = 73;
    float _fuelFlow = 0;
    float _egt = 273;
    float _tempCorrect = 1;
    float _pressureCorrect = 1;
};

// A thruster without spool-up or fuel use: a throttle change acts on the very next getThrust().
class SimpleJet : public Thruster
{
public:
    void setThrust(float thrust) { _thrust = thrust; }
    bool isRunning() override { return true; }
    bool isCranking() override { return false; }
    void getThrust(float out[3]) override;
    void getTorque(float out[3]) override;
    void getGyro(float out[3]) override;
    float getFuelFlow() override { return 0; }
    void integrate(float) override {}
    void stabilize() override {}

private:
    float _thrust = 0;
};

} // namespace zelsim
