/*
 * Rotates a force from its chosen frame into body axes and works out its moment about the centre
 * of gravity. The wind and local matrices are fetched from the models registered with the
 * executive at each call, while the other two frames use the stored mT.
 */
#include "src/FDM/Tessim/vehicle/force.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/vehicle/mass_balance.hpp"
#include "src/FDM/Tessim/vehicle/propagate.hpp"

#include <cmath>
#include <iostream>

namespace Tessim {

AVForce::AVForce(AVFDMExec* exec) : fdmex(exec)
{
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Instantiated: AVForce" << std::endl;
}

AVForce::~AVForce()
{
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Destroyed:    AVForce" << std::endl;
}

bool AVForce::SetTransformType(int kind)
{
    if (kind < tNone || kind > tCustom)
        return false;
    ttype = kind;
    return true;
}

void AVForce::SetAnglesToBody(double roll, double pitch, double yaw)
{
    // Angles, in radians, count just in the custom frame, so SetTransformType(tCustom) has to be
    // called first; otherwise mT stays as it was.
    if (ttype != tCustom)
        return;
    vOrient = AVColumnVector3(roll, pitch, yaw);
    const double cr = std::cos(roll), sr = std::sin(roll), cp = std::cos(pitch), sp = std::sin(pitch);
    const double cy = std::cos(yaw), sy = std::sin(yaw);
    mT = AVMatrix33(cp * cy, sr * sp * cy - cr * sy, cr * sp * cy + sr * sy, cp * sy, sr * sp * sy + cr * cy,
                    cr * sp * sy - sr * cy, -sp, sr * cp, cr * cp);
}

const AVMatrix33& AVForce::Transform() const
{
    switch (ttype) {
    case tWindBody:
        if (const auto* aux = dynamic_cast<const AVWindAxes*>(fdmex->GetModel(AVFDMExec::eAuxiliary)))
            return aux->GetTw2b();
        return mT;
    case tLocalBody:
        if (const auto* p = dynamic_cast<const AVPropagate*>(fdmex->GetModel(AVFDMExec::ePropagate)))
            return p->GetTl2b();
        return mT;
    default:
        return mT;
    }
}

const AVColumnVector3& AVForce::GetBodyForces()
{
    vFb = Transform() * vFn;
    AVColumnVector3 arm;
    if (const auto* mb = dynamic_cast<const AVMassBalance*>(fdmex->GetModel(AVFDMExec::eMassBalance)))
        arm = mb->StructuralPointToBody(vActingXYZn);
    // The product of two vectors is the cross product: an arm of (2, 0, 0) and a force of (0, 0,
    // -100) add a moment of (0, 200, 0).
    vM = vMn + arm * vFb;
    return vFb;
}

} // namespace Tessim
