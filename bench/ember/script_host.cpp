#include "bench/ember/script_host.hpp"

#include "keelson/ember/ember.hpp"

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

std::string& sink(emContext* c) { return *static_cast<std::string*>(emGetUserData(c)); }

emRef f_print(emContext* c, emRef, int argc, emRef* args) {
    std::string& out = sink(c);
    for (int i = 0; i < argc; ++i) appendText(out, args[i]);
    out += '\n';
    return emNil();
}

emRef f_size(emContext* c, emRef, int argc, emRef* args) {
    if (argc < 1) emRuntimeError(c, "missing argument to size()");
    if (emIsVector(args[0])) return emNum(emVec_size(args[0]));
    if (emIsHash(args[0])) return emNum(emHash_size(args[0]));
    if (emIsString(args[0])) return emNum(emStr_len(args[0]));
    emRuntimeError(c, "object has no size()");
}

emRef f_append(emContext* c, emRef, int argc, emRef* args) {
    if (argc < 1 || !emIsVector(args[0])) emRuntimeError(c, "append() on non-vector");
    for (int i = 1; i < argc; ++i) emVec_append(args[0], args[i]);
    return args[0];
}

emRef f_setsize(emContext* c, emRef, int argc, emRef* args) {
    if (argc < 2 || !emIsVector(args[0]) || !emIsNum(args[1])) emRuntimeError(c, "bad arguments to setsize()");
    emVec_setsize(c, args[0], emToInt32Sat(args[1].u.num));
    return args[0];
}

emRef f_keys(emContext* c, emRef, int argc, emRef* args) {
    if (argc < 1 || !emIsHash(args[0])) emRuntimeError(c, "keys() on non-hash");
    emRef v = emNewVector(c);
    emHash_keys(args[0], v);
    return v;
}

const emCFuncEntry kFunctions[] = {
    {"print", f_print}, {"size", f_size}, {"append", f_append},
    {"setsize", f_setsize}, {"keys", f_keys}, {nullptr, nullptr},
};

void runCounted(const std::string& fileName, const std::string& text, RunResult& r) {
    emInterpScope counted;  // script threads may be running: count in while touching objects
    emContext* c = emNewContext();
    emSetUserData(c, &r.output);
    emRef file = emStr_fromData(emNewString(c), fileName.data(), int(fileName.size()));
    int line = 0;
    emRef code = emParseCode(c, file, 1, text.data(), int(text.size()), &line);
    if (emIsNil(code)) {
        r.error = c->error;
        r.errorLine = line;
        emFreeContext(c);
        return;
    }
    emRef globals = emMakeLibrary(c, kFunctions);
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

RunResult runScript(const std::string& fileName, const std::string& text) {
    RunResult r;
    runCounted(fileName, text, r);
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
