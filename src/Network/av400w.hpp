#pragma once
// The two channels of the emulated panel GPS unit "AV400W".
//
// AVAV400WSimA ("AV400WSimA") is its text channel: each update it sends a frame of the
// h i j k l records (see av400.hpp for the frame) and then reads back the unit's lateral
// and vertical deviation and TO/FROM records into "/instrumentation/av400w".
//
// AVAV400WSimB ("AV400WSimB") is its binary channel. Each message is 0x40 0x40, a
// two-letter id, the payload, one checksum byte (the XOR of the id and payload bytes) and,
// on output, CR LF; multi-byte integers are big-endian and no byte is escaped. Each update
// it sends the time and position ("Wt"), the mode and the values last received ("Wm") and
// the velocity components ("Wv"); every hz2_cycles updates it adds "Wh" and "Wx". The
// identification reply ("Cj") goes out unasked on the first update and again on request;
// a "WA" request is answered with its value. A received message ends with two LF bytes in
// a row; one that grows past the buffer without ending is dropped (info line), and one
// receive step reads a bounded number of bytes, so an endless input cannot hold the loop.
//
// Threads: the main loop (the channel manager's update), like the property tree.

#include "src/Network/av400.hpp"

#include <cstdint>
#include <string>

class AVAV400WSimA : public AVAV400Records
{
public:
    bool process() override;
    /// The frame of the h i j k l records; always true.
    bool build_message() override;
    /// The record in the received text; always true.
    bool parse_message() override;
};

class AVAV400WSimB : public AVAV400Records
{
public:
    /// Bytes one receive step reads at most, whatever it finds.
    static constexpr int kMaxBytesPerStep = 4 * kBufferSize;

    /// Sets the second rate; the rate must be set first. False (nothing changed) for a
    /// second rate that is not finite or above the rate: it would make a cycle of 0 updates.
    bool set_second_rate(double hz);
    double second_rate() const { return hz2; }

    bool process() override;
    /// Not used: process builds its messages itself; always true.
    bool build_message() override { return true; }
    /// The first `length` bytes of `buf` as one received message; false only when they do
    /// not start with 0x40 0x40.
    bool parse_message() override;

    /// The message of that id with the payload and its checksum, CR LF ended.
    static std::string frameMessage(const char id[2], const std::string& payload);

    uint8_t mode_byte() const { return mode; }

private:
    // One message collected from the channel into buf and parsed, when one is complete.
    void receive();
    bool send(const std::string& message);
    std::string timeMessage() const;
    std::string modeMessage() const;
    std::string velocityMessage() const;
    std::string hz2HMessage() const;
    std::string hz2XMessage() const;
    std::string identification() const;
    std::string dateBytes() const;

    double hz2 = 0;
    int32_t hz2_count = 0;
    int32_t hz2_cycles = 0;
    uint8_t mode = 0xFF;
    std::string ai_value = std::string("\0\0", 2);
    std::string wd_value = std::string("\0\0", 2);
    std::string wa_value = std::string("\0\x01", 2);
    bool send_hostid = true;
    bool send_sbas = false;
};
