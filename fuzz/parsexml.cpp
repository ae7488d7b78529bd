// The script XML parser: the input is a file of the data folder that a script hands to
// parsexml(), whose callbacks gather every start tag with its attributes, every end tag,
// every piece of text and every processing instruction, as a script of the data folder
// would. The reader's refusal, or a callback's, is an error of the call: a normal end.
//
// The file reader wraps expat, which is built without coverage counters: the fuzzer is
// guided by our visitor and the script machine only.

#include "fuzz/globals_support.hpp"

#include "src/Main/builtin_commands.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

#include <cstdint>
#include <fstream>
#include <string>

namespace {

AVEmberSys& scripts()
{
    static AVEmberSys* sys = [] {
        const fuzz::GlobalState& g = fuzz::globalState();
        keelson::Dir(g.data / "Ember").create(0755);
        avInitAllowedPaths();
        avRegisterBasicCommands();
        auto* s = new AVEmberSys;
        g.globals->addSubsystem("ember", s, KSSubsystemMgr::INIT);
        s->init();
        std::string out, errors;
        s->parseAndRun("globals.events = [];"
                       "globals.onStart = func(name, atts) { var k = keys(atts); sort(k, cmp);"
                       "  var t = \"start \" ~ name; foreach (var a; k) t ~= \" \" ~ a ~ \"=\" ~ atts[a];"
                       "  append(events, t); };"
                       "globals.onEnd = func(name) { append(events, \"end \" ~ name); };"
                       "globals.onData = func(text) { append(events, \"data \" ~ text); };"
                       "globals.onPi = func(target, data) { append(events, \"pi \" ~ target ~ \" \" ~ data); };",
                       out, errors);
        return s;
    }();
    return *sys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AVEmberSys& sys = scripts();
    const std::string path = (fuzz::globalState().data / "fuzz.xml").utf8Str();
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
    std::string out, errors;
    sys.parseAndRun("events = []; parsexml(\"" + path + "\", onStart, onEnd, onData, onPi); size(events)", out,
                    errors);
    return 0;
}
