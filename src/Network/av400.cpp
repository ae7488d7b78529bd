/*
 * Builds an outgoing frame of text records from the simulator state and, in the other direction,
 * feeds received GPRMC and PGRMZ sentences into the flight model. The base class does the framing,
 * bounded appending and line reading; the derived class decides what goes into a frame and what a
 * line means. Both directions share one buffer and its length, so a frame must be written out
 * before the next line is read over it.
 */
#include "src/Network/av400.hpp"

#include "src/Main/av_props.hpp"
#include "src/Network/nmea.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/io/ks_socket.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr double kFpsToKnots = 0.5924838012958963;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kMetresToFeet = 3.2808398950131235;

} // namespace

namespace avav400 {

// Stops NaN and infinity from reaching the records, where they would print as words instead of
// digits.
double finite(double v) { return std::isfinite(v) ? v : 0.0; }

// Converting an out-of-range double to int32_t is undefined, so this saturates at both ends and
// turns NaN, the one value unequal to itself, into 0.
int32_t truncated(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return int32_t(v);
}

// Expects a magnitude of zero or more. 47.5 gives 47 degrees and 3000 hundredths of a minute.
void degreesAndHundredths(double magnitude, int& degrees, double& hundredths)
{
    degrees = truncated(magnitude);
    hundredths = std::nearbyint((magnitude - degrees) * 60.0 * 100.0);
    // Rounding can reach a full degree: 47.99999 gives 5999.94, rounded to 6000, which must carry
    // to 48 and 0 rather than print as 60 minutes.
    if (hundredths >= 6000.0) {
        ++degrees;
        hundredths -= 6000.0;
    }
}

char at(const std::string& line, size_t i) { return i < line.size() ? line[i] : '\0'; }

// Character 1 is the side, or '-' for no reading, and the next three are the amount: with 'L' as
// the negative side, an 'L' followed by "012" gives -12.
std::optional<int> deviation(const std::string& line, char negative)
{
    if (at(line, 1) == '-')
        return std::nullopt;
    // The start is capped at the line's length because substr throws when it begins past the end;
    // a short line then reads as 0.
    const int n = std::atoi(line.substr(std::min<size_t>(2, line.size()), 3).c_str());
    return at(line, 1) == negative ? -n : n;
}

// Both flags are written on every call, so any character other than 'T' or 'F' clears both.
void setToFrom(const std::string& line, const std::string& instrument)
{
    avSetBool(instrument + "/to-flag", at(line, 1) == 'T');
    avSetBool(instrument + "/from-flag", at(line, 1) == 'F');
}

} // namespace avav400

bool AVAV400Records::open()
{
    if (enabled()) {
        KS_LOG(KS_IO, KS_ALERT, "This shouldn't happen, but the channel is already in use, ignoring");
        return false;
    }
    return AVProtocol::open();
}

// Disables the protocol even when there is no channel to close; that case returns false.
bool AVAV400Records::close()
{
    set_enabled(false);
    return channel() ? channel()->close() : false;
}

void AVAV400Records::beginFrame()
{
    buf[0] = 0x02;
    length = 1;
}

// Appends a record whole or not at all: one that fails to format, exceeds 127 characters or would
// not fit in the frame is left out, never cut short.
void AVAV400Records::record(const char* format, ...)
{
    char text[128];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // One byte stays free for the ETX.
    if (n <= 0 || n >= int(sizeof text) || length + n >= kBufferSize)
        return;
    std::memcpy(buf + length, text, size_t(n));
    length += n;
}

// Relies on the room record() leaves free. The closing zero is not counted in length, so it is not
// sent.
void AVAV400Records::endFrame()
{
    buf[length++] = 0x03;
    buf[length] = 0;
}

// The result reports the write alone; lines that fail to parse do not change it.
bool AVAV400Records::sendFrameAndReadBack()
{
    KSIOChannel* ch = channel();
    if (!ch)
        return false;
    build_message();
    // A frame nobody took (a server socket with no unit connected yet) does not stop the
    // read: reading is what lets a server socket take the unit's connection.
    const bool sent = ch->write(buf, length) != 0;
    if (!sent)
        KS_LOG(KS_IO, KS_WARN, "Error writing data.");
    // The limit keeps a unit that sends without pause from holding up the update.
    for (int i = 0; i < kMaxLinesPerUpdate && readLine() > 0; ++i)
        parse_message();
    return sent;
}

// Returns the next usable line in buf, or the channel's zero or negative result. Overlong lines
// are skipped inside the loop, so callers never see a fragment of one.
int AVAV400Records::readLine()
{
    constexpr int capacity = kBufferSize + 1;
    for (;;) {
        const int n = channel()->readline(buf, capacity);
        if (n <= 0)
            return n;
        const int held = n < capacity ? n : capacity - 1;
        // When the channel reports more bytes than held, the piece counts as incomplete even if
        // the last byte kept is a newline.
        const bool complete = buf[held - 1] == '\n' && held == n;
        // The flag is a member because the rest of a long line may only arrive in a later update;
        // pieces are discarded up to and including the one that ends in a newline.
        if (_droppingLongLine) {
            if (complete)
                _droppingLongLine = false;
            KS_LOG(KS_IO, KS_DEBUG, get_name() << ": dropped the rest of an input line longer than " << kBufferSize
                                               << " bytes");
            continue;
        }
        if (!complete && n >= kBufferSize) {
            // A stream hands out the rest of the line next; a datagram's rest is gone.
            const auto* socket = dynamic_cast<const KSSocket*>(channel());
            _droppingLongLine = !socket || socket->isTcp();
            KS_LOG(KS_IO, KS_DEBUG, get_name() << ": dropped an input line longer than " << kBufferSize << " bytes");
            continue;
        }
        length = held;
        return held;
    }
}

// Stops at the first zero byte but never looks beyond length, so the buffer need not be
// terminated.
std::string AVAV400Records::receivedText() const
{
    const int n = length < 0 ? 0 : (length > kBufferSize ? kBufferSize : length);
    return std::string(buf, strnlen(buf, size_t(n)));
}

bool AVAV400::build_message()
{
    using avav400::finite;
    const double altitude = finite(fdm_state.get_Altitude());
    const double latitude = finite(fdm_state.get_Latitude_deg());
    const double longitude = finite(fdm_state.get_Longitude_deg());
    const double north = finite(avGetDouble("/velocities/speed-north-fps"));
    const double east = finite(avGetDouble("/velocities/speed-east-fps"));
    const float variation = float(finite(avGetDouble("/environment/magnetic-variation-deg")));

    beginFrame();
    record("z%05.0f\r\n", altitude);
    int degrees;
    double hundredths;
    // The sign travels as the hemisphere letter, so only the magnitude is split: -33.9461 is sent
    // as "AS 33 5677".
    avav400::degreesAndHundredths(std::fabs(latitude), degrees, hundredths);
    record("A%c %02d %04.0f\r\n", latitude < 0 ? 'S' : 'N', degrees, hundredths);
    avav400::degreesAndHundredths(std::fabs(longitude), degrees, hundredths);
    record("B%c %03d %04.0f\r\n", longitude < 0 ? 'W' : 'E', degrees, hundredths);

    // atan2(east, north) gives the true track clockwise from north; subtracting the variation
    // makes it magnetic. Due east with 10 degrees of east variation gives 80.
    double track = std::atan2(east, north) * kRadToDeg - double(variation);
    if (track < 0)
        track += 360.0;
    // Adding 360 to a tiny negative track can round to exactly 360, which this brings back to 0.
    if (track >= 360.0)
        track -= 360.0;
    record("C%03.0f\r\n", track);
    double speed = std::sqrt(north * north + east * east) * kFpsToKnots;
    if (speed > 999.0)
        speed = 999.0;
    record("D%03.0f\r\n", speed);
    // Sent in tenths of a degree: 12.3 east becomes "QE123".
    record("Q%c%03.0f\r\n", variation < 0 ? 'W' : 'E', double(std::fabs(variation)) * 10.0);
    record("T---------\r\n");
    record("w01%c\r\n", 'A');
    endFrame();
    return true;
}

bool AVAV400::process()
{
    KSIOChannel* ch = channel();
    if (!ch)
        return false;
    switch (direction()) {
    case AVProtocolDirection::out:
        build_message();
        if (ch->write(buf, length) == 0) {
            KS_LOG(KS_IO, KS_WARN, "Error writing data.");
            return false;
        }
        return true;
    case AVProtocolDirection::in:
        // Takes two lines per cycle; if the first read fails, the second is not tried.
        return readAndParse() && readAndParse();
    default:
        return true;
    }
}

// Only a failed read returns false. A line that does not parse is logged and still counts as read.
bool AVAV400::readAndParse()
{
    if (readLine() <= 0) {
        KS_LOG(KS_IO, KS_ALERT, "Error reading data.");
        return false;
    }
    KS_LOG(KS_IO, KS_ALERT, "Success reading data.");
    if (parse_message())
        KS_LOG(KS_IO, KS_ALERT, "Success parsing data.");
    else
        KS_LOG(KS_IO, KS_ALERT, "Error parsing data.");
    return true;
}

bool AVAV400::parse_message()
{
    KS_LOG(KS_IO, KS_DEBUG, "parse garmin message");
    const std::string text = receivedText();
    KS_LOG(KS_IO, KS_DEBUG, "entire message = " << text);
    size_t begin = 0;
    // Text after the last newline is not parsed. A rejected line ends the loop, but what earlier
    // lines set stays set.
    for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        if (!parseSentence(text.substr(begin, end - begin)))
            return false;
    return true;
}

bool AVAV400::parseSentence(const std::string& line)
{
    KS_LOG(KS_IO, KS_DEBUG, "  input line = " << line);
    // The search skips the first character, so "$GPRMC,..." yields the name "GPRMC".
    const size_t comma = line.find(',', 1);
    if (line.empty() || comma == std::string::npos)
        return false;
    KS_LOG(KS_IO, KS_DEBUG, "  start = " << line.substr(0, 1));
    const std::string sentence = line.substr(1, comma - 1);
    KS_LOG(KS_IO, KS_DEBUG, "  sentence = " << sentence);

    // The fields that end in a comma, up to the count the sentence uses.
    const size_t wanted = sentence == "GPRMC" ? 8 : sentence == "PGRMZ" ? 2 : 0;
    std::vector<std::string> fields;
    // A field counts only when a comma follows it. Other sentence names want no fields, so the
    // loop does not run for them.
    for (size_t at = comma + 1; fields.size() < wanted;) {
        const size_t next = line.find(',', at);
        if (next == std::string::npos)
            break;
        fields.push_back(line.substr(at, next - at));
        at = next + 1;
    }
    const bool whole = fields.size() == wanted;

    if (sentence == "GPRMC") {
        // utc, status, latitude, hemisphere, longitude, hemisphere, speed, course.
        double lat = 0, lon = 0, speed = 0, course = 0;
        const size_t n = fields.size();
        // All numbers are checked before any is applied, so one garbled field leaves the flight
        // model untouched. An angle is read only when its hemisphere field is there too.
        if ((n > 3 && !avnmea::angle(fields[2], 2, lat)) || (n > 5 && !avnmea::angle(fields[4], 3, lon)) ||
            (n > 6 && !avnmea::number(fields[6], speed)) || (n > 7 && !avnmea::number(fields[7], course))) {
            KS_LOG(KS_IO, KS_DEBUG, get_name() << ": dropped a GPRMC sentence with a garbled field: " << line);
            return true;
        }
        if (n > 0)
            KS_LOG(KS_IO, KS_DEBUG, "  utc = " << fields[0]);
        if (n > 1)
            KS_LOG(KS_IO, KS_DEBUG, "  junk = " << fields[1]);
        if (n > 3) {
            if (fields[3] == "S")
                lat = -lat;
            KS_LOG(KS_IO, KS_DEBUG, "  lat = " << lat);
            fdm_state.set_Latitude(lat * kDegToRad);
        }
        if (n > 5) {
            if (fields[5] == "W")
                lon = -lon;
            KS_LOG(KS_IO, KS_DEBUG, "  lon = " << lon);
            fdm_state.set_Longitude(lon * kDegToRad);
        }
        if (n > 6) {
            KS_LOG(KS_IO, KS_DEBUG, "  speed = " << speed);
            fdm_state.set_V_calibrated_kts(speed);
        }
        if (n > 7) {
            KS_LOG(KS_IO, KS_DEBUG, "  heading = " << course);
            // Only the heading is new; roll and pitch are read back in degrees and passed on
            // unchanged in radians.
            fdm_state.set_Euler_Angles(fdm_state.get_Phi_deg() * kDegToRad, fdm_state.get_Theta_deg() * kDegToRad,
                                       course * kDegToRad);
        }
        // A sentence that ends early has its available fields applied but is still reported as
        // failed.
        return whole;
    }
    if (sentence == "PGRMZ") {
        if (!whole)
            return false;
        double altitude = 0;
        if (!avnmea::number(fields[0], altitude)) {
            KS_LOG(KS_IO, KS_DEBUG, get_name() << ": dropped a PGRMZ sentence with a garbled altitude: " << line);
            return true;
        }
        // Any unit other than feet is taken as metres: 1000 becomes about 3280.8.
        if (fields[1] != "F" && fields[1] != "f")
            altitude *= kMetresToFeet;
        KS_LOG(KS_IO, KS_DEBUG, " altitude  = " << altitude);
        fdm_state.set_Altitude(altitude);
        return true;
    }
    // Other sentence types are accepted and ignored, so the lines after them are still parsed.
    return true;
}
