#pragma once
// The scripts' view of the package system: the classes "PackageRoot", "Catalog",
// "Package" and "Install", and the module "pkg" whose member "root" is the package root.
// Members are read-only and computed at each read; lists come back as new vectors.
//
// Script functions given as install callbacks are kept by the install (or the package)
// they were given to. One that runs at once inside its method call fails that call; one
// that runs later, from a download's progress or end, has its error logged, and the
// download and the frame go on.
//
// Threads: main thread only.

#include "keelson/props/props.hpp"

namespace ember {
class Hash;
}

/// Registers the four classes anew and, when a package root exists and the script system
/// runs, replaces the module "pkg" of the global namespace.
void avInitPackageScripting();

/// The search filter a script's hash stands for: "name", "description", "rating-..."
/// (numbers), "tags" (a vector of texts) and "installed"; other keys are logged and left
/// out. Throws ember::bad_ember_cast ("Not a number", "Not a vector") for values of the
/// wrong kind.
KSPropertyNode_ptr avSearchFilterFromHash(const ember::Hash& hash);
