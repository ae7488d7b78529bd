#include "keelson/ember/numtext.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

int decPrint(int n, char* buffer) {
    if (n == 0) {
        buffer[0] = '0';
        return 1;
    }
    char tmp[12];
    int k = 0;
    unsigned u = static_cast<unsigned>(n);
    while (u) {
        tmp[k++] = char('0' + u % 10);
        u /= 10;
    }
    for (int i = 0; i < k; ++i) buffer[i] = tmp[k - 1 - i];
    return k;
}

int emFormatNumber(double x, char* buffer) {
    int len = 0;
    if (std::isnan(x)) {
        std::memcpy(buffer, "nan", 4);
        return 3;
    }
    if (x < 0) {
        buffer[len++] = '-';
        x = -x;
    }
    if (x <= 2147483647.0 && x == std::floor(x)) {  // also 0 and -0
        len += decPrint(static_cast<int>(x), buffer + len);
        buffer[len] = 0;
        return len;
    }
    if (std::isinf(x)) {
        std::memcpy(buffer + len, "inf", 4);
        return len + 3;
    }
    // Shortest layout of the correctly rounded 16 significant digits, as %.16g writes it.
    auto res = std::to_chars(buffer + len, buffer + 31, x, std::chars_format::general, 16);
    len = static_cast<int>(res.ptr - buffer);
    buffer[len] = 0;
    return len;
}

int32_t emToInt32Wrap(double d) {
    if (!std::isfinite(d)) return 0;
    d = std::trunc(d);
    double m = std::fmod(d, 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return static_cast<int32_t>(static_cast<uint32_t>(m));
}

int32_t emToInt32Sat(double d) {
    if (std::isnan(d)) return std::numeric_limits<int32_t>::min();
    if (d >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (d <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);
}

namespace {

inline int digitValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return 99;
}

// Where readSigned found its digits, so decimal texts can be converted exactly.
struct SignedScan {
    int end = 0;         // position after what was consumed
    int digitsFrom = 0;  // the digit run
    int base = 10;
    double value = 0;
    bool negative = false;
};

SignedScan scanSigned(const char* b, int len, int pos) {
    SignedScan r;
    r.end = r.digitsFrom = pos;
    if (pos >= len) {
        r.end = len;
        return r;
    }
    int p = pos;
    bool consumed = false;
    if (b[p] == '+' || b[p] == '-') {
        r.negative = b[p] == '-';
        ++p;
        consumed = true;
    }
    if (p < len && b[p] == '0') {
        ++p;
        consumed = true;
        if (p < len) {
            if (b[p] == 'x') {
                ++p;
                r.base = 16;
            }
            if (p < len && b[p] == 'o') {
                ++p;
                r.base = 8;
            }
        }
    }
    r.digitsFrom = p;
    double v = 0;
    const int end = readDigits(b, len, p, &v, r.base);
    if (end > p) consumed = true;
    if (!consumed) {
        r.end = pos;
        r.negative = false;
        return r;
    }
    r.value = r.negative ? -v : v;
    r.end = end;
    return r;
}

}  // namespace

int readDigits(const char* b, int len, int pos, double* out, int base) {
    double v = 0;
    while (pos < len) {
        const int d = digitValue(b[pos]);
        if (d >= base) break;
        v = v * base + d;
        ++pos;
    }
    *out = v;
    return pos < len ? pos : (pos > len ? len : pos);
}

int readSigned(const char* b, int len, int pos, double* out) {
    SignedScan s = scanSigned(b, len, pos);
    *out = s.value;
    return s.end;
}

int parseNumber(const char* b, int len, double* out) {
    if (len == 1 && (b[0] == '+' || b[0] == '-' || b[0] == '.')) return 0;
    bool negative = false;
    if (len >= 2 && b[0] == '-' && b[1] != '-') {
        negative = true;
        ++b;
        --len;
    }
    SignedScan ip = scanSigned(b, len, 0);
    int pos = ip.end;
    double I = ip.value;
    if (I < 0) {
        I = -I;
        negative = true;
    }
    int fracFrom = pos, nf = 0;
    double F = 0;
    if (pos < len && b[pos] == '.') {
        fracFrom = pos + 1;
        const int end = readDigits(b, len, fracFrom, &F, 10);
        nf = end - fracFrom;
        pos = end;
    }
    if (pos == 0) return 0;
    bool haveExp = false;
    SignedScan xp;
    if (pos < len && (b[pos] == 'e' || b[pos] == 'E')) {
        xp = scanSigned(b, len, pos + 1);
        if (xp.end == pos + 1) return 0;
        haveExp = true;
        pos = xp.end;
    }

    // Correctly rounded value of (I + 0.F) * 10^X: written out as a decimal text for
    // the library's exact conversion. A non-decimal integer part enters as its value.
    double value;
    const int intDigits = ip.end - ip.digitsFrom;
    if (ip.base == 10 && !haveExp && nf == 0 && intDigits <= 15) {
        value = I;  // exact: fewer than 16 digits accumulate without rounding
    } else {
        std::string text;
        text.reserve(size_t(len) + 32);
        if (ip.base == 10) {
            text.append(b + ip.digitsFrom, size_t(intDigits));
        } else {
            char buf[400];
            auto r = std::to_chars(buf, buf + sizeof buf, I, std::chars_format::fixed, 0);
            text.append(buf, r.ptr);
        }
        if (text.empty()) text.push_back('0');
        if (nf) {
            text.push_back('.');
            text.append(b + fracFrom, size_t(nf));
        }
        if (haveExp) {
            double X = xp.value;
            if (std::isnan(X)) X = 0;
            // Past +-100000 the result is 0 or infinite whatever the digits.
            const long long k = X > 100000 ? 100000 : X < -100000 ? -100000 : static_cast<long long>(X);
            text.push_back('e');
            text.append(std::to_string(k));
        }
        double v = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc::result_out_of_range) {
            // Overflow gives infinity, underflow zero, as the arithmetic would.
            const bool tiny = text.find("e-") != std::string::npos;
            v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        }
        value = v;
    }
    *out = negative ? -value : value;
    return pos == len;
}
