#pragma once
// Bindings: the unit by which configuration attaches behaviour to an event. A binding names
// a command, carries the node the command receives as its arguments and may carry a
// condition that must hold for it to fire:
//
//   <binding>
//     <command>property-toggle</command>
//     <property>/controls/gear/gear-down</property>
//     <condition> <property>/sim/signals/fdm-initialized</property> </condition>
//   </binding>
//
// Read from a configuration node, the binding's argument node is that node itself, shared
// with the configuration tree: values that firing writes into it ("setting", "offset", the
// children of a parameter node) stay there for later firings.
//
// The command is looked up by name in the command manager at every firing, so a command
// registered or replaced after the binding was read is found at the next firing. Failures
// never escape: an unknown command, a command answering false and a command throwing a
// ks_exception are logged and answer false. (Exceptions outside that family pass.)
//
// Threads: read and fired on the owner's thread (the main thread); no locks.

#include "keelson/props/condition.hpp"
#include "keelson/props/props.hpp"

#include <string>
#include <vector>

class KSBinding : public KSConditional
{
public:
    /// No command, a new argument node of its own, no root, no condition.
    KSBinding();
    /// That command, no argument node, no root, no condition.
    explicit KSBinding(const std::string& commandName);
    /// Reads the binding from a configuration node (see read).
    KSBinding(KSPropertyNode* node, KSPropertyNode* root);
    ~KSBinding() override;

    const std::string& getCommandName() const { return _command_name; }
    KSPropertyNode* getArg() { return _arg.get(); }
    const KSPropertyNode* getArg() const { return _arg.get(); }
    KSPropertyNode* getRoot() const { return _root.get(); }

    /// (Re)configures: condition from the `condition` child, command from `command` (an
    /// empty name is logged), argument node = the configuration node, root = `root`.
    void read(KSPropertyNode* node, KSPropertyNode* root);
    /// Drops the argument, root and cached setting nodes; name and condition stay.
    void clear();

    /// When the condition holds: runs the command. False when it does not or the command fails.
    bool fire();
    /// Writes `setting` into the argument node's "setting" (fetched once and cached), then runs.
    bool fire(double setting);
    /// Writes offset / max into the argument node's "offset", then runs.
    bool fire(double offset, double max);
    /// Copies the parameter node's values and children into the argument node, then runs.
    bool fire(const KSPropertyNode* params);
    /// Runs the command without testing the condition.
    bool innerFire() const;

private:
    std::string _command_name;
    KSSharedPtr<KSPropertyNode> _arg;  // the configuration node a binding was read from
    KSSharedPtr<KSPropertyNode> _setting;
    KSSharedPtr<KSPropertyNode> _root;
};

using KSBinding_ptr = KSSharedPtr<KSBinding>;
using KSBindingList = std::vector<KSBinding_ptr>;

/// One binding per node, in order.
KSBindingList readBindingList(const PropertyList& nodes, KSPropertyNode* root);
/// Fires every binding whose condition holds, in order, copying `params` (when given) into
/// each one's argument node first.
void fireBindingList(const KSBindingList& bindings, const KSPropertyNode* params = nullptr);
/// As fire(offset, max) for every binding whose condition holds.
void fireBindingList(const KSBindingList& bindings, double offset, double max);
bool anyBindingEnabled(const KSBindingList& bindings);
void clearBindingList(const KSBindingList& bindings);
