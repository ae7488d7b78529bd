/*
 * Moves and reads a position stored as one earth-centred vector. A setter that changes the vector
 * or the ellipse clears the three validity flags, and the const readers then refill what they
 * need: the radius and matrices, the geocentric latitude alone, or everything. ComputeDerived
 * builds on ComputeFrame, so a full cache implies a valid frame. Geodetic results depend on the
 * ellipse, so SetEllipse has to come before SetPositionGeodetic.
 */
#include "src/FDM/Tessim/math/location.hpp"

#include <cmath>

namespace Tessim {

AVLocation::AVLocation(double lon, double lat, double radius)
    : mECLoc(std::cos(lat) * radius * std::cos(lon), std::cos(lat) * radius * std::sin(lon), std::sin(lat) * radius)
{
}

AVLocation::AVLocation(const AVLocation& l) : AVTesBase(l) { *this = l; }

[[gnu::hot]] AVLocation& AVLocation::operator=(const AVLocation& l)
{
    mECLoc = l.mECLoc;
    a = l.a;
    e2 = l.e2;
    c = l.c;
    ec = l.ec;
    ec2 = l.ec2;
    mCacheValid = l.mCacheValid;
    // A full cache covers the frame and the latitude as well. ComputeDerived never sets
    // mLatitudeValid, so the copy derives it from mCacheValid here; stale values are left
    // uncopied.
    mFrameValid = l.mFrameValid || l.mCacheValid;
    if (mFrameValid) {
        mRadius = l.mRadius;
        mTl2ec = l.mTl2ec;
        mTec2l = l.mTec2l;
    }
    mLatitudeValid = l.mLatitudeValid || l.mCacheValid;
    if (mLatitudeValid)
        mLat = l.mLat;
    if (mCacheValid) {
        mLon = l.mLon;
        mLat = l.mLat;
        mGeodLat = l.mGeodLat;
        mGeodAlt = l.mGeodAlt;
    }
    return *this;
}

void AVLocation::SetLongitude(double lon)
{
    const double rxy = mECLoc.Magnitude(1, 2);
    if (rxy == 0.0) {
        if (mECLoc(3) != 0.0)
            return;  // a pole: every longitude is the same place
        mECLoc = AVColumnVector3(std::cos(lon), std::sin(lon), 0.0);
    } else {
        mECLoc(1) = std::cos(lon) * rxy;
        mECLoc(2) = std::sin(lon) * rxy;
    }
    mCacheValid = mFrameValid = mLatitudeValid = false;
}

void AVLocation::SetLatitude(double lat)
{
    double r = mECLoc.Magnitude();
    if (r == 0.0) {
        mECLoc = AVColumnVector3(1.0, 0.0, 0.0);
        r = 1.0;
    }
    // Taken after the centre case above has been replaced. One factor for x and y keeps the
    // longitude, and the radius is kept too: (0, 3, 4) set to latitude 0 has r = 5, rxy = 3, k =
    // 5/3 and becomes (0, 5, 0).
    const double rxy = mECLoc.Magnitude(1, 2);
    if (rxy != 0.0) {
        const double k = std::cos(lat) * r / rxy;
        mECLoc(1) *= k;
        mECLoc(2) *= k;
    } else {
        // On the polar axis there is no longitude to keep, so zero is taken, as ComputeDerived
        // reports there.
        mECLoc(1) = std::cos(lat) * r;
        mECLoc(2) = 0.0;
    }
    mECLoc(3) = std::sin(lat) * r;
    mCacheValid = mFrameValid = mLatitudeValid = false;
}

void AVLocation::SetRadius(double radius)
{
    const double r = mECLoc.Magnitude();
    // The centre has no direction to scale, so the point goes out along the x axis.
    if (r == 0.0)
        mECLoc = AVColumnVector3(radius, 0.0, 0.0);
    else
        mECLoc *= radius / r;
    mCacheValid = mFrameValid = mLatitudeValid = false;
}

void AVLocation::SetPosition(double lon, double lat, double radius)
{
    mECLoc = AVColumnVector3(std::cos(lon) * std::cos(lat) * radius, std::sin(lon) * std::cos(lat) * radius,
                             std::sin(lat) * radius);
    mCacheValid = mFrameValid = mLatitudeValid = false;
}

void AVLocation::SetPositionGeodetic(double lon, double lat, double height)
{
    const double slat = std::sin(lat), clat = std::cos(lat);
    // Distance from the surface to the polar axis along the ellipsoid's normal. On the default
    // unit sphere e2 is 0, n is 1 and the radius comes out as 1 + height.
    const double n = a / std::sqrt(1.0 - e2 * slat * slat);
    mECLoc = AVColumnVector3((n + height) * clat * std::cos(lon), (n + height) * clat * std::sin(lon),
                             ((1.0 - e2) * n + height) * slat);
    mCacheValid = mFrameValid = mLatitudeValid = false;
}

void AVLocation::SetEllipse(double semimajor, double semiminor)
{
    a = semimajor;
    // The later terms build on this ratio, so the order matters: axes 2 and 1 give ec = 0.5, ec2 =
    // 0.25, e2 = 0.75 and c = 1.5. The semimajor axis must not be zero.
    ec = semiminor / a;
    ec2 = ec * ec;
    e2 = 1.0 - ec2;
    c = e2 * a;
    mCacheValid = mFrameValid = mLatitudeValid = false;
}

[[gnu::hot]] void AVLocation::ComputeFrame() const
{
    const double x = mECLoc(1), y = mECLoc(2), z = mECLoc(3);
    mRadius = mECLoc.Magnitude();
    const double rxy = mECLoc.Magnitude(1, 2);
    // These defaults stand in where a ratio would divide by zero: longitude 0 on the axis,
    // latitude 0 at the centre.
    double sinLon = 0.0, cosLon = 1.0, sinLat = 0.0, cosLat = 1.0;
    if (rxy != 0.0) {
        sinLon = y / rxy;
        cosLon = x / rxy;
    }
    if (mRadius != 0.0) {
        sinLat = z / mRadius;
        cosLat = rxy / mRadius;
    }
    // By threes, the arguments are the north, east and down unit vectors. Down points at the
    // planet's centre because the latitude is geocentric. The three are orthonormal, so the
    // transpose is the inverse.
    mTec2l = AVMatrix33(-cosLon * sinLat, -sinLon * sinLat, cosLat, -sinLon, cosLon, 0.0, -cosLon * cosLat,
                        -sinLon * cosLat, -sinLat);
    mTl2ec = mTec2l.Transposed();
    mFrameValid = true;
}

[[gnu::hot]] void AVLocation::ComputeLatitude() const
{
    const double z = mECLoc(3);
    const double rxy = mECLoc.Magnitude(1, 2);
    mLat = (rxy == 0.0 && z == 0.0) ? 0.0 : std::atan2(z, rxy);
    mLatitudeValid = true;
}

void AVLocation::ComputeDerived() const
{
    const double x = mECLoc(1), y = mECLoc(2), z = mECLoc(3);
    if (!mFrameValid)
        ComputeFrame();
    const double rxy = mECLoc.Magnitude(1, 2);
    mLon = (x == 0.0 && y == 0.0) ? 0.0 : std::atan2(y, x);
    mLat = (rxy == 0.0 && z == 0.0) ? 0.0 : std::atan2(z, rxy);

    // Closed-form geodetic latitude and height (no iteration).
    const double p = rxy;
    // Solved for the northern half; the sign of z is put back on the latitude below, while the
    // height is the same for both halves.
    const double zp = std::fabs(z);
    const double s = std::sqrt(zp * zp + ec * ec * p * p);
    const double S = s * s * s;
    const double t = 1.5 * c * ec * p * zp * (p * zp * (1.0 - ec * ec) * s - c * ec * p * zp);
    const double u = (c * zp * zp * zp + ec * zp * S) * S - t * zp;
    const double v = ((S * p - c * ec * ec * ec * p * p * p) * S - t * ec * p) * ec;
    // At a pole p and v are 0, and the infinite quotient gives a latitude of pi/2.
    mGeodLat = std::atan(u / v);
    if (z < 0.0)
        mGeodLat = -mGeodLat;
    mGeodAlt = (u * zp + v * p - a * std::sqrt(ec2 * u * u + v * v)) / std::sqrt(u * u + v * v);
    mCacheValid = true;
}

double AVLocation::DistanceTo(double targetLon, double targetLat) const
{
    Refresh();
    const double sinDLon = std::sin(0.5 * (targetLon - mLon));
    const double sinDLat = std::sin(0.5 * (targetLat - mLat));
    // Haversine form, which stays accurate for short distances. From (0, 0) to longitude pi/2 on
    // the equator h is 0.5, and the result is mRadius * pi/2.
    const double h = sinDLon * sinDLon * std::cos(targetLat) * std::cos(mLat) + sinDLat * sinDLat;
    return 2.0 * mRadius * std::atan2(std::sqrt(h), std::sqrt(1.0 - h));
}

double AVLocation::HeadingTo(double targetLon, double targetLat) const
{
    Refresh();
    const double dlon = targetLon - mLon;
    double heading = std::atan2(std::sin(dlon) * std::cos(targetLat),
                                std::cos(mLat) * std::sin(targetLat) - std::sin(mLat) * std::cos(targetLat) * std::cos(dlon));
    // atan2 gives negative angles for westward targets: due west along the equator is -pi/2 and
    // becomes 3 pi/2.
    if (heading < 0.0)
        heading += 2.0 * M_PI;
    return heading;
}

// The offsets need the local frame alone, not the geodetic values.
[[gnu::hot]] AVLocation AVLocation::FromLocalOffset(const AVColumnVector3& lvec) const
{
    RefreshFrame();
    // The result is built from the vector alone, so it carries the default unit-sphere ellipse,
    // not this location's.
    return AVLocation(mTl2ec * lvec + mECLoc);
}

AVColumnVector3 AVLocation::ToLocalOffset(const AVColumnVector3& ecef) const
{
    RefreshFrame();
    return mTec2l * (ecef - mECLoc);
}

} // namespace Tessim
