#pragma once
// The user-settings autosave: every property carrying the user-archive attribute persists
// between runs in "autosave_<major>_<minor>.xml" in the user's home folder. The loading,
// saving and migration steps are members of AVGlobals; this header adds the blacklist that
// keeps settings of older releases out of a migration.
//
// Blacklist patterns are matched against full node paths with every index
// (/sim[0]/rendering[0]/quality[0]): "*" after "[" matches digits, any other "*" letters
// and "-", and a pattern matches every path that begins with what it describes.
//
// Threads: main thread only.

#include "keelson/props/props.hpp"

#include <string>
#include <vector>

/// Removes every node below `node` (and the node itself) whose path matches a pattern.
void removeBlacklistedNodes(KSPropertyNode* node, const std::vector<std::string>& patterns);
