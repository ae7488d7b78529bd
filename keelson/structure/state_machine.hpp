#pragma once
// A finite state machine described in property-list XML: named states with bindings fired
// on entry, on every update and on exit, and transitions that move the machine to a target
// state when their condition holds.
//
//   <branch>/systems/starter</branch>        <!-- where the machine publishes itself -->
//   <state> <name>off</name> <exit>...binding...</exit> </state>
//   <state> <name>cranking</name> <enter>...</enter> <update>...</update> </state>
//   <transition>
//     <target>cranking</target> <source>off</source>
//     <condition> <property>/controls/engines/starter</property> </condition>
//     <binding> <command>...</command> </binding>
//   </transition>
//
// The machine publishes current-index, current-name and elapsed-time-msec under its root;
// writing current-index or current-name switches it. A change fires, in order: the old
// state's exit bindings, the transition's bindings, the new state's entry bindings, then its
// update bindings. Each update fires the transition that holds (the last one in list order
// when several do, with a warning) and then the current state's update bindings. The
// elapsed time is wall-clock time since the state was entered.
//
// Threads: main thread only. The owner calls update() once per frame.

#include "keelson/props/condition.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/binding.hpp"
#include "keelson/threads/referenced.hpp"

#include <memory>
#include <string>

namespace keelson {

class StateMachine : public KSReferenced
{
public:
    class State : public KSReferenced
    {
    public:
        explicit State(const std::string& name);
        virtual ~State();

        std::string name() const;
        void addEntryBinding(KSBinding* binding);
        void addUpdateBinding(KSBinding* binding);
        void addExitBinding(KSBinding* binding);

    private:
        friend class StateMachine;
        void fireEntryBindings();
        void fireUpdateBindings();
        void fireExitBindings();

        struct StatePrivate;
        std::unique_ptr<StatePrivate> d;
    };
    using State_ptr = KSSharedPtr<State>;

    class Transition : public KSReferenced
    {
    public:
        Transition(const std::string& name, State* target);
        virtual ~Transition();

        std::string name() const;
        State* target() const;
        /// The machine may take this transition from `state`: not into its own target (unless
        /// exclude-target is off), and only from its sources when it has any.
        bool applicableForState(State* state) const;
        /// The trigger condition's test; false without a condition.
        bool evaluate() const;

        void addSourceState(State* source);
        void setTriggerCondition(KSCondition* condition);
        void setExcludeTarget(bool exclude);
        void addBinding(KSBinding* binding);

    private:
        friend class StateMachine;
        void fireBindings();

        struct TransitionPrivate;
        std::unique_ptr<TransitionPrivate> d;
    };
    using Transition_ptr = KSSharedPtr<Transition>;

    StateMachine();
    virtual ~StateMachine();

    /// Reads a description and initialises; exceptions of the reader pass out.
    static KSSharedPtr<StateMachine> create(const KSPropertyNode* description, KSPropertyNode* root);

    /// Reads states and transitions (throwing ks_exception for a malformed description, a
    /// malformed property path included), then init().
    void initFromPlist(const KSPropertyNode* description, KSPropertyNode* root) { readFromXml(description, root); }
    void readFromXml(const KSPropertyNode* description, KSPropertyNode* root);

    /// Publishes the properties and enters the first state (entry and update bindings);
    /// nothing when already initialised.
    void init();
    /// Stops listening to the published properties.
    void shutdown();
    /// One step; dt is not used (the elapsed time is measured on the wall clock).
    void update(double dt);

    State_ptr state() const;
    State_ptr currentState() const { return state(); }
    KSPropertyNode* root();

    /// Throws ks_range_exception "duplicate state name".
    State_ptr createState(const std::string& name);
    Transition_ptr createTransition(const std::string& name, State* target);
    void addState(State* state);
    void addTransition(Transition* transition);

    /// The first state of that name; logs a warning and gives null when there is none.
    State_ptr findStateByName(const std::string& name) const;
    /// Throws ks_range_exception "invalid state index, out of bounds".
    State_ptr stateByIndex(unsigned int index) const;
    int indexOfState(State* state) const;
    size_t numStates() const;

    /// Throws ks_exception for a state of another machine.
    void selectState(State* state, bool onlyIfDifferent = true);
    /// Throws ks_range_exception "unknown state:<name>".
    void selectStateByName(const std::string& name, bool onlyIfDifferent = true);
    /// The switch itself; `transition` may be null.
    void changeToState(State* state, Transition* transition = nullptr);

private:
    void readStatesAndTransitions(const KSPropertyNode* description, KSPropertyNode* root, const std::string& branch);

    class StateMachinePrivate;
    std::unique_ptr<StateMachinePrivate> d;
};

using StateMachine_ptr = KSSharedPtr<StateMachine>;

} // namespace keelson
