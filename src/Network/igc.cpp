/*
 * Writes the simulated flight as text records, one header when the channel opens and one fix per
 * process call. Both are formatted into the same buffer, with length counting the bytes to send,
 * so each record replaces the one before and text() shows only the latest. Time comes from the
 * simulated UTC clock and position from the flight state properties. fixRecord is static and
 * depends on its arguments alone.
 */
#include "src/Network/igc.hpp"

#include "src/Network/nmea.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/option_services.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/timing/sim_time.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Whole degrees and thousandths of minutes of an angle's absolute value. The thousandths
// are truncated; the small allowance keeps a value given in thousandths (52°06.343') from
// falling to the one below through the rounding of its degrees.
void split(double degrees, int& whole, int& thousandths)
{
    // Infinity and NaN have no usable integer value, so they are written as 0.
    if (!std::isfinite(degrees))
        degrees = 0;
    // Counting in one integer unit, a thousandth of a minute, keeps the two parts consistent:
    // 52°06.343' is 3126343 units, which gives 52 whole degrees and a remainder of 6343, printed
    // as 06343.
    const long long units = (long long)std::floor(std::fabs(degrees) * 60000.0 + 1e-6);
    whole = int(units / 60000);
    thousandths = int(units % 60000);
}

} // namespace

IGCProtocol::IGCProtocol() { buf[0] = 0; }

IGCProtocol::~IGCProtocol() = default;

bool IGCProtocol::open()
{
    // The base class opens the channel first, since the header is written straight to it; if that
    // fails nothing is written.
    if (!AVProtocol::open())
        return false;
    write_header();
    return true;
}

bool IGCProtocol::close()
{
    set_enabled(false);
    return channel() ? channel()->close() : false;
}

bool IGCProtocol::write_header()
{
    const std::string type = avGetString("/sim/aircraft", "unknown");
    const std::string id = avGetString("/sim/multiplay/callsign", "");
    const std::tm utc = avnmea::simulatedUtc();
    // tm_mon counts from 0 and tm_year from 1900, so March 2024 arrives as 2 and 124 and is
    // printed as 03 and 24. snprintf returns the length the full text would have had, which may
    // exceed the buffer.
    const int n = std::snprintf(buf, sizeof buf,
                                "AXYYZZZAerovane\r\n"
                                "HFDTE%02d%02d%02d\r\n"
                                "HFFXA001\r\n"
                                "HFGTYGliderType:%s\r\n"
                                "HFGIDGliderID:%s\r\n"
                                "HFDTM100GPSDatum:WGS84\r\n"
                                "HFRFWFirmwareVersion:Aerovane %s\r\n"
                                "HFRHWHardwareVersion:Aerovane Flight Simulator\r\n"
                                "HFFTYFRType:Flight Simulator\r\n",
                                utc.tm_mday, utc.tm_mon + 1, utc.tm_year % 100, type.c_str(), id.c_str(),
                                avReleaseVersion());
    // A header longer than the buffer is cut at its end rather than overrun.
    length = n < 0 ? 0 : std::min(n, kBufferSize - 1);
    if (channel())
        channel()->write(buf, length);
    return true;
}

// The signs are lost in split and come back as the letters S and W. An altitude of 1000 ft is
// 304.8 m and is cut to 00304; values below zero or not finite give 00000, so the field keeps its
// five digits.
std::string IGCProtocol::fixRecord(const std::tm& utc, double latDeg, double lonDeg, double altitudeFt)
{
    int latWhole = 0;
    int latMin = 0;
    int lonWhole = 0;
    int lonMin = 0;
    split(latDeg, latWhole, latMin);
    split(lonDeg, lonWhole, lonMin);
    double metres = altitudeFt * 0.3048;
    if (!std::isfinite(metres) || metres < 0)
        metres = 0;
    // Five digits is all the record holds.
    const int altitude = int(std::min(metres, 99999.0));
    // A record takes 35 characters, CR LF and the terminating zero, 38 bytes in all.
    char text[64];
    std::snprintf(text, sizeof text, "B%02d%02d%02d%02d%05d%c%03d%05d%cA%05d%05d\r\n", utc.tm_hour, utc.tm_min,
                  utc.tm_sec, latWhole, latMin, latDeg < 0 ? 'S' : 'N', lonWhole, lonMin, lonDeg < 0 ? 'W' : 'E',
                  altitude, altitude);
    return text;
}

bool IGCProtocol::build_message()
{
    const std::string record =
        fixRecord(avnmea::simulatedUtc(), fdm_state.get_Latitude_deg(), fdm_state.get_Longitude_deg(), fdm_state.get_Altitude());
    // The copy leaves out the terminator, which is added after it and not counted in length, so it
    // is never sent.
    std::memcpy(buf, record.data(), record.size());
    buf[record.size()] = 0;
    length = int32_t(record.size());
    return length > 0;
}

bool IGCProtocol::process()
{
    switch (direction()) {
    case AVProtocolDirection::out:
        build_message();
        // A write that takes no bytes counts as a failure just as a negative result does.
        if (!channel() || channel()->write(buf, length) <= 0) {
            KS_LOG(KS_IO, KS_WARN, "Error writing data.");
            return false;
        }
        return true;
    case AVProtocolDirection::in:
        KS_LOG(KS_IO, KS_ALERT, "Error: IGC input is not supported.");
        return false;
    default:
        return true;
    }
}
