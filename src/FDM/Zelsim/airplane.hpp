#pragma once
// The aircraft as its description gives it: main wing, horizontal tail, stabilisers,
// fuselages, tanks, thrusters, gear, weights, ballast, control mappings and the two reference
// flight conditions (approach and cruise). compile() turns it into a running Model and then
// solves the free coefficients (drag factor, lift ratio, cruise angle of attack, tail
// incidence, approach elevator) so that the aircraft flies both conditions. A failed solution
// leaves a message and a usable model with whatever factors were reached.
//
// Main thread only.

#include "src/FDM/Zelsim/control_map.hpp"
#include "src/FDM/Zelsim/model.hpp"
#include "src/FDM/Zelsim/state.hpp"
#include "src/FDM/Zelsim/version.hpp"

#include "keelson/props/props.hpp"

#include <memory>
#include <string>
#include <vector>

namespace zelsim {

class Gear;
class Surface;
class Thruster;
class Wing;

class Airplane : public Version
{
public:
    enum ConfigType { APPROACH = 1, CRUISE = 2 };

    Airplane();
    ~Airplane();
    Airplane(const Airplane&) = delete;
    Airplane& operator=(const Airplane&) = delete;

    Model* getModel() { return &_model; }
    ControlMap* getControlMap() { return &_controls; }

    // ---- Building (the description reader) ----
    Wing* getWing();
    Wing* getTail();
    Wing* addVStab(bool mirror);
    bool isTail(const void* object) const { return _tail && object == _tail.get(); }
    void addFuselage(const float front[3], const float back[3], float width, float taper = 1, float mid = 0.5f,
                     float cx = 1, float cy = 1, float cz = 1, float idrag = 1);
    int addTank(const float pos[3], float cap, float density);
    void addGear(Gear* gear);
    void addThruster(Thruster* thruster, float mass, const float cg[3]);
    void addBallast(const float pos[3], float mass);
    int addWeight(const float pos[3], float size);
    void setWeight(int handle, float mass);
    void addSolutionWeight(int type, int idx, float weight);
    void addControlInput(const std::string& prop, ControlMap::ControlType control, const ControlMap::Target& target,
                         int subObj, int options, float src0, float src1, float dst0, float dst1);
    void addControlSetting(int type, const std::string& prop, float value);
    void setupConfiguration(int type, float speed, float altitude, float fuel, float glide, float aoa);
    void setPilotPos(const float pos[3]);
    void getPilotPos(float out[3]) const;
    void setEmptyWeight(float weight) { _emptyWeight = weight; }
    float getEmptyWeight() const { return _emptyWeight; }
    void setCgMax(float f) { _cgMax = f; }
    void setCgMin(float f) { _cgMin = f; }
    void setMtow(float kg) { _mtow = kg; }
    void setSolverMode(int mode) { _solverMode = mode; }
    void setSolverTweak(float tweak) { _solverTweak = tweak; }
    void setSolverThreshold(float threshold) { _solverThreshold = threshold; }
    void setMaxIterations(int n) { _maxIterations = n; }
    /// At most this many surface evaluations a solve may spend (its iterations times the
    /// model's surfaces) before it gives up as unconverged; 0, the default, sets no limit
    /// beyond the iteration count. For callers that must bound the time of any description.
    void setSolverWorkLimit(long long surfaceIterations) { _solverWorkLimit = surfaceIterations; }

    // ---- Compiling and solving ----
    void compile(bool verbose = false);
    float getDragCoefficient() const { return _dragFactor; }
    float getLiftRatio() const { return _liftRatio; }
    float getCruiseAoA() const { return _config[CRUISE].aoa; }
    float getTailIncidence() const;
    float getApproachElevator() const;
    int getSolutionIterations() const { return _solutionIterations; }
    const char* getFailureMsg() const { return _failureMsg; }
    float getCGHardLimitXMin() const { return _cgDesiredMin; } // the aftmost gear x
    float getCGHardLimitXMax() const { return _cgDesiredMax; } // the most forward gear x
    float getCGRangeFront() const { return _cgRangeFront; }
    float getCGRangeAft() const { return _cgRangeAft; }

    /// The drag D (along the flight path) and lift L of one evaluation of a configuration,
    /// and its pitch acceleration P; used by the solver and by checks of a solution.
    struct Evaluation
    {
        float drag, lift, pitch, thrust;
    };
    Evaluation evaluate(int type);
    float getConfigMass(int type) const { return _config[type].mass; }
    float getConfigSpeed(int type) const { return _config[type].speed; }
    float getConfigGlide(int type) const { return _config[type].glideAngle; }

    /// One force evaluation of the running aircraft at a state, with its controls, loads, air
    /// and wind as they stand: the linear acceleration (gravity included) and the angular
    /// acceleration, body axes. The thrusters are first settled at the airflow of the state.
    /// The trim of an air start balances both.
    struct Accelerations
    {
        float linear[3], angular[3];
    };
    Accelerations evaluateState(const State& s);

    /// The solution as the lines of its report ("Zelsim solution results:" and the values),
    /// and the failure line when the solver left a message.
    std::vector<std::string> reportLines();

    // ---- Running ----
    void initEngines();
    void loadTanks();
    void setFuelFraction(float frac);
    void runIteration();
    void getPilotAccel(float out[3]);
    float getCGMAC();

    int numGear() const { return int(_gears.size()); }
    Gear* getGear(int i) { return _gears[i].gear.get(); }
    int numTanks() const { return int(_tanks.size()); }
    float getTankCapacity(int i) const { return _tanks[i].cap; }
    float getTankFill(int i) const { return _tanks[i].fill; }
    void setTankFill(int i, float fill) { _tanks[i].fill = fill; }
    float getTankDensity(int i) const { return _tanks[i].density; }
    int numThrusters() const { return int(_thrusters.size()); }
    Thruster* getThruster(int i) { return _thrusters[i].thruster.get(); }

private:
    struct ControlSetting
    {
        int propHandle = -1;
        float value = 0;
    };
    struct Config
    {
        int type = 0;
        float speed = 0, fuel = 0, glideAngle = 0, aoa = 0, altitude = 0, mass = 0;
        State state;
        std::vector<std::unique_ptr<ControlSetting>> controls;
    };
    struct Fuselage
    {
        float front[3], back[3], width, taper, mid, cx, cy, cz, idrag;
        std::vector<Surface*> surfs;
    };
    struct Tank
    {
        float pos[3], cap, fill, density;
        int handle = -1;
    };
    struct ThrustRec
    {
        std::unique_ptr<Thruster> thruster;
        int handle = -1;
        float cg[3];
        float mass;
    };
    struct GearRec
    {
        std::unique_ptr<Gear> gear;
        Surface* surf = nullptr;
        float wgt = 0;
    };
    struct WeightRec
    {
        int handle;
        Surface* surf;
    };
    struct SolveWeight
    {
        int type, idx;
        float wgt;
    };
    struct ContactRec
    {
        Gear* gear = nullptr;
        float p[3];
    };

    void addContactPoint(const float pos[3]);
    float compileWing(Wing* w);
    float compileFuselage(Fuselage& f);
    void compileGear(GearRec& gr);
    void compileContactPoints();
    void scaleGear();
    void solve(bool verbose);
    void solveHelicopter();
    void solveHelper(Config& cfg);
    void calcForcesWithGearDrag();
    void applyControlSettings(const Config& cfg);
    void applySolutionWeights(int type);
    void applyDragFactor(float factor);
    void applyLiftRatio(float factor);
    float normFactor(float f) const;
    float checkConvergence(float prev, float current) const;
    void setupState(float aoa, float speed, float glide, State& s) const;
    Surface* newSurface(const float pos[3], float c0);

    KSPropertyNode_ptr _wingsN;
    Config _config[3];
    int _solverMode = 1;
    float _solverTweak = 0.3226f;
    float _solverThreshold = 1.0f;
    int _maxIterations = 10000;
    long long _solverWorkLimit = 0;
    Model _model;
    ControlMap _controls;
    float _emptyWeight = 0;
    float _mtow = 0;
    float _pilotPos[3] = {0, 0, 0};
    std::unique_ptr<Wing> _wing;
    std::unique_ptr<Wing> _tail;
    std::vector<Fuselage> _fuselages;
    std::vector<std::unique_ptr<Wing>> _vstabs;
    std::vector<Tank> _tanks;
    std::vector<ThrustRec> _thrusters;
    float _ballast = 0;
    std::vector<GearRec> _gears;
    std::vector<ContactRec> _contacts;
    std::vector<WeightRec> _weights;
    std::vector<std::unique_ptr<Surface>> _surfs;
    std::vector<SolveWeight> _solveWeights;
    std::vector<std::unique_ptr<Gear>> _contactGears;
    int _solutionIterations = 0;
    float _dragFactor = 1;
    float _liftRatio = 1;
    ControlSetting* _tailIncidence = nullptr;
    ControlSetting* _tailIncidenceCopy = nullptr;
    ControlSetting* _approachElevator = nullptr;
    std::unique_ptr<ControlSetting> _freeIncidence[2];
    const char* _failureMsg = nullptr;
    float _cgDesiredMax = -1000000; // most forward gear x
    float _cgDesiredMin = 1000000;  // aftmost gear x
    float _cgMax = 0.3f;
    float _cgMin = 0.25f;
    float _cgRangeFront = 0;
    float _cgRangeAft = 0;
};

} // namespace zelsim
