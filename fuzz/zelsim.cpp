// Zelsim aircraft descriptions: the input read by the description reader into a fresh
// airplane (every start tag a call on it) below a property tree of its own, then compiled
// and solved as the simulator's adapter does. A refused description (ks_exception) is a
// normal end. The model's start (AVFDM::init) is left out: it builds the turbulence field,
// which takes about a third of a second under the sanitizers whatever the description.
// The solve may spend half a million surface evaluations (the shipped aircraft take up to about
// 150 000; 10000 iterations of a model of a few hundred surfaces would take minutes under
// the sanitizers): a description that does not converge within them ends unconverged, as the
// simulator ends one that does not within its 10000 iterations (with its failure message).

#include "fuzz/fuzz_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/xml_reader.hpp"
#include "src/FDM/Zelsim/description.hpp"
#include "src/FDM/Zelsim/property_root.hpp"

#include <cstdint>

using namespace zelsim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    if (size > (1u << 16))
        return 0;
    KSPropertyNode_ptr root(new KSPropertyNode);
    setPropertyRoot(root.get());
    {
        AVFDM fdm;
        try {
            readXML(reinterpret_cast<const char*>(data), static_cast<int>(size), fdm);
            fdm.getAirplane()->setSolverWorkLimit(500000);
            fdm.getAirplane()->compile(false);
        } catch (const ks_exception&) {
            setPropertyRoot(nullptr);
            return 0;
        }
    }
    setPropertyRoot(nullptr);
    return 0;
}
