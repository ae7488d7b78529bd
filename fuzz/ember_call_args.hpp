#pragma once
// Arguments of any kind for fuzzers that call script functions: each argument is a kind byte
// and its value, read front to back from the input.
//   0  one of the fixed values (the script's `fz_values` vector)
//   1  a double of 8 raw bytes (any NaN, infinity or subnormal)
//   2  a 32-bit integer
//   3  a string of up to 31 bytes
//   4  a vector of fixed values

#include "keelson/ember/containers.hpp"

#include <cstddef>
#include <cstdint>

namespace fuzz {

/// Reads the input front to back; past its end every byte reads 0.
struct Reader {
    const uint8_t* data;
    size_t size, at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    void bytes(void* out, size_t n)
    {
        auto* o = static_cast<uint8_t*>(out);
        for (size_t i = 0; i < n; ++i) o[i] = byte();
    }
};

/// Builds `argc` arguments into a new vector held by the global `fz_args` (reachable before
/// anything is put in it, so a collection between two allocations keeps what is built so far).
/// `values` is the size of `fz_values`; a vector argument holds fewer than `listLengths` values.
inline void buildCallArgs(emContext* c, emRef globals, Reader& in, int argc, int values, int listLengths)
{
    emRef args = emNewVector(c);
    emHash_putSymbol(c, globals, "fz_args", args);
    emRef fixed = emHash_get(globals, "fz_values");
    for (int i = 0; i < argc; ++i) {
        switch (in.byte() % 5) {
        case 0: emVec_append(args, emVec_get(fixed, in.byte() % values)); break;
        case 1: {
            double d;
            in.bytes(&d, sizeof d);
            emVec_append(args, emNum(d));
            break;
        }
        case 2: {
            int32_t n;
            in.bytes(&n, sizeof n);
            emVec_append(args, emNum(n));
            break;
        }
        case 3: {
            char text[32];
            const size_t n = in.byte() % sizeof text;
            in.bytes(text, n);
            emRef str = emNewString(c);
            emVec_append(args, str);
            emStr_fromData(str, text, int(n));
            break;
        }
        default: {
            emRef list = emNewVector(c);
            emVec_append(args, list);
            for (int k = in.byte() % listLengths; k > 0; --k) emVec_append(list, emVec_get(fixed, in.byte() % values));
        }
        }
    }
}

} // namespace fuzz
