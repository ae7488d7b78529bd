#include "src/Network/mapola.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Network/nmea.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/timing/sim_time.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr double kDegToRad = 3.141592653589793 / 180.0;
constexpr double kMetresToFeet = 3.2808398950131235;


// "%02d%06.3f,%c" (or "%03d..." for longitudes) with the minutes rounded to thousandths
// before the degrees are split off, so 59.9999' carries into the degrees.
std::string formatAngle(double degrees, int degreeDigits, char positive, char negative)
{
    if (!std::isfinite(degrees))
        degrees = 0;
    const long long units = std::llround(std::fabs(degrees) * 60000.0);
    char text[32];
    std::snprintf(text, sizeof text, degreeDigits == 2 ? "%02d%06.3f,%c" : "%03d%06.3f,%c", int(units / 60000),
                  double(units % 60000) / 1000.0, degrees < 0 ? negative : positive);
    return text;
}

int truncated(double v)
{
    if (std::isnan(v))
        return 0;
    return int(std::clamp(v, double(INT_MIN), double(INT_MAX)));
}

} // namespace

AVMapola::AVMapola()
    : adf_freq_node(avGetNode("/instrumentation/adf/frequencies/selected-khz", true)),
      nav1_freq_node(avGetNode("/instrumentation/nav/frequencies/selected-mhz", true)),
      nav1_radial_node(avGetNode("/instrumentation/nav/radials/selected-deg", true)),
      nav2_freq_node(avGetNode("/instrumentation/nav[1]/frequencies/selected-mhz", true)),
      nav2_radial_node(avGetNode("/instrumentation/nav[1]/radials/selected-deg", true))
{
    buf[0] = 0;
}

AVMapola::~AVMapola() = default;

bool AVMapola::open() { return AVProtocol::open(); }

bool AVMapola::close()
{
    KS_LOG(KS_IO, KS_INFO, "closing AVMapola");
    set_enabled(false);
    return channel() ? channel()->close() : false;
}

uint8_t AVMapola::calc_checksum(const std::string& body)
{
    uint8_t sum = 0;
    for (char c : body)
        sum ^= uint8_t(c);
    return sum;
}

bool AVMapola::build_message()
{
    const std::tm utc = avnmea::simulatedUtc();
    char time[40];
    std::snprintf(time, sizeof time, "%02d%02d%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
    const std::string lat = formatAngle(fdm_state.get_Latitude_deg(), 2, 'N', 'S');
    const std::string lon = formatAngle(fdm_state.get_Longitude_deg(), 3, 'E', 'W');
    char speed[32];
    std::snprintf(speed, sizeof speed, "%05.1f", fdm_state.get_V_equiv_kts());
    char heading[32];
    std::snprintf(heading, sizeof heading, "%05.1f", fdm_state.get_Psi_deg());
    char altitude[24];
    std::snprintf(altitude, sizeof altitude, "%02d", truncated(fdm_state.get_Altitude()));
    char date[40];
    std::snprintf(date, sizeof date, "%02d%02d%02d", utc.tm_mday, utc.tm_mon + 1, utc.tm_year % 100);

    char body[3][512];
    std::snprintf(body[0], sizeof body[0], "GPRMC,%s,A,%s,%s,%s,%s,%s,0.000,E", time, lat.c_str(), lon.c_str(), speed,
                  heading, date);
    std::snprintf(body[1], sizeof body[1], "GPGGA,%s,%s,%s,1,,,%s,F,,,,", time, lat.c_str(), lon.c_str(), altitude);
    std::snprintf(body[2], sizeof body[2], "PMAPA,%.2f,%.1f,%.2f,%.1f,%.0f", nav1_freq_node->getDoubleValue(),
                  nav1_radial_node->getDoubleValue(), nav2_freq_node->getDoubleValue(),
                  nav2_radial_node->getDoubleValue(), adf_freq_node->getDoubleValue());
    std::string out;
    for (const char* b : body) {
        KS_LOG(KS_IO, KS_DEBUG, b);
        char sum[4];
        std::snprintf(sum, sizeof sum, "%02X", unsigned(calc_checksum(b)));
        out += std::string("$") + b + "*" + sum + "\n";
    }
    length = int32_t(std::min(out.size(), size_t(kBufferSize)));
    std::memcpy(buf, out.data(), size_t(length));
    return true;
}

bool AVMapola::process()
{
    KSIOChannel* ch = channel();
    if (!ch)
        return false;
    switch (direction()) {
    case AVProtocolDirection::out:
        build_message();
        if (ch->write(buf, length) <= 0) {
            KS_LOG(KS_IO, KS_WARN, "Error writing data.");
            return false;
        }
        return true;
    case AVProtocolDirection::in:
        for (int i = 0; i < 2; ++i) {
            length = ch->readline(buf, kBufferSize);
            if (length < 1) {
                KS_LOG(KS_IO, KS_WARN, "Error reading data.");
                return false;
            }
            parse_message();
        }
        return true;
    default:
        return true;
    }
}

bool AVMapola::parse_message()
{
    KS_LOG(KS_IO, KS_INFO, "parse mapola message");
    const int32_t n = std::clamp(length, int32_t(0), int32_t(kBufferSize));
    const char* nul = static_cast<const char*>(std::memchr(buf, 0, size_t(n)));
    const std::string text(buf, nul ? size_t(nul - buf) : size_t(n));
    KS_LOG(KS_IO, KS_INFO, "entire message = " + text);
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        if (!parseLine(text.substr(start, nl - start)))
            return false;
    return true;
}

bool AVMapola::parseLine(std::string line)
{
    KS_LOG(KS_IO, KS_INFO, "  input line = " + line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty())
        return false;
    KS_LOG(KS_IO, KS_INFO, "  start = " + line.substr(0, 1));
    // A "*hh" checksum must match; the fields end at the "*".
    const size_t star = line.find('*');
    if (star != std::string::npos) {
        const bool two = line.size() == star + 3;
        const int hi = two ? avnmea::hexDigit(line[star + 1]) : -1;
        const int lo = two ? avnmea::hexDigit(line[star + 2]) : -1;
        if (hi < 0 || lo < 0 || uint8_t(hi * 16 + lo) != calc_checksum(line.substr(1, star - 1))) {
            KS_LOG(KS_IO, KS_INFO, "  checksum mismatch, line dropped");
            return false;
        }
    }
    const std::string body = line.substr(1, star == std::string::npos ? std::string::npos : star - 1);
    std::vector<std::string> f;
    size_t at = 0;
    for (size_t comma; (comma = body.find(',', at)) != std::string::npos; at = comma + 1)
        f.push_back(body.substr(at, comma - at));
    f.push_back(body.substr(at));
    if (f.size() < 2)
        return false;
    KS_LOG(KS_IO, KS_INFO, "  sentence = " + f[0]);
    double lat = 0;
    double lon = 0;
    if (f[0] == "GPRMC") {
        // Name, time, status, latitude and hemisphere, longitude and hemisphere, speed,
        // course, and at least one field after it.
        double speed = 0;
        double course = 0;
        if (f.size() < 10 || !avnmea::angle(f[3], 2, lat) || !avnmea::angle(f[5], 3, lon) ||
            !avnmea::number(f[7], speed) || !avnmea::number(f[8], course)) {
            KS_LOG(KS_IO, KS_INFO, "  malformed GPRMC line");
            return false;
        }
        KS_LOG(KS_IO, KS_INFO, "  utc = " + f[1]);
        KS_LOG(KS_IO, KS_INFO, "  junk = " + f[2]);
        if (f[4] == "S")
            lat = -lat;
        if (f[6] == "W")
            lon = -lon;
        fdm_state.set_Latitude(lat * kDegToRad);
        KS_LOG(KS_IO, KS_INFO, "  lat = " + std::to_string(lat));
        fdm_state.set_Longitude(lon * kDegToRad);
        KS_LOG(KS_IO, KS_INFO, "  lon = " + std::to_string(lon));
        fdm_state.set_V_calibrated_kts(speed);
        KS_LOG(KS_IO, KS_INFO, "  speed = " + std::to_string(speed));
        fdm_state.set_Euler_Angles(fdm_state.get_Phi_deg() * kDegToRad, fdm_state.get_Theta_deg() * kDegToRad,
                                   course * kDegToRad);
        KS_LOG(KS_IO, KS_INFO, "  heading = " + std::to_string(course));
    } else if (f[0] == "GPGGA") {
        double altitude = 0;
        if (f.size() < 12 || !avnmea::angle(f[2], 2, lat) || !avnmea::angle(f[4], 3, lon) ||
            !avnmea::number(f[9], altitude)) {
            KS_LOG(KS_IO, KS_INFO, "  malformed GPGGA line");
            return false;
        }
        KS_LOG(KS_IO, KS_INFO, "  utc = " + f[1]);
        KS_LOG(KS_IO, KS_INFO, "  lat = " + std::to_string(f[3] == "S" ? -lat : lat));
        KS_LOG(KS_IO, KS_INFO, "  lon = " + std::to_string(f[5] == "W" ? -lon : lon));
        for (int i = 6; i <= 8; ++i)
            KS_LOG(KS_IO, KS_INFO, "  junk = " + f[size_t(i)]);
        const double feet = f[10] == "F" ? altitude : altitude * kMetresToFeet;
        fdm_state.set_Altitude(feet);
        KS_LOG(KS_IO, KS_INFO, " altitude  = " + std::to_string(feet));
    } else if (f[0] == "PMAPA") {
        if (f.size() < 6) {
            KS_LOG(KS_IO, KS_INFO, "  malformed PMAPA line");
            return false;
        }
        KS_LOG(KS_IO, KS_INFO, "  nav1_freq = " + f[1]);
        KS_LOG(KS_IO, KS_INFO, "  nav1_rad = " + f[2]);
        KS_LOG(KS_IO, KS_INFO, "  nav2_freq = " + f[3]);
        KS_LOG(KS_IO, KS_INFO, "  nav2_rad = " + f[4]);
        KS_LOG(KS_IO, KS_INFO, "  adf_freq = " + f[5]);
    }
    return true;
}
