#pragma once
// AVPID: proportional-integral-derivative control and plain integration (an "integrator"
// element becomes a PID whose integral gain is its c1). Four integration methods, the
// process-variable rate from a property or by differencing, a trigger that holds or resets
// the integrator, and a write-only "<output>/initial-integrator-value" property.

#include "src/FDM/Tessim/fcs/fcs_component.hpp"

namespace Tessim {

class AVPID : public AVFCSComponent
{
public:
    enum eIntegrateType { eNone = 0, eRectEuler, eTrapezoidal, eAdamsBashforth2, eAdamsBashforth3 };

    AVPID(AVFCS* fcs, Element* el);
    ~AVPID() override;
    bool Run() override;
    void ResetHistory() override;
    void SetInitialOutput(double v)
    {
        I_out_total = v;
        Output = v;
    }
    double GetIntegral() const { return I_out_total; }

private:
    double I_out_total = 0.0;
    double Input_prev = 0.0, Input_prev2 = 0.0;
    bool IsStandard = false;
    eIntegrateType IntType = eNone;
    AVParameter_ptr Kp, Ki, Kd;
    AVOperand kp, ki, kd;
    KSPropertyNode_ptr Trigger;
    KSPropertyNode_ptr ProcessVariableDot;
};

} // namespace Tessim
