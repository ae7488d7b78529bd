#pragma once
// "systems": the group of the aircraft's simulated systems. The aircraft names one systems
// file through "/sim/systems/path"; at construction the group makes one member for each
// system element of that file, in file order, named by kind and position (the element's
// index among all children of the file's root, unknown elements counted too):
//
//   "electrical"                   AVElectricalSystem   "electrical" + position
//   "pitot", "static", "vacuum"    PitotSystem, ...     "system" + position
//
// From then on it is an ordinary subsystem group. The file resolves through the resource
// providers (the aircraft folder first) and the read whitelist only. Without a systems file
// there are no systems at all.
//
// Threads: main thread only; it lives in the fdm group after the flight model.

#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <string>

class AVSystemMgr : public KSSubsystemGroup
{
public:
    static const char* staticSubsystemClassId() { return "systems"; }

    /// Reads the file that "/sim/systems/path" names and creates the members.
    AVSystemMgr();
    /// Creates the members from an already read systems file (`source` names it in messages);
    /// used by tools that read the file themselves.
    AVSystemMgr(const KSPropertyNode* root, const std::string& source);

    /// One member per known child of `root`; unknown ones are logged and skipped. Always true.
    bool createSystems(const KSPropertyNode* root, const std::string& source = "");
};
