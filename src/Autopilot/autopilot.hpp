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
// clock read is more); the autopilot's own time is taken by the group that runs it. Each
// member is called through the step its component keeps on the line the step reads
// (Component::keepStep), with no test between two calls: a component that runs every frame
// is its own entry while it is neither suspended nor has failed (the member's record, its
// interval, carried time and failure count, would change nothing); any other member, and a
// component from its first suspension or failure on, has for its entry a stand-in whose
// step runs the member's record as a group runs it. A suspension moves the component to
// its record at once (the group's memberSuspensionChanged()), also in the middle of a walk,
// so that the record carries the time of each frame the component is suspended in when its
// turn comes; a failure is handed to the record, which logs, counts and suspends as for any
// member. The list is taken again after members are added, replaced or removed between
// frames; a member does not remove members from its own update.
//
// Errors: unknown elements are logged (bulk) and skipped; exceptions of a component's
// configuration (ks_exception, or a malformed path thrown as text by the property tree)
// pass out of the constructor to the loader.
//
// Threads: main thread only.

#include "src/Autopilot/component.hpp"

#include "keelson/structure/state_machine.hpp"
#include "keelson/structure/subsystem.hpp"

#include <cstdint>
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
    bool isServiceable() const { return !(_hold & Unserviceable); }
    void setServiceable(bool serviceable)
    {
        _hold = uint8_t(serviceable ? _hold & ~Unserviceable : _hold | Unserviceable);
    }
    KSPropertyNode* propertyRoot() const { return _propertyRoot.get(); }

private:
    std::string _name = "unnamed autopilot";
    KSSharedPtr<KSPropertyNode> _rootNode;
    KSSharedPtr<KSPropertyNode> _propertyRoot;
    KSPropertyNode* _serviceableNode = nullptr;

    /// A member's stand-in in the walk: its step runs the member's record.
    class RecordStep;
    /// One member as update() runs it: the component itself, called through its kept step
    /// (Component::walkStep), or the member's RecordStep (in _records at the same position).
    using Entry = Component*;
    void takeMembers();
    /// The entry at `at` threw what its step let out: a component's failure goes to its
    /// record as a group's member's would; a record's own passes on.
    [[gnu::cold, gnu::noinline]] void failed(Entry* at, double dt);
    /// Runs the record of a component whose step has just thrown what a group catches.
    static void handOver(Member& member, double dt);

    void memberSuspensionChanged(KSSubsystem& member) override;
    void memberRecordRemoved() override;

    /// What holds update() from walking the list as it is: the autopilot is not serviceable,
    /// or the list is to be taken again. A frame tests both with one read.
    enum : uint8_t { Unserviceable = 1, Stale = 2 };

    // What update() reads of the autopilot, on one line.
    uint8_t _hold = Stale;
    std::vector<Entry> _run;                      // the members in order
    std::vector<KSSharedPtr<RecordStep>> _records; // their records' stand-ins
};

} // namespace AVXMLAutopilot
