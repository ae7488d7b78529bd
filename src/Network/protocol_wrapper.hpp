#pragma once
// Framing of binary generic-protocol records, so that a receiver finds their boundaries in
// a byte stream: KISS (the byte stuffing of terminal node controllers) and STX/ETX with a
// zero stuffing byte. encode frames a record in place and is told the buffer's capacity:
// a framed record that would not fit is refused (-1) and the buffer left as it was.
//
// Threads: the main loop only; a wrapper keeps no state between calls.

#include <cstdint>

class AVProtocolWrapper
{
public:
    virtual ~AVProtocolWrapper() = default;
    /// Frames the n bytes at the buffer's start in place; the new count, or -1 when the
    /// frame would exceed `capacity` bytes.
    virtual int encode(int n, uint8_t* buffer, int capacity) = 0;
    /// Unframes the n bytes in place; the new count.
    virtual int decode(int n, uint8_t* buffer) = 0;
};

class AVKissWrapper : public AVProtocolWrapper
{
public:
    static constexpr uint8_t FEND = 0xC0, FESC = 0xDB, TFEND = 0xDC, TFESC = 0xDD;
    int encode(int n, uint8_t* buffer, int capacity) override;
    /// The first frame's bytes (the byte after the opening FENDs included); 0 without one.
    int decode(int n, uint8_t* buffer) override;
};

class AVSTXETXWrapper : public AVProtocolWrapper
{
public:
    static constexpr uint8_t ESCAPE = 0x00, STX = 0x02, ETX = 0x03;
    int encode(int n, uint8_t* buffer, int capacity) override;
    /// The input unchanged.
    int decode(int n, uint8_t* buffer) override { return n; }
};
