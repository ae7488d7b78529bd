#pragma once
// The base of the boolean components (logic and flip-flops). Named inputs are conditions,
// named outputs are bool properties, each optionally inverted, and the component as a whole
// may be inverted too:
//
//   <input>  <name>S</name> <property>/a</property> </input>      unnamed: Input0, Input1, ...
//   <output> <name>q</name> <property>/q</property> <inverted>true</inverted> </output>
//   <output>/q2</output>                                            a bare path
//   <inverted>false</inverted>
//
// Both maps are ordered by name in byte order, so "the first input" is the one whose name
// sorts first (Input10 before Input2, capitals before small letters). The logical state of
// a component lives in its first output property and is read back from there, so a write
// by anyone else changes what the next update starts from. Binding an output to an untyped
// property makes it a bool property at once.
//
// Threads: main thread only.

#include "src/Autopilot/component.hpp"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace AVXMLAutopilot {

class DigitalOutputProperty : public KSReferenced
{
public:
    bool inverted = false;
    KSSharedPtr<KSPropertyNode> property;
};

using DigitalOutputProperty_ptr = KSSharedPtr<DigitalOutputProperty>;
/// Looked up by a text without making a string of it.
using DigitalInputMap = std::map<std::string, KSSharedPtr<FlatCondition>, std::less<>>;

class DigitalComponent : public Component
{
public:
    using Component::configure;
    using Component::update;
    bool configure(const KSPropertyNode* child, const std::string& childName,
                   KSPropertyNode* propertyRoot) override;

    /// The test of the input of that name; false when there is none.
    bool getInput(const std::string& name) const;
    /// The first output's property, negated as configured; false without one.
    bool getOutput() const;
    void setOutput(bool value)
    {
        value = value != _inverted;
        if (!_firstOutput)
            return;
        _firstOutput->setBoolValue(value != _firstOutputInverted);
        if (_moreOutputs) [[unlikely]]
            for (const OutputNode& output : _moreOutputNodes)
                output.node->setBoolValue(value != output.inverted);
    }

    const DigitalInputMap& inputs() const { return _inputs; }

protected:
    /// setOutput() of a component with no outputs besides the first (moreOutputs() false).
    [[gnu::always_inline]] void setFirstOutput(bool value)
    {
        value = value != _inverted;
        if (_firstOutput)
            _firstOutput->setBoolValue(value != _firstOutputInverted);
    }
    /// Whether outputs follow the first.
    bool moreOutputs() const { return _moreOutputs; }
    /// The first input's test, its leaves tested in the caller; false without inputs.
    [[gnu::always_inline]] bool firstInput() const { return _firstInput && _firstInput->testInPlace<true>(); }

    // What a step reads, on the line of the component's enable rule: the first input, the
    // first output's node, the inversions and whether there are more outputs; then the maps.

    /// The condition of the input whose name sorts first, or null; taken again whenever an
    /// input is added.
    const FlatCondition* _firstInput = nullptr;

private:
    /// The outputs that have a property, in the map's order: setOutput() writes these each
    /// frame, without a walk over the map's nodes. Taken again whenever an output is added.
    /// The first lies in the component (mostly the only one), beside the first input.
    struct OutputNode
    {
        KSPropertyNode* node = nullptr;
        bool inverted = false;
    };
    KSPropertyNode* _firstOutput = nullptr;
    bool _firstOutputInverted = false;

protected:
    bool _inverted = false;

private:
    bool _moreOutputs = false;                // _moreOutputNodes is not empty
    std::vector<OutputNode> _moreOutputNodes; // those after the first

protected:
    DigitalInputMap _inputs;
    std::map<std::string, DigitalOutputProperty_ptr> _outputs;
};

} // namespace AVXMLAutopilot
