/*
 * Decodes a METAR weather report into the fields of KSMetar and writes them out as readable text.
 * The constructor normalises the report and then calls the scan functions in the order in which
 * the groups appear; they share the cursor _pos, move it past what they recognise and mostly put
 * it back when a group does not fit. _grpcount tallies recognised groups and decides at the end
 * whether the report is complete. Values not reported hold KSMetarNaN, a marker compared with ==,
 * so it must not be a true NaN. getDescription reads the finished fields and formats them through
 * Writer, which handles the column layout.
 */
#include "keelson/weather/metar.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/math/random.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace {

// A code and its wording. The codes are string literals, so id.data() is also a terminated C
// string, which scanSkyCondition relies on when it stores a cloud type.
struct Token {
    std::string_view id;
    const char* text;
};

const Token kSpecial[] = {{"NSW", "no significant weather"}};
const Token kDescription[] = {{"SH", "showers of"}, {"TS", "thunderstorm with"}, {"BC", "patches of"},
                              {"BL", "blowing"},    {"DR", "low drifting"},      {"FZ", "freezing"},
                              {"MI", "shallow"},    {"PR", "partial"}};
const Token kPhenomenon[] = {
    {"DZ", "drizzle"}, {"GR", "hail"}, {"GS", "small hail and/or snow pellets"}, {"IC", "ice crystals"},
    {"PE", "ice pellets"}, {"RA", "rain"}, {"SG", "snow grains"}, {"SN", "snow"}, {"UP", "unknown precipitation"},
    {"BR", "mist"}, {"DU", "widespread dust"}, {"FG", "fog"}, {"FGBR", "fog bank"}, {"FU", "smoke"}, {"HZ", "haze"},
    {"PY", "spray"}, {"SA", "sand"}, {"VA", "volcanic ash"}, {"DS", "duststorm"},
    {"FC", "funnel cloud/tornado waterspout"}, {"PO", "well-developed dust/sand whirls"}, {"SQ", "squalls"},
    {"SS", "sandstorm"}, {"UP", "unknown"}};
const Token kCloudTypes[] = {
    {"AC", "altocumulus"}, {"ACC", "altocumulus castellanus"}, {"ACSL", "altocumulus standing lenticular"},
    {"AS", "altostratus"}, {"CB", "cumulonimbus"}, {"CBMAM", "cumulonimbus mammatus"}, {"CC", "cirrocumulus"},
    {"CCSL", "cirrocumulus standing lenticular"}, {"CI", "cirrus"}, {"CS", "cirrostratus"}, {"CU", "cumulus"},
    {"CUFRA", "cumulus fractus"}, {"NS", "nimbostratus"}, {"SAC", "stratoaltocumulus"}, {"SC", "stratocumulus"},
    {"SCSL", "stratocumulus standing lenticular"}, {"ST", "stratus"}, {"STFRA", "stratus fractus"},
    {"TCU", "towering cumulus"}};
const Token kColors[] = {{"BLU", "Blue"}, {"WHT", "White"}, {"GRN", "Green"},
                         {"YLO", "Yellow"}, {"AMB", "Amber"}, {"RED", "Red"}};

struct TableRef {
    const Token* rows;
    int count;
};
// Takes the row count from the array type, so rows can be added without updating a number.
template <size_t N>
constexpr TableRef ref(const Token (&t)[N])
{
    return {t, int(N)};
}
// Indexed by the enum below, so both must keep the same order.
const TableRef kTables[] = {ref(kSpecial), ref(kDescription), ref(kPhenomenon), ref(kCloudTypes), ref(kColors)};
enum { T_SPECIAL, T_DESCRIPTION, T_PHENOMENON, T_CLOUD, T_COLOR };

// Indexed by the deposit digit 0 to 9 of a runway report, so it needs ten entries in this order.
const char* kDeposit[] = {"clear and dry", "damp", "wet or puddles", "frost", "dry snow",
                          "wet snow", "slush", "ice", "compacted snow", "frozen ridges"};
// Sixteen sectors of 22.5 degrees clockwise from north, indexed by compassName.
const char* kCompass[] = {"N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE",
                          "S", "SSW", "SW", "WSW", "W", "WNW", "NW", "NNW"};

// The end of the text counts as a boundary. The cast matters because isspace is undefined for
// negative char values.
bool isBoundaryChar(char c)
{
    return c == '\0' || std::isspace(static_cast<unsigned char>(c));
}

// A NUL in s differs from the prefix character it is compared with, so the loop does not run past
// the end of a shorter text.
bool startsWith(const char* s, const char* prefix)
{
    while (*prefix)
        if (*s++ != *prefix++)
            return false;
    return true;
}

// A report's own random source: the same text gives the same draws, and nobody else's
// sequence is disturbed.
uint32_t textSeed(const std::string& text)
{
    // The FNV-1a hash; the unsigned multiplication wraps by definition, so the seed is the same on
    // each platform.
    uint32_t h = 2166136261u;
    for (unsigned char c : text)
        h = (h ^ c) * 16777619u;
    return h;
}

} // namespace

// Replaces the distance in any case; -1 for one of the others means "leave as it is". Direction -1
// can therefore not be restored through this call.
void KSVisibilityGroup::set(double dist, int dir, int mod, int tend)
{
    _distance = dist;
    if (dir != -1)
        _direction = dir;
    if (mod != -1)
        _modifier = mod;
    if (tend != -1)
        _tendency = tend;
}

// As above, coverage -1 keeps the present value.
void KSCloudGroup::set(double alt, int cov)
{
    _altitude = alt;
    if (cov != -1)
        _coverage = cov;
}

// The index is the coverage number scanSkyCondition stores: 1 for few up to 4 for overcast. The
// comparison is case-sensitive, and an unknown name gives -1.
int KSMetar::coverageFromName(const std::string& name)
{
    static const char* names[] = {"clear", "few", "scattered", "broken", "overcast"};
    for (int i = 0; i < 5; ++i)
        if (name == names[i])
            return i;
    return -1;
}

KSMetar::KSMetar(const std::string& m)
{
    // Normalise: squeeze runs of spaces (from the second character on), drop trailing white
    // space, and end with exactly one space so every group is followed by a boundary.
    // Most reports have no run of spaces: they are copied whole.
    std::string d;
    d.reserve(m.size() + 1);
    if (m.find("  ") == std::string::npos) {
        d = m;
    } else {
        for (size_t i = 0; i < m.size(); ++i) {
            if (i > 0 && m[i] == ' ' && !d.empty() && d.back() == ' ')
                continue;
            d += m[i];
        }
    }
    while (!d.empty() && std::isspace(static_cast<unsigned char>(d.back())))
        d.pop_back();
    d += ' ';
    _data = std::move(d);

    // A report gives the day but neither month nor year. Without a date line in front of it, these
    // come from today's UTC date; the day is set by scanDate further down.
    if (!scanPreambleDate())
        useCurrentDate();
    scanPreambleTime();
    scanType();
    // Station and time are the two groups a report cannot do without. The other scan functions may
    // find nothing, and their results are ignored here.
    if (!scanId() || !scanDate())
        throw ks_io_exception("metar data bogus ", ks_location(m));
    scanModifier();
    scanWind();
    scanVariability();
    // The loops take groups that may occur several times. Each ends at the first text its function
    // does not accept, and that text is left for the next one.
    while (scanVisibility()) {
    }
    while (scanRwyVisRange()) {
    }
    while (scanWeather()) {
    }
    while (scanSkyCondition()) {
    }
    scanTemperature();
    scanPressure();
    // Cloud groups are tried again here, since some reports put them after temperature and
    // pressure.
    while (scanSkyCondition()) {
    }
    while (scanRunwayReport()) {
    }
    scanWindShear();
    while (scanColorState()) {
    }
    scanTrendForecast();
    while (scanRunwayReport()) {
    }
    scanRemainder();
    scanRemark();
    // Station and time count for two, so two more are needed: "METAR", the identifier, the time
    // and a wind group are just enough.
    if (_grpcount < 4)
        throw ks_io_exception("metar data incomplete ", ks_location(m));
}

void KSMetar::useCurrentDate()
{
    // The month changes only at midnight UTC: the calendar is worked out once a day per thread.
    struct Today {
        // Start after end makes an empty interval, so the first call in each thread works out the
        // date.
        std::time_t start = 1, end = 0;
        int year = 0, month = 0;
    };
    thread_local Today today;
    const std::time_t now = std::time(nullptr);
    // The lower bound also catches a clock that has been set back past midnight.
    if (now < today.start || now >= today.end) {
        std::tm utc {};
        gmtime_r(&now, &utc);
        today.year = utc.tm_year + 1900;
        today.month = utc.tm_mon + 1;
        // Takes the time of day off now to reach midnight: at 13:50:20 that is 13*3600 + 50*60 +
        // 20 = 49820 seconds.
        today.start = now - (utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec);
        today.end = today.start + 86400;
    }
    _year = today.year;
    _month = today.month;
}

// Reads between min and max digits at the cursor, exactly min when max is left out. Returns how
// many it took, or 0 with the cursor and *num untouched, so a caller that has consumed nothing
// else needs no reset. Digits beyond max stay for the next scan: with min 3, "27015" gives 270 and
// leaves "15".
int KSMetar::scanNumber(int* num, int min, int max)
{
    if (!max)
        max = min;
    int value = 0, i = 0;
    while (i < max && std::isdigit(static_cast<unsigned char>(ch(size_t(i))))) {
        value = value * 10 + (ch(size_t(i)) - '0');
        ++i;
    }
    if (i < min)
        return 0;
    *num = value;
    _pos += size_t(i);
    return i;
}

// For a group that is well formed but holds impossible values. The cursor stays behind it, so
// later groups can still be read, while the text goes to _dropped. The false return tells the
// caller that nothing was stored, and the group is not counted.
bool KSMetar::dropGroup(size_t start)
{
    std::string group = _data.substr(start, _pos - start);
    while (!group.empty() && std::isspace(static_cast<unsigned char>(group.back())))
        group.pop_back();
    _dropped.push_back(std::move(group));
    return false;
}

// Succeeds at the end of the text too, without moving. Otherwise it takes the whole run of white
// space, leaving the cursor on the first character of the next group.
bool KSMetar::scanBoundary()
{
    if (!isBoundaryChar(ch()))
        return false;
    while (_pos < _data.size() && std::isspace(static_cast<unsigned char>(_data[_pos])))
        ++_pos;
    return true;
}

// Finds the longest code that starts at the cursor, so "ACSL" is not taken for "AC" nor "FGBR" for
// "FG". No boundary is asked for after it, which lets scanWeather split "TSRA" into two codes.
// Returns -1 with the cursor unmoved when nothing fits.
int KSMetar::scanTableIndex(int table)
{
    const TableRef& t = kTables[table];
    int best = -1;
    size_t bestLength = 0;
    // The text ends in a NUL that no code holds, so a comparison stops at its end.
    const char* rest = at();
    for (int i = 0; i < t.count; ++i) {
        const std::string_view id = t.rows[i].id;
        // Skips codes that could not beat the best match so far. On equal length the earlier row
        // stays.
        if (id[0] != rest[0] || id.size() <= bestLength)
            continue;
        size_t k = 1;
        while (k < id.size() && rest[k] == id[k])
            ++k;
        if (k == id.size()) {
            best = i;
            bestLength = k;
        }
    }
    if (best >= 0)
        _pos += bestLength;
    return best;
}

// Reads an optional "2024/03/09" in front of the report. The comma expressions step over each
// slash in the middle of the condition, so a failure at any point ends in the one reset below. The
// group does not count towards _grpcount.
bool KSMetar::scanPreambleDate()
{
    const size_t start = _pos;
    int year, month, day;
    if (!scanNumber(&year, 4) || ch() != '/' || (++_pos, !scanNumber(&month, 2)) || ch() != '/'
        || (++_pos, !scanNumber(&day, 2)) || !scanBoundary()) {
        _pos = start;
        return false;
    }
    _year = year;
    _month = month;
    _day = day;
    return true;
}

// An "HH:MM" in front of the report. scanDate later replaces both values with those of the report
// itself.
bool KSMetar::scanPreambleTime()
{
    const size_t start = _pos;
    int hour, minute;
    if (!scanNumber(&hour, 2) || ch() != ':' || (++_pos, !scanNumber(&minute, 2)) || !scanBoundary()) {
        _pos = start;
        return false;
    }
    _hour = hour;
    _minute = minute;
    return true;
}

bool KSMetar::scanType()
{
    // The blank is part of the comparison, so the six characters cover the boundary as well.
    if (startsWith(at(), "METAR ") || startsWith(at(), "SPECI ")) {
        _pos += 6;
        ++_grpcount;
        return true;
    }
    return false;
}

// Looks ahead at all five characters before moving, so there is nothing to undo on failure. The
// identifier must be exactly four letters or digits.
bool KSMetar::scanId()
{
    for (int i = 0; i < 4; ++i)
        if (!std::isalnum(static_cast<unsigned char>(ch(size_t(i)))))
            return false;
    if (!isBoundaryChar(ch(4)))
        return false;
    for (int i = 0; i < 4; ++i)
        _icao[i] = ch(size_t(i));
    _icao[4] = '\0';
    _pos += 4;
    scanBoundary();
    ++_grpcount;
    return true;
}

// "121350Z" is day 12 at 13:50 UTC. It overrides the day and time of a preamble.
bool KSMetar::scanDate()
{
    const size_t start = _pos;
    int day, hour, minute;
    if (!scanNumber(&day, 2) || !scanNumber(&hour, 2) || !scanNumber(&minute, 2) || ch() != 'Z'
        || (++_pos, !scanBoundary())) {
        _pos = start;
        return false;
    }
    _day = day;
    _hour = hour;
    _minute = minute;
    ++_grpcount;
    return true;
}

bool KSMetar::scanModifier()
{
    const size_t start = _pos;
    int type;
    if (startsWith(at(), "NIL")) {
        // Nothing follows a missing report: the cursor goes to the end, so the later scans find no
        // text. The group is not counted, so type, station and time alone still leave the report
        // incomplete.
        _pos = _data.size();
        return true;
    }
    if (startsWith(at(), "AUTO")) {
        _pos += 4;
        type = AUTO;
    } else if (startsWith(at(), "COR")) {
        _pos += 3;
        type = COR;
    } else if (startsWith(at(), "RTD")) {
        _pos += 3;
        type = RTD;
    } else {
        return false;
    }
    if (!scanBoundary()) {
        _pos = start;
        return false;
    }
    _report_type = type;
    ++_grpcount;
    return true;
}

// "27015G25KT" gives direction 270, speed 15 * 0.5144 = 7.72 m/s and gusts of 12.86 m/s. The
// fields are written after the whole group has been accepted, so a rejected one leaves no trace.
bool KSMetar::scanWind()
{
    const size_t start = _pos;
    auto reject = [&] {
        _pos = start;
        return false;
    };
    int dir;
    if (startsWith(at(), "VRB")) {
        _pos += 3;
        // Direction -1 stands for both variable and not reported; getDescription words both as
        // variable directions.
        dir = -1;
    } else if (startsWith(at(), "///")) {
        _pos += 3;
        dir = -1;
    } else if (!scanNumber(&dir, 3)) {
        return reject();
    }
    int speed = 0;
    bool speedSet = true;
    if (startsWith(at(), "//")) {
        _pos += 2;
        // Slashes mean the speed was not measured, and _wind_speed then keeps its former value.
        speedSet = false;
    } else if (!scanNumber(&speed, 2, 3)) {
        return reject();
    }
    // -1 marks "no gusts". It also passes the limit check further down, since its product is
    // negative.
    int gust = -1;
    if (ch() == 'G') {
        ++_pos;
        if (startsWith(at(), "//"))
            _pos += 2;
        else if (!scanNumber(&gust, 2, 3))
            return reject();
    }
    double factor;
    if (startsWith(at(), "KT")) {
        _pos += 2;
        // Knots to metres per second, 1852/3600.
        factor = 0.5144444444444445;
    } else if (startsWith(at(), "KMH") || startsWith(at(), "KPH")) {
        _pos += 3;
        factor = 0.2777777777777778;
    } else if (startsWith(at(), "MPS")) {
        _pos += 3;
        factor = 1.0;
    } else if (ch() == ' ') {
        // A group without a unit is taken as knots.
        factor = 0.5144444444444445;
    } else {
        return reject();
    }
    if (!scanBoundary())
        return reject();
    // The strongest winds ever measured stay well below 300 knots.
    constexpr double kMostWind_mps = 300 * 0.5144444444444445;
    if (dir > 360 || (speedSet && speed * factor > kMostWind_mps) || gust * factor > kMostWind_mps)
        return dropGroup(start);
    _wind_dir = dir;
    if (speedSet)
        _wind_speed = speed * factor;
    if (gust != -1)
        _gust_speed = gust * factor;
    ++_grpcount;
    return true;
}

// The range "240V300" between which the wind direction varies. A visibility such as "9999" gets as
// far as its third digit here, then fails on the missing V and is put back for scanVisibility.
bool KSMetar::scanVariability()
{
    const size_t start = _pos;
    int from, to;
    if (startsWith(at(), "///")) {
        _pos += 3;
        from = -1;
    } else if (!scanNumber(&from, 3)) {
        return false;
    }
    if (ch() != 'V') {
        _pos = start;
        return false;
    }
    ++_pos;
    if (startsWith(at(), "///")) {
        _pos += 3;
        to = -1;
    } else if (!scanNumber(&to, 3)) {
        _pos = start;
        return false;
    }
    if (!scanBoundary()) {
        _pos = start;
        return false;
    }
    _wind_range_from = from;
    _wind_range_to = to;
    ++_grpcount;
    return true;
}

bool KSMetar::scanVisibility()
{
    if (startsWith(at(), "//// ")) {
        // A visibility reported as missing: the five characters include the blank, and the group
        // counts although it stores nothing.
        _pos += 5;
        ++_grpcount;
        return true;
    }
    const size_t start = _pos;
    auto reject = [&] {
        _pos = start;
        return false;
    };
    int i, modifier = KSVisibilityGroup::EQUALS, dir = -1;
    double distance;
    if (scanNumber(&i, 4) == 4) {
        // The two ends of the four-digit scale are codes: 0000 means less than 50 m, 9999 means 10
        // km or more. Other values are metres.
        if (i == 0) {
            distance = 50;
            modifier = KSVisibilityGroup::LESS_THAN;
        } else if (i == 9999) {
            distance = 10000;
            modifier = KSVisibilityGroup::GREATER_THAN;
        } else {
            distance = i;
        }
        if (startsWith(at(), "NDV")) {
            _pos += 3;
        } else {
            // Two-letter directions come first; otherwise "N" would match the start of "NE" and
            // leave an "E" that fails the boundary check.
            static const struct {
                const char* name;
                int dir;
            } dirs[] = {{"NE", 45}, {"NW", 315}, {"SE", 135}, {"SW", 225}, {"N", 0}, {"E", 90}, {"S", 180}, {"W", 270}};
            for (const auto& d : dirs) {
                if (startsWith(at(), d.name)) {
                    dir = d.dir;
                    _pos += std::char_traits<char>::length(d.name);
                    break;
                }
            }
        }
    } else {
        // Not four digits, so the form with a unit is tried from the start of the group, with an
        // optional M for "less than".
        _pos = start;
        if (ch() == 'M') {
            ++_pos;
            modifier = KSVisibilityGroup::LESS_THAN;
        }
        if (!scanNumber(&i, 1, 2))
            return reject();
        distance = i;
        if (ch() == '/') {
            ++_pos;
            int den;
            if (!scanNumber(&den, 1, 2) || den == 0)
                return reject();
            // "1/2SM" gives 0.5 * 1609.34 = 804.67 m.
            distance /= den;
        } else if (ch() == ' ') {
            // A blank may separate whole miles from a fraction: "1 1/2SM" is 1 + 1/2 = 1.5 miles,
            // or 2414.01 m. This is the one case where a group spans two words, so a failure has
            // to go back over both.
            ++_pos;
            int num, den;
            if (!scanNumber(&num, 1, 2) || ch() != '/')
                return reject();
            ++_pos;
            if (!scanNumber(&den, 1, 2) || den == 0)
                return reject();
            distance += double(num) / den;
        }
        if (startsWith(at(), "SM")) {
            _pos += 2;
            distance *= 1609.3412196;
        } else if (startsWith(at(), "KM")) {
            _pos += 2;
            distance *= 1000;
        } else {
            return reject();
        }
    }
    if (!scanBoundary())
        return reject();
    KSVisibilityGroup* v;
    // A directed value goes to one of eight slots, 0 for north to 7 for northwest (315 / 45). Of
    // the undirected ones the first fills _min_visibility, and later ones go to _max_visibility.
    if (dir != -1)
        v = &_dir_visibility[dir / 45];
    else if (_min_visibility._distance == KSMetarNaN)
        v = &_min_visibility;
    else
        v = &_max_visibility;
    v->_distance = distance;
    v->_modifier = modifier;
    v->_direction = dir;
    ++_grpcount;
    return true;
}

// Visual range of a runway: "R24L/1200V1800U" stores 1200 to 1800 m, increasing, for runway "24L".
// Both limits are built in local objects and stored after the closing boundary, so a bad group
// creates no runway entry.
bool KSMetar::scanRwyVisRange()
{
    const size_t start = _pos;
    auto reject = [&] {
        _pos = start;
        return false;
    };
    if (ch() != 'R')
        return false;
    ++_pos;
    int i;
    if (!scanNumber(&i, 2))
        return reject();
    // scanNumber has taken exactly two digits, so they lie right before the cursor. The text is
    // used rather than the number to keep a leading zero.
    std::string id = _data.substr(_pos - 2, 2);
    if (ch() == 'L' || ch() == 'C' || ch() == 'R')
        id += _data[_pos++];
    if (ch() != '/')
        return reject();
    ++_pos;
    KSVisibilityGroup lo, hi;
    auto modifierOf = [&](KSVisibilityGroup& v) {
        if (ch() == 'P') {
            v._modifier = KSVisibilityGroup::GREATER_THAN;
            ++_pos;
        } else if (ch() == 'M') {
            v._modifier = KSVisibilityGroup::LESS_THAN;
            ++_pos;
        }
    };
    modifierOf(lo);
    if (scanNumber(&i, 4) != 4)
        return reject();
    lo._distance = i;
    if (ch() == 'V') {
        ++_pos;
        modifierOf(hi);
        if (scanNumber(&i, 4) != 4)
            return reject();
        hi._distance = i;
    } else {
        // A single value serves as both limits, with its modifier. The tendency is read later and
        // goes to the lower limit alone.
        hi = lo;
    }
    if (startsWith(at(), "FT")) {
        _pos += 2;
        // Feet become whole metres, rounded down: 2000 ft is 609.6 and is stored as 609.
        lo._distance = std::trunc(lo._distance * 0.3048);
        hi._distance = std::trunc(hi._distance * 0.3048);
    }
    // The slash before the tendency letter is optional.
    if (ch() == '/')
        ++_pos;
    if (ch() == 'U') {
        lo._tendency = KSVisibilityGroup::INCREASING;
        ++_pos;
    } else if (ch() == 'D') {
        lo._tendency = KSVisibilityGroup::DECREASING;
        ++_pos;
    } else if (ch() == 'N') {
        lo._tendency = KSVisibilityGroup::STABLE;
        ++_pos;
    }
    if (!scanBoundary())
        return reject();
    KSRunwayGroup& r = _runways[id];
    r._min_visibility = lo;
    r._max_visibility = hi;
    ++_grpcount;
    return true;
}

bool KSMetar::scanWeather()
{
    if (startsWith(at(), "// ")) {
        // Weather reported as missing: the group is used up and counted, but the false return ends
        // the constructor's loop.
        _pos += 3;
        ++_grpcount;
        return false;
    }
    const size_t start = _pos;
    int special = scanTableIndex(T_SPECIAL);
    if (special >= 0) {
        if (scanBoundary()) {
            _weather.emplace_back(kSpecial[special].text);
            return true;
        }
        // The code was just the beginning of a longer word, so the scan starts over with the
        // ordinary codes.
        _pos = start;
    }
    // Builds two results side by side: the wording for _weather and the codes for _weather2.
    // "+TSRA" gives "heavy thunderstorm with rain" with one description, one phenomenon and rain
    // set to HEAVY.
    KSWeatherGroup w;
    std::string pre, post;
    if (ch() == '-') {
        ++_pos;
        pre = "light ";
        w.intensity = LIGHT;
    } else if (ch() == '+') {
        ++_pos;
        pre = "heavy ";
        w.intensity = HEAVY;
    } else if (startsWith(at(), "VC")) {
        _pos += 2;
        post = "in the vicinity ";
        w.vincinity = true;
    } else {
        pre = "moderate ";
        // No sign means moderate, which is also spelled out in the wording.
        w.intensity = MODERATE;
    }
    std::string text;
    for (int i = 0; i < 3; ++i) {
        const int a = scanTableIndex(T_DESCRIPTION);
        if (a < 0)
            break;
        w.descriptions.emplace_back(kDescription[a].id);
        text += kDescription[a].text;
        text += ' ';
    }
    for (int i = 0; i < 3; ++i) {
        const int a = scanTableIndex(T_PHENOMENON);
        if (a < 0)
            break;
        const std::string_view code = kPhenomenon[a].id;
        w.phenomena.emplace_back(code);
        text += kPhenomenon[a].text;
        text += ' ';
        if (code == "RA")
            _rain = w.intensity;
        else if (code == "DZ")
            _rain = LIGHT;
        else if (code == "GR")
            _hail = w.intensity;
        else if (code == "SN")
            _snow = w.intensity;
    }
    // Without this test a word holding no weather code would be stored as plain "moderate". It is
    // also what normally ends the loop in the constructor.
    if (text.empty() || !scanBoundary()) {
        _pos = start;
        return false;
    }
    std::string full = pre + text + post;
    // Each piece of wording ends in a blank, so exactly one is left over to remove.
    full.pop_back();
    _weather.push_back(std::move(full));
    // Groups with a description but no phenomenon appear in the wording list alone, so the two
    // lists may differ in length.
    if (!w.phenomena.empty())
        _weather2.push_back(std::move(w));
    ++_grpcount;
    return true;
}

// Reads a cloud layer, a vertical visibility or a code for clear sky. "BKN025CB" becomes coverage
// 3 at 25 * 100 * 0.3048 = 762 m with type cumulonimbus. The clear-sky codes, CAVOK and vertical
// visibility return true without raising _grpcount.
bool KSMetar::scanSkyCondition()
{
    const size_t start = _pos;
    auto reject = [&] {
        _pos = start;
        return false;
    };
    if (startsWith(at(), "//////")) {
        _pos += 6;
        if (!scanBoundary())
            return reject();
        return true;
    }
    for (const char* clear : {"CLR", "SKC", "NCD", "NSC"}) {
        if (startsWith(at(), clear)) {
            _pos += 3;
            if (!scanBoundary())
                return reject();
            KSCloudGroup cl;
            cl._coverage = KSCloudGroup::COVERAGE_CLEAR;
            // A clear sky is stored as a layer of its own with no altitude.
            _clouds.push_back(cl);
            return true;
        }
    }
    if (startsWith(at(), "CAVOK")) {
        _pos += 5;
        if (!scanBoundary())
            return reject();
        _cavok = true;
        return true;
    }
    int coverage;
    if (startsWith(at(), "VV")) {
        _pos += 2;
        // -2 marks vertical visibility, which shares the height parsing below but is stored
        // elsewhere.
        coverage = -2;
    } else if (startsWith(at(), "FEW")) {
        _pos += 3;
        coverage = 1;
    } else if (startsWith(at(), "SCT")) {
        _pos += 3;
        coverage = 2;
    } else if (startsWith(at(), "BKN")) {
        _pos += 3;
        coverage = 3;
    } else if (startsWith(at(), "OVC")) {
        _pos += 3;
        coverage = 4;
    } else {
        return false;
    }
    int height = -1;
    if (startsWith(at(), "///")) {
        _pos += 3;
        // An unknown height is drawn from the report's own generator.
        KSMTState random;
        mtInit(&random, textSeed(_data));
        // In hundreds of feet, from 50 up. The generator is set up afresh from the whole text each
        // time, so all unknown heights in one report come out equal, and reading the report again
        // gives the same value.
        height = 50 + int(250.0 * mtRandDouble(&random));
    } else if (scanBoundary()) {
        // A cover code with no height at all is used up, but adds no layer.
        return true;
    } else {
        int h;
        if (scanNumber(&h, 3) == 3)
            height = h;
    }
    if (coverage == -2) {
        if (!scanBoundary())
            return reject();
        // "VV003" is 3 * 100 * 0.3048 = 91.44 m.
        if (height >= 0)
            _vert_visibility._distance = height * 100 * 0.3048;
        return true;
    }
    KSCloudGroup cl;
    cl._coverage = coverage;
    if (height >= 0)
        cl._altitude = height * 100 * 0.3048;
    const int type = scanTableIndex(T_CLOUD);
    if (type >= 0) {
        // Points into the static table, so the pointers stay valid after this report is gone.
        cl._type = kCloudTypes[type].id.data();
        cl._type_long = kCloudTypes[type].text;
    }
    // Slashes stand for a cloud type that could not be observed.
    if (startsWith(at(), "///"))
        _pos += 3;
    if (!scanBoundary())
        return reject();
    if (_clouds.empty())
        _clouds.reserve(4);  // one allocation for the usual few layers
    _clouds.push_back(cl);
    ++_grpcount;
    return true;
}

// "M05/M10" is -5 and -10 degrees Celsius; the M is a minus sign. The dew point may be missing, as
// in "12/", or unknown, as in "12/XX", and is then left as it was.
bool KSMetar::scanTemperature()
{
    const size_t start = _pos;
    if (startsWith(at(), "XX/XX")) {
        _pos += 5;
        return scanBoundary();
    }
    auto reject = [&] {
        _pos = start;
        return false;
    };
    int sign = 1, temp, dew;
    if (ch() == 'M') {
        ++_pos;
        sign = -1;
    }
    if (!scanNumber(&temp, 2))
        return reject();
    temp *= sign;
    if (ch() != '/')
        return reject();
    ++_pos;
    // Beyond the coldest and the hottest air ever measured.
    auto possible = [](int celsius) { return celsius >= -90 && celsius <= 60; };
    // A boundary right after the slash means that no dew point was given.
    if (scanBoundary()) {
        if (!possible(temp))
            return dropGroup(start);
        _temp = temp;
        ++_grpcount;
        return true;
    }
    bool dewSet = false;
    if (startsWith(at(), "XX")) {
        _pos += 2;
    } else {
        // Each number has its own sign, so the one from the temperature must not carry over.
        sign = 1;
        if (ch() == 'M') {
            ++_pos;
            sign = -1;
        }
        if (!scanNumber(&dew, 2))
            return reject();
        dew *= sign;
        dewSet = true;
    }
    if (!scanBoundary())
        return reject();
    // One impossible value discards the whole group, so a temperature is not kept beside a refused
    // dew point.
    if (!possible(temp) || (dewSet && !possible(dew)))
        return dropGroup(start);
    _temp = temp;
    if (dewSet)
        _dewp = dew;
    ++_grpcount;
    return true;
}

// Stores pascals. "Q1013" is 1013 * 100 = 101300, while "A2992" is in hundredths of an inch of
// mercury: 2992 * 33.8639 = 101320.7.
bool KSMetar::scanPressure()
{
    const size_t start = _pos;
    double factor;
    if (ch() == 'A')
        factor = 33.86388640341;
    else if (ch() == 'Q')
        factor = 100;
    else
        return false;
    ++_pos;
    int press, i;
    // Read as two pairs of digits because the second pair may be slashes: "A29//" counts as 2900.
    if (!scanNumber(&press, 2)) {
        _pos = start;
        return false;
    }
    if (startsWith(at(), "//")) {
        _pos += 2;
        press *= 100;
    } else if (scanNumber(&i, 2)) {
        press = press * 100 + i;
    } else {
        _pos = start;
        return false;
    }
    if (!scanBoundary()) {
        _pos = start;
        return false;
    }
    // Sea-level pressures stay between about 870 and 1085 hPa.
    if (press * factor < 80000.0 || press * factor > 110000.0)
        return dropGroup(start);
    _pressure = press * factor;
    ++_grpcount;
    return true;
}

// Reads the state of a runway from two digits each for runway, deposit with extent, depth and
// friction. "24421594" is runway 24 with dry snow on 11-25%, 15 mm deep, and medium/good braking
// action. "CLRD" can replace the four middle digits.
bool KSMetar::scanRunwayReport()
{
    const size_t start = _pos;
    auto reject = [&] {
        _pos = start;
        return false;
    };
    int i;
    if (!scanNumber(&i, 2))
        return false;
    std::string id;
    // 88 and 99 must be tested before the range from 50 up, where 50 is added to mark a right-hand
    // runway: 74 becomes "24R".
    if (i == 88) {
        id = "ALL";
    } else if (i == 99) {
        id = "REP";
    } else if (i >= 50) {
        // The remainder keeps the number to two digits, so the text fits the buffer.
        char b[8];
        std::snprintf(b, sizeof b, "%02dR", (i - 50) % 100);
        id = b;
    } else {
        char b[8];
        std::snprintf(b, sizeof b, "%02d", i % 100);
        id = b;
    }
    int deposit = -1, extent = -1;
    const char* depositText = nullptr;
    const char* extentText = nullptr;
    const char* comment = nullptr;
    const char* frictionText = nullptr;
    double depth = KSMetarNaN, friction = KSMetarNaN;
    if (startsWith(at(), "CLRD")) {
        _pos += 4;
        depositText = "cleared";
    } else {
        if (std::isdigit(static_cast<unsigned char>(ch()))) {
            // A digit selects the wording; a slash means not reported and leaves deposit at -1.
            deposit = ch() - '0';
            depositText = kDeposit[deposit];
        } else if (ch() != '/') {
            return reject();
        }
        ++_pos;
        // 1, 2, 5 and 9 are the extents known here; another digit turns the whole group down.
        switch (ch()) {
        case '1': extent = 1; extentText = "1-10%"; break;
        case '2': extent = 2; extentText = "11-25%"; break;
        case '5': extent = 5; extentText = "26-50%"; break;
        case '9': extent = 9; extentText = "51-100%"; break;
        case '/': break;
        default: return reject();
        }
        ++_pos;
        if (startsWith(at(), "//")) {
            _pos += 2;
        } else if (!scanNumber(&i, 2)) {
            return reject();
        } else if (i == 0) {
            // 00 stands for less than 1 mm and is kept as half a millimetre, which tells it from
            // an unreported depth.
            depth = 0.0005;
        } else if (i <= 90) {
            depth = i / 1000.0;
        } else if (i >= 92 && i <= 98) {
            // From 92 on the code counts in steps of 5 cm: 92 is 2/20 = 0.10 m and 98 is 8/20 =
            // 0.40 m. 91 has no meaning and is refused.
            depth = (i - 90) / 20.0;
        } else if (i == 99) {
            comment = "runway not in use";
        } else {
            return reject();
        }
    }
    if (startsWith(at(), "//")) {
        _pos += 2;
    } else if (!scanNumber(&i, 2)) {
        return reject();
    } else if (i >= 1 && i <= 89) {
        friction = i / 100.0;
    } else {
        // From 91 on the number is a wording instead of a coefficient. Values not listed are
        // accepted without setting either.
        switch (i) {
        case 91: frictionText = "poor braking action"; break;
        case 92: frictionText = "poor/medium braking action"; break;
        case 93: frictionText = "medium braking action"; break;
        case 94: frictionText = "medium/good braking action"; break;
        case 95: frictionText = "good braking action"; break;
        case 99: frictionText = "friction: unreliable measurement"; break;
        default: break;
        }
    }
    if (!scanBoundary())
        return reject();
    // A later report for the same runway replaces these fields but leaves its visibility and wind
    // shear alone. The texts are literals, so storing bare pointers is enough.
    KSRunwayGroup& r = _runways[id];
    r._deposit = deposit;
    r._deposit_string = depositText;
    r._extent = extent;
    r._extent_string = extentText;
    r._depth = depth;
    r._friction = friction;
    r._friction_string = frictionText;
    r._comment = comment;
    ++_grpcount;
    return true;
}

// Accepts "WS ALL RWY", "WS RWY24L RWY06" and a bare "WS". Runways are marked as they are read,
// and a group that fails ends the list there. It raises no count.
bool KSMetar::scanWindShear()
{
    const size_t start = _pos;
    if (!startsWith(at(), "WS")) 
        return false;
    _pos += 2;
    if (!scanBoundary()) {
        _pos = start;
        return false;
    }
    const size_t afterWs = _pos;
    if (startsWith(at(), "ALL")) {
        _pos += 3;
        if (scanBoundary() && startsWith(at(), "RWY")) {
            _pos += 3;
            if (ch() == 'S')
                ++_pos;
            if (scanBoundary()) {
                _runways["ALL"]._wind_shear = true;
                return true;
            }
        }
        // "ALL" was not followed by a runway word, so the text after WS is read again as a list.
        _pos = afterWs;
    }
    bool any = false;
    while (startsWith(at(), "RWY")) {
        const size_t groupStart = _pos;
        _pos += 3;
        while (ch() == ' ')
            ++_pos;
        int i;
        if (!scanNumber(&i, 2)) {
            // Steps back to the start of this RWY group alone; runways marked before it stay
            // marked.
            _pos = groupStart;
            break;
        }
        std::string id = _data.substr(_pos - 2, 2);
        if (ch() == 'L' || ch() == 'C' || ch() == 'R')
            id += _data[_pos++];
        if (!scanBoundary()) {
            _pos = groupStart;
            break;
        }
        _runways[id]._wind_shear = true;
        any = true;
    }
    if (!any) {
        _pos = afterWs;
        // No runway could be read, so the warning is taken to hold for all of them.
        _runways["ALL"]._wind_shear = true;
    }
    return true;
}

// Uses up a colour code such as "BLU" so that it does not block the groups behind it; the colour
// is not stored.
bool KSMetar::scanColorState()
{
    const size_t start = _pos;
    if (scanTableIndex(T_COLOR) < 0)
        return false;
    if (!scanBoundary()) {
        _pos = start;
        return false;
    }
    return true;
}

// "NOSIG" is recognised and skipped; other trend texts are left in place.
bool KSMetar::scanTrendForecast()
{
    const size_t start = _pos;
    if (!startsWith(at(), "NOSIG"))
        return false;
    _pos += 5;
    if (!scanBoundary()) {
        _pos = start;
        return false;
    }
    return true;
}

// Gives a NOSIG standing after the last runway reports a second chance and moves to the next word,
// where scanRemark expects RMK.
bool KSMetar::scanRemainder()
{
    scanTrendForecast();
    scanBoundary();
    return true;
}

bool KSMetar::scanRemark()
{
    if (!startsWith(at(), "RMK"))
        return false;
    const size_t start = _pos;
    _pos += 3;
    if (!scanBoundary()) {
        _pos = start;
        return false;
    }
    // Remarks are free text, but runway reports may stand among them, so one is tried at each word
    // and other words are skipped. Each round moves past at least one character, which guarantees
    // an end.
    while (_pos < _data.size() && ch() != '\0') {
        if (!scanRunwayReport()) {
            while (!isBoundaryChar(ch()))
                ++_pos;
            scanBoundary();
        }
    }
    return true;
}

// Ratio of the vapour pressures at dew point and temperature by the Magnus formula; its leading
// constant cancels out and is left off. With 20 degrees and a dew point of 10 this is 2.008 * 100
// / 3.820, about 52.6 percent.
double KSMetar::getRelHumidity() const
{
    if (_temp == KSMetarNaN || _dewp == KSMetarNaN)
        return KSMetarNaN;
    const double dewp = std::pow(10.0, 7.5 * _dewp / (237.7 + _dewp));
    const double temp = std::pow(10.0, 7.5 * _temp / (237.7 + _temp));
    return dewp * 100.0 / temp;
}

// ---- Description --------------------------------------------------------------------------

namespace {

// These round to a tenth, a whole, a hundredth and a ten, with ties going up, also below zero:
// r1(-0.25) is -0.2. The product may be off in its last bits, which the six digits printed by
// Writer hide.
double r1(double x) { return std::floor(x / 0.1 + 0.5) * 0.1; }
double r0(double x) { return std::floor(x + 0.5); }
double r2(double x) { return std::floor(x / 0.01 + 0.5) * 0.01; }
double r10(double x) { return std::floor(x / 10.0 + 0.5) * 10.0; }

const char* compassName(int dir)
{
    // Half a sector is added so that each name covers 11.25 degrees either way: 350 becomes
    // 361.25, wraps to 1.25 and gives N; 240 becomes 251.25, and 251.25 / 22.5 = 11.2 gives WSW.
    // After the wrapping loops the index stays within 0 to 15.
    double d = dir + 11.25;
    while (d < 0)
        d += 360;
    while (d >= 360)
        d -= 360;
    return kCompass[int(d / 22.5)];
}

// As a text stream's default (up to six significant digits, no trailing zeros), with a
// short path for the values a description holds (1 to 99999, not within a hair of a
// rounding tie) and the general formatter for the rest. At most 32 characters.
size_t formatGeneral6(char* b, double v)
{
    static const double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
    const double a = std::fabs(v);
    // Negative zero is left to the general formatter, which writes its sign.
    if (v == 0.0 && !std::signbit(v)) {
        b[0] = '0';
        return 1;
    }
    if (a >= 1.0 && a < 1e5) {
        int x = 0;  // the decimal exponent
        while (a >= kPow10[x + 1])
            ++x;
        // For 29.92 the exponent x is 1 and m is 299200. The digits are 2 9 9 2 0 0, the point
        // goes after the second, and the trailing zeros are dropped, giving "29.92".
        const double m = a * kPow10[5 - x];  // six digits before the point
        const double f = m - std::floor(m);
        // Close to a tie, the error of the multiplication could tip the rounding the wrong way, so
        // such values take the exact route.
        if (std::fabs(f - 0.5) > 1e-6) {
            uint64_t q = uint64_t(m + 0.5);
            // Rounding up can yield a seventh digit, as 9.999999 does; that case also falls
            // through to the general formatter.
            if (q < 1000000) {
                char digits[6];
                for (int i = 5; i >= 0; --i) {
                    digits[i] = char('0' + q % 10);
                    q /= 10;
                }
                size_t n = 0;
                if (v < 0)
                    b[n++] = '-';
                for (int i = 0; i <= x; ++i)
                    b[n++] = digits[i];
                int last = 5;
                // Stops at the units digit, so zeros before the point survive: 100 stays "100".
                while (last > x && digits[last] == '0')
                    --last;
                if (last > x) {
                    b[n++] = '.';
                    for (int i = x + 1; i <= last; ++i)
                        b[n++] = digits[i];
                }
                return n;
            }
        }
    }
    return size_t(std::to_chars(b, b + 32, v, std::chars_format::general, 6).ptr - b);
}

// Appends to one string and keeps the column, so a tab costs no rescan of the text. Only a
// positive tab stop needs the column: the others neither count nor scan.
class Writer
{
public:
    explicit Writer(int tabstop) : _tabstop(tabstop) { _out.reserve(512); }
    [[gnu::always_inline]] Writer& operator<<(const char* text)
    {
        return append(text, std::char_traits<char>::length(text));
    }
    Writer& operator<<(const std::string& text) { return append(text.data(), text.size()); }
    Writer& operator<<(char c) { return append(&c, 1); }
    Writer& operator<<(int v)
    {
        char b[16];
        return append(b, size_t(std::to_chars(b, b + sizeof b, v).ptr - b));
    }
    // As a text stream's default: up to six significant digits, no trailing zeros.
    Writer& operator<<(double v)
    {
        char b[32];
        return append(b, formatGeneral6(b, v));
    }
    // Three layouts: a negative tab stop writes a single blank unless one is there already, 0
    // writes real tab characters, and a positive one pads with blanks to the column.
    Writer& tab(int n = 1)
    {
        if (_tabstop < 0) {  // however many: one blank
            if (n > 0 && (_out.empty() || _out.back() != ' '))
                _out += ' ';
        } else if (_tabstop == 0) {
            _out.append(size_t(std::max(n, 0)), '\t');
        } else {
            for (int i = 0; i < n; ++i)
                oneTab();
        }
        return *this;
    }
    // Moves the text out, so the writer is finished after this call.
    std::string take() { return std::move(_out); }

private:
    // Tab characters only appear with a tab stop of 0, where columns do not matter.
    Writer& append(const char* text, size_t n)
    {
        _out.append(text, n);
        if (_tabstop <= 0)
            return *this;
        // The column restarts after the last newline in the text, if there is one. Columns are
        // counted in bytes.
        const void* nl = n ? std::memchr(text, '\n', n) : nullptr;
        if (nl) {
            const char* last = text + n;
            while (last[-1] != '\n')
                --last;
            _column = int(text + n - last);
        } else {
            _column += int(n);
        }
        return *this;
    }
    void oneTab()
    {
        // Moves to the next stop even when already on one. With a tab stop of 8, "Wind:" ends in
        // column 5, and three tabs lead to 8, 16 and 24.
        const int next = (_column / _tabstop + 1) * _tabstop;
        _out.append(size_t(next - _column), ' ');
        _column = next;
    }
    int _tabstop;
    int _column = 0;
    std::string _out;
};

// Writes the distance twice, metric and in miles, each with its prefix and direction. Metres are
// rounded to tens before the unit is chosen, so 996 m appears as "1 km". No newline is written:
// that is up to the caller.
void writeVisibility(Writer& w, const KSVisibilityGroup& v)
{
    const int m = v.getModifier();
    const char* prefix = m == KSVisibilityGroup::GREATER_THAN ? ">=" : m == KSVisibilityGroup::LESS_THAN ? "<" : "";
    const double dist = r10(v.getVisibility_m());
    w << prefix;
    if (dist < 1000)
        w << dist << " m";
    else
        w << r1(dist / 1000.0) << " km";
    const int dir = v.getDirection();
    if (dir != -1)
        w << " " << compassName(dir);
    w.tab(5) << prefix << r1(v.getVisibility_sm()) << " US-miles ";
    if (dir != -1)
        w << compassName(dir);
}

void writeSpeed(Writer& w, double mps, int tabsBeforeKt)
{
    w << r1(mps * 3.6) << " km/h";
    w.tab(tabsBeforeKt) << r1(mps * 1.9438444924406046) << " kt = " << r1(mps * 2.236936292054402)
                        << " mph = " << r1(mps) << " m/s\n";
}

} // namespace

// Writes one section per kind of group and leaves out most of those not reported. Tab counts
// differ so that the values line up behind labels of different length.
std::string KSMetar::getDescription(int tabstop) const
{
    Writer w(tabstop);
    switch (_report_type) {
    case AUTO: w << "(METAR automatically generated)\n"; break;
    case COR: w << "(METAR manually corrected)\n"; break;
    case RTD: w << "(METAR routine delayed)\n"; break;
    default: break;
    }
    w << "Airport-Id:";
    w.tab(2) << _icao << "\n";
    // Made by hand to spare a formatter call. The digits are right for non-negative values alone,
    // so the test below sends a negative hour or minute to snprintf.
    const char twoDigits[] = {char('0' + (_hour / 10) % 10), char('0' + _hour % 10), ':',
                              char('0' + (_minute / 10) % 10), char('0' + _minute % 10), '\0'};
    w << "Report time:";
    w.tab(2) << _year << "/" << _month << "/" << _day << " ";
    if (_hour >= 0 && _minute >= 0) {
        w << twoDigits;
    } else {
        char b[32];
        std::snprintf(b, sizeof b, "%02d:%02d", _hour, _minute);
        w << b;
    }
    w << " UTC\n";

    if (_min_visibility.getVisibility_m() != KSMetarNaN) {
        // The second value decides the wording: with a single one there is no minimum or maximum
        // to tell apart.
        if (_max_visibility.getVisibility_m() != KSMetarNaN) {
            w << "min. Visibility:";
            w.tab();
            writeVisibility(w, _min_visibility);
            w << "\nmax. Visibility:";
            w.tab();
            writeVisibility(w, _max_visibility);
            w << "\n";
        } else {
            w << "Visibility:";
            w.tab(2);
            writeVisibility(w, _min_visibility);
            w << "\n";
        }
    }
    for (const auto& d : _dir_visibility) {
        if (d.getVisibility_m() != KSMetarNaN) {
            w.tab(3);
            writeVisibility(w, d);
            w << "\n";
        }
    }
    if (_vert_visibility.getVisibility_m() != KSMetarNaN) {
        w << "Vert. visibility:";
        w.tab();
        writeVisibility(w, _vert_visibility);
        w << "\n";
    }

    w << "Wind:";
    w.tab(3);
    // An unreported speed and one below 0.1 km/h both read as "none", and gusts and range are then
    // left out.
    if (_wind_speed == KSMetarNaN || _wind_speed * 3.6 < 0.1) {
        w << "none\n";
    } else {
        if (_wind_dir == -1)
            w << "from variable directions";
        else
            w << "from the " << compassName(_wind_dir) << " (" << _wind_dir << " deg)";
        w << " at ";
        writeSpeed(w, _wind_speed, 2);
        if (_gust_speed != KSMetarNaN && _gust_speed * 3.6 != 0.0) {
            w.tab(3) << "with gusts at ";
            writeSpeed(w, _gust_speed, 3);
        }
        // Equal limits mean that there is no range to report.
        if (_wind_range_from != _wind_range_to) {
            w.tab(3) << "variable from " << compassName(_wind_range_from) << " to " << compassName(_wind_range_to)
                     << " (" << _wind_range_from << "deg --" << _wind_range_to << " deg)\n";
        }
    }

    if (_temp != KSMetarNaN) {
        w << "Temperature:";
        w.tab(2) << _temp << " C";
        w.tab(5) << r1(_temp * 1.8 + 32) << " F\n";
        if (_dewp != KSMetarNaN) {
            w << "Dewpoint:";
            w.tab(2) << _dewp << " C";
            w.tab(5) << r1(_dewp * 1.8 + 32) << " F\n";
            // Stands inside the dew point test because the humidity needs both temperatures.
            w << "Rel. Humidity: ";
            w.tab(2) << r0(getRelHumidity()) << " %\n";
        }
    }
    if (_pressure != KSMetarNaN) {
        w << "Pressure:";
        w.tab(2) << r0(_pressure / 100) << " hPa";
        w.tab(4) << r2(getPressure_inHg()) << " in. Hg\n";
    }

    for (size_t i = 0; i < _weather.size(); ++i) {
        w << (i == 0 ? "Weather:" : ", ");
        w.tab(2) << _weather[i];
    }
    if (!_weather.empty())
        w << "\n";

    static const char* coverage[] = {"clear skies", "few clouds", "scattered clouds", "broken clouds", "sky overcast"};
    for (size_t i = 0; i < _clouds.size(); ++i) {
        const KSCloudGroup& c = _clouds[i];
        if (i == 0) {
            w << "Sky condition:";
            w.tab(2);
        } else {
            w.tab(3);
        }
        // Guards the array index, since coverage may hold a value outside 0 to 4.
        if (c.getCoverage() >= 0 && c.getCoverage() <= 4)
            w << coverage[c.getCoverage()];
        if (c.getAltitude_m() != KSMetarNaN)
            w << " at " << r10(c.getAltitude_ft()) << " ft";
        if (c.getTypeLongString())
            w << " (" << c.getTypeLongString() << ")";
        if (c.getAltitude_m() != KSMetarNaN)
            w.tab(3) << r10(c.getAltitude_m()) << " m";
        w << "\n";
    }

    for (const auto& [id, r] : _runways) {
        if (id == "ALL")
            w << "All runways:";
        else
            w << "Runway " << id << ":";
        w.tab(2);
        bool wrote = false;
        // Separates the entries with commas and records that something stands on the line.
        auto item = [&](const std::string& text) {
            if (wrote)
                w << ", ";
            w << text;
            wrote = true;
        };
        if (r.getDepositString())
            item(r.getDepositString());
        if (r.getExtentString())
            item(r.getExtentString());
        if (r.getDepth() != KSMetarNaN) {
            char b[64];
            // Depth is kept in metres: 0.0005 prints as "0.5 mm".
            std::snprintf(b, sizeof b, "%.1lf mm", r.getDepth() * 1000.0);
            item(b);
        }
        if (r.getFrictionString())
            item(r.getFrictionString());
        if (r.getFriction() != KSMetarNaN) {
            char b[64];
            std::snprintf(b, sizeof b, "friction: %.2lf", r.getFriction());
            item(b);
        }
        // Tells the wind shear entry whether it must start a new line, either after the items or
        // after a visibility.
        bool after = wrote;
        if (r.getMinVisibility().getVisibility_m() != KSMetarNaN) {
            if (wrote) {
                w << "\n";
                w.tab(3);
            }
            writeVisibility(w, r.getMinVisibility());
            after = true;
            // A single reported value was stored as both limits, so equal distances are written
            // once.
            if (r.getMaxVisibility().getVisibility_m() != r.getMinVisibility().getVisibility_m()) {
                w << "\n";
                w.tab(3);
                writeVisibility(w, r.getMaxVisibility());
                w << "\n";
            }
        }
        if (r.getWindShear()) {
            if (after) {
                w << "\n";
                w.tab(3);
            }
            w << "critical wind shear\n";
        }
        w << "\n";
    }
    w << "\n";
    return w.take();
}
