/*
 * Runs a PID controller whose gains may be constants or properties. The constructor picks the
 * integration method, and Run combines the present input with the two before it, so ResetHistory
 * must clear these together with the integral. Writing the tied initial value sets both the
 * integral and Output.
 */
#include "src/FDM/Tessim/fcs/pid.hpp"

#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <cmath>
#include <iostream>

namespace Tessim {

namespace {

AVParameter_ptr gainOf(Element* el, const char* name, AVPropertyManager* pm)
{
    if (Element* g = el->FindChild(name))
        return new AVParameterValue(g, pm);
    // An absent gain becomes zero, so its term vanishes and Run needs no null check.
    return new AVRealValue(0.0);
}

} // namespace

AVPID::AVPID(AVFCS* fcs, Element* el) : AVFCSComponent(fcs, el)
{
    RequireInput(el);
    WarnUnusedDelay(el);
    IsStandard = el->GetAttribute("type") == "standard";
    Kp = gainOf(el, "kp", PropertyManager);
    // Without a ki element IntType stays eNone and nothing is integrated; an absent or unknown
    // type selects eAdamsBashforth2.
    if (Element* k = el->FindChild("ki")) {
        const std::string type = k->GetAttribute("type");
        if (type == "rect")
            IntType = eRectEuler;
        else if (type == "trap")
            IntType = eTrapezoidal;
        else if (type == "ab3")
            IntType = eAdamsBashforth3;
        else
            IntType = eAdamsBashforth2;
    }
    Ki = gainOf(el, "ki", PropertyManager);
    Kd = gainOf(el, "kd", PropertyManager);
    kp = AVOperand::Of(Kp.get());
    ki = AVOperand::Of(Ki.get());
    kd = AVOperand::Of(Kd.get());
    if (Element* pv = el->FindChild("pvdot"))
        ProcessVariableDot = NodeOf(pv, false);
    if (Element* t = el->FindChild("trigger"))
        Trigger = NodeOf(t, false);
    BindProperties(el);
    try {
        PropertyManager->Tie(DefaultOutputPath() + "/initial-integrator-value", this,
                             static_cast<double (AVPID::*)() const>(nullptr), &AVPID::SetInitialOutput);
    } catch (const std::string& refusal) {
        throw el->Error(refusal);
    }
    if (DebugLevel > 0 && (DebugLevel & 1))
        std::cout << "      INPUT: " << InputNodes[0]->GetSignedName() << std::endl << OutputNames();
}

// The tied property refers to this object, so it must be released before the object goes.
AVPID::~AVPID() { PropertyManager->UntieOwner(this); }

void AVPID::ResetHistory()
{
    AVFCSComponent::ResetHistory();
    I_out_total = Output = Input_prev = Input_prev2 = 0.0;
}

bool AVPID::Run()
{
    Input = InputValue(0);
    // After a reset the previous input is zero, so the first difference contains the whole input.
    const double pvDot = ProcessVariableDot ? ProcessVariableDot->getDoubleValue() : (Input - Input_prev) / dt;
    const double trigger = Trigger ? Trigger->getDoubleValue() : 0.0;
    double increment = 0.0;
    // Near zero the integral advances, a positive trigger holds it, and a negative one clears it.
    if (std::fabs(trigger) < 0.000001) {
        switch (IntType) {
        case eRectEuler:
            increment = Input;
            break;
        case eTrapezoidal:
            increment = 0.5 * (Input + Input_prev);
            break;
        case eAdamsBashforth2:
            // With inputs 1 then 2, this gives 3 - 0.5 = 2.5.
            increment = 1.5 * Input - 0.5 * Input_prev;
            break;
        case eAdamsBashforth3:
            increment = (23.0 * Input - 16.0 * Input_prev + 5.0 * Input_prev2) / 12.0;
            break;
        case eNone:
            break;
        }
    }
    if (trigger < 0.0)
        I_out_total = 0.0;
    // The gain is applied to each increment, so a later change of ki does not rescale what has
    // already been summed.
    I_out_total += ki.Value() * dt * increment;
    if (IsStandard)
        Output = kp.Value() * (Input + I_out_total + kd.Value() * pvDot);
    else
        Output = kp.Value() * Input + I_out_total + kd.Value() * pvDot;
    // The older sample must be shifted before Input_prev is overwritten.
    Input_prev2 = trigger < 0.0 ? 0.0 : Input_prev;
    Input_prev = Input;
    ApplyClip();
    PublishOutput();
    return true;
}

} // namespace Tessim
