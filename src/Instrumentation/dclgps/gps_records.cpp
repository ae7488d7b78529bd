/*
 * Turns navigation database objects into the unit's waypoint records, prints approach roles and
 * carries positions into and out of the moving map's local plane. FromPositioned takes the kind
 * from typeOf and leaves the approach role at its default, so GetAprId gives the bare id until a
 * caller sets appType. SetOrigin comes before the two conversions, which both read the origin,
 * rotation and cached cosine it stores.
 */
#include "src/Instrumentation/dclgps/gps_records.hpp"

#include <cmath>
#include <ostream>

std::ostream& operator<<(std::ostream& out, GPSAppWpType type)
{
    switch (type) {
    case GPS_IAF: return out << "IAF";
    case GPS_IAP: return out << "IAP";
    case GPS_FAF: return out << "FAF";
    case GPS_MAP: return out << "MAP";
    case GPS_MAHP: return out << "MAHP";
    case GPS_HDR: return out << "HEADER";
    case GPS_FENCE: return out << "FENCE";
    case GPS_APP_NONE: return out << "NONE";
    }
    return out << "ERROR - Unknown switch in GPSAppWpType operator << ";
}

GPSWpType GPSWaypoint::typeOf(AVPositioned::Type type)
{
    switch (type) {
    case AVPositioned::AIRPORT:
    case AVPositioned::HELIPORT:
    case AVPositioned::SEAPORT: return GPS_WP_APT;
    case AVPositioned::FIX: return GPS_WP_INT;
    case AVPositioned::NDB: return GPS_WP_NDB;
    case AVPositioned::VOR: return GPS_WP_VOR;
    default: return GPS_WP_USR;
    }
}

std::unique_ptr<GPSWaypoint> GPSWaypoint::FromPositioned(const AVPositioned* pos)
{
    if (!pos)
        return nullptr;
    const KSGeod& g = pos->geod();
    // The two constants multiply to just under 1, so the trip through degrees can change the last
    // bit of the stored float.
    auto wp = std::make_unique<GPSWaypoint>(pos->ident(), float(g.getLatitudeRad() * kGpsRadToDeg * kGpsDegToRad),
                                            float(g.getLongitudeRad() * kGpsRadToDeg * kGpsDegToRad), typeOf(pos->type()));
    return wp;
}

std::string GPSWaypoint::GetAprId() const
{
    switch (appType) {
    case GPS_IAF: return id + 'i';
    case GPS_FAF: return id + 'f';
    case GPS_MAP: return id + 'm';
    case GPS_MAHP: return id + 'h';
    default: return id;
    }
}

AVIAP::~AVIAP() = default;
AVNPIAP::~AVNPIAP() = default;

namespace {
// The remainder keeps the sign of the value, so the range is added before the second one: -1 with
// range 24 gives -1, then 23.
int wrap(int value, int range) { return ((value % range) + range) % range; }
} // namespace

ClockTime::ClockTime(int hours, int minutes) : _hr(wrap(hours, 24)), _min(wrap(minutes, 60)) {}

void FlatEarthProjection::SetOrigin(const KSGeod& o, double rotationDeg)
{
    origin = o;
    rotation = rotationDeg * kGpsDegToRad;
    cosOriginLat = std::cos(o.getLatitudeRad());
}

KSVec3<double> FlatEarthProjection::ConvertToLocal(const KSGeod& pos) const
{
    const double n = std::sin(pos.getLatitudeRad() - origin.getLatitudeRad()) * kEarthRadiusM;
    const double e = std::sin(pos.getLongitudeRad() - origin.getLongitudeRad()) * kEarthRadiusM * cosOriginLat;
    if (rotation == 0.0)
        return {e, n, pos.getElevationM()};
    // A positive rotation turns east towards north: at 90 degrees a point 100 m east lands at
    // about (0, 100).
    return {std::cos(rotation) * e - std::sin(rotation) * n, std::sin(rotation) * e + std::cos(rotation) * n,
            pos.getElevationM()};
}

KSGeod FlatEarthProjection::ConvertFromLocal(const KSVec3<double>& local) const
{
    const double c = std::cos(-rotation), s = std::sin(-rotation);
    const double lon = std::asin((local.x() * c - local.y() * s) / kEarthRadiusM) / cosOriginLat + origin.getLongitudeRad();
    const double lat = std::asin((local.x() * s + local.y() * c) / kEarthRadiusM) + origin.getLatitudeRad();
    return KSGeod::fromRadM(lon, lat, local.z());
}

bool DCLGPSFilter::pass(AVPositioned* pos) const
{
    const AVPositioned::Type t = pos->type();
    // Depends on the order of the Type enumerators: whatever lies between WAYPOINT and VOR passes
    // too. The pointer must not be null.
    return t == AVPositioned::AIRPORT || (t >= AVPositioned::WAYPOINT && t <= AVPositioned::VOR);
}
