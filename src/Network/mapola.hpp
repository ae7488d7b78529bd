#pragma once
// AVMapola: position and radio settings for an outside moving-map program. Out, each
// update writes three checksummed lines ended by a bare line feed: "$GPRMC" (time,
// position, equivalent airspeed, heading, date), "$GPGGA" (time, position, altitude in
// feet) and "$PMAPA" (NAV1 and NAV2 frequencies and radials, the ADF frequency). In, each
// update reads up to two lines and moves the aircraft by the RMC and GGA lines they hold.
// Direction bi does nothing.
//
// A received line is used only once all of its fields, found inside that line, have
// parsed; a "*hh" checksum that does not match drops the line. PMAPA changes no radio.
//
// Threads: the main loop (the channel manager's update).

#include "src/FDM/flight_properties.hpp"
#include "src/Network/protocol.hpp"

#include "keelson/props/props.hpp"

#include <cstdint>
#include <string>

class AVMapola : public AVProtocol
{
public:
    AVMapola();
    ~AVMapola() override;

    bool open() override;
    bool process() override;
    bool close() override;
    /// Formats the three lines into the buffer; true.
    bool build_message() override;
    /// Parses the buffer's complete lines; false when a line is malformed (the lines
    /// before it keep their effect).
    bool parse_message() override;
    /// The XOR of all characters of a sentence body.
    static uint8_t calc_checksum(const std::string& body);

    /// The text last generated or read.
    std::string text() const { return std::string(buf, size_t(length > 0 ? length : 0)); }

private:
    bool parseLine(std::string line);

    static constexpr int kBufferSize = 16384;
    char buf[kBufferSize];
    int32_t length = 0;
    FlightStateProperties fdm_state;
    KSSharedPtr<KSPropertyNode> adf_freq_node;
    KSSharedPtr<KSPropertyNode> nav1_freq_node;
    KSSharedPtr<KSPropertyNode> nav1_radial_node;
    KSSharedPtr<KSPropertyNode> nav2_freq_node;
    KSSharedPtr<KSPropertyNode> nav2_radial_node;
};
