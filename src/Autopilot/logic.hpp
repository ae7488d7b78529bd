#pragma once
// Boolean components: "logic" copies its first input (a condition) to its outputs every
// frame; "flipflop" keeps a state in its first output and changes it by a flip-flop rule:
//
//   <flipflop>
//     <type>JK</type>          RS (reset wins), SR (set wins), JK, D, T or monostable
//     <S>...</S> <R>...</R>    also `set` and `reset`; J, K, D and `clock` likewise
//     <time>2</time>           monostable: seconds the state stays true after it was set
//     <output>/q</output>
//   </flipflop>
//
// Every input is a condition. Set and reset act at once; the clocked types act on a rising
// edge of `clock` (a clock already true at the first frame counts as one). A monostable is a
// JK flip-flop that falls back to false `time` seconds after the last frame that set it.
// A flip-flop without a known type writes nothing and says so once.
//
// Threads: main thread only.

#include "src/Autopilot/digital_component.hpp"
#include "src/Autopilot/input_value.hpp"

namespace AVXMLAutopilot {

class Logic : public DigitalComponent
{
public:
    static const char* staticSubsystemClassId() { return "logic"; }

    using DigitalComponent::configure;
    /// The subsystem step: the enable rule and the copy in one call.
    void update(double dt) override;
    void update(bool firstTime, double dt) override;
    /// The walk's step, the one update(dt) takes: of a gate with an enable rule one that
    /// tests it at once, else one that skips the rule while the steps are steady.
    Step step() const override;

private:
    /// update(dt); `Ruled` the form for a gate with an enable rule, whose steps are never
    /// steady. Either form is update(dt) for any gate.
    template <bool Ruled>
    void run(double dt);
    /// The walk's step of a gate without an enable rule, with an input and one output: while
    /// its steps are steady, the input read in place where it reads no getter (see
    /// FlatCondition::quickTest()) and the output written, without a frame; else run<false>.
    static bool plainStep(Component& component, double dt);
    /// run<false>(dt), where plainStep() cannot step in place.
    [[gnu::noinline]] bool slowPlainStep(double dt);
    /// update(firstTime, dt) of a logic component.
    void copyStep();
    /// copyStep() of a traced gate, out of line.
    [[gnu::noinline, gnu::cold]] void tracedCopyStep();
};

/// The inputs of the names a flip-flop's rules read, taken from its input map whenever an
/// input is added, so that a frame tests them without a lookup; null where the map has none.
struct FlipFlopInputs
{
    const FlatCondition* S = nullptr;
    const FlatCondition* R = nullptr;
    const FlatCondition* J = nullptr;
    const FlatCondition* K = nullptr;
    const FlatCondition* D = nullptr;
    const FlatCondition* clock = nullptr;

    explicit FlipFlopInputs(const DigitalInputMap& inputs = {});
    /// The input's test; false without one.
    static bool test(const FlatCondition* input) { return input && input->test(); }
};

/// The rule of one flip-flop type. `inputs` are the component's inputs; `state` the
/// logical state, changed in place; the result tells whether the rule decided this frame.
class FlipFlopImplementation : public KSReferenced
{
public:
    virtual bool configure(const KSPropertyNode* element, const std::string& elementName,
                           KSPropertyNode* propertyRoot)
    {
        return false;
    }
    virtual ~FlipFlopImplementation() = default;
    virtual bool evaluate(double dt, const FlipFlopInputs& inputs, bool& state) { return false; }

    /// Offers every child of the flip-flop's element to configure().
    void configure(KSPropertyNode* propertyRoot, const KSPropertyNode* element);
};

class RSFlipFlopImplementation : public FlipFlopImplementation
{
public:
    explicit RSFlipFlopImplementation(bool resetDominant = true) : _resetDominant(resetDominant) {}
    using FlipFlopImplementation::configure;
    bool evaluate(double dt, const FlipFlopInputs& inputs, bool& state) override;

protected:
    /// The set/reset rule alone.
    bool setReset(const FlipFlopInputs& inputs, bool& state) const;

private:
    bool _resetDominant;
};

class SRFlipFlopImplementation : public RSFlipFlopImplementation
{
public:
    SRFlipFlopImplementation() : RSFlipFlopImplementation(false) {}
};

class ClockedFlipFlopImplementation : public RSFlipFlopImplementation
{
public:
    bool evaluate(double dt, const FlipFlopInputs& inputs, bool& state) override;
    virtual bool onClockEdge(const FlipFlopInputs& inputs, bool& state) = 0;

protected:
    /// Set and reset first, then the clock edge.
    bool clocked(const FlipFlopInputs& inputs, bool& state);

private:
    bool _lastClock = false;
};

class JKFlipFlopImplementation : public ClockedFlipFlopImplementation
{
public:
    bool onClockEdge(const FlipFlopInputs& inputs, bool& state) override;
};

class DFlipFlopImplementation : public ClockedFlipFlopImplementation
{
public:
    bool onClockEdge(const FlipFlopInputs& inputs, bool& state) override;
};

class TFlipFlopImplementation : public ClockedFlipFlopImplementation
{
public:
    bool onClockEdge(const FlipFlopInputs& inputs, bool& state) override;
};

class MonoFlopImplementation : public JKFlipFlopImplementation
{
public:
    using JKFlipFlopImplementation::configure;
    bool configure(const KSPropertyNode* element, const std::string& elementName,
                   KSPropertyNode* propertyRoot) override;
    bool evaluate(double dt, const FlipFlopInputs& inputs, bool& state) override;

private:
    InputValueList _time;
    double _remaining = 0.0;
};

class FlipFlop : public Logic
{
public:
    static const char* staticSubsystemClassId() { return "flipflop"; }

    using Logic::configure;
    /// The subsystem step of any component: the enable rule, then the flip-flop's step.
    void update(double dt) override { Component::update(dt); }
    Step step() const override { return &stepAs<FlipFlop>; }
    bool configure(const KSPropertyNode* child, const std::string& childName,
                   KSPropertyNode* propertyRoot) override;
    void update(bool firstTime, double dt) override;

    bool hasImplementation() const { return bool(_implementation); }

private:
    KSSharedPtr<FlipFlopImplementation> _implementation;
    FlipFlopInputs _named; // taken again whenever an input is added
    bool _reportedMissing = false;
};

} // namespace AVXMLAutopilot
