/*
 * Converts between UTF-8 bytes and code points. One table of upper limits tells how many bytes a
 * value needs: decoding uses it to refuse overlong input, encoding to choose the length. Skipping
 * decodes one character at a time, so it validates what it passes.
 */
#include "keelson/ember/utf8.hpp"

namespace {
constexpr uint32_t kLimits[] = {0, 0x7F, 0x7FF, 0xFFFF, 0x1FFFFF, 0x3FFFFFF, 0x7FFFFFFF};

int shortestLength(uint32_t v) {
    for (int n = 1; n < 6; ++n)
        if (v <= kLimits[n]) return n;
    return 6;
}
}  // namespace

int32_t emUtf8Decode(const unsigned char* b, int available, int* length) {
    if (available <= 0) return -1;
    if (b[0] < 0x80) {
        *length = 1;
        return b[0];
    }
    int n;
    uint32_t v;
    if ((b[0] & 0xE0) == 0xC0) n = 2, v = b[0] & 0x1F;
    else if ((b[0] & 0xF0) == 0xE0) n = 3, v = b[0] & 0x0F;
    else if ((b[0] & 0xF8) == 0xF0) n = 4, v = b[0] & 0x07;
    else if ((b[0] & 0xFC) == 0xF8) n = 5, v = b[0] & 0x03;
    else if ((b[0] & 0xFE) == 0xFC) n = 6, v = b[0] & 0x01;
    else return -1;
    if (n > available) return -1;
    for (int i = 1; i < n; ++i) {
        if ((b[i] & 0xC0) != 0x80) return -1;
        v = v * 64 + (b[i] & 0x3F);
    }
    // C0 80 decodes to 0, whose shortest length is 1 rather than 2, so it is refused.
    if (shortestLength(v) != n) return -1;
    *length = n;
    return static_cast<int32_t>(v);
}

const unsigned char* emUtf8Skip(const unsigned char* b, int count, int* remaining) {
    while (count-- > 0 && *remaining > 0) {
        int len = 0;
        // On failure *remaining has already dropped by the characters stepped over before the bad
        // one.
        if (emUtf8Decode(b, *remaining, &len) < 0) return nullptr;
        *remaining -= len;
        b += len;
    }
    return b;
}

int emUtf8Encode(uint32_t v, unsigned char* out) {
    const int n = shortestLength(v);
    if (n == 1) {
        out[0] = static_cast<unsigned char>(v);
        return 1;
    }
    static const unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    // Filled from the last byte back, six bits each: 0xE9 stores A9, leaving 3 for the lead byte
    // C3.
    for (int i = n - 1; i >= 1; --i) {
        out[i] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        v >>= 6;
    }
    out[0] = static_cast<unsigned char>(lead[n] | v);
    return n;
}
