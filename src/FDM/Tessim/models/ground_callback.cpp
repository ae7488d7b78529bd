/*
 * Answers the ground query for a smooth sphere about the planet centre, scaling the location's
 * ECEF vector onto the terrain radius.
 */
#include "src/FDM/Tessim/models/ground_callback.hpp"

namespace Tessim {

[[gnu::hot]] double AVDefaultGroundCallback::GetHeightAboveGround(double, const AVLocation& location, AVLocation& contact,
                                                     AVColumnVector3& normal, AVColumnVector3& velocity,
                                                     AVColumnVector3& angularVelocity) const
{
    velocity = AVColumnVector3();
    angularVelocity = AVColumnVector3();
    const double radius = location.GetRadius();
    if (radius == 0.0) {
        // The planet centre has no direction: take the ground straight "up" the x axis.
        normal = AVColumnVector3(1.0, 0.0, 0.0);
        contact = AVColumnVector3(mTerrainRadius, 0.0, 0.0);
        return -mTerrainRadius;
    }
    normal = location.GetECEF();
    normal.Normalize();
    // Scaling by mTerrainRadius / radius keeps the direction, so contact lies on the line from the
    // centre to location: at radius 110 over terrain 100 the factor is 100/110 and the height
    // returned is 10.
    contact = location.GetECEF() * (mTerrainRadius / radius);
    return radius - mTerrainRadius;
}

} // namespace Tessim
