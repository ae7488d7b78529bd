#pragma once
// Remote joysticks: a joystick on another machine (or a recorded stream of its packets)
// steers the simulator through an input channel. AVJoyClient reads 8-byte packets of two
// little-endian 32-bit axes (2048 is centre, 0 and 4096 the ends) and drives the aileron
// and the elevator of the "controls" subsystem; AVJsClient (jsclient.hpp) reads four axes
// and writes each to a property chosen under "/jsclient".
//
// Each update in direction in drains a live link (serial line, socket), so the newest
// packet wins, and replays a file at one packet per update. Only whole packets are applied:
// a short or oversized read is dropped and the next update reads afresh. Direction out is
// refused on every update; direction bi reads nothing. Packets go straight into the fixed
// buffer: nothing is allocated per update.
//
// Threads: the main loop (the channel manager's update), like the property tree.

#include "src/Network/protocol.hpp"

#include <cstdint>

/// What both remote joysticks share: the update's reads in the protocol's direction.
class AVRemoteJoystick : public AVProtocol
{
public:
    bool open() override;
    /// False only for direction out, which is refused with the read-only alert.
    bool process() override;
    bool close() override;

    /// Values whose magnitude is below this become exactly 0.
    static constexpr double kDeadZone = 0.05;
    static double applyDeadZone(double v) { return v < kDeadZone && v > -kDeadZone ? 0.0 : v; }

protected:
    AVRemoteJoystick(int packetSize, const char* readOnlyMessage)
        : _packetSize(packetSize), _readOnlyMessage(readOnlyMessage)
    {
    }
    /// The little-endian signed 32-bit word at `offset` of the buffer.
    int32_t word(int offset) const;
    /// Logs the raw values and applies the packet in the buffer.
    virtual void apply() = 0;

    char buf[256] = {};

private:
    bool readOnce();

    int _packetSize;
    const char* _readOnlyMessage;
};

class AVJoyClient : public AVRemoteJoystick
{
public:
    static constexpr int kPacketSize = 8;
    AVJoyClient() : AVRemoteJoystick(kPacketSize, "joyclient protocol is read only") {}

    /// A raw axis value (2048 is centre) as a control position before clamping.
    static double scale(int32_t raw) { return applyDeadZone(raw * 0.00048828125 - 1.0); }

private:
    void apply() override;
};
