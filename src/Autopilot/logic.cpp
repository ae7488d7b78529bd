/*
 * Runs boolean gates and flip-flops once a frame. A gate passes its first condition to its outputs
 * by one of several step routines, chosen when it is configured so that the usual gate does the
 * least work. A flip-flop instead reads its output back as the current state, hands it with the
 * named inputs to the rule object picked by its type, and writes the result only when it differs.
 * The rules build on one another: set and reset come first, then the clock edge, then the
 * monostable's countdown. Clock memory and countdown live in the rule object, so it must be
 * evaluated every frame.
 */
#include "src/Autopilot/logic.hpp"

#include "keelson/debug/logstream.hpp"

#include <functional>
#include <iostream>
#include <map>

namespace AVXMLAutopilot {

[[gnu::always_inline]] inline void Logic::copyStep()
{
    if (debug()) [[unlikely]] {
        tracedCopyStep();
        return;
    }
    setOutput(firstInput());
}

// Prints only when the value changes but writes the output every frame, as the untraced path does.
// The previous output has to be read before setOutput() replaces it.
void Logic::tracedCopyStep()
{
    const bool next = firstInput();
    const bool prev = getOutput();
    if (prev != next)
        std::cout << "updating logic \"" << subsystemId() << "\"" << std::endl
                  << "prev. Output:" << prev << std::endl
                  << "new   Output:" << next << std::endl;
    setOutput(next);
}

// `Ruled` is fixed at compile time, so the form for gates with an enable rule carries no steady()
// test at all.
template <bool Ruled>
[[gnu::always_inline]] inline void Logic::run(double dt)
{
    if (!Ruled && steady()) [[likely]] {
        // Enabled before, no rule, no trace.
        setOutput(firstInput());
        return;
    }
    bool firstTime = false;
    if (beginStep(firstTime))
        copyStep();
    else
        disabledStep(dt);
}

void Logic::update(double dt) { run<false>(dt); }

// Both arguments go unused: a gate keeps no state between frames, so its first frame is like any
// other.
void Logic::update(bool firstTime, double dt) { copyStep(); }

bool Logic::slowPlainStep(double dt)
{
    run<false>(dt);
    return true;
}

// Needs a component that is a Logic and has a `_firstInput`; neither is checked here, and step()
// hands this routine out only when the input is there.
bool Logic::plainStep(Component& component, double dt)
{
    // A gate with an input and one output (step() tells).
    Logic& gate = static_cast<Logic&>(component);
    if (!gate.steady()) [[unlikely]]
        return gate.slowPlainStep(dt);
    // Three results: negative when the condition cannot be decided in place, otherwise 0 or 1 as
    // the output.
    const int next = gate._firstInput->quickTest();
    // The leaves read in place do nothing when read: the general step reads them again.
    if (next < 0) [[unlikely]]
        return gate.slowPlainStep(dt);
    gate.setFirstOutput(next);
    return true;
}

Component::Step Logic::step() const
{
    // The inputs and outputs are settled when the step is kept (configuring them keeps it
    // again).
    if (hasEnableRule())
        return &stepWith<Logic, &Logic::run<true>>;
    // plainStep() dereferences the input and writes the first output alone, so a gate without an
    // input or with further outputs takes the general form.
    if (!_firstInput || moreOutputs())
        return &stepWith<Logic, &Logic::run<false>>;
    return &plainStep;
}

// ---- Implementations ------------------------------------------------------------------

void FlipFlopImplementation::configure(KSPropertyNode* propertyRoot, const KSPropertyNode* element)
{
    for (int i = 0; i < element->nChildren(); ++i) {
        const KSPropertyNode* child = element->getChild(i);
        configure(child, child->getNameString(), propertyRoot);
    }
}

// The pointers are borrowed from the map, which keeps the conditions alive. Replacing a map entry
// can leave them stale, so they are taken again after each change.
FlipFlopInputs::FlipFlopInputs(const DigitalInputMap& inputs)
{
    auto named = [&inputs](const char* name) -> const FlatCondition* {
        const auto it = inputs.find(name);
        return it == inputs.end() ? nullptr : it->second.get();
    };
    S = named("S");
    R = named("R");
    J = named("J");
    K = named("K");
    D = named("D");
    clock = named("clock");
}

// Returns true whenever S or R holds, even if the state stays as it was; the monostable relies on
// this to restart its time. With both held the later assignment wins: reset dominant ends false,
// set dominant ends true.
bool RSFlipFlopImplementation::setReset(const FlipFlopInputs& inputs, bool& state) const
{
    const bool s = FlipFlopInputs::test(inputs.S);
    const bool r = FlipFlopInputs::test(inputs.R);
    if (!s && !r)
        return false;
    if (_resetDominant) {
        if (s)
            state = true;
        if (r)
            state = false;
    } else {
        if (r)
            state = false;
        if (s)
            state = true;
    }
    return true;
}

bool RSFlipFlopImplementation::evaluate(double dt, const FlipFlopInputs& inputs, bool& state)
{
    return setReset(inputs, state);
}

bool ClockedFlipFlopImplementation::clocked(const FlipFlopInputs& inputs, bool& state)
{
    const bool c = FlipFlopInputs::test(inputs.clock);
    const bool rising = c && !_lastClock;
    // Remembered before set and reset are tried, so an edge arriving while one of them holds is
    // used up. If the clock rises while R holds and R then drops, the still-true clock triggers
    // nothing.
    _lastClock = c;
    if (setReset(inputs, state))
        return true;
    return rising && onClockEdge(inputs, state);
}

bool ClockedFlipFlopImplementation::evaluate(double dt, const FlipFlopInputs& inputs, bool& state)
{
    return clocked(inputs, state);
}

bool JKFlipFlopImplementation::onClockEdge(const FlipFlopInputs& inputs, bool& state)
{
    const bool j = FlipFlopInputs::test(inputs.J);
    const bool k = FlipFlopInputs::test(inputs.K);
    // J and K together toggle. With neither, the edge decides nothing and false is returned, so a
    // monostable's countdown carries on.
    if (j && k)
        state = !state;
    else if (j)
        state = true;
    else if (k)
        state = false;
    else
        return false;
    return true;
}

bool DFlipFlopImplementation::onClockEdge(const FlipFlopInputs& inputs, bool& state)
{
    state = FlipFlopInputs::test(inputs.D);
    return true;
}

bool TFlipFlopImplementation::onClockEdge(const FlipFlopInputs& inputs, bool& state)
{
    state = !state;
    return true;
}

// Each `time` element becomes one alternative of the list, whose active entry is read when the
// monostable is set.
bool MonoFlopImplementation::configure(const KSPropertyNode* element, const std::string& elementName,
                                       KSPropertyNode* propertyRoot)
{
    if (elementName != "time")
        return false;
    _time.emplace_back(new InputValue(propertyRoot, element));
    return true;
}

bool MonoFlopImplementation::evaluate(double dt, const FlipFlopInputs& inputs, bool& state)
{
    // A deciding frame loads the full time without subtracting dt, so holding S keeps restarting
    // it; a decision for false clears it. With a time of 2 and dt of 0.5, the following frames
    // leave 1.5, 1.0, 0.5 and 0.0, and the fourth turns the state false.
    if (clocked(inputs, state)) {
        _remaining = state ? _time.getValue() : 0.0;
        return true;
    }
    _remaining -= dt;
    if (_remaining > 0.0)
        return false;
    state = false;
    return true;
}

// ---- The flip-flop component ----------------------------------------------------------

namespace {

using ImplementationFactory =
    std::function<FlipFlopImplementation*(KSPropertyNode* propertyRoot, const KSPropertyNode* element)>;

template <class T>
ImplementationFactory factoryOf()
{
    return [](KSPropertyNode* propertyRoot, const KSPropertyNode* element) {
        T* implementation = new T;
        // Offers the element's children to the virtual configure() of the new object; children it
        // does not take are ignored.
        implementation->FlipFlopImplementation::configure(propertyRoot, element);
        return implementation;
    };
}

const std::map<std::string, ImplementationFactory>& typeTable()
{
    static const std::map<std::string, ImplementationFactory> table = {
        {"RS", factoryOf<RSFlipFlopImplementation>()},
        {"SR", factoryOf<SRFlipFlopImplementation>()},
        {"JK", factoryOf<JKFlipFlopImplementation>()},
        {"D", factoryOf<DFlipFlopImplementation>()},
        {"T", factoryOf<TFlipFlopImplementation>()},
        {"monostable", factoryOf<MonoFlopImplementation>()},
    };
    return table;
}

} // namespace

bool FlipFlop::configure(const KSPropertyNode* child, const std::string& childName,
                         KSPropertyNode* propertyRoot)
{
    if (DigitalComponent::configure(child, childName, propertyRoot)) {
        // The base may have added or replaced an input, so the borrowed pointers are refreshed.
        _named = FlipFlopInputs(_inputs);
        return true;
    }

    if (childName == "type") {
        const std::string type = child->getStringValue();
        const auto& table = typeTable();
        const auto it = table.find(type);
        if (it != table.end())
            _implementation = it->second(propertyRoot, child->getParent());
        else
            KS_LOG(KS_AUTOPILOT, KS_BULK, "unhandled flip-flop type <" << type << ">");
        return true;
    }

    // Long and short names share one key, so a `set` after an `S` replaces it.
    const char* input = nullptr;
    if (childName == "set" || childName == "S")
        input = "S";
    else if (childName == "reset" || childName == "R")
        input = "R";
    else if (childName == "J" || childName == "K" || childName == "D" || childName == "clock")
        input = childName.c_str();
    if (!input)
        return false;
    _inputs[input] = readComponentCondition(propertyRoot, child);
    _firstInput = _inputs.begin()->second.get();
    _named = FlipFlopInputs(_inputs);
    return true;
}

void FlipFlop::update(bool firstTime, double dt)
{
    if (!_implementation) {
        // Reported once: the component stays inert, and an alert every frame would flood the log.
        if (!_reportedMissing)
            KS_LOG(KS_AUTOPILOT, KS_ALERT, "No flip-flop implementation for " << subsystemId() << "\n");
        _reportedMissing = true;
        return;
    }
    const bool old = getOutput();
    bool state = old;
    // evaluate() stands first so that it runs every frame and advances its clock memory and
    // countdown, even when nothing is written.
    if (!_implementation->evaluate(dt, _named, state) || state == old)
        return;
    setOutput(state);
    if (debug()) {
        std::cout << "updating flip-flop \"" << subsystemId() << "\"" << std::endl
                  << "prev. Output:" << old << std::endl;
        for (const auto& [name, condition] : _inputs)
            std::cout << "Input \"" << name << "\":" << condition->test() << std::endl;
        std::cout << "new Output:" << state << std::endl;
    }
}

} // namespace AVXMLAutopilot
