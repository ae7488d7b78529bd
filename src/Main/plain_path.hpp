#pragma once
// Names taken from data files or properties that are looked up below one folder (a texture
// folder, the aircraft and data folders): such a name must stay inside it.

#include <string>

/// True when `name` is relative, has no ".." step and no drive or scheme (":"); an empty
/// name passes (it names the folder itself).
bool avIsPlainRelativePath(const std::string& name);
