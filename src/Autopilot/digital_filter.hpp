#pragma once
// The digital filter component ("filter"): an analog component whose output is computed by
// one filter rule chosen by its `type`:
//
//   gain, reciprocal, derivative, exponential, double-exponential, high-pass, lead-lag,
//   integrator, damped-oscillation, moving-average, noise-spike, rate-limit
//
//   <filter>
//     <type>exponential</type> <filter-time>2</filter-time> <gain>1</gain>
//     <input>/y</input> <output>/y-smooth</output>
//     <initialize-to>output</initialize-to>      input (default), output or none
//   </filter>
//
// Each frame the filter feeds input minus reference into its rule and writes the result
// through the analog component's clamp. On the first enabled frame the rule's state starts
// from the input, from the present output, or is left alone. Parameters are input values,
// read afresh on every use. For a filter time T the smoothing factor is 1 / (T/dt + 1); it is
// kept from the frame before and worked out again only when T or dt changes (its two
// divisions are most of a smoothing filter's step). A filter without an enable rule or a
// trace that reads one plain property and writes one plain property (no reference, limits,
// period or passive rule) runs, from its second step, a step that tests none of these, and
// reads its parameters as the constants they are when all of them are.
//
// In an autopilot's walk a gain filter with one output, deaf to passive mode, untraced,
// without feedback while disabled and without a period of variable limits steps through a
// record of its own (two cache lines for most): each list's form (a constant, a node, a node
// through a constant scale or abs, an expression, a choice of two plain entries, else the
// list itself), the constant gain, the limits, the period's limits, the output and a step
// made for the record's shape (reference, limits, period, constant gain). It reads the same
// values in the same order as the general step, and its NaN reports are the lists' own. The
// step of a filter with an enable rule is made for the rule's form, which it reads in place
// where no getter is needed.
//
// Refused at configure, with a warning: an unknown type (the filter then never writes), a
// lead-lag whose filter-time-a is not positive. A moving average of fewer than one sample
// passes its input through and warns once.
//
// Threads: main thread only.

#include "src/Autopilot/analog_component.hpp"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace AVXMLAutopilot {

class DigitalFilter;

/// The smoothing factor 1 / (T/dt + 1) of a filter time (1 without one), kept with the bits
/// of the filter time and the frame time it was worked out from: the same bits give the same
/// factor. It starts as the factor of T 0, dt 0.
class Smoothing
{
public:
    [[gnu::always_inline]] double of(double filterTime, double dt)
    {
        const uint64_t t = std::bit_cast<uint64_t>(filterTime), d = std::bit_cast<uint64_t>(dt);
        if (t != _filterTime || d != _dt) [[unlikely]] {
            _filterTime = t;
            _dt = d;
            _alpha = filterTime > 0.0 ? 1.0 / (filterTime / dt + 1.0) : 1.0;
        }
        return _alpha;
    }

private:
    uint64_t _filterTime = 0;
    uint64_t _dt = 0;
    double _alpha = 1.0;
};

/// Where a rule keeps two values of its state side by side (the last input and output, or
/// the last two outputs), a step writes both in one 16-byte store. Starting on a multiple of
/// 16 bytes, as the heap's blocks do, the pair lies in one cache line; at an odd multiple of
/// 8 it straddles two in one placement of four, and two pages in one of 256: a page-straddling
/// store took a lead-lag filter's step from 4.5 to 8 ns, and as a rule's object is freed and
/// made again in the same block, the filters made after it kept that pace too.
inline constexpr std::size_t kStatePairAlignment = 2 * sizeof(double);

class DigitalFilterImplementation : public KSReferenced
{
public:
    virtual ~DigitalFilterImplementation() = default;
    virtual void initialize(double value) {}
    virtual double compute(double dt, double input) = 0;
    virtual bool configure(const KSPropertyNode* element, const std::string& elementName,
                           KSPropertyNode* propertyRoot) = 0;
    /// Checked once the whole element is read; false refuses the filter (after a message).
    virtual bool configured(const std::string& filterName) { return true; }

    void setOwner(DigitalFilter* owner) { _owner = owner; }

protected:
    /// Appends an input value built from `element` to `list` (default value 1).
    static void append(InputValueList& list, KSPropertyNode* propertyRoot, const KSPropertyNode* element);
    /// A parameter's value in a rule's sample(): with `Fixed` the caller knows that every
    /// parameter of the rule is a constant (its fixedParameters()), and it is read as one.
    template <bool Fixed>
    [[gnu::always_inline]] static double param(const InputValueList& list)
    {
        if constexpr (Fixed)
            return list.constantValue();
        else
            return list.getValue();
    }

    DigitalFilter* _owner = nullptr;
};

class GainFilterImplementation : public DigitalFilterImplementation
{
public:
    GainFilterImplementation() : _gain(1.0) {}
    double compute(double dt, double input) override { return sample(dt, input); }
    /// compute() itself, for a caller that knows the rule; see param() for `Fixed`.
    template <bool Fixed = false>
    double sample(double dt, double input)
    {
        return param<Fixed>(_gain) * input;
    }
    /// Whether every parameter sample() reads is a constant.
    bool fixedParameters() const { return _gain.isConstant(); }
    bool configure(const KSPropertyNode* element, const std::string& elementName,
                   KSPropertyNode* propertyRoot) override;
    const InputValueList& gain() const { return _gain; }

protected:
    InputValueList _gain;
};

class ReciprocalFilterImplementation : public GainFilterImplementation
{
public:
    double compute(double dt, double input) override;
    /// compute() itself, for a caller that knows the rule; see param() for `Fixed`.
    template <bool Fixed = false>
    double sample(double dt, double input);
};

// In the header: update(double) steps a steady filter of this rule inline.
template <bool Fixed>
[[gnu::always_inline]] inline double ReciprocalFilterImplementation::sample(double dt, double input)
{
    if (input >= -DBL_MIN && input <= DBL_MIN)
        return DBL_MAX;
    return param<Fixed>(_gain) / input;
}

class DerivativeFilterImplementation : public GainFilterImplementation
{
public:
    void initialize(double value) override { _x1 = value; }
    double compute(double dt, double input) override;
    /// compute() itself, for a caller that knows the rule; see param() for `Fixed`.
    template <bool Fixed = false>
    double sample(double dt, double input);
    bool fixedParameters() const { return _gain.isConstant() && _TfInput.isConstant(); }
    bool configure(const KSPropertyNode* element, const std::string& elementName,
                   KSPropertyNode* propertyRoot) override;

private:
    InputValueList _TfInput;
    double _x1 = 0.0;
};

// In the header: update(double) steps a steady filter of this rule inline.
template <bool Fixed>
[[gnu::always_inline]] inline double DerivativeFilterImplementation::sample(double dt, double input)
{
    const double output = param<Fixed>(_gain) * param<Fixed>(_TfInput) * (input - _x1) / dt;
    _x1 = input;
    return output;
}

class ExponentialFilterImplementation : public GainFilterImplementation
{
public:
    void initialize(double value) override { _y1 = _y2 = value; }
    double compute(double dt, double input) override;
    /// compute() itself, for a caller that knows the rule; see param() for `Fixed`.
    template <bool Fixed = false>
    double sample(double dt, double input);
    bool fixedParameters() const { return _gain.isConstant() && _TfInput.isConstant(); }
    bool configure(const KSPropertyNode* element, const std::string& elementName,
                   KSPropertyNode* propertyRoot) override;

private:
    InputValueList _TfInput;
    Smoothing _smoothing;
    bool _isSecondOrder = false;
    alignas(kStatePairAlignment) double _y1 = 0.0; // with _y2, see kStatePairAlignment
    double _y2 = 0.0;
};

class HighPassFilterImplementation : public GainFilterImplementation
{
public:
    void initialize(double value) override { _x1 = _y1 = value; }
    double compute(double dt, double input) override;
    /// compute() itself, for a caller that knows the rule; see param() for `Fixed`.
    template <bool Fixed = false>
    double sample(double dt, double input);
    bool fixedParameters() const { return _gain.isConstant() && _TfInput.isConstant(); }
    bool configure(const KSPropertyNode* element, const std::string& elementName,
                   KSPropertyNode* propertyRoot) override;

private:
    InputValueList _TfInput;
    Smoothing _smoothing;
    alignas(kStatePairAlignment) double _x1 = 0.0; // with _y1, see kStatePairAlignment
    double _y1 = 0.0;
};

class LeadLagFilterImplementation : public GainFilterImplementation
{
public:
    void initialize(double value) override { _x1 = _y1 = value; }
    double compute(double dt, double input) override;
    /// compute() itself, for a caller that knows the rule; see param() for `Fixed`.
    template <bool Fixed = false>
    double sample(double dt, double input);
    bool fixedParameters() const { return _gain.isConstant() && _TfaInput.isConstant() && _TfbInput.isConstant(); }
    bool configure(const KSPropertyNode* element, const std::string& elementName,
                   KSPropertyNode* propertyRoot) override;
    bool configured(const std::string& filterName) override;

private:
    InputValueList _TfaInput;
    InputValueList _TfbInput;
    Smoothing _smoothingA;
    Smoothing _smoothingB;
    alignas(kStatePairAlignment) double _x1 = 0.0; // with _y1, see kStatePairAlignment
    double _y1 = 0.0;
};

class IntegratorFilterImplementation : public GainFilterImplementation
{
public:
    void initialize(double value) override { _y1 = value; }
    double compute(double dt, double input) override;
    /// compute() itself, for a caller that knows the rule; see param() for `Fixed`.
    template <bool Fixed = false>
    double sample(double dt, double input);
    bool fixedParameters() const { return _gain.isConstant() && _minInput.isConstant() && _maxInput.isConstant(); }
    bool configure(const KSPropertyNode* element, const std::string& elementName,
                   KSPropertyNode* propertyRoot) override;

private:
    InputValueList _minInput;
    InputValueList _maxInput;
    double _y1 = 0.0;
};

class DampedOscillationFilterImplementation : public GainFilterImplementation
{
public:
    void initialize(double value) override { _y1 = _y2 = value; }
    double compute(double dt, double input) override;
    /// compute() itself, for a caller that knows the rule; see param() for `Fixed`.
    template <bool Fixed = false>
    double sample(double dt, double input);
    bool fixedParameters() const { return _aInput.isConstant() && _bInput.isConstant() && _cInput.isConstant(); }
    bool configure(const KSPropertyNode* element, const std::string& elementName,
                   KSPropertyNode* propertyRoot) override;

private:
    InputValueList _aInput;
    InputValueList _bInput;
    InputValueList _cInput;
    alignas(kStatePairAlignment) double _y1 = 0.0; // with _y2, see kStatePairAlignment
    double _y2 = 0.0;
};

// In the header: update(double) steps a steady filter of this rule inline.
template <bool Fixed>
[[gnu::always_inline]] inline double DampedOscillationFilterImplementation::sample(double dt, double input)
{
    if (std::fabs(input) > 1e-15) {
        // A kick: the next step starts from a slope of -input.
        const double output = _y1 - dt * input;
        _y2 = _y1 + dt * input;
        return output;
    }
    const double a = param<Fixed>(_aInput), b = param<Fixed>(_bInput), c = param<Fixed>(_cInput);
    const double output = (((a - b * dt) * dt + 2.0) * _y1 - _y2 - c * dt * dt) / (a * dt + 1.0);
    _y2 = _y1;
    _y1 = output;
    return output;
}

class MovingAverageFilterImplementation : public DigitalFilterImplementation
{
public:
    void initialize(double value) override { _y1 = value; }
    double compute(double dt, double input) override;
    /// compute() itself, for a caller that knows the rule; see param() for `Fixed`.
    template <bool Fixed = false>
    double sample(double dt, double input);
    bool fixedParameters() const { return _samplesInput.isConstant(); }
    bool configure(const KSPropertyNode* element, const std::string& elementName,
                   KSPropertyNode* propertyRoot) override;

private:
    /// Brings the window to `n` samples: a shorter one drops its oldest and averages again,
    /// a longer one takes the present mean as its oldest samples.
    [[gnu::cold, gnu::noinline]] void resizeWindow(size_t n);
    /// A samples value other than the last step's: false when it makes no window (the input
    /// then passes, told once), else the window brought to its length and the length kept.
    [[gnu::cold, gnu::noinline]] bool settleWindow(double samples);

    InputValueList _samplesInput;
    double _y1 = 0.0;
    /// The last samples in a ring: the oldest at `_oldest`, the newest just before it.
    std::vector<double> _window;
    size_t _oldest = 0;
    /// The window's length as a count and as the divisor of a step, kept with the bits of
    /// the samples value they were worked out from: a steady step compares the bits alone
    /// instead of converting the value and measuring the window. A length of 0 until a
    /// samples value has made a window: no bits stand for none.
    uint64_t _samplesBits = 0;
    size_t _length = 0;
    double _divisor = 1.0;
    bool _reportedEmpty = false;
};

class NoiseSpikeFilterImplementation : public DigitalFilterImplementation
{
public:
    void initialize(double value) override { _y1 = value; }
    double compute(double dt, double input) override;
    /// compute() itself, for a caller that knows the rule; see param() for `Fixed`.
    template <bool Fixed = false>
    double sample(double dt, double input);
    /// sample() with the owner's period already looked up (null: none), for a step that
    /// knows its filter has none.
    template <bool Fixed = false>
    double sampleIn(double dt, double input, const PeriodicalValue* period);
    bool fixedParameters() const { return _rateOfChangeInput.isConstant(); }
    bool configure(const KSPropertyNode* element, const std::string& elementName,
                   KSPropertyNode* propertyRoot) override;

private:
    InputValueList _rateOfChangeInput;
    double _y1 = 0.0;
};

// In the header: update(double) steps a steady filter of this rule inline.
template <bool Fixed>
[[gnu::always_inline]] inline double NoiseSpikeFilterImplementation::sampleIn(double dt, double input,
                                                                             const PeriodicalValue* period)
{
    double delta = input - _y1;
    if (std::fabs(delta) <= DBL_MIN)
        return input;
    if (period)
        delta = period->normalizeSymmetric(delta);
    const double maxChange = param<Fixed>(_rateOfChangeInput) * dt;
    const double output = maxChange >= std::fabs(delta) ? input : _y1 + std::copysign(maxChange, delta);
    _y1 = output;
    return output;
}

class RateLimitFilterImplementation : public DigitalFilterImplementation
{
public:
    void initialize(double value) override { _y1 = value; }
    double compute(double dt, double input) override;
    /// compute() itself, for a caller that knows the rule; see param() for `Fixed`.
    template <bool Fixed = false>
    double sample(double dt, double input);
    bool fixedParameters() const { return _rateOfChangeMax.isConstant() && _rateOfChangeMin.isConstant(); }
    bool configure(const KSPropertyNode* element, const std::string& elementName,
                   KSPropertyNode* propertyRoot) override;

private:
    InputValueList _rateOfChangeMax;
    InputValueList _rateOfChangeMin;
    double _y1 = 0.0;
};

class DigitalFilter final : public AnalogComponent
{
public:
    static const char* staticSubsystemClassId() { return "filter"; }

    enum InitializeTo { INITIALIZE_OUTPUT, INITIALIZE_INPUT, INITIALIZE_NONE };

    /// Rules by type, so that a step calls its rule directly (see update(double)).
    enum class Rule : unsigned char {
        None, Gain, Reciprocal, Derivative, Exponential, HighPass, LeadLag, Integrator,
        DampedOscillation, MovingAverage, NoiseSpike, RateLimit
    };

    bool configure(KSPropertyNode* propertyRoot, const KSPropertyNode* element) override;
    bool configure(const KSPropertyNode* child, const std::string& childName,
                   KSPropertyNode* propertyRoot) override;
    /// The subsystem step: the enable rule, then the filter's own rule called directly. A
    /// steady filter of one of the short rules (gain, reciprocal, derivative, noise spike,
    /// damped oscillation) with constant parameters, one plain input node and one plain
    /// output steps here, without the call through `_runner`: its step is a read, a few
    /// operations and a write, and the call would cost it as much again. The rule is chosen
    /// when the filter goes steady (`_inline`). Every other filter reads, in its place, a
    /// node that never holds a plain double (`_inlineIn`), so that the input's own test
    /// turns it to the runner and a steady step tests nothing before its read. Any other
    /// input (not a plain double, or NaN) takes the runner's road, which reads and reports
    /// as before.
    void update(double dt) override
    {
        const KSPropertyNode* in = _inlineIn;
        if (in->plainRead(KSPropertyNode::DOUBLE)) [[likely]] {
            const double input = in->getDoubleValue();
            if (!std::isnan(input)) [[likely]] {
                // The commonest filter first, on the straight road.
                _plainOut->setDoubleValue(_inline == Inline::Gain ? _gain * input : inlineSample(dt, input));
                return;
            }
        }
        _runner(*this, dt);
    }
    /// A gain filter of the record's form (see GainRecord) steps through its record.
    Step step() const override;
    void update(bool firstTime, double dt) override;

    bool hasImplementation() const { return bool(_implementation); }
    /// The output's period, when one with both limits is configured.
    const PeriodicalValue* period() const
    {
        return _periodical && _periodical->isValid() ? _periodical.get() : nullptr;
    }

private:
    template <class Implementation, bool Trace>
    void step(bool firstTime, double dt);
    template <class Implementation>
    void run(double dt);
    /// The subsystem step of a filter of one rule, called through `_runner`.
    using Runner = void (*)(DigitalFilter&, double);
    template <class Implementation>
    static void runAs(DigitalFilter& filter, double dt);
    /// runAs() once the filter is steady with one plain input node, no reference and one
    /// plain direct output (_plainIn, _plainOut): the step with nothing left to test;
    /// `Fixed` when the rule's parameters are all constants, read as such.
    template <class Implementation, bool Fixed>
    static void runPlain(DigitalFilter& filter, double dt);
    /// runPlain() for an input node that is not a plain double or reads NaN: the getter's
    /// own road, and the report.
    template <class Implementation, bool Fixed>
    static void runPlainRead(DigitalFilter& filter, double dt);
    template <class Implementation, bool Fixed>
    static void plainStep(DigitalFilter& filter, double dt, double input);
    static void runWithoutRule(DigitalFilter& filter, double dt);
    static Runner runnerOf(Rule rule);
    template <class Implementation>
    void traced(bool firstTime, double dt);
    [[gnu::cold, gnu::noinline]] void initialize();

    /// Where a record's read of one input list finds its value, in the words it takes from
    /// the record (see wordsOf()).
    enum class Source : uint8_t {
        None,       // no list (the reference): no word, nothing read
        Constant,   // a constant
        Node,       // a node
        Scaled,     // a node, times a constant (two words)
        Abs,        // a node, made absolute
        ScaledAbs,  // a node, times a constant, made absolute (two words)
        Expression, // an expression's root step
        /// A condition, then the first entry's node or constant, else the second's (three
        /// words), node or constant in that order of the names.
        ChoiceNodeNode, ChoiceNodeConstant, ChoiceConstantNode, ChoiceConstantConstant,
        /// The same choices by a condition that is one flag: its node in the first word, read
        /// without the condition's object.
        FlagNodeNode, FlagNodeConstant, FlagConstantNode, FlagConstantConstant,
        List,       // the list itself, through its own getValue()
    };
    static constexpr bool isChoice(Source source)
    {
        return source >= Source::ChoiceNodeNode && source <= Source::FlagConstantConstant;
    }
    static constexpr unsigned wordsOf(Source source)
    {
        return source == Source::None                                   ? 0
               : source == Source::Scaled || source == Source::ScaledAbs ? 2
               : isChoice(source)                                        ? 3
                                                                        : 1;
    }
    /// The lists a gain filter reads, in the order its step reads them.
    enum class Role : uint8_t { Value, Reference, Gain, Max, Min };
    union Word
    {
        double constant = 0.0;
        KSPropertyNode* node;
        const ExpressionProgram::Node* expression;
        const FlatCondition* condition;
        const KSPropertyNode* flag; // a condition that is one flag
        const InputValueList* list;
    };

    /// A gain filter's step as the autopilot's walk calls it (step()): besides the enable
    /// rule's fields, a steady step reads only this record and the nodes, expressions and
    /// conditions its lists name. The words of the reads follow each other in the order of
    /// the reads (value, reference, gain, max, min, then the period's limits), so that a
    /// filter of plain lists reads one line. Held by a gain filter with one output, deaf to
    /// passive mode, no trace, no feedback while disabled and no period of variable limits;
    /// the lists of forms a record does not name are read through the lists.
    /// The record's step of one shape (see recordShapedStep()); true.
    using RecordStep = bool (*)(DigitalFilter&);
    struct alignas(64) GainRecord
    {
        Source value = Source::None;
        Source reference = Source::None;
        Source gain = Source::None;
        Source max = Source::None; // with min, None when there are no limits
        Source min = Source::None;
        bool periodic = false; // the output wraps into the period's limits
        bool held = false;     // the filter has the record's form
        KSPropertyNode* output = nullptr;
        RecordStep step = nullptr; // the step made for the record's shape
        Word words[14];
    };
    /// A list's read in a record's words, put from `w` on (the words wordsOf() gives): the
    /// list's own form where a record names it, else the list itself. `choice` when the
    /// role may take the three words of a choice.
    static Source sourceOf(const InputValueList& list, bool choice, Word* w);
    /// Fills the record from the configured filter (held or not).
    void settleRecord();
    /// The subsystem step of a filter that holds the record: the enable rule, then the
    /// first step (the general one) or the record's step.
    void recordRuledUpdate(double dt);
    using EnableRule = Component::Rule;
    /// recordRuledUpdate() as the Step of a filter whose rule has the form `R` (see
    /// quickEnabledAs()): a disabled step is the rule's test alone, an enabled one the test
    /// and the record's step in a call of its own; a rule that takes a getter's read runs
    /// recordRuledUpdate().
    template <EnableRule R>
    static bool recordRuledStep(Component& component, double dt);
    /// recordRuledUpdate() out of line, for a rule whose answer takes a getter's read; true.
    [[gnu::noinline]] bool recordSlowStep(double dt);
    /// A step whose rule's answer differs from the last: kept, and the first step when it
    /// enables; true.
    [[gnu::noinline]] bool recordTurn(bool on, double dt);
    /// The general step of a first enabled step (it initializes).
    [[gnu::cold, gnu::noinline]] void recordFirstStep(double dt);
    /// recordRuledUpdate() out of line.
    [[gnu::noinline]] void recordUnsteadyUpdate(double dt);
    /// The steady step through the record: its shape's step.
    bool recordStep() { return _record.step(*this); }
    /// The steady step through a record of one shape: with a reference or not, with limits
    /// or not, wrapping into a period or not, with a constant gain or another.
    template <bool Reference, bool Limited, bool Periodic, bool ConstantGain>
    [[gnu::noinline]] static bool recordShapedStep(DigitalFilter& filter);
    template <bool Reference, bool Limited, bool Periodic, bool ConstantGain>
    void recordStepOfShape();
    /// The step of the record's shape.
    RecordStep recordStepOf() const;
    /// The subsystem step of a filter that holds the record and has no enable rule, as the
    /// walk calls it: from its second step each is steady, the shape's step called last.
    static bool recordPlainStep(Component& component, double dt);
    /// A list's value as the record reads it from its words at `w`, which it passes.
    template <Role R>
    double read(Source source, const Word*& w) const;
    template <Role R>
    double readNode(const KSPropertyNode* node, size_t entry) const;
    /// A node's getter, for one that is not a plain double.
    [[gnu::noinline]] static double readOther(const KSPropertyNode* node);
    const InputValueList& listOf(Role role) const;
    [[gnu::cold, gnu::noinline]] void reportNaN(Role role, size_t entry) const;

    /// The rules update(double) steps inline once the filter runs runPlain() with constant
    /// parameters; None for every other filter, and until then.
    enum class Inline : unsigned char { None, Gain, Reciprocal, Derivative, NoiseSpike, DampedOscillation };
    template <class Implementation>
    static constexpr Inline inlineOf();
    /// runPlain<Implementation, true>()'s sample for the rule `_inline` names other than
    /// the gain: the same operations on the same state.
    [[gnu::always_inline]] double inlineSample(double dt, double input)
    {
        DigitalFilterImplementation& rule = *_implementation;
        switch (_inline) {
        case Inline::None:
        case Inline::Gain: break;
        case Inline::Reciprocal:
            return static_cast<ReciprocalFilterImplementation&>(rule).ReciprocalFilterImplementation::sample<true>(dt, input);
        case Inline::Derivative:
            return static_cast<DerivativeFilterImplementation&>(rule).DerivativeFilterImplementation::sample<true>(dt, input);
        case Inline::NoiseSpike:
            // A plain output has no period to wrap into.
            return static_cast<NoiseSpikeFilterImplementation&>(rule).sampleIn<true>(dt, input, nullptr);
        case Inline::DampedOscillation:
            return static_cast<DampedOscillationFilterImplementation&>(rule)
                .DampedOscillationFilterImplementation::sample<true>(dt, input);
        }
        return _gain * input;
    }

    Runner _runner = &runWithoutRule;
    Inline _inline = Inline::None;
    /// A gain rule whose gain is a constant: the constant, kept beside the runner (which
    /// each step reads) so that a step multiplies by it without reading the rule's object.
    double _gain = 1.0;
    bool _constantGain = false;
    Rule _rule = Rule::None;
    InitializeTo _initializeTo = INITIALIZE_INPUT;
    KSPropertyNode* _plainIn = nullptr;  // see runPlain()
    /// What update(double) reads inline: _plainIn while `_inline` names a rule, else a node
    /// that holds no double (noInlineInput()), whose read turns every step to the runner.
    static const KSPropertyNode* noInlineInput();
    const KSPropertyNode* _inlineIn = noInlineInput();
    KSPropertyNode* _plainOut = nullptr;
    GainRecord _record;
    KSSharedPtr<DigitalFilterImplementation> _implementation;
};

} // namespace AVXMLAutopilot
