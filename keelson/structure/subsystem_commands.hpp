#pragma once
// Commands that add, remove, query, reinitialise, suspend and resume subsystems by name,
// working on the process-wide subsystem manager. The table is not registered by itself:
// a program registers it (registerSubsystemCommands) unless it provides commands of its
// own under the same names.
//
// Threads: main thread only.

#include "keelson/structure/command_mgr.hpp"

namespace keelson {

struct SubsystemCommand
{
    const char* name;
    KSCommandMgr::command_t handler;
};

/// "add-subsystem", "remove-subsystem", "subsystem-running", "reinit", "suspend", "resume".
extern const SubsystemCommand subsystemCommands[6];

/// Registers the six commands; throws ks_exception when one of the names is taken.
void registerSubsystemCommands(KSCommandMgr& mgr);

} // namespace keelson
