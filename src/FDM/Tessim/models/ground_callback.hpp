#pragma once
// AVGroundCallback: where the ground is below a location (contact point, surface normal,
// ground velocity and angular velocity, height above ground). AVDefaultGroundCallback, which
// the executive installs when it makes its models, answers with a sphere about the planet
// centre, so the library runs without any terrain source; a host with real terrain installs
// its own callback in its place.

#include "keelson/threads/referenced.hpp"
#include "src/FDM/Tessim/math/location.hpp"

namespace Tessim {

class AVGroundCallback : public KSReferenced
{
public:
    virtual ~AVGroundCallback() = default;

    /// The ground query at the stored time.
    double GetAGLevel(const AVLocation& location, AVLocation& contact, AVColumnVector3& normal,
                      AVColumnVector3& velocity, AVColumnVector3& angularVelocity) const
    {
        return GetHeightAboveGround(time, location, contact, normal, velocity, angularVelocity);
    }
    /// Height of `location` above the ground (ft, negative below), with the contact point,
    /// the surface normal (ECEF) and the ground's velocity and angular velocity.
    virtual double GetHeightAboveGround(double t, const AVLocation& location, AVLocation& contact,
                                        AVColumnVector3& normal, AVColumnVector3& velocity,
                                        AVColumnVector3& angularVelocity) const = 0;
    double GetTerrainGeoCentRadius(const AVLocation& location) const { return GetTerrainGeoCentRadius(time, location); }
    virtual double GetTerrainGeoCentRadius(double t, const AVLocation& location) const = 0;
    /// Distance from the planet centre to sea level below `location` (ft).
    virtual double SeaLevelRadiusAt(const AVLocation& location) const = 0;
    virtual void SetTerrainGeoCentRadius(double radius) {}
    void SetTime(double t) { time = t; }
    double GetTime() const { return time; }

protected:
    double time = 0.0;
};

class AVDefaultGroundCallback : public AVGroundCallback
{
public:
    AVDefaultGroundCallback(double seaLevelRadius, double terrainRadius)
        : mSeaLevelRadius(seaLevelRadius), mTerrainRadius(terrainRadius)
    {
    }

    double GetHeightAboveGround(double t, const AVLocation& location, AVLocation& contact, AVColumnVector3& normal,
                                AVColumnVector3& velocity, AVColumnVector3& angularVelocity) const override;
    double GetTerrainGeoCentRadius(double, const AVLocation&) const override { return mTerrainRadius; }
    double SeaLevelRadiusAt(const AVLocation&) const override { return mSeaLevelRadius; }
    void SetTerrainGeoCentRadius(double radius) override { mTerrainRadius = radius; }

private:
    double mSeaLevelRadius;
    double mTerrainRadius;
};

} // namespace Tessim
