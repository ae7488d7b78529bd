/*
 * Splits a coefficient keyword code into its group (the thousands) and its slot (the last three
 * digits), then reads that slot. A code outside the groups or past the last slot reads as 0.
 */
#include "src/FDM/avocet-model/aircraft_record.hpp"

namespace avocet {

AvocetAircraft::AvocetAircraft() = default;

CoefficientGroup* AvocetAircraft::coefficientGroup(int32_t code)
{
    CoefficientGroup* groups[] = {&CD, &CL, &Cm, &CY, &Cl, &Cn};
    // Code 9012 gives 9012 / 1000 - 8 = 1, the CL group.
    const int32_t index = code / 1000 - 8;
    return code >= 8000 && index < 6 ? groups[index] : nullptr;
}

double AvocetAircraft::term(int32_t code) const
{
    const CoefficientGroup* group = coefficientGroup(code);
    const int index = code % 1000;
    return group && index < CoefficientGroup::kMaxTerms ? group->value[static_cast<std::size_t>(index)] : 0;
}

double AvocetAircraft::termBase(int32_t code) const
{
    const CoefficientGroup* group = coefficientGroup(code);
    const int index = code % 1000;
    return group && index < CoefficientGroup::kMaxTerms ? group->base[static_cast<std::size_t>(index)] : 0;
}

} // namespace avocet
