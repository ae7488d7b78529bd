#pragma once
// The add-ons as scripts see them: the class "addons.Addon" (read-only members for every
// field of the record, methods createStorageDir and resourcePath) and the module "addons"
// (registeredAddons, isAddonRegistered, loadedAddons, isAddonLoaded, getAddon and the
// version constructor AddonVersion.new), with the classes of versions and contacts.
//
// Threads: main thread only, inside script calls.

#include "keelson/ember/value.hpp"

struct emContext;

namespace aerovane::addons {

/// Puts the module "addons" into the script globals and registers the add-on classes.
void initEmberAddons(emRef globals, emContext* c);

} // namespace aerovane::addons
