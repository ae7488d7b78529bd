/*
 * Owns the external forces and moments and keeps their sums in body axes. Load fills the list and
 * ties the sums to properties if the list has entries; Run then rebuilds both sums from zero each
 * time it computes. The sums persist between runs, so a held frame still reports the last values.
 */
#include "src/FDM/Tessim/vehicle/external_reactions.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"

#include <iostream>

namespace Tessim {

AVExternalReactions::AVExternalReactions(AVFDMExec* exec) : AVModel(exec)
{
    Name = "AVExternalReactions";
    PrintDebug(0);
}

AVExternalReactions::~AVExternalReactions()
{
    PropertyManager->UntieOwner(this);
    externalForces.clear();
    PrintDebug(1);
}

void AVExternalReactions::PrintDebug(int from)
{
    if (DebugLevel <= 0)
        return;
    if ((DebugLevel & 1) && from == 2)
        std::cout << std::endl << "  External Reactions: " << std::endl;
    if (DebugLevel & 2) {
        if (from == 0)
            std::cout << "Instantiated: AVExternalReactions" << std::endl;
        else if (from == 1)
            std::cout << "Destroyed:    AVExternalReactions" << std::endl;
    }
}

bool AVExternalReactions::Load(Element* el)
{
    if (!MergeModelElement(el))
        return false;
    PrintDebug(2);
    // Forces come before moments in the list, whatever their order in the element. Each object is
    // held by pointer, so its address, which its property ties keep, stays valid while the vector
    // grows.
    for (Element* f = el->FindChild("force"); f; f = el->FindNextChild("force")) {
        externalForces.push_back(std::make_unique<AVExternalForce>(FDMExec));
        externalForces.back()->ReadForce(f);
    }
    for (Element* m = el->FindChild("moment"); m; m = el->FindNextChild("moment")) {
        externalForces.push_back(std::make_unique<AVExternalForce>(FDMExec));
        externalForces.back()->ReadMoment(m);
    }
    LoadPostFunctions(el, FDMExec, "");
    if (!externalForces.empty())
        bind();
    return true;
}

void AVExternalReactions::bind()
{
    using E = AVExternalReactions;
    using I = double (E::*)(int) const;
    using S = void (E::*)(int, double);
    const char* const xyz = "xyz";
    const char* const lmn = "lmn";
    for (int i = 1; i <= 3; ++i) {
        // The casts pick the overloads that take an index, and no setter is given. For i = 2 the
        // names are "forces/fby-external-lbs" and "moments/m-external-lbsft".
        PropertyManager->Tie(std::string("forces/fb") + xyz[i - 1] + "-external-lbs", this, i,
                             static_cast<I>(&E::GetForces), static_cast<S>(nullptr));
        PropertyManager->Tie(std::string("moments/") + lmn[i - 1] + "-external-lbsft", this, i,
                             static_cast<I>(&E::GetMoments), static_cast<S>(nullptr));
    }
}

bool AVExternalReactions::ResetToStart()
{
    if (!AVModel::ResetToStart())
        return false;
    forceSum = momentSum = AVColumnVector3();
    return true;
}

[[gnu::hot]] bool AVExternalReactions::Run(bool holding)
{
    if (AVModel::Run(holding))
        return true;
    if (holding)
        return false;
    if (externalForces.empty())
        return true;
    EvaluatePreFunctions();
    forceSum = momentSum = AVColumnVector3();
    // GetBodyForces must come first for each object, because it also computes the moment that
    // GetMoments returns.
    for (const auto& f : externalForces) {
        forceSum += f->GetBodyForces();
        momentSum += f->GetMoments();
    }
    EvaluatePostFunctions();
    return false;
}

} // namespace Tessim
