#pragma once
// Fields at fixed offsets of a native packet buffer (32-bit integers, binary32 floats and
// binary64 doubles) in network (big-endian) or host (little-endian) order. Header-only, so
// every writer of the native packets shares the one layout code without linking the
// simulator's protocol library.

#include <bit>
#include <cstddef>
#include <cstdint>

class AVPacketFields
{
public:
    AVPacketFields(uint8_t* bytes, bool network) : _b(bytes), _net(network) {}

    void putU32(size_t off, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            _b[off + size_t(_net ? 3 - i : i)] = uint8_t(v >> (8 * i));
    }
    uint32_t getU32(size_t off) const
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(_b[off + size_t(_net ? 3 - i : i)]) << (8 * i);
        return v;
    }
    void putI32(size_t off, int32_t v) { putU32(off, uint32_t(v)); }
    int32_t getI32(size_t off) const { return int32_t(getU32(off)); }
    void putF32(size_t off, double v) { putU32(off, std::bit_cast<uint32_t>(float(v))); }
    double getF32(size_t off) const { return std::bit_cast<float>(getU32(off)); }
    void putF64(size_t off, double v)
    {
        const uint64_t bits = std::bit_cast<uint64_t>(v);
        for (int i = 0; i < 8; ++i)
            _b[off + size_t(_net ? 7 - i : i)] = uint8_t(bits >> (8 * i));
    }
    double getF64(size_t off) const
    {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= uint64_t(_b[off + size_t(_net ? 7 - i : i)]) << (8 * i);
        return std::bit_cast<double>(bits);
    }

private:
    uint8_t* _b;
    bool _net;
};
