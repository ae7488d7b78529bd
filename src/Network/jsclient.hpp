#pragma once
// AVJsClient: the four-axis remote joystick (see joyclient.hpp for the update). A packet is
// 24 bytes: four little-endian signed 32-bit axes (0 is centre, the ends are the extremes
// of the range) and 8 unused bytes. Axis i drives the property whose path is the text of
// "/jsclient/axis[i]" when the protocol is made; the mapping is fixed from then on, and an
// axis without one writes nothing. A mapped path the tree refuses unmaps that axis (logged).
//
// Threads: the main loop (the channel manager's update), like the property tree.

#include "src/Network/joyclient.hpp"

#include "keelson/props/props.hpp"

#include <string>

class AVJsClient : public AVRemoteJoystick
{
public:
    static constexpr int kPacketSize = 24;
    static constexpr int kAxes = 4;
    AVJsClient();

    /// A raw axis value as the value written, before single precision.
    static double scale(int32_t raw) { return applyDeadZone(raw / 2147483647.0); }

    const std::string& axisProperty(int i) const { return axis_property[i]; }

private:
    void apply() override;

    KSSharedPtr<KSPropertyNode> axis_node[kAxes];
    std::string axis_property[kAxes];
};
