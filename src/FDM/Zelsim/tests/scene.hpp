#pragma once
// Stand-in ground scenes for the model's tests: one endless plane, flat or sloped, with an
// optional material and ground velocity.

#include "src/FDM/Zelsim/ground.hpp"

namespace zelsim::test {

class PlaneGround : public Ground
{
public:
    /// The plane n·x = d (n a unit vector).
    PlaneGround(const double n[3], double d) : _plane{n[0], n[1], n[2], d} {}

    GroundMaterial material;
    bool hasMaterial = false;
    float velocity[3] = {0, 0, 0};

    using Ground::getGroundPlane;
    bool getGroundPlane(const double[3], double plane[4], float vel[3], const GroundMaterial** mat,
                        unsigned int& body) override
    {
        for (int i = 0; i < 4; ++i)
            plane[i] = _plane[i];
        for (int i = 0; i < 3; ++i)
            vel[i] = velocity[i];
        if (hasMaterial)
            *mat = &material;
        body = 0;
        return true;
    }
    bool getGroundPlane(const double pos[3], double plane[4], float vel[3], unsigned int& body) override
    {
        const GroundMaterial* m = nullptr;
        return getGroundPlane(pos, plane, vel, &m, body);
    }

private:
    double _plane[4];
};

} // namespace zelsim::test
