#pragma once
// Position and chat messages as bytes: the encoder the manager's send tick writes with,
// the decoder of received messages, and the header. The manager, the probe, the fuzz
// target and the benchmarks share these, so they hold no state of their own.
//
// Reading is bounded: every read stays within the message length the caller gives (at
// most 1200 bytes); an entry that would run past the end ends the property section the
// way an unknown id does, keeping the values read before it.
//
// Errors: the encoder never fails as a whole (what does not fit is left out and logged);
// the decoder answers false for a message it rejects, with a log line. Any thread.

#include "src/MultiPlayer/mp_messages.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace mp {

/// What a send tick needs besides the sample.
struct EncodeOptions {
    int protocolVersion = 1;   // 1 or 2
    int transmitFilter = 0;    // 0: every property
    double speedUp = 1.0;      // velocities times s, accelerations times s squared
    std::string modelPath;
    int debugLevel = 0;        // bit 2: each property written
};

/// The header (32 bytes): magic, version, id, length (288 for chat, 32 for ids other than
/// chat and position), the visibility range, reply port 0 and the callsign (7 characters).
void fillMessageHeader(uint8_t* buffer, uint32_t msgId, uint32_t length, int visibilityRangeNm,
                       const std::string& callsign);

/// Writes the position body and property section into `buffer` (MAX_PACKET_SIZE bytes);
/// returns the message length. The header is left to the caller.
size_t encodePositionBody(uint8_t* buffer, const AVMotionInfo& motion, const EncodeOptions& options);

/// The header of a received message, read from its first 32 bytes.
struct MessageHeader {
    uint32_t magic = 0;
    uint32_t version = 0;
    uint32_t msgId = 0;
    uint32_t msgLen = 0;
    int32_t requestedRange = 0;
    uint32_t replyPort = 0;
    std::string callsign;
};
/// `buffer` holds at least HEADER_SIZE bytes in network order.
MessageHeader readHeader(const uint8_t* buffer);

/// Decodes a position message of `length` bytes (header included, body in network order).
/// False (logged) when it is shorter than 232 bytes or carries a NaN. `debugLevel` bit 8
/// logs each entry.
bool decodePositionMessage(const uint8_t* message, size_t length, const std::string& callsign, AVMotionInfo& motion,
                           int& fallbackModelIndex, int debugLevel = 0);

/// The text of a chat message; false (logged) when it has no text field.
bool decodeChatMessage(const uint8_t* message, size_t length, std::string& text);

/// A sample without NaN in time, lag, position, orientation or the four vectors.
bool isMotionValid(const AVMotionInfo& motion);

/// Orientation as the rotation axis scaled by the angle, and back.
KSVec3<float> toAngleAxis(const KSQuat<float>& q);
KSQuat<float> fromAngleAxis(const KSVec3<float>& v);

} // namespace mp
