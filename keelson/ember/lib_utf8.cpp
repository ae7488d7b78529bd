// The "utf8" library: byte strings read as UTF-8 text (encode and decode code points,
// count characters, cut by character index, repair invalid text) after the rules of
// utf8.hpp.

#include <cmath>
#include <string>

#include "keelson/ember/containers.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/libraries.hpp"
#include "keelson/ember/utf8.hpp"

namespace {

bool intArg(int argc, emRef* args, int i, int32_t* out) {
    if (i >= argc) return false;
    const emRef n = emNumValue(args[i]);
    if (emIsNil(n)) return false;
    const double d = n.u.num;
    *out = std::isnan(d) ? 0 : d >= 2147483647.0 ? INT32_MAX : d <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(d);
    return true;
}

inline const unsigned char* bytesOf(emRef s) { return reinterpret_cast<const unsigned char*>(emStr_data(s)); }

emRef f_chstr(emContext* c, emRef, int argc, emRef* args) {
    int32_t cp;
    if (!intArg(argc, args, 0, &cp)) emRuntimeError(c, "bad/missing argument to utf8.chstr");
    unsigned char buf[8];
    const int n = emUtf8Encode(static_cast<uint32_t>(cp), buf);
    return emStr_fromData(emNewString(c), reinterpret_cast<const char*>(buf), n);
}

emRef f_strc(emContext* c, emRef, int argc, emRef* args) {
    int32_t index;
    if (argc < 2 || !emIsString(args[0]) || !intArg(argc, args, 1, &index))
        emRuntimeError(c, "bad/missing argument to utf8.strc");
    int remaining = emStr_len(args[0]);
    const unsigned char* p = emUtf8Skip(bytesOf(args[0]), index, &remaining);
    int len = 0;
    const int32_t cp = p ? emUtf8Decode(p, remaining, &len) : -1;
    if (cp < 0) emRuntimeError(c, "utf8 encoding error in utf8.strc");
    return emNum(cp);
}

emRef f_substr(emContext* c, emRef, int argc, emRef* args) {
    int32_t start, length = 0;
    const bool hasLength = argc > 2 && !emIsNil(args[2]);
    if (argc < 2 || !emIsString(args[0]) || !intArg(argc, args, 1, &start) ||
        (hasLength && !intArg(argc, args, 2, &length)))
        emRuntimeError(c, "bad/missing argument to utf8.substr");
    int remaining = emStr_len(args[0]);
    const unsigned char* begin = bytesOf(args[0]);
    const unsigned char* p = emUtf8Skip(begin, start < 0 ? 0 : start, &remaining);
    if (!p) emRuntimeError(c, "start index overrun in utf8.substr");
    const unsigned char* q = begin + emStr_len(args[0]);
    if (hasLength) {
        q = emUtf8Skip(p, length < 0 ? 0 : length, &remaining);
        if (!q) emRuntimeError(c, "end index overrun in utf8.substr");
    }
    return emStr_fromData(emNewString(c), reinterpret_cast<const char*>(p), int(q - p));
}

emRef f_size(emContext* c, emRef, int argc, emRef* args) {
    if (argc < 1 || !emIsString(args[0])) emRuntimeError(c, "bad/missing argument to utf8.size");
    const unsigned char* p = bytesOf(args[0]);
    int remaining = emStr_len(args[0]), count = 0;
    while (remaining > 0) {
        int len = 0;
        if (emUtf8Decode(p, remaining, &len) < 0) emRuntimeError(c, "utf8 encoding error in utf8.size");
        p += len;
        remaining -= len;
        ++count;
    }
    return emNum(count);
}

emRef f_validate(emContext* c, emRef, int argc, emRef* args) {
    int32_t replacement = 63;
    if (argc < 1 || !emIsString(args[0]) || (argc > 1 && !emIsNil(args[1]) && !intArg(argc, args, 1, &replacement)))
        emRuntimeError(c, "bad/missing argument to utf8.validate");
    unsigned char rep[8];
    const int repLen = emUtf8Encode(static_cast<uint32_t>(replacement), rep);
    const unsigned char* p = bytesOf(args[0]);
    int remaining = emStr_len(args[0]);
    std::string out;
    out.reserve(size_t(remaining));
    while (remaining > 0) {
        int len = 0;
        if (emUtf8Decode(p, remaining, &len) < 0) {
            out.append(reinterpret_cast<const char*>(rep), size_t(repLen));
            len = 1;
        } else {
            out.append(reinterpret_cast<const char*>(p), size_t(len));
        }
        p += len;
        remaining -= len;
    }
    if (out.size() > 0x7fffffff) emRuntimeError(c, "string too long");
    return emStr_fromData(emNewString(c), out.data(), int(out.size()));
}

const emCFuncEntry kUtf8Lib[] = {
    {"chstr", f_chstr}, {"strc", f_strc}, {"substr", f_substr}, {"size", f_size},
    {"validate", f_validate}, {nullptr, nullptr},
};

}  // namespace

emRef emUtf8Library(emContext* c) { return emMakeLibrary(c, kUtf8Lib); }
