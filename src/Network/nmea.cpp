#include "src/Network/nmea.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/timing/sim_time.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr double kDegToRad = 3.141592653589793 / 180.0;
constexpr double kRadToDeg = 180.0 / 3.141592653589793;
constexpr double kFeetToMetres = 0.3048;
constexpr double kMetresToFeet = 3.2808398950131235;
constexpr double kMetresToNauticalMiles = 0.0005399568034557235;

const char kConstantGSA[] = "$GPGSA,A,3,01,02,03,,05,,07,,09,,11,12,0.9,0.9,2.0*38";


// The simulated UTC time; the epoch before the time of day is made.
// An altitude field and its unit in feet: "F" or "f" is feet, anything else metres.
double altitudeFeet(double value, const std::string& unit)
{
    return unit == "F" || unit == "f" ? value : value * kMetresToFeet;
}

} // namespace

namespace avnmea {

std::tm simulatedUtc()
{
    const KSTime* t = theGlobalState ? theGlobalState->getTimeOfDay() : nullptr;
    if (t)
        return t->utc();
    std::tm epoch{};
    epoch.tm_mday = 1;
    epoch.tm_year = 70;
    return epoch;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool number(const std::string& field, double& value)
{
    if (field.empty())
        return false;
    char* end = nullptr;
    const double v = std::strtod(field.c_str(), &end);
    if (end != field.c_str() + field.size() || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool angle(const std::string& field, int degreeDigits, double& degrees)
{
    if (field.size() <= size_t(degreeDigits))
        return false;
    double whole = 0;
    double minutes = 0;
    for (int i = 0; i < degreeDigits; ++i)
        if (field[size_t(i)] < '0' || field[size_t(i)] > '9')
            return false;
    whole = std::atof(field.substr(0, size_t(degreeDigits)).c_str());
    if (!number(field.substr(size_t(degreeDigits)), minutes) || minutes < 0 || minutes >= 60)
        return false;
    degrees = whole + minutes / 60.0;
    return degrees <= (degreeDigits == 2 ? 90.0 : 180.0);
}

std::string formatAngle(double degrees, int degreeDigits, char positive, char negative)
{
    if (!std::isfinite(degrees))
        degrees = 0;
    const char hemisphere = degrees < 0 ? negative : positive;
    // Whole ten-thousandths of a minute, so the minutes never print as 60.0000.
    const long long units = std::llround(std::fabs(degrees) * 600000.0);
    const int whole = int(units / 600000);
    const double minutes = double(units % 600000) / 10000.0;
    char text[32];
    std::snprintf(text, sizeof text, degreeDigits == 2 ? "%02d%07.4f,%c" : "%03d%07.4f,%c", whole, minutes,
                  hemisphere);
    return text;
}

} // namespace avnmea

AVNMEA::AVNMEA()
    : _speedNorth(avGetNode("/velocities/speed-north-fps", true)),
      _speedEast(avGetNode("/velocities/speed-east-fps", true)),
      _variation(avGetNode("/environment/magnetic-variation-deg", true))
{
    buf[0] = 0;
}

AVNMEA::~AVNMEA() = default;

bool AVNMEA::open()
{
    if (enabled()) {
        KS_LOG(KS_IO, KS_ALERT, "This shouldn't happen, but the channel is already in use, ignoring");
        return false;
    }
    if (direction() == AVProtocolDirection::bi && !allow_bidirectional) {
        KS_LOG(KS_IO, KS_ALERT,
               "NMEA protocol does not support bidirectional communication. Use 'in' or 'out' instead of 'bi'.");
        return false;
    }
    return AVProtocol::open();
}

bool AVNMEA::close()
{
    set_enabled(false);
    return channel() ? channel()->close() : false;
}

uint8_t AVNMEA::checksum(const char* begin, const char* end)
{
    uint8_t sum = 0;
    for (const char* p = begin; p < end; ++p)
        sum ^= uint8_t(*p);
    return sum;
}

void AVNMEA::append_sentence(char* text, size_t capacity)
{
    const size_t n = std::strlen(text);
    if (n + 6 < capacity) {
        const uint8_t sum = n > 0 ? checksum(text + 1, text + n) : 0;
        std::snprintf(text + n, capacity - n, "*%02X%s", unsigned(sum), line_end);
    }
    KS_LOG(KS_IO, KS_DEBUG, text);
    out_buffer += text;
}

bool AVNMEA::build_message()
{
    const std::tm utc = avnmea::simulatedUtc();
    char time[16];
    std::snprintf(time, sizeof time, "%02d%02d%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
    const std::string lat = avnmea::formatAngle(fdm_state.get_Latitude_deg(), 2, 'N', 'S');
    const std::string lon = avnmea::formatAngle(fdm_state.get_Longitude_deg(), 3, 'E', 'W');

    const double north = _speedNorth ? _speedNorth->getDoubleValue() : 0.0;
    const double east = _speedEast ? _speedEast->getDoubleValue() : 0.0;
    const double knots = std::sqrt(north * north + east * east) * kFeetToMetres * kMetresToNauticalMiles * 3600.0;
    char speed[32];
    std::snprintf(speed, sizeof speed, "%.1f", knots);
    // + 0.0 turns the -0 of a standing aircraft with a negative zero component into 0.
    double course = std::atan2(east, north) * kRadToDeg + 0.0;
    if (course < 0)
        course += 360.0;
    char heading[32];
    std::snprintf(heading, sizeof heading, "%.1f", course);

    char date[16];
    const int year = utc.tm_year >= 100 ? utc.tm_year % 100 : utc.tm_year;
    std::snprintf(date, sizeof date, "%02d%02d%02d", utc.tm_mday, utc.tm_mon + 1, year);

    const float variation = float(_variation ? _variation->getDoubleValue() : 0.0);
    char magvar[32];
    std::snprintf(magvar, sizeof magvar, "%.1f,%c", double(std::fabs(variation)), variation < 0 ? 'W' : 'E');

    char sentence[kSentenceCapacity];
    if (sentence_mask & 1) {
        std::snprintf(sentence, sizeof sentence, "$GPRMC,%s,A,%s,%s,%s,%s,%s,%s,A", time, lat.c_str(), lon.c_str(),
                      speed, heading, date, magvar);
        append_sentence(sentence, sizeof sentence);
    }
    if (sentence_mask & 2) {
        std::snprintf(sentence, sizeof sentence, "$GPGGA,%s,%s,%s,1,08,0.9,%.1f,M,0.0,M,,", time, lat.c_str(),
                      lon.c_str(), fdm_state.get_Altitude() * kFeetToMetres);
        append_sentence(sentence, sizeof sentence);
    }
    if (sentence_mask & 4) {
        std::snprintf(sentence, sizeof sentence, "%s%s", kConstantGSA, line_end);
        KS_LOG(KS_IO, KS_DEBUG, sentence);
        out_buffer += sentence;
    }
    return true;
}

bool AVNMEA::process()
{
    KSIOChannel* ch = channel();
    if (!ch)
        return true;
    const AVProtocolDirection d = direction();
    if (d == AVProtocolDirection::out || d == AVProtocolDirection::bi) {
        build_message();
        if (!out_buffer.empty() && ch->write(out_buffer.data(), int(out_buffer.size())) <= 0)
            KS_LOG(KS_IO, KS_WARN, "Error writing data.");
        out_buffer.clear();
    }
    if (d == AVProtocolDirection::in || d == AVProtocolDirection::bi) {
        for (uint32_t i = 0; i < reads_per_update; ++i) {
            length = ch->readline(buf, kBufferSize);
            // A negative count is a failed read: the buffer holds nothing of this update.
            if (length <= 0) {
                KS_LOG(KS_IO, KS_WARN, "Error reading data.");
                continue;
            }
            parse_line();
        }
        // Nothing is written in direction in: replies queued by requests could never go out.
        if (d == AVProtocolDirection::in)
            out_buffer.clear();
    }
    return true;
}

void AVNMEA::parse_line()
{
    KS_LOG(KS_IO, KS_DEBUG, "parse nmea message");
    if (length <= 0)
        return;
    if (length > kBufferSize - 1)
        length = kBufferSize - 1;
    const std::string line(buf, size_t(length));
    KS_LOG(KS_IO, KS_DEBUG, "entire message = " + line);
    if (line[0] != '$') {
        KS_LOG(KS_IO, KS_DEBUG, "  invalid NMEA start character = " + line.substr(0, 1));
        return;
    }
    const size_t star = line.rfind('*');
    if (star == std::string::npos || star == 0) {
        KS_LOG(KS_IO, KS_DEBUG, "  NMEA sentence without checksum ignored");
        return;
    }
    // The checksum: two hex digits after "*", then only the line end.
    size_t end = line.size();
    while (end > star + 1 && (line[end - 1] == '\n' || line[end - 1] == '\r' || line[end - 1] == 0))
        --end;
    const int hi = end == star + 3 ? avnmea::hexDigit(line[star + 1]) : -1;
    const int lo = end == star + 3 ? avnmea::hexDigit(line[star + 2]) : -1;
    const uint8_t sum = checksum(line.data() + 1, line.data() + star);
    if (hi < 0 || lo < 0 || uint8_t(hi * 16 + lo) != sum) {
        ++_checksumFailures;
        char expected[8];
        std::snprintf(expected, sizeof expected, "%02X", unsigned(sum));
        KS_LOG(KS_IO, KS_DEBUG, "  NMEA checksum mismatch, sentence dropped (expected " + std::string(expected) + ", " +
              std::to_string(_checksumFailures) + " so far)");
        return;
    }

    std::vector<std::string> tokens;
    size_t start = 1;
    while (start < star) {
        size_t comma = line.find(',', start);
        if (comma == std::string::npos || comma > star)
            comma = star;
        tokens.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
    if (tokens.size() < 2)
        return;
    for (size_t i = 0; i < tokens.size(); ++i)
        KS_LOG(KS_IO, KS_DEBUG, "  NMEA token # " + std::to_string(i) + ": " + tokens[i]);
    parse_sentence(tokens);
}

void AVNMEA::parse_sentence(const std::vector<std::string>& tokens)
{
    const std::string& name = tokens[0];
    double lat = 0;
    double lon = 0;
    if (name == "GPRMC" && tokens.size() >= 9) {
        // An empty speed or course (a receiver standing still) leaves that value as it is.
        double speed = 0;
        double course = 0;
        const bool hasSpeed = !tokens[7].empty();
        const bool hasCourse = !tokens[8].empty();
        if (!avnmea::angle(tokens[3], 2, lat) || !avnmea::angle(tokens[5], 3, lon) ||
            (hasSpeed && !avnmea::number(tokens[7], speed)) || (hasCourse && !avnmea::number(tokens[8], course))) {
            KS_LOG(KS_IO, KS_DEBUG, "  GPRMC with a malformed field ignored");
            return;
        }
        KS_LOG(KS_IO, KS_DEBUG, "  utc = " + tokens[1]);
        KS_LOG(KS_IO, KS_DEBUG, "  junk = " + tokens[2]);
        if (tokens[4] == "S")
            lat = -lat;
        if (tokens[6] == "W")
            lon = -lon;
        fdm_state.set_Latitude(lat * kDegToRad);
        fdm_state.set_Longitude(lon * kDegToRad);
        KS_LOG(KS_IO, KS_DEBUG, "  lat = " + std::to_string(lat) + ", lon = " + std::to_string(lon));
        if (hasSpeed) {
            fdm_state.set_V_calibrated_kts(speed);
            KS_LOG(KS_IO, KS_DEBUG, "  speed = " + std::to_string(speed));
        }
        if (hasCourse) {
            fdm_state.set_Euler_Angles(fdm_state.get_Phi_deg() * kDegToRad, fdm_state.get_Theta_deg() * kDegToRad,
                                       course * kDegToRad);
            KS_LOG(KS_IO, KS_DEBUG, "  heading = " + std::to_string(course));
        }
        return;
    }
    if (name == "GPGGA" && tokens.size() >= 11) {
        double altitude = 0;
        if (!avnmea::angle(tokens[2], 2, lat) || !avnmea::angle(tokens[4], 3, lon) ||
            !avnmea::number(tokens[9], altitude)) {
            KS_LOG(KS_IO, KS_DEBUG, "  GPGGA with a malformed field ignored");
            return;
        }
        KS_LOG(KS_IO, KS_DEBUG, "  utc = " + tokens[1]);
        if (tokens[3] == "S")
            lat = -lat;
        if (tokens[5] == "W")
            lon = -lon;
        fdm_state.set_Latitude(lat * kDegToRad);
        fdm_state.set_Longitude(lon * kDegToRad);
        KS_LOG(KS_IO, KS_DEBUG, "  lat = " + std::to_string(lat) + ", lon = " + std::to_string(lon));
        for (int i = 6; i <= 8; ++i)
            KS_LOG(KS_IO, KS_DEBUG, "  junk = " + tokens[size_t(i)]);
        const double feet = altitudeFeet(altitude, tokens[10]);
        fdm_state.set_Altitude(feet);
        KS_LOG(KS_IO, KS_DEBUG, " altitude  = " + std::to_string(feet));
    }
}

AVGarmin::AVGarmin()
{
    line_end = "\r\n";
    sentence_mask = 1;
}

AVGarmin::~AVGarmin() = default;

bool AVGarmin::build_message()
{
    AVNMEA::build_message();
    if (altitude_sentence & 1) {
        char sentence[kSentenceCapacity];
        const double feet = fdm_state.get_Altitude();
        if (metric)
            std::snprintf(sentence, sizeof sentence, "$PGRMZ,%.1f,M,3", feet * kFeetToMetres);
        else
            std::snprintf(sentence, sizeof sentence, "$PGRMZ,%.1f,F,3", feet);
        append_sentence(sentence, sizeof sentence);
    }
    return true;
}

void AVGarmin::parse_sentence(const std::vector<std::string>& tokens)
{
    if (tokens[0] != "PGRMZ") {
        AVNMEA::parse_sentence(tokens);
        return;
    }
    double altitude = 0;
    if (tokens.size() < 3 || !avnmea::number(tokens[1], altitude)) {
        KS_LOG(KS_IO, KS_DEBUG, "  PGRMZ with a malformed field ignored");
        return;
    }
    const double feet = altitudeFeet(altitude, tokens[2]);
    fdm_state.set_Altitude(feet);
    KS_LOG(KS_IO, KS_DEBUG, " altitude  = " + std::to_string(feet));
}
