#pragma once
// The motion platforms: output-only protocols that turn the aircraft's attitude and
// accelerations into one small packet per update. AVPVE (pve.hpp) sends roll, pitch and
// heave as 16-bit numbers, AVRUL (rul.hpp) roll and pitch as one byte each, AVRAY (ray.hpp)
// six washed-out actuator channels. Each update builds the packet and writes it whole; the
// numbers sent are traced at debug priority, so a platform fed at its rate does not fill
// the log file.
//
// Direction in is refused on every update with an alert; bi does nothing. A flight state
// that is not finite sends nothing that update (debug line), so a NaN never reaches the
// platform and never stalls the angle wrapping. The base close only logs: the channel is
// closed when the protocol is deleted.
//
// Threads: the main loop (the channel manager's update), like the property tree.

#include "src/FDM/flight_properties.hpp"
#include "src/Network/protocol.hpp"

#include <cmath>
#include <cstdint>

class AVMotionPlatform : public AVProtocol
{
public:
    bool process() override;
    /// Input is not supported: logs the class's alert and returns false.
    bool parse_message() override;

    const uint8_t* packet() const { return buf; }
    int32_t packetLength() const { return length; }

protected:
    AVMotionPlatform(const char* inRefusal, const char* parseRefusal)
        : _inRefusal(inRefusal), _parseRefusal(parseRefusal)
    {
    }

    uint8_t buf[20] = {};
    int32_t length = 0;
    FlightStateProperties fdm_state;

private:
    const char* _inRefusal;
    const char* _parseRefusal;
};

namespace avmotion {

/// An angle in degrees brought into (-180, 180] (`closedBelow` false) or [-180, 180]
/// (`closedBelow` true) the way the platforms expect; finite input only.
inline double wrapDegrees(double a, bool closedBelow)
{
    // A value many turns away is first brought near the range, so the loops stay short.
    if (std::fabs(a) > 720.0)
        a = std::fmod(a, 360.0);
    if (closedBelow)
        while (a < -180.0)
            a += 360.0;
    else
        while (a <= -180.0)
            a += 360.0;
    while (a > 180.0)
        a -= 360.0;
    return a;
}

/// An angle in radians brought into [low, high], a turn apart; finite input only.
inline double wrapRadians(double c, double low, double high)
{
    constexpr double kTurn = 2 * 3.141592653589793;
    if (std::fabs(c) > 4 * kTurn)
        c = std::fmod(c, kTurn);
    while (c < low)
        c += kTurn;
    while (c > high)
        c -= kTurn;
    return c;
}

/// The truncated value, kept within the 32-bit range, so its low bits are defined.
inline int32_t truncated(double v)
{
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return int32_t(v);
}

} // namespace avmotion
