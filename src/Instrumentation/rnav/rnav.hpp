#pragma once
// The host interface of the lateral guidance controllers (WayptController and its family):
// a controller is made for one waypoint and a host, and asks the host, through this interface
// only, for the aircraft's state and the host's settings whenever it needs them. The GPS is
// the host in the simulator; the tests have a host of their own.
//
// LegData is how a finished leg reports its end, so that the next leg's controller can carry
// on a fly-by turn.
//
// Every operation is a query; a controller may call any of them at any time. A controller
// holds its host by reference and never destroys it.
//
// Threads: the host's thread (the main loop).

#include "keelson/math/geod.hpp"

#include <utility>

namespace aerovane {

class RNAV
{
public:
    /// How a leg ended. A default record is invalid.
    struct LegData {
        KSGeod position;          // where the leg ended: the waypoint it led to
        bool flewBy = false;      // ended in a fly-by turn rather than over the waypoint
        KSGeod turnCentre;        // that turn's centre
        double turnRadiusM = 0;   // its radius
        double turnAngleDeg = 0;  // its signed angle, positive right
        bool valid = false;       // the record describes a real leg
    };

    virtual KSGeod aircraftPosition() const = 0;
    /// True ground track, degrees.
    virtual double groundTrackDeg() const = 0;
    virtual double groundSpeedKts() const = 0;
    virtual double verticalSpeedFpm() const = 0;
    /// East positive: true = magnetic + variation.
    virtual double magneticVariationDeg() const = 0;
    /// The crew's course (OBS), degrees magnetic.
    virtual double selectedMagCourseDeg() const = 0;
    /// Whether controllers may anticipate turns.
    virtual bool flyByEnabled() const { return false; }
    /// Below this distance to the waypoint it counts as reached, metres.
    virtual double overflightDistanceM() const = 0;
    /// Within this distance beyond the overflight distance the angle test applies, metres.
    virtual double overflightArmDistanceM() const = 0;
    /// The bearing to an armed waypoint may stray this far from the leg course before it
    /// counts as passed, degrees.
    virtual double overflightArmAngleDeg() const = 0;
    /// How the leg before the current one ended; invalid by default.
    virtual LegData previousLegData() const { return {}; }
    /// The course of the leg after the current one (degrees true) and whether there is one.
    virtual std::pair<bool, double> nextLegCourse() const { return {false, 0.0}; }
    /// The radius of the host's standard turn at a ground speed, nautical miles.
    virtual double turnRadiusNm(double groundSpeedKts) const = 0;

    /// The standard turn's radius at the current ground speed.
    double currentTurnRadiusNm() const { return turnRadiusNm(groundSpeedKts()); }

protected:
    // Never destroyed through this interface.
    ~RNAV() = default;
};

} // namespace aerovane
