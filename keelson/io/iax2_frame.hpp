#pragma once
// IAX2 frames (RFC 5456) as they travel in UDP datagrams: the 12-byte full frame header with
// its information elements, and the 4-byte mini frame that carries voice within a call.
//
// Decoding refuses what is short, unknown or oversized: a datagram under 4 bytes or over
// kMaxDatagram, a full frame under 12 bytes, a frame type outside 1..10, an information
// element running past the end. Everything here is a pure function of its bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace keelson::iax2 {

constexpr int kDefaultPort = 4569;
constexpr size_t kMaxDatagram = 1500;

// Frame types.
enum FrameType : uint8_t { DTMF = 0x01, VOICE = 0x02, VIDEO = 0x03, CONTROL = 0x04, NULLFRAME = 0x05, IAX = 0x06,
                           TEXT = 0x07, IMAGE = 0x08, HTML = 0x09, CNG = 0x0a };

// Subclasses of IAX frames.
enum IaxSubclass : uint8_t { NEW = 0x01, PING = 0x02, PONG = 0x03, ACK = 0x04, HANGUP = 0x05, REJECT = 0x06,
                             ACCEPT = 0x07, AUTHREQ = 0x08, AUTHREP = 0x09, INVAL = 0x0a, LAGRQ = 0x0b, LAGRP = 0x0c,
                             REGREQ = 0x0d, REGAUTH = 0x0e, REGACK = 0x0f, REGREJ = 0x10, REGREL = 0x11,
                             VNAK = 0x12, POKE = 0x1e, CALLTOKEN = 0x28 };

// Subclasses of control frames.
enum ControlSubclass : uint8_t { CTRL_HANGUP = 0x01, CTRL_RINGING = 0x03, CTRL_ANSWER = 0x04, CTRL_BUSY = 0x05,
                                 CTRL_CONGESTION = 0x08, CTRL_PROCEEDING = 0x0f };

// Information elements.
enum IeType : uint8_t { IE_CALLED_NUMBER = 0x01, IE_CALLING_NUMBER = 0x02, IE_CALLING_NAME = 0x04,
                        IE_USERNAME = 0x06, IE_PASSWORD = 0x07, IE_CAPABILITY = 0x08, IE_FORMAT = 0x09,
                        IE_VERSION = 0x0b, IE_AUTHMETHODS = 0x0e, IE_CHALLENGE = 0x0f, IE_MD5_RESULT = 0x10,
                        IE_REFRESH = 0x13, IE_CAUSE = 0x16, IE_CAUSECODE = 0x2a };

// Media formats (bits of FORMAT and CAPABILITY).
constexpr uint32_t FORMAT_ULAW = 0x4;
constexpr uint32_t FORMAT_SPEEX = 0x200;

// Authentication methods.
constexpr uint16_t AUTH_PLAINTEXT = 0x1;
constexpr uint16_t AUTH_MD5 = 0x2;

struct InfoElement {
    uint8_t type = 0;
    std::string data;
};

struct FullFrame {
    uint16_t sourceCall = 0;       // 15 bits
    uint16_t destinationCall = 0;  // 15 bits
    bool retransmitted = false;
    uint32_t timestamp = 0;        // milliseconds since the call began
    uint8_t oseqno = 0;
    uint8_t iseqno = 0;
    uint8_t type = 0;
    uint32_t subclass = 0;         // a media format for voice frames, else the 7-bit code
    std::vector<InfoElement> ies;  // IAX frames
    std::string payload;           // every other type: the bytes after the header

    const InfoElement* find(uint8_t ieType) const;
    std::string text(uint8_t ieType) const;
    /// A 16- or 32-bit element in network order; `fallback` when missing or of another size.
    uint32_t number(uint8_t ieType, uint32_t fallback = 0) const;

    void add(uint8_t ieType, const std::string& data) { ies.push_back({ieType, data}); }
    void add16(uint8_t ieType, uint16_t value);
    void add32(uint8_t ieType, uint32_t value);
};

struct MiniFrame {
    uint16_t sourceCall = 0;
    uint16_t timestamp = 0;  // low 16 bits
    std::string payload;
};

/// The subclass byte: codes below 0x80 as they are, a power of two 2^n as 0x80 | n.
uint8_t encodeSubclass(uint32_t subclass);
uint32_t decodeSubclass(uint8_t byte);

std::string encode(const FullFrame& frame);
std::string encode(const MiniFrame& frame);

enum class DecodeError { NONE, SHORT, OVERSIZED, UNKNOWN_TYPE, BAD_ELEMENT };
/// What a datagram holds: a full frame, a mini frame, or why it is refused.
struct Decoded {
    DecodeError error = DecodeError::NONE;
    bool full = false;
    FullFrame frame;
    MiniFrame mini;
};
Decoded decode(const uint8_t* data, size_t length);

/// MD5 of the challenge followed by the secret, as 32 lower-case hex digits.
std::string md5Response(const std::string& challenge, const std::string& secret);

} // namespace keelson::iax2
