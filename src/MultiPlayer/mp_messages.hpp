#pragma once
// The multiplayer wire format: big-endian 32-bit words in the manner of XDR, the 32-byte
// message header, and the two in-memory types a position message is made from and read
// into: AVMotionInfo (one motion sample of an aircraft) and AVMPPropertyValue (one of its
// property values). Messages are UDP datagrams of at most 1200 bytes.
//
// The word coders work on byte positions, not on aligned words: a short text entry leaves
// the next entry at any offset, so every read and write goes through memcpy.
//
// Plain values; any thread.

#include "keelson/math/quat.hpp"
#include "keelson/math/vec3.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mp {

constexpr uint32_t MSG_MAGIC = 0x5158564E; // "QXVN"
constexpr uint32_t PROTO_VER = 0x00010001;
constexpr uint32_t CHAT_MSG_ID = 1;
constexpr uint32_t POS_DATA_ID = 7;
constexpr size_t MAX_PACKET_SIZE = 1200;
constexpr size_t HEADER_SIZE = 32;
constexpr size_t CHAT_MSG_SIZE = 288;
constexpr size_t MAX_CHAT_TEXT = 255;
constexpr size_t MAX_CALLSIGN_LEN = 8;
constexpr size_t MAX_MODEL_NAME_LEN = 96;
constexpr size_t POS_MSG_MIN_SIZE = 232;
constexpr uint32_t V2_PAD_MAGIC = 0x1FACE002;
constexpr size_t MAX_TEXT_SIZE = 768;

// Offsets of a position message.
constexpr size_t OFF_MODEL = 32;
constexpr size_t OFF_TIME = 128;
constexpr size_t OFF_LAG = 136;
constexpr size_t OFF_POSITION = 144;
constexpr size_t OFF_ORIENTATION = 168;
constexpr size_t OFF_LINEAR_VEL = 180;
constexpr size_t OFF_ANGULAR_VEL = 192;
constexpr size_t OFF_LINEAR_ACCEL = 204;
constexpr size_t OFF_ANGULAR_ACCEL = 216;
constexpr size_t OFF_PAD = 228;
constexpr size_t OFF_PROPERTIES = 232;

inline uint32_t toBig32(uint32_t v) { return __builtin_bswap32(v); }

// ---- Word coders -----------------------------------------------------------------------------
inline void putWord(uint8_t* p, uint32_t v)
{
    v = toBig32(v);
    std::memcpy(p, &v, 4);
}
inline uint32_t getWord(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return toBig32(v);
}

inline uint32_t xdrEncode(int8_t v) { return uint32_t(int32_t(v)); }
inline uint32_t xdrEncode(int16_t v) { return uint32_t(int32_t(v)); }
inline uint32_t xdrEncode(uint8_t v) { return v; }
inline uint32_t xdrEncode(uint16_t v) { return v; }
inline uint32_t xdrEncode(int32_t v) { return uint32_t(v); }
inline uint32_t xdrEncode(uint32_t v) { return v; }
inline uint32_t xdrEncode(float v)
{
    uint32_t w;
    std::memcpy(&w, &v, 4);
    return w;
}
inline int8_t xdrDecodeInt8(uint32_t w) { return int8_t(w & 0xff); }
inline int16_t xdrDecodeInt16(uint32_t w) { return int16_t(w & 0xffff); }
inline uint8_t xdrDecodeUInt8(uint32_t w) { return uint8_t(w & 0xff); }
inline uint16_t xdrDecodeUInt16(uint32_t w) { return uint16_t(w & 0xffff); }
inline int32_t xdrDecodeInt32(uint32_t w) { return int32_t(w); }
inline float xdrDecodeFloat(uint32_t w)
{
    float v;
    std::memcpy(&v, &w, 4);
    return v;
}

/// 64-bit values as two words, the most significant first.
inline void putDouble(uint8_t* p, double v)
{
    uint64_t u;
    std::memcpy(&u, &v, 8);
    u = __builtin_bswap64(u);
    std::memcpy(p, &u, 8);
}
inline double getDouble(const uint8_t* p)
{
    uint64_t u;
    std::memcpy(&u, p, 8);
    u = __builtin_bswap64(u);
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}
inline void putInt64(uint8_t* p, int64_t v)
{
    uint64_t u = __builtin_bswap64(uint64_t(v));
    std::memcpy(p, &u, 8);
}
inline int64_t getInt64(const uint8_t* p)
{
    uint64_t u;
    std::memcpy(&u, p, 8);
    return int64_t(__builtin_bswap64(u));
}
inline void putFloat(uint8_t* p, float v) { putWord(p, xdrEncode(v)); }
inline float getFloat(const uint8_t* p) { return xdrDecodeFloat(getWord(p)); }

/// One word: a in the upper half, b in the lower, each first clamped to -32767..32767.
inline uint32_t xdrEncodeShortPair(int32_t a, int32_t b)
{
    auto clamp = [](int32_t v) { return v < -32767 ? -32767 : (v > 32767 ? 32767 : v); };
    return (uint32_t(uint16_t(int16_t(clamp(a)))) << 16) | uint32_t(uint16_t(int16_t(clamp(b))));
}
struct ShortPair {
    int16_t high;
    int16_t low;
};
inline ShortPair xdrDecodeShortPair(uint32_t w) { return {int16_t(w >> 16), int16_t(w & 0xffff)}; }

// ---- Samples ---------------------------------------------------------------------------------

/// Value type codes of the property tree.
enum MPValueType : int32_t { MP_BOOL = 2, MP_INT = 3, MP_LONG = 4, MP_FLOAT = 5, MP_DOUBLE = 6, MP_STRING = 7, MP_UNSPECIFIED = 8 };

} // namespace mp

/// One property value of a motion sample. Texts are kept by value; `hasText` false is the
/// absent text (sent as length 0), which an empty text also becomes.
struct AVMPPropertyValue {
    uint32_t id = 0;
    int32_t type = 0;
    int32_t intValue = 0;
    float floatValue = 0.0f;
    bool hasText = false;
    std::string text;

    bool isText() const { return type == mp::MP_STRING || type == mp::MP_UNSPECIFIED; }
    bool isFloat() const { return type == mp::MP_FLOAT || type == mp::MP_DOUBLE; }
    /// The value as a number of its own kind.
    double number() const { return isFloat() ? double(floatValue) : double(intValue); }
};

/// One motion sample: sender's multiplayer clock, the sender's send interval, the
/// earth-centred position (metres), the body orientation relative to the earth-centred
/// frame, body-axis velocities and accelerations, and the property values in order.
struct AVMotionInfo {
    double time = 0.0;
    double lag = 0.0;
    KSVec3<double> position;
    KSQuat<float> orientation;
    KSVec3<float> linearVel;
    KSVec3<float> angularVel;
    KSVec3<float> linearAccel;
    KSVec3<float> angularAccel;
    std::vector<AVMPPropertyValue> properties;
};
