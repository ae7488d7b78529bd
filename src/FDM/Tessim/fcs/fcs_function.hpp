#pragma once
// AVFCSFunction: a component whose output is a function expression, optionally multiplied by
// its first input, with the component's clipping and output properties.

#include "src/FDM/Tessim/fcs/fcs_component.hpp"
#include "src/FDM/Tessim/math/function.hpp"

namespace Tessim {

class AVFCSFunction : public AVFCSComponent
{
public:
    AVFCSFunction(AVFCS* fcs, Element* el);
    bool Run() override;

private:
    AVFunction_ptr function;
};

} // namespace Tessim
