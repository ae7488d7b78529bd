#pragma once
// Named starting states of the user's aircraft. An aircraft's -set file may hold any number
// of /sim/state nodes, each with one or more "name" children and one "overlay" subtree laid
// out like the property tree from its root. The user picks one by name in
// /sim/aircraft-state (the --state option); once the -set file is read, the start-up copies
// that state's overlay over the tree, so every subsystem starts from the overlaid values.
//
// The start-up reaches applyInitialState through the aircraft resolution's hook
// (avSetInitialStateHook); the program's entry installs it.
//
// Threads: main thread.

#include "keelson/props/props.hpp"

#include <string>

/// The first /sim/state node, in child order, with a "name" child equal to `name` (exact,
/// case-sensitive); null when there is none.
KSPropertyNode* findInitialState(const std::string& name);
bool hasInitialState(const std::string& name);

/// Copies the overlay of the state named by /sim/aircraft-state over the global tree; nothing
/// when that name is empty. A name no state carries is logged and shown to the user, and the
/// start goes on without an overlay. A state without an overlay changes nothing.
void applyInitialState();
