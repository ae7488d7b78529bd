#pragma once
// The engine base: what every engine kind shares — name and number, the propulsion inputs,
// the starter/running/cranking/starved flags, fuel-flow bookkeeping, the list of tanks that
// feed it, and the thruster it owns.

#include "src/FDM/Tessim/math/column_vector3.hpp"
#include "src/FDM/Tessim/models/model.hpp"
#include "src/FDM/Tessim/propulsion/thruster.hpp"

#include <memory>
#include <string>
#include <vector>

namespace Tessim {

class AVFDMExec;
class Element;

/// What the propulsion model hands its engines each frame (filled by the executive).
struct AVPropulsionInputs {
    double pressure = 0.0, pressureRatio = 0.0, temperature = 0.0, density = 0.0, densityRatio = 0.0;
    double soundSpeed = 0.0, totalPressure = 0.0, totalTemperatureC = 0.0, trueAirspeed = 0.0;
    double calibratedAirspeedKts = 0.0, qbar = 0.0, alpha = 0.0, beta = 0.0, heightAboveGround = 0.0;
    AVColumnVector3 aeroVelocity, aeroRates, bodyRatesInertial;
    std::vector<double> throttleCommands, mixtureCommands, throttlePositions, mixturePositions, propellerAdvance;
    std::vector<bool> propellerFeather;
    double modelTimeStep = 0.0;
};

class AVEngine : public AVModelFunctions
{
public:
    enum EngineKind { etUnknown = 0, etRocket, etPiston, etTurbine, etTurboprop, etElectric };
    using Inputs = AVPropulsionInputs;

    AVEngine(AVFDMExec* exec, int engineNumber, Inputs& input);
    ~AVEngine() override;

    virtual const std::string& GetName() const { return Name; }
    virtual double GetMinThrottle() const { return MinThrottle; }
    virtual double GetMaxThrottle() const { return MaxThrottle; }
    virtual bool GetStarter() const { return Starter; }
    virtual double GetFuelFlowGPH() const { return fuelFlowGph; }
    virtual double GetFuelFlowPPH() const { return fuelFlowPph; }
    virtual double GetFuelFlowRate() const { return FuelFlowRate; }
    virtual double GetFuelFlowRateGPH() const { return FuelDensity > 0.0 ? FuelFlowRate * 3600.0 / FuelDensity : 0.0; }
    virtual double GetFuelUsedLbs() const { return FuelUsedLbs; }
    virtual bool GetFuelStarved() const { return FuelStarved; }
    virtual bool GetRunning() const { return Running; }
    virtual bool GetCranking() const { return Cranking; }
    virtual void MarkFuelStarved() { FuelStarved = true; }
    virtual void SetFuelStarved(bool b) { FuelStarved = b; }
    virtual void SetRunning(bool b) { Running = b; }
    virtual void SetName(const std::string& n) { Name = n; }
    virtual void SetFuelFreeze(bool f) { FuelFreeze = f; }
    virtual void SetFuelDensity(double d) { FuelDensity = d; }
    virtual void SetStarter(bool s) { Starter = s; }
    virtual bool StartRunning() { return true; }
    virtual void ResetToInitial();
    virtual void UpdateEngine() = 0;
    virtual double GetThrust() const { return Thruster->GetThrust(); }
    virtual void SetPlacement(const AVColumnVector3& location, const AVColumnVector3& orientation);
    virtual double ComputeFuelBurned();
    virtual double ComputeOxidizerBurned() { return 0.0; }
    virtual double GetAvailablePower() const { return 0.0; }
    virtual const AVColumnVector3& GetBodyForces() { return Thruster->GetBodyForces(); }
    virtual const AVColumnVector3& GetMoments() const { return Thruster->GetMoments(); }
    virtual std::string GetOutputLabels(const std::string& delimiter) const = 0;
    virtual std::string GetOutputValues(const std::string& delimiter) const = 0;
    /// Reads the engine-level keywords; malformed definitions are AVElementErrors.
    virtual bool Load(AVFDMExec* exec, Element* el);

    /// Tank number i of the feed list; an AVElementError-free range error past the end.
    int GetSourceTank(unsigned i) const;
    unsigned GetNumSourceTanks() const { return static_cast<unsigned>(SourceTanks.size()); }
    int GetType() const { return EngineType; }
    int GetEngineNumber() const { return EngineNumber; }
    AVThruster* GetThruster() const { return Thruster.get(); }
    void PassInputsToThruster();
    void SetFuelUsed(double lbs) { FuelUsedLbs = lbs; }

protected:
    void LoadThruster(AVFDMExec* exec, Element* el);
    /// Burns at `lbsPerSec` for this step: the fuel flow, the fuel of the step (returned) and,
    /// unless starved, the fuel used.
    double BurnAtFlow(double lbsPerSec);

    Inputs& in;
    AVFDMExec* FDMExec;
    std::string Name;
    int EngineNumber;
    int EngineType = etUnknown;
    AVColumnVector3 EngineLocation;
    double EnginePitch = 0.0, EngineYaw = 0.0;
    double SLFuelFlowMax = 0.0, MaxThrottle = 1.0, MinThrottle = 0.0;
    double FuelExpended = 0.0, FuelFlowRate = 0.0, PowerFraction = 0.0;
    bool Starter = false, FuelStarved = false, Running = false, Cranking = false, FuelFreeze = false;
    double fuelFlowGph = 0.0, fuelFlowPph = 0.0, FuelUsedLbs = 0.0, FuelDensity = 6.02;
    std::unique_ptr<AVThruster> Thruster;
    std::vector<int> SourceTanks;
    std::string prefix;  // "propulsion/engine[n]"
};

} // namespace Tessim
