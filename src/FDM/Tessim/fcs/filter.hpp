#pragma once
// AVFilter: the lag, lead-lag, washout and second-order filters, each the bilinear (Tustin)
// discretisation at the channel's step time of its transfer function, with coefficients c1 to
// c6 given as numbers or properties (recomputed every step when one is a property).
//
// Errors at load: a missing coefficient or input, and constant coefficients that give a zero
// denominator, refuse the filter with its location.

#include "src/FDM/Tessim/fcs/fcs_component.hpp"

#include <array>

namespace Tessim {

class AVFilter : public AVFCSComponent
{
public:
    enum eFilterType { eLag, eLeadLag, eOrder2, eWashout };

    AVFilter(AVFCS* fcs, Element* el);
    bool Run() override;
    void ResetHistory() override;
    /// The discrete coefficients ca, cb, cc, cd, ce of the difference equation.
    std::array<double, 5> GetDiscreteCoefficients() const { return {ca, cb, cc, cd, ce}; }

private:
    void CalculateDynamicFilters();
    double C(int i) const { return C_[i].Value(); }

    // The step's state first, the coefficients' sources (read only by dynamic filters) after.
    eFilterType FilterType = eLag;
    bool DynamicFilter = false;
    bool Initialize = true;
    double ca = 0, cb = 0, cc = 0, cd = 0, ce = 0;
    double PreviousInput1 = 0, PreviousInput2 = 0, PreviousOutput1 = 0, PreviousOutput2 = 0;
    AVParameter_ptr Coefficients[7];
    AVOperand C_[7];
};

} // namespace Tessim
