/*
 * Runs four filter types through one difference equation scheme. The constructor reads the
 * coefficients and has CalculateDynamicFilters turn them into ca to ce, which Run applies to the
 * current input and up to two earlier inputs and outputs. With a property among the coefficients,
 * Run works them out again before each filtering step while keeping the history.
 */
#include "src/FDM/Tessim/fcs/filter.hpp"

#include "src/FDM/Tessim/xml/element.hpp"

#include <cmath>
#include <iostream>

namespace Tessim {

AVFilter::AVFilter(AVFCS* fcs, Element* el) : AVFCSComponent(fcs, el)
{
    for (int i = 1; i <= 6; ++i) {
        if (Element* c = el->FindChild("c" + std::to_string(i))) {
            Coefficients[i] = new AVParameterValue(c, PropertyManager);
            C_[i] = AVOperand::Of(Coefficients[i].get());
            // One property is enough to make the filter dynamic, even a coefficient its type does
            // not use.
            if (!Coefficients[i]->IsConstant())
                DynamicFilter = true;
        }
    }
    int needed = 1;
    if (Type == "LAG_FILTER")
        FilterType = eLag;
    else if (Type == "LEAD_LAG_FILTER")
        FilterType = eLeadLag, needed = 4;
    else if (Type == "SECOND_ORDER_FILTER")
        FilterType = eOrder2, needed = 6;
    else
        FilterType = eWashout;
    // Must come before CalculateDynamicFilters, which reads these operands without a test.
    for (int i = 1; i <= needed; ++i)
        if (!Coefficients[i])
            throw el->Error(Type + " component " + Name + " does not provide the parameter <c" + std::to_string(i) + ">");
    RequireInput(el);
    WarnUnusedDelay(el);

    CalculateDynamicFilters();
    // A dynamic filter is exempt, since its properties may get their values only after load.
    if (!DynamicFilter && !(std::isfinite(ca) && std::isfinite(cb) && std::isfinite(cc) && std::isfinite(cd) &&
                            std::isfinite(ce)))
        throw el->Error(Type + " component " + Name + ": its coefficients give a zero denominator at a step time of " +
                        std::to_string(dt) + " s.");
    BindProperties(el);
    if (DebugLevel > 0 && (DebugLevel & 1)) {
        std::cout << "      INPUT: " << InputNodes[0]->GetName() << std::endl;
        for (int i = 1; i <= 6 && Coefficients[i]; ++i)
            std::cout << "      C[" << i << "]" << (Coefficients[i]->IsConstant() ? "" : " is the value of property")
                      << ": " << Coefficients[i]->GetName() << std::endl;
        std::cout << OutputNames();
    }
}

void AVFilter::ResetHistory()
{
    AVFCSComponent::ResetHistory();
    Input = 0.0;
    Initialize = true;
}

void AVFilter::CalculateDynamicFilters()
{
    const double T = dt;
    switch (FilterType) {
    case eLag: {
        // With c1 = 2 and T = 0.1, d is 2.2, ca 0.0909 and cb 0.818. As 2 ca + cb = 1, a steady
        // input passes unchanged.
        const double d = 2.0 + C(1) * T;
        ca = C(1) * T / d;
        cb = (2.0 - C(1) * T) / d;
        break;
    }
    case eLeadLag: {
        // A steady input settles at c2 / c4 times its value.
        const double d = 2.0 * C(3) + C(4) * T;
        ca = (2.0 * C(1) + C(2) * T) / d;
        cb = (C(2) * T - 2.0 * C(1)) / d;
        cc = (2.0 * C(3) - C(4) * T) / d;
        break;
    }
    case eOrder2: {
        const double T2 = T * T;
        // The numerator and denominator were multiplied by T squared, so T divides nothing. The
        // steady gain is c3 / c6.
        const double d = 4.0 * C(4) + 2.0 * C(5) * T + C(6) * T2;
        ca = (4.0 * C(1) + 2.0 * C(2) * T + C(3) * T2) / d;
        cb = (2.0 * C(3) * T2 - 8.0 * C(1)) / d;
        cc = (4.0 * C(1) - 2.0 * C(2) * T + C(3) * T2) / d;
        cd = (2.0 * C(6) * T2 - 8.0 * C(4)) / d;
        ce = (4.0 * C(4) - 2.0 * C(5) * T + C(6) * T2) / d;
        break;
    }
    case eWashout: {
        const double d = 2.0 + C(1) * T;
        // ca multiplies only the change of the input, so a steady input fades to 0 by the factor
        // cb per step.
        ca = 2.0 / d;
        cb = (2.0 - C(1) * T) / d;
        break;
    }
    }
}

bool AVFilter::Run()
{
    if (Initialize) {
        // The first step after load or reset does not read the input node: Input is 0 then, so the
        // output and the history start at 0.
        Output = Input;
        PreviousInput1 = PreviousInput2 = PreviousOutput1 = PreviousOutput2 = Input;
        Initialize = false;
    } else {
        Input = InputValue(0);
        if (DynamicFilter)
            CalculateDynamicFilters();
        switch (FilterType) {
        case eLag:
            Output = (Input + PreviousInput1) * ca + PreviousOutput1 * cb;
            break;
        case eLeadLag:
            Output = Input * ca + PreviousInput1 * cb + PreviousOutput1 * cc;
            break;
        case eOrder2:
            Output = Input * ca + PreviousInput1 * cb + PreviousInput2 * cc - PreviousOutput1 * cd -
                     PreviousOutput2 * ce;
            break;
        case eWashout:
            Output = Input * ca - PreviousInput1 * ca + PreviousOutput1 * cb;
            break;
        }
    }
    // The older values move first, or both slots would hold the newest one. The output is saved
    // before clipping, so a limit changes what is published but not the filter's state.
    PreviousOutput2 = PreviousOutput1;
    PreviousOutput1 = Output;
    PreviousInput2 = PreviousInput1;
    PreviousInput1 = Input;
    ApplyClip();
    PublishOutput();
    return true;
}

} // namespace Tessim
