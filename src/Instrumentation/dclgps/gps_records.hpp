#pragma once
// The records of a panel GPS unit: its waypoints with their approach roles, its flight plans,
// the approach procedures of its database, a time of day in hours and minutes, the local
// flat-earth projection of its moving map and the filter of its database searches. Plain
// values; positions are radians, single precision as the unit keeps them.

#include "src/Navaids/positioned.hpp"

#include "keelson/math/geod.hpp"
#include "keelson/math/vec3.hpp"

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

/// The kind of a unit waypoint.
enum GPSWpType {
    GPS_WP_APT = 0,
    GPS_WP_VOR = 1,
    GPS_WP_NDB = 2,
    GPS_WP_INT = 3,
    GPS_WP_USR = 4,
    GPS_WP_VIRT = 5, // made by the unit: direct-to and OBS origins, computed positions
};

/// The role of a waypoint in an approach.
enum GPSAppWpType {
    GPS_IAF = 0,
    GPS_IAP = 1,
    GPS_FAF = 2,
    GPS_MAP = 3,
    GPS_MAHP = 4,
    GPS_HDR = 5,
    GPS_FENCE = 6,
    GPS_APP_NONE = 7,
};

std::ostream& operator<<(std::ostream& out, GPSAppWpType type);

/// Degrees to radians and back as the unit converts them.
constexpr double kGpsDegToRad = 0.01745329238474369;
constexpr double kGpsRadToDeg = 57.29577951308232;
constexpr double kGpsRadToDegCourse = 57.2957763671875;

struct GPSWaypoint {
    GPSWaypoint() = default;
    GPSWaypoint(const std::string& id, float lat, float lon, GPSWpType type)
        : id(id), lat(lat), lon(lon), type(type)
    {
    }

    /// The record of a database object; null for none.
    static std::unique_ptr<GPSWaypoint> FromPositioned(const AVPositioned* pos);
    /// The unit's waypoint kind of a database type.
    static GPSWpType typeOf(AVPositioned::Type type);

    /// The id with its approach role's letter: i (IAF), f (FAF), m (MAP), h (MAHP).
    std::string GetAprId() const;

    bool operator==(const GPSWaypoint&) const = default;

    std::string id;
    float lat = 0.0f; // radians
    float lon = 0.0f; // radians
    GPSWpType type = GPS_WP_USR;
    GPSAppWpType appType = GPS_APP_NONE;
};

struct GPSFlightPlan {
    std::vector<GPSWaypoint> waypoints;
};

/// An approach procedure of one airport.
class AVIAP
{
public:
    virtual ~AVIAP() = 0;

    std::string _aptIdent;
    std::string _ident; // at most six characters; the first gives the kind of approach
    std::string _name;
    std::string _rwyStr;
};

/// A non-precision approach: its transitions, each from an initial approach fix, and its own
/// waypoints in file order.
class AVNPIAP : public AVIAP
{
public:
    ~AVNPIAP() override;

    std::vector<std::vector<GPSWaypoint>> _IAF;
    std::vector<GPSWaypoint> _IAP;
};

/// A time of day in whole hours and minutes; each field is brought into its range by itself
/// (hours never take a carry from the minutes).
struct ClockTime {
    ClockTime() = default;
    ClockTime(int hours, int minutes);

    int _hr = 0;
    int _min = 0;
};

/// The local projection of the moving map: metres east and north of an origin, turned by the
/// map's rotation.
class FlatEarthProjection
{
public:
    static constexpr double kEarthRadiusM = 6378138.12;

    void SetOrigin(const KSGeod& origin, double rotationDeg);
    KSVec3<double> ConvertToLocal(const KSGeod& pos) const;
    KSGeod ConvertFromLocal(const KSVec3<double>& local) const;

    KSGeod origin = KSGeod::fromRadM(0.0, 0.0, 0.0);
    double rotation = 0.0; // radians
    double cosOriginLat = 1.0;
};

/// Airports, waypoints, fixes, NDBs and VORs.
class DCLGPSFilter : public AVPositioned::Filter
{
public:
    bool pass(AVPositioned* pos) const override;
    AVPositioned::Type minType() const override { return AVPositioned::AIRPORT; }
    AVPositioned::Type maxType() const override { return AVPositioned::VOR; }
};
