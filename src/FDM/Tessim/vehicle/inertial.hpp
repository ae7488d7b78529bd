#pragma once
// AVInertial: the planet model (executive model 2): the earth's rotation, the WGS 84
// ellipsoid and gravity constants in feet, and the gravity at the vehicle's position each
// frame, as a point mass or with the J2 zonal term.

#include "src/FDM/Tessim/math/location.hpp"
#include "src/FDM/Tessim/models/model.hpp"

namespace Tessim {

class AVInertial : public AVModel
{
public:
    enum GravityModel { eSpherical = 0, eWGS84 = 1 };

    explicit AVInertial(AVFDMExec* exec);
    ~AVInertial() override;
    bool Run(bool holding) override;

    AVColumnVector3 ComputeJ2Gravity(const AVLocation& location) const;
    double GravityAtRadius(double r) const { return GM / (r * r); }
    double GetRefRadius() const { return RadiusReference; }
    const AVColumnVector3& GetPlanetRotation() const { return vOmegaPlanet; }
    void SetOmegaPlanet(const AVColumnVector3& w) { vOmegaPlanet = w; }
    const AVColumnVector3& GetGravity() const { return vGravAccel; }
    double GetReferenceGravity() const { return gAccelReference; }
    double GetSemiMajorAxis() const { return a; }
    double GetSemiMinorAxis() const { return b; }
    int GetGravityModel() const { return gravType; }
    void SetGravityModel(int model) { gravType = model; }

    struct Inputs {
        AVLocation Position;
    } in;

private:
    AVColumnVector3 vOmegaPlanet{0.0, 0.0, 7.292115e-5};
    AVColumnVector3 vGravAccel;
    double RadiusReference = 20925646.32546;
    double GM = 1.40764417572e16;
    double J2 = 1.08262982e-3;
    double a = 20925646.32546;
    double b = 20855486.5951;
    double gAccelReference;
    int gravType = eWGS84;
};

} // namespace Tessim
