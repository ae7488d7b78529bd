#pragma once
// AVLocation: a position relative to the planet, held as an earth-centred, earth-fixed
// vector in feet with the planet's reference ellipsoid. Longitude, geocentric and geodetic
// latitude, radius, height above the ellipsoid and the local-frame rotations are derived
// lazily and cached, one closed-form recomputation per change. The default ellipsoid is the
// unit sphere; owners that want the planet's shape call SetEllipse.
//
// Threads: a value; reading a derived value may fill the cache, so one thread at a time.

#include "src/FDM/Tessim/math/column_vector3.hpp"
#include "src/FDM/Tessim/tes_base.hpp"

namespace Tessim {

class AVLocation : public AVTesBase
{
public:
    AVLocation() : mECLoc(1.0, 0.0, 0.0) {}
    explicit AVLocation(const AVColumnVector3& ecef) : mECLoc(ecef) {}
    /// From longitude, geocentric latitude (rad) and radius.
    AVLocation(double lon, double lat, double radius);
    AVLocation(const AVLocation& l);
    AVLocation& operator=(const AVLocation& l);
    AVLocation& operator=(const AVColumnVector3& v)
    {
        mECLoc = v;
        mCacheValid = mFrameValid = mLatitudeValid = false;
        return *this;
    }

    void SetLongitude(double lon);
    void SetLatitude(double lat);
    void SetRadius(double radius);
    void SetPosition(double lon, double lat, double radius);
    void SetPositionGeodetic(double lon, double lat, double height);
    void SetEllipse(double semimajor, double semiminor);

    double GetLongitude() const { Refresh(); return mLon; }
    double GetLongitudeDeg() const { return GetLongitude() * 57.29577951308232; }
    double GetLatitude() const
    {
        if (!mCacheValid && !mLatitudeValid)
            ComputeLatitude();
        return mLat;
    }
    double GetLatitudeDeg() const { return GetLatitude() * 57.29577951308232; }
    double GetGeodLatitudeRad() const { Refresh(); return mGeodLat; }
    double GetGeodeticLatitude() const { return GetGeodLatitudeRad(); }
    double GetGeodLatitudeDeg() const { return GetGeodLatitudeRad() * 57.29577951308232; }
    double GetGeodAltitude() const { Refresh(); return mGeodAlt; }
    double GetGeodeticAltitude() const { return GetGeodAltitude(); }
    double GetRadius() const { RefreshFrame(); return mRadius; }
    const AVMatrix33& GetTl2ec() const { RefreshFrame(); return mTl2ec; }
    const AVMatrix33& GetLocalToEcef() const { return GetTl2ec(); }
    const AVMatrix33& GetTec2l() const { RefreshFrame(); return mTec2l; }
    const AVMatrix33& GetEcefToLocal() const { return GetTec2l(); }
    double GetSemimajorAxis() const { return a; }
    double GetSemiminorAxis() const { return a * ec; }

    /// The ECEF vector, read without recomputation.
    const AVColumnVector3& GetECEF() const { return mECLoc; }
    double operator()(unsigned idx) const { return mECLoc(idx); }
    double& operator()(unsigned idx)
    {
        mCacheValid = mFrameValid = mLatitudeValid = false;
        return mECLoc(idx);
    }
    bool IsCacheValid() const { return mCacheValid; }

    /// Great-circle distance on a sphere of this location's radius.
    double DistanceTo(double targetLon, double targetLat) const;
    /// Initial heading towards the target, in [0, 2 pi).
    double HeadingTo(double targetLon, double targetLat) const;
    AVLocation LocalToLocation(const AVColumnVector3& lvec) const { return FromLocalOffset(lvec); }
    AVLocation FromLocalOffset(const AVColumnVector3& lvec) const;
    AVColumnVector3 ToLocalOffset(const AVColumnVector3& ecef) const;

    /// Recomputes the derived values now.
    void ComputeDerived() const;

private:
    void Refresh() const
    {
        if (!mCacheValid)
            ComputeDerived();
    }
    // The radius and the local-frame matrices alone need no inverse trigonometry: many users
    // want only them each frame.
    void RefreshFrame() const
    {
        if (!mCacheValid && !mFrameValid)
            ComputeFrame();
    }
    void ComputeFrame() const;
    // The geocentric latitude alone (gravity wants only it each frame), as ComputeDerived
    // finds it.
    void ComputeLatitude() const;

    AVColumnVector3 mECLoc;
    mutable double mLon = 0.0;
    mutable double mLat = 0.0;
    mutable double mRadius = 0.0;
    mutable double mGeodLat = 0.0;
    mutable double mGeodAlt = 0.0;
    mutable AVMatrix33 mTl2ec;
    mutable AVMatrix33 mTec2l;
    double a = 1.0;
    double e2 = 0.0;
    double c = 0.0;
    double ec = 1.0;
    double ec2 = 1.0;
    mutable bool mCacheValid = false;  // every derived value
    mutable bool mFrameValid = false;  // the radius and the matrices
    mutable bool mLatitudeValid = false;  // the geocentric latitude
};

} // namespace Tessim
