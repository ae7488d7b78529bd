#pragma once
// AVFDMExec: the executive of one Tessim vehicle. It owns the sixteen models that together
// compute a flight-dynamics frame (run in index order, each after the executive has copied
// into its input record what it needs of the others), the initial condition, the trim and
// run script, the child executives an aircraft declares, and a property manager rooted at
// its own instance node ("/fdm/tessim" with the instance index) below the tree it lives in.
//
// Life: construction allocates and resets the models; LoadModel reads an aircraft
// definition into them (a second load starts from fresh models); RunIC applies the initial
// condition; Run computes one frame. An executive made without arguments has no models:
// the model tests fill its slots themselves (SetModel).
//
// Hot path: Run copies the inputs and runs the models; nothing allocates.
// Errors: bad data never ends the process. A definition that cannot be read or that a model
// refuses makes LoadModel false after its message; a failure of a model while running (a
// property a definition names that never came to exist) refuses that aircraft: the message is
// printed, the run ends (Run false) and the models stop running. An illegal or failed trim
// asked for through "simulation/do_simple_trim" is reported and leaves the write.
// Ground: every executive holds a counted handle on the ground callback it uses; children
// share their parent's, and an executive's destructor releases only its own handle.
// Threads: the executive, its children and everything they run belong to one thread.

#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"
#include "src/FDM/Tessim/math/column_vector3.hpp"
#include "src/FDM/Tessim/models/ground_callback.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/tes_base.hpp"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Tessim {

class AVModel;
class AVTemplateFunc;
class AVInitialCondition;
class AVScript;
class AVTrim;
class AVExecTrimPlant;
class AVPropagate;
class AVInput;
class AVInertial;
class AVAtmosphere;
class AVWinds;
class AVFCS;
class AVMassBalance;
class AVAuxiliary;
class AVPropulsion;
class AVAerodynamics;
class AVGroundReactions;
class AVExternalReactions;
class AVBuoyantForces;
class AVAircraft;
class AVAccelerations;
class AVOutput;
class Element;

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

    /// A vehicle carried by this one (a "child" element of the definition).
    struct ChildData {
        std::unique_ptr<AVFDMExec> exec;
        std::string info;
        AVColumnVector3 location;  // in
        AVColumnVector3 orient;    // rad
        bool mated = true;
        bool internal = false;
    };

    /// An executive with its models, below `root` (the simulator passes its global root; null:
    /// a tree of its own). Executives sharing `instanceCounter` get consecutive instance
    /// indices (null: a new counter at 0).
    explicit AVFDMExec(AVPropertyManager* root, std::shared_ptr<unsigned> instanceCounter = nullptr);
    /// An executive without models, below "/fdm/tessim" of a tree of its own.
    AVFDMExec();
    ~AVFDMExec() override;
    AVFDMExec(const AVFDMExec&) = delete;
    AVFDMExec& operator=(const AVFDMExec&) = delete;

    // --- the frame ---------------------------------------------------------------------------
    /// One frame: children, time, script, the sixteen models. False when the run is to end.
    bool Run();
    /// Applies the initial condition with time frozen and starts the engines it names; false
    /// when an engine could not be started or the aircraft was refused.
    bool RunIC();
    /// Starts the vehicle from a condition (position, attitude, velocities, rates) and runs one
    /// frame.
    void ApplyInitialCondition(AVInitialCondition* ic);
    /// Re-initialises every model and runs RunIC (mode 1 also starts new output files).
    void ResetToInitialConditions(int mode);
    /// Trims in `mode` (0 to 6); false, after its report, for an illegal mode or a failed trim.
    /// Never throws.
    bool DoTrim(int mode);
    /// A new trim object in mode 6 (none), owned by the executive.
    AVTrim* GetTrim();
    void SetHoldDown(bool on);
    bool GetHoldDown() const { return _holdDown; }
    void SetRandomSeed(int seed);
    int SRand() const { return _seed; }
    AVRandom& GetRandom() { return _random; }
    /// Fills model `index`'s input record from the other models' current outputs.
    void LoadInputs(unsigned index);
    void CopyPlanetConstants();
    /// A new planet rotation (rad/s, earth axes) for the inertial model and the models that
    /// take it.
    void SetPlanetRotation(const AVColumnVector3& omega);
    void CopyModelConstants();

    // --- loading -------------------------------------------------------------------------------
    bool LoadModel(const KSPath& aircraftPath, const KSPath& enginePath, const KSPath& systemsPath,
                   const std::string& model, bool addModelToPath = true);
    bool LoadModel(const std::string& model, bool addModelToPath = true);
    /// Loads a run script (its aircraft and initial condition with it).
    bool LoadScript(const KSPath& script, double deltaT = 0.0, const KSPath& initFile = KSPath());
    /// Reads an output-directives file (resolved against the root folder) into the outputs.
    bool SetOutputDirectives(const KSPath& file);
    bool LoadOutputDirectives(const KSPath& file) { return SetOutputDirectives(file); }
    /// Reads an initialisation file into the initial condition (relative paths below the
    /// aircraft's folder when `useAircraftPath` is set).
    bool LoadIC(const KSPath& file, bool useAircraftPath = true);
    bool IsModelLoaded() const { return _modelLoaded; }
    /// Why the last load or run refused the aircraft (empty when it did not).
    const std::string& GetRefusal() const { return _refusal; }

    // --- the property catalogue -------------------------------------------------------------
    /// Rebuilds the catalogue over the executive's own subtree.
    void BuildPropertyCatalog();
    /// Appends the entries of `node`'s subtree, `base` being the node's path.
    void BuildPropertyCatalog(std::string& base, const KSPropertyNode* node);
    /// Every entry containing `text`, each followed by a line end, or "No matches found\n".
    std::string QueryPropertyCatalog(const std::string& text) const;
    void PrintPropertyCatalog() const;
    const std::vector<std::string>& GetPropertyCatalog() const { return _propertyCatalog; }
    void PrintSimulationConfiguration() const;
    std::vector<std::string> EnumerateFDMs() const;
    size_t GetFDMCount() const { return _children.size(); }
    const ChildData* GetChildFDM(size_t i) const { return i < _children.size() ? &_children[i] : nullptr; }
    bool IsChild() const { return _isChild; }

    // --- models --------------------------------------------------------------------------------
    AVModel* GetModel(int index) const { return index >= 0 && index < eNumStandardModels ? _models[index] : nullptr; }
    /// Puts a model the caller owns into a slot (an owned model there is destroyed first).
    void SetModel(int index, AVModel* model);
    AVPropagate* GetPropagate() const { return _propagate; }
    AVInput* GetInput() const { return _input; }
    AVInertial* GetInertial() const { return _inertial; }
    AVAtmosphere* GetAtmosphere() const { return _atmosphere; }
    AVWinds* GetWinds() const { return _winds; }
    AVFCS* GetFCS() const { return _fcs; }
    AVMassBalance* GetMassBalance() const { return _massBalance; }
    AVAuxiliary* GetAuxiliary() const { return _auxiliary; }
    AVPropulsion* GetPropulsion() const { return _propulsion; }
    AVAerodynamics* GetAerodynamics() const { return _aerodynamics; }
    AVGroundReactions* GetGroundReactions() const { return _groundReactions; }
    AVExternalReactions* GetExternalReactions() const { return _externalReactions; }
    AVBuoyantForces* GetBuoyantForces() const { return _buoyantForces; }
    AVAircraft* GetAircraft() const { return _aircraft; }
    AVAccelerations* GetAccelerations() const { return _accelerations; }
    AVOutput* GetOutput() const { return _output; }
    AVInitialCondition* GetIC() const { return _ic.get(); }
    AVScript* GetScript() const { return _script.get(); }
    /// The propulsion model's tank report (empty without one).
    std::string TankReport() const;

    // --- properties ----------------------------------------------------------------------------
    AVPropertyManager* GetPropertyManager() { return _instance.get(); }
    KSPropertyNode* GetPropertyRoot() const { return _instance->GetRoot(); }
    unsigned GetInstanceIndex() const { return _instanceIndex; }

    // --- time ----------------------------------------------------------------------------------
    double GetDeltaT() const { return _dT; }
    void SetDeltaT(double dt) { _dT = dt; }
    void Setdt(double dt) { _dT = dt; }
    void SuspendIntegration()
    {
        _savedDT = _dT;
        _dT = 0.0;
    }
    void ResumeIntegration() { _dT = _savedDT; }
    bool IntegrationSuspended() const { return _dT == 0.0; }
    double GetSimTime() const { return _simTime; }
    /// Sets the simulation time and the ground callback's with it.
    void Setsim_time(double t);
    void SetSimTime(double t) { Setsim_time(t); }
    /// Advances the simulation time by one step (unless holding or suspended) and returns it.
    double IncrTime();
    unsigned GetFrame() const { return _frame; }
    int GetDebugLevel() const { return DebugLevel; }
    void SetDebugLevel(int level) { DebugLevel = static_cast<int16_t>(level); }
    int GetDisperse() const { return _disperse; }

    bool Holding() const { return _holding; }
    void Hold() { _holding = true; }
    void Resume() { _holding = false; }
    /// Whether a trim is running (outputs and inputs pause).
    bool GetTrimStatus() const { return _trimStatus; }
    void SetTrimStatus(bool status) { _trimStatus = status; }
    int GetTrimCompleted() const { return _trimCompleted; }
    void SetTrimCompleted(int v) { _trimCompleted = v; }

    /// Ends the run at the end of this frame, as a crash would, with the reason kept.
    void Terminate(const std::string& why)
    {
        _terminate = 1;
        _terminationReason = why;
    }
    bool Terminated() const { return _terminate != 0; }
    const std::string& TerminationReason() const { return _terminationReason; }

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

    // --- folders -------------------------------------------------------------------------------
    const KSPath& GetRootDir() const { return _rootDir; }
    void SetRootDir(const KSPath& dir) { _rootDir = dir; }
    /// `path` unchanged when absolute, else below the root folder.
    KSPath ResolvePath(const KSPath& path) const;
    const KSPath& GetAircraftPath() const { return _aircraftPath; }
    /// The aircraft's own folder (the aircraft folder, with the model's name when loaded so).
    const KSPath& GetFullAircraftPath() const { return _fullAircraftPath; }
    void SetAircraftPath(const KSPath& dir) { _aircraftPath = _fullAircraftPath = dir; }
    const KSPath& GetSystemsPath() const { return _systemsPath; }
    void SetSystemsPath(const KSPath& dir) { _systemsPath = dir; }
    /// The common folder of engine and thruster files.
    const KSPath& GetEnginePath() const { return _enginePath; }
    void SetEnginePath(const KSPath& dir) { _enginePath = dir; }
    const std::string& GetModelName() const { return _modelName; }

    AVGroundCallback* GetGroundCallback() const { return _groundCallback.get(); }
    /// Makes `callback` the ground of this executive and its children (the previous one is
    /// released; it goes when nothing else holds it).
    void SetGroundCallback(AVGroundCallback* callback);

    /// The template registered under `name`, or null.
    KSSharedPtr<AVTemplateFunc> FindTemplateFunc(const std::string& name) const;
    /// Registers a template; one registered earlier under the name is replaced.
    void AddTemplateFunc(const std::string& name, AVTemplateFunc* f);

    /// The Julian day number of the simulation's start (UTC); the simulation time counts from
    /// it. The host sets it from the simulated date.
    long GetEpochDay() const { return _epochDay; }
    void SetEpochDay(long day) { _epochDay = day; }

    const std::string& GetConfigFileVersion() const { return _configVersion; }
    void SetConfigFileVersion(const std::string& v) { _configVersion = v; }
    const std::string& GetRelease() const { return _release; }
    const std::string& GetAircraftName() const { return _aircraftName; }
    void SetAircraftName(const std::string& name) { _aircraftName = name; }

private:
    struct ChildTag {};
    AVFDMExec(AVPropertyManager* root, std::shared_ptr<unsigned> counter, ChildTag);
    void Construct(AVPropertyManager* root, std::shared_ptr<unsigned> counter);
    void Allocate();
    void ReleaseModels();
    /// Fresh models after a load (or a failed one): false when they cannot be made.
    bool FreshModels();
    void AdoptModel(int index, std::unique_ptr<AVModel> model);
    void UpdateTypedPointers(int index, AVModel* model);
    void TieProperties();
    void PrintBanner() const;
    bool ReadRootAttributes(Element* root);
    void ReadFileHeader(Element* header) const;
    bool ReadChildElement(Element* el);
    bool LoadModelElements(Element* document, const std::string& file);
    /// Runs the sixteen models; false when one failed and the aircraft is refused.
    bool RunModels();
    /// LoadInputs and the run of model `I`, each model's own code in line.
    template <unsigned I>
    void RunModel();
    /// The body of LoadInputs, in line where the index is known.
    void CopyInputs(unsigned index);
    void Refuse(const std::string& why);
    void DoSimpleTrim(int mode);
    void SetHoldDownFlag(bool on) { SetHoldDown(on); }
    int GetTerminate() const { return _terminate; }
    void SetTerminate(int v) { _terminate = static_cast<uint16_t>(v); }
    int GetPause() const { return _holding ? 1 : 0; }
    void SetPause(int v) { _holding = v != 0; }
    int GetFrameProperty() const { return static_cast<int>(_frame); }
    void SetFrameProperty(int v) { _frame = static_cast<unsigned>(v); }

    // The tree and the instance node.
    std::unique_ptr<AVPropertyManager> _ownRoot;  // when stand-alone
    AVPropertyManager* _root = nullptr;
    std::unique_ptr<AVPropertyManager> _instance;
    std::shared_ptr<unsigned> _instanceCounter;
    unsigned _instanceIndex = 0;

    // Models: the slots in run order, the ones the executive owns, and typed shortcuts.
    std::array<AVModel*, eNumStandardModels> _models{};
    std::array<std::unique_ptr<AVModel>, eNumStandardModels> _ownedModels;
    AVPropagate* _propagate = nullptr;
    AVInput* _input = nullptr;
    AVInertial* _inertial = nullptr;
    AVAtmosphere* _atmosphere = nullptr;
    AVWinds* _winds = nullptr;
    AVFCS* _fcs = nullptr;
    AVMassBalance* _massBalance = nullptr;
    AVAuxiliary* _auxiliary = nullptr;
    AVPropulsion* _propulsion = nullptr;
    AVAerodynamics* _aerodynamics = nullptr;
    AVGroundReactions* _groundReactions = nullptr;
    AVExternalReactions* _externalReactions = nullptr;
    AVBuoyantForces* _buoyantForces = nullptr;
    AVAircraft* _aircraft = nullptr;
    AVAccelerations* _accelerations = nullptr;
    AVOutput* _output = nullptr;
    std::unique_ptr<AVInitialCondition> _ic;
    std::unique_ptr<AVScript> _script;
    std::unique_ptr<AVExecTrimPlant> _trimPlant;
    std::unique_ptr<AVTrim> _trim;
    std::vector<ChildData> _children;

    KSSharedPtr<AVGroundCallback> _groundCallback;
    std::map<std::string, KSSharedPtr<AVTemplateFunc>> _templates;
    std::vector<std::string> _propertyCatalog;
    AVRandom _random;
    AVRandom* _previousRandom = nullptr;

    int _seed = 0;
    long _epochDay = 2458850;  // 2020-01-01
    double _dT = 1.0 / 120.0;
    double _savedDT = 1.0 / 120.0;
    double _simTime = 0.0;
    unsigned _frame = 0;
    int _disperse = 0;
    uint16_t _terminate = 0;
    bool _holding = false;
    bool _trimStatus = false;
    int _trimCompleted = 0;
    bool _holdDown = false;
    int _stepsLeft = 0;
    bool _constructing = false;
    bool _modelLoaded = false;
    bool _loadTried = false;
    bool _isChild = false;
    bool _refused = false;
    bool _runningModels = false;
    double _frameAGL = 0.0;  // the height above ground after this frame's propagation
    // What the tank sums copied last were made from (per tank: contents, capacity, location,
    // drain location, inertia; then the centre of gravity): unchanged, the sums are too.
    std::vector<double> _tankSumInputs;
    bool TankSumsUnchanged();
    std::string _configVersion;
    std::string _release;
    std::string _aircraftName;
    std::string _modelName;
    std::string _terminationReason;
    std::string _refusal;
    KSPath _rootDir;
    KSPath _aircraftPath;
    KSPath _fullAircraftPath;
    KSPath _systemsPath;
    KSPath _enginePath;
};

} // namespace Tessim
