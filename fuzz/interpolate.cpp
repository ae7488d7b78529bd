// The property-interpolate command's value lists: the input read as a property-list
// document and run as the command's arguments (property, value, time, rate, type, easing),
// as a binding or a script runs it, with the simulator's interpolator installed; then the
// interpolation runs for a few frames of real time. A command that refuses its arguments
// returns false: a normal end.

#include "fuzz/globals_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/builtin_commands.hpp"
#include "src/Main/interpolator.hpp"

#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::GlobalState& g = fuzz::globalState();
    static const bool commands = [] {
        avRegisterBasicCommands();
        return true;
    }();
    (void)commands;
    if (size > 8192)
        return 0;
    KSPropertyNode_ptr args(new KSPropertyNode);
    try {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
        readProperties(in, args.get(), std::string(FUZZ_CORPUS_DIR) + "/args.xml");
    } catch (const ks_exception&) {
        return 0;
    }
    KSPropertyNode* root = g.globals->getPropRoot();
    {
        AVInterpolator interpolator;
        interpolator.init();
        avSetDouble("/controls/flight/flaps", 0.25);
        avSetString("/sim/model/livery/color", "#102030");
        if (g.globals->getCommandMgr()->execute("property-interpolate", args.get(), root))
            for (int frame = 0; frame < 20; ++frame) {
                avSetDouble("/sim/time/delta-realtime-sec", frame < 10 ? 0.1 : 1.5);
                interpolator.update(0.1);
            }
    }
    for (int i = root->nChildren() - 1; i >= 0; --i)
        root->removeChild(i);
    return 0;
}
