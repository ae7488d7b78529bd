#pragma once
// Subsystems by name: the factory of the subsystem types that scripts, bindings and dialogs
// may create at run time, the group names, and the six commands that add, remove, query,
// re-initialise, suspend and resume subsystems of the running simulator's manager.
//
// Factory names are matched exactly. Types whose code has not arrived yet are made as
// placeholders (subsystem_placeholders.hpp) under the same name, with a line in the log.
// A type whose code lives in a library of its own is made only by that library's
// registration: when the program does not link it, the name is an error (an alert and
// ks_exception), so that a start-up or an option naming it ends the run with status 1
// instead of running a silent placeholder. Tests that link a part of the program allow
// placeholders for what they leave out (avAllowUnlinkedSubsystems).
//
// Threads: main thread only.

#include "src/Main/globals.hpp"

#include "keelson/structure/subsystem.hpp"
#include "keelson/threads/referenced.hpp"

#include <string>
#include <vector>

/// A new, unbound, uninitialised subsystem of the type registered under `name`; throws
/// ks_range_exception "unknown subsystem:<name>" for any other name, and ks_exception
/// "no maker linked for subsystem:<name>" for a table name whose library is not linked.
KSSharedPtr<KSSubsystem> avCreateSubsystemByName(const std::string& name);

/// The subsystem that a library registers under `name` (its class `className`); without
/// the library linked, avRefuseUnlinkedSubsystem, then (where allowed) a placeholder.
KSSharedPtr<KSSubsystem> avCreateRegisteredSubsystem(const std::string& name, const std::string& className);

/// The rule for a subsystem whose library the program does not link: an alert and
/// ks_exception "no maker linked for subsystem:<name>", or, where allowed, a warning (the
/// caller then makes its stand-in).
void avRefuseUnlinkedSubsystem(const std::string& name, const std::string& className);

/// Whether names of libraries the program does not link are made as placeholders; off
/// unless a test that links a part of the program turns it on.
void avAllowUnlinkedSubsystems(bool allow);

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
