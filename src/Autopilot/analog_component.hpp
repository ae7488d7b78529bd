#pragma once
// The base of the components that compute a number each step (the PID controller and the
// controllers and filters built like it). It reads what they share:
//
//   <input>...</input>          measured value, a list of input values (input_value.hpp)
//   <reference>...</reference>  set point, a list as well
//   <u_min>-1</u_min> <u_max>1</u_max>    output limits (also `min`, `max`)
//   <period> <min>-180</min> <max>180</max> </period>   the output wraps into it
//   <output> <prop>/a</prop> <property>/b</property> </output>   or <output>/a</output>
//   <feedback-if-disabled>true</feedback-if-disabled>
//
// setOutputValue() clamps and writes the result to every output property, unless the
// component honours passive mode and "/autopilot/locks/passive-mode" is true. Limits: the
// max list lowers, then the min list raises (min wins when they overlap); a list without an
// active entry gives 0, so `u_max` 1 alone limits to [0, 1]. While disabled, with feedback
// asked for, the first output's value is written back into the active input's property.
//
// Threads: main thread only.

#include "src/Autopilot/component.hpp"
#include "src/Autopilot/input_value.hpp"

#include <vector>

namespace AVXMLAutopilot {

class AnalogComponent : public Component
{
public:
    AnalogComponent();
    ~AnalogComponent() override;

    using Component::configure;
    using Component::update;
    bool configure(const KSPropertyNode* child, const std::string& childName,
                   KSPropertyNode* propertyRoot) override;
    void disabled(double dt) override;

    /// The value wrapped into the period, then limited (when any limit is configured).
    [[gnu::always_inline]] double clamp(double value) const
    {
        return clamp(value, _limited ? _minInput.getValue() : 0.0, _limited ? _maxInput.getValue() : 0.0);
    }
    [[gnu::always_inline]] void setOutputValue(double value)
    {
        if (_plainDirectOutput) [[likely]] { // one output, nothing to wrap or limit, no passive rule
            _plainDirectOutput->setDoubleValue(value);
            return;
        }
        if (passive())
            return;
        if (_directOutput)
            _singleOutput->setDoubleValue(value);
        else
            writeUnchecked(clamp(value));
    }
    /// The first output's value through clamp(); 0 without outputs.
    double getOutputValue() const;

    const std::vector<KSSharedPtr<KSPropertyNode>>& outputs() const { return _outputs; }

protected:
    /// clamp() with the limit lists' values already read this step.
    [[gnu::always_inline]] double clamp(double value, double lo, double hi) const
    {
        if (_period)
            value = _period->normalize(value);
        if (_limited) {
            if (value > hi)
                value = hi;
            if (value < lo)
                value = lo;
        }
        return value;
    }
    /// setOutputValue() of a value already passed through clamp().
    [[gnu::always_inline]] void writeOutputs(double clamped)
    {
        if (_plainOutput) [[likely]]
            _plainOutput->setDoubleValue(clamped);
        else
            writeOutputsChecked(clamped);
    }
    /// writeOutputs() for more or fewer outputs than one, or under the passive rule.
    [[gnu::noinline]] void writeOutputsChecked(double clamped)
    {
        if (!passive())
            writeUnchecked(clamped);
    }
    /// The measured value less the reference (the value alone when there is no reference:
    /// less 0 it is the same number).
    [[gnu::always_inline]] double valueLessReference() const
    {
        const double value = _valueInput.getValue();
        if (_noReference)
            return value;
        return value - _referenceInput.getValue();
    }
    /// The one output when setOutputValue() writes straight to it (nothing to wrap or
    /// limit, deaf to passive mode), else null.
    KSPropertyNode* plainDirectOutput() const { return _plainDirectOutput; }
    /// The one output when writeOutputs() writes straight to it (deaf to passive mode), else null.
    KSPropertyNode* plainOutput() const { return _plainOutput; }
    /// Whether a min or a max list is there (clamp() limits).
    bool limited() const { return _limited; }
    /// Whether there is no reference list (valueLessReference() is the value alone).
    bool noReference() const { return _noReference; }
    /// Whether passive mode holds the outputs of this component this step.
    bool passive() const { return honorPassive() && _passiveMode->getBoolValue(); }
    void writeUnchecked(double clamped)
    {
        if (_singleOutput) {
            _singleOutput->setDoubleValue(clamped);
            return;
        }
        for (const KSSharedPtr<KSPropertyNode>& output : _outputs)
            output->setDoubleValue(clamped);
    }

    bool _feedbackIfDisabled = false;
    InputValueList _valueInput;
    InputValueList _referenceInput;
    InputValueList _minInput;
    InputValueList _maxInput;
    PeriodicalValue_ptr _periodical;
    std::vector<KSSharedPtr<KSPropertyNode>> _outputs;
    KSSharedPtr<KSPropertyNode> _passiveMode;

private:
    bool configureChild(const KSPropertyNode* child, const std::string& childName, KSPropertyNode* propertyRoot);

    // Kept by configure() from the members above, so that a step reads one field for each.
    const PeriodicalValue* _period = nullptr; // the period when it is valid
    KSPropertyNode* _singleOutput = nullptr;  // the output when there is exactly one
    KSPropertyNode* _plainOutput = nullptr;   // the single output of a component deaf to passive mode
    KSPropertyNode* _plainDirectOutput = nullptr; // _plainOutput when the output is direct too
    bool _limited = false;                    // a min or a max list is there
    /// One output, no limit lists and no valid period: clamp() is the identity and the
    /// value goes straight to its node.
    bool _directOutput = false;
    bool _noReference = true; // no reference list: it reads its default, 0
};

} // namespace AVXMLAutopilot
