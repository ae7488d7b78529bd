#pragma once
// AVFDMExec: the Tessim executive as far as the library's models need it: the property root
// with its property manager, the sixteen model slots in run order, the time step and
// simulation time, the hold flag and trim status, the folders configuration is read from,
// the ground callback and the library's random generator with its seed setter.
//
// An executive installs its generator as the one the library draws from (AVTesBase::Random)
// for as long as it lives, and sets the debug level from TESSIM_DEBUG when that is set.
//
// Threads: the executive and everything it runs belong to one thread.

#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"
#include "src/FDM/Tessim/models/ground_callback.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/tes_base.hpp"

#include <array>
#include <map>
#include <memory>
#include <string>

namespace Tessim {

class AVModel;
class AVTemplateFunc;

class AVFDMExec : public AVTesBase
{
public:
    enum eModels {
        ePropagate = 0, eInput, eInertial, eAtmosphere, eWinds, eSystems, eMassBalance, eAuxiliary,
        ePropulsion, eAerodynamics, eGroundReactions, eExternalReactions, eBuoyantForces, eAircraft,
        eAccelerations, eOutput, eNumStandardModels
    };
    /// The inertial model's reference radius, ft.
    static constexpr double kReferenceRadius = 20925646.32546;

    /// With a root node: properties live below it; without: below "/fdm/tessim" of a tree
    /// of the executive's own.
    explicit AVFDMExec(KSPropertyNode* root = nullptr);
    ~AVFDMExec() override;
    AVFDMExec(const AVFDMExec&) = delete;
    AVFDMExec& operator=(const AVFDMExec&) = delete;

    AVPropertyManager* GetPropertyManager() { return &_propertyManager; }
    KSPropertyNode* GetPropertyRoot() const { return _root.get(); }

    AVModel* GetModel(int index) const { return index >= 0 && index < eNumStandardModels ? _models[index] : nullptr; }
    void SetModel(int index, AVModel* model)
    {
        if (index >= 0 && index < eNumStandardModels)
            _models[index] = model;
    }

    double GetDeltaT() const { return _dT; }
    void SetDeltaT(double dt) { _dT = dt; }
    void SuspendIntegration()
    {
        _savedDT = _dT;
        _dT = 0.0;
    }
    void ResumeIntegration() { _dT = _savedDT; }
    bool IntegrationSuspended() const { return _dT == 0.0; }
    double GetSimTime() const { return _simTime; }
    void SetSimTime(double t) { _simTime = t; }
    /// Advances the simulation time by one step (unless holding) and returns it.
    double IncrTime();
    unsigned GetFrame() const { return _frame; }

    bool Holding() const { return _holding; }
    void Hold() { _holding = true; }
    void Resume() { _holding = false; }
    bool GetTrimStatus() const { return _trimStatus; }
    /// Ends the run at the end of this frame, as a crash would, with the reason kept.
    void Terminate(const std::string& why)
    {
        _terminated = true;
        _terminationReason = why;
    }
    bool Terminated() const { return _terminated; }
    const std::string& TerminationReason() const { return _terminationReason; }

    /// The vehicle is held down ("forces/hold-down").
    bool GetHoldDown() const { return _holdDown != 0; }
    /// Switching it on stops the vehicle where it stands (the propagation's hold-down).
    void SetHoldDown(bool on);
    int GetHoldDownFlag() const { return _holdDown; }
    void SetHoldDownFlag(int on) { SetHoldDown(on != 0); }
    void SetTrimStatus(bool status) { _trimStatus = status; }
    int GetTrimCompleted() const { return _trimCompleted; }

    const KSPath& GetRootDir() const { return _rootDir; }
    void SetRootDir(const KSPath& dir) { _rootDir = dir; }
    const KSPath& GetFullAircraftPath() const { return _aircraftPath; }
    void SetAircraftPath(const KSPath& dir) { _aircraftPath = dir; }
    const KSPath& GetSystemsPath() const { return _systemsPath; }
    void SetSystemsPath(const KSPath& dir) { _systemsPath = dir; }
    /// The common folder of engine and thruster files.
    const KSPath& GetEnginePath() const { return _enginePath; }
    void SetEnginePath(const KSPath& dir) { _enginePath = dir; }

    AVGroundCallback* GetGroundCallback() const { return _groundCallback.get(); }
    void SetGroundCallback(AVGroundCallback* callback);

    /// The template registered under `name`, or null.
    KSSharedPtr<AVTemplateFunc> FindTemplateFunc(const std::string& name) const;
    /// Registers a template; one registered earlier under the name is replaced.
    void AddTemplateFunc(const std::string& name, AVTemplateFunc* f);

    /// The Julian day number of the simulation's start (UTC); the simulation time counts from
    /// it. The host sets it from the simulated date.
    long GetEpochDay() const { return _epochDay; }
    void SetEpochDay(long day) { _epochDay = day; }

    /// Step-then-hold: clears the hold; after `frames` more frames the run holds again.
    void RequestSteps(int frames)
    {
        _stepsLeft = frames > 0 ? frames : 0;
        _holding = false;
    }
    int StepsLeft() const { return _stepsLeft; }
    /// Counts a frame that ran against a step-then-hold request.
    void CountStep()
    {
        if (_stepsLeft > 0 && --_stepsLeft == 0)
            _holding = true;
    }
    /// The library's version text, the configuration-file version and the aircraft's name.
    std::string GetVersion() const { return "1.0"; }
    const std::string& GetConfigFileVersion() const { return _configVersion; }
    void SetConfigFileVersion(const std::string& v) { _configVersion = v; }
    const std::string& GetAircraftName() const { return _aircraftName; }
    void SetAircraftName(const std::string& name) { _aircraftName = name; }

    /// Reseeds the library's generator and drops the kept Gaussian deviate.
    void SetRandomSeed(int seed);
    int SRand() const { return _seed; }
    AVRandom& GetRandom() { return _random; }

private:
    KSPropertyNode_ptr _treeTop;
    KSPropertyNode_ptr _root;
    AVPropertyManager _propertyManager;
    std::array<AVModel*, eNumStandardModels> _models{};
    KSSharedPtr<AVGroundCallback> _groundCallback;
    std::map<std::string, KSSharedPtr<AVTemplateFunc>> _templates;
    AVRandom _random;
    int _seed = 1;
    long _epochDay = 2458850;  // 2020-01-01
    double _dT = 1.0 / 120.0;
    double _savedDT = 1.0 / 120.0;
    double _simTime = 0.0;
    unsigned _frame = 0;
    bool _holding = false;
    bool _trimStatus = false;
    int _trimCompleted = 0;
    int _holdDown = 0;
    int _stepsLeft = 0;
    std::string _configVersion;
    std::string _aircraftName;
    bool _terminated = false;
    std::string _terminationReason;
    KSPath _rootDir;
    KSPath _aircraftPath;
    KSPath _systemsPath;
    KSPath _enginePath;
};

} // namespace Tessim
