#pragma once
// The script module "os.path": path objects (ghosts of the class "os.path") that scripts
// split, join and query, and through which they create folders, remove and rename files.
// Every path object carries one access check: only absolute paths are accepted, and reading
// or writing further needs the program's read or write whitelist to allow the path. The
// check is made by the path itself before it reports or performs a read or write; the
// existence, kind and modification time of any path are answered unchecked, as are the
// text members. A refused or failed file operation returns its failure value and is logged.
//
// Threads: main thread only, inside the script system.

#include "keelson/ember/value.hpp"
#include "keelson/misc/path.hpp"

struct emContext;

/// The access check of script paths: nothing for a relative path (logged), else what the
/// read and write whitelists allow.
KSPath::AccessRights emberPathPermissions(const KSPath& path);

/// A new path object for the path's text, with the access check and no cached status.
emRef makePathGhost(emContext* c, const KSPath& path);

/// Registers the class "os.path" and puts the module "os.path" (new, desktop,
/// standardLocation) into the globals, replacing any "os"; returns nil.
emRef initEmberKSPath(emRef globals, emContext* c);
