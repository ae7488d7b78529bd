// Flight-model definitions: a Tessim system document (channels of control components) read
// by the XML front end into an element tree, loaded by the flight-control model as an
// aircraft's system file is, and run for a few frames. Included files resolve only inside
// the seed corpus folder.

#include "fuzz/fuzz_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/xml_reader.hpp"
#include "src/FDM/Tessim/fcs/fcs.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/xml/xml_parse.hpp"

#include <cstdint>
#include <iostream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    static const bool quiet = [] {
        // Load errors are reported on standard error; nobody reads them here.
        static fuzz::NullBuffer sink;
        std::cerr.rdbuf(&sink);
        return true;
    }();
    (void)quiet;
    if (size > (1u << 16))
        return 0;
    Tessim::AVXMLParse parser;
    try {
        readXML(reinterpret_cast<const char*>(data), static_cast<int>(size), parser);
    } catch (const ks_exception&) {
        return 0;
    }
    Tessim::Element_ptr root = parser.GetDocument();
    if (!root)
        return 0;
    Tessim::AVFDMExec exec;
    exec.SetDeltaT(0.01);
    exec.SetAircraftPath(KSPath(FUZZ_CORPUS_DIR));
    Tessim::AVFCS fcs(&exec);
    fcs.ResetToStart();
    // A malformed element is reported and refuses the system; nothing may escape.
    if (!fcs.LoadSystem(root.get()))
        return 0;
    try {
        for (int frame = 0; frame < 20; ++frame) {
            exec.IncrTime();
            fcs.Run(false);
        }
    } catch (const Tessim::AVEvaluationError&) {
        // Open: a component input naming a property that never comes to exist throws from
        // Run (fuzz/README.md, known faults); caught so the search goes on past it.
    }
    return 0;
}
