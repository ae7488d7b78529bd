// Initial-condition files: the trainer loaded from the scratch aircraft folder, the input
// read as its initialisation file (a file of that folder) and applied, and a few frames flown.

#include "fuzz/tessim_support.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::tessim::folders();
    if (size > (1u << 16))
        return 0;
    fuzz::tessim::writeAircraftFile("fuzz_ic.xml", std::string(reinterpret_cast<const char*>(data), size));
    Tessim::AVFDMExec exec(nullptr);
    if (!fuzz::tessim::load(exec, "trainer"))
        std::abort();  // the fixed aircraft always loads
    if (exec.LoadIC(KSPath("fuzz_ic.xml"), true))
        fuzz::tessim::fly(exec, 10);
    return 0;
}
