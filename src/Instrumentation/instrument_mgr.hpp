#pragma once
// "instrumentation": the group of the aircraft's instruments. At initialisation it reads the
// instrumentation file that "/sim/instrumentation/path" names (resolved through the aircraft
// folder and the resource providers, and read only where the read whitelist allows) and
// makes one member per top-level element, chosen by the element's name from the table of
// instrument kinds (instrument_kinds.hpp), named
//
//   "instrument-" + position + "-" + (the element's "name", else its element name)
//   + "[" + number + "]" when its "number" is above 0
//
// (the position counts every child of the file's root, unknown ones too). The cockpit
// displays' elements ("radar", "groundradar", "air-ground-radar", "navigation-display") are
// left to their own manager without a word. When the file has no "gps" element a default
// GPS is added as "gps[0]". Then every member is initialised; from then on it is an ordinary
// subsystem group updating its members in file order.
//
// Errors: no path property (a warning; no instruments at all, not even the GPS), a missing or
// refused file (an alert; the same), an unreadable file or an instrument that throws (an
// alert; the members made before it stay, the default GPS is still added), an unknown
// element (an alert; skipped). No exception leaves init.
//
// Threads: main thread only; it lives in the fdm group after "systems" and before the
// autopilots.

#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

class AVInstrumentMgr : public KSSubsystemGroup
{
public:
    static const char* staticSubsystemClassId() { return "instrumentation"; }

    AVInstrumentMgr() = default;
    ~AVInstrumentMgr() override;

    void init() override;
    /// All of init in one step.
    int incrementalInit() override;

    /// Creates and adds the instruments of the root's children, in document order.
    void build(KSPropertyNode* root);
    /// Whether build met a "gps" element.
    bool hasExplicitGps() const { return _explicitGps; }

private:
    bool _explicitGps = false;
};
