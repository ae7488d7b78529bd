#pragma once
// The runway-side objects of an airport, all positioned objects: runway ends (two per
// physical runway, linked by their reciprocal ids), helipads, taxiways and pavement
// outlines. A runway-side object's position is the start of its strip (a runway end's start
// lies before any displaced threshold); points along and beside the centreline are solved on
// the WGS84 ellipsoid and carry the strip's elevation.
//
// Threads: built by the navigation cache on the thread that owns it; read-only afterwards
// apart from the threshold corrections, which the main thread applies.

#include "src/Navaids/navrecord.hpp"
#include "src/Navaids/positioned.hpp"

#include <cstdint>
#include <vector>

class AVAirport;

// The terminal procedures, which live with the route code.
namespace aerovane {
class Approach;
class SID;
class STAR;
class Transition;
enum ProcedureType : int32_t;
} // namespace aerovane

class AVRunwayBase : public AVPositioned
{
public:
    AVRunwayBase(PositionedID guid, Type type, const std::string& ident, const KSGeod& pos, double heading,
                 double length, double width, int surfaceCode);

    double heading() const { return _heading; }
    double length() const { return _length; }
    double lengthFt() const { return _length * 3.2808398950131235; }
    double width() const { return _width; }
    int surfaceCode() const { return _surfaceCode; }

    static const char* surfaceName(int surfaceCode);
    /// Asphalt or concrete.
    bool isHardSurface() const;

    /// The point `offsetM` along the heading from the start (negative: behind it), at the
    /// strip's elevation.
    KSGeod pointOnCenterline(double offsetM) const;
    /// The point `lateralM` to the right (negative: left) of the centreline point at
    /// `offsetM`, at elevation 0.
    KSGeod pointOffCenterline(double offsetM, double lateralM) const;

protected:
    double _heading;
    double _length;
    double _width;
    int _surfaceCode;
};

class AVRunway : public AVRunwayBase
{
public:
    AVRunway(PositionedID guid, PositionedID airport, const std::string& ident, const KSGeod& pos, double heading,
             double length, double width, double displacedThreshold, double stopway, int surfaceCode);

    double displacedThreshold() const { return _displacedThreshold; }
    double stopway() const { return _stopway; }
    PositionedID airportId() const { return _airport; }
    PositionedID reciprocalId() const { return _reciprocal; }
    PositionedID ilsId() const { return _ils; }

    KSGeod beginPosition() const { return pointOnCenterline(0.0); }
    KSGeod thresholdPosition() const { return pointOnCenterline(_displacedThreshold); }
    KSGeod endPosition() const { return pointOnCenterline(_length); }

    /// The owning airport, the opposite end, the ILS (null when the link is not set).
    /// Handles, not plain pointers: an object loaded while a rebuild runs is kept by nobody
    /// else.
    KSSharedPtr<AVAirport> airport() const;
    KSSharedPtr<AVRunway> reciprocalRunway() const;
    KSSharedPtr<AVNavRecord> ils() const;
    /// The first glideslope serving this end; null when none.
    KSSharedPtr<AVNavRecord> glideslope() const;

    /// The owning airport's procedures that serve this end, in the airport's order (defined
    /// with the procedure code, in the route library). Approaches of one procedure type, or
    /// of every type for type 0.
    std::vector<KSSharedPtr<aerovane::SID>> getSIDs() const;
    std::vector<KSSharedPtr<aerovane::STAR>> getSTARs() const;
    std::vector<KSSharedPtr<aerovane::Approach>> getApproaches(aerovane::ProcedureType type) const;

    /// Suitability for a choice among runways (higher is better).
    double score(double lengthWeight, double widthWeight, double surfaceWeight, double ilsWeight) const;

    /// The designator of the opposite end: 09L gives 27R, 4L gives 22R; helipad and taxiway
    /// idents ("H..." and "x...") come back unchanged.
    static std::string reciprocalIdent(const std::string& ident);

    void setReciprocalId(PositionedID id) { _reciprocal = id; }
    void setReciprocalRunway(PositionedID id) { _reciprocal = id; }
    void setIlsId(PositionedID id) { _ils = id; }

    /// Moves the start and replaces heading, displaced threshold and stopway (in memory).
    void updateThreshold(const KSGeod& pos, double heading, double displacedThreshold, double stopway);

private:
    PositionedID _airport;
    PositionedID _reciprocal = 0;
    double _displacedThreshold;
    double _stopway;
    PositionedID _ils = 0;
};

class AVHelipad : public AVRunwayBase
{
public:
    AVHelipad(PositionedID guid, const std::string& ident, const KSGeod& pos, double heading, double length,
              double width, int surfaceCode);
};

class AVTaxiway : public AVRunwayBase
{
public:
    AVTaxiway(PositionedID guid, const std::string& ident, const KSGeod& pos, double heading, double length,
              double width, int surfaceCode);
};

class AVPavement : public AVPositioned
{
public:
    class NodeBase : public KSReferenced
    {
    public:
        NodeBase(const KSGeod& p, bool l) : mPos(p), mClose(l) {}
        virtual ~NodeBase() = default;
        KSGeod mPos;
        /// The last node of a closed loop: the outline runs from it back to the loop's first.
        bool mClose;
    };
    class SimpleNode : public NodeBase
    {
    public:
        using NodeBase::NodeBase;
    };
    class BezierNode : public NodeBase
    {
    public:
        BezierNode(const KSGeod& p, const KSGeod& c, bool l) : NodeBase(p, l), mControl(c) {}
        KSGeod mControl;
    };
    using NodeList = std::vector<KSSharedPtr<NodeBase>>;

    AVPavement(PositionedID guid, const std::string& ident, const KSGeod& pos);

    void appendNode(const KSGeod& pos, bool close);
    void appendBezierNode(const KSGeod& pos, const KSGeod& control, bool close);
    const NodeList& nodes() const { return _nodes; }

private:
    NodeList _nodes;
};

/// The heading a less the heading b, brought into [-180, 180) degrees.
double headingDifferenceDeg(double a, double b);

using AVRunwayRef = KSSharedPtr<AVRunway>;
using AVRunwayList = std::vector<AVRunwayRef>;

// The runway's airport handle needs the whole airport class wherever it is used.
#include "src/Airports/airport.hpp"
