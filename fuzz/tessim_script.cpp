// Run scripts: the input read as a script of the scratch aircraft folder, which names its
// aircraft (the trainer) and initial condition ("cruise") there, loaded as the executive loads a script, and run for at most 200 frames:
// its events, their conditions, notifications and property changes all take effect.

#include "fuzz/tessim_support.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::tessim::folders();
    if (size > (1u << 16))
        return 0;
    const KSPath script =
        fuzz::tessim::writeAircraftFile("fuzz_script.xml", std::string(reinterpret_cast<const char*>(data), size));
    {
        Tessim::AVFDMExec exec(nullptr);
        const fuzz::tessim::Folders& f = fuzz::tessim::folders();
        // The script's aircraft is "<name>/<name>.xml" in the aircraft folder.
        exec.SetAircraftPath(f.aircraft);
        exec.SetEnginePath(f.engines);
        exec.SetSystemsPath(f.systems);
        if (exec.LoadScript(script, 1.0 / 120))
            fuzz::tessim::fly(exec, 200);
    }
    fuzz::tessim::clearExports();
    return 0;
}
