// The core library: the functions every script can call (size, keys, append, sprintf,
// call, compile ...). Missing arguments read as nil; "the number of x" is emNumValue.

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "keelson/ember/code.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/ember/vm.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/ember/libraries.hpp"
#include "keelson/ember/numtext.hpp"

namespace {

// Widths and precisions of sprintf directives beyond this are refused: the text of one
// directive then stays small whatever a script asks for.
constexpr int kMaxFormatField = 4096;

// Since this never returns, callers can check their arguments with it and go on to use them
// without an else branch. The name is the one the script sees, without parentheses.
[[noreturn]] void badArg(emContext* c, const char* name) {
    emRuntimeError(c, "bad/missing argument to %s()", name);
}

inline emRef argAt(int argc, emRef* args, int i) { return i < argc ? args[i] : emNil(); }

// A number used as an integer: truncated toward zero into the 32-bit range (NaN is 0).
int32_t toInt(double d) {
    // NaN must be handled first, as it fails both comparisons below. The range tests must precede
    // the cast, because converting an out-of-range double to an integer is undefined in C++. So
    // 3.9 gives 3, -3.9 gives -3 and 1e10 gives 2147483647.
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

int64_t toInt64(double d) {
    if (std::isnan(d)) return 0;
    // As a double this constant rounds up to 2^63, the first value that no longer fits, so >=
    // sends exactly the values that are too large to INT64_MAX.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

emRef newString(emContext* c, const char* bytes, size_t n) {
    // String lengths are ints, so 2147483647 bytes is the most that the cast below can carry.
    if (n > 0x7fffffff) emRuntimeError(c, "string too long");
    return emStr_fromData(emNewString(c), bytes, int(n));
}
emRef newString(emContext* c, const std::string& s) { return newString(c, s.data(), s.size()); }

// ---- Type and identity ----

emRef f_typeof(emContext* c, emRef, int argc, emRef* args) {
    const emRef x = argAt(argc, args, 0);
    const char* t = "unknown";
    if (emIsNil(x)) t = "nil";
    else if (emIsScalar(x)) t = "scalar";
    else if (emIsVector(x)) t = "vector";
    else if (emIsHash(x)) t = "hash";
    else if (emIsFunc(x)) t = "func";
    else if (emIsGhost(x)) t = "ghost";
    return newString(c, t, std::strlen(t));
}

emRef f_ghosttype(emContext* c, emRef, int argc, emRef* args) {
    const emRef x = argAt(argc, args, 0);
    if (!emIsGhost(x)) return emNil();
    // A type with a name reports that name. One without reports the address of its type record, so
    // two ghosts of the same unnamed type still give equal strings.
    emGhostType* t = emGhost_type(x);
    if (t && t->name) return newString(c, t->name, std::strlen(t->name));
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%p", static_cast<void*>(t));
    return newString(c, buf, size_t(n));
}

emRef f_id(emContext* c, emRef, int argc, emRef* args) {
    if (argc != 1 || !emIsObj(args[0])) emRuntimeError(c, "bad/missing argument to id()");
    const emRef x = args[0];
    const char* t = "unk";
    if (emIsString(x)) t = "str";
    else if (emIsVector(x)) t = "vec";
    else if (emIsHash(x)) t = "hash";
    else if (emIsCode(x)) t = "code";
    else if (emIsFunc(x)) t = "func";
    else if (emIsCCode(x)) t = "ccode";
    else if (emIsGhost(x)) t = emGhost_type(x) && emGhost_type(x)->name ? emGhost_type(x)->name : "ghost";
    char buf[160];
    // The precision cuts a ghost's type name at 120 bytes, which leaves room in buf for the colon,
    // the address and the closing zero; n therefore stays a valid length for newString.
    const int n = std::snprintf(buf, sizeof buf, "%.120s:%p", t, static_cast<void*>(x.u.obj));
    return newString(c, buf, size_t(n));
}

emRef f_isscalar(emContext*, emRef, int argc, emRef* args) { return emNum(emIsScalar(argAt(argc, args, 0))); }

emRef f_isnum(emContext* c, emRef, int argc, emRef* args) {
    if (argc < 1) badArg(c, "isnum");
    // Asks whether emNumValue can get a number out of the argument, not whether the argument is
    // itself a number; compare rand(), which tests its seed with emIsNum.
    return emNum(!emIsNil(emNumValue(args[0])));
}

emRef f_isint(emContext* c, emRef, int argc, emRef* args) {
    if (argc < 1) badArg(c, "isint");
    const emRef n = emNumValue(args[0]);
    if (emIsNil(n)) return emNum(0);
    // Compares the magnitude with its floor: -2.5 gives 2.5 against 2 and so 0, -3 gives 3 against
    // 3 and so 1. NaN equals nothing and gives 0.
    return emNum(std::fabs(n.u.num) == std::floor(std::fabs(n.u.num)));
}

emRef f_isstr(emContext*, emRef, int argc, emRef* args) { return emNum(emIsString(argAt(argc, args, 0))); }
emRef f_isvec(emContext*, emRef, int argc, emRef* args) { return emNum(emIsVector(argAt(argc, args, 0))); }
emRef f_ishash(emContext*, emRef, int argc, emRef* args) { return emNum(emIsHash(argAt(argc, args, 0))); }
emRef f_isfunc(emContext*, emRef, int argc, emRef* args) { return emNum(emIsFunc(argAt(argc, args, 0))); }
emRef f_isghost(emContext*, emRef, int argc, emRef* args) { return emNum(emIsGhost(argAt(argc, args, 0))); }

// ---- Numbers ----

emRef f_num(emContext*, emRef, int argc, emRef* args) { return emNumValue(argAt(argc, args, 0)); }

emRef f_int(emContext* c, emRef, int argc, emRef* args) {
    if (argc < 1) badArg(c, "int");
    const emRef n = emNumValue(args[0]);
    if (emIsNil(n)) return emNil();
    // The result stays a double and is not squeezed into 32 bits as toInt would do: -2.7 gives -2,
    // and 1e12 stays 1e12.
    return emNum(std::trunc(n.u.num));
}

// The generator behind rand: any seedable source of 15-bit integers; one for the process.
std::mutex g_randLock;
// The fixed seed makes each process start with the same sequence until a script seeds it.
std::minstd_rand g_rand(1);

emRef f_rand(emContext* c, emRef, int argc, emRef* args) {
    // The lock covers both seeding and the whole five-draw loop, so threads that share the
    // generator cannot mix their draws within one number.
    std::lock_guard<std::mutex> guard(g_randLock);
    if (argc > 0) {
        if (!emIsNum(args[0])) emRuntimeError(c, "rand() seed not number");
        // The seed is reduced to its low 32 bits: -1 becomes 4294967295 and 2.9 becomes 2.
        g_rand.seed(static_cast<uint32_t>(static_cast<uint64_t>(toInt64(args[0].u.num))));
        return emNil();
    }
    double r = 0;
    // Each round adds 15 fresh bits above the earlier ones and scales back to the range 0 to 1, so
    // the last draw weighs most. Draws of 16384 and then 0 give 0.5 and then 0.5 / 32768. Five
    // rounds yield 75 bits, more than the 53 a double keeps.
    for (int i = 0; i < 5; ++i) r = (double(g_rand() & 0x7fff) + r) / 32768.0;
    return emNum(r);
}

// ---- Strings ----

emRef f_streq(emContext*, emRef, int argc, emRef* args) {
    if (argc < 2) return emNil();
    // Anything but two strings gives 0, even two equal numbers; fewer than two arguments give nil
    // instead.
    return emNum(emIsString(args[0]) && emIsString(args[1]) && emStrEqual(args[0], args[1]));
}

emRef f_cmp(emContext* c, emRef, int argc, emRef* args) {
    if (argc < 2 || !emIsString(args[0]) || !emIsString(args[1])) badArg(c, "cmp");
    const signed char* a = reinterpret_cast<const signed char*>(emStr_data(args[0]));
    const signed char* b = reinterpret_cast<const signed char*>(emStr_data(args[1]));
    const int la = emStr_len(args[0]), lb = emStr_len(args[1]);
    // Bytes compare as signed values, so 0xE9 (-23) sorts before 'a' (97). When one string is the
    // beginning of the other, the shorter comes first: "ab" against "abc" gives -1.
    for (int i = 0; i < la && i < lb; ++i)
        if (a[i] != b[i]) return emNum(a[i] < b[i] ? -1 : 1);
    return emNum(la == lb ? 0 : (la < lb ? -1 : 1));
}

emRef f_substr(emContext* c, emRef, int argc, emRef* args) {
    const emRef s = argAt(argc, args, 0), start = emNumValue(argAt(argc, args, 1));
    const emRef lenArg = argAt(argc, args, 2);
    const emRef len = emNumValue(lenArg);
    if (!emIsString(s) || emIsNil(start) || (!emIsNil(lenArg) && emIsNil(len))) badArg(c, "substr");
    const int64_t L = emStr_len(s);
    int64_t st = toInt(start.u.num);
    // Without a length this reaches at least to the end of the string, and the clamp below trims
    // it. For "hello" and start -3, n is 5 + 3 = 8, st becomes 2, and n is cut to 3, giving "llo".
    // The 64-bit types keep L - st from overflowing when st is INT32_MIN.
    int64_t n = emIsNil(len) ? L - st : toInt(len.u.num);
    if (st < 0) st += L;
    // A start outside the string gives an empty string, not an error.
    if (st < 0 || st >= L) st = 0, n = 0;
    n = std::min(std::max<int64_t>(n, 0), L - st);
    return newString(c, emStr_data(s) + st, size_t(n));
}

emRef f_left(emContext* c, emRef, int argc, emRef* args) {
    const emRef s = argAt(argc, args, 0), n = emNumValue(argAt(argc, args, 1));
    if (!emIsString(s) || emIsNil(n)) badArg(c, "left");
    const int64_t k = std::max<int64_t>(toInt(n.u.num), 0);
    // Asking for more bytes than the string has gives nil, whereas right() returns the whole
    // string.
    if (k > emStr_len(s)) return emNil();
    return newString(c, emStr_data(s), size_t(k));
}

emRef f_right(emContext* c, emRef, int argc, emRef* args) {
    const emRef s = argAt(argc, args, 0), n = emNumValue(argAt(argc, args, 1));
    if (!emIsString(s) || emIsNil(n)) badArg(c, "right");
    const int64_t L = emStr_len(s);
    const int64_t k = std::min(std::max<int64_t>(toInt(n.u.num), 0), L);
    return newString(c, emStr_data(s) + (L - k), size_t(k));
}

emRef f_chr(emContext* c, emRef, int argc, emRef* args) {
    const emRef n = emNumValue(argAt(argc, args, 0));
    if (emIsNil(n)) badArg(c, "chr");
    // Only the low byte is used, so 321 gives the same "A" as 65. The result is one byte, not an
    // encoded character.
    const char b = static_cast<char>(toInt(n.u.num) & 0xff);
    return newString(c, &b, 1);
}

emRef f_find(emContext* c, emRef, int argc, emRef* args) {
    const emRef needle = argAt(argc, args, 0), hay = argAt(argc, args, 1);
    if (!emIsString(needle) || !emIsString(hay)) badArg(c, "find");
    const emRef startNum = emNumValue(argAt(argc, args, 2));
    // A negative start searches from the beginning: nothing before the text is read.
    const int64_t start = emIsNil(startNum) ? 0 : std::max<int64_t>(toInt(startNum.u.num), 0);
    const int64_t ln = emStr_len(needle), lh = emStr_len(hay);
    // An empty needle is found at 0 whatever the start; the loop below also relies on this exit,
    // since it reads nd[0] as part of the needle.
    if (ln == 0) return emNum(0);
    const char* h = emStr_data(hay);
    const char* nd = emStr_data(needle);
    for (int64_t i = start; i + ln <= lh; ++i)
        if (h[i] == nd[0] && std::memcmp(h + i, nd, size_t(ln)) == 0) return emNum(double(i));
    return emNum(-1);
}

emRef f_split(emContext* c, emRef, int argc, emRef* args) {
    const emRef delim = argAt(argc, args, 0), s = argAt(argc, args, 1);
    if (!emIsString(delim) || !emIsString(s)) badArg(c, "split");
    emRef out = emNewVector(c);
    const char* d = emStr_data(delim);
    const char* t = emStr_data(s);
    const int ld = emStr_len(delim), ls = emStr_len(s);
    // With an empty delimiter every byte becomes a piece of its own, and an empty text gives an
    // empty vector.
    if (ld == 0) {
        for (int i = 0; i < ls; ++i) emVec_append(out, newString(c, t + i, 1));
        return out;
    }
    int pieceStart = 0;
    // Matches are taken from the left and do not overlap, because p jumps past each one. Splitting
    // "a,,b" at "," gives "a", "" and "b". When the delimiter is longer than the text the loop
    // does not run, and the append after it returns the text as a single piece.
    for (int p = 0; p <= ls - ld;) {
        if (std::memcmp(t + p, d, size_t(ld)) == 0) {
            emVec_append(out, newString(c, t + pieceStart, size_t(p - pieceStart)));
            p += ld;
            pieceStart = p;
        } else {
            ++p;
        }
    }
    emVec_append(out, newString(c, t + pieceStart, size_t(ls - pieceStart)));
    return out;
}

// One sprintf directive ("%" flags width [.precision] conversion) applied to one value.
struct Directive {
    std::string flags;
    // A value of -1 means the directive did not give the field. That differs from 0: "%.s" has
    // precision 0 and prints no text.
    int width = -1, precision = -1;
    char conv = 0;
};

void appendPadded(std::string& out, const Directive& d, const char* text, size_t n) {
    // The precision cuts the text first, then the width pads what is left: "abc" with width 5 and
    // precision 2 gives three spaces and "ab". Padding is always spaces; of the flags only '-'
    // matters here.
    if (d.precision >= 0 && size_t(d.precision) < n) n = size_t(d.precision);
    const size_t pad = d.width > 0 && size_t(d.width) > n ? size_t(d.width) - n : 0;
    const bool left = d.flags.find('-') != std::string::npos;
    if (!left) out.append(pad, ' ');
    out.append(text, n);
    if (left) out.append(pad, ' ');
}

// Rebuilds the directive as a C format for snprintf, so T must be the type the conversion expects:
// int for d, i and c, unsigned for o, u, x and X, double for the rest. A mismatch would be
// undefined behaviour.
template <typename T>
void appendNumber(std::string& out, const Directive& d, const char* length, T value) {
    std::string fmt = "%" + d.flags;
    if (d.width >= 0) fmt += std::to_string(d.width);
    if (d.precision >= 0) fmt += "." + std::to_string(d.precision);
    fmt += length;
    fmt += d.conv;
    char small[128];
    const int n = std::snprintf(small, sizeof small, fmt.c_str(), value);
    if (n < 0) return;
    // The length snprintf reports is used instead of a search for the closing zero, so a zero byte
    // printed by %c is kept.
    if (size_t(n) < sizeof small) {
        out.append(small, size_t(n));
        return;
    }
    // Reached by long results: 1e300 with %f takes 308 characters. The first call has already told
    // the exact length, so the second one fits.
    std::string big(size_t(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), fmt.c_str(), value);
    out.append(big.data(), size_t(n));
}

// Reads digits of a width or precision; refuses fields past the bound.
int readField(emContext* c, const char* f, int len, int& i) {
    int v = 0;
    while (i < len && f[i] >= '0' && f[i] <= '9') {
        v = v * 10 + (f[i++] - '0');
        // Checking after each digit keeps v from overflowing: it is at most 4096 before the next
        // digit, so it never gets past 40969. A field without digits reads as 0.
        if (v > kMaxFormatField) emRuntimeError(c, "field width or precision too large in sprintf()");
    }
    return v;
}

emRef f_sprintf(emContext* c, emRef, int argc, emRef* args) {
    if (argc < 1) emRuntimeError(c, "not enough arguments to sprintf()");
    const emRef format = emStringValue(c, args[0]);
    if (emIsNil(format)) emRuntimeError(c, "bad format string in sprintf()");
    const char* f = emStr_data(format);
    const int len = emStr_len(format);
    std::string out;
    int next = 1;
    for (int i = 0; i < len;) {
        if (f[i] != '%') {
            // Copies the text up to the next '%' in one go. Working by length, not by closing
            // zero, keeps zero bytes in the format string.
            const char* pct = static_cast<const char*>(std::memchr(f + i, '%', size_t(len - i)));
            const int end = pct ? int(pct - f) : len;
            out.append(f + i, size_t(end - i));
            i = end;
            continue;
        }
        if (i + 1 < len && f[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        Directive d;
        ++i;
        // strchr also finds the closing zero of its own list, so the extra f[i] test keeps a zero
        // byte in the format from passing as a flag. The conversion check further down tests
        // d.conv for the same reason.
        while (i < len && std::strchr(" #+-0", f[i]) && f[i]) {
            if (d.flags.find(f[i]) != std::string::npos) emRuntimeError(c, "duplicate flag in format string");
            d.flags += f[i++];
        }
        // A leading '0' has already been taken as a flag, so "%05d" arrives here with flag '0' and
        // width 5.
        if (i < len && f[i] >= '0' && f[i] <= '9') d.width = readField(c, f, len, i);
        if (i < len && f[i] == '.') {
            ++i;
            d.precision = readField(c, f, len, i);
        }
        if (i >= len) emRuntimeError(c, "invalid format string");
        d.conv = f[i++];
        if (next >= argc) emRuntimeError(c, "not enough arguments to sprintf()");
        const emRef arg = args[next++];
        if (d.conv == 's') {
            const emRef s = emStringValue(c, arg);
            if (emIsNil(s)) appendPadded(out, d, "nil", 3);
            else appendPadded(out, d, emStr_data(s), size_t(emStr_len(s)));
            continue;
        }
        if (!std::strchr("dicouxXefgEFG", d.conv) || !d.conv) emRuntimeError(c, "invalid sprintf format type");
        const emRef n = emNumValue(arg);
        if (emIsNil(n)) {
            out += "nil";
            continue;
        }
        switch (d.conv) {
        // Out-of-range values are held at the 32-bit limits: 3e9 prints as 2147483647 with %d. The
        // unsigned conversions wrap instead, so -1 prints as 4294967295 with %u.
        case 'd': case 'i': case 'c': appendNumber(out, d, "", int(toInt(n.u.num))); break;
        case 'o': case 'u': case 'x': case 'X':
            // Truncated to 64 bits; the directive formats its low 32 as an unsigned int.
            appendNumber(out, d, "", static_cast<unsigned>(static_cast<uint64_t>(toInt64(n.u.num))));
            break;
        default: appendNumber(out, d, "", n.u.num); break;
        }
    }
    return newString(c, out);
}

// ---- Vectors ----

emRef f_size(emContext* c, emRef, int argc, emRef* args) {
    if (argc < 1) badArg(c, "size");
    const emRef x = args[0];
    if (emIsString(x)) return emNum(emStrLenFast(emStrObj(x)));
    if (emIsVector(x)) return emNum(emVec_size(x));
    if (emIsHash(x)) return emNum(emHash_size(x));
    emRuntimeError(c, "object has no size()");
}

emRef f_append(emContext* c, emRef, int argc, emRef* args) {
    if (argc < 2 || !emIsVector(args[0])) badArg(c, "append");
    for (int i = 1; i < argc; ++i) emVec_append(args[0], args[i]);
    return args[0];
}

emRef f_pop(emContext* c, emRef, int argc, emRef* args) {
    if (argc < 1 || !emIsVector(args[0])) badArg(c, "pop");
    return emVec_removeLast(args[0]);
}

emRef f_setsize(emContext* c, emRef, int argc, emRef* args) {
    if (argc < 2 || !emIsVector(args[0])) badArg(c, "setsize");
    const emRef n = emNumValue(args[1]);
    // A size that is not a number counts as 0.
    emVec_setsize(c, args[0], emIsNil(n) ? 0 : emToInt32Sat(std::trunc(n.u.num)));
    return args[0];
}

emRef f_subvec(emContext* c, emRef, int argc, emRef* args) {
    if (argc < 2) return emNil();
    const emRef v = args[0];
    const emRef startNum = emNumValue(args[1]);
    const int64_t start = emIsNil(startNum) ? 0 : toInt(startNum.u.num);
    const emRef lenNum = emNumValue(argAt(argc, args, 2));
    // A length that is missing or not a number means "up to the end"; only a negative one is
    // refused.
    const bool unbounded = emIsNil(lenNum);
    int64_t n = unbounded ? 0 : toInt(lenNum.u.num);
    if (!emIsVector(v)) badArg(c, "subvec");
    const int64_t size = emVec_size(v);
    // A start equal to the size is allowed and gives an empty vector. With size 5, start 3 and
    // length 10, the next line cuts n to 2.
    if (start < 0 || start > size || (!unbounded && n < 0)) badArg(c, "subvec");
    if (unbounded || n > size - start) n = size - start;
    emRef out = emNewVector(c);
    if (n > 0) {
        emVec_setsize(c, out, int(n));
        for (int64_t i = 0; i < n; ++i) emVec_set(out, int(i), emVec_get(v, int(start + i)));
    }
    return out;
}

emRef f_vecindex(emContext* c, emRef, int argc, emRef* args) {
    const emRef v = argAt(argc, args, 0), x = argAt(argc, args, 1);
    if (emIsNil(v) || emIsNil(x)) badArg(c, "vecindex");
    if (!emIsVector(v)) return emNil();
    const int n = emVec_size(v);
    // Returns the first match. A search for nil has been refused above, so a nil result means not
    // found or not a vector.
    for (int i = 0; i < n; ++i)
        if (emEqual(emVec_get(v, i), x)) return emNum(i);
    return emNil();
}

// Merges two sorted runs; b goes first only when the comparator orders a after b, so
// equal elements keep their order. Safe for any comparator, consistent or not.
template <typename Cmp>
void mergeSort(std::vector<int>& idx, Cmp positive) {
    std::vector<int> tmp(idx.size());
    const size_t n = idx.size();
    // Works from the bottom up without recursion: sorted runs of 1, 2, 4 and so on are merged in
    // pairs, so 5 elements take three passes. A last run without a partner has mid equal to hi and
    // is just copied.
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) tmp[k++] = positive(idx[i], idx[j]) ? idx[j++] : idx[i++];
            while (i < mid) tmp[k++] = idx[i++];
            while (j < hi) tmp[k++] = idx[j++];
        }
        // Each pass has written all n entries of tmp, so after the swap idx is complete and the
        // old order serves as scratch space.
        idx.swap(tmp);
    }
}

emRef f_sort(emContext* c, emRef, int argc, emRef* args) {
    if (argc != 2 || !emIsVector(args[0]) || !emIsFunc(args[1])) emRuntimeError(c, "bad/missing argument to sort()");
    const emRef fn = args[1];
    emRef out = emNewVector(c);
    const int n = emVec_size(args[0]);
    if (n == 0) return out;
    // The elements are held by the result vector while the comparator runs, whatever it
    // does to the vector it was given.
    emVec_setsize(c, out, n);
    std::vector<emRef> elems(size_t(n), emNil());
    for (int i = 0; i < n; ++i) elems[size_t(i)] = emVec_get(args[0], i), emVec_set(out, i, elems[size_t(i)]);
    std::vector<int> idx(static_cast<size_t>(n), 0);
    // The merge moves positions, not values; elems stays in its first order, and idx says which
    // element goes where.
    for (int i = 0; i < n; ++i) idx[size_t(i)] = i;
    emContext* child = emSubContext(c);
    mergeSort(idx, [&](int a, int b) {
        emRef pair[2] = {elems[size_t(a)], elems[size_t(b)]};
        const emRef r = emCall(child, fn, 2, pair, emNil(), emNil());
        // An error raised by the comparator is kept in the child context. It has to be checked
        // before r is used as a number.
        if (emGetError(child)) emRethrowError(child);
        const emRef d = emNumValue(r);
        if (emIsNil(d)) emRuntimeError(c, "sort() comparison returned non-number");
        // A positive result means the first argument belongs after the second, so a comparator
        // returning a - b sorts upwards: for 3 and 1 it gives 2, and 1 goes first.
        return d.u.num > 0;
    });
    emFreeContext(child);
    for (int i = 0; i < n; ++i) emVec_set(out, i, elems[size_t(idx[size_t(i)])]);
    return out;
}

// ---- Hashes ----

emRef f_keys(emContext* c, emRef, int argc, emRef* args) {
    if (argc < 1 || !emIsHash(args[0])) badArg(c, "keys");
    emRef v = emNewVector(c);
    emHash_keys(args[0], v);
    return v;
}

emRef f_delete(emContext* c, emRef, int argc, emRef* args) {
    if (argc < 2 || !emIsHash(args[0])) badArg(c, "delete");
    emHash_delete(args[0], args[1]);
    return args[0];
}

emRef f_contains(emContext* c, emRef, int argc, emRef* args) {
    const emRef h = argAt(argc, args, 0), key = argAt(argc, args, 1);
    if (emIsNil(h) || emIsNil(key)) badArg(c, "contains");
    if (!emIsHash(h)) return emNil();
    emRef dummy;
    // Only whether the key was found is reported; the value read into dummy is dropped.
    return emNum(emHash_tryGet(h, key, &dummy));
}

// ---- Functions, calls and errors ----

emRef f_closure(emContext* c, emRef, int argc, emRef* args) {
    emRef f = argAt(argc, args, 0);
    const emRef levelArg = argAt(argc, args, 1);
    const emRef level = argc > 1 ? emNumValue(levelArg) : emNum(0);
    if (!emIsFunc(f) || emIsNil(level)) badArg(c, "closure");
    // Each step moves to the next function out along the chain, so level 0 gives the function's
    // own namespace and level 1 that of its next. Running off the chain gives nil, and a negative
    // level acts like 0.
    for (int steps = toInt(level.u.num); steps > 0; --steps) {
        f = emFuncObjOf(f)->next;
        if (!emIsFunc(f)) return emNil();
    }
    return emFuncObjOf(f)->ns;
}

emRef f_bind(emContext* c, emRef, int argc, emRef* args) {
    const emRef f = argAt(argc, args, 0);
    emRef ns = argAt(argc, args, 1);
    const emRef next = argAt(argc, args, 2);
    // Leaving the namespace out gives a new empty hash, but passing nil for it explicitly is an
    // error, as argc then exceeds 1.
    if (!emIsFunc(f) || (argc > 1 && !emIsHash(ns)) || (!emIsNil(next) && !emIsFunc(next))) badArg(c, "bind");
    if (argc < 2) ns = emNewHash(c);
    // The new function shares the code object and gets its own namespace and next link, so the
    // function passed in is left as it was.
    emRef out = emNewFunc(c, emFuncObjOf(f)->code);
    emSetFuncNs(emFuncObjOf(out), ns);
    emFuncObjOf(out)->next = next;
    return out;
}

int frameLine(const emFrame& f) {
    // Functions whose code is not script code have no line table to look in; -1 marks them.
    if (!emIsFunc(f.func) || !emIsCode(emFuncObjOf(f.func)->code)) return -1;
    return emCodeLine(emCodeObjOf(emFuncObjOf(f.func)->code), emFrameWord(&f));
}

emRef f_caller(emContext* c, emRef, int argc, emRef* args) {
    const emRef level = argc > 0 ? emNumValue(args[0]) : emNum(1);
    if (emIsNil(level)) badArg(c, "caller");
    const int64_t l = toInt(level.u.num);
    // Only frames that exist are read: a negative level, like one past the outermost, is nil.
    if (l < 0 || l >= c->nFrames) return emNil();
    // Levels count back from the newest frame: with 4 frames, level 0 reads frames[3] and the
    // default level 1 reads frames[2]. The result holds locals, function, source file and line, in
    // that order.
    emFrame& f = c->frames[c->nFrames - 1 - l];
    emShareFrame(c, &f);  // the script now holds the frame's locals
    emRef out = emNewVector(c);
    emVec_append(out, f.locals);
    emVec_append(out, f.func);
    emVec_append(out, emIsFunc(f.func) && emIsCode(emFuncObjOf(f.func)->code)
                          ? emCodeObjOf(emFuncObjOf(f.func)->code)->srcFile
                          : emNil());
    emVec_append(out, emNum(frameLine(f)));
    return out;
}

emRef f_compile(emContext* c, emRef, int argc, emRef* args) {
    const emRef code = argAt(argc, args, 0);
    emRef file = argAt(argc, args, 1);
    if (!emIsString(code)) return emNil();
    if (!emIsString(file)) file = newString(c, "<compile>", 9);
    int line = 0;
    const emRef k = emParseCode(c, file, 1, emStr_data(code), emStr_len(code), &line);
    if (emIsNil(k)) {
        char msg[256];
        // snprintf returns the length the full text would have had, so the min below keeps a
        // message cut at 255 bytes from being read past the end of msg.
        const int n = std::snprintf(msg, sizeof msg, "Parse error: %s at line %d", c->error, line);
        c->dieArg = newString(c, msg, size_t(std::min(n, int(sizeof msg) - 1)));
        emRuntimeError(c, "__die__");
    }
    return emBindToContext(c, k);
}

emRef f_call(emContext* c, emRef, int argc, emRef* args) {
    const emRef f = argAt(argc, args, 0), argv = argAt(argc, args, 1);
    emRef me = argAt(argc, args, 2), locals = argAt(argc, args, 3);
    if (!emIsHash(me) && !emIsGhost(me)) me = emNil();
    if (!emIsHash(locals)) locals = emNil();
    if (!emIsFunc(f) || (!emIsNil(argv) && !emIsVector(argv))) badArg(c, "call");
    // The arguments are copied out first, so a callee that changes the vector does not change the
    // arguments it is running with.
    std::vector<emRef> callArgs;
    for (int i = 0; i < emVec_size(argv); ++i) callArgs.push_back(emVec_get(argv, i));
    emContext* child = emSubContext(c);
    const emRef r = emCall(child, f, int(callArgs.size()), callArgs.data(), me, locals);
    if (!emGetError(child)) {
        emFreeContext(child);
        return r;
    }
    // The error vector is whatever comes last. In call(f, args, me, err) err also lands in locals,
    // where it is dropped for not being a hash. The argc > 2 test keeps the argument vector of
    // call(f, args) from being taken for it.
    const emRef errors = args[argc - 1];
    if (argc > 2 && emIsVector(errors)) {
        // A value given to die() is preferred over the plain error text. After it come a file and
        // a line for each stack level, so a depth of 2 appends 5 entries. All of this is read from
        // the child, which must not be freed before.
        const emRef value = !emIsNil(child->dieArg) ? child->dieArg : newString(c, child->error, std::strlen(child->error));
        emVec_append(errors, value);
        const int depth = emStackDepth(child);
        for (int i = 0; i < depth; ++i) {
            emVec_append(errors, emGetSourceFile(child, i));
            emVec_append(errors, emNum(emGetLine(child, i)));
        }
        emFreeContext(child);
        return emNil();
    }
    // Without an error vector the error goes on to the caller. This must not return, as no value
    // is left to give back.
    emRethrowError(child);
}

emRef f_die(emContext* c, emRef, int argc, emRef* args) {
    const emRef value = argAt(argc, args, 0);
    // Re-raising a caught error passes it on with the stack of its first raise.
    if (!emIsNil(value) && c->child && emIdentical(c->child->dieArg, value)) emRethrowError(c->child);
    // The value travels in dieArg beside the fixed "__die__" text, and f_call looks there first; a
    // script can therefore raise values other than strings, such as hashes.
    c->dieArg = value;
    emRuntimeError(c, "__die__");
}

// Binds script names to the functions above, which nothing else refers to by this name. New
// entries belong before the null pair that closes the table.
const emCFuncEntry kCoreLib[] = {
    {"size", f_size}, {"keys", f_keys}, {"append", f_append}, {"pop", f_pop},
    {"setsize", f_setsize}, {"subvec", f_subvec}, {"vecindex", f_vecindex}, {"delete", f_delete},
    {"int", f_int}, {"num", f_num}, {"streq", f_streq}, {"cmp", f_cmp},
    {"substr", f_substr}, {"left", f_left}, {"right", f_right}, {"chr", f_chr},
    {"contains", f_contains}, {"typeof", f_typeof}, {"ghosttype", f_ghosttype}, {"compile", f_compile},
    {"call", f_call}, {"die", f_die}, {"sprintf", f_sprintf}, {"caller", f_caller},
    {"closure", f_closure}, {"find", f_find}, {"split", f_split}, {"rand", f_rand},
    {"bind", f_bind}, {"sort", f_sort}, {"id", f_id}, {"isscalar", f_isscalar},
    {"isint", f_isint}, {"isnum", f_isnum}, {"isghost", f_isghost}, {"isstr", f_isstr},
    {"isvec", f_isvec}, {"ishash", f_ishash}, {"isfunc", f_isfunc},
    {nullptr, nullptr},
};

}  // namespace

emRef emInitCoreLib(emContext* c) { return emMakeLibrary(c, kCoreLib); }
