/*
 * Evaluates a function expression on each step, scales it by the first input if there is one, then
 * clips and publishes the result.
 */
#include "src/FDM/Tessim/fcs/fcs_function.hpp"

#include "src/FDM/Tessim/fcs/fcs.hpp"

#include <iostream>

namespace Tessim {

AVFCSFunction::AVFCSFunction(AVFCS* fcs, Element* el) : AVFCSComponent(fcs, el)
{
    WarnUnusedDelay(el);
    Element* f = el->FindChild("function");
    if (!f)
        throw el->Error("FCS Function should contain a \"function\" element");
    function = new AVFunction(fcs->GetExec(), f);
    BindProperties(el);
    if (DebugLevel > 0 && (DebugLevel & 1)) {
        if (!InputNodes.empty())
            std::cout << "      INPUT: " << InputNodes[0]->GetName() << std::endl;
        std::cout << OutputNames();
    }
}

bool AVFCSFunction::Run()
{
    Output = function->GetValue();
    // Tests the list and not input0, which is a constant 0 without inputs and would wipe out the
    // function's value.
    if (!inputs.empty()) {
        Input = InputValue(0);
        Output *= Input;
    }
    ApplyClip();
    PublishOutput();
    return true;
}

} // namespace Tessim
