/*
 * Builds the channels from the model's elements through a table of creator functions, and runs
 * them each frame over control values that are published as properties. In a frame the engine
 * positions are first copied from their commands, then the channels run, so a component that
 * writes a position overrides the copy. ChannelRate is shared between loading, running and
 * GetChannelStepTime: it must hold the rate of the channel being built or executed. An error
 * raised while a component is built travels up to LoadSystem, which drops the channels of that
 * element.
 */
#include "src/FDM/Tessim/fcs/fcs.hpp"

#include "src/FDM/Tessim/fcs/components.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <map>

namespace Tessim {

namespace {

using Creator = std::unique_ptr<AVFCSComponent> (*)(AVFCS*, Element*);

// A constructor has no address, so each class gets a plain function that the table can point to.
template <typename C>
std::unique_ptr<AVFCSComponent> make(AVFCS* fcs, Element* el)
{
    return std::make_unique<C>(fcs, el);
}

// An integrator is a PID whose "c1" is the integral gain, trapezoidal unless it says otherwise.
std::unique_ptr<AVFCSComponent> makeIntegrator(AVFCS* fcs, Element* el)
{
    Element* c1 = el->FindChild("c1");
    if (!c1)
        throw el->Error("INTEGRATOR component " + el->GetAttribute("name") + " does not provide the parameter <c1>");
    // The element itself is renamed, so the PID constructor finds the gain under the name it
    // reads.
    c1->SetName("ki");
    if (!c1->HasAttribute("type"))
        c1->PutAttribute("type", "trap");
    return std::make_unique<AVPID>(fcs, el);
}

const std::map<std::string, Creator>& componentKinds()
{
    // Built on the first call and kept for the life of the program. Several names may lead to one
    // class, and a new component kind needs an entry here before a model can use it.
    static const std::map<std::string, Creator> kinds = {
        {"lag_filter", &make<AVFilter>},
        {"lead_lag_filter", &make<AVFilter>},
        {"washout_filter", &make<AVFilter>},
        {"second_order_filter", &make<AVFilter>},
        {"pure_gain", &make<AVGain>},
        {"scheduled_gain", &make<AVGain>},
        {"aerosurface_scale", &make<AVGain>},
        {"summer", &make<AVSummer>},
        {"deadband", &make<AVDeadBand>},
        {"fcs_function", &make<AVFCSFunction>},
        {"pid", &make<AVPID>},
        {"integrator", &makeIntegrator},
        {"switch", &make<AVSwitch>},
        {"kinematic", &make<AVKinemat>},
        {"actuator", &make<AVActuator>},
        {"sensor", &make<AVSensor>},
        {"accelerometer", &make<AVAccelerometer>},
        {"magnetometer", &make<AVMagnetometer>},
        {"gyro", &make<AVGyro>},
        {"waypoint_heading", &make<AVWaypoint>},
        {"waypoint_distance", &make<AVWaypoint>},
        {"angle", &make<AVAngles>},
        {"distributor", &make<AVDistributor>},
        {"linear_actuator", &make<AVLinearActuator>},
    };
    return kinds;
}

// Indexed by Surface, so the order must follow that enumeration; the property paths are built from
// these names.
const char* const kSurfaceNames[AVFCS::eNumSurfaces] = {"elevator", "left-aileron", "right-aileron", "rudder",
                                                        "flap", "speedbrake", "spoiler"};

// The positions follow their commands element by element: every engine adds one to each
// list, so the sizes agree and a vehicle without engines copies nothing.
[[gnu::always_inline]] inline void follow(std::vector<double>& position, const std::vector<double>& command)
{
    if (position.size() != command.size()) [[unlikely]]
        position = command;
    else if (!command.empty())
        std::copy(command.begin(), command.end(), position.begin());
}

} // namespace

// A rate below 1 becomes 1. The frame count starts full so that the channel runs in passes with a
// zero step time, which do not advance it. It is initialised from ExecRate, which must therefore
// stay declared before it in the class.
AVFCSChannel::AVFCSChannel(AVFCS* owner, const std::string& name, int rate, KSPropertyNode* onOff)
    : fcs(owner), OnOffNode(onOff), Name(name), ExecRate(rate < 1 ? 1 : rate), ExecFrameCountSinceLastRun(ExecRate)
{
}

void AVFCSChannel::Reset()
{
    for (const auto& c : components)
        c->ResetHistory();
    // The same full count as after construction, so a reset channel starts over in the same phase.
    ExecFrameCountSinceLastRun = ExecRate;
}

void AVFCSChannel::Execute()
{
    // A channel that is off leaves before the count moves: its phase stands still and its
    // components keep their last outputs.
    if (OnOffNode && !OnOffNode->getBoolValue())
        return;
    // With a rate of 3 the count goes 3 to 1, then 2, then 3, so the components run on the third
    // frame, the sixth and so on. With a rate of 1 it returns to 1 each time and they run on every
    // frame. A zero step time leaves the count alone, and a trim runs the components whatever the
    // count is.
    if (fcs->GetStepTime() != 0.0) {
        if (ExecFrameCountSinceLastRun >= ExecRate)
            ExecFrameCountSinceLastRun = 0;
        ++ExecFrameCountSinceLastRun;
    }
    if (fcs->GetExec()->GetTrimStatus() || ExecFrameCountSinceLastRun >= ExecRate) {
        // Components live apart on the heap and a frame walks more of them than the first
        // cache holds: the next one is fetched while this one runs.
        const size_t n = components.size();
        for (size_t i = 0; i < n; ++i) {
            if (i + 1 < n)
                components[i + 1]->Prefetch();
            components[i]->Run();
        }
    }
}

AVFCS::AVFCS(AVFDMExec* exec) : AVModel(exec)
{
    Name = "AVFCS";
    BindProperties();
    for (auto& surface : SurfacePos)
        for (double& v : surface)
            v = 0.0;
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Instantiated: AVFCS" << std::endl;
}

AVFCS::~AVFCS()
{
    // The published properties refer to this object's members and accessors, so they are untied
    // before those go away.
    PropertyManager->UntieOwner(this);
    // Dropped here, while the rest of the object is still whole, because the components hold a
    // pointer to it and may untie their own properties as they go.
    SystemChannels.clear();
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Destroyed:    AVFCS" << std::endl;
}

void AVFCS::BindProperties()
{
    AVPropertyManager* pm = PropertyManager;
    // The commands are plain values their setters only store: tied to the variables
    // themselves, the components and functions that read them every frame read the variable
    // in place, where a getter tie costs each read a call through the accessor.
    const std::pair<const char*, double*> commands[] = {
        {"fcs/aileron-cmd-norm", &DaCmd},
        {"fcs/elevator-cmd-norm", &DeCmd},
        {"fcs/rudder-cmd-norm", &DrCmd},
        {"fcs/flap-cmd-norm", &DfCmd},
        {"fcs/speedbrake-cmd-norm", &DsbCmd},
        {"fcs/spoiler-cmd-norm", &DspCmd},
        {"fcs/pitch-trim-cmd-norm", &PTrimCmd},
        {"fcs/roll-trim-cmd-norm", &RTrimCmd},
        {"fcs/yaw-trim-cmd-norm", &YTrimCmd},
    };
    for (const auto& [path, variable] : commands)
        pm->TieAccessor(path, AVTiedVariable(variable), true, true, this);

    using Getter = double (AVFCS::*)(int) const;
    using Setter = void (AVFCS::*)(int, double);
    // The accessors are overloaded; the casts pick the forms that take one packed code, which is
    // what an indexed tie can pass.
    const Getter get = static_cast<Getter>(&AVFCS::GetSurfacePosition);
    const Setter set = static_cast<Setter>(&AVFCS::SetSurfacePosition);
    // The published order: both ailerons first, then elevator, rudder, flap, speed brake, spoiler.
    for (Surface s : {eLeftAileron, eRightAileron, eElevator, eRudder, eFlap, eSpeedbrake, eSpoiler}) {
        // The index packs surface and form: the left aileron is 1 and degrees is 1, so its degree
        // property carries 1 * 4 + 1 = 5, which the accessors split again by dividing by 4.
        const std::string base = std::string("fcs/") + kSurfaceNames[s];
        pm->Tie(base + "-pos-rad", this, s * 4 + ofRad, get, set);
        pm->Tie(base + "-pos-deg", this, s * 4 + ofDeg, get, set);
        pm->Tie(base + "-pos-norm", this, s * 4 + ofNorm, get, set);
        // The magnitude has no setter, since it is derived from the radians, and the flap
        // publishes none.
        if (s != eFlap)
            pm->Tie(std::string("fcs/mag-") + kSurfaceNames[s] + "-pos-rad", this, s * 4 + ofMag, get);
    }
    pm->Tie("gear/gear-pos-norm", this, &AVFCS::GetGearPos, &AVFCS::SetGearPos);
    pm->Tie("gear/gear-cmd-norm", this, &AVFCS::GetGearCmd, &AVFCS::SetGearCmd);
    // The numbers are the brake group that GetBrake and SetBrake use as an index.
    pm->Tie("fcs/left-brake-cmd-norm", this, 1, &AVFCS::GetBrake, &AVFCS::SetBrake);
    pm->Tie("fcs/right-brake-cmd-norm", this, 2, &AVFCS::GetBrake, &AVFCS::SetBrake);
    pm->Tie("fcs/center-brake-cmd-norm", this, 3, &AVFCS::GetBrake, &AVFCS::SetBrake);
    pm->Tie("gear/tailhook-pos-norm", this, &AVFCS::GetTailhookPos, &AVFCS::SetTailhookPos);
    pm->Tie("fcs/wing-fold-pos-norm", this, &AVFCS::GetWingFoldPos, &AVFCS::SetWingFoldPos);
    // Read-only. It follows ChannelRate, so a component that reads it while its channel runs gets
    // that channel's step.
    pm->Tie("simulation/channel-dt", this, &AVFCS::GetChannelStepTime);
}

void AVFCS::BindEngineProperties(int n)
{
    // Tied by engine number through accessors, not to the address of a list element: adding
    // another engine may move the lists in memory, and such an address would then dangle.
    AVPropertyManager* pm = PropertyManager;
    pm->Tie(IndexedPropertyName("fcs/throttle-cmd-norm", n), this, n, &AVFCS::GetThrottleCmd, &AVFCS::SetThrottleCmd);
    pm->Tie(IndexedPropertyName("fcs/throttle-pos-norm", n), this, n, &AVFCS::GetThrottlePos, &AVFCS::SetThrottlePos);
    pm->Tie(IndexedPropertyName("fcs/mixture-cmd-norm", n), this, n, &AVFCS::GetMixtureCmd, &AVFCS::SetMixtureCmd);
    pm->Tie(IndexedPropertyName("fcs/mixture-pos-norm", n), this, n, &AVFCS::GetMixturePos, &AVFCS::SetMixturePos);
    pm->Tie(IndexedPropertyName("fcs/advance-cmd-norm", n), this, n, &AVFCS::GetPropAdvanceCmd,
            &AVFCS::SetPropAdvanceCmd);
    pm->Tie(IndexedPropertyName("fcs/advance-pos-norm", n), this, n, &AVFCS::GetPropAdvance, &AVFCS::SetPropAdvance);
    pm->Tie(IndexedPropertyName("fcs/feather-cmd-norm", n), this, n, &AVFCS::GetFeatherCmd, &AVFCS::SetFeatherCmd);
    pm->Tie(IndexedPropertyName("fcs/feather-pos-norm", n), this, n, &AVFCS::GetPropFeather, &AVFCS::SetPropFeather);
}

void AVFCS::AddEngine()
{
    // The eight lists must grow together, because Valid checks an index against ThrottlePos alone
    // and then trusts it for the others. The new engine's number is the new size less one, so the
    // first engine is 0.
    for (auto* list : {&ThrottleCmd, &ThrottlePos, &MixtureCmd, &MixturePos, &PropAdvanceCmd, &PropAdvance})
        list->push_back(0.0);
    PropFeatherCmd.push_back(false);
    PropFeather.push_back(false);
    BindEngineProperties(int(ThrottlePos.size()) - 1);
}

void AVFCS::SetSurfacePosition(int code, double v)
{
    // Radians and degrees are kept in step whichever is written, while the normalised form is
    // stored on its own and never derived from the angle. Writing -10 degrees stores about -0.1745
    // radians and a magnitude of 0.1745.
    double* p = SurfacePos[code / 4];
    switch (code % 4) {
    case ofRad:
        p[ofRad] = v;
        p[ofDeg] = v * 57.29577951308232;
        break;
    case ofDeg:
        p[ofRad] = v * 0.017453292519943295;
        p[ofDeg] = v;
        break;
    case ofNorm:
        p[ofNorm] = v;
        break;
    default:
        break;
    }
    // Worked out again on each call, so the magnitude cannot drift from the radians; a write to
    // the magnitude form itself has no effect.
    p[ofMag] = std::fabs(p[ofRad]);
}

double AVFCS::GetThrottleCmd(int n) const
{
    // A negative index means all engines, which has no single value to return, so it is reported
    // and read as zero. The setters do accept it.
    if (n < 0) {
        std::cerr << "Cannot get throttle value for ALL engines" << std::endl;
        return 0.0;
    }
    if (!Valid(n)) {
        std::cerr << "Throttle " << n << " does not exist! " << ThrottleCmd.size()
                  << " engines exist, but throttle setting for engine " << n << " is selected" << std::endl;
        return 0.0;
    }
    return ThrottleCmd[n];
}

double AVFCS::GetThrottlePos(int n) const
{
    if (n < 0) {
        std::cerr << "Cannot get throttle value for ALL engines" << std::endl;
        return 0.0;
    }
    if (!Valid(n)) {
        std::cerr << "Throttle " << n << " does not exist! " << ThrottlePos.size()
                  << " engines exist, but attempted throttle position setting is for engine " << n << std::endl;
        return 0.0;
    }
    return ThrottlePos[n];
}

void AVFCS::SetThrottleCmd(int n, double v)
{
    // With two engines, -1 sets both, 1 sets the second, and 2 is reported and changes nothing.
    if (n < 0)
        std::fill(ThrottleCmd.begin(), ThrottleCmd.end(), v);
    else if (Valid(n))
        ThrottleCmd[n] = v;
    else
        std::cerr << "Throttle " << n << " does not exist! " << ThrottleCmd.size()
                  << " engines exist, but attempted throttle command is for engine " << n << std::endl;
}

void AVFCS::SetThrottlePos(int n, double v)
{
    // For all engines this stores the given value, unlike the mixture, advance and feather
    // positions below, which take their commands instead.
    if (n < 0)
        std::fill(ThrottlePos.begin(), ThrottlePos.end(), v);
    else if (Valid(n))
        ThrottlePos[n] = v;
    else
        std::cerr << "Throttle " << n << " does not exist! " << ThrottlePos.size()
                  << " engines exist, but attempted throttle position setting is for engine " << n << std::endl;
}

void AVFCS::SetMixtureCmd(int n, double v)
{
    // An engine number past the end is ignored without a message here, as in the other mixture,
    // advance and feather setters.
    if (n < 0)
        std::fill(MixtureCmd.begin(), MixtureCmd.end(), v);
    else if (Valid(n))
        MixtureCmd[n] = v;
}

void AVFCS::SetMixturePos(int n, double v)
{
    // The value is not used for all engines: each position takes its own engine's command.
    if (n < 0)
        MixturePos = MixtureCmd;
    else if (Valid(n))
        MixturePos[n] = v;
}

void AVFCS::SetPropAdvanceCmd(int n, double v)
{
    if (n < 0)
        std::fill(PropAdvanceCmd.begin(), PropAdvanceCmd.end(), v);
    else if (Valid(n))
        PropAdvanceCmd[n] = v;
}

void AVFCS::SetPropAdvance(int n, double v)
{
    // As with the mixture, a negative index copies the commands and leaves the value unused.
    if (n < 0)
        PropAdvance = PropAdvanceCmd;
    else if (Valid(n))
        PropAdvance[n] = v;
}

void AVFCS::SetFeatherCmd(int n, bool v)
{
    if (n < 0)
        std::fill(PropFeatherCmd.begin(), PropFeatherCmd.end(), v);
    else if (Valid(n))
        PropFeatherCmd[n] = v;
}

void AVFCS::SetPropFeather(int n, bool v)
{
    // Copies each engine's feather command; the flag passed in matters just for a single engine.
    if (n < 0)
        PropFeather = PropFeatherCmd;
    else if (Valid(n))
        PropFeather[n] = v;
}

// With a model rate of 2 and an executive step of 0.01 this is 0.02; GetChannelStepTime multiplies
// it again by the channel's rate, so a rate of 3 gives 0.06.
double AVFCS::GetStepTime() const { return double(rate) * FDMExec->GetDeltaT(); }

bool AVFCS::ResetToStart()
{
    // The base class goes first, and if it fails the control values are left as they were.
    if (!AVModel::ResetToStart())
        return false;
    for (auto* list : {&ThrottlePos, &MixturePos, &ThrottleCmd, &MixtureCmd, &PropAdvance})
        std::fill(list->begin(), list->end(), 0.0);
    std::fill(PropFeather.begin(), PropFeather.end(), false);
    DaCmd = DeCmd = DrCmd = DfCmd = DsbCmd = DspCmd = 0.0;
    PTrimCmd = YTrimCmd = RTrimCmd = 0.0;
    TailhookPos = WingFoldPos = 0.0;
    for (auto& surface : SurfacePos)
        for (double& v : surface)
            v = 0.0;
    // The components forget their history too; otherwise a lag or a rate limit would start the new
    // run from where the old one ended.
    for (const auto& channel : SystemChannels)
        channel->Reset();
    return true;
}

[[gnu::hot]] bool AVFCS::Run(bool holding)
{
    // A true result from the base class is passed on and ends the call before any control law
    // runs.
    if (AVModel::Run(holding))
        return true;
    // On hold the base class has had its turn, but positions and channels stay frozen.
    if (holding)
        return false;
    EvaluatePreFunctions();
    // This must come before the channels: a component that computes an engine position then has
    // the last word, and an engine without one simply follows its command.
    follow(ThrottlePos, ThrottleCmd);
    follow(MixturePos, MixtureCmd);
    follow(PropAdvance, PropAdvanceCmd);
    // A list of flags is assigned bit by bit: only when it differs.
    if (PropFeather != PropFeatherCmd)
        PropFeather = PropFeatherCmd;
    for (const auto& channel : SystemChannels) {
        if (DebugLevel & 4)
            std::cout << "    Executing System Channel: " << channel->GetName() << std::endl;
        // Set before the channel executes, so that step times asked for by its components are the
        // channel's own.
        ChannelRate = channel->GetRate();
        channel->Execute();
    }
    // Back to 1 before the post functions, which belong to the model and not to the last channel.
    ChannelRate = 1;
    EvaluatePostFunctions();
    return false;
}

KSPath AVFCS::ResolveModelPath(const KSPath& file) const
{
    KSPath path = AVModel::ResolveModelPath(file);
    // Just a "system" element gets the wider search, and just when the base class finds nothing.
    // The aircraft's own Systems folder is tried before the executive's systems path, so a file of
    // the aircraft wins over one of the same name there. The result is null when none of them has
    // it.
    if (systype == stSystem && path.isNull()) {
        const KSPath aircraft = FDMExec->GetFullAircraftPath();
        path = ResolveXMLFilePath(aircraft.isNull() ? KSPath("Systems") : KSPath(aircraft, "Systems"), file.utf8Str());
        if (path.isNull())
            path = ResolveXMLFilePath(FDMExec->GetSystemsPath(), file.utf8Str());
    }
    return path;
}

std::unique_ptr<AVFCSComponent> AVFCS::MakeComponent(Element* el)
{
    auto it = componentKinds().find(el->GetName());
    // A misspelled component would leave its surface never moving: the file is refused.
    if (it == componentKinds().end())
        throw el->Error("Unknown FCS component: " + el->GetName());
    try {
        return it->second(this, el);
    } catch (const AVEvaluationError& e) {
        // A component that reads a property at load (a dynamic filter's coefficient) which
        // does not exist is malformed like any other: refused with its location.
        throw el->Error(e.getMessage());
    }
}

void AVFCS::LoadChannels(Element* el)
{
    for (Element* c = el->FindChild("channel"); c; c = el->FindNextChild("channel")) {
        const std::string onOff = c->GetAttribute("execute");
        const std::string name = c->GetAttribute("name");
        // The rate must be settled before the components are made: some work out coefficients from
        // the step time in their constructor, as the actuator does for its lag. Starting from 1
        // keeps the previous channel's rate from leaking into one that gives none.
        ChannelRate = 1;
        if (!c->GetAttribute("execrate").empty()) {
            // Whole frames, at least one; a rate past what a frame count holds is the largest
            // it holds (converting it as it stands would be undefined).
            const double rate = std::trunc(c->GetAttributeNumber("execrate"));
            if (rate >= double(std::numeric_limits<int>::max()))
                ChannelRate = std::numeric_limits<int>::max();
            else if (rate > 1.0)
                ChannelRate = int(rate);
        }
        KSPropertyNode* node = nullptr;
        if (!onOff.empty()) {
            // The lookup is told not to create the node. A path it rejects by throwing is treated
            // like one that is absent, and both end in the error below, which gives the channel's
            // location.
            try {
                node = PropertyManager->GetNode(onOff, false);
            } catch (const std::string&) {
            }
            if (!node)
                throw c->Error("The On/Off property, " + onOff + " specified for channel " + name +
                               " is undefined or not understood.");
        }
        auto channel = std::make_unique<AVFCSChannel>(this, name, ChannelRate, node);
        if (DebugLevel > 0)
            std::cout << std::endl << "    Channel " << name << std::endl;
        // Each child of a channel is taken as a component, and they run later in this same order,
        // so a component sees the results of those before it from the same pass.
        for (unsigned i = 0; i < c->GetNumChildren(); ++i)
            channel->Add(MakeComponent(c->GetChild(i)));
        // Added once it is complete. If a component throws, the local pointer frees the channel
        // and the ones already made in it.
        SystemChannels.push_back(std::move(channel));
    }
}

bool AVFCS::LoadSystem(Element* el)
{
    const std::string& kind = el->GetName();
    // The kind is recorded before anything is read from the element, because ResolveModelPath
    // consults it to decide where a file may be found.
    if (kind == "autopilot") {
        Name = "Autopilot: ";
        systype = stAutoPilot;
    } else if (kind == "flight_control") {
        Name = "FCS: ";
        systype = stFCS;
    } else if (kind == "system") {
        Name = "System: ";
        systype = stSystem;
    }
    // The channels of a refused element are dropped: nothing half-loaded runs.
    const size_t channelsBefore = SystemChannels.size();
    // With two channels already loaded, an element whose second channel is malformed has added one
    // by then; the handler cuts the list back to two, which also destroys that channel's
    // components. ChannelRate is put back because the error may have left it at the failed
    // channel's rate.
    try {
        if (!MergeModelElement(el))
            return false;
        Name += el->GetAttribute("name");
        PrintDebug(2);
        LoadChannels(el);
        // The post functions are read after the channels, so the properties published by the
        // components already exist.
        LoadPostFunctions(el, FDMExec, "");
    } catch (const AVElementError& e) {
        SystemChannels.resize(channelsBefore);
        ChannelRate = 1;
        std::cerr << e.getFormattedMessage() << std::endl;
        return false;
    }
    return true;
}

std::string AVFCS::GetComponentNames(const std::string& delimiter) const
{
    std::string text;
    // A flag rather than a test for empty text, so a component with an empty name still keeps its
    // place between delimiters.
    bool first = true;
    for (const auto& channel : SystemChannels)
        for (size_t i = 0; i < channel->NumComponents(); ++i) {
            if (!first)
                text += delimiter;
            text += channel->GetComponent(i)->GetName();
            first = false;
        }
    return text;
}

// Walks channels and components in the same order as GetComponentNames, so the nth value belongs
// to the nth name when both are split at the delimiter.
std::string AVFCS::GetComponentValues(const std::string& delimiter) const
{
    std::string text;
    bool first = true;
    char buffer[64];
    for (const auto& channel : SystemChannels)
        for (size_t i = 0; i < channel->NumComponents(); ++i) {
            if (!first)
                text += delimiter;
            // Nine significant digits, so one third is written as 0.333333333; the buffer has
            // ample room for that form.
            std::snprintf(buffer, sizeof buffer, "%.9g", channel->GetComponent(i)->GetOutput());
            text += buffer;
            first = false;
        }
    return text;
}

void AVFCS::PrintDebug(int code)
{
    if (DebugLevel <= 0)
        return;
    // The debug level is a set of bits: 1 prints the name of a loaded system, 2 the creation and
    // destruction messages, and 3 both. LoadSystem calls this with code 2 once the element's name
    // has been added to Name.
    if (code == 2 && (DebugLevel & 1))
        std::cout << std::endl << "  " << Name << std::endl;
    if (DebugLevel & 2) {
        if (code == 0)
            std::cout << "Instantiated: AVFCS" << std::endl;
        else if (code == 1)
            std::cout << "Destroyed:    AVFCS" << std::endl;
    }
}

} // namespace Tessim
