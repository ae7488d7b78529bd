#include "keelson/ember/containers.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/ember/numtext.hpp"

int emStr_len(emRef s) { return emIsString(s) ? emStrLenFast(emStrObj(s)) : 0; }

char* emStr_data(emRef s) {
    if (!emIsString(s)) return nullptr;
    emStringObj* o = emStrObj(s);
    return o->lenByte >= 0 ? o->s.inl : o->s.heap.bytes;
}

void emStr_setlen(emRef s, int n) {
    emStringObj* o = emStrObj(s);
    // The new bytes come first: when they cannot be had (out of memory throws), the string
    // keeps its old bytes instead of pointing at freed ones.
    char* bytes = n < 16 ? nullptr : static_cast<char*>(emAlloc(size_t(n) + 1));
    if (o->lenByte < 0) emFree(o->s.heap.bytes);
    if (n < 16) {
        o->lenByte = static_cast<int8_t>(n);
        o->s.inl[n] = 0;
    } else {
        o->lenByte = -1;
        o->s.heap.len = n;
        o->s.heap.bytes = bytes;
        o->s.heap.bytes[n] = 0;
    }
}

emRef emStr_fromData(emRef s, const char* bytes, int n) {
    if (!emIsString(s)) return emNil();
    emStr_setlen(s, n);
    if (n) std::memcpy(emStr_data(s), bytes, size_t(n));
    return s;
}

emRef emStr_buf(emRef s, int n) {
    if (!emIsString(s)) return emNil();
    emStr_setlen(s, n);
    std::memset(emStr_data(s), 0, size_t(n));
    return s;
}

emRef emStr_concat(emRef dest, emRef a, emRef b) {
    if (!emIsString(dest) || !emIsString(a) || !emIsString(b)) return emNil();
    const int la = emStr_len(a), lb = emStr_len(b);
    if (emIdentical(dest, a) || emIdentical(dest, b)) {
        // Build aside: setting the length releases the destination's own bytes.
        char* tmp = static_cast<char*>(emAlloc(size_t(la) + size_t(lb) + 1));
        std::memcpy(tmp, emStr_data(a), size_t(la));
        std::memcpy(tmp + la, emStr_data(b), size_t(lb));
        emStr_fromData(dest, tmp, la + lb);
        emFree(tmp);
        return dest;
    }
    emStr_setlen(dest, la + lb);
    char* d = emStr_data(dest);
    std::memcpy(d, emStr_data(a), size_t(la));
    std::memcpy(d + la, emStr_data(b), size_t(lb));
    return dest;
}

emRef emStr_substr(emRef dest, emRef src, int start, int n) {
    if (!emIsString(dest) || !emIsString(src)) return emNil();
    if (int64_t(start) + n > emStr_len(src)) return emNil();
    if (emIdentical(dest, src)) {
        char* tmp = static_cast<char*>(emAlloc(size_t(n) + 1));
        std::memcpy(tmp, emStr_data(src) + start, size_t(n));
        emStr_fromData(dest, tmp, n);
        emFree(tmp);
        return dest;
    }
    return emStr_fromData(dest, emStr_data(src) + start, n);
}

emRef emStr_fromNum(emRef s, double x) {
    char buf[32];
    const int n = emFormatNumber(x, buf);
    return emStr_fromData(s, buf, n);
}

int emStr_tonum(emRef s, double* out) {
    if (!emIsString(s)) return 0;
    return parseNumber(emStr_data(s), emStr_len(s), out);
}

int emStr_numeric(emRef s) {
    double d;
    return emStr_tonum(s, &d);
}

int emStr_parseNum(const char* bytes, int n, double* out) { return parseNumber(bytes, n, out); }

int emStrEqual(emRef a, emRef b) {
    if (!emIsString(a) || !emIsString(b)) return 0;
    if (a.u.obj == b.u.obj) return 1;
    const int la = emStr_len(a);
    if (la != emStr_len(b)) return 0;
    return std::memcmp(emStr_data(a), emStr_data(b), size_t(la)) == 0;
}

emRef emInitStringMethods(emContext* c) {
    emGlobals()->stringMethods = emNewHash(c);
    return emGlobals()->stringMethods;
}

emRef emGetStringMethods() {
    emInterpState* g = emGlobals();
    return g ? g->stringMethods : emNil();
}

emRef emTempString(emStringObj* tmp, const char* text) {
    tmp->mark = 0;
    tmp->type = emT_STR;
    tmp->lenByte = -1;
    tmp->symbol = 0;
    tmp->hashcode = 0;
    tmp->s.heap.len = static_cast<int32_t>(std::strlen(text));
    tmp->s.heap.bytes = const_cast<char*>(text);
    return emObjRef(tmp);
}
