#pragma once
// One frame of the stand-in executive as far as the data streams need it: the inputs run
// (also while holding), then, unless holding, the time advances, the outputs write and a
// step-then-hold request counts the frame.

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/io/input.hpp"
#include "src/FDM/Tessim/io/output_type.hpp"

namespace Tessim {

inline void AVRunIOFrame(AVFDMExec& exec, AVInput* input, AVOutput* output)
{
    if (input)
        input->Run(exec.Holding());
    if (exec.Holding())
        return;
    exec.IncrTime();
    if (output)
        output->Run(false);
    exec.CountStep();
}

} // namespace Tessim
