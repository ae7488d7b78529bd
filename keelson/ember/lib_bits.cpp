// The "bits" library: bit fields packed in byte strings and zero-filled byte buffers.
// Bit k of a string is bit 7 - (k mod 8) of byte k / 8: bit 0 is the most significant
// bit of the first byte. Only mutable strings (hash code never computed) are accepted.

#include <cmath>

#include "keelson/ember/containers.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/libraries.hpp"

namespace {

// Start bit or length: truncated to a 32-bit int; missing counts as -1, non-numeric as 0.
int64_t fieldArg(int argc, emRef* args, int i) {
    if (i >= argc) return -1;
    const emRef n = emNumValue(args[i]);
    if (emIsNil(n)) return 0;
    const double d = n.u.num;
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

bool mutableString(emRef s) { return emIsString(s) && emStrObj(s)->hashcode == 0; }

inline uint32_t rotl1(uint32_t m) { return (m << 1) | (m >> 31); }

// Reads the field, its last position landing in bit 0 of the (32-bit, wrapping) result.
uint32_t readField(emContext* c, int argc, emRef* args) {
    const int64_t start = fieldArg(argc, args, 1), len = fieldArg(argc, args, 2);
    if (argc < 1 || !mutableString(args[0]) || start < 0 || len < 0)
        emRuntimeError(c, "missing/bad argument to fld/sfld");
    const auto* bytes = reinterpret_cast<const unsigned char*>(emStr_data(args[0]));
    if (int64_t(emStr_len(args[0])) * 8 < start + len) emRuntimeError(c, "bitfield out of bounds");
    uint32_t value = 0, mask = 1;
    for (int64_t pos = start + len - 1; pos >= start; --pos) {
        if (bytes[pos >> 3] & (0x80u >> (pos & 7))) value |= mask;
        mask = rotl1(mask);
    }
    return value;
}

emRef f_fld(emContext* c, emRef, int argc, emRef* args) { return emNum(readField(c, argc, args)); }

emRef f_sfld(emContext* c, emRef, int argc, emRef* args) {
    uint32_t v = readField(c, argc, args);
    const int64_t len = fieldArg(argc, args, 2);
    if (len > 0 && len < 32 && (v & (1u << (len - 1)))) v |= ~0u << len;  // sign extension
    return emNum(static_cast<int32_t>(v));
}

emRef f_setfld(emContext* c, emRef, int argc, emRef* args) {
    const int64_t start = fieldArg(argc, args, 1), len = fieldArg(argc, args, 2);
    const emRef value = argc > 3 ? emNumValue(args[3]) : emNil();
    if (argc < 1 || !mutableString(args[0]) || start < 0 || len < 0 || emIsNil(value))
        emRuntimeError(c, "missing/bad argument to setfld");
    if (int64_t(emStr_len(args[0])) * 8 < start + len) emRuntimeError(c, "bitfield out of bounds");
    const double d = value.u.num;
    const int64_t wide = std::isnan(d) ? 0 : d >= 9.2e18 ? INT64_MAX : d <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(d);
    const uint32_t bits = static_cast<uint32_t>(static_cast<uint64_t>(wide));
    auto* bytes = reinterpret_cast<unsigned char*>(emStr_data(args[0]));
    uint32_t mask = 1;
    for (int64_t i = 0; i < len; ++i) {
        const int64_t pos = start + i;
        const unsigned char bit = static_cast<unsigned char>(0x80u >> (pos & 7));
        if (bits & mask) bytes[pos >> 3] |= bit;
        else bytes[pos >> 3] &= static_cast<unsigned char>(~bit);
        mask = rotl1(mask);
    }
    return emNil();
}

emRef f_buf(emContext* c, emRef, int argc, emRef* args) {
    const emRef n = argc > 0 ? emNumValue(args[0]) : emNil();
    // A negative size, or one past the string limit, is refused like a missing one.
    if (emIsNil(n) || !(n.u.num >= 0) || n.u.num > 2147483647.0) emRuntimeError(c, "missing/bad argument to buf");
    return emStr_buf(emNewString(c), static_cast<int>(n.u.num));
}

const emCFuncEntry kBitsLib[] = {
    {"sfld", f_sfld}, {"fld", f_fld}, {"setfld", f_setfld}, {"buf", f_buf}, {nullptr, nullptr},
};

}  // namespace

emRef emBitsLibrary(emContext* c) { return emMakeLibrary(c, kBitsLib); }
