#pragma once
// AVRAY: the six-channel motion platform. Each update runs washout filters over the
// attitude and the pilot's accelerations (tilt estimates for roll and pitch, a slowly
// following yaw reference, a two-stage low pass on the heave, which compares the normal
// gravity at the aircraft's position with the vertical acceleration) and sends the 18-byte
// packet: per channel its number and the actuator value, (sin(value / scale) + 1) * 32767
// in host byte order, saturating at 0 and 65535 beyond a quarter turn. The filters advance
// once per update (their time constants are in updates) and keep their state for the
// protocol's life; a filter value that overflows is restarted from 0.
//
// Threads: the main loop (the channel manager's update), like the property tree.

#include "src/Network/motion_platform.hpp"

class AVRAY : public AVMotionPlatform
{
public:
    static constexpr int32_t kPacketLength = 18;
    /// The channels' scales: roll, pitch, yaw, lateral, longitudinal, heave.
    static constexpr double kScale[6] = {-0.5, -0.5, -0.5, -0.3, -0.3, -0.15};

    AVRAY() : AVMotionPlatform("in direction not supported for RAY.", "RAY input not supported") {}

    /// Advances the filters on the flight state and builds the packet; false when the
    /// state is not finite (the filters are left as they were).
    bool build_message() override;

    /// The flight-state values one update uses.
    struct Inputs {
        double rollDeg, pitchDeg, headingDeg;
        double xAccel, yAccel, zAccel; // pilot accelerations, ft/s²
        double gravity;                // normal gravity at the aircraft, m/s², positive
    };
    /// Advances the filters on these values and builds the packet.
    void pack(const Inputs& in);
    /// The actuator value of a channel value with the channel's scale.
    static uint16_t actuator(double value, double scale);

private:
    void packValues(const Inputs& in);
    void putChannel(int k, double value);

    double yaw_reference = 0;
    double heave_stage1 = 0;
    double heave_stage2 = 0;
    double tilt_roll = 0;
    double tilt_pitch = 0;
};
