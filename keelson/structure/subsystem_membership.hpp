#pragma once
// A process-wide count of the changes to which subsystem a name stands for: it moves whenever
// a subsystem leaves a group or is replaced in one (in any manager, nested groups included)
// and when a manager goes. A pointer a caller found by name (KSSubsystemMgr::get_subsystem)
// while the count stays the same is still the one that manager would hand out, so a caller
// on a hot path may keep it instead of asking by name each time.
//
// Threads: the count is read and moved atomically; subsystems change on the main thread.

#include <cstdint>

namespace keelson {

uint64_t subsystemMembershipGeneration();
void noteSubsystemMembershipChange();

} // namespace keelson
