#pragma once
// The eleven kinds of waypoint. Each has a constructor taking only the owner (the factory's,
// filled afterwards from a node) and, except the discontinuity, a full one. Five kinds have no
// fixed position of their own (heading to altitude, DME intercept, radial intercept, radar
// vectors, discontinuity): they carry the `dynamic` flag and the route path computes where
// they lie from the waypoint before them.
//
// Angles are degrees (true for offsets and runway headings, magnetic for the in-flight legs),
// distances nautical miles, positions radians as KSGeod keeps them.
//
// Threads: the main thread. Errors: reads log their reason (autopilot/warn) and give false.

#include "src/Navaids/route/waypt.hpp"

#include <string>

class AVAirport;
class AVRunway;

namespace aerovane {

class Airway;

/// A plain position with a name (a user waypoint, a coordinate of a route string).
class BasicWaypt : public Waypt
{
public:
    explicit BasicWaypt(RouteBase* owner);
    BasicWaypt(const KSGeod& pos, const std::string& ident, RouteBase* owner);

    KSGeod position() const override { return _pos; }
    std::string ident() const override { return _ident; }
    bool hasIdent(std::string_view text) const override { return _ident == text; }
    bool answersFromItself() const override { return true; }
    std::string type() const override { return "basic"; }
    /// The position in ICAO route form ("5130N00005W").
    std::string icaoDescription() const override;
    bool initFromProperties(const KSPropertyNode* node) override;
    void writeToProperties(WayptKeys& node) const override;

protected:
    KSGeod _pos;
    std::string _ident;
};

/// A holding pattern at a position: inbound radial, turn direction and leg length (seconds,
/// or nautical miles when isDistance).
class Hold : public BasicWaypt
{
public:
    explicit Hold(RouteBase* owner);
    Hold(const KSGeod& pos, const std::string& ident, RouteBase* owner);

    std::string type() const override { return "hold"; }
    double headingRadialDeg() const override { return _bearing; }
    bool initFromProperties(const KSPropertyNode* node) override;
    void writeToProperties(WayptKeys& node) const override;

    void setHoldRadial(double degrees) { _bearing = degrees; }
    void setHoldDistance(double nm);
    void setHoldTime(double seconds);
    void setLeftHanded() { _righthanded = false; }
    void setRightHanded() { _righthanded = true; }

    double inboundRadial() const { return _bearing; }
    bool isLeftHanded() const { return !_righthanded; }
    bool isDistance() const { return _isDistance; }
    /// Seconds, or nautical miles when isDistance().
    double timeOrDistance() const { return _holdTD; }

private:
    double _bearing = 0.0;
    bool _righthanded = true;
    bool _isDistance = false;
    double _holdTD = 0.0;
};

/// A navaid, fix or other navigation object flown to; its elevation follows the altitude.
class NavaidWaypoint : public Waypt
{
public:
    explicit NavaidWaypoint(RouteBase* owner);
    NavaidWaypoint(const AVPositionedRef& navaid, RouteBase* owner);

    KSGeod position() const override;
    AVPositionedRef source() const override { return _navaid; }
    std::string ident() const override;
    std::string type() const override { return "navaid"; }
    bool initFromProperties(const KSPropertyNode* node) override;
    void writeToProperties(WayptKeys& node) const override;

    const AVPositionedRef& navaid() const { return _navaid; }

protected:
    AVPositionedRef _navaid;
};

/// A point on a radial (degrees true) of a navaid at a distance (nautical miles).
class OffsetNavaidWaypoint : public NavaidWaypoint
{
public:
    explicit OffsetNavaidWaypoint(RouteBase* owner);
    OffsetNavaidWaypoint(const AVPositionedRef& navaid, RouteBase* owner, double radial, double distanceNm);

    KSGeod position() const override { return _geod; }
    std::string type() const override { return "offset-navaid"; }
    bool initFromProperties(const KSPropertyNode* node) override;
    void writeToProperties(WayptKeys& node) const override;

    /// Solves the offset point again (its elevation from the current altitude value).
    void computePosition();
    double radialDeg() const { return _radial; }
    double distanceNm() const { return _distanceNm; }

private:
    KSGeod _geod;
    double _radial = 0.0;
    double _distanceNm = 0.0;
};

/// A runway end's threshold; its ident is "AIRPORT-RUNWAY".
class RunwayWaypt : public Waypt
{
public:
    explicit RunwayWaypt(RouteBase* owner);
    RunwayWaypt(const KSSharedPtr<AVRunway>& runway, RouteBase* owner);
    ~RunwayWaypt() override;

    KSGeod position() const override;
    AVPositionedRef source() const override;
    std::string ident() const override;
    std::string type() const override { return "runway"; }
    double headingRadialDeg() const override;
    bool initFromProperties(const KSPropertyNode* node) override;
    void writeToProperties(WayptKeys& node) const override;

    const KSSharedPtr<AVRunway>& runway() const { return _runway; }

private:
    KSSharedPtr<AVRunway> _runway;
};

/// Fly a magnetic heading until an altitude (the altitude restriction) is reached.
class HeadingToAltitude : public Waypt
{
public:
    explicit HeadingToAltitude(RouteBase* owner);
    HeadingToAltitude(RouteBase* owner, const std::string& ident, double headingDeg);

    KSGeod position() const override { return KSGeod(); }
    std::string ident() const override { return _ident; }
    std::string type() const override { return "hdgToAlt"; }
    double headingRadialDeg() const override { return _magHeading; }
    double magvarDeg() const override { return 0.0; }
    bool initFromProperties(const KSPropertyNode* node) override;
    void writeToProperties(WayptKeys& node) const override;

    double headingDegMagnetic() const { return _magHeading; }

private:
    std::string _ident;
    double _magHeading = 0.0;
};

/// Fly a magnetic course until a DME distance from a position.
class DMEIntercept : public Waypt
{
public:
    explicit DMEIntercept(RouteBase* owner);
    DMEIntercept(RouteBase* owner, const std::string& ident, const KSGeod& dmePos, double courseDeg,
                 double dmeDistanceNm);

    KSGeod position() const override { return _pos; }
    std::string ident() const override { return _ident; }
    std::string type() const override { return "dmeIntercept"; }
    double headingRadialDeg() const override { return _magCourse; }
    bool initFromProperties(const KSPropertyNode* node) override;
    void writeToProperties(WayptKeys& node) const override;

    double courseDegMagnetic() const { return _magCourse; }
    double dmeDistanceNm() const { return _dmeDistanceNm; }

private:
    std::string _ident;
    KSGeod _pos;
    double _magCourse = 0.0;
    double _dmeDistanceNm = 0.0;
};

/// Fly a magnetic course until crossing a radial (magnetic) of a navaid.
class RadialIntercept : public Waypt
{
public:
    explicit RadialIntercept(RouteBase* owner);
    RadialIntercept(RouteBase* owner, const std::string& ident, const KSGeod& navaidPos, double courseDeg,
                    double radialDeg);

    KSGeod position() const override { return _pos; }
    std::string ident() const override { return _ident; }
    std::string type() const override { return "radialIntercept"; }
    double headingRadialDeg() const override { return _magCourse; }
    bool initFromProperties(const KSPropertyNode* node) override;
    void writeToProperties(WayptKeys& node) const override;

    double courseDegMagnetic() const { return _magCourse; }
    double radialDegMagnetic() const { return _radial; }

private:
    std::string _ident;
    KSGeod _pos;
    double _magCourse = 0.0;
    double _radial = 0.0;
};

/// Radar vectors given by an airport's controllers.
class ATCVectors : public Waypt
{
public:
    explicit ATCVectors(RouteBase* owner);
    ATCVectors(RouteBase* owner, const KSSharedPtr<AVAirport>& facility);
    ~ATCVectors() override;

    KSGeod position() const override;
    std::string ident() const override;
    std::string type() const override { return "vectors"; }
    bool initFromProperties(const KSPropertyNode* node) override;
    void writeToProperties(WayptKeys& node) const override;

    const KSSharedPtr<AVAirport>& facility() const { return _facility; }

private:
    KSSharedPtr<AVAirport> _facility;
};

/// A gap in a route that the pilot has to close.
class Discontinuity : public Waypt
{
public:
    explicit Discontinuity(RouteBase* owner);

    KSGeod position() const override { return KSGeod(); }
    std::string ident() const override { return "DISCONTINUITY"; }
    std::string type() const override { return "discontinuity"; }
    double magvarDeg() const override { return 0.0; }
    bool initFromProperties(const KSPropertyNode* node) override;
    void writeToProperties(WayptKeys& node) const override;
};

/// Along an airway to a navaid on it: stands for the airway's points from the waypoint before
/// it up to the target.
class Via : public Waypt
{
public:
    explicit Via(RouteBase* owner);
    Via(RouteBase* owner, const KSSharedPtr<Airway>& airway, const AVPositionedRef& to);
    ~Via() override;

    KSGeod position() const override;
    AVPositionedRef source() const override { return _to; }
    std::string ident() const override;
    std::string type() const override { return "via"; }
    bool initFromProperties(const KSPropertyNode* node) override;
    void writeToProperties(WayptKeys& node) const override;

    const KSSharedPtr<Airway>& airway() const { return _airway; }
    const AVPositionedRef& navaid() const { return _to; }
    /// The airway's waypoints after `preceding` up to the target; throws ks_exception for a
    /// null `preceding` and when either end is not on the airway.
    WayptVec expandToWaypoints(const WayptRef& preceding) const;

private:
    KSSharedPtr<Airway> _airway;
    AVPositionedRef _to;
};

} // namespace aerovane
