#pragma once
// An autopilot (or a set of property rules): a subsystem group whose members are the
// components built from the children of one configuration tree, in document order:
//
//   <PropertyList>
//     <property-root>/autopilot/internal</property-root>   paths of the components below it
//     <property value="2.5">controls/x</property>          made, and set when given a value
//     <pid-controller>...</pid-controller>
//     <filter>...</filter>
//     <state-machine>...</state-machine>
//   </PropertyList>
//
// The component forge maps element names (pid-controller, pi-simple-controller,
// predict-simple, filter, logic, flipflop, state-machine) to factories. Unnamed components
// are called "unnamed_component_" and their position; a repeated name gets "_0", "_1", ...
// Each component's `update-interval-secs` is its minimum interval in the group.
//
// The autopilot's root node (its entry under /sim/systems) carries `serviceable`, tied
// while bound: while false nothing runs. A step not above the smallest normal double (a
// paused simulation) runs nothing either. The root node's own `property-root` and
// `property` entries win over the file's, so one file can run against several branches.
//
// Hot path: update() walks a list of its own, one pointer per member, without the per-member
// clock and statistics of a subsystem group (a component is a few arithmetic operations, a
// clock read is more); the autopilot's own time is taken by the group that runs it. A
// component that runs every frame is called straight through the step it keeps on the
// line its step reads (Component::keepStep) while it is neither suspended nor has failed:
// the member's record (its interval, carried time and failure count) would change nothing.
// Any other member, and a component from its first suspension or failure on, runs through
// its record as a group runs it; a failure is handed to the record, which logs, counts and
// suspends as for any member. The list is taken again after members are added or removed
// between frames; a member does not remove members from its own update.
//
// Errors: unknown elements are logged (bulk) and skipped; exceptions of a component's
// configuration (ks_exception, or a malformed path thrown as text by the property tree)
// pass out of the constructor to the loader.
//
// Threads: main thread only.

#include "src/Autopilot/component.hpp"

#include "keelson/structure/state_machine.hpp"
#include "keelson/structure/subsystem.hpp"

#include <string>
#include <vector>

namespace AVXMLAutopilot {

/// Makes one component from its configuration element.
template <class TBase>
class FunctorBase
{
public:
    virtual ~FunctorBase() = default;
    virtual TBase* create(KSPropertyNode* propertyRoot, const KSPropertyNode* configNode) = 0;
};

template <class TClass, class TBase>
class CreateAndConfigureFunctor : public FunctorBase<TBase>
{
public:
    TBase* create(KSPropertyNode* propertyRoot, const KSPropertyNode* configNode) override
    {
        TClass* component = new TClass;
        component->configure(propertyRoot, configNode);
        return component;
    }
};

/// A state machine read from its element, advanced each frame; always enabled.
class StateMachineComponent : public Component
{
public:
    StateMachineComponent(const KSPropertyNode* element, KSPropertyNode* propertyRoot);

    using Component::update;
    void update(bool firstTime, double dt) override;

    keelson::StateMachine* stateMachine() const { return _machine.get(); }

private:
    KSSharedPtr<keelson::StateMachine> _machine;
};

/// The forge's factory for an element name; null when the forge does not hold it.
FunctorBase<Component>* componentFactory(const std::string& elementName);

class Autopilot : public KSSubsystemGroup
{
public:
    Autopilot(KSPropertyNode* rootNode, const KSPropertyNode* configNode = nullptr);
    ~Autopilot() override;

    void bind() override;
    void unbind() override;
    void update(double dt) override;

    /// Adds the component under its name, made unique within this autopilot.
    void addComponent(Component* component, double updateInterval);

    using KSSubsystemGroup::set_subsystem;
    void set_subsystem(const std::string& name, const KSSharedPtr<KSSubsystem>& subsystem,
                       double minTimeSec = 0) override;
    void clearSubsystems() override;

    const std::string& getName() const { return _name; }
    void setName(const std::string& name) { _name = name; }
    bool isServiceable() const { return _serviceable; }
    void setServiceable(bool serviceable) { _serviceable = serviceable; }
    KSPropertyNode* propertyRoot() const { return _propertyRoot.get(); }

private:
    std::string _name = "unnamed autopilot";
    KSSharedPtr<KSPropertyNode> _rootNode;
    KSSharedPtr<KSPropertyNode> _propertyRoot;
    KSPropertyNode* _serviceableNode = nullptr;

    /// One member as update() runs it: the component called straight through its kept
    /// step (Component::walkStep), or (null) the record (in _runMembers at the same position).
    using Entry = Component*;
    void takeMembers();
    /// The component of `entry` threw what a group catches: `member`, its record, takes it over.
    [[gnu::cold, gnu::noinline]] void failed(Entry& entry, Member& member, double dt);

    // What update() reads of the autopilot, on one line.
    bool _serviceable = true;
    bool _runStale = true;
    std::vector<Entry> _run;          // the members in order
    std::vector<Member*> _runMembers; // their records
};

} // namespace AVXMLAutopilot
