#pragma once
// AVExternalForce: one named force or moment of the `external_reactions` element (a tow line,
// a parachute, a catapult, a force a script drives). Its direction lives in properties below
// "external_reactions/<name>", set from the definition and writable at run time; its
// magnitude comes from a function or from a property anyone may write. A force acts at its
// location (also a writable property); a moment is a pure moment about the CG.
//
// Hot path: GetBodyForces reads three properties and the magnitude; nothing allocates.
// Errors: a missing or invalid frame, direction or location is reported with the element's
// location and the default taken; a force without a usable name, or a malformed function or
// unit, is a located error (AVElementError).
// Threads: the executive's thread.

#include "src/FDM/Tessim/math/parameter.hpp"
#include "src/FDM/Tessim/math/property_vector3.hpp"
#include "src/FDM/Tessim/vehicle/force.hpp"

#include <optional>
#include <string>

namespace Tessim {

class Element;

class AVExternalForce : public AVForce
{
public:
    explicit AVExternalForce(AVFDMExec* exec);
    ~AVExternalForce() override;

    /// Reads a `force` element: name, frame, direction, magnitude and location.
    void ReadForce(Element* el);
    /// Reads a `moment` element: name, frame, axis and magnitude.
    void ReadMoment(Element* el);
    /// The force in body axes from the current direction and magnitude; the moment is then
    /// read with GetMoments.
    const AVColumnVector3& GetBodyForces() override;
    const std::string& GetName() const { return name; }

private:
    AVParameter_ptr ReadFrameAndMagnitude(Element* el, const std::string& magnitudePath, AVPropertyVector3& direction);
    std::string ReadName(Element* el);
    /// The name, frame, direction and magnitude of either kind; returns the property folder.
    std::string ReadDirectionAndMagnitude(Element* el, const char* const axes[3], const char* entry,
                                          std::optional<AVPropertyVector3>& direction, AVParameter_ptr& magnitude);
    void PrintDebug(int from) const;

    std::string name;
    AVParameter_ptr forceMagnitude, momentMagnitude;
    std::optional<AVPropertyVector3> forceDirection, momentDirection;
};

} // namespace Tessim
