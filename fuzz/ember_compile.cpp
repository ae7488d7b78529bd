// The Ember compiler: any text compiles to a code object or fails with a message and a line.

#include "fuzz/fuzz_support.hpp"

#include "keelson/ember/ember.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    if (size > (64u << 10))
        return 0;
    {
        emInterpScope counted;
        emContext* c = emNewContext();
        const emRef file = emStr_fromData(emNewString(c), "input.em", 8);
        int line = 0;
        emParseCode(c, file, 1, reinterpret_cast<const char*>(data), static_cast<int>(size), &line);
        emFreeContext(c);
    }
    freeDeadStores();
    return 0;
}
