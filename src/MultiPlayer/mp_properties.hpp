#pragma once
// The multiplayer property table: every aircraft property that travels in a position
// message, with its id on the wire, its path below an aircraft's property root, its value
// type, the encoding it is sent with and the protocol version that brought it. The ids are
// a vocabulary shared by all pilots, so the table is fixed: 420 rows in ascending id order,
// built once on first use and never changed.
//
// Threads: any; the table is built under the function-local static's guard.

#include "src/MultiPlayer/mp_messages.hpp"

#include <cstdint>
#include <string>
#include <vector>

enum TransmitEncoding : int32_t {
    ENC_NATIVE = 0x000,
    ENC_INT = 0x003,
    ENC_SHORT_INT = 0x100,
    ENC_SHORT_NORM = 0x101,
    ENC_SHORT_TENTHS = 0x102,
    ENC_SHORT_HUNDREDTHS = 0x103,
    ENC_SHORT_THOUSANDTHS = 0x104,
    ENC_SHORT_TEN_THOUSANDTHS = 0x105,
    ENC_BOOL_ARRAY = 0x106,
    ENC_NO_SEND = 0x108,
};

/// Version 1 properties that are never sent with protocol version 1.
constexpr uint32_t MP_V1_NOT_IN_V1 = 0x10001;

struct AVMPPropertyDef;

/// Writes one entry at `out` (inside a buffer ending at `end`); returns the new position.
using AVMPEncoder = uint8_t* (*)(const AVMPPropertyDef& def, uint8_t* out, uint8_t* end, const AVMPPropertyValue& value);
/// Reads one entry at `in` (the message ends at `end`) into `value`; returns the new
/// position, or null when the entry runs past the end.
using AVMPDecoder = const uint8_t* (*)(const AVMPPropertyDef& def, const uint8_t* in, const uint8_t* end, AVMPPropertyValue& value);

struct AVMPPropertyDef {
    uint32_t id = 0;
    std::string path;
    int32_t type = 0;
    int32_t encoding = ENC_NATIVE;
    uint32_t version = 1;
    AVMPEncoder encoder = nullptr;
    AVMPDecoder decoder = nullptr;

    /// The low 16 bits of the version field.
    uint32_t protocolVersion() const { return version & 0xffff; }
};

/// The table in ascending id order.
const std::vector<AVMPPropertyDef>& mpPropertyTable();

/// The table's rows by id, for a loop looking up many ids: taken once, each look-up is then a
/// bounds check and one load, without a call or the table's first-use guard.
struct AVMPDefinitions {
    const AVMPPropertyDef* rows = nullptr;
    const uint16_t* index = nullptr;  // row + 1 of each id up to maxId, 0 for none
    uint32_t maxId = 0;

    /// As findDefinition.
    const AVMPPropertyDef* find(uint32_t id) const
    {
        if (id > maxId)
            return nullptr;
        const uint16_t at = index[id];
        return at ? rows + (at - 1) : nullptr;
    }
};
const AVMPDefinitions& mpDefinitions();
/// The row of an id, or null (binary search).
const AVMPPropertyDef* findDefinition(uint32_t id);

/// Short-float factor of an encoding 0x101 to 0x105; 0 for any other.
double mpShortFloatFactor(int32_t encoding);

/// A short float's value: the low half of its word over its encoding's factor, as a float;
/// 0 for an encoding without a factor. It multiplies by the factor's reciprocal, which gives
/// the very float the division gives for every 16-bit value: the product's error in the last
/// digit of the double is far smaller than the float's rounding step.
inline float mpShortFloatValue(int32_t encoding, int16_t low)
{
    switch (encoding) {
    case ENC_SHORT_NORM: return float(low * (1.0 / 32767.0));
    case ENC_SHORT_TENTHS: return float(low * (1.0 / 10.0));
    case ENC_SHORT_HUNDREDTHS: return float(low * (1.0 / 100.0));
    case ENC_SHORT_THOUSANDTHS: return float(low * (1.0 / 1000.0));
    case ENC_SHORT_TEN_THOUSANDTHS: return float(low * (1.0 / 10000.0));
    default: return 0.0f;
    }
}

/// The ids with a row among the 31 from `firstId` on, as bits (bit i for firstId + i): the
/// values a bool block starting at that id carries.
uint32_t mpDefinedIdBits(uint32_t firstId);

/// Row 108's encoder and row 120's decoder: the launch-bar state as one short word (120, code).
uint8_t* encodeLaunchbarState(const AVMPPropertyDef& def, uint8_t* out, uint8_t* end, const AVMPPropertyValue& value);
const uint8_t* decodeLaunchbarState(const AVMPPropertyDef& def, const uint8_t* in, const uint8_t* end, AVMPPropertyValue& value);
