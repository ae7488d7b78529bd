// Flight-model definitions: a whole Tessim aircraft definition (metrics, mass balance,
// ground reactions and gear, external reactions, buoyant forces, propulsion, systems,
// aerodynamics, inputs, outputs, child models) loaded by the executive from a file of the
// aircraft folder in the scratch folder, as the simulator's adapter loads one, then its
// initial condition applied and a few frames flown. Included files and engine files
// resolve only inside that folder; a child model names another file of it.

#include "fuzz/tessim_support.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::tessim::folders();
    if (size > (1u << 16))
        return 0;
    fuzz::tessim::writeAircraftFile("fuzz.xml", std::string(reinterpret_cast<const char*>(data), size));
    {
        Tessim::AVFDMExec exec(nullptr);
        // A refused definition is a normal end: its message went to the console.
        if (fuzz::tessim::load(exec, "fuzz"))
            fuzz::tessim::fly(exec, 10);
    }
    fuzz::tessim::clearExports();
    return 0;
}
