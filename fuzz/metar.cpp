// Weather reports: the input as a METAR or SPECI report, taken the two ways the simulator
// takes one: written as the text of the main report's properties (as --metar and the
// weather dialog do: parsed, completed and published below its root node), and as the body
// of a weather service's reply (simplified to one line, then parsed and completed). A text
// that is no report is refused with ks_io_exception: a normal end.

#include "fuzz/globals_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/strutils.hpp"
#include "src/Environment/av_metar.hpp"
#include "src/Environment/metar_properties.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::GlobalState& g = fuzz::globalState();
    if (size > 4096)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        KSPropertyNode_ptr root = g.globals->getPropRoot()->getNode("environment/metar", true);
        KSSharedPtr<Environment::MetarProperties> report(new Environment::MetarProperties(root.get()));
        report->setReportText(text.c_str());
        (void)root->getStringValue("decoded");
        g.globals->getPropRoot()->removeChildren("environment");
    }
    try {
        AVMetar_ptr reply(new AVMetar(keelson::strutils::simplify(text), "fuzz"));
        (void)reply->getAge_min();
    } catch (const ks_io_exception&) {
    }
    return 0;
}
