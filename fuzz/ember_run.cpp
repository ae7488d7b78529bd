// The Ember machine on short programs: a text that compiles runs with the core, math, bits
// and utf8 libraries (not io or thread: a fuzzed program must not touch files or start
// threads) and a print that keeps a bounded amount of output. A step budget ends endless
// loops, runaway recursion and runaway allocation with a runtime error.

#include "fuzz/fuzz_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/ember/ember.hpp"
#include "keelson/ember/libraries.hpp"
#include "keelson/ember/vm.hpp"

#include <cstdint>
#include <string>

namespace {

// Small enough that work growing with the data a step leaves behind (a number read from a
// string that grows each iteration) stays far below the fuzzer's 1 s per input.
constexpr int64_t kStepBudget = 5000;
constexpr size_t kMaxOutput = 4096;

emRef f_print(emContext* c, emRef, int argc, emRef* args)
{
    std::string& out = *static_cast<std::string*>(emGetUserData(c));
    for (int i = 0; i < argc && out.size() < kMaxOutput; ++i) {
        const emRef text = emStringValue(c, args[i]);
        if (emIsString(text))
            out.append(emStr_data(text), static_cast<size_t>(emStr_len(text)));
    }
    return emNil();
}

const emCFuncEntry kHost[] = {{"print", f_print}, {nullptr, nullptr}};

emRef makeGlobals(emContext* c)
{
    emRef globals = emInitCoreLib(c);
    emRef host = emMakeLibrary(c, kHost);
    emRef print;
    if (emHash_tryGet(host, emStr_fromData(emNewString(c), "print", 5), &print))
        emHash_putSymbol(c, globals, "print", print);
    emHash_putSymbol(c, globals, "math", emMathLibrary(c));
    emHash_putSymbol(c, globals, "bits", emBitsLibrary(c));
    emHash_putSymbol(c, globals, "utf8", emUtf8Library(c));
    return globals;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    if (size > 4096)
        return 0;
    std::string output;
    {
        emInterpScope counted;
        emContext* c = emNewContext();
        emSetUserData(c, &output);
        const emRef file = emStr_fromData(emNewString(c), "input.em", 8);
        int line = 0;
        const emRef code =
            emParseCode(c, file, 1, reinterpret_cast<const char*>(data), static_cast<int>(size), &line);
        if (!emIsNil(code)) {
            const emRef globals = makeGlobals(c);
            emSetStepBudget(kStepBudget);
            try {
                emCall(c, code, 0, nullptr, emNil(), globals);
            } catch (const ks_exception&) {
                // Out of memory: the interpreter tells its host, which goes on.
            }
            emSetStepBudget(-1);
        }
        emFreeContext(c);
    }
    freeDeadStores();
    emRunDeferredDeletes();
    return 0;
}
