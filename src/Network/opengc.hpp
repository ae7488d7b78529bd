#pragma once
// AVOpenGC: the feed of a glass-cockpit display program. Every update in direction out
// fills one 904-byte packet (host byte order: a 32-bit version, then doubles of position,
// attitude, speeds, rates, surfaces, gear, engines, fuel and environment at fixed offsets)
// and writes it whole. The packet is zeroed when made and only its fields are written, so
// padding and the fields no value goes to are always 0. In direction in, whole packets are read and discarded; bi
// moves nothing.
//
// The properties read on every fill are held as node handles, made (without a value) when
// the protocol is configured, so they exist from then on and read 0 until something writes
// them; the gear, fuel-flow, oil- and hydraulic-pressure values and the sea-level pressure
// are looked up by path on each fill and read 0 when missing.
//
// Threads: the main loop (the channel manager's update), like the property tree.

#include "src/FDM/flight_properties.hpp"
#include "src/Network/protocol.hpp"

#include "keelson/props/props.hpp"

#include <cstddef>
#include <cstdint>

class AVOpenGC : public AVProtocol
{
public:
    static constexpr int kPacketSize = 904;
    static constexpr int32_t kVersion = 4;
    static constexpr int kHeldNodes = 55;

    AVOpenGC();
    ~AVOpenGC() override;

    bool open() override;
    bool process() override;
    bool close() override;

    /// Fills the packet from the properties (what direction out sends).
    void fill();
    const uint8_t* packet() const { return _packet; }

private:
    alignas(8) uint8_t _packet[kPacketSize];
    FlightStateProperties _fdmState;
    KSSharedPtr<KSPropertyNode> _nodes[kHeldNodes];
};
