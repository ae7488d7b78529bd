#pragma once
// What the guidance controllers read of a flight-plan waypoint: its kind ("basic", "navaid",
// "offset-navaid", "runway", "hold", "hdgToAlt", "dmeIntercept", "radialIntercept", "vectors",
// "discontinuity", "via"), ident, position (for the intercept kinds the navaid or DME station
// they refer to), flags and altitude restriction, and the values of the procedure kinds. The
// flight plan's waypoints hand the controllers one of these; the tests and the probe make
// their own.
//
// Threads: the host's thread.

#include "src/Airports/runways.hpp"

#include "keelson/math/geod.hpp"
#include "keelson/threads/referenced.hpp"

#include <string>

namespace aerovane {

class RNAVWaypt : public KSReferenced
{
public:
    /// Flag bits, as the flight plan's waypoints have them.
    enum Flag : unsigned { OVERFLIGHT = 8, MISSED_APPROACH = 32, DYNAMIC = 64 };
    /// Altitude restriction codes.
    enum Restriction : int { RESTRICT_NONE = 0, RESTRICT_AT = 1, RESTRICT_ABOVE = 2, RESTRICT_BELOW = 3,
                             RESTRICT_MACH = 4, RESTRICT_DELETE = 5, RESTRICT_COMPUTED = 6, RESTRICT_COMPUTED_MACH = 7 };

    RNAVWaypt(std::string type, std::string ident, const KSGeod& position)
        : _type(std::move(type)), _ident(std::move(ident)), _position(position)
    {
    }
    // Kinds of waypoint may add what they stand on.
    virtual ~RNAVWaypt() = default;

    const std::string& type() const { return _type; }
    const std::string& ident() const { return _ident; }
    const KSGeod& position() const { return _position; }
    /// True when any bit of the mask is set.
    bool flag(unsigned mask) const { return (_flags & mask) != 0; }
    void setFlag(unsigned mask, bool on = true) { _flags = on ? _flags | mask : _flags & ~mask; }
    int altitudeRestriction() const { return _restriction; }
    double altitudeFt() const { return _altitudeFt; }
    void setAltitude(double feet, int restriction)
    {
        _altitudeFt = feet;
        _restriction = restriction;
    }

    // A hold: the inbound course (degrees true) ending at the fix, the turn direction, and the
    // leg's time in seconds or, with "is-distance", its length in nm.
    double inboundRadialDeg = 0;
    bool rightHanded = true;
    bool isDistance = false;
    double timeOrDistance = 0;
    // Intercepts and heading legs, degrees magnetic; the DME distance in nm.
    double courseDeg = 0;
    double radialDeg = 0;
    double dmeDistanceNm = 0;
    double headingDeg = 0;
    // A runway waypoint's runway; may be none.
    KSSharedPtr<AVRunway> runway;

private:
    std::string _type, _ident;
    KSGeod _position;
    unsigned _flags = 0;
    int _restriction = RESTRICT_NONE;
    double _altitudeFt = 0;
};

using RNAVWayptRef = KSSharedPtr<RNAVWaypt>;

} // namespace aerovane
