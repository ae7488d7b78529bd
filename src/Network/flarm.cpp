/*
 * Turns the simulator's AI aircraft into FLARM traffic sentences and answers configuration
 * requests from a connected program. build_message() first lets the parent class build its
 * sentences, then at most once per second of updates scans the aircraft through the nodes that
 * heldAircraft() and keepCurrent() look after, formats them with trafficLine() and statusLine()
 * and passes them to append_sentence(). parse_sentence() handles the other direction: its answers
 * go out the same way, and an accepted NMEAOUT value changes traffic_flags, which decides what
 * later scans send.
 */
#include "src/Network/flarm.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/option_services.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr double kDegToRad = 3.141592653589793 / 180.0;
constexpr double kMetresPerDegreeLatitude = 110946.26070470852;
// Length of a degree at the equator; relativePosition() shrinks it by the cosine of the latitude.
constexpr double kMetresPerDegreeLongitude = 111319.51343870879;
constexpr double kFeetToMetres = 0.3048;
constexpr double kKnotsToMps = 0.5144444444444445;


// Truncation towards zero held to the range of int, so out-of-range AI values give the
// nearest end instead of undefined behaviour.
int truncated(double v)
{
    // NaN would pass both range tests below and reach the cast, so it is answered first. Ordinary
    // values lose their fraction: 2.9 gives 2 and -2.9 gives -2.
    if (std::isnan(v))
        return 0;
    if (v >= double(INT_MAX))
        return INT_MAX;
    if (v <= double(INT_MIN))
        return INT_MIN;
    return int(v);
}

// The longest line the fast writers below can make, with room to spare: every field at its
// widest (ten digits, or a sign and ten), which is far below a sentence's capacity.
constexpr size_t kLongestLine = 128;

// Writes a line's fields one after the other; the caller has made sure they fit.
class LineWriter
{
public:
    explicit LineWriter(char* out) : _begin(out), _at(out) {}
    LineWriter& operator<<(std::string_view text)
    {
        std::memcpy(_at, text.data(), text.size());
        _at += text.size();
        return *this;
    }
    LineWriter& operator<<(unsigned v) { return number(v); }
    LineWriter& operator<<(int v) { return number(v); }
    // "%06X": upper-case hexadecimal, at least six digits with leading zeros.
    LineWriter& hex6(unsigned v)
    {
        static const char kHex[] = "0123456789ABCDEF";
        int digits = 6;
        // Goes past six digits only when the value needs it: 0xAB comes out as 0000AB, while
        // 0x1234567 still has a 1 left after a shift by 24 and gets seven digits. The limit of
        // eight keeps the shift below 32, where it would be undefined for a 32-bit value.
        while (digits < 8 && (v >> (4 * digits)) != 0)
            ++digits;
        for (int i = digits - 1; i >= 0; --i)
            *_at++ = kHex[(v >> (4 * i)) & 15];
        return *this;
    }
    // "%.0f" of a value below 1e15 in magnitude (so a few digits): std::to_chars rounds as
    // printf does (to nearest, ties to even) and keeps the sign of a negative value that
    // rounds to zero ("-0").
    LineWriter& wholeNumber(double v)
    {
        // Twenty characters cover the widest value allowed here, a sign and fifteen digits;
        // snprintf takes over should to_chars report an error.
        const std::to_chars_result r = std::to_chars(_at, _at + 20, v, std::chars_format::fixed, 0);
        if (r.ec == std::errc()) {
            _at = r.ptr;
            return *this;
        }
        char text[32];
        const int n = std::snprintf(text, sizeof text, "%.0f", v);
        return *this << std::string_view(text, n < 0 ? 0 : std::min(size_t(n), sizeof text - 1));
    }
    // Ends the text with its zero; its length.
    size_t finish()
    {
        *_at = 0;
        return size_t(_at - _begin);
    }

private:
    template <typename T>
    LineWriter& number(T v)
    {
        // Eleven characters hold the widest int, "-2147483648", so the conversion cannot run out
        // of room and its error code needs no test.
        _at = std::to_chars(_at, _at + 11, v).ptr; // "%u" and "%i" write the same digits
        return *this;
    }
    char* _begin;
    char* _at;
};

// What snprintf wrote into `capacity` characters, as a length.
size_t writtenLength(int n, size_t capacity)
{
    // snprintf returns the length it wanted, not what it stored: 90 wanted in a capacity of 80
    // gives 79. The capacity must be at least 1, or the subtraction wraps around.
    return n < 0 ? 0 : std::min(size_t(n), capacity - 1);
}

double doubleOf(const KSPropertyNode* node, double defaultValue)
{
    // Accepts the null leaves of a HeldAircraft, so the scan can read a value without testing
    // whether the aircraft has it.
    return node ? node->getDoubleValue() : defaultValue;
}

int intOf(const KSPropertyNode* node, int defaultValue)
{
    return node ? node->getIntValue() : defaultValue;
}

} // namespace

// The configuration sits at a fixed place in the property tree, so values set there earlier
// survive construction. A key has to exist there for configRequest() to find it, because that
// method does not create missing ones; a new key therefore needs its default in this list.
AVFlarm::AVFlarm()
{
    metric = false;
    altitude_sentence = 1;
    reads_per_update = 20;
    allow_bidirectional = true;
    config = avGetNode("/sim/flarm/config", true);
    setDefault("ACFT", 9);
    setDefault("ADDWP", "");
    setDefault("BAUD", 5);
    setDefault("CFLAGS", 0);
    setDefault("COMPID", "");
    setDefault("COMPCLASS", "");
    setDefault("COPIL", "");
    setDefault("GLIDERID", "");
    setDefault("GLIDERTYPE", "");
    setDefault("ID", "0");
    setDefault("LOGINT", 2);
    setDefault("NEWTASK", "");
    setDefault("NMEAOUT", 1);
    setDefault("NOTRACK", 0);
    setDefault("PILOT", "Aerovane Pilot");
    setDefault("PRIV", 0);
    setDefault("RANGE", 25500);
    setDefault("THRE", 2);
    setDefault("UI", 0);
}

AVFlarm::~AVFlarm() = default;

void AVFlarm::setDefault(const char* key, const char* text)
{
    if (!config)
        return;
    // The child is created if missing, and hasValue() then tells a fresh node from one that was
    // already given a value.
    KSPropertyNode* child = config->getChild(key, 0, true);
    if (!child->hasValue())
        child->setStringValue(text);
}

void AVFlarm::setDefault(const char* key, int value)
{
    if (!config)
        return;
    KSPropertyNode* child = config->getChild(key, 0, true);
    if (!child->hasValue())
        child->setIntValue(value);
}

void AVFlarm::relativePosition(double ownLatDeg, double ownLonDeg, double latDeg, double lonDeg, double& north,
                               double& east)
{
    // Each degree of latitude counts the same, while a degree of longitude shrinks towards the
    // poles: 0.1 degrees north is about 11095 m, and 0.1 degrees east at latitude 60, where the
    // cosine is 0.5, is about 5566 m.
    north = (latDeg - ownLatDeg) * kMetresPerDegreeLatitude;
    east = std::fabs(std::cos(ownLatDeg * kDegToRad)) * kMetresPerDegreeLongitude * (lonDeg - ownLonDeg);
}

size_t AVFlarm::trafficLine(char* out, size_t capacity, const Traffic& t)
{
    // LineWriter does not check for room, so a short buffer goes to snprintf, which cuts the line
    // to fit. Both branches must give the same text: a field changed in one has to change in the
    // other.
    if (capacity < kLongestLine)
        return writtenLength(std::snprintf(out, capacity, "$PFLAA,%u,%i,%i,%i,2,%06X,%u,,%i,%i,%u", t.level, t.north,
                                           t.east, t.vertical, t.id, t.track, t.speed, t.climb, 9u),
                             capacity);
    LineWriter line(out);
    line << "$PFLAA," << t.level << "," << t.north << "," << t.east << "," << t.vertical << ",2,";
    line.hex6(t.id) << "," << t.track << ",," << t.speed << "," << t.climb << ",9";
    return line.finish();
}

size_t AVFlarm::statusLine(char* out, size_t capacity, unsigned count, unsigned level, double bearing,
                           unsigned alarm, int vertical, unsigned distance)
{
    // wholeNumber() takes magnitudes below 1e15, so any other bearing uses the snprintf path, as a
    // short buffer does.
    if (capacity < kLongestLine || !(std::fabs(bearing) < 1e15)) // NaN and the infinities too
        return writtenLength(std::snprintf(out, capacity, "$PFLAU,%u,1,1,1,%u,%.0f,%u,%i,%u", count, level, bearing,
                                           alarm, vertical, distance),
                             capacity);
    LineWriter line(out);
    line << "$PFLAU," << count << ",1,1,1," << level << ",";
    line.wholeNumber(bearing) << "," << alarm << "," << vertical << "," << distance;
    return line.finish();
}

void AVFlarm::keepCurrent(HeldAircraft& h)
{
    // A missing group counts as current, because its later creation would move the count of the
    // aircraft node itself, which is compared too.
    const auto current = [](const HeldGroup& g) { return !g.node || g.node->textChanges() == g.changes; };
    if (h.ai->textChanges() == h.changes && current(h.position) && current(h.velocities) && current(h.tcas) &&
        current(h.orientation))
        return;
    const auto group = [&h](const char* name) {
        const KSPropertyNode* node = h.ai->getChild(name);
        return HeldGroup{node, node ? node->textChanges() : 0};
    };
    const auto leaf = [](const HeldGroup& g, const char* name) { return g.node ? g.node->getChild(name) : nullptr; };
    h.changes = h.ai->textChanges();
    h.position = group("position");
    h.velocities = group("velocities");
    h.tcas = group("tcas");
    h.orientation = group("orientation");
    // The leaves are looked up in the groups found just above, so this part must come after them.
    // A missing group gives null leaves.
    h.latitude = leaf(h.position, "latitude-deg");
    h.longitude = leaf(h.position, "longitude-deg");
    h.altitude = leaf(h.position, "altitude-ft");
    h.airspeed = leaf(h.velocities, "true-airspeed-kt");
    h.climb = leaf(h.velocities, "vertical-speed-fps");
    h.threat = leaf(h.tcas, "threat-level");
    h.heading = leaf(h.orientation, "true-heading-deg");
    h.id = h.ai->getChild("id");
}

std::vector<AVFlarm::HeldAircraft>& AVFlarm::heldAircraft(KSPropertyNode* models)
{
    // The held pointers do not keep their nodes alive, so they may be used only while the list
    // they came from is unchanged. Adding or removing an aircraft moves the count, and the list is
    // rebuilt before an old pointer is read.
    if (models != held_models.get() || models->textChanges() != held_models_changes) {
        held.clear();
        for (const KSPropertyNode* ai : models->childrenNamed("aircraft")) {
            HeldAircraft h;
            h.ai = ai;
            // A count that cannot match the present one, which makes keepCurrent() look up the
            // child nodes.
            h.changes = ai->textChanges() + 1; // found on first use
            held.push_back(h);
        }
        held_models = models;
        held_models_changes = models->textChanges();
    }
    return held;
}

bool AVFlarm::build_message()
{
    AVGarmin::build_message();
    // The unsigned 32-bit difference stays right when the counter wraps: from 4294967295 to 4 it
    // is 5, which at 5 Hz is one second.
    const double since = double(uint32_t(process_count - last_report_count)) / rate_hz();
    if (since < 1)
        return true;
    last_report_count = process_count;
    const double ownLat = fdm_state.get_Latitude_deg();
    const double ownLon = fdm_state.get_Longitude_deg();
    const double ownAlt = fdm_state.get_Altitude();

    unsigned count = 0;
    // Stays at -1 until an aircraft is in range; the status part below tests for that.
    int nearestLevel = -1;
    int nearestVertical = 0;
    double nearestLat = 0;
    double nearestLon = 0;
    double nearestSquared = 9.9e10;
    char sentence[kSentenceCapacity];

    // Value 2 switches on the scan with its PFLAA lines, value 1 the PFLAU status, which uses the
    // count and the nearest aircraft found by the scan. setOutputMode() sets both or clears both.
    if (traffic_flags & 2) {
        KSPropertyNode* models = avGetNode("/ai/models", true);
        const int range = config ? config->getIntValue("RANGE", 25500) : 25500;
        // Widened before multiplying, since the square of 46341 already overflows an int.
        const double rangeSquared = double(range) * double(range);
        // The scan only reads values: nothing in it changes the lists the held nodes came from.
        for (HeldAircraft& ai : heldAircraft(models)) {
            // Has to run before any leaf is read, as the held leaves may belong to nodes that are
            // gone.
            keepCurrent(ai);
            if (ai.ai->nChildren() == 0)
                continue;
            const double tas = doubleOf(ai.airspeed, 0.0);
            // -99 stands for an aircraft without a threat level. It then gets level 0 if it moves
            // faster than 1 kt and -1 otherwise, and negative levels are left out, so a parked
            // aircraft is not reported.
            int level = intOf(ai.threat, -99);
            if (level == -99)
                level = tas > 1 ? 0 : -1;
            if (level < 0)
                continue;
            const double lat = doubleOf(ai.latitude, 0.0);
            const double lon = doubleOf(ai.longitude, 0.0);
            double north = 0;
            double east = 0;
            relativePosition(ownLat, ownLon, lat, lon, north, east);
            const double squared = north * north + east * east;
            // Written as a negated comparison so that a NaN position is skipped as well. The limit
            // itself is outside: with the default range, an aircraft at 25499 m counts and one at
            // 25500 m does not.
            if (!(rangeSquared > squared))
                continue;
            ++count;
            // Both altitudes are in feet, and the result is in whole metres: 1000 ft above gives
            // 304, the same below gives -304.
            const int vertical = truncated((doubleOf(ai.altitude, 0.0) - ownAlt) * kFeetToMetres);
            Traffic t;
            t.level = unsigned(level);
            t.north = truncated(north);
            t.east = truncated(east);
            t.vertical = vertical;
            // Keeps 24 bits so that the identifier always fills exactly six hexadecimal digits; -1
            // becomes FFFFFF.
            t.id = unsigned(intOf(ai.id, 0)) & 0xFFFFFFu;
            t.track = unsigned(truncated(doubleOf(ai.heading, 0.0)));
            // Knots to whole metres per second: 100 kt is 51.4 and is sent as 51.
            t.speed = truncated(tas * kKnotsToMps);
            t.climb = truncated(doubleOf(ai.climb, 0.0) * kFeetToMetres);
            append_sentence(sentence, trafficLine(sentence, sizeof sentence, t), sizeof sentence);
            // Comparing squares spares the root. At equal distance the aircraft met first stays
            // the nearest.
            if (squared < nearestSquared) {
                nearestLevel = level;
                nearestVertical = vertical;
                nearestLat = lat;
                nearestLon = lon;
                nearestSquared = squared;
            }
        }
    }

    if (traffic_flags & 1) {
        if (nearestLevel < 0) {
            // With nobody in range the level and alarm are 0, while bearing, vertical offset and
            // distance stay empty.
            std::snprintf(sentence, sizeof sentence, "$PFLAU,%u,1,1,1,0,,0,,", count);
        } else {
            double course = 0;
            double reverse = 0;
            double distance = 0;
            // The bearing and distance sent come from this calculation; the flat offsets above
            // served only for the range test and for picking the nearest.
            KSGeodesy::inverse(KSGeod::fromDeg(ownLon, ownLat), KSGeod::fromDeg(nearestLon, nearestLat), course, reverse,
                               distance);
            // Bearing relative to the nose, brought into -180 up to but not including 180: course
            // 350 with heading 10 gives 340 and then -20.
            double bearing = course - fdm_state.get_Psi_deg();
            if (!std::isfinite(bearing))
                bearing = 0;
            // Leaves a value within one turn, so the loops below run at most once even for a huge
            // heading.
            bearing = std::fmod(bearing, 360.0);
            while (bearing >= 180)
                bearing -= 360;
            while (bearing < -180)
                bearing += 360;
            // Levels above 2 share alarm type 2, while the level field itself carries the
            // unchanged value.
            const unsigned alarmType = nearestLevel >= 2 ? 2u : nearestLevel == 1 ? 1u : 0u;
            append_sentence(sentence,
                            statusLine(sentence, sizeof sentence, count, unsigned(nearestLevel), bearing, alarmType,
                                       nearestVertical, unsigned(truncated(distance))),
                            sizeof sentence);
            // The sentence has already been appended with its known length; going on would append
            // it a second time below.
            return true;
        }
        append_sentence(sentence, sizeof sentence);
    }
    return true;
}

void AVFlarm::reply(const std::string& text)
{
    char sentence[kSentenceCapacity];
    // The "%s" keeps percent signs in a configuration value from being read as conversions, and
    // text beyond the capacity is cut.
    std::snprintf(sentence, sizeof sentence, "%s", text.c_str());
    append_sentence(sentence, sizeof sentence);
}

bool AVFlarm::setOutputMode(const std::string& field)
{
    // The integer part's remainder by 10, sign kept, worked in doubles so that no text
    // can overflow an integer.
    const double mode = std::fmod(std::trunc(std::atof(field.c_str())), 10.0);
    // Only the last digit of the whole part counts: "41" selects mode 1 and "62" mode 2. Text that
    // is not a number reads as 0 and selects mode 0, while "-1", or an infinity, whose remainder
    // is NaN, matches no mode and is refused.
    if (mode == 0) {
        altitude_sentence = 0;
        traffic_flags = 0;
        sentence_mask = 0;
    } else if (mode == 1) {
        sentence_mask = 7;
        altitude_sentence = 1;
        traffic_flags = 3;
    } else if (mode == 2) {
        sentence_mask = 7;
        altitude_sentence = 1;
        traffic_flags = 0;
    } else if (mode == 3) {
        altitude_sentence = 1;
        traffic_flags = 3;
        sentence_mask = 0;
    } else {
        return false;
    }
    return true;
}

void AVFlarm::configRequest(const std::vector<std::string>& tokens)
{
    KS_LOG(KS_IO, KS_DEBUG, "  PFLAC config request = " + tokens[1]);
    KS_LOG(KS_IO, KS_DEBUG, "  PFLAC config request = " + tokens[2]);
    const std::string& key = tokens[2];
    // Looked up without creating, so an unknown key is answered with ERROR and leaves no node
    // behind.
    KSPropertyNode* child = config && !key.empty() ? config->getChild(key, 0, false) : nullptr;
    if (!child) {
        reply("$PFLAC,A,ERROR");
        return;
    }
    if (tokens[1] == "R") {
        reply("$PFLAC,A," + key + "," + child->getStringValue());
        return;
    }
    if (tokens[1] != "S") {
        reply("$PFLAC,A,ERROR");
        return;
    }
    if (tokens.size() < 4)
        return;
    // The mode is applied before the value is stored, so a refused mode leaves the stored
    // configuration as it was.
    if (key == "NMEAOUT" && !setOutputMode(tokens[3])) {
        reply("$PFLAC,A,ERROR");
        return;
    }
    child->setStringValue(tokens[3]);
    // The answer reads the value back from the node instead of echoing the request.
    reply("$PFLAC,A," + key + "," + child->getStringValue());
}

void AVFlarm::parse_sentence(const std::vector<std::string>& tokens)
{
    const std::string& name = tokens[0];
    if (name == "PFLAE") {
        KS_LOG(KS_IO, KS_DEBUG, "  PFLAE request = " + tokens[1]);
        if (tokens[1] == "R") {
            reply("$PFLAE,A,0,0");
            KS_LOG(KS_IO, KS_DEBUG, "  PFLAE reply= " + out_buffer);
        }
    } else if (name == "PFLAV") {
        KS_LOG(KS_IO, KS_DEBUG, "  PFLAV version request = " + tokens[1]);
        if (tokens[1] == "R") {
            reply("$PFLAV,A,2.00,6.00,");
            KS_LOG(KS_IO, KS_DEBUG, "  PFLAV reply= " + out_buffer);
        }
    } else if (name == "PFLAS") {
        KS_LOG(KS_IO, KS_DEBUG, "  PFLAS status/debug request = " + tokens[1]);
        if (tokens[1] == "R") {
            const std::string rule(42, '-');
            const std::string banner = rule + "\r\nAerovane " + avReleaseVersion() + "\r\nRevision   " +
                                       avBuildRevision() + "\r\n" + rule + "\r\n";
            // The banner has several lines, so it goes straight to the buffer; reply() handles a
            // single sentence and would cut it at the sentence capacity.
            out_buffer += banner;
            KS_LOG(KS_IO, KS_DEBUG, "  PFLAS reply = " + banner);
        }
    } else if (name == "PFLAC") {
        // configRequest() reads tokens[1] and tokens[2] unchecked and depends on this test.
        if (tokens.size() >= 3)
            configRequest(tokens);
    } else {
        KS_LOG(KS_IO, KS_DEBUG, "  Unsupported message = " + name);
    }
}
