/*
 * Computes the earth's gravitational pull at the position placed in the inputs, as a vector in
 * earth-fixed axes without the centrifugal effect of the rotation, which users of the result must
 * add themselves.
 */
#include "src/FDM/Tessim/vehicle/inertial.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"

#include <iostream>

namespace Tessim {

// The reference gravity relies on GM and RadiusReference being declared before it, so that they
// are initialized first; it comes to about 32.147 ft/s2.
AVInertial::AVInertial(AVFDMExec* exec) : AVModel(exec), gAccelReference(GM / (RadiusReference * RadiusReference))
{
    Name = "AVInertial";
    PropertyManager->Tie("inertial/sea-level-radius_ft", this, &AVInertial::GetRefRadius);
    PropertyManager->Tie("simulation/gravity-model", this, &AVInertial::GetGravityModel, &AVInertial::SetGravityModel);
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Instantiated: AVInertial" << std::endl;
}

AVInertial::~AVInertial()
{
    PropertyManager->UntieOwner(this);
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Destroyed:    AVInertial" << std::endl;
}

[[gnu::hot]] bool AVInertial::Run(bool holding)
{
    if (AVModel::Run(holding))
        return true;
    if (holding)
        return false;
    switch (gravType) {
    case eSpherical: {
        const AVColumnVector3& R = in.Position.GetECEF();
        const double r = R.Magnitude();
        // Dividing by the cube of r scales the unit vector R / r by GM / r2, pointing to the
        // centre.
        vGravAccel = R * (-GM / (r * r * r));
        break;
    }
    case eWGS84:
        vGravAccel = ComputeJ2Gravity(in.Position);
        break;
    default:
        break;  // any other model keeps the last value
    }
    return false;
}

[[gnu::hot]] AVColumnVector3 AVInertial::ComputeJ2Gravity(const AVLocation& location) const
{
    const double r = location.GetRadius();
    const double sinLat = std::sin(location.GetLatitude());
    const double adivr = a / r;
    const double preCommon = 1.5 * J2 * adivr * adivr;
    const double xy = 1.0 - 5.0 * sinLat * sinLat;
    // The polar axis takes 3 where the others take 1. At the equator with r = a, the x and y
    // factor is 1 + 1.5 * J2 = 1.001624.
    const double z = 3.0 - 5.0 * sinLat * sinLat;
    const double GMOverr2 = GM / (r * r);
    const AVColumnVector3& p = location.GetECEF();
    return AVColumnVector3(-GMOverr2 * ((1.0 + preCommon * xy) * p(1) / r),
                           -GMOverr2 * ((1.0 + preCommon * xy) * p(2) / r),
                           -GMOverr2 * ((1.0 + preCommon * z) * p(3) / r));
}

} // namespace Tessim
