#pragma once
// Helpers the aircraft systems share while they read their configuration: the checked number
// of a configuration child, the system's own node under "/systems", and the resolution of a
// file a system names.
//
// A configuration value that is not a number is logged with the file and the element and the
// default is used instead; a file named by a property resolves only through the resource
// providers (the aircraft folder first) and must pass the read whitelist.
//
// Threads: main thread only.

#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"

#include <string>

namespace avsystems {

/// Where a configuration element came from, for messages: the file and the element's path.
std::string describe(const std::string& source, const KSPropertyNode* element);

/// The child's value as a double; `fallback` when the child is missing, and when its text is
/// not a number (then logged in the "systems" class with `source` and the element).
double number(const KSPropertyNode* element, const char* child, double fallback, const std::string& source);
int integer(const KSPropertyNode* element, const char* child, int fallback, const std::string& source);

/// The node "/systems/" + name with index `number` (index 0 is the unindexed node), created.
KSPropertyNode* systemRoot(const std::string& name, int number);

/// The file that the aircraft-relative `text` names, found through the resource providers
/// and allowed by the read whitelist; the null path otherwise. A file found but outside the
/// allowed folders is logged (class systems, alert) with `what` and refused.
KSPath resolveSystemFile(const std::string& text, const char* what);

} // namespace avsystems
