/*
 * Runs the digital filters of the autopilot: one component reads a value, subtracts its reference,
 * passes the result through a rule and writes the output. The rules keep their past samples
 * between steps, while the component owns the inputs, the outputs and the enable test.
 * Configuration picks the rule by its type name, offers each child first to the rule and then to
 * the component, and only then settles the fast forms, which depend on what the children said.
 * Stepping starts on a general road, and a filter found to be steady with one plain input and one
 * plain output moves to a shorter one. Gain filters may instead use a flat record of words, whose
 * reading order must match the order in which it was filled.
 */
#include "src/Autopilot/digital_filter.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <type_traits>

namespace AVXMLAutopilot {

namespace {

// The filters' messages, kept out of their steps: a message inlined into a step makes the
// step's stack frame for the stream, on every sample.
[[gnu::cold, gnu::noinline]] void reportHighPassNaN()
{
    KS_LOG(KS_AUTOPILOT, KS_ALERT, "High pass filter output is NaN.");
}

// The count is printed as it was read, so a fraction or a NaN shows up in the message as such.
[[gnu::cold, gnu::noinline]] void reportNoWindow(double samples)
{
    KS_LOG(KS_AUTOPILOT, KS_WARN, "DigitalFilter: moving-average of " << samples << " samples passes its input through");
}

} // namespace

// Adds an entry and replaces none, so an element given twice makes a list of two, in document
// order. Conditions on the entries then choose between them, as the choice forms in sourceOf()
// show.
void DigitalFilterImplementation::append(InputValueList& list, KSPropertyNode* propertyRoot,
                                         const KSPropertyNode* element)
{
    list.emplace_back(new InputValue(propertyRoot, element, 1.0));
}

// Returns whether the child was taken. False is no error: it lets a derived rule, and after it the
// component, try the same child.
bool GainFilterImplementation::configure(const KSPropertyNode* element, const std::string& elementName,
                                         KSPropertyNode* propertyRoot)
{
    if (elementName != "gain")
        return false;
    append(_gain, propertyRoot, element);
    return true;
}

// The virtual road into the rule, taken by DigitalFilter::update(). The typed steps call sample()
// by class name instead, so the arithmetic belongs in sample() if both roads are to agree.
double ReciprocalFilterImplementation::compute(double dt, double input) { return sample(dt, input); }

bool DerivativeFilterImplementation::configure(const KSPropertyNode* element, const std::string& elementName,
                                               KSPropertyNode* propertyRoot)
{
    // The gain is tried first here and in the other rules built on the gain filter, so a derived
    // rule only names its own elements.
    if (GainFilterImplementation::configure(element, elementName, propertyRoot))
        return true;
    if (elementName != "filter-time")
        return false;
    append(_TfInput, propertyRoot, element);
    return true;
}

double DerivativeFilterImplementation::compute(double dt, double input) { return sample(dt, input); }

bool ExponentialFilterImplementation::configure(const KSPropertyNode* element, const std::string& elementName,
                                                KSPropertyNode* propertyRoot)
{
    if (GainFilterImplementation::configure(element, elementName, propertyRoot))
        return true;
    if (elementName == "type") {
        // Both orders share the factory; the type decides, and the filter still reads it.
        _isSecondOrder = std::string(element->getStringValue()) == "double-exponential";
        // Left unclaimed although it was read: the child goes on to the component, and the
        // configuration loop excuses "type" from its warning about unknown nodes.
        return false;
    }
    if (elementName != "filter-time")
        return false;
    append(_TfInput, propertyRoot, element);
    return true;
}

double ExponentialFilterImplementation::compute(double dt, double input) { return sample(dt, input); }

// Fixed is true in the step that run() installs after fixedParameters() has answered true; the
// general step uses the default form, through the same code.
template <bool Fixed>
[[gnu::always_inline]] inline double ExponentialFilterImplementation::sample(double dt, double input)
{
    const double alpha = _smoothing.of(param<Fixed>(_TfInput), dt);
    const double g = param<Fixed>(_gain);
    double output;
    // First order with alpha 0.25, gain 1, _y1 = 8 and input 16 gives 0.75 * 8 + 0.25 * 16 = 10.
    // Second order with alpha 0.5, _y1 = 4, _y2 = 2 and input 8 gives 4 + 2 - 0.5 = 5.5. The
    // weights sum to 1 in both forms, so a constant input settles at gain times input.
    if (_isSecondOrder)
        output = 2.0 * (1.0 - alpha) * _y1 + alpha * alpha * g * input - (1.0 - alpha) * (1.0 - alpha) * _y2;
    else
        output = (1.0 - alpha) * _y1 + alpha * g * input;
    // The older output moves back before _y1 is overwritten; the other way round both would hold
    // the new one. The first-order form keeps _y2 up to date too, without reading it.
    _y2 = _y1;
    _y1 = output;
    return output;
}

bool HighPassFilterImplementation::configure(const KSPropertyNode* element, const std::string& elementName,
                                             KSPropertyNode* propertyRoot)
{
    if (GainFilterImplementation::configure(element, elementName, propertyRoot))
        return true;
    if (elementName != "filter-time")
        return false;
    append(_TfInput, propertyRoot, element);
    return true;
}

double HighPassFilterImplementation::compute(double dt, double input) { return sample(dt, input); }

template <bool Fixed>
[[gnu::always_inline]] inline double HighPassFilterImplementation::sample(double dt, double input)
{
    // This only reports. The NaN still runs through the equation and is stopped at the output
    // below.
    if (std::isnan(input)) [[unlikely]]
        reportHighPassNaN();
    const double alpha = _smoothing.of(param<Fixed>(_TfInput), dt);
    const double gx = param<Fixed>(_gain) * input;
    // Passes changes and lets a constant fade: with alpha 0.5, gain 1 and zero state, an input
    // stepping to 10 gives (10 - 0 + 0) * 0.5 = 5, then (10 - 10 + 5) * 0.5 = 2.5, and so on
    // towards zero.
    double output = (gx - _x1 + _y1) * (1.0 - alpha);
    // The input is kept with its gain applied, so a change of gain acts on the next step like a
    // change of input.
    _x1 = gx;
    // The output feeds back through _y1, so a NaN kept there would never leave. _x1 does hold a
    // NaN input for one more step, hence a single bad sample gives zero on its own step and on the
    // next, after which the filter runs on.
    if (std::isnan(output)) [[unlikely]] {
        reportHighPassNaN();
        output = 0.0;
    }
    _y1 = output;
    return output;
}

bool LeadLagFilterImplementation::configure(const KSPropertyNode* element, const std::string& elementName,
                                            KSPropertyNode* propertyRoot)
{
    if (GainFilterImplementation::configure(element, elementName, propertyRoot))
        return true;
    if (elementName == "filter-time-a") {
        append(_TfaInput, propertyRoot, element);
        return true;
    }
    if (elementName == "filter-time-b") {
        append(_TfbInput, propertyRoot, element);
        return true;
    }
    return false;
}

// Asked once, after all children have been read. False makes DigitalFilter::configure() drop the
// rule, so no step is ever run with it. The comparison also refuses a NaN time.
bool LeadLagFilterImplementation::configured(const std::string& filterName)
{
    // Without a lead time the equation divides by zero on every frame.
    if (_TfaInput.getValue() > 0.0)
        return true;
    KS_LOG(KS_AUTOPILOT, KS_WARN,
           "DigitalFilter: lead-lag filter '" << filterName << "' needs a positive filter-time-a; filter ignored");
    return false;
}

double LeadLagFilterImplementation::compute(double dt, double input) { return sample(dt, input); }

// Two smoothing factors are kept apart, one for each time. With alphaA = alphaB and _x1 equal to
// _y1, the past terms cancel and the output is just gx: for 0.5, 0.5, zero state and gx = 10 it is
// (20 - 0 + 0) * 0.5 = 10.
template <bool Fixed>
[[gnu::always_inline]] inline double LeadLagFilterImplementation::sample(double dt, double input)
{
    const double alphaA = _smoothingA.of(param<Fixed>(_TfaInput), dt);
    const double alphaB = _smoothingB.of(param<Fixed>(_TfbInput), dt);
    const double gx = param<Fixed>(_gain) * input;
    const double output = (gx / (1.0 - alphaA) - _x1 + _y1) * (1.0 - alphaB);
    // The state takes the gained input before the division by 1 - alphaA, since that is the term
    // the next step subtracts.
    _x1 = gx;
    _y1 = output;
    return output;
}

bool IntegratorFilterImplementation::configure(const KSPropertyNode* element, const std::string& elementName,
                                               KSPropertyNode* propertyRoot)
{
    if (GainFilterImplementation::configure(element, elementName, propertyRoot))
        return true;
    if (elementName == "u_min") {
        append(_minInput, propertyRoot, element);
        return true;
    }
    if (elementName == "u_max") {
        append(_maxInput, propertyRoot, element);
        return true;
    }
    return false;
}

double IntegratorFilterImplementation::compute(double dt, double input) { return sample(dt, input); }

template <bool Fixed>
[[gnu::always_inline]] inline double IntegratorFilterImplementation::sample(double dt, double input)
{
    // The input is weighted by dt, so the sum grows with time and not with the number of steps.
    const double sum = _y1 + param<Fixed>(_gain) * input * dt;
    // The maximum is applied first and the minimum last, so the minimum wins if the two cross. A
    // NaN sum fails the inner comparison and comes out as the maximum, which keeps the NaN out of
    // _y1.
    const double output = std::max(param<Fixed>(_minInput), std::min(param<Fixed>(_maxInput), sum));
    // The clamped value is what is kept, so the sum cannot run on beyond a limit. With u_max 10,
    // _y1 = 9.5, gain 2, input 5 and dt 0.1 the sum 10.5 is stored as 10, and the first input of
    // the other sign moves the output at once.
    _y1 = output;
    return output;
}

bool DampedOscillationFilterImplementation::configure(const KSPropertyNode* element,
                                                      const std::string& elementName,
                                                      KSPropertyNode* propertyRoot)
{
    if (GainFilterImplementation::configure(element, elementName, propertyRoot))
        return true;
    // One pointer to the chosen list replaces three branches; null means the child is not one of
    // this rule's and goes on to the component.
    InputValueList* list = elementName == "a"   ? &_aInput
                           : elementName == "b" ? &_bInput
                           : elementName == "c" ? &_cInput
                                                : nullptr;
    if (!list)
        return false;
    append(*list, propertyRoot, element);
    return true;
}

double DampedOscillationFilterImplementation::compute(double dt, double input) { return sample(dt, input); }

// This rule is not built on the gain filter's configuration, so a gain element is not claimed
// here.
bool MovingAverageFilterImplementation::configure(const KSPropertyNode* element, const std::string& elementName,
                                                  KSPropertyNode* propertyRoot)
{
    if (elementName != "samples")
        return false;
    append(_samplesInput, propertyRoot, element);
    return true;
}

double MovingAverageFilterImplementation::compute(double dt, double input) { return sample(dt, input); }

template <bool Fixed>
[[gnu::always_inline]] inline double MovingAverageFilterImplementation::sample(double dt, double input)
{
    const double samples = param<Fixed>(_samplesInput);
    // The window is settled again only when the parameter's bit pattern differs from the last
    // accepted one, or when there is no window yet. An unchanged count therefore costs one
    // comparison and no conversion.
    if (std::bit_cast<uint64_t>(samples) != _samplesBits || _length == 0) [[unlikely]] {
        // On this road neither _y1 nor the window is touched, so samples passed through are
        // missing from the average when a usable count comes back.
        if (!settleWindow(samples))
            return input;
    }
    double& oldest = _window.data()[_oldest];
    // Relies on _y1 being the mean of the window, so that only the leaving and the entering sample
    // matter. A window of 2, 4, 6, 8 has the mean 5; input 10 gives 5 + (10 - 2) / 4 = 7, the mean
    // of 4, 6, 8, 10.
    const double output = _y1 + (input - oldest) / _divisor;
    _y1 = output;
    // The reference still names the slot of the sample that left, so this comes after the
    // difference is taken. The next slot then holds the oldest sample, wrapping to 0 at the end of
    // the window.
    oldest = input;
    if (++_oldest == _length)
        _oldest = 0;
    return output;
}

bool MovingAverageFilterImplementation::settleWindow(double samples)
{
    // Written as a negation so that NaN, which fails every comparison, lands here together with
    // counts below 1.
    if (!(samples >= 1.0)) {
        // No window to average over: the input passes, and the mistake is told once. The
        // bits are not kept, so that each such step comes here.
        if (!_reportedEmpty)
            reportNoWindow(samples);
        _reportedEmpty = true;
        return false;
    }
    // The cap comes before the conversion because turning a double too large for size_t into one
    // is undefined. Fractions are cut off: 4.9 samples make a window of 4.
    const size_t n = samples >= 1e9 ? size_t(1e9) : size_t(samples);
    // A change within the same whole number, such as 4.2 to 4.7, keeps the window and its samples
    // and only renews the bits.
    if (_window.size() != n)
        resizeWindow(n);
    _samplesBits = std::bit_cast<uint64_t>(samples);
    _length = n;
    _divisor = double(n);
    return true;
}

// Changes the length while keeping the newest samples and the rule that _y1 is the mean of the
// window, which sample() builds on.
void MovingAverageFilterImplementation::resizeWindow(size_t n)
{
    // The window newest first, as the average reads it.
    std::vector<double> samples;
    // Room for the larger of the two sizes: the vector first takes all old samples and is then
    // resized to n.
    samples.reserve(std::max(n, _window.size()));
    // The newest sample sits just before the oldest in the ring. With 4 slots and _oldest = 1 the
    // slots are visited as 0, 3, 2, 1. Adding the size before subtracting i keeps the unsigned
    // index from going below zero, and an empty window never reaches the modulo.
    for (size_t i = 0; i < _window.size(); ++i)
        samples.push_back(_window[(_oldest + _window.size() - 1 - i) % _window.size()]);
    const bool shrunk = samples.size() > n;
    // Shrinking cuts the tail, which holds the oldest samples. Growing pads with the present mean
    // as if it were older history, so the mean stays: four samples with mean 5 grown to six give
    // (20 + 10) / 6 = 5.
    samples.resize(n, _y1);
    // Only dropping samples changes the mean, so it is summed anew: 8, 6, 4, 2 cut to two gives 14
    // / 2 = 7.
    if (shrunk) {
        double sum = 0.0;
        for (double v : samples)
            sum += v;
        _y1 = sum / double(n);
    }
    // Laid out again with the oldest first.
    _window.assign(samples.rbegin(), samples.rend());
    _oldest = 0;
}

bool NoiseSpikeFilterImplementation::configure(const KSPropertyNode* element, const std::string& elementName,
                                               KSPropertyNode* propertyRoot)
{
    if (elementName != "max-rate-of-change")
        return false;
    append(_rateOfChangeInput, propertyRoot, element);
    return true;
}

double NoiseSpikeFilterImplementation::compute(double dt, double input) { return sample(dt, input); }

template <bool Fixed>
[[gnu::always_inline]] inline double NoiseSpikeFilterImplementation::sample(double dt, double input)
{
    // The period belongs to the component, reached through the owner that
    // DigitalFilter::configure() sets; without an owner the rule is given null, as for a filter
    // without a period.
    return sampleIn<Fixed>(dt, input, _owner ? _owner->period() : nullptr);
}

bool RateLimitFilterImplementation::configure(const KSPropertyNode* element, const std::string& elementName,
                                              KSPropertyNode* propertyRoot)
{
    if (elementName == "max-rate-of-change") {
        append(_rateOfChangeMax, propertyRoot, element);
        return true;
    }
    if (elementName == "min-rate-of-change") {
        append(_rateOfChangeMin, propertyRoot, element);
        return true;
    }
    return false;
}

double RateLimitFilterImplementation::compute(double dt, double input) { return sample(dt, input); }

template <bool Fixed>
[[gnu::always_inline]] inline double RateLimitFilterImplementation::sample(double dt, double input)
{
    const double delta = input - _y1;
    // An input equal to the last output needs no limit, so the rates are not even read. _y1 stays
    // as it is, being the same value to within DBL_MIN.
    if (std::fabs(delta) <= DBL_MIN)
        return input;
    double output = input;
    const double up = param<Fixed>(_rateOfChangeMax) * dt;
    const double down = param<Fixed>(_rateOfChangeMin) * dt;
    // With _y1 = 10, a maximum of 5 per second and dt 0.1 the largest rise is 0.5: input 12 gives
    // 10.5, while 10.2 passes unchanged.
    if (delta >= up)
        output = _y1 + up;
    // The lower rate is compared with its sign, so a limit on falling is a negative number: -5 at
    // dt 0.1 lets the output fall by 0.5. If both tests hold, this later one decides.
    if (delta <= down)
        output = _y1 + down;
    // The limited output is kept, not the input, so the next step moves on from where the output
    // really is.
    _y1 = output;
    return output;
}

// ---- The filter component -------------------------------------------------------------

namespace {

using Rule = DigitalFilter::Rule;

// Pairs a factory with its rule. The two must name the same class, because the steps chosen by the
// rule cast the implementation to that class without a check.
struct FilterType
{
    std::function<DigitalFilterImplementation*()> make;
    Rule rule;
};

// Built on the first call and shared by all filters. A new type needs an entry here, a Rule value
// and a case in runnerOf().
const std::map<std::string, FilterType>& filterTypes()
{
    static const std::map<std::string, FilterType> table = {
        {"gain", {[] { return new GainFilterImplementation; }, Rule::Gain}},
        {"exponential", {[] { return new ExponentialFilterImplementation; }, Rule::Exponential}},
        {"double-exponential", {[] { return new ExponentialFilterImplementation; }, Rule::Exponential}},
        {"moving-average", {[] { return new MovingAverageFilterImplementation; }, Rule::MovingAverage}},
        {"noise-spike", {[] { return new NoiseSpikeFilterImplementation; }, Rule::NoiseSpike}},
        {"rate-limit", {[] { return new RateLimitFilterImplementation; }, Rule::RateLimit}},
        {"reciprocal", {[] { return new ReciprocalFilterImplementation; }, Rule::Reciprocal}},
        {"derivative", {[] { return new DerivativeFilterImplementation; }, Rule::Derivative}},
        {"high-pass", {[] { return new HighPassFilterImplementation; }, Rule::HighPass}},
        {"lead-lag", {[] { return new LeadLagFilterImplementation; }, Rule::LeadLag}},
        {"integrator", {[] { return new IntegratorFilterImplementation; }, Rule::Integrator}},
        {"damped-oscillation", {[] { return new DampedOscillationFilterImplementation; }, Rule::DampedOscillation}},
    };
    return table;
}

} // namespace

// Sets up the whole filter from its element: the rule from its type, then the children, then the
// fast forms. False means that the filter cannot be used as configured.
bool DigitalFilter::configure(KSPropertyNode* propertyRoot, const KSPropertyNode* element)
{
    const KSPropertyNode* typeNode = element->getChild("type");
    const std::string type = typeNode ? typeNode->getStringValue() : "";
    const auto& types = filterTypes();
    const auto it = types.find(type);
    // An unknown type returns before any member is changed.
    if (it == types.end()) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "unhandled filter type '" << type << "'");
        return false;
    }
    KSSharedPtr<DigitalFilterImplementation> implementation = it->second.make();
    // The owner is set before the children are read, and so before the first sample, where the
    // noise-spike rule asks it for the period.
    implementation->setOwner(this);
    _implementation = implementation;
    _rule = it->second.rule;
    // Goes back to the general step of the new rule. A plain step left from an earlier
    // configuration would cast to the old class and use the old nodes; run() finds the short form
    // again if it still applies.
    _runner = runnerOf(_rule);
    _inline = Inline::None;
    _inlineIn = noInlineInput();
    for (int i = 0; i < element->nChildren(); ++i) {
        const KSPropertyNode* child = element->getChild(i);
        const std::string& name = child->getNameString();
        // The rule has the first claim on a child and the component the second; only a child
        // refused by both is reported.
        if (_implementation->configure(child, name, propertyRoot))
            continue;
        if (configure(child, name, propertyRoot))
            continue;
        if (name != "type" && name != "params")
            KS_LOG(KS_AUTOPILOT, KS_WARN, "DigitalFilter: unknown config node: " << name);
    }
    if (!_implementation->configured(getName())) {
        // A refused rule leaves the filter as if it had none: the runner is the one that needs no
        // implementation, and update() returns at once.
        _implementation = nullptr;
        _rule = Rule::None;
        _runner = runnerOf(_rule);
        _inline = Inline::None;
        _inlineIn = noInlineInput();
        return false;
    }
    // Only now are the gain list, the inputs, the limits and the outputs complete, all of which
    // the record copies. _gain is meaningful only while _constantGain is true.
    if (_rule == Rule::Gain) {
        const InputValueList& gain = static_cast<const GainFilterImplementation&>(*_implementation).gain();
        _constantGain = gain.isConstant();
        _gain = gain.constantValue();
        settleRecord();
    }
    // A step kept before this configuration may be another form's.
    keepStepAgain();
    return true;
}

bool DigitalFilter::configure(const KSPropertyNode* child, const std::string& childName,
                              KSPropertyNode* propertyRoot)
{
    // An unknown mode is reported and the former setting stays, but the child still counts as
    // taken, so it does not get a second warning as an unknown node.
    if (childName == "initialize-to") {
        const std::string mode = child->getStringValue();
        if (mode == "input")
            _initializeTo = INITIALIZE_INPUT;
        else if (mode == "output")
            _initializeTo = INITIALIZE_OUTPUT;
        else if (mode == "none")
            _initializeTo = INITIALIZE_NONE;
        else
            KS_LOG(KS_AUTOPILOT, KS_WARN, "DigitalFilter: initialize-to (" << mode << ") ignored");
        return true;
    }
    return AnalogComponent::configure(child, childName, propertyRoot);
}

// Gives the rule its starting state. step() calls it on a first step, before the rule sees a
// sample.
void DigitalFilter::initialize()
{
    switch (_initializeTo) {
    case INITIALIZE_OUTPUT:
    case INITIALIZE_INPUT: {
        // Starting from the output makes the filter go on from the value now in the property;
        // starting from the input takes the value input alone, without the reference subtracted.
        const double v = _initializeTo == INITIALIZE_OUTPUT ? getOutputValue() : _valueInput.getValue();
        KS_LOG(KS_AUTOPILOT, KS_DEBUG, "First time initialization of " << subsystemId() << " to " << v);
        _implementation->initialize(v);
        break;
    }
    case INITIALIZE_NONE:
        KS_LOG(KS_AUTOPILOT, KS_DEBUG, "First time initialization of " << subsystemId() << " to (uninitialized)");
        break;
    }
}

// One enabled step of the filter. `Implementation` is the rule's own class, whose compute
// is called by name (no virtual call); the base class calls it through the table.
template <class Implementation, bool Trace>
[[gnu::always_inline]] inline void DigitalFilter::step(bool firstTime, double dt)
{
    // This must come before the sample, since the rule reads its past state and then overwrites
    // it.
    if (firstTime) [[unlikely]]
        initialize();
    const double input = valueLessReference();
    // The cast holds only because configure() sets the rule, the runner and the implementation
    // together.
    auto& rule = static_cast<Implementation&>(*_implementation);
    double output;
    // For the base class the virtual compute() finds the rule. The gain rule has a shorter road
    // when its gain is constant: one multiplication, with no list to read.
    if constexpr (std::is_same_v<Implementation, DigitalFilterImplementation>)
        output = rule.compute(dt, input);
    else if constexpr (std::is_same_v<Implementation, GainFilterImplementation>)
        output = _constantGain ? _gain * input : rule.Implementation::sample(dt, input);
    else
        output = rule.Implementation::sample(dt, input);
    setOutputValue(output);
    if constexpr (Trace)
        std::cout << "input:" << input << "\toutput:" << output << std::endl;
}

// Kept out of line so that the stream code of the trace does not weigh on the ordinary step.
template <class Implementation>
[[gnu::noinline, gnu::cold]] void DigitalFilter::traced(bool firstTime, double dt)
{
    step<Implementation, true>(firstTime, dt);
}

// The general step of one rule: the enable test, the sample and, once, the search for a shorter
// form.
template <class Implementation>
[[gnu::always_inline]] inline void DigitalFilter::run(double dt)
{
    // The steady road returns before the search at the end, so the switch to the plain step is
    // tried only on a step that began unsteady.
    if (steady()) [[likely]] {
        step<Implementation, false>(false, dt);
        return;
    }
    bool firstTime = false;
    if (!beginStep(firstTime)) {
        disabledStep(dt);
        return;
    }
    if (debug()) [[unlikely]]
        traced<Implementation>(firstTime, dt);
    else
        step<Implementation, false>(firstTime, dt);
    // Steady from now on (no enable rule, no trace): a filter that reads one plain node and
    // writes one plain node has nothing more to test in its steps.
    if (steady() && _valueInput.nodeForm() && noReference() && plainDirectOutput()) {
        // The nodes are kept so that later steps need neither the lists nor the outputs. The new
        // runner takes over on the next step and stays until configure() resets it.
        _plainIn = _valueInput.nodeForm();
        _plainOut = plainDirectOutput();
        const bool fixed = static_cast<const Implementation&>(*_implementation).fixedParameters();
        _runner = fixed ? &runPlain<Implementation, true> : &runPlain<Implementation, false>;
        // Inline forms exist only for fixed parameters and only for the rules named in inlineOf().
        // Otherwise the input is set to a node that never reads as a plain double.
        _inline = fixed ? inlineOf<Implementation>() : Inline::None;
        _inlineIn = _inline != Inline::None ? _plainIn : noInlineInput();
    }
}

// Decided at compile time from the class. A rule without a form here, such as the integrator,
// still gets its plain step from run().
template <class Implementation>
constexpr DigitalFilter::Inline DigitalFilter::inlineOf()
{
    if constexpr (std::is_same_v<Implementation, GainFilterImplementation>)
        return Inline::Gain;
    else if constexpr (std::is_same_v<Implementation, ReciprocalFilterImplementation>)
        return Inline::Reciprocal;
    else if constexpr (std::is_same_v<Implementation, DerivativeFilterImplementation>)
        return Inline::Derivative;
    else if constexpr (std::is_same_v<Implementation, NoiseSpikeFilterImplementation>)
        return Inline::NoiseSpike;
    else if constexpr (std::is_same_v<Implementation, DampedOscillationFilterImplementation>)
        return Inline::DampedOscillation;
    else
        return Inline::None;
}

template <class Implementation>
[[gnu::noinline, gnu::flatten]] void DigitalFilter::runAs(DigitalFilter& filter, double dt)
{
    filter.run<Implementation>(dt);
}

// Skips the reference and setOutputValue(); this is right only under the conditions run() tested,
// namely no reference and an output that can be written directly.
template <class Implementation, bool Fixed>
[[gnu::always_inline]] inline void DigitalFilter::plainStep(DigitalFilter& filter, double dt, double input)
{
    auto& rule = static_cast<Implementation&>(*filter._implementation);
    filter._plainOut->setDoubleValue(rule.Implementation::template sample<Fixed>(dt, input));
}

template <class Implementation, bool Fixed>
[[gnu::noinline, gnu::flatten]] void DigitalFilter::runPlain(DigitalFilter& filter, double dt)
{
    // step<Implementation, false>(false, dt) of that form. A node holding a double of its
    // own that is a number takes this road; any other input the one below, so that this
    // one calls nothing but its rule and keeps no frame of its own.
    const KSPropertyNode* in = filter._plainIn;
    if (!in->plainRead(KSPropertyNode::DOUBLE)) [[unlikely]]
        return runPlainRead<Implementation, Fixed>(filter, dt);
    const double input = in->getDoubleValue();
    if (std::isnan(input)) [[unlikely]]
        return runPlainRead<Implementation, Fixed>(filter, dt);
    plainStep<Implementation, Fixed>(filter, dt, input);
}

// The road for inputs that are not a plain double or are NaN. It reads the node again by the
// general getter, and a NaN is reported but still handed to the rule.
template <class Implementation, bool Fixed>
[[gnu::noinline]] void DigitalFilter::runPlainRead(DigitalFilter& filter, double dt)
{
    const double input = filter._plainIn->getDoubleValue();
    if (std::isnan(input))
        filter._valueInput.front()->reportNaN();
    plainStep<Implementation, Fixed>(filter, dt, input);
}


// ---- The gain filter's record ------------------------------------------------------------

DigitalFilter::Source DigitalFilter::sourceOf(const InputValueList& list, bool choice, Word* w)
{
    // Each form writes exactly the words that wordsOf() counts and read() consumes; a new form has
    // to be added in all three places. The simplest forms are tested first.
    if (list.isConstant()) {
        w[0].constant = list.constantValue();
        return Source::Constant;
    }
    if (KSPropertyNode* node = list.nodeForm()) {
        w[0].node = node;
        return Source::Node;
    }
    // An absolute value without a scale needs one word, a scale a second one. With neither, the
    // list is an ordinary node after all.
    if (list.scaledNodeForm()) {
        bool scaled = false, absolute = false;
        double scale = 1.0;
        list.front()->isScaledProperty(scaled, scale, absolute);
        w[0].node = list.front()->property();
        if (!scaled)
            return absolute ? Source::Abs : Source::Node;
        w[1].constant = scale;
        return absolute ? Source::ScaledAbs : Source::Scaled;
    }
    if (list.expressionForm()) {
        w[0].expression = list.front()->expression()->root();
        return Source::Expression;
    }
    // A choice takes three words: the test, the first entry and the second. Callers with no room
    // for that pass false, and their list is then read through getValue() below.
    if (list.plainChoiceForm() && choice) {
        const InputValue& first = *list[0];
        const InputValue& second = *list[1];
        // A condition that comes down to one flag is stored as that flag, so the step reads it
        // without walking a condition.
        const KSPropertyNode* flag = first.condition()->flag();
        if (flag)
            w[0].flag = flag;
        else
            w[0].condition = first.condition();
        // The word itself does not tell whether it holds a node or a constant; the returned form
        // does.
        if (first.property())
            w[1].node = first.property();
        else
            w[1].constant = first.constant();
        if (second.property())
            w[2].node = second.property();
        else
            w[2].constant = second.constant();
        const Source form = first.property() ? (second.property() ? Source::ChoiceNodeNode : Source::ChoiceNodeConstant)
                                             : (second.property() ? Source::ChoiceConstantNode : Source::ChoiceConstantConstant);
        // Moves a choice form to its flag counterpart by their distance. This needs the four flag
        // forms to be declared in the same order as the four choice forms.
        return flag ? Source(uint8_t(form) + (uint8_t(Source::FlagNodeNode) - uint8_t(Source::ChoiceNodeNode))) : form;
    }
    w[0].list = &list;
    return Source::List;
}

void DigitalFilter::settleRecord()
{
    GainRecord& r = _record;
    // Emptied first, so that each early return below leaves no record held and step() falls back
    // to the general step.
    r = GainRecord();
    double lo = 0.0, hi = 0.0;
    // Each of these asks for something the record's step does not do: tracing, the passive mode,
    // feedback while disabled, several outputs, or period limits that can change.
    if (_rule != Rule::Gain || debug() || honorPassive() || _feedbackIfDisabled || _outputs.size() != 1 ||
        (period() && !period()->constantLimits(lo, hi)))
        return;
    // The words as the step reads them: at most 3 + 3 for the value and the reference, 2
    // each for the gain and the limits (which take no choice) and 2 for the period.
    Word* w = r.words;
    // Moves the cursor past the words just written, so the lists lie back to back. A choice for
    // the value (3 words) and a constant reference (1 word) put the gain at words[4].
    auto put = [&w](Source source) {
        w += wordsOf(source);
        return source;
    };
    Word* valueWords = w;
    r.value = put(sourceOf(_valueInput, true, w));
    if (!noReference()) {
        Word* referenceWords = w;
        r.reference = put(sourceOf(_referenceInput, true, w));
        // A reference chosen by the value's condition (an instrument's or its fallback's
        // value and reference) tests the value's object: the same leaves, read again from a
        // line the step has just read.
        auto choice = [](Source source) { return source >= Source::ChoiceNodeNode && source <= Source::ChoiceConstantConstant; };
        // Flag forms are left out of this test because their first word holds a flag and not a
        // condition.
        if (choice(r.value) && choice(r.reference) && referenceWords[0].condition->sameAs(*valueWords[0].condition))
            referenceWords[0].condition = valueWords[0].condition;
    }
    // The order gain, maximum, minimum, period is the order in which recordStepOfShape() reads;
    // changing one side alone would make it read the wrong words.
    r.gain = put(sourceOf(static_cast<const GainFilterImplementation&>(*_implementation).gain(), false, w));
    // Both limits are recorded or neither, which is why recordStepOf() looks at the maximum only.
    if (limited()) {
        r.max = put(sourceOf(_maxInput, false, w));
        r.min = put(sourceOf(_minInput, false, w));
    }
    if (period()) {
        r.periodic = true;
        w[0].constant = lo;
        w[1].constant = hi;
    }
    r.output = _outputs.front().get();
    r.held = true;
    // Taken last, since the shape is worked out from the forms recorded above.
    r.step = recordStepOf();
}

// The record's words do not say which entry they came from, so a NaN report goes back to the list
// through its role.
const InputValueList& DigitalFilter::listOf(Role role) const
{
    switch (role) {
    case Role::Value: return _valueInput;
    case Role::Reference: return _referenceInput;
    case Role::Gain: return static_cast<const GainFilterImplementation&>(*_implementation).gain();
    case Role::Max: return _maxInput;
    case Role::Min: return _minInput;
    }
    return _valueInput;
}

void DigitalFilter::reportNaN(Role role, size_t entry) const { listOf(role)[entry]->reportNaN(); }

template <DigitalFilter::Role R>
[[gnu::always_inline]] inline double DigitalFilter::readNode(const KSPropertyNode* node, size_t entry) const
{
    // A node of its own double first, read without the getter's other roads.
    double value;
    if (node->plainRead(KSPropertyNode::DOUBLE)) [[likely]]
        value = node->getDoubleValue();
    else
        value = readOther(node);
    // The NaN is reported but still returned, as the list's own read would do, and the output
    // shows it.
    if (std::isnan(value)) [[unlikely]]
        reportNaN(R, entry);
    return value;
}

double DigitalFilter::readOther(const KSPropertyNode* node) { return node->getDoubleValue(); }

// InputValueList::getValue() of the list of role R, from the record's words: the same
// reads, in the same order, reported by the same entries.
template <DigitalFilter::Role R>
[[gnu::always_inline]] inline double DigitalFilter::read(Source source, const Word*& w) const
{
    const Word* at = w;
    // The node and the constant first: most lists are one or the other. Each form passes
    // its own words.
    if (source == Source::Node) {
        w = at + 1;
        return readNode<R>(at[0].node, 0);
    }
    if (source == Source::Constant) {
        w = at + 1;
        return at[0].constant;
    }
    switch (source) {
    case Source::None: return 0.0;
    case Source::Constant: w = at + 1; return at[0].constant;
    case Source::Node: w = at + 1; return readNode<R>(at[0].node, 0);
    case Source::Abs: w = at + 1; return std::fabs(readNode<R>(at[0].node, 0));
    case Source::Scaled: w = at + 2; return readNode<R>(at[0].node, 0) * at[1].constant;
    case Source::ScaledAbs: w = at + 2; return std::fabs(readNode<R>(at[0].node, 0) * at[1].constant);
    case Source::Expression: {
        w = at + 1;
        const double value = at[0].expression->step(*at[0].expression);
        if (std::isnan(value)) [[unlikely]]
            reportNaN(R, 0);
        return value;
    }
    case Source::ChoiceNodeNode:
    case Source::ChoiceNodeConstant:
    case Source::ChoiceConstantNode:
    case Source::ChoiceConstantConstant:
    case Source::FlagNodeNode:
    case Source::FlagNodeConstant:
    case Source::FlagConstantNode:
    case Source::FlagConstantConstant: {
        // The flag, or the condition's leaves, tested here (one loop for the eight forms),
        // then the chosen entry's node or constant.
        w = at + 3;
        // at[0] holds the test, at[1] the first entry and at[2] the second. The cursor passes all
        // three whichever is chosen. A flag form is shifted back to its choice form so that one
        // table serves both.
        const bool byFlag = source >= Source::FlagNodeNode;
        const bool first = byFlag ? FlatCondition::readFlag(at[0].flag) : at[0].condition->testInPlace<false>();
        const Source form =
            byFlag ? Source(uint8_t(source) - (uint8_t(Source::FlagNodeNode) - uint8_t(Source::ChoiceNodeNode))) : source;
        // Whether the chosen word is a node: for ChoiceNodeConstant a true test reads at[1] as a
        // node, and a false one takes at[2] as a constant.
        const bool node = first ? form == Source::ChoiceNodeNode || form == Source::ChoiceNodeConstant
                                : form == Source::ChoiceNodeNode || form == Source::ChoiceConstantNode;
        const Word& chosen = at[first ? 1 : 2];
        return node ? readNode<R>(chosen.node, first ? 0 : 1) : chosen.constant;
    }
    case Source::List: break;
    }
    w = at + 1;
    // Any other list does its own choosing here, and the record only saves the way to it.
    return at[0].list->getValue();
}

template <bool Reference, bool Limited, bool Periodic, bool ConstantGain>
[[gnu::always_inline]] inline void DigitalFilter::recordStepOfShape()
{
    // step<GainFilterImplementation, false>(false, dt) with the record's reads: the value
    // less the reference, times the gain, then (through setOutputValue) the clamp's reads of
    // max and min, the period and the limits. The shape's tests are its template's.
    const GainRecord& r = _record;
    const Word* w = r.words;
    // The reads follow the order in which settleRecord() laid out the words; the cursor carries
    // the position from one to the next.
    double input = read<Role::Value>(r.value, w);
    if constexpr (Reference)
        input = input - read<Role::Reference>(r.reference, w);
    double gain;
    if constexpr (ConstantGain)
        gain = (w++)->constant;
    else
        gain = read<Role::Gain>(r.gain, w);
    double output = gain * input;
    double hi = 0.0, lo = 0.0;
    // The limits are read before the period although they are applied after it, because their
    // words come first. The cursor then stands on the period's low and high ends.
    if constexpr (Limited) {
        hi = read<Role::Max>(r.max, w);
        lo = read<Role::Min>(r.min, w);
    }
    if constexpr (Periodic)
        output = PeriodicalValue::wrap(output, w[0].constant, w[1].constant);
    // Clamping follows the wrap, so the limits hold for the value that is written. The lower limit
    // is tested last and wins if the two cross; a NaN output fails both tests and is written as it
    // is.
    if constexpr (Limited) {
        if (output > hi)
            output = hi;
        if (output < lo)
            output = lo;
    }
    r.output->setDoubleValue(output);
}

template <bool Reference, bool Limited, bool Periodic, bool ConstantGain>
bool DigitalFilter::recordShapedStep(DigitalFilter& filter)
{
    filter.recordStepOfShape<Reference, Limited, Periodic, ConstantGain>();
    return true;
}

DigitalFilter::RecordStep DigitalFilter::recordStepOf() const
{
    // The sixteen shapes, by their bits: reference, limits, period, constant gain.
    static constexpr RecordStep steps[16] = {
        &recordShapedStep<false, false, false, false>, &recordShapedStep<false, false, false, true>,
        &recordShapedStep<false, false, true, false>,  &recordShapedStep<false, false, true, true>,
        &recordShapedStep<false, true, false, false>,  &recordShapedStep<false, true, false, true>,
        &recordShapedStep<false, true, true, false>,   &recordShapedStep<false, true, true, true>,
        &recordShapedStep<true, false, false, false>,  &recordShapedStep<true, false, false, true>,
        &recordShapedStep<true, false, true, false>,   &recordShapedStep<true, false, true, true>,
        &recordShapedStep<true, true, false, false>,   &recordShapedStep<true, true, false, true>,
        &recordShapedStep<true, true, true, false>,    &recordShapedStep<true, true, true, true>,
    };
    const GainRecord& r = _record;
    // The bits count as 8, 4, 2 and 1. A reference and a constant gain without limits or period
    // give 8 + 1 = 9, the entry <true, false, false, true>. The table must keep this order.
    return steps[(r.reference != Source::None) << 3 | (r.max != Source::None) << 2 | r.periodic << 1 |
                 (r.gain == Source::Constant)];
}

[[gnu::always_inline]] inline void DigitalFilter::recordRuledUpdate(double dt)
{
    // Disabled, such a filter does nothing; its first step initializes.
    bool firstTime = false;
    if (!beginStep(firstTime))
        return;
    // The record's step has no initialization, so a first step takes the full road once.
    if (firstTime) [[unlikely]]
        recordFirstStep(dt);
    else
        recordStep();
}

void DigitalFilter::recordFirstStep(double dt) { step<GainFilterImplementation, false>(true, dt); }

bool DigitalFilter::recordSlowStep(double dt)
{
    recordRuledUpdate(dt);
    return true;
}

// Called when the enable rule's answer has changed. Turning on is a first step each time, so the
// filter initializes anew; turning off writes nothing, and the output keeps its last value.
bool DigitalFilter::recordTurn(bool on, double dt)
{
    keepEnabled(on);
    if (on)
        recordFirstStep(dt);
    return true;
}

template <DigitalFilter::EnableRule R>
bool DigitalFilter::recordRuledStep(Component& component, double dt)
{
    // beginStep() of a rule of that form: the answer is written only when it changes, and a
    // ruled filter is never steady. Disabled, the filter does nothing more.
    DigitalFilter& filter = static_cast<DigitalFilter&>(component);
    const int quick = filter.quickEnabledAs<R>();
    // A negative answer means the quick test could not decide, and the full beginStep() is asked
    // instead; 0 and 1 are off and on.
    if (quick < 0) [[unlikely]]
        return filter.recordSlowStep(dt);
    const bool on = quick;
    if (on == filter.isEnabled()) [[likely]] {
        if (on)
            return filter.recordStep();
        return true;
    }
    return filter.recordTurn(on, dt);
}

void DigitalFilter::recordUnsteadyUpdate(double dt) { recordRuledUpdate(dt); }

// Until the filter is steady each step goes through beginStep(), which also brings about the first
// step; after that only the record is read.
bool DigitalFilter::recordPlainStep(Component& component, double dt)
{
    DigitalFilter& filter = static_cast<DigitalFilter&>(component);
    if (!filter.steady()) [[unlikely]] {
        filter.recordUnsteadyUpdate(dt);
        return true;
    }
    return filter.recordStep();
}

Component::Step DigitalFilter::step() const
{
    // A filter without an enable rule tests it only until its first step, in one function
    // with the record's; one with a rule tests it on every step in a step made for its form.
    if (!_record.held)
        return &stepAs<DigitalFilter>;
    switch (rule()) {
    case EnableRule::None: return &recordPlainStep;
    case EnableRule::Condition: return &recordRuledStep<EnableRule::Condition>;
    case EnableRule::Property: return &recordRuledStep<EnableRule::Property>;
    // The three text rules share one step, made for the general text form.
    case EnableRule::Text:
    case EnableRule::TextTrue:
    case EnableRule::TextFalse: return &recordRuledStep<EnableRule::Text>;
    }
    return &stepWith<DigitalFilter, &DigitalFilter::recordRuledUpdate>;
}

// Shared by all filters. It gives _inlineIn a real node to point to when no inline form applies,
// so the pointer need not be null.
const KSPropertyNode* DigitalFilter::noInlineInput()
{
    // A node without value, never written: its read is never a plain double.
    static const KSPropertyNode node;
    return &node;
}

// Stands in where there is no implementation, which run() would otherwise dereference.
void DigitalFilter::runWithoutRule(DigitalFilter& filter, double dt) { filter.Component::update(dt); }

// Must agree with filterTypes(): the class named here is the one the step casts the implementation
// to.
DigitalFilter::Runner DigitalFilter::runnerOf(Rule rule)
{
    switch (rule) {
    case Rule::None: return &runWithoutRule;
    case Rule::Gain: return &runAs<GainFilterImplementation>;
    case Rule::Reciprocal: return &runAs<ReciprocalFilterImplementation>;
    case Rule::Derivative: return &runAs<DerivativeFilterImplementation>;
    case Rule::Exponential: return &runAs<ExponentialFilterImplementation>;
    case Rule::HighPass: return &runAs<HighPassFilterImplementation>;
    case Rule::LeadLag: return &runAs<LeadLagFilterImplementation>;
    case Rule::Integrator: return &runAs<IntegratorFilterImplementation>;
    case Rule::DampedOscillation: return &runAs<DampedOscillationFilterImplementation>;
    case Rule::MovingAverage: return &runAs<MovingAverageFilterImplementation>;
    case Rule::NoiseSpike: return &runAs<NoiseSpikeFilterImplementation>;
    case Rule::RateLimit: return &runAs<RateLimitFilterImplementation>;
    }
    return &runWithoutRule;
}

// The step through the virtual compute(), for callers that have already settled the enable test
// and know whether this is a first step.
void DigitalFilter::update(bool firstTime, double dt)
{
    // Null after a configuration that refused its rule; such a filter reads and writes nothing.
    if (!_implementation)
        return;
    if (debug())
        step<DigitalFilterImplementation, true>(firstTime, dt);
    else
        step<DigitalFilterImplementation, false>(firstTime, dt);
}

} // namespace AVXMLAutopilot
