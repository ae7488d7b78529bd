/*
 * Builds and serves what flight-control components share. The constructor turns the component's
 * element into operands, output nodes, a delay ring and a clip range; a derived constructor then
 * checks its own elements and calls BindProperties last. On a step, the derived Run sets Output,
 * and ClipOutput, ApplyDelay and PublishOutput work on that one field in place, so the order in
 * which Run calls them decides which value reaches the properties.
 */
#include "src/FDM/Tessim/fcs/fcs_component.hpp"

#include "src/FDM/Tessim/fcs/fcs.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <cmath>
#include <iostream>
#include <map>

namespace Tessim {

namespace {

// The longest delay ring a component may ask for.
constexpr double kMaxDelayFrames = 1e6;

// An element not listed here gives "UNKNOWN" rather than an error. Derived classes compare these
// exact strings to pick their law, and some treat whatever is left over as their last kind, so a
// changed string selects another law without a message.
const char* kindOf(const std::string& element)
{
    static const std::map<std::string, const char*> kinds = {
        {"lag_filter", "LAG_FILTER"}, {"lead_lag_filter", "LEAD_LAG_FILTER"}, {"washout_filter", "WASHOUT_FILTER"},
        {"second_order_filter", "SECOND_ORDER_FILTER"}, {"integrator", "INTEGRATOR"}, {"summer", "SUMMER"},
        {"pure_gain", "PURE_GAIN"}, {"scheduled_gain", "SCHEDULED_GAIN"}, {"aerosurface_scale", "AEROSURFACE_SCALE"},
        {"switch", "SWITCH"}, {"kinematic", "KINEMATIC"}, {"deadband", "DEADBAND"}, {"fcs_function", "FCS_FUNCTION"},
        {"pid", "PID"}, {"sensor", "SENSOR"}, {"accelerometer", "ACCELEROMETER"}, {"magnetometer", "MAGNETOMETER"},
        {"gyro", "GYRO"}, {"actuator", "ACTUATOR"}, {"waypoint_heading", "WAYPOINT_HEADING"},
        {"waypoint_distance", "WAYPOINT_DISTANCE"}, {"angle", "ANGLE"}, {"distributor", "DISTRIBUTOR"},
    };
    auto it = kinds.find(element);
    return it == kinds.end() ? "UNKNOWN" : it->second;
}

// A node at `path`, made when missing (a new one starts at `initial`); a path the tree
// refuses is an error at `el`.
KSPropertyNode* outputNode(AVPropertyManager* pm, const std::string& path, double initial, Element* el)
{
    try {
        // Asked before GetNode, which creates the node: afterwards a new node could not be told
        // from an old one, and a value already in the tree would be overwritten by `initial`.
        const bool existed = pm->HasNode(path);
        KSPropertyNode* node = pm->GetNode(path, true);
        if (node && !existed)
            node->setDoubleValue(initial);
        return node;
    } catch (const std::string& refusal) {
        throw el->Error("Invalid output property name " + path + " in flight control definition: " + refusal);
    }
}

} // namespace

AVFCSComponent::AVFCSComponent(AVFCS* owner, Element* el)
    : fcs(owner), PropertyManager(owner->GetPropertyManager()), Type(kindOf(el->GetName())),
      Name(el->GetAttribute("name"))
{
    // Set before the delay is read, which divides by it.
    dt = owner->GetChannelStepTime();
    // Both limits start as one shared zero constant, so the clip operands refer to a live
    // parameter even without <clipto>; `clip` stays false and ApplyClip skips them.
    ClipMin = ClipMax = new AVRealValue(0.0);
    clipMin = clipMax = AVOperand::Of(ClipMin.get());

    for (Element* in = el->FindChild("input"); in; in = el->FindNextChild("input")) {
        // InputNodes owns the value and the operand is made from its raw pointer, so the two lists
        // must keep the same order and lifetime.
        InputNodes.emplace_back(new AVPropertyValue(in->GetDataLine(0), PropertyManager));
        inputs.push_back(AVOperand::Of(InputNodes.back().get()));
    }
    if (!inputs.empty()) {
        input0 = inputs.front();
    } else {
        // Lets InputValue(0) give 0 without inputs. Any other index has no such fallback and must
        // be below inputs.size().
        input0.kind = AVOperand::Constant;
        input0.constant = 0.0;
    }
    for (Element* out = el->FindChild("output"); out; out = el->FindNextChild("output")) {
        const std::string path = out->GetDataLine(0);
        // Output is still 0 here, so a node made for an <output> starts at 0.
        KSPropertyNode* node = outputNode(PropertyManager, path, Output, out);
        if (!node)
            throw out->Error("  Unable to process property: " + path);
        OutputNodes.emplace_back(node);
        output0 = OutputNodes.front().get();
    moreOutputs = OutputNodes.size() > 1;
    }
    if (Element* d = el->FindChild("delay")) {
        delay_time = d->GetDataNumber();
        const std::string type = d->GetAttribute("type");
        // The length of the ring in whole frames, truncated: 0.3 s at 0.1 s gives the 2 of
        // 2.9999999999999996, and 2.9 frames give 2.
        double frames;
        // With a step time of 0 a delay in seconds counts as none, which avoids the division.
        if (type.empty() || type == "time")
            frames = dt > 0.0 ? delay_time / dt : 0.0;
        else if (type == "frames")
            frames = delay_time;
        else
            throw d->Error("Unallowed delay type " + type);
        // A ring the memory cannot hold (or a length that is no number) is refused here
        // rather than failing the allocation; nothing flies with delays of days.
        if (!(frames < kMaxDelayFrames))
            throw d->Error("The delay of " + Name + " is longer than " + std::to_string(long(kMaxDelayFrames)) +
                           " frames.");
        // A negative length never reaches the unsigned cast. Less than one frame also gives 0, for
        // example 0.05 s at 0.1 s per step, and ApplyDelay then does nothing.
        delay = frames > 0.0 ? static_cast<unsigned>(std::trunc(frames)) : 0;
        output_array.assign(delay, 0.0);
    }
    // Clipping needs both limits. With one missing, the component still loads, with a warning and
    // no clipping.
    if (Element* c = el->FindChild("clipto")) {
        Element* lo = c->FindChild("min");
        Element* hi = c->FindChild("max");
        if (!lo) {
            std::cerr << c->SourceLocation() << "Element <min> is missing, <clipto> is ignored." << std::endl;
        } else if (!hi) {
            std::cerr << c->SourceLocation() << "Element <max> is missing, <clipto> is ignored." << std::endl;
        } else {
            ClipMin = new AVParameterValue(lo, PropertyManager);
            ClipMax = new AVParameterValue(hi, PropertyManager);
            // The operands must be made again, because they still refer to the zero constant that
            // ClipMin and ClipMax have just let go.
            clipMin = AVOperand::Of(ClipMin.get());
            clipMax = AVOperand::Of(ClipMax.get());
            cyclic_clip = c->GetAttribute("type") == "cyclic";
            clip = true;
        }
    }
    PrintBaseDebug(0);
}

AVFCSComponent::~AVFCSComponent()
{
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Destroyed:    AVFCSComponent" << std::endl;
}

// Empties the ring but leaves Output and the published properties as they are. With a delay of 4,
// the next three ApplyDelay calls give 0 and the fourth gives the first value stored after the
// reset.
void AVFCSComponent::ResetHistory()
{
    index = 0;
    std::fill(output_array.begin(), output_array.end(), 0.0);
}

std::string AVFCSComponent::DefaultOutputPath() const
{
    if (Name.find('/') == std::string::npos)
        return "fcs/" + AVPropertyManager::ToPropertyName(Name, true);
    return Name;
}

// Appends after the <output> nodes, so output0 is the first <output> when there is one and the
// default property otherwise. Called from a constructor, the virtual call reaches the version of
// the class under construction, not an override further down.
void AVFCSComponent::BindProperties(Element* el)
{
    const std::string path = DefaultOutputPath();
    KSPropertyNode* node = outputNode(PropertyManager, path, Output, el);
    if (!node) {
        // Not fatal: the component keeps the outputs it has, and with none PublishOutput returns
        // at once.
        std::cerr << el->SourceLocation() << "Could not get or create property " << path << std::endl;
        return;
    }
    OutputNodes.emplace_back(node);
    output0 = OutputNodes.front().get();
    moreOutputs = OutputNodes.size() > 1;
}

void AVFCSComponent::ClipOutput()
{
    // Read on each call, because a limit may be a property that changes in flight; this is also
    // why the order of the limits is tested here and not at load.
    const double lo = clipMin.Value();
    const double hi = clipMax.Value();
    const double range = hi - lo;
    if (range < 0.0) {
        std::cerr << "Trying to clip with a max value (" << hi << ") from " << ClipMax->GetName()
                  << " lower than the min value (" << lo << ") from " << ClipMin->GetName() << "." << std::endl
                  << "Clipping is ignored." << std::endl;
        return;
    }
    // A zero range would make fmod return NaN, so it takes the plain branch, which gives lo.
    if (cyclic_clip && range != 0.0) {
        // Wraps into lo up to but not including hi. For -180 to 180, 190 gives fmod(370, 360) -
        // 180 = -170, and 180 itself gives -180. fmod keeps the sign of its first argument, so
        // -190 first gives -190, below lo, and the added range makes it 170.
        double v = std::fmod(Output - lo, range) + lo;
        if (lo > v)
            v += range;
        Output = v;
    } else {
        Output = lo > Output ? lo : std::min(hi, Output);
    }
}

void AVFCSComponent::ApplyDelay()
{
    if (delay == 0)
        return;
    // The ring gives back what was stored delay - 1 calls ago: one frame does not delay.
    output_array[index] = Output;
    // The step comes between the write and the read, so the slot read is the oldest one. With a
    // delay of 3, the fourth call writes slot 0 and reads slot 1, filled by the second call.
    index = index + 1 == int(delay) ? 0 : index + 1;
    Output = output_array[index];
}

KSPropertyNode* AVFCSComponent::NodeOf(Element* child, bool create) const
{
    try {
        return PropertyManager->GetNode(child->GetDataLine(0), create);
    } catch (const std::string& refusal) {
        throw child->Error(refusal);
    }
}

// Derived constructors call this before they use InputNodes[0], which does not exist for an empty
// list.
void AVFCSComponent::RequireInput(Element* el) const
{
    if (inputs.empty())
        throw el->Error(Type + " component " + Name + " has no <input>.");
}

// Tests the length in frames, so a <delay> that was cut to 0 frames goes unreported.
void AVFCSComponent::WarnUnusedDelay(Element* el) const
{
    if (delay != 0)
        std::cerr << el->SourceLocation() << "A <delay> has no effect on " << Type << " component " << Name << "."
                  << std::endl;
}

// Complete only after BindProperties, which adds the default output.
std::string AVFCSComponent::OutputNames() const
{
    std::string text;
    for (const KSPropertyNode_ptr& node : OutputNodes)
        text += "      OUTPUT: " + node->getNameString() + "\n";
    return text;
}

// Runs inside the base constructor, so these lines come before those of the derived kind. Bit 1 of
// DebugLevel prints the settings, bit 2 the creation.
void AVFCSComponent::PrintBaseDebug(int code) const
{
    if (DebugLevel <= 0)
        return;
    if ((DebugLevel & 1) && code == 0) {
        std::cout << std::endl << "    Loading Component \"" << Name << "\" of type: " << Type << std::endl;
        if (clip) {
            std::cout << "      Minimum limit: " << ClipMin->GetName() << std::endl;
            std::cout << "      Maximum limit: " << ClipMax->GetName() << std::endl;
        }
        if (delay != 0)
            std::cout << "      Frame delay: " << delay << " frames (" << delay * dt << " sec)" << std::endl;
    }
    if ((DebugLevel & 2) && code == 0)
        std::cout << "Instantiated: AVFCSComponent" << std::endl;
}

} // namespace Tessim
