#pragma once
// The "props" module: scripts work on single property nodes through property-node ghosts
// (ghost type "prop", each holding one counted reference to its node) and 31 native
// functions whose names begin with an underscore. Each takes a ghost and an argument
// vector and does one thing to the node; the node class scripts use (props.Node, with
// props.wrapNode) is script code built on them (data/Ember/props.emb).
//
// Misuse is a script runtime error with a fixed text; path errors of the property tree
// become script errors carrying the tree's text. Nothing here throws into the interpreter.
//
// Threads: the functions run on the thread of the calling script (the main thread). A
// ghost's reference may be dropped on the collector's thread; a node whose last reference
// goes there is destroyed later, on the main thread, with the other collected host objects.

#include "keelson/ember/value.hpp"
#include "keelson/props/props.hpp"

#include <string>

struct emContext;

extern emGhostType propNodeGhostType;

/// A new ghost holding a reference to the node; nil for null and for a node no counted
/// reference holds (one on a caller's stack).
emRef propNodeGhostCreate(emContext* c, KSPropertyNode* node);
/// The node of a property-node ghost (no reference taken), else null.
KSPropertyNode* ghostToPropNode(emRef value);
/// A new hash with one entry per function of the module, in table order.
emRef avMakePropsModule(emContext* c);

/// Children a single _addChildren call may create.
inline constexpr double kMaxAddedChildren = 1e6;

/// The refusal a value meets before a script stores it in `node`; empty when it may be
/// stored. Refused: a number that is infinite, and a text that reads as a number that is
/// not finite ("nan", "inf", "1e999") where the node holds a floating-point number or no
/// value yet (a text node keeps any text). NaN numbers are the caller's own earlier check.
/// The text names `function`, the value and the node's path.
std::string avNonFiniteRefusal(const char* function, const KSPropertyNode* node, emRef value);

