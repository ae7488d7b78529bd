#pragma once
// The propulsion model: reads the tanks and engines of an aircraft, runs the engines and feeds
// them from their tanks by priority each frame, sums their forces and moments, totals the fuel
// on board, refuels and dumps on command, and offers the tank sums the mass balance takes.

#include "src/FDM/Tessim/math/column_vector3.hpp"
#include "src/FDM/Tessim/models/model.hpp"
#include "src/FDM/Tessim/propulsion/engine.hpp"
#include "src/FDM/Tessim/propulsion/tank.hpp"

#include <memory>
#include <string>
#include <vector>

class KSPropertyNode;

namespace Tessim {

class AVPropulsion : public AVModel
{
public:
    using Inputs = AVPropulsionInputs;

    explicit AVPropulsion(AVFDMExec* exec);
    ~AVPropulsion() override;

    bool ResetToStart() override;
    bool Run(bool holding) override;
    KSPath ResolveModelPath(const KSPath& file) const override;
    std::vector<KSPath> AllowedFolders() const override;
    /// Reads the `propulsion` element. Malformed tanks, feeds and engine files are reported
    /// with their location and give false; nothing is thrown past this call.
    bool Load(Element* el);

    AVEngine* GetEngine(unsigned i) const { return i < Engines.size() ? Engines[i].get() : nullptr; }
    AVTank* GetTank(unsigned i) const { return i < Tanks.size() ? Tanks[i].get() : nullptr; }
    unsigned GetNumEngines() const { return static_cast<unsigned>(Engines.size()); }
    unsigned GetNumTanks() const { return static_cast<unsigned>(Tanks.size()); }
    double GetForceComponent(int n) const { return engineForces(n); }
    double GetMomentComponent(int n) const { return engineMoments(n); }
    const AVColumnVector3& GetForces() const { return engineForces; }
    const AVColumnVector3& GetMoments() const { return engineMoments; }

    double SumTankWeights() const;
    const AVColumnVector3& SumTankMoments();
    const AVMatrix33& SumTankInertias();
    void SetFuelFreeze(bool f);
    bool GetFuelFreeze() const { return FuelFreeze; }
    /// Starts engine n (every engine when n < 0) and settles the thrust; an index at or
    /// above the engine count is refused (false) with a message.
    bool StartEnginesRunning(int n);
    /// Runs the engines until their thrust settles; true when the model was skipped.
    bool RunEnginesToSteadyThrust();
    void SetActiveEngine(int n) { ActiveEngine = n < 0 || n >= int(Engines.size()) ? -1 : n; }
    int GetActiveEngine() const { return ActiveEngine; }
    void SetStarterCommand(int v);
    int GetStarterCommand() const;
    void SetCutoffCommand(int v);
    int GetCutoffCommand() const;
    void SetMagnetoCommand(int v);
    std::string GetOutputLabels(const std::string& delimiter) const;
    std::string GetOutputValues(const std::string& delimiter) const;
    std::string GetTankReport();
    double GetDumpRate() const { return DumpRate; }
    double GetRefuelRate() const { return RefuelRate; }

    Inputs in;

private:
    void bind();
    void DrawFuelForEngine(AVEngine* engine);
    void RefuelTanks(double dt);
    void DumpTankFuel(double dt);
    bool Addressed(unsigned i) const { return ActiveEngine < 0 || unsigned(ActiveEngine) == i; }
    Element* OpenModelFile(Element* el);

    std::vector<std::unique_ptr<AVEngine>> Engines;
    std::vector<std::unique_ptr<AVTank>> Tanks;
    int ActiveEngine = -1;
    AVColumnVector3 engineForces, engineMoments, tankMoment;
    AVMatrix33 tankInertiaSum{0, 0, 0, 0, 0, 0, 0, 0, 0};
    bool FuelFreeze = false;
    double DumpRate = 0.0, RefuelRate = 6000.0;
    bool propertiesBound = false, readingEngineFiles = false;
    bool hasPistonEngine = false, hasTurbineEngine = false, hasTurbopropEngine = false, hasRocketEngine = false,
         hasElectricEngine = false;
    KSPropertyNode* totalFuel = nullptr;
    KSPropertyNode* totalOxidizer = nullptr;
    KSPropertyNode* refuelNode = nullptr;
    KSPropertyNode* dumpNode = nullptr;
    // The feed lists of one draw, kept so the per-frame draw allocates nothing.
    std::vector<AVTank*> fuelFeed, oxidizerFeed;
};

} // namespace Tessim
