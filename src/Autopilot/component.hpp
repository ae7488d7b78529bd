#pragma once
// The base of every member of an XML autopilot or property-rule set: a subsystem with a name,
// a configuration walk over its XML element, an enable rule and the per-frame contract.
//
//   <pid-controller>
//     <name>heading hold</name>
//     <debug>false</debug>
//     <enable>
//       <prop>/autopilot/locks/heading</prop> <value>dg-heading-hold</value>
//       <honor-passive>true</honor-passive>
//     </enable>
//     ...the derived component's own elements...
//   </pid-controller>
//
// configure(root, element) offers each child, in document order, to the per-child
// configure; a class handles its own names and passes the rest to its base. What no class
// knows is logged ("Component::configure: unknown node: ", autopilot, info) and skipped;
// `params` is skipped silently. An `enable` may hold a `condition` (read against the global
// tree, and then nothing else of `enable` counts), or `prop`/`property` with an optional
// `value` the property's text must equal, and `honor-passive`.
//
// Each update(dt) tests the rule: while it holds, update(firstTime, dt) runs, firstTime true
// on the first frame after construction or after a disabled frame; otherwise disabled(dt),
// until that is known to do nothing (the base's hook, an analog component without
// feedback): then a disabled step is the test alone. A value compared with a node that
// holds its own text is compared again only when the node's text count has moved.
// Components whose `debug` is true trace to standard output, never to the log.
//
// Threads: main thread only, inside the owning group's update.

#include "src/Autopilot/flat_condition.hpp"

#include "keelson/props/condition.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace AVXMLAutopilot {

/// The conjunction of the conditions of the children of `element`, as ksReadCondition reads
/// it, but a single condition on its own, read into one array of steps (flat_condition.hpp):
/// it tests the same as the tree.
KSSharedPtr<FlatCondition> readComponentCondition(KSPropertyNode* propertyRoot, const KSPropertyNode* element);

/// Components start on a cache line: an autopilot's walk reads each one's table pointer
/// and suspension flag, which then lie on one line, and the fields a step reads lie on as
/// few lines as their order allows.
class alignas(64) Component : public KSSubsystem
{
public:
    Component() = default;
    ~Component() override;

    /// The subsystem step: the enable test, then the work or the disabled hook.
    void update(double dt) override;
    /// The flag itself, read without a virtual call.
    bool is_suspended() const final { return _suspended; }
    /// Also changes the kept step (see keepStep()).
    using KSSubsystem::suspend;
    void suspend(bool suspended) override;

    /// A component's subsystem step as an autopilot's walk calls it: update(dt) and true.
    /// It reads the component's fields, not its table, so that a step that reads only its
    /// own fields leaves the object's first line (the table and the subsystem's fields) alone.
    using Step = bool (*)(Component&, double);
    /// This component's Step; the default calls update(dt) through the table.
    virtual Step step() const { return &stepThroughTable; }
    /// Keeps step() on the line the step reads (an autopilot's walk does when it takes its
    /// members), so that the walk calls it from the component alone: walkStep(). While the
    /// component is suspended the kept step is one that does nothing and answers false.
    void keepStep() { _step = _suspended ? &suspendedStep : step(); }
    /// The kept Step called (stepThroughTable until keepStep(), or while suspended the one
    /// answering false).
    static bool walkStep(Component& component, double dt) { return component._step(component, dt); }

    /// Reads the whole element; always true.
    virtual bool configure(KSPropertyNode* propertyRoot, const KSPropertyNode* element);
    /// Handles one child; true when the child was recognised.
    virtual bool configure(const KSPropertyNode* child, const std::string& childName,
                           KSPropertyNode* propertyRoot);
    /// The component's work for one enabled step.
    virtual void update(bool firstTime, double dt) = 0;
    /// Runs instead of update(firstTime, dt) while the component is disabled. The base's
    /// does nothing and marks the component idle while disabled (markIdleWhileDisabled()),
    /// so that its later disabled steps skip the call: an override that does work does not
    /// call it.
    virtual void disabled(double dt) { markIdleWhileDisabled(); }

    /// The enable rule's answer for this step (true without a rule); inlined into every
    /// step that tests it.
    [[gnu::always_inline]] bool isPropertyEnabled() const
    {
        if (_rule == Rule::None) [[likely]]
            return true;
        if (_rule == Rule::Condition)
            return _condition->testInPlace<false>();
        return enabledByProperty();
    }

    /// The component's name, the identifier the subsystem reports.
    std::string getName() const { return subsystemId(); }
    void setName(const std::string& name) { set_subsystem_id(name); }

    bool isEnabled() const { return _enabled; }
    bool debug() const { return _debug; }
    bool honorPassive() const { return _honorPassive; }
    /// Whether a disabled step is known to do nothing besides the enable test: disabled()
    /// is the base's, or the analog component's without feedback (see disabled()).
    bool idleWhileDisabled() const { return _idleWhileDisabled; }

protected:
    /// The enable rule's form. A value is compared with the property's text; one that is
    /// a bool's text ("true", "false") is told from a bool node's own value, as the tree
    /// renders a bool.
    enum class Rule : uint8_t { None, Condition, Property, Text, TextTrue, TextFalse };
    Rule rule() const { return _rule; }
    /// isPropertyEnabled() of a rule of the form `R` (not None; Text stands for the three
    /// text forms), for a step made for that form, where it reads nothing through a getter
    /// (see FlatCondition::quickTest()): 1 or 0, else -1, and then isPropertyEnabled() gives
    /// the answer, reading the same. Such a step keeps an answer with keepEnabled(), as
    /// beginStep() would.
    template <Rule R>
    [[gnu::always_inline]] int quickEnabledAs() const
    {
        static_assert(R == Rule::Condition || R == Rule::Property || R == Rule::Text);
        if constexpr (R == Rule::Condition)
            return _condition->quickTest();
        else if constexpr (R == Rule::Property)
            return FlatCondition::quickFlag(_enableNode);
        else {
            const KSPropertyNode* node = _enableNode;
            if (node->holdsOwnText()) [[likely]]
                return node->textChanges() == _seenChanges ? int(_seenAnswer) : -1;
            if (node->plainRead(KSPropertyNode::BOOL))
                return _rule != Rule::Text && (_rule == Rule::TextTrue) == node->getBoolValue();
            return -1;
        }
    }
    /// beginStep()'s record of an answer that differs from isEnabled() (a component with a
    /// rule is never steady: nothing else changes).
    void keepEnabled(bool on) { _enabled = on; }
    /// Keeps the step again when it has been kept (see keepStep()): for a configuration
    /// that changes step().
    void keepStepAgain()
    {
        if (_step != &stepThroughTable)
            keepStep();
    }
    /// The enable rule of one step, for components that run their own subsystem step: true
    /// while enabled, `firstTime` set on the first enabled step. update(double) is this and
    /// then update(firstTime, dt) or disabled(dt).
    [[gnu::always_inline]] bool beginStep(bool& firstTime)
    {
        // Without a rule a step is enabled, and steady unless traced; with one no step is
        // steady (configuring the rule cleared the mark), and only a change of the answer
        // writes.
        if (_rule == Rule::None) [[likely]] {
            firstTime = !_enabled;
            _enabled = true;
            _steady = !_debug;
            return true;
        }
        const bool on = isPropertyEnabled();
        firstTime = false;
        if (on != _enabled) [[unlikely]] {
            firstTime = on;
            _enabled = on;
        }
        return on;
    }
    /// What a step runs when beginStep() answered false: disabled(dt), unless the
    /// component is known to do nothing then.
    void disabledStep(double dt)
    {
        if (!_idleWhileDisabled)
            disabled(dt);
    }
    /// Tells the component that its disabled() has nothing to do (until the component is
    /// configured further): its disabled steps skip the call from now on.
    void markIdleWhileDisabled() { _idleWhileDisabled = true; }
    /// Drops that mark: a configuration that may change what disabled() does.
    void clearIdleWhileDisabled() { _idleWhileDisabled = false; }
    /// Whether the next step is known without a test to be an enabled one that is not the
    /// first, untraced: no enable rule, enabled in the step before, no trace. Such a step
    /// may skip beginStep (which would change nothing).
    bool steady() const { return _steady; }
    /// Whether a condition or an enable property is configured (no step is then steady).
    bool hasEnableRule() const { return _rule != Rule::None; }
    /// The Step of a class `T` whose update(double) is its own (no class below it replaces
    /// it): the update called by name.
    template <class T>
    static bool stepAs(Component& component, double dt)
    {
        static_cast<T&>(component).T::update(dt);
        return true;
    }
    /// The Step of a class `T` that runs its member `Update` where update(dt) would run
    /// (a step that reads only a record of its own, for one).
    template <class T, void (T::*Update)(double)>
    static bool stepWith(Component& component, double dt)
    {
        (static_cast<T&>(component).*Update)(dt);
        return true;
    }

private:
    static bool stepThroughTable(Component& component, double dt);
    static bool suspendedStep(Component&, double) { return false; }
    void configureEnable(const KSPropertyNode* enable);
    /// configureEnable() but for the kept step.
    void configureRule(const KSPropertyNode* enable);
    bool enabledByProperty() const;
    bool enabledByText() const;
    /// The answer of a node's own text whose count has moved, kept with the count.
    [[gnu::noinline]] bool seeEnableText() const;

    /// What a rule keeps besides what a step reads: the condition and node it holds, and
    /// the value's text (which `_enableText` points into).
    struct RuleStore
    {
        KSSharedPtr<FlatCondition> condition;
        KSSharedPtr<KSPropertyNode> node;
        std::string value;
        bool hasValue = false;
    };
    /// The form, the pointers and the kept answer from the store.
    void settleRule();
    /// The value's text against the node's, as strcmp() tells them.
    bool sameEnableText() const;

    // The rule's store first (the subsystem's fields end 8 bytes before a line), so that
    // what each step reads (the flags, the rule, the value's text, the answer kept for a
    // node's own text and the kept Step) lies on the one line after it, in 40 bytes: the
    // fields of a derived class that a step reads first follow on the same line.
    std::unique_ptr<RuleStore> _store;
    Rule _rule = Rule::None;
    bool _enabled = false;
    bool _debug = false;
    bool _steady = false; // see steady()
    bool _honorPassive = false;
    bool _idleWhileDisabled = false; // see idleWhileDisabled()
    /// Rule::Text and the like: the answer the node's own text gave when its textChanges()
    /// was `_seenChanges` (none at first). While the node holds its own text and its count
    /// has not moved, the text is the same (the node's contract), and so is the answer.
    mutable bool _seenAnswer = false;
    mutable uint64_t _seenChanges = ~uint64_t(0);
    union {
        const FlatCondition* _condition = nullptr; // Rule::Condition
        KSPropertyNode* _enableNode;               // the property forms
    };
    const char* _enableText = nullptr; // the value's text (_store->value), ended by a NUL
    Step _step = &stepThroughTable;    // see keepStep()
};

[[gnu::always_inline]] inline bool Component::enabledByProperty() const
{
    if (_rule == Rule::Property)
        return FlatCondition::readFlag(_enableNode);
    return enabledByText();
}

[[gnu::always_inline]] inline bool Component::enabledByText() const
{
    const KSPropertyNode* node = _enableNode;
    // A mode's text: the answer of its last change, while the node holds its own text.
    if (node->holdsOwnText()) [[likely]] {
        if (node->textChanges() == _seenChanges) [[likely]]
            return _seenAnswer;
        return seeEnableText();
    }
    // A bool node holding its own value renders as "true" or "false": compared without the
    // text.
    if (node->plainRead(KSPropertyNode::BOOL))
        return _rule != Rule::Text && (_rule == Rule::TextTrue) == node->getBoolValue();
    return sameEnableText();
}

using Component_ptr = KSSharedPtr<Component>;

} // namespace AVXMLAutopilot
