/*
 * Turns a parsed force or moment element into an object that gives its load in body axes each
 * frame. Reading has a fixed order: the name, which makes the property folder, then the direction
 * properties, then frame and magnitude, and for a force the location. Which reader ran decides
 * which magnitude pointer is set, and GetBodyForces uses that to tell a force from a moment. The
 * rotation comes from the base's Transform, so wind and local directions follow the vehicle's
 * current attitude.
 */
#include "src/FDM/Tessim/vehicle/external_force.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/math/function.hpp"
#include "src/FDM/Tessim/property_manager.hpp"

#include <iostream>

namespace Tessim {

AVExternalForce::AVExternalForce(AVFDMExec* exec) : AVForce(exec) { PrintDebug(0); }

AVExternalForce::~AVExternalForce()
{
    // The location properties are tied with the AVForce pointer as owner, so the same pointer type
    // is passed here; a tie left behind would call accessors on a destroyed object.
    fdmex->GetPropertyManager()->UntieOwner(static_cast<AVForce*>(this));
    PrintDebug(1);
}

void AVExternalForce::PrintDebug(int from) const
{
    if (DebugLevel <= 0)
        return;
    if ((DebugLevel & 1) && from == 0) {
        static const char* const frames[3] = {"BODY", "WIND", "LOCAL"};
        const int kind = GetTransformType();
        std::cout << "    " << name << std::endl
                  << "    Frame: " << (kind >= 0 && kind < 3 ? frames[kind] : "ERROR/UNKNOWN") << std::endl
                  << "    Location: (" << GetLocationX() << ", " << GetLocationY() << ", " << GetLocationZ() << ")"
                  << std::endl;
    }
    if (DebugLevel & 2) {
        if (from == 0)
            std::cout << "Instantiated: AVExternalForce" << std::endl;
        else if (from == 1)
            std::cout << "Destroyed:    AVExternalForce" << std::endl;
    }
}

std::string AVExternalForce::ReadName(Element* el)
{
    name = el->GetAttribute("name");
    // The name is the folder of the object's properties: it must be one the tree takes.
    if (name.empty())
        throw el->Error("An external " + el->GetName() + " needs a name.");
    return "external_reactions/" + name;
}

AVParameter_ptr AVExternalForce::ReadFrameAndMagnitude(Element* el, const std::string& magnitudePath,
                                                       AVPropertyVector3& direction)
{
    const std::string frame = el->GetAttribute("frame");
    if (frame == "BODY") {
        SetTransformType(tNone);
    } else if (frame == "LOCAL") {
        SetTransformType(tLocalBody);
    } else if (frame == "WIND") {
        SetTransformType(tWindBody);
    } else {
        std::cerr << el->SourceLocation() << (el->HasAttribute("frame") ? "Invalid" : "No")
                  << " frame specified for external " << el->GetName() << ", \"" << name << "\"." << std::endl
                  << "Frame set to Body" << std::endl;
        SetTransformType(tNone);
    }
    // Scaling to unit length leaves the magnitude alone to set the strength, so the unit of the
    // direction cancels out: (3, 0, 4) is stored as (0.6, 0, 0.8).
    if (Element* d = el->FindChild("direction")) {
        AVColumnVector3 v = d->FindElementVectorInUnit("IN");
        direction = v.Normalize();
    } else {
        std::cerr << el->SourceLocation() << "No direction element specified in " << el->GetName()
                  << " object. Default is (0,0,0)." << std::endl;
    }
    // A function takes precedence; the property at magnitudePath is used just when the element has
    // none.
    if (Element* f = el->FindChild("function"))
        return new AVFunction(fdmex, f, "");
    return new AVPropertyValue(fdmex->GetPropertyManager()->GetNode(magnitudePath, true));
}

std::string AVExternalForce::ReadDirectionAndMagnitude(Element* el, const char* const axes[3], const char* entry,
                                                       std::optional<AVPropertyVector3>& direction,
                                                       AVParameter_ptr& magnitude)
{
    const std::string base = ReadName(el);
    try {
        // The direction must exist before the next call, which writes the parsed vector through
        // the reference. A string thrown by the property code is rethrown with the element's
        // location.
        direction.emplace(fdmex->GetPropertyManager(), base, axes[0], axes[1], axes[2]);
        magnitude = ReadFrameAndMagnitude(el, base + entry, *direction);
    } catch (const std::string& refused) {
        throw el->Error("The external " + el->GetName() + " name \"" + name + "\" cannot name a property: " + refused);
    }
    return base;
}

void AVExternalForce::ReadForce(Element* el)
{
    static const char* const axes[3] = {"x", "y", "z"};
    const std::string base = ReadDirectionAndMagnitude(el, axes, "/magnitude", forceDirection, forceMagnitude);
    if (Element* loc = el->FindChild("location"))
        SetLocation(loc->FindElementVectorInUnit("IN"));
    else
        std::cerr << el->SourceLocation() << "No location element specified in force object." << std::endl;
    AVPropertyManager* pm = fdmex->GetPropertyManager();
    // The accessors belong to the base, hence the base pointer. The setters move the acting point
    // too, so writing a location property changes the moment arm at the next GetBodyForces.
    AVForce* self = this;
    pm->Tie(base + "/location-x-in", self, &AVForce::GetLocationX, &AVForce::SetLocationX);
    pm->Tie(base + "/location-y-in", self, &AVForce::GetLocationY, &AVForce::SetLocationY);
    pm->Tie(base + "/location-z-in", self, &AVForce::GetLocationZ, &AVForce::SetLocationZ);
}

void AVExternalForce::ReadMoment(Element* el)
{
    static const char* const axes[3] = {"l", "m", "n"};
    ReadDirectionAndMagnitude(el, axes, "/magnitude-lbsft", momentDirection, momentMagnitude);
}

const AVColumnVector3& AVExternalForce::GetBodyForces()
{
    // The direction is read as it stands: one written at run time scales by its length.
    if (forceMagnitude)
        vFn = *forceDirection * forceMagnitude->GetValue();
    // The base adds the extra moment unturned, so it is turned into body axes here.
    if (momentMagnitude)
        vMn = Transform() * (*momentDirection * momentMagnitude->GetValue());
    // The base rotates vFn and adds the arm's moment to vMn. A pure moment leaves vFn at zero, so
    // its location adds nothing.
    return AVForce::GetBodyForces();
}

} // namespace Tessim
