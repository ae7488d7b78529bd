#pragma once
// AVRUL: the 4-byte motion packet "p", roll byte, pitch byte, line feed. Each byte is
// 1 + 255/360 of the angle above -180 degrees (the angle brought into [-180, 180]), so the
// bytes run from 1 to 255 and +180 exactly wraps to 0.
//
// Threads: the main loop (the channel manager's update), like the property tree.

#include "src/Network/motion_platform.hpp"

class AVRUL : public AVMotionPlatform
{
public:
    static constexpr int32_t kPacketLength = 4;
    AVRUL() : AVMotionPlatform("in direction not supported for RUL.", "RUL input not supported") {}

    /// Builds the packet from the flight state; false when it is not finite.
    bool build_message() override;
    /// The packet of these values.
    void pack(double rollDeg, double pitchDeg);

private:
    void packValues(double rollDeg, double pitchDeg);
};
