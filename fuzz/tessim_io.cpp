// Input and output directives: the trainer loaded from the scratch aircraft folder, the
// input read as a directives file of that folder by the output model (as the simulator reads
// the file /sim/tessim/output-directive names) and by the input model, and a few frames run so
// that what was set up writes and listens. Output files land in the export folder, which
// every run empties; sockets reach only loopback hosts (the user's settings name no other).

#include "fuzz/tessim_support.hpp"

#include "src/FDM/Tessim/io/input.hpp"
#include "src/FDM/Tessim/io/output_type.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::tessim::folders();
    if (size > (1u << 16))
        return 0;
    const KSPath file =
        fuzz::tessim::writeAircraftFile("fuzz_io.xml", std::string(reinterpret_cast<const char*>(data), size));
    {
        Tessim::AVFDMExec exec(nullptr);
        if (!fuzz::tessim::load(exec, "trainer"))
            std::abort();  // the fixed aircraft always loads
        // Each model refuses what is not its own; a refusal is a normal end.
        const bool output = exec.LoadOutputDirectives(file);
        const bool input = exec.GetInput()->SetDirectivesFile(file);
        if (output || input)
            fuzz::tessim::fly(exec, 20);
    }
    fuzz::tessim::clearExports();
    return 0;
}
