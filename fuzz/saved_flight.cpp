// Saved flights as they are applied: the input read as a saved flight and overlaid on the
// global tree of a fresh global state (whose read-only and untraced nodes a file may not
// change), then saved again; a flight that was applied must save. A document that does not
// read is refused with its message: a normal end.

#include "fuzz/fuzz_support.hpp"

#include "keelson/props/props.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/saved_flight.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    if (size > 16384)
        return 0;
    auto globals = std::make_unique<AVGlobals>();
    theGlobalState = globals.get();
    globals->setHomeDir(fuzz::scratchFolder());
    // A node of the running tree that a file must not make writable.
    avSetDouble("/sim/time/elapsed-sec", 12.5);
    KSPropertyNode* locked = avGetNode("/sim/version/revision", true);
    locked->setStringValue("fuzz");
    locked->setAttribute(KSPropertyNode::WRITE, false);
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    if (avLoadFlight(in)) {
        if (locked->getAttribute(KSPropertyNode::WRITE) || locked->getStringValue() != std::string("fuzz")) {
            std::fprintf(stderr, "a saved flight changed a read-only node\n");
            std::abort();
        }
        std::ostringstream out;
        if (!avSaveFlight(out, true))
            std::abort();
    }
    globals.reset();
    theGlobalState = nullptr;
    return 0;
}
