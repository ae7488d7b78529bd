/*
 * Converts UTC instants to local time from a compiled zone file. avLocaltime drives the chain:
 * avtz_select_zone makes the zone current and has avtzfile_read load it when needed,
 * avtzfile_compute finds offset, daylight flag and leap seconds for the instant, and
 * avtz_split_time breaks the shifted time into fields. Parsing runs through ByteReader for the
 * binary blocks and TzStringParser for the closing rule, and fills a ZoneData. The current zone
 * and the result record live in one static ZoneState, so each successful conversion overwrites the
 * record returned by the one before.
 */
#include "keelson/timing/zonefile.hpp"

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/timing/calendar.hpp"

namespace {

// ---------------------------------------------------------------- zone data

struct LocalTimeType {
    // Seconds east of UTC.
    int32_t utcOffset = 0;
    uint8_t isDst = 0;
    // Offset of the first character of the name within ZoneData::abbreviations.
    uint8_t abbreviationIndex = 0;
    bool isStd = false;
    bool isUt = false;
};

// The correction is the running total from this instant on, not the step made here;
// avtzfile_compute compares neighbouring records to find the step.
struct LeapRecord {
    int64_t instant = 0;
    int32_t correction = 0;
};

// A rule of a POSIX TZ string: the day (Jn, n or Mm.w.d) and the local time of the change.
struct TzRule {
    enum Kind { JulianNoLeap, ZeroBasedDay, MonthWeekDay } kind = ZeroBasedDay;
    // The meaning of day depends on kind: 1 to 365 for JulianNoLeap, 0 to 365 for ZeroBasedDay,
    // and a weekday with 0 for Sunday for MonthWeekDay. Month and week matter for the last kind
    // alone, where week 5 means the last such weekday of the month.
    int day = 0, month = 0, week = 0;
    // Seconds after local midnight, 02:00 unless the rule says otherwise. It may be negative or
    // exceed a day.
    int64_t seconds = 7200;
};

// The closing rule of a version 2+ file, in force after its last transition.
struct PosixTz {
    int32_t stdOffset = 0; // seconds east of UTC
    int32_t dstOffset = 0;
    bool hasDst = false;
    TzRule start, end;
};

// transitions and transitionTypes run in parallel: entry i of the second is the index in types
// that takes effect at entry i of the first. The binary search in avtz_find_transition relies on
// ascending transitions, as the format prescribes.
struct ZoneData {
    std::vector<int64_t> transitions;
    std::vector<uint8_t> transitionTypes;
    std::vector<LocalTimeType> types;
    std::string abbreviations;
    std::vector<LeapRecord> leaps;
    std::optional<PosixTz> footer;
};

// ---------------------------------------------------------------- file access

constexpr std::size_t kMaxZoneFileBytes = 4u << 20;

std::optional<std::vector<uint8_t>> readZoneFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    char buffer[8192];
    // The last, short chunk makes read() fail but still leaves a byte count, so both are tested.
    // An empty file yields an empty vector, which readCounts then turns down for want of a header.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        if (bytes.size() > kMaxZoneFileBytes)
            return std::nullopt;
    }
    return bytes;
}

// Tests whether the file can be opened for reading, so an unreadable file counts as absent.
bool fileExists(const std::string& path)
{
    std::ifstream in(path, std::ios::in | std::ios::binary);
    return bool(in);
}

// ---------------------------------------------------------------- TZif parsing

class ByteReader {
public:
    ByteReader(const std::vector<uint8_t>& bytes, std::size_t pos) : _bytes(bytes), _pos(pos) {}

    // Tests the position first, because skip() may have moved it past the end and the subtraction
    // would then wrap to a huge value. signedBE() and byte() do no check of their own: callers
    // must ask has() for the whole run beforehand.
    bool has(std::size_t n) const { return _pos <= _bytes.size() && _bytes.size() - _pos >= n; }
    std::size_t position() const { return _pos; }
    void skip(std::size_t n) { _pos += n; }

    int64_t signedBE(int width)
    {
        uint64_t v = 0;
        for (int i = 0; i < width; ++i)
            v = (v << 8) | _bytes[_pos++];
        // Sign extension: four bytes FF FF FF FF give 0xFFFFFFFF, bit 31 is set, and filling the
        // upper half makes it -1. Eight bytes fill the word already, and a shift by 64 would be
        // undefined.
        if (width < 8 && (v & (uint64_t(1) << (width * 8 - 1))))
            v |= ~uint64_t(0) << (width * 8);
        return int64_t(v);
    }
    uint8_t byte() { return _bytes[_pos++]; }

private:
    const std::vector<uint8_t>& _bytes;
    std::size_t _pos;
};

struct Counts {
    int32_t isut, isstd, leap, time, type, chars;
};

// Reads the 44-byte header: 20 bytes of magic, version and reserved space, then six 4-byte counts
// in the order of the Counts fields. Rejecting negative counts here is what lets dataBlockSize and
// readDataBlock convert them to size_t.
bool readCounts(ByteReader& r, Counts& c)
{
    if (!r.has(44))
        return false;
    r.skip(20);
    c.isut = int32_t(r.signedBE(4));
    c.isstd = int32_t(r.signedBE(4));
    c.leap = int32_t(r.signedBE(4));
    c.time = int32_t(r.signedBE(4));
    c.type = int32_t(r.signedBE(4));
    c.chars = int32_t(r.signedBE(4));
    // A file needs at least one local time type; indicator counts may not exceed the types.
    return c.isut >= 0 && c.isstd >= 0 && c.leap >= 0 && c.time >= 0 && c.type > 0 && c.chars >= 0
           && c.isut <= c.type && c.isstd <= c.type && c.type <= 256;
}

// Bytes taken by the data after a header. With 2 transitions, 2 types, 8 characters and nothing
// else, 4-byte times need 2*5 + 2*6 + 8 = 30 bytes and 8-byte times 2*9 + 2*6 + 8 = 38.
std::size_t dataBlockSize(const Counts& c, int timeWidth)
{
    return std::size_t(c.time) * std::size_t(timeWidth + 1) + std::size_t(c.type) * 6 + std::size_t(c.chars)
           + std::size_t(c.leap) * std::size_t(timeWidth + 4) + std::size_t(c.isstd) + std::size_t(c.isut);
}

// The arrays must be read in this order, which is their order in the file. One size test up front
// covers the reads that follow. On failure z may be half filled, so avtzfile_read parses into a
// local object and keeps it on success alone.
bool readDataBlock(ByteReader& r, const Counts& c, int timeWidth, ZoneData& z)
{
    if (!r.has(dataBlockSize(c, timeWidth)))
        return false;
    z = ZoneData{};
    z.transitions.resize(std::size_t(c.time));
    for (auto& t : z.transitions)
        t = r.signedBE(timeWidth);
    z.transitionTypes.resize(std::size_t(c.time));
    for (auto& idx : z.transitionTypes) {
        idx = r.byte();
        // This check is what allows avtzfile_compute to index types with the result of
        // avtz_find_transition unchecked.
        if (idx >= c.type)
            return false;
    }
    z.types.resize(std::size_t(c.type));
    for (auto& type : z.types) {
        type.utcOffset = int32_t(r.signedBE(4));
        type.isDst = r.byte();
        type.abbreviationIndex = r.byte();
        if (type.abbreviationIndex >= c.chars)
            return false;
    }
    z.abbreviations.resize(std::size_t(c.chars));
    for (auto& ch : z.abbreviations)
        ch = char(r.byte());
    z.leaps.resize(std::size_t(c.leap));
    for (auto& leap : z.leaps) {
        leap.instant = r.signedBE(timeWidth);
        leap.correction = int32_t(r.signedBE(4));
    }
    for (int i = 0; i < c.isstd; ++i)
        z.types[std::size_t(i)].isStd = r.byte() != 0;
    for (int i = 0; i < c.isut; ++i)
        z.types[std::size_t(i)].isUt = r.byte() != 0;
    return true;
}

// POSIX TZ strings: "std offset [dst [offset] [,rule,rule]]".
class TzStringParser {
public:
    // Keeps a reference, so the string must outlive the parser.
    explicit TzStringParser(const std::string& s) : _s(s) {}

    // "CET-1CEST,M3.5.0,M10.5.0/3" gives stdOffset 3600, dstOffset 7200, a start on the last
    // Sunday of March at 02:00 and an end on the last Sunday of October at 03:00. Trailing text
    // after the second rule makes the whole string fail.
    std::optional<PosixTz> parse()
    {
        PosixTz tz;
        int64_t offset;
        if (!name() || !hms(offset, 24, true))
            return std::nullopt;
        // POSIX counts offsets positive west of Greenwich, the opposite of utcOffset, hence the
        // change of sign.
        tz.stdOffset = int32_t(-offset);
        if (atEnd())
            return tz;
        if (!name())
            return std::nullopt;
        tz.hasDst = true;
        // Daylight time is one hour ahead of standard time unless its own offset follows.
        tz.dstOffset = tz.stdOffset + 3600;
        if (!atEnd() && peek() != ',') {
            if (!hms(offset, 24, true))
                return std::nullopt;
            tz.dstOffset = int32_t(-offset);
        }
        if (atEnd()) {
            // No rules given: the United States rules, as the C library assumes.
            tz.start = {TzRule::MonthWeekDay, 0, 3, 2, 7200};
            tz.end = {TzRule::MonthWeekDay, 0, 11, 1, 7200};
            return tz;
        }
        if (!consume(',') || !rule(tz.start) || !consume(',') || !rule(tz.end) || !atEnd())
            return std::nullopt;
        return tz;
    }

private:
    bool atEnd() const { return _pos >= _s.size(); }
    char peek() const { return atEnd() ? '\0' : _s[_pos]; }
    bool consume(char c)
    {
        if (peek() != c)
            return false;
        ++_pos;
        return true;
    }

    // Skips a zone name without keeping it. Names holding digits or signs come in angle brackets,
    // as in "<+03>-3"; both forms need at least three characters.
    bool name()
    {
        if (consume('<')) {
            std::size_t close = _s.find('>', _pos);
            if (close == std::string::npos || close - _pos < 3)
                return false;
            _pos = close + 1;
            return true;
        }
        std::size_t start = _pos;
        while (!atEnd() && std::isalpha(static_cast<unsigned char>(peek())))
            ++_pos;
        return _pos - start >= 3;
    }

    // Takes at most maxDigits digits and leaves further ones in place, where the caller's next
    // expectation fails on them.
    bool number(int64_t& v, int maxDigits)
    {
        std::size_t start = _pos;
        v = 0;
        while (!atEnd() && std::isdigit(static_cast<unsigned char>(peek())) && _pos - start < std::size_t(maxDigits))
            v = v * 10 + (_s[_pos++] - '0');
        return _pos > start;
    }

    // [+|-]hh[:mm[:ss]] in seconds.
    bool hms(int64_t& seconds, int64_t maxHours, bool signAllowed)
    {
        int64_t sign = 1;
        if (signAllowed && (peek() == '+' || peek() == '-'))
            sign = _s[_pos++] == '-' ? -1 : 1;
        int64_t h, m = 0, s = 0;
        if (!number(h, 3) || h > maxHours)
            return false;
        if (consume(':')) {
            if (!number(m, 2) || m > 59)
                return false;
            if (consume(':') && (!number(s, 2) || s > 59))
                return false;
        }
        // The sign covers the whole value: "-3:30" is -(3*3600 + 30*60) = -12600.
        seconds = sign * (h * 3600 + m * 60 + s);
        return true;
    }

    bool rule(TzRule& r)
    {
        int64_t v;
        if (consume('J')) {
            if (!number(v, 3) || v < 1 || v > 365)
                return false;
            r.kind = TzRule::JulianNoLeap;
            r.day = int(v);
        } else if (consume('M')) {
            int64_t m, w, d;
            if (!number(m, 2) || !consume('.') || !number(w, 1) || !consume('.') || !number(d, 1) || m < 1 || m > 12
                || w < 1 || w > 5 || d > 6)
                return false;
            r.kind = TzRule::MonthWeekDay;
            r.month = int(m);
            r.week = int(w);
            r.day = int(d);
        } else {
            if (!number(v, 3) || v > 365)
                return false;
            r.kind = TzRule::ZeroBasedDay;
            r.day = int(v);
        }
        r.seconds = 7200;
        // Rule times may run from -167 to 167 hours, so a change can fall days away from the day
        // named.
        if (consume('/'))
            return hms(r.seconds, 167, true);
        return true;
    }

    const std::string& _s;
    std::size_t _pos = 0;
};

// readCounts has made sure of 44 bytes, so the magic and version bytes can be read directly. The
// size of the first block is not checked before it is skipped: if it leads past the end, has()
// fails in the second readCounts.
bool parseZoneFile(const std::vector<uint8_t>& bytes, ZoneData& z)
{
    ByteReader r(bytes, 0);
    Counts c1;
    if (!readCounts(r, c1))
        return false;
    const bool magic = bytes[0] == 'T' && bytes[1] == 'Z' && bytes[2] == 'i' && bytes[3] == 'f';
    const bool version2 = magic && bytes[4] >= '2';
    if (!version2)
        return readDataBlock(r, c1, 4, z);

    // Version 2+: skip the 32-bit block and use the 64-bit one and the closing rule.
    ByteReader r2(bytes, r.position() + dataBlockSize(c1, 4));
    Counts c2;
    if (!readCounts(r2, c2) || !readDataBlock(r2, c2, 8, z))
        return false;
    const std::size_t footerStart = r2.position();
    if (footerStart < bytes.size() && bytes[footerStart] == '\n') {
        std::size_t end = footerStart + 1;
        while (end < bytes.size() && bytes[end] != '\n')
            ++end;
        // The closing rule stands between two newlines. Without the second newline, or when the
        // text does not parse, the file still counts as valid and just has no footer.
        if (end < bytes.size()) {
            std::string spec(bytes.begin() + std::ptrdiff_t(footerStart + 1), bytes.begin() + std::ptrdiff_t(end));
            if (!spec.empty())
                z.footer = TzStringParser(spec).parse();
        }
    }
    return true;
}

// ---------------------------------------------------------------- closing rule

// UTC instant of a rule's change in the given year; offset is the UTC offset in force
// before the change (the rule's time is local time of that offset).
int64_t ruleChange(const TzRule& rule, int64_t year, int32_t offset)
{
    using namespace keelson::calendar;
    int64_t day = daysFromCivil(year, 1, 1);
    switch (rule.kind) {
    case TzRule::JulianNoLeap:
        // J60 is 1 March in every year. In a leap year day 59 counted from zero is 29 February, so
        // one more is added: 60 - 1 + 1 = 60.
        day += rule.day - 1 + ((rule.day >= 60 && isLeapYear(year)) ? 1 : 0);
        break;
    case TzRule::ZeroBasedDay:
        day += rule.day;
        break;
    case TzRule::MonthWeekDay: {
        static const int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                              {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
        const int64_t first = daysFromCivil(year, rule.month, 1);
        // Day 0 is 1 January 1970, a Thursday, hence the 4. The remainder is negative for earlier
        // dates and is brought back to 0..6.
        int64_t dow = (4 + first) % 7;
        if (dow < 0)
            dow += 7;
        int64_t d = rule.day - dow;
        if (d < 0)
            d += 7;
        const int length = kMonthDays[isLeapYear(year) ? 1 : 0][rule.month - 1];
        // d is the zero-based day of the month. For the last Sunday of March 2024, the 1st is a
        // Friday (5), so d starts at 0 - 5 + 7 = 2 and steps to 9, 16, 23 and 30, the 31st. In
        // October 2024 it goes 5, 12, 19, 26 and stops, since 33 is beyond the month.
        for (int i = 1; i < rule.week; ++i) {
            if (d + 7 >= length)
                break;
            d += 7;
        }
        day = first + d;
        break;
    }
    }
    // 02:00 local time at offset 3600 becomes 7200 - 3600 = 3600, which is 01:00 UTC.
    return day * 86400 + rule.seconds - offset;
}

void applyFooter(const PosixTz& tz, int64_t t, AvtzLocalType& out)
{
    // Standard time is stored first, so it stands when the zone has no daylight time or the year
    // cannot be worked out.
    out.utcOffset = tz.stdOffset;
    out.isDst = 0;
    if (!tz.hasDst)
        return;
    std::tm utc;
    if (!keelson::calendar::splitTime(t, 0, utc))
        return;
    const int64_t year = int64_t(utc.tm_year) + 1900;
    // Each change is given in the local time in force just before it: standard time for the start,
    // daylight time for the end.
    const int64_t start = ruleChange(tz.start, year, tz.stdOffset);
    const int64_t end = ruleChange(tz.end, year, tz.dstOffset);
    // Southern hemisphere: daylight time runs across New Year.
    const bool dst = start > end ? (t < end || t >= start) : (t >= start && t < end);
    if (dst) {
        out.isDst = 1;
        out.utcOffset = tz.dstOffset;
    }
}

// ---------------------------------------------------------------- process-wide state

struct ZoneState {
    // Set by avtz_select_zone after a successful read and cleared by avtzfile_read, so a direct
    // call of the latter makes the next selection read its file again.
    std::optional<std::string> rememberedName;
    bool loaded = false;
    ZoneData data;
    std::tm result{};
};

ZoneState& zoneState()
{
    static ZoneState state;
    return state;
}

// A file reachable from the working directory wins over the system's zone of the same name,
// "localtime" included.
std::string resolveZonePath(const std::string& name)
{
    if (name.empty() || name[0] == '/' || fileExists(name))
        return name;
    if (name == "localtime")
        return "/etc/localtime";
    return std::string(avSystemZoneDirectory()) + "/" + name;
}

} // namespace

const char* avSystemZoneDirectory()
{
    return "/usr/share/zoneinfo";
}

bool avtzfile_read(const char* zoneFile)
{
    ZoneState& st = zoneState();
    // The old zone is dropped before anything is tried. After a failure the state holds no types,
    // and avtzfile_compute then reports offset 0 without daylight time.
    st.loaded = false;
    st.rememberedName.reset();
    st.data = ZoneData{};
    const std::string name = zoneFile ? zoneFile : "localtime";
    if (name.empty())
        return false;
    const std::string path = resolveZonePath(name);
    std::optional<std::vector<uint8_t>> bytes = readZoneFileBytes(path);
    if (!bytes) {
        KS_LOG(KS_EVENT, KS_WARN, "avtzfile_read(): cannot read " << path);
        return false;
    }
    ZoneData data;
    if (!parseZoneFile(*bytes, data)) {
        KS_LOG(KS_EVENT, KS_WARN, "avtzfile_read(): " << path << " is not a valid compiled zone file");
        return false;
    }
    st.data = std::move(data);
    st.loaded = true;
    return true;
}

void avtz_select_zone(const char* zoneFile)
{
    ZoneState& st = zoneState();
    std::string name = zoneFile ? zoneFile : "localtime";
    if (name.empty())
        name = "Universal";
    if (name[0] == ':')
        name.erase(0, 1);
    if (st.rememberedName && *st.rememberedName == name && st.loaded)
        return;
    // A zone whose file failed to read is not remembered: the next request tries again.
    if (!avtzfile_read(name.c_str()))
        throw ks_exception("Timezone reading failed");
    st.rememberedName = name;
}

// Returns an index into types, not the position of the transition. Before the first transition it
// picks the first type that is not daylight time, or type 0 if there is none.
int avtz_find_transition(int64_t t)
{
    const ZoneData& z = zoneState().data;
    if (z.types.empty())
        return 0;
    if (z.transitions.empty() || t < z.transitions.front()) {
        for (std::size_t i = 0; i < z.types.size(); ++i)
            if (!z.types[i].isDst)
                return int(i);
        return 0;
    }
    // The last transition at or before t.
    std::size_t lo = 0, hi = z.transitions.size();
    // Keeps transitions[lo] <= t, with hi at the end or at a later transition. For {100, 200, 300}
    // and t = 250, lo moves to 1, hi to 2, and the search stops at 200.
    while (hi - lo > 1) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (z.transitions[mid] <= t)
            lo = mid;
        else
            hi = mid;
    }
    return z.transitionTypes[lo];
}

AvtzLocalType avtzfile_compute(int64_t t)
{
    const ZoneData& z = zoneState().data;
    AvtzLocalType out;
    // From the last listed transition on, the closing rule decides instead of that transition's
    // type.
    if (z.footer && !z.transitions.empty() && t >= z.transitions.back()) {
        applyFooter(*z.footer, t, out);
    } else if (!z.types.empty()) {
        const LocalTimeType& type = z.types[std::size_t(avtz_find_transition(t))];
        out.utcOffset = type.utcOffset;
        out.isDst = type.isDst;
    }

    // Leap seconds: the correction of the last record at or before t, and whether t is an
    // inserted second itself (possibly several in a row).
    for (std::size_t i = z.leaps.size(); i-- > 0;) {
        if (t < z.leaps[i].instant)
            continue;
        out.leapCorrection = z.leaps[i].correction;
        if (t == z.leaps[i].instant
            && ((i == 0 && z.leaps[i].correction > 0) || (i > 0 && z.leaps[i].correction > z.leaps[i - 1].correction))) {
            out.leapHits = 1;
            // Walks back over records one second apart that each add one, so the third of three
            // seconds inserted in a row gets leapHits 3.
            while (i > 0 && z.leaps[i].instant == z.leaps[i - 1].instant + 1
                   && z.leaps[i].correction == z.leaps[i - 1].correction + 1) {
                ++out.leapHits;
                --i;
            }
        }
        break;
    }
    return out;
}

bool avtz_split_time(int64_t t, int64_t offset, std::tm& out)
{
    return keelson::calendar::splitTime(t, offset, out);
}

std::tm* avLocaltime(const time_t* t, const char* zoneFile)
{
    if (!t)
        return nullptr;
    avtz_select_zone(zoneFile);
    const AvtzLocalType local = avtzfile_compute(int64_t(*t));
    ZoneState& st = zoneState();
    std::tm result;
    // The correction already includes an inserted second that is under way, so the split time
    // shows 23:59:59 UTC during it. Adding leapHits below turns that into second 60.
    if (!avtz_split_time(int64_t(*t), int64_t(local.utcOffset) - local.leapCorrection, result))
        return nullptr;
    result.tm_isdst = local.isDst;
    result.tm_sec += local.leapHits;
    // Stored after the split succeeded, so a failed conversion leaves the earlier record as it
    // was.
    st.result = result;
    return &st.result;
}
