#pragma once
// AVPVE: the 8-byte motion packet "p", roll, pitch, heave, line feed. Roll and pitch are
// 16-bit big-endian numbers of 32768 to 180 degrees (the angle brought into (-180, 180]),
// heave is the body's downward speed in 128ths of a foot per second.
//
// Threads: the main loop (the channel manager's update), like the property tree.

#include "src/Network/motion_platform.hpp"

class AVPVE : public AVMotionPlatform
{
public:
    static constexpr int32_t kPacketLength = 8;
    AVPVE() : AVMotionPlatform("in direction not supported for PVE.", "PVE input not supported") {}

    /// Builds the packet from the flight state; false when it is not finite.
    bool build_message() override;
    /// The packet of these values.
    void pack(double rollDeg, double pitchDeg, double wBodyFps);

private:
    void packValues(double rollDeg, double pitchDeg, double wBodyFps);
};
