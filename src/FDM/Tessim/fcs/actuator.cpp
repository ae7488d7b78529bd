/*
 * Turns one input into an actuator output by passing Output through a chain of stages that each
 * rewrite it in place. The stages with memory keep their own previous value, and the initialized
 * flag says whether that memory counts: on the first step and during a trim they let the signal
 * through and just record it. The constructor reads the stages from the element and publishes the
 * failure switches, which Run reads at each step. Clipping comes last, after the value a stuck
 * actuator holds has been saved.
 */
#include "src/FDM/Tessim/fcs/actuator.hpp"

#include "src/FDM/Tessim/fcs/fcs.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <iostream>

namespace Tessim {

AVActuator::AVActuator(AVFCS* fcs, Element* el) : AVFCSComponent(fcs, el)
{
    RequireInput(el);
    if (el->FindChild("deadband_width"))
        deadband_width = el->FindElementNumber("deadband_width");
    if (el->FindChild("hysteresis_width"))
        hysteresis_width = el->FindElementNumber("hysteresis_width");
    // A limit without a "sense" serves both directions. Four letters are compared, so "incr" and
    // "increasing" are the same, and a later element replaces an earlier one for its direction.
    for (Element* r = el->FindChild("rate_limit"); r; r = el->FindNextChild("rate_limit")) {
        AVParameter_ptr limit = new AVParameterValue(r->GetDataLine(0), PropertyManager);
        if (!r->HasAttribute("sense")) {
            rate_limit_incr = rate_limit_decr = limit;
        } else {
            const std::string sense = r->GetAttribute("sense").substr(0, 4);
            if (sense == "incr")
                rate_limit_incr = limit;
            else if (sense == "decr")
                rate_limit_decr = limit;
        }
    }
    // The operands are taken after the loop, so they refer to the limits that finally won.
    if (rate_limit_incr)
        rateIncr = AVOperand::Of(rate_limit_incr.get());
    if (rate_limit_decr)
        rateDecr = AVOperand::Of(rate_limit_decr.get());
    if (el->FindChild("bias"))
        bias = el->FindElementNumber("bias");
    if (Element* l = el->FindChild("lag")) {
        lag = new AVParameterValue(l->GetDataLine(0), PropertyManager);
        lagOp = AVOperand::Of(lag.get());
        // The coefficients are needed before the first step, and a value that cannot be evaluated
        // is turned into an error of the lag element.
        try {
            ComputeLagCoefficients();
        } catch (const AVEvaluationError& e) {
            throw l->Error(e.getMessage());
        }
    }
    BindProperties(el);
    if (DebugLevel > 0 && (DebugLevel & 1)) {
        std::cout << "      INPUT: " << InputNodes[0]->GetSignedName() << std::endl << OutputNames();
        if (bias != 0.0)
            std::cout << "      Bias: " << bias << std::endl;
        if (rate_limit_incr)
            std::cout << "      Increasing rate limit: " << rate_limit_incr->GetName() << std::endl;
        if (rate_limit_decr)
            std::cout << "      Decreasing rate limit: " << rate_limit_decr->GetName() << std::endl;
        if (lag)
            std::cout << "      Actuator lag: " << lag->GetName() << std::endl;
        if (hysteresis_width != 0.0)
            std::cout << "      Hysteresis width: " << hysteresis_width << std::endl;
        if (deadband_width != 0.0)
            std::cout << "      Deadband width: " << deadband_width << std::endl;
    }
}

AVActuator::~AVActuator() { PropertyManager->UntieOwner(this); }

void AVActuator::BindProperties(Element* el)
{
    AVFCSComponent::BindProperties(el);
    const std::string path = DefaultOutputPath();
    // A constructor that throws never reaches its destructor, so ties already made must be undone
    // here or they would point at a dead object.
    try {
        PropertyManager->Tie(path + "/malfunction/fail_zero", this, &AVActuator::GetFailZero, &AVActuator::SetFailZero);
        PropertyManager->Tie(path + "/malfunction/fail_hardover", this, &AVActuator::GetFailHardover,
                             &AVActuator::SetFailHardover);
        PropertyManager->Tie(path + "/malfunction/fail_stuck", this, &AVActuator::GetFailStuck,
                             &AVActuator::SetFailStuck);
        PropertyManager->Tie(path + "/saturated", this, &AVActuator::IsSaturated);
    } catch (const std::string& refusal) {
        PropertyManager->UntieOwner(this);
        throw el->Error(refusal);
    }
}

void AVActuator::ResetHistory()
{
    AVFCSComponent::ResetHistory();
    Output = PreviousOutput = PreviousHystOutput = PreviousRateLimOutput = PreviousLagInput = PreviousLagOutput = 0.0;
}

// Trapezoidal form of a first-order lag. With a lag of 10 and dt of 0.1, k is 1 and both ca and cb
// are 1/3. As 2 * ca + cb is 1, a constant input is reached without a steady error.
void AVActuator::ComputeLagCoefficients()
{
    lagVal = lagOp.Value();
    const double k = lagVal * dt;
    ca = k / (k + 2.0);
    cb = (2.0 - k) / (k + 2.0);
}

bool AVActuator::Run()
{
    try {
        Input = InputValue(0);
        // Clearing the flag at each trim step makes lag, rate limits and hysteresis follow the
        // input at once instead of creeping towards it.
        if (fcs->GetExec()->GetTrimStatus())
            initialized = false;
        if (fail_zero)
            Input = 0.0;
        // The sign of the input picks the limit, and zero goes to the upper one, also when
        // fail_zero has just cleared it. The stages below still shape the travel to that limit.
        if (fail_hardover)
            Input = Input < 0.0 ? clipMin.Value() : clipMax.Value();
        Output = Input;
        // The held value already contains the bias and the delay, so the whole chain is skipped
        // rather than applied twice.
        if (fail_stuck) {
            Output = PreviousOutput;
        } else {
            if (lag)
                Lag();
            if (rate_limit_incr || rate_limit_decr)
                RateLimit();
            if (deadband_width != 0.0)
                Deadband();
            if (hysteresis_width != 0.0)
                Hysteresis();
            if (bias != 0.0)
                Output += bias;
            if (delay != 0)
                ApplyDelay();
        }
    } catch (const AVEvaluationError& e) {
        std::cerr << "Actuator " << Name << ": " << e.getMessage() << std::endl;
        Output = PreviousOutput;
    }
    // Saved before the clip, so a stuck actuator is clipped afresh against the limits of the
    // current step.
    PreviousOutput = Output;
    initialized = true;
    ApplyClip();
    if (clip) {
        const double hi = clipMax.Value(), lo = clipMin.Value();
        // A limit of exactly zero does not count as saturation: with a range of 0 to 1, an output
        // of 0 leaves the flag false and 1 sets it.
        saturated = (Output >= hi && hi != 0.0) || (Output <= lo && lo != 0.0);
    }
    PublishOutput();
    return true;
}

void AVActuator::Lag()
{
    const double x = Output;
    if (initialized) {
        // The lag may change between steps; the coefficients are worked out again just when it
        // does.
        if (lagOp.Value() != lagVal)
            ComputeLagCoefficients();
        Output = (x + PreviousLagInput) * ca + PreviousLagOutput * cb;
    }
    PreviousLagInput = x;
    PreviousLagOutput = Output;
}

void AVActuator::RateLimit()
{
    if (initialized) {
        // The change is measured once, before either limit acts. From 0 towards 3 with a rate of 2
        // and dt of 0.5, r is 1 and the output stops at 1. Both rates are given as positive
        // numbers.
        const double delta = Output - PreviousRateLimOutput;
        if (rate_limit_incr) {
            const double r = rateIncr.Value() * dt;
            if (delta > r)
                Output = PreviousRateLimOutput + r;
        }
        if (rate_limit_decr) {
            const double r = rateDecr.Value() * dt;
            if (delta < -r)
                Output = PreviousRateLimOutput - r;
        }
    }
    PreviousRateLimOutput = Output;
}

void AVActuator::Deadband()
{
    // Half the width is taken off outside the band, so the output has no jump at its edge: with a
    // width of 0.2, 0.05 gives 0 and 0.3 gives 0.2.
    const double h = deadband_width / 2.0;
    if (Output < -h)
        Output += h;
    else if (Output > h)
        Output -= h;
    else
        Output = 0.0;
}

void AVActuator::Hysteresis()
{
    // The output moves when the input has left it by more than half the width. With a width of 0.2
    // and 1 held, 1.05 stays at 1 and 1.3 gives 1.2; falling back to 1.15 then keeps 1.2.
    const double h = hysteresis_width / 2.0;
    const double p = PreviousHystOutput;
    if (initialized) {
        if (Output > p)
            Output = std::max(Output - h, p);
        else if (Output < p)
            Output = std::min(Output + h, p);
    }
    PreviousHystOutput = Output;
}

} // namespace Tessim
