#include "bench/ember/script_host.hpp"

#include <iostream>

#include "keelson/ember/ember.hpp"
#include "keelson/ember/libraries.hpp"
#include "keelson/platform/stdio_file.hpp"

namespace ember_host {
namespace {

void appendText(std::string& out, emRef v) {
    if (emIsNil(v)) out += "nil";
    else if (emIsString(v)) out.append(emStr_data(v), size_t(emStr_len(v)));
    else if (emIsNum(v)) {
        char buf[32];
        out.append(buf, size_t(emFormatNumber(v.u.num, buf)));
    } else if (emIsVector(v)) out += "<vector>";
    else if (emIsHash(v)) out += "<hash>";
    else if (emIsFunc(v)) out += "<func>";
    else out += "<object>";
}

// Where print writes: the result's output, or a stream written at once.
struct Sink {
    std::string* collected;
    std::ostream* live;
};

// A context of the host's own (a host callable calling back into a script) has no sink
// of this run: its prints go to standard output.
Sink& sink(emContext* c) {
    static Sink standardOutput{nullptr, &std::cout};
    auto* s = static_cast<Sink*>(emGetUserData(c));
    return s ? *s : standardOutput;
}

emRef f_print(emContext* c, emRef, int argc, emRef* args) {
    Sink& s = sink(c);
    std::string line;
    std::string& out = s.live ? line : *s.collected;
    for (int i = 0; i < argc; ++i) appendText(out, args[i]);
    out += '\n';
    if (s.live) s.live->write(line.data(), std::streamsize(line.size())).flush();
    return emNil();
}

// open(path, mode = "rb"): the runner's own, without the simulator's path whitelist
// beyond the read check the io library keeps.
emRef f_open(emContext* c, emRef, int argc, emRef* args) {
    const emRef path = argc > 0 ? emStringValue(c, args[0]) : emNil();
    const emRef mode = argc > 1 ? emStringValue(c, args[1]) : emNil();
    if (emIsNil(path)) emRuntimeError(c, "bad argument to open()");
    const std::string p = emStr_data(path), m = emIsNil(mode) ? "rb" : emStr_data(mode);
    if ((m == "rb" || m == "r") && !emIOMayRead(p)) emRuntimeError(c, "open(): access denied (unauthorized directory)");
    int err = 0;
    keelson::platform::StdioFile* f = keelson::platform::openStdioFile(p, m, err);
    if (!f) emRuntimeError(c, "%s", keelson::platform::errorText(err).c_str());
    return emNewFileGhost(c, f);
}

const emCFuncEntry kFunctions[] = {{"print", f_print}, {"open", f_open}, {nullptr, nullptr}};

// The globals of one run: the core library, the host's functions and the namespaces.
emRef makeGlobals(emContext* c) {
    emRef globals = emInitCoreLib(c);
    emRef host = emMakeLibrary(c, kFunctions);
    emRef names = emNewVector(c);
    emHash_keys(host, names);
    for (int i = 0; i < emVec_size(names); ++i) {
        emRef v;
        emHash_tryGet(host, emVec_get(names, i), &v);
        emHash_set(globals, emVec_get(names, i), v);
    }
    emHash_putSymbol(c, globals, "math", emMathLibrary(c));
    emHash_putSymbol(c, globals, "bits", emBitsLibrary(c));
    emHash_putSymbol(c, globals, "io", emIOLibrary(c));
    emHash_putSymbol(c, globals, "thread", emThreadLibrary(c));
    emHash_putSymbol(c, globals, "utf8", emUtf8Library(c));
    return globals;
}

void runCounted(const std::string& fileName, const std::string& text, RunResult& r, Sink& out) {
    emInterpScope counted;  // script threads may be running: count in while touching objects
    emContext* c = emNewContext();
    emSetUserData(c, &out);
    emRef file = emStr_fromData(emNewString(c), fileName.data(), int(fileName.size()));
    int line = 0;
    emRef code = emParseCode(c, file, 1, text.data(), int(text.size()), &line);
    if (emIsNil(code)) {
        r.error = c->error;
        r.errorLine = line;
        emFreeContext(c);
        return;
    }
    emRef globals = makeGlobals(c);
    emCall(c, code, 0, nullptr, emNil(), globals);
    if (const char* err = emGetError(c)) {
        r.error = err;
        const int depth = emStackDepth(c);
        for (int i = 0; i < depth; ++i) {
            emRef f = emGetSourceFile(c, i);
            r.trace.push_back({emIsString(f) ? emStr_data(f) : "", emGetLine(c, i)});
        }
    } else {
        r.ok = true;
    }
    emFreeContext(c);
}

}  // namespace

RunResult runScript(const std::string& fileName, const std::string& text, std::ostream* live) {
    RunResult r;
    Sink out{&r.output, live};
    runCounted(fileName, text, r, out);
    freeDeadStores();  // no script runs now, so no one reads a replaced store
    return r;
}

std::string describeError(const RunResult& r) {
    if (r.ok) return "";
    if (r.trace.empty()) return "parse: " + r.error + " at line " + std::to_string(r.errorLine) + "\n";
    std::string s = "Ember runtime error: " + r.error + "\n";
    for (size_t i = 0; i < r.trace.size(); ++i) {
        s += i == 0 ? "  at " : "  called from: ";
        s += r.trace[i].file + ", line " + std::to_string(r.trace[i].line) + "\n";
    }
    return s;
}

}  // namespace ember_host
