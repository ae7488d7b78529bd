/*
 * Sorts each configuration child into the input, limit, period and output members, then condenses
 * them into the few pointers and flags that the header's inline clamp and write paths read in a
 * step. Those cached fields are refreshed only by configure(), so members changed any other way
 * leave them stale.
 */
#include "src/Autopilot/analog_component.hpp"

#include "src/Main/av_props.hpp"

namespace AVXMLAutopilot {

AnalogComponent::AnalogComponent() : _passiveMode(avGetNode("/autopilot/locks/passive-mode", true)) {}

AnalogComponent::~AnalogComponent() = default;

bool AnalogComponent::configure(const KSPropertyNode* child, const std::string& childName,
                                KSPropertyNode* propertyRoot)
{
    const bool known = configureChild(child, childName, propertyRoot);
    clearIdleWhileDisabled(); // what disabled() does may have changed
    // An invalid period counts as none. The raw pointers cached here and below stay good because
    // _periodical and _outputs hold the references.
    _period = _periodical && _periodical->isValid() ? _periodical.get() : nullptr;
    _singleOutput = _outputs.size() == 1 ? _outputs.front().get() : nullptr;
    _limited = !_minInput.empty() || !_maxInput.empty();
    // Needs the three fields above. With one output and a `u_max` alone, _limited is true, so this
    // is false and writes go through clamp().
    _directOutput = _singleOutput && !_limited && !_period;
    _plainOutput = honorPassive() ? nullptr : _singleOutput;
    _plainDirectOutput = _directOutput ? _plainOutput : nullptr;
    _noReference = _referenceInput.empty();
    return known;
}

bool AnalogComponent::configureChild(const KSPropertyNode* child, const std::string& childName,
                                     KSPropertyNode* propertyRoot)
{
    if (childName == "feedback-if-disabled") {
        _feedbackIfDisabled = child->getBoolValue();
        return true;
    }
    if (childName == "output") {
        // Without a `property` or `prop` child, the element's own text is the path.
        bool named = false;
        for (int i = 0; i < child->nChildren(); ++i) {
            const KSPropertyNode* p = child->getChild(i);
            if (p->getNameString() == "property" || p->getNameString() == "prop") {
                _outputs.emplace_back(propertyRoot->getNode(p->getStringValue(), true));
                named = true;
            }
        }
        if (!named)
            _outputs.emplace_back(propertyRoot->getNode(child->getStringValue(), true));
        return true;
    }
    if (childName == "input") {
        _valueInput.emplace_back(new InputValue(propertyRoot, child));
        return true;
    }
    if (childName == "reference") {
        _referenceInput.emplace_back(new InputValue(propertyRoot, child));
        return true;
    }
    if (childName == "min" || childName == "u_min") {
        _minInput.emplace_back(new InputValue(propertyRoot, child));
        return true;
    }
    if (childName == "max" || childName == "u_max") {
        _maxInput.emplace_back(new InputValue(propertyRoot, child));
        return true;
    }
    if (childName == "period") {
        // A later period replaces an earlier one, whereas inputs, limits and outputs accumulate.
        _periodical = new PeriodicalValue(propertyRoot, child);
        return true;
    }
    return Component::configure(child, childName, propertyRoot);
}

double AnalogComponent::getOutputValue() const
{
    // Clamped on reading too, since the property may hold a value not written here.
    return _outputs.empty() ? 0.0 : clamp(_outputs.front()->getDoubleValue());
}

void AnalogComponent::disabled(double dt)
{
    if (!_feedbackIfDisabled || _outputs.empty()) {
        markIdleWhileDisabled();
        return;
    }
    // With no active input nothing is written back.
    if (InputValue* input = _valueInput.getActive())
        input->setValue(_outputs.front()->getDoubleValue());
}

} // namespace AVXMLAutopilot
