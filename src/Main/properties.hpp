#pragma once
// AVProperties, the "properties" subsystem: publishes as properties what other parts
// compute, so that scripts, dialogs, protocols and saved flights can read it.
//
//   tied, computed when read   /sim/time/gmt (writable: moves the simulated clock through
//                              the time warp), /sim/time/gmt-string, /sim/time/elapsed-sec,
//                              /position/latitude-string and longitude-string,
//                              /sim/logging/priority and classes, /sim/freeze/master
//   written by update          /sim/time/utc/... and /sim/time/real/... fields, the local
//                              offset, /orientation/heading-magnetic-deg and
//                              track-magnetic-deg
//
// Threads: main thread only; the getters are called by the tree on the thread that reads.

#include "keelson/props/tiedpropertylist.hpp"
#include "keelson/structure/subsystem.hpp"

class AVProperties : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "properties"; }

    AVProperties();
    ~AVProperties() override;

    void init() override {}
    void bind() override;
    void unbind() override;
    /// Writes the time fields and the magnetic heading and track; dt is not used.
    void update(double dt) override;

    /// The master freeze flag (process-wide: it outlives the subsystem).
    static bool isFrozen();

private:
    TiedPropertyList _tiedProperties;

    KSPropertyNode_ptr _offset;
    KSPropertyNode_ptr _uyear, _umonth, _uday, _uhour, _umin, _usec, _uwday, _udsec;
    KSPropertyNode_ptr _ryear, _rmonth, _rday, _rhour, _rmin, _rsec, _rwday;
    KSPropertyNode_ptr _headingMagnetic, _trackMagnetic, _magVar, _trueHeading, _trueTrack;
};
