#pragma once
// Property conditions for scripts: _createCondition(node[, root]) reads a condition from a
// configuration node in the XML condition language the rest of the program reads (the
// node's children AND-ed; property names resolved under the root, the global property
// tree by default) and gives a "Condition" object whose test() answers 1 or 0 from the
// properties at the moment of the call. Nodes are property-node ghosts (props.Node's
// _g), not props.Node objects.
//
// Threads: main thread only, inside the script system.

#include "keelson/ember/value.hpp"

struct emContext;

/// Registers the class "Condition" and puts _createCondition into the globals; returns nil.
emRef initEmberCondition(emRef globals, emContext* c);
