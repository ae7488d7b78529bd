#pragma once
// Subsystems by name: the factory of the subsystem types that scripts, bindings and dialogs
// may create at run time, the group names, and the six commands that add, remove, query,
// re-initialise, suspend and resume subsystems of the running simulator's manager.
//
// Factory names are matched exactly. Types whose code has not arrived yet are made as
// placeholders (subsystem_placeholders.hpp) under the same name.
//
// Threads: main thread only.

#include "src/Main/globals.hpp"

#include "keelson/structure/subsystem.hpp"
#include "keelson/threads/referenced.hpp"

#include <string>
#include <vector>

/// A new, unbound, uninitialised subsystem of the type registered under `name`; throws
/// ks_range_exception "unknown subsystem:<name>" for any other name.
KSSharedPtr<KSSubsystem> avCreateSubsystemByName(const std::string& name);

/// The factory's names in table order.
std::vector<std::string> avSubsystemFactoryNames();

/// "init" 0, "general" 1, "fdm" 2, "post-fdm" 3, "display" 4, "sound" 5 (exact match); any
/// other name is logged ("unrecognized subsystem group:") and gives general.
int avSubsystemGroupFromName(const std::string& name);

/// Registers "add-subsystem", "remove-subsystem", "subsystem-running", "reinit", "suspend"
/// and "resume" with the process-wide command manager; once per process.
void avRegisterSubsystemCommands();

/// Makes a T with its default constructor and adds it under T's own name to `group` of the
/// global state's manager. Returns the new subsystem (the manager holds it).
template <class T>
T* avCreateAndAddSubsystem(int group, double minInterval = 0.0)
{
    KSSharedPtr<T> subsystem(new T);
    theGlobalState->addSubsystem(T::staticSubsystemClassId(), subsystem.get(), group, minInterval);
    return subsystem.get();
}
