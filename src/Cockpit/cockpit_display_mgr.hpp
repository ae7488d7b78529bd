#pragma once
// The subsystem "cockpit-displays": the group that makes the aircraft's display instruments
// (weather radar, ground radar, air-ground radar, navigation display) from the aircraft's
// instrumentation file ("/sim/instrumentation/path") during its own init and updates them in
// creation order. The instrument manager reads the same file and makes the other
// instruments; each passes over what the other makes.
//
// Each element of the file's root is counted (i from 0, every element), and a display
// element becomes the member "instrument-<i>-<name>", with "[<number>]" appended for a
// "number" above 0; "name" defaults to the element's own name.
//
// Errors: no path set (warning), a missing file (developer alert) and a file that cannot be
// read (alert with the reader's message) are logged; the members made before a failure stay
// and are initialised.
//
// Threads: main thread only.

#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <string>
#include <vector>

namespace aerovane {

class CockpitDisplayManager : public KSSubsystemGroup
{
public:
    static const char* staticSubsystemClassId() { return "cockpit-displays"; }

    CockpitDisplayManager();
    ~CockpitDisplayManager() override;

    void init() override;
    int incrementalInit() override;
    /// Makes a member of each display element below `root`.
    void build(KSPropertyNode* root);

    const std::vector<std::string>& displayNames() const { return _displays; }

private:
    std::vector<std::string> _displays;
};

} // namespace aerovane
