#pragma once
// AVForce: the base of everything that applies one force (and optionally an extra moment) at a
// point of the airframe: gear contacts, thrusters, external forces, gas cells. The derived
// object states the force in one of four frames and its point in the structural frame; the
// base gives the force in body axes and its moment about the current centre of gravity.

#include "src/FDM/Tessim/math/column_vector3.hpp"
#include "src/FDM/Tessim/tes_base.hpp"

namespace Tessim {

class AVFDMExec;

/// What the force base asks of the auxiliary values: the wind-to-body rotation.
class AVWindAxes
{
public:
    virtual ~AVWindAxes() = default;
    virtual const AVMatrix33& GetTw2b() const = 0;
};

class AVForce : public AVTesBase
{
public:
    enum TransformType { tNone = 0, tWindBody, tLocalBody, tCustom };

    explicit AVForce(AVFDMExec* exec);
    ~AVForce() override;

    virtual const AVColumnVector3& GetBodyForces();
    const AVColumnVector3& GetMoments() const { return vM; }
    const AVColumnVector3& GetBodyForce() const { return vFb; }
    const AVMatrix33& Transform() const;

    /// False (and nothing changes) for a kind outside the four frames.
    bool SetTransformType(int kind);
    int GetTransformType() const { return ttype; }
    void SetAnglesToBody(double roll, double pitch, double yaw);
    void SetLocation(double x, double y, double z) { SetLocation(AVColumnVector3(x, y, z)); }
    void SetLocation(const AVColumnVector3& v) { vXYZn = vActingXYZn = v; }
    void SetLocationX(double x) { vXYZn(1) = vActingXYZn(1) = x; }
    void SetLocationY(double y) { vXYZn(2) = vActingXYZn(2) = y; }
    void SetLocationZ(double z) { vXYZn(3) = vActingXYZn(3) = z; }
    double GetLocationX() const { return vXYZn(1); }
    double GetLocationY() const { return vXYZn(2); }
    double GetLocationZ() const { return vXYZn(3); }
    const AVColumnVector3& GetLocation() const { return vXYZn; }
    void SetActingLocation(const AVColumnVector3& v) { vActingXYZn = v; }
    const AVColumnVector3& GetActingLocation() const { return vActingXYZn; }

    AVColumnVector3 vFn;  // the force in its own frame, lbs
    AVColumnVector3 vMn;  // a moment added unchanged, body axes, lbs ft
    AVMatrix33 mT{1, 0, 0, 0, 1, 0, 0, 0, 1};

protected:
    AVFDMExec* fdmex;

private:
    AVColumnVector3 vOrient, vXYZn, vActingXYZn, vFb, vM;
    int ttype = tNone;
    mutable AVMatrix33 scratch;
};

} // namespace Tessim
