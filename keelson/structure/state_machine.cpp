/*
 * Builds a state machine from a property tree and steps it; polled conditions and outside writes
 * to the published nodes both end in changeToState(). readFromXml() collects states and
 * transitions and then calls init(), which publishes the nodes, attaches the listener and enters
 * the first state. From then on update() tests just the transitions eligible for the current
 * state, a list rebuilt at the end of a switch, while valueChanged() turns outside writes into
 * state selections. A lockout flag keeps the machine's own publishing from being read as such a
 * write. Transitions refer to states by plain pointer, so the machine's state list must keep them
 * alive.
 */
#include "keelson/structure/state_machine.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/timing/timestamp.hpp"

#include <algorithm>
#include <set>
#include <vector>

namespace keelson {

// --- states and transitions ----------------------------------------------------------------------

struct StateMachine::State::StatePrivate
{
    std::string name;
    KSBindingList updateBindings;
    KSBindingList entryBindings;
    KSBindingList exitBindings;
};

StateMachine::State::State(const std::string& name) : d(std::make_unique<StatePrivate>()) { d->name = name; }
StateMachine::State::~State() = default;
std::string StateMachine::State::name() const { return d->name; }
void StateMachine::State::addEntryBinding(KSBinding* binding) { d->entryBindings.emplace_back(binding); }
void StateMachine::State::addUpdateBinding(KSBinding* binding) { d->updateBindings.emplace_back(binding); }
void StateMachine::State::addExitBinding(KSBinding* binding) { d->exitBindings.emplace_back(binding); }
void StateMachine::State::fireEntryBindings() { fireBindingList(d->entryBindings); }
void StateMachine::State::fireUpdateBindings() { fireBindingList(d->updateBindings); }
void StateMachine::State::fireExitBindings() { fireBindingList(d->exitBindings); }

struct StateMachine::Transition::TransitionPrivate
{
    std::string name;
    KSBindingList bindings;
    std::set<State*> sourceStates;  // not counted: the machine holds its states
    // Not counted either: the target has to stay in the machine's list for as long as the
    // transition can fire.
    State* target = nullptr;
    bool excludeTarget = true;
    KSSharedPtr<KSCondition> condition;
};

StateMachine::Transition::Transition(const std::string& name, State* target)
    : d(std::make_unique<TransitionPrivate>())
{
    d->name = name;
    d->target = target;
}

StateMachine::Transition::~Transition() = default;
std::string StateMachine::Transition::name() const { return d->name; }
StateMachine::State* StateMachine::Transition::target() const { return d->target; }

// With target cranking and no sources, this holds in any state but cranking; with the single
// source off, it holds in off alone. The target test comes first, so listing the target as a
// source has an effect only when exclude-target is off.
bool StateMachine::Transition::applicableForState(State* state) const
{
    if (d->excludeTarget && state == d->target)
        return false;
    return d->sourceStates.empty() || d->sourceStates.count(state) > 0;
}

bool StateMachine::Transition::evaluate() const
{
    // A transition built in code may lack a condition: it never fires by itself.
    return d->condition && d->condition->test();
}

void StateMachine::Transition::addSourceState(State* source)
{
    if (source == d->target)
        KS_LOG(KS_GENERAL, KS_WARN, d->name << ": adding target state as source");
    d->sourceStates.insert(source);
}

void StateMachine::Transition::setTriggerCondition(KSCondition* condition) { d->condition = condition; }
void StateMachine::Transition::setExcludeTarget(bool exclude) { d->excludeTarget = exclude; }
void StateMachine::Transition::addBinding(KSBinding* binding) { d->bindings.emplace_back(binding); }
void StateMachine::Transition::fireBindings() { fireBindingList(d->bindings); }

// --- the machine ---------------------------------------------------------------------------------

class StateMachine::StateMachinePrivate : public KSPropertyChangeListener
{
public:
    // The machine starts with a detached root node of its own; a branch in the description
    // replaces it, and without one the properties are published on this node.
    explicit StateMachinePrivate(StateMachine* owner) : _owner(owner), _root(new KSPropertyNode) {}
    ~StateMachinePrivate() override = default;

    // Handles writes to current-index and current-name. Both paths ask for a switch only if the
    // state differs, so writing the current value again does not fire the exit and entry bindings.
    // An unknown index or name throws out of the write.
    void valueChanged(KSPropertyNode* node) override
    {
        // The machine is publishing a switch it has already made, so this is not a request.
        if (_listenerLockout)
            return;
        // A negative index turns into a huge unsigned number, so -1 fails the bounds test in
        // stateByIndex() like any index past the end.
        if (node == _currentStateIndex.get())
            _owner->selectState(_owner->stateByIndex(static_cast<unsigned>(node->getIntValue())).get(), true);
        else if (node == _currentStateName.get())
            _owner->selectStateByName(node->getStringValue(), true);
    }

    // Caches which transitions can leave the current state, so that update() need not test the
    // others. The result depends on _currentState and must be rebuilt after it changes. List order
    // is kept, and it decides which transition wins when several hold.
    void computeEligibleTransitions()
    {
        _eligible.clear();
        for (const auto& t : _transitions)
            if (t->applicableForState(_currentState.get()))
                _eligible.push_back(t.get());
    }

    StateMachine* _owner;
    bool _initialised = false;
    State_ptr _currentState;
    std::vector<State_ptr> _states;
    std::vector<Transition_ptr> _transitions;
    // Plain pointers into the transitions that _transitions owns; that list only grows, so they
    // stay valid.
    std::vector<Transition*> _eligible;
    KSTimeStamp _timeInState;
    // True only while init() or changeToState() writes the published nodes; valueChanged() ignores
    // writes during that time.
    bool _listenerLockout = false;
    KSSharedPtr<KSPropertyNode> _root;
    KSSharedPtr<KSPropertyNode> _currentStateIndex;
    KSSharedPtr<KSPropertyNode> _currentStateName;
    KSSharedPtr<KSPropertyNode> _timeInStateProp;
};

StateMachine::StateMachine() : d(std::make_unique<StateMachinePrivate>(this)) {}

StateMachine::~StateMachine()
{
    // The private object is the registered listener and is destroyed after this body, while the
    // property nodes may live on in the tree, so it has to be detached first.
    shutdown();
}

KSSharedPtr<StateMachine> StateMachine::create(const KSPropertyNode* description, KSPropertyNode* root)
{
    // The counted handle releases the half-built machine if reading the description throws.
    KSSharedPtr<StateMachine> machine = new StateMachine;
    machine->readFromXml(description, root);
    return machine;
}

namespace {

std::string text(const KSPropertyNode* node, const char* child)
{
    return node->getStringValue(child, "");
}

KSBindingList bindingsOf(const KSPropertyNode* node, const char* name, KSPropertyNode* root)
{
    // The binding elements are the commands' argument nodes, shared with the description.
    return readBindingList(node->getChildren(name), root);
}

} // namespace

void StateMachine::readFromXml(const KSPropertyNode* description, KSPropertyNode* root)
{
    const std::string branch = text(description, "branch");
    // The tree reports a malformed path (the branch, or one that a condition or a binding
    // names) with its text; a description naming one is malformed like any other.
    try {
        // Only a thrown std::string is translated below. The ks_exception thrown for a missing
        // name, target or condition passes through unchanged, and init() runs outside the try
        // block, so whatever its bindings throw is not reported as a malformed path.
        readStatesAndTransitions(description, root, branch);
    } catch (const std::string& why) {
        KS_LOG(KS_GENERAL, KS_ALERT, "State machine in branch '" << branch << "' names a malformed property path: " << why);
        throw ks_exception("State machine in branch '" + branch + "' names a malformed property path: " + why);
    }
    init();
}

void StateMachine::readStatesAndTransitions(const KSPropertyNode* description, KSPropertyNode* root,
                                            const std::string& branch)
{
    if (!branch.empty())
        d->_root = root->getNode(branch, true);

    // States come before transitions because targets and sources are looked up by name among the
    // states already added. Document order matters too: the first state is the one init() enters,
    // and the position of a state is its published index.
    for (const auto& stateNode : description->getChildren("state")) {
        const std::string name = text(stateNode.get(), "name");
        if (name.empty()) {
            KS_LOG(KS_GENERAL, KS_DEV_ALERT, "No name found for state in branch " << branch);
            throw ks_exception("No name element in state");
        }
        State_ptr state = new State(name);
        for (const auto& b : bindingsOf(stateNode.get(), "enter", root))
            state->addEntryBinding(b.get());
        for (const auto& b : bindingsOf(stateNode.get(), "update", root))
            state->addUpdateBinding(b.get());
        for (const auto& b : bindingsOf(stateNode.get(), "exit", root))
            state->addExitBinding(b.get());
        addState(state.get());
    }
    if (d->_states.size() < 2) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Fewer than two state elements found in branch " << branch);
        throw ks_exception("Fewer than two state elements found.");
    }

    for (const auto& tNode : description->getChildren("transition")) {
        std::string name = text(tNode.get(), "name");
        const std::string targetName = text(tNode.get(), "target");
        if (name.empty()) {
            KS_LOG(KS_GENERAL, KS_DEV_WARN, "No name found for transition in branch " << branch);
            // A transition to cranking without a name becomes transition-to-cranking, which gives
            // the messages below something to show.
            name = "transition-to-" + targetName;
        }
        if (targetName.empty()) {
            KS_LOG(KS_GENERAL, KS_ALERT, "No target element in transition " << name << " in state branch " << branch);
            throw ks_exception("No target element in transition");
        }
        State_ptr target = findStateByName(targetName);
        if (!target) {
            const std::string message =
                "Unknown target state " + targetName + " in transition " + name + " in state branch " + branch;
            KS_LOG(KS_GENERAL, KS_ALERT, message);
            throw ks_exception(message);
        }
        const KSPropertyNode* conditionNode = tNode->getChild("condition", 0);
        if (!conditionNode) {
            KS_LOG(KS_GENERAL, KS_ALERT, "No condition element in transition " << name << " in state branch " << branch);
            throw ks_exception("No condition element in transition");
        }
        Transition_ptr transition = new Transition(name, target.get());
        transition->setTriggerCondition(ksReadCondition(root, conditionNode));
        // When this is false the machine may take the transition while already in the target: the
        // state is then left and entered again, with its bindings fired and its elapsed time
        // reset, on each step where the condition holds.
        transition->setExcludeTarget(tNode->getBoolValue("exclude-target", true));
        // Without source elements the set stays empty, which applicableForState() reads as any
        // state.
        for (const auto& sourceNode : tNode->getChildren("source")) {
            const std::string sourceName = sourceNode->getStringValue();
            State_ptr source = findStateByName(sourceName);
            if (!source) {
                const std::string message =
                    "Unknown source state " + sourceName + " in transition " + name + " in state branch " + branch;
                KS_LOG(KS_GENERAL, KS_ALERT, message);
                throw ks_exception(message);
            }
            transition->addSourceState(source.get());
        }
        for (const auto& b : bindingsOf(tNode.get(), "binding", root))
            transition->addBinding(b.get());
        addTransition(transition.get());
    }
}

void StateMachine::init()
{
    if (d->_initialised)
        return;
    if (d->_states.empty())
        throw ks_range_exception("StateMachine::init: no states defined");

    d->_currentStateIndex = d->_root->getChild("current-index", 0, true);
    d->_currentStateIndex->setIntValue(0);
    d->_currentStateName = d->_root->getChild("current-name", 0, true);
    d->_currentStateName->setStringValue("");
    // Listening starts after both nodes have been reset, so the reset does not arrive in
    // valueChanged() as a request to switch.
    d->_currentStateIndex->addChangeListener(d.get());
    d->_currentStateName->addChangeListener(d.get());
    d->_timeInStateProp = d->_root->getChild("elapsed-time-msec", 0, true);
    d->_timeInStateProp->setIntValue(0);

    // Enter the first state as a change without a state to leave.
    State* initial = d->_states.front().get();
    KS_LOG(KS_GENERAL, KS_INFO, "Initializing to state:" << initial->name());
    d->_listenerLockout = true;
    // The state is set directly and not through changeToState(), because addState() has already
    // made the first state current and a switch would fire its exit bindings.
    d->_currentState = initial;
    d->_timeInState.stamp();
    d->_currentStateName->setStringValue(initial->name());
    d->_currentStateIndex->setIntValue(0);
    d->_timeInStateProp->setIntValue(0);
    d->_listenerLockout = false;
    initial->fireEntryBindings();
    initial->fireUpdateBindings();
    d->computeEligibleTransitions();
    // Set last, so an update() reached from one of the first bindings returns at once, and a
    // binding that throws leaves the machine uninitialised.
    d->_initialised = true;
}

void StateMachine::shutdown()
{
    // A machine that was never initialised has no published nodes to detach from.
    if (d->_currentStateIndex)
        d->_currentStateIndex->removeChangeListener(d.get());
    if (d->_currentStateName)
        d->_currentStateName->removeChangeListener(d.get());
}

void StateMachine::update(double)
{
    if (!d->_initialised)
        return;  // nothing is published yet
    // Published before the conditions are tested, so a condition on elapsed-time-msec sees the
    // time of this step.
    d->_timeInStateProp->setIntValue(d->_timeInState.elapsedMSec());
    Transition* found = nullptr;
    for (Transition* t : d->_eligible) {
        if (!t->evaluate())
            continue;
        if (found)
            KS_LOG(KS_GENERAL, KS_WARN, "ambiguous transitions! " << t->name() << " or " << found->name());
        found = t;
    }
    // The switch waits until the loop is over because changeToState() rebuilds _eligible, the very
    // list being walked. It also means that all conditions are tested before a binding of the
    // switch can alter what they read.
    if (found) {
        KS_LOG(KS_GENERAL, KS_DEBUG, "firing transition:" << found->name());
        // Hold the transition: its bindings may change the machine.
        Transition_ptr hold = found;
        changeToState(found->target(), found);
    }
    // After a transition these run for the second time in this step, since changeToState() has
    // already fired them once for the new state. The current state is read afresh here, as
    // bindings may have switched it again.
    d->_currentState->fireUpdateBindings();
}

StateMachine::State_ptr StateMachine::state() const { return d->_currentState; }
KSPropertyNode* StateMachine::root() { return d->_root.get(); }

StateMachine::State_ptr StateMachine::createState(const std::string& name)
{
    if (findStateByName(name))
        throw ks_range_exception("duplicate state name");
    State_ptr state = new State(name);
    addState(state.get());
    return state;
}

StateMachine::Transition_ptr StateMachine::createTransition(const std::string& name, State* target)
{
    Transition_ptr transition = new Transition(name, target);
    addTransition(transition.get());
    return transition;
}

void StateMachine::addState(State* state)
{
    const bool first = d->_states.empty();
    d->_states.emplace_back(state);
    // The first state becomes current at once, so state() has an answer before init(); its entry
    // bindings still wait for init().
    if (first)
        d->_currentState = state;
}

// A transition added after init() is not tested until the eligible list is rebuilt at the end of
// the next switch.
void StateMachine::addTransition(Transition* transition) { d->_transitions.emplace_back(transition); }

StateMachine::State_ptr StateMachine::findStateByName(const std::string& name) const
{
    for (const auto& state : d->_states)
        if (state->name() == name)
            return state;
    KS_LOG(KS_GENERAL, KS_WARN, "unknown state:" << name);
    return {};
}

StateMachine::State_ptr StateMachine::stateByIndex(unsigned int index) const
{
    if (index >= d->_states.size())
        throw ks_range_exception("invalid state index, out of bounds");
    return d->_states[index];
}

// Compares addresses, not names; selectState() uses the -1 as its test for membership.
int StateMachine::indexOfState(State* state) const
{
    for (size_t i = 0; i < d->_states.size(); ++i)
        if (d->_states[i].get() == state)
            return static_cast<int>(i);
    return -1;
}

size_t StateMachine::numStates() const { return d->_states.size(); }

void StateMachine::selectState(State* state, bool onlyIfDifferent)
{
    if (indexOfState(state) < 0)
        throw ks_exception("Requested change to state not in machine");
    // With onlyIfDifferent false, selecting the current state leaves and enters it again, which
    // also restarts its elapsed time.
    if (onlyIfDifferent && state == d->_currentState.get())
        return;
    changeToState(state, nullptr);
}

void StateMachine::selectStateByName(const std::string& name, bool onlyIfDifferent)
{
    State_ptr state = findStateByName(name);
    if (!state)
        throw ks_range_exception("unknown state:" + name, std::string());
    selectState(state.get(), onlyIfDifferent);
}

// Performs the switch for both callers, update() with a transition and selectState() without one.
// Exit and transition bindings run while the old state is still current and published; entry and
// update bindings already see the new one.
void StateMachine::changeToState(State* state, Transition* transition)
{
    State_ptr next = state;  // bindings below may drop other handles
    State_ptr old = d->_currentState;
    if (old)
        old->fireExitBindings();
    KS_LOG(KS_GENERAL, KS_INFO,
           "Changing from state " << (old ? old->name() : std::string()) << " to state:" << next->name());
    if (transition)
        transition->fireBindings();

    d->_listenerLockout = true;
    d->_currentState = next;
    d->_timeInState.stamp();
    // Before init() there are no nodes to publish to, and the switch changes only the internal
    // state.
    if (d->_currentStateName) {
        d->_currentStateName->setStringValue(next->name());
        d->_currentStateIndex->setIntValue(indexOfState(next.get()));
        d->_timeInStateProp->setIntValue(0);
    }
    d->_listenerLockout = false;

    next->fireEntryBindings();
    next->fireUpdateBindings();
    // Done last and from _currentState, not from next: if a binding above switched the machine
    // again, the list still matches the state it ended in.
    d->computeEligibleTransitions();
}

} // namespace keelson
