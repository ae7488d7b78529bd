/*
 * Runs a simulation as a sequence of models held in numbered slots. Allocate makes the models,
 * LoadModel fills them from an aircraft definition, RunIC puts the vehicle in its initial state,
 * and Run then advances time and goes through the slots in index order. Before a model runs,
 * CopyInputs copies into its input struct what the other models last computed, so the slot order
 * decides which values are of this frame. The slots, the typed pointers and the owning array
 * describe the same models and have to change together. A definition that fails while running sets
 * a refused state that stops Run until FreshModels rebuilds the models.
 */
#include "src/FDM/Tessim/fdm_exec.hpp"

#include "keelson/platform/environment.hpp"
#include "src/FDM/Tessim/fcs/fcs.hpp"
#include "src/FDM/Tessim/initial_condition.hpp"
#include "src/FDM/Tessim/io/input.hpp"
#include "src/FDM/Tessim/io/output_type.hpp"
#include "src/FDM/Tessim/math/function.hpp"
#include "src/FDM/Tessim/propulsion/propulsion.hpp"
#include "src/FDM/Tessim/script/script.hpp"
#include "src/FDM/Tessim/trim/exec_trim_plant.hpp"
#include "src/FDM/Tessim/trim/trim.hpp"
#include "src/FDM/Tessim/vehicle/accelerations.hpp"
#include "src/FDM/Tessim/vehicle/aerodynamics.hpp"
#include "src/FDM/Tessim/vehicle/aircraft.hpp"
#include "src/FDM/Tessim/vehicle/atmosphere.hpp"
#include "src/FDM/Tessim/vehicle/auxiliary.hpp"
#include "src/FDM/Tessim/vehicle/external_reactions.hpp"
#include "src/FDM/Tessim/vehicle/gas_cell.hpp"
#include "src/FDM/Tessim/vehicle/ground_reactions.hpp"
#include "src/FDM/Tessim/vehicle/inertial.hpp"
#include "src/FDM/Tessim/vehicle/mass_balance.hpp"
#include "src/FDM/Tessim/vehicle/propagate.hpp"
#include "src/FDM/Tessim/vehicle/winds.hpp"
#include "src/FDM/Tessim/xml/xml_parse.hpp"

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <optional>
#include <utility>

namespace Tessim {

namespace {

// Feet per second to knots: 100 ft/s is about 59.25 kt.
constexpr double kFpsToKts = 0.5924837511331251;

/// Restores the debug level when a child's load returns, whichever way it returns.
class DebugLevelGuard
{
public:
    // The debug level is one static value shared by a carrier and its children, so silencing a
    // child's load also silences the carrier until the level is put back.
    DebugLevelGuard() : saved(AVTesBase::DebugLevel) {}
    ~DebugLevelGuard() { AVTesBase::DebugLevel = saved; }
    int16_t Saved() const { return saved; }

private:
    int16_t saved;
};

// An unset variable gives nullopt and leaves the caller's default alone. A variable that is set
// but holds no number counts as 0, because atoi returns 0 for such text.
std::optional<int> envInteger(const char* name)
{
    const auto text = keelson::platform::getEnv(name);
    if (!text)
        return std::nullopt;
    return std::atoi(text->c_str());
}

} // namespace

// --- construction ------------------------------------------------------------------------------

AVFDMExec::AVFDMExec()
{
    // Without models: the tree of its own, the instance node "/fdm/tessim", empty slots.
    _ownRoot = std::make_unique<AVPropertyManager>(new KSPropertyNode());
    _root = _ownRoot.get();
    // Starts at 1 because this executive takes index 0 itself, in the line below.
    _instanceCounter = std::make_shared<unsigned>(1);
    _instance = std::make_unique<AVPropertyManager>(_root->GetNode("fdm/tessim", 0, true));
    if (const auto level = envInteger("TESSIM_DEBUG"))
        DebugLevel = static_cast<int16_t>(*level);
    // The generator in use is a global. The one found here is kept so that the destructor can put
    // it back.
    _previousRandom = &AVTesBase::Random();
    AVTesBase::InstallRandom(&_random);
    // No inertial model exists to supply the radii, so the fixed reference radius is used for
    // both.
    _groundCallback = new AVDefaultGroundCallback(kReferenceRadius, kReferenceRadius);
    TieProperties();
}

AVFDMExec::AVFDMExec(AVPropertyManager* root, std::shared_ptr<unsigned> instanceCounter)
{
    _aircraftPath = _fullAircraftPath = KSPath("aircraft");
    _enginePath = KSPath("engine");
    _systemsPath = KSPath("systems");
    Construct(root, std::move(instanceCounter));
}

AVFDMExec::AVFDMExec(AVPropertyManager* root, std::shared_ptr<unsigned> counter, ChildTag)
{
    // Has to be set before Construct, which tests it to decide on the random generator and the
    // banner. The paths stay empty here; ReadChildElement fills them from the carrier.
    _isChild = true;
    Construct(root, std::move(counter));
}

void AVFDMExec::Construct(AVPropertyManager* root, std::shared_ptr<unsigned> counter)
{
    if (const auto level = envInteger("TESSIM_DEBUG"))
        DebugLevel = static_cast<int16_t>(*level);
    // Without a root from the host, the executive makes a property tree of its own and owns it. A
    // child is given its carrier's tree.
    if (!root) {
        _ownRoot = std::make_unique<AVPropertyManager>(new KSPropertyNode());
        root = _ownRoot.get();
    }
    _root = root;
    _instanceCounter = counter ? std::move(counter) : std::make_shared<unsigned>(0);
    // The counter is shared between a carrier and its children, so they get different nodes in one
    // tree: the carrier at fdm/tessim[0], its first child at fdm/tessim[1].
    _instanceIndex = (*_instanceCounter)++;
    _instance = std::make_unique<AVPropertyManager>(_root->GetNode("fdm/tessim", int(_instanceIndex), true));
    if (const auto disperse = envInteger("TESSIM_DISPERSE"))
        _disperse = *disperse != 0 ? 1 : 0;
    // A child draws from its parent's generator, so the parent's seed governs both.
    if (!_isChild) {
        _previousRandom = &AVTesBase::Random();
        AVTesBase::InstallRandom(&_random);
    }
    PrintBanner();
    // A failure to make the models does not leave the constructor as an exception. It is kept as a
    // refusal, so the object exists, Run and RunIC return false, and a later LoadModel starts by
    // making fresh models.
    try {
        Allocate();
    } catch (const ks_exception& e) {
        std::cout << "Caught error: " << e.getFormattedMessage() << std::endl;
        _refused = true;
        _refusal = e.getFormattedMessage();
    }
    _trimCompleted = 0;
    TieProperties();
}

void AVFDMExec::PrintBanner() const
{
    // The debug level is a set of bits: 1 for startup and configuration messages, 2 for
    // construction and destruction, 4 for a line per frame. The banner is printed for instance 0
    // alone, so further instances do not repeat it.
    if ((DebugLevel & 1) && _instanceIndex == 0 && !_isChild) {
        std::cout << "\n\n     "
                  << "Tessim Flight Dynamics Model v" << GetVersion() << std::endl
                  << "            [Tessim-ML v" << needed_cfg_version << "]\n\n"
                  << "Tessim startup beginning ...\n\n";
        if (_disperse == 1)
            std::cout << "Dispersions are ON." << std::endl << std::endl;
    }
    if (DebugLevel & 2)
        std::cout << "Instantiated: AVFDMExec" << std::endl;
}

void AVFDMExec::TieProperties()
{
    // While this is set, DoTrim and ResetToInitialConditions return at once, so a setter called in
    // the course of tying cannot start a trim or a run on a half-built executive.
    _constructing = true;
    AVPropertyManager* pm = _instance.get();
    // The null getter makes this a property that acts when written and has no value of its own to
    // read. The cast is needed to tell the template which getter type is meant.
    pm->Tie("simulation/do_simple_trim", this, static_cast<int (AVFDMExec::*)() const>(nullptr),
            &AVFDMExec::DoSimpleTrim, false);
    pm->Tie("simulation/reset", this, static_cast<int (AVFDMExec::*)() const>(nullptr),
            &AVFDMExec::ResetToInitialConditions, false);
    pm->Tie("simulation/disperse", this, &AVFDMExec::GetDisperse);
    pm->Tie("simulation/randomseed", this, &AVFDMExec::SRand, &AVFDMExec::SetRandomSeed, false);
    pm->Tie("simulation/terminate", this, &AVFDMExec::GetTerminate, &AVFDMExec::SetTerminate);
    pm->Tie("simulation/pause", this, &AVFDMExec::GetPause, &AVFDMExec::SetPause);
    pm->Tie("simulation/sim-time-sec", this, &AVFDMExec::GetSimTime);
    pm->Tie("simulation/dt", this, &AVFDMExec::GetDeltaT);
    pm->Tie("simulation/tessim-debug", this, &AVFDMExec::GetDebugLevel, &AVFDMExec::SetDebugLevel);
    pm->Tie("simulation/frame", this, &AVFDMExec::GetFrameProperty, &AVFDMExec::SetFrameProperty, false);
    pm->Tie("simulation/trim-completed", this, &AVFDMExec::GetTrimCompleted, &AVFDMExec::SetTrimCompleted, false);
    pm->Tie("forces/hold-down", this, &AVFDMExec::GetHoldDown, &AVFDMExec::SetHoldDownFlag);
    _constructing = false;
}

void AVFDMExec::AdoptModel(int index, std::unique_ptr<AVModel> model)
{
    // The slot and the typed pointer take the raw address before the unique_ptr is moved from;
    // after the move model.get() would be null. Any earlier owned model is destroyed in the last
    // step, when nothing in the tables points to it any more.
    _models[index] = model.get();
    UpdateTypedPointers(index, model.get());
    _ownedModels[index] = std::move(model);
}

// The casts are checked at run time: a model of some other class in a slot leaves its typed
// pointer null although the slot is filled. This is why code that uses a typed pointer tests it
// and does not rely on the slot.
void AVFDMExec::UpdateTypedPointers(int index, AVModel* model)
{
    switch (index) {
    case ePropagate: _propagate = dynamic_cast<AVPropagate*>(model); break;
    case eInput: _input = dynamic_cast<AVInput*>(model); break;
    case eInertial: _inertial = dynamic_cast<AVInertial*>(model); break;
    case eAtmosphere: _atmosphere = dynamic_cast<AVAtmosphere*>(model); break;
    case eWinds: _winds = dynamic_cast<AVWinds*>(model); break;
    case eSystems: _fcs = dynamic_cast<AVFCS*>(model); break;
    case eMassBalance: _massBalance = dynamic_cast<AVMassBalance*>(model); break;
    case eAuxiliary: _auxiliary = dynamic_cast<AVAuxiliary*>(model); break;
    case ePropulsion: _propulsion = dynamic_cast<AVPropulsion*>(model); break;
    case eAerodynamics: _aerodynamics = dynamic_cast<AVAerodynamics*>(model); break;
    case eGroundReactions: _groundReactions = dynamic_cast<AVGroundReactions*>(model); break;
    case eExternalReactions: _externalReactions = dynamic_cast<AVExternalReactions*>(model); break;
    case eBuoyantForces: _buoyantForces = dynamic_cast<AVBuoyantForces*>(model); break;
    case eAircraft: _aircraft = dynamic_cast<AVAircraft*>(model); break;
    case eAccelerations: _accelerations = dynamic_cast<AVAccelerations*>(model); break;
    case eOutput: _output = dynamic_cast<AVOutput*>(model); break;
    default: break;
    }
}

void AVFDMExec::SetModel(int index, AVModel* model)
{
    if (index < 0 || index >= eNumStandardModels)
        return;
    // The executive's own model in this slot is destroyed unless the same object is being put
    // back. The new one is not owned: the caller keeps it alive while it is in the slot. An index
    // out of range is ignored, and a null model empties the slot.
    if (_ownedModels[index] && _ownedModels[index].get() != model)
        _ownedModels[index].reset();
    _models[index] = model;
    UpdateTypedPointers(index, model);
}

void AVFDMExec::Allocate()
{
    // The recorded tank values belong to the models being replaced. With the record empty, the
    // first check finds a different size and the sums are copied.
    _tankSumInputs.clear();
    // The inertial model first: the ground and the other models read its constants while
    // they are made. Creation order is not run order.
    AdoptModel(eInertial, std::make_unique<AVInertial>(this));
    // A callback that is already there, from the host or from an earlier set of models, is kept.
    if (!_groundCallback)
        _groundCallback = new AVDefaultGroundCallback(_inertial->GetRefRadius(), _inertial->GetRefRadius());
    AdoptModel(ePropagate, std::make_unique<AVPropagate>(this));
    AdoptModel(eInput, std::make_unique<AVInput>(this));
    AdoptModel(eAtmosphere, std::make_unique<AVStandardAtmosphere>(this));
    AdoptModel(eWinds, std::make_unique<AVWinds>(this));
    AdoptModel(eSystems, std::make_unique<AVFCS>(this));
    AdoptModel(eMassBalance, std::make_unique<AVMassBalance>(this));
    AdoptModel(eAuxiliary, std::make_unique<AVAuxiliary>(this));
    AdoptModel(ePropulsion, std::make_unique<AVPropulsion>(this));
    AdoptModel(eAerodynamics, std::make_unique<AVAerodynamics>(this));
    AdoptModel(eGroundReactions, std::make_unique<AVGroundReactions>(this));
    AdoptModel(eExternalReactions, std::make_unique<AVExternalReactions>(this));
    AdoptModel(eBuoyantForces, std::make_unique<AVBuoyantForces>(this));
    AdoptModel(eAircraft, std::make_unique<AVAircraft>(this));
    AdoptModel(eAccelerations, std::make_unique<AVAccelerations>(this));
    AdoptModel(eOutput, std::make_unique<AVOutput>(this));
    // The planet constants are not part of the per-frame copies, so they have to be in place
    // before the reset loop below lets the models use their inputs.
    CopyPlanetConstants();
    for (unsigned i = 0; i < eNumStandardModels; ++i) {
        // Input and output are left out of this loop; RunIC resets them at the point where the
        // initial state has been applied.
        if (i == eInput || i == eOutput || !_models[i])
            continue;
        LoadInputs(i);
        _models[i]->ResetToStart();
    }
    _ic = std::make_unique<AVInitialCondition>(this);
    _ic->TieProperties(_instance.get());
    _modelLoaded = false;
}

void AVFDMExec::ReleaseModels()
{
    // Every tie goes before the objects it reaches, whoever made it (a model that ties one of
    // its variables leaves that tie to its manager); the executive's own come back after.
    _instance->Unbind();
    // The trim goes before its plant, because it was built with a pointer to it.
    _trim.reset();
    _trimPlant.reset();
    _script.reset();
    _ic.reset();
    // Slots are emptied from the last to the first, and the pointers to a model are cleared before
    // the model itself is destroyed, so no table holds a dangling address at any point.
    for (int i = eNumStandardModels - 1; i >= 0; --i) {
        _models[i] = nullptr;
        UpdateTypedPointers(i, nullptr);
        _ownedModels[i].reset();
    }
    _modelLoaded = false;
}

AVFDMExec::~AVFDMExec()
{
    // Properties are untied first, since their getters and setters point into this object and its
    // models. The instance node's manager is itself dropped only near the end, after the models,
    // children and templates that may refer to it.
    _instance->Unbind();
    ReleaseModels();
    _children.clear();
    _propertyCatalog.clear();
    // Only this executive's handle goes: a callback installed by the host or shared with a
    // parent stays for as long as they hold it.
    _groundCallback = nullptr;
    if (DebugLevel & 2)
        std::cout << "Destroyed:    AVFDMExec" << std::endl;
    _templates.clear();
    _instance.reset();
    // The global generator is put back only if it is still this executive's; one installed later
    // by another executive stays. If the saved pointer is this object's own generator, null is
    // passed, as the member is about to disappear. A child never installed its own, so it changes
    // nothing here.
    if (&AVTesBase::Random() == &_random)
        AVTesBase::InstallRandom(_previousRandom == &_random ? nullptr : _previousRandom);
}

// --- time and small setters -----------------------------------------------------------------

[[gnu::hot]] double AVFDMExec::IncrTime()
{
    // While holding, or with a step of 0, both the time and the frame number stand still, though
    // the models still run. The ground callback gets the new time so that ground that moves agrees
    // with the frame.
    if (!_holding && _dT != 0.0) {
        _simTime += _dT;
        _groundCallback->SetTime(_simTime);
        ++_frame;
    }
    return _simTime;
}

// Sets the clock without touching the frame count, and passes the time on so the ground callback
// does not keep the old one.
void AVFDMExec::Setsim_time(double t)
{
    _simTime = t;
    if (_groundCallback)
        _groundCallback->SetTime(t);
}

void AVFDMExec::SetGroundCallback(AVGroundCallback* callback)
{
    if (!callback)
        return;
    // Children get the same callback, so a carrier and what it carries stand on the same ground. A
    // null callback is ignored, which keeps the one in use.
    _groundCallback = callback;
    for (ChildData& child : _children)
        child.exec->SetGroundCallback(callback);
}

KSSharedPtr<AVTemplateFunc> AVFDMExec::FindTemplateFunc(const std::string& name) const
{
    // An unknown name gives null, so the caller can tell a missing template from a present one.
    // Adding a second template under a known name replaces the first.
    auto it = _templates.find(name);
    return it == _templates.end() ? nullptr : it->second;
}

void AVFDMExec::AddTemplateFunc(const std::string& name, AVTemplateFunc* f) { _templates[name] = f; }

void AVFDMExec::SetHoldDown(bool on)
{
    _holdDown = on;
    if (_accelerations) {
        _accelerations->SetHoldDown(on);
        // The propagation's acceleration inputs are otherwise refreshed only when its own turn
        // comes in a frame. They are copied at once here so that ApplyHoldDown below does not work
        // with values from before the hold.
        if (on && _propagate) {
            _propagate->in.vPQRidot = _accelerations->GetAngularAccelerationInertial();
            _propagate->in.vUVWidot = _accelerations->GetAccelerationInertial();
        }
    }
    if (_propagate)
        _propagate->ApplyHoldDown(on);
}

void AVFDMExec::SetRandomSeed(int seed)
{
    _seed = seed;
    _random.Seed(static_cast<uint32_t>(seed));
}

KSPath AVFDMExec::ResolvePath(const KSPath& path) const
{
    // Absolute paths, and any path while no root directory is set, come back unchanged. With a
    // root of /data, the relative path engine becomes /data/engine.
    if (path.isAbsolute() || _rootDir.isNull())
        return path;
    return _rootDir / path.utf8Str();
}

std::string AVFDMExec::TankReport() const { return _propulsion ? _propulsion->GetTankReport() : std::string(); }

// --- the frame ------------------------------------------------------------------------------

// A frame runs most of its instructions once, from some 30 KB of code across the models,
// the functions and the atmosphere: the functions every frame runs are marked [[gnu::hot]],
// which places them side by side in the program instead of spread through the library, so
// that a frame fetches its code from fewer pages and lines.
[[gnu::hot]] bool AVFDMExec::Run()
{
    if (DebugLevel & 4)
        std::cout << "================== Frame: " << _frame << "  Time: " << _simTime << " dt: " << _dT << std::endl;
    if (_refused)
        return false;
    // Every child flies with its carrier's state, step and hold.
    for (ChildData& child : _children) {
        // The child's step and hold are overwritten every frame, so setting them on the child
        // directly has no lasting effect. The children run before the carrier's clock advances, so
        // they get the carrier's state as the last frame left it.
        child.exec->_dT = _dT;
        child.exec->_holding = _holding;
        if (_propagate && child.exec->_propagate)
            child.exec->_propagate->CopyStateFrom(_propagate->GetState());
        child.exec->Run();
    }
    // Time moves first, so the script and the models work at the time of the new frame.
    IncrTime();
    bool success = true;
    // The script does not step when the step size is 0, which keeps its events from firing while
    // the vehicle is being settled. A false result does not skip the models: the frame is
    // completed and the result is returned afterwards.
    if (_script && _dT != 0.0)
        success = _script->Step();
    if (!RunModels())
        return false;
    // A termination request also gives false, but only after this frame's models have run.
    return _terminate == 0 && success;
}

template <unsigned I>
[[gnu::always_inline]] inline void AVFDMExec::RunModel()
{
    // The slot number is a template argument, so it is a constant when CopyInputs is expanded in
    // line and its switch comes down to the one case needed. An empty slot is skipped along with
    // its inputs.
    AVModel* const model = _models[I];
    if (!model)
        return;
    CopyInputs(I);
    model->Run(_holding);
    if constexpr (I == ePropagate)
        _frameAGL = _propagate->GetLastDistanceAGL();
}

[[gnu::hot]] bool AVFDMExec::RunModels()
{
    try {
        // While this is set, CopyInputs takes the height above ground from the value stored after
        // propagation. It is cleared on the normal path and in both handlers, so that input copies
        // made outside a frame ask the propagation afresh. The comma fold below runs left to
        // right, which makes the slot numbers the run order.
        _runningModels = true;
        // The models in order, each with the inputs of its own kind copied in line.
        [this]<unsigned... I>(std::integer_sequence<unsigned, I...>) {
            (RunModel<I>(), ...);
        }(std::make_integer_sequence<unsigned, eNumStandardModels>());
        _runningModels = false;
        return true;
    } catch (const ks_exception& e) {
        _runningModels = false;
        Refuse(e.getFormattedMessage());
    } catch (const std::string& text) {
        _runningModels = false;
        Refuse(text);
    }
    return false;
}

void AVFDMExec::Refuse(const std::string& why)
{
    // A definition that fails while running (a property it reads never came to exist) stops
    // here: the message goes to the user, the run ends, and the models run no more.
    _refused = true;
    _refusal = why;
    _modelLoaded = false;
    _terminate = 1;
    _terminationReason = why;
    std::cerr << why << std::endl
              << "The aircraft " << (_modelName.empty() ? std::string("definition") : _modelName)
              << " is refused: it cannot run." << std::endl;
}

void AVFDMExec::ApplyInitialCondition(AVInitialCondition* ic)
{
    // The state and the wind are set before the frame is run, so the other models derive their
    // values from the new state.
    if (_propagate)
        _propagate->SetInertialState(ic->GetPosition(), ic->GetOrientation(), ic->GetBodyVelocityVector(),
                                     ic->GetBodyRates(), ic->GetEarthPositionAngle());
    if (_winds)
        _winds->SetWindNED(ic->GetLocalWindVector());
    Run();
}

bool AVFDMExec::RunIC()
{
    if (_refused)
        return false;
    // With integration suspended, the frames below let the models settle on the initial state
    // without the vehicle moving on from it.
    SuspendIntegration();
    ApplyInitialCondition(_ic.get());
    if (_input)
        _input->ResetToStart();
    if (_output)
        _output->ResetToStart();
    // A second frame is needed after the input and output resets. It also gives the accelerations
    // that follow from the settled state, which the integrator's stored derivatives are then
    // initialised from.
    Run();
    if (_propagate)
        _propagate->InitializeDerivatives();
    // Comes before the refusal test, so that the step size is restored even if a model failed
    // during the settling frames.
    ResumeIntegration();
    if (_refused)
        return false;
    if (DebugLevel > 0) {
        if (_massBalance)
            _massBalance->PrintMassPropertiesReport(1);
        std::cout << std::endl
                  << "End of vehicle configuration loading." << std::endl
                  << std::string(79, '-') << std::endl
                  << std::setprecision(6);
    }
    // Engines marked as running are started one at a time. The first that fails ends the function
    // with false and the ones after it are not tried, while the initial state already applied
    // stays.
    if (_propulsion) {
        for (unsigned n = 0; n < _propulsion->GetNumEngines(); ++n) {
            if (!_ic->IsEngineRunning(n))
                continue;
            try {
                if (!_propulsion->StartEnginesRunning(int(n)))
                    return false;
            } catch (const ks_exception& e) {
                std::cerr << e.getFormattedMessage() << std::endl;
                return false;
            }
        }
    }
    return true;
}

void AVFDMExec::ResetToInitialConditions(int mode)
{
    if (_constructing)
        return;
    // Mode 1 begins a new output before the reset; other modes go on with the current one.
    if (mode == 1 && _output)
        _output->StartNewOutput();
    for (unsigned i = 0; i < eNumStandardModels; ++i) {
        if (i == eInput || i == eOutput || !_models[i])
            continue;
        LoadInputs(i);
        _models[i]->ResetToStart();
    }
    // A script sets the clock back itself, as its start time need not be 0. Without a script the
    // time goes to 0.
    if (_script)
        _script->Rewind();
    else
        Setsim_time(0.0);
    RunIC();
}

AVTrim* AVFDMExec::GetTrim()
{
    // The old trim points to the old plant, so it goes before the plant is replaced. The returned
    // pointer belongs to the executive and is valid until the next call or until the models are
    // released.
    _trim.reset();
    _trimPlant = std::make_unique<AVExecTrimPlant>(this);
    _trim = std::make_unique<AVTrim>(_trimPlant.get(), tNone);
    return _trim.get();
}

bool AVFDMExec::DoTrim(int mode)
{
    if (_constructing)
        return false;
    // The cast turns a negative mode into a very large number, so one comparison refuses both
    // ends: -1 becomes 4294967295, and only 0 to 6 pass.
    if (static_cast<unsigned>(mode) > 6u) {
        std::cerr << "Illegal trimming mode!" << std::endl;
        return false;
    }
    // The plant is declared before the trim that points to it, so it is also destroyed after it.
    AVExecTrimPlant plant(this);
    if (!plant.CanTrim()) {
        std::cerr << "The vehicle lacks the models a trim needs." << std::endl << "Trim Failed" << std::endl;
        _trimCompleted = 0;
        return false;
    }
    AVTrim trim(&plant, mode);
    bool success = false;
    try {
        success = trim.runTrim();
        if (DebugLevel > 0)
            trim.printResults();
    } catch (const ks_exception& e) {
        std::cerr << e.getFormattedMessage() << std::endl;
        success = false;
    }
    if (!success) {
        std::cerr << "Trim Failed" << std::endl;
        _trimCompleted = 0;
        return false;
    }
    // Readable as simulation/trim-completed. The failures above that reach the plant or the trim
    // itself set it to 0, while an illegal mode leaves it as it was.
    _trimCompleted = 1;
    return true;
}

void AVFDMExec::DoSimpleTrim(int mode)
{
    // Scripts and network property servers can write this property: whatever the trim does,
    // it is reported here and the write returns.
    DoTrim(mode);
}

// --- inputs ---------------------------------------------------------------------------------

void AVFDMExec::CopyPlanetConstants()
{
    // These values change only with the planet, so they are left out of the per-frame copies.
    // Whoever changes them has to call this again, as SetPlanetRotation does.
    if (!_inertial)
        return;
    if (_propagate) {
        _propagate->in.vOmegaPlanet = _inertial->GetPlanetRotation();
        _propagate->in.SemiMajor = _inertial->GetSemiMajorAxis();
        _propagate->in.SemiMinor = _inertial->GetSemiMinorAxis();
    }
    if (_accelerations)
        _accelerations->in.planetRotation = _inertial->GetPlanetRotation();
    if (_auxiliary)
        _auxiliary->in.StandardGravity = _inertial->GetReferenceGravity();
}

void AVFDMExec::SetPlanetRotation(const AVColumnVector3& omega)
{
    if (!_inertial)
        return;
    _inertial->SetOmegaPlanet(omega);
    CopyPlanetConstants();
}

void AVFDMExec::CopyModelConstants()
{
    // Wing dimensions come from the definition and are not copied again in a frame, so this has to
    // run after the elements are loaded and before the first frame. A model that needs another
    // fixed dimension gets it here.
    if (_aircraft) {
        if (_winds)
            _winds->in.wingSpan = _aircraft->GetWingSpan();
        if (_aerodynamics) {
            _aerodynamics->in.wingArea = _aircraft->GetWingArea();
            _aerodynamics->in.wingSpan = _aircraft->GetWingSpan();
            _aerodynamics->in.wingChord = _aircraft->GetWingChord();
            _aerodynamics->in.wingIncidence = _aircraft->GetWingIncidence();
        }
        if (_auxiliary) {
            _auxiliary->in.Wingspan = _aircraft->GetWingSpan();
            _auxiliary->in.Wingchord = _aircraft->GetWingChord();
        }
    }
    if (_groundReactions && _massBalance)
        _groundReactions->in.cgLocation = _massBalance->GetXYZcg();
    CopyPlanetConstants();
}

namespace {

template <typename T>
[[gnu::noinline]] void assignElements(std::vector<T>& to, const std::vector<T>& from)
{
    to = from;
}

// A per-engine input list: element by element while the sizes agree (every frame once the
// engines are known), a whole assignment otherwise. Inline up to the copy: a vehicle without
// engines pays two size tests a list.
template <typename T>
[[gnu::always_inline]] inline void copyElements(std::vector<T>& to, const std::vector<T>& from)
{
    if (to.size() != from.size()) [[unlikely]]
        assignElements(to, from);
    else if (!from.empty())
        std::copy(from.begin(), from.end(), to.begin());
}

} // namespace

bool AVFDMExec::TankSumsUnchanged()
{
    const unsigned tanks = _propulsion->GetNumTanks();
    // Eleven values a tank: contents, capacity, three each for location and drain, and three
    // inertias. Then 3 for the centre of gravity and 13 for the inputs: a weight, a moment of 3
    // and a 3 by 3 inertia. Two tanks make 2 * 11 + 16 = 38. The count has to match the keep calls
    // below exactly, or the writes run past the end of the list.
    const size_t size = size_t(tanks) * 11 + 3 + 13;
    bool same = _tankSumInputs.size() == size;
    if (!same)
        _tankSumInputs.assign(size, 0.0);
    double* last = _tankSumInputs.data();
    // Compares and records in one pass. The store happens even after a difference was found, so
    // the record is complete for the next call. A value that is not a number never equals itself
    // and so causes a copy each time.
    auto keep = [&same, &last](double v) {
        same = same && *last == v;
        *last++ = v;
    };
    auto keepVector = [&keep](const AVColumnVector3& v) {
        keep(v(1));
        keep(v(2));
        keep(v(3));
    };
    for (unsigned i = 0; i < tanks; ++i) {
        const AVTank* t = _propulsion->GetTank(i);
        keep(t->GetContents());
        keep(t->GetCapacity());
        keepVector(t->GetLocation());
        keepVector(t->GetDrainLocation());
        keep(t->GetIxx());
        keep(t->GetIyy());
        keep(t->GetIzz());
    }
    keepVector(_massBalance->GetXYZcg());
    // The inputs as the last copy left them (a test or script may have written them since).
    const AVMassBalance::Inputs& in = _massBalance->in;
    // The inputs are recorded before the caller copies new sums into them. After a tank changes,
    // the next call therefore still sees a difference in the inputs and copies once more, and the
    // one after that finds everything equal.
    keep(in.TanksWeight);
    keepVector(in.TanksMoment);
    for (unsigned r = 1; r <= 3; ++r)
        for (unsigned c = 1; c <= 3; ++c)
            keep(in.TankInertia(r, c));
    return same;
}

// The entry for callers that know the slot only at run time, such as the loops over all slots when
// loading or resetting. The frame uses the in-line form with a constant index.
void AVFDMExec::LoadInputs(unsigned index) { CopyInputs(index); }

[[gnu::always_inline]] inline void AVFDMExec::CopyInputs(unsigned index)
{
    // A source model that is missing leaves the inputs it would have filled at their last values;
    // nothing is set to zero. Getters are read in the order of the slots, so an input from a model
    // in a later slot is the result of its previous run.
    switch (index) {
    case ePropagate:
        if (!_propagate)
            break;
        if (_accelerations) {
            _propagate->in.vPQRidot = _accelerations->GetAngularAccelerationInertial();
            _propagate->in.vUVWidot = _accelerations->GetAccelerationInertial();
        }
        _propagate->in.DeltaT = _dT;
        break;
    case eInertial:
        if (_inertial && _propagate)
            _inertial->in.Position = _propagate->GetLocation();
        break;
    case eAtmosphere:
        if (_atmosphere && _propagate)
            _atmosphere->in.altitudeASL = _propagate->GetAltitudeASL();
        break;
    case eMassBalance:
        if (!_massBalance)
            break;
        // Gas and tanks are separate contributions to the mass balance, so a vehicle may have
        // either one without the other.
        if (_buoyantForces) {
            _massBalance->in.GasMass = _buoyantForces->GetGasMass();
            _massBalance->in.GasMoment = _buoyantForces->GetGasMassMoment();
            _massBalance->in.GasInertia = _buoyantForces->GetGasMassInertia();
        }
        // The sums walk every tank (the inertias through the mass balance): copied only when a
        // tank or the centre of gravity changed, or someone else wrote the inputs. Without
        // tanks there is nothing to walk, and copying the empty sums costs less than the check.
        if (_propulsion && (_propulsion->GetNumTanks() == 0 || !TankSumsUnchanged())) {
            _massBalance->in.TanksWeight = _propulsion->SumTankWeights();
            _massBalance->in.TanksMoment = _propulsion->SumTankMoments();
            _massBalance->in.TankInertia = _propulsion->SumTankInertias();
        }
        break;
    case eAuxiliary: {
        if (!_auxiliary)
            break;
        AVAuxiliary::Inputs& in = _auxiliary->in;
        if (_atmosphere) {
            in.Pressure = _atmosphere->GetPressure();
            in.Density = _atmosphere->GetDensity();
            in.DensitySL = _atmosphere->GetDensitySL();
            in.Temperature = _atmosphere->GetTemperature();
            in.SoundSpeed = _atmosphere->GetSoundSpeed();
            in.KinematicViscosity = _atmosphere->GetKinematicViscosity();
        }
        if (_massBalance)
            in.Mass = _massBalance->GetMass();
        if (_propagate) {
            // Within a frame the height found by this frame's propagation is reused, which saves
            // asking the ground again for each model. Outside a frame the stored value may belong
            // to an earlier position, so it is computed.
            in.DistanceAGL = _runningModels ? _frameAGL : _propagate->GetDistanceAGL();
            in.Tl2b = _propagate->GetTl2b();
            in.Tb2l = _propagate->GetTb2l();
            in.vPQR = _propagate->GetPQR();
            in.vPQRi = _propagate->GetPQRi();
            in.vUVW = _propagate->GetUVW();
            in.vVel = _propagate->GetVel();
            in.vLocation = _propagate->GetLocation();
            // The attitude gives the sines and cosines directly: index 1 is roll and index 2 is
            // pitch. Held by reference to avoid copying the quaternion.
            const AVQuaternion& q = _propagate->GetState().qAttitudeLocal;
            in.CosTht = q.GetEulerCosine(2);
            in.SinTht = q.GetEulerSine(2);
            in.CosPhi = q.GetEulerCosine(1);
            in.SinPhi = q.GetEulerSine(1);
        }
        if (_accelerations) {
            in.vPQRidot = _accelerations->GetAngularAccelerationInertial();
            in.vUVWdot = _accelerations->GetBodyVelocityDot();
            in.vBodyAccel = _accelerations->GetBodyAccel();
        }
        if (_aircraft && _massBalance) {
            // These points are fixed in the structure, but their body coordinates are measured
            // from the centre of gravity, which shifts as fuel burns. They are therefore converted
            // anew each time and not once at load.
            in.ToEyePt = _massBalance->StructuralPointToBody(_aircraft->GetEyePoint());
            in.VRPBody = _massBalance->StructuralPointToBody(_aircraft->GetVisualRefPoint());
            in.RPBody = _massBalance->StructuralPointToBody(_aircraft->GetAeroRefPoint());
        }
        if (_aerodynamics)
            in.vFw = _aerodynamics->GetvFw();
        if (_winds) {
            in.TotalWindNED = _winds->GetTotalWindNED();
            in.TurbPQR = _winds->GetTurbPQR();
        }
        break;
    }
    case eWinds: {
        if (!_winds)
            break;
        AVWinds::Inputs& in = _winds->in;
        if (_propagate) {
            in.altitudeASL = _propagate->GetAltitudeASL();
            in.distanceAGL = _runningModels ? _frameAGL : _propagate->GetDistanceAGL();
            in.localToBody = _propagate->GetTl2b();
        }
        if (_auxiliary) {
            in.windToBody = _auxiliary->GetTw2b();
            in.vt = _auxiliary->GetVtrueFPS();
        }
        // A model that runs once in several frames has to cover all the time since its last run:
        // with a rate of 4 and a step of 0.01 s it is given 0.04 s. The propulsion and ground
        // reactions get their step in the same way.
        in.totalDeltaT = _winds->GetRate() * _dT;
        break;
    }
    case ePropulsion: {
        if (!_propulsion)
            break;
        // In a frame the inputs are the engines' and the tanks' alone: a vehicle without either
        // (a glider, a free-flying body) has nothing to copy them for. Outside one they are
        // copied whole, for the engines a definition is yet to add.
        if (_runningModels && _propulsion->GetNumEngines() == 0 && _propulsion->GetNumTanks() == 0)
            break;
        AVPropulsion::Inputs& in = _propulsion->in;
        if (_atmosphere) {
            in.pressure = _atmosphere->GetPressure();
            in.pressureRatio = _atmosphere->GetPressureRatio();
            in.temperature = _atmosphere->GetTemperature();
            in.density = _atmosphere->GetDensity();
            in.densityRatio = _atmosphere->GetDensityRatio();
            in.soundSpeed = _atmosphere->GetSoundSpeed();
        }
        if (_auxiliary) {
            in.totalPressure = _auxiliary->GetTotalPressure();
            in.totalTemperatureC = _auxiliary->GetTAT_C();
            in.trueAirspeed = _auxiliary->GetVtrueFPS();
            // The auxiliary model works in feet per second, while this input is in knots.
            in.calibratedAirspeedKts = _auxiliary->GetVcalibratedFPS() * kFpsToKts;
            in.qbar = _auxiliary->Getqbar();
            in.alpha = _auxiliary->Getalpha();
            in.beta = _auxiliary->Getbeta();
            // Vector elements count from 1 to 3, not from 0.
            for (int i = 1; i <= 3; ++i) {
                in.aeroVelocity(i) = _auxiliary->GetAeroUVW(i);
                in.aeroRates(i) = _auxiliary->GetAeroPQR(i);
            }
        }
        if (_propagate) {
            in.heightAboveGround = _runningModels ? _frameAGL : _propagate->GetDistanceAGL();
            in.bodyRatesInertial = _propagate->GetPQRi();
        }
        if (_fcs) {
            // Same sizes every frame once the engines are known: element copies, no allocation.
            copyElements(in.throttleCommands, _fcs->GetThrottleCmds());
            copyElements(in.throttlePositions, _fcs->GetThrottlePositions());
            copyElements(in.mixtureCommands, _fcs->GetMixtureCmds());
            copyElements(in.mixturePositions, _fcs->GetMixturePositions());
            copyElements(in.propellerAdvance, _fcs->GetPropAdvances());
            copyElements(in.propellerFeather, _fcs->GetPropFeathers());
        }
        in.modelTimeStep = _propulsion->GetRate() * _dT;
        break;
    }
    case eAerodynamics: {
        if (!_aerodynamics)
            break;
        AVAerodynamics::Inputs& in = _aerodynamics->in;
        if (_auxiliary) {
            in.alpha = _auxiliary->Getalpha();
            in.beta = _auxiliary->Getbeta();
            in.vt = _auxiliary->GetVtrueFPS();
            in.qbar = _auxiliary->Getqbar();
            in.bodyToWind = _auxiliary->GetTb2w();
            in.windToBody = _auxiliary->GetTw2b();
        }
        if (_aircraft && _massBalance)
            in.rpBody = _massBalance->StructuralPointToBody(_aircraft->GetAeroRefPoint());
        break;
    }
    case eGroundReactions: {
        // The inputs are the contact units' alone: a vehicle without any (in free flight
        // for good) has nothing to copy them for.
        if (!_groundReactions || _groundReactions->GetNumUnits() == 0)
            break;
        AVGroundReactions::Inputs& in = _groundReactions->in;
        if (_auxiliary) {
            in.groundSpeed = _auxiliary->GetVground();
            in.calibratedAirspeedKts = _auxiliary->GetVcalibratedFPS() * kFpsToKts;
        }
        if (_atmosphere)
            in.temperature = _atmosphere->GetTemperature();
        if (_propagate) {
            in.heightAboveGround = _runningModels ? _frameAGL : _propagate->GetDistanceAGL();
            in.altitudeAsl = _propagate->GetAltitudeASL();
            in.bodyToLocal = _propagate->GetTb2l();
            in.ecefToLocal = _propagate->GetLocation().GetTec2l();
            in.ecefToBody = _propagate->GetTec2b();
            in.bodyRatesEcef = _propagate->GetPQR();
            in.bodyVelocity = _propagate->GetUVW();
            in.location = _propagate->GetLocation();
        }
        in.frameTime = _groundReactions->GetRate() * _dT;
        // The model's own result from its last run is handed back to it as an input, so a
        // touchdown shows here one run later.
        in.onGround = _groundReactions->HasWeightOnWheels();
        if (_fcs) {
            // The engine count is tested first so that throttle 0 is not read on a vehicle without
            // engines. Only the first engine's throttle counts, and it has to be above 0.9;
            // exactly 0.9 is not takeoff throttle.
            in.takeoffThrottle = _fcs->NumEngines() > 0 && _fcs->GetThrottlePos(0) > 0.9;
            // Brake groups are numbered from 1, and element 0 of the list is not written here.
            for (int group = 1; group <= 3; ++group)
                in.brakePositions[size_t(group)] = _fcs->GetBrake(group);
            in.gearCommand = _fcs->GetGearPos();
        }
        if (_massBalance) {
            in.emptyWeight = _massBalance->GetEmptyWeight();
            in.cgLocation = _massBalance->GetXYZcg();
        }
        break;
    }
    case eAircraft: {
        if (!_aircraft)
            break;
        AVAircraft::Inputs& in = _aircraft->in;
        // The forces and moments of five models are handed over separately. A new source of force
        // needs a copy here as well, or the vehicle will not feel it.
        if (_aerodynamics) {
            in.aeroForce = _aerodynamics->GetForces();
            in.aeroMoment = _aerodynamics->GetMoments();
        }
        if (_propulsion) {
            in.propulsionForce = _propulsion->GetForces();
            in.propulsionMoment = _propulsion->GetMoments();
        }
        if (_groundReactions) {
            in.groundForce = _groundReactions->GetTotalForce();
            in.groundMoment = _groundReactions->GetTotalMoment();
        }
        if (_externalReactions) {
            in.externalForce = _externalReactions->GetForces();
            in.externalMoment = _externalReactions->GetMoments();
        }
        if (_buoyantForces) {
            in.buoyantForce = _buoyantForces->GetForces();
            in.buoyantMoment = _buoyantForces->GetMoments();
        }
        break;
    }
    case eAccelerations: {
        if (!_accelerations)
            break;
        AVAccelerations::Inputs& in = _accelerations->in;
        if (_massBalance) {
            in.inertia = _massBalance->GetJ();
            in.inertiaInverse = _massBalance->GetJinv();
            in.mass = _massBalance->GetMass();
        }
        if (_propagate) {
            in.inertialToBody = _propagate->GetTi2b();
            in.bodyToInertial = _propagate->GetTb2i();
            in.ecefToBody = _propagate->GetTec2b();
            in.ecefToInertial = _propagate->GetTec2i();
            in.bodyRatesInertial = _propagate->GetPQRi();
            in.bodyRatesEcef = _propagate->GetPQR();
            in.bodyVelocity = _propagate->GetUVW();
            in.inertialPosition = _propagate->GetInertialPosition();
        }
        if (_aircraft) {
            in.totalMoment = _aircraft->GetMoments();
            in.totalForce = _aircraft->GetForces();
        }
        if (_groundReactions) {
            in.groundMoment = _groundReactions->GetTotalMoment();
            in.groundForce = _groundReactions->GetTotalForce();
            // A pointer to the ground model's own list and not a copy. It is good only while that
            // model stays in its slot, and it shows the list as it is when the accelerations read
            // it.
            in.constraints = &_groundReactions->GetFrictionConstraints();
        }
        if (_inertial)
            in.gravity = _inertial->GetGravity();
        in.timeStep = _dT;
        break;
    }
    case eBuoyantForces:
        if (!_buoyantForces)
            break;
        if (_atmosphere) {
            _buoyantForces->in.Pressure = _atmosphere->GetPressure();
            _buoyantForces->in.Temperature = _atmosphere->GetTemperature();
            _buoyantForces->in.Density = _atmosphere->GetDensity();
        }
        // Buoyancy takes the size of gravity alone, without its direction.
        if (_inertial)
            _buoyantForces->in.gravity = _inertial->GetGravity().Magnitude();
        break;
    default:
        // Input, flight control, external reactions and output take nothing.
        break;
    }
}

// --- loading ------------------------------------------------------------------------------------

bool AVFDMExec::LoadModel(const KSPath& aircraftPath, const KSPath& enginePath, const KSPath& systemsPath,
                          const std::string& model, bool addModelToPath)
{
    // The resolved paths are stored, so later loads by model name alone use them too.
    _aircraftPath = ResolvePath(aircraftPath);
    _enginePath = ResolvePath(enginePath);
    _systemsPath = ResolvePath(systemsPath);
    return LoadModel(model, addModelToPath);
}

bool AVFDMExec::FreshModels()
{
    // Releases the old models along with the script, the trim and every tie under the instance
    // node. The executive's own ties are therefore made again below, after the models exist.
    ReleaseModels();
    _children.clear();
    _refused = false;
    // Cleared so that a load that follows directly, such as the one a script makes, uses these
    // models and does not build them a second time.
    _loadTried = false;
    _refusal.clear();
    _terminate = 0;
    _terminationReason.clear();
    try {
        Allocate();
        TieProperties();
    } catch (const ks_exception& e) {
        _refusal = e.getFormattedMessage();
        std::cerr << "Caught error: " << _refusal << std::endl;
        _refused = true;
        return false;
    }
    return true;
}

bool AVFDMExec::LoadModel(const std::string& model, bool addModelToPath)
{
    DebugLevelGuard debugGuard;
    _modelName = model;
    if (_aircraftPath.isNull() || _enginePath.isNull() || _systemsPath.isNull()) {
        std::cerr << "Error: attempted to load aircraft with undefined "
                  << "aircraft, engine, and system paths" << std::endl;
        return false;
    }
    // For a model named x1 under the path aircraft, the file is aircraft/x1/x1.xml with the name
    // added, and aircraft/x1.xml without.
    _fullAircraftPath = addModelToPath ? _aircraftPath / model : _aircraftPath;
    const KSPath file = _fullAircraftPath / (model + ".xml");

    // Every load starts from fresh models: also after a load that failed halfway, whose models
    // hold part of a definition.
    if ((_modelLoaded || _loadTried || _refused) && !FreshModels())
        return false;
    // An executive made by the constructor without arguments has empty slots and no initial
    // condition, and it arrives here on its first load.
    if (!_ic || !_inertial) {
        std::cerr << "The executive could not make its models: the aircraft is not loaded." << std::endl;
        return false;
    }
    // Set before the file is read, so that the next load begins with fresh models however this one
    // ends.
    _loadTried = true;

    AVXMLParse parser;
    Element_ptr document;
    try {
        document = LoadTessimDocument(file, parser, true);
    } catch (const ks_exception& e) {
        // A parse error is turned into a null document, so it shares the path of a file that
        // cannot be opened.
        std::cerr << e.getFormattedMessage() << std::endl;
        document = nullptr;
    }
    if (!document) {
        std::cerr << "  Tessim failed to open the configuration file: " << file.utf8Str() << std::endl;
        _refusal = "Tessim failed to open the configuration file: " + file.utf8Str();
        for (unsigned i = 0; i < eNumStandardModels; ++i)
            LoadInputs(i);
        return false;
    }

    bool loaded = false;
    try {
        loaded = LoadModelElements(document.get(), file.utf8Str());
    } catch (const ks_exception& e) {
        std::cerr << std::endl << e.getFormattedMessage() << std::endl;
        loaded = false;
    }
    if (!loaded) {
        // A more exact reason noted by LoadModelElements is kept; this general one fills in when
        // an exception or a model left none.
        if (_refusal.empty())
            _refusal = "The aircraft definition " + file.utf8Str() + " has problems.";
        return false;
    }
    // Fixed dimensions first, then the inputs of all slots, so that a property read before the
    // first frame already shows values from this aircraft. The catalogue comes last because it
    // lists only properties that exist by then.
    CopyModelConstants();
    _modelLoaded = true;
    _refusal.clear();
    for (unsigned i = 0; i < eNumStandardModels; ++i)
        LoadInputs(i);
    BuildPropertyCatalog();
    return true;
}

bool AVFDMExec::LoadModelElements(Element* document, const std::string& file)
{
    // A child reads silently except for its file header: the level goes to 0 for the root
    // attributes, back up for the header, then to 0 for the rest. It is still 0 on return, and the
    // guard in LoadModel restores it.
    const int16_t saved = DebugLevel;
    if (_isChild)
        DebugLevel = 0;
    // The result is not used: a definition of another version prints its warning and loading goes
    // on.
    ReadRootAttributes(document);
    if (_isChild)
        DebugLevel = saved;
    if (Element* header = document->FindChild("fileheader"))
        ReadFileHeader(header);
    if (_isChild)
        DebugLevel = 0;

    // The message ends in "in file " and the file name is added here. Only a problem with the
    // ground reactions also prints the place in the source, recognised by the start of the
    // message, so rewording that message changes the output.
    auto problem = [&](const std::string& message, Element* el) {
        std::cerr << std::endl;
        if (el && message.rfind("Aircraft ground_reactions", 0) == 0)
            std::cerr << el->SourceLocation();
        std::cerr << message << file << std::endl;
        _refusal = message + file;
        return false;
    };
    auto missing = [&](const std::string& message) {
        std::cerr << std::endl << message << std::endl;
        _refusal = message;
        return false;
    };

    // Each model reads its own element, in this order.
    Element* el = document->FindChild("metrics");
    if (!el)
        return missing("No metrics element was found in the aircraft config file.");
    if (_aircraft && !_aircraft->Load(el))
        return problem("Aircraft metrics element has problems in file ", el);

    el = document->FindChild("mass_balance");
    if (!el)
        return missing("No mass_balance element was found in the aircraft config file.");
    if (_massBalance && !_massBalance->Load(el))
        return problem("Aircraft mass_balance element has problems in file ", el);

    el = document->FindChild("ground_reactions");
    if (!el)
        return missing("No ground_reactions element was found in the aircraft config file.");
    if (_groundReactions && !_groundReactions->Load(el))
        return problem("Aircraft ground_reactions element has problems in file ", el);

    if ((el = document->FindChild("external_reactions")) && _externalReactions && !_externalReactions->Load(el))
        return problem("Aircraft external_reactions element has problems in file ", el);

    if ((el = document->FindChild("buoyant_forces")) && _buoyantForces && !_buoyantForces->Load(el))
        return problem("Aircraft buoyant_forces element has problems in file ", el);

    if ((el = document->FindChild("propulsion")) && _propulsion) {
        if (!_propulsion->Load(el))
            return problem("Aircraft propulsion element has problems in file ", el);
        // One throttle channel per engine, before any system reads them.
        if (_fcs)
            for (unsigned i = 0; i < _propulsion->GetNumEngines(); ++i)
                _fcs->AddEngine();
    }

    if (_fcs) {
        // Plain systems come before the autopilot, and the autopilot before the flight control,
        // whatever their order in the file.
        for (el = document->FindChild("system"); el; el = document->FindNextChild("system"))
            if (!_fcs->LoadSystem(el))
                return problem("Aircraft system element has problems in file ", el);
        if ((el = document->FindChild("autopilot")) && !_fcs->LoadSystem(el))
            return problem("Aircraft autopilot element has problems in file ", el);
        if ((el = document->FindChild("flight_control")) && !_fcs->LoadSystem(el))
            return problem("Aircraft flight_control element has problems in file ", el);
    }

    el = document->FindChild("aerodynamics");
    if (!el)
        std::cerr << std::endl << "No expected aerodynamics element was found in the aircraft config file." << std::endl;
    else if (_aerodynamics && !_aerodynamics->Load(el))
        return problem("Aircraft aerodynamics element has problems in file ", el);

    for (el = document->FindChild("input"); el; el = document->FindNextChild("input"))
        if (!_input || !_input->Load(el)) {
            _refusal = "The input element of " + file + " cannot be used.";
            return false;
        }
    for (el = document->FindChild("output"); el; el = document->FindNextChild("output"))
        if (!_output || !_output->LoadElement(el, KSPath())) {
            _refusal = "The output element of " + file + " cannot be used.";
            return false;
        }

    // Read last, when the carrier's own models have loaded, so a fault in the carrier stops the
    // load before a child executive is made.
    if ((el = document->FindChild("child")) && !ReadChildElement(el))
        return false;
    return true;
}

bool AVFDMExec::ReadRootAttributes(Element* root)
{
    if (!root)
        return false;
    // The name is taken over before the version is checked, so it is known even for a file of an
    // incompatible version.
    _aircraftName = root->GetAttribute("name");
    if (_aircraft)
        _aircraft->SetAircraftName(_aircraftName);
    if (DebugLevel & 1)
        std::cout << "Reading Aircraft Configuration File" << ": " << _aircraftName << std::endl;
    _configVersion = root->GetAttribute("version");
    _release = root->GetAttribute("release");
    if (DebugLevel & 1)
        std::cout << "                            Version: " << _configVersion << std::endl;
    if (_configVersion != needed_cfg_version) {
        std::cerr << std::endl
                  << "YOU HAVE AN INCOMPATIBLE CFG FILE FOR THIS AIRCRAFT. RESULTS WILL BE UNPREDICTABLE !!"
                  << std::endl
                  << "Current version needed is: " << needed_cfg_version << std::endl
                  << "         You have version: " << _configVersion << std::endl
                  << std::endl;
        return false;
    }
    if (DebugLevel & 1) {
        // Anything other than the two known words, an empty attribute included, is reported as a
        // release that may not load.
        if (_release == "BETA")
            std::cout << "\n\nThis aircraft model is a " << _release << " release!!!\n\n"
                      << "This aircraft model probably will not fly as expected.\n\n"
                      << "Use this model for development purposes ONLY!!!\n\n";
        else if (_release == "PRODUCTION")
            std::cout << "\n\nThis aircraft model is a " << _release << " release.\n\n";
        else
            std::cout << "\n\nThis aircraft model is an " << _release << " release!!!\n\n"
                      << "This aircraft model may not even properly load, and probably"
                      << " will not fly as expected.\n\n"
                      << "Use this model for development purposes ONLY!!!\n\n";
    }
    return true;
}

void AVFDMExec::ReadFileHeader(Element* header) const
{
    if (DebugLevel == 0)
        return;
    if (_isChild)
        std::cout << std::endl << "Reading child model: " << _instanceIndex << std::endl << std::endl;
    const std::pair<const char*, const char*> items[] = {{"description", "  Description:   "},
                                                         {"author", "  Model Author:  "},
                                                         {"filecreationdate", "  Creation Date: "},
                                                         {"version", "  Version:       "}};
    for (const auto& [name, label] : items)
        if (Element* e = header->FindChild(name))
            std::cout << label << e->GetDataLine() << std::endl;
}

bool AVFDMExec::ReadChildElement(Element* el)
{
    ChildData child;
    // Sharing the root and the counter puts the child beside its carrier in one property tree,
    // under the next free index.
    child.exec.reset(new AVFDMExec(_root, _instanceCounter, ChildTag{}));
    AVFDMExec* exec = child.exec.get();
    // The child's constructor made a default ground of its own. The carrier's replaces it before
    // the child's aircraft is loaded.
    exec->SetGroundCallback(_groundCallback.get());
    exec->_dT = _dT;
    const std::string name = el->GetAttribute("name");
    // The two attributes have opposite defaults: a child is mated unless it says exactly "false",
    // and it is internal only if it says exactly "true".
    child.mated = el->GetAttribute("mated") != "false";
    child.internal = el->GetAttribute("internal") == "true";
    // Has to come before the ResolvePath calls below, which use the child's own root directory.
    exec->_rootDir = _rootDir;
    exec->_aircraftPath = exec->ResolvePath(_aircraftPath);
    exec->_enginePath = exec->ResolvePath(_enginePath);
    exec->_systemsPath = exec->ResolvePath(_systemsPath);
    // The child's own load may fail; the carrier flies on without it being usable.
    exec->LoadModel(name, true);
    Element* location = el->FindChild("location");
    if (!location) {
        std::cerr << std::endl << el->SourceLocation() << "  No location was found for this child object!" << std::endl;
        _refusal = "A child of the aircraft has no location.";
        return false;
    }
    // Location in inches and orientation in radians, whatever units the file uses. The location is
    // required and its absence fails the carrier's load; a missing orientation leaves the default
    // and gives at most a message.
    child.location = location->FindElementVectorInUnit("IN");
    if (Element* orient = el->FindChild("orient"))
        child.orient = orient->FindElementVectorInUnit("RAD");
    else if (DebugLevel > 0)
        std::cerr << std::endl << "  No orientation was found for this child object! Assuming 0,0,0." << std::endl;
    // The child joins the list only when it is complete. On the early return above, the local
    // object takes its executive down with it.
    _children.push_back(std::move(child));
    return true;
}

bool AVFDMExec::LoadScript(const KSPath& script, double deltaT, const KSPath& initFile)
{
    // The script's aircraft loads into the models the script's inputs and outputs go to: they
    // must not be replaced under it.
    if ((_modelLoaded || _loadTried || _refused) && !FreshModels())
        return false;
    _script = std::make_unique<AVScript>(this);
    AVScript::Loaders loaders;
    loaders.loadModel = [this](const std::string& aircraft) { return LoadModel(aircraft, true); };
    loaders.loadInitialCondition = [this](const KSPath& init) { return LoadIC(init, true); };
    loaders.input = _input;
    loaders.output = _output;
    _script->SetLoaders(loaders);
    // The script's loaders replace the models (and the script itself would go with them):
    // keep it aside while it loads.
    std::unique_ptr<AVScript> loading = std::move(_script);
    const bool ok = loading->ReadScript(ResolvePath(script), deltaT, initFile);
    _script = std::move(loading);
    if (!ok)
        _script.reset();
    return ok;
}

bool AVFDMExec::SetOutputDirectives(const KSPath& file)
{
    return _output && _output->LoadDirectivesFile(ResolvePath(file));
}

bool AVFDMExec::LoadIC(const KSPath& file, bool useAircraftPath)
{
    // False also when no initial condition object exists, as on an executive without models.
    return _ic && _ic->LoadInitFile(file, useAircraftPath);
}

// --- the property catalogue ---------------------------------------------------------------------

void AVFDMExec::BuildPropertyCatalog()
{
    _propertyCatalog.clear();
    const KSPropertyNode* node = GetPropertyRoot();
    std::string base = GetFullPath(node);
    // The recursion puts a slash before each child name, so a base of "/" would give paths that
    // begin with two.
    if (base == "/")
        base.clear();
    BuildPropertyCatalog(base, node);
}

void AVFDMExec::BuildPropertyCatalog(std::string& base, const KSPropertyNode* node)
{
    // Ends in a slash, so it matches instance 0 alone. Properties of a further instance, such as
    // /fdm/tessim[1]/, do not match and keep their full path, which tells them apart.
    static const std::string prefix = "/fdm/tessim/";
    // One string serves as the path for the whole walk: each child adds its name and the string is
    // cut back to this length afterwards. Anything added to the loop must not skip that resize, or
    // later paths grow wrong.
    const size_t length = base.size();
    for (int i = 0; i < node->nChildren(); ++i) {
        const KSPropertyNode* child = node->getChild(i);
        base += '/';
        base += child->getNameString();
        // Index 0 is left out, so the first of several nodes is listed as unit and the second as
        // unit[1].
        if (child->getIndex() != 0) {
            base += '[';
            base += std::to_string(child->getIndex());
            base += ']';
        }
        // Only nodes without children are listed; a node that has both a value and children does
        // not appear itself. For example /fdm/tessim/a/b, readable and writable, is listed as "a/b
        // (RW)".
        if (child->nChildren() == 0) {
            const size_t skip = base.compare(0, prefix.size(), prefix) == 0 ? prefix.size() : 0;
            std::string entry;
            // The 5 is the length of " (RW)", the longest ending, so the entry is built with one
            // allocation.
            entry.reserve(base.size() - skip + 5);
            entry.append(base, skip, std::string::npos);
            entry += " (";
            if (child->getAttribute(KSPropertyNode::READ))
                entry += 'R';
            if (child->getAttribute(KSPropertyNode::WRITE))
                entry += 'W';
            entry += ')';
            _propertyCatalog.push_back(std::move(entry));
        } else {
            BuildPropertyCatalog(base, child);
        }
        base.resize(length);
    }
}

std::string AVFDMExec::QueryPropertyCatalog(const std::string& text) const
{
    // Plain substring search that respects case, one entry a line. An empty text matches the whole
    // catalogue, and the result is never empty because a message stands in when nothing matches.
    std::string results;
    for (const std::string& entry : _propertyCatalog)
        if (entry.find(text) != std::string::npos)
            results += entry + "\n";
    return results.empty() ? std::string("No matches found\n") : results;
}

void AVFDMExec::PrintPropertyCatalog() const
{
    std::cout << std::endl << "  Property Catalog for " << _modelName << std::endl << std::endl;
    for (const std::string& entry : _propertyCatalog)
        std::cout << "    " << entry << std::endl;
}

void AVFDMExec::PrintSimulationConfiguration() const
{
    std::cout << std::endl << "Simulation Configuration" << std::endl << std::string(24, '-') << std::endl;
    // Limited to these four slots, printed in the order given here and not in run order. Empty
    // slots are passed over.
    for (int i : {eMassBalance, eGroundReactions, eAerodynamics, ePropulsion})
        if (_models[i])
            std::cout << _models[i]->GetName() << std::endl;
    std::cout << std::endl;
}

std::vector<std::string> AVFDMExec::EnumerateFDMs() const
{
    // This executive's aircraft comes first, then its direct children in the order they were
    // loaded. Children of children are not listed.
    std::vector<std::string> names{_aircraftName};
    for (const ChildData& child : _children)
        names.push_back(child.exec->GetAircraftName());
    return names;
}

} // namespace Tessim
