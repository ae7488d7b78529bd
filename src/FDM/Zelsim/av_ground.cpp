/*
 * Forwards the model's questions about ground, moving bodies, arresting wire and catapult to the
 * flight-model interface, adding the stored time offset to those that depend on time. Positions
 * stay in double precision, while the velocities of ground, wire and catapult are narrowed to
 * float. The offset has to be set before the queries of a step, since they all read it.
 */
#include "src/FDM/Zelsim/av_ground.hpp"

#include "src/FDM/flight.hpp"

namespace zelsim {

namespace {
// The ground is searched downwards from this height above the point.
constexpr double kSearchHeight = 2.0;
} // namespace

bool AVGround::getGroundPlane(const double pos[3], double plane[4], float vel[3], const GroundMaterial** material,
                              unsigned int& body)
{
    double contact[3] = {}, normal[3] = {}, linear[3] = {}, angular[3] = {};
    const keelson::BVHMaterial* found = nullptr;
    const bool ret = _iface->get_agl_m(_toff, pos, kSearchHeight, contact, normal, linear, angular, found, body);
    // Plane and velocity are written whether or not the query succeeded, so the return value must
    // be checked before they are used. The angular velocity is fetched but not passed on.
    for (int i = 0; i < 3; ++i) {
        plane[i] = normal[i];
        vel[i] = float(linear[i]);
    }
    // The fourth value is the dot product of normal and contact point, so a point p lies on the
    // plane when normal · p equals it. With normal (0, 0, 1) and contact height 5 it is 5.
    plane[3] = normal[0] * contact[0] + normal[1] * contact[1] + normal[2] * contact[2];
    // Without a material the caller's pointer is left untouched, so it must hold a sensible value
    // beforehand. The overload without a material argument passes null and skips the copy.
    if (found && material) {
        _material.solid = found->get_solid();
        _material.frictionFactor = found->get_friction_factor();
        _material.rollingFriction = found->get_rolling_friction();
        _material.bumpiness = found->get_bumpiness();
        _material.loadResistance = found->get_load_resistance();
        *material = &_material;
    }
    return ret;
}

bool AVGround::getGroundPlane(const double pos[3], double plane[4], float vel[3], unsigned int& body)
{
    return getGroundPlane(pos, plane, vel, nullptr, body);
}

bool AVGround::getBody(double t, double bodyToWorld[16], double linearVel[3], double angularVel[3], unsigned int id)
{
    // Here t counts from the stored offset, so 0 asks for the motion at the model's current time.
    return _iface->get_body_motion_m(_toff + t, id, bodyToWorld, linearVel, angularVel);
}

bool AVGround::caughtWire(const double pos[4][3]) { return _iface->hook_catches_wire_m(_toff, pos); }

bool AVGround::getWire(double end[2][3], float vel[2][3])
{
    double dvel[2][3] = {};
    const bool ret = _iface->get_wire_ends_m(_toff, end, dvel);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            vel[i][j] = float(dvel[i][j]);
    return ret;
}

void AVGround::releaseWire() { _iface->release_wire(); }

float AVGround::getCatapult(const double pos[3], double end[2][3], float vel[2][3])
{
    double dvel[2][3] = {};
    const double dist = _iface->find_catapult_m(_toff, pos, end, dvel);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            vel[i][j] = float(dvel[i][j]);
    return float(dist);
}

} // namespace zelsim
