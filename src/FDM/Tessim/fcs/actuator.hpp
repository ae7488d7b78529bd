#pragma once
// AVActuator: a servo between a command and a surface: failure modes, then a first-order
// lag, rate limits, a dead band, a hysteresis band, a bias and the delay, clipped, with a
// saturation flag. The failures and the flag are published below the component's path.

#include "src/FDM/Tessim/fcs/fcs_component.hpp"

namespace Tessim {

class AVActuator : public AVFCSComponent
{
public:
    AVActuator(AVFCS* fcs, Element* el);
    ~AVActuator() override;
    bool Run() override;
    void ResetHistory() override;

    bool GetFailZero() const { return fail_zero; }
    bool GetFailHardover() const { return fail_hardover; }
    bool GetFailStuck() const { return fail_stuck; }
    bool IsSaturated() const { return saturated; }
    void SetFailZero(bool v) { fail_zero = v; }
    void SetFailHardover(bool v) { fail_hardover = v; }
    void SetFailStuck(bool v) { fail_stuck = v; }

protected:
    void BindProperties(Element* el) override;

private:
    void ComputeLagCoefficients();
    void Lag();
    void RateLimit();
    void Deadband();
    void Hysteresis();

    double bias = 0.0;
    AVParameter_ptr rate_limit_incr, rate_limit_decr, lag;
    AVOperand rateIncr, rateDecr, lagOp;  // the three above as the step reads them
    double hysteresis_width = 0.0, deadband_width = 0.0;
    double lagVal = 0.0, ca = 0.0, cb = 0.0;
    double PreviousOutput = 0, PreviousHystOutput = 0, PreviousRateLimOutput = 0, PreviousLagInput = 0,
           PreviousLagOutput = 0;
    bool fail_zero = false, fail_hardover = false, fail_stuck = false;
    bool initialized = false, saturated = false;
};

} // namespace Tessim
