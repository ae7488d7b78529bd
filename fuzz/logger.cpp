// The logger's configuration: the input read as a property-list document into /logging (as
// a --config file or an aircraft's files put one there), the "logger" subsystem started on
// it as at start-up, and a few frames of simulation time logged while the logged values
// change. Relative file names land in $AV_HOME/Export of the scratch home, which every run
// empties; the write whitelist refuses every other place. Nothing a configuration says may
// crash the logger; a log it cannot open is dropped with an error.

#include "fuzz/globals_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/logger.hpp"
#include "src/Main/whitelist.hpp"

#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::GlobalState& g = fuzz::globalState();
    static const bool whitelist = [] {
        avInitAllowedPaths();
        return true;
    }();
    (void)whitelist;
    if (size > 8192)
        return 0;
    KSPropertyNode* root = g.globals->getPropRoot();
    root->removeChildren("logging");
    try {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
        readProperties(in, root->getNode("logging", true), std::string(FUZZ_CORPUS_DIR) + "/logging.xml");
    } catch (const ks_exception&) {
        return 0;
    }
    {
        AVLogger logger;
        logger.init();
        for (int frame = 0; frame < 5; ++frame) {
            avSetDouble("/sim/time/elapsed-sec", frame * 0.25);
            avSetDouble("/position/altitude-ft", 1000 + frame);
            avSetString("/sim/description", frame % 2 ? "a, \"quoted\"\nline" : "plain");
            logger.update(0.25);
        }
        logger.reinit();
        logger.update(0.25);
    }
    // What the logs wrote, and the properties their entries made, go with the run.
    for (const KSPath& entry : keelson::Dir(g.home / "Export").children())
        entry.isDir() ? (void)keelson::Dir(entry).remove(true) : (void)KSPath(entry).remove();
    for (int i = root->nChildren() - 1; i >= 0; --i)
        if (root->getChild(i)->getNameString() != "sim")
            root->removeChild(i);
    return 0;
}
