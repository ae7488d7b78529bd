#pragma once
// AVFCSComponent: the base of every flight-control component (filters, gains, PID
// controllers, switches, actuators, sensors ...). It reads what every component element
// shares (name, inputs, output properties, delay, clip range), publishes the output to its
// properties, clips, delays and creates the default output property ("fcs/" + the name).
// Each kind reads its own elements and runs its own step.
//
// Hot path: Run of every component of every channel, every frame: inputs are read as
// operands (a bound property is one node read), outputs written straight to their nodes.
// Errors: a malformed component throws AVElementError at load, located at its element.
// Threads: the executive's thread.

#include "src/FDM/Tessim/math/parameter.hpp"
#include "src/FDM/Tessim/tes_base.hpp"

#include <string>
#include <vector>

namespace Tessim {

class AVFCS;
class Element;
class AVPropertyManager;

class AVFCSComponent : public AVTesBase
{
public:
    AVFCSComponent(AVFCS* fcs, Element* el);
    ~AVFCSComponent() override;
    AVFCSComponent(const AVFCSComponent&) = delete;
    AVFCSComponent& operator=(const AVFCSComponent&) = delete;

    virtual bool Run() { return true; }
    void PublishOutput()
    {
        if (!output0)
            return;
        output0->setDoubleValue(Output);
        if (moreOutputs)
            for (size_t i = 1; i < OutputNodes.size(); ++i)
                OutputNodes[i]->setDoubleValue(Output);
    }
    virtual double GetTravelFraction() const { return 0.0; }
    /// Asks the processor for what the next Run reads first: the values after the virtual
    /// table pointer and the start of the kind's own state (which follows this base).
    void Prefetch() const
    {
        const char* self = reinterpret_cast<const char*>(this);
        __builtin_prefetch(self);
        __builtin_prefetch(self + 64);
        __builtin_prefetch(self + sizeof(AVFCSComponent));
        __builtin_prefetch(self + sizeof(AVFCSComponent) + 64);
    }
    virtual void ResetHistory();

    const std::string& GetName() const { return Name; }
    const std::string& GetType() const { return Type; }
    double GetOutput() const { return Output; }
    double GetOutputValue() const { return Output; }
    unsigned GetDelayFrames() const { return delay; }
    double GetStepTime() const { return dt; }
    /// The default output path: "fcs/" + the name in property form, or the name with a "/".
    std::string DefaultOutputPath() const;

protected:
    /// Creates the default output property and adds it to the outputs.
    virtual void BindProperties(Element* el);
    void ApplyClip()
    {
        if (clip)
            ClipOutput();
    }
    /// Passes the output through the ring of the component's frames: the output becomes the
    /// value stored frames - 1 runs ago (a ring of one frame does not delay).
    void ApplyDelay();
    /// The first input, refused at load when there is none.
    void RequireInput(Element* el) const;
    /// A "delay" on a kind that never applies it is reported.
    void WarnUnusedDelay(Element* el) const;
    double InputValue(size_t i) const { return i == 0 ? input0.Value() : inputs[i].Value(); }
    /// The node named by the first data line of `child` (made when `create`); a path the tree
    /// refuses is an error at the child.
    KSPropertyNode* NodeOf(Element* child, bool create) const;
    void PrintBaseDebug(int code) const;
    /// Clips Output to the clip range (cyclic or not).
    void ClipOutput();
    std::string OutputNames() const;

    // What every step reads comes first, beside the object's virtual table pointer, so a
    // step touches few cache lines of its object; what it never reads comes after.
    double Input = 0.0;
    double Output = 0.0;
    AVOperand input0;                   // inputs[0], held in place (a constant 0 without inputs)
    KSPropertyNode* output0 = nullptr;  // OutputNodes[0], held by that list
    double dt = 0.0;
    unsigned delay = 0;
    int index = 0;
    bool clip = false;
    bool cyclic_clip = false;
    bool moreOutputs = false;  // OutputNodes holds more than output0
    AVOperand clipMin, clipMax;  // ClipMin and ClipMax as ApplyClip reads them
    std::vector<AVOperand> inputs;  // InputNodes as the steps read them
    std::vector<KSPropertyNode_ptr> OutputNodes;
    std::vector<double> output_array;
    AVFCS* fcs;
    AVPropertyManager* PropertyManager;
    AVParameter_ptr ClipMin, ClipMax;
    std::vector<KSSharedPtr<AVPropertyValue>> InputNodes;
    std::string Type;
    std::string Name;
    double delay_time = 0.0;
};

} // namespace Tessim
