/*
 * Answers the model's questions about the ground in two ways: the base gives a level plane through
 * the asked point and reports nothing found, while PlaneGround gives one fixed plane wherever it
 * is asked.
 */
#include "src/FDM/Zelsim/ground.hpp"

#include "src/FDM/Zelsim/glue.hpp"

namespace zelsim {

bool Ground::getGroundPlane(const double pos[3], double plane[4], float vel[3], const GroundMaterial**,
                            unsigned int& body)
{
    // Passes on to the virtual overload, so a subclass that overrides that one changes both. The
    // material pointer is left as the caller set it.
    return getGroundPlane(pos, plane, vel, body);
}

bool Ground::getGroundPlane(const double pos[3], double plane[4], float vel[3], unsigned int& body)
{
    float up[3];
    Glue::geodUp(pos, up);
    plane[0] = up[0];
    plane[1] = up[1];
    plane[2] = up[2];
    plane[3] = plane[0] * pos[0] + plane[1] * pos[1] + plane[2] * pos[2];
    vel[0] = vel[1] = vel[2] = 0.0f;
    body = 0;
    return false;
}

// These defaults write nothing to their output arrays, so a caller must fill them beforehand or
// check the result; Gear::calcForce starts from an identity matrix for this reason.
bool Ground::getBody(double, double[16], double[3], double[3], unsigned int) { return false; }
bool Ground::caughtWire(const double[4][3]) { return false; }
bool Ground::getWire(double[2][3], float[2][3]) { return false; }
void Ground::releaseWire() {}
float Ground::getCatapult(const double[3], double[2][3], float[2][3]) { return 1e10f; }

PlaneGround PlaneGround::through(const double pos[3])
{
    float up[3];
    Glue::geodUp(pos, up);
    // The distance must come from the same rounded normal that is stored. Over an earth radius of
    // 6.4 million metres, a difference of 3e-8 in the normal would shift the plane by about 0.2 m.
    const double n[3] = {up[0], up[1], up[2]};
    return PlaneGround(n, n[0] * pos[0] + n[1] * pos[1] + n[2] * pos[2]);
}

bool PlaneGround::getGroundPlane(const double[3], double plane[4], float vel[3], const GroundMaterial** mat,
                                 unsigned int& body)
{
    for (int i = 0; i < 4; ++i)
        plane[i] = _plane[i];
    for (int i = 0; i < 3; ++i)
        vel[i] = velocity[i];
    if (hasMaterial && mat)
        *mat = &material;
    body = 0;
    return true;
}

bool PlaneGround::getGroundPlane(const double pos[3], double plane[4], float vel[3], unsigned int& body)
{
    // Forwards the opposite way to the base class. Both overloads have to be overridden here, as
    // with this one alone the two would call each other without end.
    return getGroundPlane(pos, plane, vel, nullptr, body);
}

} // namespace zelsim
