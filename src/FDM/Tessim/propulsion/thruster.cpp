/*
 * Builds a thruster from its configuration element and turns an engine's output value into a force
 * along the thruster's x axis. The constructor fixes the location and orientation and ties the
 * adjustable angles to properties. After that, ComputeThrust stores the latest thrust, which the
 * text output reads back.
 */
#include "src/FDM/Tessim/propulsion/thruster.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <cmath>
#include <iostream>
#include <sstream>

namespace Tessim {

AVThruster::AVThruster(AVFDMExec* exec, Element* el, int engineNumber)
    : AVForce(exec), EngineNumber(engineNumber), PropertyManager(exec->GetPropertyManager())
{
    SetTransformType(tCustom);
    Name = el->GetAttribute("name");
    // Location, pointing and orient are looked up on the enclosing element, not on el; without a
    // parent each counts as absent and construction still goes on.
    Element* parent = el->GetParent();
    if (Element* loc = parent ? parent->FindChild("location") : nullptr)
        SetLocation(loc->FindElementVectorInUnit("IN"));
    else
        std::cerr << "      No thruster location found." << std::endl;
    prefix = IndexedPropertyName("propulsion/engine", EngineNumber);
    if (Element* pointing = parent ? parent->FindChild("pointing") : nullptr) {
        const AVColumnVector3 p = pointing->FindElementVectorInUnit("RAD");
        // The vector is stored as read, with no normalising here, and the angles stay at zero
        // because this branch never reads them.
        mT = AVMatrix33(p(1), 0, 0, p(2), 0, 0, p(3), 0, 0);
    } else {
        AVColumnVector3 o;
        if (Element* orient = parent ? parent->FindChild("orient") : nullptr)
            o = orient->FindElementVectorInUnit("RAD");
        Roll = o(1);
        Pitch = o(2);
        Yaw = o(3);
        SetAnglesToBody(Roll, Pitch, Yaw);
        // Either setter rebuilds the orientation from all three angles, so changing one keeps the
        // others.
        PropertyManager->Tie(prefix + "/pitch-angle-rad", this, &AVThruster::GetPitchAngle, &AVThruster::SetPitchAngle);
        PropertyManager->Tie(prefix + "/yaw-angle-rad", this, &AVThruster::GetYawAngle, &AVThruster::SetYawAngle);
        if (el->GetName() == "direct")
            PropertyManager->Tie(prefix + "/reverser-angle-rad", this, &AVThruster::GetReverserAngle,
                                 &AVThruster::SetReverserAngle);
    }
}

AVThruster::~AVThruster()
{
    PropertyManager->UntieOwner(this);
}

double AVThruster::ComputeThrust(double value)
{
    // Angle 0 passes the value through, while pi reverses it: 1000 becomes -1000.
    Thrust = std::cos(ReverserAngle) * value;
    vFn = AVColumnVector3(Thrust, 0.0, 0.0);
    return Thrust;
}

std::string AVThruster::GetOutputLabels(int engineNumber, const std::string&) const
{
    return Name + " Thrust (engine " + std::to_string(engineNumber) + " in lbs)";
}

std::string AVThruster::GetOutputValues(int, const std::string&) const
{
    std::ostringstream out;
    // Default stream precision keeps six significant digits, so 12345.678 prints as 12345.7.
    out << Thrust;
    return out.str();
}

void AVThruster::ResetToInitial()
{
    ReverserAngle = 0.0;
    Thrust = 0.0;
    // Pitch and yaw keep whatever was last set.
    SetActingLocation(GetLocation());
}

} // namespace Tessim
