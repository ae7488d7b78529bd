/*
 * Turns the flight state into checksummed NMEA text and received NMEA text back into flight state.
 * process() drives both directions: build_message() formats the fields in stack buffers,
 * append_sentence() adds checksum and line end and queues the text in out_buffer, and one write
 * sends that queue. On the read side a line lands in buf and length, parse_line() checks and
 * splits it, and the virtual parse_sentence() stores its values. AVGarmin overrides
 * build_message() and parse_sentence() and calls the base versions from them, so both classes
 * share the queue, the sentence mask and the line end.
 */
#include "src/Network/nmea.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/timing/sim_time.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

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
    // 100 with unit "M" becomes about 328.1, while 100 with unit "f" stays 100. Both sentence
    // readers convert here because set_Altitude() is given feet.
    return unit == "F" || unit == "f" ? value : value * kMetresToFeet;
}

// A sentence put together in a fixed buffer the way snprintf fills one: the text is cut
// at the buffer's last character, which always holds the terminating zero.
class SentenceText
{
public:
    // The capacity must be at least 1, since the last character is set aside for the zero. From
    // here on _begin <= _end <= _last holds, and size() counts the text without the zero.
    SentenceText(char* buffer, size_t capacity) : _begin(buffer), _end(buffer), _last(buffer + capacity - 1)
    {
        *_end = 0;
    }
    SentenceText& operator<<(std::string_view text)
    {
        // Text that does not fit is clipped silently; once _end reaches _last, further pieces add
        // nothing.
        const size_t n = std::min(text.size(), size_t(_last - _end));
        std::memcpy(_end, text.data(), n);
        _end += n;
        *_end = 0;
        return *this;
    }
    size_t size() const { return size_t(_end - _begin); }

private:
    char* _begin;
    char* _end;
    char* _last;
};

// "%.Nf" of a value into `out` (`capacity` characters with the zero), exactly as snprintf
// writes it: std::to_chars rounds the same way and is several times faster; values it
// could not hold in the buffer, and those too large to matter, take snprintf itself.
std::string_view fixedText(char* out, size_t capacity, double v, int precision)
{
    if (std::fabs(v) < 1e15) { // false for NaN and the infinities
        // One character less than the capacity is offered, because to_chars writes no terminating
        // zero and the next lines add it.
        const std::to_chars_result r = std::to_chars(out, out + capacity - 1, v, std::chars_format::fixed, precision);
        if (r.ec == std::errc()) {
            *r.ptr = 0;
            return {out, size_t(r.ptr - out)};
        }
    }
    // snprintf returns the length the full text would have had, so the result is held to what the
    // buffer can contain; a negative return becomes an empty text.
    const int n = std::snprintf(out, capacity, "%.*f", precision, v);
    return {out, n < 0 ? 0 : std::min(size_t(n), capacity - 1)};
}

// "%02d%02d%02d" of three values, as snprintf writes it into `capacity` characters.
std::string_view sixDigits(char* out, size_t capacity, int a, int b, int c)
{
    // Only values of one or two digits take the quick path, so 9, 5, 7 gives "090507". A negative
    // or three-digit value would need more than two characters and goes to snprintf, which widens
    // the field.
    if (capacity > 6 && a >= 0 && a <= 99 && b >= 0 && b <= 99 && c >= 0 && c <= 99) {
        const int v[3] = {a, b, c};
        for (int i = 0; i < 3; ++i) {
            out[2 * i] = char('0' + v[i] / 10);
            out[2 * i + 1] = char('0' + v[i] % 10);
        }
        out[6] = 0;
        return {out, 6};
    }
    const int n = std::snprintf(out, capacity, "%02d%02d%02d", a, b, c);
    return {out, n < 0 ? 0 : std::min(size_t(n), capacity - 1)};
}

// The degrees of `degrees`, rounded to whole ten-thousandths of a minute, as
// "%02d%07.4f,%c" (latitude, `degreeDigits` 2) or "%03d%07.4f,%c" (longitude) writes them;
// the minutes are written from their whole ten-thousandths, which is what printf makes of
// the nearest double to them.
std::string_view angleText(char* out, size_t capacity, double degrees, int degreeDigits, char positive,
                           char negative)
{
    // NaN and the infinities are written as zero degrees, because llround has no defined result
    // for them.
    if (!std::isfinite(degrees))
        degrees = 0;
    const char hemisphere = degrees < 0 ? negative : positive;
    // Rounding the whole angle once, in units of 1/600000 degree (60 minutes of 10000 parts), lets
    // a carry run into the degrees. 12.99999999 gives 7800000 units, thus 13 degrees and 00.0000
    // minutes; rounding the minutes on their own could print 60.0000.
    const long long units = std::llround(std::fabs(degrees) * 600000.0);
    const int whole = int(units / 600000);
    const int tenThousandths = int(units % 600000);
    // The longest text is a longitude such as "12230.0000,W", 12 characters, so 13 are needed with
    // the zero. Degrees above 999 would need a fourth digit and go to snprintf.
    if (capacity > 12 && units >= 0 && whole <= 999) {
        char* p = out;
        if (whole >= 100 || degreeDigits == 3)
            *p++ = char('0' + whole / 100);
        *p++ = char('0' + whole / 10 % 10);
        *p++ = char('0' + whole % 10);
        // For 48.1173 degrees the remainder is 70380, which splits into 7 whole minutes and 380
        // ten-thousandths and is written as "07.0380".
        const int m = tenThousandths / 10000;
        const int f = tenThousandths % 10000;
        *p++ = char('0' + m / 10);
        *p++ = char('0' + m % 10);
        *p++ = '.';
        *p++ = char('0' + f / 1000);
        *p++ = char('0' + f / 100 % 10);
        *p++ = char('0' + f / 10 % 10);
        *p++ = char('0' + f % 10);
        *p++ = ',';
        *p++ = hemisphere;
        *p = 0;
        return {out, size_t(p - out)};
    }
    const int n = std::snprintf(out, capacity, degreeDigits == 2 ? "%02d%07.4f,%c" : "%03d%07.4f,%c", whole,
                                double(tenThousandths) / 10000.0, hemisphere);
    return {out, n < 0 ? 0 : std::min(size_t(n), capacity - 1)};
}

} // namespace

namespace avnmea {

std::tm simulatedUtc()
{
    const KSTime* t = theGlobalState ? theGlobalState->getTimeOfDay() : nullptr;
    if (t)
        return t->utc();
    std::tm epoch{};
    // A zeroed tm would mean day 0 of the year 1900, so day and year are set; tm_year counts from
    // 1900 and the month 0 is already January.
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
    // This test is needed: for an empty text strtod stops where it began, which is also the end of
    // the field, and the check below would accept it as 0.
    if (field.empty())
        return false;
    char* end = nullptr;
    const double v = std::strtod(field.c_str(), &end);
    // The number must use up the whole field, so "12x" fails, and isfinite() refuses "inf", "nan"
    // and overflowing values that strtod itself accepts. On failure `value` keeps what it held.
    if (end != field.c_str() + field.size() || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// Splits the field at a fixed column, not at the decimal point: "4807.038" with two degree digits
// is 48 degrees and 7.038 minutes, 48.1173 in all. The result carries no sign; the caller applies
// the hemisphere letter. `degrees` is already written when the final range check fails, so it may
// be used only after a true return.
bool angle(const std::string& field, int degreeDigits, double& degrees)
{
    if (field.size() <= size_t(degreeDigits))
        return false;
    double whole = 0;
    double minutes = 0;
    // Plain digits are demanded here because atof would also take a sign, a blank or a point in
    // the degree columns.
    for (int i = 0; i < degreeDigits; ++i)
        if (field[size_t(i)] < '0' || field[size_t(i)] > '9')
            return false;
    whole = std::atof(field.substr(0, size_t(degreeDigits)).c_str());
    // The rest of the field goes through number(), which allows a sign, hence the test for
    // negative minutes. Sixty minutes or more would belong to the next degree and are refused.
    if (!number(field.substr(size_t(degreeDigits)), minutes) || minutes < 0 || minutes >= 60)
        return false;
    degrees = whole + minutes / 60.0;
    // The limit itself is valid: "9000.0" passes as a latitude and "9000.1" does not.
    return degrees <= (degreeDigits == 2 ? 90.0 : 180.0);
}

std::string formatAngle(double degrees, int degreeDigits, char positive, char negative)
{
    char text[32];
    return std::string(angleText(text, sizeof text, degrees, degreeDigits, positive, negative));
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
    // A subclass that can serve both directions has to set allow_bidirectional before open() is
    // called; the base class leaves it false.
    if (direction() == AVProtocolDirection::bi && !allow_bidirectional) {
        KS_LOG(KS_IO, KS_ALERT,
               "NMEA protocol does not support bidirectional communication. Use 'in' or 'out' instead of 'bi'.");
        return false;
    }
    return AVProtocol::open();
}

bool AVNMEA::close()
{
    // The protocol is marked disabled before the channel is touched, so open() is possible again
    // even when there is no channel or its close fails.
    set_enabled(false);
    return channel() ? channel()->close() : false;
}

// The range must leave out the "$" and the "*". An empty range gives 0, and "AB" gives 0x41 ^ 0x42
// = 0x03.
uint8_t AVNMEA::checksum(const char* begin, const char* end)
{
    uint8_t sum = 0;
    for (const char* p = begin; p < end; ++p)
        sum ^= uint8_t(*p);
    return sum;
}

void AVNMEA::append_sentence(char* text, size_t capacity) { append_sentence(text, std::strlen(text), capacity); }

void AVNMEA::append_sentence(char* text, size_t n, size_t capacity)
{
    // The tail takes up to six characters: the star, two hex digits, a line end of two and the
    // zero. With a buffer of 256, sentences of up to 249 characters receive it.
    if (n + 6 < capacity) {
        // The sum starts after the "$" and runs up to where the star will go, so it must be taken
        // before anything is appended. The test on n keeps the range valid for an empty text.
        const uint8_t sum = n > 0 ? checksum(text + 1, text + n) : 0;
        const size_t endLength = std::strlen(line_end);
        if (endLength <= 2) {
            static const char kHex[] = "0123456789ABCDEF";
            text[n] = '*';
            text[n + 1] = kHex[sum >> 4];
            text[n + 2] = kHex[sum & 15];
            // One character more than the line end is copied, so that its terminating zero closes
            // the text for the log call below.
            std::memcpy(text + n + 3, line_end, endLength + 1);
            n += 3 + endLength;
        } else {
            // A line end of more than two characters may not fit whole; the length is then
            // measured again because snprintf may have cut it.
            std::snprintf(text + n, capacity - n, "*%02X%s", unsigned(sum), line_end);
            n = std::strlen(text);
        }
    }
    KS_LOG(KS_IO, KS_DEBUG, text);
    out_buffer.append(text, n);
}

// Adds to out_buffer without clearing it, so replies queued earlier stay in front and a subclass
// can append after calling this. Time, latitude and longitude are formatted once, which keeps them
// identical in the RMC and GGA sentences of one update.
bool AVNMEA::build_message()
{
    const std::tm utc = avnmea::simulatedUtc();
    char timeBuffer[16];
    const std::string_view time = sixDigits(timeBuffer, sizeof timeBuffer, utc.tm_hour, utc.tm_min, utc.tm_sec);
    char latBuffer[32];
    char lonBuffer[32];
    const std::string_view lat = angleText(latBuffer, sizeof latBuffer, fdm_state.get_Latitude_deg(), 2, 'N', 'S');
    const std::string_view lon = angleText(lonBuffer, sizeof lonBuffer, fdm_state.get_Longitude_deg(), 3, 'E', 'W');

    char sentence[kSentenceCapacity];
    if (sentence_mask & 1) {
        const double north = _speedNorth ? _speedNorth->getDoubleValue() : 0.0;
        const double east = _speedEast ? _speedEast->getDoubleValue() : 0.0;
        // Feet per second become metres per second, then nautical miles per second, then per hour:
        // 100 ft/s is 30.48 m/s and is written as 59.2 knots.
        const double knots = std::sqrt(north * north + east * east) * kFeetToMetres * kMetresToNauticalMiles * 3600.0;
        char speedBuffer[32];
        const std::string_view speed = fixedText(speedBuffer, sizeof speedBuffer, knots, 1);
        // + 0.0 turns the -0 of a standing aircraft with a negative zero component into 0.
        double course = std::atan2(east, north) * kRadToDeg + 0.0;
        // atan2 with east first gives an angle clockwise from north in -180..180. Motion due west
        // comes out as -90 and is turned into 270.
        if (course < 0)
            course += 360.0;
        char headingBuffer[32];
        const std::string_view heading = fixedText(headingBuffer, sizeof headingBuffer, course, 1);

        // tm_year counts from 1900, so 2024 arrives as 124 and is sent as 24; a year before 2000
        // is already below 100.
        const int year = utc.tm_year >= 100 ? utc.tm_year % 100 : utc.tm_year;
        char dateBuffer[16];
        const std::string_view date = sixDigits(dateBuffer, sizeof dateBuffer, utc.tm_mday, utc.tm_mon + 1, year);

        const float variation = float(_variation ? _variation->getDoubleValue() : 0.0);
        const double magnitude = std::fabs(variation);
        char magvar[32];
        size_t magvarLength;
        if (magnitude < 1e15) {
            // Two characters are held back for the comma and the letter, so the appended pieces
            // and the zero fit. The number is the magnitude and the letter carries the sign: -2.5
            // becomes "2.5,W".
            magvarLength = fixedText(magvar, sizeof magvar - 2, magnitude, 1).size();
            magvar[magvarLength++] = ',';
            magvar[magvarLength++] = variation < 0 ? 'W' : 'E';
            magvar[magvarLength] = 0;
        } else {
            const int n = std::snprintf(magvar, sizeof magvar, "%.1f,%c", magnitude, variation < 0 ? 'W' : 'E');
            magvarLength = n < 0 ? 0 : std::min(size_t(n), sizeof magvar - 1);
        }

        SentenceText rmc(sentence, sizeof sentence);
        rmc << "$GPRMC," << time << ",A," << lat << "," << lon << "," << speed << "," << heading << "," << date << ","
            << std::string_view(magvar, magvarLength) << ",A";
        append_sentence(sentence, rmc.size(), sizeof sentence);
    }
    if (sentence_mask & 2) {
        char altitudeBuffer[kSentenceCapacity];
        const std::string_view altitude =
            fixedText(altitudeBuffer, sizeof altitudeBuffer, fdm_state.get_Altitude() * kFeetToMetres, 1);
        SentenceText gga(sentence, sizeof sentence);
        gga << "$GPGGA," << time << "," << lat << "," << lon << ",1,08,0.9," << altitude << ",M,0.0,M,,";
        append_sentence(sentence, gga.size(), sizeof sentence);
    }
    if (sentence_mask & 4) {
        KS_LOG(KS_IO, KS_DEBUG, kConstantGSA << line_end);
        // The constant already ends in its star and hex digits, so it bypasses append_sentence()
        // and gets only the line end. The -1 leaves out the terminating zero, which would
        // otherwise be sent.
        out_buffer.append(kConstantGSA, sizeof kConstantGSA - 1).append(line_end);
    }
    return true;
}

// Writing comes before reading. With direction bi, a reply that parse_sentence() queues therefore
// stays in out_buffer and goes out with the next update's write. Without a channel there is
// nothing to do, and that does not count as a failure.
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
        // The queue is emptied even after a failed write, so old positions are not sent late and
        // the text cannot pile up.
        out_buffer.clear();
    }
    if (d == AVProtocolDirection::in || d == AVProtocolDirection::bi) {
        for (uint32_t i = 0; i < reads_per_update; ++i) {
            // The count goes into the member `length`, which parse_line() reads together with buf;
            // the two must be set as a pair. A failed read uses up one of this update's tries.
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
    // Leaves buf's last position out of the line, so at most 16383 characters are parsed.
    if (length > kBufferSize - 1)
        length = kBufferSize - 1;
    const std::string line(buf, size_t(length));
    KS_LOG(KS_IO, KS_DEBUG, "entire message = " + line);
    if (line[0] != '$') {
        KS_LOG(KS_IO, KS_DEBUG, "  invalid NMEA start character = " + line.substr(0, 1));
        return;
    }
    // The last star counts, so a star inside a field remains part of the checksummed text.
    const size_t star = line.rfind('*');
    if (star == std::string::npos || star == 0) {
        KS_LOG(KS_IO, KS_DEBUG, "  NMEA sentence without checksum ignored");
        return;
    }
    // The checksum: two hex digits after "*", then only the line end.
    size_t end = line.size();
    // CR, LF and zero characters are stripped in any number and order, which admits both line ends
    // used by the two classes.
    while (end > star + 1 && (line[end - 1] == '\n' || line[end - 1] == '\r' || line[end - 1] == 0))
        --end;
    // The position test requires exactly two characters after the star and also keeps both reads
    // inside the line. "*4" and "*47x" leave both digits at -1 and fail below.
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
        // Empty fields are kept as empty texts so that later fields stay at their fixed index:
        // "GPRMC,,A" gives three tokens. An empty field directly before the star is not added, so
        // "$A,,*" yields just "A" and one empty text.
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

// Sentences are told apart by their full name and a minimum token count, which covers the highest
// index read below. Other names and shorter sentences change nothing.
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
        // Every field used is parsed before the first setter runs, so a bad course cannot leave a
        // new position beside an old heading. A field that is present but malformed drops the
        // sentence, unlike an empty speed or course.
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
            // The setter takes all three angles at once, so roll and pitch are read back and
            // passed on unchanged; only the heading is new. The getters give degrees and the
            // setter gets radians.
            fdm_state.set_Euler_Angles(fdm_state.get_Phi_deg() * kDegToRad, fdm_state.get_Theta_deg() * kDegToRad,
                                       course * kDegToRad);
            KS_LOG(KS_IO, KS_DEBUG, "  heading = " + std::to_string(course));
        }
        return;
    }
    if (name == "GPGGA" && tokens.size() >= 11) {
        double altitude = 0;
        // An empty altitude fails number() and drops the position with it; this sentence has no
        // optional field among those used.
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

// Of the base sentences only RMC remains switched on, since mask 1 leaves out the bits for GGA and
// GSA; the altitude travels in PGRMZ instead.
AVGarmin::AVGarmin()
{
    line_end = "\r\n";
    sentence_mask = 1;
}

AVGarmin::~AVGarmin() = default;

bool AVGarmin::build_message()
{
    // The base sentences are queued first, so PGRMZ follows them in the same channel write.
    AVNMEA::build_message();
    if (altitude_sentence & 1) {
        char sentence[kSentenceCapacity];
        char altitudeBuffer[kSentenceCapacity];
        const double feet = fdm_state.get_Altitude();
        // The number and the unit letter depend on the same flag and must change together: 1000 ft
        // is sent as "304.8,M", or as "1000.0,F" when metric is false.
        const std::string_view altitude =
            fixedText(altitudeBuffer, sizeof altitudeBuffer, metric ? feet * kFeetToMetres : feet, 1);
        SentenceText grmz(sentence, sizeof sentence);
        grmz << "$PGRMZ," << altitude << (metric ? ",M,3" : ",F,3");
        append_sentence(sentence, grmz.size(), sizeof sentence);
    }
    return true;
}

// Takes PGRMZ itself and hands every other name to the base class, so RMC and GGA are still
// understood on input although GGA is not sent by default.
void AVGarmin::parse_sentence(const std::vector<std::string>& tokens)
{
    if (tokens[0] != "PGRMZ") {
        AVNMEA::parse_sentence(tokens);
        return;
    }
    double altitude = 0;
    // Three tokens are required because the unit in tokens[2] is read below; the altitude is
    // stored only after it has parsed.
    if (tokens.size() < 3 || !avnmea::number(tokens[1], altitude)) {
        KS_LOG(KS_IO, KS_DEBUG, "  PGRMZ with a malformed field ignored");
        return;
    }
    const double feet = altitudeFeet(altitude, tokens[2]);
    fdm_state.set_Altitude(feet);
    KS_LOG(KS_IO, KS_DEBUG, " altitude  = " + std::to_string(feet));
}
