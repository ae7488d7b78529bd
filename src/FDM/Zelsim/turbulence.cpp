/*
 * Builds a square grid of gust vectors once, in the constructor, and then answers point queries
 * from it. Construction sums octaves of lattice noise into three planes, one per component,
 * reshapes the length of each vector and packs the result into bytes, along with the scale and
 * offset that decode them. After that the grid stays as it is: drift and time accumulate as shifts
 * of the look-up position, and the magnitude scales the answer. A query folds the 3D point onto
 * the two grid axes, wraps it, blends four cells, decodes the blend and fades it by height.
 */
#include "src/FDM/Zelsim/turbulence.hpp"

#include <algorithm>
#include <cmath>

namespace zelsim {

namespace {

// Distinct pseudo-random words, indexed by one byte.
constexpr uint32_t kHash[256] = {
    0x0A881716, 0x20DAA8EE, 0x61EB7D78, 0x46164E74, 0xB02FE9C1, 0x303B663F,
    0x587E01A9, 0xBE00D79D, 0x979885A5, 0x2A209EB3, 0xCB65921F, 0x9813272F,
    0x92E64BFA, 0xDCBEAA7A, 0x5F2B46EF, 0x870BA6C4, 0xC20C9598, 0xC6AD27C8,
    0xFD3F8ADC, 0x3E621817, 0x6A5EE320, 0xDF189356, 0xA42BF315, 0x314683D8,
    0x170B8AF7, 0xDBFF231F, 0x1DD81886, 0xA0A2520D, 0x4F0DEE50, 0xE5FBA110,
    0xC99158A9, 0x9BE4644B, 0x343E0A11, 0x7A357EBE, 0x63AC3BE1, 0x3D5D3FA2,
    0x95551C03, 0x9DAF3136, 0x3BBB33C3, 0x63C85AC8, 0xE7D20794, 0x6702B994,
    0xDDDEF1A9, 0x2F264DCC, 0xDBEFE333, 0x8C9DA1A1, 0xC686A0CB, 0x911A78CA,
    0x58DF25A0, 0xBC0B604F, 0x1CFDEFE0, 0xAA6997DB, 0x9ADB3FDA, 0x58324C61,
    0xD869E29D, 0x4CB0249B, 0x88E6289A, 0x039E584E, 0x27118252, 0xE6ED22C8,
    0xD8D5FCA8, 0xF5E2A854, 0x8F30DB89, 0x4DA22C88, 0x1DDF1587, 0x20564BBD,
    0xB1F890A6, 0x79BE8C2E, 0x398758DE, 0x5C58C876, 0x6ACBF4E4, 0xD83CEDD2,
    0xB5FD46E1, 0xDF463130, 0x2761EB97, 0xBC2D9923, 0x6875D593, 0x937C7C22,
    0x11B68B9F, 0x9A309074, 0x9CB0FCA1, 0x3AB2DFD9, 0xD2E37672, 0xEA8788BF,
    0x562EE657, 0xB4EAFD89, 0xAD352E3E, 0xDB260FD2, 0x8B17A133, 0x63F2AFA7,
    0x60F1CE55, 0x509DDDCC, 0xD185A700, 0xEDE3C0E7, 0xABFE4B86, 0x5C757FAB,
    0x41A5CC52, 0xED3644A1, 0x10CF7D6E, 0xE4CF47AD, 0xE9C1ADCF, 0xB651CE3D,
    0x305911EB, 0xFA855A6C, 0x74C7DC91, 0x4137818D, 0xF7296041, 0xF20B5853,
    0xE690F9D6, 0xF8810D72, 0x014DB778, 0xA11E75D9, 0x4500687E, 0xD56FEB06,
    0xE2760CF1, 0x3EB1F86A, 0x8A68FB05, 0x2B7FF3EA, 0xD1A12EC3, 0xDDFA5EDD,
    0xEA6A45AC, 0xC799B529, 0x42A96942, 0x41C9B144, 0xE9F4BD23, 0x7240B9C0,
    0xC3B47C49, 0x4639E130, 0x3D466A79, 0xE2882C1C, 0xD78DF577, 0xD832C75F,
    0xBAB71263, 0x68426AF6, 0xDE78482D, 0xB38676E9, 0xE0B4E35A, 0xAF60C28C,
    0x06A3DD88, 0x5FAD08C6, 0x48229100, 0xA5DF94A8, 0x91D8A9B2, 0x3552120A,
    0x7854DA6B, 0x7871D7AA, 0x16129189, 0xB2317B89, 0xB940958D, 0x9712223D,
    0xA1E91543, 0xB8AAB751, 0x0168DB01, 0xD699A8FB, 0x2BDAA3C5, 0x3B0A21A8,
    0x7C2B8E47, 0x649C3A15, 0x51FAC948, 0x5498044E, 0xF63F2161, 0x2CF8A991,
    0xA70363A5, 0x27DA0001, 0xD515C843, 0x4A06417E, 0x4EF457F9, 0x2B3F288C,
    0xD5A6E928, 0xB774C3AD, 0x55C25320, 0xC907E5FC, 0xBA37AD29, 0x0D7DE68B,
    0x2422C6D0, 0x252F2172, 0x2D8960C8, 0x942ADAF1, 0x19A919F9, 0xB3273C4B,
    0x68B17F32, 0x2DD001C8, 0xBEDB2A5F, 0x9D46691D, 0x4966F07F, 0x47068841,
    0x117988DF, 0x7822AD28, 0xC29733E1, 0x68AB03E2, 0x8361FEE2, 0x9850E543,
    0xD5D04EBA, 0xEF331EF7, 0x749192E4, 0x74844C57, 0x487D7C72, 0x067ECD58,
    0x1F9DF656, 0x451EA8A4, 0xE394931C, 0xD948C3C7, 0x01829652, 0xA6F36C67,
    0xAA086008, 0x15EF3BB5, 0xDFF3BDBA, 0x9EB9380D, 0x1EB8EBD0, 0x78CD0A26,
    0x29AD0EA0, 0x1BD4CF2E, 0x3DE0F541, 0xA8357FDA, 0x3E56866B, 0x6B9EB8EA,
    0x87AB673B, 0x6DDAB0C9, 0xEB0FE475, 0x2D1AB446, 0x3835D4C0, 0xD083D766,
    0x84EB8955, 0x0DD02B07, 0x94D2B281, 0x0F3A6DBB, 0xFADB1BAD, 0xBE9E551C,
    0xB28BB863, 0xA3BDF3BA, 0x4578C7BF, 0xA6B66632, 0xFB8304FE, 0x5F71642D,
    0x443B8FB6, 0xC11158B4, 0x245902EE, 0x6598E23E, 0x8E23DFCA, 0x75A2032C,
    0xE4DAFDEF, 0x5135A21A, 0xA6E6B43A, 0x30C97EBB, 0x644E5604, 0xD3B8EBD9,
    0x122AB793, 0xF19B634E, 0x7A8256B5, 0xD8286917, 0x93AE884F, 0x5C2514F3,
    0xED4234DD, 0x0F5E6CDE, 0x5745C7AE, 0xD50B9E40,
};

// The slope is zero at f = 0 and f = 1, so neighbouring lattice cells join without a crease; f =
// 0.25 gives 0.0625 × 2.5 = 0.15625.
float smooth(float f) { return f * f * (3.0f - 2.0f * f); }

} // namespace

// Hashes a lattice point and the current seed to a repeatable value in [−1, 1). x and y must each
// fit in _lbits bits, or they would run into the next field of the key; the largest index used
// here is 2^(_lbits − 1), which fits. With _lbits at 12, the low 8 bits of the seed remain in the
// key.
double Turbulence::lattice(uint32_t x, uint32_t y) const
{
    const uint32_t key = (uint32_t(_seed) << (2 * _lbits)) | (x << _lbits) | y;
    uint32_t r = kHash[key & 255] ^ key;
    // Each round picks its table word by a byte that the round before has already altered, so
    // changing their order gives a different field.
    r ^= kHash[(r >> 8) & 255];
    r ^= kHash[(r >> 16) & 255];
    r ^= kHash[r >> 24];
    return r * (1.0 / 4294967296.0) * 2.0 - 1.0;
}

double Turbulence::noise(uint32_t x, uint32_t y) const
{
    double sum = 0.0, amp = 0.5;
    // The amplitudes run from 1/2 to 1/128 and add up to 127/128, so the sum stays within ±1.
    // Because _lbits is at least 8, i is at least 1; at 0 the shift by 32 − i would be undefined.
    for (int i = _lbits - 7; i < _lbits; ++i, amp *= 0.5) {
        // The top i bits select the lattice cell and the rest, shifted up, are the fraction inside
        // it. For i = 3 and x = 0x50000000 (0.3125), X is 2 and x << 3 is 0x80000000, a fraction
        // of 0.5, matching 0.3125 × 8 = 2.5.
        const uint32_t X = x >> (32 - i), Y = y >> (32 - i);
        const float fx = smooth(float(uint32_t(x << i) * (1.0 / 4294967296.0)));
        const float fy = smooth(float(uint32_t(y << i) * (1.0 / 4294967296.0)));
        const double l00 = lattice(X, Y), l01 = lattice(X, Y + 1);
        const double l10 = lattice(X + 1, Y), l11 = lattice(X + 1, Y + 1);
        sum += ((1 - fx) * ((1 - fy) * l00 + fy * l01) + fx * ((1 - fy) * l10 + fy * l11)) * amp;
    }
    return sum;
}

// Members are initialised in the order of their declaration, so _size comes from the already
// limited _lbits: 10 gives 512 cells a side, while 20 is limited to 12 and gives 2048.
Turbulence::Turbulence(int lbits, int seed)
    : _lbits(std::clamp(lbits, 8, 12)), _size(1 << (_lbits - 1)), _seed(seed)
{
    const size_t cells = size_t(_size) * size_t(_size);
    std::vector<float> planes(3 * cells);
    // The same sums as noise() at every cell centre, an octave at a time: each octave's
    // lattice values are hashed once into a table instead of four times per cell.
    std::vector<double> sum(cells);
    std::vector<uint32_t> fixed(_size);
    for (int c = 0; c < _size; ++c)
        fixed[c] = uint32_t((c + 0.5) / _size * 4294967296.0);
    std::vector<double> table;
    for (int k = 0; k < 3; ++k) {
        // lattice() reads _seed from the object, so it has to move on before the tables of the
        // plane are filled.
        if (k > 0)
            ++_seed; // plane k is made with seed + k; the seed ends as seed + 2
        std::fill(sum.begin(), sum.end(), 0.0);
        double amp = 0.5;
        for (int i = _lbits - 7; i < _lbits; ++i, amp *= 0.5) {
            // One more than the 2^i cells, because the last cell also needs its far corner. For i
            // = 9 that is 513² = 263169 hashes, against 4 × 512² = 1048576 when hashing per cell.
            const uint32_t side = (uint32_t(1) << i) + 1;
            table.resize(size_t(side) * side);
            for (uint32_t X = 0; X < side; ++X)
                for (uint32_t Y = 0; Y < side; ++Y)
                    table[size_t(X) * side + Y] = this->lattice(X, Y);
            for (int r = 0; r < _size; ++r) {
                const uint32_t y = fixed[r];
                const uint32_t Y = y >> (32 - i);
                const float fy = smooth(float(uint32_t(y << i) * (1.0 / 4294967296.0)));
                for (int c = 0; c < _size; ++c) {
                    const uint32_t x = fixed[c];
                    const uint32_t X = x >> (32 - i);
                    const float fx = smooth(float(uint32_t(x << i) * (1.0 / 4294967296.0)));
                    const double* t0 = &table[size_t(X) * side + Y];
                    const double* t1 = t0 + side;
                    sum[c + size_t(_size) * r] +=
                        ((1 - fx) * ((1 - fy) * t0[0] + fy * t0[1]) + fx * ((1 - fy) * t1[0] + fy * t1[1])) * amp;
                }
            }
        }
        for (size_t n = 0; n < cells; ++n)
            planes[k * cells + n] = float(sum[n]);
    }

    // Each vector is scaled so that its length equals its largest component.
    for (size_t i = 0; i < cells; ++i) {
        const float v[3] = {planes[i], planes[cells + i], planes[2 * cells + i]};
        const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (len > 0.0f) {
            // A vector along an axis keeps its length while a diagonal one shrinks: (1, 1, 1) is
            // multiplied by 1 / 1.732 and ends with length 1. A zero vector is skipped, as it
            // would divide by zero.
            const float k = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])}) / len;
            for (int c = 0; c < 3; ++c)
                planes[c * cells + i] = v[c] * k;
        }
        for (int c = 0; c < 3; ++c) {
            _min[c] = std::min(_min[c], planes[c * cells + i]);
            _max[c] = std::max(_max[c], planes[c * cells + i]);
        }
    }

    // A byte b stands for ((b + 0.5) / 256) × range + min.
    for (int c = 0; c < 3; ++c) {
        _decodeScale[c] = (_max[c] - _min[c]) / 256.0f;
        _decodeOffset[c] = 0.5f * _decodeScale[c] + _min[c];
    }
    _invSize = 1.0 / _size;

    _grid.resize(3 * cells);
    for (size_t i = 0; i < cells; ++i)
        for (int c = 0; c < 3; ++c) {
            const float range = _max[c] - _min[c];
            // The largest value of a component gives 256 and is limited to 255. With a range of −1
            // to 1, the value 0 becomes byte 128, which decodes to 128.5 / 256 × 2 − 1 = 0.0039.
            const int q = range > 0.0f ? int((planes[c * cells + i] - _min[c]) / range * 256.0f) : 0;
            _grid[3 * i + c] = uint8_t(std::clamp(q, 0, 255));
        }
}

void Turbulence::offset(const float d[3])
{
    _x += d[0];
    _y += d[1];
    _z += d[2];
}

void Turbulence::getTurbulence(const double pos[3], float altitude, const float up[3], float out[3]) const
{
    const double size = _size;
    // x and z share one grid axis and y shares the other with time, so points with equal x + z and
    // equal y get the same gust.
    double u = (pos[0] + _x) + (pos[2] + _z);
    double w = pos[1] + _y + _timeOff;
    // Converting a non-finite value to int is undefined, so such a position gets no gust.
    if (!std::isfinite(u) || !std::isfinite(w)) {
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
    // Brings the coordinate into one period: at size 512, u = −3 has floor(−0.0059) = −1 and
    // becomes 509.
    u -= std::floor(u * _invSize) * size;
    w -= std::floor(w * _invSize) * size;
    const double fu0 = std::floor(u), fw0 = std::floor(w);
    const int mask = _size - 1;
    // A tiny negative coordinate can round up to exactly size in the wrap; the mask turns that
    // index into 0.
    const int i = int(fu0) & mask, j = int(fw0) & mask;
    const float fu = float(u - fu0), fw = float(w - fw0);
    const int i1 = (i + 1) & mask, j1 = (j + 1) & mask; // the last cell's neighbour is the first

    // Decoding a byte is affine and the blend weights sum to one, so the bytes are blended
    // first and decoded once.
    const uint8_t* g = _grid.data();
    const uint8_t* s00 = g + 3 * (size_t(i) + size_t(_size) * j);
    const uint8_t* s10 = g + 3 * (size_t(i1) + size_t(_size) * j);
    const uint8_t* s01 = g + 3 * (size_t(i) + size_t(_size) * j1);
    const uint8_t* s11 = g + 3 * (size_t(i1) + size_t(_size) * j1);
    const float w00 = (1 - fu) * (1 - fw), w10 = fu * (1 - fw), w01 = (1 - fu) * fw, w11 = fu * fw;
    // _mag holds the square of the strength given to setMagnitude(), so 0.5 scales by 20 × 0.25 =
    // 5.
    const float scale = 20.0f * _mag;
    for (int c = 0; c < 3; ++c) {
        const float b = w00 * s00[c] + w10 * s10[c] + w01 * s01[c] + w11 * s11[c];
        out[c] = (b * _decodeScale[c] + _decodeOffset[c]) * scale;
    }

    // Near the ground the gusts fade to half strength, and their vertical part to nothing.
    if (altitude < 300.0f) {
        const float k = altitude * (1.0f / 300.0f) * 0.5f + 0.5f;
        if (altitude < 100.0f) {
            const float gu = out[0] * up[0] + out[1] * up[1] + out[2] * up[2];
            // Dividing by k cancels the multiplication below, which leaves the vertical part at
            // altitude / 100 of its value: 0.5 at 50 m, where k is 0.583. up must have unit length
            // for gu to be the vertical part.
            const float f = gu * ((altitude * 0.01f) / k - 1.0f);
            for (int c = 0; c < 3; ++c)
                out[c] += up[c] * f;
        }
        for (int c = 0; c < 3; ++c)
            out[c] *= k;
    }
}

} // namespace zelsim
