#pragma once
// IGCProtocol: the flight as an IGC flight-recorder log. Opening the channel writes the
// A and H header records (recorder, date, glider type and ID, datum, versions); each
// update then writes one B fix record of 35 characters and CR LF: UTC time, latitude
// and longitude in degrees and thousandths of minutes, fix validity A, and the altitude
// in whole metres twice (pressure and GNSS; 0 below sea level). Input is refused.
//
// Threads: the main loop (the channel manager's update).

#include "src/FDM/flight_properties.hpp"
#include "src/Network/protocol.hpp"

#include <cstdint>
#include <ctime>
#include <string>

class IGCProtocol : public AVProtocol
{
public:
    IGCProtocol();
    ~IGCProtocol() override;

    /// Opens the channel and writes the header, whatever the direction.
    bool open() override;
    /// Out: one B record; in: the unsupported-input error (false); bi: nothing.
    bool process() override;
    bool close() override;
    /// Formats one B record into the buffer; true when it has a length.
    bool build_message() override;
    bool parse_message() override { return false; }
    /// Formats and writes the header records; true.
    bool write_header();

    /// The record text last formatted.
    std::string text() const { return std::string(buf, size_t(length > 0 ? length : 0)); }

    /// The B record (CR LF included) of a fix.
    static std::string fixRecord(const std::tm& utc, double latDeg, double lonDeg, double altitudeFt);

private:
    static constexpr int kBufferSize = 16384;
    char buf[kBufferSize];
    int32_t length = 0;
    FlightStateProperties fdm_state;
};
