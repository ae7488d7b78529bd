/*
 * Turns an aircraft's motion and property values into the bytes of a multiplayer packet and back.
 * encodePositionBody writes the fixed motion fields, lets Writer append the properties, and
 * returns the length that fillMessageHeader needs for a position message. Decoding reads the
 * motion fields, checks them for NaN, finds the start of the property section and reads entries
 * until the end or the first one that cannot be read. Both directions look ids up in the same
 * definitions, which help decide how a value is laid out. Chat messages are read as a header
 * followed by text.
 */
#include "src/MultiPlayer/mp_codec.hpp"

#include "src/MultiPlayer/mp_properties.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mp {

namespace {

constexpr float kTiny = std::numeric_limits<float>::min();

void putVec(uint8_t* p, const KSVec3<float>& v)
{
    putFloat(p, v.x());
    putFloat(p + 4, v.y());
    putFloat(p + 8, v.z());
}
KSVec3<float> getVec(const uint8_t* p) { return {getFloat(p), getFloat(p + 4), getFloat(p + 8)}; }

// Vectors scaled in double precision, then narrowed.
KSVec3<float> scaled(const KSVec3<float>& v, double s)
{
    return {float(double(v.x()) * s), float(double(v.y()) * s), float(double(v.z()) * s)};
}

// Scales a value for the 16-bit half of a word and holds it within -32767 to 32767: 1.5 with
// factor 100 becomes 150, 400 becomes 32767.
int32_t shortFloat(double value, double factor)
{
    // Narrowing first rounds away small errors: a double 0.29 times 100 is 28.999999999999996 but
    // 29 as a float, so the cut to an integer keeps 29.
    const float f = float(value * factor);
    if (f >= 32767.0f)
        return 32767;
    if (f <= -32767.0f)
        return -32767;
    // NaN fails both comparisons above and arrives here; casting it to an integer would be
    // undefined.
    if (std::isnan(f))
        return 0;
    return int32_t(f);
}

// Filter 0 lets everything through, and ids 1500 to 1599 pass every filter. Filter 1 adds ids from
// 10002 up; another value is itself the lowest id, with 12000 let through besides. Filter 13000
// passes 13001, 12000 and 1500 but not 11000.
bool passesFilter(uint32_t id, int filter)
{
    if (filter == 0)
        return true;
    const bool transponder = id >= 1500 && id <= 1599;
    if (filter == 1)
        return transponder || id >= 10002;
    return transponder || id >= uint32_t(std::max(filter, 0)) || id == 12000;
}

// Appends property entries behind the fixed fields of one packet. Bool array values are only
// collected along the way and written as blocks at the end. The buffer must hold MAX_PACKET_SIZE
// bytes, and the options must outlive the writer, which keeps a reference.
class Writer
{
public:
    Writer(uint8_t* buffer, const EncodeOptions& options)
        : _start(buffer), _pos(buffer + OFF_PROPERTIES), _end(buffer + MAX_PACKET_SIZE), _opt(options)
    {
    }

    size_t run(const std::vector<AVMPPropertyValue>& values)
    {
        const int P = _opt.protocolVersion;
        const AVMPDefinitions& definitions = mpDefinitions();
        bool ended = false;
        // With protocol version 2, properties of version 2 wait for the second pass and so stand
        // behind those of version 1. A receiver that stops at an unknown version 2 id, as
        // decodePositionMessage does, has then read the version 1 ones before it.
        for (int pass = 1; pass <= P && !ended; ++pass) {
            for (const AVMPPropertyValue& v : values) {
                const AVMPPropertyDef* d = definitions.find(v.id);
                if (!d)
                    continue;
                if (P == 1 && d->version == MP_V1_NOT_IN_V1)
                    continue;
                if (!passesFilter(v.id, _opt.transmitFilter))
                    continue;
                const uint32_t version = d->protocolVersion();
                if (!(version == uint32_t(pass) || version > uint32_t(P)))
                    continue;
                // An id word and a value word take 8 bytes. Longer entries check their own room;
                // this test also covers the words that the plain cases in entry write unchecked.
                if (_pos + 8 >= _end) {
                    KS_LOG(KS_NETWORK, KS_ALERT,
                           "Multiplayer packet truncated prop id: " << v.id << ": " << d->path);
                    break;
                }
                if (!entry(*d, v, pass)) {
                    ended = true;
                    break;
                }
            }
        }
        writeBoolBlocks();
        return size_t(_pos - _start);
    }

private:
    // From version 2 on the table's encoding wins where it names one. In version 1 only bool
    // arrays keep theirs, and the rest is written by the value's own type.
    int32_t selector(const AVMPPropertyDef& d, const AVMPPropertyValue& v) const
    {
        if (d.encoding != 0 && _opt.protocolVersion > 1)
            return d.encoding;
        if (d.encoding == ENC_BOOL_ARRAY)
            return ENC_BOOL_ARRAY;
        return v.type;
    }

    void word(uint32_t w)
    {
        putWord(_pos, w);
        _pos += 4;
    }

    // False when the property section has to end here.
    bool entry(const AVMPPropertyDef& d, const AVMPPropertyValue& v, int pass)
    {
        const int32_t sel = selector(d, v);
        if (_opt.debugLevel & 2)
            KS_LOG(KS_NETWORK, KS_INFO,
                   "[SEND] pt " << pass << ": buf[" << ((_pos - _start) & ~size_t(3)) << "] id=" << v.id << " type " << sel);
        // A custom encoder writes the entry itself and returns the new position; it gets the
        // buffer end because no further check follows here.
        if (d.encoder && _opt.protocolVersion > 1) {
            _pos = d.encoder(d, _pos, _end, v);
            return true;
        }
        switch (sel) {
        // Id and value share one word, id in the upper half: id 10002 with value 5 gives
        // 0x27120005. The nonzero upper half is how the decoder recognises this form.
        case ENC_SHORT_INT:
            word(xdrEncodeShortPair(int32_t(v.id), int32_t(v.isFloat() ? int32_t(v.floatValue) : v.intValue)));
            return true;
        case MP_BOOL:
        case MP_INT:
        case MP_LONG:
            word(v.id);
            word(xdrEncode(v.isFloat() ? int32_t(v.floatValue) : v.intValue));
            return true;
        case MP_FLOAT:
        case MP_DOUBLE:
            word(v.id);
            word(xdrEncode(v.isFloat() ? v.floatValue : float(v.intValue)));
            return true;
        case MP_STRING:
        case MP_UNSPECIFIED:
            return _opt.protocolVersion == 1 ? longText(v) : shortText(v);
        case ENC_SHORT_NORM:
        case ENC_SHORT_TENTHS:
        case ENC_SHORT_HUNDREDTHS:
        case ENC_SHORT_THOUSANDTHS:
        case ENC_SHORT_TEN_THOUSANDTHS:
            word(xdrEncodeShortPair(int32_t(v.id), shortFloat(v.number(), mpShortFloatFactor(sel))));
            return true;
        case ENC_BOOL_ARRAY:
            // Blocks are 40 ids apart: 11045 belongs to block 1 with base 11040 and sets bit 5.
            // The base is noted for a false value too, so a block of nothing but false still goes
            // out.
            if (v.id >= 11000 && v.id <= 11119) {
                const uint32_t b = (v.id - 11000) / 40;
                _boolBase[b] = 11000 + 40 * b;
                if (v.intValue != 0)
                    _boolBits[b] |= 1u << (v.id - _boolBase[b]);
            }
            return true;
        case ENC_NO_SEND:
            return true;
        default:
            word(v.id);
            word(xdrEncode(float(v.number())));
            return true;
        }
    }

    size_t clampedLength(const AVMPPropertyValue& v) const
    {
        size_t n = v.text.size();
        if (n >= MAX_TEXT_SIZE) {
            n = MAX_TEXT_SIZE - 1;
            KS_LOG(KS_NETWORK, KS_ALERT, "Multiplayer property truncated at MAX_TEXT_SIZE in string " << v.id);
        }
        return n;
    }

    // Writes an id and a length of zero for a missing or empty text, in the long form for either
    // protocol version. The 8 bytes were checked in run.
    bool absentText(const AVMPPropertyValue& v)
    {
        if (v.hasText && !v.text.empty())
            return false;
        word(v.id);
        word(0);
        return true;
    }

    bool longText(const AVMPPropertyValue& v)
    {
        if (absentText(v))
            return true;
        const size_t n = clampedLength(v);
        // One word per character, padded to a multiple of four, plus id and length: 5 characters
        // take 8 + 2 = 10 words, or 40 bytes.
        const size_t words = ((n + 3) & ~size_t(3)) + 2;
        if (_pos + 4 * words >= _end) {
            KS_LOG(KS_NETWORK, KS_ALERT, "Multiplayer property not sent (no room) string " << v.id);
            return false;
        }
        word(v.id);
        word(uint32_t(n));
        size_t count = 0;
        for (; count < n; ++count)
            word(xdrEncode(int8_t(v.text[count])));
        for (; count % 4 != 0; ++count)
            word(0);
        return true;
    }

    // Id and length share a word and the characters follow as plain bytes without padding, so 5
    // characters take 9 bytes. The next entry can therefore start at an address that is not a
    // multiple of four.
    bool shortText(const AVMPPropertyValue& v)
    {
        if (absentText(v))
            return true;
        const size_t n = clampedLength(v);
        // The entry must end before the buffer does.
        if (_pos + 4 + n >= _end) {
            KS_LOG(KS_NETWORK, KS_ALERT, "Multiplayer property not sent (no room) string " << v.id);
            return false;
        }
        word(xdrEncodeShortPair(int32_t(v.id), int32_t(n)));
        std::memcpy(_pos, v.text.data(), n);
        _pos += n;
        return true;
    }

    void writeBoolBlocks()
    {
        for (int b = 0; b < 3; ++b) {
            if (_boolBase[b] == 0)
                continue;
            if (_pos + 8 >= _end) {
                KS_LOG(KS_NETWORK, KS_ALERT,
                       "Multiplayer packet truncated prop id: " << _boolBase[b] << ": multiplay/generic/bools["
                                                                << b * 30 << "]");
                continue;
            }
            word(_boolBase[b]);
            word(_boolBits[b]);
        }
    }

    uint8_t* _start;
    uint8_t* _pos;
    uint8_t* _end;
    const EncodeOptions& _opt;
    // A base of 0 means that no value of the block was seen, and the block is left out.
    uint32_t _boolBase[3] = {0, 0, 0};
    uint32_t _boolBits[3] = {0, 0, 0};
};

bool isTableId(uint32_t word) { return (word >> 16) == 0 && findDefinition(word) != nullptr; }

// Each entry's first word a table id, float values no NaN, every entry inside the message.
bool walkCheck(const uint8_t* p, const uint8_t* end)
{
    // Walks the entries without storing a value, with the same text padding as longText. Stopping
    // exactly at the end is success, so an empty section passes.
    while (p < end) {
        if (end - p < 8)
            return false;
        const uint32_t id = getWord(p);
        if (!isTableId(id))
            return false;
        const AVMPPropertyDef* d = findDefinition(id);
        size_t words = 2;
        if (d->type == MP_FLOAT || d->type == MP_DOUBLE) {
            if (std::isnan(getFloat(p + 4)))
                return false;
        } else if (d->type == MP_STRING || d->type == MP_UNSPECIFIED) {
            const size_t n = std::min<uint32_t>(getWord(p + 4), MAX_TEXT_SIZE);
            words = 2 + ((n + 3) & ~size_t(3));
        }
        if (size_t(end - p) < 4 * words)
            return false;
        p += 4 * words;
    }
    return true;
}

// The sample's values, written over the ones the last message left: each is reset in place,
// its text keeping its storage, and those past the last value read are dropped when the reading
// ends. A message as long as the last then makes and destroys no value.
class ValueFiller
{
public:
    explicit ValueFiller(std::vector<AVMPPropertyValue>& values) : _values(values) {}
    // Trims on every way out of the reading loop, so values of an earlier message never show up
    // behind the new ones.
    ~ValueFiller() { _values.resize(_used); }
    ValueFiller(const ValueFiller&) = delete;
    ValueFiller& operator=(const ValueFiller&) = delete;

    /// A value as a default-made one, at the end of those read so far.
    AVMPPropertyValue& add()
    {
        if (_used == _values.size()) {
            ++_used;
            return _values.emplace_back();
        }
        AVMPPropertyValue& v = _values[_used++];
        // Every field is reset by name; a field added to AVMPPropertyValue needs a line here, or
        // it keeps what an earlier message left.
        v.id = 0;
        v.type = 0;
        v.intValue = 0;
        v.floatValue = 0.0f;
        v.hasText = false;
        v.text.clear();
        return v;
    }
    /// Takes back the last value added.
    void dropLast() { --_used; }

private:
    std::vector<AVMPPropertyValue>& _values;
    size_t _used = 0;
};

} // namespace

void fillMessageHeader(uint8_t* buffer, uint32_t msgId, uint32_t length, int visibilityRangeNm,
                       const std::string& callsign)
{
    putWord(buffer, MSG_MAGIC);
    putWord(buffer + 4, PROTO_VER);
    putWord(buffer + 8, msgId);
    const uint32_t len = msgId == CHAT_MSG_ID ? uint32_t(CHAT_MSG_SIZE) : msgId == POS_DATA_ID ? length : uint32_t(HEADER_SIZE);
    putWord(buffer + 12, len);
    putWord(buffer + 16, xdrEncodeShortPair(0, visibilityRangeNm));
    putWord(buffer + 20, 0);
    std::memset(buffer + 24, 0, MAX_CALLSIGN_LEN);
    std::memcpy(buffer + 24, callsign.data(), std::min(callsign.size(), MAX_CALLSIGN_LEN));
    buffer[31] = 0;
}

MessageHeader readHeader(const uint8_t* buffer)
{
    MessageHeader h;
    h.magic = getWord(buffer);
    h.version = getWord(buffer + 4);
    h.msgId = getWord(buffer + 8);
    h.msgLen = getWord(buffer + 12);
    h.requestedRange = xdrDecodeShortPair(getWord(buffer + 16)).low;
    h.replyPort = getWord(buffer + 20);
    const char* cs = reinterpret_cast<const char*>(buffer + 24);
    h.callsign.assign(cs, strnlen(cs, MAX_CALLSIGN_LEN - 1));
    return h;
}

// Gives the unit axis times the angle in radians, for a quaternion of any length. A quarter turn
// about z, (0, 0, 0.7071, 0.7071), has half = 0.7854 and becomes (0, 0, 1.5708).
KSVec3<float> toAngleAxis(const KSQuat<float>& q)
{
    const float n = std::sqrt(q.length2());
    if (n <= kTiny)
        return {0, 0, 0};
    // Rounding can push the quotient just past 1, where acos would return NaN.
    const float w = std::clamp(q.w() / n, -1.0f, 1.0f);
    const float half = std::acos(w);
    const float s = std::sin(half);
    KSVec3<float> axis(1, 0, 0);
    if (std::fabs(s) > kTiny) {
        const float k = 1 / (n * s);
        axis = KSVec3<float>(q.x() * k, q.y() * k, q.z() * k);
    }
    const float angle = 2 * half;
    return {axis.x() * angle, axis.y() * angle, axis.z() * angle};
}

// Reverses toAngleAxis: the vector's length is the angle. Dividing by it inside s makes the axis a
// unit vector, and a length of zero gives the identity.
KSQuat<float> fromAngleAxis(const KSVec3<float>& v)
{
    const float angle = std::sqrt(v.x() * v.x() + v.y() * v.y() + v.z() * v.z());
    if (angle <= kTiny)
        return KSQuat<float>(0, 0, 0, 1);
    const float s = std::sin(angle / 2) / angle;
    return KSQuat<float>(v.x() * s, v.y() * s, v.z() * s, std::cos(angle / 2));
}

bool isMotionValid(const AVMotionInfo& m)
{
    auto bad3f = [](const KSVec3<float>& v) { return std::isnan(v.x()) || std::isnan(v.y()) || std::isnan(v.z()); };
    return !(std::isnan(m.time) || std::isnan(m.lag) || std::isnan(m.position.x()) || std::isnan(m.position.y()) ||
             std::isnan(m.position.z()) || std::isnan(m.orientation.x()) || std::isnan(m.orientation.y()) ||
             std::isnan(m.orientation.z()) || std::isnan(m.orientation.w()) || bad3f(m.linearVel) ||
             bad3f(m.angularVel) || bad3f(m.linearAccel) || bad3f(m.angularAccel));
}

size_t encodePositionBody(uint8_t* buffer, const AVMotionInfo& m, const EncodeOptions& options)
{
    std::memset(buffer + OFF_MODEL, 0, MAX_MODEL_NAME_LEN);
    std::memcpy(buffer + OFF_MODEL, options.modelPath.data(), std::min(options.modelPath.size(), MAX_MODEL_NAME_LEN));
    buffer[OFF_MODEL + MAX_MODEL_NAME_LEN - 1] = 0;
    putDouble(buffer + OFF_TIME, m.time);
    putDouble(buffer + OFF_LAG, m.lag);
    putDouble(buffer + OFF_POSITION, m.position.x());
    putDouble(buffer + OFF_POSITION + 8, m.position.y());
    putDouble(buffer + OFF_POSITION + 16, m.position.z());
    putVec(buffer + OFF_ORIENTATION, toAngleAxis(m.orientation));
    // speedUp scales time, so velocities grow by s and accelerations by its square: with 2, a
    // velocity of 10 is sent as 20 and an acceleration of 3 as 12.
    const double s = options.speedUp;
    putVec(buffer + OFF_LINEAR_VEL, scaled(m.linearVel, s));
    putVec(buffer + OFF_ANGULAR_VEL, scaled(m.angularVel, s));
    putVec(buffer + OFF_LINEAR_ACCEL, scaled(m.linearAccel, s * s));
    putVec(buffer + OFF_ANGULAR_ACCEL, scaled(m.angularAccel, s * s));
    putWord(buffer + OFF_PAD, options.protocolVersion == 2 ? V2_PAD_MAGIC : 0);
    return Writer(buffer, options).run(m.properties);
}

// Returns false for a message that is too short, leaving m alone, and for NaN in the motion
// fields, which have by then been overwritten. An unreadable property only ends the reading: the
// result is still true and the earlier values stay.
bool decodePositionMessage(const uint8_t* msg, size_t length, const std::string& callsign, AVMotionInfo& m,
                           int& fallbackModelIndex, int debugLevel)
{
    length = std::min(length, MAX_PACKET_SIZE);
    if (length < POS_MSG_MIN_SIZE) {
        KS_LOG(KS_NETWORK, KS_DEBUG,
               "AVMultiplayMgr::MP_ProcessData - Position message received with insufficient data");
        return false;
    }
    m.time = getDouble(msg + OFF_TIME);
    m.lag = getDouble(msg + OFF_LAG);
    m.position = KSVec3<double>(getDouble(msg + OFF_POSITION), getDouble(msg + OFF_POSITION + 8),
                                getDouble(msg + OFF_POSITION + 16));
    m.orientation = fromAngleAxis(getVec(msg + OFF_ORIENTATION));
    m.linearVel = getVec(msg + OFF_LINEAR_VEL);
    m.angularVel = getVec(msg + OFF_ANGULAR_VEL);
    m.linearAccel = getVec(msg + OFF_LINEAR_ACCEL);
    m.angularAccel = getVec(msg + OFF_ANGULAR_ACCEL);
    if (!isMotionValid(m)) {
        m.properties.clear();
        KS_LOG(KS_NETWORK, KS_DEBUG,
               "AVMultiplayMgr::ProcessPosMsg - Position message with invalid data (NaN) received from " << callsign);
        return false;
    }

    const uint8_t* end = msg + length;
    const uint32_t pad = getWord(msg + OFF_PAD);
    const uint8_t* p = msg + OFF_PROPERTIES;
    // Any other pad word is taken for a property id if every entry from there on can be read;
    // failing that, properties after the pad are tried, and failing both none are read and the
    // motion alone counts.
    if (pad != 0 && pad != V2_PAD_MAGIC) {
        // Senders of the older layout start their properties at the pad word.
        if (walkCheck(msg + OFF_PAD, end))
            p = msg + OFF_PAD;
        else if (!walkCheck(msg + OFF_PROPERTIES, end))
            p = end;
    }

    const uint8_t* section = p;
    // One value per word at most, and up to 31 per bool block.
    m.properties.reserve(size_t(end - p) / 4 + 96);
    const AVMPDefinitions& definitions = mpDefinitions();
    ValueFiller values(m.properties);
    while (p < end) {
        if (end - p < 4)
            break;
        const uint32_t first = getWord(p);
        const bool shortForm = (first >> 16) != 0;
        const ShortPair pair = xdrDecodeShortPair(first);
        const uint32_t id = shortForm ? uint32_t(uint16_t(pair.high)) : first;
        if (debugLevel & 8)
            KS_LOG(KS_NETWORK, KS_INFO,
                   "[RECV] add " << static_cast<const void*>(p) << ": buf[" << (p - section) << "] id=" << id
                                 << " SIenc " << (shortForm ? 1 : 0));
        const AVMPPropertyDef* d = definitions.find(id);
        // The length of an entry depends on its definition, so an unknown one cannot be stepped
        // over.
        if (!d) {
            KS_LOG(KS_NETWORK, KS_DEBUG,
                   "AVMultiplayMgr::ProcessPosMsg - message from " << callsign << " has unknown property id " << id);
            break;
        }
        // Filled in place; taken back when the entry cannot be read.
        AVMPPropertyValue& v = values.add();
        v.id = id;
        v.type = d->type;
        const uint8_t* next = nullptr;
        // Returns the position after the entry; null counts as unreadable below.
        if (d->decoder) {
            next = d->decoder(*d, p, end, v);
        } else if (d->type == MP_BOOL && id >= 11000 && id <= 11080) {
            // The block brings values of its own, so the one added above is given back, and v must
            // not be used from here on. This branch has to come before the plain bool one, which
            // would store the whole word as one value.
            values.dropLast();
            if (end - p < 8)
                break;
            const uint32_t bits = getWord(p + 4);
            const uint32_t defined = mpDefinedIdBits(id);
            for (uint32_t i = 0; i <= 30; ++i) {
                if (!((defined >> i) & 1))
                    continue;
                AVMPPropertyValue& b = values.add();
                b.id = id + i;
                b.type = MP_BOOL;
                b.intValue = (bits >> i) & 1;
            }
            p += 8;
            continue;
        } else if (d->type == MP_BOOL || d->type == MP_INT || d->type == MP_LONG) {
            if (shortForm) {
                v.intValue = pair.low;
                v.type = MP_INT;
                next = p + 4;
            } else if (end - p >= 8) {
                v.intValue = xdrDecodeInt32(getWord(p + 4));
                next = p + 8;
            }
        } else if (d->type == MP_FLOAT || d->type == MP_DOUBLE) {
            if (shortForm) {
                v.floatValue = mpShortFloatValue(d->encoding, pair.low);
                next = p + 4;
            } else if (end - p >= 8) {
                v.floatValue = getFloat(p + 4);
                next = p + 8;
            }
        } else if (d->type == MP_STRING || d->type == MP_UNSPECIFIED) {
            if (shortForm) {
                const int n = pair.low;
                // A negative length is refused before it can turn into a huge size.
                if (n >= 0 && end - (p + 4) >= n) {
                    v.text.assign(reinterpret_cast<const char*>(p + 4), size_t(n));
                    next = p + 4 + n;
                }
            } else if (end - p >= 8) {
                const size_t n = std::min<uint32_t>(getWord(p + 4), MAX_TEXT_SIZE);
                const size_t words = (n + 3) & ~size_t(3);
                if (size_t(end - (p + 8)) >= 4 * words) {
                    v.text.resize(n);
                    for (size_t i = 0; i < n; ++i)
                        v.text[i] = char(getWord(p + 8 + 4 * i) & 0xff);
                    next = p + 8 + 4 * words;
                }
            }
            v.hasText = !v.text.empty();
        } else {
            if (end - p >= 8) {
                v.floatValue = getFloat(p + 4);
                next = p + 8;
            }
            KS_LOG(KS_NETWORK, KS_DEBUG, "Unknown Prop type " << id << " " << d->type);
        }
        // No branch set next, so the entry does not fit in the message; its half-filled value is
        // dropped and those before it stay.
        if (!next) {
            values.dropLast();
            KS_LOG(KS_NETWORK, KS_DEBUG,
                   "AVMultiplayMgr::ProcessPosMsg - message from " << callsign << " has property id " << id
                                                                  << " running past the end of the message");
            break;
        }
        if (v.id == 13000) {
            fallbackModelIndex = v.intValue;
            KS_LOG(KS_NETWORK, KS_DEBUG, "Found Fallback model index in message " << fallbackModelIndex);
        }
        p = next;
    }
    return true;
}

bool decodeChatMessage(const uint8_t* msg, size_t length, std::string& text)
{
    length = std::min(length, MAX_PACKET_SIZE);
    if (length <= HEADER_SIZE) {
        KS_LOG(KS_NETWORK, KS_DEBUG, "AVMultiplayMgr::MP_ProcessData - Chat message received with insufficient data");
        return false;
    }
    const char* t = reinterpret_cast<const char*>(msg + HEADER_SIZE);
    // The last byte never counts as text, so a message one byte longer than the header gives an
    // empty one. The check above keeps the subtraction from wrapping below zero.
    text.assign(t, strnlen(t, length - HEADER_SIZE - 1));
    return true;
}

} // namespace mp
