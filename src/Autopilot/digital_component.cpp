/*
 * Turns the `input`, `output` and `inverted` children of a digital component's element into named
 * conditions, named output properties and one overall inversion. The two name-keyed containers own
 * these objects. After each change the raw pointers are taken from them afresh and the kept step
 * is chosen again.
 */
#include "src/Autopilot/digital_component.hpp"

namespace AVXMLAutopilot {

bool DigitalComponent::configure(const KSPropertyNode* child, const std::string& childName,
                                 KSPropertyNode* propertyRoot)
{
    if (childName == "input") {
        const KSPropertyNode* nameNode = child->getChild("name");
        // The count includes named inputs: after one named input, an unnamed one becomes "Input1".
        // A name already present has its condition replaced.
        const std::string name = nameNode ? std::string(nameNode->getStringValue())
                                          : "Input" + std::to_string(_inputs.size());
        _inputs[name] = readComponentCondition(propertyRoot, child);
        _firstInput = _inputs.begin()->second.get();
        keepStepAgain(); // a kept step may be made for the inputs and outputs there were
        return true;
    }
    if (childName == "output") {
        const KSPropertyNode* nameNode = child->getChild("name");
        const std::string name = nameNode ? std::string(nameNode->getStringValue())
                                          : "Output" + std::to_string(_outputs.size());
        DigitalOutputProperty_ptr output = new DigitalOutputProperty;
        if (const KSPropertyNode* n = child->getChild("inverted"))
            output->inverted = n->getBoolValue();
        // The element's own text is the path only when it has no children; an output with just a
        // name gets no property.
        if (const KSPropertyNode* n = child->getChild("property"))
            output->property = propertyRoot->getNode(n->getStringValue(), true);
        else if (child->nChildren() == 0)
            output->property = propertyRoot->getNode(child->getStringValue(), true);
        if (output->property)
            output->property->setBoolValue(output->property->getBoolValue());
        _outputs[name] = output;
        // Rebuilt whole, since the new entry may replace one or come before the others. Outputs
        // without a property are left out.
        _firstOutput = nullptr;
        _firstOutputInverted = false;
        _moreOutputNodes.clear();
        for (const auto& [outputName, out] : _outputs) {
            if (!out->property)
                continue;
            if (!_firstOutput) {
                _firstOutput = out->property.get();
                _firstOutputInverted = out->inverted;
            } else {
                _moreOutputNodes.push_back({out->property.get(), out->inverted});
            }
        }
        _moreOutputs = !_moreOutputNodes.empty();
        keepStepAgain();
        return true;
    }
    if (childName == "inverted") {
        _inverted = child->getBoolValue();
        return true;
    }
    return Component::configure(child, childName, propertyRoot);
}

// An unknown name reads as false.
bool DigitalComponent::getInput(const std::string& name) const
{
    const auto it = _inputs.find(name);
    return it != _inputs.end() && it->second->test();
}

bool DigitalComponent::getOutput() const
{
    bool q = false;
    if (!_outputs.empty()) {
        const DigitalOutputProperty& first = *_outputs.begin()->second;
        if (first.property)
            q = first.property->getBoolValue() != first.inverted;
    }
    // Undoes both inversions: a true property with `inverted` set gives q false, and an overall
    // inversion makes that true.
    return q != _inverted;
}

} // namespace AVXMLAutopilot
