/*
 * Fills the reference geometry once from the aircraft definition, publishes it as properties and
 * adds up the frame's loads. The constructor ties the properties before Load has run, so until
 * then they read the fields' initial zeros. Run reads only the member `in`, so the five force
 * models' results must be there before it is called. Ratios and volume coefficients are worked out
 * in Load alone, and the totals change only in Run and ResetToStart.
 */
#include "src/FDM/Tessim/vehicle/aircraft.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"

#include <iostream>

namespace Tessim {

AVAircraft::AVAircraft(AVFDMExec* exec) : AVModel(exec)
{
    Name = "AVAircraft";
    bind();
    PrintDebug(0);
}

AVAircraft::~AVAircraft()
{
    // The ties hold pointers to this object's fields and methods, so they must go before the
    // object does.
    PropertyManager->UntieOwner(this);
    PrintDebug(1);
}

void AVAircraft::bind()
{
    using A = AVAircraft;
    using I = double (A::*)(int) const;
    AVPropertyManager* pm = PropertyManager;
    // Read by most aerodynamic functions: published from the variables themselves (the wing
    // area's setter only stores the value).
    pm->TieAccessor("metrics/Sw-sqft", AVTiedVariable(&wingArea), true, true, this);
    pm->TieAccessor("metrics/bw-ft", AVTiedVariable(&wingSpan), true, false, this);
    pm->TieAccessor("metrics/cbarw-ft", AVTiedVariable(&chord), true, false, this);
    pm->Tie("metrics/iw-rad", this, &A::GetWingIncidence);
    pm->Tie("metrics/iw-deg", this, &A::GetWingIncidenceDeg);
    pm->Tie("metrics/Sh-sqft", this, &A::GetHTailArea);
    pm->Tie("metrics/lh-ft", this, &A::GetHTailArm);
    pm->Tie("metrics/Sv-sqft", this, &A::GetVTailArea);
    pm->Tie("metrics/lv-ft", this, &A::GetVTailArm);
    pm->Tie("metrics/lh-norm", this, &A::GetHTailArmRatio);
    pm->Tie("metrics/lv-norm", this, &A::GetVTailArmRatio);
    pm->Tie("metrics/vbarh-norm", this, &A::GetHTailVolume);
    pm->Tie("metrics/vbarv-norm", this, &A::GetVTailVolume);
    const char* const axes = "xyz";
    // The index runs from 1 because the vectors are indexed from 1, while the letter string starts
    // at 0: i = 2 gives "metrics/aero-rp-y-in" and reads aeroRefPoint(2). The cast picks the
    // indexed getter over the overload that returns the whole vector.
    for (int i = 1; i <= 3; ++i) {
        const std::string c(1, axes[i - 1]);
        pm->Tie("metrics/aero-rp-" + c + "-in", this, i, static_cast<I>(&A::GetAeroRefPoint), &A::SetAeroRefPoint);
        // The eye point, like the visual reference point below, is tied without a setter; only the
        // aerodynamic reference point can be moved through its property.
        pm->Tie("metrics/eyepoint-" + c + "-in", this, i, static_cast<I>(&A::GetEyePoint),
                static_cast<void (A::*)(int, double)>(nullptr));
        pm->Tie("metrics/visualrefpoint-" + c + "-in", this, i, static_cast<I>(&A::GetVisualRefPoint),
                static_cast<void (A::*)(int, double)>(nullptr));
    }
}

void AVAircraft::PrintDebug(int from)
{
    if (DebugLevel <= 0)
        return;
    if ((DebugLevel & 1) && from == 2) {
        std::cout << std::endl
                  << "  Aircraft Metrics:" << std::endl
                  << "    WingArea: " << wingArea << std::endl
                  << "    WingSpan: " << wingSpan << std::endl
                  << "    Incidence: " << wingIncidence << std::endl
                  << "    Chord: " << chord << std::endl
                  << "    H. Tail Area: " << hTailArea << std::endl
                  << "    H. Tail Arm: " << hTailArm << std::endl
                  << "    V. Tail Area: " << vTailArea << std::endl
                  << "    V. Tail Arm: " << vTailArm << std::endl
                  << "    Eyepoint (x, y, z): " << eyePoint << std::endl
                  << "    Ref Pt (x, y, z): " << aeroRefPoint << std::endl
                  << "    Visual Ref Pt (x, y, z): " << visualRefPoint << std::endl;
    }
    if (DebugLevel & 2) {
        if (from == 0)
            std::cout << "Instantiated: AVAircraft" << std::endl;
        else if (from == 1)
            std::cout << "Destroyed:    AVAircraft" << std::endl;
    }
}

bool AVAircraft::Load(Element* el)
{
    if (!MergeModelElement(el))
        return false;
    struct Entry {
        const char* element;
        const char* unit;
        double* field;
    };
    const Entry entries[] = {{"wingarea", "FT2", &wingArea},       {"wingspan", "FT", &wingSpan},
                             {"chord", "FT", &chord},              {"wing_incidence", "RAD", &wingIncidence},
                             {"htailarea", "FT2", &hTailArea},     {"htailarm", "FT", &hTailArm},
                             {"vtailarea", "FT2", &vTailArea},     {"vtailarm", "FT", &vTailArm}};
    // An element that is absent leaves its field as it was, which is 0 on a first load.
    for (const Entry& e : entries)
        if (el->FindChild(e.element))
            *e.field = el->FindElementValueInUnit(e.element, e.unit);
    // Locations with other names are passed over, and where a name occurs twice the later one
    // wins.
    for (Element* loc = el->FindChild("location"); loc; loc = el->FindNextChild("location")) {
        const std::string name = loc->GetAttribute("name");
        AVColumnVector3* point = name == "AERORP" ? &aeroRefPoint
                                 : name == "EYEPOINT" ? &eyePoint
                                 : name == "VRP" ? &visualRefPoint
                                 : nullptr;
        if (point)
            *point = loc->FindElementVectorInUnit("IN");
    }
    // With arm 16 ft, tail area 20 ft2, wing area 160 ft2 and chord 5 ft, the arm ratio is 16 / 5
    // = 3.2 and the volume 16 * 20 / (160 * 5) = 0.4. A zero chord skips the whole block, the
    // fin's volume included. SetWingArea does not come back here, so a later change of area leaves
    // the volumes as loaded.
    if (chord != 0.0) {
        hTailArmRatio = hTailArm / chord;
        vTailArmRatio = vTailArm / chord;
        if (wingArea != 0.0) {
            hTailVolume = hTailArm * hTailArea / (wingArea * chord);
            // The fin's volume is taken over the span: without one it stays 0, not infinite.
            if (wingSpan != 0.0)
                vTailVolume = vTailArm * vTailArea / (wingArea * wingSpan);
        }
    }
    LoadPostFunctions(el, FDMExec, "");
    PrintDebug(2);
    return true;
}

bool AVAircraft::ResetToStart()
{
    if (!AVModel::ResetToStart())
        return false;
    // The inputs are not cleared, so the totals read zero only until the next Run.
    totalForce = totalMoment = AVColumnVector3();
    return true;
}

[[gnu::hot]] bool AVAircraft::Run(bool holding)
{
    if (AVModel::Run(holding))
        return true;
    if (holding)
        return false;
    EvaluatePreFunctions();
    // These are plain sums: each input must already be in body axes, and each moment taken about
    // the same point, the centre of gravity. Pre-functions run before the totals change and
    // post-functions after, so the latter see this frame's values.
    totalForce = in.aeroForce + in.propulsionForce + in.groundForce + in.externalForce + in.buoyantForce;
    totalMoment = in.aeroMoment + in.propulsionMoment + in.groundMoment + in.externalMoment + in.buoyantMoment;
    EvaluatePostFunctions();
    return false;
}

} // namespace Tessim
